// Network interfaces of the cluster (unit "util/network"): the interface record IFInfo and its
// JSON form, the loaders of this node's and the peer's interface values, the changes of this
// node's interface settings, bonds and link state, the HA interface configuration with its subnet
// checks, and the switch of Open vSwitch on and off.
//
// Functions of this namespace return true on success and fill their out-parameters only then,
// unless a comment says otherwise; SetNetConfToDhcp alone returns 0 when done and 1 when not.
//
// An interface name that a function uses in a path, an argument vector, an interface
// configuration file or the HA configuration must be a plain interface name: 1 to 15 letters,
// digits, ".", "_" and "-", not beginning with "-". Any other is refused with an ERROR line.
#pragma once

#include <quelha/export.h>

#include <stdint.h>

#include <string>
#include <vector>

#include <json/json.h>

#include <quelha/ha_log_def.h>

namespace QUEL {
namespace HA {
namespace Lib {
namespace Util {
namespace Network {

// ---- The interface record
// ------------------------------------------------------------------------ One network interface as
// the cluster sees it. Its JSON form is one object of 17 members: "ifname", "ip", "mask", "dns",
// "gateway", "ha_ip", "ha_ip_config", "ha_mask", "ha_mask_config" (strings), "mtu", "mtu_config"
// (integers), "use_dhcp", "is_default_gateway", "is_connected", "is_ha_main_if", "enable_ha_ip"
// (booleans) and "slaves" (an array of {"ifname": string, "is_connected": boolean}).
class QUELHA_EXPORT IFInfo {
  public:
    // A member port of a bond.
    class QUELHA_EXPORT SlaveIFInfo {
      public:
        SlaveIFInfo(const std::string& ifname, bool is_connected);
        // {"ifname", "is_connected"}.
        Json::Value ToJson() const;

        std::string ifname;
        bool is_connected;
    };

    IFInfo();

    // The JSON form; a null value (after ERROR "Error: IFInfo data are not initialized") while the
    // record has never been filled.
    Json::Value ToJson() const;
    // Fills the whole record from a complete JSON form. On a missing member or one of another type
    // (ERROR "Bad parameters [%s]") the members read before it keep their new values, the slaves
    // and initialized stay as they were, and the result is false.
    bool FromJson(const Json::Value& json);
    // Overwrites only the members present in the JSON (an object), as FromJson reads them.
    bool FromJsonPartial(const Json::Value& json);

    // Fills the record from the live interface of this node.
    bool Load(const std::string& ifname);
    // Fills the record from one interface entry of the local network web APIs; the address and mask
    // come from the live interface.
    bool LoadFromNetApiResp(const Json::Value& entry);
    // Fills ha_ip, ha_mask (empty unless the HA address is enabled), ha_ip_config, ha_mask_config.
    bool _LoadHAIPAndMask();
    // The peer's record of the interface ("QUEL.PVA.Util" "get_interface_info").
    bool LoadFromRemote(const std::string& ifname);

    std::string ifname;
    std::string ip;
    std::string mask;
    std::string dns;
    std::string gateway;
    std::string ha_ip;
    std::string ha_ip_config;
    std::string ha_mask;
    std::string ha_mask_config;
    std::vector<SlaveIFInfo> slaves;
    int32_t mtu;
    int32_t mtu_config;
    bool use_dhcp;
    bool is_default_gateway;
    bool is_ha_main_if;
    bool enable_ha_ip;
    bool is_connected;
    bool initialized;
};

// ---- Values of one interface
// --------------------------------------------------------------------- The address and netmask now
// on the interface; with considerHA the HA-aware reading (the HA address while the cluster has
// placed it there).
QUELHA_EXPORT bool GetIPAndMask(const std::string& ifname, std::string& ip, std::string& mask,
                                bool considerHA);
// The interface record's own address, never the HA address.
QUELHA_EXPORT bool GetRealIP(const std::string& ifname, std::string& ip);
// The bridge the interface belongs to; the name itself when it belongs to none.
QUELHA_EXPORT std::string GetBridgeMaster(const std::string& ifname);
// The MTU in effect (of the bridge, for an interface inside one).
QUELHA_EXPORT bool GetMTU(const std::string& ifname, int& mtu);
// The MTU of the platform's network configuration.
QUELHA_EXPORT bool GetMTUFromConf(const std::string& ifname, int& mtu);
// The DNS server and gateway of the interface, from the platform's network daemon.
QUELHA_EXPORT bool GetDNSAndGateway(const std::string& ifname, std::string& dns,
                                    std::string& gateway);
QUELHA_EXPORT bool GetGateway(const std::string& ifname, std::string& gateway);
// The interface of the default route ("DEVICE" of "/etc/iproute2/config/default-gateway"); false,
// without a log line, when none is configured.
QUELHA_EXPORT bool GetDefaultGatewayIF(std::string& ifname);
QUELHA_EXPORT bool IsDefaultGateway(const std::string& ifname);

// ---- Lists of records and values
// ------------------------------------------------------------------ The Ethernet entries of the
// local network web API followed by its bond entries.
QUELHA_EXPORT bool ListLocalInterfaceInfo(Json::Value& list);
// One record per entry of ListLocalInterfaceInfo, appended in that order (records appended before a
// failure stay).
QUELHA_EXPORT bool GetLocalIFInfoList(std::vector<IFInfo>& list);
// The peer's records, appended in the peer's order.
QUELHA_EXPORT bool GetRemoteIFInfoList(std::vector<IFInfo>& list);
// Address and mask of each interface, appended in the order of the names.
QUELHA_EXPORT bool GetIPAndMaskList(const std::vector<std::string>& ifnames,
                                    std::vector<std::string>& ips, std::vector<std::string>& masks,
                                    bool considerHA);
// The same on the peer.
QUELHA_EXPORT bool GetIPAndMaskOnRemote(const std::string& ifname, std::string& ip,
                                        std::string& mask, bool considerHA);
QUELHA_EXPORT bool GetIPAndMaskListOnRemote(const std::vector<std::string>& ifnames,
                                            std::vector<std::string>& ips,
                                            std::vector<std::string>& masks, bool considerHA);

// ---- Interface settings of this node
// --------------------------------------------------------------- Sets the interface's
// configuration through the local network web API ("QUEL.Core.Network.Bond" for a bond,
// "QUEL.Core.Network.Ethernet" otherwise; version 2, "set", the runner given), with "ifname" and
// "use_ha_if" (false) in place of what the configuration gives, and restarts the cluster's IP
// resource when the interface carries an enabled HA address on the active node.
QUELHA_EXPORT bool SetLocalIF(const std::string& ifname, const Json::Value& config,
                              const std::string& runner);
// SetLocalIF with {"use_dhcp": true} and the runner "admin".
QUELHA_EXPORT bool SetDhcp(const std::string& ifname);
// Switches every interface of this node that is not on DHCP to DHCP: with flushIPv4 its IPv4
// addresses go first; with oneChildEach each interface is set in a child of its own, which the call
// does not wait for.
QUELHA_EXPORT bool SetDhcpAll(bool flushIPv4, bool oneChildEach);
// Rewrites "/etc/sysconfig/network-scripts/ifcfg-<name>" for DHCP. 0 done, 1 not done.
QUELHA_EXPORT int SetNetConfToDhcp(const std::string& ifname);
// Announces the interface's address with gratuitous ARP when it carries a static one. True when
// nothing had to be done or the announcement was made.
QUELHA_EXPORT bool ChkIfSendArp(const std::string& ifname);
// Waits until the platform has handled its pending network events (at most the given seconds).
QUELHA_EXPORT bool WaitNetEventHandleDone(unsigned seconds);

// ---- Names, bonds and link
// -------------------------------------------------------------------------- The LAN port that the
// interface stands for, as a text tree: the concatenation (separator " ") of the text "network:eth"
// or "network:bond" and the port number counted from 1 (eth0, ovs_eth0 and eth0.100 are port 1).
// False, with out untouched, when the name holds neither "eth" nor "bond", or when no decimal
// number follows the prefix.
QUELHA_EXPORT bool GetIfnameNestedString(const std::string& name, LogEvent::NestedString& out);
// The HA core classifies the name as a bond (native or Open vSwitch).
QUELHA_EXPORT bool IsBondIF(const std::string& ifname);
// Appends the bond's member ports in the bond's order.
QUELHA_EXPORT bool GetBondSlaveIfnames(const std::string& ifname, std::vector<std::string>& slaves);
// Whether the interface has link (and, for one that is no Open vSwitch master, is up).
QUELHA_EXPORT bool IsInterfaceConnected(std::string ifname);

// ---- HA interface configuration
// --------------------------------------------------------------------
QUELHA_EXPORT bool GetHAIP(const std::string& ifname, std::string& ip);
QUELHA_EXPORT bool GetHAMask(const std::string& ifname, std::string& mask);
QUELHA_EXPORT bool IsHAIFEnabled(const std::string& ifname);
QUELHA_EXPORT bool GetHAMainIF(std::string& ifname);
QUELHA_EXPORT bool IsHAMainIF(const std::string& ifname);
QUELHA_EXPORT bool SetHAMainIF(const std::string& ifname);
// The name is the heartbeat interface, as named now or before the pair changed it. No log.
QUELHA_EXPORT bool IsHBIF(const std::string& ifname);
// The interfaces and addresses of the enabled HA slots, slot by slot (the interface of slot i
// before the bond of slot i); on a failure the lists keep what was appended.
QUELHA_EXPORT bool GetAllHAIFAndIP(std::vector<std::string>& ifnames,
                                   std::vector<std::string>& ips);
QUELHA_EXPORT bool GetAllHAIF(std::vector<std::string>& ifnames);
QUELHA_EXPORT bool GetAllHAIP(std::vector<std::string>& ips);
// The platform's same-subnet test answers exactly 1. No log.
QUELHA_EXPORT bool ChkSameSubnet(const std::string& a, const std::string& b,
                                 const std::string& mask);
// The masks are equal and ChkSameSubnet(a, b, maskB) holds. No log.
QUELHA_EXPORT bool ChkSameSubnet(const std::string& a, const std::string& maskA,
                                 const std::string& b, const std::string& maskB);
// The HA address lies in the interface's subnet and is neither its network nor its broadcast
// address.
QUELHA_EXPORT bool ChkHAIPSameSubnet(const std::string& ip, const std::string& haIp,
                                     const std::string& mask);

// ---- Open vSwitch
// --------------------------------------------------------------------------------- Switches Open
// vSwitch on (enable) or off on this node, taking the HA configuration's interface names along, and
// reboots the node: through the package's panel web API when isActive, else through the platform's
// power control. A successful switch does not return before the reboot; selected (an array) names
// the interfaces of the new mode, passed on as they are.
QUELHA_EXPORT bool SetOVS(bool isActive, bool enable, const Json::Value& selected);
// The same for a parameter text {"enable": boolean, "if_list": array (optional)}.
QUELHA_EXPORT bool SetOVS(bool isActive, const std::string& params);
// Sends the parameter text to the peer as a "SET_OVS " message.
QUELHA_EXPORT bool SetOVSOnRemote(const std::string& params);

}  // namespace Network
}  // namespace Util
}  // namespace Lib
}  // namespace HA
}  // namespace QUEL
