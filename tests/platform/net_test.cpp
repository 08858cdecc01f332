// Network library stand-in: interface information and configured MTU from
// ".platform/network.json", its defaults, and the refusal of malformed state and arguments.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include <quelplatform/network.h>
#include <quelplatform/qlibc.h>

#include "node_root.h"

namespace {

// Runs QUELNetIFGetInfo and QUELGetMTUSetting against network state that the tests write as raw
// JSON into the fixture's node root. SetEth0 wraps entry members and hands them to SetNetwork,
// which writes the file that the library calls then read. The results fall into three groups: 1
// (or the MTU) for an interface that is found, 0 for one the state does not have, and -1 with an
// error code for bad arguments or malformed state. The error code is global to the calls, so tests
// that check it reset it first.
const char* const kNetwork = "/.platform/network.json";

class NetTest : public quelha_test::NodeRootTest {
  protected:
    // The text is written as given, with no JSON check, which lets the malformed cases use the
    // same helper as the good ones.
    void SetNetwork(const std::string& text) { node().WriteFile(kNetwork, text); }
    // A network whose only interface eth0 has the given members.
    void SetEth0(const std::string& members) {
        // The members are pasted in unescaped, so the caller supplies quotes and commas: "mtu":
        // 9000 becomes {"interfaces": {"eth0": {"mtu": 9000}}}, and an empty string gives an entry
        // with no members at all.
        SetNetwork("{\"interfaces\": {\"eth0\": {" + members + "}}}");
    }
};

TEST_F(NetTest, InterfaceInformation) {
    SetNetwork(R"({
        "interfaces": {
            "eth0": {"kind": "port", "ip": "192.168.1.20", "mask": "255.255.255.0",
                     "mac": "00:11:32:aa:bb:cc", "link": "up", "mtu": 9000, "mtu_config": 1500,
                     "dhcp": true, "enabled": true},
            "bond0": {"kind": "bond", "ip": "10.1.0.5", "mask": "255.255.0.0", "link": "down",
                      "enabled": false}
        },
        "bonds": {"bond0": {"mode": "active-backup", "slaves": ["eth1", "eth2"]}},
        "vlans": {},
        "ovs": {"running": false}
    })");
    // The same record is used for both interfaces, so values of eth0 that the second call failed
    // to overwrite, such as its MAC or dhcp 1, would show up in the checks of bond0.
    QUEL_NET_IF_INFO info;
    ASSERT_EQ(1, QUELNetIFGetInfo("eth0", &info));
    EXPECT_STREQ("eth0", info.szName);
    EXPECT_STREQ("192.168.1.20", info.szIP);
    EXPECT_STREQ("255.255.255.0", info.szMask);
    EXPECT_STREQ("00:11:32:aa:bb:cc", info.szMac);
    EXPECT_EQ(QUEL_NET_LINK_UP, info.link);
    // The entry gives mtu 9000 and mtu_config 1500, two different numbers, so a mix-up of the MTU
    // in use with the configured one would be caught.
    EXPECT_EQ(9000, info.mtu);
    EXPECT_EQ(1, info.dhcp);
    EXPECT_EQ(1, info.enabled);
    EXPECT_EQ(1500, QUELGetMTUSetting("eth0"));

    ASSERT_EQ(1, QUELNetIFGetInfo("bond0", &info));
    EXPECT_STREQ("bond0", info.szName);
    EXPECT_STREQ("10.1.0.5", info.szIP);
    EXPECT_STREQ("", info.szMac);
    EXPECT_EQ(QUEL_NET_LINK_DOWN, info.link);
    // bond0 has neither mtu nor mtu_config: the MTU in use falls back to 1500, and the configured
    // one follows it.
    EXPECT_EQ(1500, info.mtu);
    EXPECT_EQ(0, info.dhcp);
    EXPECT_EQ(0, info.enabled);
    EXPECT_EQ(1500, QUELGetMTUSetting("bond0"));
}

TEST_F(NetTest, DefaultsOfAnInterfaceEntry) {
    SetEth0("");
    QUEL_NET_IF_INFO info;
    // A nonzero fill makes a default that was never written visible: an untouched int would read
    // 0x5a5a5a5a, not 0 or 1500.
    memset(&info, 0x5a, sizeof(info));
    ASSERT_EQ(1, QUELNetIFGetInfo("eth0", &info));
    EXPECT_STREQ("eth0", info.szName);
    EXPECT_STREQ("", info.szIP);
    EXPECT_STREQ("", info.szMask);
    EXPECT_STREQ("", info.szMac);
    EXPECT_EQ(QUEL_NET_LINK_UNKNOWN, info.link);
    EXPECT_EQ(1500, info.mtu);
    EXPECT_EQ(0, info.dhcp);
    // An interface counts as enabled unless its entry says otherwise, while a missing dhcp counts
    // as off.
    EXPECT_EQ(1, info.enabled);
    EXPECT_EQ(1500, QUELGetMTUSetting("eth0"));
}

// The configured MTU is looked up in steps: mtu_config if present, else mtu, else 1500. With 9000
// and 4000 the answer is 4000; with 9000 alone it is 9000. The values 65535 and 1 are the ends of
// the accepted range, as MalformedStateFails has 65536 and 0 refused.
TEST_F(NetTest, ConfiguredMtuDefaultsToTheMtuInUse) {
    SetEth0("\"mtu\": 9000");
    EXPECT_EQ(9000, QUELGetMTUSetting("eth0"));
    SetEth0("\"mtu\": 9000, \"mtu_config\": 4000");
    EXPECT_EQ(4000, QUELGetMTUSetting("eth0"));
    SetEth0("\"mtu_config\": 65535");
    EXPECT_EQ(65535, QUELGetMTUSetting("eth0"));
    SetEth0("\"mtu\": 1");
    EXPECT_EQ(1, QUELGetMTUSetting("eth0"));
}

TEST_F(NetTest, LinkStates) {
    struct Case {
        const char* link;
        int state;
    };
    const Case cases[] = {
        {"up", QUEL_NET_LINK_UP},
        {"down", QUEL_NET_LINK_DOWN},
        {"unknown", QUEL_NET_LINK_UNKNOWN},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.link);
        SetEth0(std::string("\"link\": \"") + c.link + "\"");
        QUEL_NET_IF_INFO info;
        // ASSERT leaves the whole test, not just this round, so link is not read from a record
        // that the call did not fill.
        ASSERT_EQ(1, QUELNetIFGetInfo("eth0", &info));
        EXPECT_EQ(c.state, info.link);
    }
}

// An interface that cannot be found is an answer, 0, and not a failure, -1. That holds for a
// missing file too, and a bond setting of the same name does not make an interface.
TEST_F(NetTest, UnknownInterfaces) {
    struct Case {
        const char* what;
        const char* network;  // null: no file
    };
    const Case cases[] = {
        {"no network state", nullptr},
        {"no interfaces section", R"({"ovs": {"running": true}})"},
        {"another interface", R"({"interfaces": {"eth1": {"link": "up"}}})"},
        {"a name differing in case", R"({"interfaces": {"ETH0": {"link": "up"}}})"},
        {"only a bond setting", R"({"interfaces": {}, "bonds": {"eth0": {}}})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The file of the previous round has to go first, or the case without a file would still
        // see it.
        node().Remove(kNetwork);
        if (c.network != nullptr) {
            SetNetwork(c.network);
        }
        QUEL_NET_IF_INFO info;
        memset(&info, 0x5a, sizeof(info));
        EXPECT_EQ(0, QUELNetIFGetInfo("eth0", &info));
        // The record is cleared even when nothing is found; otherwise the 0x5a fill would still
        // stand in the name and the link.
        EXPECT_STREQ("", info.szName);
        EXPECT_EQ(0, info.link);
        EXPECT_EQ(0, QUELGetMTUSetting("eth0"));
    }
}

TEST_F(NetTest, InvalidArguments) {
    // eth0 exists and is well formed, so each -1 below can only come from the arguments.
    SetEth0("\"link\": \"up\"");
    QUEL_NET_IF_INFO info;
    // The last name has 16 characters, one more than the 15 that LongestNamesAndTextsFit reads
    // back whole.
    const char* const names[] = {nullptr, "", "abcdefghijklmnop"};
    for (const char* name : names) {
        SCOPED_TRACE(name == nullptr ? "null" : name);
        QLIBCErrSetEx(QLIBC_ERR_NONE, "", 0);
        EXPECT_EQ(-1, QUELNetIFGetInfo(name, &info));
        EXPECT_EQ(QLIBC_ERR_INVALID, QLIBCErrGet());
        // Reset between the two calls, since the code left by the first would otherwise satisfy
        // the check of the second.
        QLIBCErrSetEx(QLIBC_ERR_NONE, "", 0);
        EXPECT_EQ(-1, QUELGetMTUSetting(name));
        EXPECT_EQ(QLIBC_ERR_INVALID, QLIBCErrGet());
    }
    QLIBCErrSetEx(QLIBC_ERR_NONE, "", 0);
    EXPECT_EQ(-1, QUELNetIFGetInfo("eth0", nullptr));
    EXPECT_EQ(QLIBC_ERR_INVALID, QLIBCErrGet());
}

// The upper limits that still fit: 15 characters for a name, 63 for ip and mask, 19 for mac. One
// more of each is refused, the name as an invalid argument and the others as malformed state.
// Comparing with std::string also shows that nothing was cut off.
TEST_F(NetTest, LongestNamesAndTextsFit) {
    const std::string name(15, 'e');
    // A row of 63 digits is no address, yet it is read back unchanged: reading checks the length
    // of ip and mask, not their form.
    const std::string ip(63, '1');
    const std::string mac(19, 'f');
    SetNetwork("{\"interfaces\": {\"" + name + "\": {\"ip\": \"" + ip + "\", \"mask\": \"" + ip +
               "\", \"mac\": \"" + mac + "\"}}}");
    QUEL_NET_IF_INFO info;
    ASSERT_EQ(1, QUELNetIFGetInfo(name.c_str(), &info));
    EXPECT_EQ(name, info.szName);
    EXPECT_EQ(ip, info.szIP);
    EXPECT_EQ(ip, info.szMask);
    EXPECT_EQ(mac, info.szMac);
}

// State that exists but cannot be used gives -1 and QLIBC_ERR_FILE, which callers can tell from
// the 0 of an unknown interface. The cases go from the document as a whole to single members of
// the entry, and then to excessive depth and size.
TEST_F(NetTest, MalformedStateFails) {
    struct Case {
        const char* what;
        // Held as std::string because some cases are put together at run time; a plain pointer
        // would outlive the temporary it points into.
        std::string network;
    };
    // The strict points are easy to loosen by accident: comments, trailing text and duplicate keys
    // are refused, numbers and booleans do not stand in for each other, and an escaped NUL may not
    // shorten a text. The last case is well formed and has eth0, so only its padding of 1024 *
    // 1024 characters makes it fail.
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
        memset(&info, 0x5a, sizeof(info));
        QLIBCErrSetEx(QLIBC_ERR_NONE, "", 0);
        EXPECT_EQ(-1, QUELNetIFGetInfo("eth0", &info));
        EXPECT_EQ(QLIBC_ERR_FILE, QLIBCErrGet());
        EXPECT_STREQ("", info.szName);
        QLIBCErrSetEx(QLIBC_ERR_NONE, "", 0);
        // The MTU call fails on the same cases, even where only ip, link or dhcp is wrong, so the
        // entry is checked as a whole and not just the member asked for.
        EXPECT_EQ(-1, QUELGetMTUSetting("eth0"));
        EXPECT_EQ(QLIBC_ERR_FILE, QLIBCErrGet());
    }
}

// Members are checked only in the entry that is asked for. The bad mtu of eth1 leaves eth0
// readable, whereas a syntax error anywhere fails both.
TEST_F(NetTest, AMalformedEntryDoesNotHideTheOthers) {
    SetNetwork(R"({"interfaces": {"eth0": {"link": "up"}, "eth1": {"mtu": "big"}}})");
    QUEL_NET_IF_INFO info;
    EXPECT_EQ(1, QUELNetIFGetInfo("eth0", &info));
    EXPECT_EQ(-1, QUELNetIFGetInfo("eth1", &info));
}

// The answer goes from not found to down to up within one process, with nothing but the file
// changing between the calls. A cache of the parsed state would break this.
TEST_F(NetTest, NetworkStateIsReadOnEveryCall) {
    QUEL_NET_IF_INFO info;
    EXPECT_EQ(0, QUELNetIFGetInfo("eth0", &info));
    SetEth0("\"link\": \"down\", \"mtu\": 1500");
    ASSERT_EQ(1, QUELNetIFGetInfo("eth0", &info));
    EXPECT_EQ(QUEL_NET_LINK_DOWN, info.link);
    SetEth0("\"link\": \"up\", \"mtu\": 9000");
    ASSERT_EQ(1, QUELNetIFGetInfo("eth0", &info));
    EXPECT_EQ(QUEL_NET_LINK_UP, info.link);
    EXPECT_EQ(9000, QUELGetMTUSetting("eth0"));
}

// A path that exists but cannot be read as a file is a failure, not the missing file that gives 0.
TEST_F(NetTest, StateThatIsAFolderFails) {
    node().MakeDir(kNetwork);
    QUEL_NET_IF_INFO info;
    QLIBCErrSetEx(QLIBC_ERR_NONE, "", 0);
    EXPECT_EQ(-1, QUELNetIFGetInfo("eth0", &info));
    EXPECT_EQ(QLIBC_ERR_FILE, QLIBCErrGet());
}

TEST_F(NetTest, StateOfAnotherNodeRootIsNotSeen) {
    SetEth0("\"link\": \"up\"");
    quelha_test::NodeRoot other("other");
    // From here the library looks in the second root, which has no network state. Activating the
    // first root again brings eth0 back, so the path must be resolved on each call.
    other.Activate();
    QUEL_NET_IF_INFO info;
    EXPECT_EQ(0, QUELNetIFGetInfo("eth0", &info));
    node().Activate();
    EXPECT_EQ(1, QUELNetIFGetInfo("eth0", &info));
}

}  // namespace
