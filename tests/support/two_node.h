// Test support: two node roots A and B joined as a pair, each with a real rsync daemon on a
// loopback address of its own and a message receiver.
//
// The harness names each node as the other's peer and gives each a heartbeat address and a
// cluster address from 127.1.0.0/16 .. 127.254.0.0/16, derived from the process id (and moved
// on when a daemon cannot bind), so that suites running in parallel never share an address, or
// the four addresses the test gives in Options::addresses (in a network namespace of its own,
// see EnterOwnNetwork in netns_support.h).
// It writes on both nodes:
//   - ha.conf items 41/42 (local/peer heartbeat address) and 45/46 (local/peer cluster address);
//   - ".platform/hosts.conf": each of the four addresses = the root of its node;
//   - ".platform/node.json": this node "local" and the other "remote", host names "node-a" and
//     "node-b", both with status 3 (online);
//   - the rsync password files "/usr/quel/etc/packages/Pairvault/confsync/rsync.pw" (the
//     password) and ".../rsyncd.secrets" ("root:<password>"), mode 0600, one random password
//     for both nodes;
//   - a link of the host's /usr/bin/rsync at /usr/bin/rsync;
// then starts per node "rsync --daemon --no-detach" on port 874 of its heartbeat address (module
// "quelha_root" = the node root; configuration, pid file and log under ".platform/") and
// "quelha-receiver" with QUELHA_ROOT naming the node. Everything ends with Stop (or the
// destructor); the started processes also end when the test process dies.
//
// The rsync daemons need port 874, so the harness needs root, and it needs the host's rsync:
// without them Start fails and TwoNodeTest skips its tests with a message saying so, or fails
// them when QUELHA_REQUIRE_TWO_NODE is set (as CI=1 scripts/test sets it).
//
// A started process that ends otherwise than the harness ends it (before the harness ends it,
// killed by a signal the harness did not send it, or with an exit status other than 0) is noted
// in AbnormalEnds, and TwoNodeTest fails the test for it.
#pragma once

#include <json/json.h>
#include <sys/types.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "node_root.h"

namespace quelha_test {

// How a process the harness started ended: its wait status (-1 when it was not reaped by the
// harness), the last signal the harness sent it (0 for none), and whether it had ended before the
// harness went to end it.
struct ProcessEnd {
    pid_t pid = -1;
    int status = -1;
    int sent = 0;
    bool early = false;
};

// Changes the node's state (node.json) under the lock of node.json, as the HA core's writers take
// it, so that a change of the node's own processes made meanwhile is not lost. False when the lock
// could not be taken (the change is made all the same).
bool ChangeNodeState(const NodeRoot& root, const std::function<void(Json::Value&)>& change);

class TwoNodeHarness {
  public:
    struct Options {
        bool rsyncDaemons = true;
        bool receivers = true;
        // Two standalone servers about to be bound: "ha_status" 4 in both node states and no
        // rsync password files (binding writes them).
        bool standalone = false;
        // The four addresses to use (A heartbeat, A cluster, B heartbeat, B cluster), such as a
        // test's own network namespace holds. Empty: addresses derived from the process id in
        // 127.0.0.0/8, moved on when a daemon cannot bind. Given addresses are tried once.
        std::vector<std::string> addresses = {};
        // Per node a stand-in of the package's two system-sync lsyncd processes
        // (lsyncd_standin.h), answering the library's file-sync queries; ended with Stop.
        bool fileSyncProcesses = false;
    };

    TwoNodeHarness(NodeRoot& a, NodeRoot& b);
    ~TwoNodeHarness();
    TwoNodeHarness(const TwoNodeHarness&) = delete;
    TwoNodeHarness& operator=(const TwoNodeHarness&) = delete;

    // Whether the harness can run here (root is needed for port 874).
    static bool Supported(std::string* why = nullptr);
    // Whether the two-node tests must run (QUELHA_REQUIRE_TWO_NODE set, and not to 0).
    static bool Required();

    // Sets both nodes up and starts what the options ask for. False with the reason in *why.
    bool Start(const Options& options, std::string* why);
    bool Start(std::string* why) { return Start(Options(), why); }
    // Ends the receivers (SIGTERM; they finish the messages they handle) and the daemons.
    void Stop();

    // Starts or ends the receiver of one node (node is A or B).
    bool StartReceiver(const NodeRoot& node);
    void StopReceiver(const NodeRoot& node);
    // Kills the receiver of one node at once (SIGKILL, a signal the harness sent): a node that
    // dies. The processes handling its messages go on until EndNodeProcesses ends them.
    void KillReceiver(const NodeRoot& node);

    // The node's reboot into the pair as its passive node, as the cluster manager's reboot
    // message ends it: its receiver and every other process running with its root (QUELHA_ROOT)
    // end, the node comes back bound ("ha_status" 1, not active, the stack running, both members
    // online in its view, its own role passive and the peer's active) with its receiver started
    // again, and the other node sees it online as its passive member, out of the standby it was
    // put into for the reboot (a cluster without a passive, "ha_status" 5, becomes a healthy pair,
    // 1, with the peer's own role active). Then the node publishes its node info set to the peer
    // (SetCibNodeInfo), as the HA core of a rebooted passive does. Both views are changed under
    // their node's lock of node.json. False with the reason in *why when a process would not end,
    // the receiver did not start or the info set was not published.
    bool RestartAsPassive(const NodeRoot& node, std::string* why);
    // Ends (SIGKILL) every process running with the node's root but the harness's own (its
    // receivers and daemons): what a test's node left behind, such as a child that waits to be
    // rebooted. False when some would not end.
    bool EndNodeProcesses(const NodeRoot& node);
    // The processes running with the node's root (QUELHA_ROOT) but the harness's own.
    std::vector<pid_t> NodeProcesses(const NodeRoot& node) const;

    // How a node's restart goes (RestartNode).
    struct RestartOptions {
        // While the node is down an iptables rule rejects ICMP to its heartbeat address, so that
        // the peer's ping gets no answer. Only for a test that runs in a network namespace of its
        // own (EnterOwnNetwork of netns_support.h): the rule is made in the test's namespace.
        bool silenceHeartbeat = false;
        // The package's services start with the node: its rc.ha creates
        // "/tmp/ha/rc_ha_start_done" (removed while the node is down, as /tmp is at a boot).
        bool servicesStart = true;
        // QUELHAUpgHandleAfterBoot runs on the node once it is up, as the package's upgrade
        // programs run it after a boot during an upgrade.
        bool afterBoot = true;
        // Called while the node is down, after its processes ended and before it comes back: the
        // test waits there for what the peer does meanwhile. False ends the restart with the
        // node left down.
        std::function<bool()> whileDown;
    };
    // The node's restart, as a reboot of the node would go: the node goes offline in the peer's
    // view (status 1, no resources) and stops running its stack, its receiver and
    // every other process running with its root end (as EndNodeProcesses), optionally its
    // heartbeat address stops answering; then it comes back: its stack runs again with the
    // resources it ran before in its own and in the peer's view (status 3 in both),
    // its receiver starts, its node info set is published again (SetCibNodeInfo, sent to the
    // peer) and, with afterBoot, QUELHAUpgHandleAfterBoot runs in a process with the node's root
    // whose result goes to *afterBootResult. What that process starts (the passive's watch)
    // stays in its process group until WaitBootProcesses sees it end. False with the reason in
    // *why when a step failed.
    bool RestartNode(const NodeRoot& node, const RestartOptions& options, std::string* why,
                     int* afterBootResult = nullptr);
    // Waits (real time, at most the given seconds) for a reboot request of the node's power
    // stand-in not answered yet (a line with "reboot" 1 of its ".platform/power.log", as
    // QUELPowerOffSystemInit records it) and answers it with RestartNode. False with the reason in
    // *why when no request came or the restart failed.
    bool AnswerRestart(const NodeRoot& node, const RestartOptions& options, double seconds,
                       std::string* why, int* afterBootResult = nullptr);
    // Waits (real time, at most the given seconds) until no process that the node's after-boot
    // steps started is left. False when some still run.
    bool WaitBootProcesses(const NodeRoot& node, double seconds);

    NodeRoot& a() { return a_; }
    NodeRoot& b() { return b_; }
    // The processes of a node while they run (-1 otherwise).
    pid_t ReceiverPid(const NodeRoot& node) const;
    // The node's file-sync stand-ins while they run (system sync, then on modify); none without
    // Options::fileSyncProcesses.
    const std::vector<pid_t>& FileSyncPids(const NodeRoot& node) const {
        return Side(node).fileSync;
    }
    pid_t DaemonPid(const NodeRoot& node) const;
    // One line for each started process that ended abnormally: which it was, of which node, how.
    const std::vector<std::string>& AbnormalEnds() const { return abnormalEnds_; }
    const std::string& HeartbeatAddress(const NodeRoot& node) const;
    const std::string& ClusterAddress(const NodeRoot& node) const;
    const std::string& password() const { return password_; }

    // Lines of the node's receiver journal (".platform/received.log").
    static std::vector<std::string> Journal(const NodeRoot& node);
    // Waits (real time, at most the given seconds) until the journal holds at least count lines.
    static bool WaitForJournal(const NodeRoot& node, size_t count, double seconds = 10.0);

  private:
    struct Node {
        NodeRoot* root = nullptr;
        std::string heartbeat;
        std::string cluster;
        pid_t daemon = -1;
        pid_t receiver = -1;
        // The processes of the node's after-boot steps (each the leader of its process group and
        // the reaper of what it starts), and the reboot requests answered.
        std::vector<pid_t> boots;
        size_t rebootsAnswered = 0;
        // The file-sync stand-ins (Options::fileSyncProcesses).
        std::vector<pid_t> fileSync;
    };

    Node& Side(const NodeRoot& node);
    const Node& Side(const NodeRoot& node) const;
    void WriteNodeFiles(Node& self, const Node& other, const std::string& hostname,
                        const std::string& peerHostname);
    // Gives the nodes the four addresses of an attempt (A heartbeat, A cluster, B heartbeat,
    // B cluster) and writes the node files of both.
    void UseAddresses(const std::vector<std::string>& addresses);
    bool StartDaemon(Node& node, std::string* why);
    // Adds the end to AbnormalEnds when it was abnormal: killed by a signal the harness did not
    // send, an exit status other than 0, or any end before the harness went to end it.
    void Note(const Node& node, const std::string& what, const ProcessEnd& end);
    // Notes the end of a process that has ended already (pid is -1 afterwards).
    void NoteEarlyEnd(const Node& node, const std::string& what, pid_t& pid);
    // Ends (SIGKILL to their process groups) the node's after-boot processes still running.
    void EndBoots(Node& node);
    // Whether the process is one the harness started for either node (receiver, daemon,
    // file-sync stand-in).
    bool Own(pid_t pid) const;
    // Runs QUELHAUpgHandleAfterBoot in a process with the node's root; its result.
    bool RunAfterBoot(Node& node, int* result, std::string* why);

    NodeRoot& a_;
    NodeRoot& b_;
    Node nodes_[2];
    std::string password_;
    bool standalone_ = false;
    bool started_ = false;
    std::vector<std::string> abnormalEnds_;
};

// Fixture: node() is A, peer() is B (NodeRootTest's roots, A current), joined by a started
// harness. Tests are skipped when the harness cannot run here (failed when it is Required).
// TearDown stops the harness and fails the test for each of its AbnormalEnds.
class TwoNodeTest : public NodeRootTest {
  protected:
    void SetUp() override;
    void TearDown() override;

    // What the harness starts; a suite may override it.
    virtual TwoNodeHarness::Options HarnessOptions() const { return TwoNodeHarness::Options(); }

    NodeRoot& a() { return node(); }
    NodeRoot& b() { return peer(); }
    TwoNodeHarness& harness() { return *harness_; }

  private:
    std::unique_ptr<TwoNodeHarness> harness_;
};

}  // namespace quelha_test
