// The library's Pacemaker script on a running two-node engine (Corosync 3 and Pacemaker 2.1 in
// each node's namespaces, tests/support/real_engine.h) with the stand-in agents of provider
// "quelvane" installed in both nodes (tests/support/ocf_agents.h): loaded by the real crmsh, the
// ten resources run, the chain and the promoted instances of the four sets on one node, the
// unpromoted instances and the ping clone on both; the agents' work is seen in the nodes (the
// cluster address on the node's link, the package's scripts run); migrating DUMMY_START moves the
// whole chain, each agent stopping or demoting on the node it leaves. Every wait polls the
// engine with a deadline.
#include <gtest/gtest.h>

#include <iostream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <quelha/crm.h>

#include "drbd_support.h"
#include "node_root.h"
#include "ocf_agents.h"
#include "rc_ha_support.h"
#include "real_engine.h"
#include "real_engine_chain.h"
#include "real_engine_pair_support.h"

namespace {

using quelha_test::BoundOn;
using quelha_test::CrmMonState;
using quelha_test::NodeRoot;
using quelha_test::RealEngineNode;
using quelha_test::RealEnginePair;

const char* const kRcVolume = "/var/packages/Pairvault/target/etc/rc.volume";
const char* const kHaConf = "/usr/quel/etc/packages/Pairvault/ha.conf";
const char* const kScript = "/tmp/crm_conf.xml";
// Resources starting, promoting and moving on a settled pair take a few seconds; the deadline
// leaves room for a slow machine.
const double kDeadline = 90;

class RealEngineAgentsTest : public quelha_test::NodeRootTest {
  protected:
    void SetUp() override {
        NodeRootTest::SetUp();
        QUELHA_REAL_ENGINE_SKIP_UNLESS_SUPPORTED();
        std::string why;
        AddPeer();
        pair_.reset(new RealEnginePair(node(), peer()));
        ASSERT_TRUE(pair_->Start(&why)) << why;
        // The cluster address: one of ring 0's subnet, on each node's link of that ring.
        const std::string ring = pair_->a().RingAddress(0);
        ASSERT_NE(std::string::npos, ring.rfind('.')) << ring;
        address_ = ring.substr(0, ring.rfind('.')) + ".200";
        for (const RealEngineNode* n : {&pair_->a(), &pair_->b()}) {
            const NodeRoot& root = n->root();
            ASSERT_TRUE(quelha_test::InstallQuelvaneAgents(root));
            quelha_test::InstallRcHa(root);
            root.InstallFakeTool(kRcVolume);
            quelha_test::InstallDrbdTools(root);
            root.WriteFile(
                kHaConf,
                "ha_if_enabled0=true\nha_if0=" + n->RingLink(0) + "\nha_ip0=" + address_ + "\n",
                0600);
        }
        ASSERT_NO_FATAL_FAILURE(quelha_test::StartEnginesOnKnet(*pair_));
        node().Activate();
    }

    void TearDown() override {
        quelha_test::StopRealEnginePair(&pair_);
        NodeRootTest::TearDown();
    }

    // The actions of the package's script recorded in the node's calls.
    static std::vector<std::string> Actions(const NodeRoot& root, const std::string& tool) {
        std::vector<std::string> actions;
        for (const auto& call : root.Calls()) {
            if (call.size() == 2 && call[0] == tool) {
                actions.push_back(call[1]);
            }
        }
        return actions;
    }

    // Whether the node holds the cluster address on its link of ring 0.
    bool HoldsAddress(const RealEngineNode& n) {
        std::string out;
        EXPECT_EQ(0,
                  pair_->Exec(n, {"ip", "-o", "-4", "addr", "show", "dev", n.RingLink(0)}, &out));
        return out.find(" " + address_ + "/") != std::string::npos;
    }

    std::unique_ptr<RealEnginePair> pair_;
    std::string address_;
};

TEST_F(RealEngineAgentsTest, TheLibrarysScriptRunsAndMovesWithTheStandInAgents) {
    // The script as the library writes it, loaded by the node's crm as the library loads it.
    std::string out;
    ASSERT_NO_FATAL_FAILURE(quelha_test::LoadLibraryScript(*pair_, node(), &out));
    // What crmsh says of the script's older forms on a live cluster.
    RecordProperty("crm -f", out);
    std::cout << "crm -f " << kScript << ":\n" << out;
    std::string active;
    std::string last;
    ASSERT_TRUE(
        quelha_test::WaitSettledEitherWay(*pair_, pair_->a(), BoundOn, kDeadline, &active, &last))
        << last;
    // What Pacemaker's daemons say of the older forms (master-max, role Master) in their logs.
    for (const NodeRoot* root : {&node(), &peer()}) {
        const std::string log = "/.engine/var/log/pacemaker/pacemaker.log";
        if (!root->Exists(log)) {
            continue;
        }
        std::istringstream lines(root->ReadFile(log));
        std::string line;
        std::set<std::string> said;
        while (std::getline(lines, line)) {
            const size_t at = line.find("deprecated");
            const size_t from = line.find(": ", line.find(" warning"));
            if (at != std::string::npos && from != std::string::npos &&
                said.insert(line.substr(from + 2)).second) {
                std::cout << "pacemaker (" << root->name() << "): " << line.substr(from + 2)
                          << "\n";
                RecordProperty("pacemaker", line.substr(from + 2));
            }
        }
    }
    const bool aActive = active == "node-a";
    RealEngineNode& from = aActive ? pair_->a() : pair_->b();
    RealEngineNode& to = aActive ? pair_->b() : pair_->a();
    EXPECT_TRUE(HoldsAddress(from));
    EXPECT_FALSE(HoldsAddress(to));
    EXPECT_EQ(std::vector<std::string>{"start-allservices"},
              Actions(from.root(), quelha_test::kRcHa));
    EXPECT_EQ(std::vector<std::string>{"startall"}, Actions(from.root(), kRcVolume));
    EXPECT_TRUE(Actions(to.root(), quelha_test::kRcHa).empty());

    // The library's move of the chain is "crm resource migrate DUMMY_START" without a node, which
    // crmsh 4.4 refuses ("No target node: Move requires either a target node or 'force'"): what
    // crmsh answers is recorded. Pacemaker's own move without a node, which keeps the resource off
    // the node it runs on, moves it here; the rest of the chain follows it.
    const int migrate =
        pair_->RunTool(pair_->a(), "crm", {"resource", "migrate", "DUMMY_START"}, &out);
    RecordProperty("crm resource migrate DUMMY_START", std::to_string(migrate) + ": " + out);
    std::cout << "crm resource migrate DUMMY_START: " << migrate << "\n" << out;
    if (migrate != 0) {
        ASSERT_EQ(0,
                  pair_->RunTool(pair_->a(), "crm_resource", {"--move", "-r", "DUMMY_START"}, &out))
            << out;
    }
    ASSERT_TRUE(pair_->WaitFor(
        pair_->a(),
        [&](const CrmMonState& s) { return BoundOn(s, to.hostname(), from.hostname()); }, kDeadline,
        &last))
        << last;
    EXPECT_FALSE(HoldsAddress(from));
    EXPECT_TRUE(HoldsAddress(to));
    EXPECT_EQ((std::vector<std::string>{"start-allservices", "stop-allservices"}),
              Actions(from.root(), quelha_test::kRcHa));
    EXPECT_EQ((std::vector<std::string>{"startall", "stopall"}), Actions(from.root(), kRcVolume));
    EXPECT_EQ(std::vector<std::string>{"start-allservices"},
              Actions(to.root(), quelha_test::kRcHa));
}

}  // namespace
