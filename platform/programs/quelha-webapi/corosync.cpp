// The cluster package's handler that moves a ring of this node's Corosync configuration to a new
// bind address, which the peer asks for through the relay:
//
//   QUEL.PVA.Req.Remote  1  change_corosync_conf_bindnetaddr  {"old_ip", "new_ip"}
//
// It calls the library on this node (QUELHA_ROOT), as the package's handler does; the library
// checks the addresses and logs its own failures into this node's log.
#include <string>

#include <quelha/corosync.h>

#include "registry.h"

namespace webapi {
namespace {

// A text parameter that the library can take whole: a JSON string without a NUL inside.
bool TextParam(const Json::Value& params, const char* name, std::string& out) {
    const Json::Value& value = params[name];
    if (!value.isString()) {
        return false;
    }
    out = value.asString();
    return out.find('\0') == std::string::npos;
}

Json::Value ChangeBindNetAddr(const Request& request) {
    std::string oldIp;
    std::string newIp;
    if (!TextParam(request.params, "old_ip", oldIp) ||
        !TextParam(request.params, "new_ip", newIp)) {
        return Failure(kErrBadParameter);
    }
    if (!CrsyncChangeBindNetAddr(oldIp, newIp)) {
        return Failure(kErrUnknown);
    }
    return Success();
}

const Registrar kRegistrar{
    {"QUEL.PVA.Req.Remote", "change_corosync_conf_bindnetaddr", 1, 1, true, ChangeBindNetAddr},
};

}  // namespace
}  // namespace webapi
