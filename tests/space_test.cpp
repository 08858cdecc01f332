// Disk judgements of the replicated spaces (unit "space"): the judgement of one disk and the
// gate of an automatic repair.
#include <gtest/gtest.h>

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
using QUEL::HA::Lib::Space::ValidateDisks;
using quelha_test::LinesAre;
using quelha_test::LogIs;

Json::Value Parse(const std::string& text) {
    Json::Value value;
    Json::CharReaderBuilder builder;
    std::string errors;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    EXPECT_TRUE(reader->parse(text.data(), text.data() + text.size(), &value, &errors)) << text;
    return value;
}

class SpaceDiskTest : public quelha_test::NodeRootTest {
  protected:
    // The log lines of unit "space" only, without their line numbers.
    std::vector<std::string> SpaceLines() {
        std::vector<std::string> lines;
        for (const std::string& line : node().LogLines()) {
            const std::string plain = quelha_test::WithoutLineNumber(line);
            if (plain.find("] space: ") != std::string::npos) {
                lines.push_back(plain);
            }
        }
        return lines;
    }
};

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
        Json::Value set = Parse(R"({"1-2": {"HD_OVERVIEW_STATUS": "crashed"}})");
        if (c.entry != nullptr) {
            set["1-1"] = Parse(c.entry);
        }
        node().ClearLog();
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
    for (const char* text : {"", "1", "1-", "-1", "a-1", "1-1-0", "1--1", "1-1 ", "9999999999-1"}) {
        node().ClearLog();
        EXPECT_FALSE(CheckDisk(std::string(text), set).has_value()) << text;
        EXPECT_TRUE(LogIs(node(), {"[HA-ERROR] space: Failed to get disk location"})) << text;
    }
    // A set that is no object has no disks.
    EXPECT_EQ(HA_MISMATCH_DISK_EMPTY, CheckDisk(std::string("1-1"), Json::Value("1-1")).value());
    std::unique_ptr<QUEL::HA::Lib::Util::DiskLocation> none;
    EXPECT_EQ(HA_MISMATCH_DISK_EMPTY, CheckDisk(none, set).value());
}

// The gate of an automatic repair over the node's own disks.
class ValidateDisksTest : public SpaceDiskTest {
  protected:
    void SetUp() override {
        SpaceDiskTest::SetUp();
        node().MakeDir("/tmp/ha");
    }

    // Disks sda (1-1), sdb (1-2) and sdc (1-3) with the storage manager's records, a system
    // array, and the pool /dev/vg1 of the disk-compatibility mode.
    void WriteNode(const std::string& sdb, const std::string& sdc, int compatibility) {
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

    struct Devices {
        PQLIBSZLIST list = QLIBCSzListAlloc(4);
        explicit Devices(std::initializer_list<const char*> texts) {
            for (const char* text : texts) {
                QLIBCSzListPush(&list, text);
            }
        }
        ~Devices() { QLIBCSzListFree(list); }
    };
};

TEST_F(ValidateDisksTest, JudgesEachDeviceUntilTheFirstUnfitOne) {
    WriteNode(R"({"overview_status": "normal"})", R"({"overview_status": "crashed"})", 0);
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
    EXPECT_EQ("crashed", set["1-3"]["HD_OVERVIEW_STATUS"].asString());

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
    ASSERT_EQ(1, QUELSpaceInfoGet("/dev/vg1", &pool));
    Devices forbidden{"/dev/sdb"};
    Devices unsupported{"/dev/sdc"};
    struct Case {
        bool driveOnly;
        int compatibility;
        bool withSpace;
        bool forbiddenPasses;
    };
    const Case cases[] = {
        {false, 2, true, false}, {false, 2, false, false}, {true, 2, true, true},
        {true, 0, true, false},  {true, 0, false, true},   {true, 1, true, false},
    };
    for (const Case& c : cases) {
        WriteNode(R"({"compatibility": "forbidden"})", R"({"compatibility": "unsupported"})",
                  c.compatibility);
        node().WriteFile("/etc.defaults/quelinfo.conf",
                         c.driveOnly ? "quelvane_drive_only=yes\n" : "quelvane_drive_only=no\n");
        const SPACE_INFO* space = c.withSpace ? pool : nullptr;
        EXPECT_EQ(c.forbiddenPasses, ValidateDisks(forbidden.list, space))
            << c.driveOnly << " " << c.compatibility << " " << c.withSpace;
        // Any other outcome still fails.
        EXPECT_FALSE(ValidateDisks(unsupported.list, space));
    }
    QUELSpaceInfoFree(pool);
}

TEST_F(ValidateDisksTest, NoDevicesPassButNoDiskInfoFails) {
    WriteNode(R"({})", R"({})", 0);
    Devices empty{};
    node().ClearLog();
    EXPECT_TRUE(ValidateDisks(nullptr, nullptr));
    EXPECT_TRUE(ValidateDisks(empty.list, nullptr));
    EXPECT_TRUE(LinesAre(SpaceLines(), {}));

    // No disks at all: the set is empty.
    node().WriteFile("/.platform/storage.json", "{}");
    node().ClearLog();
    EXPECT_FALSE(ValidateDisks(nullptr, nullptr));
    EXPECT_TRUE(LinesAre(SpaceLines(), {"[HA-ERROR] space: get hb info failed or no disks"}));

    // The set cannot be rebuilt (a malformed state): the last one written is judged.
    WriteNode(R"({})", R"({})", 0);
    EXPECT_TRUE(ValidateDisks(nullptr, nullptr));
    node().WriteFile("/.platform/storage.json", "{not json");
    node().ClearLog();
    Devices devices{"/dev/sda"};
    EXPECT_TRUE(ValidateDisks(nullptr, nullptr));
    EXPECT_TRUE(LinesAre(SpaceLines(), {"[HA-WARN] space: Failed to set hd info"}));
    // Without the state no device has a location.
    node().ClearLog();
    EXPECT_TRUE(ValidateDisks(devices.list, nullptr));
    EXPECT_TRUE(LinesAre(SpaceLines(), {"[HA-WARN] space: Failed to set hd info",
                                        "[HA-ERROR] space: Failed to get disk loc: /dev/sda"}));
}

}  // namespace
