// Space and disk records of the replicated spaces (unit "ha_space_record"): device paths from disk
// locations, the member lists of RAID arrays, the two record files that say what the storage
// looked like when it was last known to be good, and the removal of one local space.
//
// The space record file "/var/lib/ha//space_info" is one JSON object: a member per space, named
// by its reference path, whose value is the space's PVARepairSpaceData. On the active node it is
// also reachable as "/var/lib/ha//sync/space_info.active" (a hard link), which the file sync of
// the pair carries to the passive. The disk record file "/var/lib/ha//disk_info" is a section
// file: "DiskSerial" with the serial of every used disk by its location, "Root" with the UUID of
// the system RAID "/dev/md0".
#pragma once

#include <quelha/export.h>

#include <string>

#include <quelha/ha_repair_data.h>
#include <quelplatform/qlibc.h>
#include <quelplatform/storage.h>

// The path of the device at a disk location (partition 0 for the whole disk, else that
// partition) into the buffer, whole. A bay that the platform does not know is looked for among
// the SSDs of cache adapters (ERROR "but find ssd <path> on <unit>-<slot>" when one is there).
// 0 when the buffer holds the path of an existing block device; -1 otherwise (for a null buffer,
// a size below 1, no device at the location, a path that does not fit the buffer).
QUELHA_EXPORT int HAGetDevByDiskLoc(char* buffer, int size, unsigned int unit, unsigned int slot,
                                    unsigned int partition);

// Empties the device list, then appends the whole-disk path of each location text
// ("<unit>-<slot>") in order. 0; -1 for a null list or a location without a device (ERROR
// "Failed to get disk info for <location>"; the paths found before it stay in the list).
QUELHA_EXPORT int HADiskLocListToDevList(const QLIBSZLIST* locations, PQLIBSZLIST* devices);

// Appends to the list (not emptied first) the device path of each member from the first member
// on, without its partition number when removePartition is set; members in state 2, 4 or 32 are
// left out. 0; -1 for a null member or list, or a path that cannot be appended.
QUELHA_EXPORT int HAGetRaidDevList(const RAID_MEMBER* first, PQLIBSZLIST* list,
                                   int removePartition);

// Rewrites the space record file from every space of the node and the disk record file from the
// used disks of the given spaces (every space of the node when none is given) and the extra
// disks (may be null). 0, or -1 after an ERROR line.
QUELHA_EXPORT int QUELHADumpDiskConf(const SPACE_INFO* spaces, const QLIBSZLIST* extraDisks);

// Writes the space record file whole: its earlier entries, with each space of the list whose
// condition flags are 0 set to its record (a degraded or vanished space keeps the entry written
// while it was healthy). On the active node the file is linked as the sync folder's
// "space_info.active" (under a temporary name that is renamed over the old link; a failed link
// is logged and leaves the old link). 0; -1 for a null list or a file that cannot be written (the
// earlier file stays then).
QUELHA_EXPORT int HADumpSpaceInfo(const SPACE_INFO* spaces);

// Writes the disk record file whole from the list of disk device paths, under resource lock 11.
// 0; -1 after an ERROR line (the earlier file stays then).
QUELHA_EXPORT int HADumpDiskInfo(const QLIBSZLIST* disks);

// The record of the space key in a space record file, with each disk's device name found again
// from its location (a disk whose location holds no device keeps its recorded name). True with
// out set; false, with out unchanged, after ERROR "Failed to get space <key> record from conf
// file" when the file does not hold the key (also when it is missing, does not parse or is no
// object).
QUELHA_EXPORT bool HAGetSpaceRecordFromConf(const std::string& file, const std::string& key,
                                            PVARepairSpaceData& out);

// Removes one local space completely: undeploys and deletes it (or removes an SSD space with its
// cache), retunes the stripe caches and takes down and removes its DRBD resource. 0 (the failures
// of the steps are logged); -1 for a null record.
QUELHA_EXPORT int HADeleteUndeploySpace(SPACE_INFO* space);
