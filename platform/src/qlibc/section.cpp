// Section files of the platform core library, the trimming of texts, and making folders with
// their parents.
//
// A section file is a sequence of sections, each a header line "[name]" and one "\tkey=value"
// line per key. Lines before the first header, blank lines and lines without "=" are no keys.
// The writer refuses names, keys and values that would read back as something else (a "]" or a
// line end in a name, "=" or a line end in a key, a line end in a value), so that a text from
// the peer can never add a section or a key of its own. The reader never reads past the file:
// a file larger than 1 MiB is refused whole.
#include <errno.h>
#include <string.h>

#include <string>
#include <vector>

#include "qlibc/qlibc_internal.h"
#include "quelplatform/qlibc.h"
#include "quelplatform/quelenv.h"

namespace {

// A section file is a small configuration; a larger one is broken.
const size_t kMaxSectionFile = 1024 * 1024;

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

}  // namespace

extern "C" {

int QLIBCFileAddSection(const char* path, const char* section, const QLIBC_SZHASH* hash,
                        int flags) {
    (void)flags;
    if (path == nullptr || *path != '/' || !ValidName(section) || hash == nullptr) {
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
        std::string content;
        if (LoadFile(path, content) != Load::kOk) {
            QLIBC_FAIL(QLIBC_ERR_FILE, errno != 0 ? errno : ENOENT);
            return -1;
        }
        bool found = false;
        bool inside = false;
        int count = 0;
        for (const std::string& line : SplitLines(content)) {
            std::string name;
            if (HeaderName(line, name)) {
                inside = name == section;
                found = found || inside;
                continue;
            }
            if (!inside) {
                continue;
            }
            size_t start = 0;
            while (start < line.size() && (line[start] == '\t' || line[start] == ' ')) {
                ++start;
            }
            const size_t eq = line.find('=', start);
            if (eq == std::string::npos || eq == start) {
                continue;
            }
            std::string key = line.substr(start, eq - start);
            while (!key.empty() && IsBlank(key.back())) {
                key.pop_back();
            }
            std::string value = line.substr(eq + 1);
            if (!value.empty() && value.back() == '\r') {
                value.pop_back();
            }
            // A NUL inside the line would end the text early: such a key is no key of ours.
            if (key.empty() || key.find('\0') != std::string::npos ||
                value.find('\0') != std::string::npos) {
                continue;
            }
            if (QLIBCSzHashSetValue(hash, key.c_str(), value.c_str()) != 0) {
                QLIBC_FAIL(QLIBC_ERR_INVALID, ENOSPC);
                return -1;
            }
            ++count;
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
