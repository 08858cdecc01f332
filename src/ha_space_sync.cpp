// The passive's sync check, the passive-crash constraint, data scrubbing and storage
// housekeeping of the replicated spaces.
#include "quelha/ha_space_sync.h"

#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include <memory>
#include <string>
#include <vector>

#include <quelplatform/hacore.h>
#include <quelplatform/qlibc.h>
#include <quelplatform/quelenv.h>
#include <quelplatform/storage.h>

#include "internal/space_conf_internal.h"

#include "internal/space_sync_internal.h"
#include "internal/text_helpers.h"
#include "quelha/cib_md_info.h"
#include "quelha/ha_dc_status.h"
#include "quelha/ha_flashcache.h"
#include "quelha/ha_flashcache_msg.h"
#include "quelha/ha_msg.h"
#include "quelha/ha_repair_select.h"
#include "quelha/ha_space_handle.h"

#define HA_LOG_UNIT "ha_space"
#include "internal/halog.h"

using quelha_internal::FieldText;

namespace {

// The peer's and this node's roles are read this many times, a second apart.
constexpr int kRoleReads = 32;
// A marker is a line or two; anything larger is no marker of the filter.
constexpr size_t kMarkerMaxSize = 4096;
constexpr size_t kScrubbingTypeOffset = 8;
constexpr size_t kScrubbingTypeDigits = 16;
constexpr size_t kScrubbingPathOffset = 24;
// The volume groups that may exist on a node: /dev/vg1 to /dev/vg2047.
constexpr int kLastVolumeGroup = 2047;
// Kinds of external port whose disks are ejected, in order.
constexpr int kExternalPortKinds[] = {4, 2};
constexpr int kExternalListSize = 1024;

const char kUnbindProcessing[] = "/var/lib/ha/ha.unbind.processing";
const char kMapperDir[] = "/dev/mapper";
const char* const kScrubbingTags[] = {HA_SCRUBBING_TAG_START, HA_SCRUBBING_TAG_CANCEL,
                                      HA_SCRUBBING_TAG_PAUSE};

// Space records (one, or a list) the platform handed out, released with the list they head:
// the checks below keep a record only while they read it, and an enumeration's rest goes
// with its first record.
using SpacePtr = quelha_internal::SpaceListPtr;

bool IsHexDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

unsigned HexValue(char c) {
    if (c >= '0' && c <= '9') {
        return static_cast<unsigned>(c - '0');
    }
    if (c >= 'a' && c <= 'f') {
        return static_cast<unsigned>(c - 'a' + 10);
    }
    return static_cast<unsigned>(c - 'A' + 10);
}

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// Removes the space filter-done marker when the sync check ends, however it ends.
class FilterMarkerCleanup {
  public:
    FilterMarkerCleanup() = default;
    ~FilterMarkerCleanup() { quelenv::node::Remove(HA_SPACE_FILTER_DONE_FILE); }
    FilterMarkerCleanup(const FilterMarkerCleanup&) = delete;
    FilterMarkerCleanup& operator=(const FilterMarkerCleanup&) = delete;
};

// Waits for the marker: a check, then a second's sleep, as long as the peer stays online. With a
// limit, the check that follows more than limit earlier checks gives up, logging the time-out
// text it was given. Without one (0) only the marker or the peer's going ends the wait; the
// caller has removed any marker of an earlier check before it asked.
bool WaitForMarker(const char* marker, int limit, const char* timeoutText) {
    for (long checks = 0;; ++checks) {
        if (quelenv::node::Exists(marker)) {
            return true;
        }
        if (limit != 0 && checks > limit) {
            HA_LOG(ERROR, "%s", timeoutText);
            return false;
        }
        quelenv::Sleep(1);
        if (HANodeStatusGet(HA_NODE_REMOTE) != HA_NODE_STATUS_ONLINE) {
            HA_LOG(NOTICE, "Remote is not online");
            return false;
        }
    }
}

// Whether the filter that left the marker ran to its end: its "result" is 22. A marker without a
// readable result stands for a failed filter.
bool FilterSucceeded(const char* marker) {
    std::string content;
    unsigned result = 0;
    if (quelenv::node::Read(marker, content, kMarkerMaxSize) != quelenv::ReadResult::kRead ||
        !quelha_internal::FilterDoneResult(content, result)) {
        HA_LOG(ERROR, "Failed to read the filter result of %s", marker);
        return false;
    }
    if (result != HA_DC_STATUS_CONSTRUCT_END) {
        HA_LOG(ERROR, "Failed to filter spaces with remote: %u (%s)", result,
               HADcStatusGetStr(result));
        return false;
    }
    return true;
}

// Whether the peer's copy of the space counts as crashed: its RAID status cannot be read or is
// crashed (bit 2) or laid out otherwise (bit 15), or its SSD cache is crashed, missing or worse
// than this node's healthy one.
bool RemoteCopyCrashed(const SPACE_INFO& space) {
    RAID_INFO status;
    memset(&status, 0, sizeof(status));
    if (HARemoteMDStatusGet(&space, &status) != 0 || (status.status & 0x8004u) != 0) {
        return true;
    }
    SPACE_INFO* found = nullptr;
    if (HAGetSSDSpace(FieldText(space.szPath).c_str(), &found) != 0) {
        return false;
    }
    const SpacePtr ssd(found);
    RAID_INFO ssdStatus;
    memset(&ssdStatus, 0, sizeof(ssdStatus));
    if (HARemoteMDStatusGet(ssd.get(), &ssdStatus) != 0) {
        HA_LOG(ERROR, "Failed to get remote ssd space status");
        return false;
    }
    if ((ssdStatus.status & 0x4u) != 0) {
        return true;
    }
    const int remote = GetCibMdFlashcacheStatus(HA_NODE_REMOTE, FieldText(ssd->szPath).c_str());
    if (remote == 0) {
        return true;
    }
    SPACE_INFO* localSsd = nullptr;
    FLASHCACHE_CONFIG* config = nullptr;
    const int local = HAGetLocalFlashcacheStatus(&space, &localSsd, &config);
    QUELSpaceInfoFree(localSsd);
    QUELFlashCacheConfigFree(config);
    return local == HA_FCACHE_STATUS_HEALTHY && remote != local;
}

// Copies a path whole into a field of the space filter; false when it does not fit.
template <size_t N>
bool PutFilterPath(char (&field)[N], const std::string& path) {
    if (path.size() >= N) {
        return false;
    }
    memcpy(field, path.c_str(), path.size() + 1);
    return true;
}

// Whether the volume group exists on the node: its device node, or a device of one of its
// logical volumes (names in the mapper folder).
bool VolumeGroupExists(const std::string& path, const std::string& name,
                       const std::vector<std::string>& mapperNames) {
    struct stat st;
    if (quelenv::node::Stat(path, st)) {
        return true;
    }
    const std::string prefix = name + "-";
    for (const std::string& entry : mapperNames) {
        if (entry.compare(0, prefix.size(), prefix) == 0) {
            return true;
        }
    }
    return false;
}

// Whether the platform answers that no space uses the volume group (no space of its path nor in
// its pool). A failed query keeps the volume group.
bool NoSpaceUses(const std::string& path) {
    SPACE_INFO_FILTER filter;
    memset(&filter, 0, sizeof(filter));
    if (!PutFilterPath(filter.szPoolPath, path)) {
        return false;
    }
    SPACE_INFO* found = nullptr;
    const int result = QUELSpaceInfoFilter(&filter, &found);
    const SpacePtr user(found);
    if (result < 0) {
        HA_LOG(ERROR, "Failed to search space: %s", path.c_str());
        return false;
    }
    if (result > 0) {
        HA_LOG(WARN, "VG %s is used by space %s", path.c_str(),
               user != nullptr ? FieldText(user->szPath).c_str() : "");
        return false;
    }
    return true;
}

}  // namespace

namespace quelha_internal {

bool ReadScrubbingFrame(const char* frame, size_t length, ScrubbingRequest& request) {
    if (frame == nullptr || length != HA_SCRUBBING_FRAME_SIZE) {
        return false;
    }
    unsigned long long type = 0;
    for (size_t i = 0; i < kScrubbingTypeDigits; ++i) {
        const char c = frame[kScrubbingTypeOffset + i];
        if (!IsHexDigit(c)) {
            return false;
        }
        type = (type << 4) | HexValue(c);
        if (type > UINT_MAX) {
            return false;
        }
    }
    const char* field = frame + kScrubbingPathOffset;
    const size_t room = HA_SCRUBBING_FRAME_SIZE - kScrubbingPathOffset;
    const void* end = memchr(field, '\0', room);
    if (end == nullptr) {
        return false;
    }
    const std::string path(field, static_cast<const char*>(end));
    if (path.empty()) {
        return false;
    }
    for (char c : path) {
        if (IsBlank(c)) {
            return false;
        }
    }
    request.spaceType = static_cast<unsigned>(type);
    request.path = path;
    return true;
}

bool FilterDoneResult(const std::string& content, unsigned& result) {
    static const std::string kKey = std::string(HA_SPACE_FILTER_DONE_KEY) + "=";
    size_t start = 0;
    while (start < content.size()) {
        size_t end = content.find('\n', start);
        if (end == std::string::npos) {
            end = content.size();
        }
        if (content.compare(start, kKey.size(), kKey) == 0 && end - start >= kKey.size()) {
            size_t stop = end;
            if (stop > start + kKey.size() && content[stop - 1] == '\r') {
                --stop;
            }
            const std::string value =
                content.substr(start + kKey.size(), stop - start - kKey.size());
            if (value.empty() || value.size() > 10) {
                return false;
            }
            unsigned long long number = 0;
            for (char c : value) {
                if (c < '0' || c > '9') {
                    return false;
                }
                number = number * 10 + static_cast<unsigned>(c - '0');
            }
            if (number > UINT_MAX) {
                return false;
            }
            result = static_cast<unsigned>(number);
            return true;
        }
        start = end + 1;
    }
    return false;
}

}  // namespace quelha_internal

int QUELHACheckIfSync(void) {
    const FilterMarkerCleanup cleanup;
    const int limit = HADcConstructTimeout(HA_DC_CONSTRUCT_FILTER);
    if (QUELHAIsActive() == 1) {
        HA_LOG(ERROR, "Should be used by passive");
        return -1;
    }
    for (int read = 1;; ++read) {
        const int remote = HANodeRoleTypeGet(HA_NODE_REMOTE);
        const int local = HANodeRoleTypeGet(HA_NODE_LOCAL);
        if (remote == HA_ROLE_ACTIVE) {
            break;
        }
        if (local == HA_ROLE_ACTIVE || local == HA_ROLE_ACTIVE_ALONE) {
            HA_LOG(ERROR, "Should be used by passive");
            return -1;
        }
        if (read >= kRoleReads) {
            HA_LOG(ERROR, "Failed to get role, remote %d, local %d", remote, local);
            return -1;
        }
        quelenv::Sleep(1);
    }
    if (HANodeStatusGet(HA_NODE_REMOTE) != HA_NODE_STATUS_ONLINE) {
        HA_LOG(ERROR, "Should be synced with active remote");
        return -1;
    }
    quelenv::node::Remove(HA_SPACE_FILTER_DONE_FILE);
    const CrmCmdRequestFrame request = CrmCmdBlankNotice(CrmCmdTag(CRM_CMD_SPCFLREQ));
    if (SendAisMsg(request.data(), request.length(), nullptr) != 0) {
        HA_LOG(ERROR, "Failed to send ais msg");
        return -1;
    }
    if (!WaitForMarker(HA_SPACE_FILTER_DONE_FILE, limit, "Check sync remote timeout") ||
        !FilterSucceeded(HA_SPACE_FILTER_DONE_FILE)) {
        return -1;
    }
    // Then the SSD caches: the active drops the SSD spaces it lacks from this node and answers
    // with the marker.
    quelenv::node::Remove(HA_FCACHE_FILTER_DONE_FILE);
    const CrmCmdRequestFrame cacheRequest = CrmCmdBlankNotice(CrmCmdTag(CRM_CMD_FLAFPREQ));
    if (SendAisMsg(cacheRequest.data(), cacheRequest.length(), nullptr) != 0) {
        HA_LOG(ERROR, "Failed to send ais msg");
        return -1;
    }
    return WaitForMarker(HA_FCACHE_FILTER_DONE_FILE, limit, "Check sync remote ssdspace timeout")
               ? 0
               : -1;
}

int HACheckPassiveCrash(void) {
    if (QUELHAIsActive() != 1) {
        return -1;
    }
    if (HAIsUpgrading() == 1 || quelenv::node::Exists(kUnbindProcessing) ||
        HAStatusGet() == HA_STATUS_NO_PASSIVE) {
        return 0;
    }
    FILE* lock = nullptr;
    if (HAResourceLock(&lock, HA_LOCK_RESOURCE, 5) != 0) {
        return -1;
    }
    HAResourceUnlock(&lock);
    const bool had = HACrmHasConstraintOnNode(HA_NODE_REMOTE, CRM_CONSTRAINT_SPACE_SYNC) > 0;
    SPACE_INFO* list = nullptr;
    if (QUELSpaceInfoEnum(QUEL_SPACE_TYPE_VOLUME | QUEL_SPACE_TYPE_LUN, &list) < 0) {
        HA_LOG(ERROR, "Failed to get space info");
        return -1;
    }
    const SpacePtr spaces(list);
    for (const SPACE_INFO* space = spaces.get(); space != nullptr; space = space->next) {
        if (!RemoteCopyCrashed(*space)) {
            continue;
        }
        if (!had) {
            HACrmSetConstraintOnNode(1, HA_NODE_REMOTE, CRM_CONSTRAINT_SPACE_SYNC);
            HA_LOG(NOTICE, "set remote space sync constraint");
        }
        return 0;
    }
    if (had) {
        HACrmSetConstraintOnNode(0, HA_NODE_REMOTE, CRM_CONSTRAINT_SPACE_SYNC);
        HA_LOG(NOTICE, "unset remote space sync constraint");
    }
    return 0;
}

int HADataScrubbingReq(unsigned int spaceType, const char* spacePath, int operation) {
    if (spacePath == nullptr || operation > HA_SCRUBBING_PAUSE) {
        HA_LOG(ERROR, "%s", strerror(EINVAL));
        return -1;
    }
    if (operation < 0) {
        HA_LOG(ERROR, "Unknown operation");
        return -1;
    }
    // The frame holds 31 characters of the path; a longer one would name another space there.
    if (strnlen(spacePath, HA_SCRUBBING_PATH_MAX + 1) > HA_SCRUBBING_PATH_MAX) {
        HA_LOG(ERROR, "Space path too long for the scrubbing request: %.*s...",
               HA_SCRUBBING_PATH_MAX, spacePath);
        return -1;
    }
    const ScrubbingMessage frame =
        ScrubbingMessage::Build(kScrubbingTags[operation], spaceType, spacePath);
    if (SendAisMsg(frame.data(), frame.length(), nullptr) != 0) {
        HA_LOG(ERROR, "Failed to send ais msg");
        return -1;
    }
    return 0;
}

int HAOperateDataScrubbing(const char* frame, int operation) {
    if (frame == nullptr || operation < 0 || operation > 3) {
        HA_LOG(ERROR, "%s", strerror(EINVAL));
        return 0;
    }
    quelha_internal::ScrubbingRequest request;
    if (!quelha_internal::ReadScrubbingFrame(frame, HA_SCRUBBING_FRAME_SIZE, request)) {
        HA_LOG(ERROR, "Failed to sscanf %s", FieldText(frame, HA_SCRUBBING_FRAME_SIZE).c_str());
        return 0;
    }
    const int type = static_cast<int>(request.spaceType);
    const char* path = request.path.c_str();
    SPACE_INFO_FILTER filter;
    memset(&filter, 0, sizeof(filter));
    if (request.spaceType == QUEL_SPACE_TYPE_VOLUME || request.spaceType == QUEL_SPACE_TYPE_LUN) {
        PutFilterPath(filter.szPath, request.path);
    } else if (request.spaceType == QUEL_SPACE_TYPE_POOL) {
        PutFilterPath(filter.szPoolPath, request.path);
    } else {
        HA_LOG(ERROR, "Failed to find space:  data_type(%d), data_path(%s)", type, path);
        return 0;
    }
    SPACE_INFO* found = nullptr;
    const int searched = QUELSpaceInfoFilter(&filter, &found);
    const SpacePtr space(found);
    if (searched < 1 || space == nullptr) {
        HA_LOG(ERROR, "Failed to search space: %s", path);
        return 0;
    }
    switch (operation) {
        case HA_SCRUBBING_START:
            if (QUELDoDataScrubbing(space->raidList) == 0) {
                HA_LOG(ERROR, "Failed to do data scrubbing. type: %d, Path: %s", type, path);
                return 0;
            }
            break;
        case HA_SCRUBBING_CANCEL:
            if (QUELCancelDataScrubbing(space->raidList, 0) == 0) {
                HA_LOG(ERROR, "Failed to cancel data scrubbing. type: %d, Path: %s", type, path);
                return 0;
            }
            break;
        case HA_SCRUBBING_PAUSE:
            if (QUELCancelDataScrubbing(space->raidList, 1) == 0) {
                HA_LOG(ERROR, "Failed to pause data scrubbing. type: %d, Path: %s", type, path);
                return 0;
            }
            break;
        default:
            HA_LOG(ERROR, "Failed to operate data scrubbing(%d)", operation);
            return 0;
    }
    return 1;
}

int HARemoveWrongVG(void) {
    SPACE_INFO* list = nullptr;
    if (QUELSpaceInfoEnum(QUEL_SPACE_TYPE_POOL, &list) < 0) {
        HA_LOG(ERROR, "Failed to get space info");
        return -1;
    }
    const SpacePtr pools(list);
    std::vector<std::string> mapperNames;
    quelenv::node::List(kMapperDir, mapperNames);
    for (int n = 1; n <= kLastVolumeGroup; ++n) {
        const std::string name = "vg" + std::to_string(n);
        const std::string path = "/dev/" + name;
        if (!VolumeGroupExists(path, name, mapperNames)) {
            continue;
        }
        bool owned = false;
        for (const SPACE_INFO* pool = pools.get(); pool != nullptr && !owned; pool = pool->next) {
            owned = FieldText(pool->szPath) == path;
        }
        // Only the platform's own answer that no space uses it lets it go: a list of pools that
        // came back empty is no such answer.
        if (owned || !NoSpaceUses(path)) {
            continue;
        }
        HA_LOG(ERROR, "VG file exist but space does not: %d", n);
        LVMRemove(path.c_str(), 0);
    }
    return 0;
}

int HAUnmountAllExternal(void) {
    PQLIBSZLIST list = QLIBCSzListAlloc(kExternalListSize);
    if (list == nullptr) {
        HA_LOG(ERROR, "Failed to alloc PQLIBSZLIST");
        return -1;
    }
    for (int kind : kExternalPortKinds) {
        QUELDiskPortEnum(kind, &list);
        for (int i = 0; i < QLIBCSzListCount(list); ++i) {
            const char* device = QLIBCSzListGet(list, i);
            if (device != nullptr) {
                QUELExtStgPullOut(device, kind, 0);
            }
        }
        QLIBCSzListRemoveAll(list);
    }
    QLIBCSzListFree(list);
    return 0;
}
