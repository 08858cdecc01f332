// The upgrade service's status in the web-API stand-in: the state the upgrade tool keeps, "none"
// without one, a state it cannot read refused, and each call journalled.
#include <string>

#include "node_root.h"
#include "webapi_support.h"

using quelha_test::WebapiCoreTest;

namespace {

// Runs the status call against a state file that each test writes itself, then compares the reply
// and the journal. A call refused for its version or its empty last argument leaves no journal,
// while one that fails on the state's content has already been journalled.
const char* const kApi = "QUEL.Core.Upgrade";
const char* const kState = "/.platform/upgrade_status.json";
const char* const kJournal = "/.platform/webapi/upgrade_status.log";

TEST_F(WebapiCoreTest, UpgradeStatusAnswersTheToolsStateAndJournalsEachCall) {
    Json::Value reply = Call(kApi, "status", 1, "{}");
    EXPECT_TRUE(reply["success"].asBool());
    EXPECT_EQ("none", reply["data"]["status"].asString());
    node().WriteFile(kState, R"({"status": "downloaded", "version": "2.1.0-0421"})");
    reply = Call(kApi, "status", 1, "{}");
    EXPECT_TRUE(reply["success"].asBool());
    EXPECT_EQ("downloaded", reply["data"]["status"].asString());
    EXPECT_EQ("2.1.0-0421", reply["data"]["version"].asString());
    EXPECT_EQ(node().ReadFile(kJournal),
              "{\"account\":\"admin\",\"method\":\"status\",\"version\":1}\n"
              "{\"account\":\"admin\",\"method\":\"status\",\"version\":1}\n");
}

TEST_F(WebapiCoreTest, UpgradeStatusRefusals) {
    EXPECT_EQ(Code(Call(kApi, "status", 2, "{}")), 104);
    EXPECT_EQ(Code(Call(kApi, "status", 1, "{}", "")), 105);
    // Neither refusal above reached the journal, so the single line expected at the end belongs to
    // the call that answers 100.
    EXPECT_FALSE(node().Exists(kJournal));
    // Valid JSON, but an array where the test above stored an object: the answer is 100, not the
    // "none" of a missing file.
    node().WriteFile(kState, "[\"downloaded\"]");
    EXPECT_EQ(Code(Call(kApi, "status", 1, "{}")), 100);
    EXPECT_EQ(node().ReadFile(kJournal),
              "{\"account\":\"admin\",\"method\":\"status\",\"version\":1}\n");
}

}  // namespace
