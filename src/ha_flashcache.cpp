// SSD caches of the replicated spaces: the SSD space that caches a space, the check of a cache's
// device, the local state of a space's cache, the removal of an SSD space, and the re-creation of
// the caches that the configuration still describes when their SSD spaces are gone.
#define HA_LOG_UNIT "ha_flashcache"
#include "internal/halog.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <memory>
#include <string>

#include <quelha/ha.h>
#include <quelha/ha_flashcache.h>
#include <quelha/ha_flashcache_repair.h>
#include <quelha/ha_space_record.h>
#include <quelplatform/qlibc.h>
#include <quelplatform/storage.h>

#include "internal/space_conf_internal.h"

namespace {

// Lets a record's text that may be null go to "%s", strcmp or std::string, none of which takes a
// null pointer.
const char* Text(const char* text) {
    return text != nullptr ? text : "";
}

}  // namespace

// Needs *ssdSpace to be null on entry, so that a result from an earlier call is refused instead of
// overwritten and lost. On 0 the caller holds the space information and releases it with
// QUELSpaceInfoFree; after a failed lookup *ssdSpace is null again and can be passed to the next
// call as it is.
int HAGetSSDSpace(const char* spacePath, SPACE_INFO** ssdSpace) {
    if (spacePath == nullptr || ssdSpace == nullptr || *ssdSpace != nullptr) {
        QLIBCErrSetEx(QLIBC_ERR_INVALID, HA_LOG_UNIT, __LINE__);
        return -1;
    }
    // A space that cannot carry a cache layer ends here without a log line, unlike the failed
    // lookup below.
    if (QUELVSpaceCanDo(spacePath, QUEL_VSPACE_ACTION_CARRY, QUEL_VSPACE_LAYER_CACHE, 0) == 0) {
        return -1;
    }
    // A call that reports success but leaves the pointer null counts as a failure too, so callers
    // may dereference *ssdSpace after 0.
    if (QUELSpaceSSDCacheInfoGet(spacePath, ssdSpace) < 0 || *ssdSpace == nullptr) {
        HA_LOG(ERROR, "Failed to get SSD Space by space path [%s]", spacePath);
        QUELSpaceInfoFree(*ssdSpace);
        *ssdSpace = nullptr;
        return -1;
    }
    return 0;
}

// Compares a stored configuration with the running system, in this order: the space's UUID, the
// path of the SSD space, then the device of the cache layer. The first mismatch decides and gives
// -1; 0 means that all of them hold. The verbose flag changes only the logging, never the result.
int HACheckFCacheDev(const FLASHCACHE_CONFIG* config, const SPACE_INFO* space,
                     const char* ssdSpacePath, int verbose) {
    if (config == nullptr || ssdSpacePath == nullptr) {
        if (verbose != 0) {
            HA_LOG(ERROR, "error parameter");
        }
        return -1;
    }
    // Holds only what this function reads itself. A space handed in by the caller stays the
    // caller's, and found then stays null.
    SPACE_INFO* found = nullptr;
    if (space == nullptr) {
        // Without a space from the caller the configuration's own path names it. The null test
        // comes first so that the lookup never gets a null path.
        if (config->szSpacePath == nullptr || QUELSpaceInfoGet(config->szSpacePath, &found) < 1) {
            if (verbose != 0) {
                HA_LOG(ERROR, "Failed to get space [%s]", Text(config->szSpacePath));
            }
            QUELSpaceInfoFree(found);
            return -1;
        }
        space = found;
    }
    // Starts as a failure and only the last branch changes it, so every mismatch below runs on to
    // the single release of found.
    int result = -1;
    char uuid[64] = {0};
    char device[128] = {0};
    // The path field has a fixed size. strnlen stops at its end, so a path that fills the field
    // without a terminator is still read within bounds.
    const std::string spacePath(space->szPath, strnlen(space->szPath, sizeof(space->szPath)));
    if (QUELSpaceUUIDGet(spacePath.c_str(), uuid, sizeof(uuid)) != 0) {
        if (verbose != 0) {
            HA_LOG(ERROR, "Failed to get space uuid [%s]", spacePath.c_str());
        }
    } else if (uuid[0] == '\0' || config->szSpaceUUID == nullptr ||
               strcmp(uuid, config->szSpaceUUID) != 0) {
        // The UUIDs are the same whole, or not at all: a configured UUID that merely begins with
        // the space's belongs to another space.
        if (verbose != 0) {
            HA_LOG(ERROR, "Space UUID [%s] [%s] do not match", uuid, Text(config->szSpaceUUID));
        }
    } else if (config->szSSDSpacePath == nullptr ||
               strcmp(ssdSpacePath, config->szSSDSpacePath) != 0) {
        // "/dev/md2" is not "/dev/md20".
        if (verbose != 0) {
            HA_LOG(ERROR, "Raid [%s] [%s] do not match", ssdSpacePath,
                   Text(config->szSSDSpacePath));
        }
    } else if (config->szReferencePath == nullptr || config->szSpacePath == nullptr ||
               QUELVSpaceLayerPathGet(QUEL_VSPACE_LAYER_CACHE, config->szReferencePath,
                                      config->szSpacePath, device, sizeof(device)) != 0) {
        if (verbose != 0) {
            HA_LOG(ERROR, "Can't find fcache dev path [%s]", Text(config->szSpacePath));
        }
    } else if (HADevIsExist(device) != 0) {
        if (verbose != 0) {
            HA_LOG(ERROR, "Flashcache dev not exist [%s] [%s]", Text(config->szSpacePath), device);
        }
    } else {
        // Reached only after the layer lookup has filled device and the device has been found to
        // exist.
        result = 0;
    }
    QUELSpaceInfoFree(found);
    return result;
}

// Works from the configuration to the SSD space, the cache device and the array, and returns the
// state of the first step that fails. Both out pointers must be null on entry. What has been read
// stays in them for the caller to release, also when the state is a failure such as
// HA_FCACHE_STATUS_DEV_FAILED or HA_FCACHE_STATUS_CRASHED.
int HAGetLocalFlashcacheStatus(const SPACE_INFO* space, SPACE_INFO** ssdSpace,
                               FLASHCACHE_CONFIG** config) {
    if (space == nullptr || ssdSpace == nullptr || config == nullptr || *ssdSpace != nullptr ||
        *config != nullptr) {
        HA_LOG(ERROR, "%s", strerror(EINVAL));
        return HA_FCACHE_STATUS_INVALID;
    }
    const std::string reference(space->szReferencePath,
                                strnlen(space->szReferencePath, sizeof(space->szReferencePath)));
    // The configuration is found by the space's reference path. A record without a reference path
    // counts as no cache at all, not as a broken one.
    if (QUELFlashCacheConfigGet(QUEL_FCACHE_CONFIG_BY_REFERENCE, reference.c_str(), config) < 1 ||
        *config == nullptr || (*config)->szReferencePath == nullptr ||
        (*config)->szReferencePath[0] == '\0') {
        return HA_FCACHE_STATUS_NONE;
    }
    const std::string path(space->szPath, strnlen(space->szPath, sizeof(space->szPath)));
    // The order of the two tests matters: only a 0 from HAGetSSDSpace guarantees that *ssdSpace
    // can be dereferenced. An SSD space without an array is reported like a missing one, although
    // *ssdSpace is then set.
    if (HAGetSSDSpace(path.c_str(), ssdSpace) != 0 || (*ssdSpace)->raidList == nullptr) {
        HA_LOG(ERROR, "Failed to get ssd space of %s", path.c_str());
        return HA_FCACHE_STATUS_NO_SSD;
    }
    const std::string ssdPath((*ssdSpace)->szPath,
                              strnlen((*ssdSpace)->szPath, sizeof((*ssdSpace)->szPath)));
    // Passing the space along spares HACheckFCacheDev a second read of it, and the 1 has the exact
    // mismatch logged, since the status alone does not tell which check failed.
    if (HACheckFCacheDev(*config, space, ssdPath.c_str(), 1) != 0) {
        return HA_FCACHE_STATUS_DEV_FAILED;
    }
    // Only the first array of the SSD space is judged. The test of raidList above keeps this
    // pointer from being null.
    const RAID_INFO* raid = (*ssdSpace)->raidList;
    // Crashed is tested before degraded, so an array with both bits set is reported as crashed.
    if ((raid->status & QUEL_RAID_STATUS_CRASHED) != 0) {
        return HA_FCACHE_STATUS_CRASHED;
    }
    if ((raid->status & QUEL_RAID_STATUS_DEGRADED) != 0) {
        // A build counts only while the array is degraded: degraded with buildStatus 0 gives
        // DEGRADED, degraded with any other value gives REBUILDING, and an array that builds
        // without the degraded bit is reported as HEALTHY.
        return raid->buildStatus != 0 ? HA_FCACHE_STATUS_REBUILDING : HA_FCACHE_STATUS_DEGRADED;
    }
    return HA_FCACHE_STATUS_HEALTHY;
}

// Removes the SSD space by way of the cache layer of the space that uses it, when that space can
// still be found. Otherwise, or when that way fails in part, it deletes the configuration and the
// SSD space one by one.
int HARemoveSSDSpace(const char* ssdSpacePath) {
    if (ssdSpacePath == nullptr || *ssdSpacePath == '\0') {
        HA_LOG(ERROR, "%s", strerror(EINVAL));
        return -1;
    }
    FLASHCACHE_CONFIG* config = nullptr;
    const int found =
        QUELFlashCacheConfigGet(QUEL_FCACHE_CONFIG_BY_SSD_SPACE, ssdSpacePath, &config);
    // The path is copied into a string of its own because the record that holds it is released
    // next, while the path is needed until the end of the block below.
    const std::string spacePath =
        found >= 1 && config != nullptr ? Text(config->szSpacePath) : std::string();
    QUELFlashCacheConfigFree(config);
    // Without a configuration, or with one that names no space, there is no layer to take off and
    // the SSD space is deleted directly.
    if (found >= 1 && !spacePath.empty()) {
        SPACE_INFO* space = nullptr;
        bool cleared = false;
        // When the cached space can no longer be read, cleared stays false and the deletions
        // further down do the work.
        if (QUELSpaceInfoGet(spacePath.c_str(), &space) == 1 && space != nullptr) {
            HA_LOG(NOTICE, "Delete flashcache layer on %s", spacePath.c_str());
            // A failure here is logged but does not keep the layer from being deleted. Both
            // results must be 0 for cleared to become true.
            const int info = QLIBSpaceCacheInfoDelete(spacePath.c_str());
            if (info != 0) {
                HA_LOG(ERROR, "Failed to delete cache info on [%s]", spacePath.c_str());
            }
            const int layer = QUELVSpaceDelete(space, QUEL_VSPACE_LAYER_CACHE, 0, 0, 0);
            if (layer != 0) {
                HA_LOG_PLATFORM(ERROR, "Failed to delete flashcache layer on [%s]",
                                spacePath.c_str());
            }
            cleared = info == 0 && layer == 0;
        }
        QUELSpaceInfoFree(space);
        // The layer's deletion takes the configuration and the SSD space with it.
        if (cleared) {
            return 0;
        }
        // A failure is only logged: the SSD space is still deleted, and that deletion alone
        // decides the return value.
        if (QUELFlashCacheConfigDelete(QUEL_FCACHE_CONFIG_BY_SSD_SPACE, ssdSpacePath) != 0) {
            HA_LOG(ERROR, "Failed to remove cache config of %s", ssdSpacePath);
        }
    }
    if (QUELSpaceSSDCacheDelete(ssdSpacePath) != 0) {
        HA_LOG(ERROR, "Failed to delete SSD cache space %s[0x%04X %s:%d]", ssdSpacePath,
               QLIBCErrGet(), QLIBCErrorGetFile(), QLIBCErrorGetLine());
        return -1;
    }
    return 0;
}

namespace {

// Each SSD list of a configuration names this many SSDs when its cache can be assembled again.
constexpr int kRecreateSsdCount = 2;
constexpr int kRecreateListSize = 1024;
// The device path of an SSD as the disk locations give it.
constexpr int kSsdDevSize = 16;
// The SSD space a creation request makes: an array of the first level over the SSDs, for the
// cache mode that may be recreated.
constexpr unsigned kRecreateRaidLevel = 1;
constexpr int kRecreateCacheMode = 2;

// The deleters from here on give each platform object back through its own free function, so the
// many early returns below need no cleanup of their own.
struct RecreateListRelease {
    void operator()(QLIBSZLIST* list) const { QLIBCSzListFree(list); }
};
using RecreateList = std::unique_ptr<QLIBSZLIST, RecreateListRelease>;
using RecreateSpace = quelha_internal::SpaceListPtr;
struct RecreateConfigRelease {
    void operator()(FLASHCACHE_CONFIG* config) const { QUELFlashCacheConfigFree(config); }
};
using RecreateConfig = std::unique_ptr<FLASHCACHE_CONFIG, RecreateConfigRelease>;
struct RecreateDiskRelease {
    void operator()(DISK_INFO* disk) const { DiskInfoFree(disk); }
};
using RecreateDisk = std::unique_ptr<DISK_INFO, RecreateDiskRelease>;

// A copy of a text for a configuration record, which owns its texts; false when memory runs out.
bool CopyText(const char* text, char** out) {
    *out = nullptr;
    // A text missing in the source stays missing in the copy and is no failure, so false can only
    // mean that strdup failed.
    if (text == nullptr) {
        return true;
    }
    *out = strdup(text);
    return *out != nullptr;
}

// The device paths of the configuration's two SSDs into devices, in the order of its SSD list;
// false after an ERROR line when they cannot be told or are not alike.
bool RecreateSsdDevices(const QLIBSZLIST* locations, PQLIBSZLIST& devices) {
    // The first SSD's information, kept for the whole loop as the measure for those after it.
    RecreateDisk first;
    for (int i = 0; i < QLIBCSzListCount(locations); ++i) {
        const char* text = QLIBCSzListGet(locations, i);
        const std::unique_ptr<QUEL::HA::Lib::Util::DiskLocation> location =
            QUEL::HA::Lib::Util::CreateDiskLoc(Text(text));
        if (!location) {
            HA_LOG(ERROR, "Failed to get loc: %s", Text(text));
            return false;
        }
        char device[kSsdDevSize] = {0};
        if (HAGetDevByDiskLoc(device, sizeof(device), location->unit, location->slot, 0) != 0) {
            HA_LOG(ERROR, "Failed to get devpath: %s", Text(text));
            return false;
        }
        DISK_INFO* raw = nullptr;
        const int found = DiskInfoGet(device, &raw);
        // Takes ownership before the result is looked at, so whatever DiskInfoGet left in raw is
        // released on the failure path as well.
        RecreateDisk disk(raw);
        if (found < 1 || !disk) {
            HA_LOG(ERROR, "Disk info error: %s", device);
            return false;
        }
        // SSDs of different model or size are not put into one array: two of the same model with
        // sizes 480 and 960 end the run here. In the first turn first is still empty and nothing
        // is compared.
        if (first && (strncmp(first->szModel, disk->szModel, sizeof(disk->szModel)) != 0 ||
                      first->ullSize != disk->ullSize)) {
            return false;
        }
        // Moved only after the comparison. From here on disk is empty in the first turn, so
        // nothing below may use it.
        if (!first) {
            first = std::move(disk);
        }
        // The push may move the list. As devices is a reference, the new address reaches the
        // caller, which owns the list.
        if (QLIBCSzListPush(&devices, device) != 0) {
            HA_LOG(ERROR, "Failed to alloc");
            return false;
        }
    }
    return true;
}

// One configuration's turn: its cache assembled again on its SSDs, attached to its space, a
// fresh record stored and the stale one deleted.
void RecreateOne(const FLASHCACHE_CONFIG& config, PQLIBSZLIST& locations, PQLIBSZLIST& devices) {
    const char* ssdList = Text(config.szSSDList);
    // Each entry between commas is one SSD location, so "1-2,1-3" gives a count of 2 and passes
    // the test below.
    if (QLIBCSzListSplit(&locations, ssdList, ",") < 0) {
        HA_LOG(ERROR, "Cannot get location: %s", ssdList);
        return;
    }
    const int count = QLIBCSzListCount(locations);
    // Any other number of SSDs is logged as a NOTICE, not as an error, and the configuration stays
    // as it is.
    if (count != kRecreateSsdCount) {
        HA_LOG(NOTICE, "ssd disks num: %d", count);
        return;
    }
    if (!RecreateSsdDevices(locations, devices)) {
        HA_LOG(ERROR, "Assemble ssd caches (%s) on %s failed", ssdList,
               Text(config.szReferencePath));
        return;
    }
    const char* spacePath = Text(config.szSpacePath);
    SPACE_INFO* spaceRaw = nullptr;
    const int read = QUELSpaceInfoGet(spacePath, &spaceRaw);
    RecreateSpace space(spaceRaw);
    if (read < 1 || !space) {
        HA_LOG(ERROR, "Get space %s error", spacePath);
        return;
    }
    char uuid[64] = {0};
    // The UUID is read from the space as it is now instead of being copied from the stale record.
    // The creation request and the fresh record both use this value.
    if (QUELSpaceUUIDGet(spacePath, uuid, sizeof(uuid)) != 0 || uuid[0] == '\0') {
        HA_LOG(ERROR, "Get space uuid %s error", spacePath);
        return;
    }
    SSD_CACHE_CREATE_INPUT input{};
    input.raidLevel = kRecreateRaidLevel;
    // The request only borrows the list; HARecreateFlashCache keeps the ownership and empties it
    // for the next configuration.
    input.pDiskList = devices;
    snprintf(input.szSpaceUUID, sizeof(input.szSpaceUUID), "%s", uuid);
    input.reserved = 0;
    input.cacheMode = kRecreateCacheMode;
    char ssdPath[128] = {0};
    // Fills ssdPath with the path that the new SSD space received. The steps after this go by that
    // path and not by the one in the old configuration.
    if (QUELSpaceSSDCacheCreate(&input, ssdPath, sizeof(ssdPath)) < 0) {
        HA_LOG_PLATFORM(ERROR, "Failed to create ssd cache space of %s", spacePath);
        return;
    }
    // A new path, such as /dev/md3 in place of /dev/md2, is no failure, since the fresh record
    // stores the path just given.
    if (strcmp(ssdPath, Text(config.szSSDSpacePath)) != 0) {
        HA_LOG(NOTICE, "SSD path changed: %s->%s", Text(config.szSSDSpacePath), ssdPath);
    }
    SPACE_INFO_FILTER filter{};
    snprintf(filter.szPoolPath, sizeof(filter.szPoolPath), "%s", ssdPath);
    SPACE_INFO* ssdRaw = nullptr;
    // Serves as a check that the new SSD space can be found under its path. Its contents are not
    // used further; ssd only sees to their release.
    const int filtered = QUELSpaceInfoFilter(&filter, &ssdRaw);
    RecreateSpace ssd(ssdRaw);
    if (filtered < 1 || !ssd) {
        HA_LOG_PLATFORM(ERROR, "Failed to filter space of %s", ssdPath);
        return;
    }
    // The SSD space's UUID goes into the fresh record and later tells whether the old record is a
    // different one.
    char ssdUuid[64] = {0};
    if (QUELSpaceUUIDGet(ssdPath, ssdUuid, sizeof(ssdUuid)) != 0 || ssdUuid[0] == '\0') {
        HA_LOG_PLATFORM(ERROR, "Failed to get uuid of space %s", ssdPath);
        return;
    }
    RecreateConfig fresh(QUELFlashCacheConfigAlloc());
    // Each text is duplicated because releasing a record frees its texts: sharing a pointer with
    // config would free it twice. The chain stops at the first failed copy, and fresh then
    // releases those already made.
    if (!fresh || !CopyText(ssdUuid, &fresh->szSSDSpaceUUID) ||
        !CopyText(ssdPath, &fresh->szSSDSpacePath) || !CopyText(uuid, &fresh->szSpaceUUID) ||
        !CopyText(space->szPath, &fresh->szSpacePath) ||
        !CopyText(space->szReferencePath, &fresh->szReferencePath) ||
        !CopyText(config.szSSDId, &fresh->szSSDId) ||
        !CopyText(config.szSSDList, &fresh->szSSDList)) {
        HA_LOG(ERROR, "Failed to alloc");
        return;
    }
    // The settings are carried over from the old record, so the cache keeps its mode, its
    // skipSeqIO value and its size.
    fresh->cacheMode = config.cacheMode;
    fresh->skipSeqIO = config.skipSeqIO;
    fresh->ullCacheSize = config.ullCacheSize;
    // The fresh record is stored before the stale one is deleted. When storing fails the function
    // returns here and the old description of the cache is still there.
    if (QUELFlashCacheConfigSet(fresh.get()) < 0) {
        HA_LOG(ERROR, "Failed to set conf %s", spacePath);
        return;
    }
    // A failure is logged without a return, because the fresh record is already stored and the
    // stale one still has to go.
    if (QLIBSpaceCacheInfoSet(space.get(), fresh.get()) < 0) {
        HA_LOG(ERROR, "Fail to set cache info %s", spacePath);
    }
    // A stale record that shares the new SSD space's UUID is the new record itself.
    const char* stale = Text(config.szSSDSpaceUUID);
    if (strcmp(stale, ssdUuid) != 0 &&
        QUELFlashCacheConfigDelete(QUEL_FCACHE_CONFIG_BY_SSD_UUID, stale) < 0) {
        HA_LOG(ERROR, "Failed to delete conf %s", stale);
    }
}

}  // namespace

// Returns -1 only when the lists, the SSD spaces or the configurations cannot be had. A cache that
// could not be assembled is logged by RecreateOne and does not change the 0, nor does it stop the
// turns of the others.
int HARecreateFlashCache(void) {
    RecreateList devices(QLIBCSzListAlloc(kRecreateListSize));
    RecreateList locations(QLIBCSzListAlloc(kRecreateListSize));
    if (!devices || !locations) {
        HA_LOG(ERROR, "Failed to alloc");
        return -1;
    }
    SPACE_INFO* ssdRaw = nullptr;
    const int ssdSpaces = QUELSpaceInfoEnum(QUEL_SPACE_TYPE_SSD, &ssdRaw);
    RecreateSpace ssd(ssdRaw);
    if (ssdSpaces < 0) {
        HA_LOG(ERROR, "Failed to get ssd info");
        return -1;
    }
    // One SSD space of any kind is enough to leave everything alone; caches are assembled only
    // when none is left.
    if (ssdSpaces > 0) {
        return 0;
    }
    FLASHCACHE_CONFIG* configRaw = nullptr;
    const int configs = QUELFlashCacheConfigGet(QUEL_FCACHE_CONFIG_ALL, "", &configRaw);
    RecreateConfig all(configRaw);
    if (configs < 0) {
        return -1;
    }
    if (configs == 0) {
        return 0;
    }
    for (const FLASHCACHE_CONFIG* c = all.get(); c != nullptr; c = c->next) {
        // Without this the device paths of one turn would still be in the list in the next: 2 + 2
        // = 4 SSDs in the creation request instead of 2.
        QLIBCSzListRemoveAll(devices.get());
        QLIBCSzListRemoveAll(locations.get());
        // The lists may move while they grow: each turn hands them back.
        QLIBSZLIST* deviceRaw = devices.release();
        QLIBSZLIST* locationRaw = locations.release();
        RecreateOne(*c, locationRaw, deviceRaw);
        devices.reset(deviceRaw);
        locations.reset(locationRaw);
    }
    // Runs once after all turns, whether or not they succeeded.
    QUELRAIDStripeCacheTune();
    return 0;
}
