// Interface names, bonds, VLANs, the internal MAC addresses and the monitored HA interfaces that
// the cluster code shares, and the interface listing with the Open vSwitch bond expansion.
#define HA_LOG_UNIT "ha_network"
#include "internal/halog.h"
#include "internal/network_internal.h"
#include "internal/text_helpers.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include <quelha/ha_network.h>
#include <quelha/util_network.h>
#include <quelplatform/hacore.h>
#include <quelplatform/network.h>
#include <quelplatform/qlibc.h>
#include <quelplatform/quelenv.h>

namespace {

using quelha_internal::FieldText;

const char* const kOvsPrefix = "ovs_";
const size_t kOvsPrefixLength = 4;
const char* const kOvsBondPrefix = "ovs_bond";

const char* const kInternalMacList = "/proc/sys/kernel/quel_mac_addresses";
// HAGetInternalMAC multiplies by this to find a line, so it relies on every line having the same
// length.
const size_t kMacLine = 13;  // 12 hexadecimal digits and a line end
const size_t kMaxMacList = 64 * 1024;
const int kOvsBondListSize = 1024;
const int kEnabledSize = 32;

// The interface listing starts with this room and doubles it up to the last while it is full.
const int kFirstRoom = 32;
// Reached from 32 after 11 doublings, so ListInterfaceRecords makes at most 12 attempts.
const int kLastRoom = 64 * 1024;

struct ListDeleter {
    void operator()(QLIBSZLIST* list) const { QLIBCSzListFree(list); }
};

bool IsHexDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

}  // namespace

namespace network_internal {

// Returns the number of records, -1 on an error, or -2 when the expanded bonds need more than room
// records. The separate -2 lets ListInterfaceRecords retry with more room. After a failure the
// records may already be partly rewritten.
int ListInterfaceInfo(QUEL_NET_IF_INFO* records, int room, int kinds, bool logOverflow) {
    if (records == nullptr || room <= 0) {
        HA_LOG(ERROR, "%s", strerror(EINVAL));
        return -1;
    }
    int n = QLIBNetGetInterfaceInfo(records, room, kinds);
    // Errors and empty listings pass through unchanged, and bonds are expanded only when physical
    // interfaces were asked for and Open vSwitch is running.
    if ((kinds & QUEL_NIC_ENUM_PHYSICAL) == 0 || n < 1 || QUEL::OVS::IsOVSRunning() != 1) {
        return n;
    }
    // There is no step in the loop header, because an ordinary record advances by one and a bond
    // by the number of its members.
    for (int i = 0; i < n;) {
        const std::string name = FieldText(records[i].szName);
        if (name.compare(0, strlen(kOvsBondPrefix), kOvsBondPrefix) != 0) {
            ++i;
            continue;
        }
        QUELLINKAGGROPT bond;
        memset(&bond, 0, sizeof(bond));
        int k = 0;
        // When the bond cannot be read or has no members, k stays 0 and the bond record is simply
        // dropped from the listing.
        if (QUEL::OVS::OVSBondGet(name, &bond) == 0 && bond.slaveCount > 0) {
            k = bond.slaveCount > QUEL_LINKAGGR_MAX_SLAVES ? QUEL_LINKAGGR_MAX_SLAVES
                                                           : bond.slaveCount;
        }
        // One bond record makes way for k members: 5 records with a two-member bond become 6. The
        // room is checked before anything moves, as the shift below would otherwise write past the
        // array.
        const int grown = n + k - 1;
        if (grown > room) {
            if (logOverflow) {
                HA_LOG(ERROR, "Out of range");
            }
            return -2;
        }
        // Moves the tail to open or close the gap. With n = 5, i = 1 and k = 2, records 2 to 4 go
        // to 3 to 5, which frees 1 and 2 for the members. The ranges can overlap, hence memmove.
        memmove(&records[i + k], &records[i + 1],
                static_cast<size_t>(n - i - 1) * sizeof(QUEL_NET_IF_INFO));
        for (int j = 0; j < k; ++j) {
            const std::string member = FieldText(bond.szSlaves[j]);
            // A member that is not there has no record to stand in the bond's place.
            if (QUELNetIFGetInfo(member.c_str(), &records[i + j], nullptr) != 1) {
                HA_LOG(ERROR, "Failed to get interface information %s", member.c_str());
                return -1;
            }
        }
        // Steps over the members just written. For k = 0 the index stays, because the next record
        // has moved into this place and still has to be examined.
        i += k;
        n = grown;
    }
    return n;
}

// On success the vector is trimmed to the records found; on failure it is empty and -1 is
// returned.
int ListInterfaceRecords(int kinds, std::vector<QUEL_NET_IF_INFO>& records) {
    for (int room = kFirstRoom; room <= kLastRoom; room *= 2) {
        records.assign(static_cast<size_t>(room), QUEL_NET_IF_INFO());
        // Overflow is an expected step of the search here, so it is not logged.
        const int n = ListInterfaceInfo(records.data(), room, kinds, false);
        // A completely full array may mean that the listing was cut off, so it is tried again with
        // twice the room. At the last size a full array is accepted, while -2 there ends the loop
        // and becomes a failure.
        if (n == -2 || (n == room && room < kLastRoom)) {
            continue;
        }
        if (n < 0) {
            break;
        }
        records.resize(static_cast<size_t>(n));
        return n;
    }
    records.clear();
    return -1;
}

}  // namespace network_internal

std::string HAUnbiasedIfname(const std::string& name) {
    // Only a leading "ovs_" is the Open vSwitch prefix.
    if (name.compare(0, kOvsPrefixLength, kOvsPrefix) == 0) {
        // Returns before the dot is looked at, so a VLAN suffix survives here: "ovs_eth0.10" gives
        // "eth0.10".
        return name.substr(kOvsPrefixLength);
    }
    std::string::size_type dot = name.find('.');
    // Text is required on both sides of the dot: "eth0.10" gives "eth0", while ".10" and "eth0."
    // are returned unchanged.
    if (dot != std::string::npos && dot > 0 && dot + 1 < name.size()) {
        return name.substr(0, dot);
    }
    return name;
}

int HANetGetInterfaceInfo(QUEL_NET_IF_INFO* records, int room, int kinds) {
    const int n = network_internal::ListInterfaceInfo(records, room, kinds, true);
    // Callers see a single error value; the overflow code -2 stays internal.
    return n < 0 ? -1 : n;
}

int HANetBondGet(const char* ifname, QUELLINKAGGROPT* bond) {
    if (ifname == nullptr || bond == nullptr) {
        HA_LOG(ERROR, "%s", strerror(EINVAL));
        return -1;
    }
    switch (HAGetInterfaceType(ifname)) {
        case HA_IF_TYPE_BOND:
            // The kernel bond is looked up without its VLAN suffix, so "bond0.5" asks for "bond0".
            // The Open vSwitch call below gets the name as given.
            if (QUELNetLinkAggrGet(HAUnbiasedIfname(ifname).c_str(), bond) < 0) {
                HA_LOG(ERROR, "Failed to get bonding device (%s)", ifname);
                return -1;
            }
            return 0;
        case HA_IF_TYPE_OVS_BOND:
            if (QUEL::OVS::OVSBondGet(ifname, bond) < 0) {
                HA_LOG(ERROR, "Failed to get ovs bonding device (%s)", ifname);
                return -1;
            }
            return 0;
        default:
            HA_LOG(WARN, "Not a bond interface");
            return -1;
    }
}

int HANetVlanGet(const char* ifname, QLIB_VLAN* vlan) {
    if (ifname == nullptr || vlan == nullptr) {
        HA_LOG(ERROR, "%s", strerror(EINVAL));
        return -1;
    }
    int rc = -1;
    switch (HAGetInterfaceType(ifname)) {
        case HA_IF_TYPE_PORT:
        case HA_IF_TYPE_BOND:
            // The full name is passed on, suffix included, since the suffix tells the VLAN
            // interface from its parent. Results that are not negative reach the caller unchanged.
            rc = QLIBNetVlanGet(ifname, vlan);
            if (rc < 0) {
                HA_LOG(ERROR, "Failed to get device(%s) vlan information", ifname);
            }
            return rc;
        case HA_IF_TYPE_OVS_PORT:
        case HA_IF_TYPE_OVS_BOND:
            rc = QUEL::OVS::OVSVlanGet(ifname, vlan);
            if (rc < 0) {
                HA_LOG(ERROR, "Failed to get ovs device(%s) vlan information", ifname);
            }
            return rc;
        default:
            HA_LOG(WARN, "Not a support interface");
            return -1;
    }
}

int HANetBondEnum(PQLIBSZLIST& list) {
    // Open vSwitch names are gathered in a list of their own and merged at the end. If that part
    // fails, the caller's list may already hold the kernel bonds although -1 is returned.
    std::unique_ptr<QLIBSZLIST, ListDeleter> ovsBonds(QLIBCSzListAlloc(kOvsBondListSize));
    if (!ovsBonds) {
        HA_LOG(ERROR, "Failed to alloc pslOVSBondResult");
        return -1;
    }
    const int n = QUELNetLinkAggrEnum(&list);
    if (n == -1) {
        HA_LOG(ERROR, "Failed to enum linux bond list");
        return -1;
    }
    if (QUEL::OVS::IsOVSRunning() != 1) {
        return n;
    }
    std::set<std::string> names;
    if (QUEL::OVS::ListInterface(names) != 0) {
        HA_LOG(ERROR, "Failed to get ovs interface");
        HA_LOG(ERROR, "Failed to enum ovs bond list");
        return -1;
    }
    int k = 0;
    for (const std::string& name : names) {
        if (name.find("bond") == std::string::npos) {
            continue;
        }
        // The push takes the address of the pointer and may replace it, so ownership is given up
        // before the call and taken back afterwards, before the result is checked. This way the
        // list is freed on the error path too.
        QLIBSZLIST* raw = ovsBonds.release();
        const int pushed = QLIBCSzListPush(&raw, name.c_str());
        ovsBonds.reset(raw);
        if (pushed != 0) {
            HA_LOG(ERROR, "Failed to enum ovs bond list");
            return -1;
        }
        ++k;
    }
    // Here 0 means failure, the opposite of the push above.
    if (QLIBCSzListOr(&list, ovsBonds.get()) == 0) {
        HA_LOG(ERROR, "Failed to or two lists");
        return -1;
    }
    return n + k;
}

// On success the caller owns the array and releases it with free. With no VLANs the result is 0
// with a null array and a zero count. On failure neither output is written.
int HANetVlanEnum(QLIB_VLAN** vlans, int* count) {
    if (vlans == nullptr || count == nullptr) {
        return -1;
    }
    QLIB_VLAN* native = nullptr;
    int nativeCount = 0;
    if (QLIBNetVlanEnum(&native, &nativeCount) == -1) {
        HA_LOG(ERROR, "Failed to enum vlans");
        return -1;
    }
    // From here on every return frees the kernel list, including the error returns below.
    std::unique_ptr<QLIB_VLAN, decltype(&free)> owned(native, &free);
    // Any number of Open vSwitch VLANs: the list grows as they are found.
    std::vector<QLIB_VLAN> ovs;
    if (QUEL::OVS::IsOVSRunning() == 1) {
        std::set<std::string> names;
        if (QUEL::OVS::ListInterface(names) != 0) {
            HA_LOG(ERROR, "Failed to get ovs interfaces");
            HA_LOG(ERROR, "Failed to get ovs vlans");
            return -1;
        }
        for (const std::string& name : names) {
            QLIB_VLAN vlan;
            memset(&vlan, 0, sizeof(vlan));
            const int rc = QUEL::OVS::OVSVlanGet(name, &vlan);
            // Three outcomes: -1 aborts the whole listing, 1 adds the record, and other values
            // leave the interface out.
            if (rc == -1) {
                HA_LOG(ERROR, "Failed to get ovs interface(%s) vlan id", name.c_str());
                HA_LOG(ERROR, "Failed to get ovs vlans");
                return -1;
            }
            if (rc == 1) {
                ovs.push_back(vlan);
            }
        }
    }
    const size_t total = static_cast<size_t>(nativeCount < 0 ? 0 : nativeCount) + ovs.size();
    QLIB_VLAN* result = nullptr;
    if (total > 0) {
        // Both sources are copied into one calloc block, kernel VLANs first, so that a single free
        // is enough for the caller.
        result = static_cast<QLIB_VLAN*>(calloc(total, sizeof(QLIB_VLAN)));
        if (result == nullptr) {
            HA_LOG(ERROR, "Failed to alloc pOVSVlans");
            return -1;
        }
        size_t at = 0;
        for (int i = 0; i < nativeCount; ++i) {
            result[at++] = native[i];
        }
        for (const QLIB_VLAN& vlan : ovs) {
            result[at++] = vlan;
        }
    }
    *vlans = result;
    *count = static_cast<int>(total);
    return 0;
}

int HAGetInternalMAC(unsigned index, char* buffer, unsigned size) {
    std::string list;
    if (quelenv::node::Read(kInternalMacList, list, kMaxMacList) != quelenv::ReadResult::kRead) {
        errno = ENOENT;
        return -1;
    }
    // Computed in 64 bits, so a large index cannot wrap around to a valid line. Index 2 starts at
    // byte 26.
    const unsigned long long offset = static_cast<unsigned long long>(index) * kMacLine;
    std::string line;
    if (offset < list.size()) {
        line = list.substr(static_cast<size_t>(offset));
        // If the last line has no line end, find returns npos and the whole rest is taken.
        line = line.substr(0, line.find('\n'));
    }
    // An index past the end leaves the line empty and fails here as well, so a missing entry and a
    // malformed one both give ENOSYS.
    if (line.size() != 12) {
        errno = ENOSYS;
        return -1;
    }
    for (char c : line) {
        if (!IsHexDigit(c)) {
            errno = ENOSYS;
            return -1;
        }
    }
    std::string mac;
    for (size_t i = 0; i < 12; i += 2) {
        if (!mac.empty()) {
            mac += ":";
        }
        mac += line.substr(i, 2);
    }
    HA_LOG(NOTICE, "internal mac of %d: %s", static_cast<int>(index), mac.c_str());
    // Twelve digits and five colons make 17 characters, so the buffer needs at least 18 bytes.
    if (buffer == nullptr || mac.size() >= size) {
        errno = ENOMEM;
        return -1;
    }
    return HASnprintf(buffer, size, "%s", mac.c_str());
}

namespace QUEL {
namespace HA {
namespace Lib {
namespace Network {

bool HasMonitoredIF() {
    for (int i = 0; i < HA_CONF_SLOT_COUNT; ++i) {
        char enabled[kEnabledSize] = {0};
        // A slot that cannot be read is logged and skipped, so one failed read does not hide an
        // enabled interface in another slot. Only the exact text "true" counts.
        if (QUELHAGetConf(HA_CONF_HA_IF_ENABLED, i, enabled, sizeof(enabled)) < 0) {
            HA_LOG(WARN, "Failed to get ha_if_enabled[%d] in ha.conf", i);
        } else if (FieldText(enabled) == "true") {
            return true;
        }
        char bondEnabled[kEnabledSize] = {0};
        if (QUELHAGetConf(HA_CONF_HA_BOND_IF_ENABLED, i, bondEnabled, sizeof(bondEnabled)) < 0) {
            HA_LOG(WARN, "Failed to get ha_bond_if_enabled[%d] in ha.conf", i);
        } else if (FieldText(bondEnabled) == "true") {
            return true;
        }
    }
    return false;
}

bool GetMonitoredIFs(std::vector<std::string>& ifnames) {
    if (!QUEL::HA::Lib::Util::Network::GetAllHAIF(ifnames)) {
        HA_LOG(ERROR, "Failed to get all ha interfaces");
        return false;
    }
    return true;
}

bool IsIFMonitored(const std::string& ifname) {
    return QUEL::HA::Lib::Util::Network::IsHAIFEnabled(ifname);
}

}  // namespace Network
}  // namespace Lib
}  // namespace HA
}  // namespace QUEL
