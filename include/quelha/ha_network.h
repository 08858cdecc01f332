// Interface names shared by the cluster code (unit "ha_network").
#pragma once

#include <quelha/export.h>

#include <string>

#include <quelplatform/network.h>

// The node-independent name of an interface: both nodes of a pair may differ only in whether
// Open vSwitch runs or in a VLAN suffix. A name containing "ovs_" loses its first four
// characters (ovs_bond0 gives bond0); otherwise a name with a non-empty part before and after
// its first dot gives the part before it (eth0.100 gives eth0); any other name is returned as it
// is.
QUELHA_EXPORT std::string HAUnbiasedIfname(const std::string& name);

// Lists this node's interfaces of the kinds (a QUEL_NIC_ENUM mask) into at most room records.
// The number of records written, or -1 on failure (the platform error is set).
QUELHA_EXPORT int HANetGetInterfaceInfo(QUEL_NET_IF_INFO* records, int room, int kinds);
