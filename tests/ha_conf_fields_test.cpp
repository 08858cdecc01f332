// The cluster's network fields of the HA configuration: the slots filled and moved onto VLANs and
// back, bond slots, the begin time, the MAC addresses of both nodes and their exchange, the hybrid
// fields, PPPoE, IPv6 and the static-address test (unit "ha").
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include <quelha/cib.h>
#include <quelha/ha_conf_fields.h>
#include <quelplatform/hacore.h>
#include <quelplatform/qlibc.h>

#include "ha_net_support.h"
#include "log_support.h"
#include "node_root.h"
#include "pacemaker_support.h"
#include "read_only_support.h"

namespace {

using quelha_test::LogIs;
using quelha_test::SlotConf;
using Values = std::map<std::string, std::string>;

// Each line holds the twelve hex digits of one MAC without colons, such as "001132aaaa00". The
// checks hand it on as "00:11:32:aa:aa:00".
const char kMacList[] = "/proc/sys/kernel/quel_mac_addresses";
// HAChkPassiveMac writes its "index=mac" lines here before it sends them. The file outlives the
// call, so a later call can find old lines in it.
const char kMacFile[] = "/tmp/.ha_mac_addr";
const char kSettings[] = "/etc/quelinfo.conf";

// The common base of the tests below. SetUp makes the package folder but no ha.conf, so a test
// that skips WriteConf starts without any key. Tests that need failing writes remove the folder
// again or make it read-only.
class ConfFieldsTest : public quelha_test::HaNetTest {
  protected:
    void SetUp() override {
        HaNetTest::SetUp();
        node().MakeDir("/usr/quel/etc/packages/Pairvault");
    }
    // Every key of the values holds its value in ha.conf.
    void ExpectConf(const Values& values, const std::string& label = "") {
        // Conf answers "<missing>" for a key that is not in the file. An expected "" therefore
        // demands that the key is there with an empty value, and an expected "<missing>" that it
        // was never written.
        for (const auto& v : values) {
            EXPECT_EQ(v.second, Conf(v.first)) << label << " " << v.first;
        }
    }
    // Gives the messages that reached the peer, file name to content. The tests call it after
    // AddPeer, and an empty map means that nothing was sent.
    std::map<std::string, std::string> Inbox() {
        std::map<std::string, std::string> messages;
        for (const std::string& name : peer().InboxMessages()) {
            messages[name] = peer().ReadFile("/.platform/inbox/" + name);
        }
        return messages;
    }
};

// ---- Slots ----------------------------------------------------------------------------------

TEST_F(ConfFieldsTest, MissingSlotKeysAreCreatedWithThePortNames) {
    // The default port name depends on whether Open vSwitch runs: slot 5 becomes "eth5" without it
    // and "ovs_eth5" with it.
    for (bool ovs : {false, true}) {
        SetNetwork(ovs ? R"({"ovs": {"running": true}})" : "{}");
        // Slot 3 lacks only its netmask, slot 0 has an empty interface name, and the other slots
        // have no key at all. This shows that keys are filled one by one: ha_netmask3 is created
        // while the rest of slot 3 keeps its values.
        WriteConf("ha_if3=eth3.10\nha_ip3=10.0.0.3\nha_if_enabled3=true\nha_if0=\n");
        node().ClearLog();
        EXPECT_EQ(1, HAChkAndFillHAIfInfo());
        EXPECT_EQ(1, HAChkAndFillBondInfo());
        for (int i = 0; i < 12; ++i) {
            const std::string n = std::to_string(i);
            if (i == 3) {
                ExpectConf({{"ha_if3", "eth3.10"},
                            {"ha_ip3", "10.0.0.3"},
                            {"ha_netmask3", ""},
                            {"ha_if_enabled3", "true"}});
            } else {
                // A key that is there stays, even when it is empty.
                const std::string port = i == 0 ? "" : (ovs ? "ovs_eth" : "eth") + n;
                ExpectConf({{"ha_if" + n, port},
                            {"ha_ip" + n, ""},
                            {"ha_netmask" + n, ""},
                            {"ha_if_enabled" + n, "false"}},
                           ovs ? "ovs" : "native");
            }
            // Bond slots get no default name, and their enabled key is created as "" and not as
            // "false", because no bond is assumed to exist.
            ExpectConf({{"ha_bond_if" + n, ""},
                        {"ha_bond_ip" + n, ""},
                        {"ha_bond_netmask" + n, ""},
                        {"ha_bond_if_enabled" + n, ""}});
        }
        EXPECT_TRUE(LogIs(node(), {}));
    }
}

// The two fills treat the same unreadable file differently. The HA slots return 0, while the bond
// slots log their failures and still return 1.
TEST_F(ConfFieldsTest, SlotKeysThatCannotBeReadFailTheHaSlotsOnly) {
    // No configuration file: no key can be read.
    EXPECT_EQ(0, HAChkAndFillHAIfInfo());
    EXPECT_TRUE(node().LogContains("[HA-ERROR] ha:"));
    EXPECT_TRUE(node().LogContains("Failed to get key ha_if0 from ha.conf"));
    EXPECT_TRUE(node().LogContains("Failed to get key ha_if_enabled11 from ha.conf"));
    // One line for each key: 12 slots with interface, address, netmask and enabled key make 48.
    // The check thus goes on to slot 11 after the first failure.
    EXPECT_EQ(48u, node().LogLines().size());
    EXPECT_EQ(1, HAChkAndFillBondInfo());
    EXPECT_TRUE(node().LogContains("Failed to get key ha_bond_if_enabled11 from ha.conf"));
}

// One run of HAChkAndSetVlanIF. The conf values are laid over a configuration whose slots are
// otherwise empty, and expected holds the keys to compare afterwards.
struct VlanCase {
    const char* name;
    const char* network;
    Values conf;
    Values expected;
};

// A slot on a plain port moves to the VLAN whose base is that port, and a slot on a VLAN that no
// longer exists falls back to the name before the dot: "eth1.20" becomes "eth1". Each move empties
// address and netmask and sets enabled to "false", since the old address belonged to the other
// interface. A slot whose VLAN still exists keeps everything.
TEST_F(ConfFieldsTest, SlotsMoveOntoTheVlansOfTheirInterfaceAndBack) {
    // Only eth1 has a VLAN here. The cases with eth10 and with bond2.30 use it too, to show that a
    // VLAN of another interface does not count for them.
    const char* const eth1Vlan = R"({"vlans": {"eth1.20": {"base": "eth1", "id": 20}}})";
    const char* const eth2Vlan = R"({"vlans": {"eth2.5": {"base": "eth2", "id": 5}}})";
    const char* const bondVlan = R"({"vlans": {"bond2.30": {"base": "bond2", "id": 30}}})";
    // The VLAN's base matches the slot's port exactly, so only the running Open vSwitch can be the
    // reason that the slot stays.
    const char* const ovsVlan = R"({"interfaces": {"ovs_eth1": {"kind": "ovs_port"}},
        "ovs": {"running": true}, "vlans": {"ovs_eth1.20": {"base": "ovs_eth1", "id": 20}}})";
    const std::vector<VlanCase> cases = {
        {"port onto its vlan",
         eth1Vlan,
         {{"ha_if1", "eth1"},
          {"ha_ip1", "10.1.0.1"},
          {"ha_netmask1", "255.0.0.0"},
          {"ha_if_enabled1", "true"}},
         {{"ha_if1", "eth1.20"}, {"ha_ip1", ""}, {"ha_netmask1", ""}, {"ha_if_enabled1", "false"}}},
        // eth1 begins eth10 but is another port: slot 10 stays.
        {"other port of the same prefix",
         eth1Vlan,
         {{"ha_if10", "eth10"}, {"ha_ip10", "10.1.0.10"}, {"ha_if_enabled10", "true"}},
         {{"ha_if10", "eth10"}, {"ha_ip10", "10.1.0.10"}, {"ha_if_enabled10", "true"}}},
        {"vlan kept",
         eth1Vlan,
         {{"ha_if1", "eth1.20"}, {"ha_ip1", "10.1.0.1"}, {"ha_if_enabled1", "true"}},
         {{"ha_if1", "eth1.20"}, {"ha_ip1", "10.1.0.1"}, {"ha_if_enabled1", "true"}}},
        {"vlan gone, none left",
         "{}",
         {{"ha_if1", "eth1.20"},
          {"ha_ip1", "10.1.0.1"},
          {"ha_netmask1", "255.0.0.0"},
          {"ha_if_enabled1", "true"}},
         {{"ha_if1", "eth1"}, {"ha_ip1", ""}, {"ha_netmask1", ""}, {"ha_if_enabled1", "false"}}},
        {"vlan gone, another left",
         eth2Vlan,
         {{"ha_if1", "eth1.20"}, {"ha_ip1", "10.1.0.1"}, {"ha_if2", "eth2"}},
         {{"ha_if1", "eth1"}, {"ha_ip1", ""}, {"ha_if2", "eth2.5"}}},
        {"bond onto its vlan",
         bondVlan,
         {{"ha_bond_if2", "bond2"},
          {"ha_bond_ip2", "10.2.0.2"},
          {"ha_bond_netmask2", "255.0.0.0"},
          {"ha_bond_if_enabled2", "true"},
          {"ha_if2", "eth2"},
          {"ha_if_enabled2", "true"}},
         {{"ha_bond_if2", "bond2.30"},
          {"ha_bond_ip2", ""},
          {"ha_bond_netmask2", ""},
          {"ha_bond_if_enabled2", "false"},
          {"ha_if2", "eth2"},
          {"ha_if_enabled2", "true"}}},
        {"bond vlan gone",
         "{}",
         {{"ha_bond_if2", "bond2.30"},
          {"ha_bond_ip2", "10.2.0.2"},
          {"ha_bond_if_enabled2", "true"}},
         {{"ha_bond_if2", "bond2"}, {"ha_bond_ip2", ""}, {"ha_bond_if_enabled2", "false"}}},
        {"bond vlan gone, another left",
         eth1Vlan,
         {{"ha_bond_if2", "bond2.30"}, {"ha_bond_ip2", "10.2.0.2"}},
         {{"ha_bond_if2", "bond2"}, {"ha_bond_ip2", ""}, {"ha_bond_if_enabled2", "false"}}},
        {"empty bond slot stays", bondVlan, {}, {{"ha_bond_if2", ""}, {"ha_bond_if_enabled2", ""}}},
        // Under Open vSwitch a slot is not moved onto a VLAN.
        {"open vswitch",
         ovsVlan,
         {{"ha_if1", "ovs_eth1"}, {"ha_ip1", "10.1.0.1"}},
         {{"ha_if1", "ovs_eth1"}, {"ha_ip1", "10.1.0.1"}}},
    };
    for (const VlanCase& c : cases) {
        SetNetwork(c.network);
        // SlotConf writes the slot keys that the case does not name as empty values. Without them
        // the check would log keys it cannot read, and the empty log expected below would not
        // hold.
        WriteConf(SlotConf(c.conf));
        node().ClearLog();
        EXPECT_EQ(1, HAChkAndSetVlanIF()) << c.name;
        ExpectConf(c.expected, c.name);
        // Nothing else changed.
        for (int i = 0; i < 12; ++i) {
            // A key of these four kinds that a case changes must stand in its expected values, or
            // this loop fails. The netmask and ha_if_enabled keys are not scanned, so they are
            // compared only where a case lists them.
            for (const char* key : {"ha_if", "ha_ip", "ha_bond_if", "ha_bond_if_enabled"}) {
                const std::string k = key + std::to_string(i);
                if (c.expected.count(k) == 0) {
                    EXPECT_EQ("", Conf(k)) << c.name << " " << k;
                }
            }
        }
        EXPECT_TRUE(LogIs(node(), {})) << c.name;
    }
}

// A VLAN list that cannot be read stops the check with 0 before any slot is judged. Slots that
// cannot be read are only logged, and the check carries on with the others and returns 1.
TEST_F(ConfFieldsTest, VlanListingFailureAndSlotsThatCannotBeRead) {
    // The cut-off JSON makes the listing itself fail, which differs from "{}", a valid network
    // without VLANs.
    SetNetwork("{");
    WriteConf(SlotConf({}));
    EXPECT_EQ(0, HAChkAndSetVlanIF());
    EXPECT_TRUE(node().LogContains("[HA-ERROR] ha:"));
    EXPECT_TRUE(node().LogContains("Failed to enum vlan"));
    SetNetwork("{}");
    // Only one key exists. It must still be repaired, from "eth0.4" to "eth0", although reading
    // bond0 and the later ports fails.
    WriteConf("ha_if0=eth0.4\n");
    node().ClearLog();
    EXPECT_EQ(1, HAChkAndSetVlanIF());
    EXPECT_EQ("eth0", Conf("ha_if0"));
    EXPECT_TRUE(node().LogContains("Failed to get bond0 interface in ha.conf"));
    EXPECT_TRUE(node().LogContains("Failed to get eth1 interface in ha.conf"));
}

// The kind picks the family of keys: "bond" writes the ha_bond_ keys and "eth" the plain ones.
// Both families of slot 4 start out filled, so a write to the wrong one would show.
TEST_F(ConfFieldsTest, SetVlanConfAddressesTheSlotOfItsKind) {
    WriteConf(SlotConf({{"ha_if4", "eth4"},
                        {"ha_ip4", "1.2.3.4"},
                        {"ha_if_enabled4", "true"},
                        {"ha_bond_if4", "bond4"},
                        {"ha_bond_ip4", "1.2.3.5"},
                        {"ha_bond_if_enabled4", "true"}}));
    // The new name is stored as given, and address and enabled state are reset in the same call.
    // The eth half of slot 4 must come out untouched.
    HASetVlanIFConf(4, "bond", "bond4.7");
    ExpectConf({{"ha_bond_if4", "bond4.7"},
                {"ha_bond_ip4", ""},
                {"ha_bond_if_enabled4", "false"},
                {"ha_if4", "eth4"},
                {"ha_ip4", "1.2.3.4"},
                {"ha_if_enabled4", "true"}});
    HASetVlanIFConf(4, "eth", "eth4.9");
    ExpectConf({{"ha_if4", "eth4.9"}, {"ha_ip4", ""}, {"ha_if_enabled4", "false"}});
    EXPECT_TRUE(LogIs(node(), {}));
    // A slot out of range: each write fails with its line.
    HASetVlanIFConf(12, "bond", "bond12.1");
    EXPECT_TRUE(LogIs(node(), {"[HA-ERROR] ha: Failed to set bond12(bond12.1) in ha.conf",
                               "[HA-ERROR] ha: Failed to clear bond12 ip in ha.conf",
                               "[HA-ERROR] ha: Failed to clear bond12 netmask in ha.conf",
                               "[HA-ERROR] ha: Failed to set bond12 enabled in ha.conf"}));
}

// One run of HAChkAndSetBondIF. Only the keys in expected are compared, so a change to a slot that
// the case does not list goes unnoticed.
struct BondCase {
    const char* name;
    const char* network;
    Values conf;
    Values expected;
};

// The number in the bond's name picks the slot: bond0 goes to slot 0 and ovs_bond1 to slot 1. A
// slot that names a bond that is gone is emptied, and an existing bond is entered into its empty
// slot.
TEST_F(ConfFieldsTest, BondSlotsFollowTheBondsThatExist) {
    const char* const bonds = R"({"interfaces": {"eth1": {}, "eth2": {}, "eth3": {},
        "bond0": {"kind": "bond"}}, "bonds": {"bond0": {"mode": "active-backup",
        "slaves": ["eth1", "eth2"]}}})";
    const char* const ovsBonds = R"({"interfaces": {"ovs_bond1": {"kind": "ovs_bond"}},
        "ovs": {"running": true, "bonds": {"ovs_bond1": {"slaves": ["eth1", "eth2"]}}}})";
    // bond3 exists in none of the networks above, so a slot 3 filled like this must be cleared in
    // each case that uses it.
    const Values full = {{"ha_bond_if3", "bond3"},
                         {"ha_bond_ip3", "10.3.0.3"},
                         {"ha_bond_netmask3", "255.0.0.0"},
                         {"ha_bond_if_enabled3", "true"}};
    // Clearing empties the enabled key as well. It does not become "false", which is the mark of a
    // slot that has a bond but is not in use.
    const Values cleared = {{"ha_bond_if3", ""},
                            {"ha_bond_ip3", ""},
                            {"ha_bond_netmask3", ""},
                            {"ha_bond_if_enabled3", ""}};
    // Two effects in one run: slot 3 is emptied and slot 0 receives bond0. The new slot starts as
    // "false", so the bond is not used until someone enables it.
    Values filled = cleared;
    filled["ha_bond_if0"] = "bond0";
    filled["ha_bond_if_enabled0"] = "false";
    Values ovsFilled = cleared;
    ovsFilled["ha_bond_if1"] = "ovs_bond1";
    ovsFilled["ha_bond_if_enabled1"] = "false";
    // Names are compared without regard to case. "BOND0" counts as the existing bond0, so the slot
    // keeps its spelling and its address; an exact comparison would lose both.
    Values kept = {{"ha_bond_if0", "BOND0"}, {"ha_bond_ip0", "10.0.0.1"}};
    const std::vector<BondCase> cases = {
        {"no bond: every slot cleared", "{}", full, cleared},
        {"a bond that is gone is cleared, an existing one filled", bonds, full, filled},
        {"a slot naming an existing bond stays", bonds, kept, kept},
        {"open vswitch bond", ovsBonds, full, ovsFilled},
    };
    for (const BondCase& c : cases) {
        SetNetwork(c.network);
        WriteConf(SlotConf(c.conf));
        node().ClearLog();
        EXPECT_EQ(1, HAChkAndSetBondIF()) << c.name;
        ExpectConf(c.expected, c.name);
        EXPECT_TRUE(LogIs(node(), {})) << c.name;
    }
    // A bond list that cannot be read must not pass for "no bonds", which would clear every slot.
    // The check returns 0 instead.
    SetNetwork("{");
    EXPECT_EQ(0, HAChkAndSetBondIF());
    EXPECT_TRUE(node().LogContains("Fail to get enumerate the short name of Link Aggregation"));
}

// ---- Begin time -----------------------------------------------------------------------------

class BeginTimeTest : public ConfFieldsTest {
  protected:
    // The local host name and the node in the CIB are both "alpha", so the BEGIN_TIME that the
    // tests set on alpha is the one the check looks up for this node.
    void SetUp() override {
        ConfFieldsTest::SetUp();
        SetNodeState(R"({"nodes": {"local": {"hostname": "alpha"}}})");
        quelha_test::InstallRealPacemakerTools(node());
        quelha_test::MakeCib(node(), {"alpha"});
    }
};

TEST_F(BeginTimeTest, AValidBeginTimeStays) {
    // The last value is 2^64 - 2, one below the largest unsigned 64-bit number. It is still valid,
    // while the next test expects 2^64 - 1 to be refused.
    for (const char* kept : {"1700000000", "1", "18446744073709551614"}) {
        WriteConf(std::string("begin_time=") + kept + "\n");
        // The cluster manager holds another valid time, so the test would notice if that time
        // replaced a good one in ha.conf.
        ASSERT_EQ(0, CibNodeAttrSet("alpha", "BEGIN_TIME", "1600000000"));
        node().ClearLog();
        EXPECT_EQ(1, HAChkAndFillBeginTime()) << kept;
        EXPECT_EQ(kept, Conf("begin_time"));
        EXPECT_TRUE(LogIs(node(), {})) << kept;
    }
}

// The sources have an order: a valid time in ha.conf, then a valid one from the cluster manager,
// then the current time. Only the last step logs a line, and each of them returns 1.
TEST_F(BeginTimeTest, AnInvalidBeginTimeTakesTheClusterManagersOrNow) {
    // A valid time is a positive decimal number with nothing around it. Zero, a sign, trailing
    // letters and a leading blank all fail, and so do 2^64 - 1 and a number too large for 64 bits.
    const char* const invalid[] = {
        "0", "", "-5", "12abc", " 12", "18446744073709551615", "99999999999999999999"};
    for (const char* stored : invalid) {
        WriteConf(std::string("begin_time=") + stored + "\n");
        ASSERT_EQ(0, CibNodeAttrSet("alpha", "BEGIN_TIME", "1600000000"));
        node().ClearLog();
        EXPECT_EQ(1, HAChkAndFillBeginTime()) << stored;
        EXPECT_EQ("1600000000", Conf("begin_time")) << stored;
        EXPECT_TRUE(LogIs(node(), {})) << stored;
    }
    // The cluster manager's value must be valid by the same rule.
    for (const char* cib : {"12abc", "0", "-5"}) {
        WriteConf("begin_time=0\n");
        ASSERT_EQ(0, CibNodeAttrSet("alpha", "BEGIN_TIME", cib));
        node().ClearLog();
        // The clock is read before and after the call, with a second of slack on either side, so a
        // tick during the call does not fail the test.
        const long long before = static_cast<long long>(time(nullptr));
        EXPECT_EQ(1, HAChkAndFillBeginTime()) << cib;
        const long long written = atoll(Conf("begin_time").c_str());
        EXPECT_GE(written, before - 1) << cib;
        EXPECT_LE(written, static_cast<long long>(time(nullptr)) + 1) << cib;
        EXPECT_TRUE(LogIs(node(), {"[HA-ERROR] ha: The begin time from cib info is missing, "
                                   "updating begin time with current time"}))
            << cib;
    }
    // Not set at all.
    ASSERT_EQ(0, CibNodeAttrDel("alpha", "BEGIN_TIME"));
    WriteConf("");
    node().ClearLog();
    EXPECT_EQ(1, HAChkAndFillBeginTime());
    // ha.conf was empty, so this proves that the key was created and not merely left alone.
    EXPECT_NE("<missing>", Conf("begin_time"));
    EXPECT_TRUE(LogIs(node(), {"[HA-ERROR] ha: The begin time from cib info is missing, "
                               "updating begin time with current time"}));
}

TEST_F(BeginTimeTest, ACibThatCannotBeReadAndABeginTimeThatCannotBeWritten) {
    // The tool now fails outright, which is not the same as an attribute that is not set. The
    // check reports it with another message but still falls back to the current time and returns
    // 1.
    node().InstallFakeTool("/var/packages/Pairvault/target/usr/bin/crm_attribute", "exit 1");
    WriteConf("begin_time=x\n");
    node().ClearLog();
    EXPECT_EQ(1, HAChkAndFillBeginTime());
    EXPECT_NE("x", Conf("begin_time"));
    EXPECT_TRUE(node().LogContains("[HA-ERROR] ha:"));
    EXPECT_TRUE(
        node().LogContains("Failed to read the begin time from cib info, updating begin "
                           "time with current time"));
    // With neither file nor folder the new time has nowhere to go. Only this failed write makes
    // the result 0; a failed read does not.
    node().Remove(quelha_test::kHaConf);
    node().Remove("/usr/quel/etc/packages/Pairvault");
    node().ClearLog();
    EXPECT_EQ(0, HAChkAndFillBeginTime());
    EXPECT_TRUE(node().LogContains("Failed to update begin time"));
}

// ---- MAC addresses --------------------------------------------------------------------------

// Ports eth0 and eth1 built in (their MACs from the kernel's list), eth2 on a card, eth3 with a
// hardware address that is none, eth12 beyond the fields.
const char kPorts[] = R"({"interfaces": {
    "eth0": {"mac": "00:11:32:00:00:10"}, "eth1": {"mac": "00:11:32:00:00:11"},
    "eth2": {"internal": false, "mac": "AA:BB:CC:DD:EE:02"},
    "eth3": {"internal": false, "mac": "aa:bb"},
    "eth12": {"internal": false, "mac": "aa:bb:cc:dd:ee:12"}}})";

// Adds the ports and the kernel's MAC list. For eth0 and eth1 the two sources differ on purpose,
// "00:11:32:00:00:10" against "001132aaaa00", so a result shows which one was used.
class MacTest : public ConfFieldsTest {
  protected:
    void SetUp() override {
        ConfFieldsTest::SetUp();
        SetNetwork(kPorts);
        node().WriteFile(kMacList, "001132aaaa00\n001132aaaa01\n");
    }
};

// HAGetInternalMACs returns only the differences between the ports and ha.conf. mac0 agrees and is
// left out, mac1 holds another value and mac2 is absent, so both are returned. The card's MAC
// comes back in lower case. eth3 has no usable address and is skipped with a warning, and eth12
// lies beyond the twelve fields.
TEST_F(MacTest, TheMacsThatItem47LacksOrHoldsOtherwise) {
    WriteConf("mac0=00:11:32:aa:aa:00\nmac1=00:11:32:aa:aa:99\n");
    std::map<int, std::string> macs;
    EXPECT_EQ(1, HAGetInternalMACs(macs));
    const std::map<int, std::string> expected = {{1, "00:11:32:aa:aa:01"},
                                                 {2, "aa:bb:cc:dd:ee:02"}};
    EXPECT_EQ(expected, macs);
    EXPECT_TRUE(node().LogContains("[HA-WARN] ha:"));
    EXPECT_TRUE(node().LogContains("Failed to prepare local MAC address of eth3"));
    // A built-in port without a line in the kernel's list.
    node().WriteFile(kMacList, "001132aaaa00\n");
    // Emptied so that the comparison sees only what the next call enters.
    macs.clear();
    node().ClearLog();
    // One port without a MAC does not fail the call: eth1 is left out with a warning, and eth2 is
    // still returned.
    EXPECT_EQ(1, HAGetInternalMACs(macs));
    EXPECT_EQ((std::map<int, std::string>{{2, "aa:bb:cc:dd:ee:02"}}), macs);
    EXPECT_TRUE(node().LogContains("Failed to get internal MAC address of eth1"));
    // Here no port can be listed at all, which is the case that returns 0.
    SetNetwork("{");
    EXPECT_EQ(0, HAGetInternalMACs(macs));
    EXPECT_TRUE(node().LogContains("Failed to enumerate network portals [0x"));
}

// The active node writes its differing MACs itself and then creates the other mac and remote_mac
// keys up to 11 as empty. Keys that hold a value already, such as remote_mac3, stay, since the
// peer's MACs cannot be found out locally.
TEST_F(MacTest, TheActiveWritesItsOwnMacsAndCreatesEveryMacKey) {
    WriteConf("mac0=00:11:32:aa:aa:00\nremote_mac3=aa:aa:aa:aa:aa:03\n");
    node().ClearLog();
    EXPECT_EQ(1, HAChkAndFillActiveMac());
    ExpectConf({{"mac0", "00:11:32:aa:aa:00"},
                {"mac1", "00:11:32:aa:aa:01"},
                {"mac2", "aa:bb:cc:dd:ee:02"},
                {"mac3", ""},
                {"mac11", ""},
                {"remote_mac0", ""},
                {"remote_mac3", "aa:aa:aa:aa:aa:03"},
                {"remote_mac11", ""}});
    // Only the warnings are compared. mac0 already agrees with the port, so no difference may be
    // reported for index 0.
    std::vector<std::string> lines;
    for (const std::string& line : node().LogLines()) {
        if (line.find("[HA-WARN] ha:") == 0) {
            lines.push_back(line);
        }
    }
    EXPECT_TRUE(quelha_test::LinesAre(
        lines, {"[HA-WARN] ha: Failed to prepare local MAC address of eth3",
                "[HA-WARN] ha: MAC address difference found: 1 00:11:32:aa:aa:01",
                "[HA-WARN] ha: MAC address difference found: 2 aa:bb:cc:dd:ee:02"}));
    // A failed listing in HAGetInternalMACs has to fail this check too, not pass for "no
    // differences".
    SetNetwork("{");
    node().ClearLog();
    EXPECT_EQ(0, HAChkAndFillActiveMac());
    EXPECT_TRUE(node().LogContains("Something went wrong"));
}

// The passive node does not write its MACs into ha.conf; it sends the differing ones to the active
// node. With nothing to send it neither writes the file nor sends a message, and that still counts
// as success, which is 0 here and not 1.
TEST_F(MacTest, APassiveSendsOnlyWhatIsMissing) {
    AddPeer();
    peer().MakeDir("/.platform/inbox");
    WriteConf("mac0=00:11:32:aa:aa:00\nmac1=00:11:32:aa:aa:01\nmac2=aa:bb:cc:dd:ee:02\n");
    EXPECT_EQ(0, HAChkPassiveMac());
    EXPECT_TRUE(Inbox().empty());
    EXPECT_FALSE(node().Exists(kMacFile));
    // A file of an earlier call holds an entry that does not travel again.
    node().WriteFile(kMacFile, "0=de:ad:be:ef:00:00\n");
    WriteConf("mac1=00:11:32:aa:aa:01\n");
    node().ClearLog();
    EXPECT_EQ(0, HAChkPassiveMac());
    // mac1 is in ha.conf and agrees, so only ports 0 and 2 travel, each as "index=mac" on its own
    // line.
    const std::string body = "0=00:11:32:aa:aa:00\n2=aa:bb:cc:dd:ee:02\n";
    EXPECT_EQ(body, node().ReadFile(kMacFile));
    const auto inbox = Inbox();
    ASSERT_EQ(1u, inbox.size());
    // The message is a mark line, with a blank before its line break, followed by the bytes of the
    // file. HAFillPassiveMac expects this same form on the active node.
    EXPECT_EQ("PAS_MAC \n" + body, inbox.begin()->second);
    EXPECT_TRUE(
        node().LogContains("The MAC information is missing. Try to send "
                           "local mac to active node to fill"));
    // No peer to send to.
    node().WriteFile("/.platform/hacore.conf", "");
    node().ClearLog();
    EXPECT_EQ(-1, HAChkPassiveMac());
    EXPECT_TRUE(node().LogContains("Failed to send ais msg"));
}

// A failed write does not end the loop over the ports: both mac0 and mac2 are reported, and so is
// the creation of the empty keys.
TEST_F(MacTest, WritesThatFailAreEachReported) {
    AddPeer();
    peer().MakeDir("/.platform/inbox");
    // No configuration folder: no MAC can be read or written.
    node().Remove("/usr/quel/etc/packages/Pairvault");
    node().ClearLog();
    EXPECT_EQ(0, HAChkAndFillActiveMac());
    EXPECT_TRUE(node().LogContains("Failed to set ha.conf (mac0)"));
    EXPECT_TRUE(node().LogContains("Failed to set ha.conf (mac2)"));
    EXPECT_TRUE(node().LogContains("Failed to set empty mac in ha.conf"));
    // The file to send cannot be written where a folder stands.
    node().MakeDir(kMacFile);
    node().ClearLog();
    EXPECT_EQ(-1, HAChkPassiveMac());
    EXPECT_TRUE(node().LogContains("Failed to set keys to /tmp/.ha_mac_addr"));
    EXPECT_TRUE(Inbox().empty());
    // The passive's failure has to come through the whole check as 0.
    EXPECT_EQ(0, HAChkAndFillConf(2));
}

// One message handed to HAFillPassiveMac. The log holds the complete expected output, so an
// unexpected line fails the case too.
struct FillCase {
    const char* name;
    std::string file;
    int result;
    Values expected;
    std::vector<std::string> log;
};

// Each line is judged alone. A refused line makes the result 0, but the good ones around it are
// still stored: with ports 12 and -1 refused, "5=" still creates remote_mac5. Lines without a
// number before the "=" are skipped silently, and a last line without a line break counts. An
// unknown or absent mark stops the call before any line is stored.
TEST_F(MacTest, TheActiveStoresThePassivesMacsThatAreWhole) {
    const std::string mark = "PAS_MAC \n";
    // MACs are stored as spelled, so upper case stays. An index that does not fit an int is
    // reported as -1, which is out of range and so can never hit a real slot.
    const std::vector<FillCase> cases = {
        {"two ports",
         mark + "0=00:11:32:aa:aa:00\n11=AA:BB:CC:DD:EE:0B\n",
         1,
         {{"remote_mac0", "00:11:32:aa:aa:00"}, {"remote_mac11", "AA:BB:CC:DD:EE:0B"}},
         {}},
        // A line with only its index stores an empty MAC, not the line before's.
        {"index only",
         mark + "2=aa:bb:cc:dd:ee:02\n3=\n4\n",
         1,
         {{"remote_mac2", "aa:bb:cc:dd:ee:02"}, {"remote_mac3", ""}, {"remote_mac4", ""}},
         {}},
        {"lines without an index",
         mark + "\nx=aa:bb:cc:dd:ee:01\n=aa\n1=aa:bb:cc:dd:ee:01",
         1,
         {{"remote_mac1", "aa:bb:cc:dd:ee:01"}, {"remote_mac0", "<missing>"}},
         {}},
        {"index out of range",
         mark + "12=aa:bb:cc:dd:ee:0c\n-1=aa:bb:cc:dd:ee:0c\n5=\n",
         0,
         {{"remote_mac5", ""}},
         {"[HA-ERROR] ha: Refused the mac of port 12 from the passive",
          "[HA-ERROR] ha: Refused the mac of port -1 from the passive"}},
        // 4294967299 would wrap to 3 in an int; no index past an int's range is read as another.
        {"index that wraps",
         mark + "4294967299=aa:bb:cc:dd:ee:03\n99999999999999999999=aa:bb:cc:dd:ee:04\n",
         0,
         {{"remote_mac3", "<missing>"}, {"remote_mac4", "<missing>"}},
         {"[HA-ERROR] ha: Refused the mac of port -1 from the passive",
          "[HA-ERROR] ha: Refused the mac of port -1 from the passive"}},
        {"not a mac",
         mark + "1=zz:bb:cc:dd:ee:01\n2=aa-bb-cc-dd-ee-02\n3=aa:bb:cc:dd:ee:0311\n",
         0,
         {{"remote_mac1", "<missing>"}, {"remote_mac2", "<missing>"}, {"remote_mac3", "<missing>"}},
         {"[HA-ERROR] ha: Refused the mac of port 1 from the passive",
          "[HA-ERROR] ha: Refused the mac of port 2 from the passive",
          "[HA-ERROR] ha: Refused the mac of port 3 from the passive"}},
        {"unknown mark",
         "SET_OVS \n0=aa:bb:cc:dd:ee:00\n",
         0,
         {{"remote_mac0", "<missing>"}},
         {"[HA-ERROR] ha: unknown mark: SET_OVS "}},
        {"mark alone", "PAS_MAC ", 1, {{"remote_mac0", "<missing>"}}, {}},
        {"empty file", "", 0, {}, {"[HA-ERROR] ha: Failed to remove first line"}},
    };
    for (const FillCase& c : cases) {
        // Each case starts from an empty ha.conf, so "<missing>" proves that a refused line stored
        // nothing, not even an empty value.
        WriteConf("");
        node().WriteFile("/tmp/ha/mac.in", c.file);
        node().ClearLog();
        EXPECT_EQ(c.result, HAFillPassiveMac("/tmp/ha/mac.in")) << c.name;
        ExpectConf(c.expected, c.name);
        EXPECT_TRUE(LogIs(node(), c.log)) << c.name;
        node().Remove("/tmp/ha/mac.in");
    }
    // A null path is refused with 0, like a file that cannot be used.
    EXPECT_EQ(0, HAFillPassiveMac(nullptr));
}

// The line itself is valid, so the 0 comes from the write alone. Otherwise the active node would
// take the passive's MACs for stored.
TEST_F(MacTest, AFailedStoreFailsTheFill) {
    node().WriteFile("/tmp/ha/mac.in", "PAS_MAC \n0=aa:bb:cc:dd:ee:00\n");
    // No configuration folder: nothing can be written.
    node().Remove("/usr/quel/etc/packages/Pairvault");
    EXPECT_EQ(0, HAFillPassiveMac("/tmp/ha/mac.in"));
    EXPECT_TRUE(LogIs(node(), {"[HA-ERROR] ha: Failed to set ha.conf (mac0)"}));
}

// ---- The whole check ------------------------------------------------------------------------

TEST_F(MacTest, TheWholeCheckOfAnActiveRepairsEveryField) {
    // From an empty file the active's check (role 1) has to create every group of fields: HA
    // slots, bond slots, own and remote MACs, hybrid fields, begin time and bond mode.
    WriteConf("");
    node().ClearLog();
    EXPECT_EQ(1, HAChkAndFillConf(1));
    ExpectConf({{"ha_if5", "eth5"},
                {"ha_if_enabled5", "false"},
                {"ha_bond_if5", ""},
                {"mac1", "00:11:32:aa:aa:01"},
                {"remote_mac1", ""},
                {"is_hybrid", "false"},
                {"model0", ""},
                {"model1", ""},
                {"hybrid_reserved", ""},
                {"drbd_bond_mode_origin", ""}});
    EXPECT_NE("<missing>", Conf("begin_time"));
    // The passive's check writes no slot.
    WriteConf("");
    AddPeer();
    peer().MakeDir("/.platform/inbox");
    EXPECT_EQ(1, HAChkAndFillConf(2));
    EXPECT_EQ("<missing>", Conf("ha_if5"));
    // With an empty ha.conf all local MACs count as absent, yet they travel together in one
    // message.
    EXPECT_EQ(1u, Inbox().size());
    EXPECT_EQ("false", Conf("is_hybrid"));
    // Neither role: only the common fields.
    WriteConf("");
    // Role 0 skips slots and MACs altogether, so no port and no peer is needed for it to succeed.
    EXPECT_EQ(1, HAChkAndFillConf(0));
    EXPECT_EQ("<missing>", Conf("ha_if5"));
    EXPECT_EQ("<missing>", Conf("mac1"));
    EXPECT_EQ("", Conf("drbd_bond_mode_origin"));
}

// On a hybrid cluster the check first cuts "quelvane_" off a model name and stores the rest, then
// looks both names up in the list of groups. Two models are compatible when one line names both,
// as "TS-X TS-Y" does.
TEST_F(ConfFieldsTest, HybridModelNamesLoseTheirPrefixAndMustBeCompatible) {
    SetNetwork("{}");
    SetNodeState(R"({"running": true, "nodes": {"local": {"hostname": "alpha"}}})");
    // Begin time and bond mode are valid from the start, so neither adds a log line and the bond
    // mode has to survive as "4".
    WriteConf(
        "is_hybrid=true\nmodel0=quelvane_TS-X\nmodel1=TS-Y\nbegin_time=1700000000\n"
        "drbd_bond_mode_origin=4\n");
    node().WriteFile("/var/packages/Pairvault/target/etc/model_groups.list", "TS-X TS-Y\n");
    node().ClearLog();
    EXPECT_EQ(1, HAChkAndFillConf(0));
    ExpectConf({{"model0", "TS-X"}, {"model1", "TS-Y"}, {"drbd_bond_mode_origin", "4"}});
    EXPECT_TRUE(LogIs(node(), {}));
    // TS-Y is no longer in the group of TS-X. The first call left the log empty, so the one line
    // expected below comes from this second call.
    node().WriteFile("/var/packages/Pairvault/target/etc/model_groups.list", "TS-X TS-Z\n");
    EXPECT_EQ(0, HAChkAndFillConf(0));
    EXPECT_TRUE(LogIs(node(), {"[HA-ERROR] ha: These two models are not compatible"}));
}

// The hybrid fields, the begin time and the bond mode are handled one after the other, and a
// failure in one does not skip the next. Each failing step leaves its own message, and the result
// is 0.
TEST_F(ConfFieldsTest, FailuresOfTheCommonFieldsAreEachReported) {
    // No configuration folder: nothing can be read or written.
    SetNetwork("{}");
    node().Remove("/usr/quel/etc/packages/Pairvault");
    EXPECT_EQ(0, HAChkAndFillConf(0));
    EXPECT_TRUE(node().LogContains("Failed to create hybrid related fields in ha.conf"));
    EXPECT_TRUE(node().LogContains("HAChkHybridConf() failed"));
    EXPECT_TRUE(node().LogContains("Failed to update begin time"));
    EXPECT_TRUE(node().LogContains("HAChkAndFillBeginTime() failed"));
    EXPECT_TRUE(node().LogContains("Failed to reset drbd origin bond mode"));
}

// ha.conf readable but its folder read-only: every field the check would create, clear or
// rewrite is reported by its key, and ha.conf keeps its bytes.
TEST_F(ConfFieldsTest, FieldsThatCannotBeWrittenAreEachReported) {
    std::string why;
    // Where the folder cannot be made read-only the writes would succeed and the cases would fail
    // for no good reason, so the test is skipped.
    if (!quelha_test::ReadOnlySupported(node(), &why)) {
        GTEST_SKIP() << why;
    }
    // One check run against a folder that refuses writes. The results differ: HAChkAndSetBondIF
    // returns 1 even when its writes fail, so only the log tells of them.
    struct Case {
        const char* name;
        const char* network;
        std::string conf;
        std::function<int()> check;
        int result;
        std::vector<std::string> lines;  // each in the log
    };
    const char* const bonds = R"({"interfaces": {"eth1": {}, "eth2": {},
        "bond0": {"kind": "bond"}}, "bonds": {"bond0": {"mode": "active-backup",
        "slaves": ["eth1", "eth2"]}}})";
    const Case cases[] = {
        {"missing slot keys",
         "{}",
         "ha_if0=\n",
         HAChkAndFillHAIfInfo,
         0,
         {"Failed to set ha_if1=\"eth1\" to ha.conf", "Failed to set ha_ip1=\"\" to ha.conf"}},
        {"a bond slot to clear",
         "{}",
         SlotConf({{"ha_bond_if3", "bond3"}}),
         HAChkAndSetBondIF,
         1,
         {"Failed to clear bond3 interface in ha.conf"}},
        {"a bond slot to fill",
         bonds,
         SlotConf({}),
         HAChkAndSetBondIF,
         1,
         {"Failed to set bond0 interface to ha.conf", "Failed to set bond0 enabled to ha.conf"}},
        {"hybrid model names",
         "{}",
         "is_hybrid=true\nmodel0=quelvane_TS-X\nmodel1=TS-Y\nbegin_time=1700000000\n"
         "drbd_bond_mode_origin=4\n",
         [] { return HAChkAndFillConf(0); },
         0,
         {"Failed to set TS-X to ha conf", "Failed to modify hybrid model name fields in ha.conf"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetNetwork(c.network);
        WriteConf(c.conf);
        node().ClearLog();
        // Both sides are raised by one. A check that returns 0 is thus expected as 1, and a 0 from
        // the helper itself matches none of the cases.
        EXPECT_EQ(c.result + 1,
                  quelha_test::RunWithReadOnlyFolder(node(), "/usr/quel/etc/packages/Pairvault",
                                                     [&c] { return c.check() + 1; }));
        for (const std::string& line : c.lines) {
            EXPECT_TRUE(node().LogContains(line)) << line << "\n"
                                                  << node().ReadFile("/.platform/ha.log");
        }
        // A failed write must leave the old file whole, neither cut short nor half rewritten.
        EXPECT_EQ(c.conf, node().ReadFile("/usr/quel/etc/packages/Pairvault/ha.conf"));
    }
}

// ---- PPPoE, IPv6, static addresses ----------------------------------------------------------

struct PppoeCase {
    const char* settings;  // null: no settings file
    const char* network;
    // With 0 the check only reports; with 1 it also turns PPPoE off.
    int disable;
    // 0 means that PPPoE is off, 1 that it is on and was left on, and -1 that the settings file is
    // absent or PPPoE could not be turned off.
    int result;
    const char* after;  // "pppoe_enable" afterwards
    std::vector<std::string> log;
};

// The value is read without regard to case, so "YES", "yes" and "Yes" all mean on, and an absent
// key means off. Turning it off stores "no". When that fails, as with the busy connection, the
// setting keeps its old value.
TEST_F(ConfFieldsTest, PppoeMustBeOff) {
    const std::vector<PppoeCase> cases = {
        {nullptr, "{}", 0, -1, "", {}},
        {"pppoe_enable=no\n", "{}", 0, 0, "no", {}},
        {"other=1\n", "{}", 1, 0, "", {}},
        {"pppoe_enable=YES\n",
         "{}",
         0,
         1,
         "YES",
         {"[HA-ERROR] ha: PPPOE is running while enabling HA"}},
        {"pppoe_enable=yes\n", "{}", 1, 0, "no", {}},
        {"pppoe_enable=Yes\n",
         R"({"pppoe": {"busy": true}})",
         1,
         -1,
         "Yes",
         {"[HA-ERROR] ha: Fail to disable PPPOE"}},
    };
    for (const PppoeCase& c : cases) {
        node().Remove(kSettings);
        if (c.settings != nullptr) {
            node().WriteFile(kSettings, c.settings);
        }
        SetNetwork(c.network);
        node().ClearLog();
        EXPECT_EQ(c.result, HAPPPOEChkAndDisable(c.disable)) << c.settings;
        if (c.settings != nullptr) {
            // Zeroed so that a key that is not in the file compares as an empty string.
            char value[64] = {0};
            QLIBCFileGetKeyValue(kSettings, "pppoe_enable", value, sizeof(value), 0);
            EXPECT_STREQ(c.after, value) << c.settings;
        }
        EXPECT_TRUE(LogIs(node(), c.log)) << c.settings;
    }
}

// With 0 HAIPv6CheckAndDisable only reports an interface that has an IPv6 address and returns 1;
// with 1 it removes the addresses and returns 0.
TEST_F(ConfFieldsTest, Ipv6MustBeOff) {
    // Twelve interfaces carry addresses: more than five records' room is needed.
    std::string interfaces;
    for (int i = 0; i < 11; ++i) {
        interfaces += "\"eth" + std::to_string(i) + "\": {\"ip\": \"10.0.0." +
                      std::to_string(i + 1) + "\"}, ";
    }
    const std::string without = "{\"interfaces\": {" + interfaces + "\"eth11\": {}}}";
    const std::string with =
        "{\"interfaces\": {" + interfaces + "\"eth11\": {\"ipv6\": [\"fe80::1/64\"]}}}";
    SetNetwork(without);
    EXPECT_EQ(0, HAIPv6CheckAndDisable(0));
    EXPECT_TRUE(LogIs(node(), {}));
    SetNetwork(with);
    EXPECT_EQ(1, HAIPv6CheckAndDisable(0));
    EXPECT_TRUE(LogIs(node(), {"[HA-ERROR] ha: eth11: ipv6 is running while enabling HA"}));
    node().ClearLog();
    EXPECT_EQ(0, HAIPv6CheckAndDisable(1));
    EXPECT_TRUE(LogIs(node(), {}));
    // The list of addresses is emptied, and the report-only call that follows has to find nothing
    // left.
    EXPECT_TRUE(Network()["interfaces"]["eth11"]["ipv6"].isArray());
    EXPECT_EQ(0u, Network()["interfaces"]["eth11"]["ipv6"].size());
    EXPECT_EQ(0, HAIPv6CheckAndDisable(0));
    // More addresses than can be asked for.
    std::string many;
    // Seventeen addresses on one interface. The check must return -1 and name the interface, not
    // go on with an incomplete list.
    for (int i = 1; i <= 17; ++i) {
        many += std::string(i == 1 ? "" : ", ") + "\"fe80::" + std::to_string(i) + "/64\"";
    }
    SetNetwork("{\"interfaces\": {\"eth1\": {\"ipv6\": [" + many + "]}}}");
    node().ClearLog();
    EXPECT_EQ(-1, HAIPv6CheckAndDisable(1));
    EXPECT_TRUE(LogIs(node(), {"[HA-ERROR] ha: Fail to get IPv6 info, eth1"}));
    // Nothing listed: nothing to turn off.
    SetNetwork("{");
    node().ClearLog();
    EXPECT_EQ(0, HAIPv6CheckAndDisable(1));
}

// The result names the way: 1 for a static address, 2 for DHCP, 3 for a port that is a passive
// member of a bond, 0 for no address or an unknown interface. DHCP wins over an address that is
// present, as eth1 shows.
TEST_F(ConfFieldsTest, HowAnInterfaceTakesItsAddress) {
    SetNetwork(R"({"interfaces": {
        "eth0": {"ip": "192.168.1.20", "mask": "255.255.255.0"},
        "eth1": {"dhcp": true, "ip": "192.168.1.21"},
        "eth2": {"bonding_passive": true},
        "eth3": {}}})");
    struct Case {
        const char* name;
        int result;
    };
    for (const Case& c :
         {Case{"eth0", 1}, Case{"eth1", 2}, Case{"eth2", 3}, Case{"eth3", 0}, Case{"eth9", 0}}) {
        // The preset text shows that the buffer is written only for a static address; callers may
        // not read it after any other result.
        char ip[64] = "unchanged";
        EXPECT_EQ(c.result, HACheckStaticIP(c.name, ip, sizeof(ip))) << c.name;
        EXPECT_STREQ(c.result == 1 ? "192.168.1.20" : "unchanged", ip) << c.name;
    }
    EXPECT_TRUE(LogIs(node(), {}));
    // Unusable arguments also give 0, the same as an interface without an address. Only the log
    // line tells the two apart.
    EXPECT_EQ(0, HACheckStaticIP("", nullptr, 0));
    EXPECT_EQ(0, HACheckStaticIP(nullptr, nullptr, 0));
    EXPECT_TRUE(
        LogIs(node(), {"[HA-ERROR] ha: Invalid argument", "[HA-ERROR] ha: Invalid argument"}));
}

}  // namespace
