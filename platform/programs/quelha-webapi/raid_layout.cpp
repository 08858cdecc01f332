// The cluster package's handler that tells the peer whether this node's RAID layout of a space
// equals the peer's, before the peer lets the space grow into the unallocated room of its disks:
//
//   QUEL.PVA.Util  1  raid_layout_equal  {"space_path", "raids"}
//
// It reads this node's layout with the library (QUELHA_ROOT), as the package's handler does, and
// answers success only when both layouts are the same.
#include <string>

#include <json/json.h>

#include <quelha/space.h>

#include "raid_layout.h"
#include "registry.h"

namespace webapi {
namespace {

Json::Value RaidLayoutEqual(const Request& request) {
    const Json::Value& path = request.params["space_path"];
    const Json::Value& raids = request.params["raids"];
    if (!path.isString() || path.asString().empty() ||
        path.asString().find('\0') != std::string::npos || !raids.isArray()) {
        return Failure(kErrBadParameter);
    }
    const QUEL::HA::Lib::Space::SpaceInfoPtr space =
        QUEL::HA::Lib::Space::getSpaceInfo(path.asString());
    Json::Value errors(Json::objectValue);
    if (!space) {
        errors["reason"] = "no such space";
        return Failure(kErrUnknown, errors);
    }
    std::string why;
    if (!SameRaidLayout(QUEL::HA::Lib::Space::getRAIDInfo(space), raids, why)) {
        errors["reason"] = why;
        return Failure(kErrUnknown, errors);
    }
    return Success();
}

const Registrar kRegistrar{
    {"QUEL.PVA.Util", "raid_layout_equal", 1, 1, true, RaidLayoutEqual},
};

}  // namespace
}  // namespace webapi
