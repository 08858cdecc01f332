// Replicated spaces (unit "ha_space"): the disk location of a device path.
#include <gtest/gtest.h>

#include <string>

#include <quelha/ha_space.h>

#include "log_support.h"
#include "node_root.h"

namespace {

using quelha_test::LogIs;
using quelha_test::NodeRootTest;

// An index is unit, hyphen, slot: "100-12" stands for unit 100, slot 12. Having more than one
// digit on both sides makes a parser that reads single digits fail.
const char kStorage[] = R"({"disks": {
  "1-3": {"dev": "/dev/sdc"},
  "100-12": {"dev": "/dev/nvme0n1"}
}})";

TEST_F(NodeRootTest, DiskLocationOfADiskOrOneOfItsPartitions) {
    node().WriteFile("/.platform/storage.json", kStorage);
    struct Case {
        const char* path;
        unsigned unit, slot, partition;
        const char* index;
    };
    // A whole disk has partition 0. The partition number follows "sdc" directly, but a name that
    // itself ends in a digit has a "p" between: "nvme0n1p3" is partition 3 of "nvme0n1".
    const Case cases[] = {
        {"/dev/sdc", 1, 3, 0, "1-3"},
        {"/dev/sdc5", 1, 3, 5, "1-3"},
        {"/dev/nvme0n1p3", 100, 12, 3, "100-12"},
    };
    for (const Case& c : cases) {
        // No case expects 99, so an output the call leaves unwritten shows up as a mismatch.
        unsigned unit = 99, slot = 99, partition = 99;
        ASSERT_EQ(0, QUELHAGetDiskLocByDev(c.path, &unit, &slot, &partition)) << c.path;
        EXPECT_EQ(c.unit, unit);
        EXPECT_EQ(c.slot, slot);
        EXPECT_EQ(c.partition, partition);
        // The three outputs are optional; without them the call still reports whether the disk was
        // found.
        EXPECT_EQ(0, QUELHAGetDiskLocByDev(c.path, nullptr, nullptr, nullptr));
        std::string index = "untouched";
        EXPECT_TRUE(GetDiskIndexByDev(c.path, index));
        EXPECT_EQ(c.index, index);
    }
    EXPECT_TRUE(LogIs(node(), {}));
}

TEST_F(NodeRootTest, DiskLocationFailures) {
    node().WriteFile("/.platform/storage.json", kStorage);
    std::string index = "untouched";
    // No disk in the document has this device, and the caller's string must keep its old value on
    // failure.
    EXPECT_FALSE(GetDiskIndexByDev("/dev/sdd", index));
    EXPECT_EQ("untouched", index);
    EXPECT_EQ(-1, QUELHAGetDiskLocByDev(nullptr, nullptr, nullptr, nullptr));
    EXPECT_TRUE(LogIs(node(), {"[HA-ERROR] ha_space: Failed to get disk info",
                               "[HA-ERROR] ha_space: Failed to get disk location",
                               "[HA-ERROR] ha_space: Invalid argument"}));
}

}  // namespace
