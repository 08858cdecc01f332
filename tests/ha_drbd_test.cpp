// DRBD resources of the replicated spaces (unit "ha_drbd"): the command wrappers with their
// argument vectors and guards, the status record and its brief states, the naming of
// resources, the minor table and the resource count, the metadata sizes and loop devices.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/fs.h>
#include <linux/loop.h>
#include <stdio.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <json/json.h>

#include <quelha/ha_drbd.h>

#include "drbd_support.h"
#include "internal/ha_drbd_internal.h"
#include "log_support.h"
#include "node_root.h"

namespace {

using quelha_test::kDrbdadm;
using quelha_test::kDrbdsetup;
using quelha_test::LogIs;
using quelha_test::NodeRootTest;
using quelha_test::SetDrbdState;
using quelha_test::UpResource;
using Calls = std::vector<std::vector<std::string>>;

const std::vector<std::string> kDefined = {kDrbdadm, "sh-resource", "md2"};
const std::vector<std::string> kRole = {kDrbdadm, "role", "md2"};

class DrbdTest : public NodeRootTest {
  protected:
    void SetUp() override {
        NodeRootTest::SetUp();
        quelha_test::InstallDrbdTools(node());
    }
    // md2 (minor 2) up as the healthy primary of a pair, with the failures asked for.
    void SetMd2Up(const Json::Value& fail = Json::Value(Json::objectValue)) {
        Json::Value state;
        state["resources"]["md2"] = UpResource(2);
        state["fail"] = fail;
        SetDrbdState(node(), state);
    }
    void SetMd2Down() {
        Json::Value state;
        state["resources"]["md2"] = UpResource(2);
        state["resources"]["md2"]["up"] = false;
        SetDrbdState(node(), state);
    }
    void ClearCalls() { node().Remove("/.platform/calls.log"); }
};

// ---- Command wrappers ------------------------------------------------------------------------

struct WrapperCase {
    const char* name;
    std::function<int()> run;
    Calls calls;  // the guard's commands and the command
};

std::vector<WrapperCase> WrapperCases() {
    const Calls running = {kDefined, kRole};
    auto with = [](Calls guard, std::vector<std::string> command) {
        guard.push_back(command);
        return guard;
    };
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

TEST_F(DrbdTest, EveryWrapperRunsItsArgumentVectorAfterItsGuard) {
    for (const WrapperCase& c : WrapperCases()) {
        SCOPED_TRACE(c.name);
        SetMd2Up();
        ClearCalls();
        node().ClearLog();
        EXPECT_EQ(0, c.run());
        EXPECT_EQ(c.calls, node().Calls());
        EXPECT_TRUE(LogIs(node(), {std::string("[HA-NOTICE] ha_drbd: ") + c.name + ": md2"}));
    }
}

TEST_F(DrbdTest, UpAndDownRunOnlyWhenTheResourceIsNotAlreadyThere) {
    SetMd2Down();
    EXPECT_EQ(0, DRBDCmdDown("md2"));
    EXPECT_EQ(0, DRBDCmdDownExtra("md2"));
    EXPECT_EQ((Calls{kDefined, kRole, kDefined, kRole}), node().Calls());
    ClearCalls();
    EXPECT_EQ(0, DRBDCmdUp("md2"));
    EXPECT_EQ((Calls{kDefined, kRole, {kDrbdadm, "up", "md2"}}), node().Calls());
    ClearCalls();
    EXPECT_EQ(0, DRBDCmdUp("md2"));
    EXPECT_EQ((Calls{kDefined, kRole}), node().Calls());
    ClearCalls();
    EXPECT_EQ(0, DRBDCmdDownExtra("md2"));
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
    EXPECT_EQ((Calls{kDefined, kDefined, kDefined}), node().Calls());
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
    EXPECT_EQ(0, HADrbdResIsRunning("md2"));
    SetMd2Up();
    EXPECT_EQ(1, HADrbdResIsRunning("md2"));
}

TEST_F(DrbdTest, AFailingCommandGivesTheRawWaitStatus) {
    Json::Value fail;
    fail["drbdadm secondary"] = 1;
    fail["drbdsetup pause-sync"] = 3;
    SetMd2Up(fail);
    EXPECT_EQ(256, DRBDCmdSecondary("md2"));
    EXPECT_EQ(3 * 256, DRBDCmdPauseSyncExtra("2", "md2"));
    EXPECT_TRUE(node().LogContains("/usr/bin/drbdadm secondary md2"));
}

TEST_F(DrbdTest, ResizeTriesThePeerHasSpaceFormOnlyWhenTheFirstFails) {
    Json::Value fail;
    fail["drbdadm -- --assume-clean resize md2"] = 1;
    SetMd2Up(fail);
    EXPECT_EQ(0, DRBDCmdResize("md2"));
    EXPECT_EQ((Calls{kDefined,
                     kRole,
                     {kDrbdadm, "--", "--assume-clean", "resize", "md2"},
                     {kDrbdadm, "--", "--assume-peer-has-space", "resize", "md2"}}),
              node().Calls());
    fail["drbdadm -- --assume-peer-has-space resize md2"] = 2;
    SetMd2Up(fail);
    EXPECT_EQ(512, DRBDCmdResize("md2"));
}

TEST_F(DrbdTest, DisconnectOfAStandAloneResourceOnlyAsksItsState) {
    Json::Value state;
    state["resources"]["md2"] = UpResource(2, "Primary", "Unknown", "StandAlone");
    SetDrbdState(node(), state);
    EXPECT_EQ(0, DRBDCmdDisconnect("md2"));
    EXPECT_EQ((Calls{kDefined, kRole, {kDrbdadm, "cstate", "md2"}}), node().Calls());
}

TEST_F(DrbdTest, CreateMDForceCreatesInternalMetadata) {
    SetMd2Down();
    node().WriteFile("/etc/quelinfo.conf", "support_ha_internal_metadata=yes\n");
    EXPECT_EQ(1, QUELDrbdSupportInternalMetadata());
    EXPECT_EQ(0, DRBDCmdCreateMD("md2"));
    EXPECT_EQ((Calls{{kDrbdadm, "--", "--force", "create-md", "md2"}}), node().Calls());
    EXPECT_TRUE(LogIs(node(), {"[HA-NOTICE] ha_drbd: DRBDCmdCreateMD for internal metadata: md2"}));
    for (const char* text : {"support_ha_internal_metadata=yes please\n",
                             "support_ha_internal_metadata=no\n", "other=yes\n"}) {
        node().WriteFile("/etc/quelinfo.conf", text);
        EXPECT_EQ(0, QUELDrbdSupportInternalMetadata()) << text;
    }
}

TEST_F(DrbdTest, ANameThatIsNoResourceNameNeverReachesACommand) {
    const char* const names[] = {"", "md2;reboot", "../md2", "md 2", "-c/etc/x", "md2\n", "md.2"};
    for (const char* name : names) {
        SCOPED_TRACE(name);
        node().ClearLog();
        EXPECT_EQ(-1, DRBDCmdUp(name));
        EXPECT_EQ(-1, DRBDCmdPrimary(name));
        EXPECT_EQ(0, HADrbdResIsRunning(name));
        HA_DRBD_STATUS status;
        EXPECT_EQ(-1, DRBDCmdGetStatus(name, &status));
        EXPECT_EQ(-1, DRBDCmdIsResourceAttached(name));
        EXPECT_EQ(-1, HADrbdSetupMetaLoop(name));
        EXPECT_TRUE(node().LogContains("[HA-ERROR] ha_drbd:"));
    }
    EXPECT_EQ(-1, DRBDCmdSecondary(nullptr));
    EXPECT_EQ(-1, DRBDCmdSecondaryExtra("2; x", "md2"));
    EXPECT_EQ(-1, DRBDCmdDisconnectExtra(nullptr, "md2"));
    EXPECT_EQ(-1, DRBDCmdPauseSyncExtra("1234", "md2"));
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
    EXPECT_STREQ("12", status.minor);
    EXPECT_EQ((Calls{kDefined, kRole, {kDrbdsetup, "sh-status", "md2"}}), node().Calls());
    EXPECT_EQ(HA_DRBD_BRIEF_SYNCING, DRBDStatusGetBrief(&status));
}

TEST_F(DrbdTest, StatusFailures) {
    node().ClearLog();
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
    EXPECT_TRUE(LogIs(node(), {"[HA-NOTICE] ha_drbd: DRBDCmdGetStatus: md2",
                               "[HA-ERROR] ha_drbd: Failed to system: /usr/bin/drbdsetup "
                               "sh-status md2. ret:0x500"}));
    node().Remove(kDrbdsetup);
    EXPECT_EQ(-1, DRBDCmdGetStatus("md2", &status));
    EXPECT_TRUE(node().LogContains("Failed to popen: /usr/bin/drbdsetup sh-status md2"));
}

HA_DRBD_STATUS Parse(const std::string& output) {
    HA_DRBD_STATUS status;
    memset(&status, 0, sizeof(status));
    FILE* stream = fmemopen(const_cast<char*>(output.data()), output.size(), "r");
    EXPECT_NE(nullptr, stream);
    if (stream != nullptr) {
        EXPECT_TRUE(ha_drbd_internal::ReadStatus(stream, &status));
        fclose(stream);
    }
    return status;
}

TEST(DrbdStatusParserTest, FieldsAreTrimmedCutAndTheLastLineWins) {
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
    EXPECT_EQ(std::string(31, 'r'), s.res_name);
    EXPECT_STREQ("123", s.minor);
    EXPECT_STREQ("", s.disk);  // the line does not begin with the prefix
    EXPECT_STREQ("UpToDate", s.pdsk);
    EXPECT_STREQ("", s.resynced_percent);

    // A field is cut to its width before it is trimmed; a NUL in a line ends its text.
    s = Parse("_flags_user_isp=   1\n_res_name=md" + std::string(1, '\0') + "2\n" +
              "_resynced_percent=" + std::string(10000, '9') + "\n_cstate=Connected\n");
    EXPECT_STREQ("", s.isp);
    EXPECT_STREQ("md", s.res_name);
    EXPECT_EQ(std::string(31, '9'), s.resynced_percent);
    EXPECT_STREQ("Connected", s.cstate);
}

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
    EXPECT_EQ(HA_DRBD_BRIEF_OTHER, DRBDStatusGetBrief(nullptr));
}

TEST_F(DrbdTest, AttachedMeansShStatusPrintedALine) {
    EXPECT_EQ(-1, DRBDCmdIsResourceAttached("all"));
    SetMd2Up();
    EXPECT_EQ(0, DRBDCmdIsResourceAttached("all"));
    EXPECT_EQ(0, DRBDCmdIsResourceAttached("md2"));
    EXPECT_EQ(-1, DRBDCmdIsResourceAttached("md3"));
    EXPECT_EQ((Calls{{kDrbdsetup, "sh-status", "all"},
                     {kDrbdsetup, "sh-status", "all"},
                     {kDrbdsetup, "sh-status", "md2"},
                     {kDrbdsetup, "sh-status", "md3"}}),
              node().Calls());
    node().Remove(kDrbdsetup);
    node().ClearLog();
    EXPECT_EQ(-1, DRBDCmdIsResourceAttached("all"));
    EXPECT_TRUE(LogIs(node(), {"[HA-NOTICE] ha_drbd: DRBDCmdIsResourceAttached: all",
                               "[HA-ERROR] ha_drbd: Failed to get drbd resources status"}));
}

// ---- Naming ---------------------------------------------------------------------------------

TEST(DrbdNamingTest, NameFromPathAndBack) {
    struct Case {
        const char* path;
        const char* name;  // null: refused
        const char* back;
    };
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
    const std::string longest = "/dev/" + std::string(122, 'a');
    char name[128];
    EXPECT_EQ(0, QUELDrbdGetReferNameFromPath(longest.c_str(), name));
    EXPECT_EQ(-1, QUELDrbdGetReferNameFromPath((longest + "a").c_str(), name));
    EXPECT_EQ(-1, QUELDrbdGetReferNameFromPath(nullptr, name));
    EXPECT_EQ(-1, QUELDrbdGetReferNameFromPath("/dev/md2", nullptr));

    char path[128];
    for (const char* bad : {"/dev/md2", "-md2", "md2-", "a--b", "md 2", "", "a/b", "a.b"}) {
        EXPECT_EQ(-1, QUELDrbdGetPathFromReferName(bad, path)) << bad;
    }
    EXPECT_EQ(-1, QUELDrbdGetPathFromReferName(std::string(123, 'a').c_str(), path));
    EXPECT_EQ(-1, QUELDrbdGetPathFromReferName(nullptr, path));
}

// ---- Minor table and resource count ------------------------------------------------------

class DrbdMinorTest : public NodeRootTest {
  protected:
    std::string Table() { return node().ReadFile(HA_DRBD_MINOR_TABLE); }
    void WriteResource(const std::string& name, int port) {
        node().WriteFile(std::string(HA_DRBD_RESOURCE_DIR) + name + ".res",
                         "resource " + name + " {\n  floating 10.10.1.1 : " + std::to_string(port) +
                             " {\n  }\n}\n");
    }
};

TEST_F(DrbdMinorTest, TheTableIs128BytesOneMinorEach) {
    ASSERT_EQ(0, ResetDrbdDev());
    EXPECT_EQ(std::string(128, '\0'), Table());
    EXPECT_EQ(0, GetDrbdDev());
    EXPECT_EQ(0, HADrbdMinorSetUsed(0, 1));
    EXPECT_EQ(0, HADrbdMinorSetUsed(1, 1));
    EXPECT_EQ(2, GetDrbdDev());
    EXPECT_EQ(0, HADrbdMinorSetUsed(0, 0));
    EXPECT_EQ(0, GetDrbdDev());
    std::string expected(128, '\0');
    expected[1] = 1;
    EXPECT_EQ(expected, Table());
    EXPECT_EQ(0, HADrbdMinorSetUsed(127, 7));
    expected[127] = 1;
    EXPECT_EQ(expected, Table());
}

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
    EXPECT_EQ(-1, HADrbdMinorSetUsed(3, 1));
    // A minor beyond the table is refused before anything is written.
    node().WriteFile(HA_DRBD_MINOR_TABLE, std::string(5, '\0'));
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
    EXPECT_EQ(2, GetDrbdDev());
}

TEST_F(DrbdMinorTest, TheMinorOfAResourceFileIsItsPortMinus7400) {
    const std::string dir = HA_DRBD_RESOURCE_DIR;
    struct Case {
        const char* text;
        int minor;
    };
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

const std::string kDir = HA_DRBD_RESOURCE_DIR;

TEST_F(NodeRootTest, ResourceCountOfTheResourceFolder) {
    struct Case {
        std::vector<std::string> names;
        int count;
    };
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
    EXPECT_EQ(2, HADrbdResNumGet());
    EXPECT_TRUE(LogIs(node(), {}));
}

TEST_F(NodeRootTest, ResourceCountWithoutTheFolder) {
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
    const Case cases[] = {
        {0, 2},       {TiB, 2},     {2 * TiB - 1, 2}, {2 * TiB, 3},
        {3 * TiB, 3}, {4 * TiB, 4}, {16 * TiB, 10},   {~0ULL, 8388609},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.megabytes, ha_drbd_internal::MetadataMegabytes(c.size)) << c.size;
    }
    EXPECT_EQ(2ULL << 20, ha_drbd_internal::MetadataFileBytes(TiB, false));
    EXPECT_EQ(1024ULL, ha_drbd_internal::MetadataFileBytes(TiB, true));
}

TEST_F(DrbdTest, LoopSetupWithoutALoopControlDeviceBindsNothing) {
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
    EXPECT_EQ((Calls{kRole}), node().Calls());
    node().ClearLog();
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
        const int fd = open(path_.c_str(), O_RDWR | O_CLOEXEC);
        if (fd >= 0) {
            ioctl(fd, LOOP_CLR_FD, 0);
            close(fd);
        }
    }
    LoopGuard(const LoopGuard&) = delete;
    LoopGuard& operator=(const LoopGuard&) = delete;

  private:
    std::string path_;
};

class DrbdLoopSerialTest : public DrbdTest {
  protected:
    void SetUp() override {
        DrbdTest::SetUp();
        if (geteuid() != 0 || access("/dev/loop-control", F_OK) != 0) {
            GTEST_SKIP() << "needs root and the kernel's loop devices";
        }
        node().MakeDir("/dev");
        ASSERT_EQ(
            0, mknod(node().Path("/dev/loop-control").c_str(), S_IFCHR | 0600, makedev(10, 237)));
    }
    // The number of a free loop device, with its device node made below the root.
    int FreeLoop() {
        const int control = open(node().Path("/dev/loop-control").c_str(), O_RDWR | O_CLOEXEC);
        EXPECT_GE(control, 0);
        const int number = ioctl(control, LOOP_CTL_GET_FREE);
        close(control);
        EXPECT_GE(number, 0);
        MakeLoopNode("/dev/loop" + std::to_string(number), number);
        return number;
    }
    void MakeLoopNode(const std::string& nodePath, int number) {
        unlink(node().Path(nodePath).c_str());
        EXPECT_EQ(0, mknod(node().Path(nodePath).c_str(), S_IFBLK | 0600, makedev(7, number)))
            << nodePath;
    }
    void SparseFile(const std::string& nodePath, unsigned long long size) {
        node().WriteFile(nodePath, "");
        ASSERT_EQ(0, truncate(node().Path(nodePath).c_str(), static_cast<off_t>(size)));
    }
    static bool Bind(const std::string& device, const std::string& file) {
        const int loop = open(device.c_str(), O_RDWR | O_CLOEXEC);
        const int backing = open(file.c_str(), O_RDWR | O_CLOEXEC);
        const bool ok = loop >= 0 && backing >= 0 && ioctl(loop, LOOP_SET_FD, backing) == 0;
        close(backing);
        close(loop);
        return ok;
    }
    static bool Grow(const std::string& device) {
        const int loop = open(device.c_str(), O_RDWR | O_CLOEXEC);
        const bool ok = loop >= 0 && ioctl(loop, LOOP_SET_CAPACITY, 0) == 0;
        close(loop);
        return ok;
    }
    // Whether the loop device holds a file, and which: the file's device and inode (the kernel
    // keeps no name for a file bound without one).
    static bool Holds(const std::string& device, const std::string& file) {
        const int loop = open(device.c_str(), O_RDONLY | O_CLOEXEC);
        struct loop_info64 info;
        memset(&info, 0, sizeof(info));
        const bool bound = loop >= 0 && ioctl(loop, LOOP_GET_STATUS64, &info) == 0;
        close(loop);
        struct stat st;
        return bound && stat(file.c_str(), &st) == 0 && info.lo_inode == st.st_ino &&
               info.lo_device == st.st_dev;
    }
    static bool HoldsAnything(const std::string& device) {
        const int loop = open(device.c_str(), O_RDONLY | O_CLOEXEC);
        struct loop_info64 info;
        const bool bound = loop >= 0 && ioctl(loop, LOOP_GET_STATUS64, &info) == 0;
        close(loop);
        return bound;
    }
    static unsigned long long DeviceSize(const std::string& device) {
        const int fd = open(device.c_str(), O_RDONLY | O_CLOEXEC);
        unsigned long long size = 0;
        if (fd < 0 || ioctl(fd, BLKGETSIZE64, &size) != 0) {
            size = 0;
        }
        close(fd);
        return size;
    }
    static constexpr unsigned long long kMiB = 1ULL << 20;
    static constexpr unsigned long long kTiB = 1ULL << 40;
    const std::string kMetadata = "/var/lib/drbd_md//drbd_md.md2";
};

TEST_F(DrbdLoopSerialTest, MetadataLoopIsBoundLinkedGrownAndNeverShrunk) {
    // The space: a loop device of the test's own on a sparse file of 1 TiB, named /dev/md2.
    SparseFile("/space.img", kTiB);
    const int space = FreeLoop();
    const std::string spaceDevice = node().Path("/dev/loop" + std::to_string(space));
    LoopGuard spaceGuard(spaceDevice);
    ASSERT_TRUE(Bind(spaceDevice, node().Path("/space.img")));
    MakeLoopNode("/dev/md2", space);

    SparseFile(kMetadata, 2 * kMiB);
    const int meta = FreeLoop();
    ASSERT_NE(space, meta);
    const std::string metaDevice = node().Path("/dev/loop" + std::to_string(meta));
    LoopGuard metaGuard(metaDevice);

    node().ClearLog();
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
    ASSERT_TRUE(Grow(spaceDevice));
    node().ClearLog();
    EXPECT_EQ(0, QUELResizeDrbdMD("/dev/md2"));
    EXPECT_TRUE(node().LogContains("Device size of /dev/md2: 2199023255552 bytes"));
    EXPECT_TRUE(node().LogContains("Target metadata size: 3 MB"));
    EXPECT_TRUE(node().LogContains("Resize DRBD metadata size from 2 MB to 3 MB"));
    struct stat st;
    ASSERT_EQ(0, stat(node().Path(kMetadata).c_str(), &st));
    EXPECT_EQ(static_cast<off_t>(3 * kMiB), st.st_size);
    EXPECT_EQ(3 * kMiB, DeviceSize(metaDevice));

    // Metadata already larger than the target is left alone.
    ASSERT_EQ(0, truncate(node().Path(kMetadata).c_str(), static_cast<off_t>(5 * kMiB)));
    ASSERT_TRUE(Grow(metaDevice));
    node().ClearLog();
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
    EXPECT_FALSE(HoldsAnything(metaDevice));
}

TEST_F(DrbdLoopSerialTest, AMissingMetadataFileBindsNothing) {
    const int meta = FreeLoop();
    LoopGuard metaGuard(node().Path("/dev/loop" + std::to_string(meta)));
    node().ClearLog();
    EXPECT_EQ(-1, HADrbdSetupMetaLoop("md2"));
    EXPECT_TRUE(node().LogContains("Failed to open /var/lib/drbd_md//drbd_md.md2: No such file"));
    EXPECT_FALSE(node().Exists("/dev/loop.md2"));
}

}  // namespace
