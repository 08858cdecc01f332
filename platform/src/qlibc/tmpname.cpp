// Temporary names of the platform core library: a fresh file beside a path, for a writer that
// fills it and renames it over the path.
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "qlibc/qlibc_internal.h"
#include "quelplatform/qlibc.h"
#include "quelplatform/quelenv.h"

extern "C" {

int QLIBCFileITmpName(const char* path, char* buffer, int size) {
    if (buffer != nullptr && size > 0) {
        buffer[0] = '\0';
    }
    if (path == nullptr || *path != '/' || path[strlen(path) - 1] == '/' || buffer == nullptr ||
        size < 1) {
        QLIBC_FAIL(QLIBC_ERR_INVALID, EINVAL);
        return -1;
    }
    try {
        // "<path>.tmp.XXXXXX" in the path's own folder, so that the rename stays in one file
        // system; the name is reserved by creating the file (0600), so that no two writers share
        // it.
        const std::string name = std::string(path) + ".tmp.";
        if (name.size() + 6 >= static_cast<size_t>(size)) {
            QLIBC_FAIL(QLIBC_ERR_INVALID, ENAMETOOLONG);
            return -1;
        }
        std::string mapped = quelenv::RootPath(name) + "XXXXXX";
        std::vector<char> pattern(mapped.begin(), mapped.end());
        pattern.push_back('\0');
        const int fd = mkstemp(pattern.data());
        if (fd < 0) {
            QLIBC_FAIL(QLIBC_ERR_FILE, errno);
            return -1;
        }
        close(fd);
        const std::string made(pattern.data());
        const std::string suffix = made.substr(made.size() - 6);
        const std::string result = name + suffix;
        memcpy(buffer, result.c_str(), result.size() + 1);
        return 0;
    } catch (...) {
        QLIBC_FAIL(QLIBC_ERR_FILE, ENOMEM);
        return -1;
    }
}

}  // extern "C"
