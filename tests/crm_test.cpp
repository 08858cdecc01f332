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

#include <set>
#include <string>
#include <vector>

#include <quelha/crm.h>
#include <quelplatform/hacore.h>
#include <quelplatform/quelenv.h>

#include "internal/crm_internal.h"
#include "log_support.h"
#include "node_root.h"
#include "pacemaker_support.h"
#include "pair_support.h"

using QUEL::HA::Lib::Crm;
using quelha_test::LogIs;
using quelha_test::NodeTest;

namespace {

const std::string kCrm = "/var/packages/Pairvault/target/usr/bin/crm";
const std::string kCrmResource = "/var/packages/Pairvault/target/usr/bin/crm_resource";
const std::string kCibadmin = "/var/packages/Pairvault/target/usr/bin/cibadmin";
const char* const kScript = "/tmp/crm_conf.xml";

using Calls = std::vector<std::vector<std::string>>;

// The default script as written by hand from the layout of the configuration, "%s" for the
// ping server's address.
std::string Golden(const std::string& address) {
    std::string dir = __FILE__;
    dir = dir.substr(0, dir.rfind('/'));
    FILE* in = fopen((dir + "/golden/crm/crm_conf.xml").c_str(), "rb");
    EXPECT_NE(in, nullptr);
    std::string content;
    if (in != nullptr) {
        char buffer[4096];
        size_t n;
        while ((n = fread(buffer, 1, sizeof(buffer), in)) > 0) {
            content.append(buffer, n);
        }
        fclose(in);
    }
    const size_t at = content.find("%s");
    EXPECT_NE(std::string::npos, at);
    if (at != std::string::npos) {
        content.replace(at, 2, address);
    }
    return content;
}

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
        quelha_test::InstallPackageCrm(node());
        quelha_test::InstallPackageCrmResource(node());
        quelha_test::InstallRealPacemakerTool(node(), "cibadmin", quelha_test::kHostCibadmin);
        quelha_test::MakeCib(node(), {"alpha", "beta"});
    }
    mode_t Mode(const std::string& path) {
        struct stat st;
        EXPECT_EQ(0, lstat(node().Path(path).c_str(), &st)) << path;
        return st.st_mode & 07777;
    }
};

// ---- The default script -----------------------------------------------------------------------

TEST_F(CrmTest, DefaultScriptIsTheGoldenTextWithThePingServer) {
    SetPingServer("192.168.1.254");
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
        if (c.stored != nullptr) {
            SetPingServer(c.stored);
        }
        node().ClearLog();
        EXPECT_EQ(10, Crm::ConfPrepareDefault());
        EXPECT_EQ(Golden("127.0.0.1"), node().ReadFile(kScript));
        EXPECT_TRUE(LogIs(node(), {"[HA-ERROR] crm: Failed to get ping server ip"}));
    }
}

TEST_F(CrmTest, DefaultScriptIsANewFileOfItsOwn) {
    SetPingServer("192.168.1.254");
    // An older, longer file with other permissions.
    node().WriteFile(kScript, std::string(10000, 'x'), 0644);
    EXPECT_EQ(10, Crm::ConfPrepareDefault());
    EXPECT_EQ(Golden("192.168.1.254"), node().ReadFile(kScript));
    EXPECT_EQ(0600u, Mode(kScript));
    // A link at the path is replaced, never followed.
    node().WriteFile("/var/lib/ha/victim", "keep");
    node().Remove(kScript);
    ASSERT_EQ(0, symlink(node().Path("/var/lib/ha/victim").c_str(), node().Path(kScript).c_str()));
    EXPECT_EQ(10, Crm::ConfPrepareDefault());
    EXPECT_EQ("keep", node().ReadFile("/var/lib/ha/victim"));
    struct stat st;
    ASSERT_EQ(0, lstat(node().Path(kScript).c_str(), &st));
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(Golden("192.168.1.254"), node().ReadFile(kScript));
    EXPECT_TRUE(LogIs(node(), {}));
}

TEST_F(CrmTest, DefaultScriptThatCannotBeWrittenLeavesNothing) {
    // The path cannot be created: a folder stands there.
    node().MakeDir("/tmp/crm_conf.xml/inside");
    EXPECT_EQ(-1, Crm::ConfPrepareDefault());
    EXPECT_TRUE(LogIs(node(), {"[HA-ERROR] crm: Failed to get ping server ip",
                               "[HA-ERROR] crm: Failed to remove /tmp/crm_conf.xml: Is a directory",
                               "[HA-ERROR] crm: Failed to fopen /tmp/crm_conf.xml: File exists"}));
    quelenv::node::RemoveAll("/tmp/crm_conf.xml");
    // A write that fails (the process may make no file larger than 2 KiB; the script is larger).
    node().ClearLog();
    const int status = quelha_test::RunInChild([]() {
        signal(SIGXFSZ, SIG_IGN);
        struct rlimit limit = {2048, 2048};
        setrlimit(RLIMIT_FSIZE, &limit);
        return Crm::ConfPrepareDefault() == -1 ? 0 : 1;
    });
    EXPECT_EQ(0, status);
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
    struct stat hostLog;
    const bool hostLogExists = stat("/var/log/crmsh/crmsh.log", &hostLog) == 0;
    std::string out;
    EXPECT_EQ(0, quelha_test::RunCrmsh(node(), kScript, &out)) << out;
    std::string cib;
    ASSERT_EQ(0, quelha_test::RunProgram(
                     {quelha_test::kHostCibadmin, "--query", "--scope", "resources"}, &cib));
    const char* const primitives[] = {
        "DUMMY_START", "DUMMY_END",        "SERV",        "FS", "IP", "CONF_SYNC_", "INFO_SET_",
        "DRBD_",       "CHECKPOINT_LAST_", "PING_SERVER_"};
    for (const char* id : primitives) {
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
    struct Case {
        const char* name;
        const char* output;
        int count;
        std::set<std::string> ids;
        std::vector<std::string> log;
    };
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
        node().WriteFile("/.platform/list-output", c.output);
        node().InstallFakeTool(kCrmResource, "cat \"$QUELHA_ROOT/.platform/list-output\"");
        std::set<std::string> ids = {"before"};
        EXPECT_EQ(c.count, Crm::GetResources(ids));
        EXPECT_EQ(c.ids, ids);
        EXPECT_EQ(c.count, Crm::GetResourceCount());
        EXPECT_TRUE(LogIs(
            node(), c.log.empty() ? c.log : [&]() {
                std::vector<std::string> twice = c.log;
                twice.insert(twice.end(), c.log.begin(), c.log.end());
                return twice;
            }()));
    }
}

TEST_F(CrmTest, ResourceListThatFailsIsNoEmptyConfiguration) {
    node().InstallFakeTool(kCrmResource, "echo 'NO resources configured'; exit 1");
    std::set<std::string> ids = {"before"};
    EXPECT_EQ(-1, Crm::GetResources(ids));
    EXPECT_EQ(std::set<std::string>{"before"}, ids);
    EXPECT_EQ(-1, Crm::GetResourceCount());
    node().Remove(kCrmResource);
    EXPECT_EQ(-1, Crm::GetResources(ids));
    EXPECT_EQ(std::set<std::string>{"before"}, ids);
    const std::vector<std::string> lines = node().LogLines();
    ASSERT_EQ(3u, lines.size());
    EXPECT_EQ(lines[0], lines[1]);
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
    node().WriteFile("/tmp/ha/list", std::string(" ") + std::string(5000, 'A') + " (x)\n IP (x)\n");
    FILE* in = quelenv::node::OpenStream("/tmp/ha/list", "r");
    ASSERT_NE(nullptr, in);
    std::set<std::string> ids;
    EXPECT_EQ(1, crm_internal::ReadResourceList(in, ids));
    fclose(in);
    EXPECT_EQ(std::set<std::string>{"IP"}, ids);
    EXPECT_EQ(1u, node().LogLines().size());
    // A stream at its end cannot be read.
    node().WriteFile("/tmp/ha/empty", "");
    in = quelenv::node::OpenStream("/tmp/ha/empty", "r");
    ASSERT_NE(nullptr, in);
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
    EXPECT_EQ(0, Crm::ConfInit(true));
    EXPECT_FALSE(node().Exists(kScript));
    EXPECT_EQ(
        (std::vector<std::string>{"DUMMY_START", "DUMMY_END", "SERV", "FS", "IP", "CONF_SYNC_",
                                  "CHECKPOINT_LAST_", "INFO_SET_", "DRBD_", "PING_SERVER_"}),
        quelha_test::ConfiguredResources(node()));
    std::string cib;
    ASSERT_EQ(0, quelha_test::RunProgram({quelha_test::kHostCibadmin, "--query"}, &cib));
    EXPECT_EQ(std::string::npos, cib.find("stopped")) << cib;
    const Json::Value state = node().NodeState();
    EXPECT_TRUE(state["nodes"]["local"]["standby"].asBool());
    EXPECT_TRUE(state["nodes"]["remote"]["standby"].asBool());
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
    node().WriteFile("/.platform/crm-load-fails", "1");
    EXPECT_EQ(0, Crm::ConfInit(false));
    EXPECT_FALSE(node().Exists(kScript));
    EXPECT_EQ(10u, quelha_test::ConfiguredResources(node()).size());
    const Calls expected = {
        {kCrm, "configure", "erase"},       {kCrmResource, "--list"},
        {kCrm, "-f", node().Path(kScript)}, {kCrmResource, "--list"},
        {kCrm, "-f", node().Path(kScript)}, {kCrmResource, "--list"},
    };
    EXPECT_EQ(expected, node().Calls());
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
    node().WriteFile("/.platform/crm-load-skip", "PING_SERVER");
    EXPECT_EQ(-1, Crm::ConfInit(false));
    EXPECT_FALSE(node().Exists(kScript));
    EXPECT_EQ(9u, quelha_test::ConfiguredResources(node()).size());
    int loads = 0;
    for (const auto& call : node().Calls()) {
        loads += call.size() == 3 && call[1] == "-f" ? 1 : 0;
    }
    EXPECT_EQ(3, loads);
    EXPECT_TRUE(LogIs(node(), {"[HA-ERROR] crm: Retry to init default conf",
                               "[HA-ERROR] crm: Retry to init default conf",
                               "[HA-ERROR] crm: Failed to init default conf after retry"}));
}

TEST_F(CrmTest, ConfInitWithoutAScriptLoadsNothing) {
    InstallTools();
    node().MakeDir("/tmp/crm_conf.xml/inside");
    EXPECT_EQ(-1, Crm::ConfInit(false));
    for (const auto& call : node().Calls()) {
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
    node().InstallFakeTool(kCrmResource, "echo ' IP (x)'");
    const double start = quelenv::MonotonicNow();
    EXPECT_EQ(0, Crm::ConfReset(false));
    // 122 pauses of a second (the listings themselves take time too).
    EXPECT_GE(quelenv::MonotonicNow() - start, 122.0);
    int lists = 0;
    for (const auto& call : node().Calls()) {
        lists += call == std::vector<std::string>{kCrmResource, "--list"} ? 1 : 0;
    }
    EXPECT_EQ(122, lists);
    EXPECT_TRUE(LogIs(node(), {"[HA-ERROR] crm: CrmGetResourceCount timeout"}));
}

// The full erase also removes the standby settings (here: a cibadmin that does so in the
// cluster manager's view): both nodes are put into standby again afterwards.
TEST_F(CrmTest, ConfResetPutsTheNodesIntoStandbyBeforeAndAfterTheFullErase) {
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
        node().SetNodeField("local", "standby", false);
        node().SetNodeField("remote", "standby", false);
        node().WriteFile("/.platform/standby-at-erase", "");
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
        EXPECT_EQ(0, Crm::ConfReset(true));
        const std::string before =
            std::string(c.local ? "True" : "False") + " " + (c.remote ? "True" : "False");
        EXPECT_EQ(before, node().ReadFile("/.platform/standby-at-erase"));
        const Json::Value state = node().NodeState();
        EXPECT_EQ(c.local, state["nodes"]["local"]["standby"].asBool());
        EXPECT_EQ(c.remote, state["nodes"]["remote"]["standby"].asBool());
    }
}

}  // namespace
