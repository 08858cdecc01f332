// Failover decision (unit "ha"): whether the active role must move to the passive node for a
// crashed space, a failed monitored service, failed monitored networks or a lost ping server,
// and the network rule that counts a network failure only when it is seen twice.
#pragma once

#include <string>

#include <quelha/export.h>

// Marks the reasons that event 0x108 (a failover the health gate refused) was reported for,
// one boolean per reason letter ("C", "S", "W", "P"); cleared by a check that finds no reason.
#define HA_FAILOVER_FAILED_TYPE_RECORD "/tmp/ha/detected_failed_type"
// Created by the ping monitoring when the ping server is lost; taken (removed) by the check.
#define HA_FAILOVER_PING_FAILED_FLAG "/tmp/ha/ha_ping_failed"
// The first sighting of a network failure: its modification time dates it.
#define HA_FAILOVER_NETWORK_FAILED_FLAG "/tmp/ha/ha_network_failed"
// The reason of a failover, sent to the peer before the migration ("mail_reason_key",
// "subject_reason_key", "param_resources").
#define HA_FAILOVER_NOTIFY_DATA "/tmp/ha/failover_notify_data"

// On the active node: finds the first reason for a failover and, when the health gate allows
// it, forks a child that leaves the reason with the peer and moves the resources under lock
// type 0 (the child holds the lock until the migration ends). A refused failover is reported
// once per reason (event 0x108). Without a reason a child looks at the networks once more 5 s
// later. Always -1 in the calling process: the outcome shows in logs, events, the flag files and
// the cluster manager.
QUELHA_EXPORT int HACheckHaveToSwitchOver();

// The network rule: with the peer online, networking monitored, a monitored HA interface and the
// service address managed, case A (every monitored interface of this node down while one of the
// peer's is up) or case B (some of this node's down while all of the peer's are up) asks for a
// failover when it was first seen 4 s ago or more; the first sighting creates the network-failure
// flag and answers 0. With local interfaces down, failed becomes their names joined with ",".
// 1 failover now; 0 not (yet).
int HAChkNetFailedNeedSwitchOver(std::string& failed);
