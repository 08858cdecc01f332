// Adding disks to a space of the passive node and the repair of the passive's copy of a space
// (unit "ha_space"): the add-disk request chooses between repairing, adding a mirror and
// expanding; the repair works out which of the active's member disks the local arrays lack and
// adds them in a child process that reports the outcome to the active.
#pragma once

#include <quelha/export.h>

#include <quelplatform/qlibc.h>
#include <quelplatform/storage.h>
#include <quelplatform/storage_expand.h>

// The storage manager's actions that adding disks chooses between.
#define HA_ADDDISK_ACTION_REPAIR 4
#define HA_ADDDISK_ACTION_EXPAND 5
#define HA_ADDDISK_ACTION_ADD_MIRROR 10

// The after-fork reports of a passive repair, with the space's reference path.
#define HA_REPAIR_REPORT_FINISHED_TAG "SPCFORKO"
#define HA_REPAIR_REPORT_FAILED_TAG "SPCFORKE"
#define HA_REPAIR_REPORT_FINISHED "Repair passive space [%s] finished"
#define HA_REPAIR_REPORT_FAILED "Repair passive space [%s] failed"

// Puts the request's disks into the arrays of its space, after the repair gate has accepted them:
// a mirror is added (every array sound, no parity check left running, the first array RAID 1),
// the space is expanded (every array sound otherwise), or it is repaired (an array degraded or
// busy with anything but a parity check, which is cancelled on the way). The space is marked as
// being built meanwhile and the storage manager's action log holds the action. 0 when the
// storage call succeeded; -1 for a missing request or space, disks the gate declines, or a
// storage call that failed (any result below zero).
QUELHA_EXPORT int AddDiskToRAID(const SPACE_ADDDISK_INPUT* request);

// Repairs the passive's copy (local) of the active's space (remote, as its section described it)
// during an exchange of the construct type: the member disks of each remote array that the local
// array of the same name lacks, cut to what it lacks, are added by AddDiskToRAID in a child
// process, which judges the space 5 s later and reports "SPCFORKO" or "SPCFORKE" to the active
// and ends with _exit. The caller's process waits only until the arrays list their designed
// members (at most about 30 s). 0 when the child was started; -1, with nothing touched, when the
// repair cannot be prepared (missing record, a space in a pool, no arrays, an active space that
// is not normal, a local array of that name missing, too few disks) or the fork fails.
QUELHA_EXPORT int ConstructSpaceRepair(const SPACE_INFO* local, const SPACE_INFO* remote,
                                       int constructType);
