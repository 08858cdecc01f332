// Storage library stand-in: the disks of the node (device paths taken apart, positions, sizes,
// partition paths, SCSI protocols) and the storage manager's disk dump, answered from the
// "disks" of ".platform/storage.json".
#include <stdlib.h>
#include <string.h>

#include <map>
#include <string>
#include <vector>

#include "common/state_file_internal.h"
#include "quelplatform/qlibc.h"
#include "quelplatform/storage.h"
#include "storage/storage_internal.h"

namespace {

using quelstorage::Found;
using state_file::Member;

// The entry of "disks" whose disk is the device or holds it as a partition: kYes with the disk,
// its entry and the partition number (0 for the disk itself).
Found FindDisk(const Json::Value& state, const std::string& device, quelstorage::Disk& disk,
               const Json::Value*& entry, int& partition) {
    // A failed ReadDisks ends the search before a single disk is compared, so a malformed section
    // comes back as kMalformed and is never mistaken for a device the node does not have.
    std::vector<quelstorage::Disk> disks;
    if (!quelstorage::ReadDisks(state, disks)) {
        return Found::kMalformed;
    }
    for (const quelstorage::Disk& d : disks) {
        // The disks are tried in the order of ReadDisks and the first one that holds the device
        // decides; the ones after it are not looked at.
        if (!quelstorage::BelongsToDisk(d.dev, device)) {
            continue;
        }
        disk = d;
        const Json::Value* section = nullptr;
        quelstorage::Section(state, "disks", section);
        // The entry points into the caller's state instead of being a copy, so it holds only while
        // that Json::Value lives and its "disks" are not changed. This is why each caller declares
        // the state itself and passes it in. The find takes the first and the past-the-end
        // character of the key.
        entry = section->find(d.location.data(), d.location.data() + d.location.size());
        partition = 0;
        if (device != d.dev) {
            // "/dev/sda3" is partition 3, "/dev/nvme0n1p3" too.
            std::string number = device.substr(d.dev.size());
            // What is left after the disk path is the number, perhaps behind a "p":
            // "/dev/nvme0n1p3" without "/dev/nvme0n1" leaves "p3" and then "3", while "/dev/sda3"
            // without "/dev/sda" leaves "3" at once.
            if (!number.empty() && number[0] == 'p') {
                number = number.substr(1);
            }
            // At most nine digits reach atoi: 999999999 still fits a 32-bit int, and atoi has no
            // defined result for a number out of range.
            partition = number.size() <= 9 ? atoi(number.c_str()) : 0;
        }
        return Found::kYes;
    }
    return Found::kNo;
}

// Reads the state and finds the disk of the device; -1 with the platform error when it cannot.
int Lookup(const char* device, Json::Value& state, quelstorage::Disk& disk,
           const Json::Value*& entry, int& partition) {
    // A null device has to be refused here, because FindDisk takes a std::string, which cannot be
    // made from a null pointer.
    if (device == nullptr || *device == '\0') {
        QUELSTORAGE_ERROR(QLIBC_ERR_INVALID);
        return -1;
    }
    if (!quelstorage::LoadState(state)) {
        return -1;
    }
    switch (FindDisk(state, device, disk, entry, partition)) {
        case Found::kYes:
            return 0;
        case Found::kNo:
            QUELSTORAGE_ERROR(QUEL_STORAGE_ERR_NOT_FOUND);
            return -1;
        // A malformed section leaves the switch for the file error below, which keeps it apart
        // from the not-found answer of a device that no disk holds.
        case Found::kMalformed:
            break;
    }
    QUELSTORAGE_ERROR(QLIBC_ERR_FILE);
    return -1;
}

}  // namespace

extern "C" {

// The path is split by matching it against the disks in the state, not by its spelling alone: with
// "/dev/sda" in the state, "/dev/sda3" gives szDisk "/dev/sda" and partNo 3, and "/dev/sda" itself
// gives partNo 0. The caller's record is written only once the lookup has succeeded.
int DiskPathParse(const char* path, DISK_PATH_INFO* info) {
    if (info == nullptr) {
        QUELSTORAGE_ERROR(QLIBC_ERR_INVALID);
        return -1;
    }
    Json::Value state;
    quelstorage::Disk disk;
    const Json::Value* entry = nullptr;
    int partition = 0;
    if (Lookup(path, state, disk, entry, partition) != 0) {
        return -1;
    }
    state_file::CopyField(info->szDisk, sizeof(info->szDisk), disk.dev);
    info->partNo = partition;
    return 0;
}

// The disk is taken from info->szDisk, the field that DiskPathParse fills, and is looked up afresh
// in the current state; the path argument only has to be non-null.
int DiskGetLocation(const DISK_PATH_INFO* info, const char* path, DISK_LOCATION* location) {
    if (info == nullptr || path == nullptr || location == nullptr) {
        QUELSTORAGE_ERROR(QLIBC_ERR_INVALID);
        return -1;
    }
    Json::Value state;
    quelstorage::Disk disk;
    const Json::Value* entry = nullptr;
    int partition = 0;
    // The strnlen stops at the end of the field, so a szDisk filled to its last byte without a
    // terminator is not read beyond its array.
    const std::string parsed(info->szDisk, strnlen(info->szDisk, sizeof(info->szDisk)));
    if (Lookup(parsed.c_str(), state, disk, entry, partition) != 0) {
        return -1;
    }
    // The key of a disk is its unit and slot joined by a dash: "1-4" gives unit 1 from the text
    // before the dash and slot 4 from the text after it.
    const size_t dash = disk.location.find('-');
    location->unit = static_cast<unsigned>(atoi(disk.location.substr(0, dash).c_str()));
    location->slot = static_cast<unsigned>(atoi(disk.location.substr(dash + 1).c_str()));
    return 0;
}

// The answer has two sources: the disk itself takes the "size" of its entry, a partition takes the
// size kept in the disk's partition map. Both are bytes in the state and are divided into 512-byte
// sectors, dropping any remainder.
int DiskSizeGet(const char* path, unsigned long long* sectors) {
    if (sectors == nullptr) {
        QUELSTORAGE_ERROR(QLIBC_ERR_INVALID);
        return -1;
    }
    Json::Value state;
    quelstorage::Disk disk;
    const Json::Value* entry = nullptr;
    int partition = 0;
    if (Lookup(path, state, disk, entry, partition) != 0) {
        return -1;
    }
    unsigned long long value = 0;
    if (partition == 0) {
        // For example, a "size" of 1000204886016 bytes is answered as 1953525168 sectors.
        if (!quelstorage::Unsigned64Member(*entry, "size", value)) {
            QUELSTORAGE_ERROR(QLIBC_ERR_FILE);
            return -1;
        }
        *sectors = value / 512;
        return 0;
    }
    std::map<int, quelstorage::Partition> partitions;
    if (!quelstorage::ReadPartitions(*entry, partitions)) {
        QUELSTORAGE_ERROR(QLIBC_ERR_FILE);
        return -1;
    }
    // The lookup only proves that the path belongs to the disk; whether that partition is there is
    // settled here, so "/dev/sda9" on a disk with two partitions is not found.
    const auto found = partitions.find(partition);
    if (found == partitions.end()) {
        QUELSTORAGE_ERROR(QUEL_STORAGE_ERR_NOT_FOUND);
        return -1;
    }
    *sectors = found->second.size / 512;
    return 0;
}

// Only the disk is looked up; the partition number is put into the path without checking that the
// disk has such a partition.
int QUELDiskDevicePartitionPathGet(const char* disk, int partition, char* buffer, int size) {
    // Partition numbers start at 1, because 0 stands for the disk itself throughout these
    // functions.
    if (buffer == nullptr || size < 1 || partition < 1) {
        QUELSTORAGE_ERROR(QLIBC_ERR_INVALID);
        return -1;
    }
    Json::Value state;
    quelstorage::Disk found;
    const Json::Value* entry = nullptr;
    int part = 0;
    if (Lookup(disk, state, found, entry, part) != 0) {
        return -1;
    }
    if (part != 0) {
        // A partition has no partitions.
        QUELSTORAGE_ERROR(QUEL_STORAGE_ERR_NOT_FOUND);
        return -1;
    }
    return state_file::CopyWhole(quelstorage::PartitionPath(found.dev, partition), buffer, size)
               ? 0
               : -1;
}

// A partition path is accepted as well and gives the protocol of the disk that holds it, since the
// partition number from the lookup is not used.
int QUELDiskScsiProtocolGet(char* disk) {
    Json::Value state;
    quelstorage::Disk found;
    const Json::Value* entry = nullptr;
    int part = 0;
    if (Lookup(disk, state, found, entry, part) != 0) {
        return -1;
    }
    unsigned protocol = 0;
    // Absence is tested before the value is read, so that a disk without a protocol gives not
    // found and only a bad value gives the file error.
    if (Member(*entry, "protocol") == nullptr) {
        QUELSTORAGE_ERROR(QUEL_STORAGE_ERR_NOT_FOUND);
        return -1;
    }
    // The upper limit is the largest 32-bit int, so the cast below cannot give a negative number
    // that a caller would take for the -1 of a failure.
    if (!quelstorage::UnsignedMember(*entry, "protocol", protocol) || protocol > 0x7fffffff) {
        QUELSTORAGE_ERROR(QLIBC_ERR_FILE);
        return -1;
    }
    return static_cast<int>(protocol);
}

}  // extern "C"

namespace QUEL {
namespace KWS {
namespace STORAGE_MANAGER {

// The caller's value becomes an empty array first and gets the records only when every disk has
// been merged, so a failure halfway leaves no partial dump behind.
bool Disk::DumpDisks(Json::Value& out, const Space& spaces) const {
    (void)spaces;
    (void)details_;
    out = Json::Value(Json::arrayValue);
    Json::Value state;
    std::vector<quelstorage::Disk> disks;
    if (!quelstorage::LoadState(state) || !quelstorage::ReadDisks(state, disks)) {
        return false;
    }
    const Json::Value* section = nullptr;
    quelstorage::Section(state, "disks", section);
    Json::Value dump(Json::arrayValue);
    for (const quelstorage::Disk& d : disks) {
        // The result of find is used at once, which relies on each location being a key of the
        // same section that ReadDisks has just read.
        const Json::Value& entry =
            *section->find(d.location.data(), d.location.data() + d.location.size());
        Json::Value record(Json::objectValue);
        const Json::Value* manager = Member(entry, "manager");
        const Json::Value* live = realTime_ ? Member(entry, "manager_realtime") : nullptr;
        // The order matters: the live members are copied second and replace those of the same
        // name. With "temp" 30 in "manager" and 35 in "manager_realtime", the record holds 35 when
        // realTime_ is set and 30 otherwise.
        for (const Json::Value* part : {manager, live}) {
            if (part == nullptr) {
                continue;
            }
            if (!part->isObject()) {
                return false;
            }
            for (const std::string& key : part->getMemberNames()) {
                record[key] = (*part)[key];
            }
        }
        // The defaults come after the merge, so that a "device" or "id" given in the state wins
        // over the one derived from the path.
        if (!record.isMember("device")) {
            record["device"] = d.dev;
        }
        if (!record.isMember("id")) {
            // The cut relies on the path beginning with "/dev/": "/dev/sda" gives the id "sda".
            record["id"] = d.dev.substr(strlen("/dev/"));
        }
        dump.append(record);
    }
    out = dump;
    return true;
}

}  // namespace STORAGE_MANAGER
}  // namespace KWS
}  // namespace QUEL
