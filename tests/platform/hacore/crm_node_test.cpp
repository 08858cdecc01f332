// The HA core's cluster membership of a node and the admin epoch: a member only while the stack
// runs on this node, the epoch raised one by one and kept with the rest of the state; this node
// online in a running cluster runs the configured resources.
#include <sstream>
#include <string>
#include <vector>

#include <quelplatform/hacore.h>
#include <quelplatform/qlibc.h>

#include "node_root.h"

namespace {

// Drives the cluster calls against a simulated node whose stored state says whether the stack
// runs, which resources are configured and what each node holds. Tests set fields of that state,
// make a call and then read the state back or ask a query function. The running flag governs the
// outcome throughout: without it there is no membership, no raised epoch, no started resource and
// no new pair. The last test also needs the two members named in ha.conf.
class HacoreCrmNodeTest : public quelha_test::NodeRootTest {};

TEST_F(HacoreCrmNodeTest, NodesAreMembersWhileTheStackRuns) {
    node().SetNodeField("local", "hostname", "node-a");
    // With the stack stopped the answer is 0, a plain "no"; -1 is kept for node numbers that are
    // not valid.
    EXPECT_EQ(0, HACrmIsNodeExist(HA_NODE_LOCAL));
    EXPECT_EQ(0, HACrmIsNodeExist(HA_NODE_REMOTE));
    node().SetNodeField("running", true);
    EXPECT_EQ(1, HACrmIsNodeExist(HA_NODE_LOCAL));
    EXPECT_EQ(1, HACrmIsNodeExist(HA_NODE_REMOTE));
    for (int bad : {0, 5, -1}) {
        EXPECT_EQ(-1, HACrmIsNodeExist(bad));
        EXPECT_EQ(QLIBC_ERR_INVALID, QLIBCErrGet());
    }
}

TEST_F(HacoreCrmNodeTest, AdminEpochRisesOnlyOnARunningStack) {
    EXPECT_EQ(-1, HACrmIncreaseAdminEpoch());
    // The failed call must not even store a starting value.
    EXPECT_FALSE(node().NodeState().isMember("admin_epoch"));
    node().SetNodeField("running", true);
    node().SetNodeField("local", "hostname", "node-a");
    // No epoch is stored yet, so counting starts from nothing: the first call makes it 1 and the
    // second 2.
    EXPECT_EQ(0, HACrmIncreaseAdminEpoch());
    EXPECT_EQ(0, HACrmIncreaseAdminEpoch());
    const Json::Value state = node().NodeState();
    EXPECT_EQ(2, state["admin_epoch"].asInt());
    // The hostname is set before the epoch is raised, so finding it here shows that the call kept
    // the rest of the state.
    EXPECT_EQ("node-a", state["nodes"]["local"]["hostname"].asString());
}

TEST_F(HacoreCrmNodeTest, ThisNodeOnlineRunsTheConfiguredResourcesOfARunningCluster) {
    Json::Value configured(Json::arrayValue);
    Json::Value plain;
    plain["id"] = "DUMMY_START";
    configured.append(plain);
    // A set stands for two resources, its own id and its member, and both are expected among the
    // running ones later.
    Json::Value set;
    set["id"] = "ms_drbd";
    set["set"] = "Master/Slave Set";
    set["member"] = "drbd_r0";
    configured.append(set);
    Json::Value last;
    last["id"] = "DUMMY_END";
    configured.append(last);
    node().SetNodeField("crm_resources", configured);
    node().SetNodeField("local", "hostname", "node-a");
    node().SetNodeField("remote", "hostname", "node-b");

    // Without a running stack nothing starts.
    ASSERT_EQ(1, HACrmOnline(HA_NODE_LOCAL));
    // Going online returned 1 all the same, so that result does not tell whether resources were
    // started.
    EXPECT_EQ(0, HACrmIsResourceRunning("DUMMY_END"));

    node().SetNodeField("running", true);
    // One entry is also configured and the other is not, which shows that going online adds to the
    // list instead of replacing it.
    Json::Value kept(Json::arrayValue);
    kept.append("DUMMY_START");
    kept.append("other");
    node().SetNodeField("local", "resources", kept);
    // The peer coming online starts nothing on this node.
    ASSERT_EQ(1, HACrmOnline(HA_NODE_REMOTE));
    EXPECT_EQ(0, HACrmIsResourceRunning("DUMMY_END"));
    ASSERT_EQ(1, HACrmOnline(HA_NODE_LOCAL));
    // The second call must change nothing: a resource already running is not added again.
    ASSERT_EQ(1, HACrmOnline(HA_NODE_LOCAL));
    const Json::Value resources = node().NodeState()["nodes"]["local"]["resources"];
    std::vector<std::string> ids;
    for (const Json::Value& id : resources) {
        ids.push_back(id.asString());
    }
    // The kept entries come first in their old order. The configured ones follow in the order of
    // the configuration, with the set before its member and DUMMY_START left out because it
    // already runs.
    const std::vector<std::string> expected = {"DUMMY_START", "other", "ms_drbd", "drbd_r0",
                                               "DUMMY_END"};
    EXPECT_EQ(expected, ids);
    // The node is given by hostname here, and node-b has no resources although it was brought
    // online too.
    EXPECT_EQ(1, HACrmIsResourceRunningAt("node-a", "DUMMY_END"));
    EXPECT_EQ(0, HACrmIsResourceRunningAt("node-b", "DUMMY_END"));
}

// A standalone node whose running stack comes online in a cluster whose configuration names two
// members becomes the new pair's active member; any other node, state or configuration keeps its
// status, activity and roles.
TEST_F(HacoreCrmNodeTest, ThisNodeOnlineInANewClusterOfTwoMembersIsItsActive) {
    const char* const kConf = "/usr/quel/etc/packages/Pairvault/ha.conf";
    struct Row {
        const char* name;
        const char* conf;
        const char* state;  // node.json
        int nodeType;       // the node brought online
        bool forms;         // the pair is formed
    };
    const char* const kTwo = "host0=node-a\nhost1=node-b\n";
    const char* const kStandalone =
        R"({"ha_status": 4, "running": true, "nodes": {"local": {"hostname": "node-a"}}})";
    // The first two rows meet every condition, and a state without ha_status counts as standalone.
    // Each further row breaks a condition: the node brought online, the running stack, the former
    // status or the two distinct member names. An empty host1 and a host1 equal to host0 both fail
    // to name a second member.
    const Row rows[] = {
        {"standalone, stack running, two members", kTwo, kStandalone, HA_NODE_LOCAL, true},
        {"no status stored (standalone)", kTwo, R"({"running": true})", HA_NODE_LOCAL, true},
        {"the peer brought online", kTwo, kStandalone, HA_NODE_REMOTE, false},
        {"the stack not running", kTwo, R"({"ha_status": 4, "running": false})", HA_NODE_LOCAL,
         false},
        {"a pair already (the passive's online)", kTwo,
         R"({"ha_status": 1, "running": true, "active": false,
             "nodes": {"local": {"role": 2}, "remote": {"role": 1}}})",
         HA_NODE_LOCAL, false},
        {"a cluster without passive", kTwo,
         R"({"ha_status": 5, "running": true, "active": true, "nodes": {"local": {"role": 4}}})",
         HA_NODE_LOCAL, false},
        {"no second member", "host0=node-a\nhost1=\n", kStandalone, HA_NODE_LOCAL, false},
        {"one member named twice", "host0=node-a\nhost1=node-a\n", kStandalone, HA_NODE_LOCAL,
         false},
        {"no configuration", nullptr, kStandalone, HA_NODE_LOCAL, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Removes the previous row's file, without which the row with no configuration would still
        // find one.
        node().Remove(kConf);
        if (row.conf != nullptr) {
            node().WriteFile(kConf, row.conf, 0600);
        }
        Json::Value state;
        std::string errors;
        std::istringstream in(row.state);
        ASSERT_TRUE(Json::parseFromStream(Json::CharReaderBuilder(), in, &state, &errors))
            << errors;
        node().SetNodeState(state);
        // Taken after the state is stored and through the same reader as the later copy, so both
        // sides of the comparison come from the file.
        const Json::Value before = node().NodeState();
        // The call succeeds in every row, so forming no pair is not reported as a failure.
        ASSERT_EQ(1, HACrmOnline(row.nodeType));
        Json::Value after = node().NodeState();
        if (row.forms) {
            // A formed pair is checked from both sides: this node is active by each query, and the
            // peer gets the passive role although it was not brought online.
            EXPECT_EQ(HA_STATUS_HEALTHY, HAStatusGet());
            EXPECT_EQ(1, QUELHAIsActive());
            EXPECT_EQ(HA_ROLE_ACTIVE, QUELHANodeRoleGet());
            EXPECT_EQ(HA_ROLE_ACTIVE, HANodeRoleTypeGet(HA_NODE_LOCAL));
            EXPECT_EQ(HA_ROLE_PASSIVE, HANodeRoleTypeGet(HA_NODE_REMOTE));
        } else {
            // Only the node's standby and online flags changed.
            const char* which = row.nodeType == HA_NODE_LOCAL ? "local" : "remote";
            after["nodes"][which].removeMember("standby");
            after["nodes"][which].removeMember("online");
            Json::Value expected = before;
            expected["nodes"][which].removeMember("standby");
            expected["nodes"][which].removeMember("online");
            // Some rows store no entry for this node. Looking it up then creates a null value,
            // while the state after the call holds an object that is empty once the two flags are
            // removed. Jsoncpp treats null and an empty object as different, so the expected side
            // is made an object too.
            if (expected["nodes"][which].empty()) {
                expected["nodes"][which] = Json::Value(Json::objectValue);
            }
            // Comparing the whole state catches any change of status, activity or role, and also
            // keys that were added without need.
            EXPECT_EQ(expected, after) << after.toStyledString();
        }
    }
}

}  // namespace
