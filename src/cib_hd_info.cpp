// The disk info set: written from the storage manager's disk dump and the platform's disk
// queries, and read for either node.
#define HA_LOG_UNIT "cib_hd_info"
#include "internal/halog.h"

#include <limits.h>
#include <string.h>

#include <map>
#include <string>

#include <quelha/cib.h>
#include <quelha/cib_hd_info.h>
#include <quelha/ha.h>
#include <quelha/ha_space.h>
#include <quelha/util.h>
#include <quelha/util_disk.h>
#include <quelha/util_node.h>
#include <quelha/util_rsync.h>
#include <quelplatform/qlibc.h>
#include <quelplatform/quelenv.h>
#include <quelplatform/storage.h>

#include "internal/cib_internal.h"

namespace {

// The disk dump is the storage manager's: its members are read with the JSON library's
// conversions, and a member the library cannot convert (an array or an object where a number or
// a text is wanted, a number out of range) gives the empty value instead of an exception.
const Json::Value& Member(const Json::Value& object, const char* key) {
    // The shared null outlives the call, so the returned reference stays valid and lookups can be
    // nested: Member(Member(d, "container"), "str") is null when "container" is missing or is not
    // an object.
    static const Json::Value kNull;
    if (!object.isObject()) {
        return kNull;
    }
    const Json::Value* v = object.find(key, key + strlen(key));
    return v != nullptr ? *v : kNull;
}

std::string AsString(const Json::Value& v) {
    return v.isConvertibleTo(Json::stringValue) ? v.asString() : std::string();
}

// A fraction is cut off, so 36.7 gives 36. A text such as "40" is not convertible and gives 0, the
// same as a missing member.
Json::Int AsInt(const Json::Value& v) {
    return v.isConvertibleTo(Json::intValue) ? v.asInt() : 0;
}

// The library's convertibility test for unsigned values covers only the 32-bit range, too small
// for disk sizes in bytes, so the cases are handled here.
Json::UInt64 AsUInt64(const Json::Value& v) {
    if (v.isUInt64()) {
        return v.asUInt64();
    }
    // The upper bound is 2 to the power of 64, itself excluded, because converting a double
    // outside the target's range is undefined. 1.5 gives 1; a negative number falls through to 0.
    if (v.isDouble() && v.asDouble() >= 0 && v.asDouble() < 18446744073709551616.0) {
        return static_cast<Json::UInt64>(v.asDouble());
    }
    if (v.isBool()) {
        return v.asBool() ? 1 : 0;
    }
    return 0;
}

// Numbers count as true unless zero; a text, even "true", gives false.
bool AsBool(const Json::Value& v) {
    return v.isConvertibleTo(Json::booleanValue) ? v.asBool() : false;
}

const char* Protocol(const std::string& dev) {
    char buffer[128];
    // The longest name that fits is 127 characters, since the copy below takes the terminating NUL
    // as well.
    if (dev.size() >= sizeof(buffer)) {
        return "UNKNOWN";
    }
    memcpy(buffer, dev.c_str(), dev.size() + 1);
    switch (QUELDiskScsiProtocolGet(buffer)) {
        case 0:
        case 1:
            return "SATA";
        case 2:
            return "SAS";
        case 3:
            return "NVMe";
        default:
            return "UNKNOWN";
    }
}

}  // namespace

// Builds one object with an entry per disk, keyed by the disk's location, and hands it to
// CibInfosetWrite, which stores the local file and notifies the other node where the HA status
// calls for it. A disk that lacks a needed value is skipped and the rest are still written, so 0
// does not mean that every disk is in the set. If the dump itself fails, nothing is written and
// the earlier file stays.
int SetCibHdInfo() {
    QUEL::KWS::STORAGE_MANAGER::Disk manager(true);
    manager.SetRealTime(QUELHAUIIsOpened("/tmp/ha/ha_disk_status_ui_open"));
    Json::Value disks;
    if (!manager.DumpDisks(disks, QUEL::KWS::STORAGE_MANAGER::Space(31)) || !disks.isArray()) {
        HA_LOG(ERROR, "Failed to enum disk info");
        return -1;
    }
    const bool queldrive = QLIBCFileCheckKeyValue("/etc.defaults/quelinfo.conf",
                                                  "support_queldrive_ability", "yes", 0) == 1;
    Json::Value set(Json::objectValue);
    for (const Json::Value& d : disks) {
        const std::string dev = AsString(Member(d, "device"));
        if (dev == "-1") {
            continue;
        }
        std::string location;
        // The location is the entry's key in the set, so a disk without one has no place to go.
        if (!GetDiskIndexByDev(dev, location)) {
            HA_LOG(ERROR, "Failed to get disk location on %s", dev.c_str());
            continue;
        }
        int sectorSize = 512;
        if (QUELHAGetSectorSize(dev.c_str(), &sectorSize) != 0) {
            HA_LOG(ERROR, "Failed to get one sector size, dev = %s", dev.c_str());
            // Unlike the other lookups, a failure here does not drop the disk. The value is set
            // again in case the failed call changed it.
            sectorSize = 512;
        }
        // The reserved size is that of the disk's device path.
        const std::string id = AsString(Member(d, "id"));
        const uint64_t reserved = QUELHAGetReservedSize(("/dev/" + id).c_str());
        // Zero is taken as a failed query, and the disk is left out rather than listed with a
        // reserved size of 0.
        if (reserved == 0) {
            HA_LOG(ERROR, "Failed to get disk reserved size: %s.", id.c_str());
            continue;
        }
        char partition[128] = {0};
        // Failing to form the partition's path drops the disk, whereas a path whose device does
        // not exist only leaves the data size at 0 below.
        if (QUELDiskDevicePartitionPathGet(dev.c_str(), 3, partition, sizeof(partition)) != 0) {
            HA_LOG(ERROR, "Failed to get device partition path %d", 3);
            continue;
        }
        unsigned long long dataSize = 0;
        unsigned long long sectors = 0;
        if (HADevIsExist(partition) == 0 && DiskSizeGet(partition, &sectors) == 0) {
            // The count is scaled by 512 whatever sectorSize says: 2048 sectors give 1048576
            // bytes, on a disk with 4096-byte sectors too.
            dataSize = sectors * 512;
        }

        Json::Value firmware(Json::objectValue);
        firmware["firm"] = AsString(Member(d, "firm"));
        firmware["firmware_status"] = AsString(Member(d, "firmware_status"));
        Json::Value life(Json::objectValue);
        life["remain_life"] = AsInt(Member(d, "remain_life"));
        life["below_remain_life_thr"] = AsBool(Member(d, "remain_life_danger"));

        Json::Value entry(Json::objectValue);
        entry["HD_FIRMWARE"] = firmware;
        entry["HD_REMAIN_LIFE"] = life;
        // This guards against a query that succeeds with zero or a negative size; cast to
        // unsigned, -1 would become 18446744073709551615.
        entry["HD_LOG_SECT_SIZE"] = static_cast<Json::UInt64>(sectorSize > 0 ? sectorSize : 512);
        entry["HD_RESERVED_SIZE"] = static_cast<Json::UInt64>(reserved);
        entry["HD_TEMP"] = AsInt(Member(d, "temp"));
        entry["HD_SIZE"] = AsUInt64(Member(d, "size_total"));
        entry["HD_SMART"] = AsString(Member(d, "smart_status"));
        entry["HD_SMART_PROGRESS"] = AsString(Member(d, "smart_progress"));
        entry["HD_SMART_TYPE"] = AsString(Member(d, "testing_type"));
        entry["HD_STATUS"] = AsString(Member(d, "status"));
        entry["HD_PROTOCOL_TYPE"] = Protocol(dev);
        entry["HD_STORAGE_MEDIUM"] = AsBool(Member(d, "isSsd")) ? "SSD" : "HDD";
        // The container members and the PCI slot are copied as they are, keeping their JSON type,
        // and are null when the dump has none.
        entry["HD_CONTAINER"] = Member(Member(d, "container"), "str");
        entry["HD_CONTAINER_TYPE"] = Member(Member(d, "container"), "type");
        entry["HD_PCI_SLOT"] = Member(d, "pciSlot");
        // This is the dump's "id", not its "device"; GetCibHdInfoLocation uses it as the key of
        // its map.
        entry["HD_DEVNAME"] = id;
        entry["HD_OVERVIEW_STATUS"] = AsString(Member(d, "overview_status"));
        entry["HD_UNC"] = AsInt(Member(d, "unc"));
        entry["HD_COMPATIBILITY"] = AsString(Member(d, "compatibility"));
        entry["HD_SERIAL"] = AsString(Member(d, "serial"));
        entry["HD_BAD_SECTOR"] = AsInt(Member(d, "unc"));
        entry["HD_MODEL"] = AsString(Member(d, "model"));
        entry["HD_USED_BY"] = AsString(Member(d, "used_by"));
        entry["HD_VENDOR"] = AsString(Member(d, "vendor"));
        entry["HD_DATA_PARTITION_SIZE"] = static_cast<Json::UInt64>(dataSize);
        entry["HD_SUPPORT_QUELDRIVE_ABILITY"] = queldrive;
        entry["HD_DISK_INFO_OBJ"] = d;
        // If two disks report the same location, the later one replaces the earlier.
        set[location] = entry;
    }
    return cib_internal::CibInfosetWrite(HA_INFOSET_HD, set) == 0 ? 0 : -1;
}

// Returns null both when the file is missing and when it cannot be used, but logs only the second.
// An empty object is different: a set was written and holds no disks.
Json::Value GetCibHdInfo(int nodeType) {
    Json::Value info;
    std::string path;
    switch (CibInfosetRead(HA_INFOSET_HD, nodeType, info, path)) {
        case CIB_INFOSET_MISSING:
            return Json::Value();
        case CIB_INFOSET_READ:
            // Text that parses but is not an object, such as a list, is treated like a broken
            // file, so callers get either an object or null.
            if (info.isObject()) {
                return info;
            }
            break;
        case CIB_INFOSET_BROKEN:
            break;
    }
    HA_LOG(ERROR, "Failed to read HD info json: %s", path.c_str());
    return Json::Value();
}

// Looks only at the file's presence, not its content, so it can be true while GetCibHdInfo returns
// null for the same node.
bool CibHdInfoExist(int nodeType) {
    const char* file =
        CibInfosetFile(HA_INFOSET_HD, HANodeTypeTransform(nodeType) == HA_NODE_LOCAL);
    return file != nullptr && quelenv::node::Exists(file);
}

// Turns the set around, from location to disk into disk name to location: an entry "3" with
// HD_DEVNAME "sda" gives "sda" -> "3". An unreadable set gives an empty map, and entries without a
// name are passed over.
std::map<std::string, std::string> GetCibHdInfoLocation(const _tag_NODE_TYPE_& nodeType) {
    std::map<std::string, std::string> locations;
    const Json::Value set = GetCibHdInfo(nodeType);
    if (!set.isObject()) {
        return locations;
    }
    // Member names come in text order, "10" before "2", which decides the location that is kept if
    // a name occurs twice.
    for (const std::string& location : set.getMemberNames()) {
        Json::Value entry;
        std::string name;
        if (QUEL::HA::Lib::Util::JSON::GetJsonObjectValue(set, location, entry) &&
            QUEL::HA::Lib::Util::JSON::GetStringValue(entry, "HD_DEVNAME", name)) {
            // emplace keeps the first location of a name.
            locations.emplace(name, location);
        }
    }
    return locations;
}
