// Internals of the status vocabulary (unit "ha_status"), for the suites.
#pragma once

#include <string>

#include <json/json.h>

#include "quelha/ha_status.h"

// The text of a node status ("none" ... "standalone"); a value outside 0-8 gives "unknown" after
// an ERROR line.
std::string HANodeStatusToString(HAOverviewNodeStatus status);

// The passive node's descriptions of the cluster status.
void HAFillPassiveStatus(Json::Value& ha, Json::Value const& passiveNode);
// Orders the descriptions by ascending priority (equal keys kept side by side; keys the table
// lacks become "desc_unknown") and lowers the two node statuses to what the descriptions imply.
// Does nothing when the first argument is not an array.
void HASortDescriptions(Json::Value& descriptions, int& activeStatus, int& passiveStatus);
// Whether a's priority is greater than b's; false when either key is not in the table.
bool HADescPriorityGreater(std::string const& a, std::string const& b);
// Whether a node record carries the hardware facts of a reachable node.
bool HAHasNodeHwInfo(Json::Value const& node);
// "sync_direction" becomes "error" when the heartbeat record's "status" is "abnormal".
void HAMarkSyncDirectionError(Json::Value& ha);
// Whether any description of the array disables the operation of the bit; true for a non-array.
bool isOperationDisabled(Json::Value const& descriptions, unsigned int bit);
// The buttons of a node without a cluster. Always true.
bool HASetStandaloneButtonStatus(Json::Value& buttons);
