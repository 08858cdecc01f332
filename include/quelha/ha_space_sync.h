// Housekeeping around the replicated spaces (unit "ha_space"): the passive's sync check, which
// has the active filter and align both nodes' spaces before the passive declares itself in sync;
// the active's space-sync constraint on the peer while a copy of the peer is crashed; data
// scrubbing asked by the active and carried out by the passive; the removal of volume groups that
// no space uses; the eject of external disks.
#pragma once

#include <quelha/export.h>

// The marker that the passive's space handler leaves when the filter exchange's space request
// has been handled (HA_SPACE_FILTER_DONE_FILE of ha_space_handle.h, with the filter's status under
// "result"). Only a marker whose result is HA_DC_STATUS_CONSTRUCT_END (22) ends the sync check
// well.

// The scrubbing frame: 56 bytes, no command-frame head. The operation's tag at 0, the space type
// as "%016x" at 8, the space path at 24 with its terminator (at most 31 characters), blanks after
// it. Sent without an attachment.
#define HA_SCRUBBING_FRAME_SIZE 56
#define HA_SCRUBBING_PATH_MAX 31
#define HA_SCRUBBING_TAG_START "SCRUBDO "
#define HA_SCRUBBING_TAG_CANCEL "SCRUBCNL"
#define HA_SCRUBBING_TAG_PAUSE "SCRUBPAU"

// Operations of the scrubbing requests.
#define HA_SCRUBBING_START 0
#define HA_SCRUBBING_CANCEL 1
#define HA_SCRUBBING_PAUSE 2

// On the passive: asks the active for a filter exchange ("SPCFLREQ") and waits up to 3602 checks,
// one a second, for the filter-done marker, after the peer has shown itself active (its role read
// up to 32 times, a second apart) and online; then, when the marker holds the result 22, asks for
// the SSD-cache filter ("FLAFPREQ") and waits in the same way for its marker
// "/tmp/ha//ha_fcache_dc_filter_done". 0 when both markers came; -1 on the active, for roles that
// do not settle, a peer that is not online or goes offline, a request that cannot be sent, a
// time-out, and a space marker whose result is not 22 or cannot be read. The space marker is
// removed at every end.
QUELHA_EXPORT int QUELHACheckIfSync(void);

// On the active: sets the space-sync constraint (2) on the peer while a copy of the peer is
// crashed (its RAID status unreadable or with bit 2 or 15 set, or its SSD cache crashed or worse
// than this node's healthy one), and clears it when none is. 0; -1 on another node, while a space
// operation holds lock type 0 (5 s) or when the spaces cannot be enumerated. Nothing is looked at
// during an upgrade, an unbinding or without a passive (0).
QUELHA_EXPORT int HACheckPassiveCrash(void);

// On the active: sends the scrubbing frame of the operation (HA_SCRUBBING_*) for the space to the
// peer. 0 sent; -1 for a null path, an unknown operation, a path longer than 31 characters (never
// cut: the peer would scrub another space) or a failed send.
QUELHA_EXPORT int HADataScrubbingReq(unsigned int spaceType, const char* spacePath, int operation);

// On the passive: carries out a received scrubbing frame (its 56 bytes) with the operation of its
// tag (0 start, 1 cancel, 2 pause) on the RAID groups of the space it names: a volume or LUN
// (types 1, 2) by its path, a pool (type 4) by its pool path. 1 done; 0 for a null frame, an
// operation outside 0..2, a frame that cannot be read, another space type, a space the node does
// not have, or a scrubbing call that failed.
QUELHA_EXPORT int HAOperateDataScrubbing(const char* frame, int operation);

// Removes the volume groups 1 to 2047 that exist on the node ("/dev/vg<N>", or a device
// "/dev/mapper/vg<N>-*") but that no pool owns, once the platform has confirmed that no space uses
// them. 0; -1 when the pools cannot be enumerated.
QUELHA_EXPORT int HARemoveWrongVG(void);

// Ejects every disk on the external ports of kinds 4 and 2. 0; -1 when no list can be had.
QUELHA_EXPORT int HAUnmountAllExternal(void);
