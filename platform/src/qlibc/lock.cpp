// File locks with a time-out.
//
// The lock is an flock on a lock file of the platform, "locks/file-<hash>" with the 64-bit FNV-1a
// hash of the mapped path in 16 hex digits, not on the file itself: key=value files are replaced
// by a rename, and a lock on the replaced inode would not exclude the next writer. Like every
// flock, the lock belongs to the open descriptor: it passes to forked children, which share it
// until one of them releases it with QLIBCFileUnlockByFile.
//
// Opening the lock file costs more than the lock itself, so each process keeps a few open,
// unlocked descriptors of the lock files it used (per lock file and in all) and hands one out
// with the lock; the release unlocks it and keeps it for the next take (lock_pool_internal.h).
#include <errno.h>
#include <stdint.h>
#include <sys/file.h>
#include <unistd.h>

#include <mutex>
#include <string>
#include <utility>

#include "common/lock_pool_internal.h"
#include "qlibc/qlibc_internal.h"
#include "quelplatform/qlibc.h"
#include "quelplatform/quelenv.h"

namespace {

// Unlocked descriptors kept per lock file and in all; lock files remembered before the ones
// without kept descriptors are forgotten; records of held descriptors kept at most.
constexpr lock_pool::Limits kLimits = {2, 16, 64, 64};

void CloseDescriptor(int fd) {
    close(fd);
}

// Kept descriptors by lock file path.
using Pool = lock_pool::Pool<int, std::string>;

Pool& ThePool() {
    static Pool* pool = new Pool(kLimits, CloseDescriptor);
    return *pool;
}

const int g_atForkRegistered = lock_pool::RegisterForkHandlers<Pool, ThePool>();

uint64_t Fnv1a64(const std::string& text) {
    uint64_t hash = 14695981039346656037ULL;
    for (unsigned char c : text) {
        hash ^= c;
        hash *= 1099511628211ULL;
    }
    return hash;
}

// "<lock folder>/file-<16 hex digits of the hash of the mapped path>".
std::string LockFilePath(const std::string& lockDir, const std::string& mappedPath) {
    static const char kDigits[] = "0123456789abcdef";
    uint64_t hash = Fnv1a64(mappedPath);
    char name[22] = "/file-";
    for (int i = 0; i < 16; ++i) {
        name[6 + i] = kDigits[(hash >> (60 - 4 * i)) & 0xF];
    }
    std::string path;
    path.reserve(lockDir.size() + sizeof(name));
    path.append(lockDir).append(name, sizeof(name));
    return path;
}

// Closes the descriptors of the list, leaving errno as it was.
void CloseAll(const lock_pool::CloseList<int>& toClose) {
    int saved = errno;
    for (int i = 0; i < toClose.count; ++i) {
        close(toClose.handles[i]);
    }
    errno = saved;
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
        lockPath = LockFilePath(quelenv::PlatformPath("locks"), quelenv::RootPath(path));
    } catch (...) {
        QLIBC_FAIL(QLIBC_ERR_FILE, ENOMEM);
        return 0;
    }
    Pool& pool = ThePool();
    int lockFd = -1;
    uint64_t forks = 0;
    {
        std::lock_guard<std::mutex> guard(pool.mutex);
        if (!pool.TakeIdle(lockPath, lockFd)) {
            lockFd = -1;
        }
        forks = pool.forks();
    }

    int operation = exclusive != 0 ? LOCK_EX : LOCK_SH;
    bool locked = false;
    int code = QLIBC_ERR_FILE;
    int err = 0;
    if (lockFd < 0) {
        errno = 0;
        lockFd = lock_pool::OpenLockFile(lockPath);
        err = errno;
    }
    if (lockFd >= 0) {
        lock_pool::Outcome outcome =
            lock_pool::Acquire(lockFd, operation, static_cast<double>(wait), err);
        locked = outcome == lock_pool::Outcome::kLocked;
        code = outcome == lock_pool::Outcome::kTimedOut ? QLIBC_ERR_TIMEOUT : QLIBC_ERR_FILE;
    }

    lock_pool::CloseList<int> toClose;
    {
        std::lock_guard<std::mutex> guard(pool.mutex);
        if (!locked && lockFd >= 0) {
            pool.KeepOrGive(lockFd, lockPath, forks, toClose);
        } else if (locked && forks == pool.forks()) {
            // Recorded, so that the release may keep it. Without a record (a fork since the take
            // began, or no memory) the release closes it, which is always safe.
            pool.Remember(lockFd, std::move(lockPath));
        }
    }
    CloseAll(toClose);
    if (!locked) {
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
    Pool& pool = ThePool();
    lock_pool::CloseList<int> toClose;
    bool known = false;
    int result = 0;
    int err = 0;
    {
        std::lock_guard<std::mutex> guard(pool.mutex);
        if (pool.IsIdle(fd)) {
            // Released already: the descriptor is the pool's again.
            QLIBC_FAIL(QLIBC_ERR_FILE, EBADF);
            return -1;
        }
        std::string lockPath;
        if (pool.Forget(fd, lockPath)) {
            known = true;
            // Unlocked and kept while the pool lock is held, so that no fork falls in between.
            if (flock(fd, LOCK_UN) == 0) {
                pool.KeepOrGive(fd, lockPath, pool.forks(), toClose);
            } else {
                result = -1;
                err = errno;
                toClose.Add(fd);
            }
        }
    }
    if (known) {
        CloseAll(toClose);
    } else {
        // Not one this process handed out since its last fork (inherited, or held across a
        // fork): released and closed.
        if (flock(fd, LOCK_UN) != 0) {
            result = -1;
            err = errno;
        }
        if (close(fd) != 0 && result == 0) {
            result = -1;
            err = errno;
        }
    }
    if (result != 0) {
        QLIBC_FAIL(QLIBC_ERR_FILE, err);
    }
    return result;
}

}  // extern "C"
