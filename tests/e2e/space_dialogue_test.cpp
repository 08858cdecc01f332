// The space exchange between the two nodes, each frame handled by the other node's receiver: a
// single-step delete, and the whole dialogue of a filter exchange from the type request to the
// construct result, both nodes ending with the same DC status.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <json/json.h>

#include <quelha/ha_dc_status.h>
#include <quelha/ha_msg.h>
#include <quelha/ha_space_msg.h>
#include <quelplatform/hacore.h>

#include "node_root.h"
#include "space_pair.h"
#include "two_node.h"

namespace {

using quelha_test::TwoNodeHarness;

// The journal lines of a node, each checked to name the tag (blanks journalled as "_") with
// result 0.
void ExpectHandled(const quelha_test::NodeRoot& node, const std::vector<std::string>& tags) {
    const std::vector<std::string> journal = TwoNodeHarness::Journal(node);
    ASSERT_EQ(journal.size(), tags.size());
    for (size_t i = 0; i < tags.size(); ++i) {
        EXPECT_NE(journal[i].find(" " + tags[i] + " result=0"), std::string::npos) << journal[i];
    }
}

class SpaceDialoguePairTest : public quelha_test::TwoNodeTest {
  protected:
    void SetUp() override {
        TwoNodeTest::SetUp();
        if (IsSkipped()) {
            return;
        }
        Json::Value state;
        state["active"] = true;
        a().SetNodeState(state);
        a().MakeDir("/tmp/ha");
        b().MakeDir("/tmp/ha");
    }
    unsigned DcStatus(const quelha_test::NodeRoot& node) {
        return quelha_test::SpaceDcStatusOf(node, a());
    }
};

TEST_F(SpaceDialoguePairTest, DeleteRunsOnThePassiveAndItsAnswerReachesTheActive) {
    b().WriteFile("/.platform/storage.json", R"({
  "pools": {"/dev/vg1": {}},
  "spaces": {"/dev/vg1/lv1": {"type": 1, "pool_path": "/dev/vg1"}, "/dev/vg1": {"type": 4}}
})");
    CrmCmdRequestFrame request = CrmCmdSpaceRequest("SPCDLREQ", "/dev/vg1/lv1");
    ASSERT_EQ(SendAisMsg(request.data(), request.length(), nullptr), 0);
    // B journals its request after it answered: wait for both journals.
    ASSERT_TRUE(TwoNodeHarness::WaitForJournal(a(), 1));
    ASSERT_TRUE(TwoNodeHarness::WaitForJournal(b(), 1));
    ExpectHandled(b(), {"SPCDLREQ"});
    ExpectHandled(a(), {"SPCDLRES"});
    EXPECT_EQ(DcStatus(a()), 13u);
    EXPECT_EQ(DcStatus(b()), 13u);
    EXPECT_EQ(b().ReadFile("/.platform/storage.json").find("/dev/vg1/lv1"), std::string::npos);
}

TEST_F(SpaceDialoguePairTest, FilterExchangeOfAnActiveWithoutSpacesRunsToItsEnd) {
    b().WriteFile("/.platform/storage.json",
                  "{\"disks\": {}, \"raids\": {}, \"pools\": {}, \"spaces\": {}}");
    a().WriteFile("/tmp/ha/ha_dc_partition.conf", "[DcActiveNoSpace]\n\tDcActiveNoSpace=1\n");
    a().WriteFile("/tmp/ha/ha_dc_drbd.conf", "");
    a().WriteFile("/tmp/ha/ha_dc_space.conf", "[DcActiveNoSpace]\n\tDcActiveNoSpace=1\n");
    HADcStatusInit(1);
    ASSERT_EQ(HASpaceDcSendReq(HA_SPACE_DC_REQ_TYPE, HA_DC_CONSTRUCT_FILTER), 0);
    ASSERT_TRUE(TwoNodeHarness::WaitForJournal(a(), 4));
    ASSERT_TRUE(TwoNodeHarness::WaitForJournal(b(), 4));
    ExpectHandled(b(), {"TYPE_REQ", "PART_REQ", "DRBD_REQ", "SPACEREQ"});
    ExpectHandled(a(), {"TYPE_RES", "PART_RES", "DRBD_RES", "CON__RES"});
    EXPECT_EQ(DcStatus(a()), 22u);
    EXPECT_EQ(DcStatus(b()), 22u);
    // Both nodes know the exchange's type; the passive kept the files and marked its filter.
    EXPECT_EQ(a().ReadFile("/tmp/ha/ha_space_dc_type"), "constructType=5\n");
    EXPECT_EQ(b().ReadFile("/tmp/ha/ha_space_dc_type"), "constructType=5\n");
    EXPECT_EQ(b().ReadFile("/tmp/ha/ha_dc_space.conf.remote"),
              "[DcActiveNoSpace]\n\tDcActiveNoSpace=1\n");
    EXPECT_EQ(b().ReadFile("/tmp/ha/ha_space_dc_filter_done"), "result=22\n");
}

}  // namespace
