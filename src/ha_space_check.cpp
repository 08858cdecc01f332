// The passive node's disk checks against the active's received partition configuration, and the
// operations on RAID records that the passive's builders share.
#define HA_LOG_UNIT "ha_space"
#include "internal/halog.h"

#include <errno.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include <quelha/ha_space_check.h>
#include <quelha/ha_space_conf.h>
#include <quelha/ha_space_record.h>
#include <quelha/util_disk.h>
#include <quelplatform/qlibc.h>
#include <quelplatform/quelenv.h>
#include <quelplatform/storage.h>

#include "internal/space_conf_internal.h"

namespace {

// Passed as the size of both tables CheckHdSize works with: the list of section names and the key
// table made anew for each section.
constexpr int kTableSize = 1024;
// DiskPasses multiplies the configured sector count by this before comparing it with the disk
// size, so both sides are in bytes.
constexpr unsigned long long kSectorSize = 512;
constexpr int kWaitAddedLooks = 6;
constexpr double kWaitAddedInterval = 5;

// A decimal number at the start of the text that fits an unsigned; p moves past it.
bool ReadUnsigned(const char*& p, unsigned& value) {
    // At least one digit is required here, so an empty text, a sign or a leading blank fails.
    if (*p < '0' || *p > '9') {
        return false;
    }
    // The sum is kept in 64 bits and tested after each digit, so it cannot wrap before the test:
    // 4294967295 is accepted, 4294967296 is refused. On that refusal p has already moved past some
    // digits, while value is untouched.
    unsigned long long number = 0;
    while (*p >= '0' && *p <= '9') {
        number = number * 10 + static_cast<unsigned>(*p - '0');
        if (number > UINT32_MAX) {
            return false;
        }
        ++p;
    }
    value = static_cast<unsigned>(number);
    return true;
}

// "<unit>-<slot>-<partition>" at the start of a section name (what follows is not looked at).
bool ReadSectionName(const char* name, unsigned& unit, unsigned& slot, unsigned& partition) {
    const char* p = name;
    // "0-3-1" gives unit 0, slot 3, partition 1. The order of the tests matters: a dash is looked
    // for just after a number was read, and if the text ends there the comparison fails and
    // nothing beyond the terminator is read.
    if (!ReadUnsigned(p, unit) || *p++ != '-' || !ReadUnsigned(p, slot) || *p++ != '-') {
        return false;
    }
    return ReadUnsigned(p, partition);
}

// A whole decimal value of the section (blanks around it allowed), or false.
bool ReadValue(const char* text, unsigned long long& value) {
    // Null counts as no value, so callers hand in the result of a key lookup without testing it
    // first.
    if (text == nullptr) {
        return false;
    }
    while (*text == ' ' || *text == '\t') {
        ++text;
    }
    if (*text < '0' || *text > '9') {
        return false;
    }
    unsigned long long number = 0;
    for (; *text >= '0' && *text <= '9'; ++text) {
        const unsigned digit = static_cast<unsigned>(*text - '0');
        // Tested before the multiplication, which could wrap. With 1844674407370955161 read so
        // far, a next digit 5 gives exactly UINT64_MAX and passes, while a 6 lowers the limit to
        // 1844674407370955160 and fails.
        if (number > (UINT64_MAX - digit) / 10) {
            return false;
        }
        number = number * 10 + digit;
    }
    while (*text == ' ' || *text == '\t') {
        ++text;
    }
    // Anything but blanks after the number refuses the whole text: " 12 " reads 12, "12 x" fails.
    // The output is set just on success, so a caller's default survives a bad value.
    if (*text != '\0') {
        return false;
    }
    value = number;
    return true;
}

// The whole disk of a device path, empty when the platform cannot tell it.
std::string WholeDisk(const char* device) {
    char buffer[128] = "";
    if (DiskPartitionNumRemove(device, buffer, sizeof(buffer)) != 0) {
        return std::string();
    }
    return buffer;
}

// A record's device path, ended inside its field.
std::string Field(const char* field, size_t size) {
    return std::string(field, strnlen(field, size));
}

// Judges one whole disk of the active against this node's disk at its location. True when it
// passes.
bool DiskPasses(const char* section, const QLIBC_SZHASH* keys, unsigned unit, unsigned slot,
                bool keepRaidMembers) {
    // A marker file for this unit and slot fails the disk before its device is looked up, and
    // keepRaidMembers cannot forgive that.
    char marker[64];
    snprintf(marker, sizeof(marker), HA_DC_MISSING_DISK_MARKER, unit, slot);
    if (QLIBCFileExist(marker) == 1) {
        HA_LOG(NOTICE, "Found file %s", marker);
        return false;
    }
    char device[16] = "";
    if (HAGetDevByDiskLoc(device, sizeof(device), unit, slot, 0) != 0) {
        HA_LOG(ERROR, "Failed to get dev name: %u-%u", unit, slot);
        return false;
    }
    unsigned long long activeType = 0;
    // A type that is absent, malformed or above INT32_MAX counts as not read, which also keeps the
    // cast to int in the log line in range. The comparison is made in long long, so a negative
    // local type cannot match.
    const bool typeRead = ReadValue(QLIBCSzHashGetValue(keys, "diskType"), activeType) &&
                          activeType <= static_cast<unsigned long long>(INT32_MAX);
    const int localType = QUELDiskScsiProtocolGet(device);
    if (!typeRead || static_cast<long long>(activeType) != localType) {
        HA_LOG(ERROR, "Type of %s is not the same. %d:%d", section,
               typeRead ? static_cast<int>(activeType) : -1, localType);
        return false;
    }
    // A missing or malformed count leaves needed at 0, which the size test below treats as a
    // failure and not as "needs nothing". For example, 1953525168 sectors make 1000204886016
    // bytes.
    unsigned long long sectors = 0;
    unsigned long long needed = 0;
    if (ReadValue(QLIBCSzHashGetValue(keys, "szAllocateData"), sectors)) {
        // A count whose bytes do not fit 64 bits needs more than any disk has.
        needed = sectors > UINT64_MAX / kSectorSize ? UINT64_MAX : sectors * kSectorSize;
    }
    DISK_INFO* info = nullptr;
    if (DiskInfoGet(device, &info) < 1 || info == nullptr) {
        HA_LOG(ERROR, "Failed to get disk info: %s", device);
        DiskInfoFree(info);
        return false;
    }
    // The size is copied out before the record is freed, so the returns further down have nothing
    // left to release.
    const unsigned long long size = info->ullSize;
    DiskInfoFree(info);
    const uint64_t reserved = QUELHAGetReservedSize(device);
    if (reserved == 0) {
        HA_LOG(ERROR, "Failed to get disk reserved size: %s", device);
        return false;
    }
    // A disk no larger than its system partitions has no room left at all.
    const unsigned long long usable = size > reserved ? size - reserved : 0;
    HA_LOG(NOTICE, "Remote:%llu. Local:%llu", needed, usable);
    // Equal sizes pass. A zero on either side fails, because it stands for a requirement that
    // could not be read or a disk without room.
    if (needed != 0 && usable != 0 && usable >= needed) {
        return true;
    }
    HA_LOG(ERROR, "Size of %s is not enough.%llu:%llu", section, usable, needed);
    // From here on the disk has failed on size alone, the one failure that membership in a local
    // RAID can excuse. The RAID query takes the whole disk, so the partition number is cut off
    // first.
    char whole[128] = "";
    if (DiskPartitionNumRemove(device, whole, sizeof(whole)) != 0) {
        HA_LOG(ERROR, "Failed to remove partition num from %s", device);
        whole[0] = '\0';
    }
    int md = 0;
    // The RAID query runs just when the caller asked for members to be kept. The number it writes
    // to md is not used.
    if (keepRaidMembers && RAIDDiskIsUsedByRAID(whole, &md) == 1) {
        HA_LOG(ERROR, "but not an error because %s is already in raid", whole);
        return true;
    }
    return false;
}

}  // namespace

// Returns 0 when the check could be carried out, even if disks failed it; those are added to
// *failed as "unit-slot". -1 means the check itself broke off, and *failed may then hold part of
// the findings. The caller must pass in an allocated list and keeps it.
int CheckHdSize(PQLIBSZLIST* failed, int keepRaidMembers) {
    if (failed == nullptr || *failed == nullptr) {
        HA_LOG(ERROR, "%s", strerror(EINVAL));
        return -1;
    }
    const char* path = HA_DC_PARTITION_CONF_REMOTE;
    if (QLIBCFileExist(path) != 1) {
        HA_LOG(ERROR, "File %s does not exist", path);
        return -1;
    }
    char marker[64];
    // The presence of this entry is what counts, not its value: when it can be read, the check
    // ends with success and *failed stays as it was.
    if (QLIBCFileGetSectionValue(HA_DC_SPACE_CONF_REMOTE, HA_DC_NO_SPACE, HA_DC_NO_SPACE, marker,
                                 sizeof(marker)) == 0) {
        HA_LOG(NOTICE, "No need to check hd size");
        return 0;
    }
    PQLIBSZLIST sections = QLIBCSzListAlloc(kTableSize);
    QLIBC_SZHASH* keys = QLIBCSzHashAlloc(kTableSize);
    // Stays -1 until the setup steps below have succeeded, so one exit can free both tables for
    // success and failure alike.
    int result = -1;
    int layout = 0;
    if (sections == nullptr || keys == nullptr) {
        HA_LOG(ERROR, "Failed to alloc");
    } else if (PartitionLayoutGet(&layout) != 0) {
        HA_LOG(ERROR, "Failed to get partition layout");
    } else if (QLIBCFileEnumSection(path, &sections) < 1) {
        HA_LOG(ERROR, "Failed to enum section %s", path);
    } else {
        result = 0;
    }
    // The test of result keeps the loop from starting after a failed setup, when sections may be
    // null, and ends it after a failed push.
    for (int i = 0; result == 0 && i < QLIBCSzListCount(sections); ++i) {
        const char* section = QLIBCSzListGet(sections, i);
        if (section == nullptr) {
            continue;
        }
        HA_LOG(NOTICE, "item: %s.====================", section);
        // Each section is read into an empty table, so that no key of an earlier one stays.
        QLIBCSzHashFree(keys);
        keys = QLIBCSzHashAlloc(kTableSize);
        // After a failed allocation keys is null and no longer points to the freed table, so the
        // free after the loop does not release that table twice.
        if (keys == nullptr) {
            HA_LOG(ERROR, "Failed to alloc");
            result = -1;
            break;
        }
        QLIBCFileGetSection(path, section, keys);
        const char* blocks = QLIBCSzHashGetValue(keys, "ullBlockCount");
        HA_LOG(NOTICE, "ullBlockCount: %s", blocks != nullptr ? blocks : "");
        unsigned unit = 0;
        unsigned slot = 0;
        unsigned partition = 0;
        if (!ReadSectionName(section, unit, slot, partition)) {
            HA_LOG(ERROR, "Failed to get section: %s", section);
            continue;
        }
        HA_LOG(NOTICE, "info:%u-%u-%u", unit, slot, partition);
        // Partition 0 stands for the whole disk: "0-3-0" is judged, "0-3-1" is passed over.
        if (partition != 0) {
            continue;
        }
        if (DiskPasses(section, keys, unit, slot, keepRaidMembers != 0)) {
            continue;
        }
        const std::string location = std::to_string(unit) + "-" + std::to_string(slot);
        // The list may already hold locations from the caller, so a location is added just once.
        if (!quelha_internal::ListHolds(*failed, location.c_str()) &&
            QLIBCSzListPush(failed, location.c_str()) != 0) {
            HA_LOG(ERROR, "Failed to alloc");
            result = -1;
        }
    }
    QLIBCSzHashFree(keys);
    QLIBCSzListFree(sections);
    return result;
}

// With removeListed set, the disks in the list are taken out of the arrays; without it, the list
// names the disks to keep. Members that are not working are taken out in both modes. Failures are
// logged and the walk goes on, so the caller gets no result.
void RaidRemoveDisks(const RAID_INFO* first, const QLIBSZLIST* disks, int removeListed,
                     int currentRaidOnly) {
    if (first == nullptr || disks == nullptr) {
        HA_LOG(ERROR, "%s", strerror(EINVAL));
        return;
    }
    for (const RAID_INFO* raid = first; raid != nullptr; raid = raid->next) {
        const std::string name = Field(raid->szPath, sizeof(raid->szPath));
        for (const RAID_MEMBER* member = raid->members; member != nullptr; member = member->next) {
            const std::string dev = Field(member->szDev, sizeof(member->szDev));
            const std::string whole = WholeDisk(dev.c_str());
            const bool listed = quelha_internal::ListHolds(disks, whole.c_str());
            const bool working = (member->status & QUEL_RAID_MEMBER_WORKING) != 0;
            // With working members A and B and a list holding A, removeListed takes out A, and its
            // absence takes out B.
            const bool remove = !working || (removeListed ? listed : !listed);
            if (!remove) {
                continue;
            }
            HA_LOG(WARN, "Try to remove disk %s from %s", whole.c_str(), name.c_str());
            // The list is compared by whole disk, but the removal needs the member's own device
            // path as the array records it.
            if (RAIDRemoveDisk(name.c_str(), dev.c_str(), 1) < 0) {
                HA_LOG(ERROR, "Failed to raid remove disk %s from %s", dev.c_str(), name.c_str());
            }
        }
        if (currentRaidOnly) {
            HA_LOG(NOTICE, "Check current raid only. Skip the next one");
            return;
        }
    }
}

// The returned record belongs to space and lives as long as it does, so the caller must not free
// it. Arrays are matched by path alone, which lets raid come from a different reading of the same
// space.
RAID_INFO* FindRaidInfoByName(const RAID_INFO* raid, const SPACE_INFO* space) {
    if (raid == nullptr || space == nullptr) {
        HA_LOG(ERROR, "%s", strerror(EINVAL));
        return nullptr;
    }
    const std::string name = Field(raid->szPath, sizeof(raid->szPath));
    for (RAID_INFO* own = space->raidList; own != nullptr; own = own->next) {
        if (Field(own->szPath, sizeof(own->szPath)) == name) {
            return own;
        }
    }
    return nullptr;
}

// Returns 0 when the arrays are in normal state and idle or had their parity check cancelled. The
// walk stops at the first array that does not fit, and checks cancelled before it stay cancelled.
int CancelRaidParityCheck(const RAID_INFO* first) {
    if (first == nullptr) {
        HA_LOG(ERROR, "%s", strerror(EINVAL));
        return -1;
    }
    for (const RAID_INFO* raid = first; raid != nullptr; raid = raid->next) {
        if (raid->status != QUEL_RAID_STATUS_NORMAL) {
            return -1;
        }
        // An idle array needs nothing. A busy one must be running a parity check, so other work,
        // such as a rebuild, gives -1 without a cancel attempt.
        if (raid->buildStatus != 0 &&
            (!HAIfParityCheck(raid->mdNum) || !HACancelParityCheck(raid->mdNum))) {
            return -1;
        }
    }
    return 0;
}

int RemoveRaidDisksFromList(const RAID_MEMBER* first, PQLIBSZLIST list) {
    if (first == nullptr || list == nullptr) {
        HA_LOG(ERROR, "%s", strerror(EINVAL));
        return -1;
    }
    for (const RAID_MEMBER* member = first; member != nullptr; member = member->next) {
        const std::string whole = WholeDisk(Field(member->szDev, sizeof(member->szDev)).c_str());
        bool noticed = false;
        // Walking from the end keeps the indexes still to be visited valid after a removal. The
        // loop does not stop at the first match, so duplicates of the disk go too.
        for (int i = QLIBCSzListCount(list) - 1; i >= 0; --i) {
            const char* entry = QLIBCSzListGet(list, i);
            if (entry == nullptr || whole != entry) {
                continue;
            }
            if (!noticed) {
                HA_LOG(NOTICE, "remove raid: %s", whole.c_str());
                noticed = true;
            }
            QLIBCSzListRemove(list, i);
        }
    }
    return 0;
}

// Full arrays, a space that cannot be read and running out of looks all end in a plain return; a
// caller that needs to know must look at the space itself.
void WaitDiskAdded(const char* spacePath) {
    if (spacePath == nullptr) {
        HA_LOG(ERROR, "%s", strerror(EINVAL));
        return;
    }
    for (int look = 1; look <= kWaitAddedLooks; ++look) {
        // The pause comes before the look, so even a space that is already complete costs one
        // interval.
        quelenv::Sleep(kWaitAddedInterval);
        QUEL::KWS::STORAGE_MANAGER::SpaceInfoPtr space =
            QUEL::KWS::STORAGE_MANAGER::Space(std::string(spacePath)).GetCurrent();
        if (!space) {
            HA_LOG(ERROR, "Faield to get space %s", spacePath);
            return;
        }
        // Points into this round's space record, which is released at the end of the round, so it
        // must not be kept for the next one.
        const RAID_INFO* shortRaid = nullptr;
        unsigned listed = 0;
        for (const RAID_INFO* raid = space->raidList; raid != nullptr; raid = raid->next) {
            unsigned members = 0;
            for (const RAID_MEMBER* m = raid->members; m != nullptr; m = m->next) {
                ++members;
            }
            // Three listed members of four designed ones mean another wait. A space without arrays
            // has nothing that differs and returns after the first look.
            if (members != raid->designedDiskCount) {
                shortRaid = raid;
                listed = members;
                break;
            }
        }
        if (shortRaid == nullptr) {
            return;
        }
        HA_LOG(NOTICE, "Wait disk added: %d: %d", static_cast<int>(listed),
               static_cast<int>(shortRaid->designedDiskCount));
        if (look == kWaitAddedLooks) {
            HA_LOG(ERROR, "Failed to wait repair started...");
        }
    }
}
