// Storage library stand-in: the removal of a volume group, its device nodes and its pool entry,
// refused while a space uses it.
#include <gtest/gtest.h>

#include <string>

#include <quelplatform/qlibc.h>
#include <quelplatform/storage.h>

#include "storage_support.h"

using quelha_test::StorageTest;

namespace {

// LVMRemove takes a group's path directly under /dev and removes its directory, its nodes under
// /dev/mapper and its entry in pools, then writes one journal entry. Before that it looks through
// spaces, since a group that is a space itself or the pool of one must stay. The state covers
// these cases: vg3 is only a pool, vg1 is a space, and vg2 appears only as the pool_path of a
// volume.
const char kGroups[] = R"({
  "pools": {"/dev/vg3": {"raids": []}},
  "spaces": {"/dev/vg1": {"type": 4},
             "/dev/vg2/volume_1": {"type": 1, "pool_path": "/dev/vg2"}}
})";

TEST_F(StorageTest, AVolumeGroupGoesWithItsDevices) {
    SetStorage(kGroups);
    node().MakeDir("/dev/vg4");
    node().WriteFile("/dev/vg4/lv1", "");
    node().WriteFile("/dev/mapper/vg4-lv1", "");
    node().WriteFile("/dev/mapper/vg4-lv2", "");
    // A neighbour whose name begins with vg4: matching the mapper nodes without the dash would
    // remove it too.
    node().WriteFile("/dev/mapper/vg44-lv1", "");
    // This group is in neither pools nor spaces; its device nodes alone are enough for it to be
    // found.
    ASSERT_EQ(0, LVMRemove("/dev/vg4", 0));
    EXPECT_FALSE(node().Exists("/dev/vg4"));
    EXPECT_FALSE(node().Exists("/dev/mapper/vg4-lv1"));
    EXPECT_FALSE(node().Exists("/dev/mapper/vg4-lv2"));
    EXPECT_TRUE(node().Exists("/dev/mapper/vg44-lv1"));
    std::vector<Json::Value> journal = Journal();
    ASSERT_EQ(1u, journal.size());
    EXPECT_EQ("LVMRemove", journal[0]["call"].asString());
    EXPECT_EQ("/dev/vg4", journal[0]["path"].asString());
    EXPECT_EQ(0, journal[0]["flags"].asInt());
    EXPECT_EQ(3u, journal[0]["removed"].size());
    EXPECT_FALSE(journal[0]["pool"].asBool());
    // A group known only to the pools goes from there.
    ASSERT_EQ(0, LVMRemove("/dev/vg3", 7));
    // No node was made for vg3, so the pool entry alone makes the removal succeed.
    EXPECT_FALSE(State()["pools"].isMember("/dev/vg3"));
    journal = Journal();
    ASSERT_EQ(2u, journal.size());
    EXPECT_TRUE(journal[1]["pool"].asBool());
    EXPECT_EQ(7, journal[1]["flags"].asInt());
}

TEST_F(StorageTest, AVolumeGroupInUseOrNotThereStays) {
    SetStorage(kGroups);
    // The directories exist so that the checks at the end can show a refused removal left them in
    // place.
    node().MakeDir("/dev/vg1");
    node().MakeDir("/dev/vg2");
    struct Case {
        const char* path;
        int error;
    };
    // Being in use and being absent have their own codes, and the rest are refused for their form.
    // The path must be one name below /dev/: ".." would lead out of it, mapper is the directory
    // that all groups share, and volume_1 lies a level too deep.
    const Case cases[] = {
        {"/dev/vg1", QUEL_STORAGE_ERR_BUSY},
        {"/dev/vg2", QUEL_STORAGE_ERR_BUSY},
        {"/dev/vg5", QUEL_STORAGE_ERR_NOT_FOUND},
        {"vg5", QLIBC_ERR_INVALID},
        {"/dev/", QLIBC_ERR_INVALID},
        {"/dev/..", QLIBC_ERR_INVALID},
        {"/dev/mapper", QLIBC_ERR_INVALID},
        {"/dev/vg1/volume_1", QLIBC_ERR_INVALID},
        {nullptr, QLIBC_ERR_INVALID},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path != nullptr ? c.path : "null");
        EXPECT_EQ(-1, LVMRemove(c.path, 0));
        EXPECT_EQ(c.error, QLIBCErrGet());
    }
    EXPECT_TRUE(node().Exists("/dev/vg1"));
    EXPECT_TRUE(node().Exists("/dev/vg2"));
    EXPECT_TRUE(Journal().empty());
    // The malformed pool_path belongs to vg9, not to the group being removed. It still stops the
    // removal, because with an unreadable pool_path nobody can tell which group that space uses.
    SetStorage(R"({"spaces": {"/dev/vg9": {"pool_path": 3}}})");
    EXPECT_EQ(-1, LVMRemove("/dev/vg1", 0));
    EXPECT_EQ(QLIBC_ERR_FILE, QLIBCErrGet());
    EXPECT_TRUE(node().Exists("/dev/vg1"));
}

}  // namespace
