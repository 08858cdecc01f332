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

#include <sys/types.h>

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

    // The node's reboot into the pair as its passive node, as the cluster manager's reboot
    // message ends it: its receiver and every other process running with its root (QUELHA_ROOT)
    // end, the node comes back bound ("ha_status" 1, not active, the stack running, both members
    // online in its view) with its receiver started again, and the other node sees it online.
    // False with the reason in *why when a process would not end or the receiver did not start.
    bool RestartAsPassive(const NodeRoot& node, std::string* why);
    // Ends (SIGKILL) every process running with the node's root but the harness's own (its
    // receivers and daemons): what a test's node left behind, such as a child that waits to be
    // rebooted. False when some would not end.
    bool EndNodeProcesses(const NodeRoot& node);

    NodeRoot& a() { return a_; }
    NodeRoot& b() { return b_; }
    // The processes of a node while they run (-1 otherwise).
    pid_t ReceiverPid(const NodeRoot& node) const;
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
