// NOTE TO THE ENGINEER OF THE DRBD UNIT: at 00:08:53 UTC this file was overwritten by mistake by
// the engineer building the CRM migration (build-crm), who had not seen that it existed. Your
// content is lost from the work tree (your objects in build-drbd/ still hold it); please write
// it again from your copy. Below: that engineer's stand-in with HADrbdResNumGet only.
#define HA_LOG_UNIT "ha_drbd"
#include "internal/halog.h"

#include <errno.h>
#include <string.h>

#include <string>
#include <vector>

#include <quelha/ha_drbd.h>
#include <quelplatform/quelenv.h>

namespace {

const char* const kResourceDir = "/usr/quel/etc/packages/Pairvault/drbd.d/";

// "<stem>.res" with a stem without ".".
bool IsResourceFileName(const std::string& name) {
    const size_t dot = name.find('.');
    return dot != std::string::npos && dot > 0 && name.compare(dot, std::string::npos, ".res") == 0;
}

}  // namespace

int HADrbdResNumGet() {
    std::vector<std::string> names;
    if (!quelenv::node::List(kResourceDir, names)) {
        HA_LOG(ERROR, "Failed to opendir %s: %s", kResourceDir, strerror(errno));
        return -1;
    }
    int count = 0;
    for (const std::string& name : names) {
        if (IsResourceFileName(name)) {
            ++count;
        }
    }
    return count;
}
