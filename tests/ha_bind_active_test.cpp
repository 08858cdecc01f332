// The active side of binding: the waits for both nodes, for this node in the cluster manager and
// for the configuration sync, counted through the time seam; the space list; the five answers of
// the VAAI journal's move; the binding run's failures with their ERROR lines, progress and events,
// a new cluster's node restored and an added passive's active left alone.
#include <gtest/gtest.h>
#include <json/json.h>

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include <quelha/cib.h>
#include <quelha/ha_bind.h>
#include <quelplatform/hacore.h>
#include <quelplatform/quelenv.h>

#include "eventdb_support.h"
#include "internal/bind_active_internal.h"
#include "log_support.h"
#include "node_root.h"
#include "pacemaker_support.h"
#include "rc_ha_support.h"
#include "records_support.h"

namespace {

using quelha_test::NodeRoot;

const char kHaConf[] = "/usr/quel/etc/packages/Pairvault/ha.conf";
const char kRcVolume[] = "/var/packages/Pairvault/target/etc/rc.volume";
const char kSpaceTool[] = "/usr/quel/sbin/quelspace";
const char kSpaceEnum[] = "/var/lib/ha//space.enum";
const char kVaaiCandidate[] = "/.platform/vaai_candidate.json";
// Serves in both directions: a test may list calls that are to fail in it, and a successful
// journal move is read back from its vaai_journal member.
const char kPowerSettings[] = "/.platform/power_settings.json";
const char kServicesLog[] = "/.platform/services.log";
const char kRunning[] = "/tmp/.ha.running";
// One simulated second takes 20 microseconds, so a wait of 4801 seconds passes in about a tenth of
// a real second. The tests compare simulated time, so the expected durations below are written in
// the seconds the waits themselves use.
const char kFastScale[] = "0.00002";

// Tests set node fields, files and fake tools, run one step of the binding and then read what it
// left behind: log lines, recorded tool calls, service calls, progress and events. Most checks
// count exact log lines, so changing a message or logging it one more time breaks them.
class BindActiveTest : public quelha_test::NodeRootTest {
  protected:
    void SetUp() override {
        // The base set-up has to run first, because the lines after it already work on the node.
        NodeRootTest::SetUp();
        setenv("QUELHA_TIME_SCALE", kFastScale, 1);
        quelha_test::InstallRcHa(node());
        for (const char* dir : {"/tmp/ha", "/var/run/ha", "/var/lib/ha/sync", "/etc"}) {
            node().MakeDir(dir);
        }
    }

    // The waits decide by this pair of numbers. HAWaitNodeReady accepts 3 or 4 on either side,
    // while the wait for the peer at the end of the binding needs 3 on both.
    void SetStatuses(int local, int remote) {
        node().SetNodeField("local", "status", local);
        node().SetNodeField("remote", "status", remote);
    }

    // Equal or empty names are allowed here, since some failure cases need just that. The file
    // also carries a key, which the failure test later searches for in log lines and tool
    // arguments.
    void WriteNames(const std::string& local, const std::string& remote) {
        node().WriteFile(kHaConf,
                         "local_server_name=" + local + "\nremote_server_name=" + remote +
                             "\nha_hostname=pair-x\nhost0=" + local + "\nhost1=" + remote +
                             "\nkey=3141592653\n",
                         0600);
    }

    int Count(const std::string& level, const std::string& text) {
        return quelha_test::CountLogMessages(node(), level, "ha", text);
    }
    // For messages that end in a part that varies, such as an error code.
    int CountPrefix(const std::string& level, const std::string& prefix) {
        int count = 0;
        for (const std::string& message : quelha_test::LogMessages(node(), level, "ha")) {
            // Searching backwards from position 0 can match at the very start and nowhere else,
            // which makes this a test for the beginning of the line.
            count += message.rfind(prefix, 0) == 0 ? 1 : 0;
        }
        return count;
    }

    // A run that reported no progress leaves no file, and that is read as an empty list and not as
    // an error.
    std::vector<std::string> Progress() {
        if (!node().Exists("/.platform/progress.log")) {
            return {};
        }
        return quelha_test::TextLines(node().ReadFile("/.platform/progress.log"));
    }

    // The calls of the fake tool (its arguments only).
    std::vector<std::vector<std::string>> CallsOf(const std::string& tool) {
        // The tool's name is cut off, so the expected lists in the tests hold arguments alone, in
        // the order the calls were made.
        std::vector<std::vector<std::string>> out;
        for (const std::vector<std::string>& call : node().Calls()) {
            if (!call.empty() && call[0] == tool) {
                out.emplace_back(call.begin() + 1, call.end());
            }
        }
        return out;
    }

    // Returns the recorded requests in order. A missing log means that no service was touched,
    // which several tests check for.
    std::vector<Json::Value> ServiceCalls() {
        if (!node().Exists(kServicesLog)) {
            return {};
        }
        return quelha_test::JsonLines(node(), kServicesLog);
    }

    std::vector<std::string> Events() { return quelha_test::EventLog(node()); }
};

// ---- HAWaitNodeReady -------------------------------------------------------------------------

TEST_F(BindActiveTest, WaitNodeReadyByStatuses) {
    struct Case {
        int local;
        int remote;
        int result;
        int checks;
    };
    // Either side may be 3 or 4 in any mixture, and such a pair passes at the first check. One
    // side with another value is enough to use up all 10 checks.
    const std::vector<Case> cases = {
        {3, 3, 1, 1},  {4, 3, 1, 1},  {3, 4, 1, 1},  {4, 4, 1, 1},
        {3, 1, 0, 10}, {1, 3, 0, 10}, {5, 3, 0, 10}, {3, 2, 0, 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.local) + "/" + std::to_string(c.remote));
        node().ClearLog();
        SetStatuses(c.local, c.remote);
        const double start = quelenv::MonotonicNow();
        // The wait sleeps before its first check, so even nodes that are ready cost 30 seconds. A
        // failure costs 30 times 11, that is 330 seconds.
        EXPECT_EQ(c.result, HAWaitNodeReady());
        // The first sleep, then one after each failed check.
        EXPECT_GE(quelenv::MonotonicNow() - start, 30.0 * (c.result == 1 ? 1 : 11));
        // Every check logs the statuses it has read, so the number of these lines equals the
        // number of checks.
        const std::string notice = "waiting node ready... local: " + std::to_string(c.local) +
                                   ", remote: " + std::to_string(c.remote);
        EXPECT_EQ(c.checks, Count("NOTICE", notice));
        EXPECT_EQ(c.result == 1 ? 0 : 1, Count("ERROR", "Failed to wait node ready"));
    }
}

TEST_F(BindActiveTest, WaitNodeReadyPassesOnceThePeerComesUp) {
    SetStatuses(3, 1);
    // The step acts on the log line, so it takes effect after the fourth notice has been written.
    // That notice still shows remote 1, and the fifth check is the first to read 3 and passes.
    node().WriteFile("/.platform/node.script.json",
                     R"({"steps": [{"after": "waiting node ready", "count": 4,
                                    "nodes": {"remote": {"status": 3}}}]})");
    EXPECT_EQ(1, HAWaitNodeReady());
    EXPECT_EQ(4, Count("NOTICE", "waiting node ready... local: 3, remote: 1"));
    EXPECT_EQ(1, Count("NOTICE", "waiting node ready... local: 3, remote: 3"));
}

// ---- HASetupCorosyncPacemaker ----------------------------------------------------------------

TEST_F(BindActiveTest, SetupJoinsAndStandsBy) {
    // Setting running once the notice appears lets the node show up in the cluster manager.
    // Without this step the wait runs to its end, as in the next test.
    node().WriteFile("/.platform/node.script.json",
                     R"({"steps": [{"after": "set up corosync/pacemaker", "count": 1,
                                    "state": {"running": true}}]})");
    EXPECT_EQ(1, HASetupCorosyncPacemaker("node-a"));
    // The order matters: the stack is stopped before it is started with setup, so it does not come
    // up on top of one that is still running.
    const std::vector<std::vector<std::string>> expected = {{"stop"}, {"start", "setup"}};
    EXPECT_EQ(expected, CallsOf(quelha_test::kRcHa));
    EXPECT_TRUE(node().NodeState()["nodes"]["local"]["standby"].asBool());
    // Compares the whole log, so a successful set-up may write this one line and no warning.
    EXPECT_TRUE(quelha_test::LogIs(node(), {"[HA-NOTICE] ha: set up corosync/pacemaker"}));
}

TEST_F(BindActiveTest, SetupGivesUpAfterThreeHundredChecks) {
    const double start = quelenv::MonotonicNow();
    EXPECT_EQ(0, HASetupCorosyncPacemaker("node-a"));
    // Three hundred checks one second apart have 299 gaps between them, which is the least time
    // the wait can take.
    EXPECT_GE(quelenv::MonotonicNow() - start, 299.0);
    EXPECT_EQ(1, Count("ERROR", "check appear timeout: node-a"));
    // Standby is asked for after the node has appeared, so a timeout must leave it unset.
    EXPECT_FALSE(node().NodeState()["nodes"]["local"]["standby"].asBool());
}

// ---- HASaveSpaceEnum -------------------------------------------------------------------------

TEST_F(BindActiveTest, SpaceListIsCopiedLineByLine) {
    // A line far longer than the others shows that the copy keeps a long line in one piece.
    const std::string longLine(1500, 'x');
    node().InstallFakeTool(kSpaceTool, "printf 'vg1 volume\\nvg2 iscsi\\n" + longLine + "\\n'");
    // The old list must be replaced as a whole. The comparison with the full content fails if the
    // new lines are appended or if old text remains behind them.
    node().WriteFile(kSpaceEnum, "stale content that is longer than the new list\n");
    EXPECT_EQ(1, HASaveSpaceEnum());
    EXPECT_EQ("vg1 volume\nvg2 iscsi\n" + longLine + "\n", node().ReadFile(kSpaceEnum));
    const std::vector<std::vector<std::string>> expected = {{"--enum", "-a"}};
    EXPECT_EQ(expected, CallsOf(kSpaceTool));
}

TEST_F(BindActiveTest, SpaceListThatCannotBeWrittenFails) {
    node().InstallFakeTool(kSpaceTool, "echo vg1");
    // A folder in the place of the file makes opening it for writing fail, while the tool itself
    // runs well. The 0 returned below therefore comes from the writing step.
    node().MakeDir(kSpaceEnum);
    EXPECT_EQ(0, HASaveSpaceEnum());
}

// ---- HAMoveVaaiJournal -----------------------------------------------------------------------

TEST_F(BindActiveTest, VaaiJournalAnswers) {
    struct Case {
        const char* candidate;  // null: no choice recorded
        bool moveFails;
        int result;
        const char* error;  // "" none
        const char* journal;
    };
    // A return of 1 means that the binding may go on, not that the journal was moved. It is moved
    // just for result 0 with a location. Result 2 and a missing choice log an ERROR and still
    // return 1, and the unlisted 7 returns 1 without a word. A choice that is no object or has no
    // location counts as a failed choice.
    const std::vector<Case> cases = {
        {R"({"result": 0, "location": 2})", false, 1, "", "volume_2"},
        {R"({"result": 0, "location": 2})", true, 0, "Failed to move vaai journal", ""},
        {R"({"result": -1})", false, 0, "Failed to choose candidate vaai journal volume", ""},
        {"[1]", false, 0, "Failed to choose candidate vaai journal volume", ""},
        {R"({"result": 0})", false, 0, "Failed to choose candidate vaai journal volume", ""},
        {R"({"result": 1})", false, 0, "Volume space is insufficient", ""},
        {R"({"result": 2})", false, 1,
         "Failed to find any volume to hold VAAI journal. Skip changing VAAI root path", ""},
        {nullptr, false, 1,
         "Failed to find any volume to hold VAAI journal. Skip changing VAAI root path", ""},
        {R"({"result": 7})", false, 1, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.candidate != nullptr ? c.candidate : "none");
        node().ClearLog();
        // Both files are removed, or the volume_2 stored by the first case would be found again by
        // the later ones.
        node().Remove(kPowerSettings);
        node().Remove(kVaaiCandidate);
        if (c.candidate != nullptr) {
            node().WriteFile(kVaaiCandidate, c.candidate);
        }
        if (c.moveFails) {
            // The choice of a volume still works in this case and the change of the path is what
            // fails, which separates the two error messages.
            node().WriteFile(kPowerSettings, R"({"fail": ["QUELiSCSIEpJournalRootPathChange"]})");
        }
        EXPECT_EQ(c.result, HAMoveVaaiJournal());
        if (std::string(c.error).empty()) {
            EXPECT_TRUE(quelha_test::LogIs(node(), {}));
        } else {
            EXPECT_TRUE(quelha_test::LogIs(node(), {std::string("[HA-ERROR] ha: ") + c.error}));
        }
        if (std::string(c.journal).empty()) {
            // Two states mean that nothing was stored. Most cases leave no settings file, while
            // the case with the failing move has one, written by the test, without the journal
            // member.
            EXPECT_TRUE(
                !node().Exists(kPowerSettings) ||
                !quelha_test::ParseJson(node().ReadFile(kPowerSettings)).isMember("vaai_journal"));
        } else {
            EXPECT_EQ(
                c.journal,
                quelha_test::ParseJson(node().ReadFile(kPowerSettings))["vaai_journal"].asString());
        }
    }
}

// ---- WaitConfSyncDone ------------------------------------------------------------------------

TEST_F(BindActiveTest, ConfSyncWithoutTheSyncProcessesTimesOutAfterSixPasses) {
    const double start = quelenv::MonotonicNow();
    // The function returns nothing, so its outcome can be seen in the log and in the time it
    // takes. The binding gets no failure from it.
    WaitConfSyncDone();
    EXPECT_GE(quelenv::MonotonicNow() - start, 60.0);
    EXPECT_EQ(1, Count("WARN", "Timed out on synchronizing configurations"));
    EXPECT_EQ(0, Count("NOTICE", "Configurations are synchronized"));
    // Both processes are asked on every pass.
    int failures = 0;
    for (const std::string& message : quelha_test::LogMessages(node(), "ERROR", "ha")) {
        failures += message.rfind("Failed to get system sync event: ", 0) == 0 ? 1 : 0;
    }
    // Six passes with two processes each give 12 lines. A pass that stopped after the first
    // process had failed would give 6.
    EXPECT_EQ(12, failures);
}

// ---- DoBinding: failures ---------------------------------------------------------------------

class BindActiveFailureTest : public BindActiveTest {
  protected:
    void SetUp() override {
        BindActiveTest::SetUp();
        // The fake succeeds except for stopall while a marker file exists, when it exits with 3. A
        // test can thus make the stop fail and leave startall working, which the restore needs.
        node().InstallFakeTool(kRcVolume,
                               "if [ \"$1\" = stopall ] && [ -f \"${QUELHA_ROOT}/.platform/"
                               "rc.volume.stopall\" ]; then exit 3; fi\nexit 0");
        node().InstallFakeTool(kSpaceTool, "echo vg1");
        node().InstallFakeTool("/usr/quel/bin/quelvspace");
        Json::Value state;
        // These are the names the tests write to ha.conf, so lookups by name meet the right node.
        state["nodes"]["local"]["hostname"] = "node-a";
        state["nodes"]["remote"]["hostname"] = "node-b";
        node().SetNodeState(state);
    }

    // Switches between the two kinds of binding. Fresh stands for a new cluster, where this node
    // is stopped and restored on failure; otherwise a running cluster gains a passive and its
    // active must not be disturbed.
    void SetFresh(bool fresh) {
        node().SetNodeField("ha_status", fresh ? 4 : 1);
        node().SetNodeField("running", !fresh);
    }

    // Compares the first argument and ignores the rest, so --enum also matches a call made with
    // --enum -a.
    bool CalledWith(const std::string& tool, const std::string& arg) {
        for (const std::vector<std::string>& call : CallsOf(tool)) {
            if (!call.empty() && call[0] == arg) {
                return true;
            }
        }
        return false;
    }

    bool ServiceCall(const std::string& name, const char* key, const Json::Value& value) {
        for (const Json::Value& call : ServiceCalls()) {
            // JsonCpp compares the type along with the value, so the number 1 does not match true
            // or the text "1".
            if (call["call"] == name && call[key] == value) {
                return true;
            }
        }
        return false;
    }
};

TEST_F(BindActiveFailureTest, EachEarlyFailureFailsBinding) {
    struct Case {
        const char* name;
        bool fresh;
        std::function<void()> arrange;
        const char* error;
    };
    // The cases follow the run from the names through readiness, journal and volumes to the peer's
    // services, each one getting past the steps before it. Two of them are repeated with fresh set
    // to false, since the clean-up after the same error differs between the two kinds of binding.
    const std::vector<Case> cases = {
        {"no names", true, [] {}, "Failed to get local hostname"},
        {"same names", true, [this] { WriteNames("node-a", "node-a"); },
         "Local and remote hostnames are the same"},
        {"empty peer name", true, [this] { WriteNames("node-a", ""); },
         "Local or remote hostnames empty"},
        {"nodes never ready", true,
         [this] {
             WriteNames("node-a", "node-b");
             SetStatuses(3, 1);
         },
         "Failed to wait node ready"},
        {"nodes never ready, adding", false,
         [this] {
             WriteNames("node-a", "node-b");
             SetStatuses(3, 1);
         },
         "Failed to wait node ready"},
        {"no room for the journal", true,
         [this] {
             WriteNames("node-a", "node-b");
             SetStatuses(3, 3);
             node().WriteFile(kVaaiCandidate, R"({"result": 1})");
         },
         "Volume space is insufficient"},
        {"volumes do not stop", true,
         [this] {
             WriteNames("node-a", "node-b");
             SetStatuses(3, 3);
             // The empty file is the marker the fake volume script looks for, and the 3 in the
             // expected message is its exit code.
             node().WriteFile("/.platform/rc.volume.stopall", "");
         },
         "Failed to do rc.volume stopall, ret = 3"},
        {"peer never stops its services", true,
         [this] {
             // Names and statuses are good here, and the peer's service attribute is left unset.
             // The run thus gets as far as the wait for the peer and ends there.
             WriteNames("node-a", "node-b");
             SetStatuses(3, 3);
         },
         "Failed to wait remote services stopped"},
        {"peer never stops its services, adding", false,
         [this] {
             WriteNames("node-a", "node-b");
             SetStatuses(3, 3);
         },
         "Failed to wait remote services stopped"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const NodeRoot& root = node();
        // One node serves all the cases, so whatever an earlier run may have left has to go. An
        // old calls log, for instance, would make the check that no volume call was made fail for
        // an adding case.
        root.Remove(kHaConf);
        root.Remove("/.platform/progress.log");
        root.Remove("/.platform/calls.log");
        root.Remove(kServicesLog);
        root.Remove(kVaaiCandidate);
        root.Remove("/.platform/rc.volume.stopall");
        root.Remove(quelha_test::kLogDbPath);
        root.ClearLog();
        SetFresh(c.fresh);
        SetStatuses(3, 3);
        // Runs after the resets, so a case states just what differs from two ready nodes and an
        // empty configuration.
        c.arrange();

        DoBinding();

        // The specific reason and the general line must both appear, and once each, so a failure
        // is not reported again on the way out.
        EXPECT_EQ(1, Count("ERROR", c.error));
        EXPECT_EQ(1, Count("ERROR", "Failed to do binding"));
        const std::vector<std::string> progress = Progress();
        ASSERT_FALSE(progress.empty());
        // Step 8 is the last progress entry after a failure of either kind, however early the run
        // broke off.
        EXPECT_EQ("binding 8", progress.back());
        const std::vector<std::string> events = Events();
        ASSERT_FALSE(events.empty());
        if (c.fresh) {
            // Restored as a standalone server: volumes and services started again.
            EXPECT_TRUE(CalledWith(kRcVolume, "startall"));
            EXPECT_TRUE(ServiceCall("third_party_all", "on", 1));
            EXPECT_TRUE(ServiceCall("resume_all", "reason", "ha-stop-all-services"));
            EXPECT_TRUE(CalledWith(quelha_test::kRcHa, "start-allservices"));
            EXPECT_FALSE(root.Exists(kRunning));
        } else {
            // The running cluster's active is left alone.
            EXPECT_TRUE(CallsOf(kRcVolume).empty());
            EXPECT_TRUE(ServiceCalls().empty());
            EXPECT_FALSE(CalledWith(quelha_test::kRcHa, "stop-allservices"));
            EXPECT_FALSE(CalledWith(quelha_test::kRcHa, "stop"));
            // Adding a passive reports exactly one event, and it names the peer and not this node.
            EXPECT_EQ(1u, events.size());
            EXPECT_NE(std::string::npos, events.back().find("node-b"));
        }
        // The key seed never reaches a log line or a tool's arguments.
        for (const std::string& line : root.LogLines()) {
            // Both the log and the recorded arguments are searched after each case, so a new log
            // line or tool call that prints the configuration is caught on the failure paths as
            // well.
            EXPECT_EQ(std::string::npos, line.find("3141592653")) << line;
        }
        for (const std::vector<std::string>& call : root.Calls()) {
            for (const std::string& arg : call) {
                EXPECT_EQ(std::string::npos, arg.find("3141592653"));
            }
        }
    }
}

TEST_F(BindActiveFailureTest, FreshBindingStopsThisNodeBeforeWaitingForThePeer) {
    WriteNames("node-a", "node-b");
    SetFresh(true);
    SetStatuses(3, 3);
    DoBinding();
    EXPECT_EQ(1, Count("ERROR", "Failed to wait remote services stopped"));
    // 40 reads of the peer's attribute, 30 s apart after the first, and the last one's 30 s.
    const std::vector<std::string> expected = {"binding 1", "binding 2", "binding 8"};
    // Steps 1 and 2 are reached before the wait for the peer. Step 3 is missing because it follows
    // once the peer has stopped, as the construct tests below show.
    EXPECT_EQ(expected, Progress());
    EXPECT_TRUE(CalledWith(kRcVolume, "stopall"));
    // A value of 0 switches the third-party services off, and the restore later sends 1.
    EXPECT_TRUE(ServiceCall("third_party_all", "on", 0));
    EXPECT_TRUE(CalledWith(quelha_test::kRcHa, "stop-allservices"));
    // The marker must not outlive the run, even though the run ended in a failure.
    EXPECT_FALSE(node().Exists("/tmp/.ha.service.skip.for.binding"));
    EXPECT_TRUE(CalledWith(kSpaceTool, "--enum"));
    EXPECT_EQ(1, Count("WARN", "start DoBinding"));
}

TEST_F(BindActiveFailureTest, ActivateRunsTheBindingInAChild) {
    SetFresh(false);
    // The return value says that the child was started and nothing about the binding itself, which
    // fails here while the parent has already got its 1.
    EXPECT_EQ(1, HAActivate());
    // The child fails at once on the missing names; wait (real time, bounded) for its end.
    bool ended = false;
    // Here the test sleeps in real time, as the child is a separate process. With 4000 rounds of 5
    // milliseconds it gives up after some 20 seconds, and it ends sooner when the child does.
    for (int i = 0; i < 4000 && !ended; ++i) {
        const std::vector<std::string> progress = Progress();
        // Both signs are awaited, because the child writes them separately and a check between the
        // two writes would see one without the other.
        ended = !progress.empty() && progress.back() == "binding 8" &&
                Count("ERROR", "Failed to do binding") == 1;
        if (!ended) {
            usleep(5000);
        }
    }
    ASSERT_TRUE(ended);
    EXPECT_EQ(1, Count("ERROR", "Failed to get local hostname"));
    EXPECT_EQ(0, Count("ERROR", "Failed to fork to do binding"));
}

// ---- DoBinding: past the peer's services -----------------------------------------------------

class BindActivePeerTest : public BindActiveFailureTest {
  protected:
    void SetUp() override {
        BindActiveFailureTest::SetUp();
        // The peer has to be added before its root is used at the end of this method.
        AddPeer();
        // From here on the Pacemaker tools are the real ones, working on a configuration made for
        // node-a and node-b, so attributes that are set, read and deleted go through the actual
        // tools.
        quelha_test::InstallRealPacemakerTools(node());
        quelha_test::InstallPackageCrm(node());
        quelha_test::MakeCib(node(), {"node-a", "node-b"});
        WriteNames("node-a", "node-b");
        SetStatuses(3, 3);
        peer().MakeDir("/.platform/inbox");
    }
    void TearDown() override {
        // The environment outlives a single test. If CIB_file stayed set, the Pacemaker tools of a
        // later test would use this node's configuration file.
        unsetenv("CIB_file");
        BindActiveFailureTest::TearDown();
    }

    // The peer's binding child has stopped its services.
    void PeerStopped() { ASSERT_EQ(0, CibNodeAttrSet("node-b", "service", "stopped")); }

    // The peer drops out once the construct exchange starts: the exchange fails with an error
    // code, which is not retried.
    void PeerDropsAtConstruct() {
        // The status drops when the construct notice is logged, that is after the readiness check
        // has passed. Setting it earlier would end the run with the readiness error instead.
        node().WriteFile("/.platform/node.script.json",
                         R"({"steps": [{"after": "drbd construct remote", "count": 1,
                                        "nodes": {"remote": {"status": 1}}}]})");
    }

    bool PeerServiceAttrGone() {
        char value[128] = {0};
        // Takes an answer other than 0 to mean that the attribute is gone. The value itself is not
        // looked at.
        return CibNodeAttrGet("node-b", "service", value, sizeof(value)) != 0;
    }
};

TEST_F(BindActivePeerTest, AddingAPassiveWhoseConstructFailsLeavesTheActiveAlone) {
    SetFresh(false);
    // The attribute is set before the run begins, so the first read finds it and the wait for the
    // peer ends at once.
    PeerStopped();
    PeerDropsAtConstruct();
    DoBinding();

    EXPECT_EQ(1, Count("NOTICE", "Remote has stopped all services"));
    // The run deletes the attribute after reading it, so a later binding cannot mistake the old
    // value for a new report.
    EXPECT_TRUE(PeerServiceAttrGone());
    EXPECT_EQ(1, Count("NOTICE", "drbd construct remote"));
    EXPECT_EQ(1, CountPrefix("ERROR", "Failed to construct remote: "));
    EXPECT_EQ(1, Count("ERROR", "Failed to do binding"));
    // There is no step 1 or 2, since those belong to stopping this node, which is left out when a
    // passive is added to a running cluster.
    const std::vector<std::string> progress = {"binding 3", "binding 8"};
    EXPECT_EQ(progress, Progress());
    // The peer went into standby; this node, its resources, volumes and services did not.
    const Json::Value state = node().NodeState();
    EXPECT_TRUE(state["nodes"]["remote"]["standby"].asBool());
    EXPECT_FALSE(state["nodes"]["local"]["standby"].asBool());
    EXPECT_TRUE(CallsOf(kRcVolume).empty());
    // No call of crm means that the resources of the running cluster were not configured anew. The
    // two notices checked further down say the same from the side of the log.
    EXPECT_TRUE(CallsOf(std::string(quelha_test::kPackageBin) + "crm").empty());
    EXPECT_TRUE(CallsOf("/usr/quel/bin/quelvspace").empty());
    EXPECT_TRUE(ServiceCalls().empty());
    EXPECT_FALSE(CalledWith(quelha_test::kRcHa, "stop"));
    EXPECT_EQ(0, Count("NOTICE", "stop service/mount/drbd"));
    EXPECT_EQ(0, Count("NOTICE", "add basic crm resource"));
    const std::vector<std::string> events = Events();
    ASSERT_EQ(1u, events.size());
    EXPECT_NE(std::string::npos, events[0].find("node-b"));
    // The event carries the name of the cluster as well as that of the peer.
    EXPECT_NE(std::string::npos, events[0].find("pair-x"));
}

TEST_F(BindActivePeerTest, FreshBindingWhoseConstructFailsRestoresThisNode) {
    SetFresh(true);
    PeerStopped();
    PeerDropsAtConstruct();
    DoBinding();

    EXPECT_EQ(1, CountPrefix("ERROR", "Failed to construct remote: "));
    // Compared with adding a passive, steps 1 and 2 come first, because a new cluster stops this
    // node before it waits for the peer.
    const std::vector<std::string> progress = {"binding 1", "binding 2", "binding 3", "binding 8"};
    EXPECT_EQ(progress, Progress());
    // Both nodes went into standby and the base configuration was loaded.
    EXPECT_EQ(1, Count("NOTICE", "add basic crm resource"));
    EXPECT_FALSE(CallsOf(std::string(quelha_test::kPackageBin) + "crm").empty());
    // Exactly one call is expected, so the restore after the failure must not call this tool
    // again.
    const std::vector<std::vector<std::string>> vspace = {{"-stage-load", "before", "ha"}};
    EXPECT_EQ(vspace, CallsOf("/usr/quel/bin/quelvspace"));
    // Stopped for the binding, then started again.
    const std::vector<std::vector<std::string>> volumes = {{"stopall"}, {"startall"}};
    EXPECT_EQ(volumes, CallsOf(kRcVolume));
    EXPECT_TRUE(ServiceCall("third_party_all", "on", 0));
    EXPECT_TRUE(ServiceCall("third_party_all", "on", 1));
    EXPECT_TRUE(ServiceCall("resume_all", "reason", "ha-stop-all-services"));
    EXPECT_TRUE(CalledWith(quelha_test::kRcHa, "start-allservices"));
    // The temporary files of the run must be gone, so the restored node does not look like one
    // that is still in a cluster.
    EXPECT_FALSE(node().Exists(kRunning));
    EXPECT_FALSE(node().Exists("/tmp/.ha.conf"));
    EXPECT_FALSE(Events().empty());
}

// ---- The waits of the binding run ------------------------------------------------------------

TEST_F(BindActivePeerTest, PeerServicesAreAwaitedFortyTimes) {
    struct Case {
        const char* value;  // null: never set
        bool result;
        int reads;
    };
    // The value has to be exactly stopped. The entry stopping covers a peer that is still at work,
    // and stoppedx would pass if the comparison looked at the beginning alone.
    const std::vector<Case> cases = {{"stopped", true, 1},
                                     {nullptr, false, 40},
                                     {"stopping", false, 40},
                                     {"stoppedx", false, 40}};
    const std::string tool = std::string(quelha_test::kPackageBin) + "crm_attribute";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value != nullptr ? c.value : "never set");
        node().ClearLog();
        node().Remove("/.platform/calls.log");
        if (c.value != nullptr) {
            ASSERT_EQ(0, CibNodeAttrSet("node-b", "service", c.value));
        }
        const double start = quelenv::MonotonicNow();
        EXPECT_EQ(c.result, quelha_internal::BindWaitPeerServicesStopped("node-b"));
        int reads = 0;
        for (const std::vector<std::string>& call : CallsOf(tool)) {
            // Other calls of the same tool carry no --query and are left out, so the count shows
            // just how often the attribute was read.
            reads += std::find(call.begin(), call.end(), "--query") != call.end() ? 1 : 0;
        }
        EXPECT_EQ(c.reads, reads);
        // The reads are 30 seconds apart, and a failed wait sleeps once more after the last one.
        // Forty reads thus take 30 times 39 plus 30, or 1200 seconds, while a hit on the first
        // read needs no waiting at all.
        EXPECT_GE(quelenv::MonotonicNow() - start, 30.0 * (c.reads - 1) + (c.result ? 0 : 30));
        EXPECT_EQ(c.result ? 0 : 1, Count("ERROR", "Failed to wait remote services stopped"));
        // Seen once, the attribute is deleted; otherwise it stays as the peer set it.
        EXPECT_EQ(c.result || c.value == nullptr, PeerServiceAttrGone());
        // Clears the value left by a failed case, so the next one starts without the attribute.
        CibNodeAttrDel("node-b", "service");
    }
}

TEST_F(BindActiveTest, LocalOnlineGivesUpAfter4802Checks) {
    const double start = quelenv::MonotonicNow();
    EXPECT_FALSE(quelha_internal::BindBringLocalOnline());
    // The checks are one second apart, so 4802 of them have 4801 gaps.
    EXPECT_GE(quelenv::MonotonicNow() - start, 4801.0);
    // Before the 1st, 31st, ... 4801st check.
    EXPECT_EQ(161, Count("NOTICE", "waiting local online"));
    EXPECT_EQ(1, Count("NOTICE", "online myself"));
    EXPECT_EQ(1, Count("ERROR", "Timed out on waiting online"));
    // The timeout does not take the node offline again. Undoing that is left to the caller.
    EXPECT_TRUE(node().NodeState()["nodes"]["local"]["online"].asBool());
    const std::vector<std::string> progress = {"binding 5"};
    EXPECT_EQ(progress, Progress());
    // The web server is restarted after the wait has succeeded, so a timeout must leave the
    // services untouched.
    EXPECT_TRUE(ServiceCalls().empty());
}

TEST_F(BindActiveTest, LocalOnlineOnceTheLastResourceRunsRestartsTheWebServer) {
    // The third notice comes before the 61st check, as they are logged at 1, 31 and 61. The
    // resource appears at that point, and a count of exactly 3 shows that the wait ended before
    // check 91.
    node().WriteFile("/.platform/node.script.json",
                     R"({"steps": [{"after": "waiting local online", "count": 3,
                                    "nodes": {"local": {"resources": ["DUMMY_END"]}}}]})");
    EXPECT_TRUE(quelha_internal::BindBringLocalOnline());
    EXPECT_EQ(3, Count("NOTICE", "waiting local online"));
    const std::vector<Json::Value> calls = ServiceCalls();
    ASSERT_EQ(1u, calls.size());
    EXPECT_EQ("restart", calls[0]["call"].asString());
    EXPECT_EQ("nginx", calls[0]["service"].asString());

    // A web server that cannot be restarted does not stop the binding.
    node().ClearLog();
    // The content is an array where the services are expected, which makes the restart fail. The
    // call must still return true and log a warning instead of an error.
    node().WriteFile("/.platform/services.json", "[1]");
    EXPECT_TRUE(quelha_internal::BindBringLocalOnline());
    EXPECT_EQ(1, Count("WARN", "Failed to restart service [nginx]"));
}

TEST_F(BindActiveTest, PeerOnlineGivesUpAfter601Checks) {
    SetStatuses(3, 1);
    const double start = quelenv::MonotonicNow();
    EXPECT_FALSE(quelha_internal::BindWaitPeerOnline());
    // With 601 checks one second apart there are 600 gaps, and 600 / 30 + 1 gives the 21 notices
    // expected next.
    EXPECT_GE(quelenv::MonotonicNow() - start, 600.0);
    EXPECT_EQ(21, Count("NOTICE", "Waiting remote online"));
    EXPECT_EQ(1, Count("ERROR", "Timed out on waiting remote online"));
}

TEST_F(BindActiveTest, PeerOnlineNeedsBothNodesAtThree) {
    struct Case {
        int local;
        int remote;
        bool result;
    };
    // A status of 4 is not enough here, on either side, although HAWaitNodeReady accepts it at the
    // start of the binding. Such a pair waits until the timeout, hence the 21 notices below.
    for (const Case& c : std::vector<Case>{{3, 3, true}, {4, 3, false}, {3, 4, false}}) {
        SCOPED_TRACE(std::to_string(c.local) + "/" + std::to_string(c.remote));
        node().ClearLog();
        SetStatuses(c.local, c.remote);
        EXPECT_EQ(c.result, quelha_internal::BindWaitPeerOnline());
        EXPECT_EQ(c.result ? 1 : 21, Count("NOTICE", "Waiting remote online"));
    }
    // The peer comes up during the wait.
    node().ClearLog();
    SetStatuses(3, 1);
    // The second notice belongs to the 31st check. The peer reaches 3 at that point, and the count
    // of 2 shows that the wait ended before the notice at check 61.
    node().WriteFile("/.platform/node.script.json",
                     R"({"steps": [{"after": "Waiting remote online", "count": 2,
                                    "nodes": {"remote": {"status": 3}}}]})");
    EXPECT_TRUE(quelha_internal::BindWaitPeerOnline());
    EXPECT_EQ(2, Count("NOTICE", "Waiting remote online"));
}

}  // namespace
