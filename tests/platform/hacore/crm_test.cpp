// Cluster manager queries and changes of the HA core stand-in: standby and online, location
// constraints, failed operations and running resources, per node; changes of two processes at
// once are all kept.
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <quelplatform/hacore.h>

#include "node_root.h"

namespace {

// Path, inside the test's node root, of the file whose host0= and host1= lines name the two
// members. Tests that use HA_NODE_HOST0 or HA_NODE_HOST1 write it first.
const char* const kConf = "/usr/quel/etc/packages/Pairvault/ha.conf";

// Fixture that gives each test a healthy two-node cluster: alpha is the local node and beta the
// remote one. Tests change it through the HACrm calls or directly through node(), then read it
// back either way.
class HacoreCrmTest : public quelha_test::NodeRootTest {
  protected:
    void SetUp() override {
        NodeRootTest::SetUp();
        WriteState();
    }
    // Leaves out "standby", "online", "constraints" and "failed_op" on purpose: tests rely on
    // their absence to see the default answers and to tell which node a call wrote to. The
    // concurrency test also calls this to start each round afresh.
    void WriteState() {
        Json::Value state(Json::objectValue);
        state["ha_status"] = HA_STATUS_HEALTHY;
        state["nodes"]["local"]["hostname"] = "alpha";
        state["nodes"]["local"]["status"] = HA_NODE_STATUS_ONLINE;
        state["nodes"]["local"]["resources"].append("DUMMY_START");
        state["nodes"]["local"]["resources"].append("DUMMY_END");
        state["nodes"]["remote"]["hostname"] = "beta";
        state["nodes"]["remote"]["status"] = HA_NODE_STATUS_ONLINE;
        state["nodes"]["remote"]["resources"].append("PING_SERVER");
        node().SetNodeState(state);
    }
    // Reads the state anew and returns a copy, so a value held from before a change goes stale and
    // must be fetched again.
    Json::Value NodeOf(const char* which) { return node().NodeState()["nodes"][which]; }
};

TEST_F(HacoreCrmTest, StandbyAndOnlineChangeOnlyTheirNode) {
    // HACrmStandby and HACrmOnline return nonzero on success and 0 on failure, the reverse of
    // HACrmSetConstraintOnNode, which returns 0 on success and -1 on failure.
    ASSERT_NE(HACrmStandby(HA_NODE_REMOTE), 0);
    Json::Value remote = NodeOf("remote");
    EXPECT_TRUE(remote["standby"].asBool());
    EXPECT_FALSE(remote["online"].asBool());
    EXPECT_EQ(remote["hostname"].asString(), "beta");  // the rest of the node stays
    EXPECT_EQ(remote["resources"].size(), 1u);
    // Checks for the key itself, because a missing flag and a stored false both read as false.
    // Only isMember shows that the local node was not written.
    EXPECT_FALSE(NodeOf("local").isMember("standby"));
    EXPECT_EQ(node().NodeState()["ha_status"].asInt(), HA_STATUS_HEALTHY);

    ASSERT_NE(HACrmOnline(HA_NODE_REMOTE), 0);
    remote = NodeOf("remote");
    EXPECT_FALSE(remote["standby"].asBool());
    EXPECT_TRUE(remote["online"].asBool());

    ASSERT_NE(HACrmStandby(HA_NODE_LOCAL), 0);
    EXPECT_TRUE(NodeOf("local")["standby"].asBool());
    EXPECT_FALSE(NodeOf("remote")["standby"].asBool());
}

TEST_F(HacoreCrmTest, InvalidNodeTypesFail) {
    // The raw text is compared at the end, so a refused call may not even rewrite the file with
    // equal values.
    std::string before = node().ReadFile("/.platform/node.json");
    for (int type : {-1, 0, 5}) {
        EXPECT_EQ(HACrmStandby(type), 0) << type;
        EXPECT_EQ(HACrmOnline(type), 0) << type;
        EXPECT_EQ(HACrmSetConstraintOnNode(1, type, CRM_CONSTRAINT_PING), -1) << type;
        EXPECT_EQ(HACrmHasConstraintOnNode(type, CRM_CONSTRAINT_PING), -1) << type;
        EXPECT_EQ(HACrmHasFailedOp(type), -1) << type;
    }
    EXPECT_EQ(node().ReadFile("/.platform/node.json"), before);
}

TEST_F(HacoreCrmTest, ConstraintsAreSetClearedAndQueried) {
    EXPECT_EQ(HACrmHasConstraintOnNode(HA_NODE_REMOTE, CRM_CONSTRAINT_SYNC_DONE), 0);
    ASSERT_EQ(HACrmSetConstraintOnNode(1, HA_NODE_REMOTE, CRM_CONSTRAINT_SYNC_DONE), 0);
    ASSERT_EQ(HACrmSetConstraintOnNode(1, HA_NODE_REMOTE, CRM_CONSTRAINT_VER_MISMATCH), 0);
    ASSERT_EQ(HACrmSetConstraintOnNode(1, HA_NODE_REMOTE, CRM_CONSTRAINT_SYNC_DONE), 0);
    EXPECT_EQ(HACrmHasConstraintOnNode(HA_NODE_REMOTE, CRM_CONSTRAINT_SYNC_DONE), 1);
    EXPECT_EQ(HACrmHasConstraintOnNode(HA_NODE_REMOTE, CRM_CONSTRAINT_VER_MISMATCH), 1);
    EXPECT_EQ(HACrmHasConstraintOnNode(HA_NODE_REMOTE, CRM_CONSTRAINT_PING), 0);
    EXPECT_EQ(HACrmHasConstraintOnNode(HA_NODE_LOCAL, CRM_CONSTRAINT_SYNC_DONE), 0);
    // Setting twice keeps one entry.
    Json::Value constraints = NodeOf("remote")["constraints"];
    ASSERT_EQ(constraints.size(), 2u);
    // The stored entries are the numeric enum values: 0 for CRM_CONSTRAINT_SYNC_DONE and 7 for
    // CRM_CONSTRAINT_VER_MISMATCH. State files hold these numbers, so renumbering the enum would
    // change their meaning.
    EXPECT_EQ(constraints[0].asInt(), 0);
    EXPECT_EQ(constraints[1].asInt(), 7);

    ASSERT_EQ(HACrmSetConstraintOnNode(0, HA_NODE_REMOTE, CRM_CONSTRAINT_SYNC_DONE), 0);
    EXPECT_EQ(HACrmHasConstraintOnNode(HA_NODE_REMOTE, CRM_CONSTRAINT_SYNC_DONE), 0);
    EXPECT_EQ(HACrmHasConstraintOnNode(HA_NODE_REMOTE, CRM_CONSTRAINT_VER_MISMATCH), 1);
    // Clearing an absent constraint is no failure.
    EXPECT_EQ(HACrmSetConstraintOnNode(0, HA_NODE_REMOTE, CRM_CONSTRAINT_PING), 0);

    // Constraint types out of range.
    for (int bad : {-1, static_cast<int>(CRM_CONSTRAINT_MAX), 100}) {
        // CRM_CONSTRAINT_MAX is itself refused: it is the first number past the valid types, which
        // lets other tests loop from 0 up to it.
        CRM_CONSTRAINT_TYPE type = static_cast<CRM_CONSTRAINT_TYPE>(bad);
        EXPECT_EQ(HACrmSetConstraintOnNode(1, HA_NODE_REMOTE, type), -1) << bad;
        EXPECT_EQ(HACrmHasConstraintOnNode(HA_NODE_REMOTE, type), -1) << bad;
    }
}

TEST_F(HacoreCrmTest, ConstraintsSetInTheStateFileAreSeen) {
    Json::Value constraints(Json::arrayValue);
    // 5 is the number of CRM_CONSTRAINT_PING, which is why the query below finds it.
    constraints.append(5);
    constraints.append("3");  // not a constraint number
    node().SetNodeField("local", "constraints", constraints);
    EXPECT_EQ(HACrmHasConstraintOnNode(HA_NODE_LOCAL, CRM_CONSTRAINT_PING), 1);
    EXPECT_EQ(HACrmHasConstraintOnNode(HA_NODE_LOCAL, CRM_CONSTRAINT_SERV_FAIL), 0);
    // Here the whole field is a string instead of an array. A query reads that as no constraints
    // rather than an error, and the next set call still succeeds and leaves a list that can be
    // queried.
    node().SetNodeField("local", "constraints", "5");
    EXPECT_EQ(HACrmHasConstraintOnNode(HA_NODE_LOCAL, CRM_CONSTRAINT_PING), 0);
    ASSERT_EQ(HACrmSetConstraintOnNode(1, HA_NODE_LOCAL, CRM_CONSTRAINT_PING), 0);
    EXPECT_EQ(HACrmHasConstraintOnNode(HA_NODE_LOCAL, CRM_CONSTRAINT_PING), 1);
}

TEST_F(HacoreCrmTest, MemberNodeTypesResolveToLocalOrRemote) {
    // The order is crossed on purpose: host0 is beta, the remote node, and host1 is alpha, the
    // local one. Resolving by host name passes, while a fixed pairing of host0 with local would
    // fail.
    node().WriteFile(kConf, "host0=beta\nhost1=alpha\n");
    ASSERT_EQ(HACrmSetConstraintOnNode(1, HA_NODE_HOST0, CRM_CONSTRAINT_MEMSIZE), 0);
    EXPECT_EQ(HACrmHasConstraintOnNode(HA_NODE_REMOTE, CRM_CONSTRAINT_MEMSIZE), 1);
    EXPECT_EQ(HACrmHasConstraintOnNode(HA_NODE_LOCAL, CRM_CONSTRAINT_MEMSIZE), 0);
    ASSERT_NE(HACrmStandby(HA_NODE_HOST1), 0);
    EXPECT_TRUE(NodeOf("local")["standby"].asBool());
    EXPECT_EQ(HACrmHasConstraintOnNode(HA_NODE_HOST0, CRM_CONSTRAINT_MEMSIZE), 1);
    EXPECT_EQ(HACrmHasConstraintOnNode(HA_NODE_HOST1, CRM_CONSTRAINT_MEMSIZE), 0);
}

TEST_F(HacoreCrmTest, ChangesWithoutAStateFileStartFromTheDefaults) {
    node().Remove("/.platform/node.json");
    ASSERT_EQ(HACrmSetConstraintOnNode(1, HA_NODE_LOCAL, CRM_CONSTRAINT_SERV_FAIL), 0);
    EXPECT_EQ(HACrmHasConstraintOnNode(HA_NODE_LOCAL, CRM_CONSTRAINT_SERV_FAIL), 1);
    // The fixture had stored HA_STATUS_HEALTHY, so a standalone status shows that the new file was
    // built from defaults and not from remembered state.
    EXPECT_EQ(HAStatusGet(), HA_STATUS_STANDALONE);
    EXPECT_EQ(HANodeStatusGet(HA_NODE_LOCAL), HA_NODE_STATUS_ONLINE);
}

TEST_F(HacoreCrmTest, FailedOperations) {
    EXPECT_EQ(HACrmHasFailedOp(HA_NODE_LOCAL), 0);
    EXPECT_EQ(HACrmHasFailedOp(HA_NODE_REMOTE), 0);
    node().SetNodeField("remote", "failed_op", true);
    EXPECT_EQ(HACrmHasFailedOp(HA_NODE_REMOTE), 1);
    EXPECT_EQ(HACrmHasFailedOp(HA_NODE_LOCAL), 0);
    // With this mapping HA_NODE_HOST1 is beta, the remote node whose failed_op was set above.
    node().WriteFile(kConf, "host0=alpha\nhost1=beta\n");
    EXPECT_EQ(HACrmHasFailedOp(HA_NODE_HOST1), 1);
    EXPECT_EQ(HACrmHasFailedOp(HA_NODE_HOST0), 0);
}

TEST_F(HacoreCrmTest, ResourcesRunningAtANode) {
    struct Case {
        const char* node;
        const char* resource;
        int rc;
    };
    // Names match exactly and by case. An unknown node or resource is an ordinary "not running"
    // (0), while an empty name is an invalid argument (-1).
    const Case cases[] = {
        {"alpha", "DUMMY_START", 1}, {"alpha", "DUMMY_END", 1}, {"alpha", "PING_SERVER", 0},
        {"beta", "PING_SERVER", 1},  {"beta", "DUMMY_END", 0},  {"gamma", "DUMMY_END", 0},
        {"ALPHA", "DUMMY_END", 0},   {"alpha", "dummy_end", 0}, {"", "DUMMY_END", -1},
        {"alpha", "", -1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(HACrmIsResourceRunningAt(c.node, c.resource), c.rc)
            << c.node << " " << c.resource;
    }
    EXPECT_EQ(HACrmIsResourceRunningAt(nullptr, "DUMMY_END"), -1);
    EXPECT_EQ(HACrmIsResourceRunningAt("alpha", nullptr), -1);

    // The state is read on every call.
    Json::Value resources(Json::arrayValue);
    resources.append("DUMMY_END");
    node().SetNodeField("remote", "resources", resources);
    node().SetNodeField("local", "resources", Json::Value(Json::arrayValue));
    EXPECT_EQ(HACrmIsResourceRunningAt("beta", "DUMMY_END"), 1);
    EXPECT_EQ(HACrmIsResourceRunningAt("alpha", "DUMMY_END"), 0);
}

// Two processes change the state at the same time, many times over; every change is kept.
TEST_F(HacoreCrmTest, ConcurrentChangesOfTwoProcessesAreAllKept) {
    for (int round = 0; round < 15; ++round) {
        // Starting each round without constraints matters: entries left from the round before
        // would hide a lost change.
        WriteState();
        int go[2];
        // The pipe is a starting gate. No byte is ever written to it; the children wait in read()
        // until the last write end is closed.
        ASSERT_EQ(pipe(go), 0);
        std::vector<pid_t> pids;
        for (int w = 0; w < 2; ++w) {
            pid_t pid = fork();
            ASSERT_GE(pid, 0);
            if (pid == 0) {
                // The child must drop its inherited write end, or its own copy would keep the pipe
                // open and read() would never see the end of file.
                close(go[1]);
                char c;
                // End of file returns 0 and is the start signal. A byte or a read error gives exit
                // code 3, which differs from the 1 used for failed changes.
                if (read(go[0], &c, 1) != 0) {
                    _exit(3);
                }
                int nodeType = w == 0 ? HA_NODE_LOCAL : HA_NODE_REMOTE;
                int failures = 0;
                for (int t = 0; t < CRM_CONSTRAINT_MAX; ++t) {
                    // The comparison binds tighter than +=, so this adds 1 for each call that does
                    // not return 0.
                    failures += HACrmSetConstraintOnNode(1, nodeType,
                                                         static_cast<CRM_CONSTRAINT_TYPE>(t)) != 0;
                }
                // Compared with == 0, since for HACrmStandby zero means failure.
                failures += HACrmStandby(nodeType) == 0;
                // _exit ends the child without running the parent's exit handlers or flushing its
                // copied output buffers, so the forked copy does not go on as a second test run.
                _exit(failures == 0 ? 0 : 1);
            }
            pids.push_back(pid);
        }
        close(go[0]);
        close(go[1]);  // both start now
        for (pid_t pid : pids) {
            int status = 0;
            ASSERT_EQ(waitpid(pid, &status, 0), pid);
            // A child killed by a signal fails on WIFEXITED, one that counted a failure on its
            // exit status.
            ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        }
        for (int nodeType : {HA_NODE_LOCAL, HA_NODE_REMOTE}) {
            for (int t = 0; t < CRM_CONSTRAINT_MAX; ++t) {
                // Each process wrote only its own node, but both nodes share one state. If one
                // process wrote back a copy read before the other's change, that change would be
                // missing here although every call reported success.
                ASSERT_EQ(HACrmHasConstraintOnNode(nodeType, static_cast<CRM_CONSTRAINT_TYPE>(t)),
                          1)
                    << "round " << round << " node " << nodeType << " constraint " << t;
            }
        }
        ASSERT_TRUE(NodeOf("local")["standby"].asBool());
        ASSERT_TRUE(NodeOf("remote")["standby"].asBool());
        // The resources were not touched by either process, so they must survive all the rewrites.
        ASSERT_EQ(NodeOf("local")["resources"].size(), 2u);
    }
}

TEST_F(HacoreCrmTest, ResourceRunningOnAnyNode) {
    EXPECT_EQ(1, HACrmIsResourceRunning("DUMMY_END"));
    EXPECT_EQ(1, HACrmIsResourceRunning("PING_SERVER"));
    EXPECT_EQ(0, HACrmIsResourceRunning("DRBD"));
    // "DUMMY" is only the beginning of DUMMY_START and DUMMY_END; a resource must match by its
    // whole name.
    EXPECT_EQ(0, HACrmIsResourceRunning("DUMMY"));
    EXPECT_EQ(-1, HACrmIsResourceRunning(""));
    EXPECT_EQ(-1, HACrmIsResourceRunning(nullptr));
    // A state with no nodes at all is still a valid question with the answer 0, not an error.
    node().SetNodeState(Json::Value(Json::objectValue));
    EXPECT_EQ(0, HACrmIsResourceRunning("DUMMY_END"));
}

TEST_F(HacoreCrmTest, AnyConstraintOnANode) {
    EXPECT_EQ(0, HACrmHasAnyConstraintOnNode(HA_NODE_LOCAL));
    ASSERT_EQ(0, HACrmSetConstraintOnNode(1, HA_NODE_REMOTE, CRM_CONSTRAINT_PING));
    EXPECT_EQ(1, HACrmHasAnyConstraintOnNode(HA_NODE_REMOTE));
    EXPECT_EQ(0, HACrmHasAnyConstraintOnNode(HA_NODE_LOCAL));
    ASSERT_EQ(0, HACrmSetConstraintOnNode(1, HA_NODE_LOCAL, CRM_CONSTRAINT_SYNC_DONE));
    EXPECT_EQ(1, HACrmHasAnyConstraintOnNode(HA_NODE_LOCAL));
    // Entries that are no constraint type do not count.
    Json::Value odd(Json::arrayValue);
    // Each entry could pass under loose conversion or checking: "5" looks like the number of
    // CRM_CONSTRAINT_PING, true converts to 1, and 99 is a number but out of range.
    odd.append("5");
    odd.append(true);
    odd.append(99);
    node().SetNodeField("local", "constraints", odd);
    EXPECT_EQ(0, HACrmHasAnyConstraintOnNode(HA_NODE_LOCAL));
    EXPECT_EQ(-1, HACrmHasAnyConstraintOnNode(0));
    EXPECT_EQ(-1, HACrmHasAnyConstraintOnNode(5));
}

TEST_F(HacoreCrmTest, NodeStatusBitsByName) {
    EXPECT_EQ(HA_CRM_NODE_ONLINE, HACrmNodeStatusGet("alpha"));
    ASSERT_NE(0, HACrmStandby(HA_NODE_LOCAL));
    // HACrmStandby also clears "online", so only the standby bit is left.
    EXPECT_EQ(HA_CRM_NODE_STANDBY, HACrmNodeStatusGet("alpha"));
    EXPECT_EQ(HA_CRM_NODE_ONLINE, HACrmNodeStatusGet("beta"));
    // Writing the flag directly leaves the node online, which is how both bits can be set
    // together; HACrmStandby alone does not produce this.
    node().SetNodeField("remote", "standby", true);
    EXPECT_EQ(HA_CRM_NODE_ONLINE | HA_CRM_NODE_STANDBY, HACrmNodeStatusGet("beta"));
    ASSERT_NE(0, HACrmOnline(HA_NODE_LOCAL));
    EXPECT_EQ(HA_CRM_NODE_ONLINE, HACrmNodeStatusGet("alpha"));
    EXPECT_EQ(-1, HACrmNodeStatusGet("gamma"));
    EXPECT_EQ(-1, HACrmNodeStatusGet(""));
    EXPECT_EQ(-1, HACrmNodeStatusGet(nullptr));
}

TEST_F(HacoreCrmTest, PingServerAddress) {
    // The address used below has 15 characters and needs 16 bytes with its terminator, so it fits
    // here.
    char buffer[20] = "before";
    EXPECT_EQ(0, HAServGetPingServIP(buffer, sizeof(buffer)));
    node().SetNodeField("ping_server", "192.168.100.200");
    EXPECT_EQ(1, HAServGetPingServIP(buffer, sizeof(buffer)));
    EXPECT_STREQ("192.168.100.200", buffer);
    // Never cut: 16 characters do not fit into 16 bytes.
    char small[16] = "before";
    node().SetNodeField("ping_server", "192.168.100.200x");
    // The 16 characters would need 17 bytes. The call fails as a whole and leaves the buffer as it
    // was, so callers never see a shortened address.
    EXPECT_EQ(0, HAServGetPingServIP(small, sizeof(small)));
    EXPECT_STREQ("before", small);
    // The last value is given its length of 9 so that the zero byte and the "x" after it are kept.
    // Read as a C string it would pass for 1.2.3.4.
    const Json::Value refused[] = {Json::Value(""), Json::Value(7), Json::Value(Json::arrayValue),
                                   Json::Value(std::string("1.2.3.4\0x", 9))};
    for (const Json::Value& value : refused) {
        node().SetNodeField("ping_server", value);
        EXPECT_EQ(0, HAServGetPingServIP(buffer, sizeof(buffer))) << value.toStyledString();
    }
    EXPECT_EQ(0, HAServGetPingServIP(nullptr, 20));
    EXPECT_EQ(0, HAServGetPingServIP(buffer, 0));
}

}  // namespace
