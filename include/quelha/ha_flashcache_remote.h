// The SSD-cache exchange of the active node (unit "ha_flashcache"): the operations that repeat a
// change of this node's SSD caches on the passive node. Each writes the SSD-cache construct file
// "/tmp/ha//ha_dc_flashcache.conf", sends one 48-byte request with it attached and reads the
// SSD-cache DC status every 5 s until the passive's answer lands there (written by this node's
// message handler), the answer is a failure, the peer is lost or the construct type's time runs
// out.
//
// Construct types and their requests: 10 create "FLASHREQ", 11 remove "FLARMREQ", 12 integrity
// "FLAITREQ", 13 repair "FLARPREQ", 14 filter "FLAFTREQ", 15 sysctl "FLASSREQ".
#pragma once

#include <quelha/export.h>

#include <quelha/ha_dc_status.h>
#include <quelplatform/qlibc.h>
#include <quelplatform/storage.h>

// Construct types of the SSD-cache exchange.
#define HA_DC_CONSTRUCT_FLASHCACHE_CREATE 10u
#define HA_DC_CONSTRUCT_FLASHCACHE_INTEGRITY 12u
#define HA_DC_CONSTRUCT_FLASHCACHE_REPAIR 13u
#define HA_DC_CONSTRUCT_FLASHCACHE_FILTER 14u
#define HA_DC_CONSTRUCT_FLASHCACHE_SYSCTL 15u

// The DC status values of a request in flight and of its successful end.
#define HA_DC_STATUS_FLASHCACHE_RUNNING 27u
#define HA_DC_STATUS_FLASHCACHE_DONE 28u

// ---- Exported operations (active node) ---------------------------------------------------
// Creates the caches of the configurations on the passive for the listed spaces, under the lock
// type 0 the caller holds. 0; -1 on a node that is not active (nothing sent).
QUELHA_EXPORT int QUELHAFlashcacheCreateNoLock(const SPACE_INFO* spaces,
                                               const FLASHCACHE_CONFIG* configs);
// Removes the caches of the listed spaces on the passive (fastRemove 1 drops what they hold),
// under the caller's lock type 0. 0; -1 on a node that is not active or for no list.
QUELHA_EXPORT int QUELHAFlashcacheRemoveNoLock(const SPACE_INFO* spaces, int fastRemove);
// QUELHAFlashcacheCreateNoLock under lock type 0 (300 s), then the integrity exchange, a pause
// of 5 s and the RAID info set published again. 0; -1 when not active or the lock is refused
// (then nothing else is done).
QUELHA_EXPORT int QUELHAFlashcacheCreate(const SPACE_INFO* spaces,
                                         const FLASHCACHE_CONFIG* configs);
// QUELHAFlashcacheRemoveNoLock under lock type 0 (300 s), then the integrity exchange. 0; -1
// when not active, for no list (before locking) or a refused lock (nothing else done).
QUELHA_EXPORT int QUELHAFlashcacheRemove(const SPACE_INFO* spaces, int fastRemove);
// The filter exchange of every cache of this node under lock type 0, then the integrity
// exchange: the passive drops the SSD spaces this node lacks. 0 (also when not active); -1 for a
// refused lock or configurations that cannot be read.
QUELHA_EXPORT int QUELHAFlashcacheFilterALL();
// The creation exchange of every cache of this node under lock type 0 (nothing sent without a
// cache), then the integrity exchange. 0; -1 for a refused lock or configurations that cannot be
// read.
QUELHA_EXPORT int QUELHAFlashcacheCreateALL();
// The integrity exchange of every cache of this node (nothing sent without a cache), then the
// space record file is written again. 0; -1 when the configurations cannot be read.
QUELHA_EXPORT int HACheckRemoteFlashcacheIntegrity();
// Applies the cache sysctl to the passive's cache of the cache device over the underlying device,
// under lock type 0. 0 whatever the passive answered; -1 when not active or for a refused lock.
QUELHA_EXPORT int QUELHAFlashcacheDoSysctlSet(unsigned int op, int value, const char* cacheDevice,
                                              const char* underDevice);
// Repairs on the passive the cache of the space with the reference path. 0 repaired (and on a
// node that is not active); -2 when the passive must create the space anew first (0x819); -1 on
// any other failure.
QUELHA_EXPORT int QUELHAFlashcacheRepair(const char* referencePath);
// Gives the passive's caches the skip-sequential-I/O setting of this node's. 0 (also while an
// upgrade runs or the peer is not online); -1 when this node's role is not active or the
// configurations cannot be read.
QUELHA_EXPORT int HAChkAndSetFlashcacheSysctl();
// Checks the passive's SSD cache of the space by the disks its SSD space uses. 0 (also for a
// space that cannot carry a cache); -1 for a missing or empty path or an SSD space or disks that
// cannot be read.
QUELHA_EXPORT int QUELHAChkPassiveSSDCacheBySpace(int first, int second, const char* spacePath);
// Accepts every disk list: 0.
QUELHA_EXPORT int QUELHAChkPassiveSSDCache(int first, int second, const QLIBSZLIST* disks);

// ---- The exchange --------------------------------------------------------------------------
// Resets the SSD-cache DC status to 27, writes the construct file of the construct type (10 to
// 14) for the spaces (null only for 14) with their configurations, and runs the wait. 28 or the
// failure: 0x811 a missing list, 0x80c a lost passive, 0x813 a file that cannot be written, or
// what HAFlashcacheWaitRemoteConstruct gives.
QUELHA_EXPORT DcStatusCode DumpFlashcacheInfo(DcConstructType constructType,
                                              const SPACE_INFO* spaces,
                                              const FLASHCACHE_CONFIG* configs, int fastRemove);
// Sends the request of the construct type and reads the SSD-cache DC status every 5 s: 28, an
// error status, 0x80c for a lost peer, 0x804 for a failed send, or the status read last when the
// construct type's time ran out.
QUELHA_EXPORT DcStatusCode HAFlashcacheWaitRemoteConstruct(DcConstructType constructType);
// Sends the 48-byte request of the construct type with the construct file attached. 0; -1 for a
// type without a request or a failed send.
QUELHA_EXPORT int HAFlashcacheSendConstructMsg(DcConstructType constructType);
// Every cache configuration of this node and the space each caches (those whose space cannot be
// read are left out). Both outputs must hold nothing on entry; they are the caller's (released
// with QUELSpaceInfoFree and QUELFlashCacheConfigFree). 0; -1 with both left empty.
QUELHA_EXPORT int HAFlashcacheGetSpaceConfigs(SPACE_INFO** spaces, FLASHCACHE_CONFIG** configs);
