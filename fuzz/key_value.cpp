// The key=value reader: the platform's QLIBCFileGetKeyValue (and QLIBCFileCheckKeyValue) on a
// file of any content, with buffers of several sizes, and the library's VariablesInFile on the
// same file (getStr, getBool, then setStr and remove, which rewrite the file from what they read).
//
// Input: the key on the first line, then the file's content.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <quelha/variables_in_file.h>
#include <quelplatform/qlibc.h>

#include "fuzz_support.h"

namespace {

const char kFile[] = "/tmp/ha/ais_communication";

// A final newline adds no line, so "a" and "a\n" both give one line and comparisons made through
// this ignore how the file ends. "a\n\n" gives "a" and an empty line.
std::vector<std::string> Lines(const std::string& content) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < content.size()) {
        size_t end = content.find('\n', start);
        if (end == std::string::npos) {
            lines.push_back(content.substr(start));
            break;
        }
        lines.push_back(content.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

// No blanks are trimmed: for the key "k", "k=" is an entry with an empty value, while "kk=1" and
// "k =1" are none. The size test comes first so that the index of '=' stays inside the line.
bool IsEntryOf(const std::string& line, const std::string& key) {
    return line.size() > key.size() && line.compare(0, key.size(), key) == 0 &&
           line[key.size()] == '=';
}

// The value of the first entry of the key, as the file's format defines it.
bool Lookup(const std::vector<std::string>& lines, const std::string& key, std::string& value) {
    for (const std::string& line : lines) {
        if (IsEntryOf(line, key)) {
            value = line.substr(key.size() + 1);
            return true;
        }
    }
    // The value is left as it was, so a caller that passes an empty string sees a missing key as
    // an empty value.
    return false;
}

std::string CText(const std::string& text) {
    return text.substr(0, text.find('\0'));
}

void CheckGet(const std::string& key, bool validKey, bool found, const std::string& value) {
    // The last two sizes are the exact fit with the terminator and one byte to spare; size 1 has
    // room for the terminator alone.
    const size_t sizes[] = {1, 2, 8, 256, value.size() + 1, value.size() + 2};
    for (size_t size : sizes) {
        std::unique_ptr<char[]> buffer(new char[size]);
        // The filler makes a terminator that the call did not write show up in the checks below.
        memset(buffer.get(), 'x', size);
        const int rc =
            QLIBCFileGetKeyValue(kFile, key.c_str(), buffer.get(), static_cast<int>(size), 0);
        if (!validKey) {
            FUZZ_CHECK(rc == -1);
            FUZZ_CHECK(buffer[0] == '\0');
            continue;
        }
        // With the value "hello", size 2 expects 1 and the text "h", while size 8 expects 5.
        const size_t expected = found ? std::min(value.size(), size - 1) : 0;
        FUZZ_CHECK(rc == static_cast<int>(expected));
        FUZZ_CHECK(buffer[expected] == '\0');
        // Compared as bytes, because a value may hold a NUL and the count runs past it.
        FUZZ_CHECK(memcmp(buffer.get(), value.data(), expected) == 0);
    }
    if (validKey) {
        const int check = QLIBCFileCheckKeyValue(kFile, key.c_str(), value.c_str(), 0);
        // This tells an empty entry (1) from a missing key (0), which both read as length 0 above.
        // A value with a NUL reaches the call cut short, so it must not match.
        FUZZ_CHECK(check == (found && value.find('\0') == std::string::npos ? 1 : 0));
    }
    // A real pointer with size 0, then a null pointer with a size: each is refused whether or not
    // the key is valid.
    std::unique_ptr<char[]> none(new char[1]);
    FUZZ_CHECK(QLIBCFileGetKeyValue(kFile, key.c_str(), none.get(), 0, 0) == -1);
    FUZZ_CHECK(QLIBCFileGetKeyValue(kFile, key.c_str(), nullptr, 8, 0) == -1);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    quelha_fuzz::InitNodeRoot();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    quelha_fuzz::ResetLog();
    const std::string input = quelha_fuzz::Bytes(data, size);
    const size_t feed = input.find('\n');
    // The key as the functions see it: a C string.
    const std::string key = CText(input.substr(0, feed));
    const std::string content = feed == std::string::npos ? std::string() : input.substr(feed + 1);
    // Written anew for each input, since setStr and remove below change the file.
    quelha_fuzz::WriteNodeFile(kFile, content);

    const bool validKey = !key.empty() && key.find_first_of("=\n\r") == std::string::npos;
    const std::vector<std::string> lines = Lines(content);
    std::string value;
    const bool found = Lookup(lines, key, value);
    CheckGet(key, validKey, found, value);

    QUEL::HA::Lib::Util::VariablesInFile file(kFile);
    const std::string got = file.getStr(key);
    FUZZ_CHECK(got == (validKey && found ? CText(value).substr(0, 255) : std::string()));
    for (bool fallback : {false, true}) {
        // Only the first seven bytes count: "true" is true, "true-or-not" is cut to "true-or" and
        // is false. The fallback serves an empty or missing value; one that starts with a NUL is
        // not empty and gives false.
        const std::string cut = validKey && found ? value.substr(0, 7) : std::string();
        const bool expected = cut.empty() ? fallback : strcmp(cut.c_str(), "true") == 0;
        FUZZ_CHECK(file.getBool(key, fallback) == expected);
    }

    // A write replaces the first entry of the key (or appends one) and keeps every other line.
    std::string newValue;
    // At most 40 bytes without line breaks, so that the new value stays on one line and getStr's
    // limit of 255 never cuts it.
    for (char c : CText(content.substr(0, 40))) {
        if (c != '\n' && c != '\r') {
            newValue.push_back(c);
        }
    }
    const bool set = file.setStr(key, newValue);
    FUZZ_CHECK(set == validKey);
    if (!validKey) {
        // A refused key must leave the file identical to the byte, not merely line by line.
        FUZZ_CHECK(quelha_fuzz::ReadNodeFile(kFile) == content);
        FUZZ_CHECK(!file.remove(key));
        return 0;
    }
    std::vector<std::string> written = lines;
    bool replaced = false;
    for (std::string& line : written) {
        if (IsEntryOf(line, key)) {
            line = key + "=" + newValue;
            replaced = true;
            // Later duplicates stay: setting "v" on "k=1\nk=2" gives "k=v\nk=2".
            break;
        }
    }
    if (!replaced) {
        written.push_back(key + "=" + newValue);
    }
    FUZZ_CHECK(Lines(quelha_fuzz::ReadNodeFile(kFile)) == written);
    FUZZ_CHECK(file.getStr(key) == newValue.substr(0, 255));

    // An entry exists after setStr, so remove must succeed. Unlike setStr it takes out every entry
    // of the key, duplicates included: "k=v\nk=2\nj=3" leaves "j=3".
    FUZZ_CHECK(file.remove(key));
    std::vector<std::string> kept;
    for (const std::string& line : written) {
        if (!IsEntryOf(line, key)) {
            kept.push_back(line);
        }
    }
    FUZZ_CHECK(Lines(quelha_fuzz::ReadNodeFile(kFile)) == kept);
    FUZZ_CHECK(file.getStr(key).empty());
    return 0;
}
