// The pair's flows on the two-node harness, each timed beside the sum of the waits its code
// mandates on the flow's path, slept alone through the same time seam at the same time scale:
//
//   binding      two standalone servers bound into a pair: A's configuration sync and binding
//                run, B's preparation, B's restart as the passive (tests/support/
//                bind_pair_support.h), from HASyncConfig until A's run logs "bind done"; the
//                waits: the node-ready wait's first 30 s, the cluster configuration's 10 s after
//                its reset and 5 s after its load, the 10 s after the default configuration, the
//                construct exchange's one 5 s pass before the passive's answer and its 1 s
//                integrity pass, the 10 s between the replicas' primary and secondary (71 s);
//                and each further 30 s pass of the wait for the passive's "service" attribute
//                when the first look comes before the passive has stopped its services;
//   switchover   HASwitchOver on a bound pair with one replicated volume, until B is the active
//                node in both views and A's child has given lock 0 up; the chain leaves A only
//                after the migrate call (as a running cluster manager moves it), so the first
//                wait of the migration sleeps once: 6 s;
//   failover     HACheckHaveToSwitchOver on A with a failed monitored service, until every
//                process of the check has ended (the failover child with its migration); the same
//                one 6 s pass of the migration's first wait.
//   small update the upgrade that needs no restart, on the active and then on the passive
//                (QUELHAUpgradeHandle steps 8, 1 and 3, A's own update between them not counted):
//                one 250 ms test for the passive's verdict, one 1 s pass of the watch, one 5 s
//                pass of the version comparison (6.25 s);
//   package upgrade  the rolling package upgrade with both nodes' restarts (QUELHAUpgradeHandle
//                steps 9, 4 and 5, QUELHAUpgActiveStart, A's restart and after-boot step, B's
//                install and restart with its heartbeat address silenced, until A's watch has
//                ended; A's own install not counted): 22.25 s of scaled waits (see the flow) and
//                the real ping's own 10 s time-out on B's silent address, which no scale shortens.
//
// Each flow runs once per repetition (--gtest_repeat=N; scripts/bench passes 3), each on a fresh
// pair. The table after the runs shows the mean time, the mandated waits, their ratio against
// the goal (at most 1.2) and the processes a flow starts: the whole run is the first process of a
// PID namespace of its own (with its own /proc), so the namespace's last process id
// (/proc/sys/kernel/ns_last_pid) counts every task created in it; a flow's count is its increase
// over the flow (processes and their threads, on both nodes, the receivers' and rsync daemons'
// children included), beside the runs of tools the nodes recorded in their calls logs. The exit
// status does not depend on the goals: this is a report. Needs root (the harness, the namespace).
#include <gtest/gtest.h>

#include <poll.h>
#include <sched.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <quelha/cib_if_info.h>
#include <quelha/cib_md_info.h>
#include <quelha/ha_bind.h>
#include <quelha/ha_failover.h>
#include <quelha/ha_switchover.h>
#include <quelha/ha_task.h>
#include <quelha/ha_upgrade.h>
#include <quelha/ha_upgrade_flow.h>
#include <quelplatform/hacore.h>
#include <quelplatform/quelenv.h>
#include <quelplatform/services.h>

#include "bind_pair_support.h"
#include "bound_pair_support.h"
#include "drbd_support.h"
#include "ha_net_support.h"
#include "lock_holder.h"
#include "log_support.h"
#include "netns_support.h"
#include "node_root.h"
#include "overview_node.h"
#include "overview_pair.h"
#include "pacemaker_support.h"
#include "pair_crm_support.h"
#include "records_support.h"
#include "two_node.h"
#include "upgrade_tools_support.h"

namespace {

using quelha_test::NodeRoot;
using Clock = std::chrono::steady_clock;

const char kConf[] = "/usr/quel/etc/packages/Pairvault/ha.conf";

// The time scales of each flow: a small one, where the work around the waits weighs most, and one
// ten times larger, where it weighs a tenth as much; the binding also at the scale 1, where its
// 61 s of waits dominate the work around them.
const double kBindScales[] = {0.01, 0.1, 1};
const double kMigrationScales[] = {0.1, 1};
constexpr double kGoal = 1.2;

// Mandated waits of each flow in the code's own seconds (see above).
constexpr double kBindWaits = 30 + 10 + 5 + 10 + 5 + 1 + 10;
// A pass of the wait for the passive's "service" attribute.
constexpr double kServicePass = 30;
constexpr double kMigrationWaits = 6;
// The configuration sync's wait when it never passes: six passes of 10 s.
constexpr double kConfSyncTimeOut = 6 * 10;

// ---- Results --------------------------------------------------------------------------------
struct Result {
    double seconds = 0;
    double waits = 0;          // mandated, scaled
    double timedOutWaits = 0;  // waits of a time-out the harness causes, scaled
    double unscaledWaits = 0;  // waits among them no time scale shortens (a real tool's time-out)
    long tasks = 0;
    long tools = 0;
    std::string note;
};
std::map<std::string, std::vector<Result>>& Results() {
    static std::map<std::string, std::vector<Result>> results;
    return results;
}

// Whether the run is the first process of a PID namespace of its own (the task counts are the
// flows' own only then).
bool g_ownNamespace = false;

// The last process id given out in this process's PID namespace; -1 when it cannot be read.
long LastPid() {
    std::ifstream in("/proc/sys/kernel/ns_last_pid");
    long pid = -1;
    in >> pid;
    return in ? pid : -1;
}

long ToolRuns(const NodeRoot& node) {
    return static_cast<long>(node.Calls().size());
}

// Sleeps the mandated waits alone through the time seam: the baseline of a flow, in real seconds.
double SleptAlone(double codeSeconds) {
    const auto start = Clock::now();
    quelenv::Sleep(codeSeconds);
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Waits (real time, at most the given seconds) until the condition holds, polling every 1 ms.
bool WaitFor(const std::function<bool()>& done, double seconds) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(static_cast<int>(seconds * 1e3));
    while (!done()) {
        if (Clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

void SetScale(double scale) {
    char text[32];
    snprintf(text, sizeof(text), "%g", scale);
    ASSERT_EQ(0, setenv("QUELHA_TIME_SCALE", text, 1));
}

// Whether lock type 0 of the current node can be taken now (taken and released again).
bool LockIsFree() {
    return quelha_test::ResourceLockIsFree();
}

// ---- Binding --------------------------------------------------------------------------------
class BindingFlow : public quelha_test::bind_pair::BindPairTest,
                    public ::testing::WithParamInterface<double> {
  protected:
    // Both nodes run the file-sync processes' stand-ins, as a pair does: the wait for the
    // configurations to be synchronised passes at its first look instead of timing out.
    quelha_test::TwoNodeHarness::Options HarnessOptions() const override {
        quelha_test::TwoNodeHarness::Options options = BindPairTest::HarnessOptions();
        options.fileSyncProcesses = true;
        return options;
    }
};

std::string Key(const char* flow, double scale) {
    char key[64];
    snprintf(key, sizeof(key), "%s %g", flow, scale);
    return key;
}

TEST_P(BindingFlow, TwoStandaloneServersBecomeAPair) {
    SetScale(GetParam());
    const long tasksBefore = LastPid();
    const long toolsBefore = ToolRuns(a()) + ToolRuns(b());
    const auto start = Clock::now();
    ASSERT_EQ(HA_SYNC_CONFIG_OK, HASyncConfig()) << Logs();
    ASSERT_EQ(1, HAActivate());
    // Real seconds: the waits' 61 s at the scale 1 (one more 30 s pass in some runs) come on top
    // of the work.
    const double deadline = 60 + 150 * GetParam();
    // When A's node-ready wait ended and when the passive's "service" attribute was seen (A's
    // log, read every 10 ms): the whole passes of that wait between them, each at least its
    // scaled 30 s; the real work between the two lines stays well under one pass.
    Clock::time_point ready{};
    Clock::time_point stopped{};
    int polls = 0;
    ASSERT_TRUE(WaitFor(
        [&] {
            if (++polls % 10 == 0) {
                if (ready == Clock::time_point{} &&
                    quelha_test::CountLines(a(), "waiting node ready...") > 0) {
                    ready = Clock::now();
                }
                if (stopped == Clock::time_point{} &&
                    quelha_test::CountLines(a(), "Remote has stopped all services") > 0) {
                    stopped = Clock::now();
                }
            }
            return b().Exists("/.platform/power.log");
        },
        deadline))
        << Logs();
    const double servicePasses =
        ready == Clock::time_point{} || stopped == Clock::time_point{}
            ? 0
            : std::floor(std::chrono::duration<double>(stopped - ready).count() /
                             (kServicePass * GetParam()) +
                         0.1);
    std::string why;
    ASSERT_TRUE(harness().RestartAsPassive(b(), &why)) << why;
    b().WriteFile(quelha_test::bind_pair::kRebootRelease, "");
    ASSERT_TRUE(WaitFor(
        [this] { return quelha_test::CountLogMessages(a(), "WARN", "ha", "bind done") > 0; },
        deadline))
        << Logs();
    Result result;
    result.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    result.tasks = LastPid() - tasksBefore;
    result.tools = ToolRuns(a()) + ToolRuns(b()) - toolsBefore;
    EXPECT_EQ(0, quelha_test::CountLogMessages(a(), "ERROR", "ha", "Failed to do binding"));
    // With the file-sync stand-ins answering, the wait for the configurations to be synchronised
    // passes at once; its six passes of 10 s, a wait the code mandates only when it times out,
    // are counted beside the mandated waits should it time out all the same.
    const bool syncTimedOut =
        quelha_test::CountLines(a(), "Timed out on synchronizing configurations") > 0;
    char note[400];
    snprintf(note, sizeof(note),
             "A's log: construct readings %d, integrity passes %d, node-ready checks %d, "
             "\"waiting local online\" %d, \"Waiting remote online\" %d, the configuration "
             "sync's wait %s; further 30 s passes for the passive's \"service\" attribute %.0f "
             "(counted)",
             quelha_test::CountLines(a(), "waiting construct... ret="),
             quelha_test::CountLines(a(), "waiting integrity... ret="),
             quelha_test::CountLines(a(), "waiting node ready..."),
             quelha_test::CountLines(a(), "waiting local online"),
             quelha_test::CountLines(a(), "Waiting remote online"),
             syncTimedOut ? "timed out (6 x 10 s)" : "passed", servicePasses);
    result.note = note;
    result.waits = SleptAlone(kBindWaits + servicePasses * kServicePass);
    if (syncTimedOut) {
        result.timedOutWaits = SleptAlone(kConfSyncTimeOut);
    }
    Results()[Key("binding", GetParam())].push_back(result);
}

INSTANTIATE_TEST_SUITE_P(Scales, BindingFlow, ::testing::ValuesIn(kBindScales));

// ---- Switchover -----------------------------------------------------------------------------
const char kStorage[] = R"({
  "disks": {"1-1": {"dev": "/dev/sda"}, "1-2": {"dev": "/dev/sdb"}},
  "raids": {"/dev/md2": {"level": 1, "designed_disk_count": 2, "status": 1}},
  "spaces": {"/dev/vg1/volume_1": {"type": 1, "raids": ["/dev/md2"]}}})";

// A bound pair with one replicated volume, A active, the ping server seen by both, each node's
// RAID info set at the other: what the switchover's gate reads.
class SwitchoverFlow : public quelha_test::TwoNodeTest,
                       public ::testing::WithParamInterface<double> {
  protected:
    void SetUp() override {
        TwoNodeTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        for (NodeRoot* n : {&a(), &b()}) {
            quelha_test::NamePairNode(*n, n == &a());
            n->WriteFile("/.platform/storage.json", kStorage);
            quelha_test::InstallReplicatedVolume(*n);
            quelha_test::InstallRealPacemakerTools(*n);
        }
        ASSERT_NO_FATAL_FAILURE(quelha_test::StartBoundPair(a(), b()));
    }
    void TearDown() override {
        if (!IsSkipped()) {
            EXPECT_TRUE(harness().EndNodeProcesses(a()));
            EXPECT_TRUE(harness().EndNodeProcesses(b()));
        }
        unsetenv("CIB_file");
        TwoNodeTest::TearDown();
    }
};

TEST_P(SwitchoverFlow, TheActiveHandsTheRoleToThePassive) {
    ASSERT_TRUE(quelha_test::IsActiveInBothViews(a(), b()));
    // The chain leaves A at the migration's first poll after the migrate call.
    a().WriteFile("/.platform/crm-migrate-polls", "1\n");
    SetScale(GetParam());
    const long tasksBefore = LastPid();
    const long toolsBefore = ToolRuns(a()) + ToolRuns(b());
    const auto start = Clock::now();
    ASSERT_EQ(0, HASwitchOver("admin", "10.0.0.2", "c2VjcmV0LWtleQ=="));
    const double returned = std::chrono::duration<double>(Clock::now() - start).count();
    ASSERT_TRUE(WaitFor(
        [this] {
            return quelha_test::IsActiveInBothViews(b(), a()) &&
                   quelha_test::PairCrmCalls(a()).size() == 1 &&
                   !a().Exists("/tmp/ha//ha.switchover.processing") && LockIsFree();
        },
        60));
    Result result;
    result.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    result.tasks = LastPid() - tasksBefore;
    result.tools = ToolRuns(a()) + ToolRuns(b()) - toolsBefore;
    EXPECT_EQ(0, quelha_test::CountLines(a(), "Failed to switch over"));
    char note[160];
    snprintf(note, sizeof(note),
             "HASwitchOver returned after %.0f ms (gate, lock, notice, fork); migration's "
             "first-wait passes %d (1 mandated)",
             returned * 1e3, quelha_test::CountLines(a(), "checking migrate resource..."));
    result.note = note;
    result.waits = SleptAlone(kMigrationWaits);
    Results()[Key("switchover", GetParam())].push_back(result);
}

INSTANTIATE_TEST_SUITE_P(Scales, SwitchoverFlow, ::testing::ValuesIn(kMigrationScales));

// ---- Failover -------------------------------------------------------------------------------
const char kMonConf[] = "/usr/quel/etc/packages/Pairvault/serv.mon.conf";

// A bound pair as binding leaves it, A active, with the monitored service samba and one
// replicated volume; the interface and RAID info sets of each node at the other.
class FailoverFlow : public quelha_test::TwoNodeTest, public ::testing::WithParamInterface<double> {
  protected:
    void SetUp() override {
        TwoNodeTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        for (NodeRoot* n : {&a(), &b()}) {
            const bool isA = n == &a();
            n->WriteFile(kConf,
                         n->ReadFile(kConf) + "local_server_name=" + (isA ? "node-a" : "node-b") +
                             "\nremote_server_name=" + (isA ? "node-b" : "node-a") + "\n" +
                             quelha_test::SlotConf({{"ha_if0", "eth0"},
                                                    {"ha_if_enabled0", "true"},
                                                    {"ha_if1", "eth1"},
                                                    {"ha_if_enabled1", "true"}}),
                         0600);
            for (const char* dir : {"/tmp/ha", "/var/lib/ha/sync", "/var/run/ha"}) {
                n->MakeDir(dir);
            }
            n->WriteFile("/usr/quel/etc/packages/Pairvault/drbd.d/vg1-volume_1.res",
                         "resource vg1-volume_1 {\n}\n");
            n->WriteFile("/.platform/network.json",
                         R"({"interfaces": {"eth0": {"link": "up"}, "eth1": {"link": "up"}}})");
            n->WriteFile(kMonConf, "samba,builtin=yes\nnetworking,builtin=yes\n");
            n->WriteFile("/.platform/services.json", R"({"samba": {"enabled": true}})");
            n->WriteFile("/.platform/storage.json", kStorage);
        }
        quelha_test::InstallPairCrm(a(), b());
        quelha_test::SetPairRoles(a(), b(), {"PING_SERVER"});
        quelha_test::InstallDrbdTools(a());
        Json::Value drbd;
        drbd["resources"]["vg1-volume_1"] = quelha_test::UpResource(2);
        quelha_test::SetDrbdState(a(), drbd);
        quelha_test::InstallRealPacemakerTools(a());
        quelha_test::SharePingServerCib(a());
        if (HasFatalFailure()) {
            return;
        }
        for (NodeRoot* n : {&a(), &b()}) {
            n->Activate();
            ASSERT_EQ(0, SetCibIfInfo());
            ASSERT_EQ(0, SetCibMdInfo());
        }
        for (const char* set : {"/tmp/ha/info_if", "/tmp/ha/info_md"}) {
            for (NodeRoot* from : {&a(), &b()}) {
                const NodeRoot& to = from == &a() ? b() : a();
                const std::string sent = from->ReadFile(std::string(set) + ".local");
                ASSERT_TRUE(WaitFor(
                    [&] {
                        return !sent.empty() && to.ReadFile(std::string(set) + ".remote") == sent;
                    },
                    20))
                    << set;
            }
        }
        a().Activate();
        a().ClearLog();
        b().ClearLog();
    }
    void TearDown() override {
        unsetenv("CIB_file");
        TwoNodeTest::TearDown();
    }
};

TEST_P(FailoverFlow, AFailedServiceMovesTheActiveRole) {
    ASSERT_TRUE(quelha_test::IsActiveInBothViews(a(), b()));
    a().WriteFile("/tmp/ha//ha.serv_failed.samba", "");
    a().WriteFile("/.platform/crm-migrate-polls", "1\n");
    SetScale(GetParam());
    const long tasksBefore = LastPid();
    const long toolsBefore = ToolRuns(a()) + ToolRuns(b());
    // Every process of the check inherits the write end of the pipe: its end of file comes when
    // the last of them has ended.
    int fds[2];
    ASSERT_EQ(0, pipe(fds));
    const auto start = Clock::now();
    EXPECT_EQ(-1, HACheckHaveToSwitchOver());
    const double returned = std::chrono::duration<double>(Clock::now() - start).count();
    close(fds[1]);
    bool ended = false;
    for (int i = 0; i < 600 && !ended; ++i) {
        pollfd p = {fds[0], POLLIN, 0};
        char byte;
        ended = poll(&p, 1, 100) == 1 && read(fds[0], &byte, 1) <= 0;
    }
    close(fds[0]);
    ASSERT_TRUE(ended);
    Result result;
    result.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    result.tasks = LastPid() - tasksBefore;
    result.tools = ToolRuns(a()) + ToolRuns(b()) - toolsBefore;
    EXPECT_TRUE(quelha_test::IsActiveInBothViews(b(), a()));
    EXPECT_EQ(0, quelha_test::CountLines(a(), "Failed to switch over"));
    char note[160];
    snprintf(note, sizeof(note),
             "HACheckHaveToSwitchOver returned after %.0f ms (reasons, gate, fork); migration's "
             "first-wait passes %d (1 mandated)",
             returned * 1e3, quelha_test::CountLines(a(), "checking migrate resource..."));
    result.note = note;
    result.waits = SleptAlone(kMigrationWaits);
    Results()[Key("failover", GetParam())].push_back(result);
}

INSTANTIATE_TEST_SUITE_P(Scales, FailoverFlow, ::testing::ValuesIn(kMigrationScales));

// ---- Small update ---------------------------------------------------------------------------
// The healthy pair of the tests' pair-state builder in a network namespace of its own (the
// heartbeat link a veth pair holding both heartbeat addresses), each node with the upgrade tools'
// fakes, as tests/e2e/upgrade_pair_test.cpp sets it up. The flow: the small update's files moved
// and packed (step 8), handed to B and checked there (step 1), A's own update applied by the
// platform's tool, then A lets B apply it and watches until B reports (step 3). The waits: one
// 250 ms pass of the test for B's verdict on the patch, one 1 s pass of the watch before B's
// report, and one 5 s pass of the comparison of both nodes' versions, whose first test comes
// before B's new node info set has reached A: 6.25 s. A's own update (the platform's tool, run
// by the upgrade programs) is not counted. The upgrade flows run last: they leave the process in
// its network namespace.
const std::vector<std::string> kUpgradeAddresses = {"169.254.1.1", "192.0.2.1", "169.254.1.2",
                                                    "192.0.2.2"};
const double kUpgradeScales[] = {0.05, 1};
constexpr double kSmallUpdateWaits = 0.25 + 1 + 5;
// The package upgrade with restarts (below), scaled; the real ping's time-out comes on top.
constexpr double kRestartUpgradeWaits = 1 + 0.25 + 10 + 5 + 1 + 5;

class SmallUpdateFlow : public quelha_test::TwoNodeTest,
                        public ::testing::WithParamInterface<double> {
  protected:
    quelha_test::TwoNodeHarness::Options HarnessOptions() const override {
        quelha_test::TwoNodeHarness::Options options;
        options.addresses = kUpgradeAddresses;
        return options;
    }

    void SetUp() override {
        std::string why;
        if (!quelha_test::EnterOwnNetwork({kUpgradeAddresses[1], kUpgradeAddresses[3]}, &why) ||
            !quelha_test::AddHeartbeatLink(kUpgradeAddresses[0], kUpgradeAddresses[2], &why)) {
            GTEST_SKIP() << "no network namespace of the bench's own: " << why;
        }
        TwoNodeTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        SetScale(GetParam());
        quelha_test::PairStateBuilder builder(a(), b(), harness(), GetParam());
        ASSERT_TRUE(builder.Enter(quelha_test::PairState::kHealthy, &why)) << why;
        for (NodeRoot* n : {&a(), &b()}) {
            quelha_test::SetHaConf(*n, {{"is_hybrid", "false"}});
            n->LinkHostTool("/bin/ping", quelha_test::HostProgram({"/bin/ping", "/usr/bin/ping"}));
            for (const char* tool : {"/bin/tar", "/bin/cp", "/bin/rm"}) {
                n->LinkHostTool(tool);
            }
            quelha_test::InstallUpgradeTools(*n);
        }
        a().Activate();
        HA_SPACECHECK_TASK_STRUCT record = quelha_test::HealthyCheckRecord();
        ASSERT_EQ(0, QUELHASetSpaceCheckResult(&record));
        quelha_test::MarkCheckRunning();
    }
    void TearDown() override {
        if (!IsSkipped()) {
            for (NodeRoot* n : {&a(), &b()}) {
                harness().WaitBootProcesses(*n, 0);
                harness().EndNodeProcesses(*n);
            }
        }
        TwoNodeTest::TearDown();
    }
};

TEST_P(SmallUpdateFlow, AppliesOnTheActiveThenOnThePassive) {
    a().WriteFile("/.platform/quelupgrade/smallupdate/VERSION", "5.2.0\n");
    a().WriteFile("/.platform/quelupgrade/smallupdate/payload.bin", "small update 5.2.0");
    a().WriteFile("/var/run/upgrade_patch_path_for_ha",
                  std::string("active=") + HA_UPG_PASSIVE_PATCH + "\n");
    const long tasksBefore = LastPid();
    const long toolsBefore = ToolRuns(a()) + ToolRuns(b());
    const auto start = Clock::now();
    ASSERT_EQ(0, QUELHAUpgradeHandle(8));
    ASSERT_EQ(0, QUELHAUpgradeHandle(1));
    const auto handed = Clock::now();
    const std::string command = "QUELHA_ROOT='" + a().dir() + "' '" +
                                a().Path(quelha_test::kQuelupgrade) + "' --patch '" +
                                a().Path(HA_UPG_PASSIVE_PATCH) + "' >/dev/null 2>&1";
    ASSERT_EQ(0, system(command.c_str()));
    const auto applied = Clock::now();
    ASSERT_EQ(0, QUELHAUpgradeHandle(3));
    Result result;
    result.seconds = std::chrono::duration<double>(Clock::now() - start).count() -
                     std::chrono::duration<double>(applied - handed).count();
    result.tasks = LastPid() - tasksBefore;
    result.tools = ToolRuns(a()) + ToolRuns(b()) - toolsBefore;
    EXPECT_EQ(1, quelha_test::CountLogMessages(a(), "NOTICE", "ha_upgrade",
                                               "Passive server has been updated"));
    char note[200];
    snprintf(note, sizeof(note),
             "steps 8 and 1 %.0f ms, step 3 %.0f ms (A's own update by the platform's tool, "
             "%.0f ms, not counted)",
             std::chrono::duration<double>(handed - start).count() * 1e3,
             std::chrono::duration<double>(Clock::now() - applied).count() * 1e3,
             std::chrono::duration<double>(applied - handed).count() * 1e3);
    result.note = note;
    result.waits = SleptAlone(kSmallUpdateWaits);
    Results()[Key("small update", GetParam())].push_back(result);
}

INSTANTIATE_TEST_SUITE_P(Scales, SmallUpdateFlow, ::testing::ValuesIn(kUpgradeScales));

// ---- Package upgrade with restarts -----------------------------------------------------------
// The rolling package upgrade of tests/e2e/upgrade_pair_test.cpp on the same pair in a network
// namespace of the bench's own: the upgrade programs' pre-checks and the start on A (steps 9, 4
// and 5, QUELHAUpgActiveStart) until B is prepared, A's restart answered by the harness and its
// after-boot step letting B upgrade, B's install and restart (its heartbeat address silenced
// while it is down), until A's watch of B has ended. A's own install (the platform's tool) is not
// counted. The waits the code mandates on this path: the healthy check's overview, its 1 s
// between the heartbeat's counter samples; one 250 ms test for B's verdict on the package; the
// watch's one 10 s pass before B is seen offline (its first check comes while B installs); B's
// after-boot wait for its one replicated space, one 5 s pass of the DRBD status; one 1 s pass of
// the watch before B's report; A's own 5 s pass of the DRBD status for the space (22.25 s). The
// version comparison passes at its first test (B published its node info set as it came back).
// Besides them the real ping's own time-out on B's silenced heartbeat address, its 10 s for the
// one answer that does not come, which the time seam does not scale and no code can shorten: it
// is counted among the waits, unscaled.
constexpr double kPingTimeOut = 10;

class RestartUpgradeFlow : public SmallUpdateFlow {
  protected:
    void SetUp() override {
        SmallUpdateFlow::SetUp();
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        if (quelha_test::HostProgram({"/usr/sbin/iptables", "/sbin/iptables"}).empty()) {
            GTEST_SKIP() << "iptables missing: B's heartbeat address cannot be silenced";
        }
        // The resources the cluster manager runs on each member: the passive's chain, which its
        // after-boot step waits for.
        for (NodeRoot* n : {&a(), &b()}) {
            Json::Value active(Json::arrayValue);
            for (const char* r : {"PING_SERVER", "DUMMY_START", "DUMMY_END"}) {
                active.append(r);
            }
            Json::Value passive(Json::arrayValue);
            for (const char* r :
                 {"PING_SERVER", "CONF_SYNC", "INFO_SET", "DRBD", "CHECKPOINT_LAST"}) {
                passive.append(r);
            }
            const bool isA = n == &a();
            Json::Value state = n->NodeState();
            state["nodes"]["local"]["resources"] = isA ? active : passive;
            state["nodes"]["remote"]["resources"] = isA ? passive : active;
            n->SetNodeState(state);
        }
        a().Activate();
    }

    // A package of version 2.1.0 built with the real tar, at the package's path on A.
    void BuildPackage() {
        a().WriteFile("/tmp/pkgbuild/INFO",
                      "package=\"Pairvault\"\nversion=2.1.0\nextractsize=\"64\"\n");
        a().WriteFile("/tmp/pkgbuild/package.tgz", "payload of 2.1.0");
        const std::string command = "/bin/tar -cf '" + a().Path(HA_UPG_PKG_FILE) + "' -C '" +
                                    a().Path("/tmp/pkgbuild") + "' INFO package.tgz";
        ASSERT_EQ(0, system(command.c_str())) << command;
        a().Remove("/tmp/pkgbuild");
    }
};

TEST_P(RestartUpgradeFlow, PackageUpgradesTheActiveThenThePassive) {
    ASSERT_NO_FATAL_FAILURE(BuildPackage());
    const long tasksBefore = LastPid();
    const long toolsBefore = ToolRuns(a()) + ToolRuns(b());
    const auto start = Clock::now();
    ASSERT_EQ(0, QUELHAUpgradeHandle(9));
    ASSERT_EQ(0, QUELHAUpgradeHandle(4));
    ASSERT_EQ(0, QUELHAUpgradeHandle(5));
    const auto checked = Clock::now();
    ASSERT_EQ(0, QUELHAUpgActiveStart(1));
    const auto startReturned = Clock::now();
    ASSERT_TRUE(WaitFor([this] { return b().Exists("/var/lib/ha/upg.passive.constraint"); }, 60))
        << "B was not prepared";
    const auto started = Clock::now();
    const std::string command = "QUELHA_ROOT='" + a().dir() + "' '" +
                                a().Path(quelha_test::kQuelpkg) + "' install '" +
                                a().Path(HA_UPG_PKG_FILE) + "' >/dev/null 2>&1";
    ASSERT_EQ(0, system(command.c_str()));
    const auto installed = Clock::now();
    a().WriteFile("/var/lib/ha/ha.upg.after.boot", "");
    a().Activate();
    ASSERT_EQ(0, QUELPowerOffSystemInit(1, 0));
    std::string why;
    int afterBoot = 1;
    ASSERT_TRUE(harness().AnswerRestart(a(), quelha_test::TwoNodeHarness::RestartOptions(), 60,
                                        &why, &afterBoot))
        << why;
    ASSERT_EQ(0, afterBoot);
    const auto aBooted = Clock::now();
    auto bSilent = aBooted;
    quelha_test::TwoNodeHarness::RestartOptions down;
    down.silenceHeartbeat = true;
    down.whileDown = [this, &bSilent]() {
        const bool seen = WaitFor(
            [this]() {
                return quelha_test::CountLogMessages(a(), "NOTICE", "ha_upgrade",
                                                     "Monitor passive upgrade") > 0;
            },
            120);
        bSilent = Clock::now();
        return seen;
    };
    afterBoot = 1;
    ASSERT_TRUE(harness().AnswerRestart(b(), down, 120, &why, &afterBoot)) << why;
    ASSERT_EQ(0, afterBoot);
    const auto bBooted = Clock::now();
    ASSERT_TRUE(harness().WaitBootProcesses(a(), 180));
    Result result;
    result.seconds = std::chrono::duration<double>(Clock::now() - start).count() -
                     std::chrono::duration<double>(installed - started).count();
    result.tasks = LastPid() - tasksBefore;
    result.tools = ToolRuns(a()) + ToolRuns(b()) - toolsBefore;
    EXPECT_EQ(1, quelha_test::CountLogMessages(a(), "NOTICE", "ha_upgrade",
                                               "Success to upgrade, and check version consistent"));
    EXPECT_EQ(0, quelha_test::CountLogMessages(a(), "ERROR", "ha_upgrade",
                                               "Check remote offline timeout"));
    const auto ms = [](Clock::time_point from, Clock::time_point to) {
        return std::chrono::duration<double>(to - from).count() * 1e3;
    };
    char note[600];
    snprintf(note, sizeof(note),
             "steps 9, 4, 5 %.0f ms, the start %.0f ms, until B prepared %.0f ms; A's install by "
             "the platform's tool %.0f ms, not counted; A's restart and after-boot %.0f ms; until "
             "A's watch saw B offline and silent %.0f ms; B's restart and after-boot %.0f ms; the "
             "watch's end %.0f ms; spaces connected: A %d, B %d; versions equal at first: %d",
             ms(start, checked), ms(checked, startReturned), ms(startReturned, started),
             ms(started, installed), ms(installed, aBooted), ms(aBooted, bSilent),
             ms(bSilent, bBooted), ms(bBooted, Clock::now()),
             quelha_test::CountLines(a(), "Success to wait all drbd connect"),
             quelha_test::CountLines(b(), "Success to wait all drbd connect"),
             quelha_test::CountLines(a(), "Success to upgrade, and check version consistent"));
    result.note = note;
    result.unscaledWaits = kPingTimeOut;
    result.waits = SleptAlone(kRestartUpgradeWaits) + kPingTimeOut;
    Results()[Key("package upgrade", GetParam())].push_back(result);
}

INSTANTIATE_TEST_SUITE_P(Scales, RestartUpgradeFlow, ::testing::ValuesIn(kUpgradeScales));

// ---- The table ------------------------------------------------------------------------------
void PrintTable() {
    struct Row {
        std::string id;
        const char* label;
        double scale;
    };
    std::vector<Row> rows;
    for (double scale : kBindScales) {
        rows.push_back({Key("binding", scale), "binding (fresh pair)", scale});
    }
    for (double scale : kMigrationScales) {
        rows.push_back({Key("switchover", scale), "manual switchover", scale});
    }
    for (double scale : kMigrationScales) {
        rows.push_back({Key("failover", scale), "failover (failed service)", scale});
    }
    for (double scale : kUpgradeScales) {
        rows.push_back({Key("small update", scale), "upgrade (small update)", scale});
    }
    for (double scale : kUpgradeScales) {
        rows.push_back({Key("package upgrade", scale), "upgrade (package, restarts)", scale});
    }
    printf("\n%-28s %6s %5s %11s %11s %7s %-14s %8s %8s\n", "flow", "scale", "runs", "measured",
           "waits", "ratio", "goal", "tasks", "tools");
    printf("%s\n", std::string(104, '-').c_str());
    for (const Row& row : rows) {
        const std::vector<Result>& results = Results()[row.id];
        if (results.empty()) {
            printf("%-28s %6g %5s   not run or failed\n", row.label, row.scale, "0");
            continue;
        }
        Result mean;
        for (const Result& r : results) {
            mean.seconds += r.seconds;
            mean.waits += r.waits;
            mean.timedOutWaits += r.timedOutWaits;
            mean.unscaledWaits += r.unscaledWaits;
            mean.tasks += r.tasks;
            mean.tools += r.tools;
        }
        const double n = static_cast<double>(results.size());
        const double ratio = mean.seconds / mean.waits;
        char goal[32];
        snprintf(goal, sizeof(goal), "%s (<= %.1f)", ratio <= kGoal ? "met" : "missed", kGoal);
        char tasks[32] = "-";
        if (g_ownNamespace) {
            snprintf(tasks, sizeof(tasks), "%.0f", static_cast<double>(mean.tasks) / n);
        }
        printf("%-28s %6g %5zu %9.0f ms %8.0f ms %7.2f %-14s %8s %8.0f\n", row.label, row.scale,
               results.size(), mean.seconds / n * 1e3, mean.waits / n * 1e3, ratio, goal, tasks,
               static_cast<double>(mean.tools) / n);
        printf("%-28s last run: %s\n", "", results.back().note.c_str());
        if (ratio > kGoal) {
            // The work around the waits is real time that no scale shortens: tell it, and the
            // same flow at its largest scale that ran, where the waits weigh more.
            const Row* largest = nullptr;
            for (const Row& other : rows) {
                if (strcmp(other.label, row.label) == 0 && other.scale > row.scale &&
                    !Results()[other.id].empty() &&
                    (largest == nullptr || other.scale > largest->scale)) {
                    largest = &other;
                }
            }
            char then[64] = "";
            if (largest != nullptr) {
                double seconds = 0;
                double waits = 0;
                for (const Result& r : Results()[largest->id]) {
                    seconds += r.seconds;
                    waits += r.waits;
                }
                snprintf(then, sizeof(then), "; at the scale %g: ratio %.2f", largest->scale,
                         seconds / waits);
            }
            printf("%-28s missed from %.0f ms of real work around %.0f ms of waits%s\n", "",
                   (mean.seconds - mean.waits) / n * 1e3, mean.waits / n * 1e3, then);
        }
        if (mean.unscaledWaits > 0) {
            printf(
                "%-28s waits: %.0f ms of them the real ping's own time-out on the silenced "
                "heartbeat address, unscaled\n",
                "", mean.unscaledWaits / n * 1e3);
        }
        if (mean.timedOutWaits > 0) {
            printf("%-28s with the time-outs' waits too: %.0f ms, ratio %.2f\n", "",
                   (mean.waits + mean.timedOutWaits) / n * 1e3,
                   mean.seconds / (mean.waits + mean.timedOutWaits));
        }
    }
    printf(
        "tasks: processes and threads created during the flow (the PID namespace's last id);"
        " tools: tool runs the nodes recorded\n");
}

// Runs the suites as the first process of a PID namespace of its own, with /proc mounted for it.
int RunInOwnNamespace(int argc, char** argv) {
    if (unshare(CLONE_NEWPID | CLONE_NEWNS) != 0) {
        fprintf(stderr, "quelha_pair_bench: cannot enter a PID namespace of its own (root?): %s\n",
                strerror(errno));
        return -1;
    }
    fflush(nullptr);
    const pid_t child = fork();
    if (child < 0) {
        return -1;
    }
    if (child == 0) {
        if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) != 0) {
            fprintf(stderr, "quelha_pair_bench: cannot mount /proc: %s\n", strerror(errno));
            _exit(1);
        }
        g_ownNamespace = true;
        ::testing::InitGoogleTest(&argc, argv);
        const int status = RUN_ALL_TESTS();
        PrintTable();
        fflush(nullptr);
        _exit(status);
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

}  // namespace

int main(int argc, char** argv) {
    const int status = RunInOwnNamespace(argc, argv);
    if (status >= 0) {
        return status;
    }
    // Without a namespace of its own the flows still run; their process counts are then the
    // host's, and are not shown.
    ::testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    PrintTable();
    return result;
}
