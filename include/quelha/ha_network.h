// Interface names, bonds, VLANs, internal MAC addresses and monitored interfaces shared by the
// cluster code, the interface listing, and the check of both nodes' network settings (unit
// "ha_network").
#pragma once

#include <quelha/export.h>

#include <string>
#include <vector>

#include <json/json.h>

#include <quelplatform/network.h>
#include <quelplatform/qlibc.h>

// The node-independent name of an interface: both nodes of a pair may differ only in whether
// Open vSwitch runs or in a VLAN suffix. A name beginning with "ovs_" loses those four
// characters (ovs_bond0 gives bond0, ovs_eth0.10 gives eth0.10); otherwise a name with a
// non-empty part before and after its first dot gives the part before it (eth0.100 gives eth0);
// any other name is returned as it is.
QUELHA_EXPORT std::string HAUnbiasedIfname(const std::string& name);

// Lists this node's interfaces of the kinds (a QUEL_NIC_ENUM mask) into at most room records.
// While Open vSwitch runs and the kinds ask for the physical ports, each Open vSwitch bond is
// replaced by the records of its member ports, in the bond's place. The number of records
// written, or -1 on failure (ERROR "Out of range" when the members do not fit).
QUELHA_EXPORT int HANetGetInterfaceInfo(QUEL_NET_IF_INFO* records, int room, int kinds);

// The bond record of a native bond (its unbiased name) or an Open vSwitch bond. 0, or -1.
QUELHA_EXPORT int HANetBondGet(const char* ifname, QUELLINKAGGROPT* bond);
// The VLAN record of a VLAN of the native network or of Open vSwitch: the platform's result (1 a
// VLAN, 0 none), negative on failure.
QUELHA_EXPORT int HANetVlanGet(const char* ifname, QLIB_VLAN* vlan);
// Pushes the names of the native bonds, then merges the Open vSwitch interfaces whose names hold
// "bond". The number of bonds (native and Open vSwitch ones counted), or -1.
QUELHA_EXPORT int HANetBondEnum(PQLIBSZLIST& list);
// Every VLAN, native ones first: *vlans an array (allocated with malloc, freed by the caller
// with free; null when there is none) of *count records. 0, or -1.
QUELHA_EXPORT int HANetVlanEnum(QLIB_VLAN** vlans, int* count);
// The MAC address of internal port index ("xx:xx:xx:xx:xx:xx") from
// "/proc/sys/kernel/quel_mac_addresses". HASnprintf's result, or -1 with errno ENOENT (no list),
// ENOSYS (no such line, or not 12 hexadecimal digits) or ENOMEM (the buffer is too small).
QUELHA_EXPORT int HAGetInternalMAC(unsigned index, char* buffer, unsigned size);

// ---- Network settings check ----------------------------------------------------------------
// On the active node: whether the network settings of both nodes fit the HA setup, written with
// every interface record of both nodes to "/var/run/ha/check_net_setting.result". True when
// written, and when the cluster's IP resource does not run (nothing to check, nothing written).
QUELHA_EXPORT bool HACheckNetworkSettings();
// Writes the result file whole.
QUELHA_EXPORT bool HASetCheckNetworkSettingResult(const Json::Value& result);
// The result file's content; a null value when it is missing or cannot be parsed.
QUELHA_EXPORT Json::Value HAGetCheckNetworkSettingResult();

namespace QUEL {
namespace HA {
namespace Lib {
namespace Network {

// Whether any HA slot or HA bond slot is enabled.
QUELHA_EXPORT bool HasMonitoredIF();
// The interfaces of the enabled HA slots.
QUELHA_EXPORT bool GetMonitoredIFs(std::vector<std::string>& ifnames);
// Whether the interface's HA address is enabled.
QUELHA_EXPORT bool IsIFMonitored(const std::string& ifname);

}  // namespace Network
}  // namespace Lib
}  // namespace HA
}  // namespace QUEL
