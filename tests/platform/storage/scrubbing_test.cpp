// Storage library stand-in: data scrubbing of a space's arrays, started, paused, taken up again
// and cancelled, all or nothing.
#include <gtest/gtest.h>

#include <string.h>

#include <string>

#include <quelplatform/qlibc.h>
#include <quelplatform/storage.h>

#include "storage_support.h"

using quelha_test::StorageTest;

namespace {

const char kArrays[] = R"({
  "raids": {"/dev/md2": {"status": 1}, "/dev/md3": {"status": 1, "sync_status": 2},
            "/dev/md4": {"status": 1}},
  "spaces": {"/dev/vg1": {"type": 4, "raids": ["/dev/md2", "/dev/md4"]},
             "/dev/md3": {"type": 16, "raids": ["/dev/md3"]}}
})";

class ScrubbingStateTest : public StorageTest {
  protected:
    void SetUp() override {
        StorageTest::SetUp();
        SetStorage(kArrays);
    }
    // The arrays of a space, as its record holds them.
    SPACE_INFO* Space(const char* path) {
        SPACE_INFO* space = nullptr;
        EXPECT_EQ(1, QUELSpaceInfoGet(path, &space));
        return space;
    }
    int Sync(const char* raid) { return State()["raids"][raid].get("sync_status", 0).asInt(); }
    bool Paused(const char* raid) {
        return State()["raids"][raid].get("scrub_paused", false).asBool();
    }
};

TEST_F(ScrubbingStateTest, AScrubbingRunsPausesGoesOnAndStops) {
    SPACE_INFO* pool = Space("/dev/vg1");
    ASSERT_NE(nullptr, pool);
    EXPECT_EQ(1, QUELDoDataScrubbing(pool->raidList));
    EXPECT_EQ(RAID_SYNC_SCRUB, Sync("/dev/md2"));
    EXPECT_EQ(RAID_SYNC_SCRUB, Sync("/dev/md4"));
    int status = 0;
    ASSERT_EQ(0, RAIDSyncStatusGet(2, &status));
    EXPECT_EQ(RAID_SYNC_SCRUB, status);
    // A second start while it runs: the arrays are busy with it.
    EXPECT_EQ(0, QUELDoDataScrubbing(pool->raidList));
    EXPECT_EQ(QUEL_STORAGE_ERR_BUSY, QLIBCErrGet());
    EXPECT_EQ(1, QUELCancelDataScrubbing(pool->raidList, 1));
    EXPECT_TRUE(Paused("/dev/md2"));
    EXPECT_EQ(RAID_SYNC_SCRUB, Sync("/dev/md2"));
    EXPECT_EQ(1, QUELDoDataScrubbing(pool->raidList));
    EXPECT_FALSE(Paused("/dev/md4"));
    EXPECT_EQ(1, QUELCancelDataScrubbing(pool->raidList, 0));
    EXPECT_EQ(RAID_SYNC_IDLE, Sync("/dev/md2"));
    EXPECT_EQ(RAID_SYNC_IDLE, Sync("/dev/md4"));
    // Nothing scrubs: a pause has nothing to pause, a cancel nothing to do.
    EXPECT_EQ(0, QUELCancelDataScrubbing(pool->raidList, 1));
    EXPECT_EQ(QUEL_STORAGE_ERR_BUSY, QLIBCErrGet());
    EXPECT_EQ(1, QUELCancelDataScrubbing(pool->raidList, 0));
    const std::vector<Json::Value> journal = Journal();
    ASSERT_EQ(5u, journal.size());
    EXPECT_EQ("QUELDoDataScrubbing", journal[0]["call"].asString());
    EXPECT_EQ(2u, journal[0]["raids"].size());
    EXPECT_FALSE(journal[0].isMember("pause"));
    EXPECT_EQ("QUELCancelDataScrubbing", journal[1]["call"].asString());
    EXPECT_EQ(1, journal[1]["pause"].asInt());
    EXPECT_EQ(0, journal[3]["pause"].asInt());
    QUELSpaceInfoFree(pool);
}

TEST_F(ScrubbingStateTest, AnArrayThatCannotTakeItChangesNothing) {
    SPACE_INFO* pool = Space("/dev/vg1");
    SPACE_INFO* unused = Space("/dev/md3");
    ASSERT_NE(nullptr, pool);
    ASSERT_NE(nullptr, unused);
    // md3 is rebuilt: no scrubbing starts, and md2 beside it stays idle too.
    pool->raidList->next->next = unused->raidList;
    EXPECT_EQ(0, QUELDoDataScrubbing(pool->raidList));
    EXPECT_EQ(QUEL_STORAGE_ERR_BUSY, QLIBCErrGet());
    EXPECT_EQ(RAID_SYNC_IDLE, Sync("/dev/md2"));
    EXPECT_EQ(RAID_SYNC_RECOVER, Sync("/dev/md3"));
    // A cancel leaves the rebuild alone.
    EXPECT_EQ(1, QUELCancelDataScrubbing(pool->raidList, 0));
    EXPECT_EQ(RAID_SYNC_RECOVER, Sync("/dev/md3"));
    pool->raidList->next->next = nullptr;
    // An array the node does not have, a name without its end, no groups, another pause value.
    RAID_INFO missing;
    memset(&missing, 0, sizeof(missing));
    strcpy(missing.szPath, "/dev/md9");
    EXPECT_EQ(0, QUELDoDataScrubbing(&missing));
    EXPECT_EQ(QUEL_STORAGE_ERR_NOT_FOUND, QLIBCErrGet());
    memset(missing.szPath, 'x', sizeof(missing.szPath));
    EXPECT_EQ(0, QUELDoDataScrubbing(&missing));
    EXPECT_EQ(QLIBC_ERR_INVALID, QLIBCErrGet());
    EXPECT_EQ(0, QUELDoDataScrubbing(nullptr));
    EXPECT_EQ(0, QUELCancelDataScrubbing(pool->raidList, 2));
    EXPECT_EQ(QLIBC_ERR_INVALID, QLIBCErrGet());
    EXPECT_EQ(1u, Journal().size());
    SetStorage(R"({"raids": {"/dev/md2": {"scrub_paused": "yes", "sync_status": 5}}})");
    EXPECT_EQ(0, QUELDoDataScrubbing(pool->raidList));
    EXPECT_EQ(QLIBC_ERR_FILE, QLIBCErrGet());
    QUELSpaceInfoFree(pool);
    QUELSpaceInfoFree(unused);
}

}  // namespace
