// The construct driver between the two nodes, each frame handled by the other node's receiver: a
// filter exchange and a binding of an active without spaces run to 22 on both nodes, and the
// passive's request for a filter exchange is run by the active's receiver.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <json/json.h>

#include <quelha/ha_dc_status.h>
#include <quelha/ha_drbd.h>
#include <quelha/ha_msg.h>
#include <quelha/ha_space_remote.h>
#include <quelplatform/hacore.h>

#include "node_root.h"
#include "space_pair.h"
#include "two_node.h"

namespace {

using quelha_test::TwoNodeHarness;

class ConstructRemotePairTest : public quelha_test::SpacePairTest {
  protected:
    // The journal of a node holds a line naming the tag with the result.
    static bool Handled(const quelha_test::NodeRoot& node, const std::string& tag, int result) {
        for (const std::string& line : TwoNodeHarness::Journal(node)) {
            if (line.find(" " + tag + " result=" + std::to_string(result)) != std::string::npos) {
                return true;
            }
        }
        return false;
    }
};

TEST_F(ConstructRemotePairTest, WholeExchangesOfAnActiveWithoutSpacesEndWith22OnBothNodes) {
    for (unsigned type : {HA_DC_CONSTRUCT_FILTER, HA_DC_CONSTRUCT_BINDING}) {
        SCOPED_TRACE(type);
        EXPECT_EQ(QUELHAConstructRemote(nullptr, type, 1), 22u);
        EXPECT_EQ(DcStatus(a()), 22u);
        EXPECT_EQ(DcStatus(b()), 22u);
        const std::string stored = "constructType=" + std::to_string(type) + "\n";
        EXPECT_EQ(a().ReadFile("/tmp/ha/ha_space_dc_type"), stored);
        EXPECT_EQ(b().ReadFile("/tmp/ha/ha_space_dc_type"), stored);
        EXPECT_TRUE(Handled(b(), "SPACEREQ", 0));
        EXPECT_TRUE(Handled(a(), "CON__RES", 0));
    }
}

TEST_F(ConstructRemotePairTest, PassivesFilterRequestRunsTheExchangeOnTheActive) {
    b().Activate();
    CrmCmdRequestFrame request = CrmCmdBlankNotice("SPCFLREQ");
    ASSERT_EQ(SendAisMsg(request.data(), request.length(), nullptr), 0);
    a().Activate();
    // A journals the filter request once its exchange, whose answers it also journals, ended.
    ASSERT_TRUE(TwoNodeHarness::WaitForJournal(a(), 6));
    EXPECT_TRUE(Handled(a(), "SPCFLREQ", 0));
    EXPECT_TRUE(Handled(b(), "SPACEREQ", 0));
    EXPECT_EQ(DcStatus(a()), 22u);
    EXPECT_EQ(DcStatus(b()), 22u);
    EXPECT_EQ(b().ReadFile("/tmp/ha/ha_space_dc_type"), "constructType=5\n");
}

}  // namespace
