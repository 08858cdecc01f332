// HA core stand-in: the restart of the cluster's IP resource.
#include <gtest/gtest.h>

#include <quelplatform/hacore.h>
#include <quelplatform/qlibc.h>

#include "node_root.h"

namespace {

class RestartIPTest : public quelha_test::NodeRootTest {};

TEST_F(RestartIPTest, RecordedWhileTheClusterManagerRuns) {
    Json::Value state(Json::objectValue);
    state["running"] = false;
    node().SetNodeState(state);
    EXPECT_EQ(-1, HACrmRestartIP());
    EXPECT_EQ(QLIBC_ERR_INVALID, QLIBCErrGet());
    EXPECT_FALSE(node().Exists("/.platform/crm.log"));
    state["running"] = true;
    node().SetNodeState(state);
    EXPECT_EQ(0, HACrmRestartIP());
    EXPECT_EQ(0, HACrmRestartIP());
    EXPECT_EQ("restart-ip\nrestart-ip\n", node().ReadFile("/.platform/crm.log"));
}

}  // namespace
