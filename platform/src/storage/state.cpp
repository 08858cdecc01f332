// Storage library stand-in: the storage state document ".platform/storage.json" of the node
// (layout in platform/src/storage/README.md) and its checked readers. Read on every call,
// never cached.
#include <limits.h>
#include <string.h>

#include <string>
#include <vector>

#include "common/state_file_internal.h"
#include "quelplatform/qlibc.h"
#include "quelplatform/storage.h"
#include "storage/storage_internal.h"

namespace quelstorage {

namespace {

// A storage state larger than this is not a configuration but a broken file.
const size_t kMaxStateSize = 4 * 1024 * 1024;

const char* const kDevPrefix = "/dev/";
const char* const kArrayPrefix = "/dev/md";

using state_file::Member;

// Compares the character range directly, so a negative char is no problem, as it would be for
// isdigit.
bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// A decimal number of at most nine digits (so that it fits an int), without sign or blanks.
bool ParseSmallNumber(const std::string& text, int& out) {
    if (text.empty() || text.size() > 9) {
        return false;
    }
    int value = 0;
    for (char c : text) {
        if (!IsDigit(c)) {
            return false;
        }
        // Nine digits give at most 999999999, below the 2147483647 of a 32-bit int, so this cannot
        // overflow.
        value = value * 10 + (c - '0');
    }
    out = value;
    return true;
}

// A disk location "unit-slot".
bool ValidLocation(const std::string& key) {
    size_t dash = key.find('-');
    if (dash == std::string::npos) {
        return false;
    }
    int unit = 0;
    int slot = 0;
    return ParseSmallNumber(key.substr(0, dash), unit) &&
           ParseSmallNumber(key.substr(dash + 1), slot);
}

// A device path: below "/dev/", short enough for the platform's records.
bool ValidDevPath(const std::string& path) {
    return path.size() > strlen(kDevPrefix) && path.size() <= kMaxDevPath &&
           path.compare(0, strlen(kDevPrefix), kDevPrefix) == 0 &&
           path.find('\0') == std::string::npos;
}

bool IsInteger(const Json::Value& v) {
    return v.type() == Json::intValue || v.type() == Json::uintValue;
}

bool ReadMember(const Json::Value& entry, ArrayMember& member) {
    if (!entry.isObject()) {
        return false;
    }
    const Json::Value* dev = Member(entry, "dev");
    if (dev == nullptr || !dev->isString() || !ValidDevPath(dev->asString())) {
        return false;
    }
    member.dev = dev->asString();
    // Set before the read, since UnsignedMember leaves the value alone when "status" is absent:
    // such a member counts as working.
    member.status = 1;
    return UnsignedMember(entry, "status", member.status);
}

}  // namespace

// LoadObject reports a failure as a negative number. The other readers of this file only return
// their outcome and set no platform error, so their callers have to.
bool LoadState(Json::Value& state) {
    return state_file::LoadObject("storage.json", state, kMaxStateSize) >= 0;
}

// For kMalformed, section still points at the value that is no object, so use it only after kYes.
// A state that is not an object gives kNo.
Found Section(const Json::Value& state, const char* name, const Json::Value*& section) {
    section = state.isObject() ? Member(state, name) : nullptr;
    if (section == nullptr) {
        return Found::kNo;
    }
    return section->isObject() ? Found::kYes : Found::kMalformed;
}

// Stops at the first malformed entry and returns false with the disks read so far still in the
// list, so the list counts only after true. A state without "disks" is a node with none. JsonCpp
// walks the keys in text order, so "0-10" comes before "0-2".
bool ReadDisks(const Json::Value& state, std::vector<Disk>& disks) {
    disks.clear();
    const Json::Value* section = nullptr;
    Found found = Section(state, "disks", section);
    if (found == Found::kNo) {
        return true;
    }
    if (found == Found::kMalformed) {
        return false;
    }
    for (auto it = section->begin(); it != section->end(); ++it) {
        const std::string key = it.name();
        const Json::Value& entry = *it;
        if (!ValidLocation(key) || !entry.isObject()) {
            return false;
        }
        Disk disk;
        disk.location = key;
        const size_t dash = key.find('-');
        int unit = 0;
        int slot = 0;
        // The results can be ignored: ValidLocation has parsed the same two parts above.
        ParseSmallNumber(key.substr(0, dash), unit);
        ParseSmallNumber(key.substr(dash + 1), slot);
        disk.unit = static_cast<unsigned>(unit);
        disk.slot = static_cast<unsigned>(slot);
        const Json::Value* dev = Member(entry, "dev");
        if (dev == nullptr || !dev->isString() || !ValidDevPath(dev->asString())) {
            return false;
        }
        disk.dev = dev->asString();
        // hasLayout tells a stored layout of 0 from an absent one, as both leave layout at 0.
        if (!IntMember(entry, "layout", 0, INT_MAX, disk.layout, &disk.hasLayout)) {
            return false;
        }
        disks.push_back(disk);
    }
    return true;
}

// All disks are checked before the search, so one malformed entry makes every lookup of a usable
// name kMalformed, even for another disk. The entry points into state and holds only while that is
// unchanged.
Found FindDiskByName(const Json::Value& state, const std::string& name, Disk& disk,
                     const Json::Value*& entry) {
    entry = nullptr;
    if (name.empty() || name.find('\0') != std::string::npos) {
        return Found::kNo;
    }
    // "sda" becomes "/dev/sda"; a name that begins with a slash is compared as it is.
    const std::string dev = name[0] == '/' ? name : kDevPrefix + name;
    std::vector<Disk> disks;
    if (!ReadDisks(state, disks)) {
        return Found::kMalformed;
    }
    for (const Disk& d : disks) {
        if (d.dev == dev) {
            // ReadDisks gives copies, so the entry itself is fetched again by its location. The
            // section and key must exist, as the disk was just read from them.
            const Json::Value* section = nullptr;
            Section(state, "disks", section);
            entry = section->find(d.location.data(), d.location.data() + d.location.size());
            disk = d;
            return Found::kYes;
        }
    }
    return Found::kNo;
}

// No "partitions" member means an empty map and true. After false the map may hold the entries
// read before the malformed one.
bool ReadPartitions(const Json::Value& entry, std::map<int, Partition>& partitions) {
    partitions.clear();
    const Json::Value* section = entry.isObject() ? Member(entry, "partitions") : nullptr;
    if (section == nullptr) {
        return true;
    }
    if (!section->isObject()) {
        return false;
    }
    for (auto it = section->begin(); it != section->end(); ++it) {
        const std::string key = it.name();
        int number = 0;
        // Writing the number back refuses other spellings: "01" parses to 1 but comes back as "1".
        // Two keys can therefore never stand for the same partition.
        if (!ParseSmallNumber(key, number) || number < 1 || number > 999 ||
            std::to_string(number) != key || !it->isObject()) {
            return false;
        }
        Partition p;
        // An absent start or size stays 0, which passes the sector check. A size of 1000 fails, as
        // 1000 % 512 is 488.
        if (!Unsigned64Member(*it, "start", p.start) || !Unsigned64Member(*it, "size", p.size) ||
            p.start % 512 != 0 || p.size % 512 != 0) {
            return false;
        }
        const Json::Value* spare = Member(*it, "spare");
        if (spare != nullptr) {
            if (!spare->isBool()) {
                return false;
            }
            p.spare = spare->asBool();
        }
        partitions[number] = p;
    }
    return true;
}

// IsPartitionOf takes such paths apart again, so the rule for the "p" must stay the same in both.
std::string PartitionPath(const std::string& disk, int n) {
    const bool digit = !disk.empty() && IsDigit(disk.back());
    return disk + (digit ? "p" : "") + std::to_string(n);
}

std::string ArrayPath(int md) {
    return std::string(kArrayPrefix) + std::to_string(md);
}

// The key is looked up before its form is checked, so a name that "raids" lacks is kNo whatever it
// looks like. The record is built in a local and copied out at the end: array keeps its old
// content unless the result is kYes.
Found FindArray(const Json::Value& state, const std::string& dev, Array& array) {
    const Json::Value* section = nullptr;
    Found found = Section(state, "raids", section);
    if (found != Found::kYes) {
        return found;
    }
    const Json::Value* entry = section->find(dev.data(), dev.data() + dev.size());
    if (entry == nullptr) {
        return Found::kNo;
    }
    Array result;
    // The prefix test must come first: substr would throw for a key shorter than the prefix.
    // "/dev/md" alone leaves an empty number and is malformed.
    if (dev.compare(0, strlen(kArrayPrefix), kArrayPrefix) != 0 ||
        !ParseSmallNumber(dev.substr(strlen(kArrayPrefix)), result.md) || !entry->isObject()) {
        return Found::kMalformed;
    }
    if (!IntMember(*entry, "sync_status", RAID_SYNC_IDLE, RAID_SYNC_RESHAPE, result.syncStatus)) {
        return Found::kMalformed;
    }
    const Json::Value* members = Member(*entry, "members");
    if (members != nullptr) {
        if (!members->isArray()) {
            return Found::kMalformed;
        }
        for (const Json::Value& m : *members) {
            ArrayMember member;
            if (!ReadMember(m, member)) {
                return Found::kMalformed;
            }
            result.members.push_back(member);
        }
    }
    array = result;
    return Found::kYes;
}

// The rest after the disk's path must be a number, which keeps similar names apart: "/dev/sdaa1"
// is no partition of "/dev/sda", because "a1" is left. Nor is "/dev/nvme0n12" one of
// "/dev/nvme0n1", because the "2" lacks its "p".
bool IsPartitionOf(const std::string& disk, const std::string& device) {
    if (disk.empty() || device.size() <= disk.size() || device.compare(0, disk.size(), disk) != 0) {
        return false;
    }
    std::string rest = device.substr(disk.size());
    if (IsDigit(disk.back())) {
        // "/dev/nvme0n1" + "p3": the digit of the disk's name would run into the number.
        if (rest.size() < 2 || rest[0] != 'p') {
            return false;
        }
        rest = rest.substr(1);
    }
    for (char c : rest) {
        if (!IsDigit(c)) {
            return false;
        }
    }
    return !rest.empty();
}

bool InAnyArray(const Json::Value& state, const std::string& disk, bool& used) {
    used = false;
    const Json::Value* raids = nullptr;
    const Found found = Section(state, "raids", raids);
    if (found == Found::kMalformed) {
        return false;
    }
    if (found == Found::kNo) {
        return true;
    }
    // The walk goes on after a match so that a malformed array further on is still reported. used
    // may then be true along with a result of false, and counts only after true.
    for (const std::string& dev : raids->getMemberNames()) {
        Array array;
        if (FindArray(state, dev, array) != Found::kYes) {
            return false;
        }
        for (const ArrayMember& m : array.members) {
            used = used || BelongsToDisk(disk, m.dev);
        }
    }
    return true;
}

bool BelongsToDisk(const std::string& disk, const std::string& device) {
    return (!disk.empty() && device == disk) || IsPartitionOf(disk, device);
}

bool UnsignedMember(const Json::Value& entry, const char* key, unsigned& out) {
    const Json::Value* v = Member(entry, key);
    if (v == nullptr) {
        return true;
    }
    // The sign is checked before asUInt64(), which throws for a negative number. A value above
    // UINT_MAX is refused rather than cut: with 32 bits, 4294967296 would become 0.
    if (!IsInteger(*v) || (v->type() == Json::intValue && v->asInt64() < 0) ||
        v->asUInt64() > UINT_MAX) {
        return false;
    }
    out = static_cast<unsigned>(v->asUInt64());
    return true;
}

bool Unsigned64Member(const Json::Value& entry, const char* key, unsigned long long& out) {
    const Json::Value* v = Member(entry, key);
    if (v == nullptr) {
        return true;
    }
    if (!IsInteger(*v) || (v->type() == Json::intValue && v->asInt64() < 0)) {
        return false;
    }
    out = v->asUInt64();
    return true;
}

bool IntMember(const Json::Value& entry, const char* key, int min, int max, int& out,
               bool* present) {
    if (present != nullptr) {
        *present = false;
    }
    const Json::Value* v = Member(entry, key);
    if (v == nullptr) {
        return true;
    }
    // isInt() also checks the range, so 2147483648 is refused here instead of making asInt()
    // throw.
    if (!IsInteger(*v) || !v->isInt()) {
        return false;
    }
    int value = v->asInt();
    if (value < min || value > max) {
        return false;
    }
    out = value;
    if (present != nullptr) {
        *present = true;
    }
    return true;
}

}  // namespace quelstorage
