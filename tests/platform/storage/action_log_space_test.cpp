// Storage library stand-in: the action log's entries of a space's deletion and of its growth
// inside its pool.
#include <gtest/gtest.h>

#include <string>

#include <quelplatform/storage.h>

#include "storage_support.h"

using QUEL::KWS::STORAGE_MANAGER::ActionLog;
using quelha_test::StorageTest;

namespace {

// Writes entries for deleting a space and for growing it inside its pool, then compares the whole
// log file with the expected text. Stage 1 opens an action and stage 2 closes it, and other stages
// are refused. The success argument shows up in the stage 2 lines alone, so the value given with
// stage 1 leaves no trace.
TEST_F(StorageTest, DeleteAndPoolGrowthEntriesAreWholeLinesInOrder) {
    EXPECT_EQ(0, ActionLog::Delete(1, true, "/dev/vg1/volume_1", 1));
    EXPECT_EQ(0, ActionLog::Delete(2, false, "/dev/vg1/volume_1", 1));
    EXPECT_EQ(0, ActionLog::ExpandPoolChild(1, false, "/dev/vg1/lun_2", 2));
    EXPECT_EQ(0, ActionLog::ExpandPoolChild(2, true, "/dev/vg1/lun_2", 2));
    // Another stage writes nothing.
    EXPECT_EQ(-1, ActionLog::Delete(0, true, "/dev/vg1/volume_1", 1));
    // Stage 3 lies just above the accepted range, as stage 0 above lies just below it.
    EXPECT_EQ(-1, ActionLog::ExpandPoolChild(3, true, "/dev/vg1/lun_2", 2));
    EXPECT_EQ(
        "{\"action\":\"Delete\",\"space_id\":\"/dev/vg1/volume_1\",\"stage\":1,\"type\":1}\n"
        "{\"action\":\"Delete\",\"space_id\":\"/dev/vg1/volume_1\",\"stage\":2,\"success\":false,"
        "\"type\":1}\n"
        "{\"action\":\"ExpandPoolChild\",\"space_id\":\"/dev/vg1/lun_2\",\"stage\":1,\"type\":2}\n"
        "{\"action\":\"ExpandPoolChild\",\"space_id\":\"/dev/vg1/lun_2\",\"stage\":2,"
        "\"success\":true,\"type\":2}\n",
        node().ReadFile("/.platform/storage_actions.log"));
    EXPECT_TRUE(Journal().empty());
}

}  // namespace
