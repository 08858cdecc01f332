// Shared pieces of the network library stand-in: the network state document
// (".platform/network.json"), the typed record of one interface and the checked whole state
// (interfaces, bonds, Open vSwitch). Internal to libquelplatform.
#pragma once

#include <json/json.h>

#include <stdint.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "qlibc/qlibc_internal.h"
#include "quelplatform/export.h"
#include "quelplatform/network.h"

namespace quelnet {

// Sets the platform error with the source file (its path below platform/src) and the line.
#define QUELNET_ERROR(code) ::qlibc_internal::SetError((code), __FILE__, __LINE__)

// Longest texts of an interface record (without the terminator), as QUEL_NET_IF_INFO holds them.
constexpr size_t kMaxIfName = 15;
constexpr size_t kMaxAddress = 63;
constexpr size_t kMaxMac = 19;

// One entry of "interfaces", checked and with its defaults filled in.
struct Interface {
    std::string kind = "port";  // "port", "bond", "vlan", "ovs_port", "ovs_bond", "bridge"
    std::string ip;
    std::string mask;
    std::string haIp;  // the cluster's HA address while it is placed on the interface
    std::string haMask;
    std::string gateway;
    std::string dns;
    std::string bridge;                   // the bridge the interface is a member of
    std::vector<std::string> neighbours;  // addresses other hosts use on its network
    bool bondingPassive = false;          // a backup member of a bond
    std::vector<std::string> ipv6;        // its IPv6 addresses, "address/prefix"
    std::string mac;
    int link = 0;  // QUEL_NET_LINK_*
    int mtu = 1500;
    int mtuConfig = 1500;
    bool dhcp = false;
    bool enabled = true;
    int speed = 0;         // Mb/s
    int maxSpeed = 0;      // Mb/s
    bool internal = true;  // a built-in port, not one of an expansion card
};

// Reads ".platform/network.json". A missing file is a node without interfaces (an empty object);
// false, with the platform error set, when the file cannot be read, is too large, does not parse
// or is not an object.
// Exported (like the few internals below that carry the mark): the web-API program's network
// methods read and change the state with them.
QUELPLATFORM_EXPORT bool LoadState(Json::Value& state);

// Finds the interface of that name: 1 found (record filled), 0 no such interface, -1 when the
// state or the entry is malformed (the platform error is set).
int FindInterface(const Json::Value& state, const std::string& name, Interface& record);

// A name that can be an interface's: 1 to 15 characters, no NUL, no "/".
QUELPLATFORM_EXPORT bool ValidName(const std::string& name);

// At most this many IPv6 addresses per interface.
constexpr size_t kMaxIpv6 = 64;

// Natural name order: runs of digits compare by their value (eth2 before eth10).
struct QUELPLATFORM_EXPORT NaturalLess {
    bool operator()(const std::string& a, const std::string& b) const;
};

// A bond and its member ports, in the order of the state.
struct Bond {
    std::string mode;
    std::vector<std::string> slaves;
};

// The whole network state, checked: every entry of "interfaces", the native bonds of "bonds" and
// the Open vSwitch section "ovs".
// A VLAN of the "vlans" section.
struct Vlan {
    std::string base;
    int id = 0;
};

struct QUELPLATFORM_EXPORT Topology {
    std::map<std::string, Interface, NaturalLess> interfaces;
    std::map<std::string, Bond, NaturalLess> bonds;
    std::map<std::string, Vlan, NaturalLess> vlans;
    bool ovsRunning = false;
    std::map<std::string, Bond, NaturalLess> ovsBonds;

    // Whether the interface belongs to Open vSwitch: an entry of kind "ovs_port" or "ovs_bond".
    bool IsOvsInterface(const std::string& name) const;
    // The bond (native or Open vSwitch) the port is a member of; empty when none.
    std::string BondOf(const std::string& port) const;
};

// Reads, changes and writes the network state under an exclusive flock of kStateLock: change
// gets the parsed document and its checked topology and returns 1 to write the document, 0 to
// leave it (the result is then 0) or -1 to refuse (the result is -1; change sets the platform
// error). A document that cannot be read or checked fails with QLIBC_ERR_FILE. The result: 0
// written or left, -1 refused or failed.
QUELPLATFORM_EXPORT int ChangeState(
    const std::function<int(Json::Value& state, const Topology& topology)>& change);

// The same for a change of one interface's entry, which alone is checked (as the calls that look
// at one interface check only its entry): change gets the entry (an object) and its typed record.
// No such interface fails with QLIBC_ERR_INVALID.
int ChangeInterface(const std::string& name,
                    const std::function<int(Json::Value& entry, const Interface& record)>& change);

// A valid IPv4 text; its value in host order.
QUELPLATFORM_EXPORT bool ParseIPv4(const std::string& text, uint32_t& value);
// A contiguous IPv4 netmask other than 0.0.0.0.
QUELPLATFORM_EXPORT bool ValidNetmask(const std::string& text);
// The dotted text of an address in host order.
std::string IPv4Text(uint32_t value);

// Copies a VLAN into a record (zeroed first).
void FillVlan(const std::string& name, const Vlan& vlan, QLIB_VLAN* record);

// The Open vSwitch bond-mode texts, BOND_MODE 1..3.
extern const char* const kOvsModeNames[3];

// Reads and checks the whole state. False, with the platform error set, when the file cannot be
// read or any part of it is malformed.
QUELPLATFORM_EXPORT bool LoadTopology(Topology& topology);

// Copies an interface into a record (zeroed first), texts cut to their fields.
void FillIfInfo(const std::string& name, const Interface& record, QUEL_NET_IF_INFO* info);

// Writes the state whole (temporary file and rename). False, with the platform error set, on
// failure. Callers serialise their read-modify-write with an exclusive hacore::StateLock of
// kStateLock.
bool SaveState(const Json::Value& state);

// The lock file (inside ".platform/locks/") of changes of the network state.
extern const char* const kStateLock;

}  // namespace quelnet
