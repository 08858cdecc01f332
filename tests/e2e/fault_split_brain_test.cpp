// The heartbeat link down on the two-node harness, in the test's own network namespace: the
// link's traffic is rejected there (the rsync daemons on the heartbeat addresses stop answering
// each other), the cluster manager of each node loses the peer and the passive takes the chain
// as well: a split brain, both nodes active. The library then sees the link disconnected, refuses
// every switchover at the health gate and cannot copy files to the peer, with nothing torn. The
// recovery: the link comes back, the user keeps the data of A (the peer is told its role; each
// node sets its role for the next start and reboots), and the pair ends with A active and B
// passive in both views, the link normal and a switchover that goes through again.
//
// Real: the receivers, the rsync daemons, iptables in the test's network namespace, the event
// database, Pacemaker's cibadmin, crm_resource and crm_attribute on one CIB, the RAID info sets.
// Fake: the package's crm (pair_crm_support.h) and DRBD's tools; what the cluster manager and the
// package's start make of the lost peer and of the role markers is written into the nodes' views
// by the test, as those programs lie outside the library.
#include <gtest/gtest.h>
#include <json/json.h>

#include <fcntl.h>
#include <sched.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <quelha/cib_md_info.h>
#include <quelha/ha_split_brain.h>
#include <quelha/ha_switchover.h>
#include <quelha/heartbeat_info.h>
#include <quelha/util_rsync.h>
#include <quelplatform/hacore.h>

#include "bound_pair_support.h"
#include "drbd_support.h"
#include "lock_holder.h"
#include "message_support.h"
#include "netns_support.h"
#include "node_root.h"
#include "pacemaker_support.h"
#include "pair_crm_support.h"
#include "records_support.h"
#include "two_node.h"

namespace {

using QUEL::HA::Lib::HeartbeatInfo;
using quelha_test::IsActiveInBothViews;
using quelha_test::NodeRoot;
using quelha_test::TwoNodeHarness;
using Lines = std::vector<std::string>;

const std::vector<std::string> kAddresses = {"169.254.1.1", "192.0.2.1", "169.254.1.2",
                                             "192.0.2.2"};
const char kHaConf[] = "/usr/quel/etc/packages/Pairvault/ha.conf";
const char kFlag[] = "/tmp/ha//ha.switchover.processing";
const char kRemoteUnhealthy[] = "/tmp/ha/.ha.not.healthy.remote";
const char kActiveMarker[] = "/var/lib/ha/previous_role_active";
const char kPassiveMarker[] = "/var/lib/ha/previous_role_passive";
const char kPowerLog[] = "/.platform/power.log";
const char kReboot[] = "{\"flags\":0,\"reboot\":1}";
const char kUser[] = "admin";
const char kAddress[] = "10.0.0.2";
const char kKey[] = "c2VjcmV0LWtleQ==";
const char kSent[] = "/tmp/ha/split-brain.sample";
const char kStorage[] = R"({
  "disks": {"1-1": {"dev": "/dev/sda"}, "1-2": {"dev": "/dev/sdb"}},
  "raids": {"/dev/md2": {"level": 1, "designed_disk_count": 2, "status": 1}},
  "spaces": {"/dev/vg1/volume_1": {"type": 1, "raids": ["/dev/md2"]}}})";

bool WaitFor(const std::function<bool()>& done, double seconds = 30.0) {
    return quelha_test::WaitUntil(done, seconds);
}

using quelha_test::WholeJsonObject;

// "SBSROLE " as the peer must receive it: 80 blank-filled bytes, the tag, the text from byte 16
// with its terminator, then the line feed that ends a message without attachment.
std::string RoleMessage(const std::string& text) {
    std::string message = quelha_test::Blanks(80);
    quelha_test::Put(message, 0, "SBSROLE ");
    quelha_test::Put(message, 16, quelha_test::Terminated(text));
    return message + "\n";
}

// The kinds of traffic a rule of LinkRule rejects: new TCP connections (with a reset, so that a
// connection is refused at once rather than tried until TCP gives up; the reset itself passes),
// UDP, and pings.
enum class Traffic { kTcp, kUdp, kPing };

// Appends ("-A") or deletes ("-D") a rule of the test's network namespace that rejects the traffic
// to the address. iptables runs in a mount namespace of its own with a private /run, so that its
// lock file stays out of the host's. True when iptables ended with 0.
bool LinkRule(const std::string& op, const std::string& address, Traffic traffic) {
    const std::string iptables = quelha_test::HostProgram({"/usr/sbin/iptables", "/sbin/iptables"});
    if (iptables.empty()) {
        return false;
    }
    std::vector<std::string> args = {iptables, "-w", op, "OUTPUT", "-d", address};
    switch (traffic) {
        case Traffic::kTcp:
            args.insert(args.end(),
                        {"-p", "tcp", "--syn", "-j", "REJECT", "--reject-with", "tcp-reset"});
            break;
        case Traffic::kUdp:
            args.insert(args.end(), {"-p", "udp", "-j", "REJECT"});
            break;
        case Traffic::kPing:
            args.insert(args.end(), {"-p", "icmp", "--icmp-type", "echo-request", "-j", "REJECT"});
            break;
    }
    std::vector<char*> argv;
    for (const std::string& arg : args) {
        argv.push_back(const_cast<char*>(arg.c_str()));
    }
    argv.push_back(nullptr);
    fflush(nullptr);
    const pid_t pid = fork();
    if (pid < 0) {
        return false;
    }
    if (pid == 0) {
        if (unshare(CLONE_NEWNS) != 0 ||
            mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount("tmpfs", "/run", "tmpfs", 0, "size=1m") != 0) {
            _exit(126);
        }
        const int null = open("/dev/null", O_RDWR);
        if (null >= 0) {
            dup2(null, STDOUT_FILENO);
            dup2(null, STDERR_FILENO);
        }
        execv(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    return waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

class FaultSplitBrainTest : public quelha_test::TwoNodeTest {
  protected:
    void SetUp() override {
        std::string why;
        if (quelha_test::HostProgram({"/usr/sbin/iptables", "/sbin/iptables"}).empty()) {
            why = "no iptables on this host to take the heartbeat link down";
        } else if (quelha_test::EnterOwnNetwork(kAddresses, &why)) {
            why.clear();
        }
        if (!why.empty()) {
            if (TwoNodeHarness::Required()) {
                FAIL() << why << "; QUELHA_REQUIRE_TWO_NODE is set: the two-node tests must run";
            }
            GTEST_SKIP() << why;
        }
        TwoNodeTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        setenv("QUELHA_TIME_SCALE", "0.00002", 1);
        for (NodeRoot* n : {&a(), &b()}) {
            const bool isA = n == &a();
            const std::string self = isA ? "node-a" : "node-b";
            const std::string other = isA ? "node-b" : "node-a";
            n->WriteFile(kHaConf,
                         n->ReadFile(kHaConf) + "local_server_name=" + self +
                             "\nremote_server_name=" + other +
                             "\nha_hostname=pair-x\nhost0=" + self + "\nhost1=" + other + "\n",
                         0600);
            for (const char* dir : {"/tmp/ha", "/var/run/ha", "/var/lib/ha/sync", "/etc"}) {
                n->MakeDir(dir);
            }
            n->WriteFile("/.platform/storage.json", kStorage);
            // What the node's info set is made of, published again after each restart.
            n->WriteFile(
                "/.platform/system.json",
                std::string(R"({"serial": "SN-)") + (isA ? "A" : "B") +
                    R"(", "version": "5.1.2", "mem_size_kb": 4194304, "temperature": 38})");
            n->WriteFile("/var/packages/Pairvault/INFO", "version=2.0.3\n");
            quelha_test::InstallReplicatedVolume(*n);
            quelha_test::InstallRealPacemakerTools(*n);
            // Each node's receiver keeps the role message it gets, put in place whole.
            n->MakeDir("/.platform/got");
            n->WriteFile("/.platform/receiver.d/SBSROLE_",
                         "#!/bin/bash\ngot=\"$QUELHA_ROOT/.platform/got/SBSROLE_\"\n"
                         "cp \"$1\" \"$got.tmp\" && mv \"$got.tmp\" \"$got\"\n",
                         0755);
            SetDaemonSeesPeer(*n, true);
        }
        ASSERT_NO_FATAL_FAILURE(quelha_test::StartBoundPair(a(), b()));
    }

    void TearDown() override {
        if (!IsSkipped()) {
            EXPECT_TRUE(harness().EndNodeProcesses(a()));
            EXPECT_TRUE(harness().EndNodeProcesses(b()));
        }
        unsetenv("CIB_file");
        TwoNodeTest::TearDown();
    }

    TwoNodeHarness::Options HarnessOptions() const override {
        TwoNodeHarness::Options options;
        options.addresses = kAddresses;
        return options;
    }

    // What the node's HA daemon answers: whether it hears the peer's heartbeat.
    static void SetDaemonSeesPeer(const NodeRoot& node, bool alive) {
        node.WriteFile("/.platform/ha_daemon.json",
                       std::string(R"({"socket": "/tmp/.ha_daemon.socket", "server_data": )") +
                           R"({"isRemoteAlive": )" + (alive ? "true" : "false") +
                           R"(, "heartbeatLatency": 0.0025}})");
    }

    // The volume's replica: A primary and B secondary, connected; or, with the link down, both
    // primary and each waiting for a peer it cannot reach.
    void SetReplicas(bool connected) {
        if (connected) {
            quelha_test::SetReplicaPrimary(a(), b());
            return;
        }
        Json::Value state;
        state["resources"]["vg1-volume_1"] = quelha_test::UpResource(
            2, "Primary", "Unknown", "WFConnection", "UpToDate", "DUnknown");
        quelha_test::SetDrbdState(a(), state);
        quelha_test::SetDrbdState(b(), state);
    }

    bool SendMdInfo(const NodeRoot& from) {
        return quelha_test::SendMdInfo(from, &from == &a() ? b() : a(), a(), 30.0);
    }

    // The heartbeat link of both nodes down (true) or up again (false).
    void LinkDown(bool down) {
        for (const NodeRoot* n : {&a(), &b()}) {
            for (Traffic traffic : {Traffic::kTcp, Traffic::kUdp, Traffic::kPing}) {
                ASSERT_TRUE(LinkRule(down ? "-A" : "-D", harness().HeartbeatAddress(*n), traffic));
            }
        }
    }

    // The node's view as its cluster manager leaves it: the peer offline (its resources unknown)
    // or online again running what it runs; this node runs the chain when it is active.
    static void SetView(const NodeRoot& node, bool active, bool peerOnline, bool peerActive) {
        quelha_test::SetPairView(node, active, {"PING_SERVER"});
        Json::Value state = node.NodeState();
        Json::Value& remote = state["nodes"]["remote"];
        Json::Value resources(Json::arrayValue);
        if (peerOnline) {
            resources.append("PING_SERVER");
            if (peerActive) {
                for (const std::string& id : quelha_test::PairCrmChain()) {
                    resources.append(id);
                }
            }
        }
        remote["status"] = peerOnline ? HA_NODE_STATUS_ONLINE : HA_NODE_STATUS_OFFLINE;
        remote["online"] = peerOnline;
        remote["resources"] = resources;
        node.SetNodeState(state);
    }

    static bool LockIsFree(const NodeRoot& node) {
        node.Activate();
        return quelha_test::ResourceLockIsFree();
    }

    static bool Active(const NodeRoot& node) {
        node.Activate();
        return QUELHAIsActive() == 1;
    }

    static std::string Heartbeat(const NodeRoot& node) {
        node.Activate();
        return HeartbeatInfo::GetHeartbeatStatus();
    }

    // Copies kSent of the node to the same path on its peer over the heartbeat link.
    int CopyToPeer(const NodeRoot& from) {
        const NodeRoot& to = &from == &a() ? b() : a();
        from.Activate();
        const int copied = HARsyncToRemote(harness().HeartbeatAddress(to).c_str(), kSent);
        a().Activate();
        return copied;
    }

    static Lines Reboots(const NodeRoot& node) {
        return quelha_test::TextLines(node.Exists(kPowerLog) ? node.ReadFile(kPowerLog) : "");
    }

    // The node's reboot, answered by the harness, after which the package's start gives it the
    // role its marker names (the cluster manager runs the chain there or not).
    void Reboot(const NodeRoot& node, bool active) {
        TwoNodeHarness::RestartOptions restart;
        restart.afterBoot = false;
        std::string why;
        ASSERT_TRUE(harness().AnswerRestart(node, restart, 30.0, &why)) << why;
        const NodeRoot& other = &node == &a() ? b() : a();
        SetView(node, active, true, !active);
        quelha_test::SetPairView(other, !active, {"PING_SERVER"});
    }
};

TEST_F(FaultSplitBrainTest, TheLinkDownSplitsThePairAndTheUsersChoiceMendsIt) {
    ASSERT_TRUE(IsActiveInBothViews(a(), b()));
    EXPECT_EQ("normal", Heartbeat(a()));
    a().WriteFile(kSent, "before the split\n");
    ASSERT_EQ(1, CopyToPeer(a()));
    EXPECT_EQ("before the split\n", b().ReadFile(kSent));

    // The link goes down. Each cluster manager loses its peer, and B's starts the chain: both
    // nodes are active.
    LinkDown(true);
    for (NodeRoot* n : {&a(), &b()}) {
        SetDaemonSeesPeer(*n, false);
        SetView(*n, true, false, false);
    }
    SetReplicas(false);
    EXPECT_TRUE(Active(a()));
    EXPECT_TRUE(Active(b()));

    // The library sees the link disconnected on both nodes, nothing crosses it, and neither node
    // may switch over: the health gate finds the peer offline.
    for (NodeRoot* n : {&a(), &b()}) {
        SCOPED_TRACE(n->name());
        EXPECT_EQ("disconnected", Heartbeat(*n));
        n->Activate();
        EXPECT_EQ(Json::Value("disconnected"), HeartbeatInfo::getInfo()["status"]);

        n->WriteFile(kSent, std::string("during the split from ") + (n == &a() ? "A" : "B") + "\n");
        EXPECT_EQ(0, CopyToPeer(*n));

        n->ClearLog();
        n->Activate();
        EXPECT_EQ(1, HASwitchOver(kUser, kAddress, kKey));
        EXPECT_EQ(Lines{"Switch over check: remote node not online"},
                  quelha_test::LogMessages(*n, "WARN", "ha"));
        EXPECT_EQ(Lines{"switch over is not allowed right now"},
                  quelha_test::LogMessages(*n, "ERROR", "ha"));
        EXPECT_TRUE(n->Exists(kRemoteUnhealthy));
        EXPECT_FALSE(n->Exists(kFlag));
        EXPECT_TRUE(LockIsFree(*n));
        EXPECT_TRUE(quelha_test::PairCrmCalls(*n).empty());
    }
    // What could not cross the link is not there in part: each node keeps its own file whole.
    EXPECT_EQ("during the split from A\n", a().ReadFile(kSent));
    EXPECT_EQ("during the split from B\n", b().ReadFile(kSent));
    for (NodeRoot* n : {&a(), &b()}) {
        for (const std::string& name : n->Entries("/tmp/ha")) {
            EXPECT_EQ(std::string::npos, name.find("split-brain.sample.")) << name;
        }
    }
    EXPECT_TRUE(b().InboxMessages().empty());
    EXPECT_TRUE(a().InboxMessages().empty());

    // The link comes back: the files cross it again, and each cluster manager sees its peer
    // again, still active.
    LinkDown(false);
    for (NodeRoot* n : {&a(), &b()}) {
        SetDaemonSeesPeer(*n, true);
        SetView(*n, true, true, true);
    }
    a().WriteFile(kSent, "after the split\n");
    ASSERT_EQ(1, CopyToPeer(a()));
    EXPECT_EQ("after the split\n", b().ReadFile(kSent));

    // The user keeps A's data. B is told it is to be the passive node and sets that role for its
    // next start; A sets its own role; both reboot.
    a().Activate();
    ASSERT_EQ(0, SBSetRemoteRole("Passive", 0));
    ASSERT_TRUE(WaitFor([this] { return b().Exists("/.platform/got/SBSROLE_"); }));
    EXPECT_BYTES(b().ReadFile("/.platform/got/SBSROLE_"), RoleMessage("Passive false"));
    b().Activate();
    b().ClearLog();
    EXPECT_EQ(0, SBSetLocalRole("Passive", 0));
    EXPECT_EQ(Lines{"SB: Set local role: Passive, need unbind remote = false"},
              quelha_test::LogMessages(b(), "WARN", "ha"));
    EXPECT_TRUE(b().Exists(kPassiveMarker));
    EXPECT_EQ("", b().ReadFile(kPassiveMarker));
    EXPECT_FALSE(b().Exists(kActiveMarker));
    EXPECT_EQ(Lines{kReboot}, Reboots(b()));
    Reboot(b(), false);

    a().Activate();
    a().ClearLog();
    EXPECT_EQ(0, SBSetLocalRole("Active", 0));
    EXPECT_EQ(Lines{"SB: Set local role: Active, need unbind remote = false"},
              quelha_test::LogMessages(a(), "WARN", "ha"));
    EXPECT_TRUE(a().Exists(kActiveMarker));
    EXPECT_EQ("", a().ReadFile(kActiveMarker));
    EXPECT_FALSE(a().Exists(kPassiveMarker));
    EXPECT_EQ(Lines{kReboot}, Reboots(a()));
    // A's choice did not touch B: B was neither removed nor unbound.
    for (const std::string& line : TwoNodeHarness::Journal(b())) {
        EXPECT_EQ(std::string::npos, line.find("RMREMOTE")) << line;
    }
    EXPECT_TRUE(b().Exists("/usr/quel/etc/packages/Pairvault/confsync/rsync.pw"));
    Reboot(a(), true);
    SetReplicas(true);
    for (NodeRoot* n : {&a(), &b()}) {
        ASSERT_TRUE(SendMdInfo(*n));
    }

    // The pair is whole again: A active and B passive in both views, the link normal, nothing
    // held, and a switchover from A goes through; the gate logs that the peer is healthy again.
    EXPECT_TRUE(IsActiveInBothViews(a(), b()));
    EXPECT_TRUE(Active(a()));
    EXPECT_FALSE(Active(b()));
    for (NodeRoot* n : {&a(), &b()}) {
        SCOPED_TRACE(n->name());
        EXPECT_EQ("normal", Heartbeat(*n));
        EXPECT_TRUE(WholeJsonObject(*n, "/.platform/node.json"));
        EXPECT_TRUE(LockIsFree(*n));
        EXPECT_FALSE(n->Exists(kFlag));
        EXPECT_TRUE(harness().NodeProcesses(*n).empty());
        EXPECT_EQ(1u, Reboots(*n).size());
    }
    a().Activate();
    a().ClearLog();
    EXPECT_EQ(0, HASwitchOver(kUser, kAddress, kKey));
    EXPECT_TRUE(WaitFor([this] {
        return quelha_test::PairCrmCalls(a()).size() == 1u && !a().Exists(kFlag) && LockIsFree(a());
    }));
    EXPECT_TRUE(IsActiveInBothViews(b(), a()));
    EXPECT_EQ(1, quelha_test::CountLogMessages(a(), "NOTICE", "ha",
                                               "Switch over check: remote healthy check passed"));
    EXPECT_FALSE(a().Exists(kRemoteUnhealthy));
    EXPECT_EQ(0, quelha_test::CountLogMessages(a(), "ERROR", "ha", "Failed to switch over"));
    for (NodeRoot* n : {&a(), &b()}) {
        EXPECT_TRUE(LockIsFree(*n)) << n->name();
    }
    a().Activate();
}

}  // namespace
