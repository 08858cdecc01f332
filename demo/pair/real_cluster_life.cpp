// The pair's life on the real cluster engine (quelha_pair_demo --real-cluster): two standalone
// servers on the two-node harness, each also a node of a RealEnginePair (Debian's Corosync 3 and
// Pacemaker 2.1 in namespaces of its own, tests/support/real_engine.h), the stand-in agents of
// provider "quelvane" installed in both nodes and the package's rc.ha starting and stopping the
// node's engine (tests/support/real_engine_bind_support.h). Each step line says what the library
// did and what the harness did for it; after each step the documents of the live servers are
// shown, with a short summary of what the engine says (nodes online, where DUMMY_START and
// DUMMY_END run, where the promotable sets are promoted).
//
// The steps: the two standalone servers; the library's whole binding (HASyncConfig and HAActivate
// on A; binding starts the engine on both nodes, loads the library's Pacemaker script and reboots
// B, whose engine stops and starts again with it); the manual switchover (HASwitchOver on A, the
// package's crm migrating the chain on the engine); a failover (B, the active, killed whole: the
// engine moves the chain to A); B brought back as the passive (new namespaces over its root, its
// engine started by its boot); unbinding by HADeactivate on A, which stops the engine on both
// nodes. Every wait polls the engine or the nodes' files with a deadline.
#include <gtest/gtest.h>
#include <json/json.h>

#include <stdio.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include <quelha/crm.h>
#include <quelha/ha_drbd_sync.h>
#include <quelha/ha_state.h>
#include <quelha/ha_switchover.h>
#include <quelplatform/hacore.h>

#include "bind_pair_support.h"
#include "lock_holder.h"
#include "log_support.h"
#include "node_root.h"
#include "pair_demo.h"
#include "real_engine.h"
#include "real_engine_bind_support.h"
#include "real_engine_chain.h"
#include "real_engine_pair_support.h"
#include "records_support.h"
#include "two_node.h"

namespace {

using quelha_test::BoundOn;
using quelha_test::ChainOn;
using quelha_test::CrmMonState;
using quelha_test::IsPromoted;
using quelha_test::NodeRoot;
using quelha_test::RealEngineNode;
using Clock = std::chrono::steady_clock;

const char kSwitchoverFlag[] = "/tmp/ha//ha.switchover.processing";
const char kUser[] = "admin";
const char kAddress[] = "10.0.0.2";
const char kKey[] = "c2VjcmV0LWtleQ==";

double Seconds(Clock::time_point since) {
    return std::chrono::duration<double>(Clock::now() - since).count();
}

std::string Join(const std::vector<std::string>& items, const char* separator) {
    std::string text;
    for (const std::string& item : items) {
        text += (text.empty() ? "" : separator) + item;
    }
    return text;
}

// Where the resource runs in the view ("stopped" when nowhere).
std::string Where(const CrmMonState& s, const std::string& id) {
    std::vector<std::string> nodes;
    for (const auto& r : s.resources) {
        if (r.id == id && r.active) {
            nodes.insert(nodes.end(), r.nodes.begin(), r.nodes.end());
        }
    }
    return nodes.empty() ? std::string("stopped") : Join(nodes, "+");
}

// One line each: the nodes, the chain's ends, the promoted sets, as the viewer's engine says.
std::string EngineSummary(const CrmMonState& s, const std::string& viewer) {
    if (!s.ok) {
        return "engine (seen from " + viewer + "): crm_mon gives no cluster state";
    }
    std::vector<std::string> nodes;
    for (const auto& n : s.nodes) {
        nodes.push_back(n.name + (n.online ? " online" : " offline") + (n.dc ? " (DC)" : "") +
                        (n.standby ? " standby" : ""));
    }
    std::vector<std::string> promoted;
    std::vector<std::string> failed;
    for (const auto& r : s.resources) {
        if (r.active && IsPromoted(r.role)) {
            promoted.push_back(r.id + "@" + Join(r.nodes, "+"));
        }
        if (r.failed) {
            failed.push_back(r.id);
        }
    }
    std::string text =
        "engine (seen from " + viewer + "): " + Join(nodes, ", ") + "\n  DUMMY_START on " +
        Where(s, "DUMMY_START") + ", DUMMY_END on " + Where(s, "DUMMY_END") +
        "\n  promoted: " + (promoted.empty() ? std::string("none") : Join(promoted, ", "));
    if (!failed.empty()) {
        text += "\n  failed: " + Join(failed, ", ");
    }
    return text;
}

class RealClusterLife : public quelha_test::RealEngineBindPairTest {
  public:
    struct Step {
        const char* title;
        void (RealClusterLife::*run)();
    };

    void SetUp() override {
        const auto start = Clock::now();
        RealEngineBindPairTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        printf(
            "\n[setup] the harness: two standalone servers (%s, %s), each a node of the real "
            "engine\n  (own network, mount, UTS and pid namespaces; veths %s*; no engine running "
            "yet),\n  the stand-in agents of provider quelvane in both, rc.ha starting and "
            "stopping the node's engine,\n  the package's crm_resource --list in its older form; "
            "%.2f s\n",
            pair_->a().hostname().c_str(), pair_->b().hostname().c_str(), pair_->runName().c_str(),
            Seconds(start));
    }

    void TearDown() override {
        const bool engine = pair_ != nullptr && pair_->started();
        RealEngineBindPairTest::TearDown();
        if (engine) {
            printf("  the harness stopped both nodes: nothing of the engine runs\n");
        }
    }

    // ---- Steps --------------------------------------------------------------------------
    void Standalone() {
        for (NodeRoot* n : {&a(), &b()}) {
            n->Activate();
            EXPECT_EQ(HA_STATUS_STANDALONE, HAStatusGet()) << Label(*n);
        }
        a().Activate();
        done_ =
            "two standalone servers, each with its package installed and logged in; no engine "
            "runs in either node";
    }

    void Bind() {
        ASSERT_NO_FATAL_FAILURE(BindOnEngine());
        EXPECT_EQ(0, quelha_test::CountLogMessages(a(), "ERROR", "ha", "Failed to do binding"))
            << Logs();
        std::string last;
        for (const RealEngineNode* viewer : {&pair_->a(), &pair_->b()}) {
            ASSERT_TRUE(pair_->WaitFor(
                *viewer, [](const CrmMonState& s) { return BoundOn(s, "node-a", "node-b"); },
                kEngineDeadline, &last))
                << viewer->hostname() << ": " << last;
        }
        quelha_test::bind_pair::ExpectBoundPair(a(), b());
        a().Activate();
        EXPECT_EQ(1, HACrmIsResourceRunningAt("node-a", "DUMMY_END"));
        std::string progress;
        for (const std::string& line : Progress()) {
            progress += (progress.empty() ? "" : ", ") + line.substr(line.find(' ') + 1);
        }
        printf("    binding's progress on A: %s\n", progress.c_str());
        done_ =
            "library: HASyncConfig on A prepared B, HAActivate on A bound the pair: its HAStop and "
            "HAStart started the engine on both nodes (rc.ha start; the harness's rc.ha converts "
            "the library's corosync.conf and authkey to Corosync 3's form), Crm::ConfInit loaded "
            "the library's script with the real crmsh, A ordered B's reboot; harness: each HA "
            "core's peer set online once both engines had both nodes, B's reboot answered (rc.ha "
            "stop, the reboot into the pair as the passive, rc.ha start, B out of standby); the "
            "ten resources run, DUMMY_END on A";
    }

    void SyncsDone() {
        a().Activate();
        EXPECT_EQ(1, HACrmHasConstraintOnNode(HA_NODE_REMOTE, CRM_CONSTRAINT_SYNC_DONE));
        EXPECT_EQ(1, HACrmHasConstraintOnNode(HA_NODE_REMOTE, CRM_CONSTRAINT_CONF_SYNC_DONE));
        // The pair has no replicated volume yet: the active's data sync check finds nothing to
        // wait for and lifts the first sync's constraint; the configuration sync's is lifted as
        // the package does once the configurations are synchronised.
        EXPECT_EQ(0, QUELCheckDataSyncDone());
        ASSERT_EQ(0, HACrmSetConstraintOnNode(0, HA_NODE_REMOTE, CRM_CONSTRAINT_CONF_SYNC_DONE));
        for (const RealEngineNode* viewer : {&pair_->a(), &pair_->b()}) {
            viewer->root().Activate();
            EXPECT_EQ(0, HACrmHasConstraintOnNode(HA_NODE_REMOTE, CRM_CONSTRAINT_SYNC_DONE))
                << viewer->hostname();
            EXPECT_EQ(0, HACrmHasConstraintOnNode(HA_NODE_REMOTE, CRM_CONSTRAINT_CONF_SYNC_DONE))
                << viewer->hostname();
        }
        std::string out;
        pair_->RunTool(pair_->a(), "cibadmin", {"--query", "--scope", "constraints"}, &out);
        EXPECT_EQ(std::string::npos, out.find("SYNC_DONE")) << out;
        done_ =
            "library: QUELCheckDataSyncDone on A (no replicated volume: nothing to wait for) and "
            "the configuration sync's end lifted the two constraints binding set on B; the "
            "engine's CIB holds neither";
    }

    void Switchover() {
        a().Activate();
        ASSERT_EQ(0, HASwitchOver(kUser, kAddress, kKey)) << Logs();
        ASSERT_TRUE(
            quelha_test::WaitUntil([this] { return SwitchoverEnded(a()); }, kEngineDeadline))
            << "the switchover did not end\n"
            << Logs();
        EXPECT_EQ(0, quelha_test::CountLogMessages(a(), "ERROR", "ha", "Failed to switch over"))
            << Logs();
        EXPECT_EQ(0,
                  quelha_test::CountLogMessages(a(), "ERROR", "crm", "Failed to migrate resource"));
        std::string last;
        ASSERT_TRUE(WaitSettled("node-b", &last)) << last;
        for (const RealEngineNode* viewer : {&pair_->a(), &pair_->b()}) {
            viewer->root().Activate();
            EXPECT_EQ(1, HACrmIsResourceRunningAt("node-b", "DUMMY_END")) << viewer->hostname();
        }
        quelha_test::SetRolesFromEngine(*pair_, pair_->b());
        EXPECT_FALSE(Active(a()));
        EXPECT_TRUE(Active(b()));
        done_ =
            "library: HASwitchOver on A ran the package's crm `resource migrate DUMMY_START` "
            "(the node's crm gives crmsh 4.4 its equivalent), waited for the chain to leave A and "
            "start on B; the engine settled with the chain on B, both nodes' views agree; "
            "harness: the roles in node.json set from the engine";
    }

    void Failover() {
        // The switchover's migrate left a ban of the chain on A, which the library keeps: with it
        // the engine would place the chain nowhere once B is gone. The harness lifts it first.
        std::string out;
        ASSERT_EQ(0,
                  pair_->RunTool(pair_->b(), "crm", {"resource", "unmigrate", "DUMMY_START"}, &out))
            << out;
        ASSERT_EQ(0, pair_->RunTool(pair_->b(), "crm_resource", {"--wait"}, &out)) << out;
        std::string last;
        ASSERT_TRUE(WaitSettled("node-b", &last)) << "the chain moved when the ban went: " << last;
        printf(
            "    the ban the switchover left on A lifted by the harness (crm resource "
            "unmigrate DUMMY_START on B); the chain stays on B\n");
        std::string why;
        const auto killed = Clock::now();
        ASSERT_TRUE(KillWholeNode(pair_->b(), &why)) << why;
        alive_[1] = false;
        printf(
            "    B killed whole (its pid 1 ended: engine, agents, links; its receiver and "
            "processes) after %.2f s\n",
            Seconds(killed));
        ASSERT_TRUE(pair_->WaitFor(
            pair_->a(),
            [](const CrmMonState& s) {
                const auto* b = s.Node("node-b");
                return ChainOn(s, "node-a") && b != nullptr && !b->online;
            },
            kEngineDeadline, &last))
            << last;
        printf("    A's engine saw B lost and runs the chain %.2f s after the kill\n",
               Seconds(killed));
        a().Activate();
        EXPECT_EQ(1, HACrmIsResourceRunningAt("node-a", "DUMMY_END"));
        EXPECT_EQ(0, HACrmNodeStatusGet("node-b") & HA_CRM_NODE_ONLINE);
        quelha_test::SetSurvivorState(a());
        SetHeartbeat(a(), false);
        EXPECT_TRUE(Active(a()));
        done_ =
            "harness: the switchover's ban on A lifted, B (the active) killed whole; engine: A saw "
            "B lost and took DUMMY_END with the sets promoted; library: its view of the engine on "
            "A finds DUMMY_END on A and B offline; harness: A's HA core state set to the "
            "survivor's (active, peer offline), its HA daemon no longer hearing B";
    }

    void BringBack() {
        std::string why;
        const auto start = Clock::now();
        ASSERT_TRUE(BringBackPassive(pair_->b(), &why)) << why << "\n" << Logs();
        alive_[1] = true;
        printf("    B's node up again and both nodes online %.2f s after its boot began\n",
               Seconds(start));
        std::string last;
        for (const RealEngineNode* viewer : {&pair_->a(), &pair_->b()}) {
            ASSERT_TRUE(pair_->WaitFor(
                *viewer, [](const CrmMonState& s) { return BoundOn(s, "node-a", "node-b"); },
                kEngineDeadline, &last))
                << viewer->hostname() << ": " << last;
        }
        quelha_test::SetRolesFromEngine(*pair_, pair_->a());
        for (const NodeRoot* n : {&a(), &b()}) {
            SetHeartbeat(*n, true);
        }
        quelha_test::bind_pair::ExpectBoundPair(a(), b());
        done_ =
            "harness: B's node made again over its root (its CIB and logs kept, /run emptied, "
            "the ring's veths made again), its reboot into the pair as the passive, its engine "
            "started by rc.ha start as its boot starts the stack, B out of standby; engine: B "
            "rejoined, the chain stays on A, the sets unpromoted on B";
    }

    void Unbind() {
        std::string removal;
        ASSERT_NO_FATAL_FAILURE(UnbindOnEngine(&removal));
        EXPECT_NE(std::string::npos, removal.find(" result=1")) << removal;
        for (const RealEngineNode* n : {&pair_->a(), &pair_->b()}) {
            const NodeRoot& root = n->root();
            const std::vector<std::string> calls = RcHaCalls(root);
            EXPECT_TRUE(!calls.empty() && calls.back() == "stop") << n->hostname();
            EXPECT_FALSE(Runs(*n, "corosync")) << n->hostname();
            EXPECT_FALSE(Runs(*n, "pacemakerd")) << n->hostname();
            EXPECT_EQ("", root.ReadFile(quelha_test::bind_pair::kConf)) << n->hostname();
            EXPECT_NE(std::string::npos, root.ReadFile("/etc/quelinfo.conf").find("runha=no"))
                << n->hostname();
            EXPECT_TRUE(
                quelha_test::WaitUntil([&] { return harness().NodeProcesses(root).empty(); }, 30))
                << n->hostname() << ": " << Processes(harness().NodeProcesses(root));
        }
        for (NodeRoot* n : {&a(), &b()}) {
            quelha_test::bind_pair::BootStandalone(harness(), *n);
        }
        done_ =
            "library: HADeactivate on A told B to leave the pair (B answered the removal notice "
            "with result 1), each node's rc.ha stop stopped its engine, both HA configurations "
            "emptied and runha=no; harness: both reboots answered as standalone boots; no "
            "corosync or pacemakerd runs in either node";
    }

    // ---- Helpers ------------------------------------------------------------------------
    // The processes' argument vectors, one per line.
    static std::string Processes(const std::vector<pid_t>& pids) {
        std::string text;
        for (pid_t pid : pids) {
            text += "\n  " + std::to_string(pid) + ":";
            for (const std::string& arg : quelha_test::ProcessArgs(pid)) {
                text += " " + arg;
            }
        }
        return text;
    }

    std::string Label(const NodeRoot& node) { return &node == &a() ? "A (node-a)" : "B (node-b)"; }

    bool WaitSettled(const std::string& active, std::string* last) {
        return quelha_test::WaitSettledOn(*pair_, active, kEngineDeadline, last);
    }

    static bool Active(const NodeRoot& node) {
        node.Activate();
        return QUELHAIsActive() == 1;
    }

    // The switchover child on the node has ended: the flag gone, the lock free and the
    // migration's last line (or the failure) logged.
    static bool SwitchoverEnded(const NodeRoot& node) {
        node.Activate();
        return !node.Exists(kSwitchoverFlag) && quelha_test::ResourceLockIsFree() &&
               (quelha_test::CountLogMessages(node, "DEBUG", "crm",
                                              "Checking migrate resource end...") > 0 ||
                quelha_test::CountLogMessages(node, "ERROR", "ha", "Failed to switch over") > 0);
    }

    // The documents of each live server, the active first, and what the engine says.
    void ShowState() {
        const RealEngineNode* viewer = alive_[0] ? &pair_->a() : &pair_->b();
        printf("  %s\n", EngineSummary(pair_->CrmMon(*viewer), viewer->hostname()).c_str());
        printf("  documents:\n");
        const bool bActive = alive_[1] && Active(b());
        for (NodeRoot* n : {bActive ? &b() : &a(), bActive ? &a() : &b()}) {
            if (!alive_[n == &a() ? 0 : 1]) {
                printf("  -- server %s: killed, no documents\n", Label(*n).c_str());
                continue;
            }
            n->Activate();
            const bool standalone = HAStatusGet() == HA_STATUS_STANDALONE;
            const std::string role = standalone ? "standalone" : Active(*n) ? "active" : "passive";
            if (!standalone) {
                // The overview shows the last cluster check's findings: one runs first.
                quelha_demo::RunCheck(*n, Label(*n));
            } else {
                EXPECT_TRUE(quelha_demo::ReapCheck(*n))
                    << "the cluster check of " << Label(*n) << " runs on";
            }
            n->Activate();
            quelha_demo::ShowNodeDocuments("server " + Label(*n) + " (" + role + ")");
            EXPECT_TRUE(quelha_demo::ReapCheck(*n))
                << "the cluster check of " << Label(*n) << " runs on";
        }
        a().Activate();
    }

    void RunSteps(const std::vector<Step>& steps) {
        std::vector<quelha_demo::DemoStep> run;
        for (const Step& step : steps) {
            run.push_back({step.title, [this, &step] { (this->*step.run)(); }});
        }
        quelha_demo::RunDemoSteps(
            run, &done_, [this] { ShowState(); },
            [this] {
                const RealEngineNode* viewer = alive_[0] ? &pair_->a() : &pair_->b();
                printf("  %s\n", EngineSummary(pair_->CrmMon(*viewer), viewer->hostname()).c_str());
            });
    }

    bool alive_[2] = {true, true};
    std::string done_;
};

TEST_F(RealClusterLife, Run) {
    RunSteps({
        {"two standalone servers", &RealClusterLife::Standalone},
        {"binding on the real engine: HASyncConfig and HAActivate on A; binding starts the "
         "engine on both nodes and reboots B",
         &RealClusterLife::Bind},
        {"the first syncs done: the constraints binding set on B lifted on the engine",
         &RealClusterLife::SyncsDone},
        {"manual switchover on the real engine: A hands the chain to B",
         &RealClusterLife::Switchover},
        {"failover on the real engine: B, the active, killed whole; A takes the chain",
         &RealClusterLife::Failover},
        {"B back: its node boots again and rejoins the pair as the passive",
         &RealClusterLife::BringBack},
        {"unbinding on the real engine: HADeactivate on A stops the engine on both nodes",
         &RealClusterLife::Unbind},
    });
}

}  // namespace
