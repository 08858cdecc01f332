// Pausing a platform service's handling for a reason (stand-in): the request is appended to
// ".platform/services.log" as one compact JSON line {"call": "pause", "service": NAME,
// "reason": REASON}; nothing else changes.
#include <string>

#include <json/json.h>

#include <quelplatform/qlibc.h>
#include <quelplatform/quelenv.h>
#include <quelplatform/services.h>

#include "hacore/hacore_internal.h"
#include "services/services_internal.h"

extern "C" {

int QLIBServicePauseByReason(const char* service, const char* reason) {
    if (service == nullptr || service[0] == '\0' || reason == nullptr || reason[0] == '\0') {
        HACORE_ERROR(QLIBC_ERR_INVALID);
        return -1;
    }
    Json::Value line(Json::objectValue);
    line["call"] = "pause";
    line["service"] = service;
    line["reason"] = reason;
    return services_internal::RecordCall(line) ? 0 : -1;
}

}  // extern "C"
