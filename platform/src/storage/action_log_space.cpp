// Storage library stand-in: the action log's entries of a space's deletion and of the growth of a
// space inside its pool, in the same ".platform/storage_actions.log" as the other actions.
#include <string>

#include <json/json.h>

#include "hacore/hacore_internal.h"
#include "quelplatform/quelenv.h"
#include "quelplatform/storage.h"

namespace QUEL {
namespace KWS {
namespace STORAGE_MANAGER {

namespace {

// One entry: the action, its stage (with the success at stage 2), the space's name and type.
int WriteSpaceEntry(const char* action, int stage, bool success, const std::string& name,
                    unsigned int spaceType) {
    if (stage != 1 && stage != 2) {
        return -1;
    }
    try {
        Json::Value entry(Json::objectValue);
        entry["action"] = action;
        entry["stage"] = stage;
        if (stage == 2) {
            entry["success"] = success;
        }
        entry["space_id"] = name;
        entry["type"] = spaceType;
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

int ActionLog::Delete(int stage, bool success, const std::string& name, unsigned int spaceType) {
    return WriteSpaceEntry("Delete", stage, success, name, spaceType);
}

int ActionLog::ExpandPoolChild(int stage, bool success, const std::string& name,
                               unsigned int spaceType) {
    return WriteSpaceEntry("ExpandPoolChild", stage, success, name, spaceType);
}

}  // namespace STORAGE_MANAGER
}  // namespace KWS
}  // namespace QUEL
