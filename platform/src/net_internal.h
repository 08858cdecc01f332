// Shared pieces of the network library stand-in: the network state document
// (".platform/network.json") and the typed record of one interface. Internal to libquelplatform.
#pragma once

#include <json/json.h>

#include <string>

namespace quelnet {

// Sets the platform error with the base name of the source file.
void SetError(int code, const char* file, int line);
#define QUELNET_ERROR(code) ::quelnet::SetError((code), __FILE__, __LINE__)

// Longest texts of an interface record (without the terminator), as QUEL_NET_IF_INFO holds them.
constexpr size_t kMaxIfName = 15;
constexpr size_t kMaxAddress = 63;
constexpr size_t kMaxMac = 19;

// One entry of "interfaces", checked and with its defaults filled in.
struct Interface {
    std::string kind = "port";  // "port", "bond", "vlan", "ovs_port", "ovs_bond"
    std::string ip;
    std::string mask;
    std::string mac;
    int link = 0;  // QUEL_NET_LINK_*
    int mtu = 1500;
    int mtuConfig = 1500;
    bool dhcp = false;
    bool enabled = true;
};

// Reads ".platform/network.json". A missing file is a node without interfaces (an empty object);
// false, with the platform error set, when the file cannot be read, is too large, does not parse
// or is not an object.
bool LoadState(Json::Value& state);

// Finds the interface of that name: 1 found (record filled), 0 no such interface, -1 when the
// state or the entry is malformed (the platform error is set).
int FindInterface(const Json::Value& state, const std::string& name, Interface& record);

}  // namespace quelnet
