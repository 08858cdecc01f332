// Growing a replicated space, setting its metadata and resizing its DRBD resource on the active
// node, mirrored on the passive node through single requests of the construct exchange.
#define HA_LOG_UNIT "ha_space"

#include "quelha/ha_space_expand.h"

#include <errno.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <string>

#include <quelplatform/hacore.h>
#include <quelplatform/quelenv.h>

#include "quelha/cib_md_info.h"
#include "quelha/ha_dc_status.h"
#include "quelha/ha_drbd.h"
#include "quelha/ha_msg.h"
#include "quelha/ha_space_conf.h"
#include "quelha/ha_space_dc.h"
#include "quelha/ha_space_msg.h"
#include "quelha/util_disk.h"
#include "quelha/util_node.h"

#include "internal/halog.h"
#include "internal/text_helpers.h"

namespace {

const unsigned kLockWait = 3600;
// The longest space path the 32-byte path field of a request holds with its terminator.
const size_t kRequestPathMax = 31;
// How often the DRBD resize reads the device size, once a second.
const int kResizeReadings = 60;

// The four operations that wait for the passive's answer.
enum class Mirror { kAddDisk, kUnalloc, kResize, kMetaSet };

struct MirrorWait {
    unsigned recorded;     // the step recorded before the request
    unsigned success;      // the passive's success value
    unsigned failure;      // the operation's own failure value
    unsigned alsoFailure;  // a second failure value (0: none)
    unsigned construct;    // the construct type whose time-out limits the wait
    const char* word;      // the operation's word in the report of a lost passive (null: none)
};

MirrorWait WaitOf(Mirror op) {
    switch (op) {
        case Mirror::kAddDisk:
            return {
                2u, 19u, 0x80eu, HA_DC_STATUS_HDD_SIZE, HA_DC_CONSTRUCT_ADD_DISK, "expand-adddisk"};
        case Mirror::kUnalloc:
            return {25u, 26u, 0x812u, 0u, HA_DC_CONSTRUCT_EXPAND, "unalloc"};
        case Mirror::kResize:
            return {23u, 24u, 0x810u, 0u, HA_DC_CONSTRUCT_EXPAND, "expand-resize"};
        case Mirror::kMetaSet:
            break;
    }
    return {16u, 17u, HA_DC_STATUS_META_SET_FAIL, 0u, HA_DC_CONSTRUCT_META_SET, nullptr};
}

void LogWaiting(Mirror op, unsigned status) {
    switch (op) {
        case Mirror::kAddDisk:
            HA_LOG(NOTICE, "waiting adddisk... ret=%d", static_cast<int>(status));
            return;
        case Mirror::kUnalloc:
            HA_LOG(NOTICE, "waiting unalloc... ret=%d", static_cast<int>(status));
            return;
        case Mirror::kResize:
            HA_LOG(NOTICE, "waiting resize... ret=%d", static_cast<int>(status));
            return;
        case Mirror::kMetaSet:
            HA_LOG(NOTICE, "waiting metaset... ret=%d", static_cast<int>(status));
            return;
    }
}

void LogFailure(Mirror op, unsigned status) {
    const int value = static_cast<int>(status);
    switch (op) {
        case Mirror::kAddDisk:
            HA_LOG(ERROR, "Failed to add disk remote: %d", value);
            return;
        case Mirror::kUnalloc:
            HA_LOG(ERROR, "Failed to unalloc remote: %d", value);
            return;
        case Mirror::kResize:
            HA_LOG(ERROR, "Failed to resize remote:%d", value);
            return;
        case Mirror::kMetaSet:
            HA_LOG(WARN,
                   "Fail to meta set remote, err code = %d. If this is in delete case, then can "
                   "be ignored.",
                   value);
            return;
    }
}

// Polls the space DC status once a second until the operation's answer. An operation whose
// construct type has no time-out also ends on any failure value, since nothing else would end it
// while the peer stays online. Returns the status that ended the wait (0x80c for a lost peer).
unsigned WaitForPassive(Mirror op, const SPACE_INFO* space) {
    const MirrorWait wait = WaitOf(op);
    const int limit = HADcConstructTimeout(wait.construct);
    for (long earlier = 0;; ++earlier) {
        quelenv::Sleep(1);
        const unsigned status = HASpaceDcStatusGet();
        LogWaiting(op, status);
        const bool endValue = status == wait.success || status == wait.failure ||
                              (wait.alsoFailure != 0 && status == wait.alsoFailure) ||
                              (limit == 0 && HADcStatusIsError(status));
        if (endValue) {
            HA_LOG(NOTICE, "dc status... ret=%d", static_cast<int>(status));
            return status;
        }
        if (limit != 0 && earlier > limit) {
            HA_LOG(ERROR, "checking meta set timeout...");
            HA_LOG(NOTICE, "dc status... ret=%d", static_cast<int>(status));
            return status;
        }
        if (!QUEL::HA::Lib::Util::WaitRemoteOnline()) {
            HA_LOG(NOTICE, "Passive is not online");
            if (wait.word != nullptr) {
                DcStatusLogSetCommon(HA_DC_STATUS_PASSIVE_OFFLINE, wait.word, space);
            }
            return HA_DC_STATUS_PASSIVE_OFFLINE;
        }
    }
}

// The outcome of a wait: the passive's failures are logged, never returned.
int WaitOutcome(Mirror op, const SPACE_INFO* space) {
    const unsigned status = WaitForPassive(op, space);
    if (status != WaitOf(op).success) {
        LogFailure(op, status);
    }
    return 0;
}

// Whether the peer can take the request: 3 or 4. An empty passive is left alone silently; any
// other peer status is reported as a lost passive with the word (none for a null word).
bool PeerTakesRequest(const char* word, const SPACE_INFO* space) {
    const int peer = HANodeStatusGet(2);
    if (peer == HA_NODE_STATUS_ONLINE || peer == HA_NODE_STATUS_WARNING) {
        return true;
    }
    if (peer != HA_NODE_STATUS_EMPTY && word != nullptr) {
        DcStatusLogSetCommon(HA_DC_STATUS_PASSIVE_OFFLINE, word, space);
    }
    return false;
}

// Resource lock type 0, held for the life of the object.
class SpaceLock {
  public:
    SpaceLock() = default;
    ~SpaceLock() { Release(); }
    SpaceLock(const SpaceLock&) = delete;
    SpaceLock& operator=(const SpaceLock&) = delete;

    bool Take() { return HAResourceLock(&handle_, HA_LOCK_RESOURCE, kLockWait) == 0; }
    void Release() {
        if (handle_ != nullptr) {
            HAResourceUnlock(&handle_);
        }
    }

  private:
    FILE* handle_ = nullptr;
};

// The close of the three expansions: the lock goes, then after 5 s this node's RAID info set is
// published, so that the peer sees the grown arrays.
int CloseExpansion(SpaceLock& lock, int result) {
    lock.Release();
    quelenv::Sleep(5);
    SetCibMdInfo();
    return result;
}

// The device the DRBD resource of the space stands on: the device its data lies on when it has
// one, else the space's own device.
std::string DeviceUnderDrbd(const SPACE_INFO* space) {
    const std::string under = quelha_internal::FieldText(space->szUnderDevPath);
    return under.empty() ? quelha_internal::FieldText(space->szPath) : under;
}

int ResizeDrbdLocked(const SPACE_INFO* space, SpaceLock& lock) {
    if (!QUELHAIsActive()) {
        HA_LOG(WARN, "Only active server can resize DRBD");
        return -1;
    }
    if (space->spaceType == QUEL_SPACE_TYPE_POOL) {
        return 0;
    }
    if (!lock.Take()) {
        HA_LOG(ERROR, "Failed to lock for resize DRBD");
        return -1;
    }
    const std::string path = quelha_internal::FieldText(space->szPath);
    char resource[128] = {0};
    if (QUELDrbdGetReferNameFromPath(path.c_str(), resource) != 0) {
        HA_LOG(ERROR, "Failed to get DRBD resource from invalid path: %s", path.c_str());
        return -1;
    }
    const std::string device = DeviceUnderDrbd(space);
    uint64_t before = 0;
    if (!HAGetBlockDevSize(before, device.c_str())) {
        // Without the size before, no change could be told from the readings after.
        HA_LOG(ERROR, "Failed to get block size");
        return -1;
    }
    const int resized = DRBDCmdResize(resource);
    if (resized != 0) {
        HA_LOG(ERROR, "Failed to resize DRBD resource %s", resource);
        return -1;
    }
    uint64_t after = before;
    bool grown = false;
    for (int reading = 0; reading < kResizeReadings && !grown; ++reading) {
        uint64_t size = 0;
        if (!HAGetBlockDevSize(size, device.c_str())) {
            HA_LOG(ERROR, "Failed to get DRBD size: %s", resource);
        } else {
            after = size;
            HA_LOG(DEBUG, "DRBD size of %s: %llu", resource,
                   static_cast<unsigned long long>(after));
        }
        quelenv::Sleep(1);
        grown = after > before;
    }
    if (!grown) {
        HA_LOG(WARN, "Timed out on detecting DRBD size change: %s", resource);
        return -1;
    }
    HA_LOG(NOTICE, "DRBD size of %s changed from %llu bytes to %llu bytes", resource,
           static_cast<unsigned long long>(before), static_cast<unsigned long long>(after));
    return 0;
}

}  // namespace

// ---- What the storage programs call --------------------------------------------------------

int QUELHASpaceExpandAdddisk(const SPACE_ADDDISK_INPUT* request) {
    SpaceLock lock;
    HA_LOG(NOTICE, "%s", "QUELHASpaceExpandAdddisk");
    if (request == nullptr || request->pSpace == nullptr) {
        return CloseExpansion(lock, -1);
    }
    const SPACE_INFO* space = request->pSpace;
    if (quelha_internal::FieldText(space->szPath) !=
        quelha_internal::FieldText(space->szPoolPath)) {
        return CloseExpansion(lock, 0);
    }
    if (!QUELHAIsActive()) {
        return CloseExpansion(lock, 0);
    }
    if (!lock.Take()) {
        HA_LOG(ERROR, "Failed to lock for expand");
        return CloseExpansion(lock, -1);
    }
    if (DumpPartitionConfFromList(request->pDiskList) != 0 || DumpAdddiskConf(request) != 0) {
        HA_LOG(ERROR, "Failed to dump expand info");
        return CloseExpansion(lock, -1);
    }
    if (!PeerTakesRequest("expand-adddisk", space)) {
        return CloseExpansion(lock, 0);
    }
    HADcStatusInit(1);
    HASpaceDcStatusSetAndLog(WaitOf(Mirror::kAddDisk).recorded, nullptr);
    if (HASpaceDcSendReq(HA_SPACE_DC_REQ_TYPE, HA_DC_CONSTRUCT_ADD_DISK) != 0) {
        HA_LOG(ERROR, "Failed to send add disk req");
        return CloseExpansion(lock, 0);
    }
    return CloseExpansion(lock, WaitOutcome(Mirror::kAddDisk, space));
}

int QUELHASpaceExpandUnalloc(const SPACE_EXPAND_INPUT* request) {
    SpaceLock lock;
    if (request == nullptr || request->pSpace == nullptr) {
        return CloseExpansion(lock, -1);
    }
    HA_LOG(NOTICE, "%s", "QUELHASpaceExpandUnalloc");
    const SPACE_INFO* space = request->pSpace;
    if (space->spaceType == QUEL_SPACE_TYPE_SSD) {
        HA_LOG(ERROR, "Can't handle SSD cache");
        return CloseExpansion(lock, -1);
    }
    const std::string path = quelha_internal::FieldText(space->szPath);
    if (path != quelha_internal::FieldText(space->szPoolPath) || !QUELHAIsActive()) {
        return CloseExpansion(lock, 0);
    }
    if (!lock.Take()) {
        HA_LOG(ERROR, "Failed to lock for expand");
        return CloseExpansion(lock, -1);
    }
    if (!PeerTakesRequest("expand-unalloc", space)) {
        return CloseExpansion(lock, 0);
    }
    HADcStatusInit(1);
    HASpaceDcStatusSetAndLog(WaitOf(Mirror::kUnalloc).recorded, nullptr);
    // A cut path would name another space on the passive: a path that does not fit is not sent.
    bool sent = false;
    if (path.size() > kRequestPathMax) {
        HA_LOG(ERROR, "Space path too long for the request: %s", path.c_str());
    } else {
        const CrmCmdRequestFrame frame =
            CrmCmdSpaceRequest(CrmCmdTag(CRM_CMD_SPCULREQ), path.c_str());
        sent = SendAisMsg(frame.data(), frame.length(), nullptr) == 0;
        if (!sent) {
            HA_LOG(ERROR, "Failed to send ais msg");
        }
    }
    if (!sent) {
        HA_LOG(ERROR, "Failed to send unalloc req");
        return CloseExpansion(lock, 0);
    }
    return CloseExpansion(lock, WaitOutcome(Mirror::kUnalloc, space));
}

int QUELHASpaceExpandResize(const SPACE_INFO* space, const void* request) {
    SpaceLock lock;
    HA_LOG(NOTICE, "%s", "QUELHASpaceExpandResize");
    if (!QUELHAIsRunning() || space == nullptr || request == nullptr) {
        return CloseExpansion(lock, -1);
    }
    if (space->spaceType == QUEL_SPACE_TYPE_POOL) {
        return CloseExpansion(lock, 0);
    }
    const std::string path = quelha_internal::FieldText(space->szPath);
    SPACE_INFO* raw = nullptr;
    if (QUELSpaceInfoGet(path.c_str(), &raw) < 0 || raw == nullptr) {
        QUELSpaceInfoFree(raw);
        HA_LOG(ERROR, "Failed to get space %s", path.c_str());
        return CloseExpansion(lock, -1);
    }
    const QUEL::KWS::STORAGE_MANAGER::SpaceInfoPtr current(raw);
    if (QUELResizeDrbdMD(current->szPath) < 0) {
        HA_LOG(ERROR, "Failed to resize DRBD metadata of %s", path.c_str());
        return CloseExpansion(lock, -1);
    }
    if (!QUELHAIsActive()) {
        return CloseExpansion(lock, 0);
    }
    if (!lock.Take()) {
        HA_LOG(ERROR, "Failed to lock for expand");
        return CloseExpansion(lock, -1);
    }
    if (!PeerTakesRequest("expand-resize", current.get())) {
        return CloseExpansion(lock, 0);
    }
    HADcStatusInit(1);
    HASpaceDcStatusSetAndLog(WaitOf(Mirror::kResize).recorded, nullptr);
    if (HASpaceDcSendResizeReq(current.get()) != 0) {
        HA_LOG(ERROR, "Failed to send resize request");
        return CloseExpansion(lock, 0);
    }
    return CloseExpansion(lock, WaitOutcome(Mirror::kResize, current.get()));
}

int QUELHASpaceMetaSet(const SPACE_INFO* space) {
    if (space == nullptr || space->szPath[0] == '\0') {
        return -1;
    }
    if (!QUELHAIsActive()) {
        return 0;
    }
    HA_LOG(NOTICE, "%s", "QUELHASpaceMetaSet");
    SpaceLock lock;
    if (!lock.Take()) {
        HA_LOG(ERROR, "Failed to lock for meta set");
        return -1;
    }
    if (DumpMetaConf(space) != 0) {
        HA_LOG(ERROR, "Failed to dump meta");
        return -1;
    }
    if (!PeerTakesRequest(nullptr, space)) {
        return 0;
    }
    HADcStatusInit(1);
    HASpaceDcStatusSetAndLog(WaitOf(Mirror::kMetaSet).recorded, nullptr);
    if (HASpaceDcSendReq(HA_SPACE_DC_REQ_META, HA_DC_CONSTRUCT_META_SET) != 0) {
        HA_LOG(ERROR, "Failed to send meta set req");
        return 0;
    }
    return WaitOutcome(Mirror::kMetaSet, space);
}

int QUELHASpaceResizeDRBD(const SPACE_INFO* space) {
    HA_LOG(NOTICE, "%s", "QUELHASpaceResizeDRBD");
    SpaceLock lock;
    int result = -1;
    if (space == nullptr) {
        HA_LOG(ERROR, "%s", strerror(EINVAL));
    } else {
        result = ResizeDrbdLocked(space, lock);
    }
    if (QUELVolFSCacheDump() < 0) {
        HA_LOG(WARN, "Failed to dump fs cache");
    }
    lock.Release();
    return result;
}
