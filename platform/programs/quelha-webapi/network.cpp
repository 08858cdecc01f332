// Network APIs of the node and the cluster package's network handlers:
//
//   QUEL.Core.Network.Ethernet 2  list, set      the node's ports (network.json)
//   QUEL.Core.Network.Bond     2  list, set      the node's bonds (network.json)
//   QUEL.Core.Network.OVS      1  set            Open vSwitch on or off (network.json)
//   QUEL.PVA.Panel.Action      1  reboot_active  a reboot through the platform's power control
//   QUEL.PVA.Util              1  get_interface_info, list_interface_info, get_ip_and_mask,
//                                 get_ip_and_mask_list   (the library's interface records)
//
// The core APIs answer from and change ".platform/network.json" through the network stand-in; the
// package's handlers call the library on this node, as the package's handlers do
// (platform/programs/quelha-webapi/README.md).
#include <stdint.h>

#include <string>
#include <vector>

#include <quelha/util_network.h>
#include <quelplatform/hacore.h>
#include <quelplatform/network.h>
#include <quelplatform/qlibc.h>
#include <quelplatform/services.h>

#include "network/net_internal.h"
#include "registry.h"

namespace webapi {
namespace {

namespace Network = QUEL::HA::Lib::Util::Network;

const char* const kDefaultGatewayFile = "/etc/iproute2/config/default-gateway";
const char* const kOvsPrefix = "ovs_";

// ---- Reading the node's interfaces
// ---------------------------------------------------------------

std::string DefaultGatewayIF() {
    char buffer[32] = {0};
    if (QLIBCFileGetKeyValue(kDefaultGatewayFile, "DEVICE", buffer, sizeof(buffer), 0) <= 0) {
        return std::string();
    }
    return buffer;
}

std::string HAMainIF() {
    char buffer[32] = {0};
    return QUELHAGetConf(HA_CONF_HA_IF_MAIN, 0, buffer, sizeof(buffer)) == 0 ? buffer : "";
}

bool HAEnabled(const std::string& name) {
    char buffer[32] = {0};
    return QUELHAGetConfByIF(HA_CONF_BY_IF_ENABLED, name.c_str(), buffer, sizeof(buffer)) == 0 &&
           std::string(buffer) == "true";
}

const char* Status(int link) {
    return link == QUEL_NET_LINK_UP ? "connected" : "disconnected";
}

Json::Value Entry(const quelnet::Topology& t, const std::string& name, const quelnet::Interface& r,
                  const std::string& gatewayIf, const std::string& mainIf) {
    Json::Value entry(Json::objectValue);
    entry["ifname"] = name;
    entry["ip"] = r.ip;
    entry["mask"] = r.mask;
    entry["dns"] = r.dns;
    entry["gateway"] = r.gateway;
    entry["mtu"] = r.mtu;
    entry["mtu_config"] = r.mtuConfig;
    entry["use_dhcp"] = r.dhcp;
    entry["is_default_gateway"] = name == gatewayIf;
    entry["status"] = Status(r.link);
    entry["is_main_ha_ip"] = name == mainIf;
    entry["enable_ha_ip"] = HAEnabled(name);
    const quelnet::Bond* bond = nullptr;
    auto native = t.bonds.find(name);
    auto ovs = t.ovsBonds.find(name);
    if (native != t.bonds.end()) {
        bond = &native->second;
    } else if (ovs != t.ovsBonds.end()) {
        bond = &ovs->second;
    }
    if (bond != nullptr) {
        entry["slaves"] = Json::Value(Json::arrayValue);
        for (const std::string& slave : bond->slaves) {
            Json::Value member(Json::objectValue);
            member["ifname"] = slave;
            auto port = t.interfaces.find(slave);
            member["status"] = Status(port == t.interfaces.end() ? 0 : port->second.link);
            entry["slaves"].append(member);
        }
    }
    return entry;
}

// Whether the interface is one of the API's: a port that carries its own settings (no member of
// a bond, and while Open vSwitch runs no port that Open vSwitch stands in for), or a bond.
bool IsEthernet(const quelnet::Topology& t, const std::string& name, const quelnet::Interface& r) {
    if (r.kind == "ovs_port") {
        return t.ovsRunning;
    }
    return r.kind == "port" && t.BondOf(name).empty() &&
           !(t.ovsRunning && t.interfaces.count(kOvsPrefix + name) != 0);
}

bool IsBond(const quelnet::Topology& t, const quelnet::Interface& r) {
    return r.kind == "bond" || (r.kind == "ovs_bond" && t.ovsRunning);
}

Json::Value List(bool bonds) {
    quelnet::Topology t;
    if (!quelnet::LoadTopology(t)) {
        return Failure(kErrUnknown);
    }
    const std::string gatewayIf = DefaultGatewayIF();
    const std::string mainIf = HAMainIF();
    Json::Value data(Json::arrayValue);
    for (const auto& it : t.interfaces) {
        if (bonds ? IsBond(t, it.second) : IsEthernet(t, it.first, it.second)) {
            data.append(Entry(t, it.first, it.second, gatewayIf, mainIf));
        }
    }
    return Success(data);
}

// ---- Changing one interface ------------------------------------------------------------------

bool OptionalAddress(const Json::Value& config, const char* key, bool netmask) {
    if (!config.isMember(key)) {
        return true;
    }
    if (!config[key].isString()) {
        return false;
    }
    const std::string text = config[key].asString();
    uint32_t value = 0;
    return text.empty() ||
           (netmask ? quelnet::ValidNetmask(text) : quelnet::ParseIPv4(text, value));
}

// Checks one configuration of a "set": known members of their types and ranges.
bool ValidConfig(const Json::Value& config) {
    if (!config.isObject() || !config["ifname"].isString() ||
        !quelnet::ValidName(config["ifname"].asString())) {
        return false;
    }
    for (const char* key : {"use_dhcp", "use_ha_if"}) {
        if (config.isMember(key) && !config[key].isBool()) {
            return false;
        }
    }
    if (config.isMember("mtu") && (!config["mtu"].isInt() || config["mtu"].isBool() ||
                                   config["mtu"].asInt() < 68 || config["mtu"].asInt() > 65535)) {
        return false;
    }
    return OptionalAddress(config, "ip", false) && OptionalAddress(config, "mask", true) &&
           OptionalAddress(config, "gateway", false) && OptionalAddress(config, "dns", false);
}

Json::Value Set(const Request& request, bool bonds) {
    const Json::Value& configs = request.params["configs"];
    if (!configs.isArray() || configs.empty()) {
        return Failure(kErrBadParameter);
    }
    for (const Json::Value& config : configs) {
        if (!ValidConfig(config)) {
            return Failure(kErrBadParameter);
        }
    }
    const int rc = quelnet::ChangeState([&](Json::Value& state, const quelnet::Topology& t) {
        for (const Json::Value& config : configs) {
            const std::string name = config["ifname"].asString();
            auto it = t.interfaces.find(name);
            if (it == t.interfaces.end() ||
                !(bonds ? IsBond(t, it->second) : IsEthernet(t, name, it->second))) {
                return -1;
            }
            Json::Value& entry = state["interfaces"][name];
            const bool dhcp =
                config.isMember("use_dhcp") ? config["use_dhcp"].asBool() : it->second.dhcp;
            entry["dhcp"] = dhcp;
            if (dhcp) {
                // The lease brings the address; until then the interface has none.
                entry["ip"] = "";
                entry["mask"] = "";
            } else {
                for (const char* key : {"ip", "mask"}) {
                    if (config.isMember(key)) {
                        entry[key] = config[key].asString();
                    }
                }
            }
            for (const char* key : {"gateway", "dns"}) {
                if (config.isMember(key)) {
                    entry[key] = config[key].asString();
                }
            }
            if (config.isMember("mtu")) {
                entry["mtu"] = config["mtu"].asInt();
                entry["mtu_config"] = config["mtu"].asInt();
            }
        }
        return 1;
    });
    return rc == 0 ? Success() : Failure(kErrBadParameter);
}

// ---- Open vSwitch --------------------------------------------------------------------------

// The members of an interface entry that carry its settings, which move with the interface into
// Open vSwitch and back.
const char* const kSettings[] = {"ip",      "mask", "gateway", "dns",       "ha_ip",
                                 "ha_mask", "dhcp", "mtu",     "mtu_config"};

void MoveSettings(Json::Value& from, Json::Value& to) {
    for (const char* key : kSettings) {
        if (from.isMember(key)) {
            to[key] = from[key];
            from.removeMember(key);
        }
    }
}

// Moves an interface between the native network and Open vSwitch: with enable a free native
// port P gains its Open vSwitch port "ovs_P" and a native bond B becomes the Open vSwitch bond
// "ovs_B"; without, the other way round. The settings move along; renamed collects (old, new).
int MoveInterface(Json::Value& state, const quelnet::Topology& t, const std::string& name,
                  bool enable, std::vector<std::pair<std::string, std::string>>& renamed) {
    const quelnet::Interface& r = t.interfaces.at(name);
    const bool port = enable ? r.kind == "port" : r.kind == "ovs_port";
    const std::string other = enable ? kOvsPrefix + name : name.substr(4);
    Json::Value& interfaces = state["interfaces"];
    if (!quelnet::ValidName(other)) {
        return -1;
    }
    Json::Value target(Json::objectValue);
    if (port && !enable) {
        // The native port is there already: its settings come back to it.
        auto native = t.interfaces.find(other);
        if (native == t.interfaces.end() || native->second.kind != "port") {
            return -1;
        }
        target = interfaces[other];
    } else {
        if (t.interfaces.count(other) != 0) {
            return -1;
        }
        target["kind"] = port ? "ovs_port" : (enable ? "ovs_bond" : "bond");
        target["link"] = r.link == QUEL_NET_LINK_UP ? "up" : "down";
    }
    MoveSettings(interfaces[name], target);
    if (!port) {
        const quelnet::Bond& members = enable ? t.bonds.at(name) : t.ovsBonds.at(name);
        Json::Value record(Json::objectValue);
        record["mode"] = "active-backup";
        record["slaves"] = Json::Value(Json::arrayValue);
        for (const std::string& slave : members.slaves) {
            record["slaves"].append(slave);
        }
        (enable ? state["ovs"]["bonds"] : state["bonds"])[other] = record;
        (enable ? state["bonds"] : state["ovs"]["bonds"]).removeMember(name);
    }
    interfaces[other] = target;
    // A native port stays when its Open vSwitch port comes; everything else is renamed.
    if (!(port && enable)) {
        interfaces.removeMember(name);
    }
    renamed.emplace_back(name, other);
    return 0;
}

// "set" with "enable" and, optionally, "if_list" (the interfaces selected for the new mode: a
// non-empty array of names, kept as "if_list" of the "ovs" section). While Open vSwitch runs every
// free port and every bond carries its Open vSwitch name, so switching on moves them all, and
// switching off brings every one back.
Json::Value OvsSet(const Request& request) {
    const Json::Value& enableValue = request.params["enable"];
    const Json::Value& list = request.params["if_list"];
    if (!enableValue.isBool() ||
        (request.params.isMember("if_list") && (!list.isArray() || list.empty()))) {
        return Failure(kErrBadParameter);
    }
    const bool enable = enableValue.asBool();
    for (const Json::Value& name : list) {
        if (!name.isString() || !quelnet::ValidName(name.asString())) {
            return Failure(kErrBadParameter);
        }
    }
    std::vector<std::pair<std::string, std::string>> renamed;
    const int rc = quelnet::ChangeState([&](Json::Value& state, const quelnet::Topology& t) {
        if (t.ovsRunning == enable) {
            return 0;
        }
        for (const auto& it : t.interfaces) {
            const std::string& name = it.first;
            const std::string& kind = it.second.kind;
            const bool movable =
                enable ? ((kind == "port" && t.BondOf(name).empty()) || kind == "bond")
                       : (kind == "ovs_port" || kind == "ovs_bond");
            if (movable && MoveInterface(state, t, name, enable, renamed) != 0) {
                return -1;
            }
        }
        // The VLANs move with the interfaces they run on (a state without VLANs gains no
        // section of them).
        Json::Value noVlans(Json::objectValue);
        Json::Value& vlans = t.vlans.empty() ? noVlans : state["vlans"];
        Json::Value& interfaces = state["interfaces"];
        const std::vector<std::pair<std::string, std::string>> moved = renamed;
        for (const auto& vlan : t.vlans) {
            for (const auto& r : moved) {
                if (vlan.second.base != r.first) {
                    continue;
                }
                const std::string name =
                    enable ? kOvsPrefix + vlan.first
                           : (vlan.first.compare(0, 4, kOvsPrefix) == 0 ? vlan.first.substr(4)
                                                                        : vlan.first);
                if (!quelnet::ValidName(name) ||
                    (name != vlan.first && t.interfaces.count(name) != 0)) {
                    return -1;
                }
                Json::Value record = vlans[vlan.first];
                record["base"] = r.second;
                vlans.removeMember(vlan.first);
                vlans[name] = record;
                if (interfaces.isMember(vlan.first) && name != vlan.first) {
                    interfaces[name] = interfaces[vlan.first];
                    interfaces.removeMember(vlan.first);
                }
                renamed.emplace_back(vlan.first, name);
            }
        }
        state["ovs"]["running"] = enable;
        if (request.params.isMember("if_list")) {
            state["ovs"]["if_list"] = list;
        } else {
            state["ovs"].removeMember("if_list");
        }
        return 1;
    });
    if (rc != 0) {
        return Failure(kErrBadParameter);
    }
    // The default route follows its interface.
    const std::string gatewayIf = DefaultGatewayIF();
    for (const auto& r : renamed) {
        if (!gatewayIf.empty() && r.first == gatewayIf) {
            QLIBCFileSetKeyValue(kDefaultGatewayFile, "DEVICE", r.second.c_str(), 0);
        }
    }
    return Success();
}

// ---- The package's panel and network handlers ---------------------------------------------------

Json::Value RebootActive(const Request& request) {
    if (!request.params["mode"].isString() ||
        request.params["mode"].asString() != "reboot_active") {
        return Failure(kErrBadParameter);
    }
    return QUELPowerOffSystemInit(1, 0) == 0 ? Success() : Failure(kErrUnknown);
}

bool NameParam(const Request& request, std::string& name) {
    const Json::Value& value = request.params["ifname"];
    if (!value.isString() || !quelnet::ValidName(value.asString())) {
        return false;
    }
    name = value.asString();
    return true;
}

Json::Value GetInterfaceInfo(const Request& request) {
    std::string name;
    if (!NameParam(request, name)) {
        return Failure(kErrBadParameter);
    }
    Network::IFInfo info;
    if (!info.Load(name)) {
        return Failure(kErrUnknown);
    }
    Json::Value data(Json::objectValue);
    data["if_info"] = info.ToJson();
    return Success(data);
}

Json::Value ListInterfaceInfo(const Request&) {
    std::vector<Network::IFInfo> list;
    if (!Network::GetLocalIFInfoList(list)) {
        return Failure(kErrUnknown);
    }
    Json::Value data(Json::objectValue);
    data["if_info_list"] = Json::Value(Json::arrayValue);
    for (const Network::IFInfo& info : list) {
        data["if_info_list"].append(info.ToJson());
    }
    return Success(data);
}

Json::Value GetIPAndMask(const Request& request) {
    std::string name;
    const Json::Value& considerHA = request.params["consider_ha_if"];
    if (!NameParam(request, name) || !considerHA.isBool()) {
        return Failure(kErrBadParameter);
    }
    std::string ip;
    std::string mask;
    if (!Network::GetIPAndMask(name, ip, mask, considerHA.asBool())) {
        return Failure(kErrUnknown);
    }
    Json::Value data(Json::objectValue);
    data["ip"] = ip;
    data["mask"] = mask;
    return Success(data);
}

Json::Value GetIPAndMaskList(const Request& request) {
    const Json::Value& considerHA = request.params["consider_ha_if"];
    const Json::Value& names = request.params["ifname_list"];
    if (!considerHA.isBool() || !names.isArray()) {
        return Failure(kErrBadParameter);
    }
    std::vector<std::string> ifnames;
    for (const Json::Value& name : names) {
        if (!name.isString() || !quelnet::ValidName(name.asString())) {
            return Failure(kErrBadParameter);
        }
        ifnames.push_back(name.asString());
    }
    std::vector<std::string> ips;
    std::vector<std::string> masks;
    if (!Network::GetIPAndMaskList(ifnames, ips, masks, considerHA.asBool())) {
        return Failure(kErrUnknown);
    }
    Json::Value data(Json::objectValue);
    data["ip_list"] = Json::Value(Json::arrayValue);
    data["mask_list"] = Json::Value(Json::arrayValue);
    for (size_t i = 0; i < ips.size(); ++i) {
        data["ip_list"].append(ips[i]);
        data["mask_list"].append(masks[i]);
    }
    return Success(data);
}

const Registrar kRegistrar{
    {"QUEL.Core.Network.Ethernet", "list", 2, 2, true, [](const Request&) { return List(false); }},
    {"QUEL.Core.Network.Ethernet", "set", 2, 2, true,
     [](const Request& r) { return Set(r, false); }},
    {"QUEL.Core.Network.Bond", "list", 2, 2, true, [](const Request&) { return List(true); }},
    {"QUEL.Core.Network.Bond", "set", 2, 2, true, [](const Request& r) { return Set(r, true); }},
    {"QUEL.Core.Network.OVS", "set", 1, 1, true, OvsSet},
    {"QUEL.PVA.Panel.Action", "reboot_active", 1, 1, true, RebootActive},
    {"QUEL.PVA.Util", "get_interface_info", 1, 1, true, GetInterfaceInfo},
    {"QUEL.PVA.Util", "list_interface_info", 1, 1, true, ListInterfaceInfo},
    {"QUEL.PVA.Util", "get_ip_and_mask", 1, 1, true, GetIPAndMask},
    {"QUEL.PVA.Util", "get_ip_and_mask_list", 1, 1, true, GetIPAndMaskList},
};

}  // namespace
}  // namespace webapi
