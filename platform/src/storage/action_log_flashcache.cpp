// Storage library stand-in: the action log's entries of an SSD cache mounted on a space or taken
// off it, in the same ".platform/storage_actions.log" as the other actions.

#include <string>

#include <json/json.h>

#include "hacore/hacore_internal.h"
#include "quelplatform/quelenv.h"
#include "quelplatform/storage.h"

namespace QUEL {
namespace KWS {
namespace STORAGE_MANAGER {

namespace {

// One entry: the action, its stage (with the success at stage 2), the space's path and, for a
// mount, whether the cache is writable.
int WriteCacheEntry(const char* action, int stage, bool success, const SPACE_INFO* space,
                    const bool* writable) {
    if ((stage != 1 && stage != 2) || space == nullptr) {
        return -1;
    }
    try {
        Json::Value entry(Json::objectValue);
        entry["action"] = action;
        entry["stage"] = stage;
        if (stage == 2) {
            entry["success"] = success;
        }
        entry["path"] = StorageUtil::ValidSpacePath(space);
        if (writable != nullptr) {
            entry["writable"] = *writable;
        }
        Json::StreamWriterBuilder builder;
        builder["indentation"] = "";
        return hacore::AppendWhole(quelenv::PlatformPath("storage_actions.log"),
                                   Json::writeString(builder, entry) + "\n")
                   ? 0
                   : -1;
    } catch (...) {
        return -1;
    }
}

}  // namespace

int ActionLog::MountFlashcache(int stage, bool success, const SPACE_INFO* space, bool writable) {
    return WriteCacheEntry("MountFlashcache", stage, success, space, &writable);
}

int ActionLog::UnmountFlashcache(int stage, bool success, const SPACE_INFO* space) {
    return WriteCacheEntry("UnmountFlashcache", stage, success, space, nullptr);
}

}  // namespace STORAGE_MANAGER
}  // namespace KWS
}  // namespace QUEL
