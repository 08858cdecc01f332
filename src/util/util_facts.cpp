// Facts about this node (serial number, model, versions, memory, LAN ports), the comparison of
// version facts between the two nodes, and this node's IP addresses.
#define HA_LOG_UNIT "util/util"
#include "internal/halog.h"
#include "internal/network_internal.h"
#include "internal/text_helpers.h"

#include <string.h>

#include <string>
#include <vector>

#include <quelha/cib_node_info.h>
#include <quelha/ha_network.h>
#include <quelha/util_facts.h>
#include <quelha/util_node.h>
#include <quelplatform/network.h>
#include <quelplatform/sysinfo.h>

namespace {

using quelha_internal::FieldText;

const char* const kQuelinfoConf = "/etc.defaults/quelinfo.conf";
const char* const kVersionFile = "/etc.defaults/VERSION";
const char* const kExtensionPorts = "/etc.defaults/extensionPorts";
const char* const kUniquePrefix = "quelvane_";
// Must equal the length of kUniquePrefix, since HAGetNodeInfo both compares and erases this many
// characters.
const size_t kUniquePrefixLength = 9;

const int kSystemValueSize = 128;
const int kSerialSize = 32;
const int kHostnameSize = 64;
const int kHeartbeatIfSize = 16;

// Reads a key of a system file into a 128-byte buffer; the platform's result, the value in out.
int ReadSystemValue(const char* path, const char* key, std::string& out) {
    // The output is replaced on every call and is empty unless the result is positive. Callers
    // therefore treat anything below 1 as a failure, which covers a result of 0 as well as errors.
    char buffer[kSystemValueSize] = {0};
    int rc = QLIBCFileGetKeyValue(path, key, buffer, sizeof(buffer), 0);
    out = rc > 0 ? FieldText(buffer, sizeof(buffer)) : std::string();
    return rc;
}

// Lists the interfaces of the enumeration kind, however many there are: their number (records
// holds them), or -1.
int ListInterfaces(int kind, std::vector<QUEL_NET_IF_INFO>& records) {
    return network_internal::ListInterfaceRecords(kind, records);
}

std::string RecordName(const QUEL_NET_IF_INFO& record) {
    return FieldText(record.szName, sizeof(record.szName));
}

// Text too long for its field is cut, not rejected. The memset supplies the terminator, since at
// most size minus one bytes are copied: a 16-byte field would keep the first 15 characters of a
// 20-character name.
void AddNetif(std::vector<HA_NETIF>& list, const std::string& name, const std::string& address) {
    HA_NETIF netif;
    memset(&netif, 0, sizeof(netif));
    size_t n = name.size() < sizeof(netif.szName) ? name.size() : sizeof(netif.szName) - 1;
    memcpy(netif.szName, name.data(), n);
    n = address.size() < sizeof(netif.szIP) ? address.size() : sizeof(netif.szIP) - 1;
    memcpy(netif.szIP, address.data(), n);
    list.push_back(netif);
}

// A text member of a node info set; empty when it is missing or not a text.
std::string InfoText(const Json::Value& info, const char* key) {
    // The object check comes first because a JsonCpp lookup by key is not allowed on a value such
    // as a string or an array. Unlike operator[], find does not add a missing key.
    const Json::Value* member = info.isObject() ? info.find(key, key + strlen(key)) : nullptr;
    return member != nullptr && member->isString() ? member->asString() : std::string();
}

// Compares one version fact of the two nodes' info sets.
boost::optional<bool> NodeInfoValueEqual(const char* key) {
    // The result has three states: equal, different, and none when the facts of either node are
    // missing. Both sets are fetched anew on each call, so two successive comparisons may see
    // different data.
    Json::Value local = GetCibNodeInfo(HA_NODE_LOCAL);
    Json::Value remote = GetCibNodeInfo(HA_NODE_REMOTE);
    if (local.isNull() || remote.isNull()) {
        return boost::none;
    }
    std::string localValue = InfoText(local, key);
    std::string remoteValue = InfoText(remote, key);
    // Both values must be present. Without this test two missing values would compare as equal,
    // and one missing value would look like a version difference.
    if (!localValue.empty() && !remoteValue.empty()) {
        return localValue == remoteValue;
    }
    HA_LOG(WARN, "Incomplete PKG info. Local: '%s', Remote: '%s'", localValue.c_str(),
           remoteValue.c_str());
    return boost::none;
}

}  // namespace

namespace QUEL {
namespace HA {
namespace Lib {
namespace Util {

// A custom serial number takes precedence, and the other one is read only when the custom one is
// empty. An error while reading the custom number ends the search with an empty string and does
// not lead to the second source.
std::string getOriginalSerialNumber() {
    char custom[kSerialSize] = {0};
    if (QLIBGetOriginalCustomSerialNumber(custom, sizeof(custom)) == -1) {
        HA_LOG(ERROR, "Failed to get custom serial");
        return std::string();
    }
    std::string serial = FieldText(custom, sizeof(custom));
    if (!serial.empty()) {
        return serial;
    }
    char box[kSerialSize] = {0};
    if (QLIBGetOriginalSerialNumber(box, sizeof(box)) == -1) {
        HA_LOG(ERROR, "Failed to get serial");
        return std::string();
    }
    return FieldText(box, sizeof(box));
}

// None covers a failed read as well as a key without a value, so a caller that gets a model can
// rely on the platform having reported a positive result.
boost::optional<std::string> getModelName() {
    std::string model;
    if (ReadSystemValue(kQuelinfoConf, "upnpmodelname", model) < 1) {
        HA_LOG(ERROR, "Failed to get model name from quelinfo.conf");
        return boost::none;
    }
    return model;
}

// Works in two stages: the card record is filled completely, then handed to the platform in one
// call. If any of the three texts fails to format, nothing has been applied to the interface.
bool setManualIP(const std::string& ifname, const std::string& ip, const std::string& netmask) {
    QUEL_NET_CARD card;
    memset(&card, 0, sizeof(card));
    card.mode = QUEL_NET_CARD_MODE_MANUAL;
    if (HASnprintf(card.szName, sizeof(card.szName), "%s", ifname.c_str()) < 0 ||
        HASnprintf(card.szIP, sizeof(card.szIP), "%s", ip.c_str()) < 0 ||
        HASnprintf(card.szMask, sizeof(card.szMask), "%s", netmask.c_str()) < 0) {
        HA_LOG(ERROR, "HASnprintf failed");
        return false;
    }
    if (QUELNetSetCard1(&card, 0) < 0) {
        HA_LOG_PLATFORM(ERROR, "QUELNetSetCard1() failed.");
        return false;
    }
    return true;
}

}  // namespace Util
}  // namespace Lib
}  // namespace HA
}  // namespace QUEL

std::string ToString(unsigned value) {
    return std::to_string(value);
}

// Returns 1 when all required facts were collected and 0 at the first that fails. The map is
// filled along the way, so after a 0 it holds the facts gathered up to that point; callers must
// check the result before using it.
int HAGetNodeInfo(std::map<std::string, std::string>& info) {
    std::string value;
    if (ReadSystemValue(kQuelinfoConf, "unique", value) < 1) {
        HA_LOG(ERROR, "Failed to get XQM unique");
        return 0;
    }
    // The prefix is removed only at the start of the value: "quelvane_abc" becomes "abc", while
    // "abc" stays as it is. A value shorter than the prefix simply compares as different.
    if (value.compare(0, kUniquePrefixLength, kUniquePrefix) == 0) {
        value.erase(0, kUniquePrefixLength);
    }
    info["unique"] = value;

    if (ReadSystemValue(kQuelinfoConf, "maxdisks", value) < 1) {
        HA_LOG(ERROR, "Failed to get max disks");
        return 0;
    }
    info["maxdisks"] = value;

    boost::optional<std::string> model = QUEL::HA::Lib::Util::getModelName();
    if (!model) {
        HA_LOG(ERROR, "Failed to get upnpmodelname");
        return 0;
    }
    info["model"] = *model;

    // A serial number that cannot be read stays empty.
    info["SN"] = QUEL::HA::Lib::Util::getOriginalSerialNumber();

    if (ReadSystemValue(kVersionFile, "buildnumber", value) < 1) {
        HA_LOG(ERROR, "Failed to get XQM build number");
        return 0;
    }
    info["xqm_version"] = value;

    if (ReadSystemValue(kVersionFile, "smallfixnumber", value) < 1) {
        HA_LOG(ERROR, "Failed to get small patch number");
        return 0;
    }
    info["small_pat_version"] = value;

    // The size is unsigned, so failure is reported as 0 and not as a negative number.
    unsigned memSize = QLIBSystemPhysMemSizeGet();
    if (memSize == 0) {
        HA_LOG(ERROR, "QLIBSystemPhysMemSizeGet() failed");
        return 0;
    }
    info["mem_size"] = ToString(memSize);

    char hostname[kHostnameSize] = {0};
    // Success is exactly 1 here, unlike the calls in this file that report success with 0.
    if (HAQUELLnxGetHostname(hostname, sizeof(hostname)) != 1) {
        HA_LOG(ERROR, "HAQUELLnxGetHostname() failed");
        return 0;
    }
    info["hostname"] = FieldText(hostname, sizeof(hostname));

    // A failed enumeration also gives 0 here, so it is stored as "0" and does not stop the
    // collection.
    info["lan_num"] = ToString(HAGetPhysicalInterfacesNum());

    boost::optional<int> connected = HAGetConnectedInterfacesNum(QUEL_NIC_ENUM_LOGICAL_PRESENT);
    // Tests whether there is a count, not whether it is nonzero: no connected interface is a valid
    // fact and is stored as "0".
    if (!connected) {
        return 0;
    }
    info["logical_interface_num"] = ToString(static_cast<unsigned>(*connected));
    return 1;
}

// Counts ports, not records: an OVS bond adds the number of its slaves and not one. Two plain
// ports and a bond with two slaves give 4. Interfaces of unknown type are left out.
unsigned HAGetPhysicalInterfacesNum() {
    std::vector<QUEL_NET_IF_INFO> records;
    if (ListInterfaces(QUEL_NIC_ENUM_LAN_PORTS, records) < 1) {
        return 0;
    }
    unsigned count = 0;
    for (const QUEL_NET_IF_INFO& record : records) {
        const std::string name = RecordName(record);
        switch (HAGetInterfaceType(name.c_str())) {
            case HA_IF_TYPE_UNKNOWN:
                break;
            case HA_IF_TYPE_OVS_BOND: {
                QUELLINKAGGROPT bond;
                memset(&bond, 0, sizeof(bond));
                if (QUEL::OVS::OVSBondGet(name, &bond) < 0) {
                    HA_LOG(ERROR, "Failed to get ovs bonding device (%s)", name.c_str());
                    // Leaves only the switch: the bond adds nothing and the loop goes on with the
                    // next interface.
                    break;
                }
                // A negative count converted to unsigned would become a huge number and spoil the
                // sum.
                if (bond.slaveCount > 0) {
                    count += static_cast<unsigned>(bond.slaveCount);
                }
                break;
            }
            default:
                ++count;
                break;
        }
    }
    return count;
}

// Unlike the physical count, this separates failure (none) from an empty result (0). An interface
// is counted only when its type is known and its link is up.
boost::optional<int> HAGetConnectedInterfacesNum(int kind) {
    std::vector<QUEL_NET_IF_INFO> records;
    if (ListInterfaces(kind, records) < 0) {
        HA_LOG_PLATFORM(ERROR, "Failed to enumerate network portals");
        return boost::none;
    }
    int count = 0;
    for (const QUEL_NET_IF_INFO& record : records) {
        if (HAGetInterfaceType(RecordName(record).c_str()) != HA_IF_TYPE_UNKNOWN &&
            record.link == QUEL_NET_LINK_UP) {
            ++count;
        }
    }
    return count;
}

// The document is reset first, so nothing of the caller's old content remains. On a false return
// it may be partly filled, for example with the LAN number but not all ports.
bool HAGetPhyNicInfo(Json::Value& info) {
    info = Json::Value(Json::objectValue);
    int internalLanNum = QUELNetInternalLanNumGet();
    if (internalLanNum < 1) {
        HA_LOG(ERROR, "Failed to get internal lan number");
        return false;
    }
    info["max_internal_lan_num"] = internalLanNum;
    info["support_pcie_extension"] = QLIBCFileExist(kExtensionPorts) == 1;
    info["ifs"] = Json::Value(Json::arrayValue);

    std::vector<QUEL_NET_IF_INFO> records;
    if (ListInterfaces(QUEL_NIC_ENUM_PHYSICAL, records) < 0) {
        HA_LOG(ERROR, "Failed to get physical network interface info");
        return false;
    }
    for (const QUEL_NET_IF_INFO& record : records) {
        const std::string name = RecordName(record);
        QUEL_NET_ETH_INFO eth;
        memset(&eth, 0, sizeof(eth));
        // One unreadable port fails the whole query, so a true result means that each enumerated
        // port is in the list.
        if (QUELNetGetEthInfo(name.c_str(), &eth) != 0) {
            HA_LOG(ERROR, "Failed to get interface info of [%s]", name.c_str());
            return false;
        }
        Json::Value port(Json::objectValue);
        // The record's own name is used for the platform query above; the converted name goes only
        // into the document.
        port["name"] = HAUnbiasedIfname(name);
        port["speed"] = eth.speed;
        port["max_speed"] = eth.max_speed;
        info["ifs"].append(port);
    }
    return true;
}

// True needs positive evidence: the link was read and is not up, and the remote node is not empty.
// When the interface name or its state cannot be read, the answer is false.
bool HAIsHeartbeatLinkDown() {
    char ifname[kHeartbeatIfSize] = {0};
    if (QUELHAGetConf(HA_CONF_DRBD_IF, 0, ifname, sizeof(ifname)) != 0) {
        HA_LOG(ERROR, "Failed to get drbd if from ha.conf");
        return false;
    }
    QUEL_NET_IF_INFO record;
    memset(&record, 0, sizeof(record));
    if (QUELNetIFGetInfo(FieldText(ifname, sizeof(ifname)).c_str(), &record, nullptr) != 1) {
        HA_LOG(ERROR, "Failed to get drbd if info");
        return false;
    }
    if (record.link == QUEL_NET_LINK_UP) {
        return false;
    }
    // Without a bound passive there is no link to lose.
    return HANodeStatusGet(HA_NODE_REMOTE) != HA_NODE_STATUS_EMPTY;
}

// Callers have to look inside the optional: as a condition, the result is true whenever a
// comparison was possible, even if the versions differ.
boost::optional<bool> HAIsXQMVerEqual() {
    return NodeInfoValueEqual("NODE_XQM_VER");
}

boost::optional<bool> HAIsPKGVerEqual() {
    return NodeInfoValueEqual("NODE_PKG_VER");
}

// Collects in three steps: the system's logical interfaces, then the heartbeat interface with this
// node's address, then on request the enabled HA interfaces. If HA is not running or its
// configuration cannot be loaded, the list gathered so far is returned.
std::vector<HA_NETIF> GetLocalNetInterfaceInfo(bool includeHA) {
    std::vector<HA_NETIF> list;
    std::vector<QUEL_NET_IF_INFO> records;
    ListInterfaces(QUEL_NIC_ENUM_LOGICAL_PRESENT, records);
    for (const QUEL_NET_IF_INFO& record : records) {
        AddNetif(list, RecordName(record), FieldText(record.szIP, sizeof(record.szIP)));
    }
    if (!QUELHAIsRunning()) {
        return list;
    }
    HA_CONF_STRUCT conf;
    memset(&conf, 0, sizeof(conf));
    if (HAConfStructGet(&conf) != 0) {
        HA_LOG(ERROR, "Failed to load ha configs");
        return list;
    }
    const bool isHost0 = HAGetLocalHostname() == FieldText(conf.host0, sizeof(conf.host0));
    // The configuration holds the heartbeat addresses of both nodes under one interface name, so
    // the host name decides which one belongs here: host0 takes drbd_ip0, the other node drbd_ip1.
    AddNetif(list, FieldText(conf.drbd_if, sizeof(conf.drbd_if)),
             isHost0 ? FieldText(conf.drbd_ip0, sizeof(conf.drbd_ip0))
                     : FieldText(conf.drbd_ip1, sizeof(conf.drbd_ip1)));
    if (!includeHA) {
        return list;
    }
    for (int i = 0; i < HA_CONF_SLOT_COUNT; ++i) {
        const HA_CONF_NETIF& ha = conf.ha_if[i];
        // Only the exact text "true" enables a slot. Each index holds an Ethernet and a bond
        // entry, tested separately, so one slot may add two, one or no interfaces.
        if (FieldText(ha.szEnabled, sizeof(ha.szEnabled)) == "true") {
            AddNetif(list, FieldText(ha.szIf, sizeof(ha.szIf)),
                     FieldText(ha.szIp, sizeof(ha.szIp)));
        }
        const HA_CONF_NETIF& bond = conf.ha_bond_if[i];
        if (FieldText(bond.szEnabled, sizeof(bond.szEnabled)) == "true") {
            AddNetif(list, FieldText(bond.szIf, sizeof(bond.szIf)),
                     FieldText(bond.szIp, sizeof(bond.szIp)));
        }
    }
    return list;
}

// Addresses are compared as text, so another spelling of the same IPv6 address does not match.
// includeHA decides whether the addresses of the HA interfaces count as local too.
bool IsLocalIpAddress(const std::string& address, bool includeHA) {
    for (const HA_NETIF& netif : GetLocalNetInterfaceInfo(includeHA)) {
        if (FieldText(netif.szIP, sizeof(netif.szIP)) == address) {
            return true;
        }
    }
    return false;
}

bool IsIpAddress(const std::string& address) {
    if (QUELNetGetAddrType(address.c_str()) == QUEL_NET_ADDR_INVALID) {
        HA_LOG(ERROR, "IP address '%s' is invalid", address.c_str());
        return false;
    }
    return true;
}
