// The space operations of the active node A across the two nodes, every frame handled by the
// other node's receiver: a delete and an undeploy change the passive B's storage and end with
// the answer on both nodes; a create of a volume prepares its DRBD resource on A, builds the
// volume on B and clears the bitmap only then; a passive repair builds the space
// on B. The spaces are known by reference paths that differ from their device paths.
#include <fcntl.h>
#include <linux/loop.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <json/json.h>

#include <quelha/ha_dc_status.h>
#include <quelha/ha_drbd.h>
#include <quelha/ha_space_conf.h>
#include <quelha/ha_space_op.h>
#include <quelplatform/hacore.h>
#include <quelplatform/storage.h>

#include "block_device_support.h"
#include "drbd_support.h"
#include "loop_device_support.h"
#include "node_root.h"
#include "space_pair.h"
#include "two_node.h"

namespace {

using quelha_test::TwoNodeHarness;

const char kResourceFile[] = "/usr/quel/etc/packages/Pairvault/drbd.d/vg1-volume_1.res";
const char kMd3ResourceFile[] = "/usr/quel/etc/packages/Pairvault/drbd.d/md3.res";
const char kMd3ResourceText[] =
    "resource md3 {\n"
    "  floating 10.10.1.1 : 7404 {\n    device /dev/drbd-md3 ;\n    disk /dev/md3 ;\n"
    "    meta-disk /dev/loop.md3 ;\n  }\n"
    "  floating 10.10.1.2 : 7404 {\n    device /dev/drbd-md3 ;\n    disk /dev/md3 ;\n"
    "    meta-disk /dev/loop.md3 ;\n  }\n}\n";
const char kResourceText[] =
    "resource vg1-volume_1 {\n"
    "  floating 10.10.1.1 : 7403 {\n    device /dev/drbd-vg1-volume_1 ;\n"
    "    disk /dev/vg1/volume_1 ;\n    meta-disk /dev/loop.vg1-volume_1 ;\n  }\n"
    "  floating 10.10.1.2 : 7403 {\n    device /dev/drbd-vg1-volume_1 ;\n"
    "    disk /dev/vg1/volume_1 ;\n    meta-disk /dev/loop.vg1-volume_1 ;\n  }\n}\n";

// Disks in four bays with their data partitions, under the device names of the node.
std::string Disks(const std::vector<std::string>& devices) {
    return quelha_test::BayDisks(devices, [](const std::string& device, const std::string&) {
        return "{\"dev\": \"" + device +
               "\", \"size\": 2000398934016, \"protocol\": 1, \"layout\": 3, \"partitions\": "
               "{\"3\": {\"start\": 4848615424, \"size\": 1995550236160}}}";
    });
}

// A pool on a mirror of the first two disks with volume_1 (known as /share/Volume1), and a
// volume on its own mirror of the other two (known as /share/Volume3).
std::string Spaces(const std::string& d1, const std::string& d2, const std::string& d3,
                   const std::string& d4) {
    return R"({
  "disks": {
)" + Disks({d1, d2, d3, d4}) +
           R"(
  },
  "raids": {
    "/dev/md0": {"level": 1, "status": 1, "members": []},
    "/dev/md2": {"level": 2, "status": 1, "designed_disk_count": 2, "disk_count": 2,
                 "size": 1995550236160, "min_member_size": 1995550236160,
                 "members": [{"dev": ")" +
           d1 + R"(3", "status": 1}, {"dev": ")" + d2 + R"(3", "status": 1}]},
    "/dev/md3": {"level": 2, "status": 1, "designed_disk_count": 2, "disk_count": 2,
                 "size": 1995550236160, "min_member_size": 1995550236160,
                 "members": [{"dev": ")" +
           d3 + R"(3", "status": 1}, {"dev": ")" + d4 + R"(3", "status": 1}]}
  },
  "system_raids": {"root": "/dev/md0"},
  "pools": {"/dev/vg1": {"raids": ["/dev/md2"]}},
  "spaces": {
    "/dev/vg1": {"reference_path": "/dev/vg1", "pool_path": "/dev/vg1", "type": 4,
                 "size": 1995550236160, "vg": {"name": "vg1", "path": "/dev/vg1"},
                 "raids": ["/dev/md2"], "redundant_disks": 1},
    "/dev/vg1/volume_1": {"reference_path": "/share/Volume1", "pool_path": "/dev/vg1",
                          "type": 1, "size": 1099511627776,
                          "vg": {"name": "vg1", "path": "/dev/vg1"}, "raids": ["/dev/md2"],
                          "redundant_disks": 1},
    "/dev/md3": {"reference_path": "/share/Volume3", "type": 1, "size": 1995550236160,
                 "raids": ["/dev/md3"], "raid_path": "/dev/md3", "redundant_disks": 1}
  }
})";
}

// The same disks without arrays (but the system's), pools or spaces.
std::string BareDisks(const std::string& d1, const std::string& d2, const std::string& d3,
                      const std::string& d4) {
    return "{\n  \"disks\": {\n" + Disks({d1, d2, d3, d4}) +
           "\n  },\n  \"raids\": {\"/dev/md0\": {\"level\": 1, \"status\": 1, \"members\": []}},\n"
           "  \"system_raids\": {\"root\": \"/dev/md0\"},\n  \"pools\": {}, \"spaces\": {}\n}";
}

Json::Value Storage(const quelha_test::NodeRoot& node) {
    Json::Value storage;
    Json::CharReaderBuilder builder;
    std::string errors;
    std::istringstream in(node.ReadFile("/.platform/storage.json"));
    EXPECT_TRUE(Json::parseFromStream(builder, in, &storage, &errors)) << errors;
    return storage;
}

// The device path of the node's space known by the reference path; empty when there is none.
std::string SpaceByReference(const quelha_test::NodeRoot& node, const std::string& reference) {
    const Json::Value storage = Storage(node);
    if (!storage.isObject() || !storage["spaces"].isObject()) {
        return std::string();
    }
    for (const std::string& path : storage["spaces"].getMemberNames()) {
        const Json::Value& space = storage["spaces"][path];
        if (space["reference_path"].isString() && space["reference_path"].asString() == reference) {
            return path;
        }
    }
    return std::string();
}

class SpaceOpPairTest : public quelha_test::TwoNodeTest {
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
            node->MakeDir("/var/lib/drbd_md");
            node->MakeDir(HA_DRBD_RESOURCE_DIR);
            quelha_test::InstallDrbdTools(*node);
            quelha_test::InstallFileTools(*node);
        }
        ASSERT_TRUE(quelha_test::MakeBlockDevices(
            a(), {"/dev/sda", "/dev/sdb", "/dev/sdc", "/dev/sdd"}, 200));
        ASSERT_TRUE(quelha_test::MakeBlockDevices(
            b(), {"/dev/sdf", "/dev/sdg", "/dev/sdh", "/dev/sdi"}, 220));
        a().Activate();
        ASSERT_EQ(0, ResetDrbdDev());
        a().WriteFile("/.platform/storage.json",
                      Spaces("/dev/sda", "/dev/sdb", "/dev/sdc", "/dev/sdd"));
    }
    void TearDown() override {
        QUELSpaceInfoFree(space_);
        TwoNodeTest::TearDown();
    }
    unsigned DcStatus(const quelha_test::NodeRoot& node) {
        return quelha_test::SpaceDcStatusOf(node, a());
    }
    static bool Handled(const quelha_test::NodeRoot& node, const std::string& tag, int result) {
        for (const std::string& line : TwoNodeHarness::Journal(node)) {
            if (line.find(" " + tag + " result=" + std::to_string(result)) != std::string::npos) {
                return true;
            }
        }
        return false;
    }
    SPACE_INFO* Space(const char* path) {
        QUELSpaceInfoFree(space_);
        space_ = nullptr;
        EXPECT_EQ(1, QUELSpaceInfoGet(path, &space_)) << path;
        return space_;
    }
    bool ALogged(const std::string& text) { return a().LogContains(text); }

    SPACE_INFO* space_ = nullptr;
};

TEST_F(SpaceOpPairTest, DeleteRemovesTheVolumeOnThePassive) {
    b().WriteFile("/.platform/storage.json",
                  Spaces("/dev/sdf", "/dev/sdg", "/dev/sdh", "/dev/sdi"));
    a().WriteFile(kResourceFile, kResourceText);
    SPACE_INFO* volume = Space("/dev/vg1/volume_1");
    ASSERT_NE(volume, nullptr);
    EXPECT_EQ(QUELHASpaceDelete(volume), 0);
    EXPECT_TRUE(Handled(b(), "SPCDLREQ", 0));
    EXPECT_TRUE(Handled(a(), "SPCDLRES", 0));
    EXPECT_TRUE(ALogged("dc status... ret=13"));
    EXPECT_FALSE(ALogged("Failed to delete remote"));
    EXPECT_EQ(SpaceByReference(b(), "/share/Volume1"), "");
    EXPECT_EQ(SpaceByReference(b(), "/share/Volume3"), "/dev/md3");
    // The active's own storage is the platform's: only its resource setting went.
    EXPECT_EQ(SpaceByReference(a(), "/share/Volume1"), "/dev/vg1/volume_1");
    EXPECT_FALSE(a().Exists(kResourceFile));
    // The integrity check after the delete found every other space on the passive.
    EXPECT_TRUE(ALogged("space integrity. result: 21"));
}

TEST_F(SpaceOpPairTest, UndeployLeavesTheArrayOnThePassiveAsAnUnusedRaid) {
    b().WriteFile("/.platform/storage.json",
                  Spaces("/dev/sdf", "/dev/sdg", "/dev/sdh", "/dev/sdi"));
    SPACE_INFO* volume = Space("/dev/md3");
    ASSERT_NE(volume, nullptr);
    ASSERT_EQ(QUELHASpaceUnusedUndeploy("/dev/md3"), 0);
    EXPECT_EQ(QUELHASpaceDelete(volume), 0);
    EXPECT_TRUE(Handled(b(), "SPCUDREQ", 0));
    EXPECT_TRUE(Handled(a(), "SPCUDRES", 0));
    EXPECT_TRUE(ALogged("dc status... ret=15"));
    EXPECT_FALSE(a().Exists(HA_DC_UNDEPLOY_CONF));
    const Json::Value storage = Storage(b());
    EXPECT_EQ(storage["spaces"]["/dev/md3"]["type"].asInt(), QUEL_SPACE_TYPE_UNUSED_RAID);
    EXPECT_EQ(SpaceByReference(b(), "/share/Volume1"), "/dev/vg1/volume_1");
}

// The passive deleted its copy but its answer never reached the active: the active reads the
// status 3602 times, logs the time-out with the request's own status and still succeeds.
TEST_F(SpaceOpPairTest, LostAnswerOfADeleteEndsAtTheTimeOut) {
    b().WriteFile("/.platform/storage.json",
                  Spaces("/dev/sdf", "/dev/sdg", "/dev/sdh", "/dev/sdi"));
    a().WriteFile("/.platform/receiver.lose", "SPCDLRES\n");
    // The 3602 readings of this process pass in a moment; the receivers keep their own scale.
    setenv("QUELHA_TIME_SCALE", "0.0001", 1);
    SPACE_INFO* volume = Space("/dev/vg1/volume_1");
    ASSERT_NE(volume, nullptr);
    EXPECT_EQ(QUELHASpaceDelete(volume), 0);
    EXPECT_TRUE(Handled(b(), "SPCDLREQ", 0));
    EXPECT_TRUE(ALogged("Timed out on checking space delete..."));
    EXPECT_TRUE(ALogged("Failed to delete remote: 12"));
    EXPECT_EQ(SpaceByReference(b(), "/share/Volume1"), "");
}

// The storage stand-in names a volume created in a pool by its reference path, so the volume
// whose device path differs from its reference path is the one on its own array.
TEST_F(SpaceOpPairTest, PassiveRepairBuildsTheSpaceOnThePassive) {
    b().WriteFile("/.platform/storage.json",
                  BareDisks("/dev/sdf", "/dev/sdg", "/dev/sdh", "/dev/sdi"));
    a().WriteFile(kMd3ResourceFile, kMd3ResourceText);
    EXPECT_EQ(QUELHASpaceRepairRemote("share/Volume3"), 0);
    EXPECT_TRUE(Handled(b(), "SPACEREQ", 0));
    EXPECT_TRUE(Handled(a(), "CON__RES", 0));
    EXPECT_EQ(DcStatus(a()), 22u);
    EXPECT_EQ(DcStatus(b()), 22u);
    EXPECT_EQ(b().ReadFile("/tmp/ha/ha_space_dc_type"), "constructType=4\n");
    EXPECT_EQ(SpaceByReference(b(), "/share/Volume3"), "/dev/md3");
    // Only that space was handed on: the pool and its volume stay the active's alone.
    EXPECT_EQ(SpaceByReference(b(), "/share/Volume1"), "");
    EXPECT_EQ(SpaceByReference(b(), "/dev/vg1"), "");
}

TEST_F(SpaceOpPairTest, RepairOfTheActiveBuildsTheSpaceOnThePassive) {
    b().WriteFile("/.platform/storage.json",
                  BareDisks("/dev/sdf", "/dev/sdg", "/dev/sdh", "/dev/sdi"));
    a().WriteFile(kMd3ResourceFile, kMd3ResourceText);
    SPACE_INFO* volume = Space("/dev/md3");
    ASSERT_NE(volume, nullptr);
    EXPECT_EQ(QUELHASpaceRepair(volume, 0), 0);
    EXPECT_EQ(DcStatus(a()), 22u);
    EXPECT_EQ(DcStatus(b()), 22u);
    EXPECT_EQ(b().ReadFile("/tmp/ha/ha_space_dc_type"), "constructType=3\n");
    EXPECT_EQ(SpaceByReference(b(), "/share/Volume3"), "/dev/md3");
}

// The create needs the volume's device as a block device on A: a loop device, so root and the
// kernel's loop devices, one case at a time.
class SpaceOpPairSerialTest : public SpaceOpPairTest {
  protected:
    void SetUp() override {
        SpaceOpPairTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        device_.reset(new quelha_test::LoopBlockDevice(a(), "/dev/md3", 64ull << 20));
        if (!device_->reason().empty()) {
            GTEST_SKIP() << device_->reason();
        }
        ASSERT_EQ(0,
                  mknod(a().Path("/dev/loop-control").c_str(), S_IFCHR | 0600, makedev(10, 237)));
        const int control = open("/dev/loop-control", O_RDWR | O_CLOEXEC);
        ASSERT_GE(control, 0);
        const int number = ioctl(control, LOOP_CTL_GET_FREE);
        close(control);
        ASSERT_GE(number, 0);
        ASSERT_EQ(0, mknod(a().Path("/dev/loop" + std::to_string(number)).c_str(), S_IFBLK | 0600,
                           makedev(7, number)));
    }
    void TearDown() override {
        if (space_ != nullptr && device_ && device_->reason().empty()) {
            a().Activate();
            QUELDrbdStop(space_);
        }
        device_.reset();
        SpaceOpPairTest::TearDown();
    }
    std::unique_ptr<quelha_test::LoopBlockDevice> device_;
};

TEST_F(SpaceOpPairSerialTest, CreateBuildsTheVolumeOnThePassiveAndThenClearsTheBitmap) {
    b().WriteFile("/.platform/storage.json",
                  BareDisks("/dev/sdf", "/dev/sdg", "/dev/sdh", "/dev/sdi"));
    SPACE_INFO* volume = Space("/dev/md3");
    ASSERT_NE(volume, nullptr);
    EXPECT_EQ(QUELHASpaceCreate(volume), 0);
    EXPECT_TRUE(Handled(b(), "SPACEREQ", 0));
    EXPECT_EQ(DcStatus(a()), 22u);
    EXPECT_EQ(DcStatus(b()), 22u);
    EXPECT_EQ(b().ReadFile("/tmp/ha/ha_space_dc_type"), "constructType=1\n");
    EXPECT_EQ(SpaceByReference(b(), "/share/Volume3"), "/dev/md3");
    // A's resource: prepared, up, its bitmap cleared and promoted, in that order.
    std::vector<std::string> changes;
    for (const std::vector<std::string>& call : a().Calls()) {
        if (call.size() >= 2 && call[0] == quelha_test::kDrbdadm &&
            (call[1] == "up" || call[1] == "create-md" || call[1] == "new-current-uuid" ||
             call[1] == "primary")) {
            changes.push_back(call[1]);
        }
    }
    EXPECT_EQ(changes,
              (std::vector<std::string>{"create-md", "up", "new-current-uuid", "primary"}));
    EXPECT_TRUE(a().Exists(kMd3ResourceFile));
    const Json::Value drbd = quelha_test::DrbdState(a());
    EXPECT_EQ(drbd["resources"]["md3"]["role"].asString(), "Primary");
}

}  // namespace
