// Storage libraries of the platform (stand-in): the disks, md RAID arrays, pools and spaces of
// the node, answered from ".platform/storage.json" of the node root (layout in
// platform/src/storage/README.md). The document is read on every call, never cached.
//
// Failures set the platform error (QLIBCErrGet): QLIBC_ERR_INVALID for bad arguments,
// QLIBC_ERR_FILE for a state document that cannot be read or is malformed, and
// QUEL_STORAGE_ERR_NOT_FOUND for a disk, array or system RAID that the node does not have.
#pragma once

#include <quelplatform/export.h>
#include <quelplatform/qlibc.h>

#ifdef __cplusplus
extern "C" {
#endif

// A disk, array, space or system RAID that the node does not have.
#define QUEL_STORAGE_ERR_NOT_FOUND 0x2000
// A space, array or disk that is in a state the change cannot be made in (a pool that still
// holds spaces, a disk that is in use).
#define QUEL_STORAGE_ERR_BUSY 0x2100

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

// ---- RAID arrays ---------------------------------------------------------------------------
// RAID level codes of the platform (level of a RAID record).
#define QUEL_RAID_LEVEL_0 0x01
#define QUEL_RAID_LEVEL_1 0x02
#define QUEL_RAID_LEVEL_5 0x04
#define QUEL_RAID_LEVEL_6 0x08
#define QUEL_RAID_LEVEL_10 0x10
#define QUEL_RAID_LEVEL_JBOD 0x20
#define QUEL_RAID_LEVEL_BASIC 0x40

// Status bits of a RAID record (status).
#define QUEL_RAID_STATUS_NORMAL 0x01
#define QUEL_RAID_STATUS_DEGRADED 0x02
#define QUEL_RAID_STATUS_CRASHED 0x04

// Member states of a RAID record's member (status): bit 0 set is a working member; the others
// as the storage manager reports them.
#define QUEL_RAID_MEMBER_WORKING 0x01
#define QUEL_RAID_MEMBER_FAILED 0x02
#define QUEL_RAID_MEMBER_REMOVED 0x04
#define QUEL_RAID_MEMBER_REBUILDING 0x08
#define QUEL_RAID_MEMBER_SPARE 0x10
#define QUEL_RAID_MEMBER_MISSING 0x20

// One member of an array; lists are linked through next.
typedef struct _tag_raid_disk_list_ {
    char szDev[128];      // the member's device path ("/dev/sda3")
    unsigned int status;  // QUEL_RAID_MEMBER_* bits
    struct _tag_raid_disk_list_* next;
} RAID_MEMBER;

// One md array of the node; lists are linked through next. Released with RAIDListFree.
typedef struct _tag_raid_info_list_ {
    int mdNum;                            // N of /dev/mdN
    char szPath[128];                     // "/dev/md<N>"
    unsigned int level;                   // QUEL_RAID_LEVEL_*
    unsigned int status;                  // QUEL_RAID_STATUS_* bits
    unsigned int buildStatus;             // 0 while nothing is built
    unsigned int designedDiskCount;       // disks the array is designed for
    unsigned int activeDiskCount;         // disks at work in it
    unsigned int diskCount;               // disks in it
    unsigned int spareCount;              // spares
    unsigned long long ullSize;           // size in bytes
    unsigned long long ullMinMemberSize;  // the smallest member's size in bytes
    int sizeAfterExpansionAsked;          // non-zero: the size after an expansion must be asked
                                          // with RAIDSizeUnallocGet
    unsigned long long ullRebuildDone;    // rebuild progress counter
    unsigned long long ullRebuildTotal;   // rebuild progress total
    RAID_MEMBER* members;
    struct _tag_raid_info_list_* next;
} RAID_INFO;

// The md arrays of the node in the order of their numbers: the number of records, with *list
// the first (NULL for none); -1 for a null list (QLIBC_ERR_INVALID), a malformed state
// (QLIBC_ERR_FILE) or no memory.
QUELPLATFORM_EXPORT int RAIDInfoEnum(RAID_INFO** list);
// Releases a list of RAID records and their members; NULL is allowed.
QUELPLATFORM_EXPORT void RAIDListFree(RAID_INFO* list);
// The size the array has after an expansion into unallocated space. 0 with *size set; -1 for a
// null argument (QLIBC_ERR_INVALID), an array the node does not have or whose size cannot be
// told (QUEL_STORAGE_ERR_NOT_FOUND), a malformed state (QLIBC_ERR_FILE).
QUELPLATFORM_EXPORT int RAIDSizeUnallocGet(const RAID_INFO* raid, unsigned long long* size);
// The UUID of the array with the device path ("/dev/md0"), copied whole. 0; -1 for bad arguments
// or a buffer too small (QLIBC_ERR_INVALID), an array the node does not have or one without a
// UUID (QUEL_STORAGE_ERR_NOT_FOUND), a malformed state (QLIBC_ERR_FILE).
QUELPLATFORM_EXPORT int RAIDUUIDGet(const char* array, char* buffer, int size);
// Whether the disk (a whole disk, or one of its partitions) is in an array other than the system
// arrays: 1 when a member of a data array is the device itself or, for a whole disk, one of its
// partitions, with *md (when md is not NULL) the number of the first such array; 0 when none is;
// -1 for bad arguments (QLIBC_ERR_INVALID) or a malformed state (QLIBC_ERR_FILE).
QUELPLATFORM_EXPORT int RAIDDiskIsUsedByRAID(const char* disk, int* md);
// Tunes the stripe caches of the node's arrays to what they hold now (journalled). 0; -1 for a
// state that cannot be read or written (QLIBC_ERR_FILE).
QUELPLATFORM_EXPORT int QUELRAIDStripeCacheTune(void);

// The record of the array with the device path ("/dev/md2"), with its members: 0 with *raid a
// new record (release it with RAIDInfoFree); -1 with *raid NULL for bad arguments
// (QLIBC_ERR_INVALID), an array the node does not have (QUEL_STORAGE_ERR_NOT_FOUND), a malformed
// state or no memory (QLIBC_ERR_FILE).
QUELPLATFORM_EXPORT int RAIDInfoGet(const char* array, struct _tag_raid_info_list_** raid);
// Releases a record of RAIDInfoGet (and those linked after it); NULL is allowed.
QUELPLATFORM_EXPORT void RAIDInfoFree(struct _tag_raid_info_list_* raid);
// Whether the node has the array with the device path ("/dev/md2"): 1 yes, 0 no; -1 for bad
// arguments (QLIBC_ERR_INVALID) or a malformed state (QLIBC_ERR_FILE).
QUELPLATFORM_EXPORT int RAIDIsDetected(const char* array);
// Takes the member (its device path, "/dev/sdb3") out of the array. A working member that goes
// leaves the array degraded (status 2), or crashed (status 4) when the array has no redundancy
// (RAID 0, JBOD, a single disk) or no working member is left. flags is journalled as given.
// 0; -1 for bad arguments (QLIBC_ERR_INVALID), an array or member the node does not have
// (QUEL_STORAGE_ERR_NOT_FOUND), a state that cannot be read or written (QLIBC_ERR_FILE).
QUELPLATFORM_EXPORT int RAIDRemoveDisk(const char* array, const char* member, int flags);
// Grows the array to members of sizeKiB KiB each: its minimum member size becomes that and its
// size what its level makes of it (RAID 1 and a single disk one member, RAID 0 and JBOD all,
// RAID 5 all but one, RAID 6 all but two, RAID 10 half, of the designed disk count). 0; -1 for
// bad arguments or a size below the present minimum member size (an array never shrinks:
// QLIBC_ERR_INVALID), an array the node does not have (QUEL_STORAGE_ERR_NOT_FOUND), a state that
// cannot be read or written (QLIBC_ERR_FILE).
QUELPLATFORM_EXPORT int RAIDExpand(const char* array, unsigned long long sizeKiB);

// ---- Spaces --------------------------------------------------------------------------------
// Space types (spaceType).
#define QUEL_SPACE_TYPE_VOLUME 1
#define QUEL_SPACE_TYPE_LUN 2
#define QUEL_SPACE_TYPE_POOL 4
#define QUEL_SPACE_TYPE_SSD 8
#define QUEL_SPACE_TYPE_UNUSED_RAID 16

// The kinds of space an enumeration asks for: a mask of space types (QUELSpaceInfoEnum).
typedef enum _space_reference_type_ {
    QUEL_SPACE_REFERENCE_VOLUME = QUEL_SPACE_TYPE_VOLUME,
    // Storage pools with the unused RAIDs, which are their own pools.
    QUEL_SPACE_REFERENCE_POOL = QUEL_SPACE_TYPE_POOL | QUEL_SPACE_TYPE_UNUSED_RAID,
} SPACE_REFERENCE_TYPE;

// The volume group (LVM) of a space: a pool's own, or the one of the pool that holds a volume.
typedef struct _vg_info_ {
    char szName[64];   // "vg1"
    char szPath[128];  // "/dev/vg1"
} VG_INFO;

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
    unsigned int devType;           // device type code: 1 a device the cluster does not mirror
    unsigned int classCode;         // classification code: 8 a space the cluster does not mirror
    char szUnderDevPath[128];       // the device its data lies on when it has one (the device of
                                    // its SSD cache, "/dev/mapper/cachedev_<n>"), else empty
    char szRaidPath[128];           // the array that holds it (its own path when it fills it)
    char szUUID[64];                // the space's UUID, empty when it has none
    unsigned int cnrType;           // container type code of the storage manager
    unsigned int cRedundantDisk;    // disks the space may lose without losing data
    int raidGroupLimitNum;          // the most RAID groups the space may have
    unsigned int kindFlags;         // kind flags: 1 a RAID kind the cluster does not replicate
    unsigned int statusValue;       // the space's status value: 1 normal
    unsigned int actionCode;        // code of the storage manager's action running on the space,
                                    // 0 when none runs
    VG_INFO* pVgInfo;               // its volume group, NULL when it has none (the record's own)
    RAID_INFO* raidList;            // the arrays under the space in order (the record's own)
    struct _space_info_* next;
} SPACE_INFO;

// Reads the space with the device path: 1 with *info a new record (release it with
// QUELSpaceInfoFree); 0 when the node has no such space (*info NULL); -1 for bad arguments
// (QLIBC_ERR_INVALID), a malformed state (QLIBC_ERR_FILE) or no memory (*info NULL).
QUELPLATFORM_EXPORT int QUELSpaceInfoGet(const char* path, struct _space_info_** info);
// The spaces whose type has a bit in the mask (3 volumes and LUNs, 8 SSD spaces, 31 all), in the
// order of their paths: the number of records with *list the first (NULL for none); -1 for a null
// list (QLIBC_ERR_INVALID), a malformed state (QLIBC_ERR_FILE) or no memory.
QUELPLATFORM_EXPORT int QUELSpaceInfoEnum(unsigned int typeMask, struct _space_info_** list);
// A new empty record (every field zero), NULL when memory runs out.
QUELPLATFORM_EXPORT struct _space_info_* QUELSpaceInfoAlloc(void);
// Releases a record of QUELSpaceInfoGet and every record linked after it; NULL is allowed.
QUELPLATFORM_EXPORT void QUELSpaceInfoFree(struct _space_info_* info);
// Appends the record (with whatever is linked after it) at the end of the list, which takes it
// over: it is released with the list. 0; -1 for a null argument or a record that the list holds
// already (QLIBC_ERR_INVALID; nothing is linked then).
QUELPLATFORM_EXPORT int QUELSpaceInfoPush(struct _space_info_** list, struct _space_info_* info);

// ---- File systems ------------------------------------------------------------------------
// The file system of a volume.
typedef struct _fs_info_ {
    unsigned long long ullFreeSize;   // free bytes
    unsigned long long ullTotalSize;  // bytes in all
    unsigned int state;               // 1 healthy
} FS_INFO;

// Reads the file system of the volume with the device path ("/dev/vg1/volume_1"): 1 with *info a
// new record (release it with FSInfoFree); 0 with *info NULL when the volume has no file system
// that can be read; -1 with *info NULL for bad arguments (QLIBC_ERR_INVALID), a space the node
// does not have (QUEL_STORAGE_ERR_NOT_FOUND) or a malformed state (QLIBC_ERR_FILE).
QUELPLATFORM_EXPORT int FSInfoGet(const char* path, FS_INFO** info);
// Releases a record of FSInfoGet; NULL is allowed.
QUELPLATFORM_EXPORT void FSInfoFree(FS_INFO* info);

// ---- Mounted volumes ---------------------------------------------------------------------------
// One volume of the node's mount table ("mounts" of the state); lists are linked through next.
typedef struct _mount_vol_info_ {
    char szName[64];         // the volume's name ("volume_1")
    char szPath[128];        // the device path of its space ("/dev/vg1/volume_1")
    char szMountPoint[256];  // where it is mounted ("/share/volume_1"), empty when it is not
    unsigned int kind;       // 1 a volume, 2 an iSCSI LUN (the space types)
    unsigned int state;      // mount state: 0 the volume cannot be mounted (crashed), 1 mounted,
                             // 2 unmounted on purpose
    struct _mount_vol_info_* next;
} MOUNT_VOL_INFO;

// The mounted volumes whose kind has a bit in the mask (3: volumes and LUNs) and, when filter is
// neither NULL nor empty, whose name is the filter, in the order of the mount table. The first
// record (release the list with QUELMountVolInfoFree), NULL when there is none or the state
// cannot be read (the platform error then QLIBC_ERR_FILE). The last two arguments are reserved
// (0).
QUELPLATFORM_EXPORT MOUNT_VOL_INFO* QUELMountVolAllEnum(const char* filter, unsigned int kindMask,
                                                        int reserved1, int reserved2);
// Releases a list of QUELMountVolAllEnum; NULL is allowed.
QUELPLATFORM_EXPORT void QUELMountVolInfoFree(MOUNT_VOL_INFO* list);

// Refreshes the platform's dump of the file systems of the node's volumes and iSCSI LUNs, which
// the web interface reads instead of asking each file system: ".platform/fs_cache.json" written
// whole, each space of type 1 or 2 with its device path, reference path and size. 0; -1 when the
// spaces cannot be listed (the platform error as QUELSpaceInfoEnum sets it) or the dump cannot be
// written (QLIBC_ERR_FILE).
QUELPLATFORM_EXPORT int QUELVolFSCacheDump(void);
// Copies the UUID of the space with the device path into the buffer. 0; -1 for bad arguments or
// a buffer too small (QLIBC_ERR_INVALID), a space the node does not have or one without a UUID
// (QUEL_STORAGE_ERR_NOT_FOUND), a malformed state (QLIBC_ERR_FILE).
QUELPLATFORM_EXPORT int QUELSpaceUUIDGet(const char* path, char* buffer, int size);

// A space filter: a space matches when each path field that is not empty is its: szPath its
// device path, szPoolPath its pool path (a pool, an SSD space and an unused RAID are their own
// pool). Every other field is 0.
typedef struct _space_info_filter_ {
    char szPath[128];
    char szPoolPath[128];
    unsigned int spaceType;  // reserved: 0
} SPACE_INFO_FILTER;

// The first space in the order of the paths that the filter matches: 1 with *info a new record
// (release it with QUELSpaceInfoFree); 0 with *info NULL when none does (also for a filter whose
// path fields are both empty); -1 with *info NULL for bad arguments or a field without its
// terminator (QLIBC_ERR_INVALID) or a malformed state (QLIBC_ERR_FILE).
QUELPLATFORM_EXPORT int QUELSpaceInfoFilter(const SPACE_INFO_FILTER* filter,
                                            struct _space_info_** info);
// Whether an action of the storage manager runs on the space (by its record's path): 1 while its
// build mark is set (QUELSpaceBuildFileSet) or its "acting" is true, else 0 (also for a space
// the node does not have, bad arguments or a state that cannot be read). flags is reserved (0).
QUELPLATFORM_EXPORT int QUELSpaceIsActing(const struct _space_info_* space, int flags);
// The disk-compatibility mode of the pool (by its record's path): its "disk_compatibility" (2
// admits disks that are not on the compatibility list), 0 when it names none; -1 for bad arguments
// (QLIBC_ERR_INVALID), a space the node does not have (QUEL_STORAGE_ERR_NOT_FOUND) or a malformed
// state (QLIBC_ERR_FILE).
QUELPLATFORM_EXPORT int QUELSpacePoolDiskCompatibleGet(const struct _space_info_* space);
// Whether the system status of the space (by its record's path) is sound: 1 when its
// "system_status" is 1 (also when it names none), 0 for any other value; -1 for a null record
// (QLIBC_ERR_INVALID), a space the node does not have (QUEL_STORAGE_ERR_NOT_FOUND) or a malformed
// state (QLIBC_ERR_FILE).
QUELPLATFORM_EXPORT int QUELSpaceCheckSystemStatus(const struct _space_info_* space);

// What every call that changes the storage state has in common: the state is read and written
// whole under its lock (".platform/locks/storage.json.lock"), and each change appends one JSON
// line to the journal ".platform/storage.log" ({"call": the function, then its arguments}). A
// call that fails changes nothing and journals nothing.

// Deletes the space with the device path. A space whose path is an array (an unused RAID, an SSD
// space, a volume that fills its array) and a pool take their arrays with them; a volume or LUN
// inside a pool leaves the pool as it is. Its SSD-cache configurations go with it. 0; -1 for bad
// arguments (QLIBC_ERR_INVALID), a space the node does not have (QUEL_STORAGE_ERR_NOT_FOUND), a
// pool that still holds spaces (QUEL_STORAGE_ERR_BUSY), or a state that cannot be read or written
// (QLIBC_ERR_FILE).
QUELPLATFORM_EXPORT int QUELSpaceDelete(const char* path);

// An undeploy request: the volume or LUN (by its path and reference path) that is taken off its
// array, which stays as an unused RAID.
typedef struct _space_undeploy_input_ {
    char szPath[128];
    char szReferencePath[257];
    const struct _space_info_* pSpace;  // the space's record, or NULL
    unsigned int spaceType;             // its type: QUEL_SPACE_TYPE_VOLUME or _LUN
    int reserved;                       // 0
} SPACE_UNDEPLOY_INPUT;

// Takes the volume or LUN of the request off its array: the space becomes an unused RAID
// (type 16) of the same path, its reference path its own path. 0; -1 for bad arguments or a
// request whose reference path or type is not the space's (QLIBC_ERR_INVALID), a space the node
// does not have (QUEL_STORAGE_ERR_NOT_FOUND), a space that is no volume or LUN, lies in a pool or
// on no array (QUEL_STORAGE_ERR_BUSY), a state that cannot be read or written (QLIBC_ERR_FILE).
QUELPLATFORM_EXPORT int QUELSpaceUnusedRAIDUnDeploy(const SPACE_UNDEPLOY_INPUT* input, int flags);

// A deploy request: a volume or LUN (as the peer's record describes it) that is put on an unused
// RAID of this node.
typedef struct _space_deploy_input_ {
    const struct _space_info_* pRemote;  // the space to deploy (its type and size are read)
    char szReferencePath[257];           // the reference path it gets
    const struct _space_info_* pUnused;  // the unused RAID (type 16) of this node
    unsigned int spaceType;              // QUEL_SPACE_TYPE_VOLUME or _LUN
    int reserved;                        // 17
} SPACE_DEPLOY_INPUT;

// Puts the volume or LUN of the request on the unused RAID: the space of the unused RAID's path
// becomes of the request's type, known by the request's reference path, of the remote record's
// size when that is given (and fits the RAID), else of the RAID's. 0; -1 for bad arguments
// or a type that is no volume or LUN (QLIBC_ERR_INVALID), a space the node does not have
// (QUEL_STORAGE_ERR_NOT_FOUND), one that is no unused RAID or is smaller than the remote space
// (QUEL_STORAGE_ERR_BUSY), a state that cannot be read or written (QLIBC_ERR_FILE).
QUELPLATFORM_EXPORT int QUELSpaceUnusedRAIDDeploy(const SPACE_DEPLOY_INPUT* input, int flags);

// ---- Build files ---------------------------------------------------------------------------
// The mark that a space is being built (its arrays changed by an expansion, a repair, ...) while
// the storage manager works on it: kept as the space's "build" in the state.
typedef struct _space_build_file_ SPACE_BUILD_FILE;

// A new empty build-file object; NULL (QLIBC_ERR_FILE) when memory runs out. Released with
// QUELSpaceBuildFileObjFree (NULL allowed).
QUELPLATFORM_EXPORT SPACE_BUILD_FILE* QUELSpaceBuildFileObjAlloc(void);
QUELPLATFORM_EXPORT void QUELSpaceBuildFileObjFree(SPACE_BUILD_FILE* build);
// Fills the object: the action, the kind of work (14 an add-disk action) and the space (its path,
// its type and device type as given). 0; -1 for a null object or space or a space path without
// its terminator (QLIBC_ERR_INVALID).
QUELPLATFORM_EXPORT int QUELSpaceBuildFileObjInit(SPACE_BUILD_FILE* build, int reserved, int action,
                                                  int kind, const struct _space_info_* space,
                                                  unsigned int spaceType, unsigned int devType);
// Marks the object's space as being built (its "build": {"action", "kind", "type", "dev_type"}),
// or takes the mark away. 0; -1 for an object that was not filled (QLIBC_ERR_INVALID), a space
// the node does not have (QUEL_STORAGE_ERR_NOT_FOUND; a removal of a space that is gone, or of no
// mark, counts as done), a state that cannot be read or written (QLIBC_ERR_FILE).
QUELPLATFORM_EXPORT int QUELSpaceBuildFileSet(const SPACE_BUILD_FILE* build);
QUELPLATFORM_EXPORT int QUELSpaceBuildFileRemove(const SPACE_BUILD_FILE* build);

// ---- Creation ------------------------------------------------------------------------------
// One array of a creation of several: its disks and its name.
typedef struct _space_create_group_ {
    PQLIBSZLIST pDiskList;  // whole-disk device paths
    char szRaidName[64];    // the array's device path ("/dev/md3")
    struct _space_create_group_* next;
} SPACE_CREATE_GROUP;

// A creation request. The space is known by a path that follows from it: a pool (type 4) by
// szName; a volume in a pool by its reference path, a LUN in a pool by the pool's path and szLVName
// ("/dev/vg1" and "iscsi_2" give "/dev/vg1/iscsi_2"); any other space by its (first) array.
typedef struct _space_create_input_ {
    unsigned int spaceType;           // QUEL_SPACE_TYPE_*: 1, 2, 4 or 16
    unsigned int devType;             // the device type code
    unsigned int cRedundantDisk;      // disks the space may lose
    unsigned int raidLevel;           // QUEL_RAID_LEVEL_* of its arrays
    unsigned int spareDiskCount;      // spares of its first array
    int raidGroupLimitNum;            // the most RAID groups the space may have
    char szName[128];                 // a pool's path
    char szReferencePath[257];        // the path a volume or LUN is known by
    char szPoolPath[128];             // the pool a volume or LUN lies in, empty for none
    unsigned long long ullSizeMB;     // the size of a space in a pool, or of a pool, in MiB
    char szDescription[512];          // its metadata: the description
    char szReuseSpaceID[128];         // and the id under which it may be reused
    char szLVName[64];                // a LUN's logical volume in a pool ("iscsi_2")
    PQLIBSZLIST pDiskList;            // the disks of its one array (whole-disk device paths)
    PQLIBSZLIST pRaidNameList;        // the names of its arrays, in order
    SPACE_CREATE_GROUP* pDiskGroups;  // for several arrays, one group per array, in order
    int reserved;                     // 17
} SPACE_CREATE_INPUT;

// Creates the space of the request. A space in a pool takes ullSizeMB of the pool's free room
// and lies on the pool's arrays; any other space gets new arrays of raidLevel from its disks
// (each disk's data partition, partition 3, a working member; the arrays named by
// pRaidNameList, with the disks of the group of the same place, or pDiskList for one array), and
// holds what they hold (a pool at least ullSizeMB). RAID 5 and 6 arrays start their initial
// resync unless "/tmp/no_sync" exists. A description or reuse id that is not empty becomes the
// space's metadata. 0; -1 with the reason in error (cut to its size; NULL allowed) and the
// platform error: QLIBC_ERR_INVALID for bad arguments (a disk that is no whole disk of the node,
// is in an array or is named twice, no array, a text without its terminator or not UTF-8),
// QUEL_STORAGE_ERR_NOT_FOUND for a pool the node does not have, QUEL_STORAGE_ERR_BUSY for a space
// or array that exists already or a pool without the room, QLIBC_ERR_FILE for a state that cannot
// be read or written.
QUELPLATFORM_EXPORT int QUELSpaceCreate(const SPACE_CREATE_INPUT* input, char* error,
                                        int errorSize);

// An expand request: the space that grows into unallocated room, and, for a space in a pool, the
// size in MiB it grows to (0: as far as it can).
typedef struct _space_expand_input_ {
    const struct _space_info_* pSpace;
    unsigned long long ullSizeMB;
} SPACE_EXPAND_INPUT;

// Estimate kinds of QUELSpaceSizeEstimate.
#define QUEL_SPACE_ESTIMATE_EXPAND_UNALLOC 6  // how far the space can grow into unallocated room

// How many bytes the space (by its record's path) can grow by: for kind 6, in a pool the pool's
// free room, on its own arrays what their size after an expansion ("size_after_expansion") adds.
// 0 with *bytes set (0: it cannot grow); -1 for bad arguments or another kind
// (QLIBC_ERR_INVALID), a space the node does not have (QUEL_STORAGE_ERR_NOT_FOUND), a malformed
// state (QLIBC_ERR_FILE).
QUELPLATFORM_EXPORT int QUELSpaceSizeEstimate(const struct _space_info_* space, int kind,
                                              unsigned long long* bytes);
// Grows the space of the request into unallocated room: a space in a pool to ullSizeMB MiB (0:
// by all the pool's free room), which must fit the pool's free room; a space on its own arrays by
// what their size after an expansion adds (the arrays take that size). 0; -1 for bad arguments
// (QLIBC_ERR_INVALID), a space the node does not have (QUEL_STORAGE_ERR_NOT_FOUND), nothing to
// grow into or a size the pool cannot give (QUEL_STORAGE_ERR_BUSY), a state that cannot be read
// or written (QLIBC_ERR_FILE).
QUELPLATFORM_EXPORT int QUELSpaceExpandUnalloc(const SPACE_EXPAND_INPUT* input);

// Disks added to a space (the add-disk request of quelplatform/storage_expand.h): each disk's
// data partition (its partition 3) joins an array as a working member. The request's groups
// that are made new become new arrays of the level of the space's first array, on the space (and,
// for a volume or LUN in a pool, on the pool); the others, and the request's disk list when it
// has no groups, join the receiving array (the request's array, or the space's first). An array
// that gains members is designed for them too and grows by what its level makes of them; a space
// on its own arrays grows with them, a pool too. The three calls differ in what the storage
// manager does with the disks:
//   QUELSpaceExpand   the space grows by them;
//   QUELSpaceMigrate  the array becomes one of the target (10: a mirror gains a disk), journalled;
//   QUELSpaceRepair   the disks take the place of the members that do not work: those go first,
//                     and the array is sound again when it has its designed disks.
// 0; -1 for bad arguments, a disk that is not a disk of the node or already in an array
// (QLIBC_ERR_INVALID), a space or array the node does not have (QUEL_STORAGE_ERR_NOT_FOUND), a
// state that cannot be read or written (QLIBC_ERR_FILE).
struct _space_adddisk_input_;
QUELPLATFORM_EXPORT int QUELSpaceExpand(const struct _space_adddisk_input_* input);
QUELPLATFORM_EXPORT int QUELSpaceMigrate(const struct _space_adddisk_input_* input, int target);
QUELPLATFORM_EXPORT int QUELSpaceRepair(const struct _space_adddisk_input_* input);

// ---- Volume groups -------------------------------------------------------------------------
// The volume group of a pool, as LVM's superblock tells it.
typedef struct _lvm_vg_sb_ {
    char szName[64];             // "vg1"
    char szPath[128];            // "/dev/vg1"
    unsigned long long ullSize;  // the pool's size in bytes
    unsigned long long ullFree;  // what no space of the pool takes of it, in bytes
} LVM_VG_SB;

// The volume group of the pool (type 4) with the path: 1 with *vg a new record (release it with
// LVMVgSBFree); 0 with *vg NULL when the node has no such pool; -1 with *vg NULL for bad arguments
// (QLIBC_ERR_INVALID) or a malformed state (QLIBC_ERR_FILE).
QUELPLATFORM_EXPORT int LVMVgSBGet(const char* poolPath, LVM_VG_SB** vg);
QUELPLATFORM_EXPORT void LVMVgSBFree(LVM_VG_SB* vg);
// Grows the volume group (the pool of vg->szPath) over all of its arrays: the pool's size becomes
// the sum of their sizes when that is larger. 0; -1 for bad arguments (QLIBC_ERR_INVALID), a pool
// the node does not have (QUEL_STORAGE_ERR_NOT_FOUND), a state that cannot be read or written
// (QLIBC_ERR_FILE).
QUELPLATFORM_EXPORT int LVMPvExpand(const VG_INFO* vg);
// Removes the volume group with the path ("/dev/vg2"): its device node and every device of its
// logical volumes ("/dev/mapper/vg2-*") under the node root, and its entry of "pools". flags is
// journalled as given. 0; -1 for bad arguments (QLIBC_ERR_INVALID), a volume group that a space
// still uses (a space of that path or in that pool: QUEL_STORAGE_ERR_BUSY), one the node does not
// have (QUEL_STORAGE_ERR_NOT_FOUND), a state that cannot be read or written (QLIBC_ERR_FILE).
QUELPLATFORM_EXPORT int LVMRemove(const char* vgPath, int flags);

// ---- Data scrubbing ------------------------------------------------------------------------
// A data scrubbing of a space reads every stripe of its arrays (the space's RAID groups, linked
// through next, as its record's raidList holds them) and mends what it finds; while it runs an
// array's sync status is RAID_SYNC_SCRUB.
//
// Starts the scrubbing on every array of the groups: an idle array, or one whose scrubbing was
// paused, scrubs. 1 when it runs on all of them; 0, with nothing changed, for no groups or a
// group without its terminator (QLIBC_ERR_INVALID), an array the node does not have
// (QUEL_STORAGE_ERR_NOT_FOUND), an array busy with another sync (QUEL_STORAGE_ERR_BUSY), a state
// that cannot be read or written (QLIBC_ERR_FILE).
QUELPLATFORM_EXPORT int QUELDoDataScrubbing(const RAID_INFO* groups);
// pause 0 cancels the scrubbing of the groups' arrays (an array that does not scrub stays as it
// is); pause 1 pauses it (every array must scrub). 1 when done; 0, with nothing changed, as for
// QUELDoDataScrubbing (a pause of an array that does not scrub: QUEL_STORAGE_ERR_BUSY; another
// pause value: QLIBC_ERR_INVALID).
QUELPLATFORM_EXPORT int QUELCancelDataScrubbing(const RAID_INFO* groups, int pause);

// ---- External disks ------------------------------------------------------------------------
// Disks attached through the unit's external ports, by the kind of port as the storage manager
// numbers it (the HA library ejects kinds 2 and 4).
//
// Appends the device path of every external disk on a port of the kind to the list, in the
// state's order. The number appended; -1 for a null list (QLIBC_ERR_INVALID), a malformed state
// (QLIBC_ERR_FILE) or when memory runs out.
QUELPLATFORM_EXPORT int QUELDiskPortEnum(int kind, PQLIBSZLIST* list);
// Ejects the external disk with the device path from its port of the kind: it leaves the node
// (its port entry and its disk record). flags is journalled as given. 0; -1 for bad arguments
// (QLIBC_ERR_INVALID), no such disk on a port of that kind (QUEL_STORAGE_ERR_NOT_FOUND), a state
// that cannot be read or written (QLIBC_ERR_FILE).
QUELPLATFORM_EXPORT int QUELExtStgPullOut(const char* device, int kind, int flags);

// The metadata of a space: the space path, the id under which the space may be reused, and a
// free description of 512 bytes (a text ended by a NUL).
typedef struct _space_meta_ {
    char szPath[128];
    char szReuseSpaceID[128];
    char szDescription[512];
} SPACE_META;

// The metadata of the space with the path: 1 with *meta a new record (release it with
// QUELSpaceMetaFree); 0 with *meta NULL when the space has none; -1 with *meta NULL for bad
// arguments (QLIBC_ERR_INVALID) or a malformed state (QLIBC_ERR_FILE).
QUELPLATFORM_EXPORT int QUELSpaceMetaGet(const char* path, SPACE_META** meta);
// A new all-zero record, NULL when memory runs out.
QUELPLATFORM_EXPORT SPACE_META* QUELSpaceMetaAlloc(void);
// Releases a record; NULL is allowed.
QUELPLATFORM_EXPORT void QUELSpaceMetaFree(SPACE_META* meta);
// Sets the metadata of the space (the record's reuse id and description; its path field is not
// read). 0; -1 for bad arguments, a description or reuse id without its NUL in the field or
// that is no UTF-8 text (QLIBC_ERR_INVALID), a space the node does not have
// (QUEL_STORAGE_ERR_NOT_FOUND), a state that cannot be read or written (QLIBC_ERR_FILE).
QUELPLATFORM_EXPORT int QUELSpaceMetaSet(const struct _space_info_* space, const SPACE_META* meta);
// Removes the metadata of the space with the path (none counts as removed). 0; -1 for bad
// arguments (QLIBC_ERR_INVALID) or a state that cannot be read or written (QLIBC_ERR_FILE).
QUELPLATFORM_EXPORT int QUELSpaceMetaRemove(const char* path);

// ---- SSD caches ----------------------------------------------------------------------------
// One SSD-cache configuration; lists are linked through next. A text the configuration does not
// hold is NULL. Released with QUELFlashCacheConfigFree.
typedef struct _flashcache_config_ {
    char* szSSDSpaceUUID;  // the SSD space (the array of SSDs) that caches the space
    char* szSSDSpacePath;
    char* szSpaceUUID;  // the space it caches
    char* szSpacePath;
    char* szReferencePath;  // the space's reference path
    int cacheMode;
    int skipSeqIO;  // skip sequential I/O
    char* szSSDId;
    char* szSSDList;  // the SSDs as comma-separated "%u-%u" locations
    unsigned long long ullCacheSize;
    int cacheVersion;
    struct _flashcache_config_* next;
    int option1;  // platform fields a new configuration sets to 0, 0 and 1
    int option2;
    int option3;
    int stateCode;  // the configuration's state: 3 with "normal" for a new one
    char* szState;
} FLASHCACHE_CONFIG;

// Lookup kinds of QUELFlashCacheConfigGet.
#define QUEL_FCACHE_CONFIG_ALL 0           // every configuration (the key is not read)
#define QUEL_FCACHE_CONFIG_BY_SSD_UUID 1   // by the SSD space's UUID (QUELFlashCacheConfigDelete)
#define QUEL_FCACHE_CONFIG_BY_SSD_SPACE 3  // by the SSD space's path
#define QUEL_FCACHE_CONFIG_BY_REFERENCE 5  // by the cached space's reference path

// The configurations of the kind whose key matches exactly: their number with *list the first
// (NULL for none); -1 for a null list, an unknown kind or a null key of kinds 3 and 5
// (QLIBC_ERR_INVALID), a malformed state (QLIBC_ERR_FILE) or no memory.
QUELPLATFORM_EXPORT int QUELFlashCacheConfigGet(int kind, const char* key,
                                                FLASHCACHE_CONFIG** list);
// Releases a list of configurations; NULL is allowed.
QUELPLATFORM_EXPORT void QUELFlashCacheConfigFree(FLASHCACHE_CONFIG* list);
// The SSD space that caches the space with the device path: 1 with *ssdSpace a new space record
// (its arrays in raidList; release it with QUELSpaceInfoFree); -1, with *ssdSpace NULL, for bad
// arguments (QLIBC_ERR_INVALID), a space without an SSD cache or whose SSD space the node does
// not have (QUEL_STORAGE_ERR_NOT_FOUND), a malformed state (QLIBC_ERR_FILE).
QUELPLATFORM_EXPORT int QUELSpaceSSDCacheInfoGet(const char* spacePath,
                                                 struct _space_info_** ssdSpace);
// Deletes the configurations of the kind whose key matches exactly (kinds 3 and 5 as for
// QUELFlashCacheConfigGet, kind 1 by the SSD space's UUID; none matching is no failure). 0; -1 for
// another kind or a null key (QLIBC_ERR_INVALID) or a state that cannot be read or written
// (QLIBC_ERR_FILE).
QUELPLATFORM_EXPORT int QUELFlashCacheConfigDelete(int kind, const char* key);
// Deletes the SSD space (type 8) with the device path, with its arrays and the configurations
// that name it. 0; -1 for bad arguments (QLIBC_ERR_INVALID), an SSD space the node does not have
// (QUEL_STORAGE_ERR_NOT_FOUND), a state that cannot be read or written (QLIBC_ERR_FILE).
QUELPLATFORM_EXPORT int QUELSpaceSSDCacheDelete(const char* ssdSpacePath);
// Deletes the cache information the storage manager keeps with the space (its "cache_info").
// 0; -1 for bad arguments (QLIBC_ERR_INVALID), a space the node does not have or one without
// cache information (QUEL_STORAGE_ERR_NOT_FOUND), a state that cannot be read or written
// (QLIBC_ERR_FILE).
QUELPLATFORM_EXPORT int QLIBSpaceCacheInfoDelete(const char* spacePath);

// A new empty configuration (every field zero or NULL), NULL when memory runs out. Released with
// QUELFlashCacheConfigFree; its texts are the record's own (allocated with malloc).
QUELPLATFORM_EXPORT FLASHCACHE_CONFIG* QUELFlashCacheConfigAlloc(void);
// Stores the configuration (its own next is not read): it replaces the configuration of the same
// reference path, keeping that one's cache device, or is added at the end. 0; -1 for a null
// record, a record without its SSD space path, space path or reference path, a text longer than
// 1024 bytes or not UTF-8 (QLIBC_ERR_INVALID), a state that cannot be read or written
// (QLIBC_ERR_FILE).
QUELPLATFORM_EXPORT int QUELFlashCacheConfigSet(const FLASHCACHE_CONFIG* config);
// The first configuration of the kind whose key matches (kinds 3 and 5 as for
// QUELFlashCacheConfigGet), as the storage manager's working copy: 1 with *config a new record
// (release it with QUELFlashCacheConfigFree); 0 with *config NULL when none matches; -1 with
// *config NULL as for QUELFlashCacheConfigGet.
QUELPLATFORM_EXPORT int QUELFlashCacheConfigTmpGet(int kind, const char* key,
                                                   FLASHCACHE_CONFIG** config);

// The statistics of an SSD cache.
typedef struct _flashcache_stat_ {
    char szSSDSpacePath[128];    // the SSD space
    char szUnderSpacePath[128];  // the space it caches (empty when it caches none)
    unsigned long long ullCacheSize;
} FLASHCACHE_STAT;

// The statistics of the SSD cache of the kind's key (kind 3, the SSD space path; or kind 0, any
// configuration, the key not read): 1 with *stat filled from the first configuration of that SSD
// space (of the node); 0 when the node has no such configuration (*stat zeroed); -1 for bad
// arguments (QLIBC_ERR_INVALID) or a malformed state (QLIBC_ERR_FILE).
QUELPLATFORM_EXPORT int QUELFlashCacheStatGet(int kind, const char* key, FLASHCACHE_STAT* stat);

// Applies a sysctl of the SSD-cache driver: the operation and the value to the caches of the
// blank-separated SSD space paths over the blank-separated spaces they cache. Kept as the
// "sysctl" of each matching configuration ({"op", "value"}) and journalled. 0; -1 for null or
// empty lists (QLIBC_ERR_INVALID), a device that no configuration names as its SSD space or, in
// the second list, as its space (QUEL_STORAGE_ERR_NOT_FOUND), a state that cannot be read or
// written (QLIBC_ERR_FILE).
QUELPLATFORM_EXPORT int QUELFlashCacheDoSysctlSet(unsigned int op, int value, const char* cacheDevs,
                                                  const char* underDevs);

// An SSD-space creation request.
typedef struct _ssd_cache_create_input_ {
    unsigned int raidLevel;  // QUEL_RAID_LEVEL_* of the SSD array
    PQLIBSZLIST pDiskList;   // the SSDs (whole-disk device paths)
    char szSpaceUUID[64];    // the UUID of the space it is to cache
    int reserved;            // 0
    char szPath[128];        // the path asked for (an array path "/dev/md<N>"), empty for any
    int cacheMode;
} SSD_CACHE_CREATE_INPUT;

// Creates an SSD space (type 8) over one new array of the level from the data partitions
// (partition 3) of the SSDs, each a working member: at the asked path when the node has no array
// or space of that path, else at the first free "/dev/md<N>". Its path goes into the buffer; it
// gets a UUID of its own. 0; -1 for bad arguments (no disks, a disk that is no disk of the node,
// is in an array or is named twice, an asked path that is no array path, a buffer too small:
// QLIBC_ERR_INVALID), a state that cannot be read or written (QLIBC_ERR_FILE).
QUELPLATFORM_EXPORT int QUELSpaceSSDCacheCreate(const SSD_CACHE_CREATE_INPUT* input, char* path,
                                                int size);
// Stores the cache information of the configuration with the space (its "cache_info":
// {"ssd_space_path", "cache_mode", "cache_size"}). 0; -1 for bad arguments (QLIBC_ERR_INVALID),
// a space the node does not have (QUEL_STORAGE_ERR_NOT_FOUND), a state that cannot be read or
// written (QLIBC_ERR_FILE).
QUELPLATFORM_EXPORT int QLIBSpaceCacheInfoSet(const struct _space_info_* space,
                                              const FLASHCACHE_CONFIG* config);

// Whether a space of the list holds the device (a whole disk): 1 with *found the first record of
// the list one of whose arrays has a member on the disk (the list's own record, not a copy); 0
// with *found NULL when none does; -1 for bad arguments (QLIBC_ERR_INVALID).
QUELPLATFORM_EXPORT int QUELSpaceInfoSearch(const struct _space_info_* list, const char* device,
                                            const struct _space_info_** found);

// ---- Hotspares -----------------------------------------------------------------------------
// One hotspare of the node's storage configuration; lists are linked through next. Released with
// QUELHotSpareConfigFree.
typedef struct _hotspare_config_ {
    char szDevName[1024];        // the disk's device path ("/dev/sdc")
    char szModel[64];            // its identification text, as its disk record gives it
    char szSerial[1024];         // its serial number
    unsigned long long ullSize;  // its size in bytes
    struct _hotspare_config_* next;
} HOTSPARE_CONFIG;

// The hotspares of the configuration ("hotspares"), in its order; those of one device when
// device is neither NULL nor empty. The number of records with *list the first (NULL for none);
// -1 with *list NULL for a null list (QLIBC_ERR_INVALID), a malformed state or no memory
// (QLIBC_ERR_FILE).
QUELPLATFORM_EXPORT int QUELHotSpareConfigGet(const char* device, HOTSPARE_CONFIG** list);
// Releases a list of hotspare records; NULL is allowed.
QUELPLATFORM_EXPORT void QUELHotSpareConfigFree(HOTSPARE_CONFIG* list);
// Stores the record (its own next is not read): it replaces the hotspare of the same device, or
// is added at the end. 0; -1 for bad arguments (a text without its terminator or not UTF-8, an
// empty device; QLIBC_ERR_INVALID) or a state that cannot be read or written (QLIBC_ERR_FILE).
QUELPLATFORM_EXPORT int QUELHotSpareConfigSet(const HOTSPARE_CONFIG* record);
// Withdraws the hotspare of the device. 0; -1 for bad arguments (QLIBC_ERR_INVALID), a device that
// is no hotspare (QUEL_STORAGE_ERR_NOT_FOUND), a state that cannot be read or written
// (QLIBC_ERR_FILE).
QUELPLATFORM_EXPORT int QUELHotSpareDelete(const char* device);
// Tells the storage stack that the hotspare disk of that serial is gone: journalled (the
// configuration is not changed). 0; -1 for a null or empty serial (QLIBC_ERR_INVALID) or a state
// that cannot be read or written (QLIBC_ERR_FILE).
QUELPLATFORM_EXPORT int QUELStorageNotifyHotSpareDiskPlugoutByName(const char* serial);

// ---- Virtual-space layers ------------------------------------------------------------------
// Layer kinds.
#define QUEL_VSPACE_LAYER_CACHE 1
#define QUEL_VSPACE_LAYER_HA 4  // the HA layer over a replicated space
// Actions of QUELVSpaceCanDo.
#define QUEL_VSPACE_ACTION_CARRY 4  // carry a layer of the kind

// Whether the layer can do the action on the space with the device path: 1 yes, 0 no (also for
// bad arguments or a space the node does not have). Only QUEL_VSPACE_ACTION_CARRY with the cache
// layer is known: a volume or an iSCSI LUN whose "cache_capable" is not false can carry a cache;
// and with the HA layer, 1 when the HA layer of a volume or LUN is loaded (its "ha_layer" is not
// false).
QUELPLATFORM_EXPORT int QUELVSpaceCanDo(const char* spacePath, int action, int kind, int flags);
// The device path of the layer of the kind that the configuration with the reference path and
// the space path sets up (for the cache layer, its cache device). 0 with the path in the buffer;
// -1 for bad arguments or a buffer too small (QLIBC_ERR_INVALID), no such layer
// (QUEL_STORAGE_ERR_NOT_FOUND), a malformed state (QLIBC_ERR_FILE).
QUELPLATFORM_EXPORT int QUELVSpaceLayerPathGet(int kind, const char* referencePath,
                                               const char* spacePath, char* buffer, int size);
// Deletes the layer of the kind (only the cache layer, with both reserved arguments 0) on the
// space: the cache device goes, the space's data lies on its own device again, and the cache's
// configuration and its SSD space (with its arrays, when no other configuration names it) go
// with it. fastRemove non-zero drops what the cache holds instead of writing it back (journalled
// as given). 0; -1 for bad arguments (QLIBC_ERR_INVALID), a space without such a layer
// (QUEL_STORAGE_ERR_NOT_FOUND), a state that cannot be read or written (QLIBC_ERR_FILE).
QUELPLATFORM_EXPORT int QUELVSpaceDelete(const struct _space_info_* space, int kind, int reserved1,
                                         int reserved2, int fastRemove);
// Creates the cache layer of the configuration (stored before with QUELFlashCacheConfigSet, of
// the space's path and reference path) over the space: the configuration's cache device
// "/dev/mapper/cachedev_<n>" (the first n that no configuration uses) becomes the device the
// space's data lies on. The message buffer (NULL allowed) gets the reason of a failure. 0; -1 for
// bad arguments or another kind (QLIBC_ERR_INVALID), a space or configuration the node does not
// have (QUEL_STORAGE_ERR_NOT_FOUND), a space that has a cache layer already
// (QUEL_STORAGE_ERR_BUSY), a state that cannot be read or written (QLIBC_ERR_FILE).
QUELPLATFORM_EXPORT int QUELVSpaceCreate(const struct _space_info_* space, int kind,
                                         const FLASHCACHE_CONFIG* config, char* message, int size);
// Takes the layer of the kind (only the cache layer) off the space, leaving its configuration and
// SSD space: the space's data lies on its own device again and the configurations of the space
// have no cache device. The message buffer (NULL allowed) gets the reason of a failure. 0; -1 for
// bad arguments (QLIBC_ERR_INVALID), a space without such a layer (QUEL_STORAGE_ERR_NOT_FOUND), a
// state that cannot be read or written (QLIBC_ERR_FILE).
QUELPLATFORM_EXPORT int QUELVSpaceWrapperDelete(int kind, const struct _space_info_* space,
                                                char* message, int size);
// Loads the layer of the kind (only the HA layer, the other arguments 0) of the space: its
// "ha_layer" becomes true. 0; -1 for bad arguments (QLIBC_ERR_INVALID), a space the node does
// not have (QUEL_STORAGE_ERR_NOT_FOUND), a state that cannot be read or written (QLIBC_ERR_FILE).
QUELPLATFORM_EXPORT int QUELVSpaceLoad(const struct _space_info_* space, int kind, int reserved1,
                                       int reserved2, int reserved3);
// A repair of a space's SSD cache: the SSDs that join the array of its SSD space.
typedef struct _vspace_fcache_repair_input_ {
    const struct _space_info_* pSpace;  // the cached space
    const QLIBSZLIST* pDiskList;        // the SSDs (whole-disk device paths)
    char szReferencePath[257];          // the space's reference path
    int reserved;                       // 0
} VSPACE_FCACHE_REPAIR_INPUT;
// Repairs the cache of the space (its configuration of the space's path and the reference path):
// the members of its SSD space's first array that do not work leave it, and the data partition
// (partition 3) of each SSD joins it as a working member; the array keeps its designed count and
// is sound again when its working members reach it (degraded otherwise). 0; -1 for bad arguments
// (both reserved arguments 0), an SSD that is no disk of the node, is in an array or is named
// twice (QLIBC_ERR_INVALID), a space, configuration or SSD space the node does not have
// (QUEL_STORAGE_ERR_NOT_FOUND), a state that cannot be read or written (QLIBC_ERR_FILE).
QUELPLATFORM_EXPORT int QUELVSpaceWrapperRepairFCache(const VSPACE_FCACHE_REPAIR_INPUT* input,
                                                      int reserved1, int reserved2);

// ---- Disks ---------------------------------------------------------------------------------
// A device path taken apart: the whole disk and the partition number.
typedef struct _disk_path_info_ {
    char szDisk[128];  // the whole disk's device path ("/dev/sda", "/dev/nvme0n1")
    int partNo;        // the partition number, 0 for the whole disk
} DISK_PATH_INFO;

// The position of a disk: the expansion unit and the slot.
typedef struct _disk_location_ {
    unsigned int unit;
    unsigned int slot;
} DISK_LOCATION;

// Takes the path of a disk of the node, or of one of its partitions, apart. 0; -1 for bad
// arguments (QLIBC_ERR_INVALID), a path that is no disk of the node nor a partition of one
// (QUEL_STORAGE_ERR_NOT_FOUND), a malformed state (QLIBC_ERR_FILE).
QUELPLATFORM_EXPORT int DiskPathParse(const char* path, DISK_PATH_INFO* info);
// The position of the parsed disk (the path is the one that was parsed). 0; -1 as above.
QUELPLATFORM_EXPORT int DiskGetLocation(const DISK_PATH_INFO* info, const char* path,
                                        DISK_LOCATION* location);
// The size of a disk or of one of its partitions in 512-byte sectors. 0; -1 as above (also for a
// partition the disk does not have).
QUELPLATFORM_EXPORT int DiskSizeGet(const char* path, unsigned long long* sectors);
// The path of partition n of the disk ("/dev/sda" and 3 give "/dev/sda3", "/dev/nvme0n1" and 3
// "/dev/nvme0n1p3"), copied whole. 0; -1 for bad arguments or a buffer too small
// (QLIBC_ERR_INVALID), a disk the node does not have (QUEL_STORAGE_ERR_NOT_FOUND), a malformed
// state (QLIBC_ERR_FILE).
QUELPLATFORM_EXPORT int QUELDiskDevicePartitionPathGet(const char* disk, int partition,
                                                       char* buffer, int size);
// The SCSI protocol number of the disk (0 and 1 SATA, 2 SAS, 3 NVMe); -1 as above, also when the
// disk's protocol is not recorded.
QUELPLATFORM_EXPORT int QUELDiskScsiProtocolGet(char* disk);

// Kinds of disk (bits of the kind masks of DiskInfoEnum).
#define QUEL_DISK_KIND_INTERNAL 0x01   // a bay of the unit itself
#define QUEL_DISK_KIND_EXPANSION 0x02  // a bay of an expansion unit
#define QUEL_DISK_KIND_SSD_CACHE 0x20  // an SSD on a cache adapter card (no bay position)

// One disk of the node; lists are linked through next. Released with DiskInfoFree.
typedef struct _disk_info_ {
    char szPath[128];   // its device path
    unsigned int kind;  // QUEL_DISK_KIND_*
    unsigned int unit;  // its position
    unsigned int slot;
    unsigned long long ullSize;  // its size in bytes
    char szModel[64];            // its identification text
    char szSerial[256];          // its serial number
    struct _disk_info_* next;
} DISK_INFO;

// The disks whose kind has a bit in the mask, in the order of their positions (unit, then slot):
// the number of records with *list the first (NULL for none); -1 for a null list
// (QLIBC_ERR_INVALID), a malformed state (QLIBC_ERR_FILE) or no memory.
QUELPLATFORM_EXPORT int DiskInfoEnum(unsigned int kindMask, DISK_INFO** list);
// The disk with the device path (a whole disk): 1 with *info a new record; 0 with *info NULL when
// the node has no such disk; -1 for bad arguments (QLIBC_ERR_INVALID) or a malformed state
// (QLIBC_ERR_FILE).
QUELPLATFORM_EXPORT int DiskInfoGet(const char* path, DISK_INFO** info);
// Releases a list of disk records; NULL is allowed.
QUELPLATFORM_EXPORT void DiskInfoFree(DISK_INFO* list);
// The serial number of the disk (or of the disk of a partition), copied whole. 0; -1 for bad
// arguments or a buffer too small (QLIBC_ERR_INVALID), a disk the node does not have or one
// without a serial (QUEL_STORAGE_ERR_NOT_FOUND), a malformed state (QLIBC_ERR_FILE).
QUELPLATFORM_EXPORT int DiskSerialGet(const char* disk, char* buffer, int size);
// The device path of the disk in the bay at the position (the slot first, then the unit),
// copied whole. SSDs of cache adapters sit in no bay: they are not found here. 0; -1 for a
// negative number, bad arguments or a buffer too small (QLIBC_ERR_INVALID), a bay without a disk
// (QUEL_STORAGE_ERR_NOT_FOUND), a malformed state (QLIBC_ERR_FILE).
QUELPLATFORM_EXPORT int QUELDiskDevicePathGetByPosition(int slot, int unit, char* buffer, int size);
// The whole disk of a device path: the path without its partition number ("/dev/sdb5" gives
// "/dev/sdb", "/dev/nvme0n1p3" gives "/dev/nvme0n1"; a path without one stays as it is), copied
// whole. The text alone decides: the disk need not be the node's. 0; -1 for bad arguments or a
// buffer too small (QLIBC_ERR_INVALID).
QUELPLATFORM_EXPORT int DiskPartitionNumRemove(const char* device, char* buffer, int size);

// The most entries a partition layout holds (the disk and its partitions).
#define QUEL_PARTITION_LAYOUT_MAX 16

// One entry of a disk's partition layout.
typedef struct _partition_entry_ {
    int partNo;           // the partition number, 0 for the whole disk
    char szDiskName[32];  // the disk's name ("sda")
    char szPath[128];     // the entry's own device path ("/dev/sda", "/dev/sda3")
} PARTITION_ENTRY;

// A disk's partition layout: the whole disk first, then its partitions in the order of their
// numbers.
typedef struct _partition_layout_ {
    int count;
    PARTITION_ENTRY entries[QUEL_PARTITION_LAYOUT_MAX];
} PARTITION_LAYOUT;

// The partition layout of the disk named by its name ("sda") or its device path. 0 with the
// layout filled; -1 for bad arguments (QLIBC_ERR_INVALID), a disk the node does not have
// (QUEL_STORAGE_ERR_NOT_FOUND), a malformed state or more partitions than a layout holds
// (QLIBC_ERR_FILE).
QUELPLATFORM_EXPORT int DiskPartitionsLayoutGet(const char* disk, PARTITION_LAYOUT* layout);
// The configuration of partition partNo (1 and up) of the disk named by its name or device path:
// its size in 512-byte sectors, with *start (when not NULL) its first sector and *spare (when
// not NULL) 1 for a partition kept as a spare, else 0. -1 for bad arguments (QLIBC_ERR_INVALID),
// a disk or partition the node does not have (QUEL_STORAGE_ERR_NOT_FOUND), a malformed state
// (QLIBC_ERR_FILE); the outputs are changed only on success.
QUELPLATFORM_EXPORT long long RCPartitionConfigs(int partNo, const char* disk,
                                                 unsigned long long* start, int* spare);
// The layout number of the node's system partitions: that of the first disk, in the order of
// the positions, that records one. 0 with *layout set; -1 for a null layout (QLIBC_ERR_INVALID),
// no disk with a layout (QUEL_STORAGE_ERR_NOT_FOUND), a malformed state (QLIBC_ERR_FILE).
QUELPLATFORM_EXPORT int PartitionLayoutGet(int* layout);

#ifdef __cplusplus
}

#include <json/json.h>

#include <memory>
#include <string>

namespace QUEL {
namespace KWS {
namespace STORAGE_MANAGER {

// A space record of the platform that releases itself.
struct QUELPLATFORM_EXPORT SpaceInfoFree {
    void operator()(SPACE_INFO* info) const { QUELSpaceInfoFree(info); }
};
using SpaceInfoPtr = std::unique_ptr<SPACE_INFO, SpaceInfoFree>;

// The storage manager's view of the node's spaces: of the types in the mask (31: all), which a
// disk dump reads to tell what each disk is used by; or of one space by its device path.
class QUELPLATFORM_EXPORT Space {
  public:
    explicit Space(int typeMask) : typeMask_(typeMask) {}
    explicit Space(const std::string& path) : typeMask_(0), path_(path) {}
    int typeMask() const { return typeMask_; }
    // The current record of the space of the path (its arrays in raidList); empty when the node
    // has no such space, the object names none, or the state cannot be read.
    SpaceInfoPtr GetCurrent() const;
    // The status text of a space as the storage manager renders it for the web interface:
    // "crashed" (condition flag 1 or 4), "degraded" (2), "configuring" (8), with withState also
    // "expanding" (state 5 or 6) and "checking" (state 12, 13, 14 or 21), otherwise "normal";
    // empty for a null record.
    static std::string ToJsonSpaceStatus(const SPACE_INFO* space, bool withState);

  private:
    int typeMask_;
    std::string path_;
};

// The storage manager's utilities.
class QUELPLATFORM_EXPORT StorageUtil {
  public:
    // The identifier under which the user interface shows a space of the type in the pool: the
    // kind ("volume" 1, "iscsi" 2, "pool" 4, "ssd" 8, "unused" 16, "space" any other) and the
    // number at the end of the pool path's last name, joined by "_" ("/dev/vg1" gives "pool_1"
    // for type 4); the kind alone when that name ends in no number.
    static std::string ToUISpaceID(unsigned int spaceType, const std::string& poolPath);
    // The path under which the storage manager names the space in its action log: the record's
    // own device path; empty for a null record or a path without its terminator.
    static std::string ValidSpacePath(const SPACE_INFO* space);
};

// The storage manager's choice of volumes for the pair's own data.
class QUELPLATFORM_EXPORT Volume {
  public:
    // The volume to hold the iSCSI VAAI journal, read from ".platform/vaai_candidate.json"
    // ({"result": R, "location": N}): R 0 with the location (a volume number of at least 1) the
    // journal moves to, 1 no volume has room, 2 no volume to hold it (also for a missing file),
    // -1 when the choice cannot be made (a malformed file, a result 0 without a location of at
    // least 1); any other R is given as it stands. location is set only for 0.
    static int CandidateEPJournalVolume(StorageUtil& util, int& location);
};

// The storage manager's action log: what was done to the spaces, each action in two entries,
// stage 1 before the storage call and stage 2 after it with its success (not read at stage 1).
// Each entry is one JSON line of ".platform/storage_actions.log". 0; -1 for another stage or
// when the entry cannot be written.
class QUELPLATFORM_EXPORT ActionLog {
  public:
    // Disks added to expand the space (of the type).
    static int ExpandByAddDisk(int stage, bool success, const std::string& spaceId,
                               const std::string& spacePath, const QLIBSZLIST* disks,
                               unsigned int spaceType);
    // The space's array migrated to the target with the disks.
    static int Migrate(int stage, bool success, const std::string& spaceId,
                       const std::string& spacePath, const QLIBSZLIST* disks, int target);
    // The space (of the type) repaired with the disks.
    static int Repair(int stage, bool success, const std::string& spaceId,
                      const std::string& spacePath, const QLIBSZLIST* disks,
                      unsigned int spaceType);
    // The space known by the name (its reference path, or a pool's reuse id) deleted or taken
    // off its array (of the type).
    static int Delete(int stage, bool success, const std::string& name, unsigned int spaceType);
    // The space known by the name (of the type) grown inside its pool.
    static int ExpandPoolChild(int stage, bool success, const std::string& name,
                               unsigned int spaceType);
    // A space created on arrays of its own from the input, under the reuse id.
    static int Create(int stage, bool success, const std::string& reuseSpaceId,
                      const SPACE_CREATE_INPUT* input);
    // The space of the reference path (of the type) created in the pool of the identifier, or
    // deployed on the unused RAID of the identifier.
    static int CreateOnPool(int stage, bool success, const std::string& referencePath,
                            unsigned int spaceType, const std::string& poolId);
    // An SSD cache mounted on the space (read-write when writable), or taken off it.
    static int MountFlashcache(int stage, bool success, const SPACE_INFO* space, bool writable);
    static int UnmountFlashcache(int stage, bool success, const SPACE_INFO* space);
    // The SSD cache of the SSD id repaired with the SSDs.
    static int RepairFlashcache(int stage, bool success, const std::string& ssdId,
                                const QLIBSZLIST* disks);
};

// The storage manager's disk records.
class QUELPLATFORM_EXPORT Disk {
  public:
    explicit Disk(bool details) : details_(details) {}
    // Real-time values (temperature, SMART) are read from the disks themselves rather than from
    // the manager's last reading.
    void SetRealTime(bool realTime) { realTime_ = realTime; }
    // One JSON object per disk of the node, in the order of their positions, into out (an array).
    // False, with out an empty array, when the storage state cannot be read or is malformed.
    bool DumpDisks(Json::Value& out, const Space& spaces) const;

  private:
    bool details_;
    bool realTime_ = false;
};

}  // namespace STORAGE_MANAGER

namespace STORAGE_WEBUTILS {

// The storage web utilities.
class QUELPLATFORM_EXPORT Volume {
  public:
    // The identifier under which the web interface shows the space: that of the storage
    // manager for its type and pool path; empty for a null record.
    static std::string ToUISpaceID(const SPACE_INFO* space);
    // The identifier of a space of the type by its own path: that of the storage manager for the
    // type and the path ("/dev/vg1/volume_1" of type 1 gives "volume_1").
    static std::string ToUISpaceID(unsigned int referenceType, const std::string& path);
};

}  // namespace STORAGE_WEBUTILS
}  // namespace KWS

// The HA libraries' disk helpers (platform/src/storage/ha_disk.cpp).
namespace HA {
namespace Lib {
namespace Util {

// Where a disk sits: the expansion unit and the slot. Its text is "<unit>-<slot>" in decimal.
struct QUELPLATFORM_EXPORT DiskLocation {
    unsigned int unit = 0;
    unsigned int slot = 0;
};

// The location of the text "<unit>-<slot>" (decimal numbers of at most 9 digits each, nothing
// else); empty for any other text.
QUELPLATFORM_EXPORT std::unique_ptr<DiskLocation> CreateDiskLoc(const std::string& text);
// The location of the disk of a device (a path, or a name below "/dev/"), a partition giving its
// disk's; empty when the device is no disk of the node nor a partition of one.
QUELPLATFORM_EXPORT std::unique_ptr<DiskLocation> HAGetDiskLocByDev(const std::string& device);

// A disk's overall health state, as the disk info set's "HD_OVERVIEW_STATUS" names it
// (platform/src/storage/ha_disk_status.cpp).
enum DISK_SMART_OVERVIEW_STATUS : int {
    DISK_SMART_OVERVIEW_STATUS_UNKNOWN = 0,
    DISK_SMART_OVERVIEW_STATUS_NORMAL = 1,  // healthy
    DISK_SMART_OVERVIEW_STATUS_WARNING = 2,
    DISK_SMART_OVERVIEW_STATUS_CRASHED = 3,
    DISK_SMART_OVERVIEW_STATUS_DEACTIVATED = 4,
};
// The text of a health state: "unknown", "normal", "warning", "crashed", "deactivated"; any other
// value gives "unknown".
QUELPLATFORM_EXPORT std::string HADiskSmartOverviewStatusToString(
    DISK_SMART_OVERVIEW_STATUS status);

}  // namespace Util

namespace Space {

// Judgements of the disk at the location from a disk info set. Empty: the set has no object
// under the location's text (also for an empty location or a set that is no object). The others
// are true when the disk's entry holds the text: deactivated "HD_OVERVIEW_STATUS" "deactivated",
// not supported "HD_COMPATIBILITY" "unsupported", SMART bad "HD_SMART" "abnormal", crashed
// "HD_OVERVIEW_STATUS" "crashed", forbidden "HD_COMPATIBILITY" "forbidden"; false for an empty
// disk.
QUELPLATFORM_EXPORT bool IsDiskEmpty(const std::unique_ptr<Util::DiskLocation>& location,
                                     const Json::Value& hdInfo);
QUELPLATFORM_EXPORT bool IsDiskDeactivate(const std::unique_ptr<Util::DiskLocation>& location,
                                          const Json::Value& hdInfo);
QUELPLATFORM_EXPORT bool IsDiskNotSupported(const std::unique_ptr<Util::DiskLocation>& location,
                                            const Json::Value& hdInfo);
QUELPLATFORM_EXPORT bool IsDiskSmartBad(const std::unique_ptr<Util::DiskLocation>& location,
                                        const Json::Value& hdInfo);
QUELPLATFORM_EXPORT bool IsDiskCrashed(const std::unique_ptr<Util::DiskLocation>& location,
                                       const Json::Value& hdInfo);
QUELPLATFORM_EXPORT bool IsDiskForbidden(const std::unique_ptr<Util::DiskLocation>& location,
                                         const Json::Value& hdInfo);

// Judgements of the peer's disk at the location against this node's disk there (the peer's set
// first, then this node's; platform/src/storage/ha_disk_remote.cpp). True when the two differ or
// the peer's disk cannot be told: type "HD_STORAGE_MEDIUM" or "HD_PROTOCOL_TYPE" (texts);
// logical sector size "HD_LOG_SECT_SIZE" (numbers); size: the peer's "HD_SIZE" is below this
// node's (a larger peer disk holds the same partitions). False when this node's disk cannot be
// told: there is nothing to compare with.
QUELPLATFORM_EXPORT bool IsRemoteDiskTypeDiff(const std::unique_ptr<Util::DiskLocation>& location,
                                              const Json::Value& remoteHdInfo,
                                              const Json::Value& localHdInfo);
QUELPLATFORM_EXPORT bool IsRemoteDiskSizeDiff(const std::unique_ptr<Util::DiskLocation>& location,
                                              const Json::Value& remoteHdInfo,
                                              const Json::Value& localHdInfo);
QUELPLATFORM_EXPORT bool IsRemoteDiskLogSectSizeDiff(
    const std::unique_ptr<Util::DiskLocation>& location, const Json::Value& remoteHdInfo,
    const Json::Value& localHdInfo);
// The smallest disk, in bytes, that the space accepts: the largest minimum member size of its
// arrays (0 for a null record or a space without arrays).
QUELPLATFORM_EXPORT unsigned long long GetSpaceMinSize(const _space_info_* space);

}  // namespace Space
}  // namespace Lib
}  // namespace HA
}  // namespace QUEL
#endif
