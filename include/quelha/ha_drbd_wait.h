// Waits for the replication link of a space's DRBD resource (units "drbd" and "ha_drbd"): each
// reads the resource's status ("drbdsetup sh-status") until its connection reaches a state, on the
// time seam (quelenv::Sleep, quelenv::MonotonicNow), so that a scaled test keeps every count.
#pragma once

#include <quelha/export.h>

#include <chrono>

#include <quelplatform/storage.h>

namespace QUEL {
namespace HA {
namespace Lib {
namespace DRBD {

// Sleeps 5 s, then reads the status of the space's resource, and repeats while the monotonic clock
// is before the call's time plus the time-out: true as soon as the connection state equals the
// wanted one, or, without a wanted state (null), is "Connected", "SyncSource", "SyncTarget",
// "PausedSyncS" or "PausedSyncT". False after an ERROR line for a null space, a path without a
// resource name, a status that cannot be read, or the time-out ("Timed out on checking DRBD
// connection"). The first check comes 5 s after the call, so a time-out of 30 s gives at most six.
QUELHA_EXPORT bool waitStatus(const SPACE_INFO* space, const char* wanted,
                              std::chrono::seconds timeout);

}  // namespace DRBD
}  // namespace Lib
}  // namespace HA
}  // namespace QUEL

// waitStatus with a time-out of 30 s: 0 when it saw the state, -1 otherwise.
QUELHA_EXPORT int QUELDrbdWaitStatus(const SPACE_INFO* space, const char* wanted);

// Waits for the space's resource to be healthy or synchronising (brief state 1 or 3): up to 60
// readings, 1 s apart. 0 when seen, also at once for a pool (type 4); -1 for a null space, a peer
// that is an empty passive (node status 2: "Remote does not exist, skip waiting"), a path without
// a resource name, a status that cannot be read, or after the 60th sleep ("Timed out on waiting
// connection for DRBD resource %s").
QUELHA_EXPORT int QUELHADrbdWaitConnect(const SPACE_INFO* space);
