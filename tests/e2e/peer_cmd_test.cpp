// Commands of the active node to the passive on the two-node harness: what the passive's receiver
// gets for each, the safe-mode query answered by the passive, and the power action's notice and
// cluster-manager call.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <functional>
#include <string>
#include <vector>

#include <quelha/ha_peer_cmd.h>
#include <quelplatform/hacore.h>

#include "message_support.h"
#include "node_root.h"
#include "pair_login.h"
#include "records_support.h"
#include "two_node.h"

namespace {

using quelha_test::Blanks;
using quelha_test::Put;
using quelha_test::Terminated;
using quelha_test::TwoNodeHarness;
using quelha_test::TwoNodeTest;

class PeerCmdPairTest : public TwoNodeTest {
  protected:
    // B's receiver keeps a copy of each message of the tag (as journalled) in ".platform/got/".
    void Keep(const std::string& tag) {
        Handle(tag, "cp \"$1\" \"$QUELHA_ROOT/.platform/got/" + tag + "\"");
    }
    void Handle(const std::string& tag, const std::string& body) {
        b().MakeDir("/.platform/got");
        b().WriteFile("/.platform/receiver.d/" + tag, "#!/bin/bash\n" + body + "\n", 0755);
    }
    std::string Got(const std::string& tag) { return b().ReadFile("/.platform/got/" + tag); }
    size_t JournalLines() { return TwoNodeHarness::Journal(b()).size(); }
};

std::string Flag(const std::string& code) {
    std::string message = Blanks(80);
    Put(message, 0, code);
    return message + "\n";
}

TEST_F(PeerCmdPairTest, ThePassiveGetsEachFlagCommand) {
    struct Case {
        std::function<int()> send;
        const char* code;
        const char* tag;
        int sent;
    };
    const std::vector<Case> cases = {
        {HARunRemoteSSHD, "RUN_SSHD", "RUN_SSHD", 1},
        {HAStopRemoteSSHD, "STP_SSHD", "STP_SSHD", 1},
        {HARunRemoteSafeMode, "RUN_SAFE", "RUN_SAFE", 1},
        {QUELHAShutBeepRemote, "SHUTBEEP", "SHUTBEEP", 1},
        {HASendQuelinfoChange, "CONF_CHG", "CONF_CHG", 1},
        {HASendShutingDownMessage, "TSDFLAG ", "TSDFLAG_", 0},
        {HASendFSCKMessage, "TWFFLAG ", "TWFFLAG_", 0},
        {HASendRemoteRebootingFlag, "TRRFLAG ", "TRRFLAG_", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        Keep(c.tag);
        size_t before = JournalLines();
        EXPECT_EQ(c.sent, c.send());
        ASSERT_TRUE(TwoNodeHarness::WaitForJournal(b(), before + 1));
        EXPECT_BYTES(Got(c.tag), Flag(c.code));
    }
}

TEST_F(PeerCmdPairTest, ThePassiveGetsTheNotificationText) {
    Keep("SEND_NTF");
    EXPECT_EQ(1, HARemoteSendNotify("volume 2 is full"));
    ASSERT_TRUE(TwoNodeHarness::WaitForJournal(b(), 1));
    std::string expected = Blanks(1032);
    Put(expected, 0, "SEND_NTF");
    Put(expected, 8, Terminated("volume 2 is full"));
    EXPECT_BYTES(Got("SEND_NTF"), expected + "\n");
}

TEST_F(PeerCmdPairTest, ThePassiveAnswersTheSafeModeQuery) {
    // Ten passes of one (scaled) second leave the passive's receiver time to answer.
    setenv("QUELHA_TIME_SCALE", "0.5", 1);
    Handle("CHK_SAFE", "touch '" + a().Path("/tmp/ha/.ha.sb.remote.not.in.safemode") + "'");
    boost::optional<bool> answer = HAChkRemoteInSafeMode();
    ASSERT_TRUE(answer.has_value());
    EXPECT_FALSE(*answer);

    Handle("CHK_SAFE", "touch '" + a().Path("/tmp/ha/.ha.sb.remote.in.safemode") + "'");
    answer = HAChkRemoteInSafeMode();
    ASSERT_TRUE(answer.has_value());
    EXPECT_TRUE(*answer);
    EXPECT_EQ(2u, JournalLines());
}

TEST_F(PeerCmdPairTest, RebootingThePassiveTellsItAndAsksTheClusterManager) {
    const char kCrmNode[] = "/var/packages/Pairvault/target/usr/bin/crm_node";
    ASSERT_EQ(0, QUELHASetConf(HA_CONF_REMOTE_SERVER_NAME, 0, "node-b"));
    a().InstallFakeTool(kCrmNode);
    Keep("NOTIFICA");
    EXPECT_EQ(1, HARebootRemote());
    ASSERT_TRUE(TwoNodeHarness::WaitForJournal(b(), 1));
    std::string expected = quelha_test::Zeros(520);
    Put(expected, 0, "NOTIFICA");
    Put(expected, 8, "Start to reboot passive");
    EXPECT_BYTES(Got("NOTIFICA"), expected + "\n");
    EXPECT_EQ(a().Calls(), (std::vector<std::vector<std::string>>{
                               {kCrmNode, "--node", "node-b", "--mesg", "REBOOT  "}}));
}

TEST_F(PeerCmdPairTest, TheLoginToThePassiveStoresItsCredential) {
    b().WriteFile("/var/packages/Pairvault/INFO", "package=Pairvault\nversion=1.0.0\n");
    ASSERT_NO_FATAL_FAILURE(quelha_test::SetWebAccount(b(), "admin", quelha_test::kPairPassword));
    quelha_test::InstallLoginTools(a());
    a().WriteFile("/.platform/network.json",
                  R"({"interfaces": {"eth0": {"mtu": 1500, "mtu_config": 1500}}})");
    const std::string address = harness().ClusterAddress(b());
    Json::Value reply;
    EXPECT_NE(0, HALoginRemote(reply, address.c_str(), 5000, false, "admin", "wrong", nullptr));
    ASSERT_EQ(0, HALoginRemote(reply, address.c_str(), 5000, false, "admin",
                               quelha_test::kPairPassword, nullptr))
        << a().ReadFile("/.platform/ha.log");
    Json::Value store = quelha_test::ParseJson(a().ReadFile("/.platform/cred/store.json"));
    ASSERT_EQ(1u, store["credentials"].size());
    const Json::Value& entry = store["credentials"][0];
    EXPECT_EQ(address, entry["host"].asString());
    EXPECT_EQ("admin", entry["account"].asString());
    Json::Value sessions =
        quelha_test::ParseJson(b().ReadFile("/.platform/webapi/sessions.json"))["sessions"];
    EXPECT_TRUE(sessions.isMember(entry["session"].asString()));
    EXPECT_FALSE(a().LogContains(quelha_test::kPairPassword));
}

}  // namespace
