// Test support: a pair of nodes on the real cluster engine (Debian's Corosync 3 and Pacemaker
// 2.1), each a node root (node_root.h) with namespaces of its own on this one machine.
//
// Start() gives each node its own network, mount, UTS and pid namespaces, whose pid 1 is
// quelha-node-init (tests/support/node_init.cpp): a reaping init that binds the folders of
// "<root>/.engine/" ("run", "dev/shm", "etc/corosync", "etc/pacemaker", "var/lib/pacemaker",
// "var/lib/corosync", "var/log") over the same paths inside the node and "<root>/.engine/ocf"
// over /usr/lib/ocf/resource.d, the host's providers "heartbeat", "pacemaker" and "linbit" bound
// read-only into it (a provider placed at "<root>/.engine/ocf/<provider>/" is the node's own). The
// nodes' host names are "node-a" and "node-b"; one veth pair per ring links the two nodes and
// nothing else (no link on the host), with names and subnets unique per run. Each node gets
// ".platform/engine.json" (real_engine_state.h: {"pid1", "home", ...}) and, at each path of
// RealEngineToolPaths() under its root, a wrapper that appends its argument vector to
// ".platform/calls.log" and runs the real tool inside the node:
//   nsenter -t <pid1> -n -m -u -p -w env HOME=<root>/.engine/home QUELHA_ROOT=<root> <tool> "$@"
// The package's crm there translates the one older form crmsh 4.4 refuses, `resource migrate
// <rsc>` without a node, into `crm_resource --clear -r <rsc> -N <peer>` and `crm resource move
// <rsc> force` (the call recorded as given).
//
// The engine runs only inside those namespaces: StartEngine writes the node's corosync.conf and
// authkey, a seed CIB, and starts corosync and pacemakerd (real_engine_daemons.h), with their
// pids recorded in "<root>/.engine/pids". Stop() ends everything by recorded pid in this order:
// pacemakerd on both nodes, corosync on both, a check that only pid 1 is left in each node, the
// pid 1s (their network namespaces and veths go with them). No named network namespace is made,
// so /run/netns is never touched, and the mounts are private to the nodes' mount namespaces.
//
// Leftovers: Start() first ends every node pid 1 of an earlier run that died (its owner process
// no longer runs, or its node root's ".engine" folder is gone) and every node pid 1 still running
// on one of this pair's roots; nodes of a run still going are left alone, so that two runs can go
// side by side.
//
// Needs root, unshare(1), nsenter(1), ip(8) and the engine's packages; Supported() says why not.
// Every wait polls with a deadline; nothing here sleeps a fixed time.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

#include "node_root.h"
#include "real_engine_daemons.h"
#include "real_engine_state.h"

namespace quelha_test {

// The node paths at which Start() installs the wrapper tools: each Pacemaker and Corosync tool
// the library and the stand-ins run, under "/var/packages/Pairvault/target/usr/bin/" and under
// "/usr/sbin/".
std::vector<std::string> RealEngineToolPaths();

// The folder of the test programs (where quelha-node-init and quelha-engine-ctl are built).
std::string RealEngineProgramDir();

// Installs the package's service script "/var/packages/Pairvault/target/etc/rc.ha" as a fake
// (rc_ha_support.h: calls recorded, ".platform/rc.ha/<action>.status" makes an action fail) whose
// "start" and "stop" start and stop the engine of the node through `quelha-engine-ctl start|stop
// <root>` (the node made by a RealEnginePair, its corosync.conf and authkey in place).
void InstallRealEngineRcHa(const NodeRoot& root);

// Random bytes for a Corosync authkey (256 of them, as corosync-keygen makes).
std::string RandomAuthkey();

class RealEnginePair;

// One node of a RealEnginePair.
class RealEngineNode {
  public:
    const NodeRoot& root() const { return *root_; }
    // "node-a" or "node-b": the node's host name and its name in the cluster.
    const std::string& hostname() const { return hostname_; }
    // The host's pid of the node's pid 1; 0 before Start and after the node ended.
    pid_t pid1() const { return info_.pid1; }
    const EngineInfo& info() const { return info_; }
    // The node's address on the ring (without the prefix length).
    std::string RingAddress(int ring) const;
    // The node's end of the ring's veth pair.
    std::string RingLink(int ring) const;

  private:
    friend class RealEnginePair;
    const NodeRoot* root_ = nullptr;
    std::string hostname_;
    EngineInfo info_;
    pid_t unshare_ = 0;
    // The node's pid namespace ("pid:[<inode>]"), held open (pidNamespaceFd_) while the harness
    // looks at it, so that its number is not given to another run's namespace in between.
    std::string pidNamespace_;
    int pidNamespaceFd_ = -1;
    bool alive_ = false;
};

class RealEnginePair {
  public:
    // The two roots stay owned by the caller and must outlive the pair.
    RealEnginePair(const NodeRoot& a, const NodeRoot& b, int rings = 2);
    // Stop() when the pair still runs.
    ~RealEnginePair();
    RealEnginePair(const RealEnginePair&) = delete;
    RealEnginePair& operator=(const RealEnginePair&) = delete;

    // Whether this host can make the nodes (root, the programs, namespaces); the reason if not.
    static bool Supported(std::string* why);
    // Whether the real-engine tests must run (QUELHA_REQUIRE_TWO_NODE set, and not to 0).
    static bool Required();

    // Ends the leftovers of earlier runs (see above) and what still runs on this pair's roots.
    // The number of node pid 1s it ended; their description is appended to *report.
    static int ClearLeftovers(const std::vector<std::string>& roots, std::string* report);

    // Makes both nodes (namespaces, pid 1s, folders, veths, engine.json, wrapper tools).
    bool Start(std::string* why);

    RealEngineNode& a() { return nodes_[0]; }
    RealEngineNode& b() { return nodes_[1]; }
    const RealEngineNode& a() const { return nodes_[0]; }
    const RealEngineNode& b() const { return nodes_[1]; }
    int rings() const { return rings_; }
    // The name of this run, the start of each veth name ("qe" and hex digits).
    const std::string& runName() const { return runName_; }

    // Runs a command inside the node (NodeExec).
    int Exec(const RealEngineNode& node, const std::vector<std::string>& argv,
             std::string* output) const;
    // Runs a wrapper tool under the node's root as the library would (QUELHA_ROOT set to it),
    // e.g. RunTool(a(), "crm_mon", {"--output-as=xml", "-1"}, &out).
    int RunTool(const RealEngineNode& node, const std::string& tool,
                const std::vector<std::string>& args, std::string* output) const;

    // A Corosync 3 file for the pair (knet, a link per ring with link_mode passive, crypto on,
    // two_node, token 1000), for tests that do not start from the library's own file.
    std::string KnetConf() const;

    // Writes the node's /etc/corosync/corosync.conf (mode 644) and authkey (mode 400).
    bool InstallEngineConf(const RealEngineNode& node, const std::string& corosyncConf,
                           const std::string& authkey, std::string* why);
    // InstallEngineConf, then starts the node's engine (StartEngineDaemons).
    bool StartEngine(const RealEngineNode& node, const std::string& corosyncConf,
                     const std::string& authkey, std::string* why);
    // Stops the node's engine by its recorded pids (pacemakerd, then corosync).
    bool StopEngine(const RealEngineNode& node, std::string* why);
    // Ends the whole node at once (SIGKILL to its pid 1: the kernel ends the rest); its veths go.
    bool KillNode(RealEngineNode& node, std::string* why);
    // Brings a node that KillNode ended back, as its boot would: its "run" and "dev/shm" folders
    // emptied, new namespaces and pid 1 over the same root (its CIB, logs and agents kept, its
    // wrappers and engine.json naming the new pid 1), the ring veths to the peer made again. The
    // engine does not start: what the node's boot starts is the caller's. Whatever the caller
    // made inside the node before (links of its own) is to be made again.
    bool RestartNode(RealEngineNode& node, std::string* why);
    // Brings the ring's link down or up on both ends (a split and its heal).
    bool SetLinkUp(int ring, bool up, std::string* why);

    // The cluster as `crm_mon --output-as=xml -1` shows it from the node, through its wrapper.
    CrmMonState CrmMon(const RealEngineNode& viewer) const;
    // Polls crm_mon on the viewer until the condition holds; false when the deadline passed
    // (*last then names the last state seen).
    bool WaitFor(const RealEngineNode& viewer, const std::function<bool(const CrmMonState&)>& cond,
                 double seconds, std::string* last) const;
    // Both nodes online in the view of each node that is alive.
    bool WaitOnline(double seconds, std::string* why) const;

    // The full clean-up; true when everything ended as it should (the reasons in *why if not).
    bool Stop(std::string* why);
    bool started() const { return started_; }

  private:
    bool StartNode(RealEngineNode& node, std::string* why);
    // The veth pair of each ring between the two nodes, made inside the maker's network.
    bool Link(RealEngineNode& maker, RealEngineNode& other, std::string* why);
    void InstallWrappers(const RealEngineNode& node) const;
    static void ReleaseNamespace(RealEngineNode& node);

    int rings_;
    std::string runName_;
    RealEngineNode nodes_[2];
    bool started_ = false;
};

// A one-line description of a crm_mon state, for failure messages.
std::string DescribeCrmMon(const CrmMonState& state);

}  // namespace quelha_test
