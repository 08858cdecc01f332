// Scripted replies of the web-API stand-in, and the package's APIs that exist only with the
// package.
#include <sys/stat.h>

#include <string>

#include <quelha/json_value.h>

#include "node_root.h"
#include "webapi_support.h"

using quelha_test::WebapiCoreTest;

namespace {

TEST_F(WebapiCoreTest, ScriptedReplyStandsForAMissingHandler) {
    const std::string dir = "/.platform/webapi/scripted/QUEL.Core.Probe/";
    EXPECT_EQ(Code(Call("QUEL.Core.Probe", "status", 1)), 102);
    node().WriteFile(dir + "status.json", R"({"success":true,"data":{"state":"none"}})");
    Json::Value reply = Call("QUEL.Core.Probe", "status", 1, R"({"b":1,"a":"x"})");
    EXPECT_TRUE(reply["success"].asBool());
    EXPECT_EQ(reply["data"]["state"].asString(), "none");
    Json::Value call;
    ASSERT_TRUE(Json::fromString(call, node().ReadFile(dir + "status.log")));
    EXPECT_EQ(call["version"].asInt(), 1);
    EXPECT_EQ(call["params"]["a"].asString(), "x");
    EXPECT_EQ(call["params"]["b"].asInt(), 1);
    EXPECT_EQ(call["account"].asString(), "admin");

    // Another method of the same API has no reply; without an account nothing is answered.
    EXPECT_EQ(Code(Call("QUEL.Core.Probe", "start", 1)), 102);
    EXPECT_EQ(Code(Call("QUEL.Core.Probe", "status", 1, "{}", "")), 105);
    node().WriteFile(dir + "status.json", "{not json");
    EXPECT_EQ(Code(Call("QUEL.Core.Probe", "status", 1)), 100);

    // A registered method wins over a scripted reply; names that leave the folder are no names.
    node().WriteFile("/.platform/webapi/scripted/QUEL.Core.System/info.json",
                     R"({"success":false,"error":{"code":999}})");
    EXPECT_TRUE(Call("QUEL.Core.System", "info", 1)["success"].asBool());
    node().WriteFile("/.platform/webapi/x.json", R"({"success":true})");
    EXPECT_EQ(Code(Call("..", "x", 1)), 102);
}

// The log holds the parameters of administrators' calls: only its owner may read it, also when
// it was there before with another mode.
TEST_F(WebapiCoreTest, ScriptedCallLogIsOwnerOnly) {
    const std::string dir = "/.platform/webapi/scripted/QUEL.Core.Probe/";
    node().WriteFile(dir + "status.json", R"({"success":true})");
    node().WriteFile(dir + "start.json", R"({"success":true})");
    node().WriteFile(dir + "start.log", "", 0644);
    for (const char* method : {"status", "start"}) {
        EXPECT_TRUE(Call("QUEL.Core.Probe", method, 1, R"({"passwd":"x"})")["success"].asBool());
        struct stat st;
        ASSERT_EQ(stat(node().Path(dir + method + ".log").c_str(), &st), 0) << method;
        EXPECT_EQ(st.st_mode & 07777, 0600u) << method;
    }
}

TEST_F(WebapiCoreTest, PackageApisExistOnlyWithThePackage) {
    node().WriteFile("/.platform/webapi/scripted/QUEL.PVA.Util/get_disk_layout.json",
                     R"({"success":true,"data":{"equal":true}})");
    EXPECT_EQ(Code(Call("QUEL.PVA.Util", "get_disk_layout", 1)), 102);
    node().WriteFile("/var/packages/Pairvault/INFO", "version=\"2.1.0-0042\"\n");
    Json::Value reply = Call("QUEL.PVA.Util", "get_disk_layout", 1);
    EXPECT_TRUE(reply["success"].asBool());
    EXPECT_TRUE(reply["data"]["equal"].asBool());
}

}  // namespace
