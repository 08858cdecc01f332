// Files of the platform core library: existence, touch, and key=value files.
//
// A key=value file holds one "key=value" entry per line; the value is the rest of the line after
// the first "=" (it may itself hold "="). Lines without "=" are kept as they are. Readers take
// the first entry of a key; writers replace the first entry (or append one) and write the file
// whole through a temporary file and one rename, so that a reader never sees half a file. The
// flags argument of these functions selects nothing in this implementation: it is accepted and
// ignored. The functions take no lock of their own; callers that need one take
// QLIBCFileLockTimeByFile around the call.
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "qlibc/qlibc_internal.h"
#include "quelplatform/qlibc.h"
#include "quelplatform/quelenv.h"

namespace {

constexpr unsigned kNewFileMode = 0644;

bool ValidPath(const char* path) {
    if (path == nullptr || *path == '\0') {
        QLIBC_FAIL(QLIBC_ERR_INVALID, EINVAL);
        return false;
    }
    return true;
}

// A key is a non-empty text without "=" and without line ends: anything else could not be read
// back as the same key, or would inject a further entry.
bool ValidKey(const char* key) {
    if (key == nullptr || *key == '\0' || strpbrk(key, "=\n\r") != nullptr) {
        QLIBC_FAIL(QLIBC_ERR_INVALID, EINVAL);
        return false;
    }
    return true;
}

// A value is any text without line ends.
bool ValidValue(const char* value) {
    if (value == nullptr || strpbrk(value, "\n\r") != nullptr) {
        QLIBC_FAIL(QLIBC_ERR_INVALID, EINVAL);
        return false;
    }
    return true;
}

enum class Load { kOk, kMissing, kFailed };

// Reads the file as lines (without their line feeds). A missing file is kMissing; any other
// failure sets the platform error.
Load LoadLines(const std::string& mapped, std::vector<std::string>& lines) {
    std::string content;
    if (!quelenv::ReadFile(mapped, content)) {
        if (errno == ENOENT) {
            return Load::kMissing;
        }
        QLIBC_FAIL(QLIBC_ERR_FILE, errno);
        return Load::kFailed;
    }
    lines.clear();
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
    return Load::kOk;
}

// Reads the whole file into one buffer. A missing file is kMissing; any other failure sets the
// platform error.
Load LoadContent(const std::string& mapped, std::string& content) {
    if (!quelenv::ReadFile(mapped, content)) {
        if (errno == ENOENT) {
            return Load::kMissing;
        }
        QLIBC_FAIL(QLIBC_ERR_FILE, errno);
        return Load::kFailed;
    }
    return Load::kOk;
}

// The value of the first entry of the key in the content (lines as LoadLines splits them): true
// with the value's offset and length, false when no line is an entry of the key.
bool FindValue(const std::string& content, const char* key, size_t& offset, size_t& length) {
    const char* data = content.data();
    size_t size = content.size();
    size_t keySize = strlen(key);
    size_t start = 0;
    while (start < size) {
        const void* feed = memchr(data + start, '\n', size - start);
        size_t end =
            feed != nullptr ? static_cast<size_t>(static_cast<const char*>(feed) - data) : size;
        if (end - start > keySize && memcmp(data + start, key, keySize) == 0 &&
            data[start + keySize] == '=') {
            offset = start + keySize + 1;
            length = end - offset;
            return true;
        }
        start = end + 1;
    }
    return false;
}

// True when the line is an entry of the key; the value is then the rest after the first "=".
bool IsEntryOf(const std::string& line, const std::string& key) {
    return line.size() > key.size() && line.compare(0, key.size(), key) == 0 &&
           line[key.size()] == '=';
}

// The index of the first entry of the key, or -1.
long FindEntry(const std::vector<std::string>& lines, const std::string& key) {
    for (size_t i = 0; i < lines.size(); ++i) {
        if (IsEntryOf(lines[i], key)) {
            return static_cast<long>(i);
        }
    }
    return -1;
}

// Writes the lines whole (temporary file, then one rename), keeping the mode of the file it
// replaces; a new file gets mode 0644.
bool StoreLines(const std::string& mapped, const std::vector<std::string>& lines) {
    unsigned mode = kNewFileMode;
    struct stat st;
    if (stat(mapped.c_str(), &st) == 0) {
        if (!S_ISREG(st.st_mode)) {
            QLIBC_FAIL(QLIBC_ERR_FILE, EINVAL);
            return false;
        }
        mode = static_cast<unsigned>(st.st_mode & 07777);
    } else if (errno != ENOENT) {
        QLIBC_FAIL(QLIBC_ERR_FILE, errno);
        return false;
    }
    std::string content;
    for (const auto& line : lines) {
        content += line;
        content += '\n';
    }
    if (!quelenv::WriteFileAtomic(mapped, content, mode)) {
        QLIBC_FAIL(QLIBC_ERR_FILE, errno);
        return false;
    }
    return true;
}

}  // namespace

extern "C" {

int QLIBCFileExist(const char* path) {
    if (!ValidPath(path)) {
        return 0;
    }
    try {
        struct stat st;
        return stat(quelenv::RootPath(path).c_str(), &st) == 0 ? 1 : 0;
    } catch (...) {
        QLIBC_FAIL(QLIBC_ERR_FILE, ENOMEM);
        return 0;
    }
}

int QLIBCFileTouch(const char* path) {
    if (!ValidPath(path)) {
        return -1;
    }
    try {
        std::string mapped = quelenv::RootPath(path);
        int fd =
            open(mapped.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, kNewFileMode);
        if (fd >= 0) {
            // A new file: its mode is 0644 whatever the process's umask.
            bool ok = fchmod(fd, kNewFileMode) == 0 && futimens(fd, nullptr) == 0;
            int saved = errno;
            if (close(fd) != 0 && ok) {
                ok = false;
                saved = errno;
            }
            if (!ok) {
                QLIBC_FAIL(QLIBC_ERR_FILE, saved);
                return -1;
            }
            return 0;
        }
        if (errno != EEXIST || utimensat(AT_FDCWD, mapped.c_str(), nullptr, 0) != 0) {
            QLIBC_FAIL(QLIBC_ERR_FILE, errno);
            return -1;
        }
        return 0;
    } catch (...) {
        QLIBC_FAIL(QLIBC_ERR_FILE, ENOMEM);
        return -1;
    }
}

int QLIBCFileGetKeyValue(const char* path, const char* key, char* buffer, int size, int flags) {
    (void)flags;
    if (buffer == nullptr || size <= 0) {
        QLIBC_FAIL(QLIBC_ERR_INVALID, EINVAL);
        return -1;
    }
    buffer[0] = '\0';
    if (!ValidPath(path) || !ValidKey(key)) {
        return -1;
    }
    try {
        std::string content;
        Load load = LoadContent(quelenv::RootPath(path), content);
        if (load == Load::kMissing) {
            QLIBC_FAIL(QLIBC_ERR_FILE, ENOENT);
            return -1;
        }
        if (load == Load::kFailed) {
            return -1;
        }
        size_t offset = 0;
        size_t length = 0;
        if (!FindValue(content, key, offset, length)) {
            return 0;
        }
        size_t room = static_cast<size_t>(size) - 1;
        size_t n = length < room ? length : room;
        memcpy(buffer, content.data() + offset, n);
        buffer[n] = '\0';
        return static_cast<int>(n);
    } catch (...) {
        QLIBC_FAIL(QLIBC_ERR_FILE, ENOMEM);
        return -1;
    }
}

int QLIBCFileSetKeyValue(const char* path, const char* key, const char* value, int flags) {
    (void)flags;
    if (!ValidPath(path) || !ValidKey(key) || !ValidValue(value)) {
        return -1;
    }
    try {
        std::string mapped = quelenv::RootPath(path);
        std::vector<std::string> lines;
        if (LoadLines(mapped, lines) == Load::kFailed) {
            return -1;
        }
        std::string k(key);
        std::string entry = k + "=" + value;
        long index = FindEntry(lines, k);
        if (index >= 0) {
            lines[static_cast<size_t>(index)] = entry;
        } else {
            lines.push_back(entry);
        }
        return StoreLines(mapped, lines) ? 0 : -1;
    } catch (...) {
        QLIBC_FAIL(QLIBC_ERR_FILE, ENOMEM);
        return -1;
    }
}

int QLIBCFileRemoveKey(const char* path, const char* key) {
    if (!ValidPath(path) || !ValidKey(key)) {
        return -1;
    }
    try {
        std::string mapped = quelenv::RootPath(path);
        std::vector<std::string> lines;
        Load load = LoadLines(mapped, lines);
        if (load == Load::kMissing) {
            return 0;
        }
        if (load == Load::kFailed) {
            return -1;
        }
        std::string k(key);
        std::vector<std::string> kept;
        for (const auto& line : lines) {
            if (!IsEntryOf(line, k)) {
                kept.push_back(line);
            }
        }
        if (kept.size() == lines.size()) {
            return 0;
        }
        return StoreLines(mapped, kept) ? 0 : -1;
    } catch (...) {
        QLIBC_FAIL(QLIBC_ERR_FILE, ENOMEM);
        return -1;
    }
}

int QLIBCFileCheckKeyValue(const char* path, const char* key, const char* value, int flags) {
    (void)flags;
    if (!ValidPath(path) || !ValidKey(key)) {
        return -1;
    }
    if (value == nullptr) {
        QLIBC_FAIL(QLIBC_ERR_INVALID, EINVAL);
        return -1;
    }
    try {
        std::string content;
        Load load = LoadContent(quelenv::RootPath(path), content);
        if (load == Load::kMissing) {
            return 0;
        }
        if (load == Load::kFailed) {
            return -1;
        }
        size_t offset = 0;
        size_t length = 0;
        if (!FindValue(content, key, offset, length)) {
            return 0;
        }
        return content.compare(offset, length, value) == 0 ? 1 : 0;
    } catch (...) {
        QLIBC_FAIL(QLIBC_ERR_FILE, ENOMEM);
        return -1;
    }
}

}  // extern "C"
