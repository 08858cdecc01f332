// Network library stand-in: the configured MTU, the MTU in effect and the removal of addresses,
// each changing only its interface's entry.
#include <gtest/gtest.h>

#include <cstring>

#include <quelplatform/network.h>
#include <quelplatform/qlibc.h>

#include "network_support.h"
#include "node_root.h"

using quelha_test::NetTest;

namespace {

// Changes the configured MTU, the MTU in effect, the addresses and the DHCP setting of single
// interfaces, then reads them back. The starting state matters: eth0 has an mtu_config of its own,
// while eth1 has only mtu 9000, from which its configured MTU is derived. Refused calls are
// followed by a read that shows the old value still stands.
const char* const kTwoPorts = R"({"interfaces": {
    "eth0": {"ip": "10.0.0.5", "mask": "255.0.0.0", "ha_ip": "10.0.0.9", "ha_mask": "255.0.0.0",
             "mtu": 1500, "mtu_config": 1500},
    "eth1": {"ip": "10.1.0.5", "mask": "255.255.0.0", "mtu": 9000}}})";

TEST_F(NetTest, MtuChanges) {
    SetNetwork(kTwoPorts);
    ASSERT_EQ(0, QUELConfSetMTUValue("eth0", "9000"));
    EXPECT_EQ(9000, QUELGetMTUSetting("eth0"));
    QUEL_NET_ETH_INFO eth;
    ASSERT_EQ(0, QUELNetGetEthInfo("eth0", &eth));
    // The configured value is now 9000, but the MTU in effect stays at 1500 until QUELNetSetMTUEth
    // changes it.
    EXPECT_EQ(1500, eth.mtu);
    ASSERT_EQ(0, QUELNetSetMTUEth("eth0", 9000));
    ASSERT_EQ(0, QUELNetGetEthInfo("eth0", &eth));
    EXPECT_EQ(9000, eth.mtu);
    // The MTU in effect leaves the configured one as it was, the default included.
    ASSERT_EQ(0, QUELNetSetMTUEth("eth1", 1500));
    // eth1 has no mtu_config, so its 9000 came from mtu. Lowering mtu alone would drag the
    // configured value down to 1500; the change has to preserve 9000.
    EXPECT_EQ(9000, QUELGetMTUSetting("eth1"));

    // 67 and 65536 lie just outside what may be set. The text must be plain digits: a sign, a
    // blank, a unit or a leading zero is refused, even where the number itself would do.
    const char* const refusedTexts[] = {"67", "65536", "", "9k", "-1500", " 1500", "015000"};
    for (const char* text : refusedTexts) {
        SCOPED_TRACE(text);
        EXPECT_EQ(-1, QUELConfSetMTUValue("eth0", text));
        EXPECT_EQ(QLIBC_ERR_INVALID, QLIBCErrGet());
    }
    EXPECT_EQ(-1, QUELConfSetMTUValue("eth0", nullptr));
    EXPECT_EQ(-1, QUELNetSetMTUEth("eth0", 67));
    EXPECT_EQ(-1, QUELNetSetMTUEth("eth0", 65536));
    EXPECT_EQ(-1, QUELNetSetMTUEth("eth5", 1500));
    EXPECT_EQ(9000, QUELGetMTUSetting("eth0"));
}

TEST_F(NetTest, FlushRemovesTheAddressesOfOneInterface) {
    SetNetwork(kTwoPorts);
    ASSERT_EQ(0, QUELNetFlushIP("-4", "eth0"));
    QUEL_NET_IF_INFO info;
    QUEL_NET_ADDR_INFO addr;
    ASSERT_EQ(1, QUELNetIFGetInfoEx("eth0", &info, &addr));
    EXPECT_STREQ("", info.szIP);
    EXPECT_STREQ("", info.szMask);
    // The entry started with ha_ip and ha_mask as well, and no flag may remain after the flush.
    EXPECT_EQ(0, addr.flags);
    ASSERT_EQ(1, QUELNetIFGetInfo("eth1", &info, nullptr));
    EXPECT_STREQ("10.1.0.5", info.szIP);
    EXPECT_EQ(-1, QUELNetFlushIP("-6", "eth1"));
    EXPECT_EQ(-1, QUELNetFlushIP(nullptr, "eth1"));
    EXPECT_EQ(-1, QUELNetFlushIP("-4", "eth9"));
    // Read again because the refused calls named eth1, whose address must have survived them.
    ASSERT_EQ(1, QUELNetIFGetInfo("eth1", &info, nullptr));
    EXPECT_STREQ("10.1.0.5", info.szIP);
}

TEST_F(NetTest, CardSettingTakesDhcp) {
    SetNetwork(kTwoPorts);
    QUEL_NET_CARD card;
    // Zeroing leaves the address and mask empty, as DHCP mode requires.
    memset(&card, 0, sizeof(card));
    card.mode = QUEL_NET_CARD_MODE_DHCP;
    strcpy(card.szName, "eth1");
    ASSERT_EQ(0, QUELNetSetCard1(&card, 0));
    QUEL_NET_IF_INFO info;
    ASSERT_EQ(1, QUELNetIFGetInfo("eth1", &info, nullptr));
    EXPECT_EQ(1, info.dhcp);
    // Switching to DHCP drops the stored manual address 10.1.0.5.
    EXPECT_STREQ("", info.szIP);
    // DHCP with an address given is no setting the platform knows.
    strcpy(card.szIP, "10.0.0.1");
    EXPECT_EQ(-1, QUELNetSetCard1(&card, 0));
    EXPECT_EQ(QLIBC_ERR_INVALID, QLIBCErrGet());
    card.mode = 7;
    // The address is emptied again so that the unknown mode is the only thing wrong.
    card.szIP[0] = '\0';
    EXPECT_EQ(-1, QUELNetSetCard1(&card, 0));
}

TEST_F(NetTest, ChangesOfOneInterfaceDoNotNeedTheOthersWellFormed) {
    SetNetwork(R"({"interfaces": {"eth0": {"mtu": 1500}, "eth1": {"mtu": "big"}}})");
    EXPECT_EQ(0, QUELNetSetMTUEth("eth0", 9000));
    // The new value would replace the bad mtu, yet the call fails: the entry is checked before it
    // is changed.
    EXPECT_EQ(-1, QUELNetSetMTUEth("eth1", 9000));
    EXPECT_EQ(QLIBC_ERR_FILE, QLIBCErrGet());
}

}  // namespace
