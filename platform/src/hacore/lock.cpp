// HA core: numbered resource locks. Lock type N is an flock on ".platform/locks/resource.N".
// The lock belongs to the open file description, so a child forked while the lock is held shares
// it; an explicit unlock releases it for every sharer, and it ends by itself when the last
// process holding the description has ended.
//
// Opening the lock file is the costly part of a take, so each process keeps a few open, unlocked
// descriptions of each lock file (already wrapped in a FILE*) and hands one of them out with the
// lock; a release unlocks it and puts it back (lock_pool_internal.h). Only the current node
// root's lock file of a type has descriptions kept.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/file.h>
#include <unistd.h>

#include <functional>
#include <mutex>
#include <string>

#include "common/lock_pool_internal.h"
#include "hacore/hacore_internal.h"
#include "quelplatform/hacore.h"
#include "quelplatform/qlibc.h"
#include "quelplatform/quelenv.h"

namespace {

// The lock file of a type for one node root: the type and the number of the root it is for
// (which changes whenever the type's lock file changes).
struct SlotKey {
    int type;
    uint64_t epoch;
    bool operator==(const SlotKey& other) const {
        return type == other.type && epoch == other.epoch;
    }
};

struct SlotKeyHash {
    size_t operator()(const SlotKey& key) const {
        return std::hash<uint64_t>()(key.epoch * static_cast<uint64_t>(HA_LOCK_TYPE_MAX) +
                                     static_cast<uint64_t>(key.type));
    }
};

// Up to 2 unlocked descriptions per lock type; every type can have its 2.
constexpr lock_pool::Limits kLimits = {2, 2 * static_cast<size_t>(HA_LOCK_TYPE_MAX),
                                       static_cast<size_t>(HA_LOCK_TYPE_MAX), 64};

void CloseStream(FILE* stream) {
    fclose(stream);
}

using Pool = lock_pool::Pool<FILE*, SlotKey, SlotKeyHash>;

Pool& ThePool() {
    static Pool* pool = new Pool(kLimits, CloseStream);
    return *pool;
}

const int g_atForkRegistered = lock_pool::RegisterForkHandlers<Pool, ThePool>();

// The lock file of one lock type, for the node root current when it was made. Guarded by the
// pool lock.
struct Slot {
    bool known = false;    // rootText and path are set
    std::string rootText;  // QUELHA_ROOT as it was when path was made
    std::string path;      // the mapped lock file
    uint64_t epoch = 0;    // changes whenever path changes
};

Slot* Slots() {
    static Slot* slots = new Slot[HA_LOCK_TYPE_MAX];
    return slots;
}

// Makes sure the type's slot is for the current node root; the descriptions kept for the lock
// file of another root are closed. The caller holds the pool lock.
bool CurrentSlot(Pool& pool, int type) {
    Slot& slot = Slots()[type];
    const char* root = getenv("QUELHA_ROOT");
    if (root == nullptr) {
        root = "";
    }
    if (slot.known && slot.rootText == root) {
        return true;
    }
    pool.DropIdle(SlotKey{type, slot.epoch});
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

// Whether the key is still the type's current lock file; the caller holds the pool lock.
bool IsCurrent(const SlotKey& key) {
    const Slot& slot = Slots()[key.type];
    return slot.known && slot.epoch == key.epoch;
}

FILE* OpenLockStream(const std::string& path) {
    int fd = lock_pool::OpenLockFile(path);
    if (fd < 0) {
        return nullptr;
    }
    FILE* stream = fdopen(fd, "r+");
    if (stream == nullptr) {
        close(fd);
    }
    return stream;
}

// Keeps an unlocked description of the lock file when it is still the type's current one (and
// the pool has room for it); adds it to toClose otherwise. The caller holds the pool lock.
void KeepIfCurrent(Pool& pool, FILE* stream, const SlotKey& key, uint64_t forks,
                   lock_pool::CloseList<FILE*>& toClose) {
    if (IsCurrent(key)) {
        pool.KeepOrGive(stream, key, forks, toClose);
    } else {
        toClose.Add(stream);
    }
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
    SlotKey key = {number, 0};
    uint64_t forks = 0;
    {
        std::lock_guard<std::mutex> guard(pool.mutex);
        if (!CurrentSlot(pool, number)) {
            HACORE_ERROR(QLIBC_ERR_FILE);
            return -1;
        }
        key.epoch = Slots()[number].epoch;
        forks = pool.forks();
        if (!pool.TakeIdle(key, stream)) {
            stream = nullptr;
            try {
                path = Slots()[number].path;
            } catch (...) {
                HACORE_ERROR(QLIBC_ERR_FILE);
                return -1;
            }
        }
    }
    if (stream == nullptr) {
        stream = OpenLockStream(path);
        if (stream == nullptr) {
            HACORE_ERROR(QLIBC_ERR_FILE);
            return -1;
        }
    }

    int err = 0;
    bool locked = lock_pool::Acquire(fileno(stream), LOCK_EX, static_cast<double>(seconds), err) ==
                  lock_pool::Outcome::kLocked;

    lock_pool::CloseList<FILE*> toClose;
    {
        std::lock_guard<std::mutex> guard(pool.mutex);
        if (!locked) {
            KeepIfCurrent(pool, stream, key, forks, toClose);
        } else if (forks == pool.forks()) {
            // Recorded, so that the release may keep it. Without a record (a fork since the take
            // began, or no room) the release closes it, which is always safe.
            pool.Remember(stream, key);
        }
    }
    if (!locked) {
        for (int i = 0; i < toClose.count; ++i) {
            fclose(toClose.handles[i]);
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
    lock_pool::CloseList<FILE*> toClose;
    {
        std::lock_guard<std::mutex> guard(pool.mutex);
        if (pool.IsIdle(stream)) {
            return;  // released already: the description is the pool's again
        }
        SlotKey key = {0, 0};
        // Unlocked and kept while the pool lock is held, so that no fork falls in between.
        if (pool.Forget(stream, key) && flock(fileno(stream), LOCK_UN) == 0) {
            KeepIfCurrent(pool, stream, key, pool.forks(), toClose);
        } else {
            toClose.Add(stream);
        }
    }
    for (int i = 0; i < toClose.count; ++i) {
        flock(fileno(toClose.handles[i]), LOCK_UN);
        fclose(toClose.handles[i]);
    }
}

void HAResourceLockDetach(FILE** handle) {
    if (handle == nullptr || *handle == nullptr) {
        return;
    }
    FILE* stream = *handle;
    *handle = nullptr;
    Pool& pool = ThePool();
    {
        std::lock_guard<std::mutex> guard(pool.mutex);
        if (pool.IsIdle(stream)) {
            return;  // released already: the description is the pool's again
        }
        // Never kept again: after the close the stream is gone.
        SlotKey key = {0, 0};
        pool.Forget(stream, key);
    }
    // Closed without LOCK_UN: the processes that share the description keep the lock; when none
    // does, the close ends it.
    fclose(stream);
}

}  // extern "C"
