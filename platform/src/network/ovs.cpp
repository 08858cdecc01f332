// Open vSwitch library stand-in: the running state, the interfaces, bonds and VLANs of Open
// vSwitch and their changes, from the section "ovs" and the "ovs_port" / "ovs_bond" entries of the
// network state.
#include <string.h>

#include <string>

#include "common/state_file_internal.h"
#include "network/net_internal.h"
#include "quelplatform/network.h"
#include "quelplatform/qlibc.h"

namespace QUEL {
namespace OVS {

namespace {

// Reads and changes the Open vSwitch side of the network state: its interfaces, its bonds and the
// VLANs on top of them. A native port eth0 is handed over by adding an entry "ovs_eth0"; a bond
// then replaces such entries with one of its own and lists the plain port names in the "ovs"
// section. Each change runs inside ChangeState, works from the checked topology and returns 1 to
// have the document written. The changes and listings fail while Open vSwitch does not run.
const char* const kPrefix = "ovs_";
// Must stay the length of kPrefix: HasPrefix compares this many characters and AddInterface counts
// them towards the name limit.
const size_t kPrefixLength = 4;

bool HasPrefix(const std::string& name) {
    return name.compare(0, kPrefixLength, kPrefix) == 0 && name.size() > kPrefixLength;
}

// Loads the topology; false (the platform error set) when it cannot, or when Open vSwitch does
// not run (QLIBC_ERR_INVALID).
bool LoadRunning(quelnet::Topology& t) {
    if (!quelnet::LoadTopology(t)) {
        return false;
    }
    if (!t.ovsRunning) {
        QUELNET_ERROR(QLIBC_ERR_INVALID);
        return false;
    }
    return true;
}

}  // namespace

// Modes 1 to 3 sit at indexes 0 to 2 of kOvsModeNames. Any other value gives an empty text, which
// OVSBondCreate uses to refuse a mode.
std::string ModeToStr(BOND_MODE mode) {
    if (mode >= BOND_MODE_ACTIVE_BACKUP && mode <= BOND_MODE_BALANCE_TCP) {
        return quelnet::kOvsModeNames[mode - 1];
    }
    return std::string();
}

BOND_MODE StrToMode(const std::string& text) {
    for (int i = 0; i < 3; ++i) {
        if (text == quelnet::kOvsModeNames[i]) {
            return static_cast<BOND_MODE>(i + 1);
        }
    }
    return BOND_MODE_NONE;
}

int OVSBondGet(const std::string& name, QUELLINKAGGROPT* bond) {
    if (bond == nullptr) {
        QUELNET_ERROR(QLIBC_ERR_INVALID);
        return -1;
    }
    memset(bond, 0, sizeof(*bond));
    if (!quelnet::ValidName(name)) {
        QUELNET_ERROR(QLIBC_ERR_INVALID);
        return -1;
    }
    quelnet::Topology t;
    if (!quelnet::LoadTopology(t)) {
        return -1;
    }
    auto it = t.ovsBonds.find(name);
    if (!t.ovsRunning || it == t.ovsBonds.end()) {
        QUELNET_ERROR(QLIBC_ERR_INVALID);
        return -1;
    }
    state_file::CopyField(bond->szName, sizeof(bond->szName), name);
    bond->mode = StrToMode(it->second.mode);
    // The state holds at most QUEL_LINKAGGR_MAX_SLAVES members (checked when it was read).
    for (const std::string& slave : it->second.slaves) {
        if (bond->slaveCount == QUEL_LINKAGGR_MAX_SLAVES) {
            break;
        }
        state_file::CopyField(bond->szSlaves[bond->slaveCount], sizeof(bond->szSlaves[0]), slave);
        ++bond->slaveCount;
    }
    return 0;
}

int IsOVSRunning() {
    quelnet::Topology t;
    if (!quelnet::LoadTopology(t)) {
        return -1;
    }
    return t.ovsRunning ? 1 : 0;
}

int ListInterface(std::set<std::string>& names) {
    names.clear();
    quelnet::Topology t;
    if (!LoadRunning(t)) {
        return -1;
    }
    for (const auto& entry : t.interfaces) {
        if (t.IsOvsInterface(entry.first)) {
            names.insert(entry.first);
        }
    }
    // A VLAN counts as an Open vSwitch interface through its base, whatever the kind of its own
    // entry.
    for (const auto& vlan : t.vlans) {
        if (t.IsOvsInterface(vlan.second.base)) {
            names.insert(vlan.first);
        }
    }
    return 0;
}

// Gives 1 with the record filled for a VLAN on an Open vSwitch interface, 0 for an Open vSwitch
// interface that is no such VLAN, and -1 for other names.
int OVSVlanGet(const std::string& name, QLIB_VLAN* vlan) {
    if (vlan == nullptr || !quelnet::ValidName(name)) {
        QUELNET_ERROR(QLIBC_ERR_INVALID);
        return -1;
    }
    memset(vlan, 0, sizeof(*vlan));
    quelnet::Topology t;
    if (!LoadRunning(t)) {
        return -1;
    }
    auto it = t.vlans.find(name);
    if (it != t.vlans.end() && t.IsOvsInterface(it->second.base)) {
        quelnet::FillVlan(it->first, it->second, vlan);
        return 1;
    }
    if (t.IsOvsInterface(name)) {
        return 0;
    }
    QUELNET_ERROR(QLIBC_ERR_INVALID);
    return -1;
}

int RemoveInterface(const std::string& name) {
    if (!quelnet::ValidName(name)) {
        QUELNET_ERROR(QLIBC_ERR_INVALID);
        return -1;
    }
    return quelnet::ChangeState([&](Json::Value& state, const quelnet::Topology& t) {
        if (!t.ovsRunning || !t.IsOvsInterface(name)) {
            QUELNET_ERROR(QLIBC_ERR_INVALID);
            return -1;
        }
        state["interfaces"].removeMember(name);
        // A bond stands in two sections, and both entries go in the same write; a port has only
        // the first.
        if (t.ovsBonds.count(name) != 0) {
            state["ovs"]["bonds"].removeMember(name);
        }
        return 1;
    });
}

int AddInterface(const std::string& port) {
    // The prefix must fit too: 11 characters plus 4 make 15 and pass, 12 fail.
    if (!quelnet::ValidName(port) || port.size() + kPrefixLength > quelnet::kMaxIfName) {
        QUELNET_ERROR(QLIBC_ERR_INVALID);
        return -1;
    }
    const std::string name = kPrefix + port;
    return quelnet::ChangeState([&](Json::Value& state, const quelnet::Topology& t) {
        // The port must be a native one, free of any bond and not yet handed over. Its own entry
        // stays, and the new one beside it starts with a copy of its link.
        auto it = t.interfaces.find(port);
        if (!t.ovsRunning || it == t.interfaces.end() || it->second.kind != "port" ||
            !t.BondOf(port).empty() || t.interfaces.count(name) != 0) {
            QUELNET_ERROR(QLIBC_ERR_INVALID);
            return -1;
        }
        Json::Value entry(Json::objectValue);
        entry["kind"] = "ovs_port";
        entry["link"] = it->second.link == QUEL_NET_LINK_UP ? "up" : "down";
        entry["enabled"] = true;
        state["interfaces"][name] = entry;
        return 1;
    });
}

int OVSBondCreate(const std::string& name, BOND_MODE mode, const std::vector<std::string>& ports) {
    if (!quelnet::ValidName(name) || !HasPrefix(name) || ModeToStr(mode).empty() || ports.empty() ||
        ports.size() > QUEL_LINKAGGR_MAX_SLAVES) {
        QUELNET_ERROR(QLIBC_ERR_INVALID);
        return -1;
    }
    return quelnet::ChangeState([&](Json::Value& state, const quelnet::Topology& t) {
        // A bond can be listed in the "ovs" section without an interface entry, so both places are
        // checked for the name.
        if (!t.ovsRunning || t.interfaces.count(name) != 0 || t.ovsBonds.count(name) != 0) {
            QUELNET_ERROR(QLIBC_ERR_INVALID);
            return -1;
        }
        bool link = false;
        Json::Value slaves(Json::arrayValue);
        for (size_t i = 0; i < ports.size(); ++i) {
            // Callers give plain names: "eth0" must already have its "ovs_eth0" entry, so
            // AddInterface comes first.
            auto port = t.interfaces.find(kPrefix + ports[i]);
            if (!quelnet::ValidName(ports[i]) || port == t.interfaces.end() ||
                port->second.kind != "ovs_port") {
                QUELNET_ERROR(QLIBC_ERR_INVALID);
                return -1;
            }
            for (size_t j = 0; j < i; ++j) {
                if (ports[j] == ports[i]) {
                    QUELNET_ERROR(QLIBC_ERR_INVALID);
                    return -1;
                }
            }
            link = link || port->second.link == QUEL_NET_LINK_UP;
            slaves.append(ports[i]);
        }
        // Runs after the checks on all ports have passed. The members' "ovs_" entries give way to
        // the bond's entry, while the native port entries stay.
        for (const std::string& port : ports) {
            state["interfaces"].removeMember(kPrefix + port);
        }
        Json::Value bond(Json::objectValue);
        bond["mode"] = ModeToStr(mode);
        bond["slaves"] = slaves;
        state["ovs"]["bonds"][name] = bond;
        Json::Value entry(Json::objectValue);
        entry["kind"] = "ovs_bond";
        entry["link"] = link ? "up" : "down";
        entry["enabled"] = true;
        state["interfaces"][name] = entry;
        return 1;
    });
}

}  // namespace OVS
}  // namespace QUEL

extern "C" {

// Gives the number of members for a bond, 1 for a single port, and 0 for an interface outside Open
// vSwitch or while it does not run. A bond of eth0 and eth1 gives 2.
int QLIBNetOVSIfIsMaster(const char* ifname) {
    if (ifname == nullptr || !quelnet::ValidName(ifname)) {
        QUELNET_ERROR(QLIBC_ERR_INVALID);
        return -1;
    }
    quelnet::Topology t;
    if (!quelnet::LoadTopology(t)) {
        return -1;
    }
    if (!t.ovsRunning || !t.IsOvsInterface(ifname)) {
        return 0;
    }
    auto bond = t.ovsBonds.find(ifname);
    if (bond != t.ovsBonds.end()) {
        return static_cast<int>(bond->second.slaves.size());
    }
    // The lookup cannot miss, since IsOvsInterface is true only for a name with an entry.
    return t.interfaces.at(ifname).kind == "ovs_port" ? 1 : 0;
}

}  // extern "C"
