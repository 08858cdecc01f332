// The interface info set (unit "cib_if_info"): every interface that carries this node's
// addresses with address, mask and link, a bond with its members, the set written whole and sent,
// read back for either node, and the node-independent names of an entry.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include <quelha/cib_if_info.h>

#include "ha_net_support.h"
#include "log_support.h"
#include "node_root.h"

using quelha_test::HaNetTest;
using quelha_test::LogIs;
using quelha_test::ParseText;

namespace {

const char* const kLocal = "/tmp/ha/info_if.local";
const char* const kRemote = "/tmp/ha/info_if.remote";

// eth1, eth2 and br0 have no address. The members of bond0 are listed as eth2, eth1, against name
// order, so that a sorted member list would show.
const char* const kNetwork = R"({"interfaces": {
    "eth0": {"ip": "192.168.1.20", "mask": "255.255.255.0", "link": "up"},
    "eth1": {"link": "up"},
    "eth2": {"link": "down"},
    "eth3": {"ip": "10.2.0.7", "mask": "255.255.0.0", "link": "unknown"},
    "bond0": {"kind": "bond", "ip": "10.1.0.5", "mask": "255.255.0.0", "link": "up"},
    "eth0.10": {"kind": "vlan", "ip": "172.16.0.1", "mask": "255.255.255.0", "link": "up"},
    "br0": {"kind": "bridge"}},
  "bonds": {"bond0": {"mode": "active-backup", "slaves": ["eth2", "eth1"]}},
  "vlans": {"eth0.10": {"base": "eth0", "id": 10}}})";

// Sets up the network and a state in which both nodes are present. The peer itself is added by the
// tests that look at its inbox, through AddPeer, before they call SetCibIfInfo.
class CibIfInfoTest : public HaNetTest {
  protected:
    void SetUp() override {
        HaNetTest::SetUp();
        SetNetwork(kNetwork);
        // A pair, so that the set travels to the peer.
        SetNodeState(R"({"ha_status": 1, "running": true,
                         "nodes": {"local": {"status": 3}, "remote": {"status": 3}}})");
    }
    Json::Value Written() { return ParseText(node().ReadFile(kLocal)); }
};

// Every object of the set has the four texts and, only for a bond with members, the member
// array of objects of the same form.
void ExpectForm(const Json::Value& object, bool member) {
    ASSERT_TRUE(object.isObject());
    for (const char* key : {"IF_ID", "IF_IP", "IF_MASK", "IF_STATUS"}) {
        // Stops here if the key is missing, before its value is looked at.
        ASSERT_TRUE(object.isMember(key)) << key;
        EXPECT_TRUE(object[key].isString()) << key;
    }
    const std::string status = object["IF_STATUS"].asString();
    EXPECT_TRUE(status == "On" || status == "Off") << status;
    if (object.isMember("IF_SLAVES")) {
        EXPECT_FALSE(member);
        ASSERT_TRUE(object["IF_SLAVES"].isArray());
        // A bond without members must leave the key out and not write an empty array.
        EXPECT_FALSE(object["IF_SLAVES"].empty());
        for (const Json::Value& slave : object["IF_SLAVES"]) {
            ExpectForm(slave, true);
        }
        // The four texts and IF_SLAVES.
        EXPECT_EQ(5u, object.size());
    } else {
        EXPECT_EQ(4u, object.size());
    }
}

// Four of the seven interfaces become entries. eth1 and eth2 appear only inside bond0, with empty
// address and mask, and br0 not at all. The link "unknown" of eth3 counts as "Off", as "down" does
// for eth2.
TEST_F(CibIfInfoTest, EveryInterfaceWithItsKeysAndTypes) {
    quelha_test::NodeRoot& peer = AddPeer();
    ASSERT_EQ(0, SetCibIfInfo());
    // Compared as exact text, which works because jsoncpp writes the keys of an object in sorted
    // order: IF_SLAVES always comes before IF_STATUS. The closing newline is part of the file.
    const std::string expected =
        R"([{"IF_ID":"bond0","IF_IP":"10.1.0.5","IF_MASK":"255.255.0.0","IF_SLAVES":[)"
        R"({"IF_ID":"eth2","IF_IP":"","IF_MASK":"","IF_STATUS":"Off"},)"
        R"({"IF_ID":"eth1","IF_IP":"","IF_MASK":"","IF_STATUS":"On"}],"IF_STATUS":"On"},)"
        R"({"IF_ID":"eth0","IF_IP":"192.168.1.20","IF_MASK":"255.255.255.0","IF_STATUS":"On"},)"
        R"({"IF_ID":"eth0.10","IF_IP":"172.16.0.1","IF_MASK":"255.255.255.0","IF_STATUS":"On"},)"
        R"({"IF_ID":"eth3","IF_IP":"10.2.0.7","IF_MASK":"255.255.0.0","IF_STATUS":"Off"}])"
        "\n";
    EXPECT_EQ(expected, node().ReadFile(kLocal));
    const Json::Value set = Written();
    ASSERT_TRUE(set.isArray());
    for (const Json::Value& object : set) {
        ExpectForm(object, false);
    }
    // Sent to the peer with the type byte of the interface set.
    ASSERT_EQ(1u, peer.InboxMessages().size());
    // The message is one header line followed by the very text of the local file, newline
    // included.
    EXPECT_EQ("INFOREQ a\n" + expected,
              peer.ReadFile("/.platform/inbox/" + peer.InboxMessages()[0]));
    // Reading back gives the same value as parsing the file directly, so the reader neither drops
    // nor converts anything.
    EXPECT_EQ(set, GetCibIfInfo(HA_NODE_LOCAL));
    EXPECT_TRUE(LogIs(node(), {}));
}

// Having nothing to list is a success: the empty array is written and sent like any other set, so
// the peer does not keep entries that are gone. A failed listing, in contrast, writes and sends
// nothing.
TEST_F(CibIfInfoTest, NoInterfaceGivesAnEmptySet) {
    quelha_test::NodeRoot& peer = AddPeer();
    SetNetwork(R"({"interfaces": {"br0": {"kind": "bridge"}}})");
    ASSERT_EQ(0, SetCibIfInfo());
    EXPECT_EQ("[]\n", node().ReadFile(kLocal));
    EXPECT_EQ(1u, peer.InboxMessages().size());
}

TEST_F(CibIfInfoTest, MoreInterfacesThanTheFirstRoomAreAllListed) {
    Json::Value network(Json::objectValue);
    for (int i = 0; i < 70; ++i) {
        // The index is the third part of the address; with 70 interfaces it stays within 0 to 69,
        // so each address is valid and different.
        network["interfaces"]["eth" + std::to_string(i)]["ip"] = "10.0." + std::to_string(i) + ".1";
    }
    SetNetwork(Json::FastWriter().write(network));
    ASSERT_EQ(0, SetCibIfInfo());
    const Json::Value set = Written();
    // The count is asserted first, so that a short set stops here and not at the lookup of its
    // last entry.
    ASSERT_EQ(70u, set.size());
    EXPECT_EQ("eth0", set[0]["IF_ID"].asString());
    // Shows that names are ordered by their number: in plain text order eth7, eth8 and eth9 would
    // follow eth69, and eth9 would be last.
    EXPECT_EQ("eth69", set[69]["IF_ID"].asString());
}

// Four failing runs in a row: a listing that cannot be read, a bond without its member data, and
// two circular bonds. The old file and the empty inbox are checked once at the end and so cover
// all four.
TEST_F(CibIfInfoTest, NothingIsWrittenWhenTheListingOrABondFails) {
    quelha_test::NodeRoot& peer = AddPeer();
    node().WriteFile(kLocal, "[\"old\"]\n");
    // An array where an object is expected makes the listing itself fail, before any interface is
    // converted.
    SetNetwork("{\"interfaces\": []}");
    EXPECT_EQ(-1, SetCibIfInfo());
    EXPECT_TRUE(
        node().LogContains("Failed to enumerate network portals [0x0900 network/state.cpp:"));
    // A bond whose members cannot be had: the bond cannot be converted.
    SetNetwork(R"({"interfaces": {"eth0": {}, "bond0": {"kind": "bond"}}})");
    node().ClearLog();
    // bond0 has no address here, yet it is converted, and its failure gives up the whole set. The
    // lines run from the lowest layer up to this unit.
    EXPECT_EQ(-1, SetCibIfInfo());
    EXPECT_TRUE(
        LogIs(node(), {"[HA-ERROR] ha_network: Failed to get bonding device (bond0)",
                       "[HA-ERROR] util/network: Failed to get bond opt of interface [bond0]",
                       "[HA-ERROR] cib_if_info: Failed to json of net interface [bond0]"}));
    // A bond that lists itself as its member, and two bonds that list each other.
    const char* const circles[] = {
        R"({"interfaces": {"bond0": {"kind": "bond"}},
            "bonds": {"bond0": {"slaves": ["bond0"]}}})",
        R"({"interfaces": {"bond0": {"kind": "bond"}, "bond1": {"kind": "bond"}},
            "bonds": {"bond0": {"slaves": ["bond1"]}, "bond1": {"slaves": ["bond0"]}}})",
    };
    // Following the members must end in an error and not in endless recursion. In the second case
    // the path is bond0, bond1, bond0.
    for (const char* circle : circles) {
        SCOPED_TRACE(circle);
        SetNetwork(circle);
        // Both circles expect the same line, so without clearing, the line of the first would
        // satisfy the check of the second.
        node().ClearLog();
        EXPECT_EQ(-1, SetCibIfInfo());
        EXPECT_TRUE(node().LogContains("Failed to json of net interface [bond0]"));
    }
    EXPECT_EQ("[\"old\"]\n", node().ReadFile(kLocal));
    EXPECT_TRUE(peer.InboxMessages().empty());
}

// Converts a single hand-made record, without the listing, to fix how link becomes IF_STATUS:
// QUEL_NET_LINK_UP alone gives "On". The values 1 and 3 show that a test for non-zero would not
// do.
TEST_F(CibIfInfoTest, OneRecordAsItsObject) {
    struct Case {
        const char* name;
        int link;
        const char* status;
    };
    const Case cases[] = {{"eth0", QUEL_NET_LINK_UP, "On"},
                          {"eth0", 1, "Off"},
                          {"eth0", 0, "Off"},
                          {"eth0", 3, "Off"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.link);
        QUEL_NET_IF_INFO record;
        // Zeroing gives the fields that are not set below a defined value.
        memset(&record, 0, sizeof(record));
        strcpy(record.szName, c.name);
        strcpy(record.szIP, "10.0.0.1");
        strcpy(record.szMask, "255.0.0.0");
        record.link = c.link;
        Json::Value out;
        ASSERT_TRUE(HAIfInfoToJson(record, out));
        EXPECT_EQ(ParseText(std::string(R"({"IF_ID": "eth0", "IF_IP": "10.0.0.1",
                                            "IF_MASK": "255.0.0.0", "IF_STATUS": ")") +
                            c.status + "\"}"),
                  out);
    }
    // A name that fills its field without a terminator is read up to the field's end.
    QUEL_NET_IF_INFO record;
    // The bytes after szName are 'x' as well, so a read that looks for a terminator would run on
    // into the next fields and give a longer name than expected.
    memset(&record, 'x', sizeof(record));
    // Set again because the fill reached link too.
    record.link = 0;
    Json::Value out;
    ASSERT_TRUE(HAIfInfoToJson(record, out));
    EXPECT_EQ(std::string(sizeof(record.szName), 'x'), out["IF_ID"].asString());
}

// An absent file is normal and gives null without a log line. A file that is there but unusable
// gives null and exactly one line.
TEST_F(CibIfInfoTest, ReaderOfEitherNode) {
    AddPeer();
    EXPECT_TRUE(GetCibIfInfo(HA_NODE_REMOTE).isNull());
    EXPECT_TRUE(LogIs(node(), {}));
    // An entry with nothing but IF_ID is accepted: the reader does not check what the entries
    // contain.
    node().WriteFile(kRemote, R"([{"IF_ID": "eth9"}])");
    EXPECT_EQ("eth9", GetCibIfInfo(HA_NODE_REMOTE)[0]["IF_ID"].asString());
    // An object, a cut-off array, a bare string and an empty file. The first and third are valid
    // JSON, so it is the outermost type, an array, that is missing there.
    for (const char* broken : {"{\"IF_ID\": \"eth9\"}", "[", "\"eth9\"", ""}) {
        SCOPED_TRACE(broken);
        node().WriteFile(kRemote, broken);
        node().ClearLog();
        EXPECT_TRUE(GetCibIfInfo(HA_NODE_REMOTE).isNull());
        EXPECT_TRUE(LogIs(node(), {"[HA-ERROR] cib_if_info: Failed to read IF info json: " +
                                   std::string(kRemote)}));
    }
}

// Checks that the ovs_ prefix is dropped, so that entries of two nodes can be compared when only
// one of them uses Open vSwitch. The network matters as well as the text: member names are changed
// only if the interface is a bond.
TEST_F(CibIfInfoTest, NodeIndependentNames) {
    SetNetwork(R"({"interfaces": {"eth1": {}, "eth2": {},
                                  "ovs_eth1": {"kind": "ovs_port"}, "ovs_eth2": {"kind": "ovs_port"},
                                  "ovs_bond1": {"kind": "ovs_bond"}, "ovs_eth3": {"kind": "ovs_port"}},
                   "ovs": {"running": true,
                           "bonds": {"ovs_bond1": {"slaves": ["eth1", "eth2"]}}}})");
    struct Case {
        const char* entry;
        const char* expected;
    };
    // In the third case ovs_bond1 becomes bond1 and its member ovs_eth1 becomes eth1, while eth2
    // has no prefix and stays.
    const Case cases[] = {
        {R"({"IF_ID": "ovs_eth3", "IF_IP": "10.0.0.1"})",
         R"({"IF_ID": "eth3", "IF_IP": "10.0.0.1"})"},
        {R"({"IF_ID": "eth3"})", R"({"IF_ID": "eth3"})"},
        {R"({"IF_ID": "ovs_bond1", "IF_SLAVES": [{"IF_ID": "ovs_eth1"}, {"IF_ID": "eth2"}]})",
         R"({"IF_ID": "bond1", "IF_SLAVES": [{"IF_ID": "eth1"}, {"IF_ID": "eth2"}]})"},
        // Only a leading prefix goes; a VLAN keeps its suffix.
        {R"({"IF_ID": "eth1ovs_"})", R"({"IF_ID": "eth1ovs_"})"},
        // Members of an interface that is no bond are left as they are.
        {R"({"IF_ID": "ovs_eth3", "IF_SLAVES": [{"IF_ID": "ovs_eth1"}]})",
         R"({"IF_ID": "eth3", "IF_SLAVES": [{"IF_ID": "ovs_eth1"}]})"},
        // Entries of another form come back as they are, never with a throw.
        {R"({"IF_ID": 7})", R"({"IF_ID": 7})"},
        {R"(["ovs_eth1"])", R"(["ovs_eth1"])"},
        {R"({"IF_ID": "ovs_bond1", "IF_SLAVES": "ovs_eth1"})",
         R"({"IF_ID": "bond1", "IF_SLAVES": "ovs_eth1"})"},
        {R"({"IF_ID": "ovs_bond1", "IF_SLAVES": [7, {"IF_ID": 8}, {"IF_ID": "ovs_eth2"}]})",
         R"({"IF_ID": "bond1", "IF_SLAVES": [7, {"IF_ID": 8}, {"IF_ID": "eth2"}]})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entry);
        const Json::Value entry = ParseText(c.entry);
        EXPECT_EQ(ParseText(c.expected), GetUnbiasedCibIFInfo(entry));
        // The entry passed in must be unchanged: the new names are in the returned value only.
        EXPECT_EQ(ParseText(c.entry), entry);
    }
    EXPECT_TRUE(GetUnbiasedCibIFInfo(Json::Value()).isNull());
}

}  // namespace
