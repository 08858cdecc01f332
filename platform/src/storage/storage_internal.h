// Shared pieces of the storage library stand-in: the storage state document
// (".platform/storage.json"), its checked readers, and the rule that ties partitions to their
// disks. Internal to libquelplatform.
#pragma once

#include <json/json.h>

#include "quelplatform/storage.h"

#include <functional>
#include <map>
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
    unsigned unit = 0;
    unsigned slot = 0;
    std::string dev;
    bool hasLayout = false;
    int layout = 0;
};

// Every entry of "disks", checked (key "%u-%u", "dev" an absolute path, "layout" a non-negative
// integer when present). False when one is malformed.
bool ReadDisks(const Json::Value& state, std::vector<Disk>& disks);

// The disk of the state whose device path is the path, or "/dev/" and the name for a bare name
// ("sda"): kYes with the disk and its entry.
Found FindDiskByName(const Json::Value& state, const std::string& name, Disk& disk,
                     const Json::Value*& entry);

// One partition of a disk: where it starts and how large it is, in bytes (multiples of 512), and
// whether it is kept as a spare.
struct Partition {
    unsigned long long start = 0;
    unsigned long long size = 0;
    bool spare = false;
};

// The "partitions" of a disk's entry by number (1 to 999): each {"start": bytes, "size": bytes,
// "spare": bool}, sizes and starts in whole 512-byte sectors. False when one is malformed.
bool ReadPartitions(const Json::Value& entry, std::map<int, Partition>& partitions);

// The path of partition n of the disk ("/dev/sda" and 3 give "/dev/sda3", "/dev/nvme0n1" and 3
// "/dev/nvme0n1p3").
std::string PartitionPath(const std::string& disk, int n);

// ---- Changes ---------------------------------------------------------------------------------
// Changes the state under its lock (".platform/locks/storage.json.lock"): reads it, lets edit
// change it and the journal line (which starts as {"call": call}), then writes the state whole
// and appends the line to ".platform/storage.log". edit refuses the change by returning false
// with the platform error set; nothing is written then. False when refused or when the state
// cannot be read or written (QLIBC_ERR_FILE).
bool ChangeState(const char* call,
                 const std::function<bool(Json::Value& state, Json::Value& journal)>& edit);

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
Found MakeRaidRecord(const Json::Value& state, const std::string& dev,
                     struct _tag_raid_info_list_*& record);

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
// Whether a member of any array of the state is the device or, for a whole disk, one of its
// partitions: used is set; false when "raids" or an array of it is malformed.
bool InAnyArray(const Json::Value& state, const std::string& disk, bool& used);

// ---- Shared pieces of the changes -----------------------------------------------------------
// The entry of "spaces" of that path, to change: nullptr when the node has no such space; false
// (with the platform error QLIBC_ERR_FILE) when "spaces" or the entry is malformed.
bool MutableSpace(Json::Value& state, const std::string& path, Json::Value*& entry);

// The device paths of a space entry's "raids"; false when it is malformed.
bool SpaceArrays(const Json::Value& entry, std::vector<std::string>& arrays);

// Removes the space of that path from "spaces" with what hangs on it: its SSD-cache
// configurations (those whose "space_path" or "ssd_space_path" is the path) and, when
// withArrays, its arrays, except those that another space still names. The removed arrays and
// configurations are added to the journal ("arrays", "flashcaches": their number). False (with
// the platform error QLIBC_ERR_FILE) when a part of the state it reads is malformed.
bool RemoveSpace(Json::Value& state, const std::string& path, bool withArrays,
                 Json::Value& journal);

// Removes the entries of "flashcaches" that match (their number in removed); false (with the
// platform error QLIBC_ERR_FILE) when "flashcaches" or an entry is malformed.
bool RemoveFlashcaches(Json::Value& state,
                       const std::function<bool(const Json::Value& entry)>& match,
                       unsigned& removed);

// What an array of the level makes of disks members of member bytes each: RAID 1 and a single
// disk one member, RAID 0 and JBOD all, RAID 5 all but one, RAID 6 all but two, RAID 10 half
// (0 for a level it does not know or too few disks).
unsigned long long LevelSize(unsigned level, unsigned disks, unsigned long long member);

// The free room of the pool (type 4) of that path: its "size" less the sizes of the spaces whose
// "pool_path" it is (0 when they take more); false (QLIBC_ERR_FILE) for a malformed state.
bool PoolFree(const Json::Value& state, const std::string& pool, unsigned long long& free);

// Whether the bytes are UTF-8 (RFC 3629), so that the state document holds them as they are: the
// JSON writer would write any other bytes of a text as U+FFFD.
bool IsUtf8(const std::string& text);

// Whether a text member of the entry is there and is exactly the value.
bool TextIs(const Json::Value& entry, const char* key, const std::string& value);

// Typed members: absent keeps the default (true); false when the member has the wrong type or
// is out of range.
using state_file::TextMember;
bool UnsignedMember(const Json::Value& entry, const char* key, unsigned& out);
bool Unsigned64Member(const Json::Value& entry, const char* key, unsigned long long& out);
bool IntMember(const Json::Value& entry, const char* key, int min, int max, int& out,
               bool* present = nullptr);

}  // namespace quelstorage
