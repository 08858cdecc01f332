// Web-API calls relayed to the peer and the communication test, end to end between the two
// nodes of the harness: the receiver on B runs the call through B's web-API program and writes
// the reply into A's root.
#include <unistd.h>

#include <string>

#include <quelha/json_value.h>
#include <quelha/util_webapi.h>

#include "peer_support.h"
#include "two_node.h"

namespace {

using quelha_test::TwoNodeHarness;

class RelayTest : public quelha_test::TwoNodeTest {
  protected:
    // The relay runs inside the test process, so its own process id names the reply file.
    std::string ReplyFile() { return "/tmp/ha/ha.webapi.return." + std::to_string(getpid()); }
    // Calls to the QUEL.PVA APIs need this file on the node that runs them; without it the answer
    // is error 102, even when a scripted reply is in place.
    void InstallPackage(quelha_test::NodeRoot& root) {
        root.WriteFile("/var/packages/Pairvault/INFO", "version=\"2.1.0-0042\"\n");
    }
    // Returns the newest call recorded for a scripted API, parsed from the last line of its log.
    Json::Value LastScriptedCall(quelha_test::NodeRoot& root, const std::string& api,
                                 const std::string& method) {
        std::string log =
            root.ReadFile("/.platform/webapi/scripted/" + api + "/" + method + ".log");
        Json::Value call;
        // The search starts before the final newline, which would otherwise be found first and
        // leave an empty line. For "x\ny\n" it starts at index 2, finds the newline at 1 and
        // yields "y\n". A single line gives npos and the whole log is parsed; a log under two
        // bytes starts at 0, so the subtraction cannot wrap.
        size_t end = log.rfind('\n', log.size() >= 2 ? log.size() - 2 : 0);
        // EXPECT and not ASSERT, because a fatal assertion returns without a value and does not
        // compile in a function that returns one.
        EXPECT_TRUE(Json::fromString(call, end == std::string::npos ? log : log.substr(end + 1)))
            << log;
        return call;
    }
};

TEST_F(RelayTest, WholeRelayedCallRunsOnThePeer) {
    b().WriteFile("/.platform/system.json", R"({"firmware_ver":"QuelOS 7.1-69057 Update 3"})");
    Json::Value params(Json::objectValue);
    params["type"] = "network";
    Json::Value reply;
    ASSERT_EQ(
        QUELHASendWebAPIToRemote(HAWebapiInfo("QUEL.Core.System", "info", 3, params), reply, false),
        0);
    // The host name and the firmware text with its blanks are B's, so the call was not answered by
    // A.
    EXPECT_EQ(reply["data"]["hostname"].asString(), "node-b");
    EXPECT_EQ(reply["data"]["firmware_ver"].asString(), "QuelOS 7.1-69057 Update 3");
    // The sender removes its reply file once it has read it.
    EXPECT_FALSE(a().Exists(ReplyFile()));
    ASSERT_TRUE(TwoNodeHarness::WaitForJournal(b(), 1));
    ASSERT_EQ(TwoNodeHarness::Journal(b()).size(), 1u);
    EXPECT_NE(TwoNodeHarness::Journal(b())[0].find(" API_REQ_ ok"), std::string::npos);
    EXPECT_FALSE(a().LogContains("[HA-ERROR]"));
}

TEST_F(RelayTest, ParametersArriveAsTheCallerGaveThem) {
    InstallPackage(b());
    // The .json file supplies the scripted reply, and the .log file beside it records the calls
    // that LastScriptedCall reads.
    b().WriteFile("/.platform/webapi/scripted/QUEL.PVA.Util/get_disk_layout.json",
                  R"({"success":true,"data":{"equal":true}})");
    Json::Value params(Json::objectValue);
    // A string, a number and a nested boolean: the comparison below also fails if a type changes
    // on the way, such as 2 arriving as "2".
    params["ifname"] = "eth1";
    params["index"] = 2;
    params["opts"]["dhcp"] = false;
    Json::Value reply;
    ASSERT_EQ(QUELHASendWebAPIToRemote(HAWebapiInfo("QUEL.PVA.Util", "get_disk_layout", 1, params),
                                       reply, false),
              0);
    EXPECT_TRUE(reply["data"]["equal"].asBool());
    Json::Value call = LastScriptedCall(b(), "QUEL.PVA.Util", "get_disk_layout");
    EXPECT_EQ(call["params"], params);
    EXPECT_EQ(call["version"].asInt(), 1);
    // The caller named no account; the relayed call runs as admin.
    EXPECT_EQ(call["account"].asString(), "admin");
}

TEST_F(RelayTest, PeerWithoutThePackageAnswersNoSuchApi) {
    // The scripted reply would succeed, so the error can only come from the package not being
    // installed on B.
    b().WriteFile("/.platform/webapi/scripted/QUEL.PVA.Util/get_disk_layout.json",
                  R"({"success":true})");
    Json::Value reply;
    EXPECT_EQ(
        QUELHASendWebAPIToRemote(HAWebapiInfo("QUEL.PVA.Util", "get_disk_layout", 1), reply, false),
        -1);
    // The peer's error object reaches the caller even though the function returns -1.
    EXPECT_EQ(reply["error"]["code"].asInt(), 102);
    EXPECT_TRUE(
        a().LogContains("Failed to exec webapi on remote, api=[QUEL.PVA.Util], "
                        "method=[get_disk_layout], version=[1], resp = "
                        "[{\"error\":{\"code\":102},\"success\":false}]"));
    EXPECT_FALSE(a().Exists(ReplyFile()));
}

TEST_F(RelayTest, UnlimitedCallTravelsAsARequestFile) {
    InstallPackage(b());
    b().WriteFile(
        "/.platform/webapi/scripted/QUEL.PVA.Req.Remote/"
        "cmd_scripted_probe.json",
        R"({"success":true,"data":{}})");
    Json::Value params(Json::objectValue);
    // 3000 characters cannot fit the 512-byte text of a relay record, so the call has to travel as
    // a file. The quotes and the newline must come through unchanged too.
    params["conf"] = std::string(3000, 'c') + "'quoted'\nline";
    Json::Value reply;
    ASSERT_EQ(
        QUELHASendWebAPIToRemote(
            HAWebapiInfo("QUEL.PVA.Req.Remote", "cmd_scripted_probe", 1, params), reply, true),
        0);
    Json::Value call = LastScriptedCall(b(), "QUEL.PVA.Req.Remote", "cmd_scripted_probe");
    EXPECT_EQ(call["params"], params);
    // The request file has the same path on both nodes, and each copy must be gone afterwards.
    const std::string request = "/tmp/ha/.api_req_" + std::to_string(getpid());
    EXPECT_FALSE(a().Exists(request));
    EXPECT_FALSE(b().Exists(request));
    EXPECT_FALSE(a().Exists(ReplyFile()));
    // The receiver writes its journal line after the reply.
    ASSERT_TRUE(TwoNodeHarness::WaitForJournal(b(), 1));
    ASSERT_EQ(TwoNodeHarness::Journal(b()).size(), 1u);
    EXPECT_NE(TwoNodeHarness::Journal(b())[0].find(" API_UREQ ok"), std::string::npos);
}

TEST_F(RelayTest, ThePeersAccountSetupIsNotReachableThroughTheRelay) {
    // The account exists with another password, so a call that got through would alter the stored
    // accounts, which are compared as whole text.
    quelha_test::SetWebAccount(b(), "admin", "before");
    const std::string accounts = b().ReadFile("/.platform/webapi/accounts.json");
    Json::Value params(Json::objectValue);
    params["account"] = "admin";
    params["passwd"] = "after";
    // As a relayed text and as a request file of an unlimited call.
    for (bool unlimited : {false, true}) {
        Json::Value reply;
        EXPECT_EQ(QUELHASendWebAPIToRemote(HAWebapiInfo("QUEL.API.Auth", "set_account", 1, params),
                                           reply, unlimited),
                  -1)
            << unlimited;
        EXPECT_EQ(reply["error"]["code"].asInt(), 105) << unlimited;
        EXPECT_EQ(accounts, b().ReadFile("/.platform/webapi/accounts.json")) << unlimited;
    }
}

TEST_F(RelayTest, CommunicationTestBetweenTheNodes) {
    // Success is 1 here, while QUELHASendWebAPIToRemote returns 0 for it.
    EXPECT_EQ(QUELHACheckCommunication(), 1);
    std::string state = a().ReadFile("/tmp/ha/ais_communication");
    EXPECT_NE(state.find("last_result=true"), std::string::npos) << state;
    EXPECT_NE(state.find("failed=false"), std::string::npos) << state;
    // The newline in the pattern makes it match only an empty value, meaning that no failure time
    // was recorded.
    EXPECT_NE(state.find("last_failed_time=\n"), std::string::npos) << state;
    EXPECT_FALSE(a().Exists("/tmp/ha/.communication.return." + std::to_string(getpid())));
    ASSERT_TRUE(TwoNodeHarness::WaitForJournal(b(), 1));
    ASSERT_EQ(TwoNodeHarness::Journal(b()).size(), 1u);
    EXPECT_NE(TwoNodeHarness::Journal(b())[0].find(" COM_TEST ok"), std::string::npos);
}

TEST_F(RelayTest, FirmwareUpgradeApiOnEitherNode) {
    // The differing disk ids, sata1 and sata7, show which node answered.
    a().WriteFile("/.platform/disk_fw.json", R"({"disks":[{"id":"sata1"}],"auto_launch":true})");
    b().WriteFile("/.platform/disk_fw.json", R"({"disks":[{"id":"sata7"}],"auto_launch":true})");
    using QUEL::HA::Lib::Util::ExecuteFirmwareUpgradeWebapi;
    Json::Value local = ExecuteFirmwareUpgradeWebapi("list", HA_NODE_LOCAL, Json::Value());
    EXPECT_EQ(local["data"]["disks"][0]["id"].asString(), "sata1");
    Json::Value remote = ExecuteFirmwareUpgradeWebapi("list", HA_NODE_REMOTE, Json::Value());
    EXPECT_EQ(remote["data"]["disks"][0]["id"].asString(), "sata7");

    EXPECT_TRUE(
        ExecuteFirmwareUpgradeWebapi("cancel_auto_launch", HA_NODE_REMOTE, Json::Value())["success"]
            .asBool());
    // Only B's flag changes; A's stays true, so the call acted on the peer alone.
    EXPECT_NE(b().ReadFile("/.platform/disk_fw.json").find("\"auto_launch\":false"),
              std::string::npos);
    EXPECT_NE(a().ReadFile("/.platform/disk_fw.json").find("\"auto_launch\":true"),
              std::string::npos);
    // A failure of the web API gives no reply.
    EXPECT_TRUE(ExecuteFirmwareUpgradeWebapi("upgrade", HA_NODE_REMOTE, Json::Value()).isNull());
    // "list" succeeded above for both the local and the remote node, so here the node type alone
    // leads to the null result.
    EXPECT_TRUE(ExecuteFirmwareUpgradeWebapi("list", HA_NODE_HOST0, Json::Value()).isNull());
}

}  // namespace
