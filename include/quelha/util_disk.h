// Disk and RAID queries of the HA library (unit "util/util"): the size and logical sector size
// of a block device, the space the operating system reserves at the start of a disk, the parity
// check (data scrubbing) of an md array, and whether a space is in a background check.
#pragma once

#include <quelha/export.h>

#include <stdint.h>

#include <quelplatform/storage.h>

// Reads the size in bytes of the block device at the path. True with size set; false, with
// size untouched, when the device cannot be opened or its size cannot be read.
QUELHA_EXPORT bool HAGetBlockDevSize(uint64_t& size, const char* path);

// Reads the logical sector size of the block device at the path. 0 with *sectorSize set; -1,
// with *sectorSize untouched, when the path cannot be opened, is not a block device or does not
// answer.
QUELHA_EXPORT int QUELHAGetSectorSize(const char* path, int* sectorSize);

// Bytes that the system partitions take at the start of the disk (a whole-disk device path),
// from the disk's partition layout in the system RAID. 0 when it cannot be told.
QUELHA_EXPORT uint64_t QUELHAGetReservedSize(const char* disk);

// Whether a parity check (data scrubbing) runs on the array /dev/md<md>. False also when the
// number is negative or the array's sync status cannot be read.
QUELHA_EXPORT bool HAIfParityCheck(int md);

// Stops a parity check of the array /dev/md<md> by writing "idle" to its sync action control
// file. True when written; false for a negative number or when the file cannot be opened,
// written or closed.
QUELHA_EXPORT bool HACancelParityCheck(int md);

// Whether a background check runs on the space (by its state number or the sync state of its
// arrays).
QUELHA_EXPORT bool HAIsSpaceBackgroundChecking(const struct _space_info_* space);
