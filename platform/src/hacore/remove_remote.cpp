// HA core: removing the peer from the cluster manager. The removal is recorded in
// ".platform/node.json" (nodes.remote "removed" and "removal_reason") and the peer is sent the
// removal notice with the reason, on which it leaves the pair (the receiver of its messages
// stands in for the package there).
#include <string.h>

#include <string>

#include "hacore/hacore_internal.h"
#include "quelplatform/hacore.h"
#include "quelplatform/qlibc.h"
#include "quelplatform/quelenv.h"

namespace {

const size_t kMaxReason = HA_CRM_REMOVAL_NOTICE_SIZE - HA_CRM_REMOVAL_REASON_OFFSET - 1;

bool RecordRemoval(const std::string& reason) {
    hacore::NodeStateLock lock;
    if (!lock.held()) {
        return false;
    }
    Json::Value state = hacore::LoadNodeState();
    if (!state.isObject()) {
        state = Json::Value(Json::objectValue);
    }
    if (!state["nodes"].isObject()) {
        state["nodes"] = Json::Value(Json::objectValue);
    }
    Json::Value& remote = state["nodes"]["remote"];
    if (!remote.isObject()) {
        remote = Json::Value(Json::objectValue);
    }
    remote["removed"] = true;
    remote["removal_reason"] = reason;
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "  ";
    return quelenv::MakeDirs(quelenv::PlatformDir()) &&
           quelenv::WriteFileAtomic(quelenv::PlatformPath("node.json"),
                                    Json::writeString(builder, state) + "\n");
}

}  // namespace

extern "C" {

int HACrmRemoveRemote(const char* reason) {
    if (reason == nullptr || reason[0] == '\0' || strlen(reason) > kMaxReason) {
        HACORE_ERROR(QLIBC_ERR_INVALID);
        return -1;
    }
    if (!RecordRemoval(reason)) {
        HACORE_ERROR(QLIBC_ERR_FILE);
        return -1;
    }
    char notice[HA_CRM_REMOVAL_NOTICE_SIZE];
    memset(notice, 0, sizeof(notice));
    memcpy(notice, HA_CRM_REMOVAL_NOTICE_TAG, HA_CRM_REMOVAL_REASON_OFFSET);
    memcpy(notice + HA_CRM_REMOVAL_REASON_OFFSET, reason, strlen(reason));
    return SendAisMsg(notice, sizeof(notice), nullptr) == 0 ? 0 : -1;
}

}  // extern "C"
