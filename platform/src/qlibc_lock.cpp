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
// with the lock; the release unlocks it and keeps it for the next take. Only descriptors that no
// one holds are kept, so two takes in one process are two open descriptions that exclude each
// other as two processes do. Nothing that may be shared with another process is kept: after a
// fork the child closes its copies of the kept descriptors, and a descriptor held across a fork
// (on either side) is closed by its release as before.
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdint.h>
#include <stdio.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "qlibc_internal.h"
#include "quelplatform/qlibc.h"
#include "quelplatform/quelenv.h"

namespace {

// Longest real pause between two attempts of a timed wait.
constexpr double kRetryRealSeconds = 0.002;

// Unlocked descriptors kept per lock file and in all.
constexpr size_t kIdlePerFile = 2;
constexpr size_t kIdleTotal = 16;
// Lock files remembered before the ones without kept descriptors are forgotten.
constexpr size_t kMaxFiles = 64;
// Records of held descriptors kept at most; a descriptor without a record is closed on release.
constexpr size_t kMaxHeld = 64;

// A descriptor given out by this process since its last fork, with its lock file.
struct Held {
    int fd;
    std::string lockPath;
};

struct Pool {
    std::mutex mutex;
    std::unordered_map<std::string, std::vector<int>> idle;  // lock file -> unlocked descriptors
    size_t idleCount = 0;
    std::vector<Held> held;
    uint64_t forks = 0;  // forks seen by this process (either side)
};

Pool& ThePool() {
    static Pool* pool = new Pool;
    return *pool;
}

// Fork handlers: the pool is consistent across the fork. The child closes its copies of the kept
// descriptors (the parent's stay open and unlocked) and forgets the held ones it inherited; the
// parent forgets its held ones too, since the child now shares each of them.
void PoolPrepare() {
    ThePool().mutex.lock();
}
void PoolParent() {
    Pool& pool = ThePool();
    pool.held.clear();
    ++pool.forks;
    pool.mutex.unlock();
}
void PoolChild() {
    Pool& pool = ThePool();
    for (auto& entry : pool.idle) {
        for (int fd : entry.second) {
            close(fd);
        }
        entry.second.clear();
    }
    pool.idleCount = 0;
    pool.held.clear();
    ++pool.forks;
    pool.mutex.unlock();
}

const int g_atForkRegistered = [] {
    ThePool();
    return pthread_atfork(PoolPrepare, PoolParent, PoolChild);
}();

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

// Descriptors to close once the pool lock is let go: the one given back when it is not kept, and
// one that made room for it.
struct CloseList {
    int fds[2] = {-1, -1};
    int count = 0;
    void Add(int fd) {
        if (count < 2) {
            fds[count++] = fd;
        }
    }
    void CloseAll() const {
        int saved = errno;
        for (int i = 0; i < count; ++i) {
            close(fds[i]);
        }
        errno = saved;
    }
};

// A kept descriptor of the lock file, or -1. The caller holds the pool lock.
int TakeIdle(Pool& pool, const std::string& lockPath) {
    auto it = pool.idle.find(lockPath);
    if (it == pool.idle.end() || it->second.empty()) {
        return -1;
    }
    int fd = it->second.back();
    it->second.pop_back();
    --pool.idleCount;
    return fd;
}

// Keeps an unlocked descriptor of the lock file when nothing forked since it was taken from or
// opened for the pool and there is room (the oldest kept descriptor of another lock file makes
// room when the pool is full). Adds the descriptors to close: the given one when it is not kept,
// and one that made room. The caller holds the pool lock.
void KeepOrGive(Pool& pool, int fd, const std::string& lockPath, uint64_t forks,
                CloseList& toClose) {
    try {
        if (forks != pool.forks) {
            toClose.Add(fd);
            return;
        }
        auto found = pool.idle.find(lockPath);
        if (found == pool.idle.end()) {
            if (pool.idle.size() >= kMaxFiles) {
                for (auto it = pool.idle.begin(); it != pool.idle.end();) {
                    it = it->second.empty() ? pool.idle.erase(it) : std::next(it);
                }
            }
            found = pool.idle.emplace(lockPath, std::vector<int>()).first;
        }
        std::vector<int>& kept = found->second;
        if (kept.size() >= kIdlePerFile) {
            toClose.Add(fd);
            return;
        }
        if (pool.idleCount >= kIdleTotal) {
            for (auto& entry : pool.idle) {
                if (&entry.second != &kept && !entry.second.empty()) {
                    toClose.Add(entry.second.front());
                    entry.second.erase(entry.second.begin());
                    --pool.idleCount;
                    break;
                }
            }
        }
        if (pool.idleCount >= kIdleTotal) {
            toClose.Add(fd);
            return;
        }
        kept.push_back(fd);
        ++pool.idleCount;
    } catch (...) {
        toClose.Add(fd);
    }
}

// True when the descriptor is one of the kept (unlocked) ones; the caller holds the pool lock.
bool IsIdle(const Pool& pool, int fd) {
    for (const auto& entry : pool.idle) {
        if (std::find(entry.second.begin(), entry.second.end(), fd) != entry.second.end()) {
            return true;
        }
    }
    return false;
}

int OpenLockFile(const std::string& lockPath) {
    int fd = open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOCTTY, 0600);
    if (fd < 0 && errno == ENOENT) {
        // The folder of the lock files is made on first use only.
        size_t slash = lockPath.rfind('/');
        if (slash == std::string::npos || slash == 0 ||
            !quelenv::MakeDirs(lockPath.substr(0, slash), 0755)) {
            if (errno == 0) {
                errno = ENOTDIR;
            }
            return -1;
        }
        fd = open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOCTTY, 0600);
    }
    return fd;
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

// Takes the lock on the descriptor as the wait says (0 once, positive until the deadline,
// negative blocking). True when held; otherwise the platform error code and errno to report.
bool Acquire(int fd, int operation, int wait, int& code, int& err) {
    code = QLIBC_ERR_TIMEOUT;
    err = EWOULDBLOCK;
    if (wait < 0) {
        for (;;) {
            if (flock(fd, operation) == 0) {
                return true;
            }
            if (errno != EINTR) {
                code = QLIBC_ERR_FILE;
                err = errno;
                return false;
            }
        }
    }
    if (TryLock(fd, operation)) {
        return true;
    }
    if (errno != EWOULDBLOCK) {
        code = QLIBC_ERR_FILE;
        err = errno;
        return false;
    }
    if (wait == 0) {
        return false;
    }
    double deadline = quelenv::MonotonicNow() + static_cast<double>(wait);
    double retryScaled = kRetryRealSeconds / quelenv::TimeScale();
    for (;;) {
        double remaining = deadline - quelenv::MonotonicNow();
        if (remaining <= 0.0) {
            err = ETIMEDOUT;
            return false;
        }
        quelenv::Sleep(remaining < retryScaled ? remaining : retryScaled);
        if (TryLock(fd, operation)) {
            return true;
        }
        if (errno != EWOULDBLOCK) {
            code = QLIBC_ERR_FILE;
            err = errno;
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
        lockFd = TakeIdle(pool, lockPath);
        forks = pool.forks;
    }

    int operation = exclusive != 0 ? LOCK_EX : LOCK_SH;
    bool locked = false;
    int code = QLIBC_ERR_FILE;
    int err = 0;
    if (lockFd < 0) {
        errno = 0;
        lockFd = OpenLockFile(lockPath);
        err = errno;
    }
    if (lockFd >= 0) {
        locked = Acquire(lockFd, operation, wait, code, err);
    }

    CloseList toClose;
    {
        std::lock_guard<std::mutex> guard(pool.mutex);
        if (!locked && lockFd >= 0) {
            KeepOrGive(pool, lockFd, lockPath, forks, toClose);
        } else if (locked && forks == pool.forks) {
            // Recorded, so that the release may keep it. Without a record (a fork since the take
            // began, or no memory) the release closes it, which is always safe.
            try {
                auto same = std::find_if(pool.held.begin(), pool.held.end(),
                                         [lockFd](const Held& h) { return h.fd == lockFd; });
                if (same != pool.held.end()) {
                    // A descriptor closed by its holder without a release left its record.
                    same->lockPath = std::move(lockPath);
                } else {
                    if (pool.held.size() >= kMaxHeld) {
                        pool.held.erase(pool.held.begin());
                    }
                    pool.held.push_back(Held{lockFd, std::move(lockPath)});
                }
            } catch (...) {
            }
        }
    }
    toClose.CloseAll();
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
    CloseList toClose;
    bool known = false;
    int result = 0;
    int err = 0;
    {
        std::lock_guard<std::mutex> guard(pool.mutex);
        if (IsIdle(pool, fd)) {
            // Released already: the descriptor is the pool's again.
            QLIBC_FAIL(QLIBC_ERR_FILE, EBADF);
            return -1;
        }
        auto it = std::find_if(pool.held.begin(), pool.held.end(),
                               [fd](const Held& h) { return h.fd == fd; });
        if (it != pool.held.end()) {
            known = true;
            std::string lockPath = std::move(it->lockPath);
            *it = std::move(pool.held.back());
            pool.held.pop_back();
            // Unlocked and kept while the pool lock is held, so that no fork falls in between.
            if (flock(fd, LOCK_UN) == 0) {
                KeepOrGive(pool, fd, lockPath, pool.forks, toClose);
            } else {
                result = -1;
                err = errno;
                toClose.Add(fd);
            }
        }
    }
    if (known) {
        toClose.CloseAll();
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
