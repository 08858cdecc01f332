// The filter check of all spaces between the two nodes, each frame handled by the other node's
// receiver: an active without spaces runs the whole exchange to 22 and the check passes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <quelha/ha_dc_status.h>
#include <quelha/ha_drbd.h>
#include <quelha/ha_drbd_sync.h>
#include <quelplatform/hacore.h>

#include "node_root.h"
#include "records_support.h"
#include "space_pair.h"
#include "two_node.h"

namespace {

using quelha_test::TwoNodeHarness;

using DrbdSyncPairTest = quelha_test::SpacePairTest;

TEST_F(DrbdSyncPairTest, TheFilterCheckOfAnActiveWithoutSpacesPasses) {
    EXPECT_EQ(0, QUELDrbdCheckSpaceSync());
    EXPECT_TRUE(quelha_test::LogMessages(a(), "ERROR", "ha_drbd_sync").empty());
    a().Activate();
    EXPECT_EQ(22u, HADcStatusGet(HA_DC_TYPE_SPACE));
    EXPECT_EQ("constructType=5\n", a().ReadFile("/tmp/ha/ha_space_dc_type"));
    EXPECT_EQ("constructType=5\n", b().ReadFile("/tmp/ha/ha_space_dc_type"));
    EXPECT_EQ("result=22\n", b().ReadFile("/tmp/ha/ha_space_dc_filter_done"));
    // Lock type 0 is free again.
    FILE* handle = nullptr;
    EXPECT_EQ(0, HAResourceLock(&handle, HA_LOCK_RESOURCE, 0));
    HAResourceUnlock(&handle);
}

}  // namespace
