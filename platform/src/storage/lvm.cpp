// Storage library stand-in: the volume groups of the node's pools (their size and free room) and
// their growth over the pool's arrays, from and in ".platform/storage.json".
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "common/state_file_internal.h"
#include "quelplatform/qlibc.h"
#include "quelplatform/storage.h"
#include "storage/storage_internal.h"

namespace {

using quelstorage::Found;

// The pool's size and what its spaces take of it; false (QLIBC_ERR_FILE) for a malformed state.
bool PoolRoom(const Json::Value& state, const std::string& pool, unsigned long long& size,
              unsigned long long& used) {
    // Both sums start from zero, so the caller's old values play no part. "spaces" must be an
    // object that holds the pool; LVMVgSBGet makes sure of that by asking IsPool first.
    size = 0;
    used = 0;
    const Json::Value& spaces = state["spaces"];
    if (!quelstorage::Unsigned64Member(spaces[pool], "size", size)) {
        QUELSTORAGE_ERROR(QLIBC_ERR_FILE);
        return false;
    }
    for (const std::string& path : spaces.getMemberNames()) {
        unsigned long long taken = 0;
        // The pool's own entry is its capacity, not a use of it, and spaces that name another pool
        // or none take nothing from this one.
        if (path == pool || !quelstorage::TextIs(spaces[path], "pool_path", pool)) {
            continue;
        }
        if (!quelstorage::Unsigned64Member(spaces[path], "size", taken)) {
            QUELSTORAGE_ERROR(QLIBC_ERR_FILE);
            return false;
        }
        // The sum stops at the largest 64-bit value instead of wrapping: 30 used and 20 taken give
        // 50, but a size greater than the room left up to the maximum gives the maximum. A wrapped
        // sum would make a full pool look nearly empty.
        used = taken > ~0ull - used ? ~0ull : used + taken;
    }
    return true;
}

// Whether the path is a pool of the state; false (with the error set) when it is not one or the
// state is malformed.
bool IsPool(const Json::Value& state, const std::string& path, bool& pool) {
    pool = false;
    const Json::Value* spaces = nullptr;
    const Found found = quelstorage::Section(state, "spaces", spaces);
    if (found == Found::kMalformed) {
        QUELSTORAGE_ERROR(QLIBC_ERR_FILE);
        return false;
    }
    const Json::Value* entry =
        found == Found::kYes ? spaces->find(path.data(), path.data() + path.size()) : nullptr;
    if (entry == nullptr) {
        // An unknown path is an answer here, not an error: the result is true with pool left false
        // and no error set. The callers decide what it means: LVMVgSBGet returns 0, while
        // LVMPvExpand reports NOT_FOUND.
        return true;
    }
    // Starts as a volume, so that only a type read from the entry can make the path a pool.
    unsigned type = QUEL_SPACE_TYPE_VOLUME;
    if (!entry->isObject() || !quelstorage::UnsignedMember(*entry, "type", type)) {
        QUELSTORAGE_ERROR(QLIBC_ERR_FILE);
        return false;
    }
    pool = type == QUEL_SPACE_TYPE_POOL;
    return true;
}

}  // namespace

namespace quelstorage {

bool PoolFree(const Json::Value& state, const std::string& pool, unsigned long long& free) {
    unsigned long long size = 0;
    unsigned long long used = 0;
    if (!PoolRoom(state, pool, size, used)) {
        return false;
    }
    // Spaces may add up to more than the pool holds. Size 100 with 120 used gives 0, where the
    // plain unsigned subtraction would wrap to a huge number.
    free = size > used ? size - used : 0;
    return true;
}

}  // namespace quelstorage

extern "C" {

// Returns 1 with a record that the caller frees with LVMVgSBFree, 0 with a null record when the
// path is no pool, or -1 with a null record on failure.
int LVMVgSBGet(const char* poolPath, LVM_VG_SB** vg) {
    if (vg != nullptr) {
        *vg = nullptr;
    }
    // The length must stay below the field's size, so that the path fits the record together with
    // its NUL.
    if (poolPath == nullptr || *poolPath != '/' || strlen(poolPath) >= sizeof(LVM_VG_SB::szPath) ||
        vg == nullptr) {
        QUELSTORAGE_ERROR(QLIBC_ERR_INVALID);
        return -1;
    }
    Json::Value state;
    if (!quelstorage::LoadState(state)) {
        return -1;
    }
    bool pool = false;
    if (!IsPool(state, poolPath, pool)) {
        return -1;
    }
    if (!pool) {
        return 0;
    }
    unsigned long long size = 0;
    unsigned long long used = 0;
    if (!PoolRoom(state, poolPath, size, used)) {
        return -1;
    }
    LVM_VG_SB* record = static_cast<LVM_VG_SB*>(calloc(1, sizeof(LVM_VG_SB)));
    if (record == nullptr) {
        QUELSTORAGE_ERROR(QLIBC_ERR_FILE);
        return -1;
    }
    const std::string path = poolPath;
    // The path starts with a slash, so rfind always finds one. The name is what follows the last
    // slash: for "/volume1" the slash is at 0 and the name is "volume1".
    const size_t slash = path.rfind('/');
    state_file::CopyField(record->szName, sizeof(record->szName), path.substr(slash + 1));
    state_file::CopyField(record->szPath, sizeof(record->szPath), path);
    record->ullSize = size;
    record->ullFree = size > used ? size - used : 0;
    *vg = record;
    return 1;
}

// Pairs with the calloc in LVMVgSBGet; null is allowed, as free ignores it.
void LVMVgSBFree(LVM_VG_SB* vg) {
    free(vg);
}

// Sets the pool's size to the sum of its arrays when that sum is larger. The path is checked for
// its NUL within the field before it is read as a string.
int LVMPvExpand(const VG_INFO* vg) {
    if (vg == nullptr || memchr(vg->szPath, '\0', sizeof(vg->szPath)) == nullptr ||
        vg->szPath[0] != '/') {
        QUELSTORAGE_ERROR(QLIBC_ERR_INVALID);
        return -1;
    }
    const std::string path = vg->szPath;
    const bool done =
        quelstorage::ChangeState("LVMPvExpand", [&path](Json::Value& state, Json::Value& journal) {
            bool pool = false;
            if (!IsPool(state, path, pool)) {
                return false;
            }
            if (!pool) {
                QUELSTORAGE_ERROR(QUEL_STORAGE_ERR_NOT_FOUND);
                return false;
            }
            std::vector<std::string> arrays;
            unsigned long long size = 0;
            // IsPool has shown that the pool's entry exists and is an object, so operator[], which
            // would otherwise insert a missing member, only looks it up here.
            if (!quelstorage::SpaceArrays(state["spaces"][path], arrays) ||
                !quelstorage::Unsigned64Member(state["spaces"][path], "size", size)) {
                QUELSTORAGE_ERROR(QLIBC_ERR_FILE);
                return false;
            }
            unsigned long long total = 0;
            for (const std::string& dev : arrays) {
                unsigned long long one = 0;
                const Json::Value* raids = state_file::Member(state, "raids");
                // Uses find, which adds nothing to the state when an array is missing. A pool that
                // names an array without an entry is a malformed state, and the expansion fails
                // before the size is touched.
                const Json::Value* entry =
                    raids != nullptr ? raids->find(dev.data(), dev.data() + dev.size()) : nullptr;
                if (entry == nullptr || !entry->isObject() ||
                    !quelstorage::Unsigned64Member(*entry, "size", one)) {
                    QUELSTORAGE_ERROR(QLIBC_ERR_FILE);
                    return false;
                }
                total = one > ~0ull - total ? ~0ull : total + one;
            }
            // The pool only grows. At size 100, arrays of 60 and 70 raise it to 130, while arrays
            // of 40 and 50 leave it at 100. Both cases succeed, and the journal records the size
            // that holds afterwards.
            if (total > size) {
                state["spaces"][path]["size"] = static_cast<Json::UInt64>(total);
                size = total;
            }
            journal["path"] = path;
            journal["size"] = static_cast<Json::UInt64>(size);
            return true;
        });
    return done ? 0 : -1;
}

}  // extern "C"
