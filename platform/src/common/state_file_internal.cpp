// The strict reader of the stand-ins' JSON state files and the copies of their texts.
#include "common/state_file_internal.h"

#include <errno.h>
#include <string.h>
#include <sys/stat.h>

#include <memory>

#include "qlibc/qlibc_internal.h"
#include "quelplatform/qlibc.h"
#include "quelplatform/quelenv.h"

// Turns JSON text into checked values and then into C buffers. LoadObject finds the path and
// reports errors, ReadObject reads the file within its size limit, and ParseStrict does the
// parsing. Callers then pick members with Member and TextMember and hand texts out through
// CopyField or CopyWhole. No state is kept between calls.
#define STATE_FILE_ERROR(code) ::qlibc_internal::SetError((code), __FILE__, __LINE__)

namespace state_file {

bool ParseStrict(const std::string& text, Json::Value& value, size_t maxSize, int stackLimit,
                 Root root) {
    // jsoncpp ends the text at a NUL byte, which would let anything follow it unseen; a raw NUL
    // is valid nowhere in JSON.
    if (text.size() > maxSize || text.find('\0') != std::string::npos) {
        return false;
    }
    Json::CharReaderBuilder builder;
    // Must come before the two settings below: strictMode writes its own stackLimit and strictRoot
    // and would overwrite them.
    Json::CharReaderBuilder::strictMode(&builder.settings_);
    builder["stackLimit"] = stackLimit;
    builder["strictRoot"] = root == Root::kContainer;
    Json::Value parsed;
    std::string errors;
    try {
        std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
        if (!reader->parse(text.data(), text.data() + text.size(), &parsed, &errors)) {
            return false;
        }
    } catch (...) {
        // The reader throws beyond the stack limit (and on exhausted memory).
        return false;
    }
    // Swapped only after a full parse, so a failure halfway never reaches the caller's value.
    value.swap(parsed);
    return true;
}

int ReadObject(const std::string& mappedPath, Json::Value& value, size_t maxSize, int stackLimit) {
    // Cleared first, so a missing or bad file cannot leave an earlier document's members in place.
    value = Json::Value(Json::objectValue);
    std::string text;
    switch (quelenv::ReadFileBounded(mappedPath, text, maxSize)) {
        case quelenv::ReadResult::kRead:
            break;
        case quelenv::ReadResult::kMissing:
            return 0;
        default:
            return -1;
    }
    Json::Value parsed;
    // The root check still matters: "[]" passes ParseStrict as a container but gives -1 here.
    if (!ParseStrict(text, parsed, maxSize, stackLimit) || !parsed.isObject()) {
        return -1;
    }
    value.swap(parsed);
    return 1;
}

int LoadObject(const char* name, Json::Value& state, size_t maxSize, int stackLimit) {
    int rc = ReadObject(quelenv::PlatformPath(name), state, maxSize, stackLimit);
    if (rc < 0) {
        STATE_FILE_ERROR(QLIBC_ERR_FILE);
    }
    return rc;
}

const Json::Value* Member(const Json::Value& object, const char* key) {
    // Unlike operator[], find adds no null member. The pointer refers into object and lives no
    // longer than it.
    return object.isObject() ? object.find(key, key + strlen(key)) : nullptr;
}

bool TextMember(const Json::Value& object, const char* key, size_t max, std::string& out) {
    const Json::Value* v = Member(object, key);
    if (v == nullptr) {
        return true;
    }
    if (!v->isString()) {
        return false;
    }
    std::string text = v->asString();
    if (text.size() > max || text.find('\0') != std::string::npos) {
        return false;
    }
    out = text;
    return true;
}

void CopyField(char* field, size_t size, const std::string& text) {
    if (size == 0) {
        return;
    }
    // With size 8, a 7-byte text is copied whole, while 8 bytes or more are cut to 7.
    size_t n = text.size() < size ? text.size() : size - 1;
    memcpy(field, text.data(), n);
    field[n] = '\0';
}

bool CopyWhole(const std::string& text, char* buffer, int size) {
    // Sizes below 1 are refused first, because a negative size cast to size_t would look huge and
    // pass.
    if (size < 1 || text.size() >= static_cast<size_t>(size)) {
        STATE_FILE_ERROR(QLIBC_ERR_INVALID);
        return false;
    }
    memcpy(buffer, text.c_str(), text.size() + 1);
    return true;
}

}  // namespace state_file
