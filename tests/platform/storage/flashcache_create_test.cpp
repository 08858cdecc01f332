// Storage library stand-in: SSD spaces created over new arrays of SSDs, configurations stored and
// read back, the statistics and sysctls of a cache, a space's cache information, the space that
// holds a disk, and the cache and HA layers of a space.
#include <gtest/gtest.h>

#include <string.h>

#include <string>

#include <json/json.h>

#include <quelplatform/qlibc.h>
#include <quelplatform/storage.h>

#include "storage_support.h"

using quelha_test::StorageTest;

namespace {

// volume_1 on md2 without a cache; two SSDs outside any array, one SSD in md5.
const char kNodeWithSsds[] = R"({
  "disks": {
    "1-1": {"dev": "/dev/sda", "size": 4000787030016},
    "1-3": {"dev": "/dev/sdc", "size": 480103981056},
    "1-4": {"dev": "/dev/sdd", "size": 240051990528},
    "1-5": {"dev": "/dev/sde", "size": 240051990528}
  },
  "raids": {
    "/dev/md2": {"level": 2, "members": [{"dev": "/dev/sda3"}]},
    "/dev/md5": {"level": 64, "members": [{"dev": "/dev/sde3"}]}
  },
  "spaces": {
    "/dev/vg1/volume_1": {"reference_path": "/share/v1", "type": 1, "raids": ["/dev/md2"],
                          "uuid": "u-v1", "ha_layer": false},
    "/dev/md5": {"type": 8, "raids": ["/dev/md5"]}
  }
})";

// Fills a zeroed record with the path and the reference path, the two fields the layer calls in
// these tests are given. Each copy stops one byte short of its field, so the zero fill leaves a
// terminator.
SPACE_INFO Space(const char* path, const char* reference) {
    SPACE_INFO space;
    memset(&space, 0, sizeof(space));
    strncpy(space.szPath, path, sizeof(space.szPath) - 1);
    strncpy(space.szReferencePath, reference, sizeof(space.szReferencePath) - 1);
    return space;
}

// Builds the request for a mirror that caches the space with UUID u-v1. The disk list is stored as
// a pointer and not copied, so the caller must keep it alive until the creation has returned and
// free it afterwards.
SSD_CACHE_CREATE_INPUT Input(const char* asked, PQLIBSZLIST disks) {
    SSD_CACHE_CREATE_INPUT input;
    memset(&input, 0, sizeof(input));
    input.raidLevel = QUEL_RAID_LEVEL_1;
    input.pDiskList = disks;
    strncpy(input.szSpaceUUID, "u-v1", sizeof(input.szSpaceUUID) - 1);
    strncpy(input.szPath, asked, sizeof(input.szPath) - 1);
    input.cacheMode = 1;
    return input;
}

// Makes a heap copy of a literal, for the string fields of a configuration that is later released
// as a whole by QUELFlashCacheConfigFree.
char* Dup(const char* text) {
    return strdup(text);
}

}  // namespace

// Creates the same two-disk mirror for different asked paths and then tries the requests that must
// be refused. The path written to the output buffer tells which array was really made, and that
// name is used to find the new entries in the description.
TEST_F(StorageTest, AnSsdSpaceIsCreatedAtTheAskedPathOrTheFirstFreeArray) {
    struct Case {
        const char* asked;
        const char* made;
    };
    // md3 is unused and is taken as asked. md5 already names an array, so the new one gets the
    // lowest unused number instead, md0.
    const Case cases[] = {{"/dev/md3", "/dev/md3"}, {"/dev/md5", "/dev/md0"}, {"", "/dev/md0"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.asked);
        // Each case starts from the node without the new array, so the array made by one case does
        // not take the name expected by the next.
        SetStorage(kNodeWithSsds);
        node().Remove("/.platform/storage.log");
        PQLIBSZLIST disks = QLIBCSzListAlloc(4);
        ASSERT_LE(0, QLIBCSzListPush(&disks, "/dev/sdc"));
        ASSERT_LE(0, QLIBCSzListPush(&disks, "/dev/sdd"));
        const SSD_CACHE_CREATE_INPUT input = Input(c.asked, disks);
        char path[128] = {0};
        ASSERT_EQ(0, QUELSpaceSSDCacheCreate(&input, path, sizeof(path)));
        QLIBCSzListFree(disks);
        EXPECT_STREQ(c.made, path);
        const Json::Value state = State();
        // 8 is the type that md5, the SSD space already on the node, has in the description.
        EXPECT_EQ(8u, state["spaces"][c.made]["type"].asUInt());
        const Json::Value& array = state["raids"][c.made];
        // The members are the third partitions of the disks, in the order of the list: sdc gives
        // sdc3 and sdd gives sdd3.
        EXPECT_EQ("/dev/sdc3", array["members"][0]["dev"].asString());
        EXPECT_EQ("/dev/sdd3", array["members"][1]["dev"].asString());
        // A mirror holds no more than its smallest disk: of 480103981056 and 240051990528 bytes
        // the second is the size.
        EXPECT_EQ(240051990528u, array["size"].asUInt64());
        // Reads the new space back through the library as well, to show that the stored entry is
        // complete enough to yield an array with a status.
        SPACE_INFO* record = nullptr;
        ASSERT_EQ(1, QUELSpaceInfoGet(c.made, &record));
        ASSERT_NE(nullptr, record->raidList);
        EXPECT_EQ(static_cast<unsigned>(QUEL_RAID_STATUS_NORMAL), record->raidList->status);
        QUELSpaceInfoFree(record);
        ASSERT_EQ(1u, Journal().size());
        EXPECT_EQ("QUELSpaceSSDCacheCreate", Journal()[0]["call"].asString());
    }
    // A disk in an array, named twice, or unknown; no disks; a bad asked path.
    for (const char* disk : {"/dev/sde", "/dev/sdc /dev/sdc", "/dev/sdz", "", "bad"}) {
        SCOPED_TRACE(disk);
        SetStorage(kNodeWithSsds);
        node().Remove("/.platform/storage.log");
        PQLIBSZLIST disks = QLIBCSzListAlloc(4);
        // One string holds a whole disk list, split at blanks: "/dev/sdc /dev/sdc" becomes two
        // entries that name the same disk.
        ASSERT_LE(0, QLIBCSzListSplit(&disks, disk, " "));
        const SSD_CACHE_CREATE_INPUT input =
            Input(strcmp(disk, "bad") == 0 ? "/dev/sdc" : "/dev/md3", disks);
        char path[128] = {0};
        EXPECT_EQ(-1, QUELSpaceSSDCacheCreate(&input, path, sizeof(path)));
        QLIBCSzListFree(disks);
        EXPECT_TRUE(Journal().empty());
    }
}

// Follows one configuration through its life: stored, used for a cache layer, copied into the
// space's cache information, stored again with a change, read back through the lookups, and
// finally left without its layer. The steps build on each other, so their order matters.
TEST_F(StorageTest, AStoredConfigurationCarriesTheCacheLayerAndItsStatistics) {
    SetStorage(kNodeWithSsds);
    FLASHCACHE_CONFIG* config = QUELFlashCacheConfigAlloc();
    ASSERT_NE(nullptr, config);
    // The SSD space, the cached space and its reference path together tie the configuration to
    // volume_1; the lookups below search by these values.
    config->szSSDSpacePath = Dup("/dev/md5");
    config->szSpacePath = Dup("/dev/vg1/volume_1");
    config->szReferencePath = Dup("/share/v1");
    config->szState = Dup("normal");
    config->skipSeqIO = 1;
    config->option3 = 1;
    config->stateCode = 3;
    config->ullCacheSize = 1ull << 40;
    // Stored before the layer is created, so that there is an entry in which the layer can record
    // its cache device.
    ASSERT_EQ(0, QUELFlashCacheConfigSet(config));
    const SPACE_INFO space = Space("/dev/vg1/volume_1", "/share/v1");
    ASSERT_EQ(0, QUELVSpaceCreate(&space, QUEL_VSPACE_LAYER_CACHE, config, nullptr, 0));
    char message[128] = {0};
    // A space takes one cache layer at a time. The second attempt fails and writes the reason to
    // the message buffer; the first call passed no buffer at all.
    EXPECT_EQ(-1, QUELVSpaceCreate(&space, QUEL_VSPACE_LAYER_CACHE, config, message, 128));
    EXPECT_STREQ("the space has a cache layer", message);
    ASSERT_EQ(0, QLIBSpaceCacheInfoSet(&space, config));
    // Stored again: replaced, keeping its cache device.
    config->skipSeqIO = 0;
    ASSERT_EQ(0, QUELFlashCacheConfigSet(config));
    // The configuration can go now: what follows reads the stored description and not this object.
    QUELFlashCacheConfigFree(config);

    Json::Value state = State();
    // Storing a configuration for the same space twice leaves one entry, not two.
    ASSERT_EQ(1u, state["flashcaches"].size());
    EXPECT_EQ("/dev/mapper/cachedev_1", state["flashcaches"][0]["cache_dev"].asString());
    // The space and its configuration name the same cache device, which links the two.
    EXPECT_EQ("/dev/mapper/cachedev_1",
              state["spaces"]["/dev/vg1/volume_1"]["under_dev"].asString());
    EXPECT_EQ("/dev/md5",
              state["spaces"]["/dev/vg1/volume_1"]["cache_info"]["ssd_space_path"].asString());

    FLASHCACHE_CONFIG* read = nullptr;
    ASSERT_EQ(1, QUELFlashCacheConfigTmpGet(QUEL_FCACHE_CONFIG_BY_SSD_SPACE, "/dev/md5", &read));
    // 0 comes from the second store, while the option and the state below were set before the
    // first and kept their values.
    EXPECT_EQ(0, read->skipSeqIO);
    EXPECT_EQ(1, read->option3);
    EXPECT_EQ(3, read->stateCode);
    EXPECT_STREQ("normal", read->szState);
    QUELFlashCacheConfigFree(read);
    // Reset after the free, so that the null found below shows that a lookup without a match hands
    // out no list.
    read = nullptr;
    EXPECT_EQ(0, QUELFlashCacheConfigTmpGet(QUEL_FCACHE_CONFIG_BY_SSD_SPACE, "/dev/md9", &read));
    EXPECT_EQ(nullptr, read);

    FLASHCACHE_STAT stat;
    // The statistics go into a caller's structure, so unlike the configurations there is nothing
    // to free.
    ASSERT_EQ(1, QUELFlashCacheStatGet(QUEL_FCACHE_CONFIG_BY_SSD_SPACE, "/dev/md5", &stat));
    EXPECT_STREQ("/dev/vg1/volume_1", stat.szUnderSpacePath);
    EXPECT_EQ(0, QUELFlashCacheStatGet(QUEL_FCACHE_CONFIG_BY_SSD_SPACE, "/dev/md9", &stat));
    // Statistics are not looked up by reference path: the key matches a stored configuration, and
    // still the result is -1 and not 0.
    EXPECT_EQ(-1, QUELFlashCacheStatGet(QUEL_FCACHE_CONFIG_BY_REFERENCE, "/share/v1", &stat));
    // Kind 0: whether the node has any cache at all, the key not read.
    ASSERT_EQ(1, QUELFlashCacheStatGet(QUEL_FCACHE_CONFIG_ALL, nullptr, &stat));
    EXPECT_STREQ("/dev/md5", stat.szSSDSpacePath);
    EXPECT_STREQ("/dev/vg1/volume_1", stat.szUnderSpacePath);

    // The sysctl names known devices only.
    EXPECT_EQ(0, QUELFlashCacheDoSysctlSet(2, 1024, "/dev/md5", "/dev/vg1/volume_1"));
    // The value is kept with the configuration of the cache that the two devices identify.
    EXPECT_EQ(1024, State()["flashcaches"][0]["sysctl"]["value"].asInt());
    ResetError();
    // Both devices have to be known: first the SSD space is wrong, then the cached space.
    EXPECT_EQ(-1, QUELFlashCacheDoSysctlSet(2, 0, "/dev/md6", "/dev/vg1/volume_1"));
    EXPECT_EQ(static_cast<unsigned>(QUEL_STORAGE_ERR_NOT_FOUND), QLIBCErrGet());
    EXPECT_EQ(-1, QUELFlashCacheDoSysctlSet(2, 0, "/dev/md5", "/dev/vg1/volume_9"));
    EXPECT_EQ(-1, QUELFlashCacheDoSysctlSet(2, 0, "", "/dev/vg1/volume_1"));

    // The wrapper takes only the layer off.
    ASSERT_EQ(0, QUELVSpaceWrapperDelete(QUEL_VSPACE_LAYER_CACHE, &space, nullptr, 0));
    // The earlier state was a copy from before the removal, so it has to be read again.
    state = State();
    EXPECT_FALSE(state["spaces"]["/dev/vg1/volume_1"].isMember("under_dev"));
    // The configuration stays and loses only its cache device.
    EXPECT_FALSE(state["flashcaches"][0].isMember("cache_dev"));
    // No space uses md5 as a cache any more, yet it stays; QUELVSpaceDelete, by contrast, takes an
    // unused SSD space along.
    EXPECT_TRUE(state["spaces"].isMember("/dev/md5"));
    // With the layer already off, the wrapper fails too.
    EXPECT_EQ(-1, QUELVSpaceWrapperDelete(QUEL_VSPACE_LAYER_CACHE, &space, nullptr, 0));
}

// Loads the HA layer and watches the answer of QUELVSpaceCanDo change, then searches the listed
// spaces for the one that holds a given disk.
TEST_F(StorageTest, TheHaLayerIsLoadedAndTheHolderOfADiskFound) {
    SetStorage(kNodeWithSsds);
    EXPECT_EQ(
        0, QUELVSpaceCanDo("/dev/vg1/volume_1", QUEL_VSPACE_ACTION_CARRY, QUEL_VSPACE_LAYER_HA, 0));
    const SPACE_INFO space = Space("/dev/vg1/volume_1", "/share/v1");
    // Loading turns the answer for the HA layer from 0, as ha_layer is false in the description,
    // to 1.
    ASSERT_EQ(0, QUELVSpaceLoad(&space, QUEL_VSPACE_LAYER_HA, 0, 0, 0));
    EXPECT_EQ(
        1, QUELVSpaceCanDo("/dev/vg1/volume_1", QUEL_VSPACE_ACTION_CARRY, QUEL_VSPACE_LAYER_HA, 0));
    const SPACE_INFO missing = Space("/dev/vg1/volume_9", "/share/v9");
    // Fails for a space the node does not have and, below, for the cache layer on a space it does
    // have.
    EXPECT_EQ(-1, QUELVSpaceLoad(&missing, QUEL_VSPACE_LAYER_HA, 0, 0, 0));
    EXPECT_EQ(-1, QUELVSpaceLoad(&space, QUEL_VSPACE_LAYER_CACHE, 0, 0, 0));

    SPACE_INFO* all = nullptr;
    ASSERT_EQ(2, QUELSpaceInfoEnum(31, &all));
    const SPACE_INFO* found = nullptr;
    // The search goes by disk while the arrays list partitions: sde matches the member sde3 of
    // md5.
    ASSERT_EQ(1, QUELSpaceInfoSearch(all, "/dev/sde", &found));
    EXPECT_STREQ("/dev/md5", found->szPath);
    // sdc is a disk of the node but in no array. The result is 0, and the pointer left from the
    // previous search is set to null.
    EXPECT_EQ(0, QUELSpaceInfoSearch(all, "/dev/sdc", &found));
    EXPECT_EQ(nullptr, found);
    // "/dev/sd" is no disk of any member.
    EXPECT_EQ(0, QUELSpaceInfoSearch(all, "/dev/sd", &found));
    EXPECT_EQ(-1, QUELSpaceInfoSearch(all, nullptr, &found));
    // Only the enumerated list is freed; found is never freed on its own.
    QUELSpaceInfoFree(all);
}
