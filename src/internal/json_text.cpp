#include "internal/json_text.h"

#include <string.h>

#include <memory>

#include <quelplatform/quelenv.h>

namespace json_text {

namespace {

// Skips a string whose opening quote is behind p, as Json::Reader does (a backslash escapes the
// next character). Returns the position after the closing quote, or end.
const char* SkipString(const char* p, const char* end) {
    while (p < end) {
        char c = *p++;
        if (c == '\\') {
            if (p < end) {
                ++p;
            }
        } else if (c == '"') {
            break;
        }
    }
    return p;
}

// Skips a comment whose "/" is at p, as Json::Reader reads one ("/*...*/" or "//" to the line
// end). Returns the position after it; p + 1 when no comment starts there.
const char* SkipComment(const char* p, const char* end) {
    if (p + 1 >= end) {
        return p + 1;
    }
    if (p[1] == '*') {
        for (const char* q = p + 2; q + 1 < end; ++q) {
            if (q[0] == '*' && q[1] == '/') {
                return q + 2;
            }
        }
        return end;
    }
    if (p[1] == '/') {
        for (const char* q = p + 2; q < end; ++q) {
            if (*q == '\n' || *q == '\r') {
                return q + 1;
            }
        }
        return end;
    }
    return p + 1;
}

// Whether arrays and objects nest at most kMaxDepth deep where the reader will look: brackets in
// strings and comments do not count, and for kFirstValue the scan ends with the first value
// (Json::Reader never reads what follows it).
bool DepthWithinLimit(const char* p, const char* end, Form form) {
    int depth = 0;
    bool started = false;
    while (p < end) {
        const char c = *p;
        if (c == '"') {
            p = SkipString(p + 1, end);
            started = true;
        } else if (c == '/') {
            p = SkipComment(p, end);
        } else if (c == '[' || c == '{') {
            if (++depth > kMaxDepth) {
                return false;
            }
            started = true;
            ++p;
        } else if (c == ']' || c == '}') {
            if (depth > 0) {
                --depth;
            }
            ++p;
        } else {
            if (c != ' ' && c != '\t' && c != '\r' && c != '\n') {
                started = true;
            }
            ++p;
        }
        if (form == Form::kFirstValue && started && depth == 0) {
            return true;
        }
    }
    return true;
}

Result ParseFirstValue(const char* data, size_t size, bool keepComments, Json::Value& value,
                       std::string* errors) {
    Json::Reader reader;
    Json::Value parsed;
    if (!reader.parse(data, data + size, parsed, keepComments)) {
        if (errors != nullptr) {
            *errors = reader.getFormattedErrorMessages();
        }
        return Result::kSyntax;
    }
    value.swap(parsed);
    return Result::kParsed;
}

Result ParseWholeText(const char* data, size_t size, bool keepComments, Json::Value& value,
                      std::string* errors) {
    // jsoncpp ends the text at a NUL byte, so "{}\0anything" would pass for one value. A raw NUL
    // is valid nowhere in JSON (not even inside a string).
    if (memchr(data, '\0', size) != nullptr) {
        if (errors != nullptr) {
            *errors = "the text holds a NUL byte";
        }
        return Result::kSyntax;
    }
    Json::CharReaderBuilder builder;
    builder["collectComments"] = keepComments;
    builder["failIfExtra"] = true;
    builder["rejectDupKeys"] = true;
    builder["stackLimit"] = kMaxDepth + 1;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value parsed;
    std::string messages;
    if (!reader->parse(data, data + size, &parsed, &messages)) {
        if (errors != nullptr) {
            *errors = messages;
        }
        return Result::kSyntax;
    }
    value.swap(parsed);
    return Result::kParsed;
}

}  // namespace

Result Parse(const char* data, size_t size, Form form, bool keepComments, Json::Value& value,
             std::string* errors) {
    if (size > kMaxSize) {
        if (errors != nullptr) {
            *errors = "the text of " + std::to_string(size) + " bytes is larger than " +
                      std::to_string(kMaxSize) + " bytes";
        }
        return Result::kTooLarge;
    }
    if (data == nullptr) {
        data = "";
        size = 0;
    }
    if (!DepthWithinLimit(data, data + size, form)) {
        if (errors != nullptr) {
            *errors =
                "arrays and objects nest deeper than " + std::to_string(kMaxDepth) + " levels";
        }
        return Result::kTooDeep;
    }
    try {
        return form == Form::kFirstValue ? ParseFirstValue(data, size, keepComments, value, errors)
                                         : ParseWholeText(data, size, keepComments, value, errors);
    } catch (const std::exception& e) {
        // The depth was checked above; what is left is the reader's own refusal (or memory).
        if (errors != nullptr) {
            *errors = e.what();
        }
    } catch (...) {
        if (errors != nullptr) {
            *errors = "the JSON reader failed";
        }
    }
    return Result::kSyntax;
}

Result Parse(const std::string& text, Form form, bool keepComments, Json::Value& value,
             std::string* errors) {
    return Parse(text.data(), text.size(), form, keepComments, value, errors);
}

Result ReadFile(const std::string& nodePath, Form form, bool keepComments, Json::Value& value,
                std::string* errors) {
    std::string text;
    switch (quelenv::node::Read(nodePath, text, kMaxSize)) {
        case quelenv::ReadResult::kRead:
            return Parse(text, form, keepComments, value, errors);
        case quelenv::ReadResult::kMissing:
            return Result::kMissing;
        case quelenv::ReadResult::kTooLarge:
            if (errors != nullptr) {
                *errors = "the file is larger than " + std::to_string(kMaxSize) + " bytes";
            }
            return Result::kTooLarge;
        case quelenv::ReadResult::kFailed:
            break;
    }
    return Result::kUnreadable;
}

}  // namespace json_text
