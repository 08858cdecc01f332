// Stopping a platform service: its entry marked as not running, the other entries kept, each
// request journalled, and the refusals.
#include <string>

#include <quelplatform/qlibc.h>
#include <quelplatform/services.h>

#include "node_root.h"

namespace {

using quelha_test::NodeRootTest;

TEST_F(NodeRootTest, ServiceStopMarksTheServiceStoppedAndJournalsTheRequest) {
    node().WriteFile("/.platform/services.json",
                     R"({"support-remote-access": {"enabled": true, "running": true},
                         "samba": {"enabled": true, "running": true}})");
    EXPECT_EQ(0, QLIBServiceStop("support-remote-access", 0));
    EXPECT_EQ(node().ReadFile("/.platform/services.json"),
              "{\"samba\":{\"enabled\":true,\"running\":true},"
              "\"support-remote-access\":{\"enabled\":true,\"running\":false}}\n");
    EXPECT_EQ(1, QLIBServiceIsEnabled("support-remote-access"));
    // A service without an entry does not run: nothing to change, still recorded.
    EXPECT_EQ(0, QLIBServiceStop("nfs", 2));
    EXPECT_EQ(node().ReadFile("/.platform/services.log"),
              "{\"call\":\"stop\",\"flags\":0,\"service\":\"support-remote-access\"}\n"
              "{\"call\":\"stop\",\"flags\":2,\"service\":\"nfs\"}\n");
}

TEST_F(NodeRootTest, ServiceStopRefusesBadNamesAndMalformedStates) {
    EXPECT_EQ(-1, QLIBServiceStop(nullptr, 0));
    EXPECT_EQ(QLIBC_ERR_INVALID, QLIBCErrGet());
    EXPECT_EQ(-1, QLIBServiceStop("", 0));
    for (const char* state : {"[]", "{\"samba\": 1}", "not json"}) {
        SCOPED_TRACE(state);
        node().WriteFile("/.platform/services.json", state);
        EXPECT_EQ(-1, QLIBServiceStop("samba", 0));
        EXPECT_EQ(QLIBC_ERR_FILE, QLIBCErrGet());
        EXPECT_EQ(state, node().ReadFile("/.platform/services.json"));
    }
    EXPECT_FALSE(node().Exists("/.platform/services.log"));
}

}  // namespace
