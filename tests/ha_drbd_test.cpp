// DRBD resources of the replicated spaces (unit "ha_drbd"): the command wrappers with their
// argument vectors and guards, the status record and its brief states, the naming of
// resources, the minor table and the resource count, the metadata sizes and loop devices.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/fs.h>
#include <linux/loop.h>
#include <stdio.h>
#include <string.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <json/json.h>

#include <quelha/ha_drbd.h>
#include <quelplatform/hacore.h>
#include <quelplatform/qlibc.h>
#include <quelplatform/storage.h>

#include "drbd_support.h"
#include "golden_support.h"
#include "internal/ha_drbd_internal.h"
#include "log_support.h"
#include "node_root.h"
#include "read_only_support.h"
#include "records_support.h"

namespace {

using quelha_test::kDrbdadm;
using quelha_test::kDrbdsetup;
using quelha_test::LogIs;
using quelha_test::NodeRootTest;
using quelha_test::SetDrbdState;
using quelha_test::UpResource;
using Calls = std::vector<std::vector<std::string>>;

// The two questions the guards put to drbdadm before a command runs. A wrapper that needs the
// resource merely defined asks the first; one that needs it running asks the first and then the
// second. The expected call lists below are put together from these two, in that order.
const std::vector<std::string> kDefined = {kDrbdadm, "sh-resource", "md2"};
const std::vector<std::string> kRole = {kDrbdadm, "role", "md2"};

// Gives a test its own node root with the DRBD tools installed in it. What the tools answer comes
// from the state handed to SetDrbdState, and what they were called with is read back through
// node().Calls(), so a test sets a state, runs the code and compares both the result and the
// calls.
class DrbdTest : public NodeRootTest {
  protected:
    void SetUp() override {
        // The base goes first because the tools are installed into the node root that it provides.
        NodeRootTest::SetUp();
        quelha_test::InstallDrbdTools(node());
    }
    // md2 (minor 2) up as the healthy primary of a pair, with the failures asked for.
    void SetMd2Up(const Json::Value& fail = Json::Value(Json::objectValue)) {
        // The state is built from nothing on each call, so a failure given to an earlier call is
        // gone unless it is passed again. Keys of the failure map are the start of a command line
        // and values are exit statuses, for instance "drbdadm secondary" with 1.
        Json::Value state;
        state["resources"]["md2"] = UpResource(2);
        state["fail"] = fail;
        SetDrbdState(node(), state);
    }
    void SetMd2Down() {
        Json::Value state;
        state["resources"]["md2"] = UpResource(2);
        // The resource keeps its entry and merely stops running. That is a different case from
        // having no entry: here sh-resource still succeeds and role is asked next, while without
        // the entry the guards stop at sh-resource.
        state["resources"]["md2"]["up"] = false;
        SetDrbdState(node(), state);
    }
    // Dropping the log file makes the next Calls() start from nothing, so setup and earlier steps
    // do not show in the comparison that follows.
    void ClearCalls() { node().Remove("/.platform/calls.log"); }
};

// ---- Command wrappers ------------------------------------------------------------------------

struct WrapperCase {
    const char* name;
    // Held as a function so that the wrapper runs inside the loop, after the state and both logs
    // have been set up for its case, and not while the table is being built.
    std::function<int()> run;
    Calls calls;  // the guard's commands and the command
};

std::vector<WrapperCase> WrapperCases() {
    // What the stricter guard asks: first whether the resource is defined, then whether it runs.
    // Wrappers that only need a definition use the first question alone.
    const Calls running = {kDefined, kRole};
    // The guard list is taken by value, so adding the command leaves the shared list as it was for
    // the next row. Calls can be nested: the row of DRBDCmdDisconnect adds cstate to the guard and
    // then disconnect, which gives four expected calls.
    auto with = [](Calls guard, std::vector<std::string> command) {
        guard.push_back(command);
        return guard;
    };
    // The rows fall into three groups: those behind the running guard, those behind the defined
    // guard (connect, its discard form and the drbdsetup detach), and those without a guard
    // (create-md, new-current-uuid, new-resource and sh-new-minor). The three Extra forms here
    // take a minor and a name: the minor goes to drbdsetup, the name goes to the guard and the
    // log.
    return {
        {"DRBDCmdPrimary", [] { return DRBDCmdPrimary("md2"); },
         with(running, {kDrbdadm, "primary", "md2", "--force"})},
        {"DRBDCmdSecondary", [] { return DRBDCmdSecondary("md2"); },
         with(running, {kDrbdadm, "secondary", "md2"})},
        {"DRBDCmdSecondaryExtra", [] { return DRBDCmdSecondaryExtra("2", "md2"); },
         with(running, {kDrbdsetup, "secondary", "2"})},
        {"DRBDCmdConnect", [] { return DRBDCmdConnect("md2"); },
         with({kDefined}, {kDrbdadm, "connect", "md2"})},
        {"DRBDCmdDisconnectExtra", [] { return DRBDCmdDisconnectExtra("2", "md2"); },
         with({kDefined}, {kDrbdsetup, "detach", "2", "--force"})},
        {"DRBDCmdConnectDiscardMyData", [] { return DRBDCmdConnectDiscardMyData("md2"); },
         with({kDefined}, {kDrbdadm, "connect", "--discard-my-data", "md2"})},
        {"DRBDCmdCreateMD",
         [] { return DRBDCmdCreateMD("md2"); },
         {{kDrbdadm, "create-md", "md2"}}},
        {"DRBDCmdPauseSync", [] { return DRBDCmdPauseSync("md2"); },
         with(running, {kDrbdadm, "pause-sync", "md2"})},
        {"DRBDCmdPauseSyncExtra", [] { return DRBDCmdPauseSyncExtra("2", "md2"); },
         with(running, {kDrbdsetup, "pause-sync", "2"})},
        {"DRBDCmdResumeSync", [] { return DRBDCmdResumeSync("md2"); },
         with(running, {kDrbdadm, "resume-sync", "md2"})},
        {"DRBDCmdNewUUID",
         [] { return DRBDCmdNewUUID("md2"); },
         {{kDrbdadm, "new-current-uuid", "--clear-bitmap", "md2"}}},
        {"DRBDCmdResize", [] { return DRBDCmdResize("md2"); },
         with(running, {kDrbdadm, "--", "--assume-clean", "resize", "md2"})},
        {"DRBDCmdNewResource",
         [] { return DRBDCmdNewResource("md2"); },
         {{kDrbdadm, "new-resource", "md2"}}},
        {"DRBDCmdSHNewMinor",
         [] { return DRBDCmdSHNewMinor("md2"); },
         {{kDrbdadm, "sh-new-minor", "md2"}}},
        {"DRBDCmdAttach", [] { return DRBDCmdAttach("md2"); },
         with(running, {kDrbdadm, "attach", "md2"})},
        {"DRBDCmdDisconnect", [] { return DRBDCmdDisconnect("md2"); },
         with(with(running, {kDrbdadm, "cstate", "md2"}),
              {kDrbdadm, "disconnect", "md2", "--force"})},
    };
}

// The state and both logs are made new for each row, because commands such as secondary or
// disconnect could otherwise leave a state in which the next row's guard or command acts
// differently.
TEST_F(DrbdTest, EveryWrapperRunsItsArgumentVectorAfterItsGuard) {
    for (const WrapperCase& c : WrapperCases()) {
        SCOPED_TRACE(c.name);
        SetMd2Up();
        ClearCalls();
        node().ClearLog();
        EXPECT_EQ(0, c.run());
        EXPECT_EQ(c.calls, node().Calls());
        // LogIs compares the whole log, so this also shows that a guard that passes and a command
        // that succeeds add no line beside the wrapper's own notice.
        EXPECT_TRUE(LogIs(node(), {std::string("[HA-NOTICE] ha_drbd: ") + c.name + ": md2"}));
    }
}

// Bringing up what is up and taking down what is down both count as success. The test walks one
// resource through down, up, up, down, up, down; it relies on the tools remembering the state that
// the previous command left.
TEST_F(DrbdTest, UpAndDownRunOnlyWhenTheResourceIsNotAlreadyThere) {
    SetMd2Down();
    EXPECT_EQ(0, DRBDCmdDown("md2"));
    EXPECT_EQ(0, DRBDCmdDownExtra("md2"));
    // Both forms of down ask whether the resource is defined and runs, learn that it does not run,
    // and return 0 without a command of their own.
    EXPECT_EQ((Calls{kDefined, kRole, kDefined, kRole}), node().Calls());
    ClearCalls();
    EXPECT_EQ(0, DRBDCmdUp("md2"));
    EXPECT_EQ((Calls{kDefined, kRole, {kDrbdadm, "up", "md2"}}), node().Calls());
    ClearCalls();
    EXPECT_EQ(0, DRBDCmdUp("md2"));
    // The second up finds the resource running after the first one, so the two questions are all
    // that is asked.
    EXPECT_EQ((Calls{kDefined, kRole}), node().Calls());
    ClearCalls();
    EXPECT_EQ(0, DRBDCmdDownExtra("md2"));
    // The drbdsetup form of down is given the resource name, unlike the other Extra forms, which
    // hand drbdsetup a minor.
    EXPECT_EQ((Calls{kDefined, kRole, {kDrbdsetup, "down", "md2"}}), node().Calls());
    ClearCalls();
    EXPECT_EQ(0, DRBDCmdUp("md2"));
    EXPECT_EQ(0, DRBDCmdDown("md2"));
    EXPECT_EQ(
        (Calls{
            kDefined, kRole, {kDrbdadm, "up", "md2"}, kDefined, kRole, {kDrbdadm, "down", "md2"}}),
        node().Calls());
}

TEST_F(DrbdTest, GuardsRefuseWithoutRunningTheCommand) {
    // Not defined at all: the "defined" guard and the "running" guard both refuse.
    node().ClearLog();
    EXPECT_EQ(-1, DRBDCmdConnect("md2"));
    EXPECT_EQ(-1, DRBDCmdUp("md2"));
    EXPECT_EQ(-1, DRBDCmdPrimary("md2"));
    // Three wrappers, three questions: once sh-resource says no, role is not asked, so even the
    // running guard stops after one call here.
    EXPECT_EQ((Calls{kDefined, kDefined, kDefined}), node().Calls());
    // The two guards refuse with different lines. The defined guard, and DRBDCmdUp with it, logs
    // an ERROR; the running guard logs a WARN that names the resource. Both come after the
    // wrapper's own notice.
    EXPECT_TRUE(LogIs(node(), {
                                  "[HA-NOTICE] ha_drbd: DRBDCmdConnect: md2",
                                  "[HA-ERROR] ha_drbd: Resource does not exist",
                                  "[HA-NOTICE] ha_drbd: DRBDCmdUp: md2",
                                  "[HA-ERROR] ha_drbd: Resource does not exist",
                                  "[HA-NOTICE] ha_drbd: DRBDCmdPrimary: md2",
                                  "[HA-WARN] ha_drbd: Resource md2 is neither existing nor running",
                              }));
    // Defined but down: only the "running" guard refuses.
    SetMd2Down();
    ClearCalls();
    EXPECT_EQ(-1, DRBDCmdSecondary("md2"));
    EXPECT_EQ(-1, DRBDCmdAttach("md2"));
    EXPECT_EQ((Calls{kDefined, kRole, kDefined, kRole}), node().Calls());
    // This query answers 0 or 1 and not the -1 of the wrappers, so its result can be used directly
    // as a condition.
    EXPECT_EQ(0, HADrbdResIsRunning("md2"));
    SetMd2Up();
    EXPECT_EQ(1, HADrbdResIsRunning("md2"));
}

// A command that ran and failed is reported as the wait status of the child, which holds the exit
// status in its second byte. Exit 1 becomes 1 * 256 = 256 and exit 3 becomes 768. That keeps a
// failed command apart from a guard's refusal, which is -1.
TEST_F(DrbdTest, AFailingCommandGivesTheRawWaitStatus) {
    Json::Value fail;
    fail["drbdadm secondary"] = 1;
    fail["drbdsetup pause-sync"] = 3;
    SetMd2Up(fail);
    EXPECT_EQ(256, DRBDCmdSecondary("md2"));
    EXPECT_EQ(3 * 256, DRBDCmdPauseSyncExtra("2", "md2"));
    EXPECT_TRUE(node().LogContains("/usr/bin/drbdadm secondary md2"));
}

// The first form asks DRBD to take the new space as clean, the second only assumes that the peer
// has the space. The second runs when the first ends with an error, and the result is then that of
// the second.
TEST_F(DrbdTest, ResizeTriesThePeerHasSpaceFormOnlyWhenTheFirstFails) {
    Json::Value fail;
    fail["drbdadm -- --assume-clean resize md2"] = 1;
    SetMd2Up(fail);
    // The first form failed, yet the result is 0, since the second form succeeded.
    EXPECT_EQ(0, DRBDCmdResize("md2"));
    EXPECT_EQ((Calls{kDefined,
                     kRole,
                     {kDrbdadm, "--", "--assume-clean", "resize", "md2"},
                     {kDrbdadm, "--", "--assume-peer-has-space", "resize", "md2"}}),
              node().Calls());
    fail["drbdadm -- --assume-peer-has-space resize md2"] = 2;
    SetMd2Up(fail);
    // With both forms failing the result tells which one is reported: 512 is exit status 2 of the
    // second form, where the first would have given 256.
    EXPECT_EQ(512, DRBDCmdResize("md2"));
}

// A resource in the StandAlone state has no connection to drop, so the wrapper takes the answer of
// cstate as enough and returns 0 without running disconnect.
TEST_F(DrbdTest, DisconnectOfAStandAloneResourceOnlyAsksItsState) {
    Json::Value state;
    state["resources"]["md2"] = UpResource(2, "Primary", "Unknown", "StandAlone");
    SetDrbdState(node(), state);
    EXPECT_EQ(0, DRBDCmdDisconnect("md2"));
    EXPECT_EQ((Calls{kDefined, kRole, {kDrbdadm, "cstate", "md2"}}), node().Calls());
}

TEST_F(DrbdTest, CreateMDForceCreatesInternalMetadata) {
    SetMd2Down();
    // The setting in this file switches DRBDCmdCreateMD to its forced form, which also logs a
    // notice of its own. As in the plain form, no guard comes before it.
    node().WriteFile("/etc/quelinfo.conf", "support_ha_internal_metadata=yes\n");
    EXPECT_EQ(1, QUELDrbdSupportInternalMetadata());
    EXPECT_EQ(0, DRBDCmdCreateMD("md2"));
    EXPECT_EQ((Calls{{kDrbdadm, "--", "--force", "create-md", "md2"}}), node().Calls());
    EXPECT_TRUE(LogIs(node(), {"[HA-NOTICE] ha_drbd: DRBDCmdCreateMD for internal metadata: md2"}));
    // The value has to be exactly yes. A longer text that begins with yes, another value and a
    // file without the key all leave internal metadata off.
    for (const char* text : {"support_ha_internal_metadata=yes please\n",
                             "support_ha_internal_metadata=no\n", "other=yes\n"}) {
        node().WriteFile("/etc/quelinfo.conf", text);
        EXPECT_EQ(0, QUELDrbdSupportInternalMetadata()) << text;
    }
}

TEST_F(DrbdTest, ANameThatIsNoResourceNameNeverReachesACommand) {
    // These names would change meaning if they were put into a command line or a path: a
    // separator, a blank, a leading dash that reads as an option, a step to the parent folder, a
    // line end. The empty name and one with a dot are refused by the same rule.
    const char* const names[] = {"", "md2;reboot", "../md2", "md 2", "-c/etc/x", "md2\n", "md.2"};
    for (const char* name : names) {
        SCOPED_TRACE(name);
        // Cleared for each name, so that the ERROR line looked for at the end of the pass was
        // logged for this name and not for an earlier one.
        node().ClearLog();
        EXPECT_EQ(-1, DRBDCmdUp(name));
        EXPECT_EQ(-1, DRBDCmdPrimary(name));
        // A name that cannot be a resource is answered as not running, since this query has no
        // error value.
        EXPECT_EQ(0, HADrbdResIsRunning(name));
        HA_DRBD_STATUS status;
        EXPECT_EQ(-1, DRBDCmdGetStatus(name, &status));
        EXPECT_EQ(-1, DRBDCmdIsResourceAttached(name));
        EXPECT_EQ(-1, HADrbdSetupMetaLoop(name));
        EXPECT_TRUE(node().LogContains("[HA-ERROR] ha_drbd:"));
    }
    EXPECT_EQ(-1, DRBDCmdSecondary(nullptr));
    // The minor handed to drbdsetup is checked as well as the name: text after the digit, a null
    // pointer and a number of four digits are all refused although md2 itself is a good name.
    EXPECT_EQ(-1, DRBDCmdSecondaryExtra("2; x", "md2"));
    EXPECT_EQ(-1, DRBDCmdDisconnectExtra(nullptr, "md2"));
    EXPECT_EQ(-1, DRBDCmdPauseSyncExtra("1234", "md2"));
    // Looked at once at the end, so it covers the whole test: none of the refused names or minors
    // led to a call, not even to a guard's question.
    EXPECT_TRUE(node().Calls().empty());
}

// ---- Status --------------------------------------------------------------------------------

TEST_F(DrbdTest, StatusIsReadFromShStatus) {
    Json::Value state;
    state["resources"]["md2"] =
        UpResource(12, "Primary", "Secondary", "SyncSource", "UpToDate", "Inconsistent");
    state["resources"]["md2"]["resynced_percent"] = "41.5";
    state["resources"]["md2"]["user_isp"] = true;
    SetDrbdState(node(), state);
    HA_DRBD_STATUS status;
    // The record is filled with a letter and not with zeros, so a field that the call failed to
    // set or to terminate would show up in the text comparisons below.
    memset(&status, 'x', sizeof(status));
    ASSERT_EQ(0, DRBDCmdGetStatus("md2", &status));
    EXPECT_STREQ("md2", status.res_name);
    EXPECT_STREQ("SyncSource", status.cstate);
    EXPECT_STREQ("Primary", status.role);
    EXPECT_STREQ("Secondary", status.peer);
    EXPECT_STREQ("UpToDate", status.disk);
    EXPECT_STREQ("Inconsistent", status.pdsk);
    EXPECT_STREQ("41.5", status.resynced_percent);
    EXPECT_STREQ("1", status.isp);
    // The minor stays text in the record, in the form that the drbdsetup wrappers take as their
    // argument.
    EXPECT_STREQ("12", status.minor);
    EXPECT_EQ((Calls{kDefined, kRole, {kDrbdsetup, "sh-status", "md2"}}), node().Calls());
    // Syncing although the role, the peer and the local disk look good, because the connection
    // state is SyncSource and the peer's disk is not up to date.
    EXPECT_EQ(HA_DRBD_BRIEF_SYNCING, DRBDStatusGetBrief(&status));
}

TEST_F(DrbdTest, StatusFailures) {
    node().ClearLog();
    // A null record is refused before anything happens, which is why neither a log line nor a call
    // may exist after it, not even the notice with the function's name.
    EXPECT_EQ(-1, DRBDCmdGetStatus("md2", nullptr));
    EXPECT_TRUE(LogIs(node(), {}));
    EXPECT_TRUE(node().Calls().empty());
    HA_DRBD_STATUS status;
    EXPECT_EQ(-1, DRBDCmdGetStatus("md2", &status));
    EXPECT_TRUE(node().LogContains("Resource md2 is neither existing nor running"));
    Json::Value fail;
    fail["drbdsetup sh-status"] = 5;
    SetMd2Up(fail);
    node().ClearLog();
    EXPECT_EQ(-1, DRBDCmdGetStatus("md2", &status));
    // The wait status is logged in hexadecimal: exit status 5 is 5 * 256 = 1280, which is 0x500.
    // The caller gets -1 and not this number, unlike with the command wrappers.
    EXPECT_TRUE(LogIs(node(), {"[HA-NOTICE] ha_drbd: DRBDCmdGetStatus: md2",
                               "[HA-ERROR] ha_drbd: Failed to system: /usr/bin/drbdsetup "
                               "sh-status md2. ret:0x500"}));
    // With the program gone the failure is reported as one of starting the command, with a line of
    // its own, and not as a status that the command returned.
    node().Remove(kDrbdsetup);
    EXPECT_EQ(-1, DRBDCmdGetStatus("md2", &status));
    EXPECT_TRUE(node().LogContains("Failed to popen: /usr/bin/drbdsetup sh-status md2"));
}

// Runs the parser on a text in memory, without any tool. The record is zeroed first, so a field
// for which the text has no line reads as an empty string. The length is passed on its own, so a
// NUL within the text does not end the stream.
HA_DRBD_STATUS Parse(const std::string& output) {
    HA_DRBD_STATUS status;
    memset(&status, 0, sizeof(status));
    // fmemopen takes a pointer to writable memory, hence the cast; a stream opened with "r" does
    // not write to it.
    FILE* stream = fmemopen(const_cast<char*>(output.data()), output.size(), "r");
    EXPECT_NE(nullptr, stream);
    if (stream != nullptr) {
        EXPECT_TRUE(ha_drbd_internal::ReadStatus(stream, &status));
        fclose(stream);
    }
    return status;
}

TEST(DrbdStatusParserTest, FieldsAreTrimmedCutAndTheLastLineWins) {
    // Each line covers one rule: blanks, tabs and line ends around a value go, of two lines for
    // one field the later counts, a name without a field is passed over, and the last line is read
    // even though no line end follows it.
    HA_DRBD_STATUS s = Parse(
        "_cstate=Connected   \n"
        "_flags_user_isp=1\n"
        "_role=\tPrimary\r\n"
        "_peer=Secondary\n_peer=Unknown\n"
        "_res_name=" +
        std::string(40, 'r') +
        "\n"
        "_minor=12345\n"
        "_known=Configured\n"
        " _disk=UpToDate\n"
        "_pdsk=UpToDate");
    EXPECT_STREQ("Connected", s.cstate);
    EXPECT_STREQ("1", s.isp);
    EXPECT_STREQ("Primary", s.role);
    EXPECT_STREQ("Unknown", s.peer);
    // Of the 40 letters 31 are kept, so the field is 32 bytes wide with its terminator. The minor
    // field is narrower: 12345 is cut to its first three digits.
    EXPECT_EQ(std::string(31, 'r'), s.res_name);
    EXPECT_STREQ("123", s.minor);
    EXPECT_STREQ("", s.disk);  // the line does not begin with the prefix
    EXPECT_STREQ("UpToDate", s.pdsk);
    EXPECT_STREQ("", s.resynced_percent);

    // A field is cut to its width before it is trimmed; a NUL in a line ends its text.
    s = Parse("_flags_user_isp=   1\n_res_name=md" + std::string(1, '\0') + "2\n" +
              "_resynced_percent=" + std::string(10000, '9') + "\n_cstate=Connected\n");
    // The order of the two steps decides this result. The cut leaves the leading blanks and drops
    // the digit behind them, and trimming then leaves nothing; trimming first would have kept the
    // 1.
    EXPECT_STREQ("", s.isp);
    EXPECT_STREQ("md", s.res_name);
    EXPECT_EQ(std::string(31, '9'), s.resynced_percent);
    // The line before it has 10000 digits. That the state is still read shows that the rest of an
    // overlong line is not taken for lines of its own.
    EXPECT_STREQ("Connected", s.cstate);
}

// Builds a record from the five fields that the brief states are tested on. The rest stays zeroed,
// the local disk among them, so no result below rests on it. The texts are copied without a length
// and must fit their fields.
HA_DRBD_STATUS Record(const char* role, const char* peer, const char* cstate, const char* pdsk,
                      const char* isp) {
    HA_DRBD_STATUS s;
    memset(&s, 0, sizeof(s));
    strcpy(s.role, role);
    strcpy(s.peer, peer);
    strcpy(s.cstate, cstate);
    strcpy(s.pdsk, pdsk);
    strcpy(s.isp, isp);
    return s;
}

TEST(DrbdBriefTest, BriefStatesInTheirOrderOfTests) {
    struct Case {
        const char *role, *peer, *cstate, *pdsk, *isp;
        int brief;
    };
    // The rows show what decides first. A primary with an unknown peer in WFConnection is waiting
    // even when the sync is paused (isp is 1), so that test comes before the paused one. With a
    // known secondary as peer, a paused sync outranks both a healthy pair and a StandAlone
    // connection. A node that is not primary gives OTHER in all its rows.
    const Case cases[] = {
        {"Primary", "Secondary", "Connected", "UpToDate", "", HA_DRBD_BRIEF_HEALTHY},
        {"Primary", "Secondary", "Connected", "UpToDate", "1", HA_DRBD_BRIEF_SYNCING},
        {"Primary", "Secondary", "SyncSource", "Inconsistent", "", HA_DRBD_BRIEF_SYNCING},
        {"Primary", "Secondary", "SyncTarget", "UpToDate", "", HA_DRBD_BRIEF_SYNCING},
        {"Primary", "Secondary", "StandAlone", "Outdated", "1", HA_DRBD_BRIEF_SYNCING},
        {"Primary", "Secondary", "Connected", "Outdated", "", HA_DRBD_BRIEF_OTHER},
        {"Primary", "Unknown", "WFConnection", "DUnknown", "", HA_DRBD_BRIEF_WAIT_PEER},
        {"Primary", "Unknown", "StandAlone", "DUnknown", "", HA_DRBD_BRIEF_OTHER},
        {"Primary", "Unknown", "WFConnection", "DUnknown", "1", HA_DRBD_BRIEF_WAIT_PEER},
        {"Primary", "Primary", "WFConnection", "UpToDate", "", HA_DRBD_BRIEF_OTHER},
        {"Secondary", "Secondary", "Connected", "UpToDate", "", HA_DRBD_BRIEF_OTHER},
        {"Secondary", "Unknown", "WFConnection", "DUnknown", "", HA_DRBD_BRIEF_OTHER},
        {"", "", "", "", "", HA_DRBD_BRIEF_OTHER},
    };
    for (const Case& c : cases) {
        HA_DRBD_STATUS s = Record(c.role, c.peer, c.cstate, c.pdsk, c.isp);
        EXPECT_EQ(c.brief, DRBDStatusGetBrief(&s))
            << c.role << " " << c.peer << " " << c.cstate << " " << c.pdsk << " [" << c.isp << "]";
    }
    // A missing record is answered with OTHER, so a caller that could not read a status does not
    // take it for a healthy one.
    EXPECT_EQ(HA_DRBD_BRIEF_OTHER, DRBDStatusGetBrief(nullptr));
}

TEST_F(DrbdTest, AttachedMeansShStatusPrintedALine) {
    // No resource is up yet, so sh-status prints nothing, and that is what makes the answer -1.
    // The word all is accepted in place of a resource name.
    EXPECT_EQ(-1, DRBDCmdIsResourceAttached("all"));
    SetMd2Up();
    EXPECT_EQ(0, DRBDCmdIsResourceAttached("all"));
    EXPECT_EQ(0, DRBDCmdIsResourceAttached("md2"));
    EXPECT_EQ(-1, DRBDCmdIsResourceAttached("md3"));
    // This query has no guard: sh-status is its one command per call. It can therefore be asked
    // for all, or for a resource that is not defined.
    EXPECT_EQ((Calls{{kDrbdsetup, "sh-status", "all"},
                     {kDrbdsetup, "sh-status", "all"},
                     {kDrbdsetup, "sh-status", "md2"},
                     {kDrbdsetup, "sh-status", "md3"}}),
              node().Calls());
    node().Remove(kDrbdsetup);
    node().ClearLog();
    EXPECT_EQ(-1, DRBDCmdIsResourceAttached("all"));
    // The result is -1 here as it is for a resource that is not attached. The ERROR line is what
    // tells the two apart.
    EXPECT_TRUE(LogIs(node(), {"[HA-NOTICE] ha_drbd: DRBDCmdIsResourceAttached: all",
                               "[HA-ERROR] ha_drbd: Failed to get drbd resources status"}));
}

// ---- Naming ---------------------------------------------------------------------------------

TEST(DrbdNamingTest, NameFromPathAndBack) {
    struct Case {
        // One row is a path, the resource name made from it, and the path made back from that
        // name.
        const char* path;
        const char* name;  // null: refused
        const char* back;
    };
    // A slash behind /dev/ becomes a dash, and on the way back each dash becomes a slash. The
    // third row shows the price: volume-1 has a dash of its own, so vg1-volume-1 leads back to
    // /dev/vg1/volume/1 and not to the path it came from. Code that needs the true path of such a
    // volume cannot take it from the name.
    const Case cases[] = {
        {"/dev/md2", "md2", "/dev/md2"},
        {"/dev/vg1/volume_1", "vg1-volume_1", "/dev/vg1/volume_1"},
        {"/dev/vg1/volume-1", "vg1-volume-1", "/dev/vg1/volume/1"},
        {"/dev/vg1/lv+x", "vg1-lv+x", "/dev/vg1/lv+x"},
        {"/dev/", nullptr, nullptr},
        {"/mnt/x", nullptr, nullptr},
        {"/dev/md2 x", nullptr, nullptr},
        {"/dev//md2", nullptr, nullptr},
        {"/dev/vg1/", nullptr, nullptr},
        {"/dev/../etc", nullptr, nullptr},
        {"/dev/vg1/vol.1", nullptr, nullptr},  // a "." is no part of a resource name
        {"/dev/md2;x", nullptr, nullptr},
        {"dev/md2", nullptr, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        // A text that no result could have, to show that a refused path leaves the caller's buffer
        // as it was.
        char name[128] = "untouched";
        if (c.name == nullptr) {
            EXPECT_EQ(-1, QUELDrbdGetReferNameFromPath(c.path, name));
            EXPECT_STREQ("untouched", name);
            continue;
        }
        ASSERT_EQ(0, QUELDrbdGetReferNameFromPath(c.path, name));
        EXPECT_STREQ(c.name, name);
        char back[128];
        ASSERT_EQ(0, QUELDrbdGetPathFromReferName(name, back));
        EXPECT_STREQ(c.back, back);
    }
    // The longest name is bounded by the way back: the five characters of /dev/, 122 of the name
    // and the terminator fill a buffer of 128 bytes exactly. One character more is refused, in
    // both directions.
    const std::string longest = "/dev/" + std::string(122, 'a');
    char name[128];
    EXPECT_EQ(0, QUELDrbdGetReferNameFromPath(longest.c_str(), name));
    EXPECT_EQ(-1, QUELDrbdGetReferNameFromPath((longest + "a").c_str(), name));
    EXPECT_EQ(-1, QUELDrbdGetReferNameFromPath(nullptr, name));
    EXPECT_EQ(-1, QUELDrbdGetReferNameFromPath("/dev/md2", nullptr));

    char path[128];
    // Apart from characters that are not allowed, the dashes matter here: one at the start, one at
    // the end or two in a row would turn into a path with an empty part.
    for (const char* bad : {"/dev/md2", "-md2", "md2-", "a--b", "md 2", "", "a/b", "a.b"}) {
        EXPECT_EQ(-1, QUELDrbdGetPathFromReferName(bad, path)) << bad;
    }
    EXPECT_EQ(-1, QUELDrbdGetPathFromReferName(std::string(123, 'a').c_str(), path));
    EXPECT_EQ(-1, QUELDrbdGetPathFromReferName(nullptr, path));
}

// ---- Minor table and resource count ------------------------------------------------------

class DrbdMinorTest : public NodeRootTest {
  protected:
    // The table comes back with its NUL bytes, so it can be compared byte by byte and its length
    // counts too.
    std::string Table() { return node().ReadFile(HA_DRBD_MINOR_TABLE); }
    // Writes just enough of a resource file for its minor to be found: the floating line, whose
    // port is 7400 plus the minor.
    void WriteResource(const std::string& name, int port) {
        node().WriteFile(std::string(HA_DRBD_RESOURCE_DIR) + name + ".res",
                         "resource " + name + " {\n  floating 10.10.1.1 : " + std::to_string(port) +
                             " {\n  }\n}\n");
    }
};

TEST_F(DrbdMinorTest, TheTableIs128BytesOneMinorEach) {
    ASSERT_EQ(0, ResetDrbdDev());
    EXPECT_EQ(std::string(128, '\0'), Table());
    // Asking for a free minor does not take it. The answer stays 0 until a caller marks it, so
    // asking and marking have to be done together by whoever holds the table's lock.
    EXPECT_EQ(0, GetDrbdDev());
    EXPECT_EQ(0, HADrbdMinorSetUsed(0, 1));
    EXPECT_EQ(0, HADrbdMinorSetUsed(1, 1));
    EXPECT_EQ(2, GetDrbdDev());
    EXPECT_EQ(0, HADrbdMinorSetUsed(0, 0));
    // The lowest free minor is handed out, so a freed one is used again before any higher one.
    EXPECT_EQ(0, GetDrbdDev());
    std::string expected(128, '\0');
    expected[1] = 1;
    EXPECT_EQ(expected, Table());
    // Whatever value other than 0 is given, the byte written is 1. This is also the last minor of
    // the table.
    EXPECT_EQ(0, HADrbdMinorSetUsed(127, 7));
    expected[127] = 1;
    EXPECT_EQ(expected, Table());
}

// Setting a minor to what it already is succeeds and adds a second notice. The notice about the
// request comes first in either case.
TEST_F(DrbdMinorTest, MarkingTwiceWritesOnce) {
    ASSERT_EQ(0, ResetDrbdDev());
    node().ClearLog();
    EXPECT_EQ(0, HADrbdMinorSetUsed(3, 1));
    EXPECT_EQ(0, HADrbdMinorSetUsed(3, 1));
    EXPECT_EQ(0, HADrbdMinorSetUsed(4, 0));
    EXPECT_TRUE(LogIs(node(), {
                                  "[HA-NOTICE] ha_drbd: Set DRBD minor 3 as used",
                                  "[HA-NOTICE] ha_drbd: Set DRBD minor 3 as used",
                                  "[HA-NOTICE] ha_drbd: Already set as used",
                                  "[HA-NOTICE] ha_drbd: Set DRBD minor 4 as unused",
                                  "[HA-NOTICE] ha_drbd: Already set as freed",
                              }));
}

TEST_F(DrbdMinorTest, FullShortAndMissingTables) {
    struct Case {
        std::string table;
        int minor;
    };
    // A byte that is 0 means a free minor. A table cut short has just the minors it has bytes for:
    // five used ones leave none, a sixth byte of 0 makes 5 free, an empty file gives nothing. In
    // the longest table the free byte is at 150, beyond the 128 that count, so it is not found.
    const Case cases[] = {
        {std::string(128, '\1'), -1},
        {std::string(5, '\1'), -1},
        {std::string(5, '\1') + std::string(1, '\0'), 5},
        {"", -1},
        {std::string(200, '\1').replace(150, 1, 1, '\0'), -1},
    };
    for (const Case& c : cases) {
        node().WriteFile(HA_DRBD_MINOR_TABLE, c.table);
        EXPECT_EQ(c.minor, GetDrbdDev()) << c.table.size();
    }
    node().Remove(HA_DRBD_MINOR_TABLE);
    node().ClearLog();
    EXPECT_EQ(-1, GetDrbdDev());
    EXPECT_TRUE(LogIs(node(), {"[HA-NOTICE] ha_drbd: GetDrbdDev",
                               "[HA-ERROR] ha_drbd: Failed to open /tmp/ha//drbd_free: No such "
                               "file or directory",
                               "[HA-NOTICE] ha_drbd: Get unused DRBD minor: -1"}));
    // Marking does not create the table when it is missing. ResetDrbdDev has to have made it.
    EXPECT_EQ(-1, HADrbdMinorSetUsed(3, 1));
    // A minor beyond the table is refused before anything is written.
    node().WriteFile(HA_DRBD_MINOR_TABLE, std::string(5, '\0'));
    // Five bytes hold the minors 0 to 4, so 5 is the first one beyond them. Writing it would make
    // the file longer, and the comparison at the end shows that it was not.
    EXPECT_EQ(-1, HADrbdMinorSetUsed(5, 1));
    EXPECT_EQ(-1, HADrbdMinorSetUsed(128, 1));
    EXPECT_EQ(-1, HADrbdMinorSetUsed(-1, 1));
    EXPECT_EQ(std::string(5, '\0'), Table());
}

TEST_F(DrbdMinorTest, AMinorThatAResourceFileNamesIsNeverHandedOut) {
    ASSERT_EQ(0, ResetDrbdDev());
    WriteResource("md2", 7400);
    WriteResource("md3", 7401);
    WriteResource("md4", 7529);  // no minor of the table: ignored
    node().WriteFile(std::string(HA_DRBD_RESOURCE_DIR) + "notes.txt", "  floating a : 7402 {\n");
    // The table itself is empty of marks. Minor 0 is taken by port 7400 and minor 1 by port 7401,
    // while port 7529 would be 129 and lies outside the table. The text file names port 7402,
    // which would take minor 2, but it does not end in .res, so 2 is free.
    EXPECT_EQ(2, GetDrbdDev());
}

// A resource file that cannot be read whole gives no minor: beyond its bound, or a folder in its
// place (whose reason text is the stand-in's errno, left unchecked here).
TEST_F(DrbdMinorTest, AResourceFileThatCannotBeReadGivesNoMinor) {
    const std::string file = std::string(HA_DRBD_RESOURCE_DIR) + "md2.res";
    const std::pair<std::function<void()>, std::string> cases[] = {
        {[&] {
             // The text begins with a good floating line that would give minor 5. The blanks
             // behind it bring the file above one mebibyte, so the -1 comes from the size and not
             // from the content.
             node().WriteFile(file, "resource md2 {\n  floating 10.10.1.1 : 7405 {\n" +
                                        std::string(1024 * 1024, ' '));
         },
         "File too large"},
        {[&] { node().MakeDir(file); }, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.second);
        // The path is cleared first because the second case puts a folder where the first one left
        // a file.
        node().Remove(file);
        c.first();
        node().ClearLog();
        EXPECT_EQ(-1, HADrbdMinorGetFromRes(file.c_str()));
        const std::vector<std::string> lines = node().LogLines();
        ASSERT_EQ(1u, lines.size());
        const std::string prefix = "[HA-ERROR] ha_drbd: Failed to open " + file + ": ";
        // Only the start of the line is compared, without the source line number that the log
        // carries. For the folder the reason is left empty, which checks the path and nothing
        // after it.
        EXPECT_EQ(0u, quelha_test::WithoutLineNumber(lines[0]).rfind(prefix + c.second, 0))
            << lines[0];
    }
    node().Remove(file);
}

TEST_F(DrbdMinorTest, TheMinorOfAResourceFileIsItsPortMinus7400) {
    const std::string dir = HA_DRBD_RESOURCE_DIR;
    struct Case {
        const char* text;
        int minor;
    };
    // The first floating line decides, so 7405 gives 5 and the peer's line is not looked at. The
    // bounds are the table's: 7399 would be -1 and 7528 would be 128, the first one too many. A
    // number too large for an int and a negative one give no minor, nor does a file without a
    // floating line.
    const Case cases[] = {
        {"resource md2 {\n  floating 10.10.1.1 : 7405 {\n  floating 10.10.1.2 : 7406 {\n", 5},
        {"resource md2 {\n  floating 10.10.1.1:7405 {\n", -1},  // the address runs to a blank
        {"resource md2 {\n  floating 10.10.1.1 : 7399 {\n", -1},
        {"resource md2 {\n  floating 10.10.1.1 : 7528 {\n", -1},
        {"resource md2 {\n  floating 10.10.1.1 : 99999999999 {\n", -1},
        {"resource md2 {\n  floating 10.10.1.1 : -5 {\n", -1},
        {"resource md2 {\n    disk /dev/md2 ;\n}\n", -1},
        {"", -1},
    };
    for (const Case& c : cases) {
        node().WriteFile(dir + "md2.res", c.text);
        EXPECT_EQ(c.minor, HADrbdMinorGetFromRes((dir + "md2.res").c_str())) << c.text;
    }
    node().ClearLog();
    // A missing file is an ordinary case and is logged as a notice, while an empty or null path is
    // an error of the caller. The result is -1 for all three.
    EXPECT_EQ(-1, HADrbdMinorGetFromRes((dir + "md9.res").c_str()));
    EXPECT_EQ(-1, HADrbdMinorGetFromRes(""));
    EXPECT_EQ(-1, HADrbdMinorGetFromRes(nullptr));
    EXPECT_TRUE(LogIs(node(), {
                                  "[HA-NOTICE] ha_drbd: [" + dir +
                                      "md9.res] not exist. skip to "
                                      "open it.",
                                  "[HA-ERROR] ha_drbd: Invalid argument",
                                  "[HA-ERROR] ha_drbd: Invalid argument",
                              }));
}

TEST_F(DrbdMinorTest, PrepareDrbdDirMakesBothFolders) {
    // Removed first so that the folder found afterwards is known to have been made by the call.
    ASSERT_TRUE(quelenv::node::RemoveAll("/tmp/ha"));
    PrepareDrbdDir();
    EXPECT_TRUE(node().Exists("/var/lib/drbd_md"));
    EXPECT_TRUE(node().Exists("/tmp/ha"));
    // A file where the folder belongs: logged, and the other folder is still made.
    ASSERT_TRUE(quelenv::node::RemoveAll("/var/lib/drbd_md"));
    ASSERT_TRUE(quelenv::node::RemoveAll("/tmp/ha"));
    node().WriteFile("/var/lib/drbd_md", "x");
    node().ClearLog();
    PrepareDrbdDir();
    EXPECT_TRUE(node().Exists("/tmp/ha"));
    EXPECT_TRUE(LogIs(node(), {"[HA-ERROR] ha_drbd: Failed to create folder /var/lib/drbd_md/"}));
}

// Ends in a slash, so file names are appended to it directly.
const std::string kDir = HA_DRBD_RESOURCE_DIR;

TEST_F(NodeRootTest, ResourceCountOfTheResourceFolder) {
    struct Case {
        std::vector<std::string> names;
        int count;
    };
    // A file counts when something stands before its first dot and what follows that dot is
    // exactly res. vg1.volume.res fails because volume.res follows the first dot, and the
    // comparison minds upper and lower case.
    const Case cases[] = {
        {{}, 0},
        {{"md2.res"}, 1},
        {{"md2.res", "vg1-volume_1.res", "vg1-volume_2.res"}, 3},
        // A stem with a "." splits at its first one; an empty stem; other endings.
        {{"vg1.volume.res", ".res", "md2.res.bak", "md2.resx", "md2.RES", "md2res", "md2."}, 0},
        {{"md2.res", "md3.res~", "README"}, 1},
    };
    for (const Case& c : cases) {
        node().MakeDir(kDir);
        // The folder is emptied between the rows, otherwise the files of one row would be counted
        // again in the next.
        for (const std::string& name : node().Entries(kDir)) {
            node().Remove(kDir + name);
        }
        for (const std::string& name : c.names) {
            node().WriteFile(kDir + name, "resource\n");
        }
        EXPECT_EQ(c.count, HADrbdResNumGet()) << c.names.size();
    }
    // A folder named like a resource file counts as its entry too.
    node().MakeDir(kDir + "md9.res");
    // The last row left md2.res behind, and the folder md9.res is the second entry: the names are
    // counted, not what they stand for.
    EXPECT_EQ(2, HADrbdResNumGet());
    EXPECT_TRUE(LogIs(node(), {}));
}

TEST_F(NodeRootTest, ResourceCountWithoutTheFolder) {
    // A folder that cannot be opened gives -1, which keeps it apart from an empty folder with its
    // count of 0.
    EXPECT_EQ(-1, HADrbdResNumGet());
    EXPECT_TRUE(LogIs(node(), {"[HA-ERROR] ha_drbd: Failed to opendir "
                               "/usr/quel/etc/packages/Pairvault/drbd.d/: No such file or "
                               "directory"}));
}

// ---- Metadata sizes and loop devices -------------------------------------------------------

TEST(DrbdMetadataTest, OneMebibytePerTwoTebibytesAndTwoMore) {
    const unsigned long long TiB = 1ULL << 40;
    struct Case {
        unsigned long long size;
        unsigned megabytes;
    };
    // The size is divided by 2 TiB, rounded down, and 2 is added. One byte below 2 TiB still gives
    // 0 + 2 = 2, 2 TiB gives 3, 16 TiB gives 8 + 2 = 10. The largest 64-bit size gives 8388607 +
    // 2, which shows that nothing overflows on the way.
    const Case cases[] = {
        {0, 2},       {TiB, 2},     {2 * TiB - 1, 2}, {2 * TiB, 3},
        {3 * TiB, 3}, {4 * TiB, 4}, {16 * TiB, 10},   {~0ULL, 8388609},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.megabytes, ha_drbd_internal::MetadataMegabytes(c.size)) << c.size;
    }
    EXPECT_EQ(2ULL << 20, ha_drbd_internal::MetadataFileBytes(TiB, false));
    // With internal metadata the file has a fixed small size in place of the computed one: the
    // same 1 TiB that needs 2 MiB outside the disk gives 1024 bytes here.
    EXPECT_EQ(1024ULL, ha_drbd_internal::MetadataFileBytes(TiB, true));
}

TEST_F(DrbdTest, LoopSetupWithoutALoopControlDeviceBindsNothing) {
    // The metadata file is there, so what fails in this test is the loop control and not the file
    // behind it.
    node().WriteFile("/var/lib/drbd_md//drbd_md.md2", std::string(4096, '\0'));
    node().ClearLog();
    EXPECT_EQ(-1, HADrbdSetupMetaLoop("md2"));
    EXPECT_TRUE(LogIs(node(), {"[HA-NOTICE] ha_drbd: Setup loop device for DRBD resource md2",
                               "[HA-ERROR] ha_drbd: Failed to open /dev/loop-control: No such "
                               "file or directory"}));
    // A loop control that is no device answers no free loop device.
    node().WriteFile("/dev/loop-control", "");
    node().ClearLog();
    EXPECT_EQ(-1, HADrbdSetupMetaLoop("md2"));
    // The open succeeds on a plain file, so it is the question for a free device that fails, with
    // the error that the kernel gives for an ioctl on something that does not know it.
    EXPECT_TRUE(LogIs(node(), {"[HA-NOTICE] ha_drbd: Setup loop device for DRBD resource md2",
                               "[HA-ERROR] ha_drbd: Failed to get free loop: Inappropriate ioctl "
                               "for device"}));
    EXPECT_FALSE(node().Exists("/dev/loop.md2"));
}

TEST_F(DrbdTest, ResizeOfMetadataSkipsAResourceThatDoesNotRun) {
    SetMd2Down();
    node().ClearLog();
    EXPECT_EQ(0, QUELResizeDrbdMD("/dev/md2"));
    EXPECT_TRUE(LogIs(node(), {"[HA-NOTICE] ha_drbd: QUELResizeDrbdMD",
                               "[HA-NOTICE] ha_drbd: Space path: /dev/md2",
                               "[HA-NOTICE] ha_drbd: DRBD resource: md2",
                               "[HA-NOTICE] ha_drbd: Resource md2 is not running, skip"}));
    // One question for the role is enough to decide on the skip. A resource that is not running is
    // no failure, hence the 0 above.
    EXPECT_EQ((Calls{kRole}), node().Calls());
    node().ClearLog();
    // A path outside /dev gives no resource name and is reported with the path; an empty or null
    // one is reported as an invalid argument. The function's own notice is logged in all three
    // cases.
    EXPECT_EQ(-1, QUELResizeDrbdMD("/mnt/md2"));
    EXPECT_EQ(-1, QUELResizeDrbdMD(""));
    EXPECT_EQ(-1, QUELResizeDrbdMD(nullptr));
    EXPECT_TRUE(LogIs(
        node(), {"[HA-NOTICE] ha_drbd: QUELResizeDrbdMD",
                 "[HA-ERROR] ha_drbd: Failed to get DRBD resource from invalid "
                 "path: /mnt/md2",
                 "[HA-NOTICE] ha_drbd: QUELResizeDrbdMD", "[HA-ERROR] ha_drbd: Invalid argument",
                 "[HA-NOTICE] ha_drbd: QUELResizeDrbdMD", "[HA-ERROR] ha_drbd: Invalid argument"}));
}

// ---- A real loop device -------------------------------------------------------------------
// Root only, and run on their own (ctest RUN_SERIAL: the suite's name ends in "SerialTest"): the
// kernel's loop devices are shared by every process of the host. Every device node used is made
// below the node root, for the test's own loop devices only, and every loop device the test or
// the code binds is detached again by a guard, also when an assertion fails.

// Detaches the loop device of the node's "/dev/loop<N>" when it goes (a device that holds
// nothing is left as it is).
class LoopGuard {
  public:
    explicit LoopGuard(std::string devicePath) : path_(std::move(devicePath)) {}
    ~LoopGuard() {
        // Opened again at the end and not kept open, since the test or the code binds the device
        // only after the guard was made. A guard that is a local of the test body goes before the
        // fixture is torn down, so the device node below the root still exists at this point.
        const int fd = open(path_.c_str(), O_RDWR | O_CLOEXEC);
        if (fd >= 0) {
            ioctl(fd, LOOP_CLR_FD, 0);
            close(fd);
        }
    }
    // Two guards for one device would detach it twice, and by the second time the number could
    // belong to another process.
    LoopGuard(const LoopGuard&) = delete;
    LoopGuard& operator=(const LoopGuard&) = delete;

  private:
    std::string path_;
};

// The kernel's loop devices seen from a node root: device nodes made below the root for the
// test's own loop devices, sparse files, binding, growing and what a device holds.
class LoopKit {
  public:
    // Keeps a reference only, so the node root has to outlive the kit. That makes a kit cheap
    // enough to be built for a single call.
    explicit LoopKit(const quelha_test::NodeRoot& root) : root_(root) {}

    // Root and the kernel's loop devices are needed; the node's loop control is made.
    bool Usable() {
        // Access is asked of the host's own loop control, as the one below the node root is made
        // further down.
        if (geteuid() != 0 || access("/dev/loop-control", F_OK) != 0) {
            return false;
        }
        root_.MakeDir("/dev");
        // mknod fails on a name that exists, so whatever an earlier call left is taken away first.
        unlink(root_.Path("/dev/loop-control").c_str());
        // The node is given the device number of the kernel's loop control, so opening it below
        // the root reaches the real one. Being root is not always enough for mknod, and its result
        // therefore takes part in the decision to skip.
        return mknod(root_.Path("/dev/loop-control").c_str(), S_IFCHR | 0600, makedev(10, 237)) ==
               0;
    }
    // The number of a free loop device, with its device node made below the root.
    int FreeLoop() {
        const int control = open(root_.Path("/dev/loop-control").c_str(), O_RDWR | O_CLOEXEC);
        EXPECT_GE(control, 0);
        // The kernel names a free device and does not reserve it. A device has to be bound before
        // the next one is asked for, otherwise the same number comes back.
        const int number = ioctl(control, LOOP_CTL_GET_FREE);
        close(control);
        EXPECT_GE(number, 0);
        MakeLoopNode("/dev/loop" + std::to_string(number), number);
        return number;
    }
    // Block major 7 is the loop driver, and the minor is the number of the device. The path need
    // not be a loop name: given /dev/md2, the node lets a space's path lead to a loop device of
    // the test.
    void MakeLoopNode(const std::string& nodePath, int number) {
        unlink(root_.Path(nodePath).c_str());
        EXPECT_EQ(0, mknod(root_.Path(nodePath).c_str(), S_IFBLK | 0600, makedev(7, number)))
            << nodePath;
    }
    void SparseFile(const std::string& nodePath, unsigned long long size) {
        root_.WriteFile(nodePath, "");
        // Making an empty file longer leaves a hole that takes no room, so a space of a tebibyte
        // or more costs the host next to nothing. The ASSERT ends this helper alone; the calling
        // test goes on.
        ASSERT_EQ(0, truncate(root_.Path(nodePath).c_str(), static_cast<off_t>(size)));
    }
    std::string Device(int number) { return root_.Path("/dev/loop" + std::to_string(number)); }
    static bool Bind(const std::string& device, const std::string& file) {
        const int loop = open(device.c_str(), O_RDWR | O_CLOEXEC);
        const int backing = open(file.c_str(), O_RDWR | O_CLOEXEC);
        // Once the file is bound, the kernel holds it by itself, so both descriptors can be closed
        // below without ending the binding.
        const bool ok = loop >= 0 && backing >= 0 && ioctl(loop, LOOP_SET_FD, backing) == 0;
        close(backing);
        close(loop);
        return ok;
    }
    // The driver keeps the size it saw when the file was bound. After the file has been made
    // longer it has to be told to look again, or the device would still show the old size.
    static bool Grow(const std::string& device) {
        const int loop = open(device.c_str(), O_RDWR | O_CLOEXEC);
        const bool ok = loop >= 0 && ioctl(loop, LOOP_SET_CAPACITY, 0) == 0;
        close(loop);
        return ok;
    }
    // Whether the loop device holds the file: the file's device and inode (the kernel keeps no
    // name for a file bound without one).
    static bool Holds(const std::string& device, const std::string& file) {
        const int loop = open(device.c_str(), O_RDONLY | O_CLOEXEC);
        struct loop_info64 info;
        memset(&info, 0, sizeof(info));
        const bool bound = loop >= 0 && ioctl(loop, LOOP_GET_STATUS64, &info) == 0;
        close(loop);
        struct stat st;
        // The device number is compared along with the inode, since inode numbers are unique only
        // within one file system.
        return bound && stat(file.c_str(), &st) == 0 && info.lo_inode == st.st_ino &&
               info.lo_device == st.st_dev;
    }
    // The kernel refuses the status of a loop device to which nothing is bound, and that refusal
    // is the answer. A device that cannot be opened reads as holding nothing too.
    static bool HoldsAnything(const std::string& device) {
        const int loop = open(device.c_str(), O_RDONLY | O_CLOEXEC);
        struct loop_info64 info;
        const bool bound = loop >= 0 && ioctl(loop, LOOP_GET_STATUS64, &info) == 0;
        close(loop);
        return bound;
    }
    // The result is 0 when the size cannot be read, so a comparison with an expected size fails
    // and needs no error value of its own.
    static unsigned long long DeviceSize(const std::string& device) {
        const int fd = open(device.c_str(), O_RDONLY | O_CLOEXEC);
        unsigned long long size = 0;
        if (fd < 0 || ioctl(fd, BLKGETSIZE64, &size) != 0) {
            size = 0;
        }
        close(fd);
        return size;
    }

  private:
    const quelha_test::NodeRoot& root_;
};

constexpr unsigned long long kMiB = 1ULL << 20;
constexpr unsigned long long kTiB = 1ULL << 40;

class DrbdLoopSerialTest : public DrbdTest {
  protected:
    void SetUp() override {
        DrbdTest::SetUp();
        // Skipping in SetUp keeps the test body from running at all, so the tests of this class
        // need no check of their own.
        if (!kit().Usable()) {
            GTEST_SKIP() << "needs root and the kernel's loop devices";
        }
    }
    LoopKit kit() { return LoopKit(node()); }
    int FreeLoop() { return kit().FreeLoop(); }
    void MakeLoopNode(const std::string& nodePath, int number) {
        kit().MakeLoopNode(nodePath, number);
    }
    void SparseFile(const std::string& nodePath, unsigned long long size) {
        kit().SparseFile(nodePath, size);
    }
    static bool Bind(const std::string& d, const std::string& f) { return LoopKit::Bind(d, f); }
    static bool Grow(const std::string& d) { return LoopKit::Grow(d); }
    static bool Holds(const std::string& d, const std::string& f) { return LoopKit::Holds(d, f); }
    static bool HoldsAnything(const std::string& d) { return LoopKit::HoldsAnything(d); }
    static unsigned long long DeviceSize(const std::string& d) { return LoopKit::DeviceSize(d); }

    // The doubled slash is how the code under test writes this path, and it appears like that in
    // its log lines, so it is kept here.
    const std::string kMetadata = "/var/lib/drbd_md//drbd_md.md2";
};

TEST_F(DrbdLoopSerialTest, MetadataLoopIsBoundLinkedGrownAndNeverShrunk) {
    // The space: a loop device of the test's own on a sparse file of 1 TiB, named /dev/md2.
    SparseFile("/space.img", kTiB);
    const int space = FreeLoop();
    const std::string spaceDevice = node().Path("/dev/loop" + std::to_string(space));
    LoopGuard spaceGuard(spaceDevice);
    ASSERT_TRUE(Bind(spaceDevice, node().Path("/space.img")));
    // From here on /dev/md2 below the node root is the loop device on the sparse file, so the code
    // reads that file's size as the size of the space.
    MakeLoopNode("/dev/md2", space);

    SparseFile(kMetadata, 2 * kMiB);
    // Asked for only after the space's device is bound, because until then the kernel would name
    // the same number again. The following check makes sure of it.
    const int meta = FreeLoop();
    ASSERT_NE(space, meta);
    const std::string metaDevice = node().Path("/dev/loop" + std::to_string(meta));
    // The guard exists before the code under test binds the device, so it is released even if a
    // later assertion ends the test.
    LoopGuard metaGuard(metaDevice);

    node().ClearLog();
    // On success the result is the number of the loop device, and 0 is a valid one. The test can
    // foretell it only while no other process takes a loop device, which is why this suite runs on
    // its own.
    ASSERT_EQ(meta, HADrbdSetupMetaLoop("md2"));
    const std::string device = "/dev/loop" + std::to_string(meta);
    EXPECT_TRUE(LogIs(node(), {
                                  "[HA-NOTICE] ha_drbd: Setup loop device for DRBD resource md2",
                                  "[HA-NOTICE] ha_drbd: Create a link to " + device +
                                      " with the name /dev/loop.md2",
                                  "[HA-NOTICE] ha_drbd: md2 has loop device /dev/loop.md2 with "
                                  "loop device number " +
                                      std::to_string(meta),
                              }));
    char target[512] = {0};
    // readlink adds no terminator, so the buffer is zeroed and one byte of it is held back.
    ASSERT_GT(readlink(node().Path("/dev/loop.md2").c_str(), target, sizeof(target) - 1), 0);
    EXPECT_EQ(node().Path(device), target);
    EXPECT_TRUE(Holds(metaDevice, node().Path(kMetadata)));

    // Running on a 1 TiB device: 2 MiB is what it needs.
    SetMd2Up();
    node().ClearLog();
    EXPECT_EQ(0, QUELResizeDrbdMD("/dev/md2"));
    EXPECT_TRUE(node().LogContains("Current metadata size: 2 MB"));
    EXPECT_FALSE(node().LogContains("Resize DRBD metadata size"));

    // The device grows to 2 TiB: the metadata grows by exactly 1 MiB.
    ASSERT_EQ(0, truncate(node().Path("/space.img").c_str(), static_cast<off_t>(2 * kTiB)));
    // Both steps are needed for a larger device: the file gets longer, then the driver is told.
    // The new size of 2 TiB gives 1 + 2 = 3 MiB of metadata, one more than before.
    ASSERT_TRUE(Grow(spaceDevice));
    node().ClearLog();
    EXPECT_EQ(0, QUELResizeDrbdMD("/dev/md2"));
    EXPECT_TRUE(node().LogContains("Device size of /dev/md2: 2199023255552 bytes"));
    EXPECT_TRUE(node().LogContains("Target metadata size: 3 MB"));
    EXPECT_TRUE(node().LogContains("Resize DRBD metadata size from 2 MB to 3 MB"));
    struct stat st;
    ASSERT_EQ(0, stat(node().Path(kMetadata).c_str(), &st));
    EXPECT_EQ(static_cast<off_t>(3 * kMiB), st.st_size);
    // The loop device has to show the new size as well as the file. DRBD works through the device,
    // so a longer file alone would not help it.
    EXPECT_EQ(3 * kMiB, DeviceSize(metaDevice));

    // Metadata already larger than the target is left alone.
    ASSERT_EQ(0, truncate(node().Path(kMetadata).c_str(), static_cast<off_t>(5 * kMiB)));
    ASSERT_TRUE(Grow(metaDevice));
    node().ClearLog();
    // The target is 3 MiB and the metadata has 5. The call logs an ERROR about it and still
    // returns 0, and the file keeps its size.
    EXPECT_EQ(0, QUELResizeDrbdMD("/dev/md2"));
    EXPECT_TRUE(node().LogContains("[HA-ERROR] ha_drbd:") &&
                node().LogContains("Unexpected smaller metadata size"));
    ASSERT_EQ(0, stat(node().Path(kMetadata).c_str(), &st));
    EXPECT_EQ(static_cast<off_t>(5 * kMiB), st.st_size);
}

TEST_F(DrbdLoopSerialTest, ABindingThatCannotBeLinkedIsReleased) {
    SparseFile(kMetadata, 2 * kMiB);
    const int meta = FreeLoop();
    const std::string metaDevice = node().Path("/dev/loop" + std::to_string(meta));
    LoopGuard metaGuard(metaDevice);
    // A folder where the link belongs: it can be neither replaced nor opened as the device.
    node().MakeDir("/dev/loop.md2");
    node().ClearLog();
    EXPECT_EQ(-1, HADrbdSetupMetaLoop("md2"));
    EXPECT_TRUE(node().LogContains("Failed to link /dev/loop.md2"));
    EXPECT_TRUE(node().LogContains("Failed to get loop device number of /dev/loop.md2"));
    EXPECT_TRUE(node().LogContains("Failed to set loop device"));
    // The binding had already been made when the link failed. Without its release the device would
    // stay taken, with no link by which later code could find it.
    EXPECT_FALSE(HoldsAnything(metaDevice));
}

TEST_F(DrbdLoopSerialTest, AMissingMetadataFileBindsNothing) {
    const int meta = FreeLoop();
    // Nothing should be bound here, and the guard is kept for the case that the code binds
    // something after all.
    LoopGuard metaGuard(node().Path("/dev/loop" + std::to_string(meta)));
    node().ClearLog();
    EXPECT_EQ(-1, HADrbdSetupMetaLoop("md2"));
    EXPECT_TRUE(node().LogContains("Failed to open /var/lib/drbd_md//drbd_md.md2: No such file"));
    EXPECT_FALSE(node().Exists("/dev/loop.md2"));
}

// ---- Resource files and their preparation --------------------------------------------------

std::string Golden(const std::string& name) {
    return quelha_test::ReadGolden("drbd/" + name);
}

const std::string kResourceDir = HA_DRBD_RESOURCE_DIR;
const char kHaConf[] = "/usr/quel/etc/packages/Pairvault/ha.conf";

// A node prepared as the DRBD code finds it on a NAS: the real mknod and rm, the folders of
// devices, metadata and resource files, the loop module loaded, the minor table, and the storage
// of volume /dev/md2 (on its own array) and /dev/vg1/volume_1 (with an SSD cache).
class DrbdPrepareTest : public DrbdTest {
  protected:
    void SetUp() override {
        DrbdTest::SetUp();
        // These tests need device nodes and removals that really happen below the node root, so
        // mknod and rm have to do their work and not merely be recorded.
        quelha_test::InstallFileTools(node());
        node().MakeDir("/dev");
        node().MakeDir("/var/lib/drbd_md");
        node().MakeDir(kResourceDir);
        // Neither asking for a minor nor marking one creates the table, so the preparation needs
        // it to be there.
        ASSERT_EQ(0, ResetDrbdDev());
        SetRole(HA_ROLE_ACTIVE);
        Json::Value& md2 = storage_["spaces"]["/dev/md2"];
        md2["type"] = 1;
        md2["raid_path"] = "/dev/md2";
        md2["raids"].append("/dev/md2");
        storage_["raids"]["/dev/md2"]["level"] = QUEL_RAID_LEVEL_1;
        Json::Value& volume = storage_["spaces"]["/dev/vg1/volume_1"];
        volume["type"] = 1;
        // The device below the volume is not the volume's own path. It is what the resource file
        // is to name as its disk.
        volume["under_dev"] = "/dev/mapper/cachedev_1";
        WriteStorage();
    }
    void SetRole(int role) {
        Json::Value state;
        state["nodes"]["local"]["role"] = role;
        // This sets the whole state of the node, so a test that needs more than the role has to
        // give all of it in one call.
        node().SetNodeState(state);
    }
    void WriteStorage() {
        Json::StreamWriterBuilder builder;
        node().WriteFile("/.platform/storage.json", Json::writeString(builder, storage_));
    }
    // The record belongs to the caller and has to be given back with QUELSpaceInfoFree. It is a
    // copy in memory: some tests change its type without touching the storage written for the
    // node.
    SPACE_INFO* Space(const char* path) {
        SPACE_INFO* space = nullptr;
        EXPECT_EQ(1, QUELSpaceInfoGet(path, &space)) << path;
        return space;
    }
    // Prepares the space of the storage with that path.
    int Prepare(const char* path, int allocLocally = 0) {
        SPACE_INFO* space = Space(path);
        const int rc = QUELDrbdPrepareSetting(space, allocLocally);
        QUELSpaceInfoFree(space);
        return rc;
    }
    // A resource file as the preparation writes it, with the stand-in addresses.
    static std::string ResourceText(const std::string& name, int minor, const std::string& disk) {
        // Both halves of the file carry the same port, 7400 plus the minor, and differ in the
        // address alone. Minor 2 thus gives port 7402 twice. The text is held against the golden
        // file in one of the tests below, so the helper cannot drift from the real format unseen.
        const std::string port = std::to_string(7400 + minor);
        std::string text = "resource " + name + " {\n";
        for (const char* address : {"10.10.1.1", "10.10.1.2"}) {
            text += std::string("  floating ") + address + " : " + port +
                    " {\n    device /dev/drbd-" + name + " ;\n    disk " + disk +
                    " ;\n    meta-disk /dev/loop." + name + " ;\n  }\n";
        }
        return text + "}\n";
    }
    void WriteResource(const std::string& name, int minor, const std::string& disk) {
        node().WriteFile(kResourceDir + name + ".res", ResourceText(name, minor, disk));
    }
    // The mark of one minor: 0 is free and 1 is used.
    char TableByte(int minor) { return node().ReadFile(HA_DRBD_MINOR_TABLE)[minor]; }
    static constexpr const char* kMetadataFile = "/var/lib/drbd_md//drbd_md.md2";
    bool IsRoot() { return geteuid() == 0; }

    Json::Value storage_;
};

TEST_F(DrbdPrepareTest, AFailedPreparationLeavesNoFileItMadeAndFreesItsMinor) {
    if (!IsRoot()) {
        GTEST_SKIP() << "the device node is made with the real mknod (root)";
    }
    // /dev/md2 is no block device here: its size cannot be read, after the file was written.
    node().ClearLog();
    EXPECT_EQ(-1, Prepare("/dev/md2", 1));
    EXPECT_FALSE(node().Exists(kResourceDir + "md2.res"));
    // The minor had been taken for the new file. It is given back together with the file,
    // otherwise each failed attempt would use up one of the 128.
    EXPECT_EQ(0, TableByte(0));
    EXPECT_TRUE(node().LogContains("CreateResource for md2"));
    EXPECT_TRUE(node().LogContains("Remove DRBD resource md2 made by the failed preparation"));
    // The device node and its link were made: block device 147:0, mode 0660, the link within
    // the node root.
    struct stat st;
    // The node and its link stay after the failure; what is undone is the resource file and the
    // mark in the table.
    ASSERT_EQ(0, stat(node().Path("/dev/drbd0").c_str(), &st));
    EXPECT_TRUE(S_ISBLK(st.st_mode));
    EXPECT_EQ(147u, major(st.st_rdev));
    EXPECT_EQ(0u, minor(st.st_rdev));
    EXPECT_EQ(0660u, st.st_mode & 0777);
    char target[512] = {0};
    ASSERT_GT(readlink(node().Path("/dev/drbd-md2").c_str(), target, sizeof(target) - 1), 0);
    // The link leads to the full path below the node root, so the test does not depend on a device
    // node of the host.
    EXPECT_EQ(node().Path("/dev/drbd0"), target);
    const Calls calls = node().Calls();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ((std::vector<std::string>{kDrbdadm, "role", "md2"}), calls[0]);

    // An existing file is never removed here: it holds what both nodes share.
    WriteResource("md2", 3, "/dev/md2");
    const std::string before = node().ReadFile(kResourceDir + "md2.res");
    EXPECT_EQ(-1, Prepare("/dev/md2", 1));
    EXPECT_EQ(before, node().ReadFile(kResourceDir + "md2.res"));
    // The minor of the existing file stays marked although the preparation failed, because the
    // file that names it is still there.
    EXPECT_EQ(1, TableByte(3));
}

// The resource folder read-only: the new resource file cannot be written; the preparation fails
// with its lines, makes no file and leaves its minor free.
TEST_F(DrbdPrepareTest, AResourceFileThatCannotBeWrittenFailsThePreparation) {
    if (!IsRoot()) {
        GTEST_SKIP() << "the device node is made with the real mknod (root)";
    }
    std::string why;
    if (!quelha_test::ReadOnlySupported(node(), &why)) {
        GTEST_SKIP() << why;
    }
    node().ClearLog();
    // The function turns the expected -1 into 1, and the helper hands that value back, so this
    // checks the result of the preparation inside the read-only folder.
    EXPECT_EQ(1, quelha_test::RunWithReadOnlyFolder(node(), kResourceDir, [this] {
                  return Prepare("/dev/md2", 1) == -1 ? 1 : 0;
              }));
    const std::string file = kResourceDir + "md2.res";
    // The complete list of ERROR lines in their order. The first two are there because no address
    // is configured, and they do not stop the preparation; the read-only folder does.
    EXPECT_EQ(quelha_test::LogMessages(node(), "ERROR", "ha_drbd"),
              (std::vector<std::string>{"Failed to get DRBD IP. Use fake one for instread",
                                        "Failed to get remote DRBD IP. Use fake one instead",
                                        "Failed to open " + file + ": Read-only file system",
                                        "Failed to write file " + file,
                                        "Failed to create DRBD resource"}));
    EXPECT_FALSE(node().Exists(file));
    EXPECT_EQ(0, TableByte(0));
}

TEST_F(DrbdPrepareTest, ARunningResourceIsLeftAsItIsAndItsMinorMarked) {
    WriteResource("md2", 4, "/dev/md2");
    const std::string before = node().ReadFile(kResourceDir + "md2.res");
    Json::Value state;
    state["resources"]["md2"] = UpResource(4);
    SetDrbdState(node(), state);
    node().ClearLog();
    EXPECT_EQ(0, Prepare("/dev/md2"));
    EXPECT_TRUE(node().LogContains("Skip already running resource md2"));
    // For a running resource one question about its role is all that happens: no device node is
    // made, no metadata is written and the file keeps its content.
    EXPECT_EQ((Calls{kRole}), node().Calls());
    EXPECT_EQ(before, node().ReadFile(kResourceDir + "md2.res"));
    EXPECT_EQ(1, TableByte(4));
    // No other resource gets the minor of a running one.
    EXPECT_EQ(0, GetDrbdDev());
    // With 0 marked as well, the next free minor is 1. Minor 4 of the running resource would be
    // skipped when its turn came.
    EXPECT_EQ(0, HADrbdMinorSetUsed(0, 1));
    EXPECT_EQ(1, GetDrbdDev());
}

TEST_F(DrbdPrepareTest, ThePassiveTakesTheMinorFromThePeersFile) {
    // The passive node does not choose a minor. It has to use the one that the peer wrote, as both
    // files must name the same port.
    SetRole(HA_ROLE_PASSIVE);
    node().ClearLog();
    EXPECT_EQ(-1, Prepare("/dev/md2"));
    EXPECT_TRUE(LogIs(node(), {
                                  "[HA-NOTICE] ha_drbd: QUELDrbdPrepareSetting",
                                  "[HA-NOTICE] ha_drbd: Space path: /dev/md2",
                                  "[HA-NOTICE] ha_drbd: DRBD resource: md2",
                                  "[HA-NOTICE] ha_drbd: GetDrbdDevFromConf",
                                  "[HA-ERROR] ha_drbd: File /tmp/ha//ha_dc_drbd.conf.remote does "
                                  "not exist",
                                  "[HA-ERROR] ha_drbd: Failed to get drbd dev from conf",
                              }));
    struct Case {
        std::string conf;
        const char* error;  // null: the minor is taken
    };
    // A minor is taken from the section of this very resource and has to be a plain number from 0
    // to 127: 128, -1 and 5x are refused, each with its line. The number 7 is in range and still
    // refused, since the file of md9 written below uses it.
    const Case cases[] = {
        {"[md2]\n\tszDrbdDev=5\n", nullptr},
        {"[md3]\n\tszDrbdDev=5\n", "cannot find the related item to resource md2"},
        {"[md2]\n\tother=5\n", "cannot find the related item to resource md2"},
        {"[md2]\n\tszDrbdDev=128\n", "Invalid DRBD minor 128 for md2"},
        {"[md2]\n\tszDrbdDev=-1\n", "Invalid DRBD minor -1 of md2"},
        {"[md2]\n\tszDrbdDev=5x\n", "Invalid DRBD minor 5x of md2"},
        {"[md2]\n\tszDrbdDev=7\n", "DRBD minor 7 of md2 is used by another resource"},
    };
    WriteResource("md9", 7, "/dev/md9");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.conf);
        node().WriteFile(HA_DRBD_DC_CONF_REMOTE, c.conf);
        node().ClearLog();
        // The result is -1 for a good minor too, so the log tells the rows apart: the line about
        // the minor that could not be had must be missing in the first row alone.
        EXPECT_EQ(-1, Prepare("/dev/md2"));  // with a minor, it fails later: no block device
        if (c.error != nullptr) {
            EXPECT_TRUE(node().LogContains(c.error));
            EXPECT_TRUE(node().LogContains("Failed to get drbd dev from conf"));
        } else {
            EXPECT_TRUE(node().LogContains("GetDrbdDevFromConf node:5"));
            EXPECT_FALSE(node().LogContains("Failed to get drbd dev from conf"));
        }
        // In the first row minor 5 was accepted before the later step failed, and it is free again
        // afterwards.
        EXPECT_EQ(0, TableByte(5));
    }
}

TEST_F(DrbdPrepareTest, ANameOrDiskThatIsNoDevicePathNeverReachesAFile) {
    struct Case {
        const char* path;
        const char* underDev;
        const char* line;
    };
    // The name and the disk are written into the resource file as they are, so a semicolon or a
    // line end in them would add statements to it. The second row has such a disk, the third one
    // leaves /dev by way of its parent folder.
    const Case cases[] = {
        {"/dev/md2;x", "", "Failed to get DRBD resource from invalid path: /dev/md2;x"},
        {"/dev/vg1/volume_1", "/dev/mapper/cachedev_1 ;\n    disk /etc/shadow",
         "Invalid DRBD disk: /dev/mapper/cachedev_1 ;"},
        {"/dev/vg1/volume_1", "/dev/../etc/shadow", "Invalid DRBD disk: /dev/../etc/shadow"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        storage_["spaces"][c.path]["type"] = 1;
        storage_["spaces"][c.path]["under_dev"] = c.underDev;
        // The storage is written again for each row, with the spaces of the earlier rows still in
        // it; the preparation looks at the one it is given.
        WriteStorage();
        node().ClearLog();
        EXPECT_EQ(-1, Prepare(c.path, 1));
        EXPECT_TRUE(node().LogContains(c.line)) << node().ReadFile("/.platform/ha.log");
        EXPECT_TRUE(node().Entries(kResourceDir).empty());
    }
    // The DRBD addresses go into the file too.
    node().WriteFile(kHaConf, "local_drbd_ip=10.0.0.1 ;}\nremote_drbd_ip=10.0.0.2\n", 0600);
    node().ClearLog();
    EXPECT_EQ(-1, Prepare("/dev/md2", 1));
    // The value runs to the end of its line, so the bracket belongs to the address and makes it
    // invalid. A configured address that is bad stops the preparation, unlike a missing one, for
    // which another is used.
    EXPECT_TRUE(node().LogContains("Invalid DRBD address: 10.0.0.1 ;}"));
    EXPECT_TRUE(node().Entries(kResourceDir).empty());
    EXPECT_EQ(-1, QUELDrbdPrepareSetting(nullptr, 1));
}

TEST_F(DrbdPrepareTest, ThePreparationHoldsTheMinorTableLock) {
    // GetDrbdDev and HADrbdMinorSetUsed take no lock of their own.
    const int held =
        open(node().Path(HA_DRBD_MINOR_TABLE_LOCK).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(held, 0);
    ASSERT_EQ(0, flock(held, LOCK_EX));
    // These two return at once although the lock is held, since the code that calls them is
    // expected to hold it. A lock of their own would block the preparation against itself.
    EXPECT_EQ(0, GetDrbdDev());
    EXPECT_EQ(0, HADrbdMinorSetUsed(0, 1));
    node().ClearLog();
    // The preparation waits for it.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        SPACE_INFO* space = nullptr;
        QUELSpaceInfoGet("/dev/md2", &space);
        QUELDrbdPrepareSetting(space, 1);
        // The child leaves without running the test framework's end or any destructors, which
        // belong to the parent's copy of the fixture.
        _exit(0);
    }
    // Time for the child to come as far as the lock. The next two checks show where it stands: it
    // has logged the resource and has not yet asked for a minor.
    quelenv::Sleep(0.3 / kTimeScale);
    EXPECT_TRUE(node().LogContains("DRBD resource: md2"));
    EXPECT_FALSE(node().LogContains("GetDrbdDev"));
    EXPECT_TRUE(node().Calls().empty());
    // The child inherited this descriptor at the fork, so closing the parent's copy would not free
    // the lock. It has to be unlocked by name.
    flock(held, LOCK_UN);
    close(held);
    int status = 0;
    ASSERT_EQ(child, waitpid(child, &status, 0));
    // Read after the child has ended, so its log is complete. The minor is 1 because 0 was marked
    // while the child was waiting, which shows that it read the table only after it had the lock.
    EXPECT_TRUE(node().LogContains("Get unused DRBD minor: 1"));
}

TEST_F(DrbdPrepareTest, UpdateRewritesBothDiskLinesOfAFileOfTheFolder) {
    WriteResource("md2", 2, "/dev/md2");
    // Ties the helper to the golden file once, so the comparisons with its text in this class
    // stand for the real format.
    EXPECT_EQ(Golden("md2.res"), ResourceText("md2", 0, "/dev/md2"));
    // The resource may be given by its name or by the full path of its file. The disk line of both
    // halves is replaced and the rest stays, the minor 2 included.
    EXPECT_EQ(0, HAUpdateDrbdResource("/dev/mapper/cachedev_3", "md2"));
    EXPECT_EQ(ResourceText("md2", 2, "/dev/mapper/cachedev_3"),
              node().ReadFile(kResourceDir + "md2.res"));
    // By the full path of the file, and back.
    EXPECT_EQ(0, HAUpdateDrbdResource("/dev/md2", (kResourceDir + "md2.res").c_str()));
    EXPECT_EQ(ResourceText("md2", 2, "/dev/md2"), node().ReadFile(kResourceDir + "md2.res"));
    // Only the file is left: no temporary file beside it.
    EXPECT_EQ((std::vector<std::string>{"md2.res"}), node().Entries(kResourceDir));

    struct Case {
        const char* disk;
        const char* resource;
        const char* line;
    };
    // A full path is taken only for a file that lies directly in the resource folder and ends in
    // .res. The disk has to be a device path without anything behind it, as it goes into the file
    // between two other statements.
    const Case cases[] = {
        {"/dev/md2", "md9", "DRBD resource is not found: " HA_DRBD_RESOURCE_DIR "md9.res"},
        {"/dev/md2", "/etc/drbd.d/md2.res", "Invalid DRBD resource file: /etc/drbd.d/md2.res"},
        {"/dev/md2", HA_DRBD_RESOURCE_DIR "../md2.res",
         "Invalid DRBD resource file: " HA_DRBD_RESOURCE_DIR "../md2.res"},
        {"/dev/md2", HA_DRBD_RESOURCE_DIR "md2.res.bak",
         "Invalid DRBD resource file: " HA_DRBD_RESOURCE_DIR "md2.res.bak"},
        {"/dev/md2 ;\n  }\n", "md2", "Invalid DRBD disk: /dev/md2 ;"},
        {"md2", "md2", "Invalid DRBD disk: md2"},
    };
    const std::string kept = node().ReadFile(kResourceDir + "md2.res");
    for (const Case& c : cases) {
        node().ClearLog();
        EXPECT_EQ(-1, HAUpdateDrbdResource(c.disk, c.resource)) << c.resource;
        EXPECT_TRUE(node().LogContains(c.line)) << c.line;
        // Compared after each refusal: a bad argument leaves the file byte for byte as it was.
        EXPECT_EQ(kept, node().ReadFile(kResourceDir + "md2.res"));
    }
    EXPECT_EQ(-1, HAUpdateDrbdResource(nullptr, "md2"));
    EXPECT_EQ(-1, HAUpdateDrbdResource("/dev/md2", nullptr));
}

TEST_F(DrbdPrepareTest, TheMinorFileForThePeerHasASectionPerResource) {
    // Without a resource there is nothing to tell the peer, and the dump is still a success that
    // leaves an empty file.
    EXPECT_EQ(0, DumpDrbdConf(nullptr));
    EXPECT_EQ("", node().ReadFile(HA_DRBD_DC_CONF));
    WriteResource("md2", 0, "/dev/md2");
    WriteResource("vg1-volume_1", 5, "/dev/vg1/volume_1");
    EXPECT_EQ(0, DumpDrbdConf(nullptr));
    EXPECT_EQ("[md2]\n\tszDrbdDev=0\n[vg1-volume_1]\n\tszDrbdDev=5\n",
              node().ReadFile(HA_DRBD_DC_CONF));
    SPACE_INFO* volume = Space("/dev/vg1/volume_1");
    // Given a space, the dump holds the section of its resource alone, and the sections written
    // before are gone from the file.
    EXPECT_EQ(0, DumpDrbdConf(volume));
    EXPECT_EQ("[vg1-volume_1]\n\tszDrbdDev=5\n", node().ReadFile(HA_DRBD_DC_CONF));
    QUELSpaceInfoFree(volume);
    // What the peer reads back is what was written.
    node().WriteFile(HA_DRBD_DC_CONF_REMOTE, node().ReadFile(HA_DRBD_DC_CONF));
    // A resource file without its port: the dump fails there.
    node().WriteFile(kResourceDir + "md3.res", "resource md3 {\n}\n");
    node().ClearLog();
    // One resource without a minor fails the dump, since the peer could not prepare that resource
    // from what it would be given.
    EXPECT_EQ(-1, DumpDrbdConf(nullptr));
    EXPECT_TRUE(node().LogContains("Failed to get DRBD device number: md3"));
    ASSERT_TRUE(quelenv::node::RemoveAll(kResourceDir));
    // A missing folder is an error, while the empty folder at the start of the test was none.
    EXPECT_EQ(-1, DumpDrbdConf(nullptr));
}

// The minor file for the peer cannot be written: with a folder in its way its sections cannot
// be added, with its folder read-only it cannot even be made; the dump fails with its line.
TEST_F(DrbdPrepareTest, AMinorFileThatCannotBeWrittenFailsTheDump) {
    WriteResource("md2", 0, "/dev/md2");
    // Makes a folder of the name that the dump writes to, with something inside it, so the name
    // cannot simply be replaced by a file.
    node().MakeDir(std::string(HA_DRBD_DC_CONF) + "/in-the-way");
    EXPECT_EQ(-1, DumpDrbdConf(nullptr));
    EXPECT_TRUE(node().LogContains("[HA-ERROR] ha_drbd:") &&
                node().LogContains(": Failed to add section."));
    node().Remove(HA_DRBD_DC_CONF);
    std::string why;
    if (!quelha_test::ReadOnlySupported(node(), &why)) {
        GTEST_SKIP() << why;
    }
    node().ClearLog();
    EXPECT_EQ(1, quelha_test::RunWithReadOnlyFolder(
                     node(), "/tmp/ha", [] { return DumpDrbdConf(nullptr) == -1 ? 1 : 0; }));
    EXPECT_TRUE(node().LogContains(": Failed to touch /tmp/ha//ha_dc_drbd.conf."));
    EXPECT_FALSE(node().Exists(HA_DRBD_DC_CONF));
}

TEST_F(DrbdPrepareTest, RemovingASettingRemovesItsFourPaths) {
    WriteResource("md2", 0, "/dev/md2");
    node().WriteFile("/dev/drbd-md2", "");
    node().WriteFile("/dev/loop.md2", "");
    node().WriteFile("/var/lib/drbd_md//drbd_md.md2", "");
    // Belongs to another resource whose name differs in one character, and has to survive the
    // removal.
    node().WriteFile("/dev/drbd-md3", "");
    SPACE_INFO* space = Space("/dev/md2");
    EXPECT_EQ(0, QUELDrbdRemoveSetting(space));
    for (const char* path : {HA_DRBD_RESOURCE_DIR "md2.res", "/dev/drbd-md2", "/dev/loop.md2",
                             "/var/lib/drbd_md//drbd_md.md2"}) {
        EXPECT_FALSE(node().Exists(path)) << path;
    }
    EXPECT_TRUE(node().Exists("/dev/drbd-md3"));
    // Again: nothing is there, nothing fails.
    EXPECT_EQ(0, QUELDrbdRemoveSetting(space));
    // Only the record in memory is changed. The settings of a storage pool are no business of this
    // call, and it is refused after its first log line.
    space->spaceType = QUEL_SPACE_TYPE_POOL;
    node().ClearLog();
    EXPECT_EQ(-1, QUELDrbdRemoveSetting(space));
    EXPECT_TRUE(LogIs(node(), {"[HA-NOTICE] ha_drbd: QUELDrbdRemoveSetting for /dev/md2"}));
    QUELSpaceInfoFree(space);
    EXPECT_EQ(-1, QUELDrbdRemoveSetting(nullptr));
}

TEST_F(DrbdPrepareTest, RemovingAllTakesEachResourceByItsFileAndTheRestByName) {
    // The file of vg1-volume_1 names its SSD-cache device as its disk: its settings are still
    // found by the resource's name.
    WriteResource("vg1-volume_1", 5, "/dev/mapper/cachedev_1");
    node().WriteFile("/dev/drbd-vg1-volume_1", "");
    node().WriteFile("/var/lib/drbd_md//drbd_md.vg1-volume_1", "");
    // Left-overs without a resource file, and what is no setting of ours.
    node().WriteFile("/dev/loop.old", "");
    node().WriteFile("/var/lib/drbd_md//drbd_md.old", "");
    // Its ending is that of a resource file, but the part before it is no resource name, so it
    // cannot be removed by way of a space and is treated as a left-over.
    node().WriteFile(kResourceDir + "broken;name.res", "");
    node().WriteFile("/dev/loop0", "");
    node().WriteFile("/var/lib/drbd_md//other", "");
    node().WriteFile(kResourceDir + "README", "");
    ASSERT_EQ(0, HADrbdMinorSetUsed(5, 1));
    node().ClearLog();
    EXPECT_EQ(0, QUELDrbdRemoveSettingAll());
    EXPECT_FALSE(node().Exists("/dev/drbd-vg1-volume_1"));
    EXPECT_FALSE(node().Exists("/var/lib/drbd_md//drbd_md.vg1-volume_1"));
    EXPECT_FALSE(node().Exists(kResourceDir + "vg1-volume_1.res"));
    EXPECT_EQ((std::vector<std::string>{"loop0"}), node().Entries("/dev"));
    EXPECT_EQ((std::vector<std::string>{"other"}), node().Entries("/var/lib/drbd_md"));
    EXPECT_EQ((std::vector<std::string>{"README"}), node().Entries(kResourceDir));
    // The whole table is cleared, the mark of minor 5 with it, and the table keeps its 128 bytes.
    EXPECT_EQ(std::string(128, '\0'), node().ReadFile(HA_DRBD_MINOR_TABLE));
    // The left-overs go in one call with each path as an argument of its own, so the semicolon in
    // the last one is plain text. The paths of vg1-volume_1 are missing from the list because they
    // were removed before, with its resource.
    const Calls expected = {{"/bin/rm", "-f", node().Path("/dev/loop.old"),
                             node().Path("/var/lib/drbd_md//drbd_md.old"),
                             node().Path(kResourceDir + "broken;name.res")}};
    EXPECT_EQ(expected, node().Calls());
    EXPECT_TRUE(node().LogContains("QUELDrbdRemoveSetting for /dev/vg1/volume_1"));
}

TEST_F(DrbdPrepareTest, CheckRemovesOnlyResourcesOfNoSpaceAndNothingWhenNoneIsListed) {
    WriteResource("md2", 0, "/dev/md2");
    WriteResource("md7", 1, "/dev/md7");
    // The spaces cannot be read: nothing is removed.
    node().WriteFile("/.platform/storage.json", "{");
    EXPECT_EQ(-1, CheckDrbdResource());
    // No space listed at all: nothing is removed either.
    node().WriteFile("/.platform/storage.json", "{}");
    // An empty list could also mean that the storage is not ready yet, and taking it at its word
    // would remove the resource of each space. The call succeeds and leaves both files.
    EXPECT_EQ(0, CheckDrbdResource());
    EXPECT_EQ((std::vector<std::string>{"md2.res", "md7.res"}), node().Entries(kResourceDir));
    WriteStorage();
    node().ClearLog();
    EXPECT_EQ(0, CheckDrbdResource());
    EXPECT_EQ((std::vector<std::string>{"md2.res"}), node().Entries(kResourceDir));
    // Now that spaces are listed, md7 belongs to none of them and goes. The line is logged as an
    // ERROR although the call returns 0.
    EXPECT_TRUE(LogIs(node(), {"[HA-NOTICE] ha_drbd: CheckDrbdResource",
                               "[HA-ERROR] ha_drbd: Remove unused resource: md7"}));
    // The initialisation resets the table and checks.
    ASSERT_EQ(0, HADrbdMinorSetUsed(9, 1));
    EXPECT_EQ(0, QUELDrbdInit());
    EXPECT_EQ(std::string(128, '\0'), node().ReadFile(HA_DRBD_MINOR_TABLE));
}

TEST_F(DrbdPrepareTest, StartExistPreparesTheSpaceOfEachResourceFile) {
    WriteResource("md2", 0, "/dev/md2");
    WriteResource("vg9-gone", 1, "/dev/vg9/gone");
    node().ClearLog();
    // A resource file whose space is gone is logged and passed over, and it does not change the
    // result.
    EXPECT_EQ(0, QUELDrbdStartExist());
    EXPECT_TRUE(node().LogContains("get space /dev/vg9/gone error"));
    EXPECT_TRUE(node().LogContains("DRBD resource: md2"));
    ASSERT_TRUE(quelenv::node::RemoveAll(kResourceDir));
    // Here the folder itself cannot be read, and that does fail the call.
    EXPECT_EQ(-1, QUELDrbdStartExist());
}

TEST_F(DrbdPrepareTest, PrepareAllStopsRemovesAndPreparesTheMirroredSpaces) {
    // Two spaces of this node that are not to be mirrored: one is told by its device type, the
    // other by its class code.
    storage_["spaces"]["/dev/vg1/skipped_dev"]["type"] = 1;
    storage_["spaces"]["/dev/vg1/skipped_dev"]["dev_type"] = 1;
    storage_["spaces"]["/dev/vg1/skipped_class"]["type"] = 2;
    storage_["spaces"]["/dev/vg1/skipped_class"]["class_code"] = 8;
    storage_["spaces"]["/dev/md5"]["type"] = 8;
    WriteStorage();
    WriteResource("md4", 0, "/dev/md4");
    // A listing that succeeds and is empty: no metadata file is bound to a loop device.
    node().InstallFakeTool("/sbin/losetup", "exit 0");
    node().ClearLog();
    EXPECT_EQ(0, QUELDrbdPrepareAll(1));
    // The resource was there before and belongs to no listed space. It is gone because the old
    // settings are removed before the spaces are prepared.
    EXPECT_FALSE(node().Exists(kResourceDir + "md4.res"));
    for (const char* path : {"/dev/md2", "/dev/vg1/volume_1"}) {
        EXPECT_TRUE(node().LogContains(std::string("Space path: ") + path)) << path;
    }
    for (const char* path : {"/dev/vg1/skipped_dev", "/dev/vg1/skipped_class"}) {
        // The line with szPath is written for a space that is looked at, the one with Space path
        // by the preparation. The first without the second shows a space that was seen and
        // skipped.
        EXPECT_TRUE(node().LogContains(std::string("szPath: ") + path)) << path;
        EXPECT_FALSE(node().LogContains(std::string("Space path: ") + path)) << path;
    }
    EXPECT_TRUE(node().LogContains("devType: 1"));
    // Spaces have to be an object; with an array in their place the listing of spaces fails, and
    // so does the call.
    node().WriteFile("/.platform/storage.json", "{\"spaces\": []}");
    node().ClearLog();
    EXPECT_EQ(-1, QUELDrbdPrepareAll(1));
    EXPECT_TRUE(node().LogContains("Failed to space enum. [0x0900"));
}

// ---- Stop, load and status -----------------------------------------------------------------

TEST_F(DrbdPrepareTest, StoppingARunningResourceTakesItDownAndFreesWhatItHeld) {
    WriteResource("md2", 2, "/dev/md2");
    ASSERT_EQ(0, HADrbdMinorSetUsed(2, 1));
    SetMd2Up();
    SPACE_INFO* space = Space("/dev/md2");
    ClearCalls();
    EXPECT_EQ(0, QUELDrbdStop(space));
    // Each wrapper puts its guard's questions again, as the command before it may have changed the
    // state. The order matters: the sync is paused and the node demoted before the connection is
    // dropped, and the resource is taken down last. The final two questions decide whether the
    // minor may be freed.
    const Calls expected = {
        kDefined,
        kRole,  // running?
        kDefined,
        kRole,
        {kDrbdsetup, "sh-status", "md2"},  // status
        kDefined,
        kRole,
        {kDrbdadm, "pause-sync", "md2"},  // pause
        kDefined,
        kRole,
        {kDrbdadm, "secondary", "md2"},  // demote
        kDefined,
        kRole,
        {kDrbdadm, "cstate", "md2"},                 // disconnect
        {kDrbdadm, "disconnect", "md2", "--force"},  //
        kDefined,
        kRole,
        {kDrbdadm, "down", "md2"},  // take down
        kDefined,
        kRole,  // still running?
    };
    EXPECT_EQ(expected, node().Calls());
    EXPECT_EQ(0, TableByte(2));
    QUELSpaceInfoFree(space);
}

TEST_F(DrbdPrepareTest, StopFallsBackToDrbdsetupWithTheMinorOfTheStatus) {
    WriteResource("md2", 2, "/dev/md2");
    ASSERT_EQ(0, HADrbdMinorSetUsed(2, 1));
    Json::Value fail;
    // With these failures each drbdadm step has to be followed by its drbdsetup form. The
    // drbdsetup form of down is left working, so the stop as a whole succeeds.
    fail["drbdadm pause-sync"] = 1;
    fail["drbdadm secondary"] = 1;
    fail["drbdadm disconnect"] = 1;
    fail["drbdsetup detach"] = 1;
    fail["drbdadm down"] = 1;
    SetMd2Up(fail);
    SPACE_INFO* space = Space("/dev/md2");
    ClearCalls();
    EXPECT_EQ(0, QUELDrbdStop(space));
    std::vector<std::vector<std::string>> commands;
    for (const auto& call : node().Calls()) {
        // The questions of the guards are left out of the comparison, which is about the order of
        // the commands and their second forms.
        if (call[1] != "sh-resource" && call[1] != "role" && call[1] != "cstate") {
            commands.push_back(call);
        }
    }
    // The 2 comes from the minor field of the status read at the start, which is why sh-status
    // comes before the rest. The pair of disconnect and detach is there twice because it is tried
    // once more when both have failed. The last command uses the name and needs no minor.
    const Calls expected = {
        {kDrbdsetup, "sh-status", "md2"},
        {kDrbdadm, "pause-sync", "md2"},
        {kDrbdsetup, "pause-sync", "2"},
        {kDrbdadm, "secondary", "md2"},
        {kDrbdsetup, "secondary", "2"},
        {kDrbdadm, "disconnect", "md2", "--force"},
        {kDrbdsetup, "detach", "2", "--force"},
        {kDrbdadm, "disconnect", "md2", "--force"},
        {kDrbdsetup, "detach", "2", "--force"},
        {kDrbdadm, "down", "md2"},
        {kDrbdsetup, "down", "md2"},
    };
    EXPECT_EQ(expected, commands);
    EXPECT_EQ(0, TableByte(2));

    // Without the minor of the status, only the drbdadm forms run; and a resource that is still
    // up keeps its minor.
    fail["drbdsetup sh-status"] = 1;
    fail["drbdsetup down"] = 1;
    SetMd2Up(fail);
    // The first stop freed the minor, so it is marked again to see whether the failing stop leaves
    // it alone.
    ASSERT_EQ(0, HADrbdMinorSetUsed(2, 1));
    ClearCalls();
    node().ClearLog();
    EXPECT_EQ(-1, QUELDrbdStop(space));
    for (const auto& call : node().Calls()) {
        // What is left of drbdsetup is the status question and down, the two that take a name. The
        // forms that need a minor cannot be called without one.
        EXPECT_TRUE(call[0] == kDrbdadm || call[1] == "sh-status" || call[1] == "down")
            << call[0] << " " << call[1];
    }
    EXPECT_TRUE(node().LogContains("md2 check: failed to get drbd status") ||
                node().LogContains("/dev/md2 check: failed to get drbd status"));
    EXPECT_TRUE(node().LogContains("DRBD resource md2 is still running"));
    // The mark stays with a resource that is still up. Freeing it would let another resource be
    // given a minor that the kernel is still using.
    EXPECT_EQ(1, TableByte(2));
    QUELSpaceInfoFree(space);
}

TEST_F(DrbdPrepareTest, StoppingAResourceThatDoesNotRunFreesItsMinor) {
    WriteResource("md2", 2, "/dev/md2");
    ASSERT_EQ(0, HADrbdMinorSetUsed(2, 1));
    SetMd2Down();
    SPACE_INFO* space = Space("/dev/md2");
    node().ClearLog();
    EXPECT_EQ(0, QUELDrbdStop(space));
    EXPECT_TRUE(node().LogContains("[HA-WARN] ha_drbd:") &&
                node().LogContains("Resource md2 is neither existing nor running"));
    // Nothing has to be stopped, but the minor is freed all the same, so a mark left by an earlier
    // run does not stay.
    EXPECT_EQ(0, TableByte(2));
    // A loop link that leads to no loop device cannot be released: logged.
    node().WriteFile("/dev/loop.md2", "");
    node().ClearLog();
    // The loop device that cannot be released is logged and does not fail the stop.
    EXPECT_EQ(0, QUELDrbdStop(space));
    EXPECT_TRUE(node().LogContains("Failed to free loop device"));
    // A space of this type has no resource to stop: the call succeeds and asks nothing.
    space->spaceType = QUEL_SPACE_TYPE_SSD;
    ClearCalls();
    EXPECT_EQ(0, QUELDrbdStop(space));
    EXPECT_TRUE(node().Calls().empty());
    QUELSpaceInfoFree(space);
}

TEST_F(DrbdPrepareTest, StopAllSkipsADrbdThatIsNotAlive) {
    ResetDrbdDev();
    // Removed to show further down that even the skipped stop makes the table anew.
    node().Remove(HA_DRBD_MINOR_TABLE);
    node().InstallFakeTool("/sbin/losetup", "echo '/dev/loop3: [2049]:12 (/srv/other.img)'");
    node().ClearLog();
    EXPECT_EQ(0, QUELDrbdStopAll());
    EXPECT_TRUE(node().LogContains("drbd is not alive, skip stop all"));
    EXPECT_TRUE(node().Exists(HA_DRBD_MINOR_TABLE));
    // Two sources are asked in turn: whether sh-status prints a resource, and whether losetup
    // lists one of the DRBD metadata files. The listed device holds another file, so DRBD counts
    // as not alive.
    EXPECT_EQ((Calls{{kDrbdsetup, "sh-status", "all"}, {"/sbin/losetup"}}), node().Calls());
    // A metadata file still bound to a loop device: DRBD is alive.
    node().InstallFakeTool("/sbin/losetup",
                           "echo '/dev/loop3: [2049]:12 (/var/lib/drbd_md//drbd_md.md2)'");
    node().ClearLog();
    EXPECT_EQ(0, QUELDrbdStopAll());
    EXPECT_FALSE(node().LogContains("drbd is not alive"));
    // A failing listing counts as alive too.
    node().InstallFakeTool("/sbin/losetup", "exit 1");
    node().ClearLog();
    EXPECT_EQ(0, QUELDrbdStopAll());
    EXPECT_FALSE(node().LogContains("drbd is not alive"));
}

TEST_F(DrbdPrepareTest, StopAllStopsEachResourceThenEverything) {
    WriteResource("md2", 2, "/dev/md2");
    WriteResource("md3", 3, "/dev/md3");
    Json::Value state;
    state["resources"]["md2"] = UpResource(2);
    state["resources"]["md3"] = UpResource(3);
    SetDrbdState(node(), state);
    ASSERT_EQ(0, HADrbdMinorSetUsed(2, 1));
    ASSERT_EQ(0, HADrbdMinorSetUsed(3, 1));
    EXPECT_EQ(0, QUELDrbdStopAll());
    EXPECT_FALSE(DrbdState(node())["resources"]["md2"]["up"].asBool());
    EXPECT_FALSE(DrbdState(node())["resources"]["md3"]["up"].asBool());
    EXPECT_EQ(0, TableByte(2));
    EXPECT_EQ(0, TableByte(3));
    // Then the commands for every resource at once, each refused by its guard now that none
    // runs, and the question whether DRBD still has any.
    const Calls calls = node().Calls();
    // Checked with an ASSERT because the comparison below steps back nine calls from the end,
    // which must not lead before the start of the list.
    ASSERT_GE(calls.size(), 9u);
    const std::vector<std::string> defined = {kDrbdadm, "sh-resource", "all"};
    const std::vector<std::string> role = {kDrbdadm, "role", "all"};
    // Four commands for the word all, each with its two questions, and none goes further because
    // nothing runs any more. The last call asks whether a resource is left.
    const Calls expected = {defined, role,    defined,
                            role,    defined, role,
                            defined, role,    {kDrbdsetup, "sh-status", "all"}};
    EXPECT_EQ(expected, Calls(calls.end() - 9, calls.end()));
    // A resource that cannot be taken down: -1.
    state["resources"]["md2"] = UpResource(2);
    state["fail"]["drbdadm down"] = 1;
    state["fail"]["drbdsetup down"] = 1;
    SetDrbdState(node(), state);
    node().ClearLog();
    EXPECT_EQ(-1, QUELDrbdStopAll());
    EXPECT_TRUE(node().LogContains("DRBD resources are still running"));
}

TEST_F(DrbdPrepareTest, BusyMarksAndTheForcedUnload) {
    node().ClearLog();
    QUELHADRBDResourceStatusSet("md2", 1);
    EXPECT_TRUE(node().Exists("/tmp/ha/.drbd.busy.resource.md2"));
    // The mark is already there; the call leaves it and, as the complete log below shows, adds no
    // second line.
    QUELHADRBDResourceStatusSet("md2", 7);
    EXPECT_TRUE(node().Exists("/tmp/ha/.drbd.busy.resource.md2"));
    QUELHADRBDResourceStatusSet("md2", 0);
    EXPECT_FALSE(node().Exists("/tmp/ha/.drbd.busy.resource.md2"));
    QUELHADRBDResourceStatusSet("../../etc/x", 1);
    QUELHADRBDResourceStatusSet(nullptr, 1);
    EXPECT_TRUE(LogIs(node(), {
                                  "[HA-NOTICE] ha_drbd: Marked DRBD resource md2 as busy",
                                  "[HA-NOTICE] ha_drbd: Marked DRBD resource md2 as normal",
                                  "[HA-WARN] ha_drbd: Failed to set DRBD resource ../../etc/x "
                                  "status",
                                  "[HA-ERROR] ha_drbd: Invalid argument",
                              }));

    // A value that no reading gives, to show that a failed call leaves the caller's variable
    // alone.
    unsigned char enabled = 9;
    node().ClearLog();
    EXPECT_EQ(-1, QUELHASetForceDRBDUnload(1));
    EXPECT_EQ(-1, QUELHAGetForceDRBDUnload(&enabled));
    EXPECT_EQ(9, enabled);
    EXPECT_TRUE(LogIs(node(), {"[HA-ERROR] ha_drbd: /proc/drbd_force_unload does not exist",
                               "[HA-ERROR] ha_drbd: /proc/drbd_force_unload does not exist"}));
    node().WriteFile(HA_DRBD_FORCE_UNLOAD, "");
    // The file exists and is empty, which is a different failure from a missing one and has its
    // own line.
    EXPECT_EQ(-1, QUELHAGetForceDRBDUnload(&enabled));
    EXPECT_TRUE(node().LogContains("Failed to read enable status from /proc/drbd_force_unload"));
    EXPECT_EQ(0, QUELHASetForceDRBDUnload(5));
    // Two bytes are written, the digit and its terminator, and a value such as 5 is written as 1.
    // The length is given to the string because it would otherwise end before the NUL.
    EXPECT_EQ(std::string("1\0", 2), node().ReadFile(HA_DRBD_FORCE_UNLOAD));
    EXPECT_EQ(0, QUELHAGetForceDRBDUnload(&enabled));
    EXPECT_EQ(1, enabled);
    EXPECT_EQ(0, QUELHASetForceDRBDUnload(0));
    EXPECT_EQ(std::string("0\0", 2), node().ReadFile(HA_DRBD_FORCE_UNLOAD));
    EXPECT_EQ(0, QUELHAGetForceDRBDUnload(&enabled));
    EXPECT_EQ(0, enabled);
    node().WriteFile(HA_DRBD_FORCE_UNLOAD, "x");
    EXPECT_EQ(0, QUELHAGetForceDRBDUnload(&enabled));
    // An unknown text reads as enabled.
    EXPECT_EQ(1, enabled);
    node().MakeDir("/proc/drbd_force_unload.d");
    ASSERT_TRUE(quelenv::node::Remove(HA_DRBD_FORCE_UNLOAD));
    // A folder passes the check that the path exists, so the failure is that of opening it.
    node().MakeDir(HA_DRBD_FORCE_UNLOAD);
    node().ClearLog();
    EXPECT_EQ(-1, QUELHASetForceDRBDUnload(1));
    EXPECT_TRUE(LogIs(node(), {"[HA-ERROR] ha_drbd: Failed to open /proc/drbd_force_unload"}));
}

TEST_F(DrbdPrepareTest, TheDeviceOfASpace) {
    SPACE_INFO* space = Space("/dev/md2");
    char out[64];
    node().ClearLog();
    // The device is named only for a space that has a resource file, although the name itself
    // could be made from the path alone.
    EXPECT_EQ(-1, QUELDrbdNameGet(space, out, sizeof(out)));
    EXPECT_TRUE(LogIs(node(), {"[HA-ERROR] ha_drbd: No related drbd config: /dev/md2"}));
    WriteResource("md2", 2, "/dev/md2");
    EXPECT_EQ(0, QUELDrbdNameGet(space, out, sizeof(out)));
    EXPECT_STREQ("/dev/drbd-md2", out);
    // The buffer of six bytes holds /dev/ and the terminator. The name is cut to fit and the call
    // still returns 0, so a caller has to bring a buffer that is large enough.
    EXPECT_EQ(0, QUELDrbdNameGet(space, out, 6));
    EXPECT_STREQ("/dev/", out);
    space->spaceType = 4;
    // A space of this type is not replicated and is used by its own path.
    EXPECT_EQ(0, QUELDrbdNameGet(space, out, sizeof(out)));
    EXPECT_STREQ("/dev/md2", out);
    EXPECT_EQ(-1, QUELDrbdNameGet(space, out, 0));
    EXPECT_EQ(-1, QUELDrbdNameGet(space, nullptr, 8));
    EXPECT_EQ(-1, QUELDrbdNameGet(nullptr, out, 8));
    QUELSpaceInfoFree(space);
}

TEST_F(DrbdPrepareTest, LoadingBringsTheResourceUpByTheNodesSituation) {
    struct Case {
        const char* name;
        bool safemode;
        bool active;
        std::vector<std::string> commands;
    };
    // Safe mode is tested first, as its row is active too. It attaches the disk and becomes
    // primary without a connection. The active node uses up, which covers these steps at once. The
    // passive node attaches, becomes secondary and connects last.
    const Case cases[] = {
        {"safe mode", true, true, {"new-resource", "sh-new-minor", "attach", "primary"}},
        {"active", false, true, {"up", "primary"}},
        {"passive",
         false,
         false,
         {"new-resource", "sh-new-minor", "attach", "secondary", "connect"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Written again for each row because the loading changes the disk in the file, and the
        // mismatch that is expected below would otherwise appear in the first row alone.
        WriteResource("md2", 2, "/dev/md2");
        SetMd2Down();
        Json::Value state;
        state["safemode"] = c.safemode;
        state["active"] = c.active;
        node().SetNodeState(state);
        QUELHADRBDResourceStatusSet("md2", 1);
        SPACE_INFO* space = Space("/dev/md2");
        ClearCalls();
        node().ClearLog();
        char out[64] = {0};
        EXPECT_EQ(0, QUELHADrbdLoad(space, "/dev/mapper/cachedev_2", out, sizeof(out)));
        EXPECT_STREQ("/dev/drbd-md2", out);
        std::vector<std::string> commands;
        for (const auto& call : node().Calls()) {
            // Keeps the commands of drbdadm and drops its guards' questions and the calls of other
            // tools, so the rows can list bare command names.
            if (call[0] == kDrbdadm && call[1] != "sh-resource" && call[1] != "role") {
                commands.push_back(call[1]);
            }
        }
        EXPECT_EQ(c.commands, commands);
        // The file names another disk than the caller. That is logged, the file is changed to the
        // caller's disk, and the loading goes on.
        EXPECT_TRUE(node().LogContains(
            "vspace loading drbd, but under dev is not match[/dev/md2,/dev/mapper/cachedev_2] !!"));
        EXPECT_TRUE(node().LogContains("Load HA vspace /dev/md2 - /dev/mapper/cachedev_2"));
        EXPECT_NE(
            std::string::npos,
            node().ReadFile(kResourceDir + "md2.res").find("    disk /dev/mapper/cachedev_2 ;\n"));
        // The mark was set before the call. Loading puts the resource back to normal, as the
        // counterpart of the unloading that sets it.
        EXPECT_FALSE(node().Exists("/tmp/ha/.drbd.busy.resource.md2"));
        QUELSpaceInfoFree(space);
    }
}

TEST_F(DrbdPrepareTest, LoadingSkipsAReadyResourceAndFailsWhenItDoesNotComeUp) {
    WriteResource("md2", 2, "/dev/md2");
    SetMd2Up();
    SPACE_INFO* space = Space("/dev/md2");
    char out[64];
    ClearCalls();
    EXPECT_EQ(0, QUELHADrbdLoad(space, "/dev/md2", out, sizeof(out)));
    EXPECT_TRUE(node().LogContains("drbd [md2] is ready, skip loading"));
    // A running resource needs one question and no change, and the device name is not waited for.
    EXPECT_EQ((Calls{kRole}), node().Calls());

    // The commands fail and the resource stays down.
    Json::Value fail;
    // One failure for up and one for new-resource, so the resource stays down whichever way the
    // node's situation leads.
    fail["drbdadm up"] = 1;
    fail["drbdadm new-resource"] = 1;
    SetMd2Down();
    Json::Value state = DrbdState(node());
    state["fail"] = fail;
    SetDrbdState(node(), state);
    node().ClearLog();
    EXPECT_EQ(-1, QUELHADrbdLoad(space, "/dev/md2", out, sizeof(out)));
    EXPECT_TRUE(node().LogContains("Failed to load DRBD resource md2"));

    // Before any command: a space of another type, a disk that is no device path.
    space->spaceType = 4;
    // The error is cleared first, so the value read after the call was set by that call.
    QLIBCErrSetEx(QLIBC_ERR_NONE, nullptr, 0);
    EXPECT_EQ(-1, QUELHADrbdLoad(space, "/dev/md2", out, sizeof(out)));
    EXPECT_EQ(QLIBC_ERR_INVALID, QLIBCErrGet());
    space->spaceType = 1;
    ClearCalls();
    EXPECT_EQ(-1, QUELHADrbdLoad(space, "/dev/md2 x", out, sizeof(out)));
    // The disk is found to be bad after the question whether the resource runs and before any
    // command that would change it.
    EXPECT_EQ((Calls{kRole}), node().Calls());
    QUELSpaceInfoFree(space);
}

TEST_F(DrbdPrepareTest, UnloadingTakesTheResourceDownTwice) {
    WriteResource("md2", 2, "/dev/md2");
    SetMd2Up();
    SPACE_INFO* space = Space("/dev/md2");
    ClearCalls();
    EXPECT_EQ(0, QUELHADrbdUnload(space));
    std::vector<std::vector<std::string>> commands;
    for (const auto& call : node().Calls()) {
        if (call[1] != "sh-resource" && call[1] != "role") {
            commands.push_back(call);
        }
    }
    // The second attempt finds the resource down already, so its guard ends it and a single
    // command is seen.
    EXPECT_EQ((Calls{{kDrbdadm, "down", "md2"}}), commands);
    EXPECT_TRUE(node().Exists("/tmp/ha/.drbd.busy.resource.md2"));
    EXPECT_TRUE(node().LogContains("HA unload drbd /dev/md2"));
    // Nothing takes it down: still 0, with an ERROR line.
    Json::Value fail;
    fail["drbdadm down"] = 1;
    fail["drbdsetup down"] = 1;
    SetMd2Up(fail);
    ClearCalls();
    node().ClearLog();
    // The caller gets 0 even though the resource still runs. Whoever needs to know has to look at
    // the log or ask for the state.
    EXPECT_EQ(0, QUELHADrbdUnload(space));
    commands.clear();
    for (const auto& call : node().Calls()) {
        if (call[1] != "sh-resource" && call[1] != "role") {
            commands.push_back(call);
        }
    }
    // Both attempts try drbdadm and then drbdsetup, which makes four commands when none of them
    // works.
    EXPECT_EQ((Calls{{kDrbdadm, "down", "md2"},
                     {kDrbdsetup, "down", "md2"},
                     {kDrbdadm, "down", "md2"},
                     {kDrbdsetup, "down", "md2"}}),
              commands);
    EXPECT_TRUE(node().LogContains("DRBD resource md2 is still running after unloading"));
    space->spaceType = 8;
    QLIBCErrSetEx(QLIBC_ERR_NONE, nullptr, 0);
    EXPECT_EQ(-1, QUELHADrbdUnload(space));
    EXPECT_EQ(0xD900, QLIBCErrGet());
    QUELSpaceInfoFree(space);
}

TEST_F(DrbdPrepareTest, StatusOfOneResourceOrTheWorstOfAll) {
    SPACE_INFO* space = Space("/dev/md2");
    // A null space asks about all resources together, and without any there is nothing to worry
    // about.
    EXPECT_EQ(HA_DRBD_BRIEF_HEALTHY, QUELDrbdStatus(nullptr));  // no resource files
    node().ClearLog();
    EXPECT_EQ(0, QUELDrbdStatus(space));
    EXPECT_TRUE(node().LogContains("Failed to get status of DRBD resource md2"));
    WriteResource("md2", 2, "/dev/md2");
    WriteResource("md3", 3, "/dev/md3");
    Json::Value state;
    state["resources"]["md2"] = UpResource(2);
    state["resources"]["md3"] = UpResource(3, "Primary", "Unknown", "WFConnection");
    SetDrbdState(node(), state);
    EXPECT_EQ(HA_DRBD_BRIEF_HEALTHY, QUELDrbdStatus(space));
    // md2 is healthy and md3 waits for its peer. The worse of the two is the answer for the whole.
    EXPECT_EQ(HA_DRBD_BRIEF_WAIT_PEER, QUELDrbdStatus(nullptr));
    // A resource whose state cannot be read is no healthy one.
    state["resources"]["md3"]["up"] = false;
    SetDrbdState(node(), state);
    EXPECT_EQ(HA_DRBD_BRIEF_OTHER, QUELDrbdStatus(nullptr));
    ASSERT_TRUE(quelenv::node::RemoveAll(kResourceDir));
    // A folder that cannot be read gives OTHER, while the empty one at the start gave HEALTHY: not
    // knowing is not taken for a good state.
    EXPECT_EQ(HA_DRBD_BRIEF_OTHER, QUELDrbdStatus(nullptr));
    QUELSpaceInfoFree(space);
}

// ---- The whole preparation on real loop devices -------------------------------------------

// Validates a resource file with the real DRBD 8.4 drbdadm in its dump mode: on a copy whose
// device lines also name the minor (the tool would read the minor of "/dev/drbd-R" from a device
// node that exists only on a NAS, and refuses a name other than "/dev/drbd<minor>" or
// "/dev/drbd_<name>" beside an explicit minor), with everything else as written. The dump is
// returned; the tool must end with 0.
std::string ValidateWithDrbdadm(const quelha_test::NodeRoot& root, const std::string& text,
                                const std::string& resource, int minor) {
    const char* const tool = "/lib/drbd/drbdadm-84";
    EXPECT_EQ(0, access(tool, X_OK)) << "drbd-utils (scripts/packages.txt) is not installed";
    std::string copy = text;
    const std::string device = "    device /dev/drbd-" + resource + " ;\n";
    const std::string named = "    device minor " + std::to_string(minor) + " ;\n";
    size_t at = 0;
    int replaced = 0;
    while ((at = copy.find(device, at)) != std::string::npos) {
        copy.replace(at, device.size(), named);
        // The search goes on behind the replaced line, so the text just put in is not looked at
        // again.
        at += named.size();
        ++replaced;
    }
    // One device line for each of the two nodes. Any other count would mean that the file has
    // another form than this check was made for.
    EXPECT_EQ(2, replaced);
    root.WriteFile("/tmp/validate.res", copy);
    root.LinkHostTool("/usr/local/sbin/drbdadm-84", tool);
    // The tool is run on the copy with its own configuration option, so it reads neither the
    // host's DRBD configuration nor the node's resource folder.
    const quelha_test::ToolRun run = quelha_test::RunNodeTool(
        {"/usr/local/sbin/drbdadm-84", "-c", root.Path("/tmp/validate.res"), "dump"});
    EXPECT_EQ(0, quelha_test::ExitStatus(run)) << run.out;
    return run.out;
}

class DrbdPrepareSerialTest : public DrbdPrepareTest {
  protected:
    void SetUp() override {
        DrbdPrepareTest::SetUp();
        if (!kit().Usable()) {
            GTEST_SKIP() << "needs root and the kernel's loop devices";
        }
    }
    LoopKit kit() { return LoopKit(node()); }
    // The space's device: a loop device of the test's own on a sparse file of that size, named
    // by the space's path below the root.
    int MakeSpaceDevice(const std::string& path, unsigned long long size) {
        // One image file serves one space: a second call in the same test would empty the file
        // under the first device. The caller has to put a guard on the number returned.
        kit().SparseFile("/space.img", size);
        const int number = kit().FreeLoop();
        EXPECT_TRUE(LoopKit::Bind(kit().Device(number), node().Path("/space.img")));
        // A volume in a group lies one folder deeper than /dev, and mknod does not make that
        // folder.
        node().MakeDir(path.substr(0, path.rfind('/')));
        kit().MakeLoopNode(path, number);
        return number;
    }
};

TEST_F(DrbdPrepareSerialTest, AVolumeOnItsOwnArrayWithExternalMetadata) {
    const int space = MakeSpaceDevice("/dev/md2", kTiB);
    LoopGuard spaceGuard(kit().Device(space));
    // Asked for after the space's device was bound, so this is the number that the code will be
    // given for the metadata.
    const int meta = kit().FreeLoop();
    LoopGuard metaGuard(kit().Device(meta));

    node().ClearLog();
    ASSERT_EQ(0, Prepare("/dev/md2", 1));
    const std::string file = node().ReadFile(kResourceDir + "md2.res");
    EXPECT_EQ(Golden("md2.res"), file);
    EXPECT_EQ(1, TableByte(0));
    struct stat st;
    ASSERT_EQ(0, stat(node().Path(kMetadataFile).c_str(), &st));
    EXPECT_EQ(static_cast<off_t>(2 * kMiB), st.st_size);
    EXPECT_EQ(0644u, st.st_mode & 0777);
    EXPECT_TRUE(LoopKit::Holds(kit().Device(meta), node().Path(kMetadataFile)));
    EXPECT_TRUE(node().LogContains("Device size of /dev/md2: 1099511627776 bytes"));
    EXPECT_TRUE(node().LogContains("Corresponding DRBD metadata size: 2 MB"));
    EXPECT_TRUE(node().LogContains("Failed to get DRBD IP. Use fake one for instread"));
    EXPECT_TRUE(node().LogContains("Failed to get remote DRBD IP. Use fake one instead"));
    EXPECT_TRUE(node().LogContains("md2 uses /dev/md2 as DRBD disk"));
    // The complete list of calls: the question whether the resource runs, the device node and the
    // metadata. The file does not exist at the first of them, so the resource is not asked for by
    // its definition.
    const Calls expected = {
        kRole,
        {"/bin/mknod", "-m", "0660", node().Path("/dev/drbd0"), "b", "147", "0"},
        {kDrbdadm, "create-md", "md2"},
    };
    EXPECT_EQ(expected, node().Calls());
    // The file equals the golden one and is also accepted by the real tool, so the golden file
    // itself is known to be valid.
    const std::string dump = ValidateWithDrbdadm(node(), file, "md2", 0);
    EXPECT_NE(std::string::npos, dump.find("floating ipv4 10.10.1.1:7400 {"));
    EXPECT_NE(std::string::npos, dump.find("floating ipv4 10.10.1.2:7400 {"));
    EXPECT_NE(std::string::npos, dump.find("meta-disk        /dev/loop.md2;"));

    // Stopped (it never ran): the minor is free, the loop device released.
    SPACE_INFO* record = Space("/dev/md2");
    EXPECT_EQ(0, QUELDrbdStop(record));
    EXPECT_EQ(0, TableByte(0));
    EXPECT_FALSE(LoopKit::HoldsAnything(kit().Device(meta)));

    // Prepared again: the same minor and file, the metadata file left as it is, bound again.
    ClearCalls();
    // Without local allocation the minor comes from the file that is already there, which still
    // names port 7400 and so gives 0 again.
    ASSERT_EQ(0, QUELDrbdPrepareSetting(record, 0));
    EXPECT_EQ(file, node().ReadFile(kResourceDir + "md2.res"));
    EXPECT_EQ(1, TableByte(0));
    // Metadata that exists is not created again, as that would lose what DRBD has noted about the
    // state of the two disks.
    EXPECT_FALSE(node().Calls().empty() || node().Calls().back()[1] == "create-md");
    EXPECT_TRUE(LoopKit::Holds(kit().Device(meta), node().Path(kMetadataFile)));
    // Stopped once more to release the loop device before the record is given back.
    EXPECT_EQ(0, QUELDrbdStop(record));
    QUELSpaceInfoFree(record);
}

TEST_F(DrbdPrepareSerialTest, ACachedVolumeOnThePassiveWithInternalMetadata) {
    node().WriteFile("/etc/quelinfo.conf", "support_ha_internal_metadata=yes\n");
    node().WriteFile(kHaConf, "local_drbd_ip=127.0.0.1\nremote_drbd_ip=127.0.0.2\n", 0600);
    SetRole(HA_ROLE_PASSIVE);
    node().WriteFile(HA_DRBD_DC_CONF_REMOTE, "[vg1-volume_1]\n\tszDrbdDev=5\n");
    Json::Value cache;
    cache["ssd_space_path"] = "/dev/md3";
    cache["space_path"] = "/dev/vg1/volume_1";
    cache["reference_path"] = "/dev/vg1/volume_1";
    storage_["flashcaches"].append(cache);
    WriteStorage();
    // The computed size for 3 TiB is 1 + 2 = 3 MB and is what the log shows. The file gets 1024
    // bytes all the same, because with internal metadata the real data lies on the disk.
    const int space = MakeSpaceDevice("/dev/vg1/volume_1", 3 * kTiB);
    LoopGuard spaceGuard(kit().Device(space));
    const int meta = kit().FreeLoop();
    LoopGuard metaGuard(kit().Device(meta));

    node().ClearLog();
    ASSERT_EQ(0, Prepare("/dev/vg1/volume_1"));
    const std::string file = node().ReadFile(kResourceDir + "vg1-volume_1.res");
    EXPECT_EQ(Golden("vg1-volume_1.res"), file);
    EXPECT_EQ(1, TableByte(5));
    struct stat st;
    ASSERT_EQ(0, stat(node().Path("/var/lib/drbd_md//drbd_md.vg1-volume_1").c_str(), &st));
    EXPECT_EQ(1024, st.st_size);
    EXPECT_TRUE(node().LogContains("GetDrbdDevFromConf node:5"));
    EXPECT_TRUE(node().LogContains("Corresponding DRBD metadata size: 3 MB"));
    // The space has an SSD cache (its SSD space is missing here) and uses the cache's device.
    EXPECT_TRUE(node().LogContains("flashcache status: 2"));
    EXPECT_FALSE(node().LogContains("cachedev not ready"));
    EXPECT_TRUE(node().LogContains("vg1-volume_1 uses /dev/mapper/cachedev_1 as DRBD disk"));
    // Internal metadata is created with the forced form, and it is the last command of the
    // preparation.
    EXPECT_EQ((std::vector<std::string>{kDrbdadm, "--", "--force", "create-md", "vg1-volume_1"}),
              node().Calls().back());
    const std::string dump = ValidateWithDrbdadm(node(), file, "vg1-volume_1", 5);
    // Port 7405 is minor 5 from the peer's file, and the addresses are the configured ones this
    // time.
    EXPECT_NE(std::string::npos, dump.find("floating ipv4 127.0.0.1:7405 {"));
    EXPECT_NE(std::string::npos, dump.find("meta-disk        internal;"));
    EXPECT_NE(std::string::npos, dump.find("disk             /dev/mapper/cachedev_1;"));

    SPACE_INFO* record = Space("/dev/vg1/volume_1");
    EXPECT_EQ(0, QUELDrbdStop(record));
    QUELSpaceInfoFree(record);
    EXPECT_FALSE(LoopKit::HoldsAnything(kit().Device(meta)));
}

TEST_F(DrbdPrepareSerialTest, AFailedMetadataCreationUndoesThePreparation) {
    const int space = MakeSpaceDevice("/dev/md2", kTiB);
    LoopGuard spaceGuard(kit().Device(space));
    const int meta = kit().FreeLoop();
    LoopGuard metaGuard(kit().Device(meta));
    Json::Value state;
    // Creating the metadata comes after the resource file, the metadata file and the bound loop
    // device, so a failure here has the most to undo. The checks below go through these one by
    // one.
    state["fail"]["drbdadm create-md"] = 1;
    SetDrbdState(node(), state);
    node().ClearLog();
    EXPECT_EQ(-1, Prepare("/dev/md2", 1));
    EXPECT_TRUE(node().LogContains("Failed to create-md for resource md2"));
    EXPECT_FALSE(node().Exists(kResourceDir + "md2.res"));
    EXPECT_FALSE(node().Exists(kMetadataFile));
    EXPECT_FALSE(node().Exists("/dev/loop.md2"));
    EXPECT_EQ(0, TableByte(0));
    EXPECT_FALSE(LoopKit::HoldsAnything(kit().Device(meta)));
}

TEST_F(DrbdPrepareSerialTest, AFailedLoopSetupFailsExternalMetadataOnly) {
    const int space = MakeSpaceDevice("/dev/md2", kTiB);
    LoopGuard spaceGuard(kit().Device(space));
    // No loop control: no loop device can be had.
    ASSERT_TRUE(quelenv::node::Remove("/dev/loop-control"));
    node().ClearLog();
    EXPECT_EQ(-1, Prepare("/dev/md2", 1));
    EXPECT_TRUE(node().LogContains("Failed to setup loop device for resource md2"));
    EXPECT_FALSE(node().Exists(kResourceDir + "md2.res"));
    EXPECT_FALSE(node().Exists(kMetadataFile));
    EXPECT_EQ(0, TableByte(0));
    // With internal metadata the preparation goes on.
    node().WriteFile("/etc/quelinfo.conf", "support_ha_internal_metadata=yes\n");
    node().ClearLog();
    // Internal metadata does not live in the loop device, so the same failure is logged and does
    // not stop the preparation.
    EXPECT_EQ(0, Prepare("/dev/md2", 1));
    EXPECT_TRUE(node().LogContains("Failed to setup loop device for resource md2"));
    EXPECT_TRUE(node().Exists(kResourceDir + "md2.res"));
    EXPECT_EQ(1, TableByte(0));
}

TEST_F(DrbdPrepareSerialTest, TheLoopModuleIsLoadedOnlyWhenTheKernelHasNone) {
    const int space = MakeSpaceDevice("/dev/md2", kTiB);
    LoopGuard spaceGuard(kit().Device(space));
    // This folder below the node root tells the code that the kernel has the loop driver. The real
    // driver of the host stays loaded, as the space's device depends on it.
    ASSERT_TRUE(quelenv::node::RemoveAll("/sys/module/loop"));
    node().ClearLog();
    EXPECT_EQ(-1, Prepare("/dev/md2", 1));
    EXPECT_TRUE(node().LogContains("Loading loop module..."));
    EXPECT_TRUE(node().LogContains("Failed to open loop module: No such file or directory"));
    EXPECT_FALSE(node().Exists(kResourceDir + "md2.res"));
    // A file that is no module: the kernel refuses it.
    node().WriteFile("/lib/modules/loop.ko", "this is no kernel module\n");
    node().ClearLog();
    EXPECT_EQ(-1, Prepare("/dev/md2", 1));
    // The reason behind the colon is left out of the check, since it is the kernel's own and may
    // differ with the host.
    EXPECT_TRUE(node().LogContains("Failed to load loop module: "));
    EXPECT_FALSE(node().Exists(kResourceDir + "md2.res"));
    EXPECT_EQ(0, TableByte(0));
}

TEST_F(DrbdPrepareSerialTest, ACrashedSpaceFillingAJbodArrayLosesItsResource) {
    storage_["spaces"]["/dev/md2"]["status_flags"] = 1;
    // On such an array a crash means that the data is lost, and the preparation then clears the
    // resource away and returns 0.
    storage_["raids"]["/dev/md2"]["level"] = QUEL_RAID_LEVEL_JBOD;
    WriteStorage();
    const int space = MakeSpaceDevice("/dev/md2", kTiB);
    LoopGuard spaceGuard(kit().Device(space));
    WriteResource("md2", 0, "/dev/md2");
    node().WriteFile(kMetadataFile, std::string(4096, '\0'));
    node().ClearLog();
    EXPECT_EQ(0, Prepare("/dev/md2"));
    EXPECT_TRUE(node().LogContains("Space crash on RAID with level 0 or JBOD for single space"));
    EXPECT_TRUE(node().LogContains("Remove DRBD resource md2"));
    EXPECT_FALSE(node().Exists(kResourceDir + "md2.res"));
    EXPECT_FALSE(node().Exists(kMetadataFile));
    // Crashed on another level: only noted, and the loop device is set up.
    storage_["raids"]["/dev/md2"]["level"] = QUEL_RAID_LEVEL_5;
    WriteStorage();
    WriteResource("md2", 0, "/dev/md2");
    node().WriteFile(kMetadataFile, std::string(4096, '\0'));
    // Asked for only now: the first part of the test bound no metadata, and this number is the one
    // that the second preparation will get.
    const int meta = kit().FreeLoop();
    LoopGuard metaGuard(kit().Device(meta));
    node().ClearLog();
    EXPECT_EQ(0, Prepare("/dev/md2"));
    EXPECT_TRUE(node().LogContains("Just ignore for now"));
    EXPECT_TRUE(node().Exists(kResourceDir + "md2.res"));
    EXPECT_TRUE(LoopKit::Holds(kit().Device(meta), node().Path(kMetadataFile)));
}

}  // namespace
