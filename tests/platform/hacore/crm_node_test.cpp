// The HA core's cluster membership of a node and the admin epoch: a member only while the stack
// runs on this node, the epoch raised one by one and kept with the rest of the state; this node
// online in a running cluster runs the configured resources.
#include <string>
#include <vector>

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

TEST_F(HacoreCrmNodeTest, ThisNodeOnlineRunsTheConfiguredResourcesOfARunningCluster) {
    Json::Value configured(Json::arrayValue);
    Json::Value plain;
    plain["id"] = "DUMMY_START";
    configured.append(plain);
    Json::Value set;
    set["id"] = "ms_drbd";
    set["set"] = "Master/Slave Set";
    set["member"] = "drbd_r0";
    configured.append(set);
    Json::Value last;
    last["id"] = "DUMMY_END";
    configured.append(last);
    node().SetNodeField("crm_resources", configured);
    node().SetNodeField("local", "hostname", "node-a");
    node().SetNodeField("remote", "hostname", "node-b");

    // Without a running stack nothing starts.
    ASSERT_EQ(1, HACrmOnline(HA_NODE_LOCAL));
    EXPECT_EQ(0, HACrmIsResourceRunning("DUMMY_END"));

    node().SetNodeField("running", true);
    Json::Value kept(Json::arrayValue);
    kept.append("DUMMY_START");
    kept.append("other");
    node().SetNodeField("local", "resources", kept);
    // The peer coming online starts nothing on this node.
    ASSERT_EQ(1, HACrmOnline(HA_NODE_REMOTE));
    EXPECT_EQ(0, HACrmIsResourceRunning("DUMMY_END"));
    ASSERT_EQ(1, HACrmOnline(HA_NODE_LOCAL));
    ASSERT_EQ(1, HACrmOnline(HA_NODE_LOCAL));
    const Json::Value resources = node().NodeState()["nodes"]["local"]["resources"];
    std::vector<std::string> ids;
    for (const Json::Value& id : resources) {
        ids.push_back(id.asString());
    }
    const std::vector<std::string> expected = {"DUMMY_START", "other", "ms_drbd", "drbd_r0",
                                               "DUMMY_END"};
    EXPECT_EQ(expected, ids);
    EXPECT_EQ(1, HACrmIsResourceRunningAt("node-a", "DUMMY_END"));
    EXPECT_EQ(0, HACrmIsResourceRunningAt("node-b", "DUMMY_END"));
}

}  // namespace
