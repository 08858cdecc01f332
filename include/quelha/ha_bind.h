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
