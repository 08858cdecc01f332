// Line files of the platform's C library (stand-in): one line replaced or removed by what it
// contains, the file written whole; and the system settings of "/etc/quelinfo.conf".
#include <cerrno>
#include <cstring>
#include <string>

#include <quelplatform/qlibc.h>
#include <quelplatform/quelenv.h>

#include "qlibc/qlibc_internal.h"

namespace {

// Two kinds of edit to text files on the node. QLIBCFileSetLine reads the file into memory, scans
// it line by line, swaps or cuts out the first line that contains the match text, and writes the
// content back only if such a line was found. QLIBCINFOSetKeyValue does no scanning of its own: it
// hands the key and value to QLIBCFileSetKeyValue with a fixed path.
constexpr size_t kMaxFile = 1024 * 1024;
const char* const kSystemSettings = "/etc/quelinfo.conf";

bool HasLineEnd(const char* text) {
    return std::strchr(text, '\n') != nullptr || std::strchr(text, '\r') != nullptr;
}

}  // namespace

extern "C" {

// Returns 1 when a line was changed, 0 when the file is missing or no line matches, and -1 on
// failure. A null line removes the match.
int QLIBCFileSetLine(const char* path, const char* match, const char* line, int flags) {
    if (path == nullptr || path[0] != '/' || match == nullptr || match[0] == '\0' || flags != 0 ||
        (line != nullptr && HasLineEnd(line))) {
        QLIBC_FAIL(QLIBC_ERR_INVALID, EINVAL);
        return -1;
    }
    try {
        std::string content;
        const quelenv::ReadResult read = quelenv::node::Read(path, content, kMaxFile);
        if (read == quelenv::ReadResult::kMissing) {
            return 0;
        }
        if (read != quelenv::ReadResult::kRead) {
            QLIBC_FAIL(QLIBC_ERR_FILE, EIO);
            return -1;
        }
        size_t start = 0;
        while (start < content.size()) {
            size_t end = content.find('\n', start);
            // For "a\nbc" with start at 2 there is no line feed, so next and length stop at the
            // end of the content; a replacement still ends in a line feed.
            const size_t next = end == std::string::npos ? content.size() : end + 1;
            const size_t length = (end == std::string::npos ? content.size() : end) - start;
            if (content.substr(start, length).find(match) != std::string::npos) {
                content.replace(start, next - start,
                                line != nullptr ? std::string(line) + "\n" : "");
                if (!quelenv::node::Write(path, content, quelenv::kKeepMode)) {
                    QLIBC_FAIL(QLIBC_ERR_FILE, EIO);
                    return -1;
                }
                return 1;
            }
            start = next;
        }
        return 0;
    } catch (...) {
        QLIBC_FAIL(QLIBC_ERR_FILE, ENOMEM);
        return -1;
    }
}

int QLIBCINFOSetKeyValue(const char* key, const char* value) {
    if (key == nullptr || value == nullptr) {
        QLIBC_FAIL(QLIBC_ERR_INVALID, EINVAL);
        return -1;
    }
    // Whatever error the call recorded, a refused key included, is replaced by EIO here.
    if (QLIBCFileSetKeyValue(kSystemSettings, key, value, 0) != 0) {
        QLIBC_FAIL(QLIBC_ERR_FILE, EIO);
        return -1;
    }
    return 0;
}

}  // extern "C"
