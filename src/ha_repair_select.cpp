// Repair disk selection and space queries of the replicated spaces.
#define HA_LOG_UNIT "ha_repair_select"
#include "internal/halog.h"

#include <errno.h>
#include <string.h>

#include <set>
#include <string>
#include <vector>

#include <json/json.h>

#include <quelha/cib_md_info.h>
#include <quelha/ha_repair_select.h>
#include <quelha/ha_space.h>
#include <quelha/ha_space_record.h>
#include <quelplatform/hacore.h>
#include <quelplatform/qlibc.h>
#include <quelplatform/storage.h>

#include "internal/text_helpers.h"

using quelha_internal::FieldText;

namespace {

// The active record is tried first and this one only when that gives nothing for the space. The
// doubled slash in both paths counts as one.
const char kSpaceInfo[] = "/var/lib/ha//space_info";
const char kSpaceInfoActive[] = "/var/lib/ha//sync/space_info.active";

// The whole disk of a member's device path ("/dev/sdb5" gives "/dev/sdb"), into a buffer as large
// as the member's own field. False when the platform cannot tell it.
bool WholeDisk(const RAID_MEMBER& member, std::string& disk) {
    char buffer[sizeof(member.szDev)] = {0};
    if (DiskPartitionNumRemove(FieldText(member.szDev).c_str(), buffer, sizeof(buffer)) != 0) {
        HA_LOG(ERROR, "Failed to remove partition number of %s", FieldText(member.szDev).c_str());
        return false;
    }
    disk = FieldText(buffer);
    return true;
}

// A member of the peer's RAID info set entry; null when the entry is no object or lacks it.
const Json::Value& Member(const Json::Value& object, const char* name) {
    static const Json::Value kNull;
    if (!object.isObject()) {
        return kNull;
    }
    const Json::Value* found = object.find(name, name + strlen(name));
    return found != nullptr ? *found : kNull;
}

// Numbers of the peer's set; a member of another type or range reads as 0.
unsigned UInt(const Json::Value& value) {
    // A bad value therefore adds no bits and no amount to the totals that HARemoteMDStatusGet
    // builds.
    return value.isUInt() ? value.asUInt() : 0;
}

unsigned long long UInt64(const Json::Value& value) {
    return value.isUInt64() ? value.asUInt64() : 0;
}

// Removes the stored disks that the current layout of the space still holds at work: every
// stored array must be there for each current array, and a working member takes away the first
// stored disk (in key order) at its location. False after an ERROR line.
bool RemoveWorkingDisks(const SPACE_INFO& current, PVARepairSpaceData& stored) {
    // What is left in the record afterwards is what needs repair. If it lists 0-1, 0-2 and 0-3 and
    // the current members at 0-1 and 0-2 have status 1, only 0-3 remains. Stored arrays that the
    // current layout lacks keep all their disks. On false some disks may already be gone, so the
    // record must not be used further.
    for (const RAID_INFO* raid = current.raidList; raid != nullptr; raid = raid->next) {
        const std::string raidPath = FieldText(raid->szPath);
        HA_LOG(DEBUG, "raid: %s", raidPath.c_str());
        const auto array = stored.raids.find(raidPath);
        if (array == stored.raids.end()) {
            HA_LOG(ERROR, "Failed to get space record from conf file");
            return false;
        }
        for (const RAID_MEMBER* member = raid->members; member != nullptr; member = member->next) {
            HA_LOG(DEBUG, "disk: %s; disk status: %u", FieldText(member->szDev).c_str(),
                   member->status);
            if (member->status != 1) {
                continue;
            }
            std::string disk;
            if (!WholeDisk(*member, disk)) {
                return false;
            }
            unsigned unit = 0;
            unsigned slot = 0;
            // Disks are matched by location and not by name, because the dev kept in a record can
            // be out of date.
            if (QUELHAGetDiskLocByDev(disk.c_str(), &unit, &slot, nullptr) != 0) {
                HA_LOG(ERROR, "Failed to get disk location");
                return false;
            }
            const std::string location = std::to_string(unit) + "-" + std::to_string(slot);
            HA_LOG(DEBUG, "disk location: %s", location.c_str());
            auto& disks = array->second.disks;
            for (auto it = disks.begin(); it != disks.end(); ++it) {
                if (it->second.index == location) {
                    // Erasing invalidates the iterator, so the loop has to end right here.
                    disks.erase(it);
                    break;
                }
            }
        }
    }
    return true;
}

}  // namespace

// Loads the stored record, strikes out the disks that work now and hands over the rest by array.
// The id is set only on success, and it is computed again from type and pool path instead of being
// taken from the record.
int QUELHAGetUsedToRepairDisk(const std::string& spaceKey, std::string& spaceId,
                              std::vector<PVARepairRaidData>& arrays) {
    HA_LOG(DEBUG, "space: %s", spaceKey.c_str());
    PVARepairSpaceData stored;
    if (!HAGetSpaceRecordFromConf(kSpaceInfoActive, spaceKey, stored) &&
        !HAGetSpaceRecordFromConf(kSpaceInfo, spaceKey, stored)) {
        HA_LOG(ERROR, "Failed to get need repair disk");
        return -1;
    }
    // A space that is gone, or has no arrays now, needs every stored disk.
    const QUEL::KWS::STORAGE_MANAGER::SpaceInfoPtr current =
        QUEL::KWS::STORAGE_MANAGER::Space(stored.path).GetCurrent();
    if (current != nullptr && current->raidList != nullptr &&
        !RemoveWorkingDisks(*current, stored)) {
        HA_LOG(ERROR, "Failed to get need repair disk");
        return -1;
    }
    // Arrays with no disks left are handed over too. They are appended, and the check below covers
    // the whole vector, so the caller should pass it in empty.
    for (const auto& entry : stored.raids) {
        arrays.push_back(entry.second);
    }
    bool needed = false;
    for (const PVARepairRaidData& array : arrays) {
        needed = needed || array.hasNeedRepairDisk();
    }
    // Having nothing to repair also returns -1, with a WARN line instead of an ERROR; by then the
    // arrays have been filled.
    if (!needed) {
        HA_LOG(WARN, "Can not to get need repair disk");
        return -1;
    }
    HA_LOG(DEBUG, "Get disk list success");
    spaceId =
        QUEL::KWS::STORAGE_MANAGER::StorageUtil::ToUISpaceID(stored.space_type, stored.pool_path);
    return 0;
}

bool HAGetUsedDisk(const SPACE_INFO* spaces, std::set<std::string>& disks) {
    if (spaces == nullptr) {
        HA_LOG(ERROR, "Failed to get used disk: null list");
        return false;
    }
    // The set is emptied only once the list is known to be there; if a member then fails, the set
    // holds the disks found so far. /dev/sdb1 and /dev/sdb5 end up as one /dev/sdb.
    disks.clear();
    for (const SPACE_INFO* space = spaces; space != nullptr; space = space->next) {
        for (const RAID_INFO* raid = space->raidList; raid != nullptr; raid = raid->next) {
            for (const RAID_MEMBER* member = raid->members; member != nullptr;
                 member = member->next) {
                std::string disk;
                if (!WholeDisk(*member, disk)) {
                    return false;
                }
                disks.insert(disk);
            }
        }
    }
    return true;
}

int QUELHAGetUsedDisk(const SPACE_INFO* spaces, PQLIBSZLIST* list) {
    if (list == nullptr || *list == nullptr) {
        HA_LOG(ERROR, "%s", strerror(EINVAL));
        return -1;
    }
    if (spaces == nullptr) {
        HA_LOG(ERROR, "Failed to get used disk: null list");
        return -1;
    }
    std::set<std::string> disks;
    if (!HAGetUsedDisk(spaces, disks)) {
        HA_LOG(ERROR, "Failed to get used disk set");
        return -1;
    }
    // The disks are gathered before the list is emptied, so a failure up to here leaves the
    // caller's list as it was; a failed push leaves it partly filled.
    QLIBCSzListRemoveAll(*list);
    for (const std::string& disk : disks) {
        if (QLIBCSzListPush(list, disk.c_str()) != 0) {
            HA_LOG(ERROR, "Failed to push list to dev list");
            return -1;
        }
    }
    return 0;
}

int HARemoteMDStatusGet(const SPACE_INFO* space, RAID_INFO* status) {
    if (space == nullptr || status == nullptr) {
        HA_LOG(ERROR, "%s", strerror(EINVAL));
        return -1;
    }
    if (HANodeStatusGet(HA_NODE_REMOTE) != HA_NODE_STATUS_ONLINE) {
        HA_LOG(DEBUG, "Remote node not online");
        return -1;
    }
    // Folds all arrays of the space into one result: status bits are joined with OR, counts and
    // rebuild progress are summed, so 30 of 100 and 50 of 100 give 80 of 200. Only this field is
    // reset here; the caller must zero the others before the call.
    status->status = 1;
    const Json::Value set = GetCibMdInfo(HA_NODE_REMOTE);
    if (!set.isObject()) {
        return -1;
    }
    for (const RAID_INFO* raid = space->raidList; raid != nullptr; raid = raid->next) {
        const std::string path = FieldText(raid->szPath);
        // The peer's set is keyed without the directory: "/dev/md2" is looked up as "md2".
        const std::string name = path.compare(0, 5, "/dev/") == 0 ? path.substr(5) : path;
        const Json::Value* entry = set.find(name.data(), name.data() + name.size());
        if (entry == nullptr || !entry->isObject()) {
            // An array unknown to the peer adds this bit and nothing else. One array with
            // MD_STATUS 1 and one missing give 1 | 1 | 4 = 5.
            status->status |= 4;
            continue;
        }
        status->status |= UInt(Member(*entry, "MD_STATUS"));
        status->buildStatus |= UInt(Member(*entry, "MD_REBUILD_MODE"));
        status->ullRebuildDone += UInt64(Member(*entry, "MD_REBUILD_DONE"));
        status->ullRebuildTotal += UInt64(Member(*entry, "MD_REBUILD_TOTAL"));
        status->activeDiskCount += UInt(Member(*entry, "MD_ACTIVE_DISK_COUNT"));
        // The local design is compared with the peer's. A count missing from the entry reads as 0
        // and so also sets the bit, unless the local count is 0.
        if (raid->designedDiskCount != UInt(Member(*entry, "MD_DESIGNED_DISK_COUNT"))) {
            status->status |= 0x8000;
        }
    }
    return 0;
}

int HAGetSpacePathList(const SPACE_INFO* spaces, char* buffer, int size) {
    if (buffer == nullptr || size < 1) {
        HA_LOG(ERROR, "%s", strerror(EINVAL));
        return -1;
    }
    PQLIBSZLIST list = QLIBCSzListAlloc(1024);
    if (list == nullptr) {
        HA_LOG(ERROR, "Failed to allocate");
        return -1;
    }
    QLIBCSzListRemoveAll(list);
    // Cleared before the loop, so the caller finds an empty text if building the list fails.
    memset(buffer, 0, static_cast<size_t>(size));
    int result = 0;
    for (const SPACE_INFO* space = spaces; space != nullptr && result == 0; space = space->next) {
        const std::string path = FieldText(space->szPath);
        bool listed = false;
        // Each path is listed once, even when several spaces in the chain share it.
        for (int i = 0; i < QLIBCSzListCount(list) && !listed; ++i) {
            const char* entry = QLIBCSzListGet(list, i);
            listed = entry != nullptr && path == entry;
        }
        if (listed) {
            continue;
        }
        // Sorting after each push makes the text independent of the order of the chain. A failure
        // only sets the result, which ends the loop and still leads to the one place where the
        // list is freed.
        if (QLIBCSzListPush(&list, path.c_str()) != 0 ||
            QLIBCSzListSortItems(list, QLIBC_SZLIST_SORT_ASCENDING) != 0) {
            HA_LOG(ERROR, "Failed to allocate");
            result = -1;
        }
    }
    // The text is written whole or not at all: a cut list would name fewer spaces than there are.
    if (result == 0 && QLIBCSzListDump2Str(list, " ", buffer, size) < 0) {
        HA_LOG(ERROR, "Failed to dump list to string");
        result = -1;
    }
    QLIBCSzListFree(list);
    return result;
}

unsigned int QUELHAGetSpaceDiskCount(const SPACE_INFO* space) {
    if (space == nullptr) {
        return 0;
    }
    unsigned int count = 0;
    for (const RAID_INFO* raid = space->raidList; raid != nullptr; raid = raid->next) {
        // Adds up the counts of the arrays, not distinct disks: a disk with partitions in two
        // arrays counts twice, whereas HAGetUsedDisk names it once.
        count += raid->activeDiskCount;
    }
    return count;
}
