// Storage library stand-in: the storage manager's action log, one JSON line per entry, and the
// path under which it names a space.
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include <quelplatform/qlibc.h>
#include <quelplatform/storage.h>

#include "storage_support.h"

using QUEL::KWS::STORAGE_MANAGER::ActionLog;
using QUEL::KWS::STORAGE_MANAGER::StorageUtil;
using quelha_test::StorageTest;

namespace {

// Covers the action log's entries that carry a disk list, and the lookup of a space's path.
// Entries for adding disks, migrating and repairing are written in turn and the file is compared
// as a whole, so order, key names and line ends all count.
constexpr const char* kActions = "/.platform/storage_actions.log";

TEST_F(StorageTest, ActionLogEntriesAreWholeLinesInOrder) {
    PQLIBSZLIST disks = QLIBCSzListAlloc(2);
    QLIBCSzListPush(&disks, "/dev/sdc");
    QLIBCSzListPush(&disks, "/dev/sdd");
    EXPECT_EQ(0, ActionLog::ExpandByAddDisk(1, true, "volume_1", "/dev/md2", disks, 1));
    // At stage 2 the outcome is written as "success":false; the true given at stage 1 above does
    // not appear in its line.
    EXPECT_EQ(0, ActionLog::ExpandByAddDisk(2, false, "volume_1", "/dev/md2", disks, 1));
    // A null disk list is written as an empty array. The last number is stored as "target" here,
    // where the other two actions store it as "type".
    EXPECT_EQ(0, ActionLog::Migrate(2, true, "pool_1", "/dev/vg1", nullptr, 10));
    EXPECT_EQ(0, ActionLog::Repair(1, false, "volume_2", "/dev/md3", disks, 2));
    // Another stage writes nothing.
    EXPECT_EQ(-1, ActionLog::Repair(3, true, "volume_2", "/dev/md3", disks, 2));
    EXPECT_EQ(-1, ActionLog::Migrate(0, true, "volume_2", "/dev/md3", disks, 10));
    EXPECT_EQ(
        "{\"action\":\"ExpandByAddDisk\",\"disks\":[\"/dev/sdc\",\"/dev/sdd\"],"
        "\"path\":\"/dev/md2\",\"space_id\":\"volume_1\",\"stage\":1,\"type\":1}\n"
        "{\"action\":\"ExpandByAddDisk\",\"disks\":[\"/dev/sdc\",\"/dev/sdd\"],"
        "\"path\":\"/dev/md2\",\"space_id\":\"volume_1\",\"stage\":2,\"success\":false,"
        "\"type\":1}\n"
        "{\"action\":\"Migrate\",\"disks\":[],\"path\":\"/dev/vg1\",\"space_id\":\"pool_1\","
        "\"stage\":2,\"success\":true,\"target\":10}\n"
        "{\"action\":\"Repair\",\"disks\":[\"/dev/sdc\",\"/dev/sdd\"],\"path\":\"/dev/md3\","
        "\"space_id\":\"volume_2\",\"stage\":1,\"type\":2}\n",
        node().ReadFile(kActions));
    QLIBCSzListFree(disks);
    // The action log is no change of the storage state.
    EXPECT_TRUE(Journal().empty());
}

// The pool path is filled with a different text, so the first check shows which of the two fields
// is answered.
TEST_F(StorageTest, ValidSpacePathIsTheRecordsOwnPath) {
    SPACE_INFO space;
    memset(&space, 0, sizeof(space));
    strcpy(space.szPath, "/dev/vg1/volume_1");
    strcpy(space.szPoolPath, "/dev/vg1");
    EXPECT_EQ("/dev/vg1/volume_1", StorageUtil::ValidSpacePath(&space));
    // Fills the field to its last byte and leaves no terminator. The answer must then be empty,
    // since reading it as a string would run past the field.
    memset(space.szPath, 'x', sizeof(space.szPath));
    EXPECT_EQ("", StorageUtil::ValidSpacePath(&space));
    EXPECT_EQ("", StorageUtil::ValidSpacePath(nullptr));
}

}  // namespace
