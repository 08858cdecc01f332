// Read-only locking of every share of the node (unit "ha"): a read-only registration under the
// key "quelha" on each share, remembered in "/var/lib/ha/shares.key" (one line "<share>=<key>"
// per locked share, in the byte order of the share names), removed again for exactly those
// shares, and checked.
#pragma once

#include <quelha/export.h>

// Registers every share read-only. 0 done (also when single shares failed, each with a NOTICE
// line); -1 when the share list cannot be allocated or enumerated.
QUELHA_EXPORT int HALockShares();
// Removes the registrations the key file names; the file then keeps only the shares whose
// registration could not be removed, and is removed when every one was. Always 0.
QUELHA_EXPORT int HAUnlockShares();
// Asks the share library about each registration of the key file, with a NOTICE line each. 0;
// -1 when the key file cannot be read.
QUELHA_EXPORT int HALockedShares();
