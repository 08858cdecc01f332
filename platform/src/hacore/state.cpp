// HA core: node and cluster state. The state lives in ".platform/node.json" of the node and is
// read on every call; a missing or broken file stands for a standalone server.
#include <string.h>
#include <unistd.h>

#include <memory>
#include <sstream>
#include <string>

#include "common/state_file_internal.h"
#include "hacore/hacore_internal.h"
#include "quelplatform/hacore.h"
#include "quelplatform/qlibc.h"
#include "quelplatform/quelenv.h"

namespace hacore {

namespace {

const char kNodeState[] = "node.json";
const char kNodeScript[] = "node.script.json";

// The number of lines of the node's log that hold the text.
int LogLinesHolding(const std::string& text) {
    std::string log;
    if (quelenv::ReadFileBounded(quelenv::PlatformPath("ha.log"), log, 64u << 20) !=
        quelenv::ReadResult::kRead) {
        return 0;
    }
    int count = 0;
    size_t start = 0;
    while (start < log.size()) {
        size_t end = log.find('\n', start);
        if (end == std::string::npos) {
            end = log.size();
        }
        if (log.substr(start, end - start).find(text) != std::string::npos) {
            ++count;
        }
        start = end + 1;
    }
    return count;
}

// A step of the script whose moment has come changes the state: "nodes" sets members of the
// node records, "state" members of the document, "files" writes node files whole.
void ApplyStep(const Json::Value& step, Json::Value& state) {
    const Json::Value& nodes = step["nodes"];
    if (nodes.isObject()) {
        if (!state["nodes"].isObject()) {
            state["nodes"] = Json::Value(Json::objectValue);
        }
        for (const std::string& node : nodes.getMemberNames()) {
            if (!nodes[node].isObject()) {
                continue;
            }
            if (!state["nodes"][node].isObject()) {
                state["nodes"][node] = Json::Value(Json::objectValue);
            }
            for (const std::string& member : nodes[node].getMemberNames()) {
                state["nodes"][node][member] = nodes[node][member];
            }
        }
    }
    const Json::Value& top = step["state"];
    if (top.isObject()) {
        for (const std::string& member : top.getMemberNames()) {
            state[member] = top[member];
        }
    }
    const Json::Value& files = step["files"];
    if (files.isObject()) {
        for (const std::string& path : files.getMemberNames()) {
            if (files[path].isString()) {
                quelenv::WriteFileAtomic(quelenv::RootPath(path), files[path].asString());
            }
        }
    }
}

// Takes the steps of ".platform/node.script.json" whose moment has come, in their order, into
// node.json: a step comes once the node's log holds "count" lines holding the text "after". So a
// test changes the cluster manager's view at a given line of the code it drives, the first query
// after that line sees the change, and no timing decides it.
void TakeScriptSteps() {
    // Most nodes have no script: reading their state takes no lock. With one, the steps are
    // taken under the lock of every change of node.json, so a change never gets lost between
    // this read and the write below.
    if (access(quelenv::PlatformPath(kNodeScript).c_str(), F_OK) != 0) {
        return;
    }
    NodeStateLock lock;
    if (!lock.held()) {
        return;
    }
    Json::Value script;
    if (state_file::ReadObject(quelenv::PlatformPath(kNodeScript), script) != 1 ||
        !script["steps"].isArray() || script["steps"].empty()) {
        return;
    }
    Json::Value state;
    state_file::ReadObject(quelenv::PlatformPath(kNodeState), state);
    const Json::Value& steps = script["steps"];
    Json::ArrayIndex taken = 0;
    while (taken < steps.size()) {
        const Json::Value& step = steps[taken];
        if (!step.isObject() || !step["after"].isString() || !step["count"].isInt() ||
            LogLinesHolding(step["after"].asString()) < step["count"].asInt()) {
            break;
        }
        ApplyStep(step, state);
        ++taken;
    }
    if (taken == 0) {
        return;
    }
    Json::Value rest(Json::arrayValue);
    for (Json::ArrayIndex i = taken; i < steps.size(); ++i) {
        rest.append(steps[i]);
    }
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    quelenv::WriteFileAtomic(quelenv::PlatformPath(kNodeState), Json::writeString(builder, state));
    if (rest.empty()) {
        unlink(quelenv::PlatformPath(kNodeScript).c_str());
    } else {
        Json::Value left(Json::objectValue);
        left["steps"] = rest;
        quelenv::WriteFileAtomic(quelenv::PlatformPath(kNodeScript),
                                 Json::writeString(builder, left));
    }
}

// How many NodeStateLock objects of this thread hold the lock (at most one takes it).
thread_local int nodeStateLockDepth = 0;

}  // namespace

NodeStateLock::NodeStateLock() : nested_(nodeStateLockDepth > 0) {
    if (!nested_) {
        lock_.reset(new StateLock("node.json.lock", true));
    }
    if (held()) {
        ++nodeStateLockDepth;
    }
}

NodeStateLock::~NodeStateLock() {
    if (held()) {
        --nodeStateLockDepth;
    }
}

Json::Value LoadNodeState() {
    TakeScriptSteps();
    // A missing or broken document is the state of a node that was never set up.
    Json::Value state;
    state_file::ReadObject(quelenv::PlatformPath(kNodeState), state);
    return state;
}

int MemberInt(const Json::Value& object, const char* key, int def) {
    if (!object.isObject()) {
        return def;
    }
    const Json::Value* v = object.find(key, key + strlen(key));
    if (v == nullptr || !v->isInt() || v->isBool()) {
        return def;
    }
    return v->asInt();
}

bool MemberBool(const Json::Value& object, const char* key, bool def) {
    if (!object.isObject()) {
        return def;
    }
    const Json::Value* v = object.find(key, key + strlen(key));
    if (v == nullptr || !v->isBool()) {
        return def;
    }
    return v->asBool();
}

bool MemberString(const Json::Value& object, const char* key, std::string& out) {
    if (!object.isObject()) {
        return false;
    }
    const Json::Value* v = object.find(key, key + strlen(key));
    if (v == nullptr || !v->isString()) {
        return false;
    }
    out = v->asString();
    return true;
}

const Json::Value& NodeObject(const Json::Value& state, const char* which) {
    static const Json::Value kNull;
    static const char* const kNodes = "nodes";
    if (!state.isObject()) {
        return kNull;
    }
    const Json::Value* nodes = state.find(kNodes, kNodes + strlen(kNodes));
    if (nodes == nullptr || !nodes->isObject()) {
        return kNull;
    }
    const Json::Value* node = nodes->find(which, which + strlen(which));
    if (node == nullptr || !node->isObject()) {
        return kNull;
    }
    return *node;
}

const char* ResolveNode(const Json::Value& state, int nodeType) {
    switch (nodeType) {
        case HA_NODE_LOCAL:
            return "local";
        case HA_NODE_REMOTE:
            return "remote";
        case HA_NODE_HOST0:
        case HA_NODE_HOST1: {
            char member[256];
            if (QUELHAGetConf(QUELHANodeTypeToConfType(nodeType), 0, member, sizeof(member)) != 0 ||
                member[0] == '\0') {
                return "remote";
            }
            std::string local;
            if (MemberString(NodeObject(state, "local"), "hostname", local) && local == member) {
                return "local";
            }
            return "remote";
        }
        default:
            return nullptr;
    }
}

}  // namespace hacore

namespace {

int StatusOf(const Json::Value& state, const char* which) {
    bool local = strcmp(which, "local") == 0;
    return hacore::MemberInt(hacore::NodeObject(state, which), "status",
                             local ? HA_NODE_STATUS_ONLINE : HA_NODE_STATUS_OFFLINE);
}

int RoleOf(const Json::Value& state, const char* which) {
    bool local = strcmp(which, "local") == 0;
    return hacore::MemberInt(hacore::NodeObject(state, which), "role",
                             local ? HA_ROLE_STANDALONE : HA_ROLE_NONE);
}

int Flag(const char* key) {
    return hacore::MemberBool(hacore::LoadNodeState(), key, false) ? 1 : 0;
}

// Copies a host name of the state; -1 when it is missing or does not fit.
int CopyHostname(const char* which, char* buffer, int size, bool allowEmpty) {
    if (buffer == nullptr || size < 1) {
        HACORE_ERROR(QLIBC_ERR_INVALID);
        return -1;
    }
    buffer[0] = '\0';
    std::string name;
    if (!hacore::MemberString(hacore::NodeObject(hacore::LoadNodeState(), which), "hostname",
                              name) ||
        (name.empty() && !allowEmpty)) {
        HACORE_ERROR(QLIBC_ERR_FILE);
        return -1;
    }
    return state_file::CopyWhole(name, buffer, size) ? 0 : -1;
}

}  // namespace

extern "C" {

int HAStatusGet(void) {
    return hacore::MemberInt(hacore::LoadNodeState(), "ha_status", HA_STATUS_STANDALONE);
}

int HANodeStatusGet(int nodeType) {
    Json::Value state = hacore::LoadNodeState();
    const char* which = hacore::ResolveNode(state, nodeType);
    if (which == nullptr) {
        HACORE_ERROR(QLIBC_ERR_INVALID);
        return -1;
    }
    return StatusOf(state, which);
}

const char* HANodeStatusStr(int status) {
    switch (status) {
        case HA_NODE_STATUS_OFFLINE:
            return "offline";
        case HA_NODE_STATUS_EMPTY:
            // No passive has been bound: the documents show the member as no node at all.
            return "none";
        case HA_NODE_STATUS_ONLINE:
            return "online";
        case HA_NODE_STATUS_WARNING:
            return "warning";
        case HA_NODE_STATUS_STANDBY:
            return "standby";
        case HA_NODE_STATUS_STOPPED:
            return "stopped";
        case HA_NODE_STATUS_UNKNOWN:
            return "unknown";
        default:
            return "none";
    }
}

int HANodeRoleTypeGet(int nodeType) {
    Json::Value state = hacore::LoadNodeState();
    const char* which = hacore::ResolveNode(state, nodeType);
    if (which == nullptr) {
        HACORE_ERROR(QLIBC_ERR_INVALID);
        return -1;
    }
    return RoleOf(state, which);
}

int QUELHANodeRoleGet(void) {
    return RoleOf(hacore::LoadNodeState(), "local");
}

int QUELHAIsActive(void) {
    return Flag("active");
}

int QUELHAIsRunning(void) {
    return Flag("running");
}

int QUELHAIsSafemode(void) {
    return Flag("safemode");
}

int QUELHAIsEmptyPassive(void) {
    // 0 means empty: the peer has not been bound yet.
    return StatusOf(hacore::LoadNodeState(), "remote") == HA_NODE_STATUS_EMPTY ? 0 : 1;
}

int HAIsUpgrading(void) {
    return Flag("upgrading");
}

int HAIsBinding(void) {
    return Flag("binding");
}

int QUELHAGetOriginalHostname(char* buffer, int size, int local) {
    return CopyHostname(local ? "local" : "remote", buffer, size, true);
}

int QUELHAGetHAHostname(char* buffer, int size) {
    return QUELHAGetConf(HA_CONF_HA_HOSTNAME, 0, buffer, size);
}

int GetLocalHostname(char* buffer, int size) {
    return CopyHostname("local", buffer, size, false);
}

int QUELHANodeTypeToConfType(int nodeType) {
    switch (nodeType) {
        case HA_NODE_LOCAL:
            return HA_CONF_LOCAL_SERVER_NAME;
        case HA_NODE_REMOTE:
            return HA_CONF_REMOTE_SERVER_NAME;
        case HA_NODE_HOST0:
            return HA_CONF_HOST0;
        case HA_NODE_HOST1:
            return HA_CONF_HOST1;
        default:
            return -1;
    }
}

int HAGetEnvStr(const char* key, char* value) {
    if (key == nullptr || *key == '\0' || value == nullptr) {
        HACORE_ERROR(QLIBC_ERR_INVALID);
        return -1;
    }
    value[0] = '\0';
    std::string text;
    int rc = hacore::ReadKey(quelenv::PlatformNodePath("env.conf"), key, text, 1024);
    if (rc < 0) {
        HACORE_ERROR(QLIBC_ERR_FILE);
        return -1;
    }
    if (rc == 0) {
        return 1;
    }
    size_t n = text.size() < 1023 ? text.size() : 1023;
    memcpy(value, text.data(), n);
    value[n] = '\0';
    return 0;
}

}  // extern "C"
