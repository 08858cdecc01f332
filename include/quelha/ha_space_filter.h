// The passive node's space filter (unit "ha_space"): after the active's space configuration has
// arrived and the disks passed their check, the passive's own spaces are brought in line with it
// before anything is built. Runs in the caller's process, under the lock that the caller holds.
#pragma once

#include <quelha/export.h>

// Deletes every local space that cannot become the replica of the active's space of the same
// name, corrects the metadata of the spaces that match, marks mismatching arrays for repair and
// removes from "/tmp/ha//ha_dc_space.conf.remote" each space that needs no further work. 0 when
// the walk ran (whatever was deleted) or was skipped during an upgrade; -1 when it cannot run (no
// received space configuration, one holding neither its "Information" section nor the marker of
// an active without spaces, no memory, a failed enumeration, a space path that names no DRBD
// resource). With construct type 5 the space and disk records are rewritten afterwards.
QUELHA_EXPORT int QUELHAFilterSpaceConf(unsigned int constructType);

// Deletes every crashed space of the node (condition flag 1 or 4), an SSD space with its cache,
// any other with its metadata and its DRBD resource, then retunes the stripe caches. 0 always.
QUELHA_EXPORT int DeleteCrashSpace();
