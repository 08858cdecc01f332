// HA core: numbered resource locks. Lock type N is an flock on ".platform/locks/resource.N".
// The lock belongs to the open file description, so a child forked while the lock is held shares
// it; an explicit unlock releases it for every sharer, and it ends by itself when the last
// process holding the description has ended.
//
// Opening the lock file is the costly part of a take, so each process keeps a few open, unlocked
// descriptions of each lock file (already wrapped in a FILE*) and hands one of them out with the
// lock; a release unlocks it and puts it back. Only descriptions that nobody holds are kept, so
// two takes of one type in one process are two descriptions and exclude each other as two
// processes do. A description that may be shared with another process is never put back: after
// a fork the child closes its copies of the kept ones, and a handle held across a fork (parent
// or child side) is closed on release as before.
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "hacore_internal.h"
#include "quelplatform/hacore.h"
#include "quelplatform/qlibc.h"
#include "quelplatform/quelenv.h"

namespace {

// Longest real pause between two attempts while waiting for a lock.
const double kRetryRealSeconds = 0.002;

// Unlocked descriptions kept per lock type.
constexpr size_t kIdlePerType = 2;
// Records of held handles kept at most; a handle without a record is closed on release.
constexpr size_t kMaxHeld = 64;

// The kept descriptions of one lock type, for the lock file of one node root.
struct TypePool {
    bool known = false;    // rootText and path are set
    std::string rootText;  // QUELHA_ROOT as it was when path was made
    std::string path;      // the mapped lock file
    uint64_t epoch = 0;    // changes whenever path changes
    FILE* idle[kIdlePerType] = {};
    size_t idleCount = 0;
};

// A handle given out by this process since its last fork.
struct Held {
    FILE* stream;
    int type;
    uint64_t epoch;  // of its type's pool when it was taken
};

struct Pool {
    std::mutex mutex;
    TypePool types[HA_LOCK_TYPE_MAX];
    std::vector<Held> held;
    uint64_t forks = 0;  // forks seen by this process (either side)
};

Pool& ThePool() {
    static Pool* pool = new Pool;
    return *pool;
}

void CloseIdle(TypePool& slot) {
    while (slot.idleCount > 0) {
        fclose(slot.idle[--slot.idleCount]);
    }
}

// Fork handlers: the pool is consistent across the fork. In the child the kept descriptions are
// shared with the parent, so the child closes its copies (the parent's are untouched) and forgets
// the handles it inherited; the parent forgets its held handles too, since the child now shares
// each of them.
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
    for (TypePool& slot : pool.types) {
        CloseIdle(slot);
    }
    pool.held.clear();
    ++pool.forks;
    pool.mutex.unlock();
}

const int g_atForkRegistered = [] {
    ThePool();
    return pthread_atfork(PoolPrepare, PoolParent, PoolChild);
}();

// Makes sure the type's pool is for the current node root; the caller holds the pool lock.
bool CurrentSlot(TypePool& slot, int type) {
    const char* root = getenv("QUELHA_ROOT");
    if (root == nullptr) {
        root = "";
    }
    if (slot.known && slot.rootText == root) {
        return true;
    }
    CloseIdle(slot);
    slot.known = false;
    ++slot.epoch;
    try {
        slot.path = quelenv::PlatformPath("locks") + "/resource." + std::to_string(type);
        slot.rootText = root;
    } catch (...) {
        return false;
    }
    slot.known = true;
    return true;
}

FILE* OpenLockFile(const std::string& path) {
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0 && errno == ENOENT) {
        size_t slash = path.rfind('/');
        if (slash != std::string::npos && slash > 0 && quelenv::MakeDirs(path.substr(0, slash))) {
            fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        }
    }
    if (fd < 0) {
        return nullptr;
    }
    FILE* stream = fdopen(fd, "r+");
    if (stream == nullptr) {
        close(fd);
    }
    return stream;
}

bool TryLock(FILE* stream) {
    int rc;
    do {
        rc = flock(fileno(stream), LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    return rc == 0;
}

// Keeps an unlocked description of the type when it is still of the type's current lock file,
// nothing forked since it was taken from or opened for the pool and there is room; otherwise it
// is closed. The caller holds the pool lock; returns the stream to close, or nullptr.
FILE* KeepOrGive(Pool& pool, FILE* stream, int type, uint64_t epoch, uint64_t forks) {
    TypePool& slot = pool.types[type];
    if (forks == pool.forks && slot.known && slot.epoch == epoch && slot.idleCount < kIdlePerType) {
        slot.idle[slot.idleCount++] = stream;
        return nullptr;
    }
    return stream;
}

// True when the stream is one of the kept (unlocked) descriptions; the caller holds the lock.
bool IsIdle(const Pool& pool, const FILE* stream) {
    for (const TypePool& slot : pool.types) {
        for (size_t i = 0; i < slot.idleCount; ++i) {
            if (slot.idle[i] == stream) {
                return true;
            }
        }
    }
    return false;
}

}  // namespace

extern "C" {

int HAResourceLock(FILE** handle, HA_RESOURCE_LOCK_TYPE type, unsigned seconds) {
    int number = static_cast<int>(type);
    if (handle != nullptr) {
        *handle = nullptr;
    }
    if (handle == nullptr || number < 0 || number >= HA_LOCK_TYPE_MAX) {
        HACORE_ERROR(QLIBC_ERR_INVALID);
        return -1;
    }
    Pool& pool = ThePool();
    FILE* stream = nullptr;
    std::string path;
    uint64_t epoch = 0;
    uint64_t forks = 0;
    {
        std::lock_guard<std::mutex> guard(pool.mutex);
        TypePool& slot = pool.types[number];
        if (!CurrentSlot(slot, number)) {
            HACORE_ERROR(QLIBC_ERR_FILE);
            return -1;
        }
        epoch = slot.epoch;
        forks = pool.forks;
        if (slot.idleCount > 0) {
            stream = slot.idle[--slot.idleCount];
        } else {
            try {
                path = slot.path;
            } catch (...) {
                HACORE_ERROR(QLIBC_ERR_FILE);
                return -1;
            }
        }
    }
    if (stream == nullptr) {
        stream = OpenLockFile(path);
        if (stream == nullptr) {
            HACORE_ERROR(QLIBC_ERR_FILE);
            return -1;
        }
    }

    bool locked = TryLock(stream);
    if (!locked && seconds > 0) {
        double deadline = quelenv::MonotonicNow() + static_cast<double>(seconds);
        double maxPause = kRetryRealSeconds / quelenv::TimeScale();
        for (;;) {
            double remaining = deadline - quelenv::MonotonicNow();
            if (remaining <= 0.0) {
                break;
            }
            quelenv::Sleep(std::min(remaining, maxPause));
            locked = TryLock(stream);
            if (locked) {
                break;
            }
        }
    }

    FILE* toClose = nullptr;
    {
        std::lock_guard<std::mutex> guard(pool.mutex);
        if (!locked) {
            toClose = KeepOrGive(pool, stream, number, epoch, forks);
        } else if (forks == pool.forks) {
            // Recorded, so that the release may keep it. Without a record (a fork since the take
            // began, or no room) the release closes it, which is always safe.
            auto same = std::find_if(pool.held.begin(), pool.held.end(),
                                     [stream](const Held& h) { return h.stream == stream; });
            try {
                if (same != pool.held.end()) {
                    // A handle closed by its holder without a release left its record behind.
                    *same = Held{stream, number, epoch};
                } else {
                    if (pool.held.size() >= kMaxHeld) {
                        pool.held.erase(pool.held.begin());
                    }
                    pool.held.push_back(Held{stream, number, epoch});
                }
            } catch (...) {
            }
        }
    }
    if (!locked) {
        if (toClose != nullptr) {
            fclose(toClose);
        }
        HACORE_ERROR(QLIBC_ERR_TIMEOUT);
        return -2;
    }
    *handle = stream;
    return 0;
}

void HAResourceUnlock(FILE** handle) {
    if (handle == nullptr || *handle == nullptr) {
        return;
    }
    FILE* stream = *handle;
    *handle = nullptr;
    Pool& pool = ThePool();
    FILE* toClose = stream;
    {
        std::lock_guard<std::mutex> guard(pool.mutex);
        if (IsIdle(pool, stream)) {
            return;  // released already: the description is the pool's again
        }
        auto it = std::find_if(pool.held.begin(), pool.held.end(),
                               [stream](const Held& h) { return h.stream == stream; });
        if (it != pool.held.end()) {
            Held held = *it;
            *it = pool.held.back();
            pool.held.pop_back();
            // Unlocked and kept while the pool lock is held, so that no fork falls in between.
            if (flock(fileno(stream), LOCK_UN) == 0) {
                toClose = KeepOrGive(pool, stream, held.type, held.epoch, pool.forks);
            }
        }
    }
    if (toClose == nullptr) {
        return;
    }
    flock(fileno(toClose), LOCK_UN);
    fclose(toClose);
}

}  // extern "C"
