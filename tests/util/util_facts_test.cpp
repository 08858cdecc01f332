// Node facts and local network addresses: serial number and model, the node facts map and the
// order of its failures, LAN port counts, the physical NIC document, the heartbeat link, version
// comparisons over the node info sets, this node's addresses, address checks and the manual
// address.
#include <gtest/gtest.h>

#include <boost/optional/optional_io.hpp>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <quelha/util_facts.h>
#include <quelplatform/hacore.h>
#include <quelplatform/network.h>

#include "node_root.h"

using QUEL::HA::Lib::Util::getModelName;
using QUEL::HA::Lib::Util::getOriginalSerialNumber;
using QUEL::HA::Lib::Util::setManualIP;

namespace {

// Checks the node facts, the version comparisons and the address helpers against files that each
// test writes below its own node root. FactsTest offers one setter per file, a complete node and a
// running pair. A test sets the state, calls the function, then compares its result and, through
// Texts, the log lines at one level. The log gathers lines over calls, so tests with several cases
// clear it before the next one. Many tests start from a good state and spoil a single part, which
// ties the expected failure to that part.
const char* const kQuelinfo = "/etc.defaults/quelinfo.conf";
const char* const kVersion = "/etc.defaults/VERSION";
const char* const kExtensionPorts = "/etc.defaults/extensionPorts";
const char* const kSystem = "/.platform/system.json";
const char* const kNetwork = "/.platform/network.json";
const char* const kConf = "/usr/quel/etc/packages/Pairvault/ha.conf";
// The node info sets of this node and of its peer, which the version comparisons read.
const char* const kInfoLocal = "/tmp/ha/info_node.local";
const char* const kInfoRemote = "/tmp/ha/info_node.remote";

// Four built-in ports and one of an expansion card; eth1 and eth2 form bond0; a VLAN on eth0; a
// wireless interface that the HA core cannot classify.
const char* const kNativeNetwork = R"({
    "interfaces": {
        "eth0":    {"ip": "192.168.1.20", "mask": "255.255.255.0", "link": "up",
                    "speed": 1000, "max_speed": 10000},
        "eth1":    {"link": "up", "speed": 1000, "max_speed": 1000},
        "eth2":    {"link": "down", "max_speed": 1000},
        "eth3":    {"ip": "10.0.3.1", "link": "down", "speed": 0, "max_speed": 2500},
        "eth10":   {"ip": "10.0.10.1", "link": "up", "internal": false, "speed": 10000,
                    "max_speed": 10000},
        "wlan0":   {"ip": "10.9.9.9", "link": "up", "internal": false},
        "bond0":   {"kind": "bond", "ip": "10.1.0.5", "link": "up"},
        "eth0.10": {"kind": "vlan", "ip": "172.16.0.1", "link": "up"}
    },
    "bonds": {"bond0": {"mode": "balance-rr", "slaves": ["eth1", "eth2"]}}
})";

// The same ports under Open vSwitch: eth1 and eth2 are the two members of ovs_bond1.
const char* const kOvsNetwork = R"({
    "interfaces": {
        "eth0":      {"link": "up"},
        "eth1":      {"link": "up"},
        "eth2":      {"link": "down"},
        "eth3":      {"link": "down"},
        "ovs_eth0":  {"kind": "ovs_port", "ip": "192.168.1.20", "link": "up"},
        "ovs_eth3":  {"kind": "ovs_port", "link": "down"},
        "ovs_bond1": {"kind": "ovs_bond", "ip": "10.1.0.5", "link": "up"}
    },
    "ovs": {"running": true,
            "bonds": {"ovs_bond1": {"mode": "balance-slb", "slaves": ["eth1", "eth2"]}}}
})";

// Setters write whole files, so a second call replaces the earlier state instead of adding to it.
// A test that needs two facts from one file must give both in the same text.
class FactsTest : public quelha_test::NodeRootTest {
  protected:
    void SetQuelinfo(const std::string& text) { node().WriteFile(kQuelinfo, text); }
    void SetVersion(const std::string& text) { node().WriteFile(kVersion, text); }
    void SetSystem(const std::string& text) { node().WriteFile(kSystem, text); }
    void SetNetwork(const std::string& text) { node().WriteFile(kNetwork, text); }
    // The configuration is the one file written with an explicit mode, 0600.
    void SetConf(const std::string& text) { node().WriteFile(kConf, text, 0600); }

    // Every fact of a complete node.
    void SetCompleteNode() {
        // NodeInfoComplete expects exactly these values, and NodeInfoFailureOrder takes them away
        // one at a time. A changed value here has to be changed in the expected map too.
        SetQuelinfo("unique=quelvane_qn1234\nmaxdisks=12\nupnpmodelname=QN-1234xs\n");
        SetVersion("majorversion=5\nbuildnumber=7321\nsmallfixnumber=4\n");
        SetSystem(R"({"serial": "20A0XYZ123", "mem_size_kb": 8388608, "hostname": "nas-left"})");
        SetNetwork(kNativeNetwork);
    }

    // The texts of the log lines at the level, without their "[HA-LEVEL] unit:line: " prefix.
    std::vector<std::string> Texts(const std::string& level) {
        std::vector<std::string> texts;
        // The tag includes the closing bracket and the space, so the search for the separator can
        // start right behind it.
        const std::string tag = "[HA-" + level + "] ";
        for (const std::string& line : node().LogLines()) {
            if (line.compare(0, tag.size(), tag) != 0) {
                continue;
            }
            // The colon between unit and line number has no space after it, so the first ": " ends
            // the prefix. Later ones belong to the text: "Failed to read node info json:
            // /tmp/ha/info_node.remote" stays whole.
            std::string::size_type sep = line.find(": ", tag.size());
            // A line without the separator is kept in full, so it shows up in a failed comparison
            // instead of being lost.
            texts.push_back(sep == std::string::npos ? line : line.substr(sep + 2));
        }
        return texts;
    }

    // A HA configuration of a running pair: this node "alpha" is the member named by
    // thisMember ("host0" or "host1").
    void SetRunningPair(const std::string& thisMember) {
        // A test that wants the pair configured but not running must set this field back to false
        // after the call.
        node().SetNodeField("running", true);
        node().SetNodeField("local", "hostname", "alpha");
        node().SetNodeField("remote", "hostname", "beta");
        // Any value other than "host0" makes alpha host1, so a misspelt argument goes unnoticed.
        std::string members =
            thisMember == "host0" ? "host0=alpha\nhost1=beta\n" : "host0=beta\nhost1=alpha\n";
        // The slots cover the values of the enabled key: "true" for slot 0 and bond slot 11,
        // "false" for slot 1 and an empty text for bond slot 0. Slot 11 also shows that slot
        // numbers may have two digits and need not follow each other. Tests of the local addresses
        // rely on these exact values.
        SetConf(members +
                "drbd_if=eth3\ndrbd_ip0=169.254.1.1\ndrbd_ip1=169.254.1.2\n"
                "ha_if0=eth0\nha_ip0=192.168.1.100\nha_if_enabled0=true\n"
                "ha_if1=eth10\nha_ip1=10.0.10.100\nha_if_enabled1=false\n"
                "ha_bond_if0=bond0\nha_bond_ip0=10.1.0.100\nha_bond_if_enabled0=\n"
                "ha_bond_if11=bond3\nha_bond_ip11=10.3.0.100\nha_bond_if_enabled11=true\n");
    }
};

using Pairs = std::vector<std::pair<std::string, std::string>>;

// Keeps the order of the list, so the comparisons check the order of the interfaces as well as
// their addresses.
Pairs AsPairs(const std::vector<HA_NETIF>& list) {
    Pairs pairs;
    for (const HA_NETIF& netif : list) {
        pairs.emplace_back(netif.szName, netif.szIP);
    }
    return pairs;
}

// ---- Serial number and model --------------------------------------------------------------------

TEST_F(FactsTest, SerialNumberPrefersTheCustomSerial) {
    SetSystem(R"({"serial": "BOX1", "custom_serial": "CUSTOM1"})");
    EXPECT_EQ("CUSTOM1", getOriginalSerialNumber());
    // An empty custom serial counts as none and gives way to the box serial, just like a missing
    // key below.
    SetSystem(R"({"serial": "BOX1", "custom_serial": ""})");
    EXPECT_EQ("BOX1", getOriginalSerialNumber());
    SetSystem(R"({"serial": "BOX1"})");
    EXPECT_EQ("BOX1", getOriginalSerialNumber());
    EXPECT_TRUE(Texts("ERROR").empty());
}

TEST_F(FactsTest, SerialNumberFailures) {
    // The custom serial cannot be read: the box serial is not asked.
    SetSystem(R"({"serial": "BOX1", "custom_serial": 5})");
    EXPECT_EQ("", getOriginalSerialNumber());
    EXPECT_EQ((std::vector<std::string>{"Failed to get custom serial"}), Texts("ERROR"));
    node().ClearLog();
    // Here the empty custom serial is passed over and the box serial is missing, so the error
    // names the other step.
    SetSystem(R"({"custom_serial": ""})");
    EXPECT_EQ("", getOriginalSerialNumber());
    EXPECT_EQ((std::vector<std::string>{"Failed to get serial"}), Texts("ERROR"));
    node().ClearLog();
    // 32 characters do not fit into the 32-byte buffer.
    SetSystem(R"({"serial": "01234567890123456789012345678901"})");
    EXPECT_EQ("", getOriginalSerialNumber());
    EXPECT_EQ((std::vector<std::string>{"Failed to get serial"}), Texts("ERROR"));
}

TEST_F(FactsTest, ModelName) {
    SetQuelinfo("unique=x\nupnpmodelname=QN-1234xs\n");
    boost::optional<std::string> model = getModelName();
    ASSERT_TRUE(model);
    EXPECT_EQ("QN-1234xs", *model);
    // Read into 128 bytes: a longer value is cut to 127 characters.
    SetQuelinfo("upnpmodelname=" + std::string(200, 'm') + "\n");
    // A model name that is too long is cut and still counts as a success, whereas a serial number
    // that is too long fails.
    model = getModelName();
    ASSERT_TRUE(model);
    EXPECT_EQ(std::string(127, 'm'), *model);
    EXPECT_TRUE(Texts("ERROR").empty());
}

TEST_F(FactsTest, ModelNameFailures) {
    // A missing key and an empty value give the same failure, so callers never see an empty model
    // name as an answer here.
    for (const char* text : {"unique=x\n", "upnpmodelname=\n"}) {
        SetQuelinfo(text);
        node().ClearLog();
        EXPECT_FALSE(getModelName()) << text;
        EXPECT_EQ((std::vector<std::string>{"Failed to get model name from quelinfo.conf"}),
                  Texts("ERROR"))
            << text;
    }
    // Without the file there is no model either.
    node().Remove(kQuelinfo);
    EXPECT_FALSE(getModelName());
}

// ---- Node facts ---------------------------------------------------------------------------------

TEST_F(FactsTest, NodeInfoComplete) {
    SetCompleteNode();
    std::map<std::string, std::string> info;
    ASSERT_EQ(1, HAGetNodeInfo(info));
    // unique loses its "quelvane_" prefix, and mem_size is handed on in the unit of mem_size_kb,
    // without conversion.
    const std::map<std::string, std::string> expected = {
        {"unique", "qn1234"},
        {"maxdisks", "12"},
        {"model", "QN-1234xs"},
        {"SN", "20A0XYZ123"},
        {"xqm_version", "7321"},
        {"small_pat_version", "4"},
        {"mem_size", "8388608"},
        {"hostname", "nas-left"},
        // eth0..eth3 and eth10; wlan0 cannot be classified.
        {"lan_num", "5"},
        // bond0, eth0, eth0.10 and eth10 are connected; eth3 is not, wlan0 is not classified.
        {"logical_interface_num", "4"},
    };
    // The whole map is compared, so a new fact in HAGetNodeInfo needs a new entry above.
    EXPECT_EQ(expected, info);
    EXPECT_TRUE(Texts("ERROR").empty());
}

TEST_F(FactsTest, NodeInfoCountsTheMembersOfAnOpenVSwitchBond) {
    SetCompleteNode();
    SetNetwork(kOvsNetwork);
    std::map<std::string, std::string> info;
    ASSERT_EQ(1, HAGetNodeInfo(info));
    // ovs_eth0, ovs_eth3 and the two members of ovs_bond1.
    EXPECT_EQ("4", info["lan_num"]);
    // ovs_eth0 and ovs_bond1 are up; ovs_eth3 is down and is not counted.
    EXPECT_EQ("2", info["logical_interface_num"]);
}

TEST_F(FactsTest, UniqueLosesOnlyALeadingPrefix) {
    SetCompleteNode();
    // The prefix is matched with its underscore and in lower case, and it is removed once:
    // "quelvane_quelvane_a" gives "quelvane_a". The last row leaves an empty text and the call
    // still succeeds, while an empty value in the file itself is a failure in
    // NodeInfoFailureOrder.
    const std::pair<const char*, const char*> cases[] = {
        {"quelvane_qn1234", "qn1234"},
        {"qn1234", "qn1234"},
        {"xquelvane_qn1", "xquelvane_qn1"},
        {"quelvane", "quelvane"},
        {"QUELVANE_qn1", "QUELVANE_qn1"},
        {"quelvane_quelvane_a", "quelvane_a"},
        {"quelvane_", ""},
    };
    for (const auto& c : cases) {
        SetQuelinfo(std::string("unique=") + c.first + "\nmaxdisks=12\nupnpmodelname=QN\n");
        std::map<std::string, std::string> info;
        ASSERT_EQ(1, HAGetNodeInfo(info)) << c.first;
        EXPECT_EQ(c.second, info["unique"]) << c.first;
    }
}

TEST_F(FactsTest, NodeInfoGoesOnWithoutSerial) {
    SetCompleteNode();
    // Only the serial is gone. It is the one fact seen here whose failure is logged without ending
    // the call.
    SetSystem(R"({"mem_size_kb": 1024, "hostname": "nas-left"})");
    std::map<std::string, std::string> info;
    ASSERT_EQ(1, HAGetNodeInfo(info));
    // at() throws when the key is missing, while operator[] would add an empty entry and hide the
    // difference between an empty SN and none.
    EXPECT_EQ("", info.at("SN"));
    EXPECT_EQ("1024", info.at("mem_size"));
    EXPECT_EQ((std::vector<std::string>{"Failed to get serial"}), Texts("ERROR"));
}

TEST_F(FactsTest, NodeInfoHostnameFromTheNodeState) {
    SetCompleteNode();
    SetSystem(R"({"serial": "S", "mem_size_kb": 1024})");
    // system.json has no host name here, so the name in the local node state is used. With neither
    // of them the call fails, as the "host name" case below shows.
    node().SetNodeField("local", "hostname", "alpha");
    std::map<std::string, std::string> info;
    ASSERT_EQ(1, HAGetNodeInfo(info));
    EXPECT_EQ("alpha", info.at("hostname"));
}

// Each fact that cannot be had ends the call with 0 right after its own line; the facts before
// it are in the map, none after it.
TEST_F(FactsTest, NodeInfoFailureOrder) {
    struct Case {
        const char* what;
        // Runs on top of a complete node, so that nothing but the named fact is missing.
        std::function<void()> spoil;
        // Each entry is compared with the start of its log line, as one of the lines goes on with
        // an error that holds a source position.
        std::vector<std::string> errors;
        std::vector<std::string> keys;  // the keys filled before the failure
    };
    // The keys in the order in which HAGetNodeInfo fills them. logical_interface_num comes last
    // and is left out, since no failing call gets as far as filling it.
    const std::vector<std::string> all = {"unique",   "maxdisks",    "model",
                                          "SN",       "xqm_version", "small_pat_version",
                                          "mem_size", "hostname",    "lan_num"};
    // Gives the keys present when the call stops after n facts: first(4) is unique, maxdisks,
    // model and SN, which is the state when the build number fails. n may not exceed the nine
    // names above.
    auto first = [&](size_t n) { return std::vector<std::string>(all.begin(), all.begin() + n); };
    // A failed serial has no row, because it does not end the call. The model row expects two
    // lines, one from getModelName and one from its caller. In the last row lan_num is already
    // filled although the network state is broken, hence first(9).
    const std::vector<Case> cases = {
        {"unique",
         [this] { SetQuelinfo("maxdisks=12\nupnpmodelname=QN\n"); },
         {"Failed to get XQM unique"},
         first(0)},
        {"empty unique",
         [this] { SetQuelinfo("unique=\nmaxdisks=12\nupnpmodelname=QN\n"); },
         {"Failed to get XQM unique"},
         first(0)},
        {"no quelinfo.conf",
         [this] { node().Remove(kQuelinfo); },
         {"Failed to get XQM unique"},
         first(0)},
        {"maxdisks",
         [this] { SetQuelinfo("unique=u\nupnpmodelname=QN\n"); },
         {"Failed to get max disks"},
         first(1)},
        {"model",
         [this] { SetQuelinfo("unique=u\nmaxdisks=12\n"); },
         {"Failed to get model name from quelinfo.conf", "Failed to get upnpmodelname"},
         first(2)},
        {"build number",
         [this] { SetVersion("smallfixnumber=4\n"); },
         {"Failed to get XQM build number"},
         first(4)},
        {"no VERSION",
         [this] { node().Remove(kVersion); },
         {"Failed to get XQM build number"},
         first(4)},
        {"small patch",
         [this] { SetVersion("buildnumber=7321\n"); },
         {"Failed to get small patch number"},
         first(5)},
        {"memory",
         [this] { SetSystem(R"({"serial": "S", "hostname": "nas-left"})"); },
         {"QLIBSystemPhysMemSizeGet() failed"},
         first(6)},
        {"host name",
         [this] { SetSystem(R"({"serial": "S", "mem_size_kb": 1024})"); },
         {"HAQUELLnxGetHostname() failed"},
         first(7)},
        {"connected interfaces",
         [this] { SetNetwork(R"({"interfaces": []})"); },
         {"Failed to enumerate network portals"},
         first(9)},
    };
    for (const Case& c : cases) {
        // Earlier cases removed or replaced files, so each case begins by writing all of them
        // again.
        SetCompleteNode();
        c.spoil();
        node().ClearLog();
        std::map<std::string, std::string> info;
        EXPECT_EQ(0, HAGetNodeInfo(info)) << c.what;
        std::vector<std::string> errors = Texts("ERROR");
        // Stops the test on a different count, which keeps the index into c.errors below within
        // range.
        ASSERT_EQ(c.errors.size(), errors.size()) << c.what;
        for (size_t i = 0; i < errors.size(); ++i) {
            // The enumeration failure carries the platform error after its text.
            EXPECT_EQ(0u, errors[i].find(c.errors[i])) << c.what << ": " << errors[i];
        }
        std::vector<std::string> keys;
        for (const auto& entry : info) {
            keys.push_back(entry.first);
        }
        std::vector<std::string> expected = c.keys;
        // A std::map hands out its keys sorted, whereas c.keys is in filling order, so both need
        // the same order before they are compared.
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(expected, keys) << c.what;
    }
}

TEST_F(FactsTest, NodeInfoEnumerationFailureNamesThePlatformError) {
    SetCompleteNode();
    // "sideways" is no link state that the platform accepts, so reading the state fails although
    // the JSON itself is well formed.
    SetNetwork(R"({"interfaces": {"eth0": {"link": "sideways"}}})");
    std::map<std::string, std::string> info;
    EXPECT_EQ(0, HAGetNodeInfo(info));
    // An unreadable state counts no LAN port and no line of its own.
    EXPECT_EQ("0", info.at("lan_num"));
    std::vector<std::string> errors = Texts("ERROR");
    ASSERT_EQ(1u, errors.size());
    // The comparison ends before the line number in the platform source, so that edits there do
    // not break this test. The closing bracket is checked on its own below.
    EXPECT_EQ(0u, errors[0].find("Failed to enumerate network portals [0x0900 network/state.cpp:"))
        << errors[0];
    EXPECT_EQ(']', errors[0].back());
}

TEST_F(FactsTest, ToStringIsDecimal) {
    EXPECT_EQ("0", ToString(0));
    EXPECT_EQ("42", ToString(42));
    // The largest 32-bit unsigned value, which would come out as -1 if it passed through a signed
    // int.
    EXPECT_EQ("4294967295", ToString(4294967295u));
}

// ---- LAN ports and connected interfaces ---------------------------------------------------------

TEST_F(FactsTest, PhysicalInterfaceCounts) {
    struct Case {
        const char* what;
        std::string network;
        unsigned count;
    };
    // Of the native state, bond0, the VLAN and wlan0 are not counted, which leaves five. In "bond
    // of three" the three members and eth3 count once each and give 4. A bond without members adds
    // nothing to the port beside it.
    const Case cases[] = {
        {"no network state", "", 0},
        {"no interfaces", "{}", 0},
        {"native ports", kNativeNetwork, 5},
        {"Open vSwitch", kOvsNetwork, 4},
        {"broken state", R"({"interfaces": 1})", 0},
        {"only unclassifiable ports", R"({"interfaces": {"wlan0": {}, "usb0": {}}})", 0},
        {"bond of three",
         R"({"interfaces": {"eth0": {}, "eth1": {}, "eth2": {}, "eth3": {}},
             "ovs": {"running": true,
                     "bonds": {"ovs_bond0": {"slaves": ["eth0", "eth1", "eth2"]}}}})",
         4},
        {"port beside a bond without members",
         R"({"interfaces": {"eth0": {}, "ovs_eth0": {"kind": "ovs_port"}},
             "ovs": {"running": true, "bonds": {"ovs_bond0": {"slaves": []}}}})",
         1},
    };
    for (const Case& c : cases) {
        // An empty text stands for no file at all, which is a different case from the empty
        // document "{}".
        if (c.network.empty()) {
            node().Remove(kNetwork);
        } else {
            SetNetwork(c.network);
        }
        EXPECT_EQ(c.count, HAGetPhysicalInterfacesNum()) << c.what;
    }
    // The broken state is part of this too: it gives 0 without an error, so callers cannot tell it
    // from a node without ports.
    EXPECT_TRUE(Texts("ERROR").empty());
}

TEST_F(FactsTest, UnreadableOpenVSwitchBondCountsNothing) {
    // A port whose name says Open vSwitch bond while Open vSwitch does not run: its bond record
    // cannot be read.
    SetNetwork(R"({"interfaces": {"eth0": {}, "ovs_bond5": {"kind": "port"}}})");
    // eth0 is still counted, so one bond that cannot be read does not spoil the total.
    EXPECT_EQ(1u, HAGetPhysicalInterfacesNum());
    EXPECT_EQ((std::vector<std::string>{"Failed to get ovs bonding device (ovs_bond5)"}),
              Texts("ERROR"));
}

TEST_F(FactsTest, ConnectedInterfaces) {
    SetNetwork(kNativeNetwork);
    struct Case {
        int kind;
        int count;
    };
    // Physical: eth0, eth1, eth10 (wlan0 is up but not classified); logical: bond0, eth0,
    // eth0.10, eth10; all: both, once each.
    const Case cases[] = {{QUEL_NIC_ENUM_PHYSICAL, 3},
                          {QUEL_NIC_ENUM_LAN_PORTS, 3},
                          {QUEL_NIC_ENUM_LOGICAL_PRESENT, 4},
                          {QUEL_NIC_ENUM_ALL, 5}};
    for (const Case& c : cases) {
        boost::optional<int> n = HAGetConnectedInterfacesNum(c.kind);
        ASSERT_TRUE(n) << c.kind;
        EXPECT_EQ(c.count, *n) << c.kind;
    }
    // A missing network state is a valid answer of 0, not a failure. The optional stays empty only
    // when the enumeration itself fails, as in the next test.
    node().Remove(kNetwork);
    boost::optional<int> none = HAGetConnectedInterfacesNum(QUEL_NIC_ENUM_LOGICAL_PRESENT);
    ASSERT_TRUE(none);
    EXPECT_EQ(0, *none);
    EXPECT_TRUE(Texts("ERROR").empty());
}

TEST_F(FactsTest, ConnectedInterfacesFailure) {
    SetNetwork(kNativeNetwork);
    // The network state is valid, so the failure comes from the kind 0 alone.
    EXPECT_FALSE(HAGetConnectedInterfacesNum(0));
    std::vector<std::string> errors = Texts("ERROR");
    ASSERT_EQ(1u, errors.size());
    EXPECT_EQ(0u, errors[0].find("Failed to enumerate network portals [0x0D00 network/list.cpp:"))
        << errors[0];
}

// ---- Physical NIC document ----------------------------------------------------------------------

TEST_F(FactsTest, PhysicalNicInfo) {
    SetNetwork(kNativeNetwork);
    Json::Value info;
    ASSERT_TRUE(HAGetPhyNicInfo(info));
    Json::Value expected;
    std::string errors;
    // The four internal ports are eth0 to eth3; eth10 and wlan0 are marked as not internal. eth2
    // records no speed and shows 0. wlan0 is listed here although it is not part of the LAN port
    // count, while bond0 and the VLAN are left out. eth10 comes after eth3, so the order follows
    // the number and not the text.
    const std::string text = R"({
        "max_internal_lan_num": 4,
        "support_pcie_extension": false,
        "ifs": [
            {"name": "eth0", "speed": 1000, "max_speed": 10000},
            {"name": "eth1", "speed": 1000, "max_speed": 1000},
            {"name": "eth2", "speed": 0, "max_speed": 1000},
            {"name": "eth3", "speed": 0, "max_speed": 2500},
            {"name": "eth10", "speed": 10000, "max_speed": 10000},
            {"name": "wlan0", "speed": 0, "max_speed": 0}
        ]})";
    // The expected text is parsed so that documents are compared by value, regardless of spacing
    // and key order.
    std::unique_ptr<Json::CharReader> reader(Json::CharReaderBuilder().newCharReader());
    ASSERT_TRUE(reader->parse(text.data(), text.data() + text.size(), &expected, &errors));
    EXPECT_EQ(expected, info) << info.toStyledString();

    // The file is empty: its presence alone turns the extension support on.
    node().WriteFile(kExtensionPorts, "");
    ASSERT_TRUE(HAGetPhyNicInfo(info));
    EXPECT_TRUE(info["support_pcie_extension"].asBool());
    EXPECT_TRUE(Texts("ERROR").empty());
}

TEST_F(FactsTest, PhysicalNicInfoUnderOpenVSwitchNamesThePorts) {
    SetNetwork(kOvsNetwork);
    Json::Value info;
    ASSERT_TRUE(HAGetPhyNicInfo(info));
    // The four entries are the ports eth0 to eth3; the ovs_ interfaces of the state add none of
    // their own.
    ASSERT_EQ(4u, info["ifs"].size());
    EXPECT_EQ("eth0", info["ifs"][0]["name"].asString());
    EXPECT_EQ("eth3", info["ifs"][3]["name"].asString());
}

TEST_F(FactsTest, PhysicalNicInfoWithoutInternalPorts) {
    // Three ways to have no internal port: no state at all, only an external port, and a state
    // that cannot be read. All end in the same error.
    for (const char* network :
         {"", R"({"interfaces": {"eth9": {"internal": false}}})", R"({"interfaces": 5})"}) {
        if (*network == '\0') {
            node().Remove(kNetwork);
        } else {
            SetNetwork(network);
        }
        node().ClearLog();
        // Starts as an array, so the comparison below shows that a failed call resets the value to
        // an empty object and does not just leave it alone.
        Json::Value info(Json::arrayValue);
        EXPECT_FALSE(HAGetPhyNicInfo(info)) << network;
        EXPECT_EQ(Json::Value(Json::objectValue), info) << network;
        EXPECT_EQ((std::vector<std::string>{"Failed to get internal lan number"}), Texts("ERROR"))
            << network;
    }
}

// ---- Heartbeat link -----------------------------------------------------------------------------

TEST_F(FactsTest, HeartbeatLink) {
    struct Case {
        const char* link;
        int remoteStatus;
        bool down;
    };
    // Any link state but "up" counts as down, so "unknown" is reported as a lost link too, unless
    // the peer is empty.
    const Case cases[] = {
        {"up", HA_NODE_STATUS_ONLINE, false},
        {"up", HA_NODE_STATUS_OFFLINE, false},
        {"down", HA_NODE_STATUS_ONLINE, true},
        {"down", HA_NODE_STATUS_OFFLINE, true},
        {"unknown", HA_NODE_STATUS_WARNING, true},
        // An empty passive: no link to lose.
        {"down", HA_NODE_STATUS_EMPTY, false},
        {"unknown", HA_NODE_STATUS_EMPTY, false},
    };
    SetConf("drbd_if=eth3\n");
    for (const Case& c : cases) {
        // The first piece ends with an open quote, which the last piece closes after the link
        // word.
        SetNetwork(std::string(R"({"interfaces": {"eth3": {"link": ")") + c.link + "\"}}}");
        node().SetNodeField("remote", "status", c.remoteStatus);
        EXPECT_EQ(c.down, HAIsHeartbeatLinkDown()) << c.link << " " << c.remoteStatus;
    }
    EXPECT_TRUE(Texts("ERROR").empty());
}

TEST_F(FactsTest, HeartbeatLinkFailures) {
    // With a readable configuration this state would answer true, so the false results below come
    // from the failures themselves.
    SetNetwork(R"({"interfaces": {"eth3": {"link": "down"}}})");
    node().SetNodeField("remote", "status", HA_NODE_STATUS_OFFLINE);
    // No configuration, or no heartbeat interface in it.
    EXPECT_FALSE(HAIsHeartbeatLinkDown());
    SetConf("host0=alpha\n");
    EXPECT_FALSE(HAIsHeartbeatLinkDown());
    EXPECT_EQ((std::vector<std::string>{"Failed to get drbd if from ha.conf",
                                        "Failed to get drbd if from ha.conf"}),
              Texts("ERROR"));
    node().ClearLog();
    // An interface that the node does not have, or a broken network state.
    SetConf("drbd_if=eth7\n");
    EXPECT_FALSE(HAIsHeartbeatLinkDown());
    SetConf("drbd_if=eth3\n");
    SetNetwork("{");
    EXPECT_FALSE(HAIsHeartbeatLinkDown());
    EXPECT_EQ(
        (std::vector<std::string>{"Failed to get drbd if info", "Failed to get drbd if info"}),
        Texts("ERROR"));
}

// ---- Versions of the two nodes ------------------------------------------------------------------

TEST_F(FactsTest, VersionComparisons) {
    struct Case {
        const char* what;
        const char* local;  // node info set, nullptr: no file
        const char* remote;
        // boost::none means that no comparison was possible, which callers must keep apart from
        // false for two differing versions.
        boost::optional<bool> xqm;
        boost::optional<bool> pkg;
        // Expected when both sets are there but a version is empty on either side. A missing set
        // gives no warning, and both comparisons use the same "PKG" wording.
        std::vector<std::string> warnings;
    };
    // Versions are compared as exact texts: the trailing space in "2.1.0 " is enough to make them
    // differ. A missing key and a value that is no text, such as the number 51, both count as
    // empty and so give no answer. One comparison can fail to answer while the other still does.
    const std::vector<Case> cases = {
        {"equal",
         R"({"NODE_XQM_VER": "5.1-7321", "NODE_PKG_VER": "2.1.0"})",
         R"({"NODE_XQM_VER": "5.1-7321", "NODE_PKG_VER": "2.1.0"})",
         true,
         true,
         {}},
        {"different",
         R"({"NODE_XQM_VER": "5.1-7321", "NODE_PKG_VER": "2.1.0"})",
         R"({"NODE_XQM_VER": "5.1-7400", "NODE_PKG_VER": "2.1.0 "})",
         false,
         false,
         {}},
        {"case matters",
         R"({"NODE_XQM_VER": "a", "NODE_PKG_VER": "B"})",
         R"({"NODE_XQM_VER": "A", "NODE_PKG_VER": "B"})",
         false,
         true,
         {}},
        {"no peer set",
         R"({"NODE_XQM_VER": "5.1", "NODE_PKG_VER": "2.1.0"})",
         nullptr,
         boost::none,
         boost::none,
         {}},
        {"no own set",
         nullptr,
         R"({"NODE_XQM_VER": "5.1", "NODE_PKG_VER": "2.1.0"})",
         boost::none,
         boost::none,
         {}},
        {"empty package version",
         R"({"NODE_XQM_VER": "5.1", "NODE_PKG_VER": ""})",
         R"({"NODE_XQM_VER": "5.1", "NODE_PKG_VER": "2.1.0"})",
         true,
         boost::none,
         {"Incomplete PKG info. Local: '', Remote: '2.1.0'"}},
        {"missing and not a text",
         R"({"NODE_PKG_VER": "2.1.0"})",
         R"({"NODE_XQM_VER": 51, "NODE_PKG_VER": "2.1.0"})",
         boost::none,
         true,
         {"Incomplete PKG info. Local: '', Remote: ''"}},
        {"remote empty",
         R"({"NODE_XQM_VER": "5.1", "NODE_PKG_VER": "2.1.0"})",
         R"({"NODE_XQM_VER": "", "NODE_PKG_VER": ""})",
         boost::none,
         boost::none,
         {"Incomplete PKG info. Local: '5.1', Remote: ''",
          "Incomplete PKG info. Local: '2.1.0', Remote: ''"}},
    };
    for (const Case& c : cases) {
        // Both files go first, so that a nullptr case does not find the set of the case before it.
        node().Remove(kInfoLocal);
        node().Remove(kInfoRemote);
        if (c.local != nullptr) {
            node().WriteFile(kInfoLocal, c.local);
        }
        if (c.remote != nullptr) {
            node().WriteFile(kInfoRemote, c.remote);
        }
        node().ClearLog();
        // The order of the two calls matters for the warnings: "remote empty" expects the line
        // with '5.1' before the one with '2.1.0'.
        EXPECT_EQ(c.xqm, HAIsXQMVerEqual()) << c.what;
        EXPECT_EQ(c.pkg, HAIsPKGVerEqual()) << c.what;
        EXPECT_EQ(c.warnings, Texts("WARN")) << c.what;
    }
}

TEST_F(FactsTest, UnreadablePeerSetGivesNoAnswer) {
    node().WriteFile(kInfoLocal, R"({"NODE_PKG_VER": "2.1.0"})");
    // Well-formed JSON of the wrong type. It is reported as a read error and not as incomplete
    // version information.
    node().WriteFile(kInfoRemote, "[\"not an object\"]");
    EXPECT_FALSE(HAIsPKGVerEqual());
    EXPECT_TRUE(Texts("WARN").empty());
    EXPECT_EQ((std::vector<std::string>{"Failed to read node info json: /tmp/ha/info_node.remote"}),
              Texts("ERROR"));
}

// ---- Local addresses ----------------------------------------------------------------------------

TEST_F(FactsTest, LocalAddressesWithoutHA) {
    SetNetwork(kNativeNetwork);
    SetRunningPair("host0");
    // Has to follow SetRunningPair, which sets the field to true.
    node().SetNodeField("running", false);
    // eth1 and eth2 do not appear, as they are members of bond0. Ports are ordered by number, so
    // eth3 comes before eth10, and the VLAN follows its parent eth0.
    const Pairs expected = {{"bond0", "10.1.0.5"},     {"eth0", "192.168.1.20"},
                            {"eth0.10", "172.16.0.1"}, {"eth3", "10.0.3.1"},
                            {"eth10", "10.0.10.1"},    {"wlan0", "10.9.9.9"}};
    // The HA configuration is not read while the HA core does not run.
    EXPECT_EQ(expected, AsPairs(GetLocalNetInterfaceInfo(false)));
    EXPECT_EQ(expected, AsPairs(GetLocalNetInterfaceInfo(true)));
    EXPECT_TRUE(Texts("ERROR").empty());
}

TEST_F(FactsTest, LocalAddressesWhileHARuns) {
    SetNetwork(kOvsNetwork);
    SetRunningPair("host0");
    // ovs_eth3 has no address and is still listed, with an empty text, so users of the list must
    // expect empty addresses.
    const Pairs own = {{"ovs_bond1", "10.1.0.5"}, {"ovs_eth0", "192.168.1.20"}, {"ovs_eth3", ""}};
    Pairs withHeartbeat = own;
    // The heartbeat entry carries the name from the configuration, eth3, and not the ovs_eth3
    // under which the node lists the port. It is added whatever the flag says.
    withHeartbeat.emplace_back("eth3", "169.254.1.1");
    EXPECT_EQ(withHeartbeat, AsPairs(GetLocalNetInterfaceInfo(false)));
    Pairs withHA = withHeartbeat;
    // Slot 0 is enabled, slot 1 and bond slot 0 are not; bond slot 11 is.
    withHA.emplace_back("eth0", "192.168.1.100");
    // HA addresses come after the heartbeat entry, the plain slots before the bond slots.
    withHA.emplace_back("bond3", "10.3.0.100");
    EXPECT_EQ(withHA, AsPairs(GetLocalNetInterfaceInfo(true)));

    // As host1 this node's heartbeat address is drbd_ip1.
    SetRunningPair("host1");
    // The node's own interfaces are the same for either member; only the heartbeat address depends
    // on whether the node is host0 or host1.
    Pairs asHost1 = own;
    asHost1.emplace_back("eth3", "169.254.1.2");
    EXPECT_EQ(asHost1, AsPairs(GetLocalNetInterfaceInfo(false)));
    EXPECT_TRUE(Texts("ERROR").empty());
}

TEST_F(FactsTest, LocalAddressesWithoutHAConfiguration) {
    SetNetwork(kOvsNetwork);
    SetRunningPair("host0");
    node().Remove(kConf);
    const Pairs own = {{"ovs_bond1", "10.1.0.5"}, {"ovs_eth0", "192.168.1.20"}, {"ovs_eth3", ""}};
    // Losing the configuration costs the heartbeat and HA entries, but the node's own addresses
    // are still returned, with a single error line.
    EXPECT_EQ(own, AsPairs(GetLocalNetInterfaceInfo(true)));
    EXPECT_EQ((std::vector<std::string>{"Failed to load ha configs"}), Texts("ERROR"));
}

TEST_F(FactsTest, LocalAddressesAreCutToFit) {
    // Without a network state the heartbeat entry is the only one left in the list.
    node().Remove(kNetwork);
    node().SetNodeField("running", true);
    node().SetNodeField("local", "hostname", "alpha");
    // The interface name has 19 characters and is cut to the first 15, "interface_of_tw". The
    // address of 63 characters is kept whole.
    SetConf("host0=alpha\ndrbd_if=interface_of_twenty\ndrbd_ip0=" + std::string(63, '1') + "\n");
    std::vector<HA_NETIF> list = GetLocalNetInterfaceInfo(false);
    ASSERT_EQ(1u, list.size());
    EXPECT_STREQ("interface_of_tw", list[0].szName);
    EXPECT_EQ(std::string(63, '1'), list[0].szIP);
}

TEST_F(FactsTest, IsLocalIpAddress) {
    // One IPv4 and one IPv6 address on ports and one address on a bond, so each kind of own
    // address can be looked up.
    SetNetwork(R"({"interfaces": {"eth0": {"ip": "192.168.1.20"}, "eth1": {"ip": "fe80::a"},
                                  "bond0": {"kind": "bond", "ip": "10.1.0.5"}}})");
    SetRunningPair("host0");
    struct Case {
        const char* address;
        bool withoutHA;
        bool withHA;
    };
    const Case cases[] = {
        {"192.168.1.20", true, true},
        {"fe80::a", true, true},
        // The heartbeat address is known while the HA core runs, whatever the flag.
        {"169.254.1.1", true, true},
        // The peer's heartbeat address is not this node's.
        {"169.254.1.2", false, false},
        // HA addresses only with the flag; disabled slots never.
        {"192.168.1.100", false, true},
        {"10.3.0.100", false, true},
        {"10.0.10.100", false, false},
        {"10.1.0.100", false, false},
        // Whole text, case-sensitive.
        {"FE80::A", false, false},
        {"192.168.1.2", false, false},
        {"192.168.1.200", false, false},
        {"", false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.withoutHA, IsLocalIpAddress(c.address, false)) << c.address;
        EXPECT_EQ(c.withHA, IsLocalIpAddress(c.address, true)) << c.address;
    }
    // Once the HA core stops, the heartbeat and HA addresses are no longer local, even with the
    // flag set. The bond's own address still is.
    node().SetNodeField("running", false);
    EXPECT_FALSE(IsLocalIpAddress("169.254.1.1", false));
    EXPECT_FALSE(IsLocalIpAddress("192.168.1.100", true));
    EXPECT_TRUE(IsLocalIpAddress("10.1.0.5", false));
}

TEST_F(FactsTest, IsIpAddress) {
    // The text must be one complete address: 10.0.0 lacks a part, 256 is over the limit of 255,
    // and a leading space is not skipped.
    const std::pair<const char*, bool> cases[] = {
        {"10.0.0.1", true},    {"fe80::1", true}, {"::1", true},       {"10.0.0", false},
        {"10.0.0.256", false}, {"", false},       {"nas-left", false}, {" 10.0.0.1", false},
    };
    for (const auto& c : cases) {
        node().ClearLog();
        EXPECT_EQ(c.second, IsIpAddress(c.first)) << c.first;
        std::vector<std::string> expected;
        // A refused text gives exactly one error that quotes it, an accepted one gives none, so a
        // caller that merely probes a text also writes to the log.
        if (!c.second) {
            expected.push_back(std::string("IP address '") + c.first + "' is invalid");
        }
        EXPECT_EQ(expected, Texts("ERROR")) << c.first;
    }
}

// ---- Manual address -----------------------------------------------------------------------------

TEST_F(FactsTest, SetManualIP) {
    // Starts with DHCP on and with another address and netmask, so that each of the three changes
    // is visible.
    SetNetwork(
        R"({"interfaces": {"eth0": {"ip": "10.0.0.9", "mask": "255.0.0.0", "dhcp": true}}})");
    ASSERT_TRUE(setManualIP("eth0", "192.168.7.7", "255.255.255.0"));
    QUEL_NET_IF_INFO info;
    // Read back through the platform, which shows that the new values are stored in the state and
    // not just accepted.
    ASSERT_EQ(1, QUELNetIFGetInfo("eth0", &info, nullptr));
    EXPECT_STREQ("192.168.7.7", info.szIP);
    EXPECT_STREQ("255.255.255.0", info.szMask);
    EXPECT_EQ(0, info.dhcp);
    EXPECT_TRUE(Texts("ERROR").empty());
}

TEST_F(FactsTest, SetManualIPFailures) {
    // Kept as text to show below that a failed call leaves the file exactly as it was.
    const std::string before = R"({"interfaces": {"eth0": {"ip": "10.0.0.9"}}})";
    SetNetwork(before);
    struct Case {
        const char* ifname;
        const char* ip;
        const char* mask;
        const char* error;
    };
    const Case cases[] = {
        // 16 characters do not fit the record's name, 20 not its address or netmask.
        {"interface_sixteen", "10.0.0.1", "255.0.0.0", "HASnprintf failed"},
        {"abcdefghijklmnop", "10.0.0.1", "255.0.0.0", "HASnprintf failed"},
        {"eth0", "10.000.000.000.00001", "255.0.0.0", "HASnprintf failed"},
        {"eth0", "10.0.0.1", "255.255.255.000000000", "HASnprintf failed"},
        // The platform refuses what it does not know.
        {"eth1", "10.0.0.1", "255.0.0.0", "QUELNetSetCard1() failed. [0x0D00 network/state.cpp:"},
        {"eth0", "10.0.0", "255.0.0.0", "QUELNetSetCard1() failed. [0x0D00 network/addr.cpp:"},
        {"eth0", "10.0.0.1", "255.0.255.0", "QUELNetSetCard1() failed. [0x0D00 network/addr.cpp:"},
    };
    for (const Case& c : cases) {
        node().ClearLog();
        EXPECT_FALSE(setManualIP(c.ifname, c.ip, c.mask)) << c.ifname << " " << c.ip;
        std::vector<std::string> errors = Texts("ERROR");
        ASSERT_EQ(1u, errors.size()) << c.ifname << " " << c.ip;
        // Compared as a prefix, because the platform errors go on with a source line number.
        EXPECT_EQ(0u, errors[0].find(c.error)) << errors[0];
        EXPECT_EQ(before, node().ReadFile(kNetwork));
    }
    // The longest name that fits is handed on whole.
    SetNetwork(R"({"interfaces": {"eth0": {}, "abcdefghijklmno": {}}})");
    // 15 characters, one fewer than the shortest name refused above.
    ASSERT_TRUE(setManualIP("abcdefghijklmno", "10.0.0.1", "255.0.0.0"));
    QUEL_NET_IF_INFO info;
    ASSERT_EQ(1, QUELNetIFGetInfo("abcdefghijklmno", &info, nullptr));
    EXPECT_STREQ("10.0.0.1", info.szIP);
}

}  // namespace
