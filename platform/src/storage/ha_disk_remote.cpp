// Storage library stand-in: the HA space library's judgements of the peer's disk against this
// node's disk at the same location (both from disk info sets, objects keyed by location text
// whose members hold HD_* keys), and the smallest disk a space accepts.
#include <string.h>

#include <memory>
#include <string>

#include <json/json.h>

#include "quelplatform/storage.h"

namespace {

using QUEL::HA::Lib::Util::DiskLocation;

// The disk's member of the set under the location's text, when it is an object.
const Json::Value* Entry(const std::unique_ptr<DiskLocation>& location, const Json::Value& set) {
    if (!location || !set.isObject()) {
        return nullptr;
    }
    const std::string key = std::to_string(location->unit) + "-" + std::to_string(location->slot);
    const Json::Value* entry = set.find(key.data(), key.data() + key.size());
    return entry != nullptr && entry->isObject() ? entry : nullptr;
}

const Json::Value* Member(const Json::Value& entry, const char* key) {
    return entry.find(key, key + strlen(key));
}

// The text under the key; false when it is missing or no text.
bool Text(const Json::Value& entry, const char* key, std::string& out) {
    const Json::Value* value = Member(entry, key);
    if (value == nullptr || !value->isString()) {
        return false;
    }
    out = value->asString();
    return true;
}

// The unsigned number under the key; false when it is missing or no such number.
bool Number(const Json::Value& entry, const char* key, unsigned long long& out) {
    const Json::Value* value = Member(entry, key);
    if (value == nullptr || !value->isUInt64()) {
        return false;
    }
    out = value->asUInt64();
    return true;
}

// Both disks' entries; false (nothing to judge) when this node has none. remote is null when
// the peer has none.
bool Entries(const std::unique_ptr<DiskLocation>& location, const Json::Value& remoteSet,
             const Json::Value& localSet, const Json::Value*& remote, const Json::Value*& local) {
    local = Entry(location, localSet);
    remote = Entry(location, remoteSet);
    return local != nullptr;
}

bool TextDiffers(const Json::Value& remote, const Json::Value& local, const char* key) {
    std::string mine;
    std::string theirs;
    const bool haveMine = Text(local, key, mine);
    const bool haveTheirs = Text(remote, key, theirs);
    if (!haveMine) {
        return false;
    }
    return !haveTheirs || mine != theirs;
}

}  // namespace

namespace QUEL {
namespace HA {
namespace Lib {
namespace Space {

bool IsRemoteDiskTypeDiff(const std::unique_ptr<Util::DiskLocation>& location,
                          const Json::Value& remoteHdInfo, const Json::Value& localHdInfo) {
    const Json::Value* remote = nullptr;
    const Json::Value* local = nullptr;
    if (!Entries(location, remoteHdInfo, localHdInfo, remote, local)) {
        return false;
    }
    if (remote == nullptr) {
        return true;
    }
    return TextDiffers(*remote, *local, "HD_STORAGE_MEDIUM") ||
           TextDiffers(*remote, *local, "HD_PROTOCOL_TYPE");
}

bool IsRemoteDiskSizeDiff(const std::unique_ptr<Util::DiskLocation>& location,
                          const Json::Value& remoteHdInfo, const Json::Value& localHdInfo) {
    const Json::Value* remote = nullptr;
    const Json::Value* local = nullptr;
    if (!Entries(location, remoteHdInfo, localHdInfo, remote, local)) {
        return false;
    }
    unsigned long long mine = 0;
    if (!Number(*local, "HD_SIZE", mine)) {
        return false;
    }
    unsigned long long theirs = 0;
    if (remote == nullptr || !Number(*remote, "HD_SIZE", theirs)) {
        return true;
    }
    return theirs < mine;
}

bool IsRemoteDiskLogSectSizeDiff(const std::unique_ptr<Util::DiskLocation>& location,
                                 const Json::Value& remoteHdInfo, const Json::Value& localHdInfo) {
    const Json::Value* remote = nullptr;
    const Json::Value* local = nullptr;
    if (!Entries(location, remoteHdInfo, localHdInfo, remote, local)) {
        return false;
    }
    unsigned long long mine = 0;
    if (!Number(*local, "HD_LOG_SECT_SIZE", mine)) {
        return false;
    }
    unsigned long long theirs = 0;
    if (remote == nullptr || !Number(*remote, "HD_LOG_SECT_SIZE", theirs)) {
        return true;
    }
    return theirs != mine;
}

unsigned long long GetSpaceMinSize(const _space_info_* space) {
    unsigned long long size = 0;
    if (space == nullptr) {
        return size;
    }
    for (const RAID_INFO* raid = space->raidList; raid != nullptr; raid = raid->next) {
        if (raid->ullMinMemberSize > size) {
            size = raid->ullMinMemberSize;
        }
    }
    return size;
}

}  // namespace Space
}  // namespace Lib
}  // namespace HA
}  // namespace QUEL
