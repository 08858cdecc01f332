// The HA core stand-in's cluster-manager view on a running two-node engine (Corosync 3 and
// Pacemaker 2.1 in each node's namespaces, tests/support/real_engine.h): with the node's
// ".platform/engine.json" written by the harness, the functions answer from crm_mon of the live
// cluster and change it through crm_attribute and cibadmin, from either node's root. Every wait
// is the engine's own barrier (`crm_resource --wait`), never a fixed sleep.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <quelplatform/hacore.h>

#include "node_root.h"
#include "real_engine.h"
#include "real_engine_chain.h"
#include "real_engine_pair_support.h"

namespace {

using quelha_test::NodeRoot;
using quelha_test::RealEngineNode;
using quelha_test::RealEnginePair;

class RealEngineViewTest : public quelha_test::NodeRootTest {
  protected:
    void SetUp() override {
        NodeRootTest::SetUp();
        QUELHA_REAL_ENGINE_SKIP_UNLESS_SUPPORTED();
        std::string why;
        AddPeer();
        pair_.reset(new RealEnginePair(node(), peer()));
        ASSERT_TRUE(pair_->Start(&why)) << why;
        ASSERT_NO_FATAL_FAILURE(quelha_test::StartEnginesOnKnet(*pair_));
        // Each node's view names itself local and the other remote, by the engine's names.
        SetNames(node(), "node-a", "node-b");
        SetNames(peer(), "node-b", "node-a");
        node().Activate();
    }

    void TearDown() override {
        quelha_test::StopRealEnginePair(&pair_);
        NodeRootTest::TearDown();
    }

    static void SetNames(const NodeRoot& root, const char* local, const char* remote) {
        root.SetNodeField("local", "hostname", local);
        root.SetNodeField("remote", "hostname", remote);
    }

    // The engine's barrier: every action of the cluster done.
    void Settle() {
        std::string out;
        ASSERT_EQ(pair_->RunTool(pair_->a(), "crm_resource", {"--wait", "--timeout=60s"}, &out), 0)
            << out;
    }

    // The node type of a node's name in node-a's view.
    static int TypeOf(const std::string& name) {
        return name == "node-a" ? HA_NODE_LOCAL : HA_NODE_REMOTE;
    }

    // Where the resource runs in the view of the current root: "node-a", "node-b" or "".
    static std::string Where(const char* resource) {
        for (const char* name : {"node-a", "node-b"}) {
            if (HACrmIsResourceRunningAt(name, resource) == 1) {
                return name;
            }
        }
        return std::string();
    }

    std::unique_ptr<RealEnginePair> pair_;
};

TEST_F(RealEngineViewTest, ViewFunctionsAnswerAndActOnTheRunningEngine) {
    // Both online, both members, nothing failed, no constraint.
    for (const NodeRoot* root : {&node(), &peer()}) {
        root->Activate();
        EXPECT_EQ(HACrmNodeStatusGet("node-a"), HA_CRM_NODE_ONLINE) << root->dir();
        EXPECT_EQ(HACrmNodeStatusGet("node-b"), HA_CRM_NODE_ONLINE) << root->dir();
        EXPECT_EQ(HACrmNodeStatusGet("node-c"), -1);
        EXPECT_EQ(HACrmIsNodeExist(HA_NODE_LOCAL), 1);
        EXPECT_EQ(HACrmIsNodeExist(HA_NODE_REMOTE), 1);
        EXPECT_EQ(HACrmHasFailedOp(HA_NODE_LOCAL), 0);
        EXPECT_EQ(HACrmHasAnyConstraintOnNode(HA_NODE_REMOTE), 0);
        EXPECT_EQ(HACrmIsResourceRunning("DUMMY_START"), 0);
    }
    node().Activate();

    // A resource of the chain's name started by the engine.
    std::string out;
    ASSERT_EQ(
        pair_->RunTool(pair_->a(), "crm",
                       {"configure", "primitive", "DUMMY_START", "ocf:heartbeat:Dummy"}, &out),
        0)
        << out;
    Settle();
    EXPECT_EQ(HACrmIsResourceRunning("DUMMY_START"), 1);
    const std::string first = Where("DUMMY_START");
    ASSERT_FALSE(first.empty());
    const std::string other = first == "node-a" ? "node-b" : "node-a";
    EXPECT_EQ(HACrmIsResourceRunningAt(other.c_str(), "DUMMY_START"), 0);

    // A location constraint keeps it off its node: the engine moves it.
    ASSERT_EQ(HACrmSetConstraintOnNode(1, TypeOf(first), CRM_CONSTRAINT_SYNC_DONE), 0);
    EXPECT_EQ(HACrmHasConstraintOnNode(TypeOf(first), CRM_CONSTRAINT_SYNC_DONE), 1);
    Settle();
    EXPECT_EQ(Where("DUMMY_START"), other);
    peer().Activate();  // the other node's view agrees
    EXPECT_EQ(Where("DUMMY_START"), other);
    EXPECT_EQ(HACrmHasAnyConstraintOnNode(first == "node-b" ? HA_NODE_LOCAL : HA_NODE_REMOTE), 1);
    node().Activate();
    ASSERT_EQ(HACrmSetConstraintOnNode(0, TypeOf(first), CRM_CONSTRAINT_SYNC_DONE), 0);
    EXPECT_EQ(HACrmHasAnyConstraintOnNode(TypeOf(first)), 0);
    Settle();
    EXPECT_EQ(Where("DUMMY_START"), other);  // stickiness keeps it where it is

    // Standby moves it back; online again clears the bit.
    ASSERT_EQ(HACrmStandby(TypeOf(other)), 1);
    Settle();
    EXPECT_EQ(HACrmNodeStatusGet(other.c_str()), HA_CRM_NODE_ONLINE | HA_CRM_NODE_STANDBY);
    EXPECT_EQ(HACrmNodeStatusGet(first.c_str()), HA_CRM_NODE_ONLINE);
    EXPECT_EQ(Where("DUMMY_START"), first);
    ASSERT_EQ(HACrmOnline(TypeOf(other)), 1);
    Settle();
    EXPECT_EQ(HACrmNodeStatusGet(other.c_str()), HA_CRM_NODE_ONLINE);

    EXPECT_EQ(HACrmIncreaseAdminEpoch(), 0);

    // The cluster's address: restarted through the engine, unmanaged when the engine says so.
    EXPECT_EQ(HACrmRestartIP(), -1);  // no such resource yet
    ASSERT_EQ(pair_->RunTool(pair_->a(), "crm",
                             {"configure", "primitive", "IP", "ocf:heartbeat:Dummy"}, &out),
              0)
        << out;
    Settle();
    EXPECT_EQ(HACrmIsIPUnmanaged(), 0);
    const std::string address = Where("IP");
    ASSERT_FALSE(address.empty());
    EXPECT_EQ(HACrmRestartIP(), 0);
    Settle();
    EXPECT_EQ(Where("IP"), address);
    ASSERT_EQ(pair_->RunTool(pair_->a(), "crm_resource",
                             {"-r", "IP", "--meta", "-p", "is-managed", "-v", "false"}, &out),
              0)
        << out;
    EXPECT_EQ(HACrmIsIPUnmanaged(), 1);

    // Node B gone whole: A's view shows it offline; B's view has no engine to ask.
    std::string why;
    ASSERT_TRUE(pair_->KillNode(pair_->b(), &why)) << why;
    ASSERT_TRUE(pair_->WaitFor(
        pair_->a(),
        [](const quelha_test::CrmMonState& s) {
            const auto* n = s.Node("node-b");
            return n != nullptr && !n->online;
        },
        30, &why))
        << why;
    Settle();
    EXPECT_EQ(HACrmNodeStatusGet("node-b"), 0);
    EXPECT_EQ(Where("DUMMY_START"), "node-a");
    if (peer().Exists("/.platform/engine.json")) {
        peer().Activate();
        EXPECT_EQ(HACrmIsResourceRunning("DUMMY_START"), -1);
        EXPECT_EQ(HACrmIsNodeExist(HA_NODE_LOCAL), 0);
        node().Activate();
    }
}

}  // namespace
