// The operations binding and unbinding share: the control script's argument vectors, the state
// folders, the removal of leftover state (first through a recording remover, then for real in
// the node root), the configuration files, the host names and the support-form log switch.
#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <quelha/ha_state.h>

#include "internal/ha_state_internal.h"
#include "log_support.h"
#include "node_root.h"
#include "rc_ha_support.h"

using quelha_test::LogIs;

namespace {

using Argv = std::vector<std::string>;

// Fixture with short ways to set the two places a host name comes from, the system document and
// the cluster's ha.conf, and to read the system's name back. Neither file is written up front, so
// a test that leaves one out runs without it.
class HaStateTest : public quelha_test::NodeRootTest {
  protected:
    void WriteSystem(const std::string& json) { node().WriteFile("/.platform/system.json", json); }
    void WriteHaConf(const std::string& text) {
        node().WriteFile("/usr/quel/etc/packages/Pairvault/ha.conf", text, 0600);
    }
    // Parses the document instead of comparing its text, so that the tests depend on the name
    // alone and not on the layout or on other fields such as "model".
    std::string SystemHostname() {
        Json::Value value;
        std::istringstream in(node().ReadFile("/.platform/system.json"));
        in >> value;
        return value["hostname"].asString();
    }
};

// ---- The control script ---------------------------------------------------------------------

TEST_F(HaStateTest, ControlScriptActions) {
    // The calls take different arguments, so each case wraps its own in a function without
    // parameters. The action is kept apart from the argument vector because the stub's exit status
    // is set per action: both {rc, "start"} and {rc, "start", "setup"} belong to "start".
    struct Case {
        const char* name;
        std::function<int()> call;
        Argv argv;
        const char* action;
    };
    const std::string rc = quelha_test::kRcHa;
    // HAStart adds "setup" for 1 and also for 7, and leaves it out for 0.
    const std::vector<Case> cases = {
        {"HAStart(0)", [] { return HAStart(0); }, {rc, "start"}, "start"},
        {"HAStart(1)", [] { return HAStart(1); }, {rc, "start", "setup"}, "start"},
        {"HAStart(7)", [] { return HAStart(7); }, {rc, "start", "setup"}, "start"},
        {"HAStop", [] { return HAStop(); }, {rc, "stop"}, "stop"},
        {"HAStopAllServices",
         [] { return HAStopAllServices(); },
         {rc, "stop-allservices"},
         "stop-allservices"},
        {"HAStartAllServices",
         [] { return HAStartAllServices(); },
         {rc, "start-allservices"},
         "start-allservices"},
    };
    quelha_test::InstallRcHa(node());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The script's exit status must come back unchanged: 3 is returned as 3, not turned into
        // -1.
        for (int status : {0, 3}) {
            // Calls accumulate in this file; removing it makes the comparison below cover exactly
            // one run of the script.
            node().Remove("/.platform/calls.log");
            quelha_test::SetRcHaStatus(node(), c.action, status);
            EXPECT_EQ(c.call(), status);
            EXPECT_EQ(node().Calls(), std::vector<Argv>{c.argv});
        }
        quelha_test::SetRcHaStatus(node(), c.action, 0);
    }
    // Without a script there is no exit status to pass on, and -1 tells this apart from the 0 and
    // 3 above.
    node().Remove(quelha_test::kRcHa);
    EXPECT_EQ(HAStart(0), -1);
    EXPECT_EQ(HAStop(), -1);
}

// ---- State folders ---------------------------------------------------------------------------

TEST_F(HaStateTest, EssentialFoldersAreMadeWithTheirParents) {
    EXPECT_EQ(HAMkdirEssentialFolder(), 1);
    for (const char* dir : {"/tmp/ha", "/var/run/ha", "/var/lib/ha", "/var/lib/ha/sync"}) {
        struct stat st;
        // An assertion, not an expectation, because st is uninitialized when stat fails and must
        // not be read afterwards.
        ASSERT_EQ(stat(node().Path(dir).c_str(), &st), 0) << dir;
        EXPECT_TRUE(S_ISDIR(st.st_mode)) << dir;
        // The mask drops the file type but keeps the set-id and sticky bits, so the mode has to be
        // exactly 0755 with none of these set.
        EXPECT_EQ(st.st_mode & 07777, 0755u) << dir;
    }
    // Made again: nothing changes, still 1.
    EXPECT_EQ(HAMkdirEssentialFolder(), 1);
}

TEST_F(HaStateTest, EssentialFolderFailuresAreIgnored) {
    // The whole tree has to go, as a file cannot take the name of an existing folder. Removing
    // /tmp/ha as well makes sure that the call below really creates it.
    std::filesystem::remove_all(node().Path("/var/lib/ha"));
    std::filesystem::remove_all(node().Path("/tmp/ha"));
    node().WriteFile("/var/lib/ha", "a file in the way\n");
    // With a plain file at /var/lib/ha, neither that folder nor its "sync" can be made. The result
    // is still 1, so a caller cannot tell from it that the folders exist.
    EXPECT_EQ(HAMkdirEssentialFolder(), 1);
    EXPECT_TRUE(node().Exists("/tmp/ha"));
    EXPECT_TRUE(node().Exists("/var/run/ha"));
    EXPECT_FALSE(node().Exists("/var/lib/ha/sync"));
}

// ---- Removal of leftover state ---------------------------------------------------------------

const char* const kRun = "/var/packages/Pairvault/target/var/run//";

// Files of every pattern, and what no pattern takes: dot files, folders, other names.
void MakeStateTree(const quelha_test::NodeRoot& root) {
    // Several entries are there to survive: ".hidden", "other/keep", and "sub/deep", which also
    // puts a folder inside a cleaned one. New patterns need an entry here and in the expected
    // lists of the tests below.
    for (const char* file :
         {"/var/lib/heartbeat/cores/root/core.1", "/var/lib/heartbeat/cores/root/core.2",
          "/var/lib/heartbeat/cores/core.9", "/var/lib/heartbeat/cores/.hidden",
          "/var/lib/heartbeat/crm/cib.xml", "/var/lib/heartbeat/crm/cib.xml.sig",
          "/var/lib/corosync/ringid_1", "/var/lib/drbd/drbd-minor-0.lkbd", "/var/lib/drbd_md/r0.md",
          "/var/lib/pengine/pe-input-1.bz2", "/var/lib/other/keep", "/var/lib/drbd/sub/deep"}) {
        root.WriteFile(file, "x");
    }
    // Here "other.pid" and "ha/keep.conf" are the ones no pattern takes. They lie right beside
    // files that are removed, so a pattern that is too wide is noticed.
    const std::string run = kRun;
    for (const std::string& file :
         {run + "pacemaker.pid", run + "corosync.pid", run + "other.pid", run + "crm/attrd.pid",
          run + "drbd/state", run + "heartbeat/hb.pid", run + "resource-agents/ra.state",
          run + "ha/monitor.pid", run + "ha/switch.lock", run + "ha/keep.conf"}) {
        root.WriteFile(file, "x");
    }
    // The link's target does not exist. A removal that first asks whether the path exists,
    // following links, would skip it and leave it behind. A failed assertion here ends only this
    // helper, not the test that called it.
    ASSERT_EQ(symlink("/nowhere", root.Path("/var/lib/corosync/dangling").c_str()), 0);
}

TEST_F(HaStateTest, CrmStateFilesGoToTheRemoverInPatternOrder) {
    MakeStateTree(node());
    std::vector<std::string> asked;
    // The recorder returns true without removing anything, so this checks the choice and order of
    // files apart from the removal. The paths it gets are those of the node, without the prefix of
    // the test's root folder.
    EXPECT_EQ(ha_state::RemoveMatchingFiles(ha_state::CrmStatePatterns(),
                                            [&](const std::string& path) {
                                                asked.push_back(path);
                                                return true;
                                            }),
              1);
    // Patterns come in their own order, with "cores/root" before "cores"; within one pattern the
    // names are sorted. So "dangling" comes before "ringid_1" although it was created last.
    EXPECT_EQ(asked, (std::vector<std::string>{
                         "/var/lib/heartbeat/cores/root/core.1",
                         "/var/lib/heartbeat/cores/root/core.2",
                         "/var/lib/heartbeat/cores/core.9",
                         "/var/lib/heartbeat/crm/cib.xml",
                         "/var/lib/heartbeat/crm/cib.xml.sig",
                         "/var/lib/corosync/dangling",
                         "/var/lib/corosync/ringid_1",
                         "/var/lib/drbd/drbd-minor-0.lkbd",
                         "/var/lib/drbd_md/r0.md",
                         "/var/lib/pengine/pe-input-1.bz2",
                     }));
    EXPECT_TRUE(LogIs(node(), {}));
}

TEST_F(HaStateTest, LocalStateFilesGoToTheRemoverInPatternOrder) {
    MakeStateTree(node());
    std::vector<std::string> asked;
    EXPECT_EQ(ha_state::RemoveMatchingFiles(ha_state::LocalStatePatterns(),
                                            [&](const std::string& path) {
                                                asked.push_back(path);
                                                return true;
                                            }),
              1);
    const std::string run = kRun;
    // The paths keep the double slash that kRun ends with, so the expected texts must be built
    // from kRun too. "pacemaker.pid" before "corosync.pid" is not alphabetical: these two are in
    // pattern order, and "other.pid" beside them is not asked for.
    EXPECT_EQ(asked,
              (std::vector<std::string>{run + "pacemaker.pid", run + "corosync.pid",
                                        run + "crm/attrd.pid", run + "drbd/state",
                                        run + "heartbeat/hb.pid", run + "resource-agents/ra.state",
                                        run + "ha/monitor.pid", run + "ha/switch.lock"}));
}

// The patterns with "resource-agents/*" are those of the run state; with no files at all nothing
// is asked and the removal succeeds.
TEST_F(HaStateTest, NothingToRemove) {
    int calls = 0;
    auto count = [&](const std::string&) {
        ++calls;
        return true;
    };
    // No state tree was made, so a pattern without a match must yield no path at all. Passing the
    // pattern itself on to the remover would raise the count.
    EXPECT_EQ(ha_state::RemoveMatchingFiles(ha_state::CrmStatePatterns(), count), 1);
    EXPECT_EQ(ha_state::RemoveMatchingFiles(ha_state::LocalStatePatterns(), count), 1);
    EXPECT_EQ(calls, 0);
    // The real cleaners treat the same situation as success, which makes it possible to clean
    // twice.
    EXPECT_EQ(HACleanCrmState(), 1);
    EXPECT_EQ(HACleanLocalState(), 1);
}

// A file the remover cannot remove is reported; the files after it are still removed.
TEST_F(HaStateTest, FailedRemovalIsReportedAndTheOthersGoOn) {
    MakeStateTree(node());
    std::vector<std::string> asked;
    EXPECT_EQ(ha_state::RemoveMatchingFiles(ha_state::CrmStatePatterns(),
                                            [&](const std::string& path) {
                                                asked.push_back(path);
                                                // The message is built from errno as the remover
                                                // leaves it: EACCES gives "Permission denied". It is
                                                // set on successful calls too, and those must not be
                                                // reported.
                                                errno = EACCES;
                                                return path != "/var/lib/heartbeat/crm/cib.xml";
                                            }),
              0);
    // The state tree has ten matching files, the ones listed in the pattern-order test. The
    // failure at the fourth stops none of the later ones, but it alone turns the result to 0.
    EXPECT_EQ(asked.size(), 10u);
    EXPECT_TRUE(LogIs(node(), {"[HA-ERROR] ha: Failed to remove /var/lib/heartbeat/crm/cib.xml: "
                               "Permission denied"}));
}

// Many files: removed one by one, no command line to outgrow.
TEST_F(HaStateTest, ManyFilesAreAllAskedFor) {
    for (int i = 0; i < 3000; ++i) {
        node().WriteFile("/var/lib/pengine/pe-input-" + std::to_string(i) + ".bz2", "x");
    }
    // A set drops repeated paths, so a size of 3000 means 3000 different files. Their order is
    // left unchecked: sorted as text, "pe-input-10" comes before "pe-input-2".
    std::set<std::string> asked;
    EXPECT_EQ(ha_state::RemoveMatchingFiles(ha_state::CrmStatePatterns(),
                                            [&](const std::string& path) {
                                                asked.insert(path);
                                                return true;
                                            }),
              1);
    EXPECT_EQ(asked.size(), 3000u);
    // The recorder above removed nothing, so the real cleaner still has all 3000 files to remove.
    EXPECT_EQ(HACleanCrmState(), 1);
    EXPECT_TRUE(node().Entries("/var/lib/pengine").empty());
}

TEST_F(HaStateTest, CleanCrmStateRemovesTheFilesForReal) {
    MakeStateTree(node());
    EXPECT_EQ(HACleanCrmState(), 1);
    // The folder "root" stays although its files are gone: folders are not removed, only the files
    // in them that a pattern takes.
    EXPECT_EQ(node().Entries("/var/lib/heartbeat/cores"),
              (std::vector<std::string>{".hidden", "root"}));
    EXPECT_TRUE(node().Entries("/var/lib/heartbeat/cores/root").empty());
    EXPECT_TRUE(node().Entries("/var/lib/heartbeat/crm").empty());
    // Empty only if the dangling link was removed along with the ordinary file.
    EXPECT_TRUE(node().Entries("/var/lib/corosync").empty());
    EXPECT_EQ(node().Entries("/var/lib/drbd"), (std::vector<std::string>{"sub"}));
    EXPECT_TRUE(node().Exists("/var/lib/drbd/sub/deep"));
    EXPECT_TRUE(node().Entries("/var/lib/drbd_md").empty());
    EXPECT_TRUE(node().Entries("/var/lib/pengine").empty());
    EXPECT_TRUE(node().Exists("/var/lib/other/keep"));
    // The run state is not the cluster manager's.
    EXPECT_TRUE(node().Exists(std::string(kRun) + "pacemaker.pid"));
    EXPECT_TRUE(LogIs(node(), {}));
}

TEST_F(HaStateTest, CleanLocalStateRemovesTheFilesForReal) {
    MakeStateTree(node());
    EXPECT_EQ(HACleanLocalState(), 1);
    const std::string run = kRun;
    // Of the top-level files only "other.pid" is left. The five folders stay, four of them
    // emptied.
    EXPECT_EQ(node().Entries(run), (std::vector<std::string>{"crm", "drbd", "ha", "heartbeat",
                                                             "other.pid", "resource-agents"}));
    EXPECT_TRUE(node().Entries(run + "crm").empty());
    EXPECT_TRUE(node().Entries(run + "drbd").empty());
    EXPECT_TRUE(node().Entries(run + "heartbeat").empty());
    EXPECT_TRUE(node().Entries(run + "resource-agents").empty());
    EXPECT_EQ(node().Entries(run + "ha"), (std::vector<std::string>{"keep.conf"}));
    // The reverse of the check in the previous test: each of the two cleaners leaves the other's
    // files alone.
    EXPECT_TRUE(node().Exists("/var/lib/heartbeat/crm/cib.xml"));
}

// ---- Configuration files ---------------------------------------------------------------------

TEST_F(HaStateTest, ConfigurationFilesMustAllExist) {
    const std::vector<std::string> files = {
        "/usr/quel/etc/packages/Pairvault/corosync/authkey",
        "/usr/quel/etc/packages/Pairvault/corosync/corosync.conf",
        "/usr/quel/etc/packages/Pairvault/ha.conf"};
    EXPECT_EQ(HACheckConfFile(), 0);
    // One letter is enough as content, since only the presence of the files is checked.
    for (const std::string& file : files) {
        node().WriteFile(file, "x");
    }
    EXPECT_EQ(HACheckConfFile(), 1);
    // Takes away one file at a time and puts it back, so that in each round exactly one is
    // missing. A check that forgot one of the three would still return 1 in that file's round.
    for (const std::string& missing : files) {
        SCOPED_TRACE(missing);
        node().Remove(missing);
        EXPECT_EQ(HACheckConfFile(), 0);
        node().WriteFile(missing, "x");
    }
}

// ---- Host names ------------------------------------------------------------------------------

TEST_F(HaStateTest, SetHostnameCheckedFindsTheNameAtTheFirstCheck) {
    WriteSystem(R"({"hostname":"nas-left","model":"QN-1"})");
    // An empty log afterwards shows that no attempt failed, since each failed setting or check
    // writes a line.
    EXPECT_EQ(HASetHostnameChecked("pair-one"), 0);
    EXPECT_EQ(SystemHostname(), "pair-one");
    EXPECT_TRUE(LogIs(node(), {}));
}

// A name the system refuses: set and checked 3 times, then reported.
TEST_F(HaStateTest, RefusedHostnameIsTriedThreeTimesAndReported) {
    WriteSystem(R"({"hostname":"nas-left"})");
    // Both texts stop inside the bracket, because only the beginning of each line is compared;
    // what follows may differ.
    const std::string set = "[HA-ERROR] ha: Failed to set hostname [0x0D00 ";
    const std::string check = "[HA-ERROR] ha: Failed to check hostname [0x0D00 ";
    EXPECT_EQ(HASetHostnameChecked("bad_name"), -1);
    EXPECT_EQ(SystemHostname(), "nas-left");
    const std::vector<std::string> lines = node().LogLines();
    ASSERT_EQ(lines.size(), 7u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(quelha_test::WithoutLineNumber(lines[2 * i]).rfind(set, 0), 0u) << lines[2 * i];
        EXPECT_EQ(quelha_test::WithoutLineNumber(lines[2 * i + 1]).rfind(check, 0), 0u)
            << lines[2 * i + 1];
    }
    EXPECT_EQ(quelha_test::WithoutLineNumber(lines[6]),
              "[HA-ERROR] ha: Failed to change hostname to bad_name after 3 checks");
}

// The longest name the system takes is found at the first check; without a name nothing is set.
TEST_F(HaStateTest, LongestHostnameAndNoName) {
    WriteSystem(R"({"hostname":"nas-left"})");
    // The temporary string lives until the end of the full expression, so its c_str() stays valid
    // during the call.
    EXPECT_EQ(HASetHostnameChecked(std::string(63, 'a').c_str()), 0);
    EXPECT_EQ(SystemHostname(), std::string(63, 'a'));
    // Null is refused at once and without a log line; the check of the empty log below covers this
    // call too.
    EXPECT_EQ(HASetHostnameChecked(nullptr), -1);
    EXPECT_EQ(SystemHostname(), std::string(63, 'a'));
    EXPECT_TRUE(LogIs(node(), {}));
}

// A broken system document: neither set nor read, reported after the third check.
TEST_F(HaStateTest, BrokenSystemDocument) {
    WriteSystem("{broken");
    EXPECT_EQ(HASetHostnameChecked("pair"), -1);
    // A document that cannot be parsed must stay as it was, byte for byte, and not be replaced by
    // a new one holding just the name.
    EXPECT_EQ(node().ReadFile("/.platform/system.json"), "{broken");
    // The same count as for a refused name: two lines in each of three rounds and the closing
    // report.
    EXPECT_EQ(node().LogLines().size(), 7u);
}

TEST_F(HaStateTest, SetHostnameOriginalAndHA) {
    WriteSystem(R"({"hostname":"pair"})");
    // The node's own name is taken from the node state, because the system document already holds
    // the cluster's name at this point.
    node().SetNodeField("local", "hostname", "nas-left");
    EXPECT_EQ(HASetHostnameOriginal(), 0);
    EXPECT_EQ(SystemHostname(), "nas-left");
    WriteHaConf("ha_hostname=pair-cluster\n");
    EXPECT_EQ(HASetHostnameHA(), 0);
    EXPECT_EQ(SystemHostname(), "pair-cluster");
    EXPECT_TRUE(LogIs(node(), {}));
}

TEST_F(HaStateTest, HostnamesThatCannotBeRead) {
    WriteSystem(R"({"hostname":"nas-left"})");
    // Neither source has been set: no host name for the local node and no ha.conf. Both calls must
    // give up before they touch the system's name.
    EXPECT_EQ(HASetHostnameOriginal(), -1);
    EXPECT_EQ(HASetHostnameHA(), -1);
    EXPECT_TRUE(LogIs(node(), {"[HA-ERROR] ha: Failed to get local host name",
                               "[HA-ERROR] ha: Failed to get ha host name"}));
    EXPECT_EQ(SystemHostname(), "nas-left");
}

TEST_F(HaStateTest, SaveHostnameWritesTheNameWithoutLineEnd) {
    WriteSystem(R"({"hostname":"nas-left"})");
    // The cluster's name differs from the system's, which is the condition for saving it.
    WriteHaConf("ha_hostname=pair\n");
    node().MakeDir("/var/lib/ha");
    EXPECT_EQ(HACrmSaveHostname(), 0);
    EXPECT_EQ(node().ReadFile("/var/lib/ha/ha.hostname.original"), "nas-left");
    // Overwritten whole by a shorter name.
    WriteSystem(R"({"hostname":"n2"})");
    // Writing over the old content without cutting it would leave "n2s-left".
    EXPECT_EQ(HACrmSaveHostname(), 0);
    EXPECT_EQ(node().ReadFile("/var/lib/ha/ha.hostname.original"), "n2");
    // No temporary file may stay behind in the folder after a successful save.
    EXPECT_EQ(node().Entries("/var/lib/ha"),
              (std::vector<std::string>{"ha.hostname.original", "sync"}));
    EXPECT_TRUE(LogIs(node(), {}));
}

// Without the cluster's name the node's name is kept all the same.
TEST_F(HaStateTest, SaveHostnameWithoutClusterName) {
    WriteSystem(R"({"hostname":"nas-left"})");
    node().MakeDir("/var/lib/ha");
    // There is no ha.conf, so the comparison with the cluster's name cannot be made. This does not
    // count as a failure and is not a reason to skip the save.
    EXPECT_EQ(HACrmSaveHostname(), 0);
    EXPECT_EQ(node().ReadFile("/var/lib/ha/ha.hostname.original"), "nas-left");
}

// Once the system carries the cluster's name, saving it would overwrite the only copy of the
// node's own name. The file therefore keeps "nas-left", and the call returns 0 even though it logs
// at error level.
TEST_F(HaStateTest, SaveHostnameSkipsTheClusterName) {
    WriteSystem(R"({"hostname":"pair"})");
    WriteHaConf("ha_hostname=pair\n");
    node().WriteFile("/var/lib/ha/ha.hostname.original", "nas-left");
    EXPECT_EQ(HACrmSaveHostname(), 0);
    EXPECT_EQ(node().ReadFile("/var/lib/ha/ha.hostname.original"), "nas-left");
    EXPECT_TRUE(LogIs(node(), {"[HA-ERROR] ha: Hostname is the same as HA name, skip to save it"}));
}

TEST_F(HaStateTest, SaveHostnameFailures) {
    // No host name to read.
    EXPECT_EQ(HACrmSaveHostname(), -1);
    const std::vector<std::string> lines = node().LogLines();
    ASSERT_EQ(lines.size(), 1u);
    // Only the beginning is compared, up to the "0x" of the code in the bracket.
    EXPECT_EQ(quelha_test::WithoutLineNumber(lines[0]).rfind("[HA-ERROR] ha: Failed to get host "
                                                             "name [0x",
                                                             0),
              0u)
        << lines[0];
    // No folder to write into.
    std::filesystem::remove_all(node().Path("/var/lib/ha"));
    node().ClearLog();
    WriteSystem(R"({"hostname":"nas-left"})");
    // The folder is not created on demand: a caller has to make it before saving.
    EXPECT_EQ(HACrmSaveHostname(), -1);
    EXPECT_TRUE(LogIs(node(), {"[HA-ERROR] ha: Failed to open host name original file"}));
    EXPECT_FALSE(node().Exists("/var/lib/ha/ha.hostname.original"));
    // A folder in the way of the file: written out, but it cannot take the file's place.
    node().MakeDir("/var/lib/ha/ha.hostname.original/in-the-way");
    node().ClearLog();
    EXPECT_EQ(HACrmSaveHostname(), -1);
    EXPECT_TRUE(LogIs(node(), {"[HA-ERROR] ha: Failed to save host name"}));
    // What was written out is removed again after the failure. "sync" is missing here because the
    // whole folder was deleted above.
    EXPECT_EQ(node().Entries("/var/lib/ha"), std::vector<std::string>{"ha.hostname.original"});
}

// ---- Support-form log ------------------------------------------------------------------------

TEST_F(HaStateTest, SupportFormLogSwitch) {
    EXPECT_TRUE(HASetSupportFormLog(true));
    // The file is compared as a whole, with its line feed, so the switch is stored as a JSON
    // boolean and not as a string or a number.
    EXPECT_EQ(node().ReadFile("/.platform/support_form.json"), "{\"filter_Pairvault\":true}\n");
    EXPECT_TRUE(HASetSupportFormLog(false));
    EXPECT_EQ(node().ReadFile("/.platform/support_form.json"), "{\"filter_Pairvault\":false}\n");
    node().WriteFile("/.platform/support_form.json", "{broken");
    // A document that cannot be parsed makes the call fail and is not overwritten, as with the
    // system document.
    EXPECT_FALSE(HASetSupportFormLog(true));
    EXPECT_EQ(node().ReadFile("/.platform/support_form.json"), "{broken");
}

// The field must be the JSON boolean true: the string "true" and the number 1 do not count. The
// array, null and string replies show that the reply's type has to be checked before the field is
// looked up, as jsoncpp does not allow a lookup by name in an array or a string.
TEST(HaStateReplyTest, OnlySuccessTrueSucceeds) {
    struct Case {
        const char* text;
        bool ok;
    };
    const std::vector<Case> cases = {
        {R"({"success":true})", true},
        {R"({"success":true,"data":{}})", true},
        {R"({"success":false,"error":{"code":100}})", false},
        {R"({"success":"true"})", false},
        {R"({"success":1})", false},
        {R"({})", false},
        {R"([true])", false},
        {R"(null)", false},
        {R"("success")", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Json::Value value;
        std::istringstream in(c.text);
        in >> value;
        EXPECT_EQ(ha_state::SupportFormReplySucceeded(value), c.ok);
    }
}

}  // namespace
