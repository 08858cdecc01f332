// Network library stand-in: the static-address test, the IPv6 addresses of an interface and
// turning IPv6 off, and the PPPoE service.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include <quelplatform/network.h>
#include <quelplatform/qlibc.h>

#include "network_support.h"
#include "node_root.h"

using quelha_test::NetTest;

namespace {

// Exercises three groups of calls against a network state that each test writes first: telling a
// static address from a dynamic one, reading and removing the IPv6 addresses of an interface, and
// switching the PPPoE service. The IPv6 calls share that state, so turning IPv6 off shows in the
// next reading. The PPPoE call takes only its busy flag from the state and keeps its setting in a
// separate configuration file. Refused calls are followed by a reading that shows nothing was
// changed.
TEST_F(NetTest, StaticAddress) {
    SetNetwork(R"({"interfaces": {"eth0": {"ip": "192.168.1.20"},
                                  "eth1": {"ip": "192.168.1.21", "dhcp": true},
                                  "eth2": {}}})");
    char ip[8] = "x";
    EXPECT_EQ(1, QUELNetIfIsStaticIP("eth0", ip, sizeof(ip)));
    EXPECT_STREQ("192.168", ip);  // cut to the buffer
    EXPECT_EQ(1, QUELNetIfIsStaticIP("eth0", nullptr, 0));
    // A known text is put back so that the later check shows that the three results of 0 (DHCP, no
    // address, no such interface) leave the buffer alone.
    strcpy(ip, "x");
    EXPECT_EQ(0, QUELNetIfIsStaticIP("eth1", ip, sizeof(ip)));
    EXPECT_EQ(0, QUELNetIfIsStaticIP("eth2", ip, sizeof(ip)));
    EXPECT_EQ(0, QUELNetIfIsStaticIP("eth9", ip, sizeof(ip)));
    EXPECT_STREQ("x", ip);
    EXPECT_EQ(-1, QUELNetIfIsStaticIP("", ip, sizeof(ip)));
    EXPECT_EQ(-1, QUELNetIfIsStaticIP(nullptr, ip, sizeof(ip)));
    SetNetwork(R"({"interfaces": {"eth0": {"ip": 5}}})");
    EXPECT_EQ(-1, QUELNetIfIsStaticIP("eth0", ip, sizeof(ip)));
}

TEST_F(NetTest, Ipv6AddressesAndTurningThemOff) {
    SetNetwork(R"({"interfaces": {"eth0": {"ipv6": ["fe80::1/64", "2001:db8::5/128"]},
                                  "eth1": {}}})");
    QUEL_NET_V6_ADDR records[4];
    ASSERT_EQ(2, QUELLnxV6IPGet("eth0", records, 4));
    EXPECT_STREQ("fe80::1", records[0].szIP);
    EXPECT_EQ(64, records[0].prefix);
    EXPECT_STREQ("2001:db8::5", records[1].szIP);
    EXPECT_EQ(128, records[1].prefix);
    // The two addresses fill records 0 and 1. The array was not initialised, so an empty third
    // record means the call clears unused room as well.
    EXPECT_STREQ("", records[2].szIP);
    EXPECT_EQ(-1, QUELLnxV6IPGet("eth0", records, 1));  // more than the room
    EXPECT_EQ(0, QUELLnxV6IPGet("eth1", records, 4));
    EXPECT_EQ(0, QUELLnxV6IPGet("eth9", records, 4));
    EXPECT_EQ(-1, QUELLnxV6IPGet("eth0", nullptr, 4));
    EXPECT_EQ(-1, QUELLnxV6IPGet("eth0", records, 0));
    EXPECT_EQ(-1, QUELLnxV6IPGet("", records, 4));

    // Only turning off is known.
    EXPECT_EQ(-1, QUELNetIPv6ConfSet(0, "eth0", 0, nullptr, 0));
    EXPECT_EQ(-1, QUELNetIPv6ConfSet(1, "eth0", 1, nullptr, 0));
    EXPECT_EQ(-1, QUELNetIPv6ConfSet(1, "eth0", 0, "fe80::2", 64));
    EXPECT_EQ(-1, QUELNetIPv6ConfSet(1, "eth9", 0, nullptr, 0));
    // Both addresses are still there after the four refused calls.
    EXPECT_EQ(2, QUELLnxV6IPGet("eth0", records, 4));
    EXPECT_EQ(0, QUELNetIPv6ConfSet(1, "eth0", 0, nullptr, 0));
    EXPECT_EQ(0, QUELLnxV6IPGet("eth0", records, 4));
    // An empty address counts as no address, like null, and turning IPv6 off succeeds on an
    // interface that has none.
    EXPECT_EQ(0, QUELNetIPv6ConfSet(1, "eth1", 0, "", 0));

    // Malformed addresses make the state malformed.
    for (const char* bad : {R"(["fe80::1"])", R"(["fe80::1/129"])", R"(["10.0.0.1/8"])",
                            R"(["fe80::1/6x"])", R"([5])", R"("fe80::1/64")"}) {
        // The appended braces close eth0, interfaces and the whole object, so the fault lies only
        // in the ipv6 value: no prefix, a prefix above 128, an IPv4 address, a prefix with a
        // letter, a number, or a text in place of the array.
        SetNetwork(std::string(R"({"interfaces": {"eth0": {"ipv6": )") + bad + "}}}");
        EXPECT_EQ(-1, QUELLnxV6IPGet("eth0", records, 4)) << bad;
        EXPECT_EQ(QLIBC_ERR_FILE, QLIBCErrGet()) << bad;
    }
}

TEST_F(NetTest, PppoeService) {
    // The second line is there to show that only the pppoe_enable line is rewritten.
    node().WriteFile("/etc/quelinfo.conf", "pppoe_enable=yes\nother=1\n");
    SetNetwork("{}");
    EXPECT_EQ(0, QUELPPPoEService(0));
    EXPECT_EQ("pppoe_enable=no\nother=1\n", node().ReadFile("/etc/quelinfo.conf"));
    EXPECT_EQ(0, QUELPPPoEService(1));
    EXPECT_EQ("pppoe_enable=yes\nother=1\n", node().ReadFile("/etc/quelinfo.conf"));
    // A busy service must be refused before the file is written, so the setting stays at yes.
    SetNetwork(R"({"pppoe": {"busy": true}})");
    EXPECT_EQ(-1, QUELPPPoEService(0));
    EXPECT_EQ(QLIBC_ERR_INVALID, QLIBCErrGet());
    EXPECT_EQ("pppoe_enable=yes\nother=1\n", node().ReadFile("/etc/quelinfo.conf"));
    SetNetwork(R"({"pppoe": {"busy": false}})");
    EXPECT_EQ(0, QUELPPPoEService(0));
    for (const char* bad : {R"({"pppoe": 1})", R"({"pppoe": {"busy": "yes"}})", "{"}) {
        SetNetwork(bad);
        EXPECT_EQ(-1, QUELPPPoEService(0)) << bad;
        EXPECT_EQ(QLIBC_ERR_FILE, QLIBCErrGet()) << bad;
    }
}

}  // namespace
