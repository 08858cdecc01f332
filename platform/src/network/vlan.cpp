// Network library stand-in: the VLANs of the native network, from the section "vlans" of the
// network state (a VLAN whose base is an Open vSwitch interface belongs to Open vSwitch, ovs.cpp).
#include <stdlib.h>
#include <string.h>

#include <string>

#include "common/state_file_internal.h"
#include "network/net_internal.h"
#include "quelplatform/network.h"
#include "quelplatform/qlibc.h"

namespace quelnet {

// Clears the record before filling it, so it may be handed uninitialised memory.
void FillVlan(const std::string& name, const Vlan& vlan, QLIB_VLAN* record) {
    memset(record, 0, sizeof(*record));
    state_file::CopyField(record->szName, sizeof(record->szName), name);
    state_file::CopyField(record->szBase, sizeof(record->szBase), vlan.base);
    record->id = vlan.id;
}

}  // namespace quelnet

extern "C" {

// Returns 1 when found, 0 when there is no such native VLAN and -1 on failure. After the argument
// check the record is zeroed, so 0 and a failed load both leave it empty.
int QLIBNetVlanGet(const char* name, QLIB_VLAN* vlan) {
    if (name == nullptr || vlan == nullptr || !quelnet::ValidName(name)) {
        QUELNET_ERROR(QLIBC_ERR_INVALID);
        return -1;
    }
    memset(vlan, 0, sizeof(*vlan));
    quelnet::Topology t;
    if (!quelnet::LoadTopology(t)) {
        return -1;
    }
    auto it = t.vlans.find(name);
    // A VLAN on an Open vSwitch base is reported as absent, matching what QLIBNetVlanEnum leaves
    // out.
    if (it == t.vlans.end() || t.IsOvsInterface(it->second.base)) {
        return 0;
    }
    quelnet::FillVlan(it->first, it->second, vlan);
    return 1;
}

// Counts first and fills second, and hands the calloc'ed array over to the caller.
int QLIBNetVlanEnum(QLIB_VLAN** vlans, int* count) {
    if (vlans == nullptr || count == nullptr) {
        QUELNET_ERROR(QLIBC_ERR_INVALID);
        return -1;
    }
    *vlans = nullptr;
    *count = 0;
    quelnet::Topology t;
    if (!quelnet::LoadTopology(t)) {
        return -1;
    }
    size_t n = 0;
    for (const auto& vlan : t.vlans) {
        n += t.IsOvsInterface(vlan.second.base) ? 0 : 1;
    }
    // No VLANs is a success with a null list. Leaving here also avoids calloc(0), which may return
    // null and would look like a failure.
    if (n == 0) {
        return 0;
    }
    QLIB_VLAN* list = static_cast<QLIB_VLAN*>(calloc(n, sizeof(QLIB_VLAN)));
    if (list == nullptr) {
        QUELNET_ERROR(QLIBC_ERR_INVALID);
        return -1;
    }
    size_t i = 0;
    for (const auto& vlan : t.vlans) {
        // Must stay the same test as in the counting loop, or i could run past n.
        if (!t.IsOvsInterface(vlan.second.base)) {
            quelnet::FillVlan(vlan.first, vlan.second, &list[i++]);
        }
    }
    *vlans = list;
    *count = static_cast<int>(n);
    return 0;
}

}  // extern "C"
