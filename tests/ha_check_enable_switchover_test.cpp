// Switchover availability (unit "ha_check_enable_switchover"): the recorded reason why switchover
// is disabled, the texts of the reasons, and the availability check with its events 4 and 5, the
// first check since boot in its child, and the re-sent unavailable event.
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <json/json.h>

#include <chrono>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <quelha/ha_check_enable_switchover.h>
#include <quelha/json_value.h>
#include <quelha/util.h>
#include <quelplatform/hacore.h>
#include <quelplatform/qlibc.h>

#include "eventdb_support.h"
#include "lock_holder.h"
#include "node_root.h"
#include "read_only_support.h"
#include "records_support.h"
#include "texts_support.h"

namespace {

// Lines of the form key=value. The record keeps the last known availability, the reason and the
// mark for a user-caused outage between checks; its absence is what makes a check the first one.
const char kRecord[] = "/tmp/ha/.ha.status.record";

class EventsTest : public quelha_test::NodeRootTest {
  protected:
    // Log lines of the level and unit whose message (after "unit:line: ") is exactly the text.
    int CountLines(const std::string& level, const std::string& unit, const std::string& text) {
        return quelha_test::CountLogMessages(node(), level, unit, text);
    }
};

// A missing record is the normal state before the first check, so it must not produce a warning,
// unlike a record that exists and cannot be read.
TEST_F(EventsTest, ReasonWithoutRecordIsEmptyAndSilent) {
    EXPECT_EQ(QUEL::HA::Lib::getDisableSwitchOverReason(), "");
    EXPECT_TRUE(node().LogLines().empty());
}

TEST_F(EventsTest, ReasonIsTheRecordedText) {
    node().WriteFile(kRecord, "enable_switchover=disabled\ndisable_switchover_reason=sync_space\n");
    EXPECT_EQ(QUEL::HA::Lib::getDisableSwitchOverReason(), "sync_space");
    // A record without the key is as good as no reason; the result is empty and nothing is logged.
    node().WriteFile(kRecord, "enable_switchover=enabled\n");
    EXPECT_EQ(QUEL::HA::Lib::getDisableSwitchOverReason(), "");
    node().WriteFile(kRecord, "disable_switchover_reason=" + std::string(1500, 'r') + "\n");
    // The text is cut to 1023 characters, which leaves room for the terminator in a buffer of
    // 1024. The cut is silent, as the empty log below shows.
    EXPECT_EQ(QUEL::HA::Lib::getDisableSwitchOverReason(), std::string(1023, 'r'));
    EXPECT_TRUE(node().LogLines().empty());
}

TEST_F(EventsTest, UnreadableRecordWarns) {
    // A folder at the record's path exists but cannot be read as a file, which gives a read error
    // without depending on file permissions.
    node().MakeDir(kRecord);
    EXPECT_EQ(QUEL::HA::Lib::getDisableSwitchOverReason(), "");
    EXPECT_EQ(CountLines("WARN", "ha_check_enable_switchover",
                         "Failed to get switchover disabled reason from file "
                         "[/tmp/ha/.ha.status.record]"),
              1);
}

// These texts are more than labels: they are written into the record and form the end of the text
// keys for mails and events, so changing one breaks the lookup of its texts.
TEST(SwitchoverReasonTest, TextsOfEveryValue) {
    const std::pair<DISABLED_SWITCHOVER_REASON, const char*> texts[] = {
        {DISABLED_SWITCHOVER_REASON_UPGRADE, "upgrade"},
        {DISABLED_SWITCHOVER_REASON_BUSY_SPACE, "busy_space"},
        {DISABLED_SWITCHOVER_REASON_SYNC_SPACE, "sync_space"},
        {DISABLED_SWITCHOVER_REASON_EMPTY_PASSIVE, "empty_passive"},
        {DISABLED_SWITCHOVER_REASON_OFFLINE_PASSIVE, "offline_passive"},
        {DISABLED_SWITCHOVER_REASON_FAILED_SERVICE_PASSIVE, "failed_service_passive"},
        {DISABLED_SWITCHOVER_REASON_FAILED_NETWORK_PASSIVE, "failed_network_passive"},
        {DISABLED_SWITCHOVER_REASON_CRASHED_SPACE_PASSIVE, "crashed_space_passive"},
        {DISABLED_SWITCHOVER_REASON_MISSING_QUORUM_PASSIVE, "missing_quorum_passive"},
        {DISABLED_SWITCHOVER_REASON_HEARTBEAT_LINK_DOWN, "heartbeat_link_down"},
        {DISABLED_SWITCHOVER_REASON_BUSY_SYSTEM, "busy_system"},
        {DISABLED_SWITCHOVER_REASON_STOPPED_REPLICATION, "stopped_replication"},
        {DISABLED_SWITCHOVER_REASON_SYSTEM_SYNC_FAILED, "system_sync_failed"},
        {DISABLED_SWITCHOVER_REASON_SYSTEM_SYNC_FAILED_LOCAL_BACKUP,
         "system_sync_failed_local_backup"},
        {DISABLED_SWITCHOVER_REASON_MEMSIZE_NOT_IDENTICAL, "memsize_not_identical"},
        {DISABLED_SWITCHOVER_REASON_REMOTE_EXPANDABLE_BY_ADD_DISK, "remote_expandable_by_add_disk"},
        {DISABLED_SWITCHOVER_REASON_VERSION_MISMATCH, "version_mismatch"},
        {DISABLED_SWITCHOVER_REASON_PKG_VERSION_MISMATCH, "pkg_version_mismatch"},
        {DISABLED_SWITCHOVER_REASON_UNKNOWN, "unknown"},
    };
    for (const auto& t : texts) {
        EXPECT_EQ(HASwitchoverReasonToStr(t.first), t.second) << t.first;
    }
    // The values beyond both ends of the enumeration have no text.
    EXPECT_EQ(HASwitchoverReasonToStr(
                  static_cast<DISABLED_SWITCHOVER_REASON>(DISABLED_SWITCHOVER_REASON_UNKNOWN + 1)),
              "");
    // Both ends are tried because the value may come from a cast; an unknown value gives an empty
    // text and no failure.
    EXPECT_EQ(HASwitchoverReasonToStr(static_cast<DISABLED_SWITCHOVER_REASON>(-1)), "");
}

}  // namespace

// ---- The availability check ---------------------------------------------------------------------

namespace {

// The tests steer the check through this cached overview, and SetOverview() replaces it.
const char kOverviewCache[] = "/tmp/ha/ha_loadoverview.json";
// Lists actions of the user that explain an outage. Its entry for the peer's host name is what
// makes an outage count as user-caused.
const char kImpactFile[] = "/var/lib/ha/user_action_impact.conf";
const char kMails[] = "/var/cache/texts/enu/mails";
const char kUnit[] = "ha_check_enable_switchover";

// An overview document as the status subsystem builds it, with the members this unit reads.
Json::Value Overview(const std::string& button, const std::vector<std::string>& descriptions) {
    Json::Value overview;
    // A reference into the document, so the assignments below fill overview["ha"] in place.
    Json::Value& ha = overview["ha"];
    // Set to an array explicitly, so an empty list of descriptions becomes [] and not null. The
    // loading test treats the two kinds of broken description alike, but this helper should build
    // a well-formed document.
    ha["description"] = Json::Value(Json::arrayValue);
    for (const std::string& description : descriptions) {
        ha["description"].append(description);
    }
    // Logged in on lnode means that the peer is rnode, so tests change rnode to take the peer
    // offline.
    ha["login_node"] = "lnode";
    ha["passive_is_rebooting_triggered_by_webapi"] = false;
    ha["passive_failed_service"] = "";
    ha["passive_failed_net"] = "";
    overview["lnode"]["state"] = "online";
    overview["lnode"]["status"] = "online";
    overview["rnode"]["state"] = "online";
    overview["rnode"]["status"] = "online";
    // This text is the availability itself: the check compares it with the recorded
    // enable_switchover and stores it there.
    overview["buttons"]["switchover"] = button;
    overview["buttons"]["upgrade_xqm"] = "enabled";
    return overview;
}

class AvailabilityTest : public quelha_test::NodeRootTest {
  protected:
    void SetUp() override {
        NodeRootTest::SetUp();
        // The state is built completely and set in one call. Both nodes are online with status 3,
        // and the names alpha and beta come back in the expected texts.
        Json::Value state;
        state["nodes"]["local"]["hostname"] = "alpha";
        state["nodes"]["local"]["status"] = 3;
        state["nodes"]["remote"]["hostname"] = "beta";
        state["nodes"]["remote"]["status"] = 3;
        node().SetNodeState(state);
        // Supplies the cluster name pair, which appears in the event texts and as a parameter of
        // several reasons.
        node().WriteFile("/usr/quel/etc/packages/Pairvault/ha.conf", "ha_hostname=pair\n", 0600);
        quelha_test::SetMailLang(node(), "enu");
        // The section has the name of the notification's tag, and the file lies in the folder of
        // the language set just before, so the two lines have to agree on "enu".
        node().WriteFile(kMails, "[HA_UnableSwitchover]\nsubject=x\n");
        // The texts are short stand-alone sentences whose placeholders show which parameter went
        // where: {0} is the peer, while {1} depends on the reason. The ui and network sections
        // translate the failed services and interfaces that are put into {1}.
        quelha_test::WriteTexts(
            node(), quelha_test::kPackageTexts, "enu",
            {{"mail",
              {{"unswitchable_subject_offline_passive", "Passive {0} is offline"},
               {"unswitchable_content_offline_passive", "{0} cannot be reached"},
               {"unswitchable_subject_failed_service_passive", "Services failed on {0}"},
               {"unswitchable_content_failed_service_passive", "{0} lost {1}"},
               {"unswitchable_subject_failed_network_passive", "Network failed on {0}"},
               {"unswitchable_content_failed_network_passive", "{0} lost {1}"},
               {"unswitchable_subject_stopped_replication", "Replication stopped on {0}"},
               {"unswitchable_content_stopped_replication", "{0} no longer copies from {1}"},
               {"unswitchable_reason_empty_passive", "No passive in {1}"}}},
             {"ui", {{"service_smb", "Windows File Service"}, {"service_ftp", "FTP"}}},
             {"network", {{"eth", "LAN"}, {"bond", "Bond"}}}});
    }
    void TearDown() override {
        // The subreaper setting belongs to the process and would outlive the test, so orphans of
        // later tests would also end up here. Clearing it is harmless for tests that did not set
        // it.
        prctl(PR_SET_CHILD_SUBREAPER, 0, 0, 0, 0);
        NodeRootTest::TearDown();
    }

    // The overview that the cache serves (written whole, in one rename).
    void SetOverview(const Json::Value& overview) {
        // A check may be reading in another process while the overview changes. Writing beside the
        // file and renaming it means that the reader gets the old or the new document, not half of
        // one.
        node().WriteFile(std::string(kOverviewCache) + ".new", Json::toString(overview));
        ASSERT_EQ(rename(node().Path(std::string(kOverviewCache) + ".new").c_str(),
                         node().Path(kOverviewCache).c_str()),
                  0);
    }
    void SetRecord(const std::string& content) { node().WriteFile(kRecord, content); }
    std::string Key(const std::string& key) {
        char buffer[256] = {0};
        // A missing key, an empty value and an unreadable record all give an empty string here, so
        // a test that must tell them apart compares the whole file.
        int n = QLIBCFileGetKeyValue(kRecord, key.c_str(), buffer, sizeof(buffer), 0);
        return n > 0 ? std::string(buffer) : std::string();
    }
    void SetPeerPoweredOffByUser() {
        // The entry is keyed by host name, so it has to match the remote name beta set in SetUp().
        node().WriteFile(kImpactFile,
                         "{\"host_poweroff\":{\"beta\":{\"action\":\"shutdown_passive\"}}}");
    }

    // The messages of the event database, oldest first.
    std::vector<std::string> Events() { return quelha_test::EventLog(node()); }
    std::vector<Json::Value> Notifications() {
        return quelha_test::JsonLines(node(), "/.platform/notifications.log");
    }
    int Lines(const std::string& level, const std::string& text) {
        return quelha_test::CountLogMessages(node(), level, kUnit, text);
    }
    std::vector<std::string> Messages(const std::string& level) {
        return quelha_test::LogMessages(node(), level, kUnit);
    }
    // Whether a NOTICE "Related overview: ..." carries the overview's compact text.
    bool RelatedOverviewLogged(const Json::Value& overview) {
        std::string text = Json::toString(overview);
        // Drops the last character of the serialised text, its line end, which is not part of the
        // log message.
        text.pop_back();
        return Lines("NOTICE", "Related overview: " + text) == 1;
    }

    // Runs the first check: its child is adopted by this process, which waits for it. The
    // child's exit status, -1 when it did not end normally.
    int FirstCheck(int& result) {
        // The first check leaves its work to a process that outlives its parent. As a subreaper
        // this process inherits the orphan; otherwise it would go to init and waitpid could not
        // see it.
        EXPECT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0), 0);
        // Handed out separately from the child's status, because the caller's result is known
        // before the child has finished and the two can differ.
        result = QUEL::HA::Lib::checkEnableSwitchOver();
        return WaitChild();
    }
    // Waits for the adopted child of the first check; its exit status, -1 when it did not end
    // normally.
    int WaitChild() {
        int status = 0;
        pid_t pid;
        do {
            // Waits for whichever child ends first, as the pid of the adopted one is not known. A
            // test must therefore have no other child running at this point. An interrupted wait
            // is repeated.
            pid = waitpid(-1, &status, 0);
        } while (pid < 0 && errno == EINTR);
        // Covers a failed wait, for example when no child was started, and a child killed by a
        // signal. Real exit statuses are 0 to 255, so -1 cannot be confused with one.
        if (pid < 0 || !WIFEXITED(status)) {
            return -1;
        }
        return WEXITSTATUS(status);
    }
};

// Made of the fixed event sentence, the subject text and the content text with a space between
// them: "Passive beta is offline" and "beta cannot be reached".
const char kOfflineEvent[] =
    "[alpha] Switchover is unavailable on cluster [pair]: Passive beta is offline beta cannot be "
    "reached";
const char kAvailableEvent[] = "[alpha] Switchover is available again on cluster [pair].";

TEST_F(AvailabilityTest, BusyLockChangesNothing) {
    SetRecord("enable_switchover=enabled\n");
    // The overview contradicts the record on purpose, so a check that ignored the lock would leave
    // an event and a changed record.
    SetOverview(Overview("disabled", {"desc_passive_offline"}));
    quelha_test::LockHolder holder(HA_LOCK_SWITCHOVER_CHECK);
    // If the lock were not held, the check would run normally and the test would prove nothing.
    ASSERT_TRUE(holder.held());
    // A busy lock means that another check is at work, so the call gives up with success and
    // without a log line.
    EXPECT_EQ(QUEL::HA::Lib::checkEnableSwitchOver(), 0);
    EXPECT_EQ(node().ReadFile(kRecord), "enable_switchover=enabled\n");
    EXPECT_TRUE(Events().empty());
    EXPECT_TRUE(node().LogLines().empty());
    // Without a record the busy lock starts no first check either.
    node().Remove(kRecord);
    EXPECT_EQ(QUEL::HA::Lib::checkEnableSwitchOver(), 0);
    // Creating the record would mark the first check as done, although nobody had made it.
    EXPECT_FALSE(node().Exists(kRecord));
}

TEST_F(AvailabilityTest, LoadingOverviewChangesNothing) {
    SetRecord("enable_switchover=enabled\n");
    // The loading entry comes with a real reason behind it. Loading has to win, because the rest
    // of such an overview is not yet reliable.
    SetOverview(Overview("disabled", {"desc_status_loading", "desc_passive_offline"}));
    EXPECT_EQ(QUEL::HA::Lib::checkEnableSwitchOver(), 0);
    // Not even the button's state is recorded, so the change is still to be found by the next
    // check.
    EXPECT_EQ(node().ReadFile(kRecord), "enable_switchover=enabled\n");
    EXPECT_EQ(Lines("INFO", "Still loading. Skip checking enable status"), 1);
    EXPECT_TRUE(Events().empty());
}

TEST_F(AvailabilityTest, UnchangedAvailabilityReportsNothing) {
    struct Case {
        const char* recorded;
        const char* button;
    };
    // Besides the two equal pairs, a record with "unknown" or with an empty value that turns to
    // enabled counts as unchanged: there was no known outage whose end could be reported.
    const Case cases[] = {
        {"disabled", "disabled"}, {"enabled", "enabled"}, {"unknown", "enabled"}, {"", "enabled"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.recorded) + " / " + c.button);
        node().ClearLog();
        SetRecord(std::string("enable_switchover=") + c.recorded + "\n");
        SetOverview(Overview(c.button, {"desc_passive_offline"}));
        EXPECT_EQ(QUEL::HA::Lib::checkEnableSwitchOver(), 0);
        EXPECT_EQ(Lines("DEBUG", "Status not changed. Skip checking enable status"), 1);
        // The record follows the button also when nothing is reported, so "unknown" and the empty
        // value are replaced by "enabled" and the next comparison starts from a known state.
        EXPECT_EQ(Key("enable_switchover"), c.button);
        // The overview names an offline peer in each case, yet the reason is recorded only when a
        // change is handled.
        EXPECT_EQ(Key("disable_switchover_reason"), "");
    }
    // The event database is not reset between the cases, so one look at the end covers them
    // together.
    EXPECT_TRUE(Events().empty());
    EXPECT_TRUE(Notifications().empty());
}

// Each transition to unavailable: the reason recorded, event 4 with its localised subject and
// content and the notification, or the skip rule's silence for an expected outage.
TEST_F(AvailabilityTest, TransitionsToUnavailableByReason) {
    struct Case {
        const char* description;
        // Internal service names separated by commas, which have to come out as localised names:
        // samba,ftpd becomes "Windows File Service, FTP".
        const char* failedService;
        // Interface names are split into kind and number, and the number is counted from 1 in the
        // text: eth0 becomes "LAN 1" and bond1 becomes "Bond 2".
        const char* failedNet;
        const char* reason;
        const char* subject;  // empty: the event is skipped
        const char* content;
    };
    // The last case is the expected outage: a cluster without a passive node has its reason
    // recorded but sends neither event nor notification.
    const Case cases[] = {
        {"desc_passive_offline", "", "", "offline_passive", "Passive beta is offline",
         "beta cannot be reached"},
        {"desc_failed_service_passive", "samba,ftpd", "", "failed_service_passive",
         "Services failed on beta", "beta lost Windows File Service, FTP"},
        {"desc_failed_net_passive", "", "eth0,bond1", "failed_network_passive",
         "Network failed on beta", "beta lost LAN 1, Bond 2"},
        {"desc_cannot_sync", "", "", "stopped_replication", "Replication stopped on beta",
         "beta no longer copies from alpha"},
        {"desc_no_passive", "", "", "empty_passive", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reason);
        node().ClearLog();
        node().Remove("/.platform/notifications.log");
        // Removing the database and the notification log lets each case expect exactly one entry,
        // whatever the cases before it reported.
        node().Remove(quelha_test::kLogDbPath);
        // Back to enabled, because the previous case left the record at disabled and the check
        // would see no change.
        SetRecord("enable_switchover=enabled\n");
        // A reason of "unknown" before the real one is passed over.
        Json::Value overview = Overview("disabled", {"desc_failure_passive", c.description});
        overview["ha"]["passive_failed_service"] = c.failedService;
        overview["ha"]["passive_failed_net"] = c.failedNet;
        SetOverview(overview);
        EXPECT_EQ(QUEL::HA::Lib::checkEnableSwitchOver(), 0);
        EXPECT_EQ(Key("enable_switchover"), "disabled");
        EXPECT_EQ(Key("disable_switchover_reason"), c.reason);
        // The mark is not written as "no" for an ordinary outage; the key is simply absent until a
        // user-caused one sets it.
        EXPECT_EQ(Key("status_triggered_by_user"), "");
        EXPECT_TRUE(RelatedOverviewLogged(overview));
        const std::vector<std::string> events = Events();
        const std::vector<Json::Value> sent = Notifications();
        // The record and the log line were already compared above, so skipping the event is shown
        // to affect the report alone.
        if (std::string(c.subject).empty()) {
            EXPECT_TRUE(events.empty());
            EXPECT_TRUE(sent.empty());
            continue;
        }
        ASSERT_EQ(events.size(), 1u);
        // rfind with position 0 succeeds only at the start of the string, so this is a prefix
        // test: the subject has to follow the fixed sentence directly.
        EXPECT_EQ(events[0].rfind("[alpha] Switchover is unavailable on cluster [pair]: " +
                                      std::string(c.subject),
                                  0),
                  0u)
            << events[0];
        ASSERT_EQ(sent.size(), 1u);
        // The tag selects the mail template, and the two parameters below fill in the localised
        // subject and content.
        EXPECT_EQ(sent[0]["tag"].asString(), "HA_UnableSwitchover");
        EXPECT_EQ(sent[0]["params"]["%HA_SUBJECT_REASON%"].asString(), c.subject);
        if (std::string(c.content).size() > 0) {
            EXPECT_EQ(sent[0]["params"]["%HA_CONTENT_REASON%"].asString(), c.content);
        }
        // The listed services and interfaces all have a text, so the warning about an unknown name
        // must not appear.
        EXPECT_EQ(Lines("WARN", "Unknown failed service exists."), 0);
    }
}

TEST_F(AvailabilityTest, UnknownFailedInterfaceStillReportsTheEvent) {
    SetRecord("enable_switchover=enabled\n");
    // The description is replaced below by the one for a failed network, so the interface list is
    // what gets translated and not the empty service list.
    Json::Value overview = Overview("disabled", {"desc_failed_service_passive"});
    // eth0 has a text in the network section and wlan0 has none. One unknown name leads to a
    // warning, but it must not suppress the report of the outage.
    overview["ha"]["passive_failed_net"] = "eth0,wlan0";
    overview["ha"]["description"][0] = "desc_failed_net_passive";
    SetOverview(overview);
    EXPECT_EQ(QUEL::HA::Lib::checkEnableSwitchOver(), 0);
    EXPECT_EQ(Lines("WARN", "Unknown failed service exists."), 1);
    EXPECT_EQ(Events().size(), 1u);
    EXPECT_EQ(Notifications().size(), 1u);
}

TEST_F(AvailabilityTest, TransitionToAvailableReportsEventFive) {
    // The recorded reason shows below that recovery leaves it in place, so a reader of the reason
    // must look at enable_switchover as well.
    SetRecord("enable_switchover=disabled\ndisable_switchover_reason=offline_passive\n");
    const Json::Value overview = Overview("enabled", {"desc_ha_normal"});
    SetOverview(overview);
    EXPECT_EQ(QUEL::HA::Lib::checkEnableSwitchOver(), 0);
    EXPECT_EQ(Events(), std::vector<std::string>{kAvailableEvent});
    // Event 5 goes to the event log alone; the notification with its mail template belongs to the
    // outage.
    EXPECT_TRUE(Notifications().empty());
    EXPECT_EQ(Key("enable_switchover"), "enabled");
    // The reason stays after switchover is available again.
    EXPECT_EQ(Key("disable_switchover_reason"), "offline_passive");
    EXPECT_EQ(Lines("NOTICE", "Handle event for switchover is enabled"), 1);
    EXPECT_TRUE(RelatedOverviewLogged(overview));
    // A second call sees no change.
    EXPECT_EQ(QUEL::HA::Lib::checkEnableSwitchOver(), 0);
    // The first call recorded "enabled", so the second one compares equal and adds nothing.
    EXPECT_EQ(Events().size(), 1u);
}

TEST_F(AvailabilityTest, UserCausedOutageIsSilentBothWays) {
    // Set before the check, since the cause is determined while the change to unavailable is
    // handled.
    SetPeerPoweredOffByUser();
    SetRecord("enable_switchover=enabled\n");
    SetOverview(Overview("disabled", {"desc_passive_offline"}));
    EXPECT_EQ(QUEL::HA::Lib::checkEnableSwitchOver(), 0);
    // The mark is kept in the record because the recovery is handled by a later call, when the
    // impact entry is already gone.
    EXPECT_EQ(Key("status_triggered_by_user"), "yes");
    EXPECT_EQ(Key("disable_switchover_reason"), "offline_passive");
    // The skip rule of the events keeps the outage out of the log.
    EXPECT_TRUE(Events().empty());
    EXPECT_TRUE(Notifications().empty());

    // The peer is back (its impact gone): the transition to available is swallowed once.
    node().Remove(kImpactFile);
    SetOverview(Overview("enabled", {"desc_ha_normal"}));
    // The result is 0 although nothing is reported: skipping counts as having handled the change.
    EXPECT_EQ(QUEL::HA::Lib::checkEnableSwitchOver(), 0);
    EXPECT_EQ(Lines("NOTICE", "Skip handling a user-triggered event"), 1);
    // The reset is what limits the silence to one recovery. If the mark stayed at "yes", the
    // recovery from a later, real outage would be swallowed too.
    EXPECT_EQ(Key("status_triggered_by_user"), "no");
    EXPECT_TRUE(Events().empty());

    // The next outage and recovery are reported again.
    SetOverview(Overview("disabled", {"desc_passive_offline"}));
    EXPECT_EQ(QUEL::HA::Lib::checkEnableSwitchOver(), 0);
    SetOverview(Overview("enabled", {"desc_ha_normal"}));
    EXPECT_EQ(QUEL::HA::Lib::checkEnableSwitchOver(), 0);
    // Exactly one pair, in order. The earlier user-caused outage and its recovery would show up
    // here as further entries.
    EXPECT_EQ(Events(), (std::vector<std::string>{kOfflineEvent, kAvailableEvent}));
}

TEST_F(AvailabilityTest, DisabledWithoutReasonIsReadAgainThenLeft) {
    SetRecord("enable_switchover=enabled\n");
    // "unknown" is no reason; a description outside the map neither.
    const Json::Value overview = Overview("disabled", {"desc_not_in_the_map", "desc_not_enabled"});
    SetOverview(overview);
    EXPECT_EQ(QUEL::HA::Lib::checkEnableSwitchOver(), 0);
    EXPECT_EQ(Lines("WARN", "Unknown switchover disabled reason? Sleep and re-check again"), 1);
    // The line is expected twice, once for the first read and once for the read after the pause.
    // Both descriptions are printed, so an entry missing from the map can be found from the log.
    EXPECT_EQ(Lines("WARN",
                    "switchover reason unknown or no reason but disabled, desc: "
                    "[\"desc_not_in_the_map\",\"desc_not_enabled\"]"),
              2);
    EXPECT_EQ(Lines("NOTICE", "Switchover disabled without reason"), 1);
    // The outage is recorded even though there is no reason to report. The following check
    // therefore sees no change, and no event is sent for this outage at that point.
    EXPECT_EQ(Key("enable_switchover"), "disabled");
    EXPECT_EQ(Key("disable_switchover_reason"), "");
    EXPECT_TRUE(Events().empty());
    // Recorded as disabled: the next call sees no change.
    node().ClearLog();
    EXPECT_EQ(QUEL::HA::Lib::checkEnableSwitchOver(), 0);
    EXPECT_EQ(Lines("DEBUG", "Status not changed. Skip checking enable status"), 1);
}

TEST_F(AvailabilityTest, ReasonlessOutageGoneAtTheSecondReadIsNoChange) {
    // Long enough a pause before the second read that the overview changes in it.
    setenv("QUELHA_TIME_SCALE", "0.05", 1);
    SetRecord("enable_switchover=enabled\n");
    SetOverview(Overview("disabled", {"desc_not_enabled"}));
    // Empties the stdio buffers before the fork, so that pending output is not copied into the
    // child and written twice.
    fflush(nullptr);
    // The check sleeps between its two reads, so it runs in a child while this process changes the
    // overview. The two work together through the files of the node root.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // _exit ends the child without the test framework's clean-up, which belongs to the parent.
        // The result is reduced to 0 or 1 because an exit status cannot carry a negative number.
        _exit(QUEL::HA::Lib::checkEnableSwitchOver() == 0 ? 0 : 1);
    }
    const char kPause[] = "Unknown switchover disabled reason? Sleep and re-check again";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // The warning is logged after the first read and before the pause, so its appearance in the
    // log says that the overview may now be replaced. The deadline keeps a check that never logs
    // it from hanging the test.
    while (Lines("WARN", kPause) == 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_EQ(Lines("WARN", kPause), 1);
    // Has to happen within the child's pause. The second read then finds switchover enabled, the
    // same as the record at the start.
    SetOverview(Overview("enabled", {"desc_ha_normal"}));
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // An outage that is gone at the second read is treated as if it had not happened: the check
    // ends as unchanged, with no reason, no event and the record at "enabled".
    EXPECT_EQ(Lines("DEBUG", "Status not changed. Skip checking enable status"), 1);
    EXPECT_EQ(Lines("NOTICE", "Switchover disabled without reason"), 0);
    EXPECT_EQ(Key("enable_switchover"), "enabled");
    EXPECT_TRUE(Events().empty());
}

TEST_F(AvailabilityTest, UnwritableRecordIsLoggedAndTheCheckGoesOn) {
    // The path exists, so this is not taken for a first check, but neither the state nor the
    // reason can be stored in it.
    node().MakeDir(kRecord);
    SetOverview(Overview("disabled", {"desc_passive_offline"}));
    EXPECT_EQ(QUEL::HA::Lib::checkEnableSwitchOver(), 0);
    EXPECT_EQ(Lines("ERROR", "Failed to record enable_switchover status"), 1);
    EXPECT_EQ(Lines("ERROR",
                    "Failed to set switchover disable reason [offline_passive] to file "
                    "[/tmp/ha/.ha.status.record]"),
              1);
    EXPECT_EQ(Lines("WARN", "Failed to set switchover disabled reason [offline_passive]"), 1);
    // A record that cannot be written costs the memory of the change, not the report: the event
    // still goes out and the call returns 0.
    EXPECT_EQ(Events(), std::vector<std::string>{kOfflineEvent});
}

// The record readable but not writable (its folder read-only): marking a user-caused outage
// fails with its line, and the skipped user-caused recovery cannot clear the mark; both are
// logged, nothing is reported and the record keeps its bytes.
TEST_F(AvailabilityTest, UserMarkThatCannotBeWrittenIsLogged) {
    std::string why;
    // Not every environment can make a folder read-only for this process. The test is then skipped
    // with the reason, because the writes would succeed and the expectations would fail.
    if (!quelha_test::ReadOnlySupported(node(), &why)) {
        GTEST_SKIP() << why;
    }
    // The mark is already "yes", so the handler takes the path that skips a user-caused recovery
    // and then tries to reset the mark.
    const std::string record = "enable_switchover=disabled\nstatus_triggered_by_user=yes\n";
    SetRecord(record);
    const Json::Value overview = Overview("enabled", {"desc_ha_normal"});
    // The lambda reports through bits: 1 when the mark could not be set and 2 when the handler
    // returned 0. The expected 3 means that both happened, so a failed reset does not turn the
    // skipped recovery into an error.
    const int rc = quelha_test::RunWithReadOnlyFolder(node(), "/tmp/ha", [&overview]() {
        int failures = 0;
        if (!HASetStatusTriggeredByUser()) {
            failures |= 1;
        }
        if (HAHandleSwitchoverStatusChange(0, overview) == 0) {
            failures |= 2;
        }
        return failures;
    });
    EXPECT_EQ(3, rc);
    EXPECT_EQ(Messages("ERROR"),
              (std::vector<std::string>{
                  "Failed to set status_triggered_by_user to file [/tmp/ha/.ha.status.record]",
                  "Failed to reset status_triggered_by_user to file [/tmp/ha/.ha.status.record]"}));
    EXPECT_EQ(Lines("WARN", "Failed to reset status triggered by user"), 1);
    // Compared byte by byte, so a partly written or emptied record would be noticed as well.
    EXPECT_EQ(node().ReadFile(kRecord), record);
    EXPECT_TRUE(Events().empty());
}

TEST_F(AvailabilityTest, FailedReportKeepsTheChangeForTheNextCheck) {
    // A folder in place of the database makes writing the event fail, while the record remains
    // writable.
    node().MakeDir(quelha_test::kLogDbPath);
    SetRecord("enable_switchover=enabled\n");
    SetOverview(Overview("disabled", {"desc_passive_offline"}));
    EXPECT_EQ(QUEL::HA::Lib::checkEnableSwitchOver(), -1);
    EXPECT_EQ(Lines("ERROR", "Failed to set quellog"), 1);
    EXPECT_EQ(Lines("ERROR", "Failed to send switchover status changed notification"), 1);
    // The state is back at its old value after the failed report. Were it left at "disabled", the
    // next check would see no change and the outage would never be reported.
    EXPECT_EQ(Key("enable_switchover"), "enabled");
    // The reason is not taken back; it is simply written again when the next check repeats the
    // change.
    EXPECT_EQ(Key("disable_switchover_reason"), "offline_passive");

    // The database is back: the same change is reported now.
    node().Remove(quelha_test::kLogDbPath);
    EXPECT_EQ(QUEL::HA::Lib::checkEnableSwitchOver(), 0);
    EXPECT_EQ(Events(), std::vector<std::string>{kOfflineEvent});
    EXPECT_EQ(Key("enable_switchover"), "disabled");

    // Event 5 likewise.
    node().Remove(quelha_test::kLogDbPath);
    // The database with the first event is removed and blocked again, so the list further down
    // contains the recovery alone.
    node().MakeDir(quelha_test::kLogDbPath);
    SetOverview(Overview("enabled", {"desc_ha_normal"}));
    EXPECT_EQ(QUEL::HA::Lib::checkEnableSwitchOver(), -1);
    // The same rule for recovery: the failed report leaves "disabled" in place, and the call after
    // the repair finds the change again.
    EXPECT_EQ(Key("enable_switchover"), "disabled");
    node().Remove(quelha_test::kLogDbPath);
    EXPECT_EQ(QUEL::HA::Lib::checkEnableSwitchOver(), 0);
    EXPECT_EQ(Events(), std::vector<std::string>{kAvailableEvent});
    EXPECT_EQ(Key("enable_switchover"), "enabled");
}

TEST_F(AvailabilityTest, FirstCheckReportsThePresentStateFromAChild) {
    // No record is written, which is what makes the following call a first check.
    SetOverview(Overview("enabled", {"desc_ha_normal"}));
    // Starts at a value that the check does not return in these tests, so an unset result would be
    // noticed.
    int result = -2;
    EXPECT_EQ(FirstCheck(result), 0);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(Lines("NOTICE", "Start checking switchover available directly"), 1);
    // The present state is reported although nothing is known of an earlier one. A later check
    // would take a missing or unknown state that is now enabled as unchanged.
    EXPECT_EQ(Events(), std::vector<std::string>{kAvailableEvent});
    EXPECT_EQ(Key("enable_switchover"), "enabled");
    // The parent gave the lock up.
    EXPECT_TRUE(QUEL::HA::Lib::Util::lockResource(HA_LOCK_SWITCHOVER_CHECK, 0));
}

TEST_F(AvailabilityTest, FirstCheckReportsOnceThePeerShowsOnline) {
    // Long enough a wait between the child's reads that the overview changes in one of them.
    setenv("QUELHA_TIME_SCALE", "0.05", 1);
    // Just the state of rnode is offline, its status stays online. One of the two is enough for
    // the peer to count as offline.
    Json::Value overview = Overview("disabled", {"desc_passive_offline"});
    overview["rnode"]["state"] = "offline";
    SetOverview(overview);
    // FirstCheck() is not used, because it would wait for the child at once and this test has to
    // act while the child is still waiting.
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0), 0);
    EXPECT_EQ(QUEL::HA::Lib::checkEnableSwitchOver(), 0);
    // The child has read the offline peer once: the peer comes online.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // The child logs this text when it reads the overview, so the loop ends after at least one
    // read of the offline peer. Replacing the overview earlier would leave the waiting untested.
    while (quelha_test::CountLines(node(), "use cached: 0") == 0 &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_GT(quelha_test::CountLines(node(), "use cached: 0"), 0);
    // The child's wait is not covered by the lock.
    EXPECT_TRUE(QUEL::HA::Lib::Util::lockResource(HA_LOCK_SWITCHOVER_CHECK, 0));
    SetOverview(Overview("enabled", {"desc_ha_normal"}));
    EXPECT_EQ(WaitChild(), 0);
    EXPECT_EQ(Events(), std::vector<std::string>{kAvailableEvent});
    EXPECT_EQ(Key("enable_switchover"), "enabled");
    // The absence of the timeout line shows that the wait ended because the peer appeared and not
    // because the time ran out.
    EXPECT_EQ(Lines("WARN",
                    "Wait remote online and ui not loading timeout, is_passive_online = [0], "
                    "is_ui_loading = [0]"),
              0);
}

TEST_F(AvailabilityTest, FirstCheckWaitsForThePeerThenReports) {
    // Shrinks the waits so far that the child reaches its timeout quickly; the overview does not
    // change in this test.
    setenv("QUELHA_TIME_SCALE", "0.0002", 1);
    Json::Value overview = Overview("disabled", {"desc_passive_offline"});
    overview["rnode"]["state"] = "offline";
    overview["rnode"]["status"] = "offline";
    SetOverview(overview);
    SetPeerPoweredOffByUser();
    int result = -2;
    EXPECT_EQ(FirstCheck(result), 0);
    EXPECT_EQ(result, 0);
    // The two flags tell which condition failed. Here the peer is not online (0) and the user
    // interface is not loading (0), so the peer alone held up the check.
    EXPECT_EQ(Lines("WARN",
                    "Wait remote online and ui not loading timeout, is_passive_online = [0], "
                    "is_ui_loading = [0]"),
              1);
    // After the timeout the child goes on with the state as it is, recording the outage, its
    // reason and the user's part in it like a regular check.
    EXPECT_EQ(Key("enable_switchover"), "disabled");
    EXPECT_EQ(Key("disable_switchover_reason"), "offline_passive");
    EXPECT_EQ(Key("status_triggered_by_user"), "yes");
    // Powered off by the user: the skip rule keeps the event out.
    EXPECT_TRUE(Events().empty());
}

TEST_F(AvailabilityTest, FirstCheckWithoutReasonReadsAgainAndReportsNothing) {
    SetOverview(Overview("disabled", {"desc_not_enabled"}));
    int result = -2;
    EXPECT_EQ(FirstCheck(result), 0);
    EXPECT_EQ(result, 0);
    // The child follows the same rule as a regular check: a missing reason leads to one pause and
    // a second read before it is accepted.
    EXPECT_EQ(Lines("WARN", "Unknown switchover disabled reason? Sleep and re-check again"), 1);
    EXPECT_EQ(Lines("NOTICE", "Switchover disabled without reason"), 1);
    // The outage is recorded and the child ends with 0, so a missing reason does not count as a
    // failed report.
    EXPECT_EQ(Key("enable_switchover"), "disabled");
    EXPECT_TRUE(Events().empty());
}

TEST_F(AvailabilityTest, FirstCheckWithFailedReportEndsWithItsResult) {
    node().MakeDir(quelha_test::kLogDbPath);
    SetOverview(Overview("disabled", {"desc_passive_offline"}));
    int result = -2;
    // The check's result -1 becomes the child's exit status, of which the system keeps the low 8
    // bits: -1 & 0xff = 255.
    EXPECT_EQ(FirstCheck(result), 255);
    // The caller gets 0 nevertheless. It returned without waiting for the child, so a failed
    // report is visible in the log and the exit status, not in this result.
    EXPECT_EQ(result, 0);
    EXPECT_EQ(Lines("ERROR", "Failed to send switchover status changed notification"), 1);
    // The next check sees the change and reports it.
    node().Remove(quelha_test::kLogDbPath);
    // The record exists by now, so this is a regular check in this process. It reports the outage
    // because the failed first report did not leave it recorded as done.
    EXPECT_EQ(QUEL::HA::Lib::checkEnableSwitchOver(), 0);
    EXPECT_EQ(Events(), std::vector<std::string>{kOfflineEvent});
}

TEST_F(AvailabilityTest, RecordThatCannotBeCreatedStartsNoChild) {
    node().Remove("/tmp/ha");
    // A regular file at the folder's path makes it impossible to create anything below it,
    // whatever the permissions are.
    node().WriteFile("/tmp/ha", "not a folder");
    // Set although no child is expected: if one were started and orphaned, it would belong to this
    // process and be found by the waitpid below.
    EXPECT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0), 0);
    EXPECT_EQ(QUEL::HA::Lib::checkEnableSwitchOver(), -1);
    EXPECT_EQ(
        Lines("ERROR", "Failed to create switchover status record [/tmp/ha/.ha.status.record]"), 1);
    int status = 0;
    // With WNOHANG, 0 would mean a child that is still running and a positive value one that has
    // ended. -1 means that there is no child at all.
    EXPECT_EQ(waitpid(-1, &status, WNOHANG), -1);
    EXPECT_EQ(Lines("NOTICE", "Start checking switchover available directly"), 0);
}

TEST_F(AvailabilityTest, ResendOnlyForAnOfflinePeer) {
    SetOverview(Overview("disabled", {"desc_passive_offline"}));
    // Another reason, or the peer online (also with a warning): nothing is sent.
    EXPECT_TRUE(QUEL::HA::Lib::checkAndResendSwtichoverUnableNotifiaction(
        DISABLED_SWITCHOVER_REASON_FAILED_SERVICE_PASSIVE));
    // Both online values are tried, as an offline reason may be out of date by the time the
    // message is repeated.
    for (int status : {3, 4}) {
        node().SetNodeField("remote", "status", status);
        EXPECT_TRUE(QUEL::HA::Lib::checkAndResendSwtichoverUnableNotifiaction(
            DISABLED_SWITCHOVER_REASON_OFFLINE_PASSIVE));
    }
    EXPECT_TRUE(Events().empty());
    node().SetNodeField("remote", "status", 1);
    // The peer is offline now, so the silence is due to the reason alone. Both conditions have to
    // hold before anything is sent.
    EXPECT_TRUE(QUEL::HA::Lib::checkAndResendSwtichoverUnableNotifiaction(
        DISABLED_SWITCHOVER_REASON_UPGRADE));
    EXPECT_TRUE(Events().empty());
    EXPECT_TRUE(QUEL::HA::Lib::checkAndResendSwtichoverUnableNotifiaction(
        DISABLED_SWITCHOVER_REASON_OFFLINE_PASSIVE));
    EXPECT_EQ(Events(), std::vector<std::string>{kOfflineEvent});
    ASSERT_EQ(Notifications().size(), 1u);
    EXPECT_EQ(Notifications()[0]["params"]["%HA_SUBJECT_REASON%"].asString(),
              "Passive beta is offline");
    // Sending again works without a record and creates none. Otherwise it could make the next
    // check believe that the first one had been done.
    EXPECT_FALSE(node().Exists(kRecord));
    // A failed report.
    node().Remove(quelha_test::kLogDbPath);
    node().MakeDir(quelha_test::kLogDbPath);
    // False is reserved for a report that was due and failed.
    EXPECT_FALSE(QUEL::HA::Lib::checkAndResendSwtichoverUnableNotifiaction(
        DISABLED_SWITCHOVER_REASON_OFFLINE_PASSIVE));
    EXPECT_EQ(Lines("ERROR", "Failed to set quellog"), 1);
}

TEST_F(AvailabilityTest, RemoteNodeOnlineReadsTypedMembers) {
    struct Case {
        const char* name;
        // Changes one detail of an overview in which both nodes are online, so the result depends
        // on that detail.
        std::function<void(Json::Value&)> change;
        bool online;
    };
    // The peer is the node one is not logged in on: with login_node "lnode" rnode is read, with
    // "rnode" lnode is read, and so it is for a value that is not a text. State and status both
    // have to fit, where a warning status still counts as online, and a reboot started through the
    // web interface makes the peer offline. A member of the wrong type counts as offline.
    const Case cases[] = {
        {"online", [](Json::Value&) {}, true},
        {"offline state", [](Json::Value& o) { o["rnode"]["state"] = "offline"; }, false},
        {"offline status", [](Json::Value& o) { o["rnode"]["status"] = "offline"; }, false},
        {"warning status", [](Json::Value& o) { o["rnode"]["status"] = "warning"; }, true},
        {"rebooting",
         [](Json::Value& o) { o["ha"]["passive_is_rebooting_triggered_by_webapi"] = true; }, false},
        {"state not a text", [](Json::Value& o) { o["rnode"]["state"] = 1; }, false},
        {"node not an object", [](Json::Value& o) { o["rnode"] = "online"; }, false},
        {"login rnode reads lnode",
         [](Json::Value& o) {
             o["ha"]["login_node"] = "rnode";
             o["rnode"]["state"] = "offline";
         },
         true},
        {"login rnode, lnode offline",
         [](Json::Value& o) {
             o["ha"]["login_node"] = "rnode";
             o["lnode"]["state"] = "offline";
         },
         false},
        {"login not a text reads lnode",
         [](Json::Value& o) {
             o["ha"]["login_node"] = 7;
             o["lnode"]["state"] = "offline";
         },
         false},
        {"ha not an object", [](Json::Value& o) { o["ha"] = Json::Value(Json::arrayValue); }, true},
    };
    for (const Case& c : cases) {
        Json::Value overview = Overview("enabled", {"desc_ha_normal"});
        c.change(overview);
        EXPECT_EQ(isRemoteNodeOnline(overview), c.online) << c.name;
    }
    // Documents that are not objects have to give false. Using a text value like an object would
    // make jsoncpp throw, so the type has to be tested first.
    EXPECT_FALSE(isRemoteNodeOnline(Json::Value()));
    EXPECT_FALSE(isRemoteNodeOnline(Json::Value("text")));
}

TEST_F(AvailabilityTest, LoadingStatusOfMalformedOverviews) {
    struct Case {
        const char* name;
        std::function<void(Json::Value&)> change;
        bool loading;
        // The return value. It is true for the button text "enabled" in an overview that has
        // finished loading.
        bool available;
        const char* recorded;
    };
    // A missing or malformed description means still loading, and the record keeps "old". A
    // malformed button is a finished overview without switchover, recorded as "disabled". Another
    // text such as "hidden" is also unavailable but is recorded as it stands.
    const Case cases[] = {
        {"enabled", [](Json::Value&) {}, false, true, "enabled"},
        {"no ha", [](Json::Value& o) { o.removeMember("ha"); }, true, false, "old"},
        {"description not an array", [](Json::Value& o) { o["ha"]["description"] = "x"; }, true,
         false, "old"},
        {"empty description",
         [](Json::Value& o) { o["ha"]["description"] = Json::Value(Json::arrayValue); }, true,
         false, "old"},
        {"first description not a text", [](Json::Value& o) { o["ha"]["description"][0] = 3; },
         true, false, "old"},
        {"button not a text", [](Json::Value& o) { o["buttons"]["switchover"] = true; }, false,
         false, "disabled"},
        {"buttons not an object", [](Json::Value& o) { o["buttons"] = 1; }, false, false,
         "disabled"},
        {"other button text", [](Json::Value& o) { o["buttons"]["switchover"] = "hidden"; }, false,
         false, "hidden"},
    };
    for (const Case& c : cases) {
        // A value that no case produces as a button, so a record left alone can be told from one
        // that was rewritten.
        SetRecord("enable_switchover=old\n");
        Json::Value overview = Overview("enabled", {"desc_ha_normal"});
        c.change(overview);
        SetOverview(overview);
        // Starts as the opposite of the expected value, so the test fails if the function does not
        // set it.
        bool loading = !c.loading;
        Json::Value read;
        EXPECT_EQ(HALoadSwitchoverEnableStatus(loading, read), c.available) << c.name;
        EXPECT_EQ(loading, c.loading) << c.name;
        // The document is handed out while loading too, as the caller needs it for the log and the
        // reason.
        EXPECT_EQ(read, overview) << c.name;
        EXPECT_EQ(Key("enable_switchover"), c.recorded) << c.name;
    }
}

TEST(SwitchoverTextKeysTest, KeysOfEveryValue) {
    // These reasons have one text that serves as both subject and content, under the key part
    // "reason". The others have separate subject and content texts.
    const std::set<int> oneText = {0, 1, 2, 3, 16, 17};
    // 0 to 18 are the values of the enumeration, which ends with
    // DISABLED_SWITCHOVER_REASON_UNKNOWN.
    for (int value = 0; value <= 18; ++value) {
        const auto reason = static_cast<DISABLED_SWITCHOVER_REASON>(value);
        const std::string text = HASwitchoverReasonToStr(reason);
        std::string subject;
        std::string content;
        HAGetUnswitchableTextKeys(reason, subject, content);
        if (oneText.count(value) != 0) {
            EXPECT_EQ(subject, "unswitchable_reason_" + text);
            EXPECT_EQ(content, "unswitchable_reason_" + text);
        } else {
            EXPECT_EQ(subject, "unswitchable_subject_" + text);
            EXPECT_EQ(content, "unswitchable_content_" + text);
        }
    }
    std::string subject = "kept";
    std::string content = "kept";
    // 19 lies just past the end. The outputs are left alone and not cleared, so a caller has to
    // initialise them.
    HAGetUnswitchableTextKeys(static_cast<DISABLED_SWITCHOVER_REASON>(19), subject, content);
    EXPECT_EQ(subject, "kept");
    EXPECT_EQ(content, "kept");
}

TEST_F(AvailabilityTest, ParametersFollowThePeersHostName) {
    struct Case {
        DISABLED_SWITCHOVER_REASON reason;
        std::vector<std::string> texts;
    };
    // The peer's name comes first in each list, which is why {0} is the peer in the texts. The
    // second entry depends on the reason: the cluster name pair, the local host alpha as the
    // source of the replication, or the failed services. For an offline peer or a version mismatch
    // there is none.
    const Case cases[] = {
        {DISABLED_SWITCHOVER_REASON_EMPTY_PASSIVE, {"beta", "pair"}},
        {DISABLED_SWITCHOVER_REASON_OFFLINE_PASSIVE, {"beta"}},
        {DISABLED_SWITCHOVER_REASON_STOPPED_REPLICATION, {"beta", "alpha"}},
        {DISABLED_SWITCHOVER_REASON_MEMSIZE_NOT_IDENTICAL, {"beta", "pair"}},
        {DISABLED_SWITCHOVER_REASON_REMOTE_EXPANDABLE_BY_ADD_DISK, {"beta", "pair"}},
        {DISABLED_SWITCHOVER_REASON_UNKNOWN, {"beta", "pair"}},
        {DISABLED_SWITCHOVER_REASON_FAILED_SERVICE_PASSIVE, {"beta", "Windows File Service"}},
        {DISABLED_SWITCHOVER_REASON_VERSION_MISMATCH, {"beta"}},
    };
    Json::Value overview = Overview("disabled", {});
    overview["ha"]["passive_failed_service"] = "samba";
    for (const Case& c : cases) {
        // A new vector for each case, so parameters do not pile up from one reason to the next.
        std::vector<QUEL::HA::Lib::LogEvent::NestedString> params;
        EXPECT_TRUE(HAGetUnswitchableNotifyParams(c.reason, overview, params)) << c.reason;
        std::vector<std::string> texts;
        for (const auto& param : params) {
            // The parameters are resolved in a language at this point and not when they are built,
            // so one list can serve mails and events in different languages.
            texts.push_back(param.getString("enu"));
        }
        EXPECT_EQ(texts, c.texts) << c.reason;
        // The host name is literal text. Treated as a text key, it could be replaced by a
        // translation or come out empty.
        EXPECT_EQ(params[0].type, QUEL::HA::Lib::LogEvent::NestedString::kLiteral);
    }
    // A failed-service list that is not a text counts as empty.
    overview["ha"]["passive_failed_service"] = 5;
    std::vector<QUEL::HA::Lib::LogEvent::NestedString> params;
    EXPECT_TRUE(HAGetUnswitchableNotifyParams(DISABLED_SWITCHOVER_REASON_FAILED_SERVICE_PASSIVE,
                                              overview, params));
    // The second parameter stays in the list even when it is empty, so the number of parameters
    // still fits a text that uses {1}.
    ASSERT_EQ(params.size(), 2u);
    EXPECT_EQ(params[1].getString("enu"), "");
}

}  // namespace
