// Test support: the two nodes of the harness as a pair for the space exchange.
#pragma once

#include <quelha/ha_dc_status.h>
#include <quelha/ha_drbd.h>
#include <quelplatform/hacore.h>

#include "node_root.h"
#include "two_node.h"

namespace quelha_test {

// The storage state of a node without disks, arrays or spaces.
constexpr const char* kEmptyStorage =
    "{\"disks\": {}, \"raids\": {}, \"pools\": {}, \"spaces\": {}}";

// The space DC status as the node reads it; `back` is the current node again afterwards.
inline unsigned SpaceDcStatusOf(const NodeRoot& node, const NodeRoot& back) {
    node.Activate();
    const unsigned status = HADcStatusGet(HA_DC_TYPE_SPACE);
    back.Activate();
    return status;
}

// Fixture: A is the active node, each node sees the other online, and both have the folders the
// exchange writes (the temporary folder and the DRBD resource folder) and no storage at all.
class SpacePairTest : public TwoNodeTest {
  protected:
    void SetUp() override {
        TwoNodeTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        a().SetNodeField("active", true);
        a().SetNodeField("remote", "status", HA_NODE_STATUS_ONLINE);
        b().SetNodeField("remote", "status", HA_NODE_STATUS_ONLINE);
        for (NodeRoot* node : {&a(), &b()}) {
            node->MakeDir("/tmp/ha");
            node->MakeDir(HA_DRBD_RESOURCE_DIR);
            node->WriteFile("/.platform/storage.json", kEmptyStorage);
        }
    }
    unsigned DcStatus(const NodeRoot& node) { return SpaceDcStatusOf(node, a()); }
};

}  // namespace quelha_test
