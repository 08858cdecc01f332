// Network library stand-in: native bonds, their modes by the platform's table, and the changes of
// a bond.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include <quelplatform/network.h>
#include <quelplatform/qlibc.h>

#include "network_support.h"
#include "node_root.h"

using quelha_test::NetMoreTest;

namespace {

// Reads, changes, removes and lists native bonds and checks the table of mode names. Record builds
// the request, zeroed first and with the slave count taken from the list; it copies with strcpy,
// so names and lists must fit the record. QUELNetLinkAggrSet writes the request to the network
// state, and the tests look at the outcome through QUELNetLinkAggrGet, QUELNetIFGetInfo or the
// file's text. Most tests start from the shared kNativeNetwork, in which bond0 joins eth1 and
// eth2.
QUELLINKAGGROPT Record(const char* name, int mode, const std::vector<std::string>& slaves) {
    QUELLINKAGGROPT bond;
    memset(&bond, 0, sizeof(bond));
    strcpy(bond.szName, name);
    bond.mode = mode;
    bond.slaveCount = static_cast<int>(slaves.size());
    for (size_t i = 0; i < slaves.size(); ++i) {
        strcpy(bond.szSlaves[i], slaves[i].c_str());
    }
    return bond;
}

TEST(BondModeTable, RowsNameTheModes) {
    EXPECT_STREQ("none", grgBondDesc[QUEL_BOND_MODE_NONE].szName);
    EXPECT_STREQ("active-backup", grgBondDesc[QUEL_BOND_MODE_ACTIVE_BACKUP].szName);
    EXPECT_STREQ("balance-rr", grgBondDesc[QUEL_BOND_MODE_ROUND_ROBIN].szName);
    EXPECT_STREQ("openvswitch", grgBondDesc[QUEL_BOND_MODE_OVS].szName);
    // Starting j at i + 1 compares each pair of rows once and no row with itself. Two modes with
    // one name could not be told apart when a mode is looked up by its text.
    for (int i = 0; i < QUEL_BOND_MODE_COUNT; ++i) {
        for (int j = i + 1; j < QUEL_BOND_MODE_COUNT; ++j) {
            EXPECT_STRNE(grgBondDesc[i].szName, grgBondDesc[j].szName);
        }
    }
}

TEST_F(NetMoreTest, NativeBondRecord) {
    SetNetwork(kNativeNetwork);
    QUELLINKAGGROPT bond;
    // The fill makes sure that the name, mode and count checked below were written by the call.
    memset(&bond, 0x5a, sizeof(bond));
    ASSERT_EQ(0, QUELNetLinkAggrGet("bond0", &bond));
    EXPECT_STREQ("bond0", bond.szName);
    EXPECT_EQ(QUEL_BOND_MODE_ROUND_ROBIN, bond.mode);
    ASSERT_EQ(2, bond.slaveCount);
    EXPECT_STREQ("eth1", bond.szSlaves[0]);
    EXPECT_STREQ("eth2", bond.szSlaves[1]);
    // A bond that does not exist is a failure, -1, where QUELNetIFGetInfo answers 0 for an unknown
    // interface.
    EXPECT_EQ(-1, QUELNetLinkAggrGet("bond7", &bond));
    EXPECT_EQ(-1, QUELNetLinkAggrGet("ovs_bond1", &bond));
    EXPECT_EQ(-1, QUELNetLinkAggrGet(nullptr, &bond));
    // A mode name that is not in the table makes the state malformed, hence the file error.
    SetNetwork(R"({"bonds": {"bond0": {"mode": "sideways"}}})");
    EXPECT_EQ(-1, QUELNetLinkAggrGet("bond0", &bond));
    EXPECT_EQ(QLIBC_ERR_FILE, QLIBCErrGet());
}

TEST_F(NetMoreTest, BondChangesAndRemoval) {
    SetNetwork(kNativeNetwork);
    // The members are the ones bond0 already has, in reverse order: a bond may keep its own ports,
    // and the order given is the order stored.
    QUELLINKAGGROPT bond = Record("bond0", QUEL_BOND_MODE_ACTIVE_BACKUP, {"eth2", "eth1"});
    ASSERT_EQ(0, QUELNetLinkAggrSet(&bond));
    QUELLINKAGGROPT read;
    ASSERT_EQ(0, QUELNetLinkAggrGet("bond0", &read));
    EXPECT_EQ(QUEL_BOND_MODE_ACTIVE_BACKUP, read.mode);
    EXPECT_STREQ("eth2", read.szSlaves[0]);
    // A new bond of free ports gets its interface.
    bond = Record("bond3", QUEL_BOND_MODE_ROUND_ROBIN, {"eth3", "eth10"});
    ASSERT_EQ(0, QUELNetLinkAggrSet(&bond));
    QUEL_NET_IF_INFO info;
    ASSERT_EQ(1, QUELNetIFGetInfo("bond3", &info, nullptr));
    EXPECT_EQ(QUEL_NET_LINK_UP, info.link);
    // A record with only the name removes the bond.
    bond = Record("bond3", 0, {});
    ASSERT_EQ(0, QUELNetLinkAggrSet(&bond));
    // The interface created along with the bond goes with it, so both lookups fail to find bond3.
    EXPECT_EQ(0, QUELNetIFGetInfo("bond3", &info, nullptr));
    EXPECT_EQ(-1, QUELNetLinkAggrGet("bond3", &read));
}

TEST_F(NetMoreTest, RefusedBondChangesLeaveTheState) {
    SetNetwork(kNativeNetwork);
    const std::string before = node().ReadFile(kNetwork);
    struct Case {
        const char* what;
        QUELLINKAGGROPT bond;
    };
    // Each record breaks one rule. eth1 is refused for bond4 because bond0 holds it, although
    // bond0 itself may name it again. Members have to be existing ports, each given once, and eth3
    // cannot be a bond because it is a port.
    const Case cases[] = {
        {"mode none", Record("bond0", QUEL_BOND_MODE_NONE, {"eth1", "eth2"})},
        {"mode of Open vSwitch", Record("bond0", QUEL_BOND_MODE_OVS, {"eth1", "eth2"})},
        {"mode out of the table", Record("bond0", 42, {"eth1", "eth2"})},
        {"a member of another bond", Record("bond4", 5, {"eth1", "eth3"})},
        {"no such port", Record("bond4", 5, {"eth3", "eth9"})},
        {"a bond as member", Record("bond4", 5, {"eth3", "bond0"})},
        {"a port twice", Record("bond4", 5, {"eth3", "eth3"})},
        {"a port as the bond", Record("eth3", 5, {"eth10"})},
        {"removal of no bond", Record("bond9", 0, {})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(-1, QUELNetLinkAggrSet(&c.bond));
        EXPECT_EQ(before, node().ReadFile(kNetwork));
    }
    QUELLINKAGGROPT bond = Record("bond0", 5, {"eth1"});
    // Record takes the count from the list, so a count that does not match the names has to be set
    // by hand.
    bond.slaveCount = 17;
    EXPECT_EQ(-1, QUELNetLinkAggrSet(&bond));
    EXPECT_EQ(-1, QUELNetLinkAggrSet(nullptr));
}

TEST_F(NetMoreTest, BondListing) {
    // bond10 comes first in the file and also in plain text order, since '1' sorts before '2'. The
    // listing has bond2 first, so the numbers are compared as numbers.
    SetNetwork(R"({"bonds": {"bond10": {"mode": "balance-rr"}, "bond2": {"mode": "balance-rr"}}})");
    PQLIBSZLIST list = QLIBCSzListAlloc(1);
    ASSERT_NE(nullptr, list);
    // An entry already in the list shows that the bonds are appended: the call returns 2, the
    // number it added, while the list then counts 3.
    ASSERT_EQ(0, QLIBCSzListPush(&list, "kept"));
    EXPECT_EQ(2, QUELNetLinkAggrEnum(&list));
    ASSERT_EQ(3, QLIBCSzListCount(list));
    EXPECT_STREQ("kept", QLIBCSzListGet(list, 0));
    EXPECT_STREQ("bond2", QLIBCSzListGet(list, 1));
    EXPECT_STREQ("bond10", QLIBCSzListGet(list, 2));
    QLIBCSzListFree(list);
    EXPECT_EQ(-1, QUELNetLinkAggrEnum(nullptr));
}

}  // namespace
