// Unbinding (unit "ha"): dissolving the pair from the active node, and turning a node back into a
// standalone server.
#pragma once

#include <quelha/export.h>

// The reasons an unbind carries to the event log.
#define HA_UNBIND_REASON_DEACTIVATED "High Availability cluster is deactivated"
#define HA_UNBIND_REASON_REMOVED "removed from High Availability cluster by active server"
#define HA_UNBIND_REASON_SPLIT_BRAIN "Split Brain"
#define HA_UNBIND_REASON_BINDING_FAILED "High Availability cluster binding failed"

// Dissolves the pair from the active node in a child process: the peer is told to leave and
// unbound, then this node is unbound and rebooted. 1 when the child was forked, 0 when the fork
// failed.
QUELHA_EXPORT int HADeactivate();

// Removes the peer from the pair with the reason it is told. Always 1; each failure inside is
// logged.
QUELHA_EXPORT int HAUnbindRemote(const char* reason);

// Turns this node back into a standalone server; with a non-zero reboot flag it reboots the node
// and returns only when the reboot is slow. 1 done (also when steps failed), 0 refused (the lock
// could not be taken, or a local unbind runs already). The reason may be null.
QUELHA_EXPORT int HAUnbindLocal(int reboot, const char* reason);
// The same as HAUnbindLocal, under the name the failure paths use.
QUELHA_EXPORT int HAErrorHandle(int reboot, const char* reason);

// The clean-up of a local unbind: the cluster's configuration, state and bindings of this node
// removed, the standalone server's network, host name and settings restored. Always 1.
QUELHA_EXPORT int HAUnbindResetAndCleanConf();

// Keeps the peer's server name in "/var/run/ha/legacy_remote_uname" (no line end): 1 written, 0
// on failure.
QUELHA_EXPORT int HASaveLegacyRemoteUname();
