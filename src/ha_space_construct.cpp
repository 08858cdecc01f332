// The passive node's space construction from the active's received space configuration, as the
// filter left it: wrong spaces deleted, missing spaces created or deployed, smaller arrays grown,
// existing spaces repaired.
#define HA_LOG_UNIT "ha_space"
#include "internal/halog.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>

#include <new>
#include <string>
#include <vector>

#include <quelha/cib_md_info.h>
#include <quelha/ha_msg.h>
#include <quelha/ha_space_check.h>
#include <quelha/ha_space_conf.h>
#include <quelha/ha_space_construct.h>
#include <quelha/ha_space_record.h>
#include <quelha/ha_space_repair.h>
#include <quelplatform/hacore.h>
#include <quelplatform/qlibc.h>
#include <quelplatform/quelenv.h>
#include <quelplatform/storage.h>

#include "internal/space_conf_internal.h"

namespace {

using quelha_internal::HashPtr;
using quelha_internal::ListPtr;
using quelha_internal::MetaPtr;
using quelha_internal::SpaceListPtr;

constexpr int kTableSize = 1024;
// Given to the enumeration in DeleteWrongSpace, so it bears on which local spaces can be deleted
// at all.
constexpr unsigned int kMaskFiltered = 23;
// For a space that already exists, types 0 and 1 leave it alone and other values go to
// ConstructSpaceRepair. Types 3 and 4 also send a message after a space was created or deployed.
constexpr unsigned int kConstructBind = 0;
constexpr unsigned int kConstructCreate = 1;
constexpr unsigned int kConstructRepair = 3;
constexpr unsigned int kConstructRepairAll = 4;
constexpr int kCreateReserved = 17;
constexpr double kPublishPause = 5;
// The field of a command frame that carries a space path, without its terminator.
constexpr size_t kFramePathMax = 31;
// Pools and unused RAIDs come before the volumes and LUNs that sit on them, because creating on a
// pool first looks that pool up locally. A section of a type not in this table is parsed but never
// built.
const unsigned int kPasses[] = {QUEL_SPACE_TYPE_POOL, QUEL_SPACE_TYPE_UNUSED_RAID,
                                QUEL_SPACE_TYPE_VOLUME, QUEL_SPACE_TYPE_LUN};

// Reads at most N bytes, so a field filled to its last byte without a terminator is still read
// within its bounds.
template <size_t N>
std::string Field(const char (&text)[N]) {
    return std::string(text, strnlen(text, N));
}

// The text copied whole into the field with its terminator; false (the field untouched) when it
// does not fit.
template <size_t N>
bool CopyWhole(char (&field)[N], const std::string& text) {
    // The terminator counts: a field of 32 bytes takes 31 characters and refuses 32.
    if (text.size() >= N) {
        return false;
    }
    memcpy(field, text.c_str(), text.size() + 1);
    return true;
}

// The marker has to be there before the arrays are created. A failure is only logged, and the
// creation goes on without the mode.
void EnableNoSync() {
    if (QLIBCFileTouch(HA_NO_SYNC_MARKER) != 0) {
        HA_LOG(WARN, "Failed to enable RAID 5/6 \"no resync mode\"");
    }
}

// Looks for the marker first, so that calling this with none set gives no warning. Create calls it
// on success and ConstructSpace once more at the end, which covers the runs that failed midway.
void DisableNoSync() {
    if (quelenv::node::Exists(HA_NO_SYNC_MARKER) && !quelenv::node::Remove(HA_NO_SYNC_MARKER)) {
        HA_LOG(WARN, "Failed to disable RAID 5/6 \"no resync mode\"");
    }
}

// The disk groups of a creation input, released with their lists.
struct Groups {
    // The creation input only borrows this chain, so the owner must stay in scope until
    // QUELSpaceCreate and the log call after it have returned.
    SPACE_CREATE_GROUP* first = nullptr;
    ~Groups() {
        while (first != nullptr) {
            SPACE_CREATE_GROUP* next = first->next;
            QLIBCSzListFree(first->pDiskList);
            delete first;
            first = next;
        }
    }
};

// The whole-disk paths of an array's members appended to the list. false after the ERROR lines
// when they cannot be listed and the creation may not go on without them.
bool ArrayDisks(const RAID_INFO& raid, PQLIBSZLIST* list, bool canCreateOnPool) {
    // The members are null when ReadGroups could not resolve the group's disks. With
    // canCreateOnPool the answer is then still true, and the list may have gained nothing.
    if (raid.members != nullptr && HAGetRaidDevList(raid.members, list, 1) == 0) {
        return true;
    }
    HA_LOG(ERROR, "Failed to get raid dev list");
    if (canCreateOnPool) {
        HA_LOG(ERROR, "but it maybe create on degrade pool");
        return true;
    }
    return false;
}

// Takes the listed disks out of the other arrays that still use them (and their members that do
// not work), so that the new arrays can have them.
void RemoveDiskInOtherRaid(const QLIBSZLIST* disks) {
    for (int i = 0; i < QLIBCSzListCount(disks); ++i) {
        const char* disk = QLIBCSzListGet(disks, i);
        if (disk == nullptr) {
            continue;
        }
        HA_LOG(NOTICE, "RemoveDiskInOtherRaid. check %s", disk);
        int md = 0;
        // A disk that no array uses, or whose array number comes back as 0, is left as it is.
        if (RAIDDiskIsUsedByRAID(disk, &md) != 1 || md == 0) {
            continue;
        }
        char name[32];
        // Array number 3 gives "/dev/md3".
        snprintf(name, sizeof(name), "/dev/md%d", md);
        RAID_INFO* raid = nullptr;
        if (RAIDInfoGet(name, &raid) != 0 || raid == nullptr) {
            continue;
        }
        HA_LOG(NOTICE, "RemoveDiskInOtherRaid. mdid:%d. remove %s in %s", md, disk, raid->szPath);
        // The whole list is passed and not just this disk, so an array holding several of them is
        // dealt with in one call. The outcome is not tested: the loop goes on to the next disk.
        RaidRemoveDisks(raid, disks, 1, 1);
        RAIDInfoFree(raid);
    }
}

// Turns the active's record into a creation input: checks the pool's size, collects disks and
// array names, frees the disks where the space needs them itself, then creates and logs. Returns 0
// or -1. Preparation fails before any disk is taken from another array.
int CreateOneSpace(const SPACE_INFO* remote, const SPACE_META* meta, bool canCreateOnPool) {
    if (remote == nullptr || meta == nullptr) {
        HA_LOG(ERROR, "%s", strerror(EINVAL));
        return -1;
    }
    ListPtr disks(QLIBCSzListAlloc(kTableSize));
    ListPtr names(QLIBCSzListAlloc(kTableSize));
    if (!disks || !names) {
        HA_LOG(ERROR, "Failed to alloc");
        return -1;
    }
    if (remote->raidList == nullptr) {
        HA_LOG(ERROR, "Failed to get raid group count: %d", 0);
        return -1;
    }
    const std::string path = Field(remote->szPath);
    const std::string reference = Field(remote->szReferencePath);
    const std::string pool = Field(remote->szPoolPath);
    const bool isPool = remote->spaceType == QUEL_SPACE_TYPE_POOL;
    // True for a space carved out of a separate pool, such as "/dev/vg1/iscsi_4" with the pool
    // "/dev/vg1". A space with no pool path, or with its own path there, lies directly on its
    // arrays.
    const bool onPool = !isPool && !pool.empty() && pool != path;

    SPACE_CREATE_INPUT input;
    // Fields that do not apply to this kind of space stay zero, among them the size of one that
    // lies directly on its arrays.
    memset(&input, 0, sizeof(input));
    input.spaceType = remote->spaceType;
    input.devType = remote->devType;
    input.cRedundantDisk = remote->cRedundantDisk;
    // Level and spare count come from the first array alone, also when the space has several.
    input.raidLevel = remote->raidList->level;
    input.spareDiskCount = remote->raidList->spareCount;
    input.raidGroupLimitNum = remote->raidGroupLimitNum;
    input.reserved = kCreateReserved;
    // A pool is named in the shorter name field: a reference path longer than it is refused
    // rather than cut into another pool's name.
    if (!(isPool ? CopyWhole(input.szName, reference)
                 : CopyWhole(input.szReferencePath, reference))) {
        HA_LOG(ERROR, "%s", strerror(EINVAL));
        return -1;
    }
    if (onPool) {
        CopyWhole(input.szPoolPath, pool);
        LVM_VG_SB* vg = nullptr;
        if (LVMVgSBGet(pool.c_str(), &vg) != 1 || vg == nullptr) {
            LVMVgSBFree(vg);
            HA_LOG(ERROR, "Failed to get pool: %s", pool.c_str());
            return -1;
        }
        // The size is copied out because the pool's record is freed before the comparison. A pool
        // of exactly the wanted size passes.
        const unsigned long long poolSize = vg->ullSize;
        LVMVgSBFree(vg);
        if (poolSize < remote->ullDevSize) {
            HA_LOG(ERROR, "Failed to create on %s because of smaller size. %llu < %llu",
                   pool.c_str(), poolSize, remote->ullDevSize);
            return -1;
        }
    }
    if (onPool || isPool) {
        // Bytes to whole MB, the remainder dropped: 10737418240 becomes 10240.
        input.ullSizeMB = remote->ullDevSize >> 20;
    }
    memcpy(input.szDescription, meta->szDescription, sizeof(input.szDescription));
    input.szDescription[sizeof(input.szDescription) - 1] = '\0';
    if (meta->szReuseSpaceID[0] != '\0') {
        memcpy(input.szReuseSpaceID, meta->szReuseSpaceID, sizeof(input.szReuseSpaceID));
        input.szReuseSpaceID[sizeof(input.szReuseSpaceID) - 1] = '\0';
    }

    HA_LOG(NOTICE, "prepare disk list");
    Groups groups;
    // The list calls may replace the pointer, so it is held raw until the reset below. That is why
    // the loop records a failure in prepared and breaks instead of returning, which would leak the
    // list.
    PQLIBSZLIST diskList = disks.release();
    bool prepared = true;
    // One array needs only the flat disk list. Several arrays each get a group with their own name
    // and disks, so the creation can tell which disk belongs where, and the flat list becomes the
    // union of them.
    if (remote->raidList->next == nullptr) {
        prepared = ArrayDisks(*remote->raidList, &diskList, canCreateOnPool);
    } else {
        SPACE_CREATE_GROUP** tail = &groups.first;
        for (const RAID_INFO* raid = remote->raidList; raid != nullptr && prepared;
             raid = raid->next) {
            SPACE_CREATE_GROUP* group = new (std::nothrow) SPACE_CREATE_GROUP();
            if (group == nullptr) {
                HA_LOG(ERROR, "Failed to malloc diskgroup input");
                prepared = false;
                break;
            }
            *tail = group;
            // The group is linked before it is filled, so the destructor of Groups releases it
            // when a later step fails.
            tail = &group->next;
            group->pDiskList = QLIBCSzListAlloc(kTableSize);
            if (group->pDiskList == nullptr) {
                HA_LOG(ERROR, "Failed to malloc create param");
                prepared = false;
                break;
            }
            if (!CopyWhole(group->szRaidName, Field(raid->szPath))) {
                HA_LOG(ERROR, "%s", strerror(EINVAL));
                prepared = false;
                break;
            }
            if (!ArrayDisks(*raid, &group->pDiskList, canCreateOnPool)) {
                prepared = false;
                break;
            }
            if (QLIBCSzListOr(&diskList, group->pDiskList) != 1) {
                HA_LOG(ERROR, "Failed to add to list");
                prepared = false;
            }
        }
    }
    disks.reset(diskList);
    if (!prepared) {
        return -1;
    }
    PQLIBSZLIST nameList = names.release();
    for (const RAID_INFO* raid = remote->raidList; raid != nullptr; raid = raid->next) {
        if (QLIBCSzListPush(&nameList, raid->szPath) != 0) {
            // Ownership goes back before the early return, or the list would leak.
            names.reset(nameList);
            HA_LOG(ERROR, "Failed to add to list");
            return -1;
        }
    }
    names.reset(nameList);
    // Only a space that is built from disks takes them from other arrays. For a volume or LUN on a
    // pool the disks belong to the pool's own arrays and must stay there.
    if (isPool || remote->spaceType == QUEL_SPACE_TYPE_UNUSED_RAID || pool.empty()) {
        RemoveDiskInOtherRaid(disks.get());
    }
    if (onPool && remote->spaceType == QUEL_SPACE_TYPE_LUN) {
        unsigned int number = 0;
        // The volume group number is matched but not stored, so one conversion is the full result:
        // "/dev/vg1/iscsi_4" gives 4 and the name "iscsi_4". Another form of path is refused.
        if (sscanf(remote->szPath, "/dev/vg%*u/iscsi_%u", &number) != 1) {
            HA_LOG(ERROR, "Failed to get lv name for %s", remote->szPath);
            return -1;
        }
        snprintf(input.szLVName, sizeof(input.szLVName), "iscsi_%u", number);
    }
    // The input borrows these pointers; their owners live to the end of the function, past the
    // second log call.
    input.pDiskList = disks.get();
    input.pRaidNameList = names.get();
    input.pDiskGroups = groups.first;
    using QUEL::KWS::STORAGE_MANAGER::ActionLog;
    const std::string reuseId = Field(meta->szReuseSpaceID);
    const std::string poolId =
        QUEL::KWS::STORAGE_WEBUTILS::Volume::ToUISpaceID(QUEL_SPACE_TYPE_UNUSED_RAID, pool);
    // The action is logged twice, as 1 before the work and as 2 with the outcome after it. The
    // first call passes false because no outcome is known yet.
    if (onPool) {
        ActionLog::CreateOnPool(1, false, reference, remote->spaceType, poolId);
    } else {
        ActionLog::Create(1, false, reuseId, &input);
    }
    HA_LOG(NOTICE, "Start space create");
    char error[128] = {0};
    const bool created = QUELSpaceCreate(&input, error, sizeof(error)) >= 0;
    if (onPool) {
        ActionLog::CreateOnPool(2, created, reference, remote->spaceType, poolId);
    } else {
        ActionLog::Create(2, created, reuseId, &input);
    }
    if (!created) {
        HA_LOG(ERROR, "Failed to space create %s", input.szReferencePath);
        return -1;
    }
    // Runs only after a successful creation, when the new arrays exist.
    QUELRAIDStripeCacheTune();
    return 0;
}

// Puts a volume or LUN of the active onto a local unused RAID without building arrays, so no disk
// list is prepared. The RAID must be at least as large as the active's space; an equal size
// passes.
int DeployOnUnusedRaid(const SPACE_INFO* remote, const SPACE_INFO* unused) {
    if (remote == nullptr || unused == nullptr) {
        HA_LOG(ERROR, "%s", strerror(EINVAL));
        return -1;
    }
    if (remote->spaceType != QUEL_SPACE_TYPE_VOLUME && remote->spaceType != QUEL_SPACE_TYPE_LUN) {
        HA_LOG(ERROR, "Can't deploy space that is not volume or iscsi LUN");
        return -1;
    }
    if (unused->ullDevSize < remote->ullDevSize) {
        HA_LOG(ERROR, "Failed to deploy %s on %s because of smaller size. %llu < %llu",
               remote->szReferencePath, unused->szPath, unused->ullDevSize, remote->ullDevSize);
        return -1;
    }
    SPACE_DEPLOY_INPUT input;
    memset(&input, 0, sizeof(input));
    // Both records are borrowed by the input and must stay alive until the deployment returns.
    input.pRemote = remote;
    CopyWhole(input.szReferencePath, Field(remote->szReferencePath));
    input.pUnused = unused;
    input.spaceType = remote->spaceType;
    input.reserved = kCreateReserved;
    using QUEL::KWS::STORAGE_MANAGER::ActionLog;
    const std::string reference = Field(remote->szReferencePath);
    const std::string unusedId = QUEL::KWS::STORAGE_WEBUTILS::Volume::ToUISpaceID(
        QUEL_SPACE_TYPE_UNUSED_RAID, Field(unused->szPath));
    ActionLog::CreateOnPool(1, false, reference, remote->spaceType, unusedId);
    HA_LOG(NOTICE, "Start to deploy %s on %s", remote->szReferencePath, unused->szPath);
    const bool deployed = QUELSpaceUnusedRAIDDeploy(&input, 0) >= 0;
    ActionLog::CreateOnPool(2, deployed, reference, remote->spaceType, unusedId);
    if (!deployed) {
        HA_LOG(ERROR, "Failed to deploy %s", remote->szReferencePath);
        return -1;
    }
    return 0;
}

// The new local space's arrays against the active's: the same arrays by name, and those that
// came out smaller grown to the active's member size.
int CompareAndGrow(const SPACE_INFO* local, const SPACE_INFO* remote) {
    if (local == nullptr || remote == nullptr) {
        HA_LOG(ERROR, "%s", strerror(EINVAL));
        HA_LOG(ERROR, "Difference found between RAID components of local and remote on %s",
               local != nullptr ? local->szPath : "");
        return -1;
    }
    int remoteCount = 0;
    int matches = 0;
    bool larger = false;
    bool smaller = false;
    for (const RAID_INFO* r = remote->raidList; r != nullptr; r = r->next) {
        ++remoteCount;
        for (const RAID_INFO* l = local->raidList; l != nullptr; l = l->next) {
            if (Field(l->szPath) != Field(r->szPath)) {
                continue;
            }
            ++matches;
            // Sizes are compared only between arrays of the same name. One pair may set larger and
            // another smaller; larger then decides the log line.
            if (l->ullSize != r->ullSize) {
                HA_LOG(NOTICE, "Size of local MD %llu != size of remote MD %llu", l->ullSize,
                       r->ullSize);
                larger = larger || l->ullSize > r->ullSize;
                smaller = smaller || l->ullSize < r->ullSize;
            }
        }
    }
    // Each array of the active needs a local one of its name: two arrays with one match fail.
    // Further local arrays are not counted and do not fail the comparison.
    if (remoteCount != matches) {
        HA_LOG(WARN, "RAID count not match. %d <=> %d", remoteCount, matches);
        HA_LOG(ERROR, "Difference found between RAID components of local and remote on %s",
               local->szPath);
        return -1;
    }
    if (larger) {
        HA_LOG(WARN, "local has larger raid");
    } else if (smaller) {
        HA_LOG(WARN, "local has smaller raid");
    } else {
        return 0;
    }
    HA_LOG(WARN, "RAID components of local on %s is not equal to that of remote", local->szPath);
    HA_LOG(WARN, "Try to grow");
    for (const RAID_INFO* r = remote->raidList; r != nullptr; r = r->next) {
        for (const RAID_INFO* l = local->raidList; l != nullptr; l = l->next) {
            if (Field(l->szPath) == Field(r->szPath) && l->ullSize != r->ullSize) {
                // The member size goes from bytes to KB: 1073741824 becomes 1048576. The result is
                // not tested, so a 0 from this function does not prove that the array grew.
                RAIDExpand(l->szPath, r->ullMinMemberSize >> 10);
            }
        }
    }
    // Comes after the arrays, since a physical volume can only be extended over space its array
    // already has.
    if (local->pVgInfo != nullptr) {
        LVMPvExpand(local->pVgInfo);
    }
    return 0;
}

// Deletes each local space whose path the active does not list.
void DeleteWrongSpace(const QLIBSZLIST* spaceList) {
    // The paths in the list must match a local path exactly to keep it. An empty list would keep
    // nothing, so Run calls this only after it has found and split a "spaceList" value. When the
    // enumeration fails, nothing is deleted.
    SPACE_INFO* raw = nullptr;
    if (QUELSpaceInfoEnum(kMaskFiltered, &raw) < 0) {
        HA_LOG(ERROR, "Failed to space enum");
        return;
    }
    SpaceListPtr spaces(raw);
    for (SPACE_INFO* space = spaces.get(); space != nullptr; space = space->next) {
        HA_LOG(NOTICE, "QUELHADeleteWrongSpace, check: %s", space->szPath);
        const std::string path = Field(space->szPath);
        bool listed = false;
        for (int i = 0; i < QLIBCSzListCount(spaceList) && !listed; ++i) {
            const char* entry = QLIBCSzListGet(spaceList, i);
            listed = entry != nullptr && path == entry;
        }
        if (!listed) {
            HA_LOG(NOTICE, "QUELHADeleteWrongSpace: %s on %s", space->szReferencePath,
                   space->szPath);
            HADeleteUndeploySpace(space);
        }
    }
}

// One run over the received file. Run checks the file, deletes what the active does not list and
// walks the sections by type; Section then picks deployment, repair, creation or nothing for each.
// The construct type and the pool flag hold for the whole run, and the target paths are set before
// the first section.
class Construction {
  public:
    Construction(unsigned int constructType, bool canCreateOnPool)
        : type_(constructType), canCreateOnPool_(canCreateOnPool) {}

    int Run() {
        if (QLIBCFileExist(HA_DC_SPACE_CONF_REMOTE) != 1) {
            HA_LOG(ERROR, "File %s does not exist", HA_DC_SPACE_CONF_REMOTE);
            return -1;
        }
        HashPtr marker(QLIBCSzHashAlloc(kTableSize));
        // A file with this section ends the run as a success before anything is deleted. A failed
        // allocation skips the test and is caught by the common check below.
        if (marker &&
            QLIBCFileGetSection(HA_DC_SPACE_CONF_REMOTE, HA_DC_NO_SPACE, marker.get()) >= 0) {
            HA_LOG(NOTICE, "No need to construct space");
            return 0;
        }
        HashPtr info(QLIBCSzHashAlloc(kTableSize));
        ListPtr sections(QLIBCSzListAlloc(kTableSize));
        ListPtr spaceList(QLIBCSzListAlloc(kTableSize));
        if (!marker || !info || !sections || !spaceList) {
            HA_LOG(ERROR, "Failed to alloc");
            return -1;
        }
        PQLIBSZLIST raw = sections.release();
        int count = QLIBCFileEnumSection(HA_DC_SPACE_CONF_REMOTE, &raw);
        sections.reset(raw);
        if (count < 1) {
            HA_LOG(ERROR, "Failed to enum section %s", HA_DC_SPACE_CONF_REMOTE);
            return -1;
        }
        // Without its "Information" the file names no space of the active: nothing is deleted
        // on the strength of an empty list.
        const char* list = nullptr;
        if (QLIBCFileGetSection(HA_DC_SPACE_CONF_REMOTE, HA_DC_INFORMATION, info.get()) >= 0) {
            list = QLIBCSzHashGetValue(info.get(), "spaceList");
        }
        raw = spaceList.release();
        int split = list != nullptr ? QLIBCSzListSplit(&raw, list, " ") : -1;
        spaceList.reset(raw);
        if (split < 0) {
            HA_LOG(ERROR, "Failed to get space path list: %s", list != nullptr ? list : "");
            return -1;
        }
        // Both keys are optional. A missing one becomes an empty string, which turns off the
        // target check in Section.
        const char* reference = QLIBCSzHashGetValue(info.get(), "szReferencePath");
        const char* pool = QLIBCSzHashGetValue(info.get(), "szPoolPath");
        targetReference_ = reference != nullptr ? reference : "";
        targetPool_ = pool != nullptr ? pool : "";
        // Deletion comes before the first pass, so the passes look up the local spaces as it left
        // them.
        DeleteWrongSpace(spaceList.get());
        HA_LOG(NOTICE, "szRefPathTarget:%s. szPoolPathTarget:%s", targetReference_.c_str(),
               targetPool_.c_str());
        // Each pass goes through all the sections again and builds those of its own type, whatever
        // their order in the file. A failure ends the run at once, and spaces built before it
        // stay.
        for (unsigned int pass : kPasses) {
            for (int i = 0; i < QLIBCSzListCount(sections.get()); ++i) {
                const char* name = QLIBCSzListGet(sections.get(), i);
                if (name == nullptr || strcmp(name, HA_DC_INFORMATION) == 0) {
                    continue;
                }
                bool repairStarted = false;
                if (Section(pass, name, repairStarted) < 0) {
                    return -1;
                }
                // A started repair ends the whole run with success: the remaining sections and
                // passes are not visited.
                if (repairStarted) {
                    return 0;
                }
            }
        }
        return 0;
    }

  private:
    // Returns -1 to stop the run and 0 to go on, also when the section belongs to another pass.
    // Parsing comes before the type is known, so an unreadable section stops the run in whichever
    // pass meets it first.
    int Section(unsigned int pass, const char* name, bool& repairStarted) {
        HashPtr hash(QLIBCSzHashAlloc(kTableSize));
        SPACE_INFO* rawRemote = nullptr;
        SPACE_META* rawMeta = nullptr;
        if (!hash || QLIBCFileGetSection(HA_DC_SPACE_CONF_REMOTE, name, hash.get()) < 0 ||
            ParseSpaceConfSection(hash.get(), &rawRemote, &rawMeta, canCreateOnPool_ ? 1 : 0) !=
                0 ||
            rawRemote == nullptr) {
            QUELSpaceInfoFree(rawRemote);
            QUELSpaceMetaFree(rawMeta);
            HA_LOG(ERROR, "Fail to get space obj for %s", name);
            return -1;
        }
        SpaceListPtr remote(rawRemote);
        MetaPtr meta(rawMeta);
        if (remote->spaceType != pass) {
            return 0;
        }
        // When the file names both targets, matching one of them is enough. A section that matches
        // neither stops the run instead of being skipped.
        if (!targetReference_.empty() && !targetPool_.empty() &&
            Field(remote->szReferencePath) != targetReference_ &&
            Field(remote->szPoolPath) != targetPool_) {
            return -1;
        }
        HA_LOG(NOTICE, "constructType:%d. item:%s", static_cast<int>(type_), name);
        SPACE_INFO* rawLocal = nullptr;
        if (QUELSpaceInfoGet(remote->szPath, &rawLocal) != 1) {
            QUELSpaceInfoFree(rawLocal);
            // Cleared after the free, or the owning pointer below would free the record again.
            rawLocal = nullptr;
            HA_LOG(NOTICE, "There is no space: %s", remote->szPath);
        }
        SpaceListPtr local(rawLocal);
        // The active has a volume or LUN under the path where this node has an unused RAID: its
        // arrays are reused instead of being built anew.
        if (local && local->spaceType == QUEL_SPACE_TYPE_UNUSED_RAID &&
            (remote->spaceType == QUEL_SPACE_TYPE_VOLUME ||
             remote->spaceType == QUEL_SPACE_TYPE_LUN)) {
            return Deploy(*remote, *local);
        }
        // An unused RAID that the active has as the same unused RAID is an existing space: to
        // create it anew would first take its disks out of it.
        if (local && (local->spaceType != QUEL_SPACE_TYPE_UNUSED_RAID ||
                      remote->spaceType == QUEL_SPACE_TYPE_UNUSED_RAID)) {
            // Binding and creating count an existing space as done without comparing it with the
            // active's.
            if (type_ == kConstructBind || type_ == kConstructCreate) {
                HA_LOG(NOTICE, "space exist, no need to create");
                return 0;
            }
            HA_LOG(NOTICE, "Try to repair");
            if (ConstructSpaceRepair(local.get(), remote.get(), static_cast<int>(type_)) != 0) {
                HA_LOG(ERROR, "Failed to construct space repair: %s", remote->szPath);
                return -1;
            }
            repairStarted = true;
            return 0;
        }
        // A record still held here is a local unused RAID where the active has a pool. It is
        // dropped, and the creation takes the disks out of the old array.
        local.reset();
        return Create(*remote, meta.get());
    }

    // Creates the space, reads it back from the system and compares its arrays with the active's.
    // The early failure returns leave the no-resync marker in place; ConstructSpace removes it
    // after the run.
    int Create(const SPACE_INFO& remote, const SPACE_META* meta) {
        HA_LOG(NOTICE, "Try to create");
        EnableNoSync();
        if (CreateOneSpace(&remote, meta, canCreateOnPool_) != 0) {
            HA_LOG(ERROR, "Failed to construct space create: %s", remote.szPath);
            return -1;
        }
        SPACE_INFO* raw = nullptr;
        if (QUELSpaceInfoGet(remote.szPath, &raw) != 1) {
            QUELSpaceInfoFree(raw);
            HA_LOG(ERROR, "Failed to get space info after creation: %s", remote.szPath);
            return -1;
        }
        SpaceListPtr created(raw);
        if (CompareAndGrow(created.get(), &remote) != 0) {
            return -1;
        }
        AnnounceRebuilt(remote);
        DisableNoSync();
        return 0;
    }

    // Existing arrays are reused, so neither the no-resync marker nor the comparison of arrays
    // done in Create is needed here.
    int Deploy(const SPACE_INFO& remote, const SPACE_INFO& unused) {
        HA_LOG(NOTICE, "Try to deploy");
        if (DeployOnUnusedRaid(&remote, &unused) != 0) {
            HA_LOG(ERROR, "Failed to construct space create: %s", remote.szPath);
            return -1;
        }
        AnnounceRebuilt(remote);
        return 0;
    }

    // Only the repair types send the message. Its result is not used: a failed send is logged but
    // does not undo or fail the construction.
    void AnnounceRebuilt(const SPACE_INFO& remote) {
        if (type_ == kConstructRepair || type_ == kConstructRepairAll) {
            HASendRepairByCreateSpace(remote.szPath);
        }
    }

    unsigned int type_;
    bool canCreateOnPool_;
    // Taken from the "Information" section by Run; Section applies its check only when both are
    // non-empty.
    std::string targetReference_;
    std::string targetPool_;
};

}  // namespace

// The pool question is settled once, before the run can delete or change any space. The steps
// after the run are done on failure too, and the result returned is that of the run alone.
int ConstructSpace(unsigned int constructType) {
    const bool canCreateOnPool = CanCreateOnPool(constructType) == 0;
    HA_LOG(NOTICE, "%s. type:%d", "ConstructSpace", static_cast<int>(constructType));
    int result = Construction(constructType, canCreateOnPool).Run();
    DisableNoSync();
    // The pause comes before SetCibMdInfo, so the array information is published only some time
    // after the last change.
    quelenv::Sleep(kPublishPause);
    SetCibMdInfo();
    return result;
}

// Sends the space's path in a command frame and returns 0 once the message is handed over, -1
// otherwise. A path of 31 characters passes and one of 32 is refused.
int HASendRepairByCreateSpace(const char* spacePath) {
    // A longer path would reach the active cut, as the path of another space.
    if (spacePath == nullptr || strnlen(spacePath, kFramePathMax + 1) > kFramePathMax) {
        HA_LOG(ERROR, "%s", strerror(EINVAL));
        return -1;
    }
    const CrmCmdRequestFrame frame = CrmCmdSpaceRequest("SPCRPBCR", spacePath);
    if (SendAisMsg(frame.buffer, frame.length(), nullptr) != 0) {
        HA_LOG(ERROR, "Failed to send ais msg");
        return -1;
    }
    return 0;
}
