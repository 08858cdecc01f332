// Dissolving the pair on the two-node harness: HADeactivate on the active node A unbinds both
// nodes, A itself and B through the removal notice its receiver gets, and leaves both standalone
// servers.
#include <gtest/gtest.h>
#include <json/json.h>

#include <unistd.h>

#include <string>
#include <vector>

#include <quelha/ha_unbind.h>
#include <quelplatform/hacore.h>

#include "eventdb_support.h"
#include "node_root.h"
#include "rc_ha_support.h"
#include "records_support.h"
#include "two_node.h"

namespace {

using quelha_test::NodeRoot;
using quelha_test::TwoNodeHarness;

const char kHaConf[] = "/usr/quel/etc/packages/Pairvault/ha.conf";
const char kCorosyncConf[] = "/usr/quel/etc/packages/Pairvault/corosync/corosync.conf";
const char kAuthkey[] = "/usr/quel/etc/packages/Pairvault/corosync/authkey";
const char kQueldrNode[] = "/usr/quel/queldr/sbin/queldrnode";
const char kPowerLog[] = "/.platform/power.log";

class UnbindPairTest : public quelha_test::TwoNodeTest {
  protected:
    void SetUp() override {
        TwoNodeTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        MakeMember(a(), "node-a", "node-b", true);
        MakeMember(b(), "node-b", "node-a", false);
        // The deactivation child on A ends at its reboot, as A would; B's receiver sees its
        // handling through to the end of the slow reboot.
        a().WriteFile("/.platform/power.json", R"({"reboot_ends_processes": true})");
    }

    // A member of the pair: its state folders, its configuration items next to the addresses
    // the harness gave it, the cluster's Corosync files, the control script and the package's
    // disaster-recovery tool.
    static void MakeMember(const NodeRoot& root, const std::string& self, const std::string& other,
                           bool active) {
        for (const char* dir : {"/tmp/ha", "/var/run/ha", "/var/lib/ha/sync", "/etc"}) {
            root.MakeDir(dir);
        }
        std::string conf = root.ReadFile(kHaConf);
        conf += "local_server_name=" + self + "\nremote_server_name=" + other +
                "\nha_hostname=pair-x\nhost0=node-a\nhost1=node-b\ncorosync_key=seed\n";
        root.WriteFile(kHaConf, conf, 0600);
        root.WriteFile(kCorosyncConf, "totem {\n}\n");
        root.WriteFile(kAuthkey, std::string(128, 'k'), 0600);
        root.WriteFile("/var/lib/ha/ip.remote", "peer");
        root.WriteFile("/var/lib/ha/sync/space_info.active", "{}");
        root.WriteFile("/tmp/ha/info_node.remote", "{}");
        quelha_test::InstallRcHa(root);
        root.InstallFakeTool(kQueldrNode);
        root.LinkHostTool("/bin/bash");
        root.LinkHostTool("/bin/rm");
        root.SetNodeField("ha_status", 1);
        root.SetNodeField("active", active);
        root.SetNodeField("running", true);
    }

    static std::vector<std::string> Events(const NodeRoot& root) {
        return quelha_test::EventLog(root);
    }

    static std::vector<std::string> Progress(const NodeRoot& root) {
        return root.Exists("/.platform/progress.log")
                   ? quelha_test::TextLines(root.ReadFile("/.platform/progress.log"))
                   : std::vector<std::string>();
    }

    // B's journal line of the removal notice, once its handling has ended (empty until then).
    static std::string RemovalLine(const NodeRoot& root) {
        for (const std::string& line : TwoNodeHarness::Journal(root)) {
            if (line.find(" RMREMOTE ") != std::string::npos) {
                return line;
            }
        }
        return std::string();
    }

    // Waits (real time, at most 30 s) until A has rebooted and B's receiver has journalled the
    // end of its removal notice; that journal line, empty when it never came.
    std::string WaitForBothUnbinds() {
        std::string removal;
        for (int i = 0; i < 6000 && (removal.empty() || !a().Exists(kPowerLog)); ++i) {
            usleep(5000);
            removal = RemovalLine(b());
        }
        return removal;
    }

    static bool CalledQueldr(const NodeRoot& root) {
        for (const std::vector<std::string>& call : root.Calls()) {
            if (!call.empty() && call[0] == kQueldrNode) {
                return true;
            }
        }
        return false;
    }

    // A standalone server: the HA configuration empty, no Corosync files, the cluster's working
    // files swept away, the cluster no longer started.
    static void ExpectStandalone(const NodeRoot& root) {
        EXPECT_EQ("", root.ReadFile(kHaConf));
        EXPECT_FALSE(root.Exists(kCorosyncConf));
        EXPECT_FALSE(root.Exists(kAuthkey));
        EXPECT_FALSE(root.Exists("/var/lib/ha/ip.remote"));
        EXPECT_FALSE(root.Exists("/var/lib/ha/ha.unbind.processing"));
        EXPECT_FALSE(root.Exists("/var/lib/ha/sync/space_info.active"));
        EXPECT_TRUE(root.Exists(quelha_test::kLogDbPath));
        EXPECT_FALSE(root.Exists("/tmp/ha"));
        EXPECT_FALSE(root.Exists("/var/run/ha"));
        EXPECT_NE(std::string::npos, root.ReadFile("/etc/quelinfo.conf").find("runha=no"));
        const std::vector<Json::Value> reboots = quelha_test::JsonLines(root, kPowerLog);
        ASSERT_EQ(1u, reboots.size());
        EXPECT_EQ(1, reboots[0]["reboot"].asInt());
    }
};

TEST_F(UnbindPairTest, DeactivateUnbindsBothNodes) {
    ASSERT_EQ(1, HADeactivate());
    const std::string removal = WaitForBothUnbinds();
    ASSERT_FALSE(removal.empty()) << "B never finished the removal notice";
    ASSERT_TRUE(a().Exists(kPowerLog)) << "A never rebooted";

    // A: the three steps, event 9, the reboot; the former active leaves the disaster-recovery
    // node alone.
    EXPECT_EQ((std::vector<std::string>{"unbinding 1", "unbinding 2", "unbinding 3"}),
              Progress(a()));
    EXPECT_EQ(
        std::vector<std::string>{
            "[node-a] Cluster [pair-x] was deactivated; this server left the cluster."},
        Events(a()));
    EXPECT_TRUE(a().NodeState()["nodes"]["remote"]["removed"].asBool());
    EXPECT_FALSE(CalledQueldr(a()));
    ExpectStandalone(a());

    // B: left through the removal notice, with the peer's reason, as a former passive.
    EXPECT_NE(std::string::npos, removal.find(" result=1")) << removal;
    EXPECT_EQ(std::vector<std::string>{"[node-b] Server [node-b] left cluster [pair-x]: "
                                       "removed from High Availability cluster by active server"},
              Events(b()));
    EXPECT_TRUE(Progress(b()).empty());
    EXPECT_TRUE(CalledQueldr(b()));
    ExpectStandalone(b());
}

// In safe mode both nodes leave with the split brain as their reason.
TEST_F(UnbindPairTest, SafeModeGivesSplitBrainOnBothNodes) {
    a().SetNodeField("safemode", true);
    ASSERT_EQ(1, HADeactivate());
    const std::string removal = WaitForBothUnbinds();
    ASSERT_FALSE(removal.empty()) << "B never finished the removal notice";
    ASSERT_TRUE(a().Exists(kPowerLog)) << "A never rebooted";

    EXPECT_EQ(
        std::vector<std::string>{"[node-a] Server [node-a] left cluster [pair-x]: Split Brain"},
        Events(a()));
    EXPECT_EQ(
        std::vector<std::string>{"[node-b] Server [node-b] left cluster [pair-x]: Split Brain"},
        Events(b()));
    ExpectStandalone(a());
    ExpectStandalone(b());
}

// Without a passive server (cluster status 5) A leaves alone: B is told that the unbind starts,
// but it is not removed and stays as it was.
TEST_F(UnbindPairTest, WithoutAPassiveOnlyThisNodeIsUnbound) {
    a().SetNodeField("ha_status", 5);
    ASSERT_EQ(1, HADeactivate());
    for (int i = 0; i < 6000 && !a().Exists(kPowerLog); ++i) {
        usleep(5000);
    }
    ASSERT_TRUE(a().Exists(kPowerLog)) << "A never rebooted";
    ASSERT_TRUE(TwoNodeHarness::WaitForJournal(b(), 1));

    EXPECT_EQ((std::vector<std::string>{"unbinding 1", "unbinding 3"}), Progress(a()));
    EXPECT_FALSE(a().NodeState()["nodes"]["remote"].isMember("removed"));
    ExpectStandalone(a());
    EXPECT_TRUE(RemovalLine(b()).empty());
    EXPECT_TRUE(Events(b()).empty());
    EXPECT_TRUE(b().Exists(kCorosyncConf));
    EXPECT_NE("", b().ReadFile(kHaConf));
    EXPECT_FALSE(b().Exists(kPowerLog));
}

}  // namespace
