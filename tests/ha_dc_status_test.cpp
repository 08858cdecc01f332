// DC status files (unit "ha_dc_status"): the DC type table, the status names, the construct
// types' time-outs, the error test, and "status" written, read and reset in the files.
#include <string>
#include <vector>

#include <quelha/ha_dc_status.h>
#include <quelplatform/qlibc.h>

#include "log_support.h"
#include "node_root.h"
#include "records_support.h"

namespace {

// The table test compares these texts with the paths in DCType, so the double slash must stay; the
// file system reads it as one separator.
const char kSpaceFile[] = "/tmp/ha//ha_space_dc_status";
const char kCacheFile[] = "/tmp/ha//ha_flashcache_dc_status";

class DcStatusTest : public quelha_test::NodeRootTest {
  protected:
    void SetUp() override {
        NodeRootTest::SetUp();
        // HADcStatusSet does not make the folder, as FailedWriteIsLogged shows, so it has to exist
        // before a status can be written.
        node().MakeDir("/tmp/ha");
        // Clears an error left by earlier code, so that a value read later with QLIBCErrGet was
        // set by the call under test.
        QLIBCErrSetEx(QLIBC_ERR_NONE, nullptr, 0);
    }
};

TEST(DcTypeTableTest, RowsNameTheTwoFilesAndTwoEmptyEnds) {
    // Stops the test on another size before the loop below could index past the table. The rows
    // are also expected in the order of their types, so the type equals the row number.
    ASSERT_EQ(DCTypeSize, 4u);
    const std::vector<std::pair<int, std::string>> rows = {
        {0, ""}, {1, kSpaceFile}, {2, kCacheFile}, {3, ""}};
    for (size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(DCType[i].type, rows[i].first);
        EXPECT_EQ(std::string(DCType[i].path), rows[i].second);
    }
}

// A row in the table is not enough: types 0 and 3 have rows and are invalid all the same. 4 and
// 0xffffffff lie past the end of the table and must be refused before they are used as an index.
TEST(DcTypeTableTest, OnlySpaceAndCacheTypesAreValid) {
    const std::vector<std::pair<unsigned, bool>> cases = {
        {0, false}, {1, true}, {2, true}, {3, false}, {4, false}, {0xffffffffu, false}};
    for (const auto& c : cases) {
        EXPECT_EQ(HADcTypeIsValid(c.first), c.second) << c.first;
    }
}

TEST(DcStatusNamesTest, EveryRowHasItsName) {
    const std::vector<std::pair<unsigned, std::string>> rows = {
        {0, "dc_none"},
        {1, "dc_start"},
        {2, "type_req"},
        {3, "type_res"},
        {4, "partition_req"},
        {5, "partition_res"},
        {6, "drbd_req"},
        {7, "drbd_res"},
        {8, "space_req"},
        {9, "space_res"},
        {10, "drbd_update_req"},
        {11, "drbd_update_res"},
        {12, "space_del_req"},
        {13, "space_del_res"},
        {14, "space_undeploy_req"},
        {15, "space_undeploy_res"},
        {16, "space_metaset_req"},
        {17, "space_metaset_res"},
        {18, "space_adddisk_req"},
        {19, "space_adddisk_res"},
        {20, "space_integrity_req"},
        {21, "space_integrity_res"},
        {22, "construct_end"},
        {23, "space_resize_req"},
        {24, "space_resize_res"},
        {25, "space_unalloc_req"},
        {26, "space_unalloc_res"},
        {0x801, "HDD size isn't consistent"},
        {0x802, "Wrong filter"},
        {0x803, "Failed to prepare space configuration"},
        {0x804, "Failed to construct correspond type of space"},
        {0x805, "Failed to dump partition information"},
        {0x806, "Failed to dump space information"},
        {0x807, "Failed to construct space"},
        {0x808, "Failed to dump DRBD configuration"},
        {0x809, "Failed to prepare DRBD resource"},
        {0x80a, "Failed to delete space"},
        {0x80b, "Failed to undeploy space"},
        {0x80c, "Passive isn't online"},
        {0x80d, "Failed to set meta of space"},
        {0x80e, "Failed to add disk to space"},
        {0x80f, "Failed to check integrity of space"},
        {0x810, "Failed to resize space"},
        {0x811, "Unknown error"},
        {0x812, "Failed to expand unallocate space"},
        {0x813, "Failed to dump SSD cache information"},
        {0x816, "Failed to check integrity of SSD cache"},
        {0x81e, "max"}};
    // The row number equals the value up to 26 only: row 27 already holds 0x801 and row 46 holds
    // 0x816. A lookup therefore has to compare values instead of indexing with them.
    ASSERT_EQ(rows.size(), HADcStatusNameTableSize);
    for (size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(HADcStatusNameTable[i].value, rows[i].first) << i;
        EXPECT_EQ(std::string(HADcStatusNameTable[i].name), rows[i].second) << i;
        EXPECT_EQ(std::string(HADcStatusGetStr(rows[i].first)), rows[i].second) << i;
    }
}

// The tests below store 27 and 28 in the files although they have no name. As status 0 is called
// "dc_none" too, the name cannot tell an unnamed value from 0.
TEST(DcStatusNamesTest, ValuesWithoutRowAreNamedNone) {
    for (unsigned value : {27u, 28u, 0x800u, 0x814u, 0x815u, 0x817u, 0x818u, 0x819u, 0x81au, 0x81bu,
                           0x81cu, 0x81du, 0x81fu, 0xffffffffu}) {
        EXPECT_EQ(std::string(HADcStatusGetStr(value)), "dc_none") << std::hex << value;
    }
}

// Errors and names are independent: 0x818 is an error without a name, while 0x81e is named "max"
// and is no error. 0x1801 shows that the whole value is compared, not just its low bits, which
// equal 0x801.
TEST(DcStatusNamesTest, ErrorsAreExactlyTheFailureRange) {
    const std::vector<std::pair<unsigned, bool>> cases = {
        {0, false},     {22, false},    {27, false},    {28, false},
        {0x800, false}, {0x801, true},  {0x80c, true},  {0x818, true},
        {0x81c, true},  {0x81d, false}, {0x81e, false}, {0x1801, false}};
    for (const auto& c : cases) {
        EXPECT_EQ(HADcStatusIsError(c.first), c.second) << std::hex << c.first;
    }
}

// Types 7, 8 and 11 give 0 and the others listed, even 100, give 3600. By the test's name 0 means
// no limit, so it must not be handled as a time that has already run out.
TEST(DcConstructTimeoutTest, AddDiskExpandAndCacheRemoveWaitWithoutLimit) {
    const std::vector<std::pair<unsigned, int>> cases = {
        {0, 3600}, {1, 3600},  {3, 3600}, {4, 3600},  {5, 3600},  {6, 3600},  {7, 0},
        {8, 0},    {10, 3600}, {11, 0},   {12, 3600}, {15, 3600}, {16, 3600}, {100, 3600}};
    for (const auto& c : cases) {
        EXPECT_EQ(HADcConstructTimeout(c.first), c.second) << c.first;
    }
}

TEST_F(DcStatusTest, SetWritesTheStatusThatGetReads) {
    for (unsigned status : {1u, 22u, 0x801u, 4294967295u}) {
        HADcStatusSet(1, status);
        EXPECT_EQ(HADcStatusGet(1), status);
    }
    HADcStatusSet(2, 27);
    EXPECT_EQ(HADcStatusGet(2), 27u);
    // Four writes left a single line, so each one replaced the last. 4294967295, the largest
    // 32-bit unsigned value, is written as such and not as -1, and the write for type 2 did not
    // touch this file.
    EXPECT_EQ(node().ReadFile(kSpaceFile), "status=4294967295\n");
    EXPECT_EQ(node().ReadFile(kCacheFile), "status=27\n");
}

// The result equals that of a stored status 0; the log line is what tells the two apart.
TEST_F(DcStatusTest, MissingFileReadsAsNoneWithError) {
    EXPECT_EQ(HADcStatusGet(1), 0u);
    EXPECT_TRUE(quelha_test::LogIs(node(), {"[HA-ERROR] ha_dc_status: Failed to get dc status."}));
}

TEST_F(DcStatusTest, ValueThatIsNoNumberReadsAsNone) {
    // Blanks and a plus sign before the number are skipped and text after it is ignored, so "22x"
    // gives 22. 4294967296 is one more than 32 bits hold and reads as 0 instead of wrapping.
    const std::vector<std::pair<std::string, unsigned>> cases = {
        {"status=abc\n", 0},        {"status= 17\n", 17}, {"status=22x\n", 22},
        {"status=4294967296\n", 0}, {"status=-1\n", 0},   {"status=+5\n", 5}};
    for (const auto& c : cases) {
        node().WriteFile(kSpaceFile, c.first);
        EXPECT_EQ(HADcStatusGet(1), c.second) << c.first;
    }
    EXPECT_EQ(
        quelha_test::CountLogMessages(node(), "ERROR", "ha_dc_status", "Failed to sscanf(): abc"),
        1);
    EXPECT_EQ(quelha_test::CountLogMessages(node(), "ERROR", "ha_dc_status",
                                            "Failed to sscanf(): 4294967296"),
              1);
}

TEST_F(DcStatusTest, InvalidTypesTouchNothingAndSetTheError) {
    for (unsigned type : {0u, 3u, 4u}) {
        QLIBCErrSetEx(QLIBC_ERR_NONE, nullptr, 0);
        HADcStatusSet(type, 5);
        EXPECT_EQ(QLIBCErrGet(), 0x0D00) << type;
        // Reset between the two calls, or the error set by HADcStatusSet would satisfy the check
        // of HADcStatusGet.
        QLIBCErrSetEx(QLIBC_ERR_NONE, nullptr, 0);
        EXPECT_EQ(HADcStatusGet(type), 0u);
        EXPECT_EQ(QLIBCErrGet(), 0x0D00) << type;
    }
    EXPECT_FALSE(node().Exists(kSpaceFile));
    EXPECT_FALSE(node().Exists(kCacheFile));
    EXPECT_EQ(node().Entries("/tmp/ha"), std::vector<std::string>{});
}

TEST_F(DcStatusTest, InitDeletesTheFilesWithTheirKeysAndWritesNone) {
    node().WriteFile(kSpaceFile, "status=2049\nhddMissing=1-1 1-2\nrepairByCreate=/dev/md2\n");
    node().WriteFile(kCacheFile, "status=28\nssdMissing=1-5\n");
    // The argument is a set of bits, not a type: 3 is 1 + 2 and resets both files, whereas type 3
    // is invalid for HADcStatusSet. Comparing the whole content proves that the other keys are
    // gone.
    HADcStatusInit(3);
    EXPECT_EQ(node().ReadFile(kSpaceFile), "status=0\n");
    EXPECT_EQ(node().ReadFile(kCacheFile), "status=0\n");
}

TEST_F(DcStatusTest, InitByBitResetsOnlyThatFile) {
    node().WriteFile(kSpaceFile, "status=22\n");
    node().WriteFile(kCacheFile, "status=28\n");
    HADcStatusInit(2);
    EXPECT_EQ(node().ReadFile(kSpaceFile), "status=22\n");
    EXPECT_EQ(node().ReadFile(kCacheFile), "status=0\n");
    HADcStatusInit(1);
    EXPECT_EQ(node().ReadFile(kSpaceFile), "status=0\n");
    // With the file gone, another reset of bit 1 shows that a file whose bit is not set is not
    // created either.
    node().Remove(kCacheFile);
    HADcStatusInit(1);  // a missing file is no failure either
    EXPECT_EQ(node().ReadFile(kSpaceFile), "status=0\n");
    EXPECT_FALSE(node().Exists(kCacheFile));
}

// An empty set of bits is refused with the same error as an invalid type, and no file is written.
TEST_F(DcStatusTest, InitWithoutBitsChangesNothing) {
    node().WriteFile(kSpaceFile, "status=22\n");
    HADcStatusInit(0);
    EXPECT_EQ(QLIBCErrGet(), 0x0D00);
    EXPECT_EQ(node().ReadFile(kSpaceFile), "status=22\n");
    EXPECT_FALSE(node().Exists(kCacheFile));
}

// With the folder gone the write cannot succeed; the test finds the failure through the log line.
TEST_F(DcStatusTest, FailedWriteIsLogged) {
    node().Remove("/tmp/ha");
    HADcStatusSet(1, 3);
    EXPECT_FALSE(node().Exists(kSpaceFile));
    EXPECT_TRUE(quelha_test::LogIs(node(), {"[HA-ERROR] ha_dc_status: Failed to set status."}));
}

}  // namespace
