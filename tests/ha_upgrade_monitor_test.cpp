// The active's watch of the passive's upgrade: the remote upgrade file read and written under its
// lock (a busy lock skips a second's share), the passive's reports, the time-out with equal and
// unequal versions, the version-mismatch constraint, the end-of-watch files, the failure road
// with its event and the removal of the peer, the start message sent after a fresh file, the
// offline and ping waits (the real ping inside a network namespace of the test) and the admin
// epoch.
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <json/json.h>

#include <quelha/ha_upgrade_monitor.h>
#include <quelplatform/hacore.h>

#include "eventdb_support.h"
#include "internal/upgrade_monitor_internal.h"
#include "message_support.h"
#include "netns_support.h"
#include "node_root.h"
#include "records_support.h"
#include "upgrade_node_support.h"

namespace {

using quelha_test::NodeRoot;
using quelha_upgrade::RemoteProgress;

const char kHaConf[] = "/usr/quel/etc/packages/Pairvault/ha.conf";
const char kRemoteUpgrade[] = "/var/lib/ha/ha_remote_upgrade";
const char kLock[] = "/var/lib/ha/.ha_remote_upgrade.lock";
const char kDebugCopy[] = "/var/lib/ha/ha_remote_upgrade_fail_debug";
const char kAfterBoot[] = "/var/lib/ha/ha.upg.after.boot";
const char kLocalInfo[] = "/tmp/ha/info_node.local";
const char kRemoteInfo[] = "/tmp/ha/info_node.remote";

const std::vector<std::string> kEndOfWatchFiles = {
    "/var/lib/ha/ha.upg.passive.standby",  "/var/lib/ha/ha_remote_upgrade",
    "/var/lib/ha/.ha_remote_upgrade.lock", "/upd@te_passv.pat",
    "/tmp/ha/ha_loadoverview.json",        "/tmp/ha/ha_loadspace.json",
    "/tmp/ha/spacecheck_task_result",      "/var/run/ha/.is_upgrade_pkg",
};

const char kTimedOutReason[] = "High Availability restart timeout during XQM upgrade";
const char kFailedReason[] = "XQM upgrade failed";

class UpgradeMonitorTest : public quelha_test::NodeRootTest {
  protected:
    void SetUp() override {
        NodeRootTest::SetUp();
        // The 3300 s budget, the 120 s version wait and every pause pass in moments.
        setenv("QUELHA_TIME_SCALE", "0.00002", 1);
        node().SetNodeState(quelha_test::PrepareUpgradeNode(node(), "", 1));
        NodeRoot& b = AddPeer();
        b.MakeDir("/.platform/inbox");
        node().LinkHostTool("/bin/cp");
    }

    void Versions(const std::string& localOs, const std::string& remoteOs,
                  const std::string& localPkg = "2.0.1", const std::string& remotePkg = "2.0.1") {
        node().WriteFile(kLocalInfo, "{\"NODE_XQM_VER\":\"" + localOs + "\",\"NODE_PKG_VER\":\"" +
                                         localPkg + "\"}");
        node().WriteFile(kRemoteInfo, "{\"NODE_XQM_VER\":\"" + remoteOs + "\",\"NODE_PKG_VER\":\"" +
                                          remotePkg + "\"}");
    }

    void LeaveWatchFiles() {
        for (const std::string& path : kEndOfWatchFiles) {
            node().WriteFile(path, "left\n");
        }
    }

    void ExpectWatchFilesGone() {
        for (const std::string& path : kEndOfWatchFiles) {
            EXPECT_FALSE(node().Exists(path)) << path;
        }
    }

    // The event log's messages without the "[host] " prefix, oldest first.
    std::vector<std::string> Events() { return quelha_test::EventMessages(node()); }

    bool PeerRemovedWith(const std::string& reason) {
        const Json::Value remote = node().NodeState()["nodes"]["remote"];
        return remote["removed"].asBool() && remote["removal_reason"].asString() == reason;
    }

    bool PeerRemoved() { return node().NodeState()["nodes"]["remote"]["removed"].asBool(); }

    bool VersionConstraintOnPeer() {
        const Json::Value state = node().NodeState();
        for (const Json::Value& c : state["nodes"]["remote"]["constraints"]) {
            if (c.isInt() && c.asInt() == CRM_CONSTRAINT_VER_MISMATCH) {
                return true;
            }
        }
        return false;
    }

    int Count(const char* level, const std::string& text) {
        return quelha_test::CountLogMessages(node(), level, "ha_upgrade", text);
    }

    // The upgrade messages that reached the peer, as their 16 bytes.
    std::vector<std::string> UpgradeMessages() {
        std::vector<std::string> out;
        for (const std::string& name : peer().InboxMessages()) {
            const std::string bytes = peer().ReadFile("/.platform/inbox/" + name);
            if (bytes.compare(0, 8, "UPGRADE ") == 0) {
                out.push_back(bytes.substr(0, 16));
            }
        }
        return out;
    }

    // Holds the lock file exclusively through another open file description.
    int HoldLock() {
        const int fd = open(node().Path(kLock).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        EXPECT_GE(fd, 0);
        EXPECT_EQ(0, flock(fd, LOCK_EX | LOCK_NB));
        return fd;
    }
};

// ---- The remote upgrade file -----------------------------------------------------------------

TEST_F(UpgradeMonitorTest, ProgressReportsAreReadWithoutRegardToCase) {
    struct Case {
        const char* content;  // nullptr: no file
        RemoteProgress expected;
    };
    const Case cases[] = {
        {nullptr, RemoteProgress::Unreadable},
        {"", RemoteProgress::Unreadable},
        {"remote_progress=40\n", RemoteProgress::Unreadable},
        {"progress=\n", RemoteProgress::Unreadable},
        {"progress=DONE_PAS\n", RemoteProgress::Done},
        {"progress=done_pas\n", RemoteProgress::Done},
        {"remote_progress=12\nprogress=Done_Pas\n", RemoteProgress::Done},
        {"progress=FAIL_PAS\n", RemoteProgress::Failed},
        {"progress=fail_pas", RemoteProgress::Failed},
        {"progress=STARTPKG\n", RemoteProgress::Working},
        {"progress=DONE_PAS \n", RemoteProgress::Working},
        {"progress=DONE_PASS\n", RemoteProgress::Working},
        {"progress=DONE_PAS_AND_MORE_THAN_THIRTY_TWO_BYTES\n", RemoteProgress::Working},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.content != nullptr ? c.content : "(no file)");
        node().Remove(kRemoteUpgrade);
        if (c.content != nullptr) {
            node().WriteFile(kRemoteUpgrade, c.content);
        }
        EXPECT_EQ(c.expected, quelha_upgrade::ReadRemoteProgress());
    }
}

TEST_F(UpgradeMonitorTest, ShareIsWrittenWholeUnderTheLock) {
    node().WriteFile(kRemoteUpgrade, "progress=STARTPKG\n");
    EXPECT_TRUE(quelha_upgrade::WriteRemoteProgress(42));
    EXPECT_EQ("progress=STARTPKG\nremote_progress=42\n", node().ReadFile(kRemoteUpgrade));
    EXPECT_TRUE(quelha_upgrade::WriteRemoteProgress(43));
    EXPECT_EQ("progress=STARTPKG\nremote_progress=43\n", node().ReadFile(kRemoteUpgrade));
}

TEST_F(UpgradeMonitorTest, BusyLockSkipsTheSecondsShare) {
    node().WriteFile(kRemoteUpgrade, "progress=DONE_PAS\n");
    const int fd = HoldLock();
    EXPECT_FALSE(quelha_upgrade::WriteRemoteProgress(50));
    close(fd);
    EXPECT_EQ("progress=DONE_PAS\n", node().ReadFile(kRemoteUpgrade));
    EXPECT_EQ(1, Count("WARN",
                       "Failed to lock /var/lib/ha/.ha_remote_upgrade.lock: "
                       "Resource temporarily unavailable"));
    // Once the writer has let go, the share is written again.
    EXPECT_TRUE(quelha_upgrade::WriteRemoteProgress(51));
}

TEST_F(UpgradeMonitorTest, FreshFileDropsAnEarlierReport) {
    node().WriteFile(kRemoteUpgrade, "progress=DONE_PAS\nremote_progress=100\nother=kept\n");
    EXPECT_TRUE(quelha_upgrade::ResetRemoteProgress());
    EXPECT_EQ("other=kept\n", node().ReadFile(kRemoteUpgrade));
    EXPECT_EQ(RemoteProgress::Unreadable, quelha_upgrade::ReadRemoteProgress());
    node().Remove(kRemoteUpgrade);
    EXPECT_TRUE(quelha_upgrade::ResetRemoteProgress());
    EXPECT_TRUE(node().Exists(kRemoteUpgrade));
}

// ---- The watch --------------------------------------------------------------------------------

TEST_F(UpgradeMonitorTest, DoneReportEndsTheWatchWithTheEvents) {
    Versions("5.2.0", "5.2.0");
    LeaveWatchFiles();
    node().WriteFile(kRemoteUpgrade, "progress=done_pas\n");

    EXPECT_TRUE(HAUpgHandleRemoteResult(true, false));

    EXPECT_EQ(1, Count("NOTICE", "Passive server upgraded"));
    ExpectWatchFilesGone();
    EXPECT_FALSE(node().Exists(kDebugCopy));
    EXPECT_FALSE(PeerRemoved());
    EXPECT_FALSE(VersionConstraintOnPeer());
    const std::vector<std::string> events = Events();
    ASSERT_EQ(2u, events.size());
    EXPECT_EQ("Passive server [node-b] was upgraded (operating system).", events[0]);
    EXPECT_EQ(0u, events[1].find("Operating system upgrade of cluster [pair-x] is done"))
        << events[1];
}

TEST_F(UpgradeMonitorTest, WithoutNotifyNoEventIsRaised) {
    Versions("5.2.0", "5.2.0");
    node().WriteFile(kRemoteUpgrade, "progress=DONE_PAS\n");
    EXPECT_EQ(0, QUELHAUpgMonitorPassive());
    EXPECT_EQ(1, Count("NOTICE", "Monitor passive upgrade from reboot"));
    EXPECT_TRUE(Events().empty());
    EXPECT_FALSE(node().Exists(kRemoteUpgrade));
}

TEST_F(UpgradeMonitorTest, PackageWatchReportsThePackageEvents) {
    Versions("5.2.0", "5.2.0", "2.1.0", "2.1.0");
    node().WriteFile(kRemoteUpgrade, "progress=DONE_PAS\n");
    EXPECT_TRUE(HAUpgHandleRemoteResult(true, true));
    const std::vector<std::string> events = Events();
    ASSERT_EQ(2u, events.size());
    EXPECT_EQ("Passive server [node-b] was upgraded (package).", events[0]);
}

TEST_F(UpgradeMonitorTest, UnequalVersionsAfterTheReportSetTheConstraintButSucceed) {
    Versions("5.2.0", "5.1.0");
    node().WriteFile(kRemoteUpgrade, "progress=DONE_PAS\n");

    EXPECT_TRUE(HAUpgHandleRemoteResult(true, false));

    EXPECT_TRUE(VersionConstraintOnPeer());
    EXPECT_EQ(1, Count("WARN", "Success to upgrade, but failed to check version consistent"));
    EXPECT_FALSE(PeerRemoved());
    EXPECT_EQ(2u, Events().size());
}

TEST_F(UpgradeMonitorTest, VersionsThatCannotBeComparedLeaveTheConstraintAlone) {
    Versions("5.2.0", "5.1.0");
    node().Remove(kRemoteInfo);
    node().WriteFile(kRemoteUpgrade, "progress=DONE_PAS\n");
    EXPECT_TRUE(HAUpgHandleRemoteResult(false, false));
    EXPECT_FALSE(VersionConstraintOnPeer());
    EXPECT_EQ(1, Count("WARN", "Success to upgrade, but failed to check version consistent"));
}

TEST_F(UpgradeMonitorTest, WatchSkipsTheShareWhileTheLockIsBusy) {
    Versions("5.2.0", "5.2.0");
    node().WriteFile(kRemoteUpgrade, "progress=DONE_PAS\n");
    // Another reader holds the lock shared: the watch's own read goes through, its write does not.
    const int fd = open(node().Path(kLock).c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(0, flock(fd, LOCK_SH));

    EXPECT_TRUE(HAUpgHandleRemoteResult(false, false));
    close(fd);

    EXPECT_EQ(1, Count("WARN",
                       "Failed to lock /var/lib/ha/.ha_remote_upgrade.lock: "
                       "Resource temporarily unavailable"));
    EXPECT_EQ(1, Count("NOTICE", "Passive server upgraded"));
}

TEST_F(UpgradeMonitorTest, FailReportRemovesThePeer) {
    Versions("5.2.0", "5.2.0");
    LeaveWatchFiles();
    node().WriteFile(kRemoteUpgrade, "progress=Fail_Pas\n");

    EXPECT_FALSE(HAUpgHandleRemoteResult(true, false));

    EXPECT_EQ(1, Count("ERROR", "Passive upgrade failed, stop upgrade"));
    ExpectWatchFilesGone();
    EXPECT_FALSE(node().Exists(kDebugCopy));
    EXPECT_TRUE(PeerRemovedWith(kTimedOutReason));
    EXPECT_EQ(std::vector<std::string>{"Upgrade of server [node-b] failed."}, Events());
}

TEST_F(UpgradeMonitorTest, TimeOutWithEqualVersionsCountsAsSuccess) {
    Versions("5.2.0", "5.2.0");
    node().WriteFile(kRemoteUpgrade, "progress=STARTPKG\n");

    EXPECT_TRUE(HAUpgHandleRemoteResult(true, false));

    EXPECT_EQ(1, Count("ERROR", "Passive upgrade timed out, stop upgrade"));
    EXPECT_EQ(0, Count("NOTICE", "Passive server upgraded"));
    EXPECT_FALSE(PeerRemoved());
    EXPECT_EQ(2u, Events().size());
    // The copy for later diagnosis holds the report and the last share of the budget.
    const std::string copy = node().ReadFile(kDebugCopy);
    EXPECT_EQ(0u, copy.find("progress=STARTPKG\nremote_progress=")) << copy;
    // The share is a whole percentage of the budget (how far the last second got depends on the
    // machine's pace).
    const std::string share = copy.substr(copy.find("remote_progress=") + 16);
    ASSERT_FALSE(share.empty());
    EXPECT_EQ('\n', share.back());
    const std::string digits = share.substr(0, share.size() - 1);
    EXPECT_EQ(std::string::npos, digits.find_first_not_of("0123456789")) << share;
    EXPECT_LE(std::stoi(digits), 100);
    EXPECT_FALSE(node().Exists(kRemoteUpgrade));
}

TEST_F(UpgradeMonitorTest, TimeOutWithUnequalVersionsIsATimedOutFailure) {
    Versions("5.2.0", "5.1.0");
    LeaveWatchFiles();
    node().Remove(kRemoteUpgrade);

    EXPECT_FALSE(HAUpgHandleRemoteResult(true, false));

    EXPECT_EQ(1, Count("ERROR", "Passive upgrade timed out, stop upgrade"));
    EXPECT_EQ(1, Count("ERROR", "Failed to check version consistent"));
    EXPECT_TRUE(node().Exists(kDebugCopy));
    ExpectWatchFilesGone();
    EXPECT_TRUE(PeerRemovedWith(kTimedOutReason));
    EXPECT_EQ(std::vector<std::string>{"Upgrade of server [node-b] timed out."}, Events());
}

TEST_F(UpgradeMonitorTest, RemoteUpgradeFileThatCannotBeMadeIsAFailure) {
    // The file's name leads into a folder that does not exist.
    ASSERT_EQ(0, symlink(node().Path("/missing/ha_remote_upgrade").c_str(),
                         node().Path(kRemoteUpgrade).c_str()));
    EXPECT_FALSE(HAUpgHandleRemoteResult(true, false));
    EXPECT_EQ(1, Count("ERROR", "Failed to set remote upgrade flag"));
    EXPECT_EQ(std::vector<std::string>{"Upgrade of server [node-b] failed."}, Events());
}

TEST_F(UpgradeMonitorTest, NotifyUserFailNamesTheHost) {
    // The entries are written, but this node has no notification folders: the notification, and
    // with it the report, fails.
    EXPECT_FALSE(QUELHAUpgNotifyUserFail("node-c", false));
    EXPECT_FALSE(QUELHAUpgNotifyUserFail("node-d", true));
    EXPECT_EQ((std::vector<std::string>{"Upgrade of server [node-c] failed.",
                                        "Upgrade of server [node-d] timed out."}),
              Events());
}

// ---- Letting the passive upgrade -------------------------------------------------------------

class MonitorPassiveTest : public UpgradeMonitorTest {
  protected:
    void SetUp() override {
        UpgradeMonitorTest::SetUp();
        Versions("5.2.0", "5.2.0", "2.1.0", "2.1.0");
        node().WriteFile(
            kHaConf, node().ReadFile(kHaConf) + "drbd_if=eth9\nremote_drbd_ip=169.254.1.2\n", 0600);
        node().WriteFile(kAfterBoot, "");
    }
    // A ping that records the remote upgrade file as it sees it, then reports the passive done
    // (as the receiver would) and answers with the status given.
    void InstallPing(int status) {
        node().InstallFakeTool(
            "/bin/ping",
            "f=\"$QUELHA_ROOT/var/lib/ha/ha_remote_upgrade\"\n"
            "cat \"$f\" >> \"$QUELHA_ROOT/seen\"; echo -- >> \"$QUELHA_ROOT/seen\"\n"
            "grep -q '^progress=' \"$f\" || echo progress=DONE_PAS >> \"$f\"\n"
            "exit " +
                std::to_string(status));
    }
    std::vector<std::vector<std::string>> Pings() {
        std::vector<std::vector<std::string>> pings;
        for (const auto& call : node().Calls()) {
            if (!call.empty() && call[0] == "/bin/ping") {
                pings.push_back(call);
            }
        }
        return pings;
    }
};

TEST_F(MonitorPassiveTest, PackageUpgradeOfThePassiveRunsToTheEnd) {
    InstallPing(1);
    // An earlier watch's report must not end this one.
    node().WriteFile(kRemoteUpgrade, "progress=DONE_PAS\nremote_progress=100\n");

    EXPECT_TRUE(HAUpgMonitorPassiveUpgrade(true));

    std::string start = quelha_test::Zeros(16);
    quelha_test::Put(start, 0, "UPGRADE STARTPKG");
    const std::vector<std::string> messages = UpgradeMessages();
    ASSERT_EQ(1u, messages.size());
    EXPECT_BYTES(messages[0], start);
    EXPECT_EQ(std::string("--\n"), node().ReadFile("/seen"));
    EXPECT_EQ((std::vector<std::vector<std::string>>{
                  {"/bin/ping", "-c", "1", "-m", "1", "-I", "eth9", "169.254.1.2"}}),
              Pings());
    EXPECT_EQ(1, node().NodeState()["admin_epoch"].asInt());
    EXPECT_FALSE(node().Exists(kAfterBoot));
    EXPECT_EQ(1, Count("NOTICE", "Monitor passive upgrade"));
    EXPECT_EQ(0, Count("ERROR", "Check remote offline timeout"));
    ExpectWatchFilesGone();
    const std::vector<std::string> events = Events();
    ASSERT_EQ(2u, events.size());
    EXPECT_EQ("Passive server [node-b] was upgraded (package).", events[0]);
}

TEST_F(MonitorPassiveTest, OperatingSystemUpgradeSendsStart) {
    InstallPing(1);
    EXPECT_TRUE(HAUpgMonitorPassiveUpgrade(false));
    std::string start = quelha_test::Zeros(16);
    quelha_test::Put(start, 0, "UPGRADE START   ");
    const std::vector<std::string> messages = UpgradeMessages();
    ASSERT_EQ(1u, messages.size());
    EXPECT_BYTES(messages[0], start);
}

TEST_F(MonitorPassiveTest, PeerThatStaysUpAndAnswersDoesNotStopTheWatch) {
    node().SetNodeField("remote", "status", 4);
    InstallPing(0);

    EXPECT_TRUE(HAUpgMonitorPassiveUpgrade(true));

    EXPECT_EQ(1, Count("ERROR", "Check remote offline timeout"));
    EXPECT_EQ(122u, Pings().size());
    EXPECT_EQ(1, Count("ERROR", "Check remote poweroff timeout"));
    EXPECT_FALSE(PeerRemoved());
}

TEST_F(MonitorPassiveTest, UnknownHeartbeatLinkSkipsThePings) {
    InstallPing(0);
    node().WriteFile(
        kHaConf, "local_server_name=node-a\nremote_server_name=node-b\nha_hostname=pair-x\n", 0600);
    // Nothing pings and nothing reports: the watch runs to its time-out, which with equal
    // versions still ends as a success.
    EXPECT_TRUE(HAUpgMonitorPassiveUpgrade(true));
    EXPECT_EQ(1, Count("ERROR", "Failed to get drbd if"));
    EXPECT_EQ(1, Count("ERROR", "Failed to get remote drbd ip"));
    EXPECT_TRUE(Pings().empty());
}

TEST_F(MonitorPassiveTest, FailedStartMessageRemovesThePeer) {
    InstallPing(1);
    peer().Remove("/.platform/inbox");

    EXPECT_FALSE(HAUpgMonitorPassiveUpgrade(true));

    EXPECT_EQ(1, Count("ERROR", "Failed to send ais msg"));
    EXPECT_TRUE(PeerRemovedWith(kFailedReason));
    EXPECT_EQ(std::vector<std::string>{"Upgrade of server [node-b] failed."}, Events());
    EXPECT_TRUE(Pings().empty());
    EXPECT_TRUE(node().Exists(kAfterBoot));
}

TEST_F(MonitorPassiveTest, FailedEpochRaiseTakesTheFailureRoad) {
    InstallPing(1);
    node().SetNodeField("running", false);
    LeaveWatchFiles();

    EXPECT_FALSE(HAUpgMonitorPassiveUpgrade(true));

    EXPECT_EQ(1, Count("ERROR", "Failed to increase admin epoch"));
    ExpectWatchFilesGone();
    EXPECT_TRUE(PeerRemovedWith(kFailedReason));
    EXPECT_EQ(std::vector<std::string>{"Upgrade of server [node-b] failed."}, Events());
    EXPECT_EQ(0, Count("NOTICE", "Monitor passive upgrade"));
}

// Whether the process has ended (gone, or a zombie that nobody has reaped yet).
bool Ended(pid_t pid) {
    if (kill(pid, 0) != 0) {
        return true;
    }
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    const size_t close = line.rfind(')');
    return close == std::string::npos || close + 2 >= line.size() || line[close + 2] == 'Z';
}

TEST_F(MonitorPassiveTest, WatchRunsInAChildOfItsOwn) {
    InstallPing(1);
    const pid_t pid = quelha_upgrade::StartPassiveWatch(true);
    ASSERT_GT(pid, 0);
    EXPECT_NE(getpid(), pid);
    for (int i = 0; i < 2000 && !Ended(pid); ++i) {
        usleep(10 * 1000);
    }
    ASSERT_TRUE(Ended(pid));
    // The caller returned at once; the child did the whole watch.
    EXPECT_EQ(1, Count("NOTICE", "Monitor passive upgrade"));
    EXPECT_EQ(1u, UpgradeMessages().size());
    EXPECT_FALSE(node().Exists(kAfterBoot));
    EXPECT_EQ(2u, Events().size());
}

// ---- The small update's end step -------------------------------------------------------------

TEST_F(MonitorPassiveTest, SmallUpdateEndStep) {
    node().WriteFile("/tmp/ha/ha_loadoverview.json", "{}");
    // A report left from before is dropped: without a new one the watch runs to its time-out,
    // which with equal versions still ends as a success.
    node().WriteFile(kRemoteUpgrade, "progress=DONE_PAS\n");
    EXPECT_EQ(0, QUELHAUpgActiveEndWithoutReboot());

    std::string start = quelha_test::Zeros(16);
    quelha_test::Put(start, 0, "UPGRADE STARTCU ");
    const std::vector<std::string> messages = UpgradeMessages();
    ASSERT_EQ(1u, messages.size());
    EXPECT_BYTES(messages[0], start);
    EXPECT_EQ(1, Count("ERROR", "Passive upgrade timed out, stop upgrade"));
    EXPECT_EQ(1, Count("NOTICE", "Passive server has been updated"));
    EXPECT_FALSE(node().Exists("/tmp/ha/ha_loadoverview.json"));
    const std::vector<std::string> events = Events();
    ASSERT_EQ(4u, events.size());
    EXPECT_EQ("Active server [node-a] was upgraded (operating system).", events[0]);
    EXPECT_EQ("Operating system upgrade of passive server [node-b] started.", events[1]);
    EXPECT_EQ("Passive server [node-b] was upgraded (operating system).", events[2]);
}

TEST_F(MonitorPassiveTest, SmallUpdateEndStepFailures) {
    peer().Remove("/.platform/inbox");
    EXPECT_EQ(-1, QUELHAUpgActiveEndWithoutReboot());
    EXPECT_EQ(1, Count("ERROR", "Failed to send ais msg"));
    EXPECT_EQ(1, Count("ERROR", "Passive server failed to update"));
    EXPECT_TRUE(PeerRemovedWith(kFailedReason));
}

TEST_F(MonitorPassiveTest, SmallUpdateThatTimesOutWithUnequalVersionsFails) {
    Versions("5.2.1", "5.2.0");
    EXPECT_EQ(-1, QUELHAUpgActiveEndWithoutReboot());
    EXPECT_EQ(1, Count("ERROR", "Passive server failed to update"));
    EXPECT_TRUE(PeerRemovedWith(kTimedOutReason));
}

// ---- The real ping --------------------------------------------------------------------------

// Runs the watch's start in a child with a network namespace of its own (lo up, a private /run
// for iptables) in which the peer's heartbeat address is 127.0.0.1 on lo; with powerOff an
// iptables rule rejects ICMP to it, as a powered-off peer would leave it unanswered.
int WatchInNamespace(const std::string& iptables, bool powerOff) {
    return quelha_test::RunInChild([&]() {
        if (unshare(CLONE_NEWNET | CLONE_NEWNS) != 0) {
            return quelha_test::kNoNamespace;
        }
        if (mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount("tmpfs", "/run", "tmpfs", 0, "size=1m") != 0) {
            return quelha_test::kNoNamespace;
        }
        if (quelha_test::RunHost({quelha_test::IpProgram(), "link", "set", "lo", "up"}) != 0) {
            return quelha_test::kNoNamespace;
        }
        if (powerOff && quelha_test::RunHost({iptables, "-A", "OUTPUT", "-p", "icmp", "-d",
                                              "127.0.0.1", "-j", "REJECT"}) != 0) {
            return quelha_test::kNoNamespace;
        }
        // The epoch raise fails (the stack is not running), which ends the watch right after the
        // ping wait.
        return HAUpgMonitorPassiveUpgrade(true) ? 1 : 0;
    });
}

TEST_F(UpgradeMonitorTest, RealPingWaitsForThePowerOff) {
    const std::string iptables = quelha_test::HostProgram({"/usr/sbin/iptables", "/sbin/iptables"});
    if (iptables.empty() || quelha_test::IpProgram().empty() ||
        quelha_test::HostProgram({"/bin/ping", "/usr/bin/ping"}).empty()) {
        GTEST_SKIP() << "iptables, ip or ping missing on this host";
    }
    node().LinkHostTool("/bin/ping", quelha_test::HostProgram({"/bin/ping", "/usr/bin/ping"}));
    const std::string conf = node().ReadFile(kHaConf) + "drbd_if=lo\nremote_drbd_ip=127.0.0.1\n";
    // Each run ends by removing the peer from the pair: the next one starts from the pair again.
    auto pair = [&]() {
        node().WriteFile(kHaConf, conf, 0600);
        node().SetNodeField("remote", "removed", false);
        node().SetNodeField("running", false);
    };
    pair();

    // Powered off: the first ping gets no answer and the wait ends at once.
    int status = WatchInNamespace(iptables, true);
    if (status == quelha_test::kNoNamespace) {
        GTEST_SKIP() << "no permission to make network and mount namespaces here";
    }
    EXPECT_EQ(0, status);
    EXPECT_EQ(0, Count("ERROR", "Check remote poweroff timeout"));
    EXPECT_EQ(1, Count("ERROR", "Failed to increase admin epoch"));

    // Still answering: 122 answers, then the watch goes on.
    node().ClearLog();
    pair();
    status = WatchInNamespace(iptables, false);
    EXPECT_EQ(0, status);
    EXPECT_EQ(1, Count("ERROR", "Check remote poweroff timeout"));
    EXPECT_EQ(1, Count("ERROR", "Failed to increase admin epoch"));
}

}  // namespace
