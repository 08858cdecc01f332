// Storage library stand-in: the layout of the system partitions and the HA libraries' disk
// locations.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include <quelplatform/qlibc.h>
#include <quelplatform/storage.h>

#include "node_root.h"

namespace {

using QUEL::HA::Lib::Util::CreateDiskLoc;
using QUEL::HA::Lib::Util::DiskLocation;
using QUEL::HA::Lib::Util::HAGetDiskLocByDev;
using quelha_test::NodeRootTest;

// Disk locations are compared as text, "unit-slot" or "none" for a null pointer, so that tables
// can hold good and refused inputs side by side. Locations come either from their own text or from
// a device name searched in the disks of the state file. They then serve as keys into a disk info
// set, where each judgement reads one property of the disk found there. The partition layout is
// read from the same disks member of the state.
std::string Text(const std::unique_ptr<DiskLocation>& location) {
    if (!location) {
        return "none";
    }
    return std::to_string(location->unit) + "-" + std::to_string(location->slot);
}

TEST_F(NodeRootTest, PartitionLayoutIsThatOfTheFirstDiskThatRecordsOne) {
    // An odd starting value that a failed call must leave as it is.
    int layout = -5;
    EXPECT_EQ(-1, PartitionLayoutGet(&layout));
    EXPECT_EQ(QUEL_STORAGE_ERR_NOT_FOUND, QLIBCErrGet());
    EXPECT_EQ(-5, layout);
    // The disk 2-1 is written first, yet the answer is 7: disks are taken in the order of their
    // locations, 1-1 is passed over because it has no layout, and 1-2 comes before 2-1.
    node().WriteFile("/.platform/storage.json", R"({"disks": {
        "2-1": {"dev": "/dev/sdc", "layout": 4}, "1-2": {"dev": "/dev/sdb", "layout": 7},
        "1-1": {"dev": "/dev/sda"}}})");
    EXPECT_EQ(0, PartitionLayoutGet(&layout));
    EXPECT_EQ(7, layout);
    EXPECT_EQ(-1, PartitionLayoutGet(nullptr));
    EXPECT_EQ(QLIBC_ERR_INVALID, QLIBCErrGet());
    // A layout given as text is a malformed file; it is not converted, nor is the disk skipped as
    // if it had none.
    node().WriteFile("/.platform/storage.json", R"({"disks": {"1-1": {"dev": "/dev/sda",
        "layout": "7"}}})");
    EXPECT_EQ(-1, PartitionLayoutGet(&layout));
    EXPECT_EQ(QLIBC_ERR_FILE, QLIBCErrGet());
}

TEST(DiskLocationTest, MadeFromItsTextOnly) {
    // Leading zeros are dropped, so "007-01" becomes 7-1, but signs, blanks and a third part are
    // refused. The unit 1234567890 would fit a 32-bit int and is refused all the same, so the
    // bound is tighter than the range of the type.
    const std::pair<const char*, const char*> cases[] = {
        {"1-3", "1-3"},    {"0-12", "0-12"}, {"100-3", "100-3"}, {"007-01", "7-1"},
        {"", "none"},      {"1", "none"},    {"1-", "none"},     {"-3", "none"},
        {"1-3-0", "none"}, {"1 -3", "none"}, {"a-b", "none"},    {"1234567890-1", "none"},
        {"+1-3", "none"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.second, Text(CreateDiskLoc(c.first))) << c.first;
    }
}

TEST_F(NodeRootTest, DiskLocationOfADevice) {
    node().WriteFile("/.platform/storage.json", R"({"disks": {
        "1-1": {"dev": "/dev/sda"}, "2-4": {"dev": "/dev/nvme0n1"}}})");
    // The /dev/ prefix is optional and a partition leads to its disk: sda3 to sda, nvme0n1p2 to
    // nvme0n1. The name nvme0n1 itself ends in a digit, so trailing digits cannot simply be cut
    // off.
    const std::pair<const char*, const char*> cases[] = {
        {"/dev/sda", "1-1"}, {"sda", "1-1"},       {"/dev/sda3", "1-1"}, {"/dev/nvme0n1p2", "2-4"},
        {"nvme0n1", "2-4"},  {"/dev/sdb", "none"}, {"", "none"},         {"/dev/", "none"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.second, Text(HAGetDiskLocByDev(c.first))) << c.first;
    }
    // The explicit length of 10 keeps the zero byte and the x inside the string. Read as a C
    // string it would end after /dev/sda and wrongly give 1-1.
    EXPECT_EQ("none", Text(HAGetDiskLocByDev(std::string("/dev/sda\0x", 10))));
}

TEST(DiskJudgementTest, EachJudgementReadsItsKeyOfTheDisk) {
    using namespace QUEL::HA::Lib::Space;
    Json::Value set(Json::objectValue);
    // An object without members still counts as a disk that is present: 1-1 is not judged empty.
    set["1-1"] = Json::Value(Json::objectValue);
    // Anything but an object counts as no disk, so 1-2 gets the same result as 1-9, which is not
    // in the set.
    set["1-2"] = Json::Value("a text");
    set["1-3"]["HD_OVERVIEW_STATUS"] = "deactivated";
    set["1-4"]["HD_COMPATIBILITY"] = "unsupported";
    set["1-5"]["HD_SMART"] = "abnormal";
    set["1-6"]["HD_OVERVIEW_STATUS"] = "crashed";
    set["1-7"]["HD_COMPATIBILITY"] = "forbidden";
    // Only the text "abnormal" of 1-5 is judged bad; a number under the same key is not.
    set["1-8"]["HD_SMART"] = 1;
    // Which judgements hold for each location: empty, deactivated, not supported, SMART bad,
    // crashed, forbidden.
    const std::pair<const char*, const char*> cases[] = {
        {"1-1", "000000"}, {"1-2", "100000"}, {"1-3", "010000"},
        {"1-4", "001000"}, {"1-5", "000100"}, {"1-6", "000010"},
        {"1-7", "000001"}, {"1-8", "000000"}, {"1-9", "100000"},
    };
    for (const auto& c : cases) {
        const std::unique_ptr<DiskLocation> location = CreateDiskLoc(c.first);
        std::string judged;
        // The six results are written as digits in the order of the calls, so one comparison also
        // proves that no other judgement holds for that disk.
        for (bool holds : {IsDiskEmpty(location, set), IsDiskDeactivate(location, set),
                           IsDiskNotSupported(location, set), IsDiskSmartBad(location, set),
                           IsDiskCrashed(location, set), IsDiskForbidden(location, set)}) {
            judged += holds ? '1' : '0';
        }
        EXPECT_EQ(c.second, judged) << c.first;
    }
    const std::unique_ptr<DiskLocation> none;
    EXPECT_TRUE(IsDiskEmpty(none, set));
    EXPECT_FALSE(IsDiskCrashed(none, set));
    // The set itself may have the wrong type. JsonCpp does not allow access by key on an array or
    // a text, so the type has to be checked before the lookup.
    EXPECT_TRUE(IsDiskEmpty(CreateDiskLoc("1-6"), Json::Value(Json::arrayValue)));
    EXPECT_FALSE(IsDiskCrashed(CreateDiskLoc("1-6"), Json::Value("1-6")));
}

}  // namespace
