// The passive node's disk checks and RAID helpers (unit "ha_space"): before the passive builds,
// repairs or grows the spaces that the active described, every local disk that the active's
// received partition configuration names must be there, of the same kind and large enough; and
// the small operations on RAID records that the passive's builders share. Everything runs in the
// caller's process, under the lock that the caller holds.
#pragma once

#include <quelha/export.h>

#include <quelplatform/qlibc.h>
#include <quelplatform/storage.h>

// The marker of a disk that counts as failed without being looked at, by unit and slot.
#define HA_DC_MISSING_DISK_MARKER "/tmp/ha//missing.%u-%u"

// Checks every whole disk that "/tmp/ha//ha_dc_partition.conf.remote" names (its sections
// "<unit>-<slot>-0") against this node's disk at that location: present, of the same SCSI
// protocol ("diskType") and with room for the "szAllocateData" sectors beyond its reserved
// system partitions. Each failed disk is appended to *failed once, as "<unit>-<slot>", in the
// order of the sections. With keepRaidMembers set, a disk too small that a RAID already uses
// passes. 0 when the check ran (the failed disks, if any, in the list) or was not needed (the
// received space configuration marks an active without spaces); -1 when it cannot run (no
// partition configuration, no memory, no partition layout of this node, no sections, a null
// list).
QUELHA_EXPORT int CheckHdSize(PQLIBSZLIST* failed, int keepRaidMembers);

// Takes members out of each RAID from the given one on (only the first with currentRaidOnly):
// with removeListed set those whose whole disk is in the disk list, otherwise those whose whole
// disk is not; either way the members that do not work. A member that cannot be removed is logged
// and the walk goes on.
QUELHA_EXPORT void RaidRemoveDisks(const RAID_INFO* first, const QLIBSZLIST* disks,
                                   int removeListed, int currentRaidOnly);

// The RAID record of the space with the same name (device path) as the given record; NULL when
// none matches or an argument is missing.
QUELHA_EXPORT RAID_INFO* FindRaidInfoByName(const RAID_INFO* raid, const SPACE_INFO* space);

// Cancels the parity checks of the RAIDs from the given one on. 0 when every array is sound
// (status exactly 1) and none is busy any longer; -1 at the first array that is not sound, that
// is busy with anything but a parity check, or whose parity check cannot be cancelled.
QUELHA_EXPORT int CancelRaidParityCheck(const RAID_INFO* first);

// Removes from the list the whole disk of each member from the given one on (NOTICE "remove raid:
// <disk>"). 0; -1 for a missing argument.
QUELHA_EXPORT int RemoveRaidDisksFromList(const RAID_MEMBER* first, PQLIBSZLIST list);

// Waits, up to 6 times 5 s, until every RAID of the space of the path lists as many members as it
// is designed for; returns early when the space cannot be found. The caller goes on either way.
QUELHA_EXPORT void WaitDiskAdded(const char* spacePath);
