// The fake crm_node of the test support: a reboot or power-off message reaches the named node's
// power record only, and a node or message it does not know is refused.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <quelha/ha_peer_cmd.h>
#include <quelplatform/hacore.h>

#include "crm_node_support.h"
#include "node_root.h"
#include "records_support.h"

namespace {

class CrmNodeSupportTest : public quelha_test::NodeRootTest {
  protected:
    void SetUp() override {
        NodeRootTest::SetUp();
        AddPeer();
        quelha_test::InstallCrmNode(node(), {{"node-a", &node()}, {"node-b", &peer()}});
    }

    static std::vector<Json::Value> PowerLog(const quelha_test::NodeRoot& root) {
        if (!root.Exists("/.platform/power.log")) {
            return {};
        }
        return quelha_test::JsonLines(root, "/.platform/power.log");
    }
};

TEST_F(CrmNodeSupportTest, RebootAndPowerOffReachTheNamedNode) {
    ASSERT_EQ(0, QUELHASetConf(HA_CONF_REMOTE_SERVER_NAME, 0, "node-b"));
    peer().MakeDir("/.platform/inbox");
    EXPECT_EQ(1, HARebootRemote());
    EXPECT_EQ(1, HAPoweroffRemote());
    const std::vector<Json::Value> lines = PowerLog(peer());
    ASSERT_EQ(2u, lines.size());
    EXPECT_EQ(1, lines[0]["reboot"].asInt());
    EXPECT_EQ(0, lines[1]["reboot"].asInt());
    EXPECT_EQ(0, lines[1]["flags"].asInt());
    EXPECT_TRUE(PowerLog(node()).empty());
}

TEST_F(CrmNodeSupportTest, UnknownNodesAndMessagesAreRefused) {
    ASSERT_EQ(0, QUELHASetConf(HA_CONF_REMOTE_SERVER_NAME, 0, "node-c"));
    peer().MakeDir("/.platform/inbox");
    EXPECT_EQ(0, HARebootRemote());
    EXPECT_TRUE(PowerLog(peer()).empty());
    EXPECT_TRUE(PowerLog(node()).empty());
}

}  // namespace
