// Storage library stand-in: the action log's entries of a space created on its own arrays or in a
// pool (and of a volume or LUN deployed on an unused RAID).
#include <string>

#include <json/json.h>

#include "hacore/hacore_internal.h"
#include "quelplatform/qlibc.h"
#include "quelplatform/quelenv.h"
#include "quelplatform/storage.h"

namespace QUEL {
namespace KWS {
namespace STORAGE_MANAGER {

namespace {

// Logs the creation of spaces, to the same log file name as the other storage actions. Create and
// CreateOnPool each fill in the members peculiar to their action and pass the entry to Append,
// which adds the stage and result and writes the line. The two kinds of entry differ in shape: one
// lists disks, the other has a path.
const char* const kActionLog = "storage_actions.log";

// Changes the caller's entry as well as writing it. The stage is checked here, after the entry is
// built but before the file is touched; success is recorded only at stage 2.
int Append(Json::Value& entry, int stage, bool success) {
    if (stage != 1 && stage != 2) {
        return -1;
    }
    entry["stage"] = stage;
    if (stage == 2) {
        entry["success"] = success;
    }
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    return hacore::AppendWhole(quelenv::PlatformPath(kActionLog),
                               Json::writeString(builder, entry) + "\n")
               ? 0
               : -1;
}

}  // namespace

int ActionLog::Create(int stage, bool success, const std::string& reuseSpaceId,
                      const SPACE_CREATE_INPUT* input) {
    // Tested ahead of the try block because reading through a null pointer raises no C++ exception
    // that the catch could turn into -1.
    if (input == nullptr) {
        return -1;
    }
    try {
        Json::Value entry(Json::objectValue);
        entry["action"] = "Create";
        // Logged as given, so an empty id appears as an empty string and the member is still
        // present.
        entry["space_id"] = reuseSpaceId;
        entry["type"] = input->spaceType;
        Json::Value disks(Json::arrayValue);
        const int count = QLIBCSzListCount(input->pDiskList);
        for (int i = 0; i < count; ++i) {
            const char* disk = QLIBCSzListGet(input->pDiskList, i);
            // Null items are left out of the array.
            if (disk != nullptr) {
                disks.append(disk);
            }
        }
        entry["disks"] = disks;
        // Called inside the try block so that exceptions from the JSON writer also become -1.
        return Append(entry, stage, success);
    } catch (...) {
        return -1;
    }
}

int ActionLog::CreateOnPool(int stage, bool success, const std::string& referencePath,
                            unsigned int spaceType, const std::string& poolId) {
    try {
        Json::Value entry(Json::objectValue);
        entry["action"] = "CreateOnPool";
        // Here "space_id" carries the id of the pool, while Create puts the reused space's id
        // under the same key.
        entry["space_id"] = poolId;
        entry["path"] = referencePath;
        entry["type"] = spaceType;
        return Append(entry, stage, success);
    } catch (...) {
        return -1;
    }
}

}  // namespace STORAGE_MANAGER
}  // namespace KWS
}  // namespace QUEL
