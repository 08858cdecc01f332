// The space operations of the active node (unit "ha_space"): creating, deleting, undeploying and
// repairing a replicated space, each mirrored on the passive node. The local storage change is the
// platform's; these operations prepare or remove the space's DRBD resource on this node and have
// the passive follow, through the construct exchange (create, repair) or a single path request
// (delete, undeploy) whose answer is read from the space DC status.
//
// Every operation holds resource lock 0 (up to 3600 s); the "NoLock" ones run under their
// caller's. The passive's failures never fail the local change: a peer that is neither online nor
// an empty passive is reported (status 0x80c, "Passive isn't online", through
// DcStatusLogSetCommon) and the operation goes on.
#pragma once

#include <quelha/export.h>

#include <quelplatform/storage.h>

// The path request of a delete or an undeploy carries the space path in its 32-byte field with a
// terminator: a longer path is refused, never cut (a cut path would name another space).
#define HA_SPACE_OP_PATH_MAX 31

// Mirrors a space that exists locally now: stops and prepares its DRBD resource anew (a volume or
// LUN), has the passive create it (construct type 1), then on the active makes the resource
// primary (forced). The bitmap is cleared (a new current identifier without the first full
// synchronisation) only when the passive answered 22 for the space; otherwise DRBD synchronises
// the whole space. 0; -1 for a missing path, a path without a resource name, a refused lock, a
// failed preparation or a failed promotion. The busy mark of the resource is set for the call.
QUELHA_EXPORT int QUELHASpaceCreate(SPACE_INFO* space);

// The passive's part of a create, under the caller's lock: on the active with the peer online,
// the construct exchange of type 1 without a lock. 0, also when the passive fails (logged; a
// passive that is not online is reported); -1 only for a missing path.
QUELHA_EXPORT int HASpaceCreateNoLock(SPACE_INFO* space);

// One DRBD step of a create for a volume or LUN (other types: 0, nothing done). Step 0, before the
// passive is asked: stop the resource, remove and prepare its setting; on a node of status 3
// bring it up; on the passive (role 2) wait for it and resume its synchronisation. Step 1, after
// the passive was asked: on the active make the resource primary (forced); the bitmap is never
// cleared here, since this step alone cannot tell whether the passive holds the space. 0; -1 for
// a missing space or resource name, a step outside 0 and 1, a failed preparation or promotion.
QUELHA_EXPORT int CreateDrbdForSpaceCreate(SPACE_INFO* space, const char* resource, int step);

// Deletes the space's mirror: takes lock 0 before anything else, has the passive delete the space
// (or undeploy it, when the undeploy note names it), then stops the resource of a volume or LUN
// and removes its setting. The undeploy note is deleted at the end whenever the lock was held, and
// the volume/LUN integrity is checked with the peer before and after. 0; -1 for a missing path,
// a refused lock (which leaves the note, the DC status and the busy mark to their holder), a path
// without a resource name or a resource that does not stop.
QUELHA_EXPORT int QUELHASpaceDelete(SPACE_INFO* space);

// The passive's part of a delete, under the caller's lock: sends "SPCDLREQ" or "SPCUDREQ" with
// the path and waits once a second, at most 3602 times, for the answer while the peer stays
// online. 0 in every case but a missing path (-1).
QUELHA_EXPORT int HASpaceDeleteNoLock(SPACE_INFO* space);

// Notes that the next delete of the space at the path is an undeploy on the passive (key "szPath"
// of "/tmp/ha//ha_dc_undeploy.conf"). 0; -1 for a missing path, a node that is not active, a
// refused lock or a note that cannot be written.
QUELHA_EXPORT int QUELHASpaceUnusedUndeploy(const char* spacePath);

// Has the passive repair its copy of the space: construct type 4 for mode 1, else 3, under lock
// 0, with the RAID info set published before and after. 0 when the exchange ends with 22, on a
// node that is not active and while the peer is not online; -1 for an SSD-cache space, a space
// this node cannot read, or an exchange that does not end with 22.
QUELHA_EXPORT int QUELHASpaceRepair(SPACE_INFO* space, int mode);

// The passive repair of the volume or LUN with the reference path (with or without its leading
// "/"), under lock 0: the construct exchange of type 4 for that space alone; when the passive
// repaired the space by creating it anew and this node's cache of it is healthy, the passive then
// creates the space's SSD cache again; a resource that stands alone is connected again. 0 when
// the exchange ended with 22; -1 for a missing path, a refused lock, spaces that cannot be
// listed, no matching space or an exchange that does not end with 22.
QUELHA_EXPORT int QUELHASpaceRepairRemote(const char* referencePath);

// The passive's repair report: logged, and the RAID info set published. 0.
QUELHA_EXPORT int QUELHASpaceRepairRes(int result);
