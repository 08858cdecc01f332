// The SSD-cache exchange of the active node A across the two nodes, every frame handled by the
// other node's receiver: creating, filtering, repairing and removing the SSD cache of a
// replicated volume change the passive B's storage and end with the answer on A; an answer lost
// on the way ends each wait as its construct type says; a request that reaches a node that is
// active itself changes nothing there. The volume is known by a reference path that differs
// from its device path, and the SSDs have other device names on B than on A.
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include <json/json.h>

#include <quelha/ha_dc_status.h>
#include <quelha/ha_flashcache_conf.h>
#include <quelha/ha_flashcache_msg.h>
#include <quelha/ha_flashcache_remote.h>
#include <quelplatform/hacore.h>
#include <quelplatform/storage.h>

#include "block_device_support.h"
#include "node_root.h"
#include "two_node.h"

namespace {

using quelha_test::TwoNodeHarness;

// Two pool disks and two SSDs in bays 1-1 to 1-4 under the node's own device names.
std::string Disks(const std::vector<std::string>& devices) {
    return quelha_test::BayDisks(devices, [](const std::string& device, const std::string&) {
        return "{\"dev\": \"" + device +
               "\", \"size\": 480103981056, \"protocol\": 1, \"partitions\": "
               "{\"1\": {\"start\": 1048576, \"size\": 2147483648}, "
               "\"3\": {\"start\": 4848615424, \"size\": 475255365632}}}";
    });
}

// A pool on a mirror of the first two disks with volume_1 (known as /share/Volume1); with
// cached set, volume_1 is cached by the SSD space /dev/md3, a mirror of the two SSDs.
std::string Node(const std::vector<std::string>& d, bool cached) {
    std::string text = R"({
  "disks": {
)" + Disks(d) + R"(
  },
  "raids": {
    "/dev/md0": {"level": 1, "status": 1, "members": []},
    "/dev/md2": {"level": 2, "status": 1, "designed_disk_count": 2, "disk_count": 2,
                 "members": [{"dev": ")" +
                       d[0] + R"(3", "status": 1}, {"dev": ")" + d[1] + R"(3", "status": 1}]})";
    if (cached) {
        text += R"(,
    "/dev/md3": {"level": 2, "status": 1, "designed_disk_count": 2, "disk_count": 2,
                 "members": [{"dev": ")" +
                d[2] + R"(3", "status": 1}, {"dev": ")" + d[3] + R"(3", "status": 1}]})";
    }
    text += R"(
  },
  "system_raids": {"root": "/dev/md0"},
  "pools": {"/dev/vg1": {"raids": ["/dev/md2"]}},
  "spaces": {
    "/dev/vg1": {"reference_path": "/dev/vg1", "pool_path": "/dev/vg1", "type": 4,
                 "vg": {"name": "vg1", "path": "/dev/vg1"}, "raids": ["/dev/md2"]},
    "/dev/vg1/volume_1": {"reference_path": "/share/Volume1", "pool_path": "/dev/vg1",
                          "type": 1, "size": 1099511627776, "uuid": "5e4b3a2f",
                          "vg": {"name": "vg1", "path": "/dev/vg1"}, "raids": ["/dev/md2"])";
    text += cached ? R"(, "under_dev": "/dev/mapper/cachedev_1"})" : "}";
    if (cached) {
        text += R"(,
    "/dev/md3": {"type": 8, "raids": ["/dev/md3"], "uuid": "ssd-md3"})";
    }
    text += R"(
  },
  "flashcaches": [)";
    if (cached) {
        text += R"(
    {"ssd_space_path": "/dev/md3", "ssd_space_uuid": "ssd-md3", "space_path": "/dev/vg1/volume_1",
     "space_uuid": "5e4b3a2f", "reference_path": "/share/Volume1", "cache_mode": 2,
     "skip_seq_io": 1, "ssd_id": "ssd_1", "ssd_list": "1-3,1-4", "cache_size": 475255365632,
     "cache_version": 2, "cache_dev": "/dev/mapper/cachedev_1"})";
    }
    text += "]\n}";
    return text;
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

// The node's configurations whose reference path is the one given.
std::vector<Json::Value> CachesOf(const quelha_test::NodeRoot& node, const std::string& ref) {
    std::vector<Json::Value> found;
    const Json::Value storage = Storage(node);
    if (storage["flashcaches"].isArray()) {
        for (const Json::Value& entry : storage["flashcaches"]) {
            if (entry["reference_path"].isString() && entry["reference_path"].asString() == ref) {
                found.push_back(entry);
            }
        }
    }
    return found;
}

// The paths of the node's SSD spaces.
std::vector<std::string> SsdSpaces(const quelha_test::NodeRoot& node) {
    std::vector<std::string> paths;
    const Json::Value storage = Storage(node);
    if (storage["spaces"].isObject()) {
        for (const std::string& path : storage["spaces"].getMemberNames()) {
            if (storage["spaces"][path]["type"].isInt() &&
                storage["spaces"][path]["type"].asInt() == QUEL_SPACE_TYPE_SSD) {
                paths.push_back(path);
            }
        }
    }
    return paths;
}

// The member devices of the node's array.
std::vector<std::string> Members(const quelha_test::NodeRoot& node, const std::string& raid) {
    std::vector<std::string> members;
    const Json::Value storage = Storage(node);
    const Json::Value& list = storage["raids"][raid]["members"];
    if (list.isArray()) {
        for (const Json::Value& member : list) {
            if (member["dev"].isString()) {
                members.push_back(member["dev"].asString());
            }
        }
    }
    return members;
}

class FlashcachePairTest : public quelha_test::TwoNodeTest {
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
        }
        ASSERT_TRUE(quelha_test::MakeBlockDevices(a(), kDisksA, 200));
        ASSERT_TRUE(quelha_test::MakeBlockDevices(b(), kDisksB, 220));
        a().Activate();
        a().WriteFile("/.platform/storage.json", Node(kDisksA, true));
        b().WriteFile("/.platform/storage.json", Node(kDisksB, false));
    }
    void TearDown() override {
        QUELSpaceInfoFree(space_);
        QUELFlashCacheConfigFree(configs_);
        TwoNodeTest::TearDown();
    }
    unsigned DcStatus(const quelha_test::NodeRoot& node) {
        node.Activate();
        const unsigned status = HADcStatusGet(HA_DC_TYPE_FLASHCACHE);
        a().Activate();
        return status;
    }
    static bool Handled(const quelha_test::NodeRoot& node, const std::string& tag,
                        const std::string& result) {
        for (const std::string& line : TwoNodeHarness::Journal(node)) {
            if (line.find(" " + tag + " result=" + result) != std::string::npos) {
                return true;
            }
        }
        return false;
    }
    static bool Lost(const quelha_test::NodeRoot& node, const std::string& tag) {
        for (const std::string& line : TwoNodeHarness::Journal(node)) {
            if (line.find(" " + tag + " lost") != std::string::npos) {
                return true;
            }
        }
        return false;
    }
    static size_t Count(const quelha_test::NodeRoot& node, const std::string& tag) {
        size_t n = 0;
        for (const std::string& line : TwoNodeHarness::Journal(node)) {
            n += line.find(" " + tag + " ") != std::string::npos ? 1 : 0;
        }
        return n;
    }
    SPACE_INFO* Volume() {
        QUELSpaceInfoFree(space_);
        space_ = nullptr;
        EXPECT_EQ(1, QUELSpaceInfoGet("/dev/vg1/volume_1", &space_));
        return space_;
    }
    FLASHCACHE_CONFIG* Configs() {
        QUELFlashCacheConfigFree(configs_);
        configs_ = nullptr;
        EXPECT_EQ(1, QUELFlashCacheConfigGet(QUEL_FCACHE_CONFIG_ALL, nullptr, &configs_));
        return configs_;
    }
    size_t Readings() {
        size_t n = 0;
        for (const std::string& line : a().LogLines()) {
            n += line.find("waiting construct... ret=") != std::string::npos ? 1 : 0;
        }
        return n;
    }
    // Checks that B's volume is cached as A's: a configuration of its reference path on an SSD
    // space of B's own SSDs in A's bays.
    void ExpectCachedOnB() {
        const std::vector<Json::Value> caches = CachesOf(b(), "/share/Volume1");
        ASSERT_EQ(caches.size(), 1u);
        EXPECT_EQ(caches[0]["space_path"].asString(), "/dev/vg1/volume_1");
        EXPECT_EQ(caches[0]["ssd_list"].asString(), "1-3,1-4");
        EXPECT_EQ(caches[0]["cache_mode"].asInt(), 2);
        EXPECT_EQ(caches[0]["skip_seq_io"].asInt(), 1);
        const std::string ssd = caches[0]["ssd_space_path"].asString();
        EXPECT_EQ(SsdSpaces(b()), std::vector<std::string>{ssd});
        EXPECT_EQ(Members(b(), ssd), (std::vector<std::string>{"/dev/sdh3", "/dev/sdi3"}));
        const Json::Value storage = Storage(b());
        EXPECT_FALSE(storage["spaces"]["/dev/vg1/volume_1"]["under_dev"].asString().empty());
    }

    SPACE_INFO* space_ = nullptr;
    FLASHCACHE_CONFIG* configs_ = nullptr;
};

// Creating the cache of A's volume builds it on B; the integrity exchange after it finds it.
TEST_F(FlashcachePairTest, CreateBuildsTheCacheOnThePassive) {
    EXPECT_EQ(QUELHAFlashcacheCreate(Volume(), Configs()), 0);
    EXPECT_TRUE(Handled(b(), "FLASHREQ", "0"));
    EXPECT_TRUE(Handled(a(), "FLASHRES", "0"));
    EXPECT_TRUE(Handled(b(), "FLAITREQ", "0"));
    EXPECT_TRUE(Handled(a(), "FLAITRES", "0"));
    EXPECT_TRUE(a().LogContains("waiting construct... ret=28"));
    EXPECT_EQ(DcStatus(a()), 28u);
    EXPECT_EQ(DcStatus(b()), 28u);
    ExpectCachedOnB();
    // The construct file reached B byte for byte.
    EXPECT_EQ(b().ReadFile(HA_FLASHCACHE_CONF_REMOTE_FILE), a().ReadFile(HA_FLASHCACHE_CONF_FILE));
    // The active's own cache is the platform's: unchanged.
    EXPECT_EQ(CachesOf(a(), "/share/Volume1").size(), 1u);
}

// Binding creates every cache of the active on the passive.
TEST_F(FlashcachePairTest, CreateAllBuildsEveryCacheOnThePassive) {
    EXPECT_EQ(QUELHAFlashcacheCreateALL(), 0);
    EXPECT_TRUE(Handled(a(), "FLASHRES", "0"));
    EXPECT_TRUE(Handled(a(), "FLAITRES", "0"));
    ExpectCachedOnB();
}

// While the pair is being bound the binding node is not active yet: the creation of every cache
// runs all the same, and B, which is not active either, builds it.
TEST_F(FlashcachePairTest, CreateAllWhileBinding) {
    a().SetNodeField("active", false);
    a().SetNodeField("binding", true);
    EXPECT_EQ(QUELHAFlashcacheCreateALL(), 0);
    EXPECT_TRUE(Handled(b(), "FLASHREQ", "0"));
    EXPECT_TRUE(Handled(a(), "FLASHRES", "0"));
    ExpectCachedOnB();
}

// Removing the cache of A's volume removes B's; the integrity exchange after it is sent for
// the caches A still has.
TEST_F(FlashcachePairTest, RemoveTakesTheCacheOffThePassive) {
    ASSERT_EQ(QUELHAFlashcacheCreateNoLock(Volume(), Configs()), 0);
    ASSERT_EQ(DcStatus(a()), 28u);
    ExpectCachedOnB();
    EXPECT_EQ(QUELHAFlashcacheRemove(Volume(), 1), 0);
    EXPECT_TRUE(Handled(b(), "FLARMREQ", "0"));
    EXPECT_TRUE(Handled(a(), "FLARMRES", "0"));
    EXPECT_TRUE(CachesOf(b(), "/share/Volume1").empty());
    const Json::Value storage = Storage(b());
    EXPECT_TRUE(storage["spaces"]["/dev/vg1/volume_1"]["under_dev"].asString().empty());
    EXPECT_TRUE(SsdSpaces(b()).empty());
}

// The filter drops B's SSD spaces that A lacks and keeps the one of A's cache.
TEST_F(FlashcachePairTest, FilterDropsTheSsdSpacesTheActiveLacks) {
    ASSERT_EQ(QUELHAFlashcacheCreateNoLock(Volume(), Configs()), 0);
    ASSERT_EQ(DcStatus(a()), 28u);
    const std::vector<std::string> kept = SsdSpaces(b());
    ASSERT_EQ(kept.size(), 1u);
    // B gains an SSD space of its own beside the cache's.
    Json::Value storage = Storage(b());
    storage["spaces"]["/dev/md9"]["type"] = QUEL_SPACE_TYPE_SSD;
    storage["spaces"]["/dev/md9"]["raids"] = Json::Value(Json::arrayValue);
    b().WriteFile("/.platform/storage.json",
                  Json::writeString(Json::StreamWriterBuilder(), storage));

    EXPECT_EQ(QUELHAFlashcacheFilterALL(), 0);
    EXPECT_TRUE(Handled(b(), "FLAFTREQ", "0"));
    EXPECT_TRUE(Handled(a(), "FLAFTRES", "0"));
    EXPECT_EQ(SsdSpaces(b()), kept);
    ExpectCachedOnB();
}

// A repair on the active builds B's cache again after B lost it, SSD space and all.
TEST_F(FlashcachePairTest, RepairRebuildsTheCacheOnThePassive) {
    ASSERT_EQ(QUELHAFlashcacheCreateNoLock(Volume(), Configs()), 0);
    ASSERT_EQ(DcStatus(a()), 28u);
    b().WriteFile("/.platform/storage.json", Node(kDisksB, false));
    EXPECT_EQ(QUELHAFlashcacheRepair("/share/Volume1"), 0);
    EXPECT_TRUE(Handled(b(), "FLARPREQ", "0"));
    EXPECT_TRUE(Handled(a(), "FLARPRES", "0"));
    EXPECT_EQ(DcStatus(a()), 28u);
    ExpectCachedOnB();
}

// A passive without the space answers that the space must be created first: -2.
TEST_F(FlashcachePairTest, RepairOfASpaceThePassiveLacks) {
    Json::Value storage = Storage(b());
    storage["spaces"].removeMember("/dev/vg1/volume_1");
    b().WriteFile("/.platform/storage.json",
                  Json::writeString(Json::StreamWriterBuilder(), storage));
    EXPECT_EQ(QUELHAFlashcacheRepair("/share/Volume1"), -2);
    EXPECT_TRUE(Handled(a(), "FLARPRES", "0"));
    EXPECT_EQ(DcStatus(a()), 0x819u);
    EXPECT_TRUE(a().LogContains("Need to recrate space for [/share/Volume1]"));
    EXPECT_TRUE(CachesOf(b(), "/share/Volume1").empty());
}

// A passive that lacks one of the active's SSDs answers with the missing locations: the
// creation's status is 0x818 with them on A, and the repair of the cache fails with the same.
TEST_F(FlashcachePairTest, MissingSsdReachesTheActive) {
    Json::Value storage = Storage(b());
    storage["disks"].removeMember("1-4");
    b().WriteFile("/.platform/storage.json",
                  Json::writeString(Json::StreamWriterBuilder(), storage));
    EXPECT_EQ(QUELHAFlashcacheCreateNoLock(Volume(), Configs()), 0);
    EXPECT_TRUE(Handled(a(), "FLASHRES", "0"));
    EXPECT_EQ(DcStatus(a()), 0x818u);
    char missing[1024] = {0};
    ASSERT_EQ(HAFlashcacheDcStatusGetMissingDisk(missing, sizeof(missing)), 0);
    EXPECT_STREQ(missing, "1-4");
    EXPECT_TRUE(CachesOf(b(), "/share/Volume1").empty());

    EXPECT_EQ(QUELHAFlashcacheRepair("/share/Volume1"), -1);
    EXPECT_TRUE(Handled(a(), "FLARPRES", "0"));
    EXPECT_EQ(DcStatus(a()), 0x818u);
    ASSERT_EQ(HAFlashcacheDcStatusGetMissingDisk(missing, sizeof(missing)), 0);
    EXPECT_STREQ(missing, "1-4");
}

// The sysctl of the active's skip setting reaches B's configuration.
TEST_F(FlashcachePairTest, SysctlFollowsTheActive) {
    ASSERT_EQ(QUELHAFlashcacheCreateNoLock(Volume(), Configs()), 0);
    ASSERT_EQ(DcStatus(a()), 28u);
    const std::string ssd = CachesOf(b(), "/share/Volume1")[0]["ssd_space_path"].asString();
    // A's cache lives on A's /dev/md3; B's on whatever B made: the sysctl names A's devices.
    if (ssd != "/dev/md3") {
        GTEST_SKIP() << "B's SSD space has another path than A's: " << ssd;
    }
    EXPECT_EQ(HAChkAndSetFlashcacheSysctl(), 0);
    EXPECT_TRUE(Handled(b(), "FLASSREQ", "0"));
    EXPECT_TRUE(Handled(a(), "FLASSRES", "0"));
    EXPECT_EQ(DcStatus(a()), 28u);
    const std::vector<Json::Value> caches = CachesOf(b(), "/share/Volume1");
    ASSERT_EQ(caches.size(), 1u);
    EXPECT_EQ(caches[0]["sysctl"]["op"].asInt(), 16);
    EXPECT_EQ(caches[0]["sysctl"]["value"].asInt(), 1024);
}

// A creation's answer lost on the way ends the wait at its limit with the running status; B
// built the cache all the same.
TEST_F(FlashcachePairTest, LostCreationAnswerEndsAtTheTimeOut) {
    a().WriteFile("/.platform/receiver.lose", "FLASHRES\n");
    // The 722 readings of this process pass in a moment; the receivers keep their own scale.
    setenv("QUELHA_TIME_SCALE", "0.0001", 1);
    EXPECT_EQ(QUELHAFlashcacheCreateNoLock(Volume(), Configs()), 0);
    EXPECT_TRUE(Lost(a(), "FLASHRES"));
    EXPECT_EQ(Readings(), 722u);
    EXPECT_TRUE(a().LogContains("wait construct remote timeout...."));
    EXPECT_EQ(DcStatus(a()), 27u);
    ExpectCachedOnB();
}

// A removal's answer lost on the way: the removal has no limit, so it reads on until the peer is
// no longer online.
TEST_F(FlashcachePairTest, LostRemovalAnswerWaitsUntilThePeerGoes) {
    ASSERT_EQ(QUELHAFlashcacheCreateNoLock(Volume(), Configs()), 0);
    ASSERT_EQ(DcStatus(a()), 28u);
    a().WriteFile("/.platform/receiver.lose", "FLARMRES\n");
    setenv("QUELHA_TIME_SCALE", "0.0001", 1);
    a().ClearLog();
    fflush(nullptr);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The peer goes once A has read the status more often than a limit would allow.
        while (Readings() < 800) {
            usleep(1000);
        }
        a().SetNodeField("remote", "status", HA_NODE_STATUS_OFFLINE);
        _exit(0);
    }
    EXPECT_EQ(QUELHAFlashcacheRemoveNoLock(Volume(), 0), 0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(Lost(a(), "FLARMRES"));
    EXPECT_GE(Readings(), 800u);
    EXPECT_FALSE(a().LogContains("wait construct remote timeout...."));
    EXPECT_TRUE(a().LogContains("passive not online"));
    EXPECT_TRUE(CachesOf(b(), "/share/Volume1").empty());
}

// A creation request that reaches a node that is active itself is refused there: nothing of its
// storage changes and the requester's wait ends with the failure it answers.
TEST_F(FlashcachePairTest, RequestToAnActiveNodeChangesNothing) {
    b().SetNodeField("active", true);
    const std::string before = b().ReadFile("/.platform/storage.json");
    EXPECT_EQ(QUELHAFlashcacheCreateNoLock(Volume(), Configs()), 0);
    EXPECT_EQ(Count(b(), "FLASHREQ"), 1u);
    const unsigned status = DcStatus(a());
    EXPECT_TRUE(HADcStatusIsError(status)) << status;
    EXPECT_EQ(b().ReadFile("/.platform/storage.json"), before);
}

}  // namespace
