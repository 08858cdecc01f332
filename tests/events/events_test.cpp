// Event reporting: the event log entry handed to the platform, the skip rules of the switchover
// availability events, the notification after the entry, failures, the event tables, and the
// recorded switchover reason.
#include <dlfcn.h>
#include <stdarg.h>
#include <stdio.h>

#include <ostream>
#include <string>
#include <vector>

#include <json/json.h>

#include <quelha/ha_check_enable_switchover.h>
#include <quelha/ha_log.h>
#include <quelha/ha_log_def.h>
#include <quelha/ha_log_template.h>
#include <quelplatform/eventlog.h>

#include "node_root.h"
#include "records_support.h"
#include "texts_support.h"

using QUEL::HA::Lib::LogEvent::Event;
using QUEL::HA::Lib::LogEvent::EventArg;
using QUEL::HA::Lib::LogEvent::EventArgKeyType;
using QUEL::HA::Lib::LogEvent::HandleEvent;
using QUEL::HA::Lib::LogEvent::NestedString;

// ---- The platform's event log as the library calls it -------------------------------------------
// These definitions take the place of the platform's for the library: each call is recorded and
// then handed to the platform's own QLIBLogSetByArray, so that the entry is really written.
namespace {

// One call as the library made it, with the strings copied so that they outlive the caller's
// buffers. Here list tells the two entry points apart, since both end in the same platform
// function.
struct LogCall {
    bool list;  // through QLIBLogSetByVA
    std::string package;
    unsigned int id;
    std::vector<std::string> strings;
};

// The two replaced functions append to this one list and the tests read it. It lives for the whole
// process, so EventsTest::SetUp has to clear it before each test.
std::vector<LogCall>& LogCalls() {
    static std::vector<LogCall> calls;
    return calls;
}

using ByArrayFn = int (*)(const char*, unsigned int, int, const char* const[]);

// RTLD_NEXT looks for the symbol in the objects after this one, which yields the platform's
// function. A direct call by name would reach the definition in this file and recurse without end.
// The address is looked up once and kept.
int PlatformByArray(const char* package, unsigned int id, int count, const char* const strings[]) {
    static ByArrayFn real = reinterpret_cast<ByArrayFn>(dlsym(RTLD_NEXT, "QLIBLogSetByArray"));
    if (real == nullptr) {
        ADD_FAILURE() << "the platform's QLIBLogSetByArray is not found";
        return -1;
    }
    return real(package, id, count, strings);
}

}  // namespace

// C linkage gives the function the plain symbol name that the platform's function has, so the
// library's call can bind to it. A null package or string is recorded as "<null>", because
// building a std::string from a null pointer is undefined.
extern "C" int QLIBLogSetByArray(const char* package, unsigned int id, int count,
                                 const char* const strings[]) {
    LogCall call{false, package != nullptr ? package : "<null>", id, {}};
    for (int i = 0; strings != nullptr && i < count; ++i) {
        call.strings.push_back(strings[i] != nullptr ? strings[i] : "<null>");
    }
    // Recording comes before the call is handed on, so a call that the platform then fails is in
    // the list too.
    LogCalls().push_back(call);
    return PlatformByArray(package, id, count, strings);
}

// The arguments must end with a null pointer, which is the one thing that stops the loop. They are
// gathered in a vector because a variadic function cannot pass its arguments on to another one as
// they came.
extern "C" int QLIBLogSetByVA(const char* package, unsigned int id, ...) {
    std::vector<const char*> strings;
    va_list ap;
    va_start(ap, id);
    for (const char* s = va_arg(ap, const char*); s != nullptr; s = va_arg(ap, const char*)) {
        strings.push_back(s);
    }
    va_end(ap);
    LogCall call{true, package != nullptr ? package : "<null>", id, {}};
    for (const char* s : strings) {
        call.strings.push_back(s);
    }
    LogCalls().push_back(call);
    // This goes to PlatformByArray and not to the QLIBLogSetByArray above, which would record the
    // same call a second time with list set to false.
    return PlatformByArray(package, id, static_cast<int>(strings.size()), strings.data());
}

namespace {

const char kDb[] = "/var/lib/ha/sync/quelha.db";
const char kRecord[] = "/tmp/ha/.ha.status.record";
const char kImpact[] = "/var/lib/ha/user_action_impact.conf";
const char kNotifyTool[] = "/usr/quel/bin/quelxqmnotify";

// Wraps the text in single quotes for the shell. A quote inside closes the string, adds an escaped
// quote and opens it again, so it's becomes 'it'\''s'.
std::string ShellQuote(const std::string& text) {
    std::string out = "'";
    for (char c : text) {
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return out + "'";
}

// Fixture of a pair where the local node is alpha and its peer is beta. A test raises an event
// with HandleEvent and then compares four traces: the calls in LogCalls, the rows of the event
// database, the runs of the desktop tool in node().Calls() and the accepted system notifications.
// The node's log shows failures and skipped steps.
class EventsTest : public quelha_test::NodeRootTest {
  protected:
    void SetUp() override {
        NodeRootTest::SetUp();
        LogCalls().clear();
        Json::Value state;
        // The local host name becomes the first string of each log entry, ahead of the event's own
        // parameters. The remote one is what the rule for a peer shut down by the user is tested
        // against.
        state["nodes"]["local"]["hostname"] = "alpha";
        state["nodes"]["local"]["status"] = 3;
        state["nodes"]["remote"]["hostname"] = "beta";
        state["nodes"]["remote"]["status"] = 3;
        node().SetNodeState(state);
        node().WriteFile("/usr/quel/etc/packages/Pairvault/ha.conf", "ha_hostname=pair\n", 0600);
        quelha_test::SetMailLang(node(), "enu");
        // The platform accepts a system notification when its tag has a section here.
        // RefusedSystemNotificationFails overwrites this file to leave a tag out.
        node().WriteFile(
            "/var/cache/texts/enu/mails",
            "[HA_UnableSwitchover]\nsubject=x\n[HA_FirstSyncDone]\n[HA_UpgradeFailed]\n"
            "[HA_UpgradeTimeout]\n");
        node().InstallFakeTool(kNotifyTool);
    }

    // Writes the record that the skip rules consult. Without a call to this there is no record,
    // and the reason reads as empty.
    void SetReason(const std::string& reason) {
        node().WriteFile(kRecord,
                         "enable_switchover=disabled\ndisable_switchover_reason=" + reason + "\n");
    }
    // The host is put into the JSON as it is, so it must hold no quotes or backslashes. The skip
    // rule needs the peer's name here: "beta" triggers it and "alpha" does not.
    void SetPeerPoweredOffByUser(const std::string& host) {
        node().WriteFile(
            kImpact, "{\"host_poweroff\":{\"" + host + "\":{\"action\":\"shutdown_passive\"}}}");
    }

    // The rows of the event database, oldest first; none without a database.
    Json::Value Rows() {
        Json::Value rows(Json::arrayValue);
        if (!node().Exists(kDb)) {
            return rows;
        }
        // The query runs read-only so that looking at the database cannot change it. The path is
        // quoted because popen hands the whole command to a shell.
        std::string cmd = "sqlite3 -readonly -json " + ShellQuote(node().Path(kDb)) +
                          " 'SELECT level, username, msg FROM logs ORDER BY id'";
        FILE* pipe = popen(cmd.c_str(), "r");
        if (pipe == nullptr) {
            ADD_FAILURE() << "cannot run sqlite3";
            return rows;
        }
        std::string out;
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof(buf), pipe)) > 0) {
            out.append(buf, n);
        }
        // pclose waits for sqlite3 and returns its exit status, so a query that failed is reported
        // here and not mistaken for an empty table.
        EXPECT_EQ(pclose(pipe), 0);
        // Blank output is taken as no rows, since it is not JSON that could be parsed.
        if (out.find_first_not_of(" \n") == std::string::npos) {
            return rows;
        }
        return quelha_test::ExpectJson(out);
    }
    std::vector<std::string> Messages() {
        std::vector<std::string> msgs;
        for (const auto& row : Rows()) {
            msgs.push_back(row["msg"].asString());
        }
        return msgs;
    }

    // The system notifications the platform accepted.
    std::vector<Json::Value> Notifications() {
        return quelha_test::JsonLines(node(), "/.platform/notifications.log");
    }

    // Log lines of the level and unit whose message (after "unit:line: ") is exactly the text.
    int CountLines(const std::string& level, const std::string& unit, const std::string& text) {
        return quelha_test::CountLogMessages(node(), level, unit, text);
    }
    // True for exactly one matching line of the ha_log unit, so a message logged twice fails as
    // much as a missing one.
    bool HasLine(const std::string& level, const std::string& text) {
        return CountLines(level, "ha_log", text) == 1;
    }
    // Counts lines of whatever level or unit, and a line once however often the part occurs in it.
    // The tests use it mainly to show that a kind of message is absent.
    int CountContaining(const std::string& part) {
        int count = 0;
        for (const std::string& line : node().LogLines()) {
            count += line.find(part) != std::string::npos ? 1 : 0;
        }
        return count;
    }

    // The full argument vector expected from the desktop tool, program path first. The event's
    // parameters follow the tag, without the local host name that the log entry starts with.
    static std::vector<std::string> DesktopCall(const std::string& tag,
                                                const std::vector<std::string>& params) {
        std::vector<std::string> call = {kNotifyTool,       "-c",           "QUEL.KWS.HA.Instance",
                                         "@administrators", "app:app_name", "mail:" + tag};
        call.insert(call.end(), params.begin(), params.end());
        return call;
    }
};

// ---- The tables ---------------------------------------------------------------------------------

TEST(EventTablesTest, IdTableHoldsTheRaisedEvents) {
    using QUEL::HA::Lib::LogEvent::HAEventIdTable;
    // The rows are compared by position, so their order counts, including 0x1d before 0x1b and
    // 0x106 before 0x105. The second number leaves out the host name: event 0x2 has 3 here and is
    // logged with 4 strings.
    const std::vector<std::pair<Event, unsigned>> expected = {
        {0x1, 1},   {0x2, 3},   {0x3, 2},   {0x4, 3},   {0x5, 1},   {0x9, 1},   {0xb, 2},
        {0xc, 2},   {0x13, 3},  {0x16, 1},  {0x1d, 1},  {0x1b, 1},  {0x1f, 2},  {0x20, 2},
        {0x104, 1}, {0x106, 1}, {0x105, 1}, {0x107, 1}, {0x108, 1}, {0x206, 1}, {0x210, 1},
        {0x207, 2}, {0x208, 2}, {0x209, 1}, {0x20b, 1}, {0x20a, 1}, {0x20c, 1}, {0x400, 2},
        {0x401, 1}, {0x402, 0}, {0x403, 0}};
    // The size has to be asserted first, because the loop indexes the library's table by the
    // length of the expected list.
    ASSERT_EQ(QUEL::HA::Lib::LogEvent::HAEventIdTableSize, expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(HAEventIdTable[i].event, expected[i].first) << i;
        EXPECT_EQ(HAEventIdTable[i].paramCount, expected[i].second)
            << std::hex << expected[i].first;
        // This must be fatal, since the next line builds a std::string from the pointer.
        ASSERT_NE(HAEventIdTable[i].situation, nullptr);
        EXPECT_NE(std::string(HAEventIdTable[i].situation), "");
    }
}

// A sysNotify of 1 sends the event to the platform's notifications, and 0 sends it to the desktop
// tool. The table is not a subset of the id table: 0x6 and 0x14, for example, have a row here and
// none there.
TEST(EventTablesTest, NotifyTableHasItsFourteenRowsInOrder) {
    using QUEL::HA::Lib::LogEvent::HAEventNotifyTable;
    struct Row {
        Event event;
        std::string tag;
        int sysNotify;
    };
    const std::vector<Row> expected = {{0x4, "HA_UnableSwitchover", 1},
                                       {0x6, "HA_FailOver", 1},
                                       {0x14, "HA_SplitBrain", 1},
                                       {0x401, "HA_FirstSyncDone", 1},
                                       {0x408, "HA_I2CFail", 1},
                                       {0x20f, "HA_PassiveDiskLostMinor", 1},
                                       {0x206, "HA_UpgradeFailed", 1},
                                       {0x210, "HA_UpgradeTimeout", 1},
                                       {0x2, "msg_create_ha_cluster_succeeded", 0},
                                       {0xc, "msg_add_passive_succeeded", 0},
                                       {0x400, "msg_first_sync", 0},
                                       {0x1f, "msg_xqm_upgrade_done", 0},
                                       {0x20, "msg_pkg_upgrade_done", 0},
                                       {0x409, "msg_skip_monitor_net_not_connected", 0}};
    ASSERT_EQ(QUEL::HA::Lib::LogEvent::HAEventNotifyTableSize, expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(HAEventNotifyTable[i].event, expected[i].event) << i;
        EXPECT_EQ(HAEventNotifyTable[i].tag, expected[i].tag) << i;
        EXPECT_EQ(HAEventNotifyTable[i].sysNotify, expected[i].sysNotify) << i;
    }
}

// ---- The entry and the notification -------------------------------------------------------------

TEST_F(EventsTest, EventWithoutParametersGoesThroughTheListCall) {
    // With no parameters the host name is the single string. Event 0x402 has no row in the notify
    // table, so neither the desktop tool nor the node's log shows anything.
    EXPECT_EQ(HandleEvent(0x402), 0);
    ASSERT_EQ(LogCalls().size(), 1u);
    EXPECT_TRUE(LogCalls()[0].list);
    EXPECT_EQ(LogCalls()[0].package, "Pairvault");
    EXPECT_EQ(LogCalls()[0].id, 0x402u);
    EXPECT_EQ(LogCalls()[0].strings, std::vector<std::string>{"alpha"});
    EXPECT_EQ(Messages(), std::vector<std::string>{"[alpha] Disk hibernation was disabled."});
    EXPECT_TRUE(node().Calls().empty());
    EXPECT_TRUE(node().LogLines().empty());
}

TEST_F(EventsTest, ClusterCreatedIsLoggedWithFourStringsAndNotifiesTheDesktop) {
    EXPECT_EQ(HandleEvent(0x2, std::string("h"), std::string("a"), std::string("b")), 0);
    ASSERT_EQ(LogCalls().size(), 1u);
    EXPECT_FALSE(LogCalls()[0].list);
    EXPECT_EQ(LogCalls()[0].package, "Pairvault");
    EXPECT_EQ(LogCalls()[0].id, 0x2u);
    EXPECT_EQ(LogCalls()[0].strings, (std::vector<std::string>{"alpha", "h", "a", "b"}));
    Json::Value rows = Rows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0]["msg"].asString(),
              "[alpha] Cluster [h] was created: active [a], passive [b].");
    EXPECT_EQ(rows[0]["level"].asString(), "info");
    std::vector<std::vector<std::string>> calls = {
        DesktopCall("msg_create_ha_cluster_succeeded", {"h", "a", "b"})};
    // The desktop tool gets the three parameters alone, while the log entry above has "alpha" in
    // front of them. As sysNotify is 0 for this event, no system notification is sent.
    EXPECT_EQ(node().Calls(), calls);
    EXPECT_TRUE(Notifications().empty());
}

TEST_F(EventsTest, EveryParameterKindBecomesItsLogText) {
    char local[] = "srv-a";
    char cluster[] = "pair";
    const char* reason = "deactivated by user";
    // Covers mutable and constant C strings in one call. The calls below add std::string,
    // NestedString and a ready EventArg, and each of them goes through the array call.
    EXPECT_EQ(HandleEvent(0x13, local, cluster, reason), 0);

    NestedString disks;
    // In this shape the text is the separator and the children are the items, so the parameter is
    // logged as "sda, sdb".
    disks.type = 3;
    disks.text = ", ";
    disks.children = {NestedString("sda"), NestedString("sdb")};
    EXPECT_EQ(HandleEvent(0x207, std::string("beta"), disks), 0);

    char error[] = "disk full";
    EXPECT_EQ(HandleEvent(0x208, std::string("beta"), error), 0);
    EXPECT_EQ(HandleEvent(0x208, std::string("beta"), static_cast<const char*>("no quota")), 0);

    // An EventArg is taken as it is: its log text is resolved by its type.
    quelha_test::WriteTexts(node(), quelha_test::kPackageTexts, "enu",
                            {{"mail", {{"refused", "Switchover was refused"}}}});
    // With logType 1 the log text is a section and a key, so "mail:refused" is looked up in the
    // texts written above and logged as "Switchover was refused". The empty constructor text is
    // not used for the entry.
    EventArg localized("", EventArgKeyType::None);
    localized.logText = "mail:refused";
    localized.logType = 1;
    EXPECT_EQ(HandleEvent(0x108, localized), 0);

    ASSERT_EQ(LogCalls().size(), 5u);
    EXPECT_EQ(LogCalls()[0].strings,
              (std::vector<std::string>{"alpha", "srv-a", "pair", "deactivated by user"}));
    EXPECT_EQ(LogCalls()[1].strings, (std::vector<std::string>{"alpha", "beta", "sda, sdb"}));
    EXPECT_EQ(LogCalls()[2].strings, (std::vector<std::string>{"alpha", "beta", "disk full"}));
    EXPECT_EQ(LogCalls()[3].strings, (std::vector<std::string>{"alpha", "beta", "no quota"}));
    EXPECT_EQ(LogCalls()[4].strings, (std::vector<std::string>{"alpha", "Switchover was refused"}));
    for (const LogCall& call : LogCalls()) {
        EXPECT_FALSE(call.list);
    }
    // LogCalls shows what the library asked for. This shows that the platform really wrote the
    // five entries.
    EXPECT_EQ(Messages().size(), 5u);
    // None of these events has a notification.
    EXPECT_TRUE(node().Calls().empty());
    EXPECT_TRUE(Notifications().empty());
}

TEST_F(EventsTest, SwitchoverUnavailableGoesToTheSystemNotification) {
    // The key type names the placeholder that the value fills in the notification: SubjectReason
    // arrives as %HA_SUBJECT_REASON%. The log entry takes the same values by position.
    EventArg subject("Passive is offline", EventArgKeyType::SubjectReason);
    EventArg content("beta is offline", EventArgKeyType::ContentReason);
    EventArg cluster("pair", EventArgKeyType::None);
    EXPECT_EQ(HandleEvent(0x4, subject, content, cluster), 0);
    ASSERT_EQ(LogCalls().size(), 1u);
    EXPECT_EQ(LogCalls()[0].strings,
              (std::vector<std::string>{"alpha", "Passive is offline", "beta is offline", "pair"}));
    std::vector<Json::Value> sent = Notifications();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0]["tag"].asString(), "HA_UnableSwitchover");
    EXPECT_EQ(sent[0]["params"]["%HA_SUBJECT_REASON%"].asString(), "Passive is offline");
    EXPECT_TRUE(node().Calls().empty());
}

TEST_F(EventsTest, IdsAreNotValidated) {
    // An id that is in neither table is still logged, with its number in the message, and counts
    // as a success.
    EXPECT_EQ(HandleEvent(0x7777, std::string("x")), 0);
    ASSERT_EQ(LogCalls().size(), 1u);
    EXPECT_EQ(LogCalls()[0].id, 0x7777u);
    EXPECT_EQ(Messages(), std::vector<std::string>{"[alpha] Event [0x7777]: x"});
}

TEST_F(EventsTest, EmptyHostNameIsPassedAsAnEmptyFirstString) {
    // The state is replaced by one without a local host name. The entry still gets a first string,
    // now empty, so the parameters keep their positions, and the message loses its "[alpha] "
    // prefix.
    Json::Value state;
    state["nodes"]["remote"]["hostname"] = "beta";
    node().SetNodeState(state);
    EXPECT_EQ(HandleEvent(0x1b, std::string("new-pair")), 0);
    ASSERT_EQ(LogCalls().size(), 1u);
    EXPECT_EQ(LogCalls()[0].strings, (std::vector<std::string>{"", "new-pair"}));
    EXPECT_EQ(Messages(),
              std::vector<std::string>{"The cluster host name was changed to [new-pair]."});
}

// ---- Failures -----------------------------------------------------------------------------------

TEST_F(EventsTest, FailedEntryDoesNotStopTheNotification) {
    // A directory in the place of the database file makes writing the entry fail.
    node().MakeDir(kDb);
    // The result is -1 because of the entry, yet the desktop tool is run once: the two steps do
    // not depend on each other.
    EXPECT_EQ(HandleEvent(0x2, std::string("h"), std::string("a"), std::string("b")), -1);
    EXPECT_TRUE(HasLine("ERROR", "Failed to log for event [0002]."));
    EXPECT_EQ(node().Calls().size(), 1u);
    EXPECT_EQ(CountContaining("Failed to sent notification"), 0);
}

TEST_F(EventsTest, FailedEntryWithBusySpaceStillReturnsZero) {
    node().MakeDir(kDb);
    SetReason("busy_space");
    // The reason busy_space skips the notification but not the entry, so the entry is tried and
    // its failure is logged. The result is nevertheless 0, whereas the same failure gives -1 in
    // the test above, where no skip rule applies.
    EXPECT_EQ(HandleEvent(0x4, EventArg("s", EventArgKeyType::SubjectReason),
                          EventArg("c", EventArgKeyType::ContentReason),
                          EventArg("pair", EventArgKeyType::None)),
              0);
    EXPECT_TRUE(HasLine("ERROR", "Failed to log for event [0004]."));
    EXPECT_TRUE(HasLine(
        "WARN", "Skip sending notification of event = [0004], params = [ [s] [c] [pair] ]"));
    EXPECT_TRUE(Notifications().empty());
}

TEST_F(EventsTest, FailedNotificationKeepsTheEntry) {
    node().Remove(kNotifyTool);
    // The entry is written first and stays when the notification fails. The -1 alone therefore
    // does not tell whether an entry exists; the logged lines do.
    EXPECT_EQ(HandleEvent(0x2, std::string("h"), std::string("a"), std::string("b")), -1);
    EXPECT_EQ(Messages().size(), 1u);
    EXPECT_TRUE(HasLine("ERROR", "fail to QLIBCExec /usr/quel/bin/quelxqmnotify"));
    EXPECT_TRUE(
        HasLine("ERROR", "Failed to notify xqm, event = [msg_create_ha_cluster_succeeded]"));
    EXPECT_TRUE(HasLine("ERROR", "Failed to sent notification for event [0002]."));
    EXPECT_EQ(CountContaining("Failed to log"), 0);
}

TEST_F(EventsTest, RefusedSystemNotificationFails) {
    // The text cache does not know the tag and cannot be rebuilt: the platform refuses.
    node().WriteFile("/var/cache/texts/enu/mails", "[HA_FirstSyncDone]\n");
    // Event 0x206 takes the system path, where the refusal is logged under the tag and then once
    // more under the event id. The entry has been written by then.
    EXPECT_EQ(HandleEvent(0x206, EventArg("beta", EventArgKeyType::RemovedHostname)), -1);
    EXPECT_EQ(Messages().size(), 1u);
    EXPECT_TRUE(HasLine("ERROR", "Failed to send notifications, event = [HA_UpgradeFailed]"));
    EXPECT_TRUE(HasLine("ERROR", "Failed to sent notification for event [0206]."));
    EXPECT_TRUE(Notifications().empty());
}

// ---- The skip rules -----------------------------------------------------------------------------

enum class Skip { None, All, NotifyOnly };

// One recorded reason and what it does to events 0x4 and 0x5. The third event of SkipRuleTest
// ignores the skip field, because no rule applies to it.
struct ReasonCase {
    const char* name;
    const char* reason;      // nullptr: no record at all
    const char* poweredOff;  // host of a "host_poweroff" impact, nullptr: no impact file
    Skip skip;               // for events 0x4 and 0x5
    // Compared letter for letter with the library's log line, so its spelling has to follow the
    // library's.
    const char* why;         // the end of the rule's WARN line
};

// Besides one row for each rule, the table holds near misses that must not skip: offline_passive
// with no impact or with alpha's, a power-off by the user under another reason, and "Upgrade" with
// a capital letter. With UpgradeWithImpact, the reason upgrade is reported even though the impact
// file names the peer.
const ReasonCase kReasonCases[] = {
    {"Upgrade", "upgrade", nullptr, Skip::All, "disalbed reason is upgrade"},
    {"SyncSpace", "sync_space", nullptr, Skip::All, "disabled reason is space sync"},
    {"EmptyPassive", "empty_passive", nullptr, Skip::All, "disabled reason is empty passive"},
    {"OfflineByUser", "offline_passive", "beta", Skip::All,
     "disabled reason is passive offline caused by user"},
    {"OfflineNoImpact", "offline_passive", nullptr, Skip::None, ""},
    {"OfflineOtherHostImpact", "offline_passive", "alpha", Skip::None, ""},
    {"BusySpace", "busy_space", nullptr, Skip::NotifyOnly, "disabled reason is space busy"},
    {"UpgradeWithImpact", "upgrade", "beta", Skip::All, "disalbed reason is upgrade"},
    {"FailedService", "failed_service_passive", "beta", Skip::None, ""},
    {"Unknown", "unknown", nullptr, Skip::None, ""},
    {"EmptyReason", "", nullptr, Skip::None, ""},
    {"CaseMatters", "Upgrade", nullptr, Skip::None, ""},
    {"NoRecord", nullptr, nullptr, Skip::None, ""},
};

// gtest finds this by its name and argument type and uses it to print the case. Without it, a
// failure would show the raw bytes of the struct.
void PrintTo(const ReasonCase& c, std::ostream* os) {
    *os << c.name;
}

// Runs each row of kReasonCases with three events, 13 times 3 or 39 tests. Events 0x4 and 0x5 are
// subject to the rules, and 0x401 is the control that must be logged and notified whatever the
// reason is.
class SkipRuleTest : public EventsTest,
                     public ::testing::WithParamInterface<std::tuple<ReasonCase, Event>> {};

TEST_P(SkipRuleTest, AppliesToSwitchoverEventsOnly) {
    const ReasonCase& rc = std::get<0>(GetParam());
    const Event event = std::get<1>(GetParam());
    if (rc.reason != nullptr) {
        SetReason(rc.reason);
    }
    if (rc.poweredOff != nullptr) {
        SetPeerPoweredOffByUser(rc.poweredOff);
    }

    int result = -1;
    // The parameter list as the skip line shows it: each value in brackets, with a space between
    // them and at both ends.
    std::string params;
    bool notifies = false;
    if (event == 0x4) {
        result = HandleEvent(event, EventArg("subj", EventArgKeyType::SubjectReason),
                             EventArg("cont", EventArgKeyType::ContentReason),
                             EventArg("pair", EventArgKeyType::None));
        params = " [subj] [cont] [pair] ";
        notifies = true;
    } else if (event == 0x5) {
        // Here notifies stays false: 0x5 has no row in the notify table, so it sends no
        // notification even when nothing is skipped.
        result = HandleEvent(event, EventArg("pair", EventArgKeyType::None));
        params = " [pair] ";
    } else {
        result = HandleEvent(event, std::string("pair"));
        notifies = true;
    }
    EXPECT_EQ(result, 0);

    // The three counts follow from this value: All leaves no row, no call and no notification,
    // NotifyOnly leaves the row and the call, and None leaves everything the event normally does.
    const Skip skip = (event == 0x4 || event == 0x5) ? rc.skip : Skip::None;
    EXPECT_EQ(Rows().size(), skip == Skip::All ? 0u : 1u);
    EXPECT_EQ(LogCalls().size(), skip == Skip::All ? 0u : 1u);
    EXPECT_EQ(Notifications().size(), notifies && skip == Skip::None ? 1u : 0u);

    char id[8];
    // The log lines show the id with at least four hex digits, so 0x4 becomes "0004".
    snprintf(id, sizeof(id), "%04x", event);
    if (skip == Skip::None) {
        EXPECT_EQ(CountContaining("Skip"), 0);
        return;
    }
    const std::string rule =
        std::string(event == 0x4 ? "Skip handle switchover unavailable event ["
                                 : "Skip handle switchover recovered event [") +
        id + "]: " + rc.why;
    EXPECT_TRUE(HasLine("WARN", rule)) << rule;
    // For 0x4 this gives " of event = [0004], params = [ [subj] [cont] [pair] ]".
    const std::string tail = std::string(" of event = [") + id + "], params = [" + params + "]";
    if (skip == Skip::All) {
        EXPECT_TRUE(HasLine("WARN", "Skip sending log / notification" + tail));
    } else {
        EXPECT_TRUE(HasLine("WARN", "Skip sending notification" + tail));
    }
    // One line gives the rule and one says what was left out. A third would mean that a second
    // rule had fired or that a step was reported twice.
    EXPECT_EQ(CountContaining("Skip"), 2);
}

INSTANTIATE_TEST_SUITE_P(Reasons, SkipRuleTest,
                         ::testing::Combine(::testing::ValuesIn(kReasonCases),
                                            ::testing::Values(0x4u, 0x5u, 0x401u)),
                         [](const ::testing::TestParamInfo<std::tuple<ReasonCase, Event>>& p) {
                             // Builds names such as Upgrade_Event4. gtest wants them unique and
                             // made of letters, digits and underscores, which is why the names in
                             // kReasonCases have no spaces.
                             char id[16];
                             snprintf(id, sizeof(id), "Event%x", std::get<1>(p.param));
                             return std::string(std::get<0>(p.param).name) + "_" + id;
                         });

TEST_F(EventsTest, SkipMessageShowsTheStoredNotificationTexts) {
    SetReason("sync_space");
    EventArg arg("", EventArgKeyType::None);
    // The two texts differ so that the log line shows which one is used. It is the notification
    // text, printed as stored: "mail:NOTE" is not looked up although notifyType is 1.
    arg.logText = "LOG";
    arg.notifyText = "mail:NOTE";
    arg.notifyType = 1;
    EXPECT_EQ(HandleEvent(0x5, arg), 0);
    EXPECT_TRUE(HasLine(
        "WARN", "Skip sending log / notification of event = [0005], params = [ [mail:NOTE] ]"));
}

TEST_F(EventsTest, SkipMessageWithoutParameters) {
    SetReason("upgrade");
    // Without parameters the words "No parameter" stand in the brackets, with no spaces around
    // them.
    EXPECT_EQ(HandleEvent(0x5), 0);
    EXPECT_TRUE(HasLine(
        "WARN", "Skip sending log / notification of event = [0005], params = [No parameter]"));
    EXPECT_TRUE(LogCalls().empty());
}

TEST_F(EventsTest, BusySpaceWritesTheEntryOfTheRecoveredEvent) {
    SetReason("busy_space");
    // The counterpart to sync_space and upgrade, which drop the entry of 0x5 as well. Here the
    // entry is written, and the skip line speaks of the notification alone.
    EXPECT_EQ(HandleEvent(0x5, EventArg("pair", EventArgKeyType::None)), 0);
    EXPECT_EQ(Messages(),
              std::vector<std::string>{"[alpha] Switchover is available again on cluster [pair]."});
    EXPECT_TRUE(
        HasLine("WARN", "Skip sending notification of event = [0005], params = [ [pair] ]"));
}

// ---- The recorded reason ------------------------------------------------------------------------

TEST_F(EventsTest, ReasonWithoutRecordIsEmptyAndSilent) {
    // A missing record is a normal state and logs nothing, unlike the unreadable one tested
    // further down.
    EXPECT_EQ(QUEL::HA::Lib::getDisableSwitchOverReason(), "");
    EXPECT_TRUE(node().LogLines().empty());
}

TEST_F(EventsTest, ReasonIsTheRecordedText) {
    node().WriteFile(kRecord, "enable_switchover=disabled\ndisable_switchover_reason=sync_space\n");
    EXPECT_EQ(QUEL::HA::Lib::getDisableSwitchOverReason(), "sync_space");
    node().WriteFile(kRecord, "enable_switchover=enabled\n");
    EXPECT_EQ(QUEL::HA::Lib::getDisableSwitchOverReason(), "");
    // A longer value is cut to its first 1023 characters, and this too happens without a log line.
    node().WriteFile(kRecord, "disable_switchover_reason=" + std::string(1500, 'r') + "\n");
    EXPECT_EQ(QUEL::HA::Lib::getDisableSwitchOverReason(), std::string(1023, 'r'));
    EXPECT_TRUE(node().LogLines().empty());
}

TEST_F(EventsTest, UnreadableRecordWarns) {
    // A directory in the place of the record exists but cannot be read as a file. The result is
    // empty as for a missing record, so the WARN line is what tells the two apart.
    node().MakeDir(kRecord);
    EXPECT_EQ(QUEL::HA::Lib::getDisableSwitchOverReason(), "");
    EXPECT_EQ(CountLines("WARN", "ha_check_enable_switchover",
                         "Failed to get switchover disabled reason from file "
                         "[/tmp/ha/.ha.status.record]"),
              1);
}

TEST(SwitchoverReasonTest, TextsOfEveryValue) {
    // The position in this list is the numeric value of the enum, from 0 for "upgrade" to 18 for
    // "unknown". Inserting or moving an enum value shifts the later ones and fails here.
    const char* texts[] = {"upgrade",
                           "busy_space",
                           "sync_space",
                           "empty_passive",
                           "offline_passive",
                           "failed_service_passive",
                           "failed_network_passive",
                           "crashed_space_passive",
                           "missing_quorum_passive",
                           "heartbeat_link_down",
                           "busy_system",
                           "stopped_replication",
                           "system_sync_failed",
                           "system_sync_failed_local_backup",
                           "memsize_not_identical",
                           "remote_expandable_by_add_disk",
                           "version_mismatch",
                           "pkg_version_mismatch",
                           "unknown"};
    for (int v = 0; v < 19; ++v) {
        EXPECT_EQ(HASwitchoverReasonToStr(static_cast<DISABLED_SWITCHOVER_REASON>(v)), texts[v])
            << v;
    }
    // The values just outside the range on both sides, 19 and -1, give an empty text and not
    // "unknown", which is a value of its own.
    EXPECT_EQ(HASwitchoverReasonToStr(static_cast<DISABLED_SWITCHOVER_REASON>(19)), "");
    EXPECT_EQ(HASwitchoverReasonToStr(static_cast<DISABLED_SWITCHOVER_REASON>(-1)), "");
}

}  // namespace
