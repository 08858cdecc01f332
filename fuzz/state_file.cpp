// The stand-in's one loader of its JSON state files: state_file::ParseStrict (both roots, the
// limits of size and depth), ReadObject and LoadObject on a file of any content, and the helpers
// that hand the texts of a loaded document out (TextMember, CopyField, CopyWhole).
//
// Input: the state file's content.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <memory>
#include <string>

#include <json/json.h>

#include <quelplatform/qlibc.h>
#include <quelplatform/quelenv.h>

#include "common/state_file_internal.h"
#include "fuzz_support.h"

namespace {

// LoadObject takes this bare name, ReadObject takes it through quelenv::PlatformPath, and the
// node-file helpers take it behind "/.platform/". All three forms have to lead to the same file,
// or the comparisons between the readers mean nothing.
const char kName[] = "fuzz-state.json";

// Works out with std::string what each helper should return and compares the two. The argument has
// to be an object, because getMemberNames does not accept other non-null values.
void CheckTexts(const Json::Value& object) {
    for (const std::string& name : object.getMemberNames()) {
        const Json::Value* member = state_file::Member(object, name.c_str());
        if (name.find('\0') != std::string::npos) {
            continue;  // a C-string key names another member
        }
        FUZZ_CHECK(member != nullptr && *member == object[name]);
        // Limit 0 admits only an empty text, and 8 is inclusive: eight bytes pass, nine are
        // refused.
        for (size_t max : {size_t(0), size_t(8), size_t(1) << 20}) {
            std::string out = "unchanged";
            const bool ok = state_file::TextMember(object, name.c_str(), max, out);
            const bool good = member->isString() && member->asString().size() <= max &&
                              member->asString().find('\0') == std::string::npos;
            FUZZ_CHECK(ok == good);
            FUZZ_CHECK(ok ? out == member->asString() : out == "unchanged");
        }
        if (!member->isString()) {
            continue;
        }
        const std::string text = member->asString();
        for (size_t size : {size_t(1), size_t(2), size_t(8), text.size(), text.size() + 1}) {
            // An empty text puts 0 in the list of sizes; size - 1 would then wrap around, and
            // there would be no room for the terminator.
            if (size == 0) {
                continue;
            }
            // The block is exactly as long as the stated size, so a memory checker can notice a
            // write one byte past it.
            std::unique_ptr<char[]> field(new char[size]);
            state_file::CopyField(field.get(), size, text);
            // CopyField cuts to fit: "abc" in 3 bytes becomes "ab" and a NUL, in 4 bytes it stays
            // whole. memcmp is used because the text may itself contain NUL bytes.
            const size_t n = text.size() < size ? text.size() : size - 1;
            FUZZ_CHECK(memcmp(field.get(), text.data(), n) == 0 && field[n] == '\0');
            std::unique_ptr<char[]> buffer(new char[size]);
            memset(buffer.get(), 'x', size);
            const bool whole = state_file::CopyWhole(text, buffer.get(), static_cast<int>(size));
            // CopyWhole refuses where CopyField cuts, so "abc" needs a size of at least 4.
            FUZZ_CHECK(whole == (text.size() < size));
            if (whole) {
                FUZZ_CHECK(memcmp(buffer.get(), text.c_str(), text.size() + 1) == 0);
            } else {
                FUZZ_CHECK(buffer[0] == 'x');
            }
        }
    }
    FUZZ_CHECK(state_file::Member(Json::Value(7), "a") == nullptr);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    quelha_fuzz::InitNodeRoot();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text = quelha_fuzz::Bytes(data, size);
    // A string can never be the result of a successful default parse, which yields only
    // containers, so finding it again after a refusal shows that the output was left alone.
    const Json::Value sentinel("unchanged");

    Json::Value value = sentinel;
    const bool parsed = state_file::ParseStrict(text, value);
    if (parsed) {
        FUZZ_CHECK(value.isObject() || value.isArray());
        FUZZ_CHECK(text.find('\0') == std::string::npos);
        FUZZ_CHECK(quelha_fuzz::JsonDepth(value) <= state_file::kDefaultStackLimit);
    } else {
        FUZZ_CHECK(value == sentinel);
    }

    // Any value at the root: a superset, with the same value for a container.
    Json::Value any = sentinel;
    const bool anyParsed =
        state_file::ParseStrict(text, any, state_file::kDefaultMaxSize,
                                state_file::kDefaultStackLimit, state_file::Root::kAnyValue);
    // Together with the next check this makes the two modes agree on containers: [7] must pass
    // both or neither, while a bare 7 may pass only here.
    if (anyParsed && (any.isObject() || any.isArray())) {
        FUZZ_CHECK(parsed);
    }
    if (parsed) {
        FUZZ_CHECK(anyParsed && any == value);
    }
    if (!anyParsed) {
        FUZZ_CHECK(any == sentinel);
    }

    // Tighter limits refuse more, never something else.
    for (int limit : {1, 2, 4}) {
        // Each limit gets a fresh sentinel, so a value accepted under one limit cannot pass for
        // the result of the next.
        Json::Value shallow = sentinel;
        if (state_file::ParseStrict(text, shallow, state_file::kDefaultMaxSize, limit)) {
            FUZZ_CHECK(parsed && shallow == value);
            FUZZ_CHECK(quelha_fuzz::JsonDepth(shallow) <= limit);
        } else {
            FUZZ_CHECK(shallow == sentinel);
        }
    }
    Json::Value bounded;
    // The size limit is inclusive: a 10-byte text fares at limit 10 as it did by default, and at 9
    // it is refused. Empty text skips the second call because size() - 1 would wrap to a huge
    // limit.
    FUZZ_CHECK(state_file::ParseStrict(text, bounded, text.size()) == parsed);
    if (!text.empty()) {
        FUZZ_CHECK(!state_file::ParseStrict(text, bounded, text.size() - 1));
    }

    // The file readers: one object, within the limits.
    quelha_fuzz::WriteNodeFile(std::string("/.platform/") + kName, text);
    Json::Value object = sentinel;
    const int read = state_file::ReadObject(quelenv::PlatformPath(kName), object);
    // An array parses but is no state object, so it gives -1 just like malformed text.
    FUZZ_CHECK(read == (parsed && value.isObject() ? 1 : -1));
    // Unlike ParseStrict, a failed read does not keep the old value: it leaves an empty object.
    FUZZ_CHECK(read == 1 ? object == value : object == Json::Value(Json::objectValue));
    if (!text.empty()) {
        Json::Value small = sentinel;
        FUZZ_CHECK(state_file::ReadObject(quelenv::PlatformPath(kName), small, text.size() - 1) ==
                   -1);
        FUZZ_CHECK(small == Json::Value(Json::objectValue));
    }
    Json::Value loaded = sentinel;
    const int load = state_file::LoadObject(kName, loaded);
    FUZZ_CHECK(load == read);
    FUZZ_CHECK(loaded == object);
    if (load == -1) {
        FUZZ_CHECK(QLIBCErrGet() == QLIBC_ERR_FILE);
    }
    // With the file gone, LoadObject must answer 0, which callers can tell from the -1 of an
    // unreadable state; both leave an empty object.
    quelha_fuzz::RemoveNodeFile(std::string("/.platform/") + kName);
    Json::Value missing = sentinel;
    FUZZ_CHECK(state_file::LoadObject(kName, missing) == 0);
    FUZZ_CHECK(missing == Json::Value(Json::objectValue));

    if (read == 1) {
        CheckTexts(object);
    }
    return 0;
}
