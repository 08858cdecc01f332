// Event reporting (unit "ha_log"): the event tables, the event log entry handed to the platform,
// the skip rules of the switchover availability events, failures, and the notifications:
// desktop notifications through the notify tool, system notifications with their parameter
// table, and the check and refresh of the mail text cache.
#include <dlfcn.h>
#include <limits.h>
#include <stdarg.h>
#include <stdio.h>
#include <unistd.h>

#include <map>
#include <ostream>
#include <string>
#include <vector>

#include <json/json.h>

#include <quelha/ha_log.h>
#include <quelha/ha_log_def.h>
#include <quelha/ha_log_template.h>
#include <quelha/ha_notify_template.h>
#include <quelplatform/eventlog.h>

#include "log_support.h"
#include "node_root.h"
#include "records_support.h"
#include "texts_support.h"

using QUEL::HA::Lib::LogEvent::Event;
using QUEL::HA::Lib::LogEvent::EventArg;
using QUEL::HA::Lib::LogEvent::EventArgKeyType;
using QUEL::HA::Lib::LogEvent::HandleEvent;
using QUEL::HA::Lib::LogEvent::HANotifyByTemplate;
using QUEL::HA::Lib::LogEvent::HANotifyXQM;
using QUEL::HA::Lib::LogEvent::HASendNotification;
using QUEL::HA::Lib::LogEvent::NestedString;
using quelha_test::LogIs;

// ---- The platform's event log as the library calls it -------------------------------------------
// These definitions take the place of the platform's for the library: each call is recorded and
// then handed to the platform's own QLIBLogSetByArray, so that the entry is really written.
namespace {

// One recorded call of the event log functions. The strings are copied, since the caller's
// pointers need not outlive the call.
struct LogCall {
    bool list;  // through QLIBLogSetByVA
    std::string package;
    unsigned int id;
    std::vector<std::string> strings;
};

// The list is shared by the two functions below and the tests. As a static inside a function it is
// built on first use, so it does not depend on the order in which globals are initialized. It
// lives as long as the process, which is why EventsTest clears it in SetUp.
std::vector<LogCall>& LogCalls() {
    static std::vector<LogCall> calls;
    return calls;
}

using ByArrayFn = int (*)(const char*, unsigned int, int, const char* const[]);

int PlatformByArray(const char* package, unsigned int id, int count, const char* const strings[]) {
    // RTLD_NEXT looks for the symbol after this object in the search order and so finds the
    // platform's function. A plain call by name would come back to the definition below and
    // recurse without end. The lookup is done once and kept.
    static ByArrayFn real = reinterpret_cast<ByArrayFn>(dlsym(RTLD_NEXT, "QLIBLogSetByArray"));
    if (real == nullptr) {
        ADD_FAILURE() << "the platform's QLIBLogSetByArray is not found";
        return -1;
    }
    return real(package, id, count, strings);
}

}  // namespace

// C linkage gives the symbol the plain name that the library calls. The call is recorded first and
// then passed on with the caller's own arguments, so the return value is the platform's.
extern "C" int QLIBLogSetByArray(const char* package, unsigned int id, int count,
                                 const char* const strings[]) {
    LogCall call{false, package != nullptr ? package : "<null>", id, {}};
    // A null array is recorded as no strings and a null entry as "<null>", because building a
    // std::string from a null pointer is undefined behaviour.
    for (int i = 0; strings != nullptr && i < count; ++i) {
        call.strings.push_back(strings[i] != nullptr ? strings[i] : "<null>");
    }
    LogCalls().push_back(call);
    return PlatformByArray(package, id, count, strings);
}

// Collects the arguments into an array and passes them to the array function, as a variable
// argument list cannot be handed on to another function that takes "...". The flag list is the
// only trace of the way the call came in.
extern "C" int QLIBLogSetByVA(const char* package, unsigned int id, ...) {
    std::vector<const char*> strings;
    va_list ap;
    va_start(ap, id);
    // The list has no count, so it has to end with a null pointer. Without one, va_arg would read
    // past the arguments that were given.
    for (const char* s = va_arg(ap, const char*); s != nullptr; s = va_arg(ap, const char*)) {
        strings.push_back(s);
    }
    va_end(ap);
    LogCall call{true, package != nullptr ? package : "<null>", id, {}};
    for (const char* s : strings) {
        call.strings.push_back(s);
    }
    LogCalls().push_back(call);
    return PlatformByArray(package, id, static_cast<int>(strings.size()), strings.data());
}

namespace {

const char kDb[] = "/var/lib/ha/sync/quelha.db";
const char kRecord[] = "/tmp/ha/.ha.status.record";
const char kImpact[] = "/var/lib/ha/user_action_impact.conf";
const char kNotifyTool[] = "/usr/quel/bin/quelxqmnotify";

// Wraps the text in single quotes for the shell. A single quote inside closes the string, adds an
// escaped quote and opens it again, so a'b becomes 'a'\''b'.
std::string ShellQuote(const std::string& text) {
    std::string out = "'";
    for (char c : text) {
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return out + "'";
}

// Fixture for HandleEvent as a whole. The node has the two hosts "alpha" (local) and "beta", the
// cluster host name "pair" and the notify tool. A test then looks at four results: the recorded
// log calls, the rows of the event database, the tool runs and the accepted system notifications.
class EventsTest : public quelha_test::NodeRootTest {
  protected:
    void SetUp() override {
        NodeRootTest::SetUp();
        // Calls left over from an earlier test in the same process would otherwise be counted in
        // this one.
        LogCalls().clear();
        Json::Value state;
        state["nodes"]["local"]["hostname"] = "alpha";
        state["nodes"]["local"]["status"] = 3;
        state["nodes"]["remote"]["hostname"] = "beta";
        state["nodes"]["remote"]["status"] = 3;
        node().SetNodeState(state);
        node().WriteFile("/usr/quel/etc/packages/Pairvault/ha.conf", "ha_hostname=pair\n", 0600);
        quelha_test::SetMailLang(node(), "enu");
        // The cache already knows the tags of the system notifications that these tests send. With
        // the tag present no refresh is started, so node().Calls() shows runs of the notify tool
        // only. A test that needs a refresh overwrites this file.
        node().WriteFile(
            "/var/cache/texts/enu/mails",
            "[HA_UnableSwitchover]\nsubject=x\n[HA_FirstSyncDone]\n[HA_UpgradeFailed]\n"
            "[HA_UpgradeTimeout]\n");
        node().InstallFakeTool(kNotifyTool);
    }

    // The skip rules for events 0x4 and 0x5 depend on this reason. Without a call the record does
    // not exist, which is a case of its own and differs from an empty reason.
    void SetReason(const std::string& reason) {
        node().WriteFile(kRecord,
                         "enable_switchover=disabled\ndisable_switchover_reason=" + reason + "\n");
    }
    // The impact entry is stored under the host name. It matters for the reason "offline_passive"
    // only, and only when it names the peer, "beta".
    void SetPeerPoweredOffByUser(const std::string& host) {
        node().WriteFile(
            kImpact, "{\"host_poweroff\":{\"" + host + "\":{\"action\":\"shutdown_passive\"}}}");
    }

    // The rows of the event database, oldest first; none without a database.
    Json::Value Rows() {
        Json::Value rows(Json::arrayValue);
        // Tests of skipped events expect no rows, and nothing may have created the database by
        // then. Opening a missing file with -readonly would make sqlite3 fail and trip the exit
        // status check below.
        if (!node().Exists(kDb)) {
            return rows;
        }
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
        // The output is read to its end before pclose, so sqlite3 is not cut off while it is still
        // writing and its exit status can be trusted to be its own.
        while ((n = fread(buf, 1, sizeof(buf), pipe)) > 0) {
            out.append(buf, n);
        }
        EXPECT_EQ(pclose(pipe), 0);
        // Blank output means that there are no rows. It is not a JSON document, so it must not
        // reach the parser.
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
    // Asks for exactly one such line, so a message that is logged twice fails the check as well.
    bool HasLine(const std::string& level, const std::string& text) {
        return CountLines(level, "ha_log", text) == 1;
    }
    // Counts lines, not occurrences, and finds the part anywhere in the line, including its level
    // and unit.
    int CountContaining(const std::string& part) {
        int count = 0;
        for (const std::string& line : node().LogLines()) {
            count += line.find(part) != std::string::npos ? 1 : 0;
        }
        return count;
    }

    // The expected argument list of one run of the notify tool: the program, the class option with
    // its value, the receivers, the title, the tag with "mail:" in front, and then the parameters
    // in order.
    static std::vector<std::string> DesktopCall(const std::string& tag,
                                                const std::vector<std::string>& params) {
        std::vector<std::string> call = {kNotifyTool,       "-c",           "QUEL.KWS.HA.Instance",
                                         "@administrators", "app:app_name", "mail:" + tag};
        call.insert(call.end(), params.begin(), params.end());
        return call;
    }
};

// ---- The tables ---------------------------------------------------------------------------------

// The row of the event in the table; nullptr when it has none, and a second row of the event
// fails the test.
template <typename Row, size_t N>
const Row* RowOf(const Row (&table)[N], Event event) {
    const Row* found = nullptr;
    for (const Row& row : table) {
        if (row.event == event) {
            // EXPECT does not leave the function, so the loop goes on and the last matching row is
            // returned, with the failure already noted.
            EXPECT_EQ(found, nullptr) << "a second row of event 0x" << std::hex << event;
            found = &row;
        }
    }
    return found;
}

TEST(EventTablesTest, IdTableHoldsTheRaisedEvents) {
    using QUEL::HA::Lib::LogEvent::HAEventIdEntry;
    using QUEL::HA::Lib::LogEvent::HAEventIdTable;
    // Each raised event with the number of parameters it is raised with.
    const std::map<Event, unsigned> expected = {
        {0x1, 1},   {0x2, 3},   {0x3, 2},   {0x4, 3},   {0x5, 1},   {0x9, 1},   {0xb, 2},
        {0xc, 2},   {0x13, 3},  {0x16, 1},  {0x1d, 1},  {0x1b, 1},  {0x1f, 2},  {0x20, 2},
        {0x104, 1}, {0x106, 1}, {0x105, 1}, {0x107, 1}, {0x108, 1}, {0x206, 1}, {0x210, 1},
        {0x207, 2}, {0x208, 2}, {0x209, 1}, {0x20b, 1}, {0x20a, 1}, {0x20c, 1}, {0x400, 2},
        {0x401, 1}, {0x402, 0}, {0x403, 0}};
    // The equal size is what rules out unexpected rows: the loop below finds one row for each
    // expected event, so nothing else fits into the table.
    ASSERT_EQ(QUEL::HA::Lib::LogEvent::HAEventIdTableSize, expected.size());
    for (const auto& e : expected) {
        SCOPED_TRACE(::testing::Message() << "event 0x" << std::hex << e.first);
        const HAEventIdEntry* row = RowOf(HAEventIdTable, e.first);
        ASSERT_NE(row, nullptr);
        EXPECT_EQ(row->paramCount, e.second);
        ASSERT_NE(row->situation, nullptr);
        EXPECT_NE(std::string(row->situation), "");
    }
}

TEST(EventTablesTest, NotifyTableBindsItsFourteenEventsToTheirTags) {
    using QUEL::HA::Lib::LogEvent::HAEventNotifyEntry;
    using QUEL::HA::Lib::LogEvent::HAEventNotifyTable;
    struct Binding {
        Event event;
        std::string tag;
        bool system;  // a system notification, else a desktop notification
    };
    // The two tables are independent. Events 0x6, 0x14, 0x408, 0x20f and 0x409 have a notification
    // here but no row in the id table, while an event such as 0x3 is logged without a
    // notification.
    const std::vector<Binding> expected = {{0x4, "HA_UnableSwitchover", true},
                                           {0x6, "HA_FailOver", true},
                                           {0x14, "HA_SplitBrain", true},
                                           {0x401, "HA_FirstSyncDone", true},
                                           {0x408, "HA_I2CFail", true},
                                           {0x20f, "HA_PassiveDiskLostMinor", true},
                                           {0x206, "HA_UpgradeFailed", true},
                                           {0x210, "HA_UpgradeTimeout", true},
                                           {0x2, "msg_create_ha_cluster_succeeded", false},
                                           {0xc, "msg_add_passive_succeeded", false},
                                           {0x400, "msg_first_sync", false},
                                           {0x1f, "msg_xqm_upgrade_done", false},
                                           {0x20, "msg_pkg_upgrade_done", false},
                                           {0x409, "msg_skip_monitor_net_not_connected", false}};
    ASSERT_EQ(QUEL::HA::Lib::LogEvent::HAEventNotifyTableSize, expected.size());
    for (const Binding& b : expected) {
        SCOPED_TRACE(b.tag);
        const HAEventNotifyEntry* row = RowOf(HAEventNotifyTable, b.event);
        ASSERT_NE(row, nullptr);
        EXPECT_EQ(row->tag, b.tag);
        EXPECT_EQ(row->sysNotify, b.system ? 1 : 0);
    }
}

// ---- The entry and the notification -------------------------------------------------------------

TEST_F(EventsTest, EventWithoutParametersGoesThroughTheListCall) {
    // With no parameters the variadic log function is used instead of the array one. The local
    // host name is still passed, as the first and only string.
    EXPECT_EQ(HandleEvent(0x402), 0);
    ASSERT_EQ(LogCalls().size(), 1u);
    EXPECT_TRUE(LogCalls()[0].list);
    EXPECT_EQ(LogCalls()[0].package, "Pairvault");
    EXPECT_EQ(LogCalls()[0].id, 0x402u);
    EXPECT_EQ(LogCalls()[0].strings, std::vector<std::string>{"alpha"});
    EXPECT_EQ(Messages(), std::vector<std::string>{"[alpha] Disk hibernation was disabled."});
    EXPECT_TRUE(node().Calls().empty());
    EXPECT_TRUE(LogIs(node(), {}));
}

TEST_F(EventsTest, ClusterCreatedIsLoggedWithFourStringsAndNotifiesTheDesktop) {
    EXPECT_EQ(HandleEvent(0x2, std::string("h"), std::string("a"), std::string("b")), 0);
    ASSERT_EQ(LogCalls().size(), 1u);
    EXPECT_FALSE(LogCalls()[0].list);
    EXPECT_EQ(LogCalls()[0].package, "Pairvault");
    EXPECT_EQ(LogCalls()[0].id, 0x2u);
    // The host name goes in front of the parameters, so three parameters make four strings. The
    // notify tool below gets the parameters alone.
    EXPECT_EQ(LogCalls()[0].strings, (std::vector<std::string>{"alpha", "h", "a", "b"}));
    Json::Value rows = Rows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0]["msg"].asString(),
              "[alpha] Cluster [h] was created: active [a], passive [b].");
    EXPECT_EQ(rows[0]["level"].asString(), "info");
    std::vector<std::vector<std::string>> calls = {
        DesktopCall("msg_create_ha_cluster_succeeded", {"h", "a", "b"})};
    EXPECT_EQ(node().Calls(), calls);
    EXPECT_TRUE(Notifications().empty());
}

TEST_F(EventsTest, EveryParameterKindBecomesItsLogText) {
    // The arrays arrive as char* and the reason as const char*. With the std::string, NestedString
    // and EventArg parameters further down, each accepted kind has to end up as its log text.
    char local[] = "srv-a";
    char cluster[] = "pair";
    const char* reason = "deactivated by user";
    EXPECT_EQ(HandleEvent(0x13, local, cluster, reason), 0);

    // The constructors make literals and references only, so a concatenation is set up field by
    // field. Its text is the separator, which gives "sda, sdb".
    NestedString disks;
    disks.type = NestedString::kConcat;
    disks.text = ", ";
    disks.children = {NestedString("sda"), NestedString("sdb")};
    EXPECT_EQ(HandleEvent(0x207, std::string("beta"), disks), 0);

    char error[] = "disk full";
    EXPECT_EQ(HandleEvent(0x208, std::string("beta"), error), 0);
    EXPECT_EQ(HandleEvent(0x208, std::string("beta"), static_cast<const char*>("no quota")), 0);

    // An EventArg is taken as it is: its log text is resolved by its type.
    quelha_test::WriteTexts(node(), quelha_test::kPackageTexts, "enu",
                            {{"mail", {{"refused", "Switchover was refused"}}}});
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
    EXPECT_EQ(Messages().size(), 5u);
    // None of these events has a notification.
    EXPECT_TRUE(node().Calls().empty());
    EXPECT_TRUE(Notifications().empty());
}

TEST_F(EventsTest, SwitchoverUnavailableGoesToTheSystemNotification) {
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
    // The key of a parameter becomes the name of the template variable, with a percent sign on
    // both sides.
    EXPECT_EQ(sent[0]["params"]["%HA_SUBJECT_REASON%"].asString(), "Passive is offline");
    EXPECT_TRUE(node().Calls().empty());
}

TEST_F(EventsTest, IdsAreNotValidated) {
    // This id is in neither table. It is still handed to the platform and logged, and the missing
    // notification row does not count as a failure.
    EXPECT_EQ(HandleEvent(0x7777, std::string("x")), 0);
    ASSERT_EQ(LogCalls().size(), 1u);
    EXPECT_EQ(LogCalls()[0].id, 0x7777u);
    EXPECT_EQ(Messages(), std::vector<std::string>{"[alpha] Event [0x7777]: x"});
}

TEST_F(EventsTest, EmptyHostNameIsPassedAsAnEmptyFirstString) {
    // The state has no local node, so the own host name is empty. It is still passed as the first
    // string, because dropping it would move "new-pair" into the place of the host name.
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
    // A folder at the path of the database makes writing the entry fail. The notification is tried
    // all the same, so the tool runs once, but the result is -1.
    node().MakeDir(kDb);
    EXPECT_EQ(HandleEvent(0x2, std::string("h"), std::string("a"), std::string("b")), -1);
    EXPECT_TRUE(HasLine("ERROR", "Failed to log for event [0002]."));
    EXPECT_EQ(node().Calls().size(), 1u);
    EXPECT_EQ(CountContaining("Failed to sent notification"), 0);
}

TEST_F(EventsTest, FailedEntryWithBusySpaceStillReturnsZero) {
    node().MakeDir(kDb);
    // "busy_space" skips the notification only, so the entry is still tried and fails with its
    // ERROR line. Unlike in FailedEntryDoesNotStopTheNotification, the call then ends on the skip
    // path and returns 0.
    SetReason("busy_space");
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
    // Without the program the run cannot start. The entry was written before that and stays. The
    // failure is logged at three levels: the start of the program, the desktop notification with
    // its tag, and the event with its id.
    node().Remove(kNotifyTool);
    EXPECT_EQ(HandleEvent(0x2, std::string("h"), std::string("a"), std::string("b")), -1);
    EXPECT_EQ(Messages().size(), 1u);
    EXPECT_TRUE(
        LogIs(node(),
              {"[HA-ERROR] ha_log: fail to QLIBCExec /usr/quel/bin/quelxqmnotify",
               "[HA-ERROR] ha_log: Failed to notify xqm, event = [msg_create_ha_cluster_succeeded]",
               "[HA-ERROR] ha_log: Failed to sent notification for event [0002]."}));
}

TEST_F(EventsTest, RefusedSystemNotificationFails) {
    // The text cache does not know the tag and cannot be rebuilt: the platform refuses.
    node().WriteFile("/var/cache/texts/enu/mails", "[HA_FirstSyncDone]\n");
    EXPECT_EQ(HandleEvent(0x206, EventArg("beta", EventArgKeyType::RemovedHostname)), -1);
    EXPECT_EQ(Messages().size(), 1u);
    // Each step of the refresh of the cache fails (none of its programs is here), then the
    // notification.
    EXPECT_TRUE(LogIs(
        node(), {"[HA-WARN] ha_log: Cannot found mail tag [HA_UpgradeFailed] in "
                 "[/var/cache/texts/enu/mails], start to update the cache file",
                 "[HA-WARN] ha_log: Failed to do mkdir -p for [/usr/local/share/notification/]",
                 "[HA-WARN] ha_log: Failed to create softlink, source = "
                 "[/var/packages/Pairvault/target/ui/texts], link = "
                 "[/usr/local/share/notification/Pairvault]",
                 "[HA-WARN] ha_log: Failed to get value of supplang in quelinfo",
                 "[HA-WARN] ha_log: Failed to do notification aggregate",
                 "[HA-WARN] ha_log: Failed to gen notification category file",
                 "[HA-WARN] ha_log: Failed to sync notification setting",
                 "[HA-ERROR] ha_log: Failed to send notifications",
                 "[HA-ERROR] ha_log: Failed to send notifications, event = [HA_UpgradeFailed]",
                 "[HA-ERROR] ha_log: Failed to sent notification for event [0206]."}));
    EXPECT_TRUE(Notifications().empty());
}

// ---- The skip rules -----------------------------------------------------------------------------

enum class Skip { None, All, NotifyOnly };

// One state of the node and what it should mean for the switchover events. For Skip::None the
// field why is not used, since no WARN line is expected.
struct ReasonCase {
    const char* name;
    const char* reason;      // nullptr: no record at all
    const char* poweredOff;  // host of a "host_poweroff" impact, nullptr: no impact file
    // All suppresses the log entry and the notification. NotifyOnly still writes the entry and
    // suppresses just the notification.
    Skip skip;               // for events 0x4 and 0x5
    const char* why;         // the end of the rule's WARN line
};

// "offline_passive" skips only when the impact names the peer "beta"; an impact for "alpha", the
// local host, changes nothing. An impact does not cause a skip with "failed_service_passive"
// either. Reasons are matched with their case, and the why texts are compared with the log letter
// by letter, so they must keep its exact spelling.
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

// GoogleTest finds this function through the namespace of ReasonCase and uses it when it prints
// the parameter. Without it, a failure would show the raw bytes of the struct.
void PrintTo(const ReasonCase& c, std::ostream* os) {
    *os << c.name;
}

// Runs each reason with events 0x4, 0x5 and 0x401. The last is the control: it is no switchover
// event, so no reason may hold it back.
class SkipRuleTest : public EventsTest,
                     public ::testing::WithParamInterface<std::tuple<ReasonCase, Event>> {};

TEST_P(SkipRuleTest, AppliesToSwitchoverEventsOnly) {
    const ReasonCase& rc = std::get<0>(GetParam());
    const Event event = std::get<1>(GetParam());
    // A null reason leaves the record file out, while an empty string writes a record with nothing
    // after the equals sign.
    if (rc.reason != nullptr) {
        SetReason(rc.reason);
    }
    if (rc.poweredOff != nullptr) {
        SetPeerPoweredOffByUser(rc.poweredOff);
    }

    // Starts at a failure value so that only a real return of HandleEvent can satisfy the check
    // for 0.
    int result = -1;
    std::string params;
    bool notifies = false;
    if (event == 0x4) {
        result = HandleEvent(event, EventArg("subj", EventArgKeyType::SubjectReason),
                             EventArg("cont", EventArgKeyType::ContentReason),
                             EventArg("pair", EventArgKeyType::None));
        params = " [subj] [cont] [pair] ";
        notifies = true;
    } else if (event == 0x5) {
        // Event 0x5 has no row in the notification table, so notifies stays false and no
        // notification is expected even when no rule applies.
        result = HandleEvent(event, EventArg("pair", EventArgKeyType::None));
        params = " [pair] ";
    } else {
        // 0x401 has a system notification whose tag is in the cache written by SetUp, so one
        // notification is expected for each reason.
        result = HandleEvent(event, std::string("pair"));
        notifies = true;
    }
    EXPECT_EQ(result, 0);

    const Skip skip = (event == 0x4 || event == 0x5) ? rc.skip : Skip::None;
    EXPECT_EQ(Rows().size(), skip == Skip::All ? 0u : 1u);
    // The recorded calls are checked next to the rows: a skipped event must not even reach the
    // platform's log function.
    EXPECT_EQ(LogCalls().size(), skip == Skip::All ? 0u : 1u);
    EXPECT_EQ(Notifications().size(), notifies && skip == Skip::None ? 1u : 0u);

    char id[8];
    // The messages show the id with four hex digits, so 0x4 appears as "0004".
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
    // The parameter text carries its own spaces at both ends, so event 0x5 gives "params = [
    // [pair] ]".
    const std::string tail = std::string(" of event = [") + id + "], params = [" + params + "]";
    if (skip == Skip::All) {
        EXPECT_TRUE(HasLine("WARN", "Skip sending log / notification" + tail));
    } else {
        EXPECT_TRUE(HasLine("WARN", "Skip sending notification" + tail));
    }
    // A skip logs two lines, the rule that applied and the summary of what was left out. A third
    // line would mean that a second rule had applied too.
    EXPECT_EQ(CountContaining("Skip"), 2);
}

INSTANTIATE_TEST_SUITE_P(Reasons, SkipRuleTest,
                         ::testing::Combine(::testing::ValuesIn(kReasonCases),
                                            ::testing::Values(0x4u, 0x5u, 0x401u)),
                         [](const ::testing::TestParamInfo<std::tuple<ReasonCase, Event>>& p) {
                             // Test names may hold only letters, digits and underscores and have
                             // to be unique, so the name joins the reason and the id, for example
                             // "Upgrade_Event4".
                             char id[16];
                             snprintf(id, sizeof(id), "Event%x", std::get<1>(p.param));
                             return std::string(std::get<0>(p.param).name) + "_" + id;
                         });

TEST_F(EventsTest, SkipMessageShowsTheStoredNotificationTexts) {
    SetReason("sync_space");
    EventArg arg("", EventArgKeyType::None);
    // The two sides differ so that the message shows its source. It prints the stored notification
    // text as it is, without resolving the reference even though the type is 1.
    arg.logText = "LOG";
    arg.notifyText = "mail:NOTE";
    arg.notifyType = 1;
    EXPECT_EQ(HandleEvent(0x5, arg), 0);
    EXPECT_TRUE(HasLine(
        "WARN", "Skip sending log / notification of event = [0005], params = [ [mail:NOTE] ]"));
}

TEST_F(EventsTest, SkipMessageWithoutParameters) {
    SetReason("upgrade");
    // With no parameters the summary says "No parameter" in place of the bracketed list.
    EXPECT_EQ(HandleEvent(0x5), 0);
    EXPECT_TRUE(HasLine(
        "WARN", "Skip sending log / notification of event = [0005], params = [No parameter]"));
    EXPECT_TRUE(LogCalls().empty());
}

TEST_F(EventsTest, BusySpaceWritesTheEntryOfTheRecoveredEvent) {
    SetReason("busy_space");
    EXPECT_EQ(HandleEvent(0x5, EventArg("pair", EventArgKeyType::None)), 0);
    EXPECT_EQ(Messages(),
              std::vector<std::string>{"[alpha] Switchover is available again on cluster [pair]."});
    EXPECT_TRUE(
        HasLine("WARN", "Skip sending notification of event = [0005], params = [ [pair] ]"));
}

// ---- Notifications ------------------------------------------------------------------------------

const char kMails[] = "/var/cache/texts/enu/mails";
// The refresh makes this link point to the package texts in kTexts, which puts them in the folder
// that the aggregation reads.
const char kLink[] = "/usr/local/share/notification/Pairvault";
const char kTexts[] = "/var/packages/Pairvault/target/ui/texts";
const char kAggregate[] = "/usr/quel/bin/notification_aggregate";
const char kUtils[] = "/usr/quel/bin/notification_utils";

// One inner vector for each program run, starting with the path of the program.
typedef std::vector<std::vector<std::string>> Calls;

// Fixture for the notification functions called directly, without a log entry. SetUp writes no
// mails file, so each test decides what the cache knows. A system notification test that writes
// none starts with a refresh.
class NotifyTest : public quelha_test::NodeRootTest {
  protected:
    void SetUp() override {
        NodeRootTest::SetUp();
        Json::Value state;
        state["nodes"]["local"]["hostname"] = "alpha";
        state["nodes"]["remote"]["hostname"] = "beta";
        state["nodes"]["remote"]["status"] = 3;
        node().SetNodeState(state);
        node().WriteFile("/usr/quel/etc/packages/Pairvault/ha.conf", "ha_hostname=pair\n", 0600);
        quelha_test::SetMailLang(node(), "enu");
        node().InstallFakeTool(kNotifyTool);
    }

    // Fake refresh tools; the aggregation writes the mails file that knows the tag.
    void InstallRefreshTools(const std::string& status = "0") {
        // Each tool ends with the same status. With "1" each step reports a failure, but the
        // aggregation has written its file by then, so the tag becomes known anyway.
        node().InstallFakeTool("/bin/mkdir", "exit " + status);
        node().InstallFakeTool("/bin/ln", "exit " + status);
        // $1 is the cache folder, the first argument of the aggregation. Only the "enu" cache gets
        // the tag; the cache of another mail language stays as it was.
        node().InstallFakeTool(
            kAggregate,
            "mkdir -p \"$1/enu\" && printf '[HA_UnableSwitchover]\\n' > \"$1/enu/mails\"; "
            "exit " +
                status);
        node().InstallFakeTool(kUtils, "exit " + status);
    }

    std::vector<Json::Value> Sent() {
        return quelha_test::JsonLines(node(), "/.platform/notifications.log");
    }

    int CountLines(const std::string& level, const std::string& text) {
        return quelha_test::CountLogMessages(node(), level, "ha_log", text);
    }
    bool HasLine(const std::string& level, const std::string& text) {
        return CountLines(level, text) == 1;
    }

    // The keys decide where the texts go: two fill named variables of the template, and the third,
    // with the key None, becomes "%None%".
    std::vector<EventArg> UnavailableArgs() {
        return {EventArg("subject text", EventArgKeyType::SubjectReason),
                EventArg("content text", EventArgKeyType::ContentReason),
                EventArg("other", EventArgKeyType::None)};
    }

    // The library passes real paths below the root of the node to the tools, so the expected
    // arguments have to be mapped as well. The program names in the call list are not mapped.
    std::string P(const std::string& nodePath) { return node().Path(nodePath); }

    // The runs of a complete refresh in their order: the folder, the link, one cache folder per
    // language, the aggregation, the category file and the sync of the settings. Two languages
    // give seven runs, and an empty list gives the five that do not depend on a language.
    Calls RefreshCalls(const std::vector<std::string>& languages) {
        Calls calls = {{"/bin/mkdir", "-p", P("/usr/local/share/notification/")},
                       {"/bin/ln", "-sf", P(kTexts), P(kLink)}};
        for (const std::string& lang : languages) {
            calls.push_back({"/bin/mkdir", "-p", P("/var/cache/texts/" + lang)});
        }
        calls.push_back({kAggregate, P("/var/cache/texts/"), P("/usr/local/share/notification/")});
        calls.push_back({kUtils, "--gen_category_file", "enu"});
        calls.push_back({kUtils, "--sync_setting"});
        return calls;
    }
};

// ---- Dispatch and desktop notifications --------------------------------------------------------

TEST_F(NotifyTest, EventWithoutRowSendsNothing) {
    // Event 0x3 is logged but has no notification row. That counts as success, with any number of
    // parameters and also when they come as a vector.
    EXPECT_EQ(HASendNotification(0x3, std::string("srv-b"), std::string("srv-a")), 0);
    EXPECT_EQ(HASendNotification(0x3), 0);
    EXPECT_EQ(HASendNotification<EventArg>(0x5, std::vector<EventArg>{}), 0);
    EXPECT_TRUE(node().Calls().empty());
    EXPECT_TRUE(node().LogLines().empty());
    EXPECT_TRUE(Sent().empty());
}

TEST_F(NotifyTest, ClusterCreatedRunsTheNotifyTool) {
    EXPECT_EQ(HASendNotification(0x2, std::string("h"), std::string("a"), std::string("b")), 0);
    Calls expected = {{kNotifyTool, "-c", "QUEL.KWS.HA.Instance", "@administrators", "app:app_name",
                       "mail:msg_create_ha_cluster_succeeded", "h", "a", "b"}};
    EXPECT_EQ(node().Calls(), expected);
    EXPECT_TRUE(node().LogLines().empty());
}

TEST_F(NotifyTest, EveryDesktopRowUsesItsTag) {
    const std::vector<std::pair<unsigned, std::string>> rows = {
        {0xc, "msg_add_passive_succeeded"},
        {0x400, "msg_first_sync"},
        {0x1f, "msg_xqm_upgrade_done"},
        {0x20, "msg_pkg_upgrade_done"},
        {0x409, "msg_skip_monitor_net_not_connected"}};
    Calls expected;
    // The runs add up in the call log over the loop, so one comparison at the end checks their
    // order too.
    for (const auto& row : rows) {
        EXPECT_EQ(HASendNotification(row.first, std::string("x"), std::string("y")), 0);
        expected.push_back({kNotifyTool, "-c", "QUEL.KWS.HA.Instance", "@administrators",
                            "app:app_name", "mail:" + row.second, "x", "y"});
    }
    EXPECT_EQ(node().Calls(), expected);
}

TEST_F(NotifyTest, DesktopParametersAreTheStoredTexts) {
    EventArg localized("", EventArgKeyType::None);
    // Desktop parameters are passed on as stored: the reference is not looked up despite type 1,
    // and the log text is not used. System notifications do resolve it, see
    // ParametersAreRenderedInTheMailLanguage.
    localized.notifyText = "mail:not_resolved";
    localized.notifyType = 1;
    localized.logText = "log only";
    char peer[] = "beta";
    EXPECT_EQ(HASendNotification(0x400, localized, peer), 0);
    Calls expected = {{kNotifyTool, "-c", "QUEL.KWS.HA.Instance", "@administrators", "app:app_name",
                       "mail:msg_first_sync", "mail:not_resolved", "beta"}};
    EXPECT_EQ(node().Calls(), expected);
}

TEST_F(NotifyTest, ToolExitStatusIsNotAFailure) {
    // Only a program that cannot be started counts as a failure, as in MissingToolFails. What it
    // returns once it runs is ignored.
    node().InstallFakeTool(kNotifyTool, "exit 7");
    EXPECT_EQ(HASendNotification(0xc, std::string("beta"), std::string("pair")), 0);
    EXPECT_EQ(node().Calls().size(), 1u);
}

TEST_F(NotifyTest, NullClassNameLeavesOutTheOption) {
    std::vector<EventArg> params = {EventArg("x", EventArgKeyType::None)};
    // A null class name removes "-c" together with its value, so the receivers follow the program
    // directly. Empty parameters simply end the list after the message.
    EXPECT_TRUE(HANotifyXQM<EventArg>(nullptr, "title", "mail:msg", params));
    EXPECT_TRUE(HANotifyXQM<EventArg>("cls", "title", "mail:msg", {}));
    Calls expected = {{kNotifyTool, "@administrators", "title", "mail:msg", "x"},
                      {kNotifyTool, "-c", "cls", "@administrators", "title", "mail:msg"}};
    EXPECT_EQ(node().Calls(), expected);
}

TEST_F(NotifyTest, NullTitleOrMessageRunsNothing) {
    std::vector<EventArg> params = {EventArg("x", EventArgKeyType::None)};
    // Unlike the class name, title and message are required. Each of the two calls logs its own
    // line and returns before the tool is run.
    EXPECT_FALSE(HANotifyXQM<EventArg>("cls", nullptr, "mail:msg", params));
    EXPECT_FALSE(HANotifyXQM<EventArg>("cls", "title", nullptr, params));
    EXPECT_EQ(CountLines("ERROR", "Bad parameter"), 2);
    EXPECT_TRUE(node().Calls().empty());
}

TEST_F(NotifyTest, MissingToolFails) {
    node().Remove(kNotifyTool);
    EXPECT_FALSE(HANotifyXQM<EventArg>("cls", "title", "mail:msg", {}));
    // This has to be checked before the next call, which fails in the same way and logs the line
    // again; HasLine accepts exactly one.
    EXPECT_TRUE(HasLine("ERROR", "fail to QLIBCExec /usr/quel/bin/quelxqmnotify"));
    EXPECT_EQ(HASendNotification(0x2, std::string("h"), std::string("a"), std::string("b")), -1);
    EXPECT_TRUE(
        HasLine("ERROR", "Failed to notify xqm, event = [msg_create_ha_cluster_succeeded]"));
}

// ---- System notifications ----------------------------------------------------------------------

TEST_F(NotifyTest, UnavailableEventFillsTheTemplateKeys) {
    node().WriteFile(kMails, "[HA_FailOver]\n[HA_UnableSwitchover]\n");
    std::vector<EventArg> args = UnavailableArgs();
    EXPECT_EQ(HASendNotification(0x4, args[0], args[1], args[2]), 0);
    std::vector<Json::Value> sent = Sent();
    ASSERT_EQ(sent.size(), 1u);
    Json::Value expected;
    expected["tag"] = "HA_UnableSwitchover";
    expected["params"]["%HA_SUBJECT_REASON%"] = "subject text";
    expected["params"]["%HA_CONTENT_REASON%"] = "content text";
    expected["params"]["%None%"] = "other";
    // The library adds the cluster host name from ha.conf and the two desktop keys by itself. The
    // desktop keys have no percent signs around them.
    expected["params"]["%HA_HOSTNAME%"] = "pair";
    expected["params"]["DESKTOP_NOTIFY_TITLE"] = "app:app_name";
    expected["params"]["DESKTOP_NOTIFY_CLASSNAME"] = "QUEL.KWS.HA.Instance";
    EXPECT_EQ(sent[0], expected);
    // The cache knew the tag: nothing was refreshed, nothing was run.
    EXPECT_TRUE(node().Calls().empty());
    EXPECT_TRUE(node().LogLines().empty());
}

TEST_F(NotifyTest, ParametersOfOneKeyOverwriteEachOther) {
    node().WriteFile(kMails, "[HA_FirstSyncDone]\n");
    // Both strings get the key None and thus the same variable "%None%", so the later one wins.
    // The four entries are this one, the host name and the two desktop keys.
    EXPECT_EQ(HASendNotification(0x401, std::string("first"), std::string("second")), 0);
    std::vector<Json::Value> sent = Sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0]["params"]["%None%"].asString(), "second");
    EXPECT_EQ(sent[0]["params"].size(), 4u);
}

TEST_F(NotifyTest, ParametersAreRenderedInTheMailLanguage) {
    quelha_test::SetMailLang(node(), "ger");
    quelha_test::WriteTexts(node(), quelha_test::kPackageTexts, "ger",
                            {{"mail", {{"subj", "Betreff"}}}});
    quelha_test::WriteTexts(node(), quelha_test::kPackageTexts, "enu",
                            {{"mail", {{"subj", "Subject"}}}});
    // The cache is checked in the mail language, so the tag has to be in the "ger" file to avoid a
    // refresh.
    node().WriteFile("/var/cache/texts/ger/mails", "[HA_UpgradeFailed]\n");
    EventArg removed("", EventArgKeyType::RemovedHostname);
    removed.notifyText = "mail:subj";
    removed.notifyType = 1;
    EXPECT_TRUE(HANotifyByTemplate("HA_UpgradeFailed", {removed}));
    std::vector<Json::Value> sent = Sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0]["params"]["%HA_REMOVED_HOSTNAME%"].asString(), "Betreff");
    EXPECT_TRUE(node().Calls().empty());
}

TEST_F(NotifyTest, KeyThatDoesNotFitSendsNothing) {
    node().WriteFile(kMails, "[HA_UpgradeFailed]\n");
    InstallRefreshTools();
    // "%" + 1022 characters + "%" and the terminating NUL need 1025 bytes.
    EventArg tooLong("x", EventArgKeyType(std::string(1022, 'k')));
    // One key that is too long stops the whole notification, although the parameter before it was
    // fine.
    EXPECT_FALSE(
        HANotifyByTemplate("HA_UpgradeFailed", {EventArg("a", EventArgKeyType::None), tooLong}));
    EXPECT_TRUE(HasLine("WARN", "Failed to do snprintf"));
    EXPECT_TRUE(Sent().empty());
    EXPECT_TRUE(node().Calls().empty());
    // One character less fits.
    EventArg fits("y", EventArgKeyType(std::string(1021, 'k')));
    EXPECT_TRUE(HANotifyByTemplate("HA_UpgradeFailed", {fits}));
    std::vector<Json::Value> sent = Sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0]["params"]["%" + std::string(1021, 'k') + "%"].asString(), "y");
}

TEST_F(NotifyTest, FullTableWarnsForTheDesktopKeysAndStillSends) {
    node().WriteFile(kMails, "[HA_UpgradeFailed]\n");
    std::vector<EventArg> params;
    // 1024 different keys fill the parameter table. The keys that the library adds itself then
    // find no room, which costs warnings but does not stop the sending: the result has 1024
    // entries and no "%HA_HOSTNAME%".
    for (int i = 0; i < 1024; ++i) {
        params.emplace_back("v", EventArgKeyType("k" + std::to_string(i)));
    }
    EXPECT_TRUE(HANotifyByTemplate("HA_UpgradeFailed", params));
    EXPECT_TRUE(HasLine("WARN", "Failed to set hash with [DESKTOP_NOTIFY_TITLE]/[app:app_name]"));
    EXPECT_TRUE(HasLine(
        "WARN", "Failed to set hash with [DESKTOP_NOTIFY_CLASSNAME]/[QUEL.KWS.HA.Instance]"));
    std::vector<Json::Value> sent = Sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0]["params"].size(), 1024u);
    EXPECT_FALSE(sent[0]["params"].isMember("%HA_HOSTNAME%"));
}

TEST_F(NotifyTest, MissingClusterHostNameIsAnEmptyValue) {
    // The file exists but has no ha_hostname. The variable is still set, with an empty value, and
    // makes three entries with the two desktop keys.
    node().WriteFile("/usr/quel/etc/packages/Pairvault/ha.conf", "host0=alpha\n", 0600);
    node().WriteFile(kMails, "[HA_SplitBrain]\n");
    EXPECT_EQ(HASendNotification(0x14), 0);
    std::vector<Json::Value> sent = Sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0]["params"]["%HA_HOSTNAME%"].asString(), "");
    EXPECT_EQ(sent[0]["params"].size(), 3u);
}

TEST_F(NotifyTest, RefusedNotificationNamesTheTag) {
    // Neither the cache nor the refresh knows the tag: the platform refuses.
    EXPECT_EQ(
        HASendNotification(0x4, UnavailableArgs()[0], UnavailableArgs()[1], UnavailableArgs()[2]),
        -1);
    EXPECT_TRUE(HasLine("ERROR", "Failed to send notifications"));
    // The second line comes from the dispatch by event and adds the tag. Both can be checked for
    // exactly one match because HasLine compares the whole message.
    EXPECT_TRUE(HasLine("ERROR", "Failed to send notifications, event = [HA_UnableSwitchover]"));
    EXPECT_TRUE(Sent().empty());
}

// ---- The mail text cache -----------------------------------------------------------------------

TEST_F(NotifyTest, CarriageReturnDoesNotMatchAndTheCacheIsRefreshed) {
    // The line has to equal the tag in brackets. The carriage return belongs to the line and makes
    // it differ, so the tag counts as unknown until the aggregation has written the file again.
    node().WriteFile(kMails, "[HA_UnableSwitchover]\r\n");
    node().WriteFile("/etc.defaults/quelinfo.conf", "supplang=enu,ger,fre\n");
    InstallRefreshTools();
    EXPECT_TRUE(HANotifyByTemplate("HA_UnableSwitchover", UnavailableArgs()));
    EXPECT_TRUE(
        HasLine("WARN",
                "Cannot found mail tag [HA_UnableSwitchover] in [/var/cache/texts/enu/mails], "
                "start to update the cache file"));
    EXPECT_EQ(node().Calls(), RefreshCalls({"enu", "ger", "fre"}));
    EXPECT_EQ(Sent().size(), 1u);
}

TEST_F(NotifyTest, MissingMailsFileIsRefreshed) {
    // A mails file that does not exist is treated like an unknown tag and refreshed. One that
    // exists but cannot be read is not, see UnreadableMailsFileIsNotRefreshed.
    node().WriteFile("/etc.defaults/quelinfo.conf", "supplang=enu\n");
    InstallRefreshTools();
    EXPECT_EQ(
        HASendNotification(0x4, UnavailableArgs()[0], UnavailableArgs()[1], UnavailableArgs()[2]),
        0);
    EXPECT_EQ(node().Calls(), RefreshCalls({"enu"}));
    EXPECT_EQ(Sent().size(), 1u);
}

TEST_F(NotifyTest, EmptySupplangStillAggregates) {
    node().WriteFile("/etc.defaults/quelinfo.conf", "supplang=\n");
    InstallRefreshTools();
    EXPECT_TRUE(HANotifyByTemplate("HA_UnableSwitchover", {}));
    EXPECT_TRUE(HasLine("WARN", "Failed to get value of supplang in quelinfo"));
    EXPECT_EQ(node().Calls(), RefreshCalls({}));
}

TEST_F(NotifyTest, DanglingLinkCountsAsExisting) {
    node().MakeDir("/usr/local/share/notification");
    // The link points nowhere, so a check that followed it would report that nothing is there. It
    // counts as present, and neither the folder nor the link is made again.
    ASSERT_EQ(symlink("/nowhere/at/all", P(kLink).c_str()), 0);
    node().WriteFile("/etc.defaults/quelinfo.conf", "supplang=enu\n");
    InstallRefreshTools();
    EXPECT_TRUE(HANotifyByTemplate("HA_UnableSwitchover", {}));
    Calls expected = RefreshCalls({"enu"});
    // Drops the first two expected runs, mkdir and ln; the remaining steps are unchanged.
    expected.erase(expected.begin(), expected.begin() + 2);
    EXPECT_EQ(node().Calls(), expected);
}

TEST_F(NotifyTest, RealToolsMakeTheLinkAndTheLanguageFolders) {
    node().LinkHostTool("/bin/mkdir", "/usr/bin/mkdir");
    node().LinkHostTool("/bin/ln", "/usr/bin/ln");
    node().WriteFile("/etc.defaults/quelinfo.conf", "supplang=enu,ger\n");
    // No aggregation program: the tag stays unknown and the platform refuses.
    EXPECT_FALSE(HANotifyByTemplate("HA_UnableSwitchover", {}));
    char target[PATH_MAX] = {0};
    // readlink does not end the text with a NUL. The buffer filled with zeros and the size smaller
    // by one keep the end in place.
    ASSERT_GT(readlink(P(kLink).c_str(), target, sizeof(target) - 1), 0);
    EXPECT_EQ(std::string(target), P(kTexts));
    EXPECT_TRUE(node().Exists("/var/cache/texts/enu"));
    EXPECT_TRUE(node().Exists("/var/cache/texts/ger"));
    EXPECT_TRUE(HasLine("WARN", "Failed to do notification aggregate"));
    EXPECT_TRUE(HasLine("WARN", "Failed to gen notification category file"));
    EXPECT_TRUE(HasLine("WARN", "Failed to sync notification setting"));
    EXPECT_TRUE(HasLine("ERROR", "Failed to send notifications"));
}

TEST_F(NotifyTest, SentAfterARefreshWhoseStepsAllFailed) {
    node().WriteFile("/etc.defaults/quelinfo.conf", "supplang=enu\n");
    // Each step fails, yet the next one still runs and each failure is only a warning. The
    // notification goes out because the aggregation wrote the tag before it returned 1.
    InstallRefreshTools("1");
    EXPECT_TRUE(HANotifyByTemplate("HA_UnableSwitchover", UnavailableArgs()));
    EXPECT_TRUE(HasLine("WARN", "Failed to do mkdir -p for [/usr/local/share/notification/]"));
    EXPECT_TRUE(HasLine("WARN",
                        "Failed to create softlink, source = [/var/packages/Pairvault/target/ui/"
                        "texts], link = [/usr/local/share/notification/Pairvault]"));
    EXPECT_TRUE(HasLine("WARN", "Failed to do mkdir -p for [/var/cache/texts/enu]"));
    EXPECT_TRUE(HasLine("WARN", "Failed to do notification aggregate"));
    EXPECT_TRUE(HasLine("WARN", "Failed to gen notification category file"));
    EXPECT_TRUE(HasLine("WARN", "Failed to sync notification setting"));
    EXPECT_EQ(node().Calls(), RefreshCalls({"enu"}));
    EXPECT_EQ(Sent().size(), 1u);
}

TEST_F(NotifyTest, MissingSupplangFileWarnsAndGoesOn) {
    // Without quelinfo.conf the language list is missing, which is handled like an empty one: a
    // warning, no language folders, and the remaining five runs.
    InstallRefreshTools();
    EXPECT_TRUE(HANotifyByTemplate("HA_UnableSwitchover", {}));
    EXPECT_TRUE(HasLine("WARN", "Failed to get value of supplang in quelinfo"));
    EXPECT_EQ(node().Calls(), RefreshCalls({}));
}

TEST_F(NotifyTest, LanguageThatLeavesTheCacheFolderIsSkipped) {
    // The languages become folder names below the cache folder, so a name with ".." would lead out
    // of it. Such names are skipped with a warning each, and the languages before and after them
    // are still handled.
    node().WriteFile("/etc.defaults/quelinfo.conf", "supplang=enu,../../../../../x,..,ger\n");
    InstallRefreshTools();
    EXPECT_TRUE(HANotifyByTemplate("HA_UnableSwitchover", {}));
    EXPECT_TRUE(HasLine("WARN", "Skip bad language [../../../../../x] in supplang"));
    EXPECT_TRUE(HasLine("WARN", "Skip bad language [..] in supplang"));
    EXPECT_EQ(node().Calls(), RefreshCalls({"enu", "ger"}));
}

TEST_F(NotifyTest, UnreadableMailsFileIsNotRefreshed) {
    // A folder in place of the file makes reading fail. That is an ERROR rather than an unknown
    // tag, so no refresh is started even though its tools are installed.
    node().MakeDir(kMails);
    InstallRefreshTools();
    EXPECT_FALSE(HANotifyByTemplate("HA_UnableSwitchover", {}));
    EXPECT_TRUE(HasLine("ERROR", "Failed to open [/var/cache/texts/enu/mails]"));
    EXPECT_TRUE(HasLine("WARN", "Failed to check and update notification cache"));
    EXPECT_TRUE(node().Calls().empty());
}

TEST_F(NotifyTest, CacheOfTheMailLanguageIsChecked) {
    quelha_test::SetMailLang(node(), "ger");
    // The "enu" cache knows the tag, but that does not help while the mail language is "ger".
    node().WriteFile(kMails, "[HA_UnableSwitchover]\n");
    InstallRefreshTools();
    // The aggregation fills only the "enu" cache: the "ger" one stays without the tag.
    EXPECT_FALSE(HANotifyByTemplate("HA_UnableSwitchover", {}));
    EXPECT_TRUE(
        HasLine("WARN",
                "Cannot found mail tag [HA_UnableSwitchover] in [/var/cache/texts/ger/mails], "
                "start to update the cache file"));
    node().WriteFile("/var/cache/texts/ger/mails", "[HA_UnableSwitchover]\n");
    // Empties the record of the refresh above, so that the check at the end sees only the runs of
    // the second attempt.
    node().WriteFile("/.platform/calls.log", "");
    EXPECT_TRUE(HANotifyByTemplate("HA_UnableSwitchover", {}));
    EXPECT_TRUE(node().Calls().empty());
}

}  // namespace
