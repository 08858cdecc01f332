// HA core stand-in: the restart of the cluster's IP resource, and whether the service address is
// unmanaged.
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
    // A refused restart must leave no trace: the log does not even exist yet.
    EXPECT_FALSE(node().Exists("/.platform/crm.log"));
    state["running"] = true;
    node().SetNodeState(state);
    EXPECT_EQ(0, HACrmRestartIP());
    EXPECT_EQ(0, HACrmRestartIP());
    // Both calls add a line of their own, so the log counts the restarts.
    EXPECT_EQ("restart-ip\nrestart-ip\n", node().ReadFile("/.platform/crm.log"));
}

// Only the JSON value true gives 1. The string "true", the number 1, a missing key and a text that
// does not parse all count as managed.
TEST_F(RestartIPTest, ServiceAddressUnmanagedOnlyWhenTheStateSaysSo) {
    const struct {
        const char* state;
        int unmanaged;
    } cases[] = {
        {R"({"ip_unmanaged": true})", 1},
        {R"({"ip_unmanaged": false})", 0},
        {R"({"ip_unmanaged": "true"})", 0},
        {R"({"ip_unmanaged": 1})", 0},
        {R"({})", 0},
        {"not json", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.state);
        // Written as raw text because SetNodeState takes a Json::Value, which could not carry the
        // malformed case.
        node().WriteFile("/.platform/node.json", c.state);
        EXPECT_EQ(c.unmanaged, HACrmIsIPUnmanaged());
    }
    // A missing state file also reads as managed.
    node().Remove("/.platform/node.json");
    EXPECT_EQ(0, HACrmIsIPUnmanaged());
}

}  // namespace
