// The HA core stand-in's cluster-manager functions in engine mode (".platform/engine.json"
// present and valid): they read and change the engine through the Pacemaker tools of the
// package's bin folder. Here those tools are wrappers that run this machine's real crm_mon,
// crm_attribute, cibadmin and crm_resource on a CIB file of the node root (CIB_file), inside a
// mount namespace of their own with private /var/log and /run, so that nothing of the host is
// written. The cluster's states (nodes up and down, resources started, moved, failed) are made
// by the real crm_simulate on that file, so each function answers on states the engine computed.
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <quelplatform/hacore.h>
#include <quelplatform/qlibc.h>

#include "golden_support.h"
#include "hacore/engine_internal.h"
#include "node_root.h"
#include "pacemaker_support.h"

namespace {

using quelha_test::kPackageBin;
using quelha_test::RunProgram;

const char kEngineDir[] = "/.engine";
const char kCibFile[] = "/.engine/cib.xml";
const char kHaConf[] = "/usr/quel/etc/packages/Pairvault/ha.conf";

// Whether the wrappers can run here: root and a private mount namespace.
bool CanIsolate(std::string* why) {
    if (geteuid() != 0) {
        *why = "needs root for a private mount namespace";
        return false;
    }
    if (RunProgram({"/usr/bin/unshare", "--mount", "--fork", "/bin/true"}) != 0) {
        *why = "unshare --mount fails here";
        return false;
    }
    for (const char* tool : {"/usr/sbin/crm_mon", "/usr/sbin/crm_simulate", "/usr/sbin/cibadmin",
                             "/usr/sbin/crm_attribute", "/usr/sbin/crm_resource"}) {
        if (access(tool, X_OK) != 0) {
            *why = std::string("no ") + tool;
            return false;
        }
    }
    return true;
}

bool Required() {
    const char* value = getenv("QUELHA_REQUIRE_TWO_NODE");
    return value != nullptr && *value != '\0' && std::string(value) != "0";
}

class HacoreEngineTest : public quelha_test::NodeRootTest {
  protected:
    void SetUp() override {
        NodeRootTest::SetUp();
        std::string why;
        if (!CanIsolate(&why)) {
            if (Required()) {
                FAIL() << why << "; QUELHA_REQUIRE_TWO_NODE is set: the test must run here";
            }
            GTEST_SKIP() << why;
        }
        for (const char* dir : {"/.engine/log", "/.engine/run", "/.engine/home"}) {
            node().MakeDir(dir);
        }
        const std::string cib = quelha_test::ReadGolden("hacore/cib_configured.xml");
        ASSERT_FALSE(cib.empty());
        node().WriteFile(kCibFile, cib, 0600);
        for (const char* tool : {"crm_mon", "crm_attribute", "cibadmin", "crm_resource"}) {
            InstallTool(tool, std::string("/usr/sbin/") + tool);
        }
        Json::Value state(Json::objectValue);
        state["nodes"]["local"]["hostname"] = "node-a";
        state["nodes"]["remote"]["hostname"] = "node-b";
        // node.json's own view says otherwise everywhere: engine mode must not read it.
        state["nodes"]["local"]["resources"].append("NODE_JSON_ONLY");
        state["nodes"]["remote"]["standby"] = true;
        node().SetNodeState(state);
        SetEngineInfo("{\"pid1\": " + std::to_string(getpid()) + ", \"home\": \"" +
                      node().Path("/.engine/home") + "\"}");
    }

    void SetEngineInfo(const std::string& text) {
        node().WriteFile("/.platform/engine.json", text);
    }

    // The command line that runs a host program in a mount namespace of its own whose /var/log
    // and /run are the node's, with HOME and CIB_file the node's too.
    std::string Isolated(const std::string& program) {
        const std::string engine = node().Path(kEngineDir);
        return "exec /usr/bin/unshare --mount --fork --propagation private /bin/sh -c "
               "'mount --bind \"$0/log\" /var/log && mount --bind \"$0/run\" /run && "
               "exec env HOME=\"$0/home\" CIB_file=\"$0/cib.xml\" \"$@\"' \"" +
               engine + "\" " + program;
    }

    void InstallTool(const std::string& tool, const std::string& hostPath) {
        node().InstallFakeTool(std::string(kPackageBin) + tool, Isolated(hostPath) + " \"$@\"");
    }

    // crm_simulate on the node's CIB file, its result written back to the file.
    void Simulate(const std::vector<std::string>& args) {
        const std::string cib = node().Path(kCibFile);
        const std::string out = node().Path("/.engine/next.xml");
        std::string command =
            Isolated("/usr/sbin/crm_simulate") + " -x \"" + cib + "\" -O \"" + out + "\"";
        for (const std::string& arg : args) {
            command += " " + arg;
        }
        std::string ignored;
        ASSERT_EQ(RunProgram({"/bin/sh", "-c", command + " >/dev/null 2>&1"}, &ignored), 0)
            << command;
        ASSERT_EQ(rename(out.c_str(), cib.c_str()), 0);
    }

    // The calls of one tool of the package's bin folder, each without the tool's path.
    std::vector<std::vector<std::string>> CallsOf(const std::string& tool) {
        std::vector<std::vector<std::string>> calls;
        for (const auto& call : node().Calls()) {
            if (!call.empty() && call[0] == std::string(kPackageBin) + tool) {
                calls.emplace_back(call.begin() + 1, call.end());
            }
        }
        return calls;
    }

    int LocationsInCib() {
        const std::string cib = node().ReadFile(kCibFile);
        int count = 0;
        for (size_t at = cib.find("<rsc_location"); at != std::string::npos;
             at = cib.find("<rsc_location", at + 1)) {
            ++count;
        }
        return count;
    }
};

TEST_F(HacoreEngineTest, ViewOfBothNodesOnline) {
    Simulate({"-u", "node-a", "-u", "node-b", "-S"});
    struct Row {
        const char* node;
        const char* resource;
        int expected;
    };
    const Row rows[] = {
        {"node-a", "DUMMY_START", 1}, {"node-a", "DUMMY_END", 1},   {"node-b", "DUMMY_END", 0},
        {"node-a", "DRBD", 1},        {"node-b", "DRBD", 0},        {"node-a", "CONF_SYNC", 1},
        {"node-b", "PING_SERVER", 1}, {"node-a", "PING_SERVER", 1}, {"node-b", "LOGS", 1},
        {"node-a", "NO_SUCH", 0},     {"node-x", "DUMMY_END", 0},   {"node-a", "NODE_JSON_ONLY", 0},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(HACrmIsResourceRunningAt(row.node, row.resource), row.expected)
            << row.node << " " << row.resource;
    }
    EXPECT_EQ(HACrmIsResourceRunning("DUMMY_END"), 1);
    EXPECT_EQ(HACrmIsResourceRunning("NO_SUCH"), 0);
    EXPECT_EQ(HACrmIsResourceRunning("NODE_JSON_ONLY"), 0);
    EXPECT_EQ(HACrmNodeStatusGet("node-a"), HA_CRM_NODE_ONLINE);
    EXPECT_EQ(HACrmNodeStatusGet("node-b"), HA_CRM_NODE_ONLINE);  // node.json's standby unread
    EXPECT_EQ(HACrmNodeStatusGet("node-x"), -1);
    EXPECT_EQ(HACrmIsNodeExist(HA_NODE_LOCAL), 1);
    EXPECT_EQ(HACrmIsNodeExist(HA_NODE_REMOTE), 1);
    EXPECT_EQ(HACrmHasFailedOp(HA_NODE_LOCAL), 0);
    EXPECT_EQ(HACrmHasFailedOp(HA_NODE_REMOTE), 0);
    EXPECT_EQ(HACrmIsIPUnmanaged(), 0);
    // Null and empty arguments fail before the engine is asked.
    EXPECT_EQ(HACrmIsResourceRunningAt(nullptr, "DUMMY_END"), -1);
    EXPECT_EQ(HACrmIsResourceRunningAt("node-a", ""), -1);
    EXPECT_EQ(HACrmIsResourceRunning(nullptr), -1);
    EXPECT_EQ(HACrmNodeStatusGet(""), -1);
    // Every read was crm_mon's XML.
    const auto calls = CallsOf("crm_mon");
    ASSERT_FALSE(calls.empty());
    for (const auto& call : calls) {
        EXPECT_EQ(call, std::vector<std::string>({"--output-as=xml", "-1"}));
    }
}

TEST_F(HacoreEngineTest, OfflineAndStoppedNodes) {
    EXPECT_EQ(HACrmNodeStatusGet("node-a"), 0);  // the CIB as loaded: nobody online
    EXPECT_EQ(HACrmIsResourceRunning("DUMMY_START"), 0);
    EXPECT_EQ(HACrmIsNodeExist(HA_NODE_LOCAL), 1);  // a member, not online yet
    Simulate({"-u", "node-a", "-u", "node-b", "-S"});
    Simulate({"-d", "node-b", "-S"});
    EXPECT_EQ(HACrmNodeStatusGet("node-a"), HA_CRM_NODE_ONLINE);
    EXPECT_EQ(HACrmNodeStatusGet("node-b"), 0);
    EXPECT_EQ(HACrmIsResourceRunningAt("node-a", "PING_SERVER"), 1);
    EXPECT_EQ(HACrmIsResourceRunningAt("node-b", "PING_SERVER"), 0);
    EXPECT_EQ(HACrmIsResourceRunningAt("node-b", "LOGS"), 0);
    EXPECT_EQ(HACrmIsResourceRunningAt("node-a", "LOGS"), 1);
}

TEST_F(HacoreEngineTest, StandbyAndOnlineOfEachNodeType) {
    node().WriteFile(kHaConf, "host0=node-a\nhost1=node-b\n", 0600);
    Simulate({"-u", "node-a", "-u", "node-b", "-S"});
    struct Case {
        int type;
        const char* name;
    };
    for (const Case& c : {Case{HA_NODE_REMOTE, "node-b"}, Case{HA_NODE_LOCAL, "node-a"},
                          Case{HA_NODE_HOST1, "node-b"}, Case{HA_NODE_HOST0, "node-a"}}) {
        node().Remove("/.platform/calls.log");
        ASSERT_EQ(HACrmStandby(c.type), 1) << c.type;
        EXPECT_EQ(HACrmNodeStatusGet(c.name), HA_CRM_NODE_ONLINE | HA_CRM_NODE_STANDBY) << c.type;
        ASSERT_EQ(HACrmOnline(c.type), 1) << c.type;
        EXPECT_EQ(HACrmNodeStatusGet(c.name), HA_CRM_NODE_ONLINE) << c.type;
        EXPECT_EQ(CallsOf("crm_attribute"),
                  std::vector<std::vector<std::string>>(
                      {{"-t", "nodes", "-N", c.name, "-n", "standby", "-v", "on"},
                       {"-t", "nodes", "-N", c.name, "-n", "standby", "-v", "off"}}))
            << c.type;
    }
    // The engine moves the resources off a node in standby.
    ASSERT_EQ(HACrmStandby(HA_NODE_REMOTE), 1);
    Simulate({"-S"});
    EXPECT_EQ(HACrmIsResourceRunningAt("node-b", "PING_SERVER"), 0);
    EXPECT_EQ(HACrmIsResourceRunningAt("node-a", "LOGS"), 1);
    EXPECT_EQ(HACrmIsResourceRunningAt("node-a", "DUMMY_END"), 1);
    // node.json's flags are not the engine's: they stay as they were.
    EXPECT_TRUE(node().NodeState()["nodes"]["remote"]["standby"].asBool());
    EXPECT_FALSE(node().NodeState()["nodes"]["local"].isMember("standby"));
}

TEST_F(HacoreEngineTest, ConstraintsKeepTheChainOffANode) {
    Simulate({"-u", "node-a", "-u", "node-b", "-S"});
    const int before = LocationsInCib();
    EXPECT_EQ(HACrmHasAnyConstraintOnNode(HA_NODE_LOCAL), 0);
    for (int type = 0; type < CRM_CONSTRAINT_MAX; ++type) {
        EXPECT_EQ(HACrmHasConstraintOnNode(HA_NODE_LOCAL, static_cast<CRM_CONSTRAINT_TYPE>(type)),
                  0);
    }
    ASSERT_EQ(HACrmSetConstraintOnNode(1, HA_NODE_LOCAL, CRM_CONSTRAINT_SYNC_DONE), 0);
    ASSERT_EQ(HACrmSetConstraintOnNode(1, HA_NODE_LOCAL, CRM_CONSTRAINT_SYNC_DONE), 0);  // again
    ASSERT_EQ(HACrmSetConstraintOnNode(1, HA_NODE_REMOTE, CRM_CONSTRAINT_VER_MISMATCH), 0);
    EXPECT_EQ(LocationsInCib(), before + 2);
    EXPECT_NE(node().ReadFile(kCibFile).find("<rsc_location id=\"ha-constraint-SYNC_DONE-node-a\" "
                                             "rsc=\"DUMMY_START\" node=\"node-a\" "
                                             "score=\"-INFINITY\"/>"),
              std::string::npos);
    EXPECT_EQ(HACrmHasConstraintOnNode(HA_NODE_LOCAL, CRM_CONSTRAINT_SYNC_DONE), 1);
    EXPECT_EQ(HACrmHasConstraintOnNode(HA_NODE_LOCAL, CRM_CONSTRAINT_VER_MISMATCH), 0);
    EXPECT_EQ(HACrmHasConstraintOnNode(HA_NODE_REMOTE, CRM_CONSTRAINT_VER_MISMATCH), 1);
    EXPECT_EQ(HACrmHasConstraintOnNode(HA_NODE_REMOTE, CRM_CONSTRAINT_SYNC_DONE), 0);
    EXPECT_EQ(HACrmHasAnyConstraintOnNode(HA_NODE_LOCAL), 1);

    // The engine places the whole chain on the other node.
    ASSERT_EQ(HACrmSetConstraintOnNode(0, HA_NODE_REMOTE, CRM_CONSTRAINT_VER_MISMATCH), 0);
    Simulate({"-S"});
    for (const char* resource : {"DUMMY_START", "DRBD", "CONF_SYNC", "IP", "SERV", "DUMMY_END"}) {
        EXPECT_EQ(HACrmIsResourceRunningAt("node-b", resource), 1) << resource;
        EXPECT_EQ(HACrmIsResourceRunningAt("node-a", resource), 0) << resource;
    }

    ASSERT_EQ(HACrmSetConstraintOnNode(0, HA_NODE_LOCAL, CRM_CONSTRAINT_SYNC_DONE), 0);
    ASSERT_EQ(HACrmSetConstraintOnNode(0, HA_NODE_LOCAL, CRM_CONSTRAINT_SYNC_DONE), 0);  // again
    EXPECT_EQ(HACrmHasConstraintOnNode(HA_NODE_LOCAL, CRM_CONSTRAINT_SYNC_DONE), 0);
    EXPECT_EQ(HACrmHasAnyConstraintOnNode(HA_NODE_LOCAL), 0);
    EXPECT_EQ(HACrmHasAnyConstraintOnNode(HA_NODE_REMOTE), 0);
    EXPECT_EQ(LocationsInCib(), before);

    // Invalid types are refused before the engine is asked.
    node().Remove("/.platform/calls.log");
    EXPECT_EQ(HACrmSetConstraintOnNode(1, HA_NODE_LOCAL, static_cast<CRM_CONSTRAINT_TYPE>(8)), -1);
    EXPECT_EQ(HACrmHasConstraintOnNode(HA_NODE_LOCAL, static_cast<CRM_CONSTRAINT_TYPE>(-1)), -1);
    EXPECT_EQ(HACrmSetConstraintOnNode(1, 5, CRM_CONSTRAINT_PING), -1);
    EXPECT_EQ(HACrmHasAnyConstraintOnNode(0), -1);
    EXPECT_TRUE(node().Calls().empty());
}

TEST_F(HacoreEngineTest, FailedOperationsPerNode) {
    Simulate({"-u", "node-a", "-u", "node-b", "-S"});
    Simulate({"-i", "SERV_monitor_30000@node-a=7"});
    EXPECT_EQ(HACrmHasFailedOp(HA_NODE_LOCAL), 1);
    EXPECT_EQ(HACrmHasFailedOp(HA_NODE_REMOTE), 0);
    EXPECT_EQ(HACrmHasFailedOp(7), -1);
    // A failed resource still runs until the engine recovers it.
    EXPECT_EQ(HACrmIsResourceRunningAt("node-a", "SERV"), 1);
}

TEST_F(HacoreEngineTest, AdminEpochAndUnmanagedAddress) {
    ASSERT_EQ(HACrmIncreaseAdminEpoch(), 0);
    ASSERT_EQ(HACrmIncreaseAdminEpoch(), 0);
    EXPECT_NE(node().ReadFile(kCibFile).find("admin_epoch=\"2\""), std::string::npos);
    EXPECT_FALSE(node().NodeState().isMember("admin_epoch"));

    Simulate({"-u", "node-a", "-u", "node-b", "-S"});
    EXPECT_EQ(HACrmIsIPUnmanaged(), 0);
    std::string out;
    ASSERT_TRUE(hacore::engine::RunTool(
        "crm_resource", {"-r", "IP", "--meta", "-p", "is-managed", "-v", "false"}, out));
    EXPECT_EQ(HACrmIsIPUnmanaged(), 1);
}

TEST_F(HacoreEngineTest, RestartOfTheAddressThroughTheEngine) {
    // A restart needs the running cluster to act on it: its tool is a fake here, its call
    // recorded (tests/e2e/real_engine_view_test.cpp restarts the address on the engine).
    node().InstallFakeTool(std::string(kPackageBin) + "crm_resource", "exit 0");
    EXPECT_EQ(HACrmRestartIP(), 0);
    EXPECT_EQ(CallsOf("crm_resource"),
              std::vector<std::vector<std::string>>({{"--restart", "-r", "IP", "--timeout=300s"}}));
    EXPECT_FALSE(node().Exists("/.platform/crm.log"));
    node().InstallFakeTool(std::string(kPackageBin) + "crm_resource", "exit 1");
    EXPECT_EQ(HACrmRestartIP(), -1);
    EXPECT_EQ(QLIBCErrGet(), QLIBC_ERR_EXEC);
}

TEST_F(HacoreEngineTest, AnEngineThatDoesNotAnswer) {
    for (const char* tool : {"crm_mon", "crm_attribute", "cibadmin"}) {
        node().InstallFakeTool(std::string(kPackageBin) + tool, "echo '<nope/>'; exit 102");
    }
    EXPECT_EQ(HACrmIsResourceRunning("DUMMY_END"), -1);
    EXPECT_EQ(QLIBCErrGet(), QLIBC_ERR_EXEC);
    EXPECT_EQ(HACrmIsResourceRunningAt("node-a", "DUMMY_END"), -1);
    EXPECT_EQ(HACrmNodeStatusGet("node-a"), -1);
    EXPECT_EQ(HACrmHasFailedOp(HA_NODE_LOCAL), -1);  // unknown counts as failed
    EXPECT_EQ(HACrmIsNodeExist(HA_NODE_LOCAL), 0);
    EXPECT_EQ(HACrmStandby(HA_NODE_LOCAL), 0);
    EXPECT_EQ(HACrmOnline(HA_NODE_LOCAL), 0);
    EXPECT_EQ(HACrmSetConstraintOnNode(1, HA_NODE_REMOTE, CRM_CONSTRAINT_PING), -1);
    EXPECT_EQ(HACrmHasConstraintOnNode(HA_NODE_REMOTE, CRM_CONSTRAINT_PING), -1);
    EXPECT_EQ(HACrmHasAnyConstraintOnNode(HA_NODE_REMOTE), -1);
    EXPECT_EQ(HACrmIncreaseAdminEpoch(), -1);
    EXPECT_EQ(HACrmIsIPUnmanaged(), 0);

    // A tool that prints well-formed XML but exits non-zero is not believed either.
    const std::string both = quelha_test::ReadGolden("hacore/crm_mon_both_online.xml");
    ASSERT_FALSE(both.empty());
    node().WriteFile("/.engine/mon.xml", both);
    node().InstallFakeTool(std::string(kPackageBin) + "crm_mon",
                           "cat \"" + node().Path("/.engine/mon.xml") + "\"; exit 1");
    EXPECT_EQ(HACrmIsResourceRunning("DUMMY_END"), -1);
    node().InstallFakeTool(std::string(kPackageBin) + "crm_mon",
                           "cat \"" + node().Path("/.engine/mon.xml") + "\"");
    EXPECT_EQ(HACrmIsResourceRunning("DUMMY_END"), 1);
    // No tool at all.
    node().Remove(std::string(kPackageBin) + "crm_mon");
    EXPECT_EQ(HACrmNodeStatusGet("node-a"), -1);
}

TEST_F(HacoreEngineTest, ToolRunsAreBounded) {
    // An output past the limit fails the run (and the writer is ended).
    node().InstallFakeTool(std::string(kPackageBin) + "crm_mon", "exec /usr/bin/yes '<x/>'");
    EXPECT_EQ(HACrmIsResourceRunning("DUMMY_END"), -1);
    // A tool that never ends is killed with its process group at the run's limit.
    node().InstallFakeTool(
        std::string(kPackageBin) + "crm_mon",
        "echo \"$$\" > \"" + node().Path("/.engine/hung.pid") + "\"; exec /bin/sleep 1000");
    std::string out;
    EXPECT_FALSE(hacore::engine::RunTool("crm_mon", {}, out, 0.2));
    const int pid = atoi(node().ReadFile("/.engine/hung.pid").c_str());
    ASSERT_GT(pid, 0);
    EXPECT_NE(kill(pid, 0), 0);  // ended and reaped
    // Arguments reach the tool one by one, blanks and quotes included.
    node().InstallFakeTool(std::string(kPackageBin) + "crm_mon", "printf '%s|' \"$@\"");
    ASSERT_TRUE(hacore::engine::RunTool("crm_mon", {"a b", "'\"", ""}, out));
    EXPECT_EQ(out, "a b|'\"||");
}

TEST_F(HacoreEngineTest, NodeNamesThatCannotBeTheEngines) {
    for (const char* name : {"bad name", "node-a\" or \"1", "", "-x"}) {
        node().SetNodeField("remote", "hostname", name);
        node().Remove("/.platform/calls.log");
        EXPECT_EQ(HACrmStandby(HA_NODE_REMOTE), 0) << name;
        EXPECT_EQ(HACrmSetConstraintOnNode(1, HA_NODE_REMOTE, CRM_CONSTRAINT_PING), -1) << name;
        EXPECT_EQ(HACrmHasConstraintOnNode(HA_NODE_REMOTE, CRM_CONSTRAINT_PING), -1) << name;
        EXPECT_EQ(HACrmHasFailedOp(HA_NODE_REMOTE), -1) << name;
        EXPECT_EQ(HACrmIsNodeExist(HA_NODE_REMOTE), -1) << name;
        EXPECT_TRUE(node().Calls().empty()) << name;
    }
    node().SetNodeField("remote", "hostname", Json::Value(Json::nullValue));
    EXPECT_EQ(HACrmStandby(HA_NODE_REMOTE), 0);
}

TEST_F(HacoreEngineTest, WithoutAValidEngineFileNodeJsonAnswers) {
    for (const char* text :
         {"", "{}", "{\"pid1\": 0, \"home\": \"/h\"}", "{\"pid1\": 5}", "not json"}) {
        SetEngineInfo(text);
        node().Remove("/.platform/calls.log");
        EXPECT_EQ(HACrmIsResourceRunning("NODE_JSON_ONLY"), 1) << text;
        EXPECT_EQ(HACrmIsResourceRunningAt("node-a", "NODE_JSON_ONLY"), 1) << text;
        EXPECT_EQ(HACrmNodeStatusGet("node-b"), HA_CRM_NODE_ONLINE | HA_CRM_NODE_STANDBY) << text;
        EXPECT_EQ(HACrmIsNodeExist(HA_NODE_LOCAL), 0) << text;  // node.json: not running
        EXPECT_TRUE(node().Calls().empty()) << text;
    }
    node().Remove("/.platform/engine.json");
    EXPECT_EQ(HACrmIsResourceRunning("NODE_JSON_ONLY"), 1);
    EXPECT_FALSE(hacore::engine::Enabled());
}

}  // namespace
