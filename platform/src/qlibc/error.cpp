// Error state of the platform core library: the last error of this thread, with the source file
// and line that set it.
#include <errno.h>
#include <string.h>

#include "qlibc/qlibc_internal.h"
#include "quelplatform/qlibc.h"

namespace {

struct ErrorState {
    int code = QLIBC_ERR_NONE;
    int line = 0;
    // The file name is copied: callers may hand in a text that does not outlive the call.
    char file[128] = {0};
};

thread_local ErrorState g_error;

}  // namespace

extern "C" {

void QLIBCErrSetEx(int code, const char* file, int line) {
    int saved = errno;
    g_error.code = code;
    g_error.line = line;
    g_error.file[0] = '\0';
    if (file != nullptr) {
        size_t n = strnlen(file, sizeof(g_error.file) - 1);
        memcpy(g_error.file, file, n);
        g_error.file[n] = '\0';
    }
    errno = saved;
}

int QLIBCErrGet(void) {
    return g_error.code;
}

const char* QLIBCErrorGetFile(void) {
    return g_error.file;
}

int QLIBCErrorGetLine(void) {
    return g_error.line;
}

}  // extern "C"

namespace qlibc_internal {

// The source file as the error names it: its path below platform/src ("network/state.cpp"), so
// that one name leads to one file; the last component for any other path.
void SetError(int code, const char* file, int line) {
    const char* name = file;
    if (file != nullptr) {
        const char* below = strstr(file, "platform/src/");
        const char* slash = strrchr(file, '/');
        name = below != nullptr   ? below + strlen("platform/src/")
               : slash != nullptr ? slash + 1
                                  : file;
    }
    QLIBCErrSetEx(code, name, line);
}

void Fail(int code, int err, const char* file, int line) {
    SetError(code, file, line);
    errno = err;
}

}  // namespace qlibc_internal
