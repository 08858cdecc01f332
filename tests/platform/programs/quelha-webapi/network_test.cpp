// The network APIs of the web-API stand-in: a "set" changes what the next "list" and the network
// stand-in report; the Open vSwitch switch renames the interfaces; the panel's reboot.
#include <string>
#include <vector>

#include <quelplatform/network.h>

#include "node_root.h"
#include "webapi_support.h"

using quelha_test::WebapiCoreTest;

namespace {

// Sends list and set requests through Call and checks their effect in two places: the replies of
// the web API, and the platform's network functions and files. SetUp puts the state below on the
// node before each test body, so the expected names, order and addresses all follow from it. In
// that state eth1 and eth2 belong to bond0 and eth3.20 is a VLAN on eth3, which leaves eth0 and
// eth3 as the ports a list shows.
const char* const kNetwork = R"({
    "interfaces": {
        "eth0": {"ip": "10.0.0.5", "mask": "255.255.255.0", "link": "up", "mtu": 1500},
        "eth1": {"link": "up"}, "eth2": {"link": "down"},
        "eth3": {"link": "up"},
        "bond0": {"kind": "bond", "ip": "10.1.0.5", "mask": "255.255.0.0", "link": "up"},
        "eth3.20": {"kind": "vlan", "ip": "10.20.0.5", "link": "up"}},
    "bonds": {"bond0": {"mode": "balance-rr", "slaves": ["eth1", "eth2"]}},
    "vlans": {"eth3.20": {"base": "eth3", "id": 20}},
    "ovs": {"running": false}})";

class WebapiNetworkTest : public WebapiCoreTest {
  protected:
    void SetUp() override {
        WebapiCoreTest::SetUp();
        node().WriteFile("/.platform/network.json", kNetwork);
        // The interface state names no gateway. The default route is held in this file, which is
        // why the Open vSwitch test reads it back after each switch.
        node().WriteFile("/etc/iproute2/config/default-gateway", "DEVICE=eth0\n");
    }

    // Keeps the order of the reply, so a comparison with the result checks the order of the
    // entries as well as their names.
    std::vector<std::string> Names(const Json::Value& reply) {
        std::vector<std::string> names;
        for (const Json::Value& entry : reply["data"]) {
            names.push_back(entry["ifname"].asString());
        }
        return names;
    }

    std::string Address(const char* name) {
        QUEL_NET_IF_INFO record;
        // Zeroed first so that a text field the call leaves alone reads as empty and not as stack
        // garbage.
        memset(&record, 0, sizeof(record));
        if (QUELNetIFGetInfo(name, &record, nullptr) != 1) {
            return "<none>";
        }
        return record.szIP;
    }
};

TEST_F(WebapiNetworkTest, ListsArePortsThenBondsWithTheirMembers) {
    Json::Value ports = Call("QUEL.Core.Network.Ethernet", "list", 2);
    ASSERT_TRUE(ports["success"].asBool()) << ports;
    // Bond members are no entries of their own.
    EXPECT_EQ((std::vector<std::string>{"eth0", "eth3"}), Names(ports));
    // eth0 sorts before eth3, so index 0 is eth0 here and index 1 is eth3 in the tests that
    // follow.
    const Json::Value& eth0 = ports["data"][0];
    EXPECT_EQ("connected", eth0["status"].asString());
    EXPECT_TRUE(eth0["is_default_gateway"].asBool());
    EXPECT_EQ(1500, eth0["mtu"].asInt());
    // Only a bond's entry carries its members; a port has no such key at all.
    EXPECT_FALSE(eth0.isMember("slaves"));

    Json::Value bonds = Call("QUEL.Core.Network.Bond", "list", 2);
    ASSERT_TRUE(bonds["success"].asBool()) << bonds;
    EXPECT_EQ((std::vector<std::string>{"bond0"}), Names(bonds));
    // The members follow the order of the bond's own "slaves" array. Their status comes from the
    // link state: eth1 is "up" and reads "connected", eth2 is "down" and reads "disconnected".
    const Json::Value& slaves = bonds["data"][0]["slaves"];
    ASSERT_EQ(2u, slaves.size());
    EXPECT_EQ("eth1", slaves[0]["ifname"].asString());
    EXPECT_EQ("connected", slaves[0]["status"].asString());
    EXPECT_EQ("disconnected", slaves[1]["status"].asString());

    // A list in version 1 gives 104, and a call with an empty account gives 105.
    EXPECT_EQ(104, Code(Call("QUEL.Core.Network.Ethernet", "list", 1)));
    EXPECT_EQ(105, Code(Call("QUEL.Core.Network.Bond", "list", 2, "{}", "")));
}

TEST_F(WebapiNetworkTest, SetChangesWhatTheNextListAndTheStandInReport) {
    Json::Value reply = Call("QUEL.Core.Network.Ethernet", "set", 2,
                             R"({"configs": [{"ifname": "eth3", "ip": "10.3.0.9",
                                 "mask": "255.255.255.0", "dns": "10.3.0.53", "mtu": 9000,
                                 "use_ha_if": false}]})");
    ASSERT_TRUE(reply["success"].asBool()) << reply;
    // eth3 had no address in the starting state, so this value can only come from the set.
    EXPECT_EQ("10.3.0.9", Address("eth3"));
    Json::Value ports = Call("QUEL.Core.Network.Ethernet", "list", 2);
    EXPECT_EQ("10.3.0.53", ports["data"][1]["dns"].asString());
    EXPECT_EQ(9000, ports["data"][1]["mtu"].asInt());
    // The configured MTU is reported beside the current one, and a set changes both.
    EXPECT_EQ(9000, ports["data"][1]["mtu_config"].asInt());

    // DHCP: the address goes until a lease brings one.
    reply = Call("QUEL.Core.Network.Bond", "set", 2,
                 R"({"configs": [{"ifname": "bond0", "use_dhcp": true}]})");
    ASSERT_TRUE(reply["success"].asBool()) << reply;
    EXPECT_EQ("", Address("bond0"));
    EXPECT_EQ(1, BlQUELLnxIsDHCP("bond0"));
    EXPECT_TRUE(Call("QUEL.Core.Network.Bond", "list", 2)["data"][0]["use_dhcp"].asBool());

    // Refused, with nothing changed: an interface of the other API, bad values.
    const char* const refused[][2] = {
        {"QUEL.Core.Network.Ethernet", R"({"configs": [{"ifname": "bond0", "mtu": 1500}]})"},
        {"QUEL.Core.Network.Bond", R"({"configs": [{"ifname": "eth0", "mtu": 1500}]})"},
        {"QUEL.Core.Network.Ethernet", R"({"configs": [{"ifname": "eth1", "mtu": 1500}]})"},
        {"QUEL.Core.Network.Ethernet", R"({"configs": [{"ifname": "eth0", "mtu": 67}]})"},
        {"QUEL.Core.Network.Ethernet", R"({"configs": [{"ifname": "eth0", "ip": "10.0.0"}]})"},
        {"QUEL.Core.Network.Ethernet", R"({"configs": [{"ifname": "eth0", "use_dhcp": 1}]})"},
        {"QUEL.Core.Network.Ethernet", R"({"configs": []})"},
        {"QUEL.Core.Network.Ethernet", R"({"configs": [{"ifname": "eth0"}, {"ifname": "ethX"}]})"},
    };
    // Besides wrong values, the table holds eth1, refused because it is a bond member, a number
    // where use_dhcp needs a boolean, and an empty list. In the last row eth0 is valid but ethX is
    // unknown, and the one bad entry refuses the whole request.
    for (const auto& r : refused) {
        EXPECT_EQ(101, Code(Call(r[0], "set", 2, r[1]))) << r[1];
    }
    EXPECT_EQ("10.0.0.5", Address("eth0"));
}

TEST_F(WebapiNetworkTest, OpenVSwitchRenamesEveryPortAndBond) {
    // The switch takes a real boolean, and an interface list that is given must not be empty. Both
    // refusals leave Open vSwitch off.
    EXPECT_EQ(101, Code(Call("QUEL.Core.Network.OVS", "set", 1, R"({"enable": "yes"})")));
    EXPECT_EQ(101,
              Code(Call("QUEL.Core.Network.OVS", "set", 1, R"({"enable": true, "if_list": []})")));
    EXPECT_EQ(0, QUEL::OVS::IsOVSRunning());

    // The list names just eth0, yet eth3 and bond0 are renamed below as well: it does not limit
    // which interfaces change.
    Json::Value reply =
        Call("QUEL.Core.Network.OVS", "set", 1, R"({"enable": true, "if_list": ["eth0"]})");
    ASSERT_TRUE(reply["success"].asBool()) << reply;
    EXPECT_EQ(1, QUEL::OVS::IsOVSRunning());
    EXPECT_EQ((std::vector<std::string>{"ovs_eth0", "ovs_eth3"}),
              Names(Call("QUEL.Core.Network.Ethernet", "list", 2)));
    EXPECT_EQ((std::vector<std::string>{"ovs_bond0"}),
              Names(Call("QUEL.Core.Network.Bond", "list", 2)));
    // The settings moved with the interfaces; the VLAN and the default route followed.
    EXPECT_EQ("10.0.0.5", Address("ovs_eth0"));
    EXPECT_EQ("10.1.0.5", Address("ovs_bond0"));
    // The prefix goes before the whole VLAN name, so eth3.20 becomes ovs_eth3.20 and not a VLAN
    // name built anew from its base.
    EXPECT_EQ("10.20.0.5", Address("ovs_eth3.20"));
    EXPECT_EQ("DEVICE=ovs_eth0\n", node().ReadFile("/etc/iproute2/config/default-gateway"));
    // Asked again: nothing to do.
    EXPECT_TRUE(Call("QUEL.Core.Network.OVS", "set", 1, R"({"enable": true})")["success"].asBool());

    // Switching off needs no interface list and must undo the renaming completely: names,
    // addresses and default route are compared with the starting state.
    reply = Call("QUEL.Core.Network.OVS", "set", 1, R"({"enable": false})");
    ASSERT_TRUE(reply["success"].asBool()) << reply;
    EXPECT_EQ(0, QUEL::OVS::IsOVSRunning());
    EXPECT_EQ((std::vector<std::string>{"eth0", "eth3"}),
              Names(Call("QUEL.Core.Network.Ethernet", "list", 2)));
    EXPECT_EQ("10.0.0.5", Address("eth0"));
    EXPECT_EQ("10.1.0.5", Address("bond0"));
    EXPECT_EQ("10.20.0.5", Address("eth3.20"));
    EXPECT_EQ("DEVICE=eth0\n", node().ReadFile("/etc/iproute2/config/default-gateway"));
}

// The same request gives 102 before the package's INFO file exists and succeeds once it is
// written. In between, an unknown mode gives 101.
TEST_F(WebapiNetworkTest, PanelRebootNeedsThePackage) {
    EXPECT_EQ(102, Code(Call("QUEL.PVA.Panel.Action", "reboot_active", 1,
                             R"({"mode": "reboot_active"})")));
    EXPECT_FALSE(node().Exists("/.platform/power.log"));
    node().WriteFile("/var/packages/Pairvault/INFO", "package=Pairvault\n");
    EXPECT_EQ(101, Code(Call("QUEL.PVA.Panel.Action", "reboot_active", 1, R"({"mode": "x"})")));
    EXPECT_FALSE(node().Exists("/.platform/power.log"));
    EXPECT_TRUE(
        Call("QUEL.PVA.Panel.Action", "reboot_active", 1, R"({"mode": "reboot_active"})")["success"]
            .asBool());
    // The whole file is compared, so this also shows that just one reboot was recorded and that
    // the refused calls added no line.
    EXPECT_EQ("{\"flags\":0,\"reboot\":1}\n", node().ReadFile("/.platform/power.log"));
}

}  // namespace
