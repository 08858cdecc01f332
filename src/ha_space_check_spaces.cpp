// The space part of the background cluster check: the worst thing that is wrong with any
// replicated space on this node ("active") and, through this node's copy of the peer's RAID info
// set, on the peer ("passive"), or that the replication is still copying data, with its progress.
#define HA_LOG_UNIT "ha_load_overview"
#include "internal/halog.h"

#include <errno.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <memory>
#include <string>

#include <json/json.h>

#include <quelha/cib_md_info.h>
#include <quelha/ha_drbd.h>
#include <quelha/ha_flashcache.h>
#include <quelha/ha_health.h>
#include <quelha/ha_repair_select.h>
#include <quelha/ha_status.h>
#include <quelha/util_disk.h>
#include <quelplatform/hacore.h>
#include <quelplatform/storage.h>

#include "internal/ha_load_overview_internal.h"
#include "internal/space_conf_internal.h"
#include "internal/text_helpers.h"

namespace {

using quelha_internal::FieldText;
using quelha_internal::SpaceListPtr;

// The spaces that carry a DRBD resource: volumes and iSCSI LUNs.
constexpr unsigned int kReplicatedSpaces = 3;

// Compared with the whole of kindFlags, not tested as a bit.
constexpr unsigned int kKindNotReplicated = 1;
constexpr unsigned int kStatusValueNormal = 1;
constexpr unsigned int kActionCreate = 1;
constexpr unsigned int kActionMigrate = 14;
// These are bits of spaceStatus and may be set together. JudgeSpace tests configuring first, then
// crashed, then degraded, so 0x3 is reported as crashed.
constexpr unsigned int kFlagCrashed = 0x1;
constexpr unsigned int kFlagDegraded = 0x2;
constexpr unsigned int kFlagCrashedToo = 0x4;
constexpr unsigned int kFlagConfiguring = 0x8;
constexpr unsigned int kStateExpanding = 5;
constexpr unsigned int kStateExpandingToo = 6;
constexpr unsigned int kFsHealthy = 1;

// Bits of the peer's RAID state of a space (HARemoteMDStatusGet).
constexpr unsigned int kRemoteDegraded = 0x2;
// The peer's bits are read separately from the local flags above.
constexpr unsigned int kRemoteCrashed = 0x4;
constexpr unsigned int kRemoteDiskCountDiffers = 0x8000;

// SSD-cache states of the RAID info sets (MD_FLASHCACHE_STATUS).
constexpr int kCacheNone = 0;
constexpr int kCacheDeviceFailed = 3;
constexpr int kCacheHealthy = 7;

// Negative, so it cannot be mistaken for a real progress, which HASpaceSyncProgress keeps within 0
// to 99.
constexpr int32_t kNoProgress = -1;

const char kNormal[] = "normal";
const char kWarning[] = "warning";
const char kError[] = "error";
const char kConfiguring[] = "configuring";
const char kPreparing[] = "preparing";

// Builds the pair that travels through this code as one result. The description decides the
// ranking in HAUpdateSpacePriority, and the status goes along with it.
Json::Value SpaceResult(const char* status, const char* desc) {
    Json::Value result(Json::objectValue);
    result["space_status"] = status;
    result["space_desc"] = desc;
    return result;
}

// A text member of a result; empty when the result is no object or the member no text.
std::string Member(const Json::Value& result, const char* key) {
    // JsonCpp's find must not be called on a value such as a string or an array, so those are
    // turned away first.
    if (!result.isObject()) {
        return std::string();
    }
    const Json::Value* member = result.find(key, key + strlen(key));
    return member != nullptr && member->isString() ? member->asString() : std::string();
}

// The text into a fixed field, cut to fit, the rest of the field zeroed.
template <size_t N>
void CopyField(char (&field)[N], const std::string& text) {
    memset(field, 0, N);
    // At most N - 1 bytes are copied, so the zeroed last byte ends the text: "degraded" in a field
    // of 8 becomes "degrade".
    memcpy(field, text.data(), text.size() < N ? text.size() : N - 1);
}

struct FsInfoFree {
    void operator()(FS_INFO* info) const { FSInfoFree(info); }
};
using FsInfoPtr = std::unique_ptr<FS_INFO, FsInfoFree>;

// The file system of a volume: 1 read (*info set), 0 none that can be read, -1 the query failed.
int ReadFsInfo(const SPACE_INFO& space, FsInfoPtr& info) {
    FS_INFO* found = nullptr;
    const int result = FSInfoGet(FieldText(space.szPath).c_str(), &found);
    // Ownership is taken before the result is looked at, so whatever the query left behind is
    // freed on the failure path too.
    info.reset(found);
    if (result < 0) {
        info.reset();
        return -1;
    }
    return info != nullptr ? 1 : 0;
}

// The SSD space that caches the space, or none.
SpaceListPtr SsdSpaceOf(const SPACE_INFO& space) {
    SPACE_INFO* found = nullptr;
    // A nonzero answer gives an empty pointer, so callers cannot tell a space without a cache from
    // a failed lookup and treat both as no cache.
    if (HAGetSSDSpace(FieldText(space.szPath).c_str(), &found) != 0) {
        QUELSpaceInfoFree(found);
        return SpaceListPtr();
    }
    return SpaceListPtr(found);
}

// The peer's RAID state of the space's arrays into status (zeroed first): 0, or -1.
int RemoteRaidState(const SPACE_INFO& space, RAID_INFO& status) {
    memset(&status, 0, sizeof(status));
    return HARemoteMDStatusGet(&space, &status);
}

// Gathers the findings of all local spaces before anything is ranked. Being sets, they hold equal
// results once. mirroring is just ever switched on, so one syncing space is enough.
struct Candidates {
    HASpaceResultSet active;
    HASpaceResultSet passive;
    bool mirroring = false;
};

// Judges one local space: the first test that applies gives its result.
void JudgeSpace(const SPACE_INFO& space, bool safeMode, Candidates& out) {
    // A space adds at most one result, and none when nothing is wrong. Because each finding
    // returns at once, the order of the tests is the rule: an array being rebuilt hides a crash,
    // and DRBD is asked just for spaces that passed everything before.
    if (space.kindFlags == kKindNotReplicated) {
        out.active.insert(SpaceResult(kWarning, "desc_vtq_not_supported"));
        return;
    }
    for (const RAID_INFO* raid = space.raidList; raid != nullptr; raid = raid->next) {
        // A parity check also sets buildStatus but does not count as a rebuild, so such an array
        // lets the later tests decide.
        if (raid->buildStatus != 0 && !HAIfParityCheck(raid->mdNum)) {
            const bool expanding =
                space.spaceState == kStateExpanding || space.spaceState == kStateExpandingToo;
            out.active.insert(SpaceResult(
                kConfiguring, expanding ? "desc_space_expanding" : "desc_space_rebuilding"));
            return;
        }
    }
    // A space whose status is not normal merely because of a background check is let through here
    // as well.
    if (space.statusValue != kStatusValueNormal && !HAIsSpaceBackgroundChecking(&space)) {
        out.active.insert(SpaceResult(kConfiguring, "desc_space_configuring"));
        return;
    }
    // Creating and migrating report configuring. Other running actions go on to the flag tests,
    // but acting then skips the file system test below.
    const bool acting = QUELSpaceIsActing(&space, 0) != 0;
    if (acting && (space.actionCode == kActionCreate || space.actionCode == kActionMigrate)) {
        out.active.insert(SpaceResult(kConfiguring, "desc_space_configuring"));
        return;
    }
    if ((space.spaceStatus & kFlagConfiguring) != 0) {
        out.active.insert(SpaceResult(kConfiguring, "desc_space_configuring"));
        return;
    }
    if ((space.spaceStatus & (kFlagCrashed | kFlagCrashedToo)) != 0) {
        out.active.insert(SpaceResult(kError, "desc_space_crashed"));
        return;
    }
    // The file system is read for volumes alone, and not in safe mode or while an action runs on
    // the space.
    if (!safeMode && space.spaceType == QUEL_SPACE_TYPE_VOLUME && !acting) {
        FsInfoPtr fs;
        const int read = ReadFsInfo(space, fs);
        if (read < 0) {
            HA_LOG(ERROR, "Failed to get FS info");
        }
        // A file system that cannot be read counts as crashed, the same as an unhealthy one. The
        // test of read must come first, since fs is null when read is 0 or less.
        if (read <= 0 || fs->state != kFsHealthy) {
            out.active.insert(SpaceResult(kError, "desc_space_crashed"));
            return;
        }
    }
    if ((space.spaceStatus & kFlagDegraded) != 0) {
        out.active.insert(SpaceResult(kWarning, "desc_space_degraded"));
        return;
    }
    // Pools and unused RAIDs end here, before the cache and DRBD lookups.
    if (space.spaceType == QUEL_SPACE_TYPE_POOL || space.spaceType == QUEL_SPACE_TYPE_UNUSED_RAID) {
        return;
    }
    const SpaceListPtr ssd = SsdSpaceOf(space);
    if (ssd != nullptr) {
        if ((ssd->spaceStatus & kFlagCrashed) != 0) {
            out.active.insert(SpaceResult(kError, "desc_fcache_crashed"));
            return;
        }
        if ((ssd->spaceStatus & kFlagDegraded) != 0) {
            out.active.insert(SpaceResult(kWarning, "desc_fcache_degraded"));
            return;
        }
    }
    // The cast is there because the query takes a pointer to a non-const record.
    const int drbd = QUELDrbdStatus(const_cast<SPACE_INFO*>(&space));
    // Syncing is noted but is no finding yet; HACheckSpaceStatus decides whether to show it. A
    // DRBD that waits for its peer is charged to the passive side, so the active side stays clear.
    if (drbd == HA_DRBD_BRIEF_SYNCING) {
        out.mirroring = true;
    } else if (drbd == HA_DRBD_BRIEF_WAIT_PEER || drbd == HA_DRBD_BRIEF_OTHER) {
        out.passive.insert(SpaceResult(kError, "desc_cannot_sync"));
    }
}

// DRBD's resynchronisation percentage: its whole-number part held to 0-100; a text that does not
// begin with a number reads 0.
unsigned int ResyncedPercent(const HA_DRBD_STATUS& status) {
    const std::string text = FieldText(status.resynced_percent);
    char* end = nullptr;
    // strtol sets errno on overflow but does not clear it on success, so an old ERANGE would
    // otherwise turn any positive percentage into 100. "45.7" reads 45.
    errno = 0;
    const long value = strtol(text.c_str(), &end, 10);
    if (end == text.c_str() || value <= 0) {
        return 0;
    }
    return value >= 100 || errno == ERANGE ? 100 : static_cast<unsigned int>(value);
}

// size * percent / 100 in whole bytes (percent at most 100), without overflow.
unsigned long long PercentOf(unsigned long long size, unsigned int percent) {
    // Hundreds and rest are taken separately, so the full product is never formed: 250 at 45
    // percent gives 2 * 45 = 90 plus 50 * 45 / 100 = 22, together 112, the same as 112.5 rounded
    // down.
    return size / 100 * percent + size % 100 * percent / 100;
}

// part * 100 / whole, rounded down, for part <= whole and whole > 0, without overflow: the
// product is built bit by bit as a quotient and a remainder below whole.
unsigned int PercentOfWhole(unsigned long long part, unsigned long long whole) {
    // Also keeps a zero whole out of the loop, and makes whole - part there greater than zero.
    if (part >= whole) {
        return 100;
    }
    unsigned int quotient = 0;
    unsigned long long remainder = 0;
    // After each round, quotient * whole + remainder equals part times the bits of 100 read so
    // far. For 1 of 3 the pairs of quotient and remainder are 0/1, 1/0, 2/0, 4/0, 8/1, 16/2 and
    // 33/1, so the result is 33.
    for (int bit = 6; bit >= 0; --bit) {  // 100 has seven bits
        quotient *= 2;
        // Asks whether twice the remainder reaches whole, without forming the double, which might
        // not fit 64 bits. With whole 3, remainder 2 doubles to 4: one goes to the quotient and 1
        // remains.
        if (remainder >= whole - remainder) {
            remainder -= whole - remainder;
            ++quotient;
        } else {
            remainder += remainder;
        }
        if (((100u >> bit) & 1u) != 0) {
            // The same comparison for adding part: a sum that reaches whole carries one into the
            // quotient, so the remainder stays below whole.
            if (remainder >= whole - part) {
                remainder -= whole - part;
                ++quotient;
            } else {
                remainder += part;
            }
        }
    }
    return quotient;
}

}  // namespace

// Leaves in result the finding with the smallest priority number. The caller must start it with a
// description the map knows; otherwise no candidate can replace it. Candidates with an unknown
// description are logged and skipped.
void HAUpdateSpacePriority(Json::Value& result, HASpaceResultSet const& candidates) {
    const HADescriptionPriorityMap& priorities = HAGetOverallStatusMap();
    for (const Json::Value& candidate : candidates) {
        const std::string desc = Member(candidate, "space_desc");
        const auto found = priorities.find(desc);
        if (found == priorities.end()) {
            HA_LOG(ERROR, "Unknown status for space priority: %s", desc.c_str());
            continue;
        }
        // Read again in each round, because an earlier candidate may have replaced the result.
        const std::string currentDesc = Member(result, "space_desc");
        const auto current = priorities.find(currentDesc);
        if (current == priorities.end()) {
            HA_LOG(ERROR, "Unknown status for current space priority: %s", currentDesc.c_str());
            continue;
        }
        // Strictly smaller, so a tie keeps what is there. Status and description are replaced
        // together and so come from the same finding.
        if (found->second.priority < current->second.priority) {
            result["space_status"] = Member(candidate, "space_status");
            result["space_desc"] = desc;
        }
    }
}

// Progress is weighted by size: one space of 100 that is half done and one of 300 that is complete
// give 350 of 400, so 87. Gives kNoProgress when a space has an unhandled type, has no resource
// name or the total cannot be used.
int32_t HASpaceSyncProgress(const SPACE_INFO* spaces) {
    unsigned long long total = 0;
    unsigned long long synced = 0;
    for (const SPACE_INFO* space = spaces; space != nullptr; space = space->next) {
        unsigned long long size = 0;
        if (space->spaceType == QUEL_SPACE_TYPE_LUN) {
            size = space->ullDevSize;
        } else if (space->spaceType == QUEL_SPACE_TYPE_VOLUME) {
            FsInfoPtr fs;
            // A volume whose file system cannot be read keeps size 0 and so affects neither sum.
            if (ReadFsInfo(*space, fs) > 0) {
                size = fs->ullTotalSize;
            }
        } else {
            HA_LOG(ERROR, "Unhandled space type");
            return kNoProgress;
        }
        char resource[128] = {0};
        if (QUELDrbdGetReferNameFromPath(FieldText(space->szPath).c_str(), resource) != 0) {
            HA_LOG(WARN, "Invalid szpath");
            return kNoProgress;
        }
        // Sizes whose sum 64 bits cannot hold give no progress rather than a wrapped one.
        if (size > UINT64_MAX - total) {
            HA_LOG(WARN, "Total size of spaces out of range");
            return kNoProgress;
        }
        total += size;
        HA_DRBD_STATUS status;
        // Zeroed first, because an empty percentage text carries a meaning below.
        memset(&status, 0, sizeof(status));
        // When the query fails, the size stays in total and nothing is added to synced, which
        // lowers the figure. An empty percentage counts as fully synced. No space adds more to
        // synced than to total, so synced cannot overflow either.
        if (DRBDCmdGetStatus(resource, &status) == 0) {
            synced += status.resynced_percent[0] == '\0' ? size
                                                         : PercentOf(size, ResyncedPercent(status));
        }
    }
    // Covers an empty list and spaces without a readable size, for which PercentOfWhole would
    // answer 100.
    if (total == 0) {
        return kNoProgress;
    }
    const unsigned int progress = PercentOfWhole(synced, total);
    // Mirroring is not done yet while this state is shown.
    return progress >= 100 ? 99 : static_cast<int32_t>(progress);
}

// Writes the two status pairs and the progress into record and leaves its other fields alone. When
// localSpaces is given, the caller receives the enumerated list, possibly null, and must free it.
void HACheckSpaceStatus(HA_SPACECHECK_TASK_STRUCT& record, SPACE_INFO** localSpaces) {
    if (localSpaces != nullptr) {
        *localSpaces = nullptr;
    }
    SPACE_INFO* list = nullptr;
    if (QUELSpaceInfoEnum(kReplicatedSpaces, &list) < 0) {
        HA_LOG(ERROR, "Failed to enumerate space");
        QUELSpaceInfoFree(list);
        list = nullptr;
    }
    SpaceListPtr spaces(list);

    // Both sides start from the normal result, since HAUpdateSpacePriority needs something to
    // compare candidates with.
    Json::Value active = SpaceResult(kNormal, "desc_space_normal");
    Json::Value passive = SpaceResult(kNormal, "desc_space_normal");
    Candidates candidates;
    const bool safeMode = QUELHAIsSafemode() == 1;
    for (const SPACE_INFO* space = spaces.get(); space != nullptr; space = space->next) {
        JudgeSpace(*space, safeMode, candidates);
    }
    HAUpdateSpacePriority(active, candidates.active);
    HAUpdateSpacePriority(passive, candidates.passive);

    const std::string activeDesc = Member(active, "space_desc");
    // A busy space system replaces just a normal or degraded result; a crash or another finding
    // stays visible.
    if ((activeDesc == "desc_space_degraded" || activeDesc == "desc_space_normal") &&
        HAGetSpaceBusy() == 1) {
        active = SpaceResult(kConfiguring, "desc_space_configuring");
    }

    int32_t progress = kNoProgress;
    // Mirroring is shown when neither side has a finding. The cluster constraint is asked for just
    // when no space was seen syncing.
    if (spaces != nullptr && Member(active, "space_status") == kNormal &&
        Member(passive, "space_status") == kNormal &&
        (candidates.mirroring ||
         HACrmHasConstraintOnNode(HA_NODE_REMOTE, CRM_CONSTRAINT_SYNC_DONE) == 1)) {
        // The status is now preparing, not configuring, so both checks of the peer below still
        // run.
        active = SpaceResult(kPreparing, "desc_data_mirroring");
        progress = HASpaceSyncProgress(spaces.get());
    }

    // The peer's copies of the spaces.
    if (Member(active, "space_status") != kConfiguring) {
        // The first space with a finding decides, in list order and without the priority map. It
        // replaces what was found for the passive side before, such as desc_cannot_sync.
        for (const SPACE_INFO* space = spaces.get(); space != nullptr; space = space->next) {
            RAID_INFO remote;
            if (RemoteRaidState(*space, remote) != 0) {
                HA_LOG(INFO, "Failed to get remote space status");
                continue;
            }
            const char* status = nullptr;
            const char* desc = nullptr;
            // The order is the ranking: a rebuild hides the other bits, and 0x6 is reported as
            // crashed, not degraded.
            if (remote.buildStatus != 0) {
                status = kConfiguring;
                desc = "desc_remote_space_rebuilding";
            } else if ((remote.status & kRemoteCrashed) != 0) {
                status = kError;
                desc = "desc_remote_crashed";
            } else if ((remote.status & kRemoteDegraded) != 0) {
                status = kWarning;
                desc = "desc_remote_degraded";
            } else if ((remote.status & kRemoteDiskCountDiffers) != 0) {
                status = kError;
                desc = "desc_remote_expandable_by_add_disk";
            }
            if (status != nullptr) {
                passive = SpaceResult(status, desc);
                break;
            }
        }
    }

    // The peer's SSD caches.
    if (Member(passive, "space_status") == kNormal &&
        Member(active, "space_status") != kConfiguring) {
        // Reached just while the passive side is still normal, so a finding about a cache cannot
        // cover one about the space itself.
        for (const SPACE_INFO* space = spaces.get(); space != nullptr; space = space->next) {
            const SpaceListPtr ssd = SsdSpaceOf(*space);
            if (ssd == nullptr) {
                continue;
            }
            const std::string ssdPath = FieldText(ssd->szPath);
            const int local = GetCibMdFlashcacheStatus(HA_NODE_LOCAL, ssdPath.c_str());
            const int peer = GetCibMdFlashcacheStatus(HA_NODE_REMOTE, ssdPath.c_str());
            RAID_INFO remote;
            if (RemoteRaidState(*ssd, remote) != 0) {
                HA_LOG(DEBUG, "Failed to get remote ssd space status");
                continue;
            }
            // A degraded array with peer state 3 is not reported as degraded. If the local cache
            // is in state 7, it counts as crashed, by the third test; otherwise nothing is
            // reported. Without the degraded bit, peer state 0 gives no finding.
            const bool degraded = (remote.status & kRemoteDegraded) != 0;
            const char* status = nullptr;
            const char* desc = nullptr;
            if ((remote.status & kRemoteCrashed) != 0) {
                status = kError;
                desc = "desc_remote_fcache_crashed";
            } else if (degraded && peer != kCacheDeviceFailed) {
                status = kWarning;
                desc = "desc_remote_fcache_degraded";
            } else if ((degraded || peer != kCacheNone) && local == kCacheHealthy &&
                       peer != kCacheHealthy) {
                status = kError;
                desc = "desc_remote_fcache_crashed";
            }
            if (status != nullptr) {
                passive = SpaceResult(status, desc);
                break;
            }
        }
    }

    // The record is filled at the very end, when no later check can change a result. CopyField
    // clears the rest of each field, so no older text remains.
    CopyField(record.active_status, Member(active, "space_status"));
    CopyField(record.active_desc, Member(active, "space_desc"));
    CopyField(record.passive_status, Member(passive, "space_status"));
    CopyField(record.passive_desc, Member(passive, "space_desc"));
    record.sync_progress = progress;
    // Releasing hands the list over; without a receiver, the smart pointer frees it on return.
    if (localSpaces != nullptr) {
        *localSpaces = spaces.release();
    }
}
