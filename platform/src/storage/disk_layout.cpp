// Storage library stand-in: the disk records of the node (by kind, by path, serial numbers, the
// disk in a bay), the whole disk of a device path, and the partition layouts and partition
// configurations of the disks, answered from the "disks" of ".platform/storage.json". Sizes and
// starts are kept in bytes and answered in 512-byte sectors where the platform counts sectors.
#include <stdlib.h>
#include <string.h>

#include <limits.h>

#include <algorithm>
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

// Bits of a caller's mask outside these three are ignored when disks are selected.
const unsigned kKnownKinds =
    QUEL_DISK_KIND_INTERNAL | QUEL_DISK_KIND_EXPANSION | QUEL_DISK_KIND_SSD_CACHE;

// The kind of a disk: one of the known bits (absent: a bay of the unit itself).
bool Kind(const Json::Value& entry, unsigned& kind) {
    // The preset is the answer for an entry without a "kind", so it has to be set before the read.
    kind = QUEL_DISK_KIND_INTERNAL;
    if (!quelstorage::UnsignedMember(entry, "kind", kind)) {
        return false;
    }
    // The value must equal one kind exactly; two kinds combined are refused, so a record carries a
    // single kind when it is tested against a mask.
    return kind == QUEL_DISK_KIND_INTERNAL || kind == QUEL_DISK_KIND_EXPANSION ||
           kind == QUEL_DISK_KIND_SSD_CACHE;
}

// A new record of the disk; false when its entry is malformed or memory runs out.
bool MakeRecord(const quelstorage::Disk& disk, const Json::Value& entry, DISK_INFO*& record) {
    // The caller's pointer stays null until the record is complete, so a false return leaves
    // nothing to free.
    record = nullptr;
    unsigned kind = 0;
    unsigned long long size = 0;
    std::string model;
    std::string serial;
    // All members are read before memory is taken, so these failures need no cleanup. The text
    // limits are one less than the fields, which leaves room for the terminator and keeps
    // CopyField from having to shorten a model or serial.
    if (!Kind(entry, kind) || !quelstorage::Unsigned64Member(entry, "size", size) ||
        !quelstorage::TextMember(entry, "model", sizeof(DISK_INFO::szModel) - 1, model) ||
        !quelstorage::TextMember(entry, "serial", sizeof(DISK_INFO::szSerial) - 1, serial)) {
        return false;
    }
    // The zeroed memory leaves next null, so a single record is already a complete list that
    // DiskInfoFree can take. It has to come from the C allocator, because DiskInfoFree releases it
    // with free.
    DISK_INFO* r = static_cast<DISK_INFO*>(calloc(1, sizeof(DISK_INFO)));
    if (r == nullptr) {
        return false;
    }
    state_file::CopyField(r->szPath, sizeof(r->szPath), disk.dev);
    r->kind = kind;
    r->unit = disk.unit;
    r->slot = disk.slot;
    r->ullSize = size;
    state_file::CopyField(r->szModel, sizeof(r->szModel), model);
    state_file::CopyField(r->szSerial, sizeof(r->szSerial), serial);
    record = r;
    return true;
}

// Reads the state and the disk named by a name or a path: 0, or -1 with the platform error.
int LookupByName(const char* name, Json::Value& state, quelstorage::Disk& disk,
                 const Json::Value*& entry) {
    // Null is refused before the name goes any further, and the entry handed back points into the
    // caller's state, which must outlive it.
    if (name == nullptr || *name == '\0') {
        QUELSTORAGE_ERROR(QLIBC_ERR_INVALID);
        return -1;
    }
    if (!quelstorage::LoadState(state)) {
        return -1;
    }
    switch (quelstorage::FindDiskByName(state, name, disk, entry)) {
        case Found::kYes:
            return 0;
        case Found::kNo:
            QUELSTORAGE_ERROR(QUEL_STORAGE_ERR_NOT_FOUND);
            return -1;
        case Found::kMalformed:
            break;
    }
    QUELSTORAGE_ERROR(QLIBC_ERR_FILE);
    return -1;
}

// Plain comparison keeps this to the ASCII digits, whatever the locale, and takes a negative char,
// for which the C library's isdigit is not defined.
bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// Whether the disks of this kind of name end in a digit of their own (NVMe, MMC, loop devices),
// so that a partition number follows a "p".
bool NameEndsInDigit(const std::string& name) {
    // Only the start of the name is compared, so the caller has to pass the part after the last
    // slash: "nvme0n1" matches, "/dev/nvme0n1" does not.
    for (const char* prefix : {"nvme", "mmcblk", "loop", "nbd"}) {
        if (name.compare(0, strlen(prefix), prefix) == 0) {
            return true;
        }
    }
    return false;
}

}  // namespace

extern "C" {

// The caller owns the list and releases it with DiskInfoFree. The result is the number of records,
// 0 with a null list when no disk has a wanted kind, or -1 with a null list when the state cannot
// be used.
int DiskInfoEnum(unsigned int kindMask, DISK_INFO** list) {
    if (list == nullptr) {
        QUELSTORAGE_ERROR(QLIBC_ERR_INVALID);
        return -1;
    }
    *list = nullptr;
    Json::Value state;
    std::vector<quelstorage::Disk> disks;
    if (!quelstorage::LoadState(state)) {
        return -1;
    }
    if (!quelstorage::ReadDisks(state, disks)) {
        QUELSTORAGE_ERROR(QLIBC_ERR_FILE);
        return -1;
    }
    // Unit and slot are compared as numbers, so slot 2 comes before slot 10, where the text keys
    // "0-10" and "0-2" would sort the other way round. Unit goes first: slot 9 of unit 0 precedes
    // slot 1 of unit 1.
    std::stable_sort(disks.begin(), disks.end(),
                     [](const quelstorage::Disk& a, const quelstorage::Disk& b) {
                         return a.unit != b.unit ? a.unit < b.unit : a.slot < b.slot;
                     });
    const Json::Value* section = nullptr;
    quelstorage::Section(state, "disks", section);
    int count = 0;
    // The tail is the address of the pointer to fill next, at first the caller's own and then the
    // next of the last record, so appending needs no special case for an empty list.
    DISK_INFO** tail = list;
    for (const quelstorage::Disk& d : disks) {
        const Json::Value& entry =
            *section->find(d.location.data(), d.location.data() + d.location.size());
        DISK_INFO* record = nullptr;
        // The record is made before its kind is compared with the mask, so a malformed disk fails
        // the whole call even when its kind was not asked for. The records linked so far are freed
        // and the caller's pointer is cleared.
        if (!MakeRecord(d, entry, record)) {
            DiskInfoFree(*list);
            *list = nullptr;
            QUELSTORAGE_ERROR(QLIBC_ERR_FILE);
            return -1;
        }
        if ((record->kind & kindMask & kKnownKinds) == 0) {
            // The record is not linked yet and its next is null, so this frees it alone and leaves
            // the list as it was.
            DiskInfoFree(record);
            continue;
        }
        *tail = record;
        tail = &record->next;
        if (count < INT_MAX) {
            ++count;
        }
    }
    return count;
}

// The result tells three cases apart: 1 with a record the caller frees, 0 when the node has no
// such disk, and -1 for a bad argument or an unusable state. The caller's pointer is null in the
// last two.
int DiskInfoGet(const char* path, DISK_INFO** info) {
    if (info != nullptr) {
        *info = nullptr;
    }
    // Only a path is taken here, although the lookup below would also accept a bare name.
    if (path == nullptr || *path != '/' || info == nullptr) {
        QUELSTORAGE_ERROR(QLIBC_ERR_INVALID);
        return -1;
    }
    Json::Value state;
    quelstorage::Disk disk;
    const Json::Value* entry = nullptr;
    if (LookupByName(path, state, disk, entry) != 0) {
        // The lookup returns -1 for an absent disk and for a failure alike, so the platform error
        // it has just set tells them apart. No call that could set another error may come between
        // the two.
        return QLIBCErrGet() == QUEL_STORAGE_ERR_NOT_FOUND ? 0 : -1;
    }
    DISK_INFO* record = nullptr;
    if (!MakeRecord(disk, *entry, record)) {
        QUELSTORAGE_ERROR(QLIBC_ERR_FILE);
        return -1;
    }
    *info = record;
    return 1;
}

void DiskInfoFree(DISK_INFO* list) {
    while (list != nullptr) {
        // The next pointer is read before the record is freed, since it lies in the memory being
        // released. A null list simply ends the loop, so callers need not test for it.
        DISK_INFO* next = list->next;
        free(list);
        list = next;
    }
}

// A partition path works too: DiskPathParse first reduces it to its disk, and the serial is then
// read from that disk's entry. Each of the two steps loads the state for itself.
int DiskSerialGet(const char* disk, char* buffer, int size) {
    if (disk == nullptr || buffer == nullptr || size < 1) {
        QUELSTORAGE_ERROR(QLIBC_ERR_INVALID);
        return -1;
    }
    DISK_PATH_INFO parsed;
    if (DiskPathParse(disk, &parsed) != 0) {
        return -1;
    }
    Json::Value state;
    quelstorage::Disk found;
    const Json::Value* entry = nullptr;
    if (LookupByName(parsed.szDisk, state, found, entry) != 0) {
        return -1;
    }
    std::string serial;
    if (!quelstorage::TextMember(*entry, "serial", sizeof(DISK_INFO::szSerial) - 1, serial)) {
        QUELSTORAGE_ERROR(QLIBC_ERR_FILE);
        return -1;
    }
    // A disk with an empty serial is answered as not found, so success means that the buffer holds
    // some text.
    if (serial.empty()) {
        QUELSTORAGE_ERROR(QUEL_STORAGE_ERR_NOT_FOUND);
        return -1;
    }
    return state_file::CopyWhole(serial, buffer, size) ? 0 : -1;
}

// The slot comes before the unit in the arguments, the reverse of the order in a disk's location.
int QUELDiskDevicePathGetByPosition(int slot, int unit, char* buffer, int size) {
    if (slot < 0 || unit < 0 || buffer == nullptr || size < 1) {
        QUELSTORAGE_ERROR(QLIBC_ERR_INVALID);
        return -1;
    }
    Json::Value state;
    std::vector<quelstorage::Disk> disks;
    if (!quelstorage::LoadState(state)) {
        return -1;
    }
    if (!quelstorage::ReadDisks(state, disks)) {
        QUELSTORAGE_ERROR(QLIBC_ERR_FILE);
        return -1;
    }
    const Json::Value* section = nullptr;
    quelstorage::Section(state, "disks", section);
    for (const quelstorage::Disk& d : disks) {
        // Negative arguments have been refused above, so the casts keep the values and cannot
        // match some huge unsigned number.
        if (d.unit != static_cast<unsigned>(unit) || d.slot != static_cast<unsigned>(slot)) {
            continue;
        }
        unsigned kind = 0;
        if (!Kind(*section->find(d.location.data(), d.location.data() + d.location.size()), kind)) {
            QUELSTORAGE_ERROR(QLIBC_ERR_FILE);
            return -1;
        }
        // A cache disk at the position ends the search as not found, without giving away its path.
        if (kind == QUEL_DISK_KIND_SSD_CACHE) {
            break;
        }
        return state_file::CopyWhole(d.dev, buffer, size) ? 0 : -1;
    }
    QUELSTORAGE_ERROR(QUEL_STORAGE_ERR_NOT_FOUND);
    return -1;
}

// This works on the text alone and reads no state, so the device need not exist on the node. A
// path without a partition number is copied unchanged.
int DiskPartitionNumRemove(const char* device, char* buffer, int size) {
    if (device == nullptr || buffer == nullptr || size < 1) {
        QUELSTORAGE_ERROR(QLIBC_ERR_INVALID);
        return -1;
    }
    std::string path = device;
    size_t end = path.size();
    // After the loop, end is where the trailing digits begin: "/dev/sdb5" has nine characters and
    // stops at 8, just after the "b".
    while (end > 0 && IsDigit(path[end - 1])) {
        --end;
    }
    const size_t slash = path.rfind('/');
    const size_t name = slash == std::string::npos ? 0 : slash + 1;
    // There must be digits to remove and something of the name before them, so "/dev/sdb" and
    // "/dev/5" stay as they are.
    if (end < path.size() && end > name) {
        // The digit before the "p" is what makes it a separator. In "/dev/sdp1" the "p" follows a
        // "d" and belongs to the disk's name, so only the "1" is removed in the branch below and
        // "/dev/sdp" remains.
        if (path[end - 1] == 'p' && end - 1 > name && IsDigit(path[end - 2])) {
            // "/dev/nvme0n1p3": the "p" marks the partition of a disk whose name ends in a digit.
            path.erase(end - 1);
        } else if (!NameEndsInDigit(path.substr(name))) {
            // "/dev/sdb5"; a disk whose name ends in a digit ("/dev/nvme0n1") has none here.
            path.erase(end);
        }
    }
    return state_file::CopyWhole(path, buffer, size) ? 0 : -1;
}

// The first entry is the disk itself with number 0; its partitions follow in rising number, the
// order in which the map is walked.
int DiskPartitionsLayoutGet(const char* disk, PARTITION_LAYOUT* layout) {
    if (layout == nullptr) {
        QUELSTORAGE_ERROR(QLIBC_ERR_INVALID);
        return -1;
    }
    Json::Value state;
    quelstorage::Disk found;
    const Json::Value* entry = nullptr;
    if (LookupByName(disk, state, found, entry) != 0) {
        return -1;
    }
    std::map<int, quelstorage::Partition> partitions;
    // The extra one counts the entry of the disk itself. The test has to come before the entries
    // are filled, because the lambda below adds them without a bound of its own.
    if (!quelstorage::ReadPartitions(*entry, partitions) ||
        partitions.size() + 1 > QUEL_PARTITION_LAYOUT_MAX) {
        QUELSTORAGE_ERROR(QLIBC_ERR_FILE);
        return -1;
    }
    const std::string name = found.dev.substr(strlen("/dev/"));
    // A name as long as the field is refused too, since the terminator needs the last byte.
    if (name.size() >= sizeof(PARTITION_ENTRY::szDiskName)) {
        QUELSTORAGE_ERROR(QLIBC_ERR_FILE);
        return -1;
    }
    // The layout is built in a local copy, so the caller's stays untouched when a path turns out
    // not to fit.
    PARTITION_LAYOUT out;
    memset(&out, 0, sizeof(out));
    auto add = [&out, &name](int number, const std::string& path) {
        PARTITION_ENTRY& e = out.entries[out.count++];
        e.partNo = number;
        state_file::CopyField(e.szDiskName, sizeof(e.szDiskName), name);
        state_file::CopyField(e.szPath, sizeof(e.szPath), path);
        return path.size() < sizeof(e.szPath);
    };
    bool fits = add(0, found.dev);
    for (const auto& p : partitions) {
        // The call stands to the left of the && so that it runs for each partition, even after one
        // has failed to fit.
        fits = add(p.first, quelstorage::PartitionPath(found.dev, p.first)) && fits;
    }
    if (!fits) {
        QUELSTORAGE_ERROR(QLIBC_ERR_FILE);
        return -1;
    }
    *layout = out;
    return 0;
}

// The return value is the partition's size in sectors, or -1 on failure. The start, also in
// sectors, and the spare mark are optional: a null pointer skips them.
long long RCPartitionConfigs(int partNo, const char* disk, unsigned long long* start, int* spare) {
    if (partNo < 1) {
        QUELSTORAGE_ERROR(QLIBC_ERR_INVALID);
        return -1;
    }
    Json::Value state;
    quelstorage::Disk found;
    const Json::Value* entry = nullptr;
    if (LookupByName(disk, state, found, entry) != 0) {
        return -1;
    }
    std::map<int, quelstorage::Partition> partitions;
    if (!quelstorage::ReadPartitions(*entry, partitions)) {
        QUELSTORAGE_ERROR(QLIBC_ERR_FILE);
        return -1;
    }
    const auto p = partitions.find(partNo);
    if (p == partitions.end()) {
        QUELSTORAGE_ERROR(QUEL_STORAGE_ERR_NOT_FOUND);
        return -1;
    }
    // A partition that begins at byte 1048576 is answered as starting at sector 2048.
    if (start != nullptr) {
        *start = p->second.start / 512;
    }
    if (spare != nullptr) {
        *spare = p->second.spare ? 1 : 0;
    }
    // A size in sectors always fits: bytes / 512 of an unsigned 64-bit count.
    return static_cast<long long>(p->second.size / 512);
}

}  // extern "C"
