// The service calls of binding (stand-in): the package-service switch, resuming the services
// paused for a reason, and restarting a platform service. Each request is appended to
// ".platform/services.log" as one compact JSON line; the switch is kept as "third_party" (bool)
// of ".platform/services.json" and a restart sets the service's "running" to true there
// (read-modify-write under the flock of ".platform/locks/services.json.lock", written whole).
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

// Sets member key of the entry (the state itself for an empty name) to value; a service without
// an entry gets one. False with the platform error set when the state cannot be read or written.
bool SetMember(const std::string& service, const char* key, bool value) {
    hacore::StateLock lock(kServicesLock, true);
    if (!lock.held()) {
        HACORE_ERROR(QLIBC_ERR_FILE);
        return false;
    }
    Json::Value state;
    if (!services_internal::LoadState(kServicesState, state)) {
        return false;
    }
    Json::Value* target = &state;
    if (!service.empty()) {
        const Json::Value* found = state.find(service.data(), service.data() + service.size());
        if (found != nullptr && !found->isObject()) {
            HACORE_ERROR(QLIBC_ERR_FILE);
            return false;
        }
        target = &state[service];
    }
    (*target)[key] = value;
    if (!quelenv::WriteFileAtomic(quelenv::PlatformPath(kServicesState),
                                  services_internal::CompactJson(state) + "\n")) {
        HACORE_ERROR(QLIBC_ERR_FILE);
        return false;
    }
    return true;
}

}  // namespace

extern "C" {

int QUELServiceThirdPartyAll(int on) {
    if (on != 0 && on != 1) {
        HACORE_ERROR(QLIBC_ERR_INVALID);
        return -1;
    }
    if (!SetMember(std::string(), "third_party", on == 1)) {
        return -1;
    }
    Json::Value call(Json::objectValue);
    call["call"] = "third_party_all";
    call["on"] = on;
    return services_internal::RecordCall(call) ? 0 : -1;
}

int QUELServiceResumeAllByReason(const char* reason) {
    if (reason == nullptr || reason[0] == '\0') {
        HACORE_ERROR(QLIBC_ERR_INVALID);
        return -1;
    }
    Json::Value call(Json::objectValue);
    call["call"] = "resume_all";
    call["reason"] = reason;
    return services_internal::RecordCall(call) ? 0 : -1;
}

int QLIBServiceRestart(const char* service) {
    if (service == nullptr || service[0] == '\0') {
        HACORE_ERROR(QLIBC_ERR_INVALID);
        return -1;
    }
    if (!SetMember(service, "running", true)) {
        return -1;
    }
    Json::Value call(Json::objectValue);
    call["call"] = "restart";
    call["service"] = service;
    return services_internal::RecordCall(call) ? 0 : -1;
}

}  // extern "C"
