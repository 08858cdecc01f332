// Growing a replicated space, setting its metadata and resizing its DRBD resource (unit
// "ha_space"). The platform's storage programs call these on the active node once the local change
// is made; each mirrors it on the passive node with one request of the construct exchange, waits
// for the answer in the space DC status, and (for the three expansions) publishes this node's
// RAID info set afterwards. All of them hold resource lock type 0 (waiting up to 3600 s for it)
// while they work.
//
// They return -1 only for local problems (argument, lock, files, local DRBD steps); a failure of
// the passive is logged (a lost passive also reported as an event) and gives 0.
//
// The waits for the passive's answer poll the space DC status once a second. The add-disk,
// unallocated-space and resize waits have no time limit: they end on their success value, on any
// failure value of the DC status, or when the peer is no longer online. A peer that stays online
// and never answers keeps them waiting (and the lock held). The meta-set wait ends after 3602
// polls at the latest.
#pragma once

#include <quelha/export.h>

#include <quelplatform/storage.h>
#include <quelplatform/storage_expand.h>

// Mirrors disks added to a pool (the request's space is the pool itself; a space inside a pool
// gives 0 at once): writes the partition file of the added disks and the add-disk file, sends
// "TYPE REQ" with construct type 7 and waits for 19. Always ends by releasing the lock, waiting
// 5 s and publishing the RAID info set, also after a bad argument. 0 / -1.
QUELHA_EXPORT int QUELHASpaceExpandAdddisk(const SPACE_ADDDISK_INPUT* request);

// Mirrors the growth of a pool into unallocated room with "SPCULREQ" and waits for 26. A space
// path that does not fit the request's field is refused (ERROR line, nothing sent). SSD-cache
// spaces are refused with -1. Ends as QUELHASpaceExpandAdddisk. 0 / -1.
QUELHA_EXPORT int QUELHASpaceExpandUnalloc(const SPACE_EXPAND_INPUT* request);

// Grows the DRBD metadata of the space to its new size (on both nodes), then, on the active node,
// asks the passive with "SPCRSREQ" to grow its copy to the size the space now has and waits for
// 24. The request must be given but is not read; pools give 0. Ends as QUELHASpaceExpandAdddisk.
// 0 / -1.
QUELHA_EXPORT int QUELHASpaceExpandResize(const SPACE_INFO* space, const void* request);

// Mirrors the metadata of the space (and of the spaces linked after it) with "SPCMSREQ" and the
// meta file, and waits up to 3602 polls for 17. Releases the lock at every end. 0 / -1.
QUELHA_EXPORT int QUELHASpaceMetaSet(const SPACE_INFO* space);

// Lets the DRBD resource of a grown space take the new size of its device on the active node:
// reads the size of the device under DRBD (the space's device, or the device its data lies on
// when it has one), resizes the resource and watches the device once a second, at most 60 times,
// for a larger size. Pools give 0. -1 when this is not the active node, the lock is refused, the
// path names no resource, the size cannot be read before the resize, the resize fails (any
// non-zero result) or the size has not grown after the 60th reading. At every end it refreshes the
// platform's file-system cache dump and releases the lock when held.
QUELHA_EXPORT int QUELHASpaceResizeDRBD(const SPACE_INFO* space);
