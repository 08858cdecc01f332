// A passive server added to a cluster that runs without one, on the two-node harness in a network
// namespace of the test's own: the heartbeat link on 169.254.1.1 (A) and 169.254.1.2 (B), as a
// bound pair has it, so that A's present Corosync configuration tells its heartbeat ring by its
// bind address. A, the active node at status 5, sends its stored seed and its present multicast
// groups; B prepares itself from them, stops its services and is rebooted into the pair. A keeps
// its key, configuration and password files, its services, volumes, DRBD resources and its own
// place in the cluster manager.
#include <gtest/gtest.h>
#include <json/json.h>

#include <dirent.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <quelha/cib_node_info.h>
#include <quelha/corosync.h>
#include <quelha/ha_bind.h>
#include <quelha/system_sync.h>
#include <quelha/util_rsync.h>
#include <quelplatform/hacore.h>

#include "bind_pair_support.h"
#include "drbd_support.h"
#include "eventdb_support.h"
#include "log_support.h"
#include "netns_support.h"
#include "node_root.h"
#include "pacemaker_support.h"
#include "passive_prep_support.h"
#include "rc_ha_support.h"
#include "records_support.h"
#include "two_node.h"

namespace {

using quelha_test::NodeRoot;
using quelha_test::bind_pair::Conf;
using quelha_test::bind_pair::kRcVolume;
using quelha_test::bind_pair::kSeedText;
using quelha_test::bind_pair::SetConf;

const char kHeartbeatA[] = "169.254.1.1";
const char kClusterA[] = "192.0.2.1";
const char kHeartbeatB[] = "169.254.1.2";
const char kClusterB[] = "192.0.2.2";
// The groups of the cluster A runs: not the ones a new cluster would derive from the seed (its
// first group would be 239.154.x.x), so that only the present configuration can give them.
const char kGroup0[] = "239.77.0.1";
const char kGroup1[] = "239.78.0.1";

const char kAuthkey[] = "/usr/quel/etc/packages/Pairvault/corosync/authkey";
const char kCorosyncConf[] = "/usr/quel/etc/packages/Pairvault/corosync/corosync.conf";
const char kPasswordClient[] = "/usr/quel/etc/packages/Pairvault/confsync/rsync.pw";
const char kPasswordDaemon[] = "/usr/quel/etc/packages/Pairvault/confsync/rsyncd.secrets";
const char* const kClusterFiles[] = {kAuthkey, kCorosyncConf, kPasswordClient, kPasswordDaemon};
const time_t kWritten = 1700000000;

// The rings of a Corosync configuration: bind address to multicast group, in file order.
std::vector<std::pair<std::string, std::string>> Rings(const std::string& conf) {
    std::vector<std::pair<std::string, std::string>> rings;
    const std::vector<std::string> lines = quelha_test::TextLines(conf);
    const std::string bind = "bindnetaddr: ";
    const std::string group = "mcastaddr: ";
    for (size_t i = 0; i < lines.size(); ++i) {
        const size_t at = lines[i].find(bind);
        if (at == std::string::npos) {
            continue;
        }
        std::string mcast;
        if (i + 1 < lines.size() && lines[i + 1].find(group) != std::string::npos) {
            mcast = lines[i + 1].substr(lines[i + 1].find(group) + group.size());
        }
        rings.emplace_back(lines[i].substr(at + bind.size()), mcast);
    }
    return rings;
}

// The configuration with a node's two bind addresses replaced by marks.
std::string OwnAddressesMasked(std::string text, const std::string& heartbeat,
                               const std::string& cluster) {
    for (const auto& own : {std::make_pair(heartbeat, std::string("<heartbeat>")),
                            std::make_pair(cluster, std::string("<cluster>"))}) {
        const std::string line = "bindnetaddr: " + own.first + "\n";
        const size_t at = text.find(line);
        if (at != std::string::npos) {
            text.replace(at, line.size(), "bindnetaddr: " + own.second + "\n");
        }
    }
    return text;
}

// Whether a process other than this one and those given runs with the node's root
// (QUELHA_ROOT in its environment; an ended process that nobody reaped yet shows none).
bool OthersRunWithRoot(const NodeRoot& node, const std::set<pid_t>& except) {
    const std::string wanted = "QUELHA_ROOT=" + node.dir();
    DIR* proc = opendir("/proc");
    if (proc == nullptr) {
        return true;
    }
    bool found = false;
    while (struct dirent* entry = readdir(proc)) {
        char* end = nullptr;
        const long pid = strtol(entry->d_name, &end, 10);
        if (found || end == entry->d_name || *end != '\0' || pid <= 0 || pid == getpid() ||
            except.count(static_cast<pid_t>(pid)) > 0) {
            continue;
        }
        std::ifstream in(std::string("/proc/") + entry->d_name + "/environ", std::ios::binary);
        std::string var;
        while (!found && std::getline(in, var, '\0')) {
            found = var == wanted;
        }
    }
    closedir(proc);
    return found;
}

struct FileMark {
    std::string text;
    ino_t inode = 0;
    time_t modified = 0;
};

FileMark MarkOf(const NodeRoot& node, const std::string& path) {
    FileMark mark;
    struct stat st;
    if (stat(node.Path(path).c_str(), &st) == 0) {
        mark.inode = st.st_ino;
        mark.modified = st.st_mtime;
        mark.text = node.ReadFile(path);
    }
    return mark;
}

class BindAddPassiveTest : public quelha_test::bind_pair::BindPairTest {
  protected:
    quelha_test::TwoNodeHarness::Options HarnessOptions() const override {
        quelha_test::TwoNodeHarness::Options options = BindPairTest::HarnessOptions();
        options.addresses = {kHeartbeatA, kClusterA, kHeartbeatB, kClusterB};
        return options;
    }

    void SetUp() override {
        std::string why;
        if (!quelha_test::EnterOwnNetwork({kHeartbeatA, kClusterA, kHeartbeatB, kClusterB}, &why)) {
            if (quelha_test::TwoNodeHarness::Required()) {
                FAIL() << why << "; QUELHA_REQUIRE_TWO_NODE is set: the two-node tests must run";
            }
            GTEST_SKIP() << why;
        }
        fixtureUp_ = true;
        BindPairTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        // Two links: the heartbeat link (ring 0) on eth0, the HA link (ring 1) on eth1.
        for (NodeRoot* n : {&a(), &b()}) {
            Json::Value network =
                quelha_test::ParsedOrEmpty(n->ReadFile("/.platform/network.json"));
            Json::Value& eth1 = network["interfaces"]["eth1"];
            eth1["link"] = "up";
            eth1["mtu"] = 1500;
            eth1["mtu_config"] = 1500;
            eth1["ip"] = n == &a() ? kClusterA : kClusterB;
            eth1["netmask"] = "255.255.255.0";
            n->WriteFile("/.platform/network.json", quelha_test::CompactJson(network));
        }
        // B's box, as its node's info set tells it after its boot.
        Json::Value system = quelha_test::ParsedOrEmpty(b().ReadFile("/.platform/system.json"));
        system["model"] = "QNAS_kv1688";
        system["mem_size_kb"] = 8388608;
        system["temperature"] = 40;
        b().WriteFile("/.platform/system.json", quelha_test::CompactJson(system));
        // A runs the cluster as its active node, without a passive: status 5, its stack and
        // resources running, online and not in standby, with the key seed of item 12 and the
        // files a binding wrote from it.
        a().Activate();
        SetConf(a(), "ha_if_main", "eth1");
        SetConf(a(), "host1", "");
        SetConf(a(), "corosync_key", kSeedText);
        a().SetNodeField("ha_status", 5);
        a().SetNodeField("active", true);
        a().SetNodeField("local", "role", HA_ROLE_ACTIVE_ALONE);
        a().SetNodeField("running", true);
        a().SetNodeField("local", "online", true);
        a().SetNodeField("local", "standby", false);
        a().WriteFile("/.platform/node.script.json", R"({"steps": []})");
        a().WriteFile("/tmp/.ha.running", "");
        ASSERT_EQ(1, CrsyncKeyGen(3141592653u));
        ASSERT_EQ(1, CrsyncConfGen(kGroup0, kGroup1)) << a().ReadFile("/.platform/ha.log");
        ASSERT_EQ(
            0, QUEL::HA::Lib::SystemSync::GenPWFile(3141592653u, kPasswordClient, kPasswordDaemon));
        for (const char* file : kClusterFiles) {
            quelha_test::SetTimes(a(), file, kWritten);
            before_[file] = MarkOf(a(), file);
        }
        // A's DRBD tools journal every call, so that none of them goes unseen.
        quelha_test::InstallDrbdTools(a());
        a().Remove("/.platform/calls.log");
        a().Remove("/.platform/random.list");
        a().ClearLog();
        b().ClearLog();
        a().Activate();
        ready_ = true;
    }

    void TearDown() override {
        if (!fixtureUp_) {
            return;  // the network namespace could not be made: nothing was set up
        }
        if (ready_) {
            // A's binding child ends on its own once its run has ended; a run that a failed
            // check left waiting must not outlive A's root.
            b().WriteFile(quelha_test::bind_pair::kRebootRelease, "");
            EXPECT_TRUE(harness().EndNodeProcesses(a()));
        }
        BindPairTest::TearDown();
    }

    // A's configuration sync and binding run, and B's reboot once A's run orders it: the harness
    // ends what B runs and brings B back bound, and B's HA core, started again, publishes its
    // node's info set to A, as the passive of a pair does after its boot; A's final wait is held
    // on it for 30 checks. Returns once A's run has ended.
    void AddPassive() {
        ASSERT_EQ(0, setenv("QUELHA_TIME_SCALE", "0.005", 1));
        ASSERT_EQ(HA_SYNC_CONFIG_OK, HASyncConfig()) << Logs();
        ASSERT_EQ(1, HAActivate());
        ASSERT_NO_FATAL_FAILURE(WaitForPassiveReboot());
        std::string why;
        ASSERT_TRUE(harness().RestartAsPassive(b(), &why)) << why;
        HoldFinalWaitOnInfoSet();
        ASSERT_FALSE(HasFatalFailure());
        b().WriteFile(quelha_test::bind_pair::kRebootRelease, "");
        ASSERT_TRUE(WaitForBindingEnd()) << Logs();
        // The run's last steps follow its last line: its child must have ended before what it
        // wrote is read (real time, at most 60 s).
        const std::set<pid_t> harnessOwn = {harness().ReceiverPid(a()), harness().DaemonPid(a()),
                                            harness().ReceiverPid(b()), harness().DaemonPid(b())};
        bool ended = false;
        for (int i = 0; i < 12000 && !ended; ++i) {
            ended = !OthersRunWithRoot(a(), harnessOwn);
            if (!ended) {
                usleep(5000);
            }
        }
        ASSERT_TRUE(ended) << "A's binding child did not end";
    }

    std::map<std::string, FileMark> before_;
    bool fixtureUp_ = false;  // the pair's fixture was set up (and must be torn down)
    bool ready_ = false;      // A runs its cluster and B is ready to be added
};

// What A runs when the passive is added: with a replicated volume, its DRBD resource is up and
// primary, waiting for the peer; the run's last event starts the first synchronisation.
struct ActiveRow {
    const char* name;
    bool replicated;
    std::vector<std::string> events;
};

void PrintTo(const ActiveRow& row, std::ostream* os) {
    *os << row.name;
}

const char kResourceFile[] = "/usr/quel/etc/packages/Pairvault/drbd.d/vg1-volume_1.res";
const char kFirstTimeSynced[] = "/var/lib/ha/sync/first_time_synced";

const ActiveRow kActiveRows[] = {
    {"NoReplicatedVolume",
     false,
     {"[node-a] Passive server [node-b] was added to cluster [pair-x]."}},
    {"ReplicatedVolume",
     true,
     {"[node-a] Passive server [node-b] was added to cluster [pair-x].",
      "[node-a] First synchronisation from [node-a] to [node-b] started."}},
};

class BindAddPassiveRowTest : public BindAddPassiveTest,
                              public ::testing::WithParamInterface<ActiveRow> {};

TEST_P(BindAddPassiveRowTest, APassiveJoinsTheRunningClusterAndTheActiveIsLeftAlone) {
    if (GetParam().replicated) {
        std::string text = "resource vg1-volume_1 {\n";
        for (const char* address : {kHeartbeatA, kHeartbeatB}) {
            text += std::string("  floating ") + address +
                    " : 7400 {\n    device /dev/drbd-vg1-volume_1 ;\n    disk /dev/vg1/volume_1 "
                    ";\n    meta-disk internal ;\n  }\n";
        }
        a().WriteFile(kResourceFile, text + "}\n");
        Json::Value drbd;
        drbd["resources"]["vg1-volume_1"] = quelha_test::UpResource(
            0, "Primary", "Unknown", "WFConnection", "UpToDate", "DUnknown");
        quelha_test::SetDrbdState(a(), drbd);
    }
    const Json::Value drbdBefore = quelha_test::DrbdState(a());
    const Json::Value aLocalBefore = a().NodeState()["nodes"]["local"];
    // The groups A's present configuration holds, one ring each.
    ASSERT_EQ((std::vector<std::pair<std::string, std::string>>{{kHeartbeatA, kGroup0},
                                                                {kClusterA, kGroup1}}),
              Rings(a().ReadFile(kCorosyncConf)));

    AddPassive();
    if (HasFatalFailure()) {
        return;
    }

    // The sync's start, then the steps of adding a passive.
    EXPECT_EQ((std::vector<std::string>{"binding 1", "binding 3", "binding 6", "binding 7"}),
              Progress())
        << Logs();
    EXPECT_EQ(0, quelha_test::CountLogMessages(a(), "ERROR", "ha", "Failed to do binding"));
    EXPECT_EQ(
        1, quelha_test::CountLogMessages(a(), "NOTICE", "ha", "Remote has stopped all services"));
    EXPECT_EQ(1, quelha_test::CountLogMessages(a(), "NOTICE", "ha", "drbd construct remote"));
    EXPECT_EQ(1, quelha_test::CountLogMessages(a(), "WARN", "ha", "bind done"));
    // The final wait held while A's overview showed B offline (no info set of B) and passed at
    // the check after its second notice, once B's info set was back.
    EXPECT_EQ(2, quelha_test::CountLogMessages(a(), "NOTICE", "ha", "Waiting remote online"));
    EXPECT_EQ(
        0, quelha_test::CountLogMessages(a(), "ERROR", "ha", "Timed out on waiting remote online"));
    EXPECT_FALSE(a().Exists("/.platform/node.script.json"));

    // The stored seed and the present groups travelled in the last stage.
    const std::vector<Json::Value> bodies =
        quelha_test::JsonLines(b(), "/.platform/webapi/haconfig_sync.log");
    ASSERT_EQ(6u, bodies.size());
    const Json::Value& last = bodies.back()["params"];
    EXPECT_EQ(5, last["ha_conf_sync_stage"].asInt());
    EXPECT_EQ(3141592653u, last["key"].asUInt());
    EXPECT_EQ(kGroup0, last["corosync_ip1"].asString());
    EXPECT_EQ(kGroup1, last["corosync_ip2"].asString());

    // B heard of the binding's end and was rebooted once, by the cluster manager.
    int finished = 0;
    for (const std::string& line : quelha_test::TwoNodeHarness::Journal(b())) {
        finished += line.find("FIN_BIND") != std::string::npos ? 1 : 0;
    }
    EXPECT_EQ(1, finished);
    const std::vector<Json::Value> reboots = quelha_test::JsonLines(b(), "/.platform/power.log");
    ASSERT_EQ(1u, reboots.size());
    EXPECT_EQ(1, reboots[0]["reboot"].asInt());
    EXPECT_EQ(0, quelha_test::CountLogMessages(b(), "ERROR", "ha", "check binding timeout"));
    // B stopped its own services and volumes for the reboot.
    bool bStopped = false;
    for (const std::vector<std::string>& call : b().Calls()) {
        bStopped = bStopped || (call.size() > 1 && call[0] == kRcVolume && call[1] == "stopall");
    }
    EXPECT_TRUE(bStopped);

    // The passive was added; a first synchronisation is awaited only for a DRBD resource.
    const std::vector<std::string> events = quelha_test::TextLines(
        quelha_test::RunSqlite(a(), quelha_test::kLogDbPath, "SELECT msg FROM logs ORDER BY id;"));
    EXPECT_EQ(GetParam().events, events);
    EXPECT_EQ(!GetParam().replicated, a().Exists(kFirstTimeSynced));

    // Both hold the cluster's seed and key; B's rings have A's groups on B's own addresses.
    EXPECT_EQ(kSeedText, Conf(a(), "corosync_key"));
    EXPECT_EQ(kSeedText, Conf(b(), "corosync_key"));
    EXPECT_EQ(before_[kAuthkey].text, b().ReadFile(kAuthkey));
    EXPECT_EQ((std::vector<std::pair<std::string, std::string>>{{kHeartbeatB, kGroup0},
                                                                {kClusterB, kGroup1}}),
              Rings(b().ReadFile(kCorosyncConf)));
    EXPECT_EQ(OwnAddressesMasked(before_[kCorosyncConf].text, kHeartbeatA, kClusterA),
              OwnAddressesMasked(b().ReadFile(kCorosyncConf), kHeartbeatB, kClusterB));

    // A wrote none of its cluster files again.
    for (const char* file : kClusterFiles) {
        const FileMark now = MarkOf(a(), file);
        EXPECT_EQ(before_[file].text, now.text) << file;
        EXPECT_EQ(before_[file].inode, now.inode) << file;
        EXPECT_EQ(before_[file].modified, now.modified) << file;
    }
    EXPECT_FALSE(a().Exists("/var/lib/ha/.ha_deactivating"));
    EXPECT_FALSE(a().Exists("/.platform/random.list"));

    // A's volumes, stack, base resources and DRBD resources were not touched, nor its services.
    const std::set<std::string> drbdChanges = {"up",     "down",   "primary",    "secondary",
                                               "adjust", "attach", "disconnect", "detach"};
    for (const std::vector<std::string>& call : a().Calls()) {
        ASSERT_FALSE(call.empty());
        EXPECT_NE(kRcVolume, call[0]);
        EXPECT_NE(quelha_test::kRcHa, call[0]);
        EXPECT_NE("/usr/quel/bin/quelvspace", call[0]);
        EXPECT_NE(std::string(quelha_test::kPackageBin) + "crm", call[0]);
        if (call[0] == quelha_test::kDrbdadm || call[0] == quelha_test::kDrbdsetup) {
            for (size_t i = 1; i < call.size(); ++i) {
                EXPECT_EQ(0u, drbdChanges.count(call[i])) << call[0] << " " << call[i];
            }
        }
    }
    EXPECT_EQ(drbdBefore, quelha_test::DrbdState(a()));
    EXPECT_FALSE(a().Exists("/.platform/services.log")) << a().ReadFile("/.platform/services.log");
    EXPECT_TRUE(a().Exists("/tmp/.ha.running"));
    const Json::Value aState = a().NodeState();
    EXPECT_TRUE(aState["active"].asBool());
    EXPECT_EQ(aLocalBefore["standby"], aState["nodes"]["local"]["standby"]);
    EXPECT_EQ(aLocalBefore["online"], aState["nodes"]["local"]["online"]);

    // The cluster that ran without a passive is a healthy pair now: A its active member, B its
    // passive one, online and back out of the standby of its reboot, in both views.
    quelha_test::bind_pair::ExpectBoundPair(a(), b());
    // The syncs' constraints are on B until the first sync and the configuration sync are done.
    EXPECT_EQ(1, HACrmHasConstraintOnNode(HA_NODE_REMOTE, CRM_CONSTRAINT_SYNC_DONE));
    EXPECT_EQ(1, HACrmHasConstraintOnNode(HA_NODE_REMOTE, CRM_CONSTRAINT_CONF_SYNC_DONE));
    EXPECT_GT(harness().ReceiverPid(b()), 0);

    // A's password files, kept, and B's, written from the same seed, let A's transfer through.
    a().MakeDir("/tmp/ha");
    a().WriteFile("/tmp/ha/added.txt", "pair\n");
    ASSERT_EQ(1, HARsyncToRemote(kHeartbeatB, "/tmp/ha/added.txt"));
    EXPECT_EQ("pair\n", b().ReadFile("/tmp/ha/added.txt"));

    // The seed is in no log line or argument vector of either node.
    for (NodeRoot* n : {&a(), &b()}) {
        for (const char* f : {"/.platform/ha.log", "/.platform/calls.log",
                              "/.platform/webapi/calls.log", "/.platform/receiver.log"}) {
            EXPECT_EQ(std::string::npos, n->ReadFile(f).find(kSeedText)) << n->name() << f;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, BindAddPassiveRowTest, ::testing::ValuesIn(kActiveRows),
                         [](const ::testing::TestParamInfo<ActiveRow>& row) {
                             return std::string(row.param.name);
                         });

}  // namespace
