// Pair files of the platform core library: a table of keys written as the whole file, one
// "key=value" line per key (QLIBCFileSetPair), and read back into a table (QLIBCFileGetPair).
#include <errno.h>
#include <string.h>

#include <string>

#include "qlibc/qlibc_internal.h"
#include "quelplatform/qlibc.h"
#include "quelplatform/quelenv.h"

namespace {

// Turns a table into "key=value" lines and back. Writing checks each pair, builds the whole text
// in memory and hands it over in one write; reading loads the file up to a size limit, cuts it at
// line feeds and puts each line that parses into the caller's table. Both directions need an
// absolute path and return -1 on failure.
const char* const kPlainFormat = "%s=%s\n";
const char* const kTabFormat = "\t%s=%s\n";
const size_t kMaxFile = 1024 * 1024;

// A "=" in a key would move the split when the line is read back, and a line end would break the
// pair in two.
bool ValidKey(const char* key) {
    return key != nullptr && *key != '\0' && strpbrk(key, "=\n\r") == nullptr;
}

// Unlike a key, a value may be empty or contain "=", because the reader splits at the first one
// only.
bool ValidValue(const char* value) {
    return value != nullptr && strpbrk(value, "\n\r") == nullptr;
}

// Splits one line into its key and value; false for a line that is no pair.
bool ParsePair(const std::string& line, std::string& key, std::string& value) {
    size_t start = 0;
    while (start < line.size() && (line[start] == ' ' || line[start] == '\t')) {
        ++start;
    }
    // The first "=" splits the line: "\tname=a=b\r" gives the key "name" and the value "a=b".
    const size_t eq = line.find('=', start);
    if (eq == std::string::npos || eq == start) {
        return false;
    }
    key = line.substr(start, eq - start);
    value = line.substr(eq + 1);
    if (!value.empty() && value.back() == '\r') {
        value.pop_back();
    }
    // A table holds C texts: a NUL or a line end inside would cut or split a key or value.
    const std::string bad("\0\r", 2);
    return key.find_first_of(bad) == std::string::npos &&
           value.find_first_of(bad) == std::string::npos;
}

}  // namespace

extern "C" {

int QLIBCFileSetPair(const char* path, const QLIBC_SZHASH* hash, const char* format) {
    // The format only selects one of two known layouts by comparison; it is never used as a format
    // string.
    if (path == nullptr || *path != '/' || hash == nullptr || format == nullptr ||
        (strcmp(format, kPlainFormat) != 0 && strcmp(format, kTabFormat) != 0)) {
        QLIBC_FAIL(QLIBC_ERR_INVALID, EINVAL);
        return -1;
    }
    const bool tab = format[0] == '\t';
    try {
        std::string out;
        const int count = QLIBCSzHashCount(hash);
        for (int i = 0; i < count; ++i) {
            const char* key = nullptr;
            const char* value = nullptr;
            // One bad pair ends the call before anything is written, so the file stays as it was.
            if (QLIBCSzHashGetItem(hash, i, &key, &value) != 0 || !ValidKey(key) ||
                !ValidValue(value)) {
                QLIBC_FAIL(QLIBC_ERR_INVALID, EINVAL);
                return -1;
            }
            if (tab) {
                out += '\t';
            }
            out += key;
            out += '=';
            out += value;
            out += '\n';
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

int QLIBCFileGetPair(const char* path, QLIBC_SZHASH* hash) {
    if (path == nullptr || *path != '/' || hash == nullptr) {
        QLIBC_FAIL(QLIBC_ERR_INVALID, EINVAL);
        return -1;
    }
    try {
        std::string content;
        if (quelenv::node::Read(path, content, kMaxFile) != quelenv::ReadResult::kRead) {
            QLIBC_FAIL(QLIBC_ERR_FILE, errno != 0 ? errno : EIO);
            return -1;
        }
        // Counts the lines set, not distinct keys: "a=1" followed by "a=2" returns 2.
        int pairs = 0;
        size_t start = 0;
        while (start < content.size()) {
            size_t end = content.find('\n', start);
            if (end == std::string::npos) {
                end = content.size();
            }
            std::string key;
            std::string value;
            // Lines that are no pair are skipped without an error.
            if (ParsePair(content.substr(start, end - start), key, value)) {
                if (QLIBCSzHashSetValue(hash, key.c_str(), value.c_str()) != 0) {
                    QLIBC_FAIL(QLIBC_ERR_INVALID, EINVAL);
                    return -1;
                }
                ++pairs;
            }
            // Steps over the line feed; after a last line without one, start passes the size and
            // the loop ends.
            start = end + 1;
        }
        return pairs;
    } catch (...) {
        QLIBC_FAIL(QLIBC_ERR_FILE, ENOMEM);
        return -1;
    }
}

}  // extern "C"
