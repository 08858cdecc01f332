// The manual switchover on the two-node harness: a bound pair with one replicated volume, whose
// active node A hands the active role to B. Real: the receivers, the rsync daemons, the event
// database (sqlite), Pacemaker's cibadmin, crm_resource and crm_attribute on one CIB file for the
// ping server's attributes, the RAID info sets between the nodes. Fake: the package's crm, which
// moves the role in both nodes' views (pair_crm_support.h), since migrating needs a running
// cluster, and DRBD's tools (no kernel module here).
#include <gtest/gtest.h>

#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <quelha/cib_md_info.h>
#include <quelha/ha_drbd_sync.h>
#include <quelha/ha_switchover.h>
#include <quelplatform/hacore.h>

#include "bind_pair_support.h"
#include "bound_pair_support.h"
#include "drbd_support.h"
#include "eventdb_support.h"
#include "lock_holder.h"
#include "message_support.h"
#include "node_root.h"
#include "pacemaker_support.h"
#include "pair_crm_support.h"
#include "records_support.h"
#include "two_node.h"

namespace {

using quelha_test::Blanks;
using quelha_test::IsActiveInBothViews;
using quelha_test::NodeRoot;
using quelha_test::Put;
using quelha_test::SetReplicaPrimary;
using quelha_test::Terminated;
using quelha_test::TwoNodeHarness;
using Lines = std::vector<std::string>;
using Call = std::vector<std::string>;

const char kFlag[] = "/tmp/ha//ha.switchover.processing";
const char kUser[] = "admin";
const char kAddress[] = "10.0.0.2";
const char kKey[] = "c2VjcmV0LWtleQ==";
const Call kMigrate = {"resource", "migrate", "DUMMY_START"};
const char kStorage[] = R"({
  "disks": {"1-1": {"dev": "/dev/sda"}, "1-2": {"dev": "/dev/sdb"}},
  "raids": {"/dev/md2": {"level": 1, "designed_disk_count": 2, "status": %RAID%}},
  "spaces": {"/dev/vg1/volume_1": {"type": 1, "raids": ["/dev/md2"]}}})";

// The storage of a node whose array holds the status bits (1 normal, 4 crashed).
std::string Storage(unsigned raidStatus) {
    std::string text = kStorage;
    return text.replace(text.find("%RAID%"), 6, std::to_string(raidStatus));
}

// "SAVE_KEY" as the peer must receive it, built from its layout: 80 blank-filled bytes, the code,
// " authkey" at 8, the text with its terminator at 16, then the line feed that ends a message
// without attachment.
std::string SaveKeyMessage(const std::string& text) {
    std::string frame = Blanks(80);
    Put(frame, 0, "SAVE_KEY");
    Put(frame, 8, " authkey");
    Put(frame, 16, Terminated(text));
    return frame + "\n";
}

// The notification "NOTIFICA": the text at 8, zero bytes up to 520, the line feed.
std::string NotifyMessage(const std::string& text) {
    std::string frame = quelha_test::Zeros(520);
    Put(frame, 0, "NOTIFICA");
    Put(frame, 8, text);
    return frame + "\n";
}

bool WaitFor(const std::function<bool()>& done, double seconds = 20.0) {
    return quelha_test::WaitUntil(done, seconds);
}

class SwitchoverPairTest : public quelha_test::TwoNodeTest {
  protected:
    void SetUp() override {
        TwoNodeTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        setenv("QUELHA_TIME_SCALE", "0.00002", 1);
        for (NodeRoot* n : {&a(), &b()}) {
            quelha_test::NamePairNode(*n, n == &a());
            // One volume, replicated by DRBD as binding configured it on both nodes.
            n->WriteFile("/.platform/storage.json", Storage(1));
            quelha_test::InstallReplicatedVolume(*n);
            // Each node's receiver keeps every notification and key message it gets, in order.
            n->MakeDir("/.platform/got");
            for (const char* tag : {"NOTIFICA", "SAVE_KEY"}) {
                n->WriteFile(
                    std::string("/.platform/receiver.d/") + tag,
                    std::string("#!/bin/bash\ncat \"$1\" >> \"$QUELHA_ROOT/.platform/got/") + tag +
                        "\"\n",
                    0755);
            }
            quelha_test::InstallRealPacemakerTools(*n);
        }
        ASSERT_NO_FATAL_FAILURE(quelha_test::StartBoundPair(a(), b()));
    }

    void TearDown() override {
        if (!IsSkipped()) {
            // A migration a test left blocked ends with its node.
            EXPECT_TRUE(harness().EndNodeProcesses(a()));
            EXPECT_TRUE(harness().EndNodeProcesses(b()));
        }
        unsetenv("CIB_file");
        TwoNodeTest::TearDown();
    }

    // The node's RAID info set, sent to its peer; true once it has arrived there whole.
    bool SendMdInfo(const NodeRoot& from) {
        return quelha_test::SendMdInfo(from, &from == &a() ? b() : a(), a());
    }

    // What the node's receiver kept of the messages of the tag, one after the other.
    static std::string Got(const NodeRoot& node, const std::string& tag) {
        return node.ReadFile("/.platform/got/" + tag);
    }

    // The notifications and key messages of the node's receiver journal, in the order they
    // were sent (their names sort so), each its tag and result.
    static Lines Received(const NodeRoot& node) {
        Lines lines = TwoNodeHarness::Journal(node);
        std::sort(lines.begin(), lines.end());
        Lines out;
        for (const std::string& line : lines) {
            const size_t tag = line.find(' ');
            const std::string entry = tag == std::string::npos ? line : line.substr(tag + 1);
            if (entry.compare(0, 9, "NOTIFICA ") == 0 || entry.compare(0, 9, "SAVE_KEY ") == 0) {
                out.push_back(entry);
            }
        }
        return out;
    }
    // Waits until the node's receiver has journalled that many of them.
    static bool WaitReceived(const NodeRoot& node, size_t count) {
        return WaitFor([&] { return Received(node).size() >= count; });
    }

    // Whether lock type 0 of the current node can be taken now (taken and released again).
    static bool LockIsFree() { return quelha_test::ResourceLockIsFree(); }

    // Whether the switchover child of the node has ended its work: it migrated the given number
    // of times, removed the flag and gave the lock up.
    static bool Ended(const NodeRoot& node, size_t migrations) {
        return quelha_test::PairCrmCalls(node).size() == migrations && !node.Exists(kFlag) &&
               LockIsFree();
    }

    static bool Active(const NodeRoot& node) {
        node.Activate();
        return QUELHAIsActive() == 1;
    }

    void SetPingServer(const std::string& node, const std::string& value) {
        ASSERT_EQ(
            0, quelha_test::RunProgram({quelha_test::kHostCrmAttribute, "--node", node, "--name",
                                        "ping_server", "--update", value, "--lifetime", "reboot"}));
    }
};

// A hands the role to B with the user's key, then B hands it back without one.
TEST_F(SwitchoverPairTest, TheActiveHandsTheRoleToThePassiveAndBack) {
    ASSERT_TRUE(IsActiveInBothViews(a(), b()));
    ASSERT_TRUE(Active(a()));

    // DUMMY_END leaves A's view after two of the migration's polls.
    a().WriteFile("/.platform/crm-migrate-polls", "2\n");
    EXPECT_EQ(0, HASwitchOver(kUser, kAddress, kKey));
    ASSERT_TRUE(WaitFor([this] { return Ended(a(), 1); }));
    ASSERT_TRUE(WaitReceived(b(), 2));

    // B heard of it first, then got the key, byte for byte.
    EXPECT_EQ((Lines{"NOTIFICA exit=0", "SAVE_KEY exit=0"}), Received(b()));
    EXPECT_BYTES(Got(b(), "NOTIFICA"), NotifyMessage("Start to switch over HA"));
    EXPECT_BYTES(Got(b(), "SAVE_KEY"), SaveKeyMessage(std::string(" admin 10.0.0.2 ") + kKey));
    EXPECT_EQ(1, quelha_test::CountLogMessages(a(), "WARN", "ha", "Start to switch over HA"));
    EXPECT_EQ(Lines{"Manual switchover started: [node-a] hands the services over to [node-b]."},
              quelha_test::EventMessages(a()));
    EXPECT_EQ(std::vector<Call>{kMigrate}, quelha_test::PairCrmCalls(a()));
    EXPECT_TRUE(quelha_test::PairCrmCalls(b()).empty());
    EXPECT_EQ(0, quelha_test::CountLogMessages(a(), "ERROR", "ha", "Failed to switch over"));
    EXPECT_EQ(2,
              quelha_test::CountLogMessages(a(), "DEBUG", "crm", "checking migrate resource..."));
    EXPECT_EQ(
        1, quelha_test::CountLogMessages(a(), "DEBUG", "crm", "Checking migrate resource end..."));
    for (const char* file : {"/.platform/ha.log", "/.platform/calls.log"}) {
        EXPECT_EQ(std::string::npos, a().ReadFile(file).find(kKey)) << file;
    }

    // B is the active node now, in both views; the flag is gone and the lock free.
    EXPECT_TRUE(IsActiveInBothViews(b(), a()));
    EXPECT_FALSE(Active(a()));
    EXPECT_TRUE(Active(b()));
    for (NodeRoot* n : {&a(), &b()}) {
        n->Activate();
        EXPECT_FALSE(n->Exists(kFlag)) << n->name();
        EXPECT_TRUE(LockIsFree()) << n->name();
    }

    // Back from B without a key: B warns with user and address, sends A no key and still
    // migrates; the event lands in B's database. B's replica is primary now, as the chain's
    // DRBD resource left it on B.
    SetReplicaPrimary(b(), a());
    b().Activate();
    EXPECT_EQ(0, HASwitchOver(kUser, kAddress, nullptr));
    ASSERT_TRUE(WaitFor([this] { return Ended(b(), 1); }));
    ASSERT_TRUE(WaitReceived(a(), 1));
    EXPECT_EQ(1, quelha_test::CountLogMessages(
                     b(), "WARN", "ha",
                     "Bad parameters to send auth key for switchover, user: admin, address: "
                     "10.0.0.2"));
    EXPECT_EQ(std::vector<Call>{kMigrate}, quelha_test::PairCrmCalls(b()));
    EXPECT_EQ(Lines{"NOTIFICA exit=0"}, Received(a()));
    EXPECT_BYTES(Got(a(), "NOTIFICA"), NotifyMessage("Start to switch over HA"));
    EXPECT_FALSE(a().Exists("/.platform/got/SAVE_KEY"));
    EXPECT_EQ(Lines{"Manual switchover started: [node-b] hands the services over to [node-a]."},
              quelha_test::EventMessages(b()));
    EXPECT_EQ(1u, quelha_test::EventMessages(a()).size());
    EXPECT_TRUE(IsActiveInBothViews(a(), b()));
    EXPECT_TRUE(Active(a()));
    EXPECT_FALSE(Active(b()));
    // A got nothing else meanwhile, and B nothing more.
    EXPECT_EQ(1u, Received(a()).size());
    EXPECT_EQ(2u, Received(b()).size());
}

// The child holds lock type 0 after the caller returned: a second request cannot take it, and
// the child killed mid-migration frees it while the caller lives on; the flag the killed child
// left behind refuses the next request until it is cleared.
TEST_F(SwitchoverPairTest, TheLockIsTheChildsUntilItEnds) {
    ASSERT_TRUE(IsActiveInBothViews(a(), b()));
    a().WriteFile(quelha_test::kPairCrmBlock, "");
    // The caller has its answer while the child still migrates.
    EXPECT_EQ(0, HASwitchOver(kUser, kAddress, kKey));
    ASSERT_TRUE(WaitFor([this] { return a().Exists(quelha_test::kPairCrmWaiting); }));
    const pid_t child = std::stoi(a().ReadFile(quelha_test::kPairCrmWaiting));
    ASSERT_GT(child, 1);
    ASSERT_NE(getpid(), child);
    EXPECT_TRUE(a().Exists(kFlag));
    EXPECT_FALSE(LockIsFree());
    EXPECT_TRUE(IsActiveInBothViews(a(), b()));  // nothing moved yet

    // A second request while the child migrates: lock type 0 is taken before the flag is looked
    // at, and the child holds it, so the request gives up after its wait.
    EXPECT_EQ(-1, HASwitchOver(kUser, kAddress, kKey));
    EXPECT_EQ(1,
              quelha_test::CountLogMessages(a(), "ERROR", "ha", "Failed to lock for switch over"));
    EXPECT_EQ(0, quelha_test::CountLogMessages(a(), "ERROR", "ha", "HA switchover is processing"));
    EXPECT_EQ(1, quelha_test::CountLogMessages(a(), "WARN", "ha", "Start to switch over HA"));
    EXPECT_EQ(std::vector<Call>{kMigrate}, quelha_test::PairCrmCalls(a()));
    ASSERT_TRUE(WaitReceived(b(), 2));
    EXPECT_EQ((Lines{"NOTIFICA exit=0", "SAVE_KEY exit=0"}), Received(b()));

    // Killed mid-migration: the lock ends with the child, while this process (the caller) runs.
    ASSERT_EQ(0, kill(child, SIGKILL));
    ASSERT_TRUE(WaitFor([] { return LockIsFree(); }));
    EXPECT_EQ(0, kill(getpid(), 0));
    EXPECT_TRUE(a().Exists(kFlag));
    EXPECT_TRUE(IsActiveInBothViews(a(), b()));

    // The flag left behind refuses the next request (the lock is free again afterwards) and
    // sends nothing, until it is cleared.
    EXPECT_EQ(1, HASwitchOver(kUser, kAddress, kKey));
    EXPECT_EQ(1, quelha_test::CountLogMessages(a(), "ERROR", "ha", "HA switchover is processing"));
    EXPECT_TRUE(LockIsFree());
    EXPECT_EQ(0, HACleanSwitchOverState());
    EXPECT_FALSE(a().Exists(kFlag));

    // The blocked crm ends with the node's processes; nothing moved. A new request goes through.
    ASSERT_TRUE(harness().EndNodeProcesses(a()));
    EXPECT_TRUE(IsActiveInBothViews(a(), b()));
    a().Remove(quelha_test::kPairCrmBlock);
    a().Remove(quelha_test::kPairCrmWaiting);
    EXPECT_EQ(0, HASwitchOver(kUser, kAddress, kKey));
    ASSERT_TRUE(WaitFor([this] { return Ended(a(), 2); }));
    EXPECT_TRUE(IsActiveInBothViews(b(), a()));
    ASSERT_TRUE(WaitReceived(b(), 4));
    EXPECT_EQ((Lines{"NOTIFICA exit=0", "SAVE_KEY exit=0", "NOTIFICA exit=0", "SAVE_KEY exit=0"}),
              Received(b()));
    const std::string started =
        "Manual switchover started: [node-a] hands the services over to [node-b].";
    EXPECT_EQ((Lines{started, started}), quelha_test::EventMessages(a()));
}

// The child ends without moving the role when the key cannot reach the peer (before the event
// and the flag), and after the event when the migration fails; the flag goes and the lock is free
// either way.
TEST_F(SwitchoverPairTest, TheChildEndsWithoutMovingTheRoleOnAFailure) {
    ASSERT_TRUE(IsActiveInBothViews(a(), b()));

    // B takes no message: its receiver is down and its inbox gone.
    harness().StopReceiver(b());
    ASSERT_EQ(
        0, rename(b().Path("/.platform/inbox").c_str(), b().Path("/.platform/inbox.away").c_str()));
    EXPECT_EQ(0, HASwitchOver(kUser, kAddress, kKey));
    ASSERT_TRUE(WaitFor([this] {
        return quelha_test::CountLogMessages(a(), "ERROR", "ha",
                                             "Failed to send auth key for switchover") == 1 &&
               LockIsFree();
    }));
    EXPECT_EQ(1, quelha_test::CountLogMessages(a(), "ERROR", "ha", "Failed to send ais msg"));
    EXPECT_TRUE(quelha_test::EventMessages(a()).empty());
    EXPECT_TRUE(quelha_test::PairCrmCalls(a()).empty());
    EXPECT_FALSE(a().Exists(kFlag));
    EXPECT_TRUE(IsActiveInBothViews(a(), b()));
    EXPECT_EQ(std::string::npos, a().ReadFile("/.platform/ha.log").find(kKey));
    ASSERT_EQ(
        0, rename(b().Path("/.platform/inbox.away").c_str(), b().Path("/.platform/inbox").c_str()));
    ASSERT_TRUE(harness().StartReceiver(b()));
    EXPECT_TRUE(Received(b()).empty());

    // The cluster manager refuses the migration: the event is reported, nothing moves.
    a().WriteFile("/.platform/crm-migrate-exit", "1\n");
    EXPECT_EQ(0, HASwitchOver(kUser, kAddress, kKey));
    ASSERT_TRUE(WaitFor([this] { return Ended(a(), 1); }));
    EXPECT_EQ(1, quelha_test::CountLogMessages(a(), "ERROR", "crm", "Failed to migrate resource"));
    EXPECT_EQ(1, quelha_test::CountLogMessages(a(), "ERROR", "ha", "Failed to switch over"));
    EXPECT_EQ(Lines{"Manual switchover started: [node-a] hands the services over to [node-b]."},
              quelha_test::EventMessages(a()));
    EXPECT_TRUE(IsActiveInBothViews(a(), b()));
    ASSERT_TRUE(WaitReceived(b(), 2));
    EXPECT_EQ((Lines{"NOTIFICA exit=0", "SAVE_KEY exit=0"}), Received(b()));
}

// The passive node asks: its replica is the secondary one, so the health gate refuses; with a
// replica that looks primary it passes the gate, but under the second lock it is found not
// active and refuses. Nothing reaches the active, nothing moves.
TEST_F(SwitchoverPairTest, ThePassiveCannotSwitchOver) {
    ASSERT_TRUE(IsActiveInBothViews(a(), b()));
    b().Activate();
    EXPECT_EQ(1, HASwitchOver(kUser, kAddress, kKey));
    EXPECT_EQ(Lines{"Switch over check: drbd status not normal"},
              quelha_test::LogMessages(b(), "WARN", "ha"));
    EXPECT_EQ(Lines{"switch over is not allowed right now"},
              quelha_test::LogMessages(b(), "ERROR", "ha"));

    Json::Value primary;
    primary["resources"]["vg1-volume_1"] = quelha_test::UpResource(2);
    quelha_test::SetDrbdState(b(), primary);
    b().ClearLog();
    EXPECT_EQ(1, HASwitchOver(kUser, kAddress, kKey));
    EXPECT_EQ(Lines{"Passive server can't initiate switching over"},
              quelha_test::LogMessages(b(), "ERROR", "ha"));
    EXPECT_TRUE(quelha_test::LogMessages(b(), "WARN", "ha").empty());

    EXPECT_TRUE(LockIsFree());
    EXPECT_FALSE(b().Exists(kFlag));
    EXPECT_TRUE(quelha_test::PairCrmCalls(b()).empty());
    EXPECT_TRUE(IsActiveInBothViews(a(), b()));
    EXPECT_TRUE(Received(a()).empty());
    EXPECT_TRUE(a().InboxMessages().empty());
}

// An unhealthy pair: the gate refuses with its first failure's line, nothing is sent or moved
// and the lock is free; once all is well again the switchover goes through. The ping server's
// attributes are set with crm_attribute as the ping agent sets them, the passive's RAID status
// reaches A in its info set.
TEST_F(SwitchoverPairTest, TheGateRefusesAnUnhealthyPair) {
    ASSERT_TRUE(IsActiveInBothViews(a(), b()));
    struct Row {
        const char* name;
        std::function<void()> make;
        std::function<void()> mend;
        const char* warning;
    };
    const Row rows[] = {
        {"the passive is offline", [this] { a().SetNodeField("remote", "status", 1); },
         [this] { a().SetNodeField("remote", "status", 3); },
         "Switch over check: remote node not online"},
        {"a constraint on the passive",
         [] {
             ASSERT_EQ(0, HACrmSetConstraintOnNode(1, HA_NODE_REMOTE, CRM_CONSTRAINT_SERV_FAIL));
         },
         [] {
             ASSERT_EQ(0, HACrmSetConstraintOnNode(0, HA_NODE_REMOTE, CRM_CONSTRAINT_SERV_FAIL));
         },
         "Switch over check: remote node has following constraint(s): CRM_CONSTRAINT_SERV_FAIL"},
        {"the passive lost the ping server", [this] { SetPingServer("node-b", "0"); },
         [this] { SetPingServer("node-b", "1"); },
         "Switch over check: remote node has ping server failure"},
        {"the passive's array crashed",
         [this] {
             b().WriteFile("/.platform/storage.json", Storage(4));
             SendMdInfo(b());
         },
         [this] {
             b().WriteFile("/.platform/storage.json", Storage(1));
             SendMdInfo(b());
         },
         "Switch over check: remote crash"},
        {"the replica lost its peer",
         [this] {
             Json::Value state;
             state["resources"]["vg1-volume_1"] = quelha_test::UpResource(
                 2, "Primary", "Unknown", "WFConnection", "UpToDate", "DUnknown");
             quelha_test::SetDrbdState(a(), state);
         },
         [this] { SetReplicaPrimary(a(), b()); }, "Switch over check: drbd status not normal"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        a().Remove("/tmp/ha/.ha.not.healthy.remote");
        a().Remove("/tmp/ha/.ha.not.healthy.local");
        row.make();
        a().ClearLog();
        EXPECT_EQ(1, HASwitchOver(kUser, kAddress, kKey));
        EXPECT_EQ(Lines{row.warning}, quelha_test::LogMessages(a(), "WARN", "ha"));
        EXPECT_EQ(Lines{"switch over is not allowed right now"},
                  quelha_test::LogMessages(a(), "ERROR", "ha"));
        EXPECT_TRUE(LockIsFree());
        EXPECT_FALSE(a().Exists(kFlag));
        EXPECT_TRUE(quelha_test::PairCrmCalls(a()).empty());
        EXPECT_TRUE(IsActiveInBothViews(a(), b()));
        EXPECT_TRUE(b().InboxMessages().empty());
        row.mend();
    }
    EXPECT_TRUE(Received(b()).empty());
    EXPECT_TRUE(quelha_test::EventMessages(a()).empty());

    a().ClearLog();
    EXPECT_EQ(0, HASwitchOver(kUser, kAddress, kKey));
    ASSERT_TRUE(WaitFor([this] { return Ended(a(), 1); }));
    EXPECT_TRUE(IsActiveInBothViews(b(), a()));
    ASSERT_TRUE(WaitReceived(b(), 2));
    EXPECT_EQ((Lines{"NOTIFICA exit=0", "SAVE_KEY exit=0"}), Received(b()));
}

// A pair that the library's own binding made: A, the new cluster's active member, hands the
// active role to B, which the binding rebooted into the pair as its passive member.
class BoundBySwitchoverPairTest : public quelha_test::bind_pair::BindPairTest {
  protected:
    void TearDown() override {
        if (!IsSkipped()) {
            EXPECT_TRUE(harness().EndNodeProcesses(a()));
        }
        BindPairTest::TearDown();
    }
};

TEST_F(BoundBySwitchoverPairTest, TheActiveHandsTheRoleToThePassiveThatBindingRebooted) {
    Bind();
    if (HasFatalFailure()) {
        return;
    }
    quelha_test::bind_pair::ExpectBoundPair(a(), b());
    ASSERT_FALSE(HasFatalFailure());

    // The binding left the syncs' constraints on B. The active's data sync check lifts the first
    // (no DRBD resource, so nothing syncs), the package lifts the other once the configurations
    // are synchronised; until then the gate refuses.
    setenv("QUELHA_TIME_SCALE", "0.00002", 1);
    quelha_test::InstallPairCrm(a(), b());
    ASSERT_EQ(0, quelha_test::CibCreate("resources", quelha_test::PingCloneXml("10.1.1.254")));
    for (const char* name : {"node-a", "node-b"}) {
        ASSERT_EQ(0, quelha_test::CibCreate("status", quelha_test::PingStatusXml(name, "1")));
    }
    a().Activate();
    a().ClearLog();
    EXPECT_EQ(1, HASwitchOver(kUser, kAddress, kKey));
    // WARN when the gate first finds the peer unhealthy, DEBUG while that lasts (the binding's
    // overview checks may have found it first).
    const char kConstrained[] =
        "Switch over check: remote node has following constraint(s): CRM_CONSTRAINT_SYNC_DONE "
        "CRM_CONSTRAINT_CONF_SYNC_DONE";
    EXPECT_EQ(1, quelha_test::CountLogMessages(a(), "WARN", "ha", kConstrained) +
                     quelha_test::CountLogMessages(a(), "DEBUG", "ha", kConstrained))
        << a().ReadFile("/.platform/ha.log");
    EXPECT_EQ(0, QUELCheckDataSyncDone());
    EXPECT_EQ(0, HACrmHasConstraintOnNode(HA_NODE_REMOTE, CRM_CONSTRAINT_SYNC_DONE));
    ASSERT_EQ(0, HACrmSetConstraintOnNode(0, HA_NODE_REMOTE, CRM_CONSTRAINT_CONF_SYNC_DONE));

    a().ClearLog();
    // The binding's own calls of the package's crm come first.
    std::vector<Call> calls = quelha_test::PairCrmCalls(a());
    EXPECT_EQ(0, HASwitchOver(kUser, kAddress, kKey)) << a().ReadFile("/.platform/ha.log");
    const auto ended = [this, &calls] {
        a().Activate();
        FILE* handle = nullptr;
        if (quelha_test::PairCrmCalls(a()).size() != calls.size() + 1 || a().Exists(kFlag) ||
            HAResourceLock(&handle, HA_LOCK_RESOURCE, 0) != 0) {
            return false;
        }
        HAResourceUnlock(&handle);
        return true;
    };
    ASSERT_TRUE(WaitFor(ended)) << a().ReadFile("/.platform/ha.log");
    calls.push_back(kMigrate);
    EXPECT_EQ(calls, quelha_test::PairCrmCalls(a()));
    EXPECT_EQ(1, quelha_test::CountLogMessages(a(), "WARN", "ha", "Start to switch over HA"));
    EXPECT_EQ(0, quelha_test::CountLogMessages(a(), "ERROR", "ha", "Failed to switch over"));
    EXPECT_EQ((Lines{"Cluster [pair-x] was created: active [node-a], passive [node-b].",
                     "Manual switchover started: [node-a] hands the services over to [node-b]."}),
              quelha_test::EventMessages(a()));

    // B is the active member now, A the passive one, in both views.
    EXPECT_TRUE(IsActiveInBothViews(b(), a()));
    b().Activate();
    EXPECT_EQ(1, QUELHAIsActive());
    EXPECT_EQ(HA_ROLE_ACTIVE, QUELHANodeRoleGet());
    a().Activate();
    EXPECT_EQ(0, QUELHAIsActive());
    EXPECT_EQ(HA_ROLE_PASSIVE, QUELHANodeRoleGet());
}

}  // namespace
