// Facts about this node (unit "util/util"): serial number, model, versions, memory and LAN
// ports, the comparison of version facts between the two nodes, and this node's IP addresses.
#pragma once

#include <quelha/export.h>

#include <boost/optional.hpp>
#include <map>
#include <string>
#include <vector>

#include <json/json.h>

// One local address: the interface's name and its address, both terminated and cut to fit.
struct QUELHA_EXPORT _tag_HA_NETIF {
    char szName[16];
    char szIP[64];
};
typedef struct _tag_HA_NETIF HA_NETIF;

// Fills the node facts: "unique", "maxdisks", "model", "SN", "xqm_version",
// "small_pat_version", "mem_size", "hostname", "lan_num", "logical_interface_num". 1 complete;
// 0 after the first fact that cannot be had (the map keeps the facts read before it). A serial
// number that cannot be read leaves "SN" empty.
QUELHA_EXPORT int HAGetNodeInfo(std::map<std::string, std::string>& info);

// The decimal text of the number.
QUELHA_EXPORT std::string ToString(unsigned value);

// The number of LAN ports; an Open vSwitch bond counts its member ports.
QUELHA_EXPORT unsigned HAGetPhysicalInterfacesNum();

// The number of connected interfaces among those of the enumeration kind (a QUEL_NIC_ENUM of
// quelplatform/network.h); empty when they cannot be listed.
QUELHA_EXPORT boost::optional<int> HAGetConnectedInterfacesNum(int kind);

// The physical NIC document: "max_internal_lan_num", "support_pcie_extension" and "ifs" (one
// {"name", "speed", "max_speed"} per physical port). False when a part cannot be had.
QUELHA_EXPORT bool HAGetPhyNicInfo(Json::Value& info);

// Whether the heartbeat link is down (a link without connection while the passive is not empty).
// False also when the heartbeat interface cannot be read.
QUELHA_EXPORT bool HAIsHeartbeatLinkDown();

// Whether the operating-system versions (package versions) of the two nodes, as their node info
// sets tell, are equal; empty when either is unknown.
QUELHA_EXPORT boost::optional<bool> HAIsXQMVerEqual();
QUELHA_EXPORT boost::optional<bool> HAIsPKGVerEqual();

// This node's addresses: the logical interfaces, the heartbeat address while the HA core runs
// and, with includeHA, the enabled HA and HA bond addresses.
QUELHA_EXPORT std::vector<HA_NETIF> GetLocalNetInterfaceInfo(bool includeHA);

// The address (whole text, case-sensitive) is one of GetLocalNetInterfaceInfo(includeHA).
QUELHA_EXPORT bool IsLocalIpAddress(const std::string& address, bool includeHA);

// The platform recognises the text as an IPv4 or IPv6 address.
QUELHA_EXPORT bool IsIpAddress(const std::string& address);

namespace QUEL {
namespace HA {
namespace Lib {
namespace Util {

// The serial number: the custom serial when one is given, else the box's; empty on failure.
QUELHA_EXPORT std::string getOriginalSerialNumber();

// The model name ("upnpmodelname" of "/etc.defaults/quelinfo.conf"); empty when it cannot be
// read.
QUELHA_EXPORT boost::optional<std::string> getModelName();

// Gives the interface a manual IPv4 address and netmask. False when it was not set.
QUELHA_EXPORT bool setManualIP(const std::string& ifname, const std::string& ip,
                               const std::string& netmask);

}  // namespace Util
}  // namespace Lib
}  // namespace HA
}  // namespace QUEL
