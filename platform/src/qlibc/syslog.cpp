// The system log as the platform core library writes to it. The stand-in's system log is
// ".platform/syslog.log" of the node root: one line per message, "<priority> <text>", the text's
// line ends turned into blanks so that one message stays one line; the host's system log is
// never written.
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <unistd.h>

#include <string>

#include "quelplatform/qlibc.h"
#include "quelplatform/quelenv.h"

namespace {

// The most bytes of one message.
constexpr size_t kMessageMax = 2048;

}  // namespace

extern "C" {

void QLIBCSyslog(int priority, const char* format, ...) {
    if (format == nullptr) {
        return;
    }
    char text[kMessageMax];
    va_list ap;
    va_start(ap, format);
    int length = vsnprintf(text, sizeof(text), format, ap);
    va_end(ap);
    if (length < 0) {
        return;
    }
    std::string line = std::to_string(priority) + " " + text;
    for (char& c : line) {
        if (c == '\n' || c == '\r') {
            c = ' ';
        }
    }
    line += "\n";
    int fd = open(quelenv::PlatformPath("syslog.log").c_str(),
                  O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) {
        return;
    }
    // One write of the whole line: lines of several processes never interleave.
    ssize_t written = write(fd, line.data(), line.size());
    (void)written;
    close(fd);
}

}  // extern "C"
