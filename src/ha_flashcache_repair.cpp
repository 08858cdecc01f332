// The passive's repair of one space's SSD cache: the SSDs the active uses against the members of
// this node's cache array decide whether nothing is to be done, SSDs are added to the array in a
// forked child, or the cache is created anew.
#define HA_LOG_UNIT "ha_flashcache"
#include "internal/halog.h"

#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <memory>
#include <string>

#include <quelha/cib_md_info.h>
#include <quelha/ha_drbd_wait.h>
#include <quelha/ha_flashcache.h>
#include <quelha/ha_flashcache_conf.h>
#include <quelha/ha_flashcache_msg.h>
#include <quelha/ha_flashcache_passive.h>
#include <quelha/ha_flashcache_repair.h>
#include <quelha/ha_msg.h>
#include <quelha/ha_space_record.h>
#include <quelha/space.h>
#include <quelplatform/qlibc.h>
#include <quelplatform/quelenv.h>
#include <quelplatform/storage.h>

#include "internal/space_conf_internal.h"

namespace {

// The pause before the cache array is judged after a repair, and before the RAID info set is
// published at the end.
constexpr double kSettleDelay = 5;
constexpr int kListSize = 16;
// The after-fork report's text (at most 1023 characters arrive).
constexpr size_t kReportSize = 1024;

using quelha_internal::ListPtr;
using SpacePtr = quelha_internal::SpaceListPtr;
struct ConfigRelease {
    void operator()(FLASHCACHE_CONFIG* config) const { QUELFlashCacheConfigFree(config); }
};
using ConfigPtr = std::unique_ptr<FLASHCACHE_CONFIG, ConfigRelease>;
struct RaidRelease {
    void operator()(RAID_INFO* raid) const { RAIDInfoFree(raid); }
};
using RaidPtr = std::unique_ptr<RAID_INFO, RaidRelease>;

std::string FieldText(const char* field, size_t size) {
    return std::string(field, strnlen(field, size));
}

// The entries joined with the separator; empty when they cannot be joined.
std::string Joined(const QLIBSZLIST* list, const char* separator) {
    std::string text;
    const int count = QLIBCSzListCount(list);
    for (int i = 0; i < count; ++i) {
        const char* entry = QLIBCSzListGet(list, i);
        if (entry == nullptr) {
            continue;
        }
        if (!text.empty()) {
            text += separator;
        }
        text += entry;
    }
    return text;
}

// A copy of the list without the entries that other holds; empty when memory runs out.
ListPtr Without(const QLIBSZLIST* list, const QLIBSZLIST* other) {
    ListPtr left(QLIBCSzListAlloc(kListSize));
    if (!left) {
        return left;
    }
    const int count = QLIBCSzListCount(list);
    for (int i = 0; i < count; ++i) {
        const char* entry = QLIBCSzListGet(list, i);
        if (entry == nullptr || quelha_internal::ListHolds(other, entry)) {
            continue;
        }
        QLIBSZLIST* raw = left.release();
        const int pushed = QLIBCSzListPush(&raw, entry);
        left.reset(raw);
        if (pushed != 0) {
            return ListPtr();
        }
    }
    return left;
}

// The cache mode of the section ("%d"): false when it is missing or no number of an int.
bool CacheMode(const QLIBC_SZHASH* section, int* mode) {
    const char* text = QLIBCSzHashGetValue(section, HA_FCACHE_KEY_CACHE_MODE);
    if (text == nullptr || *text == '\0') {
        return false;
    }
    errno = 0;
    char* end = nullptr;
    const long value = strtol(text, &end, 10);
    if (errno != 0 || end == text || value < INT_MIN || value > INT_MAX) {
        return false;
    }
    *mode = static_cast<int>(value);
    return true;
}

// The removal and the creation of the cache; the creation's result.
DcStatusCode Recreate(const SPACE_INFO* space, const QLIBC_SZHASH* section,
                      const QLIBSZLIST* targets) {
    const std::string path = FieldText(space->szPath, sizeof(space->szPath));
    // The SSDs are judged before the old cache goes: a cache that cannot be made again on them is
    // better kept.
    if (!QUEL::HA::Lib::Space::ValidateDisks(targets, space)) {
        HA_LOG(ERROR, "Target SSDs of %s cannot serve it, keep its cache", path.c_str());
        return HA_FCACHE_ERR_REPAIR;
    }
    HA_LOG(NOTICE, "Start to recreate fcache on %s", path.c_str());
    if (HAPassiveRemoveFlashcache(space, 0) != HA_FCACHE_DONE) {
        HA_LOG(ERROR, "Failed to delete flashcache of %s", path.c_str());
    }
    const DcStatusCode created = HAPassiveCreateFlashcache(space, section);
    if (created == HA_FCACHE_DONE) {
        QUELDrbdWaitStatus(space, "Connected");
        HA_LOG(NOTICE, "Success to recreate fcache of [%s]", path.c_str());
    } else {
        HA_LOG(ERROR, "Failed to create flashcache of %s", path.c_str());
    }
    return created;
}

// The child's work: the SSDs added to the cache array, and the report of how the array is then.
void RepairInChild(const SPACE_INFO* space, const FLASHCACHE_CONFIG* config,
                   const QLIBSZLIST* targets) {
    if (!QUEL::HA::Lib::Space::ValidateDisks(targets, space)) {
        return;
    }
    const std::string path = FieldText(space->szPath, sizeof(space->szPath));
    const std::string reference = FieldText(space->szReferencePath, sizeof(space->szReferencePath));
    const std::string ssdId =
        config != nullptr && config->szSSDId != nullptr ? config->szSSDId : "";
    QUEL::KWS::STORAGE_MANAGER::ActionLog::RepairFlashcache(1, false, ssdId, targets);
    VSPACE_FCACHE_REPAIR_INPUT input{};
    input.pSpace = space;
    input.pDiskList = targets;
    snprintf(input.szReferencePath, sizeof(input.szReferencePath), "%s", reference.c_str());
    input.reserved = 0;
    const int repaired = QUELVSpaceWrapperRepairFCache(&input, 0, 0);
    QUEL::KWS::STORAGE_MANAGER::ActionLog::RepairFlashcache(2, repaired == 0, ssdId, targets);
    if (repaired != 0) {
        HA_LOG(ERROR, "Failed to repair fcache of [%s]", path.c_str());
    }
    quelenv::Sleep(kSettleDelay);
    // A refused repair is a failure even when the array it left alone is sound.
    SPACE_INFO* found = nullptr;
    const bool sound = HAGetSSDSpace(path.c_str(), &found) == 0 && repaired == 0 &&
                       found != nullptr && found->raidList != nullptr &&
                       (found->raidList->status & QUEL_RAID_STATUS_NORMAL) != 0;
    QUELSpaceInfoFree(found);
    char text[kReportSize];
    const char* tag = HA_FCACHE_REPAIR_FAILED_TAG;
    if (sound) {
        HA_LOG(NOTICE, "Success to repair fcache of space [%s]", path.c_str());
        tag = HA_FCACHE_REPAIR_OK_TAG;
        snprintf(text, sizeof(text), HA_FCACHE_REPAIR_OK_TEXT, reference.c_str());
    } else {
        HA_LOG(NOTICE, "after repair, check space error [%s]", path.c_str());
        snprintf(text, sizeof(text), HA_FCACHE_REPAIR_FAILED_TEXT, reference.c_str());
    }
    if (HASendAisAfterFork(tag, text) != 0) {
        HA_LOG(ERROR, "Failed to send ais error reason response");
    }
}

// What every path ends with: the RAID info set published anew once the storage settled.
void Publish() {
    quelenv::Sleep(kSettleDelay);
    SetCibMdInfo();
}

}  // namespace

DcStatusCode HAPassiveRepairFlashcache(const SPACE_INFO* space, const QLIBC_SZHASH* section) {
    if (space == nullptr || section == nullptr) {
        HA_LOG(ERROR, "%s", strerror(EINVAL));
        return HA_FCACHE_ERR_REPAIR;
    }
    int mode = 0;
    if (!CacheMode(section, &mode)) {
        HA_LOG(ERROR, "Failed to get cache mode");
        return HA_FCACHE_ERR_REPAIR;
    }
    const std::string path = FieldText(space->szPath, sizeof(space->szPath));
    if (space->spaceStatus != 0) {
        HA_LOG(ERROR, "Space is not healthy! Stop repair flashcache: %s", path.c_str());
        return HA_FCACHE_ERR_REPAIR;
    }
    HA_LOG(NOTICE, "Space is healthy. Start repair flashcache: %s[%d]", path.c_str(), mode);

    DcStatusCode result = HA_FCACHE_ERR_REPAIR;
    bool fork = false;
    pid_t pid = -1;
    SPACE_INFO* ssdRaw = nullptr;
    FLASHCACHE_CONFIG* configRaw = nullptr;
    const int state = HAGetLocalFlashcacheStatus(space, &ssdRaw, &configRaw);
    SpacePtr ssd(ssdRaw);
    ConfigPtr config(configRaw);
    ListPtr current(QLIBCSzListAlloc(kListSize));
    QLIBSZLIST* targetsRaw = nullptr;
    QLIBSZLIST* missingRaw = nullptr;
    ListPtr added;
    [&] {
        if (!current) {
            HA_LOG(ERROR, "Failed to get current SSD RAID disks");
            return;
        }
        const std::string ssdPath = ssd ? FieldText(ssd->szPath, sizeof(ssd->szPath)) : "";
        if (ssd) {
            RAID_INFO* raidRaw = nullptr;
            const int read = RAIDInfoGet(ssdPath.c_str(), &raidRaw);
            RaidPtr raid(raidRaw);
            if (read < 0 || !raid) {
                HA_LOG(ERROR, "Failed to get RAID info list [%s,%p]", ssdPath.c_str(),
                       static_cast<void*>(raid.get()));
                return;
            }
            if (raid->members != nullptr) {
                QLIBSZLIST* raw = current.release();
                const int listed = HAGetRaidDevList(raid->members, &raw, 1);
                current.reset(raw);
                if (listed != 0) {
                    HA_LOG(ERROR, "Failed to get current SSD RAID disks");
                    return;
                }
                HA_LOG(NOTICE, "Current SSD list of cache RAID %s: %s", ssdPath.c_str(),
                       Joined(current.get(), ",").c_str());
            }
        }
        if (HAFlashcacheLoadRemoteSsdInfo(section, &targetsRaw, &missingRaw) != 0) {
            HA_LOG(ERROR, "Failed to get target SSD list");
            return;
        }
        if (QLIBCSzListCount(missingRaw) > 0) {
            const std::string missing = Joined(missingRaw, " ");
            HA_LOG(ERROR, "Missing SSD location: %s", missing.c_str());
            if (QLIBCFileSetKeyValue(HA_FLASHCACHE_DC_STATUS_FILE, HA_FCACHE_DC_KEY_MISSING,
                                     missing.c_str(), 0) != 0) {
                HA_LOG(ERROR, "Failed to set missing ssd [%s] to dcFile", missing.c_str());
            }
            result = HA_FCACHE_ERR_SSD_MISSING;
            return;
        }
        // A cache that is missing, broken or whose device check fails is never "in place",
        // whatever SSDs its array has: the state decides for it.
        const bool broken = state >= HA_FCACHE_STATUS_NONE && state <= HA_FCACHE_STATUS_CRASHED;
        if (ssd) {
            HA_LOG(NOTICE, "Target SSD list of flashcache RAID: %s",
                   Joined(targetsRaw, ",").c_str());
            ListPtr both(QLIBCSzListAlloc(kListSize));
            QLIBSZLIST* raw = both.release();
            const bool joined = raw != nullptr && QLIBCSzListOr(&raw, targetsRaw) == 1 &&
                                QLIBCSzListOr(&raw, current.get()) == 1;
            both.reset(raw);
            if (!joined) {
                HA_LOG(ERROR, "Failed to create union disks");
                return;
            }
            if (QLIBCSzListCount(both.get()) > QLIBCSzListCount(targetsRaw)) {
                HA_LOG(NOTICE, "Target SSDs are not identical with original ones, recreate it");
                result = Recreate(space, section, targetsRaw);
                return;
            }
            ListPtr left = Without(targetsRaw, current.get());
            if (!left) {
                HA_LOG(ERROR, "Failed to get SSD list for repairing");
                return;
            }
            if (QLIBCSzListCount(left.get()) == 0 && !broken) {
                HA_LOG(NOTICE, "No need to repair [%s,%s]", path.c_str(), ssdPath.c_str());
                result = HA_FCACHE_DONE;
                return;
            }
            if (QLIBCSzListCount(left.get()) > 0) {
                HA_LOG(NOTICE, "Prepare to add [%s] to flashcache RAID %s",
                       Joined(left.get(), ",").c_str(), ssdPath.c_str());
                added = std::move(left);
            }
        }
        // The SSDs to add to the array: those it lacks, or every target without an array.
        const QLIBSZLIST* add = added ? added.get() : targetsRaw;
        if (broken) {
            if (mode == HA_FCACHE_RECREATABLE_MODE) {
                result = Recreate(space, section, targetsRaw);
            } else {
                result = HA_FCACHE_ERR_NO_SPACE;
            }
            return;
        }
        if (state != HA_FCACHE_STATUS_DEGRADED) {
            HA_LOG(ERROR, "Flashcache status: %d", state);
        }
        pid = QLIBCProcForkChildNoWait();
        if (pid < 0) {
            HA_LOG(ERROR, "Failed to fork()");
            return;
        }
        fork = true;
        if (pid == 0) {
            RepairInChild(space, config.get(), add);
        }
        result = HA_FCACHE_DONE;
    }();
    ListPtr targets(targetsRaw);
    ListPtr missing(missingRaw);
    const bool child = fork && pid == 0;
    added.reset();
    targets.reset();
    missing.reset();
    current.reset();
    config.reset();
    ssd.reset();
    Publish();
    if (child) {
        _exit(0);
    }
    return result;
}
