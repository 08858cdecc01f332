// The pair on the real cluster engine (Corosync 3 and Pacemaker 2.1 in each node's namespaces,
// tests/support/real_engine.h), the library's Pacemaker script loaded by the real crmsh and run by
// the stand-in agents of provider "quelvane" (tests/support/ocf_agents.h), timed:
//
//   switchover   on a bound pair (the two-node harness's receivers, rsync daemons and web-API
//                stand-ins beside the engine, the roles in both nodes' states as the engine shows
//                them), the engine's own move of the chain (`crm_resource --move -r DUMMY_START
//                -N <other>` through the node's wrapper, until crm_mon shows the whole chain and
//                the promoted sets on the other node; the move's constraint cleared and the chain
//                brought back), beside HASwitchOver on the node that holds it, until crm_mon
//                shows the chain settled on the other node and the switchover's child has ended
//                (flag gone, lock free). Each run goes both ways. The library's waits on that
//                path are the migration's polls (src/crm.cpp): a 6 s pass of its first wait while
//                DUMMY_END still runs on the node, a 30 s pass of its second while it runs
//                nowhere, each counted from the node's log and scaled. Goal: HASwitchOver <= 1.5
//                x the engine's move + those polls.
//   migration    the same on a pair without the harness: the engine's move, then
//                Crm::ResourceMigrate (the migration HASwitchOver's child runs) moving it back.
//   failover     a fresh pair per run, the node that holds the chain killed whole (KillNode),
//                until the survivor's crm_mon shows it offline (the engine's own loss
//                detection) and until DUMMY_END runs on the survivor.
//   memory       per node of the bound pair after its runs, the resident memory of corosync,
//                of pacemakerd and its children, of the node's pid 1, summed from /proc over the
//                node's pid namespace; and of a process that loads the library and builds the
//                overview on node A (quelha_rss_overview).
//
// Needs root and namespaces (RealEnginePair::Supported); without them it says why in one line
// and ends with status 0. Run by scripts/bench, never by ctest. Every wait polls the engine with
// a deadline.
#include <dirent.h>
#include <limits.h>
#include <stdio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <quelha/crm.h>
#include <quelha/ha_switchover.h>
#include <quelplatform/hacore.h>

#include "bound_pair_support.h"
#include "drbd_support.h"
#include "lock_holder.h"
#include "node_root.h"
#include "ocf_agents.h"
#include "rc_ha_support.h"
#include "real_engine.h"
#include "real_engine_chain.h"
#include "real_engine_pair_support.h"
#include "records_support.h"
#include "two_node.h"

namespace {

using quelha_test::ChainSettledOn;
using quelha_test::CrmMonState;
using quelha_test::NodeRoot;
using quelha_test::RealEngineNode;
using quelha_test::RealEnginePair;

const char* const kRcVolume = "/var/packages/Pairvault/target/etc/rc.volume";
const char* const kHaConf = "/usr/quel/etc/packages/Pairvault/ha.conf";
const double kDeadline = 90;
// Each node's service link and its subnet (private to the node's network namespace).
const char* const kServiceLink = "qsvc0";
const char* const kServicePeer = "qsvc0p";
const char* const kServiceNet = "10.251.0.";
// The library's time scale in this bench (QUELHA_TIME_SCALE).
const double kScale = 0.01;
// The library's polls on the migration's path, in its own seconds (src/crm.cpp).
const double kLeavePollSeconds = 6;
const double kStartPollSeconds = 30;
const char* const kLeavePollLine = "checking migrate resource...";
const char* const kStartPollLine = "Checking resource migration...";
// Runs of each measure.
const int kSwitchRuns = 3;
const int kFailRuns = 3;

double Now() {
    return std::chrono::duration<double, std::milli>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The text on one line without the terminal's colour sequences crmsh writes.
std::string Plain(const std::string& text) {
    std::string plain;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\x1b') {
            const size_t end = text.find('m', i);
            if (end == std::string::npos) {
                break;
            }
            i = end;
        } else {
            plain += text[i] == '\n' ? ' ' : text[i];
        }
    }
    return plain;
}

bool RunsOn(const CrmMonState& s, const std::string& id, const std::string& node) {
    const auto* r = s.Resource(id);
    return s.ok && r != nullptr && r->active && !r->failed &&
           std::find(r->nodes.begin(), r->nodes.end(), node) != r->nodes.end();
}

bool Offline(const CrmMonState& s, const std::string& node) {
    const auto* n = s.Node(node);
    return s.ok && (n == nullptr || !n->online);
}

// ---- Figures ---------------------------------------------------------------------------------

struct SwitchRun {
    double engineMs = 0;
    double libraryMs = 0;  // the call until the chain runs on the other node
    double callMs = 0;     // the call alone
    int result = 0;        // Crm::ResourceMigrate's result
    int leavePasses = 0;
    int startPasses = 0;
    std::string refused;  // what the node's crm answered when the library's call failed
};
struct SwitchOverRun {
    std::string from;
    double engineMs = 0;   // crm_resource --move to the same end
    double libraryMs = 0;  // HASwitchOver until the chain settled on the other node, child ended
    double returnMs = 0;   // HASwitchOver's own return
    int result = 0;
    int leavePasses = 0;
    int startPasses = 0;
};
struct FailRun {
    double offlineMs = 0;
    double survivorMs = 0;
};
struct NodeMemory {
    std::string node;
    long corosyncKiB = 0;
    long pacemakerKiB = 0;
    int pacemakerProcesses = 0;
    long initKiB = 0;
};
struct Figures {
    std::vector<SwitchRun> switches;
    std::vector<SwitchOverRun> switchovers;
    std::vector<FailRun> failovers;
    std::vector<NodeMemory> memory;
    long overviewKiB = -1;
    long overviewHwmKiB = -1;
    long loadedKiB = -1;
    bool overviewBuilt = false;
};
Figures figures;

double Min(std::vector<double> v) {
    return v.empty() ? 0 : *std::min_element(v.begin(), v.end());
}
double Median(std::vector<double> v) {
    if (v.empty()) {
        return 0;
    }
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// ---- Memory from /proc -------------------------------------------------------------------------

std::string PidNamespace(pid_t pid) {
    char target[PATH_MAX];
    const std::string link = "/proc/" + std::to_string(pid) + "/ns/pid";
    const ssize_t n = readlink(link.c_str(), target, sizeof(target) - 1);
    return n > 0 ? std::string(target, static_cast<size_t>(n)) : std::string();
}

// VmRSS of a process in KiB, and its command name; -1 when it is gone.
long Rss(pid_t pid, std::string* name) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    long rss = -1;
    while (std::getline(status, line)) {
        if (line.compare(0, 5, "Name:") == 0) {
            const size_t at = line.find_first_not_of(" \t", 5);
            *name = at == std::string::npos ? std::string() : line.substr(at);
        } else if (line.compare(0, 6, "VmRSS:") == 0) {
            rss = std::strtol(line.c_str() + 6, nullptr, 10);
        }
    }
    return rss;
}

NodeMemory MemoryOf(const RealEngineNode& node) {
    NodeMemory m;
    m.node = node.hostname();
    const std::string ns = PidNamespace(node.pid1());
    DIR* proc = opendir("/proc");
    if (proc == nullptr || ns.empty()) {
        if (proc != nullptr) {
            closedir(proc);
        }
        return m;
    }
    while (const dirent* entry = readdir(proc)) {
        char* end = nullptr;
        const long pid = std::strtol(entry->d_name, &end, 10);
        if (pid <= 0 || *end != '\0' || PidNamespace(static_cast<pid_t>(pid)) != ns) {
            continue;
        }
        std::string name;
        const long rss = Rss(static_cast<pid_t>(pid), &name);
        if (rss < 0) {
            continue;
        }
        if (pid == node.pid1()) {
            m.initKiB += rss;
        } else if (name == "corosync") {
            m.corosyncKiB += rss;
        } else {
            // pacemakerd and its children (the fencer, the CIB, the controller, the executor,
            // the attribute manager, the scheduler) and the agents they run at that moment.
            m.pacemakerKiB += rss;
            ++m.pacemakerProcesses;
        }
    }
    closedir(proc);
    return m;
}

// Runs quelha_rss_overview (beside this program) under the root: "VmRSS VmHWM" in KiB.
bool RunOverview(const NodeRoot& root, bool loadedOnly, long* rss, long* hwm) {
    const std::string program = quelha_test::RealEngineProgramDir() + "/quelha_rss_overview";
    const std::string command = "QUELHA_ROOT='" + root.dir() + "' '" + program + "'" +
                                (loadedOnly ? " --loaded" : "") + " 2>/dev/null";
    FILE* out = popen(command.c_str(), "r");
    if (out == nullptr) {
        return false;
    }
    const int read = fscanf(out, "%ld %ld", rss, hwm);
    const int status = pclose(out);
    return read == 2 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The node's service link, where the cluster address lives: a veth pair with both ends inside
// the node's network namespace, not a ring's veth: a killed node takes both ends of its veths
// with it, and the survivor must still have a link to take the address on (this kernel has no
// dummy links).
void AddServiceLink(const RealEnginePair& pair, const RealEngineNode& n) {
    const std::string own = &n == &pair.a() ? "1" : "2";
    quelha_test::AddNodeOwnLink(pair, n, kServiceLink, kServicePeer, kServiceNet + own + "/24");
}

// The node's log lines that hold `text`.
int CountLines(const NodeRoot& root, const char* text) {
    int count = 0;
    for (const std::string& line : root.LogLines()) {
        count += line.find(text) != std::string::npos ? 1 : 0;
    }
    return count;
}

// ---- The pair --------------------------------------------------------------------------------

class RealEngineBench : public quelha_test::NodeRootTest {
  protected:
    void SetUp() override {
        NodeRootTest::SetUp();
        setenv("QUELHA_TIME_SCALE", "0.01", 1);
        AddPeer();
    }

    void TearDown() override {
        quelha_test::StopRealEnginePair(&pair_);
        NodeRootTest::TearDown();
    }

    // Both nodes up on the engine with the library's script loaded and the chain settled; the
    // node that holds it in *active.
    void BringUp(std::string* active) {
        std::string why;
        pair_.reset(new RealEnginePair(node(), peer()));
        ASSERT_TRUE(pair_->Start(&why)) << why;
        // The cluster address on each node's own service link.
        for (const RealEngineNode* n : {&pair_->a(), &pair_->b()}) {
            ASSERT_NO_FATAL_FAILURE(AddServiceLink(*pair_, *n));
        }
        const std::string address = std::string(kServiceNet) + "200";
        for (const RealEngineNode* n : {&pair_->a(), &pair_->b()}) {
            const NodeRoot& root = n->root();
            const RealEngineNode* other = n == &pair_->a() ? &pair_->b() : &pair_->a();
            ASSERT_TRUE(quelha_test::InstallQuelvaneAgents(root));
            quelha_test::InstallRcHa(root);
            root.InstallFakeTool(kRcVolume);
            quelha_test::InstallDrbdTools(root);
            root.WriteFile(kHaConf,
                           std::string("ha_if_enabled0=true\nha_if0=") + kServiceLink +
                               "\nha_ip0=" + address + "\nlocal_server_name=" + n->hostname() +
                               "\nremote_server_name=" + other->hostname() + "\n",
                           0600);
            root.SetNodeField("local", "hostname", n->hostname());
            root.SetNodeField("remote", "hostname", other->hostname());
            // The HA daemon's word on the peer (not the engine's): online, as on a bound pair,
            // so that the library's migration does not take its move back.
            root.SetNodeField("remote", "status", HA_NODE_STATUS_ONLINE);
        }
        ASSERT_NO_FATAL_FAILURE(quelha_test::StartEnginesOnKnet(*pair_));
        std::string out;
        ASSERT_NO_FATAL_FAILURE(quelha_test::LoadLibraryScript(*pair_, node(), &out));
        std::string last;
        ASSERT_TRUE(quelha_test::WaitSettledEitherWay(*pair_, pair_->a(), ChainSettledOn, kDeadline,
                                                      active, &last))
            << last;
        Settle();
    }

    // The engine's barrier: every action of the cluster done.
    void Settle() {
        std::string out;
        ASSERT_EQ(0, pair_->RunTool(pair_->a(), "crm_resource", {"--wait", "--timeout=90s"}, &out))
            << out;
    }

    RealEngineNode& Named(const std::string& name) {
        return name == "node-a" ? pair_->a() : pair_->b();
    }

    // What the node's engine says of the cluster, its failed actions among it, for a failure.
    std::string Detail(const RealEngineNode& n) {
        std::string out;
        pair_->RunTool(n, "crm_mon", {"-1", "-rf"}, &out);
        return "\n" + out;
    }

    std::unique_ptr<RealEnginePair> pair_;
};

// The engine's move of the chain, then the library's migration of it back, kSwitchRuns times.
TEST_F(RealEngineBench, Migration) {
    std::string active;
    ASSERT_NO_FATAL_FAILURE(BringUp(&active));
    std::string last;
    std::string out;
    for (int run = 0; run < kSwitchRuns; ++run) {
        SwitchRun r;
        const std::string from = active;
        const std::string to = from == "node-a" ? "node-b" : "node-a";
        RealEngineNode& fromNode = Named(from);
        RealEngineNode& toNode = Named(to);

        double t0 = Now();
        ASSERT_EQ(0, pair_->RunTool(fromNode, "crm_resource",
                                    {"--move", "-r", "DUMMY_START", "-N", to}, &out))
            << out;
        ASSERT_TRUE(pair_->WaitFor(
            fromNode, [&](const CrmMonState& s) { return ChainSettledOn(s, to, from); }, kDeadline,
            &last))
            << last;
        r.engineMs = Now() - t0;
        ASSERT_EQ(0,
                  pair_->RunTool(fromNode, "crm_resource", {"--clear", "-r", "DUMMY_START"}, &out))
            << out;
        ASSERT_NO_FATAL_FAILURE(Settle());

        // The library on the node that now holds the chain moves it back.
        const NodeRoot& root = toNode.root();
        root.Activate();
        root.ClearLog();
        t0 = Now();
        r.result = QUEL::HA::Lib::Crm::ResourceMigrate();
        r.callMs = Now() - t0;
        r.leavePasses = CountLines(root, kLeavePollLine);
        r.startPasses = CountLines(root, kStartPollLine);
        if (r.result != 0) {
            // Record what the node's crm answers to the library's own command.
            pair_->RunTool(toNode, "crm", {"resource", "migrate", "DUMMY_START"}, &out);
            const size_t nl = out.find_last_not_of("\n");
            r.refused = out.substr(0, nl == std::string::npos ? 0 : nl + 1);
            r.refused = Plain(r.refused);
            figures.switches.push_back(r);
            // The chain stays where it is: the next run moves it by the engine again.
            active = to;
            continue;
        }
        ASSERT_TRUE(pair_->WaitFor(
            toNode, [&](const CrmMonState& s) { return ChainSettledOn(s, from, to); }, kDeadline,
            &last))
            << last;
        r.libraryMs = Now() - t0;
        figures.switches.push_back(r);
        // The constraint the library's move left, cleared as its new passive would.
        ASSERT_EQ(0, pair_->RunTool(toNode, "crm_resource", {"--clear", "-r", "DUMMY_START"}, &out))
            << out;
        ASSERT_NO_FATAL_FAILURE(Settle());
        active = from;
    }
}

// ---- The bound pair: HASwitchOver ----------------------------------------------------------

const char kFlag[] = "/tmp/ha//ha.switchover.processing";
const char kUser[] = "admin";
const char kAddress[] = "10.0.0.2";
const char kKey[] = "c2VjcmV0LWtleQ==";
const int kSwitchOverRuns = 2;  // each run moves the chain there and back

// A bound pair on the engine: the two-node harness (receivers, rsync daemons, web-API stand-ins)
// with both roots also nodes of a RealEnginePair, the library's script loaded, the chain on A and
// the roles in both nodes' states as the engine shows them.
class RealEngineBoundBench : public quelha_test::TwoNodeTest {
  protected:
    void SetUp() override {
        TwoNodeTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        setenv("QUELHA_TIME_SCALE", "0.01", 1);
        quelha_test::PrepareBoundPairRoots(a(), b());
        std::string why;
        pair_.reset(new RealEnginePair(a(), b()));
        ASSERT_TRUE(pair_->Start(&why)) << why;
        for (const RealEngineNode* n : {&pair_->a(), &pair_->b()}) {
            ASSERT_NO_FATAL_FAILURE(AddServiceLink(*pair_, *n));
            const NodeRoot& root = n->root();
            ASSERT_TRUE(quelha_test::InstallQuelvaneAgents(root));
            quelha_test::InstallRcHa(root);
            root.InstallFakeTool(kRcVolume);
            quelha_test::AppendHaInterface(root, kServiceLink, kServiceNet);
        }
        ASSERT_NO_FATAL_FAILURE(quelha_test::StartEnginesOnKnet(*pair_));
        std::string out;
        ASSERT_NO_FATAL_FAILURE(quelha_test::LoadLibraryScript(*pair_, a(), &out));
        std::string last;
        ASSERT_TRUE(quelha_test::WaitSettledEitherWay(*pair_, pair_->a(), ChainSettledOn, kDeadline,
                                                      nullptr, &last))
            << last;
        ASSERT_NO_FATAL_FAILURE(EngineMove("node-a", nullptr));
        ASSERT_NO_FATAL_FAILURE(Roles("node-a"));
        ASSERT_TRUE(quelha_test::SendMdInfo(a(), b(), a(), 30.0));
        ASSERT_TRUE(quelha_test::SendMdInfo(b(), a(), a(), 30.0));
        a().Activate();
    }

    void TearDown() override {
        quelha_test::StopRealEnginePair(&pair_);
        if (!IsSkipped()) {
            quelha_test::EndPairNodeProcesses(harness(), a(), b());
        }
        TwoNodeTest::TearDown();
    }

    NodeRoot& RootOf(const std::string& name) { return name == "node-a" ? a() : b(); }

    // The engine's own move of the chain to `to` (every earlier move's constraint cleared
    // first), until the chain settled there; the time from the move's call in *ms. The move's
    // constraint is cleared afterwards, the engine settled.
    void EngineMove(const std::string& to, double* ms) {
        const std::string from = to == "node-a" ? "node-b" : "node-a";
        std::string out;
        std::string last;
        ASSERT_EQ(
            0, pair_->RunTool(pair_->a(), "crm_resource", {"--clear", "-r", "DUMMY_START"}, &out))
            << out;
        ASSERT_EQ(0, pair_->RunTool(pair_->a(), "crm_resource", {"--wait", "--timeout=90s"}, &out))
            << out;
        if (ms == nullptr && ChainSettledOn(pair_->CrmMon(pair_->a()), to, from)) {
            return;
        }
        const double t0 = Now();
        ASSERT_EQ(0, pair_->RunTool(pair_->a(), "crm_resource",
                                    {"--move", "-r", "DUMMY_START", "-N", to}, &out))
            << out;
        ASSERT_TRUE(pair_->WaitFor(
            pair_->a(), [&](const CrmMonState& s) { return ChainSettledOn(s, to, from); },
            kDeadline, &last))
            << last;
        if (ms != nullptr) {
            *ms = Now() - t0;
        }
        ASSERT_EQ(
            0, pair_->RunTool(pair_->a(), "crm_resource", {"--clear", "-r", "DUMMY_START"}, &out))
            << out;
        ASSERT_EQ(0, pair_->RunTool(pair_->a(), "crm_resource", {"--wait", "--timeout=90s"}, &out))
            << out;
    }

    // Both nodes' states given the roles the engine shows (the active runs the chain), and the
    // volume's replica primary there, as the HA core and DRBD leave them.
    void Roles(const std::string& active) {
        NodeRoot& on = RootOf(active);
        NodeRoot& off = RootOf(active == "node-a" ? "node-b" : "node-a");
        quelha_test::SetPairRoles(on, off, {"PING_SERVER"});
        quelha_test::SetReplicaPrimary(on, off);
        for (NodeRoot* n : {&a(), &b()}) {
            n->ClearLog();
        }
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

    // HASwitchOver on `from` until the chain settled on the other node and the child ended.
    void SwitchOver(const std::string& from, SwitchOverRun* r) {
        const std::string to = from == "node-a" ? "node-b" : "node-a";
        NodeRoot& node = RootOf(from);
        r->from = from;
        node.Activate();
        std::string last;
        const double t0 = Now();
        r->result = HASwitchOver(kUser, kAddress, kKey);
        r->returnMs = Now() - t0;
        ASSERT_EQ(0, r->result);
        ASSERT_TRUE(pair_->WaitFor(
            pair_->a(), [&](const CrmMonState& s) { return ChainSettledOn(s, to, from); },
            kDeadline, &last))
            << last;
        ASSERT_TRUE(quelha_test::WaitUntil([&] { return SwitchoverEnded(node); }, kDeadline));
        r->libraryMs = Now() - t0;
        EXPECT_EQ(0, quelha_test::CountLogMessages(node, "ERROR", "ha", "Failed to switch over"));
        r->leavePasses = CountLines(node, kLeavePollLine);
        r->startPasses = CountLines(node, kStartPollLine);
        ASSERT_NO_FATAL_FAILURE(Roles(to));
    }

    std::unique_ptr<RealEnginePair> pair_;
};

// Per run: the engine moves the chain to B and back, then HASwitchOver on A hands it to B and
// HASwitchOver on B hands it back. The memory of the settled pair at the end.
TEST_F(RealEngineBoundBench, SwitchOver) {
    for (int run = 0; run < kSwitchOverRuns; ++run) {
        for (const char* from : {"node-a", "node-b"}) {
            const std::string to = from == std::string("node-a") ? "node-b" : "node-a";
            SwitchOverRun r;
            ASSERT_NO_FATAL_FAILURE(EngineMove(to, &r.engineMs));
            // The chain back where the library's move starts from, without a constraint.
            ASSERT_NO_FATAL_FAILURE(EngineMove(from, nullptr));
            ASSERT_NO_FATAL_FAILURE(Roles(from));
            ASSERT_NO_FATAL_FAILURE(SwitchOver(from, &r));
            figures.switchovers.push_back(r);
        }
    }
    a().Activate();
    for (const RealEngineNode* n : {&pair_->a(), &pair_->b()}) {
        figures.memory.push_back(MemoryOf(*n));
    }
    long hwm = 0;
    RunOverview(a(), true, &figures.loadedKiB, &hwm);
    figures.overviewBuilt = RunOverview(a(), false, &figures.overviewKiB, &figures.overviewHwmKiB);
}

// The node holding the chain killed whole, on a fresh pair each run.
class RealEngineFailover : public RealEngineBench, public ::testing::WithParamInterface<int> {};

TEST_P(RealEngineFailover, KillTheActive) {
    std::string active;
    ASSERT_NO_FATAL_FAILURE(BringUp(&active));
    const std::string survivor = active == "node-a" ? "node-b" : "node-a";
    RealEngineNode& dead = Named(active);
    RealEngineNode& alive = Named(survivor);
    FailRun r;
    std::string why;
    std::string last;
    const double t0 = Now();
    ASSERT_TRUE(pair_->KillNode(dead, &why)) << why;
    bool offline = false;
    ASSERT_TRUE(pair_->WaitFor(
        alive,
        [&](const CrmMonState& s) {
            if (!offline && Offline(s, active)) {
                offline = true;
                r.offlineMs = Now() - t0;
            }
            return offline && RunsOn(s, "DUMMY_END", survivor);
        },
        kDeadline, &last))
        << last << Detail(alive);
    r.survivorMs = Now() - t0;
    figures.failovers.push_back(r);
}

INSTANTIATE_TEST_SUITE_P(Runs, RealEngineFailover, ::testing::Range(0, kFailRuns));

void PrintTable() {
    printf("\nreal engine (Corosync 3, Pacemaker 2.1; library time scale %g)\n", kScale);
    std::vector<double> engine;
    std::vector<double> library;
    std::vector<double> waits;
    std::string refused;
    int failedCalls = 0;
    std::vector<double> calls;
    for (const SwitchRun& r : figures.switches) {
        engine.push_back(r.engineMs);
        const double w =
            (r.leavePasses * kLeavePollSeconds + r.startPasses * kStartPollSeconds) * kScale * 1000;
        if (r.result == 0) {
            library.push_back(r.libraryMs);
            waits.push_back(w);
        } else {
            ++failedCalls;
            calls.push_back(r.callMs);
            refused = r.refused;
        }
        printf(
            "  switchover run: engine move %.0f ms; library %s %.0f ms (call %.0f ms, result %d, "
            "polls %d x %gs + %d x %gs)\n",
            r.engineMs, r.result == 0 ? "move" : "call", r.result == 0 ? r.libraryMs : r.callMs,
            r.callMs, r.result, r.leavePasses, kLeavePollSeconds, r.startPasses, kStartPollSeconds);
    }
    std::vector<double> soEngine;
    std::vector<double> soLibrary;
    std::vector<double> soWaits;
    for (const SwitchOverRun& r : figures.switchovers) {
        const double w =
            (r.leavePasses * kLeavePollSeconds + r.startPasses * kStartPollSeconds) * kScale * 1000;
        soEngine.push_back(r.engineMs);
        soLibrary.push_back(r.libraryMs);
        soWaits.push_back(w);
        printf(
            "  HASwitchOver run from %s: engine move %.0f ms; HASwitchOver %.0f ms (returned "
            "after %.0f ms, polls %d x %gs + %d x %gs)\n",
            r.from.c_str(), r.engineMs, r.libraryMs, r.returnMs, r.leavePasses, kLeavePollSeconds,
            r.startPasses, kStartPollSeconds);
    }
    printf("\n%-48s %5s %9s %9s\n", "measure", "runs", "min", "median");
    if (!soLibrary.empty()) {
        printf("%-48s %5zu %6.0f ms %6.0f ms\n", "bound pair: engine move (crm_resource --move)",
               soEngine.size(), Min(soEngine), Median(soEngine));
        printf("%-48s %5zu %6.0f ms %6.0f ms\n", "bound pair: HASwitchOver to roles moved",
               soLibrary.size(), Min(soLibrary), Median(soLibrary));
        printf("%-48s %5zu %6.0f ms %6.0f ms\n", "  its polls slept, scaled", soWaits.size(),
               Min(soWaits), Median(soWaits));
        const double goal = 1.5 * Median(soEngine) + Median(soWaits);
        printf(
            "  ratio HASwitchOver / engine move %.2f; goal HASwitchOver <= 1.5 x engine + polls "
            "= %.0f ms: %s\n",
            Median(soLibrary) / Median(soEngine), goal,
            Median(soLibrary) <= goal ? "met" : "missed");
    }
    printf("%-48s %5zu %6.0f ms %6.0f ms\n", "plain pair: engine move (crm_resource --move)",
           engine.size(), Min(engine), Median(engine));
    if (!library.empty()) {
        printf("%-48s %5zu %6.0f ms %6.0f ms\n", "plain pair: Crm::ResourceMigrate to chain moved",
               library.size(), Min(library), Median(library));
        printf("%-48s %5zu %6.0f ms %6.0f ms\n", "  its polls slept, scaled", waits.size(),
               Min(waits), Median(waits));
        const double goal = 1.5 * Median(engine) + Median(waits);
        printf(
            "  ratio library / engine move %.2f; goal library <= 1.5 x engine + polls = %.0f ms: "
            "%s\n",
            Median(library) / Median(engine), goal, Median(library) <= goal ? "met" : "missed");
    }
    if (failedCalls > 0) {
        printf("%-48s %5d %6.0f ms %6.0f ms\n", "plain pair: migration refused at its command",
               failedCalls, Min(calls), Median(calls));
        printf("  the node's crm answers `crm resource migrate DUMMY_START`: %s\n",
               refused.c_str());
    }
    std::vector<double> offline;
    std::vector<double> survivor;
    for (const FailRun& r : figures.failovers) {
        offline.push_back(r.offlineMs);
        survivor.push_back(r.survivorMs);
    }
    printf("%-48s %5zu %6.0f ms %6.0f ms\n", "kill to node offline on the survivor", offline.size(),
           Min(offline), Median(offline));
    printf("%-48s %5zu %6.0f ms %6.0f ms\n", "kill to DUMMY_END on the survivor", survivor.size(),
           Min(survivor), Median(survivor));
    printf("\nresident memory with the engine (KiB)\n");
    printf("%-8s %9s %14s %12s %9s\n", "node", "corosync", "pacemaker", "(processes)", "pid 1");
    for (const NodeMemory& m : figures.memory) {
        printf("%-8s %9ld %14ld %12d %9ld\n", m.node.c_str(), m.corosyncKiB, m.pacemakerKiB,
               m.pacemakerProcesses, m.initKiB);
    }
    printf(
        "a process that loads the library: %ld KiB; after building the overview on node-a: "
        "%ld KiB (peak %ld KiB)%s\n",
        figures.loadedKiB, figures.overviewKiB, figures.overviewHwmKiB,
        figures.overviewBuilt ? "" : " (the build failed)");
}

}  // namespace

int main(int argc, char** argv) {
    std::string why;
    if (!RealEnginePair::Supported(&why)) {
        printf("real-engine bench left out: %s\n", why.c_str());
        return 0;
    }
    ::testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    PrintTable();
    return result;
}
