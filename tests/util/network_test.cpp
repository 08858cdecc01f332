// Interface names (port names as nested texts, plain names), bonds and link (unit
// "util/network").
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <quelha/ha_log_def.h>
#include <quelha/util_network.h>
#include <quelplatform/network.h>

#include "ha_net_support.h"
#include "internal/network_internal.h"
#include "log_support.h"
#include "node_root.h"
#include "texts_support.h"

using QUEL::HA::Lib::LogEvent::NestedString;
using QUEL::HA::Lib::Util::Network::GetIfnameNestedString;
using quelha_test::TextsTest;

namespace {

// Checks how interface names become log texts, which names count as plain, and how bonds and link
// state are answered. The name tests pass texts straight to the functions. The HaNetTest cases
// first put a JSON network state in place with SetNetwork, then query it through the Network
// functions, so the state must be written before the first query. Log lines are part of the
// expected result, both where a call must stay silent and where it must report a failure.
TEST_F(TextsTest, IfnameNestedStringNamesThePort) {
    struct Case {
        const char* name;
        const char* reference;
        const char* number;
    };
    // The number is the index in the name plus one: eth0 gives "1" and eth10 gives "11". An ovs_
    // prefix and a VLAN suffix play no part, so ovs_eth2.7 gives "network:eth" and "3".
    const Case cases[] = {
        {"bond1", "network:bond", "2"},     {"ovs_eth0", "network:eth", "1"},
        {"eth0", "network:eth", "1"},       {"eth1.20", "network:eth", "2"},
        {"ovs_bond3", "network:bond", "4"}, {"eth10", "network:eth", "11"},
        {"ovs_eth2.7", "network:eth", "3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NestedString out(std::string("unset"));
        ASSERT_TRUE(GetIfnameNestedString(c.name, out));
        EXPECT_EQ(out.type, NestedString::kConcat);
        EXPECT_EQ(out.text, " ");
        ASSERT_EQ(out.children.size(), 2u);
        EXPECT_EQ(out.children[0].type, NestedString::kSecKey);
        EXPECT_EQ(out.children[0].text, c.reference);
        EXPECT_TRUE(out.children[0].children.empty());
        EXPECT_EQ(out.children[1].type, NestedString::kLiteral);
        EXPECT_EQ(out.children[1].text, c.number);
    }
    EXPECT_FALSE(node().LogContains("[HA-WARN]"));
}

TEST_F(TextsTest, IfnameNestedStringRefusesOtherNames) {
    // A known prefix without a number is refused like an unknown name. eth1234567890 does have
    // digits after its prefix, so eth10 passing does not mean that a number of any length does.
    const char* names[] = {"lo", "", "wlan0", "eth", "ethx", "bond", "eth1234567890", "ovs_"};
    for (const char* name : names) {
        SCOPED_TRACE(name);
        // Cleared for each name, so that the warning found below comes from this call.
        node().ClearLog();
        // The start text shows that a refused name leaves the output as it was.
        NestedString out(std::string("unset"));
        EXPECT_FALSE(GetIfnameNestedString(name, out));
        EXPECT_EQ(out.type, NestedString::kLiteral);
        EXPECT_EQ(out.text, "unset");
        EXPECT_TRUE(
            HasLine("WARN", "util/network", std::string("Failed to get ifname from: ") + name));
    }
}

}  // namespace

namespace {

namespace Network = QUEL::HA::Lib::Util::Network;
using quelha_test::HaNetTest;
using quelha_test::LogIs;

TEST(PlainIfname, LettersDigitsDotsUnderscoresAndDashes) {
    // The last name has 15 characters, the longest that Linux allows for an interface, as its
    // 16-byte name field includes the terminator.
    const char* const plain[] = {"eth0",   "bond1", "ovs_eth0",       "eth0.100",
                                 "br-lan", "a",     "abcdefghijklmno"};
    for (const char* name : plain) {
        EXPECT_TRUE(network_internal::IsPlainIfname(name)) << name;
    }
    // These are std::string values because one holds a NUL byte: as a plain C string it would end
    // at "eth", which has nothing to refuse. The row of 16 letters is one over the longest
    // accepted name.
    const std::string refused[] = {"",
                                   "-eth0",
                                   "eth 0",
                                   "eth0\n",
                                   "eth/0",
                                   "eth0;rm",
                                   "abcdefghijklmnop",
                                   "eth0$",
                                   "\xc3\xa9th0",
                                   std::string("eth\0", 4),
                                   "eth0'"};
    for (const std::string& name : refused) {
        EXPECT_FALSE(network_internal::IsPlainIfname(name)) << name;
    }
    // A newline becomes \x0a, so a name cannot start a line of its own in the output. The
    // backslash is escaped too, as \x5c, which keeps real escapes apart from the same characters
    // in a name.
    EXPECT_EQ("eth0\\x0aha_if0=x\\x5c", network_internal::Printable("eth0\nha_if0=x\\"));
}

TEST_F(HaNetTest, BondsAndTheirMembers) {
    // bond0 lists eth2 before eth1 on purpose, to show below that the members keep the order of
    // the record.
    SetNetwork(R"({"interfaces": {"eth1": {"link": "up"}, "eth2": {"link": "down"},
                                  "bond0": {"kind": "bond"}, "eth3": {}, "eth4": {},
                                  "ovs_bond1": {"kind": "ovs_bond"}},
                   "bonds": {"bond0": {"mode": "balance-rr", "slaves": ["eth2", "eth1"]}},
                   "ovs": {"running": true,
                           "bonds": {"ovs_bond1": {"slaves": ["eth3", "eth4"]}}}})");
    EXPECT_TRUE(Network::IsBondIF("bond0"));
    EXPECT_TRUE(Network::IsBondIF("ovs_bond1"));
    // bond0.10 is not in the state above, yet it counts as a bond like the bond0 it is named
    // after.
    EXPECT_TRUE(Network::IsBondIF("bond0.10"));
    EXPECT_FALSE(Network::IsBondIF("eth1"));
    EXPECT_FALSE(Network::IsBondIF("ovs_eth1"));
    EXPECT_FALSE(Network::IsBondIF("lo"));
    // Members are appended: the entry already in the vector stays in front, and the caller clears
    // the vector when it wants the members alone.
    std::vector<std::string> slaves = {"kept"};
    ASSERT_TRUE(Network::GetBondSlaveIfnames("bond0", slaves));
    EXPECT_EQ((std::vector<std::string>{"kept", "eth2", "eth1"}), slaves);
    slaves.clear();
    ASSERT_TRUE(Network::GetBondSlaveIfnames("ovs_bond1", slaves));
    EXPECT_EQ((std::vector<std::string>{"eth3", "eth4"}), slaves);
    EXPECT_TRUE(LogIs(node(), {}));

    // eth1 is turned down as no bond, with one line. bond5 has the name of a bond but no record,
    // so the lower unit logs first and the caller after it, which makes three lines in all.
    slaves.clear();
    EXPECT_FALSE(Network::GetBondSlaveIfnames("eth1", slaves));
    EXPECT_FALSE(Network::GetBondSlaveIfnames("bond5", slaves));
    EXPECT_TRUE(slaves.empty());
    EXPECT_TRUE(
        LogIs(node(), {"[HA-ERROR] util/network: Error: input interface ([eth1]) is not bonding",
                       "[HA-ERROR] ha_network: Failed to get bonding device (bond5)",
                       "[HA-ERROR] util/network: Failed to get bond opt of interface [bond5]"}));
}

TEST_F(HaNetTest, InterfaceConnected) {
    // eth1 and ovs_bond1 are both up and disabled, which separates the rule for ports from the one
    // for Open vSwitch masters.
    SetNetwork(R"({"interfaces": {
        "eth0": {"link": "up"}, "eth1": {"link": "up", "enabled": false},
        "eth2": {"link": "down"}, "eth3": {"link": "unknown"},
        "ovs_bond1": {"kind": "ovs_bond", "link": "up", "enabled": false},
        "ovs_eth5": {"kind": "ovs_port", "link": "down"}},
        "ovs": {"running": true, "bonds": {"ovs_bond1": {"slaves": ["eth0"]}}}})");
    struct Case {
        const char* ifname;
        bool connected;
    };
    const Case cases[] = {
        {"eth0", true},      {"eth1", false}, {"eth2", false},
        {"eth3", false},     {"eth9", false},  // no such interface: no link
        {"ovs_bond1", true},                   // an Open vSwitch master: its link alone
        {"ovs_eth5", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.connected, Network::IsInterfaceConnected(c.ifname)) << c.ifname;
    }
    // Even the unknown eth9 is answered without a log line. The name of 16 characters below is
    // also not connected, but it is reported as an error.
    EXPECT_TRUE(LogIs(node(), {}));
    EXPECT_FALSE(Network::IsInterfaceConnected("abcdefghijklmnop"));
    EXPECT_TRUE(
        LogIs(node(), {"[HA-ERROR] util/network: Failed to get net info by QUELNetIFGetInfo()"}));
}

}  // namespace
