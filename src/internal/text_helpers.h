// Small helpers that every unit of the library shares: the text of a fixed-size field, the text
// of a JSON value for one log line, and the argument vector of a command.
#pragma once

#include <string.h>

#include <initializer_list>
#include <string>
#include <vector>

#include <json/json.h>
#include <boost/locale/utf.hpp>

namespace quelha_internal {

// The text of fixed-size storage that may lack its terminator: up to the first NUL, at most size
// bytes.
inline std::string FieldText(const char* field, size_t size) {
    return std::string(field, strnlen(field, size));
}
template <size_t N>
std::string FieldText(const char (&field)[N]) {
    return FieldText(field, N);
}

// The compact JSON text of a value without the line feed that ends it, for one line of the log.
inline std::string LogText(const Json::Value& value) {
    Json::FastWriter writer;
    std::string text = writer.write(value);
    while (!text.empty() && text.back() == '\n') {
        text.pop_back();
    }
    return text;
}

// Whether the text is valid UTF-8 (no stray, overlong or truncated sequence, no surrogate, nothing
// beyond U+10FFFF), so that a JSON writer keeps it byte for byte.
inline bool IsUtf8(const std::string& text) {
    using Utf8 = boost::locale::utf::utf_traits<char>;
    const char* p = text.data();
    const char* const end = p + text.size();
    while (p < end) {
        const boost::locale::utf::code_point c = Utf8::decode(p, end);
        if (c == boost::locale::utf::illegal || c == boost::locale::utf::incomplete) {
            return false;
        }
    }
    return true;
}

// The argument vector of a command for the platform's command runner: it owns its texts and gives
// them as the null-terminated array that the runner takes (element 0 is the program).
class ArgVector {
  public:
    ArgVector(std::initializer_list<std::string> args) : args_(args) {}

    void push_back(std::string arg) { args_.push_back(std::move(arg)); }

    // Valid until the vector changes.
    char* const* data() {
        pointers_.clear();
        pointers_.reserve(args_.size() + 1);
        for (std::string& arg : args_) {
            pointers_.push_back(&arg[0]);
        }
        pointers_.push_back(nullptr);
        return pointers_.data();
    }

  private:
    std::vector<std::string> args_;
    std::vector<char*> pointers_;
};

// Whether the text is a MAC address as the pair keeps it: six pairs of hexadecimal digits joined
// by ":" ("00:1a:2B:3c:4d:5e").
inline bool IsMacAddressText(const std::string& text) {
    if (text.size() != 17) {
        return false;
    }
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (i % 3 == 2) {
            if (c != ':') {
                return false;
            }
        } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) {
            return false;
        }
    }
    return true;
}

// A decimal text of an unsigned 32-bit number as "%u" writes it: one to ten digits, nothing else,
// at most 4294967295. False (value left alone) for anything else, so that a cut or wrapped text
// never reads as another number.
inline bool ParseDecimalU32(const char* text, unsigned int& value) {
    if (text == nullptr) {
        return false;
    }
    const size_t length = strnlen(text, 11);
    if (length == 0 || length > 10) {
        return false;
    }
    unsigned long long number = 0;
    for (size_t i = 0; i < length; ++i) {
        if (text[i] < '0' || text[i] > '9') {
            return false;
        }
        number = number * 10 + static_cast<unsigned>(text[i] - '0');
    }
    if (number > 0xFFFFFFFFull) {
        return false;
    }
    value = static_cast<unsigned int>(number);
    return true;
}

}  // namespace quelha_internal
