// The pair's life on the real cluster engine (quelha_pair_demo --real-cluster): the two-node
// harness's node roots, each also a node of a RealEnginePair (Debian's Corosync 3 and Pacemaker
// 2.1 in namespaces of its own, tests/support/real_engine.h), the stand-in agents of provider
// "quelvane" installed in both nodes and the package's rc.ha starting and stopping the node's
// engine. Each step line says what the library did and what the harness did for it; after each
// step the documents of the live servers are shown, with a short summary of what the engine says
// (nodes online, where DUMMY_START and DUMMY_END run, where the promotable sets are promoted).
//
// The steps: binding's cluster part (the library's Corosync files, its HAStart on both nodes, its
// Pacemaker script loaded by Crm::ConfInit on A), the manual switchover (HASwitchOver on A, the
// package's crm migrating the chain on the engine), a failover (the active node killed whole, the
// engine moving the chain to the survivor) and the engine's stop on unbinding (HAStop on the
// survivor). Every wait polls the engine with a deadline.
#include <gtest/gtest.h>
#include <json/json.h>

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <quelha/corosync.h>
#include <quelha/crm.h>
#include <quelha/ha_state.h>
#include <quelha/ha_switchover.h>
#include <quelplatform/hacore.h>

#include "bound_pair_support.h"
#include "lock_holder.h"
#include "node_root.h"
#include "ocf_agents.h"
#include "overview_node.h"
#include "pair_crm_support.h"
#include "pair_demo.h"
#include "real_engine.h"
#include "real_engine_chain.h"
#include "real_engine_package_tools.h"
#include "real_engine_pair_support.h"
#include "records_support.h"
#include "two_node.h"

namespace {

using quelha_test::ChainOn;
using quelha_test::CrmMonState;
using quelha_test::IsPromoted;
using quelha_test::NodeRoot;
using quelha_test::RealEngineNode;
using quelha_test::RealEnginePair;
using quelha_test::SettledOn;
using Clock = std::chrono::steady_clock;

const char* const kRcVolume = "/var/packages/Pairvault/target/etc/rc.volume";
const char* const kCorosyncConf = "/usr/quel/etc/packages/Pairvault/corosync/corosync.conf";
const char* const kCorosyncKey = "/usr/quel/etc/packages/Pairvault/corosync/authkey";
const char kSwitchoverFlag[] = "/tmp/ha//ha.switchover.processing";
const char kUser[] = "admin";
const char kAddress[] = "10.0.0.2";
const char kKey[] = "c2VjcmV0LWtleQ==";
const unsigned kSeed = 2718281828u;
// Resources start, promote and move in seconds on a settled pair; the deadline leaves room for a
// slow machine.
const double kDeadline = 90;
// The library's waits: the migration polls every 6 s (0.6 s here), ConfInit settles 10 s and 5 s.
const char kScale[] = "0.1";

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

class RealClusterLife : public quelha_test::TwoNodeTest {
  public:
    struct Step {
        const char* title;
        void (RealClusterLife::*run)();
    };

    void SetUp() override {
        TwoNodeTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        std::string why;
        if (!RealEnginePair::Supported(&why)) {
            FAIL() << "the real engine cannot run here: " << why;
        }
        setenv("QUELHA_TIME_SCALE", kScale, 1);
        const auto start = Clock::now();
        quelha_test::PrepareBoundPairRoots(a(), b());
        pair_.reset(new RealEnginePair(a(), b()));
        ASSERT_TRUE(pair_->Start(&why)) << why;
        // The cluster address lives on each node's own LAN link (a veth pair with both ends in
        // the node), not on a heartbeat veth, whose other end goes when the peer dies.
        int host = 1;
        for (const RealEngineNode* n : {&pair_->a(), &pair_->b()}) {
            const NodeRoot& root = n->root();
            ASSERT_NO_FATAL_FAILURE(quelha_test::AddEngineLanLink(*pair_, *n, host++));
            ASSERT_TRUE(quelha_test::InstallQuelvaneAgents(root));
            quelha_test::InstallRealEngineRcHa(root);
            // The package's crm_resource lists in its older form, which the library reads.
            quelha_test::InstallPackageCrmResourceOnEngine(*n);
            root.InstallFakeTool(kRcVolume);
            quelha_test::AppendEngineLanHaInterface(root);
        }
        printf(
            "\n[setup] the harness: two node roots (%s, %s), each a node of the real engine\n"
            "  (own network, mount, UTS and pid namespaces; veths %s*; no engine running yet),\n"
            "  the stand-in agents of provider quelvane in both, rc.ha starting the node's "
            "engine,\n  the package's crm_resource --list in its older form; %.2f s\n",
            pair_->a().hostname().c_str(), pair_->b().hostname().c_str(), pair_->runName().c_str(),
            Seconds(start));
    }

    void TearDown() override {
        if (quelha_test::StopRealEnginePair(&pair_)) {
            printf("  the harness stopped both nodes: nothing of the engine runs\n");
        }
        if (!IsSkipped()) {
            quelha_test::EndPairNodeProcesses(harness(), a(), b());
        }
        TwoNodeTest::TearDown();
    }

    // ---- Steps --------------------------------------------------------------------------
    void Bind() {
        // The library's own Corosync files on each node, for the nodes' ring addresses.
        for (const RealEngineNode* n : {&pair_->a(), &pair_->b()}) {
            ASSERT_NO_FATAL_FAILURE(LibraryFiles(*n));
        }
        ASSERT_EQ(a().ReadFile(kCorosyncKey), b().ReadFile(kCorosyncKey));
        // HAStart runs rc.ha start, which converts the files to Corosync 3's form and starts
        // corosync and pacemakerd inside the node.
        for (NodeRoot* n : {&a(), &b()}) {
            n->Activate();
            ASSERT_EQ(0, HAStart(0)) << n->name() << ": HAStart failed";
        }
        std::string why;
        ASSERT_TRUE(pair_->WaitOnline(60, &why)) << why;
        printf("    both engines started by HAStart, both nodes online\n");
        // The HA core's state marks the stack running, as the platform's rc.ha start leaves it
        // (the real-engine rc.ha only starts the engine).
        for (NodeRoot* n : {&a(), &b()}) {
            Json::Value state = n->NodeState();
            state["running"] = true;
            n->SetNodeState(state);
        }
        a().Activate();
        if (QUEL::HA::Lib::Crm::ConfInit(false) != 0) {
            std::string list;
            pair_->RunTool(pair_->a(), "crm_resource", {"--list"}, &list);
            FAIL() << "Crm::ConfInit failed; crm_resource --list gives:\n" << list;
        }
        printf("    the library's script loaded by Crm::ConfInit on A\n");
        std::string last;
        ASSERT_TRUE(quelha_test::WaitSettledEitherWay(*pair_, pair_->a(), SettledOn, kDeadline,
                                                      nullptr, &last))
            << last;
        std::string moved;
        if (!ChainOn(pair_->CrmMon(pair_->a()), "node-a")) {
            std::string out;
            ASSERT_EQ(0, pair_->RunTool(pair_->a(), "crm_resource",
                                        {"--move", "-r", "DUMMY_START", "-N", "node-a"}, &out))
                << out;
            ASSERT_TRUE(WaitSettled("node-a", &last)) << last;
            ASSERT_EQ(0, pair_->RunTool(pair_->a(), "crm_resource",
                                        {"--clear", "-r", "DUMMY_START"}, &out))
                << out;
            ASSERT_EQ(0, pair_->RunTool(pair_->a(), "crm_resource", {"--wait"}, &out)) << out;
            ASSERT_TRUE(WaitSettled("node-a", &last)) << last;
            moved = "; the engine placed the chain on B: the harness moved it to A";
        }
        ASSERT_NO_FATAL_FAILURE(SetRolesFromEngine(pair_->a()));
        quelha_test::SetReplicaPrimary(a(), b());
        ASSERT_TRUE(quelha_test::SendMdInfo(a(), b(), a(), 30.0));
        ASSERT_TRUE(quelha_test::SendMdInfo(b(), a(), a(), 30.0));
        a().Activate();
        EXPECT_EQ(1, HACrmIsResourceRunningAt("node-a", "DUMMY_END"));
        done_ =
            "library: CrsyncConfIPGen/CrsyncConfGen/CrsyncKeyGen wrote each node's Corosync "
            "files, HAStart on both started the engine (rc.ha; the harness's rc.ha converts the "
            "files to Corosync 3's form), Crm::ConfInit on A loaded the script: the ten resources "
            "run, the chain on A" +
            moved +
            "; harness: the nodes named as a pair (not the library's configuration sync and "
            "HAActivate), the HA core's state marked running, the roles set from the engine";
    }

    void Switchover() {
        a().Activate();
        ASSERT_EQ(0, HASwitchOver(kUser, kAddress, kKey));
        ASSERT_TRUE(quelha_test::WaitUntil([this] { return SwitchoverEnded(a()); }, kDeadline))
            << "the switchover did not end";
        EXPECT_EQ(0, quelha_test::CountLogMessages(a(), "ERROR", "ha", "Failed to switch over"));
        EXPECT_EQ(0,
                  quelha_test::CountLogMessages(a(), "ERROR", "crm", "Failed to migrate resource"));
        std::string last;
        ASSERT_TRUE(WaitSettled("node-b", &last)) << last;
        for (const RealEngineNode* viewer : {&pair_->a(), &pair_->b()}) {
            viewer->root().Activate();
            EXPECT_EQ(1, HACrmIsResourceRunningAt("node-b", "DUMMY_END")) << viewer->hostname();
        }
        ASSERT_NO_FATAL_FAILURE(SetRolesFromEngine(pair_->b()));
        quelha_test::SetReplicaPrimary(b(), a());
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
        ASSERT_TRUE(pair_->KillNode(pair_->b(), &why)) << why;
        alive_[1] = false;
        printf("    B killed whole (its pid 1 ended: engine, agents, links) after %.2f s\n",
               Seconds(killed));
        ASSERT_TRUE(pair_->WaitFor(
            pair_->a(),
            [](const CrmMonState& s) {
                const auto* b = s.Node("node-b");
                return ChainOn(s, "node-a") && b != nullptr && !b->online;
            },
            kDeadline, &last))
            << last;
        printf("    A's engine saw B lost and runs the chain %.2f s after the kill\n",
               Seconds(killed));
        a().Activate();
        EXPECT_EQ(1, HACrmIsResourceRunningAt("node-a", "DUMMY_END"));
        ASSERT_NO_FATAL_FAILURE(SetRolesFromEngine(pair_->a()));
        quelha_test::SetReplicaPrimary(a(), b());
        EXPECT_TRUE(Active(a()));
        done_ =
            "harness: the switchover's ban on A lifted, B (the active) killed whole; engine: A saw "
            "B lost and took DUMMY_END with "
            "the sets promoted; library: its view of the engine on A (HACrmIsResourceRunningAt) "
            "finds DUMMY_END on A; harness: the roles set from the engine (the library's "
            "failover events are not shown here)";
    }

    void Unbind() {
        a().Activate();
        ASSERT_EQ(0, HAStop()) << "HAStop failed";
        const CrmMonState s = pair_->CrmMon(pair_->a());
        EXPECT_FALSE(s.ok) << "the engine still answers: " << quelha_test::DescribeCrmMon(s);
        std::string out;
        EXPECT_EQ(0, pair_->Exec(pair_->a(), {"true"}, &out)) << "A's node is gone";
        engineStopped_ = true;
        done_ =
            "library: HAStop on A stopped its engine (rc.ha stop: pacemakerd, then corosync, by "
            "their recorded pids); B's engine went with B; the library's HADeactivate on the real "
            "engine is not shown here";
    }

    // ---- Helpers ------------------------------------------------------------------------
    // The library's corosync.conf and authkey of the node, written by its own writers for the
    // node's ring addresses (ring 0 the heartbeat interface, ring 1 the HA interface), left in
    // place for rc.ha start; the harness's ha.conf and network are given back afterwards.
    void LibraryFiles(const RealEngineNode& node) {
        ASSERT_NO_FATAL_FAILURE(
            quelha_test::WriteLibraryCorosyncFiles(node, pair_->a().RingAddress(1), kSeed));
        ASSERT_FALSE(node.root().ReadFile(kCorosyncConf).empty());
    }

    bool WaitSettled(const std::string& active, std::string* last) {
        return quelha_test::WaitSettledOn(*pair_, active, kDeadline, last);
    }

    void SetRolesFromEngine(const RealEngineNode& viewer) {
        quelha_test::SetRolesFromEngine(*pair_, viewer);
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

    // Waits (real time, at most 30 s) for the node's background cluster check, a child of this
    // process, to end, and reaps it. True once it has ended.
    static bool ReapCheck(const NodeRoot& n) {
        n.Activate();
        const XQM::TaskPtr task = quelha_test::CheckTask();
        const int pid = task ? task->getIntProperty(space_check_internal::kPidProperty, 0) : 0;
        if (pid <= 0 || pid == getpid()) {
            return true;
        }
        for (int i = 0; i < 3000; ++i) {
            int status = 0;
            const pid_t ended = waitpid(pid, &status, WNOHANG);
            if (ended == pid || (ended < 0 && errno == ECHILD && kill(pid, 0) != 0)) {
                return true;
            }
            usleep(10 * 1000);
        }
        return false;
    }

    // The documents of each live server, the active first, and what the engine says.
    void ShowState() {
        const RealEngineNode* viewer = alive_[0] ? &pair_->a() : &pair_->b();
        printf("  %s\n", EngineSummary(pair_->CrmMon(*viewer), viewer->hostname()).c_str());
        if (engineStopped_) {
            return;
        }
        printf("  documents:\n");
        const bool bActive = alive_[1] && Active(b());
        for (NodeRoot* n : {bActive ? &b() : &a(), bActive ? &a() : &b()}) {
            const std::string label = n == &a() ? "A (node-a)" : "B (node-b)";
            if (!alive_[n == &a() ? 0 : 1]) {
                printf("  -- server %s: killed, no documents\n", label.c_str());
                continue;
            }
            const std::string role = Active(*n) ? "active" : "passive";
            EXPECT_TRUE(ReapCheck(*n)) << "the cluster check of " << label << " runs on";
            n->Activate();
            quelha_demo::ShowNodeDocuments("server " + label + " (" + role + ")");
            EXPECT_TRUE(ReapCheck(*n)) << "the cluster check of " << label << " runs on";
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

    std::unique_ptr<RealEnginePair> pair_;
    bool alive_[2] = {true, true};
    bool engineStopped_ = false;
    std::string done_;
};

TEST_F(RealClusterLife, Run) {
    RunSteps({
        {"binding on the real engine: the library's Corosync files, HAStart on both nodes, its "
         "script loaded by Crm::ConfInit on A",
         &RealClusterLife::Bind},
        {"manual switchover on the real engine: A hands the chain to B",
         &RealClusterLife::Switchover},
        {"failover on the real engine: B, the active, killed whole; A takes the chain",
         &RealClusterLife::Failover},
        {"unbinding on the real engine: the survivor's engine stopped by the library",
         &RealClusterLife::Unbind},
    });
}

}  // namespace
