// Waits on the connection state of a space's DRBD resource, through the time seam.
#include "quelha/ha_drbd_wait.h"

#include <errno.h>
#include <string.h>

#include <string>

#include <quelplatform/hacore.h>
#include <quelplatform/quelenv.h>

#include "quelha/ha_drbd.h"

// The state wait logs as the DRBD class ("drbd"); the exported waits as the DRBD unit.
#define HA_LOG_UNIT "drbd"
#include "internal/halog.h"

namespace {

constexpr double kStatusPollSeconds = 5;
constexpr double kConnectPollSeconds = 1;
// The limit is a count of readings, not a clock: 60 readings with a 1-second sleep after each make
// about 60 seconds, plus the time the status calls take.
constexpr int kConnectReadings = 60;
constexpr std::chrono::seconds kWaitStatusTimeout(30);

// The connection states that count as a working link when no state is asked for.
const char* const kLinkStates[] = {"Connected", "SyncSource", "SyncTarget", "PausedSyncS",
                                   "PausedSyncT"};

// With a null `wanted`, one of the link states is enough; otherwise the text must match exactly,
// including case.
bool Reached(const HA_DRBD_STATUS& status, const char* wanted) {
    // The length is bounded by the array, so a state that fills it without a terminator is not
    // read past its end.
    const std::string cstate(status.cstate, strnlen(status.cstate, sizeof(status.cstate)));
    if (wanted != nullptr) {
        return cstate == wanted;
    }
    for (const char* state : kLinkStates) {
        if (cstate == state) {
            return true;
        }
    }
    return false;
}

}  // namespace

namespace QUEL {
namespace HA {
namespace Lib {
namespace DRBD {

// Returns false for a null space, an unusable path, a failed status call and a timeout alike; only
// the log tells them apart.
bool waitStatus(const SPACE_INFO* space, const char* wanted, std::chrono::seconds timeout) {
    if (space == nullptr) {
        HA_LOG(ERROR, "%s", strerror(EINVAL));
        return false;
    }
    char resource[128] = {0};
    if (QUELDrbdGetReferNameFromPath(space->szPath, resource) != 0) {
        HA_LOG(ERROR, "Failed to get DRBD resource from invalid path: %.*s",
               static_cast<int>(strnlen(space->szPath, sizeof(space->szPath))), space->szPath);
        return false;
    }
    const double deadline = quelenv::MonotonicNow() + static_cast<double>(timeout.count());
    do {
        // Sleeping comes first, so even a state already reached costs 5 seconds. With a timeout of
        // 30, readings fall at about 5, 10 and so on up to 30 seconds; a timeout of 0 still gets
        // one reading.
        quelenv::Sleep(kStatusPollSeconds);
        HA_DRBD_STATUS status;
        // One failed status call ends the wait without a retry, and `status` is used only after
        // success.
        if (DRBDCmdGetStatus(resource, &status) != 0) {
            HA_LOG(ERROR, "Failed to get status of DRBD resource %s", resource);
            return false;
        }
        if (Reached(status, wanted)) {
            return true;
        }
    } while (quelenv::MonotonicNow() < deadline);
    HA_LOG(ERROR, "Timed out on checking DRBD connection");
    return false;
}

}  // namespace DRBD
}  // namespace Lib
}  // namespace HA
}  // namespace QUEL

#undef HA_LOG_UNIT
#define HA_LOG_UNIT "ha_drbd"

int QUELDrbdWaitStatus(const SPACE_INFO* space, const char* wanted) {
    return QUEL::HA::Lib::DRBD::waitStatus(space, wanted, kWaitStatusTimeout) ? 0 : -1;
}

// Unlike `waitStatus`, this reads before it sleeps, so a resource that is already connected
// returns at once.
int QUELHADrbdWaitConnect(const SPACE_INFO* space) {
    HA_LOG(NOTICE, "QUELHADrbdWaitConnect");
    if (space == nullptr) {
        HA_LOG(ERROR, "%s", strerror(EINVAL));
        return -1;
    }
    if (HANodeStatusGet(HA_NODE_REMOTE) == HA_NODE_STATUS_EMPTY) {
        HA_LOG(NOTICE, "Remote does not exist, skip waiting");
        return -1;
    }
    // A pool succeeds without a status reading, but only after the peer check above: with no peer
    // it gets -1 too.
    if (space->spaceType == QUEL_SPACE_TYPE_POOL) {
        return 0;
    }
    char resource[128] = {0};
    if (QUELDrbdGetReferNameFromPath(space->szPath, resource) != 0) {
        HA_LOG(ERROR, "Failed to get DRBD resource from invalid path: %.*s",
               static_cast<int>(strnlen(space->szPath, sizeof(space->szPath))), space->szPath);
        return -1;
    }
    for (int reading = 0; reading < kConnectReadings; ++reading) {
        HA_DRBD_STATUS status;
        if (DRBDCmdGetStatus(resource, &status) != 0) {
            HA_LOG(ERROR, "Failed to get status of DRBD resource %s", resource);
            return -1;
        }
        const int brief = DRBDStatusGetBrief(&status);
        // A running resync also ends the wait, so 0 does not mean the data is in sync.
        if (brief == HA_DRBD_BRIEF_HEALTHY || brief == HA_DRBD_BRIEF_SYNCING) {
            return 0;
        }
        quelenv::Sleep(kConnectPollSeconds);
    }
    HA_LOG(ERROR, "Timed out on waiting connection for DRBD resource %s", resource);
    return -1;
}
