// Stopping a platform service (stand-in): the service's entry in ".platform/services.json" gets
// "running": false (read-modify-write under the flock of ".platform/locks/services.json.lock",
// written whole), and the request is appended to ".platform/services.log" as one compact JSON line
// {"call": "stop", "service": NAME, "flags": N}.
#include <string>

#include <json/json.h>

#include <quelplatform/qlibc.h>
#include <quelplatform/quelenv.h>
#include <quelplatform/services.h>

#include "hacore/hacore_internal.h"
#include "services/services_internal.h"

namespace {

using services_internal::kServicesLock;
using services_internal::kServicesState;

}  // namespace

extern "C" {

int QLIBServiceStop(const char* service, int flags) {
    if (service == nullptr || service[0] == '\0') {
        HACORE_ERROR(QLIBC_ERR_INVALID);
        return -1;
    }
    const std::string name(service);
    hacore::StateLock lock(kServicesLock, true);
    if (!lock.held()) {
        HACORE_ERROR(QLIBC_ERR_FILE);
        return -1;
    }
    Json::Value state;
    if (!services_internal::LoadState(kServicesState, state)) {
        return -1;
    }
    Json::Value* entry =
        state.find(name.data(), name.data() + name.size()) != nullptr ? &state[name] : nullptr;
    if (entry != nullptr && !entry->isObject()) {
        HACORE_ERROR(QLIBC_ERR_FILE);
        return -1;
    }
    if (entry != nullptr && (!entry->isMember("running") || (*entry)["running"] != false)) {
        (*entry)["running"] = false;
        if (!quelenv::WriteFileAtomic(quelenv::PlatformPath(kServicesState),
                                      services_internal::CompactJson(state) + "\n")) {
            HACORE_ERROR(QLIBC_ERR_FILE);
            return -1;
        }
    }
    Json::Value call(Json::objectValue);
    call["call"] = "stop";
    call["service"] = name;
    call["flags"] = flags;
    return services_internal::RecordCall(call) ? 0 : -1;
}

}  // extern "C"
