// The cloud services a node signs up to (stand-in). ".platform/cloud.json" holds what the node is
// signed up to:
//
//   {"account": {"user": "..."}, "api_key": true, "push": ["<device>", ...]}
//
// (each member optional; a missing file: signed up to nothing). Each call removes its part, read-
// modify-write under the flock of ".platform/locks/cloud.json.lock", and appends one compact JSON
// line to ".platform/cloud.log" ({"call": "...", ...}), so that a test sees what was asked in which
// order. The key itself is never kept here: "api_key" only says that the node has one.
#include <string>

#include <json/json.h>

#include <quelplatform/cloud.h>
#include <quelplatform/qlibc.h>
#include <quelplatform/quelenv.h>

#include "common/state_file_internal.h"
#include "hacore/hacore_internal.h"

namespace {

const char* const kState = "cloud.json";
const char* const kLog = "cloud.log";
const char* const kLock = "cloud.json.lock";

std::string Compact(const Json::Value& value) {
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    return Json::writeString(builder, value);
}

// Removes the member from the state and records the call. 0, or -1 (QLIBC_ERR_FILE).
int RemoveAndRecord(const char* member, const Json::Value& call) {
    hacore::StateLock lock(kLock, true);
    if (!lock.held()) {
        HACORE_ERROR(QLIBC_ERR_FILE);
        return -1;
    }
    Json::Value state;
    if (state_file::LoadObject(kState, state) < 0) {
        return -1;
    }
    Json::Value entry = call;
    entry["had"] = state.isMember(member);
    if (state.isMember(member)) {
        state.removeMember(member);
        if (!quelenv::WriteFileAtomic(quelenv::PlatformPath(kState), Compact(state) + "\n")) {
            HACORE_ERROR(QLIBC_ERR_FILE);
            return -1;
        }
    }
    if (!hacore::AppendWhole(quelenv::PlatformPath(kLog), Compact(entry) + "\n")) {
        HACORE_ERROR(QLIBC_ERR_FILE);
        return -1;
    }
    return 0;
}

}  // namespace

extern "C" {

int QUELMYQNAccountLogout(int active) {
    Json::Value call(Json::objectValue);
    call["call"] = "account_logout";
    call["active"] = active;
    return RemoveAndRecord("account", call);
}

int QUELCloudServiceRemoveApiKey(int flags) {
    Json::Value call(Json::objectValue);
    call["call"] = "remove_api_key";
    call["flags"] = flags;
    return RemoveAndRecord("api_key", call);
}

int QUELPushserviceRevoke(void) {
    Json::Value call(Json::objectValue);
    call["call"] = "push_revoke";
    return RemoveAndRecord("push", call);
}

}  // extern "C"
