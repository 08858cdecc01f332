// Storage library stand-in: the UUID of an array, whether a disk is in a data array (and which),
// and the tuning of the stripe caches, journalled.
#include <gtest/gtest.h>

#include <string>

#include <quelplatform/qlibc.h>
#include <quelplatform/storage.h>

#include "storage_support.h"

using quelha_test::StorageTest;

namespace {

// md0 and md1 are the system arrays; md10 and md3 hold partitions of sdc, md3 the whole nvme1n1.
const char kArrays[] = R"({
  "raids": {
    "/dev/md0": {"uuid": " 1a2b:3c4d ", "members": [{"dev": "/dev/sda1"}, {"dev": "/dev/sdc1"}]},
    "/dev/md1": {"members": [{"dev": "/dev/sda2"}, {"dev": "/dev/sdc2"}]},
    "/dev/md10": {"uuid": "", "members": [{"dev": "/dev/sdc5"}]},
    "/dev/md3": {"uuid": "77ee", "members": [{"dev": "/dev/sdc3", "status": 2},
                                            {"dev": "/dev/nvme1n1"}]}
  },
  "system_raids": {"root": "/dev/md0", "swap": "/dev/md1"}
})";

TEST_F(StorageTest, UuidOfAnArrayIsCopiedWholeAsItIs) {
    SetStorage(kArrays);
    char uuid[64];
    ASSERT_EQ(0, RAIDUUIDGet("/dev/md0", uuid, sizeof(uuid)));
    EXPECT_STREQ(" 1a2b:3c4d ", uuid);
    ASSERT_EQ(0, RAIDUUIDGet("/dev/md3", uuid, 5));
    EXPECT_STREQ("77ee", uuid);
    ResetError();
    EXPECT_EQ(-1, RAIDUUIDGet("/dev/md3", uuid, 4));
    EXPECT_EQ(static_cast<unsigned>(QLIBC_ERR_INVALID), QLIBCErrGet());
    for (const char* array : {"/dev/md10", "/dev/md1", "/dev/md7"}) {
        SCOPED_TRACE(array);
        ResetError();
        EXPECT_EQ(-1, RAIDUUIDGet(array, uuid, sizeof(uuid)));
        EXPECT_EQ(static_cast<unsigned>(QUEL_STORAGE_ERR_NOT_FOUND), QLIBCErrGet());
    }
    EXPECT_EQ(-1, RAIDUUIDGet(nullptr, uuid, sizeof(uuid)));
    EXPECT_EQ(-1, RAIDUUIDGet("/dev/md0", nullptr, 8));
    SetStorage(R"({"raids": {"/dev/md0": {"uuid": 5}}})");
    ResetError();
    EXPECT_EQ(-1, RAIDUUIDGet("/dev/md0", uuid, sizeof(uuid)));
    EXPECT_EQ(static_cast<unsigned>(QLIBC_ERR_FILE), QLIBCErrGet());
}

TEST_F(StorageTest, ADiskIsInTheDataArrayOfTheLowestNumber) {
    SetStorage(kArrays);
    struct Case {
        const char* disk;
        int used;
        int md;
    };
    const Case cases[] = {
        {"/dev/sdc", 1, 3},      // md3 and md10: the lower number, whatever the member's state
        {"/dev/sdc5", 1, 10},    // the partition itself
        {"/dev/sdc1", 0, -1},    // only in the system array
        {"/dev/sda", 0, -1},     // only system arrays
        {"/dev/nvme1n1", 1, 3},  // the whole disk as a member
        {"/dev/sdcc", 0, -1},    // another disk whose name begins alike
        {"/dev/sdd", 0, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.disk);
        int md = -1;
        EXPECT_EQ(c.used, RAIDDiskIsUsedByRAID(c.disk, &md));
        EXPECT_EQ(c.md, md);
    }
    EXPECT_EQ(1, RAIDDiskIsUsedByRAID("/dev/sdc", nullptr));
    EXPECT_EQ(-1, RAIDDiskIsUsedByRAID(nullptr, nullptr));
    EXPECT_EQ(-1, RAIDDiskIsUsedByRAID("", nullptr));
    SetStorage("{}");
    EXPECT_EQ(0, RAIDDiskIsUsedByRAID("/dev/sdc", nullptr));
}

TEST_F(StorageTest, StripeCacheTuningIsJournalled) {
    SetStorage(kArrays);
    const std::string before = node().ReadFile(kStorage);
    ASSERT_EQ(0, QUELRAIDStripeCacheTune());
    ASSERT_EQ(0, QUELRAIDStripeCacheTune());
    const std::vector<Json::Value> journal = Journal();
    ASSERT_EQ(2u, journal.size());
    EXPECT_EQ("QUELRAIDStripeCacheTune", journal[0]["call"].asString());
    EXPECT_EQ(4u, journal[0]["arrays"].size());
    // The arrays as they are: tuning changes nothing of the state.
    EXPECT_EQ(StorageTest::Parse(before), State());

    SetStorage(R"({"raids": []})");
    ResetError();
    EXPECT_EQ(-1, QUELRAIDStripeCacheTune());
    EXPECT_EQ(static_cast<unsigned>(QLIBC_ERR_FILE), QLIBCErrGet());
    EXPECT_EQ(2u, Journal().size());
}

}  // namespace
