// The active node's driver of a whole construct exchange with the passive node (unit "ha_space").
#pragma once

#include <quelha/export.h>

#include <quelplatform/storage.h>

// The flag that a reboot of this node asked through the web API leaves while it runs.
#define HA_ACTIVE_REBOOTING_FLAG_FILE "/tmp/ha//ha_active_is_rebooting_triggered_by_webapi"

// Runs the exchange of the construct type for the space (null: every space): resets the space DC
// status to 1, clears the construct type store and the received copies, writes the partition,
// DRBD and space files, checks the volume/LUN integrity with the peer, sends "TYPE REQ" and reads
// the space DC status every 5 s until 22, a failure, the loss of the peer or the type's time-out
// (none for a time-out of 0); then checks the integrity again. With lock non-zero it holds
// resource lock 0 for the run (0x811 at once when refused). Returns 22, a failure value, or the
// step read last when the time ran out.
QUELHA_EXPORT unsigned int QUELHAConstructRemote(SPACE_INFO* space, unsigned int constructType,
                                                 int lock);
