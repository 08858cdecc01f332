/*
 * Opens lock files and takes flocks on the descriptors, trying once, until a deadline or without
 * limit. A lock attempt has one of three outcomes, with the errno value handed back separately.
 * Nothing here closes a descriptor, so the caller still owns it after a failed or timed-out
 * attempt.
 */
#include "common/lock_pool_internal.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "quelplatform/quelenv.h"

namespace lock_pool {

namespace {

// Longest real pause between two attempts of a timed wait.
constexpr double kRetryRealSeconds = 0.002;

// One non-blocking attempt; true when the lock is held. errno tells why not.
bool TryLock(int fd, int operation) {
    // A signal can interrupt flock; trying again keeps EINTR from being taken for a real failure.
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

int OpenLockFile(const std::string& lockPath) {
    int fd = open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOCTTY, 0600);
    if (fd < 0 && errno == ENOENT) {
        // The folder of the lock files is made on first use only.
        size_t slash = lockPath.rfind('/');
        if (slash == std::string::npos || slash == 0 ||
            !quelenv::MakeDirs(lockPath.substr(0, slash), 0755)) {
            // Keeps the promise that -1 comes with a nonzero errno, even if making the folder
            // failed without setting one.
            if (errno == 0) {
                errno = ENOTDIR;
            }
            return -1;
        }
        fd = open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOCTTY, 0600);
    }
    return fd;
}

Outcome Acquire(int fd, int operation, double waitSeconds, int& err) {
    err = 0;
    if (waitSeconds < 0.0) {
        for (;;) {
            if (flock(fd, operation) == 0) {
                return Outcome::kLocked;
            }
            if (errno != EINTR) {
                err = errno;
                return Outcome::kFailed;
            }
        }
    }
    bool waiting = false;
    double deadline = 0.0;
    double retryScaled = 0.0;
    for (;;) {
        if (TryLock(fd, operation)) {
            return Outcome::kLocked;
        }
        if (errno != EWOULDBLOCK) {
            err = errno;
            return Outcome::kFailed;
        }
        if (waitSeconds == 0.0) {
            err = EWOULDBLOCK;
            return Outcome::kTimedOut;
        }
        // The clock starts only after a first refused try, so an uncontended lock never reads it.
        if (!waiting) {
            waiting = true;
            deadline = quelenv::MonotonicNow() + waitSeconds;
            // Sleep takes scaled seconds: at a scale of 0.1, 0.002 becomes 0.02 scaled, still 2 ms
            // real.
            retryScaled = kRetryRealSeconds / quelenv::TimeScale();
        }
        double remaining = deadline - quelenv::MonotonicNow();
        if (remaining <= 0.0) {
            err = ETIMEDOUT;
            return Outcome::kTimedOut;
        }
        // The last pause is cut to the time left, and the loop then tries once more before giving
        // up.
        quelenv::Sleep(remaining < retryScaled ? remaining : retryScaled);
    }
}

}  // namespace lock_pool
