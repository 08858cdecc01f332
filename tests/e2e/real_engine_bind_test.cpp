// Binding two standalone servers into a pair, and unbinding them, on the real cluster engine: the
// two-node harness (receivers, web-API stand-ins and rsync daemons in the test's own network, on
// the nodes' ring addresses) and a RealEnginePair over the same two node roots (Corosync 3 and
// Pacemaker 2.1 in each node's namespaces, tests/support/real_engine.h), the stand-in agents of
// provider "quelvane" in both nodes. The library's own binding starts each node's engine through
// the package's rc.ha (HAStop, HAStart(1): the engine-controlling rc.ha converts the library's
// corosync.conf and authkey into Corosync 3's form), loads its Pacemaker script into the running
// cluster with the real crmsh, and reboots B, whose engine stops and starts again as its reboot
// stops and starts it. The ten resources then run with DUMMY_END on the active node A, in the
// engine's view (crm_mon XML) and in the library's view functions. Unbinding stops the engine of
// both nodes: no corosync or pacemakerd is left in either. Every wait polls the engine or the
// nodes' files with a deadline.
#include <gtest/gtest.h>
#include <json/json.h>

#include <stdlib.h>

#include <algorithm>
#include <iostream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <quelha/crm.h>
#include <quelplatform/hacore.h>

#include "corosync3_conf.h"
#include "log_support.h"
#include "node_root.h"
#include "real_engine.h"
#include "real_engine_bind_support.h"
#include "real_engine_chain.h"
#include "records_support.h"

namespace {

using quelha_test::BoundOn;
using quelha_test::CrmMonState;
using quelha_test::NodeRoot;
using quelha_test::RealEngineNode;
using quelha_test::bind_pair::Conf;
using quelha_test::bind_pair::kConf;

const char kLibraryConf[] = "/usr/quel/etc/packages/Pairvault/corosync/corosync.conf";
const char kLibraryKey[] = "/usr/quel/etc/packages/Pairvault/corosync/authkey";
const char kEngineConf[] = "/.engine/etc/corosync/corosync.conf";
const char kEngineKey[] = "/.engine/etc/corosync/authkey";

class RealEngineBindTest : public quelha_test::RealEngineBindPairTest {
  protected:
    // Records (and prints) the warnings and errors of crmsh's log in each node and the lines of
    // Pacemaker's log that call a construct deprecated.
    void RecordEngineWarnings() {
        for (const NodeRoot* root : {&a(), &b()}) {
            std::set<std::string> said;
            for (const char* log :
                 {"/.engine/var/log/crmsh/crmsh.log", "/.engine/var/log/pacemaker/pacemaker.log"}) {
                std::istringstream lines(root->ReadFile(log));
                std::string line;
                while (std::getline(lines, line)) {
                    size_t at = std::min(line.find("WARNING: "), line.find("ERROR: "));
                    if (at == std::string::npos && line.find("deprecated") != std::string::npos) {
                        const size_t colon = line.find(": ", line.find(" warning"));
                        at = colon == std::string::npos ? 0 : colon + 2;
                    }
                    if (at == std::string::npos || !said.insert(line.substr(at)).second) {
                        continue;
                    }
                    std::cout << root->name() << " " << log << ": " << line.substr(at) << "\n";
                    RecordProperty(root->name() + log, line.substr(at));
                }
            }
        }
    }
};

TEST_F(RealEngineBindTest, BindingStartsTheEngineAndUnbindingStopsIt) {
    // Binding: A's configuration sync prepares B, A's binding run starts A's engine, B's child
    // starts B's; the run loads the script and orders B's reboot, which the test answers.
    ASSERT_NO_FATAL_FAILURE(BindOnEngine());

    const std::vector<std::string> progress = {"binding 1", "binding 1", "binding 2", "binding 3",
                                               "binding 5", "binding 6", "binding 7"};
    EXPECT_EQ(progress, Progress()) << Logs();
    EXPECT_EQ(0, quelha_test::CountLogMessages(a(), "ERROR", "ha", "Failed to do binding"))
        << Logs();
    EXPECT_EQ(0, quelha_test::CountLogMessages(a(), "WARN", "ha", "Failed to setup cluster"));
    EXPECT_EQ(0, quelha_test::CountLogMessages(b(), "ERROR", "ha", "check appear timeout"));
    EXPECT_EQ(1, quelha_test::CountLogMessages(a(), "WARN", "ha", "bind done"));
    EXPECT_EQ(
        1, quelha_test::CountLogMessages(a(), "NOTICE", "ha", "Remote has stopped all services"));
    EXPECT_EQ(0, quelha_test::CountLogMessages(a(), "ERROR", "ha", "Failed to init default conf"));

    // The engine was started by binding on both nodes (rc.ha stop, then start setup), and B's
    // again at its reboot; each runs on the library's own files converted.
    EXPECT_EQ((std::vector<std::string>{"stop", "start setup"}), RcHaCalls(a()));
    const std::vector<std::string> callsB = RcHaCalls(b());
    ASSERT_GE(callsB.size(), 2u);
    EXPECT_EQ("stop", callsB[0]);
    EXPECT_EQ("start setup", callsB[1]);
    quelha_test::Corosync3Nodes nodes;
    nodes.nodes = {{"node-a", 1, {pair_->a().RingAddress(0)}},
                   {"node-b", 2, {pair_->b().RingAddress(0)}}};
    for (const NodeRoot* root : {&a(), &b()}) {
        SCOPED_TRACE(root->name());
        std::vector<std::string> dropped;
        const std::string converted =
            quelha_test::ConvertToCorosync3(root->ReadFile(kLibraryConf), nodes, &dropped);
        ASSERT_FALSE(converted.empty()) << (dropped.empty() ? "" : dropped[0]);
        EXPECT_EQ(converted, root->ReadFile(kEngineConf));
        EXPECT_EQ(root->ReadFile(kLibraryKey), root->ReadFile(kEngineKey));
    }
    EXPECT_EQ(a().ReadFile(kEngineConf), b().ReadFile(kEngineConf));
    EXPECT_EQ(Conf(a(), "local_drbd_ip"), pair_->a().RingAddress(0));
    // The script was loaded by the real crm once: the configuration erased before it was seen
    // empty, and the ten resources after it, through the package's crm_resource --list.
    int loads = 0;
    for (const auto& call : a().Calls()) {
        loads += call.size() == 3 && call[0] == "/var/packages/Pairvault/target/usr/bin/crm" &&
                         call[1] == "-f"
                     ? 1
                     : 0;
    }
    EXPECT_EQ(1, loads);
    EXPECT_EQ(0, quelha_test::CountLogMessages(a(), "ERROR", "crm", "CrmGetResourceCount timeout"));
    EXPECT_EQ(0, quelha_test::CountLogMessages(a(), "ERROR", "crm", "Retry to init default conf"));
    EXPECT_EQ(0, quelha_test::CountLogMessages(a(), "ERROR", "crm",
                                               "Failed to init default conf after retry"));
    // What crmsh said of the script's older forms while loading it into the live cluster, and
    // what Pacemaker's daemons said of them.
    RecordEngineWarnings();

    // The ten resources run with DUMMY_END on the active, in the engine's view from both nodes.
    std::string last;
    for (const RealEngineNode* viewer : {&pair_->a(), &pair_->b()}) {
        EXPECT_TRUE(pair_->WaitFor(
            *viewer, [](const CrmMonState& s) { return BoundOn(s, "node-a", "node-b"); },
            kEngineDeadline, &last))
            << viewer->hostname() << ": " << last;
    }
    const CrmMonState state = pair_->CrmMon(pair_->a());
    for (const char* n : {"node-a", "node-b"}) {
        const auto* member = state.Node(n);
        ASSERT_NE(nullptr, member) << n;
        EXPECT_TRUE(member->online) << n;
        EXPECT_FALSE(member->standby) << n;
    }
    // The library's own view functions read the same engine.
    a().Activate();
    EXPECT_EQ(1, HACrmIsResourceRunning("DUMMY_END"));
    EXPECT_EQ(1, HACrmIsResourceRunningAt("node-a", "DUMMY_END"));
    EXPECT_EQ(0, HACrmIsResourceRunningAt("node-b", "DUMMY_END"));
    EXPECT_EQ(1, HACrmIsResourceRunningAt("node-a", "DRBD"));
    EXPECT_EQ(1, HACrmIsResourceRunningAt("node-b", "DRBD_"));
    EXPECT_EQ(1, HACrmIsResourceRunningAt("node-b", "PING_SERVER"));
    EXPECT_EQ(1, HACrmHasConstraintOnNode(HA_NODE_REMOTE, CRM_CONSTRAINT_SYNC_DONE));
    EXPECT_EQ(1, HACrmHasConstraintOnNode(HA_NODE_REMOTE, CRM_CONSTRAINT_CONF_SYNC_DONE));
    EXPECT_EQ(0, HACrmHasConstraintOnNode(HA_NODE_LOCAL, CRM_CONSTRAINT_SYNC_DONE));
    EXPECT_EQ(10, QUEL::HA::Lib::Crm::GetResourceCount());
    EXPECT_EQ(0, HACrmHasFailedOp(HA_NODE_LOCAL));
    EXPECT_EQ(0, HACrmHasFailedOp(HA_NODE_REMOTE));
    quelha_test::bind_pair::ExpectBoundPair(a(), b());
    // The cluster's floating address is on the active's eth0 only.
    std::string out;
    EXPECT_EQ(0, pair_->Exec(pair_->a(), {"ip", "-o", "-4", "addr", "show", "dev", "eth0"}, &out));
    EXPECT_NE(std::string::npos, out.find(std::string(" ") + kClusterA + "/")) << out;
    EXPECT_EQ(0, pair_->Exec(pair_->b(), {"ip", "-o", "-4", "addr", "show", "dev", "eth0"}, &out));
    EXPECT_EQ(std::string::npos, out.find(std::string(" ") + kClusterA + "/")) << out;
    if (HasFailure()) {
        return;
    }

    // Unbinding from the active: both nodes leave the pair, each stopping its engine.
    std::string removal;
    ASSERT_NO_FATAL_FAILURE(UnbindOnEngine(&removal));
    EXPECT_NE(std::string::npos, removal.find(" result=1")) << removal;
    for (const RealEngineNode* n : {&pair_->a(), &pair_->b()}) {
        SCOPED_TRACE(n->hostname());
        const NodeRoot& root = n->root();
        const std::vector<std::string> calls = RcHaCalls(root);
        ASSERT_FALSE(calls.empty());
        EXPECT_EQ("stop", calls.back());
        EXPECT_FALSE(Runs(*n, "corosync"));
        EXPECT_FALSE(Runs(*n, "pacemakerd"));
        EXPECT_EQ(
            3, quelha_test::RunCapture({quelha_test::RealEngineProgramDir() + "/quelha-engine-ctl",
                                        "status", root.dir()},
                                       {}, nullptr))
            << "the engine still runs";
        EXPECT_EQ("", root.ReadFile(kConf));
        EXPECT_FALSE(root.Exists(kLibraryConf));
        EXPECT_FALSE(root.Exists(kLibraryKey));
        EXPECT_NE(std::string::npos, root.ReadFile("/etc/quelinfo.conf").find("runha=no"));
    }
    // With no engine left, the library's view says the cluster cannot be read.
    a().Activate();
    EXPECT_EQ(-1, HACrmIsResourceRunning("DUMMY_END"));
    if (HasFailure() || getenv("QUELHA_ENGINE_LOGS") != nullptr) {
        std::cout << Logs();
        for (const NodeRoot* root : {&a(), &b()}) {
            std::cout << "--- crmsh " << root->name() << "\n"
                      << root->ReadFile("/.engine/var/log/crmsh/crmsh.log");
        }
    }
}

}  // namespace
