// HA core: a node's membership of the cluster manager and the manager's admin epoch, as the
// cluster view of ".platform/node.json" shows them. A node is a member while the cluster stack
// runs on this node ("running" true, as starting the stack leaves it) and the node type
// resolves; the admin epoch is "admin_epoch" (int, default 0), raised under the lock of
// ".platform/locks/node.json.lock" with the file replaced whole.
#include <string>

#include "hacore/engine_internal.h"
#include "hacore/hacore_internal.h"
#include "quelplatform/hacore.h"
#include "quelplatform/qlibc.h"
#include "quelplatform/quelenv.h"

extern "C" {

int HACrmIsNodeExist(int nodeType) {
    if (nodeType < HA_NODE_LOCAL || nodeType > HA_NODE_HOST1) {
        HACORE_ERROR(QLIBC_ERR_INVALID);
        return -1;
    }
    if (hacore::engine::Enabled()) {
        return hacore::engine::IsNodeExist(nodeType);
    }
    const Json::Value state = hacore::LoadNodeState();
    if (hacore::ResolveNode(state, nodeType) == nullptr) {
        HACORE_ERROR(QLIBC_ERR_INVALID);
        return -1;
    }
    return hacore::MemberBool(state, "running", false) ? 1 : 0;
}

int HACrmIncreaseAdminEpoch(void) {
    if (hacore::engine::Enabled()) {
        return hacore::engine::IncreaseAdminEpoch();
    }
    hacore::NodeStateLock lock;
    if (!lock.held()) {
        HACORE_ERROR(QLIBC_ERR_FILE);
        return -1;
    }
    Json::Value state = hacore::LoadNodeState();
    if (!hacore::MemberBool(state, "running", false)) {
        HACORE_ERROR(QLIBC_ERR_INVALID);
        return -1;
    }
    const int epoch = hacore::MemberInt(state, "admin_epoch", 0);
    state["admin_epoch"] = epoch + 1;
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "  ";
    if (!quelenv::WriteFileAtomic(quelenv::PlatformPath("node.json"),
                                  Json::writeString(builder, state) + "\n")) {
        HACORE_ERROR(QLIBC_ERR_FILE);
        return -1;
    }
    return 0;
}

}  // extern "C"
