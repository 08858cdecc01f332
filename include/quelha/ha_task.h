// The cluster-check result record (unit "ha_task"): the outcome of the last background cluster
// check, saved whole to "/tmp/ha/spacecheck_task_result" by the check's child and loaded back by
// whoever builds the overview.
#pragma once

#include <quelha/export.h>

#include <stdint.h>

extern "C" {

// The outcome of one cluster check. Texts are NUL-terminated within their field; booleans hold 0
// or 1. Each field is stored under its own name as the key.
typedef struct _tag_HA_SPACECHECK_TASK_STRUCT_ {
    char passive_has_failed_serv[32];  // "yes" or "no": a service failed on the passive
    char passive_failed_serv[128];     // the passive's failed services joined by ","
    char active_has_failed_serv[32];   // "yes" or "no" for the active
    char active_failed_serv[128];      // the active's failed services joined by ","
    char passive_has_failed_net[32];  // "yes" or "no": a monitored interface of the passive is down
    char passive_failed_net[128];     // those interfaces joined by ","
    char active_has_failed_net[32];   // "yes" or "no" for the active
    char active_failed_net[128];      // those interfaces joined by ","
    char active_status[32];           // space status of the active
    char active_desc[128];            // description key of that status
    char passive_status[32];          // space status of the passive
    char passive_desc[128];           // its description key
    bool faulty_drbd_interface;       // the heartbeat (replication) ring is faulty
    bool faulty_main_interface;       // another cluster ring is faulty
    bool faulty_communication;        // the peer is alive but the message channel fails
    bool active_can_see_ping_server;
    bool passive_can_see_ping_server;
    bool can_switchover;                      // the health gate for switchover passed
    bool can_shutdown_ha;                     // no upgrade runs and no local space is busy
    bool memsize_identical_when_cache_exist;  // memory sizes agree where an SSD cache needs it
    bool passive_data_unsynced;               // the passive carries a cluster-manager constraint
    bool ver_mismatch;                        // the version-mismatch constraint is set
    bool conf_sync_stopped;                   // a system-file sync process has stopped
    bool conf_sync_stopped_local_backup;      // the local-backup sync process has stopped
    bool active_is_rebooting_triggered_by_webapi;
    bool passive_is_rebooting_triggered_by_webapi;
    bool passive_is_shutting_down_triggered_by_webapi;
    bool passive_is_recovering_triggered_by_webapi;
    int32_t sync_progress;  // replication progress in percent, 0 to 99, or -1 for none
} HA_SPACECHECK_TASK_STRUCT;

// Saves the record whole (written beside the record file, then renamed over it). 0, or -1 on any
// failure (the previous record file then stays).
QUELHA_EXPORT int QUELHASetSpaceCheckResult(HA_SPACECHECK_TASK_STRUCT* result);

// Loads the last saved record into the caller's record. 0 when a record was read; -1 when there is
// none (nothing logged) or it cannot be read, the caller's record then left as it was.
QUELHA_EXPORT int QUELHAGetSpaceCheckResult(HA_SPACECHECK_TASK_STRUCT* result);

}  // extern "C"
