// Faults around the manual switchover on the two-node harness: the passive that drops out while
// the resource chain is on its way (the migration is taken back and the role stays with the
// active), and a space operation racing a switchover (lock type 0 lets only one of them run; the
// other gets its own refusal and changes nothing). Each ends with nothing lost: both views whole
// and consistent, the switchover flag gone, lock type 0 free on both nodes, no process left
// behind, and a later switchover that goes through.
//
// Real: the receivers, the rsync daemons, the event database, Pacemaker's cibadmin, crm_resource
// and crm_attribute on one CIB, the RAID info sets, the space delete's exchange with the passive.
// Fake: the package's crm (pair_crm_support.h: a migration can be blocked, and can strand the
// chain on no node as a cluster manager does when the peer drops out) and DRBD's tools.
#include <gtest/gtest.h>
#include <json/json.h>

#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <quelha/cib_md_info.h>
#include <quelha/ha_space_conf.h>
#include <quelha/ha_space_op.h>
#include <quelha/ha_switchover.h>
#include <quelplatform/hacore.h>
#include <quelplatform/storage.h>

#include "bound_pair_support.h"
#include "drbd_support.h"
#include "eventdb_support.h"
#include "lock_holder.h"
#include "node_root.h"
#include "pacemaker_support.h"
#include "pair_crm_support.h"
#include "records_support.h"
#include "two_node.h"

namespace {

using quelha_test::IsActiveInBothViews;
using quelha_test::NodeRoot;
using quelha_test::SetReplicaPrimary;
using quelha_test::TwoNodeHarness;
using Call = std::vector<std::string>;
using Lines = std::vector<std::string>;

const char kFlag[] = "/tmp/ha//ha.switchover.processing";
const char kUser[] = "admin";
const char kAddress[] = "10.0.0.2";
const char kKey[] = "c2VjcmV0LWtleQ==";
const char kVolume[] = "/dev/vg1/volume_1";
const Call kMigrate = {"resource", "migrate", "DUMMY_START"};
const Call kUnmigrate = {"resource", "unmigrate", "DUMMY_START"};

// One replicated volume on a mirror; without it, the node has the array only.
std::string Storage(bool withVolume) {
    return std::string(R"({
  "disks": {"1-1": {"dev": "/dev/sda"}, "1-2": {"dev": "/dev/sdb"}},
  "raids": {"/dev/md2": {"level": 1, "designed_disk_count": 2, "status": 1}},
  "spaces": {)") +
           (withVolume ? R"("/dev/vg1/volume_1": {"type": 1, "raids": ["/dev/md2"],
                          "reference_path": "/share/Volume1"})"
                       : "") +
           "}}";
}

bool WaitFor(const std::function<bool()>& done, double seconds = 10.0) {
    return quelha_test::WaitUntil(done, seconds);
}

using quelha_test::WholeJsonObject;

class FaultSwitchoverTest : public quelha_test::TwoNodeTest {
  protected:
    void SetUp() override {
        TwoNodeTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        setenv("QUELHA_TIME_SCALE", "0.00002", 1);
        for (NodeRoot* n : {&a(), &b()}) {
            const bool isA = n == &a();
            quelha_test::NamePairNode(*n, isA);
            n->MakeDir("/dev");
            n->WriteFile("/.platform/storage.json", Storage(true));
            // What the node's info set is made of, published again after each restart.
            n->WriteFile(
                "/.platform/system.json",
                std::string(R"({"serial": "SN-)") + (isA ? "A" : "B") +
                    R"(", "version": "5.1.2", "mem_size_kb": 4194304, "temperature": 38})");
            n->WriteFile("/var/packages/Pairvault/INFO", "version=2.0.3\n");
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

    // The node's RAID info set, sent to its peer; true once it has arrived there whole.
    bool SendMdInfo(const NodeRoot& from) {
        return quelha_test::SendMdInfo(from, &from == &a() ? b() : a(), a(), 10.0);
    }

    // Whether lock type 0 of the node can be taken now (taken and released again).
    static bool LockIsFree(const NodeRoot& node) {
        node.Activate();
        return quelha_test::ResourceLockIsFree();
    }

    static bool Active(const NodeRoot& node) {
        node.Activate();
        return QUELHAIsActive() == 1;
    }

    // The node's crm calls from the given one on.
    static std::vector<Call> CallsFrom(const NodeRoot& node, size_t first) {
        const std::vector<Call> calls = quelha_test::PairCrmCalls(node);
        return first < calls.size()
                   ? std::vector<Call>(calls.begin() + static_cast<long>(first), calls.end())
                   : std::vector<Call>();
    }

    // Nothing lost on either node: both views whole, no flag, lock type 0 free, and no process
    // of the node left beside the harness's own.
    void ExpectNothingLeft() {
        for (NodeRoot* n : {&a(), &b()}) {
            SCOPED_TRACE(n->name());
            EXPECT_TRUE(WholeJsonObject(*n, "/.platform/node.json"));
            EXPECT_FALSE(n->Exists(kFlag));
            EXPECT_TRUE(LockIsFree(*n));
            EXPECT_TRUE(WaitFor([&] { return harness().NodeProcesses(*n).empty(); }));
        }
        a().Activate();
    }

    // A switchover from the active node that goes through: the role moves to the other node.
    void ExpectSwitchoverGoesThrough(const NodeRoot& from, const NodeRoot& to) {
        const size_t before = quelha_test::PairCrmCalls(from).size();
        from.Activate();
        EXPECT_EQ(0, HASwitchOver(kUser, kAddress, kKey));
        EXPECT_TRUE(WaitFor([&] {
            return quelha_test::PairCrmCalls(from).size() == before + 1 && !from.Exists(kFlag) &&
                   LockIsFree(from);
        }));
        EXPECT_EQ(std::vector<Call>{kMigrate}, CallsFrom(from, before));
        EXPECT_TRUE(IsActiveInBothViews(to, from));
        a().Activate();
    }

    size_t events_ = 0;
};

// The passive drops out after the chain has left the active and before it started anywhere: the
// migration is taken back with one unmigrate that succeeds (a failed one is tried again in the
// next pass), the chain runs on the active again, the child logs "Failed to switch over", removes
// the flag and frees the lock. A peer that is online only with a warning (status 4) counts as
// dropped out as well.
TEST_F(FaultSwitchoverTest, APeerThatDropsOutDuringTheMigrationLeavesTheRoleWithTheActive) {
    struct Row {
        const char* name;
        bool restart;           // the passive goes down (its restart) rather than to status 4
        int unmigrateFailures;  // unmigrates that fail before one succeeds
    };
    const Row rows[] = {
        {"the passive goes down", true, 0},
        {"the passive is online with a warning only", false, 0},
        {"the passive goes down and the first take-back fails", true, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_TRUE(IsActiveInBothViews(a(), b()));
        const size_t before = quelha_test::PairCrmCalls(a()).size();
        for (const char* file : {quelha_test::kPairCrmWaiting, quelha_test::kPairCrmRelease}) {
            a().Remove(file);
        }
        a().WriteFile(quelha_test::kPairCrmBlock, "");
        a().WriteFile(quelha_test::kPairCrmStranded, "");
        if (row.unmigrateFailures > 0) {
            a().WriteFile(quelha_test::kPairCrmUnmigrateFailures,
                          std::to_string(row.unmigrateFailures) + "\n");
        }
        a().ClearLog();
        a().Activate();
        ASSERT_EQ(0, HASwitchOver(kUser, kAddress, kKey));
        // The child has told the passive and sent the key, and its migrate waits.
        ASSERT_TRUE(WaitFor([this] { return a().Exists(quelha_test::kPairCrmWaiting); }));
        const auto childEnded = [&] {
            return CallsFrom(a(), before).size() ==
                       2u + static_cast<size_t>(row.unmigrateFailures) &&
                   !a().Exists(kFlag) && LockIsFree(a());
        };
        const auto dropOutAndRelease = [&] {
            a().WriteFile(quelha_test::kPairCrmRelease, "");
            return WaitFor(childEnded);
        };
        if (row.restart) {
            TwoNodeHarness::RestartOptions restart;
            restart.afterBoot = false;
            restart.whileDown = dropOutAndRelease;
            std::string why;
            ASSERT_TRUE(harness().RestartNode(b(), restart, &why)) << why;
        } else {
            a().SetNodeField("remote", "status", HA_NODE_STATUS_WARNING);
            ASSERT_TRUE(dropOutAndRelease());
            a().SetNodeField("remote", "status", HA_NODE_STATUS_ONLINE);
        }

        // One migrate, then unmigrates until one succeeded; none after it.
        std::vector<Call> expected{kMigrate};
        expected.insert(expected.end(), static_cast<size_t>(row.unmigrateFailures) + 1, kUnmigrate);
        EXPECT_EQ(expected, CallsFrom(a(), before));
        EXPECT_TRUE(quelha_test::PairCrmCalls(b()).empty());
        EXPECT_EQ(row.unmigrateFailures + 1,
                  quelha_test::CountLogMessages(
                      a(), "ERROR", "crm",
                      "Remote node isn't online (exclude warning online) when resource migrate"));
        EXPECT_EQ(1, quelha_test::CountLogMessages(a(), "DEBUG", "crm",
                                                   "Checking migrate resource end..."));
        EXPECT_EQ(1, quelha_test::CountLogMessages(a(), "ERROR", "ha", "Failed to switch over"));
        EXPECT_EQ(0, quelha_test::CountLogMessages(a(), "ERROR", "crm",
                                                   "Timed out on checking migrate dummy_end "
                                                   "start, reboot"));
        EXPECT_FALSE(a().Exists("/.platform/power.log"));
        // The event of the start was recorded: the switchover began before the passive dropped.
        const Lines events = quelha_test::EventMessages(a());
        ASSERT_EQ(events.size(), events_ + 1);
        EXPECT_EQ("Manual switchover started: [node-a] hands the services over to [node-b].",
                  events.back());
        events_ = events.size();

        // The role stayed with A, in both views, and each node sees the other online again.
        EXPECT_TRUE(IsActiveInBothViews(a(), b()));
        EXPECT_TRUE(Active(a()));
        EXPECT_FALSE(Active(b()));
        EXPECT_EQ(HA_NODE_STATUS_ONLINE, a().NodeState()["nodes"]["remote"]["status"].asInt());
        ExpectNothingLeft();
        for (const char* file : {quelha_test::kPairCrmBlock, quelha_test::kPairCrmStranded,
                                 quelha_test::kPairCrmUnmigrateFailures}) {
            a().Remove(file);
        }
    }

    // With the passive back, the next switchover goes through.
    ExpectSwitchoverGoesThrough(a(), b());
    ExpectNothingLeft();
}

// The passive goes down before the chain could leave the active: the cluster manager keeps the
// chain where it runs, so the migration's first wait gives up at its 22nd check and asks for this
// node's reboot; the child still logs "Failed to switch over", removes the flag and frees the
// lock. The active comes back from its reboot with the chain, and once the passive is back too
// the next switchover goes through.
TEST_F(FaultSwitchoverTest, APeerGoneBeforeTheChainLeftEndsInTheActivesReboot) {
    a().WriteFile(quelha_test::kPairCrmBlock, "");
    a().WriteFile(quelha_test::kPairCrmHeld, "");
    ASSERT_EQ(0, HASwitchOver(kUser, kAddress, kKey));
    ASSERT_TRUE(WaitFor([this] { return a().Exists(quelha_test::kPairCrmWaiting); }));
    TwoNodeHarness::RestartOptions restart;
    restart.afterBoot = false;
    restart.whileDown = [this] {
        a().WriteFile(quelha_test::kPairCrmRelease, "");
        return WaitFor([this] {
            return quelha_test::CountLogMessages(a(), "ERROR", "ha", "Failed to switch over") ==
                       1 &&
                   !a().Exists(kFlag) && LockIsFree(a());
        });
    };
    std::string why;
    ASSERT_TRUE(harness().RestartNode(b(), restart, &why)) << why;

    EXPECT_EQ(std::vector<Call>{kMigrate}, quelha_test::PairCrmCalls(a()));
    EXPECT_EQ(22,
              quelha_test::CountLogMessages(a(), "DEBUG", "crm", "checking migrate resource..."));
    EXPECT_EQ(1, quelha_test::CountLogMessages(a(), "ERROR", "crm",
                                               "Check migrate dummy_end stop timeout, reboot"));
    EXPECT_EQ(0,
              quelha_test::CountLogMessages(a(), "DEBUG", "crm", "Checking resource migration..."));
    EXPECT_EQ(Lines{"{\"flags\":0,\"reboot\":1}"},
              quelha_test::TextLines(a().ReadFile("/.platform/power.log")));
    EXPECT_TRUE(IsActiveInBothViews(a(), b()));

    // A's reboot, answered: it comes back running the chain it ran.
    a().Remove(quelha_test::kPairCrmHeld);
    a().Remove(quelha_test::kPairCrmBlock);
    ASSERT_TRUE(harness().AnswerRestart(a(), restart, 30.0, &why)) << why;
    EXPECT_TRUE(IsActiveInBothViews(a(), b()));
    EXPECT_TRUE(Active(a()));
    EXPECT_FALSE(Active(b()));
    ExpectNothingLeft();
    ExpectSwitchoverGoesThrough(a(), b());
    ExpectNothingLeft();
}

// A space delete on the active while the switchover child migrates: lock type 0 is the child's,
// so the delete gives up after its wait with "Failed to lock for delete", sends nothing and
// leaves the undeploy note as it was. Once the role has moved, the same delete runs on the node
// that is now passive: it asks nobody, only stops the volume's DRBD resource and removes its
// setting, and the note goes.
TEST_F(FaultSwitchoverTest, ADeleteDuringTheMigrationIsRefusedAtTheLock) {
    a().Activate();
    ASSERT_EQ(0, QUELHASpaceUnusedUndeploy(kVolume));
    ASSERT_TRUE(a().Exists(HA_DC_UNDEPLOY_CONF));
    const std::string note = a().ReadFile(HA_DC_UNDEPLOY_CONF);
    a().WriteFile(quelha_test::kPairCrmBlock, "");
    ASSERT_EQ(0, HASwitchOver(kUser, kAddress, kKey));
    ASSERT_TRUE(WaitFor([this] { return a().Exists(quelha_test::kPairCrmWaiting); }));
    const size_t bJournal = TwoNodeHarness::Journal(b()).size();

    SPACE_INFO* volume = nullptr;
    a().Activate();
    ASSERT_EQ(1, QUELSpaceInfoGet(kVolume, &volume));
    EXPECT_EQ(-1, QUELHASpaceDelete(volume));
    EXPECT_EQ(1,
              quelha_test::CountLogMessages(a(), "ERROR", "ha_space", "Failed to lock for delete"))
        << a().ReadFile("/.platform/ha.log");
    EXPECT_EQ(note, a().ReadFile(HA_DC_UNDEPLOY_CONF));
    EXPECT_TRUE(a().Exists(std::string(quelha_test::kDrbdResourceDir) + "/vg1-volume_1.res"));
    EXPECT_EQ(bJournal, TwoNodeHarness::Journal(b()).size());
    EXPECT_TRUE(IsActiveInBothViews(a(), b()));

    // The migration ends: B is the active node, the flag is gone and the lock free.
    a().WriteFile(quelha_test::kPairCrmRelease, "");
    ASSERT_TRUE(WaitFor([this] { return !a().Exists(kFlag) && LockIsFree(a()); }));
    EXPECT_TRUE(IsActiveInBothViews(b(), a()));
    EXPECT_EQ(0, quelha_test::CountLogMessages(a(), "ERROR", "ha", "Failed to switch over"));

    // The delete again, on A that is passive now: nothing goes to B, the resource goes here.
    a().Activate();
    EXPECT_EQ(0, QUELHASpaceDelete(volume));
    QUELSpaceInfoFree(volume);
    EXPECT_FALSE(a().Exists(std::string(quelha_test::kDrbdResourceDir) + "/vg1-volume_1.res"));
    EXPECT_FALSE(a().Exists(HA_DC_UNDEPLOY_CONF));
    EXPECT_EQ(bJournal, TwoNodeHarness::Journal(b()).size());
    EXPECT_TRUE(b().ReadFile("/.platform/storage.json").find(kVolume) != std::string::npos);
    EXPECT_TRUE(IsActiveInBothViews(b(), a()));
    ExpectNothingLeft();
}

// A switchover asked for while a space delete on the active waits for the passive: the delete
// holds lock type 0, so the switchover gives up with -1 "Failed to lock for switch over", tells
// the passive nothing and moves nothing. The delete then ends well on both nodes, and the next
// switchover goes through.
TEST_F(FaultSwitchoverTest, ASwitchoverDuringADeleteIsRefusedAtTheLock) {
    // B's receiver is down, so the delete waits for B's answer, holding lock type 0.
    harness().StopReceiver(b());
    const std::string root = a().dir();
    fflush(nullptr);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The delete's waits are long enough here for the test to act while it holds the lock.
        setenv("QUELHA_TIME_SCALE", "0.01", 1);
        SPACE_INFO* volume = nullptr;
        int result = 3;
        if (QUELSpaceInfoGet(kVolume, &volume) == 1) {
            result = QUELHASpaceDelete(volume) == 0 ? 0 : 1;
            QUELSpaceInfoFree(volume);
        }
        _exit(result);
    }
    ASSERT_TRUE(WaitFor([this] { return a().LogContains("waiting delete... ret=12"); }))
        << a().ReadFile("/.platform/ha.log");
    EXPECT_FALSE(LockIsFree(a()));

    a().Activate();
    EXPECT_EQ(-1, HASwitchOver(kUser, kAddress, kKey));
    EXPECT_EQ(Lines{"Failed to lock for switch over"},
              quelha_test::LogMessages(a(), "ERROR", "ha"));
    EXPECT_EQ(0, quelha_test::CountLogMessages(a(), "WARN", "ha", "Start to switch over HA"));
    EXPECT_TRUE(quelha_test::PairCrmCalls(a()).empty());
    EXPECT_FALSE(a().Exists(kFlag));
    EXPECT_TRUE(IsActiveInBothViews(a(), b()));
    EXPECT_TRUE(quelha_test::EventMessages(a()).empty());

    // B's receiver comes back: the delete's exchanges end, B's copy of the volume goes.
    ASSERT_TRUE(harness().StartReceiver(b()));
    int status = -1;
    ASSERT_EQ(child, waitpid(child, &status, 0));
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(0, WEXITSTATUS(status)) << a().ReadFile("/.platform/ha.log");
    EXPECT_TRUE(a().LogContains("dc status... ret=13"));
    EXPECT_FALSE(a().LogContains("Failed to delete remote"));
    EXPECT_EQ(std::string::npos, b().ReadFile("/.platform/storage.json").find(kVolume));
    EXPECT_FALSE(a().Exists(std::string(quelha_test::kDrbdResourceDir) + "/vg1-volume_1.res"));
    // Nothing of the refused switchover reached B.
    EXPECT_FALSE(b().LogContains("Start to switch over HA"));
    for (const std::string& line : TwoNodeHarness::Journal(b())) {
        EXPECT_EQ(std::string::npos, line.find("NOTIFICA")) << line;
        EXPECT_EQ(std::string::npos, line.find("SAVE_KEY")) << line;
    }
    ExpectNothingLeft();

    // The platform has removed its own volume meanwhile: the switchover goes through now.
    a().WriteFile("/.platform/storage.json", Storage(false));
    ASSERT_TRUE(SendMdInfo(a()));
    ExpectSwitchoverGoesThrough(a(), b());
    ExpectNothingLeft();
}

}  // namespace
