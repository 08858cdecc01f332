// The whole pair's life on one machine: two simulated servers (the two-node harness's node roots,
// message receivers, web-API stand-ins, rsync daemons and file-sync processes) bound into a pair
// by the library's own binding, a replicated volume created on the active and built on the
// passive, a manual switchover, a failover on a failed service, a rolling upgrade (the small
// update) and the unbinding at the end. After each step the overview and the space list of both
// servers are shown (rendered; the raw documents with --json); during the binding, the upgrade
// and the unbinding their progress values are shown as they change.
//
//   quelha_pair_demo [--json] [--suite] [--real-cluster]
//
// --real-cluster: the pair's cluster layer on the real engine instead of the stand-ins
// (real_cluster_life.cpp): Corosync 3 and Pacemaker 2.1 in namespaces of each node, the library's
// binding, a switchover, a failover, the killed node back and the library's unbinding.
//
// --suite: as the test suites run it: without root the program ends with 77 (skipped) instead of
// showing the standalone server, or with 1 when QUELHA_REQUIRE_TWO_NODE asks for the two-node
// suites.
//
// Everything happens under a fresh folder of the program's own (below TMPDIR, removed at the end
// unless QUELHA_KEEP_ROOTS is set), in a network namespace of its own holding the pair's
// addresses and heartbeat link, at a small time scale: the run takes seconds. The exit status is
// 1 when a step failed, each failure told with its reason. The pair needs root (the rsync
// daemons' port 874, the network namespace, loop devices): without it the program says so in one
// line, shows the documents of a standalone server and ends with 0.
//
// The steps are functions over the pair (PairLife): each starts from what the one before left.
#include <gtest/gtest.h>
#include <json/json.h>

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/loop.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <boost/filesystem.hpp>

#include <quelha/cib_hd_info.h>
#include <quelha/cib_if_info.h>
#include <quelha/cib_md_info.h>
#include <quelha/cib_node_info.h>
#include <quelha/cib_space_info.h>
#include <quelha/ha_bind.h>
#include <quelha/ha_drbd.h>
#include <quelha/ha_drbd_sync.h>
#include <quelha/ha_failover.h>
#include <quelha/ha_load_overview.h>
#include <quelha/ha_load_space.h>
#include <quelha/ha_space_op.h>
#include <quelha/ha_switchover.h>
#include <quelha/ha_unbind.h>
#include <quelha/ha_upgrade.h>
#include <quelha/ha_upgrade_flow.h>
#include <quelplatform/hacore.h>
#include <quelplatform/storage.h>

#include "bind_pair_support.h"
#include "block_device_support.h"
#include "bound_pair_support.h"
#include "drbd_support.h"
#include "ha_net_support.h"
#include "lock_holder.h"
#include "loop_device_support.h"
#include "netns_support.h"
#include "node_root.h"
#include "overview_node.h"
#include "overview_pair.h"
#include "pacemaker_support.h"
#include "pair_crm_support.h"
#include "pair_demo.h"
#include "real_engine.h"
#include "records_support.h"
#include "status_view.h"
#include "two_node.h"
#include "upgrade_tools_support.h"

namespace {

using quelha_test::NodeRoot;
using quelha_test::TwoNodeHarness;
using Clock = std::chrono::steady_clock;

// The pair's addresses in the program's own network namespace: A's heartbeat and cluster
// addresses, then B's. The heartbeat addresses share the link "eth1" that binding names.
const std::vector<std::string> kAddresses = {"169.254.1.1", "192.0.2.1", "169.254.1.2",
                                             "192.0.2.2"};

// Time scales: binding waits 2 s for each file-sync reply (100 ms here); the switchover and the
// failover run their migration at once; the upgrade's round trips between the receivers must fit
// its polls.
constexpr double kBindScale = 0.05;
constexpr double kMoveScale = 0.00002;
constexpr double kUpgradeScale = 0.05;
// The construct exchange's wait polls the status every 5 s for a bounded number of readings: at
// the suites' own scale the receivers' dialogue fits in it, slowed down by sanitizers too.
constexpr double kSpaceScale = 0.01;

const char kMonConf[] = "/usr/quel/etc/packages/Pairvault/serv.mon.conf";
const char kSwitchoverFlag[] = "/tmp/ha//ha.switchover.processing";
const char kVolume[] = "/dev/md3";
const char kVolumeResource[] = "md3";
const char kPatchPaths[] = "/var/run/upgrade_patch_path_for_ha";
const char kRemoteUpgrade[] = "/var/lib/ha/ha_remote_upgrade";

bool g_json = false;

double Seconds(Clock::time_point since) {
    return std::chrono::duration<double>(Clock::now() - since).count();
}

void SetScale(double scale) {
    char text[32];
    snprintf(text, sizeof(text), "%g", scale);
    setenv("QUELHA_TIME_SCALE", text, 1);
}

// ---- The documents ------------------------------------------------------------------------
// Prints the text indented by four spaces.
void PrintIndented(const std::string& text) {
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) {
            end = text.size();
        }
        printf("    %s\n", text.substr(at, end - at).c_str());
        at = end + 1;
    }
}

std::string Styled(const Json::Value& value) {
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "  ";
    return Json::writeString(builder, value);
}

// The overview and the space list of the current node, rendered (or raw with --json).
void ShowDocuments(const std::string& title) {
    HAOverviewDocument overview(Json::objectValue);
    HALoadOverview(overview);
    Json::Value spaces(Json::objectValue);
    const bool listed = HALoadSpace(spaces);
    printf("  -- %s\n", title.c_str());
    if (g_json) {
        PrintIndented("overview: " + Styled(overview));
        PrintIndented(std::string("space list: ") +
                      (listed ? Styled(spaces) : std::string("(cannot be had)")));
        return;
    }
    PrintIndented(quelha_demo::RenderOverview(overview));
    PrintIndented(listed ? quelha_demo::RenderSpaceList(spaces)
                         : std::string("space list: cannot be had"));
}

// ---- Progress -----------------------------------------------------------------------------
// Prints the progress values of the nodes as they change, polling every 2 ms in a thread of its
// own: each node's binding and unbinding steps (the HA core's progress history) and the active's
// view of the passive's upgrade (its remote-upgrade state file).
class ProgressWatch {
  public:
    using Named = std::pair<std::string, const NodeRoot*>;
    explicit ProgressWatch(const std::vector<Named>& nodes) : nodes_(nodes) {
        // Only what changes from now on is shown.
        for (const Named& named : nodes_) {
            seen_[named.second] =
                quelha_test::TextLines(named.second->ReadFile("/.platform/progress.log")).size();
        }
        thread_ = std::thread([this] { Run(); });
    }
    ~ProgressWatch() { Stop(); }
    void Stop() {
        if (thread_.joinable()) {
            stop_ = true;
            thread_.join();
            Poll();
        }
    }

  private:
    void Run() {
        while (!stop_) {
            Poll();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    void Poll() {
        for (const Named& named : nodes_) {
            const NodeRoot* node = named.second;
            const char* name = named.first.c_str();
            const std::vector<std::string> lines =
                quelha_test::TextLines(node->ReadFile("/.platform/progress.log"));
            size_t& seen = seen_[node];
            for (; seen < lines.size(); ++seen) {
                printf("    progress of %s: %s\n", name, lines[seen].c_str());
            }
            std::string upgrade;
            for (const std::string& line : quelha_test::TextLines(node->ReadFile(kRemoteUpgrade))) {
                if (line.compare(0, 9, "progress=") == 0 ||
                    line.compare(0, 16, "remote_progress=") == 0) {
                    upgrade += (upgrade.empty() ? "" : ", ") + line;
                }
            }
            std::string& last = upgrade_[node];
            if (upgrade != last) {
                last = upgrade;
                if (!upgrade.empty()) {
                    printf("    upgrade of the passive, as %s sees it: %s\n", name,
                           upgrade.c_str());
                }
            }
        }
        fflush(stdout);
    }

    std::vector<Named> nodes_;
    std::map<const NodeRoot*, size_t> seen_;
    std::map<const NodeRoot*, std::string> upgrade_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// ---- Storage ------------------------------------------------------------------------------
// Four disks in bays 1-1 to 1-4 under the node's own device names, each with its data partition.
std::string Disks(const std::vector<std::string>& devices) {
    return quelha_test::BayDisks(devices, [](const std::string& device, const std::string& bay) {
        return "{\"dev\": \"" + device +
               "\", \"size\": 2000398934016, \"protocol\": 1, \"layout\": 3, \"partitions\": "
               "{\"3\": {\"start\": 4848615424, \"size\": 1995550236160}}, \"manager\": "
               "{\"temp\": 33, \"size_total\": 2000398934016, \"serial\": \"" +
               device.substr(5) + "-" + bay + "\", \"overview_status\": \"" +
               quelha_test::PairStateBuilder::HealthyDiskText() + "\", \"status\": \"ready\"}}";
    });
}

// The active once its platform has made the new volume: a mirror of the last two disks holding a
// volume of its own, known as /share/Volume3.
std::string ActiveWithVolume(const std::vector<std::string>& d) {
    return "{\n  \"disks\": {\n" + Disks(d) + R"(
  },
  "raids": {
    "/dev/md0": {"level": 1, "status": 1, "members": []},
    "/dev/md3": {"level": 2, "status": 1, "designed_disk_count": 2, "disk_count": 2,
                 "active_disk_count": 2, "size": 1995550236160,
                 "min_member_size": 1995550236160,
                 "members": [{"dev": ")" +
           d[2] + R"(3", "status": 1}, {"dev": ")" + d[3] + R"(3", "status": 1}]}
  },
  "system_raids": {"root": "/dev/md0"},
  "pools": {},
  "spaces": {
    "/dev/md3": {"reference_path": "/share/Volume3", "type": 1, "size": 1995550236160,
                 "raids": ["/dev/md3"], "raid_path": "/dev/md3", "redundant_disks": 1,
                 "status_flags": 0,
                 "fs": {"total": 1995550236160, "free": 1795550236160, "state": 1}}
  },
  "mounts": [{"name": "Volume3", "path": "/dev/md3", "mount_point": "/share/Volume3",
              "state": 1}]
})";
}

// The passive's disks in the same bays under its own device names, without arrays (but the
// system's) or spaces.
std::string BareDisks(const std::vector<std::string>& d) {
    return "{\n  \"disks\": {\n" + Disks(d) +
           "\n  },\n  \"raids\": {\"/dev/md0\": {\"level\": 1, \"status\": 1, \"members\": []}},\n"
           "  \"system_raids\": {\"root\": \"/dev/md0\"},\n  \"pools\": {}, \"spaces\": {}\n}";
}

const std::vector<std::string> kDisksA = {"/dev/sda", "/dev/sdb", "/dev/sdc", "/dev/sdd"};
const std::vector<std::string> kDisksB = {"/dev/sdf", "/dev/sdg", "/dev/sdh", "/dev/sdi"};

// The device path of the node's space known by the reference path; empty when there is none.
std::string SpaceByReference(const NodeRoot& node, const std::string& reference) {
    const Json::Value storage =
        quelha_test::PairStateBuilder::ParseJson(node.ReadFile("/.platform/storage.json"));
    if (!storage.isObject() || !storage["spaces"].isObject()) {
        return std::string();
    }
    for (const std::string& path : storage["spaces"].getMemberNames()) {
        const Json::Value& space = storage["spaces"][path];
        if (space.isObject() && space["reference_path"].isString() &&
            space["reference_path"].asString() == reference) {
            return path;
        }
    }
    return std::string();
}

// ---- The pair's life ----------------------------------------------------------------------
class PairLife : public quelha_test::bind_pair::BindPairTest {
  public:
    // One step: what it does, in one line, and the function that does it. A step fails when it
    // records a failure; the steps after a failed one do not run.
    struct Step {
        const char* title;
        void (PairLife::*run)();
    };

    TwoNodeHarness::Options HarnessOptions() const override {
        TwoNodeHarness::Options options = BindPairTest::HarnessOptions();
        options.fileSyncProcesses = true;
        options.addresses = kAddresses;
        return options;
    }

    void SetUp() override {
        BindPairTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        bindScale = kBindScale;
        // A's box, as B's: what its node info set tells the peer.
        quelha_test::bind_pair::WriteBoxFacts(a());
        // The node's kernel has its loop driver; the DRBD tools and the file tools are the
        // stand-in's.
        for (NodeRoot* n : {&a(), &b()}) {
            n->MakeDir("/dev");
            n->MakeDir("/var/lib/drbd_md");
            n->MakeDir("/sys/module/loop");
            quelha_test::InstallDrbdTools(*n);
            quelha_test::InstallFileTools(*n);
        }
    }

    void TearDown() override {
        if (!IsSkipped()) {
            if (space_ != nullptr && volume_ && volume_->reason().empty()) {
                a().Activate();
                QUELDrbdStop(space_);
            }
            // Nothing of either node may hold the volume's device when it goes.
            for (NodeRoot* n : {&a(), &b()}) {
                harness().WaitBootProcesses(*n, 10);
                EXPECT_TRUE(harness().EndNodeProcesses(*n)) << Label(*n);
            }
        }
        QUELSpaceInfoFree(space_);
        space_ = nullptr;
        volume_.reset();
        BindPairTest::TearDown();
    }

    // The overview and the space list of both servers.
    // Each node's background cluster check runs first and is waited for (the overview shows the
    // last one's findings); the check that building the overview starts is waited for too, so
    // that nothing of it runs into the next step.
    void ShowBoth() {
        ASSERT_TRUE(Quiet(30)) << "what the step started did not end";
        for (NodeRoot* n : {&a(), &b()}) {
            n->Activate();
            if (HAStatusGet() != HA_STATUS_STANDALONE) {
                quelha_demo::RunCheck(*n, Label(*n));
            }
        }
        // The active first: the cluster's address leads to it, and its documents are the web
        // interface's. Each node's own overview marks the server it is built on with "*".
        b().Activate();
        const bool bActive = QUELHAIsActive() == 1;
        printf("  documents:\n");
        for (NodeRoot* n : {bActive ? &b() : &a(), bActive ? &a() : &b()}) {
            n->Activate();
            const bool standalone = HAStatusGet() == HA_STATUS_STANDALONE;
            const std::string role = standalone              ? "standalone"
                                     : QUELHAIsActive() == 1 ? "active"
                                                             : "passive";
            ShowDocuments("server " + Label(*n) + " (" + role + ")");
            if (!standalone) {
                EXPECT_TRUE(quelha_demo::ReapCheck(*n))
                    << "the cluster check of " << Label(*n) << " runs on";
            }
        }
        a().Activate();
        ASSERT_TRUE(Quiet(30)) << "the cluster checks did not end";
    }
    // Waits (real time, at most the given seconds) until no process of either node runs but the
    // harness's own, twice 50 ms apart.
    bool Quiet(double seconds) {
        const auto idle = [this] {
            return harness().NodeProcesses(a()).empty() && harness().NodeProcesses(b()).empty();
        };
        return quelha_test::WaitUntil(
            [&] {
                if (!idle()) {
                    return false;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                return idle();
            },
            seconds);
    }

    // ---- Steps --------------------------------------------------------------------------
    void Standalone() {
        for (NodeRoot* n : {&a(), &b()}) {
            n->Activate();
            EXPECT_EQ(HA_STATUS_STANDALONE, HAStatusGet()) << Label(*n);
        }
        a().Activate();
        done_ = "two standalone servers, each with its package installed and logged in";
    }

    void Bind() {
        ProgressWatch watch({{"A", &a()}, {"B", &b()}});
        BindPairTest::Bind([] { printf("    B restarted into the pair as its passive\n"); });
        watch.Stop();
        if (HasFatalFailure()) {
            return;
        }
        EXPECT_EQ(0, quelha_test::CountLogMessages(a(), "ERROR", "ha", "Failed to do binding"))
            << Logs();
        quelha_test::bind_pair::ExpectBoundPair(a(), b());
        StackRunning();
        // Each node's HA core publishes its info sets to the peer.
        SetScale(kSpaceScale);
        ASSERT_TRUE(SendInfoSets(a(), b()));
        ASSERT_TRUE(SendInfoSets(b(), a()));
        done_ = "bound: A active, B passive, both online in both views (\"bind done\")";
    }

    void CreateSpace() {
        SetScale(kSpaceScale);
        // The volume's device on A is one of the kernel's loop devices; its DRBD metadata goes on
        // a loop device the library binds through the node's loop control.
        volume_.reset(new quelha_test::LoopBlockDevice(a(), kVolume, 64ull << 20));
        ASSERT_EQ("", volume_->reason());
        ASSERT_EQ(0,
                  mknod(a().Path("/dev/loop-control").c_str(), S_IFCHR | 0600, makedev(10, 237)));
        const int control = open("/dev/loop-control", O_RDWR | O_CLOEXEC);
        ASSERT_GE(control, 0) << strerror(errno);
        const int number = ioctl(control, LOOP_CTL_GET_FREE);
        close(control);
        ASSERT_GE(number, 0);
        ASSERT_EQ(0, mknod(a().Path("/dev/loop" + std::to_string(number)).c_str(), S_IFBLK | 0600,
                           makedev(7, number)));
        ASSERT_TRUE(quelha_test::MakeBlockDevices(a(), kDisksA, 200));
        ASSERT_TRUE(quelha_test::MakeBlockDevices(b(), kDisksB, 220));
        a().Activate();
        ASSERT_EQ(0, ResetDrbdDev());
        // A's platform made the volume; B has the same bays, empty.
        a().WriteFile("/.platform/storage.json", ActiveWithVolume(kDisksA));
        b().WriteFile("/.platform/storage.json", BareDisks(kDisksB));
        ASSERT_EQ(1, QUELSpaceInfoGet(kVolume, &space_));
        a().ClearLog();
        ASSERT_EQ(0, QUELHASpaceCreate(space_)) << Logs();
        // The create goes on without the passive's copy: its failure is only logged.
        ASSERT_EQ(0, quelha_test::CountLines(a(), "Failed to create one remote")) << Logs();
        ASSERT_EQ(kVolume, SpaceByReference(b(), "/share/Volume3"));
        const Json::Value drbd = quelha_test::DrbdState(a());
        EXPECT_EQ("Primary", drbd["resources"][kVolumeResource]["role"].asString());
        // The exchange's end on both nodes.
        EXPECT_TRUE(quelha_test::WaitUntil(
            [this] {
                return quelha_test::SpaceDcStatusOf(a(), a()) == HA_DC_STATUS_CONSTRUCT_END &&
                       quelha_test::SpaceDcStatusOf(b(), a()) == HA_DC_STATUS_CONSTRUCT_END;
            },
            20))
            << "DC status: A " << quelha_test::SpaceDcStatusOf(a(), a()) << ", B "
            << quelha_test::SpaceDcStatusOf(b(), a());
        done_ = "volume /share/Volume3 (" + std::string(kVolume) +
                ") on A, built on B; its replica primary on A";
    }

    // The cluster manager's part of a running pair: the replica connected and in sync, the ping
    // server's clone on both members, each member's RAID and interface info sets at the other.
    void RunningCluster() {
        SetScale(kMoveScale);
        quelha_test::InstallPairCrm(a(), b());
        // Both members run the ping server's clone; the chain runs on A.
        quelha_test::SetPairRoles(a(), b(), {"PING_SERVER"});
        a().Activate();
        ASSERT_EQ(0, quelha_test::CibCreate("resources", quelha_test::PingCloneXml("10.1.1.254")));
        for (const char* name : {"node-a", "node-b"}) {
            ASSERT_EQ(0, quelha_test::CibCreate("status", quelha_test::PingStatusXml(name, "1")));
        }
        SwapReplica(a(), b());
        for (NodeRoot* n : {&a(), &b()}) {
            n->WriteFile(kMonConf, "samba,builtin=yes\nnetworking,builtin=yes\n");
            n->WriteFile("/.platform/services.json", R"({"samba": {"enabled": true}})");
        }
        ASSERT_TRUE(SendInfoSets(a(), b()));
        ASSERT_TRUE(SendInfoSets(b(), a()));
        // The replica is in sync: the active's data sync check lifts the first sync's
        // constraint; the configuration sync's is lifted as the package does once the
        // configurations are synchronised.
        a().Activate();
        EXPECT_EQ(0, QUELCheckDataSyncDone());
        EXPECT_EQ(0, HACrmHasConstraintOnNode(HA_NODE_REMOTE, CRM_CONSTRAINT_SYNC_DONE));
        ASSERT_EQ(0, HACrmSetConstraintOnNode(0, HA_NODE_REMOTE, CRM_CONSTRAINT_CONF_SYNC_DONE));
        done_ = "replica in sync, ping server seen by both, info sets exchanged, no constraint";
    }

    void Switchover() {
        SetScale(kMoveScale);
        a().Activate();
        a().ClearLog();
        const size_t calls = quelha_test::PairCrmCalls(a()).size();
        ASSERT_EQ(0, HASwitchOver("admin", "10.0.0.2", "c2VjcmV0LWtleQ==")) << Logs();
        ASSERT_TRUE(quelha_test::WaitUntil(
            [&] {
                a().Activate();
                return quelha_test::PairCrmCalls(a()).size() == calls + 1 &&
                       !a().Exists(kSwitchoverFlag) && quelha_test::ResourceLockIsFree();
            },
            30))
            << Logs();
        EXPECT_EQ(0, quelha_test::CountLogMessages(a(), "ERROR", "ha", "Failed to switch over"));
        EXPECT_TRUE(quelha_test::IsActiveInBothViews(b(), a()));
        SwapReplica(b(), a());
        ASSERT_TRUE(SendInfoSets(b(), a()));
        ASSERT_TRUE(SendInfoSets(a(), b()));
        done_ = "B active, A passive in both views; A's switchover child ended, lock free";
    }

    void Failover() {
        SetScale(kMoveScale);
        // B, the active now, finds its monitored service samba failed.
        ASSERT_TRUE(SendInfoSets(b(), a()));
        ASSERT_TRUE(SendInfoSets(a(), b()));
        b().Activate();
        b().ClearLog();
        b().WriteFile("/tmp/ha//ha.serv_failed.samba", "");
        // Every process of the check inherits the write end of the pipe: its end of file comes
        // when the last of them has ended.
        int fds[2];
        ASSERT_EQ(0, pipe(fds));
        EXPECT_EQ(-1, HACheckHaveToSwitchOver());
        close(fds[1]);
        bool ended = false;
        for (int i = 0; i < 300 && !ended; ++i) {
            pollfd p = {fds[0], POLLIN, 0};
            char byte;
            ended = poll(&p, 1, 100) == 1 && read(fds[0], &byte, 1) <= 0;
        }
        close(fds[0]);
        ASSERT_TRUE(ended) << "a process of the check still runs after 30 s";
        EXPECT_EQ(1, quelha_test::CountLines(b(),
                                             "Start to migrate HA for reason: "
                                             "failover_mail_detail_service_failed"))
            << Logs();
        EXPECT_EQ(0, quelha_test::CountLines(b(), "Failed to switch over"));
        EXPECT_TRUE(quelha_test::IsActiveInBothViews(a(), b()));
        b().Remove("/tmp/ha//ha.serv_failed.samba");
        SwapReplica(a(), b());
        ASSERT_TRUE(SendInfoSets(a(), b()));
        ASSERT_TRUE(SendInfoSets(b(), a()));
        a().Activate();
        done_ = "samba failed on B: A active again, B passive in both views";
    }

    void Upgrade() {
        SetScale(kUpgradeScale);
        for (NodeRoot* n : {&a(), &b()}) {
            quelha_test::SetHaConf(*n, {{"is_hybrid", "false"}});
            n->LinkHostTool("/bin/ping", quelha_test::HostProgram({"/bin/ping", "/usr/bin/ping"}));
            for (const char* tool : {"/bin/tar", "/bin/cp", "/bin/rm"}) {
                n->LinkHostTool(tool);
            }
            quelha_test::InstallUpgradeTools(*n);
        }
        // The platform's update tool left the small update's files for A; the upgrade programs
        // name the patch of this model.
        a().WriteFile("/.platform/quelupgrade/smallupdate/VERSION", "5.2.0\n");
        a().WriteFile("/.platform/quelupgrade/smallupdate/payload.bin", "small update 5.2.0");
        a().WriteFile(kPatchPaths, std::string("active=") + HA_UPG_PASSIVE_PATCH + "\n");
        a().Activate();
        a().ClearLog();
        b().ClearLog();
        ProgressWatch watch({{"A", &a()}});
        printf("    step 8: the update's files packed on A\n");
        ASSERT_EQ(0, QUELHAUpgradeHandle(8)) << Logs();
        printf("    step 1: the patch handed to B and checked there\n");
        ASSERT_EQ(0, QUELHAUpgradeHandle(1)) << Logs();
        const std::string command = "QUELHA_ROOT='" + a().dir() + "' '" +
                                    a().Path(quelha_test::kQuelupgrade) + "' --patch '" +
                                    a().Path(HA_UPG_PASSIVE_PATCH) + "' >/dev/null 2>&1";
        printf("    A applies its own update\n");
        ASSERT_EQ(0, system(command.c_str()));
        printf("    step 3: B applies it, A watches until B reports\n");
        ASSERT_EQ(0, QUELHAUpgradeHandle(3)) << Logs();
        watch.Stop();
        EXPECT_EQ(1, quelha_test::CountLogMessages(a(), "NOTICE", "ha_upgrade",
                                                   "Passive server has been updated"))
            << Logs();
        for (NodeRoot* n : {&a(), &b()}) {
            EXPECT_EQ("5.2.0", SystemVersion(*n)) << Label(*n);
        }
        ASSERT_TRUE(harness().WaitBootProcesses(a(), 30));
        done_ = "both servers at version 5.2.0, A still active";
    }

    void Unbind() {
        SetScale(kMoveScale);
        a().Activate();
        // A's deactivation child ends at A's reboot, as A would.
        a().WriteFile("/.platform/power.json", R"({"reboot_ends_processes": true})");
        const size_t rebootsA = quelha_test::JsonLines(a(), "/.platform/power.log").size();
        ProgressWatch watch({{"A", &a()}, {"B", &b()}});
        ASSERT_EQ(1, HADeactivate()) << Logs();
        std::string removal;
        const bool ended = quelha_test::WaitUntil(
            [&] {
                for (const std::string& line : TwoNodeHarness::Journal(b())) {
                    if (line.find(" RMREMOTE ") != std::string::npos) {
                        removal = line;
                    }
                }
                return !removal.empty() &&
                       quelha_test::JsonLines(a(), "/.platform/power.log").size() > rebootsA;
            },
            30);
        watch.Stop();
        ASSERT_TRUE(ended) << "A rebooted: "
                           << (quelha_test::JsonLines(a(), "/.platform/power.log").size() >
                               rebootsA)
                           << ", B's removal notice: " << removal << "\n"
                           << Logs();
        EXPECT_NE(std::string::npos, removal.find(" result=1")) << removal;
        for (NodeRoot* n : {&a(), &b()}) {
            EXPECT_EQ("", n->ReadFile(quelha_test::bind_pair::kConf)) << Label(*n);
            EXPECT_NE(std::string::npos, n->ReadFile("/etc/quelinfo.conf").find("runha=no"))
                << Label(*n);
            EXPECT_TRUE(
                quelha_test::WaitUntil([&] { return harness().NodeProcesses(*n).empty(); }, 30))
                << Label(*n);
            quelha_test::bind_pair::BootStandalone(harness(), *n);
        }
        done_ = "both servers rebooted standalone, their HA configuration empty";
    }

    // ---- Helpers ------------------------------------------------------------------------
    std::string Label(const NodeRoot& node) { return &node == &a() ? "A" : "B"; }
    // The node's RAID and interface info sets written and sent to the peer; true once both have
    // arrived whole.
    bool SendInfoSets(const NodeRoot& from, const NodeRoot& to) {
        from.Activate();
        bool arrived = SetCibNodeInfo() == 0 && SetCibMdInfo() == 0 && SetCibHdInfo() == 0 &&
                       SetCibIfInfo() == 0 && SetCibSpaceInfo() == 0;
        for (const std::string& set : quelha_test::PairStateBuilder::InfoSets()) {
            const std::string sent = from.ReadFile(set + ".local");
            arrived =
                arrived && !sent.empty() &&
                quelha_test::WaitUntil([&] { return to.ReadFile(set + ".remote") == sent; }, 20);
        }
        EXPECT_TRUE(arrived) << "info sets of " << Label(from);
        a().Activate();
        return arrived;
    }

    // What the cluster stack of a bound pair reports once it runs on both nodes: the links up,
    // the HA daemon of each node hearing its peer over the heartbeat link, whose traffic grows,
    // and both rings of the ring status without faults.
    void StackRunning() {
        for (NodeRoot* n : {&a(), &b()}) {
            n->WriteFile(quelha_test::PairStateBuilder::kDaemonState,
                         R"({"socket": "/tmp/.ha_daemon.socket",
                             "server_data": {"isRemoteAlive": true, "heartbeatLatency": 0.0025}})");
            n->WriteFile(quelha_test::PairStateBuilder::kNetstat,
                         R"({"eth0": {"bytes": 1000, "per_read": 125000},
                             "eth1": {"bytes": 1000, "per_read": 125000}})");
            const std::string own = n == &a() ? kAddresses[0] : kAddresses[2];
            const std::string cluster = n == &a() ? kAddresses[1] : kAddresses[3];
            n->WriteFile("/.platform/cfgtool.out",
                         "Printing ring status.\nRING ID 0\n\tid\t= " + own +
                             "\n\tstatus\t= ring 0 active with no faults\nRING ID 1\n\tid\t= " +
                             cluster + "\n\tstatus\t= ring 1 active with no faults\n");
            n->InstallFakeTool(quelha_test::PairStateBuilder::kCfgtool,
                               "cat \"$QUELHA_ROOT/.platform/cfgtool.out\"");
            n->WriteFile("/.platform/network.json",
                         R"({"interfaces": {"eth0": {"mtu": 1500, "mtu_config": 1500,
                             "link": "up"}, "eth1": {"link": "up"}}})");
        }
    }

    // The DRBD stand-in's "/proc/drbd" follows the state at its next run.
    void SwapReplica(const NodeRoot& primary, const NodeRoot& secondary) {
        const int minor = ReplicaMinor();
        Json::Value state;
        state["resources"][kVolumeResource] = quelha_test::UpResource(minor);
        quelha_test::SetDrbdState(primary, state);
        state["resources"][kVolumeResource] =
            quelha_test::UpResource(minor, "Secondary", "Primary");
        quelha_test::SetDrbdState(secondary, state);
        // The cluster manager's resources mount the volume's file system where the replica is
        // primary.
        Json::Value storage =
            quelha_test::PairStateBuilder::ParseJson(primary.ReadFile("/.platform/storage.json"));
        if (storage.isObject() && storage["spaces"].isObject() &&
            storage["spaces"][kVolume].isObject() && !storage["spaces"][kVolume].isMember("fs")) {
            Json::Value fs(Json::objectValue);
            fs["total"] = Json::UInt64(1995550236160ull);
            fs["free"] = Json::UInt64(1795550236160ull);
            fs["state"] = 1;
            storage["spaces"][kVolume]["fs"] = fs;
            Json::Value mount(Json::objectValue);
            mount["name"] = "Volume3";
            mount["path"] = kVolume;
            mount["mount_point"] = "/share/Volume3";
            mount["state"] = 1;
            storage["mounts"].append(mount);
            primary.WriteFile("/.platform/storage.json", quelha_test::CompactJson(storage));
        }
        for (const NodeRoot* n : {&primary, &secondary}) {
            n->Activate();
            EXPECT_EQ(0, quelha_test::ExitStatus(quelha_test::RunNodeTool(
                             {quelha_test::kDrbdadm, "role", kVolumeResource})))
                << Label(*n);
        }
        a().Activate();
    }
    // The minor the library gave the volume's replica on A.
    int ReplicaMinor() {
        const Json::Value state = quelha_test::DrbdState(a());
        const Json::Value& resource = state["resources"][kVolumeResource];
        return resource.isObject() && resource["minor"].isInt() ? resource["minor"].asInt() : 0;
    }

    static std::string SystemVersion(const NodeRoot& n) {
        const Json::Value system =
            quelha_test::PairStateBuilder::ParseJson(n.ReadFile("/.platform/system.json"));
        return system.isObject() && system["version"].isString() ? system["version"].asString()
                                                                 : std::string();
    }

    // Runs the steps in order, each with its documents afterwards; stops at the first failure.
    void RunSteps(const std::vector<Step>& steps) {
        std::vector<quelha_demo::DemoStep> run;
        for (const Step& step : steps) {
            run.push_back({step.title, [this, &step] { (this->*step.run)(); }});
        }
        quelha_demo::RunDemoSteps(
            run, &done_, [this] { ShowBoth(); }, nullptr);
    }

    std::unique_ptr<quelha_test::LoopBlockDevice> volume_;
    SPACE_INFO* space_ = nullptr;
    std::string done_;
};

// The life of the pair on the harness's stand-ins of the cluster stack. Each step is a function
// over the pair that starts from what the one before left: a pair of another kind (nodes whose
// cluster stack is a real engine) is another fixture with the same steps.
TEST_F(PairLife, Run) {
    RunSteps({
        {"two standalone servers", &PairLife::Standalone},
        {"binding: A's configuration sync and binding run, B restarted as the passive",
         &PairLife::Bind},
        {"a replicated volume created on the active and built on the passive",
         &PairLife::CreateSpace},
        {"the cluster runs: replica in sync, ping server, info sets", &PairLife::RunningCluster},
        {"manual switchover: A hands the active role to B", &PairLife::Switchover},
        {"failover: a failed service on B moves the active role back to A", &PairLife::Failover},
        {"rolling upgrade (small update): the active, then the passive", &PairLife::Upgrade},
        {"unbinding: A deactivates the pair, B leaves through the removal notice",
         &PairLife::Unbind},
    });
}

// ---- Output of the run ----------------------------------------------------------------------
// Prints each failure with its place and reason, and nothing else of GoogleTest's.
class FailurePrinter : public ::testing::EmptyTestEventListener {
    void OnTestPartResult(const ::testing::TestPartResult& result) override {
        if (result.failed()) {
            printf("  failure at %s:%d:\n", result.file_name() ? result.file_name() : "?",
                   result.line_number());
            PrintIndented(result.message());
            fflush(stdout);
        } else if (result.skipped()) {
            printf("  skipped: %s\n", result.message());
        }
    }
};

// ---- Outside the pair -----------------------------------------------------------------------
// The host paths of the system's own state, which nothing may write outside a node root
// (scripts/check-host-folders holds the same list).
const char* const kHostPaths[] = {"/tmp/ha",         "/var/lib/ha",   "/var/run/ha",
                                  "/usr/quel",       "/var/packages", "/tmp/crm_conf.xml",
                                  "/var/lib/drbd_md"};

std::vector<std::string> HostPathsPresent() {
    std::vector<std::string> present;
    for (const char* path : kHostPaths) {
        struct stat st;
        if (lstat(path, &st) == 0) {
            present.push_back(path);
        }
    }
    for (const char* folder : {"/dev", "/tmp"}) {
        DIR* dir = opendir(folder);
        if (dir == nullptr) {
            continue;
        }
        while (dirent* entry = readdir(dir)) {
            const std::string name = entry->d_name;
            if ((std::string(folder) == "/dev" &&
                 (name.compare(0, 4, "drbd") == 0 || name.compare(0, 5, "loop.") == 0)) ||
                (std::string(folder) == "/tmp" && name.compare(0, 15, "ha.lsyncd.lock.") == 0)) {
                present.push_back(std::string(folder) + "/" + name);
            }
        }
        closedir(dir);
    }
    return present;
}

// The processes the run started: those whose environment names a node root below the folder, or
// the folder as their temporary folder (every process of the run inherits it).
std::vector<pid_t> ProcessesUnder(const std::string& folder) {
    std::vector<pid_t> found;
    DIR* proc = opendir("/proc");
    if (proc == nullptr) {
        return found;
    }
    const std::string mark = "QUELHA_ROOT=" + folder + "/";
    const std::string temporary = std::string(1, '\0') + "TMPDIR=" + folder + '\0';
    while (dirent* entry = readdir(proc)) {
        const pid_t pid = static_cast<pid_t>(atoi(entry->d_name));
        if (pid <= 0 || pid == getpid()) {
            continue;
        }
        const std::string path = std::string("/proc/") + entry->d_name + "/environ";
        const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            continue;
        }
        // Read with a leading separator, so that the first variable is found as the others.
        std::string environment(1, '\0');
        char buffer[4096];
        ssize_t got;
        while (environment.size() < (1u << 20) && (got = read(fd, buffer, sizeof(buffer))) > 0) {
            environment.append(buffer, static_cast<size_t>(got));
        }
        close(fd);
        if (environment.find(mark) != std::string::npos ||
            environment.find(temporary) != std::string::npos) {
            found.push_back(pid);
        }
    }
    closedir(proc);
    return found;
}

// The last lines of a file of the run, indented.
void ShowTail(const std::string& path, size_t count) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return;
    }
    std::string text;
    char buffer[4096];
    ssize_t got;
    while ((got = read(fd, buffer, sizeof(buffer))) > 0) {
        text.append(buffer, static_cast<size_t>(got));
        if (text.size() > (1u << 20)) {
            text.erase(0, text.size() - (1u << 19));
        }
    }
    close(fd);
    const std::vector<std::string> lines = quelha_test::TextLines(text);
    if (lines.empty()) {
        return;
    }
    printf("\nthe standard error of the run (last %zu of %zu lines):\n",
           std::min(count, lines.size()), lines.size());
    for (size_t i = lines.size() > count ? lines.size() - count : 0; i < lines.size(); ++i) {
        printf("    %s\n", lines[i].c_str());
    }
}

// The kernel's loop devices whose backing file lies below the folder ("/dev/loopN").
std::vector<std::string> LoopDevicesUnder(const std::string& folder) {
    std::vector<std::string> found;
    DIR* dir = opendir("/sys/block");
    if (dir == nullptr) {
        return found;
    }
    while (dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name.compare(0, 4, "loop") != 0) {
            continue;
        }
        const std::string path = "/sys/block/" + name + "/loop/backing_file";
        const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            continue;
        }
        char buffer[4096];
        const ssize_t got = read(fd, buffer, sizeof(buffer) - 1);
        close(fd);
        if (got > 0 && std::string(buffer, static_cast<size_t>(got))
                               .compare(0, folder.size() + 1, folder + "/") == 0) {
            found.push_back("/dev/" + name);
        }
    }
    closedir(dir);
    return found;
}

bool RemoveTree(const std::string& path) {
    boost::system::error_code error;
    boost::filesystem::remove_all(path, error);
    return !error;
}

// The pair's life, in a network namespace of its own: the cluster addresses on its loopback
// device, the heartbeat link "eth1" holding both heartbeat addresses (made before any thread).
// What the tools the nodes run write to standard error goes to "stderr.log" of the folder. 0 when
// every step passed.
int RunPair(const std::string& folder, bool realCluster) {
    std::string why;
    if (!quelha_test::EnterOwnNetwork({kAddresses[1], kAddresses[3]}, &why) ||
        !quelha_test::AddHeartbeatLink(kAddresses[0], kAddresses[2], &why)) {
        printf("quelha_pair_demo: FAILED: no network namespace of its own: %s\n", why.c_str());
        return 1;
    }
    // Two-node suites would skip without the harness; the demo fails instead.
    setenv("QUELHA_REQUIRE_TWO_NODE", "1", 1);
    int gtestArgc = 2;
    char name[] = "quelha_pair_demo";
    char filter[] = "--gtest_filter=PairLife.Run";
    char realFilter[] = "--gtest_filter=RealClusterLife.Run";
    char* gtestArgv[] = {name, realCluster ? realFilter : filter, nullptr};
    ::testing::InitGoogleTest(&gtestArgc, gtestArgv);
    ::testing::TestEventListeners& listeners = ::testing::UnitTest::GetInstance()->listeners();
    delete listeners.Release(listeners.default_result_printer());
    listeners.Append(new FailurePrinter);
    const std::string errors = folder + "/stderr.log";
    const int file = open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (file >= 0) {
        dup2(file, 2);
        close(file);
    }
    return RUN_ALL_TESTS() == 0 ? 0 : 1;
}

// Removes the run's folder; a process of the run that still writes into it (one that a crash
// left, killed just now) is waited for, at most 5 s.
bool RemoveAfterRun(const std::string& folder) {
    for (int i = 0; i < 25; ++i) {
        if (RemoveTree(folder)) {
            return true;
        }
        usleep(200 * 1000);
    }
    return false;
}

// Without root: a standalone server's documents, built in a node root of its own.
int ShowStandalone(const std::string& folder) {
    const std::string root = folder + "/standalone";
    if (mkdir(root.c_str(), 0700) != 0) {
        fprintf(stderr, "quelha_pair_demo: cannot make %s: %s\n", root.c_str(), strerror(errno));
        return 1;
    }
    setenv("QUELHA_ROOT", root.c_str(), 1);
    printf("\n[1/1] a standalone server\n");
    ShowDocuments("the server");
    return 0;
}

}  // namespace

namespace {

// The run's process group (the child's), to which an interrupt is handed on.
volatile pid_t g_runGroup = 0;

void ForwardInterrupt(int) {
    if (g_runGroup > 0) {
        kill(-g_runGroup, SIGINT);
    }
}

}  // namespace

void quelha_demo::ShowNodeDocuments(const std::string& title) {
    ShowDocuments(title);
}

namespace {

// Whether the process exists and has not ended (a zombie has).
bool Alive(pid_t pid) {
    if (kill(pid, 0) != 0 && errno == ESRCH) {
        return false;
    }
    char path[64];
    snprintf(path, sizeof(path), "/proc/%d/stat", static_cast<int>(pid));
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    char buffer[512];
    const ssize_t got = read(fd, buffer, sizeof(buffer) - 1);
    close(fd);
    if (got <= 0) {
        return false;
    }
    buffer[got] = '\0';
    // The state follows the command name's closing parenthesis.
    const char* close = strrchr(buffer, ')');
    return close == nullptr || close[1] != ' ' || close[2] != 'Z';
}

}  // namespace

bool quelha_demo::ReapCheck(const quelha_test::NodeRoot& node) {
    node.Activate();
    const XQM::TaskPtr task = quelha_test::CheckTask();
    const int pid = task ? task->getIntProperty(space_check_internal::kPidProperty, 0) : 0;
    if (pid <= 0 || pid == getpid()) {
        return true;
    }
    for (int i = 0; i < 3000; ++i) {
        int status = 0;
        const pid_t ended = waitpid(pid, &status, WNOHANG);
        // A check that is not this process's child ends when it is gone.
        if (ended == pid || (ended < 0 && errno == ECHILD && !Alive(pid))) {
            return true;
        }
        usleep(10 * 1000);
    }
    return false;
}

void quelha_demo::RunCheck(const quelha_test::NodeRoot& node, const std::string& label) {
    node.Activate();
    // A check that runs already (one the step started) ends first.
    bool started = HARunSpaceCheckTask() == 1;
    if (!started && ReapCheck(node)) {
        started = HARunSpaceCheckTask() == 1;
    }
    EXPECT_TRUE(started) << "no cluster check started on " << label;
    EXPECT_TRUE(ReapCheck(node)) << "the cluster check of " << label << " runs on";
}

void quelha_demo::RunDemoSteps(const std::vector<DemoStep>& steps, std::string* done,
                               const std::function<void()>& show,
                               const std::function<void()>& onFailure) {
    size_t number = 0;
    for (const DemoStep& step : steps) {
        ++number;
        printf("\n[%zu/%zu] %s\n", number, steps.size(), step.title);
        fflush(stdout);
        done->clear();
        const auto start = Clock::now();
        step.run();
        if (::testing::Test::HasFailure()) {
            printf("  FAILED after %.2f s: %s (see the failures above)\n", Seconds(start),
                   step.title);
            if (onFailure) {
                onFailure();
            }
            return;
        }
        printf("  ok in %.2f s: %s\n", Seconds(start), done->c_str());
        show();
        if (::testing::Test::HasFailure()) {
            return;
        }
    }
}

int main(int argc, char** argv) {
    bool suite = false;
    bool realCluster = false;
    for (int i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "--json") == 0) {
            g_json = true;
        } else if (strcmp(argv[i], "--suite") == 0) {
            suite = true;
        } else if (strcmp(argv[i], "--real-cluster") == 0) {
            realCluster = true;
        } else if (strcmp(argv[i], "--help") == 0 || strcmp(argv[i], "-h") == 0) {
            printf("usage: %s [--json] [--suite] [--real-cluster]\n", argv[0]);
            return 0;
        } else {
            fprintf(stderr, "usage: %s [--json] [--suite] [--real-cluster]\n", argv[0]);
            return 2;
        }
    }
    if (suite && geteuid() != 0) {
        const bool required = TwoNodeHarness::Required();
        printf("quelha_pair_demo: the pair needs root (port 874, namespaces, loop devices): %s\n",
               required ? "FAILED (QUELHA_REQUIRE_TWO_NODE is set)" : "skipped");
        return required ? 1 : 77;
    }
    if (realCluster) {
        // The real engine needs root, namespaces and the engine's packages: without them the
        // mode says why in one line.
        std::string why;
        if (!quelha_test::RealEnginePair::Supported(&why)) {
            const bool required = suite && TwoNodeHarness::Required();
            printf("quelha_pair_demo --real-cluster: the real engine cannot run here (%s): %s\n",
                   why.c_str(),
                   required ? "FAILED (QUELHA_REQUIRE_TWO_NODE is set)"
                   : suite  ? "skipped"
                            : "nothing shown");
            return required ? 1 : suite ? 77 : 0;
        }
    }
    setvbuf(stdout, nullptr, _IOLBF, 0);
    setenv("TZ", "UTC", 1);
    const auto start = Clock::now();

    const char* tmp = getenv("TMPDIR");
    std::string folder =
        std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/quelha-pairdemo-XXXXXX";
    if (mkdtemp(&folder[0]) == nullptr) {
        fprintf(stderr, "quelha_pair_demo: cannot make a folder of its own: %s\n", strerror(errno));
        return 1;
    }
    const bool keep = getenv("QUELHA_KEEP_ROOTS") != nullptr;
    // The node roots go below the program's folder.
    setenv("TMPDIR", folder.c_str(), 1);
    printf("quelha_pair_demo: node roots below %s\n", folder.c_str());

    if (geteuid() != 0) {
        printf(
            "the pair needs root (the rsync daemons' port 874, a network namespace, loop "
            "devices): showing a standalone server only\n");
        const int status = ShowStandalone(folder);
        if (!keep) {
            RemoveTree(folder);
        }
        return status;
    }

    const std::vector<std::string> hostBefore = HostPathsPresent();
    // The pair runs in a child, so that whatever becomes of it the checks below run.
    fflush(nullptr);
    const pid_t child = fork();
    if (child < 0) {
        printf("quelha_pair_demo: FAILED: cannot fork: %s\n", strerror(errno));
        RemoveTree(folder);
        return 1;
    }
    if (child == 0) {
        // A process group of the run's own: what the library forks (a switchover's child, say)
        // stays in it, so that none of them outlives the run unseen.
        setpgid(0, 0);
        const int result = RunPair(folder, realCluster);
        fflush(nullptr);
        _exit(result);
    }
    setpgid(child, child);
    g_runGroup = child;
    // An interrupt (Ctrl-C) ends the run, not the checks and the clean-up after it.
    struct sigaction interrupt;
    memset(&interrupt, 0, sizeof(interrupt));
    interrupt.sa_handler = ForwardInterrupt;
    sigemptyset(&interrupt.sa_mask);
    sigaction(SIGINT, &interrupt, nullptr);
    int status = 1;
    int wait = 0;
    while (waitpid(child, &wait, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(wait)) {
        status = WEXITSTATUS(wait) == 0 ? 0 : 1;
    } else if (WIFSIGNALED(wait)) {
        printf("\nquelha_pair_demo: FAILED: the run ended by signal %d\n", WTERMSIG(wait));
    }
    if (status != 0) {
        ShowTail(folder + "/stderr.log", 40);
    }

    printf("\nafter the run:\n");
    // Processes the run forked and left (they need not carry the run's environment: a fork
    // keeps the one its program started with).
    if (kill(-child, 0) == 0) {
        printf("  FAILED: processes the run forked still run (now killed)\n");
        kill(-child, SIGKILL);
        for (int i = 0; i < 500 && kill(-child, 0) == 0; ++i) {
            usleep(10 * 1000);
        }
        status = 1;
    } else {
        printf("  no process the run forked runs\n");
    }
    if (realCluster) {
        // Nodes of the engine whose run died (the child) are ended by their recorded pids.
        std::string report;
        const int ended = quelha_test::RealEnginePair::ClearLeftovers({}, &report);
        if (ended > 0) {
            printf("  FAILED: %d node(s) of the engine were left running (now ended): %s\n", ended,
                   report.c_str());
            status = 1;
        } else {
            printf("  no node of the engine runs (corosync, pacemakerd, node pid 1s)\n");
        }
    }
    const std::vector<pid_t> left = ProcessesUnder(folder);
    for (pid_t pid : left) {
        printf("  FAILED: process %d of the pair still runs (now killed)\n", static_cast<int>(pid));
        kill(pid, SIGKILL);
    }
    if (left.empty()) {
        printf("  no process of the pair runs\n");
    } else {
        status = 1;
        // They are gone before their roots are (at most 5 s).
        for (int i = 0; i < 500 && !ProcessesUnder(folder).empty(); ++i) {
            usleep(10 * 1000);
        }
    }
    // A loop device still bound to a file of the run is reported and let go.
    const std::vector<std::string> loops = LoopDevicesUnder(folder);
    for (const std::string& device : loops) {
        printf("  FAILED: loop device %s still holds a file of the run (now let go)\n",
               device.c_str());
        const int fd = open(device.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd >= 0) {
            ioctl(fd, LOOP_CLR_FD, 0);
            close(fd);
        }
        status = 1;
    }
    if (loops.empty()) {
        printf("  no loop device holds a file of the run\n");
    }
    std::vector<std::string> appeared;
    for (const std::string& path : HostPathsPresent()) {
        bool before = false;
        for (const std::string& b : hostBefore) {
            before = before || b == path;
        }
        if (!before) {
            appeared.push_back(path);
        }
    }
    for (const std::string& path : appeared) {
        printf("  FAILED: %s appeared on the host, outside the node roots\n", path.c_str());
    }
    if (appeared.empty()) {
        printf("  nothing of the system's state appeared on the host outside %s\n", folder.c_str());
    } else {
        status = 1;
    }
    if (keep) {
        printf("  node roots kept in %s\n", folder.c_str());
    } else if (!RemoveAfterRun(folder)) {
        printf("  FAILED: cannot remove %s\n", folder.c_str());
        status = 1;
    }
    printf("quelha_pair_demo: %s in %.1f s\n", status == 0 ? "done" : "FAILED", Seconds(start));
    return status;
}
