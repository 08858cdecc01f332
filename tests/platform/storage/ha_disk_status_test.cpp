// Storage library stand-in: the HA util library's text of a disk's overall health state.
#include <gtest/gtest.h>

#include <string>

#include <quelplatform/storage.h>

namespace {

using QUEL::HA::Lib::Util::DISK_SMART_OVERVIEW_STATUS;
using QUEL::HA::Lib::Util::DISK_SMART_OVERVIEW_STATUS_NORMAL;
using QUEL::HA::Lib::Util::HADiskSmartOverviewStatusToString;

TEST(HaDiskStatusTest, EachStateHasItsText) {
    struct Case {
        int value;
        const char* text;
    };
    const Case cases[] = {
        {0, "unknown"},     {1, "normal"},  {2, "warning"},  {3, "crashed"},
        {4, "deactivated"}, {5, "unknown"}, {-1, "unknown"}, {1000, "unknown"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.text, HADiskSmartOverviewStatusToString(
                              static_cast<DISK_SMART_OVERVIEW_STATUS>(c.value)))
            << c.value;
    }
}

// The healthy state's text is the one the storage stand-in's healthy disks carry into the disk
// info set, and no other state shares it.
TEST(HaDiskStatusTest, OnlyTheHealthyStateReadsNormal) {
    EXPECT_EQ("normal", HADiskSmartOverviewStatusToString(DISK_SMART_OVERVIEW_STATUS_NORMAL));
    for (int value = -2; value < 8; ++value) {
        if (value == DISK_SMART_OVERVIEW_STATUS_NORMAL) {
            continue;
        }
        EXPECT_NE("normal", HADiskSmartOverviewStatusToString(
                                static_cast<DISK_SMART_OVERVIEW_STATUS>(value)));
    }
}

}  // namespace
