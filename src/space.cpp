// Disk judgements of the replicated spaces: the judgement of one disk from a disk info set, and
// the gate that an automatic repair passes before it takes disks into a space.
#define HA_LOG_UNIT "space"
#include "internal/halog.h"

#include <memory>
#include <optional>
#include <string>

#include <json/json.h>

#include <quelha/cib_hd_info.h>
#include <quelha/space.h>
#include <quelplatform/qlibc.h>
#include <quelplatform/storage.h>

namespace {

// The pool's disk-compatibility mode that admits disks off the compatibility list.
constexpr int kPoolAdmitsAnyDisk = 2;

std::string LocationText(const QUEL::HA::Lib::Util::DiskLocation& location) {
    return std::to_string(location.unit) + "-" + std::to_string(location.slot);
}

}  // namespace

namespace QUEL {
namespace HA {
namespace Lib {
namespace Space {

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

std::optional<HA_MISMATCH_DISK_ENUM> CheckDisk(const std::string& location,
                                               const Json::Value& hdInfo) {
    std::unique_ptr<Util::DiskLocation> made = Util::CreateDiskLoc(location);
    if (!made) {
        HA_LOG(ERROR, "Failed to get disk location");
        return std::nullopt;
    }
    return CheckDisk(made, hdInfo);
}

bool ValidateDisks(const QLIBSZLIST* devices, const SPACE_INFO* space) {
    if (SetCibHdInfo() != 0) {
        HA_LOG(WARN, "Failed to set hd info");
    }
    const Json::Value hdInfo = GetCibHdInfo(1);
    if (!hdInfo.isObject() || hdInfo.empty()) {
        HA_LOG(ERROR, "get hb info failed or no disks");
        return false;
    }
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
        const HA_MISMATCH_DISK_ENUM judged = outcome.value_or(HA_MISMATCH_DISK_EMPTY);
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
