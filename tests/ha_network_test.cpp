// The cluster's interface listing and the node-independent interface name (unit "ha_network").
#include <gtest/gtest.h>

#include <quelha/ha_network.h>
#include <quelplatform/network.h>

#include "network_support.h"
#include "node_root.h"

using quelha_test::NetMoreTest;

namespace {

class FactsTest : public quelha_test::NodeRootTest {};

TEST_F(NetMoreTest, ClusterListingIsTheNetworkListing) {
    SetNetwork(kOvsNetwork);
    QUEL_NET_IF_INFO records[8];
    ASSERT_EQ(4, HANetGetInterfaceInfo(records, 8, QUEL_NIC_ENUM_LAN_PORTS));
    EXPECT_STREQ("ovs_bond1", records[1].szName);
    EXPECT_EQ(-1, HANetGetInterfaceInfo(records, 8, 0));
}

TEST_F(FactsTest, UnbiasedIfname) {
    const std::pair<const char*, const char*> cases[] = {
        {"ovs_bond0", "bond0"},
        {"ovs_eth1", "eth1"},
        {"eth1.100", "eth1"},
        {"eth1", "eth1"},
        {"eth1.", "eth1."},
        {".100", ".100"},
        {"bond0.20", "bond0"},
        {"eth1.2.3", "eth1"},
        {"", ""},
        {".", "."},
        {"ovs_", ""},
        {"ovs_eth0.10", "eth0.10"},
        // "ovs_" anywhere: the first four characters go, wherever it stands.
        {"xovs_eth0", "_eth0"},
        {"ovs", "ovs"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.second, HAUnbiasedIfname(c.first)) << c.first;
    }
}

}  // namespace
