// Section files of the platform core library, the trimming of texts, and making folders with
// their parents.
//
// A section file is a sequence of sections, each a header line "[name]" and one "\tkey=value"
// line per key. Lines before the first header, blank lines and lines without "=" are no keys.
// The writer refuses names, keys and values that would read back as something else (a "]" or a
// line end in a name, "=" or a line end in a key, a line end in a value), so that a text from
// the peer can never add a section or a key of its own; its one line form is "\t%s=%s\n". The
// readers (a section, one value, the section names) never read past the file or a caller's
// buffer: a file larger than 1 MiB is refused whole, and a value that does not fit the buffer is
// refused, never cut.
#include <errno.h>
#include <string.h>

#include <set>
#include <string>
#include <vector>

#include "qlibc/qlibc_internal.h"
#include "quelplatform/qlibc.h"
#include "quelplatform/quelenv.h"

namespace {

// A section file is a small configuration; a larger one is broken.
const size_t kMaxSectionFile = 1024 * 1024;

// The one line form of a key: a tab, the key, "=", the value and a line feed.
const char kLineFormat[] = "\t%s=%s\n";

bool ValidName(const char* name) {
    return name != nullptr && *name != '\0' && strpbrk(name, "]\n\r") == nullptr;
}

bool ValidKey(const char* key) {
    return key != nullptr && *key != '\0' && strpbrk(key, "=\n\r") == nullptr;
}

bool ValidValue(const char* value) {
    return value != nullptr && strpbrk(value, "\n\r") == nullptr;
}

std::vector<std::string> SplitLines(const std::string& content) {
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

// The name of a header line "[name]" (a carriage return at its end allowed); false for any
// other line.
bool HeaderName(const std::string& line, std::string& name) {
    std::string text = line;
    if (!text.empty() && text.back() == '\r') {
        text.pop_back();
    }
    if (text.size() < 3 || text.front() != '[' || text.back() != ']') {
        return false;
    }
    name = text.substr(1, text.size() - 2);
    return name.find(']') == std::string::npos;
}

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

enum class Load { kOk, kMissing, kFailed };

Load LoadFile(const char* path, std::string& content) {
    switch (quelenv::node::Read(path, content, kMaxSectionFile)) {
        case quelenv::ReadResult::kRead:
            return Load::kOk;
        case quelenv::ReadResult::kMissing:
            content.clear();
            return Load::kMissing;
        default:
            return Load::kFailed;
    }
}

// One section as the file holds it: its name and its key lines in file order.
struct Section {
    std::string name;
    std::vector<std::pair<std::string, std::string>> keys;
};

// The key of one line of a section: the blanks and tabs before the key and after it left out,
// the value the rest after the first "=" (a carriage return at its end left out). False for a
// line that holds no key: no "=", an empty key, a NUL in the key or the value (the text would
// end there for a C caller), or a line end inside either (no writer makes one, so the line is
// not a key line of the file's).
bool KeyLine(const std::string& line, std::string& key, std::string& value) {
    size_t start = 0;
    while (start < line.size() && (line[start] == '\t' || line[start] == ' ')) {
        ++start;
    }
    const size_t eq = line.find('=', start);
    if (eq == std::string::npos || eq == start) {
        return false;
    }
    key = line.substr(start, eq - start);
    while (!key.empty() && IsBlank(key.back())) {
        key.pop_back();
    }
    value = line.substr(eq + 1);
    if (!value.empty() && value.back() == '\r') {
        value.pop_back();
    }
    return !key.empty() && key.find_first_of(std::string("\0\r", 2)) == std::string::npos &&
           value.find_first_of(std::string("\0\r", 2)) == std::string::npos;
}

// The sections of the file in file order (lines before the first header belong to none).
// False, with the platform error, when the file is missing, cannot be read or is too large.
bool LoadSections(const char* path, std::vector<Section>& sections) {
    sections.clear();
    std::string content;
    if (LoadFile(path, content) != Load::kOk) {
        QLIBC_FAIL(QLIBC_ERR_FILE, errno != 0 ? errno : ENOENT);
        return false;
    }
    for (const std::string& line : SplitLines(content)) {
        std::string name;
        if (HeaderName(line, name)) {
            sections.push_back(Section{name, {}});
            continue;
        }
        std::string key;
        std::string value;
        if (!sections.empty() && KeyLine(line, key, value)) {
            sections.back().keys.emplace_back(key, value);
        }
    }
    return true;
}

}  // namespace

extern "C" {

int QLIBCFileAddSection(const char* path, const char* section, const QLIBC_SZHASH* hash,
                        const char* format) {
    if (path == nullptr || *path != '/' || !ValidName(section) || hash == nullptr ||
        format == nullptr || strcmp(format, kLineFormat) != 0) {
        QLIBC_FAIL(QLIBC_ERR_INVALID, EINVAL);
        return -1;
    }
    try {
        std::string block = std::string("[") + section + "]\n";
        const int count = QLIBCSzHashCount(hash);
        for (int i = 0; i < count; ++i) {
            const char* key = nullptr;
            const char* value = nullptr;
            if (QLIBCSzHashGetItem(hash, i, &key, &value) != 0 || !ValidKey(key) ||
                !ValidValue(value)) {
                QLIBC_FAIL(QLIBC_ERR_INVALID, EINVAL);
                return -1;
            }
            block += std::string("\t") + key + "=" + value + "\n";
        }
        std::string content;
        if (LoadFile(path, content) == Load::kFailed) {
            QLIBC_FAIL(QLIBC_ERR_FILE, errno != 0 ? errno : EIO);
            return -1;
        }
        // The sections as they are, with the one of that name replaced by the new block.
        std::string out;
        bool replaced = false;
        bool skipping = false;
        for (const std::string& line : SplitLines(content)) {
            std::string name;
            if (HeaderName(line, name)) {
                skipping = name == section;
                if (skipping && !replaced) {
                    out += block;
                    replaced = true;
                }
            }
            if (!skipping) {
                out += line + "\n";
            }
        }
        if (!replaced) {
            out += block;
        }
        // kKeepMode: an existing file keeps its mode, a new one gets 0644.
        if (!quelenv::node::Write(path, out, quelenv::kKeepMode)) {
            QLIBC_FAIL(QLIBC_ERR_FILE, errno != 0 ? errno : EIO);
            return -1;
        }
        return 0;
    } catch (...) {
        QLIBC_FAIL(QLIBC_ERR_FILE, ENOMEM);
        return -1;
    }
}

int QLIBCFileGetSection(const char* path, const char* section, QLIBC_SZHASH* hash) {
    if (path == nullptr || *path != '/' || !ValidName(section) || hash == nullptr) {
        QLIBC_FAIL(QLIBC_ERR_INVALID, EINVAL);
        return -1;
    }
    try {
        std::vector<Section> sections;
        if (!LoadSections(path, sections)) {
            return -1;
        }
        bool found = false;
        int count = 0;
        for (const Section& s : sections) {
            if (s.name != section) {
                continue;
            }
            found = true;
            for (const auto& item : s.keys) {
                if (QLIBCSzHashSetValue(hash, item.first.c_str(), item.second.c_str()) != 0) {
                    QLIBC_FAIL(QLIBC_ERR_INVALID, ENOSPC);
                    return -1;
                }
                ++count;
            }
        }
        if (!found) {
            QLIBC_FAIL(QLIBC_ERR_NOT_FOUND, ENOENT);
            return -1;
        }
        return count;
    } catch (...) {
        QLIBC_FAIL(QLIBC_ERR_FILE, ENOMEM);
        return -1;
    }
}

int QLIBCFileGetSectionValue(const char* path, const char* section, const char* key, char* buffer,
                             int size) {
    if (buffer != nullptr && size > 0) {
        buffer[0] = '\0';
    }
    if (path == nullptr || *path != '/' || !ValidName(section) || !ValidKey(key) ||
        buffer == nullptr || size < 1) {
        QLIBC_FAIL(QLIBC_ERR_INVALID, EINVAL);
        return -1;
    }
    try {
        std::vector<Section> sections;
        if (!LoadSections(path, sections)) {
            return -1;
        }
        // The last line of the key in the sections of that name holds, as the section reader
        // keeps it.
        const std::string* value = nullptr;
        bool found = false;
        for (const Section& s : sections) {
            if (s.name != section) {
                continue;
            }
            found = true;
            for (const auto& item : s.keys) {
                if (item.first == key) {
                    value = &item.second;
                }
            }
        }
        if (!found || value == nullptr) {
            QLIBC_FAIL(QLIBC_ERR_NOT_FOUND, ENOENT);
            return -1;
        }
        if (value->size() >= static_cast<size_t>(size)) {
            QLIBC_FAIL(QLIBC_ERR_INVALID, ENOSPC);
            return -1;
        }
        memcpy(buffer, value->c_str(), value->size() + 1);
        return 0;
    } catch (...) {
        QLIBC_FAIL(QLIBC_ERR_FILE, ENOMEM);
        return -1;
    }
}

int QLIBCFileEnumSection(const char* path, PQLIBSZLIST* list) {
    if (path == nullptr || *path != '/' || list == nullptr || *list == nullptr ||
        QLIBCSzListCount(*list) < 0) {
        QLIBC_FAIL(QLIBC_ERR_INVALID, EINVAL);
        return -1;
    }
    try {
        std::vector<Section> sections;
        if (!LoadSections(path, sections)) {
            return -1;
        }
        std::set<std::string> seen;
        int count = 0;
        for (const Section& s : sections) {
            // A name that no reader could ask for (a NUL, a line end inside it) is no section
            // of the file's to hand out.
            if (s.name.find('\0') != std::string::npos || !ValidName(s.name.c_str()) ||
                !seen.insert(s.name).second) {
                continue;
            }
            if (QLIBCSzListPush(list, s.name.c_str()) != 0) {
                return -1;
            }
            ++count;
        }
        return count;
    } catch (...) {
        QLIBC_FAIL(QLIBC_ERR_FILE, ENOMEM);
        return -1;
    }
}

int QLIBCFileRemoveSection(const char* path, const char* section) {
    if (path == nullptr || *path != '/' || !ValidName(section)) {
        QLIBC_FAIL(QLIBC_ERR_INVALID, EINVAL);
        return -1;
    }
    try {
        std::string content;
        switch (LoadFile(path, content)) {
            case Load::kMissing:
                return 0;
            case Load::kFailed:
                QLIBC_FAIL(QLIBC_ERR_FILE, errno != 0 ? errno : EIO);
                return -1;
            case Load::kOk:
                break;
        }
        std::string out;
        bool skipping = false;
        bool removed = false;
        for (const std::string& line : SplitLines(content)) {
            std::string name;
            if (HeaderName(line, name)) {
                skipping = name == section;
                removed = removed || skipping;
            }
            if (!skipping) {
                out += line + "\n";
            }
        }
        if (!removed) {
            return 0;
        }
        if (!quelenv::node::Write(path, out, quelenv::kKeepMode)) {
            QLIBC_FAIL(QLIBC_ERR_FILE, errno != 0 ? errno : EIO);
            return -1;
        }
        return 0;
    } catch (...) {
        QLIBC_FAIL(QLIBC_ERR_FILE, ENOMEM);
        return -1;
    }
}

char* QLIBCStrTrimSpace(char* text) {
    if (text == nullptr) {
        return nullptr;
    }
    size_t length = strlen(text);
    while (length > 0 && IsBlank(text[length - 1])) {
        text[--length] = '\0';
    }
    size_t start = 0;
    while (start < length && IsBlank(text[start])) {
        ++start;
    }
    if (start > 0) {
        memmove(text, text + start, length - start + 1);
    }
    return text;
}

int QUELFSMkdirP(const char* path, int mode) {
    if (path == nullptr || *path != '/' || mode < 0) {
        QLIBC_FAIL(QLIBC_ERR_INVALID, EINVAL);
        return -1;
    }
    try {
        if (!quelenv::node::MakeDirs(path, static_cast<unsigned>(mode))) {
            QLIBC_FAIL(QLIBC_ERR_FILE, errno != 0 ? errno : EIO);
            return -1;
        }
        return 0;
    } catch (...) {
        QLIBC_FAIL(QLIBC_ERR_FILE, ENOMEM);
        return -1;
    }
}

}  // extern "C"
