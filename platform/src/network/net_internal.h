// Shared pieces of the network library stand-in: the network state document
// (".platform/network.json"), the typed record of one interface and the checked whole state
// (interfaces, bonds, Open vSwitch). Internal to libquelplatform.
#pragma once

#include <json/json.h>

#include <map>
#include <string>
#include <vector>

#include "qlibc/qlibc_internal.h"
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
    std::string kind = "port";  // "port", "bond", "vlan", "ovs_port", "ovs_bond"
    std::string ip;
    std::string mask;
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
bool LoadState(Json::Value& state);

// Finds the interface of that name: 1 found (record filled), 0 no such interface, -1 when the
// state or the entry is malformed (the platform error is set).
int FindInterface(const Json::Value& state, const std::string& name, Interface& record);

// A name that can be an interface's: 1 to 15 characters, no NUL, no "/".
bool ValidName(const std::string& name);

// Natural name order: runs of digits compare by their value (eth2 before eth10).
struct NaturalLess {
    bool operator()(const std::string& a, const std::string& b) const;
};

// A bond and its member ports, in the order of the state.
struct Bond {
    std::string mode;
    std::vector<std::string> slaves;
};

// The whole network state, checked: every entry of "interfaces", the native bonds of "bonds" and
// the Open vSwitch section "ovs".
struct Topology {
    std::map<std::string, Interface, NaturalLess> interfaces;
    std::map<std::string, Bond, NaturalLess> bonds;
    bool ovsRunning = false;
    std::map<std::string, Bond, NaturalLess> ovsBonds;
};

// Reads and checks the whole state. False, with the platform error set, when the file cannot be
// read or any part of it is malformed.
bool LoadTopology(Topology& topology);

// Copies an interface into a record (zeroed first), texts cut to their fields.
void FillIfInfo(const std::string& name, const Interface& record, QUEL_NET_IF_INFO* info);

// Writes the state whole (temporary file and rename). False, with the platform error set, on
// failure. Callers serialise their read-modify-write with an exclusive hacore::StateLock of
// kStateLock.
bool SaveState(const Json::Value& state);

// The lock file (inside ".platform/locks/") of changes of the network state.
extern const char* const kStateLock;

}  // namespace quelnet
