// Network library stand-in, grown part: the interface listing with its kinds and the Open vSwitch
// view, Ethernet information, the internal LAN ports, address families, the manual address of
// an interface, Open vSwitch bonds, and the HA core's listing and host name.
#include <dirent.h>
#include <gtest/gtest.h>
#include <json/json.h>
#include <sys/stat.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <quelha/ha_network.h>
#include <quelplatform/hacore.h>
#include <quelplatform/network.h>
#include <quelplatform/qlibc.h>

#include "node_root.h"

namespace {

// Runs the network calls against JSON state files written below a temporary node root and checks
// the records, counts and error codes they give. Most tests store one of two sample networks, one
// native and one under Open vSwitch, and compare what the same calls make of each. The state has
// to be written before the call under test. Tests of refusals also reset the shared error code or
// compare the file afterwards, so that an earlier failure or a silent rewrite cannot hide.
const char* const kNetwork = "/.platform/network.json";
const char* const kSystem = "/.platform/system.json";

// A node with four built-in ports and one on an expansion card: eth1 and eth2 form the native
// bond bond0, eth0 carries the VLAN eth0.10; Open vSwitch is prepared but does not run.
const char* const kNativeNetwork = R"({
    "interfaces": {
        "eth0":    {"kind": "port", "ip": "192.168.1.20", "mask": "255.255.255.0", "link": "up",
                    "speed": 1000, "max_speed": 10000, "mtu": 9000},
        "eth1":    {"kind": "port", "link": "up", "speed": 1000, "max_speed": 1000},
        "eth2":    {"kind": "port", "link": "down"},
        "eth3":    {"kind": "port", "ip": "10.0.3.1", "mask": "255.255.255.0", "link": "down"},
        "eth10":   {"kind": "port", "ip": "10.0.10.1", "link": "up", "internal": false},
        "bond0":   {"kind": "bond", "ip": "10.1.0.5", "mask": "255.255.0.0", "link": "up"},
        "eth0.10": {"kind": "vlan", "ip": "172.16.0.1", "link": "up"},
        "ovs_eth0": {"kind": "ovs_port", "ip": "192.168.1.21", "link": "up"}
    },
    "bonds": {"bond0": {"mode": "balance-rr", "slaves": ["eth1", "eth2"]}},
    "ovs": {"running": false,
            "bonds": {"ovs_bond1": {"mode": "balance-slb", "slaves": ["eth1", "eth2"]}}}
})";

// The same ports under Open vSwitch: eth0 and eth3 have their Open vSwitch ports, eth1 and eth2
// are the members of the Open vSwitch bond ovs_bond1, eth10 stays outside.
const char* const kOvsNetwork = R"({
    "interfaces": {
        "eth0":      {"kind": "port", "link": "up"},
        "eth1":      {"kind": "port", "link": "up"},
        "eth2":      {"kind": "port", "link": "down"},
        "eth3":      {"kind": "port", "link": "down"},
        "eth10":     {"kind": "port", "ip": "10.0.10.1", "link": "up", "internal": false},
        "ovs_eth0":  {"kind": "ovs_port", "ip": "192.168.1.20", "link": "up"},
        "ovs_eth3":  {"kind": "ovs_port", "link": "down"},
        "ovs_bond1": {"kind": "ovs_bond", "ip": "10.1.0.5", "link": "up"},
        "ovs_eth0.10": {"kind": "vlan", "ip": "172.16.0.1", "link": "up"}
    },
    "ovs": {"running": true,
            "bonds": {"ovs_bond1": {"mode": "balance-tcp", "slaves": ["eth2", "eth1"]}}}
})";

class NetMoreTest : public quelha_test::NodeRootTest {
  protected:
    void SetNetwork(const std::string& text) { node().WriteFile(kNetwork, text); }

    // The names that the listing of the kinds gives, or {"-1"} when it fails.
    std::vector<std::string> List(int kinds, int room = 32) {
        // The vector is sized by the same room that is passed to the call, so the two must stay
        // equal or the call could write past the records.
        std::vector<QUEL_NET_IF_INFO> records(static_cast<size_t>(room));
        int n = QLIBNetGetInterfaceInfo(records.data(), room, kinds);
        if (n < 0) {
            // A failure needs its own value, because an empty list is a valid answer for a node
            // without interfaces.
            return {"-1"};
        }
        std::vector<std::string> names;
        for (int i = 0; i < n; ++i) {
            names.push_back(records[static_cast<size_t>(i)].szName);
        }
        return names;
    }
};

using Names = std::vector<std::string>;

// ---- Listing ------------------------------------------------------------------------------------

TEST_F(NetMoreTest, ListsEachKindOfTheNativeNetwork) {
    SetNetwork(kNativeNetwork);
    struct Case {
        int kinds;
        Names names;
    };
    // Natural order compares the digits as a number, so eth10 follows eth3 instead of eth1. The
    // state also holds an entry for ovs_eth0, but it appears in no list because Open vSwitch is
    // not running. eth1 and eth2 drop out of the logical lists as members of bond0 and come back
    // when all kinds are asked for.
    const Case cases[] = {
        // Physical ports in natural order, bond members included.
        {QUEL_NIC_ENUM_PHYSICAL, {"eth0", "eth1", "eth2", "eth3", "eth10"}},
        // Without Open vSwitch the present names are the native ones.
        {QUEL_NIC_ENUM_LAN_PORTS, {"eth0", "eth1", "eth2", "eth3", "eth10"}},
        // Logical interfaces: no bond members, the bond, the VLAN.
        {QUEL_NIC_ENUM_LOGICAL, {"bond0", "eth0", "eth0.10", "eth3", "eth10"}},
        {QUEL_NIC_ENUM_LOGICAL_PRESENT, {"bond0", "eth0", "eth0.10", "eth3", "eth10"}},
        {QUEL_NIC_ENUM_ALL, {"bond0", "eth0", "eth0.10", "eth1", "eth2", "eth3", "eth10"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.names, List(c.kinds)) << "kinds " << c.kinds;
    }
}

TEST_F(NetMoreTest, OpenVSwitchNamesStandForTheNativeOnes) {
    SetNetwork(kOvsNetwork);
    struct Case {
        int kinds;
        Names names;
    };
    // Five ports become four LAN names: eth0 and eth3 turn into ovs_eth0 and ovs_eth3, eth1 and
    // eth2 merge into ovs_bond1, and eth10 keeps its name. In the native logical view eth1 and
    // eth2 stay listed, because this state has no native bond and the Open vSwitch bond does not
    // hide them there.
    const Case cases[] = {
        // The physical ports keep their own names.
        {QUEL_NIC_ENUM_PHYSICAL, {"eth0", "eth1", "eth2", "eth3", "eth10"}},
        // The LAN ports as the stack names them: the bond stands once for both its members.
        {QUEL_NIC_ENUM_LAN_PORTS, {"eth10", "ovs_bond1", "ovs_eth0", "ovs_eth3"}},
        {QUEL_NIC_ENUM_LOGICAL_PRESENT,
         {"eth10", "ovs_bond1", "ovs_eth0", "ovs_eth0.10", "ovs_eth3"}},
        // Without the modifier the native view is kept.
        {QUEL_NIC_ENUM_LOGICAL, {"eth0", "eth1", "eth2", "eth3", "eth10", "ovs_eth0.10"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.names, List(c.kinds)) << "kinds " << c.kinds;
    }
}

TEST_F(NetMoreTest, RecordsCarryTheInterfaceValues) {
    SetNetwork(kOvsNetwork);
    QUEL_NET_IF_INFO records[8];
    // The fill makes sure that the empty mask below was written by the call and was not there from
    // the start.
    memset(records, 0x5a, sizeof(records));
    ASSERT_EQ(4, QLIBNetGetInterfaceInfo(records, 8, QUEL_NIC_ENUM_LAN_PORTS));
    EXPECT_STREQ("eth10", records[0].szName);
    EXPECT_STREQ("10.0.10.1", records[0].szIP);
    EXPECT_STREQ("", records[0].szMask);
    EXPECT_EQ(QUEL_NET_LINK_UP, records[0].link);
    EXPECT_STREQ("ovs_bond1", records[1].szName);
    EXPECT_STREQ("10.1.0.5", records[1].szIP);
    EXPECT_STREQ("ovs_eth3", records[3].szName);
    EXPECT_EQ(QUEL_NET_LINK_DOWN, records[3].link);
    // The entry of ovs_eth3 gives only its kind and link, so 1500 and 1 are the defaults for the
    // MTU and the enabled flag.
    EXPECT_EQ(1500, records[3].mtu);
    EXPECT_EQ(1, records[3].enabled);
}

TEST_F(NetMoreTest, AnOpenVSwitchBondWithoutEntryIsListedByName) {
    SetNetwork(R"({"interfaces": {"eth0": {"link": "up"}, "eth1": {"link": "up"}},
                   "ovs": {"running": true, "bonds": {"ovs_bond0": {"slaves": ["eth0", "eth1"]}}}})");
    QUEL_NET_IF_INFO records[4];
    // The ports have no "kind" and still count as ports. Both are members of ovs_bond0, so the two
    // collapse into one record.
    ASSERT_EQ(1, QLIBNetGetInterfaceInfo(records, 4, QUEL_NIC_ENUM_LAN_PORTS));
    EXPECT_STREQ("ovs_bond0", records[0].szName);
    EXPECT_STREQ("", records[0].szIP);
    // The bond has no interface entry of its own, and its link is not worked out from its members,
    // although both are up.
    EXPECT_EQ(QUEL_NET_LINK_UNKNOWN, records[0].link);
}

TEST_F(NetMoreTest, ListingStopsAtTheRoom) {
    SetNetwork(kNativeNetwork);
    // Too little room is no error: the result is the number of records stored, here 2 of 5, taken
    // from the front of the ordered list.
    EXPECT_EQ((Names{"eth0", "eth1"}), List(QUEL_NIC_ENUM_PHYSICAL, 2));
    EXPECT_EQ((Names{"eth0"}), List(QUEL_NIC_ENUM_PHYSICAL, 1));
}

TEST_F(NetMoreTest, ListingOfANodeWithoutInterfaces) {
    // A missing state file and an empty document both mean no interfaces. Neither is a failure.
    EXPECT_EQ(Names{}, List(QUEL_NIC_ENUM_ALL));
    SetNetwork("{}");
    EXPECT_EQ(Names{}, List(QUEL_NIC_ENUM_LAN_PORTS));
}

TEST_F(NetMoreTest, ListingRefusesBadArguments) {
    SetNetwork(kNativeNetwork);
    QUEL_NET_IF_INFO records[2];
    EXPECT_EQ(-1, QLIBNetGetInterfaceInfo(nullptr, 2, QUEL_NIC_ENUM_PHYSICAL));
    EXPECT_EQ(-1, QLIBNetGetInterfaceInfo(records, 0, QUEL_NIC_ENUM_PHYSICAL));
    EXPECT_EQ(-1, QLIBNetGetInterfaceInfo(records, -1, QUEL_NIC_ENUM_PHYSICAL));
    // The modifier for present names selects nothing by itself, so it is refused like 0. As 9 is
    // refused along with 8, a bit that is not accepted is not masked away when a valid one comes
    // with it.
    for (int kinds : {0, static_cast<int>(QUEL_NIC_ENUM_PRESENT_NAMES), 8, 9, -1}) {
        // The error code outlives a call, so it is cleared to prove that this round set it.
        QLIBCErrSetEx(QLIBC_ERR_NONE, "", 0);
        EXPECT_EQ(-1, QLIBNetGetInterfaceInfo(records, 2, kinds)) << kinds;
        EXPECT_EQ(QLIBC_ERR_INVALID, QLIBCErrGet()) << kinds;
    }
}

TEST_F(NetMoreTest, MalformedStateFailsEveryWholeStateCall) {
    // The whole document is validated, not just the part a call needs: several rows have a valid
    // eth0 and a fault only under "bonds" or "ovs". The mode "balance-rr" is fine for the native
    // bond of the first sample but not for an Open vSwitch bond. The last row lists e0 to e16, 17
    // members where 16 are allowed.
    const char* const broken[] = {
        R"({"interfaces": {"eth0": {"speed": -1}}})",
        R"({"interfaces": {"eth0": {"speed": 400001}}})",
        R"({"interfaces": {"eth0": {"max_speed": "fast"}}})",
        R"({"interfaces": {"eth0": {"internal": 1}}})",
        R"({"interfaces": {"eth0": {}, "a/b": {}}})",
        R"({"interfaces": {"eth0": {}, "eth_with_long_name": {}}})",
        R"({"interfaces": {"eth0": {}}, "bonds": []})",
        R"({"interfaces": {"eth0": {}}, "bonds": {"bond0": {"slaves": "eth1"}}})",
        R"({"interfaces": {"eth0": {}}, "bonds": {"bond0": {"slaves": ["eth1", "eth1"]}}})",
        R"({"interfaces": {"eth0": {}}, "bonds": {"bond0": {"mode": 5}}})",
        R"({"interfaces": {"eth0": {}}, "ovs": {"running": "yes"}})",
        R"({"interfaces": {"eth0": {}}, "ovs": {"bonds": {"ovs_bond0": {"mode": "balance-rr"}}}})",
        R"({"interfaces": {"eth0": {}}, "ovs": {"bonds": {"ovs_bond0": {"slaves": [1]}}}})",
        R"({"interfaces": {"eth0": {}}, "ovs": []})",
        R"({"interfaces": {"eth0": {}}, "bonds": {"bond0": {"slaves": ["e0", "e1", "e2", "e3",
            "e4", "e5", "e6", "e7", "e8", "e9", "e10", "e11", "e12", "e13", "e14", "e15", "e16"]}}})",
    };
    QUEL_NET_IF_INFO records[4];
    for (const char* text : broken) {
        SetNetwork(text);
        QLIBCErrSetEx(QLIBC_ERR_NONE, "", 0);
        EXPECT_EQ(-1, QLIBNetGetInterfaceInfo(records, 4, QUEL_NIC_ENUM_ALL)) << text;
        EXPECT_EQ(QLIBC_ERR_FILE, QLIBCErrGet()) << text;
        // Counting ports needs no bond data, yet it fails on the same documents, with -1 rather
        // than a count of 0.
        EXPECT_EQ(-1, QUELNetInternalLanNumGet()) << text;
    }
}

TEST_F(NetMoreTest, SixteenBondMembersAreTheMost) {
    std::string slaves;
    for (int i = 0; i < QUEL_LINKAGGR_MAX_SLAVES; ++i) {
        // The first name gets no leading comma, so the loop gives "eth0", "eth1" and so on up to
        // "eth15", ready to be placed inside the JSON array.
        slaves += (i == 0 ? "\"eth" : ", \"eth") + std::to_string(i) + "\"";
    }
    SetNetwork(R"({"interfaces": {"ovs_bond0": {"kind": "ovs_bond"}},
                   "ovs": {"running": true, "bonds": {"ovs_bond0": {"slaves": [)" +
               slaves + "]}}}}");
    QUELLINKAGGROPT bond;
    // None of the members has an interface entry. The bond is still read, so member names are not
    // checked against the interfaces.
    ASSERT_EQ(0, QUEL::OVS::OVSBondGet("ovs_bond0", &bond));
    EXPECT_EQ(QUEL_LINKAGGR_MAX_SLAVES, bond.slaveCount);
    EXPECT_STREQ("eth15", bond.szSlaves[15]);
}

TEST_F(NetMoreTest, ClusterListingIsTheNetworkListing) {
    SetNetwork(kOvsNetwork);
    QUEL_NET_IF_INFO records[8];
    // The state and kinds are those of RecordsCarryTheInterfaceValues, so the count of 4 and
    // ovs_bond1 in second place must match it. Kinds of 0 are refused here too.
    ASSERT_EQ(4, HANetGetInterfaceInfo(records, 8, QUEL_NIC_ENUM_LAN_PORTS));
    EXPECT_STREQ("ovs_bond1", records[1].szName);
    EXPECT_EQ(-1, HANetGetInterfaceInfo(records, 8, 0));
}

// ---- Ethernet information and internal ports
// -----------------------------------------------------

TEST_F(NetMoreTest, EthernetInformation) {
    SetNetwork(kNativeNetwork);
    QUEL_NET_ETH_INFO eth;
    ASSERT_EQ(0, QUELNetGetEthInfo("eth0", &eth));
    EXPECT_STREQ("eth0", eth.szName);
    EXPECT_EQ(1000, eth.speed);
    EXPECT_EQ(10000, eth.max_speed);
    EXPECT_EQ(9000, eth.mtu);
    EXPECT_EQ(QUEL_NET_LINK_UP, eth.link);
    // Speeds default to unknown.
    ASSERT_EQ(0, QUELNetGetEthInfo("eth2", &eth));
    EXPECT_EQ(0, eth.speed);
    EXPECT_EQ(0, eth.max_speed);
    EXPECT_EQ(1500, eth.mtu);
    EXPECT_EQ(QUEL_NET_LINK_DOWN, eth.link);
}

TEST_F(NetMoreTest, EthernetInformationFailures) {
    SetNetwork(kNativeNetwork);
    QUEL_NET_ETH_INFO eth;
    memset(&eth, 0x5a, sizeof(eth));
    // The record was filled with 0x5a, so the empty name and zero speed show that a failed lookup
    // clears it and leaves no stale values for the caller.
    EXPECT_EQ(-1, QUELNetGetEthInfo("eth9", &eth));
    EXPECT_STREQ("", eth.szName);
    EXPECT_EQ(0, eth.speed);
    EXPECT_EQ(-1, QUELNetGetEthInfo(nullptr, &eth));
    EXPECT_EQ(-1, QUELNetGetEthInfo("", &eth));
    EXPECT_EQ(-1, QUELNetGetEthInfo("eth0", nullptr));
    // A speed has to be a whole number. The fraction makes the state malformed, which is reported
    // as a file error and not as a bad argument.
    SetNetwork(R"({"interfaces": {"eth0": {"speed": 1.5}}})");
    EXPECT_EQ(-1, QUELNetGetEthInfo("eth0", &eth));
    EXPECT_EQ(QLIBC_ERR_FILE, QLIBCErrGet());
}

TEST_F(NetMoreTest, InternalLanPortsAreTheBuiltInPorts) {
    // No state file gives 0, unlike a malformed one, which gives -1.
    EXPECT_EQ(0, QUELNetInternalLanNumGet());
    SetNetwork(kNativeNetwork);
    // eth0..eth3; eth10 sits on an expansion card; bonds, VLANs and Open vSwitch ports are not
    // ports.
    EXPECT_EQ(4, QUELNetInternalLanNumGet());
    SetNetwork(kOvsNetwork);
    // The count follows the physical ports and not the names listed. Open vSwitch shows eth0 to
    // eth3 under three names, but they are still four ports.
    EXPECT_EQ(4, QUELNetInternalLanNumGet());
}

// ---- Addresses
// -----------------------------------------------------------------------------------

TEST_F(NetMoreTest, AddressFamilies) {
    struct Case {
        const char* text;
        int type;
    };
    // The whole text must be an address, so a trailing blank, a prefix length or a zone such as
    // "%eth0" makes it invalid. An IPv4 address embedded in IPv6 notation counts as IPv6. The row
    // with nine groups has one more than IPv6 allows.
    const Case cases[] = {
        {"192.168.1.20", QUEL_NET_ADDR_IPV4},
        {"0.0.0.0", QUEL_NET_ADDR_IPV4},
        {"255.255.255.255", QUEL_NET_ADDR_IPV4},
        {"fe80::1", QUEL_NET_ADDR_IPV6},
        {"::", QUEL_NET_ADDR_IPV6},
        {"2001:db8::10:1", QUEL_NET_ADDR_IPV6},
        {"::ffff:10.0.0.1", QUEL_NET_ADDR_IPV6},
        {"", QUEL_NET_ADDR_INVALID},
        {"192.168.1", QUEL_NET_ADDR_INVALID},
        {"192.168.1.256", QUEL_NET_ADDR_INVALID},
        {"192.168.1.20 ", QUEL_NET_ADDR_INVALID},
        {"host.example", QUEL_NET_ADDR_INVALID},
        {"fe80::1%eth0", QUEL_NET_ADDR_INVALID},
        {"1:2:3:4:5:6:7:8:9", QUEL_NET_ADDR_INVALID},
        {"10.0.0.1/24", QUEL_NET_ADDR_INVALID},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.type, QUELNetGetAddrType(c.text)) << "'" << c.text << "'";
    }
    EXPECT_EQ(QUEL_NET_ADDR_INVALID, QUELNetGetAddrType(nullptr));
}

// Builds a card in manual mode. Zeroing it first and copying at most size - 1 bytes keeps each
// string terminated, since strncpy adds no NUL when the source fills its limit. Longer arguments
// are cut. Tests that need another mode or an unterminated field change the card afterwards.
QUEL_NET_CARD Card(const char* name, const char* ip, const char* mask) {
    QUEL_NET_CARD card;
    memset(&card, 0, sizeof(card));
    card.mode = QUEL_NET_CARD_MODE_MANUAL;
    strncpy(card.szName, name, sizeof(card.szName) - 1);
    strncpy(card.szIP, ip, sizeof(card.szIP) - 1);
    strncpy(card.szMask, mask, sizeof(card.szMask) - 1);
    return card;
}

TEST_F(NetMoreTest, ManualAddressIsStoredAndCarried) {
    // eth0 starts with DHCP on and another address and mask, so the values checked later must come
    // from the call. eth1 and the "vlans" entry are there to show that unrelated data survives.
    SetNetwork(R"({"interfaces": {"eth0": {"ip": "10.0.0.9", "mask": "255.0.0.0", "dhcp": true,
                                           "link": "up", "mtu": 9000},
                                  "eth1": {"ip": "10.1.0.1"}},
                   "vlans": {"eth0.10": {"base": "eth0", "id": 10}}})");
    // The mode is set before the call, so a replacement file created with default permissions
    // would be noticed.
    chmod(node().Path(kNetwork).c_str(), 0640);
    QUEL_NET_CARD card = Card("eth0", "192.168.5.7", "255.255.254.0");
    ASSERT_EQ(0, QUELNetSetCard1(&card, 0));

    QUEL_NET_IF_INFO info;
    ASSERT_EQ(1, QUELNetIFGetInfo("eth0", &info));
    EXPECT_STREQ("192.168.5.7", info.szIP);
    EXPECT_STREQ("255.255.254.0", info.szMask);
    // Storing a manual address turns DHCP off, while the link and MTU, which the test does not set
    // on the card, keep their values.
    EXPECT_EQ(0, info.dhcp);
    EXPECT_EQ(QUEL_NET_LINK_UP, info.link);
    EXPECT_EQ(9000, info.mtu);
    ASSERT_EQ(1, QUELNetIFGetInfo("eth1", &info));
    EXPECT_STREQ("10.1.0.1", info.szIP);

    // The whole document is kept, with the file's mode, and nothing is left beside it.
    Json::Value state;
    std::string errors;
    const std::string text = node().ReadFile(kNetwork);
    // newCharReader returns an object that the caller must delete, so the unique_ptr takes
    // ownership.
    std::unique_ptr<Json::CharReader> reader(Json::CharReaderBuilder().newCharReader());
    ASSERT_TRUE(reader->parse(text.data(), text.data() + text.size(), &state, &errors)) << text;
    EXPECT_EQ(10, state["vlans"]["eth0.10"]["id"].asInt());
    EXPECT_EQ("192.168.5.7", state["interfaces"]["eth0"]["ip"].asString());
    EXPECT_FALSE(state["interfaces"]["eth0"]["dhcp"].asBool());
    struct stat st;
    ASSERT_EQ(0, stat(node().Path(kNetwork).c_str(), &st));
    // The mask drops the file type bits that stat returns along with the permissions.
    EXPECT_EQ(0640u, st.st_mode & 0777);
    DIR* dir = opendir(node().Path("/.platform").c_str());
    ASSERT_NE(nullptr, dir);
    while (struct dirent* entry = readdir(dir)) {
        // The trailing dot matters: "network.json" itself does not match, but a leftover such as
        // "network.json.tmp" would.
        EXPECT_EQ(nullptr, strstr(entry->d_name, "network.json.")) << entry->d_name;
    }
    closedir(dir);
}

TEST_F(NetMoreTest, ManualAddressRefusals) {
    const std::string before = R"({"interfaces": {"eth0": {"ip": "10.0.0.9"}}})";
    SetNetwork(before);
    struct Case {
        const char* what;
        QUEL_NET_CARD card;
        int flags;
    };
    std::vector<Case> cases = {
        {"unknown interface", Card("eth1", "10.0.0.1", "255.0.0.0"), 0},
        {"empty name", Card("", "10.0.0.1", "255.0.0.0"), 0},
        {"flag", Card("eth0", "10.0.0.1", "255.0.0.0"), 1},
        {"short address", Card("eth0", "10.0.0", "255.0.0.0"), 0},
        {"IPv6 address", Card("eth0", "fe80::1", "255.0.0.0"), 0},
        {"empty address", Card("eth0", "", "255.0.0.0"), 0},
        {"address with blank", Card("eth0", "10.0.0.1 ", "255.0.0.0"), 0},
        {"holed netmask", Card("eth0", "10.0.0.1", "255.0.255.0"), 0},
        {"zero netmask", Card("eth0", "10.0.0.1", "0.0.0.0"), 0},
        {"prefix netmask", Card("eth0", "10.0.0.1", "24"), 0},
    };
    Case mode = {"mode", Card("eth0", "10.0.0.1", "255.0.0.0"), 0};
    mode.card.mode = 2;
    cases.push_back(mode);
    Case unterminated = {"unterminated name", Card("eth0", "10.0.0.1", "255.0.0.0"), 0};
    // Filling the whole array leaves no NUL, which the helper cannot produce. The call must look
    // for the end within the field and refuse the card when there is none.
    memset(unterminated.card.szName, 'e', sizeof(unterminated.card.szName));
    cases.push_back(unterminated);
    Case longIp = {"unterminated address", Card("eth0", "10.0.0.1", "255.0.0.0"), 0};
    memset(longIp.card.szIP, '1', sizeof(longIp.card.szIP));
    cases.push_back(longIp);
    for (const Case& c : cases) {
        QLIBCErrSetEx(QLIBC_ERR_NONE, "", 0);
        EXPECT_EQ(-1, QUELNetSetCard1(&c.card, c.flags)) << c.what;
        EXPECT_EQ(QLIBC_ERR_INVALID, QLIBCErrGet()) << c.what;
        // The text is compared byte for byte, so even writing back the same data in another layout
        // would fail.
        EXPECT_EQ(before, node().ReadFile(kNetwork)) << c.what;
    }
    EXPECT_EQ(-1, QUELNetSetCard1(nullptr, 0));

    // A state that is not a document is left as it is.
    SetNetwork("{\"interfaces\": ");
    // The card itself is valid, so the two refusals below can only come from the state.
    QUEL_NET_CARD card = Card("eth0", "10.0.0.1", "255.0.0.0");
    EXPECT_EQ(-1, QUELNetSetCard1(&card, 0));
    EXPECT_EQ(QLIBC_ERR_FILE, QLIBCErrGet());
    EXPECT_EQ("{\"interfaces\": ", node().ReadFile(kNetwork));
    // Without a network state there is no interface to give the address to.
    node().Remove(kNetwork);
    EXPECT_EQ(-1, QUELNetSetCard1(&card, 0));
    // The refused call must not create the missing file.
    EXPECT_FALSE(node().Exists(kNetwork));
}

// ---- Open vSwitch bonds
// --------------------------------------------------------------------------

TEST_F(NetMoreTest, OpenVSwitchBond) {
    SetNetwork(kOvsNetwork);
    QUELLINKAGGROPT bond;
    memset(&bond, 0x5a, sizeof(bond));
    ASSERT_EQ(0, QUEL::OVS::OVSBondGet("ovs_bond1", &bond));
    EXPECT_STREQ("ovs_bond1", bond.szName);
    EXPECT_EQ(QUEL::OVS::BOND_MODE_BALANCE_TCP, bond.mode);
    ASSERT_EQ(2, bond.slaveCount);
    // Members in the order of the state.
    EXPECT_STREQ("eth2", bond.szSlaves[0]);
    EXPECT_STREQ("eth1", bond.szSlaves[1]);
    // The record was filled with 0x5a, so an empty third slot shows that the call also clears
    // entries beyond the count of 2.
    EXPECT_STREQ("", bond.szSlaves[2]);
}

TEST_F(NetMoreTest, OpenVSwitchBondModes) {
    struct Case {
        const char* mode;
        int value;
    };
    // The first row leaves the mode out and gets active-backup as the default. The others end in a
    // comma and blank because they are placed directly before "slaves".
    const Case cases[] = {{"", QUEL::OVS::BOND_MODE_ACTIVE_BACKUP},
                          {R"("mode": "active-backup", )", QUEL::OVS::BOND_MODE_ACTIVE_BACKUP},
                          {R"("mode": "balance-slb", )", QUEL::OVS::BOND_MODE_BALANCE_SLB},
                          {R"("mode": "balance-tcp", )", QUEL::OVS::BOND_MODE_BALANCE_TCP}};
    for (const Case& c : cases) {
        SetNetwork(std::string(R"({"ovs": {"running": true, "bonds": {"ovs_bond0": {)") + c.mode +
                   R"("slaves": []}}}})");
        QUELLINKAGGROPT bond;
        ASSERT_EQ(0, QUEL::OVS::OVSBondGet("ovs_bond0", &bond)) << c.mode;
        EXPECT_EQ(c.value, bond.mode) << c.mode;
        // An empty member list is valid and gives a bond with no members.
        EXPECT_EQ(0, bond.slaveCount);
    }
}

TEST_F(NetMoreTest, OpenVSwitchBondFailures) {
    QUELLINKAGGROPT bond;
    // No state: Open vSwitch does not run.
    EXPECT_EQ(-1, QUEL::OVS::OVSBondGet("ovs_bond1", &bond));
    SetNetwork(kNativeNetwork);
    // The bond is configured but Open vSwitch does not run.
    EXPECT_EQ(-1, QUEL::OVS::OVSBondGet("ovs_bond1", &bond));
    EXPECT_EQ(QLIBC_ERR_INVALID, QLIBCErrGet());
    SetNetwork(kOvsNetwork);
    EXPECT_EQ(-1, QUEL::OVS::OVSBondGet("ovs_bond0", &bond));
    // A native bond is not an Open vSwitch bond.
    EXPECT_EQ(-1, QUEL::OVS::OVSBondGet("ovs_eth0", &bond));
    EXPECT_EQ(-1, QUEL::OVS::OVSBondGet("", &bond));
    EXPECT_EQ(-1, QUEL::OVS::OVSBondGet("ovs_bond1", nullptr));
    // The length of 11 covers the nine characters of "ovs_bond1", the NUL and the "x". Without it
    // the string would end at the NUL and name an existing bond. The call must compare the whole
    // string, not only the part before the NUL.
    EXPECT_EQ(-1, QUEL::OVS::OVSBondGet(std::string("ovs_bond1\0x", 11), &bond));
}

// ---- HA core host name
// ---------------------------------------------------------------------------

TEST_F(NetMoreTest, HostnameOfTheSystem) {
    char buffer[64];
    node().WriteFile(kSystem, R"({"hostname": "nas-left", "serial": "S1"})");
    node().SetNodeField("local", "hostname", "alpha");
    // Both sources hold a name, and the one in the system file wins over "alpha". Success is 1
    // here, not 0.
    ASSERT_EQ(1, HAQUELLnxGetHostname(buffer, sizeof(buffer)));
    EXPECT_STREQ("nas-left", buffer);
    // Exactly fitting, and one byte short (never cut).
    char exact[9];
    // "nas-left" has 8 characters, so 9 bytes hold it with its NUL.
    EXPECT_EQ(1, HAQUELLnxGetHostname(exact, sizeof(exact)));
    EXPECT_STREQ("nas-left", exact);
    char shortBuffer[8] = "xxxxxxx";
    EXPECT_EQ(-1, HAQUELLnxGetHostname(shortBuffer, sizeof(shortBuffer)));
    // With 8 bytes the NUL does not fit. The old text is cleared, so a caller that ignores the
    // result sees an empty name instead of a partial or stale one.
    EXPECT_STREQ("", shortBuffer);
    EXPECT_EQ(-1, HAQUELLnxGetHostname(nullptr, 8));
    EXPECT_EQ(-1, HAQUELLnxGetHostname(buffer, 0));
}

TEST_F(NetMoreTest, HostnameFallsBackToTheNodeName) {
    char buffer[64];
    // Neither file: unknown.
    EXPECT_EQ(-1, HAQUELLnxGetHostname(buffer, sizeof(buffer)));
    node().SetNodeField("local", "hostname", "alpha");
    ASSERT_EQ(1, HAQUELLnxGetHostname(buffer, sizeof(buffer)));
    EXPECT_STREQ("alpha", buffer);
    // A hostname that is not a string counts as absent, so the node name is still used.
    node().WriteFile(kSystem, R"({"serial": "S1", "hostname": 7})");
    ASSERT_EQ(1, HAQUELLnxGetHostname(buffer, sizeof(buffer)));
    EXPECT_STREQ("alpha", buffer);
    // An empty name given to the system is no name; a broken file is no answer.
    node().WriteFile(kSystem, R"({"hostname": ""})");
    // An empty string does count as given: the call fails and does not fall back, although "alpha"
    // is still set.
    EXPECT_EQ(-1, HAQUELLnxGetHostname(buffer, sizeof(buffer)));
    node().WriteFile(kSystem, R"({"hostname": "nas")");
    EXPECT_EQ(-1, HAQUELLnxGetHostname(buffer, sizeof(buffer)));
    // This is valid JSON but not an object, so it ends the search just as the cut document before
    // it does.
    node().WriteFile(kSystem, R"(["nas"])");
    EXPECT_EQ(-1, HAQUELLnxGetHostname(buffer, sizeof(buffer)));
}

}  // namespace
