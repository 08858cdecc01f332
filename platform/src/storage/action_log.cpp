// Storage library stand-in: the storage manager's action log, one JSON line per entry in
// ".platform/storage_actions.log", and the path under which it names a space.
#include <string.h>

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

// Appends one JSON line to the action log for each valid call about an existing space. The three
// ActionLog methods differ only in the action name and in the extra member, "type" or "target",
// that they hand to Write, which builds the entry and appends it in one piece. No state is kept
// between calls, so nothing here checks that a stage 2 entry follows a stage 1 entry.
// ValidSpacePath is independent of the log and extracts a path from a fixed-size field.
const char* const kActionLog = "storage_actions.log";

// One entry: the action, its stage (with the success at stage 2), the space and the disks.
int Write(const char* action, int stage, bool success, const std::string& spaceId,
          const std::string& spacePath, const QLIBSZLIST* disks, const char* extraKey,
          const Json::Value& extra) {
    // Any other stage is refused before anything is written.
    if (stage != 1 && stage != 2) {
        return -1;
    }
    try {
        Json::Value entry(Json::objectValue);
        entry["action"] = action;
        entry["stage"] = stage;
        // At stage 1 the success argument is ignored and the member left out, so its absence does
        // not mean failure.
        if (stage == 2) {
            entry["success"] = success;
        }
        entry["space_id"] = spaceId;
        entry["path"] = spacePath;
        Json::Value list(Json::arrayValue);
        const int count = QLIBCSzListCount(disks);
        for (int i = 0; i < count; ++i) {
            const char* disk = QLIBCSzListGet(disks, i);
            // Null items are skipped, so "disks" can be shorter than count.
            if (disk != nullptr) {
                list.append(disk);
            }
        }
        entry["disks"] = list;
        // Set last, so an extraKey equal to a member above would overwrite it.
        entry[extraKey] = extra;
        Json::StreamWriterBuilder builder;
        // Empty indentation keeps the entry on one line; line breaks inside strings are escaped,
        // so the newline added below is the only one.
        builder["indentation"] = "";
        return hacore::AppendWhole(quelenv::PlatformPath(kActionLog),
                                   Json::writeString(builder, entry) + "\n")
                   ? 0
                   : -1;
    } catch (...) {
        // Exceptions from building the JSON end here, and callers see only -1.
        return -1;
    }
}

}  // namespace

std::string StorageUtil::ValidSpacePath(const SPACE_INFO* space) {
    if (space == nullptr) {
        return std::string();
    }
    // The search stays within the array. A path that fills it without a terminator gives an empty
    // string, the same answer as a null space.
    const void* end = memchr(space->szPath, '\0', sizeof(space->szPath));
    if (end == nullptr) {
        return std::string();
    }
    return std::string(space->szPath, static_cast<const char*>(end) - space->szPath);
}

int ActionLog::ExpandByAddDisk(int stage, bool success, const std::string& spaceId,
                               const std::string& spacePath, const QLIBSZLIST* disks,
                               unsigned int spaceType) {
    return Write("ExpandByAddDisk", stage, success, spaceId, spacePath, disks, "type",
                 Json::Value(spaceType));
}

// The target is a signed int, so a negative value is logged as it is; the types of the other two
// actions are unsigned.
int ActionLog::Migrate(int stage, bool success, const std::string& spaceId,
                       const std::string& spacePath, const QLIBSZLIST* disks, int target) {
    return Write("Migrate", stage, success, spaceId, spacePath, disks, "target",
                 Json::Value(target));
}

int ActionLog::Repair(int stage, bool success, const std::string& spaceId,
                      const std::string& spacePath, const QLIBSZLIST* disks,
                      unsigned int spaceType) {
    return Write("Repair", stage, success, spaceId, spacePath, disks, "type",
                 Json::Value(spaceType));
}

}  // namespace STORAGE_MANAGER
}  // namespace KWS
}  // namespace QUEL
