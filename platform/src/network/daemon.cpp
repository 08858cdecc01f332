// Network library stand-in: the client of the platform's network daemon, answered from the
// network state (the gateway and DNS server of an interface).
#include <string>

#include "network/net_internal.h"
#include "quelplatform/network.h"
#include "quelplatform/qlibc.h"

namespace quelnetwork {
namespace dbus {

int NetClient::GetGatewayDataByInterface(const Json::Value& request, Json::Value& reply) {
    if (!request.isObject() || request.size() != 2 || !request["type"].isString() ||
        request["type"].asString() != "GTYPE_V4" || !request["ifname"].isString() ||
        !quelnet::ValidName(request["ifname"].asString())) {
        QUELNET_ERROR(QLIBC_ERR_INVALID);
        return -1;
    }
    const std::string name = request["ifname"].asString();
    Json::Value state;
    if (!quelnet::LoadState(state)) {
        return -1;
    }
    quelnet::Interface record;
    const int rc = quelnet::FindInterface(state, name, record);
    if (rc < 0) {
        return -1;
    }
    if (rc == 0) {
        QUELNET_ERROR(QLIBC_ERR_INVALID);
        return -1;
    }
    Json::Value data(Json::objectValue);
    data["ifname"] = name;
    data["gateway"] = record.gateway;
    data["dns"] = record.dns;
    reply = data;
    return 0;
}

}  // namespace dbus
}  // namespace quelnetwork
