// Manual switchover (unit "ha"): hands the active role to the passive node in a child process,
// sends a user's key to the peer, clears a stale switchover flag, and forwards to the
// switchover-availability check.
#pragma once

#include <quelha/export.h>

// Exists while a manual switchover or a failover moves the resources; both refuse to start while
// it exists.
#define HA_SWITCHOVER_PROCESSING_FLAG "/tmp/ha//ha.switchover.processing"

extern "C" {

// Refuses while a switchover runs (1, "HA switchover is processing"), while this node is not the
// active one (1) or while the health gate fails (1, "switch over is not allowed right now");
// otherwise takes resource lock type 0, tells the peer and forks the child that sends the key
// (when user, address and key are all given), reports the switchover and migrates the resources.
// The child holds the lock to its end, also after the caller returned. 0 the child runs; -1 a
// lock was not obtained or the fork failed.
QUELHA_EXPORT int HASwitchOver(const char* user, const char* address, const char* key);

// Sends the "SAVE_KEY" message with the user name, address and key to the peer. 0 sent; -1 for a
// null argument, a text that does not fit or holds a byte the peer cannot take apart, or a failed
// send. The key is never logged.
QUELHA_EXPORT int HASendAuthKey(const char* user, const char* address, const char* key);

// Removes the switchover flag (also when it does not exist) under resource lock type 0. 0, or -1
// when the lock was not obtained.
QUELHA_EXPORT int HACleanSwitchOverState();

// The switchover-availability check (QUEL::HA::Lib::checkEnableSwitchOver), its result unchanged.
QUELHA_EXPORT int HACheckEnableSwitchOver();

}  // extern "C"
