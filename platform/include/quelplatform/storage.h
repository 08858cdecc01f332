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

// One member of an array; lists are linked through next.
typedef struct _raid_member_ {
    char szDev[128];      // the member's device path ("/dev/sda3")
    unsigned int status;  // bit 0 set: a working member
    struct _raid_member_* next;
} RAID_MEMBER;

// One md array of the node; lists are linked through next. Released with RAIDListFree.
typedef struct _raid_info_ {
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
    struct _raid_info_* next;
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
    unsigned int devType;           // device type code: 1 a device the cluster does not mirror
    unsigned int classCode;         // classification code: 8 a space the cluster does not mirror
    char szUnderDevPath[128];       // the device its data lies on when it has one (the device of
                                    // its SSD cache, "/dev/mapper/cachedev_<n>"), else empty
    char szRaidPath[128];           // the array that holds it (its own path when it fills it)
    char szUUID[64];                // the space's UUID, empty when it has none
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
// Copies the UUID of the space with the device path into the buffer. 0; -1 for bad arguments or
// a buffer too small (QLIBC_ERR_INVALID), a space the node does not have or one without a UUID
// (QUEL_STORAGE_ERR_NOT_FOUND), a malformed state (QLIBC_ERR_FILE).
QUELPLATFORM_EXPORT int QUELSpaceUUIDGet(const char* path, char* buffer, int size);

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
} FLASHCACHE_CONFIG;

// Lookup kinds of QUELFlashCacheConfigGet.
#define QUEL_FCACHE_CONFIG_ALL 0           // every configuration (the key is not read)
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

// ---- Virtual-space layers ------------------------------------------------------------------
// Layer kinds.
#define QUEL_VSPACE_LAYER_CACHE 1
// Actions of QUELVSpaceCanDo.
#define QUEL_VSPACE_ACTION_CARRY 4  // carry a layer of the kind

// Whether the layer can do the action on the space with the device path: 1 yes, 0 no (also for
// bad arguments or a space the node does not have). Only QUEL_VSPACE_ACTION_CARRY with the cache
// layer is known: a volume or an iSCSI LUN whose "cache_capable" is not false can carry a cache.
QUELPLATFORM_EXPORT int QUELVSpaceCanDo(const char* spacePath, int action, int kind, int flags);
// The device path of the layer of the kind that the configuration with the reference path and
// the space path sets up (for the cache layer, its cache device). 0 with the path in the buffer;
// -1 for bad arguments or a buffer too small (QLIBC_ERR_INVALID), no such layer
// (QUEL_STORAGE_ERR_NOT_FOUND), a malformed state (QLIBC_ERR_FILE).
QUELPLATFORM_EXPORT int QUELVSpaceLayerPathGet(int kind, const char* referencePath,
                                               const char* spacePath, char* buffer, int size);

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

#ifdef __cplusplus
}

#include <json/json.h>

namespace QUEL {
namespace KWS {
namespace STORAGE_MANAGER {

// The storage manager's view of the node's spaces of the types in the mask (31: all), which a
// disk dump reads to tell what each disk is used by.
class QUELPLATFORM_EXPORT Space {
  public:
    explicit Space(int typeMask) : typeMask_(typeMask) {}
    int typeMask() const { return typeMask_; }

  private:
    int typeMask_;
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
}  // namespace KWS
}  // namespace QUEL
#endif
