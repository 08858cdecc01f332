// Failover decision (unit "ha"): the network rule with its two sightings, the early stops of the
// check, each reason with its message, its notice to the peer and the migration under lock type
// 0, the report of a refused failover once per reason, and the delayed second look at the
// networks; over the HA core, storage, DRBD, services and network stand-ins, with fake crm and
// rsync that record their calls.
#include <signal.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <json/json.h>

#include <quelha/ha_failover.h>
#include <quelplatform/hacore.h>
#include <quelplatform/quelenv.h>

#include "drbd_support.h"
#include "eventdb_support.h"
#include "ha_net_support.h"
#include "lock_holder.h"
#include "log_support.h"
#include "node_root.h"
#include "read_only_support.h"

namespace {

using Names = std::vector<std::string>;

// The paths are looked up inside the test's node root. Those under /.platform belong to the fakes
// and the test's own records, while the others are files that the failover code reads or writes
// itself.
const char kStorage[] = "/.platform/storage.json";
const char kMdRemote[] = "/tmp/ha/info_md.remote";
const char kIfLocal[] = "/tmp/ha/info_if.local";
const char kIfRemote[] = "/tmp/ha/info_if.remote";
const char kMonConf[] = "/usr/quel/etc/packages/Pairvault/serv.mon.conf";
const char kMonDefault[] = "/var/packages/Pairvault/target/etc/serv.mon.conf";
const char kCrm[] = "/var/packages/Pairvault/target/usr/bin/crm";
const char kRsync[] = "/usr/bin/rsync";
// The double slash is kept on purpose: the code logs this path in the same form, and
// NoticeAndFlagFilesThatCannotBeWrittenOnlyLog compares that line as text.
const char kSwitchoverFlag[] = "/tmp/ha//ha.switchover.processing";
const char kNetFlag[] = "/tmp/ha/ha_network_failed";
const char kPingFlag[] = "/tmp/ha/ha_ping_failed";
const char kRecord[] = "/tmp/ha/detected_failed_type";
// kNotice is the file this node writes and removes again once it is sent, so its text is checked
// through kSentNotice, the copy that the fake rsync keeps.
const char kNotice[] = "/tmp/ha/failover_notify_data";
const char kSentNotice[] = "/.platform/sent_notice";
const char kEventDb[] = "/var/lib/ha/sync/quelha.db";

const char kVolume[] = R"({
  "disks": {"1-1": {"dev": "/dev/sda"}, "1-2": {"dev": "/dev/sdb"}},
  "raids": {"/dev/md2": {"level": 1, "designed_disk_count": 2}},
  "spaces": {"/dev/vg1/volume_1": {"type": 1, "raids": ["/dev/md2"]}}})";
// Differs from kVolume only in status_flags 1, which is enough for the check to report
// failover_mail_detail_space_crashed.
const char kCrashedVolume[] = R"({
  "disks": {"1-1": {"dev": "/dev/sda"}, "1-2": {"dev": "/dev/sdb"}},
  "raids": {"/dev/md2": {"level": 1, "designed_disk_count": 2}},
  "spaces": {"/dev/vg1/volume_1": {"type": 1, "raids": ["/dev/md2"], "status_flags": 1}}})";
const char kMdNormal[] = R"({"md2": {"MD_STATUS": 1, "MD_DESIGNED_DISK_COUNT": 2}})";
const char kNetwork[] = R"({"interfaces": {"eth0": {"link": "up"}, "eth1": {"link": "up"}}})";
// The network rule is driven by these lists, written to kIfLocal and kIfRemote; the links in
// kNetwork stay up in all the cases here. The names down in the local list become the failed
// resources, joined by commas: kBothDown gives "eth0,eth1".
const char kBothUp[] = R"([{"IF_ID": "eth0", "IF_STATUS": "On"},
                           {"IF_ID": "eth1", "IF_STATUS": "On"}])";
const char kEth0Down[] = R"([{"IF_ID": "eth0", "IF_STATUS": "Off"},
                             {"IF_ID": "eth1", "IF_STATUS": "On"}])";
const char kEth1Down[] = R"([{"IF_ID": "eth0", "IF_STATUS": "On"},
                             {"IF_ID": "eth1", "IF_STATUS": "Off"}])";
const char kBothDown[] = R"([{"IF_ID": "eth0", "IF_STATUS": "Off"},
                             {"IF_ID": "eth1", "IF_STATUS": "Off"}])";

// Polls a condition every millisecond, up to 20 real seconds: what the children of the check do
// shows only in files.
bool WaitFor(const std::function<bool()>& done) {
    // 20000 rounds of 1000 microseconds make the 20 s. The sleep is a real one, not shortened by
    // QUELHA_TIME_SCALE, because it has to cover the true run time of other processes.
    for (int i = 0; i < 20000; ++i) {
        if (done()) {
            return true;
        }
        usleep(1000);
    }
    // One last look, or a condition that came true during the final sleep would be reported as a
    // failure.
    return done();
}

class FailoverTest : public quelha_test::HaNetTest {
  public:
    // For the cases of the tables.
    quelha_test::NodeRoot& Node() { return node(); }
    // Public because the table entries work through a FailoverTest&: a test class derived from
    // this one may not reach protected members through a reference to the base type.
    void SetConf(const std::string& text) { WriteConf(text); }
    void BackdateNetFlag(time_t seconds) {
        // Writing the file sets its time to now, so the time has to be set back afterwards. The
        // rule takes the age from this time: 4 makes the flag just old enough for a second
        // sighting, 3 would not.
        node().WriteFile(kNetFlag, "");
        quelha_test::SetTimes(node(), kNetFlag, quelenv::WallSeconds() - seconds);
    }

  protected:
    void SetUp() override {
        HaNetTest::SetUp();
        // The waits of the code under test, such as the one before the delayed second look, shrink
        // to almost nothing. The age of the network flag is not waited for at all but set through
        // its file time.
        setenv("QUELHA_TIME_SCALE", "0.00002", 1);
        Prepare();
    }

    // A fresh start in the same node root for the next case of a table.
    void Reset() {
        // Empties the whole node state first, because Prepare() sets only its own fields:
        // "upgrading", "ip_unmanaged" or "constraints" from an earlier case would otherwise live
        // on and stop the next one.
        node().SetNodeState(Json::Value(Json::objectValue));
        // Holds what a case can leave behind and Prepare() does not overwrite. A new marker file
        // used by a table case belongs here too. kNotice may be a folder at this point, left by
        // the cases that block its path.
        for (const char* path :
             {kSwitchoverFlag, kNetFlag, kPingFlag, kRecord, kNotice, kSentNotice,
              "/tmp/ha//ha.serv_failed.samba", "/var/lib/ha/ha.unbind.processing",
              "/.platform/calls.log", "/tmp/ha/.ha.not.healthy.remote",
              "/tmp/ha/.ha.not.healthy.local"}) {
            node().Remove(path);
        }
        Prepare();
        // Cleared last, so that nothing logged during the clean-up or the preparation counts for
        // the next case.
        node().ClearLog();
    }

    // Sets up a healthy active node with a healthy peer, so that a check finds no reason to fail
    // over. Each case then changes just the parts it needs, after this has run.
    void Prepare() {
        node().MakeDir("/tmp/ha");
        node().MakeDir("/var/lib/ha/sync");
        quelha_test::InstallDrbdTools(node());
        node().SetNodeField("ha_status", 1);
        node().SetNodeField("active", true);
        node().SetNodeField("local", "status", 3);
        node().SetNodeField("local", "hostname", "alpha");
        node().SetNodeField("remote", "status", 3);
        node().SetNodeField("remote", "hostname", "beta");
        Json::Value resources(Json::arrayValue);
        resources.append("DUMMY_END");
        node().SetNodeField("remote", "resources", resources);
        node().WriteFile(kStorage, kVolume);
        node().WriteFile(kMdRemote, kMdNormal);
        Json::Value drbd;
        drbd["resources"]["vg1-volume_1"] =
            quelha_test::UpResource(2, "Primary", "Secondary", "Connected", "UpToDate", "UpToDate");
        quelha_test::SetDrbdState(node(), drbd);
        SetNetwork(kNetwork);
        // Two enabled slots give the "total:2" of the network messages. remote_drbd_ip is where
        // the notice goes: it returns as the host in the rsync target, and without it the notice
        // cannot be sent.
        WriteConf(quelha_test::SlotConf({{"ha_if0", "eth0"},
                                         {"ha_if_enabled0", "true"},
                                         {"ha_if1", "eth1"},
                                         {"ha_if_enabled1", "true"},
                                         {"local_server_name", "alpha"},
                                         {"remote_server_name", "beta"},
                                         {"remote_drbd_ip", "169.254.1.2"}}));
        // Both samba and networking have to be monitored here: with networking set to builtin=no
        // the network rule stops at once, even with all local interfaces down.
        node().WriteFile(kMonConf, "samba,builtin=yes\nnetworking,builtin=yes\n");
        node().WriteFile("/.platform/services.json", R"({"samba": {"enabled": true}})");
        node().WriteFile(kIfLocal, kBothUp);
        node().WriteFile(kIfRemote, kBothUp);
        node().InstallFakeTool(kCrm);
        // The fourth argument of the rsync call is the local notice file. It is copied aside
        // because the failover child deletes the original after a successful send.
        SetRsync("cp \"$4\" \"$QUELHA_ROOT/.platform/sent_notice\"");
    }

    // Replaces the whole body of the fake, including the copying, so a test that passes "exit 5"
    // gets no kSentNotice either.
    void SetRsync(const std::string& body) { node().InstallFakeTool(kRsync, body); }

    // The unit's own lines, without line numbers, and the log emptied.
    Names Messages() {
        // Each call opens a new window on the log: a call whose result is ignored just drops what
        // was logged so far, and the next one returns only later lines. Comparing the whole list
        // therefore also proves that nothing else was logged by the unit.
        Names out;
        for (const std::string& raw : node().LogLines()) {
            const std::string line = quelha_test::WithoutLineNumber(raw);
            if (line.find("] ha: ") != std::string::npos &&
                line.find("quelErr = ") == std::string::npos) {
                out.push_back(line);
            }
        }
        node().ClearLog();
        return out;
    }
    // Compares whole lines, level tag included, and leaves the log as it is, so several lines can
    // be looked up one after the other in any order. Use Messages() where extra lines must fail
    // the test.
    bool Logged(const std::string& line) {
        for (const std::string& raw : node().LogLines()) {
            if (quelha_test::WithoutLineNumber(raw) == line) {
                return true;
            }
        }
        return false;
    }

    // The lists hold the arguments without the program itself: one migration is {"resource",
    // "migrate", "DUMMY_START"}.
    std::vector<Names> CrmCalls() { return quelha_test::CallsOf(node(), kCrm); }
    std::vector<Names> RsyncCalls() { return quelha_test::CallsOf(node(), kRsync); }

    bool LockFree() {
        // Finds out by trying to take the lock, and gives it back when the holder goes out of
        // scope. For that moment the lock really is held, so a check running at the same time
        // could be refused by this probe.
        quelha_test::LockHolder holder(HA_LOCK_RESOURCE);
        return holder.held();
    }
    // The failover child's end: the migration asked for, the switchover flag gone and lock
    // type 0 free again.
    bool WaitMigrated() {
        // The order of the conditions matters: the lock is probed only once the migration is
        // recorded and the flag is gone. Probing from the start could take the lock away from a
        // child that has yet to get it, as in the delayed second look.
        return WaitFor([this] {
            return !CrmCalls().empty() && !node().Exists(kSwitchoverFlag) && LockFree();
        });
    }

    int RefusedEvents() {
        // The database appears with the first report, so no file means no events.
        if (!node().Exists(kEventDb)) {
            return 0;
        }
        // sqlite prints the count with a line end, such as "1\n"; stoi stops at the line end. The
        // pattern is the part of the text that the entries share whatever their reason, so reports
        // of different reasons are counted together.
        return std::stoi(quelha_test::RunSqlite(
            node(), kEventDb,
            "SELECT count(*) FROM logs WHERE msg LIKE '%refused to switch over%';"));
    }
};

// ---- The network rule
// -------------------------------------------------------------------------------

struct NetCase {
    const char* name;
    const char* local;
    const char* remote;
    const char* what;  // the sighting's text after "Net failed once" / "Net failed twice"
    const char* counts;
    // The interfaces down on this node, not on the peer: with kBothDown here and kEth0Down there
    // it is "eth0,eth1".
    const char* failed;
};

// The first row has 0 of 2 interfaces running here against 1 on the peer, the second 1 of 2 here
// against all 2 there. These are the two combinations in which the rule sees a failover as a gain.
TEST_F(FailoverTest, NetworkRuleFailsOverOnTheSecondSightingFourSecondsLater) {
    const NetCase cases[] = {
        {"active all failed", kBothDown, kEth0Down, " (active all failed, passive has any one up)",
         ". total:2. running_active:0. running_passive:1.", "eth0,eth1"},
        {"active some failed", kEth1Down, kBothUp, " (active some failed, passive all up)",
         ". total:2. running_active:1. running_passive:2.", "eth1"},
    };
    for (const NetCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The previous row leaves a flag dated in the future, which counts as old; without its
        // removal this row would begin with a second sighting.
        node().Remove(kNetFlag);
        node().WriteFile(kIfLocal, c.local);
        node().WriteFile(kIfRemote, c.remote);
        Messages();

        // First sighting: the flag is created, no failover.
        std::string failed = "kept?";
        // The list is filled in on the first sighting too, although the result is 0. A caller has
        // to go by the result and not by whether the list is empty.
        EXPECT_EQ(0, HAChkNetFailedNeedSwitchOver(failed));
        EXPECT_EQ(c.failed, failed);
        EXPECT_EQ(Names{std::string("[HA-ERROR] ha: Net failed once") + c.what + c.counts},
                  Messages());
        EXPECT_TRUE(node().Exists(kNetFlag));

        // Seen again within 4 s: nothing.
        failed.clear();
        EXPECT_EQ(0, HAChkNetFailedNeedSwitchOver(failed));
        EXPECT_EQ(Names{}, Messages());

        // 3 s old: still nothing; 4 s old: failover, the flag stays.
        quelha_test::SetTimes(node(), kNetFlag, quelenv::WallSeconds() - 3);
        // The age is 3, below the limit of 4. The flag also keeps its first date during these
        // calls; if each sighting renewed it, a failure that lasts would never become old enough.
        EXPECT_EQ(0, HAChkNetFailedNeedSwitchOver(failed));
        EXPECT_EQ(Names{}, Messages());
        quelha_test::SetTimes(node(), kNetFlag, quelenv::WallSeconds() - 4);
        EXPECT_EQ(1, HAChkNetFailedNeedSwitchOver(failed));
        EXPECT_EQ(c.failed, failed);
        EXPECT_EQ(Names{std::string("[HA-ERROR] ha: Net failed twice") + c.what + c.counts},
                  Messages());
        EXPECT_TRUE(node().Exists(kNetFlag));

        // Dated in the future: counts as old.
        quelha_test::SetTimes(node(), kNetFlag, quelenv::WallSeconds() + 100);
        // Now minus the flag's time is about -100 here, so a plain test for an age of at least 4
        // would hold the failover back until the clock caught up. The call also shows that the
        // earlier failover result left the flag in use.
        EXPECT_EQ(1, HAChkNetFailedNeedSwitchOver(failed));
    }
}

// The first sighting with /tmp/ha read-only: the flag cannot be made, that is logged, and the
// sighting counts as a first one again next time (no failover).
TEST_F(FailoverTest, NetworkRuleWhoseFlagCannotBeMadeOnlyLogs) {
    std::string why;
    // Not every system lets the test make a folder read-only, so the test is skipped with the
    // reason instead of failing there.
    if (!quelha_test::ReadOnlySupported(node(), &why)) {
        GTEST_SKIP() << why;
    }
    node().WriteFile(kIfLocal, kBothDown);
    node().WriteFile(kIfRemote, kEth0Down);
    Messages();
    // The function runs in a child process, where a failed expectation or a changed variable would
    // not reach this one. Both conditions are therefore folded into the number it returns, and the
    // log is read afterwards from the node.
    EXPECT_EQ(1, quelha_test::RunWithReadOnlyFolder(node(), "/tmp/ha", [] {
                  std::string failed;
                  return HAChkNetFailedNeedSwitchOver(failed) == 0 && failed == "eth0,eth1" ? 1 : 0;
              }));
    // The sighting is logged before the flag is tried, so both lines appear, in this order.
    EXPECT_EQ((Names{"[HA-ERROR] ha: Net failed once (active all failed, passive has any one up). "
                     "total:2. running_active:0. running_passive:1.",
                     "[HA-ERROR] ha: Failed to create /tmp/ha/ha_network_failed"}),
              Messages());
    EXPECT_FALSE(node().Exists(kNetFlag));
}

// The rows run 2, 0, 1 and 1 interfaces here against 0, 0, 1 and 0 on the peer. None is a total
// loss here with something up there, nor a partial loss here with everything up there.
TEST_F(FailoverTest, NetworkRuleRemovesTheFlagOutsideBothCases) {
    const struct {
        const char* name;
        const char* local;
        const char* remote;
    } cases[] = {
        {"all up here", kBothUp, kBothDown},
        {"all down on both", kBothDown, kBothDown},
        {"some down on both", kEth1Down, kEth0Down},
        {"some down here, all down there", kEth1Down, kBothDown},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Ten seconds would be old enough to fail over, so the result 0 can only come from the
        // interface states.
        BackdateNetFlag(10);
        node().WriteFile(kIfLocal, c.local);
        node().WriteFile(kIfRemote, c.remote);
        Messages();
        std::string failed;
        EXPECT_EQ(0, HAChkNetFailedNeedSwitchOver(failed));
        // Without the removal, an old flag from a trouble that has passed would turn the next
        // first sighting into a second one and fail over at once.
        EXPECT_FALSE(node().Exists(kNetFlag));
        EXPECT_EQ(Names{}, Messages());
    }
}

// Each row takes away one precondition from a situation that would otherwise fail over. Here the
// rule stops before it judges the interfaces, so unlike in the test above the flag and the
// caller's string are left untouched.
TEST_F(FailoverTest, NetworkRuleNeedsAnOnlinePeerMonitoredNetworksAndAManagedAddress) {
    const struct {
        const char* name;
        std::function<void(FailoverTest&)> change;
    } cases[] = {
        {"peer offline", [](FailoverTest& t) { t.Node().SetNodeField("remote", "status", 1); }},
        {"peer online with a warning",
         [](FailoverTest& t) { t.Node().SetNodeField("remote", "status", 4); }},
        {"networking not monitored",
         [](FailoverTest& t) { t.Node().WriteFile(kMonConf, "networking,builtin=no\n"); }},
        {"no monitored interface",
         [](FailoverTest& t) {
             // The slot names eth0 but does not enable it, so nothing is monitored. That is a
             // normal set-up and ends without a log line, unlike a missing key, which is an error.
             t.SetConf(quelha_test::SlotConf({{"ha_if0", "eth0"}}));
         }},
        {"service address unmanaged",
         [](FailoverTest& t) { t.Node().SetNodeField("ip_unmanaged", true); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Reset();
        // Everything down here, everything up on the peer and a flag of 10 s: enough for a
        // failover, so the row's change alone accounts for the 0.
        node().WriteFile(kIfLocal, kBothDown);
        node().WriteFile(kIfRemote, kBothUp);
        BackdateNetFlag(10);
        c.change(*this);
        Messages();
        std::string failed = "before";
        EXPECT_EQ(0, HAChkNetFailedNeedSwitchOver(failed));
        EXPECT_EQ("before", failed);
        EXPECT_TRUE(node().Exists(kNetFlag));
        EXPECT_EQ(Names{}, Messages());
    }
}

TEST_F(FailoverTest, NetworkRuleWithoutTheMonitoredInterfaces) {
    // A slot whose key is missing: the monitored interfaces cannot be read.
    std::string conf = quelha_test::SlotConf({{"ha_if0", "eth0"}, {"ha_if_enabled0", "true"}});
    const std::string missing = "ha_if_enabled3=\n";
    // The slots not passed to SlotConf are still written with an empty value, which the reader
    // accepts; only the missing line is an error. If the text were not found, erase() would throw,
    // so a changed format cannot pass unnoticed.
    conf.erase(conf.find(missing), missing.size());
    WriteConf(conf);
    BackdateNetFlag(10);
    Messages();
    std::string failed = "before";
    // A failed reading counts as "no failover" and not as an error result: the caller can tell the
    // two apart only by the log.
    EXPECT_EQ(0, HAChkNetFailedNeedSwitchOver(failed));
    EXPECT_EQ("before", failed);
    EXPECT_EQ((Names{"[HA-ERROR] ha: Failed to get monitored interface(s)",
                     "[HA-ERROR] ha: Failed to get monitored net status of both local and remote "
                     "host, ifFailedLocal = [0], ifFailedRemote = [0]"}),
              Messages());
    // The flag outlives a failed reading, so one unreadable ha.conf does not restart the count of
    // 4 s.
    EXPECT_TRUE(node().Exists(kNetFlag));
}

// ---- The check
// -----------------------------------------------------------------------------------

TEST_F(FailoverTest, EarlyStops) {
    const struct {
        const char* name;
        std::function<void(FailoverTest&)> change;
        const char* line;
    } cases[] = {
        {"passive", [](FailoverTest& t) { t.Node().SetNodeField("active", false); },
         "[HA-NOTICE] ha: Passive server can't initiate switching over"},
        {"upgrading", [](FailoverTest& t) { t.Node().SetNodeField("upgrading", true); },
         "[HA-DEBUG] ha: Skip to check switching over while upgrading"},
        {"unbinding",
         [](FailoverTest& t) { t.Node().WriteFile("/var/lib/ha/ha.unbind.processing", ""); },
         "[HA-DEBUG] ha: Skip to check switching over while unbinding"},
        {"switching over", [](FailoverTest& t) { t.Node().WriteFile(kSwitchoverFlag, ""); },
         "[HA-ERROR] ha: HA switchover is processing"},
        {"spaces that cannot be listed",
         [](FailoverTest& t) {
             // The space names /dev/md9, but this storage has no such array, so the listing fails
             // as a whole. It replaces the crashed volume written before, which is why the row's
             // change has to run after it.
             t.Node().WriteFile(kStorage, R"({"spaces": {"/dev/vg1/volume_1": {
                 "type": 1, "raids": ["/dev/md9"], "status_flags": 1}}})");
         },
         "[HA-ERROR] ha: Failed to enum spaces"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Reset();
        // With two reasons present, a check that failed to stop early would go on to migrate, and
        // the empty list of crm calls would show it.
        node().WriteFile(kStorage, kCrashedVolume);  // a reason that would fail over
        node().WriteFile(kPingFlag, "");             // and another
        c.change(*this);
        Messages();
        // The result does not tell a stop from a started failover: the tests below that do migrate
        // get -1 as well. What happened shows in the log, the crm calls and the files.
        EXPECT_EQ(-1, HACheckHaveToSwitchOver());
        EXPECT_EQ(Names{c.line}, Messages());
        EXPECT_TRUE(LockFree());
        EXPECT_TRUE(CrmCalls().empty());
        // The ping flag is used up only by a check that gets as far as the reasons. After an early
        // stop it has to remain, or the lost ping server would be forgotten.
        EXPECT_TRUE(node().Exists(kPingFlag));
    }

    // Lock type 0 held elsewhere.
    Reset();
    node().WriteFile(kStorage, kCrashedVolume);
    {
        // Held only within this block, so that the lock is given back before the test ends.
        quelha_test::LockHolder holder(HA_LOCK_RESOURCE);
        ASSERT_TRUE(holder.held());
        Messages();
        EXPECT_EQ(-1, HACheckHaveToSwitchOver());
        EXPECT_EQ(Names{"[HA-ERROR] ha: Failed to lock space"}, Messages());
    }
    EXPECT_TRUE(CrmCalls().empty());
}

TEST_F(FailoverTest, APeerWithEveryMonitoredInterfaceDownStopsWithoutALine) {
    node().WriteFile(kStorage, kCrashedVolume);
    // The crashed space would be a reason by itself, but a peer with no monitored interface up
    // ends the check first, and the log stays empty.
    node().WriteFile(kIfRemote, kBothDown);
    Messages();
    EXPECT_EQ(-1, HACheckHaveToSwitchOver());
    EXPECT_EQ(Names{}, Messages());
    EXPECT_TRUE(CrmCalls().empty());
    EXPECT_FALSE(node().Exists(kNotice));
}

struct ReasonCase {
    const char* name;
    std::function<void(FailoverTest&)> cause;
    // The part ", failedResources = ..." is there only for reasons that have resources; a crashed
    // space and a lost ping server go without it.
    const char* message;
    const char* mailKey;
    const char* subjectKey;
    // The text after "param_resources=" in the notice. When it is empty the key is still written,
    // with nothing after the equals sign.
    const char* resources;
};

TEST_F(FailoverTest, EachReasonFailsOverWithItsNoticeToThePeer) {
    const ReasonCase cases[] = {
        {"crashed space, also a failed service",
         [](FailoverTest& t) {
             t.Node().WriteFile(kStorage, kCrashedVolume);
             // A failed service beside the crashed space shows the order of the reasons: the space
             // wins, and the service appears neither in the message nor in the notice.
             t.Node().WriteFile("/tmp/ha//ha.serv_failed.samba", "");
         },
         "Start to migrate HA for reason: failover_mail_detail_space_crashed",
         "failover_mail_detail_space_crashed", "failover_subject_detail_space_crashed", ""},
        {"failed service",
         [](FailoverTest& t) { t.Node().WriteFile("/tmp/ha//ha.serv_failed.samba", ""); },
         "Start to migrate HA for reason: failover_mail_detail_service_failed, "
         "failedResources = ui:service_smb",
         "failover_mail_detail_service_failed", "failover_subject_detail_service_failed",
         "ui:service_smb"},
        {"failed network seen 4 s ago",
         [](FailoverTest& t) {
             // 0 interfaces run here and 1 on the peer, and the flag is 4 s old, so this is a
             // second sighting. The reported list holds the interfaces of this node only.
             t.Node().WriteFile(kIfLocal, kBothDown);
             t.Node().WriteFile(kIfRemote, kEth1Down);
             t.BackdateNetFlag(4);
         },
         "Start to migrate HA for reason: failover_mail_detail_net_down, "
         "failedResources = eth0,eth1",
         "failover_mail_detail_net_down", "failover_subject_detail_net_down", "eth0,eth1"},
        {"lost ping server", [](FailoverTest& t) { t.Node().WriteFile(kPingFlag, ""); },
         "Start to migrate HA for reason: failover_mail_detail_ping_server",
         "failover_mail_detail_ping_server", "failover_subject_detail_ping_server", ""},
    };
    for (const ReasonCase& c : cases) {
        SCOPED_TRACE(c.name);
        Reset();
        c.cause(*this);
        EXPECT_EQ(-1, HACheckHaveToSwitchOver());
        // The check returns while a child still sends the notice and migrates, so the files and
        // calls below may be read only after this wait.
        ASSERT_TRUE(WaitMigrated());

        EXPECT_TRUE(Logged(std::string("[HA-WARN] ha: ") + c.message));
        EXPECT_EQ((std::vector<Names>{{"resource", "migrate", "DUMMY_START"}}), CrmCalls());
        // The notice went to the same path on the peer's heartbeat address and is gone here.
        const std::vector<Names> rsync = RsyncCalls();
        // Exactly one send; the target is its last argument.
        ASSERT_EQ(1u, rsync.size());
        ASSERT_FALSE(rsync[0].empty());
        EXPECT_EQ("root@169.254.1.2::quelha_root//tmp/ha/failover_notify_data", rsync[0].back());
        EXPECT_EQ(std::string("mail_reason_key=") + c.mailKey + "\nsubject_reason_key=" +
                      c.subjectKey + "\nparam_resources=" + c.resources + "\n",
                  node().ReadFile(kSentNotice));
        EXPECT_FALSE(node().Exists(kNotice));
        // The ping flag is gone once it has served as a reason or, in the other rows, was never
        // there.
        EXPECT_FALSE(node().Exists(kPingFlag));
        EXPECT_EQ(0, RefusedEvents());
    }
}

TEST_F(FailoverTest, TheReasonReachesThePeer) {
    AddPeer();
    node().WriteFile(kPingFlag, "");
    EXPECT_EQ(-1, HACheckHaveToSwitchOver());
    ASSERT_TRUE(WaitMigrated());
    const Names inbox = peer().InboxMessages();
    // One message only: the reason is passed on once, not again by the child that migrates.
    ASSERT_EQ(1u, inbox.size());
    EXPECT_NE(std::string::npos,
              peer()
                  .ReadFile("/.platform/inbox/" + inbox[0])
                  .find("Start to migrate HA for reason: failover_mail_detail_ping_server"));
}

TEST_F(FailoverTest, ALongMessageIsCutTo127Characters) {
    std::string services =
        "samba,builtin=yes\nnetworking,builtin=yes\nnfsd,builtin=yes\n"
        "ftpd,builtin=yes\natalk,builtin=yes\n";
    node().WriteFile(kMonConf, services);
    node().WriteFile("/.platform/services.json",
                     R"({"samba": {"enabled": true}, "ftpd": {"enabled": true},
                         "atalk": {"enabled": true}, "nfsd": {"enabled": true}})");
    node().WriteFile("/etc/quelinfo.conf", "supportNFS=yes\n");
    for (const char* name : {"samba", "ftpd", "atalk", "nfsd"}) {
        node().WriteFile(std::string("/tmp/ha//ha.serv_failed.") + name, "");
    }
    EXPECT_EQ(-1, HACheckHaveToSwitchOver());
    ASSERT_TRUE(WaitMigrated());
    // The four services come in another order than in the monitor file, where nfsd stands before
    // ftpd and atalk.
    const std::string full =
        "Start to migrate HA for reason: failover_mail_detail_service_failed, failedResources = "
        "ui:service_smb,ui:service_ftp,ui:service_afp,ui:service_nfs";
    // The text has 146 characters, 87 of them before the list of services. The cut leaves 40 for
    // the list, so the logged line ends in "ui:service_ftp,ui:service". At 127 characters or fewer
    // the test would prove nothing.
    ASSERT_GT(full.size(), 127u);
    EXPECT_TRUE(Logged("[HA-WARN] ha: " + full.substr(0, 127)));
    // The cut applies to the message only; the notice has to carry the full list.
    EXPECT_NE(std::string::npos, node()
                                     .ReadFile(kSentNotice)
                                     .find("param_resources=ui:service_smb,ui:service_ftp,"
                                           "ui:service_afp,ui:service_nfs\n"));
}

TEST_F(FailoverTest, ANoticeThatCannotBeSentOnlyLogs) {
    SetRsync("exit 5");
    node().WriteFile(kPingFlag, "");
    EXPECT_EQ(-1, HACheckHaveToSwitchOver());
    ASSERT_TRUE(WaitMigrated());
    EXPECT_TRUE(Logged("[HA-ERROR] ha: Failed to rsync [/tmp/ha/failover_notify_data] to remote"));
    EXPECT_TRUE(Logged("[HA-WARN] ha: Failed to sync failover notify data to remote."));
    // The file is removed only after a successful send, so here it stays behind.
    EXPECT_TRUE(node().Exists(kNotice));
    EXPECT_EQ((std::vector<Names>{{"resource", "migrate", "DUMMY_START"}}), CrmCalls());
}

// A file of the failover that cannot be written or removed (a folder stands at its path, its
// folder is read-only, or the address of the peer is missing): the failover child logs it and
// migrates all the same.
struct NoticeFaultCase {
    const char* name;
    std::function<void(FailoverTest&)> fault;  // none: /tmp/ha is read-only
    // Looked up with Logged(), so other lines may stand beside it; the read-only case logs a
    // second error, checked separately.
    const char* error;                         // the ERROR line, without its line number
    // This also decides on the warning about the failed sync: it is expected exactly when the
    // notice was not sent.
    bool sent;                                 // the notice reached the peer's copy
};

TEST_F(FailoverTest, NoticeAndFlagFilesThatCannotBeWrittenOnlyLog) {
    const NoticeFaultCase cases[] = {
        {"the notice's path is a folder",
         [](FailoverTest& t) { t.Node().MakeDir(std::string(kNotice) + "/in-the-way"); },
         "[HA-ERROR] ha: Failed to set mail reason key in /tmp/ha/failover_notify_data, "
         "mailReasonKey = [failover_mail_detail_ping_server]",
         false},
        {"no heartbeat address of the peer in ha.conf",
         [](FailoverTest& t) {
             // The same settings as in Prepare() except for remote_drbd_ip.
             t.SetConf(quelha_test::SlotConf({{"ha_if0", "eth0"},
                                              {"ha_if_enabled0", "true"},
                                              {"ha_if1", "eth1"},
                                              {"ha_if_enabled1", "true"},
                                              {"local_server_name", "alpha"},
                                              {"remote_server_name", "beta"}}));
         },
         "[HA-ERROR] ha: Failed to get remote drbd ip", false},
        {"the sent notice is replaced by a folder",
         [](FailoverTest& t) {
             // The send itself succeeds, then the fake puts a folder in place of the file. As the
             // folder is not empty, it cannot be removed like a file or an empty folder, so only
             // the clean-up after the send fails.
             t.Node().InstallFakeTool(kRsync,
                                      "cp \"$4\" \"$QUELHA_ROOT/.platform/sent_notice\" && "
                                      "rm \"$4\" && mkdir -p \"$4/in-the-way\"");
         },
         "[HA-ERROR] ha: Failed to remove file [/tmp/ha/failover_notify_data]", true},
        {"/tmp/ha read-only", nullptr,
         "[HA-ERROR] ha: Failed to create /tmp/ha//ha.switchover.processing", false},
    };
    for (const NoticeFaultCase& c : cases) {
        SCOPED_TRACE(c.name);
        Reset();
        node().WriteFile(kPingFlag, "");
        if (c.fault) {
            c.fault(*this);
            EXPECT_EQ(-1, HACheckHaveToSwitchOver());
        } else {
            std::string why;
            if (!quelha_test::ReadOnlySupported(node(), &why)) {
                // Leaves the whole test and not just this row, so the read-only case has to stay
                // last in the table.
                GTEST_SKIP() << why;
            }
            // The failover child inherits the read-only folder of the check's own child.
            EXPECT_EQ(1, quelha_test::RunWithReadOnlyFolder(node(), "/tmp/ha", [] {
                          return HACheckHaveToSwitchOver() == -1 ? 1 : 0;
                      }));
            // In the read-only folder both files fail, the switchover flag and the notice, and
            // each leaves its own error.
            EXPECT_TRUE(
                Logged("[HA-ERROR] ha: Failed to set mail reason key in "
                       "/tmp/ha/failover_notify_data, mailReasonKey = "
                       "[failover_mail_detail_ping_server]"));
        }
        // Waits for the migration and the lock alone, as the switchover flag is never made in the
        // read-only case. Once the lock is free the child has written its lines, so the log can be
        // checked.
        ASSERT_TRUE(WaitFor([this] { return !CrmCalls().empty() && LockFree(); }));
        EXPECT_TRUE(Logged(c.error));
        EXPECT_EQ(c.sent, node().Exists(kSentNotice));
        EXPECT_EQ(!c.sent, Logged("[HA-WARN] ha: Failed to sync failover notify data to remote."));
        EXPECT_EQ((std::vector<Names>{{"resource", "migrate", "DUMMY_START"}}), CrmCalls());
    }
}

TEST_F(FailoverTest, TheFailoverChildHoldsTheLockUntilTheMigrationEnds) {
    // The migration waits until the test lets it go on.
    node().InstallFakeTool(kCrm,
                           "while [ ! -f \"$QUELHA_ROOT/.platform/go\" ]; do sleep 0.01; "
                           "done\nexit 0");
    node().WriteFile(kPingFlag, "");
    EXPECT_EQ(-1, HACheckHaveToSwitchOver());
    // The call is recorded when the fake starts, not when it ends, so this returns in the middle
    // of the migration.
    ASSERT_TRUE(WaitFor([this] { return !CrmCalls().empty(); }));
    EXPECT_TRUE(node().Exists(kSwitchoverFlag));
    EXPECT_FALSE(LockFree());
    // Meanwhile every further check refuses.
    node().WriteFile(kPingFlag, "");
    // Empties the log, so that the line found below comes from the second check.
    Messages();
    EXPECT_EQ(-1, HACheckHaveToSwitchOver());
    EXPECT_TRUE(Logged("[HA-ERROR] ha: Failed to lock space"));

    node().WriteFile("/.platform/go", "");
    ASSERT_TRUE(WaitFor([this] { return !node().Exists(kSwitchoverFlag) && LockFree(); }));
    // Still one call: the refused check did not line up a second migration for later.
    EXPECT_EQ(1u, CrmCalls().size());
}

TEST_F(FailoverTest, AFailoverChildKilledMidMigrationFreesTheLock) {
    // The migration records the process that runs it and waits until the test lets it go on (or
    // its node root goes: the killed child's migration never outlives the test).
    node().InstallFakeTool(kCrm,
                           "echo $PPID > \"$QUELHA_ROOT/.platform/migrating.pid\"\n"
                           "while [ ! -f \"$QUELHA_ROOT/.platform/go\" ] && "
                           "[ -d \"$QUELHA_ROOT/.platform\" ]; do sleep 0.01; done\nexit 0");
    node().WriteFile(kPingFlag, "");
    EXPECT_EQ(-1, HACheckHaveToSwitchOver());
    ASSERT_TRUE(WaitFor([this] { return node().Exists("/.platform/migrating.pid"); }));
    std::string text;
    // The shell creates the file before echo fills it, so its existence is not enough. Only the
    // line end shows that the number is complete; otherwise 12 could be read from "1234".
    ASSERT_TRUE(WaitFor([&] {
        text = node().ReadFile("/.platform/migrating.pid");
        return !text.empty() && text.back() == '\n';
    }));
    const pid_t child = static_cast<pid_t>(std::stol(text));
    // Guards the kill below: 0 or a negative number would signal whole groups of processes, and
    // the number of this process would end the test run.
    ASSERT_GT(child, 1);
    ASSERT_NE(getpid(), child);
    EXPECT_FALSE(LockFree());
    ASSERT_EQ(0, kill(child, SIGKILL));
    // This process still runs and the migration tool too, yet the lock is free.
    EXPECT_TRUE(WaitFor([this] { return LockFree(); }));
    // Lets the fake migration that outlived its parent come to an end.
    node().WriteFile("/.platform/go", "");
}

TEST_F(FailoverTest, UnderTheLockTheCheckLooksAgainBeforeItMigrates) {
    // Between the first look and the lock, another switchover starts or the role moves: the gate
    // passing (its notice of a side healthy again) is the moment.
    const struct {
        const char* name;
        const char* member;  // of "state", or null for the switchover flag
        const char* line;
    } cases[] = {
        {"a switchover started", nullptr, "[HA-ERROR] ha: HA switchover is processing"},
        {"this node became passive", "active",
         "[HA-ERROR] ha: Passive server can't initiate switching over"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Reset();
        // This mark makes the gate log that the local side is healthy again, the line on which the
        // change below is set off.
        node().WriteFile("/tmp/ha/.ha.not.healthy.local", "");
        node().WriteFile(kPingFlag, "");
        Json::Value step;
        // The change is applied when a line with this text is logged, that is after the first look
        // has passed and before the second one under the lock.
        step["after"] = "Switch over check: local healthy check passed";
        step["count"] = 1;
        if (c.member != nullptr) {
            step["state"][c.member] = false;
        } else {
            step["files"][kSwitchoverFlag] = "";
        }
        Json::Value script;
        script["steps"].append(step);
        node().WriteFile("/.platform/node.script.json", Json::FastWriter().write(script));
        EXPECT_EQ(-1, HACheckHaveToSwitchOver());
        // For the passive node the line is an ERROR here, while the first look logs the same text
        // as a NOTICE. The level therefore proves which of the two looks stopped the failover.
        EXPECT_TRUE(Logged(c.line));
        EXPECT_FALSE(
            Logged("[HA-WARN] ha: Start to migrate HA for reason: "
                   "failover_mail_detail_ping_server"));
        // The lock had been taken by then, so this way out has to give it back too; otherwise
        // later checks would be refused.
        EXPECT_TRUE(LockFree());
        EXPECT_TRUE(CrmCalls().empty());
        EXPECT_FALSE(node().Exists(kNotice));
    }
}

TEST_F(FailoverTest, ARefusedFailoverIsReportedOncePerReason) {
    // A constraint on the peer makes the gate refuse.
    Json::Value constraints(Json::arrayValue);
    constraints.append(3);
    // The peer is healthy otherwise, so the reason is found but the gate says no, and the check
    // takes the reporting path instead of migrating.
    node().SetNodeField("remote", "constraints", constraints);
    node().WriteFile("/tmp/ha//ha.serv_failed.samba", "");
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(-1, HACheckHaveToSwitchOver());
    }
    EXPECT_EQ(1, RefusedEvents());
    // The mark left by the first report is what keeps the second and third check silent.
    EXPECT_EQ("S=true\n", node().ReadFile(kRecord));

    // Another reason is reported while the first is marked.
    node().Remove("/tmp/ha//ha.serv_failed.samba");
    node().WriteFile(kPingFlag, "");
    EXPECT_EQ(-1, HACheckHaveToSwitchOver());
    EXPECT_EQ(2, RefusedEvents());
    // A refused failover uses up the ping flag as well, so the check after this one finds no
    // reason at all.
    EXPECT_FALSE(node().Exists(kPingFlag));

    // A check without any reason clears the record: the next failure is reported again.
    EXPECT_EQ(-1, HACheckHaveToSwitchOver());
    // Only the mark has to be gone; the file itself may stay.
    EXPECT_EQ(std::string::npos, node().ReadFile(kRecord).find("true"));
    node().WriteFile("/tmp/ha//ha.serv_failed.samba", "");
    EXPECT_EQ(-1, HACheckHaveToSwitchOver());
    EXPECT_EQ(3, RefusedEvents());
    EXPECT_TRUE(CrmCalls().empty());

    // Each entry: the subject text of the reason with this node's host name, the active server's
    // text and, for a failed service, the services.
    const std::string prefix =
        "[alpha] A reason to fail over was found, but the cluster refused to switch over: ";
    // Three entries in the order they were reported: service, ping server, service again. The ping
    // entry is shorter because it has no resources to list.
    EXPECT_EQ(prefix +
                  "mail:failover_subject_detail_service_failed:alpha, "
                  "ui:active_server_lower_case:, ui:service_smb:, \n" +
                  prefix +
                  "mail:failover_subject_detail_ping_server:alpha, ui:active_server_lower_case:, "
                  "\n" +
                  prefix +
                  "mail:failover_subject_detail_service_failed:alpha, "
                  "ui:active_server_lower_case:, ui:service_smb:, \n",
              quelha_test::RunSqlite(node(), kEventDb, "SELECT msg FROM logs ORDER BY id;"));
}

TEST_F(FailoverTest, ARefusedReportThatFailsIsTriedAgain) {
    Json::Value constraints(Json::arrayValue);
    constraints.append(3);
    node().SetNodeField("remote", "constraints", constraints);
    node().WriteFile("/tmp/ha//ha.serv_failed.samba", "");
    // An event database that cannot take the entry.
    node().WriteFile(kEventDb, "not a database");
    EXPECT_EQ(-1, HACheckHaveToSwitchOver());
    // The reason is marked only after its entry is stored. Marked earlier, a report that failed
    // would count as made and be lost.
    EXPECT_FALSE(node().ReadFile(kRecord).find("S=true") != std::string::npos);

    // With the broken file out of the way, the next check creates a new database and the same
    // reason is reported as if for the first time.
    node().Remove(kEventDb);
    EXPECT_EQ(-1, HACheckHaveToSwitchOver());
    EXPECT_EQ(1, RefusedEvents());
    EXPECT_EQ("S=true\n", node().ReadFile(kRecord));
}

TEST_F(FailoverTest, TheDelayedSecondLookFailsOver) {
    // A network failure first seen long ago. The monitor file of the services is missing and its
    // default cannot be copied by this process, so this check finds networking unmonitored; the
    // delayed child copies it and finds networking monitored.
    node().Remove(kMonConf);
    node().WriteFile(kMonDefault, "networking,builtin=yes\n");
    // The fake fails only when called directly by this process and passes other calls on to the
    // system's cp. The check here thus sees no monitor file, while the delayed child, a different
    // process, gets its copy.
    node().InstallFakeTool("/bin/cp", "if [ \"$PPID\" = \"" + std::to_string(getpid()) +
                                          "\" ]; then exit 1; fi\nexec /bin/cp \"$@\"");
    node().WriteFile(kIfLocal, kEth1Down);
    // At 10 s the flag would allow a failover at once, so it is only the unmonitored networking
    // that keeps this check from acting and leaves the decision to the delayed child.
    BackdateNetFlag(10);

    EXPECT_EQ(-1, HACheckHaveToSwitchOver());
    ASSERT_TRUE(WaitMigrated());
    // The file can only come from the delayed child, since the copy by this process was refused.
    EXPECT_TRUE(node().Exists(kMonConf));
    EXPECT_TRUE(
        Logged("[HA-ERROR] ha: Net failed twice (active some failed, passive all up). "
               "total:2. running_active:1. running_passive:2."));
    EXPECT_TRUE(
        Logged("[HA-WARN] ha: Start to migrate HA for reason: "
               "failover_mail_detail_net_down, failedResources = eth1"));
    EXPECT_EQ(
        "mail_reason_key=failover_mail_detail_net_down\n"
        "subject_reason_key=failover_subject_detail_net_down\nparam_resources=eth1\n",
        node().ReadFile(kSentNotice));
    EXPECT_EQ((std::vector<Names>{{"resource", "migrate", "DUMMY_START"}}), CrmCalls());
}

TEST_F(FailoverTest, TheDelayedSecondLookWithoutAFailureEndsQuietly) {
    // A mark from an earlier report, so the clearing by a check without a reason can be seen.
    node().WriteFile(kRecord, "S=true\n");
    EXPECT_EQ(-1, HACheckHaveToSwitchOver());
    EXPECT_EQ(std::string::npos, node().ReadFile(kRecord).find("true"));
    EXPECT_TRUE(CrmCalls().empty());
    EXPECT_TRUE(LockFree());
}

}  // namespace
