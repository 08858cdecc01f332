// Split brain and node isolation (unit "ha"): the roles the nodes take after a split brain, and
// cutting this node off from its peer at the firewall.
#pragma once

#include <quelha/export.h>

extern "C" {

// One link between the nodes as isolation blocks it.
typedef struct _tag_HA_LINK_INFO_ {
    char szIf[16];        // interface name ("eth1:DRBD" for the heartbeat link)
    char szLocalIP[20];   // this node's address on the link
    char szRemoteIP[20];  // the peer's address on the link
    char szMcastIP[20];   // the cluster engine's multicast group on the link
    char szMcastPort[8];  // its port
} HA_LINK_INFO;

}  // extern "C"

static_assert(sizeof(HA_LINK_INFO) == 84, "a link record is 84 bytes");

// Fills the multicast address and port of both rings from the present Corosync configuration:
// ring0 for the ring whose bind address begins with "169.254" (the heartbeat link), ring1 for the
// other. 0, or -1 when the configuration cannot be read.
QUELHA_EXPORT int HAGetCorosyncMcastInfo(HA_LINK_INFO* ring0, HA_LINK_INFO* ring1);

// Sets the role ("Active" or "Passive") this node takes after the reboot, unbinds the peer first
// when asked (Active only), and reboots. -1 for a bad role or a marker not written; 0 only when
// the reboot is slow.
QUELHA_EXPORT int SBSetLocalRole(const char* role, int unbindRemote);
// Tells the peer its role with the "SBSROLE " message: 0 sent, -1 a bad role or not sent.
QUELHA_EXPORT int SBSetRemoteRole(const char* role, int unbindRemote);
// Unbinds this node because of a split brain, in a child process: 1 forked, 0 the fork failed.
QUELHA_EXPORT int HAHandleSB();

// Cuts this node off from its peer at the firewall: 0 isolated (or already isolated), -1 on
// failure (everything undone).
QUELHA_EXPORT int HAIsolateNodeApply();
// Lifts the isolation: 0 restored, -1 a step failed.
QUELHA_EXPORT int HAIsolateNodeRestore();
// Appends the rules that block one link: 0 all appended, -1 a rule failed.
QUELHA_EXPORT int HABlockNodeConnection(const HA_LINK_INFO* link);
// Runs the program (argv[0], argv null-terminated) and waits: true only when it exited normally
// with status 0.
QUELHA_EXPORT bool HAExecArgv(char* const argv[]);
