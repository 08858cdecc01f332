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

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <iostream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <quelha/crm.h>
#include <quelha/ha_bind.h>
#include <quelha/ha_unbind.h>
#include <quelplatform/hacore.h>

#include "bind_pair_support.h"
#include "corosync3_conf.h"
#include "crm_node_support.h"
#include "drbd_support.h"
#include "log_support.h"
#include "netns_support.h"
#include "node_root.h"
#include "ocf_agents.h"
#include "rc_ha_support.h"
#include "real_engine.h"
#include "real_engine_chain.h"
#include "real_engine_package_tools.h"
#include "records_support.h"
#include "two_node.h"

namespace {

using quelha_test::BoundOn;
using quelha_test::CrmMonState;
using quelha_test::NodeRoot;
using quelha_test::RealEngineNode;
using quelha_test::RealEnginePair;
using quelha_test::TwoNodeHarness;
using quelha_test::bind_pair::BindPairTest;
using quelha_test::bind_pair::Conf;
using quelha_test::bind_pair::kConf;
using quelha_test::bind_pair::kRebootRelease;

const char kLibraryConf[] = "/usr/quel/etc/packages/Pairvault/corosync/corosync.conf";
const char kLibraryKey[] = "/usr/quel/etc/packages/Pairvault/corosync/authkey";
const char kEngineConf[] = "/.engine/etc/corosync/corosync.conf";
const char kEngineKey[] = "/.engine/etc/corosync/authkey";
const char kPowerLog[] = "/.platform/power.log";
// The cluster addresses of the two servers (ha.conf items 45/46), in the test's own network; the
// cluster's floating address is A's, on each node's "eth0".
const char kClusterA[] = "192.0.2.1";
const char kClusterB[] = "192.0.2.2";
// The engine's own pace: nodes joining, resources starting and stopping on a settled pair take
// seconds; the deadline leaves room for a slow machine.
const double kDeadline = 90;

class RealEngineBindTest : public BindPairTest {
  protected:
    // The harness runs in the test's own network on the nodes' ring addresses, as the library's
    // corosync.conf binds its ring to the heartbeat address: the pair is made here, before the
    // harness starts, to know them (its nodes come up in SetUp).
    TwoNodeHarness::Options HarnessOptions() const override {
        TwoNodeHarness::Options options = BindPairTest::HarnessOptions();
        options.fileSyncProcesses = true;
        auto* self = const_cast<RealEngineBindTest*>(this);
        self->pair_.reset(new RealEnginePair(self->node(), self->peer(), 1));
        options.addresses = {pair_->a().RingAddress(0), kClusterA, pair_->b().RingAddress(0),
                             kClusterB};
        if (!quelha_test::EnterOwnNetwork(options.addresses, &self->networkWhy_)) {
            // The harness cannot bind its daemons then; SetUp fails with this reason.
            options.addresses.clear();
        }
        return options;
    }

    void SetUp() override {
        std::string why;
        if (!RealEnginePair::Supported(&why) || !TwoNodeHarness::Supported(&why)) {
            if (RealEnginePair::Required()) {
                FAIL() << why << "; QUELHA_REQUIRE_TWO_NODE is set: the real-engine tests must run";
            }
            GTEST_SKIP() << why;
        }
        BindPairTest::SetUp();
        ASSERT_TRUE(networkWhy_.empty()) << networkWhy_;
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        // The Pacemaker tools are the real ones inside the nodes, with no CIB file of their own.
        unsetenv("CIB_file");
        // The nodes' pid 1s carry no node root of their own: ending a node's processes by its root
        // (the harness's reboot) never ends a whole node.
        unsetenv("QUELHA_ROOT");
        ASSERT_TRUE(pair_->Start(&why)) << why;
        a().Activate();
        for (const RealEngineNode* n : {&pair_->a(), &pair_->b()}) {
            const NodeRoot& root = n->root();
            ASSERT_TRUE(quelha_test::InstallQuelvaneAgents(root));
            // The package's crm_resource lists the configuration in the form the library reads.
            quelha_test::InstallPackageCrmResourceOnEngine(*n);
            quelha_test::InstallRealEngineRcHa(root);
            quelha_test::InstallDrbdTools(root);
            // The interface of the cluster's floating address (ha_if0 "eth0") inside the node: a
            // veth pair of the node's own, both ends inside it.
            std::string out;
            ASSERT_EQ(0, pair_->Exec(*n,
                                     {"ip", "link", "add", "eth0", "type", "veth", "peer", "name",
                                      "eth0peer"},
                                     &out))
                << out;
            for (const char* link : {"eth0", "eth0peer"}) {
                ASSERT_EQ(0, pair_->Exec(*n, {"ip", "link", "set", link, "up"}, &out)) << out;
            }
        }
        // The package's crm_node hands B's reboot to the test (the wrappers took its place).
        quelha_test::InstallCrmNode(a(), {{"node-b", &b()}}, kRebootRelease);
        quelha_test::bind_pair::SetConf(a(), "ha_netmask0", "255.255.255.0");
        // The library's waits: the engine's own start and the nodes' joining take real seconds
        // (B's child gives up after 300 checks of its node, each node's wait for its peer after
        // ten checks 30 s apart), the waits around them must last.
        bindScale = 0.1;
        a().Activate();
    }

    void TearDown() override {
        if (pair_ != nullptr && pair_->started()) {
            b().WriteFile(kRebootRelease, "");
            std::string why;
            EXPECT_TRUE(pair_->Stop(&why)) << why;
        }
        BindPairTest::TearDown();
        pair_.reset();
    }

    // Runs the node's rc.ha with the action as the HA core runs it; its exit status.
    int RcHa(const NodeRoot& root, const std::string& action, std::string* out) {
        return quelha_test::RunCapture({root.Path(quelha_test::kRcHa), action},
                                       {"QUELHA_ROOT=" + root.dir()}, out);
    }

    // B's reboot into the pair on the real engine: its engine stopped as its shutdown stops the
    // stack (rc.ha stop), the harness's reboot into the pair as the passive member
    // (RestartAsPassive), the engine started again as its boot starts the stack (rc.ha start) and
    // both nodes online in both views, then B out of the standby that binding put it into for
    // the reboot, as the HA core of a rebooted passive brings it online.
    bool RebootPassiveOnEngine(std::string* why) {
        std::string out;
        if (RcHa(b(), "stop", &out) != 0) {
            *why = "rc.ha stop on B: " + out;
            return false;
        }
        if (!harness().RestartAsPassive(b(), why)) {
            return false;
        }
        if (RcHa(b(), "start", &out) != 0) {
            *why = "rc.ha start on B: " + out;
            return false;
        }
        if (!pair_->WaitOnline(kDeadline, why)) {
            return false;
        }
        if (pair_->RunTool(
                pair_->b(), "crm_attribute",
                {"--type", "nodes", "--node", "node-b", "--name", "standby", "--update", "off"},
                &out) != 0) {
            *why = "B out of standby: " + out;
            return false;
        }
        return true;
    }

    // Sets the peer's member status in the node's state, under the lock of node.json that the HA
    // core's writers take.
    static void SetRemoteStatus(const NodeRoot& root, int status) {
        root.MakeDir("/.platform/locks");
        const int fd = open(root.Path("/.platform/locks/node.json.lock").c_str(),
                            O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        while (flock(fd, LOCK_EX) != 0 && errno == EINTR) {
        }
        Json::Value state = root.NodeState();
        state["nodes"]["remote"]["status"] = status;
        root.SetNodeState(state);
        flock(fd, LOCK_UN);
        close(fd);
    }

    // Until B's power stand-in records the reboot that A's binding run orders (real time, at
    // most kDeadline): once both nodes' engines show both nodes online, each node's HA core sees
    // its peer online (status 3).
    void FollowMembershipUntilPassiveReboot() {
        const auto both = [](const CrmMonState& s) {
            const auto* nodeA = s.Node("node-a");
            const auto* nodeB = s.Node("node-b");
            return nodeA != nullptr && nodeA->online && nodeB != nullptr && nodeB->online;
        };
        bool members = false;
        for (int i = 0; i < static_cast<int>(kDeadline * 20) && !b().Exists(kPowerLog); ++i) {
            if (!members && both(pair_->CrmMon(pair_->a())) && both(pair_->CrmMon(pair_->b()))) {
                members = true;
                for (const NodeRoot* root : {&a(), &b()}) {
                    SetRemoteStatus(*root, HA_NODE_STATUS_ONLINE);
                }
            }
            usleep(50 * 1000);
        }
        ASSERT_TRUE(members) << "the engines never showed both nodes online\n" << Logs();
        ASSERT_TRUE(b().Exists(kPowerLog)) << "A's binding never rebooted B\n" << Logs();
    }

    // Whether the node runs a process of that name, as its own pid namespace shows it.
    bool Runs(const RealEngineNode& n, const std::string& name) {
        return pair_->Exec(n, {"pgrep", "-x", name}, nullptr) == 0;
    }

    // The node's rc.ha calls that start or stop the stack (the engine), their arguments.
    static std::vector<std::string> RcHaCalls(const NodeRoot& root) {
        std::vector<std::string> actions;
        for (const auto& call : root.Calls()) {
            if (call.size() >= 2 && call[0] == quelha_test::kRcHa &&
                (call[1] == "start" || call[1] == "stop" || call[1] == "restart")) {
                std::string line;
                for (size_t i = 1; i < call.size(); ++i) {
                    line += (i > 1 ? " " : "") + call[i];
                }
                actions.push_back(line);
            }
        }
        return actions;
    }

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

    std::unique_ptr<RealEnginePair> pair_;
    std::string networkWhy_;
};

TEST_F(RealEngineBindTest, BindingStartsTheEngineAndUnbindingStopsIt) {
    // Binding: A's configuration sync prepares B, A's binding run starts A's engine, B's child
    // starts B's; the run loads the script and orders B's reboot, which the test answers.
    // Each node's HA core sees its peer as a member only once the engine has both nodes: until
    // then the binding's wait for the nodes holds (B must not tell A through the CIB before the
    // two partitions merged, or the merge drops what it wrote).
    for (const NodeRoot* root : {&a(), &b()}) {
        SetRemoteStatus(*root, HA_NODE_STATUS_OFFLINE);
    }
    ASSERT_EQ(0, setenv("QUELHA_TIME_SCALE", std::to_string(bindScale).c_str(), 1));
    ASSERT_EQ(HA_SYNC_CONFIG_OK, HASyncConfig()) << Logs();
    ASSERT_EQ(1, HAActivate());
    ASSERT_NO_FATAL_FAILURE(FollowMembershipUntilPassiveReboot());
    std::string why;
    // Before the reboot: A runs the chain, B is a member of the cluster. Whether B still stands
    // by is recorded: the standby that the configuration's reset sets again right after its
    // erase of the whole CIB is not always kept by the engine.
    std::string last;
    EXPECT_TRUE(pair_->WaitFor(
        pair_->a(),
        [](const CrmMonState& s) {
            const auto* end = s.Resource("DUMMY_END");
            const auto* nodeB = s.Node("node-b");
            return end != nullptr && end->active &&
                   end->nodes == std::vector<std::string>{"node-a"} && nodeB != nullptr &&
                   nodeB->online;
        },
        kDeadline, &last))
        << last;
    const CrmMonState beforeReboot = pair_->CrmMon(pair_->a());
    const auto* standing = beforeReboot.Node("node-b");
    RecordProperty("node-b standby before its reboot",
                   standing == nullptr ? "unknown" : (standing->standby ? "yes" : "no"));
    ASSERT_TRUE(RebootPassiveOnEngine(&why)) << why << "\n" << Logs();
    b().WriteFile(kRebootRelease, "");
    ASSERT_TRUE(WaitForBindingEnd()) << Logs();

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
    for (const RealEngineNode* viewer : {&pair_->a(), &pair_->b()}) {
        EXPECT_TRUE(pair_->WaitFor(
            *viewer, [](const CrmMonState& s) { return BoundOn(s, "node-a", "node-b"); }, kDeadline,
            &last))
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
    a().WriteFile("/.platform/power.json", R"({"reboot_ends_processes": true})");
    a().Activate();
    ASSERT_EQ(1, HADeactivate());
    std::string removal;
    for (int i = 0; i < 24000 && (removal.empty() || !a().Exists(kPowerLog)); ++i) {
        usleep(5000);
        for (const std::string& line : TwoNodeHarness::Journal(b())) {
            if (line.find(" RMREMOTE ") != std::string::npos) {
                removal = line;
            }
        }
    }
    ASSERT_FALSE(removal.empty()) << "B never finished the removal notice\n" << Logs();
    ASSERT_TRUE(a().Exists(kPowerLog)) << "A never rebooted\n" << Logs();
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
    if (HasFailure() || getenv("F25A_DEBUG") != nullptr) {
        std::cout << Logs();
        for (const NodeRoot* root : {&a(), &b()}) {
            std::cout << "--- crmsh " << root->name() << "\n"
                      << root->ReadFile("/.engine/var/log/crmsh/crmsh.log");
        }
    }
}

}  // namespace
