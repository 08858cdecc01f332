// System-information stand-in: serial numbers, the physical memory, the system version and the
// hardware readings from ".platform/system.json", read on every call.
#include <string.h>

#include <string>

#include <json/json.h>

#include "common/state_file_internal.h"
#include "qlibc/qlibc_internal.h"
#include "quelplatform/qlibc.h"
#include "quelplatform/sysinfo.h"
#include "sysinfo/sysinfo_internal.h"

// Answers queries about the system from one JSON document. The getters that read it share a path:
// LoadSystemInfo parses the document into a local value, find looks up one member, and its type is
// checked before anything is handed out. Nothing is cached between calls. A missing document
// counts as an empty object, so each getter's own rule for a missing member decides between an
// error, an empty text and a default. QUELIsComponentFail reads no document; it works on a status
// that the caller has filled, normally through QUELSysStatusGet.
#define QUELSYS_ERROR(code) ::qlibc_internal::SetError((code), __FILE__, __LINE__)

namespace quelsys {

namespace {

// A system document larger than this is a broken file.
const size_t kMaxInfoSize = 64 * 1024;
const int kStackLimit = 16;

}  // namespace

int LoadSystemInfo(Json::Value& info) {
    return state_file::LoadObject("system.json", info, kMaxInfoSize, kStackLimit);
}

namespace {

// Copies the text member into the buffer: its length; 0 with an empty buffer when the member is
// missing and allowMissing; -1 otherwise (missing, not a text, holding a NUL, or too long).
int CopySerial(const char* key, char* buffer, int size, bool allowMissing) {
    if (buffer == nullptr || size < 1) {
        QUELSYS_ERROR(QLIBC_ERR_INVALID);
        return -1;
    }
    // Emptied before the load, so the caller holds a terminated empty text if the load or a member
    // check fails.
    buffer[0] = '\0';
    Json::Value info;
    int rc = LoadSystemInfo(info);
    if (rc < 0) {
        return -1;
    }
    // find takes the key as a begin and end pointer and gives null for a missing member, where
    // operator[] on this non-const value would add it.
    const Json::Value* member = info.find(key, key + strlen(key));
    if (member == nullptr) {
        if (allowMissing) {
            return 0;
        }
        QUELSYS_ERROR(QLIBC_ERR_FILE);
        return -1;
    }
    if (!member->isString()) {
        QUELSYS_ERROR(QLIBC_ERR_FILE);
        return -1;
    }
    std::string text = member->asString();
    if (text.find('\0') != std::string::npos) {
        QUELSYS_ERROR(QLIBC_ERR_FILE);
        return -1;
    }
    if (!state_file::CopyWhole(text, buffer, size)) {
        return -1;
    }
    return static_cast<int>(text.size());
}

}  // namespace

}  // namespace quelsys

extern "C" {

int QLIBGetOriginalSerialNumber(char* buffer, int size) {
    return quelsys::CopySerial("serial", buffer, size, false);
}

int QLIBGetOriginalCustomSerialNumber(char* buffer, int size) {
    return quelsys::CopySerial("custom_serial", buffer, size, true);
}

unsigned int QLIBSystemPhysMemSizeGet(void) {
    Json::Value info;
    if (quelsys::LoadSystemInfo(info) < 0) {
        return 0;
    }
    const char* key = "mem_size_kb";
    const Json::Value* member = info.find(key, key + strlen(key));
    // Zero is the failure result, so a stored 0 is refused as well and a caller can't mistake it
    // for a size.
    if (member == nullptr || member->isBool() || !member->isUInt() || member->asUInt() == 0) {
        QUELSYS_ERROR(QLIBC_ERR_FILE);
        return 0;
    }
    return member->asUInt();
}

int QUELHWSysTempDegree(int* degree) {
    if (degree == nullptr) {
        QUELSYS_ERROR(QLIBC_ERR_INVALID);
        return -1;
    }
    Json::Value info;
    if (quelsys::LoadSystemInfo(info) < 0) {
        return -1;
    }
    const char* key = "temperature";
    const Json::Value* member = info.find(key, key + strlen(key));
    // Negative readings are accepted, but 41.5 or "41" is refused. The caller's variable is
    // written only after this check.
    if (member == nullptr || member->isBool() || !member->isInt()) {
        QUELSYS_ERROR(QLIBC_ERR_FILE);
        return -1;
    }
    *degree = member->asInt();
    return 0;
}

int QUELSysStatusGet(QUEL_SYS_STATUS* status) {
    if (status == nullptr) {
        QUELSYS_ERROR(QLIBC_ERR_INVALID);
        return -1;
    }
    // Every failure after this point leaves an all-zero status, which also stands for "no
    // component has failed"; callers must look at the return value to tell the two apart.
    memset(status, 0, sizeof(*status));
    Json::Value info;
    if (quelsys::LoadSystemInfo(info) < 0) {
        return -1;
    }
    const char* key = "component_fail";
    const Json::Value* member = info.find(key, key + strlen(key));
    if (member == nullptr) {
        return 0;
    }
    if (!member->isObject()) {
        QUELSYS_ERROR(QLIBC_ERR_FILE);
        return -1;
    }
    // Filled aside and copied out only when every member is good, so one bad member can't leave a
    // half-filled status.
    QUEL_SYS_STATUS read;
    memset(&read, 0, sizeof(read));
    for (const std::string& name : member->getMemberNames()) {
        const Json::Value& value = (*member)[name];
        // Members are named by the component's number; each value is its 32-bit status.
        if (name.empty() || name.size() > 1 || name[0] < '0' ||
            name[0] >= '0' + QUEL_COMPONENT_MAX || value.isBool() || !value.isUInt()) {
            QUELSYS_ERROR(QLIBC_ERR_FILE);
            return -1;
        }
        // The single digit is the index: {"1": 4} stores 4 in component[1], and components that
        // aren't named stay 0.
        read.component[name[0] - '0'] = value.asUInt();
    }
    *status = read;
    return 0;
}

// Returns 1 for a non-zero status, 0 for zero and -1 for bad arguments. The raw status goes to
// failed, so a stored 4 gives 1 with *failed set to 4.
int QUELIsComponentFail(const QUEL_SYS_STATUS* status, int component, unsigned int* failed) {
    if (status == nullptr || failed == nullptr || component < 0 ||
        component >= QUEL_COMPONENT_MAX) {
        QUELSYS_ERROR(QLIBC_ERR_INVALID);
        return -1;
    }
    *failed = status->component[component];
    return *failed != 0 ? 1 : 0;
}

// Anything but a stored true gives 0, an unreadable document included; the number 1 or the text
// "true" doesn't count.
int QUELRedundantPowerSupport(void) {
    Json::Value info;
    if (quelsys::LoadSystemInfo(info) < 0) {
        return 0;
    }
    const char* key = "redundant_power";
    const Json::Value* member = info.find(key, key + strlen(key));
    return member != nullptr && member->isBool() && member->asBool() ? 1 : 0;
}

}  // extern "C"

namespace QUELConf {

// Only the key "ver" is looked up, under the member name "version". Any other key, a failed load
// or a version that is no text gives def.
std::string Info(const std::string& key, const std::string& def) {
    if (key != "ver") {
        return def;
    }
    Json::Value info;
    if (quelsys::LoadSystemInfo(info) < 0) {
        return def;
    }
    const char* name = "version";
    const Json::Value* member = info.find(name, name + strlen(name));
    if (member == nullptr || !member->isString()) {
        return def;
    }
    return member->asString();
}

}  // namespace QUELConf
