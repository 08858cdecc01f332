// Cluster health gate (unit "ha"): whether the pair is healthy enough to move its resources, to
// start a rolling upgrade or to pass the background cluster check; whether a space is busy or
// unhealthy, whether there are more spaces than allowed or spaces beside internal metadata; the
// monitored networks that are down on each node; whether a passive node is configured.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <json/json.h>

#include <quelha/export.h>
#include <quelplatform/storage.h>

// Check modes of HAChkClusterHealthy.
#define HA_HEALTH_CHECK_SWITCHOVER 0
#define HA_HEALTH_CHECK_UPGRADE 1

// Flag files that exist while the last run of the gate found that side unhealthy.
#define HA_NOT_HEALTHY_REMOTE_FLAG "/tmp/ha/.ha.not.healthy.remote"
#define HA_NOT_HEALTHY_LOCAL_FLAG "/tmp/ha/.ha.not.healthy.local"

// The gate: the peer first, this node second, over the spaces given (null: every volume and LUN
// of this node, enumerated and released here; a list given is never released). Mode 0
// switchover, 1 upgrade, any other value a plain health check. A failing side logs its message at
// WARN the first time (its flag file is then created) and at DEBUG while the flag exists; the
// first pass after a failure logs a NOTICE and removes the flag. Upgrade mode first builds the
// overview: an upgrade its buttons disable is refused, and an empty passive is not checked.
// 1 healthy; 0 not healthy or the check cannot run.
QUELHA_EXPORT int HAChkClusterHealthy(SPACE_INFO* spaces, int mode);

// The peer's side of the gate: online (status 3 only), no failed operation, no blocking location
// constraint, no lost ping server that this node still sees, and (with a space list) no crashed or
// expandable RAID. Messages start with the check name. 1 the peer passes; 0 it does not.
QUELHA_EXPORT int ChkClusterHealthyRemote(SPACE_INFO* spaces, const char* checkName,
                                          int firstReport);

// This node's side of the gate: no busy space, no upgrade (mode 0), and each volume or LUN's DRBD
// resource healthy for the mode. 1 this node passes; 0 it does not.
int ChkClusterHealthyLocal(SPACE_INFO* spaces, const char* checkName, int mode, int firstReport);

// 1 when the platform reports a busy space; 0 otherwise.
QUELHA_EXPORT int HAGetSpaceBusy();

// Whether a space is unhealthy, over the spaces given (null: every space of type mask 23,
// enumerated and released here; a list given is never released): its SSD cache's array crashed,
// its status word sharing a bit with the filter, or (filter bit 2) its system status not sound.
// The first unhealthy space is logged at ERROR. 1 a space is unhealthy; 0 none is (also while a
// space is busy, and for no space at all); -1 the spaces cannot be enumerated.
QUELHA_EXPORT int HAChkSpaceHealthy(SPACE_INFO* spaces, unsigned int filter);

// Whether this node has more volumes and LUNs than "max_ha_spacecount" of
// "/etc.defaults/quelinfo.conf" allows: 1 more, or when it cannot tell; 0 as many or fewer.
QUELHA_EXPORT int HASpaceCountIsExceeded();

// 1 when DRBD keeps its metadata inside the spaces and this node has a volume or LUN; 0 otherwise
// (also when the spaces cannot be enumerated).
QUELHA_EXPORT int HASpaceExistWhenInternalMetadata();

// The number of monitored interfaces, with the names of this node's that are down and of the
// peer's (left empty when the peer is not online, also after one wait of 5 s). Empty when the
// status cannot be read.
QUELHA_EXPORT std::optional<size_t> HAGetMonitoredNetStatus(std::vector<std::string>& localDown,
                                                            std::vector<std::string>& remoteDown);

// Appends to down each of the names whose link is down on the node (1 local, 2 peer). 1 done
// (also with no info set or no name); 0 for another node or an info set that is not an array.
int HAGetNodeMonitoredNetStatus(int node, const std::vector<std::string>& names,
                                std::vector<std::string>& down);

// Whether the interface's link is up in a node's interface info set (a JSON array): its own
// "IF_STATUS" "On", or for a bond that of any of the slaves this node's bond configuration names.
// Records and members of another kind are read as missing.
QUELHA_EXPORT bool IsPhysicalIFLinkUp(const std::string& ifname, const Json::Value& cibIFs);

// Whether a passive server name is configured (HA configuration item 44, not empty).
QUELHA_EXPORT bool QUELHAHasPassive();
