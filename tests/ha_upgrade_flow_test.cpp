// The upgrade steps on one node root: the dispatcher's table of steps and results, the lock each
// step takes, the active's start with and without a passive, the failure handling's branches, the
// passive's install with the digest the active sent, and the active's wait for its services after
// its restart. Messages to the peer are compared byte for byte.
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <json/json.h>

#include <quelha/ha_upgrade.h>
#include <quelha/ha_upgrade_flow.h>
#include <quelplatform/hacore.h>

#include "eventdb_support.h"
#include "lock_holder.h"
#include "message_support.h"
#include "node_root.h"
#include "rc_ha_support.h"
#include "records_support.h"
#include "upgrade_node_support.h"
#include "upgrade_tools_support.h"

namespace {

using quelha_test::NodeRoot;
using quelha_test::Put;
using quelha_test::Zeros;

using Calls = std::vector<std::vector<std::string>>;

// These paths are written as the node sees them. The fixture's file helpers take them as they are,
// while a path handed to a real command or compared with a tool's arguments first goes through
// node().Path(). Log texts keep the short form, as in "Failed to set /var/lib/ha/ha.upg".
const char kHaConf[] = "/usr/quel/etc/packages/Pairvault/ha.conf";
const char kUpgFile[] = "/var/lib/ha/ha.upg";
const char kStandalone[] = "/var/lib/ha/.ha_upgrade_standalone";
const char kPassiveStandby[] = "/var/lib/ha/ha.upg.passive.standby";
const char kPreviousRoleActive[] = "/var/lib/ha/previous_role_active";
const char kAfterBoot[] = "/var/lib/ha/ha.upg.after.boot";
const char kPkg[] = "/var/lib/ha/Pairvault.spk";
const char kDigest[] = "/var/lib/ha/ha_upgrade_digest";
const char kFailedReason[] = "XQM upgrade failed";

// Builds the 16 bytes expected in the peer's inbox: the type at offset 0 and the code at offset 8.
// Each has eight places, so the trailing space in "UPGRADE " belongs to the type and counts in the
// comparison. An empty code, as in Message("UB_REMOT", ""), leaves the second half as Zeros made
// it.
std::string Message(const std::string& type, const std::string& code) {
    std::string message = Zeros(16);
    Put(message, 0, type);
    Put(message, 8, code);
    return message;
}

// Fixture of one node under test and one peer that takes part only through its inbox folder. The
// helpers read the node's files again at each call, so a test can compare what it finds before and
// after a step.
class UpgradeFlowTest : public quelha_test::NodeRootTest {
  protected:
    // The base SetUp has to come first, because node() is used from here on. The tests start from
    // a local status of 3, a peer that has been added, and the fake tools in place; they then
    // change the one thing they are about.
    void SetUp() override {
        NodeRootTest::SetUp();
        // The last argument makes this value win over one inherited from the environment. A child
        // process forked by a step inherits it as well.
        setenv("QUELHA_TIME_SCALE", "0.00002", 1);
        Json::Value state = quelha_test::PrepareUpgradeNode(node(), "is_hybrid=false\n", 3);
        state["nodes"]["local"]["status"] = 3;
        // The status was changed in a local JSON value, so it takes effect only once the whole
        // state is handed back.
        node().SetNodeState(state);
        NodeRoot& b = AddPeer();
        // PeerMessages() reads this folder; tests that need an empty inbox halfway through remove
        // it and make it again.
        b.MakeDir("/.platform/inbox");
        node().LinkHostTool("/bin/rm");
        quelha_test::InstallRcHa(node());
        quelha_test::InstallUpgradeTools(node());
    }

    // Counts since the last ClearLog(), so the matches of several calls in one test add up: a test
    // that runs a failing start twice expects 2.
    int Count(const char* level, const std::string& text) {
        return quelha_test::CountLogMessages(node(), level, "ha_upgrade", text);
    }

    // The messages that reached the peer, as their bytes.
    std::vector<std::string> PeerMessages() {
        std::vector<std::string> out;
        for (const std::string& name : peer().InboxMessages()) {
            std::string bytes = peer().ReadFile("/.platform/inbox/" + name);
            // The empty check has to come first, since back() on an empty string is undefined. One
            // newline at most is dropped, so a message that really ended in two would still fail
            // the comparison.
            if (!bytes.empty() && bytes.back() == '\n') {
                bytes.pop_back();
            }
            out.push_back(bytes);
        }
        return out;
    }

    // The event log's messages without the "[host] " prefix, oldest first.
    std::vector<std::string> Events() { return quelha_test::EventMessages(node()); }

    // Returns a copy of the node's entry at the time of the call. Call it again after a step; a
    // value kept from before does not change.
    Json::Value Local() { return node().NodeState()["nodes"]["local"]; }
    Json::Value Remote() { return node().NodeState()["nodes"]["remote"]; }

    // Counts the lines of the power log. A log that does not exist means no reboot was asked for,
    // and gives 0.
    size_t Reboots() {
        if (!node().Exists("/.platform/power.log")) {
            return 0;
        }
        return quelha_test::TextLines(node().ReadFile("/.platform/power.log")).size();
    }

    // Whether this node unbound itself with the reason (its unbind event names it).
    bool UnboundLocally(const std::string& reason) {
        for (const std::string& event : Events()) {
            // Both texts must stand in the same event. A reason in one event and "left cluster" in
            // another do not count as an unbind for that reason.
            if (event.find(reason) != std::string::npos &&
                event.find("left cluster") != std::string::npos) {
                return true;
            }
        }
        return false;
    }

    // Gives the arguments of each call of one tool, in call order, joined by single spaces: a call
    // of quelpkg with "install" and a path becomes "install <path>". A call without arguments
    // gives an empty string, so it still counts as a call.
    std::vector<std::string> ToolCalls(const std::string& tool) {
        std::vector<std::string> out;
        for (const std::vector<std::string>& call : node().Calls()) {
            if (!call.empty() && call[0] == tool) {
                std::string line;
                for (size_t i = 1; i < call.size(); ++i) {
                    // Index 0 is the tool itself, so the first argument is at 1 and gets no space
                    // before it.
                    line += (i > 1 ? " " : "") + call[i];
                }
                out.push_back(line);
            }
        }
        return out;
    }
};

// ---- The dispatcher -----------------------------------------------------------------------------

TEST_F(UpgradeFlowTest, StepTwoDoesNothingAndStepsOutsideTheTableAreRefused) {
    EXPECT_EQ(0, QUELHAUpgradeHandle(2));
    // Values on both sides of the table: -1 below it, and 10 as the first one after step 9.
    for (int step : {-1, 10, 11, 100}) {
        EXPECT_EQ(-1, QUELHAUpgradeHandle(step)) << step;
    }
    // A refused step leaves no trace, not even a log line, so the result is the one sign a caller
    // gets.
    EXPECT_TRUE(node().LogLines().empty());
    EXPECT_TRUE(node().Calls().empty());
    EXPECT_TRUE(PeerMessages().empty());
}

// One row of the lock test: the step, the result expected when the lock is taken, and the notice
// the step still logs in that case.
struct LockedStep {
    int step;
    int result;
    const char* notice;
};

TEST_F(UpgradeFlowTest, EachStepGivesUpWithoutTheUpgradeLockWithItsResult) {
    // Step 0 and 1 give their failure negated; the failure handling always gives 0.
    const LockedStep cases[] = {
        {0, -1, "QUELHAUpgActiveStart start with passive"},
        {1, -1, "QUELHAUpgActiveStartWithoutReboot start"},
        {4, -1, "HAUpgChecker start"},
        {5, -1, "HAUpgChecker start"},
        {6, 0, "HAUpgFail start"},
        {7, 0, "HAUpgFail start"},
        {8, -1, "QUELHAUpgInitSmallupdate start"},
        {9, -1, "HAUpgChecker start"},
    };
    // Steps that fail their checks remove this file. With a role in it, the comparison after the
    // loop shows that a step without the lock does not get as far as cleaning.
    node().WriteFile(kUpgFile, "role=active\n");
    // Held until the test ends, so every step in the loop meets a taken lock.
    quelha_test::LockHolder holder(HA_LOCK_UPGRADE);
    ASSERT_TRUE(holder.held());
    for (const LockedStep& c : cases) {
        // Steps 4, 5 and 9 share one notice and so do 6 and 7. Without clearing the log, the
        // counts of 1 below would fail from the second of them on.
        node().ClearLog();
        EXPECT_EQ(c.result, QUELHAUpgradeHandle(c.step)) << c.step;
        EXPECT_EQ(1, Count("NOTICE", c.notice)) << c.step;
        EXPECT_EQ(1, Count("ERROR", "Failed to lock for upgrade")) << c.step;
    }
    // Nothing was touched: no state written or cleaned, no message, no tool.
    EXPECT_EQ("role=active\n", node().ReadFile(kUpgFile));
    EXPECT_TRUE(PeerMessages().empty());
    EXPECT_TRUE(node().Calls().empty());
    EXPECT_TRUE(Events().empty());
    EXPECT_FALSE(Local()["standby"].asBool());
}

TEST_F(UpgradeFlowTest, CrmConfGivesUpWithoutTheLock) {
    quelha_test::LockHolder holder(HA_LOCK_UPGRADE);
    ASSERT_TRUE(holder.held());
    // The result is 0 here and also when the rewrite itself fails, so a caller cannot tell the
    // cases apart by it; the log lines do.
    EXPECT_EQ(0, QUELHAUpgCrmConf());
    EXPECT_EQ(1, Count("ERROR", "Failed to lock for upgrade"));
    EXPECT_EQ(0, Count("NOTICE", "Re-config crm conf"));
}

TEST_F(UpgradeFlowTest, CrmConfRewritesTheDefaultConfigurationUnderTheLock) {
    // The cluster manager's tools are missing here: the rewrite fails and says so.
    EXPECT_EQ(0, QUELHAUpgCrmConf());
    EXPECT_EQ(1, Count("NOTICE", "Re-config crm conf"));
    EXPECT_EQ(1, Count("ERROR", "Failed to crm conf init"));
    EXPECT_EQ(0, Count("ERROR", "Failed to lock for upgrade"));
}

// ---- The pre-checks ----------------------------------------------------------------------------

TEST_F(UpgradeFlowTest, StateCheckDuringARunningUpgradeKeepsTheUpgradeState) {
    // Role 1 passes the stability check by itself, as the test of the stable node shows, so the
    // refusal below comes from the upgrading flag.
    node().SetNodeField("local", "role", 1);
    Json::Value state = node().NodeState();
    // The flag sits at the top of the state, not under a node, so the whole state is read, changed
    // and written back.
    state["upgrading"] = true;
    node().SetNodeState(state);
    node().WriteFile(kUpgFile, "role=active\n");

    EXPECT_EQ(-1, QUELHAUpgradeHandle(9));

    EXPECT_EQ(1, Count("ERROR", "HA is now under upgrading"));
    // This refusal differs from the others: the state file belongs to the upgrade that is running,
    // and removing it would take away the role which that upgrade reads after its restart. The
    // boot is not marked done either.
    EXPECT_TRUE(node().Exists(kUpgFile));
    EXPECT_TRUE(ToolCalls(quelha_test::kRcHa).empty());
}

TEST_F(UpgradeFlowTest, StateCheckOfAnUnstableNodeCleansAndMarksTheBootDone) {
    // Role 4 is the unstable case here, against role 1 in the passing test.
    node().SetNodeField("local", "role", 4);
    node().WriteFile(kUpgFile, "role=active\n");

    EXPECT_EQ(-1, QUELHAUpgradeHandle(9));

    EXPECT_EQ(1, Count("ERROR", "HA status is not stable yet"));
    EXPECT_FALSE(node().Exists(kUpgFile));
    // The comparison covers the whole list of calls, so marking the boot done twice would fail as
    // well.
    EXPECT_EQ(std::vector<std::string>{"set-services-done"}, ToolCalls(quelha_test::kRcHa));
    EXPECT_EQ(0, Count("ERROR", "Failed to set bootseq done"));
}

TEST_F(UpgradeFlowTest, FailedBootDoneMarkIsLogged) {
    node().SetNodeField("local", "role", 4);
    // Makes the fake tool fail for this one subcommand. The step's result stays -1, as it was with
    // a working tool, so the failed mark shows in the log alone: once from the call itself and
    // once from its caller.
    quelha_test::SetRcHaStatus(node(), "set-services-done", 1);

    EXPECT_EQ(-1, QUELHAUpgradeHandle(9));

    EXPECT_EQ(1, Count("ERROR", "Failed to set bootseq done"));
    EXPECT_EQ(1, Count("ERROR", "SetBootDoneAfterUpg() failed"));
}

TEST_F(UpgradeFlowTest, StateCheckOfAStableNodePasses) {
    node().SetNodeField("local", "role", 1);
    EXPECT_EQ(0, QUELHAUpgradeHandle(9));
    EXPECT_EQ(1, Count("NOTICE", "HAUpgChecker start"));
    // A check that passes runs no tool; the boot is marked done on the failure path.
    EXPECT_TRUE(node().Calls().empty());
}

TEST_F(UpgradeFlowTest, HealthCheckRefusedByAPeerWithAWarningCleansUp) {
    // The peer's status 4 is the one change from the fixture's healthy pair, so it alone causes
    // the refusal by step 5.
    node().SetNodeField("remote", "status", 4);
    node().WriteFile(kUpgFile, "role=active\n");

    EXPECT_EQ(-1, QUELHAUpgradeHandle(5));

    EXPECT_EQ(1, Count("ERROR", "Can't upgrade because the cluster is not healthy"));
    EXPECT_FALSE(node().Exists(kUpgFile));
    EXPECT_EQ(std::vector<std::string>{"set-services-done"}, ToolCalls(quelha_test::kRcHa));
}

TEST_F(UpgradeFlowTest, SpaceCheckWithoutSpacesPasses) {
    EXPECT_EQ(0, QUELHAUpgradeHandle(4));
    EXPECT_EQ(0, Count("ERROR", "Local space is abnormal"));
    EXPECT_TRUE(ToolCalls(quelha_test::kRcHa).empty());
}

// ---- The active's start ------------------------------------------------------------------------

TEST_F(UpgradeFlowTest, PeerWithAWarningStopsTheStartBeforeAnyStateIsWritten) {
    node().SetNodeField("remote", "status", 4);

    // The function gives 1, and step 0 of the dispatcher turns the same failure into -1. Both
    // calls run in one test, which is why the error is counted twice.
    EXPECT_EQ(1, QUELHAUpgActiveStart(1));
    EXPECT_EQ(-1, QUELHAUpgradeHandle(0));

    EXPECT_EQ(2, Count("ERROR", "Remote status error, stop upgrade"));
    // The peer's status is checked before the state file, the events and the messages, so a start
    // stopped here has nothing to undo.
    EXPECT_FALSE(node().Exists(kUpgFile));
    EXPECT_TRUE(Events().empty());
    EXPECT_TRUE(PeerMessages().empty());
    EXPECT_FALSE(Remote()["standby"].asBool());
}

TEST_F(UpgradeFlowTest, StandaloneFlagUpgradesWithoutPassive) {
    // The fixture's peer is still there; this flag file alone makes the start go on without it.
    // Its content is empty, so its presence is what counts.
    node().WriteFile(kStandalone, "");

    EXPECT_EQ(0, QUELHAUpgActiveStart(1));

    EXPECT_EQ(1, Count("NOTICE", "QUELHAUpgActiveStart start without passive"));
    EXPECT_EQ("role=active\nis_upgrade_pkg=yes\n", node().ReadFile(kUpgFile));
    EXPECT_FALSE(node().Exists(kPassiveStandby));
    EXPECT_TRUE(node().Exists(kPreviousRoleActive));
    // Without a passive, the local node goes to standby and the peer's entry is left as it was.
    EXPECT_FALSE(Remote()["standby"].asBool());
    EXPECT_TRUE(Local()["standby"].asBool());
    // No update file and no "PRESTART": only the two notes to the peer's log.
    for (const std::string& message : PeerMessages()) {
        // find() gives 0 when a message begins with the text and npos when it is absent, so this
        // fails for an upgrade message and lets the log notes through.
        EXPECT_NE(0u, message.find("UPGRADE ")) << message;
    }
    const std::vector<std::string> events = Events();
    ASSERT_EQ(2u, events.size());
}

TEST_F(UpgradeFlowTest, OperatingSystemStartWritesItsKind) {
    node().WriteFile(kStandalone, "");
    // Step 0 is the start for an operating system upgrade: it writes "no" where
    // QUELHAUpgActiveStart(1) writes "yes".
    EXPECT_EQ(0, QUELHAUpgradeHandle(0));
    EXPECT_EQ("role=active\nis_upgrade_pkg=no\n", node().ReadFile(kUpgFile));
}

// The kind and the events expected for it, oldest first. Depending on the test, isPackage is
// passed to the start or written into the state file as its yes or no.
struct KindCase {
    int isPackage;
    std::vector<std::string> events;
};

TEST_F(UpgradeFlowTest, StartReportsTheClusterAndTheActiveNodeByKind) {
    const KindCase cases[] = {
        {0,
         {"Operating system upgrade of cluster [pair-x] started.",
          "Operating system upgrade of active server [node-a] started."}},
        {1,
         {"Package upgrade of cluster [pair-x] started.",
          "Package upgrade of active server [node-a] started."}},
    };
    node().WriteFile(kStandalone, "");
    for (const KindCase& c : cases) {
        // The event database is removed for each case, because the comparison is with the full
        // list and the first case's events would otherwise still be in it.
        node().Remove(quelha_test::kLogDbPath);
        EXPECT_EQ(0, QUELHAUpgActiveStart(c.isPackage));
        EXPECT_EQ(c.events, Events()) << c.isPackage;
    }
}

TEST_F(UpgradeFlowTest, SmallUpdateStartWithoutPassiveReportsByTheRecordedKind) {
    node().WriteFile(kHaConf, "local_server_name=node-a\nha_hostname=pair-x\nis_hybrid=false\n",
                     0600);
    const KindCase cases[] = {
        {0,
         {"Operating system upgrade of cluster [pair-x] started.",
          "Operating system upgrade of active server [node-a] started."}},
        {1,
         {"Package upgrade of cluster [pair-x] started.",
          "Package upgrade of active server [node-a] started."}},
    };
    for (const KindCase& c : cases) {
        node().Remove(quelha_test::kLogDbPath);
        // Step 1 is given no kind and takes it from the state file. An empty file, without the
        // is_upgrade_pkg line, counts as an operating system upgrade.
        node().WriteFile(kUpgFile, c.isPackage != 0 ? "is_upgrade_pkg=yes\n" : "");
        EXPECT_EQ(0, QUELHAUpgradeHandle(1));
        EXPECT_EQ(c.events, Events()) << c.isPackage;
    }
    EXPECT_EQ(2, Count("NOTICE", "QUELHAUpgActiveStartWithoutReboot start"));
    // No standby and no state written in this kind.
    EXPECT_FALSE(Local()["standby"].asBool());
    EXPECT_FALSE(Remote()["standby"].asBool());
}

TEST_F(UpgradeFlowTest, AfterBootWithoutPassiveFinishesTheClusterUpgrade) {
    // This configuration names the local server and the cluster but no peer, and the run then
    // takes the "empty passive" way that the log count below expects.
    node().WriteFile(kHaConf, "local_server_name=node-a\nha_hostname=pair-x\nis_hybrid=false\n",
                     0600);
    // The two versions differ so that the closing event shows its source: the package kind must
    // report 2.1.0 from INFO, and the operating system kind 5.3.0 from the system file.
    node().WriteFile("/var/packages/Pairvault/INFO", "version=2.1.0\n");
    node().WriteFile("/.platform/system.json", "{\"version\": \"5.3.0\"}");
    const KindCase cases[] = {
        {0,
         {"Active server [node-a] was upgraded (operating system).",
          "Operating system upgrade of cluster [pair-x] is done: version [5.3.0]."}},
        {1,
         {"Active server [node-a] was upgraded (package).",
          "Package upgrade of cluster [pair-x] is done: version [2.1.0]."}},
    };
    for (const KindCase& c : cases) {
        node().Remove(quelha_test::kLogDbPath);
        node().WriteFile(kUpgFile, std::string("role=active\nis_upgrade_pkg=") +
                                       (c.isPackage != 0 ? "yes" : "no") + "\n");
        node().WriteFile(kAfterBoot, "");
        node().WriteFile(kPkg, "package");
        node().WriteFile(kPassiveStandby, "");
        // Stands for services that are already up. Without this file the wait goes through its 480
        // checks and then unbinds the node.
        node().WriteFile("/tmp/ha/rc_ha_start_done", "");

        EXPECT_EQ(0, QUELHAUpgHandleAfterBoot()) << c.isPackage;

        EXPECT_EQ(c.events, Events()) << c.isPackage;
        for (const char* path : {kUpgFile, kAfterBoot, kPkg, kPassiveStandby}) {
            EXPECT_FALSE(node().Exists(path)) << path;
        }
    }
    EXPECT_EQ(0, Count("ERROR", "Failed to disable hdd and usb hibernation"));
    EXPECT_EQ(2, Count("NOTICE", "No need to upgrade passive server: empty passive"));
    EXPECT_EQ(2,
              Count("NOTICE",
                    "Detect passive standby flag (/var/lib/ha/ha.upg.passive.standby), remove it"));
    // Two checks for two cases: the start file is there from the beginning, so each run finds it
    // at its first look.
    EXPECT_EQ(0, Count("DEBUG", "Check ha start...") - 2);
}

TEST_F(UpgradeFlowTest, AfterBootWithAnOfflinePassiveRemovesItAndFinishes) {
    // Status 1 makes the peer offline while it is still a member, unlike the empty passive of the
    // test before.
    node().SetNodeField("remote", "status", 1);
    node().WriteFile(kUpgFile, "role=active\nis_upgrade_pkg=yes\n");
    node().WriteFile("/tmp/ha/rc_ha_start_done", "");
    node().WriteFile("/var/packages/Pairvault/INFO", "version=2.1.0\n");

    // Losing the passive does not fail the active's own upgrade: the peer is removed, the cluster
    // is reported as done, and the result is 0.
    EXPECT_EQ(0, QUELHAUpgHandleAfterBoot());

    EXPECT_EQ(1, Count("ERROR", "Passive is offline during upgrading HA cluster, unbind remote"));
    // The order matters: the peer's failure is reported before the active's success and the
    // cluster's closing event.
    EXPECT_EQ((std::vector<std::string>{"Upgrade of server [node-b] failed.",
                                        "Active server [node-a] was upgraded (package).",
                                        "Package upgrade of cluster [pair-x] is done: version "
                                        "[2.1.0]."}),
              Events());
    EXPECT_TRUE(Remote()["removed"].asBool());
    EXPECT_EQ("removed from High Availability cluster by active server",
              Remote()["removal_reason"].asString());
}

TEST_F(UpgradeFlowTest, AfterBootSettingThatCannotBeSwitchedOffFailsTheUpgrade) {
    node().WriteFile(kHaConf, "local_server_name=node-a\nha_hostname=pair-x\nis_hybrid=false\n",
                     0600);
    node().WriteFile(kUpgFile, "role=active\nis_upgrade_pkg=no\n");
    node().WriteFile("/tmp/ha/rc_ha_start_done", "");
    // The system settings file cannot be written: a folder stands in its place.
    node().MakeDir("/etc/quelinfo.conf");

    EXPECT_EQ(-1, QUELHAUpgHandleAfterBoot());

    EXPECT_EQ(1, Count("ERROR", "Failed to disable no support service"));
    EXPECT_EQ(1, Count("ERROR", "Failed to upgrade active after boot"));
    // After the restart the failure handling runs without reset, the same way as step 7. The three
    // errors go from the inner cause out to the handling.
    EXPECT_EQ(1, Count("ERROR", "Failed to upgrade active server, resettable is false"));
}

// ---- The small update's files ------------------------------------------------------------------

TEST_F(UpgradeFlowTest, SmallUpdateIsMovedAndPackedForThePassive) {
    node().WriteFile("/upd@te/patch.bin", "patch");

    EXPECT_EQ(0, QUELHAUpgradeHandle(8));

    // The move comes first and the packing after it. The tools get paths under the node's root,
    // hence Path() around each one.
    EXPECT_EQ(std::vector<std::string>{"--move-smallupdate-files " + node().Path("/upd@te")},
              ToolCalls(quelha_test::kQuelupgrade));
    EXPECT_EQ(
        (std::vector<std::string>{node().Path("/upd@te") + " " + node().Path("/user@example.com")}),
        ToolCalls(quelha_test::kTarSmallupdate));
    EXPECT_TRUE(node().Exists("/user@example.com"));
}

TEST_F(UpgradeFlowTest, SmallUpdateThatCannotBeMovedCleansUp) {
    node().WriteFile(kUpgFile, "role=active\n");
    // A status other than 1 shows that the tool's own value is not passed on: the function still
    // gives -1.
    quelha_test::SetUpgradeToolStatus(node(), "quelupgrade", "move-smallupdate-files", 2);

    EXPECT_EQ(-1, QUELHAUpgInitSmallupdate());

    EXPECT_EQ(1, Count("ERROR", "Failed to move local small update file to root"));
    EXPECT_EQ(1, Count("ERROR", "Failed to prepare smallupdate flie"));
    EXPECT_FALSE(node().Exists(kUpgFile));
    // Packing is skipped after a failed move, as it would pack files that are not in their place.
    EXPECT_TRUE(ToolCalls(quelha_test::kTarSmallupdate).empty());
}

TEST_F(UpgradeFlowTest, UpdateFileThatCannotBeSentStopsTheStartWithItsResult) {
    // No rsync daemon answers at the peer's heartbeat address: all three attempts fail.
    ASSERT_EQ(0, QUELHASetConf(HA_CONF_REMOTE_DRBD_IP, 0, "169.254.1.2"));
    node().WriteFile(kPkg, "package");

    // The start itself gives the 1; it would be -1 through the dispatcher.
    EXPECT_EQ(1, QUELHAUpgActiveStart(1));

    EXPECT_EQ(1, Count("ERROR", "Failed to prepare remote update file"));
    EXPECT_EQ(1, Count("NOTICE", "QUELHAUpgActiveStart start with passive"));
    // Shows the order of the start: the state file is written before the transfer, while both
    // standby marks and the passive standby flag come after it. A failed transfer therefore leaves
    // this file behind and both nodes online.
    EXPECT_EQ("role=active\nis_upgrade_pkg=yes\n", node().ReadFile(kUpgFile));
    EXPECT_FALSE(Remote()["standby"].asBool());
    EXPECT_FALSE(Local()["standby"].asBool());
    EXPECT_FALSE(node().Exists(kPassiveStandby));
    EXPECT_TRUE(PeerMessages().empty());
}

// ---- The failure handling ----------------------------------------------------------------------

TEST_F(UpgradeFlowTest, ResettableActiveFailureBringsBothNodesOnline) {
    node().WriteFile(kUpgFile, "role=active\n");
    node().WriteFile(kPkg, "package");
    node().WriteFile(kDigest, "digest\n");
    // Both nodes are put in standby so that the checks below can see the handling take them out
    // again.
    node().SetNodeField("local", "standby", true);
    node().SetNodeField("remote", "standby", true);

    EXPECT_EQ(0, QUELHAUpgradeHandle(6));

    EXPECT_EQ(1, Count("ERROR", "Failed to upgrade active server, resettable is true"));
    EXPECT_FALSE(node().Exists(kUpgFile));
    EXPECT_FALSE(node().Exists(kPkg));
    EXPECT_FALSE(node().Exists(kDigest));
    // One message and no unbind: a resettable failure keeps the pair together.
    EXPECT_EQ(std::vector<std::string>{Message("UPGRADE ", "FAIL_UPG")}, PeerMessages());
    EXPECT_FALSE(Local()["standby"].asBool());
    EXPECT_FALSE(Remote()["standby"].asBool());
    EXPECT_EQ(0u, Reboots());
}

TEST_F(UpgradeFlowTest, ResettableActiveFailureWithAFailedOperationReboots) {
    node().WriteFile(kUpgFile, "role=active\n");
    // A failed operation on the local node turns the reset into a reboot; without it, the test
    // above expects none.
    node().SetNodeField("local", "failed_op", true);

    EXPECT_EQ(0, QUELHAUpgFailAndReset());

    EXPECT_TRUE(node().Exists(kPreviousRoleActive));
    EXPECT_EQ(1u, Reboots());
    // The fake reboot only writes to the power log, so the process lives on, runs into the wait's
    // timeout and still returns 0.
    EXPECT_EQ(1, Count("ERROR", "Time out on reboot. Something might stuck the system"));
    EXPECT_EQ(std::vector<std::string>{Message("UPGRADE ", "FAIL_UPG")}, PeerMessages());
}

TEST_F(UpgradeFlowTest, ActiveFailureWithoutResetReportsAndUnbinds) {
    node().WriteFile(kUpgFile, "role=active\n");
    node().SetNodeField("remote", "standby", true);

    EXPECT_EQ(0, QUELHAUpgradeHandle(7));

    EXPECT_EQ(1, Count("ERROR", "Failed to upgrade active server, resettable is false"));
    // The peer has to hear of the failure before it is told of the unbind, and the comparison
    // holds that order. The second message has no code.
    EXPECT_EQ((std::vector<std::string>{Message("UPGRADE ", "FAIL_UPG"), Message("UB_REMOT", "")}),
              PeerMessages());
    EXPECT_FALSE(Remote()["standby"].asBool());
    EXPECT_TRUE(UnboundLocally(kFailedReason));
    const std::vector<std::string> events = Events();
    // Stops the test here if there are no events, since events[0] on an empty vector is undefined.
    ASSERT_FALSE(events.empty());
    EXPECT_EQ("Upgrade of server [node-a] failed.", events[0]);
}

TEST_F(UpgradeFlowTest, PassiveFailureTellsTheActiveAndUnbinds) {
    // The role in this file picks the branch: the same HAUpgFail that sends FAIL_UPG on an active
    // sends FAIL_PAS here.
    node().WriteFile(kUpgFile, "role=passive\n");
    node().WriteFile(kDigest, "digest\n");

    EXPECT_EQ(0, HAUpgFail(0));

    EXPECT_EQ(1, Count("ERROR", "Failed to upgrade passive server"));
    EXPECT_FALSE(node().Exists(kDigest));
    EXPECT_EQ(std::vector<std::string>{Message("UPGRADE ", "FAIL_PAS")}, PeerMessages());
    // The peer is online in this setup, so the warning about a message it may miss must not
    // appear.
    EXPECT_EQ(0, Count("WARN", "Remote is not online, and may not receive failure of this node"));
    EXPECT_TRUE(UnboundLocally(kFailedReason));
}

TEST_F(UpgradeFlowTest, FailureWithoutRoleOnlyLogsAndRemovesTheUpdateFile) {
    node().WriteFile(kPkg, "package");
    node().WriteFile(kDigest, "digest\n");

    // No state file means no role, so neither the active's nor the passive's branch runs: no
    // message, no event and no unbind. The update file and its digest are removed all the same.
    EXPECT_EQ(0, HAUpgFail(1));

    EXPECT_EQ(1, Count("ERROR", "HA upgrade failed"));
    EXPECT_FALSE(node().Exists(kPkg));
    EXPECT_FALSE(node().Exists(kDigest));
    EXPECT_TRUE(PeerMessages().empty());
    EXPECT_TRUE(Events().empty());
}

// ---- The passive's install ---------------------------------------------------------------------

TEST_F(UpgradeFlowTest, PassiveInstallsThePackageWhoseDigestTheActiveSent) {
    // A package built with the real tar, its INFO naming the new version.
    node().WriteFile("/tmp/pkg/INFO", "package=\"Pairvault\"\nversion=2.1.0\n");
    ASSERT_EQ(0, system(("/bin/tar -cf '" + node().Path(kPkg) + "' -C '" + node().Path("/tmp/pkg") +
                         "' INFO")
                            .c_str()));
    // The digest is taken from the finished archive, so this must come after tar. The newline at
    // the end is part of the file's form and must not spoil the comparison.
    node().WriteFile(kDigest, HAUpgFileDigest(kPkg) + "\n");

    EXPECT_EQ(0, QUELHAUpgPassiveStart(1));

    // The passive records its role but not the kind, although it was started with 1.
    EXPECT_EQ("role=passive\n", node().ReadFile(kUpgFile));
    EXPECT_EQ((std::vector<std::string>{"install " + node().Path(kPkg), "start Pairvault"}),
              ToolCalls(quelha_test::kQuelpkg));
    EXPECT_EQ("2.1.0", HAUpgGetLocalPkgVersion());
    EXPECT_TRUE(PeerMessages().empty());
}

TEST_F(UpgradeFlowTest, PassiveReleasesTheUpgradeLockBeforeTheInstall) {
    node().WriteFile(kPkg, "abc");
    // Has to match the content "abc" above. With a wrong digest the passive stops before the
    // install and the probe would not run.
    node().WriteFile(kDigest, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad\n");
    // The fake tool tries the lock file without waiting and writes flock's status to a file named
    // after its first argument: 0 if the lock was free, another value if it was held. The exit 0
    // keeps the install a success whatever the probe found.
    node().InstallFakeTool(quelha_test::kQuelpkg,
                           "flock -n \"$QUELHA_ROOT/.platform/locks/resource.5\" true\n"
                           "echo $? > \"$QUELHA_ROOT/.platform/lock-free-during-$1\"\n"
                           "exit 0");
    {
        // The probe tells a held lock from a free one.
        quelha_test::LockHolder holder(HA_LOCK_UPGRADE);
        ASSERT_TRUE(holder.held());
        EXPECT_NE(
            0,
            system(("flock -n '" + node().Path("/.platform/locks/resource.5") + "' true").c_str()));
    }

    EXPECT_EQ(0, QUELHAUpgPassiveStart(1));

    EXPECT_EQ("0\n", node().ReadFile("/.platform/lock-free-during-install"));
}

TEST_F(UpgradeFlowTest, PassiveGoesOnWhenOnlyThePackageStartFails) {
    node().WriteFile("/tmp/pkg/INFO", "version=2.1.0\n");
    ASSERT_EQ(0, system(("/bin/tar -cf '" + node().Path(kPkg) + "' -C '" + node().Path("/tmp/pkg") +
                         "' INFO")
                            .c_str()));
    node().WriteFile(kDigest, HAUpgFileDigest(kPkg) + "\n");
    quelha_test::SetUpgradeToolStatus(node(), "quelpkg", "start", 1);

    EXPECT_EQ(0, QUELHAUpgPassiveStart(1));
    EXPECT_EQ(1, Count("ERROR", "Failed to start Pairvault, keep going"));

    // The second run uses the same package and digest again, so a successful run has to leave both
    // in place. Here the install fails, which unlike a failed start ends the upgrade.
    quelha_test::SetUpgradeToolStatus(node(), "quelpkg", "install", 1);
    EXPECT_EQ(-1, QUELHAUpgPassiveStart(1));
    EXPECT_EQ(1, Count("ERROR", "Failed to run quelpkg install"));
    // One message after two runs: the first, with its failed package start, did not report a
    // failure to the active.
    EXPECT_EQ(std::vector<std::string>{Message("UPGRADE ", "FAIL_PAS")}, PeerMessages());
}

TEST_F(UpgradeFlowTest, PassiveRefusesAnUpdateFileTheActiveDidNotSend) {
    struct Case {
        const char* name;
        const char* digest;  // null: no digest file
    };
    // The package is the same "abc" in each case. The short digest is the beginning of the one
    // that matches, so a comparison of the leading characters alone would wrongly accept it.
    const Case cases[] = {
        {"other digest", "0000000000000000000000000000000000000000000000000000000000000000\n"},
        {"no digest", nullptr},
        {"short digest", "ba7816bf\n"},
    };
    for (const Case& c : cases) {
        node().ClearLog();
        // Empties the inbox, since the comparison below is with exactly one message per case.
        peer().Remove("/.platform/inbox");
        peer().MakeDir("/.platform/inbox");
        // Written anew in each round, because the failure handling of the round before has removed
        // it.
        node().WriteFile(kPkg, "abc");
        // Makes sure that the case without a digest really has none, whatever the round before
        // left.
        node().Remove(kDigest);
        if (c.digest != nullptr) {
            node().WriteFile(kDigest, c.digest);
        }

        EXPECT_EQ(-1, QUELHAUpgPassiveStart(1)) << c.name;

        EXPECT_EQ(1, Count("ERROR", "Update file does not match the one the active sent"))
            << c.name;
        EXPECT_EQ(1, Count("ERROR", "Failed to upgrade passive itself")) << c.name;
        EXPECT_TRUE(ToolCalls(quelha_test::kQuelpkg).empty()) << c.name;
        EXPECT_FALSE(node().Exists(kDigest)) << c.name;
        EXPECT_FALSE(node().Exists(kPkg)) << c.name;
        EXPECT_EQ(std::vector<std::string>{Message("UPGRADE ", "FAIL_PAS")}, PeerMessages())
            << c.name;
    }
}

TEST_F(UpgradeFlowTest, PassivePatchIsTakenFromRunWhenMissingAndAFailedInstallFails) {
    node().MakeDir("/run");
    // The file is put in /run and not at the node's root, where the packed small update otherwise
    // lies; the tool's argument below shows that the one in /run was used.
    node().WriteFile("/run/user@example.com", "abc");
    // The digest matches the content, so the -1 comes from the failing tool and not from the
    // digest check.
    node().WriteFile(kDigest, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad\n");
    quelha_test::SetUpgradeToolStatus(node(), "quelupgrade", "patch", 1);

    EXPECT_EQ(-1, QUELHAUpgPassiveStart(0));

    EXPECT_EQ(std::vector<std::string>{"--patch " + node().Path("/run/user@example.com")},
              ToolCalls(quelha_test::kQuelupgrade));
    EXPECT_EQ(1, Count("ERROR", "Failed to run quelupgrade"));
    EXPECT_EQ(std::vector<std::string>{Message("UPGRADE ", "FAIL_PAS")}, PeerMessages());
}

TEST_F(UpgradeFlowTest, PassiveStartWithoutTheLockRunsTheFailureHandling) {
    quelha_test::LockHolder holder(HA_LOCK_UPGRADE);
    ASSERT_TRUE(holder.held());
    EXPECT_EQ(-1, QUELHAUpgPassiveStart(1));
    // The failure handling cannot take the lock either.
    EXPECT_EQ(2, Count("ERROR", "Failed to lock for upgrade"));
    EXPECT_TRUE(node().Calls().empty());
}

TEST_F(UpgradeFlowTest, PassiveStartWhoseStateCannotBeWrittenRunsTheFailureHandling) {
    // A folder in the way of the state file.
    node().MakeDir("/var/lib/ha/ha.upg/in-the-way");
    EXPECT_EQ(-1, QUELHAUpgPassiveStart(1));
    EXPECT_EQ(1, Count("ERROR", "Failed to set /var/lib/ha/ha.upg"));
    // With no readable state file there is no role, so the handling takes its branch without one
    // and just logs.
    EXPECT_EQ(1, Count("ERROR", "HA upgrade failed"));
    EXPECT_TRUE(ToolCalls(quelha_test::kQuelupgrade).empty());
    EXPECT_TRUE(node().Exists("/var/lib/ha/ha.upg/in-the-way"));
}

// ---- After the restart -------------------------------------------------------------------------

TEST_F(UpgradeFlowTest, AfterBootWithoutRoleIsRefused) {
    // No state file has been written, so there is no role to go on with and the call ends with -1.
    EXPECT_EQ(-1, QUELHAUpgHandleAfterBoot());
    EXPECT_EQ(1, Count("ERROR", "Failed to get role from /var/lib/ha/ha.upg"));
}

TEST_F(UpgradeFlowTest, AfterBootWithAnOnlinePassiveLetsItUpgradeInAChild) {
    node().WriteFile(kUpgFile, "role=active\nis_upgrade_pkg=yes\n");
    node().WriteFile(kAfterBoot, "");
    node().WriteFile(kPkg, "package");
    node().WriteFile("/tmp/ha/rc_ha_start_done", "");

    // Returns while the passive's upgrade is still going on in the child, so what follows from
    // that upgrade has to be waited for.
    EXPECT_EQ(0, QUELHAUpgHandleAfterBoot());

    EXPECT_EQ(1, Count("NOTICE", "Let passive upgrade"));
    EXPECT_FALSE(node().Exists(kUpgFile));
    EXPECT_FALSE(node().Exists(kPkg));
    // The child's watch never hears from this passive: it ends by removing it from the pair, its
    // last steps forgetting the peer in the cluster manager and in the HA configuration.
    const auto peerForgotten = [this]() {
        return Remote()["removed"].asBool() &&
               node().ReadFile(kHaConf).find("node-b") == std::string::npos;
    };
    // Waits at most 2000 times 10 ms, about 20 seconds, and ends as soon as both conditions hold.
    for (int round = 0; round < 2000 && !peerForgotten(); ++round) {
        usleep(10 * 1000);
    }
    ASSERT_TRUE(Remote()["removed"].asBool());
    const std::vector<std::string> events = Events();
    // At least two, because the removal of the passive may add further events after the two
    // compared here.
    ASSERT_LE(2u, events.size());
    EXPECT_EQ("Active server [node-a] was upgraded (package).", events[0]);
    EXPECT_EQ(0u, events[1].find("Package upgrade of passive server [node-b] started"))
        << events[1];
    bool startSent = false;
    // Looks for the one message instead of comparing the full list, as the child may send others
    // before it gives up.
    for (const std::string& message : PeerMessages()) {
        startSent = startSent || message == Message("UPGRADE ", "STARTPKG");
    }
    EXPECT_TRUE(startSent);
}

TEST_F(UpgradeFlowTest, PassiveWhoseResourcesFailAfterBootRunsTheFailureHandling) {
    node().WriteFile(kUpgFile, "role=passive\n");
    node().MakeDir("/.QuelUpgradePackages");
    // The failed operation is what makes the passive's resources count as failed after the
    // restart.
    node().SetNodeField("local", "failed_op", true);

    EXPECT_EQ(-1, QUELHAUpgHandleAfterBoot());

    // The folder goes even though the upgrade fails, so a failed passive does not keep the
    // unpacked files.
    EXPECT_FALSE(node().Exists("/.QuelUpgradePackages"));
    EXPECT_EQ(1, Count("ERROR", "Failed to upgrade passive server"));
    EXPECT_EQ(1, Count("ERROR", "Failed to upgrade passive after boot"));
    EXPECT_EQ(std::vector<std::string>{Message("UPGRADE ", "FAIL_PAS")}, PeerMessages());
}

// No rc_ha_start_done file is written here, so each check fails and the wait runs to its full
// length.
TEST_F(UpgradeFlowTest, ActiveWhoseServicesNeverStartUnbindsItselfAfter480Checks) {
    node().WriteFile(kUpgFile, "role=active\nis_upgrade_pkg=yes\n");
    node().WriteFile(kAfterBoot, "");

    EXPECT_EQ(-1, QUELHAUpgHandleAfterBoot());

    // The exact number is the limit of the wait; a change to that limit in the code has to be made
    // here too.
    EXPECT_EQ(480, Count("DEBUG", "Check ha start..."));
    EXPECT_EQ(1, Count("ERROR", "Check ha start timed out, unbind local"));
    EXPECT_EQ(1, Count("ERROR", "Failed to check local start, unbind local"));
    EXPECT_EQ(1, Count("ERROR", "Failed to upgrade active after boot"));
    EXPECT_FALSE(node().Exists(kUpgFile));
    EXPECT_FALSE(node().Exists(kAfterBoot));
    // The timeout has its own code: the active sends FAIL_ACT here, not the FAIL_UPG of the
    // general failure handling, and the unbind carries its own reason as well.
    EXPECT_EQ(std::vector<std::string>{Message("UPGRADE ", "FAIL_ACT")}, PeerMessages());
    EXPECT_TRUE(UnboundLocally("High Availability restart timeout during XQM upgrade"));
}

}  // namespace
