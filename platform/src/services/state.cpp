// Services, iSCSI and power of the platform (stand-in): answers from ".platform/services.json",
// ".platform/iscsi.json" and ".platform/power.json", read on every call; power-off and reboot
// requests are recorded in ".platform/power.log", never carried out.
#include <string>

#include <quelplatform/qlibc.h>
#include <quelplatform/quelenv.h>
#include <quelplatform/services.h>

#include "common/state_file_internal.h"
#include "hacore/hacore_internal.h"
#include "services/services_internal.h"

namespace services_internal {

std::string CompactJson(const Json::Value& value) {
    Json::StreamWriterBuilder builder;
    // An empty indentation makes the writer leave out line breaks, which the journals need for one
    // entry per line.
    builder["indentation"] = "";
    return Json::writeString(builder, value);
}

// The line end is joined on before the append, so entry and line end go out in one call.
bool RecordCall(const Json::Value& call) {
    if (!hacore::AppendWhole(quelenv::PlatformPath(kServicesLog), CompactJson(call) + "\n")) {
        HACORE_ERROR(QLIBC_ERR_FILE);
        return false;
    }
    return true;
}

}  // namespace services_internal

namespace {

using services_internal::kServicesState;

const char* const kIscsiState = "iscsi.json";
const char* const kPowerState = "power.json";
const char* const kPowerLog = "power.log";

using state_file::Member;

// The entry of a platform service: 1 found (entry set), 0 none, -1 malformed state.
int FindService(const std::string& name, Json::Value& entry) {
    Json::Value state;
    if (!services_internal::LoadState(kServicesState, state)) {
        return -1;
    }
    // find does not insert a missing name, and the explicit length takes the name as it is.
    const Json::Value* found = state.find(name.data(), name.data() + name.size());
    if (found == nullptr) {
        return 0;
    }
    // A name with a value that is not an object is broken state, not a missing service, hence -1
    // and not 0.
    if (!found->isObject()) {
        HACORE_ERROR(QLIBC_ERR_FILE);
        return -1;
    }
    entry = *found;
    return 1;
}

// One iSCSI target: whether it is alive and how many LUNs it maps; false when malformed.
bool ReadTarget(const Json::Value& target, bool& alive, Json::ArrayIndex& luns) {
    if (!target.isObject()) {
        return false;
    }
    // The name is not used for the answer; its type is checked so that a malformed target is
    // reported.
    const Json::Value* name = Member(target, "name");
    if (name != nullptr && !name->isString()) {
        return false;
    }
    if (!services_internal::OptionalBool(target, "alive", false, alive)) {
        return false;
    }
    luns = 0;
    const Json::Value* mapped = Member(target, "luns");
    if (mapped != nullptr) {
        if (!mapped->isArray()) {
            return false;
        }
        // Only the number of LUNs matters to the callers, but one entry that is not a string makes
        // the whole target malformed.
        for (const Json::Value& lun : *mapped) {
            if (!lun.isString()) {
                return false;
            }
        }
        luns = mapped->size();
    }
    return true;
}

// The iSCSI state: whether the service is enabled, how many targets are alive and whether any
// target maps a LUN. False (platform error set) when malformed.
bool ReadIscsi(bool& enabled, int& alive, bool& mapped) {
    enabled = false;
    alive = 0;
    mapped = false;
    Json::Value state;
    // LoadState sets the platform error itself. OptionalBool and ReadTarget do not, so their
    // failures are turned into one here.
    if (!services_internal::LoadState(kIscsiState, state)) {
        return false;
    }
    if (!services_internal::OptionalBool(state, "enabled", false, enabled)) {
        HACORE_ERROR(QLIBC_ERR_FILE);
        return false;
    }
    const Json::Value* targets = Member(state, "targets");
    // No target list is a valid state: nothing is alive or mapped.
    if (targets == nullptr) {
        return true;
    }
    if (!targets->isArray()) {
        HACORE_ERROR(QLIBC_ERR_FILE);
        return false;
    }
    // Counted in locals, so that a malformed target late in the list leaves alive at 0 and mapped
    // at false.
    int aliveCount = 0;
    bool anyMapped = false;
    for (const Json::Value& target : *targets) {
        bool targetAlive = false;
        Json::ArrayIndex luns = 0;
        if (!ReadTarget(target, targetAlive, luns)) {
            HACORE_ERROR(QLIBC_ERR_FILE);
            return false;
        }
        if (targetAlive) {
            ++aliveCount;
        }
        if (luns > 0) {
            anyMapped = true;
        }
    }
    // A disabled service serves nothing, whatever its targets say.
    alive = enabled ? aliveCount : 0;
    // Two live targets with one LUN between them give 2 and true when enabled, but 0 and false
    // when disabled. A LUN on a target that is not alive counts as mapped too.
    mapped = enabled && anyMapped;
    return true;
}

}  // namespace

namespace services_internal {

bool LoadState(const char* name, Json::Value& state) {
    // Only a negative result is a failure; a missing file passes with an empty object, so the
    // callers' defaults apply.
    return state_file::LoadObject(name, state) >= 0;
}

bool OptionalBool(const Json::Value& object, const char* key, bool def, bool& out) {
    const Json::Value* value = Member(object, key);
    if (value == nullptr) {
        out = def;
        return true;
    }
    // Other types are not converted: 1 or "true" is an error, and out keeps its value.
    if (!value->isBool()) {
        return false;
    }
    out = value->asBool();
    return true;
}

}  // namespace services_internal

extern "C" {

// Returns 1 for enabled, 0 for disabled or unknown, and -1 with the platform error set.
int QLIBServiceIsEnabled(const char* service) {
    if (service == nullptr || service[0] == '\0') {
        HACORE_ERROR(QLIBC_ERR_INVALID);
        return -1;
    }
    Json::Value entry;
    int found = FindService(service, entry);
    // Passes on 0 for a service without an entry and -1 for broken state, where FindService has
    // set the error.
    if (found <= 0) {
        return found;
    }
    bool enabled = false;
    bool running = false;
    // running does not affect the answer; it is read so that a wrong type there fails the call as
    // well.
    if (!services_internal::OptionalBool(entry, "enabled", false, enabled) ||
        !services_internal::OptionalBool(entry, "running", false, running)) {
        HACORE_ERROR(QLIBC_ERR_FILE);
        return -1;
    }
    return enabled ? 1 : 0;
}

int QUELiSCSIServiceIsInUse(int* inUse) {
    if (inUse == nullptr) {
        HACORE_ERROR(QLIBC_ERR_INVALID);
        return -1;
    }
    *inUse = 0;
    bool enabled = false;
    int alive = 0;
    bool mapped = false;
    // The output is 0 already at this point, so a caller that gets -1 finds a defined value.
    if (!ReadIscsi(enabled, alive, mapped)) {
        return -1;
    }
    *inUse = mapped ? 1 : 0;
    return 0;
}

// 0 can mean that the service is disabled as well as that no target is alive.
int QUELiSCSITargetAliveCountGet(void) {
    bool enabled = false;
    int alive = 0;
    bool mapped = false;
    if (!ReadIscsi(enabled, alive, mapped)) {
        return -1;
    }
    return alive;
}

// Returns 1 or 0 from "safe_shutdown", with 0 when the member or the whole file is missing, and -1
// for broken state.
int QUELPowerOffSystemIsSafeShutdown(void) {
    Json::Value state;
    if (!services_internal::LoadState(kPowerState, state)) {
        return -1;
    }
    bool shuttingDown = false;
    if (!services_internal::OptionalBool(state, "safe_shutdown", false, shuttingDown)) {
        HACORE_ERROR(QLIBC_ERR_FILE);
        return -1;
    }
    return shuttingDown ? 1 : 0;
}

// Follows the same convention for "space_busy": absent means not busy.
int QUELPowerOffSystemCheckSpaceBusy(void) {
    Json::Value state;
    if (!services_internal::LoadState(kPowerState, state)) {
        return -1;
    }
    bool busy = false;
    if (!services_internal::OptionalBool(state, "space_busy", false, busy)) {
        HACORE_ERROR(QLIBC_ERR_FILE);
        return -1;
    }
    return busy ? 1 : 0;
}

int QUELPowerOffSystemInit(int reboot, int flags) {
    Json::Value request(Json::objectValue);
    request["reboot"] = reboot;
    request["flags"] = flags;
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    // The request must be written before the processes end, because EndNodeProcesses does not
    // return. If it cannot be written, nothing is ended.
    if (!hacore::AppendWhole(quelenv::PlatformPath(kPowerLog),
                             Json::writeString(builder, request) + "\n")) {
        HACORE_ERROR(QLIBC_ERR_FILE);
        return -1;
    }
    // Any nonzero reboot counts as one. A power-off, with 0, is only recorded, and so is a reboot
    // when power.json does not ask for the processes to end or cannot be read.
    if (reboot != 0 && services_internal::RebootEndsProcesses()) {
        services_internal::EndNodeProcesses();
    }
    return 0;
}

}  // extern "C"
