// Switchover availability: the reason texts and the recorded reason of the last transition to
// unavailable.
#include <iterator>
#include <string>

#include <quelplatform/qlibc.h>

#include "quelha/ha_check_enable_switchover.h"

#define HA_LOG_UNIT "ha_check_enable_switchover"
#include "internal/halog.h"

namespace {

// The switchover status record; under "/tmp/ha/", so it is gone after a reboot.
const char kStatusRecordPath[] = "/tmp/ha/.ha.status.record";
const char kKeyDisableReason[] = "disable_switchover_reason";

// The texts of DISABLED_SWITCHOVER_REASON, by value.
const char* const kReasonTexts[] = {
    "upgrade",
    "busy_space",
    "sync_space",
    "empty_passive",
    "offline_passive",
    "failed_service_passive",
    "failed_network_passive",
    "crashed_space_passive",
    "missing_quorum_passive",
    "heartbeat_link_down",
    "busy_system",
    "stopped_replication",
    "system_sync_failed",
    "system_sync_failed_local_backup",
    "memsize_not_identical",
    "remote_expandable_by_add_disk",
    "version_mismatch",
    "pkg_version_mismatch",
    "unknown",
};

}  // namespace

std::string HASwitchoverReasonToStr(DISABLED_SWITCHOVER_REASON reason) {
    const int value = static_cast<int>(reason);
    if (value < 0 || value >= static_cast<int>(std::size(kReasonTexts))) {
        return std::string();
    }
    return kReasonTexts[value];
}

namespace QUEL {
namespace HA {
namespace Lib {

std::string getDisableSwitchOverReason() {
    // No record yet (the first check since boot has not run): no reason, nothing to say.
    if (QLIBCFileExist(kStatusRecordPath) != 1) {
        return std::string();
    }
    char buffer[1024] = {0};
    int length =
        QLIBCFileGetKeyValue(kStatusRecordPath, kKeyDisableReason, buffer, sizeof(buffer), 0);
    if (length < 0) {
        HA_LOG(WARN, "Failed to get switchover disabled reason from file [%s]", kStatusRecordPath);
        return std::string();
    }
    if (length == 0) {
        return std::string();
    }
    buffer[sizeof(buffer) - 1] = '\0';
    return std::string(buffer);
}

}  // namespace Lib
}  // namespace HA
}  // namespace QUEL
