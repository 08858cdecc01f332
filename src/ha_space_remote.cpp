// The construct driver of the active node: one request to the passive, then the space DC status
// is watched while the message handler of this node's receiver carries the dialogue on.
#include "quelha/ha_space_remote.h"

#include <stdio.h>

#include <quelplatform/hacore.h>
#include <quelplatform/quelenv.h>

#include "quelha/ha_dc_status.h"
#include "quelha/ha_drbd.h"
#include "quelha/ha_space_conf.h"
#include "quelha/ha_space_dc.h"
#include "quelha/ha_space_integrity.h"
#include "quelha/ha_space_msg.h"
#include "quelha/util_node.h"

#define HA_LOG_UNIT "ha_space"
#include "internal/halog.h"

namespace {

// Received copies of the previous exchange.
const char* const kReceivedCopies[] = {
    "/tmp/ha//ha_dc_partition.conf.remote",
    "/tmp/ha//ha_dc_drbd.conf.remote",
    "/tmp/ha//ha_dc_space.conf.remote",
    "/tmp/ha//ha_dc_adddisk.conf.remote",
};

// Given both to the enumeration and to DumpSpaceConf when no single space is passed, so the two
// calls ask for the same space types.
constexpr unsigned int kSpaceTypeMask = 23;
// WaitConstruct turns its time limit into a number of readings with a literal 5, so a change here
// has to be made there too.
constexpr double kPollSeconds = 5;
// These codes leave QUELHAConstructRemote unchanged, in the same return value as the HA_DC_STATUS
// values, so each must stay distinct from those.
constexpr unsigned int kStatusEnumFail = 0x803u;
constexpr unsigned int kStatusTypeReqFail = 0x804u;
constexpr unsigned int kStatusPartitionFail = 0x805u;
constexpr unsigned int kStatusSpaceConfFail = 0x806u;
constexpr unsigned int kStatusDrbdConfFail = 0x808u;
constexpr unsigned int kStatusLockFail = 0x811u;

// The status goes back to START before a request is sent. Otherwise WaitConstruct could read the
// end or error status of an earlier run and return at once.
void ClearPreviousExchange() {
    HADcStatusInit(HA_DC_TYPE_SPACE);
    HASpaceDcStatusSetAndLog(HA_DC_STATUS_START, nullptr);
    quelenv::node::Remove(HA_SPACE_DC_TYPE_FILE);
    for (const char* copy : kReceivedCopies) {
        quelenv::node::Remove(copy);
    }
}

// Writes the files that travel with the requests; 0 or the failure that ends the run.
unsigned int DumpConstructFiles(SPACE_INFO* space, SPACE_INFO* list) {
    // With no single space the head of the enumerated list stands in, and that is null when the
    // enumeration found nothing. DumpDrbdConf below gets the null space itself.
    if (DumpPartitionConf(space != nullptr ? space : list) != 0) {
        HA_LOG(ERROR, "Failed to dump partition conf");
        return kStatusPartitionFail;
    }
    if (DumpDrbdConf(space) != 0) {
        HA_LOG(ERROR, "Failed to dump drbd conf");
        return kStatusDrbdConfFail;
    }
    const int dumped = space != nullptr ? DumpSpaceConf(space->szReferencePath, space->szPoolPath,
                                                        space->spaceType)
                                        : DumpSpaceConf(nullptr, nullptr, kSpaceTypeMask);
    if (dumped != 0) {
        HA_LOG(ERROR, "Failed to dump space conf");
        return kStatusSpaceConfFail;
    }
    return 0;
}

// Reads the space DC status until the exchange ends, the peer goes or the time runs out.
unsigned int WaitConstruct(unsigned int constructType) {
    for (long reading = 0;; ++reading) {
        const int limit = HADcConstructTimeout(constructType);
        const unsigned int status = HASpaceDcStatusGet();
        HA_LOG(NOTICE, "waiting construct... ret=%d", static_cast<int>(status));
        // Tested before the time limit, so a final status seen on the last permitted reading still
        // counts as the outcome.
        if (status == HA_DC_STATUS_CONSTRUCT_END || HADcStatusIsError(status)) {
            return status;
        }
        // A limit of 0 means no limit. With a limit of 60, readings 0 to 12 go on and reading 13
        // stops the wait, after 13 sleeps or about 65 seconds.
        if (limit != 0 && reading > limit / 5) {
            HA_LOG(NOTICE, "wait construct remote timeout....");
            // The caller gets the last status read, which is neither the end nor an error; that is
            // how a timeout shows in the result.
            return status;
        }
        quelenv::Sleep(kPollSeconds);
        if (!QUEL::HA::Lib::Util::WaitRemoteOnline()) {
            HA_LOG(NOTICE, "Passive is not online");
            return HA_DC_STATUS_PASSIVE_OFFLINE;
        }
    }
}

// Everything between the start and the final integrity check.
unsigned int Exchange(SPACE_INFO* space, unsigned int constructType, SPACE_INFO** list) {
    if (space == nullptr) {
        const int count = QUELSpaceInfoEnum(kSpaceTypeMask, list);
        if (count < 0) {
            HA_LOG(ERROR, "Failed to enumerate space");
            return kStatusEnumFail;
        }
        // No spaces is not a failure: the run goes on with a null list, and a binding merely gets
        // a log line.
        if (count == 0 && constructType == HA_DC_CONSTRUCT_BINDING) {
            HA_LOG(NOTICE, "HA binding without any space!");
        }
    }
    const unsigned int dumped = DumpConstructFiles(space, *list);
    if (dumped != 0) {
        return dumped;
    }
    // A failed check is logged and does not stop the exchange.
    if (HACheckRemoteVolumeLunIntegrity(HA_DC_TYPE_SPACE, HA_INTEGRITY_PHASE_BEFORE, nullptr) < 0) {
        HA_LOG(ERROR, "Failed to pre-check remote volume/LUN integrity");
    }
    if (!QUEL::HA::Lib::Util::WaitRemoteOnline()) {
        HA_LOG(NOTICE, "Passive is not online");
        return HA_DC_STATUS_PASSIVE_OFFLINE;
    }
    if (QUELHAIsActive() == 1 && quelenv::node::Exists(HA_ACTIVE_REBOOTING_FLAG_FILE)) {
        HA_LOG(NOTICE, "Failed to constucting remtoe space when remote is rebooting");
        return HA_DC_STATUS_PASSIVE_OFFLINE;
    }
    // Sent last, because the dumped files must be in place before the dialogue that carries them
    // begins.
    if (HASpaceDcSendReq(HA_SPACE_DC_REQ_TYPE, constructType) != 0) {
        return kStatusTypeReqFail;
    }
    return WaitConstruct(constructType);
}

}  // namespace

// Passing lock as 0 skips both locking and unlocking. If the lock cannot be had, the function
// returns before ClearPreviousExchange, so the status and files of an exchange that holds the lock
// stay untouched.
unsigned int QUELHAConstructRemote(SPACE_INFO* space, unsigned int constructType, int lock) {
    HA_LOG(NOTICE, "%s", "QUELHAConstructRemote");
    FILE* handle = nullptr;
    if (lock != 0 && HAResourceLock(&handle, HA_LOCK_RESOURCE, 3600) != 0) {
        HA_LOG(ERROR, "Failed to lock for constucting remote: %d", static_cast<int>(constructType));
        return kStatusLockFail;
    }
    ClearPreviousExchange();
    SPACE_INFO* list = nullptr;
    const unsigned int result = Exchange(space, constructType, &list);
    // Exchange fills the list only when no space was given, and may fail after doing so; freeing
    // here covers each of its return paths.
    QUELSpaceInfoFree(list);
    // Runs after a failed exchange as well, and its own failure does not alter the result.
    if (HACheckRemoteVolumeLunIntegrity(HA_DC_TYPE_SPACE, HA_INTEGRITY_PHASE_AFTER, nullptr) < 0) {
        HA_LOG(ERROR, "Failed to post-check remote volume/LUN integrity");
    }
    if (lock != 0) {
        HAResourceUnlock(&handle);
    }
    return result;
}
