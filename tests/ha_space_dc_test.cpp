// Replicated spaces (unit "ha_space"): the space DC status as the package's programs and the
// dispatcher use it, the recording of the exchange's results with events 0x207 and 0x208 in the
// event database, the desktop notification of a passive that is not online, and the localizable
// names of disks.
#include <stdio.h>

#include <string>
#include <vector>

#include <json/json.h>

#include <quelha/ha_dc_status.h>
#include <quelha/ha_log_def.h>
#include <quelha/ha_space_dc.h>

#include "eventdb_support.h"
#include "log_support.h"
#include "node_root.h"
#include "read_only_support.h"
#include "records_support.h"
#include "texts_support.h"

using QUEL::HA::Lib::LogEvent::NestedString;

namespace {

const char kSpaceFile[] = "/tmp/ha//ha_space_dc_status";
const char kQuelinfo[] = "/etc.defaults/quelinfo.conf";
// The disk information that the naming of disks consults. A test that does not call SetDisks runs
// without it, and its disks count as having no entry.
const char kHdInfo[] = "/tmp/ha/info_hd.local";
const char kNotifyTool[] = "/usr/quel/bin/quelxqmnotify";

class SpaceDcTest : public quelha_test::NodeRootTest {
  protected:
    void SetUp() override {
        NodeRootTest::SetUp();
        node().MakeDir("/tmp/ha");
        Json::Value state;
        // The host names appear in the expected events, the local one in front and the remote one
        // as the passive server.
        state["nodes"]["local"]["hostname"] = "alpha";
        state["nodes"]["local"]["status"] = 3;
        state["nodes"]["remote"]["hostname"] = "beta";
        state["nodes"]["remote"]["status"] = 3;
        node().SetNodeState(state);
        SetModel("TQ-880");
        quelha_test::SetMailLang(node(), "enu");
        // The same two texts go into the package's and the system's files, so a name is rendered
        // alike whichever of the two is consulted. The keys correspond to "space:volume_disk" and
        // "space:dedicated_ssd_cache" in the disk names.
        const quelha_test::TextSections texts = {
            {"space", {{"volume_disk", "Disk"}, {"dedicated_ssd_cache", "Cache device"}}}};
        quelha_test::WriteTexts(node(), quelha_test::kPackageTexts, "enu", texts);
        quelha_test::WriteTexts(node(), quelha_test::kSystemTexts, "enu", texts);
        // The fake tool records its arguments instead of notifying anyone; Notifications returns
        // them, one list per call.
        node().InstallFakeTool(kNotifyTool);
    }

    void SetModel(const std::string& model) {
        node().WriteFile(kQuelinfo, "upnpmodelname=" + model + "\n");
    }

    // The disk info set of this node with the PCI slot (and container) of each location.
    void SetDisks(const Json::Value& disks) {
        // The object is keyed by location, such as "0-3", which is the same text the missing-disk
        // list uses.
        Json::FastWriter writer;
        node().WriteFile(kHdInfo, writer.write(disks));
    }
    // A negative PCI slot makes the location an ordinary disk, while 0 or more makes it a cache
    // device. An empty container leaves out the part in parentheses.
    static Json::Value Disk(int pciSlot, const std::string& container = "") {
        Json::Value disk;
        disk["HD_PCI_SLOT"] = pciSlot;
        disk["HD_CONTAINER"] = container;
        return disk;
    }

    // The messages of the event database, oldest first.
    std::vector<std::string> Events() {
        // Each row is the level, a blank and the message, so one comparison covers both. A
        // database that was never created gives an empty list, which is how the tests check that
        // no event was raised.
        std::vector<std::string> rows;
        if (!node().Exists(quelha_test::kLogDbPath)) {
            return rows;
        }
        std::string out = quelha_test::RunSqlite(
            node(), quelha_test::kLogDbPath, "SELECT level || ' ' || msg FROM logs ORDER BY id;");
        return quelha_test::TextLines(out);
    }

    std::vector<std::vector<std::string>> Notifications() { return node().Calls(); }
};

// ---- The space DC status -------------------------------------------------------------------

TEST_F(SpaceDcTest, StatusStructCarriesStatusAndMissingDisks) {
    // The file holds the status in decimal: 2049 is 0x801.
    node().WriteFile(kSpaceFile, "status=2049\nhddMissing=1-3 2-2\n");
    HA_SPACE_DC_STATUS_STRUCT out;
    memset(&out, 0, sizeof(out));
    EXPECT_EQ(QUELHASpaceDcGetStatusStruct(&out), 0);
    EXPECT_EQ(out.status, 0x801u);
    EXPECT_STREQ(out.hddMissing, "1-3 2-2");
    EXPECT_EQ(HASpaceDcStatusGet(), 0x801u);
}

TEST_F(SpaceDcTest, StatusStructLeavesTheCallersListWithoutTheKey) {
    node().WriteFile(kSpaceFile, "status=2049\nhddMissing=1-3\n");
    // Resets the space status, so the missing-disk key written above is gone. The status then
    // reads 0 and replaces the caller's 77, but the list buffer is not touched. A caller that does
    // not clear the structure beforehand keeps its old list.
    HADcStatusInit(1);
    HA_SPACE_DC_STATUS_STRUCT out;
    memset(&out, 0, sizeof(out));
    strcpy(out.hddMissing, "kept");
    out.status = 77;
    EXPECT_EQ(QUELHASpaceDcGetStatusStruct(&out), 0);
    EXPECT_EQ(out.status, 0u);
    EXPECT_STREQ(out.hddMissing, "kept");
}

TEST_F(SpaceDcTest, ListThatWouldNotFitIsRefusedWholeNotCut) {
    // 1023 characters and the terminator are the most the list takes. With one more the call still
    // returns 0 and delivers the status, but leaves the list alone and logs it. A list cut short
    // could end in the middle of a location and name a wrong disk.
    std::string fits(1023, 'x');
    node().WriteFile(kSpaceFile, "status=2049\nhddMissing=" + fits + "\n");
    HA_SPACE_DC_STATUS_STRUCT out;
    memset(&out, 0, sizeof(out));
    EXPECT_EQ(QUELHASpaceDcGetStatusStruct(&out), 0);
    EXPECT_EQ(std::string(out.hddMissing), fits);

    node().WriteFile(kSpaceFile, "status=2049\nhddMissing=" + fits + "y\n");
    memset(&out, 0, sizeof(out));
    strcpy(out.hddMissing, "kept");
    EXPECT_EQ(QUELHASpaceDcGetStatusStruct(&out), 0);
    EXPECT_EQ(out.status, 0x801u);
    EXPECT_STREQ(out.hddMissing, "kept");
    // The log is not cleared between the two halves, so a count of one also shows that the fitting
    // list was accepted without complaint.
    EXPECT_EQ(quelha_test::CountLines(node(), "The list of missing disks does not fit"), 1);
}

TEST_F(SpaceDcTest, StatusStructNeedsItsOutput) {
    // A null output is the caller's mistake and is reported with -1, unlike a list that is too
    // long, which still returns 0.
    EXPECT_EQ(QUELHASpaceDcGetStatusStruct(nullptr), -1);
    EXPECT_TRUE(quelha_test::LogIs(node(), {"[HA-ERROR] ha_space: Invalid argument"}));
}

TEST_F(SpaceDcTest, SpaceStatusIsNoneWithoutFile) {
    EXPECT_EQ(HASpaceDcStatusGet(), 0u);
}

TEST_F(SpaceDcTest, RepairByCreateKeepsThePathBesideTheStatus) {
    // The status is stored first to show that adding the path keeps the existing line and puts its
    // own key after it.
    HADcStatusSet(1, 22);
    EXPECT_EQ(HASpaceDcSetRepairByCreateSpace("/dev/vg1/volume_2"), 0);
    EXPECT_EQ(node().ReadFile(kSpaceFile), "status=22\nrepairByCreate=/dev/vg1/volume_2\n");
    EXPECT_EQ(HASpaceDcSetRepairByCreateSpace(nullptr), -1);
}

TEST_F(SpaceDcTest, RepairByCreateOfAPathWithALineEndAddsNoKey) {
    // The text comes from the peer's frame: it can never add a line of its own.
    HADcStatusSet(1, 22);
    // The call returns 0 although nothing was stored, so the file's content is what proves the
    // refusal. Had the text been written as it stands, its second line would have read as a status
    // of 2049.
    EXPECT_EQ(HASpaceDcSetRepairByCreateSpace("/dev/md2\nstatus=2049"), 0);
    EXPECT_EQ(node().ReadFile(kSpaceFile), "status=22\n");
    EXPECT_EQ(quelha_test::CountLogMessages(node(), "ERROR", "ha_space",
                                            "Failed to set repair by create space [/dev/md2\n"
                                            "status=2049]"),
              0);
    // The first count shows that the message does not appear with the raw line break in it; this
    // one shows that it was logged once all the same.
    EXPECT_EQ(quelha_test::CountLines(node(), "Failed to set repair by create space [/dev/md2"), 1);
}

// ---- Recording results ---------------------------------------------------------------------

TEST_F(SpaceDcTest, StepsAreOnlyWritten) {
    // Two of these lie above 0x800 like the failures further down, and still raise neither an
    // event nor a notification. The range of a status therefore does not decide whether it is
    // reported.
    for (unsigned status : {1u, 8u, 22u, 0x80du, 0x80fu}) {
        HASpaceDcStatusSetAndLog(status, nullptr);
        EXPECT_EQ(HADcStatusGet(1), status);
    }
    EXPECT_EQ(Events(), std::vector<std::string>{});
    EXPECT_TRUE(Notifications().empty());
}

// The status file's folder read-only: the missing disks cannot be written before the status;
// that is logged, and the failure is reported all the same.
TEST_F(SpaceDcTest, MissingDisksThatCannotBeWrittenAreLoggedAndReported) {
    std::string why;
    if (!quelha_test::ReadOnlySupported(node(), &why)) {
        GTEST_SKIP() << why;
    }
    // Stores a known step first, so that an unchanged 8 afterwards proves the new status did not
    // reach the file. The log is cleared next, which leaves the write failure as the one expected
    // error.
    HASpaceDcStatusSetAndLog(8, nullptr);
    node().ClearLog();
    EXPECT_EQ(0, quelha_test::RunWithReadOnlyFolder(node(), "/tmp/ha", [] {
                  HASpaceDcStatusSetAndLog(HA_DC_STATUS_HDD_SIZE, "1-1 1-2");
                  return 0;
              }));
    EXPECT_EQ(quelha_test::LogMessages(node(), "ERROR", "ha_space"),
              std::vector<std::string>{"Failed to set hdd missing"});
    EXPECT_EQ(HADcStatusGet(1), 8u);
    // The event does not depend on the status file: the user still learns of the missing disks
    // when nothing could be saved.
    EXPECT_EQ(Events().size(), 1u);
}

TEST_F(SpaceDcTest, FailureRaisesEvent0x208WithItsName) {
    // The status is both stored and reported; the event ends with the readable text that belongs
    // to 0x807.
    HASpaceDcStatusSetAndLog(0x807, nullptr);
    EXPECT_EQ(HADcStatusGet(1), 0x807u);
    EXPECT_EQ(Events(), std::vector<std::string>{
                            "err [alpha] An operation failed on passive server [beta]: Failed to "
                            "construct space"});
    EXPECT_TRUE(Notifications().empty());
}

TEST_F(SpaceDcTest, FailuresWithoutRowAreNamedNone) {
    // A status without a text of its own is not dropped. The event is raised with "dc_none" in
    // place of the reason.
    HASpaceDcStatusSetAndLog(0x818, nullptr);
    EXPECT_EQ(Events(), std::vector<std::string>{
                            "err [alpha] An operation failed on passive server [beta]: dc_none"});
}

TEST_F(SpaceDcTest, PassiveNotOnlineAlsoNotifiesTheDesktop) {
    HASpaceDcStatusSetAndLog(0x80c, nullptr);
    EXPECT_EQ(Events(), std::vector<std::string>{"err [alpha] An operation failed on passive "
                                                 "server [beta]: Passive isn't online"});
    // The full argument list is compared. Title and message are passed as text keys, not as
    // finished sentences, and the recipients are the administrators group.
    const std::vector<std::vector<std::string>> expected = {
        {kNotifyTool, "-c", "QUEL.KWS.HA.Instance", "@administrators", "app:app_name",
         "space:warning_no_passive_operation"}};
    EXPECT_EQ(Notifications(), expected);
}

TEST_F(SpaceDcTest, CommonReportNamesTheOperationAndTheSpace) {
    SPACE_INFO space;
    // Zeroing the structure first keeps the fields the test does not set from carrying random data
    // into the report.
    memset(&space, 0, sizeof(space));
    strcpy(space.szPath, "/dev/vg1/volume_2");
    strcpy(space.szPoolPath, "/dev/vg1");
    space.spaceType = 1;
    // Without a space the parentheses hold the operation alone; with one, the space's name follows
    // the operation.
    DcStatusLogSetCommon(0x80a, "delete", nullptr);
    DcStatusLogSetCommon(0x80b, "undeploy", &space);
    const std::string head = "err [alpha] An operation failed on passive server [beta]: ";
    EXPECT_EQ(Events(), (std::vector<std::string>{
                            head + "Failed to delete space (delete)",
                            head + "Failed to undeploy space (undeploy " + "volume_1)"}));
    // The log shows the status in decimal, so 0x80b appears as 2059.
    EXPECT_EQ(quelha_test::CountLogMessages(node(), "NOTICE", "ha_space",
                                            "DcStatusLogSetCommon. status: 2059. type: undeploy"),
              1);
    // Only the report of 0x80c notifies.
    EXPECT_TRUE(Notifications().empty());
}

TEST_F(SpaceDcTest, SizeMismatchStoresTheListAndNamesTheDisks) {
    Json::Value disks;
    disks["0-3"] = Disk(-1);
    disks["1-2"] = Disk(-1, "E");
    SetDisks(disks);
    HASpaceDcStatusSetAndLog(0x801, "0-3 1-2");
    // The list stands before the status because it is written first. A reader that finds the size
    // mismatch in the file can then also find its disks.
    EXPECT_EQ(node().ReadFile(kSpaceFile), "hddMissing=0-3 1-2\nstatus=2049\n");
    // This status is reported as a warning with its own text, not as the failed operation of the
    // other codes. The names come from the number after the dash: "0-3" becomes "Disk 3", and
    // "1-2" with container E becomes "Disk 2 (E)".
    EXPECT_EQ(Events(), std::vector<std::string>{
                            "warn [alpha] Disks of passive server [beta] are missing: Disk 3, "
                            "Disk 2 (E)"});
    EXPECT_TRUE(Notifications().empty());
}

TEST_F(SpaceDcTest, SizeMismatchLeavesOutNamesItCannotMake) {
    // Extra blanks around and between the entries are skipped. "bad" has no dash and "x-1" no
    // number in front of it; each is logged and left out, while the valid location still reaches
    // the event. No disk information is written in this test, so "0-4" is named as a cache device.
    HASpaceDcStatusSetAndLog(0x801, "  0-4 bad  x-1 ");
    EXPECT_EQ(Events(), std::vector<std::string>{
                            "warn [alpha] Disks of passive server [beta] are missing: Cache "
                            "device 4"});
    EXPECT_EQ(quelha_test::CountLogMessages(node(), "ERROR", "ha_space",
                                            "Error: failed to get disk name: bad"),
              1);
    EXPECT_EQ(quelha_test::CountLogMessages(node(), "ERROR", "ha_space",
                                            "Error: failed to get disk name: x-1"),
              1);
    // One warning for the whole list follows the single errors and quotes it unchanged, blanks
    // included.
    EXPECT_EQ(quelha_test::CountLogMessages(node(), "WARN", "ha_space",
                                            "Failed to parse failed disks:   0-4 bad  x-1 "),
              1);
}

TEST_F(SpaceDcTest, SizeMismatchWithoutNamesStillRaisesTheEvent) {
    // An empty list is still a list: the event is raised and ends after the colon. The next test
    // passes null instead, which stores the status but writes no list and raises no event.
    HASpaceDcStatusSetAndLog(0x801, "");
    EXPECT_EQ(Events(), std::vector<std::string>{
                            "warn [alpha] Disks of passive server [beta] are missing: "});
}

TEST_F(SpaceDcTest, SizeMismatchWithoutListIsOnlyWritten) {
    HASpaceDcStatusSetAndLog(0x801, nullptr);
    EXPECT_EQ(node().ReadFile(kSpaceFile), "status=2049\n");
    EXPECT_EQ(Events(), std::vector<std::string>{});
}

// ---- Disk names ----------------------------------------------------------------------------

struct NameCase {
    // One row of the naming table: the model, the location and its disk entry go in; the format,
    // its parts in order and the English rendering are expected back.
    std::string model;
    std::string location;
    Json::Value disk;  // null: the disk has no entry
    std::string format;
    std::vector<std::string> children;
    std::string rendered;
};

TEST_F(SpaceDcTest, DiskNamesFollowPciSlotUnitAndModel) {
    // On the TQ7101+ and TQ7102+, whose names match in either case, locations 11 and 12 of unit 0
    // are cache devices 1 and 2 even with a negative PCI slot; in unit 1, 12 stays "Disk 12".
    // Elsewhere the PCI slot decides: -1 gives "Disk 3", 0 or no entry gives "Cache device 5" or
    // 6, and 3 with location 2 gives "Cache device 3-2". The last row shows that a leading blank,
    // a plus sign and trailing letters do not spoil the numbers.
    const std::vector<NameCase> cases = {
        {"TQ-880", "0-3", Disk(-1), "{0} {1}", {"space:volume_disk", "3"}, "Disk 3"},
        {"TQ7101+",
         "0-12",
         Disk(-1),
         "{0} {1}",
         {"space:dedicated_ssd_cache", "2"},
         "Cache device 2"},
        {"tq7102+",
         "0-11",
         Disk(-1),
         "{0} {1}",
         {"space:dedicated_ssd_cache", "1"},
         "Cache device 1"},
        {"TQ7101+",
         "1-12",
         Disk(-1, "E1"),
         "{0} {1} ({2})",
         {"space:volume_disk", "12", "E1"},
         "Disk 12 (E1)"},
        {"TQ-880", "0-5", Disk(0), "{0} {1}", {"space:dedicated_ssd_cache", "5"}, "Cache device 5"},
        {"TQ-880",
         "0-6",
         Json::Value(),
         "{0} {1}",
         {"space:dedicated_ssd_cache", "6"},
         "Cache device 6"},
        {"TQ-880",
         "2-7",
         Disk(-3, "E2"),
         "{0} {1} ({2})",
         {"space:volume_disk", "7", "E2"},
         "Disk 7 (E2)"},
        {"TQ-880",
         "0-2",
         Disk(3),
         "{0} {1}-{2}",
         {"space:dedicated_ssd_cache", "3", "2"},
         "Cache device 3-2"},
        {"TQ-880",
         " +1-4xyz",
         Disk(0),
         "{0} {1}",
         {"space:dedicated_ssd_cache", "4"},
         "Cache device 4"},
    };
    for (const NameCase& c : cases) {
        SCOPED_TRACE(c.model + " " + c.location);
        SetModel(c.model);
        // Starts as an empty object, not null, so a case without a disk entry still gets a
        // readable file that merely lacks the location.
        Json::Value disks(Json::objectValue);
        if (!c.disk.isNull()) {
            disks[c.location] = c.disk;
        }
        SetDisks(disks);
        NestedString name;
        ASSERT_TRUE(HADiskIndexToLogName(c.location, name));
        EXPECT_EQ(name.type, NestedString::kFormat);
        EXPECT_EQ(name.text, c.format);
        std::vector<std::string> children;
        for (const NestedString& child : name.children) {
            children.push_back(child.text);
        }
        EXPECT_EQ(children, c.children);
        // Stops the test before the first child is read from an empty list.
        ASSERT_FALSE(name.children.empty());
        // The kind of disk stays a text key and is translated when getString is called with a
        // language, so the same name can be rendered in several languages.
        EXPECT_EQ(name.children[0].type, NestedString::kSecKey);
        EXPECT_EQ(name.getString("enu"), c.rendered);
    }
}

TEST_F(SpaceDcTest, PciSlotOfTheWrongTypeCountsAsNone) {
    Json::Value disks;
    // The value is a string on purpose. Were it converted to -1, the name would be "Disk 3"; as it
    // is not a number, the disk is treated like one without a PCI slot. The numeric container is
    // likewise ignored.
    disks["0-3"]["HD_PCI_SLOT"] = "-1";
    disks["0-3"]["HD_CONTAINER"] = 5;
    SetDisks(disks);
    NestedString name;
    ASSERT_TRUE(HADiskIndexToLogName("0-3", name));
    EXPECT_EQ(name.getString("enu"), "Cache device 3");
    // Valid JSON of the wrong shape, an array instead of an object, has to end in the same name
    // and not in a failure.
    node().WriteFile(kHdInfo, "[1, 2]");
    ASSERT_TRUE(HADiskIndexToLogName("0-3", name));
    EXPECT_EQ(name.getString("enu"), "Cache device 3");
}

TEST_F(SpaceDcTest, BadLocationsGiveNoName) {
    NestedString name;
    // A marker text: a refused location must leave the caller's name as it was.
    name.text = "untouched";
    // Covers a missing dash, a missing or non-numeric part on either side, and numbers out of
    // range. 2147483648 is one more than a 32-bit signed integer holds, so it must be refused
    // instead of wrapping to a negative slot.
    for (const std::string& location :
         {std::string("13"), std::string(""), std::string("-3"), std::string("a-3"),
          std::string("1-"), std::string("1-b"), std::string("99999999999-1"),
          std::string("1-2147483648")}) {
        EXPECT_FALSE(HADiskIndexToLogName(location, name)) << location;
    }
    EXPECT_EQ(name.text, "untouched");
    EXPECT_EQ(quelha_test::CountLogMessages(node(), "ERROR", "ha_space",
                                            "Error: bad disk index string format: [13]"),
              1);
}

TEST_F(SpaceDcTest, UnreadableModelGivesNoName) {
    // The model decides how some locations are numbered, so without it no name is made, not even
    // for a location that would be the same on every model of the table above.
    node().Remove(kQuelinfo);
    NestedString name;
    EXPECT_FALSE(HADiskIndexToLogName("0-3", name));
    EXPECT_EQ(quelha_test::CountLogMessages(node(), "ERROR", "ha_space",
                                            "Error: failed to get model name"),
              1);
}

}  // namespace
