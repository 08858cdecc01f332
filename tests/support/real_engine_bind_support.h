// Test support: two standalone servers bound into a pair, and unbound, by the library on the real
// cluster engine, as the binding suite on the engine and the pair demo's --real-cluster run it.
//
// RealEngineBindPairTest is BindPairTest (bind_pair_support.h) with a RealEnginePair over the same
// two node roots (real_engine.h): the two-node harness (receivers, web-API stand-ins, rsync
// daemons) runs in the test's own network on the nodes' ring addresses, the stand-in agents of
// provider "quelvane" are in both nodes, the package's rc.ha starts and stops the node's engine
// (converting the library's corosync.conf and authkey into Corosync 3's form), and each node has
// the interface of the cluster's floating address ("eth0", a veth pair with both ends inside it).
//
// - BindOnEngine: the library's whole binding (HASyncConfig, HAActivate), each node's HA core
//   seeing its peer as a member once both engines have both nodes, B's reboot answered by its
//   engine stopped and started again around the harness's RestartAsPassive, until A's run ends.
// - UnbindOnEngine: HADeactivate on A until B has answered the removal notice and A has rebooted.
// - KillWholeNode / BringBackPassive: a node ended at once (its engine with its namespaces, its
//   receiver and processes), and brought back into the pair as its boot would (new namespaces over
//   the same root, its engine started by rc.ha, the harness's reboot as the passive).
#pragma once

#include <gtest/gtest.h>
#include <json/json.h>

#include <stdlib.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include <quelha/ha_bind.h>
#include <quelha/ha_unbind.h>
#include <quelplatform/hacore.h>

#include "bind_pair_support.h"
#include "crm_node_support.h"
#include "drbd_support.h"
#include "netns_support.h"
#include "node_root.h"
#include "ocf_agents.h"
#include "overview_pair.h"
#include "rc_ha_support.h"
#include "real_engine.h"
#include "real_engine_package_tools.h"
#include "records_support.h"
#include "two_node.h"

namespace quelha_test {

class RealEngineBindPairTest : public bind_pair::BindPairTest {
  protected:
    // The cluster addresses of the two servers (ha.conf items 45/46), in the test's own network;
    // the cluster's floating address is A's, on each node's "eth0".
    static constexpr const char* kClusterA = "192.0.2.1";
    static constexpr const char* kClusterB = "192.0.2.2";
    static constexpr const char* kPowerLog = "/.platform/power.log";
    // The engine's own pace: nodes joining, resources starting and stopping on a settled pair
    // take seconds; the deadline leaves room for a slow machine.
    static constexpr double kEngineDeadline = 90;
    static constexpr const char* kPlatformNetworkState = "/.platform/network.json";

    // The harness runs in the test's own network on the nodes' ring addresses, as the library's
    // corosync.conf binds its ring to the heartbeat address: the pair is made here, before the
    // harness starts, to know them (its nodes come up in SetUp).
    TwoNodeHarness::Options HarnessOptions() const override {
        TwoNodeHarness::Options options = BindPairTest::HarnessOptions();
        options.fileSyncProcesses = true;
        auto* self = const_cast<RealEngineBindPairTest*>(this);
        self->pair_.reset(new RealEnginePair(self->node(), self->peer(), 1));
        options.addresses = {pair_->a().RingAddress(0), kClusterA, pair_->b().RingAddress(0),
                             kClusterB};
        if (!EnterOwnNetwork(options.addresses, &self->networkWhy_)) {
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
            ASSERT_TRUE(InstallQuelvaneAgents(root));
            // The package's crm_resource lists the configuration in the form the library reads.
            InstallPackageCrmResourceOnEngine(*n);
            InstallRealEngineRcHa(root);
            InstallDrbdTools(root);
            ASSERT_NO_FATAL_FAILURE(AddClusterAddressLink(*n));
        }
        // The package's crm_node hands B's reboot to the test (the wrappers took its place).
        InstallCrmNode(a(), {{"node-b", &b()}}, bind_pair::kRebootRelease);
        bind_pair::SetConf(a(), "ha_netmask0", "255.255.255.0");
        // The library's waits: the engine's own start and the nodes' joining take real seconds
        // (B's child gives up after 300 checks of its node, each node's wait for its peer after
        // ten checks 30 s apart), the waits around them must last.
        bindScale = 0.1;
        a().Activate();
    }

    void TearDown() override {
        if (pair_ != nullptr && pair_->started()) {
            b().WriteFile(bind_pair::kRebootRelease, "");
            std::string why;
            EXPECT_TRUE(pair_->Stop(&why)) << why;
        }
        BindPairTest::TearDown();
        pair_.reset();
    }

    // The interface of the cluster's floating address (ha_if0 "eth0") inside the node: a veth
    // pair of the node's own, both ends inside it.
    void AddClusterAddressLink(const RealEngineNode& n) {
        std::string out;
        ASSERT_EQ(
            0,
            pair_->Exec(
                n, {"ip", "link", "add", "eth0", "type", "veth", "peer", "name", "eth0peer"}, &out))
            << out;
        for (const char* link : {"eth0", "eth0peer"}) {
            ASSERT_EQ(0, pair_->Exec(n, {"ip", "link", "set", link, "up"}, &out)) << out;
        }
    }

    // Runs the node's rc.ha with the action as the HA core runs it; its exit status.
    static int RcHa(const NodeRoot& root, const std::string& action, std::string* out) {
        return RunCapture({root.Path(kRcHa), action}, {"QUELHA_ROOT=" + root.dir()}, out);
    }

    // The passive's reboot into the pair on the real engine, once the node is down or about to
    // go: the harness's reboot into the pair as the passive member (RestartAsPassive), the engine
    // started again as its boot starts the stack (rc.ha start) and both nodes online in both
    // views, then the node out of the standby that binding put it into for the reboot, as the HA
    // core of a rebooted passive brings it online.
    bool BootAsPassiveOnEngine(const RealEngineNode& node, std::string* why) {
        if (!harness().RestartAsPassive(node.root(), why)) {
            return false;
        }
        std::string out;
        if (RcHa(node.root(), "start", &out) != 0) {
            *why = "rc.ha start on " + node.hostname() + ": " + out;
            return false;
        }
        if (!pair_->WaitOnline(kEngineDeadline, why)) {
            return false;
        }
        if (pair_->RunTool(node, "crm_attribute",
                           {"--type", "nodes", "--node", node.hostname(), "--name", "standby",
                            "--update", "off"},
                           &out) != 0) {
            *why = node.hostname() + " out of standby: " + out;
            return false;
        }
        return true;
    }

    // B's reboot that binding orders: its engine stopped as its shutdown stops the stack (rc.ha
    // stop), then its boot as the passive (BootAsPassiveOnEngine).
    bool RebootPassiveOnEngine(std::string* why) {
        std::string out;
        if (RcHa(b(), "stop", &out) != 0) {
            *why = "rc.ha stop on B: " + out;
            return false;
        }
        return BootAsPassiveOnEngine(pair_->b(), why);
    }

    // Sets the peer's member status in the node's state, under the lock of node.json that the HA
    // core's writers take.
    static void SetRemoteStatus(const NodeRoot& root, int status) {
        ASSERT_TRUE(ChangeNodeState(
            root, [status](Json::Value& state) { state["nodes"]["remote"]["status"] = status; }));
    }

    // Until B's power stand-in records the reboot that A's binding run orders (real time, at
    // most kEngineDeadline): once both nodes' engines show both nodes online, each node's HA core
    // sees its peer online (status 3).
    void FollowMembershipUntilPassiveReboot() {
        const auto both = [](const CrmMonState& s) {
            const auto* nodeA = s.Node("node-a");
            const auto* nodeB = s.Node("node-b");
            return nodeA != nullptr && nodeA->online && nodeB != nullptr && nodeB->online;
        };
        bool members = false;
        for (int i = 0; i < static_cast<int>(kEngineDeadline * 20) && !b().Exists(kPowerLog); ++i) {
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

    // The library's whole binding of the two standalone servers on the engine: A's configuration
    // sync prepares B, A's binding run starts A's engine, B's child starts B's; the run loads the
    // script and orders B's reboot, which is answered on the engine (RebootPassiveOnEngine).
    // Returns once A's run has ended. Each node's HA core sees its peer as a member only once the
    // engine has both nodes: until then the binding's wait for the nodes holds (B must not tell A
    // through the CIB before the two partitions merged, or the merge drops what it wrote).
    void BindOnEngine() {
        for (const NodeRoot* root : {&a(), &b()}) {
            SetRemoteStatus(*root, HA_NODE_STATUS_OFFLINE);
        }
        ASSERT_EQ(0, setenv("QUELHA_TIME_SCALE", std::to_string(bindScale).c_str(), 1));
        ASSERT_EQ(HA_SYNC_CONFIG_OK, HASyncConfig()) << Logs();
        ASSERT_EQ(1, HAActivate());
        ASSERT_NO_FATAL_FAILURE(FollowMembershipUntilPassiveReboot());
        // Before the reboot: A runs the chain, B is a member of the cluster. Whether B still
        // stands by is recorded: the standby that the configuration's reset sets again right
        // after its erase of the whole CIB is not always kept by the engine.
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
            kEngineDeadline, &last))
            << last;
        const CrmMonState beforeReboot = pair_->CrmMon(pair_->a());
        const auto* standing = beforeReboot.Node("node-b");
        RecordProperty("node-b standby before its reboot",
                       standing == nullptr ? "unknown" : (standing->standby ? "yes" : "no"));
        std::string why;
        ASSERT_TRUE(RebootPassiveOnEngine(&why)) << why << "\n" << Logs();
        b().WriteFile(bind_pair::kRebootRelease, "");
        ASSERT_TRUE(WaitForBindingEnd()) << Logs();
        for (const NodeRoot* root : {&a(), &b()}) {
            SetHeartbeat(*root, true);
        }
    }

    // What the platform's HA daemon and network report of the heartbeat on the node (the
    // harness's stand-ins): the heartbeat interface's link up with traffic, the peer heard or not.
    static void SetHeartbeat(const NodeRoot& root, bool peerHeard) {
        Json::Value network = ParsedOrEmpty(root.ReadFile(kPlatformNetworkState));
        network["interfaces"][bind_pair::Conf(root, "drbd_if")]["link"] = "up";
        root.WriteFile(kPlatformNetworkState, CompactJson(network));
        root.WriteFile(PairStateBuilder::kNetstat,
                       R"({"eth0": {"bytes": 1000, "per_read": 125000}})");
        root.WriteFile(PairStateBuilder::kDaemonState,
                       std::string(R"({"socket": "/tmp/.ha_daemon.socket", "server_data": )") +
                           (peerHeard ? R"({"isRemoteAlive": true, "heartbeatLatency": 0.0025}})"
                                      : R"({"isRemoteAlive": false}})"));
    }

    // Unbinding from the active A: both nodes leave the pair, each stopping its engine. Returns
    // once B has answered the removal notice (its journal line in *removal) and A has rebooted.
    void UnbindOnEngine(std::string* removal) {
        a().WriteFile("/.platform/power.json", R"({"reboot_ends_processes": true})");
        const size_t rebootsA = JsonLines(a(), kPowerLog).size();
        a().Activate();
        ASSERT_EQ(1, HADeactivate());
        removal->clear();
        for (int i = 0;
             i < 24000 && (removal->empty() || JsonLines(a(), kPowerLog).size() <= rebootsA); ++i) {
            usleep(5000);
            for (const std::string& line : TwoNodeHarness::Journal(b())) {
                if (line.find(" RMREMOTE ") != std::string::npos) {
                    *removal = line;
                }
            }
        }
        ASSERT_FALSE(removal->empty()) << "B never finished the removal notice\n" << Logs();
        ASSERT_GT(JsonLines(a(), kPowerLog).size(), rebootsA) << "A never rebooted\n" << Logs();
    }

    // The node ended at once: its whole engine node (pid 1, and with it the engine, the agents
    // and its links), its receiver and every process running with its root.
    bool KillWholeNode(RealEngineNode& node, std::string* why) {
        if (!pair_->KillNode(node, why)) {
            return false;
        }
        harness().KillReceiver(node.root());
        if (!harness().EndNodeProcesses(node.root())) {
            *why = "processes of " + node.hostname() + " would not end";
            return false;
        }
        return true;
    }

    // A node that KillWholeNode ended, back into the pair as its boot brings it: new namespaces
    // over its root with the links made again, then its boot as the passive
    // (BootAsPassiveOnEngine: the harness's reboot, its engine started by rc.ha, both online).
    bool BringBackPassive(RealEngineNode& node, std::string* why) {
        if (!pair_->RestartNode(node, why)) {
            return false;
        }
        AddClusterAddressLink(node);
        if (::testing::Test::HasFatalFailure()) {
            *why = "the cluster address's link of " + node.hostname() + " could not be made";
            return false;
        }
        return BootAsPassiveOnEngine(node, why);
    }

    // Whether the node runs a process of that name, as its own pid namespace shows it.
    bool Runs(const RealEngineNode& n, const std::string& name) {
        return pair_->Exec(n, {"pgrep", "-x", name}, nullptr) == 0;
    }

    // The node's rc.ha calls that start or stop the stack (the engine), their arguments.
    static std::vector<std::string> RcHaCalls(const NodeRoot& root) {
        std::vector<std::string> actions;
        for (const auto& call : root.Calls()) {
            if (call.size() >= 2 && call[0] == kRcHa &&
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

    std::unique_ptr<RealEnginePair> pair_;
    std::string networkWhy_;
};

}  // namespace quelha_test
