// Notification dispatch: desktop notifications through the notify tool, system notifications
// with their parameter table, and the check and refresh of the mail text cache.
#include <limits.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <json/json.h>

#include <quelha/ha_log.h>
#include <quelha/ha_log_def.h>
#include <quelha/ha_notify_template.h>

#include "node_root.h"
#include "records_support.h"
#include "texts_support.h"

using QUEL::HA::Lib::LogEvent::EventArg;
using QUEL::HA::Lib::LogEvent::EventArgKeyType;
using QUEL::HA::Lib::LogEvent::HANotifyByTemplate;
using QUEL::HA::Lib::LogEvent::HANotifyXQM;
using QUEL::HA::Lib::LogEvent::HASendNotification;

namespace {

const char kNotifyTool[] = "/usr/quel/bin/quelxqmnotify";
const char kMails[] = "/var/cache/texts/enu/mails";
// The refresh makes this link point at kTexts, so that the aggregation finds the package's texts
// in the shared notification folder.
const char kLink[] = "/usr/local/share/notification/Pairvault";
const char kTexts[] = "/var/packages/Pairvault/target/ui/texts";
const char kAggregate[] = "/usr/quel/bin/notification_aggregate";
const char kUtils[] = "/usr/quel/bin/notification_utils";

// One entry for each program run, in order: the program first, then its arguments.
typedef std::vector<std::vector<std::string>> Calls;

class NotifyTest : public quelha_test::NodeRootTest {
  protected:
    // Provides what a plain send needs: the cluster host name "pair" that appears as
    // %HA_HOSTNAME%, English as the mail language, which selects kMails, and the notify tool. The
    // refresh tools are left out, so a test that expects a successful refresh must call
    // InstallRefreshTools.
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
        // The status is the exit code of all four tools, so "1" makes every refresh step report
        // failure. The fake mkdir and ln only record their calls and create nothing.
        node().InstallFakeTool("/bin/mkdir", "exit " + status);
        node().InstallFakeTool("/bin/ln", "exit " + status);
        // The file is written before the exit, so even a failing aggregation leaves the tag in the
        // cache. The first argument is the cache folder, and only its "enu" part is filled, which
        // CacheOfTheMailLanguageIsChecked depends on.
        node().InstallFakeTool(
            kAggregate,
            "mkdir -p \"$1/enu\" && printf '[HA_UnableSwitchover]\\n' > \"$1/enu/mails\"; "
            "exit " +
                status);
        node().InstallFakeTool(kUtils, "exit " + status);
    }

    // One JSON object for each notification that the platform accepted; refused ones do not
    // appear.
    std::vector<Json::Value> Sent() {
        return quelha_test::JsonLines(node(), "/.platform/notifications.log");
    }

    int CountLines(const std::string& level, const std::string& text) {
        return quelha_test::CountLogMessages(node(), level, "ha_log", text);
    }
    // Wants exactly one such line, so a message logged twice fails just like a missing one.
    bool HasLine(const std::string& level, const std::string& text) {
        return CountLines(level, text) == 1;
    }

    // The three arguments have different keys, so none replaces another in the parameter table;
    // the None key is not dropped but shows up as %None%.
    std::vector<EventArg> UnavailableArgs() {
        return {EventArg("subject text", EventArgKeyType::SubjectReason),
                EventArg("content text", EventArgKeyType::ContentReason),
                EventArg("other", EventArgKeyType::None)};
    }

    // Turns a path of the node into the real path below the test's root, as the tools receive it
    // in their arguments.
    std::string P(const std::string& nodePath) { return node().Path(nodePath); }

    // The complete refresh in its fixed order: the link, one folder for each language, the
    // aggregation, then the two follow-up steps. An empty list still gives five calls;
    // "enu,ger,fre" gives eight. Programs keep their node path, while path arguments go through P.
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
    // An event number without a notification is not an error: the result is 0 and nothing is run,
    // logged or sent, whatever arguments come with it.
    EXPECT_EQ(HASendNotification(0x3, std::string("srv-b"), std::string("srv-a")), 0);
    EXPECT_EQ(HASendNotification(0x3), 0);
    EXPECT_EQ(HASendNotification<EventArg>(0x5, std::vector<EventArg>{}), 0);
    EXPECT_TRUE(node().Calls().empty());
    EXPECT_TRUE(node().LogLines().empty());
    EXPECT_TRUE(Sent().empty());
}

// The title and message are handed over as text keys and not as resolved texts; the arguments
// follow in the order of the call.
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
    // The call log is not cleared between rows, so the expected list grows with it and also proves
    // the order.
    Calls expected;
    for (const auto& row : rows) {
        EXPECT_EQ(HASendNotification(row.first, std::string("x"), std::string("y")), 0);
        expected.push_back({kNotifyTool, "-c", "QUEL.KWS.HA.Instance", "@administrators",
                            "app:app_name", "mail:" + row.second, "x", "y"});
    }
    EXPECT_EQ(node().Calls(), expected);
}

// The desktop route passes notifyText on unresolved even when notifyType is 1, unlike the mail
// route in ParametersAreRenderedInTheMailLanguage, and leaves logText out. The array also shows
// that a plain C string is accepted as a parameter.
TEST_F(NotifyTest, DesktopParametersAreTheStoredTexts) {
    EventArg localized("", EventArgKeyType::None);
    localized.notifyText = "mail:not_resolved";
    localized.notifyType = 1;
    localized.logText = "log only";
    char peer[] = "beta";
    EXPECT_EQ(HASendNotification(0x400, localized, peer), 0);
    Calls expected = {{kNotifyTool, "-c", "QUEL.KWS.HA.Instance", "@administrators", "app:app_name",
                       "mail:msg_first_sync", "mail:not_resolved", "beta"}};
    EXPECT_EQ(node().Calls(), expected);
}

// Only a tool that cannot be started counts as a failure, as MissingToolFails shows; its exit
// status is ignored.
TEST_F(NotifyTest, ToolExitStatusIsNotAFailure) {
    node().InstallFakeTool(kNotifyTool, "exit 7");
    EXPECT_EQ(HASendNotification(0xc, std::string("beta"), std::string("pair")), 0);
    EXPECT_EQ(node().Calls().size(), 1u);
}

// Both "-c" and its value must disappear, or the tool would take the next argument as the class
// name. An empty parameter list simply ends the command after the message.
TEST_F(NotifyTest, NullClassNameLeavesOutTheOption) {
    std::vector<EventArg> params = {EventArg("x", EventArgKeyType::None)};
    EXPECT_TRUE(HANotifyXQM<EventArg>(nullptr, "title", "mail:msg", params));
    EXPECT_TRUE(HANotifyXQM<EventArg>("cls", "title", "mail:msg", {}));
    Calls expected = {{kNotifyTool, "@administrators", "title", "mail:msg", "x"},
                      {kNotifyTool, "-c", "cls", "@administrators", "title", "mail:msg"}};
    EXPECT_EQ(node().Calls(), expected);
}

TEST_F(NotifyTest, NullTitleOrMessageRunsNothing) {
    std::vector<EventArg> params = {EventArg("x", EventArgKeyType::None)};
    EXPECT_FALSE(HANotifyXQM<EventArg>("cls", nullptr, "mail:msg", params));
    EXPECT_FALSE(HANotifyXQM<EventArg>("cls", "title", nullptr, params));
    // One line for each of the two refused calls.
    EXPECT_EQ(CountLines("ERROR", "Bad parameter"), 2);
    EXPECT_TRUE(node().Calls().empty());
}

TEST_F(NotifyTest, MissingToolFails) {
    node().Remove(kNotifyTool);
    EXPECT_FALSE(HANotifyXQM<EventArg>("cls", "title", "mail:msg", {}));
    // Checked before the second send, because HasLine accepts exactly one match and another failed
    // start could add a second.
    EXPECT_TRUE(HasLine("ERROR", "fail to QLIBCExec /usr/quel/bin/quelxqmnotify"));
    // The false of the inner call becomes -1 here, and a further line names the event.
    EXPECT_EQ(HASendNotification(0x2, std::string("h"), std::string("a"), std::string("b")), -1);
    EXPECT_TRUE(
        HasLine("ERROR", "Failed to notify xqm, event = [msg_create_ha_cluster_succeeded]"));
}

// ---- System notifications ----------------------------------------------------------------------

TEST_F(NotifyTest, UnavailableEventFillsTheTemplateKeys) {
    // The wanted tag stands on the second line, so the search must go past the first.
    node().WriteFile(kMails, "[HA_FailOver]\n[HA_UnableSwitchover]\n");
    std::vector<EventArg> args = UnavailableArgs();
    EXPECT_EQ(HASendNotification(0x4, args[0], args[1], args[2]), 0);
    std::vector<Json::Value> sent = Sent();
    ASSERT_EQ(sent.size(), 1u);
    // The whole object is compared: three arguments, the cluster host name and the two desktop
    // entries. The desktop keys have no percent signs, unlike the template keys.
    Json::Value expected;
    expected["tag"] = "HA_UnableSwitchover";
    expected["params"]["%HA_SUBJECT_REASON%"] = "subject text";
    expected["params"]["%HA_CONTENT_REASON%"] = "content text";
    expected["params"]["%None%"] = "other";
    expected["params"]["%HA_HOSTNAME%"] = "pair";
    expected["params"]["DESKTOP_NOTIFY_TITLE"] = "app:app_name";
    expected["params"]["DESKTOP_NOTIFY_CLASSNAME"] = "QUEL.KWS.HA.Instance";
    EXPECT_EQ(sent[0], expected);
    // The cache knew the tag: nothing was refreshed, nothing was run.
    EXPECT_TRUE(node().Calls().empty());
    EXPECT_TRUE(node().LogLines().empty());
}

// Both arguments have the key None, so the later one wins. The four entries are %None%,
// %HA_HOSTNAME% and the two desktop keys.
TEST_F(NotifyTest, ParametersOfOneKeyOverwriteEachOther) {
    node().WriteFile(kMails, "[HA_FirstSyncDone]\n");
    EXPECT_EQ(HASendNotification(0x401, std::string("first"), std::string("second")), 0);
    std::vector<Json::Value> sent = Sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0]["params"]["%None%"].asString(), "second");
    EXPECT_EQ(sent[0]["params"].size(), 4u);
}

// With notifyType 1 the text is a key that is looked up before sending. The English text exists as
// well, so using the wrong language would show up as "Subject" and not as an empty value.
TEST_F(NotifyTest, ParametersAreRenderedInTheMailLanguage) {
    quelha_test::SetMailLang(node(), "ger");
    quelha_test::WriteTexts(node(), quelha_test::kPackageTexts, "ger",
                            {{"mail", {{"subj", "Betreff"}}}});
    quelha_test::WriteTexts(node(), quelha_test::kPackageTexts, "enu",
                            {{"mail", {{"subj", "Subject"}}}});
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
    // The first argument is valid, but the notification is not sent with part of its parameters:
    // one bad key stops it all.
    EXPECT_FALSE(
        HANotifyByTemplate("HA_UpgradeFailed", {EventArg("a", EventArgKeyType::None), tooLong}));
    EXPECT_TRUE(HasLine("WARN", "Failed to do snprintf"));
    EXPECT_TRUE(Sent().empty());
    EXPECT_TRUE(node().Calls().empty());
    // One character less fits.
    EventArg fits("y", EventArgKeyType(std::string(1021, 'k')));
    // 1021 characters, two percent signs and the NUL make exactly 1024 bytes, the largest key that
    // fits.
    EXPECT_TRUE(HANotifyByTemplate("HA_UpgradeFailed", {fits}));
    std::vector<Json::Value> sent = Sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0]["params"]["%" + std::string(1021, 'k') + "%"].asString(), "y");
}

TEST_F(NotifyTest, FullTableWarnsForTheDesktopKeysAndStillSends) {
    node().WriteFile(kMails, "[HA_UpgradeFailed]\n");
    std::vector<EventArg> params;
    // The keys must all differ, since equal ones would overwrite each other and leave room in the
    // table.
    for (int i = 0; i < 1024; ++i) {
        params.emplace_back("v", EventArgKeyType("k" + std::to_string(i)));
    }
    EXPECT_TRUE(HANotifyByTemplate("HA_UpgradeFailed", params));
    EXPECT_TRUE(HasLine("WARN", "Failed to set hash with [DESKTOP_NOTIFY_TITLE]/[app:app_name]"));
    EXPECT_TRUE(HasLine(
        "WARN", "Failed to set hash with [DESKTOP_NOTIFY_CLASSNAME]/[QUEL.KWS.HA.Instance]"));
    std::vector<Json::Value> sent = Sent();
    ASSERT_EQ(sent.size(), 1u);
    // The 1024 arguments use up the table, so the entries added after them are lost: the two
    // desktop keys with a warning, and the cluster host name as well. The notification still goes
    // out.
    EXPECT_EQ(sent[0]["params"].size(), 1024u);
    EXPECT_FALSE(sent[0]["params"].isMember("%HA_HOSTNAME%"));
}

// The key is still sent with an empty value, so the table has three entries: the host name and the
// two desktop keys.
TEST_F(NotifyTest, MissingClusterHostNameIsAnEmptyValue) {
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
    // The first text is also the beginning of the second, so telling the two lines apart needs
    // messages that are matched as a whole.
    EXPECT_TRUE(HasLine("ERROR", "Failed to send notifications"));
    EXPECT_TRUE(HasLine("ERROR", "Failed to send notifications, event = [HA_UnableSwitchover]"));
    EXPECT_TRUE(Sent().empty());
}

// ---- The mail text cache -----------------------------------------------------------------------

TEST_F(NotifyTest, CarriageReturnDoesNotMatchAndTheCacheIsRefreshed) {
    // The tag must be equal to the whole line; the CR left before the newline makes it differ. The
    // aggregation then rewrites the file with a clean line, and so the send succeeds.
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

// A mails file that does not exist is handled like one without the tag: refresh first, then send.
TEST_F(NotifyTest, MissingMailsFileIsRefreshed) {
    node().WriteFile("/etc.defaults/quelinfo.conf", "supplang=enu\n");
    InstallRefreshTools();
    EXPECT_EQ(
        HASendNotification(0x4, UnavailableArgs()[0], UnavailableArgs()[1], UnavailableArgs()[2]),
        0);
    EXPECT_EQ(node().Calls(), RefreshCalls({"enu"}));
    EXPECT_EQ(Sent().size(), 1u);
}

// Without languages only the folder step falls away; the warning does not stop the link, the
// aggregation or the follow-up steps.
TEST_F(NotifyTest, EmptySupplangStillAggregates) {
    node().WriteFile("/etc.defaults/quelinfo.conf", "supplang=\n");
    InstallRefreshTools();
    EXPECT_TRUE(HANotifyByTemplate("HA_UnableSwitchover", {}));
    EXPECT_TRUE(HasLine("WARN", "Failed to get value of supplang in quelinfo"));
    EXPECT_EQ(node().Calls(), RefreshCalls({}));
}

// The link is found without following it to its target. The first two expected calls, mkdir and
// ln, are therefore removed, and the link is not replaced even though it leads nowhere.
TEST_F(NotifyTest, DanglingLinkCountsAsExisting) {
    node().MakeDir("/usr/local/share/notification");
    ASSERT_EQ(symlink("/nowhere/at/all", P(kLink).c_str()), 0);
    node().WriteFile("/etc.defaults/quelinfo.conf", "supplang=enu\n");
    InstallRefreshTools();
    EXPECT_TRUE(HANotifyByTemplate("HA_UnableSwitchover", {}));
    Calls expected = RefreshCalls({"enu"});
    expected.erase(expected.begin(), expected.begin() + 2);
    EXPECT_EQ(node().Calls(), expected);
}

// The fake tools only record, so the real ones are needed here to show that the arguments have the
// intended effect on disk.
TEST_F(NotifyTest, RealToolsMakeTheLinkAndTheLanguageFolders) {
    node().LinkHostTool("/bin/mkdir", "/usr/bin/mkdir");
    node().LinkHostTool("/bin/ln", "/usr/bin/ln");
    node().WriteFile("/etc.defaults/quelinfo.conf", "supplang=enu,ger\n");
    // No aggregation program: the tag stays unknown and the platform refuses.
    EXPECT_FALSE(HANotifyByTemplate("HA_UnableSwitchover", {}));
    char target[PATH_MAX] = {0};
    // readlink does not add a terminating NUL; the zeroed buffer and the size less one provide it.
    ASSERT_GT(readlink(P(kLink).c_str(), target, sizeof(target) - 1), 0);
    EXPECT_EQ(std::string(target), P(kTexts));
    EXPECT_TRUE(node().Exists("/var/cache/texts/enu"));
    EXPECT_TRUE(node().Exists("/var/cache/texts/ger"));
    EXPECT_TRUE(HasLine("WARN", "Failed to do notification aggregate"));
    EXPECT_TRUE(HasLine("WARN", "Failed to gen notification category file"));
    EXPECT_TRUE(HasLine("WARN", "Failed to sync notification setting"));
    EXPECT_TRUE(HasLine("ERROR", "Failed to send notifications"));
}

// The steps do not depend on each other's exit status: each failure is logged and the next one
// runs. What decides is whether the mails file has the tag afterwards, and the fake aggregation
// writes it before it fails.
TEST_F(NotifyTest, SentAfterARefreshWhoseStepsAllFailed) {
    node().WriteFile("/etc.defaults/quelinfo.conf", "supplang=enu\n");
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

// A missing configuration file gives the same warning and the same calls as an empty supplang.
TEST_F(NotifyTest, MissingSupplangFileWarnsAndGoesOn) {
    InstallRefreshTools();
    EXPECT_TRUE(HANotifyByTemplate("HA_UnableSwitchover", {}));
    EXPECT_TRUE(HasLine("WARN", "Failed to get value of supplang in quelinfo"));
    EXPECT_EQ(node().Calls(), RefreshCalls({}));
}

// Each language becomes a folder below /var/cache/texts, so a name that would climb out of it is
// skipped with its own warning. The remaining languages keep their order.
TEST_F(NotifyTest, LanguageThatLeavesTheCacheFolderIsSkipped) {
    node().WriteFile("/etc.defaults/quelinfo.conf", "supplang=enu,../../../../../x,..,ger\n");
    InstallRefreshTools();
    EXPECT_TRUE(HANotifyByTemplate("HA_UnableSwitchover", {}));
    EXPECT_TRUE(HasLine("WARN", "Skip bad language [../../../../../x] in supplang"));
    EXPECT_TRUE(HasLine("WARN", "Skip bad language [..] in supplang"));
    EXPECT_EQ(node().Calls(), RefreshCalls({"enu", "ger"}));
}

TEST_F(NotifyTest, UnreadableMailsFileIsNotRefreshed) {
    // A folder in place of the file exists but cannot be read as one. That is an error and not a
    // missing tag, so the refresh is not tried, although its tools are installed and would have
    // been recorded.
    node().MakeDir(kMails);
    InstallRefreshTools();
    EXPECT_FALSE(HANotifyByTemplate("HA_UnableSwitchover", {}));
    EXPECT_TRUE(HasLine("ERROR", "Failed to open [/var/cache/texts/enu/mails]"));
    EXPECT_TRUE(HasLine("WARN", "Failed to check and update notification cache"));
    EXPECT_TRUE(node().Calls().empty());
}

TEST_F(NotifyTest, CacheOfTheMailLanguageIsChecked) {
    quelha_test::SetMailLang(node(), "ger");
    // The tag in the English cache must not count while the mail language is German.
    node().WriteFile(kMails, "[HA_UnableSwitchover]\n");
    InstallRefreshTools();
    // The aggregation fills only the "enu" cache: the "ger" one stays without the tag.
    EXPECT_FALSE(HANotifyByTemplate("HA_UnableSwitchover", {}));
    EXPECT_TRUE(
        HasLine("WARN",
                "Cannot found mail tag [HA_UnableSwitchover] in [/var/cache/texts/ger/mails], "
                "start to update the cache file"));
    node().WriteFile("/var/cache/texts/ger/mails", "[HA_UnableSwitchover]\n");
    // Empties the record of the refresh above, so the last check sees only the calls of the second
    // send.
    node().WriteFile("/.platform/calls.log", "");
    EXPECT_TRUE(HANotifyByTemplate("HA_UnableSwitchover", {}));
    EXPECT_TRUE(node().Calls().empty());
}

}  // namespace
