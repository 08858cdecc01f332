// Storage library stand-in: the system RAID of the node, the partition layouts of its disks and
// the sync status of its md arrays, answered from ".platform/storage.json".
#include <string.h>

#include <new>
#include <string>
#include <vector>

#include "quelplatform/qlibc.h"
#include "quelplatform/storage.h"
#include "storage/storage_internal.h"

// The snapshot of RAIDSystemGet: the node's disks and the members of its system arrays.
struct _tag_RAID_SYSTEM_ {
    std::vector<std::string> disks;
    // Indexed, like members, by RAID_SYSTEM_ROOT and RAID_SYSTEM_SWAP. It tells a node without
    // that array apart from an array that has no members.
    bool hasArray[2] = {false, false};
    std::vector<quelstorage::ArrayMember> members[2];
};

namespace {

using quelstorage::Found;

// The position is the array's kind, so the order must agree with the values of RAID_SYSTEM_ROOT
// and RAID_SYSTEM_SWAP.
const char* const kSystemArrayNames[2] = {"root", "swap"};

// Reads the system array of that kind: kYes with its members, kNo when none is named, kMalformed
// when the name is not a text or names an array that is missing or malformed.
Found ReadSystemArray(const Json::Value& state, const Json::Value& system, int kind,
                      std::vector<quelstorage::ArrayMember>& members) {
    const char* name = kSystemArrayNames[kind];
    const Json::Value* dev = system.find(name, name + strlen(name));
    if (dev == nullptr) {
        return Found::kNo;
    }
    if (!dev->isString()) {
        return Found::kMalformed;
    }
    quelstorage::Array array;
    // A name that leads to no array is a contradiction within the state, so kNo from the search
    // becomes kMalformed here. The caller can then read kNo as "no such system array named".
    if (quelstorage::FindArray(state, dev->asString(), array) != Found::kYes) {
        return Found::kMalformed;
    }
    members = array.members;
    return Found::kYes;
}

// Each false return has set its error. The snapshot may be partly filled by then, so RAIDSystemGet
// deletes it.
bool FillSystem(const Json::Value& state, RAID_SYSTEM& system) {
    const Json::Value* section = nullptr;
    Found found = quelstorage::Section(state, "system_raids", section);
    if (found == Found::kNo) {
        QUELSTORAGE_ERROR(QUEL_STORAGE_ERR_NOT_FOUND);
        return false;
    }
    if (found == Found::kMalformed) {
        QUELSTORAGE_ERROR(QLIBC_ERR_FILE);
        return false;
    }
    for (int kind = RAID_SYSTEM_ROOT; kind <= RAID_SYSTEM_SWAP; ++kind) {
        found = ReadSystemArray(state, *section, kind, system.members[kind]);
        if (found == Found::kMalformed) {
            QUELSTORAGE_ERROR(QLIBC_ERR_FILE);
            return false;
        }
        // A missing swap array is accepted and only noted here; the root array is insisted on
        // after the loop.
        system.hasArray[kind] = found == Found::kYes;
    }
    if (!system.hasArray[RAID_SYSTEM_ROOT]) {
        // Without its root array a node has no system RAID to speak of.
        QUELSTORAGE_ERROR(QUEL_STORAGE_ERR_NOT_FOUND);
        return false;
    }
    std::vector<quelstorage::Disk> disks;
    if (!quelstorage::ReadDisks(state, disks)) {
        QUELSTORAGE_ERROR(QLIBC_ERR_FILE);
        return false;
    }
    for (const quelstorage::Disk& disk : disks) {
        system.disks.push_back(disk.dev);
    }
    return true;
}

}  // namespace

extern "C" {

// The snapshot is the caller's, to be released with RAIDSystemFree. It holds copies of the names
// and members, so later changes of the state do not show in it.
RAID_SYSTEM* RAIDSystemGet(void) {
    Json::Value state;
    if (!quelstorage::LoadState(state)) {
        return nullptr;
    }
    RAID_SYSTEM* system = new (std::nothrow) RAID_SYSTEM;
    if (system == nullptr) {
        QUELSTORAGE_ERROR(QLIBC_ERR_FILE);
        return nullptr;
    }
    bool ok = false;
    // The strings and vectors can throw when memory runs out. Catching it here turns that into an
    // error and a null result, and lets the snapshot be deleted below instead of leaking.
    try {
        ok = FillSystem(state, *system);
    } catch (...) {
        QUELSTORAGE_ERROR(QLIBC_ERR_FILE);
        ok = false;
    }
    if (!ok) {
        delete system;
        return nullptr;
    }
    return system;
}

void RAIDSystemFree(RAID_SYSTEM* system) {
    delete system;
}

// Answers from the snapshot alone, without loading the state. A disk that the node does not have,
// or an array that it lacks, is an error; a known disk with no part in the array gives
// RAID_SYSTEM_DISK_NONE.
int RAIDSystemDiskStatusGet(const RAID_SYSTEM* system, const char* disk, int array) {
    if (system == nullptr || disk == nullptr || *disk == '\0' ||
        (array != RAID_SYSTEM_ROOT && array != RAID_SYSTEM_SWAP)) {
        QUELSTORAGE_ERROR(QLIBC_ERR_INVALID);
        return -1;
    }
    const std::string name = disk;
    bool known = false;
    for (const std::string& dev : system->disks) {
        if (dev == name) {
            known = true;
            break;
        }
    }
    if (!known || !system->hasArray[array]) {
        QUELSTORAGE_ERROR(QUEL_STORAGE_ERR_NOT_FOUND);
        return -1;
    }
    int answer = RAID_SYSTEM_DISK_NONE;
    for (const quelstorage::ArrayMember& member : system->members[array]) {
        if (!quelstorage::BelongsToDisk(name, member.dev)) {
            continue;
        }
        // One member with bit 0 set settles the answer, whatever the others are. A disk whose
        // first partition has status 0 and whose second has status 1 is first noted as failed and
        // then returned as a member; it stays failed only if no member has the bit.
        if ((member.status & 1u) != 0) {
            return RAID_SYSTEM_DISK_MEMBER;
        }
        answer = RAID_SYSTEM_DISK_FAILED;
    }
    return answer;
}

// With isDisk 1 the device is a whole disk, with 0 a partition whose disk is searched for. Either
// way the layout given is that of the disk, and the output is written only on success.
int BlQUELCheckPartitionLayout(const char* device, int isDisk, int* layout) {
    if (device == nullptr || *device == '\0' || layout == nullptr || (isDisk != 0 && isDisk != 1)) {
        QUELSTORAGE_ERROR(QLIBC_ERR_INVALID);
        return -1;
    }
    Json::Value state;
    if (!quelstorage::LoadState(state)) {
        return -1;
    }
    std::vector<quelstorage::Disk> disks;
    if (!quelstorage::ReadDisks(state, disks)) {
        QUELSTORAGE_ERROR(QLIBC_ERR_FILE);
        return -1;
    }
    // A whole disk may be named by its name alone ("sda" for "/dev/sda").
    const std::string name =
        isDisk == 1 && device[0] != '/' ? std::string("/dev/") + device : std::string(device);
    for (const quelstorage::Disk& disk : disks) {
        // The added prefix applies to whole disks only, so a partition has to be given by its full
        // path, such as "/dev/sda1".
        bool match = isDisk == 1 ? disk.dev == name : quelstorage::IsPartitionOf(disk.dev, name);
        if (!match) {
            continue;
        }
        // The first disk that matches decides: if it has no layout recorded, the search ends as
        // not found and does not go on to other disks.
        if (!disk.hasLayout) {
            QUELSTORAGE_ERROR(QUEL_STORAGE_ERR_NOT_FOUND);
            return -1;
        }
        *layout = disk.layout;
        return 0;
    }
    QUELSTORAGE_ERROR(QUEL_STORAGE_ERR_NOT_FOUND);
    return -1;
}

// The number is turned into the array's path and looked up there. The status is written only when
// the array is found, so on -1 the caller's value is unchanged.
int RAIDSyncStatusGet(int md, int* status) {
    if (md < 0 || status == nullptr) {
        QUELSTORAGE_ERROR(QLIBC_ERR_INVALID);
        return -1;
    }
    Json::Value state;
    if (!quelstorage::LoadState(state)) {
        return -1;
    }
    quelstorage::Array array;
    switch (quelstorage::FindArray(state, quelstorage::ArrayPath(md), array)) {
        case Found::kYes:
            *status = array.syncStatus;
            return 0;
        case Found::kNo:
            QUELSTORAGE_ERROR(QUEL_STORAGE_ERR_NOT_FOUND);
            return -1;
        // Leaves the switch for the shared file error below it.
        case Found::kMalformed:
            break;
    }
    QUELSTORAGE_ERROR(QLIBC_ERR_FILE);
    return -1;
}

}  // extern "C"
