// The rolling upgrade of a bound pair on the two-node harness, run in a network namespace of the
// test's own: the test plays the package's upgrade programs on the active A (the pre-checks, the
// start, its own install and restart), B's receiver acts on A's upgrade messages, and each node's
// restart is answered by the harness: the node drops out of the peer's view and its heartbeat
// address stops answering the real ping (an iptables rule rejecting ICMP to it), then it comes
// back and runs its after-boot step. Also the failures that need both servers: a passive that
// cannot be put in standby or told to prepare, a passive whose install fails, and a passive that
// is offline once the active has restarted.
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <json/json.h>

#include <quelha/ha_upgrade.h>
#include <quelha/ha_upgrade_flow.h>
#include <quelha/ha_upgrade_monitor.h>
#include <quelha/util_facts.h>
#include <quelplatform/hacore.h>
#include <quelplatform/services.h>

#include "eventdb_support.h"
#include "netns_support.h"
#include "overview_node.h"
#include "overview_pair.h"
#include "records_support.h"
#include "two_node.h"
#include "upgrade_tools_support.h"

namespace {

using quelha_test::NodeRoot;
using quelha_test::PairState;
using quelha_test::PairStateBuilder;
using quelha_test::TwoNodeHarness;

// A heartbeat link on link-local addresses, as a bound pair has it, and two cluster addresses.
const std::vector<std::string> kAddresses = {"169.254.1.1", "192.0.2.1", "169.254.1.2",
                                             "192.0.2.2"};
// Slow enough that the receivers' round trips fit the library's polls (the check reply's 2400
// polls of 250 ms) and that a passive's install and restart fit the active's 30 checks of 10 s
// for it to go down; a watch that waits its budgets out (a passive that never goes down) runs
// faster.
const double kScale = 0.05;
const double kWaitOutScale = 0.02;

const char kUpgFile[] = "/var/lib/ha/ha.upg";
const char kAfterBoot[] = "/var/lib/ha/ha.upg.after.boot";
const char kPassiveStandby[] = "/var/lib/ha/ha.upg.passive.standby";
const char kPrestartFlag[] = "/var/lib/ha/upg.passive.constraint";
const char kPkgInfo[] = "/var/packages/Pairvault/INFO";
const char kPatchPaths[] = "/var/run/upgrade_patch_path_for_ha";
const char kNodeLock[] = "/.platform/locks/node.json.lock";

// Left by nobody once a watch has ended (on A).
const char* const kEndOfWatch[] = {
    "/var/lib/ha/ha.upg.passive.standby",  "/var/lib/ha/ha_remote_upgrade",
    "/var/lib/ha/.ha_remote_upgrade.lock", "/upd@te_passv.pat",
    "/tmp/ha/ha_loadoverview.json",        "/tmp/ha/ha_loadspace.json",
    "/tmp/ha/spacecheck_task_result",      "/var/run/ha/.is_upgrade_pkg",
};

bool WaitFor(const std::function<bool()>& done, double seconds) {
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::milliseconds(static_cast<int>(seconds * 1000));
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

int Count(const NodeRoot& node, const char* level, const std::string& text) {
    return quelha_test::CountLogMessages(node, level, "ha_upgrade", text);
}

// Whether no process holds the node's lock of the resource type (an exclusive try succeeds).
bool LockFree(const NodeRoot& node, int type) {
    const std::string path = node.Path("/.platform/locks/resource." + std::to_string(type));
    const int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        return errno == ENOENT;
    }
    const bool free = flock(fd, LOCK_EX | LOCK_NB) == 0;
    close(fd);
    return free;
}

// The upgrade messages a node's receiver journalled, oldest first, as "<tag> <result>": the
// check requests ("PKG_CHKQ", "P_CHKREQ") and the upgrade frames ("UPGRADE_", "UB_REMOT"); the
// info sets and notes that travel beside them are left out.
std::vector<std::string> UpgradeJournal(const NodeRoot& node) {
    std::vector<std::string> out;
    for (const std::string& line : TwoNodeHarness::Journal(node)) {
        const size_t tag = line.find(' ');
        if (tag == std::string::npos) {
            continue;
        }
        const std::string rest = line.substr(tag + 1);
        for (const char* kind : {"PKG_CHKQ ", "P_CHKREQ ", "UPGRADE_ ", "UB_REMOT "}) {
            if (rest.compare(0, strlen(kind), kind) == 0) {
                out.push_back(rest);
            }
        }
    }
    return out;
}

class UpgradePairTest : public quelha_test::TwoNodeTest {
  protected:
    TwoNodeHarness::Options HarnessOptions() const override {
        TwoNodeHarness::Options options;
        options.addresses = kAddresses;
        return options;
    }

    void SetUp() override {
        std::string why;
        if (!quelha_test::EnterOwnNetwork({kAddresses[1], kAddresses[3]}, &why) ||
            !quelha_test::AddHeartbeatLink(kAddresses[0], kAddresses[2], &why)) {
            GTEST_SKIP() << "no network namespace of the test's own (" << why
                         << "): the upgrades need one for the real ping and its iptables rule";
        }
        if (quelha_test::HostProgram({"/usr/sbin/iptables", "/sbin/iptables"}).empty() ||
            quelha_test::HostProgram({"/bin/ping", "/usr/bin/ping"}).empty()) {
            GTEST_SKIP() << "iptables or ping missing on this host";
        }
        TwoNodeTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        setenv("QUELHA_TIME_SCALE", std::to_string(kScale).c_str(), 1);
        PairStateBuilder builder(a(), b(), harness(), kScale);
        ASSERT_TRUE(builder.Enter(PairState::kHealthy, &why)) << why;
        for (NodeRoot* n : {&a(), &b()}) {
            SetUpNode(*n);
        }
        a().Activate();
        // The last cluster check found the pair healthy, and the background check is recorded as
        // running in this process: the overview that the health check builds starts none.
        HA_SPACECHECK_TASK_STRUCT record = quelha_test::HealthyCheckRecord();
        ASSERT_EQ(0, QUELHASetSpaceCheckResult(&record));
        quelha_test::MarkCheckRunning();
    }

    // What the upgrade needs of a node beside the healthy pair: the host tools the steps run, the
    // installers' fakes, and the resources the cluster manager runs on each member (the passive's
    // chain that its after-boot step waits for).
    void SetUpNode(const NodeRoot& n) {
        quelha_test::SetHaConf(n, {{"is_hybrid", "false"}});
        n.LinkHostTool("/bin/ping", quelha_test::HostProgram({"/bin/ping", "/usr/bin/ping"}));
        for (const char* tool : {"/bin/tar", "/bin/cp", "/bin/rm"}) {
            n.LinkHostTool(tool);
        }
        quelha_test::InstallUpgradeTools(n);
        Json::Value active(Json::arrayValue);
        for (const char* r : {"PING_SERVER", "DUMMY_START", "DUMMY_END"}) {
            active.append(r);
        }
        Json::Value passive(Json::arrayValue);
        for (const char* r : {"PING_SERVER", "CONF_SYNC", "INFO_SET", "DRBD", "CHECKPOINT_LAST"}) {
            passive.append(r);
        }
        const bool isA = &n == &a();
        Json::Value state = n.NodeState();
        state["nodes"]["local"]["resources"] = isA ? active : passive;
        state["nodes"]["remote"]["resources"] = isA ? passive : active;
        n.SetNodeState(state);
    }

    void TearDown() override {
        if (!IsSkipped()) {
            EndAll();
            if (HasFailure()) {
                std::cout << "A: " << a().dir() << "\nB: " << b().dir() << std::endl;
            }
        }
        TwoNodeTest::TearDown();
    }

    // Whatever a failed test left running on either node ends before the roots go.
    void EndAll() {
        for (NodeRoot* n : {&a(), &b()}) {
            harness().WaitBootProcesses(*n, 0);
            harness().EndNodeProcesses(*n);
        }
    }

    // A package of the given version built with the real tar, at the package's path on A.
    void BuildPackage(const std::string& version) {
        a().WriteFile("/tmp/pkgbuild/INFO",
                      "package=\"Pairvault\"\nversion=" + version + "\nextractsize=\"64\"\n");
        a().WriteFile("/tmp/pkgbuild/package.tgz", "payload of " + version);
        const std::string command = "/bin/tar -cf '" + a().Path(HA_UPG_PKG_FILE) + "' -C '" +
                                    a().Path("/tmp/pkgbuild") + "' INFO package.tgz";
        ASSERT_EQ(0, system(command.c_str())) << command;
        a().Remove("/tmp/pkgbuild");
    }

    // Runs one of the node's fake tools as the upgrade programs would; its exit status.
    static int RunTool(const NodeRoot& n, const std::string& tool, const std::string& args) {
        const std::string command =
            "QUELHA_ROOT='" + n.dir() + "' '" + n.Path(tool) + "' " + args + " >/dev/null 2>&1";
        const int status = system(command.c_str());
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    // The node's reboot request through its power stand-in, as the upgrade programs make it.
    static void RequestReboot(const NodeRoot& n, const NodeRoot& back) {
        n.Activate();
        const int recorded = QUELPowerOffSystemInit(1, 0);
        back.Activate();
        ASSERT_EQ(0, recorded);
    }

    static std::string PackageVersion(const NodeRoot& n) {
        std::string version;
        for (const std::string& line : quelha_test::TextLines(n.ReadFile(kPkgInfo))) {
            if (line.compare(0, 8, "version=") == 0) {
                version = line.substr(8);
            }
        }
        if (version.size() >= 2 && version.front() == '"' && version.back() == '"') {
            version = version.substr(1, version.size() - 2);
        }
        return version;
    }

    static std::string SystemVersion(const NodeRoot& n) {
        return PairStateBuilder::ParseJson(n.ReadFile("/.platform/system.json"))["version"]
            .asString();
    }

    // Both nodes' views of the pair's versions (the node info sets each holds of itself and of
    // its peer), as the watch compares them.
    static void ExpectVersionsEqual(const NodeRoot& n, const NodeRoot& back) {
        n.Activate();
        const boost::optional<bool> system = HAIsXQMVerEqual();
        const boost::optional<bool> package = HAIsPKGVerEqual();
        back.Activate();
        ASSERT_TRUE(system.is_initialized()) << n.dir();
        ASSERT_TRUE(package.is_initialized()) << n.dir();
        EXPECT_TRUE(*system) << n.dir();
        EXPECT_TRUE(*package) << n.dir();
    }

    // Waits until the active's watch of its passive has ended (the process group of A's
    // after-boot step is empty).
    void WaitWatchEnd() { ASSERT_TRUE(harness().WaitBootProcesses(a(), 90.0)); }

    // Nothing of the upgrade is left running or held on either node.
    void ExpectNothingLeft() {
        for (NodeRoot* n : {&a(), &b()}) {
            EXPECT_TRUE(harness().WaitBootProcesses(*n, 10.0)) << n->dir();
            EXPECT_TRUE(WaitFor([&]() { return harness().NodeProcesses(*n).empty(); }, 20.0))
                << n->dir() << ": " << harness().NodeProcesses(*n).size() << " still run";
            EXPECT_TRUE(LockFree(*n, HA_LOCK_UPGRADE)) << n->dir();
        }
    }

    Json::Value ViewOfB() { return a().NodeState()["nodes"]["remote"]; }

    // The upgrade programs' pre-checks on A and the package's entry: B ends in standby, prepared,
    // and holding the package A checked with it. The start's result.
    int StartPackageUpgrade() {
        BuildPackage("2.1.0");
        EXPECT_EQ(0, QUELHAUpgradeHandle(9));
        EXPECT_EQ(0, QUELHAUpgradeHandle(4));
        EXPECT_EQ(0, QUELHAUpgradeHandle(5));
        return QUELHAUpgActiveStart(1);
    }

    // A installs its package and restarts (its reboot request answered by the harness); the
    // result of its after-boot step.
    int RestartUpgradedActive() {
        EXPECT_EQ(
            0, RunTool(a(), quelha_test::kQuelpkg, "install '" + a().Path(HA_UPG_PKG_FILE) + "'"));
        EXPECT_EQ("2.1.0", PackageVersion(a()));
        a().WriteFile(kAfterBoot, "");
        RequestReboot(a(), a());
        std::string why;
        int afterBoot = 1;
        EXPECT_TRUE(
            harness().AnswerRestart(a(), TwoNodeHarness::RestartOptions(), 10.0, &why, &afterBoot))
            << why;
        return afterBoot;
    }

    // B's restart after its install, asked for by its receiver: B stays down until A's watch has
    // seen it drop out and its heartbeat address fall silent (the real ping waits its own 10 s
    // for the answer that does not come). The result of B's after-boot step.
    int RestartUpgradedPassive() {
        TwoNodeHarness::RestartOptions down;
        down.silenceHeartbeat = true;
        down.whileDown = [this]() {
            return WaitFor([this]() { return Count(a(), "NOTICE", "Monitor passive upgrade") > 0; },
                           60.0);
        };
        std::string why;
        int afterBoot = 1;
        EXPECT_TRUE(harness().AnswerRestart(b(), down, 30.0, &why, &afterBoot)) << why;
        return afterBoot;
    }

    // The events of an upgrade's start on A: the cluster's and the active's, by kind.
    static std::vector<std::string> StartEvents(bool isPackage) {
        const std::string kind = isPackage ? "Package" : "Operating system";
        return {kind + " upgrade of cluster [pairvault-ha] started.",
                kind + " upgrade of active server [node-a] started."};
    }
    static std::vector<std::string> Joined(std::vector<std::string> first,
                                           const std::vector<std::string>& then) {
        first.insert(first.end(), then.begin(), then.end());
        return first;
    }
};

// ---- The package upgrade ------------------------------------------------------------------------

TEST_F(UpgradePairTest, PackageUpgradesTheActiveThenThePassive) {
    ASSERT_EQ(0, StartPackageUpgrade());
    const std::string digest = HAUpgFileDigest(HA_UPG_PKG_FILE);
    ASSERT_EQ(64u, digest.size());

    // B is in standby, prepared, and holds the package A checked with it.
    EXPECT_TRUE(ViewOfB()["standby"].asBool());
    EXPECT_TRUE(a().Exists(kPassiveStandby));
    EXPECT_EQ("role=active\nis_upgrade_pkg=yes\n", a().ReadFile(kUpgFile));
    ASSERT_TRUE(WaitFor([&]() { return b().Exists(kPrestartFlag); }, 20.0));
    EXPECT_EQ(a().ReadFile(HA_UPG_PKG_FILE), b().ReadFile(HA_UPG_PKG_FILE));
    EXPECT_EQ(digest + "\n", b().ReadFile(HA_UPG_DIGEST_FILE));
    EXPECT_EQ(1, Count(a(), "NOTICE", "QUELHAUpgActiveStart start with passive"));

    // A's after-boot step lets B upgrade in a child.
    EXPECT_EQ(0, RestartUpgradedActive());
    EXPECT_EQ(1, Count(a(), "NOTICE", "Let passive upgrade"));

    // B installs on "STARTPKG" and its receiver asks for the restart.
    EXPECT_EQ(0, RestartUpgradedPassive());
    WaitWatchEnd();

    // A's events, in order.
    EXPECT_EQ(Joined(StartEvents(true),
                     {"Active server [node-a] was upgraded (package).",
                      "Package upgrade of passive server [node-b] started.",
                      "Passive server [node-b] was upgraded (package).",
                      "Package upgrade of cluster [pairvault-ha] is done: version [2.1.0]."}),
              quelha_test::EventMessages(a()));
    // The messages at B: the package's check, "PRESTART", "STARTPKG" with B's install; and B's
    // report at A.
    EXPECT_EQ((std::vector<std::string>{"PKG_CHKQ verdict=0", "UPGRADE_ ok", "UPGRADE_ result=0"}),
              UpgradeJournal(b()));
    EXPECT_EQ(std::vector<std::string>{"UPGRADE_ progress=DONE_PAS"}, UpgradeJournal(a()));
    EXPECT_EQ(1, Count(b(), "NOTICE", "Start upgrading passive server"));
    EXPECT_EQ(1, Count(b(), "NOTICE", "QUELHAUpgHandleAfterBoot start"));
    EXPECT_EQ(1, Count(b(), "NOTICE", "Success to upgrade on passive"));
    // The watch saw B go down and its address fall silent, without waiting out either wait.
    EXPECT_EQ(1, Count(a(), "NOTICE", "Wait passive offline..."));
    EXPECT_EQ(0, Count(a(), "ERROR", "Check remote offline timeout"));
    EXPECT_EQ(0, Count(a(), "ERROR", "Check remote poweroff timeout"));
    EXPECT_EQ(1, Count(a(), "NOTICE", "Passive server upgraded"));
    EXPECT_EQ(1, Count(a(), "NOTICE", "Success to upgrade, and check version consistent"));

    // Equal versions in both nodes' views, and no upgrade state left.
    EXPECT_EQ("2.1.0", PackageVersion(b()));
    ExpectVersionsEqual(a(), a());
    ExpectVersionsEqual(b(), a());
    for (const char* path : kEndOfWatch) {
        EXPECT_FALSE(a().Exists(path)) << path;
    }
    for (const char* path : {kUpgFile, kAfterBoot, HA_UPG_PKG_FILE}) {
        EXPECT_FALSE(a().Exists(path)) << path;
        EXPECT_FALSE(b().Exists(path)) << path;
    }
    EXPECT_FALSE(ViewOfB()["removed"].asBool());
    ExpectNothingLeft();
}

// ---- The operating-system upgrade --------------------------------------------------------------

TEST_F(UpgradePairTest, OperatingSystemUpgradesTheActiveThenThePassive) {
    // The upgrade programs' patch for this model.
    a().MakeDir("/tmp/update");
    quelha_test::BuildPatch(a(), "/tmp/update/system.img", "5.3.0");
    a().WriteFile(kPatchPaths, "active=/tmp/update/system.img\n");

    EXPECT_EQ(0, QUELHAUpgradeHandle(9));
    EXPECT_EQ(0, QUELHAUpgradeHandle(4));
    EXPECT_EQ(0, QUELHAUpgradeHandle(5));
    ASSERT_EQ(0, QUELHAUpgradeHandle(0));
    EXPECT_EQ("role=active\nis_upgrade_pkg=no\n", a().ReadFile(kUpgFile));
    EXPECT_TRUE(ViewOfB()["standby"].asBool());
    EXPECT_EQ(a().ReadFile("/tmp/update/system.img"), b().ReadFile(HA_UPG_PASSIVE_PATCH));

    // A applies its patch and restarts; B applies its own on "START   " and restarts.
    ASSERT_EQ(0, RunTool(a(), quelha_test::kQuelupgrade,
                         "--patch '" + a().Path("/tmp/update/system.img") + "'"));
    a().WriteFile(kAfterBoot, "");
    RequestReboot(a(), a());
    std::string why;
    int afterBoot = 1;
    ASSERT_TRUE(
        harness().AnswerRestart(a(), TwoNodeHarness::RestartOptions(), 10.0, &why, &afterBoot))
        << why;
    EXPECT_EQ(0, afterBoot);
    EXPECT_EQ(0, RestartUpgradedPassive());
    WaitWatchEnd();

    EXPECT_EQ(Joined(StartEvents(false),
                     {"Active server [node-a] was upgraded (operating system).",
                      "Operating system upgrade of passive server [node-b] started.",
                      "Passive server [node-b] was upgraded (operating system).",
                      "Operating system upgrade of cluster [pairvault-ha] is done: version "
                      "[5.3.0]."}),
              quelha_test::EventMessages(a()));
    EXPECT_EQ((std::vector<std::string>{"P_CHKREQ verdict=0", "UPGRADE_ ok", "UPGRADE_ result=0"}),
              UpgradeJournal(b()));
    EXPECT_EQ(std::vector<std::string>{"UPGRADE_ progress=DONE_PAS"}, UpgradeJournal(a()));
    EXPECT_EQ(0, Count(a(), "ERROR", "Check remote offline timeout"));
    EXPECT_EQ(0, Count(a(), "ERROR", "Check remote poweroff timeout"));
    EXPECT_EQ("5.3.0", SystemVersion(a()));
    EXPECT_EQ("5.3.0", SystemVersion(b()));
    ExpectVersionsEqual(a(), a());
    ExpectVersionsEqual(b(), a());
    for (const char* path : kEndOfWatch) {
        EXPECT_FALSE(a().Exists(path)) << path;
    }
    for (const char* path : {kUpgFile, kAfterBoot}) {
        EXPECT_FALSE(a().Exists(path)) << path;
        EXPECT_FALSE(b().Exists(path)) << path;
    }
    ExpectNothingLeft();
}

// ---- The small update ---------------------------------------------------------------------------

TEST_F(UpgradePairTest, SmallUpdateAppliesOnTheActiveThenOnThePassive) {
    // The platform's update tool left the small update's files for A; the upgrade programs name
    // the patch of this model.
    a().WriteFile("/.platform/quelupgrade/smallupdate/VERSION", "5.2.0\n");
    a().WriteFile("/.platform/quelupgrade/smallupdate/payload.bin", "small update 5.2.0");
    a().WriteFile(kPatchPaths, std::string("active=") + HA_UPG_PASSIVE_PATCH + "\n");

    EXPECT_EQ(0, QUELHAUpgradeHandle(8));
    EXPECT_TRUE(a().Exists("/upd@te/VERSION"));
    ASSERT_EQ(0, QUELHAUpgradeHandle(1));
    // B holds the patch A checked with it; nobody is in standby.
    EXPECT_EQ(a().ReadFile(HA_UPG_PASSIVE_PATCH), b().ReadFile(HA_UPG_PASSIVE_PATCH));
    EXPECT_EQ(HAUpgFileDigest(HA_UPG_PASSIVE_PATCH) + "\n", b().ReadFile(HA_UPG_DIGEST_FILE));
    EXPECT_FALSE(ViewOfB()["standby"].asBool());

    // A applies its update, then lets B apply it and watches until B reports.
    ASSERT_EQ(0, RunTool(a(), quelha_test::kQuelupgrade,
                         "--patch '" + a().Path(HA_UPG_PASSIVE_PATCH) + "'"));
    EXPECT_EQ("5.2.0", SystemVersion(a()));
    EXPECT_EQ(0, QUELHAUpgradeHandle(3));

    EXPECT_EQ(Joined(StartEvents(false),
                     {"Active server [node-a] was upgraded (operating system).",
                      "Operating system upgrade of passive server [node-b] started.",
                      "Passive server [node-b] was upgraded (operating system).",
                      "Operating system upgrade of cluster [pairvault-ha] is done: version "
                      "[5.2.0]."}),
              quelha_test::EventMessages(a()));
    EXPECT_EQ((std::vector<std::string>{"P_CHKREQ verdict=0", "UPGRADE_ result=0"}),
              UpgradeJournal(b()));
    EXPECT_EQ(std::vector<std::string>{"UPGRADE_ progress=DONE_PAS"}, UpgradeJournal(a()));
    EXPECT_EQ(1, Count(a(), "NOTICE", "Passive server has been updated"));
    EXPECT_EQ("5.2.0", SystemVersion(b()));
    ExpectVersionsEqual(a(), a());
    for (const char* path : kEndOfWatch) {
        EXPECT_FALSE(a().Exists(path)) << path;
    }
    EXPECT_FALSE(b().Exists(kUpgFile));
    EXPECT_FALSE(ViewOfB()["removed"].asBool());
    ExpectNothingLeft();
}

// ---- Failures that need the pair ---------------------------------------------------------------

TEST_F(UpgradePairTest, PassiveThatCannotBePutInStandbyStopsTheStart) {
    // A's cluster manager refuses every change: its lock cannot be had.
    a().MakeDir(kNodeLock);
    EXPECT_EQ(1, StartPackageUpgrade());
    a().Remove(kNodeLock);

    EXPECT_EQ(1, Count(a(), "ERROR", "Failed to standby remote"));
    EXPECT_EQ(1, Count(a(), "ERROR", "Failed to standby node"));
    EXPECT_EQ(0, Count(a(), "ERROR", "Failed to send upg prestart to remote"));
    EXPECT_FALSE(ViewOfB()["standby"].asBool());
    // B holds the checked package but was never told to prepare.
    EXPECT_EQ(std::vector<std::string>{"PKG_CHKQ verdict=0"}, UpgradeJournal(b()));
    EXPECT_FALSE(b().Exists(kPrestartFlag));
    EXPECT_EQ(std::vector<std::string>{StartEvents(true)[0]}, quelha_test::EventMessages(a()));

    // The upgrade programs turn the result into the resettable failure: A cleans up and tells B.
    EXPECT_EQ(0, QUELHAUpgradeHandle(6));
    EXPECT_FALSE(a().Exists(kUpgFile));
    EXPECT_FALSE(a().Exists(kPassiveStandby));
    // B's receiver takes the failure notice without acting on it.
    EXPECT_TRUE(WaitFor([this]() { return UpgradeJournal(b()).size() == 2u; }, 20.0));
    EXPECT_EQ((std::vector<std::string>{"PKG_CHKQ verdict=0", "UPGRADE_ unhandled"}),
              UpgradeJournal(b()));
    EXPECT_FALSE(ViewOfB()["standby"].asBool());
    EXPECT_FALSE(ViewOfB()["removed"].asBool());
    ExpectNothingLeft();
}

TEST_F(UpgradePairTest, PassiveThatCannotBeToldToPrepareIsBroughtBackOnline) {
    // Once A has announced the standby, its peer is out of reach: the next message to it cannot
    // be sent (the standby itself still goes through the cluster manager).
    a().WriteFile("/.platform/node.script.json",
                  R"({"steps": [{"after": "Standby both", "count": 1,
                      "files": {"/.platform/hacore.conf": "peer_root=/nonexistent-peer\n"}}]})");
    EXPECT_EQ(1, StartPackageUpgrade());
    a().SetPeer(b());

    EXPECT_EQ(0, Count(a(), "ERROR", "Failed to standby remote"));
    EXPECT_EQ(1, Count(a(), "ERROR", "Failed to send upg prestart to remote"));
    EXPECT_EQ(1, Count(a(), "ERROR", "Failed to standby node"));
    EXPECT_FALSE(ViewOfB()["standby"].asBool());
    EXPECT_EQ(std::vector<std::string>{"PKG_CHKQ verdict=0"}, UpgradeJournal(b()));
    EXPECT_FALSE(b().Exists(kPrestartFlag));
    EXPECT_EQ(std::vector<std::string>{StartEvents(true)[0]}, quelha_test::EventMessages(a()));
    ExpectNothingLeft();
}

TEST_F(UpgradePairTest, PassiveWhoseInstallFailsIsRemovedFromThePair) {
    quelha_test::SetUpgradeToolStatus(b(), "quelpkg", "install", 1);
    ASSERT_EQ(0, StartPackageUpgrade());
    // B never goes down: A's watch waits out its 30 checks and B's 122 answers to the ping.
    setenv("QUELHA_TIME_SCALE", std::to_string(kWaitOutScale).c_str(), 1);
    EXPECT_EQ(0, RestartUpgradedActive());
    WaitWatchEnd();

    // B reported its failure and left; A's watch gave up on it and removed it.
    EXPECT_EQ(1, Count(b(), "ERROR", "Failed to run quelpkg install"));
    EXPECT_EQ(1, Count(b(), "ERROR", "Failed to upgrade passive itself"));
    EXPECT_EQ("2.0.3", PackageVersion(b()));
    // The watch reads B's report only after its waits for B to go down, which B never does.
    EXPECT_EQ(1, Count(a(), "ERROR", "Check remote offline timeout"));
    EXPECT_EQ(1, Count(a(), "ERROR", "Check remote poweroff timeout"));
    EXPECT_EQ(1, Count(a(), "ERROR", "Passive upgrade failed, stop upgrade"));
    EXPECT_EQ(std::vector<std::string>{"UPGRADE_ progress=FAIL_PAS"}, UpgradeJournal(a()));
    EXPECT_EQ(Joined(StartEvents(true), {"Active server [node-a] was upgraded (package).",
                                         "Package upgrade of passive server [node-b] started.",
                                         "Upgrade of server [node-b] failed."}),
              quelha_test::EventMessages(a()));
    EXPECT_TRUE(ViewOfB()["removed"].asBool());
    EXPECT_EQ("High Availability restart timeout during XQM upgrade",
              ViewOfB()["removal_reason"].asString());
    for (const char* path : kEndOfWatch) {
        EXPECT_FALSE(a().Exists(path)) << path;
    }
    // B's receiver journalled the failed install (no restart asked for it); B left the pair.
    EXPECT_EQ((std::vector<std::string>{"PKG_CHKQ verdict=0", "UPGRADE_ ok", "UPGRADE_ result=-1"}),
              UpgradeJournal(b()));
    EXPECT_LE(1, quelha_test::CountLogMessages(b(), "WARN", "ha", "HAUnbindLocal"));
    ExpectNothingLeft();
}

TEST_F(UpgradePairTest, PassiveOfflineAfterTheActiveRestartedIsRemovedAndTheActiveFinishes) {
    ASSERT_EQ(0, StartPackageUpgrade());
    // B drops out while A installs.
    harness().StopReceiver(b());
    a().SetNodeField("remote", "status", HA_NODE_STATUS_OFFLINE);

    EXPECT_EQ(0, RestartUpgradedActive());

    EXPECT_EQ(1,
              Count(a(), "ERROR", "Passive is offline during upgrading HA cluster, unbind remote"));
    EXPECT_EQ(0, Count(a(), "NOTICE", "Let passive upgrade"));
    EXPECT_EQ(Joined(StartEvents(true),
                     {"Upgrade of server [node-b] failed.",
                      "Active server [node-a] was upgraded (package).",
                      "Package upgrade of cluster [pairvault-ha] is done: version [2.1.0]."}),
              quelha_test::EventMessages(a()));
    EXPECT_TRUE(ViewOfB()["removed"].asBool());
    EXPECT_EQ("removed from High Availability cluster by active server",
              ViewOfB()["removal_reason"].asString());
    for (const char* path : {kUpgFile, kAfterBoot, kPassiveStandby, HA_UPG_PKG_FILE}) {
        EXPECT_FALSE(a().Exists(path)) << path;
    }
    ExpectNothingLeft();
}

}  // namespace
