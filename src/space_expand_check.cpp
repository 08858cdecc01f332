// The comparison of both nodes' disks before a replicated space grows into the unallocated room
// of its disks: disk by disk, the peer's data partition against this node's, and the peer's RAID
// layout of the space against this node's, asked through the relay.
#define HA_LOG_UNIT "space"
#include "internal/halog.h"
#include "internal/text_helpers.h"

#include <stdint.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include <json/json.h>

#include <quelha/cib_hd_info.h>
#include <quelha/ha_repair_data.h>
#include <quelha/ha_repair_select.h>
#include <quelha/space.h>
#include <quelha/util.h>
#include <quelha/util_webapi.h>
#include <quelplatform/qlibc.h>
#include <quelplatform/storage.h>

namespace QUEL {
namespace HA {
namespace Lib {
namespace Util {

// Built here, with the values of its only instance: its members leave the library with them.
template class Enumoid<QUEL::HA::Lib::Space::ExpandDiskCompareResult>;

}  // namespace Util

namespace Space {

// Built in this order, so that their numbers are 0 to 3; the list right after them.
const ExpandDiskCompareResult ExpandDiskCompareResult::SizeLarger("SizeLarger");
const ExpandDiskCompareResult ExpandDiskCompareResult::SizeEqual("SizeEqual");
const ExpandDiskCompareResult ExpandDiskCompareResult::ResizeRequire("ResizeRequire");
const ExpandDiskCompareResult ExpandDiskCompareResult::SizeNotEnough("SizeNotEnough");
const std::vector<ExpandDiskCompareResult> ExpandDiskCompareResult::enumoid_list = {
    ExpandDiskCompareResult::SizeLarger, ExpandDiskCompareResult::SizeEqual,
    ExpandDiskCompareResult::ResizeRequire, ExpandDiskCompareResult::SizeNotEnough};

ExpandDiskCompareResult::ExpandDiskCompareResult(const std::string& name)
    : Util::Enumoid<ExpandDiskCompareResult>(name) {}

}  // namespace Space
}  // namespace Lib
}  // namespace HA
}  // namespace QUEL

namespace {

using QUEL::HA::Lib::Space::ExpandDiskCompareResult;
using QUEL::HA::Lib::Space::SpaceInfoPtr;

const char* const kUtilApi = "QUEL.PVA.Util";
const char* const kLayoutMethod = "raid_layout_equal";
const int kUtilVersion = 1;
// Room for the used disks of one space.
const int kDiskListSize = 1024;
// DiskPartitionNumRemove writes a disk's name into a buffer of this size.
const int kDiskNameSize = 16;

// How outcomes of several disks combine: the higher rank wins.
int Rank(const ExpandDiskCompareResult& result) {
    static const std::map<std::string, int> ranks = {
        {"SizeEqual", 0}, {"ResizeRequire", 1}, {"SizeNotEnough", 2}, {"SizeLarger", 3}};
    const auto found = ranks.find(result.name());
    return found == ranks.end() ? ranks.at("SizeNotEnough") : found->second;
}

// A size of a disk record; 0 when it is missing or no unsigned 64-bit number.
uint64_t Size(const Json::Value& record, const char* key) {
    uint64_t size = 0;
    if (!QUEL::HA::Lib::Util::JSON::GetUnsigned64Value(record, key, size)) {
        return 0;
    }
    return size;
}

// A platform string list released when it goes out of scope; the list may move while it grows,
// so callers hand out the address of the pointer.
struct DiskList {
    QLIBSZLIST* list = QLIBCSzListAlloc(kDiskListSize);
    DiskList() = default;
    DiskList(const DiskList&) = delete;
    DiskList& operator=(const DiskList&) = delete;
    ~DiskList() { QLIBCSzListFree(list); }
};

}  // namespace

namespace QUEL {
namespace HA {
namespace Lib {
namespace Space {

ExpandDiskCompareResult ExpandDiskCompare(const Json::Value& local, const Json::Value& remote) {
    const uint64_t localDp = Size(local, "HD_DATA_PARTITION_SIZE");
    const uint64_t localReserved = Size(local, "HD_RESERVED_SIZE");
    const uint64_t localSize = Size(local, "HD_SIZE");
    const uint64_t remoteDp = Size(remote, "HD_DATA_PARTITION_SIZE");
    const uint64_t remoteReserved = Size(remote, "HD_RESERVED_SIZE");
    const uint64_t remoteSize = Size(remote, "HD_SIZE");
    if (localDp == 0 || localReserved == 0 || localSize == 0 || remoteDp == 0 ||
        remoteReserved == 0 || remoteSize == 0) {
        HA_LOG(ERROR, "Failed to get size, local: %s, remote: %s", local.toStyledString().c_str(),
               remote.toStyledString().c_str());
        return ExpandDiskCompareResult::SizeNotEnough;
    }
    HA_LOG(NOTICE,
           "ExpandDiskCompare - local reserved_size[%llu] data_partition_size[%llu] "
           "size_total[%llu]",
           static_cast<unsigned long long>(localReserved), static_cast<unsigned long long>(localDp),
           static_cast<unsigned long long>(localSize));
    HA_LOG(NOTICE,
           "ExpandDiskCompare - remote reserved_size[%llu] data_partition_size[%llu] "
           "size_total[%llu]",
           static_cast<unsigned long long>(remoteReserved),
           static_cast<unsigned long long>(remoteDp), static_cast<unsigned long long>(remoteSize));
    if (remoteDp > localDp) {
        return ExpandDiskCompareResult::SizeLarger;
    }
    if (remoteDp == localDp) {
        return ExpandDiskCompareResult::SizeEqual;
    }
    // A peer disk below its own reserved room has none for a data partition; the difference
    // must not wrap around to a huge room.
    if (remoteSize < remoteReserved) {
        HA_LOG(ERROR, "Remote disk size %llu is below its reserved size %llu",
               static_cast<unsigned long long>(remoteSize),
               static_cast<unsigned long long>(remoteReserved));
        return ExpandDiskCompareResult::SizeNotEnough;
    }
    if (localDp <= remoteSize - remoteReserved) {
        return ExpandDiskCompareResult::ResizeRequire;
    }
    return ExpandDiskCompareResult::SizeNotEnough;
}

ExpandDiskCompareResult ExpandUnallocCheck(const std::string& spacePath) {
    const SpaceInfoPtr space = getSpaceInfo(spacePath);
    if (!space) {
        return ExpandDiskCompareResult::SizeNotEnough;
    }
    if (!RAIDLayoutEqual(space)) {
        return ExpandDiskCompareResult::SizeNotEnough;
    }
    DiskList disks;
    if (disks.list == nullptr) {
        HA_LOG(ERROR, "Failed to alloc size for disk list");
        return ExpandDiskCompareResult::SizeNotEnough;
    }
    if (QUELHAGetUsedDisk(space.get(), &disks.list) < 0) {
        HA_LOG(ERROR, "Failed to get used disk");
        return ExpandDiskCompareResult::SizeNotEnough;
    }
    const int count = QLIBCSzListCount(disks.list);
    if (count <= 0) {
        // Nothing was compared: the peer's disks are not known to be fit.
        HA_LOG(ERROR, "No used disk of space %s to compare", spacePath.c_str());
        return ExpandDiskCompareResult::SizeNotEnough;
    }
    const Json::Value localSet = GetCibHdInfo(1);
    const Json::Value remoteSet = GetCibHdInfo(2);
    ExpandDiskCompareResult running = ExpandDiskCompareResult::SizeEqual;
    for (int i = 0; i < count; ++i) {
        const char* device = QLIBCSzListGet(disks.list, i);
        char disk[kDiskNameSize] = {0};
        std::unique_ptr<Util::DiskLocation> location;
        if (device != nullptr && DiskPartitionNumRemove(device, disk, sizeof(disk)) == 0) {
            location = Util::HAGetDiskLocByDev(quelha_internal::FieldText(disk));
        }
        if (!location) {
            HA_LOG(ERROR, "Failed to get disk location");
            running = ExpandDiskCompareResult::SizeNotEnough;
            continue;
        }
        const std::string text = HADiskLocToString(location->unit, location->slot);
        Json::Value local;
        Json::Value remote;
        if (!Util::JSON::GetJsonObjectValue(localSet, text, local) ||
            !Util::JSON::GetJsonObjectValue(remoteSet, text, remote)) {
            HA_LOG(ERROR, "Failed to get disk according to disk loc[%s]", text.c_str());
            running = ExpandDiskCompareResult::SizeNotEnough;
            continue;
        }
        const ExpandDiskCompareResult outcome = ExpandDiskCompare(local, remote);
        HA_LOG(NOTICE, "Expand disk compare result[%s], disk loc[%s]", outcome.name().c_str(),
               text.c_str());
        if (Rank(outcome) > Rank(running)) {
            running = outcome;
        }
    }
    return running;
}

Json::Value getRAIDInfo(const SpaceInfoPtr& space) {
    if (!space) {
        return Json::Value();
    }
    Json::Value raids(Json::arrayValue);
    for (const RAID_INFO* raid = space->raidList; raid != nullptr; raid = raid->next) {
        raids.append(PVARepairRaidData(*raid).toJson());
    }
    return raids;
}

bool RAIDLayoutEqual(const SpaceInfoPtr& space) {
    if (!space) {
        return false;
    }
    Json::Value params(Json::objectValue);
    params["space_path"] = quelha_internal::FieldText(space->szPath);
    params["raids"] = getRAIDInfo(space);
    Json::Value reply;
    const int sent = QUELHASendWebAPIToRemote(
        HAWebapiInfo(kUtilApi, kLayoutMethod, kUtilVersion, params), reply, true);
    const Json::Value& answer = reply;
    bool success = false;
    if (sent == 0 && Util::JSON::GetBoolValue(answer, "success", success) && success) {
        return true;
    }
    HA_LOG(ERROR, "RAID layout isn't equal: %s", quelha_internal::LogText(params["raids"]).c_str());
    return false;
}

}  // namespace Space
}  // namespace Lib
}  // namespace HA
}  // namespace QUEL
