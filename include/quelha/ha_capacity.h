// Peer capacity and hardware checks (unit "ha"): whether the passive node can carry what the
// active node has (its monitored services, its copy of a space, its memory while an SSD cache is
// in use, its disks slot by slot), the collection of the peer's RAID status over spaces, whether
// the peer still pairs with this node, and the names of the HA status.
#pragma once

#include <quelha/export.h>
#include <quelplatform/qlibc.h>
#include <quelplatform/storage.h>

// Check mask bits of HACheckRemoteSpace.
#define HA_CHECK_REMOTE_RAID_NORMAL 2       // the peer's RAID status must be exactly normal
#define HA_CHECK_REMOTE_RAID_NOT_CRASHED 4  // the peer's RAID must not be crashed
#define HA_CHECK_REMOTE_DRBD 8              // the space's DRBD resource must be healthy
#define HA_CHECK_REMOTE_EXPAND_UNALLOC 64   // the unallocated-space expansion check must pass

// Sets the service-failure constraint on the peer when one of its monitored services failed,
// clears it otherwise. 0 done; -1 the peer is not online (also after one wait) or its node info
// set is absent.
QUELHA_EXPORT int HACheckServiceFail();

// Whether the peer's copy of the space passes the checks of the mask (at least one of 2, 4, 8;
// 64 adds the expansion check). 0 passes (also without a passive node); -1 otherwise, also when
// the peer's RAID status of the space cannot be read.
QUELHA_EXPORT int HACheckRemoteSpace(const char* spacePath, unsigned int mask);

// Compares the peer's memory (KiB; 0: read it from the peer's node info set) with this node's,
// both counted in whole MiB, in 64 bits; pins or clears the memory-size constraint on the peer
// while an SSD cache is in use. 0 equal (or nothing to compare); -1 different or a failure.
QUELHA_EXPORT int HACheckRemoteMemorySize(unsigned long long remoteKiB);

// HACheckRemoteMemorySize while this node has an SSD cache; otherwise 0 (a memory-size
// constraint on the peer is cleared). -1 when HA runs and this node is neither active nor of
// role 4.
QUELHA_EXPORT int HACheckRemoteMemorySizeWhenCacheExist(unsigned long long remoteKiB);

// Judges the peer's disk at the location of each local disk device against this node's; each
// mismatch goes into the miss list as "(<code>) <location>". 0 every disk compared; -1 failure.
QUELHA_EXPORT int HACheckRemoteHdd(const QLIBSZLIST* disks, PQLIBSZLIST* missList, int flag);

// Adds "(<code>) <location>" to the miss list. 1 added; 0 refused.
int HAAddHddMissList(int code, PQLIBSZLIST* missList, const char* location);

// Asks the peer, with the stored credential, whether it still pairs with this node. 0 the peer
// answered that it does not, or local data was missing; 1 otherwise (an unreachable peer too).
QUELHA_EXPORT int HAVerifyIsInHA();

// The name of an HA status: "healthy", "warning", "error", "standalone", "empty_passive",
// "unknown".
QUELHA_EXPORT const char* HAStatusStr(int status);

// The peer's RAID status word over the spaces of the type mask: 1 or'ed with each space's peer
// RAID status (4 crashed or missing, 0x8000 expandable). 1 collected; 0 for a null argument or a
// peer that is not online (the word is then 1 or untouched).
QUELHA_EXPORT int HAGetRemoteRaidStatus(SPACE_INFO* spaces, unsigned int* status,
                                        unsigned int typeMask);

// Or's the peer's RAID status of each space of the type mask into the word; a space whose status
// cannot be read is skipped (counted in *unread when given). Always 1.
int HACollectRemoteSpaceStatus(SPACE_INFO* spaces, unsigned int* status, unsigned int typeMask,
                               int* unread = nullptr);
