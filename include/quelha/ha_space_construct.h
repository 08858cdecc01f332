// The passive node's space construction (unit "ha_space"): the last step of a space request of
// the construct exchange, after the disk check and the filter. Runs in the caller's process,
// under the lock that the caller holds.
#pragma once

#include <quelha/export.h>

// The marker that makes the storage library create RAID 5/6 arrays without their initial resync;
// present only while the passive creates a space.
#define HA_NO_SYNC_MARKER "/tmp/no_sync"

// Makes the passive's storage match the spaces that the filter left in
// "/tmp/ha//ha_dc_space.conf.remote": deletes the local spaces that the active does not list,
// creates the missing ones (on their own arrays or in a pool), deploys a volume or LUN on an
// unused RAID, grows arrays that came out smaller than the active's and starts the repair of a
// space that both nodes have. Every end pauses 5 s and publishes this node's RAID info set. 0
// when all sections were handled, nothing was needed, or a repair was started; -1 on any failure
// (the spaces built before it stay).
QUELHA_EXPORT int ConstructSpace(unsigned int constructType);

// Tells the active that the space of the path was rebuilt by creating it anew ("SPCRPBCR"). 0; -1
// for a path that does not fit the frame's 31 characters, or after ERROR "Failed to send ais msg".
QUELHA_EXPORT int HASendRepairByCreateSpace(const char* spacePath);
