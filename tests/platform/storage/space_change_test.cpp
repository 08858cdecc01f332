// Storage library stand-in: deleting spaces (what each kind takes with it, a pool that still holds
// spaces) and taking a volume or LUN off its array, with the journal of each change and nothing
// changed or journalled by a refused one.
#include <gtest/gtest.h>

#include <string.h>

#include <string>

#include <json/json.h>

#include <quelplatform/qlibc.h>
#include <quelplatform/storage.h>

#include "storage_support.h"

using quelha_test::StorageTest;

namespace {

// A pool on md2 with a volume, a volume that fills md3 alone (with an SSD cache on md4), an
// unused RAID md5, and an LUN in the pool.
const char kSpaces[] = R"({
  "raids": {
    "/dev/md2": {"level": 2, "members": [{"dev": "/dev/sda3"}, {"dev": "/dev/sdb3"}]},
    "/dev/md3": {"level": 2, "members": [{"dev": "/dev/sdc3"}, {"dev": "/dev/sdd3"}]},
    "/dev/md4": {"level": 2, "members": [{"dev": "/dev/nvme0n1p1"}]},
    "/dev/md5": {"level": 1, "members": [{"dev": "/dev/sde3"}]}
  },
  "spaces": {
    "/dev/vg1": {"type": 4, "raids": ["/dev/md2"]},
    "/dev/vg1/volume_1": {"pool_path": "/dev/vg1", "type": 1, "raids": ["/dev/md2"]},
    "/dev/vg1/lun_1": {"pool_path": "/dev/vg1", "type": 2, "raids": ["/dev/md2"]},
    "/dev/md3": {"reference_path": "/dev/md3", "pool_path": "/dev/md3", "type": 1,
                 "raids": ["/dev/md3"], "under_dev": "/dev/mapper/cachedev_1", "uuid": "u3"},
    "/dev/md4": {"type": 8, "raids": ["/dev/md4"]},
    "/dev/md5": {"type": 16, "raids": ["/dev/md5"]}
  },
  "flashcaches": [
    {"ssd_space_path": "/dev/md4", "space_path": "/dev/md3", "reference_path": "/dev/md3"}
  ]
})";

bool HasSpace(const Json::Value& state, const char* path) {
    return state["spaces"].isMember(path);
}
bool HasArray(const Json::Value& state, const char* path) {
    return state["raids"].isMember(path);
}

TEST_F(StorageTest, DeletingASpaceTakesWhatItsKindTakes) {
    struct Case {
        const char* path;
        std::vector<const char*> arraysGone;
        unsigned cachesGone;
    };
    const Case cases[] = {
        // A volume or LUN in a pool leaves the pool's arrays.
        {"/dev/vg1/volume_1", {}, 0},
        {"/dev/vg1/lun_1", {}, 0},
        // A volume that fills its array takes it, and its cache's configuration.
        {"/dev/md3", {"/dev/md3"}, 1},
        {"/dev/md5", {"/dev/md5"}, 0},
        // An SSD space takes its array and the configurations that name it.
        {"/dev/md4", {"/dev/md4"}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        SetStorage(kSpaces);
        node().Remove("/.platform/storage.log");
        ASSERT_EQ(0, QUELSpaceDelete(c.path));
        const Json::Value state = State();
        EXPECT_FALSE(HasSpace(state, c.path));
        for (const char* other : {"/dev/vg1", "/dev/vg1/volume_1", "/dev/vg1/lun_1", "/dev/md3",
                                  "/dev/md4", "/dev/md5"}) {
            if (strcmp(other, c.path) != 0) {
                EXPECT_TRUE(HasSpace(state, other)) << other;
            }
        }
        Json::Value gone(Json::arrayValue);
        for (const char* array : c.arraysGone) {
            EXPECT_FALSE(HasArray(state, array));
            gone.append(array);
        }
        EXPECT_EQ(4u - c.arraysGone.size(), state["raids"].size());
        EXPECT_EQ(1u - c.cachesGone, state["flashcaches"].size());
        const std::vector<Json::Value> journal = Journal();
        ASSERT_EQ(1u, journal.size());
        EXPECT_EQ("QUELSpaceDelete", journal[0]["call"].asString());
        EXPECT_EQ(c.path, journal[0]["path"].asString());
        EXPECT_EQ(gone, journal[0]["arrays"]);
        EXPECT_EQ(c.cachesGone, journal[0]["flashcaches"].asUInt());
    }
}

TEST_F(StorageTest, APoolGoesOnlyWhenItHoldsNoSpace) {
    SetStorage(kSpaces);
    const std::string before = node().ReadFile(kStorage);
    ResetError();
    EXPECT_EQ(-1, QUELSpaceDelete("/dev/vg1"));
    EXPECT_EQ(QUEL_STORAGE_ERR_BUSY, QLIBCErrGet());
    EXPECT_EQ(before, node().ReadFile(kStorage));
    EXPECT_TRUE(Journal().empty());

    ASSERT_EQ(0, QUELSpaceDelete("/dev/vg1/volume_1"));
    ASSERT_EQ(0, QUELSpaceDelete("/dev/vg1/lun_1"));
    ASSERT_EQ(0, QUELSpaceDelete("/dev/vg1"));
    const Json::Value state = State();
    EXPECT_FALSE(HasSpace(state, "/dev/vg1"));
    EXPECT_FALSE(HasArray(state, "/dev/md2"));
    EXPECT_EQ(3u, Journal().size());
}

TEST_F(StorageTest, DeleteRefusals) {
    SetStorage(kSpaces);
    const std::string before = node().ReadFile(kStorage);
    struct Case {
        const char* path;
        unsigned error;
    };
    const std::string tooLong = "/dev/" + std::string(130, 'v');
    const Case cases[] = {
        {nullptr, QLIBC_ERR_INVALID},
        {"", QLIBC_ERR_INVALID},
        {"vg1/volume_1", QLIBC_ERR_INVALID},
        {tooLong.c_str(), QLIBC_ERR_INVALID},
        {"/dev/vg2/volume_9", QUEL_STORAGE_ERR_NOT_FOUND},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path == nullptr ? "null" : c.path);
        ResetError();
        EXPECT_EQ(-1, QUELSpaceDelete(c.path));
        EXPECT_EQ(c.error, QLIBCErrGet());
    }
    EXPECT_EQ(before, node().ReadFile(kStorage));
    EXPECT_TRUE(Journal().empty());

    SetStorage(R"({"spaces": {"/dev/md3": {"type": "volume"}}})");
    ResetError();
    EXPECT_EQ(-1, QUELSpaceDelete("/dev/md3"));
    EXPECT_EQ(static_cast<unsigned>(QLIBC_ERR_FILE), QLIBCErrGet());
}

SPACE_UNDEPLOY_INPUT Undeploy(const char* path, const char* reference, unsigned type) {
    SPACE_UNDEPLOY_INPUT input;
    memset(&input, 0, sizeof(input));
    strncpy(input.szPath, path, sizeof(input.szPath) - 1);
    strncpy(input.szReferencePath, reference, sizeof(input.szReferencePath) - 1);
    input.spaceType = type;
    return input;
}

TEST_F(StorageTest, UndeployLeavesTheArrayAsAnUnusedRaid) {
    SetStorage(kSpaces);
    const SPACE_UNDEPLOY_INPUT input = Undeploy("/dev/md3", "/dev/md3", QUEL_SPACE_TYPE_VOLUME);
    ASSERT_EQ(0, QUELSpaceUnusedRAIDUnDeploy(&input, 0));
    SPACE_INFO* info = nullptr;
    ASSERT_EQ(1, QUELSpaceInfoGet("/dev/md3", &info));
    EXPECT_EQ(static_cast<unsigned>(QUEL_SPACE_TYPE_UNUSED_RAID), info->spaceType);
    EXPECT_STREQ("/dev/md3", info->szReferencePath);
    EXPECT_STREQ("", info->szUnderDevPath);
    ASSERT_NE(nullptr, info->raidList);
    EXPECT_STREQ("/dev/md3", info->raidList->szPath);
    QUELSpaceInfoFree(info);
    // Its cache went with the volume.
    EXPECT_EQ(0u, State()["flashcaches"].size());
    const std::vector<Json::Value> journal = Journal();
    ASSERT_EQ(1u, journal.size());
    EXPECT_EQ("QUELSpaceUnusedRAIDUnDeploy", journal[0]["call"].asString());
    EXPECT_EQ("/dev/md3", journal[0]["path"].asString());
    EXPECT_EQ(1u, journal[0]["type"].asUInt());
    EXPECT_EQ(1u, journal[0]["flashcaches"].asUInt());

    // Then the unused RAID is deleted with its array, as a space of a SAS model is removed.
    ASSERT_EQ(0, QUELSpaceDelete("/dev/md3"));
    EXPECT_FALSE(HasArray(State(), "/dev/md3"));
}

TEST_F(StorageTest, UndeployRefusals) {
    SetStorage(kSpaces);
    const std::string before = node().ReadFile(kStorage);
    struct Case {
        SPACE_UNDEPLOY_INPUT input;
        unsigned error;
    };
    const Case cases[] = {
        // Not what the space is.
        {Undeploy("/dev/md3", "/share/other", QUEL_SPACE_TYPE_VOLUME), QLIBC_ERR_INVALID},
        {Undeploy("/dev/md3", "/dev/md3", QUEL_SPACE_TYPE_LUN), QLIBC_ERR_INVALID},
        // In a pool, no volume or LUN, unknown.
        {Undeploy("/dev/vg1/volume_1", "/dev/vg1/volume_1", QUEL_SPACE_TYPE_VOLUME),
         QUEL_STORAGE_ERR_BUSY},
        {Undeploy("/dev/md5", "/dev/md5", QUEL_SPACE_TYPE_UNUSED_RAID), QUEL_STORAGE_ERR_BUSY},
        {Undeploy("/dev/md9", "/dev/md9", QUEL_SPACE_TYPE_VOLUME), QUEL_STORAGE_ERR_NOT_FOUND},
        {Undeploy("md3", "/dev/md3", QUEL_SPACE_TYPE_VOLUME), QLIBC_ERR_INVALID},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input.szPath);
        ResetError();
        EXPECT_EQ(-1, QUELSpaceUnusedRAIDUnDeploy(&c.input, 0));
        EXPECT_EQ(c.error, QLIBCErrGet());
    }
    // A path without its terminator in the field.
    SPACE_UNDEPLOY_INPUT full = Undeploy("/dev/md3", "/dev/md3", QUEL_SPACE_TYPE_VOLUME);
    memset(full.szPath, 'x', sizeof(full.szPath));
    full.szPath[0] = '/';
    EXPECT_EQ(-1, QUELSpaceUnusedRAIDUnDeploy(&full, 0));
    EXPECT_EQ(-1, QUELSpaceUnusedRAIDUnDeploy(nullptr, 0));
    EXPECT_EQ(before, node().ReadFile(kStorage));
    EXPECT_TRUE(Journal().empty());
}

}  // namespace
