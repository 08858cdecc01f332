// Switching Open vSwitch on and off on this node: the order of the steps, the names of the HA
// configuration before and after, the rollback of the names, the parameter text and the message
// to the peer (unit "util/network").
#include <gtest/gtest.h>

#include <stdlib.h>

#include <map>
#include <string>
#include <vector>

#include <quelha/util_network.h>

#include "ha_net_support.h"
#include "internal/network_internal.h"
#include "log_support.h"
#include "node_root.h"
#include "rc_ha_support.h"

namespace Network = QUEL::HA::Lib::Util::Network;
using quelha_test::HaNetTest;
using quelha_test::ParseText;
using quelha_test::SlotConf;
using Names = std::vector<std::string>;

namespace {

// Open vSwitch off: eth0 carries the HA main address, eth1 is the heartbeat interface, eth2 and
// eth3 form bond0, which HA bond slot 2 names.
const char* const kNative = R"({
    "interfaces": {
        "eth0": {"kind": "port", "ip": "10.0.0.5", "mask": "255.255.255.0", "link": "up"},
        "eth1": {"kind": "port", "ip": "169.254.1.5", "mask": "255.255.0.0", "link": "up"},
        "eth2": {"kind": "port", "link": "up"},
        "eth3": {"kind": "port", "link": "up"},
        "bond0": {"kind": "bond", "ip": "10.1.0.5", "mask": "255.255.0.0", "link": "up"}},
    "bonds": {"bond0": {"mode": "balance-rr", "slaves": ["eth2", "eth3"]}},
    "ovs": {"running": false}})";

class OvsTest : public HaNetTest {
  protected:
    void SetUp() override {
        HaNetTest::SetUp();
        // The reboot wait of 1200 s takes 0.12 s.
        setenv("QUELHA_TIME_SCALE", "0.0001", 1);
        quelha_test::InstallRcHa(node());
        // The package's panel API answers only where the package is installed.
        node().WriteFile("/var/packages/Pairvault/INFO", "package=Pairvault\n");
        SetNetwork(kNative);
        WriteConf(std::map<std::string, std::string>{{"ha_if_main", "eth0"},
                                                     {"ha_if0", "eth0"},
                                                     {"ha_if_enabled0", "true"},
                                                     {"ha_bond_if2", "bond0"},
                                                     {"drbd_if", "eth1"},
                                                     {"drbd_if_origin", "eth1"}});
    }

    // The HA configuration with the slots of the values and the heartbeat interface's saved
    // settings (none).
    void WriteConf(std::map<std::string, std::string> values) {
        values.emplace("drbd_mtu_origin", "");
        values.emplace("drbd_bond_mode_origin", "");
        HaNetTest::WriteConf(SlotConf(values));
    }

    // The names of the HA configuration that the switch changes.
    Names ConfNames() {
        return {Conf("ha_if_main"), Conf("ha_if0"), Conf("ha_bond_if2"), Conf("drbd_if"),
                Conf("drbd_if_origin")};
    }

    std::vector<std::vector<std::string>> ToolCalls() {
        std::vector<std::vector<std::string>> calls;
        for (const auto& call : node().Calls()) {
            calls.push_back(call);
        }
        return calls;
    }

    std::string PowerLog() {
        return node().Exists("/.platform/power.log") ? node().ReadFile("/.platform/power.log") : "";
    }
};

const std::vector<std::string> kStop = {quelha_test::kRcHa, "stop"};
const std::vector<std::string> kWait = {quelha_test::kUtilNetwork, "wait-network-event-handle-done",
                                        "60"};

TEST_F(OvsTest, AdjustingThePrefix) {
    std::string out = "untouched";
    EXPECT_TRUE(network_internal::AdjustOVSPrefix(true, "eth0", out));
    EXPECT_EQ("ovs_eth0", out);
    EXPECT_TRUE(network_internal::AdjustOVSPrefix(false, "ovs_bond1", out));
    EXPECT_EQ("bond1", out);
    out = "untouched";
    EXPECT_FALSE(network_internal::AdjustOVSPrefix(true, "ovs_eth0", out));
    EXPECT_FALSE(network_internal::AdjustOVSPrefix(false, "eth0", out));
    // Only a leading prefix counts.
    EXPECT_FALSE(network_internal::AdjustOVSPrefix(false, "eth0ovs_", out));
    EXPECT_EQ("untouched", out);
    EXPECT_TRUE(quelha_test::LogIs(
        node(), {"[HA-ERROR] util/network: Error: ifname [ovs_eth0] is already be ovs interface",
                 "[HA-ERROR] util/network: Error: ifname [eth0] is not ovs interface",
                 "[HA-ERROR] util/network: Error: ifname [eth0ovs_] is not ovs interface"}));
}

TEST_F(OvsTest, EnablingOnThePassiveRenamesEveryNameAndReboots) {
    EXPECT_FALSE(Network::SetOVS(false, true, Json::Value(Json::arrayValue)));
    // The platform switched: the ports have their Open vSwitch names, the bond moved.
    Json::Value state = Network();
    EXPECT_TRUE(state["ovs"]["running"].asBool());
    EXPECT_TRUE(state["interfaces"].isMember("ovs_eth0"));
    EXPECT_TRUE(state["interfaces"].isMember("ovs_eth1"));
    EXPECT_TRUE(state["interfaces"].isMember("ovs_bond0"));
    // An empty selection is not sent.
    EXPECT_FALSE(state["ovs"].isMember("if_list"));
    EXPECT_EQ((Names{"ovs_eth0", "ovs_eth0", "ovs_bond0", "ovs_eth1", "ovs_eth1"}), ConfNames());
    // The order of the steps: the services stop, the heartbeat interface is waited for before and
    // after the switch, and the passive reboots through the power control.
    EXPECT_EQ((std::vector<std::vector<std::string>>{kStop, kWait, kWait}), ToolCalls());
    EXPECT_EQ("{\"flags\":0,\"reboot\":1}\n", PowerLog());
    EXPECT_TRUE(node().LogContains("Start to enable OVS, isActive = [0], selectedModeIFs = [[]]"));
    EXPECT_TRUE(node().LogContains("Wait HB IF [eth1] ready"));
    EXPECT_TRUE(node().LogContains("Wait HB IF [ovs_eth1] ready"));
    EXPECT_TRUE(node().LogContains("enable OVS by webapi, selectedModeIFs = [[]]"));
    EXPECT_TRUE(node().LogContains("Failed to reboot local host"));
}

TEST_F(OvsTest, EnablingOnTheActiveRebootsThroughThePanel) {
    Json::Value selected(Json::arrayValue);
    selected.append("eth0");
    selected.append("eth1");
    EXPECT_FALSE(Network::SetOVS(true, true, selected));
    // The selection reached the platform as it was given.
    Json::Value state = Network();
    EXPECT_TRUE(state["ovs"]["running"].asBool());
    EXPECT_EQ(selected, state["ovs"]["if_list"]);
    EXPECT_TRUE(state["interfaces"].isMember("ovs_bond0"));
    // The panel's reboot reached the power control.
    EXPECT_EQ("{\"flags\":0,\"reboot\":1}\n", PowerLog());
    EXPECT_TRUE(node().LogContains(
        R"(Start to enable OVS, isActive = [1], selectedModeIFs = [["eth0","eth1"]])"));
    EXPECT_TRUE(node().LogContains("Failed to reboot local host"));
}

TEST_F(OvsTest, DisablingTakesThePrefixOff) {
    ASSERT_FALSE(Network::SetOVS(false, true, Json::Value(Json::arrayValue)));
    node().Remove("/.platform/power.log");
    node().Remove("/.platform/calls.log");
    EXPECT_FALSE(Network::SetOVS(false, false, Json::Value(Json::arrayValue)));
    Json::Value state = Network();
    EXPECT_FALSE(state["ovs"]["running"].asBool());
    EXPECT_TRUE(state["interfaces"].isMember("bond0"));
    EXPECT_FALSE(state["interfaces"].isMember("ovs_bond0"));
    EXPECT_EQ((Names{"eth0", "eth0", "bond0", "eth1", "eth1"}), ConfNames());
    EXPECT_EQ("{\"flags\":0,\"reboot\":1}\n", PowerLog());
}

TEST_F(OvsTest, AlreadyInTheAskedStateIsASuccessThatDoesNothing) {
    EXPECT_TRUE(Network::SetOVS(false, false, Json::Value(Json::arrayValue)));
    EXPECT_TRUE(quelha_test::LogIs(
        node(),
        {"[HA-NOTICE] util/network: Start to disable OVS, isActive = [0], selectedModeIFs = [[]]",
         "[HA-ERROR] util/network: Skip to disable OVS due to OVS is already disable"}));
    EXPECT_TRUE(ToolCalls().empty());
    EXPECT_EQ("", PowerLog());
    EXPECT_EQ((Names{"eth0", "eth0", "bond0", "eth1", "eth1"}), ConfNames());
}

TEST_F(OvsTest, FailuresBeforeTheRenamesChangeNoName) {
    // rc.ha stop fails.
    quelha_test::SetRcHaStatus(node(), "stop", 1);
    EXPECT_FALSE(Network::SetOVS(false, true, Json::Value(Json::arrayValue)));
    EXPECT_TRUE(node().LogContains("Failed to do rc.ha stop"));
    EXPECT_EQ((std::vector<std::vector<std::string>>{kStop}), ToolCalls());
    quelha_test::SetRcHaStatus(node(), "stop", 0);

    // The heartbeat interface's saved MTU cannot be put back: the switch does not go on as if it
    // had been.
    node().Remove("/.platform/calls.log");
    WriteConf(std::map<std::string, std::string>{{"ha_if_main", "eth0"},
                                                 {"ha_if0", "eth0"},
                                                 {"ha_bond_if2", "bond0"},
                                                 {"drbd_if", "eth1"},
                                                 {"drbd_if_origin", "eth1"},
                                                 {"drbd_mtu_origin", "70000"}});
    EXPECT_FALSE(Network::SetOVS(false, true, Json::Value(Json::arrayValue)));
    EXPECT_TRUE(node().LogContains("Failed to restore attribute of HB IF"));
    EXPECT_EQ((std::vector<std::vector<std::string>>{kStop}), ToolCalls());
    EXPECT_EQ((Names{"eth0", "eth0", "bond0", "eth1", "eth1"}), ConfNames());
    EXPECT_FALSE(Network()["ovs"]["running"].asBool());
    EXPECT_EQ("70000", Conf("drbd_mtu_origin"));
    WriteConf(std::map<std::string, std::string>{{"ha_if_main", "eth0"},
                                                 {"ha_if0", "eth0"},
                                                 {"ha_bond_if2", "bond0"},
                                                 {"drbd_if", "eth1"},
                                                 {"drbd_if_origin", "eth1"}});

    // The heartbeat interface does not come up: 120 checks, then the step fails.
    node().Remove("/.platform/calls.log");
    Json::Value state = Network();
    state["interfaces"]["eth1"]["enabled"] = false;
    SetNetwork(state.toStyledString());
    EXPECT_FALSE(Network::SetOVS(false, true, Json::Value(Json::arrayValue)));
    EXPECT_TRUE(node().LogContains("Failed to wait HB IF [eth1] up"));
    EXPECT_TRUE(node().LogContains("Failed to wait HB IF ready"));
    EXPECT_EQ((Names{"eth0", "eth0", "bond0", "eth1", "eth1"}), ConfNames());
    EXPECT_FALSE(Network()["ovs"]["running"].asBool());
    EXPECT_EQ("", PowerLog());
}

TEST_F(OvsTest, ANameThatCannotTakeThePrefixStopsBeforeAnyRename) {
    // Slot 5 holds a name that has the prefix already: nothing is renamed, not even the slots
    // before it.
    WriteConf(std::map<std::string, std::string>{{"ha_if_main", "eth0"},
                                                 {"ha_if0", "eth0"},
                                                 {"ha_bond_if2", "bond0"},
                                                 {"ha_if5", "ovs_eth3"},
                                                 {"drbd_if", "eth1"},
                                                 {"drbd_if_origin", "eth1"}});
    EXPECT_FALSE(Network::SetOVS(false, true, Json::Value(Json::arrayValue)));
    EXPECT_TRUE(
        node().LogContains("Faled to adjust ovs prefix, blEnableOVS = [1], szBuf = [ovs_eth3]"));
    EXPECT_TRUE(node().LogContains("Failed to set ha_(bond_)ifX before set ovs to [1]"));
    EXPECT_TRUE(node().LogContains("Failed to update ha conf before enable ovs"));
    EXPECT_EQ((Names{"eth0", "eth0", "bond0", "eth1", "eth1"}), ConfNames());
    EXPECT_EQ("ovs_eth3", Conf("ha_if5"));
    EXPECT_FALSE(Network()["ovs"]["running"].asBool());

    // A name that would grow beyond 15 characters is refused the same way.
    WriteConf(std::map<std::string, std::string>{{"ha_if_main", "eth0"},
                                                 {"ha_if7", "eth0.4094abcde"},
                                                 {"drbd_if", "eth1"},
                                                 {"drbd_if_origin", "eth1"}});
    EXPECT_FALSE(Network::SetOVS(false, true, Json::Value(Json::arrayValue)));
    EXPECT_TRUE(node().LogContains("Refused interface name [ovs_eth0.4094abcde]"));
    EXPECT_EQ("eth0", Conf("ha_if_main"));
    EXPECT_EQ("eth0.4094abcde", Conf("ha_if7"));

    // An empty HA main interface.
    WriteConf(std::map<std::string, std::string>{
        {"ha_if_main", ""}, {"drbd_if", "eth1"}, {"drbd_if_origin", "eth1"}});
    EXPECT_FALSE(Network::SetOVS(false, true, Json::Value(Json::arrayValue)));
    EXPECT_TRUE(node().LogContains("Error: HA IF [] or HB IF [eth1] is empty"));
    EXPECT_EQ("", PowerLog());
}

// A slot key missing from ha.conf cannot be read: the switch stops before any rename.
TEST_F(OvsTest, ASlotThatCannotBeReadStopsBeforeAnyRename) {
    const std::pair<const char*, const char*> cases[] = {
        {"ha_if4", "Failed to get ha_if4 in ha.conf"},
        {"ha_bond_if4", "Failed to get ha_bond_if4 in ha.conf"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        std::string conf = SlotConf({{"ha_if_main", "eth0"},
                                     {"ha_if0", "eth0"},
                                     {"ha_bond_if2", "bond0"},
                                     {"drbd_if", "eth1"},
                                     {"drbd_if_origin", "eth1"},
                                     {"drbd_mtu_origin", ""},
                                     {"drbd_bond_mode_origin", ""}});
        const std::string line = std::string(c.first) + "=\n";
        const size_t at = conf.find(line);
        ASSERT_NE(std::string::npos, at);
        conf.erase(at, line.size());
        HaNetTest::WriteConf(conf);
        node().ClearLog();
        EXPECT_FALSE(Network::SetOVS(false, true, Json::Value(Json::arrayValue)));
        EXPECT_TRUE(node().LogContains(c.second));
        EXPECT_TRUE(node().LogContains("Failed to set ha_(bond_)ifX before set ovs to [1]"));
        EXPECT_TRUE(node().LogContains("Failed to update ha conf before enable ovs"));
        EXPECT_EQ((Names{"eth0", "eth0", "bond0", "eth1", "eth1"}), ConfNames());
        EXPECT_FALSE(Network()["ovs"]["running"].asBool());
    }
}

TEST_F(OvsTest, APlatformSwitchThatFailsSetsTheOldNamesBack) {
    // The platform refuses the switch: a selection with a name it cannot take.
    Json::Value selected(Json::arrayValue);
    selected.append("eth0/1");
    EXPECT_FALSE(Network::SetOVS(false, true, selected));
    // The selection was sent as it was given.
    EXPECT_TRUE(node().LogContains(
        R"(Failed to enable ovs by webapi, params = [{"enable":true,"if_list":["eth0/1"]}])"));
    // The interfaces kept their names, and so did the HA configuration.
    EXPECT_FALSE(Network()["ovs"]["running"].asBool());
    EXPECT_EQ((Names{"eth0", "eth0", "bond0", "eth1", "eth1"}), ConfNames());
    EXPECT_TRUE(node().LogContains("Set back the interface names of ha.conf"));
    EXPECT_EQ("", PowerLog());
}

TEST_F(OvsTest, ParameterText) {
    // Refused texts change nothing.
    const char* const refused[] = {"",
                                   "not json",
                                   "[true]",
                                   R"({"if_list": []})",
                                   R"({"enable": "true"})",
                                   R"({"enable": true, "if_list": "eth0"})"};
    for (const char* text : refused) {
        node().ClearLog();
        EXPECT_FALSE(Network::SetOVS(false, std::string(text))) << text;
        EXPECT_TRUE(node().LogContains("Failed to parse json from str") ||
                    node().LogContains("Bad params for set ovs, jsParams = ["))
            << text;
    }
    EXPECT_TRUE(ToolCalls().empty());
    EXPECT_FALSE(Network()["ovs"]["running"].asBool());
    // A good text runs the switch with its selection.
    EXPECT_FALSE(Network::SetOVS(false, std::string(R"({"enable": true, "if_list": ["eth1"]})")));
    Json::Value state = Network();
    EXPECT_TRUE(state["ovs"]["running"].asBool());
    EXPECT_TRUE(state["interfaces"].isMember("ovs_eth1"));
    EXPECT_EQ(ParseText(R"(["eth1"])"), state["ovs"]["if_list"]);
    EXPECT_TRUE(node().LogContains(R"(selectedModeIFs = [["eth1"]])"));
}

TEST_F(OvsTest, MessageToThePeer) {
    quelha_test::NodeRoot& peer = AddPeer();
    const std::string text = R"({"enable":true})";
    ASSERT_TRUE(Network::SetOVSOnRemote(text));
    std::vector<std::string> messages = peer.InboxMessages();
    ASSERT_EQ(1u, messages.size());
    const std::string message = peer.ReadFile("/.platform/inbox/" + messages[0]);
    // The 1032-byte text message, then the line end of a message without a file.
    ASSERT_EQ(1033u, message.size());
    EXPECT_EQ("SET_OVS ", message.substr(0, 8));
    EXPECT_EQ(text, std::string(message.c_str() + 8));
    EXPECT_EQ('\0', message[8 + text.size()]);
    EXPECT_EQ('\n', message[1032]);
    // A text that does not fit the message is not sent cut.
    EXPECT_FALSE(Network::SetOVSOnRemote(std::string(1024, 'x')));
    EXPECT_EQ(1u, peer.InboxMessages().size());
}

}  // namespace
