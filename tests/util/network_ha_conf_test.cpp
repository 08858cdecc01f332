// The HA interface configuration and the subnet checks (unit "util/network").
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <quelha/util_network.h>

#include "ha_net_support.h"
#include "log_support.h"
#include "node_root.h"

namespace Network = QUEL::HA::Lib::Util::Network;
using quelha_test::HaNetTest;
using quelha_test::LogIs;
using quelha_test::SlotConf;
using Names = std::vector<std::string>;

namespace {

// Text written as ha.conf is read back through the lookups by interface name, and the tests
// compare the result, the value and the log. A lookup finds the slot that names the interface and
// takes the other values from the same kind and number: eth0 sits in ha_if0, so its address is
// ha_ip0, while bond1 sits in ha_bond_if3 and uses ha_bond_ip3. When a lookup fails, the output
// keeps what the caller had in it. The later tests walk the slots as a whole and check addresses
// against a subnet.
TEST_F(HaNetTest, ValuesOfOneInterface) {
    WriteConf(SlotConf({{"ha_if0", "eth0"},
                        {"ha_ip0", "10.0.0.100"},
                        {"ha_netmask0", "255.255.255.0"},
                        {"ha_if_enabled0", "true"},
                        {"ha_bond_if3", "bond1"},
                        {"ha_bond_ip3", "10.2.0.100"},
                        {"ha_bond_netmask3", "255.255.0.0"},
                        {"ha_bond_if_enabled3", "True"},
                        {"ha_if_main", "bond1"}}));
    std::string ip;
    std::string mask;
    ASSERT_TRUE(Network::GetHAIP("eth0", ip));
    ASSERT_TRUE(Network::GetHAMask("eth0", mask));
    EXPECT_EQ("10.0.0.100", ip);
    EXPECT_EQ("255.255.255.0", mask);
    ASSERT_TRUE(Network::GetHAIP("bond1", ip));
    EXPECT_EQ("10.2.0.100", ip);
    EXPECT_TRUE(Network::IsHAIFEnabled("eth0"));
    // Only the exact text "true" enables.
    EXPECT_FALSE(Network::IsHAIFEnabled("bond1"));
    std::string main;
    ASSERT_TRUE(Network::GetHAMainIF(main));
    EXPECT_EQ("bond1", main);
    EXPECT_TRUE(Network::IsHAMainIF("bond1"));
    // "bond" is the beginning of "bond1", so this shows that whole names are compared.
    EXPECT_FALSE(Network::IsHAMainIF("bond"));
    EXPECT_TRUE(LogIs(node(), {}));

    // One variable serves both failing calls, so a write by either of them would show.
    ip = "untouched";
    EXPECT_FALSE(Network::GetHAIP("eth5", ip));
    EXPECT_FALSE(Network::GetHAMask("eth5", ip));
    EXPECT_EQ("untouched", ip);
    EXPECT_FALSE(Network::IsHAIFEnabled("eth5"));
    // The two equal lines come from different calls, the first from GetHAIP and the second from
    // GetHAMask. The text alone does not tell which value was asked for.
    EXPECT_TRUE(LogIs(node(), {"[HA-ERROR] util/network: Failed to get HA IP of interface [eth5]",
                               "[HA-ERROR] util/network: Failed to get HA IP of interface [eth5]",
                               "[HA-ERROR] util/network: Failed to get ha enabled of interface "
                               "[eth5]"}));
}

// Without ha_if_main the answer is false, the same as for an interface that is simply not the main
// one. The difference shows only in the log, where this single call leaves the line twice.
TEST_F(HaNetTest, MainInterfaceUnreadable) {
    WriteConf("drbd_if=eth1\n");
    EXPECT_FALSE(Network::IsHAMainIF("eth0"));
    EXPECT_TRUE(LogIs(node(), {"[HA-ERROR] util/network: Failed to get HA main interface",
                               "[HA-ERROR] util/network: Failed to get HA main interface"}));
}

TEST_F(HaNetTest, SetMainInterfaceTakesOnlyAPlainName) {
    WriteConf(SlotConf({{"ha_if_main", "eth0"}}));
    // The underscore has to be accepted, since the names of Open vSwitch ports carry it.
    ASSERT_TRUE(Network::SetHAMainIF("ovs_eth0"));
    EXPECT_EQ("ovs_eth0", Conf("ha_if_main"));
    // Each name breaks another rule: empty, a leading dash that a command could take for an
    // option, a line break that would add a second setting to ha.conf, a space, 16 characters
    // where Linux allows 15, and a path.
    const char* const refused[] = {"",       "-eth0", "eth0\nha_if0=x", "eth 0", "abcdefghijklmnop",
                                   "../eth0"};
    for (const char* name : refused) {
        SCOPED_TRACE(name);
        node().ClearLog();
        EXPECT_FALSE(Network::SetHAMainIF(name));
        // A refused name must leave the stored one as it was.
        EXPECT_EQ("ovs_eth0", Conf("ha_if_main"));
        EXPECT_TRUE(node().LogContains("Refused interface name ["));
        EXPECT_TRUE(node().LogContains("Failed to set HA main interface to ["));
    }
}

// An interface counts as heartbeat interface if it equals drbd_if or drbd_if_origin, so both names
// match while "bond", a mere beginning, does not.
TEST_F(HaNetTest, HeartbeatInterfaceNowOrBefore) {
    WriteConf("drbd_if=bond0\ndrbd_if_origin=ovs_bond0\n");
    EXPECT_TRUE(Network::IsHBIF("bond0"));
    EXPECT_TRUE(Network::IsHBIF("ovs_bond0"));
    EXPECT_FALSE(Network::IsHBIF("bond"));
    // With the file gone there is no stored name to compare with, and an empty name must not count
    // as equal to that absence. Nothing is logged either.
    node().Remove(quelha_test::kHaConf);
    // An empty name is no heartbeat interface, whatever the configuration holds.
    EXPECT_FALSE(Network::IsHBIF(""));
    EXPECT_TRUE(LogIs(node(), {}));
}

TEST_F(HaNetTest, EnabledSlotsSlotBySlot) {
    // Slot 2 has "TRUE" and slot 3 an empty value, so both are passed over without an error. Slot
    // 11 shows that the walk gets to numbers with two digits and past the unused slots between.
    WriteConf(SlotConf({{"ha_if0", "eth0"},
                        {"ha_ip0", "10.0.0.1"},
                        {"ha_if_enabled0", "true"},
                        {"ha_bond_if0", "bond0"},
                        {"ha_bond_ip0", "10.1.0.1"},
                        {"ha_bond_if_enabled0", "true"},
                        {"ha_if1", "eth1"},
                        {"ha_ip1", "10.2.0.1"},
                        {"ha_if_enabled1", "true"},
                        {"ha_if2", "eth2"},
                        {"ha_ip2", "10.3.0.1"},
                        {"ha_if_enabled2", "TRUE"},
                        {"ha_if3", "eth3"},
                        {"ha_if_enabled3", ""},
                        {"ha_bond_if11", "bond11"},
                        {"ha_bond_ip11", "10.11.0.1"},
                        {"ha_bond_if_enabled11", "true"}}));
    Names ifnames;
    Names ips;
    ASSERT_TRUE(Network::GetAllHAIFAndIP(ifnames, ips));
    // The order is by slot number, and within a slot the plain interface comes before the bond:
    // eth0 and bond0 from slot 0, then eth1, then bond11. The two lists go together by index.
    EXPECT_EQ((Names{"eth0", "bond0", "eth1", "bond11"}), ifnames);
    EXPECT_EQ((Names{"10.0.0.1", "10.1.0.1", "10.2.0.1", "10.11.0.1"}), ips);
    Names only;
    ASSERT_TRUE(Network::GetAllHAIF(only));
    EXPECT_EQ(ifnames, only);
    // Emptied between the calls, so the comparison does not depend on whether the list is replaced
    // or extended.
    only.clear();
    ASSERT_TRUE(Network::GetAllHAIP(only));
    EXPECT_EQ(ips, only);
    EXPECT_TRUE(LogIs(node(), {}));
}

// One key is taken out per row, and the walk has to end there with a single error while keeping
// what it had found. Callers can therefore get a partly filled list together with false.
TEST_F(HaNetTest, SlotWalkStopsAtTheFirstUnreadableItem) {
    struct Case {
        const char* missing;
        const char* line;
        Names ifnames;
    };
    // The expected names show the order of reading: enabled value, name, address. Without ha_if1
    // the list ends at eth0, but without ha_ip1 it already holds eth1, because the name is added
    // before its address is read. After such a failure the two lists must not be paired by index.
    // The row for ha_bond_if_enabled0 stops inside slot 0, so eth1 is not reached.
    const Case cases[] = {
        {"ha_if_enabled1", "Failed to get ha_if_enabled[1] in ha.conf", {"eth0"}},
        {"ha_if1", "Failed to get ha_if[1] in ha.conf", {"eth0"}},
        {"ha_ip1", "Failed to get ha_ip[1] in ha.conf", {"eth0", "eth1"}},
        {"ha_bond_if_enabled0", "Failed to get ha_bond_if_enabled[0] in ha.conf", {"eth0"}},
        {"ha_bond_if5", "Failed to get ha_bond_if[5] in ha.conf", {"eth0", "eth1"}},
        {"ha_bond_ip5", "Failed to get ha_bond_ip[5] in ha.conf", {"eth0", "eth1", "bond5"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.missing);
        std::map<std::string, std::string> values = {
            {"ha_if0", "eth0"},       {"ha_ip0", "10.0.0.1"},      {"ha_if_enabled0", "true"},
            {"ha_if1", "eth1"},       {"ha_ip1", "10.0.1.1"},      {"ha_if_enabled1", "true"},
            {"ha_bond_if5", "bond5"}, {"ha_bond_ip5", "10.5.0.1"}, {"ha_bond_if_enabled5", "true"}};
        // SlotConf also writes keys that are not in the values, such as ha_bond_if_enabled0. That
        // is why a line for it can be found and removed below.
        std::string conf = SlotConf(values);
        const std::string line = std::string(c.missing) + "=";
        // The line break in front and the "=" behind pin the search to one whole key, so "ha_if1"
        // does not match "ha_if10" or a longer key that ends the same way.
        const size_t at = conf.find("\n" + line);
        ASSERT_NE(std::string::npos, at);
        // Removes the line with its own line break and keeps the one before it. With breaks at 10
        // and 25, 15 characters go, those at 11 to 25.
        conf.erase(at + 1, conf.find('\n', at + 1) - at);
        WriteConf(conf);
        node().ClearLog();
        Names ifnames;
        Names ips;
        EXPECT_FALSE(Network::GetAllHAIFAndIP(ifnames, ips));
        EXPECT_EQ(c.ifnames, ifnames);
        EXPECT_TRUE(LogIs(node(), {std::string("[HA-ERROR] util/network: ") + c.line}));
    }
}

// The form with three texts applies one mask to both addresses, the form with four gives each
// address its own.
TEST_F(HaNetTest, SameSubnetChecks) {
    EXPECT_TRUE(Network::ChkSameSubnet("192.168.1.10", "192.168.1.20", "255.255.255.0"));
    EXPECT_FALSE(Network::ChkSameSubnet("192.168.1.10", "192.168.2.20", "255.255.255.0"));
    // A text the platform cannot read (-1) is no subnet.
    EXPECT_FALSE(Network::ChkSameSubnet("192.168.1.10", "", "255.255.255.0"));
    EXPECT_TRUE(Network::ChkSameSubnet("10.0.0.1", "255.0.0.0", "10.9.0.1", "255.0.0.0"));
    for (const char* a : {"192.168.1.10", "10.0.0.1"}) {
        EXPECT_FALSE(Network::ChkSameSubnet(a, "255.255.255.0", a, "255.255.0.0"));
    }
    EXPECT_TRUE(LogIs(node(), {}));
}

TEST_F(HaNetTest, HAAddressOnTheSubnet) {
    struct Case {
        const char* ip;
        const char* haIp;
        const char* mask;
        const char* error;  // empty: accepted
    };
    const Case cases[] = {
        {"192.168.1.10", "192.168.1.20", "255.255.255.0", ""},
        {"192.168.1.10", "192.168.1.255", "255.255.255.0",
         "[192.168.1.255] is network or broadcast address of the subnet"},
        {"192.168.1.10", "192.168.1.0", "255.255.255.0",
         "[192.168.1.0] is network or broadcast address of the subnet"},
        {"192.168.1.10", "192.168.2.20", "255.255.255.0",
         "[192.168.2.20] and [192.168.1.10] is not in the same subnet"},
        {"192.168.1.10", "192.168.1.20", "255.0.255.0",
         "[192.168.1.20] and [192.168.1.10] is not in the same subnet"},
        {"", "192.168.1.20", "255.255.255.0", "[192.168.1.20] and [] is not in the same subnet"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.ip) + " " + c.haIp + " " + c.mask);
        node().ClearLog();
        // An empty error text stands for acceptance, so the one column decides both the expected
        // result and the expected log.
        EXPECT_EQ(c.error[0] == '\0', Network::ChkHAIPSameSubnet(c.ip, c.haIp, c.mask));
        if (c.error[0] == '\0') {
            EXPECT_TRUE(LogIs(node(), {}));
        } else {
            EXPECT_TRUE(LogIs(node(), {std::string("[HA-ERROR] util/network: ") + c.error}));
        }
    }
}

}  // namespace
