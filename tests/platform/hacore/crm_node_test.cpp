// The HA core's cluster membership of a node and the admin epoch: a member only while the stack
// runs on this node, the epoch raised one by one and kept with the rest of the state.
#include <quelplatform/hacore.h>
#include <quelplatform/qlibc.h>

#include "node_root.h"

namespace {

class HacoreCrmNodeTest : public quelha_test::NodeRootTest {};

TEST_F(HacoreCrmNodeTest, NodesAreMembersWhileTheStackRuns) {
    node().SetNodeField("local", "hostname", "node-a");
    EXPECT_EQ(0, HACrmIsNodeExist(HA_NODE_LOCAL));
    EXPECT_EQ(0, HACrmIsNodeExist(HA_NODE_REMOTE));
    node().SetNodeField("running", true);
    EXPECT_EQ(1, HACrmIsNodeExist(HA_NODE_LOCAL));
    EXPECT_EQ(1, HACrmIsNodeExist(HA_NODE_REMOTE));
    for (int bad : {0, 5, -1}) {
        EXPECT_EQ(-1, HACrmIsNodeExist(bad));
        EXPECT_EQ(QLIBC_ERR_INVALID, QLIBCErrGet());
    }
}

TEST_F(HacoreCrmNodeTest, AdminEpochRisesOnlyOnARunningStack) {
    EXPECT_EQ(-1, HACrmIncreaseAdminEpoch());
    EXPECT_FALSE(node().NodeState().isMember("admin_epoch"));
    node().SetNodeField("running", true);
    node().SetNodeField("local", "hostname", "node-a");
    EXPECT_EQ(0, HACrmIncreaseAdminEpoch());
    EXPECT_EQ(0, HACrmIncreaseAdminEpoch());
    const Json::Value state = node().NodeState();
    EXPECT_EQ(2, state["admin_epoch"].asInt());
    EXPECT_EQ("node-a", state["nodes"]["local"]["hostname"].asString());
}

}  // namespace
