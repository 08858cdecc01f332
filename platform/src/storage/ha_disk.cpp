// Storage library stand-in: the layout number of the node's system partitions, and the HA
// libraries' disk helpers: disk locations made from their text or from a device, and the
// judgements of a disk from a disk info set (an object keyed by location text whose members hold
// HD_* keys).
#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include <json/json.h>

#include "quelplatform/qlibc.h"
#include "quelplatform/storage.h"
#include "storage/storage_internal.h"

extern "C" {

int PartitionLayoutGet(int* layout) {
    if (layout == nullptr) {
        QUELSTORAGE_ERROR(QLIBC_ERR_INVALID);
        return -1;
    }
    Json::Value state;
    std::vector<quelstorage::Disk> disks;
    if (!quelstorage::LoadState(state)) {
        return -1;
    }
    if (!quelstorage::ReadDisks(state, disks)) {
        QUELSTORAGE_ERROR(QLIBC_ERR_FILE);
        return -1;
    }
    for (const quelstorage::Disk& disk : disks) {
        if (disk.hasLayout) {
            *layout = disk.layout;
            return 0;
        }
    }
    QUELSTORAGE_ERROR(QUEL_STORAGE_ERR_NOT_FOUND);
    return -1;
}

}  // extern "C"

namespace {

// A decimal number of at most 9 digits (so that it fits an unsigned), nothing else.
bool Number(const std::string& text, unsigned& value) {
    if (text.empty() || text.size() > 9) {
        return false;
    }
    value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') {
            return false;
        }
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    return true;
}

// The member of the set under the location's text, when it is an object.
const Json::Value* Entry(const std::unique_ptr<QUEL::HA::Lib::Util::DiskLocation>& location,
                         const Json::Value& hdInfo) {
    if (!location || !hdInfo.isObject()) {
        return nullptr;
    }
    const std::string key = std::to_string(location->unit) + "-" + std::to_string(location->slot);
    const Json::Value* entry = hdInfo.find(key.data(), key.data() + key.size());
    if (entry == nullptr || !entry->isObject()) {
        return nullptr;
    }
    return entry;
}

// Whether the disk's key holds exactly that text.
bool KeyIs(const std::unique_ptr<QUEL::HA::Lib::Util::DiskLocation>& location,
           const Json::Value& hdInfo, const char* key, const char* text) {
    const Json::Value* entry = Entry(location, hdInfo);
    if (entry == nullptr) {
        return false;
    }
    const Json::Value* value = entry->find(key, key + strlen(key));
    return value != nullptr && value->isString() && value->asString() == text;
}

}  // namespace

namespace QUEL {
namespace HA {
namespace Lib {
namespace Util {

std::unique_ptr<DiskLocation> CreateDiskLoc(const std::string& text) {
    const size_t dash = text.find('-');
    if (dash == std::string::npos) {
        return nullptr;
    }
    unsigned unit = 0;
    unsigned slot = 0;
    if (!Number(text.substr(0, dash), unit) || !Number(text.substr(dash + 1), slot)) {
        return nullptr;
    }
    std::unique_ptr<DiskLocation> location(new DiskLocation);
    location->unit = unit;
    location->slot = slot;
    return location;
}

std::unique_ptr<DiskLocation> HAGetDiskLocByDev(const std::string& device) {
    if (device.empty() || device.find('\0') != std::string::npos) {
        return nullptr;
    }
    const std::string path = device[0] == '/' ? device : "/dev/" + device;
    DISK_PATH_INFO parsed;
    memset(&parsed, 0, sizeof(parsed));
    if (DiskPathParse(path.c_str(), &parsed) != 0) {
        return nullptr;
    }
    DISK_LOCATION found = {0, 0};
    if (DiskGetLocation(&parsed, path.c_str(), &found) != 0) {
        return nullptr;
    }
    std::unique_ptr<DiskLocation> location(new DiskLocation);
    location->unit = found.unit;
    location->slot = found.slot;
    return location;
}

}  // namespace Util

namespace Space {

bool IsDiskEmpty(const std::unique_ptr<Util::DiskLocation>& location, const Json::Value& hdInfo) {
    return Entry(location, hdInfo) == nullptr;
}

bool IsDiskDeactivate(const std::unique_ptr<Util::DiskLocation>& location,
                      const Json::Value& hdInfo) {
    return KeyIs(location, hdInfo, "HD_OVERVIEW_STATUS", "deactivated");
}

bool IsDiskNotSupported(const std::unique_ptr<Util::DiskLocation>& location,
                        const Json::Value& hdInfo) {
    return KeyIs(location, hdInfo, "HD_COMPATIBILITY", "unsupported");
}

bool IsDiskSmartBad(const std::unique_ptr<Util::DiskLocation>& location,
                    const Json::Value& hdInfo) {
    return KeyIs(location, hdInfo, "HD_SMART", "abnormal");
}

bool IsDiskCrashed(const std::unique_ptr<Util::DiskLocation>& location, const Json::Value& hdInfo) {
    return KeyIs(location, hdInfo, "HD_OVERVIEW_STATUS", "crashed");
}

bool IsDiskForbidden(const std::unique_ptr<Util::DiskLocation>& location,
                     const Json::Value& hdInfo) {
    return KeyIs(location, hdInfo, "HD_COMPATIBILITY", "forbidden");
}

}  // namespace Space
}  // namespace Lib
}  // namespace HA
}  // namespace QUEL
