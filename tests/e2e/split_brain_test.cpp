// Split brain on the two-node harness: the "SBSROLE " message as the peer's receiver gets it, the
// active role that removes the peer first (the peer leaves the pair for the split brain), and the
// split-brain unbind that leaves the peer alone.
#include <gtest/gtest.h>
#include <json/json.h>

#include <errno.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/wait.h>

#include <string>
#include <vector>

#include <quelha/ha_split_brain.h>

#include "eventdb_support.h"
#include "message_support.h"
#include "node_root.h"
#include "rc_ha_support.h"
#include "records_support.h"
#include "two_node.h"

namespace {

using quelha_test::Blanks;
using quelha_test::NodeRoot;
using quelha_test::Put;
using quelha_test::Terminated;
using quelha_test::TwoNodeHarness;
using quelha_test::TwoNodeTest;

const char kHaConf[] = "/usr/quel/etc/packages/Pairvault/ha.conf";
const char kPowerLog[] = "/.platform/power.log";
const char kReboot[] = "{\"flags\":0,\"reboot\":1}";

class SplitBrainPairTest : public TwoNodeTest {
  protected:
    void SetUp() override {
        TwoNodeTest::SetUp();
        if (IsSkipped()) {
            return;
        }
        Bind(a(), "node-a", "node-b");
        Bind(b(), "node-b", "node-a");
    }

    // The names of a bound pair in the node's HA configuration, beside what the harness wrote;
    // the state folders and the package's rc.ha.
    static void Bind(const NodeRoot& root, const std::string& self, const std::string& other) {
        for (const char* dir : {"/tmp/ha", "/var/run/ha", "/var/lib/ha/sync", "/etc"}) {
            root.MakeDir(dir);
        }
        root.WriteFile(kHaConf,
                       root.ReadFile(kHaConf) + "local_server_name=" + self +
                           "\nremote_server_name=" + other + "\nha_hostname=pair-x\nhost0=" + self +
                           "\nhost1=" + other + "\n",
                       0600);
        quelha_test::InstallRcHa(root);
    }

    // B's receiver keeps a copy of each message of the tag (as journalled) in ".platform/got/".
    void Keep(const std::string& tag) {
        b().MakeDir("/.platform/got");
        b().WriteFile("/.platform/receiver.d/" + tag,
                      "#!/bin/bash\ncp \"$1\" \"$QUELHA_ROOT/.platform/got/" + tag + "\"\n", 0755);
    }
    std::string Got(const std::string& tag) { return b().ReadFile("/.platform/got/" + tag); }

    static std::vector<std::string> Reboots(const NodeRoot& root) {
        return quelha_test::TextLines(root.Exists(kPowerLog) ? root.ReadFile(kPowerLog) : "");
    }

    // The event log's messages without the "[host] " prefix, oldest first.
    static std::vector<std::string> Events(const NodeRoot& root) {
        return quelha_test::EventMessages(root);
    }
};

std::string RoleMessage(const std::string& text) {
    std::string message = Blanks(80);
    Put(message, 0, "SBSROLE ");
    Put(message, 16, Terminated(text));
    return message + "\n";
}

TEST_F(SplitBrainPairTest, ThePeerGetsItsRoleByteForByte) {
    Keep("SBSROLE_");
    ASSERT_EQ(0, SBSetRemoteRole("Passive", 1));
    ASSERT_TRUE(TwoNodeHarness::WaitForJournal(b(), 1));
    EXPECT_BYTES(Got("SBSROLE_"), RoleMessage("Passive true"));
    ASSERT_EQ(0, SBSetRemoteRole("Active", 0));
    ASSERT_TRUE(TwoNodeHarness::WaitForJournal(b(), 2));
    EXPECT_BYTES(Got("SBSROLE_"), RoleMessage("Active false"));
    const std::vector<std::string> journal = TwoNodeHarness::Journal(b());
    ASSERT_EQ(2u, journal.size());
    for (const std::string& line : journal) {
        EXPECT_NE(std::string::npos, line.find(" SBSROLE_ exit=0")) << line;
    }
}

TEST_F(SplitBrainPairTest, TheActiveRoleRemovesThePeerForTheSplitBrain) {
    ASSERT_EQ(0, SBSetLocalRole("Active", 1));
    EXPECT_TRUE(a().Exists("/var/lib/ha/previous_role_active"));
    EXPECT_EQ(std::vector<std::string>{kReboot}, Reboots(a()));
    // B's receiver unbinds B with the reason it was removed for, and reboots it.
    ASSERT_TRUE(TwoNodeHarness::WaitForJournal(b(), 1, 60.0));
    const std::vector<std::string> journal = TwoNodeHarness::Journal(b());
    ASSERT_EQ(1u, journal.size());
    EXPECT_NE(std::string::npos, journal[0].find(" RMREMOTE result=1")) << journal[0];
    EXPECT_EQ(std::vector<std::string>{"Server [node-b] left cluster [pair-x]: Split Brain"},
              Events(b()));
    EXPECT_EQ(std::vector<std::string>{kReboot}, Reboots(b()));
    EXPECT_FALSE(b().Exists("/usr/quel/etc/packages/Pairvault/confsync/rsync.pw"));
    // A itself is not unbound here: it takes its role at the reboot.
    EXPECT_TRUE(Events(a()).empty());
}

TEST_F(SplitBrainPairTest, HandlingTheSplitBrainUnbindsThisNodeOnly) {
    const std::string peerConf = b().ReadFile(kHaConf);
    ASSERT_EQ(0, prctl(PR_SET_CHILD_SUBREAPER, 1));
    ASSERT_EQ(1, HAHandleSB());
    int status = -1;
    pid_t pid;
    do {
        pid = waitpid(-1, &status, 0);
    } while (pid < 0 && errno == EINTR);
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(0, WEXITSTATUS(status));
    EXPECT_EQ(std::vector<std::string>{"Server [node-a] left cluster [pair-x]: Split Brain"},
              Events(a()));
    EXPECT_EQ(std::vector<std::string>{kReboot}, Reboots(a()));
    // The peer was neither removed nor told anything.
    EXPECT_TRUE(TwoNodeHarness::Journal(b()).empty());
    EXPECT_EQ(peerConf, b().ReadFile(kHaConf));
    EXPECT_TRUE(Events(b()).empty());
    EXPECT_TRUE(Reboots(b()).empty());
}

}  // namespace
