// Storage libraries of the platform (stand-in): the disks, md RAID arrays, pools and spaces of
// the node, answered from ".platform/storage.json" of the node root (layout in
// platform/src/storage/README.md). The document is read on every call, never cached.
//
// Failures set the platform error (QLIBCErrGet): QLIBC_ERR_INVALID for bad arguments,
// QLIBC_ERR_FILE for a state document that cannot be read or is malformed, and
// QUEL_STORAGE_ERR_NOT_FOUND for a disk, array or system RAID that the node does not have.
#pragma once

#include <quelplatform/export.h>

#ifdef __cplusplus
extern "C" {
#endif

// A disk, array, space or system RAID that the node does not have.
#define QUEL_STORAGE_ERR_NOT_FOUND 0x2000

// ---- System RAID ---------------------------------------------------------------------------
// The operating system lives on md arrays that span the internal disks: the root array and the
// swap array. RAIDSystemGet takes a snapshot of both, with the node's disks, that the
// membership queries read.

// The system arrays, as the array argument of RAIDSystemDiskStatusGet.
#define RAID_SYSTEM_ROOT 0
#define RAID_SYSTEM_SWAP 1

// Answers of RAIDSystemDiskStatusGet besides -1.
#define RAID_SYSTEM_DISK_NONE 0    // no partition of the disk is in the array
#define RAID_SYSTEM_DISK_MEMBER 1  // a partition of the disk is a working member
#define RAID_SYSTEM_DISK_FAILED 2  // the disk's partitions in the array are not working members

typedef struct _tag_RAID_SYSTEM_ RAID_SYSTEM;

// The system RAID information of the node; NULL when it cannot be had (the platform error is
// set): no root array is recorded, or the state is unreadable or malformed. Released with
// RAIDSystemFree.
QUELPLATFORM_EXPORT RAID_SYSTEM* RAIDSystemGet(void);
// Releases the information of RAIDSystemGet; NULL is allowed.
QUELPLATFORM_EXPORT void RAIDSystemFree(RAID_SYSTEM* system);

// Membership of the disk (a whole-disk device path such as "/dev/sda") in one system array:
// RAID_SYSTEM_DISK_NONE, _MEMBER or _FAILED; -1 for a null system, a null or empty disk, an
// unknown array argument (QLIBC_ERR_INVALID), a disk the node does not have or a swap array the
// node does not have (QUEL_STORAGE_ERR_NOT_FOUND).
QUELPLATFORM_EXPORT int RAIDSystemDiskStatusGet(const RAID_SYSTEM* system, const char* disk,
                                                int array);

// ---- Partition layouts ---------------------------------------------------------------------
// The number of the partition layout with which the system partitioned a disk. The device is a
// whole disk when isDisk is 1 ("/dev/sda"), one of its partitions when isDisk is 0
// ("/dev/sda3", "/dev/nvme0n1p3"). 0 with *layout set; -1 for bad arguments
// (QLIBC_ERR_INVALID), a device that is no disk or partition of the node, or a disk without a
// recorded layout (QUEL_STORAGE_ERR_NOT_FOUND), or a malformed state (QLIBC_ERR_FILE). *layout is
// changed only on success.
QUELPLATFORM_EXPORT int BlQUELCheckPartitionLayout(const char* device, int isDisk, int* layout);

// ---- Sync status of an md array ------------------------------------------------------------
#define RAID_SYNC_IDLE 0     // nothing runs
#define RAID_SYNC_RESYNC 1   // the members are brought in step after an unclean stop
#define RAID_SYNC_RECOVER 2  // a member is rebuilt
#define RAID_SYNC_CHECK 3    // a parity check runs
#define RAID_SYNC_REPAIR 4   // a parity check that repairs what it finds runs
#define RAID_SYNC_SCRUB 5    // a data scrubbing of the storage manager runs
#define RAID_SYNC_RESHAPE 6  // the array changes its shape (expands, changes level)

// The sync status of the array /dev/md<md>: 0 with *status set; -1 for a negative number or a
// null status (QLIBC_ERR_INVALID), an array the node does not have (QUEL_STORAGE_ERR_NOT_FOUND)
// or a malformed state (QLIBC_ERR_FILE). *status is changed only on success.
QUELPLATFORM_EXPORT int RAIDSyncStatusGet(int md, int* status);

// ---- Spaces --------------------------------------------------------------------------------
// Space types (spaceType).
#define QUEL_SPACE_TYPE_VOLUME 1
#define QUEL_SPACE_TYPE_LUN 2
#define QUEL_SPACE_TYPE_POOL 4
#define QUEL_SPACE_TYPE_SSD 8
#define QUEL_SPACE_TYPE_UNUSED_RAID 16

// One space of the node; lists are linked through next.
typedef struct _space_info_ {
    char szPath[128];               // the space's device path
    char szReferencePath[257];      // the path the space is known by (a volume's or LUN's path)
    char szPoolPath[128];           // the pool that holds it, empty when none
    unsigned int spaceType;         // QUEL_SPACE_TYPE_*
    unsigned long long ullDevSize;  // device size in bytes
    unsigned int spaceStatus;       // condition flags: 1 and 4 crashed, 2 degraded, 8 configuring
    unsigned int spaceState;        // state number: 5 and 6 expanding; 12, 13, 14 and 21 while
                                    // a background check runs on the space
    unsigned int raidState;         // sync state of the arrays under the space: 2, 3 and 4 while
                                    // they are checked in the background
    struct _space_info_* next;
} SPACE_INFO;

// Reads the space with the device path: 1 with *info a new record (release it with
// QUELSpaceInfoFree); 0 when the node has no such space (*info NULL); -1 for bad arguments
// (QLIBC_ERR_INVALID), a malformed state (QLIBC_ERR_FILE) or no memory (*info NULL).
QUELPLATFORM_EXPORT int QUELSpaceInfoGet(const char* path, struct _space_info_** info);
// Releases a record of QUELSpaceInfoGet and every record linked after it; NULL is allowed.
QUELPLATFORM_EXPORT void QUELSpaceInfoFree(struct _space_info_* info);

#ifdef __cplusplus
}
#endif
