// Network library stand-in: native bonds (link aggregation) and the platform's bond-mode table,
// from the section "bonds" of the network state.
#include <string.h>

#include <set>
#include <string>

#include "common/state_file_internal.h"
#include "network/net_internal.h"
#include "quelplatform/network.h"
#include "quelplatform/qlibc.h"

extern "C" {

// Reads, writes and lists the native bonds of the network state through QUELLINKAGGROPT records.
// The table below ties a mode number to its name: the row index is the mode, so its order must
// match the QUEL_BOND_MODE values. The get call turns the stored name into a number through
// ModeIndex, and the set call turns the number back through the table. Reads take a checked
// Topology from LoadTopology, while a set checks the record first and then edits the document
// inside ChangeState, which holds the state lock.
const QUEL_BOND_DESC grgBondDesc[QUEL_BOND_MODE_COUNT] = {
    {"none", "no bond mode"},
    {"active-backup", "one member carries the traffic, the others stand by"},
    {"balance-xor", "members chosen by a hash of the addresses"},
    {"broadcast", "every frame on every member"},
    {"802.3ad", "dynamic link aggregation (LACP)"},
    {"balance-rr", "round robin over the members"},
    {"balance-tlb", "adaptive transmit load balancing"},
    {"balance-alb", "adaptive load balancing"},
    {"balance-slb", "source load balancing"},
    {"openvswitch", "a bond that Open vSwitch keeps"},
};

}  // extern "C"

namespace {

// The row of the mode's name; -1 when the table has none.
int ModeIndex(const std::string& name) {
    for (int i = 0; i < QUEL_BOND_MODE_COUNT; ++i) {
        if (name == grgBondDesc[i].szName) {
            return i;
        }
    }
    return -1;
}

// A mode a native bond can take.
bool SettableMode(int mode) {
    return mode > QUEL_BOND_MODE_NONE && mode < QUEL_BOND_MODE_OVS;
}

// The search stops at the field's size, since a caller's fixed field may lack a terminator; such a
// field is refused and out is left alone.
bool RecordText(const char* field, size_t size, std::string& out) {
    const void* end = memchr(field, '\0', size);
    if (end == nullptr) {
        return false;
    }
    out.assign(field, static_cast<const char*>(end) - field);
    return true;
}

}  // namespace

extern "C" {

int QUELNetLinkAggrGet(const char* name, QUELLINKAGGROPT* bond) {
    if (bond == nullptr) {
        QUELNET_ERROR(QLIBC_ERR_INVALID);
        return -1;
    }
    memset(bond, 0, sizeof(*bond));
    if (name == nullptr || !quelnet::ValidName(name)) {
        QUELNET_ERROR(QLIBC_ERR_INVALID);
        return -1;
    }
    quelnet::Topology t;
    if (!quelnet::LoadTopology(t)) {
        return -1;
    }
    auto it = t.bonds.find(name);
    if (it == t.bonds.end()) {
        QUELNET_ERROR(QLIBC_ERR_INVALID);
        return -1;
    }
    const int mode = ModeIndex(it->second.mode);
    if (mode < 0) {
        // A mode the platform does not know: the state is broken.
        QUELNET_ERROR(QLIBC_ERR_FILE);
        return -1;
    }
    state_file::CopyField(bond->szName, sizeof(bond->szName), name);
    bond->mode = mode;
    for (const std::string& slave : it->second.slaves) {
        state_file::CopyField(bond->szSlaves[bond->slaveCount], sizeof(bond->szSlaves[0]), slave);
        ++bond->slaveCount;
    }
    return 0;
}

int QUELNetLinkAggrSet(const QUELLINKAGGROPT* bond) {
    std::string name;
    // RecordText must come before ValidName, which reads the name it fills. The limits on
    // slaveCount must hold before the loop below uses it to index szSlaves.
    if (bond == nullptr || !RecordText(bond->szName, sizeof(bond->szName), name) ||
        !quelnet::ValidName(name) || bond->slaveCount < 0 ||
        bond->slaveCount > QUEL_LINKAGGR_MAX_SLAVES) {
        QUELNET_ERROR(QLIBC_ERR_INVALID);
        return -1;
    }
    std::vector<std::string> slaves;
    for (int i = 0; i < bond->slaveCount; ++i) {
        std::string slave;
        if (!RecordText(bond->szSlaves[i], sizeof(bond->szSlaves[i]), slave) ||
            !quelnet::ValidName(slave)) {
            QUELNET_ERROR(QLIBC_ERR_INVALID);
            return -1;
        }
        // A port may be named once: "eth0", "eth1", "eth0" fails at the third entry.
        for (const std::string& seen : slaves) {
            if (seen == slave) {
                QUELNET_ERROR(QLIBC_ERR_INVALID);
                return -1;
            }
        }
        slaves.push_back(slave);
    }
    // An empty member list means removal, so the mode counts only when members are given. The
    // check also guards the table lookup by bond->mode further down.
    if (!slaves.empty() && !SettableMode(bond->mode)) {
        QUELNET_ERROR(QLIBC_ERR_INVALID);
        return -1;
    }
    return quelnet::ChangeState([&](Json::Value& state, const quelnet::Topology& t) {
        if (slaves.empty()) {
            // Removal: the bond must be a native bond of this node.
            if (t.bonds.count(name) == 0) {
                QUELNET_ERROR(QLIBC_ERR_INVALID);
                return -1;
            }
            state["bonds"].removeMember(name);
            state["interfaces"].removeMember(name);
            return 1;
        }
        // A new bond may take a free name or replace a bond, but not take the name of a port or
        // another kind of interface.
        auto existing = t.interfaces.find(name);
        if (existing != t.interfaces.end() && existing->second.kind != "bond") {
            QUELNET_ERROR(QLIBC_ERR_INVALID);
            return -1;
        }
        int link = QUEL_NET_LINK_DOWN;
        for (const std::string& slave : slaves) {
            auto port = t.interfaces.find(slave);
            // BondOf covers native and Open vSwitch bonds. Membership in this same bond is
            // allowed, so its member list can be changed; a port with an "ovs_" entry is already
            // used by Open vSwitch.
            const std::string owner = t.BondOf(slave);
            if (port == t.interfaces.end() || port->second.kind != "port" ||
                (!owner.empty() && owner != name) || t.interfaces.count("ovs_" + slave) != 0) {
                QUELNET_ERROR(QLIBC_ERR_INVALID);
                return -1;
            }
            // One member with link is enough: eth0 down and eth1 up give "up".
            if (port->second.link == QUEL_NET_LINK_UP) {
                link = QUEL_NET_LINK_UP;
            }
        }
        Json::Value entry(Json::objectValue);
        entry["mode"] = grgBondDesc[bond->mode].szName;
        entry["slaves"] = Json::Value(Json::arrayValue);
        for (const std::string& slave : slaves) {
            entry["slaves"].append(slave);
        }
        state["bonds"][name] = entry;
        // An existing interface entry keeps its settings, such as its addresses; only a new bond
        // gets one here.
        if (existing == t.interfaces.end()) {
            Json::Value iface(Json::objectValue);
            iface["kind"] = "bond";
            iface["link"] = link == QUEL_NET_LINK_UP ? "up" : "down";
            state["interfaces"][name] = iface;
        }
        return 1;
    });
}

int QUELNetLinkAggrEnum(PQLIBSZLIST* list) {
    if (list == nullptr || *list == nullptr) {
        QUELNET_ERROR(QLIBC_ERR_INVALID);
        return -1;
    }
    quelnet::Topology t;
    if (!quelnet::LoadTopology(t)) {
        return -1;
    }
    int n = 0;
    for (const auto& bond : t.bonds) {
        // Names already pushed stay in the list when a later push fails.
        if (QLIBCSzListPush(list, bond.first.c_str()) != 0) {
            QUELNET_ERROR(QLIBC_ERR_INVALID);
            return -1;
        }
        ++n;
    }
    return n;
}

}  // extern "C"
