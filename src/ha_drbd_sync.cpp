// DRBD sync control: the scheduler that pauses and resumes resources so that only a few
// resynchronise at once and never two on one RAID array, the sync-done check that follows
// "/proc/drbd" with the sync constraint on the peer and reports the first completed
// synchronisation once, the filter check of all spaces, and the discard-my-data start of a node
// whose peer is active.
#define HA_LOG_UNIT "ha_drbd_sync"
#include "internal/halog.h"

#include <ctype.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <set>
#include <string>

#include <quelha/ha_drbd.h>
#include <quelha/ha_drbd_sync.h>
#include <quelha/ha_log_def.h>
#include <quelha/ha_log_template.h>
#include <quelha/ha_msg.h>
#include <quelha/ha_space_remote.h>
#include <quelha/util.h>
#include <quelha/util_node.h>
#include <quelplatform/hacore.h>
#include <quelplatform/qlibc.h>
#include <quelplatform/quelenv.h>
#include <quelplatform/storage.h>

#include "internal/space_conf_internal.h"

#include "internal/ha_drbd_internal.h"
#include "internal/text_helpers.h"

using QUEL::HA::Lib::LogEvent::HandleEvent;
using quelha_internal::FieldText;

namespace {

constexpr unsigned int kEventFirstSyncDone = 0x401;

// A word is looked for in its first 1023 characters, as a 1024-byte copy holds them.
constexpr size_t kMaxKeyword = 1023;
// The part of a long line kept in memory: a longer line is searched as it comes, keeping only
// its last characters, which a word may still span.
constexpr size_t kLineChunk = 8192;
// A stream is read no further than this.
constexpr size_t kMaxStreamBytes = 64 * 1024 * 1024;

constexpr unsigned kSyncLockWait = 5;
constexpr int kSchedulerLimit = 4;
constexpr unsigned kConstructTypeFilter = 5;
constexpr unsigned kConstructEnd = 22;
constexpr double kPollSeconds = 5;
constexpr int kDiscardChecks = 14;

const char* const kSyncKeywords[] = {"/Sync", "/Unknown", "/Inconsistent", nullptr};

bool UnbindRunning() {
    return quelenv::node::Exists(HA_UNBIND_PROCESSING_FLAG);
}

bool Upgrading() {
    return HAIsUpgrading() == 1;
}

std::string Lowered(const std::string& text) {
    std::string lowered = text;
    for (char& c : lowered) {
        c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    }
    return lowered;
}

bool ContainsAny(const std::string& line, const std::vector<std::string>& words) {
    for (const std::string& word : words) {
        if (line.find(word) != std::string::npos) {
            return true;
        }
    }
    return false;
}

// Creates the file when it is missing (its content stays). Whether it exists afterwards.
bool Touch(const char* path) {
    const int fd = quelenv::node::Open(path, O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        return false;
    }
    close(fd);
    return true;
}

// Owners of the platform's lists, so that every way out frees them.
struct SzListFree {
    void operator()(PQLIBSZLIST list) const { QLIBCSzListFree(list); }
};
struct StreamClose {
    void operator()(FILE* stream) const { fclose(stream); }
};
using StreamHandle = std::unique_ptr<FILE, StreamClose>;

StreamHandle OpenProcDrbd() {
    return StreamHandle(quelenv::node::OpenStream(HA_DRBD_PROC_PATH, "r"));
}

// The names of the mounted volumes the platform cannot mount (mount state 0) and their device
// paths: the crashed volumes, as the space info set reports them.
std::set<std::string> CrashedVolumes() {
    std::set<std::string> crashed;
    MOUNT_VOL_INFO* mounts =
        QUELMountVolAllEnum(nullptr, QUEL_SPACE_TYPE_VOLUME | QUEL_SPACE_TYPE_LUN, 0, 0);
    for (const MOUNT_VOL_INFO* m = mounts; m != nullptr; m = m->next) {
        if (m->state == 0) {
            crashed.insert(FieldText(m->szName));
            crashed.insert(FieldText(m->szPath));
        }
    }
    QUELMountVolInfoFree(mounts);
    return crashed;
}

bool SpaceCrashed(const SPACE_INFO& space, const std::set<std::string>& crashed) {
    const std::string reference = FieldText(space.szReferencePath);
    const std::string path = FieldText(space.szPath);
    return (!reference.empty() && crashed.count(reference) != 0) ||
           (!path.empty() && crashed.count(path) != 0);
}

bool InList(const QLIBSZLIST* list, const std::string& text) {
    const int count = QLIBCSzListCount(list);
    for (int i = 0; i < count; ++i) {
        const char* entry = QLIBCSzListGet(list, i);
        if (entry != nullptr && text == entry) {
            return true;
        }
    }
    return false;
}

// Adds each RAID path of the space that the busy list does not hold yet and sorts the list.
void MarkRaidsBusy(const SPACE_INFO& space, PQLIBSZLIST* busy) {
    for (const RAID_INFO* raid = space.raidList; raid != nullptr; raid = raid->next) {
        const std::string path = FieldText(raid->szPath);
        if (!path.empty() && !InList(*busy, path) && QLIBCSzListPush(busy, path.c_str()) != 0) {
            HA_LOG_PLATFORM(ERROR, "Failed to add %s to the busy RAID list", path.c_str());
        }
    }
    QLIBCSzListSortItems(*busy, QLIBC_SZLIST_SORT_ASCENDING);
}

// The resynchronisation progress as a whole number (the decimal text's integer part); -1 when the
// text does not begin with a number.
long PercentOf(const char* text) {
    char* end = nullptr;
    const long value = strtol(text, &end, 10);
    return end == text ? -1 : value;
}

void Resume(const char* resource) {
    if (DRBDCmdResumeSync(resource) != 0) {
        HA_LOG(ERROR, "Failed to resume synchronization for %s", resource);
    }
}

}  // namespace

int HAStreamHasAnyKeyword(FILE* stream, const char* const* keywords) {
    if (stream == nullptr || keywords == nullptr) {
        return 0;
    }
    std::vector<std::string> words;
    for (const char* const* k = keywords; *k != nullptr; ++k) {
        words.push_back(Lowered(std::string(*k, strnlen(*k, kMaxKeyword))));
    }
    if (words.empty()) {
        return 0;
    }
    std::string line;
    size_t read = 0;
    bool lineOpen = false;  // characters of a line (or its end) have come
    int c;
    while (read < kMaxStreamBytes && (c = getc(stream)) != EOF) {
        ++read;
        lineOpen = true;
        if (c == '\n') {
            if (ContainsAny(line, words)) {
                return 1;
            }
            line.clear();
            lineOpen = false;
            continue;
        }
        line.push_back(static_cast<char>(tolower(c)));
        if (line.size() >= kLineChunk) {
            if (ContainsAny(line, words)) {
                return 1;
            }
            line.erase(0, line.size() - kMaxKeyword);
        }
    }
    // The last line, without its line end.
    return lineOpen && ContainsAny(line, words) ? 1 : 0;
}

int HAStreamHasKeyword(FILE* stream, const char* keyword) {
    const char* const keywords[] = {keyword, nullptr};
    return HAStreamHasAnyKeyword(stream, keyword == nullptr ? nullptr : keywords);
}

int QUELDrbdCheckSync() {
    if (!QUELHAIsActive()) {
        return -1;
    }
    if (Upgrading() || UnbindRunning()) {
        return 0;
    }
    // Held for the whole pass, so that no space operation changes the resources under it.
    QUEL::HA::Lib::Util::ResourceLockHandle lock =
        QUEL::HA::Lib::Util::lockResource(HA_LOCK_RESOURCE, kSyncLockWait);
    if (!lock) {
        return -1;
    }
    SPACE_INFO* first = nullptr;
    if (QUELSpaceInfoEnum(QUEL_SPACE_TYPE_VOLUME | QUEL_SPACE_TYPE_LUN, &first) < 0) {
        HA_LOG(ERROR, "Failed to enumerate volume/iSCSI LUN");
        return -1;
    }
    quelha_internal::SpaceListPtr spaces(first);
    PQLIBSZLIST rawBusy = QLIBCSzListAlloc(1024);
    if (rawBusy == nullptr) {
        HA_LOG_PLATFORM(ERROR, "Failed to QLIBCSzHashAlloc.");
        return -1;
    }
    std::unique_ptr<QLIBSZLIST, SzListFree> busy(rawBusy);
    const std::set<std::string> crashed = CrashedVolumes();

    int counted = 0;
    for (const SPACE_INFO* space = spaces.get(); space != nullptr; space = space->next) {
        char resource[128] = {0};
        if (QUELDrbdGetReferNameFromPath(space->szPath, resource) != 0) {
            HA_LOG(ERROR, "Failed to get DRBD resource from invalid path: %s",
                   FieldText(space->szPath).c_str());
            return -1;
        }
        HA_DRBD_STATUS status;
        if (DRBDCmdGetStatus(resource, &status) != 0) {
            HA_LOG(ERROR, "Failed to get status of DRBD resource %s", resource);
            continue;
        }
        const bool peerSecondary = FieldText(status.peer) == "Secondary";
        const bool paused = status.isp[0] != '\0';
        if (!peerSecondary) {
            if (!paused) {
                HA_LOG(NOTICE, "Pause sync: %s", resource);
                if (DRBDCmdPauseSync(resource) != 0) {
                    HA_LOG(ERROR, "Failed to pause synchronization for %s", resource);
                }
            }
            continue;
        }
        if (paused) {
            if (SpaceCrashed(*space, crashed)) {
                continue;
            }
            const long percent = PercentOf(status.resynced_percent);
            if (percent == 99 || percent == 100) {
                HA_LOG(NOTICE, "Resume sync: %s", resource);
                Resume(resource);
                if (++counted > kSchedulerLimit) {
                    return 0;
                }
                continue;
            }
            if (space->raidList == nullptr ||
                InList(busy.get(), FieldText(space->raidList->szPath))) {
                continue;
            }
            HA_LOG(NOTICE, "resume sync: %s", resource);
            Resume(resource);
            if (++counted > kSchedulerLimit) {
                return 0;
            }
            PQLIBSZLIST list = busy.release();
            MarkRaidsBusy(*space, &list);
            busy.reset(list);
            continue;
        }
        if (status.resynced_percent[0] != '\0') {
            if (++counted > kSchedulerLimit) {
                return 0;
            }
            PQLIBSZLIST list = busy.release();
            MarkRaidsBusy(*space, &list);
            busy.reset(list);
        }
    }
    return 0;
}

int QUELCheckDataSyncDone() {
    if (!QUELHAIsActive() && HANodeRoleTypeGet(HA_NODE_LOCAL) != HA_ROLE_ACTIVE_ALONE) {
        HA_LOG(ERROR, "Should be called from active");
        return -1;
    }
    if (Upgrading() || UnbindRunning()) {
        return 0;
    }
    if (HANodeStatusGet(HA_NODE_REMOTE) == HA_NODE_STATUS_EMPTY) {
        HACrmSetConstraintOnNode(0, HA_NODE_REMOTE, CRM_CONSTRAINT_SYNC_DONE);
        return 0;
    }
    QUEL::HA::Lib::Util::ResourceLockHandle lock =
        QUEL::HA::Lib::Util::lockResource(HA_LOCK_RESOURCE, kSyncLockWait);
    if (!lock) {
        return -1;
    }
    StreamHandle proc = OpenProcDrbd();
    if (proc) {
        if (HAStreamHasAnyKeyword(proc.get(), kSyncKeywords) == 1) {
            const AisFlagMessage outdate = AisFlagMessage::Outdate();
            if (SendAisMsg(outdate.data(), outdate.length(), nullptr) != 0) {
                HA_LOG(ERROR, "SendAisMsg failed");
            }
            HACrmSetConstraintOnNode(1, HA_NODE_REMOTE, CRM_CONSTRAINT_SYNC_DONE);
            return 0;
        }
    } else {
        // Without "/proc/drbd" nothing tells whether the resources are in sync: while any is
        // configured the state is unknown, and neither the constraint nor the first-sync report
        // may follow from it.
        const int resources = HADrbdResNumGet();
        if (resources != 0) {
            HA_LOG(ERROR, "Failed to read %s while %d DRBD resources are configured",
                   HA_DRBD_PROC_PATH, resources);
            return -1;
        }
        HACrmSetConstraintOnNode(0, HA_NODE_REMOTE, CRM_CONSTRAINT_SYNC_DONE);
        return 0;
    }
    HACrmSetConstraintOnNode(0, HA_NODE_REMOTE, CRM_CONSTRAINT_SYNC_DONE);
    if (quelenv::node::Exists(HA_DRBD_FIRST_SYNC_MARKER)) {
        return 0;
    }
    if (!Touch(HA_DRBD_FIRST_SYNC_MARKER)) {
        HA_LOG(ERROR, "Failed to touch file");
    }
    HandleEvent(kEventFirstSyncDone, HAGetHAHostname());
    return 0;
}

int QUELCheckDataSyncDoneLast(int timeout) {
    if (!QUELHAIsActive()) {
        return -1;
    }
    if (UnbindRunning()) {
        return 0;
    }
    const int checks = timeout / 5 + 2;
    bool syncing = false;
    for (int i = 0; i < checks; ++i) {
        StreamHandle proc = OpenProcDrbd();
        if (!proc) {
            return 0;
        }
        if (HAStreamHasKeyword(proc.get(), "sync") == 0) {
            return 0;
        }
        syncing = true;
        quelenv::Sleep(kPollSeconds);
    }
    if (syncing) {
        HA_LOG(ERROR, "Timed out on waiting for DRBD sync done: %d", timeout);
        return -1;
    }
    return 0;
}

int QUELDrbdCheckSpaceSync() {
    if (QUELHAConstructRemote(nullptr, kConstructTypeFilter, 1) != kConstructEnd) {
        HA_LOG(ERROR, "Failed to filter remote spaces");
        return -1;
    }
    return 0;
}

int QUELDrbdDiscardAll() {
    if (!Touch(HA_DRBD_DISCARD_MARKER)) {
        HA_LOG(ERROR, "Failed to touch %s", HA_DRBD_DISCARD_MARKER);
    }
    if (HADrbdResNumGet() == 0) {
        HA_LOG(NOTICE, "no drbd res, skip discard all");
        return 0;
    }
    const char* drbdadm = ha_drbd_internal::kDrbdadm;
    QLIBCExec(drbdadm, "new-resource", "all", nullptr);
    QLIBCExec(drbdadm, "sh-new-minor", "all", nullptr);
    QLIBCExec(drbdadm, "attach", "all", nullptr);
    QLIBCExec(drbdadm, "--discard-my-data", "connect", "all", nullptr);
    for (int i = 0; i < kDiscardChecks; ++i) {
        quelenv::Sleep(kPollSeconds);
        StreamHandle proc = OpenProcDrbd();
        if (proc && HAStreamHasKeyword(proc.get(), "WFConnection") == 1) {
            HA_LOG(NOTICE, "drbd discard all finished");
            return 0;
        }
    }
    HA_LOG(ERROR, "Timed out on checking DRBD wfconnect");
    HA_LOG(NOTICE, "drbd discard all finished");
    return 0;
}

int QUELDrbdCheckIfDiscard() {
    if (HANodeRoleTypeGet(HA_NODE_REMOTE) != HA_ROLE_ACTIVE) {
        return 0;
    }
    // The peer's role alone is no reason to throw this node's data away: the peer may be wrong
    // about itself, or this node may be the active one after all.
    if (QUELHAIsActive() || HANodeRoleTypeGet(HA_NODE_LOCAL) != HA_ROLE_PASSIVE) {
        HA_LOG(WARN, "remote is active, but this node is not passive, keep my data");
        return 0;
    }
    HA_LOG(NOTICE, "remote is active, discard my data");
    QUELDrbdDiscardAll();
    return 0;
}
