// Disk and RAID queries: block-device size and logical sector size, the reserved size of a
// disk, the parity check of an md array, and the background check of a space.
#define HA_LOG_UNIT "util/util"
#include "internal/halog.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <stdio.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <iterator>
#include <string>

#include <quelha/util_disk.h>
#include <quelplatform/quelenv.h>
#include <quelplatform/storage.h>

namespace {

// The disk's layout when nothing better is known: the system's default partitioning.
const uint64_t kDefaultReservedSectors = 9437184;
// Table entries count 512-byte units whatever the disk's own logical sector size is, so 9437184
// sectors come to 4831838208 bytes.
const uint64_t kReservedSectorSize = 512;

// Reserved sectors by partition layout number 1 to 9.
const uint64_t kReservedSectors[] = {
    2634660,   // 1
    6281415,   // 2
    9437184,   // 3
    9437184,   // 4
    9437184,   // 5
    9430155,   // 6
    9437184,   // 7
    9437184,   // 8
    21241856,  // 9
};
// Upper bound for the lookup in QUELHAGetReservedSize; it follows the table, so a tenth entry
// would make layout 10 valid at once.
const int kLayoutCount = static_cast<int>(std::size(kReservedSectors));

// The layout of a disk that is not in the system RAID.
const int kLayoutOutsideSystem = 8;

const char* const kSyncActionFormat = "/sys/block/md%d/md/sync_action";
// An array and not a pointer, because HACancelParityCheck takes the text length from sizeof: 5
// bytes with the terminator, 4 written.
const char kIdle[] = "idle";

}  // namespace

// Gives the size in bytes. The caller's size is assigned only after the ioctl succeeds, so it
// keeps its old value on every false return.
bool HAGetBlockDevSize(uint64_t& size, const char* path) {
    if (path == nullptr) {
        HA_LOG(ERROR, "%s", strerror(EINVAL));
        return false;
    }
    int fd = quelenv::node::Open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        HA_LOG(ERROR, "Failed to open %s: %s", path, strerror(errno));
        return false;
    }
    uint64_t bytes = 0;
    if (ioctl(fd, BLKGETSIZE64, &bytes) != 0) {
        // The message is built before close, which may itself change errno.
        HA_LOG(ERROR, "Failed to get size of %s: %s", path, strerror(errno));
        close(fd);
        return false;
    }
    close(fd);
    size = bytes;
    return true;
}

// Returns 0 or -1, and writes *sectorSize only on success. All outcomes after the open fall
// through to the one close at the end.
int QUELHAGetSectorSize(const char* path, int* sectorSize) {
    if (path == nullptr || sectorSize == nullptr) {
        HA_LOG(ERROR, "%s", strerror(EINVAL));
        return -1;
    }
    int fd = quelenv::node::Open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        HA_LOG(ERROR, "Failed to open %s to get logical sector size: %m", path);
        return -1;
    }
    int result = -1;
    struct stat st;
    int logical = 0;
    if (fstat(fd, &st) != 0) {
        HA_LOG(ERROR, "Failed to stat %s: %m", path);
    } else if (!S_ISBLK(st.st_mode)) {
        HA_LOG(ERROR, "%s is not a block device", path);
    } else if (ioctl(fd, BLKSSZGET, &logical) != 0) {
        HA_LOG(ERROR, "Failed to get logical sector size of %s: %m", path);
    } else {
        *sectorSize = logical;
        result = 0;
    }
    close(fd);
    return result;
}

// Returns bytes, with 0 meaning failure; no table entry is 0, so the two cannot be confused. A
// disk whose layout cannot be read still gets the default size.
uint64_t QUELHAGetReservedSize(const char* disk) {
    if (disk == nullptr) {
        HA_LOG(ERROR, "%s", strerror(EINVAL));
        return 0;
    }
    RAID_SYSTEM* system = RAIDSystemGet();
    if (system == nullptr) {
        HA_LOG(ERROR, "Failed to get system RAID info for %s, errno=0x%X", disk, QLIBCErrGet());
        return 0;
    }
    int layout = 0;
    bool failed = false;
    switch (RAIDSystemDiskStatusGet(system, disk, RAID_SYSTEM_ROOT)) {
        case 0:
            layout = kLayoutOutsideSystem;
            break;
        case 1:
            if (BlQUELCheckPartitionLayout(disk, 1, &layout) != 0) {
                HA_LOG(ERROR, "Failed to get partition layout of %s", disk);
                // Drops whatever the failed call may have left in layout; 0 lies outside the table
                // range and so selects the default.
                layout = 0;
            }
            break;
        case -1:
            // Only recorded here, so that the RAID information is still freed below before the
            // function returns.
            failed = true;
            break;
        default:
            // Neither a member nor outside: no layout can be told, the default holds.
            break;
    }
    RAIDSystemFree(system);
    if (failed) {
        return 0;
    }
    uint64_t sectors = kDefaultReservedSectors;
    // Layouts start at 1 and the array at 0: layout 9 reads index 8, 21241856 sectors, and yields
    // 10875830272 bytes.
    if (layout >= 1 && layout <= kLayoutCount) {
        sectors = kReservedSectors[layout - 1];
    }
    return sectors * kReservedSectorSize;
}

// False means either that no check runs or that the status could not be read; only the log tells
// them apart.
bool HAIfParityCheck(int md) {
    if (md < 0) {
        HA_LOG(ERROR, "%s", strerror(EINVAL));
        return false;
    }
    int status = RAID_SYNC_IDLE;
    if (RAIDSyncStatusGet(md, &status) < 0) {
        HA_LOG(ERROR, "Failed to check if data scrubbing.(md%d)", md);
        return false;
    }
    return status == RAID_SYNC_CHECK || status == RAID_SYNC_REPAIR || status == RAID_SYNC_SCRUB;
}

// True means the kernel accepted the request. The function does not wait for the array to become
// idle.
bool HACancelParityCheck(int md) {
    if (md < 0) {
        HA_LOG(ERROR, "%s", strerror(EINVAL));
        return false;
    }
    // The longest path, with a ten-digit md number, takes 38 characters and the terminator.
    char path[64];
    snprintf(path, sizeof(path), kSyncActionFormat, md);
    FILE* control = quelenv::node::OpenStream(path, "wb+");
    if (control == nullptr) {
        HA_LOG(ERROR, "open file %s error", path);
        return false;
    }
    // The kernel takes the request when the text reaches it: a short write or a failed flush
    // means the check goes on.
    const size_t length = sizeof(kIdle) - 1;
    // Stdio buffers the text, so without the explicit flush a refusal by the kernel would not show
    // up here.
    if (fwrite(kIdle, 1, length, control) != length || fflush(control) != 0) {
        HA_LOG(ERROR, "Failed to write %s to %s: %m", kIdle, path);
        fclose(control);
        return false;
    }
    if (fclose(control) != 0) {
        HA_LOG(ERROR, "Failed to close %s after writing %s: %m", path, kIdle);
        return false;
    }
    return true;
}

// Either field is enough: raidState is consulted only when spaceState is not one of the listed
// values.
bool HAIsSpaceBackgroundChecking(const struct _space_info_* space) {
    if (space == nullptr) {
        HA_LOG(ERROR, "%s", strerror(EINVAL));
        return false;
    }
    switch (space->spaceState) {
        case 12:
        case 13:
        case 14:
        case 21:
            return true;
        default:
            break;
    }
    switch (space->raidState) {
        case 2:
        case 3:
        case 4:
            return true;
        default:
            break;
    }
    return false;
}
