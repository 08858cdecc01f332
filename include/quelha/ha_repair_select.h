// Repair disk selection and space queries of the replicated spaces (unit "ha_repair_select"): the
// disks a broken space needs, compared between its last good layout in the space record files and
// the layout the platform reports now; the used disks of spaces; the peer's RAID status of a
// space; space path lists and disk counts.
#pragma once

#include <quelha/export.h>

#include <set>
#include <string>
#include <vector>

#include <quelha/ha_repair_data.h>
#include <quelplatform/qlibc.h>
#include <quelplatform/storage.h>

// The disks to repair of the space with the key (its reference path): its stored record (from
// "/var/lib/ha//sync/space_info.active", else "/var/lib/ha//space_info") less every disk whose
// location holds a working member of the same array now. Appends every stored array, with the
// disks left in it, to arrays (not emptied first). 0 with spaceId set when an array of arrays has
// a disk; -1 after WARN "Can not to get need repair disk" when none has, or after ERROR "Failed
// to get need repair disk" on a failure.
QUELHA_EXPORT int QUELHAGetUsedToRepairDisk(const std::string& spaceKey, std::string& spaceId,
                                            std::vector<PVARepairRaidData>& arrays);

// The whole disks of every member of every array of the spaces (the set is emptied first). False
// for a null list or a member whose disk cannot be told.
QUELHA_EXPORT bool HAGetUsedDisk(const SPACE_INFO* spaces, std::set<std::string>& disks);

// The used disks of the spaces into the list (emptied first), in ascending byte order. 0, or -1.
QUELHA_EXPORT int QUELHAGetUsedDisk(const SPACE_INFO* spaces, PQLIBSZLIST* list);

// Adds the peer's RAID status of the space's arrays to the accumulator (whose build status,
// rebuild counters and active disk count the caller sets to 0): status 1, or'ed with each peer
// array's MD_STATUS, 4 for an array the peer lacks and 0x8000 for one designed for another number
// of disks. 0; -1 for a null argument, a peer that is not online (accumulator untouched) or a
// peer RAID info set that cannot be read.
QUELHA_EXPORT int HARemoteMDStatusGet(const SPACE_INFO* space, RAID_INFO* status);

// The paths of the spaces, each once, in ascending byte order, joined by one blank, into the
// buffer whole. 0; -1 for a null buffer, a size below 1 or a text that does not fit (the buffer is
// empty then).
QUELHA_EXPORT int HAGetSpacePathList(const SPACE_INFO* spaces, char* buffer, int size);

// The sum of the active disk counts of the space's arrays; 0 for a null record.
QUELHA_EXPORT unsigned int QUELHAGetSpaceDiskCount(const SPACE_INFO* space);
