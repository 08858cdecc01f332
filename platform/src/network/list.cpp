// Network library stand-in: the interface listing (QLIBNetGetInterfaceInfo) over the whole
// network state, with the Open vSwitch view of the network stack.
#include <string.h>

#include <set>
#include <string>

#include "network/net_internal.h"
#include "quelplatform/network.h"
#include "quelplatform/qlibc.h"

namespace {

const int kKnownKinds = QUEL_NIC_ENUM_ALL;

bool Contains(const std::vector<std::string>& names, const std::string& name) {
    for (const std::string& n : names) {
        if (n == name) {
            return true;
        }
    }
    return false;
}

// True when the port is a member of a native bond.
bool IsBondSlave(const quelnet::Topology& t, const std::string& port) {
    for (const auto& bond : t.bonds) {
        if (Contains(bond.second.slaves, port)) {
            return true;
        }
    }
    return false;
}

// The name under which the network stack shows a native port or bond: while Open vSwitch runs
// (and the present names are asked for), the Open vSwitch bond that the port is a member of, or
// the Open vSwitch interface "ovs_" + name when there is one; otherwise the name itself.
std::string PresentName(const quelnet::Topology& t, const std::string& name, bool present) {
    if (!present || !t.ovsRunning) {
        return name;
    }
    for (const auto& bond : t.ovsBonds) {
        if (Contains(bond.second.slaves, name)) {
            return bond.first;
        }
    }
    std::string ovs = "ovs_" + name;
    if (t.interfaces.count(ovs) != 0) {
        return ovs;
    }
    return name;
}

}  // namespace

extern "C" {

int QLIBNetGetInterfaceInfo(QUEL_NET_IF_INFO* records, int room, int kinds) {
    if (records == nullptr || room < 1 || (kinds & ~kKnownKinds) != 0 ||
        (kinds & (QUEL_NIC_ENUM_PHYSICAL | QUEL_NIC_ENUM_LOGICAL)) == 0) {
        QUELNET_ERROR(QLIBC_ERR_INVALID);
        return -1;
    }
    quelnet::Topology t;
    if (!quelnet::LoadTopology(t)) {
        return -1;
    }
    const bool present = (kinds & QUEL_NIC_ENUM_PRESENT_NAMES) != 0;
    std::set<std::string, quelnet::NaturalLess> names;
    for (const auto& entry : t.interfaces) {
        const std::string& name = entry.first;
        const std::string& kind = entry.second.kind;
        if ((kinds & QUEL_NIC_ENUM_PHYSICAL) != 0 && kind == "port") {
            names.insert(PresentName(t, name, present));
        }
        if ((kinds & QUEL_NIC_ENUM_LOGICAL) != 0) {
            if ((kind == "port" && !IsBondSlave(t, name)) || kind == "bond") {
                names.insert(PresentName(t, name, present));
            } else if (kind == "vlan") {
                names.insert(name);
            }
        }
    }
    int n = 0;
    for (const std::string& name : names) {
        if (n == room) {
            break;
        }
        auto it = t.interfaces.find(name);
        // An Open vSwitch bond of the "ovs" section without an entry of its own has no address
        // and an unknown link.
        quelnet::Interface record;
        if (it != t.interfaces.end()) {
            record = it->second;
        }
        quelnet::FillIfInfo(name, record, &records[n]);
        ++n;
    }
    return n;
}

int QUELNetInternalLanNumGet(void) {
    quelnet::Topology t;
    if (!quelnet::LoadTopology(t)) {
        return -1;
    }
    int n = 0;
    for (const auto& entry : t.interfaces) {
        if (entry.second.kind == "port" && entry.second.internal) {
            ++n;
        }
    }
    return n;
}

}  // extern "C"
