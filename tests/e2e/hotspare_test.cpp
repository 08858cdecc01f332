// The cluster hotspare mapping on both nodes of the pair: each node's disk info set reaches the
// other through its receiver, the active records both serials of a hotspare's slot, the mapping
// travels to the peer as the records of the sync folder do (rsync to the peer's daemon), and after
// a switchover the new active moves the peer's hotspare to its own disk of the slot and keeps
// adding, removing and cleaning entries, the mapping alike on both nodes after every change.
#include <gtest/gtest.h>

#include <unistd.h>

#include <memory>
#include <string>

#include <json/json.h>

#include <quelha/cib_hd_info.h>
#include <quelha/ha_hotspare.h>
#include <quelha/util_rsync.h>
#include <quelplatform/hacore.h>

#include "node_root.h"
#include "two_node.h"

namespace {

namespace Space = QUEL::HA::Lib::Space;

const char* const kMapping = "/var/lib/ha/sync/hotspare_info";

Json::Value Parse(const std::string& text) {
    Json::Value value;
    Json::CharReaderBuilder builder;
    std::string errors;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    if (!reader->parse(text.data(), text.data() + text.size(), &value, &errors)) {
        return Json::Value();
    }
    return value;
}

// A node's disks sda to sdd in 1-1 to 1-4, serials <prefix>1 to <prefix>4, and its hotspares.
std::string Storage(const std::string& prefix, const std::string& hotspares) {
    std::string disks;
    const char* const devices[] = {"sda", "sdb", "sdc", "sdd"};
    for (int i = 0; i < 4; ++i) {
        const std::string serial = prefix + std::to_string(i + 1);
        disks += std::string(i == 0 ? "" : ",") + "\"1-" + std::to_string(i + 1) +
                 "\": {\"dev\": \"/dev/" + devices[i] + "\", \"serial\": \"" + serial +
                 "\", \"model\": \"" + prefix + "-MODEL\", \"size\": 4000, \"layout\": 1, " +
                 "\"manager\": {\"serial\": \"" + serial + "\"}}";
    }
    return "{\"disks\": {" + disks +
           "}, \"raids\": {\"/dev/md0\": {\"level\": 2, \"status\": 1, \"members\": "
           "[{\"dev\": \"/dev/sda1\"}]}}, \"system_raids\": {\"root\": \"/dev/md0\"}, "
           "\"hotspares\": " +
           hotspares + "}";
}

class HotspareTwoNodeTest : public quelha_test::TwoNodeTest {
  protected:
    void SetUp() override {
        TwoNodeTest::SetUp();
        if (IsSkipped()) {
            return;
        }
        for (quelha_test::NodeRoot* n : {&a(), &b()}) {
            n->MakeDir("/tmp/ha");
            n->MakeDir("/var/lib/ha/sync");
            // A healthy pair: the info sets go to the peer.
            n->SetNodeField("ha_status", HA_STATUS_HEALTHY);
        }
        a().WriteFile("/.platform/storage.json",
                      Storage("A", R"([{"dev": "/dev/sdc", "serial": "A3"}])"));
        b().WriteFile("/.platform/storage.json", Storage("B", "[]"));
        SetActive(a());
        // Each node publishes its disk info set; the peer's receiver keeps it.
        Publish(a(), b());
        Publish(b(), a());
        a().Activate();
    }

    void SetActive(quelha_test::NodeRoot& active) {
        a().SetNodeField("active", &active == &a());
        b().SetNodeField("active", &active == &b());
    }

    // Waits (at most 20 s of real time) until the peer holds the node's set as its copy.
    void Publish(quelha_test::NodeRoot& from, quelha_test::NodeRoot& to) {
        from.Activate();
        ASSERT_EQ(0, SetCibHdInfo());
        const std::string sent = from.ReadFile("/tmp/ha/info_hd.local");
        for (int i = 0; i < 2000 && to.ReadFile("/tmp/ha/info_hd.remote") != sent; ++i) {
            usleep(10 * 1000);
        }
        ASSERT_EQ(to.ReadFile("/tmp/ha/info_hd.remote"), sent);
    }

    // The node's mapping goes to the peer as the sync folder's records do; both then hold the
    // same text, which is returned.
    std::string Sync(quelha_test::NodeRoot& from, quelha_test::NodeRoot& to) {
        from.Activate();
        EXPECT_EQ(1, HARsyncToRemote(harness().HeartbeatAddress(to).c_str(), kMapping));
        EXPECT_EQ(from.ReadFile(kMapping), to.ReadFile(kMapping));
        return to.ReadFile(kMapping);
    }

    Json::Value Hotspares(quelha_test::NodeRoot& n) {
        return Parse(n.ReadFile("/.platform/storage.json"))["hotspares"];
    }
};

TEST_F(HotspareTwoNodeTest, TheMappingIsKeptAlikeOnBothNodesAcrossASwitchover) {
    // The active records both serials of its hotspare's slot.
    ASSERT_TRUE(Space::AddDiskToHotspare("/dev/sdc"));
    EXPECT_EQ(Sync(a(), b()), "{\"1-3\":{\"node-a\":\"A3\",\"node-b\":\"B3\"}}\n");

    // The passive changes nothing.
    b().Activate();
    EXPECT_TRUE(Space::AddDiskToHotspare("/dev/sdd"));
    EXPECT_FALSE(Space::RemoveDiskFromHotspare("/dev/sdc"));
    EXPECT_FALSE(Space::CleanRemoteHotspare());
    EXPECT_EQ(b().ReadFile(kMapping), a().ReadFile(kMapping));

    // After a switchover B's configuration names A's disk: B moves it to its own disk of 1-3.
    SetActive(b());
    b().WriteFile("/.platform/storage.json",
                  Storage("B", R"([{"dev": "/dev/sdc", "model": "A-MODEL", "serial": "A3",
                                    "size": 4000}])"));
    b().Activate();
    EXPECT_EQ(1, HAUpdateHotspareConf());
    EXPECT_EQ(Hotspares(b()), Parse(R"([{"dev": "/dev/sdc", "model": "B-MODEL", "serial": "B3",
                                         "size": 4000}])"));
    EXPECT_TRUE(Space::UpdateHotspareConfHook());
    EXPECT_EQ(Sync(b(), a()), "{\"1-3\":{\"node-a\":\"A3\",\"node-b\":\"B3\"}}\n");
    // A's own configuration is untouched.
    EXPECT_EQ(Hotspares(a()), Parse(R"([{"dev": "/dev/sdc", "serial": "A3"}])"));

    // The new active adds, removes and cleans; the peer follows every change.
    b().Activate();
    ASSERT_TRUE(Space::AddDiskToHotspare("/dev/sdd"));
    EXPECT_EQ(Parse(Sync(b(), a())), Parse(R"({"1-3": {"node-a": "A3", "node-b": "B3"},
                                               "1-4": {"node-a": "A4", "node-b": "B4"}})"));
    b().Activate();
    ASSERT_TRUE(Space::RemoveDiskFromHotspare("/dev/sdc"));
    EXPECT_EQ(Sync(b(), a()), "{\"1-4\":{\"node-a\":\"A4\",\"node-b\":\"B4\"}}\n");
    b().Activate();
    ASSERT_TRUE(Space::CleanRemoteHotspare());
    EXPECT_EQ(Sync(b(), a()), "{\"1-4\":{\"node-b\":\"B4\"}}\n");

    // A's serial comes back only through adding the disk again.
    b().Activate();
    ASSERT_TRUE(Space::AddDiskToHotspare("/dev/sdd"));
    EXPECT_EQ(Sync(b(), a()), "{\"1-4\":{\"node-a\":\"A4\",\"node-b\":\"B4\"}}\n");
    a().Activate();
    EXPECT_FALSE(a().LogContains("[HA-ERROR] space"));
    EXPECT_FALSE(b().LogContains("[HA-ERROR] space"));
}

TEST_F(HotspareTwoNodeTest, TheFirstBuildOfABindingReadsThePeersSetFromItsReceiver) {
    // Binding: A has one hotspare of its own and one slot it knows only by B's serial.
    a().WriteFile("/.platform/storage.json", Storage("A", R"([{"dev": "/dev/sdc", "serial": "A3"},
                                   {"dev": "/dev/sdd", "serial": "B4"}])"));
    a().Activate();
    ASSERT_TRUE(Space::HotspareConfUpdater());
    EXPECT_EQ(Sync(a(), b()),
              "{\"1-3\":{\"node-a\":\"A3\",\"node-b\":\"B3\"},"
              "\"1-4\":{\"node-a\":\"A4\",\"node-b\":\"B4\"}}\n");
    // A second build changes nothing.
    a().Activate();
    a().Remove("/tmp/ha/info_hd.remote");
    ASSERT_TRUE(Space::HotspareConfUpdater());
    EXPECT_EQ(a().ReadFile(kMapping), b().ReadFile(kMapping));
    EXPECT_TRUE(a().LogContains("Hotspare conf exist, skip updater."));
}

}  // namespace
