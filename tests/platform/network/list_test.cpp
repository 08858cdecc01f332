// Network library stand-in: the interface listing with its kinds and the Open vSwitch view, and
// the internal LAN ports.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include <quelplatform/network.h>
#include <quelplatform/qlibc.h>

#include "network_support.h"
#include "node_root.h"

using quelha_test::NetMoreTest;

namespace {

TEST_F(NetMoreTest, ListsEachKindOfTheNativeNetwork) {
    SetNetwork(kNativeNetwork);
    struct Case {
        int kinds;
        Names names;
    };
    const Case cases[] = {
        // Physical ports in natural order, bond members included.
        {QUEL_NIC_ENUM_PHYSICAL, {"eth0", "eth1", "eth2", "eth3", "eth10"}},
        // Without Open vSwitch the present names are the native ones.
        {QUEL_NIC_ENUM_LAN_PORTS, {"eth0", "eth1", "eth2", "eth3", "eth10"}},
        // Logical interfaces: no bond members, the bond, the VLAN.
        {QUEL_NIC_ENUM_LOGICAL, {"bond0", "eth0", "eth0.10", "eth3", "eth10"}},
        {QUEL_NIC_ENUM_LOGICAL_PRESENT, {"bond0", "eth0", "eth0.10", "eth3", "eth10"}},
        {QUEL_NIC_ENUM_ALL, {"bond0", "eth0", "eth0.10", "eth1", "eth2", "eth3", "eth10"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.names, List(c.kinds)) << "kinds " << c.kinds;
    }
}

TEST_F(NetMoreTest, OpenVSwitchNamesStandForTheNativeOnes) {
    SetNetwork(kOvsNetwork);
    struct Case {
        int kinds;
        Names names;
    };
    const Case cases[] = {
        // The physical ports keep their own names.
        {QUEL_NIC_ENUM_PHYSICAL, {"eth0", "eth1", "eth2", "eth3", "eth10"}},
        // The LAN ports as the stack names them: the bond stands once for both its members.
        {QUEL_NIC_ENUM_LAN_PORTS, {"eth10", "ovs_bond1", "ovs_eth0", "ovs_eth3"}},
        {QUEL_NIC_ENUM_LOGICAL_PRESENT,
         {"eth10", "ovs_bond1", "ovs_eth0", "ovs_eth0.10", "ovs_eth3"}},
        // Without the modifier the native view is kept.
        {QUEL_NIC_ENUM_LOGICAL, {"eth0", "eth1", "eth2", "eth3", "eth10", "ovs_eth0.10"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.names, List(c.kinds)) << "kinds " << c.kinds;
    }
}

TEST_F(NetMoreTest, RecordsCarryTheInterfaceValues) {
    SetNetwork(kOvsNetwork);
    QUEL_NET_IF_INFO records[8];
    memset(records, 0x5a, sizeof(records));
    ASSERT_EQ(4, QLIBNetGetInterfaceInfo(records, 8, QUEL_NIC_ENUM_LAN_PORTS));
    EXPECT_STREQ("eth10", records[0].szName);
    EXPECT_STREQ("10.0.10.1", records[0].szIP);
    EXPECT_STREQ("", records[0].szMask);
    EXPECT_EQ(QUEL_NET_LINK_UP, records[0].link);
    EXPECT_STREQ("ovs_bond1", records[1].szName);
    EXPECT_STREQ("10.1.0.5", records[1].szIP);
    EXPECT_STREQ("ovs_eth3", records[3].szName);
    EXPECT_EQ(QUEL_NET_LINK_DOWN, records[3].link);
    EXPECT_EQ(1500, records[3].mtu);
    EXPECT_EQ(1, records[3].enabled);
}

TEST_F(NetMoreTest, AnOpenVSwitchBondWithoutEntryIsListedByName) {
    SetNetwork(R"({"interfaces": {"eth0": {"link": "up"}, "eth1": {"link": "up"}},
                   "ovs": {"running": true, "bonds": {"ovs_bond0": {"slaves": ["eth0", "eth1"]}}}})");
    QUEL_NET_IF_INFO records[4];
    ASSERT_EQ(1, QLIBNetGetInterfaceInfo(records, 4, QUEL_NIC_ENUM_LAN_PORTS));
    EXPECT_STREQ("ovs_bond0", records[0].szName);
    EXPECT_STREQ("", records[0].szIP);
    EXPECT_EQ(QUEL_NET_LINK_UNKNOWN, records[0].link);
}

TEST_F(NetMoreTest, ListingStopsAtTheRoom) {
    SetNetwork(kNativeNetwork);
    EXPECT_EQ((Names{"eth0", "eth1"}), List(QUEL_NIC_ENUM_PHYSICAL, 2));
    EXPECT_EQ((Names{"eth0"}), List(QUEL_NIC_ENUM_PHYSICAL, 1));
}

TEST_F(NetMoreTest, ListingOfANodeWithoutInterfaces) {
    EXPECT_EQ(Names{}, List(QUEL_NIC_ENUM_ALL));
    SetNetwork("{}");
    EXPECT_EQ(Names{}, List(QUEL_NIC_ENUM_LAN_PORTS));
}

TEST_F(NetMoreTest, ListingRefusesBadArguments) {
    SetNetwork(kNativeNetwork);
    QUEL_NET_IF_INFO records[2];
    EXPECT_EQ(-1, QLIBNetGetInterfaceInfo(nullptr, 2, QUEL_NIC_ENUM_PHYSICAL));
    EXPECT_EQ(-1, QLIBNetGetInterfaceInfo(records, 0, QUEL_NIC_ENUM_PHYSICAL));
    EXPECT_EQ(-1, QLIBNetGetInterfaceInfo(records, -1, QUEL_NIC_ENUM_PHYSICAL));
    for (int kinds : {0, static_cast<int>(QUEL_NIC_ENUM_PRESENT_NAMES), 8, 9, -1}) {
        QLIBCErrSetEx(QLIBC_ERR_NONE, "", 0);
        EXPECT_EQ(-1, QLIBNetGetInterfaceInfo(records, 2, kinds)) << kinds;
        EXPECT_EQ(QLIBC_ERR_INVALID, QLIBCErrGet()) << kinds;
    }
}

TEST_F(NetMoreTest, InternalLanPortsAreTheBuiltInPorts) {
    EXPECT_EQ(0, QUELNetInternalLanNumGet());
    SetNetwork(kNativeNetwork);
    // eth0..eth3; eth10 sits on an expansion card; bonds, VLANs and Open vSwitch ports are not
    // ports.
    EXPECT_EQ(4, QUELNetInternalLanNumGet());
    SetNetwork(kOvsNetwork);
    EXPECT_EQ(4, QUELNetInternalLanNumGet());
}

}  // namespace
