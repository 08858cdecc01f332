// The network settings check on one node: who may run it, the skip without the IP resource, the
// result file, and the findings while the peer is offline (unit "ha_network"). The findings with
// the peer online are in tests/e2e/network_test.cpp.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include <quelha/ha_network.h>

#include "ha_net_support.h"
#include "log_support.h"
#include "node_root.h"

using quelha_test::HaNetTest;
using quelha_test::ParseText;
using quelha_test::SlotConf;

namespace {

const char* const kResult = "/var/run/ha/check_net_setting.result";
const char* const kMarker = "/var/run/resource-agents/ipaddr2_ocf.run";

// eth0: HA address in its subnet; eth1: HA address outside it; eth2: HA address disabled and
// outside; eth3: the heartbeat interface; eth4: no link and no gateway.
const char* const kNetwork = R"({
    "interfaces": {
        "eth0": {"ip": "10.0.0.5", "mask": "255.255.255.0", "link": "up", "gateway": "10.0.0.1"},
        "eth1": {"ip": "10.1.0.5", "mask": "255.255.255.0", "link": "up", "gateway": "10.1.0.1"},
        "eth2": {"ip": "10.2.0.5", "mask": "255.255.255.0", "link": "up"},
        "eth3": {"ip": "169.254.1.5", "mask": "255.255.0.0", "link": "up"},
        "eth4": {"ip": "10.4.0.5", "mask": "255.255.255.0", "link": "down"}}})";

class CheckTest : public HaNetTest {
  protected:
    void SetUp() override {
        HaNetTest::SetUp();
        SetNetwork(kNetwork);
        WriteConf(SlotConf({{"ha_if0", "eth0"},
                            {"ha_ip0", "10.0.0.100"},
                            {"ha_netmask0", "255.255.255.0"},
                            {"ha_if_enabled0", "true"},
                            {"ha_if1", "eth1"},
                            {"ha_ip1", "10.9.0.100"},
                            {"ha_netmask1", "255.255.255.0"},
                            {"ha_if_enabled1", "true"},
                            {"ha_if2", "eth2"},
                            {"ha_ip2", "10.9.2.100"},
                            {"ha_if_enabled2", "false"},
                            {"ha_if3", "eth3"},
                            {"ha_if4", "eth4"},
                            {"ha_if_main", "eth0"},
                            {"drbd_if", "eth3"},
                            {"drbd_if_origin", "eth3"}}));
        // The HA addresses the IP resource has placed.
        Json::Value state = Network();
        state["interfaces"]["eth0"]["ha_ip"] = "10.0.0.100";
        state["interfaces"]["eth0"]["ha_mask"] = "255.255.255.0";
        state["interfaces"]["eth1"]["ha_ip"] = "10.9.0.100";
        state["interfaces"]["eth1"]["ha_mask"] = "255.255.255.0";
        SetNetwork(state.toStyledString());
        // This node is the active one, the peer is offline.
        SetNodeState(R"({"active": true, "running": true,
                         "nodes": {"local": {"status": 3}, "remote": {"status": 0}}})");
        node().WriteFile(kMarker, "");
    }

    Json::Value Result() { return ParseText(node().ReadFile(kResult)); }
};

TEST_F(CheckTest, OnlyTheActiveChecksAndOnlyWhileTheIPResourceRuns) {
    node().WriteFile(kResult, "{\"earlier\": true}");
    SetNodeState(R"({"active": false, "running": true})");
    EXPECT_FALSE(HACheckNetworkSettings());
    EXPECT_TRUE(
        quelha_test::LogIs(node(), {"[HA-ERROR] ha_network: Only active can execute this func"}));
    EXPECT_EQ("{\"earlier\": true}", node().ReadFile(kResult));

    SetNodeState(R"({"active": true, "running": true})");
    node().Remove(kMarker);
    node().ClearLog();
    EXPECT_TRUE(HACheckNetworkSettings());
    EXPECT_TRUE(quelha_test::LogIs(node(), {}));
    EXPECT_EQ("{\"earlier\": true}", node().ReadFile(kResult));
}

TEST_F(CheckTest, PeerOfflineFindingsOfThisNodeAlone) {
    node().WriteFile("/etc/iproute2/config/default-gateway", "DEVICE=eth0\n");
    ASSERT_TRUE(HACheckNetworkSettings());
    Json::Value result = Result();
    // eth1's HA address is outside its subnet; the disabled eth2 is never listed.
    EXPECT_EQ(ParseText(R"(["eth1"])"), result["diff_subnet_if_list"]);
    EXPECT_EQ(ParseText("[]"), result["diff_setting_if_list"]);
    EXPECT_EQ(ParseText("[]"), result["passive_if_list"]);
    ASSERT_EQ(5u, result["active_if_list"].size());
    EXPECT_EQ("eth0", result["active_if_list"][0]["ifname"].asString());
    EXPECT_EQ("10.0.0.100", result["active_if_list"][0]["ha_ip"].asString());
    EXPECT_EQ("eth0", result["default_gateway_interface"].asString());
    EXPECT_EQ("", result["default_gw_not_connected_host"].asString());
    EXPECT_EQ("", result["default_gw_no_addr_host"].asString());
    EXPECT_FALSE(result["default_gw_is_heartbeat"].asBool());
    EXPECT_EQ(ParseText(node().ReadFile(kResult)), HAGetCheckNetworkSettingResult());
}

TEST_F(CheckTest, DefaultRouteFindings) {
    struct Case {
        const char* device;  // nullptr: no default route configured
        const char* interface;
        const char* notConnected;
        const char* noAddress;
        bool heartbeat;
    };
    const Case cases[] = {
        {nullptr, "", "", "", false},
        // Connected with a gateway: nothing wrong.
        {"eth1", "eth1", "", "", false},
        // Connected without a gateway.
        {"eth2", "eth2", "", "active", false},
        // No link and no gateway.
        {"eth4", "eth4", "active", "active", false},
        // An interface this node does not list: not connected, never "no gateway".
        {"eth7", "eth7", "active", "", false},
        // The heartbeat interface, under its present name.
        {"eth3", "eth3", "", "", true},
        // A name the HA core cannot classify: nothing more is looked at.
        {"lo", "lo", "", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.device == nullptr ? "none" : c.device);
        if (c.device == nullptr) {
            node().Remove("/etc/iproute2/config/default-gateway");
        } else {
            node().WriteFile("/etc/iproute2/config/default-gateway",
                             std::string("DEVICE=") + c.device + "\n");
        }
        ASSERT_TRUE(HACheckNetworkSettings());
        Json::Value result = Result();
        EXPECT_EQ(c.interface, result["default_gateway_interface"].asString());
        EXPECT_EQ(c.notConnected, result["default_gw_not_connected_host"].asString());
        EXPECT_EQ(c.noAddress, result["default_gw_no_addr_host"].asString());
        EXPECT_EQ(c.heartbeat, result["default_gw_is_heartbeat"].asBool());
        EXPECT_TRUE(result["default_gw_is_heartbeat"].isBool());
    }
}

TEST_F(CheckTest, AListFailureWritesNothing) {
    node().WriteFile(kResult, "{\"earlier\": true}");
    // An interface entry without an HA slot cannot be loaded.
    Json::Value state = Network();
    state["interfaces"]["eth5"]["link"] = "up";
    SetNetwork(state.toStyledString());
    EXPECT_FALSE(HACheckNetworkSettings());
    EXPECT_TRUE(node().LogContains("Failed to get local interface info list"));
    EXPECT_EQ("{\"earlier\": true}", node().ReadFile(kResult));
}

TEST_F(CheckTest, ResultFileIsWrittenWholeAndReadBack) {
    Json::Value value = ParseText(R"({"diff_subnet_if_list": ["eth1"], "x": 1})");
    ASSERT_TRUE(HASetCheckNetworkSettingResult(value));
    EXPECT_EQ(value, HAGetCheckNetworkSettingResult());
    node().WriteFile(kResult, "{not json");
    EXPECT_TRUE(HAGetCheckNetworkSettingResult().isNull());
    node().Remove(kResult);
    EXPECT_TRUE(HAGetCheckNetworkSettingResult().isNull());
    // A folder in the way of the file: refused with its line, the folder left as it is.
    node().MakeDir(std::string(kResult) + "/in-the-way");
    node().ClearLog();
    EXPECT_FALSE(HASetCheckNetworkSettingResult(value));
    EXPECT_TRUE(quelha_test::LogIs(
        node(), {"[HA-ERROR] util/util: Failed to write to /var/run/ha/check_net_setting.result",
                 "[HA-ERROR] ha_network: Failed to write json "
                 "[{\"diff_subnet_if_list\":[\"eth1\"],\"x\":1}] to file "
                 "[/var/run/ha/check_net_setting.result]"}));
    EXPECT_TRUE(HAGetCheckNetworkSettingResult().isNull());
    EXPECT_TRUE(node().Exists(std::string(kResult) + "/in-the-way"));
}

}  // namespace
