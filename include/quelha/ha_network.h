// Interface names shared by the cluster code (unit "ha_network").
#pragma once

#include <string>

#include <quelplatform/network.h>

// The node-independent name of an interface: both nodes of a pair may differ only in whether
// Open vSwitch runs or in a VLAN suffix. A name containing "ovs_" loses its first four
// characters (ovs_bond0 gives bond0); otherwise a name with a non-empty part before and after
// its first dot gives the part before it (eth0.100 gives eth0); any other name is returned as it
// is.
std::string HAUnbiasedIfname(const std::string& name);

// Lists this node's interfaces of the kinds (a QUEL_NIC_ENUM mask) into at most room records.
// The number of records written, or -1 on failure (the platform error is set).
int HANetGetInterfaceInfo(QUEL_NET_IF_INFO* records, int room, int kinds);
