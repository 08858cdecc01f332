// The cluster package's handlers of the passive side of the heartbeat link check, which the node
// that will be active asks for with its stored credential:
//
//   QUEL.PVA.Req.Remote  1  prepare_heartbeat_check_env  {"interface", "drbd_ip", "drbd_netmask",
//                                                         "drbd_mtu"}
//   QUEL.PVA.Req.Remote  1  reset_heartbeat_check_env    {}
//
// They call the library's QUEL::HA::Heartbeat on this node (QUELHA_ROOT), as the package's
// handlers do; the library checks the interface name, the address, the netmask and the MTU before
// any of them is written or reaches the check script, and logs its own failures. The reply's data
// is {"success": true} when the library's step succeeded, {"success": false} when it did not.
#include <string.h>

#include <string>

#include <quelha/ha_heartbeat.h>

#include "registry.h"

namespace webapi {
namespace {

Json::Value Answer(bool ok) {
    Json::Value data(Json::objectValue);
    data["success"] = ok;
    return Success(data);
}

// A text parameter that the library can take whole: a JSON string without a NUL inside.
bool TextParam(const Json::Value& params, const char* name, std::string& out) {
    const Json::Value* value = params.find(name, name + strlen(name));
    if (value == nullptr || !value->isString()) {
        return false;
    }
    out = value->asString();
    return out.find('\0') == std::string::npos;
}

Json::Value PrepareHeartbeatCheck(const Request& request) {
    const Json::Value& p = request.params;
    std::string ifname;
    std::string address;
    std::string netmask;
    const char* mtuKey = "drbd_mtu";
    const Json::Value* mtu = p.find(mtuKey, mtuKey + strlen(mtuKey));
    if (!TextParam(p, "interface", ifname) || !TextParam(p, "drbd_ip", address) ||
        !TextParam(p, "drbd_netmask", netmask) || mtu == nullptr || mtu->isBool() ||
        !mtu->isUInt()) {
        return Failure(kErrBadParameter);
    }
    QUEL::HA::Heartbeat heartbeat;
    const bool ok = heartbeat.setDRBDIfMTU(mtu->asUInt()) && heartbeat.setDRBDIf(ifname) &&
                    heartbeat.setDRBDIfOrigin(ifname) &&
                    heartbeat.heartbeatCheckPrepareEnv(address, netmask) == 0;
    return Answer(ok);
}

Json::Value ResetHeartbeatCheck(const Request&) {
    return Answer(QUEL::HA::Heartbeat().heartbeatCheckResetEnv() == 0);
}

const Registrar kRegistrar{
    {"QUEL.PVA.Req.Remote", "prepare_heartbeat_check_env", 1, 1, true, PrepareHeartbeatCheck},
    {"QUEL.PVA.Req.Remote", "reset_heartbeat_check_env", 1, 1, true, ResetHeartbeatCheck},
};

}  // namespace
}  // namespace webapi
