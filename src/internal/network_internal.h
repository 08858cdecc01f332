// Internals of the network units ("util/network", "ha_network") that several of their files and
// their tests share: the plain interface name, the growing interface listing, the readers of the
// peer's "QUEL.PVA.Util" replies, the heartbeat interface wait and the Open vSwitch prefix.
#pragma once

#include <string>
#include <vector>

#include <json/json.h>

#include <quelha/util_network.h>
#include <quelplatform/network.h>

namespace network_internal {

// The longest interface name Linux takes.
constexpr size_t kMaxIfname = 15;

// A plain interface name: 1 to 15 letters, digits, ".", "_" and "-", not beginning with "-". Only
// such a name may go into a path, an argument vector, an interface configuration file or the HA
// configuration.
bool IsPlainIfname(const std::string& name);

// The same check with its ERROR line "Refused interface name [%s]" (the name as printable text)
// for the unit that calls it; false when refused.
bool CheckIfname(const std::string& name);

// An MTU an interface can take (68..65535).
bool IsValidMtu(long mtu);

// The text of a value for one log line, with bytes that are not printable ASCII as "\xNN", so that
// a name from outside cannot forge a line of the log.
std::string Printable(const std::string& text);

// Lists the interface records of the kinds (HANetGetInterfaceInfo) into records, however many
// there are: when a listing fills its room, or the Open vSwitch expansion of HANetGetInterfaceInfo
// needs more, the room is doubled and the listing made again. The number of records, or -1 on
// failure (records empty).
int ListInterfaceRecords(int kinds, std::vector<QUEL_NET_IF_INFO>& records);

// HANetGetInterfaceInfo's work: the number of records, -1 on failure, or -2 when the Open vSwitch
// expansion needs more room than given (ERROR "Out of range" logged only when logOverflow).
int ListInterfaceInfo(QUEL_NET_IF_INFO* records, int room, int kinds, bool logOverflow);

// Readers of the peer's "QUEL.PVA.Util" replies (QUELHASendWebAPIToRemote's result and reply). Each
// logs ERROR "Failed to send webapi to remote, resp = [%s], params = [%s]" (or the line its Part
// gives) and returns false for a reply that is not of its form, and never throws.
bool ReadRemoteIFInfo(int result, const Json::Value& reply, const Json::Value& params,
                      QUEL::HA::Lib::Util::Network::IFInfo& info);
bool ReadRemoteIFInfoList(int result, const Json::Value& reply, const Json::Value& params,
                          std::vector<QUEL::HA::Lib::Util::Network::IFInfo>& list);
bool ReadRemoteIPAndMask(int result, const Json::Value& reply, const Json::Value& params,
                         std::string& ip, std::string& mask);
bool ReadRemoteIPAndMaskList(int result, const Json::Value& reply, const Json::Value& params,
                             std::vector<std::string>& ips, std::vector<std::string>& masks);

// Waits for the heartbeat interface to come up after a network change (the network event wait
// with 60 s, then up to 120 checks one second apart).
bool WaitHBIFReady();

// Adds ("ovs_" in front) or removes the Open vSwitch prefix.
bool AdjustOVSPrefix(bool add, const std::string& name, std::string& out);

}  // namespace network_internal
