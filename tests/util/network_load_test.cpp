// Loading interface information: the values of one interface, the records filled from the live
// interface and from the local network web APIs, and the readers of the peer's replies (unit
// "util/network").
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <quelha/util_network.h>

#include "ha_net_support.h"
#include "internal/network_internal.h"
#include "log_support.h"
#include "node_root.h"

namespace Network = QUEL::HA::Lib::Util::Network;
using Network::IFInfo;
using quelha_test::HaNetTest;
using quelha_test::LogIs;
using quelha_test::ParseText;
using quelha_test::SlotConf;
using Names = std::vector<std::string>;

namespace {

// Interface records are filled from three sources and compared field by field: the live interface
// together with ha.conf, an entry of the local network web API, and a peer's reply. This state
// feeds the first two. Its values differ on purpose where two sources could be mixed up: eth0 has
// MTU 9000 live and 1500 configured, eth3 has no MTU of its own but sits in br3 with 4000, and the
// members of bond0 have different link states. The peer's replies are built as JSON in the last
// test and need no network state.
const char* const kPairNetwork = R"({
    "interfaces": {
        "eth0": {"ip": "10.0.0.5", "mask": "255.255.255.0", "gateway": "10.0.0.1",
                 "dns": "10.0.0.53", "link": "up", "mtu": 9000, "mtu_config": 1500,
                 "ha_ip": "10.0.0.100", "ha_mask": "255.255.255.0"},
        "eth1": {"link": "up"}, "eth2": {"link": "down"},
        "eth3": {"ip": "10.3.0.5", "mask": "255.255.0.0", "link": "down", "dhcp": true,
                 "bridge": "br3"},
        "br3": {"kind": "bridge", "mtu": 4000},
        "bond0": {"kind": "bond", "ip": "10.1.0.5", "mask": "255.255.0.0", "link": "up",
                  "gateway": "10.1.0.1"}},
    "bonds": {"bond0": {"mode": "balance-rr", "slaves": ["eth1", "eth2"]}}})";

// The fixture puts the network state, ha.conf and the default gateway file in place together,
// because a full record draws on the three of them. A test that replaces one of them keeps the
// other two.
class LoadTest : public HaNetTest {
  protected:
    void SetUp() override {
        HaNetTest::SetUp();
        SetNetwork(kPairNetwork);
        // eth0 is enabled and the main interface. bond0 has a configured HA address but is
        // switched off, so configured and live HA values differ for it. eth3 has a slot without an
        // address, which is enough for its record to load.
        WriteConf(SlotConf({{"ha_if0", "eth0"},
                            {"ha_ip0", "10.0.0.100"},
                            {"ha_netmask0", "255.255.255.0"},
                            {"ha_if_enabled0", "true"},
                            {"ha_bond_if0", "bond0"},
                            {"ha_bond_ip0", "10.1.0.100"},
                            {"ha_bond_netmask0", "255.255.0.0"},
                            {"ha_bond_if_enabled0", "false"},
                            {"ha_if3", "eth3"},
                            {"ha_if_enabled3", "false"},
                            {"ha_if_main", "eth0"},
                            {"drbd_if", "eth2"}}));
        node().WriteFile("/etc/iproute2/config/default-gateway", "DEVICE=eth0\n");
    }
};

TEST_F(LoadTest, AddressesOfOneInterface) {
    std::string ip;
    std::string mask;
    ASSERT_TRUE(Network::GetIPAndMask("eth0", ip, mask, false));
    EXPECT_EQ("10.0.0.5", ip);
    ASSERT_TRUE(Network::GetIPAndMask("eth0", ip, mask, true));
    EXPECT_EQ("10.0.0.100", ip);
    EXPECT_EQ("255.255.255.0", mask);
    // Without an HA address placed, the HA-aware reading gives the interface's own.
    ASSERT_TRUE(Network::GetIPAndMask("bond0", ip, mask, true));
    EXPECT_EQ("10.1.0.5", ip);
    ASSERT_TRUE(Network::GetRealIP("eth0", ip));
    EXPECT_EQ("10.0.0.5", ip);
    EXPECT_TRUE(LogIs(node(), {}));
    // An interface the node does not have has no address.
    ip = "untouched";
    EXPECT_FALSE(Network::GetIPAndMask("eth7", ip, mask, false));
    EXPECT_FALSE(Network::GetIPAndMask("eth7", ip, mask, true));
    EXPECT_FALSE(Network::GetRealIP("eth7", ip));
    EXPECT_EQ("untouched", ip);
    // The log tells the two ways of reading apart: the plain one and GetRealIP name
    // QUELNetIFGetInfo, the HA-aware one QUELNetIFGetInfoEx.
    EXPECT_TRUE(
        LogIs(node(), {"[HA-ERROR] util/network: Failed to get net info by QUELNetIFGetInfo()",
                       "[HA-ERROR] util/network: Failed to get net info by QUELNetIFGetInfoEx()",
                       "[HA-ERROR] util/network: Failed to get net info by QUELNetIFGetInfo()"}));
}

TEST_F(LoadTest, MtuDnsGatewayAndDefaultRoute) {
    // An interface outside a bridge gives its own name back, and so does eth9, which the node does
    // not have. The result is therefore no proof that the interface exists.
    EXPECT_EQ("br3", Network::GetBridgeMaster("eth3"));
    EXPECT_EQ("eth0", Network::GetBridgeMaster("eth0"));
    EXPECT_EQ("eth9", Network::GetBridgeMaster("eth9"));
    int mtu = 0;
    ASSERT_TRUE(Network::GetMTU("eth0", mtu));
    EXPECT_EQ(9000, mtu);
    // Inside a bridge, the bridge's.
    ASSERT_TRUE(Network::GetMTU("eth3", mtu));
    EXPECT_EQ(4000, mtu);
    // The configured MTU is a separate reading: 1500 here, against 9000 on the live interface.
    ASSERT_TRUE(Network::GetMTUFromConf("eth0", mtu));
    EXPECT_EQ(1500, mtu);
    std::string dns;
    std::string gateway;
    ASSERT_TRUE(Network::GetDNSAndGateway("eth0", dns, gateway));
    EXPECT_EQ("10.0.0.53", dns);
    EXPECT_EQ("10.0.0.1", gateway);
    ASSERT_TRUE(Network::GetGateway("bond0", gateway));
    EXPECT_EQ("10.1.0.1", gateway);
    std::string device;
    ASSERT_TRUE(Network::GetDefaultGatewayIF(device));
    EXPECT_EQ("eth0", device);
    EXPECT_TRUE(Network::IsDefaultGateway("eth0"));
    EXPECT_FALSE(Network::IsDefaultGateway("bond0"));
    EXPECT_TRUE(LogIs(node(), {}));

    // A value that no interface would have, so a write by either failing call would be noticed.
    mtu = -7;
    EXPECT_FALSE(Network::GetMTU("eth9", mtu));
    EXPECT_FALSE(Network::GetMTUFromConf("eth9", mtu));
    EXPECT_EQ(-7, mtu);
    EXPECT_FALSE(Network::GetDNSAndGateway("eth9", dns, gateway));
    EXPECT_TRUE(LogIs(
        node(), {"[HA-ERROR] util/network: Failed to do QUELNetGetEthInfo for interface [eth9]",
                 "[HA-ERROR] util/network: Failed to get mtu of interface [eth9] from conf",
                 "[HA-ERROR] util/network: Failed to GetGatewayDataByInterface"}));
    node().ClearLog();
    // An empty DEVICE and a missing DEVICE both mean that there is no default gateway. The
    // question with an empty name guards against an empty device being taken as equal to it.
    for (const char* file : {"DEVICE=\n", "OTHER=eth0\n"}) {
        node().WriteFile("/etc/iproute2/config/default-gateway", file);
        EXPECT_FALSE(Network::GetDefaultGatewayIF(device)) << file;
        EXPECT_FALSE(Network::IsDefaultGateway("")) << file;
    }
    node().Remove("/etc/iproute2/config/default-gateway");
    EXPECT_FALSE(Network::GetDefaultGatewayIF(device));
    // A node without a default gateway is an ordinary state, so the two file contents and the
    // missing file leave nothing in the log.
    EXPECT_TRUE(LogIs(node(), {}));
}

TEST_F(LoadTest, RecordOfALiveInterface) {
    IFInfo eth0;
    ASSERT_TRUE(eth0.Load("eth0"));
    // The whole record is compared as JSON, so a field added to ToJson has to be added here as
    // well. "ha_ip" and "ha_mask" are the values on the interface, while the fields ending in
    // "_config" come from ha.conf. They agree for eth0 and differ for bond0 below.
    EXPECT_EQ(ParseText(R"({"ifname": "eth0", "ip": "10.0.0.5", "mask": "255.255.255.0",
        "dns": "10.0.0.53", "gateway": "10.0.0.1", "ha_ip": "10.0.0.100",
        "ha_ip_config": "10.0.0.100", "ha_mask": "255.255.255.0",
        "ha_mask_config": "255.255.255.0", "mtu": 9000, "mtu_config": 1500, "use_dhcp": false,
        "is_default_gateway": true, "is_connected": true, "is_ha_main_if": true,
        "enable_ha_ip": true, "slaves": []})"),
              eth0.ToJson());
    IFInfo bond;
    ASSERT_TRUE(bond.Load("bond0"));
    // The members come in the order of the bond's own list, with their link states taken from
    // their own entries.
    ASSERT_EQ(2u, bond.slaves.size());
    EXPECT_EQ("eth1", bond.slaves[0].ifname);
    EXPECT_TRUE(bond.slaves[0].is_connected);
    EXPECT_EQ("eth2", bond.slaves[1].ifname);
    EXPECT_FALSE(bond.slaves[1].is_connected);
    // The HA address is not enabled: not read from the interface, but still the configuration's.
    EXPECT_EQ("", bond.ha_ip);
    EXPECT_EQ("", bond.ha_mask);
    EXPECT_EQ("10.1.0.100", bond.ha_ip_config);
    EXPECT_EQ("255.255.0.0", bond.ha_mask_config);
    EXPECT_FALSE(bond.enable_ha_ip);
    EXPECT_FALSE(bond.is_default_gateway);
    IFInfo eth3;
    ASSERT_TRUE(eth3.Load("eth3"));
    EXPECT_TRUE(eth3.use_dhcp);
    EXPECT_FALSE(eth3.is_connected);
    // eth3 has no MTU in the state, so the value is that of its bridge br3, as with GetMTU.
    EXPECT_EQ(4000, eth3.mtu);
    EXPECT_TRUE(LogIs(node(), {}));
}

TEST_F(LoadTest, RecordOfALiveInterfaceStopsAtTheFirstFailure) {
    // The empty name is refused before anything is read, and the record stays unmarked.
    IFInfo empty;
    EXPECT_FALSE(empty.Load(""));
    EXPECT_EQ("", empty.ifname);
    EXPECT_FALSE(empty.initialized);
    EXPECT_TRUE(LogIs(node(), {"[HA-ERROR] util/network: Error: dev is empty"}));

    struct Case {
        const char* what;
        const char* network;  // the state for the step to fail
        const char* ifname;
        std::vector<std::string> log;
    };
    // The rows follow the steps of loading, and each log runs from the innermost message to the
    // outermost. The broken JSON text ends in an open list, so no interface can be read from it.
    // bond4 has no address and still gets past that step, failing at its missing bond record. For
    // eth6 the unreadable enabled value is logged but does not end the load; the missing HA
    // address in ha.conf does.
    const Case cases[] = {
        {"no such interface",
         kPairNetwork,
         "eth7",
         {"[HA-ERROR] util/network: Failed to get net info by QUELNetIFGetInfo()",
          "[HA-ERROR] util/network: Failed to get ip and mask of interface [eth7]"}},
        {"an unreadable network state",
         R"({"interfaces": {"eth0": {"ip": "10.0.0.5"}}, "other": [})",
         "eth0",
         {"[HA-ERROR] util/network: Failed to get net info by QUELNetIFGetInfo()",
          "[HA-ERROR] util/network: Failed to get ip and mask of interface [eth0]"}},
        {"a bond without its record",
         R"({"interfaces": {"bond4": {"kind": "bond"}}})",
         "bond4",
         {"[HA-ERROR] ha_network: Failed to get bonding device (bond4)",
          "[HA-ERROR] util/network: Failed to get bond opt of interface [bond4]",
          "[HA-ERROR] util/network: Failed to get bond slave ifnames of interface [bond4]"}},
        {"no HA slot of the interface",
         R"({"interfaces": {"eth6": {}}})",
         "eth6",
         {"[HA-ERROR] util/network: Failed to get ha enabled of interface [eth6]",
          "[HA-ERROR] util/network: Failed to get HA IP of interface [eth6]",
          "[HA-ERROR] util/network: Failed to get ha ip of interface [eth6] from conf",
          "[HA-ERROR] util/network: Failed to load ha ip / mask of interface [eth6]"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetNetwork(c.network);
        node().ClearLog();
        IFInfo r;
        EXPECT_FALSE(r.Load(c.ifname));
        // The name is set before the first step that can fail, while "initialized" stays false.
        // Callers have to go by that flag or by the result, not by a filled name.
        EXPECT_EQ(c.ifname, r.ifname);
        EXPECT_FALSE(r.initialized);
        EXPECT_TRUE(LogIs(node(), c.log));
    }
}

TEST_F(LoadTest, RecordOfANetworkApiEntry) {
    // The entry carries an "ip" that differs from the live address, so taking it over would show.
    // "speed" is a member the record has no use for, and it must not make the entry fail. "status"
    // is text here and becomes the flag is_connected.
    const Json::Value entry = ParseText(R"({"ifname": "bond0", "dns": "10.1.0.53",
        "gateway": "10.1.0.1", "mtu": 1500, "mtu_config": 9000, "use_dhcp": false,
        "is_default_gateway": false, "status": "connected", "is_main_ha_ip": false,
        "enable_ha_ip": false, "ip": "192.0.2.1", "speed": 1000,
        "slaves": [{"ifname": "eth1", "status": "connected"},
                   {"ifname": "eth2", "status": "disconnected"}]})");
    IFInfo r;
    ASSERT_TRUE(r.LoadFromNetApiResp(entry));
    EXPECT_TRUE(r.initialized);
    EXPECT_TRUE(r.is_connected);
    EXPECT_EQ(9000, r.mtu_config);
    // The address comes from the live interface, never from the entry.
    EXPECT_EQ("10.1.0.5", r.ip);
    // The HA settings are not in the entry and come from ha.conf, as they do with Load.
    EXPECT_EQ("10.1.0.100", r.ha_ip_config);
    ASSERT_EQ(2u, r.slaves.size());
    EXPECT_TRUE(r.slaves[0].is_connected);
    EXPECT_FALSE(r.slaves[1].is_connected);
    EXPECT_TRUE(LogIs(node(), {}));

    Json::Value noSlaves = entry;
    // "slaves" may be missing, since an interface that is no bond has none. The other members
    // taken out in the cases below are required.
    noSlaves.removeMember("slaves");
    noSlaves["status"] = "disconnected";
    IFInfo plain;
    // The record already holds a member before the load. It has to be gone afterwards, so the list
    // is replaced and not extended.
    plain.slaves.emplace_back("old", true);
    ASSERT_TRUE(plain.LoadFromNetApiResp(noSlaves));
    EXPECT_TRUE(plain.slaves.empty());
    EXPECT_FALSE(plain.is_connected);

    struct Case {
        const char* what;
        const char* change;  // "-key" removes a member, an object replaces members
    };
    // Each row spoils one member of a good entry: missing, of another type, or wrong inside the
    // list of members. "1500" as text is refused, not converted.
    const Case cases[] = {
        {"no mtu_config", "-mtu_config"},
        {"mtu a text", R"({"mtu": "1500"})"},
        {"status a boolean", R"({"status": true})"},
        {"slaves a text", R"({"slaves": "eth1"})"},
        {"a slave a number", R"({"slaves": [7]})"},
        {"a slave's status a number", R"({"slaves": [{"ifname": "eth1", "status": 2}]})"},
        {"no is_main_ha_ip", "-is_main_ha_ip"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Json::Value bad = entry;
        if (c.change[0] == '-') {
            // Adding 1 skips the leading "-", so "-mtu_config" removes "mtu_config".
            bad.removeMember(c.change + 1);
        } else {
            const Json::Value change = ParseText(c.change);
            // Members are replaced as a whole at the top level, so a changed "slaves" takes the
            // place of the entire list.
            for (const std::string& key : change.getMemberNames()) {
                bad[key] = change[key];
            }
        }
        node().ClearLog();
        IFInfo failed;
        EXPECT_FALSE(failed.LoadFromNetApiResp(bad));
        EXPECT_FALSE(failed.initialized);
        EXPECT_TRUE(node().LogContains("[HA-ERROR] util/network:"));
        EXPECT_TRUE(node().LogContains("Bad parameters ["));
    }
    // A value that is no object is refused earlier and with another message, "Bad parameter:"
    // instead of "Bad parameters".
    for (const char* text : {"null", "[]", "\"bond0\""}) {
        node().ClearLog();
        IFInfo failed;
        EXPECT_FALSE(failed.LoadFromNetApiResp(ParseText(text)));
        EXPECT_TRUE(node().LogContains("Bad parameter: ["));
    }
}

TEST_F(LoadTest, LocalListsThroughTheNetworkWebApis) {
    Json::Value list;
    ASSERT_TRUE(Network::ListLocalInterfaceInfo(list));
    Names names;
    for (const Json::Value& entry : list) {
        names.push_back(entry["ifname"].asString());
    }
    // The Ethernet entries first (the ports that carry their own settings), then the bonds.
    EXPECT_EQ((Names{"eth0", "eth3", "bond0"}), names);
    std::vector<IFInfo> records;
    // The empty record at index 0 shows that the function appends: one record plus three new ones
    // gives four, with eth0 at 1 and bond0 at 3.
    records.emplace_back();
    ASSERT_TRUE(Network::GetLocalIFInfoList(records));
    ASSERT_EQ(4u, records.size());
    EXPECT_EQ("eth0", records[1].ifname);
    EXPECT_TRUE(records[1].is_ha_main_if);
    EXPECT_TRUE(records[1].is_default_gateway);
    EXPECT_EQ("10.0.0.100", records[1].ha_ip);
    EXPECT_EQ("bond0", records[3].ifname);
    EXPECT_EQ(2u, records[3].slaves.size());
    EXPECT_TRUE(LogIs(node(), {}));

    // "interfaces" is a list here instead of an object, so listing itself fails and no record is
    // added.
    SetNetwork("{\"interfaces\": []}");
    records.clear();
    EXPECT_FALSE(Network::GetLocalIFInfoList(records));
    EXPECT_TRUE(records.empty());
    EXPECT_TRUE(LogIs(node(), {"[HA-ERROR] util/network: Failed to get local net interface info"}));
}

TEST_F(LoadTest, LocalListKeepsTheRecordsBeforeAFailure) {
    // eth3 has no HA slot: its record cannot be filled.
    WriteConf(SlotConf({{"ha_if0", "eth0"}, {"ha_if_enabled0", "true"}}));
    std::vector<IFInfo> records;
    // eth0 loads, eth3 fails and ends the run, and bond0 is not tried. The caller gets false along
    // with a list that holds the one good record.
    EXPECT_FALSE(Network::GetLocalIFInfoList(records));
    ASSERT_EQ(1u, records.size());
    EXPECT_EQ("eth0", records[0].ifname);
    // The logged entry begins with "dns" because JsonCpp sorts the members by key, and eth3 has no
    // DNS server, hence the empty text.
    EXPECT_TRUE(node().LogContains(
        "Failed to load IFInfo from network webapi response interface info [{\"dns\":\"\""));
}

TEST_F(LoadTest, AddressListsOfThisNode) {
    Names ips = {"kept"};
    Names masks = {"kept"};
    // The results are added behind what the lists held and follow the order of the request, bond0
    // before eth0. With the HA flag set, eth0 gives its HA address and bond0, which has none
    // placed, its own.
    ASSERT_TRUE(Network::GetIPAndMaskList({"bond0", "eth0"}, ips, masks, true));
    EXPECT_EQ((Names{"kept", "10.1.0.5", "10.0.0.100"}), ips);
    EXPECT_EQ((Names{"kept", "255.255.0.0", "255.255.255.0"}), masks);
    ips.clear();
    masks.clear();
    // The missing eth7 ends the run, so bond0 is not read although it exists, and the lists keep
    // eth0's values.
    EXPECT_FALSE(Network::GetIPAndMaskList({"eth0", "eth7", "bond0"}, ips, masks, false));
    EXPECT_EQ((Names{"10.0.0.5"}), ips);
    EXPECT_TRUE(node().LogContains("Failed to get IP and mask of interface [eth7]"));
    node().ClearLog();
    EXPECT_FALSE(Network::GetIPAndMaskList({}, ips, masks, false));
    // An empty request is an error in the form for the peer too, and the same parameter message is
    // all that it logs.
    EXPECT_FALSE(Network::GetIPAndMaskListOnRemote({}, ips, masks, false));
    EXPECT_TRUE(LogIs(node(), {"[HA-ERROR] util/network: Bad parameter: ifnameList is empty",
                               "[HA-ERROR] util/network: Bad parameter: ifnameList is empty"}));
}

// The readers of the peer's replies take a reply only whole and of its form.
TEST_F(HaNetTest, PeerRepliesAreReadWholeAndOfTheirTypes) {
    const Json::Value params = ParseText(R"({"ifname": "eth0"})");
    // The reply is built from a record's own ToJson, so this also checks that writing and reading
    // a record fit together.
    IFInfo record;
    record.ifname = "eth0";
    record.initialized = true;
    const Json::Value recordJson = record.ToJson();
    Json::Value good(Json::objectValue);
    good["success"] = true;
    good["data"]["if_info"] = recordJson;
    IFInfo read;
    ASSERT_TRUE(network_internal::ReadRemoteIFInfo(0, good, params, read));
    EXPECT_TRUE(read.initialized);
    EXPECT_EQ(recordJson, read.ToJson());

    struct Case {
        const char* what;
        // The result of the call is judged apart from the reply: -1 fails even with a complete
        // reply.
        int result;
        Json::Value reply;
    };
    Json::Value noData = good;
    noData.removeMember("data");
    Json::Value dataList = good;
    dataList["data"] = Json::Value(Json::arrayValue);
    Json::Value badRecord = good;
    // A number is expected, and the text "1500" makes the whole record fail.
    badRecord["data"]["if_info"]["mtu"] = "1500";
    const Case cases[] = {
        {"a result other than 0", -1, good},
        {"no data", 0, noData},
        {"data a list", 0, dataList},
        {"a record of another type", 0, badRecord},
        {"no object at all", 0, Json::Value("text")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        node().ClearLog();
        IFInfo failed;
        EXPECT_FALSE(network_internal::ReadRemoteIFInfo(c.result, c.reply, params, failed));
        EXPECT_FALSE(failed.initialized);
        EXPECT_TRUE(node().LogContains("Failed to send webapi to remote, resp = ["));
    }

    std::vector<IFInfo> list;
    // This reply has no "success" member and is still accepted, so the list reader goes by the
    // result 0 and the form of the data.
    Json::Value goodList(Json::objectValue);
    goodList["data"]["if_info_list"].append(recordJson);
    goodList["data"]["if_info_list"].append(recordJson);
    ASSERT_TRUE(network_internal::ReadRemoteIFInfoList(0, goodList, Json::Value(), list));
    EXPECT_EQ(2u, list.size());
    Json::Value mixed = goodList;
    mixed["data"]["if_info_list"].append(7);
    node().ClearLog();
    EXPECT_FALSE(network_internal::ReadRemoteIFInfoList(0, mixed, Json::Value(), list));
    // The good entries before the bad one are kept: two from the first call, two more from this
    // one, then the 7 stops the reading. A caller that gets false must not use the list as
    // complete.
    EXPECT_EQ(4u, list.size());
    EXPECT_TRUE(node().LogContains("Failed to FromJson of IFInfo from data [7]"));
    Json::Value listAnObject = goodList;
    listAnObject["data"]["if_info_list"] = Json::Value(Json::objectValue);
    EXPECT_FALSE(network_internal::ReadRemoteIFInfoList(0, listAnObject, Json::Value(), list));

    std::string ip = "untouched";
    std::string mask = "untouched";
    EXPECT_TRUE(network_internal::ReadRemoteIPAndMask(
        0, ParseText(R"({"data": {"ip": "10.0.0.6", "mask": "255.0.0.0"}})"), params, ip, mask));
    EXPECT_EQ("10.0.0.6", ip);
    // The third reply has a proper address next to a null mask, and the address is still not taken
    // over. Both values are checked before either output is written, so the two cannot come from
    // different replies.
    for (const char* reply :
         {R"({"data": {"ip": "10.0.0.6"}})", R"({"data": {"ip": 10, "mask": "255.0.0.0"}})",
          R"({"data": {"ip": "10.0.0.7", "mask": null}})"}) {
        SCOPED_TRACE(reply);
        EXPECT_FALSE(network_internal::ReadRemoteIPAndMask(0, ParseText(reply), params, ip, mask));
        EXPECT_EQ("10.0.0.6", ip);
    }

    Names ips;
    Names masks;
    // The texts need not look like addresses: the reader checks the types and the lengths, not the
    // content.
    ASSERT_TRUE(network_internal::ReadRemoteIPAndMaskList(
        0, ParseText(R"({"data": {"ip_list": ["a", "b"], "mask_list": ["m", "n"]}})"), params, ips,
        masks));
    EXPECT_EQ((Names{"a", "b"}), ips);
    EXPECT_EQ((Names{"m", "n"}), masks);
    // The replies fail for different reasons: two addresses with one mask, a number among the
    // addresses, plain texts instead of lists, and no list of masks.
    for (const char* reply :
         {R"({"data": {"ip_list": ["10.0.0.1", "10.0.0.2"], "mask_list": ["255.0.0.0"]}})",
          R"({"data": {"ip_list": ["10.0.0.1", 7], "mask_list": ["255.0.0.0", "255.0.0.0"]}})",
          R"({"data": {"ip_list": "10.0.0.1", "mask_list": "255.0.0.0"}})",
          R"({"data": {"ip_list": []}})"}) {
        SCOPED_TRACE(reply);
        // These lists stay exactly as they were, even when the first address was good. Unlike the
        // reader of the record list, this one adds either the whole reply or nothing, so addresses
        // and masks stay paired by index.
        Names i2 = {"kept"};
        Names m2 = {"kept"};
        EXPECT_FALSE(
            network_internal::ReadRemoteIPAndMaskList(0, ParseText(reply), params, i2, m2));
        EXPECT_EQ((Names{"kept"}), i2);
        EXPECT_EQ((Names{"kept"}), m2);
    }
}

}  // namespace
