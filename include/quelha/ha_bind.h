// Binding two nodes into a pair (unit "ha"): the configuration sync that starts it on the node
// that becomes (or already is) the active node.
#pragma once

#include <quelha/export.h>

// Results of HASyncConfig.
#define HA_SYNC_CONFIG_OK 1
#define HA_SYNC_CONFIG_FAILED 0          // a local step, the request set-up or the reply's contents
#define HA_SYNC_CONFIG_REMOTE_FAILED 2   // the peer's web API failed a stage
#define HA_SYNC_CONFIG_SAME_HOSTNAME 4   // the peer answered equal host names
#define HA_SYNC_CONFIG_NOT_SENT 5        // a stage could not be sent
#define HA_SYNC_CONFIG_NOT_STANDALONE 7  // the peer is not a standalone server

// Sends this node's cluster configuration to the peer in the six stages of its
// "cmd_haconfig_sync" method and keeps the host names and MAC addresses it answers with. A
// standalone server draws a new key seed and writes the Corosync key, the Corosync configuration
// and the rsync password files from it; a cluster without a passive sends its stored seed and
// present ring groups and writes none of them. 1 on success; any other result (above) has unbound
// the peer and cleared this node's record of it.
QUELHA_EXPORT int HASyncConfig();

// ---- The active side of binding -------------------------------------------------------------
// Runs the binding on this node (the one that becomes the active node) in a child process: 1 when
// the child was forked, 0 when the fork failed. The outcome shows in the binding progress, the
// events and the log.
QUELHA_EXPORT int HAActivate();
// The binding run itself, as the child of HAActivate runs it.
QUELHA_EXPORT void DoBinding();
// Waits until both nodes are ready: 1 ready, 0 time-out.
QUELHA_EXPORT int HAWaitNodeReady();
// Joins this node to the cluster manager and leaves it in standby: 1 done, 0 otherwise.
QUELHA_EXPORT int HASetupCorosyncPacemaker(const char* serverName);
// Saves the list of this node's spaces for the binding: 1 written, 0 on failure.
QUELHA_EXPORT int HASaveSpaceEnum();
// Moves the VAAI journal for the pair: 1 done or nothing to do, 0 on failure.
QUELHA_EXPORT int HAMoveVaaiJournal();
// Waits until the system configuration sync to the peer is done.
QUELHA_EXPORT void WaitConfSyncDone();

// ---- The passive side of binding ------------------------------------------------------------
// Prepares this node (the one that becomes the passive node) with the pair's key seed (decimal
// text) and ring groups, then forks the child that waits for the active's binding run: 1 prepared
// and forked, 0 the preparation failed and was undone (also for a null seed).
QUELHA_EXPORT int HABindingReqHandler(const char* keySeed, const char* ring0Group,
                                      const char* ring1Group);
