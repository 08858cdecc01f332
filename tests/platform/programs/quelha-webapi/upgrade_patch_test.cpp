// The platform's patch state in the web-API stand-in: "clean" forgets the patch the upgrade tool
// holds, journals each call, and leaves a state it cannot read as it is.
#include <string>

#include "node_root.h"
#include "webapi_support.h"

using quelha_test::WebapiCoreTest;

namespace {

const char* const kApi = "QUEL.Core.Upgrade.Patch";
const char* const kState = "/.platform/upgrade_patch.json";
const char* const kJournal = "/.platform/webapi/upgrade_patch.log";

TEST_F(WebapiCoreTest, UpgradePatchCleanForgetsThePatchAndJournalsEachCall) {
    node().WriteFile(kState, R"({"state": "uploaded", "patch": "/upd@te/update.pat"})");
    EXPECT_TRUE(Call(kApi, "clean", 1, "{}")["success"].asBool());
    EXPECT_FALSE(node().Exists(kState));
    // Nothing left to forget: still a success.
    EXPECT_TRUE(Call(kApi, "clean", 1, "{}")["success"].asBool());
    EXPECT_EQ(node().ReadFile(kJournal),
              "{\"account\":\"admin\",\"had_patch\":true,\"method\":\"clean\",\"version\":1}\n"
              "{\"account\":\"admin\",\"had_patch\":false,\"method\":\"clean\",\"version\":1}\n");
}

TEST_F(WebapiCoreTest, UpgradePatchCleanRefusals) {
    EXPECT_EQ(Code(Call(kApi, "clean", 2, "{}")), 104);
    EXPECT_EQ(Code(Call(kApi, "clean", 1, "{}", "")), 105);
    EXPECT_FALSE(node().Exists(kJournal));
    // A state the tool would not have written is left for a look.
    node().WriteFile(kState, "[\"uploaded\"]");
    EXPECT_EQ(Code(Call(kApi, "clean", 1, "{}")), 100);
    EXPECT_EQ(node().ReadFile(kState), "[\"uploaded\"]");
    EXPECT_EQ(node().ReadFile(kJournal),
              "{\"account\":\"admin\",\"had_patch\":false,\"method\":\"clean\",\"version\":1}\n");
}

}  // namespace
