// Binding runs on the two-node harness that end in one of their waits: the nodes never ready, the
// passive never telling that its services stopped, the cluster's last resource never running, the
// passive never coming back from its reboot; the passive's preparation failing before its child
// starts; and a passive that the active's failure never reaches, which its own child takes back
// to standalone once its wait for the reboot has run out. Every wait runs through the time seam:
// its count shows in the log lines (or calls) it makes.
#include <gtest/gtest.h>
#include <json/json.h>

#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <quelha/ha_bind.h>
#include <quelplatform/hacore.h>

#include "bind_pair_support.h"
#include "eventdb_support.h"
#include "node_root.h"
#include "pacemaker_support.h"
#include "passive_prep_support.h"
#include "rc_ha_support.h"
#include "records_support.h"
#include "two_node.h"

namespace {

using quelha_test::CountLogMessages;
using quelha_test::NodeRoot;
using quelha_test::bind_pair::BindPairTest;
using quelha_test::bind_pair::Conf;
using quelha_test::bind_pair::kRcVolume;
using quelha_test::bind_pair::kRebootRelease;

// The time scale B's binding child runs with (it inherits the configuration sync's): its wait for
// the reboot, 6000 s, lasts 60 s, longer than any of A's runs below, so that B leaves the pair
// through the removal notice of A's failure and not by its own time-out.
const char kPassiveScale[] = "0.01";
// The time scale of A's binding run: its longest run below (4802 checks of the last resource)
// lasts about 10 s.
const char kActiveScale[] = "0.001";

const char kServiceAttrQuery[] = "service";
const char kCorosyncKey[] = "/usr/quel/etc/packages/Pairvault/corosync/authkey";
const char kCorosyncConf[] = "/usr/quel/etc/packages/Pairvault/corosync/corosync.conf";
const char kRsyncPassword[] = "/usr/quel/etc/packages/Pairvault/confsync/rsync.pw";
const char kSyncFailedAtLastStage[] =
    "Failed to exec req(cmd_haconfig_sync) to remote, ret = 1, stage = 5";

class BindPairWaitsTest : public BindPairTest {
  protected:
    // A's configuration sync, whose last stage forks B's binding child with the passive's time
    // scale.
    void Sync(const char* passiveScale) {
        ASSERT_EQ(0, setenv("QUELHA_TIME_SCALE", passiveScale, 1));
        ASSERT_EQ(HA_SYNC_CONFIG_OK, HASyncConfig()) << Logs();
        ASSERT_EQ(0, setenv("QUELHA_TIME_SCALE", kActiveScale, 1));
    }

    // Waits (real time, at most 60 s) until B's receiver has handled the removal notice.
    bool WaitForRemovalNotice() {
        for (int i = 0; i < 12000; ++i) {
            for (const std::string& line : quelha_test::TwoNodeHarness::Journal(b())) {
                if (line.find(" RMREMOTE ") != std::string::npos) {
                    return true;
                }
            }
            usleep(5000);
        }
        return false;
    }

    // A's reads of B's "service" attribute, as its calls of crm_attribute show them.
    int ServiceReads() {
        int reads = 0;
        const std::string tool = std::string(quelha_test::kPackageBin) + "crm_attribute";
        const std::vector<std::string> query = {tool,     "--type", "nodes",           "--node",
                                                "node-b", "--name", kServiceAttrQuery, "--query"};
        for (const std::vector<std::string>& call : a().Calls()) {
            reads += call == query ? 1 : 0;
        }
        return reads;
    }

    // Whether a call of the fake tool with the first argument is in the node's calls.
    static bool Called(const NodeRoot& node, const std::string& tool, const std::string& arg) {
        for (const std::vector<std::string>& call : node.Calls()) {
            if (call.size() > 1 && call[0] == tool && call[1] == arg) {
                return true;
            }
        }
        return false;
    }

    // A failed its fresh binding with the ERROR line and the progress, and is a standalone
    // server again with its volumes and services started.
    void ExpectActiveRestored(const std::string& error, const std::vector<std::string>& progress) {
        EXPECT_EQ(1, CountLogMessages(a(), "ERROR", "ha", error)) << Logs();
        EXPECT_EQ(1, CountLogMessages(a(), "ERROR", "ha", "Failed to do binding"));
        EXPECT_EQ(progress, Progress());
        // A's own unbind, then the failed creation of the cluster.
        const std::vector<std::string> events = quelha_test::TextLines(quelha_test::RunSqlite(
            a(), quelha_test::kLogDbPath, "SELECT msg FROM logs ORDER BY id;"));
        EXPECT_EQ((std::vector<std::string>{"[node-a] Server [node-a] left cluster [pair-x]: High "
                                            "Availability cluster binding failed",
                                            "[node-a] Failed to create cluster [pair-x]."}),
                  events);
        EXPECT_EQ(1, CountLogMessages(a(), "NOTICE", "ha", "rc.volume start"));
        EXPECT_TRUE(Called(a(), kRcVolume, "startall"));
        bool servicesOn = false;
        for (const Json::Value& call : quelha_test::JsonLines(a(), "/.platform/services.log")) {
            servicesOn = servicesOn ||
                         (call["call"].asString() == "third_party_all" && call["on"].asInt() == 1);
        }
        EXPECT_TRUE(servicesOn);
        EXPECT_FALSE(a().Exists("/tmp/.ha.running"));
        EXPECT_EQ("<missing>", Conf(a(), "corosync_key"));
    }

    // B holds no cluster: no seed, no Corosync key, and the platform no longer runs it as a
    // member.
    void ExpectPassiveStandalone() {
        EXPECT_EQ("<missing>", Conf(b(), "corosync_key"));
        EXPECT_EQ("", b().ReadFile(kCorosyncKey));
        EXPECT_NE(std::string::npos, b().ReadFile("/etc/quelinfo.conf").find("runha=no\n"));
    }
};

// What the run's waits leave in A's log: a line and how many times it was logged.
struct LoggedCount {
    const char* level;
    const char* text;
    int times;
};

// A binding run that fails in one of its waits.
enum class Peer {
    kStaysUp,       // B waits for its reboot until the removal notice comes
    kNeverReturns,  // B's reboot ends what it ran, and A never sees it online again
};

struct WaitRow {
    const char* name;
    // Before the configuration sync, and before A's binding run.
    void (*beforeSync)(const NodeRoot& a, const NodeRoot& b);
    void (*beforeRun)(const NodeRoot& a, const NodeRoot& b);
    Peer peer;
    const char* error;
    std::vector<std::string> progress;  // the sync's start, then the binding run's steps
    LoggedCount waited;
    int serviceReads;  // A's reads of B's "service" (-1: not counted)
};

void PrintTo(const WaitRow& row, std::ostream* os) {
    *os << row.name;
}

void NoPreparation(const NodeRoot&, const NodeRoot&) {}

const WaitRow kWaitRows[] = {
    // A sees B offline: 10 checks, 30 s apart, after the first 30 s.
    {"NodesNeverReady",
     NoPreparation,
     [](const NodeRoot& a, const NodeRoot&) {
         a.SetNodeField("remote", "status", HA_NODE_STATUS_OFFLINE);
     },
     Peer::kStaysUp,
     "Failed to wait node ready",
     {"binding 1", "binding 1", "binding 8"},
     {"NOTICE", "waiting node ready... local: 3, remote: 1", 10},
     0},
    // B's volumes take longer to stop than A waits: "service" is never set, and A reads it 40
    // times, the first at once.
    {"PassiveNeverStopsItsServices",
     [](const NodeRoot&, const NodeRoot& b) {
         b.InstallFakeTool(kRcVolume,
                           "[ \"$1\" = stopall ] || exit 0\n"
                           "for __i in $(seq 6000); do\n"
                           "  [ -d \"$QUELHA_ROOT/.platform\" ] || exit 1\n"
                           "  sleep 0.01\n"
                           "done\n"
                           "exit 1");
     },
     NoPreparation,
     Peer::kStaysUp,
     "Failed to wait remote services stopped",
     {"binding 1", "binding 1", "binding 2", "binding 8"},
     {"NOTICE", "Remote has stopped all services", 0},
     40},
    // The configuration A loads lacks the cluster's last resource: 4802 checks a second apart,
    // a notice before the 1st, 31st, ... 4801st.
    {"LastResourceNeverRuns",
     NoPreparation,
     [](const NodeRoot& a, const NodeRoot&) {
         a.WriteFile("/.platform/crm-load-skip", "DUMMY_END");
     },
     Peer::kStaysUp,
     "Timed out on waiting online",
     {"binding 1", "binding 1", "binding 2", "binding 3", "binding 5", "binding 8"},
     {"NOTICE", "waiting local online", 161},
     -1},
    // B reboots and never joins again: 601 checks a second apart, a notice before the 1st, 31st,
    // ... 601st.
    {"PeerNeverOnline",
     NoPreparation,
     NoPreparation,
     Peer::kNeverReturns,
     "Timed out on waiting remote online",
     {"binding 1", "binding 1", "binding 2", "binding 3", "binding 5", "binding 6", "binding 8"},
     {"NOTICE", "Waiting remote online", 21},
     -1},
};

class BindPairWaitFailureTest : public BindPairWaitsTest,
                                public ::testing::WithParamInterface<WaitRow> {};

TEST_P(BindPairWaitFailureTest, EndsWithBothNodesStandaloneAgain) {
    const WaitRow& row = GetParam();
    row.beforeSync(a(), b());
    Sync(kPassiveScale);
    if (HasFatalFailure()) {
        return;
    }
    row.beforeRun(a(), b());
    ASSERT_EQ(1, HAActivate());
    if (row.peer == Peer::kNeverReturns) {
        // A's run orders B's reboot: what B ran ends, and A sees B offline from then on.
        ASSERT_NO_FATAL_FAILURE(WaitForPassiveReboot());
        // B's receiver finishes what it handles and comes back after the reboot; its cluster
        // member does not.
        harness().StopReceiver(b());
        ASSERT_TRUE(harness().EndNodeProcesses(b()));
        ASSERT_TRUE(harness().StartReceiver(b()));
        a().SetNodeField("remote", "status", HA_NODE_STATUS_OFFLINE);
        b().WriteFile(kRebootRelease, "");
    }
    ASSERT_TRUE(WaitForBindingEnd()) << Logs();
    ASSERT_TRUE(WaitForRemovalNotice()) << Logs();

    ExpectActiveRestored(row.error, row.progress);
    EXPECT_EQ(row.waited.times, CountLogMessages(a(), row.waited.level, "ha", row.waited.text))
        << Logs();
    if (row.serviceReads >= 0) {
        EXPECT_EQ(row.serviceReads, ServiceReads());
    }
    if (row.peer == Peer::kNeverReturns) {
        // B heard of the binding's end before its reboot.
        bool finished = false;
        for (const std::string& line : quelha_test::TwoNodeHarness::Journal(b())) {
            finished = finished || line.find(" FIN_BIND ") != std::string::npos;
        }
        EXPECT_TRUE(finished);
    }
    // B left the pair through A's notice, not by its own time-out.
    ExpectPassiveStandalone();
    EXPECT_EQ(0, CountLogMessages(b(), "ERROR", "ha", "check binding timeout"));
}

INSTANTIATE_TEST_SUITE_P(Rows, BindPairWaitFailureTest, ::testing::ValuesIn(kWaitRows),
                         [](const ::testing::TestParamInfo<WaitRow>& row) {
                             return std::string(row.param.name);
                         });

// B drops out of A's reach once its child has started: A's wait for the nodes times out and its
// removal notice stays unread in B's inbox. B's child, whose reboot never comes, takes B back to
// standalone itself once its 6000 s are over.
TEST_F(BindPairWaitsTest, PassiveChildUnbindsItsNodeAfterItsWait) {
    // 6000 s last 3 s here.
    Sync("0.0005");
    if (HasFatalFailure()) {
        return;
    }
    const int child = atoi(b().ReadFile(quelha_test::kBindingChildPid).c_str());
    ASSERT_GT(child, 0);
    harness().StopReceiver(b());
    a().SetNodeField("remote", "status", HA_NODE_STATUS_OFFLINE);
    ASSERT_EQ(1, HAActivate());
    ASSERT_TRUE(WaitForBindingEnd()) << Logs();
    ExpectActiveRestored("Failed to wait node ready", {"binding 1", "binding 1", "binding 8"});

    // The child ends once it has unbound B (real time, at most 60 s).
    for (int i = 0; i < 12000 && quelha_test::Running(child); ++i) {
        usleep(5000);
    }
    ASSERT_FALSE(quelha_test::Running(child)) << Logs();
    EXPECT_EQ(1, CountLogMessages(b(), "NOTICE", "ha", "set up corosync/pacemaker"));
    EXPECT_EQ(1, CountLogMessages(b(), "ERROR", "ha", "check binding timeout")) << Logs();
    EXPECT_EQ(0,
              CountLogMessages(b(), "NOTICE", "ha", "A later binding child runs, node left to it"));
    EXPECT_EQ(1, CountLogMessages(b(), "WARN", "ha", "HAUnbindLocal"));
    // The notice never reached B's handling.
    for (const std::string& line : quelha_test::TwoNodeHarness::Journal(b())) {
        EXPECT_EQ(std::string::npos, line.find(" RMREMOTE ")) << line;
    }
    // B is standalone again and rebooted by its own unbind.
    ExpectPassiveStandalone();
    const std::vector<Json::Value> reboots = quelha_test::JsonLines(b(), "/.platform/power.log");
    ASSERT_EQ(1u, reboots.size());
    EXPECT_EQ(1, reboots[0]["reboot"].asInt());
    const std::vector<std::string> events = quelha_test::TextLines(
        quelha_test::RunSqlite(b(), quelha_test::kLogDbPath, "SELECT msg FROM logs ORDER BY id;"));
    EXPECT_EQ((std::vector<std::string>{"[node-b] Server [node-b] left cluster [pair-x]: High "
                                        "Availability cluster binding failed"}),
              events);
}

// B's preparation at the sync's last stage fails before it forks its child: B's ERROR line, and
// how the row makes it fail.
struct PreparationRow {
    const char* name;
    void (*prepare)(const NodeRoot& b);
    const char* peerError;
    const char* peerUnit = "ha";  // the unit that logs it
};

void PrintTo(const PreparationRow& row, std::ostream* os) {
    *os << row.name;
}

const PreparationRow kPreparationRows[] = {
    {"NoSerialNumber", [](const NodeRoot& b) { b.WriteFile("/.platform/system.json", "{}"); },
     "Failed to get sn"},
    // A folder where the Corosync key goes: the key cannot be written.
    {"CorosyncKeyNotWritten",
     [](const NodeRoot& b) { b.WriteFile(std::string(kCorosyncKey) + "/held", ""); },
     "Failed to write /usr/quel/etc/packages/Pairvault/corosync/authkey: Is a directory",
     "corosync"},
    {"RsyncPasswordNotWritten",
     [](const NodeRoot& b) { b.WriteFile(std::string(kRsyncPassword) + "/held", ""); },
     "Failed to generate rsync password file"},
};

class BindPairPreparationFailureTest : public BindPairWaitsTest,
                                       public ::testing::WithParamInterface<PreparationRow> {};

TEST_P(BindPairPreparationFailureTest, FailsTheSyncWithoutAChild) {
    ASSERT_EQ(0, setenv("QUELHA_TIME_SCALE", kPassiveScale, 1));
    GetParam().prepare(b());
    EXPECT_EQ(HA_SYNC_CONFIG_REMOTE_FAILED, HASyncConfig()) << Logs();
    ASSERT_TRUE(WaitForRemovalNotice()) << Logs();
    EXPECT_EQ(1, CountLogMessages(a(), "ERROR", "ha", kSyncFailedAtLastStage)) << Logs();
    EXPECT_EQ(1, CountLogMessages(b(), "ERROR", GetParam().peerUnit, GetParam().peerError))
        << Logs();
    // No child: the cluster stack was never set up, nothing stopped, "service" never set.
    EXPECT_EQ(0, CountLogMessages(b(), "NOTICE", "ha", "set up corosync/pacemaker"));
    EXPECT_FALSE(Called(b(), kRcVolume, "stopall"));
    EXPECT_FALSE(Called(b(), quelha_test::kRcHa, "start"));
    std::string attribute;
    EXPECT_NE(0,
              quelha_test::RunProgram({quelha_test::kHostCrmAttribute, "--type", "nodes", "--node",
                                       "node-b", "--name", kServiceAttrQuery, "--query"},
                                      &attribute))
        << attribute;
    // The undone preparation left no Corosync configuration; no binding ran on A; B holds no
    // cluster.
    EXPECT_FALSE(b().Exists(kCorosyncConf));
    EXPECT_TRUE(Progress().empty());
    ExpectPassiveStandalone();
}

INSTANTIATE_TEST_SUITE_P(Rows, BindPairPreparationFailureTest,
                         ::testing::ValuesIn(kPreparationRows),
                         [](const ::testing::TestParamInfo<PreparationRow>& row) {
                             return std::string(row.param.name);
                         });

}  // namespace
