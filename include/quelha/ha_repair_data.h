// Repair records of the replicated spaces (unit "ha_repair_data"): the layout of one space as it
// was when it was healthy: the space, each RAID array under it and each member disk of an array.
// They are built from the platform's records of the current layout, kept as JSON in the space
// record file and read back from it to tell which disks a broken space needs. A disk is also
// remembered by its location (unit and slot), from which its current device name is found again.
//
// All three are plain values that own their texts and maps. Reading JSON never fails: a member of
// the wrong type reads as its default, a value that is no object as an empty record.
#pragma once

#include <quelha/export.h>

#include <stdint.h>

#include <map>
#include <string>

#include <json/json.h>

#include <quelplatform/storage.h>

// One member disk of a RAID array.
class QUELHA_EXPORT PVARepairDiskData {
  public:
    // A new record: empty texts, size 0, unc -1.
    PVARepairDiskData();
    // A new record, then fromJson, then key = dev.
    explicit PVARepairDiskData(const Json::Value& value);
    // The whole disk of one member entry of a platform RAID record ("/dev/sdb5" gives sdb), then
    // initData of it; ERROR "Failed to init disk data" when that fails (the record keeps what was
    // filled).
    explicit PVARepairDiskData(const RAID_MEMBER& member);
    // initData of the device path; ERROR "Failed to init disk data" when it fails.
    explicit PVARepairDiskData(const std::string& devicePath);
    // initData of the disk in the bay at the position; a bay without a disk leaves the record new
    // after ERROR "Failed to get dev path by loc: <unit>-<slot>".
    PVARepairDiskData(int unit, int slot);

    // Fills the record from the device path, its location and this node's disk info set (which
    // is published first when it does not exist). False after an ERROR line when the location or
    // the set cannot be had.
    bool initData(std::string devicePath);
    // Assigns every member from the JSON form (key is not touched) and returns a copy.
    PVARepairDiskData fromJson(const Json::Value& value);
    Json::Value toJson() const;
    Json::Value toJsonForRender() const;
    // Finds the device that sits at the recorded location now and takes its name (dev and key).
    // False, with the record unchanged, after ERROR "Failed to get disk info for disk at location
    // <index>." when no block device sits there.
    bool adjustDiskDev();

    std::string key;            // the record's key in its array's map: dev
    std::string dev;            // the whole disk's device name without "/dev/" ("sdb")
    std::string index;          // its location "<unit>-<slot>"
    std::string container;      // HD_CONTAINER of the disk info set
    std::string containerType;  // HD_CONTAINER_TYPE
    std::string pciSlot;        // HD_PCI_SLOT, as text
    std::string compatibility;  // HD_COMPATIBILITY
    uint64_t size;              // HD_SIZE
    int32_t unc;                // HD_UNC; -1 while no disk info set was read
};

// One RAID array of a space.
class QUELHA_EXPORT PVARepairRaidData {
  public:
    PVARepairRaidData();
    // An empty record, then fromJson, then key = path.
    explicit PVARepairRaidData(const Json::Value& value);
    // The array of one RAID record of the platform, with a disk record per member (the first
    // member of a whole disk wins: two partitions of sdb give one disk sdb).
    explicit PVARepairRaidData(const RAID_INFO& raid);

    // path from "path"; a disk record for each member of "disks", filed under its own key (its
    // "dev", not the member's name) unless that key is there already. Returns a copy.
    PVARepairRaidData fromJson(const Json::Value& value);
    // {"path", "disks"}; "disks" only when the map holds a disk.
    Json::Value toJson() const;
    Json::Value toJsonForRender() const;
    // adjustDiskDev of each disk in key order; the first false stops and is returned.
    bool adjustDiskDev();
    // Whether the array holds a disk (in a record of the repair selection: one to repair).
    bool hasNeedRepairDisk() const;

    std::string key;  // path
    std::string path;
    std::map<std::string, PVARepairDiskData> disks;
};

// One space.
class QUELHA_EXPORT PVARepairSpaceData {
  public:
    PVARepairSpaceData();
    // An empty record, then fromJson, then key = ref_path.
    explicit PVARepairSpaceData(const Json::Value& value);
    // The space of a platform space record, with an array record per RAID of its list.
    explicit PVARepairSpaceData(const SPACE_INFO& space);

    // path, ref_path, pool_path, space_type, space_id, and an array record for each member of
    // "raids", filed under its own key (its "path") unless that key is there already. Returns a
    // copy.
    PVARepairSpaceData fromJson(const Json::Value& value);
    // {"path", "ref_path", "pool_path", "space_type", "space_id", "raids"}; "raids" only when
    // the map holds an array.
    Json::Value toJson() const;
    Json::Value toJsonForRender() const;
    // adjustDiskDev of each array in key order; the first false stops and is returned.
    bool adjustDiskDev();

    std::string key;  // ref_path: the space's key in the space record file
    std::string path;
    std::string ref_path;
    std::string pool_path;
    uint32_t space_type;   // the platform's space type
    std::string space_id;  // the identifier the user interface shows
    std::map<std::string, PVARepairRaidData> raids;
};
