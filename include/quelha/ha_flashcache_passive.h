// The passive node's side of the SSD-cache requests (unit "ha_flashcache"): the runner that acts
// on the received construct file "/tmp/ha//ha_dc_flashcache.conf.remote" (creation, removal,
// integrity check, repair and filter of the node's SSD caches, and the sysctl request), the
// removal of one space's cache layer and of a space's old cache configuration, and the creation
// of one space's SSD cache as the active node has it.
//
// Every runner resets this node's SSD-cache DC status first and returns the status that goes back
// to the active; the handler stores it when it answers. The runners refuse device texts of the
// peer that are not "/dev/" and a plain name (or, for a space path, plain names joined by "/"),
// with the failure of the key that carries them.
#pragma once

#include <quelha/export.h>

#include <quelha/ha_dc_status.h>
#include <quelplatform/qlibc.h>
#include <quelplatform/storage.h>

// Results of the passive's SSD-cache requests.
#define HA_FCACHE_DONE 28u                // done
#define HA_FCACHE_ERR_FILE 0x813u         // the received file, a section, a key or a value is bad
#define HA_FCACHE_ERR_CREATE 0x814u       // the creation of a cache failed
#define HA_FCACHE_ERR_REMOVE 0x815u       // deleting the cache layer of a space failed
#define HA_FCACHE_ERR_INTEGRITY 0x816u    // a space of the list has no cache here
#define HA_FCACHE_ERR_REPAIR 0x817u       // a repair failed
#define HA_FCACHE_ERR_SSD_MISSING 0x818u  // SSDs are missing here ("ssdMissing")
#define HA_FCACHE_ERR_NO_SPACE 0x819u     // a space of the request does not exist here
#define HA_FCACHE_ERR_FILTER 0x81bu       // the filter failed
#define HA_FCACHE_ERR_SYSCTL 0x81cu       // the platform refused the sysctl

// Runs the request of the construct type (10 create, 11 remove, 12 integrity check, 13 repair,
// 14 filter) over the received construct file. The space sections are worked in file order and
// the first result other than 28 ends the work; the integrity check stops at the first listed
// space without a cache.
QUELHA_EXPORT DcStatusCode PassiveConstructFlashcacheAll(DcConstructType constructType);

// Runs the sysctl request of the received construct file and keeps the skip-sequential-I/O flag
// of the cache device's configuration equal to whether the value is non-zero. 28, 0x813 or
// 0x81c.
QUELHA_EXPORT DcStatusCode PassiveConstructFlashcacheSysctlSet();

// Removes the cache layer of the space (fastRemove drops what the cache holds instead of writing
// it back), with its cache information; the old configuration goes when the layer cannot be
// deleted. 28; 0x815 when the layer's deletion fails or the space is missing. The RAID info set
// is published anew 5 s after.
QUELHA_EXPORT DcStatusCode HAPassiveRemoveFlashcache(const SPACE_INFO* space, int fastRemove);

// Deletes the cache configuration of the space (by its reference path). 0; -1 for a missing
// space or a failed deletion.
QUELHA_EXPORT int HAFlashcacheRemoveOldConfig(const SPACE_INFO* space);

// Builds the space's SSD cache as its section of the received construct file describes it: the
// old cache layer and configuration go, the SSD space the active names and every space on the
// target SSDs are removed, the SSD space is created on the SSDs that this node has in the
// active's locations, the configuration stored and the cache layer created. 28; 0x818 when SSDs
// are missing here (their locations, blank-joined, in "ssdMissing" of the SSD-cache DC status
// file); 0x814 for any other failure. The RAID info set is published anew 5 s after, whatever
// the result.
QUELHA_EXPORT DcStatusCode HAPassiveCreateFlashcache(const SPACE_INFO* space,
                                                     const QLIBC_SZHASH* section);
