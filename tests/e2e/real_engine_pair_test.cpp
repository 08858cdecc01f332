// A bound pair on the real cluster engine: the two-node harness (receivers, rsync daemons,
// web-API stand-ins) with both node roots also nodes of a RealEnginePair (Corosync 3 and
// Pacemaker 2.1 in each node's namespaces, tests/support/real_engine.h), the engine running on
// the library's own corosync.conf and authkey converted (corosync3_conf.h), the library's
// Pacemaker script loaded by the node's crm, the stand-in agents of provider "quelvane" in both
// nodes and the chain on A. The HA core stand-in's cluster-manager view reads the engine; its
// node state (node.json) keeps the roles, which the suite sets from what the engine shows, as the
// HA core keeps them from the cluster's state.
//
// The flows: the manual switchover (HASwitchOver on A, the package's crm migrating the chain on
// the engine), a failover after A's death (its pid 1 killed, B takes the chain), and the heartbeat
// links split and healed. Every wait polls the engine with a deadline; the time seam's scale
// applies to the library's own waits only.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <functional>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include <quelha/corosync.h>
#include <quelha/crm.h>
#include <quelha/ha_check_enable_switchover.h>
#include <quelha/ha_load_overview.h>
#include <quelha/ha_split_brain.h>
#include <quelha/ha_switchover.h>
#include <quelplatform/hacore.h>

#include "bound_pair_support.h"
#include "corosync3_conf.h"
#include "drbd_support.h"
#include "eventdb_support.h"
#include "lock_holder.h"
#include "node_root.h"
#include "ocf_agents.h"
#include "overview_node.h"
#include "pair_crm_support.h"
#include "rc_ha_support.h"
#include "real_engine.h"
#include "real_engine_chain.h"
#include "real_engine_pair_support.h"
#include "records_support.h"
#include "texts_support.h"
#include "two_node.h"

namespace {

using quelha_test::ChainOn;
using quelha_test::CrmMonState;
using quelha_test::NodeRoot;
using quelha_test::RealEngineNode;
using quelha_test::RealEnginePair;
using quelha_test::SettledOn;
using Lines = std::vector<std::string>;
using Call = std::vector<std::string>;

const char* const kRcVolume = "/var/packages/Pairvault/target/etc/rc.volume";
const char* const kCorosyncConf = "/usr/quel/etc/packages/Pairvault/corosync/corosync.conf";
const char* const kCorosyncKey = "/usr/quel/etc/packages/Pairvault/corosync/authkey";
const char* const kCrm = "/var/packages/Pairvault/target/usr/bin/crm";
const char kFlag[] = "/tmp/ha//ha.switchover.processing";
const char kUser[] = "admin";
const char kAddress[] = "10.0.0.2";
const char kKey[] = "c2VjcmV0LWtleQ==";
const unsigned kSeed = 2718281828u;
// Resources starting, promoting and moving on a settled pair take a few seconds; the deadline
// leaves room for a slow machine.
const double kDeadline = 90;

// Whether the resource runs on the node in the view: active there in any role.
bool RunsOn(const CrmMonState& s, const std::string& id, const std::string& node) {
    for (const auto& r : s.resources) {
        if (r.id == id && r.active && r.nodes == std::vector<std::string>{node}) {
            return true;
        }
    }
    return false;
}

bool NodeOnline(const CrmMonState& s, const std::string& name) {
    for (const auto& n : s.nodes) {
        if (n.name == name) {
            return n.online;
        }
    }
    return false;
}

class RealEnginePairTest : public quelha_test::TwoNodeTest {
  protected:
    void SetUp() override {
        TwoNodeTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        QUELHA_REAL_ENGINE_SKIP_UNLESS_SUPPORTED();
        std::string why;
        // The migration polls every 6 s and gives up after 22 passes; a tenth of that leaves the
        // engine the seconds it takes to stop the chain on one node.
        setenv("QUELHA_TIME_SCALE", "0.1", 1);
        quelha_test::PrepareBoundPairRoots(a(), b());
        pair_.reset(new RealEnginePair(a(), b()));
        ASSERT_TRUE(pair_->Start(&why)) << why;
        // The cluster address lives on each node's own LAN link (a veth pair whose both
        // ends are inside the node: this kernel has no dummy links), not on a heartbeat veth: a
        // node that dies takes its veths' other ends with it, while the survivor's LAN stays.
        int host = 1;
        for (const RealEngineNode* n : {&pair_->a(), &pair_->b()}) {
            const NodeRoot& root = n->root();
            ASSERT_NO_FATAL_FAILURE(quelha_test::AddEngineLanLink(*pair_, *n, host++));
            ASSERT_TRUE(quelha_test::InstallQuelvaneAgents(root));
            quelha_test::InstallRcHa(root);
            root.InstallFakeTool(kRcVolume);
            quelha_test::AppendEngineLanHaInterface(root);
        }
        std::string conf[2];
        std::string key[2];
        ASSERT_NO_FATAL_FAILURE(LibraryFiles(pair_->a(), &conf[0], &key[0]));
        ASSERT_NO_FATAL_FAILURE(LibraryFiles(pair_->b(), &conf[1], &key[1]));
        ASSERT_EQ(key[0], key[1]);
        int i = 0;
        for (const RealEngineNode* n : {&pair_->a(), &pair_->b()}) {
            std::vector<std::string> dropped;
            const std::string converted =
                quelha_test::ConvertToCorosync3(conf[i], Nodes(), &dropped);
            ASSERT_FALSE(converted.empty()) << (dropped.empty() ? "" : dropped[0]);
            ASSERT_TRUE(pair_->StartEngine(*n, converted, key[i], &why)) << why;
            ++i;
        }
        ASSERT_TRUE(pair_->WaitOnline(60, &why)) << why;

        // The library's script, loaded by A's crm as the library loads it.
        std::string out;
        ASSERT_NO_FATAL_FAILURE(quelha_test::LoadLibraryScript(*pair_, a(), &out));
        std::string last;
        ASSERT_TRUE(quelha_test::WaitSettledEitherWay(*pair_, pair_->a(), SettledOn, kDeadline,
                                                      nullptr, &last))
            << last;
        if (!ChainOn(pair_->CrmMon(pair_->a()), "node-a")) {
            // The engine put the chain on B: moved to A and the move's constraint cleared, as a
            // bound pair starts with A active.
            ASSERT_EQ(0, pair_->RunTool(pair_->a(), "crm_resource",
                                        {"--move", "-r", "DUMMY_START", "-N", "node-a"}, &out))
                << out;
            ASSERT_TRUE(WaitSettled("node-a", &last)) << last;
            ASSERT_EQ(0, pair_->RunTool(pair_->a(), "crm_resource",
                                        {"--clear", "-r", "DUMMY_START"}, &out))
                << out;
            ASSERT_EQ(0, pair_->RunTool(pair_->a(), "crm_resource", {"--wait"}, &out)) << out;
            ASSERT_TRUE(WaitSettled("node-a", &last)) << last;
        }
        SetRolesFromEngine(pair_->a());
        quelha_test::SetReplicaPrimary(a(), b());
        ASSERT_TRUE(quelha_test::SendMdInfo(a(), b(), a(), 30.0));
        ASSERT_TRUE(quelha_test::SendMdInfo(b(), a(), a(), 30.0));
        for (NodeRoot* n : {&a(), &b()}) {
            n->ClearLog();
            n->Remove("/.platform/calls.log");
        }
        a().Activate();
    }

    void TearDown() override {
        quelha_test::StopRealEnginePair(&pair_);
        if (!IsSkipped()) {
            quelha_test::EndPairNodeProcesses(harness(), a(), b());
        }
        TwoNodeTest::TearDown();
    }

    // The library's corosync.conf and authkey of the node, written by the library's own writer for
    // the node's ring addresses (ring 0 the heartbeat interface, ring 1 the HA interface); the
    // harness's ha.conf and network are given back afterwards.
    void LibraryFiles(const RealEngineNode& node, std::string* conf, std::string* key) {
        ASSERT_NO_FATAL_FAILURE(
            quelha_test::WriteLibraryCorosyncFiles(node, pair_->a().RingAddress(1), kSeed));
        *conf = node.root().ReadFile(kCorosyncConf);
        *key = node.root().ReadFile(kCorosyncKey);
    }

    quelha_test::Corosync3Nodes Nodes() const {
        quelha_test::Corosync3Nodes nodes;
        unsigned nodeid = 1;
        for (const RealEngineNode* node : {&pair_->a(), &pair_->b()}) {
            quelha_test::Corosync3Node entry;
            entry.name = node->hostname();
            entry.nodeid = nodeid++;
            for (int ring = 0; ring < pair_->rings(); ++ring) {
                entry.ringAddresses.push_back(node->RingAddress(ring));
            }
            nodes.nodes.push_back(entry);
        }
        return nodes;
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

    // The package crm's calls of the node, in order.
    static std::vector<Call> CrmCalls(const NodeRoot& node) {
        std::vector<Call> calls;
        for (const auto& call : node.Calls()) {
            if (!call.empty() && call[0] == kCrm) {
                calls.emplace_back(call.begin() + 1, call.end());
            }
        }
        return calls;
    }

    // The ids of the location constraints in the engine's configuration, as the node sees them.
    std::string Constraints(const RealEngineNode& viewer) {
        std::string out;
        EXPECT_EQ(0,
                  pair_->RunTool(viewer, "cibadmin", {"--query", "--scope", "constraints"}, &out))
            << out;
        return out;
    }

    // Whether the switchover child on the node has ended: the flag gone, the lock free and the
    // migration's last line logged.
    static bool SwitchoverEnded(const NodeRoot& node) {
        node.Activate();
        return !node.Exists(kFlag) && quelha_test::ResourceLockIsFree() &&
               (quelha_test::CountLogMessages(node, "DEBUG", "crm",
                                              "Checking migrate resource end...") > 0 ||
                quelha_test::CountLogMessages(node, "ERROR", "ha", "Failed to switch over") > 0);
    }

    // What the node's engine says of failed actions, for failure messages.
    std::string Failures(const RealEngineNode& viewer) {
        std::string out;
        pair_->RunTool(viewer, "crm_mon", {"-1", "--include=failures", "--output-as=text"}, &out);
        return out;
    }

    // Whether the node's Corosync says it is quorate (`corosync-quorumtool -s`).
    bool Quorate(const RealEngineNode& node) {
        std::string out;
        pair_->RunTool(node, "corosync-quorumtool", {"-s"}, &out);
        const size_t at = out.find("Quorate:");
        const size_t end = out.find('\n', at);
        return at != std::string::npos &&
               out.substr(at, end == std::string::npos ? end : end - at).find("Yes") !=
                   std::string::npos;
    }

    // The journal entries of the node's receiver for the tag.
    static size_t Received(const NodeRoot& node, const std::string& tag) {
        size_t count = 0;
        for (const std::string& line : quelha_test::TwoNodeHarness::Journal(node)) {
            count += line.find(tag) != std::string::npos ? 1 : 0;
        }
        return count;
    }

    std::unique_ptr<RealEnginePair> pair_;
};

// A hands the chain to B with the package's crm on the engine; then B hands it back.
TEST_F(RealEnginePairTest, SwitchoverMovesTheChainOnTheEngineAndBack) {
    ASSERT_TRUE(Active(a()));
    ASSERT_FALSE(Active(b()));
    a().Activate();
    // The library's own view of the engine from both nodes: DUMMY_END on A.
    EXPECT_EQ(1, HACrmIsResourceRunningAt("node-a", "DUMMY_END"));
    EXPECT_EQ(0, HACrmIsResourceRunningAt("node-b", "DUMMY_END"));

    EXPECT_EQ(0, HASwitchOver(kUser, kAddress, kKey));
    ASSERT_TRUE(quelha_test::WaitUntil([this] { return SwitchoverEnded(a()); }, kDeadline));
    EXPECT_EQ(0, quelha_test::CountLogMessages(a(), "ERROR", "ha", "Failed to switch over"));
    EXPECT_EQ(0, quelha_test::CountLogMessages(a(), "ERROR", "crm", "Failed to migrate resource"));
    EXPECT_EQ(1, quelha_test::CountLogMessages(a(), "WARN", "ha", "Start to switch over HA"));
    EXPECT_EQ(Lines{"Manual switchover started: [node-a] hands the services over to [node-b]."},
              quelha_test::EventMessages(a()));
    // The package's crm got the library's older form; the engine ran its equivalent.
    EXPECT_EQ((std::vector<Call>{{"resource", "migrate", "DUMMY_START"}}), CrmCalls(a()));
    EXPECT_TRUE(CrmCalls(b()).empty());
    EXPECT_EQ(std::string::npos, a().ReadFile("/.platform/ha.log").find(kKey));
    EXPECT_EQ(std::string::npos, a().ReadFile("/.platform/calls.log").find(kKey));

    // The roles read back from the engine, in both nodes' views.
    std::string last;
    ASSERT_TRUE(WaitSettled("node-b", &last)) << last;
    for (const RealEngineNode* viewer : {&pair_->a(), &pair_->b()}) {
        EXPECT_TRUE(SettledOn(pair_->CrmMon(*viewer), "node-b", "node-a")) << viewer->hostname();
        viewer->root().Activate();
        EXPECT_EQ(1, HACrmIsResourceRunningAt("node-b", "DUMMY_END")) << viewer->hostname();
        EXPECT_EQ(0, HACrmIsResourceRunningAt("node-a", "DUMMY_END")) << viewer->hostname();
    }
    // The move keeps the chain off A by a constraint, as the older migrate did.
    EXPECT_NE(std::string::npos, Constraints(pair_->a()).find("cli-ban-DUMMY_START-on-node-a"));
    ASSERT_NO_FATAL_FAILURE(SetRolesFromEngine(pair_->b()));
    EXPECT_FALSE(Active(a()));
    EXPECT_TRUE(Active(b()));

    // Back from B: its migrate clears the ban the first one left on A, or the chain could not
    // go back.
    quelha_test::SetReplicaPrimary(b(), a());
    b().Activate();
    EXPECT_EQ(0, HASwitchOver(kUser, kAddress, nullptr));
    ASSERT_TRUE(quelha_test::WaitUntil([this] { return SwitchoverEnded(b()); }, kDeadline));
    EXPECT_EQ(0, quelha_test::CountLogMessages(b(), "ERROR", "ha", "Failed to switch over"));
    EXPECT_EQ(Lines{"Manual switchover started: [node-b] hands the services over to [node-a]."},
              quelha_test::EventMessages(b()));
    EXPECT_EQ((std::vector<Call>{{"resource", "migrate", "DUMMY_START"}}), CrmCalls(b()));
    ASSERT_TRUE(WaitSettled("node-a", &last)) << last;
    const std::string constraints = Constraints(pair_->b());
    EXPECT_EQ(std::string::npos, constraints.find("cli-ban-DUMMY_START-on-node-a")) << constraints;
    EXPECT_NE(std::string::npos, constraints.find("cli-ban-DUMMY_START-on-node-b")) << constraints;
    ASSERT_NO_FATAL_FAILURE(SetRolesFromEngine(pair_->a()));
    EXPECT_TRUE(Active(a()));
    EXPECT_FALSE(Active(b()));
}

// A dies whole (its pid 1 killed: engine, agents and all): B's engine takes the chain, the
// library's view on B reads the chain there and A gone, and the overview B builds disables
// switchover for the offline passive, which the availability check reports as its event.
TEST_F(RealEnginePairTest, FailoverAfterTheActivesDeathLeavesTheChainOnTheSurvivor) {
    ASSERT_TRUE(Active(a()));
    std::string why;
    ASSERT_TRUE(pair_->KillNode(pair_->a(), &why)) << why;
    harness().StopReceiver(a());
    std::string last;
    ASSERT_TRUE(pair_->WaitFor(
        pair_->b(),
        [](const CrmMonState& s) { return ChainOn(s, "node-b") && !NodeOnline(s, "node-a"); },
        kDeadline, &last))
        << last << "\n"
        << Failures(pair_->b());
    // B's engine agrees with itself once idle: the chain, the sets promoted, the ping clone.
    std::string out;
    ASSERT_EQ(0, pair_->RunTool(pair_->b(), "crm_resource", {"--wait"}, &out)) << out;
    const CrmMonState settled = pair_->CrmMon(pair_->b());
    EXPECT_TRUE(ChainOn(settled, "node-b")) << quelha_test::DescribeCrmMon(settled);
    EXPECT_TRUE(RunsOn(settled, "PING_SERVER_", "node-b")) << quelha_test::DescribeCrmMon(settled);

    // The library's view of the engine on B.
    b().Activate();
    EXPECT_EQ(1, HACrmIsResourceRunningAt("node-b", "DUMMY_END"));
    EXPECT_EQ(1, HACrmIsResourceRunning("DUMMY_END"));
    EXPECT_EQ(0, HACrmNodeStatusGet("node-a") & HA_CRM_NODE_ONLINE);
    EXPECT_NE(0, HACrmNodeStatusGet("node-b") & HA_CRM_NODE_ONLINE);
    quelha_test::SetSurvivorState(b());
    EXPECT_TRUE(Active(b()));

    // The overview B builds (its background check recorded as running in this process, so the
    // build starts none) disables switchover for the offline passive; the availability check
    // reports it.
    b().Activate();
    // The texts the event is told in, as the package installs them.
    quelha_test::SetMailLang(b(), "enu");
    b().WriteFile("/var/cache/texts/enu/mails", "[HA_UnableSwitchover]\nsubject=x\n");
    quelha_test::WriteTexts(
        b(), quelha_test::kPackageTexts, "enu",
        {{"mail",
          {{"unswitchable_subject_offline_passive", "Passive {0} is offline"},
           {"unswitchable_content_offline_passive", "{0} cannot be reached"}}}});
    HA_SPACECHECK_TASK_STRUCT record = quelha_test::HealthyCheckRecord();
    ASSERT_EQ(0, QUELHASetSpaceCheckResult(&record));
    ASSERT_NO_FATAL_FAILURE(quelha_test::MarkCheckRunning());
    HAOverviewDocument overview(Json::objectValue);
    ASSERT_TRUE(HALoadOverview(overview));
    ASSERT_TRUE(overview["ha"]["description"].isArray());
    EXPECT_EQ("desc_passive_offline", overview["ha"]["description"][0].asString())
        << overview.toStyledString();
    EXPECT_EQ("disabled", overview["buttons"]["switchover"].asString());
    EXPECT_EQ(0, HAHandleSwitchoverStatusChange(1, overview));
    EXPECT_EQ(Lines{"Switchover is unavailable on cluster [pair-x]: Passive node-a is offline "
                    "node-a cannot be reached"},
              quelha_test::EventMessages(b()));
    EXPECT_EQ(0, quelha_test::CountLogMessages(b(), "ERROR", "ha_check_enable_switchover",
                                               "Failed to set quellog"));
}

// Both heartbeat links down: with two_node each side stays quorate, loses its peer and runs the
// whole chain (a split brain). The links back: the engine finds the chain active on both nodes and
// recovers it onto one. The user keeps A's data: A tells B its role, B and A set theirs for the
// next start; B's engine restarted as its reboot ends with A active and B passive.
TEST_F(RealEnginePairTest, TheLinksSplitAndHealAndTheUsersChoiceLeavesOneActive) {
    ASSERT_TRUE(Active(a()));
    std::string why;
    for (int ring = 0; ring < pair_->rings(); ++ring) {
        ASSERT_TRUE(pair_->SetLinkUp(ring, false, &why)) << why;
    }
    std::string last;
    for (const RealEngineNode* n : {&pair_->a(), &pair_->b()}) {
        const std::string self = n->hostname();
        const std::string other = self == "node-a" ? "node-b" : "node-a";
        EXPECT_TRUE(pair_->WaitFor(
            *n,
            [&](const CrmMonState& s) {
                return !NodeOnline(s, other) && NodeOnline(s, self) && ChainOn(s, self);
            },
            kDeadline, &last))
            << self << ": " << last << "\n"
            << Failures(*n);
        EXPECT_TRUE(Quorate(*n)) << self;
        n->root().Activate();
        EXPECT_EQ(1, HACrmIsResourceRunningAt(self.c_str(), "DUMMY_END")) << self;
        EXPECT_EQ(0, HACrmNodeStatusGet(other.c_str()) & HA_CRM_NODE_ONLINE) << self;
    }
    for (NodeRoot* n : {&a(), &b()}) {
        quelha_test::SetSurvivorState(*n);
        EXPECT_TRUE(Active(*n)) << n->name();
    }

    // The heal: the membership merges and the engine leaves the chain on one node.
    for (int ring = 0; ring < pair_->rings(); ++ring) {
        ASSERT_TRUE(pair_->SetLinkUp(ring, true, &why)) << why;
    }
    ASSERT_TRUE(pair_->WaitOnline(kDeadline, &why)) << why;
    std::string keeper;
    ASSERT_TRUE(pair_->WaitFor(
        pair_->a(),
        [&](const CrmMonState& s) {
            for (const char* n : {"node-a", "node-b"}) {
                if (SettledOn(s, n, n == std::string("node-a") ? "node-b" : "node-a")) {
                    keeper = n;
                    return true;
                }
            }
            return false;
        },
        kDeadline, &last))
        << last << "\n"
        << Failures(pair_->a());
    std::cout << "after the heal the engine kept the chain on " << keeper << "\n";
    // Each HA core sees its peer again, both nodes still taken for active.
    for (NodeRoot* n : {&a(), &b()}) {
        Json::Value state = n->NodeState();
        state["nodes"]["remote"]["status"] = HA_NODE_STATUS_ONLINE;
        state["nodes"]["remote"]["online"] = true;
        state["nodes"]["remote"]["role"] = 1;
        n->SetNodeState(state);
    }

    // The user's choice, as the package makes it: A keeps its data.
    setenv("QUELHA_TIME_SCALE", "0.0001", 1);
    a().Activate();
    ASSERT_EQ(0, SBSetRemoteRole("Passive", 0));
    ASSERT_TRUE(quelha_test::WaitUntil([this] { return Received(b(), "SBSROLE") == 1; }, 20))
        << quelha_test::CountLogMessages(a(), "ERROR", "ha", "Failed to send ais msg");
    b().Activate();
    EXPECT_EQ(0, SBSetLocalRole("Passive", 0));
    EXPECT_TRUE(b().Exists("/var/lib/ha/previous_role_passive"));
    EXPECT_FALSE(b().Exists("/var/lib/ha/previous_role_active"));
    a().Activate();
    EXPECT_EQ(0, SBSetLocalRole("Active", 0));
    EXPECT_TRUE(a().Exists("/var/lib/ha/previous_role_active"));
    EXPECT_FALSE(a().Exists("/var/lib/ha/previous_role_passive"));
    for (NodeRoot* n : {&a(), &b()}) {
        EXPECT_EQ(1, quelha_test::CountLogMessages(*n, "WARN", "ha",
                                                   std::string("SB: Set local role: ") +
                                                       (n == &a() ? "Active" : "Passive") +
                                                       ", need unbind remote = false"))
            << n->name();
    }

    // B's reboot on the engine: its engine stops (the chain goes to A if B held it) and starts
    // again; B comes back as the passive node and the chain stays on A.
    ASSERT_TRUE(pair_->StopEngine(pair_->b(), &why)) << why;
    ASSERT_TRUE(pair_->WaitFor(
        pair_->a(), [](const CrmMonState& s) { return ChainOn(s, "node-a"); }, kDeadline, &last))
        << last;
    std::string conf;
    std::string key;
    b().Activate();
    conf = b().ReadFile("/.engine/etc/corosync/corosync.conf");
    key = b().ReadFile("/.engine/etc/corosync/authkey");
    ASSERT_FALSE(conf.empty());
    ASSERT_TRUE(pair_->StartEngine(pair_->b(), conf, key, &why)) << why;
    ASSERT_TRUE(pair_->WaitOnline(kDeadline, &why)) << why;
    ASSERT_TRUE(WaitSettled("node-a", &last)) << last << "\n" << Failures(pair_->a());
    std::string out;
    ASSERT_EQ(0, pair_->RunTool(pair_->a(), "crm_resource", {"--wait"}, &out)) << out;
    for (const RealEngineNode* viewer : {&pair_->a(), &pair_->b()}) {
        EXPECT_TRUE(SettledOn(pair_->CrmMon(*viewer), "node-a", "node-b")) << viewer->hostname();
        EXPECT_TRUE(Quorate(*viewer)) << viewer->hostname();
    }
    ASSERT_NO_FATAL_FAILURE(SetRolesFromEngine(pair_->b()));
    EXPECT_TRUE(Active(a()));
    EXPECT_FALSE(Active(b()));
}

}  // namespace
