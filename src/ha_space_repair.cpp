// Adding disks to a space of the passive node, and the repair of the passive's copy of a space
// in a child process that reports its outcome to the active.
#define HA_LOG_UNIT "ha_space"
#include "internal/halog.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <memory>
#include <string>

#include <quelha/ha_msg.h>
#include <quelha/ha_space_check.h>
#include <quelha/ha_space_record.h>
#include <quelha/ha_space_repair.h>
#include <quelha/space.h>
#include <quelha/util_disk.h>
#include <quelplatform/qlibc.h>
#include <quelplatform/quelenv.h>
#include <quelplatform/storage.h>
#include <quelplatform/storage_expand.h>

#include "internal/space_repair_internal.h"

namespace {

using quelha_internal::ListPtr;
using quelha_internal::RepairRequest;
using quelha_internal::SpaceListPtr;
namespace Manager = QUEL::KWS::STORAGE_MANAGER;

constexpr int kListSize = 1024;
constexpr int kBuildKind = 14;
constexpr int kMigrateToMirror = 10;
constexpr double kJudgeDelay = 5;

// A text field of a record: the bytes before its terminator, or before the field's end.
std::string Field(const char* field, size_t size) {
    // The search is bounded by the field size, so a field filled to its last byte is not read past
    // its end. Four bytes holding "abcd" give "abcd"; "ab", a zero and "x" give "ab".
    const void* end = memchr(field, '\0', size);
    return std::string(field, end == nullptr ? size : static_cast<const char*>(end) - field);
}

// Keeps a null file name away from the %s of the log lines.
const char* ErrorFile() {
    const char* file = QLIBCErrorGetFile();
    return file == nullptr ? "" : file;
}

// Lets a unique_ptr own the build file object, so it is also freed when an exception leaves
// AddDisks.
struct BuildFileFree {
    void operator()(SPACE_BUILD_FILE* build) const { QUELSpaceBuildFileObjFree(build); }
};

// The storage call of the action between its two entries of the action log.
int RunAction(int action, const SPACE_ADDDISK_INPUT* request, const std::string& spaceId,
              const std::string& validPath) {
    const unsigned type = request->pSpace->spaceType;
    const QLIBSZLIST* disks = request->pDiskList;
    int result = -1;
    switch (action) {
        case HA_ADDDISK_ACTION_EXPAND:
            Manager::ActionLog::ExpandByAddDisk(1, false, spaceId, validPath, disks, type);
            HA_LOG(NOTICE, "Start expanding space");
            result = QUELSpaceExpand(request);
            Manager::ActionLog::ExpandByAddDisk(2, result == 0, spaceId, validPath, disks, type);
            break;
        case HA_ADDDISK_ACTION_ADD_MIRROR:
            Manager::ActionLog::Migrate(1, false, spaceId, validPath, disks, kMigrateToMirror);
            HA_LOG(NOTICE, "Start adding mirror to space");
            result = QUELSpaceMigrate(request, kMigrateToMirror);
            Manager::ActionLog::Migrate(2, result == 0, spaceId, validPath, disks,
                                        kMigrateToMirror);
            break;
        // Repair takes HA_ADDDISK_ACTION_REPAIR and also any value without a case of its own.
        default:
            Manager::ActionLog::Repair(1, false, spaceId, validPath, disks, type);
            HA_LOG(NOTICE, "Start repairing space");
            result = QUELSpaceRepair(request);
            Manager::ActionLog::Repair(2, result == 0, spaceId, validPath, disks, type);
            break;
    }
    return result;
}

}  // namespace

namespace quelha_internal {

// True when each array is either normal or being built by something other than a parity check. A
// missing space or an empty array list counts as not repaired.
bool RepairJudgement(const SPACE_INFO* space) {
    if (space == nullptr || space->raidList == nullptr) {
        return false;
    }
    for (const RAID_INFO* raid = space->raidList; raid != nullptr; raid = raid->next) {
        if (raid->status == QUEL_RAID_STATUS_NORMAL) {
            continue;
        }
        // An array that is not normal yet passes while its build runs, since the repair has then
        // taken hold. A parity check also shows as a build but restores no disk, so it fails the
        // judgement.
        if (raid->buildStatus != 0 && !HAIfParityCheck(raid->mdNum)) {
            continue;
        }
        return false;
    }
    return true;
}

}  // namespace quelha_internal

namespace {

// The disks that the local array of the remote array's name lacks, from the remote array's
// members; false after the ERROR line (allocError when the list cannot be had).
bool DisksToAdd(const RAID_INFO* remoteRaid, const SPACE_INFO* local, ListPtr& disks,
                const char* allocError) {
    const RAID_INFO* localRaid = FindRaidInfoByName(remoteRaid, local);
    if (localRaid == nullptr) {
        HA_LOG(ERROR, "Cannot find mapping local raid");
        return false;
    }
    disks.reset(QLIBCSzListAlloc(kListSize));
    if (!disks) {
        HA_LOG(ERROR, "%s", allocError);
        return false;
    }
    // The call takes the address of the pointer and may replace it. Ownership is therefore given
    // up first and whatever comes back is taken again, before the result is tested, so the failure
    // path frees the list too.
    PQLIBSZLIST list = disks.release();
    const int listed = HAGetRaidDevList(remoteRaid->members, &list, 1);
    disks.reset(list);
    if (listed < 0) {
        HA_LOG(ERROR, "Failed to get raid dev list");
        return false;
    }
    // What stays in the list are the remote array's members that the local array does not have;
    // these are the candidates.
    if (RemoveRaidDisksFromList(localRaid->members, disks.get()) < 0) {
        HA_LOG(ERROR, "Failed to remove exist dev");
        return false;
    }
    const unsigned designed = localRaid->designedDiskCount;
    const unsigned present = localRaid->diskCount;
    const int candidates = QLIBCSzListCount(disks.get());
    HA_LOG(NOTICE, "check disk count: %d:%d:%d", static_cast<int>(designed),
           static_cast<int>(present), candidates);
    // With no disk lacking, the candidates are handed on uncut, however many there are. The
    // trimming below applies just where the two counts differ.
    if (designed == present) {
        return true;
    }
    // An array that holds more disks than it is designed for lacks none.
    const unsigned lacking = designed > present ? designed - present : 0;
    // The negative test must come first: a failed count cast to unsigned would look like a huge
    // supply of disks.
    if (candidates < 0 || static_cast<unsigned>(candidates) < lacking) {
        HA_LOG(ERROR, "Failed to prepare disk");
        return false;
    }
    // With 4 disks designed, 2 present and 3 candidates, 2 are lacking: index 2 is removed and the
    // loop stops at index 1. Going from the end keeps the indexes still to be visited valid.
    for (int i = candidates - 1; i >= 0 && static_cast<unsigned>(i) >= lacking; --i) {
        QLIBCSzListRemove(disks.get(), i);
    }
    return true;
}

}  // namespace

namespace quelha_internal {

namespace {

// Fills the request from the difference between the two nodes' arrays. The input struct holds bare
// pointers, while the lists and groups behind them belong to the request, so the request must
// outlive each use of the input. A false result can leave it partly filled, and it must then not
// be passed on.
bool PrepareRepairRequestUnchecked(const SPACE_INFO* local, const SPACE_INFO* remote,
                                   int constructType, RepairRequest& request) {
    if (local == nullptr || remote == nullptr) {
        HA_LOG(ERROR, "%s", strerror(EINVAL));
        return false;
    }
    request.disks.reset(QLIBCSzListAlloc(kListSize));
    if (!request.disks) {
        HA_LOG(ERROR, "Failed to alloc");
        return false;
    }
    const std::string path = Field(local->szPath, sizeof(local->szPath));
    const std::string pool = Field(local->szPoolPath, sizeof(local->szPoolPath));
    // A volume or LUN in a pool is repaired with its pool, never on its own.
    if (!pool.empty() && pool != path) {
        HA_LOG(ERROR, "Skip pool child repair: %s", path.c_str());
        return false;
    }
    if (local->raidList == nullptr) {
        HA_LOG(ERROR, "Space %s not on raid, should not happen", path.c_str());
        return false;
    }
    // The active's arrays serve as the pattern for choosing disks, so they are used only when its
    // space status is 0.
    if (remote->spaceStatus != 0) {
        HA_LOG(ERROR, "Active is not normal, should not repair passive");
        return false;
    }
    HA_LOG(NOTICE, "prepare repairInput.pslDisks");
    if (remote->raidList == nullptr) {
        HA_LOG(ERROR, "Failed to get raid group count");
        return false;
    }
    // A single array puts its disks straight into request.disks and leaves pRaidGroups alone. With
    // several arrays each gets its own group and list, and request.disks collects the union of
    // them.
    if (remote->raidList->next == nullptr) {
        if (!DisksToAdd(remote->raidList, local, request.disks, "Failed to alloc")) {
            return false;
        }
    } else {
        // Points at the pointer to fill next: first the head in the input, then the next field of
        // the latest group. The chain thus keeps the order of the remote arrays without a special
        // case for the first one.
        RAID_GROUP_ADDDISK** link = &request.input.pRaidGroups;
        for (const RAID_INFO* raid = remote->raidList; raid != nullptr; raid = raid->next) {
            std::unique_ptr<RAID_GROUP_ADDDISK> group(new (std::nothrow) RAID_GROUP_ADDDISK());
            if (!group) {
                HA_LOG(ERROR, "Failed to malloc diskgroup input");
                return false;
            }
            ListPtr disks;
            if (!DisksToAdd(raid, local, disks, "Failed to malloc diskgroup input")) {
                return false;
            }
            // The array's name must fit the group whole: a cut name would name another array.
            const std::string name = Field(raid->szPath, sizeof(raid->szPath));
            // The terminator needs a byte as well, so a name exactly as long as the field is
            // refused: a 16-byte field takes at most 15 characters.
            if (name.size() >= sizeof(group->szMdPath)) {
                HA_LOG(ERROR, "Failed to malloc adddisk param");
                return false;
            }
            memcpy(group->szMdPath, name.c_str(), name.size() + 1);
            group->createNew = RAIDIsDetected(group->szMdPath) == 1 ? 0 : 1;
            // The group only borrows the list. Moving the owner into groupDisks below hands over
            // ownership and leaves the list where it is, so this pointer stays good.
            group->pDiskList = disks.get();
            // Released and taken back around the call for the same reason as in DisksToAdd: the
            // joined list may come back under another pointer.
            PQLIBSZLIST all = request.disks.release();
            const int joined = QLIBCSzListOr(&all, disks.get());
            request.disks.reset(all);
            if (joined != 1) {
                HA_LOG(ERROR, "Failed to add to list");
                return false;
            }
            *link = group.get();
            link = &group->next;
            request.groupDisks.push_back(std::move(disks));
            request.groups.push_back(std::move(group));
        }
    }
    // The space is borrowed from the caller, not copied, so local must stay alive as long as the
    // input is in use.
    request.input.pSpace = local;
    request.input.pDiskList = request.disks.get();
    request.input.keepOnline = constructType == 4 ? 1 : 0;
    request.spacePath = path;
    request.referencePath = Field(local->szReferencePath, sizeof(local->szReferencePath));
    return true;
}

}  // namespace

// Turns an exception from the strings or vectors into a plain false, so ConstructSpaceRepair gives
// up before it forks.
bool PrepareRepairRequest(const SPACE_INFO* local, const SPACE_INFO* remote, int constructType,
                          RepairRequest& request) {
    try {
        return PrepareRepairRequestUnchecked(local, remote, constructType, request);
    } catch (...) {
        // Only memory can run out here.
        HA_LOG(ERROR, "Failed to alloc");
        return false;
    }
}

}  // namespace quelha_internal

namespace {

// Returns -1 for a null request or space, for disks that ValidateDisks refuses and for a failed
// action. The space must have at least one array, since the level of the first one can decide the
// action.
int AddDisks(const SPACE_ADDDISK_INPUT* request) {
    int result = -1;
    if (request == nullptr || request->pSpace == nullptr) {
        HA_LOG(ERROR, "%s", strerror(EINVAL));
    } else if (QUEL::HA::Lib::Space::ValidateDisks(request->pDiskList, request->pSpace)) {
        const SPACE_INFO* space = request->pSpace;
        const std::string spaceId = QUEL::KWS::STORAGE_WEBUTILS::Volume::ToUISpaceID(space);
        const std::string validPath = Manager::StorageUtil::ValidSpacePath(space);
        int action = HA_ADDDISK_ACTION_REPAIR;
        // A zero result selects growth: a first array of RAID 1 gets another mirror, any other
        // level is expanded. Any other result leaves the action at repair.
        if (CancelRaidParityCheck(space->raidList) == 0) {
            action = space->raidList->level == QUEL_RAID_LEVEL_1 ? HA_ADDDISK_ACTION_ADD_MIRROR
                                                                 : HA_ADDDISK_ACTION_EXPAND;
        }
        // Without a build file object the failure is logged and the disks are added all the same.
        std::unique_ptr<SPACE_BUILD_FILE, BuildFileFree> build(QUELSpaceBuildFileObjAlloc());
        if (!build) {
            HA_LOG(ERROR, "Failed to allocate pSpaceBuild: [0x%04X %s:%d]", QLIBCErrGet(),
                   ErrorFile(), QLIBCErrorGetLine());
        } else {
            QUELSpaceBuildFileObjInit(build.get(), 0, action, kBuildKind, space, space->spaceType,
                                      space->devType);
            // Set before the action starts and removed once it is over, whether it succeeded or
            // not, so the record covers just the time the work is running.
            QUELSpaceBuildFileSet(build.get());
        }
        result = RunAction(action, request, spaceId, validPath);
        if (result < 0) {
            HA_LOG(ERROR, "Failed to add disk to space: [0x%04X %s:%d]", QLIBCErrGet(), ErrorFile(),
                   QLIBCErrorGetLine());
            result = -1;
        } else {
            HA_LOG(NOTICE, "Succeeded in adding disk");
        }
        // Also runs after a failed action.
        QUELRAIDStripeCacheTune();
        if (build) {
            QUELSpaceBuildFileRemove(build.get());
        }
    }
    return result;
}

}  // namespace

// Lets no exception out. In the child forked by ConstructSpaceRepair, one that escaped would skip
// both the report to the active and the _exit.
int AddDiskToRAID(const SPACE_ADDDISK_INPUT* request) {
    HA_LOG(NOTICE, "Enter %s", "AddDiskToRAID");
    int result = -1;
    try {
        result = AddDisks(request);
    } catch (...) {
        // Only memory can run out here.
        HA_LOG(ERROR, "Failed to alloc");
        result = -1;
    }
    HA_LOG(NOTICE, "Leave %s", "AddDiskToRAID");
    return result;
}

// Returns 0 once the child has been started, which says nothing about the repair itself; that
// outcome travels in the child's report. The request is prepared before the fork so that a bad one
// comes back to the caller as -1.
int ConstructSpaceRepair(const SPACE_INFO* local, const SPACE_INFO* remote, int constructType) {
    RepairRequest request;
    if (!quelha_internal::PrepareRepairRequest(local, remote, constructType, request)) {
        return -1;
    }
    const pid_t pid = QLIBCProcForkChildNoWait();
    if (pid < 0) {
        return -1;
    }
    if (pid == 0) {
        // A failed platform call fails the repair, whatever the arrays show afterwards.
        const int added = AddDiskToRAID(&request.input);
        quelenv::Sleep(kJudgeDelay);
        SPACE_INFO* found = nullptr;
        // The space is looked up anew by its path, because local still describes the arrays as
        // they were before the disks were added.
        const int looked = QUELSpaceInfoGet(request.spacePath.c_str(), &found);
        SpaceListPtr space(found);
        char text[1024];
        const char* tag = HA_REPAIR_REPORT_FAILED_TAG;
        // All four conditions are needed: the disks were added, the lookup returned exactly 1, it
        // delivered a space, and the arrays pass the judgement. One miss sends the failed tag.
        if (added >= 0 && looked == 1 && space && quelha_internal::RepairJudgement(space.get())) {
            HA_LOG(NOTICE, "Success to repair space [%s]", request.spacePath.c_str());
            tag = HA_REPAIR_REPORT_FINISHED_TAG;
            // A text too long for the buffer is cut but still terminated.
            snprintf(text, sizeof(text), HA_REPAIR_REPORT_FINISHED, request.referencePath.c_str());
        } else {
            HA_LOG(NOTICE, "after repair, check space error [%s]", request.spacePath.c_str());
            snprintf(text, sizeof(text), HA_REPAIR_REPORT_FAILED, request.referencePath.c_str());
        }
        if (HASendAisAfterFork(tag, text) != 0) {
            HA_LOG(ERROR, "failed to send ais error reason response");
        }
        // _exit runs no destructors, so what the child owns is released by hand here.
        space.reset();
        request.groups.clear();
        request.groupDisks.clear();
        request.disks.reset();
        // Ends the child without the exit handlers and buffered output inherited from the parent,
        // and keeps it from returning into the caller's code. The exit code is 0 after a failed
        // repair too.
        _exit(0);
    }
    WaitDiskAdded(request.spacePath.c_str());
    return 0;
}
