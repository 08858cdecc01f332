// Localized texts stand-in: the parser of a language's "strings" file (format in
// quelplatform/texts.h). The file is read anew on every call.
#include <sys/stat.h>

#include <string>

#include "quelplatform/quelenv.h"
#include "quelplatform/texts.h"

namespace {

// A text table larger than this is not a text table but a broken file.
const off_t kMaxStringsSize = 4 * 1024 * 1024;

const char* const kStringsFile = "strings";
const char* const kBlanks = " \t\r";

std::string Trim(const std::string& text) {
    std::string::size_type first = text.find_first_not_of(kBlanks);
    if (first == std::string::npos) {
        return std::string();
    }
    std::string::size_type last = text.find_last_not_of(kBlanks);
    return text.substr(first, last - first + 1);
}

bool ValidKey(const std::string& key) {
    if (key.empty()) {
        return false;
    }
    for (char c : key) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                  c == '_' || c == '-' || c == '.';
        if (!ok) {
            return false;
        }
    }
    return true;
}

// "[name]": true with the name when the line is a good section line. Lines that begin with "["
// but are not good section lines are bad section lines (good false, header true).
bool ParseSection(const std::string& line, std::string& name) {
    if (line.size() < 2 || line.front() != '[' || line.back() != ']') {
        return false;
    }
    std::string inner = Trim(line.substr(1, line.size() - 2));
    if (inner.empty() || inner.find_first_of("[]") != std::string::npos) {
        return false;
    }
    name = inner;
    return true;
}

// The double-quoted text that begins at the start of value, unescaped; false when it is not
// closed, holds a bad escape or is followed by anything but blanks.
bool ParseQuoted(const std::string& value, std::string& text) {
    if (value.empty() || value[0] != '"') {
        return false;
    }
    std::string out;
    std::string::size_type i = 1;
    while (i < value.size()) {
        char c = value[i];
        if (c == '"') {
            if (value.find_first_not_of(kBlanks, i + 1) != std::string::npos) {
                return false;
            }
            text.swap(out);
            return true;
        }
        if (c == '\\') {
            if (i + 1 >= value.size()) {
                return false;
            }
            char e = value[i + 1];
            if (e == '"' || e == '\\') {
                out.push_back(e);
            } else if (e == 'n') {
                out.push_back('\n');
            } else {
                return false;
            }
            i += 2;
            continue;
        }
        out.push_back(c);
        ++i;
    }
    return false;
}

// key = "text": true with both when the line is a good text line.
bool ParseEntry(const std::string& line, std::string& key, std::string& text) {
    std::string::size_type eq = line.find('=');
    if (eq == std::string::npos) {
        return false;
    }
    std::string k = Trim(line.substr(0, eq));
    if (!ValidKey(k)) {
        return false;
    }
    if (!ParseQuoted(Trim(line.substr(eq + 1)), text)) {
        return false;
    }
    key.swap(k);
    return true;
}

bool HasDotDotComponent(const std::string& path) {
    std::string::size_type start = 0;
    while (start <= path.size()) {
        std::string::size_type end = path.find('/', start);
        if (end == std::string::npos) {
            end = path.size();
        }
        if (path.compare(start, end - start, "..") == 0) {
            return true;
        }
        start = end + 1;
    }
    return false;
}

Json::Value Parse(const std::string& content) {
    Json::Value table(Json::objectValue);
    std::string section;  // empty: no good section line is in force
    std::string::size_type start = 0;
    while (start < content.size()) {
        std::string::size_type end = content.find('\n', start);
        if (end == std::string::npos) {
            end = content.size();
        }
        std::string line = Trim(content.substr(start, end - start));
        start = end + 1;
        if (line.empty() || line[0] == '#' || line[0] == ';') {
            continue;
        }
        if (line[0] == '[') {
            std::string name;
            if (ParseSection(line, name)) {
                section = name;
                if (!table.isMember(section) || !table[section].isObject()) {
                    table[section] = Json::Value(Json::objectValue);
                }
            } else {
                section.clear();
            }
            continue;
        }
        std::string key;
        std::string text;
        if (section.empty() || !ParseEntry(line, key, text)) {
            continue;
        }
        table[section][key] = text;
    }
    return table;
}

}  // namespace

namespace QUEL {
namespace KWS {

Json::Value LocalizedStringParser::ParseTexts(const std::string& folder) {
    try {
        if (folder.empty() || HasDotDotComponent(folder)) {
            return Json::Value(Json::objectValue);
        }
        std::string path = folder;
        if (path.back() != '/') {
            path += '/';
        }
        path = quelenv::RootPath(path + kStringsFile);
        struct stat st;
        if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > kMaxStringsSize) {
            return Json::Value(Json::objectValue);
        }
        std::string content;
        if (!quelenv::ReadFile(path, content) ||
            content.size() > static_cast<size_t>(kMaxStringsSize)) {
            return Json::Value(Json::objectValue);
        }
        return Parse(content);
    } catch (...) {
        return Json::Value(Json::objectValue);
    }
}

}  // namespace KWS
}  // namespace QUEL
