// Network library stand-in: interface information and the configured MTU from
// ".platform/network.json", their defaults, and the refusal of bad arguments.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include <quelplatform/network.h>
#include <quelplatform/qlibc.h>

#include "network_support.h"
#include "node_root.h"

using quelha_test::NetTest;

namespace {

// Reads interface entries from a JSON state and checks the records, flags, bridge names and MTU
// values derived from them. Each test writes its state through SetNetwork, or through SetEth0 when
// only the fields of eth0 matter, and then queries by name. For the interface record, 1 means
// found, 0 means no such interface and -1 means bad arguments or malformed state. Records are
// often filled with 0x5a beforehand so that a field the library fails to set cannot pass by
// chance.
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
    QUEL_NET_IF_INFO info;
    ASSERT_EQ(1, QUELNetIFGetInfo("eth0", &info, nullptr));
    EXPECT_STREQ("eth0", info.szName);
    EXPECT_STREQ("192.168.1.20", info.szIP);
    EXPECT_STREQ("255.255.255.0", info.szMask);
    EXPECT_STREQ("00:11:32:aa:bb:cc", info.szMac);
    EXPECT_EQ(QUEL_NET_LINK_UP, info.link);
    EXPECT_EQ(9000, info.mtu);
    EXPECT_EQ(1, info.dhcp);
    EXPECT_EQ(1, info.enabled);
    // The entry has mtu 9000 and mtu_config 1500 so that the two cannot be confused: the record
    // carries the MTU in use, this call the configured one.
    EXPECT_EQ(1500, QUELGetMTUSetting("eth0"));

    // The same record is reused, so the empty MAC below also proves that the address of eth0 was
    // not left in it.
    ASSERT_EQ(1, QUELNetIFGetInfo("bond0", &info, nullptr));
    EXPECT_STREQ("bond0", info.szName);
    EXPECT_STREQ("10.1.0.5", info.szIP);
    EXPECT_STREQ("", info.szMac);
    EXPECT_EQ(QUEL_NET_LINK_DOWN, info.link);
    // bond0 names no MTU at all, so both the MTU in use and the configured one become 1500.
    EXPECT_EQ(1500, info.mtu);
    EXPECT_EQ(0, info.dhcp);
    EXPECT_EQ(0, info.enabled);
    EXPECT_EQ(1500, QUELGetMTUSetting("bond0"));
}

TEST_F(NetTest, DefaultsOfAnInterfaceEntry) {
    SetEth0("");
    QUEL_NET_IF_INFO info;
    // With an empty entry each value below must come from a default; the fill keeps stale memory
    // from looking like one.
    memset(&info, 0x5a, sizeof(info));
    ASSERT_EQ(1, QUELNetIFGetInfo("eth0", &info, nullptr));
    EXPECT_STREQ("eth0", info.szName);
    EXPECT_STREQ("", info.szIP);
    EXPECT_STREQ("", info.szMask);
    EXPECT_STREQ("", info.szMac);
    EXPECT_EQ(QUEL_NET_LINK_UNKNOWN, info.link);
    EXPECT_EQ(1500, info.mtu);
    EXPECT_EQ(0, info.dhcp);
    // A missing enabled key means enabled, whereas a missing dhcp key means no DHCP.
    EXPECT_EQ(1, info.enabled);
    EXPECT_EQ(1500, QUELGetMTUSetting("eth0"));
}

TEST_F(NetTest, ConfiguredMtuDefaultsToTheMtuInUse) {
    // The configured MTU is looked up in steps: mtu_config if given, else mtu, else 1500. Here
    // only mtu is present, so 9000 is returned.
    SetEth0("\"mtu\": 9000");
    EXPECT_EQ(9000, QUELGetMTUSetting("eth0"));
    SetEth0("\"mtu\": 9000, \"mtu_config\": 4000");
    EXPECT_EQ(4000, QUELGetMTUSetting("eth0"));
    // 65535 here and 1 below are the ends of the accepted range; 0 and 65536 make the state
    // malformed.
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
        ASSERT_EQ(1, QUELNetIFGetInfo("eth0", &info, nullptr));
        EXPECT_EQ(c.state, info.link);
    }
}

TEST_F(NetTest, UnknownInterfaces) {
    struct Case {
        const char* what;
        const char* network;  // null: no file
    };
    // In each case eth0 is simply absent, which is an answer of 0 and not an error. Names are
    // compared with case, and an entry under bonds does not make an interface.
    const Case cases[] = {
        {"no network state", nullptr},
        {"no interfaces section", R"({"ovs": {"running": true}})"},
        {"another interface", R"({"interfaces": {"eth1": {"link": "up"}}})"},
        {"a name differing in case", R"({"interfaces": {"ETH0": {"link": "up"}}})"},
        {"only a bond setting", R"({"interfaces": {}, "bonds": {"eth0": {}}})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The file of the previous case has to go first, or the case with a null network would
        // read old state.
        node().Remove(kNetwork);
        if (c.network != nullptr) {
            SetNetwork(c.network);
        }
        QUEL_NET_IF_INFO info;
        memset(&info, 0x5a, sizeof(info));
        EXPECT_EQ(0, QUELNetIFGetInfo("eth0", &info, nullptr));
        // The record is cleared even when nothing was found, so the 0x5a bytes must be gone.
        EXPECT_STREQ("", info.szName);
        EXPECT_EQ(0, info.link);
        EXPECT_EQ(0, QUELGetMTUSetting("eth0"));
    }
}

TEST_F(NetTest, InvalidArguments) {
    SetEth0("\"link\": \"up\"");
    QUEL_NET_IF_INFO info;
    // The last name has 16 characters, one more than the longest accepted name of 15.
    const char* const names[] = {nullptr, "", "abcdefghijklmnop"};
    for (const char* name : names) {
        SCOPED_TRACE(name == nullptr ? "null" : name);
        // The error is reset before each call so that the code checked afterwards can only come
        // from that call.
        QLIBCErrSetEx(QLIBC_ERR_NONE, "", 0);
        EXPECT_EQ(-1, QUELNetIFGetInfo(name, &info, nullptr));
        EXPECT_EQ(QLIBC_ERR_INVALID, QLIBCErrGet());
        QLIBCErrSetEx(QLIBC_ERR_NONE, "", 0);
        EXPECT_EQ(-1, QUELGetMTUSetting(name));
        EXPECT_EQ(QLIBC_ERR_INVALID, QLIBCErrGet());
    }
    QLIBCErrSetEx(QLIBC_ERR_NONE, "", 0);
    EXPECT_EQ(-1, QUELNetIFGetInfo("eth0", nullptr, nullptr));
    EXPECT_EQ(QLIBC_ERR_INVALID, QLIBCErrGet());
}

TEST_F(NetTest, LongestNamesAndTextsFit) {
    // These are the longest texts accepted: 15 characters for a name, 63 for an address or mask
    // and 19 for a MAC. They must come back uncut; an address of 64 or a MAC of 20 is refused as
    // malformed state.
    const std::string name(15, 'e');
    const std::string ip(63, '1');
    const std::string mac(19, 'f');
    SetNetwork("{\"interfaces\": {\"" + name + "\": {\"ip\": \"" + ip + "\", \"mask\": \"" + ip +
               "\", \"mac\": \"" + mac + "\"}}}");
    QUEL_NET_IF_INFO info;
    ASSERT_EQ(1, QUELNetIFGetInfo(name.c_str(), &info, nullptr));
    EXPECT_EQ(name, info.szName);
    EXPECT_EQ(ip, info.szIP);
    EXPECT_EQ(ip, info.szMask);
    EXPECT_EQ(mac, info.szMac);
}

}  // namespace

namespace {

// The address record beside the interface record: the plain reading never overrides the
// interface's own address; the HA-aware one gives the HA address while it is on the interface.
TEST_F(NetTest, AddressRecordOfThePlainAndTheHAAwareReading) {
    SetNetwork(R"({"interfaces": {
        "eth0": {"ip": "10.0.0.5", "mask": "255.255.255.0", "ha_ip": "10.0.0.100",
                 "ha_mask": "255.255.255.0"},
        "eth1": {"ip": "10.1.0.5", "mask": "255.255.0.0"}}})");
    struct Case {
        const char* ifname;
        bool ha;
        int flags;
        const char* ip;
        const char* mask;
    };
    // Only the HA-aware call on an interface with ha_ip fills the address record. The plain call
    // ignores ha_ip on eth0, and the HA-aware call on eth1 finds none; both still succeed with
    // flags 0 and empty texts.
    const Case cases[] = {
        {"eth0", false, 0, "", ""},
        {"eth0", true, QUEL_NET_ADDR_FLAG_HA, "10.0.0.100", "255.255.255.0"},
        {"eth1", false, 0, "", ""},
        {"eth1", true, 0, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.ifname) + (c.ha ? " ha" : " plain"));
        QUEL_NET_IF_INFO info;
        QUEL_NET_ADDR_INFO addr;
        // The fill shows that the address record is cleared also when there is no HA address to
        // put in it.
        memset(&addr, 0x5a, sizeof(addr));
        ASSERT_EQ(1, c.ha ? QUELNetIFGetInfoEx(c.ifname, &info, &addr)
                          : QUELNetIFGetInfo(c.ifname, &info, &addr));
        EXPECT_EQ(c.flags, addr.flags);
        EXPECT_STREQ(c.ip, addr.szIP);
        EXPECT_STREQ(c.mask, addr.szMask);
        // The interface record always carries the interface's own address.
        EXPECT_STREQ(std::string(c.ifname) == "eth0" ? "10.0.0.5" : "10.1.0.5", info.szIP);
    }
    QUEL_NET_ADDR_INFO addr;
    QUEL_NET_IF_INFO info;
    // An unknown interface clears the address record too, so a caller does not see the values of
    // an earlier call.
    memset(&addr, 0x5a, sizeof(addr));
    EXPECT_EQ(0, QUELNetIFGetInfoEx("eth9", &info, &addr));
    EXPECT_EQ(0, addr.flags);
    EXPECT_STREQ("", addr.szIP);
}

TEST_F(NetTest, FlagsOfAnInterface) {
    SetNetwork(R"({"interfaces": {
        "eth0": {"link": "up", "enabled": true, "dhcp": true},
        "eth1": {"link": "down", "enabled": false, "bonding_passive": true},
        "eth2": {"link": "unknown"}}})");
    struct Case {
        const char* ifname;
        int up;
        int link;
        int dhcp;
        int passive;
    };
    // Up follows enabled and not the link: eth2 has an unknown link and no enabled key, so it is
    // up by default but has no link. An unknown interface gives 0 for each flag.
    const Case cases[] = {
        {"eth0", 1, 1, 1, 0},
        {"eth1", 0, 0, 0, 1},
        {"eth2", 1, 0, 0, 0},
        {"eth7", 0, 0, 0, 0},  // no such interface
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ifname);
        EXPECT_EQ(c.up, QUELNetIsIFUp(c.ifname));
        EXPECT_EQ(c.link, QUELNetIfIsLink(c.ifname));
        EXPECT_EQ(c.dhcp, BlQUELLnxIsDHCP(c.ifname));
        EXPECT_EQ(c.passive, QUELNetIfIsBondingPassive(c.ifname));
    }
    EXPECT_EQ(-1, QUELNetIsIFUp(nullptr));
    EXPECT_EQ(-1, QUELNetIfIsLink(""));
    // BlQUELLnxIsDHCP has no error result: a null name and broken state both give 0, the same as
    // an interface without DHCP, where QUELNetIsIFUp gives -1.
    EXPECT_EQ(0, BlQUELLnxIsDHCP(nullptr));
    SetNetwork("{broken");
    EXPECT_EQ(-1, QUELNetIsIFUp("eth0"));
    EXPECT_EQ(0, BlQUELLnxIsDHCP("eth0"));
}

TEST_F(NetTest, BridgeOfAnInterface) {
    SetNetwork(R"({"interfaces": {"eth0": {"bridge": "br0"}, "eth1": {},
                                  "br0": {"kind": "bridge", "mtu": 9000}}})");
    QUEL_NET_BRIDGE_INFO bridge;
    // The result tells the cases apart: 2 for an interface in a bridge, 1 for one without a
    // bridge, and -1 for an unknown interface.
    ASSERT_EQ(2, QLIBNETGetBridgeInfo("eth0", &bridge));
    EXPECT_STREQ("br0", bridge.szBridge);
    ASSERT_EQ(1, QLIBNETGetBridgeInfo("eth1", &bridge));
    EXPECT_STREQ("", bridge.szBridge);
    EXPECT_EQ(-1, QLIBNETGetBridgeInfo("eth5", &bridge));
    EXPECT_EQ(-1, QLIBNETGetBridgeInfo("eth0", nullptr));
    // A slash is not allowed in a bridge name, so the state counts as malformed.
    SetNetwork(R"({"interfaces": {"eth0": {"bridge": "a/b"}}})");
    EXPECT_EQ(-1, QLIBNETGetBridgeInfo("eth0", &bridge));
    EXPECT_EQ(QLIBC_ERR_FILE, QLIBCErrGet());
}

TEST_F(NetTest, ConfiguredAddressAndMtuText) {
    SetNetwork(R"({"interfaces": {"eth0": {"ip": "10.0.0.5", "mask": "255.0.0.0",
                                           "mtu": 9000, "mtu_config": 1500},
                                  "eth1": {}}})");
    char ip[16];
    char mask[16];
    ASSERT_EQ(0, QLIBNetGetIfCfg("eth0", ip, sizeof(ip), mask, sizeof(mask)));
    EXPECT_STREQ("10.0.0.5", ip);
    EXPECT_STREQ("255.0.0.0", mask);
    // No address, a buffer too small for it, no such interface.
    EXPECT_EQ(-1, QLIBNetGetIfCfg("eth1", ip, sizeof(ip), mask, sizeof(mask)));
    EXPECT_EQ(-1, QLIBNetGetIfCfg("eth0", ip, 8, mask, sizeof(mask)));
    EXPECT_EQ(-1, QLIBNetGetIfCfg("eth2", ip, sizeof(ip), mask, sizeof(mask)));

    char text[8];
    // The result is the length of the text without its null, 4 for "1500", which is why a buffer
    // of 4 bytes is refused below.
    EXPECT_EQ(4, QUELConfGetMTUValue("eth0", text, sizeof(text)));
    EXPECT_STREQ("1500", text);
    EXPECT_EQ(-1, QUELConfGetMTUValue("eth0", text, 4));
    // An unknown interface is an error here, while QUELGetMTUSetting answers 0 for it.
    EXPECT_EQ(-1, QUELConfGetMTUValue("eth3", text, sizeof(text)));
}

}  // namespace
