// Split brain (unit "ha"): the role markers and the reboot of this node, the "SBSROLE " message
// in the peer's inbox byte for byte, the refused roles, and the split-brain unbind in a child.
#include <gtest/gtest.h>
#include <json/json.h>

#include <errno.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <quelha/ha_split_brain.h>

#include "eventdb_support.h"
#include "log_support.h"
#include "message_support.h"
#include "node_root.h"
#include "rc_ha_support.h"
#include "records_support.h"

namespace {

using quelha_test::Blanks;
using quelha_test::LogIs;
using quelha_test::PeerSendTest;
using quelha_test::Put;
using quelha_test::Terminated;

const char kActiveMarker[] = "/var/lib/ha/previous_role_active";
const char kPassiveMarker[] = "/var/lib/ha/previous_role_passive";
const char kPowerLog[] = "/.platform/power.log";
// The whole line the power log holds for one reboot, so a change in its flags fails the tests as
// well as a missing reboot.
const char kReboot[] = "{\"flags\":0,\"reboot\":1}";

// Fixture for a node that has a peer. Its SetUp hides the one of PeerSendTest, which therefore has
// to be called explicitly, and first, before the peer is added. Tests of a node without a peer
// take the peer's configuration away again.
class SplitBrainTest : public PeerSendTest {
  protected:
    void SetUp() override {
        PeerSendTest::SetUp();
        AddPeer();
        setenv("QUELHA_TIME_SCALE", "0.0001", 1);
    }

    // Gives one entry per reboot in the order of the log. A log that does not exist counts as no
    // reboot, so tests can also ask after a call that must not reboot.
    std::vector<std::string> Reboots() {
        return quelha_test::TextLines(node().Exists(kPowerLog) ? node().ReadFile(kPowerLog) : "");
    }
};

// The "SBSROLE " message as the peer must receive it: 80 blank-filled bytes, the text with its
// terminator at 16, the line feed that ends a message without attachment.
std::string RoleMessage(const std::string& text) {
    // For "Passive true" the 12 characters take bytes 16 to 27, the terminator byte 28, and blanks
    // stay up to byte 79. The line feed is byte 80, which makes 81 bytes in all. Bytes 8 to 15
    // stay blank.
    std::string frame = Blanks(80);
    Put(frame, 0, "SBSROLE ");
    Put(frame, 16, Terminated(text));
    return frame + "\n";
}

// One role that both setters must refuse, with the single log line expected for it. The role can
// be null, so print the name, not the role, when a case fails.
struct RefusedRole {
    const char* name;
    const char* role;
    const char* log;
};

// The local and the remote test walk the same list, so both setters are held to the same checks
// and the same log texts. The list is built at the first call and lives until the program ends,
// which keeps the returned reference valid.
const std::vector<RefusedRole>& RefusedRoles() {
    // Null and empty are reported as an invalid argument. Other texts are compared exactly, with
    // case and blanks, and are repeated in the log as given, including the trailing blank of
    // "Active ".
    static const std::vector<RefusedRole> roles = {
        {"null", nullptr, "[HA-ERROR] ha: Invalid argument"},
        {"empty", "", "[HA-ERROR] ha: Invalid argument"},
        {"lower case", "active", "[HA-ERROR] ha: Error parameter: active"},
        {"lower case passive", "passive", "[HA-ERROR] ha: Error parameter: passive"},
        {"a blank after it", "Active ", "[HA-ERROR] ha: Error parameter: Active "},
        {"another role", "Standby", "[HA-ERROR] ha: Error parameter: Standby"},
    };
    return roles;
}

TEST_F(SplitBrainTest, LocalRoleRefusesABadRoleBeforeItChangesAnything) {
    for (const RefusedRole& r : RefusedRoles()) {
        SCOPED_TRACE(r.name);
        // LogIs compares the whole log, so the line of the preceding role has to go first.
        node().ClearLog();
        // The flag 1 asks for the peer's removal. The empty inbox below thus shows that the role
        // is checked before the peer is contacted.
        EXPECT_EQ(-1, SBSetLocalRole(r.role, 1));
        EXPECT_TRUE(LogIs(node(), {r.log}));
    }
    EXPECT_FALSE(node().Exists(kActiveMarker));
    EXPECT_FALSE(node().Exists(kPassiveMarker));
    EXPECT_TRUE(Reboots().empty());
    EXPECT_TRUE(Messages().empty());
}

TEST_F(SplitBrainTest, ActiveWithoutUnbindRebootsWithoutTouchingThePeer) {
    const Json::Value before = node().NodeState();
    // The flag is not a plain truth value: 2 must act like 0, and only the 1 used in the other
    // tests asks for the unbind.
    for (int flag : {0, 2}) {
        SCOPED_TRACE(flag);
        // Without this the second round would find the marker of the first one and prove nothing.
        node().Remove(kActiveMarker);
        node().ClearLog();
        EXPECT_EQ(0, SBSetLocalRole("Active", flag));
        EXPECT_TRUE(node().Exists(kActiveMarker));
        // The marker has no content; which of the two files exists tells the role.
        EXPECT_EQ("", node().ReadFile(kActiveMarker));
        EXPECT_TRUE(LogIs(
            node(), {"[HA-WARN] ha: SB: Set local role: Active, need unbind remote = false"}));
    }
    EXPECT_FALSE(node().Exists(kPassiveMarker));
    // The power log is not emptied between the rounds, so the two calls leave two entries.
    EXPECT_EQ((std::vector<std::string>{kReboot, kReboot}), Reboots());
    EXPECT_TRUE(Messages().empty());
    // Comparing the whole state shows that the cluster manager's view of both nodes is unchanged,
    // not just the peer's entry.
    EXPECT_EQ(before, node().NodeState());
}

TEST_F(SplitBrainTest, ActiveWithUnbindRemovesThePeerFirst) {
    // Put here so that its absence at the end shows that unbinding took it away.
    node().WriteFile("/var/lib/ha/ip.remote", "10.0.0.2\n");
    EXPECT_EQ(0, SBSetLocalRole("Active", 1));
    EXPECT_TRUE(node().Exists(kActiveMarker));
    EXPECT_TRUE(node().LogContains("[HA-WARN] ha:"));
    EXPECT_TRUE(node().LogContains("SB: Set local role: Active, need unbind remote = true"));
    // The peer is removed from the cluster manager with the split brain as its reason, and told.
    const Json::Value remote = node().NodeState()["nodes"]["remote"];
    EXPECT_TRUE(remote["removed"].asBool());
    EXPECT_EQ("Split Brain", remote["removal_reason"].asString());
    bool notified = false;
    // Other messages may be sent along with this one, so the loop looks for one match. "Split
    // Brain" has 11 characters, and with its terminator fills bytes 8 to 19. Comparing the
    // terminator too keeps a longer reason with the same beginning from matching.
    for (const std::string& message : SentMessages()) {
        if (message.compare(0, 8, "RMREMOTE") == 0 &&
            message.compare(8, 12, Terminated("Split Brain")) == 0) {
            notified = true;
        }
    }
    EXPECT_TRUE(notified);
    EXPECT_FALSE(node().Exists("/var/lib/ha/ip.remote"));
    EXPECT_EQ((std::vector<std::string>{kReboot}), Reboots());
}

TEST_F(SplitBrainTest, PassiveNeverUnbindsThePeer) {
    const Json::Value before = node().NodeState();
    // The flag is 1 and the log line repeats it as true, yet for the passive role it has no
    // effect: the inbox stays empty and the node state stays equal to the copy taken before.
    EXPECT_EQ(0, SBSetLocalRole("Passive", 1));
    EXPECT_TRUE(node().Exists(kPassiveMarker));
    EXPECT_FALSE(node().Exists(kActiveMarker));
    EXPECT_TRUE(
        LogIs(node(), {"[HA-WARN] ha: SB: Set local role: Passive, need unbind remote = true"}));
    EXPECT_EQ((std::vector<std::string>{kReboot}), Reboots());
    EXPECT_TRUE(Messages().empty());
    EXPECT_EQ(before, node().NodeState());
}

TEST_F(SplitBrainTest, AMarkerThatCannotBeWrittenRebootsNothing) {
    // The inner folder goes first so that the outer one is empty when it is removed. With the
    // folder gone, neither marker can be created.
    node().Remove("/var/lib/ha/sync");
    node().Remove("/var/lib/ha");
    EXPECT_EQ(-1, SBSetLocalRole("Active", 1));
    EXPECT_EQ(-1, SBSetLocalRole("Passive", 0));
    // The role is logged before the marker is tried, and a failed marker ends the call. For
    // "Active" with flag 1 this means that the peer is neither told nor removed, since a node that
    // cannot record its role must not go on to reboot.
    EXPECT_TRUE(
        LogIs(node(), {"[HA-WARN] ha: SB: Set local role: Active, need unbind remote = true",
                       "[HA-ERROR] ha: Failed to set SB role active",
                       "[HA-WARN] ha: SB: Set local role: Passive, need unbind remote = false",
                       "[HA-ERROR] ha: Failed to set SB role passive"}));
    EXPECT_TRUE(Reboots().empty());
    EXPECT_TRUE(Messages().empty());
}

TEST_F(SplitBrainTest, RemoteRoleSendsTheRoleMessage) {
    struct Case {
        const char* role;
        int flag;
        const char* text;
    };
    // The flag travels as a word: 1 becomes "true", while 0 and 2 both become "false", the same
    // reading of the flag as in the local setter.
    const std::vector<Case> cases = {
        {"Passive", 1, "Passive true"},
        {"Active", 0, "Active false"},
        {"Active", 2, "Active false"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(0, SBSetRemoteRole(c.role, c.flag)) << c.text;
    }
    const std::vector<std::string> sent = SentMessages();
    // The loop below indexes both lists by the same number, so a differing count has to stop the
    // test here.
    ASSERT_EQ(cases.size(), sent.size());
    for (size_t i = 0; i < cases.size(); ++i) {
        EXPECT_BYTES(sent[i], RoleMessage(cases[i].text));
    }
    EXPECT_TRUE(LogIs(node(), {}));
}

TEST_F(SplitBrainTest, RemoteRoleRefusesARoleThePeerWouldRefuse) {
    for (const RefusedRole& r : RefusedRoles()) {
        SCOPED_TRACE(r.name);
        node().ClearLog();
        EXPECT_EQ(-1, SBSetRemoteRole(r.role, 1));
        EXPECT_TRUE(LogIs(node(), {r.log}));
    }
    // A text that the message could only hold cut, without its flag.
    node().ClearLog();
    // Between offset 16 and the end of the 80 bytes there is room for 64 bytes, terminator
    // included. The 70 characters do not fit even before the flag is added. The log still shows
    // the role in full.
    const std::string longRole = quelha_test::LongText(70);
    EXPECT_EQ(-1, SBSetRemoteRole(longRole.c_str(), 1));
    EXPECT_TRUE(LogIs(node(), {"[HA-ERROR] ha: Error parameter: " + longRole}));
    EXPECT_TRUE(Messages().empty());
}

TEST_F(SplitBrainTest, RemoteRoleWithoutAPeerIsNotSent) {
    // The role itself is valid here, so the call passes the role check and fails only at sending,
    // with a different message from that of a refused role.
    node().Remove("/.platform/hacore.conf");
    EXPECT_EQ(-1, SBSetRemoteRole("Active", 1));
    EXPECT_TRUE(LogIs(node(), {"[HA-ERROR] ha: Failed to send ais msg"}));
    EXPECT_TRUE(Messages().empty());
}

// The event log's messages without the "[host] " prefix, oldest first.
std::vector<std::string> Events(const quelha_test::NodeRoot& root) {
    return quelha_test::EventMessages(root);
}

TEST_F(SplitBrainTest, HandleSplitBrainUnbindsThisNodeInAChild) {
    // A node of a bound pair, the package's rc.ha in place.
    quelha_test::InstallRcHa(node());
    node().MakeDir("/var/run/ha");
    // The names come back in the event checked below: node-a as the server that left, pair-x as
    // the cluster it left.
    node().WriteFile("/usr/quel/etc/packages/Pairvault/ha.conf",
                     "local_server_name=node-a\nremote_server_name=node-b\nha_hostname=pair-x\n"
                     "host0=node-a\nhost1=node-b\n",
                     0600);
    node().WriteFile("/var/lib/ha/previous_role_active", "");
    // Makes this process the parent of orphaned descendants. If the worker is detached through a
    // process in between, waitpid can still collect it here; otherwise it would pass to init and
    // the wait would fail.
    ASSERT_EQ(0, prctl(PR_SET_CHILD_SUBREAPER, 1));
    // Success is 1 here, unlike the role setters, which return 0.
    EXPECT_EQ(1, HAHandleSB());
    // The parent is back at once; the child unbinds this node with a reboot and exits with 0.
    int status = -1;
    pid_t pid;
    // Waits for whichever child ends, and again when a signal interrupts the wait. Another error
    // leaves pid negative, which the assertion after the loop catches before status is used.
    do {
        pid = waitpid(-1, &status, 0);
    } while (pid < 0 && errno == EINTR);
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(0, WEXITSTATUS(status));
    // Read only after the child has ended, so that its log lines, its event and its reboot entry
    // are complete.
    const std::vector<std::string> lines = node().LogLines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ("[HA-WARN] ha: Handle split brain", quelha_test::WithoutLineNumber(lines[0]));
    EXPECT_EQ(1, quelha_test::CountLogMessages(node(), "WARN", "ha", "HAUnbindLocal"));
    // Unbound for the split brain: its event, the cluster's files swept, the reboot.
    EXPECT_EQ(std::vector<std::string>{"Server [node-a] left cluster [pair-x]: Split Brain"},
              Events(node()));
    EXPECT_FALSE(node().Exists("/var/lib/ha/previous_role_active"));
    // Exactly one entry: the child does the reboot, and the parent must not add a second.
    EXPECT_EQ((std::vector<std::string>{kReboot}), Reboots());
}

}  // namespace
