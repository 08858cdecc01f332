// HA core: the log sink. Every line goes to ".platform/ha.log" of the node, appended with one
// write so that lines of concurrent processes never interleave; with QUELHA_LOG_STDERR set it
// is written to standard error as well.
//
// A log line is one line whatever its texts hold: a line feed, carriage return or other control
// byte inside it is shown as "\xNN", so that a peer's reply or a file's content printed into a
// line can never forge another line. A format's own trailing line feed ends the line as it is.
#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "hacore/hacore_internal.h"
#include "quelplatform/hacore.h"
#include "quelplatform/quelenv.h"

namespace {

// The text with every control byte (below 0x20, and 0x7f) as "\xNN".
std::string Printable(const std::string& text) {
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size());
    for (unsigned char c : text) {
        if (c < 0x20 || c == 0x7f) {
            out += "\\x";
            out += kHex[c >> 4];
            out += kHex[c & 0x0f];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

}  // namespace

extern "C" void __halog(int priority, const char* format, ...) {
    if (format == nullptr) {
        return;
    }
    // The caller's errno stays as it was: formats may use %m, and callers test errno after
    // logging.
    int saved = errno;
    va_list ap;
    va_start(ap, format);
    va_list copy;
    va_copy(copy, ap);
    char small[1024];
    int n = vsnprintf(small, sizeof(small), format, ap);
    va_end(ap);
    std::string line;
    if (n >= 0) {
        if (static_cast<size_t>(n) < sizeof(small)) {
            line.assign(small, static_cast<size_t>(n));
        } else {
            std::vector<char> big(static_cast<size_t>(n) + 1);
            errno = saved;
            vsnprintf(big.data(), big.size(), format, copy);
            line.assign(big.data(), static_cast<size_t>(n));
        }
    }
    va_end(copy);
    if (n < 0) {
        errno = saved;
        return;
    }
    (void)priority;  // the level name is part of the caller's text
    const size_t formatLength = strlen(format);
    if (formatLength > 0 && format[formatLength - 1] == '\n' && !line.empty() &&
        line.back() == '\n') {
        line.pop_back();
    }
    line = Printable(line);
    line.push_back('\n');
    hacore::AppendWhole(quelenv::PlatformPath("ha.log"), line);
    if (getenv("QUELHA_LOG_STDERR") != nullptr) {
        ssize_t w;
        do {
            w = write(STDERR_FILENO, line.data(), line.size());
        } while (w < 0 && errno == EINTR);
    }
    errno = saved;
}
