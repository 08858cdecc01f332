// SSD caches of the replicated spaces (unit "ha_flashcache"): the SSD space that caches a space,
// the check of a cache's device, the local state of a space's cache, and the removal of an SSD
// space.
#pragma once

#include <quelha/export.h>

#include <quelplatform/storage.h>

// Local SSD-cache states of HAGetLocalFlashcacheStatus.
#define HA_FCACHE_STATUS_INVALID 0     // a bad argument
#define HA_FCACHE_STATUS_NONE 1        // no cache is configured for the space
#define HA_FCACHE_STATUS_NO_SSD 2      // the SSD space is missing or has no array
#define HA_FCACHE_STATUS_DEV_FAILED 3  // the cache device check fails
#define HA_FCACHE_STATUS_CRASHED 4     // the SSD space's array is crashed
#define HA_FCACHE_STATUS_REBUILDING 5  // degraded, and a rebuild runs
#define HA_FCACHE_STATUS_DEGRADED 6    // degraded, no rebuild runs
#define HA_FCACHE_STATUS_HEALTHY 7

// The SSD space that caches the space: 0 with *ssdSpace a new record (release it with
// QUELSpaceInfoFree); -1, *ssdSpace left NULL, for a null path or an output that holds a record
// already (platform error 0x0D00), a space that cannot carry a cache (nothing logged), or an SSD
// space that cannot be read (ERROR "Failed to get SSD Space by space path [%s]").
QUELHA_EXPORT int HAGetSSDSpace(const char* spacePath, SPACE_INFO** ssdSpace);

// 0 when the configuration's cache is in place for the SSD space: the configured space exists
// (the given record, or looked up by the configuration's space path), its UUID is the
// configuration's space UUID and the SSD space path the configuration's, both exactly (an empty
// UUID matches nothing), and the cache device of the virtual-space layer exists as a block
// device. -1 otherwise; with verbose set each failure is logged.
QUELHA_EXPORT int HACheckFCacheDev(const FLASHCACHE_CONFIG* config, const SPACE_INFO* space,
                                   const char* ssdSpacePath, int verbose);

// The state of this node's SSD cache of the space (HA_FCACHE_STATUS_*). Both outputs must point
// to nothing on entry; what they receive (the SSD space record, the cache configuration) is the
// caller's, released with QUELSpaceInfoFree and QUELFlashCacheConfigFree.
QUELHA_EXPORT int HAGetLocalFlashcacheStatus(const SPACE_INFO* space, SPACE_INFO** ssdSpace,
                                             FLASHCACHE_CONFIG** config);

// Removes the SSD space with the device path and whatever cache hangs on it: the cache layer of
// the space it caches (with the space's cache information) when its configuration names one that
// exists, otherwise its configuration and the SSD space itself. 0; -1 for a missing path or an SSD
// space that cannot be deleted.
QUELHA_EXPORT int HARemoveSSDSpace(const char* ssdSpacePath);
