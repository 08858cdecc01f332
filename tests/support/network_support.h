// Test support for the network stand-in: the fixtures NetTest (a network state of single
// interfaces) and NetMoreTest (a node with four built-in ports and one on an expansion card, as
// the native network and under Open vSwitch, and the names of a listing).
#pragma once

#include <string>
#include <vector>

#include <quelplatform/network.h>

#include "node_root.h"

namespace quelha_test {

class NetTest : public NodeRootTest {
  protected:
    static constexpr const char* kNetwork = "/.platform/network.json";

    void SetNetwork(const std::string& text) { node().WriteFile(kNetwork, text); }
    // A network whose only interface eth0 has the given members.
    void SetEth0(const std::string& members) {
        SetNetwork("{\"interfaces\": {\"eth0\": {" + members + "}}}");
    }
};

class NetMoreTest : public NodeRootTest {
  protected:
    static constexpr const char* kNetwork = "/.platform/network.json";
    static constexpr const char* kSystem = "/.platform/system.json";

    // A node with four built-in ports and one on an expansion card: eth1 and eth2 form the native
    // bond bond0, eth0 carries the VLAN eth0.10; Open vSwitch is prepared but does not run.
    static constexpr const char* kNativeNetwork = R"({
    "interfaces": {
        "eth0":    {"kind": "port", "ip": "192.168.1.20", "mask": "255.255.255.0", "link": "up",
                    "speed": 1000, "max_speed": 10000, "mtu": 9000},
        "eth1":    {"kind": "port", "link": "up", "speed": 1000, "max_speed": 1000},
        "eth2":    {"kind": "port", "link": "down"},
        "eth3":    {"kind": "port", "ip": "10.0.3.1", "mask": "255.255.255.0", "link": "down"},
        "eth10":   {"kind": "port", "ip": "10.0.10.1", "link": "up", "internal": false},
        "bond0":   {"kind": "bond", "ip": "10.1.0.5", "mask": "255.255.0.0", "link": "up"},
        "eth0.10": {"kind": "vlan", "ip": "172.16.0.1", "link": "up"},
        "ovs_eth0": {"kind": "ovs_port", "ip": "192.168.1.21", "link": "up"}
    },
    "bonds": {"bond0": {"mode": "balance-rr", "slaves": ["eth1", "eth2"]}},
    "ovs": {"running": false,
            "bonds": {"ovs_bond1": {"mode": "balance-slb", "slaves": ["eth1", "eth2"]}}}
})";

    // The same ports under Open vSwitch: eth0 and eth3 have their Open vSwitch ports, eth1 and eth2
    // are the members of the Open vSwitch bond ovs_bond1, eth10 stays outside.
    static constexpr const char* kOvsNetwork = R"({
    "interfaces": {
        "eth0":      {"kind": "port", "link": "up"},
        "eth1":      {"kind": "port", "link": "up"},
        "eth2":      {"kind": "port", "link": "down"},
        "eth3":      {"kind": "port", "link": "down"},
        "eth10":     {"kind": "port", "ip": "10.0.10.1", "link": "up", "internal": false},
        "ovs_eth0":  {"kind": "ovs_port", "ip": "192.168.1.20", "link": "up"},
        "ovs_eth3":  {"kind": "ovs_port", "link": "down"},
        "ovs_bond1": {"kind": "ovs_bond", "ip": "10.1.0.5", "link": "up"},
        "ovs_eth0.10": {"kind": "vlan", "ip": "172.16.0.1", "link": "up"}
    },
    "ovs": {"running": true,
            "bonds": {"ovs_bond1": {"mode": "balance-tcp", "slaves": ["eth2", "eth1"]}}}
})";

    using Names = std::vector<std::string>;

    void SetNetwork(const std::string& text) { node().WriteFile(kNetwork, text); }

    // The names that the listing of the kinds gives, or {"-1"} when it fails.
    std::vector<std::string> List(int kinds, int room = 32) {
        std::vector<QUEL_NET_IF_INFO> records(static_cast<size_t>(room));
        int n = QLIBNetGetInterfaceInfo(records.data(), room, kinds);
        if (n < 0) {
            return {"-1"};
        }
        std::vector<std::string> names;
        for (int i = 0; i < n; ++i) {
            names.push_back(records[static_cast<size_t>(i)].szName);
        }
        return names;
    }
};

}  // namespace quelha_test
