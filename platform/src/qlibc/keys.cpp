// Key tables of the platform core library: several keys of a key=value file set and removed in
// one rewrite (QLIBCFileSetKeys), as the network-scripts files of an interface are changed.
#include <errno.h>
#include <string.h>

#include <set>
#include <string>
#include <vector>

#include "qlibc/qlibc_internal.h"
#include "quelplatform/qlibc.h"
#include "quelplatform/quelenv.h"

namespace {

// Applies a batch of key changes to a key=value file in one pass and one atomic write. The two
// hashes are first checked and copied into toDrop and toSet, so a bad key or value is refused
// before the file is read. The lines are then filtered into a new text: dropped keys vanish, set
// keys get their new value in place, and keys not found are appended. The caller's format only has
// to equal this constant; the entries themselves are joined by hand.
const char* const kLineFormat = "%s=%s\n";
const size_t kMaxFile = 16 * 1024 * 1024;

bool ValidKey(const char* key) {
    return key != nullptr && *key != '\0' && strpbrk(key, "=\n\r") == nullptr;
}

bool ValidValue(const char* value) {
    return value != nullptr && strpbrk(value, "\n\r") == nullptr;
}

// The key of an entry line ("key=value"); empty for a line without "=".
std::string KeyOf(const std::string& line) {
    const size_t eq = line.find('=');
    return eq == std::string::npos ? std::string() : line.substr(0, eq);
}

}  // namespace

extern "C" {

int QLIBCFileSetKeys(const char* path, const QLIBC_SZHASH* set, const QLIBC_SZHASH* drop,
                     const char* format) {
    if (path == nullptr || *path != '/' || set == nullptr || drop == nullptr || format == nullptr ||
        strcmp(format, kLineFormat) != 0) {
        QLIBC_FAIL(QLIBC_ERR_INVALID, EINVAL);
        return -1;
    }
    std::vector<std::pair<std::string, std::string>> toSet;
    std::set<std::string> toDrop;
    // The keys to drop are gathered first because the next loop refuses a key that is in both
    // hashes.
    for (int i = 0; i < QLIBCSzHashCount(drop); ++i) {
        const char* key = nullptr;
        const char* value = nullptr;
        if (QLIBCSzHashGetItem(drop, i, &key, &value) != 0 || !ValidKey(key)) {
            QLIBC_FAIL(QLIBC_ERR_INVALID, EINVAL);
            return -1;
        }
        toDrop.insert(key);
    }
    for (int i = 0; i < QLIBCSzHashCount(set); ++i) {
        const char* key = nullptr;
        const char* value = nullptr;
        if (QLIBCSzHashGetItem(set, i, &key, &value) != 0 || !ValidKey(key) || !ValidValue(value) ||
            toDrop.count(key) != 0) {
            QLIBC_FAIL(QLIBC_ERR_INVALID, EINVAL);
            return -1;
        }
        toSet.emplace_back(key, value);
    }
    try {
        const std::string mapped = quelenv::RootPath(path);
        std::string content;
        const quelenv::ReadResult read = quelenv::ReadFileBounded(mapped, content, kMaxFile);
        // A missing file counts as empty, so the keys to set then make up the whole new file.
        if (read != quelenv::ReadResult::kRead && read != quelenv::ReadResult::kMissing) {
            QLIBC_FAIL(QLIBC_ERR_FILE, errno != 0 ? errno : EIO);
            return -1;
        }
        std::vector<std::string> lines;
        size_t start = 0;
        while (start < content.size()) {
            size_t end = content.find('\n', start);
            if (end == std::string::npos) {
                end = content.size();
            }
            lines.push_back(content.substr(start, end - start));
            start = end + 1;
        }
        // Keys already written to the new text. With the lines A=1, B=2, A=3, setting A to 9 and
        // dropping B gives the single line A=9: the second A finds its key here and is left out.
        std::set<std::string> written;
        std::string out;
        for (const std::string& line : lines) {
            // The key is compared exactly, blanks included. Lines without "=" or starting with it
            // give an empty key and are copied unchanged.
            const std::string key = KeyOf(line);
            if (!key.empty() && toDrop.count(key) != 0) {
                continue;
            }
            bool replaced = false;
            for (const auto& entry : toSet) {
                if (!key.empty() && entry.first == key) {
                    if (written.insert(key).second) {
                        out += key + "=" + entry.second + "\n";
                    }
                    replaced = true;
                    break;
                }
            }
            if (!replaced) {
                out += line + "\n";
            }
        }
        // Keys that no line held are appended in the order of the set hash, which is the order in
        // which they were first set there.
        for (const auto& entry : toSet) {
            if (written.insert(entry.first).second) {
                out += entry.first + "=" + entry.second + "\n";
            }
        }
        if (!quelenv::WriteFileAtomic(mapped, out, quelenv::kKeepMode)) {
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
