// Growing a replicated space and setting its metadata across the two nodes, each request handled
// by the passive's receiver and its answer by the active's: after a creation exchange has given
// the passive the active's spaces, the platform changes a space on the active and the operation
// makes the passive's storage follow (disks added to the pool's array, the pool grown into
// unallocated room, a volume resized, its metadata set), with the operation's success value on
// both nodes.
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <gtest/gtest.h>

#include <string.h>

#include <algorithm>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <json/json.h>

#include <quelha/ha_dc_status.h>
#include <quelha/ha_drbd.h>
#include <quelha/ha_space_expand.h>
#include <quelha/ha_space_remote.h>
#include <quelplatform/hacore.h>
#include <quelplatform/qlibc.h>
#include <quelplatform/storage.h>
#include <quelplatform/storage_expand.h>

#include "block_device_support.h"
#include "drbd_support.h"
#include "node_root.h"
#include "received_spaces.h"
#include "space_pair.h"
#include "two_node.h"

namespace {

using quelha_test::TwoNodeHarness;

const char kPool[] = "/dev/vg1";
const char kVolume[] = "/dev/vg1/volume_1";

// The passive's storage: the active's disks in the same bays under other device names, a system
// array outside those disks, nothing else.
const char kPassiveDisks[] = R"({
  "disks": {
    "1-1": {"dev": "/dev/sdf", "size": 2000398934016, "protocol": 1, "layout": 3,
            "partitions": {"3": {"start": 4848615424, "size": 1995550236160}}},
    "1-2": {"dev": "/dev/sdg", "size": 2000398934016, "protocol": 1, "layout": 3,
            "partitions": {"3": {"start": 4848615424, "size": 1995550236160}}},
    "1-3": {"dev": "/dev/sdh", "size": 2000398934016, "protocol": 1, "layout": 3,
            "partitions": {"3": {"start": 4848615424, "size": 1995550236160}}},
    "1-4": {"dev": "/dev/sdi", "size": 2000398934016, "protocol": 1, "layout": 3,
            "partitions": {"3": {"start": 4848615424, "size": 1995550236160}}},
    "2-1": {"dev": "/dev/sdj", "kind": 2, "size": 2000398934016, "protocol": 2, "layout": 3,
            "partitions": {"3": {"start": 4848615424, "size": 1995550236160}}}
  },
  "raids": {"/dev/md0": {"level": 1, "status": 1, "members": []}},
  "system_raids": {"root": "/dev/md0"},
  "pools": {}, "spaces": {}
})";

Json::Value Parse(const std::string& text) {
    Json::Value value;
    Json::CharReaderBuilder builder;
    std::string errors;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    EXPECT_TRUE(reader->parse(text.data(), text.data() + text.size(), &value, &errors)) << errors;
    return value;
}

Json::Value StorageOf(const quelha_test::NodeRoot& node) {
    return Parse(node.ReadFile("/.platform/storage.json"));
}

void WriteStorage(const quelha_test::NodeRoot& node, const Json::Value& storage) {
    node.WriteFile("/.platform/storage.json",
                   Json::writeString(Json::StreamWriterBuilder(), storage));
}

// The active's spaces with the data partitions of its disks and a system array outside them.
std::string ActiveStorage() {
    Json::Value storage = Parse(quelha_test::kActiveSpaces);
    for (const std::string& bay : storage["disks"].getMemberNames()) {
        Json::Value& partitions = storage["disks"][bay]["partitions"];
        partitions["3"]["start"] = Json::UInt64(4848615424ull);
        partitions["3"]["size"] = Json::UInt64(1995550236160ull);
    }
    const Json::UInt64 member = storage["raids"]["/dev/md2"]["min_member_size"].asUInt64();
    storage["raids"]["/dev/md2"]["size"] = 2 * member;
    storage["spaces"]["/dev/vg1"]["size"] = 2 * member;
    storage["raids"]["/dev/md0"]["level"] = 1;
    storage["raids"]["/dev/md0"]["status"] = 1;
    storage["raids"]["/dev/md0"]["members"] = Json::Value(Json::arrayValue);
    storage["system_raids"]["root"] = "/dev/md0";
    return Json::writeString(Json::StreamWriterBuilder(), storage);
}

// The space of a node known by the reference path (its state entry).
Json::Value SpaceByReference(const quelha_test::NodeRoot& node, const std::string& reference) {
    const Json::Value storage = StorageOf(node);
    for (const std::string& key : storage["spaces"].getMemberNames()) {
        const Json::Value& space = storage["spaces"][key];
        const std::string ref =
            space["reference_path"].isString() ? space["reference_path"].asString() : key;
        if (ref == reference) {
            Json::Value found = space;
            found["path"] = key;
            return found;
        }
    }
    return Json::Value();
}

std::vector<std::string> MembersOf(const quelha_test::NodeRoot& node, const std::string& array) {
    std::vector<std::string> members;
    const Json::Value storage = StorageOf(node);
    for (const Json::Value& member : storage["raids"][array]["members"]) {
        members.push_back(member["dev"].isString() ? member["dev"].asString() : "");
    }
    std::sort(members.begin(), members.end());
    return members;
}

struct SpaceFree {
    void operator()(SPACE_INFO* space) const { QUELSpaceInfoFree(space); }
};

class SpaceExpandPairTest : public quelha_test::TwoNodeTest {
  protected:
    void SetUp() override {
        TwoNodeTest::SetUp();
        if (IsSkipped()) {
            return;
        }
        for (quelha_test::NodeRoot* node : {&a(), &b()}) {
            node->SetNodeField("running", true);
            node->SetNodeField("ha_status", HA_STATUS_HEALTHY);
            node->SetNodeField("remote", "status", HA_NODE_STATUS_ONLINE);
            node->MakeDir("/tmp/ha");
            node->MakeDir(HA_DRBD_RESOURCE_DIR);
            node->MakeDir("/dev");
        }
        a().SetNodeField("active", true);
        quelha_test::InstallDrbdTools(a());
        ASSERT_TRUE(quelha_test::MakeBlockDevices(
            a(), {"/dev/sda", "/dev/sdb", "/dev/sdc", "/dev/sdd", "/dev/sde"}, 200));
        ASSERT_TRUE(quelha_test::MakeBlockDevices(
            b(), {"/dev/sdf", "/dev/sdg", "/dev/sdh", "/dev/sdi", "/dev/sdj"}, 220));
        a().WriteFile("/.platform/storage.json", ActiveStorage());
        b().WriteFile("/.platform/storage.json", kPassiveDisks);
        // The creation exchange gives the passive the active's spaces.
        ASSERT_EQ(QUELHAConstructRemote(nullptr, HA_DC_CONSTRUCT_CREATE, 1), 22u);
        ASSERT_TRUE(TwoNodeHarness::WaitForJournal(a(), 5));
        ASSERT_TRUE(TwoNodeHarness::WaitForJournal(b(), 5));
        ASSERT_FALSE(SpaceByReference(b(), kVolume).isNull());
        // The new pool has come up on the passive (state 1, ready to grow).
        Json::Value storage = StorageOf(b());
        storage["spaces"][SpaceByReference(b(), kPool)["path"].asString()]["state"] = 1;
        WriteStorage(b(), storage);
    }
    unsigned DcStatus(const quelha_test::NodeRoot& node) {
        return quelha_test::SpaceDcStatusOf(node, a());
    }
    // A's current record of the space.
    std::unique_ptr<SPACE_INFO, SpaceFree> Record(const char* path) {
        SPACE_INFO* space = nullptr;
        EXPECT_EQ(QUELSpaceInfoGet(path, &space), 1) << path;
        return std::unique_ptr<SPACE_INFO, SpaceFree>(space);
    }
};

TEST_F(SpaceExpandPairTest, AddedDiskJoinsThePassivesArrayToo) {
    ASSERT_EQ(MembersOf(b(), "/dev/md2"),
              (std::vector<std::string>{"/dev/sdf3", "/dev/sdg3", "/dev/sdj3"}));
    auto pool = Record(kPool);
    ASSERT_TRUE(pool);
    RAID_INFO* raid = nullptr;
    ASSERT_EQ(RAIDInfoGet("/dev/md2", &raid), 0);
    std::unique_ptr<RAID_INFO, void (*)(RAID_INFO*)> raidHeld(raid, RAIDInfoFree);
    PQLIBSZLIST disks = QLIBCSzListAlloc(1);
    ASSERT_EQ(QLIBCSzListPush(&disks, "/dev/sde"), 0);
    std::unique_ptr<QLIBSZLIST, void (*)(QLIBSZLIST*)> disksHeld(disks, QLIBCSzListFree);
    SPACE_ADDDISK_INPUT request;
    memset(&request, 0, sizeof(request));
    request.pSpace = pool.get();
    request.pRaid = raid;
    request.pDiskList = disks;
    request.keepOnline = 1;
    // The platform adds the disk on the active first.
    ASSERT_EQ(QUELSpaceExpand(&request), 0);
    ASSERT_EQ(MembersOf(a(), "/dev/md2"),
              (std::vector<std::string>{"/dev/sda3", "/dev/sdb3", "/dev/sdd3", "/dev/sde3"}));

    EXPECT_EQ(QUELHASpaceExpandAdddisk(&request), 0);
    EXPECT_EQ(MembersOf(b(), "/dev/md2"),
              (std::vector<std::string>{"/dev/sdf3", "/dev/sdg3", "/dev/sdi3", "/dev/sdj3"}));
    EXPECT_EQ(DcStatus(a()), 19u);
    EXPECT_EQ(DcStatus(b()), 19u);
    EXPECT_EQ(b().ReadFile("/tmp/ha/ha_space_dc_type"), "constructType=7\n");
    // The RAID info set went to the passive at the close.
    EXPECT_TRUE(a().Exists("/tmp/ha/info_md.local"));
}

TEST_F(SpaceExpandPairTest, PoolGrowsIntoUnallocatedRoomOnBothNodes) {
    const Json::UInt64 grown = 3ull * 1995550236160ull;
    for (quelha_test::NodeRoot* node : {&a(), &b()}) {
        Json::Value storage = StorageOf(*node);
        storage["raids"]["/dev/md2"]["size_after_expansion"] = grown;
        WriteStorage(*node, storage);
    }
    auto pool = Record(kPool);
    ASSERT_TRUE(pool);
    SPACE_EXPAND_INPUT request;
    memset(&request, 0, sizeof(request));
    request.pSpace = pool.get();
    ASSERT_EQ(QUELSpaceExpandUnalloc(&request), 0);
    ASSERT_EQ(SpaceByReference(a(), kPool)["size"].asUInt64(), grown);
    ASSERT_NE(SpaceByReference(b(), kPool)["size"].asUInt64(), grown);

    EXPECT_EQ(QUELHASpaceExpandUnalloc(&request), 0);
    EXPECT_EQ(SpaceByReference(b(), kPool)["size"].asUInt64(), grown);
    EXPECT_EQ(StorageOf(b())["raids"]["/dev/md2"]["size"].asUInt64(), grown);
    EXPECT_EQ(DcStatus(a()), 26u);
    EXPECT_EQ(DcStatus(b()), 26u);
}

TEST_F(SpaceExpandPairTest, ResizedVolumeIsResizedOnThePassive) {
    const Json::UInt64 before = SpaceByReference(b(), kVolume)["size"].asUInt64();
    ASSERT_EQ(before, 1099511627776ull);
    // The platform grows the volume in its pool on the active: 1.5 TiB.
    auto stale = Record(kVolume);
    ASSERT_TRUE(stale);
    SPACE_EXPAND_INPUT grow;
    memset(&grow, 0, sizeof(grow));
    grow.pSpace = stale.get();
    grow.ullSizeMB = 1572864;
    ASSERT_EQ(QUELSpaceExpandUnalloc(&grow), 0);
    ASSERT_EQ(SpaceByReference(a(), kVolume)["size"].asUInt64(), 1572864ull << 20);

    const int request = 0;
    a().Remove("/.platform/calls.log");
    EXPECT_EQ(QUELHASpaceExpandResize(stale.get(), &request), 0);
    // The metadata step asked DRBD whether the resource runs; it does not, so nothing else ran.
    EXPECT_EQ(
        a().Calls(),
        (std::vector<std::vector<std::string>>{{quelha_test::kDrbdadm, "role", "vg1-volume_1"}}));
    EXPECT_EQ(SpaceByReference(b(), kVolume)["size"].asUInt64(), 1572864ull << 20);
    EXPECT_EQ(DcStatus(a()), 24u);
    EXPECT_EQ(DcStatus(b()), 24u);
}

TEST_F(SpaceExpandPairTest, MetadataIsSetOnThePassive) {
    auto volume = Record(kVolume);
    ASSERT_TRUE(volume);
    SPACE_META meta;
    memset(&meta, 0, sizeof(meta));
    strncpy(meta.szPath, kVolume, sizeof(meta.szPath) - 1);
    strncpy(meta.szReuseSpaceID, "reuse-9", sizeof(meta.szReuseSpaceID) - 1);
    strncpy(meta.szDescription, "Archive, \"2026\" = yes", sizeof(meta.szDescription) - 1);
    ASSERT_EQ(QUELSpaceMetaSet(volume.get(), &meta), 0);

    EXPECT_EQ(QUELHASpaceMetaSet(volume.get()), 0);
    const std::string passivePath = SpaceByReference(b(), kVolume)["path"].asString();
    const Json::Value passiveMeta = StorageOf(b())["space_meta"][passivePath];
    EXPECT_EQ(passiveMeta["reuse_space_id"].asString(), "reuse-9");
    EXPECT_EQ(passiveMeta["description"].asString(), "Archive, \"2026\" = yes");
    EXPECT_EQ(DcStatus(a()), 17u);
    EXPECT_EQ(DcStatus(b()), 17u);
}

// The passive's failure reaches the active as its failure value and the operation still gives 0.
TEST_F(SpaceExpandPairTest, PassiveFailureIsLoggedAndTheOperationSucceeds) {
    // The passive has no room to grow its pool into.
    Json::Value storage = StorageOf(a());
    storage["raids"]["/dev/md2"]["size_after_expansion"] = Json::UInt64(3ull * 1995550236160ull);
    WriteStorage(a(), storage);
    auto pool = Record(kPool);
    ASSERT_TRUE(pool);
    SPACE_EXPAND_INPUT request;
    memset(&request, 0, sizeof(request));
    request.pSpace = pool.get();
    ASSERT_EQ(QUELSpaceExpandUnalloc(&request), 0);

    EXPECT_EQ(QUELHASpaceExpandUnalloc(&request), 0);
    EXPECT_EQ(DcStatus(a()), 0x812u);
    EXPECT_EQ(DcStatus(b()), 0x812u);
    EXPECT_TRUE(a().LogContains("Failed to unalloc remote: 2066"));
}

}  // namespace
