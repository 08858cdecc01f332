// The node info set written on node A arrives on node B, through A's message and B's receiver,
// as B's copy of the peer's set, and B reads it as the peer's.
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>

#include <quelha/cib_node_info.h>
#include <quelplatform/hacore.h>
#include <quelplatform/quelenv.h>

#include "node_root.h"
#include "two_node.h"

namespace {

using quelha_test::TwoNodeHarness;
using quelha_test::TwoNodeTest;

class InfoSetTest : public TwoNodeTest {
  protected:
    TwoNodeHarness::Options HarnessOptions() const override {
        TwoNodeHarness::Options options;
        options.rsyncDaemons = false;
        return options;
    }
};

TEST_F(InfoSetTest, NodeInfoSetArrivesAsThePeersCopy) {
    a().SetNodeField("ha_status", HA_STATUS_HEALTHY);
    a().WriteFile("/.platform/system.json",
                  R"({"serial": "SN-OF-A", "version": "5.1.2", "mem_size_kb": 4194304,
                      "temperature": 38, "component_fail": {"1": 512}})");
    a().WriteFile("/var/packages/Pairvault/INFO", "version=2.0.3\n");
    a().Activate();
    ASSERT_EQ(0, SetCibNodeInfo());
    const std::string sent = a().ReadFile("/tmp/ha/info_node.local");
    ASSERT_FALSE(sent.empty());

    // The receiver of B handles the message in a process of its own: up to 20 s.
    for (int i = 0; i < 2000 && b().ReadFile("/tmp/ha/info_node.remote") != sent; ++i) {
        usleep(10 * 1000);
    }
    EXPECT_EQ(sent, b().ReadFile("/tmp/ha/info_node.remote"));
    EXPECT_FALSE(b().Exists("/tmp/ha/info_node.local"));

    b().Activate();
    const Json::Value info = GetCibNodeInfo(HA_NODE_REMOTE);
    EXPECT_EQ("SN-OF-A", info["NODE_SN"].asString());
    EXPECT_EQ(38, info["NODE_THERMAL"].asInt());
    EXPECT_EQ("2", info["NODE_FAN"].asString());
    EXPECT_EQ(4096u, info["NODE_MEMSIZE"].asUInt());
    EXPECT_EQ("2.0.3", info["NODE_PKG_VER"].asString());
    a().Activate();
}

}  // namespace
