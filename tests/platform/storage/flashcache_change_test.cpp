// Storage library stand-in: SSD-cache configurations deleted by their keys, SSD spaces deleted, a
// space's cache information deleted, and the cache layer of a space removed with what only it
// used; each change journalled, a refused one changing nothing.
#include <gtest/gtest.h>

#include <string.h>

#include <string>

#include <json/json.h>

#include <quelplatform/qlibc.h>
#include <quelplatform/storage.h>

#include "storage_support.h"

using quelha_test::StorageTest;

namespace {

// Two volumes cached by the SSD space md4, one by md6; volume_2 keeps cache information.
const char kCaches[] = R"({
  "raids": {
    "/dev/md2": {"level": 2, "members": [{"dev": "/dev/sda3"}]},
    "/dev/md4": {"level": 2, "members": [{"dev": "/dev/nvme0n1p1"}]},
    "/dev/md6": {"level": 1, "members": [{"dev": "/dev/nvme1n1p1"}]}
  },
  "spaces": {
    "/dev/vg1": {"type": 4, "raids": ["/dev/md2"]},
    "/dev/vg1/volume_1": {"pool_path": "/dev/vg1", "type": 1, "raids": ["/dev/md2"],
                          "under_dev": "/dev/mapper/cachedev_1"},
    "/dev/vg1/volume_2": {"pool_path": "/dev/vg1", "type": 1, "raids": ["/dev/md2"],
                          "under_dev": "/dev/mapper/cachedev_2", "cache_info": {"mode": 1}},
    "/dev/vg1/volume_3": {"pool_path": "/dev/vg1", "type": 1, "raids": ["/dev/md2"],
                          "under_dev": "/dev/mapper/cachedev_3"},
    "/dev/md4": {"type": 8, "raids": ["/dev/md4"]},
    "/dev/md6": {"type": 8, "raids": ["/dev/md6"]}
  },
  "flashcaches": [
    {"ssd_space_path": "/dev/md4", "space_path": "/dev/vg1/volume_1", "ssd_space_uuid": "u4",
     "reference_path": "/share/v1", "cache_dev": "/dev/mapper/cachedev_1"},
    {"ssd_space_path": "/dev/md4", "space_path": "/dev/vg1/volume_2",
     "reference_path": "/share/v2", "cache_dev": "/dev/mapper/cachedev_2"},
    {"ssd_space_path": "/dev/md6", "space_path": "/dev/vg1/volume_3",
     "reference_path": "/share/v3", "cache_dev": "/dev/mapper/cachedev_3"}
  ]
})";

// Builds the record that QUELVSpaceDelete takes, with only the path set. Zeroing first and copying
// at most size - 1 bytes keeps the path terminated whatever its length, since strncpy adds no
// terminator when it fills its limit.
SPACE_INFO Space(const char* path) {
    SPACE_INFO space;
    memset(&space, 0, sizeof(space));
    strncpy(space.szPath, path, sizeof(space.szPath) - 1);
    return space;
}

// Counts the stored configurations that match a key by fetching them, freeing the list and
// returning the lookup's own count. The pointer starts as null, so the free never sees an
// uninitialised value, and a failed lookup would show up as a negative count.
int Configs(int kind, const char* key) {
    FLASHCACHE_CONFIG* list = nullptr;
    const int count = QUELFlashCacheConfigGet(kind, key, &list);
    QUELFlashCacheConfigFree(list);
    return count;
}

// Runs each case on a fresh description: delete by key, look up what is left, then read the
// journal entry of the deletion.
TEST_F(StorageTest, ConfigurationsAreDeletedByTheirKeys) {
    struct Case {
        int kind;
        const char* key;
        unsigned removed;
    };
    // The three configurations split as two on md4 and one on md6. Deleting by md4 removes 2 and
    // leaves 1; deleting by the UUID u4 removes 1, because only the first configuration carries a
    // UUID although the second uses the same SSD space.
    const Case cases[] = {
        {QUEL_FCACHE_CONFIG_BY_SSD_SPACE, "/dev/md4", 2},
        {QUEL_FCACHE_CONFIG_BY_REFERENCE, "/share/v3", 1},
        // Exactly the key: neither a prefix nor a space path.
        {QUEL_FCACHE_CONFIG_BY_REFERENCE, "/share/v", 0},
        {QUEL_FCACHE_CONFIG_BY_SSD_SPACE, "/dev/vg1/volume_1", 0},
        {QUEL_FCACHE_CONFIG_BY_SSD_UUID, "u4", 1},
        {QUEL_FCACHE_CONFIG_BY_SSD_UUID, "u", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        // Reloaded for each case, as the previous deletion would otherwise change the counts
        // expected here.
        SetStorage(kCaches);
        // Drops the entries of earlier cases, so that exactly one is left to check.
        node().Remove("/.platform/storage.log");
        // Deleting nothing is a success too: the cases with removed 0 also return 0.
        ASSERT_EQ(0, QUELFlashCacheConfigDelete(c.kind, c.key));
        if (c.kind != QUEL_FCACHE_CONFIG_BY_SSD_UUID) {  // no lookup of that kind
            EXPECT_EQ(0, Configs(c.kind, c.key));
        }
        // The cast keeps the subtraction signed, to match the int that Configs returns.
        EXPECT_EQ(3 - static_cast<int>(c.removed), Configs(QUEL_FCACHE_CONFIG_ALL, nullptr));
        const std::vector<Json::Value> journal = Journal();
        // A deletion that matched nothing is recorded as well, with removed 0.
        ASSERT_EQ(1u, journal.size());
        EXPECT_EQ("QUELFlashCacheConfigDelete", journal[0]["call"].asString());
        EXPECT_EQ(c.kind, journal[0]["kind"].asInt());
        EXPECT_EQ(c.key, journal[0]["key"].asString());
        EXPECT_EQ(c.removed, journal[0]["removed"].asUInt());
    }
    ResetError();
    // The kind that lists all configurations is not accepted for deleting, even with a key that
    // matches some.
    EXPECT_EQ(-1, QUELFlashCacheConfigDelete(QUEL_FCACHE_CONFIG_ALL, "/dev/md4"));
    EXPECT_EQ(static_cast<unsigned>(QLIBC_ERR_INVALID), QLIBCErrGet());
    EXPECT_EQ(-1, QUELFlashCacheConfigDelete(QUEL_FCACHE_CONFIG_BY_SSD_SPACE, nullptr));
}

TEST_F(StorageTest, AnSsdSpaceGoesWithItsArrayAndItsConfigurations) {
    SetStorage(kCaches);
    ASSERT_EQ(0, QUELSpaceSSDCacheDelete("/dev/md4"));
    const Json::Value state = State();
    // The space and the array beneath it share the name md4 but are separate entries, and both
    // have to go.
    EXPECT_FALSE(state["spaces"].isMember("/dev/md4"));
    EXPECT_FALSE(state["raids"].isMember("/dev/md4"));
    // Only the configuration of volume_3 on md6 is left; the two that named md4 went with it.
    EXPECT_EQ(1, Configs(QUEL_FCACHE_CONFIG_ALL, nullptr));
    ASSERT_EQ(1u, Journal().size());
    EXPECT_EQ(2u, Journal()[0]["flashcaches"].asUInt());

    // Taken after the successful deletion, to show that the refusals below leave the stored text
    // exactly as it is.
    const std::string before = node().ReadFile(kStorage);
    // A space that exists but is no SSD space, one already deleted, and one that never existed all
    // give the same error.
    for (const char* path : {"/dev/vg1/volume_1", "/dev/md4", "/dev/md9"}) {
        SCOPED_TRACE(path);
        ResetError();
        EXPECT_EQ(-1, QUELSpaceSSDCacheDelete(path));
        EXPECT_EQ(static_cast<unsigned>(QUEL_STORAGE_ERR_NOT_FOUND), QLIBCErrGet());
    }
    EXPECT_EQ(-1, QUELSpaceSSDCacheDelete(nullptr));
    EXPECT_EQ(before, node().ReadFile(kStorage));
    // The single entry is that of the first deletion; refused calls are not recorded.
    EXPECT_EQ(1u, Journal().size());
}

TEST_F(StorageTest, CacheInformationIsDeletedOnce) {
    SetStorage(kCaches);
    ASSERT_EQ(0, QLIBSpaceCacheInfoDelete("/dev/vg1/volume_2"));
    EXPECT_FALSE(State()["spaces"]["/dev/vg1/volume_2"].isMember("cache_info"));
    ResetError();
    // The space is still there, but its cache information is gone, so a repeated call fails
    // instead of succeeding with nothing to do.
    EXPECT_EQ(-1, QLIBSpaceCacheInfoDelete("/dev/vg1/volume_2"));
    EXPECT_EQ(static_cast<unsigned>(QUEL_STORAGE_ERR_NOT_FOUND), QLIBCErrGet());
    // volume_1 has a cache layer but no cache information; the two are kept apart.
    EXPECT_EQ(-1, QLIBSpaceCacheInfoDelete("/dev/vg1/volume_1"));
    EXPECT_EQ(-1, QLIBSpaceCacheInfoDelete("/dev/vg9"));
    EXPECT_EQ(-1, QLIBSpaceCacheInfoDelete(nullptr));
    const std::vector<Json::Value> journal = Journal();
    // Of the five calls only the first changed anything, and only it is recorded.
    ASSERT_EQ(1u, journal.size());
    EXPECT_EQ("QLIBSpaceCacheInfoDelete", journal[0]["call"].asString());
    EXPECT_EQ("/dev/vg1/volume_2", journal[0]["path"].asString());
}

TEST_F(StorageTest, TheCacheLayerGoesWithWhatOnlyItUsed) {
    SetStorage(kCaches);
    // md4 still caches volume_2: it stays.
    const SPACE_INFO one = Space("/dev/vg1/volume_1");
    // The last argument is the one journalled as fast_remove: 1 here and 0 for volume_3 below.
    ASSERT_EQ(0, QUELVSpaceDelete(&one, QUEL_VSPACE_LAYER_CACHE, 0, 0, 1));
    Json::Value state = State();
    EXPECT_FALSE(state["spaces"]["/dev/vg1/volume_1"].isMember("under_dev"));
    EXPECT_TRUE(state["spaces"].isMember("/dev/md4"));
    // The configuration of volume_1 goes with its layer, while the one of volume_2 keeps md4 in
    // use.
    EXPECT_EQ(0, Configs(QUEL_FCACHE_CONFIG_BY_REFERENCE, "/share/v1"));
    char path[64];
    // With the layer removed there is no device path left to ask for.
    EXPECT_EQ(-1, QUELVSpaceLayerPathGet(QUEL_VSPACE_LAYER_CACHE, "/share/v1", "/dev/vg1/volume_1",
                                         path, sizeof(path)));
    // md6 cached volume_3 alone: it goes with its array.
    const SPACE_INFO three = Space("/dev/vg1/volume_3");
    ASSERT_EQ(0, QUELVSpaceDelete(&three, QUEL_VSPACE_LAYER_CACHE, 0, 0, 0));
    state = State();
    EXPECT_FALSE(state["spaces"].isMember("/dev/md6"));
    EXPECT_FALSE(state["raids"].isMember("/dev/md6"));
    // md2 is the data array under the volumes, not part of the cache, so removing a layer leaves
    // it alone.
    EXPECT_TRUE(state["raids"].isMember("/dev/md2"));

    const std::vector<Json::Value> journal = Journal();
    ASSERT_EQ(2u, journal.size());
    EXPECT_EQ("QUELVSpaceDelete", journal[0]["call"].asString());
    EXPECT_EQ(1, journal[0]["fast_remove"].asInt());
    // ssd_spaces names the SSD spaces removed along with the layer: none in the first call, md6 in
    // the second.
    EXPECT_EQ(0u, journal[0]["ssd_spaces"].size());
    EXPECT_EQ(0, journal[1]["fast_remove"].asInt());
    ASSERT_EQ(1u, journal[1]["ssd_spaces"].size());
    EXPECT_EQ("/dev/md6", journal[1]["ssd_spaces"][0].asString());

    // No layer any more, another kind, reserved arguments not 0.
    const std::string before = node().ReadFile(kStorage);
    ResetError();
    // The layer of volume_1 was removed above; a second removal is an error.
    EXPECT_EQ(-1, QUELVSpaceDelete(&one, QUEL_VSPACE_LAYER_CACHE, 0, 0, 0));
    EXPECT_EQ(static_cast<unsigned>(QUEL_STORAGE_ERR_NOT_FOUND), QLIBCErrGet());
    // volume_2 still has its cache layer, so the refusals below come from the arguments and not
    // from a missing layer.
    const SPACE_INFO two = Space("/dev/vg1/volume_2");
    EXPECT_EQ(-1, QUELVSpaceDelete(&two, 2, 0, 0, 0));
    EXPECT_EQ(-1, QUELVSpaceDelete(&two, QUEL_VSPACE_LAYER_CACHE, 1, 0, 0));
    EXPECT_EQ(-1, QUELVSpaceDelete(nullptr, QUEL_VSPACE_LAYER_CACHE, 0, 0, 0));
    EXPECT_EQ(before, node().ReadFile(kStorage));
    EXPECT_EQ(2u, Journal().size());
}

}  // namespace
