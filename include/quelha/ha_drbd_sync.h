// DRBD sync control (unit "ha_drbd_sync"): the sync scheduler that keeps the resynchronisation
// of the replicated spaces in bounds, the sync-done check that follows "/proc/drbd" with the
// cluster manager's sync constraint on the peer and reports the first completed synchronisation
// of the pair once, the filter check of all spaces with the passive, and the start of a node that
// discards its data in favour of the active peer.
#pragma once

#include <quelha/export.h>

#include <stdio.h>

#define HA_DRBD_PROC_PATH "/proc/drbd"
// Exists once the pair has completed its first full synchronisation (and the event was reported).
#define HA_DRBD_FIRST_SYNC_MARKER "/var/lib/ha/sync/first_time_synced"
// Created when this node discards its data in favour of the active peer.
#define HA_DRBD_DISCARD_MARKER "/tmp/.ha.drbd.discard.mydata"
// While the unbinding runs, the checks here do nothing.
#define HA_UNBIND_PROCESSING_FLAG "/var/lib/ha/ha.unbind.processing"

// 1 when a line of the open stream contains any word of the null-ended list, case ignored (each
// word is taken up to 1023 characters); 0 at the end of the stream, for a null stream or a null
// list. The stream is read up to its end or the first line that matches, at most 64 MiB of it.
QUELHA_EXPORT int HAStreamHasAnyKeyword(FILE* stream, const char* const* keywords);
// The single-word form.
QUELHA_EXPORT int HAStreamHasKeyword(FILE* stream, const char* keyword);

// The sync scheduler, on the active node under lock type 0 (5 s) for the whole pass: pauses the
// resources whose peer is not secondary, lets at most a handful resynchronise together (a pass
// ends once more than 4 were counted as resynchronising or resumed) and never two on one RAID
// array, except a resource that is nearly done (99 or 100 %), and keeps the resources of crashed
// volumes paused. 0; -1 on a node that is not active, while the lock is held elsewhere, or when
// the spaces cannot be listed or one has no resource name. 0 at once during an upgrade or while
// the unbinding runs.
QUELHA_EXPORT int QUELDrbdCheckSync();

// The sync-done check on the active node (or a node whose own role is 4): while "/proc/drbd"
// shows a resource out of sync the passive is told its data is outdated and the sync constraint
// is set on the peer; once all are in sync it is cleared and the first completed synchronisation
// is reported once (event 0x401, the first-sync marker). With no passive the constraint is
// cleared. While "/proc/drbd" cannot be read and resource files exist the sync state is unknown:
// nothing changes and the result is -1; with no resource file the constraint is cleared. 0, or
// -1 (not called from the active, lock type 0 not obtained within 5 s, unknown state).
QUELHA_EXPORT int QUELCheckDataSyncDone();

// On the active node: waits in steps of 5 s, at most (timeout / 5) + 2 checks, until no line of
// "/proc/drbd" contains "sync". 0 once none does or the file cannot be opened (also at once while
// the unbinding runs); -1 on another node, and when the last check still saw a resynchronisation.
QUELHA_EXPORT int QUELCheckDataSyncDoneLast(int timeout);

// Runs the filter check of all spaces with the passive (construct type 5, under lock type 0).
// 0 when it ends with 22, otherwise -1 after ERROR "Failed to filter remote spaces".
QUELHA_EXPORT int QUELDrbdCheckSpaceSync();

// Creates the discard marker, brings every resource up discarding this node's data and waits up
// to 14 x 5 s for "/proc/drbd" to show "WFConnection". Always 0.
QUELHA_EXPORT int QUELDrbdDiscardAll();

// Discards this node's data (QUELDrbdDiscardAll) when the peer is active and this node is not:
// it is not the active node and its own role is passive. Always 0.
QUELHA_EXPORT int QUELDrbdCheckIfDiscard();
