// Open vSwitch library stand-in: the bonds of Open vSwitch, from the section "ovs" of the network
// state.
#include <string.h>

#include <string>

#include "common/state_file_internal.h"
#include "network/net_internal.h"
#include "quelplatform/network.h"
#include "quelplatform/qlibc.h"

namespace QUEL {
namespace OVS {

namespace {

BOND_MODE ModeOf(const std::string& text) {
    if (text == "active-backup") {
        return BOND_MODE_ACTIVE_BACKUP;
    }
    if (text == "balance-slb") {
        return BOND_MODE_BALANCE_SLB;
    }
    if (text == "balance-tcp") {
        return BOND_MODE_BALANCE_TCP;
    }
    return BOND_MODE_NONE;
}

}  // namespace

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
    bond->mode = ModeOf(it->second.mode);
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

}  // namespace OVS
}  // namespace QUEL
