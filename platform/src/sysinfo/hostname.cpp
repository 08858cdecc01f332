// System-information stand-in: the system's host name, kept in ".platform/system.json".
#include <string.h>

#include <string>

#include <json/json.h>

#include "qlibc/qlibc_internal.h"
#include "quelplatform/qlibc.h"
#include "quelplatform/quelenv.h"
#include "quelplatform/sysinfo.h"
#include "sysinfo/sysinfo_internal.h"

// Checks a host name and stores it as the "hostname" member of the system document. The document
// is loaded first and written back whole, so its other members survive the change. A refused name,
// a failed load or a failed write returns -1.
#define QUELSYS_ERROR(code) ::qlibc_internal::SetError((code), __FILE__, __LINE__)

namespace {

const size_t kMaxHostnameLength = 63;

// Accepts a single label of 1 to 63 letters, digits and inner hyphens: "nas-1" passes, while
// "-nas" and "nas.local" fail.
bool ValidHostname(const char* name) {
    const size_t length = strlen(name);
    if (length == 0 || length > kMaxHostnameLength || name[0] == '-' || name[length - 1] == '-') {
        return false;
    }
    for (size_t i = 0; i < length; ++i) {
        const char c = name[i];
        const bool ok =
            (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
        if (!ok) {
            return false;
        }
    }
    return true;
}

}  // namespace

extern "C" {

int QUELLnxSetHostname(const char* name) {
    if (name == nullptr || !ValidHostname(name)) {
        QUELSYS_ERROR(QLIBC_ERR_INVALID);
        return -1;
    }
    Json::Value info;
    // A missing document gives 0 and an empty object, so the first name that is set creates the
    // document.
    if (quelsys::LoadSystemInfo(info) < 0) {
        return -1;
    }
    info["hostname"] = name;
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    const std::string text = Json::writeString(builder, info) + "\n";
    quelenv::MakeDirs(quelenv::PlatformDir());
    if (!quelenv::WriteFileAtomic(quelenv::PlatformPath("system.json"), text, quelenv::kKeepMode)) {
        QUELSYS_ERROR(QLIBC_ERR_FILE);
        return -1;
    }
    return 0;
}

}  // extern "C"
