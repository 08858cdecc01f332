// The rebuild of the passive's copy of a space with its SSD cache across the two nodes, every
// frame handled by the other node's receiver: A has the passive B remove the cache of its volume
// without flushing, delete the volume, create it anew and create the cache again; B ends with the
// volume and a cache on its own SSDs in A's bays. The volume is known by a reference path that
// differs from its device path, and the disks have other device names on B than on A.
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include <json/json.h>

#include <quelha/ha_dc_status.h>
#include <quelha/ha_drbd.h>
#include <quelha/ha_flashcache_repair.h>
#include <quelplatform/hacore.h>
#include <quelplatform/storage.h>

#include "block_device_support.h"
#include "drbd_support.h"
#include "node_root.h"
#include "storage_journal.h"
#include "two_node.h"

namespace {

using quelha_test::TwoNodeHarness;

const char kResourceFile[] = "/usr/quel/etc/packages/Pairvault/drbd.d/md3.res";
const char kResourceText[] =
    "resource md3 {\n"
    "  floating 10.10.1.1 : 7404 {\n    device /dev/drbd-md3 ;\n    disk /dev/md3 ;\n"
    "    meta-disk /dev/loop.md3 ;\n  }\n"
    "  floating 10.10.1.2 : 7404 {\n    device /dev/drbd-md3 ;\n    disk /dev/md3 ;\n"
    "    meta-disk /dev/loop.md3 ;\n  }\n}\n";

// Two data disks and two SSDs in bays 1-1 to 1-4 under the node's own device names.
std::string Disks(const std::vector<std::string>& devices) {
    return quelha_test::BayDisks(devices, [](const std::string& device, const std::string&) {
        return "{\"dev\": \"" + device +
               "\", \"size\": 480103981056, \"protocol\": 1, \"layout\": 3, \"partitions\": "
               "{\"1\": {\"start\": 1048576, \"size\": 2147483648}, "
               "\"3\": {\"start\": 4848615424, \"size\": 475255365632}}}";
    });
}

// The volume /dev/md3 (known as /share/Volume3) on its own mirror of the data disks, cached by
// the SSD space /dev/md4, a mirror of the SSDs.
std::string Node(const std::vector<std::string>& d) {
    return R"({
  "disks": {
)" + Disks(d) +
           R"(
  },
  "raids": {
    "/dev/md0": {"level": 1, "status": 1, "members": []},
    "/dev/md3": {"level": 2, "status": 1, "designed_disk_count": 2, "disk_count": 2,
                 "size": 475255365632, "min_member_size": 475255365632,
                 "members": [{"dev": ")" +
           d[0] + R"(3", "status": 1}, {"dev": ")" + d[1] + R"(3", "status": 1}]},
    "/dev/md4": {"level": 2, "status": 1, "designed_disk_count": 2, "disk_count": 2,
                 "members": [{"dev": ")" +
           d[2] + R"(3", "status": 1}, {"dev": ")" + d[3] + R"(3", "status": 1}]}
  },
  "system_raids": {"root": "/dev/md0"},
  "spaces": {
    "/dev/md3": {"reference_path": "/share/Volume3", "type": 1, "size": 475255365632,
                 "raids": ["/dev/md3"], "raid_path": "/dev/md3", "redundant_disks": 1,
                 "uuid": "5e4b3a2f", "under_dev": "/dev/mapper/cachedev_1"},
    "/dev/md4": {"type": 8, "raids": ["/dev/md4"], "uuid": "ssd-md4"}
  },
  "flashcaches": [
    {"ssd_space_path": "/dev/md4", "ssd_space_uuid": "ssd-md4", "space_path": "/dev/md3",
     "space_uuid": "5e4b3a2f", "reference_path": "/share/Volume3", "cache_mode": 2,
     "skip_seq_io": 1, "ssd_id": "ssd_1", "ssd_list": "1-3,1-4", "cache_size": 475255365632,
     "cache_version": 2, "cache_dev": "/dev/mapper/cachedev_1"}
  ]
})";
}

const std::vector<std::string> kDisksA = {"/dev/sda", "/dev/sdb", "/dev/sdc", "/dev/sdd"};
const std::vector<std::string> kDisksB = {"/dev/sdf", "/dev/sdg", "/dev/sdh", "/dev/sdi"};

Json::Value Storage(const quelha_test::NodeRoot& node) {
    Json::Value storage;
    Json::CharReaderBuilder builder;
    std::string errors;
    std::istringstream in(node.ReadFile("/.platform/storage.json"));
    EXPECT_TRUE(Json::parseFromStream(builder, in, &storage, &errors)) << errors;
    return storage;
}

class SpaceCacheRebuildPairTest : public quelha_test::TwoNodeTest {
  protected:
    void SetUp() override {
        TwoNodeTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        a().SetNodeField("active", true);
        a().SetNodeField("local", "role", HA_ROLE_ACTIVE);
        b().SetNodeField("local", "role", HA_ROLE_PASSIVE);
        for (quelha_test::NodeRoot* node : {&a(), &b()}) {
            node->MakeDir("/tmp/ha");
            node->MakeDir("/dev");
            node->MakeDir("/var/lib/ha/sync");
            node->MakeDir("/var/lib/drbd_md");
            node->MakeDir(HA_DRBD_RESOURCE_DIR);
            quelha_test::InstallDrbdTools(*node);
            quelha_test::InstallFileTools(*node);
        }
        ASSERT_TRUE(quelha_test::MakeBlockDevices(a(), kDisksA, 200));
        ASSERT_TRUE(quelha_test::MakeBlockDevices(b(), kDisksB, 220));
        a().Activate();
        ASSERT_EQ(0, ResetDrbdDev());
        a().WriteFile("/.platform/storage.json", Node(kDisksA));
        b().WriteFile("/.platform/storage.json", Node(kDisksB));
        a().WriteFile(kResourceFile, kResourceText);
    }
    static bool Handled(const quelha_test::NodeRoot& node, const std::string& tag) {
        for (const std::string& line : TwoNodeHarness::Journal(node)) {
            if (line.find(" " + tag + " result=0") != std::string::npos) {
                return true;
            }
        }
        return false;
    }
    // The requests B handled, in order, of those the rebuild sends.
    static std::vector<std::string> Requests(const quelha_test::NodeRoot& node) {
        std::vector<std::string> tags;
        for (const std::string& line : TwoNodeHarness::Journal(node)) {
            for (const char* tag : {"FLARMREQ", "SPCDLREQ", "TYPE_REQ", "FLASHREQ"}) {
                if (line.find(std::string(" ") + tag + " ") != std::string::npos) {
                    tags.push_back(tag);
                }
            }
        }
        return tags;
    }
};

TEST_F(SpaceCacheRebuildPairTest, ThePassiveRebuildsTheVolumeAndItsCache) {
    EXPECT_EQ(HARecreateSpaceThenFcache("/share/Volume3", false), 0);
    for (const char* tag : {"FLARMREQ", "SPCDLREQ", "SPACEREQ", "FLASHREQ"}) {
        EXPECT_TRUE(Handled(b(), tag)) << tag;
    }
    const std::vector<std::string> requests = Requests(b());
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_EQ(requests[0], "FLARMREQ");
    EXPECT_EQ(requests[1], "SPCDLREQ");
    EXPECT_EQ(requests[3], "FLASHREQ");
    // The removal dropped what the cache held.
    bool fast = false;
    for (const Json::Value& line : quelha_test::StorageJournal(b())) {
        fast = fast ||
               (line["call"].asString() == "QUELVSpaceDelete" && line["fast_remove"].asInt() == 1);
    }
    EXPECT_TRUE(fast);
    // B has the volume again, under its reference path, and a cache of it on its own SSDs.
    const Json::Value storage = Storage(b());
    ASSERT_TRUE(storage["spaces"].isMember("/dev/md3"));
    EXPECT_EQ(storage["spaces"]["/dev/md3"]["reference_path"].asString(), "/share/Volume3");
    ASSERT_EQ(storage["flashcaches"].size(), 1u);
    const Json::Value& cache = storage["flashcaches"][0];
    EXPECT_EQ(cache["reference_path"].asString(), "/share/Volume3");
    EXPECT_EQ(cache["ssd_list"].asString(), "1-3,1-4");
    const std::string ssd = cache["ssd_space_path"].asString();
    const Json::Value members = storage["raids"][ssd]["members"];
    ASSERT_EQ(members.size(), 2u);
    EXPECT_EQ(members[0]["dev"].asString(), "/dev/sdh3");
    EXPECT_EQ(members[1]["dev"].asString(), "/dev/sdi3");
    // A's own storage is the platform's: unchanged.
    EXPECT_EQ(Storage(a())["flashcaches"].size(), 1u);
}

}  // namespace
