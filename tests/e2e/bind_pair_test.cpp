// Two standalone servers bound into a pair on the two-node harness: A's configuration sync
// through B's web API prepares B as the passive node, A's binding run waits for B's child to stop
// B's services, builds the cluster and reboots B through the cluster manager; the harness brings
// B back as the passive member, and A's final wait sees both members online.
#include <gtest/gtest.h>
#include <json/json.h>

#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <quelha/ha_bind.h>
#include <quelha/util_rsync.h>
#include <quelplatform/hacore.h>
#include <quelplatform/storage.h>

#include "bind_pair_support.h"
#include "block_device_support.h"
#include "crm_node_support.h"
#include "drbd_support.h"
#include "eventdb_support.h"
#include "log_support.h"
#include "loop_device_support.h"
#include "node_root.h"
#include "pacemaker_support.h"
#include "pair_login.h"
#include "passive_prep_support.h"
#include "rc_ha_support.h"
#include "received_spaces.h"
#include "records_support.h"
#include "space_pair.h"
#include "two_node.h"

namespace {

using quelha_test::NodeRoot;

using quelha_test::bind_pair::BindPairTest;
using quelha_test::bind_pair::Conf;
using quelha_test::bind_pair::kConf;
using quelha_test::bind_pair::kRcVolume;
using quelha_test::bind_pair::kRebootRelease;
using quelha_test::bind_pair::kSeedText;
using quelha_test::bind_pair::SetConf;

// The Corosync configuration with the node's own address in its "bindnetaddr" line replaced by a
// mark, so that two nodes' files compare equal when all else is.
std::string OwnRingAddressMasked(std::string text, const std::string& own) {
    const std::string line = "bindnetaddr: " + own + "\n";
    const size_t at = text.find(line);
    if (own.empty() || at == std::string::npos) {
        return text;
    }
    return text.replace(at, line.size(), "bindnetaddr: <own>\n");
}

TEST_F(BindPairTest, TwoStandaloneServersBecomeAPair) {
    Bind([this] { HoldFinalWaitOnInfoSet(); });
    if (HasFatalFailure()) {
        return;
    }

    // The sync's start, then the binding run's steps.
    const std::vector<std::string> progress = {"binding 1", "binding 1", "binding 2", "binding 3",
                                               "binding 5", "binding 6", "binding 7"};
    EXPECT_EQ(progress, Progress()) << Logs();
    EXPECT_EQ(0, quelha_test::CountLogMessages(a(), "ERROR", "ha", "Failed to do binding"));
    EXPECT_EQ(
        1, quelha_test::CountLogMessages(a(), "NOTICE", "ha", "Remote has stopped all services"));
    EXPECT_EQ(1, quelha_test::CountLogMessages(a(), "WARN", "ha", "bind done"));
    // The final wait held while A's overview showed B offline (no info set of B) and passed at
    // the check after its second notice, once B's info set was back.
    EXPECT_EQ(2, quelha_test::CountLogMessages(a(), "NOTICE", "ha", "Waiting remote online"));
    EXPECT_EQ(
        0, quelha_test::CountLogMessages(a(), "ERROR", "ha", "Timed out on waiting remote online"));
    EXPECT_FALSE(a().Exists("/.platform/node.script.json"));
    // B heard of the binding's end before its reboot, and rebooted once (by the cluster
    // manager, not by an unbind of its own).
    int finished = 0;
    for (const std::string& line : quelha_test::TwoNodeHarness::Journal(b())) {
        finished += line.find("FIN_BIND") != std::string::npos ? 1 : 0;
    }
    EXPECT_EQ(1, finished);
    const std::vector<Json::Value> reboots = quelha_test::JsonLines(b(), "/.platform/power.log");
    ASSERT_EQ(1u, reboots.size());
    EXPECT_EQ(1, reboots[0]["reboot"].asInt());
    EXPECT_EQ(0, quelha_test::CountLogMessages(b(), "ERROR", "ha", "check binding timeout"));
    // Without a DRBD resource no first synchronisation is awaited or announced.
    EXPECT_TRUE(a().Exists("/var/lib/ha/sync/first_time_synced"));

    // Both hold the cluster's seed and the same Corosync files.
    EXPECT_EQ(kSeedText, Conf(a(), "corosync_key"));
    EXPECT_EQ(Conf(a(), "corosync_key"), Conf(b(), "corosync_key"));
    const char kAuthkey[] = "/usr/quel/etc/packages/Pairvault/corosync/authkey";
    EXPECT_EQ(128u, a().ReadFile(kAuthkey).size());
    EXPECT_EQ(a().ReadFile(kAuthkey), b().ReadFile(kAuthkey));
    // The configurations differ only in the address each node binds its ring to: its own
    // heartbeat address.
    const char kCorosyncConf[] = "/usr/quel/etc/packages/Pairvault/corosync/corosync.conf";
    EXPECT_EQ(OwnRingAddressMasked(a().ReadFile(kCorosyncConf), Conf(a(), "local_drbd_ip")),
              OwnRingAddressMasked(b().ReadFile(kCorosyncConf), Conf(b(), "local_drbd_ip")));
    EXPECT_NE(std::string::npos, a().ReadFile(kCorosyncConf).find("mcastaddr: 239."));
    // A is the healthy pair's active member and B its passive one, online, in both views.
    quelha_test::bind_pair::ExpectBoundPair(a(), b());
    // The syncs' constraints are on B until the first sync and the configuration sync are done.
    EXPECT_EQ(1, HACrmHasConstraintOnNode(HA_NODE_REMOTE, CRM_CONSTRAINT_SYNC_DONE));
    EXPECT_EQ(1, HACrmHasConstraintOnNode(HA_NODE_REMOTE, CRM_CONSTRAINT_CONF_SYNC_DONE));
    EXPECT_GT(harness().ReceiverPid(b()), 0);

    // The rsync password files that binding wrote on both nodes let A's transfer through.
    a().MakeDir("/tmp/ha");
    a().WriteFile("/tmp/ha/bound.txt", "pair\n");
    ASSERT_EQ(1, HARsyncToRemote(harness().HeartbeatAddress(b()).c_str(), "/tmp/ha/bound.txt"));
    EXPECT_EQ("pair\n", b().ReadFile("/tmp/ha/bound.txt"));

    // The seed is in no log line or argument vector of either node.
    for (NodeRoot* n : {&a(), &b()}) {
        for (const char* f : {"/.platform/ha.log", "/.platform/calls.log",
                              "/.platform/webapi/calls.log", "/.platform/receiver.log"}) {
            EXPECT_EQ(std::string::npos, n->ReadFile(f).find(kSeedText)) << n->name() << f;
        }
    }
}

// A space as both nodes must agree on it: its kind and its size, keyed by its reference path.
using SpaceSet = std::map<std::string, std::tuple<int, Json::UInt64>>;

SpaceSet SpacesOf(const NodeRoot& node) {
    SpaceSet spaces;
    const Json::Value storage =
        quelha_test::ParsedOrEmpty(node.ReadFile("/.platform/storage.json"));
    if (!storage["spaces"].isObject()) {
        return spaces;
    }
    for (const std::string& key : storage["spaces"].getMemberNames()) {
        const Json::Value& space = storage["spaces"][key];
        const std::string reference =
            space["reference_path"].isString() ? space["reference_path"].asString() : key;
        spaces[reference] =
            std::make_tuple(space["type"].isInt() ? space["type"].asInt() : -1,
                            space["size"].isUInt64() ? space["size"].asUInt64() : 0);
    }
    return spaces;
}

TEST_F(BindPairTest, ThePassiveEndsWithTheActivesSpaces) {
    ASSERT_TRUE(quelha_test::MakeBlockDevices(
        a(), {"/dev/sda", "/dev/sdb", "/dev/sdc", "/dev/sdd", "/dev/sde"}, 200));
    ASSERT_TRUE(quelha_test::MakeBlockDevices(
        b(), {"/dev/sdf", "/dev/sdg", "/dev/sdh", "/dev/sdi", "/dev/sdj"}, 220));
    Json::Value storage = quelha_test::ParsedOrEmpty(quelha_test::kActiveSpaces);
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
    a().WriteFile("/.platform/storage.json", quelha_test::CompactJson(storage));
    Json::Value passive = storage;
    passive["spaces"] = Json::Value(Json::objectValue);
    passive["pools"] = Json::Value(Json::objectValue);
    passive["raids"] = Json::Value(Json::objectValue);
    passive["raids"]["/dev/md0"] = storage["raids"]["/dev/md0"];
    const char* devs[] = {"/dev/sdf", "/dev/sdg", "/dev/sdh", "/dev/sdi", "/dev/sdj"};
    int i = 0;
    for (const std::string& bay : passive["disks"].getMemberNames()) {
        passive["disks"][bay]["dev"] = devs[i++];
    }
    b().WriteFile("/.platform/storage.json", quelha_test::CompactJson(passive));
    const SpaceSet active = SpacesOf(a());
    ASSERT_FALSE(active.empty());

    Bind();
    if (HasFatalFailure()) {
        return;
    }
    EXPECT_EQ(0, quelha_test::CountLogMessages(a(), "ERROR", "ha", "Failed to do binding"))
        << Logs();
    EXPECT_EQ(1, quelha_test::CountLogMessages(a(), "WARN", "ha", "bind done"));
    // One construct exchange built B's storage as A's.
    EXPECT_EQ(1, quelha_test::CountLogMessages(a(), "NOTICE", "ha", "drbd construct remote"));
    EXPECT_EQ(active, SpacesOf(b()));
    EXPECT_EQ(active, SpacesOf(a()));
}

// Two disks for a pool and two SSDs in bays 1-1 to 1-4 under the node's own device names, each
// of the bytes given with its data partition filling it past the system area.
std::string CacheDisks(const std::vector<std::string>& devices, const std::string& serialPrefix,
                       unsigned long long bytes = 480103981056ull) {
    const unsigned long long dataStart = 4848615424ull;
    return quelha_test::BayDisks(devices, [&](const std::string& device, const std::string& bay) {
        return "{\"dev\": \"" + device + "\", \"serial\": \"" + serialPrefix + bay +
               "\", \"size\": " + std::to_string(bytes) +
               ", \"protocol\": 1, \"layout\": 3, \"partitions\": "
               "{\"1\": {\"start\": 1048576, \"size\": 2147483648}, "
               "\"3\": {\"start\": " +
               std::to_string(dataStart) + ", \"size\": " + std::to_string(bytes - dataStart) +
               "}}}";
    });
}

// The active's storage: a pool on a mirror of the first two disks with two volumes, volume_1
// cached by the SSD space /dev/md3, a mirror of the two SSDs, and volume_2 without a cache.
std::string ActiveWithCachedVolume(const std::vector<std::string>& d) {
    return R"({
  "disks": {
)" + CacheDisks(d, "A-") +
           R"(
  },
  "raids": {
    "/dev/md0": {"level": 1, "status": 1, "members": []},
    "/dev/md2": {"level": 2, "status": 1, "designed_disk_count": 2, "disk_count": 2,
                 "members": [{"dev": ")" +
           d[0] + R"(3", "status": 1}, {"dev": ")" + d[1] + R"(3", "status": 1}]},
    "/dev/md3": {"level": 2, "status": 1, "designed_disk_count": 2, "disk_count": 2,
                 "members": [{"dev": ")" +
           d[2] + R"(3", "status": 1}, {"dev": ")" + d[3] + R"(3", "status": 1}]}
  },
  "system_raids": {"root": "/dev/md0"},
  "pools": {"/dev/vg1": {"raids": ["/dev/md2"]}},
  "spaces": {
    "/dev/vg1": {"reference_path": "/dev/vg1", "pool_path": "/dev/vg1", "type": 4,
                 "vg": {"name": "vg1", "path": "/dev/vg1"}, "raids": ["/dev/md2"]},
    "/dev/vg1/volume_1": {"reference_path": "/dev/vg1/volume_1", "pool_path": "/dev/vg1",
                          "type": 1, "size": 214748364800, "uuid": "5e4b3a2f",
                          "vg": {"name": "vg1", "path": "/dev/vg1"}, "raids": ["/dev/md2"],
                          "under_dev": "/dev/mapper/cachedev_1"},
    "/dev/vg1/volume_2": {"reference_path": "/dev/vg1/volume_2", "pool_path": "/dev/vg1",
                          "type": 1, "size": 107374182400, "uuid": "7c6d5e4f",
                          "vg": {"name": "vg1", "path": "/dev/vg1"}, "raids": ["/dev/md2"]},
    "/dev/md3": {"type": 8, "raids": ["/dev/md3"], "uuid": "ssd-md3"}
  },
  "flashcaches": [
    {"ssd_space_path": "/dev/md3", "ssd_space_uuid": "ssd-md3", "space_path": "/dev/vg1/volume_1",
     "space_uuid": "5e4b3a2f", "reference_path": "/dev/vg1/volume_1", "cache_mode": 2,
     "skip_seq_io": 1, "ssd_id": "ssd_1", "ssd_list": "1-3,1-4", "cache_size": 475255365632,
     "cache_version": 2, "cache_dev": "/dev/mapper/cachedev_1"}
  ]
})";
}

// The passive's storage: the same bays under its own device names, and no array (but the
// system's), pool, space or cache.
std::string BarePassive(const std::vector<std::string>& d,
                        unsigned long long bytes = 480103981056ull) {
    return "{\n  \"disks\": {\n" + CacheDisks(d, "B-", bytes) +
           "\n  },\n  \"raids\": {\"/dev/md0\": {\"level\": 1, \"status\": 1, \"members\": []}},\n"
           "  \"system_raids\": {\"root\": \"/dev/md0\"},\n  \"pools\": {}, \"spaces\": {},\n"
           "  \"flashcaches\": []\n}";
}

const std::vector<std::string> kCacheDisksA = {"/dev/sda", "/dev/sdb", "/dev/sdc", "/dev/sdd"};
const std::vector<std::string> kCacheDisksB = {"/dev/sdf", "/dev/sdg", "/dev/sdh", "/dev/sdi"};
const char* const kVolumes[] = {"/dev/vg1/volume_1", "/dev/vg1/volume_2"};
const char* const kResources[] = {"vg1-volume_1", "vg1-volume_2"};

// How many lines of the node's receiver journal hold the text.
size_t JournalCount(const NodeRoot& node, const std::string& text) {
    size_t n = 0;
    for (const std::string& line : quelha_test::TwoNodeHarness::Journal(node)) {
        n += line.find(text) != std::string::npos ? 1 : 0;
    }
    return n;
}

// A DRBD resource file as a node writes it: its own address first, then the peer's.
std::string ResourceText(const std::string& resource, int port, const std::string& own,
                         const std::string& peer, const std::string& disk) {
    std::string text = "resource " + resource + " {\n";
    for (const std::string& address : {own, peer}) {
        text += "  floating " + address + " : " + std::to_string(port) +
                " {\n    device /dev/drbd-" + resource + " ;\n    disk " + disk +
                " ;\n    meta-disk internal ;\n  }\n";
    }
    return text + "}\n";
}

Json::Value StorageOf(const NodeRoot& node) {
    return quelha_test::ParsedOrEmpty(node.ReadFile("/.platform/storage.json"));
}

// The node's SSD-cache configurations of the reference path.
std::vector<Json::Value> CachesOf(const NodeRoot& node, const std::string& reference) {
    std::vector<Json::Value> found;
    const Json::Value storage = StorageOf(node);
    if (storage["flashcaches"].isArray()) {
        for (const Json::Value& entry : storage["flashcaches"]) {
            if (entry.isObject() && entry["reference_path"].isString() &&
                entry["reference_path"].asString() == reference) {
                found.push_back(entry);
            }
        }
    }
    return found;
}

// The device path of the node's space known by the reference path; empty when there is none.
std::string SpaceByReference(const NodeRoot& node, const std::string& reference) {
    const Json::Value storage = StorageOf(node);
    if (!storage["spaces"].isObject()) {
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

// Binding with replicated volumes: the volumes' devices must be block devices whose size the
// DRBD preparation reads on both nodes, so each is one of the kernel's loop devices (root and
// the host's loop devices: one case at a time). The DRBD tools are the stand-in's, and the
// resources keep their metadata inside the volume, so no loop device of the node's own is bound
// for it.
class BindPairSerialTest : public BindPairTest {
  protected:
    void SetUp() override {
        BindPairTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        for (NodeRoot* n : {&a(), &b()}) {
            n->MakeDir("/var/lib/drbd_md");
            // The node's kernel has its loop driver.
            n->MakeDir("/sys/module/loop");
            quelha_test::InstallDrbdTools(*n);
            quelha_test::InstallFileTools(*n);
            n->WriteFile("/etc/quelinfo.conf",
                         n->ReadFile("/etc/quelinfo.conf") + "support_ha_internal_metadata=yes\n");
            for (const char* volume : kVolumes) {
                volumes_.emplace_back(new quelha_test::LoopBlockDevice(*n, volume, 64ull << 20));
                if (!volumes_.back()->reason().empty()) {
                    GTEST_SKIP() << volumes_.back()->reason();
                }
            }
        }
        ASSERT_TRUE(quelha_test::MakeBlockDevices(a(), kCacheDisksA, 200));
        ASSERT_TRUE(quelha_test::MakeBlockDevices(b(), kCacheDisksB, 220));
        a().WriteFile("/.platform/storage.json", ActiveWithCachedVolume(kCacheDisksA));
        b().WriteFile("/.platform/storage.json", BarePassive(kCacheDisksB));
        a().ClearLog();
        b().ClearLog();
    }
    void TearDown() override {
        if (!IsSkipped()) {
            // Nothing of either node may hold a volume's device when it goes.
            b().WriteFile(kRebootRelease, "");
            EXPECT_TRUE(harness().EndNodeProcesses(b()));
            EXPECT_TRUE(harness().EndNodeProcesses(a()));
        }
        volumes_.clear();
        BindPairTest::TearDown();
    }
    // Waits (real time, at most 60 s) until A's event log holds at least count events: the
    // binding run's last event follows its last log line. Each reading waits for the writer's
    // lock of the database rather than failing on it.
    std::vector<std::string> WaitForEvents(size_t count) {
        for (int i = 0; i < 12000; ++i) {
            const std::vector<std::string> lines = quelha_test::TextLines(
                quelha_test::RunSqlite(a(), quelha_test::kLogDbPath,
                                       "PRAGMA busy_timeout = 10000; SELECT count(*) FROM logs;"));
            if (lines.size() == 2 && std::stoul(lines[1]) >= count) {
                break;
            }
            usleep(5000);
        }
        return quelha_test::EventMessages(a());
    }

    std::vector<std::unique_ptr<quelha_test::LoopBlockDevice>> volumes_;
};

// The main flow with two replicated volumes, one of them cached by an SSD space: the construct
// exchange builds the pool and both volumes on B and prepares their DRBD resources there, the
// SSD-cache exchange builds B's cache of the cached volume on B's own SSDs, A brings its
// resources up, and the binding's end starts the first synchronisation.
TEST_F(BindPairSerialTest, TwoStandaloneServersWithReplicatedVolumesBecomeAPair) {
    Bind();
    if (HasFatalFailure()) {
        return;
    }
    const std::vector<std::string> progress = {"binding 1", "binding 1", "binding 2", "binding 3",
                                               "binding 5", "binding 6", "binding 7"};
    EXPECT_EQ(progress, Progress()) << Logs();
    EXPECT_EQ(0, quelha_test::CountLogMessages(a(), "ERROR", "ha", "Failed to do binding"));
    EXPECT_EQ(1, quelha_test::CountLogMessages(a(), "WARN", "ha", "bind done"));
    // Every volume's DRBD setting was prepared on both nodes.
    for (NodeRoot* n : {&a(), &b()}) {
        EXPECT_FALSE(n->LogContains("Failed to prepare DRBD setting")) << n->name() << Logs();
    }
    // One construct exchange, answered at its end, and one SSD-cache exchange.
    EXPECT_EQ(1, quelha_test::CountLogMessages(a(), "NOTICE", "ha", "drbd construct remote"));
    EXPECT_EQ(
        1, quelha_test::CountLogMessages(a(), "NOTICE", "ha", "drbd construct remote flashcache"));
    EXPECT_TRUE(a().LogContains("construct. result: 22"));
    // B's receiver handled the cache's creation request, and A's the answer.
    EXPECT_EQ(1u, JournalCount(b(), " FLASHREQ result=0"));
    EXPECT_EQ(1u, JournalCount(a(), " FLASHRES result=0"));

    // B holds A's volumes, each with its DRBD resource on the port (the minor) A chose, each
    // node's own address first. B's cached volume still names the volume itself as its disk:
    // B's resource was made before its cache, and B points it at the cache device when it loads
    // its spaces after the reboot.
    for (const char* reference : kVolumes) {
        EXPECT_EQ(SpaceByReference(a(), reference), SpaceByReference(b(), reference)) << reference;
    }
    const std::string addressA = harness().HeartbeatAddress(a());
    const std::string addressB = harness().HeartbeatAddress(b());
    const std::string resourceFile[] = {
        std::string(quelha_test::kDrbdResourceDir) + "/vg1-volume_1.res",
        std::string(quelha_test::kDrbdResourceDir) + "/vg1-volume_2.res"};
    EXPECT_EQ(ResourceText("vg1-volume_1", 7400, addressA, addressB, "/dev/mapper/cachedev_1"),
              a().ReadFile(resourceFile[0]));
    EXPECT_EQ(ResourceText("vg1-volume_2", 7401, addressA, addressB, "/dev/vg1/volume_2"),
              a().ReadFile(resourceFile[1]));
    EXPECT_EQ(ResourceText("vg1-volume_1", 7400, addressB, addressA, "/dev/vg1/volume_1"),
              b().ReadFile(resourceFile[0]))
        << Logs();
    EXPECT_EQ(ResourceText("vg1-volume_2", 7401, addressB, addressA, "/dev/vg1/volume_2"),
              b().ReadFile(resourceFile[1]));
    // A's resources are up, promoted and then secondary again, as the run leaves them.
    const Json::Value drbd = quelha_test::DrbdState(a());
    for (const char* resource : kResources) {
        EXPECT_TRUE(drbd["resources"][resource]["up"].asBool()) << resource;
        EXPECT_EQ("Secondary", drbd["resources"][resource]["role"].asString()) << resource;
    }
    std::vector<std::string> steps;
    for (const std::vector<std::string>& call : a().Calls()) {
        if (call.size() >= 3 && call[0] == quelha_test::kDrbdadm && call[2] == "all" &&
            (call[1] == "up" || call[1] == "primary" || call[1] == "secondary")) {
            steps.push_back(call[1]);
        }
    }
    EXPECT_EQ((std::vector<std::string>{"up", "primary", "secondary"}), steps);

    // B's cached volume is cached as A's: a configuration of its path and reference path on an
    // SSD space of B's own SSDs in A's bays, with A's mode, sequential-I/O setting, SSD id, size
    // and version, the UUIDs of B's own spaces, and the state of a new cache; the volume itself
    // carries the cache.
    const std::vector<Json::Value> caches = CachesOf(b(), "/dev/vg1/volume_1");
    ASSERT_EQ(1u, caches.size()) << b().ReadFile("/.platform/storage.json");
    const Json::Value& cache = caches[0];
    const Json::Value storageB = StorageOf(b());
    const std::string ssd = cache["ssd_space_path"].asString();
    const Json::Value& ssdSpace = storageB["spaces"][ssd];
    const Json::Value& volume = storageB["spaces"]["/dev/vg1/volume_1"];
    EXPECT_EQ(QUEL_SPACE_TYPE_SSD, ssdSpace["type"].asInt()) << ssd;
    EXPECT_EQ(ssdSpace["uuid"], cache["ssd_space_uuid"]);
    EXPECT_EQ("/dev/vg1/volume_1", cache["space_path"].asString());
    EXPECT_EQ(volume["uuid"], cache["space_uuid"]);
    EXPECT_NE("5e4b3a2f", cache["space_uuid"].asString());
    EXPECT_EQ("1-3,1-4", cache["ssd_list"].asString());
    EXPECT_EQ("ssd_1", cache["ssd_id"].asString());
    EXPECT_EQ(2, cache["cache_mode"].asInt());
    EXPECT_EQ(1, cache["skip_seq_io"].asInt());
    EXPECT_EQ(475255365632ull, cache["cache_size"].asUInt64());
    EXPECT_EQ(2, cache["cache_version"].asInt());
    EXPECT_EQ(0, cache["option1"].asInt());
    EXPECT_EQ(0, cache["option2"].asInt());
    EXPECT_EQ(1, cache["option3"].asInt());
    EXPECT_EQ(3, cache["state_code"].asInt());
    EXPECT_EQ("normal", cache["state"].asString());
    std::vector<std::string> members;
    for (const Json::Value& member : storageB["raids"][ssd]["members"]) {
        members.push_back(member["dev"].asString());
    }
    EXPECT_EQ((std::vector<std::string>{"/dev/sdh3", "/dev/sdi3"}), members);
    EXPECT_FALSE(volume["under_dev"].asString().empty());
    EXPECT_EQ(ssd, volume["cache_info"]["ssd_space_path"].asString());
    EXPECT_EQ(2, volume["cache_info"]["cache_mode"].asInt());
    EXPECT_TRUE(CachesOf(b(), "/dev/vg1/volume_2").empty());

    // Resources exist: no first synchronisation is skipped, and it begins after the cluster's
    // creation.
    EXPECT_FALSE(a().Exists("/var/lib/ha/sync/first_time_synced"));
    const std::vector<std::string> events = WaitForEvents(2);
    EXPECT_EQ((std::vector<std::string>{
                  "Cluster [pair-x] was created: active [node-a], passive [node-b].",
                  "First synchronisation from [node-a] to [node-b] started."}),
              events);
}

// A's storage with the cached volume and the disks' device nodes of both nodes, B's disks of
// the bytes given.
void WriteCachedPair(const NodeRoot& a, const NodeRoot& b, unsigned long long bytesB) {
    ASSERT_TRUE(quelha_test::MakeBlockDevices(a, kCacheDisksA, 200));
    ASSERT_TRUE(quelha_test::MakeBlockDevices(b, kCacheDisksB, 220));
    a.WriteFile("/.platform/storage.json", ActiveWithCachedVolume(kCacheDisksA));
    b.WriteFile("/.platform/storage.json", BarePassive(kCacheDisksB, bytesB));
    // The model, which the names of disks in events depend on.
    a.MakeDir("/etc.defaults");
    a.WriteFile("/etc.defaults/quelinfo.conf",
                a.ReadFile("/etc.defaults/quelinfo.conf") + "upnpmodelname=TQ7200\n");
}

// Waits (real time, at most 60 s) until B's binding child has set B's "service" to "stopped" in
// the CIB that both nodes share.
bool WaitForPeerServicesStopped(const NodeRoot& a) {
    for (int i = 0; i < 12000; ++i) {
        const std::string cib = a.ReadFile(quelha_test::kCibNodePath);
        const size_t at = cib.find("name=\"service\" value=\"stopped\"");
        if (at != std::string::npos && cib.rfind("uname=\"node-b\"", at) != std::string::npos) {
            return true;
        }
        usleep(5000);
    }
    return false;
}

// A construct exchange that ends at its time-out is tried again: B's first answer of the first
// exchange is lost on the way, the second exchange goes through, and the binding ends well.
class BindPairRetryTest : public BindPairTest {
  protected:
    void SetUp() override {
        BindPairTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        WriteCachedPair(a(), b(), 480103981056ull);
        a().WriteFile("/.platform/receiver.lose", "TYPE_RES\n");
        // The lose list empties once the first exchange has timed out, before the second sends
        // its request (which reads the peer's state first).
        a().WriteFile("/.platform/node.script.json",
                      R"({"steps": [{"after": "set up corosync/pacemaker", "count": 1,
                                     "state": {"running": true}},
                                    {"after": "wait construct remote timeout....", "count": 1,
                                     "files": {"/.platform/receiver.lose": ""}}]})");
    }
};

TEST_F(BindPairRetryTest, AConstructExchangeThatTimesOutIsTriedAgain) {
    ASSERT_EQ(0, setenv("QUELHA_TIME_SCALE", "0.005", 1));
    ASSERT_EQ(HA_SYNC_CONFIG_OK, HASyncConfig()) << Logs();
    // The first exchange's hour passes in a moment: A's run starts once B has stopped its
    // services, so that its wait for them passes at its first check, whatever the scale.
    ASSERT_TRUE(WaitForPeerServicesStopped(a())) << Logs();
    ASSERT_EQ(0, setenv("QUELHA_TIME_SCALE", "0.0002", 1));
    ASSERT_EQ(1, HAActivate());
    ASSERT_NO_FATAL_FAILURE(WaitForPassiveReboot());
    std::string why;
    ASSERT_TRUE(harness().RestartAsPassive(b(), &why)) << why;
    b().WriteFile(kRebootRelease, "");
    ASSERT_TRUE(WaitForBindingEnd()) << Logs();

    EXPECT_EQ(0, quelha_test::CountLogMessages(a(), "ERROR", "ha", "Failed to do binding"))
        << Logs();
    EXPECT_EQ(1, quelha_test::CountLogMessages(a(), "WARN", "ha", "bind done"));
    // Two exchanges: the first timed out, the second ended.
    EXPECT_EQ(2, quelha_test::CountLogMessages(a(), "NOTICE", "ha", "drbd construct remote"));
    EXPECT_EQ(1, quelha_test::CountLogMessages(a(), "NOTICE", "ha_space",
                                               "wait construct remote timeout...."));
    EXPECT_EQ(0, quelha_test::CountLogMessages(a(), "ERROR", "ha", "construct remote timeout..."));
    EXPECT_EQ(1u, JournalCount(a(), " TYPE_RES lost"));
    EXPECT_EQ(1, quelha_test::CountLogMessages(a(), "NOTICE", "ha_space", "construct. result: 22"));
    EXPECT_EQ((std::vector<std::string>{"binding 1", "binding 1", "binding 2", "binding 3",
                                        "binding 5", "binding 6", "binding 7"}),
              Progress());
    // B holds A's volumes and the cache of the cached one.
    for (const char* volume : kVolumes) {
        EXPECT_EQ(volume, SpaceByReference(b(), volume));
    }
    EXPECT_EQ(1u, CachesOf(b(), "/dev/vg1/volume_1").size());
}

// A binding run that fails on A: how the row prepares it, and the ERROR line it ends with.
struct FailureRow {
    const char* name;
    void (*prepare)(const NodeRoot& a, const NodeRoot& b);
    const char* error;
    std::vector<std::string> progress;  // the sync's start, then the binding run's steps
    const char* peerError = nullptr;    // B's own ERROR line, when B fails first
    const char* peerErrorUnit = "ha";   // the unit of B's ERROR line
    // Further ERROR lines of A's run, each logged once: their units and texts.
    std::vector<std::pair<const char*, const char*>> moreErrors = {};
    // The construct exchanges A's run started (-1: not counted), and how many of them ended at
    // their time-out.
    int constructAttempts = -1;
    int constructTimeouts = 0;
    // The time scale of A's binding run, when it is not the sync's; A's run then starts once B
    // has stopped its services, so that its wait for them passes at its first check.
    const char* bindingScale = nullptr;
    // The start of the event A raised for B's answer, before those of the failure.
    const char* answerEvent = nullptr;
};

void PrintTo(const FailureRow& row, std::ostream* os) {
    *os << row.name;
}

const FailureRow kFailures[] = {
    {"EqualServerNames",
     [](const NodeRoot& a, const NodeRoot&) { SetConf(a, "remote_server_name", "node-a"); },
     "Local and remote hostnames are the same",
     {"binding 1", "binding 8"}},
    {"EmptyServerName",
     [](const NodeRoot& a, const NodeRoot&) { SetConf(a, "remote_server_name", ""); },
     "Local or remote hostnames empty",
     {"binding 1", "binding 8"}},
    {"StopallFailsOnA",
     [](const NodeRoot& a, const NodeRoot&) {
         a.InstallFakeTool(kRcVolume, "[ \"$1\" = stopall ] && exit 3\nexit 0");
     },
     "Failed to do rc.volume stopall, ret = 3",
     {"binding 1", "binding 1", "binding 2", "binding 8"}},
    // B's child fails before it sets "service" and unbinds B itself; A waits in vain.
    {"StopallFailsOnB",
     [](const NodeRoot&, const NodeRoot& b) {
         b.InstallFakeTool(kRcVolume, "[ \"$1\" = stopall ] && exit 3\nexit 0");
     },
     "Failed to wait remote services stopped",
     {"binding 1", "binding 1", "binding 2", "binding 8"},
     "Failed to do rc.volume stopall, ret = 3"},
    // B's disks are smaller than A's: B answers the construct with the size error (0x801), a
    // failure code, and A's run fails at its first attempt.
    {"ConstructError",
     [](const NodeRoot& a, const NodeRoot& b) { WriteCachedPair(a, b, 240057409536ull); },
     "Failed to construct remote: 2049",
     {"binding 1", "binding 1", "binding 2", "binding 3", "binding 8"},
     "hdsize error: 1-1 1-2",
     "ha_space",
     {},
     1,
     0,
     nullptr,
     "[node-a] Disks of passive server [node-b] are missing: "},
    // B's first answer of every construct exchange is lost on the way to A: each attempt ends at
    // its time-out with the status it started with (1), which is no failure code, and the fourth
    // fails the run.
    {"ConstructNeverEnds",
     [](const NodeRoot& a, const NodeRoot& b) {
         WriteCachedPair(a, b, 480103981056ull);
         a.WriteFile("/.platform/receiver.lose", "TYPE_RES\n");
     },
     "Failed to construct remote: 1",
     {"binding 1", "binding 1", "binding 2", "binding 3", "binding 8"},
     nullptr,
     "ha",
     {{"ha", "construct remote timeout..."}},
     4,
     4,
     "0.0002"},
    // A cannot read its SSD-cache configurations: the SSD-cache exchange fails after a
    // construct exchange that ended well.
    {"FlashcacheExchangeFails",
     [](const NodeRoot& a, const NodeRoot& b) {
         WriteCachedPair(a, b, 480103981056ull);
         Json::Value storage = StorageOf(a);
         storage["flashcaches"][0]["cache_mode"] = "write-back";
         a.WriteFile("/.platform/storage.json", quelha_test::CompactJson(storage));
     },
     "Failed to construct remote flashcache",
     {"binding 1", "binding 1", "binding 2", "binding 3", "binding 8"},
     nullptr,
     "ha",
     {{"ha_flashcache", "error get all space with flashcache"}},
     1,
     0},
};

class BindPairFailureTest : public BindPairTest,
                            public ::testing::WithParamInterface<FailureRow> {};

TEST_P(BindPairFailureTest, EndsWithBothNodesStandaloneAgain) {
    ASSERT_EQ(0, setenv("QUELHA_TIME_SCALE", "0.005", 1));
    GetParam().prepare(a(), b());
    if (HasFatalFailure()) {
        return;
    }
    ASSERT_EQ(HA_SYNC_CONFIG_OK, HASyncConfig()) << Logs();
    if (GetParam().bindingScale != nullptr) {
        ASSERT_TRUE(WaitForPeerServicesStopped(a())) << Logs();
        ASSERT_EQ(0, setenv("QUELHA_TIME_SCALE", GetParam().bindingScale, 1));
    }
    ASSERT_EQ(1, HAActivate());
    ASSERT_TRUE(WaitForBindingEnd()) << Logs();
    // B leaves through the removal notice that A's failure path sends.
    bool removed = false;
    for (int i = 0; i < 12000 && !removed; ++i) {
        for (const std::string& line : quelha_test::TwoNodeHarness::Journal(b())) {
            removed = removed || line.find(" RMREMOTE ") != std::string::npos;
        }
        if (!removed) {
            usleep(5000);
        }
    }
    ASSERT_TRUE(removed) << Logs();

    EXPECT_EQ(1, quelha_test::CountLogMessages(a(), "ERROR", "ha", GetParam().error)) << Logs();
    EXPECT_EQ(1, quelha_test::CountLogMessages(a(), "ERROR", "ha", "Failed to do binding"));
    EXPECT_EQ(GetParam().progress, Progress());
    if (GetParam().peerError != nullptr) {
        EXPECT_EQ(1, quelha_test::CountLogMessages(b(), "ERROR", GetParam().peerErrorUnit,
                                                   GetParam().peerError));
    }
    // B's binding child was ended by A's failure, not by its own time-out.
    EXPECT_EQ(0, quelha_test::CountLogMessages(b(), "ERROR", "ha", "check binding timeout"));
    for (const std::pair<const char*, const char*>& error : GetParam().moreErrors) {
        EXPECT_EQ(1, quelha_test::CountLogMessages(a(), "ERROR", error.first, error.second))
            << error.second;
    }
    if (GetParam().constructAttempts >= 0) {
        EXPECT_EQ(GetParam().constructAttempts,
                  quelha_test::CountLogMessages(a(), "NOTICE", "ha", "drbd construct remote"));
        EXPECT_EQ(GetParam().constructTimeouts,
                  quelha_test::CountLogMessages(a(), "NOTICE", "ha_space",
                                                "wait construct remote timeout...."));
    }
    // A's own unbind, then the failed creation of the cluster; before them the event of B's
    // answer, when the row has one.
    std::vector<std::string> events = quelha_test::TextLines(
        quelha_test::RunSqlite(a(), quelha_test::kLogDbPath, "SELECT msg FROM logs ORDER BY id;"));
    if (GetParam().answerEvent != nullptr) {
        ASSERT_FALSE(events.empty());
        const std::string start = GetParam().answerEvent;
        EXPECT_EQ(0u, events[0].find(start)) << events[0];
        // It names the disks of B's answer, each as the user knows it.
        const std::string names = events[0].substr(std::min(start.size(), events[0].size()));
        EXPECT_FALSE(names.empty());
        EXPECT_NE(std::string::npos, names.find(", ")) << names;
        EXPECT_EQ(names.find(", "), names.rfind(", ")) << names;
        events.erase(events.begin());
    }
    EXPECT_EQ((std::vector<std::string>{"[node-a] Server [node-a] left cluster [pair-x]: High "
                                        "Availability cluster binding failed",
                                        "[node-a] Failed to create cluster [pair-x]."}),
              events);
    // A, a fresh server, is restored: volumes and services started again.
    EXPECT_EQ(1, quelha_test::CountLogMessages(a(), "NOTICE", "ha", "rc.volume start"));
    bool startall = false;
    for (const std::vector<std::string>& call : a().Calls()) {
        startall = startall || (call.size() > 1 && call[0] == kRcVolume && call[1] == "startall");
    }
    EXPECT_TRUE(startall);
    bool servicesOn = false;
    for (const Json::Value& call : quelha_test::JsonLines(a(), "/.platform/services.log")) {
        servicesOn =
            servicesOn || (call["call"].asString() == "third_party_all" && call["on"].asInt() == 1);
    }
    EXPECT_TRUE(servicesOn);
    EXPECT_FALSE(a().Exists("/tmp/.ha.running"));
    // Both hold no cluster any more.
    EXPECT_EQ("<missing>", Conf(a(), "corosync_key"));
    EXPECT_EQ("<missing>", Conf(b(), "corosync_key"));
}

INSTANTIATE_TEST_SUITE_P(Rows, BindPairFailureTest, ::testing::ValuesIn(kFailures),
                         [](const ::testing::TestParamInfo<FailureRow>& row) {
                             return std::string(row.param.name);
                         });

// A configuration sync that fails: B's scripted answer to a stage, the sync's result and its
// ERROR line.
struct SyncFailureRow {
    const char* name;
    const char* script;
    int result;
    const char* error;
    void (*prepare)(const NodeRoot& b) = nullptr;
};

void PrintTo(const SyncFailureRow& row, std::ostream* os) {
    *os << row.name;
}

const SyncFailureRow kSyncFailures[] = {
    {"StageFailed", R"({"stages": {"2": {"fail": "data"}}})", HA_SYNC_CONFIG_REMOTE_FAILED,
     "Failed to exec req(cmd_haconfig_sync) to remote, ret = 2, stage = 2"},
    {"StageNotSent", R"({"stages": {"3": {"fail": "exit"}}})", HA_SYNC_CONFIG_NOT_SENT,
     "Failed to exec req(cmd_haconfig_sync) to remote, ret = 4, stage = 3"},
    {"NotStandalone", R"({"stages": {"5": {"data": {"is_standalone": false}}}})",
     HA_SYNC_CONFIG_NOT_STANDALONE, "The selected target is not in standalone mode"},
    {"SameHostNames", R"({"stages": {"5": {"data": {"host1": "NODE-A"}}}})",
     HA_SYNC_CONFIG_SAME_HOSTNAME, "The same host name error"},
    {"EmptyHostName", R"({"stages": {"5": {"data": {"host1": ""}}}})", HA_SYNC_CONFIG_FAILED,
     "Missing hostnames"},
    // B's preparation at the last stage fails: it has no serial number.
    {"PassivePreparationFails", "{}", HA_SYNC_CONFIG_REMOTE_FAILED,
     "Failed to exec req(cmd_haconfig_sync) to remote, ret = 1, stage = 5",
     [](const NodeRoot& b) { b.WriteFile("/.platform/system.json", "{}"); }},
};

class BindPairSyncFailureTest : public BindPairTest,
                                public ::testing::WithParamInterface<SyncFailureRow> {};

TEST_P(BindPairSyncFailureTest, UnbindsThePeer) {
    ASSERT_EQ(0, setenv("QUELHA_TIME_SCALE", "0.005", 1));
    b().WriteFile("/.platform/webapi/haconfig_sync.script.json", GetParam().script);
    if (GetParam().prepare != nullptr) {
        GetParam().prepare(b());
    }
    EXPECT_EQ(GetParam().result, HASyncConfig()) << Logs();
    // B leaves through the removal notice.
    bool removed = false;
    for (int i = 0; i < 12000 && !removed; ++i) {
        for (const std::string& line : quelha_test::TwoNodeHarness::Journal(b())) {
            removed = removed || line.find(" RMREMOTE ") != std::string::npos;
        }
        if (!removed) {
            usleep(5000);
        }
    }
    ASSERT_TRUE(removed) << Logs();
    EXPECT_EQ(1, quelha_test::CountLogMessages(a(), "ERROR", "ha", GetParam().error)) << Logs();
    // No binding started; B holds no cluster.
    EXPECT_TRUE(Progress().empty());
    EXPECT_EQ("<missing>", Conf(b(), "corosync_key"));
}

INSTANTIATE_TEST_SUITE_P(Rows, BindPairSyncFailureTest, ::testing::ValuesIn(kSyncFailures),
                         [](const ::testing::TestParamInfo<SyncFailureRow>& row) {
                             return std::string(row.param.name);
                         });

}  // namespace
