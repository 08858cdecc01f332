// HA core: the cluster manager's view of the two nodes, kept per node in ".platform/node.json"
// (standby and online flags, location constraints, failed operations, running resources).
// Changes are read-modify-write under an exclusive lock of ".platform/locks/node.json.lock" and
// the file is replaced whole, so concurrent changes of several processes are all kept.
// On a node that runs the real engine (".platform/engine.json", engine_internal.h) the view is
// the engine's instead.
#include <functional>
#include <string>

#include "common/state_file_internal.h"
#include "hacore/engine_internal.h"
#include "hacore/hacore_internal.h"
#include "quelplatform/hacore.h"
#include "quelplatform/qlibc.h"
#include "quelplatform/quelenv.h"

namespace {

bool ValidConstraint(int type) {
    return type >= 0 && type < CRM_CONSTRAINT_MAX;
}

// Applies the change to the node object of the resolved node type ("local" or "remote") within
// the whole state and writes the state back.
bool ChangeNodeInState(int nodeType, const std::function<void(Json::Value& state, Json::Value& node,
                                                              const std::string& which)>& change) {
    if (nodeType < HA_NODE_LOCAL || nodeType > HA_NODE_HOST1) {
        HACORE_ERROR(QLIBC_ERR_INVALID);
        return false;
    }
    hacore::NodeStateLock lock;
    if (!lock.held()) {
        HACORE_ERROR(QLIBC_ERR_FILE);
        return false;
    }
    Json::Value state = hacore::LoadNodeState();
    const char* which = hacore::ResolveNode(state, nodeType);
    if (which == nullptr) {
        HACORE_ERROR(QLIBC_ERR_INVALID);
        return false;
    }
    if (!state["nodes"].isObject()) {
        state["nodes"] = Json::Value(Json::objectValue);
    }
    Json::Value& node = state["nodes"][which];
    if (!node.isObject()) {
        node = Json::Value(Json::objectValue);
    }
    change(state, node, which);
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "  ";
    std::string text = Json::writeString(builder, state) + "\n";
    if (!quelenv::MakeDirs(quelenv::PlatformDir()) ||
        !quelenv::WriteFileAtomic(quelenv::PlatformPath("node.json"), text)) {
        HACORE_ERROR(QLIBC_ERR_FILE);
        return false;
    }
    return true;
}

bool ChangeNode(int nodeType, const std::function<void(Json::Value&)>& change) {
    return ChangeNodeInState(
        nodeType, [&](Json::Value&, Json::Value& node, const std::string&) { change(node); });
}

// A running cluster starts the configured resources on this node once it is online: the ids of
// "crm_resources" (and the members of their sets) join the node's "resources".
void StartConfiguredResources(const Json::Value& state, Json::Value& node) {
    static const char kCrmResources[] = "crm_resources";
    const Json::Value* configured =
        state.find(kCrmResources, kCrmResources + sizeof(kCrmResources) - 1);
    if (!hacore::MemberBool(state, "running", false) || configured == nullptr ||
        !configured->isArray()) {
        return;
    }
    if (!node["resources"].isArray()) {
        node["resources"] = Json::Value(Json::arrayValue);
    }
    Json::Value& running = node["resources"];
    for (const Json::Value& resource : *configured) {
        if (!resource.isObject()) {
            continue;
        }
        for (const char* key : {"id", "member"}) {
            const Json::Value* id = resource.find(key, key + std::char_traits<char>::length(key));
            if (id == nullptr || !id->isString() || id->asString().empty()) {
                continue;
            }
            bool present = false;
            for (const Json::Value& entry : running) {
                present = present || (entry.isString() && entry.asString() == id->asString());
            }
            if (!present) {
                running.append(id->asString());
            }
        }
    }
}

// Whether the HA configuration names two different members (host0 and host1): the cluster this
// node's stack runs has a passive member.
bool ConfNamesTwoMembers() {
    std::string host0;
    std::string host1;
    return hacore::ReadKey(hacore::kHaConfPath, "host0", host0) == 1 &&
           hacore::ReadKey(hacore::kHaConfPath, "host1", host1) == 1 && !host0.empty() &&
           !host1.empty() && host0 != host1;
}

// A standalone node whose running stack comes online in a cluster of two members has created the
// pair and holds its resources: it is the pair's active member and the peer its passive one. The
// status does not follow the peer afterwards (a test sets it).
void FormPair(Json::Value& state, Json::Value& local) {
    if (!hacore::MemberBool(state, "running", false) ||
        hacore::MemberInt(state, "ha_status", HA_STATUS_STANDALONE) != HA_STATUS_STANDALONE ||
        !ConfNamesTwoMembers()) {
        return;
    }
    state["ha_status"] = HA_STATUS_HEALTHY;
    state["active"] = true;
    local["role"] = static_cast<int>(HA_ROLE_ACTIVE);
    Json::Value& remote = state["nodes"]["remote"];
    if (!remote.isObject()) {
        remote = Json::Value(Json::objectValue);
    }
    remote["role"] = static_cast<int>(HA_ROLE_PASSIVE);
}

// The node object of the node type in the current state; false for an invalid node type.
bool ReadNode(int nodeType, Json::Value& node) {
    Json::Value state = hacore::LoadNodeState();
    const char* which = hacore::ResolveNode(state, nodeType);
    if (which == nullptr) {
        HACORE_ERROR(QLIBC_ERR_INVALID);
        return false;
    }
    node = hacore::NodeObject(state, which);
    return true;
}

bool ArrayHasInt(const Json::Value& node, const char* key, int value) {
    if (!node.isObject() || !node.isMember(key) || !node[key].isArray()) {
        return false;
    }
    for (const Json::Value& entry : node[key]) {
        if (entry.isInt() && !entry.isBool() && entry.asInt() == value) {
            return true;
        }
    }
    return false;
}

bool ArrayHasString(const Json::Value& node, const char* key, const std::string& value) {
    if (!node.isObject() || !node.isMember(key) || !node[key].isArray()) {
        return false;
    }
    for (const Json::Value& entry : node[key]) {
        if (entry.isString() && entry.asString() == value) {
            return true;
        }
    }
    return false;
}

}  // namespace

extern "C" {

int HACrmStandby(int nodeType) {
    if (hacore::engine::Enabled()) {
        return hacore::engine::Standby(nodeType, true);
    }
    return ChangeNode(nodeType,
                      [](Json::Value& node) {
                          node["standby"] = true;
                          node["online"] = false;
                      })
               ? 1
               : 0;
}

int HACrmOnline(int nodeType) {
    if (hacore::engine::Enabled()) {
        if (hacore::engine::Standby(nodeType, false) == 0) {
            return 0;
        }
        // The engine starts the resources; the pair that a standalone node forms coming online
        // is the HA core's own state, kept in node.json as without the engine.
        return ChangeNodeInState(
                   nodeType,
                   [](Json::Value& state, Json::Value& node, const std::string& which) {
                       if (which == "local") {
                           FormPair(state, node);
                       }
                   })
                   ? 1
                   : 0;
    }
    return ChangeNodeInState(nodeType,
                             [](Json::Value& state, Json::Value& node, const std::string& which) {
                                 node["standby"] = false;
                                 node["online"] = true;
                                 if (which == "local") {
                                     StartConfiguredResources(state, node);
                                     FormPair(state, node);
                                 }
                             })
               ? 1
               : 0;
}

int HACrmSetConstraintOnNode(int set, int nodeType, CRM_CONSTRAINT_TYPE type) {
    int value = static_cast<int>(type);
    if (!ValidConstraint(value)) {
        HACORE_ERROR(QLIBC_ERR_INVALID);
        return -1;
    }
    if (hacore::engine::Enabled()) {
        return hacore::engine::SetConstraint(set, nodeType, value);
    }
    bool ok = ChangeNode(nodeType, [set, value](Json::Value& node) {
        Json::Value kept(Json::arrayValue);
        bool present = false;
        if (node["constraints"].isArray()) {
            for (const Json::Value& entry : node["constraints"]) {
                bool same = entry.isInt() && !entry.isBool() && entry.asInt() == value;
                if (same && (!set || present)) {
                    continue;  // cleared, or a duplicate
                }
                present = present || same;
                kept.append(entry);
            }
        }
        if (set && !present) {
            kept.append(value);
        }
        node["constraints"] = kept;
    });
    return ok ? 0 : -1;
}

int HACrmHasConstraintOnNode(int nodeType, CRM_CONSTRAINT_TYPE type) {
    int value = static_cast<int>(type);
    if (hacore::engine::Enabled()) {
        return hacore::engine::HasConstraint(nodeType, value);
    }
    Json::Value node;
    if (!ValidConstraint(value) || !ReadNode(nodeType, node)) {
        HACORE_ERROR(QLIBC_ERR_INVALID);
        return -1;
    }
    return ArrayHasInt(node, "constraints", value) ? 1 : 0;
}

int HACrmHasFailedOp(int nodeType) {
    if (hacore::engine::Enabled()) {
        return hacore::engine::HasFailedOp(nodeType);
    }
    Json::Value node;
    if (!ReadNode(nodeType, node)) {
        return -1;  // non-zero: callers treat an unknown node like a failed one
    }
    return hacore::MemberBool(node, "failed_op", false) ? 1 : 0;
}

int HACrmIsResourceRunningAt(const char* nodeName, const char* resourceId) {
    if (nodeName == nullptr || *nodeName == '\0' || resourceId == nullptr || *resourceId == '\0') {
        HACORE_ERROR(QLIBC_ERR_INVALID);
        return -1;
    }
    if (hacore::engine::Enabled()) {
        return hacore::engine::IsResourceRunningAt(nodeName, resourceId);
    }
    Json::Value state = hacore::LoadNodeState();
    const char* const nodes[] = {"local", "remote"};
    for (const char* which : nodes) {
        const Json::Value& node = hacore::NodeObject(state, which);
        std::string name;
        if (hacore::MemberString(node, "hostname", name) && name == nodeName &&
            ArrayHasString(node, "resources", resourceId)) {
            return 1;
        }
    }
    return 0;
}

int HACrmIsResourceRunning(const char* resourceId) {
    if (resourceId == nullptr || *resourceId == '\0') {
        HACORE_ERROR(QLIBC_ERR_INVALID);
        return -1;
    }
    if (hacore::engine::Enabled()) {
        return hacore::engine::IsResourceRunning(resourceId);
    }
    Json::Value state = hacore::LoadNodeState();
    const char* const nodes[] = {"local", "remote"};
    for (const char* which : nodes) {
        if (ArrayHasString(hacore::NodeObject(state, which), "resources", resourceId)) {
            return 1;
        }
    }
    return 0;
}

int HACrmHasAnyConstraintOnNode(int nodeType) {
    if (hacore::engine::Enabled()) {
        return hacore::engine::HasAnyConstraint(nodeType);
    }
    Json::Value node;
    if (!ReadNode(nodeType, node)) {
        return -1;
    }
    if (!node.isObject() || !node.isMember("constraints") || !node["constraints"].isArray()) {
        return 0;
    }
    for (const Json::Value& entry : node["constraints"]) {
        if (entry.isInt() && !entry.isBool() && ValidConstraint(entry.asInt())) {
            return 1;
        }
    }
    return 0;
}

int HACrmNodeStatusGet(const char* nodeName) {
    if (nodeName == nullptr || *nodeName == '\0') {
        HACORE_ERROR(QLIBC_ERR_INVALID);
        return -1;
    }
    if (hacore::engine::Enabled()) {
        return hacore::engine::NodeStatusGet(nodeName);
    }
    Json::Value state = hacore::LoadNodeState();
    const char* const nodes[] = {"local", "remote"};
    for (const char* which : nodes) {
        const Json::Value& node = hacore::NodeObject(state, which);
        std::string name;
        if (hacore::MemberString(node, "hostname", name) && name == nodeName) {
            int bits = 0;
            if (hacore::MemberBool(node, "online", true)) {
                bits |= HA_CRM_NODE_ONLINE;
            }
            if (hacore::MemberBool(node, "standby", false)) {
                bits |= HA_CRM_NODE_STANDBY;
            }
            return bits;
        }
    }
    HACORE_ERROR(QLIBC_ERR_INVALID);
    return -1;
}

int HAServGetPingServIP(char* buffer, int size) {
    if (buffer == nullptr || size < 1) {
        HACORE_ERROR(QLIBC_ERR_INVALID);
        return 0;
    }
    Json::Value state = hacore::LoadNodeState();
    std::string address;
    if (!hacore::MemberString(state, "ping_server", address) || address.empty() ||
        address.find('\0') != std::string::npos) {
        HACORE_ERROR(QLIBC_ERR_FILE);
        return 0;
    }
    return state_file::CopyWhole(address, buffer, size) ? 1 : 0;
}

}  // extern "C"
