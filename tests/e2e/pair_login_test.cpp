// The two-node harness with the package on both nodes and each node logged in to the other:
// requests with the stored credential pass both ways, and reach the other node's web API.
#include <string>

#include <json/json.h>

#include <quelha/req_remote.h>

#include "pair_login.h"
#include "two_node.h"

namespace {

const char* const kScripted = "/.platform/webapi/scripted/QUEL.PVA.Req.Remote/";

class PairLoginTest : public quelha_test::TwoNodeTest {
  protected:
    void SetUp() override {
        quelha_test::TwoNodeTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        for (quelha_test::NodeRoot* n : {&a(), &b()}) {
            n->WriteFile("/.platform/network.json",
                         R"({"interfaces": {"eth0": {"mtu": 1500, "mtu_config": 1500}}})");
        }
        quelha_test::InstallPackageAndLogIn(harness());
    }
};

TEST_F(PairLoginTest, RequestsWithTheStoredCredentialPassBothWays) {
    for (quelha_test::NodeRoot* n : {&a(), &b()}) {
        n->WriteFile(
            std::string(kScripted) + "cmd_scripted_probe.json",
            R"({"success": true, "data": {"success": true, "answered": ")" + n->dir() + "\"}}");
    }
    Json::Value params(Json::objectValue);
    params["stage"] = 0;
    Json::Value out;
    ASSERT_EQ(0, HAReqRemote("cmd_scripted_probe", params, HandleRespBack, out));
    EXPECT_EQ(b().dir(), out["answered"].asString());
    EXPECT_TRUE(b().Exists(std::string(kScripted) + "cmd_scripted_probe.log"));
    EXPECT_FALSE(a().Exists(std::string(kScripted) + "cmd_scripted_probe.log"));

    b().Activate();
    Json::Value back;
    ASSERT_EQ(0, HAReqRemote("cmd_scripted_probe", params, HandleRespBack, back));
    EXPECT_EQ(a().dir(), back["answered"].asString());
    EXPECT_TRUE(a().Exists(std::string(kScripted) + "cmd_scripted_probe.log"));
    a().Activate();
}

}  // namespace
