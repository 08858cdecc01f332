// Storage library stand-in: one RAID record by its path, members taken out of an array (the
// array degraded or crashed by what it loses) and arrays grown to larger members, journalled.
#include <gtest/gtest.h>

#include <string>

#include <quelplatform/qlibc.h>
#include <quelplatform/storage.h>

#include "storage_support.h"

using quelha_test::StorageTest;

namespace {

// Looks up single arrays, takes members out of them and grows them, checking after each change
// both the stored array and its journal entry. The three arrays are a mirror, a RAID 0 and a RAID
// 5 with one failed member, so the same call leads to different outcomes by level and by member
// state. The document is written anew before each case because the calls change it. The journal is
// a separate file and has to be removed where entries are counted. Refused calls must leave both
// alone.
const char kArrays[] = R"({"raids": {
  "/dev/md2": {"level": 2, "status": 1, "designed_disk_count": 2, "active_disk_count": 2,
               "min_member_size": 1048576, "size": 1048576,
               "members": [{"dev": "/dev/sda3", "status": 1}, {"dev": "/dev/sdb3", "status": 1}]},
  "/dev/md3": {"level": 1, "status": 1, "designed_disk_count": 2,
               "members": [{"dev": "/dev/sdc3"}, {"dev": "/dev/sdd3"}]},
  "/dev/md4": {"level": 4, "status": 1, "designed_disk_count": 4, "min_member_size": 1024,
               "members": [{"dev": "/dev/sde3"}, {"dev": "/dev/sdf3"}, {"dev": "/dev/sdg3"},
                           {"dev": "/dev/sdh3", "status": 2}]}
}})";

TEST_F(StorageTest, OneRaidRecordByItsPath) {
    SetStorage(kArrays);
    RAID_INFO* raid = nullptr;
    ASSERT_EQ(0, RAIDInfoGet("/dev/md2", &raid));
    ASSERT_NE(nullptr, raid);
    EXPECT_EQ(2, raid->mdNum);
    EXPECT_EQ(2u, raid->designedDiskCount);
    ASSERT_NE(nullptr, raid->members);
    EXPECT_STREQ("/dev/sda3", raid->members->szDev);
    // Get hands out one record and not the list of arrays, so no neighbour hangs on it.
    EXPECT_EQ(nullptr, raid->next);
    RAIDInfoFree(raid);
    ResetError();
    EXPECT_EQ(-1, RAIDInfoGet("/dev/md9", &raid));
    EXPECT_EQ(static_cast<unsigned>(QUEL_STORAGE_ERR_NOT_FOUND), QLIBCErrGet());
    // The pointer still held the record freed above; a failed Get sets it to null, so no stale
    // address is left to the caller.
    EXPECT_EQ(nullptr, raid);
    EXPECT_EQ(-1, RAIDInfoGet("/dev/sda", &raid));
    EXPECT_EQ(-1, RAIDInfoGet("/dev/md2", nullptr));
    RAIDInfoFree(nullptr);
}

// The new status depends on the level and on whether the lost member was working. The mirror keeps
// one of two sides and is degraded, while RAID 0 cannot do without a member and is crashed. The
// RAID 5 loses a member that had already failed, so its three working members and its status stay
// as they were.
TEST_F(StorageTest, AnArrayIsJudgedByWhatItLoses) {
    struct Case {
        const char* array;
        const char* member;
        unsigned status;
        unsigned active;
    };
    const Case cases[] = {
        {"/dev/md2", "/dev/sdb3", QUEL_RAID_STATUS_DEGRADED, 1},  // a mirror without one side
        {"/dev/md3", "/dev/sdc3", QUEL_RAID_STATUS_CRASHED, 1},   // RAID 0 loses its data
        {"/dev/md4", "/dev/sdh3", QUEL_RAID_STATUS_NORMAL, 3},    // a failed member: as it was
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.member);
        SetStorage(kArrays);
        // Writing a new document does not empty the journal, and exactly one entry is expected
        // below.
        node().Remove("/.platform/storage.log");
        ASSERT_EQ(0, RAIDRemoveDisk(c.array, c.member, 1));
        RAID_INFO* raid = nullptr;
        ASSERT_EQ(0, RAIDInfoGet(c.array, &raid));
        EXPECT_EQ(c.status, raid->status);
        EXPECT_EQ(c.active, raid->activeDiskCount);
        unsigned members = 0;
        for (RAID_MEMBER* m = raid->members; m != nullptr; m = m->next) {
            EXPECT_STRNE(c.member, m->szDev);
            ++members;
        }
        // The disk count follows the members that are left: the arrays of two go to 1, the array
        // of four to 3.
        EXPECT_EQ(members, raid->diskCount);
        RAIDInfoFree(raid);
        const std::vector<Json::Value> journal = Journal();
        ASSERT_EQ(1u, journal.size());
        EXPECT_EQ("RAIDRemoveDisk", journal[0]["call"].asString());
        EXPECT_EQ(c.member, journal[0]["member"].asString());
        EXPECT_EQ(1, journal[0]["flags"].asInt());
    }
    // The last working member of a mirror.
    SetStorage(kArrays);
    ASSERT_EQ(0, RAIDRemoveDisk("/dev/md2", "/dev/sda3", 1));
    // The first removal leaves the mirror degraded with one side; this one takes that side too, so
    // no copy of the data remains.
    ASSERT_EQ(0, RAIDRemoveDisk("/dev/md2", "/dev/sdb3", 1));
    EXPECT_EQ(QUEL_RAID_STATUS_CRASHED, State()["raids"]["/dev/md2"]["status"].asInt());

    SetStorage(kArrays);
    const std::string before = node().ReadFile(kStorage);
    node().Remove("/.platform/storage.log");
    ResetError();
    // The device exists in the document, but as a member of md3: a member is looked for only in
    // the array that was named.
    EXPECT_EQ(-1, RAIDRemoveDisk("/dev/md2", "/dev/sdc3", 1));
    EXPECT_EQ(static_cast<unsigned>(QUEL_STORAGE_ERR_NOT_FOUND), QLIBCErrGet());
    EXPECT_EQ(-1, RAIDRemoveDisk("/dev/md9", "/dev/sda3", 1));
    EXPECT_EQ(-1, RAIDRemoveDisk("/dev/md2", nullptr, 1));
    EXPECT_EQ(-1, RAIDRemoveDisk("md2", "/dev/sda3", 1));
    EXPECT_EQ(before, node().ReadFile(kStorage));
    EXPECT_TRUE(Journal().empty());
}

// The new size is the member size times the number of members that hold data. With 4 KiB the RAID
// 0 gets 4 * 1024 * 2 = 8192 bytes, and with 1 KiB the RAID 5 of four gets 1024 * 3 = 3072, one
// member's worth going to parity. The latter equals its recorded member size, so growing to the
// same size is accepted. md3 has no recorded member size and is accepted as well.
TEST_F(StorageTest, AnArrayGrowsToLargerMembersByItsLevel) {
    struct Case {
        const char* array;
        unsigned long long kib;
        unsigned long long size;
    };
    const Case cases[] = {
        {"/dev/md2", 2048, 2097152ull},  // RAID 1: one member
        {"/dev/md3", 4, 8192ull},        // RAID 0 of two
        {"/dev/md4", 1, 3072ull},        // RAID 5 of four: three members of data
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.array);
        SetStorage(kArrays);
        ASSERT_EQ(0, RAIDExpand(c.array, c.kib));
        // Taken as a copy, since a reference into the temporary that State() returns would dangle
        // after this line.
        const Json::Value raid = State()["raids"][c.array];
        // The call takes KiB while the document stores bytes, hence the shift by 10.
        EXPECT_EQ(c.kib << 10, raid["min_member_size"].asUInt64());
        EXPECT_EQ(c.size, raid["size"].asUInt64());
        ASSERT_EQ(1u, Journal().size());
        EXPECT_EQ(c.size, Journal()[0]["size"].asUInt64());
        node().Remove("/.platform/storage.log");
    }
    // Never smaller.
    SetStorage(kArrays);
    ResetError();
    // 1023 KiB are 1047552 bytes, just below the 1048576 recorded for md2.
    EXPECT_EQ(-1, RAIDExpand("/dev/md2", 1023));
    EXPECT_EQ(static_cast<unsigned>(QLIBC_ERR_INVALID), QLIBCErrGet());
    EXPECT_EQ(-1, RAIDExpand("/dev/md2", 0));
    EXPECT_EQ(-1, RAIDExpand("/dev/md9", 4096));
    EXPECT_EQ(1048576u, State()["raids"]["/dev/md2"]["size"].asUInt64());
    EXPECT_TRUE(Journal().empty());
}

}  // namespace
