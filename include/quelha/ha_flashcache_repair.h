// Repairs of SSD caches (unit "ha_flashcache"): the passive's repair of one space's cache after
// its SSDs changed, the re-creation of the caches that this node's configuration still describes
// when their SSD spaces are gone, and the rebuild of the passive's copy of a space together with
// its cache.
#pragma once

#include <quelha/export.h>

#include <quelha/ha_dc_status.h>
#include <quelplatform/qlibc.h>
#include <quelplatform/storage.h>

// The cache mode whose cache may be dropped and created anew when its array is gone or broken;
// a cache of any other mode is never recreated for that (0x819: the space is rebuilt with it).
#define HA_FCACHE_RECREATABLE_MODE 2

// The after-fork reports of the repair child, 1072-byte frames whose text names the space's
// reference path.
#define HA_FCACHE_REPAIR_OK_TAG "FLAFORKO"
#define HA_FCACHE_REPAIR_FAILED_TAG "FLAFORKE"
#define HA_FCACHE_REPAIR_OK_TEXT "Repair passive flashcache [%s] finished"
#define HA_FCACHE_REPAIR_FAILED_TEXT "Repair passive flashcache [%s] failed"

// On the passive: brings this node's cache of the space in line with the space's section of the
// received construct file (construct type 13). The space must be healthy (no condition flag).
// The SSDs the active uses and this node's cache array's members decide: the same SSDs need no
// repair (28); other SSDs than the array's recreate the cache; added SSDs are added to the
// array in a forked child that reports "FLAFORKO" or "FLAFORKE" (the parent answers 28 at
// once); a missing, crashed or unchecked cache is recreated in the recreatable mode and declined
// with 0x819 in any other. The target SSDs are judged before anything is removed. 28, 0x817
// (bad input or a failed read), 0x818 (SSDs missing here, their locations in "ssdMissing" of the
// SSD-cache DC status file), 0x819, or the result of the recreation.
QUELHA_EXPORT DcStatusCode HAPassiveRepairFlashcache(const SPACE_INFO* space,
                                                     const QLIBC_SZHASH* section);

// Re-creates the SSD caches that this node's configuration records describe when the node has no
// SSD space at all: for each record whose SSD list names exactly two SSDs of the same model and
// size, a new SSD space over them is attached to the record's space, a fresh record is stored and
// the stale one deleted. A record that cannot be handled is logged and left as it was. Runs in
// the caller's process without a lock. 0 when the walk ran (also when nothing was re-created or
// an SSD space exists), -1 when it cannot start.
QUELHA_EXPORT int HARecreateFlashCache(void);

// On the active: rebuilds the passive's copy of the volume or LUN with the reference path together
// with its SSD cache: the passive's cache is removed without flushing, its space deleted and
// created anew, and its cache created again from this node's configuration; then the space's
// DRBD resource is awaited as "SyncSource". The space is matched by its reference path. Lock
// type 0 (3600 s) is taken for the rebuild unless callerHoldsLock says that the caller holds it
// already. 0 only when the passive answered the create of the space with 22 and the create of
// the cache with 28; -1 for a missing path, no configuration or space of that reference path, a
// refused lock, a failed step or a passive that did not rebuild both.
QUELHA_EXPORT int HARecreateSpaceThenFcache(const char* referencePath, bool callerHoldsLock);
