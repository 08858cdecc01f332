// The JSON layers of the library: the one reader of outside JSON text (json_text::Parse in both
// forms, with and without comments, and json_text::ReadFile), the readers built on it
// (HAFile2Json, GetJsonFromString, Json::fromString), and the typed getters of
// QUEL::HA::Lib::Util::JSON applied to whatever parsed.
//
// Input: one byte that picks the key the getters look up (a member of the parsed object by its
// index, or a missing key), then the JSON text.
#include <stddef.h>
#include <stdint.h>

#include <string>

#include <json/json.h>

#include <quelha/json_value.h>
#include <quelha/util.h>

#include "fuzz_support.h"
#include "internal/json_text.h"

namespace {

namespace U = QUEL::HA::Lib::Util;

const char kFile[] = "/tmp/ha/fuzz.json";

bool Known(json_text::Result result) {
    switch (result) {
        case json_text::Result::kParsed:
        case json_text::Result::kTooLarge:
        case json_text::Result::kTooDeep:
        case json_text::Result::kSyntax:
        case json_text::Result::kMissing:
        case json_text::Result::kUnreadable:
            return true;
    }
    return false;
}

// Parses the text in one form; checks what every result promises and returns it.
json_text::Result ParseChecked(const std::string& text, json_text::Form form, bool keepComments,
                               Json::Value& value) {
    const Json::Value sentinel("unchanged");
    value = sentinel;
    std::string errors;
    const json_text::Result result = json_text::Parse(text, form, keepComments, value, &errors);
    FUZZ_CHECK(Known(result));
    FUZZ_CHECK(result != json_text::Result::kMissing && result != json_text::Result::kUnreadable);
    FUZZ_CHECK(result != json_text::Result::kTooLarge);  // inputs are far below the limit
    if (result == json_text::Result::kParsed) {
        FUZZ_CHECK(quelha_fuzz::JsonDepth(value) <= json_text::kMaxDepth);
        if (!keepComments) {
            FUZZ_CHECK(!quelha_fuzz::JsonHasComment(value));
        }
        if (form == json_text::Form::kWholeText) {
            FUZZ_CHECK(text.find('\0') == std::string::npos);
        }
    } else {
        FUZZ_CHECK(value == sentinel);
        FUZZ_CHECK(!errors.empty() || result == json_text::Result::kSyntax);
    }
    // The pointer form reads the same bytes the same way.
    Json::Value again;
    FUZZ_CHECK(json_text::Parse(text.data(), text.size(), form, keepComments, again) == result);
    if (result == json_text::Result::kParsed) {
        FUZZ_CHECK(again == value);
    }
    return result;
}

void CheckGetters(const Json::Value& value, const std::string& key) {
    const bool member = value.isObject() && value.isMember(key);
    FUZZ_CHECK(U::JSON::CheckField(value, key) == member);
    const Json::Value& v = member ? value[key] : Json::Value::nullSingleton();

    std::string text = "unchanged";
    if (U::JSON::GetStringValue(value, key, text)) {
        FUZZ_CHECK(member && v.isString() && text == v.asString());
    } else {
        FUZZ_CHECK(text == "unchanged" && !(member && v.isString()));
    }
    int i = 7;
    if (U::JSON::GetIntValue(value, key, i)) {
        FUZZ_CHECK(member && (v.type() == Json::intValue || v.type() == Json::uintValue));
        FUZZ_CHECK(v.isInt() && i == v.asInt());
    } else {
        FUZZ_CHECK(i == 7);
    }
    unsigned u = 7;
    if (U::JSON::GetUnsignedValue(value, key, u)) {
        FUZZ_CHECK(member && v.isUInt() && u == v.asUInt());
    } else {
        FUZZ_CHECK(u == 7);
    }
    int64_t i64 = 7;
    if (U::JSON::GetInt64Value(value, key, i64)) {
        FUZZ_CHECK(member && v.isInt64() && i64 == v.asInt64());
    } else {
        FUZZ_CHECK(i64 == 7);
    }
    uint64_t u64 = 7;
    if (U::JSON::GetUnsigned64Value(value, key, u64)) {
        FUZZ_CHECK(member && v.isUInt64() && u64 == v.asUInt64());
    } else {
        FUZZ_CHECK(u64 == 7);
    }
    // Integers are read only from integers, never from reals or booleans.
    if (member && (v.isBool() || v.type() == Json::realValue)) {
        int64_t any = 0;
        FUZZ_CHECK(!U::JSON::GetIntValue(value, key, i) &&
                   !U::JSON::GetInt64Value(value, key, any));
    }
    bool b = false;
    const bool gotBool = U::JSON::GetBoolValue(value, key, b);
    FUZZ_CHECK(gotBool == (member && v.isBool()));
    if (gotBool) {
        FUZZ_CHECK(b == v.asBool());
    }
    const Json::Value mark("unchanged");
    Json::Value out = mark;
    const bool gotObject = U::JSON::GetJsonObjectValue(value, key, out);
    FUZZ_CHECK(gotObject == (member && v.isObject()));
    FUZZ_CHECK(gotObject ? out == v : out == mark);
    out = mark;
    const bool gotArray = U::JSON::GetJsonArrayValue(value, key, out);
    FUZZ_CHECK(gotArray == (member && v.isArray()));
    FUZZ_CHECK(gotArray ? out == v : out == mark);
    out = mark;
    const bool gotValue = U::JSON::GetJsonValue(value, key, out);
    FUZZ_CHECK(gotValue == member);
    FUZZ_CHECK(gotValue ? out == v : out == mark);

    // Arrays concatenate, also onto themselves; anything else is refused unchanged.
    Json::Value destination = value;
    const bool concatenated = U::ConcatJsonArray(destination, v);
    FUZZ_CHECK(concatenated == (value.isArray() && v.isArray()));
    if (!concatenated) {
        FUZZ_CHECK(destination == value);
    }
    if (value.isArray()) {
        Json::Value twice = value;
        FUZZ_CHECK(U::ConcatJsonArray(twice, twice));
        FUZZ_CHECK(twice.size() == 2 * value.size());
    }
}

// The key the selector picks: a member of the object by its index, else one that is missing.
std::string PickKey(const Json::Value& value, uint8_t selector) {
    if (value.isObject() && value.size() > 0) {
        const Json::Value::Members names = value.getMemberNames();
        if (selector < names.size() * 2) {
            return names[selector % names.size()];
        }
    }
    return std::string(1, static_cast<char>(selector)) + "-missing";
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    quelha_fuzz::InitNodeRoot();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    quelha_fuzz::ResetLog();
    if (size < 1) {
        return 0;
    }
    const uint8_t selector = data[0];
    const std::string text = quelha_fuzz::Bytes(data + 1, size - 1);

    Json::Value first;
    Json::Value firstComments;
    Json::Value whole;
    Json::Value wholeComments;
    const json_text::Result rFirst = ParseChecked(text, json_text::Form::kFirstValue, false, first);
    const json_text::Result rFirstComments =
        ParseChecked(text, json_text::Form::kFirstValue, true, firstComments);
    const json_text::Result rWhole = ParseChecked(text, json_text::Form::kWholeText, false, whole);
    const json_text::Result rWholeComments =
        ParseChecked(text, json_text::Form::kWholeText, true, wholeComments);
    // Keeping comments changes what the value holds, never whether the text parses.
    FUZZ_CHECK(rFirst == rFirstComments);
    FUZZ_CHECK(rWhole == rWholeComments);
    if (rFirst == json_text::Result::kParsed) {
        FUZZ_CHECK(first == firstComments);
    }
    if (rWhole == json_text::Result::kParsed) {
        FUZZ_CHECK(whole == wholeComments);
    }

    // The file reader and the readers built on the parser.
    quelha_fuzz::WriteNodeFile(kFile, text);
    Json::Value fromFile("unchanged");
    const json_text::Result rFile =
        json_text::ReadFile(kFile, json_text::Form::kFirstValue, false, fromFile);
    FUZZ_CHECK(rFile == rFirst);
    FUZZ_CHECK(rFile == json_text::Result::kParsed ? fromFile == first
                                                   : fromFile == Json::Value("unchanged"));
    const Json::Value file2json = HAFile2Json(kFile);
    FUZZ_CHECK(rFirst == json_text::Result::kParsed ? file2json == first : file2json.isNull());
    Json::Value fromString("unchanged");
    const bool parsed = Json::fromString(fromString, text);
    FUZZ_CHECK(parsed == (rFirst == json_text::Result::kParsed));
    FUZZ_CHECK(parsed ? fromString == first : fromString == Json::Value("unchanged"));
    const Json::Value response = GetJsonFromString(text);
    FUZZ_CHECK(rFirstComments == json_text::Result::kParsed ? response == firstComments
                                                            : response == Json::Value(false));

    // What parsed, through the getters; its compact text parses again.
    const Json::Value* values[] = {&first, &whole};
    const json_text::Result results[] = {rFirst, rWhole};
    for (int i = 0; i < 2; ++i) {
        if (results[i] != json_text::Result::kParsed) {
            continue;
        }
        const Json::Value& value = *values[i];
        CheckGetters(value, PickKey(value, selector));
        Json::Value back;
        FUZZ_CHECK(Json::fromString(back, Json::toString(value)));
    }
    HAFile2Json(nullptr);
    return 0;
}
