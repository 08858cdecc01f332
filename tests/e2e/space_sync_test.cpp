// Across the two nodes, each message handled by the other node's receiver: the active's scrubbing
// requests carried out on the passive's arrays, and the passive's sync check, whose filter
// exchange the active runs while the passive waits for its marker.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include <json/json.h>

#include <quelha/ha_drbd.h>
#include <quelha/ha_flashcache_msg.h>
#include <quelha/ha_space_handle.h>
#include <quelha/ha_space_sync.h>
#include <quelplatform/hacore.h>

#include "log_support.h"
#include "node_root.h"
#include "two_node.h"

namespace {

using quelha_test::TwoNodeHarness;

const char kStorage[] = "/.platform/storage.json";

class SpaceSyncPairTest : public quelha_test::TwoNodeTest {
  protected:
    void SetUp() override {
        TwoNodeTest::SetUp();
        if (IsSkipped()) {
            return;
        }
        a().SetNodeField("active", true);
        a().SetNodeField("local", "role", HA_ROLE_ACTIVE);
        a().SetNodeField("remote", "role", HA_ROLE_PASSIVE);
        b().SetNodeField("local", "role", HA_ROLE_PASSIVE);
        b().SetNodeField("remote", "role", HA_ROLE_ACTIVE);
        for (quelha_test::NodeRoot* node : {&a(), &b()}) {
            node->SetNodeField("remote", "status", HA_NODE_STATUS_ONLINE);
            node->MakeDir("/tmp/ha");
            node->MakeDir(HA_DRBD_RESOURCE_DIR);
        }
    }
    static Json::Value Storage(const quelha_test::NodeRoot& node) {
        Json::Value value;
        Json::CharReaderBuilder builder;
        std::string errors;
        std::istringstream in(node.ReadFile(kStorage));
        EXPECT_TRUE(Json::parseFromStream(builder, in, &value, &errors));
        return value;
    }
    // The last journal line of B once it holds count lines.
    std::string Handled(size_t count) {
        EXPECT_TRUE(TwoNodeHarness::WaitForJournal(b(), count));
        const std::vector<std::string> journal = TwoNodeHarness::Journal(b());
        return journal.size() >= count ? journal[count - 1] : std::string();
    }
};

TEST_F(SpaceSyncPairTest, ScrubbingRequestsOfTheActiveRunOnThePassivesArrays) {
    b().WriteFile(kStorage, R"({
  "raids": {"/dev/md2": {"status": 1}, "/dev/md3": {"status": 1}},
  "spaces": {"/dev/vg1": {"type": 4, "raids": ["/dev/md2", "/dev/md3"]},
             "/dev/vg1/volume_1": {"type": 1, "pool_path": "/dev/vg1",
                                   "raids": ["/dev/md2", "/dev/md3"]}}
})");
    const char* volume = "/dev/vg1/volume_1";
    ASSERT_EQ(0, HADataScrubbingReq(QUEL_SPACE_TYPE_VOLUME, volume, HA_SCRUBBING_START));
    EXPECT_NE(std::string::npos, Handled(1).find(" SCRUBDO_ result=1"));
    EXPECT_EQ(RAID_SYNC_SCRUB, Storage(b())["raids"]["/dev/md2"]["sync_status"].asInt());
    EXPECT_EQ(RAID_SYNC_SCRUB, Storage(b())["raids"]["/dev/md3"]["sync_status"].asInt());

    ASSERT_EQ(0, HADataScrubbingReq(QUEL_SPACE_TYPE_VOLUME, volume, HA_SCRUBBING_PAUSE));
    EXPECT_NE(std::string::npos, Handled(2).find(" SCRUBPAU result=1"));
    EXPECT_TRUE(Storage(b())["raids"]["/dev/md2"]["scrub_paused"].asBool());

    // The pool by its pool path: its arrays go on with the paused scrubbing.
    ASSERT_EQ(0, HADataScrubbingReq(QUEL_SPACE_TYPE_POOL, "/dev/vg1", HA_SCRUBBING_START));
    EXPECT_NE(std::string::npos, Handled(3).find(" SCRUBDO_ result=1"));
    EXPECT_FALSE(Storage(b())["raids"]["/dev/md2"].isMember("scrub_paused"));

    ASSERT_EQ(0, HADataScrubbingReq(QUEL_SPACE_TYPE_VOLUME, volume, HA_SCRUBBING_CANCEL));
    EXPECT_NE(std::string::npos, Handled(4).find(" SCRUBCNL result=1"));
    EXPECT_EQ(RAID_SYNC_IDLE, Storage(b())["raids"]["/dev/md2"]["sync_status"].asInt());
    EXPECT_EQ(RAID_SYNC_IDLE, Storage(b())["raids"]["/dev/md3"]["sync_status"].asInt());

    // A space the passive does not have: handled, not done.
    ASSERT_EQ(0,
              HADataScrubbingReq(QUEL_SPACE_TYPE_VOLUME, "/dev/vg1/volume_2", HA_SCRUBBING_START));
    EXPECT_NE(std::string::npos, Handled(5).find(" SCRUBDO_ result=0"));
    EXPECT_TRUE(b().LogContains("Failed to search space: /dev/vg1/volume_2"));
    EXPECT_EQ(RAID_SYNC_IDLE, Storage(b())["raids"]["/dev/md2"]["sync_status"].asInt());
    // A path that does not fit the frame never leaves the active.
    const std::string tooLong = "/dev/vg1/volume_1234567890123456";
    EXPECT_EQ(-1, HADataScrubbingReq(QUEL_SPACE_TYPE_VOLUME, tooLong.c_str(), 0));
    EXPECT_TRUE(b().InboxMessages().empty());
    EXPECT_EQ(5u, TwoNodeHarness::Journal(b()).size());
}

TEST_F(SpaceSyncPairTest, ThePassivesSyncCheckEndsWithTheActivesFilterExchange) {
    for (quelha_test::NodeRoot* node : {&a(), &b()}) {
        node->WriteFile(kStorage, "{\"disks\": {}, \"raids\": {}, \"pools\": {}, \"spaces\": {}}");
    }
    b().Activate();
    EXPECT_EQ(0, QUELHACheckIfSync());
    EXPECT_FALSE(b().Exists(HA_SPACE_FILTER_DONE_FILE));
    EXPECT_FALSE(b().LogContains("filter result")) << b().ReadFile("/.platform/ha.log");
    EXPECT_FALSE(b().LogContains("Failed to filter spaces with remote"));
    a().Activate();
    // A journals the request once its exchange, whose answers it journals too, has ended.
    EXPECT_TRUE(TwoNodeHarness::WaitForJournal(a(), 6));
    // A ran the filter exchange for B's request, and B handled its space request.
    bool requested = false;
    for (const std::string& line : TwoNodeHarness::Journal(a())) {
        requested = requested || line.find(" SPCFLREQ result=0") != std::string::npos;
    }
    EXPECT_TRUE(requested);
    bool filtered = false;
    for (const std::string& line : TwoNodeHarness::Journal(b())) {
        filtered = filtered || line.find(" SPACEREQ result=0") != std::string::npos;
    }
    EXPECT_TRUE(filtered);
    EXPECT_EQ(b().ReadFile("/tmp/ha/ha_space_dc_type"), "constructType=5\n");
    // Then A ran the SSD-cache filter for B's second request, and B's check ended with the
    // answer's marker.
    EXPECT_TRUE(b().Exists(HA_FCACHE_FILTER_DONE_FILE));
    // A journals the request after the answer of its own filter request to B ("FLAFTRES").
    EXPECT_TRUE(TwoNodeHarness::WaitForJournal(a(), 8));
    bool cacheRequested = false;
    for (const std::string& line : TwoNodeHarness::Journal(a())) {
        cacheRequested = cacheRequested || line.find(" FLAFPREQ result=0") != std::string::npos;
    }
    EXPECT_TRUE(cacheRequested);
}

TEST_F(SpaceSyncPairTest, AFilterThatFailsOnThePassiveIsNoFinishedSync) {
    a().WriteFile(kStorage, "{\"disks\": {}, \"raids\": {}, \"pools\": {}, \"spaces\": {}}");
    // The passive cannot read its own spaces: its filter ends with a failure, in its marker too.
    b().WriteFile(kStorage, "{\"spaces\": 1}");
    b().Activate();
    EXPECT_EQ(-1, QUELHACheckIfSync());
    EXPECT_TRUE(b().LogContains("[HA-ERROR] ha_space:")) << b().ReadFile("/.platform/ha.log");
    EXPECT_TRUE(b().LogContains("Failed to filter spaces with remote: "))
        << b().ReadFile("/.platform/ha.log");
    EXPECT_FALSE(b().Exists(HA_SPACE_FILTER_DONE_FILE));
    a().Activate();
    EXPECT_TRUE(TwoNodeHarness::WaitForJournal(a(), 6));
}

TEST_F(SpaceSyncPairTest, TheSyncCheckRunsOnThePassiveOnly) {
    EXPECT_EQ(-1, QUELHACheckIfSync());
    EXPECT_TRUE(a().LogContains("Should be used by passive"));
    EXPECT_TRUE(b().InboxMessages().empty());
    EXPECT_TRUE(TwoNodeHarness::Journal(b()).empty());
}

}  // namespace
