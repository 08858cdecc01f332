// Cluster health gate (unit "ha"): the peer's and this node's checks over the HA core, storage,
// DRBD and power stand-ins, the flag files that turn a lasting failure's WARN into DEBUG, the
// link state of monitored interfaces from the interface info sets, and the passive server name.
#include <stdlib.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <json/json.h>

#include <quelha/ha_health.h>
#include <quelplatform/hacore.h>
#include <quelplatform/services.h>
#include <quelplatform/storage.h>

#include "drbd_support.h"
#include "ha_net_support.h"
#include "log_support.h"
#include "node_root.h"
#include "overview_node.h"
#include "pacemaker_support.h"

namespace {

using Names = std::vector<std::string>;

// These paths are written as the node sees them. The helpers take them in that form and resolve
// them against the node's own root, so a test must go through node() and not open one of them
// directly.
const char kStorage[] = "/.platform/storage.json";
const char kMdRemote[] = "/tmp/ha/info_md.remote";
const char kPower[] = "/.platform/power.json";
const char kIfLocal[] = "/tmp/ha/info_if.local";
const char kIfRemote[] = "/tmp/ha/info_if.remote";
// One flag per side. A check that fails while its side's flag exists logs at DEBUG instead of
// WARN, and a side that passes removes its flag with a NOTICE. A flag left over from an earlier
// step therefore changes the lines that the next step expects.
const char kRemoteFlag[] = "/tmp/ha/.ha.not.healthy.remote";
const char kLocalFlag[] = "/tmp/ha/.ha.not.healthy.local";

// The healthy baseline that the failure table breaks: one volume on md2, an array designed for 2
// disks. kMdNormal is the peer's report on the same array, with status 1 and the same count of 2.
// The two have to agree, because a peer count of 3 against the 2 here already reads as "remote
// expandable".
const char kOneVolume[] = R"({
  "disks": {"1-1": {"dev": "/dev/sda"}, "1-2": {"dev": "/dev/sdb"}},
  "raids": {"/dev/md2": {"level": 1, "designed_disk_count": 2}},
  "spaces": {"/dev/vg1/volume_1": {"type": 1, "raids": ["/dev/md2"]}}})";
const char kMdNormal[] = R"({"md2": {"MD_STATUS": 1, "MD_DESIGNED_DISK_COUNT": 2}})";

// Builds a pair that passes each check, so that a test breaks one thing and knows which message
// must follow. Some tests call SetUp and TearDown themselves, to get a fresh node for each row of
// a table.
class HealthTest : public quelha_test::HaNetTest {
  protected:
    void SetUp() override {
        HaNetTest::SetUp();
        setenv("QUELHA_TIME_SCALE", "0.00002", 1);
        node().MakeDir("/tmp/ha");
        quelha_test::InstallDrbdTools(node());
        node().SetNodeField("ha_status", 1);
        node().SetNodeField("local", "status", 3);
        node().SetNodeField("remote", "status", 3);
        node().WriteFile(kStorage, kOneVolume);
        node().WriteFile(kMdRemote, kMdNormal);
        SetDrbd("Primary", "Secondary", "Connected", "UpToDate");
    }
    // Replaces the whole DRBD state with a single resource. Its name, vg1-volume_1, is the one
    // that belongs to the baseline volume's path /dev/vg1/volume_1. This node's own disk is fixed
    // at UpToDate, so only the two roles, the connection and the peer's disk can be varied here.
    void SetDrbd(const char* role, const char* peer, const char* cstate, const char* pdsk) {
        Json::Value state;
        state["resources"]["vg1-volume_1"] =
            quelha_test::UpResource(2, role, peer, cstate, "UpToDate", pdsk);
        quelha_test::SetDrbdState(node(), state);
    }
    // The gate's own lines: unit "ha", without the busy-space detail line.
    Names Messages() {
        Names out;
        for (const std::string& raw : node().LogLines()) {
            const std::string line = quelha_test::WithoutLineNumber(raw);
            if (line.find("] ha: ") != std::string::npos &&
                line.find("quelErr = ") == std::string::npos) {
                out.push_back(line);
            }
        }
        node().ClearLog();
        return out;
    }
};

// One way to break the healthy baseline, with the message and the flag that must follow. breakIt
// is a plain function pointer, so its lambdas cannot capture anything: they get the node as an
// argument and cannot call the fixture's SetDrbd. The flag also tells which side, peer or local,
// has to fail.
struct FailCase {
    const char* name;
    void (*breakIt)(const quelha_test::NodeRoot&);
    const char* message;  // after "<level>] ha: Cluster Healthy check: "
    const char* flag;
};

// The table is shared by the tests of the ordinary modes and of the upgrade mode. The latter looks
// up "peer offline" and "peer not connected" by these exact names; if a name changes here alone,
// its row is expected to fail like the ordinary ones.
const std::vector<FailCase>& FailCases() {
    static const std::vector<FailCase> cases = {
        {"peer warning status is not online",
         [](const quelha_test::NodeRoot& n) { n.SetNodeField("remote", "status", 4); },
         "remote node not online", kRemoteFlag},
        {"peer offline",
         [](const quelha_test::NodeRoot& n) { n.SetNodeField("remote", "status", 1); },
         "remote node not online", kRemoteFlag},
        {"failed operation",
         [](const quelha_test::NodeRoot& n) { n.SetNodeField("remote", "failed_op", true); },
         "remote node has failed operation", kRemoteFlag},
        {"constraints named in order, 6 not tested",
         [](const quelha_test::NodeRoot& n) {
             Json::Value c(Json::arrayValue);
             // Four constraints are set and three are named in the message: 6 is left out because
             // the gate does not test it. The expected text also pins the order in which the names
             // are listed.
             for (int t : {7, 6, 5, 3}) {
                 c.append(t);
             }
             n.SetNodeField("remote", "constraints", c);
         },
         "remote node has following constraint(s): CRM_CONSTRAINT_SERV_FAIL CRM_CONSTRAINT_PING "
         "CRM_CONSTRAINT_VER_MISMATCH",
         kRemoteFlag},
        {"peer array crashed",
         [](const quelha_test::NodeRoot& n) {
             // The count still matches the designed 2, so the status of 4 alone makes this a
             // crash. The next row leaves md2 out of the report entirely, and a missing array is
             // judged the same way as a crashed one.
             n.WriteFile(kMdRemote, R"({"md2": {"MD_STATUS": 4, "MD_DESIGNED_DISK_COUNT": 2}})");
         },
         "remote crash", kRemoteFlag},
        {"peer array missing", [](const quelha_test::NodeRoot& n) { n.WriteFile(kMdRemote, "{}"); },
         "remote crash", kRemoteFlag},
        {"peer array expandable",
         [](const quelha_test::NodeRoot& n) {
             // The status stays at 1, so the crash check passes and the count decides: the peer
             // reports 3 disks for an array that storage designs for 2.
             n.WriteFile(kMdRemote, R"({"md2": {"MD_STATUS": 1, "MD_DESIGNED_DISK_COUNT": 3}})");
         },
         "remote expandable", kRemoteFlag},
        {"space busy",
         [](const quelha_test::NodeRoot& n) { n.WriteFile(kPower, R"({"space_busy": true})"); },
         "local space busy", kLocalFlag},
        {"peer not connected",
         [](const quelha_test::NodeRoot& n) {
             // The state is built by hand since the lambda has no fixture. Here this node's role
             // and disk are good, and what fails is the connection that waits for the peer.
             // Upgrade mode accepts exactly this state, which is why the row has an entry of its
             // own in that test.
             Json::Value state;
             state["resources"]["vg1-volume_1"] = quelha_test::UpResource(
                 2, "Primary", "Unknown", "WFConnection", "UpToDate", "DUnknown");
             quelha_test::SetDrbdState(n, state);
         },
         "drbd status not normal", kLocalFlag},
        {"peer disk outdated",
         [](const quelha_test::NodeRoot& n) {
             // Connected and with the right roles, so the peer's Outdated disk is the only reason
             // to fail.
             Json::Value state;
             state["resources"]["vg1-volume_1"] = quelha_test::UpResource(
                 2, "Primary", "Secondary", "Connected", "UpToDate", "Outdated");
             quelha_test::SetDrbdState(n, state);
         },
         "drbd status not normal", kLocalFlag},
        {"resource not running",
         [](const quelha_test::NodeRoot& n) {
             // An empty object holds no resource for the volume. The status cannot be read at all,
             // which has its own message, different from that of a status that was read and found
             // not normal.
             quelha_test::SetDrbdState(n, Json::Value(Json::objectValue));
         },
         "failed to get drbd status", kLocalFlag},
        {"this node secondary",
         [](const quelha_test::NodeRoot& n) {
             // The connection and both disks are fine; only the swapped roles fail. The gate
             // expects to run on the node that is Primary.
             Json::Value state;
             state["resources"]["vg1-volume_1"] = quelha_test::UpResource(
                 2, "Secondary", "Primary", "Connected", "UpToDate", "UpToDate");
             quelha_test::SetDrbdState(n, state);
         },
         "drbd status not normal", kLocalFlag},
    };
    return cases;
}

TEST_F(HealthTest, HealthyPairPassesQuietly) {
    // Without a list the gate enumerates the spaces itself. A healthy run with no flag present
    // must log nothing and leave no flag behind. Upgrade mode is absent here because it also needs
    // the overview's files.
    for (int mode : {0, 2}) {
        EXPECT_EQ(1, HAChkClusterHealthy(nullptr, mode)) << mode;
        EXPECT_EQ(Names{}, Messages());
    }
    EXPECT_FALSE(node().Exists(kRemoteFlag));
    EXPECT_FALSE(node().Exists(kLocalFlag));
}

// The first failing run warns and creates the side's flag, the second logs at DEBUG, the first
// passing run clears the flag with a NOTICE.
TEST_F(HealthTest, FailureWarnsOnceThenDebugThenPassedNotice) {
    struct Mode {
        int mode;
        const char* checkName;
    };
    // Mode -1 is no mode of its own: it has to behave as the plain check of mode 2, down to the
    // name in the log. With the 12 rows of the table this makes 36 combinations, each run on fresh
    // nodes.
    for (const Mode& m :
         {Mode{0, "Switch over"}, Mode{2, "Cluster Healthy"}, Mode{-1, "Cluster Healthy"}}) {
        for (const FailCase& c : FailCases()) {
            SCOPED_TRACE(std::string(c.name) + " in mode " + std::to_string(m.mode));
            // Each combination uses two nodes. The first is broken and checked twice, to see WARN
            // and then DEBUG; the second is healthy and only sees a flag being cleared. Starting
            // over is simpler than undoing each row's damage, and keeps one row from leaking into
            // the next.
            SetUp();
            Messages();
            c.breakIt(node());
            const std::string text = std::string("ha: ") + m.checkName + " check: " + c.message;
            EXPECT_EQ(0, HAChkClusterHealthy(nullptr, m.mode));
            EXPECT_EQ(Names{"[HA-WARN] " + text}, Messages());
            EXPECT_TRUE(node().Exists(c.flag));
            EXPECT_EQ(0, HAChkClusterHealthy(nullptr, m.mode));
            EXPECT_EQ(Names{"[HA-DEBUG] " + text}, Messages());
            EXPECT_TRUE(node().Exists(c.flag));
            TearDown();
            SetUp();
            Messages();
            // The flag is written by hand to play an earlier failure, while the node itself is
            // healthy. Only the side whose flag exists reports that it passed; the other side had
            // none and stays quiet, so exactly one NOTICE is expected.
            node().WriteFile(c.flag, "");
            EXPECT_EQ(1, HAChkClusterHealthy(nullptr, m.mode));
            const std::string side = std::string(c.flag) == kRemoteFlag ? "remote" : "local";
            EXPECT_EQ(Names{std::string("[HA-NOTICE] ha: ") + m.checkName + " check: " + side +
                            " healthy check passed"},
                      Messages());
            EXPECT_FALSE(node().Exists(c.flag));
            TearDown();
        }
    }
    // The loop ends with a TearDown, and the test framework runs another one after the test body.
    // This SetUp gives that last TearDown a node to work on.
    SetUp();
}

// Upgrade mode runs the same table under its own check name, except that it accepts a resource
// that waits for its peer, and that an offline peer already makes the overview refuse.
TEST_F(HealthTest, UpgradeModeOverTheFailureTable) {
    // Rows that differ from the ordinary outcome. An empty text means that the upgrade check
    // passes quietly; any other text is the single line expected with the refusal. Rows missing
    // from the map must warn first and log at DEBUG the second time, as in the other modes.
    const std::map<std::string, std::string> upgrade = {
        {"peer offline", "[HA-ERROR] ha: Upgrade is prohibited now"},
        {"peer not connected", ""},
    };
    for (const FailCase& c : FailCases()) {
        SCOPED_TRACE(c.name);
        SetUp();
        quelha_test::SetUpOverviewNode(node());
        // Storage, the peer's arrays and DRBD are written again after the overview's preparation,
        // so the rows start from the same baseline as in the other modes. The row's own damage has
        // to come last, or these writes would undo it.
        node().WriteFile(kStorage, kOneVolume);
        node().WriteFile(kMdRemote, kMdNormal);
        SetDrbd("Primary", "Secondary", "Connected", "UpToDate");
        c.breakIt(node());
        Messages();
        const auto special = upgrade.find(c.name);
        if (special == upgrade.end()) {
            const std::string text = std::string("ha: Upgrade check: ") + c.message;
            EXPECT_EQ(0, HAChkClusterHealthy(nullptr, 1));
            EXPECT_EQ(Names{"[HA-WARN] " + text}, Messages());
            EXPECT_TRUE(node().Exists(c.flag));
            EXPECT_EQ(0, HAChkClusterHealthy(nullptr, 1));
            EXPECT_EQ(Names{"[HA-DEBUG] " + text}, Messages());
        } else if (special->second.empty()) {
            EXPECT_EQ(1, HAChkClusterHealthy(nullptr, 1));
            EXPECT_EQ(Names{}, Messages());
        } else {
            // The overview refuses before either side is examined. That is why the line is an
            // ERROR without a check name and why neither flag is made, although an offline peer
            // would fail the peer's side as well.
            EXPECT_EQ(0, HAChkClusterHealthy(nullptr, 1));
            EXPECT_EQ(Names{special->second}, Messages());
            EXPECT_FALSE(node().Exists(kRemoteFlag));
            EXPECT_FALSE(node().Exists(kLocalFlag));
        }
        TearDown();
    }
    SetUp();
    // A running upgrade does not stop the upgrade's own check.
    quelha_test::SetUpOverviewNode(node());
    node().WriteFile(kStorage, kOneVolume);
    node().WriteFile(kMdRemote, kMdNormal);
    SetDrbd("Primary", "Secondary", "Connected", "UpToDate");
    node().SetNodeField("upgrading", true);
    Messages();
    EXPECT_EQ(1, HAChkClusterHealthy(nullptr, 1));
    EXPECT_EQ(Names{}, Messages());
}

// Each side keeps its own flag: a lasting peer failure stays quiet while this node's first
// failure still warns, and both passing again clear both flags with their NOTICEs in order.
TEST_F(HealthTest, EachSideKeepsItsOwnFlag) {
    // In the first run the peer fails and the local side is not reached. In the second the peer
    // passes, which clears its flag, and the local failure still warns because the local flag did
    // not exist yet. The last run starts with both flags present and passes, reporting the peer's
    // side before the local one.
    node().SetNodeField("remote", "failed_op", true);
    EXPECT_EQ(0, HAChkClusterHealthy(nullptr, 0));
    EXPECT_EQ(Names{"[HA-WARN] ha: Switch over check: remote node has failed operation"},
              Messages());
    node().SetNodeField("remote", "failed_op", false);
    node().WriteFile(kPower, R"({"space_busy": true})");
    EXPECT_EQ(0, HAChkClusterHealthy(nullptr, 0));
    EXPECT_EQ((Names{"[HA-NOTICE] ha: Switch over check: remote healthy check passed",
                     "[HA-WARN] ha: Switch over check: local space busy"}),
              Messages());
    EXPECT_FALSE(node().Exists(kRemoteFlag));
    EXPECT_TRUE(node().Exists(kLocalFlag));
    node().WriteFile(kRemoteFlag, "");
    node().Remove(kPower);
    EXPECT_EQ(1, HAChkClusterHealthy(nullptr, 0));
    EXPECT_EQ((Names{"[HA-NOTICE] ha: Switch over check: remote healthy check passed",
                     "[HA-NOTICE] ha: Switch over check: local healthy check passed"}),
              Messages());
    EXPECT_FALSE(node().Exists(kRemoteFlag));
    EXPECT_FALSE(node().Exists(kLocalFlag));
}

// A list given to the gate stays the caller's: it is walked, never released (the sanitizers of
// the CI build see a release here as a double free below).
// A folder in the way of a side's flag: the check fails all the same, the flag that cannot be
// made is logged (and, as something stands at its path, the failure counts as seen before).
TEST_F(HealthTest, AFlagThatCannotBeMadeIsLogged) {
    for (const char* flag : {kRemoteFlag, kLocalFlag}) {
        SCOPED_TRACE(flag);
        // Comparing the pointers is enough here, because the loop runs over the two arrays
        // themselves and not over copies of their text.
        const bool remote = flag == kRemoteFlag;
        // Just one side is broken in each round. For the local round the peer must pass, since a
        // failing peer ends the check before the local side could try to make its flag.
        node().SetNodeField("remote", "failed_op", remote);
        node().WriteFile(kPower, remote ? "{}" : R"({"space_busy": true})");
        // This turns the flag's own path into a folder with something in it. The gate then finds
        // the path present but cannot create a file there. The entry inside must still exist
        // afterwards, so the failed attempt may not clear away what stands in its place.
        node().MakeDir(std::string(flag) + "/in-the-way");
        Messages();
        EXPECT_EQ(0, HAChkClusterHealthy(nullptr, 0));
        const Names lines = Messages();
        EXPECT_NE(std::find(lines.begin(), lines.end(),
                            std::string("[HA-ERROR] ha: Failed to create ") + flag),
                  lines.end());
        EXPECT_TRUE(node().Exists(std::string(flag) + "/in-the-way"));
        node().Remove(flag);
    }
}

TEST_F(HealthTest, AGivenListStaysTheCallers) {
    SPACE_INFO* listed = nullptr;
    ASSERT_EQ(1, QUELSpaceInfoEnum(3, &listed));
    for (int mode : {0, 2}) {
        EXPECT_EQ(1, HAChkClusterHealthy(listed, mode));
        EXPECT_STREQ("/dev/vg1/volume_1", listed->szPath);
    }
    node().WriteFile(kMdRemote, "{}");
    EXPECT_EQ(0, HAChkClusterHealthy(listed, 0));
    EXPECT_EQ(Names{"[HA-WARN] ha: Switch over check: remote crash"}, Messages());
    EXPECT_EQ(0, HAChkSpaceHealthy(listed, 1));
    // The status is changed in the caller's list only, not in the storage file. The result turning
    // from 0 to 1 shows that a given list is judged as it stands and is not enumerated again.
    listed->spaceStatus = 1;
    EXPECT_EQ(1, HAChkSpaceHealthy(listed, 1));
    EXPECT_STREQ("/dev/vg1/volume_1", listed->szPath);
    QUELSpaceInfoFree(listed);
}

TEST_F(HealthTest, RemoteFailureStopsBeforeLocalSide) {
    // Both sides would fail. With the local flag present a local run would leave a trace in any
    // case: a DEBUG line if it failed, or a NOTICE and a missing flag if it passed. The peer's
    // single WARN rules out both.
    node().SetNodeField("remote", "status", 1);
    node().WriteFile(kPower, R"({"space_busy": true})");
    node().WriteFile(kLocalFlag, "");
    EXPECT_EQ(0, HAChkClusterHealthy(nullptr, 0));
    EXPECT_EQ(Names{"[HA-WARN] ha: Switch over check: remote node not online"}, Messages());
    EXPECT_TRUE(node().Exists(kLocalFlag));  // untouched: the local side did not run
}

TEST_F(HealthTest, ModesAndEarlyRefusals) {
    // An upgrade blocks a switchover, not a plain check.
    node().SetNodeField("upgrading", true);
    EXPECT_EQ(1, HAChkClusterHealthy(nullptr, 2));
    EXPECT_EQ(Names{}, Messages());
    EXPECT_EQ(0, HAChkClusterHealthy(nullptr, 0));
    EXPECT_EQ(Names{"[HA-WARN] ha: Switch over check: upgrading"}, Messages());
    node().SetNodeField("upgrading", false);
    node().Remove(kLocalFlag);

    // Standalone refuses a switchover at once; flags stay as they are.
    node().SetNodeField("ha_status", 4);
    // The remote flag is written once and must outlive the three refusals that follow: standalone,
    // the overview's, and spaces that cannot be enumerated. Had one of them reached the peer's
    // side and passed it, the flag would be gone. Each of the three logs an ERROR, not the WARN or
    // DEBUG of a failed check.
    node().WriteFile(kRemoteFlag, "");
    EXPECT_EQ(0, HAChkClusterHealthy(nullptr, 0));
    EXPECT_EQ(Names{"[HA-ERROR] ha: This server is in standalone mode"}, Messages());
    EXPECT_TRUE(node().Exists(kRemoteFlag));

    // The overview of a standalone node prohibits an upgrade.
    EXPECT_EQ(0, HAChkClusterHealthy(nullptr, 1));
    EXPECT_EQ(Names{"[HA-ERROR] ha: Upgrade is prohibited now"}, Messages());
    EXPECT_TRUE(node().Exists(kRemoteFlag));

    // Spaces that cannot be enumerated.
    node().SetNodeField("ha_status", 1);
    // A lone bracket is no complete JSON text, so the enumeration fails. An empty object would be
    // different: it is valid and simply has no spaces.
    node().WriteFile(kStorage, "[");
    EXPECT_EQ(0, HAChkClusterHealthy(nullptr, 2));
    EXPECT_EQ(Names{"[HA-ERROR] ha: Failed to enum spaces"}, Messages());
    EXPECT_TRUE(node().Exists(kRemoteFlag));
}

// Upgrade mode asks the overview whether an upgrade is allowed now, and skips the peer while the
// passive is empty.
TEST_F(HealthTest, UpgradeModeFollowsTheOverviewsUpgradeButton) {
    quelha_test::SetUpOverviewNode(node());
    // The resource waits for its peer, a state in which upgrade mode passes and a switchover would
    // be refused.
    SetDrbd("Primary", "Unknown", "WFConnection", "DUnknown");
    node().ClearLog();
    EXPECT_EQ(1, HAChkClusterHealthy(nullptr, 1));
    EXPECT_EQ(Names{}, Messages());

    // Until a cluster check was recorded the overview is loading: no upgrade.
    node().Remove("/tmp/ha/spacecheck_task_result");
    // The flag is placed beforehand to show where the refusal happens: the overview says no before
    // the local side runs, so the flag is neither cleared nor reported.
    node().WriteFile(kLocalFlag, "");
    EXPECT_EQ(0, HAChkClusterHealthy(nullptr, 1));
    EXPECT_EQ(Names{"[HA-ERROR] ha: Upgrade is prohibited now"}, Messages());
    EXPECT_TRUE(node().Exists(kLocalFlag));  // untouched
}

TEST_F(HealthTest, UpgradeModeSkipsAnEmptyPassive) {
    quelha_test::SetUpOverviewNode(node());
    node().SetNodeField("remote", "status", 2);
    // The peer would fail its side: its arrays are missing and it has a failed operation.
    node().WriteFile(kMdRemote, "{}");
    node().SetNodeField("remote", "failed_op", true);
    // Skipping the peer counts as passing it, so an existing remote flag is cleared with the usual
    // NOTICE even though nothing on the peer was examined.
    node().WriteFile(kRemoteFlag, "");
    node().ClearLog();
    EXPECT_EQ(1, HAChkClusterHealthy(nullptr, 1));
    EXPECT_EQ(Names{"[HA-NOTICE] ha: Upgrade check: remote healthy check passed"}, Messages());
    EXPECT_FALSE(node().Exists(kRemoteFlag));
    // Any other mode checks the empty passive.
    EXPECT_EQ(0, HAChkClusterHealthy(nullptr, 2));
    EXPECT_EQ(Names{"[HA-WARN] ha: Cluster Healthy check: remote node not online"}, Messages());
}

TEST_F(HealthTest, LocalSideOverAGivenList) {
    SPACE_INFO* listed = nullptr;
    ASSERT_EQ(1, QUELSpaceInfoEnum(3, &listed));
    // The pointer takes over the list and releases it at the end of the test. The raw pointer
    // stays in use below to edit the entry in place and must not be freed separately.
    const QUEL::KWS::STORAGE_MANAGER::SpaceInfoPtr spaces(listed);
    // Upgrade mode accepts a resource that waits for its peer; switchover mode does not.
    SetDrbd("Primary", "Unknown", "WFConnection", "DUnknown");
    // The third argument set to 1 accepts a resource that waits for its peer; 0 does not. The last
    // one picks the level of the failure line: with 0 it is DEBUG, with 1 it is WARN. The function
    // is called directly here, so no flag file takes part in that choice.
    EXPECT_EQ(1, ChkClusterHealthyLocal(spaces.get(), "Upgrade", 1, 1));
    EXPECT_EQ(0, ChkClusterHealthyLocal(spaces.get(), "Switch over", 0, 0));
    EXPECT_EQ(Names{"[HA-DEBUG] ha: Switch over check: drbd status not normal"}, Messages());
    SetDrbd("Secondary", "Primary", "StandAlone", "DUnknown");
    // The tolerance of upgrade mode covers waiting for the peer and no more: a StandAlone resource
    // in the Secondary role fails there too.
    EXPECT_EQ(0, ChkClusterHealthyLocal(spaces.get(), "Upgrade", 1, 1));
    EXPECT_EQ(Names{"[HA-WARN] ha: Upgrade check: drbd status not normal"}, Messages());
    // A space of another type is not checked; no list passes.
    listed->spaceType = 8;
    EXPECT_EQ(1, ChkClusterHealthyLocal(spaces.get(), "Switch over", 0, 1));
    EXPECT_EQ(1, ChkClusterHealthyLocal(nullptr, "Switch over", 0, 1));
    // A path without a resource name is skipped with an ERROR.
    listed->spaceType = 1;
    // The new text is shorter than the path it replaces, so it fits the buffer. An entry from
    // whose path no resource name can be made is logged and skipped, and does not fail the side.
    strcpy(listed->szPath, "nothing");
    EXPECT_EQ(1, ChkClusterHealthyLocal(spaces.get(), "Switch over", 0, 0));
    const Names lines = Messages();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ("[HA-ERROR] ha: Invalid szpath", lines.back());
    // The peer side without a list skips the RAID check.
    node().WriteFile(kMdRemote, "{}");
    EXPECT_EQ(1, ChkClusterHealthyRemote(nullptr, "Upgrade", 1));
}

TEST_F(HealthTest, SpaceBusyFollowsThePlatform) {
    struct Case {
        const char* power;  // nullptr: no file
        int platform;
        int busy;
    };
    // The platform's answer has three values and HAGetSpaceBusy only two: 1 stays 1, while 0 and
    // the error value -1 both become 0. A power file that cannot be understood, such as one with
    // the text "yes" in place of a boolean, therefore counts as not busy and does not block the
    // gate.
    for (const Case& c : std::vector<Case>{{nullptr, 0, 0},
                                           {R"({"space_busy": false})", 0, 0},
                                           {R"({"space_busy": true})", 1, 1},
                                           {R"({"space_busy": "yes"})", -1, 0},
                                           {"not json", -1, 0}}) {
        SCOPED_TRACE(c.power ? c.power : "none");
        if (c.power != nullptr) {
            node().WriteFile(kPower, c.power);
        } else {
            node().Remove(kPower);
        }
        EXPECT_EQ(c.platform, QUELPowerOffSystemCheckSpaceBusy());
        EXPECT_EQ(c.busy, HAGetSpaceBusy());
    }
}

// Each link is up in the network itself, so a link judged down in the tests below comes from the
// info sets. eth3 belongs to both bonds and is the only slave of bond1.
const char kNetwork[] = R"({"interfaces": {
    "eth0": {"link": "up"}, "eth1": {"link": "up"}, "eth2": {"link": "up"}, "eth3": {"link": "up"},
    "bond0": {"kind": "bond", "link": "up"}, "bond1": {"kind": "bond", "link": "up"}},
  "bonds": {"bond0": {"mode": "active-backup", "slaves": ["eth2", "eth3"]},
            "bond1": {"mode": "active-backup", "slaves": ["eth3"]}}})";

TEST_F(HealthTest, LinkStateOfAnInterface) {
    SetNetwork(kNetwork);
    // The set mixes good entries with malformed ones, which must be passed over without an
    // exception: a bare number, a bare string, identifiers that are not text, a status that is a
    // boolean, and slaves given as an object instead of an array.
    const Json::Value set = quelha_test::ParseText(R"([
        {"IF_ID": "eth0", "IF_STATUS": "On"},
        {"IF_ID": "eth1", "IF_STATUS": "Off"},
        {"IF_ID": "eth1", "IF_STATUS": "On"},
        {"IF_ID": "eth0", "IF_STATUS": "Off"},
        {"IF_ID": "eth0", "IF_STATUS": "On"},
        {"IF_ID": "bond0", "IF_STATUS": "Off", "IF_SLAVES": [
            {"IF_ID": "eth2", "IF_STATUS": "On"}, {"IF_ID": "eth3", "IF_STATUS": "Off"}, 7,
            {"IF_ID": 3, "IF_STATUS": "On"}]},
        "eth5", {"IF_ID": ["eth6"], "IF_STATUS": "On"}, {"IF_ID": "eth6", "IF_STATUS": true},
        {"IF_ID": "bond9", "IF_SLAVES": {"IF_ID": "eth7", "IF_STATUS": "On"}}])");
    struct Case {
        const char* name;
        bool up;
    };
    // One "On" entry is enough, so eth1 is up despite its earlier "Off". eth0.10 is judged by its
    // parent eth0. bond0 is up through its slave eth2 although its own entry says "Off", while
    // bond1 has only eth3, which is off. eth6 and eth7 appear in malformed entries alone and count
    // as down.
    for (const Case& c : std::vector<Case>{{"eth0", true},
                                           {"eth1", true},
                                           {"eth0.10", true},
                                           {"eth9", false},
                                           {"eth6", false},
                                           {"eth7", false},
                                           {"bond0", true},
                                           {"bond1", false}}) {
        EXPECT_EQ(c.up, IsPhysicalIFLinkUp(c.name, set)) << c.name;
    }
    EXPECT_FALSE(IsPhysicalIFLinkUp("eth0", Json::Value("eth0")));
    EXPECT_FALSE(IsPhysicalIFLinkUp("eth0", Json::Value(Json::objectValue)));
    Messages();
    EXPECT_FALSE(IsPhysicalIFLinkUp("bond4", set));
    const Names lines = Messages();
    // Other lines of the same unit may come before these two, so only the end of the log is
    // compared.
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ((Names{"[HA-ERROR] ha: Failed to get bond slaves of [bond4]",
                     "[HA-ERROR] ha: Failed to get bond physical slaves of [bond4]"}),
              Names(lines.end() - 2, lines.end()));
}

TEST_F(HealthTest, MonitoredNetStatusOfBothNodes) {
    SetNetwork(kNetwork);
    WriteConf(quelha_test::SlotConf({{"ha_if0", "eth0"},
                                     {"ha_if_enabled0", "true"},
                                     {"ha_if1", "eth1"},
                                     {"ha_if_enabled1", "true"}}));
    node().WriteFile(kIfLocal, R"([{"IF_ID": "eth0", "IF_STATUS": "On"},
                                   {"IF_ID": "eth1", "IF_STATUS": "Off"}])");
    node().WriteFile(kIfRemote, R"([{"IF_ID": "eth0", "IF_STATUS": "Off"}])");
    Names local;
    Names remote;
    // The returned count is the number of monitored interfaces, not of those that are down: 2
    // here, with one down locally. On the peer eth0 is "Off" and eth1 is not in the set at all; an
    // interface missing from an existing set counts as down, so both are listed.
    std::optional<size_t> count = HAGetMonitoredNetStatus(local, remote);
    ASSERT_TRUE(count.has_value());
    EXPECT_EQ(2u, *count);
    EXPECT_EQ(Names{"eth1"}, local);
    EXPECT_EQ((Names{"eth0", "eth1"}), remote);

    // The peer offline, also after the wait: its list stays empty.
    node().SetNodeField("remote", "status", 1);
    local.clear();
    remote.clear();
    count = HAGetMonitoredNetStatus(local, remote);
    ASSERT_TRUE(count.has_value());
    EXPECT_EQ(2u, *count);
    EXPECT_EQ(Names{"eth1"}, local);
    EXPECT_EQ(Names{}, remote);

    // No info set of the peer: nothing is down there.
    node().SetNodeField("remote", "status", 3);
    node().Remove(kIfRemote);
    local.clear();
    count = HAGetMonitoredNetStatus(local, remote);
    ASSERT_TRUE(count.has_value());
    EXPECT_EQ(Names{}, remote);

    Messages();
    Names down;
    // Any node number other than the two known ones gives 0 and an ERROR. With a valid node and
    // nothing to monitor the call succeeds, and the list stays empty in both cases.
    EXPECT_EQ(0, HAGetNodeMonitoredNetStatus(3, {"eth0"}, down));
    EXPECT_EQ(Names{"[HA-ERROR] ha: Error: node is not local nor remote, node = [3]"}, Messages());
    EXPECT_EQ(1, HAGetNodeMonitoredNetStatus(1, {}, down));
    EXPECT_EQ(Names{}, down);

    // Monitored interfaces that cannot be read.
    WriteConf("drbd_if=eth1\n");
    EXPECT_FALSE(HAGetMonitoredNetStatus(local, remote).has_value());
    const Names lines = Messages();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ("[HA-ERROR] ha: Failed to get monitored interface(s)", lines.back());
}

// The peer fails on the ping server only when it lost it while this node still sees it, and only
// when both server names can be read.
TEST_F(HealthTest, PeerLostThePingServerThatThisNodeSees) {
    quelha_test::InstallRealPacemakerTools(node());
    node().SetNodeField("local", "hostname", "alpha");
    node().SetNodeField("remote", "hostname", "beta");
    Json::Value running(Json::arrayValue);
    running.append("PING_SERVER");
    // Both nodes are given the same running resource, so what differs between them in a row is the
    // ping attribute in the cluster's status section.
    node().SetNodeField("local", "resources", running);
    node().SetNodeField("remote", "resources", running);
    struct Case {
        const char* name;
        const char* conf;
        const char* alpha;  // this node's "ping_server", nullptr: none
        const char* beta;   // the peer's
        int healthy;
    };
    const char kNames[] = "local_server_name=alpha\nremote_server_name=beta\n";
    // Only the first row fails: this node has "1", the peer has "0", and both names can be read.
    // The last two rows keep those same values and take away a name or the whole configuration,
    // which turns the result into a pass.
    const Case cases[] = {
        {"peer lost it, this node sees it", kNames, "1", "0", 0},
        {"both lost it", kNames, "0", "0", 1},
        {"both see it", kNames, "1", "1", 1},
        {"only this node lost it", kNames, "0", "1", 1},
        {"no passive name", "local_server_name=alpha\n", "1", "0", 1},
        {"no configuration", nullptr, "1", "0", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The cluster information is built anew for each row, since the status entries are created
        // and not updated; those of the previous row must not be there.
        quelha_test::MakeCib(node(), {"alpha", "beta"});
        ASSERT_EQ(0, quelha_test::CibCreate("resources", quelha_test::PingCloneXml("192.168.7.1")));
        ASSERT_EQ(0,
                  quelha_test::CibCreate("status", quelha_test::PingStatusXml("alpha", c.alpha)));
        ASSERT_EQ(0, quelha_test::CibCreate("status", quelha_test::PingStatusXml("beta", c.beta)));
        if (c.conf != nullptr) {
            WriteConf(c.conf);
        } else {
            node().Remove(quelha_test::kHaConf);
        }
        // Without this the flag of the failing first row would make the next, passing row log a
        // NOTICE where silence is expected.
        node().Remove(kRemoteFlag);
        Messages();
        EXPECT_EQ(c.healthy, HAChkClusterHealthy(nullptr, 0));
        EXPECT_EQ(
            c.healthy == 1
                ? Names{}
                : Names{"[HA-WARN] ha: Switch over check: remote node has ping server failure"},
            Messages());
        EXPECT_EQ(c.healthy == 0, node().Exists(kRemoteFlag));
    }
    // CIB_file makes Pacemaker's tools work on a file. An environment variable outlives the
    // fixture, so it is removed here to keep it from reaching later tests in the same process.
    unsetenv("CIB_file");
}

// ---- Space judgements ------------------------------------------------------------------------

TEST_F(HealthTest, SpaceHealthByFilterCacheAndSystemStatus) {
    // volume_1 lies on an SSD cache whose array is md5; volume_2 has none.
    const std::string raids = R"("raids": {"/dev/md2": {"level": 2}, "/dev/md3": {"level": 2},
                                           "/dev/md5": {"level": 2, "status": %CACHE%}})";
    struct Case {
        const char* name;
        unsigned cacheRaid;   // status of the cache's array
        const char* volume2;  // members of volume_2's entry
        unsigned filter;
        bool busy;
        int result;
        const char* line;  // the ERROR line's text after "HAChkSpaceHealthy. ", nullptr: none
    };
    // The filter is logged in hexadecimal, so 13 appears as d. As bits it is 8 + 4 + 1 and shares
    // the 8 with a status of 8, which fails the space; filter 1 and status 2 share no bit and
    // pass. Filter 2 also fails volume_2 on its system status of 0, which filter 1 ignores. A
    // cache array with status 4 fails the volume that it caches, even when the volume's own status
    // is 0.
    const Case cases[] = {
        {"healthy", 1, R"("status_flags": 0)", 1, false, 0, nullptr},
        {"crashed", 1, R"("status_flags": 1)", 1, false, 1,
         "/dev/vg1/volume_2. filter: 1 space_status: 1 isSSDCacheCrash: 0"},
        {"degraded is not crashed", 1, R"("status_flags": 2)", 1, false, 0, nullptr},
        {"the upgrade's filter", 1, R"("status_flags": 8)", 13, false, 1,
         "/dev/vg1/volume_2. filter: d space_status: 8 isSSDCacheCrash: 0"},
        {"cache array crashed", 4, R"("status_flags": 0)", 1, false, 1,
         "/dev/vg1/volume_1. filter: 1 space_status: 0 isSSDCacheCrash: 1"},
        {"cache array degraded", 2, R"("status_flags": 0)", 1, false, 0, nullptr},
        {"system status asked", 1, R"("system_status": 0)", 2, false, 1,
         "/dev/vg1/volume_2. filter: 2 space_status: 0 isSSDCacheCrash: 0"},
        {"system status not asked", 1, R"("system_status": 0)", 1, false, 0, nullptr},
        {"busy hides a crash", 4, R"("status_flags": 1)", 1, true, 0, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string state = R"({)" + raids + R"(,
          "spaces": {
            "/dev/vg1/volume_1": {"type": 1, "raids": ["/dev/md2"]},
            "/dev/vg1/volume_2": {"type": 2, "raids": ["/dev/md3"], )" +
                            std::string(c.volume2) + R"(},
            "/dev/md5": {"type": 8, "raids": ["/dev/md5"]}},
          "flashcaches": [{"ssd_space_path": "/dev/md5", "space_path": "/dev/vg1/volume_1",
                           "reference_path": "/dev/vg1/volume_1"}]})";
        // The 7 is the length of the placeholder, which is swapped for the array's status as a
        // bare number so that the text becomes valid JSON.
        state.replace(state.find("%CACHE%"), 7, std::to_string(c.cacheRaid));
        node().WriteFile(kStorage, state);
        if (c.busy) {
            node().WriteFile(kPower, R"({"space_busy": true})");
        } else {
            node().Remove(kPower);
        }
        Messages();
        EXPECT_EQ(c.result, HAChkSpaceHealthy(nullptr, c.filter));
        EXPECT_EQ(c.line == nullptr
                      ? Names{}
                      : Names{std::string("[HA-ERROR] ha: HAChkSpaceHealthy. ") + c.line},
                  Messages());
    }
    node().Remove(kPower);
    // No space at all, and spaces that cannot be enumerated.
    node().WriteFile(kStorage, "{}");
    // The result has three values: 0 for no unhealthy space, which includes having no space, 1 for
    // an unhealthy one and -1 when the spaces cannot be read. A caller that tests only for
    // non-zero treats the last two alike.
    EXPECT_EQ(0, HAChkSpaceHealthy(nullptr, 1));
    node().WriteFile(kStorage, "[");
    Messages();
    EXPECT_EQ(-1, HAChkSpaceHealthy(nullptr, 1));
    EXPECT_EQ(Names{"[HA-ERROR] ha: Failed to enum spaces"}, Messages());
}

TEST_F(HealthTest, SpaceCountAgainstTheConfiguredMaximum) {
    const char kDefaults[] = "/etc.defaults/quelinfo.conf";
    // Three entries, of which two count: the volume and the space of type 2. The entry of type 4
    // is not counted, or a maximum of 2 would already be exceeded.
    const char kTwoSpaces[] = R"({"raids": {"/dev/md2": {"level": 2}},
      "spaces": {"/dev/vg1/volume_1": {"type": 1, "raids": ["/dev/md2"]},
                 "/dev/vg1/volume_2": {"type": 2, "raids": ["/dev/md2"]},
                 "/dev/vg1": {"type": 4, "raids": ["/dev/md2"]}}})";
    struct Case {
        const char* conf;  // nullptr: no file
        const char* storage;
        int exceeded;
        const char* line;  // the ERROR line, or its start; nullptr: none
    };
    // Reaching the maximum is still allowed: 2 spaces pass with 2 and exceed 1, and no spaces pass
    // with 0. Whenever the maximum or the spaces cannot be read the answer is "exceeded" with one
    // ERROR line. An empty, non-numeric or negative maximum is handled like a missing one.
    const Case cases[] = {
        {"max_ha_spacecount=2\n", kTwoSpaces, 0, nullptr},
        {"max_ha_spacecount=3\n", kTwoSpaces, 0, nullptr},
        {"max_ha_spacecount=1\n", kTwoSpaces, 1, nullptr},
        {"max_ha_spacecount=0\n", "{}", 0, nullptr},
        {"max_ha_spacecount=\n", kTwoSpaces, 1, "Failed to find the maximal limit for space"},
        {"other=4\n", kTwoSpaces, 1, "Failed to find the maximal limit for space"},
        {nullptr, kTwoSpaces, 1, "Failed to find the maximal limit for space"},
        {"max_ha_spacecount=many\n", kTwoSpaces, 1, "Failed to find the maximal limit for space"},
        {"max_ha_spacecount=-1\n", kTwoSpaces, 1, "Failed to find the maximal limit for space"},
        {"max_ha_spacecount=2\n", "[", 1, "failed to enum volume/LUN [0x"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.conf != nullptr ? c.conf : "no file");
        if (c.conf != nullptr) {
            node().WriteFile(kDefaults, c.conf);
        } else {
            node().Remove(kDefaults);
        }
        node().WriteFile(kStorage, c.storage);
        Messages();
        EXPECT_EQ(c.exceeded, HASpaceCountIsExceeded());
        const Names lines = Messages();
        if (c.line == nullptr) {
            EXPECT_EQ(Names{}, lines);
        } else {
            ASSERT_EQ(1u, lines.size());
            // Finding the text at position 0 makes this a comparison of the line's start, because
            // the enumeration error ends in a value that the table does not spell out.
            EXPECT_EQ(0u, lines[0].find(std::string("[HA-ERROR] ha: ") + c.line)) << lines[0];
        }
    }
}

TEST_F(HealthTest, SpacesBesideInternalMetadata) {
    const char kConf[] = "/etc/quelinfo.conf";
    struct Case {
        const char* conf;
        const char* storage;
        int result;
    };
    // The answer is 1 only if the support key says yes and there is at least one space. Spaces
    // that cannot be enumerated count as none here, unlike in the check against the maximum, where
    // the same failure gives 1.
    const Case cases[] = {
        {"support_ha_internal_metadata=yes\n", kOneVolume, 1},
        {"support_ha_internal_metadata=yes\n", "{}", 0},
        {"support_ha_internal_metadata=yes\n", "[", 0},
        {"support_ha_internal_metadata=no\n", kOneVolume, 0},
        {"", kOneVolume, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.conf) + c.storage);
        node().WriteFile(kConf, c.conf);
        node().WriteFile(kStorage, c.storage);
        EXPECT_EQ(c.result, HASpaceExistWhenInternalMetadata());
    }
}

TEST_F(HealthTest, PassiveServerConfigured) {
    WriteConf("remote_server_name=beta\n");
    ASSERT_EQ(0, QUELHASetConf(HA_CONF_REMOTE_SERVER_NAME, 0, "beta"));
    EXPECT_TRUE(QUELHAHasPassive());
    // An empty name means that there is no passive, the same answer as with the configuration file
    // gone. The difference is in the log: the missing file also leaves an ERROR.
    ASSERT_EQ(0, QUELHASetConf(HA_CONF_REMOTE_SERVER_NAME, 0, ""));
    EXPECT_FALSE(QUELHAHasPassive());
    node().Remove(quelha_test::kHaConf);
    Messages();
    EXPECT_FALSE(QUELHAHasPassive());
    EXPECT_EQ(Names{"[HA-ERROR] ha: Failed to get remote host in ha.conf"}, Messages());
}

}  // namespace
