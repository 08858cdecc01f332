// The cluster's interface listing with the Open vSwitch bond expansion, the node-independent
// interface name, bonds, VLANs, internal MAC addresses and monitored interfaces (unit
// "ha_network").
#include <gtest/gtest.h>

#include <errno.h>
#include <stdlib.h>

#include <cstring>
#include <string>
#include <vector>

#include <quelha/ha_network.h>
#include <quelplatform/network.h>
#include <quelplatform/qlibc.h>

#include "ha_net_support.h"
#include "internal/network_internal.h"
#include "log_support.h"
#include "network_support.h"
#include "node_root.h"

using quelha_test::HaNetTest;
using quelha_test::LogIs;
using quelha_test::NetMoreTest;
using quelha_test::SlotConf;
using Names = std::vector<std::string>;

namespace {

// Adds nothing to NodeRootTest but a suite name of its own: the conversion tested with it takes
// only a string, so no network description is set up.
class FactsTest : public quelha_test::NodeRootTest {};

// Takes the first n records in their order, so that a raw array can be compared with the names
// that List() gives. With n of 0 or -1 the loop does not start and the result is empty; for a
// larger n the caller must know that n records were filled.
Names Listed(QUEL_NET_IF_INFO* records, int n) {
    Names names;
    for (int i = 0; i < n; ++i) {
        names.push_back(records[i].szName);
    }
    return names;
}

TEST_F(NetMoreTest, ClusterListingIsTheNetworkListing) {
    SetNetwork(kNativeNetwork);
    // There is room for eight while five are expected, so the result has to be the number of
    // records filled and not the size of the array.
    QUEL_NET_IF_INFO records[8];
    ASSERT_EQ(5, HANetGetInterfaceInfo(records, 8, QUEL_NIC_ENUM_LAN_PORTS));
    EXPECT_EQ(List(QUEL_NIC_ENUM_LAN_PORTS), Listed(records, 5));
    // Flags of 0, a null array and a room of 0 are each refused with -1; none of them counts as a
    // listing that found nothing.
    EXPECT_EQ(-1, HANetGetInterfaceInfo(records, 8, 0));
    EXPECT_EQ(-1, HANetGetInterfaceInfo(nullptr, 8, QUEL_NIC_ENUM_LAN_PORTS));
    EXPECT_EQ(-1, HANetGetInterfaceInfo(records, 0, QUEL_NIC_ENUM_LAN_PORTS));
    EXPECT_TRUE(node().LogContains("[HA-ERROR] ha_network:"));
}

// While Open vSwitch runs, an Open vSwitch bond stands in the listing of the physical ports as
// its members, in the bond's place.
TEST_F(NetMoreTest, OpenVSwitchBondsStandAsTheirMembers) {
    SetNetwork(kOvsNetwork);
    // The plain network listing shows the bond as one entry of four. The cluster listing below
    // replaces that entry by two members: 4 - 1 + 2 = 5, which fills the array exactly.
    EXPECT_EQ((Names{"eth10", "ovs_bond1", "ovs_eth0", "ovs_eth3"}), List(QUEL_NIC_ENUM_LAN_PORTS));
    QUEL_NET_IF_INFO records[5];
    ASSERT_EQ(5, HANetGetInterfaceInfo(records, 5, QUEL_NIC_ENUM_LAN_PORTS));
    // The members stand as eth2, then eth1, so the expansion must not sort them by name.
    EXPECT_EQ((Names{"eth10", "eth2", "eth1", "ovs_eth0", "ovs_eth3"}), Listed(records, 5));
    // The two members differ in their link state, so each record has to be filled for the member
    // itself; copying the bond's record twice would give both the same state.
    EXPECT_EQ(QUEL_NET_LINK_DOWN, records[1].link);
    EXPECT_EQ(QUEL_NET_LINK_UP, records[2].link);
    // One short: the members do not fit.
    EXPECT_EQ(-1, HANetGetInterfaceInfo(records, 4, QUEL_NIC_ENUM_LAN_PORTS));
    EXPECT_TRUE(LogIs(node(), {"[HA-ERROR] ha_network: Out of range"}));
    // Without the physical ports asked for, the bond stays as listed.
    QUEL_NET_IF_INFO logical[8];
    // A result of -1 reads no record, since the loop in Listed does not start then.
    const int n = HANetGetInterfaceInfo(logical, 8, QUEL_NIC_ENUM_LOGICAL_PRESENT);
    EXPECT_EQ(List(QUEL_NIC_ENUM_LOGICAL_PRESENT), Listed(logical, n));
}

TEST_F(NetMoreTest, ThreeInterfacesAndABondOfThree) {
    // In this first description the bond names eth4 as its third member, but no such interface
    // exists; eth1 and eth2 do.
    SetNetwork(R"({"interfaces": {"eth0": {}, "eth1": {}, "eth2": {}, "eth3": {},
                                  "ovs_eth0": {"kind": "ovs_port"}, "ovs_eth3": {"kind": "ovs_port"},
                                  "ovs_bond0": {"kind": "ovs_bond"}},
                   "ovs": {"running": true,
                           "bonds": {"ovs_bond0": {"slaves": ["eth1", "eth2", "eth4"]}}}})");
    node().ClearLog();
    // Five records would be enough for three members and two ports, so the failure below comes
    // from the missing eth4 and not from the room. One missing member fails the whole listing; it
    // is not just left out.
    QUEL_NET_IF_INFO records[5];
    // A member that the node does not have cannot stand in the bond's place.
    EXPECT_EQ(-1, HANetGetInterfaceInfo(records, 5, QUEL_NIC_ENUM_LAN_PORTS));
    EXPECT_TRUE(LogIs(node(), {"[HA-ERROR] ha_network: Failed to get interface information eth4"}));
    SetNetwork(R"({"interfaces": {"eth0": {}, "eth1": {}, "eth2": {}, "eth3": {}, "eth4": {},
                                  "ovs_eth0": {"kind": "ovs_port"}, "ovs_eth3": {"kind": "ovs_port"},
                                  "ovs_bond0": {"kind": "ovs_bond"}},
                   "ovs": {"running": true,
                           "bonds": {"ovs_bond0": {"slaves": ["eth1", "eth2", "eth4"]}}}})");
    node().ClearLog();
    // Before the expansion the listing has three entries: the bond, ovs_eth0 and ovs_eth3. These
    // would fit into four records, but 3 - 1 + 3 = 5 do not, so the room has to be checked against
    // the expanded number.
    EXPECT_EQ(-1, HANetGetInterfaceInfo(records, 4, QUEL_NIC_ENUM_LAN_PORTS));
    EXPECT_TRUE(LogIs(node(), {"[HA-ERROR] ha_network: Out of range"}));
    ASSERT_EQ(5, HANetGetInterfaceInfo(records, 5, QUEL_NIC_ENUM_LAN_PORTS));
    // The members take the bond's place at the front and the ports behind it move back by two.
    // eth0 and eth3 do not appear under their own names, only as ovs_eth0 and ovs_eth3.
    EXPECT_EQ((Names{"eth1", "eth2", "eth4", "ovs_eth0", "ovs_eth3"}), Listed(records, 5));
}

// The growing listing holds any number of interfaces.
TEST_F(NetMoreTest, GrowingListingHoldsEveryInterface) {
    std::string interfaces;
    for (int i = 0; i < 100; ++i) {
        interfaces += std::string(i == 0 ? "" : ", ") + "\"eth" + std::to_string(i) + "\": {}";
    }
    SetNetwork("{\"interfaces\": {" + interfaces + "}}");
    std::vector<QUEL_NET_IF_INFO> records;
    // The caller gives no room here: the vector has to grow until all 100 records fit.
    ASSERT_EQ(100, network_internal::ListInterfaceRecords(QUEL_NIC_ENUM_PHYSICAL, records));
    ASSERT_EQ(100u, records.size());
    // eth99 is last in numeric and in alphabetical order alike, so this check does not depend on
    // how the listing is sorted.
    EXPECT_STREQ("eth99", records[99].szName);
    // Exactly the first room.
    interfaces.clear();
    for (int i = 0; i < 32; ++i) {
        interfaces += std::string(i == 0 ? "" : ", ") + "\"eth" + std::to_string(i) + "\": {}";
    }
    SetNetwork("{\"interfaces\": {" + interfaces + "}}");
    // A listing that fills the room to the last record is the edge case: it must be taken as
    // complete, not as one that was cut off.
    ASSERT_EQ(32, network_internal::ListInterfaceRecords(QUEL_NIC_ENUM_PHYSICAL, records));
    SetNetwork("{}");
    ASSERT_EQ(0, network_internal::ListInterfaceRecords(QUEL_NIC_ENUM_PHYSICAL, records));
    // An empty network is a success with 0 records, whereas flags of 0 are a failure. The same
    // vector served the calls before, so records left over from them would show in the check
    // below.
    EXPECT_EQ(-1, network_internal::ListInterfaceRecords(0, records));
    EXPECT_TRUE(records.empty());
}

TEST_F(FactsTest, UnbiasedIfname) {
    // The table holds one rule of two branches: a leading "ovs_" is removed and the rest is kept
    // as it is, so "ovs_eth0.10" gives "eth0.10"; otherwise the name is cut at its first dot, so
    // "eth1.2.3" gives "eth1". The cut needs text on both sides of the dot, which is why "eth1."
    // and ".100" stay whole.
    const std::pair<const char*, const char*> cases[] = {
        {"ovs_bond0", "bond0"},
        {"ovs_eth1", "eth1"},
        {"eth1.100", "eth1"},
        {"eth1", "eth1"},
        {"eth1.", "eth1."},
        {".100", ".100"},
        {"bond0.20", "bond0"},
        {"eth1.2.3", "eth1"},
        {"", ""},
        {".", "."},
        {"ovs_", ""},
        {"ovs_eth0.10", "eth0.10"},
        // "ovs_" only as the prefix: elsewhere it is part of the name.
        {"xovs_eth0", "xovs_eth0"},
        {"br.ovs_1", "br"},
        {"ovs", "ovs"},
    };
    for (const auto& c : cases) {
        // The input is printed on a failure because several inputs share one result, such as
        // "eth1".
        EXPECT_EQ(c.second, HAUnbiasedIfname(c.first)) << c.first;
    }
}

TEST_F(HaNetTest, BondRecords) {
    SetNetwork(R"({"interfaces": {"eth1": {}, "eth2": {}, "bond0": {"kind": "bond"}},
                   "bonds": {"bond0": {"mode": "active-backup", "slaves": ["eth1", "eth2"]}},
                   "ovs": {"running": true, "bonds": {"ovs_bond3": {"slaves": ["eth5"]}}}})");
    QUELLINKAGGROPT bond;
    ASSERT_EQ(0, HANetBondGet("bond0", &bond));
    EXPECT_EQ(QUEL_BOND_MODE_ACTIVE_BACKUP, bond.mode);
    // A VLAN of a bond reads its bond.
    ASSERT_EQ(0, HANetBondGet("bond0.10", &bond));
    // The record carries the name of the bond that was read, not the name that was asked for.
    EXPECT_STREQ("bond0", bond.szName);
    // ovs_bond3 is not among the interfaces of this description, only among the bonds of Open
    // vSwitch, and that is enough for its record.
    ASSERT_EQ(0, HANetBondGet("ovs_bond3", &bond));
    EXPECT_EQ(1, bond.slaveCount);
    EXPECT_TRUE(LogIs(node(), {}));
    // Four causes, told apart only by the log because each returns -1: a name that is no bond (a
    // warning), an absent native bond, an absent Open vSwitch bond and a null name, which logs the
    // text of EINVAL.
    EXPECT_EQ(-1, HANetBondGet("eth1", &bond));
    EXPECT_EQ(-1, HANetBondGet("bond4", &bond));
    EXPECT_EQ(-1, HANetBondGet("ovs_bond4", &bond));
    EXPECT_EQ(-1, HANetBondGet(nullptr, &bond));
    EXPECT_TRUE(
        LogIs(node(), {"[HA-WARN] ha_network: Not a bond interface",
                       "[HA-ERROR] ha_network: Failed to get bonding device (bond4)",
                       "[HA-ERROR] ha_network: Failed to get ovs bonding device (ovs_bond4)",
                       std::string("[HA-ERROR] ha_network: ") + strerror(EINVAL)}));
}

TEST_F(HaNetTest, VlanRecords) {
    SetNetwork(R"({"interfaces": {"eth0": {}, "eth0.10": {"kind": "vlan"},
                                  "ovs_eth1": {"kind": "ovs_port"}, "ovs_eth1.7": {"kind": "vlan"}},
                   "vlans": {"eth0.10": {"base": "eth0", "id": 10},
                             "ovs_eth1.7": {"base": "ovs_eth1", "id": 7}},
                   "ovs": {"running": true}})");
    QLIB_VLAN vlan;
    // The result is 1 for a VLAN, 0 for an interface that is none and -1 for a failure.
    // HANetBondGet differs: there 0 means that the record was filled.
    EXPECT_EQ(1, HANetVlanGet("eth0.10", &vlan));
    EXPECT_EQ(10, vlan.id);
    EXPECT_EQ(1, HANetVlanGet("ovs_eth1.7", &vlan));
    EXPECT_EQ(7, vlan.id);
    EXPECT_EQ(0, HANetVlanGet("eth0", &vlan));
    EXPECT_TRUE(LogIs(node(), {}));
    // Neither name is in the description, but they fail differently: the Open vSwitch name is
    // looked up and not found, while wlan0 is turned down as a kind of interface that is not
    // supported.
    EXPECT_EQ(-1, HANetVlanGet("ovs_eth5.1", &vlan));
    EXPECT_EQ(-1, HANetVlanGet("wlan0", &vlan));
    EXPECT_TRUE(LogIs(
        node(), {"[HA-ERROR] ha_network: Failed to get ovs device(ovs_eth5.1) vlan information",
                 "[HA-WARN] ha_network: Not a support interface"}));
}

TEST_F(HaNetTest, BondListingCountsEveryOpenVSwitchNameWithBond) {
    SetNetwork(R"({"interfaces": {"eth1": {}, "eth2": {}, "bond0": {"kind": "bond"},
                                  "ovs_bond1": {"kind": "ovs_bond"}, "ovs_xbond": {"kind": "ovs_port"},
                                  "ovs_eth3": {"kind": "ovs_port"}},
                   "bonds": {"bond0": {"mode": "balance-rr", "slaves": ["eth1", "eth2"]}},
                   "ovs": {"running": true, "bonds": {"ovs_bond1": {"slaves": ["eth4"]}}}})");
    PQLIBSZLIST list = QLIBCSzListAlloc(4);
    ASSERT_NE(nullptr, list);
    // The three are bond0, ovs_bond1 and ovs_xbond. The last is a plain port by its kind and
    // counts because its name has "bond" in it; ovs_eth3 has not and is left out.
    EXPECT_EQ(3, HANetBondEnum(list));
    ASSERT_EQ(3, QLIBCSzListCount(list));
    EXPECT_STREQ("bond0", QLIBCSzListGet(list, 0));
    EXPECT_STREQ("ovs_bond1", QLIBCSzListGet(list, 1));
    EXPECT_STREQ("ovs_xbond", QLIBCSzListGet(list, 2));
    QLIBCSzListFree(list);
    // Without Open vSwitch, the native bonds only.
    SetNetwork(R"({"bonds": {"bond0": {"mode": "balance-rr"}}})");
    list = QLIBCSzListAlloc(4);
    EXPECT_EQ(1, HANetBondEnum(list));
    QLIBCSzListFree(list);
    // A lone bracket is not valid JSON, so the native bonds cannot be read. This has to give -1,
    // not an empty listing.
    SetNetwork("[");
    list = QLIBCSzListAlloc(4);
    node().ClearLog();
    EXPECT_EQ(-1, HANetBondEnum(list));
    EXPECT_TRUE(LogIs(node(), {"[HA-ERROR] ha_network: Failed to enum linux bond list"}));
    QLIBCSzListFree(list);
}

// Any number of VLANs, the native ones first.
TEST_F(HaNetTest, VlanListingHoldsThemAll) {
    std::string interfaces = R"("eth0": {}, "ovs_eth1": {"kind": "ovs_port"})";
    std::string vlans;
    // Each pass adds one native and one Open vSwitch VLAN side by side, 40 in all. The listing has
    // to separate them: indexes 0 to 19 are native, 20 to 39 belong to Open vSwitch.
    for (int id = 1; id <= 20; ++id) {
        const std::string native = "eth0." + std::to_string(id);
        const std::string ovs = "ovs_eth1." + std::to_string(id);
        interfaces +=
            ", \"" + native + "\": {\"kind\": \"vlan\"}, \"" + ovs + "\": {\"kind\": \"vlan\"}";
        vlans += std::string(id == 1 ? "" : ", ") + "\"" + native + "\": {\"base\": \"eth0\", " +
                 "\"id\": " + std::to_string(id) + "}, \"" + ovs +
                 "\": {\"base\": \"ovs_eth1\", \"id\": " + std::to_string(id) + "}";
    }
    SetNetwork("{\"interfaces\": {" + interfaces + "}, \"vlans\": {" + vlans +
               "}, \"ovs\": {\"running\": true}}");
    QLIB_VLAN* list = nullptr;
    int count = 0;
    // The function allocates the array and the caller releases it with free(). The result only
    // tells success; the number of VLANs comes back through count.
    ASSERT_EQ(0, HANetVlanEnum(&list, &count));
    ASSERT_EQ(40, count);
    EXPECT_STREQ("eth0.1", list[0].szName);
    // This holds only in numeric order: sorted as text, eth0.9 would be the last native name.
    EXPECT_STREQ("eth0.20", list[19].szName);
    EXPECT_STREQ("ovs_eth1", list[20].szBase);
    Names ovs;
    for (int i = 20; i < 40; ++i) {
        ovs.push_back(list[i].szName);
    }
    EXPECT_EQ(20u, ovs.size());
    free(list);
    EXPECT_EQ(-1, HANetVlanEnum(nullptr, &count));
    SetNetwork("{}");
    // list still holds the pointer freed above. Without VLANs the call must set it to null, and so
    // nothing is left to free.
    ASSERT_EQ(0, HANetVlanEnum(&list, &count));
    EXPECT_EQ(0, count);
    EXPECT_EQ(nullptr, list);
}

TEST_F(HaNetTest, InternalMac) {
    node().WriteFile("/proc/sys/kernel/quel_mac_addresses",
                     "001132aabbcc\n001132aabbcd\nxyz\n0011\n");
    // Six pairs and five colons make 17 characters, and the terminator needs the 18th byte.
    char buffer[18];
    EXPECT_EQ(17, HAGetInternalMAC(1, buffer, sizeof(buffer)));
    EXPECT_STREQ("00:11:32:aa:bb:cd", buffer);
    EXPECT_EQ(17, HAGetInternalMAC(0, buffer, sizeof(buffer)));
    EXPECT_STREQ("00:11:32:aa:bb:cc", buffer);
    EXPECT_TRUE(LogIs(node(), {"[HA-NOTICE] ha_network: internal mac of 1: 00:11:32:aa:bb:cd",
                               "[HA-NOTICE] ha_network: internal mac of 0: 00:11:32:aa:bb:cc"}));
    errno = 0;
    // 17 bytes hold the text but not its terminator, so the call is refused and nothing is cut
    // short. errno is zeroed first, so that a value from an earlier call cannot pass the check.
    EXPECT_EQ(-1, HAGetInternalMAC(1, buffer, 17));
    EXPECT_EQ(ENOMEM, errno);
    // Indexes 2 and 3 hit the malformed lines, 4 is the first one past the end, and the last value
    // is the largest of a 32-bit unsigned. A bad line and a missing line give the same error.
    for (unsigned index : {2u, 3u, 4u, 1000u, 4294967295u}) {
        errno = 0;
        EXPECT_EQ(-1, HAGetInternalMAC(index, buffer, sizeof(buffer))) << index;
        EXPECT_EQ(ENOSYS, errno) << index;
    }
    node().Remove("/proc/sys/kernel/quel_mac_addresses");
    errno = 0;
    // A missing file keeps its own error, ENOENT, and so differs from a missing line.
    EXPECT_EQ(-1, HAGetInternalMAC(0, buffer, sizeof(buffer)));
    EXPECT_EQ(ENOENT, errno);
}

TEST_F(HaNetTest, MonitoredInterfaces) {
    // Slot 11 is the last of the twelve, so the search has to go through all the slots to find it.
    WriteConf(SlotConf({{"ha_bond_if11", "bond3"},
                        {"ha_bond_if_enabled11", "true"},
                        {"ha_bond_ip11", "10.3.0.1"}}));
    EXPECT_TRUE(QUEL::HA::Lib::Network::HasMonitoredIF());
    Names ifnames;
    ASSERT_TRUE(QUEL::HA::Lib::Network::GetMonitoredIFs(ifnames));
    EXPECT_EQ((Names{"bond3"}), ifnames);
    EXPECT_TRUE(LogIs(node(), {}));
    WriteConf(SlotConf({}));
    EXPECT_FALSE(QUEL::HA::Lib::Network::HasMonitoredIF());
    // Every slot unreadable: 24 warnings.
    WriteConf("drbd_if=eth1\n");
    node().ClearLog();
    EXPECT_FALSE(QUEL::HA::Lib::Network::HasMonitoredIF());
    std::vector<std::string> expected;
    // Two warnings for each of the 12 slots, the interface before the bond, make the 24.
    // HasMonitoredIF goes on after a slot that it cannot read.
    for (int i = 0; i < 12; ++i) {
        expected.push_back("[HA-WARN] ha_network: Failed to get ha_if_enabled[" +
                           std::to_string(i) + "] in ha.conf");
        expected.push_back("[HA-WARN] ha_network: Failed to get ha_bond_if_enabled[" +
                           std::to_string(i) + "] in ha.conf");
    }
    EXPECT_TRUE(LogIs(node(), expected));
    node().ClearLog();
    // Unlike HasMonitoredIF, GetMonitoredIFs gives up at the first unreadable slot: only slot 0 is
    // logged, and the result is a failure and not an empty list.
    EXPECT_FALSE(QUEL::HA::Lib::Network::GetMonitoredIFs(ifnames));
    EXPECT_TRUE(LogIs(node(), {"[HA-ERROR] util/network: Failed to get ha_if_enabled[0] in ha.conf",
                               "[HA-ERROR] ha_network: Failed to get all ha interfaces"}));
    WriteConf(SlotConf({{"ha_if0", "eth0"}, {"ha_if_enabled0", "true"}}));
    EXPECT_TRUE(QUEL::HA::Lib::Network::IsIFMonitored("eth0"));
}

}  // namespace
