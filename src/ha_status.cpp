// The description priority table of the overview and the texts of node and overall statuses.
#include <cstddef>
#include <optional>
#include <string>

#include "internal/ha_status_internal.h"
#include "quelha/ha_status.h"

// Ranks the descriptions of the cluster's condition and turns statuses into text. The table of
// rows is the source: a row's position becomes its priority when the map is built, once, on the
// first call of either getter, and later calls share that read-only map. GetHAStatus takes such a
// priority and classes it by number without looking at the table, so its case numbers have to move
// with the rows. The node statuses held in the map are small integers, which HANodeStatusToString
// uses as an index into its own array of texts.
#define HA_LOG_UNIT "ha_status"
#include "internal/halog.h"

namespace {

// The values are positions in the text array of HANodeStatusToString, for example 4 for
// "critical", so both have to change together. That array also has a text for 8, "standalone",
// which no row of the table uses.
enum : HAOverviewNodeStatus {
    kNone = 0,
    kSystem = 1,
    kOffline = 2,
    kProcessing = 3,
    kCritical = 4,
    kWarning = 5,
    kBackground = 6,
    kNormal = 7,
};

// Marks a row without a switchover-disable reason.
const int kNoReason = -1;

// The priority is deliberately no field: BuildDescriptionPriorityMap derives it from the row's
// place. The active and passive fields are the statuses shown for the two nodes under this
// description, and the mask is passed on to the map unchanged. The reason is a plain int so that
// it can hold kNoReason beside the enum's values.
struct DescriptionRow {
    const char* key;
    HAOverviewNodeStatus active;
    HAOverviewNodeStatus passive;
    uint32_t mask;
    int reason;  // DISABLED_SWITCHOVER_REASON or kNoReason
};

// The rows in order of importance: a row's index is its priority.
const DescriptionRow kRows[] = {
    {"desc_fail_loading", kProcessing, kProcessing, 0x3b0, kNoReason},
    {"desc_sb_offline_leftnode", kOffline, kCritical, 0x2, kNoReason},
    {"desc_sb_offline_rightnode", kCritical, kOffline, 0x2, kNoReason},
    {"desc_system_splitbrain", kCritical, kCritical, 0x2, kNoReason},
    {"desc_passive_upgrading_xqm", kNormal, kSystem, 0x1, DISABLED_SWITCHOVER_REASON_UPGRADE},
    {"desc_passive_preparing_upgrading_xqm", kNormal, kSystem, 0x1,
     DISABLED_SWITCHOVER_REASON_UPGRADE},
    {"desc_active_finalizing_upgrading_xqm", kSystem, kSystem, 0x1,
     DISABLED_SWITCHOVER_REASON_UPGRADE},
    {"desc_active_upgrading_xqm", kSystem, kNormal, 0x1, DISABLED_SWITCHOVER_REASON_UPGRADE},
    {"desc_passive_upgrading_pkg", kNormal, kSystem, 0x1, DISABLED_SWITCHOVER_REASON_UPGRADE},
    {"desc_passive_preparing_upgrading_pkg", kNormal, kSystem, 0x1,
     DISABLED_SWITCHOVER_REASON_UPGRADE},
    {"desc_active_finalizing_upgrading_pkg", kSystem, kNormal, 0x1,
     DISABLED_SWITCHOVER_REASON_UPGRADE},
    {"desc_active_upgrading_pkg", kSystem, kNormal, 0x1, DISABLED_SWITCHOVER_REASON_UPGRADE},
    {"desc_active_rebooting", kSystem, kNormal, 0x3b0, kNoReason},
    {"desc_status_loading", kProcessing, kProcessing, 0x3b0, kNoReason},
    {"desc_failure_active", kCritical, kNormal, 0x110, kNoReason},
    {"desc_space_configuring", kProcessing, kProcessing, 0x330,
     DISABLED_SWITCHOVER_REASON_BUSY_SPACE},
    {"desc_space_crashed", kCritical, kNormal, 0x110, kNoReason},
    {"desc_fcache_crashed", kCritical, kNormal, 0x110, kNoReason},
    {"desc_failed_service_active", kCritical, kNormal, 0x110, kNoReason},
    {"desc_failed_net_active", kCritical, kNormal, 0x110, kNoReason},
    {"desc_lost_ping_server_both", kWarning, kWarning, 0, kNoReason},
    {"desc_lost_ping_server_active", kWarning, kNormal, 0x10, kNoReason},
    {"desc_no_passive", kNormal, kNone, 0xe0, DISABLED_SWITCHOVER_REASON_EMPTY_PASSIVE},
    {"desc_passive_rebooting", kNormal, kSystem, 0x2f0, DISABLED_SWITCHOVER_REASON_OFFLINE_PASSIVE},
    {"desc_passive_shutting_down", kNormal, kSystem, 0x2f0,
     DISABLED_SWITCHOVER_REASON_OFFLINE_PASSIVE},
    {"desc_passive_offline", kNormal, kOffline, 0x70, DISABLED_SWITCHOVER_REASON_OFFLINE_PASSIVE},
    {"desc_heartbeat_link_down", kNormal, kNormal, 0x30,
     DISABLED_SWITCHOVER_REASON_HEARTBEAT_LINK_DOWN},
    {"desc_failure_passive", kNormal, kCritical, 0x30, DISABLED_SWITCHOVER_REASON_UNKNOWN},
    {"desc_remote_crashed", kNormal, kCritical, 0x30,
     DISABLED_SWITCHOVER_REASON_CRASHED_SPACE_PASSIVE},
    {"desc_remote_fcache_crashed", kNormal, kCritical, 0x30,
     DISABLED_SWITCHOVER_REASON_CRASHED_SPACE_PASSIVE},
    {"desc_cannot_sync", kNormal, kWarning, 0x30, DISABLED_SWITCHOVER_REASON_STOPPED_REPLICATION},
    {"desc_system_sync_failed", kNormal, kWarning, 0x30,
     DISABLED_SWITCHOVER_REASON_SYSTEM_SYNC_FAILED},
    {"desc_failed_service_passive", kNormal, kCritical, 0x30,
     DISABLED_SWITCHOVER_REASON_FAILED_SERVICE_PASSIVE},
    {"desc_failed_net_passive", kNormal, kCritical, 0x30,
     DISABLED_SWITCHOVER_REASON_FAILED_NETWORK_PASSIVE},
    {"desc_faulty_drbd_interface", kWarning, kWarning, 0x10, kNoReason},
    {"desc_faulty_main_interface", kWarning, kWarning, 0x10, kNoReason},
    {"desc_lost_ping_server_passive", kNormal, kWarning, 0x30,
     DISABLED_SWITCHOVER_REASON_MISSING_QUORUM_PASSIVE},
    {"desc_memsize_not_identical_when_cache_exist", kWarning, kWarning, 0x30,
     DISABLED_SWITCHOVER_REASON_MEMSIZE_NOT_IDENTICAL},
    {"desc_remote_expandable_by_add_disk", kNormal, kWarning, 0x30,
     DISABLED_SWITCHOVER_REASON_REMOTE_EXPANDABLE_BY_ADD_DISK},
    {"desc_space_degraded", kWarning, kNormal, 0x10, kNoReason},
    {"desc_fcache_degraded", kWarning, kNormal, 0x10, kNoReason},
    {"desc_remote_degraded", kNormal, kWarning, 0x10, kNoReason},
    {"desc_remote_fcache_degraded", kNormal, kWarning, 0x10, kNoReason},
    {"desc_disk_unhealthy", kWarning, kNormal, 0, kNoReason},
    {"desc_remote_disk_unhealthy", kNormal, kWarning, 0, kNoReason},
    {"desc_ver_mismatch", kWarning, kWarning, 0x30, DISABLED_SWITCHOVER_REASON_VERSION_MISMATCH},
    {"desc_pkg_ver_mismatch", kWarning, kWarning, 0x30,
     DISABLED_SWITCHOVER_REASON_PKG_VERSION_MISMATCH},
    {"desc_data_mirroring", kBackground, kBackground, 0x30, DISABLED_SWITCHOVER_REASON_SYNC_SPACE},
    {"desc_space_expanding", kBackground, kBackground, 0x130,
     DISABLED_SWITCHOVER_REASON_BUSY_SPACE},
    {"desc_space_rebuilding", kBackground, kBackground, 0x130,
     DISABLED_SWITCHOVER_REASON_BUSY_SPACE},
    {"desc_remote_space_rebuilding", kNormal, kBackground, 0x30,
     DISABLED_SWITCHOVER_REASON_BUSY_SPACE},
    {"desc_default_gateway_is_heartbeat", kWarning, kWarning, 0, kNoReason},
    {"desc_default_gateway_not_connected", kWarning, kWarning, 0, kNoReason},
    {"desc_default_gateway_not_connected_active", kWarning, kNormal, 0, kNoReason},
    {"desc_default_gateway_not_connected_passive", kNormal, kWarning, 0, kNoReason},
    {"desc_default_gateway_no_addr", kWarning, kWarning, 0, kNoReason},
    {"desc_default_gateway_no_addr_active", kWarning, kNormal, 0, kNoReason},
    {"desc_default_gateway_no_addr_passive", kNormal, kWarning, 0, kNoReason},
    {"desc_diff_subnet", kWarning, kWarning, 0, kNoReason},
    {"desc_diff_if_settings", kWarning, kWarning, 0, kNoReason},
    {"desc_unknown", kWarning, kWarning, 0, kNoReason},
    {"desc_vtq_not_supported", kNormal, kNormal, 0, kNoReason},
    {"desc_space_normal", kNormal, kNormal, 0, kNoReason},
    {"desc_ha_normal", kNormal, kNormal, 0, kNoReason},
    {"desc_not_enabled", kNone, kNone, 0x4, DISABLED_SWITCHOVER_REASON_UNKNOWN},
};

// Stops the build when a row is added or removed without a look at the numbers that depend on it.
// Two swapped rows go unnoticed, although they exchange priorities and thus possibly their class
// in GetHAStatus. A row inserted in the middle shifts each later one by 1.
static_assert(sizeof(kRows) / sizeof(kRows[0]) == 65, "one row per priority 0-64");

// Counts up from 0 along the table, so "desc_system_splitbrain", the fourth row, gets priority 3.
// The keys have to be unique: emplace keeps the entry that is already there, so a repeated key
// would lose its later row while the counter still moved on.
HADescriptionPriorityMap BuildDescriptionPriorityMap() {
    HADescriptionPriorityMap map;
    map.reserve(sizeof(kRows) / sizeof(kRows[0]));
    HADescPriority priority = 0;
    for (const DescriptionRow& row : kRows) {
        OverallStatus status{row.active, row.passive, priority, row.mask, std::nullopt};
        // Without a reason the optional stays empty, so a reader of the map can tell "no reason"
        // from each real one. The test also keeps -1 from being cast to the enum.
        if (row.reason != kNoReason) {
            status.disableSwitchoverReason = static_cast<DISABLED_SWITCHOVER_REASON>(row.reason);
        }
        map.emplace(row.key, status);
        ++priority;
    }
    return map;
}

}  // namespace

// The reference stays valid until the program's static objects are destroyed, and each call
// returns the same object, so callers need no copy.
const HADescriptionPriorityMap& GetDescriptionPriorityMap() {
    // Built once by the first caller; concurrent first callers wait for it.
    static const HADescriptionPriorityMap map = BuildDescriptionPriorityMap();
    return map;
}

const HADescriptionPriorityMap& HAGetOverallStatusMap() {
    return GetDescriptionPriorityMap();
}

// Classes a priority for the whole cluster, independently of the two node statuses in its row. For
// example, 27 is "desc_failure_passive": its row marks the passive as critical, yet the result is
// "warning", while 14, "desc_failure_active", gives "critical". The switch picks out the listed
// numbers, and the ranges after it take the rest of 0 to 64.
std::string GetHAStatus(HADescPriority const& priority) {
    switch (priority) {
        // 0 to 3 are the failed loading and the split-brain rows; 14 and 16 to 19 are failures and
        // crashes on the active side. 15 is left out because "desc_space_configuring" is work in
        // progress and belongs to "processing".
        case 0:
        case 1:
        case 2:
        case 3:
        case 14:
        case 16:
        case 17:
        case 18:
        case 19:
            return "critical";
        // 4 to 11 are the eight upgrade rows, four for the system and four for packages.
        case 4:
        case 5:
        case 6:
        case 7:
        case 8:
        case 9:
        case 10:
        case 11:
            return "upgrading";
        // Passing states: 12 and 13 are the active's reboot and the loading of the status, 15 is
        // space configuration, 23 and 24 are the passive going down, and 47 to 50 are mirroring,
        // expanding and rebuilding.
        case 12:
        case 13:
        case 15:
        case 23:
        case 24:
        case 47:
        case 48:
        case 49:
        case 50:
            return "processing";
        case 61:
        case 62:
            return "unknown";
        case 63:
        case 64:
            return "normal";
        default:
            break;
    }
    // These ranges fill exactly the gaps the switch leaves between 20 and 60, so a priority from
    // the map gets its text here at the latest. A new row that shifts the numbers needs both the
    // cases and these bounds adjusted.
    if ((priority >= 20 && priority <= 22) || (priority >= 25 && priority <= 46) ||
        (priority >= 51 && priority <= 60)) {
        return "warning";
    }
    // Reached only by a number outside 0 to 64. The caller still gets "warning", the same text as
    // for a real warning, so only the log shows the difference.
    HA_LOG(ERROR, "Bad parameter for GetHAStatus: no such description");
    return "warning";
}

std::string HANodeStatusToString(HAOverviewNodeStatus status) {
    static const char* const kTexts[] = {"none",       "system",   "offline",
                                         "processing", "critical", "warning",
                                         "background", "normal",   "standalone"};
    // The negative test comes before the cast, which would turn a negative value into a huge
    // index. The array has nine texts, so 8 is the last valid status and 9 gives "unknown". The
    // bound follows the array's size when a text is added.
    if (status < 0 || static_cast<size_t>(status) >= sizeof(kTexts) / sizeof(kTexts[0])) {
        HA_LOG(ERROR, "Bad Parameter: Unknown Node Status");
        return "unknown";
    }
    return kTexts[status];
}
