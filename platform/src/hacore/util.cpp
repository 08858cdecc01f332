// HA core: small utilities (interface kinds, bounded formatting) and helpers shared by the other
// hacore units.
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "hacore/hacore_internal.h"
#include "quelplatform/hacore.h"
#include "quelplatform/qlibc.h"
#include "quelplatform/quelenv.h"

namespace hacore {

// Reads configuration keys, appends text to files, takes scoped file locks, classifies interface
// names and formats text. Name handling builds up in steps: a digit-run count serves the prefix
// check, the prefix check decides the kind, and the index parser relies on the kind having been
// accepted before it reads the number. The helpers in the hacore namespace report failure by
// return value or by an unset descriptor and set no platform error themselves.
const char* const kHaConfPath = "/usr/quel/etc/packages/Pairvault/ha.conf";

// Returns 1 when the key is present, 0 when it is missing and -1 on an error. The value is cleared
// first, so it is empty unless text was read; a present but empty key gives 1 with an empty value.
int ReadKey(const std::string& path, const std::string& key, std::string& value, int size) {
    value.clear();
    // Two bytes hold one character and the terminator. The floor also keeps a zero or negative
    // size from reaching the vector and the index size - 1.
    if (size < 2) {
        size = 2;
    }
    std::vector<char> buf(static_cast<size_t>(size), '\0');
    int rc = QLIBCFileGetKeyValue(path.c_str(), key.c_str(), buf.data(), size, 0);
    if (rc < 0) {
        return -1;
    }
    if (rc > 0) {
        // The last byte is forced to zero so that assign stops inside the buffer; at most size - 1
        // characters are returned.
        buf[static_cast<size_t>(size) - 1] = '\0';
        value.assign(buf.data());
        return 1;
    }
    // 0 stands for both a missing key and an empty value: tell them apart.
    int present = QLIBCFileCheckKeyValue(path.c_str(), key.c_str(), "", 0);
    if (present < 0) {
        return -1;
    }
    return present == 1 ? 1 : 0;
}

// The mode matters only when the file is created. The parent directory is made only after an open
// fails with ENOENT, so the usual append costs a single open.
bool AppendWhole(const std::string& mappedPath, const std::string& text, unsigned mode) {
    int fd = open(mappedPath.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, mode);
    if (fd < 0 && errno == ENOENT) {
        std::string::size_type slash = mappedPath.rfind('/');
        if (slash != std::string::npos && slash > 0) {
            quelenv::MakeDirs(mappedPath.substr(0, slash));
        }
        fd = open(mappedPath.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, mode);
    }
    if (fd < 0) {
        return false;
    }
    // One write: lines of concurrent writers never interleave.
    ssize_t n;
    // An interrupted write that returns -1 has stored nothing, so repeating it cannot duplicate
    // the text.
    do {
        n = write(fd, text.data(), text.size());
    } while (n < 0 && errno == EINTR);
    close(fd);
    // A short write is reported as failure and not continued, because a second write could land
    // after another writer's line. The part already written stays in the file.
    return n == static_cast<ssize_t>(text.size());
}

// Waits without a time limit for the lock. The caller gets no exception or code when opening or
// locking fails; fd_ just stays -1.
StateLock::StateLock(const char* name, bool exclusive) : fd_(-1) {
    std::string dir = quelenv::PlatformPath("locks");
    std::string path = dir + "/" + name;
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0 && errno == ENOENT && quelenv::MakeDirs(dir)) {
        fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    }
    if (fd < 0) {
        return;
    }
    int rc;
    do {
        rc = flock(fd, exclusive ? LOCK_EX : LOCK_SH);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        close(fd);
        return;
    }
    // Set only once the lock is held, so fd_ >= 0 means locked for the destructor.
    fd_ = fd;
}

StateLock::~StateLock() {
    if (fd_ >= 0) {
        // The explicit unlock frees the lock even if a forked child still has a copy of the
        // descriptor; close alone would not.
        flock(fd_, LOCK_UN);
        close(fd_);
    }
}

}  // namespace hacore

namespace {

// Length of a run of decimal digits at the start of the text.
size_t DigitRun(const char* s) {
    size_t n = 0;
    while (s[n] >= '0' && s[n] <= '9') {
        ++n;
    }
    return n;
}

// True when the text is the prefix followed by one or more decimal digits and nothing else.
bool IsPrefixAndNumber(const std::string& text, const char* prefix) {
    size_t plen = strlen(prefix);
    // A bare prefix such as "eth" is refused here. The comparison starts at position 0, so
    // "ovs_eth0" does not match "eth" and the order of the kind checks does not matter.
    if (text.size() <= plen || text.compare(0, plen, prefix) != 0) {
        return false;
    }
    return DigitRun(text.c_str() + plen) == text.size() - plen;
}

}  // namespace

extern "C" {

int HAGetInterfaceType(const char* ifname) {
    if (ifname == nullptr || *ifname == '\0') {
        return HA_IF_TYPE_UNKNOWN;
    }
    std::string base(ifname);
    std::string::size_type dot = base.find('.');
    if (dot != std::string::npos) {
        // A VLAN "base.id" is of its base's kind.
        const char* id = ifname + dot + 1;
        // At least one digit must follow the first dot and run to the end: "eth0.100" is
        // classified as "eth0", while "eth0." and "eth0.1.2" are unknown.
        size_t digits = DigitRun(id);
        if (digits == 0 || id[digits] != '\0') {
            return HA_IF_TYPE_UNKNOWN;
        }
        base.resize(dot);
    }
    if (IsPrefixAndNumber(base, "ovs_eth")) {
        return HA_IF_TYPE_OVS_PORT;
    }
    if (IsPrefixAndNumber(base, "ovs_bond")) {
        return HA_IF_TYPE_OVS_BOND;
    }
    if (IsPrefixAndNumber(base, "eth")) {
        return HA_IF_TYPE_PORT;
    }
    if (IsPrefixAndNumber(base, "bond")) {
        return HA_IF_TYPE_BOND;
    }
    return HA_IF_TYPE_UNKNOWN;
}

// The outputs are written only on success. For "ovs_bond12.5" the kind comes from "ovs_bond12" and
// the index is 12; the VLAN id is not returned.
int HAGetInterfaceTypeAndIndex(const char* ifname, int* type, int* index) {
    if (ifname == nullptr || type == nullptr || index == nullptr) {
        HACORE_ERROR(QLIBC_ERR_INVALID);
        return -1;
    }
    const int kind = HAGetInterfaceType(ifname);
    if (kind == HA_IF_TYPE_UNKNOWN) {
        HACORE_ERROR(QLIBC_ERR_INVALID);
        return -1;
    }
    // The classified name is a prefix and a run of digits, before any VLAN suffix.
    const char* digits = ifname;
    while (*digits != '\0' && (*digits < '0' || *digits > '9')) {
        ++digits;
    }
    long long value = 0;
    for (const char* p = digits; *p >= '0' && *p <= '9'; ++p) {
        value = value * 10 + (*p - '0');
        // Checked after each digit, so value is at most INT_MAX before the next multiplication and
        // the long long cannot overflow.
        if (value > INT_MAX) {
            HACORE_ERROR(QLIBC_ERR_INVALID);
            return -1;
        }
    }
    *type = kind;
    *index = static_cast<int>(value);
    return 0;
}

int HASnprintf(char* buffer, size_t size, const char* format, ...) {
    if (buffer == nullptr || format == nullptr || size == 0) {
        HACORE_ERROR(QLIBC_ERR_INVALID);
        return -1;
    }
    va_list ap;
    va_start(ap, format);
    int n = vsnprintf(buffer, size, format, ap);
    va_end(ap);
    // Cut text counts as failure, though the buffer still holds a terminated part. With size 4 and
    // the text "eth10", vsnprintf returns 5, the buffer holds "eth" and the result is -1.
    if (n < 0 || static_cast<size_t>(n) >= size) {
        return -1;
    }
    return n;
}

}  // extern "C"

std::string FormattedString(const char* format, ...) {
    if (format == nullptr) {
        return std::string();
    }
    va_list ap;
    va_start(ap, format);
    va_list copy;
    // The first vsnprintf uses up ap, so a second pass needs its own copy, which must be ended on
    // both return paths.
    va_copy(copy, ap);
    char small[256];
    int n = vsnprintf(small, sizeof(small), format, ap);
    va_end(ap);
    std::string result;
    if (n < 0) {
        va_end(copy);
        return result;
    }
    if (static_cast<size_t>(n) < sizeof(small)) {
        result.assign(small, static_cast<size_t>(n));
    } else {
        // Text of 256 or more characters does not fit the stack buffer with its terminator. For n
        // = 300 the second pass gets 301 bytes and the result takes 300.
        std::vector<char> big(static_cast<size_t>(n) + 1);
        vsnprintf(big.data(), big.size(), format, copy);
        result.assign(big.data(), static_cast<size_t>(n));
    }
    va_end(copy);
    return result;
}
