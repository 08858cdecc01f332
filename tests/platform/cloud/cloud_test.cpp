// The cloud services a node is signed out of: each call removes its part of the state, records
// itself in order, and refuses a state it cannot read.
#include <string>

#include <quelplatform/cloud.h>
#include <quelplatform/qlibc.h>

#include "node_root.h"

namespace {

using quelha_test::NodeRootTest;

// The calls work on two files of the node root: cloud.json, the state, and cloud.log, one JSON
// line per successful call. Each call takes its own member out of the state and logs whether it
// was there, and an unreadable state makes it fail with both files untouched.
TEST_F(NodeRootTest, CloudCallsRemoveTheirPartAndRecordThemselvesInOrder) {
    node().WriteFile("/.platform/cloud.json",
                     R"({"account": {"user": "owner"}, "api_key": true, "push": ["phone"],
                         "other": 1})");
    EXPECT_EQ(0, QUELPushserviceRevoke());
    // The state is written back compactly, and members the call does not know, such as "other",
    // are kept.
    EXPECT_EQ(node().ReadFile("/.platform/cloud.json"),
              "{\"account\":{\"user\":\"owner\"},\"api_key\":true,\"other\":1}\n");
    EXPECT_EQ(0, QUELMYQNAccountLogout(1));
    EXPECT_EQ(0, QUELCloudServiceRemoveApiKey(1));
    EXPECT_EQ(node().ReadFile("/.platform/cloud.json"), "{\"other\":1}\n");
    // Signed out already: nothing to remove, still a success.
    EXPECT_EQ(0, QUELMYQNAccountLogout(0));
    // The second logout adds a line of its own with "had" false.
    EXPECT_EQ(node().ReadFile("/.platform/cloud.log"),
              "{\"call\":\"push_revoke\",\"had\":true}\n"
              "{\"active\":1,\"call\":\"account_logout\",\"had\":true}\n"
              "{\"call\":\"remove_api_key\",\"flags\":1,\"had\":true}\n"
              "{\"active\":0,\"call\":\"account_logout\",\"had\":false}\n");
}

TEST_F(NodeRootTest, CloudCallsOnANodeSignedUpToNothing) {
    EXPECT_EQ(0, QUELCloudServiceRemoveApiKey(0));
    // With no state file the call succeeds and does not create one.
    EXPECT_FALSE(node().Exists("/.platform/cloud.json"));
    EXPECT_EQ(node().ReadFile("/.platform/cloud.log"),
              "{\"call\":\"remove_api_key\",\"flags\":0,\"had\":false}\n");
}

TEST_F(NodeRootTest, CloudCallsRefuseAStateTheyCannotRead) {
    // An array, plain text, and an object with a repeated key: all count as unreadable.
    for (const char* state : {"[]", "not json", "{\"account\": 1, \"account\": 2}"}) {
        SCOPED_TRACE(state);
        node().WriteFile("/.platform/cloud.json", state);
        EXPECT_EQ(-1, QUELMYQNAccountLogout(1));
        EXPECT_EQ(QLIBC_ERR_FILE, QLIBCErrGet());
        EXPECT_EQ(-1, QUELPushserviceRevoke());
        EXPECT_EQ(state, node().ReadFile("/.platform/cloud.json"));
    }
    EXPECT_FALSE(node().Exists("/.platform/cloud.log"));
}

}  // namespace
