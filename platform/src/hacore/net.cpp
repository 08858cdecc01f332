// HA core: the operating system's host name.
#include <string.h>

#include <string>

#include "common/state_file_internal.h"
#include "hacore/hacore_internal.h"
#include "quelplatform/hacore.h"
#include "quelplatform/network.h"
#include "quelplatform/qlibc.h"
#include "sysinfo/sysinfo_internal.h"

namespace {

const int kMaxHostname = 255;

}  // namespace

extern "C" {

int HAQUELLnxGetHostname(char* buffer, int size) {
    if (buffer == nullptr || size < 1) {
        HACORE_ERROR(QLIBC_ERR_INVALID);
        return -1;
    }
    buffer[0] = '\0';
    Json::Value info;
    if (quelsys::LoadSystemInfo(info) < 0) {
        return -1;
    }
    // The name the system was given ("hostname" of the system information); without one, the
    // node's own name (nodes.local.hostname of the node state).
    const char* key = "hostname";
    const Json::Value* member = info.find(key, key + strlen(key));
    std::string name;
    if (member != nullptr && member->isString()) {
        name = member->asString();
    } else if (!hacore::MemberString(hacore::NodeObject(hacore::LoadNodeState(), "local"),
                                     "hostname", name)) {
        HACORE_ERROR(QLIBC_ERR_FILE);
        return -1;
    }
    if (name.empty() || name.size() > kMaxHostname || name.find('\0') != std::string::npos) {
        HACORE_ERROR(QLIBC_ERR_FILE);
        return -1;
    }
    return state_file::CopyWhole(name, buffer, size) ? 1 : -1;
}

}  // extern "C"
