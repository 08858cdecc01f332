// The HA interface configuration of the HA core: the per-interface HA address, netmask and
// enabled flag, the HA main interface, the enabled HA slots, the heartbeat interface test, and the
// subnet checks of HA addresses.
#define HA_LOG_UNIT "util/network"
#include "internal/halog.h"
#include "internal/network_internal.h"
#include "internal/text_helpers.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <string.h>

#include <string>
#include <vector>

#include <quelha/ha_heartbeat.h>
#include <quelha/util_network.h>
#include <quelplatform/hacore.h>
#include <quelplatform/network.h>

namespace {

using quelha_internal::FieldText;

const int kAddressSize = 20;
const int kEnabledSize = 32;
const int kIfnameSize = 16;

// Reads an item of the interface into a zeroed buffer of the size.
bool ReadByIF(int item, const std::string& ifname, int size, std::string& out) {
    // The size is passed on to the query as the buffer's capacity. On failure the function returns
    // before out is assigned, so the caller's text stays as it was.
    std::vector<char> buffer(static_cast<size_t>(size), '\0');
    if (QUELHAGetConfByIF(item, ifname.c_str(), buffer.data(), size) < 0) {
        return false;
    }
    out = FieldText(buffer.data(), buffer.size());
    return true;
}

// Reads a plain item at the slot into a zeroed buffer of the size.
bool ReadItem(int item, int index, int size, std::string& out) {
    std::vector<char> buffer(static_cast<size_t>(size), '\0');
    if (QUELHAGetConf(item, index, buffer.data(), size) < 0) {
        return false;
    }
    out = FieldText(buffer.data(), buffer.size());
    return true;
}

// The walk of the enabled HA slots; either list may be null.
bool WalkHASlots(std::vector<std::string>* ifnames, std::vector<std::string>* ips) {
    // Gathers the enabled interfaces slot by slot, and within a slot the Ethernet entry before the
    // bond entry. With slot 0 enabled in both groups and slot 1 only for the bond, the result is
    // Ethernet 0, bond 0, bond 1. When both lists are given, a successful walk adds one name and
    // one address per enabled entry, so new elements pair up by position.
    struct Group {
        int enabled;
        int ifname;
        int ip;
        const char* enabledMessage;
        const char* ifnameMessage;
        const char* ipMessage;
    };
    // Each row ties the three configuration items of one group to the names used in its error
    // messages, so both groups share the same loop body.
    const Group groups[] = {
        {HA_CONF_HA_IF_ENABLED, HA_CONF_HA_IF, HA_CONF_HA_IP, "ha_if_enabled", "ha_if", "ha_ip"},
        {HA_CONF_HA_BOND_IF_ENABLED, HA_CONF_HA_BOND_IF, HA_CONF_HA_BOND_IP, "ha_bond_if_enabled",
         "ha_bond_if", "ha_bond_ip"},
    };
    for (int i = 0; i < HA_CONF_SLOT_COUNT; ++i) {
        for (const Group& g : groups) {
            std::string enabled;
            if (!ReadItem(g.enabled, i, kEnabledSize, enabled)) {
                HA_LOG(ERROR, "Failed to get %s[%d] in ha.conf", g.enabledMessage, i);
                return false;
            }
            // Only the exact text "true" enables an entry; an empty or differently written value
            // skips it.
            if (enabled != "true") {
                continue;
            }
            std::string name;
            if (!ReadItem(g.ifname, i, kIfnameSize, name)) {
                HA_LOG(ERROR, "Failed to get %s[%d] in ha.conf", g.ifnameMessage, i);
                return false;
            }
            // The name is stored before the address has been read. If that read fails, the lists
            // keep what was added so far and ifnames may be one longer than ips, so callers should
            // not use them after a false result.
            if (ifnames != nullptr) {
                ifnames->push_back(name);
            }
            std::string ip;
            // The address is read even when the caller wants only names, so an unreadable address
            // makes GetAllHAIF fail too.
            if (!ReadItem(g.ip, i, kAddressSize, ip)) {
                HA_LOG(ERROR, "Failed to get %s[%d] in ha.conf", g.ipMessage, i);
                return false;
            }
            if (ips != nullptr) {
                ips->push_back(ip);
            }
        }
    }
    return true;
}

}  // namespace

namespace QUEL {
namespace HA {
namespace Lib {
namespace Util {
namespace Network {

// Gives the configured HA address, not the one live on the interface; GetIPAndMask with considerHA
// asks for the latter.
bool GetHAIP(const std::string& ifname, std::string& ip) {
    if (!ReadByIF(HA_CONF_BY_IF_IP, ifname, kAddressSize, ip)) {
        HA_LOG(ERROR, "Failed to get HA IP of interface [%s]", ifname.c_str());
        return false;
    }
    return true;
}

bool GetHAMask(const std::string& ifname, std::string& mask) {
    if (!ReadByIF(HA_CONF_BY_IF_NETMASK, ifname, kAddressSize, mask)) {
        HA_LOG(ERROR, "Failed to get HA IP of interface [%s]", ifname.c_str());
        return false;
    }
    return true;
}

// False stands for both a disabled interface and a flag that could not be read; only the log tells
// them apart.
bool IsHAIFEnabled(const std::string& ifname) {
    std::string enabled;
    if (!ReadByIF(HA_CONF_BY_IF_ENABLED, ifname, kEnabledSize, enabled)) {
        HA_LOG(ERROR, "Failed to get ha enabled of interface [%s]", ifname.c_str());
        return false;
    }
    return enabled == "true";
}

// The main interface is a single value for the node, so it is read from slot 0, the same slot
// SetHAMainIF writes.
bool GetHAMainIF(std::string& ifname) {
    if (!ReadItem(HA_CONF_HA_IF_MAIN, 0, kIfnameSize, ifname)) {
        HA_LOG(ERROR, "Failed to get HA main interface");
        return false;
    }
    return true;
}

// A failed read also gives false, so false alone does not prove that another interface is the main
// one.
bool IsHAMainIF(const std::string& ifname) {
    std::string main;
    if (!GetHAMainIF(main)) {
        HA_LOG(ERROR, "Failed to get HA main interface");
        return false;
    }
    return main == ifname;
}

bool SetHAMainIF(const std::string& ifname) {
    // The name check comes first, so a refused name never reaches the configuration.
    if (!network_internal::CheckIfname(ifname) ||
        QUELHASetConf(HA_CONF_HA_IF_MAIN, 0, ifname.c_str()) < 0) {
        HA_LOG(ERROR, "Failed to set HA main interface to [%s]",
               network_internal::Printable(ifname).c_str());
        return false;
    }
    return true;
}

// Matches either of the two names the heartbeat object holds. The empty name is turned away first
// because it would equal a heartbeat field that is empty.
bool IsHBIF(const std::string& ifname) {
    if (ifname.empty()) {
        return false;
    }
    const QUEL::HA::Heartbeat heartbeat;
    return ifname == heartbeat._strHeartbeatIf || ifname == heartbeat._strHeartbeatIfOrigin;
}

// The results are appended; the vectors are not cleared, so a caller that reuses them has to empty
// them first. The two variants below behave the same way.
bool GetAllHAIFAndIP(std::vector<std::string>& ifnames, std::vector<std::string>& ips) {
    return WalkHASlots(&ifnames, &ips);
}

bool GetAllHAIF(std::vector<std::string>& ifnames) {
    return WalkHASlots(&ifnames, nullptr);
}

bool GetAllHAIP(std::vector<std::string>& ips) {
    return WalkHASlots(nullptr, &ips);
}

// Any answer but 1 gives false, so an unreadable address or mask looks the same as two different
// subnets.
bool ChkSameSubnet(const std::string& a, const std::string& b, const std::string& mask) {
    return QUELNetIsSameSubnet(a.c_str(), b.c_str(), mask.c_str()) == 1;
}

// The masks are compared as text before the addresses are tested, so both sides have to write the
// mask in the same way.
bool ChkSameSubnet(const std::string& a, const std::string& maskA, const std::string& b,
                   const std::string& maskB) {
    return maskA == maskB && ChkSameSubnet(a, b, maskB);
}

// Accepts an HA address only if it lies in the subnet of ip and is neither the subnet's first
// address nor its last, as those two name the network and the broadcast.
bool ChkHAIPSameSubnet(const std::string& ip, const std::string& haIp, const std::string& mask) {
    // Only the answer 1 means one subnet: an address or mask the test cannot read (-1) is none.
    if (QUELNetIsSameSubnet(haIp.c_str(), ip.c_str(), mask.c_str()) != 1) {
        HA_LOG(ERROR, "[%s] and [%s] is not in the same subnet", haIp.c_str(), ip.c_str());
        return false;
    }
    struct in_addr address;
    struct in_addr netmask;
    struct in_addr ha;
    // inet_aton reports failure by returning 0 and need not set errno, so the message falls back
    // to EINVAL when errno is 0.
    if (inet_aton(ip.c_str(), &address) == 0 || inet_aton(mask.c_str(), &netmask) == 0 ||
        inet_aton(haIp.c_str(), &ha) == 0) {
        HA_LOG(ERROR, "Failed to convert by inet_aton, errno: %s",
               strerror(errno != 0 ? errno : EINVAL));
        return false;
    }
    const uint32_t network = address.s_addr & netmask.s_addr;
    const uint32_t broadcast = network | ~netmask.s_addr;
    if (ha.s_addr == network || ha.s_addr == broadcast) {
        HA_LOG(ERROR, "[%s] is network or broadcast address of the subnet", haIp.c_str());
        return false;
    }
    return true;
}

}  // namespace Network
}  // namespace Util
}  // namespace Lib
}  // namespace HA
}  // namespace QUEL
