// Node and cluster state of the HA core stand-in: defaults of a standalone server, the values of
// ".platform/node.json" read on every call, member resolution of node types 3 and 4, the empty
// passive, host names and the platform's environment settings.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <string>

#include <quelplatform/hacore.h>

#include "node_root.h"

namespace {

const char* const kConf = "/usr/quel/etc/packages/Pairvault/ha.conf";

class HacoreStateTest : public quelha_test::NodeRootTest {
  protected:
    Json::Value Node(const std::string& hostname, int status, int role) {
        Json::Value n(Json::objectValue);
        n["hostname"] = hostname;
        n["status"] = status;
        n["role"] = role;
        return n;
    }
    void SetPair() {
        Json::Value state(Json::objectValue);
        state["ha_status"] = HA_STATUS_HEALTHY;
        state["running"] = true;
        state["active"] = true;
        state["nodes"]["local"] = Node("alpha", HA_NODE_STATUS_ONLINE, HA_ROLE_ACTIVE);
        state["nodes"]["remote"] = Node("beta", HA_NODE_STATUS_STANDBY, HA_ROLE_PASSIVE);
        node().SetNodeState(state);
    }
    void ExpectStandaloneDefaults() {
        EXPECT_EQ(HAStatusGet(), HA_STATUS_STANDALONE);
        EXPECT_EQ(HANodeStatusGet(HA_NODE_LOCAL), HA_NODE_STATUS_ONLINE);
        EXPECT_EQ(HANodeStatusGet(HA_NODE_REMOTE), HA_NODE_STATUS_OFFLINE);
        EXPECT_EQ(HANodeRoleTypeGet(HA_NODE_LOCAL), HA_ROLE_STANDALONE);
        EXPECT_EQ(HANodeRoleTypeGet(HA_NODE_REMOTE), HA_ROLE_NONE);
        EXPECT_EQ(QUELHANodeRoleGet(), HA_ROLE_STANDALONE);
        EXPECT_EQ(QUELHAIsActive(), 0);
        EXPECT_EQ(QUELHAIsRunning(), 0);
        EXPECT_EQ(QUELHAIsSafemode(), 0);
        EXPECT_EQ(HAIsUpgrading(), 0);
        EXPECT_EQ(HAIsBinding(), 0);
        EXPECT_EQ(QUELHAIsEmptyPassive(), 1);
    }
};

TEST_F(HacoreStateTest, MissingStateIsAStandaloneServer) {
    ASSERT_FALSE(node().Exists("/.platform/node.json"));
    ExpectStandaloneDefaults();
}

TEST_F(HacoreStateTest, BrokenStateIsAStandaloneServer) {
    const char* const broken[] = {"",
                                  "{",
                                  "{\"ha_status\": }",
                                  "[1, 2, 3]",
                                  "42",
                                  "null",
                                  "{\"nodes\": [1], \"ha_status\": \"1\", \"running\": 1}",
                                  "{\"nodes\": {\"local\": 5, \"remote\": \"x\"}}",
                                  "{\"nodes\": {\"local\": {\"status\": \"3\", \"role\": true}}}"};
    for (const char* text : broken) {
        node().WriteFile("/.platform/node.json", text);
        SCOPED_TRACE(text);
        ExpectStandaloneDefaults();
    }
    // Deep nesting does not bring the reader down.
    node().WriteFile("/.platform/node.json", std::string(100000, '[') + std::string(100000, ']'));
    ExpectStandaloneDefaults();
}

TEST_F(HacoreStateTest, ValuesOfTheStateAreRead) {
    SetPair();
    EXPECT_EQ(HAStatusGet(), HA_STATUS_HEALTHY);
    EXPECT_EQ(HANodeStatusGet(HA_NODE_LOCAL), HA_NODE_STATUS_ONLINE);
    EXPECT_EQ(HANodeStatusGet(HA_NODE_REMOTE), HA_NODE_STATUS_STANDBY);
    EXPECT_EQ(HANodeRoleTypeGet(HA_NODE_LOCAL), HA_ROLE_ACTIVE);
    EXPECT_EQ(HANodeRoleTypeGet(HA_NODE_REMOTE), HA_ROLE_PASSIVE);
    EXPECT_EQ(QUELHANodeRoleGet(), HA_ROLE_ACTIVE);
    EXPECT_EQ(QUELHAIsActive(), 1);
    EXPECT_EQ(QUELHAIsRunning(), 1);
    EXPECT_EQ(QUELHAIsSafemode(), 0);
}

TEST_F(HacoreStateTest, ChangesOfTheStateAreSeenByTheNextCall) {
    SetPair();
    EXPECT_EQ(QUELHAIsSafemode(), 0);
    node().SetNodeField("safemode", true);
    EXPECT_EQ(QUELHAIsSafemode(), 1);
    node().SetNodeField("upgrading", true);
    EXPECT_EQ(HAIsUpgrading(), 1);
    node().SetNodeField("binding", true);
    EXPECT_EQ(HAIsBinding(), 1);
    node().SetNodeField("ha_status", HA_STATUS_NO_PASSIVE);
    EXPECT_EQ(HAStatusGet(), HA_STATUS_NO_PASSIVE);
    node().SetNodeField("remote", "status", HA_NODE_STATUS_WARNING);
    EXPECT_EQ(HANodeStatusGet(HA_NODE_REMOTE), HA_NODE_STATUS_WARNING);
    node().SetNodeField("local", "role", HA_ROLE_ACTIVE_ALONE);
    EXPECT_EQ(QUELHANodeRoleGet(), HA_ROLE_ACTIVE_ALONE);
    node().SetNodeField("running", false);
    EXPECT_EQ(QUELHAIsRunning(), 0);
    // A status outside the known values is reported as it is: callers judge it.
    node().SetNodeField("remote", "status", 99);
    EXPECT_EQ(HANodeStatusGet(HA_NODE_REMOTE), 99);
}

TEST_F(HacoreStateTest, MembersResolveByTheLocalHostName) {
    SetPair();
    node().WriteFile(kConf, "host0=beta\nhost1=alpha\n");
    EXPECT_EQ(HANodeStatusGet(HA_NODE_HOST0), HA_NODE_STATUS_STANDBY);
    EXPECT_EQ(HANodeStatusGet(HA_NODE_HOST1), HA_NODE_STATUS_ONLINE);
    EXPECT_EQ(HANodeRoleTypeGet(HA_NODE_HOST0), HA_ROLE_PASSIVE);
    EXPECT_EQ(HANodeRoleTypeGet(HA_NODE_HOST1), HA_ROLE_ACTIVE);

    // The configuration is read on every call.
    node().WriteFile(kConf, "host0=alpha\nhost1=beta\n");
    EXPECT_EQ(HANodeStatusGet(HA_NODE_HOST0), HA_NODE_STATUS_ONLINE);
    EXPECT_EQ(HANodeStatusGet(HA_NODE_HOST1), HA_NODE_STATUS_STANDBY);

    // An empty or missing member name, or a missing configuration, resolves to the peer.
    node().WriteFile(kConf, "host0=\n");
    EXPECT_EQ(HANodeStatusGet(HA_NODE_HOST0), HA_NODE_STATUS_STANDBY);
    EXPECT_EQ(HANodeStatusGet(HA_NODE_HOST1), HA_NODE_STATUS_STANDBY);
    node().Remove(kConf);
    EXPECT_EQ(HANodeStatusGet(HA_NODE_HOST0), HA_NODE_STATUS_STANDBY);
    EXPECT_EQ(HANodeRoleTypeGet(HA_NODE_HOST1), HA_ROLE_PASSIVE);
}

TEST_F(HacoreStateTest, AnEmptyMemberNameIsNotThisNodeEvenWithoutAHostName) {
    node().SetNodeField("remote", "status", HA_NODE_STATUS_EMPTY);
    node().WriteFile(kConf, "host0=\nhost1=\n");
    EXPECT_EQ(HANodeStatusGet(HA_NODE_HOST0), HA_NODE_STATUS_EMPTY);
    EXPECT_EQ(HANodeStatusGet(HA_NODE_HOST1), HA_NODE_STATUS_EMPTY);
}

TEST_F(HacoreStateTest, UnknownNodeTypesFail) {
    SetPair();
    for (int type : {-1, 0, 5, 100}) {
        EXPECT_EQ(HANodeStatusGet(type), -1) << type;
        EXPECT_EQ(HANodeRoleTypeGet(type), -1) << type;
    }
}

TEST_F(HacoreStateTest, StatusTexts) {
    struct Text {
        int status;
        const char* text;
    };
    const Text texts[] = {{1, "offline"}, {2, "none"},    {3, "online"},  {4, "warning"},
                          {5, "standby"}, {6, "stopped"}, {7, "unknown"}, {0, "none"},
                          {8, "none"},    {-1, "none"}};
    for (const Text& t : texts) {
        EXPECT_STREQ(HANodeStatusStr(t.status), t.text) << t.status;
    }
}

TEST_F(HacoreStateTest, EmptyPassiveIsTheRemoteStatusTwo) {
    SetPair();
    EXPECT_EQ(QUELHAIsEmptyPassive(), 1);
    node().SetNodeField("remote", "status", HA_NODE_STATUS_EMPTY);
    EXPECT_EQ(QUELHAIsEmptyPassive(), 0);
    // Status 2 on this node does not make the passive empty.
    node().SetNodeField("remote", "status", HA_NODE_STATUS_ONLINE);
    node().SetNodeField("local", "status", HA_NODE_STATUS_EMPTY);
    EXPECT_EQ(QUELHAIsEmptyPassive(), 1);
}

TEST_F(HacoreStateTest, HostNames) {
    SetPair();
    char buf[64];
    ASSERT_EQ(QUELHAGetOriginalHostname(buf, sizeof(buf), 1), 0);
    EXPECT_STREQ(buf, "alpha");
    ASSERT_EQ(QUELHAGetOriginalHostname(buf, sizeof(buf), 0), 0);
    EXPECT_STREQ(buf, "beta");
    ASSERT_EQ(GetLocalHostname(buf, sizeof(buf)), 0);
    EXPECT_STREQ(buf, "alpha");

    // A name that does not fit is refused, not cut.
    EXPECT_EQ(QUELHAGetOriginalHostname(buf, 5, 1), -1);
    EXPECT_EQ(GetLocalHostname(buf, 5), -1);
    EXPECT_EQ(QUELHAGetOriginalHostname(buf, 6, 1), 0);
    EXPECT_STREQ(buf, "alpha");
    EXPECT_EQ(QUELHAGetOriginalHostname(nullptr, 64, 1), -1);
    EXPECT_EQ(QUELHAGetOriginalHostname(buf, 0, 1), -1);

    // An empty peer name is a name; a missing one is not.
    node().SetNodeField("remote", "hostname", "");
    EXPECT_EQ(QUELHAGetOriginalHostname(buf, sizeof(buf), 0), 0);
    EXPECT_STREQ(buf, "");
    Json::Value state = node().NodeState();
    state["nodes"].removeMember("remote");
    state["nodes"]["local"]["hostname"] = 7;
    node().SetNodeState(state);
    EXPECT_EQ(QUELHAGetOriginalHostname(buf, sizeof(buf), 0), -1);
    EXPECT_EQ(QUELHAGetOriginalHostname(buf, sizeof(buf), 1), -1);
    EXPECT_EQ(GetLocalHostname(buf, sizeof(buf)), -1);
    node().SetNodeField("local", "hostname", "");
    EXPECT_EQ(GetLocalHostname(buf, sizeof(buf)), -1);
}

TEST_F(HacoreStateTest, ClusterHostNameIsItemSeventeen) {
    char buf[64] = "untouched";
    EXPECT_EQ(QUELHAGetHAHostname(buf, sizeof(buf)), -1);
    node().WriteFile(kConf, "ha_hostname=pairname\n");
    ASSERT_EQ(QUELHAGetHAHostname(buf, sizeof(buf)), 0);
    EXPECT_STREQ(buf, "pairname");
}

TEST_F(HacoreStateTest, NodeTypeToConfType) {
    EXPECT_EQ(QUELHANodeTypeToConfType(HA_NODE_HOST0), HA_CONF_HOST0);
    EXPECT_EQ(QUELHANodeTypeToConfType(HA_NODE_HOST1), HA_CONF_HOST1);
    EXPECT_EQ(QUELHANodeTypeToConfType(HA_NODE_LOCAL), HA_CONF_LOCAL_SERVER_NAME);
    EXPECT_EQ(QUELHANodeTypeToConfType(HA_NODE_REMOTE), HA_CONF_REMOTE_SERVER_NAME);
    for (int type : {-1, 0, 5}) {
        EXPECT_EQ(QUELHANodeTypeToConfType(type), -1) << type;
    }
}

TEST_F(HacoreStateTest, EnvironmentSettings) {
    char value[1024];
    EXPECT_EQ(HAGetEnvStr("SERVER_ADDR", value), -1);  // no settings file
    std::string longValue(2000, 'v');
    node().WriteFile("/.platform/env.conf",
                     "SERVER_ADDR=10.0.0.1\nEMPTY=\nLONG=" + longValue + "\n");
    ASSERT_EQ(HAGetEnvStr("SERVER_ADDR", value), 0);
    EXPECT_STREQ(value, "10.0.0.1");
    strcpy(value, "untouched");
    ASSERT_EQ(HAGetEnvStr("EMPTY", value), 0);
    EXPECT_STREQ(value, "");
    EXPECT_EQ(HAGetEnvStr("MISSING", value), 1);
    ASSERT_EQ(HAGetEnvStr("LONG", value), 0);
    EXPECT_EQ(std::string(value), longValue.substr(0, 1023));
    EXPECT_EQ(HAGetEnvStr(nullptr, value), -1);
    EXPECT_EQ(HAGetEnvStr("SERVER_ADDR", nullptr), -1);
}

// A script step due at once (no log line needed): it sets the remote node's status to 1.
void WriteDueStep(const quelha_test::NodeRoot& root) {
    root.WriteFile(
        "/.platform/node.script.json",
        "{\"steps\":[{\"after\":\"\",\"count\":0,\"nodes\":{\"remote\":{\"status\":1}}}]}");
}

// The state of a process: the letter after the name in /proc/<pid>/stat ('?' when gone).
char ProcessState(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t close = text.rfind(')');
    return close != std::string::npos && close + 2 < text.size() ? text[close + 2] : '?';
}

// Taking due script steps inside a change of the state (which holds the lock of node.json) does
// not wait for that lock again: the change and the step both land.
TEST_F(HacoreStateTest, ScriptStepsTakenInsideAChangeLandWithIt) {
    SetPair();
    WriteDueStep(node());
    EXPECT_EQ(0, HACrmIncreaseAdminEpoch());
    const Json::Value state = node().NodeState();
    EXPECT_EQ(1, state["admin_epoch"].asInt());
    EXPECT_EQ(1, state["nodes"]["remote"]["status"].asInt());
    EXPECT_FALSE(node().Exists("/.platform/node.script.json"));
}

// A read that takes due script steps waits for a change in progress (another process holding the
// lock of node.json), so the change it writes meanwhile is kept and the step lands on top of it.
TEST_F(HacoreStateTest, ScriptStepsWaitForAChangeInProgress) {
    SetPair();
    WriteDueStep(node());
    const std::string lockPath = node().Path("/.platform/locks/node.json.lock");
    node().MakeDir("/.platform/locks");
    const int lockFd = open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(lockFd, 0);
    ASSERT_EQ(0, flock(lockFd, LOCK_EX));  // the change in progress: this process
    // The change has read the state before the reader starts.
    Json::Value changed = node().NodeState();
    changed["admin_epoch"] = 7;
    const pid_t reader = fork();
    ASSERT_GE(reader, 0);
    if (reader == 0) {
        _exit(HANodeStatusGet(HA_NODE_REMOTE) == HA_NODE_STATUS_STANDBY ? 0 : 1);
    }
    // The reader either sleeps on the lock or (when steps are taken unlocked) has ended already.
    char state = ProcessState(reader);
    for (int i = 0; i < 5000 && state != 'S' && state != 'Z' && state != '?'; ++i) {
        usleep(1000);
        state = ProcessState(reader);
    }
    // The change writes the state while it holds the lock, then lets go.
    node().SetNodeState(changed);
    flock(lockFd, LOCK_UN);
    close(lockFd);
    int status = 0;
    ASSERT_EQ(reader, waitpid(reader, &status, 0));
    EXPECT_TRUE(WIFEXITED(status));
    const Json::Value after = node().NodeState();
    EXPECT_EQ(7, after["admin_epoch"].asInt());
    EXPECT_EQ(1, after["nodes"]["remote"]["status"].asInt());
    EXPECT_FALSE(node().Exists("/.platform/node.script.json"));
}

}  // namespace
