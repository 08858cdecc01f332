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

}  // namespace quelha_internal
