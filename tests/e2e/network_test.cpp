// The network functions across both nodes of the harness: A reads B's interface records and
// addresses through the relay (B's "QUEL.PVA.Util" handlers load them with the library on B),
// checks the network settings of both nodes, and switches Open vSwitch on both nodes (B on A's
// "SET_OVS " message).
#include <stdlib.h>

#include <map>
#include <string>
#include <vector>

#include <quelha/ha_network.h>
#include <quelha/util_network.h>

#include "ha_net_support.h"
#include "rc_ha_support.h"
#include "two_node.h"

namespace Network = QUEL::HA::Lib::Util::Network;
using Network::IFInfo;
using quelha_test::ConfValue;
using quelha_test::ParseText;
using quelha_test::SlotConf;
using quelha_test::TwoNodeHarness;
using Names = std::vector<std::string>;

namespace {

// Both nodes: eth0 carries the HA address 10.0.0.100, eth1 is the heartbeat interface, eth2 and
// eth3 form bond0. B differs in eth0's DNS server, has no eth4 (A's default-route interface) and
// has eth5, which A lacks.
const char* const kNetworkA = R"({
    "interfaces": {
        "eth0": {"kind": "port", "ip": "10.0.0.5", "mask": "255.255.255.0", "link": "up",
                 "gateway": "10.0.0.1", "dns": "10.0.0.53", "mtu": 1500},
        "eth1": {"kind": "port", "ip": "169.254.1.5", "mask": "255.255.0.0", "link": "up"},
        "eth2": {"kind": "port", "link": "up"},
        "eth3": {"kind": "port", "link": "down"},
        "eth4": {"kind": "port", "ip": "192.168.5.5", "mask": "255.255.255.0", "link": "up",
                 "gateway": "192.168.5.1"},
        "bond0": {"kind": "bond", "ip": "10.1.0.5", "mask": "255.255.0.0", "link": "up"}},
    "bonds": {"bond0": {"mode": "balance-rr", "slaves": ["eth2", "eth3"]}},
    "ovs": {"running": false}})";

const char* const kNetworkB = R"({
    "interfaces": {
        "eth0": {"kind": "port", "ip": "10.0.0.6", "mask": "255.255.255.0", "link": "up",
                 "gateway": "10.0.0.1", "dns": "10.0.0.54", "mtu": 9000, "mtu_config": 9000},
        "eth1": {"kind": "port", "ip": "169.254.1.6", "mask": "255.255.0.0", "link": "up"},
        "eth2": {"kind": "port", "link": "up"},
        "eth3": {"kind": "port", "link": "up"},
        "eth5": {"kind": "port", "ip": "192.168.6.6", "mask": "255.255.255.0", "link": "up",
                 "gateway": "192.168.6.1"},
        "bond0": {"kind": "bond", "ip": "10.1.0.6", "mask": "255.255.0.0", "link": "up"}},
    "bonds": {"bond0": {"mode": "balance-rr", "slaves": ["eth2", "eth3"]}},
    "ovs": {"running": false}})";

class NetworkPairTest : public quelha_test::TwoNodeTest {
  protected:
    void SetUp() override {
        quelha_test::TwoNodeTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        for (quelha_test::NodeRoot* n : {&a(), &b()}) {
            n->WriteFile("/var/packages/Pairvault/INFO", "package=Pairvault\n");
            quelha_test::InstallNetworkTools(*n);
            quelha_test::InstallRcHa(*n);
            // The harness's items stay; the slots and the heartbeat interface join them.
            n->WriteFile(
                quelha_test::kHaConf,
                n->ReadFile(quelha_test::kHaConf) + SlotConf({{"ha_if_main", "eth0"},
                                                              {"ha_if0", "eth0"},
                                                              {"ha_ip0", "10.0.0.100"},
                                                              {"ha_netmask0", "255.255.255.0"},
                                                              {"ha_if_enabled0", "true"},
                                                              {"ha_if1", "eth1"},
                                                              {"ha_if_enabled1", "false"},
                                                              {"ha_if4", "eth4"},
                                                              {"ha_if_enabled4", "false"},
                                                              {"ha_if5", "eth5"},
                                                              {"ha_if_enabled5", "false"},
                                                              {"ha_bond_if1", "bond0"},
                                                              {"ha_bond_ip1", "10.1.0.100"},
                                                              {"ha_bond_netmask1", "255.255.0.0"},
                                                              {"ha_bond_if_enabled1", "false"},
                                                              {"drbd_if", "eth1"},
                                                              {"drbd_if_origin", "eth1"},
                                                              {"drbd_mtu_origin", ""},
                                                              {"drbd_bond_mode_origin", ""}}),
                0600);
        }
        a().WriteFile(quelha_test::kNetworkState, kNetworkA);
        b().WriteFile(quelha_test::kNetworkState, kNetworkB);
        a().WriteFile("/etc/iproute2/config/default-gateway", "DEVICE=eth4\n");
        b().WriteFile("/etc/iproute2/config/default-gateway", "DEVICE=eth0\n");
        // The relay polls its reply file up to 482 times, 250 ms apart: 12 s here.
        setenv("QUELHA_TIME_SCALE", "0.1", 1);
    }

    Names ConfNames(const quelha_test::NodeRoot& n) {
        return {ConfValue(n, "ha_if_main"), ConfValue(n, "ha_if0"), ConfValue(n, "ha_bond_if1"),
                ConfValue(n, "drbd_if"), ConfValue(n, "drbd_if_origin")};
    }
};

TEST_F(NetworkPairTest, PeerRecordsAndAddressesComeFromThePeer) {
    IFInfo eth0;
    ASSERT_TRUE(eth0.LoadFromRemote("eth0"));
    EXPECT_TRUE(eth0.initialized);
    EXPECT_EQ("eth0", eth0.ifname);
    EXPECT_EQ("10.0.0.6", eth0.ip);
    EXPECT_EQ("10.0.0.54", eth0.dns);
    EXPECT_EQ(9000, eth0.mtu);
    EXPECT_TRUE(eth0.enable_ha_ip);
    EXPECT_TRUE(eth0.is_ha_main_if);
    EXPECT_TRUE(eth0.is_default_gateway);
    EXPECT_EQ("10.0.0.100", eth0.ha_ip_config);

    IFInfo bond;
    ASSERT_TRUE(bond.LoadFromRemote("bond0"));
    ASSERT_EQ(2u, bond.slaves.size());
    EXPECT_EQ("eth2", bond.slaves[0].ifname);
    EXPECT_EQ("eth3", bond.slaves[1].ifname);
    EXPECT_TRUE(bond.slaves[1].is_connected);

    std::vector<IFInfo> list;
    ASSERT_TRUE(Network::GetRemoteIFInfoList(list));
    Names names;
    for (const IFInfo& r : list) {
        names.push_back(r.ifname);
    }
    // B's ports that carry their own settings, then its bonds.
    EXPECT_EQ((Names{"eth0", "eth1", "eth5", "bond0"}), names);

    std::string ip;
    std::string mask;
    ASSERT_TRUE(Network::GetIPAndMaskOnRemote("bond0", ip, mask, false));
    EXPECT_EQ("10.1.0.6", ip);
    EXPECT_EQ("255.255.0.0", mask);
    Names ips;
    Names masks;
    ASSERT_TRUE(Network::GetIPAndMaskListOnRemote({"eth1", "eth0"}, ips, masks, true));
    EXPECT_EQ((Names{"169.254.1.6", "10.0.0.6"}), ips);
    EXPECT_EQ((Names{"255.255.0.0", "255.255.255.0"}), masks);
    EXPECT_FALSE(a().LogContains("[HA-ERROR]"));

    // What B cannot answer: an interface it does not have, a name it refuses.
    IFInfo missing;
    EXPECT_FALSE(missing.LoadFromRemote("eth7"));
    EXPECT_FALSE(missing.initialized);
    ip = "kept";
    EXPECT_FALSE(Network::GetIPAndMaskOnRemote("eth0/../x", ip, mask, false));
    EXPECT_EQ("kept", ip);
    EXPECT_TRUE(a().LogContains("Failed to send webapi to remote, resp = ["));
}

TEST_F(NetworkPairTest, SettingsCheckComparesBothNodes) {
    a().WriteFile("/var/run/resource-agents/ipaddr2_ocf.run", "");
    Json::Value state = a().NodeState();
    state["active"] = true;
    a().SetNodeState(state);
    ASSERT_TRUE(HACheckNetworkSettings());
    Json::Value result = HAGetCheckNetworkSettingResult();
    ASSERT_TRUE(result.isObject()) << a().ReadFile("/var/run/ha/check_net_setting.result");
    // eth0's DNS server differs; its HA address fits both subnets.
    EXPECT_EQ(ParseText(R"(["eth0"])"), result["diff_setting_if_list"]);
    EXPECT_EQ(ParseText("[]"), result["diff_subnet_if_list"]);
    // A's default route leaves through eth4, which B lacks.
    EXPECT_EQ("eth4", result["default_gateway_interface"].asString());
    EXPECT_EQ("passive", result["default_gw_not_connected_host"].asString());
    EXPECT_EQ("", result["default_gw_no_addr_host"].asString());
    EXPECT_FALSE(result["default_gw_is_heartbeat"].asBool());
    ASSERT_EQ(4u, result["active_if_list"].size());
    ASSERT_EQ(4u, result["passive_if_list"].size());
    EXPECT_EQ("10.0.0.54", result["passive_if_list"][0]["dns"].asString());

    // The default-route interface on both nodes.
    struct Case {
        const char* device;
        const char* notConnected;
        const char* noAddress;
        bool heartbeat;
    };
    const Case cases[] = {
        {"eth0", "", "", false},
        // On both, connected, neither with a gateway.
        {"bond0", "", "both", false},
        // On neither node's list (a bond member): missing on both, never "no gateway".
        {"eth3", "both", "", false},
        {"eth5", "active", "", false},
        {"eth4", "passive", "", false},
        {"eth1", "", "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.device);
        a().WriteFile("/etc/iproute2/config/default-gateway",
                      std::string("DEVICE=") + c.device + "\n");
        ASSERT_TRUE(HACheckNetworkSettings());
        result = HAGetCheckNetworkSettingResult();
        EXPECT_EQ(c.device, result["default_gateway_interface"].asString());
        EXPECT_EQ(c.notConnected, result["default_gw_not_connected_host"].asString());
        EXPECT_EQ(c.noAddress, result["default_gw_no_addr_host"].asString());
        EXPECT_EQ(c.heartbeat, result["default_gw_is_heartbeat"].asBool());
    }
}

TEST_F(NetworkPairTest, OpenVSwitchOnBothNodes) {
    // B's receiver runs the switch with a small time scale: its reboot wait of 1200 s is short.
    harness().StopReceiver(b());
    setenv("QUELHA_TIME_SCALE", "0.0001", 1);
    ASSERT_TRUE(harness().StartReceiver(b()));
    setenv("QUELHA_TIME_SCALE", "0.1", 1);

    ASSERT_TRUE(Network::SetOVSOnRemote(R"({"enable": true, "if_list": ["eth0", "eth1"]})"));
    ASSERT_TRUE(TwoNodeHarness::WaitForJournal(b(), 1, 60));
    // The switch went on to the reboot, which never ends the process here.
    EXPECT_NE(std::string::npos, TwoNodeHarness::Journal(b())[0].find(" SET_OVS_ failed"))
        << TwoNodeHarness::Journal(b())[0];
    Json::Value stateB = ParseText(b().ReadFile(quelha_test::kNetworkState));
    EXPECT_TRUE(stateB["ovs"]["running"].asBool());
    EXPECT_TRUE(stateB["interfaces"].isMember("ovs_eth0"));
    EXPECT_TRUE(stateB["interfaces"].isMember("ovs_eth1"));
    EXPECT_TRUE(stateB["interfaces"].isMember("ovs_bond0"));
    EXPECT_EQ(ParseText(R"(["eth0", "eth1"])"), stateB["ovs"]["if_list"]);
    // Every name of B's HA configuration took the prefix, the bond slot included.
    EXPECT_EQ((Names{"ovs_eth0", "ovs_eth0", "ovs_bond0", "ovs_eth1", "ovs_eth1"}), ConfNames(b()));
    EXPECT_EQ("ovs_eth4", ConfValue(b(), "ha_if4"));
    EXPECT_EQ("{\"flags\":0,\"reboot\":1}\n", b().ReadFile("/.platform/power.log"));
    EXPECT_TRUE(b().LogContains("Start to enable OVS, isActive = [0], selectedModeIFs = "));
    EXPECT_FALSE(a().Exists("/.platform/power.log"));

    // While only B runs Open vSwitch, the settings check pairs A's eth0 with B's ovs_eth0: their
    // DNS servers differ.
    Json::Value state = a().NodeState();
    state["active"] = true;
    a().SetNodeState(state);
    a().WriteFile("/var/run/resource-agents/ipaddr2_ocf.run", "");
    ASSERT_TRUE(HACheckNetworkSettings());
    Json::Value result = HAGetCheckNetworkSettingResult();
    EXPECT_EQ(ParseText(R"(["eth0"])"), result["diff_setting_if_list"]);
    EXPECT_EQ(ParseText("[]"), result["diff_subnet_if_list"]);

    // A, the active node, switches itself and reboots through the panel.
    setenv("QUELHA_TIME_SCALE", "0.0001", 1);
    EXPECT_FALSE(Network::SetOVS(true, true, Json::Value(Json::arrayValue)));
    EXPECT_EQ((Names{"ovs_eth0", "ovs_eth0", "ovs_bond0", "ovs_eth1", "ovs_eth1"}), ConfNames(a()));
    EXPECT_EQ("{\"flags\":0,\"reboot\":1}\n", a().ReadFile("/.platform/power.log"));
    EXPECT_TRUE(a().LogContains("Failed to reboot local host"));

    // With both nodes under Open vSwitch, the peer's records carry the new names.
    setenv("QUELHA_TIME_SCALE", "0.1", 1);
    std::vector<IFInfo> list;
    ASSERT_TRUE(Network::GetRemoteIFInfoList(list));
    Names names;
    for (const IFInfo& r : list) {
        names.push_back(r.ifname);
    }
    EXPECT_EQ((Names{"ovs_eth0", "ovs_eth1", "ovs_eth5", "ovs_bond0"}), names);
}

}  // namespace
