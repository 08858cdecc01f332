// The clean-up of a local unbind on a populated node root: the pair's files removed and the rest
// kept, the sign-outs of the cloud services in their order, every DDNS provider turned off, the
// disaster-recovery reset and the replication package's files on a former passive only, the
// retry of the DRBD stop with forced unloading, and the firmware upgrade's pending work cancelled.
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <json/json.h>

#include <quelha/ha_unbind.h>
#include <quelplatform/ddns.h>
#include <quelplatform/qlibc.h>

#include "drbd_support.h"
#include "log_support.h"
#include "node_root.h"

namespace {

using Calls = std::vector<std::vector<std::string>>;

// The marker's existence alone tells the clean-up which role the node had; the tests write it
// empty. No marker means a former passive, which is what a test gets when it does not call
// SetWasActive.
const char* const kWasActiveMarker = "/tmp/.ha.role.active.when.unbinding.ha";
const char* const kQueldrNode = "/usr/quel/queldr/sbin/queldrnode";
const char* const kTidewell = "/usr/quel/etc/packages/Tidewell";
const char* const kDdnsConf = "/etc/ddns.conf";

// One test plants these paths and expects them gone after the clean-up. Several share a folder
// with a file of that test's `kept` list, so removal has to go by name and not by folder. A path
// that the clean-up starts to remove belongs here too.
const std::vector<std::string> kRemovedFiles = {
    "/usr/quel/etc/packages/Pairvault/corosync/authkey",
    "/usr/quel/etc/packages/Pairvault/corosync/corosync.conf",
    "/usr/quel/etc/packages/Pairvault/confsync/rsync.pw",
    "/usr/quel/etc/packages/Pairvault/confsync/rsyncd.secrets",
    "/var/lib/ha/ha.drbd.demote.error",
    "/var/lib/ha/sync/first_time_synced",
    "/tmp/.ha.service.skip.for.binding",
    "/var/lib/ha/previous_role_active",
    "/var/lib/ha/previous_role_passive",
    "/var/lib/ha/disk_info",
    "/var/lib/ha/ha.hostname.original",
    // The upgrade state, the cluster manager's and this node's cluster state, the impact file.
    "/var/lib/ha/ha.upg",
    "/var/lib/corosync/ringid",
    "/var/packages/Pairvault/target/var/run/corosync.pid",
    "/var/lib/ha/user_action_impact.conf",
};

// Reads a log with one JSON document per line. A missing file gives an empty vector, so a caller
// can compare the size without asking first whether anything was logged. A line that does not
// parse fails the test but still takes its place in the result, which keeps the positions of the
// later lines.
std::vector<Json::Value> JsonLines(const quelha_test::NodeRoot& root, const std::string& path) {
    std::vector<Json::Value> lines;
    if (!root.Exists(path)) {
        return lines;
    }
    const std::string text = root.ReadFile(path);
    Json::CharReaderBuilder builder;
    size_t start = 0;
    while (start < text.size()) {
        // A last line without a line end counts as well: `end` becomes the text's size and `start`
        // then passes it, which ends the loop. With "{}\n" the line end is found at 2 and `start`
        // becomes 3, the size, so no empty extra line is parsed.
        size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            end = text.size();
        }
        Json::Value line;
        std::string errors;
        // newCharReader hands its caller an owned raw pointer, so the unique_ptr is what frees it.
        std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
        EXPECT_TRUE(reader->parse(text.data() + start, text.data() + end, &line, &errors)) << text;
        lines.push_back(line);
        start = end + 1;
    }
    return lines;
}

// Turning the expected and the recorded text into values makes a comparison independent of key
// order and spacing. A text that does not parse fails the test here, with the text in the message,
// and the caller goes on with whatever was read.
Json::Value JsonOf(const std::string& text) {
    Json::Value value;
    Json::CharReaderBuilder builder;
    std::string errors;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    EXPECT_TRUE(reader->parse(text.data(), text.data() + text.size(), &value, &errors)) << text;
    return value;
}

// Gives each test a fresh node root with the tools the clean-up runs, and helpers that read back
// its log and its recorded tool calls. The tests judge the clean-up by these traces and by the
// files left in the root.
class UnbindCleanTest : public quelha_test::NodeRootTest {
  protected:
    // The base class has to run first, because Install writes into the root that node() returns.
    void SetUp() override {
        NodeRootTest::SetUp();
        Install(node());
    }
    // Takes the root as a parameter so that a test can prepare a second one besides node(). bash
    // and rm are the host's real tools, since the clean-up empties a folder through a shell
    // command, while the fake tools just record their calls. The HA configuration gets a line of
    // content so that its reset to an empty file can be seen.
    static void Install(const quelha_test::NodeRoot& root) {
        quelha_test::InstallDrbdTools(root);
        root.LinkHostTool("/bin/bash", "/bin/bash");
        root.LinkHostTool("/bin/rm", "/bin/rm");
        root.InstallFakeTool(kQueldrNode);
        root.InstallFakeTool("/sbin/losetup");
        root.MakeDir("/usr/quel/etc/packages/Pairvault/drbd.d");
        root.WriteFile("/usr/quel/etc/packages/Pairvault/ha.conf", "host0=nas-a\n", 0600);
    }
    void SetWasActive(bool active) {
        if (active) {
            node().WriteFile(kWasActiveMarker, "");
        } else {
            // Removing the marker, and not merely leaving it out, makes the former passive role
            // hold whatever the test did before.
            node().Remove(kWasActiveMarker);
        }
    }
    // The position of the first log line that contains the text; -1 when none does.
    int LogIndex(const std::string& text) {
        // The log is read anew on every call. Indexes from two calls can therefore be compared as
        // long as nothing shortens the log between them, which is how the tests check the order of
        // steps.
        const std::vector<std::string> lines = node().LogLines();
        for (size_t i = 0; i < lines.size(); ++i) {
            // The source line number is cut out before the search, so moving code in the logging
            // file does not break a test.
            if (quelha_test::WithoutLineNumber(lines[i]).find(text) != std::string::npos) {
                return static_cast<int>(i);
            }
        }
        return -1;
    }
    // Whether a log line, without its line number, contains the text.
    bool Logged(const std::string& text) { return LogIndex(text) >= 0; }
    // Compares the first element of a call, the tool's path, and ignores the arguments. A test
    // that cares about the arguments searches node().Calls() itself.
    bool Called(const std::string& tool) {
        for (const auto& call : node().Calls()) {
            if (!call.empty() && call[0] == tool) {
                return true;
            }
        }
        return false;
    }
    // md2 cannot be taken down: every stop of all DRBD resources fails.
    void MakeDrbdStuck() {
        // The resource has to be known in two places: its definition in drbd.d and its state as an
        // up resource in the fake tools. Both name md2 with minor 2.
        node().WriteFile("/usr/quel/etc/packages/Pairvault/drbd.d/md2.res",
                         "resource md2 {\n  floating 10.10.1.1 : 7402 {\n    device "
                         "/dev/drbd-md2 ;\n    disk /dev/md2 ;\n    meta-disk /dev/loop.md2 ;\n  "
                         "}\n}\n");
        Json::Value state;
        state["resources"]["md2"] = quelha_test::UpResource(2);
        // Taking the resource down is made to fail through both tools, so that falling back from
        // one to the other cannot succeed either.
        state["fail"]["drbdadm down"] = 1;
        state["fail"]["drbdsetup down"] = 1;
        quelha_test::SetDrbdState(node(), state);
    }
};

// Plants the files to remove and the files to keep with the same content, runs the clean-up as a
// former active, and then checks the files, the reset configuration, the order of the log lines
// and the patch state's web API call.
TEST_F(UnbindCleanTest, RemovesThePairsFilesAndKeepsWhatAStandaloneServerUses) {
    for (const std::string& path : kRemovedFiles) {
        node().WriteFile(path, "x");
    }
    // Neighbours of removed files: quelha.db lies beside first_time_synced, lsyncd.conf beside
    // rsync.pw and README beside authkey. Emptying one of those folders as a whole would fail
    // here.
    const std::vector<std::string> kept = {
        "/var/lib/ha/shares.key",
        "/var/lib/ha/ip.remote",
        "/var/lib/ha/sync/quelha.db",
        "/usr/quel/etc/packages/Pairvault/confsync/lsyncd.conf",
        "/usr/quel/etc/packages/Pairvault/corosync/README",
    };
    for (const std::string& path : kept) {
        node().WriteFile(path, "x");
    }
    SetWasActive(true);
    EXPECT_EQ(1, HAUnbindResetAndCleanConf());
    for (const std::string& path : kRemovedFiles) {
        EXPECT_FALSE(node().Exists(path)) << path;
    }
    for (const std::string& path : kept) {
        EXPECT_TRUE(node().Exists(path)) << path;
    }
    // The HA configuration is reset, not removed.
    EXPECT_EQ("", node().ReadFile("/usr/quel/etc/packages/Pairvault/ha.conf"));
    // The steps in their order.
    const std::vector<std::string> steps = {
        "[HA-NOTICE] ha: remove corosync configs", "[HA-NOTICE] ha_upgrade: HA upgrade clean",
        "[HA-NOTICE] ha: remove all drbd configs", "Failed to leave domain",
        "[HA-NOTICE] ha_drbd: QUELDrbdStopAll",    "[HA-NOTICE] ha_drbd: QUELDrbdRemoveSettingAll",
    };
    std::vector<int> positions;
    for (const std::string& step : steps) {
        positions.push_back(LogIndex(step));
        // This check is needed beside the sorted one below: a missing step has position -1, and
        // positions such as -1, 4, 7 are still in ascending order.
        EXPECT_GE(positions.back(), 0) << step;
    }
    EXPECT_TRUE(std::is_sorted(positions.begin(), positions.end()));
    // The patch state is cleaned through the node's web API as the administrator.
    ASSERT_EQ(1u, JsonLines(node(), "/.platform/webapi/upgrade_patch.log").size());
    // Indexing the first line relies on the size assertion before it, which ends the test when the
    // log is empty.
    EXPECT_EQ("admin",
              JsonLines(node(), "/.platform/webapi/upgrade_patch.log")[0]["account"].asString());
}

// `accountFlag` is the value expected in the "active" field of the account sign-out: 1 for a
// former active and 0 for a former passive. The other sign-outs are expected to be the same for
// both roles.
struct SignOutCase {
    bool wasActive;
    int accountFlag;
};

class UnbindCleanSignOutTest : public UnbindCleanTest,
                               public ::testing::WithParamInterface<SignOutCase> {};

// The planted cloud state holds an account, an API key and a push target, so each of the three
// sign-outs finds something to remove and records "had" as true. Afterwards the state has to be an
// empty object.
TEST_P(UnbindCleanSignOutTest, SignsOutOfTheCloudServicesInOrderAndStopsRemoteAccess) {
    node().WriteFile("/.platform/cloud.json",
                     R"({"account": {"user": "owner"}, "api_key": true, "push": ["phone"]})");
    // samba is the control: it runs like remote access does, and has to be still running at the
    // end.
    node().WriteFile("/.platform/services.json",
                     R"({"support-remote-access": {"enabled": true, "running": true},
                         "samba": {"enabled": true, "running": true}})");
    SetWasActive(GetParam().wasActive);
    EXPECT_EQ(1, HAUnbindResetAndCleanConf());
    const std::vector<Json::Value> cloud = JsonLines(node(), "/.platform/cloud.log");
    // An assertion and not an expectation, because the lines below index the first three records.
    ASSERT_EQ(3u, cloud.size());
    EXPECT_EQ(JsonOf(R"({"call": "account_logout", "active": )" +
                     std::to_string(GetParam().accountFlag) + R"(, "had": true})"),
              cloud[0]);
    EXPECT_EQ(JsonOf(R"({"call": "remove_api_key", "flags": 1, "had": true})"), cloud[1]);
    EXPECT_EQ(JsonOf(R"({"call": "push_revoke", "had": true})"), cloud[2]);
    EXPECT_EQ(JsonOf("{}"), JsonOf(node().ReadFile("/.platform/cloud.json")));
    // The whole log is compared with a list of one record, so a stop of any further service would
    // fail here as well.
    EXPECT_EQ(std::vector<Json::Value>{JsonOf(
                  R"({"call": "stop", "service": "support-remote-access", "flags": 0})")},
              JsonLines(node(), "/.platform/services.log"));
    const Json::Value services = JsonOf(node().ReadFile("/.platform/services.json"));
    EXPECT_FALSE(services["support-remote-access"]["running"].asBool());
    // Remote access is stopped but not disabled: `running` has turned false while `enabled` keeps
    // its value.
    EXPECT_TRUE(services["support-remote-access"]["enabled"].asBool());
    EXPECT_TRUE(services["samba"]["running"].asBool());
}

INSTANTIATE_TEST_SUITE_P(FormerRoles, UnbindCleanSignOutTest,
                         ::testing::Values(SignOutCase{true, 1}, SignOutCase{false, 0}));

TEST_F(UnbindCleanTest, TurnsEveryDdnsProviderOffAndKeepsTheirSettings) {
    // The unreadable record stands between two good ones, so the loop has to go on past it to
    // reach noip. Its 300-character host name is what sets it apart: noip has no provider line
    // either and is read without trouble.
    node().WriteFile(kDdnsConf,
                     "[dyndns]\n\tservice=true\n\tprovider=DynDNS\n"
                     "\thostname=nas.example.org\n\tinterval=10\n"
                     "[broken]\n\tservice=true\n\thostname=" +
                         std::string(300, 'h') +
                         "\n"
                         "[noip]\n\tservice=true\n\thostname=nas.no-ip.org\n");
    EXPECT_EQ(1, HAUnbindResetAndCleanConf());
    QUEL_DDNS_INFO info;
    // Asserted because `info` gets no initial value here; its fields mean something only after a
    // successful read. The same holds for the second read, which reuses the variable.
    ASSERT_EQ(1, QUELDDNSConfigGet("dyndns", &info));
    EXPECT_STREQ("false", info.szService);
    EXPECT_STREQ("DynDNS", info.szProvider);
    EXPECT_STREQ("nas.example.org", info.szHostname);
    EXPECT_EQ(10, info.iInterval);
    ASSERT_EQ(1, QUELDDNSConfigGet("noip", &info));
    EXPECT_STREQ("false", info.szService);
    EXPECT_STREQ("nas.no-ip.org", info.szHostname);
    // A record the client cannot read is left as it is, and the others are still turned off.
    EXPECT_TRUE(Logged("[HA-ERROR] ha: Failed to get ddnsInfo of provider broken"));
    // Searching for the section header together with the line after it ties the value to this
    // record. A plain search for "service=true" would not tell whose setting it found.
    EXPECT_NE(std::string::npos, node().ReadFile(kDdnsConf).find("[broken]\n\tservice=true\n"));
}

// A missing configuration file is no error and is not created by the clean-up. The failure line of
// a provider contains "ddnsInfo", so the search for "ddns" would find it.
TEST_F(UnbindCleanTest, ANodeWithoutDdnsHasNothingToTurnOff) {
    EXPECT_EQ(1, HAUnbindResetAndCleanConf());
    EXPECT_FALSE(node().Exists(kDdnsConf));
    EXPECT_FALSE(Logged("ddns"));
}

// `passiveCleanUp` tells whether the recovery node's reset and the emptying of the Tidewell folder
// are expected. It is the opposite of `wasActive` in both cases.
struct FormerRoleCase {
    bool wasActive;
    bool passiveCleanUp;
};

class UnbindCleanRoleTest : public UnbindCleanTest,
                            public ::testing::WithParamInterface<FormerRoleCase> {};

// Both roles start from the same files, and `cleaned` turns the expectations round. On a former
// active the files have to survive, which guards against wiping the data of the node that was
// serving.
TEST_P(UnbindCleanRoleTest, ResetsTheRecoveryNodeAndEmptiesTidewellOnAFormerPassiveOnly) {
    node().WriteFile("/usr/quel/etc/queldr/node.db", "db");
    node().WriteFile("/usr/quel/etc/queldr/node.info", "info");
    node().WriteFile("/usr/quel/etc/queldr/queldr.conf", "conf");
    node().WriteFile(std::string(kTidewell) + "/replica.conf", "x");
    // A subfolder and a name with a space: the removal has to be recursive and must not split
    // names.
    node().WriteFile(std::string(kTidewell) + "/jobs/job 1.json", "x");
    // This neighbour begins with the folder's own name, so a removal pattern without the slash,
    // such as Tidewell*, would take it along and fail the test.
    node().WriteFile("/usr/quel/etc/packages/Tidewell.conf", "x");
    SetWasActive(GetParam().wasActive);
    EXPECT_EQ(1, HAUnbindResetAndCleanConf());
    const bool cleaned = GetParam().passiveCleanUp;
    EXPECT_EQ(cleaned, Called(kQueldrNode));
    if (cleaned) {
        // Kept in a local so that the iterators passed to find and compared with its result belong
        // to the same vector.
        const Calls calls = node().Calls();
        EXPECT_NE(calls.end(), std::find(calls.begin(), calls.end(),
                                         std::vector<std::string>{kQueldrNode, "-r"}));
    }
    EXPECT_EQ(!cleaned, node().Exists("/usr/quel/etc/queldr/node.db"));
    EXPECT_EQ(!cleaned, node().Exists("/usr/quel/etc/queldr/node.info"));
    EXPECT_EQ(!cleaned, node().Exists(std::string(kTidewell) + "/replica.conf"));
    EXPECT_EQ(!cleaned, node().Exists(std::string(kTidewell) + "/jobs"));
    // The folder itself, the recovery node's configuration and the neighbours stay.
    EXPECT_TRUE(node().Exists(kTidewell));
    EXPECT_TRUE(node().Exists("/usr/quel/etc/queldr/queldr.conf"));
    EXPECT_TRUE(node().Exists("/usr/quel/etc/packages/Tidewell.conf"));
    // The error lines of the two steps contain these names, so their absence shows that neither
    // step reported a failure.
    EXPECT_FALSE(Logged("queldrnode"));
    EXPECT_FALSE(Logged("Tidewell"));
}

INSTANTIATE_TEST_SUITE_P(FormerRoles, UnbindCleanRoleTest,
                         ::testing::Values(FormerRoleCase{true, false},
                                           FormerRoleCase{false, true}));

// No marker is written, so the node counts as a former passive and both steps run. Each of them is
// made to fail, and the clean-up still has to return 1.
TEST_F(UnbindCleanTest, FailuresOfThePassiveCleanUpAreLoggedWithTheirStatus) {
    // Replaces the tool from SetUp. The logged 3 is the exit status itself and not the raw wait
    // status, which on Linux would be 3 * 256 = 768.
    node().InstallFakeTool(kQueldrNode, "exit 3");
    // bash stays installed, so the shell itself starts and it is the missing rm that gives the
    // status.
    node().Remove("/bin/rm");
    node().WriteFile(std::string(kTidewell) + "/replica.conf", "x");
    node().WriteFile("/usr/quel/etc/queldr/node.db", "db");
    EXPECT_EQ(1, HAUnbindResetAndCleanConf());
    EXPECT_TRUE(Logged("[HA-ERROR] ha: Failed to reset queldrnode, ret = 3"));
    // The database file goes although the reset before it failed: one failing step does not hold
    // back the next.
    EXPECT_FALSE(node().Exists("/usr/quel/etc/queldr/node.db"));
    // Without rm the shell gives 127, the status of a command it cannot find.
    EXPECT_TRUE(
        Logged("[HA-ERROR] ha: Failed to remove /usr/quel/etc/packages/Tidewell/*, ret = 127"));
    EXPECT_TRUE(node().Exists(std::string(kTidewell) + "/replica.conf"));
}

TEST_F(UnbindCleanTest, TheTidewellFolderIsQuotedWhateverTheNodeRootHolds) {
    // A node root whose path the shell would split, expand or run: only Tidewell's files go. The
    // clean-up runs in a child whose working folder is a scratch folder of that root, so that a
    // command the shell misreads cannot reach anything else.
    quelha_test::NodeRoot odd("odd ' $(touch escaped) ; *");
    // From here on the code under test works in the odd root. The checks below do not end the test
    // early, so the switch back to the fixture's node at the end is reached.
    odd.Activate();
    Install(odd);
    odd.WriteFile(std::string(kTidewell) + "/replica.conf", "x");
    odd.WriteFile("/usr/quel/etc/packages/Pairvault/keep", "x");
    odd.WriteFile("/scratch/keep", "x");
    const std::string scratch = odd.Path("/scratch");
    EXPECT_EQ(1, quelha_test::RunInChild([&scratch] {
                  // The working folder belongs to the whole process, so it is changed in the child
                  // alone. The value 2 differs from the clean-up's 1, so a failed chdir cannot
                  // pass for success.
                  if (chdir(scratch.c_str()) != 0) {
                      return 2;
                  }
                  return HAUnbindResetAndCleanConf();
              }));
    EXPECT_FALSE(odd.Exists(std::string(kTidewell) + "/replica.conf"));
    EXPECT_TRUE(odd.Exists(kTidewell));
    EXPECT_TRUE(odd.Exists("/usr/quel/etc/packages/Pairvault/keep"));
    // A bare * in the shell command would expand in the scratch folder and take this file; a
    // command substitution that ran would leave the file "escaped" there. The two checks together
    // cover both misreadings.
    EXPECT_TRUE(odd.Exists("/scratch/keep"));
    EXPECT_FALSE(odd.Exists("/scratch/escaped"));
    EXPECT_FALSE(odd.LogContains("Tidewell"));
    node().Activate();
}

// `stuck` makes each stop of DRBD fail, `forceSwitch` provides the file that turns forced
// unloading on, and `error` is the line expected after the retry. `name` becomes part of the
// test's name, so gtest allows just letters, digits and underscores in it.
struct ForceUnloadCase {
    const char* name;
    bool stuck;
    bool forceSwitch;
    const char* error;  // nullptr: none
};

class UnbindCleanDrbdTest : public UnbindCleanTest,
                            public ::testing::WithParamInterface<ForceUnloadCase> {};

TEST_P(UnbindCleanDrbdTest, StopsDrbdAndRetriesWithForcedUnloading) {
    const ForceUnloadCase& c = GetParam();
    if (c.stuck) {
        MakeDrbdStuck();
    }
    // The file's presence decides which way a stuck DRBD goes: with it the clean-up writes the
    // switch and tries again, without it there is just an error line.
    if (c.forceSwitch) {
        node().WriteFile("/proc/drbd_force_unload", "0");
    }
    EXPECT_EQ(1, HAUnbindResetAndCleanConf());
    const std::string warn =
        "[HA-WARN] ha: Failed to stop all DRBD devices. Try again with force unload";
    EXPECT_EQ(c.stuck, Logged(warn));
    if (c.error != nullptr) {
        EXPECT_TRUE(Logged(c.error)) << c.error;
        EXPECT_GT(LogIndex(c.error), LogIndex(warn));
    } else {
        // These words occur in the warning and in both error lines, so this one search rules out
        // all three.
        EXPECT_FALSE(Logged("force unload"));
    }
    if (c.stuck && c.forceSwitch) {
        // Looks at the first character alone, so a line end after the 1 makes no difference.
        EXPECT_EQ('1', node().ReadFile("/proc/drbd_force_unload")[0]);
        // Two stops of all resources: the first and the one with forced unloading.
        int stops = 0;
        for (const std::string& line : node().LogLines()) {
            stops += quelha_test::WithoutLineNumber(line).find("ha_drbd: QUELDrbdStopAll") !=
                             std::string::npos
                         ? 1
                         : 0;
        }
        EXPECT_EQ(2, stops);
    }
}

// When DRBD stops at the first try, the switch is there but nothing is logged about it. The two
// stuck cases differ in the switch and so in the wording of the error, "with" or "without" force
// unload.
INSTANTIATE_TEST_SUITE_P(
    Cases, UnbindCleanDrbdTest,
    ::testing::Values(
        ForceUnloadCase{"stopped", false, true, nullptr},
        ForceUnloadCase{"stuck", true, true,
                        "[HA-ERROR] ha: Failed to stop all DRBD devices with force unload"},
        ForceUnloadCase{"no_switch", true, false,
                        "[HA-ERROR] ha: Failed to stop all DRBD devices without force unload"}),
    [](const ::testing::TestParamInfo<ForceUnloadCase>& param) { return param.param.name; });

// The clean-up turns off the notification and the automatic start of the firmware upgrade, but
// leaves the upgrade's own record as "pending". The support form's filter for the pair is switched
// off too.
TEST_F(UnbindCleanTest, CancelsTheFirmwareUpgradesPendingWorkAndTheSupportFormLog) {
    node().WriteFile("/.platform/disk_fw.json",
                     R"({"disks": [{"id": "disk1"}], "upgrade": {"state": "pending",
                         "disks": ["disk1"]}, "send_notification": true, "auto_launch": true})");
    node().WriteFile("/.platform/support_form.json", R"({"filter_Pairvault": true})");
    EXPECT_EQ(1, HAUnbindResetAndCleanConf());
    const Json::Value fw = JsonOf(node().ReadFile("/.platform/disk_fw.json"));
    EXPECT_FALSE(fw["send_notification"].asBool());
    EXPECT_FALSE(fw["auto_launch"].asBool());
    EXPECT_EQ("pending", fw["upgrade"]["state"].asString());
    EXPECT_FALSE(
        JsonOf(node().ReadFile("/.platform/support_form.json"))["filter_Pairvault"].asBool());
    // Has to be checked before the second run below, whose error line contains the same words and
    // stays in the log.
    EXPECT_FALSE(Logged("support form"));

    // A support-form setting that cannot be read: the clean-up ends all the same, with its line.
    node().WriteFile("/.platform/support_form.json", "{broken");
    EXPECT_EQ(1, HAUnbindResetAndCleanConf());
    EXPECT_TRUE(Logged("[HA-ERROR] ha: Failed to unregister support form log enable"));
    // A file that cannot be parsed is left as it was and not replaced by a fresh setting, so its
    // content is not lost.
    EXPECT_EQ("{broken", node().ReadFile("/.platform/support_form.json"));
}

// Runs as a former passive so that the recovery node's reset is among the recorded tools. The full
// list of web API calls is compared, so an added, missing or moved call fails the test.
TEST_F(UnbindCleanTest, RunsTheNodesWebApisInOrder) {
    SetWasActive(false);
    EXPECT_EQ(1, HAUnbindResetAndCleanConf());
    std::vector<std::string> calls;
    for (const Json::Value& line : JsonLines(node(), "/.platform/webapi/calls.log")) {
        EXPECT_EQ("admin", line["account"].asString());
        EXPECT_FALSE(line["relayed"].asBool());
        EXPECT_TRUE(line["success"].asBool());
        calls.push_back(line["api"].asString() + " " + line["method"].asString());
    }
    // The peer is not online: the firmware upgrade's methods run on this node only.
    EXPECT_EQ((std::vector<std::string>{
                  "QUEL.Core.Upgrade.Patch clean",
                  "QUEL.Core.Storage.Disk.FWUpgrade cancel_send_notification",
                  "QUEL.Core.Storage.Disk.FWUpgrade cancel_auto_launch",
                  "QUEL.Core.SupportForm.Service set_log_gen",
              }),
              calls);
    // The tools in their order: the recovery node's reset before DRBD is stopped.
    const Calls tools = node().Calls();
    // Guards front() on the next line, which must not be called on an empty vector.
    ASSERT_FALSE(tools.empty());
    EXPECT_EQ((std::vector<std::string>{kQueldrNode, "-r"}), tools.front());
    EXPECT_EQ((std::vector<std::string>{quelha_test::kDrbdsetup, "sh-status", "all"}), tools[1]);
}

TEST_F(UnbindCleanTest, TriesTheFirmwareMethodsOnThePeerAfterThisNodeWhileThePeerIsOnline) {
    // This field is what makes the peer count as online; without it, as in the test before, the
    // firmware methods are not tried on the peer.
    node().SetNodeField("remote", "status", 3);
    // The peer's heartbeat address is present at the start, so the failing calls show that the
    // configuration was already reset when they ran.
    node().WriteFile("/usr/quel/etc/packages/Pairvault/ha.conf",
                     "host0=nas-a\nremote_drbd_ip=169.254.1.2\n", 0600);
    EXPECT_EQ(1, HAUnbindResetAndCleanConf());
    // The relayed calls ship their request to the peer's heartbeat address, which the reset HA
    // configuration no longer holds: each attempt fails with its own lines, in the methods' order.
    const std::string failed =
        "[HA-ERROR] util/util: Failed to send webapi to remote, "
        "api=[QUEL.Core.Storage.Disk.FWUpgrade], method=";
    const int first = LogIndex(failed + "[cancel_send_notification]");
    const int second = LogIndex(failed + "[cancel_auto_launch]");
    // Together with the next check this also proves that the second line exists: its position has
    // to exceed one that is at least 0.
    EXPECT_GE(first, 0);
    EXPECT_GT(second, first);
    EXPECT_GT(first, LogIndex("[HA-NOTICE] ha_drbd: QUELDrbdRemoveSettingAll"));
    // Counts the firmware calls recorded on this node. Two methods give 2, so the failed tries on
    // the peer neither replace nor repeat the local calls.
    int local = 0;
    for (const Json::Value& line : JsonLines(node(), "/.platform/webapi/calls.log")) {
        local += line["api"].asString() == "QUEL.Core.Storage.Disk.FWUpgrade" ? 1 : 0;
    }
    EXPECT_EQ(2, local);
}

}  // namespace
