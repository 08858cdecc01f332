// Status descriptions of the overview and their meaning: the description priority table and the
// node-status vocabulary (unit "ha_status").
#pragma once

#include <quelha/export.h>
#include <quelha/ha_check_enable_switchover.h>

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>

#include <json/json.h>

// The status of one node as the overview shows it: 0 "none", 1 "system", 2 "offline",
// 3 "processing", 4 "critical", 5 "warning", 6 "background", 7 "normal", 8 "standalone"; any
// other value reads "unknown". A smaller value takes precedence.
typedef int32_t HAOverviewNodeStatus;

// The importance of a description, 0 (most important) to 64; no two descriptions share one.
typedef int32_t HADescPriority;

// Disabled-operation mask bits of a description. The first three give the state of the pair and
// count only on the top description; each of the others disables one overview button.
enum : uint32_t {
    HA_DISABLED_OP_UPGRADING = 0x1,
    HA_DISABLED_OP_SPLIT_BRAIN = 0x2,
    HA_DISABLED_OP_NO_CLUSTER = 0x4,
    HA_DISABLED_OP_UPGRADE_XQM = 0x10,
    HA_DISABLED_OP_SWITCHOVER = 0x20,
    HA_DISABLED_OP_SHUTDOWN_PASSIVE = 0x40,
    HA_DISABLED_OP_UNBIND_PASSIVE = 0x80,
    HA_DISABLED_OP_BIND_PASSIVE = 0x100,
    HA_DISABLED_OP_REMOVE_CLUSTER = 0x200,
};

// The meaning of one status description.
struct OverallStatus {
    HAOverviewNodeStatus activeStatus;   // status it implies for the active node
    HAOverviewNodeStatus passiveStatus;  // status it implies for the passive node
    HADescPriority priority;
    uint32_t disabledOperations;  // HA_DISABLED_OP_* bits
    // Why switchover is impossible, where the description says so.
    std::optional<DISABLED_SWITCHOVER_REASON> disableSwitchoverReason;
};

// Description key ("desc_ha_normal", ...) to its meaning.
typedef std::unordered_map<std::string, OverallStatus> HADescriptionPriorityMap;

// The process-wide description priority map: its 65 rows are built on the first call (safe for
// concurrent first callers); every call returns the same object, read-only. Look up keys that may
// be missing with count or find.
QUELHA_EXPORT const HADescriptionPriorityMap& GetDescriptionPriorityMap();
// The same map under a second name.
QUELHA_EXPORT const HADescriptionPriorityMap& HAGetOverallStatusMap();

// The overall-status text of a priority: "critical", "upgrading", "processing", "warning",
// "unknown" or "normal"; a priority outside 0-64 gives "warning" after an ERROR line.
QUELHA_EXPORT std::string GetHAStatus(HADescPriority const& priority);

// ---- The cluster status of the overview ------------------------------------------------------
// Turns the raw facts of the cluster record and of the two node records into what the overview
// shows: the sorted "description" array, the overall "status", both node records' "status", the
// "heartbeat" record, the version texts of a mismatch and a broken "sync_direction". Members of
// the cluster record that are read but missing are added as null. Always true.
QUELHA_EXPORT bool HAFillClusterStatus(Json::Value& ha, Json::Value& activeNode,
                                       Json::Value& passiveNode);

// ---- Buttons, standalone state, cluster details ----------------------------------------------
// Sets the twelve buttons from the sorted descriptions (the first is the top description).
// Always true.
QUELHA_EXPORT bool HASetOverviewButtonStatus(Json::Value const& descriptions, Json::Value& buttons);
// The cluster part of the overview of a node on which no cluster is set up. Always true.
QUELHA_EXPORT bool HAGetStandaloneState(Json::Value& ha, Json::Value& leftNode,
                                        Json::Value& rightNode, Json::Value& buttons);
// Serial number, host name, main interface with its address and the cluster's start time
// ("uptime") from the HA configuration. Always true.
QUELHA_EXPORT bool HALoadClusterDetails(Json::Value& ha);
