// Network library stand-in: the Ethernet information of an interface.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include <quelplatform/network.h>
#include <quelplatform/qlibc.h>

#include "network_support.h"
#include "node_root.h"

using quelha_test::NetMoreTest;

namespace {

// Checks how QUELNetGetEthInfo fills the Ethernet record of a port, what it gives when the state
// names no speeds, and what it leaves behind on failure. Each test first installs its own network
// state with SetNetwork and then queries it by interface name.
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
    // The 0x5a fill makes leftover bytes visible: the failed lookup of eth9 must still clear the
    // record, giving an empty name and speed 0.
    memset(&eth, 0x5a, sizeof(eth));
    EXPECT_EQ(-1, QUELNetGetEthInfo("eth9", &eth));
    EXPECT_STREQ("", eth.szName);
    EXPECT_EQ(0, eth.speed);
    EXPECT_EQ(-1, QUELNetGetEthInfo(nullptr, &eth));
    EXPECT_EQ(-1, QUELNetGetEthInfo("", &eth));
    EXPECT_EQ(-1, QUELNetGetEthInfo("eth0", nullptr));
    // 1.5 is a number but not a whole one, so the state is malformed and the file error is
    // reported.
    SetNetwork(R"({"interfaces": {"eth0": {"speed": 1.5}}})");
    EXPECT_EQ(-1, QUELNetGetEthInfo("eth0", &eth));
    EXPECT_EQ(QLIBC_ERR_FILE, QLIBCErrGet());
}

}  // namespace
