// Shared pieces of the storage library stand-in: the storage state document
// (".platform/storage.json"), its checked readers, and the rule that ties partitions to their
// disks. Internal to libquelplatform.
#pragma once

#include <json/json.h>

#include "quelplatform/storage.h"

#include <string>
#include <vector>

#include "common/state_file_internal.h"
#include "qlibc/qlibc_internal.h"

namespace quelstorage {

// Sets the platform error with the source file (its path below platform/src) and the line.
#define QUELSTORAGE_ERROR(code) ::qlibc_internal::SetError((code), __FILE__, __LINE__)

// Longest device path of a disk, partition or array (without the terminator).
constexpr size_t kMaxDevPath = 127;

// Reads ".platform/storage.json". A missing file is a node without disks, arrays and spaces (an
// empty object); false, with the platform error set, when the file cannot be read, is too large,
// does not parse or is not an object.
bool LoadState(Json::Value& state);

// Outcome of a lookup in the state.
enum class Found { kYes, kNo, kMalformed };

// The object member of that name of the state ("disks", "raids", ...): kNo when absent,
// kMalformed when it is not an object.
Found Section(const Json::Value& state, const char* name, const Json::Value*& section);

// One entry of "disks".
struct Disk {
    std::string location;  // "unit-slot"
    std::string dev;
    bool hasLayout = false;
    int layout = 0;
};

// Every entry of "disks", checked (key "%u-%u", "dev" an absolute path, "layout" a non-negative
// integer when present). False when one is malformed.
bool ReadDisks(const Json::Value& state, std::vector<Disk>& disks);

// One member of an md array.
struct ArrayMember {
    std::string dev;
    unsigned status = 1;  // bit 0 set: a working member
};

// One entry of "raids", keyed by the array's device path "/dev/md<N>".
struct Array {
    int md = -1;
    int syncStatus = 0;  // RAID_SYNC_*
    std::vector<ArrayMember> members;
};

// The array with that device path: kYes with the record filled, kNo when the node has no such
// array, kMalformed when the entry or its key is malformed.
Found FindArray(const Json::Value& state, const std::string& dev, Array& array);

// A new RAID record (with its members) of the array with that device path: kYes with record set
// (release it with RAIDListFree), kNo when the node has no such array, kMalformed when the entry
// is malformed or memory ran out (record NULL).
Found MakeRaidRecord(const Json::Value& state, const std::string& dev, struct _raid_info_*& record);

// A new space record (with its arrays) of the space with that device path: kYes with record set
// (release it with QUELSpaceInfoFree), kNo when the node has no such space, kMalformed when the
// entry is malformed or memory ran out (record NULL).
Found MakeSpaceRecord(const Json::Value& state, const std::string& path,
                      struct _space_info_*& record);

// The device path of array number md ("/dev/md<md>").
std::string ArrayPath(int md);

// Whether the device is the disk itself or one of its partitions: the disk's path followed by
// a partition number ("/dev/sda" + "3"; "/dev/nvme0n1" + "p3" for a disk whose name ends in a
// digit).
bool BelongsToDisk(const std::string& disk, const std::string& device);
// Only the partitions: the same without the disk itself.
bool IsPartitionOf(const std::string& disk, const std::string& device);

// Typed members: absent keeps the default (true); false when the member has the wrong type or
// is out of range.
using state_file::TextMember;
bool UnsignedMember(const Json::Value& entry, const char* key, unsigned& out);
bool Unsigned64Member(const Json::Value& entry, const char* key, unsigned long long& out);
bool IntMember(const Json::Value& entry, const char* key, int min, int max, int& out,
               bool* present = nullptr);

}  // namespace quelstorage
