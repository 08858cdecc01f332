// Disk judgements of the replicated spaces (unit "space"): whether a disk is fit to serve a space
// of the pair, on this node and on the peer, the gate of an automatic repair over a list of
// devices, the lookups of spaces, and the comparison of both nodes' disks before a space grows
// into the unallocated room of its disks.
#pragma once

#include <quelha/enumoid.h>
#include <quelha/export.h>

#include <stdint.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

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

// The text form of a disk location, "<unit>-<slot>": the key of the disk info sets.
QUELHA_EXPORT std::string HADiskLocToString(unsigned int unit, unsigned int slot);

namespace QUEL {
namespace HA {
namespace Lib {
namespace Space {

// A space record, or the first of a list of them, released with QUELSpaceInfoFree; empty when a
// lookup failed or found nothing.
using SpaceInfoPtr = QUEL::KWS::STORAGE_MANAGER::SpaceInfoPtr;

// The record of the space with the path; empty, with ERROR "Failed to get space of %s", when the
// node has none or it cannot be read.
QUELHA_EXPORT SpaceInfoPtr getSpaceInfo(const std::string& path);
// Every space of the kind, the first record of their list; empty when there is none, and empty
// with ERROR "Failed to enumerate storage pools" when they cannot be enumerated.
QUELHA_EXPORT SpaceInfoPtr enumSpaceInfo(_space_reference_type_ kind);
// As enumSpaceInfo, and whether the enumeration itself succeeded: a caller that must tell "no
// space" from "cannot tell" (before removing what depends on the spaces) uses this one.
QUELHA_EXPORT SpaceInfoPtr enumSpaceInfo(_space_reference_type_ kind, bool& enumerated);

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

// The judgement of the peer's disk at the location (NOTICE "CheckRemoteDisk"): empty when this
// node's set has no disk there ("Failed to get local disk type from location %s") or the text is
// no location; the peer disk's own fault (CheckDisk over the peer's set) when it has one; then
// type differs 2, size differs 1, logical sector size differs 3; else 0. The flag does not
// influence the judgement.
QUELHA_EXPORT std::optional<HA_MISMATCH_DISK_ENUM> CheckRemoteDisk(const std::string& location,
                                                                   const Json::Value& localHdInfo,
                                                                   const Json::Value& remoteHdInfo,
                                                                   bool flag);
// Whether a disk of the size (bytes) is large enough for the space of the path: at least the
// space's smallest accepted disk (NOTICE "IsDiskSizeEnough size %llu < %llu"). False, with an
// ERROR naming the platform error, when the node has no such space.
QUELHA_EXPORT bool IsDiskSizeEnough(uint64_t size, const std::string& spacePath);
// The location text as the peer's disk info set knows it: a text beginning with "100" that the
// peer's set lacks begins with "200" instead, and one beginning with "200" with "100"; any other
// text comes back as it is.
QUELHA_EXPORT std::string TransRemoteDiskLocation(const std::string& location,
                                                  const Json::Value& remoteHdInfo);
// Runs the platform's partition plan on the disks ("/usr/quel/sbin/quelspace --partition --do
// <disk>..."): whether it exited with 0.
QUELHA_EXPORT bool ResizePartition(const std::vector<std::string>& disks);

// How the peer's data partition of one disk compares with this node's, before a space grows
// into the unallocated room of its disks. The four values are built in this order when the
// library is loaded, so their numbers are 0 to 3.
class QUELHA_EXPORT ExpandDiskCompareResult : public Util::Enumoid<ExpandDiskCompareResult> {
  public:
    // The peer's data partition is larger than this node's.
    static const ExpandDiskCompareResult SizeLarger;
    // Both data partitions have the same size.
    static const ExpandDiskCompareResult SizeEqual;
    // The peer's data partition is smaller, but the peer's disk has room for this node's.
    static const ExpandDiskCompareResult ResizeRequire;
    // The peer's disk cannot hold this node's data partition, or a size is missing.
    static const ExpandDiskCompareResult SizeNotEnough;
    // Copies of the four, in the same order.
    static const std::vector<ExpandDiskCompareResult> enumoid_list;

  private:
    explicit ExpandDiskCompareResult(const std::string& name);
};

// The comparison of one disk from its two records (members of the disk info sets): the sizes
// "HD_DATA_PARTITION_SIZE", "HD_RESERVED_SIZE" and "HD_SIZE" (a missing or unreadable one is 0,
// and any 0 is SizeNotEnough). A peer disk smaller than its own reserved room has no room for a
// data partition: SizeNotEnough.
QUELHA_EXPORT ExpandDiskCompareResult ExpandDiskCompare(const Json::Value& local,
                                                        const Json::Value& remote);
// The comparison of every used disk of the space, the worst outcome winning (SizeEqual, then
// ResizeRequire, SizeNotEnough, SizeLarger); SizeNotEnough when the space cannot be found, its
// RAID layout differs from the peer's, its disks cannot be listed or it has none.
QUELHA_EXPORT ExpandDiskCompareResult ExpandUnallocCheck(const std::string& spacePath);
// The RAID arrays of the space in the platform's order, each as the JSON form of its repair
// record ({"path", "disks"}); null for an empty pointer.
QUELHA_EXPORT Json::Value getRAIDInfo(const SpaceInfoPtr& space);
// Asks the peer ("QUEL.PVA.Util" "raid_layout_equal" version 1, through a request file) whether
// its RAID layout of the space equals this one: true only for a reply whose "success" is true.
QUELHA_EXPORT bool RAIDLayoutEqual(const SpaceInfoPtr& space);

}  // namespace Space
}  // namespace Lib
}  // namespace HA
}  // namespace QUEL
