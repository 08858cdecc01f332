// Lock files of the platform and the descriptions of them that a process keeps for the next take.
// Internal to libquelplatform: the resource locks of the HA core (hacore/lock.cpp, FILE* handles
// by lock type) and the file locks of the core library (qlibc/lock.cpp, descriptors by lock
// file) are both built on it.
//
// Opening a lock file costs more than the flock itself, so a process keeps a few open, unlocked
// descriptions of the lock files it used and hands one out with the next lock. Only descriptions
// that nobody holds are kept, so two takes in one process are two open descriptions that exclude
// each other as two processes do. Nothing that may be shared with another process is kept: after
// a fork the child closes its copies of the kept descriptions and both sides forget the handles
// they had given out, so that a handle held across a fork is closed by its release (either side)
// instead of being kept.
#pragma once

#include <pthread.h>
#include <stddef.h>
#include <stdint.h>

#include <algorithm>
#include <functional>
#include <iterator>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace lock_pool {

// Opens a lock file read-write (created 0600, close-on-exec, no controlling terminal). When the
// open fails with ENOENT the lock file's folder is made (0755) and the open is tried once more.
// The descriptor, or -1 with errno set.
int OpenLockFile(const std::string& lockPath);

// What came of a lock attempt.
enum class Outcome {
    kLocked,    // the lock is held on the descriptor
    kTimedOut,  // another holder kept it: err EWOULDBLOCK (one try) or ETIMEDOUT (the wait ran out)
    kFailed,    // flock failed otherwise: err is its error
};

// Takes an flock (operation LOCK_EX or LOCK_SH) on the descriptor: a wait of 0 tries once, a
// positive wait retries until that many scaled seconds have passed (pausing at most 2 ms of real
// time between tries), a negative wait blocks.
Outcome Acquire(int fd, int operation, double waitSeconds, int& err);

// Handles to close once the pool lock is let go: the one given back when it is not kept, and
// one that made room for it.
template <typename Handle>
struct CloseList {
    Handle handles[2] = {};
    int count = 0;
    void Add(Handle handle) {
        if (count < 2) {
            handles[count++] = handle;
        }
    }
};

// The bounds of a pool.
struct Limits {
    size_t perKey;   // unlocked descriptions kept per lock file
    size_t total;    // unlocked descriptions kept in all
    size_t maxKeys;  // lock files remembered before those without kept descriptions are forgotten
    size_t maxHeld;  // records of handed-out handles; a handle without one is closed on release
};

// The kept descriptions (Handle: a descriptor or a stream) of the lock files (Key) of one process,
// and the handles it gave out since its last fork with the lock file of each. Every member
// function but the fork handlers expects the caller to hold mutex.
template <typename Handle, typename Key, typename KeyHash = std::hash<Key>>
class Pool {
  public:
    using Closer = void (*)(Handle);

    Pool(const Limits& limits, Closer close) : limits_(limits), close_(close) {}
    Pool(const Pool&) = delete;
    Pool& operator=(const Pool&) = delete;

    std::mutex mutex;

    // Forks seen by this process (either side); a handle taken before a fork is never kept.
    uint64_t forks() const { return forks_; }

    // A kept description of the lock file: true with it in handle.
    bool TakeIdle(const Key& key, Handle& handle) {
        auto it = idle_.find(key);
        if (it == idle_.end() || it->second.empty()) {
            return false;
        }
        handle = it->second.back();
        it->second.pop_back();
        --idleCount_;
        return true;
    }

    // Keeps an unlocked description of the lock file when nothing forked since it was taken from
    // or opened for the pool and there is room (when the pool is full, the oldest kept
    // description of another lock file makes room). The handles to close are added to toClose:
    // the given one when it is not kept, and one that made room.
    void KeepOrGive(Handle handle, const Key& key, uint64_t forksAtTake,
                    CloseList<Handle>& toClose) {
        try {
            if (forksAtTake != forks_) {
                toClose.Add(handle);
                return;
            }
            auto found = idle_.find(key);
            if (found == idle_.end()) {
                if (idle_.size() >= limits_.maxKeys) {
                    for (auto it = idle_.begin(); it != idle_.end();) {
                        it = it->second.empty() ? idle_.erase(it) : std::next(it);
                    }
                }
                found = idle_.emplace(key, std::vector<Handle>()).first;
            }
            std::vector<Handle>& kept = found->second;
            if (kept.size() >= limits_.perKey) {
                toClose.Add(handle);
                return;
            }
            if (idleCount_ >= limits_.total) {
                for (auto& entry : idle_) {
                    if (&entry.second != &kept && !entry.second.empty()) {
                        toClose.Add(entry.second.front());
                        entry.second.erase(entry.second.begin());
                        --idleCount_;
                        break;
                    }
                }
            }
            if (idleCount_ >= limits_.total) {
                toClose.Add(handle);
                return;
            }
            kept.push_back(handle);
            ++idleCount_;
        } catch (...) {
            toClose.Add(handle);
        }
    }

    // Closes the kept descriptions of the lock file and forgets it.
    void DropIdle(const Key& key) {
        auto it = idle_.find(key);
        if (it == idle_.end()) {
            return;
        }
        idleCount_ -= it->second.size();
        for (Handle handle : it->second) {
            close_(handle);
        }
        idle_.erase(it);
    }

    // Whether the handle is one of the kept (unlocked) descriptions.
    bool IsIdle(Handle handle) const {
        for (const auto& entry : idle_) {
            if (std::find(entry.second.begin(), entry.second.end(), handle) != entry.second.end()) {
                return true;
            }
        }
        return false;
    }

    // Records a handle given out with its lock, so that its release may keep it. Without a record
    // (no room, no memory) the release closes it, which is always safe. A record left behind by
    // a handle that its holder closed without a release is replaced.
    void Remember(Handle handle, Key key) {
        try {
            auto same = std::find_if(held_.begin(), held_.end(),
                                     [handle](const Held& h) { return h.first == handle; });
            if (same != held_.end()) {
                same->second = std::move(key);
                return;
            }
            if (held_.size() >= limits_.maxHeld) {
                held_.erase(held_.begin());
            }
            held_.emplace_back(handle, std::move(key));
        } catch (...) {
        }
    }

    // Takes the record of a handle given out since the last fork: true with its lock file in key.
    bool Forget(Handle handle, Key& key) {
        auto it = std::find_if(held_.begin(), held_.end(),
                               [handle](const Held& h) { return h.first == handle; });
        if (it == held_.end()) {
            return false;
        }
        key = std::move(it->second);
        if (std::next(it) != held_.end()) {
            *it = std::move(held_.back());
        }
        held_.pop_back();
        return true;
    }

    // Fork handlers (see RegisterForkHandlers): the pool is consistent across the fork. The child
    // closes its copies of the kept descriptions (the parent's stay open and unlocked); both sides
    // forget the handles given out, since the other process now shares each of them.
    void ForkPrepare() { mutex.lock(); }
    void ForkParent() {
        held_.clear();
        ++forks_;
        mutex.unlock();
    }
    void ForkChild() {
        for (auto& entry : idle_) {
            for (Handle handle : entry.second) {
                close_(handle);
            }
            entry.second.clear();
        }
        idleCount_ = 0;
        held_.clear();
        ++forks_;
        mutex.unlock();
    }

  private:
    using Held = std::pair<Handle, Key>;

    const Limits limits_;
    const Closer close_;
    std::unordered_map<Key, std::vector<Handle>, KeyHash> idle_;
    size_t idleCount_ = 0;
    std::vector<Held> held_;
    uint64_t forks_ = 0;
};

// Registers the fork handlers of the pool that Get returns (made at once, so that it exists
// before any fork). The result of pthread_atfork.
template <typename PoolType, PoolType& (*Get)()>
int RegisterForkHandlers() {
    Get();
    return pthread_atfork([] { Get().ForkPrepare(); }, [] { Get().ForkParent(); },
                          [] { Get().ForkChild(); });
}

}  // namespace lock_pool
