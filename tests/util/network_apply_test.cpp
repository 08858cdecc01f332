// Applying interface settings of this node: the network web APIs' "set" with the API choice and
// the IP resource's restart, DHCP for one and every interface, the network-scripts file, the ARP
// announcement and the waits (unit "util/network").
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <quelha/util_network.h>

#include "ha_net_support.h"
#include "internal/network_internal.h"
#include "log_support.h"
#include "node_root.h"

namespace Network = QUEL::HA::Lib::Util::Network;
using quelha_test::CallsOf;
using quelha_test::HaNetTest;
using quelha_test::LogIs;
using quelha_test::ParseText;
using quelha_test::SlotConf;
using Calls = std::vector<std::vector<std::string>>;

namespace {

// Settings calls run against a test node whose network state is this JSON text: a test stores it,
// calls the function, then reads back the state, the log and the recorded commands. Each kind of
// interface has an entry here: eth0 has a fixed address, eth4 is up without one, eth3 is on DHCP,
// and eth1 and eth2 are the members of bond0, eth2 as the passive one. The calls change the stored
// state, so a test that needs the starting values again has to store this text anew.
const char* const kNetwork = R"({
    "interfaces": {
        "eth0": {"ip": "10.0.0.5", "mask": "255.255.255.0", "link": "up"},
        "eth1": {"link": "up"}, "eth2": {"link": "down", "bonding_passive": true},
        "eth3": {"ip": "10.3.0.5", "mask": "255.255.0.0", "dhcp": true},
        "eth4": {"link": "up"},
        "bond0": {"kind": "bond", "ip": "10.1.0.5", "mask": "255.255.0.0", "link": "up"}},
    "bonds": {"bond0": {"mode": "balance-rr", "slaves": ["eth1", "eth2"]}}})";

// The fixture adds three things to the base set-up: the network state, the slots in the HA
// configuration, and the node's role. The base set-up runs first because the other two steps write
// onto the node it prepares. The role is left to the tests, since it decides whether a setting is
// followed by a restart.
class ApplyTest : public HaNetTest {
  protected:
    void SetUp() override {
        HaNetTest::SetUp();
        SetNetwork(kNetwork);
        // eth0 has an enabled slot with an address and bond0 a slot that is switched off, so "has
        // a slot" and "is enabled" can be told apart. eth3 and eth4 are named without an enabled
        // value. drbd_if makes eth4 the interface that the heartbeat wait looks at.
        WriteConf(SlotConf({{"ha_if0", "eth0"},
                            {"ha_ip0", "10.0.0.100"},
                            {"ha_if_enabled0", "true"},
                            {"ha_bond_if0", "bond0"},
                            {"ha_bond_if_enabled0", "false"},
                            {"ha_if3", "eth3"},
                            {"ha_if4", "eth4"},
                            {"drbd_if", "eth4"}}));
    }
    // Passing false for running makes the IP resource's restart fail while the network setting
    // itself still works.
    void SetRole(bool active, bool running = true) {
        Json::Value state(Json::objectValue);
        state["active"] = active;
        state["running"] = running;
        node().SetNodeState(state);
    }
    // One line is written per restart, so comparing the whole text also catches a second restart.
    // A removed file reads as empty text, which stands for no restart.
    std::string IpRestarts() { return node().ReadFile("/.platform/crm.log"); }
};

// The API by the interface's kind, the IP resource restarted only for an enabled HA address on the
// active node.
TEST_F(ApplyTest, ApiChoiceAndIPRestart) {
    struct Case {
        const char* ifname;
        bool active;
        const char* api;
        bool restart;
    };
    // The first row meets both conditions for a restart. The second drops the active role, the
    // third has a slot whose enabled value is "false", and the fourth has a slot with no enabled
    // value.
    const Case cases[] = {
        {"eth0", true, "QUEL.Core.Network.Ethernet", true},
        {"eth0", false, "QUEL.Core.Network.Ethernet", false},
        {"bond0", true, "QUEL.Core.Network.Bond", false},
        {"eth4", true, "QUEL.Core.Network.Ethernet", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.ifname) + (c.active ? " active" : " passive"));
        SetNetwork(kNetwork);
        SetRole(c.active);
        node().Remove("/.platform/crm.log");
        node().ClearLog();
        // The variable must hold something beforehand, or the check after the call would prove
        // nothing. The call leaves it empty rather than unset: getenv would give null for an unset
        // variable, and that does not equal "".
        setenv("SERVER_ADDR", "10.9.9.9", 1);
        // Both "ifname" and "use_ha_if" contradict what the call should send. The name given as
        // the argument has to win, so eth9 must not appear in the state, and the flag has to go
        // out as false.
        Json::Value config = ParseText(R"({"ip": "10.7.0.5", "mask": "255.255.255.0",
                                           "ifname": "eth9", "use_ha_if": true})");
        ASSERT_TRUE(Network::SetLocalIF(c.ifname, config, "admin"));
        EXPECT_STREQ("", getenv("SERVER_ADDR"));
        EXPECT_EQ("10.7.0.5", Network()["interfaces"][c.ifname]["ip"].asString());
        EXPECT_FALSE(Network()["interfaces"].isMember("eth9"));
        EXPECT_EQ(c.restart ? "restart-ip\n" : "", IpRestarts());
        // The configuration goes with the interface's name and without the HA interface.
        const std::string sent = std::string("{\"configs\":[{\"ifname\":\"") + c.ifname +
                                 "\",\"ip\":\"10.7.0.5\",\"mask\":\"255.255.255.0\","
                                 "\"use_ha_if\":false}]}";
        // The text can be compared literally because JsonCpp writes an object's members sorted by
        // key: ifname, ip, mask, use_ha_if.
        EXPECT_TRUE(node().LogContains("Set local interface [" + std::string(c.ifname) +
                                       "], api=[" + c.api + "], method=set, version=2, params = [" +
                                       sent + "]"));
    }
}

// The failures come from different stages: the web API refuses the values or the runner, the
// restart fails after the setting was made, and the arguments are refused before the API is
// called.
TEST_F(ApplyTest, SetFailures) {
    SetRole(true);
    // "10.7.0" has three parts instead of four. The API refuses it and the stored address stays
    // 10.0.0.5.
    EXPECT_FALSE(Network::SetLocalIF("eth0", ParseText(R"({"ip": "10.7.0"})"), "admin"));
    EXPECT_TRUE(
        node().LogContains("Failed to exec api=[QUEL.Core.Network.Ethernet], method=set, "
                           "version=2, params = ["));
    EXPECT_EQ("10.0.0.5", Network()["interfaces"]["eth0"]["ip"].asString());
    // A runner the web API does not know carries no account.
    node().ClearLog();
    EXPECT_FALSE(Network::SetLocalIF("eth0", ParseText("{}"), "guest"));
    EXPECT_TRUE(node().LogContains("\"code\":105"));
    // The cluster manager does not run: the setting is made, the restart fails.
    SetRole(true, false);
    node().ClearLog();
    // A false result does not mean that nothing changed. The MTU is already 9000 in the state when
    // the restart fails, so a caller must not take false as "interface untouched".
    EXPECT_FALSE(Network::SetLocalIF("eth0", ParseText(R"({"mtu": 9000})"), "admin"));
    EXPECT_EQ(9000, Network()["interfaces"]["eth0"]["mtu"].asInt());
    EXPECT_TRUE(node().LogContains("[HA-ERROR] util/network:"));
    EXPECT_TRUE(node().LogContains("Failed to restart ip"));
    node().ClearLog();
    // A name with a semicolon and a parameter that is a list instead of an object are refused up
    // front. The log then holds just these two lines and no line about a failed API call.
    EXPECT_FALSE(Network::SetLocalIF("eth0;reboot", ParseText("{}"), "admin"));
    EXPECT_FALSE(Network::SetLocalIF("eth0", ParseText("[1]"), "admin"));
    EXPECT_TRUE(LogIs(node(), {"[HA-ERROR] util/network: Refused interface name [eth0;reboot]",
                               "[HA-ERROR] util/network: Bad parameter: [[1]]"}));
}

TEST_F(ApplyTest, DhcpForOneInterface) {
    SetRole(false);
    ASSERT_TRUE(Network::SetDhcp("eth0"));
    EXPECT_TRUE(Network()["interfaces"]["eth0"]["dhcp"].asBool());
    EXPECT_EQ("", Network()["interfaces"]["eth0"]["ip"].asString());
    node().ClearLog();
    EXPECT_FALSE(Network::SetDhcp("eth9"));
    EXPECT_TRUE(node().LogContains("Failed to set local interface [eth9] to dhcp"));
}

// With false as the second argument the work is finished when the call returns, so the state can
// be read at once. eth1 and eth2 are not checked, being members of bond0.
TEST_F(ApplyTest, DhcpForEveryInterface) {
    SetRole(false);
    ASSERT_TRUE(Network::SetDhcpAll(true, false));
    const Json::Value interfaces = Network()["interfaces"];
    for (const char* name : {"eth0", "eth4", "bond0"}) {
        EXPECT_TRUE(interfaces[name]["dhcp"].asBool()) << name;
        EXPECT_EQ("", interfaces[name]["ip"].asString()) << name;
    }
    // An interface on DHCP already is left alone (its address not flushed).
    EXPECT_TRUE(interfaces["eth3"]["dhcp"].asBool());
    EXPECT_EQ("10.3.0.5", interfaces["eth3"]["ip"].asString());
    // Every interface is on DHCP now: nothing more to do.
    const std::string before = node().ReadFile(quelha_test::kNetworkState);
    node().ClearLog();
    ASSERT_TRUE(Network::SetDhcpAll(true, false));
    EXPECT_EQ(before, node().ReadFile(quelha_test::kNetworkState));
    EXPECT_TRUE(LogIs(node(), {"[HA-NOTICE] util/network: Set all interface to dhcp"}));
}

// With true as the second argument the call may return before the interfaces are changed, so the
// test has to poll the state.
TEST_F(ApplyTest, DhcpForEveryInterfaceInChildren) {
    SetRole(false);
    ASSERT_TRUE(Network::SetDhcpAll(false, true));
    // The children end on their own; the state shows when they are done.
    for (int i = 0; i < 500; ++i) {
        const Json::Value interfaces = Network()["interfaces"];
        if (interfaces["eth0"]["dhcp"].asBool() && interfaces["eth4"]["dhcp"].asBool() &&
            interfaces["bond0"]["dhcp"].asBool()) {
            break;
        }
        usleep(20000);
    }
    // The state is read once more outside the loop, so after a timeout the separate checks show
    // which interface was not changed.
    const Json::Value interfaces = Network()["interfaces"];
    EXPECT_TRUE(interfaces["eth0"]["dhcp"].asBool());
    EXPECT_TRUE(interfaces["eth4"]["dhcp"].asBool());
    EXPECT_TRUE(interfaces["bond0"]["dhcp"].asBool());
}

TEST_F(ApplyTest, DhcpForEveryInterfaceGoesOnAfterAFailure) {
    SetRole(false);
    // The web APIs cannot be read: nothing is listed, nothing is set.
    SetNetwork("{\"interfaces\": 7}");
    EXPECT_FALSE(Network::SetDhcpAll(false, false));
    EXPECT_TRUE(node().LogContains("Failed to get local interface info list"));
}

TEST_F(ApplyTest, NetworkScriptsFileForDhcp) {
    const char* const kFile = "/etc/sysconfig/network-scripts/ifcfg-eth0";
    // The sample has one line for each treatment. BOOTPROTO is rewritten in its place, the
    // address, mask and bond membership lines are dropped, DEVICE and MTU stay, and the absent
    // ONBOOT=yes is added at the end.
    node().WriteFile(kFile,
                     "DEVICE=eth0\nBOOTPROTO=static\nIPADDR=10.0.0.5\nNETMASK=255.255.255.0\n"
                     "MASTER=bond0\nSLAVE=yes\nMTU=9000\n");
    EXPECT_EQ(0, Network::SetNetConfToDhcp("eth0"));
    EXPECT_EQ("DEVICE=eth0\nBOOTPROTO=dhcp\nMTU=9000\nONBOOT=yes\n", node().ReadFile(kFile));
    EXPECT_TRUE(LogIs(node(), {"[HA-NOTICE] util/network: Set net conf "
                               "[/etc/sysconfig/network-scripts/ifcfg-eth0] to dhcp"}));
    node().ClearLog();
    // The result is 0 for success and 1 for failure, the reverse of the bool functions here. A
    // missing file is reported and not created.
    EXPECT_EQ(1, Network::SetNetConfToDhcp("eth1"));
    EXPECT_FALSE(node().Exists("/etc/sysconfig/network-scripts/ifcfg-eth1"));
    EXPECT_TRUE(LogIs(node(), {"[HA-ERROR] util/network: Error: network conf "
                               "[/etc/sysconfig/network-scripts/ifcfg-eth1] is not exist"}));
    // A name that would lead out of the folder, or into the file as a second line.
    node().ClearLog();
    // The names are checked before a path is built from them. The log shows the line break as
    // \x0a, which keeps the message on one line, and eth0's file still has its earlier content.
    EXPECT_EQ(1, Network::SetNetConfToDhcp("../../../../etc/passwd"));
    EXPECT_EQ(1, Network::SetNetConfToDhcp("eth0\nIPADDR=1.2.3.4"));
    EXPECT_EQ("DEVICE=eth0\nBOOTPROTO=dhcp\nMTU=9000\nONBOOT=yes\n", node().ReadFile(kFile));
    EXPECT_TRUE(LogIs(
        node(), {"[HA-ERROR] util/network: Refused interface name [../../../../etc/passwd]",
                 "[HA-ERROR] util/network: Refused interface name [eth0\\x0aIPADDR=1.2.3.4]"}));
}

TEST_F(ApplyTest, ArpAnnouncement) {
    struct Case {
        const char* ifname;
        const char* network;
        Calls calls;
    };
    // An announcement is two arping runs, -A for ARP replies and -U for unsolicited ARP, with the
    // same interface and address.
    const Calls eth0 = {{"-c", "60", "-A", "-I", "eth0", "10.0.0.5"},
                        {"-c", "60", "-U", "-I", "eth0", "10.0.0.5"}};
    // An interface with nothing to announce still gives true, just without a command. In the last
    // row eth0 has no address because the Open vSwitch port ovs_eth0 carries it, so both commands
    // have to name that port and its address.
    const Case cases[] = {
        {"eth0", kNetwork, eth0},
        {"eth2", kNetwork, {}},   // a bond's backup member
        {"eth3", kNetwork, {}},   // DHCP
        {"wlan0", kNetwork, {}},  // no port nor bond
        {"eth0",
         R"({"interfaces": {"eth0": {}, "ovs_eth0": {"kind": "ovs_port",
                     "ip": "10.0.0.6"}}, "ovs": {"running": true}})",
         {{"-c", "60", "-A", "-I", "ovs_eth0", "10.0.0.6"},
          {"-c", "60", "-U", "-I", "ovs_eth0", "10.0.0.6"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ifname);
        SetNetwork(c.network);
        // The record of commands grows over the calls, so it is removed to compare this row's
        // commands alone.
        node().Remove("/.platform/calls.log");
        node().ClearLog();
        EXPECT_TRUE(Network::ChkIfSendArp(c.ifname));
        EXPECT_EQ(c.calls, CallsOf(node(), quelha_test::kArping));
        EXPECT_TRUE(LogIs(node(), {}));
    }
    SetNetwork(kNetwork);
    // With arping ending in status 2 the result is still true and the log has warnings, not
    // errors. The two lines also show that the -U run is tried after the -A run has failed.
    node().WriteFile("/.platform/arping.status", "2\n");
    EXPECT_TRUE(Network::ChkIfSendArp("eth0"));
    EXPECT_TRUE(LogIs(node(), {"[HA-WARN] util/network: Failed to arping -c 5 -A -I eth0 "
                               "10.0.0.5, ret=2",
                               "[HA-WARN] util/network: Failed to arping -c 5 -U -I eth0 "
                               "10.0.0.5, ret=2"}));
}

TEST_F(ApplyTest, ArpAnnouncementWaitsForAnAddress) {
    node().Remove("/.platform/calls.log");
    // eth1 has no address: ten attempts one second apart, then the failure.
    EXPECT_FALSE(Network::ChkIfSendArp("eth4"));
    EXPECT_TRUE(CallsOf(node(), quelha_test::kArping).empty());
    EXPECT_TRUE(
        LogIs(node(), {"[HA-ERROR] util/network: Failed to get real ip of interface [eth4]"}));
}

TEST_F(ApplyTest, NetworkEventWait) {
    EXPECT_TRUE(Network::WaitNetEventHandleDone(60));
    node().WriteFile("/.platform/net-event.status", "1\n");
    EXPECT_FALSE(Network::WaitNetEventHandleDone(7));
    // The extra parentheses are needed: the preprocessor does not treat braces as grouping and
    // would split the list at its commas into further macro arguments. The timeout reaches the
    // tool as text, in the order of the two calls.
    EXPECT_EQ(
        (Calls{{"wait-network-event-handle-done", "60"}, {"wait-network-event-handle-done", "7"}}),
        CallsOf(node(), quelha_test::kUtilNetwork));
    EXPECT_TRUE(LogIs(node(), {"[HA-ERROR] util/network: Failed to wait net event handle done"}));
}

TEST_F(ApplyTest, HeartbeatInterfaceWait) {
    EXPECT_TRUE(network_internal::WaitHBIFReady());
    EXPECT_TRUE(LogIs(node(), {"[HA-NOTICE] util/network: Wait HB IF [eth4] ready"}));
    // eth4 is now disabled and the event wait fails as well. The failed event wait counts as a
    // warning and the interface is still checked afterwards, which the last log line shows.
    SetNetwork(R"({"interfaces": {"eth4": {"enabled": false}}})");
    node().WriteFile("/.platform/net-event.status", "1\n");
    node().ClearLog();
    EXPECT_FALSE(network_internal::WaitHBIFReady());
    EXPECT_TRUE(LogIs(node(), {"[HA-NOTICE] util/network: Wait HB IF [eth4] ready",
                               "[HA-ERROR] util/network: Failed to wait net event handle done",
                               "[HA-WARN] util/network: Failed to wait net event handle done",
                               "[HA-ERROR] util/network: Failed to wait HB IF [eth4] up"}));
}

}  // namespace
