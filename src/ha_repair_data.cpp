// Repair records of the replicated spaces: spaces, RAID arrays and member disks, and their JSON
// form in the space record file.
#define HA_LOG_UNIT "ha_repair_data"
#include "internal/halog.h"

#include <stdio.h>
#include <string.h>

#include <string>

#include <quelha/cib_hd_info.h>
#include <quelha/ha_repair_data.h>
#include <quelha/ha_space.h>
#include <quelha/ha_space_record.h>
#include <quelplatform/hacore.h>
#include <quelplatform/storage.h>

#include "internal/text_helpers.h"

using quelha_internal::FieldText;

namespace {

// The member of an object, or null for a value that is no object or lacks the member.
const Json::Value& Member(const Json::Value& object, const char* name) {
    // Static, because the reference returned must stay valid after the call. A found member is a
    // reference into the object itself, so callers keep that object in a variable while they use
    // the result.
    static const Json::Value kNull;
    if (!object.isObject()) {
        return kNull;
    }
    const Json::Value* found = object.find(name, name + strlen(name));
    return found != nullptr ? *found : kNull;
}

// A text member: the text itself; anything else reads as the empty text.
std::string Text(const Json::Value& value) {
    return value.isString() ? value.asString() : std::string();
}

// A value of the disk info set as text: a text as it is, a number in decimal, a boolean as
// "true" or "false"; null, arrays and objects give the empty text.
std::string AnyText(const Json::Value& value) {
    // Order matters: whole numbers that fit a signed 64-bit value are taken first, isUInt64 then
    // catches those above that range, and a fraction such as 1.5 is left to asString.
    if (value.isString()) {
        return value.asString();
    }
    if (value.isInt64()) {
        return std::to_string(value.asInt64());
    }
    if (value.isUInt64()) {
        return std::to_string(value.asUInt64());
    }
    if (value.isBool() || value.isDouble()) {
        return value.asString();
    }
    return std::string();
}

uint64_t UInt64(const Json::Value& value) {
    // The type is tested first because asUInt64 throws on a value it cannot convert. A negative
    // number or a text therefore reads as 0, and the two helpers below work the same way.
    return value.isUInt64() ? value.asUInt64() : 0;
}

int32_t Int32(const Json::Value& value) {
    return value.isInt() ? value.asInt() : 0;
}

uint32_t UInt32(const Json::Value& value) {
    return value.isUInt() ? value.asUInt() : 0;
}

// "size" as written (a decimal text of digits only, within 64 bits) or as a JSON number; anything
// else reads as 0.
uint64_t SizeOf(const Json::Value& value) {
    if (!value.isString()) {
        return UInt64(value);
    }
    const std::string text = value.asString();
    // The largest 64-bit value, 18446744073709551615, has 20 digits; longer texts are refused even
    // if they only carry leading zeros.
    if (text.empty() || text.size() > 20) {
        return 0;
    }
    uint64_t size = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') {
            return 0;
        }
        const uint64_t digit = static_cast<uint64_t>(c - '0');
        // Tests for overflow before multiplying. With size at 1844674407370955161, a digit 5
        // passes, as the limit is that same number, but a digit 6 lowers the limit to
        // 1844674407370955160 and the text reads as 0.
        if (size > (UINT64_MAX - digit) / 10) {
            return 0;
        }
        size = size * 10 + digit;
    }
    return size;
}

// The last path component of a device path ("/dev/sdb" gives "sdb").
std::string LastComponent(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Unit and slot of a location text "<unit>-<slot>"; what does not parse stays 0.
void ParseLocation(const std::string& text, unsigned& unit, unsigned& slot) {
    // "0-3" fills both numbers. "2" sets the unit and leaves the slot as the caller passed it, so
    // callers must start both at 0.
    if (sscanf(text.c_str(), "%u-%u", &unit, &slot) < 1) {
        unit = 0;
    }
}

}  // namespace

// ---- Disks
// ---------------------------------------------------------------------------------------

PVARepairDiskData::PVARepairDiskData() : size(0), unc(-1) {}

// fromJson leaves the key alone, so it is set here; the array files the disk under it.
PVARepairDiskData::PVARepairDiskData(const Json::Value& value) : PVARepairDiskData() {
    fromJson(value);
    key = dev;
}

// Location and disk info belong to the whole disk, so the partition number is taken off first. A
// constructor cannot return a failure: after the ERROR line the object keeps its defaults, or just
// dev and key when the location lookup was what failed.
PVARepairDiskData::PVARepairDiskData(const RAID_MEMBER& member) : PVARepairDiskData() {
    // A buffer as large as the member's own field: a whole disk always fits.
    char disk[sizeof(member.szDev)] = {0};
    const std::string name = FieldText(member.szDev);
    if (DiskPartitionNumRemove(name.c_str(), disk, sizeof(disk)) != 0 ||
        !initData(FieldText(disk))) {
        HA_LOG(ERROR, "Failed to init disk data");
    }
}

PVARepairDiskData::PVARepairDiskData(const std::string& devicePath) : PVARepairDiskData() {
    if (!initData(devicePath)) {
        HA_LOG(ERROR, "Failed to init disk data");
    }
}

PVARepairDiskData::PVARepairDiskData(int unit, int slot) : PVARepairDiskData() {
    char path[128] = {0};
    // This call takes the slot before the unit, the reverse of the constructor and of
    // HAGetDevByDiskLoc.
    if (QUELDiskDevicePathGetByPosition(slot, unit, path, sizeof(path)) != 0) {
        HA_LOG(ERROR, "Failed to get dev path by loc: %u-%u", static_cast<unsigned>(unit),
               static_cast<unsigned>(slot));
        return;
    }
    initData(FieldText(path));
}

// Name and key are set before anything can fail. The location then becomes the index, in the
// "<unit>-<slot>" form that is the key into the disk info set, that ParseLocation reads back and
// that RemoveWorkingDisks compares.
bool PVARepairDiskData::initData(std::string devicePath) {
    // The whole name: a device name is never cut.
    dev = LastComponent(devicePath);
    key = dev;
    unsigned unit = 0;
    unsigned slot = 0;
    if (QUELHAGetDiskLocByDev(devicePath.c_str(), &unit, &slot, nullptr) != 0) {
        HA_LOG(ERROR, "Failed to get disk location");
        return false;
    }
    index = std::to_string(unit) + "-" + std::to_string(slot);
    // A failed refresh is only logged; whether the set can be read afterwards decides the result.
    if (!CibHdInfoExist(HA_NODE_LOCAL) && SetCibHdInfo() == -1) {
        HA_LOG(ERROR, "Failed to set cib hd info");
    }
    const Json::Value set = GetCibHdInfo(HA_NODE_LOCAL);
    if (set.isNull()) {
        HA_LOG(ERROR, "Failed to find local hd info");
        return false;
    }
    // A location missing from the set is no error: texts become empty, size and unc 0, and the
    // result is still true.
    const Json::Value& disk = Member(set, index.c_str());
    container = AnyText(Member(disk, "HD_CONTAINER"));
    containerType = AnyText(Member(disk, "HD_CONTAINER_TYPE"));
    pciSlot = AnyText(Member(disk, "HD_PCI_SLOT"));
    compatibility = AnyText(Member(disk, "HD_COMPATIBILITY"));
    size = UInt64(Member(disk, "HD_SIZE"));
    unc = Int32(Member(disk, "HD_UNC"));
    return true;
}

PVARepairDiskData PVARepairDiskData::fromJson(const Json::Value& value) {
    dev = Text(Member(value, "dev"));
    container = Text(Member(value, "container"));
    containerType = Text(Member(value, "containerType"));
    index = Text(Member(value, "index"));
    pciSlot = Text(Member(value, "pciSlot"));
    compatibility = Text(Member(value, "compatibility"));
    size = SizeOf(Member(value, "size"));
    unc = Int32(Member(value, "unc"));
    return *this;
}

// The key is left out, since reading derives it from dev again. The size is written as text, which
// SizeOf turns back; a reader that holds JSON numbers as doubles would lose digits above 2^53.
Json::Value PVARepairDiskData::toJson() const {
    Json::Value value(Json::objectValue);
    value["dev"] = dev;
    value["container"] = container;
    value["containerType"] = containerType;
    value["index"] = index;
    value["pciSlot"] = pciSlot;
    value["compatibility"] = compatibility;
    value["size"] = std::to_string(size);
    value["unc"] = static_cast<Json::Int>(unc);
    return value;
}

Json::Value PVARepairDiskData::toJsonForRender() const {
    return toJson();
}

// The location is taken as fixed and the device name as changeable. If a record says "sdb" at
// "0-3" and that slot now holds /dev/sdd, dev and key become "sdd". On failure both keep their old
// values.
bool PVARepairDiskData::adjustDiskDev() {
    unsigned unit = 0;
    unsigned slot = 0;
    ParseLocation(index, unit, slot);
    char path[128] = {0};
    if (HAGetDevByDiskLoc(path, sizeof(path), unit, slot, 0) != 0) {
        HA_LOG(ERROR, "Failed to get disk info for disk at location %s.", index.c_str());
        return false;
    }
    const std::string found = FieldText(path);
    // Only "/dev/" is cut here, so a deeper path keeps its remaining directories, whereas initData
    // keeps just the last component.
    dev = found.compare(0, 5, "/dev/") == 0 ? found.substr(5) : LastComponent(found);
    key = dev;
    return true;
}

// ---- Arrays
// --------------------------------------------------------------------------------------

PVARepairRaidData::PVARepairRaidData() = default;

PVARepairRaidData::PVARepairRaidData(const Json::Value& value) {
    fromJson(value);
    key = path;
}

PVARepairRaidData::PVARepairRaidData(const RAID_INFO& raid) {
    path = FieldText(raid.szPath);
    key = path;
    for (const RAID_MEMBER* member = raid.members; member != nullptr; member = member->next) {
        HA_LOG(DEBUG, "disk: %s", FieldText(member->szDev).c_str());
        // Disks are keyed by whole-disk name, so two partitions of one disk give a single entry;
        // emplace keeps the first.
        PVARepairDiskData disk(*member);
        disks.emplace(disk.key, disk);
    }
}

PVARepairRaidData PVARepairRaidData::fromJson(const Json::Value& value) {
    path = Text(Member(value, "path"));
    const Json::Value& list = Member(value, "disks");
    if (list.isObject()) {
        for (Json::Value::const_iterator it = list.begin(); it != list.end(); ++it) {
            // The name of the JSON member is not used: the disk is filed under its own dev.
            // Entries are added to those already in the map, so a full reload needs a fresh
            // object.
            PVARepairDiskData disk(*it);
            disks.emplace(disk.key, disk);
        }
    }
    return *this;
}

Json::Value PVARepairRaidData::toJson() const {
    Json::Value value(Json::objectValue);
    value["path"] = path;
    if (!disks.empty()) {
        Json::Value list(Json::objectValue);
        for (const auto& entry : disks) {
            list[entry.first] = entry.second.toJson();
        }
        value["disks"] = list;
    }
    return value;
}

Json::Value PVARepairRaidData::toJsonForRender() const {
    return toJson();
}

// Stops at the first failure, with earlier disks already renamed. The map keys stay the old names,
// since only the disk objects change; toJson writes those keys, and reading the record back files
// each disk under its new dev.
bool PVARepairRaidData::adjustDiskDev() {
    for (auto& entry : disks) {
        if (!entry.second.adjustDiskDev()) {
            return false;
        }
    }
    return true;
}

// Tells a real need only after RemoveWorkingDisks has taken out the working disks; on a record
// just loaded it merely says that the array lists disks.
bool PVARepairRaidData::hasNeedRepairDisk() const {
    return !disks.empty();
}

// ---- Spaces
// --------------------------------------------------------------------------------------

PVARepairSpaceData::PVARepairSpaceData() : space_type(0) {}

PVARepairSpaceData::PVARepairSpaceData(const Json::Value& value) : PVARepairSpaceData() {
    fromJson(value);
    key = ref_path;
}

PVARepairSpaceData::PVARepairSpaceData(const SPACE_INFO& space) : PVARepairSpaceData() {
    path = FieldText(space.szPath);
    ref_path = FieldText(space.szReferencePath);
    pool_path = FieldText(space.szPoolPath);
    space_type = space.spaceType;
    // Type and pool path must be set before this line, as the id is made from them.
    space_id = QUEL::KWS::STORAGE_MANAGER::StorageUtil::ToUISpaceID(space_type, pool_path);
    key = ref_path;
    for (const RAID_INFO* raid = space.raidList; raid != nullptr; raid = raid->next) {
        HA_LOG(DEBUG, "raid: %s", FieldText(raid->szPath).c_str());
        PVARepairRaidData array(*raid);
        raids.emplace(array.key, array);
    }
}

PVARepairSpaceData PVARepairSpaceData::fromJson(const Json::Value& value) {
    path = Text(Member(value, "path"));
    ref_path = Text(Member(value, "ref_path"));
    pool_path = Text(Member(value, "pool_path"));
    space_type = UInt32(Member(value, "space_type"));
    space_id = Text(Member(value, "space_id"));
    const Json::Value& list = Member(value, "raids");
    if (list.isObject()) {
        for (Json::Value::const_iterator it = list.begin(); it != list.end(); ++it) {
            // Arrays are filed under their path, the text that RemoveWorkingDisks later looks up
            // for each current array.
            PVARepairRaidData array(*it);
            raids.emplace(array.key, array);
        }
    }
    return *this;
}

Json::Value PVARepairSpaceData::toJson() const {
    Json::Value value(Json::objectValue);
    value["path"] = path;
    value["ref_path"] = ref_path;
    value["pool_path"] = pool_path;
    value["space_type"] = static_cast<Json::UInt>(space_type);
    value["space_id"] = space_id;
    if (!raids.empty()) {
        Json::Value list(Json::objectValue);
        for (const auto& entry : raids) {
            list[entry.first] = entry.second.toJson();
        }
        value["raids"] = list;
    }
    return value;
}

Json::Value PVARepairSpaceData::toJsonForRender() const {
    return toJson();
}

bool PVARepairSpaceData::adjustDiskDev() {
    for (auto& entry : raids) {
        if (!entry.second.adjustDiskDev()) {
            return false;
        }
    }
    return true;
}
