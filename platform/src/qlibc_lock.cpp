// File locks with a time-out.
//
// The lock is an flock on a lock file of the platform, "locks/file-<hash>" with the 64-bit FNV-1a
// hash of the mapped path in 16 hex digits, not on the file itself: key=value files are replaced
// by a rename, and a lock on the replaced inode would not exclude the next writer. Like every
// flock, the lock belongs to the open descriptor: it passes to forked children, which share it
// until one of them releases it with QLIBCFileUnlockByFile.
#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <sys/file.h>
#include <unistd.h>

#include <string>

#include "qlibc_internal.h"
#include "quelplatform/qlibc.h"
#include "quelplatform/quelenv.h"

namespace {

// Longest real pause between two attempts of a timed wait.
constexpr double kRetryRealSeconds = 0.002;

uint64_t Fnv1a64(const std::string& text) {
    uint64_t hash = 14695981039346656037ULL;
    for (unsigned char c : text) {
        hash ^= c;
        hash *= 1099511628211ULL;
    }
    return hash;
}

std::string LockFileName(const std::string& mappedPath) {
    char name[32];
    snprintf(name, sizeof(name), "file-%016llx",
             static_cast<unsigned long long>(Fnv1a64(mappedPath)));
    return name;
}

// One non-blocking attempt; true when the lock is held. errno tells why not.
bool TryLock(int fd, int operation) {
    for (;;) {
        if (flock(fd, operation | LOCK_NB) == 0) {
            return true;
        }
        if (errno != EINTR) {
            return false;
        }
    }
}

}  // namespace

extern "C" {

int QLIBCFileLockTimeByFile(const char* path, int exclusive, int wait, int* fd) {
    if (fd == nullptr) {
        QLIBC_FAIL(QLIBC_ERR_INVALID, EINVAL);
        return 0;
    }
    *fd = -1;
    if (path == nullptr || *path == '\0') {
        QLIBC_FAIL(QLIBC_ERR_INVALID, EINVAL);
        return 0;
    }
    std::string lockPath;
    try {
        std::string dir = quelenv::PlatformPath("locks");
        if (!quelenv::MakeDirs(dir, 0755)) {
            QLIBC_FAIL(QLIBC_ERR_FILE, errno != 0 ? errno : ENOTDIR);
            return 0;
        }
        lockPath = dir + "/" + LockFileName(quelenv::RootPath(path));
    } catch (...) {
        QLIBC_FAIL(QLIBC_ERR_FILE, ENOMEM);
        return 0;
    }
    int lockFd = open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOCTTY, 0600);
    if (lockFd < 0) {
        QLIBC_FAIL(QLIBC_ERR_FILE, errno);
        return 0;
    }
    int operation = exclusive != 0 ? LOCK_EX : LOCK_SH;
    bool locked = false;
    int code = QLIBC_ERR_TIMEOUT;
    int err = EWOULDBLOCK;
    if (wait < 0) {
        for (;;) {
            if (flock(lockFd, operation) == 0) {
                locked = true;
                break;
            }
            if (errno != EINTR) {
                code = QLIBC_ERR_FILE;
                err = errno;
                break;
            }
        }
    } else if (TryLock(lockFd, operation)) {
        locked = true;
    } else if (errno != EWOULDBLOCK) {
        code = QLIBC_ERR_FILE;
        err = errno;
    } else if (wait > 0) {
        double deadline = quelenv::MonotonicNow() + static_cast<double>(wait);
        double retryScaled = kRetryRealSeconds / quelenv::TimeScale();
        for (;;) {
            double remaining = deadline - quelenv::MonotonicNow();
            if (remaining <= 0.0) {
                err = ETIMEDOUT;
                break;
            }
            quelenv::Sleep(remaining < retryScaled ? remaining : retryScaled);
            if (TryLock(lockFd, operation)) {
                locked = true;
                break;
            }
            if (errno != EWOULDBLOCK) {
                code = QLIBC_ERR_FILE;
                err = errno;
                break;
            }
        }
    }
    if (!locked) {
        close(lockFd);
        QLIBC_FAIL(code, err);
        return 0;
    }
    *fd = lockFd;
    return 1;
}

int QLIBCFileUnlockByFile(int fd) {
    if (fd < 0) {
        QLIBC_FAIL(QLIBC_ERR_INVALID, EBADF);
        return -1;
    }
    int result = 0;
    int err = 0;
    if (flock(fd, LOCK_UN) != 0) {
        result = -1;
        err = errno;
    }
    if (close(fd) != 0 && result == 0) {
        result = -1;
        err = errno;
    }
    if (result != 0) {
        QLIBC_FAIL(QLIBC_ERR_FILE, err);
    }
    return result;
}

}  // extern "C"
