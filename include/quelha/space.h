// Disk judgements of the replicated spaces (unit "space"): whether a disk is fit to serve a space
// of the pair, and the gate of an automatic repair over a list of devices.
#pragma once

#include <quelha/export.h>

#include <memory>
#include <optional>
#include <string>

#include <json/json.h>

#include <quelplatform/qlibc.h>
#include <quelplatform/storage.h>

// The outcome of a disk judgement.
enum HA_MISMATCH_DISK_ENUM {
    HA_MISMATCH_DISK_NONE = 0,           // the disk may be used
    HA_MISMATCH_DISK_SIZE = 1,           // the peer's disk differs in size
    HA_MISMATCH_DISK_TYPE = 2,           // the peer's disk differs in type
    HA_MISMATCH_DISK_LOG_SECT_SIZE = 3,  // the peer's disk differs in logical sector size
    HA_MISMATCH_DISK_EMPTY = 4,          // the slot is empty
    HA_MISMATCH_DISK_SMART_BAD = 5,      // the disk's SMART state is bad
    HA_MISMATCH_DISK_FORBIDDEN = 6,      // the disk may not be used
    HA_MISMATCH_DISK_DEACTIVATED = 7,    // the disk is deactivated
    HA_MISMATCH_DISK_NOT_SUPPORTED = 8,  // the disk is not supported
    HA_MISMATCH_DISK_CRASHED = 9,        // the disk is crashed
};

namespace QUEL {
namespace HA {
namespace Lib {
namespace Space {

// The judgement of the disk at the location over the disk info set (NOTICE "CheckDisk"): the
// first that holds of empty (4), deactivated (7), not supported (8), SMART bad (5), crashed (9),
// forbidden (6); 0 when none holds. Always set.
QUELHA_EXPORT std::optional<HA_MISMATCH_DISK_ENUM> CheckDisk(
    const std::unique_ptr<Util::DiskLocation>& location, const Json::Value& hdInfo);
// The same for a location text "<unit>-<slot>"; empty, with ERROR "Failed to get disk
// location", when the text is no location.
QUELHA_EXPORT std::optional<HA_MISMATCH_DISK_ENUM> CheckDisk(const std::string& location,
                                                             const Json::Value& hdInfo);

// The gate of an automatic repair: rebuilds this node's disk info set (WARN "Failed to set hd
// info" when it cannot, and goes on with the set there is), then judges each device of the list
// in order. False when this node's set is empty ("get hb info failed or no disks") or at the
// first device whose judgement is not 0; a forbidden disk passes in drive-only mode when no space
// is given or the space's pool admits disks off the compatibility list (mode 2). A device without
// a location is skipped after its ERROR. True for a null or empty list.
QUELHA_EXPORT bool ValidateDisks(const QLIBSZLIST* devices, const SPACE_INFO* space);

}  // namespace Space
}  // namespace Lib
}  // namespace HA
}  // namespace QUEL
