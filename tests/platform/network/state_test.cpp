// Network library stand-in: the network state ".platform/network.json", read on every call from
// the current node root, and the refusal of malformed state by every call that reads it.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include <quelplatform/network.h>
#include <quelplatform/qlibc.h>

#include "network_support.h"
#include "node_root.h"

using quelha_test::NetMoreTest;
using quelha_test::NetTest;

namespace {

// Feeds broken, missing, changing and foreign network state to the library and checks how the
// calls answer. A lookup of one interface checks the entry it was asked for, while calls that work
// on the whole state refuse it for a fault in any of the listed places. Missing state is no error,
// but state that cannot be read or understood gives -1 with the file error. Nothing is kept
// between calls, so each reading follows the file of the node root active at that moment.
TEST_F(NetTest, MalformedStateFails) {
    struct Case {
        const char* what;
        std::string network;
    };
    // Several cases sit just past a limit: 64 characters for an address or mask, 20 for a MAC, and
    // 0 or 65536 for an MTU. The nesting case has matching brackets and must still end in an
    // ordinary error. In the last case the padding alone is 1 MiB, so the text around it takes the
    // file beyond that size.
    const Case cases[] = {
        {"empty file", ""},
        {"not JSON", "eth0 up"},
        {"cut short", R"({"interfaces": {"eth0": {"link": "up"})"},
        {"an array", R"([{"eth0": {}}])"},
        {"trailing text", R"({"interfaces": {"eth0": {}}} x)"},
        {"a comment", "// network\n{\"interfaces\": {\"eth0\": {}}}"},
        {"duplicate keys", R"({"interfaces": {"eth0": {"link": "up", "link": "down"}}})"},
        {"interfaces an array", R"({"interfaces": ["eth0"]})"},
        {"entry not an object", R"({"interfaces": {"eth0": "up"}})"},
        {"ip not a text", R"({"interfaces": {"eth0": {"ip": 17}}})"},
        {"ip too long", "{\"interfaces\": {\"eth0\": {\"ip\": \"" + std::string(64, '1') + "\"}}}"},
        {"mask too long",
         "{\"interfaces\": {\"eth0\": {\"mask\": \"" + std::string(64, '2') + "\"}}}"},
        {"mac too long",
         "{\"interfaces\": {\"eth0\": {\"mac\": \"" + std::string(20, 'a') + "\"}}}"},
        {"ip with a NUL", R"({"interfaces": {"eth0": {"ip": "10.0.0.1\u0000x"}}})"},
        {"unknown link", R"({"interfaces": {"eth0": {"link": "sideways"}}})"},
        {"link a boolean", R"({"interfaces": {"eth0": {"link": true}}})"},
        {"mtu zero", R"({"interfaces": {"eth0": {"mtu": 0}}})"},
        {"mtu too large", R"({"interfaces": {"eth0": {"mtu": 65536}}})"},
        {"mtu a text", R"({"interfaces": {"eth0": {"mtu": "1500"}}})"},
        {"mtu a fraction", R"({"interfaces": {"eth0": {"mtu": 1500.5}}})"},
        {"mtu a boolean", R"({"interfaces": {"eth0": {"mtu": true}}})"},
        {"mtu_config negative", R"({"interfaces": {"eth0": {"mtu_config": -1}}})"},
        {"dhcp a text", R"({"interfaces": {"eth0": {"dhcp": "no"}}})"},
        {"enabled a number", R"({"interfaces": {"eth0": {"enabled": 1}}})"},
        {"unknown kind", R"({"interfaces": {"eth0": {"kind": "wifi"}}})"},
        {"deep nesting",
         "{\"interfaces\": " + std::string(5000, '[') + std::string(5000, ']') + "}"},
        {"too large",
         "{\"interfaces\": {\"eth0\": {}}, \"pad\": \"" + std::string(1024 * 1024, 'p') + "\"}"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetNetwork(c.network);
        QUEL_NET_IF_INFO info;
        // The fill proves that a failure also clears the record, as the empty name below requires.
        memset(&info, 0x5a, sizeof(info));
        QLIBCErrSetEx(QLIBC_ERR_NONE, "", 0);
        EXPECT_EQ(-1, QUELNetIFGetInfo("eth0", &info, nullptr));
        EXPECT_EQ(QLIBC_ERR_FILE, QLIBCErrGet());
        EXPECT_STREQ("", info.szName);
        // The first call has already set the file error, so it is reset to show that the MTU call
        // reports it by itself.
        QLIBCErrSetEx(QLIBC_ERR_NONE, "", 0);
        EXPECT_EQ(-1, QUELGetMTUSetting("eth0"));
        EXPECT_EQ(QLIBC_ERR_FILE, QLIBCErrGet());
    }
}

TEST_F(NetTest, AMalformedEntryDoesNotHideTheOthers) {
    // The text in place of eth1's MTU spoils only lookups of eth1. A check of all entries in the
    // single lookup would make eth0 fail too.
    SetNetwork(R"({"interfaces": {"eth0": {"link": "up"}, "eth1": {"mtu": "big"}}})");
    QUEL_NET_IF_INFO info;
    EXPECT_EQ(1, QUELNetIFGetInfo("eth0", &info, nullptr));
    EXPECT_EQ(-1, QUELNetIFGetInfo("eth1", &info, nullptr));
}

TEST_F(NetTest, NetworkStateIsReadOnEveryCall) {
    QUEL_NET_IF_INFO info;
    // With no file yet the interface is merely unknown, so the result is 0 and not -1.
    EXPECT_EQ(0, QUELNetIFGetInfo("eth0", &info, nullptr));
    SetEth0("\"link\": \"down\", \"mtu\": 1500");
    ASSERT_EQ(1, QUELNetIFGetInfo("eth0", &info, nullptr));
    EXPECT_EQ(QUEL_NET_LINK_DOWN, info.link);
    // The second write changes both link and MTU; a state remembered from the call before would
    // still give a link that is down.
    SetEth0("\"link\": \"up\", \"mtu\": 9000");
    ASSERT_EQ(1, QUELNetIFGetInfo("eth0", &info, nullptr));
    EXPECT_EQ(QUEL_NET_LINK_UP, info.link);
    EXPECT_EQ(9000, QUELGetMTUSetting("eth0"));
}

TEST_F(NetTest, StateThatIsAFolderFails) {
    // A folder in place of the file is not taken for missing state, which would give 0; it exists
    // but cannot be read, so it is an error.
    node().MakeDir(kNetwork);
    QUEL_NET_IF_INFO info;
    QLIBCErrSetEx(QLIBC_ERR_NONE, "", 0);
    EXPECT_EQ(-1, QUELNetIFGetInfo("eth0", &info, nullptr));
    EXPECT_EQ(QLIBC_ERR_FILE, QLIBCErrGet());
}

TEST_F(NetTest, StateOfAnotherNodeRootIsNotSeen) {
    SetEth0("\"link\": \"up\"");
    quelha_test::NodeRoot other("other");
    // Activating the second root, which has no network state, makes eth0 unknown although its
    // entry still exists under the first root.
    other.Activate();
    QUEL_NET_IF_INFO info;
    EXPECT_EQ(0, QUELNetIFGetInfo("eth0", &info, nullptr));
    // Going back to the first root brings the entry back without writing it again.
    node().Activate();
    EXPECT_EQ(1, QUELNetIFGetInfo("eth0", &info, nullptr));
}

TEST_F(NetMoreTest, MalformedStateFailsEveryWholeStateCall) {
    // Most of these entries hold a sound eth0 and put the fault elsewhere: a name with a slash or
    // of 18 characters, a member listed twice, a mode that Open vSwitch does not know. The last
    // one lists e0 to e16, which is 17 members and one more than a bond can hold.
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
        // This call only counts built-in ports, yet a fault in the bonds or ovs section fails it
        // too, because it checks the whole state.
        EXPECT_EQ(-1, QUELNetInternalLanNumGet()) << text;
    }
}

}  // namespace
