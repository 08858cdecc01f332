// Disk judgements of the replicated spaces (unit "space"): the judgement of one disk and the
// gate of an automatic repair.
#include <gtest/gtest.h>

#include <stdint.h>

#include <optional>
#include <string>
#include <vector>

#include <json/json.h>

#include <quelha/space.h>
#include <quelplatform/qlibc.h>
#include <quelplatform/storage.h>

#include "log_support.h"
#include "node_root.h"

namespace {

using QUEL::HA::Lib::Space::CheckDisk;
using QUEL::HA::Lib::Space::CheckRemoteDisk;
using QUEL::HA::Lib::Space::enumSpaceInfo;
using QUEL::HA::Lib::Space::getSpaceInfo;
using QUEL::HA::Lib::Space::IsDiskSizeEnough;
using QUEL::HA::Lib::Space::ResizePartition;
using QUEL::HA::Lib::Space::SpaceInfoPtr;
using QUEL::HA::Lib::Space::TransRemoteDiskLocation;
using QUEL::HA::Lib::Space::ValidateDisks;
using quelha_test::LinesAre;
using quelha_test::LogIs;

// Turns JSON text into a value for the tables below. A parse failure is recorded as a non-fatal
// failure with the text itself, and the caller still gets a value back, so a typo in a case shows
// up here first and then as a wrong judgement.
Json::Value Parse(const std::string& text) {
    Json::Value value;
    Json::CharReaderBuilder builder;
    std::string errors;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    EXPECT_TRUE(reader->parse(text.data(), text.data() + text.size(), &value, &errors)) << text;
    return value;
}

// Base fixture of the tests here: it adds a filtered view of the node's log, so a test can list
// exactly what this unit logged while other units' lines and moved source lines leave the
// expectation intact.
class SpaceDiskTest : public quelha_test::NodeRootTest {
  protected:
    // The log lines of unit "space" only, without their line numbers.
    std::vector<std::string> SpaceLines() {
        std::vector<std::string> lines;
        for (const std::string& line : node().LogLines()) {
            const std::string plain = quelha_test::WithoutLineNumber(line);
            // The marker begins with the closing bracket of the level tag, so a line of another
            // unit whose message merely mentions space is not taken.
            if (plain.find("] space: ") != std::string::npos) {
                lines.push_back(plain);
            }
        }
        return lines;
    }
};

// Fixes the order in which a disk's faults are looked at, by giving disks two faults at once. Read
// from the cases: deactivated (7) wins over unsupported (8), that over SMART abnormal (5), that
// over crashed (9), and that over forbidden (6). The order is not that of the numbers, so neither
// a smallest nor a largest code would give these results.
TEST_F(SpaceDiskTest, FirstJudgementThatHoldsDecides) {
    struct Case {
        const char* entry;  // the disk's member of the set at 1-1 (nullptr: none)
        int judged;
    };
    const Case cases[] = {
        {nullptr, 4},
        {"null", 4},
        {R"("normal")", 4},
        {"{}", 0},
        {R"({"HD_OVERVIEW_STATUS": "normal", "HD_SMART": "normal", "HD_COMPATIBILITY": "support"})",
         0},
        {R"({"HD_OVERVIEW_STATUS": "deactivated", "HD_COMPATIBILITY": "unsupported"})", 7},
        {R"({"HD_COMPATIBILITY": "unsupported", "HD_SMART": "abnormal"})", 8},
        {R"({"HD_SMART": "abnormal", "HD_OVERVIEW_STATUS": "crashed"})", 5},
        {R"({"HD_OVERVIEW_STATUS": "crashed", "HD_COMPATIBILITY": "forbidden"})", 9},
        // A forbidden disk that is also SMART-bad is judged by its SMART state.
        {R"({"HD_COMPATIBILITY": "forbidden", "HD_SMART": "abnormal"})", 5},
        {R"({"HD_COMPATIBILITY": "forbidden"})", 6},
        // Values of another type judge nothing.
        {R"({"HD_OVERVIEW_STATUS": 9, "HD_SMART": ["abnormal"], "HD_COMPATIBILITY": null})", 0},
    };
    for (const Case& c : cases) {
        // The neighbour at 1-2 is crashed in each case, so a lookup that strayed from 1-1 would
        // answer 9 instead of the expected code.
        Json::Value set = Parse(R"({"1-2": {"HD_OVERVIEW_STATUS": "crashed"}})");
        if (c.entry != nullptr) {
            // The entry "null" puts a member with a null value into the set, while nullptr leaves
            // the member out; both must give 4.
            set["1-1"] = Parse(c.entry);
        }
        node().ClearLog();
        // The explicit std::string picks the overload that takes text; the call after it takes a
        // parsed location. Both must agree, and each may log its notice just once, which is why
        // two lines are expected for the pair of calls.
        const std::optional<HA_MISMATCH_DISK_ENUM> byText = CheckDisk(std::string("1-1"), set);
        ASSERT_TRUE(byText.has_value()) << (c.entry ? c.entry : "none");
        EXPECT_EQ(c.judged, static_cast<int>(*byText)) << (c.entry ? c.entry : "none");
        const std::optional<HA_MISMATCH_DISK_ENUM> byLocation =
            CheckDisk(QUEL::HA::Lib::Util::CreateDiskLoc("1-1"), set);
        ASSERT_TRUE(byLocation.has_value());
        EXPECT_EQ(c.judged, static_cast<int>(*byLocation));
        EXPECT_TRUE(
            LogIs(node(), {"[HA-NOTICE] space: CheckDisk", "[HA-NOTICE] space: CheckDisk"}));
    }
}

TEST_F(SpaceDiskTest, TextThatIsNoLocationIsNotJudged) {
    const Json::Value set = Parse(R"({"1-1": {}})");
    // Each text breaks the unit-dash-slot form in one way: a part missing, a letter, a third part,
    // a doubled dash, a trailing blank, or a unit of 9999999999, which is beyond the 32-bit
    // maximum of 4294967295. The answer is no value at all, which callers must keep apart from the
    // judgement that the slot is empty.
    for (const char* text : {"", "1", "1-", "-1", "a-1", "1-1-0", "1--1", "1-1 ", "9999999999-1"}) {
        node().ClearLog();
        EXPECT_FALSE(CheckDisk(std::string(text), set).has_value()) << text;
        EXPECT_TRUE(LogIs(node(), {"[HA-ERROR] space: Failed to get disk location"})) << text;
    }
    // A set that is no object has no disks.
    EXPECT_EQ(HA_MISMATCH_DISK_EMPTY, CheckDisk(std::string("1-1"), Json::Value("1-1")).value());
    std::unique_ptr<QUEL::HA::Lib::Util::DiskLocation> none;
    // A null location differs from unreadable text: it is judged, as a slot without a disk,
    // although the set does hold a disk at 1-1.
    EXPECT_EQ(HA_MISMATCH_DISK_EMPTY, CheckDisk(none, set).value());
}

// The gate of an automatic repair over the node's own disks.
class ValidateDisksTest : public SpaceDiskTest {
  protected:
    // The base set-up has to run first because it provides the node. The directory is where
    // ValidateDisks leaves its rebuilt disk set, info_hd.local, which a test below reads back.
    void SetUp() override {
        SpaceDiskTest::SetUp();
        node().MakeDir("/tmp/ha");
    }

    // Disks sda (1-1), sdb (1-2) and sdc (1-3) with the storage manager's records, a system
    // array, and the pool /dev/vg1 of the disk-compatibility mode.
    void WriteNode(const std::string& sdb, const std::string& sdc, int compatibility) {
        // The arguments sdb and sdc are pasted into the document unquoted as the manager records,
        // so each has to be a complete JSON value such as {}. Disk sda stays healthy throughout,
        // which leaves the outcome to the other two. Calling this again replaces the whole state.
        node().WriteFile("/.platform/storage.json", R"({
  "disks": {
    "1-1": {"dev": "/dev/sda", "layout": 1,
            "manager": {"overview_status": "normal", "smart_status": "normal",
                        "compatibility": "support"}},
    "1-2": {"dev": "/dev/sdb", "layout": 1, "manager": )" +
                                                        sdb + R"(},
    "1-3": {"dev": "/dev/sdc", "layout": 1, "manager": )" +
                                                        sdc + R"(}
  },
  "raids": {"/dev/md0": {"level": 2, "status": 1, "members": [{"dev": "/dev/sda1"}]},
            "/dev/md2": {"level": 2, "status": 1, "members": [{"dev": "/dev/sda3"}]}},
  "system_raids": {"root": "/dev/md0"},
  "spaces": {"/dev/vg1": {"type": 4, "raids": ["/dev/md2"], "disk_compatibility": )" +
                                                        std::to_string(compatibility) + R"(}}
})");
    }

    // Owns a C string list for the length of a test. ValidateDisks is lent the bare pointer, and
    // the destructor frees it, so pass the list member on and do not copy the struct, or two
    // objects would free one list.
    struct Devices {
        PQLIBSZLIST list = QLIBCSzListAlloc(4);
        explicit Devices(std::initializer_list<const char*> texts) {
            for (const char* text : texts) {
                // Push receives the address of the pointer, so it is able to put another list in
                // its place; the member must be read afresh after pushing. The first test pushes
                // five texts into a list allocated with 4.
                QLIBCSzListPush(&list, text);
            }
        }
        ~Devices() { QLIBCSzListFree(list); }
    };
};

TEST_F(ValidateDisksTest, JudgesEachDeviceUntilTheFirstUnfitOne) {
    WriteNode(R"({"overview_status": "normal"})", R"({"overview_status": "crashed"})", 0);
    // Five devices, each with its own role: sda is fit, sdq has no location and is passed over
    // with an error, the partition sdb3 is traced to its disk 1-2, and sdc is crashed and ends the
    // run with 9. The second sda must leave no line in the log, which shows that judging stopped
    // at sdc.
    Devices devices{"/dev/sda", "sdq", "/dev/sdb3", "/dev/sdc", "/dev/sda"};
    node().ClearLog();
    EXPECT_FALSE(ValidateDisks(devices.list, nullptr));
    EXPECT_TRUE(LinesAre(SpaceLines(),
                         {
                             "[HA-NOTICE] space: Check disk /dev/sda 1-1",
                             "[HA-NOTICE] space: CheckDisk",
                             "[HA-ERROR] space: Failed to get disk loc: sdq",
                             "[HA-NOTICE] space: Check disk /dev/sdb3 1-2",
                             "[HA-NOTICE] space: CheckDisk",
                             "[HA-NOTICE] space: Check disk /dev/sdc 1-3",
                             "[HA-NOTICE] space: CheckDisk",
                             "[HA-ERROR] space: Can not repair by auto-repair because disk 1-3 "
                             "check failed: 9",
                         }));
    // The set was rebuilt from the disks as they are now.
    const Json::Value set = Parse(node().ReadFile("/tmp/ha/info_hd.local"));
    // Reading the file back shows that the crashed state reached the stored set, not just the
    // verdict.
    EXPECT_EQ("crashed", set["1-3"]["HD_OVERVIEW_STATUS"].asString());

    // The same node passes once the crashed disk is not among the devices: the gate looks at the
    // disks it is given, not at the others in the set.
    Devices fit{"/dev/sda", "/dev/sdb"};
    node().ClearLog();
    EXPECT_TRUE(ValidateDisks(fit.list, nullptr));
    EXPECT_TRUE(LinesAre(SpaceLines(), {
                                           "[HA-NOTICE] space: Check disk /dev/sda 1-1",
                                           "[HA-NOTICE] space: CheckDisk",
                                           "[HA-NOTICE] space: Check disk /dev/sdb 1-2",
                                           "[HA-NOTICE] space: CheckDisk",
                                       }));
}

TEST_F(ValidateDisksTest, ForbiddenDisksPassOnlyInDriveOnlyModeForAnAdmittingPool) {
    WriteNode(R"({"compatibility": "forbidden"})", R"({"compatibility": "unsupported"})", 2);
    SPACE_INFO* pool = nullptr;
    // The pool is loaded once, while the state says mode 2, and the same struct serves all the
    // cases below. As the case of drive-only with mode 0 must still be refused, the mode has to
    // come from the state at the time of the call and not from the moment of loading.
    ASSERT_EQ(1, QUELSpaceInfoGet("/dev/vg1", &pool));
    Devices forbidden{"/dev/sdb"};
    Devices unsupported{"/dev/sdc"};
    struct Case {
        bool driveOnly;
        int compatibility;
        bool withSpace;
        bool forbiddenPasses;
    };
    // Columns: drive-only setting, the pool's compatibility mode, whether a pool is passed, and
    // whether the forbidden disk passes. Without drive-only it is refused with or without a pool.
    // With drive-only, mode 2 admits it and modes 0 and 1 refuse it; when no pool is passed there
    // is none to object, so it passes even though the state says 0.
    const Case cases[] = {
        {false, 2, true, false}, {false, 2, false, false}, {true, 2, true, true},
        {true, 0, true, false},  {true, 0, false, true},   {true, 1, true, false},
    };
    for (const Case& c : cases) {
        WriteNode(R"({"compatibility": "forbidden"})", R"({"compatibility": "unsupported"})",
                  c.compatibility);
        // The setting is rewritten for each case, after the state and before the calls, so no case
        // inherits the value of the one before.
        node().WriteFile("/etc.defaults/quelinfo.conf",
                         c.driveOnly ? "quelvane_drive_only=yes\n" : "quelvane_drive_only=no\n");
        // The null pointer stands for a repair without a known pool; the state on disk still
        // describes /dev/vg1 in that case.
        const SPACE_INFO* space = c.withSpace ? pool : nullptr;
        EXPECT_EQ(c.forbiddenPasses, ValidateDisks(forbidden.list, space))
            << c.driveOnly << " " << c.compatibility << " " << c.withSpace;
        // Any other outcome still fails.
        EXPECT_FALSE(ValidateDisks(unsupported.list, space));
    }
    // The loop uses only non-fatal checks, so this release is reached even after a failed case.
    QUELSpaceInfoFree(pool);
}

TEST_F(ValidateDisksTest, NoDevicesPassButNoDiskInfoFails) {
    WriteNode(R"({})", R"({})", 0);
    // An allocated list with nothing in it, to be told apart from the null list; both mean there
    // is no device to judge and pass silently.
    Devices empty{};
    node().ClearLog();
    EXPECT_TRUE(ValidateDisks(nullptr, nullptr));
    EXPECT_TRUE(ValidateDisks(empty.list, nullptr));
    EXPECT_TRUE(LinesAre(SpaceLines(), {}));

    // No disks at all: the set is empty.
    node().WriteFile("/.platform/storage.json", "{}");
    node().ClearLog();
    // The same null list that passed above now fails: an empty disk set is refused before the
    // devices matter.
    EXPECT_FALSE(ValidateDisks(nullptr, nullptr));
    EXPECT_TRUE(LinesAre(SpaceLines(), {"[HA-ERROR] space: get hb info failed or no disks"}));

    // The set cannot be rebuilt (a malformed state): the last one written is judged.
    WriteNode(R"({})", R"({})", 0);
    // More than a check: this call stores a set that has disks. The calls after it rely on that
    // stored set once the state is unreadable, whereas the previous rebuild had found no disks.
    EXPECT_TRUE(ValidateDisks(nullptr, nullptr));
    node().WriteFile("/.platform/storage.json", "{not json");
    node().ClearLog();
    Devices devices{"/dev/sda"};
    // A failed rebuild is only a warning here, because the earlier set still has disks in it.
    EXPECT_TRUE(ValidateDisks(nullptr, nullptr));
    EXPECT_TRUE(LinesAre(SpaceLines(), {"[HA-WARN] space: Failed to set hd info"}));
    // Without the state no device has a location.
    node().ClearLog();
    // The device cannot be traced to a slot and is skipped, so the gate passes without having
    // judged any disk. An untraceable device alone is no refusal.
    EXPECT_TRUE(ValidateDisks(devices.list, nullptr));
    EXPECT_TRUE(LinesAre(SpaceLines(), {"[HA-WARN] space: Failed to set hd info",
                                        "[HA-ERROR] space: Failed to get disk loc: /dev/sda"}));
}

// The peer's disk against this node's disk at the same location.
TEST_F(SpaceDiskTest, RemoteDiskIsJudgedByItsOwnFaultThenAgainstThisNodesDisk) {
    // This node's side: a full record at 1-1, a null at 1-2 and a member under the unreadable name
    // x. The last two show that a member being present is not enough for a comparison.
    const Json::Value local = Parse(R"({
        "1-1": {"HD_STORAGE_MEDIUM": "HDD", "HD_PROTOCOL_TYPE": "SATA", "HD_SIZE": 4000,
                "HD_LOG_SECT_SIZE": 512},
        "1-2": null,
        "x": {}})");
    struct Case {
        const char* location;
        const char* remote;  // the peer's member at the location (nullptr: none)
        // An empty optional means no judgement is possible, which differs from 0, the code for a
        // disk that matches.
        std::optional<int> judged;
    };
    const char* same =
        R"({"HD_STORAGE_MEDIUM": "HDD", "HD_PROTOCOL_TYPE": "SATA", "HD_SIZE": 4000,
            "HD_LOG_SECT_SIZE": 512})";
    const Case cases[] = {
        {"1-1", same, 0},
        // A larger peer disk holds the same partitions.
        {"1-1",
         R"({"HD_STORAGE_MEDIUM": "HDD", "HD_PROTOCOL_TYPE": "SATA", "HD_SIZE": 8000,
             "HD_LOG_SECT_SIZE": 512})",
         0},
        {"1-1",
         R"({"HD_STORAGE_MEDIUM": "HDD", "HD_PROTOCOL_TYPE": "SATA", "HD_SIZE": 3999,
             "HD_LOG_SECT_SIZE": 512})",
         1},
        // Type is judged before size, size before sector size.
        {"1-1",
         R"({"HD_STORAGE_MEDIUM": "SSD", "HD_PROTOCOL_TYPE": "SATA", "HD_SIZE": 1,
             "HD_LOG_SECT_SIZE": 4096})",
         2},
        {"1-1",
         R"({"HD_STORAGE_MEDIUM": "HDD", "HD_PROTOCOL_TYPE": "SAS", "HD_SIZE": 4000,
             "HD_LOG_SECT_SIZE": 512})",
         2},
        {"1-1",
         R"({"HD_STORAGE_MEDIUM": "HDD", "HD_PROTOCOL_TYPE": "SATA", "HD_SIZE": 1,
             "HD_LOG_SECT_SIZE": 4096})",
         1},
        {"1-1",
         R"({"HD_STORAGE_MEDIUM": "HDD", "HD_PROTOCOL_TYPE": "SATA", "HD_SIZE": 4000,
             "HD_LOG_SECT_SIZE": 4096})",
         3},
        // A peer record whose values cannot be read differs.
        {"1-1",
         R"({"HD_STORAGE_MEDIUM": "HDD", "HD_PROTOCOL_TYPE": "SATA", "HD_SIZE": "4000",
             "HD_LOG_SECT_SIZE": 512})",
         1},
        {"1-1", R"({"HD_SIZE": 4000, "HD_LOG_SECT_SIZE": 512})", 2},
        {"1-1",
         R"({"HD_STORAGE_MEDIUM": "HDD", "HD_PROTOCOL_TYPE": "SATA", "HD_SIZE": -4000,
             "HD_LOG_SECT_SIZE": 512})",
         1},
        // The peer disk's own fault comes first.
        {"1-1", nullptr, 4},
        {"1-1", "null", 4},
        {"1-1", R"({"HD_STORAGE_MEDIUM": "SSD", "HD_OVERVIEW_STATUS": "crashed"})", 9},
        {"1-1", R"({"HD_OVERVIEW_STATUS": "deactivated", "HD_SIZE": 1})", 7},
        {"1-1", R"({"HD_COMPATIBILITY": "forbidden", "HD_SIZE": 1})", 6},
        {"1-1", R"({"HD_SMART": "abnormal"})", 5},
        // No judgement without this node's disk or with a text that is no location.
        {"1-3", same, std::nullopt},
        {"1-2", same, std::nullopt},
        {"x", same, std::nullopt},
    };
    for (const Case& c : cases) {
        // Both values of the flag must give the same result and the same log for each case, so
        // these judgements do not depend on it.
        for (bool flag : {false, true}) {
            // The starting set has no member at 1-1, which is what the nullptr case needs. It does
            // have x, so the refusal of x comes from the text and not from an absent peer disk.
            Json::Value remote = Parse(R"({"1-3": {}, "x": {}})");
            if (c.remote != nullptr) {
                remote[c.location] = Parse(c.remote);
            }
            node().ClearLog();
            const std::optional<HA_MISMATCH_DISK_ENUM> judged =
                CheckRemoteDisk(c.location, local, remote, flag);
            const std::string what = std::string(c.location) + " " + (c.remote ? c.remote : "-");
            // Compared with a fatal check because the code is read from the optional right after.
            // A code of 0 and a missing judgement would otherwise be easy to mix up.
            ASSERT_EQ(c.judged.has_value(), judged.has_value()) << what;
            if (c.judged.has_value()) {
                EXPECT_EQ(*c.judged, static_cast<int>(*judged)) << what;
                EXPECT_TRUE(LinesAre(SpaceLines(), {"[HA-NOTICE] space: CheckRemoteDisk",
                                                    "[HA-NOTICE] space: CheckDisk"}))
                    << what;
            }
        }
    }
    node().ClearLog();
    // No CheckDisk line may follow in the log: without a disk of this node at the location, the
    // peer's disk is not judged at all, not even as missing.
    EXPECT_FALSE(CheckRemoteDisk("1-3", local, local, false).has_value());
    EXPECT_TRUE(LinesAre(SpaceLines(),
                         {"[HA-NOTICE] space: CheckRemoteDisk",
                          "[HA-ERROR] space: Failed to get local disk type from location 1-3"}));
    node().ClearLog();
    // This set does contain a member x, so the logged error is about the text rather than about a
    // missing disk.
    EXPECT_FALSE(CheckRemoteDisk("x", local, local, false).has_value());
    EXPECT_TRUE(LinesAre(SpaceLines(), {"[HA-NOTICE] space: CheckRemoteDisk",
                                        "[HA-ERROR] space: Failed to get disk location"}));
    // Sets that are no objects hold no disks.
    EXPECT_FALSE(CheckRemoteDisk("1-1", Json::Value("1-1"), local, false).has_value());
    // The two sides differ: nothing on this node's side leaves the question open, while nothing on
    // the peer's side is a definite answer, an empty slot.
    EXPECT_EQ(HA_MISMATCH_DISK_EMPTY,
              CheckRemoteDisk("1-1", local, Json::Value(Json::arrayValue), false).value());
}

// Both nodes can name the same slot with a different leading digit. The text is kept if the peer's
// set has a real member under it; otherwise a leading 1 and 2 are exchanged, as in 100-3 to 200-3
// or 2001-3 to 1001-3, and the rest stays. The result need not exist in the set: an empty set
// still yields 200-3. Short units such as 5 and 10 come back unchanged.
TEST_F(SpaceDiskTest, LocationTextIsTranslatedForThePeersSet) {
    struct Case {
        const char* location;
        const char* remote;
        const char* translated;
    };
    const Case cases[] = {
        {"100-3", R"({"100-3": {}})", "100-3"},
        {"100-3", R"({"200-3": {}})", "200-3"},
        {"100-3", R"({})", "200-3"},
        {"100-3", R"({"100-3": null})", "200-3"},
        {"200-3", R"({"200-3": {}})", "200-3"},
        {"200-3", R"({"100-3": {}})", "100-3"},
        {"5-3", R"({})", "5-3"},
        {"1000-3", R"({})", "2000-3"},
        {"2001-3", R"({})", "1001-3"},
        {"10", R"({})", "10"},
        {"100", R"({})", "200"},
        {"", R"({})", ""},
        {"100-3", R"([])", "200-3"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.translated, TransRemoteDiskLocation(c.location, Parse(c.remote)))
            << c.location << " " << c.remote;
    }
}

TEST_F(SpaceDiskTest, LocationTextIsUnitDashSlot) {
    EXPECT_EQ("1-5", HADiskLocToString(1, 5));
    EXPECT_EQ("0-0", HADiskLocToString(0, 0));
    // The largest 32-bit unsigned unit must print in full; formatted as signed it would come out
    // as -1.
    EXPECT_EQ("4294967295-100", HADiskLocToString(4294967295u, 100));
}

// The spaces of a node, by path and by kind.
class SpaceLookupTest : public SpaceDiskTest {
  protected:
    void SetUp() override {
        SpaceDiskTest::SetUp();
        // The sizes and types here carry the tests below. The volume lies on md2 and md3, whose
        // smallest members are 1000 and 3000, while md4 states no size. The types 1, 2, 4 and 16
        // are used, and 8 is left free for a search that finds nothing.
        node().WriteFile("/.platform/storage.json", R"({
  "disks": {"1-1": {"dev": "/dev/sda", "layout": 1}, "1-2": {"dev": "/dev/sdb", "layout": 1}},
  "raids": {"/dev/md2": {"level": 1, "status": 1, "min_member_size": 1000,
                         "members": [{"dev": "/dev/sda3"}, {"dev": "/dev/sdb3"}]},
            "/dev/md3": {"level": 1, "status": 1, "min_member_size": 3000,
                         "members": [{"dev": "/dev/sda4"}]},
            "/dev/md4": {"level": 1, "status": 1, "members": [{"dev": "/dev/sdb4"}]}},
  "spaces": {
    "/dev/vg1": {"type": 4, "raids": ["/dev/md2", "/dev/md3"]},
    "/dev/vg1/volume_1": {"type": 1, "reference_path": "/dev/vg1/volume_1",
                          "pool_path": "/dev/vg1", "raids": ["/dev/md2", "/dev/md3"]},
    "/dev/md4": {"type": 16, "raids": ["/dev/md4"]},
    "/dev/vg1/iscsi_1": {"type": 2, "reference_path": "/dev/vg1/iscsi_1",
                         "pool_path": "/dev/vg1", "raids": ["/dev/md2"]}
  }
})");
    }

    // Copies the paths out of the linked list in list order. The pointer passed in keeps
    // ownership, so a temporary result may be given directly: it lives until the call has returned
    // its copies.
    static std::vector<std::string> Paths(const SpaceInfoPtr& list) {
        std::vector<std::string> paths;
        for (const SPACE_INFO* space = list.get(); space != nullptr; space = space->next) {
            paths.push_back(space->szPath);
        }
        return paths;
    }
};

TEST_F(SpaceLookupTest, SpacesAreFoundByPathAndByKind) {
    const SpaceInfoPtr volume = getSpaceInfo("/dev/vg1/volume_1");
    ASSERT_TRUE(volume);
    EXPECT_STREQ("/dev/vg1/volume_1", volume->szPath);
    EXPECT_EQ(1u, volume->spaceType);
    node().ClearLog();
    EXPECT_FALSE(getSpaceInfo("/dev/vg9/volume_9"));
    // The length 19 covers the 17 characters of a path that exists, a NUL and an x. The lookup
    // must refuse it instead of finding the volume by the part before the NUL, although the log
    // shows just that part.
    EXPECT_FALSE(getSpaceInfo(std::string("/dev/vg1/volume_1\0x", 19)));
    EXPECT_FALSE(getSpaceInfo(""));
    EXPECT_TRUE(
        LinesAre(SpaceLines(), {"[HA-ERROR] space: Failed to get space of /dev/vg9/volume_9",
                                "[HA-ERROR] space: Failed to get space of /dev/vg1/volume_1",
                                "[HA-ERROR] space: Failed to get space of "}));

    using Paths_ = std::vector<std::string>;
    EXPECT_EQ(Paths_({"/dev/vg1/volume_1"}), Paths(enumSpaceInfo(QUEL_SPACE_REFERENCE_VOLUME)));
    // The pool kind takes in two types, 16 for /dev/md4 and 4 for /dev/vg1, and the expected order
    // is part of the check.
    EXPECT_EQ(Paths_({"/dev/md4", "/dev/vg1"}), Paths(enumSpaceInfo(QUEL_SPACE_REFERENCE_POOL)));
    bool enumerated = false;
    // Kind 2 is given by number through a cast. The out parameter starts as false, so the check
    // after it proves that the call sets it. The log was not cleared since the failed lookups, so
    // seeing the same three lines again shows that the enumerations logged nothing.
    EXPECT_EQ(Paths_({"/dev/vg1/iscsi_1"}),
              Paths(enumSpaceInfo(static_cast<_space_reference_type_>(2), enumerated)));
    EXPECT_TRUE(enumerated);
    EXPECT_TRUE(
        LinesAre(SpaceLines(), {"[HA-ERROR] space: Failed to get space of /dev/vg9/volume_9",
                                "[HA-ERROR] space: Failed to get space of /dev/vg1/volume_1",
                                "[HA-ERROR] space: Failed to get space of "}));

    // No space of the kind is no failure; a state that cannot be read is.
    EXPECT_FALSE(enumSpaceInfo(static_cast<_space_reference_type_>(8), enumerated));
    EXPECT_TRUE(enumerated);
    node().WriteFile("/.platform/storage.json", "{not json");
    node().ClearLog();
    // The out parameter is still true from the call before, so false afterwards means that a
    // failure writes it as well. An empty result alone cannot tell a failure from a kind without
    // spaces.
    EXPECT_FALSE(enumSpaceInfo(QUEL_SPACE_REFERENCE_VOLUME, enumerated));
    EXPECT_FALSE(enumerated);
    EXPECT_FALSE(enumSpaceInfo(QUEL_SPACE_REFERENCE_POOL));
    EXPECT_TRUE(LinesAre(SpaceLines(), {"[HA-ERROR] space: Failed to enumerate storage pools",
                                        "[HA-ERROR] space: Failed to enumerate storage pools"}));
}

TEST_F(SpaceLookupTest, DiskIsLargeEnoughFromTheSpacesSmallestDisk) {
    // The volume's arrays take members of at least 3000 bytes.
    struct Case {
        uint64_t size;
        bool enough;
    };
    // The limit is 3000, the larger of the two arrays' sizes, since a disk of 1000 would suit only
    // md2. Equality is enough: 2999 fails and 3000 passes. UINT64_MAX guards against a signed or
    // narrowed comparison. The logged text has the same form whether the disk is large enough or
    // not.
    for (const Case& c : {Case{0, false}, Case{2999, false}, Case{3000, true}, Case{3001, true},
                          Case{UINT64_MAX, true}}) {
        node().ClearLog();
        EXPECT_EQ(c.enough, IsDiskSizeEnough(c.size, "/dev/vg1/volume_1")) << c.size;
        EXPECT_TRUE(LinesAre(SpaceLines(), {"[HA-NOTICE] space: IsDiskSizeEnough size " +
                                            std::to_string(c.size) + " < 3000"}));
    }
    // A space without a known member size takes any disk.
    EXPECT_TRUE(IsDiskSizeEnough(1, "/dev/md4"));

    const std::string tooLong(200, 'v');
    // The largest possible size is used with each path, so the refusal can only come from the
    // space not being found. The path of 200 characters must also appear whole in the log.
    for (const std::string& path : {std::string("/dev/vg9"), std::string(""), tooLong}) {
        node().ClearLog();
        EXPECT_FALSE(IsDiskSizeEnough(UINT64_MAX, path)) << path;
        const std::vector<std::string> lines = SpaceLines();
        // Fatal, because the line is indexed next.
        ASSERT_EQ(1u, lines.size()) << path;
        // Only the beginning is compared, as the text after "[0x" is left open.
        EXPECT_EQ(0u, lines[0].find("[HA-ERROR] space: Failed to filter space of " + path + " [0x"))
            << lines[0];
    }
}

TEST_F(SpaceDiskTest, PartitionPlanRunsOnTheDisksInOrder) {
    node().InstallFakeTool("/usr/quel/sbin/quelspace", "exit 0");
    node().ClearLog();
    // The order is deliberately not alphabetical and one name lacks /dev/, so sorting, completing
    // or dropping a name would show in the recorded arguments.
    EXPECT_TRUE(ResizePartition({"/dev/sdb", "/dev/sda", "sdc"}));
    EXPECT_TRUE(LinesAre(
        SpaceLines(), {"[HA-NOTICE] space: Do /usr/quel/sbin/quelspace --partition --do /dev/sdb "
                       "/dev/sda sdc",
                       "[HA-NOTICE] space: Partition plan result: 0"}));
    const std::vector<std::vector<std::string>> calls = node().Calls();
    ASSERT_EQ(1u, calls.size());
    EXPECT_EQ((std::vector<std::string>{"/usr/quel/sbin/quelspace", "--partition", "--do",
                                        "/dev/sdb", "/dev/sda", "sdc"}),
              calls[0]);

    node().InstallFakeTool("/usr/quel/sbin/quelspace", "exit 3");
    node().ClearLog();
    // With no disks the program still runs, and its exit status 3 makes the result false. The
    // logged command ends in a blank, but the recorded call must have no empty argument after
    // --do.
    EXPECT_FALSE(ResizePartition({}));
    EXPECT_TRUE(
        LinesAre(SpaceLines(), {"[HA-NOTICE] space: Do /usr/quel/sbin/quelspace --partition --do ",
                                "[HA-NOTICE] space: Partition plan result: 3"}));
    // The last call is taken because the record may still hold the earlier run.
    EXPECT_EQ((std::vector<std::string>{"/usr/quel/sbin/quelspace", "--partition", "--do"}),
              node().Calls().back());

    // Without the program nothing runs.
    node().Remove("/usr/quel/sbin/quelspace");
    node().ClearLog();
    // A program that cannot be started is reported as -1, which keeps it apart from the exit
    // statuses 0 and 3 seen above.
    EXPECT_FALSE(ResizePartition({"/dev/sda"}));
    EXPECT_TRUE(LinesAre(
        SpaceLines(), {"[HA-NOTICE] space: Do /usr/quel/sbin/quelspace --partition --do /dev/sda",
                       "[HA-NOTICE] space: Partition plan result: -1"}));
}

}  // namespace
