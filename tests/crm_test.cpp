// The pair's Pacemaker configuration (unit "crm"): the default script, its loading and erasing,
// the resource list; and the moves of the resources with the waits on the cluster manager.
//
// The script is compared with its golden text and loaded into a CIB file by the real crmsh. The
// package's crm and its crm_resource --list are stand-ins (tests/support/pacemaker_support.h
// says why); cibadmin and every other call of crm_resource are Debian's real tools.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <stdlib.h>

#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <quelha/crm.h>
#include <quelplatform/hacore.h>
#include <quelplatform/quelenv.h>

#include "crm_support.h"
#include "golden_support.h"
#include "internal/crm_internal.h"
#include "log_support.h"
#include "node_root.h"
#include "pacemaker_support.h"
#include "pair_support.h"
#include "records_support.h"

using QUEL::HA::Lib::Crm;
using quelha_test::LogIs;
using quelha_test::NodeTest;

namespace {

// These paths serve twice: the tests install their fakes under them, and they are the first word
// of each expected call, so both uses have to stay in step with the path that Crm runs.
const std::string kCrm = "/var/packages/Pairvault/target/usr/bin/crm";
const std::string kCrmResource = "/var/packages/Pairvault/target/usr/bin/crm_resource";
const std::string kCibadmin = "/var/packages/Pairvault/target/usr/bin/cibadmin";
// A path inside the node root. What goes to the host's own calls, or shows up as an argument of a
// logged call, is node().Path(kScript) instead.
const char* const kScript = "/tmp/crm_conf.xml";

using Calls = std::vector<std::vector<std::string>>;

// The default script as written by hand from the layout of the configuration, "%s" for the
// ping server's address.
std::string Golden(const std::string& address) {
    // Just the first "%s" is filled in. EXPECT is used because gtest's ASSERT macros return
    // without a value and so do not compile in a function that returns a string; without the
    // placeholder the test fails and the text comes back unchanged.
    std::string content = quelha_test::ReadGolden("crm/crm_conf.xml");
    const size_t at = content.find("%s");
    EXPECT_NE(std::string::npos, at);
    if (at != std::string::npos) {
        content.replace(at, 2, address);
    }
    return content;
}

// Base fixture for the script, list and loading tests: a pair whose conf file names alpha as the
// local node and beta as the remote one. A test that calls WriteConf again replaces both names,
// which is how the cases with a missing name are made.
class CrmTest : public NodeTest {
  protected:
    void SetUp() override {
        NodeTest::SetUp();
        SetPair();
        WriteConf("local_server_name=alpha\nremote_server_name=beta\n");
    }
    void SetPingServer(const std::string& address) { node().SetNodeField("ping_server", address); }
    // The stand-ins of the package's crm and crm_resource --list, the real cibadmin and the
    // real crm_resource for everything else, on a fresh CIB file.
    void InstallTools() {
        // A test that needs a different fake calls this first and then InstallFakeTool for the
        // same path, so that its own tool is the one left in place.
        quelha_test::InstallPackageCrm(node());
        quelha_test::InstallPackageCrmResource(node());
        quelha_test::InstallRealPacemakerTool(node(), "cibadmin", quelha_test::kHostCibadmin);
        quelha_test::MakeCib(node(), {"alpha", "beta"});
    }
    mode_t Mode(const std::string& path) {
        struct stat st;
        // lstat reports a symbolic link itself rather than its target, so a link left at the path
        // cannot pass for the file. The mask drops the file type bits and keeps the permissions
        // with the setuid, setgid and sticky bits.
        EXPECT_EQ(0, lstat(node().Path(path).c_str(), &st)) << path;
        return st.st_mode & 07777;
    }
};

// ---- The default script -----------------------------------------------------------------------

TEST_F(CrmTest, DefaultScriptIsTheGoldenTextWithThePingServer) {
    SetPingServer("192.168.1.254");
    // The return value is the number of primitives in the script, not a status: 10 here, the same
    // ten that the crmsh test below looks up in the CIB.
    EXPECT_EQ(10, Crm::ConfPrepareDefault());
    EXPECT_EQ(Golden("192.168.1.254"), node().ReadFile(kScript));
    EXPECT_EQ(0600u, Mode(kScript));
    EXPECT_TRUE(LogIs(node(), {}));
}

TEST_F(CrmTest, DefaultScriptFallsBackToNoPingServer) {
    struct Case {
        const char* name;
        const char* stored;  // "ping_server" of the HA core, nullptr: none
    };
    // The values come close to an IPv4 address in different ways: valid text followed by more,
    // which would end the quoted value in the script, a fifth group (19 characters, where a dotted
    // IPv4 address has at most 15), or an octet of 256. None may reach the script, not even in
    // part.
    const Case cases[] = {
        {"none", nullptr},
        {"not an address", "ping.example"},
        {"an address and more", "10.0.0.1\" op start interval=\"0"},
        {"an IPv6 address", "fe80::1"},
        {"too long for the buffer", "192.168.100.100.100"},
        {"an octet above 255", "10.0.0.256"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Nothing removes a stored address between the passes, so the case without one works only
        // as the first of the table.
        if (c.stored != nullptr) {
            SetPingServer(c.stored);
        }
        node().ClearLog();
        // A missing or unusable address is no failure: the script is still complete with its ten
        // resources, the loopback address stands in, and the one trace is the error line.
        EXPECT_EQ(10, Crm::ConfPrepareDefault());
        EXPECT_EQ(Golden("127.0.0.1"), node().ReadFile(kScript));
        EXPECT_TRUE(LogIs(node(), {"[HA-ERROR] crm: Failed to get ping server ip"}));
    }
}

TEST_F(CrmTest, DefaultScriptIsANewFileOfItsOwn) {
    SetPingServer("192.168.1.254");
    // An older, longer file with other permissions.
    node().WriteFile(kScript, std::string(10000, 'x'), 0644);
    // Writing over the old file in place would show here twice: without truncation, x characters
    // would remain behind the script, and the mode would still be 0644.
    EXPECT_EQ(10, Crm::ConfPrepareDefault());
    EXPECT_EQ(Golden("192.168.1.254"), node().ReadFile(kScript));
    EXPECT_EQ(0600u, Mode(kScript));
    // A link at the path is replaced, never followed.
    node().WriteFile("/var/lib/ha/victim", "keep");
    node().Remove(kScript);
    // An ASSERT, because without the link the checks below would pass without having tested
    // anything. Both ends go through Path(), so the link points at the victim inside the node
    // root.
    ASSERT_EQ(0, symlink(node().Path("/var/lib/ha/victim").c_str(), node().Path(kScript).c_str()));
    EXPECT_EQ(10, Crm::ConfPrepareDefault());
    EXPECT_EQ("keep", node().ReadFile("/var/lib/ha/victim"));
    struct stat st;
    // With stat instead of lstat, a surviving link to the victim would also count as a regular
    // file.
    ASSERT_EQ(0, lstat(node().Path(kScript).c_str(), &st));
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(Golden("192.168.1.254"), node().ReadFile(kScript));
    EXPECT_TRUE(LogIs(node(), {}));
}

TEST_F(CrmTest, DefaultScriptThatCannotBeWrittenLeavesNothing) {
    // The path cannot be created: a folder stands there.
    node().MakeDir("/tmp/crm_conf.xml/inside");
    // No ping server is set, so the fallback line comes first. Removing the folder then fails with
    // "Is a directory", and the creation is still tried and fails because the path exists, which
    // gives three lines for one call.
    EXPECT_EQ(-1, Crm::ConfPrepareDefault());
    EXPECT_TRUE(LogIs(node(), {"[HA-ERROR] crm: Failed to get ping server ip",
                               "[HA-ERROR] crm: Failed to remove /tmp/crm_conf.xml: Is a directory",
                               "[HA-ERROR] crm: Failed to fopen /tmp/crm_conf.xml: File exists"}));
    // The path has to be free again, or the next part would fail on the folder and never reach the
    // write.
    quelenv::node::RemoveAll("/tmp/crm_conf.xml");
    // A write that fails (the process may make no file larger than 2 KiB; the script is larger).
    node().ClearLog();
    // The limit is lowered in a child process, because it would otherwise hold for the rest of the
    // test program, and an ordinary process cannot raise a hard limit again.
    const int status = quelha_test::RunInChild([]() {
        // The default action of SIGXFSZ ends the process. With the signal ignored, the write
        // returns the error EFBIG instead, which is the "File too large" in the expected log.
        signal(SIGXFSZ, SIG_IGN);
        struct rlimit limit = {2048, 2048};
        setrlimit(RLIMIT_FSIZE, &limit);
        // The result becomes an exit status: 0 when ConfPrepareDefault returned -1 as it should, 1
        // for anything else.
        return Crm::ConfPrepareDefault() == -1 ? 0 : 1;
    });
    EXPECT_EQ(0, status);
    // The file could be created and could take up to 2048 bytes before the write failed, so its
    // absence shows that the partial script was removed.
    EXPECT_FALSE(node().Exists(kScript));
    EXPECT_TRUE(
        LogIs(node(), {"[HA-ERROR] crm: Failed to get ping server ip",
                       "[HA-ERROR] crm: Failed to write /tmp/crm_conf.xml: File too large"}));
}

// crmsh takes the script whole: the ten resources are in the CIB afterwards.
TEST_F(CrmTest, DefaultScriptIsAConfigurationThatCrmshLoads) {
    SetPingServer("192.168.1.254");
    ASSERT_EQ(10, Crm::ConfPrepareDefault());
    quelha_test::MakeCib(node(), {"alpha", "beta"});
    // The size of the host's crmsh log is taken before the load and compared at the end. On a host
    // without that log the comparison is skipped.
    struct stat hostLog;
    const bool hostLogExists = stat("/var/log/crmsh/crmsh.log", &hostLog) == 0;
    std::string out;
    // The script goes straight to crmsh, without Crm::ConfInit and its retries, so an error in the
    // script's syntax shows with crmsh's own output.
    EXPECT_EQ(0, quelha_test::RunCrmsh(node(), kScript, &out)) << out;
    std::string cib;
    ASSERT_EQ(0, quelha_test::RunProgram(
                     {quelha_test::kHostCibadmin, "--query", "--scope", "resources"}, &cib));
    // A primitive inside a set or clone has the name of its container with an underscore added:
    // CONF_SYNC_ is the primitive, CONF_SYNC the set around it.
    const char* const primitives[] = {
        "DUMMY_START", "DUMMY_END",        "SERV",        "FS", "IP", "CONF_SYNC_", "INFO_SET_",
        "DRBD_",       "CHECKPOINT_LAST_", "PING_SERVER_"};
    for (const char* id : primitives) {
        // The closing quote belongs to the search text. Without it, an id would also match a
        // longer one that merely begins with it.
        EXPECT_NE(std::string::npos, cib.find("<primitive id=\"" + std::string(id) + "\""))
            << id << "\n"
            << cib;
    }
    // crmsh 4.4 writes a master/slave set as Pacemaker's (deprecated) "master" element.
    const char* const sets[] = {"CONF_SYNC", "INFO_SET", "DRBD", "CHECKPOINT_LAST"};
    for (const char* id : sets) {
        EXPECT_NE(std::string::npos, cib.find("<master id=\"" + std::string(id) + "\"")) << id;
    }
    EXPECT_NE(std::string::npos, cib.find("<clone id=\"PING_SERVER\""));
    // The address in the CIB shows that it survived crmsh's parsing as a parameter value, beyond
    // being present in the script.
    EXPECT_NE(std::string::npos, cib.find("value=\"192.168.1.254\""));
    std::string constraints;
    ASSERT_EQ(0,
              quelha_test::RunProgram(
                  {quelha_test::kHostCibadmin, "--query", "--scope", "constraints"}, &constraints));
    EXPECT_NE(std::string::npos, constraints.find("id=\"COLOCATION\"")) << constraints;
    EXPECT_NE(std::string::npos, constraints.find("id=\"ORDER\""));
    EXPECT_NE(std::string::npos, constraints.find("id=\"ORDER_START\""));
    // Pacemaker itself finds the configuration valid.
    std::string verify;
    EXPECT_EQ(0, quelha_test::RunProgram(
                     {"/usr/sbin/crm_verify", "--xml-file", node().Path(quelha_test::kCibNodePath)},
                     &verify))
        << verify;
    // crmsh's log went to the node root, not to the host's.
    EXPECT_TRUE(node().Exists("/var/log/crmsh/crmsh.log"));
    if (hostLogExists) {
        struct stat after;
        ASSERT_EQ(0, stat("/var/log/crmsh/crmsh.log", &after));
        EXPECT_EQ(hostLog.st_size, after.st_size);
    }
}

// ---- The resource list --------------------------------------------------------------------------

TEST_F(CrmTest, ResourceListOfThePackagesTool) {
    // One output of the listing tool and what a single read makes of it: the number of distinct
    // ids, the ids, and the warnings logged on the way.
    struct Case {
        const char* name;
        const char* output;
        int count;
        std::set<std::string> ids;
        std::vector<std::string> log;
    };
    // For a set or clone, the id is the name in the brackets: "Master/Slave Set: DRBD [DRBD_]"
    // gives DRBD_, and the indented member lines add nothing. A plain line gives the word up to
    // the next blank. Duplicates count once, and the "NO resources configured" line ends the
    // reading, so FS after it is not seen. Lines that begin with one blank but yield no name are
    // logged and skipped, while empty and short ones are skipped silently.
    const Case cases[] = {
        {"nothing configured", "NO resources configured\n", 0, {}, {}},
        {"the ten of the pair",
         " DUMMY_START\t(ocf::quelvane:Dummy):\tStarted alpha\n"
         " DUMMY_END\t(ocf::quelvane:Dummy):\tStarted alpha\n"
         " SERV\t(ocf::quelvane:ocf_wrapper_serv):\tStarted alpha\n"
         " FS\t(ocf::quelvane:ocf_wrapper_fs):\tStarted alpha\n"
         " IP\t(ocf::quelvane:IPaddr2):\tStarted alpha\n"
         " Master/Slave Set: CONF_SYNC [CONF_SYNC_]\n"
         "     Masters: [ alpha ]\n"
         "     Slaves: [ beta ]\n"
         " Master/Slave Set: INFO_SET [INFO_SET_]\n"
         "     Masters: [ alpha ]\n"
         " Master/Slave Set: DRBD [DRBD_]\n"
         "     Masters: [ alpha ]\n"
         " Master/Slave Set: CHECKPOINT_LAST [CHECKPOINT_LAST_]\n"
         "     Masters: [ alpha ]\n"
         " Clone Set: PING_SERVER [PING_SERVER_]\n"
         "     Started: [ alpha beta ]\n",
         10,
         {"DUMMY_START", "DUMMY_END", "SERV", "FS", "IP", "CONF_SYNC_", "INFO_SET_", "DRBD_",
          "CHECKPOINT_LAST_", "PING_SERVER_"},
         {}},
        {"a set alone",
         " Master/Slave Set: DRBD [DRBD_]\n     Masters: [ alpha ]\n",
         1,
         {"DRBD_"},
         {}},
        {"the same id twice", " IP (ocf::quelvane:IPaddr2): Started\n IP again\n", 1, {"IP"}, {}},
        {"the end of the list", " IP (x)\nNO resources configured\n FS (x)\n", 1, {"IP"}, {}},
        {"empty and short lines", "\n \nx\n IP (x)\n", 1, {"IP"}, {}},
        {"lines that name nothing",
         " LONELY\n Clone Set: PING_SERVER PING_SERVER_\n Master/Slave Set: X [\n"
         " Clone Set: [] \n FS (x)\n",
         1,
         {"FS"},
         {"[HA-WARN] crm: Unexpected output:  LONELY",
          "[HA-WARN] crm: Unexpected output:  Clone Set: PING_SERVER PING_SERVER_",
          "[HA-WARN] crm: Unexpected output:  Master/Slave Set: X [",
          "[HA-WARN] crm: Unexpected output:  Clone Set: [] "}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        node().ClearLog();
        // The text passes through a file, so its tabs, brackets and blank lines need no quoting in
        // the shell command of the fake tool.
        node().WriteFile("/.platform/list-output", c.output);
        node().InstallFakeTool(kCrmResource, "cat \"$QUELHA_ROOT/.platform/list-output\"");
        // The entry put in beforehand has to disappear: a successful read replaces the set and
        // does not add to it.
        std::set<std::string> ids = {"before"};
        EXPECT_EQ(c.count, Crm::GetResources(ids));
        EXPECT_EQ(c.ids, ids);
        EXPECT_EQ(c.count, Crm::GetResourceCount());
        // GetResources and GetResourceCount each run the tool and read its output, so the warnings
        // of a case appear twice in a row. For the last case this makes four lines into eight.
        EXPECT_TRUE(LogIs(
            node(), c.log.empty() ? c.log : [&]() {
                std::vector<std::string> twice = c.log;
                twice.insert(twice.end(), c.log.begin(), c.log.end());
                return twice;
            }()));
    }
}

TEST_F(CrmTest, ResourceListThatFailsIsNoEmptyConfiguration) {
    // The output alone would mean an empty configuration, and a count of 0 is what the erase waits
    // for. The exit code has to win, so that a failing tool is not taken for a finished erase.
    node().InstallFakeTool(kCrmResource, "echo 'NO resources configured'; exit 1");
    std::set<std::string> ids = {"before"};
    EXPECT_EQ(-1, Crm::GetResources(ids));
    // On failure the caller's set keeps its old content, in contrast to a successful read.
    EXPECT_EQ(std::set<std::string>{"before"}, ids);
    EXPECT_EQ(-1, Crm::GetResourceCount());
    // With the tool gone the failure is a different one: it cannot be executed at all, which gives
    // the third log line its own text.
    node().Remove(kCrmResource);
    EXPECT_EQ(-1, Crm::GetResources(ids));
    EXPECT_EQ(std::set<std::string>{"before"}, ids);
    const std::vector<std::string> lines = node().LogLines();
    ASSERT_EQ(3u, lines.size());
    // The lines are compared whole, with the source line number in them, so both functions have to
    // report the failure from the same place in the code.
    EXPECT_EQ(lines[0], lines[1]);
    // The logged code is the raw wait status, not the exit code: exit 1 sits in the high byte, and
    // 1 * 256 is 0x100.
    EXPECT_EQ(quelha_test::WithoutLineNumber(lines[0]),
              "[HA-ERROR] crm: /var/packages/Pairvault/target/usr/bin/crm_resource --list failed "
              "with exit code 0x100");
    EXPECT_NE(std::string::npos,
              lines[2].find("Failed to execute /var/packages/Pairvault/target/usr/bin/"
                            "crm_resource [0x"));
    // While the cluster stack does not run, the tool is not asked.
    node().WriteFile("/.platform/calls.log", "");
    node().SetNodeField("running", false);
    EXPECT_EQ(-1, Crm::GetResourceCount());
    EXPECT_TRUE(node().Calls().empty());
}

// The member lines below a set begin with several blanks; a line that begins with one blank is
// the set itself.
TEST_F(CrmTest, ResourceListReaderOnAnyStream) {
    // The first line has the form of a resource, but its name is 5000 characters long. It is
    // dropped with a single log line, not one for each piece read, and the reading goes on with
    // the next line, so IP is still found.
    node().WriteFile("/tmp/ha/list", std::string(" ") + std::string(5000, 'A') + " (x)\n IP (x)\n");
    FILE* in = quelenv::node::OpenStream("/tmp/ha/list", "r");
    ASSERT_NE(nullptr, in);
    std::set<std::string> ids;
    EXPECT_EQ(1, crm_internal::ReadResourceList(in, ids));
    // The reader leaves the stream open on success as well as on failure, and closing it stays
    // with the caller.
    fclose(in);
    EXPECT_EQ(std::set<std::string>{"IP"}, ids);
    EXPECT_EQ(1u, node().LogLines().size());
    // A stream at its end cannot be read.
    node().WriteFile("/tmp/ha/empty", "");
    in = quelenv::node::OpenStream("/tmp/ha/empty", "r");
    ASSERT_NE(nullptr, in);
    // An empty file that was just opened is not yet at its end for stdio. This read sets the
    // end-of-file flag, which is the state the reader has to refuse.
    fgetc(in);
    ids = {"before"};
    EXPECT_EQ(-1, crm_internal::ReadResourceList(in, ids));
    fclose(in);
    EXPECT_EQ(std::set<std::string>{"before"}, ids);
    EXPECT_TRUE(node().LogContains("[HA-ERROR] crm:"));
    EXPECT_TRUE(node().LogContains("Failed to prepare input line stream"));
}

// ---- Loading and erasing ------------------------------------------------------------------------

TEST_F(CrmTest, ConfInitLoadsTheTenResources) {
    InstallTools();
    SetPingServer("192.168.1.254");
    // Something the full erase removes from the CIB.
    ASSERT_EQ(0,
              quelha_test::RunProgram({quelha_test::kHostCrmAttribute, "--type", "nodes", "--node",
                                       "alpha", "--name", "service", "--update", "stopped"}));
    // The argument asks for the full erase, which adds the cibadmin call and the standby of both
    // nodes to the plain erase and load.
    EXPECT_EQ(0, Crm::ConfInit(true));
    // The script is temporary: it is gone after a successful load, and the tests below expect the
    // same after a retry and after giving up.
    EXPECT_FALSE(node().Exists(kScript));
    // Vectors are compared, so the order counts too. It is the order in which ConfiguredResources
    // reports the ids, and it differs from that of the tables above.
    EXPECT_EQ(
        (std::vector<std::string>{"DUMMY_START", "DUMMY_END", "SERV", "FS", "IP", "CONF_SYNC_",
                                  "CHECKPOINT_LAST_", "INFO_SET_", "DRBD_", "PING_SERVER_"}),
        quelha_test::ConfiguredResources(node()));
    std::string cib;
    ASSERT_EQ(0, quelha_test::RunProgram({quelha_test::kHostCibadmin, "--query"}, &cib));
    // The crm erase is followed by cibadmin's erase of the whole CIB, and this node attribute is
    // the evidence that it took effect.
    EXPECT_EQ(std::string::npos, cib.find("stopped")) << cib;
    const Json::Value state = node().NodeState();
    EXPECT_TRUE(state["nodes"]["local"]["standby"].asBool());
    EXPECT_TRUE(state["nodes"]["remote"]["standby"].asBool());
    // The first listing belongs to the erase, whose wait ends at once because the count is already
    // 0. The second comes after the load and checks that the expected ten resources are there.
    const Calls expected = {
        {kCrm, "configure", "erase"}, {kCibadmin, "--erase", "--force"},
        {kCrmResource, "--list"},     {kCrm, "-f", node().Path(kScript)},
        {kCrmResource, "--list"},
    };
    EXPECT_EQ(expected, node().Calls());
    EXPECT_TRUE(LogIs(node(), {}));
}

TEST_F(CrmTest, ConfInitRetriesAFailedLoad) {
    InstallTools();
    SetPingServer("192.168.1.254");
    // The load fails a single time, so the first attempt is lost and the second succeeds.
    node().WriteFile("/.platform/crm-load-fails", "1");
    EXPECT_EQ(0, Crm::ConfInit(false));
    EXPECT_FALSE(node().Exists(kScript));
    EXPECT_EQ(10u, quelha_test::ConfiguredResources(node()).size());
    // A load that failed is still followed by a listing. The retry goes back to the load alone:
    // the erase at the top is not repeated, and the same script file is used again.
    const Calls expected = {
        {kCrm, "configure", "erase"},       {kCrmResource, "--list"},
        {kCrm, "-f", node().Path(kScript)}, {kCrmResource, "--list"},
        {kCrm, "-f", node().Path(kScript)}, {kCrmResource, "--list"},
    };
    EXPECT_EQ(expected, node().Calls());
    // One failure appears in two notations: the util line ends with the exit code 1, while the crm
    // line gives the raw wait status, 1 * 256 = 256.
    const std::vector<std::string> log = {
        "[HA-ERROR] util/util: execute drbd cmd failed: " + kCrm + " -f " + node().Path(kScript) +
            ". 1",
        "[HA-ERROR] crm: Failed to init default conf: 256",
        "[HA-ERROR] crm: Retry to init default conf",
    };
    EXPECT_TRUE(LogIs(node(), log));
    // Without the full erase nothing is put into standby.
    EXPECT_FALSE(node().NodeState()["nodes"]["local"]["standby"].asBool());
}

TEST_F(CrmTest, ConfInitGivesUpAfterThreeIncompleteLoads) {
    InstallTools();
    SetPingServer("192.168.1.254");
    // This load reports success but leaves one resource out. The exit code cannot reveal that; the
    // count of 9 against the script's 10 does.
    node().WriteFile("/.platform/crm-load-skip", "PING_SERVER");
    EXPECT_EQ(-1, Crm::ConfInit(false));
    EXPECT_FALSE(node().Exists(kScript));
    // Giving up does not clean up: the nine resources of the last load stay configured.
    EXPECT_EQ(9u, quelha_test::ConfiguredResources(node()).size());
    int loads = 0;
    for (const auto& call : node().Calls()) {
        // The size is tested before the second word is read, as a logged call may be shorter.
        loads += call.size() == 3 && call[1] == "-f" ? 1 : 0;
    }
    EXPECT_EQ(3, loads);
    // Three loads are one attempt and two retries, hence two retry lines before the final error.
    EXPECT_TRUE(LogIs(node(), {"[HA-ERROR] crm: Retry to init default conf",
                               "[HA-ERROR] crm: Retry to init default conf",
                               "[HA-ERROR] crm: Failed to init default conf after retry"}));
}

TEST_F(CrmTest, ConfInitWithoutAScriptLoadsNothing) {
    InstallTools();
    // A folder at the script's path makes ConfPrepareDefault fail, as in the test above, so
    // ConfInit has to stop before any load.
    node().MakeDir("/tmp/crm_conf.xml/inside");
    EXPECT_EQ(-1, Crm::ConfInit(false));
    for (const auto& call : node().Calls()) {
        // A call of a single word is treated as having an empty second one, which avoids reading
        // past its end.
        EXPECT_NE("-f", call.size() > 1 ? call[1] : "");
    }
    EXPECT_TRUE(node().LogContains("[HA-ERROR] crm:"));
    EXPECT_TRUE(node().LogContains("Failed to prepare default conf"));
}

// While the cluster stack does not run, the resource count never reaches 0: the erase waits
// its 122 polls of a second and logs its time-out.
TEST_F(CrmTest, ConfResetWaitsFor122PollsAtMost) {
    InstallTools();
    // A configuration that the erase does not empty.
    node().InstallFakeTool(kCrm, "exit 0");
    // The listing names one resource at each poll, so the count stays at 1 and the wait can end
    // only through its limit.
    node().InstallFakeTool(kCrmResource, "echo ' IP (x)'");
    const double start = quelenv::MonotonicNow();
    // The time-out is logged but is not a failure of the reset: the result is still 0.
    EXPECT_EQ(0, Crm::ConfReset(false));
    // 122 pauses of a second (the listings themselves take time too).
    EXPECT_GE(quelenv::MonotonicNow() - start, 122.0);
    int lists = 0;
    for (const auto& call : node().Calls()) {
        lists += call == std::vector<std::string>{kCrmResource, "--list"} ? 1 : 0;
    }
    // The number of listings fixes the limit from above, where the elapsed time only gives a lower
    // bound: one listing for each of the 122 polls, and none after the last.
    EXPECT_EQ(122, lists);
    EXPECT_TRUE(LogIs(node(), {"[HA-ERROR] crm: CrmGetResourceCount timeout"}));
}

// The full erase also removes the standby settings (here: a cibadmin that does so in the
// cluster manager's view): both nodes are put into standby again afterwards.
TEST_F(CrmTest, ConfResetPutsTheNodesIntoStandbyBeforeAndAfterTheFullErase) {
    // A conf file and the nodes it names. A node can be put into standby only under its configured
    // name, so each flag says whether that name is present.
    struct Case {
        const char* conf;
        bool local;
        bool remote;
    };
    const Case cases[] = {
        {"local_server_name=alpha\nremote_server_name=beta\n", true, true},
        {"local_server_name=alpha\n", true, false},
        {"remote_server_name=beta\n", false, true},
        {"", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.conf);
        InstallTools();
        WriteConf(c.conf);
        // The previous pass may have left a node in standby, which would make a missing standby
        // command look as if it had worked.
        node().SetNodeField("local", "standby", false);
        node().SetNodeField("remote", "standby", false);
        node().WriteFile("/.platform/standby-at-erase", "");
        // The fake tool records both standby values at the moment of the erase and then clears
        // them. The record proves the standby before the erase; the cleared state makes the one
        // set afterwards visible, since otherwise the first setting would simply still be there.
        // The quoted heredoc mark keeps the shell from changing the Python text.
        node().InstallFakeTool(kCibadmin,
                               "python3 - <<'PY'\n"
                               "import json, os\n"
                               "p = os.path.join(os.environ['QUELHA_ROOT'], '.platform')\n"
                               "s = json.load(open(os.path.join(p, 'node.json')))\n"
                               "open(os.path.join(p, 'standby-at-erase'), 'w').write(\n"
                               "    '%s %s' % (s['nodes']['local'].get('standby', False),\n"
                               "               s['nodes']['remote'].get('standby', False)))\n"
                               "for n in ('local', 'remote'):\n"
                               "    s['nodes'][n]['standby'] = False\n"
                               "json.dump(s, open(os.path.join(p, 'node.json'), 'w'))\n"
                               "PY");
        // A missing name is no error here, even when both are absent: the erase is done anyway and
        // the result is 0.
        EXPECT_EQ(0, Crm::ConfReset(true));
        // Python writes its booleans with a capital letter, so a conf file with the local name
        // alone gives "True False".
        const std::string before =
            std::string(c.local ? "True" : "False") + " " + (c.remote ? "True" : "False");
        EXPECT_EQ(before, node().ReadFile("/.platform/standby-at-erase"));
        const Json::Value state = node().NodeState();
        EXPECT_EQ(c.local, state["nodes"]["local"]["standby"].asBool());
        EXPECT_EQ(c.remote, state["nodes"]["remote"]["standby"].asBool());
    }
}

// ---- Moving the resources ---------------------------------------------------------------------

using quelha_test::NodeStateWatcher;
using quelha_test::SetResources;
using quelha_test::SetStatus;
using quelha_test::WatchStep;

// The log lines of the two waits of a migration: the first while the chain still runs on this
// node, the second while it does not yet run anywhere. The scripts below also count these lines to
// decide when to change the cluster state, so they have to match the log text exactly.
const char* const kLeaving = "checking migrate resource...";
const char* const kStarting = "Checking resource migration...";
const char* const kOffline =
    "Remote node isn't online (exclude warning online) when resource migrate";
// The resources that move together, under the names of their sets and not of the primitives inside
// them. PING_SERVER is left out, as it is a clone that runs on both nodes.
const std::vector<std::string> kChain = {"DUMMY_START", "DRBD", "FS",       "IP",
                                         "CONF_SYNC",   "SERV", "INFO_SET", "CHECKPOINT_LAST",
                                         "DUMMY_END"};

// The count must not be negative: the cast would turn it into a huge size.
std::vector<std::string> Repeat(int n, const std::string& line) {
    return std::vector<std::string>(static_cast<size_t>(n), line);
}

std::vector<std::string> Join(std::initializer_list<std::vector<std::string>> parts) {
    std::vector<std::string> all;
    for (const auto& part : parts) {
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

// Fixture for the moves and waits. It starts with the whole chain on this node and one DRBD
// resource file, so that the pair counts as having a space and the notice about a switchover
// without one stays away. No lsyncd runs by default, hence the consistency warning in most
// expected logs.
class MigrationTest : public CrmTest {
  protected:
    void SetUp() override {
        CrmTest::SetUp();
        quelha_test::InstallPackageCrm(node());
        node().WriteFile("/usr/quel/etc/packages/Pairvault/drbd.d/vg1-volume_1.res", "resource\n");
        SetChain("local");
    }
    // Any value other than "local" or "remote" leaves the chain running nowhere. Both nodes are
    // changed in one copy of the state that is written once, so no reader sees the chain on two
    // nodes or half moved.
    void SetChain(const std::string& where) {
        Json::Value state = node().NodeState();
        SetResources("local", where == "local" ? kChain : std::vector<std::string>())(state);
        SetResources("remote", where == "remote" ? kChain : std::vector<std::string>())(state);
        node().SetNodeState(state);
    }
    // The time scale of this test (the default is the fixture's); the watcher, forked later,
    // takes it too.
    void Scale(double scale) { setenv("QUELHA_TIME_SCALE", std::to_string(scale).c_str(), 1); }
    // The power log has one line for each reboot request, so its line count is the number of
    // reboots.
    int Reboots() {
        return static_cast<int>(
            quelha_test::TextLines(node().ReadFile("/.platform/power.log")).size());
    }
    // Leaves out the calls of other tools, so a test can state the exact migrate and unmigrate
    // commands and their order.
    Calls CrmCalls() {
        Calls calls;
        for (const auto& call : node().Calls()) {
            if (call[0] == kCrm) {
                calls.push_back(call);
            }
        }
        return calls;
    }
    // The command names DUMMY_START, the head of the chain, whereas the time-out messages of the
    // waits speak of dummy_end, its tail.
    static std::vector<std::string> Migrate() {
        return {kCrm, "resource", "migrate", "DUMMY_START"};
    }
    static std::vector<std::string> Unmigrate() {
        return {kCrm, "resource", "unmigrate", "DUMMY_START"};
    }

    const std::string kConsistency =
        "[HA-WARN] crm: Failed to check consistency of system sync lsyncd";
    const std::string kLeavingLine = std::string("[HA-DEBUG] crm: ") + kLeaving;
    const std::string kStartingLine = std::string("[HA-DEBUG] crm: ") + kStarting;
    const std::string kEndLine = "[HA-DEBUG] crm: Checking migrate resource end...";
};

// The chain leaves at the 4th check and starts on the peer at the 3rd: both lsyncd processes
// took the consistency check, and a space is configured, so nothing warns.
TEST_F(MigrationTest, TheChainMovesToThePeer) {
    quelha_test::FakeLsyncd sync(node(), "/var/run/ha/lsyncd_system_sync.pid", "sync");
    quelha_test::FakeLsyncd onModify(node(), "/var/run/ha/lsyncd_system_sync_on_modify.pid",
                                     "on-modify");
    // The steps count logged lines. After three lines of the first wait the local node is emptied,
    // so the 4th check finds the chain gone and logs nothing. After two lines of the second wait
    // the peer has the chain, and the 3rd check ends it. That gives the 3 and 2 lines expected
    // below.
    quelha_test::NodeStateScript script(
        node(), {quelha_test::ResourcesAfter(kLeaving, 3, "local", {}),
                 quelha_test::ResourcesAfter(kStarting, 2, "remote", kChain)});
    EXPECT_EQ(0, Crm::ResourceMigrate());
    EXPECT_TRUE(script.Done());
    EXPECT_TRUE(
        LogIs(node(), Join({Repeat(3, kLeavingLine), Repeat(2, kStartingLine), {kEndLine}})));
    EXPECT_EQ(Calls{Migrate()}, CrmCalls());
    EXPECT_EQ(0, Reboots());
    EXPECT_EQ("4\n", node().ReadFile("/.platform/lsyncd-sync.commands"));
    EXPECT_EQ("4\n", node().ReadFile("/.platform/lsyncd-on-modify.commands"));
}

// The consistency check and a pair without spaces only warn. The on-modify process is asked
// only when the system-sync process took the check.
TEST_F(MigrationTest, WarningsThatDoNotStopTheMigration) {
    // Which of the two lsyncd processes run, and whether the consistency warning is expected. It
    // is, as soon as one of them is missing.
    struct Case {
        const char* name;
        bool sync;
        bool onModify;
        bool warned;
    };
    const Case cases[] = {
        {"both run", true, true, false},
        {"the on-modify process does not run", true, false, true},
        {"the system-sync process does not run", false, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Command records and pid files of the previous pass would make a process look as if it
        // ran or had been asked.
        node().Remove("/.platform/lsyncd-sync.commands");
        node().Remove("/.platform/lsyncd-on-modify.commands");
        node().Remove("/var/run/ha/lsyncd_system_sync.pid");
        node().Remove("/var/run/ha/lsyncd_system_sync_on_modify.pid");
        // The pointers allow a fake to be absent, and they end its life with the pass, before the
        // next case sets up its own combination.
        std::unique_ptr<quelha_test::FakeLsyncd> sync;
        std::unique_ptr<quelha_test::FakeLsyncd> onModify;
        if (c.sync) {
            sync.reset(
                new quelha_test::FakeLsyncd(node(), "/var/run/ha/lsyncd_system_sync.pid", "sync"));
        }
        if (c.onModify) {
            onModify.reset(new quelha_test::FakeLsyncd(
                node(), "/var/run/ha/lsyncd_system_sync_on_modify.pid", "on-modify"));
        }
        // No space: the resource folder is empty.
        node().Remove("/usr/quel/etc/packages/Pairvault/drbd.d/vg1-volume_1.res");
        // The chain is already on the peer, so both waits end at their first check and the log
        // holds neither of their lines, just the warnings and the end.
        SetChain("remote");
        node().ClearLog();
        EXPECT_EQ(0, Crm::ResourceMigrate());
        std::vector<std::string> log;
        if (c.warned) {
            log.push_back(kConsistency);
        }
        log.push_back("[HA-NOTICE] crm: Switchover without space!");
        log.push_back(kEndLine);
        EXPECT_TRUE(LogIs(node(), log));
        // A process that was not asked has no record, and a missing file reads as an empty string.
        EXPECT_EQ(c.sync ? "4\n" : "", node().ReadFile("/.platform/lsyncd-sync.commands"));
        EXPECT_EQ(c.sync && c.onModify ? "4\n" : "",
                  node().ReadFile("/.platform/lsyncd-on-modify.commands"));
    }
    // Without the resource folder the count fails: that is no "pair without spaces".
    quelenv::node::RemoveAll("/usr/quel/etc/packages/Pairvault/drbd.d");
    node().ClearLog();
    EXPECT_EQ(0, Crm::ResourceMigrate());
    EXPECT_FALSE(node().LogContains("Switchover without space!"));
}

TEST_F(MigrationTest, TheChainThatNeverLeavesRebootsAtThe22ndCheck) {
    // Nothing changes the cluster state here, so the chain stays local: 22 checks log their line,
    // then the reboot is requested. The second wait is not reached.
    EXPECT_EQ(-1, Crm::ResourceMigrate());
    EXPECT_TRUE(LogIs(node(), Join({{kConsistency},
                                    Repeat(22, kLeavingLine),
                                    {"[HA-ERROR] crm: Check migrate dummy_end stop timeout, "
                                     "reboot"}})));
    // Comparing the whole file also proves that the reboot was requested once. The migration is
    // not taken back beforehand, as the single crm call shows.
    EXPECT_EQ("{\"flags\":0,\"reboot\":1}\n", node().ReadFile("/.platform/power.log"));
    EXPECT_EQ(Calls{Migrate()}, CrmCalls());
}

// The chain leaves at the 5th check but starts nowhere: the second wait has the 197 passes that
// the first left of the 202 (its 198th check reboots).
TEST_F(MigrationTest, BothWaitsShareThe202Checks) {
    // The limit is reached after about 200 pauses, so the time scale is lowered to keep the test
    // short.
    Scale(0.004);
    quelha_test::NodeStateScript script(node(),
                                        {quelha_test::ResourcesAfter(kLeaving, 4, "local", {})});
    EXPECT_EQ(-1, Crm::ResourceMigrate());
    EXPECT_TRUE(script.Done());
    // The 5th check of the first wait finds the chain gone and logs nothing, but it still uses up
    // a pass: 202 - 5 = 197. The last check logs its line before the reboot, which makes 198.
    EXPECT_TRUE(LogIs(node(), Join({{kConsistency},
                                    Repeat(4, kLeavingLine),
                                    Repeat(198, kStartingLine),
                                    {"[HA-ERROR] crm: Timed out on checking migrate dummy_end "
                                     "start, reboot"}})));
    EXPECT_EQ(1, Reboots());
    EXPECT_EQ(Calls{Migrate()}, CrmCalls());
}

// The peer drops out while the chain runs nowhere: the migration is taken back exactly once,
// and the result is -1 once the chain runs again (here: back on this node).
TEST_F(MigrationTest, APeerThatDropsOutTakesTheMigrationBack) {
    // With the chain on neither node, the first wait ends without a line and the second starts at
    // once.
    SetChain("none");
    quelha_test::NodeStateScript script(
        // The pass logs its line before it asks whether the peer is online: the peer is offline
        // from the third pass's question on.
        node(), {quelha_test::StatusAfter(kStarting, 3, "remote", 1),
                 quelha_test::ResourcesAfter(kStarting, 5, "local", kChain)});
    // The chain runs again and no reboot is needed, yet the result is a failure, because the move
    // did not take place as asked.
    EXPECT_EQ(-1, Crm::ResourceMigrate());
    EXPECT_TRUE(script.Done());
    // The third pass logs its line, sees the peer offline and takes the migration back. Passes
    // four and five log their line without the error although the peer is still offline: once the
    // unmigrate has succeeded, the peer is no longer asked about. The sixth check finds the chain.
    EXPECT_TRUE(LogIs(node(), Join({{kConsistency},
                                    Repeat(2, kStartingLine),
                                    {kStartingLine, "[HA-ERROR] crm: " + std::string(kOffline)},
                                    Repeat(2, kStartingLine),
                                    {kEndLine}})));
    EXPECT_EQ((Calls{Migrate(), Unmigrate()}), CrmCalls());
    EXPECT_EQ(0, Reboots());
}

// A peer online with a warning (status 4) is not online: the unmigrate that fails is tried
// again each pass until it succeeds, then no more.
TEST_F(MigrationTest, AFailedUnmigrateIsTriedAgain) {
    SetChain("none");
    node().SetNodeField("remote", "status", HA_NODE_STATUS_WARNING);
    node().WriteFile("/.platform/crm-unmigrate-exit", "1");
    // This step waits for the second failed unmigrate in the log and then lets the command
    // succeed, so the third attempt is the first that works.
    quelha_test::ScriptStep unmigrateWorks;
    unmigrateWorks.after = "resource unmigrate DUMMY_START. 1";
    unmigrateWorks.count = 2;
    unmigrateWorks.files["/.platform/crm-unmigrate-exit"] = "0";
    quelha_test::NodeStateScript script(
        node(), {unmigrateWorks, quelha_test::ResourcesAfter(kStarting, 4, "remote", kChain)});
    // Here the chain even ends up on the peer, but a migration that was taken back counts as
    // failed wherever the resources land.
    EXPECT_EQ(-1, Crm::ResourceMigrate());
    EXPECT_TRUE(script.Done());
    const std::string failed = "[HA-ERROR] util/util: execute drbd cmd failed: " + kCrm +
                               " resource unmigrate DUMMY_START. 1";
    const std::string offline = "[HA-ERROR] crm: " + std::string(kOffline);
    // Passes one and two log the offline error and a failed command. Pass three logs the offline
    // error, and its unmigrate succeeds silently. Pass four has just the wait's own line, and then
    // the chain is found. That makes three unmigrate calls.
    EXPECT_TRUE(LogIs(node(), {kConsistency, kStartingLine, offline, failed, kStartingLine, offline,
                               failed, kStartingLine, offline, kStartingLine, kEndLine}));
    EXPECT_EQ((Calls{Migrate(), Unmigrate(), Unmigrate(), Unmigrate()}), CrmCalls());
}

TEST_F(MigrationTest, AMigrationThatCannotStart) {
    struct Case {
        const char* name;
        const char* migrateExit;
        const char* conf;
        std::vector<std::string> log;
    };
    const std::string refused = "[HA-ERROR] util/util: execute drbd cmd failed: " + kCrm +
                                " resource migrate DUMMY_START. 1";
    // In the first case the remote name is missing too, yet the flow gets as far as the crm
    // command: the migration needs just the local name. An empty name is treated like an absent
    // one.
    const Case cases[] = {
        {"crm refuses the migration",
         "1",
         "local_server_name=alpha\n",
         {kConsistency, refused, "[HA-ERROR] crm: Failed to migrate resource"}},
        {"no local server name",
         "0",
         "remote_server_name=beta\n",
         {kConsistency, "[HA-ERROR] crm: Failed to get local hostname"}},
        {"an empty local server name",
         "0",
         "local_server_name=\n",
         {kConsistency, "[HA-ERROR] crm: Failed to get local hostname"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Written in each pass, because the refusal of the first case would otherwise carry over
        // to the others.
        node().WriteFile("/.platform/crm-migrate-exit", c.migrateExit);
        WriteConf(c.conf);
        node().ClearLog();
        EXPECT_EQ(-1, Crm::ResourceMigrate());
        EXPECT_TRUE(LogIs(node(), c.log));
    }
    // A migration that did not start leaves the resources where they are, so it ends in an error
    // and not in a reboot as the time-outs do.
    EXPECT_EQ(0, Reboots());
}

// ---- The waits of the upgrade flow -----------------------------------------------------------

TEST_F(MigrationTest, PassiveDoneOnceTheFourSetsRunHere) {
    const std::vector<std::string> sets = {"CONF_SYNC", "INFO_SET", "DRBD", "CHECKPOINT_LAST"};
    SetChain("none");
    node().SetNodeField("local", "resources", Json::Value(Json::arrayValue));
    Json::Value state = node().NodeState();
    SetResources("local", sets)(state);
    node().SetNodeState(state);
    EXPECT_EQ(1, Crm::WaitPassiveCrmDone());
    // Three of them, the fourth comes during the wait.
    state = node().NodeState();
    // Three of the four sets must not be enough, so the call has to go on waiting until DRBD and
    // its companions are joined by CHECKPOINT_LAST.
    SetResources("local", {"CONF_SYNC", "INFO_SET", "DRBD"})(state);
    node().SetNodeState(state);
    const double start = quelenv::MonotonicNow();
    // The checks are 30 seconds apart, as the ten checks of the next test take 300. A change after
    // 45 seconds falls between two of them: the check at 30 still sees three sets, the one at 60
    // sees all four.
    NodeStateWatcher watcher(node(), {{"", 0, 45, SetResources("local", sets)}});
    EXPECT_EQ(1, Crm::WaitPassiveCrmDone());
    EXPECT_GE(quelenv::MonotonicNow() - start, 30.0);
    EXPECT_TRUE(watcher.Done());
    EXPECT_TRUE(LogIs(node(), {}));
}

TEST_F(MigrationTest, PassiveDoneEndsAtAFailedOperationOrAfterTenChecks) {
    SetChain("none");
    node().SetNodeField("local", "failed_op", true);
    double start = quelenv::MonotonicNow();
    EXPECT_EQ(0, Crm::WaitPassiveCrmDone());
    // Less than one pause has passed, so the failed operation ends the wait at the first check.
    EXPECT_LT(quelenv::MonotonicNow() - start, 30.0);
    EXPECT_TRUE(LogIs(node(), {"[HA-ERROR] crm: Local has failed operation"}));

    node().ClearLog();
    // The failure has to be cleared, or the wait would end early again. The node is then set
    // offline and in standby, so that the attempt to bring it online after the time-out can be
    // seen in the state.
    node().SetNodeField("local", "failed_op", false);
    node().SetNodeField("local", "online", false);
    node().SetNodeField("local", "standby", true);
    start = quelenv::MonotonicNow();
    // Bringing the node online is a last attempt whose effect is not awaited: the result stays 0
    // although the node is online afterwards. Ten checks of 30 seconds make the 300 below.
    EXPECT_EQ(0, Crm::WaitPassiveCrmDone());
    EXPECT_GE(quelenv::MonotonicNow() - start, 300.0);
    EXPECT_TRUE(LogIs(node(), {"[HA-ERROR] crm: Timed out on checking all end, try to online "
                               "again"}));
    // Brought online in the cluster manager.
    EXPECT_TRUE(node().NodeState()["nodes"]["local"]["online"].asBool());
    EXPECT_FALSE(node().NodeState()["nodes"]["local"]["standby"].asBool());

    node().ClearLog();
    WriteConf("");
    EXPECT_EQ(0, Crm::WaitPassiveCrmDone());
    EXPECT_TRUE(LogIs(node(), {"[HA-ERROR] crm: Failed to get local hostname"}));
}

TEST_F(MigrationTest, ActiveDoneAndItsEarlyEnds) {
    struct Case {
        const char* name;
        const char* where;  // where DUMMY_END runs: "local", "remote" or "none"
        bool constraint;
        bool failed;
        int result;
        std::vector<std::string> log;
    };
    // The cases also fix the order of the questions, as several conditions hold at once. A chain
    // that is active here wins over a constraint and a failed operation; an active peer is
    // reported before both; a constraint is reported before a failed operation.
    const Case cases[] = {
        {"active here", "local", true, true, 1, {}},
        {"the peer is active",
         "remote",
         true,
         true,
         0,
         {"[HA-WARN] crm: Remote is active, local can't be active"}},
        {"a constraint here", "none", true, true, 0, {"[HA-ERROR] crm: Local has constraint"}},
        {"a failed operation here",
         "none",
         false,
         true,
         0,
         {"[HA-ERROR] crm: Local has failed operation"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetChain(c.where);
        Json::Value constraints(Json::arrayValue);
        if (c.constraint) {
            constraints.append(CRM_CONSTRAINT_PING);
        }
        // Set even when the list is empty, so that the constraint of an earlier case does not
        // decide a later one.
        node().SetNodeField("local", "constraints", constraints);
        node().SetNodeField("local", "failed_op", c.failed);
        node().ClearLog();
        const double start = quelenv::MonotonicNow();
        EXPECT_EQ(c.result, Crm::WaitActiveCrmDone());
        // All four cases are settled by the first check, before any pause of 30 seconds.
        EXPECT_LT(quelenv::MonotonicNow() - start, 30.0);
        EXPECT_TRUE(LogIs(node(), c.log));
    }
    // Names that cannot be read.
    const std::pair<const char*, const char*> names[] = {
        {"remote_server_name=beta\n", "[HA-ERROR] crm: Failed to get local hostname"},
        {"local_server_name=alpha\n", "[HA-ERROR] crm: Failed to get remote hostname"},
    };
    for (const auto& n : names) {
        WriteConf(n.first);
        node().ClearLog();
        EXPECT_EQ(0, Crm::WaitActiveCrmDone());
        EXPECT_TRUE(LogIs(node(), {n.second}));
    }
}

TEST_F(MigrationTest, ActiveDoneWaitsForTheChain) {
    SetChain("none");
    // After 75 seconds the checks at 0, 30 and 60 have found nothing, and the one at 90 succeeds.
    // The lower bound of 60 below therefore proves that the wait went on over at least two pauses.
    NodeStateWatcher watcher(node(), {{"", 0, 75, SetResources("local", kChain)}});
    const double start = quelenv::MonotonicNow();
    EXPECT_EQ(1, Crm::WaitActiveCrmDone());
    EXPECT_GE(quelenv::MonotonicNow() - start, 60.0);
    EXPECT_TRUE(watcher.Done());
    EXPECT_TRUE(LogIs(node(), {}));
}

TEST_F(MigrationTest, ActiveDoneTimesOutAfter160Checks) {
    // The wait is long, 160 checks at 30 seconds or 4800 seconds on the clock of quelenv, so the
    // scale is lowered further than in the other tests.
    Scale(0.001);
    SetChain("none");
    const double start = quelenv::MonotonicNow();
    EXPECT_EQ(0, Crm::WaitActiveCrmDone());
    EXPECT_GE(quelenv::MonotonicNow() - start, 4800.0);
    EXPECT_TRUE(LogIs(node(), {"[HA-ERROR] crm: Timed out on checking DUMMY_END"}));
}

TEST_F(MigrationTest, LocalStandbyDone) {
    struct Case {
        const char* name;
        bool standby;
        std::vector<std::string> resources;
        int result;
    };
    // Standby alone is not enough: any of the five listed resources still running here means that
    // the node has not let go yet. DUMMY_END and PING_SERVER do not count, so the node is done
    // while they run.
    const Case cases[] = {
        {"standby, nothing runs", true, {}, 1},
        {"standby, only the tail and the ping clone run", true, {"DUMMY_END", "PING_SERVER"}, 1},
        {"not in standby", false, {}, 0},
        {"standby, DUMMY_START runs", true, {"DUMMY_START"}, 0},
        {"standby, CHECKPOINT_LAST runs", true, {"CHECKPOINT_LAST"}, 0},
        {"standby, CONF_SYNC runs", true, {"CONF_SYNC"}, 0},
        {"standby, DRBD runs", true, {"DRBD"}, 0},
        {"standby, INFO_SET runs", true, {"INFO_SET"}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Json::Value state = node().NodeState();
        SetResources("local", c.resources)(state);
        // Resources and standby go into the same copy and are written together, so the case does
        // not depend on what the previous one left.
        state["nodes"]["local"]["standby"] = c.standby;
        node().SetNodeState(state);
        EXPECT_EQ(c.result, Crm::IsLocalStandbyDone());
    }
    // A node the cluster manager does not know is in no standby.
    node().SetNodeField("local", "hostname", "gamma");
    EXPECT_EQ(0, Crm::IsLocalStandbyDone());
    EXPECT_TRUE(LogIs(node(), {}));
    WriteConf("");
    EXPECT_EQ(0, Crm::IsLocalStandbyDone());
    EXPECT_TRUE(LogIs(node(), {"[HA-ERROR] crm: Failed to get local hostname"}));
}

}  // namespace
