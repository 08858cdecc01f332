// The manual switchover on the two-node harness: a bound pair whose active node A hands the active
// role to B. Real: the receivers, the rsync daemons, the event database (sqlite), Pacemaker's
// cibadmin, crm_resource and crm_attribute on one CIB file for the ping server's attributes.
// Fake: the package's crm, which moves the role in both nodes' views (pair_crm_support.h), since
// migrating needs a running cluster.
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

#include <quelha/ha_switchover.h>
#include <quelplatform/hacore.h>

#include "eventdb_support.h"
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
using quelha_test::Terminated;
using quelha_test::TwoNodeHarness;
using Lines = std::vector<std::string>;
using Call = std::vector<std::string>;

const char kFlag[] = "/tmp/ha//ha.switchover.processing";
const char kHaConf[] = "/usr/quel/etc/packages/Pairvault/ha.conf";
const char kUser[] = "admin";
const char kAddress[] = "10.0.0.2";
const char kKey[] = "c2VjcmV0LWtleQ==";
const Call kMigrate = {"resource", "migrate", "DUMMY_START"};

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

// Waits (real time, at most the given seconds) until the condition holds.
bool WaitFor(const std::function<bool()>& done, double seconds = 20.0) {
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::milliseconds(static_cast<int>(seconds * 1000));
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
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
            const bool isA = n == &a();
            n->WriteFile(kHaConf,
                         n->ReadFile(kHaConf) + "local_server_name=" + (isA ? "node-a" : "node-b") +
                             "\nremote_server_name=" + (isA ? "node-b" : "node-a") +
                             "\nha_hostname=pair-x\n",
                         0600);
            n->MakeDir("/tmp/ha");
            n->MakeDir("/var/lib/ha/sync");
            n->MakeDir("/usr/quel/etc/packages/Pairvault/drbd.d");  // the pair holds no space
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
        quelha_test::InstallPairCrm(a(), b());
        quelha_test::SetPairRoles(a(), b(), {"PING_SERVER"});
        // One CIB for both nodes, as a cluster has: both see the ping server.
        quelha_test::MakeCib(a(), {"node-a", "node-b"});
        ASSERT_EQ(0, quelha_test::CibCreate("resources", quelha_test::PingCloneXml("10.1.1.254")));
        for (const char* name : {"node-a", "node-b"}) {
            ASSERT_EQ(0, quelha_test::CibCreate("status", quelha_test::PingStatusXml(name, "1")));
        }
        a().Activate();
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

    // What the node's receiver kept of the messages of the tag, one after the other.
    static std::string Got(const NodeRoot& node, const std::string& tag) {
        return node.ReadFile("/.platform/got/" + tag);
    }

    // The tags of the node's receiver journal, in the order the messages were sent (their names
    // sort so), each with its result.
    static Lines Received(const NodeRoot& node) {
        Lines lines = TwoNodeHarness::Journal(node);
        std::sort(lines.begin(), lines.end());
        Lines out;
        for (const std::string& line : lines) {
            const size_t tag = line.find(' ');
            out.push_back(tag == std::string::npos ? line : line.substr(tag + 1));
        }
        return out;
    }

    // Whether lock type 0 of the current node can be taken now (taken and released again).
    static bool LockIsFree() {
        FILE* handle = nullptr;
        if (HAResourceLock(&handle, HA_LOCK_RESOURCE, 0) != 0) {
            return false;
        }
        HAResourceUnlock(&handle);
        return true;
    }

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
    ASSERT_TRUE(TwoNodeHarness::WaitForJournal(b(), 2));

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
    EXPECT_EQ(1, quelha_test::CountLogMessages(a(), "NOTICE", "crm", "Switchover without space!"));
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
    // migrates; the event lands in B's database.
    b().Activate();
    EXPECT_EQ(0, HASwitchOver(kUser, kAddress, nullptr));
    ASSERT_TRUE(WaitFor([this] { return Ended(b(), 1); }));
    ASSERT_TRUE(TwoNodeHarness::WaitForJournal(a(), 1));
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
    EXPECT_EQ(1u, TwoNodeHarness::Journal(a()).size());
    EXPECT_EQ(2u, TwoNodeHarness::Journal(b()).size());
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
    ASSERT_TRUE(TwoNodeHarness::WaitForJournal(b(), 2));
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
    ASSERT_TRUE(TwoNodeHarness::WaitForJournal(b(), 4));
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
    EXPECT_TRUE(TwoNodeHarness::Journal(b()).empty());

    // The cluster manager refuses the migration: the event is reported, nothing moves.
    a().WriteFile("/.platform/crm-migrate-exit", "1\n");
    EXPECT_EQ(0, HASwitchOver(kUser, kAddress, kKey));
    ASSERT_TRUE(WaitFor([this] { return Ended(a(), 1); }));
    EXPECT_EQ(1, quelha_test::CountLogMessages(a(), "ERROR", "crm", "Failed to migrate resource"));
    EXPECT_EQ(1, quelha_test::CountLogMessages(a(), "ERROR", "ha", "Failed to switch over"));
    EXPECT_EQ(Lines{"Manual switchover started: [node-a] hands the services over to [node-b]."},
              quelha_test::EventMessages(a()));
    EXPECT_TRUE(IsActiveInBothViews(a(), b()));
    ASSERT_TRUE(TwoNodeHarness::WaitForJournal(b(), 2));
    EXPECT_EQ((Lines{"NOTIFICA exit=0", "SAVE_KEY exit=0"}), Received(b()));
}

// The passive node asks: it passes the health gate (the active is online and healthy), but under
// the second lock it is found not active and refuses; nothing reaches the active, nothing moves.
TEST_F(SwitchoverPairTest, ThePassiveCannotSwitchOver) {
    ASSERT_TRUE(IsActiveInBothViews(a(), b()));
    b().Activate();
    EXPECT_EQ(1, HASwitchOver(kUser, kAddress, kKey));
    EXPECT_EQ(1, quelha_test::CountLogMessages(b(), "ERROR", "ha",
                                               "Passive server can't initiate switching over"));
    EXPECT_EQ(0, quelha_test::CountLogMessages(b(), "WARN", "ha", "Start to switch over HA"));
    EXPECT_TRUE(LockIsFree());
    EXPECT_FALSE(b().Exists(kFlag));
    EXPECT_TRUE(quelha_test::PairCrmCalls(b()).empty());
    EXPECT_TRUE(IsActiveInBothViews(a(), b()));
    EXPECT_TRUE(TwoNodeHarness::Journal(a()).empty());
    EXPECT_TRUE(a().InboxMessages().empty());
}

// The passive that lost the ping server which the active still sees (its attribute set with
// crm_attribute, as the ping agent does): the gate refuses, nothing is sent or moved; once the
// passive sees it again the switchover goes through.
TEST_F(SwitchoverPairTest, APassiveWithoutThePingServerIsRefused) {
    ASSERT_TRUE(IsActiveInBothViews(a(), b()));
    SetPingServer("node-b", "0");
    EXPECT_EQ(1, HASwitchOver(kUser, kAddress, kKey));
    EXPECT_EQ(1, quelha_test::CountLogMessages(a(), "WARN", "ha",
                                               "Switch over check: remote node has ping server "
                                               "failure"));
    EXPECT_EQ(1, quelha_test::CountLogMessages(a(), "ERROR", "ha",
                                               "switch over is not allowed right now"));
    EXPECT_EQ(0, quelha_test::CountLogMessages(a(), "WARN", "ha", "Start to switch over HA"));
    EXPECT_TRUE(LockIsFree());
    EXPECT_FALSE(a().Exists(kFlag));
    EXPECT_TRUE(quelha_test::PairCrmCalls(a()).empty());
    EXPECT_TRUE(IsActiveInBothViews(a(), b()));

    SetPingServer("node-b", "1");
    EXPECT_EQ(0, HASwitchOver(kUser, kAddress, kKey));
    ASSERT_TRUE(WaitFor([this] { return Ended(a(), 1); }));
    EXPECT_TRUE(IsActiveInBothViews(b(), a()));
    ASSERT_TRUE(TwoNodeHarness::WaitForJournal(b(), 2));
    // Only the switchover that went through reached B.
    EXPECT_EQ((Lines{"NOTIFICA exit=0", "SAVE_KEY exit=0"}), Received(b()));
}

}  // namespace
