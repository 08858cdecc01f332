// Storage library stand-in: SSD-cache configurations and their lookups, the SSD space that caches
// a space, and the cache layer of the virtual-space library.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <quelplatform/qlibc.h>
#include <quelplatform/storage.h>

#include "storage_support.h"

using quelha_test::StorageTest;

namespace {

// The tests load a node state given as JSON through SetStorage, query it with the C calls, and
// check return codes, lists and the error left in QLIBCErrGet. The state is joined by path: a
// flashcaches entry names the cached space and its SSD space, the SSD space is looked up in
// spaces, and that record names its raids. The first entry resolves all the way, the second points
// at /dev/md30, which is in no table, and the third at /dev/md5, which is a raid but not a space.
// Lists that a call returns are freed by the test with the matching free call.
const char kCaches[] = R"({
  "raids": {"/dev/md3": {"level": 1, "status": 1}, "/dev/md5": {"status": 4}},
  "spaces": {
    "/dev/vg1/volume_1": {"reference_path": "/dev/vg1/volume_1", "type": 1},
    "/dev/vg1/volume_2": {"reference_path": "/dev/vg1/volume_2", "type": 1,
                          "cache_capable": false},
    "/dev/vg2/lun_1": {"type": 2},
    "/dev/md3": {"type": 8, "raids": ["/dev/md3"]},
    "/dev/vg1": {"type": 4}
  },
  "flashcaches": [
    {"ssd_space_path": "/dev/md3", "ssd_space_uuid": "aa01", "space_path": "/dev/vg1/volume_1",
     "space_uuid": "5e4b", "reference_path": "/dev/vg1/volume_1", "cache_mode": 2,
     "skip_seq_io": 1, "ssd_id": "ssd_1", "ssd_list": "1-3,1-4", "cache_size": 480103981056,
     "cache_version": 2, "cache_dev": "/dev/mapper/cachedev_1"},
    {"ssd_space_path": "/dev/md30", "space_path": "/dev/vg2/lun_1",
     "reference_path": "/dev/vg1/volume_1x"},
    {"ssd_space_path": "/dev/md5", "space_path": "/dev/vg1/volume_2"}
  ]
})";

// Walks the next links and only reads, so the caller still owns the list and must free it
// afterwards. A null list gives an empty vector, which lets a lookup without matches be compared
// with an empty expectation. The "(null)" text is there because building a std::string from a null
// pointer is undefined.
std::vector<std::string> SsdPaths(const FLASHCACHE_CONFIG* list) {
    std::vector<std::string> paths;
    for (; list != nullptr; list = list->next) {
        paths.push_back(list->szSSDSpacePath != nullptr ? list->szSSDSpacePath : "(null)");
    }
    return paths;
}

TEST_F(StorageTest, CacheConfigurationsAreLookedUpByExactKeys) {
    SetStorage(kCaches);
    FLASHCACHE_CONFIG* list = nullptr;
    // The return value is the number of entries, and the list keeps the order of the JSON array,
    // on which the next-based checks below depend.
    ASSERT_EQ(3, QUELFlashCacheConfigGet(QUEL_FCACHE_CONFIG_ALL, nullptr, &list));
    EXPECT_EQ((std::vector<std::string>{"/dev/md3", "/dev/md30", "/dev/md5"}), SsdPaths(list));
    const FLASHCACHE_CONFIG* c = list;
    EXPECT_STREQ("aa01", c->szSSDSpaceUUID);
    EXPECT_STREQ("5e4b", c->szSpaceUUID);
    EXPECT_STREQ("/dev/vg1/volume_1", c->szSpacePath);
    EXPECT_STREQ("/dev/vg1/volume_1", c->szReferencePath);
    EXPECT_EQ(2, c->cacheMode);
    EXPECT_EQ(1, c->skipSeqIO);
    EXPECT_STREQ("ssd_1", c->szSSDId);
    EXPECT_STREQ("1-3,1-4", c->szSSDList);
    EXPECT_EQ(480103981056ull, c->ullCacheSize);
    EXPECT_EQ(2, c->cacheVersion);
    // What an entry does not hold is no text at all.
    EXPECT_EQ(nullptr, c->next->szSSDSpaceUUID);
    // The third entry, /dev/md5, has no reference_path in the JSON.
    EXPECT_EQ(nullptr, c->next->next->szReferencePath);
    QUELFlashCacheConfigFree(list);

    struct Case {
        int kind;
        const char* key;
        std::vector<std::string> found;
    };
    // Each key sits close to another value in the state: /dev/md3 is a prefix of /dev/md30, and
    // volume_1 of volume_1x, so a prefix comparison would return two entries instead of one. The
    // empty reference must find nothing, even though the third entry has no reference_path that
    // could be mistaken for an empty one.
    const Case cases[] = {
        {QUEL_FCACHE_CONFIG_BY_SSD_SPACE, "/dev/md3", {"/dev/md3"}},
        {QUEL_FCACHE_CONFIG_BY_SSD_SPACE, "/dev/md", {}},
        {QUEL_FCACHE_CONFIG_BY_REFERENCE, "/dev/vg1/volume_1", {"/dev/md3"}},
        {QUEL_FCACHE_CONFIG_BY_REFERENCE, "", {}},
    };
    for (const Case& k : cases) {
        // The previous round freed its list, so the pointer is cleared before it is used again.
        list = nullptr;
        EXPECT_EQ(static_cast<int>(k.found.size()), QUELFlashCacheConfigGet(k.kind, k.key, &list))
            << k.key;
        EXPECT_EQ(k.found, SsdPaths(list));
        QUELFlashCacheConfigFree(list);
    }
    ResetError();
    // Kind 4 is refused although its key would match by SSD space. A keyed kind needs a key, and
    // even the kind that ignores the key needs somewhere to put the list.
    EXPECT_EQ(-1, QUELFlashCacheConfigGet(4, "/dev/md3", &list));
    EXPECT_EQ(-1, QUELFlashCacheConfigGet(QUEL_FCACHE_CONFIG_BY_SSD_SPACE, nullptr, &list));
    EXPECT_EQ(-1, QUELFlashCacheConfigGet(QUEL_FCACHE_CONFIG_ALL, nullptr, nullptr));
    EXPECT_EQ(QLIBC_ERR_INVALID, QLIBCErrGet());
}

TEST_F(StorageTest, TheSsdSpaceOfACachedSpace) {
    SetStorage(kCaches);
    SPACE_INFO* ssd = nullptr;
    // The lookup goes from volume_1 through its flashcaches entry to the space /dev/md3, whose
    // raids member leads to the raid record with status 1.
    ASSERT_EQ(1, QUELSpaceSSDCacheInfoGet("/dev/vg1/volume_1", &ssd));
    EXPECT_STREQ("/dev/md3", ssd->szPath);
    EXPECT_EQ(static_cast<unsigned>(QUEL_SPACE_TYPE_SSD), ssd->spaceType);
    ASSERT_NE(nullptr, ssd->raidList);
    EXPECT_STREQ("/dev/md3", ssd->raidList->szPath);
    EXPECT_EQ(1u, ssd->raidList->status);
    QUELSpaceInfoFree(ssd);
    // An SSD space the node does not have, a space without a cache.
    for (const char* path : {"/dev/vg2/lun_1", "/dev/vg1/volume_3", "/dev/vg1/volume_2"}) {
        // A marker that is never dereferenced: finding null afterwards proves that the failing
        // call wrote the output itself.
        ssd = reinterpret_cast<SPACE_INFO*>(0x1);
        ResetError();
        // The three paths fail at different steps: lun_1 has a cache entry but its /dev/md30 is
        // not a space, volume_3 has no cache entry, and volume_2 names /dev/md5, which is listed
        // only as a raid.
        EXPECT_EQ(-1, QUELSpaceSSDCacheInfoGet(path, &ssd)) << path;
        EXPECT_EQ(nullptr, ssd);
        EXPECT_EQ(QUEL_STORAGE_ERR_NOT_FOUND, QLIBCErrGet());
    }
    EXPECT_EQ(-1, QUELSpaceSSDCacheInfoGet(nullptr, &ssd));
    // An object where the array belongs is reported as a bad file, not as a space without a cache.
    SetStorage(R"({"flashcaches": {}})");
    EXPECT_EQ(-1, QUELSpaceSSDCacheInfoGet("/dev/vg1/volume_1", &ssd));
    EXPECT_EQ(QLIBC_ERR_FILE, QLIBCErrGet());
}

TEST_F(StorageTest, WhichSpaceCanCarryACacheAndTheCacheLayersDevice) {
    SetStorage(kCaches);
    struct Case {
        const char* path;
        int action;
        int kind;
        int can;
    };
    // Only action 4 with kind 1 yields 1 here, and only for the spaces of type 1 and 2. Both of
    // those already have a flashcaches entry, so an existing cache does not turn the answer to 0.
    // The other spaces fail on cache_capable being false, on type 4 or 8, or on not being there.
    const Case cases[] = {
        {"/dev/vg1/volume_1", 4, 1, 1}, {"/dev/vg2/lun_1", 4, 1, 1},
        {"/dev/vg1/volume_2", 4, 1, 0}, {"/dev/vg1", 4, 1, 0},
        {"/dev/md3", 4, 1, 0},          {"/dev/none", 4, 1, 0},
        {"/dev/vg1/volume_1", 3, 1, 0}, {"/dev/vg1/volume_1", 4, 2, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.can, QUELVSpaceCanDo(c.path, c.action, c.kind, 0))
            << c.path << " " << c.action << " " << c.kind;
    }
    char dev[128];
    EXPECT_EQ(
        0, QUELVSpaceLayerPathGet(1, "/dev/vg1/volume_1", "/dev/vg1/volume_1", dev, sizeof(dev)));
    EXPECT_STREQ("/dev/mapper/cachedev_1", dev);
    ResetError();
    // The second entry has exactly this reference and space, but it holds no cache_dev, so there
    // is no device to return.
    EXPECT_EQ(-1,
              QUELVSpaceLayerPathGet(1, "/dev/vg1/volume_1x", "/dev/vg2/lun_1", dev, sizeof(dev)));
    EXPECT_EQ(QUEL_STORAGE_ERR_NOT_FOUND, QLIBCErrGet());
    // The device path takes 22 characters and a terminator, 23 bytes in all. A buffer of 5 is
    // refused as a bad argument rather than filled with a cut path.
    EXPECT_EQ(-1, QUELVSpaceLayerPathGet(1, "/dev/vg1/volume_1", "/dev/vg1/volume_1", dev, 5));
    EXPECT_EQ(QLIBC_ERR_INVALID, QLIBCErrGet());
    EXPECT_EQ(
        -1, QUELVSpaceLayerPathGet(2, "/dev/vg1/volume_1", "/dev/vg1/volume_1", dev, sizeof(dev)));
}

}  // namespace
