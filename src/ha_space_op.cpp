// The active node's space operations and their mirror on the passive node.
#include "quelha/ha_space_op.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>

#include <string>

#include <quelplatform/hacore.h>
#include <quelplatform/qlibc.h>
#include <quelplatform/quelenv.h>

#include "quelha/cib_md_info.h"
#include "quelha/ha_dc_status.h"
#include "quelha/ha_drbd.h"
#include "quelha/ha_drbd_wait.h"
#include "quelha/ha_flashcache.h"
#include "quelha/ha_flashcache_remote.h"
#include "quelha/ha_msg.h"
#include "quelha/ha_space_conf.h"
#include "quelha/ha_space_dc.h"
#include "quelha/ha_space_integrity.h"
#include "quelha/ha_space_remote.h"
#include "quelha/util_node.h"

// Carries the creation, deletion and repair of a space over to the peer, together with the DRBD
// work on this node. A create prepares the local resource, has the peer construct the space and
// then promotes the resource here; a delete asks the peer first and stops the local resource
// afterwards. Deletes go out as a message whose answer is polled from the space DC status, while
// creates and repairs go through QUELHAConstructRemote. QUELHASpaceUnusedUndeploy leaves a note on
// disk that makes the delete of that path an undeploy request. The NoLock functions and
// QUELHASpaceRepair do not take the resource lock themselves.
#define HA_LOG_UNIT "ha_space"
#include "internal/halog.h"

namespace {

using QUEL::HA::Lib::Util::IsRemoteOnline;
using QUEL::HA::Lib::Util::WaitRemoteOnline;

constexpr unsigned kLockWait = 3600;
// With one sleep of kDeletePollSeconds before each reading, the wait for an answer lasts a little
// over an hour at most.
constexpr int kDeleteReadings = 3602;
constexpr double kDeletePollSeconds = 1;
constexpr unsigned kReplicatedMask = QUEL_SPACE_TYPE_VOLUME | QUEL_SPACE_TYPE_LUN;

// Delete and undeploy have separate request, answer and failure codes, so a late delete answer
// (13) cannot end a wait for an undeploy answer (15).
constexpr unsigned kStatusDeleteReq = 12u;
constexpr unsigned kStatusDeleteRes = 13u;
constexpr unsigned kStatusUndeployReq = 14u;
constexpr unsigned kStatusUndeployRes = 15u;
constexpr unsigned kStatusDeleteFail = 0x80au;
constexpr unsigned kStatusUndeployFail = 0x80bu;

bool MissingPath(const SPACE_INFO* space) {
    return space == nullptr || space->szPath[0] == '\0';
}

// Only these two types have a DRBD resource here; for others the create steps succeed without
// doing anything and the delete skips the stop. The record must not be null.
bool Replicated(const SPACE_INFO* space) {
    return space->spaceType == QUEL_SPACE_TYPE_VOLUME || space->spaceType == QUEL_SPACE_TYPE_LUN;
}

// The record's path as a bounded text (the record comes from the caller).
std::string PathOf(const SPACE_INFO* space) {
    return std::string(space->szPath, strnlen(space->szPath, sizeof(space->szPath)));
}

// The resource name of the space into name (128 bytes), with the ERROR line on failure.
bool ResourceName(const SPACE_INFO* space, char* name) {
    if (QUELDrbdGetReferNameFromPath(space->szPath, name) != 0) {
        HA_LOG(ERROR, "Failed to get DRBD resource from invalid path: %s", PathOf(space).c_str());
        return false;
    }
    return true;
}

// A held resource lock 0, released when the holder goes.
class ResourceLock {
  public:
    // Failure to get the lock raises nothing, so every user has to test held() before touching
    // shared state.
    ResourceLock() { held_ = HAResourceLock(&handle_, HA_LOCK_RESOURCE, kLockWait) == 0; }
    ~ResourceLock() {
        if (held_) {
            HAResourceUnlock(&handle_);
        }
    }
    ResourceLock(const ResourceLock&) = delete;
    ResourceLock& operator=(const ResourceLock&) = delete;
    bool held() const { return held_; }

  private:
    FILE* handle_ = nullptr;
    bool held_ = false;
};

// The busy mark of a resource for the life of the holder.
class BusyMark {
  public:
    explicit BusyMark(const char* resource) : resource_(resource) {
        QUELHADRBDResourceStatusSet(resource_.c_str(), 1);
    }
    ~BusyMark() { QUELHADRBDResourceStatusSet(resource_.c_str(), 0); }
    BusyMark(const BusyMark&) = delete;
    BusyMark& operator=(const BusyMark&) = delete;

  private:
    // An own copy of the name, so the destructor clears the same mark whatever happens to the
    // caller's buffer.
    std::string resource_;
};

// How far the passive got with a create: whether it answered 22 for the space.
enum class RemoteCreate { kNotAsked, kCreated, kFailed };

// Whether the peer can be asked. A peer that is an empty passive is passed over silently; one that
// is neither online nor an empty passive is reported with the operation's word.
bool PeerReady(const char* operation, const SPACE_INFO* space) {
    if (WaitRemoteOnline()) {
        return true;
    }
    if (HANodeStatusGet(HA_NODE_REMOTE) != HA_NODE_STATUS_EMPTY) {
        HA_LOG(ERROR, "Passive is not online");
        DcStatusLogSetCommon(HA_DC_STATUS_PASSIVE_OFFLINE, operation, space);
    }
    return false;
}

// Anything but HA_DC_STATUS_CONSTRUCT_END counts as failed. The caller still finishes its local
// work then; the outcome only decides whether the bitmap may be cleared.
RemoteCreate CreateRemote(SPACE_INFO* space) {
    if (QUELHAIsActive() != 1 || !PeerReady("create", space)) {
        return RemoteCreate::kNotAsked;
    }
    const unsigned status = QUELHAConstructRemote(space, HA_DC_CONSTRUCT_CREATE, 0);
    if (status == HA_DC_STATUS_CONSTRUCT_END) {
        return RemoteCreate::kCreated;
    }
    HA_LOG(ERROR, "Failed to create one remote: %d", static_cast<int>(status));
    // PeerReady reports a peer that was away before the request; this reports one lost during the
    // exchange.
    if (status == HA_DC_STATUS_PASSIVE_OFFLINE) {
        DcStatusLogSetCommon(HA_DC_STATUS_PASSIVE_OFFLINE, "create", space);
    }
    return RemoteCreate::kFailed;
}

// Step 0 of a create: the resource stopped, set up anew and, as the node's state asks, brought up.
int PrepareForCreate(SPACE_INFO* space, const char* resource) {
    // What is left of an earlier resource goes first. Neither result is checked, so only a failing
    // prepare ends the step.
    QUELDrbdStop(space);
    QUELDrbdRemoveSetting(space);
    if (QUELDrbdPrepareSetting(space, 0) != 0) {
        HA_LOG(ERROR, "Failed to prepare DRBD setting for %s", PathOf(space).c_str());
        return -1;
    }
    // On a node that is not online the resource is configured but not brought up.
    if (HANodeStatusGet(HA_NODE_LOCAL) == HA_NODE_STATUS_ONLINE) {
        DRBDCmdUp(resource);
    }
    if (QUELHANodeRoleGet() == HA_ROLE_PASSIVE) {
        // A failed wait is only logged: the resume below is still issued and the step still
        // succeeds.
        if (QUELDrbdWaitStatus(space, nullptr) < 0) {
            HA_LOG(ERROR, "Failed to connect drbd");
        }
        DRBDCmdResumeSync(resource);
    }
    return 0;
}

// Step 1 of a create on the active: a new current identifier that clears the bitmap once the
// passive holds the same new space, then the forced promotion.
int PromoteAfterCreate(const char* resource, bool clearBitmap) {
    if (QUELHAIsActive() != 1) {
        return 0;
    }
    // A cleared bitmap declares both sides equal, so no sync would correct a difference; that is
    // only true when the peer has just made the same empty space. It has to happen before the
    // promotion, while nothing can write to the device yet.
    if (clearBitmap) {
        DRBDCmdNewUUID(resource);
    }
    if (DRBDCmdPrimary(resource) != 0) {
        HA_LOG(ERROR, "Failed to promote DRBD resource %s", resource);
        return -1;
    }
    return 0;
}

int CreateDrbdStep(SPACE_INFO* space, const char* resource, int step, bool clearBitmap) {
    if (space == nullptr || step > 1) {
        HA_LOG(ERROR, "%s", strerror(EINVAL));
        return -1;
    }
    // This comes before the test of the name, so a space of another type may be passed with a null
    // resource.
    if (!Replicated(space)) {
        return 0;
    }
    if (resource == nullptr) {
        HA_LOG(ERROR, "%s", strerror(EINVAL));
        return -1;
    }
    HA_LOG(NOTICE, "%s with type %d", "CreateDrbdForSpaceCreate", step);
    if (step == 0) {
        return PrepareForCreate(space, resource);
    }
    if (step == 1) {
        return PromoteAfterCreate(resource, clearBitmap);
    }
    // Reached by negative steps, since steps above 1 were refused at the top.
    return -1;
}

// The undeploy note's path; empty when there is no note.
std::string UndeployNotePath() {
    char path[128] = {0};
    if (QLIBCFileGetKeyValue(HA_DC_UNDEPLOY_CONF, "szPath", path, sizeof(path), 0) <= 0) {
        return std::string();
    }
    return std::string(path, strnlen(path, sizeof(path)));
}

// The texts of one kind of path request.
struct PathRequest {
    const char* tag;
    const char* word;  // "delete" or "undeploy"
    unsigned requested;
    unsigned done;
    unsigned failed;
};

const PathRequest kDeleteRequest = {"SPCDLREQ", "delete", kStatusDeleteReq, kStatusDeleteRes,
                                    kStatusDeleteFail};
const PathRequest kUndeployRequest = {"SPCUDREQ", "undeploy", kStatusUndeployReq,
                                      kStatusUndeployRes, kStatusUndeployFail};

// Sends the 48-byte path request; -1 when the path does not fit its field or the send fails.
int SendPathRequest(const PathRequest& kind, const SPACE_INFO* space) {
    const std::string path = PathOf(space);
    // A path that is too long is refused instead of cut, because a shortened path could name a
    // different space on the peer.
    if (path.size() > HA_SPACE_OP_PATH_MAX) {
        HA_LOG(ERROR, "Space path too long for the %s request: %s", kind.word, path.c_str());
        return -1;
    }
    const CrmCmdRequestFrame frame = CrmCmdSpaceRequest(kind.tag, path.c_str());
    if (SendAisMsg(frame.data(), frame.length(), nullptr) != 0) {
        HA_LOG(ERROR, "Failed to send ais msg");
        return -1;
    }
    return 0;
}

// Reads the space DC status once a second until the request's answer, the loss of the peer or the
// last reading. The status that ended the wait; timedOut tells the last case.
unsigned WaitPathAnswer(const PathRequest& kind, const SPACE_INFO* space, bool& timedOut) {
    timedOut = false;
    for (int reading = 1; reading <= kDeleteReadings; ++reading) {
        quelenv::Sleep(kDeletePollSeconds);
        const unsigned status = HASpaceDcStatusGet();
        HA_LOG(NOTICE, "waiting %s... ret=%d", kind.word, static_cast<int>(status));
        // The answer is tested before the time limit and the peer's state, so one that arrives by
        // the last reading, or just before the peer goes away, still counts.
        if (status == kind.done || status == kind.failed) {
            HA_LOG(NOTICE, "dc status... ret=%d", static_cast<int>(status));
            return status;
        }
        // On the last reading the time limit wins over a lost peer, so the caller sees a timeout
        // and the status as it was read.
        if (reading == kDeleteReadings) {
            timedOut = true;
            return status;
        }
        if (!IsRemoteOnline()) {
            HA_LOG(ERROR, "Passive is not online");
            DcStatusLogSetCommon(HA_DC_STATUS_PASSIVE_OFFLINE, "delete", space);
            return HA_DC_STATUS_PASSIVE_OFFLINE;
        }
    }
    return 0;
}

}  // namespace

// This entry never clears the bitmap, so a promotion through it makes no claim that the peer's
// copy is equal.
int CreateDrbdForSpaceCreate(SPACE_INFO* space, const char* resource, int step) {
    return CreateDrbdStep(space, resource, step, false);
}

// Asks the peer only, with no local DRBD work. The peer's outcome is dropped: -1 means a missing
// path and nothing else.
int HASpaceCreateNoLock(SPACE_INFO* space) {
    if (MissingPath(space)) {
        HA_LOG(ERROR, "%s", strerror(EINVAL));
        return -1;
    }
    CreateRemote(space);
    return 0;
}

// Runs step 0, the peer's construct and step 1 in that order under the resource lock. A bad path,
// a missed lock or a failed local step gives -1; a failure on the peer does not.
int QUELHASpaceCreate(SPACE_INFO* space) {
    if (MissingPath(space)) {
        HA_LOG(ERROR, "%s", strerror(EINVAL));
        return -1;
    }
    HA_LOG(NOTICE, "%s", "QUELHASpaceCreate");
    HA_LOG(NOTICE, "Path: %s", PathOf(space).c_str());
    HA_LOG(NOTICE, "Reference Path: %.*s",
           static_cast<int>(strnlen(space->szReferencePath, sizeof(space->szReferencePath))),
           space->szReferencePath);
    HA_LOG(NOTICE, "Pool Path: %.*s",
           static_cast<int>(strnlen(space->szPoolPath, sizeof(space->szPoolPath))),
           space->szPoolPath);
    char resource[128] = {0};
    if (!ResourceName(space, resource)) {
        return -1;
    }
    // Declared before the lock, so the resource is marked busy while the lock is awaited, and the
    // mark is cleared only after the lock is released.
    BusyMark busy(resource);
    ResourceLock lock;
    if (!lock.held()) {
        HA_LOG(ERROR, "Failed to lock for create");
        return -1;
    }
    if (CreateDrbdStep(space, resource, 0, false) < 0) {
        return -1;
    }
    const RemoteCreate remote = CreateRemote(space);
    // Both kNotAsked and kFailed still promote the local resource, but with the bitmap left alone
    // so that the peer can be synced later.
    if (CreateDrbdStep(space, resource, 1, remote == RemoteCreate::kCreated) < 0) {
        return -1;
    }
    return 0;
}

// Returns 0 even when the peer refuses, times out or is away, so callers cannot learn the peer's
// outcome from the result. Only a missing path gives -1.
int HASpaceDeleteNoLock(SPACE_INFO* space) {
    if (MissingPath(space)) {
        HA_LOG(ERROR, "%s", strerror(EINVAL));
        return -1;
    }
    if (QUELHAIsActive() != 1 || !PeerReady("delete", space)) {
        return 0;
    }
    // The state is read again because it may have changed since PeerReady; an empty passive is
    // still passed over without a report.
    const int peer = HANodeStatusGet(HA_NODE_REMOTE);
    if (peer == HA_NODE_STATUS_EMPTY) {
        return 0;
    }
    if (peer != HA_NODE_STATUS_ONLINE && peer != HA_NODE_STATUS_WARNING) {
        DcStatusLogSetCommon(HA_DC_STATUS_PASSIVE_OFFLINE, "delete", space);
        return 0;
    }
    // The order matters: the reset removes an old answer that would end the wait at once, and the
    // requested code is written before the send so that it cannot overwrite a quick reply.
    HADcStatusInit(HA_DC_TYPE_SPACE);
    // The note must equal the path exactly. Without a note the text is empty, which cannot match
    // because MissingPath has already ruled out an empty path.
    const PathRequest& kind =
        UndeployNotePath() == PathOf(space) ? kUndeployRequest : kDeleteRequest;
    HASpaceDcStatusSetAndLog(kind.requested, nullptr);
    if (SendPathRequest(kind, space) != 0) {
        HA_LOG(ERROR, "Failed to send %s req", kind.word);
        return 0;
    }
    bool timedOut = false;
    const unsigned status = WaitPathAnswer(kind, space, timedOut);
    if (status == kind.done) {
        return 0;
    }
    if (timedOut) {
        HA_LOG(ERROR, "Timed out on checking space %s...", kind.word);
        HA_LOG(NOTICE, "dc status... ret=%d", static_cast<int>(status));
    }
    HA_LOG(ERROR, "Failed to %s remote: %d", kind.word, static_cast<int>(status));
    return 0;
}

// Once the lock is held, every outcome runs through the removal of the note and the check after
// the delete, even a missing path. Without the lock it returns -1 and leaves both undone.
int QUELHASpaceDelete(SPACE_INFO* space) {
    ResourceLock lock;
    int result = 0;
    char resource[128] = {0};
    bool named = false;
    if (MissingPath(space)) {
        HA_LOG(ERROR, "%s", strerror(EINVAL));
        if (!lock.held()) {
            return -1;
        }
        result = -1;
    } else {
        HA_LOG(NOTICE, "%s %s", "QUELHASpaceDelete", PathOf(space).c_str());
        if (!lock.held()) {
            HA_LOG(ERROR, "Failed to lock for delete");
            return -1;
        }
        named = ResourceName(space, resource);
        if (!named) {
            result = -1;
        } else {
            QUELHADRBDResourceStatusSet(resource, 1);
            // The BEFORE phase sets the space-sync constraint for the remote node; the AFTER phase
            // lifts it once the peer confirms a complete list. A failure here is logged and does
            // not stop the delete.
            if (QUELHAIsActive() == 1 && IsRemoteOnline() &&
                HACheckRemoteVolumeLunIntegrity(HA_DC_TYPE_SPACE, HA_INTEGRITY_PHASE_BEFORE,
                                                space) < 0) {
                HA_LOG(ERROR, "Failed to pre-check remote volume/LUN integrity");
            }
            // The peer is asked while the local resource still exists. The result is not used, so
            // the local removal goes ahead whatever the peer did.
            HASpaceDeleteNoLock(space);
            if (Replicated(space)) {
                // The setting is removed only after a successful stop, so a resource that is still
                // running keeps its configuration.
                if (QUELDrbdStop(space) < 0) {
                    HA_LOG(ERROR, "Failed to stop DRBD of %s", PathOf(space).c_str());
                    result = -1;
                } else {
                    QUELDrbdRemoveSetting(space);
                }
            }
        }
    }
    // HASpaceDeleteNoLock has read the note by now. Removing it here limits it to one delete;
    // otherwise a later delete of the same path would go out as an undeploy.
    quelenv::node::Remove(HA_DC_UNDEPLOY_CONF);
    // The space is passed along so that its name is left out of the list sent to the peer, even if
    // this node still enumerates it. When its path equals its pool's path, all spaces of that pool
    // are left out.
    if (QUELHAIsActive() == 1 && IsRemoteOnline() &&
        HACheckRemoteVolumeLunIntegrity(HA_DC_TYPE_SPACE, HA_INTEGRITY_PHASE_AFTER, space) < 0) {
        HA_LOG(ERROR, "Failed to post-check remote volume/LUN integrity");
    }
    // The mark was set only if the name could be formed. It is cleared while the lock is still
    // held, unlike in QUELHASpaceCreate.
    if (named) {
        QUELHADRBDResourceStatusSet(resource, 0);
    }
    return result;
}

// Undeploys nothing by itself: it only writes the path that HASpaceDeleteNoLock later compares
// with the space's own. The text therefore has to be the exact szPath of that space.
int QUELHASpaceUnusedUndeploy(const char* spacePath) {
    if (spacePath == nullptr || spacePath[0] == '\0') {
        return -1;
    }
    HA_LOG(NOTICE, "%s", "QUELHASpaceUnusedUndeploy");
    if (QUELHAIsActive() != 1) {
        return -1;
    }
    ResourceLock lock;
    if (!lock.held()) {
        HA_LOG(ERROR, "Failed to lock for undeploy");
        return -1;
    }
    if (QLIBCFileSetKeyValue(HA_DC_UNDEPLOY_CONF, "szPath", spacePath, 0) != 0) {
        HA_LOG(ERROR, "Failed to set key");
        return -1;
    }
    return 0;
}

// Only mode 1 selects the passive repair; any other value means the ordinary one. On a node that
// is not active this returns 0 without asking the peer.
int QUELHASpaceRepair(SPACE_INFO* space, int mode) {
    const unsigned constructType =
        mode == 1 ? HA_DC_CONSTRUCT_REPAIR_PASSIVE : HA_DC_CONSTRUCT_REPAIR;
    SPACE_INFO* record = nullptr;
    int result = 0;
    if (QUELHAIsActive() != 1) {
        result = 0;
    } else if (space == nullptr) {
        HA_LOG(ERROR, "%s", strerror(EINVAL));
        result = -1;
    } else if (space->spaceType == QUEL_SPACE_TYPE_SSD) {
        HA_LOG(ERROR, "error space type for repair");
        result = -1;
    } else if (QUELSpaceInfoGet(space->szPath, &record) != 1) {
        // The exchange gets the freshly read record; the caller's record supplies only the path
        // and the type test.
        HA_LOG(ERROR, "Failed to get space info");
        result = -1;
    } else {
        SetCibMdInfo();
        // A peer that does not come online is no error here: the exchange is skipped and the
        // result stays 0.
        if (WaitRemoteOnline()) {
            const unsigned status = QUELHAConstructRemote(record, constructType, 1);
            if (status != HA_DC_STATUS_CONSTRUCT_END) {
                HA_LOG(ERROR, "Failed to repair(active) remote");
                if (status == HA_DC_STATUS_PASSIVE_OFFLINE) {
                    DcStatusLogSetCommon(HA_DC_STATUS_PASSIVE_OFFLINE, "repair", space);
                }
                result = -1;
            }
        }
    }
    QUELSpaceInfoFree(record);
    // Runs on every path, including the error cases and a node that is not active, and so a second
    // time after an exchange.
    SetCibMdInfo();
    return result;
}

namespace {

// After the passive repaired its copy of the space: when it did so by creating the space anew
// ("repairByCreate" of the space DC status names it) and this node's cache of the space is
// healthy, the passive creates the space's SSD cache again from this node's configuration.
void CreateCacheOfSpaceCreatedAnew(const SPACE_INFO* space) {
    char rebuilt[128] = {0};
    // No entry, or one that names another space, means this space was not created anew, and its
    // cache is left alone.
    if (QLIBCFileGetKeyValue(HA_SPACE_DC_STATUS_FILE, "repairByCreate", rebuilt, sizeof(rebuilt),
                             0) <= 0 ||
        strncmp(rebuilt, space->szPath, sizeof(rebuilt)) != 0) {
        return;
    }
    SPACE_INFO* ssd = nullptr;
    FLASHCACHE_CONFIG* config = nullptr;
    if (HAGetLocalFlashcacheStatus(space, &ssd, &config) == HA_FCACHE_STATUS_HEALTHY) {
        HA_LOG(NOTICE, "Prepare to create flashcache continuously [%s]", PathOf(space).c_str());
        // The NoLock form is used because QUELHASpaceRepairRemote already holds the resource lock.
        // Its result is dropped, so a cache that cannot be created does not turn the repair into a
        // failure.
        QUELHAFlashcacheCreateNoLock(space, config);
    }
    // Both come from the status call and are released here whether or not the cache was healthy.
    QUELSpaceInfoFree(ssd);
    QUELFlashCacheConfigFree(config);
}

}  // namespace

// Finds the volume or LUN by its reference path, has the peer repair it, and after a success sees
// to its cache and a dropped DRBD connection. It holds the resource lock throughout.
int QUELHASpaceRepairRemote(const char* referencePath) {
    if (referencePath == nullptr || referencePath[0] == '\0') {
        HA_LOG(ERROR, "%s", strerror(EINVAL));
        return -1;
    }
    ResourceLock lock;
    if (!lock.held()) {
        HA_LOG(ERROR, "Failed to lock for repair");
        return -1;
    }
    SPACE_INFO* list = nullptr;
    if (QUELSpaceInfoEnum(kReplicatedMask, &list) < 0) {
        HA_LOG(ERROR, "Failed to Space enum");
        return -1;
    }
    HA_LOG(NOTICE, "target: %s", referencePath);
    SPACE_INFO* match = nullptr;
    for (SPACE_INFO* s = list; s != nullptr && match == nullptr; s = s->next) {
        const std::string reference(s->szReferencePath,
                                    strnlen(s->szReferencePath, sizeof(s->szReferencePath)));
        // The name matches in full or without its first character: "/volume1" is found by
        // "/volume1" and by "volume1". The empty test is needed because compare from position 1
        // throws on an empty string.
        if (reference == referencePath ||
            (!reference.empty() && reference.compare(1, std::string::npos, referencePath) == 0)) {
            match = s;
        }
    }
    if (match == nullptr) {
        HA_LOG(ERROR, "no space match");
        QUELSpaceInfoFree(list);
        return -1;
    }
    // Only the matching space goes to the exchange.
    QUELSpaceInfoFree(match->next);
    // The records after the match are already freed, so the link must be cut before the list is
    // passed on and freed from its head.
    match->next = nullptr;
    int result = 0;
    const unsigned status = QUELHAConstructRemote(match, HA_DC_CONSTRUCT_REPAIR_PASSIVE, 0);
    if (status != HA_DC_STATUS_CONSTRUCT_END) {
        HA_LOG(ERROR, "Failed to repair remote");
        if (status == HA_DC_STATUS_PASSIVE_OFFLINE) {
            DcStatusLogSetCommon(HA_DC_STATUS_PASSIVE_OFFLINE, "repair", match);
        }
        result = -1;
    } else {
        CreateCacheOfSpaceCreatedAnew(match);
        char resource[128] = {0};
        HA_DRBD_STATUS drbd;
        // A StandAlone resource does not try to reconnect on its own, so it needs an explicit
        // connect. Failing to read the state or to connect leaves the result at 0.
        if (ResourceName(match, resource) && DRBDCmdGetStatus(resource, &drbd) == 0 &&
            strncmp(drbd.cstate, "StandAlone", sizeof(drbd.cstate)) == 0) {
            HA_LOG(NOTICE, "Try to reconnect drbd %s", resource);
            DRBDCmdConnect(resource);
        }
    }
    // The match is part of this list, so it must not be used after this point.
    QUELSpaceInfoFree(list);
    return result;
}

// The result is only logged; the return value is 0 even for a failed repair.
int QUELHASpaceRepairRes(int result) {
    HA_LOG(NOTICE, "Space repair res: %d", result);
    SetCibMdInfo();
    return 0;
}
