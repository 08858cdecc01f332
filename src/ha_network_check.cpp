// The network settings check of both nodes, run on the active node, and its result file.
#define HA_LOG_UNIT "ha_network"
#include "internal/halog.h"
#include "internal/text_helpers.h"

#include <string>
#include <vector>

#include <quelha/ha_network.h>
#include <quelha/util.h>
#include <quelha/util_network.h>
#include <quelha/util_node.h>
#include <quelplatform/hacore.h>
#include <quelplatform/quelenv.h>

namespace {

using QUEL::HA::Lib::Util::Network::IFInfo;
using quelha_internal::LogText;

const char* const kResultFile = "/var/run/ha/check_net_setting.result";
const char* const kIpResourceMarker = "/var/run/resource-agents/ipaddr2_ocf.run";

// The name without a leading "ovs_" (a VLAN suffix stays: a VLAN never pairs with its parent).
std::string WithoutOvsPrefix(const std::string& name) {
    return name.compare(0, 4, "ovs_") == 0 ? name.substr(4) : name;
}

// The peer record of the interface: the first of the same name, or else the first whose name is
// the same once a leading "ovs_" is removed from both, so that a pair where one node runs Open
// vSwitch compares the same interfaces.
const IFInfo* PeerRecord(const std::vector<IFInfo>& peer, const std::string& name) {
    // The exact name is tried over the whole list first, so a peer that has both "eth0" and
    // "ovs_eth0" is not paired with the wrong one. The pointer returned refers into the vector and
    // is valid only while that is unchanged.
    for (const IFInfo& r : peer) {
        if (r.ifname == name) {
            return &r;
        }
    }
    for (const IFInfo& r : peer) {
        // Here "ovs_eth0" on one node finds "eth0" on the other, in either direction.
        if (WithoutOvsPrefix(r.ifname) == WithoutOvsPrefix(name)) {
            return &r;
        }
    }
    return nullptr;
}

const IFInfo* LocalRecord(const std::vector<IFInfo>& local, const std::string& name) {
    for (const IFInfo& r : local) {
        if (r.ifname == name) {
            return &r;
        }
    }
    return nullptr;
}

Json::Value RecordsJson(const std::vector<IFInfo>& records) {
    // Created as an array, so an empty list is written as [] and not as null.
    Json::Value list(Json::arrayValue);
    for (const IFInfo& r : records) {
        list.append(r.ToJson());
    }
    return list;
}

}  // namespace

// The return value tells whether the check could be carried out, not whether the settings agree:
// differences are found only in the result file.
bool HACheckNetworkSettings() {
    namespace Network = QUEL::HA::Lib::Util::Network;
    if (QUELHAIsActive() == 0) {
        HA_LOG(ERROR, "Only active can execute this func");
        return false;
    }
    // Without this marker there is nothing to check: the call succeeds and a result file from an
    // earlier run stays as it was.
    if (!quelenv::node::Exists(kIpResourceMarker)) {
        return true;
    }
    // Asked once and reused, so the whole check works with one view of the peer. When it is
    // offline, the peer list stays empty and only local settings are judged.
    const bool peerOnline = QUEL::HA::Lib::Util::IsRemoteOnline();
    std::vector<IFInfo> local;
    if (!Network::GetLocalIFInfoList(local)) {
        HA_LOG(ERROR, "Failed to get local interface info list");
        return false;
    }
    std::vector<IFInfo> peer;
    if (peerOnline && !Network::GetRemoteIFInfoList(peer)) {
        HA_LOG(ERROR, "Failed to get remote interface info list");
        return false;
    }
    Json::Value result(Json::objectValue);
    // Both lists are created up front, so their keys are present even when no interface is added.
    result["diff_subnet_if_list"] = Json::Value(Json::arrayValue);
    result["diff_setting_if_list"] = Json::Value(Json::arrayValue);
    for (const IFInfo& l : local) {
        if (!l.enable_ha_ip) {
            continue;
        }
        const IFInfo* r = peerOnline ? PeerRecord(peer, l.ifname) : nullptr;
        // The HA address has to lie in the subnet of each node's own address and mask. An
        // interface without a peer record is checked against the local side only.
        if (!Network::ChkSameSubnet(l.ha_ip, l.ip, l.mask) ||
            (r != nullptr && !Network::ChkSameSubnet(l.ha_ip, r->ip, r->mask))) {
            result["diff_subnet_if_list"].append(l.ifname);
        }
        // Any one difference in DHCP use, DNS or gateway is enough, and the interface is listed
        // once.
        if (r != nullptr &&
            (r->use_dhcp != l.use_dhcp || r->dns != l.dns || r->gateway != l.gateway)) {
            result["diff_setting_if_list"].append(l.ifname);
        }
    }
    // These defaults stay in the result when there is no default gateway interface or a later
    // branch finds nothing wrong.
    result["default_gateway_interface"] = "";
    result["default_gw_not_connected_host"] = "";
    result["default_gw_no_addr_host"] = "";
    result["default_gw_is_heartbeat"] = false;
    std::string gateway;
    if (Network::GetDefaultGatewayIF(gateway) && !gateway.empty()) {
        result["default_gateway_interface"] = gateway;
        if (HAGetInterfaceType(gateway.c_str()) == HA_IF_TYPE_UNKNOWN) {
            // Nothing more to check for a name the HA core cannot classify.
        } else if (Network::IsHBIF(gateway)) {
            // A heartbeat interface is reported only as such; its connection and gateway address
            // are not examined.
            result["default_gw_is_heartbeat"] = true;
        } else {
            const IFInfo* lg = LocalRecord(local, gateway);
            const IFInfo* rg = peerOnline ? PeerRecord(peer, gateway) : nullptr;
            // With the peer offline only "active" can be reported. A missing local record counts
            // as not connected, but says nothing about the gateway address.
            if (!peerOnline) {
                if (lg == nullptr || !lg->is_connected) {
                    result["default_gw_not_connected_host"] = "active";
                }
                if (lg != nullptr && lg->gateway.empty()) {
                    result["default_gw_no_addr_host"] = "active";
                }
            } else if (lg == nullptr && rg == nullptr) {
                // With the peer online, a missing record on either node counts as not connected
                // there, and the gateway addresses are then not compared.
                result["default_gw_not_connected_host"] = "both";
            } else if (lg == nullptr) {
                result["default_gw_not_connected_host"] = "active";
            } else if (rg == nullptr) {
                result["default_gw_not_connected_host"] = "passive";
            } else {
                if (!lg->is_connected && !rg->is_connected) {
                    result["default_gw_not_connected_host"] = "both";
                } else if (!lg->is_connected) {
                    result["default_gw_not_connected_host"] = "active";
                } else if (!rg->is_connected) {
                    result["default_gw_not_connected_host"] = "passive";
                }
                // Judged apart from the connection above, so one node can appear under both keys.
                if (lg->gateway.empty() && rg->gateway.empty()) {
                    result["default_gw_no_addr_host"] = "both";
                } else if (lg->gateway.empty()) {
                    result["default_gw_no_addr_host"] = "active";
                } else if (rg->gateway.empty()) {
                    result["default_gw_no_addr_host"] = "passive";
                }
            }
        }
    }
    result["active_if_list"] = RecordsJson(local);
    // An empty array here can simply mean that the peer was offline.
    result["passive_if_list"] = RecordsJson(peer);
    if (!HASetCheckNetworkSettingResult(result)) {
        HA_LOG(ERROR, "Failed to write check network setting result [%s]", LogText(result).c_str());
        return false;
    }
    return true;
}

bool HASetCheckNetworkSettingResult(const Json::Value& result) {
    // Only a return value of 1 counts as written.
    if (HAJson2File(kResultFile, result) != 1) {
        HA_LOG(ERROR, "Failed to write json [%s] to file [%s]", LogText(result).c_str(),
               kResultFile);
        return false;
    }
    return true;
}

Json::Value HAGetCheckNetworkSettingResult() {
    // Reads the result stored by the last run that wrote one; it does not start a new check.
    return HAFile2Json(kResultFile);
}
