// Storage libraries of the platform (stand-in): the records of a request that adds disks to a
// space. Only the records: the expansion itself belongs to the storage library (storage.h).
#pragma once

#include <quelplatform/qlibc.h>
#include <quelplatform/storage.h>

#ifdef __cplusplus
extern "C" {
#endif

// One RAID group that an add-disk request touches; lists are linked through next.
typedef struct _raid_group_adddisk_ {
    PQLIBSZLIST pDiskList;   // the device paths of the group's disks (whole disks)
    unsigned int createNew;  // 1 when the group is made as a new array, else 0
    struct _raid_group_adddisk_* next;
    char szMdPath[64];  // the array the group's disks join ("/dev/md3"); empty: the request's
                        // receiving array
} RAID_GROUP_ADDDISK;

// A request that adds disks to a space.
typedef struct _space_adddisk_input_ {
    const SPACE_INFO* pSpace;         // the space that grows
    const RAID_INFO* pRaid;           // the array that receives the disks, NULL for none
    PQLIBSZLIST pDiskList;            // the device paths of the added disks, NULL for none
    unsigned int spareDiskCount;      // spares among them
    RAID_GROUP_ADDDISK* pRaidGroups;  // the groups the request touches, NULL for none
    int keepOnline;                   // 1: the space stays online while it grows
} SPACE_ADDDISK_INPUT;

#ifdef __cplusplus
}
#endif
