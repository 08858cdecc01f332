// The cluster's network fields of the HA configuration (unit "ha"): the HA interface slots and
// HA bond slots, the MAC addresses of the LAN ports of both nodes, the begin time and the hybrid
// model fields, checked and repaired; the slots moved onto VLANs and back and cleared for bonds
// that are gone; the passive's MAC addresses sent to the active ("PAS_MAC ") and stored there;
// and the settings that must be off before a pair is formed (PPPoE, IPv6) or that tell how an
// interface takes its address.
//
// HA configuration items and their keys in "/usr/quel/etc/packages/Pairvault/ha.conf":
//   5 (index 0)      earlier bond mode of the heartbeat interface, created empty when missing
//   20 (index 0)     "begin_time": the cluster's begin time, decimal seconds since 1970
//   21, 23, 24, 29   "is_hybrid" ("true"/"false"), "model0", "model1", the reserved hybrid field
//   30..33 (0..11)   "ha_if%d", "ha_ip%d", "ha_netmask%d", "ha_if_enabled%d"
//   34..37 (0..11)   "ha_bond_if%d", "ha_bond_ip%d", "ha_bond_netmask%d", "ha_bond_if_enabled%d"
//   47 (0..11)       this node's MAC address of LAN port i
//   48 (0..11)       the passive's MAC address of LAN port i, as the active keeps it
// A MAC address is written "%02x:%02x:%02x:%02x:%02x:%02x".
#pragma once

#include <quelha/export.h>

#include <map>
#include <string>

// The file of the passive's MAC addresses sent with "PAS_MAC ": one line "<index>=<mac>" per
// port whose address item 47 lacks or holds otherwise. As the active receives it, its first line
// is the message's 8-byte code.
#define HA_PASSIVE_MAC_FILE "/tmp/.ha_mac_addr"

// Checks and repairs the fields for the role (1 active: this node's MACs and both nodes' MAC keys,
// the HA slots, the bond slots; 2 passive: the MACs sent to the active; any other: neither), then
// the hybrid fields, the begin time, item 5 and, on a hybrid pair, the models' compatibility.
// Every check runs; 1 when all passed, 0 otherwise.
QUELHA_EXPORT int HAChkAndFillConf(int role);
// Creates each missing key of the twelve HA slots: the port name of the slot ("eth%d", or
// "ovs_eth%d" while Open vSwitch runs), an empty address and netmask, "false". Keys that are
// there, empty ones included, stay. 1, or 0 when a key cannot be read or written.
QUELHA_EXPORT int HAChkAndFillHAIfInfo();
// Creates each missing key of the twelve HA bond slots, empty. Always 1.
QUELHA_EXPORT int HAChkAndFillBondInfo();
// Keeps a valid begin time (decimal digits only, 1 to 2^64-2); otherwise writes this node's
// "BEGIN_TIME" of the cluster manager when that is valid, else the current time. 1, or 0 when
// it cannot be written.
QUELHA_EXPORT int HAChkAndFillBeginTime();
// The MAC addresses of this node's LAN ports 0 to 11 that item 47 lacks or holds otherwise, by
// port index (the internal MAC for the built-in ports). 1 listed, 0 failure.
QUELHA_EXPORT int HAGetInternalMACs(std::map<int, std::string>& macs);
// Writes every MAC address of HAGetInternalMACs to item 47 and creates the missing keys of items
// 47 and 48 empty. 1, or 0 when a step failed.
QUELHA_EXPORT int HAChkAndFillActiveMac();
// On the passive: sends the MAC addresses of HAGetInternalMACs to the active ("PAS_MAC " with
// HA_PASSIVE_MAC_FILE). 0 nothing to send or sent, -1 failure.
QUELHA_EXPORT int HAChkPassiveMac();
// On the active: stores the MAC addresses of a received "PAS_MAC " file in item 48. Only a line
// with an index 0 to 11 and an empty MAC or six pairs of hexadecimal digits joined by ":" is
// stored; any other line that names an index is refused. 1 all stored, 0 failure.
QUELHA_EXPORT int HAFillPassiveMac(const char* path);
// Fills the empty bond slots whose bond exists and clears the slots of bonds that are gone; with
// no bond at all, clears every bond slot. 1, or 0 when the bonds cannot be listed.
QUELHA_EXPORT int HAChkAndSetBondIF();
// Moves HA slots and HA bond slots onto the VLAN of their interface, and back when the VLAN is
// gone. 1, or 0 when the VLANs cannot be listed.
QUELHA_EXPORT int HAChkAndSetVlanIF();
// Points the slot (kind "bond": the HA bond slot; any other: the HA slot) at the interface and
// clears its address and netmask and its enabled flag.
QUELHA_EXPORT void HASetVlanIFConf(int slot, const char* kind, const char* name);
// PPPoE ("pppoe_enable" of "/etc/quelinfo.conf", "yes" in any case): 0 off, or turned off (disable
// non-zero); 1 on while disable is 0; -1 the setting cannot be read or the service not turned off.
QUELHA_EXPORT int HAPPPOEChkAndDisable(int disable);
// IPv6 on the interfaces that carry this node's addresses: 0 none has an IPv6 address, or all were
// turned off (disable non-zero); 1 one has while disable is 0; -1 failure.
QUELHA_EXPORT int HAIPv6CheckAndDisable(int disable);
// How the interface takes its address: 1 a static address (ip and size are passed to the network
// library, which copies the address into ip), 2 DHCP, 3 a passive member of a bond, 0 none of
// these or a null or empty name.
QUELHA_EXPORT int HACheckStaticIP(const char* name, char* ip, int size);
