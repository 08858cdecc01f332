// The space-list document of the web interface: one item per local volume or LUN with its sizes,
// the verdict on its replication (the local arrays and SSD cache first, then the peer's copy, then
// DRBD, then the disks), the keys that explain it and the repairs the user may start.
#define HA_LOG_UNIT "ha_load_space"
#include "internal/ha_load_space_internal.h"
#include "internal/halog.h"
#include "internal/space_conf_internal.h"
#include "internal/text_helpers.h"

#include <string.h>

#include <memory>
#include <string>

#include <json/json.h>

#include <quelha/cib_md_info.h>
#include <quelha/cib_space_info.h>
#include <quelha/ha_drbd.h>
#include <quelha/ha_flashcache.h>
#include <quelha/ha_load_space.h>
#include <quelha/ha_repair_select.h>
#include <quelha/util.h>
#include <quelha/util_disk.h>
#include <quelha/util_facts.h>
#include <quelplatform/hacore.h>
#include <quelplatform/qlibc.h>
#include <quelplatform/storage.h>

namespace {

using quelha_internal::FieldText;
using quelha_internal::SpaceListPtr;

constexpr char kRemoteMdInfo[] = "/tmp/ha/info_md.remote";

// Condition flags of a space record and of the peer's RAID state.
constexpr unsigned kFlagNormal = 1;
constexpr unsigned kFlagCrashed = 1;
constexpr unsigned kFlagDegraded = 2;
constexpr unsigned kFlagCrashedToo = 4;
constexpr unsigned kFlagConfiguring = 8;
constexpr unsigned kPeerCrashed = 4;
constexpr unsigned kPeerDegraded = 2;
constexpr unsigned kPeerDiskCountDiffers = 0x8000;
constexpr unsigned kKindNotReplicated = 1;

struct FlashCacheConfigFree {
    void operator()(FLASHCACHE_CONFIG* config) const { QUELFlashCacheConfigFree(config); }
};
using FlashCacheConfigPtr = std::unique_ptr<FLASHCACHE_CONFIG, FlashCacheConfigFree>;

struct FsInfoFree {
    void operator()(FS_INFO* info) const { FSInfoFree(info); }
};
using FsInfoPtr = std::unique_ptr<FS_INFO, FsInfoFree>;

// done × 100 / total as a percentage rounded down and held to 0..100 (0 when total is 0), with no
// product that could wrap (no wider integer exists on every target): for done below total, the
// two decimal digits of done / total are taken one at a time, each from a remainder below total.
unsigned long long Percent(unsigned long long done, unsigned long long total) {
    if (total == 0) {
        return 0;
    }
    if (done >= total) {
        return 100;
    }
    unsigned long long percent = 0;
    unsigned long long remainder = done;
    for (int digit = 0; digit < 2; ++digit) {
        // remainder × 10 = total × quotient + next, adding remainder ten times below total.
        unsigned long long next = 0;
        unsigned long long quotient = 0;
        for (int i = 0; i < 10; ++i) {
            if (next >= total - remainder) {
                next -= total - remainder;
                ++quotient;
            } else {
                next += remainder;
            }
        }
        percent = percent * 10 + quotient;
        remainder = next;
    }
    return percent;
}

// The percentage of DRBD's resynced_percent text ("41.5" gives 41): its leading decimal digits,
// held to 0..100; a text that does not begin with a digit reads 0.
int DrbdPercent(const char* text, size_t size) {
    int value = 0;
    for (size_t i = 0; i < size && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10 + (text[i] - '0');
        if (value > 100) {
            return 100;
        }
    }
    return value;
}

// The text a space info set holds for the space; empty for a set that is no object, a space it
// lacks or a member of another kind.
std::string InfoSetText(const Json::Value& set, const std::string& name) {
    std::string text;
    if (!QUEL::HA::Lib::Util::JSON::GetStringValue(set, name, text)) {
        return std::string();
    }
    return text;
}

void Verdict(Json::Value& item, Json::Value& description, const char* status,
             const std::string& key) {
    item["status"] = status;
    description.append(key);
}

// The flags of a repair the user may start.
void Repair(Json::Value& item, bool passive, bool cache, bool degrade) {
    item["enable_repair"] = true;
    if (passive) {
        item["repair_passive"] = true;
    }
    if (cache) {
        item["repair_cache"] = true;
    }
    if (degrade) {
        item["repair_degrade"] = true;
    }
}

// The peer's state of a space in a zeroed accumulator; false (with the DEBUG line) when it cannot
// be read, the accumulator then holding what was filled before the failure.
bool PeerState(const SPACE_INFO* space, RAID_INFO& state, const char* failure) {
    memset(&state, 0, sizeof(state));
    if (HARemoteMDStatusGet(space, &state) < 0) {
        HA_LOG(DEBUG, "%s", failure);
        return false;
    }
    return true;
}

// The verdict of the peer's arrays (and of its SSD-cache array): true when it gave one.
bool PeerRaidVerdict(SPACE_INFO* space, SPACE_INFO* ssd, Json::Value& item,
                     Json::Value& description) {
    if (QLIBCFileExist(kRemoteMdInfo) != 1) {
        HA_LOG(DEBUG, "remote md info not found");
    }
    RAID_INFO peer;
    PeerState(space, peer, "Failed to get remote space status");
    RAID_INFO peerSsd;
    memset(&peerSsd, 0, sizeof(peerSsd));
    if (ssd != nullptr) {
        PeerState(ssd, peerSsd, "Failed to get remote ssd space status");
    }
    const bool complete = space->spaceStatus == 0 && peer.status == kFlagNormal &&
                          peer.buildStatus == 0 &&
                          QUELHAGetSpaceDiskCount(space) == peer.activeDiskCount;
    if (!complete) {
        return HALoadRemoteRaidStatus(&peer, &space->spaceStatus, space->spaceType, item,
                                      description) == -1;
    }
    if (ssd == nullptr) {
        return false;
    }
    const std::string ssdPath = FieldText(ssd->szPath);
    const int local = GetCibMdFlashcacheStatus(HA_NODE_LOCAL, ssdPath.c_str());
    const int remote = GetCibMdFlashcacheStatus(HA_NODE_REMOTE, ssdPath.c_str());
    if (remote == CIB_MD_FLASHCACHE_DEV_FAILED) {
        Repair(item, true, true, false);
        Verdict(item, description, "warning", "remote_ssd_raid_crashed");
        return true;
    }
    if (HALoadRemoteRaidStatus(&peerSsd, &ssd->spaceStatus, ssd->spaceType, item, description) ==
        -1) {
        return true;
    }
    if (remote != 0 && local == CIB_MD_FLASHCACHE_READY && remote != local) {
        Repair(item, true, true, false);
        Verdict(item, description, "warning", "remote_ssd_raid_crashed");
        return true;
    }
    return false;
}

// The verdict of the space's DRBD resource: true when it gave one.
bool ReplicationVerdict(const SPACE_INFO* space, Json::Value& item, Json::Value& description) {
    RAID_INFO peer;
    PeerState(space, peer, "Failed to get remote space status");
    const bool peerCrashed = (peer.status & kPeerCrashed) != 0;
    const std::string path = FieldText(space->szPath);
    char resource[128] = {};
    if (QUELDrbdGetReferNameFromPath(path.c_str(), resource) < 0) {
        HA_LOG(ERROR, "Invalid szpath");
        Repair(item, true, false, false);
        Verdict(item, description, "warning", "cannot_sync");
        return true;
    }
    HA_DRBD_STATUS status;
    memset(&status, 0, sizeof(status));
    if (DRBDCmdGetStatus(resource, &status) == -1) {
        HA_LOG(ERROR, "Failed to get drbd status: %s", path.c_str());
        Repair(item, true, false, false);
        Verdict(item, description, "warning", "cannot_sync");
        return true;
    }
    const int brief = DRBDStatusGetBrief(&status);
    if (brief == HA_DRBD_BRIEF_SYNCING && status.isp[0] != '\0') {
        Verdict(item, description, "operating", "waiting_replication");
        return true;
    }
    if (!peerCrashed && status.resynced_percent[0] != '\0') {
        int percent = DrbdPercent(status.resynced_percent, sizeof(status.resynced_percent));
        if (percent == 100) {
            percent = 99;
        }
        Verdict(item, description, "operating", FormattedString("syncing (%d%%)", percent));
        return true;
    }
    if (brief == HA_DRBD_BRIEF_WAIT_PEER || brief == HA_DRBD_BRIEF_OTHER) {
        if (!HAIsHeartbeatLinkDown()) {
            Repair(item, true, false, false);
        }
        Verdict(item, description, "warning", "cannot_sync");
        return true;
    }
    return false;
}

// The verdict of one space; the SSD space is the space's own (null when it has none).
void Decide(SPACE_INFO* space, SPACE_INFO* ssd, int ssdState, bool fsGood,
            const Json::Value& localInfo, const Json::Value& remoteInfo, const std::string& name,
            Json::Value& item, Json::Value& description) {
    // The local arrays: a rebuild outside a parity check makes the space "building".
    unsigned long long total = 0;
    unsigned long long done = 0;
    bool building = false;
    for (const RAID_INFO* raid = space->raidList; raid != nullptr; raid = raid->next) {
        const bool rebuilding = raid->buildStatus != 0 && !HAIfParityCheck(raid->mdNum);
        building = building || rebuilding;
        total += raid->ullRebuildTotal;
        done += rebuilding ? raid->ullRebuildDone : raid->ullRebuildTotal;
    }
    const unsigned long long localPercent = Percent(done, total);
    const RAID_INFO* ssdRaid = ssd != nullptr ? ssd->raidList : nullptr;
    const unsigned long long ssdPercent =
        ssdRaid != nullptr ? Percent(ssdRaid->ullRebuildDone, ssdRaid->ullRebuildTotal) : 0;
    const bool expanding = space->spaceState == 5 || space->spaceState == 6;
    const unsigned flags = space->spaceStatus;

    if ((space->kindFlags & kKindNotReplicated) != 0) {
        Verdict(item, description, "warning", "vtq_not_supported");
    } else if (building) {
        if (!expanding) {
            Verdict(item, description, "operating",
                    FormattedString("local_raid_rebuilding (%llu%%)", localPercent));
        } else if (ssdState == HA_FCACHE_STATUS_REBUILDING) {
            Verdict(item, description, "operating",
                    FormattedString("local_ssd_raid_rebuilding (%llu%%)", ssdPercent));
        } else {
            Verdict(item, description, "operating",
                    FormattedString("local_raid_expanding (%llu%%)", localPercent));
        }
    } else if (ssdState == HA_FCACHE_STATUS_REBUILDING) {
        Verdict(item, description, "operating",
                FormattedString("local_ssd_raid_rebuilding (%llu%%)", ssdPercent));
    } else if (!HAIsSpaceBackgroundChecking(space) && space->statusValue != 1) {
        Verdict(item, description, "operating", "waiting_construction");
    } else if (QUELSpaceIsActing(space, 0) == 1) {
        Verdict(item, description, "operating", "waiting_construction");
    } else if ((flags & kFlagConfiguring) != 0) {
        Verdict(item, description, "operating", "waiting_construction");
    } else if ((flags & (kFlagCrashed | kFlagCrashedToo)) != 0) {
        Repair(item, false, false, false);
        Verdict(item, description, "error", "local_raid_crashed");
    } else if (!fsGood && QUELSpaceIsActing(space, 0) == 0) {
        Repair(item, false, false, false);
        Verdict(item, description, "error", "local_raid_crashed");
    } else if (ssdState == HA_FCACHE_STATUS_DEV_FAILED || ssdState == HA_FCACHE_STATUS_CRASHED) {
        Repair(item, false, true, false);
        Verdict(item, description, "error", "local_ssd_raid_crashed");
    } else if ((flags & kFlagDegraded) != 0) {
        Repair(item, false, false, true);
        Verdict(item, description, "warning", "local_raid_degraded");
    } else if (ssdState == HA_FCACHE_STATUS_DEGRADED) {
        Repair(item, false, true, true);
        Verdict(item, description, "warning", "local_ssd_raid_degraded");
    } else if (HANodeStatusGet(HA_NODE_REMOTE) == HA_NODE_STATUS_EMPTY) {
        Verdict(item, description, "no_replication", "desc_no_passive");
    } else if (HANodeRoleTypeGet(HA_NODE_REMOTE) != HA_ROLE_PASSIVE) {
        Verdict(item, description, "cannot_replicate", "desc_passive_offline");
    } else if (PeerRaidVerdict(space, ssd, item, description) ||
               ReplicationVerdict(space, item, description)) {
        // The peer's copy or the replication gave the verdict.
    } else if (InfoSetText(localInfo, name) == "warning") {
        Verdict(item, description, "warning", "local_disk_unhealthy");
    } else if (InfoSetText(remoteInfo, name) == "warning") {
        Verdict(item, description, "warning", "remote_disk_unhealthy");
    } else {
        Verdict(item, description, "normal", "");
    }
}

// The item of one space.
Json::Value SpaceItem(SPACE_INFO* space, const Json::Value& localInfo,
                      const Json::Value& remoteInfo) {
    const std::string path = FieldText(space->szPath);
    const std::string name = QUEL::KWS::STORAGE_WEBUTILS::Volume::ToUISpaceID(
        space->spaceType, FieldText(space->szReferencePath));
    Json::Value item(Json::objectValue);
    item["name"] = name;
    item["enable_repair"] = false;
    item["repair_passive"] = false;
    item["repair_cache"] = false;
    item["repair_degrade"] = false;
    item["min_size"] = Json::UInt64(QUEL::HA::Lib::Space::GetSpaceMinSize(space));
    item["status"] = "";
    const unsigned type = space->spaceType;
    item["type"] = type == QUEL_SPACE_TYPE_VOLUME ? "volume"
                   : type == QUEL_SPACE_TYPE_LUN  ? "lun"
                                                  : "unknown";
    if (path != FieldText(space->szPoolPath) || type == QUEL_SPACE_TYPE_POOL) {
        item["raid_type"] = "multiple";
    } else {
        item["raid_type"] = (type & 0x13) != 0 ? "single" : "unknown";
    }

    bool fsGood = true;
    if (type == QUEL_SPACE_TYPE_VOLUME) {
        FS_INFO* read = nullptr;
        const int found = FSInfoGet(path.c_str(), &read);
        FsInfoPtr fs(read);
        if (found > 0 && fs != nullptr) {
            item["free_size"] = std::to_string(fs->ullFreeSize);
            item["total_size"] = std::to_string(fs->ullTotalSize);
            fsGood = fs->state == 1;
        } else {
            item["free_size"] = "";
            item["total_size"] = "";
            fsGood = false;
        }
    } else {
        item["free_size"] = "";
        item["total_size"] = std::to_string(space->ullDevSize);
    }

    // This space's own SSD cache: the outputs start empty and are released with the item.
    SPACE_INFO* ssdRecord = nullptr;
    FLASHCACHE_CONFIG* configRecord = nullptr;
    const int ssdState = HAGetLocalFlashcacheStatus(space, &ssdRecord, &configRecord);
    SpaceListPtr ssd(ssdRecord);
    FlashCacheConfigPtr config(configRecord);
    config.reset();

    Json::Value description(Json::arrayValue);
    Decide(space, ssd.get(), ssdState, fsGood, localInfo, remoteInfo, name, item, description);
    item["min_ssd_size"] =
        Json::UInt64(ssd != nullptr ? QUEL::HA::Lib::Space::GetSpaceMinSize(ssd.get()) : 0);
    item["description"] = description;
    return item;
}

}  // namespace

int HALoadRemoteRaidStatus(RAID_INFO const* status, unsigned int const* localFlags,
                           unsigned int referenceType, Json::Value& item,
                           Json::Value& description) {
    if (status == nullptr) {
        return 0;
    }
    const bool ssd = referenceType == QUEL_SPACE_TYPE_SSD;
    const std::string prefix = ssd ? "remote_ssd_raid_" : "remote_raid_";
    // Repairs are offered only for a space that is sound here.
    const bool repair = localFlags != nullptr && *localFlags == 0;
    if ((status->status & kPeerCrashed) != 0) {
        if (repair) {
            Repair(item, true, ssd, false);
        }
        Verdict(item, description, "warning", prefix + "crashed");
        return -1;
    }
    if (status->buildStatus != 0) {
        const int percent =
            static_cast<int>(Percent(status->ullRebuildDone, status->ullRebuildTotal));
        item["status"] = "operating";
        description.append(status->status == kFlagNormal
                               ? FormattedString("%sexpanding (%d%%)", prefix.c_str(), percent)
                               : FormattedString("%srebuilding (%d%%)", prefix.c_str(), percent));
        return -1;
    }
    if ((status->status & kPeerDegraded) != 0) {
        if (repair) {
            Repair(item, true, ssd, true);
        }
        Verdict(item, description, "warning", prefix + "degraded");
        return -1;
    }
    if ((status->status & kPeerDiskCountDiffers) != 0) {
        if (repair) {
            Repair(item, true, false, false);
        }
        Verdict(item, description, "warning", "remote_expandable_by_add_disk");
        return -1;
    }
    return 0;
}

bool HALoadSpace(Json::Value& out) {
    const Json::Value localInfo = GetCibSpaceInfo(HA_NODE_LOCAL);
    const Json::Value remoteInfo = GetCibSpaceInfo(HA_NODE_REMOTE);
    SPACE_INFO* list = nullptr;
    if (QUELSpaceInfoEnum(QUEL_SPACE_TYPE_VOLUME | QUEL_SPACE_TYPE_LUN, &list) < 0) {
        HA_LOG(ERROR, "Failed to enum spaces");
        return false;
    }
    SpaceListPtr spaces(list);
    Json::Value items(Json::arrayValue);
    for (SPACE_INFO* space = spaces.get(); space != nullptr; space = space->next) {
        items.append(SpaceItem(space, localInfo, remoteInfo));
    }
    if (!out.isObject()) {
        out = Json::Value(Json::objectValue);
    }
    out["spaces"] = items;
    return true;
}
