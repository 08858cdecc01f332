// Failover on a bound pair of the two-node harness: A active, B passive in both nodes' views of
// the cluster manager. For each reason (a crashed space, a failed monitored service, A's
// monitored networks down while B's are up, a lost ping server) A's check leaves the reason with
// B through the real rsync daemons, tells B why through B's receiver, and migrates: afterwards A
// is passive and B active in both views, the switchover flag is gone and lock type 0 is free.
// A gate that refuses (something blocks B) reports the failover it refused once per reason.
//
// Real: the rsync daemons, the receivers, crm_attribute and cibadmin on one CIB file, SQLite for
// the events. Fake: the package's crm (migrating needs a live cluster) and DRBD's tools.
#include <gtest/gtest.h>
#include <json/json.h>

#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include <quelha/cib_if_info.h>
#include <quelha/cib_md_info.h>
#include <quelha/ha_failover.h>
#include <quelplatform/hacore.h>
#include <quelplatform/quelenv.h>

#include "bound_pair_support.h"
#include "drbd_support.h"
#include "eventdb_support.h"
#include "ha_net_support.h"
#include "lock_holder.h"
#include "message_support.h"
#include "node_root.h"
#include "pacemaker_support.h"
#include "pair_crm_support.h"
#include "records_support.h"
#include "two_node.h"

namespace {

using quelha_test::NodeRoot;
using quelha_test::TwoNodeHarness;
using Names = std::vector<std::string>;

const char kConf[] = "/usr/quel/etc/packages/Pairvault/ha.conf";
const char kMonConf[] = "/usr/quel/etc/packages/Pairvault/serv.mon.conf";
const char kMonDefault[] = "/var/packages/Pairvault/target/etc/serv.mon.conf";
const char kSwitchoverFlag[] = "/tmp/ha//ha.switchover.processing";
const char kServiceFailed[] = "/tmp/ha//ha.serv_failed.samba";
const char kNotices[] = "/.platform/notices.bin";
const char kMonitored[] = "samba,builtin=yes\nnetworking,builtin=yes\n";

const char kStorage[] = R"({
  "disks": {"1-1": {"dev": "/dev/sda"}, "1-2": {"dev": "/dev/sdb"}},
  "raids": {"/dev/md2": {"level": 1, "designed_disk_count": 2}},
  "spaces": {"/dev/vg1/volume_1": {"type": 1, "raids": ["/dev/md2"]}}})";
const char kCrashedStorage[] = R"({
  "disks": {"1-1": {"dev": "/dev/sda"}, "1-2": {"dev": "/dev/sdb"}},
  "raids": {"/dev/md2": {"level": 1, "designed_disk_count": 2}},
  "spaces": {"/dev/vg1/volume_1": {"type": 1, "raids": ["/dev/md2"], "status_flags": 1}}})";
const char kLinksUp[] = R"({"interfaces": {"eth0": {"link": "up"}, "eth1": {"link": "up"}}})";
const char kLinksDown[] = R"({"interfaces": {"eth0": {"link": "down"}, "eth1": {"link": "down"}}})";

// "NOTIFICA" with the text and zero bytes to its 520 bytes, then the line feed that ends a
// message without attachment.
std::string NotifyMessage(const std::string& text) {
    std::string frame = quelha_test::Zeros(520);
    quelha_test::Put(frame, 0, "NOTIFICA");
    quelha_test::Put(frame, 8, text);
    return frame + "\n";
}

bool WaitFor(const std::function<bool()>& done) {
    for (int i = 0; i < 20000 && !done(); ++i) {
        usleep(1000);
    }
    return done();
}

class FailoverPairTest : public quelha_test::TwoNodeTest {
  public:
    NodeRoot& A() { return a(); }
    NodeRoot& B() { return b(); }

    // Runs A's check and returns once every process it started has ended (its delayed child, the
    // failover child with its migration): they inherit the write end of a pipe that this process
    // closes after the call, so the read end sees its end of file when the last of them ends.
    void CheckAndWait() {
        int fds[2];
        ASSERT_EQ(0, pipe(fds));
        EXPECT_EQ(-1, HACheckHaveToSwitchOver());
        close(fds[1]);
        bool ended = false;
        for (int i = 0; i < 600 && !ended; ++i) {
            pollfd p = {fds[0], POLLIN, 0};
            char byte;
            ended = poll(&p, 1, 100) == 1 && read(fds[0], &byte, 1) <= 0;
        }
        close(fds[0]);
        ASSERT_TRUE(ended) << "a process of the check still runs after a minute";
    }

    // A's interface info set from A's links as they are now, sent to B as B's copy.
    void SendInterfacesOfA() {
        a().Activate();
        ASSERT_EQ(0, SetCibIfInfo());
        ASSERT_TRUE(Arrived(a(), b(), "/tmp/ha/info_if"));
    }

  protected:
    void SetUp() override {
        TwoNodeTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        ASSERT_EQ(0, setenv("QUELHA_TIME_SCALE", "0.00002", 1));
        BindState(a(), "node-a", "node-b");
        BindState(b(), "node-b", "node-a");
        quelha_test::InstallPairCrm(a(), b());
        quelha_test::SetPairRoles(a(), b(), {"PING_SERVER"});
        a().WriteFile("/.platform/storage.json", kStorage);
        b().WriteFile("/.platform/storage.json", kStorage);
        // A's replica of the space: primary here, secondary on B, both disks up to date.
        quelha_test::InstallDrbdTools(a());
        Json::Value drbd;
        drbd["resources"]["vg1-volume_1"] = quelha_test::UpResource(2);
        quelha_test::SetDrbdState(a(), drbd);
        // One CIB for both nodes: the ping server's clone runs on both and both reach it.
        quelha_test::InstallRealPacemakerTools(a());
        quelha_test::SharePingServerCib(a());
        if (HasFatalFailure()) {
            return;
        }
        // B's receiver keeps every notification it is given.
        b().WriteFile("/.platform/receiver.d/NOTIFICA",
                      std::string("#!/bin/bash\ncat \"$1\" >> \"$QUELHA_ROOT") + kNotices + "\"\n",
                      0755);
        // Each node's info sets reach the other as its copies of the peer's.
        for (NodeRoot* n : {&a(), &b()}) {
            n->Activate();
            ASSERT_EQ(0, SetCibIfInfo());
            ASSERT_EQ(0, SetCibMdInfo());
        }
        for (const char* set : {"/tmp/ha/info_if", "/tmp/ha/info_md"}) {
            ASSERT_TRUE(Arrived(a(), b(), set)) << set;
            ASSERT_TRUE(Arrived(b(), a(), set)) << set;
        }
        a().Activate();
        a().ClearLog();
        b().ClearLog();
    }
    void TearDown() override {
        unsetenv("CIB_file");
        TwoNodeTest::TearDown();
    }

    // What binding leaves on a node of the pair besides its role: the server names, the two
    // monitored HA interfaces, the monitored services, the state folders and the space's DRBD
    // resource file.
    void BindState(const NodeRoot& n, const std::string& self, const std::string& other) {
        n.WriteFile(kConf,
                    n.ReadFile(kConf) + "local_server_name=" + self +
                        "\nremote_server_name=" + other + "\n" +
                        quelha_test::SlotConf({{"ha_if0", "eth0"},
                                               {"ha_if_enabled0", "true"},
                                               {"ha_if1", "eth1"},
                                               {"ha_if_enabled1", "true"}}),
                    0600);
        for (const char* dir : {"/tmp/ha", "/var/lib/ha/sync", "/var/run/ha"}) {
            n.MakeDir(dir);
        }
        // The space's replica, as binding configured it on both nodes.
        n.WriteFile("/usr/quel/etc/packages/Pairvault/drbd.d/vg1-volume_1.res",
                    "resource vg1-volume_1 {\n}\n");
        n.WriteFile("/.platform/network.json", kLinksUp);
        n.WriteFile(kMonConf, kMonitored);
        n.WriteFile("/.platform/services.json", R"({"samba": {"enabled": true}})");
    }

    // Whether the sender's ".local" set has arrived whole as the receiver's ".remote" copy (up
    // to 20 s: the receiver handles each message in a process of its own).
    static bool Arrived(const NodeRoot& from, const NodeRoot& to, const std::string& set) {
        const std::string sent = from.ReadFile(set + ".local");
        return !sent.empty() && WaitFor([&] { return to.ReadFile(set + ".remote") == sent; });
    }

    bool LockFree() {
        a().Activate();
        quelha_test::LockHolder holder(HA_LOCK_RESOURCE);
        return holder.held();
    }

    int JournalCount(const NodeRoot& n, const std::string& text) {
        int count = 0;
        for (const std::string& line : TwoNodeHarness::Journal(n)) {
            count += line.find(text) != std::string::npos ? 1 : 0;
        }
        return count;
    }

    std::string Logs() {
        return a().ReadFile("/.platform/ha.log") + "\n--- B\n" + b().ReadFile("/.platform/ha.log");
    }
};

// ---- The four reasons
// -------------------------------------------------------------------------------

struct ReasonRow {
    const char* name;
    // Sets the reason up on A and runs the checks that find it.
    std::function<void(FailoverPairTest&)> run;
    const char* message;  // logged at WARN on A and sent to B
    const char* mailKey;
    const char* subjectKey;
    const char* resources;
};

void PrintTo(const ReasonRow& row, std::ostream* os) {
    *os << row.name;
}

class FailoverReasonTest : public FailoverPairTest,
                           public ::testing::WithParamInterface<ReasonRow> {};

const ReasonRow kReasons[] = {
    {"CrashedSpace",
     [](FailoverPairTest& t) {
         t.A().WriteFile("/.platform/storage.json", kCrashedStorage);
         t.CheckAndWait();
     },
     "Start to migrate HA for reason: failover_mail_detail_space_crashed",
     "failover_mail_detail_space_crashed", "failover_subject_detail_space_crashed", ""},
    {"FailedService",
     [](FailoverPairTest& t) {
         t.A().WriteFile(kServiceFailed, "");
         t.CheckAndWait();
     },
     "Start to migrate HA for reason: failover_mail_detail_service_failed, "
     "failedResources = ui:service_smb",
     "failover_mail_detail_service_failed", "failover_subject_detail_service_failed",
     "ui:service_smb"},
    {"NetworksDownSeenTwiceFourSecondsApart",
     [](FailoverPairTest& t) {
         t.A().WriteFile("/.platform/network.json", kLinksDown);
         t.SendInterfacesOfA();
         // The first sighting only notes the failure; the delayed look of that check finds it
         // too young.
         t.CheckAndWait();
         EXPECT_EQ(1, quelha_test::CountLogMessages(
                          t.A(), "ERROR", "ha",
                          "Net failed once (active all failed, passive has any one up). total:2. "
                          "running_active:0. running_passive:2."));
         EXPECT_TRUE(t.A().Exists(HA_FAILOVER_NETWORK_FAILED_FLAG));
         EXPECT_TRUE(quelha_test::PairCrmCalls(t.A()).empty());
         EXPECT_TRUE(quelha_test::IsActiveInBothViews(t.A(), t.B()));
         // Seen again 4 s later.
         quelha_test::SetTimes(t.A(), HA_FAILOVER_NETWORK_FAILED_FLAG, quelenv::WallSeconds() - 4);
         t.CheckAndWait();
     },
     "Start to migrate HA for reason: failover_mail_detail_net_down, "
     "failedResources = eth0,eth1",
     "failover_mail_detail_net_down", "failover_subject_detail_net_down", "eth0,eth1"},
    {"NetworksDownSeenByTheDelayedLook",
     [](FailoverPairTest& t) {
         t.A().WriteFile("/.platform/network.json", kLinksDown);
         t.SendInterfacesOfA();
         t.A().WriteFile(HA_FAILOVER_NETWORK_FAILED_FLAG, "");
         quelha_test::SetTimes(t.A(), HA_FAILOVER_NETWORK_FAILED_FLAG, quelenv::WallSeconds() - 10);
         // The services' monitor file is missing and its default cannot be copied by the calling
         // process, so the check itself finds networking unmonitored; its delayed child copies
         // the default and finds networking monitored and failed.
         t.A().Remove(kMonConf);
         t.A().WriteFile(kMonDefault, kMonitored);
         t.A().InstallFakeTool("/bin/cp", "if [ \"$PPID\" = \"" + std::to_string(getpid()) +
                                              "\" ]; then exit 1; fi\nexec /bin/cp \"$@\"");
         t.CheckAndWait();
         EXPECT_EQ(kMonitored, t.A().ReadFile(kMonConf));
         EXPECT_EQ(1, quelha_test::CountLogMessages(
                          t.A(), "ERROR", "ha",
                          "Net failed twice (active all failed, passive has any one up). total:2. "
                          "running_active:0. running_passive:2."));
     },
     "Start to migrate HA for reason: failover_mail_detail_net_down, "
     "failedResources = eth0,eth1",
     "failover_mail_detail_net_down", "failover_subject_detail_net_down", "eth0,eth1"},
    {"LostPingServer",
     [](FailoverPairTest& t) {
         t.A().WriteFile(HA_FAILOVER_PING_FAILED_FLAG, "");
         t.CheckAndWait();
         EXPECT_FALSE(t.A().Exists(HA_FAILOVER_PING_FAILED_FLAG));
     },
     "Start to migrate HA for reason: failover_mail_detail_ping_server",
     "failover_mail_detail_ping_server", "failover_subject_detail_ping_server", ""},
};

TEST_P(FailoverReasonTest, MovesTheActiveRoleToThePassive) {
    const ReasonRow& row = GetParam();
    ASSERT_TRUE(quelha_test::IsActiveInBothViews(a(), b()));
    row.run(*this);
    if (HasFatalFailure()) {
        return;
    }
    a().Activate();

    // A told why, migrated once and ended with the flag gone and the lock free.
    EXPECT_EQ(1, quelha_test::CountLogMessages(a(), "WARN", "ha", row.message)) << Logs();
    EXPECT_EQ((std::vector<Names>{{"resource", "migrate", "DUMMY_START"}}),
              quelha_test::PairCrmCalls(a()));
    EXPECT_TRUE(quelha_test::PairCrmCalls(b()).empty());
    EXPECT_EQ(0, quelha_test::CountLines(a(), "Failed to switch over"));
    EXPECT_EQ(0, quelha_test::CountLines(a(), "Switchover without space!"));
    EXPECT_FALSE(a().Exists(kSwitchoverFlag));
    EXPECT_TRUE(LockFree());
    EXPECT_TRUE(quelha_test::IsActiveInBothViews(b(), a())) << Logs();

    // The reason reached B by the rsync daemon before the migration; A's copy is gone.
    EXPECT_EQ(std::string("mail_reason_key=") + row.mailKey + "\nsubject_reason_key=" +
                  row.subjectKey + "\nparam_resources=" + row.resources + "\n",
              b().ReadFile(HA_FAILOVER_NOTIFY_DATA))
        << Logs();
    EXPECT_FALSE(a().Exists(HA_FAILOVER_NOTIFY_DATA));
    EXPECT_EQ(0, quelha_test::CountLines(a(), "Failed to sync failover notify data to remote."));
    EXPECT_NE(std::string::npos,
              b().ReadFile("/.platform/rsyncd.log")
                  .find("rsync to quelha_root//tmp/ha/failover_notify_data from root@"));

    // And the message by B's receiver.
    ASSERT_TRUE(WaitFor([&] { return JournalCount(b(), "NOTIFICA exit=0") == 1; }))
        << quelha_test::TextLines(b().ReadFile("/.platform/received.log")).size();
    EXPECT_BYTES(b().ReadFile(kNotices), NotifyMessage(row.message));

    // Nothing refused, nothing reported.
    EXPECT_TRUE(quelha_test::EventLog(a()).empty());

    // A is the passive now: a further check of its own stops at once.
    EXPECT_EQ(-1, HACheckHaveToSwitchOver());
    EXPECT_EQ(1, quelha_test::CountLogMessages(a(), "NOTICE", "ha",
                                               "Passive server can't initiate switching over"));
    EXPECT_EQ(1u, quelha_test::PairCrmCalls(a()).size());
}

INSTANTIATE_TEST_SUITE_P(Reasons, FailoverReasonTest, ::testing::ValuesIn(kReasons),
                         [](const ::testing::TestParamInfo<ReasonRow>& row) {
                             return std::string(row.param.name);
                         });

// The peer's daemon refuses A's transfer (B's secrets no longer hold the password A sends): the
// notice stays with A, which says so, and the failover goes on all the same.
TEST_F(FailoverPairTest, ANoticeThePeersDaemonRefusesOnlyLogs) {
    b().WriteFile("/usr/quel/etc/packages/Pairvault/confsync/rsyncd.secrets",
                  "root:another-password\n", 0600);
    a().WriteFile(HA_FAILOVER_PING_FAILED_FLAG, "");
    CheckAndWait();
    a().Activate();

    EXPECT_EQ(1,
              quelha_test::CountLogMessages(
                  a(), "ERROR", "ha", "Failed to rsync [/tmp/ha/failover_notify_data] to remote"))
        << Logs();
    EXPECT_EQ(1, quelha_test::CountLogMessages(a(), "WARN", "ha",
                                               "Failed to sync failover notify data to remote."));
    EXPECT_EQ(
        "mail_reason_key=failover_mail_detail_ping_server\n"
        "subject_reason_key=failover_subject_detail_ping_server\nparam_resources=\n",
        a().ReadFile(HA_FAILOVER_NOTIFY_DATA));
    EXPECT_FALSE(b().Exists(HA_FAILOVER_NOTIFY_DATA));
    EXPECT_NE(std::string::npos, b().ReadFile("/.platform/rsyncd.log").find("auth failed"));

    EXPECT_EQ((std::vector<Names>{{"resource", "migrate", "DUMMY_START"}}),
              quelha_test::PairCrmCalls(a()));
    EXPECT_TRUE(quelha_test::IsActiveInBothViews(b(), a()));
    EXPECT_FALSE(a().Exists(kSwitchoverFlag));
    EXPECT_TRUE(LockFree());
    ASSERT_TRUE(WaitFor([&] { return JournalCount(b(), "NOTIFICA exit=0") == 1; }));
    EXPECT_BYTES(b().ReadFile(kNotices),
                 NotifyMessage("Start to migrate HA for reason: failover_mail_detail_ping_server"));
}

// ---- The refusing gate
// ------------------------------------------------------------------------------

struct BlockRow {
    const char* name;
    // Blocks B as the gate sees it.
    std::function<void(FailoverPairTest&)> block;
    const char* gateLine;  // the gate's message naming the block
};

void PrintTo(const BlockRow& row, std::ostream* os) {
    *os << row.name;
}

class RefusedFailoverTest : public FailoverPairTest,
                            public ::testing::WithParamInterface<BlockRow> {};

const BlockRow kBlocks[] = {
    {"ConstraintOnThePassive",
     [](FailoverPairTest& t) {
         t.A().Activate();
         ASSERT_EQ(0, HACrmSetConstraintOnNode(1, HA_NODE_REMOTE, CRM_CONSTRAINT_SERV_FAIL));
     },
     "Switch over check: remote node has following constraint(s): CRM_CONSTRAINT_SERV_FAIL"},
    {"PassiveLostThePingServer",
     [](FailoverPairTest&) {
         ASSERT_EQ(0, quelha_test::RunProgram({quelha_test::kHostCrmAttribute, "--node", "node-b",
                                               "--name", "ping_server", "--update", "0",
                                               "--lifetime", "reboot"}));
     },
     "Switch over check: remote node has ping server failure"},
};

TEST_P(RefusedFailoverTest, ReportsTheRefusedFailoverOncePerReason) {
    const BlockRow& row = GetParam();
    row.block(*this);
    if (HasFatalFailure()) {
        return;
    }
    a().Activate();
    a().WriteFile(kServiceFailed, "");
    for (int i = 0; i < 3; ++i) {
        CheckAndWait();
    }
    const std::string refused =
        "[node-a] A reason to fail over was found, but the cluster refused to switch over: "
        "mail:failover_subject_detail_service_failed:node-a, ui:active_server_lower_case:, "
        "ui:service_smb:, ";
    EXPECT_EQ(Names{refused}, quelha_test::EventLog(a())) << Logs();
    EXPECT_EQ("S=true\n", a().ReadFile(HA_FAILOVER_FAILED_TYPE_RECORD));
    // The gate named the block loudly once, then quietly.
    EXPECT_EQ(1, quelha_test::CountLogMessages(a(), "WARN", "ha", row.gateLine));
    EXPECT_EQ(2, quelha_test::CountLogMessages(a(), "DEBUG", "ha", row.gateLine));

    // A check without any reason clears the record: the same failure is reported again.
    a().Remove(kServiceFailed);
    CheckAndWait();
    EXPECT_EQ(std::string::npos, a().ReadFile(HA_FAILOVER_FAILED_TYPE_RECORD).find("true"));
    a().WriteFile(kServiceFailed, "");
    CheckAndWait();
    EXPECT_EQ((Names{refused, refused}), quelha_test::EventLog(a()));
    EXPECT_EQ("S=true\n", a().ReadFile(HA_FAILOVER_FAILED_TYPE_RECORD));

    // Nothing moved and B heard of nothing.
    EXPECT_TRUE(quelha_test::PairCrmCalls(a()).empty());
    EXPECT_EQ(0, quelha_test::CountLines(a(), "Start to migrate HA"));
    EXPECT_TRUE(quelha_test::IsActiveInBothViews(a(), b()));
    EXPECT_FALSE(a().Exists(kSwitchoverFlag));
    EXPECT_TRUE(LockFree());
    EXPECT_FALSE(b().Exists(HA_FAILOVER_NOTIFY_DATA));
    EXPECT_FALSE(a().Exists(HA_FAILOVER_NOTIFY_DATA));
    EXPECT_EQ(0, JournalCount(b(), "NOTIFICA"));
}

INSTANTIATE_TEST_SUITE_P(Blocks, RefusedFailoverTest, ::testing::ValuesIn(kBlocks),
                         [](const ::testing::TestParamInfo<BlockRow>& row) {
                             return std::string(row.param.name);
                         });

}  // namespace
