// Internals of the overview document and of the background cluster check.
#pragma once

#include <set>
#include <string>

#include <json/json.h>

#include <quelha/ha_load_overview.h>
#include <quelha/ha_task.h>
#include <quelplatform/hacore.h>
#include <quelplatform/storage.h>

// ---- The overview ---------------------------------------------------------------------------
// Sets "vol_total_cnt" and "vol_abnormal_cnt" of a node record from its space info set.
void HALoadVolumeCount(Json::Value& node);
// Sets "unhealthy_disks" of a node record from its disk info set.
void HALoadUnhealthyDisks(Json::Value& node);
// Copies the array member key of the source into the same member of the target; false (ERROR
// line, target's member as the getter leaves it) when it is missing or not an array.
bool HAGetOverviewArrayValue(Json::Value const& source, std::string const& key,
                             Json::Value& target);

// ---- The background cluster check -----------------------------------------------------------
// Whether the node (1 this node, 2 the peer) sees the ping server.
bool HACheckPingServerOnNode(_tag_NODE_TYPE_ node);

// ---- The space part of the check ------------------------------------------------------------
// A space result: {"space_status": text, "space_desc": description key}. A set holds distinct
// results (equal ones count once).
typedef std::set<Json::Value> HASpaceResultSet;

// Gives the result the most important candidate of the set (the smallest description priority);
// equal priorities keep the current result.
void HAUpdateSpacePriority(Json::Value& result, HASpaceResultSet const& candidates);

// Works out the space status and description of both nodes and the replication progress into
// the record's active_status, active_desc, passive_status, passive_desc (cut to their fields) and
// sync_progress (-1 for none). *localSpaces receives the enumerated local spaces (NULL for none),
// which the caller releases with QUELSpaceInfoFree.
void HACheckSpaceStatus(HA_SPACECHECK_TASK_STRUCT& record, SPACE_INFO** localSpaces);

// The replication progress over the spaces in percent (0-99: 100 shows as 99 while mirroring),
// from each one's size (a LUN's device, a volume's file system) and its resource's resynced part;
// -1 for none: a space neither volume nor LUN, a path without a resource name, no size at all,
// or sizes whose sum 64 bits cannot hold.
int32_t HASpaceSyncProgress(const SPACE_INFO* spaces);
