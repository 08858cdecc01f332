// Network library stand-in: Open vSwitch bonds, their modes and members.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include <quelplatform/network.h>
#include <quelplatform/qlibc.h>

#include "network_support.h"
#include "node_root.h"

using quelha_test::NetMoreTest;

namespace {

TEST_F(NetMoreTest, SixteenBondMembersAreTheMost) {
    std::string slaves;
    for (int i = 0; i < QUEL_LINKAGGR_MAX_SLAVES; ++i) {
        slaves += (i == 0 ? "\"eth" : ", \"eth") + std::to_string(i) + "\"";
    }
    SetNetwork(R"({"interfaces": {"ovs_bond0": {"kind": "ovs_bond"}},
                   "ovs": {"running": true, "bonds": {"ovs_bond0": {"slaves": [)" +
               slaves + "]}}}}");
    QUELLINKAGGROPT bond;
    ASSERT_EQ(0, QUEL::OVS::OVSBondGet("ovs_bond0", &bond));
    EXPECT_EQ(QUEL_LINKAGGR_MAX_SLAVES, bond.slaveCount);
    EXPECT_STREQ("eth15", bond.szSlaves[15]);
}

TEST_F(NetMoreTest, OpenVSwitchBond) {
    SetNetwork(kOvsNetwork);
    QUELLINKAGGROPT bond;
    memset(&bond, 0x5a, sizeof(bond));
    ASSERT_EQ(0, QUEL::OVS::OVSBondGet("ovs_bond1", &bond));
    EXPECT_STREQ("ovs_bond1", bond.szName);
    EXPECT_EQ(QUEL::OVS::BOND_MODE_BALANCE_TCP, bond.mode);
    ASSERT_EQ(2, bond.slaveCount);
    // Members in the order of the state.
    EXPECT_STREQ("eth2", bond.szSlaves[0]);
    EXPECT_STREQ("eth1", bond.szSlaves[1]);
    EXPECT_STREQ("", bond.szSlaves[2]);
}

TEST_F(NetMoreTest, OpenVSwitchBondModes) {
    struct Case {
        const char* mode;
        int value;
    };
    const Case cases[] = {{"", QUEL::OVS::BOND_MODE_ACTIVE_BACKUP},
                          {R"("mode": "active-backup", )", QUEL::OVS::BOND_MODE_ACTIVE_BACKUP},
                          {R"("mode": "balance-slb", )", QUEL::OVS::BOND_MODE_BALANCE_SLB},
                          {R"("mode": "balance-tcp", )", QUEL::OVS::BOND_MODE_BALANCE_TCP}};
    for (const Case& c : cases) {
        SetNetwork(std::string(R"({"ovs": {"running": true, "bonds": {"ovs_bond0": {)") + c.mode +
                   R"("slaves": []}}}})");
        QUELLINKAGGROPT bond;
        ASSERT_EQ(0, QUEL::OVS::OVSBondGet("ovs_bond0", &bond)) << c.mode;
        EXPECT_EQ(c.value, bond.mode) << c.mode;
        EXPECT_EQ(0, bond.slaveCount);
    }
}

TEST_F(NetMoreTest, OpenVSwitchBondFailures) {
    QUELLINKAGGROPT bond;
    // No state: Open vSwitch does not run.
    EXPECT_EQ(-1, QUEL::OVS::OVSBondGet("ovs_bond1", &bond));
    SetNetwork(kNativeNetwork);
    // The bond is configured but Open vSwitch does not run.
    EXPECT_EQ(-1, QUEL::OVS::OVSBondGet("ovs_bond1", &bond));
    EXPECT_EQ(QLIBC_ERR_INVALID, QLIBCErrGet());
    SetNetwork(kOvsNetwork);
    EXPECT_EQ(-1, QUEL::OVS::OVSBondGet("ovs_bond0", &bond));
    // A native bond is not an Open vSwitch bond.
    EXPECT_EQ(-1, QUEL::OVS::OVSBondGet("ovs_eth0", &bond));
    EXPECT_EQ(-1, QUEL::OVS::OVSBondGet("", &bond));
    EXPECT_EQ(-1, QUEL::OVS::OVSBondGet("ovs_bond1", nullptr));
    EXPECT_EQ(-1, QUEL::OVS::OVSBondGet(std::string("ovs_bond1\0x", 11), &bond));
}

}  // namespace
