// Network library stand-in: address families, and the manual address of an interface stored in the
// network state.
#include <dirent.h>
#include <gtest/gtest.h>
#include <json/json.h>
#include <sys/stat.h>

#include <cstring>
#include <memory>
#include <string>

#include <quelplatform/network.h>
#include <quelplatform/qlibc.h>

#include "network_support.h"
#include "node_root.h"

using quelha_test::NetMoreTest;

namespace {

// Checks how address texts are sorted into IPv4, IPv6 and invalid, then how a manual address gets
// into the network state. Card builds a request, QUELNetSetCard1 rewrites the state file, and the
// result is read back both through QUELNetIFGetInfo and by parsing the file directly. Refused
// requests must leave the file byte for byte as it was.
TEST_F(NetMoreTest, AddressFamilies) {
    struct Case {
        const char* text;
        int type;
    };
    // The whole text has to be an address: a trailing blank, a zone such as %eth0 or a prefix
    // length such as /24 makes it invalid, and so does a ninth group. An IPv6 address ending in
    // dotted IPv4 form is still IPv6.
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

// Zeroing the record and copying at most size - 1 characters keeps each text terminated; a longer
// text is cut silently. Cases that need an unterminated text or another mode therefore change the
// record afterwards.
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
    // eth0 starts with DHCP on and another address, so the change has something to replace, while
    // link, mtu, eth1 and the VLAN are there to be carried over.
    SetNetwork(R"({"interfaces": {"eth0": {"ip": "10.0.0.9", "mask": "255.0.0.0", "dhcp": true,
                                           "link": "up", "mtu": 9000},
                                  "eth1": {"ip": "10.1.0.1"}},
                   "vlans": {"eth0.10": {"base": "eth0", "id": 10}}})");
    // The mode is set explicitly so that the later check shows it was taken over from the old file
    // and not from the defaults for new files.
    chmod(node().Path(kNetwork).c_str(), 0640);
    QUEL_NET_CARD card = Card("eth0", "192.168.5.7", "255.255.254.0");
    ASSERT_EQ(0, QUELNetSetCard1(&card, 0));

    QUEL_NET_IF_INFO info;
    ASSERT_EQ(1, QUELNetIFGetInfo("eth0", &info, nullptr));
    EXPECT_STREQ("192.168.5.7", info.szIP);
    EXPECT_STREQ("255.255.254.0", info.szMask);
    // Setting a manual address also turns DHCP off.
    EXPECT_EQ(0, info.dhcp);
    EXPECT_EQ(QUEL_NET_LINK_UP, info.link);
    EXPECT_EQ(9000, info.mtu);
    ASSERT_EQ(1, QUELNetIFGetInfo("eth1", &info, nullptr));
    EXPECT_STREQ("10.1.0.1", info.szIP);

    // The whole document is kept, with the file's mode, and nothing is left beside it.
    Json::Value state;
    std::string errors;
    const std::string text = node().ReadFile(kNetwork);
    // newCharReader hands ownership to the caller, hence the unique_ptr.
    std::unique_ptr<Json::CharReader> reader(Json::CharReaderBuilder().newCharReader());
    // Parsed here without the library, so the check covers what is really in the file, including
    // the vlans section that QUELNetIFGetInfo does not report.
    ASSERT_TRUE(reader->parse(text.data(), text.data() + text.size(), &state, &errors)) << text;
    EXPECT_EQ(10, state["vlans"]["eth0.10"]["id"].asInt());
    EXPECT_EQ("192.168.5.7", state["interfaces"]["eth0"]["ip"].asString());
    EXPECT_FALSE(state["interfaces"]["eth0"]["dhcp"].asBool());
    struct stat st;
    ASSERT_EQ(0, stat(node().Path(kNetwork).c_str(), &st));
    // The mask keeps the permission bits and drops the file type that st_mode also holds.
    EXPECT_EQ(0640u, st.st_mode & 0777);
    DIR* dir = opendir(node().Path("/.platform").c_str());
    ASSERT_NE(nullptr, dir);
    while (struct dirent* entry = readdir(dir)) {
        // The trailing dot matters: network.json itself does not match, but a leftover such as
        // network.json.tmp would.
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
    // Every byte of the array is filled, so no terminator is left and the call has to notice that
    // within the array's size.
    memset(unterminated.card.szName, 'e', sizeof(unterminated.card.szName));
    cases.push_back(unterminated);
    Case longIp = {"unterminated address", Card("eth0", "10.0.0.1", "255.0.0.0"), 0};
    memset(longIp.card.szIP, '1', sizeof(longIp.card.szIP));
    cases.push_back(longIp);
    for (const Case& c : cases) {
        QLIBCErrSetEx(QLIBC_ERR_NONE, "", 0);
        EXPECT_EQ(-1, QUELNetSetCard1(&c.card, c.flags)) << c.what;
        EXPECT_EQ(QLIBC_ERR_INVALID, QLIBCErrGet()) << c.what;
        // Comparing the text, not the parsed values, also rules out a rewrite with the same
        // content.
        EXPECT_EQ(before, node().ReadFile(kNetwork)) << c.what;
    }
    EXPECT_EQ(-1, QUELNetSetCard1(nullptr, 0));

    // A state that is not a document is left as it is.
    SetNetwork("{\"interfaces\": ");
    QUEL_NET_CARD card = Card("eth0", "10.0.0.1", "255.0.0.0");
    EXPECT_EQ(-1, QUELNetSetCard1(&card, 0));
    // The request is fine this time, so the error is that of the file and not QLIBC_ERR_INVALID.
    EXPECT_EQ(QLIBC_ERR_FILE, QLIBCErrGet());
    EXPECT_EQ("{\"interfaces\": ", node().ReadFile(kNetwork));
    // Without a network state there is no interface to give the address to.
    node().Remove(kNetwork);
    EXPECT_EQ(-1, QUELNetSetCard1(&card, 0));
    // The failed call must not create a state file either.
    EXPECT_FALSE(node().Exists(kNetwork));
}

}  // namespace
