// Disk judgements of the replicated spaces: the judgement of one disk from a disk info set and of
// the peer's disk against this node's, the gate that an automatic repair passes before it takes
// disks into a space, the size and partition helpers, and the lookups of spaces.
#define HA_LOG_UNIT "space"
#include "internal/halog.h"

#include <string.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <json/json.h>

#include <quelha/cib_hd_info.h>
#include <quelha/space.h>
#include <quelplatform/qlibc.h>
#include <quelplatform/storage.h>

namespace {

// The pool's disk-compatibility mode that admits disks off the compatibility list.
constexpr int kPoolAdmitsAnyDisk = 2;

const char* const kQuelspace = "/usr/quel/sbin/quelspace";

std::string LocationText(const QUEL::HA::Lib::Util::DiskLocation& location) {
    return HADiskLocToString(location.unit, location.slot);
}

// Whether the set has a member other than null under the key.
bool HasMember(const Json::Value& set, const std::string& key) {
    // JsonCpp's find accepts only an object or null, so arrays, strings and numbers are turned
    // away first.
    if (!set.isObject()) {
        return false;
    }
    // find takes the key as a begin and end pointer and, unlike operator[] on a mutable value,
    // adds no member. A key that holds null counts as absent.
    const Json::Value* member = set.find(key.data(), key.data() + key.size());
    return member != nullptr && !member->isNull();
}

}  // namespace

// Unit 100 and slot 3 give "100-3". TransRemoteDiskLocation relies on the unit standing first.
std::string HADiskLocToString(unsigned int unit, unsigned int slot) {
    return std::to_string(unit) + "-" + std::to_string(slot);
}

namespace QUEL {
namespace HA {
namespace Lib {
namespace Space {

// The first check that matches decides, so the order is a ranking: a disk both deactivated and
// crashed is reported as deactivated. Forbidden comes last on purpose of use: ValidateDisks may
// admit a forbidden disk, and that verdict means the five checks before it found nothing. This
// overload returns a value on every path.
std::optional<HA_MISMATCH_DISK_ENUM> CheckDisk(const std::unique_ptr<Util::DiskLocation>& location,
                                               const Json::Value& hdInfo) {
    HA_LOG(NOTICE, "%s", "CheckDisk");
    if (IsDiskEmpty(location, hdInfo)) {
        return HA_MISMATCH_DISK_EMPTY;
    }
    if (IsDiskDeactivate(location, hdInfo)) {
        return HA_MISMATCH_DISK_DEACTIVATED;
    }
    if (IsDiskNotSupported(location, hdInfo)) {
        return HA_MISMATCH_DISK_NOT_SUPPORTED;
    }
    if (IsDiskSmartBad(location, hdInfo)) {
        return HA_MISMATCH_DISK_SMART_BAD;
    }
    if (IsDiskCrashed(location, hdInfo)) {
        return HA_MISMATCH_DISK_CRASHED;
    }
    if (IsDiskForbidden(location, hdInfo)) {
        return HA_MISMATCH_DISK_FORBIDDEN;
    }
    return HA_MISMATCH_DISK_NONE;
}

// No value means that the location text could not be turned into a location, which differs from a
// disk judged empty.
std::optional<HA_MISMATCH_DISK_ENUM> CheckDisk(const std::string& location,
                                               const Json::Value& hdInfo) {
    std::unique_ptr<Util::DiskLocation> made = Util::CreateDiskLoc(location);
    if (!made) {
        HA_LOG(ERROR, "Failed to get disk location");
        return std::nullopt;
    }
    return CheckDisk(made, hdInfo);
}

SpaceInfoPtr getSpaceInfo(const std::string& path) {
    SPACE_INFO* raw = nullptr;
    // c_str() ends at the first NUL, so a path with a NUL inside would look up the shorter path
    // before it. Such a path is treated as not found.
    const int found =
        path.find('\0') == std::string::npos ? QUELSpaceInfoGet(path.c_str(), &raw) : -1;
    // Ownership is taken before the result is checked, so whatever the call allocated is also
    // released on the failure path.
    SpaceInfoPtr space(raw);
    if (found <= 0 || !space) {
        HA_LOG(ERROR, "Failed to get space of %s", path.c_str());
        return SpaceInfoPtr();
    }
    return space;
}

SpaceInfoPtr enumSpaceInfo(_space_reference_type_ kind, bool& enumerated) {
    SPACE_INFO* raw = nullptr;
    const int count = QUELSpaceInfoEnum(static_cast<unsigned int>(kind), &raw);
    SpaceInfoPtr list(raw);
    // A count of 0 is a successful enumeration. The flag lets the caller tell "no spaces" from a
    // failed call, as the returned pointer may be empty in both cases.
    enumerated = count >= 0;
    if (!enumerated) {
        HA_LOG(ERROR, "Failed to enumerate storage pools");
        return SpaceInfoPtr();
    }
    return list;
}

// Drops the flag, so callers that must tell a failure from an empty list need the other overload.
SpaceInfoPtr enumSpaceInfo(_space_reference_type_ kind) {
    bool enumerated = false;
    return enumSpaceInfo(kind, enumerated);
}

// Judges the peer's disk alone first, then against this node's disk at the same location: type,
// size, logical sector size. The first difference is returned. There is no value when the local
// set lacks the location or the location cannot be parsed.
std::optional<HA_MISMATCH_DISK_ENUM> CheckRemoteDisk(const std::string& location,
                                                     const Json::Value& localHdInfo,
                                                     const Json::Value& remoteHdInfo, bool flag) {
    HA_LOG(NOTICE, "%s", "CheckRemoteDisk");
    if (!HasMember(localHdInfo, location)) {
        HA_LOG(ERROR, "Failed to get local disk type from location %s", location.c_str());
        return std::nullopt;
    }
    const std::unique_ptr<Util::DiskLocation> made = Util::CreateDiskLoc(location);
    if (!made) {
        HA_LOG(ERROR, "Failed to get disk location");
        return std::nullopt;
    }
    // A peer disk that is bad by itself keeps that verdict; comparing it with the local disk would
    // only hide the cause.
    const std::optional<HA_MISMATCH_DISK_ENUM> own = CheckDisk(made, remoteHdInfo);
    if (own.has_value() && *own != HA_MISMATCH_DISK_NONE) {
        return own;
    }
    if (IsRemoteDiskTypeDiff(made, remoteHdInfo, localHdInfo)) {
        return HA_MISMATCH_DISK_TYPE;
    }
    if (IsRemoteDiskSizeDiff(made, remoteHdInfo, localHdInfo)) {
        return HA_MISMATCH_DISK_SIZE;
    }
    if (IsRemoteDiskLogSectSizeDiff(made, remoteHdInfo, localHdInfo)) {
        return HA_MISMATCH_DISK_LOG_SECT_SIZE;
    }
    return HA_MISMATCH_DISK_NONE;
}

bool IsDiskSizeEnough(uint64_t size, const std::string& spacePath) {
    SPACE_INFO_FILTER filter;
    memset(&filter, 0, sizeof(filter));
    SPACE_INFO* raw = nullptr;
    int found = 0;
    // The strict comparison leaves room for the terminating NUL, which memcpy does not write: it
    // comes from the memset above.
    if (spacePath.size() < sizeof(filter.szPath) && spacePath.find('\0') == std::string::npos) {
        memcpy(filter.szPath, spacePath.data(), spacePath.size());
        // A path that does not fit the filter names no space of the node: never cut it to one
        // that does.
        found = QUELSpaceInfoFilter(&filter, &raw);
    }
    SpaceInfoPtr space(raw);
    if (found <= 0 || !space) {
        HA_LOG(ERROR, "Failed to filter space of %s [0x%04X %s:%d]", spacePath.c_str(),
               QLIBCErrGet(), QLIBCErrorGetFile(), QLIBCErrorGetLine());
        return false;
    }
    const unsigned long long minimum = GetSpaceMinSize(space.get());
    HA_LOG(NOTICE, "%s size %llu < %llu", "IsDiskSizeEnough", static_cast<unsigned long long>(size),
           minimum);
    // A disk of exactly the minimum size is enough.
    return size >= minimum;
}

// A location that the peer's set knows is kept. Otherwise the leading 100 and 200 are swapped, so
// "100-3" becomes "200-3". The swapped text is not looked up again, so the caller must still
// expect it to be absent from the set.
std::string TransRemoteDiskLocation(const std::string& location, const Json::Value& remoteHdInfo) {
    if (HasMember(remoteHdInfo, location)) {
        return location;
    }
    if (location.compare(0, 3, "100") == 0) {
        return "200" + location.substr(3);
    }
    if (location.compare(0, 3, "200") == 0) {
        return "100" + location.substr(3);
    }
    return location;
}

bool ResizePartition(const std::vector<std::string>& disks) {
    std::vector<std::string> args = {kQuelspace, "--partition", "--do"};
    std::string joined;
    for (const std::string& disk : disks) {
        args.push_back(disk);
        joined += joined.empty() ? disk : " " + disk;
    }
    std::vector<char*> argv;
    // The pointers refer into the strings of args, so args must be complete before this loop and
    // stay unchanged until the command has run.
    for (std::string& arg : args) {
        argv.push_back(&arg[0]);
    }
    // The exec convention needs a null pointer as the end of the arguments.
    argv.push_back(nullptr);
    HA_LOG(NOTICE, "Do /usr/quel/sbin/quelspace --partition --do %s", joined.c_str());
    const int status = QLIBCExecv(kQuelspace, argv.data(), 1);
    HA_LOG(NOTICE, "Partition plan result: %d", status);
    return status == 0;
}

// Gate for an automatic repair: the first disk with a bad verdict refuses the whole list. A null
// or empty list passes once the disk information has been read.
bool ValidateDisks(const QLIBSZLIST* devices, const SPACE_INFO* space) {
    // A failed refresh is only logged; the decision rests on whether the set read next holds
    // disks.
    if (SetCibHdInfo() != 0) {
        HA_LOG(WARN, "Failed to set hd info");
    }
    const Json::Value hdInfo = GetCibHdInfo(1);
    if (!hdInfo.isObject() || hdInfo.empty()) {
        HA_LOG(ERROR, "get hb info failed or no disks");
        return false;
    }
    // A forbidden disk is admitted only if the drive-only setting is 1 and there is either no
    // space yet or a pool in mode 2. The null test must come first, as the pool query needs a
    // space.
    const bool admitForbidden =
        QLIBCQuelvaneDriveOnly() == 1 &&
        (space == nullptr || QUELSpacePoolDiskCompatibleGet(space) == kPoolAdmitsAnyDisk);
    const int count = devices == nullptr ? 0 : QLIBCSzListCount(devices);
    for (int i = 0; i < count; ++i) {
        const char* device = QLIBCSzListGet(devices, i);
        if (device == nullptr) {
            continue;
        }
        std::unique_ptr<Util::DiskLocation> location = Util::HAGetDiskLocByDev(device);
        if (!location) {
            HA_LOG(ERROR, "Failed to get disk loc: %s", device);
            continue;
        }
        const std::string text = LocationText(*location);
        HA_LOG(NOTICE, "Check disk %s %s", device, text.c_str());
        const std::optional<HA_MISMATCH_DISK_ENUM> outcome = CheckDisk(location, hdInfo);
        // A missing verdict counts as an empty disk, so it refuses the repair instead of letting
        // it through.
        const HA_MISMATCH_DISK_ENUM judged = outcome.value_or(HA_MISMATCH_DISK_EMPTY);
        // With admitForbidden false, a forbidden disk falls through to the refusal below; with it
        // true, the loop goes on to the next disk.
        if (judged == HA_MISMATCH_DISK_NONE ||
            (judged == HA_MISMATCH_DISK_FORBIDDEN && admitForbidden)) {
            continue;
        }
        HA_LOG(ERROR, "Can not repair by auto-repair because disk %s check failed: %d",
               text.c_str(), static_cast<int>(judged));
        return false;
    }
    return true;
}

}  // namespace Space
}  // namespace Lib
}  // namespace HA
}  // namespace QUEL
