// The interface and space info sets written on node A arrive on node B, through A's messages and
// B's receiver, as B's copies of the peer's sets; B reads them with every key of its JSON type and
// compares A's interfaces by their node-independent names.
#include <gtest/gtest.h>

#include <string>

#include <quelha/cib_if_info.h>
#include <quelha/cib_space_info.h>
#include <quelplatform/hacore.h>

#include "info_set_pair.h"
#include "node_root.h"
#include "two_node.h"

namespace {

// A runs Open vSwitch: its bond and its ports carry the prefix.
const char kNetworkA[] = R"({"interfaces": {
    "eth1": {"link": "up"}, "eth2": {"link": "down"},
    "ovs_eth0": {"kind": "ovs_port", "ip": "10.0.0.5", "mask": "255.255.255.0", "link": "up"},
    "ovs_eth1": {"kind": "ovs_port", "link": "up"}, "ovs_eth2": {"kind": "ovs_port"},
    "ovs_bond1": {"kind": "ovs_bond", "ip": "10.1.0.5", "mask": "255.255.0.0", "link": "up"}},
  "ovs": {"running": true,
          "bonds": {"ovs_bond1": {"mode": "balance-slb", "slaves": ["eth1", "eth2"]}}}})";

// volume_1 has status_flags 2 and no entry in mounts; volume_2 has no flags but a mount whose
// state is 0. The test expects the first to read as degraded and the second as crashed.
const char kStorageA[] = R"({
  "spaces": {"/dev/vg1/volume_1": {"type": 1, "pool_path": "/dev/vg1", "status_flags": 2},
             "/dev/vg1/volume_2": {"type": 1, "pool_path": "/dev/vg1"}},
  "mounts": [{"name": "volume_2", "path": "/dev/vg1/volume_2", "state": 0}]})";

using IfSpaceInfoSetTest = quelha_test::InfoSetPairTest;

TEST_F(IfSpaceInfoSetTest, BothSetsArriveAsThePeersCopies) {
    // Set before the sets are written, because a healthy pair sends its info sets to the peer.
    a().SetNodeField("ha_status", HA_STATUS_HEALTHY);
    a().WriteFile("/.platform/network.json", kNetworkA);
    a().WriteFile("/.platform/storage.json", kStorageA);
    a().Activate();
    ASSERT_EQ(0, SetCibIfInfo());
    ASSERT_EQ(0, SetCibSpaceInfo());
    EXPECT_TRUE(Arrives("/tmp/ha/info_if.local", "/tmp/ha/info_if.remote"));
    EXPECT_TRUE(Arrives("/tmp/ha/info_space.local", "/tmp/ha/info_space.remote"));

    // From here the library calls act as B, so HA_NODE_REMOTE means A and the reads use the copies
    // that have just arrived.
    b().Activate();
    const Json::Value interfaces = GetCibIfInfo(HA_NODE_REMOTE);
    ASSERT_TRUE(interfaces.isArray());
    ASSERT_FALSE(interfaces.empty());
    bool sawBond = false;
    for (const Json::Value& entry : interfaces) {
        // A const lookup of an absent key gives null, so this fails for a missing key as well as
        // for a value of another type.
        for (const char* key : {"IF_ID", "IF_IP", "IF_MASK", "IF_STATUS"}) {
            EXPECT_TRUE(entry[key].isString()) << key;
        }
        const Json::Value unbiased = GetUnbiasedCibIFInfo(entry);
        // compare gives 0 only when the name starts with the prefix: ovs_eth0 must have become
        // eth0, while a plain eth1 passes as it is.
        EXPECT_NE(0, unbiased["IF_ID"].asString().compare(0, 4, "ovs_"))
            << unbiased["IF_ID"].asString();
        if (entry["IF_ID"].asString() == "ovs_bond1") {
            // Without this flag, a set lacking the bond would skip the checks below and still
            // pass.
            sawBond = true;
            EXPECT_EQ("bond1", unbiased["IF_ID"].asString());
            EXPECT_EQ("10.1.0.5", entry["IF_IP"].asString());
            EXPECT_EQ("On", entry["IF_STATUS"].asString());
            ASSERT_TRUE(entry["IF_SLAVES"].isArray());
            ASSERT_EQ(2u, entry["IF_SLAVES"].size());
            EXPECT_EQ("eth1", unbiased["IF_SLAVES"][0]["IF_ID"].asString());
            EXPECT_EQ("eth2", unbiased["IF_SLAVES"][1]["IF_ID"].asString());
        }
    }
    EXPECT_TRUE(sawBond) << b().ReadFile("/tmp/ha/info_if.remote");
    // The test writes no set on B, so B's local one must read as null and not fall back to A's
    // copy.
    EXPECT_TRUE(GetCibIfInfo(HA_NODE_LOCAL).isNull());

    const Json::Value spaces = GetCibSpaceInfo(HA_NODE_REMOTE);
    ASSERT_TRUE(spaces.isObject());
    EXPECT_EQ(2u, spaces.size());
    // Spaces are keyed by the last part of their path: /dev/vg1/volume_1 is found as volume_1.
    EXPECT_EQ("degraded", spaces["volume_1"].asString());
    EXPECT_EQ("crashed", spaces["volume_2"].asString());
    EXPECT_TRUE(GetCibSpaceInfo(HA_NODE_LOCAL).isNull());
}

}  // namespace
