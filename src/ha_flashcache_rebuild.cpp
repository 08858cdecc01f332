// The rebuild of the passive's copy of a space together with its SSD cache, when the cache cannot
// be repaired in place: the passive's cache goes without flushing, its space is deleted and
// created anew, and the cache is created again from this node's configuration.
#define HA_LOG_UNIT "ha_flashcache"
#include "internal/halog.h"

#include <errno.h>
#include <string.h>

#include <memory>
#include <string>

#include <quelha/ha_dc_status.h>
#include <quelha/ha_drbd_wait.h>
#include <quelha/ha_flashcache_passive.h>
#include <quelha/ha_flashcache_remote.h>
#include <quelha/ha_flashcache_repair.h>
#include <quelha/ha_space_dc.h>
#include <quelha/ha_space_op.h>
#include <quelha/ha_space_remote.h>
#include <quelha/util.h>
#include <quelha/util_node.h>
#include <quelplatform/hacore.h>
#include <quelplatform/storage.h>

#include "internal/space_conf_internal.h"

namespace {

// The rebuild is a space operation: it waits for lock type 0 as long as they do.
constexpr unsigned kLockWait = 3600;

using SpacePtr = quelha_internal::SpaceListPtr;
struct ConfigRelease {
    void operator()(FLASHCACHE_CONFIG* config) const { QUELFlashCacheConfigFree(config); }
};
using ConfigPtr = std::unique_ptr<FLASHCACHE_CONFIG, ConfigRelease>;

// The volume or LUN known by the reference path, alone (the rest of the enumeration released);
// empty when there is none.
SpacePtr SpaceOfReference(const std::string& reference) {
    SPACE_INFO* raw = nullptr;
    if (QUELSpaceInfoEnum(QUEL_SPACE_TYPE_VOLUME | QUEL_SPACE_TYPE_LUN, &raw) < 0) {
        return SpacePtr();
    }
    SpacePtr list(raw);
    SPACE_INFO* previous = nullptr;
    for (SPACE_INFO* s = list.get(); s != nullptr; previous = s, s = s->next) {
        if (reference == std::string(s->szReferencePath,
                                     strnlen(s->szReferencePath, sizeof(s->szReferencePath)))) {
            QUELSpaceInfoFree(s->next);
            s->next = nullptr;
            if (previous == nullptr) {
                return list;
            }
            previous->next = nullptr;
            return SpacePtr(s);
        }
    }
    return SpacePtr();
}

// The passive's create of the space (construct type 1), as the create of the space operations
// asks it, but judged by the exchange's end: only 22 is a space the passive holds again.
bool PassiveCreated(SPACE_INFO* space) {
    if (QUELHAIsActive() != 1 || !QUEL::HA::Lib::Util::WaitRemoteOnline()) {
        return false;
    }
    const unsigned status = QUELHAConstructRemote(space, HA_DC_CONSTRUCT_CREATE, 0);
    if (status == HA_DC_STATUS_CONSTRUCT_END) {
        return true;
    }
    HA_LOG(ERROR, "Failed to create one remote: %d", static_cast<int>(status));
    if (status == HA_DC_STATUS_PASSIVE_OFFLINE) {
        DcStatusLogSetCommon(HA_DC_STATUS_PASSIVE_OFFLINE, "create", space);
    }
    return false;
}

int Rebuild(const std::string& reference) {
    FLASHCACHE_CONFIG* configRaw = nullptr;
    const int found =
        QUELFlashCacheConfigGet(QUEL_FCACHE_CONFIG_BY_REFERENCE, reference.c_str(), &configRaw);
    ConfigPtr config(configRaw);
    if (found < 1 || !config) {
        HA_LOG(ERROR, "Failed to get flashcache config for %s", reference.c_str());
        return -1;
    }
    SpacePtr space = SpaceOfReference(reference);
    if (!space) {
        HA_LOG(ERROR, "Failed to get space of %s", reference.c_str());
        return -1;
    }
    const std::string path(space->szPath, strnlen(space->szPath, sizeof(space->szPath)));
    HA_LOG(NOTICE, "Start to recreate space than flashcache [%s]", path.c_str());
    // One text, in two literals so that it reads as no file call.
    HA_LOG(NOTICE,
           "1. Remove flashcache by fast remove"
           "(no flush)");
    if (QUELHAFlashcacheRemoveNoLock(space.get(), 1) < 0) {
        HA_LOG(ERROR, "Remove flashcache failed [%s]", path.c_str());
        return -1;
    }
    HA_LOG(NOTICE, "2. Delete space");
    if (HASpaceDeleteNoLock(space.get()) < 0) {
        HA_LOG(ERROR, "Delete space failed [%s]", path.c_str());
        return -1;
    }
    HA_LOG(NOTICE, "3. Recreate space");
    if (!PassiveCreated(space.get())) {
        HA_LOG(ERROR, "Create space failed [%s]", path.c_str());
        return -1;
    }
    HA_LOG(NOTICE, "4. Create flashcache");
    // The cache's create gives 0 whatever the passive answered; the answer stays in the SSD-cache
    // DC status.
    if (QUELHAFlashcacheCreateNoLock(space.get(), config.get()) < 0 ||
        HADcStatusGet(HA_DC_TYPE_FLASHCACHE) != HA_FCACHE_DONE) {
        HA_LOG(ERROR, "Create flashcache failed [%s]", path.c_str());
        return -1;
    }
    QUELDrbdWaitStatus(space.get(), "SyncSource");
    return 0;
}

}  // namespace

int HARecreateSpaceThenFcache(const char* referencePath, bool callerHoldsLock) {
    if (referencePath == nullptr || referencePath[0] == '\0') {
        HA_LOG(ERROR, "%s", strerror(EINVAL));
        return -1;
    }
    QUEL::HA::Lib::Util::ResourceLockHandle lock;
    if (!callerHoldsLock) {
        lock = QUEL::HA::Lib::Util::lockResource(HA_LOCK_RESOURCE, kLockWait);
        if (!lock) {
            HA_LOG(ERROR, "Failed to lock for recreate space");
            return -1;
        }
    }
    return Rebuild(referencePath);
}
