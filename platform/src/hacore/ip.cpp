// HA core: the restart of the cluster's IP resource, recorded in ".platform/crm.log", and whether
// the cluster manager has left the service address unmanaged ("ip_unmanaged" of node.json).
#include <string>

#include "hacore/engine_internal.h"
#include "hacore/hacore_internal.h"
#include "quelplatform/hacore.h"
#include "quelplatform/qlibc.h"
#include "quelplatform/quelenv.h"

extern "C" {

int HACrmRestartIP(void) {
    if (hacore::engine::Enabled()) {
        return hacore::engine::RestartIP();
    }
    if (!hacore::MemberBool(hacore::LoadNodeState(), "running", false)) {
        HACORE_ERROR(QLIBC_ERR_INVALID);
        return -1;
    }
    if (!hacore::AppendWhole(quelenv::PlatformPath("crm.log"), "restart-ip\n")) {
        HACORE_ERROR(QLIBC_ERR_FILE);
        return -1;
    }
    return 0;
}

int HACrmIsIPUnmanaged(void) {
    if (hacore::engine::Enabled()) {
        return hacore::engine::IsIPUnmanaged();
    }
    return hacore::MemberBool(hacore::LoadNodeState(), "ip_unmanaged", false) ? 1 : 0;
}

}  // extern "C"
