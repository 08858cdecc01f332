// Network library stand-in: Open vSwitch bonds, their modes and members.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include <quelplatform/network.h>
#include <quelplatform/qlibc.h>

#include "network_support.h"
#include "node_root.h"

using quelha_test::NetMoreTest;

namespace {

// Drives the Open vSwitch calls through reading, listing, creating and removing bonds and ports,
// all on one JSON state that the changing calls rewrite. A bond can be made only from ports that
// are already in Open vSwitch, so members are added first and the bond is created after them.
// Creating it absorbs those ports, and removing it sets the members free again. Most calls depend
// on Open vSwitch running in the state, and a refused change must leave the state file as it was.
TEST_F(NetMoreTest, SixteenBondMembersAreTheMost) {
    std::string slaves;
    for (int i = 0; i < QUEL_LINKAGGR_MAX_SLAVES; ++i) {
        // Only the first name goes without a leading comma, so the text becomes "eth0", "eth1" and
        // so on up to "eth15", ready to be placed in a JSON array.
        slaves += (i == 0 ? "\"eth" : ", \"eth") + std::to_string(i) + "\"";
    }
    SetNetwork(R"({"interfaces": {"ovs_bond0": {"kind": "ovs_bond"}},
                   "ovs": {"running": true, "bonds": {"ovs_bond0": {"slaves": [)" +
               slaves + "]}}}}");
    QUELLINKAGGROPT bond;
    ASSERT_EQ(0, QUEL::OVS::OVSBondGet("ovs_bond0", &bond));
    EXPECT_EQ(QUEL_LINKAGGR_MAX_SLAVES, bond.slaveCount);
    // Index 15 is the last slot, so a full bond leaves no empty entry after its members; readers
    // have to go by slaveCount.
    EXPECT_STREQ("eth15", bond.szSlaves[15]);
}

TEST_F(NetMoreTest, OpenVSwitchBond) {
    SetNetwork(kOvsNetwork);
    QUELLINKAGGROPT bond;
    // The fill lets the check of szSlaves[2] show that slots beyond the two members are cleared.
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
    // The empty text leaves the mode key out, which must mean active-backup. The other texts bring
    // their own trailing comma so that the slaves key can follow directly.
    const Case cases[] = {{"", QUEL::OVS::BOND_MODE_ACTIVE_BACKUP},
                          {R"("mode": "active-backup", )", QUEL::OVS::BOND_MODE_ACTIVE_BACKUP},
                          {R"("mode": "balance-slb", )", QUEL::OVS::BOND_MODE_BALANCE_SLB},
                          {R"("mode": "balance-tcp", )", QUEL::OVS::BOND_MODE_BALANCE_TCP}};
    for (const Case& c : cases) {
        // There is no interfaces section and the member list is empty: the bond entry alone is
        // enough for it to be read.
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
    // The explicit length of 11 keeps the null and the x in the string. Read as a C string it
    // would be the existing ovs_bond1, so the refusal shows that the whole name is checked.
    EXPECT_EQ(-1, QUEL::OVS::OVSBondGet(std::string("ovs_bond1\0x", 11), &bond));
}

}  // namespace

namespace {

TEST_F(NetMoreTest, RunningStateAndInterfaces) {
    SetNetwork(kNativeNetwork);
    EXPECT_EQ(0, QUEL::OVS::IsOVSRunning());
    // The stale entry shows that the set is emptied even when the call fails, so old names cannot
    // be taken for a result.
    std::set<std::string> names = {"stale"};
    EXPECT_EQ(-1, QUEL::OVS::ListInterface(names));
    EXPECT_TRUE(names.empty());
    SetNetwork(kOvsNetwork);
    EXPECT_EQ(1, QUEL::OVS::IsOVSRunning());
    ASSERT_EQ(0, QUEL::OVS::ListInterface(names));
    EXPECT_EQ((std::set<std::string>{"ovs_bond1", "ovs_eth0", "ovs_eth3"}), names);
    // An array in place of the object is malformed state, reported as -1 and not as "does not
    // run".
    SetNetwork("[]");
    EXPECT_EQ(-1, QUEL::OVS::IsOVSRunning());
}

TEST_F(NetMoreTest, VlansOnOpenVSwitch) {
    SetNetwork(R"({"interfaces": {"ovs_eth0": {"kind": "ovs_port"}, "ovs_eth0.10": {"kind": "vlan"},
                                  "eth1": {}, "eth1.5": {"kind": "vlan"}},
                   "vlans": {"ovs_eth0.10": {"base": "ovs_eth0", "id": 10},
                             "eth1.5": {"base": "eth1", "id": 5}},
                   "ovs": {"running": true}})");
    std::set<std::string> names;
    ASSERT_EQ(0, QUEL::OVS::ListInterface(names));
    // ovs_eth0.10 is listed because its base is an Open vSwitch port; eth1 and the VLAN on it stay
    // outside.
    EXPECT_EQ((std::set<std::string>{"ovs_eth0", "ovs_eth0.10"}), names);
    QLIB_VLAN vlan;
    ASSERT_EQ(1, QUEL::OVS::OVSVlanGet("ovs_eth0.10", &vlan));
    EXPECT_STREQ("ovs_eth0", vlan.szBase);
    EXPECT_EQ(10, vlan.id);
    // An Open vSwitch port that is no VLAN gives 0, whereas eth1.5 below is a VLAN outside Open
    // vSwitch and gives -1.
    EXPECT_EQ(0, QUEL::OVS::OVSVlanGet("ovs_eth0", &vlan));
    EXPECT_EQ(-1, QUEL::OVS::OVSVlanGet("eth1.5", &vlan));
    EXPECT_EQ(-1, QUEL::OVS::OVSVlanGet("ovs_eth0.10", nullptr));
}

TEST_F(NetMoreTest, ModeTexts) {
    // The loop relies on the modes having consecutive values from active-backup to balance-tcp;
    // each of them needs a text that converts back to the same value.
    for (int mode = QUEL::OVS::BOND_MODE_ACTIVE_BACKUP; mode <= QUEL::OVS::BOND_MODE_BALANCE_TCP;
         ++mode) {
        const std::string text = QUEL::OVS::ModeToStr(static_cast<QUEL::OVS::BOND_MODE>(mode));
        EXPECT_FALSE(text.empty());
        EXPECT_EQ(mode, QUEL::OVS::StrToMode(text));
    }
    EXPECT_EQ("balance-tcp", QUEL::OVS::ModeToStr(QUEL::OVS::BOND_MODE_BALANCE_TCP));
    EXPECT_EQ("", QUEL::OVS::ModeToStr(QUEL::OVS::BOND_MODE_NONE));
    // A value outside the known modes gives an empty text, just as BOND_MODE_NONE does.
    EXPECT_EQ("", QUEL::OVS::ModeToStr(static_cast<QUEL::OVS::BOND_MODE>(7)));
    // balance-rr is a mode of native Linux bonding, not one of Open vSwitch, so it is not
    // recognised.
    EXPECT_EQ(QUEL::OVS::BOND_MODE_NONE, QUEL::OVS::StrToMode("balance-rr"));
    EXPECT_EQ(QUEL::OVS::BOND_MODE_NONE, QUEL::OVS::StrToMode(""));
}

// A bond taken out of Open vSwitch and built again: its members become free ports, go back in
// as Open vSwitch ports and make the bond with its mode.
TEST_F(NetMoreTest, BondOutOfOpenVSwitchAndBack) {
    SetNetwork(kOvsNetwork);
    ASSERT_EQ(0, QUEL::OVS::RemoveInterface("ovs_bond1"));
    QUELLINKAGGROPT bond;
    EXPECT_EQ(-1, QUEL::OVS::OVSBondGet("ovs_bond1", &bond));
    QUEL_NET_IF_INFO info;
    // Removing the bond also takes away its interface entry, so the lookup finds nothing.
    EXPECT_EQ(0, QUELNetIFGetInfo("ovs_bond1", &info, nullptr));
    // Before the members are Open vSwitch ports, no bond can be made of them.
    EXPECT_EQ(-1, QUEL::OVS::OVSBondCreate("ovs_bond1", QUEL::OVS::BOND_MODE_BALANCE_SLB,
                                           {"eth2", "eth1"}));
    ASSERT_EQ(0, QUEL::OVS::AddInterface("eth2"));
    ASSERT_EQ(0, QUEL::OVS::AddInterface("eth1"));
    ASSERT_EQ(1, QUELNetIFGetInfo("ovs_eth1", &info, nullptr));
    EXPECT_EQ(QUEL_NET_LINK_UP, info.link);
    // A port that is already in Open vSwitch cannot be added a second time.
    EXPECT_EQ(-1, QUEL::OVS::AddInterface("eth1"));
    ASSERT_EQ(0, QUEL::OVS::OVSBondCreate("ovs_bond1", QUEL::OVS::BOND_MODE_BALANCE_SLB,
                                          {"eth2", "eth1"}));
    ASSERT_EQ(0, QUEL::OVS::OVSBondGet("ovs_bond1", &bond));
    EXPECT_EQ(QUEL::OVS::BOND_MODE_BALANCE_SLB, bond.mode);
    ASSERT_EQ(2, bond.slaveCount);
    EXPECT_STREQ("eth2", bond.szSlaves[0]);
    // The bond took its members' Open vSwitch ports over.
    EXPECT_EQ(0, QUELNetIFGetInfo("ovs_eth1", &info, nullptr));
    EXPECT_EQ(1, QUELNetIFGetInfo("ovs_bond1", &info, nullptr));
    // The results differ by role: 2 for a bond, 1 for a single Open vSwitch port and 0 for a
    // native name, even when that port sits beneath ovs_eth0.
    EXPECT_EQ(2, QLIBNetOVSIfIsMaster("ovs_bond1"));
    EXPECT_EQ(1, QLIBNetOVSIfIsMaster("ovs_eth0"));
    EXPECT_EQ(0, QLIBNetOVSIfIsMaster("eth0"));
}

TEST_F(NetMoreTest, RefusedOpenVSwitchChangesLeaveTheState) {
    SetNetwork(kOvsNetwork);
    // The file text is kept to be compared in full, so a refused call may not even rewrite the
    // same state in another layout.
    const std::string before = node().ReadFile(kNetwork);
    EXPECT_EQ(-1, QUEL::OVS::RemoveInterface("eth0"));
    EXPECT_EQ(-1, QUEL::OVS::RemoveInterface("ovs_bond9"));
    EXPECT_EQ(-1, QUEL::OVS::AddInterface("eth1"));      // a member of ovs_bond1
    EXPECT_EQ(-1, QUEL::OVS::AddInterface("eth0"));      // in Open vSwitch already
    EXPECT_EQ(-1, QUEL::OVS::AddInterface("eth9"));      // no such port
    EXPECT_EQ(-1, QUEL::OVS::AddInterface("eth0.10x"));  // no port
    // eth0 is already in Open vSwitch, so each refusal from here has another cause: a name without
    // the ovs_ prefix, no mode, no members, a bond that exists already, and the same member twice.
    EXPECT_EQ(-1, QUEL::OVS::OVSBondCreate("bond5", QUEL::OVS::BOND_MODE_BALANCE_SLB, {"eth0"}));
    EXPECT_EQ(-1, QUEL::OVS::OVSBondCreate("ovs_bond5", QUEL::OVS::BOND_MODE_NONE, {"eth0"}));
    EXPECT_EQ(-1, QUEL::OVS::OVSBondCreate("ovs_bond5", QUEL::OVS::BOND_MODE_BALANCE_SLB, {}));
    EXPECT_EQ(-1,
              QUEL::OVS::OVSBondCreate("ovs_bond1", QUEL::OVS::BOND_MODE_BALANCE_SLB, {"eth0"}));
    EXPECT_EQ(-1, QUEL::OVS::OVSBondCreate("ovs_bond5", QUEL::OVS::BOND_MODE_BALANCE_SLB,
                                           {"eth0", "eth0"}));
    EXPECT_EQ(before, node().ReadFile(kNetwork));
    // While Open vSwitch does not run, both kinds of change are refused and no name counts as a
    // master.
    SetNetwork(kNativeNetwork);
    EXPECT_EQ(-1, QUEL::OVS::AddInterface("eth3"));
    EXPECT_EQ(-1, QUEL::OVS::RemoveInterface("ovs_eth0"));
    EXPECT_EQ(0, QLIBNetOVSIfIsMaster("ovs_eth0"));
}

}  // namespace
