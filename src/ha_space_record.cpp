// Space and disk records of the replicated spaces: device paths from disk locations, member lists,
// the space and disk record files, and the removal of one local space.
#define HA_LOG_UNIT "ha_space_record"
#include "internal/halog.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>

#include <memory>
#include <string>

#include <json/json.h>

#include <quelha/ha.h>
#include <quelha/ha_drbd.h>
#include <quelha/ha_flashcache.h>
#include <quelha/ha_repair_select.h>
#include <quelha/ha_space.h>
#include <quelha/ha_space_record.h>
#include <quelha/util.h>
#include <quelplatform/hacore.h>
#include <quelplatform/qlibc.h>
#include <quelplatform/quelenv.h>
#include <quelplatform/storage.h>

#include "internal/text_helpers.h"

using quelha_internal::FieldText;

namespace {

// The live record file. HADumpSpaceInfo replaces it by rename, so a reader finds either the old
// content or the new one. The double slash counts as a single one in a path.
const char kSpaceInfo[] = "/var/lib/ha//space_info";
const char kSpaceInfoActive[] = "/var/lib/ha//sync/space_info.active";
const char kDiskInfo[] = "/var/lib/ha//disk_info";
// A fixed name shared by each run of HADumpDiskInfo, which is why that function takes a lock
// before touching it.
const char kDiskInfoTmp[] = "/var/lib/ha//disk_info.tmp";
// Layout of one key and value in both sections of the disk record: location 1-3 with serial ABC
// becomes a tab, then 1-3=ABC and a line end.
const char kSectionFormat[] = "\t%s=%s\n";

struct HashFree {
    void operator()(QLIBC_SZHASH* hash) const { QLIBCSzHashFree(hash); }
};
using HashPtr = std::unique_ptr<QLIBC_SZHASH, HashFree>;

// Frees the enumerated disks as one list, so HAGetDevByDiskLoc can return from the middle of its
// loop without releasing them itself.
struct DiskInfoRelease {
    void operator()(DISK_INFO* list) const { DiskInfoFree(list); }
};

// Copies the text whole with its terminator into the buffer; false when it does not fit (the
// buffer is left as it was).
bool CopyWhole(const std::string& text, char* buffer, size_t size) {
    // Equal sizes are refused because the terminator needs a byte: a buffer of 128 takes up to 127
    // characters.
    if (text.size() >= size) {
        return false;
    }
    memcpy(buffer, text.c_str(), text.size() + 1);
    return true;
}

// Unit and slot of a location text "<unit>-<slot>"; what does not parse stays 0.
void ParseLocation(const char* text, unsigned& unit, unsigned& slot) {
    // "2-5" gives unit 2 and slot 5, "3" gives unit 3 and leaves the slot alone, and "x" matches
    // nothing. The caller must therefore set both to 0 beforehand.
    if (sscanf(text, "%u-%u", &unit, &slot) < 1) {
        unit = 0;
    }
}

// The object that the space record file holds; an empty object when it is missing, does not
// parse or holds no object.
Json::Value LoadSpaceRecords(const char* path) {
    Json::Value records = HAFile2Json(path);
    if (!records.isObject()) {
        return Json::Value(Json::objectValue);
    }
    return records;
}

// Gives the record file its second name in the sync folder: the link is made under a temporary
// name there and renamed over the old link, so that the old link stays until the new one is in
// place. False when it could not be made (the old link stays then).
bool LinkIntoSyncFolder() {
    // The link has to be made anew after each dump: the record file was replaced by rename, so the
    // old link still leads to the former file.
    char tmp[4096] = {0};
    // A fresh name beside the link; the file the platform makes for it gives way to the link.
    if (QLIBCFileITmpName(kSpaceInfoActive, tmp, sizeof(tmp)) != 0) {
        return false;
    }
    const std::string name = FieldText(tmp);
    // The placeholder must go first, since a link cannot be created under a name that exists. If
    // either step fails, the temporary name is cleaned up and the old link has not been touched.
    if (!quelenv::node::Remove(name) || !quelenv::node::Link(kSpaceInfo, name)) {
        quelenv::node::Remove(name);
        return false;
    }
    if (!quelenv::node::Rename(name, kSpaceInfoActive)) {
        quelenv::node::Remove(name);
        return false;
    }
    // A rename between two names of one file leaves both: the link was in place already.
    if (quelenv::node::Exists(name)) {
        quelenv::node::Remove(name);
    }
    return true;
}

}  // namespace

// Asks the platform for the device at the position first and, if that fails, searches the SSD
// cache disks for one that reports the same unit and slot. A partition other than 0 then turns the
// disk path into the partition path. The result is 0 only if the final device exists; after a
// failure the buffer may still hold a path, so callers must go by the return value.
int HAGetDevByDiskLoc(char* buffer, int size, unsigned int unit, unsigned int slot,
                      unsigned int partition) {
    if (buffer == nullptr || size < 1) {
        HA_LOG(ERROR, "%s", strerror(EINVAL));
        return -1;
    }
    memset(buffer, 0, static_cast<size_t>(size));
    // The platform call takes the slot before the unit, the reverse of this function's own order.
    if (QUELDiskDevicePathGetByPosition(static_cast<int>(slot), static_cast<int>(unit), buffer,
                                        size) != 0) {
        HA_LOG(ERROR, "Failed to get dev path from %u-%u-%u", unit, slot, partition);
        // Cleared again because the failed call may have written to it; an empty first byte is
        // what marks "not found" after the search.
        memset(buffer, 0, static_cast<size_t>(size));
        DISK_INFO* found = nullptr;
        if (DiskInfoEnum(QUEL_DISK_KIND_SSD_CACHE, &found) < 0) {
            HA_LOG(ERROR, "Failed to disk info enum of ssd cache");
            return -1;
        }
        const std::unique_ptr<DISK_INFO, DiskInfoRelease> ssds(found);
        for (const DISK_INFO* disk = ssds.get(); disk != nullptr; disk = disk->next) {
            const std::string path = FieldText(disk->szPath);
            unsigned diskUnit = 0;
            unsigned diskSlot = 0;
            // A cache disk whose location cannot be read ends the whole search, even if a later
            // disk would have matched.
            if (QUELHAGetDiskLocByDev(path.c_str(), &diskUnit, &diskSlot, nullptr) != 0) {
                HA_LOG(ERROR, "Failed to get the disk location");
                return -1;
            }
            if (diskUnit == unit && diskSlot == slot) {
                if (!CopyWhole(path, buffer, static_cast<size_t>(size))) {
                    HA_LOG(ERROR, "Device path %s does not fit %d bytes", path.c_str(), size);
                    return -1;
                }
                HA_LOG(ERROR, "but find ssd %s on %u-%u", path.c_str(), unit, slot);
                break;
            }
        }
        if (buffer[0] == '\0') {
            return -1;
        }
    }
    if (partition != 0) {
        // The partition path is built in its own buffer because the disk path in the caller's
        // buffer is the input of the same call.
        char part[128] = {0};
        if (QUELDiskDevicePartitionPathGet(buffer, static_cast<int>(partition), part,
                                           sizeof(part)) != 0) {
            HA_LOG(ERROR, "Failed to get part path from %u-%u-%u", unit, slot, partition);
            return -1;
        }
        const std::string path = FieldText(part);
        if (!CopyWhole(path, buffer, static_cast<size_t>(size))) {
            HA_LOG(ERROR, "Device path %s does not fit %d bytes", path.c_str(), size);
            return -1;
        }
    }
    return HADevIsExist(buffer) == 0 ? 0 : -1;
}

int HADiskLocListToDevList(const QLIBSZLIST* locations, PQLIBSZLIST* devices) {
    if (locations == nullptr || devices == nullptr || *devices == nullptr) {
        HA_LOG(ERROR, "%s", strerror(EINVAL));
        return -1;
    }
    // Old entries are dropped, so the result holds only the devices of these locations, in their
    // order. An empty location list gives an empty result and 0.
    QLIBCSzListRemoveAll(*devices);
    const int count = QLIBCSzListCount(locations);
    for (int i = 0; i < count; ++i) {
        const char* location = QLIBCSzListGet(locations, i);
        if (location == nullptr) {
            continue;
        }
        unsigned unit = 0;
        unsigned slot = 0;
        ParseLocation(location, unit, slot);
        char path[128] = {0};
        // The first location without a device ends the conversion. The list then holds the devices
        // found so far and still belongs to the caller.
        if (HAGetDevByDiskLoc(path, sizeof(path), unit, slot, 0) != 0) {
            HA_LOG(ERROR, "Failed to get disk info for %s", location);
            return -1;
        }
        // The push takes the address of the caller's pointer because the list may move as it
        // grows; copies of the old pointer must not be used afterwards.
        if (QLIBCSzListPush(devices, path) != 0) {
            HA_LOG(ERROR, "Failed to push list to dev list");
            return -1;
        }
    }
    return 0;
}

// Appends to the list without clearing it, unlike HADiskLocListToDevList, so the members of
// several arrays can be gathered in one list.
int HAGetRaidDevList(const RAID_MEMBER* first, PQLIBSZLIST* list, int removePartition) {
    if (first == nullptr || list == nullptr || *list == nullptr) {
        HA_LOG(ERROR, "%s", strerror(EINVAL));
        return -1;
    }
    for (const RAID_MEMBER* member = first; member != nullptr; member = member->next) {
        std::string name = FieldText(member->szDev);
        if (removePartition) {
            char disk[1024] = {0};
            // Runs before the status test below, so a name that cannot be shortened fails the call
            // even for a member that would have been skipped.
            if (DiskPartitionNumRemove(name.c_str(), disk, sizeof(disk)) != 0) {
                HA_LOG(ERROR, "Failed to remove partition number of %s", name.c_str());
                return -1;
            }
            name = FieldText(disk);
        }
        // Members with one of these status values are left out of the list without an error.
        if (member->status == 2 || member->status == 4 || member->status == 32) {
            continue;
        }
        if (QLIBCSzListPush(list, name.c_str()) != 0) {
            HA_LOG(ERROR, "Failed to push list to dev list");
            return -1;
        }
    }
    return 0;
}

// Writes the space records first and the disk records second. The space records come from the full
// enumeration whatever the caller passes; spaces only narrows whose disks are collected, and
// extraDisks adds further ones. If the space records cannot be written, the disk records are not
// attempted.
int QUELHADumpDiskConf(const SPACE_INFO* spaces, const QLIBSZLIST* extraDisks) {
    HA_LOG(DEBUG, "%s", "QUELHADumpDiskConf");
    SPACE_INFO* listed = nullptr;
    if (QUELSpaceInfoEnum(31, &listed) < 0) {
        HA_LOG(ERROR, "Failed to get space info");
        return -1;
    }
    const QUEL::KWS::STORAGE_MANAGER::SpaceInfoPtr all(listed);
    if (all != nullptr && HADumpSpaceInfo(all.get()) != 0) {
        HA_LOG(ERROR, "Failed to dump space info from list");
        return -1;
    }
    PQLIBSZLIST list = QLIBCSzListAlloc(1024);
    if (list == nullptr) {
        HA_LOG(ERROR, "Failed to alloc");
        return -1;
    }
    QLIBCSzListRemoveAll(list);
    int result = 0;
    // Points either into the caller's list or into all, which therefore has to live until the
    // disks are collected.
    const SPACE_INFO* used = spaces != nullptr ? spaces : all.get();
    if (used != nullptr && QUELHAGetUsedDisk(used, &list) != 0) {
        HA_LOG(ERROR, "Failed to get used disk");
        // The steps from here set result instead of returning, so the list is freed at one place
        // below.
        result = -1;
    } else if (extraDisks != nullptr && QLIBCSzListOr(&list, extraDisks) == 0) {
        HA_LOG(ERROR, "Failed to merge used disks");
        result = -1;
    } else if (HADumpDiskInfo(list) != 0) {
        HA_LOG(ERROR, "Failed to dump disk info from list");
        result = -1;
    }
    // The list may have moved while it grew: it is released through the pointer it has now.
    QLIBCSzListFree(list);
    return result;
}

int HADumpSpaceInfo(const SPACE_INFO* spaces) {
    if (spaces == nullptr) {
        HA_LOG(ERROR, "%s", strerror(EINVAL));
        return -1;
    }
    // Spaces that are not listed, or are skipped, keep their last good entry.
    Json::Value records = LoadSpaceRecords(kSpaceInfo);
    for (const SPACE_INFO* space = spaces; space != nullptr; space = space->next) {
        const std::string path = FieldText(space->szPath);
        HA_LOG(DEBUG, "Dump spaces config: %s", path.c_str());
        // A space with a status other than 0 is passed over, so its present state does not
        // overwrite the entry read from the file.
        if (space->spaceStatus != 0) {
            continue;
        }
        const PVARepairSpaceData record(*space);
        // Adds the entry or replaces the one under the same key. Entries of spaces that no longer
        // exist are not removed here.
        records[record.key] = record.toJson();
        HA_LOG(NOTICE, "HA dump space conf: %s", path.c_str());
    }
    char tmp[4096] = {0};
    if (QLIBCFileITmpName(kSpaceInfo, tmp, sizeof(tmp)) != 0) {
        HA_LOG_PLATFORM(ERROR, "Failed to make a temporary name for %s", kSpaceInfo);
        return -1;
    }
    const std::string name = FieldText(tmp);
    // Success is 1 for this helper, not 0. The content goes to the temporary name, so a failed
    // write leaves the live record file as it was.
    if (HAJson2File(name.c_str(), records) != 1) {
        HA_LOG(ERROR, "Failed to save json conf to file");
        quelenv::node::Remove(name);
        return -1;
    }
    if (!quelenv::node::Rename(name, kSpaceInfo)) {
        // Logged before the removal, because that call could change errno.
        HA_LOG(ERROR, "Failed to rename %s to %s: %s", name.c_str(), kSpaceInfo, strerror(errno));
        quelenv::node::Remove(name);
        return -1;
    }
    // Only the active node offers its records in the sync folder. The record file is already in
    // place, so a link that fails is logged and the dump still returns 0.
    if (QUELHAIsActive() == 1 && !LinkIntoSyncFolder()) {
        HA_LOG(ERROR, "Failed to link space info into sync folder");
    }
    HA_LOG(NOTICE, "HA dump space conf finished");
    return 0;
}

int HADumpDiskInfo(const QLIBSZLIST* disks) {
    if (disks == nullptr) {
        HA_LOG(ERROR, "%s", strerror(EINVAL));
        return -1;
    }
    // The handle lives until the function returns, so the lock spans the removal, the filling and
    // the final rename of the shared temporary file.
    const QUEL::HA::Lib::Util::ResourceLockHandle lock =
        QUEL::HA::Lib::Util::lockResource(HA_LOCK_DISK_INFO_DUMP, 15);
    if (!lock) {
        HA_LOG(ERROR, "Failed to lock for construct remote cache");
        return -1;
    }
    const int count = QLIBCSzListCount(disks);
    HA_LOG(DEBUG, "Dump disk config: %d", count);
    // Sections are added to the file, so leftovers of a run that failed midway would stay in it.
    // The error returns below leave the temporary file behind and rely on this removal in the next
    // run.
    quelenv::node::Remove(kDiskInfoTmp);
    HashPtr serials(QLIBCSzHashAlloc(1024));
    if (!serials) {
        HA_LOG(ERROR, "Failed to allocate");
        return -1;
    }
    if (QLIBCFileTouch(kDiskInfoTmp) != 0) {
        HA_LOG(ERROR, "Failed to touch %s", kDiskInfoTmp);
        return -1;
    }
    for (int i = 0; i < count; ++i) {
        const char* disk = QLIBCSzListGet(disks, i);
        if (disk == nullptr) {
            continue;
        }
        HA_LOG(DEBUG, "disk: %s", disk);
        unsigned unit = 0;
        unsigned slot = 0;
        // One disk without a location or serial ends the dump. The live disk record then keeps its
        // former content, as the rename comes last.
        if (QUELHAGetDiskLocByDev(disk, &unit, &slot, nullptr) != 0) {
            HA_LOG(ERROR, "Failed to get disk location");
            return -1;
        }
        char serial[256] = {0};
        if (DiskSerialGet(disk, serial, sizeof(serial)) != 0) {
            HA_LOG(ERROR, "Failed to get serial");
            return -1;
        }
        // The same "<unit>-<slot>" form that ParseLocation reads: unit 1 and slot 3 give "1-3".
        const std::string location = std::to_string(unit) + "-" + std::to_string(slot);
        if (QLIBCSzHashSetValue(serials.get(), location.c_str(), FieldText(serial).c_str()) != 0) {
            HA_LOG(ERROR, "Failed to allocate");
            return -1;
        }
    }
    if (QLIBCFileAddSection(kDiskInfoTmp, "DiskSerial", serials.get(), kSectionFormat) == -1) {
        HA_LOG(ERROR, "Failed to add section");
        return -1;
    }
    char uuid[64] = {0};
    // The UUID of /dev/md0 goes into a section of its own, "Root", beside the disk serials.
    // Without it no new record is put in place.
    if (RAIDUUIDGet("/dev/md0", uuid, sizeof(uuid)) != 0) {
        HA_LOG(ERROR, "Failed to get raid uuid");
        return -1;
    }
    HashPtr root(QLIBCSzHashAlloc(1024));
    if (!root) {
        HA_LOG(ERROR, "Failed to allocate");
        return -1;
    }
    // Blanks around the UUID are cut before it is stored, so they do not become part of the
    // recorded value.
    QLIBCStrTrimSpace(uuid);
    if (QLIBCSzHashSetValue(root.get(), "/dev/md0", uuid) != 0 ||
        QLIBCFileAddSection(kDiskInfoTmp, "Root", root.get(), kSectionFormat) == -1) {
        HA_LOG(ERROR, "Failed to add section");
        return -1;
    }
    // Reached only when both sections were written, so the live file is never replaced by a half
    // filled one.
    if (!quelenv::node::Rename(kDiskInfoTmp, kDiskInfo)) {
        HA_LOG(ERROR, "Failed to rename %s to %s: %s", kDiskInfoTmp, kDiskInfo, strerror(errno));
        return -1;
    }
    HA_LOG(NOTICE, "HA dump disk conf finished: %d", count);
    return 0;
}

bool HAGetSpaceRecordFromConf(const std::string& file, const std::string& key,
                              PVARepairSpaceData& out) {
    const Json::Value records = HAFile2Json(file.c_str());
    // find returns null for a missing key, where the index operator of a changeable value would
    // add it. The type is tested first because find accepts only an object or null value. entry
    // points into records, which must stay alive until the copy below; out is not changed when the
    // key is missing.
    const Json::Value* entry =
        records.isObject() ? records.find(key.data(), key.data() + key.size()) : nullptr;
    if (entry == nullptr) {
        HA_LOG(ERROR, "Failed to get space %s record from conf file", key.c_str());
        return false;
    }
    out = PVARepairSpaceData(*entry);
    // A disk whose location holds no device now keeps its recorded name.
    out.adjustDiskDev();
    return true;
}

// Removes a space in one of three ways, chosen by type and platform, then takes down its DRBD
// setup. Apart from a null argument it returns 0: failed steps are logged and the next ones still
// run, so the result does not prove that the space is gone. The record stays the caller's and is
// used up to the last line.
int HADeleteUndeploySpace(SPACE_INFO* space) {
    if (space == nullptr) {
        HA_LOG(ERROR, "%s", strerror(EINVAL));
        return -1;
    }
    const std::string path = FieldText(space->szPath);
    const std::string pool = FieldText(space->szPoolPath);
    const unsigned type = space->spaceType;
    // Undeploy is for volumes and LUNs that carry no volume group information, on platforms with
    // SAS support. Spaces that miss one of these conditions fall to the SSD branch or the plain
    // delete.
    if (QLIBCSupportSAS() && (type == QUEL_SPACE_TYPE_VOLUME || type == QUEL_SPACE_TYPE_LUN) &&
        space->pVgInfo == nullptr) {
        HA_LOG(DEBUG, "Try to undeploy");
        SPACE_UNDEPLOY_INPUT request;
        memset(&request, 0, sizeof(request));
        // The request's fields are as large as the record's: the texts fit whole.
        CopyWhole(path, request.szPath, sizeof(request.szPath));
        CopyWhole(FieldText(space->szReferencePath), request.szReferencePath,
                  sizeof(request.szReferencePath));
        request.pSpace = nullptr;
        request.spaceType = type;
        request.reserved = 0;
        if (QUELSpaceUnusedRAIDUnDeploy(&request, 0) != 0) {
            HA_LOG(ERROR, "Fail to undeply %s", path.c_str());
        }
        // Tried even after a failed undeploy, so that as much of the space as possible is removed.
        if (QUELSpaceDelete(path.c_str()) != 0) {
            HA_LOG(ERROR, "Fail to delete space %s", path.c_str());
        }
    } else if (type == QUEL_SPACE_TYPE_SSD) {
        HARemoveSSDSpace(path.c_str());
    } else {
        HA_LOG(DEBUG, "Try to delete");
        if (QUELSpaceDelete(path.c_str()) != 0) {
            HA_LOG(ERROR, "Fail to delete space %s", path.c_str());
        }
        // A space that is its own pool keeps its metadata step out, the same rule as in
        // PassiveSpaceDelete.
        if (path != pool && QUELSpaceMetaRemove(path.c_str()) != 0) {
            HA_LOG(ERROR, "Fail to remove meta of space %s", path.c_str());
        }
    }
    QUELRAIDStripeCacheTune();
    // Runs after each of the three ways, with the record in memory, which still describes the
    // space once it has been deleted from the node.
    QUELDrbdStop(space);
    QUELDrbdRemoveSetting(space);
    return 0;
}
