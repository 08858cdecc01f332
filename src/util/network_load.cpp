// Loading interface information: the values of one interface of this node, the records filled
// from the live interface and from the local network web APIs, and the peer's records and values
// through the web-API relay ("QUEL.PVA.Util").
#define HA_LOG_UNIT "util/network"
#include "internal/halog.h"
#include "internal/network_internal.h"
#include "internal/text_helpers.h"

#include <string.h>

#include <string>
#include <vector>

#include <quelha/util.h>
#include <quelha/util_network.h>
#include <quelha/util_webapi.h>
#include <quelplatform/hacore.h>
#include <quelplatform/network.h>
#include <quelplatform/qlibc.h>
#include <quelplatform/webapi.h>

namespace {

using quelha_internal::FieldText;
using quelha_internal::LogText;
namespace JSON = QUEL::HA::Lib::Util::JSON;

const char* const kDefaultGatewayFile = "/etc/iproute2/config/default-gateway";
const int kDefaultGatewaySize = 16;
// Leaves room for the five digits ParseMtuText accepts plus the terminator, with space to spare so
// that a longer text is seen as too long.
const int kMtuTextSize = 8;

const char* const kUtilApi = "QUEL.PVA.Util";
const int kUtilVersion = 1;

// A decimal MTU text: digits only, and a value an interface can take.
bool ParseMtuText(const std::string& text, int& mtu) {
    // Five digits keep the value at 99999 or less, so the sum below cannot overflow a long. The
    // range an interface can take is tested separately by IsValidMtu.
    if (text.empty() || text.size() > 5) {
        return false;
    }
    long value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') {
            return false;
        }
        // Builds the number digit by digit: "1500" goes through 1, 15, 150 and 1500. Signs, spaces
        // and units were refused above, so "1500 " is not a number here.
        value = value * 10 + (c - '0');
    }
    if (!network_internal::IsValidMtu(value)) {
        return false;
    }
    mtu = static_cast<int>(value);
    return true;
}

// Runs a list method of the local network web API; its "data" array when the reply is usable.
bool LocalList(const char* api, Json::Value& data) {
    const Json::Value reply =
        QUEL::APIRunner::Exec(QUEL::ExecParam(api, "list", 2, Json::Value(), "admin"));
    bool success = false;
    // The order of the chain matters: the flag has to be readable and true before "data" is looked
    // at, so the body of a failed reply is not used.
    return JSON::GetBoolValue(reply, "success", success) && success &&
           JSON::GetJsonArrayValue(reply, "data", data);
}

// Sends a "QUEL.PVA.Util" request to the peer; QUELHASendWebAPIToRemote's result.
int SendUtil(const char* method, const Json::Value& params, Json::Value& reply) {
    // Every request to the peer in this file goes through here. The result is not judged at this
    // point; RemoteData treats anything but 0 as a failure.
    return QUELHASendWebAPIToRemote(HAWebapiInfo(kUtilApi, method, kUtilVersion, params), reply,
                                    false);
}

// Logs the reply together with the request, since the reply alone may not show which interface was
// asked for.
void LogRemoteFailure(const Json::Value& reply, const Json::Value& params) {
    HA_LOG(ERROR, "Failed to send webapi to remote, resp = [%s], params = [%s]",
           LogText(reply).c_str(), LogText(params).c_str());
}

// The reply's "data" object when the peer answered with success.
bool RemoteData(int result, const Json::Value& reply, Json::Value& data) {
    return result == 0 && JSON::GetJsonObjectValue(reply, "data", data);
}

// The texts of a JSON array; false when an element is not a text.
bool TextArray(const Json::Value& array, std::vector<std::string>& out) {
    // Collects into a local vector and swaps at the end, so a bad element leaves out untouched and
    // a good array replaces its old content rather than adding to it.
    std::vector<std::string> texts;
    for (const Json::Value& element : array) {
        if (!element.isString()) {
            return false;
        }
        texts.push_back(element.asString());
    }
    out.swap(texts);
    return true;
}

}  // namespace

namespace network_internal {

using QUEL::HA::Lib::Util::Network::IFInfo;

// Takes the result of the send as an argument, so this step only judges and unpacks the answer;
// params serves the error log alone. The record is marked as initialized only after the whole of
// it has been read.
bool ReadRemoteIFInfo(int result, const Json::Value& reply, const Json::Value& params,
                      IFInfo& info) {
    Json::Value data;
    Json::Value record;
    if (!RemoteData(result, reply, data) || !JSON::GetJsonValue(data, "if_info", record) ||
        !info.FromJson(record)) {
        LogRemoteFailure(reply, params);
        return false;
    }
    info.initialized = true;
    return true;
}

// Appends the peer's records to list. Reading stops at the first bad record and the ones before it
// stay in the list, so the content counts only when the result is true.
bool ReadRemoteIFInfoList(int result, const Json::Value& reply, const Json::Value& params,
                          std::vector<IFInfo>& list) {
    Json::Value data;
    Json::Value records;
    if (!RemoteData(result, reply, data) ||
        !JSON::GetJsonArrayValue(data, "if_info_list", records)) {
        LogRemoteFailure(reply, params);
        return false;
    }
    for (const Json::Value& record : records) {
        IFInfo info;
        if (!info.FromJson(record)) {
            HA_LOG(ERROR, "Failed to FromJson of IFInfo from data [%s]", LogText(record).c_str());
            return false;
        }
        list.push_back(info);
    }
    return true;
}

// Both texts are read into locals first, so the caller's address and mask change together or not
// at all.
bool ReadRemoteIPAndMask(int result, const Json::Value& reply, const Json::Value& params,
                         std::string& ip, std::string& mask) {
    Json::Value data;
    std::string address;
    std::string netmask;
    if (!RemoteData(result, reply, data) || !JSON::GetStringValue(data, "ip", address) ||
        !JSON::GetStringValue(data, "mask", netmask)) {
        LogRemoteFailure(reply, params);
        return false;
    }
    ip = address;
    mask = netmask;
    return true;
}

bool ReadRemoteIPAndMaskList(int result, const Json::Value& reply, const Json::Value& params,
                             std::vector<std::string>& ips, std::vector<std::string>& masks) {
    Json::Value data;
    Json::Value ipList;
    Json::Value maskList;
    std::vector<std::string> addresses;
    std::vector<std::string> netmasks;
    // Each element must be a text: another value would be taken as some text and read as an
    // address.
    if (!RemoteData(result, reply, data) || !JSON::GetJsonArrayValue(data, "ip_list", ipList) ||
        !JSON::GetJsonArrayValue(data, "mask_list", maskList) || ipList.size() != maskList.size() ||
        !TextArray(ipList, addresses) || !TextArray(maskList, netmasks)) {
        LogRemoteFailure(reply, params);
        return false;
    }
    // Reached only after every check has passed, so the caller's vectors receive complete pairs or
    // nothing. Earlier content is kept.
    ips.insert(ips.end(), addresses.begin(), addresses.end());
    masks.insert(masks.end(), netmasks.begin(), netmasks.end());
    return true;
}

}  // namespace network_internal

namespace QUEL {
namespace HA {
namespace Lib {
namespace Util {
namespace Network {

// Reads the live address and mask of a local interface. considerHA selects the extended query in
// place of the plain one. Both outputs are left alone when the query fails.
bool GetIPAndMask(const std::string& ifname, std::string& ip, std::string& mask, bool considerHA) {
    QUEL_NET_IF_INFO record;
    QUEL_NET_ADDR_INFO addr;
    // Zeroing first makes flags read as 0 when the query leaves addr unfilled, so the choice below
    // then falls back to the interface record.
    memset(&record, 0, sizeof(record));
    memset(&addr, 0, sizeof(addr));
    // An interface that does not exist (0) has no address either: it fails like a failed query.
    if (considerHA) {
        if (QUELNetIFGetInfoEx(ifname.c_str(), &record, &addr) != 1) {
            HA_LOG(ERROR, "Failed to get net info by QUELNetIFGetInfoEx()");
            return false;
        }
    } else if (QUELNetIFGetInfo(ifname.c_str(), &record, &addr) != 1) {
        HA_LOG(ERROR, "Failed to get net info by QUELNetIFGetInfo()");
        return false;
    }
    // Nonzero flags mark addr as filled, and then its pair is used; otherwise the pair comes from
    // record. Address and mask are taken from the same source, never mixed.
    if (addr.flags != 0) {
        ip = FieldText(addr.szIP);
        mask = FieldText(addr.szMask);
    } else {
        ip = FieldText(record.szIP);
        mask = FieldText(record.szMask);
    }
    return true;
}

// Passes no address structure and reads the interface record alone, so the choice GetIPAndMask
// makes between two sources does not arise. The address may be empty although the call succeeds,
// which is why ChkIfSendArp tests for that.
bool GetRealIP(const std::string& ifname, std::string& ip) {
    QUEL_NET_IF_INFO record;
    memset(&record, 0, sizeof(record));
    if (QUELNetIFGetInfo(ifname.c_str(), &record, nullptr) != 1) {
        HA_LOG(ERROR, "Failed to get net info by QUELNetIFGetInfo()");
        return false;
    }
    ip = FieldText(record.szIP);
    return true;
}

std::string GetBridgeMaster(const std::string& ifname) {
    QUEL_NET_BRIDGE_INFO bridge;
    memset(&bridge, 0, sizeof(bridge));
    // Only the answer 2 yields a bridge name. Every other answer, errors included, falls back to
    // the given name, so callers always get a name to work with and no sign of a failure.
    if (QLIBNETGetBridgeInfo(ifname.c_str(), &bridge) == 2) {
        return FieldText(bridge.szBridge);
    }
    return ifname;
}

// Measures the MTU on the bridge when the interface belongs to one, and on the interface itself
// otherwise. The error message therefore names the device that was asked, which may differ from
// ifname.
bool GetMTU(const std::string& ifname, int& mtu) {
    const std::string master = GetBridgeMaster(ifname);
    QUEL_NET_ETH_INFO eth;
    memset(&eth, 0, sizeof(eth));
    if (QUELNetGetEthInfo(master.c_str(), &eth) != 0) {
        HA_LOG(ERROR, "Failed to do QUELNetGetEthInfo for interface [%s]", master.c_str());
        return false;
    }
    mtu = eth.mtu;
    return true;
}

// Gives the configured MTU, which can differ from the live one GetMTU returns. An unreadable,
// non-numeric or out-of-range text fails the call and leaves mtu unchanged.
bool GetMTUFromConf(const std::string& ifname, int& mtu) {
    char buffer[kMtuTextSize] = {0};
    int value = 0;
    if (QUELConfGetMTUValue(ifname.c_str(), buffer, sizeof(buffer)) < 0 ||
        !ParseMtuText(FieldText(buffer), value)) {
        HA_LOG(ERROR, "Failed to get mtu of interface [%s] from conf", ifname.c_str());
        return false;
    }
    mtu = value;
    return true;
}

// Asks the network service over D-Bus for the IPv4 data of the interface. Both texts must be
// present in the reply, and the outputs are assigned only once both have been read.
bool GetDNSAndGateway(const std::string& ifname, std::string& dns, std::string& gateway) {
    Json::Value request(Json::objectValue);
    request["type"] = "GTYPE_V4";
    request["ifname"] = ifname;
    Json::Value reply;
    std::string dnsText;
    std::string gatewayText;
    if (quelnetwork::dbus::NetClient::GetGatewayDataByInterface(request, reply) < 0 ||
        !JSON::GetStringValue(reply, "dns", dnsText) ||
        !JSON::GetStringValue(reply, "gateway", gatewayText)) {
        HA_LOG(ERROR, "Failed to GetGatewayDataByInterface");
        return false;
    }
    dns = dnsText;
    gateway = gatewayText;
    return true;
}

// Shares the request of GetDNSAndGateway, so it fails when the reply has no "dns" text, even if
// the gateway is there.
bool GetGateway(const std::string& ifname, std::string& gateway) {
    std::string dns;
    return GetDNSAndGateway(ifname, dns, gateway);
}

bool GetDefaultGatewayIF(std::string& ifname) {
    char buffer[kDefaultGatewaySize] = {0};
    // A result of 0 or less means that no value was found. This is not logged, since a node
    // without a default gateway is an ordinary case.
    if (QLIBCFileGetKeyValue(kDefaultGatewayFile, "DEVICE", buffer, sizeof(buffer), 0) <= 0) {
        return false;
    }
    const std::string device = FieldText(buffer);
    if (device.empty()) {
        return false;
    }
    ifname = device;
    return true;
}

bool IsDefaultGateway(const std::string& ifname) {
    std::string device;
    // Without a known default gateway device the answer is false for every name.
    return GetDefaultGatewayIF(device) && device == ifname;
}

// Fills the record from the live interface and the local configuration. It returns at the first
// failed step and keeps the fields already written, so a record is complete only after a true
// result. LoadFromNetApiResp fills the same fields but takes most of them from a web API entry.
bool IFInfo::Load(const std::string& name) {
    if (name.empty()) {
        HA_LOG(ERROR, "Error: dev is empty");
        return false;
    }
    // Has to be set before _LoadHAIPAndMask, which takes the interface name from the record and
    // not as an argument.
    ifname = name;
    // Asks without the HA address, so ip and mask describe the interface's own settings; the HA
    // pair is loaded separately at the end.
    if (!GetIPAndMask(name, ip, mask, false)) {
        HA_LOG(ERROR, "Failed to get ip and mask of interface [%s]", name.c_str());
        return false;
    }
    if (!GetDNSAndGateway(name, dns, gateway)) {
        HA_LOG(ERROR, "Failed to get dns and gateway of interface [%s]", name.c_str());
        return false;
    }
    int value = 0;
    if (!GetMTU(name, value)) {
        HA_LOG(ERROR, "Failed to get mtu of interface [%s]", name.c_str());
        return false;
    }
    mtu = value;
    if (!GetMTUFromConf(name, value)) {
        HA_LOG(ERROR, "Failed to get mtu of interface [%s] from conf", name.c_str());
        return false;
    }
    mtu_config = value;
    // Cleared for every interface, so loading a record again does not pile up members and an
    // interface that is no bond ends up with none.
    slaves.clear();
    if (IsBondIF(name)) {
        std::vector<std::string> members;
        if (!GetBondSlaveIfnames(name, members)) {
            HA_LOG(ERROR, "Failed to get bond slave ifnames of interface [%s]", name.c_str());
            return false;
        }
        for (const std::string& member : members) {
            QUEL_NET_IF_INFO record;
            memset(&record, 0, sizeof(record));
            // Only a negative answer fails the load here, whereas GetIPAndMask demands exactly 1.
            if (QUELNetIFGetInfo(member.c_str(), &record, nullptr) < 0) {
                HA_LOG(ERROR, "Failed to get interface info of interface [%s]", member.c_str());
                return false;
            }
            slaves.emplace_back(member, record.link == QUEL_NET_LINK_UP);
        }
    }
    // The flags from here on have no error result. IsDefaultGateway, IsHAMainIF and IsHAIFEnabled
    // answer false when their source cannot be read, so such a failure is stored as false and does
    // not stop the load.
    use_dhcp = BlQUELLnxIsDHCP(name.c_str()) == 1;
    is_default_gateway = IsDefaultGateway(name);
    is_connected = IsInterfaceConnected(name);
    is_ha_main_if = IsHAMainIF(name);
    // Has to come before _LoadHAIPAndMask, which uses this flag to decide whether to ask for the
    // live HA address.
    enable_ha_ip = IsHAIFEnabled(name);
    if (!_LoadHAIPAndMask()) {
        HA_LOG(ERROR, "Failed to load ha ip / mask of interface [%s]", name.c_str());
        return false;
    }
    initialized = true;
    return true;
}

// Loads two views of the HA address: ha_ip and ha_mask as they are live, ha_ip_config and
// ha_mask_config as they are configured. The caller must have set ifname and enable_ha_ip first.
bool IFInfo::_LoadHAIPAndMask() {
    if (enable_ha_ip) {
        if (!GetIPAndMask(ifname, ha_ip, ha_mask, true)) {
            HA_LOG(ERROR, "Failed to get ha ip / mask of interface [%s]", ifname.c_str());
            return false;
        }
    } else {
        // A disabled HA address is not an error. The live pair is emptied so that values from an
        // earlier load do not remain, while the configured pair is still read below.
        ha_ip.clear();
        ha_mask.clear();
    }
    if (!GetHAIP(ifname, ha_ip_config)) {
        HA_LOG(ERROR, "Failed to get ha ip of interface [%s] from conf", ifname.c_str());
        return false;
    }
    if (!GetHAMask(ifname, ha_mask_config)) {
        HA_LOG(ERROR, "Failed to get ha mask of interface [%s] from conf", ifname.c_str());
        return false;
    }
    return true;
}

// Builds the record from one entry of the Ethernet or bond list. Names, flags and MTU values come
// from the entry, but its own address and the HA addresses are queried on this node. Like Load, it
// writes straight into the record, so a failure can leave some fields changed.
bool IFInfo::LoadFromNetApiResp(const Json::Value& entry) {
    if (!entry.isObject()) {
        HA_LOG(ERROR, "Bad parameter: [%s]", LogText(entry).c_str());
        return false;
    }
    std::string status;
    Json::Value array;
    // The chain stops at the first value that is absent or of the wrong type. "slaves" is the one
    // optional key: without it the array stays empty, but a value that is no array fails the
    // entry.
    const bool read =
        JSON::GetStringValue(entry, "ifname", ifname) && JSON::GetStringValue(entry, "dns", dns) &&
        JSON::GetStringValue(entry, "gateway", gateway) && JSON::GetIntValue(entry, "mtu", mtu) &&
        JSON::GetIntValue(entry, "mtu_config", mtu_config) &&
        JSON::GetBoolValue(entry, "use_dhcp", use_dhcp) &&
        JSON::GetBoolValue(entry, "is_default_gateway", is_default_gateway) &&
        JSON::GetStringValue(entry, "status", status) &&
        JSON::GetBoolValue(entry, "is_main_ha_ip", is_ha_main_if) &&
        JSON::GetBoolValue(entry, "enable_ha_ip", enable_ha_ip) &&
        (!entry.isMember("slaves") || JSON::GetJsonArrayValue(entry, "slaves", array));
    // Each slave must be an object whose "ifname" and "status" are texts where present.
    std::vector<SlaveIFInfo> members;
    // Starting from read skips the loop when the entry itself was bad, and one bad slave ends it.
    bool slavesRead = read;
    for (Json::ArrayIndex i = 0; slavesRead && i < array.size(); ++i) {
        const Json::Value& element = array[i];
        std::string name;
        std::string state;
        slavesRead =
            element.isObject() &&
            (!element.isMember("ifname") || JSON::GetStringValue(element, "ifname", name)) &&
            (!element.isMember("status") || JSON::GetStringValue(element, "status", state));
        // A slave without "status" has an empty state and so counts as not connected. A slave that
        // failed the test is added as well, but the whole vector is dropped by the check below.
        members.emplace_back(name, state == "connected");
    }
    if (!read || !slavesRead) {
        HA_LOG(ERROR, "Bad parameters [%s]", LogText(entry).c_str());
        return false;
    }
    is_connected = status == "connected";
    // Replaces the old members, so an entry without "slaves" empties the list.
    slaves.swap(members);
    // Uses the name just read from the entry, so this query has to come after the chain above.
    if (!GetIPAndMask(ifname, ip, mask, false)) {
        HA_LOG(ERROR, "Failed to get ip and mask of interface [%s]", ifname.c_str());
        return false;
    }
    if (!_LoadHAIPAndMask()) {
        HA_LOG(ERROR, "Failed to load ha ip / mask of interface [%s]", ifname.c_str());
        return false;
    }
    initialized = true;
    return true;
}

// Asks the peer for the record of the interface with this name on its side and reads the answer
// into this object. The name in the record comes from the reply, not from the argument.
bool IFInfo::LoadFromRemote(const std::string& name) {
    Json::Value params(Json::objectValue);
    params["ifname"] = name;
    Json::Value reply;
    const int result = SendUtil("get_interface_info", params, reply);
    return network_internal::ReadRemoteIFInfo(result, reply, params, *this);
}

// Joins both lists into one array, Ethernet entries first and bonds after them. One failing list
// fails the whole call, and the output is assigned only at the end, so the caller never sees just
// one of the two.
bool ListLocalInterfaceInfo(Json::Value& list) {
    Json::Value ethernet;
    if (!LocalList("QUEL.Core.Network.Ethernet", ethernet)) {
        HA_LOG(ERROR, "Failed to get local net interface info");
        return false;
    }
    Json::Value bonds;
    if (!LocalList("QUEL.Core.Network.Bond", bonds)) {
        HA_LOG(ERROR, "Failed to get local bond interface info");
        return false;
    }
    ConcatJsonArray(ethernet, bonds);
    list = ethernet;
    return true;
}

// Turns every listed entry into a record and appends it. One bad entry fails the call, which makes
// SetDhcpAll stop before it touches any interface; records added before the bad one stay in the
// vector.
bool GetLocalIFInfoList(std::vector<IFInfo>& list) {
    Json::Value entries;
    if (!ListLocalInterfaceInfo(entries)) {
        return false;
    }
    for (const Json::Value& entry : entries) {
        IFInfo info;
        if (!info.LoadFromNetApiResp(entry)) {
            HA_LOG(ERROR, "Failed to load IFInfo from network webapi response interface info [%s]",
                   LogText(entry).c_str());
            return false;
        }
        list.push_back(info);
    }
    return true;
}

bool GetRemoteIFInfoList(std::vector<IFInfo>& list) {
    // The method takes no arguments, so a null value is sent and logged as the parameters.
    const Json::Value params;
    Json::Value reply;
    const int result = SendUtil("list_interface_info", params, reply);
    return network_internal::ReadRemoteIFInfoList(result, reply, params, list);
}

// The remote counterpart of GetIPAndMask: considerHA travels to the peer as "consider_ha_if", next
// to the name.
bool GetIPAndMaskOnRemote(const std::string& ifname, std::string& ip, std::string& mask,
                          bool considerHA) {
    Json::Value params(Json::objectValue);
    params["ifname"] = ifname;
    params["consider_ha_if"] = considerHA;
    Json::Value reply;
    const int result = SendUtil("get_ip_and_mask", params, reply);
    return network_internal::ReadRemoteIPAndMask(result, reply, params, ip, mask);
}

// Asks for several interfaces in one request instead of one request per name. The answer is
// appended to ips and masks, so vectors that already hold values keep them in front.
bool GetIPAndMaskListOnRemote(const std::vector<std::string>& ifnames,
                              std::vector<std::string>& ips, std::vector<std::string>& masks,
                              bool considerHA) {
    // An empty list is a caller's error and is refused before anything is sent to the peer.
    if (ifnames.empty()) {
        HA_LOG(ERROR, "Bad parameter: ifnameList is empty");
        return false;
    }
    Json::Value params(Json::objectValue);
    params["consider_ha_if"] = considerHA;
    // Set up as an array first, so that even a single name is sent as a list.
    params["ifname_list"] = Json::Value(Json::arrayValue);
    for (const std::string& name : ifnames) {
        params["ifname_list"].append(name);
    }
    Json::Value reply;
    const int result = SendUtil("get_ip_and_mask_list", params, reply);
    return network_internal::ReadRemoteIPAndMaskList(result, reply, params, ips, masks);
}

// The local counterpart of GetIPAndMaskListOnRemote, with one query per name in the given order.
// It differs on failure: values of the names before the failing one have already been appended,
// while the remote variant adds nothing.
bool GetIPAndMaskList(const std::vector<std::string>& ifnames, std::vector<std::string>& ips,
                      std::vector<std::string>& masks, bool considerHA) {
    if (ifnames.empty()) {
        HA_LOG(ERROR, "Bad parameter: ifnameList is empty");
        return false;
    }
    for (const std::string& name : ifnames) {
        std::string ip;
        std::string mask;
        if (!GetIPAndMask(name, ip, mask, considerHA)) {
            HA_LOG(ERROR, "Failed to get IP and mask of interface [%s]", name.c_str());
            return false;
        }
        // Both vectors grow together, so when they start with equal lengths an address and its
        // mask share the same index.
        ips.push_back(ip);
        masks.push_back(mask);
    }
    return true;
}

}  // namespace Network
}  // namespace Util
}  // namespace Lib
}  // namespace HA
}  // namespace QUEL
