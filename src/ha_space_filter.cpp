// The passive node's space filter: the local spaces brought in line with the active's received
// space configuration before the construction, and the deletion of crashed spaces.
#define HA_LOG_UNIT "ha_space"
#include "internal/halog.h"

#include <errno.h>
#include <string.h>

#include <string>

#include <quelha/ha_drbd.h>
#include <quelha/ha_flashcache.h>
#include <quelha/ha_space_check.h>
#include <quelha/ha_space_conf.h>
#include <quelha/ha_space_filter.h>
#include <quelha/ha_space_record.h>
#include <quelplatform/hacore.h>
#include <quelplatform/qlibc.h>
#include <quelplatform/storage.h>

#include "internal/space_conf_internal.h"

namespace {

using quelha_internal::HashPtr;
using quelha_internal::ListPtr;
using quelha_internal::MetaPtr;
using quelha_internal::SpaceListPtr;

constexpr int kTableSize = 1024;
// A status counts as crashed when bit 1 or bit 4 is set. Status 3 matches (3 & 5 = 1), while
// status 2 does not (2 & 5 = 0) and reaches the later checks in Compare.
constexpr unsigned int kCrashedMask = 5;
// This is kMaskAll without bit 8 (31 - 8 = 23), so the walk's shared enumeration asks for less
// than DeleteCrashSpace does.
constexpr unsigned int kMaskFiltered = 23;
constexpr unsigned int kMaskAll = 31;
constexpr unsigned int kConstructBind = 0;
constexpr unsigned int kConstructCreate = 1;
constexpr unsigned int kConstructRepair = 3;
constexpr unsigned int kConstructRepairAll = 4;
constexpr unsigned int kConstructFilterCheck = 5;
const char kPreviousRoleActive[] = "/var/lib/ha/previous_role_active";
// The order matters: pools and unused RAIDs are judged before volumes and LUNs. Under a bind each
// pass enumerates anew and so sees what the deletions of the passes before it have left.
const unsigned int kPasses[] = {QUEL_SPACE_TYPE_POOL, QUEL_SPACE_TYPE_UNUSED_RAID,
                                QUEL_SPACE_TYPE_VOLUME, QUEL_SPACE_TYPE_LUN};

// A fixed text field of a platform record, never read past its end.
template <size_t N>
std::string Field(const char (&text)[N]) {
    return std::string(text, strnlen(text, N));
}

bool IsRepair(unsigned int constructType) {
    return constructType == kConstructRepair || constructType == kConstructRepairAll;
}

// The name under which the received configuration holds the space's section: its path for an
// unused RAID, its reference path otherwise (as the active's writer names it).
std::string SectionName(const SPACE_INFO& space) {
    return space.spaceType == QUEL_SPACE_TYPE_UNUSED_RAID ? Field(space.szPath)
                                                          : Field(space.szReferencePath);
}

// The members of the array as whole-disk paths, sorted and joined by one blank; false when they
// cannot be listed.
bool MemberText(const RAID_INFO& raid, ListPtr& disks, std::string& text) {
    disks.reset(QLIBCSzListAlloc(kTableSize));
    if (!disks) {
        return false;
    }
    // HAGetRaidDevList takes the list by address and may hand back another pointer. The smart
    // pointer therefore gives the list up before the call and takes back whatever is there
    // afterwards, on failure too, so there is one owner throughout.
    PQLIBSZLIST raw = disks.release();
    // An array without members is not a failure: the list stays empty, and two such arrays compare
    // equal.
    int result = raid.members != nullptr ? HAGetRaidDevList(raid.members, &raw, 1) : 0;
    disks.reset(raw);
    if (result != 0) {
        return false;
    }
    // Sorting makes the text independent of the order in which members were listed: sdb, sda and
    // sda, sdb give the same string. CompareRaid relies on this for its plain string comparison.
    QLIBCSzListSortItems(disks.get(), QLIBC_SZLIST_SORT_ASCENDING);
    text = quelha_internal::JoinList(disks.get());
    return true;
}

// A missing volume group reads as an empty name, so two spaces without one agree, and a space
// without one differs from a space with a named one.
std::string VgName(const SPACE_INFO& space) {
    return space.pVgInfo != nullptr ? Field(space.pVgInfo->szName) : std::string();
}
std::string VgPath(const SPACE_INFO& space) {
    return space.pVgInfo != nullptr ? Field(space.pVgInfo->szPath) : std::string();
}

// The deletion of a local space with its step's NOTICE (the local reference path and path).
#define HA_DELETE_SPACE(space, text)                                   \
    do {                                                               \
        HA_LOG(NOTICE, text, (space).szReferencePath, (space).szPath); \
        HADeleteUndeploySpace(&(space));                               \
    } while (0)

// How the comparison of one local array with the active's ends.
enum class RaidVerdict { Same, NoRemote, Level, MoreDisks, SingleDisk, DiskList, Unknown };

// Walks the local spaces type by type and decides for each whether it stays or is deleted, by
// comparing it with its section in the received configuration. Run drives the passes, Judge
// handles the cases that need no comparison and parses the section, and Compare checks the space's
// fields, arrays and metadata. A space that matches has its section removed from the received
// file, so that file is both input and output. A return of 0 means the walk goes on, whatever
// happened to the space; -1 ends it.
class Filter {
  public:
    Filter(unsigned int constructType, bool canCreateOnPool, bool noSpace)
        : type_(constructType), canCreateOnPool_(canCreateOnPool), noSpace_(noSpace) {}

    // The walk over the local spaces; 0, or -1 when the whole filter stops.
    int Run() {
        SpaceListPtr all;
        // Outside a bind one enumeration serves all four passes, so it must outlive the loop. A
        // failure here ends the filter before this walk deletes anything.
        if (type_ != kConstructBind && !Enumerate(kMaskFiltered, all)) {
            return -1;
        }
        for (unsigned int pass : kPasses) {
            SpaceListPtr own;
            if (type_ == kConstructBind && !Enumerate(pass, own)) {
                return -1;
            }
            // The next pointer is read after Judge may have deleted the space, so a deletion must
            // leave the list node itself intact; the list is freed by its owner after the walk.
            for (SPACE_INFO* space = type_ == kConstructBind ? own.get() : all.get();
                 space != nullptr; space = space->next) {
                if (space->spaceType != pass) {
                    continue;
                }
                // Stopping here also skips the SSD deletion and the final crash clean-up below.
                if (Judge(*space) < 0) {
                    return -1;
                }
            }
        }
        // SSD spaces are not among kPasses, so Judge never sees them. They are deleted here when
        // the active reports no spaces, and only under a bind; a failed enumeration is logged and
        // does not fail the filter.
        if (type_ == kConstructBind && noSpace_) {
            SPACE_INFO* raw = nullptr;
            if (QUELSpaceInfoEnum(QUEL_SPACE_TYPE_SSD, &raw) < 0) {
                HA_LOG(ERROR, "Failed to raid info enum");
            } else {
                SpaceListPtr ssd(raw);
                for (SPACE_INFO* space = ssd.get(); space != nullptr; space = space->next) {
                    HA_DELETE_SPACE(*space, "SpaceDelete(no space): [%s] on [%s]");
                }
            }
        }
        // FilterSpaces has already done this once before the walk; the second run catches spaces
        // whose status shows a crash only now.
        DeleteCrashSpace();
        return 0;
    }

  private:
    bool Enumerate(unsigned int mask, SpaceListPtr& list) {
        SPACE_INFO* raw = nullptr;
        // Only a negative value is a failure. An enumeration that finds nothing succeeds with an
        // empty list, and the walk then has nothing to do.
        if (QUELSpaceInfoEnum(mask, &raw) < 0) {
            HA_LOG(ERROR, "Failed to raid info enum");
            return false;
        }
        list.reset(raw);
        return true;
    }

    // One local space; 0 when its turn ended (kept, deleted or not judged), -1 when the filter
    // stops.
    int Judge(SPACE_INFO& local) {
        HA_LOG(NOTICE, "check space: %s", local.szPath);
        // This comes before any look at the sections: when the active has no spaces, every space
        // judged here goes, whatever its state.
        if (noSpace_) {
            HA_DELETE_SPACE(local, "SpaceDelete(no space): [%s] on [%s]");
            return 0;
        }
        if ((local.spaceStatus & kCrashedMask) != 0) {
            HA_DELETE_SPACE(local, "SpaceDelete1: %s on %s");
            return 0;
        }
        // Without this check a space with no arrays would run through Compare's array loop zero
        // times and pass as matching.
        if (local.raidList == nullptr) {
            HA_LOG(NOTICE, "Space %s not on raid, should not happen", local.szPath);
            HA_DELETE_SPACE(local, "SpaceDelete2: %s on %s");
            return 0;
        }
        HA_LOG(NOTICE, "check %d. %s:%s", static_cast<int>(local.spaceType), local.szPath,
               local.szReferencePath);
        const std::string name = SectionName(local);
        HashPtr section(QLIBCSzHashAlloc(kTableSize));
        if (!section) {
            HA_LOG(ERROR, "Failed to allocate");
            return -1;
        }
        // The file's own sections never describe a space, whatever a local space is called.
        const bool ownSection = name == HA_DC_INFORMATION || name == HA_DC_NO_SPACE;
        if (ownSection ||
            QLIBCFileGetSection(HA_DC_SPACE_CONF_REMOTE, name.c_str(), section.get()) < 0) {
            // Only a section that is definitely absent makes the space foreign. Any other read
            // error says nothing about the active, so the space is kept and the walk goes on.
            if (ownSection || QLIBCErrGet() != QLIBC_ERR_NOT_FOUND) {
                HA_LOG(ERROR, "Failed to get section for %s", local.szReferencePath);
                return 0;
            }
            // Being unknown to the active costs a space its life only under a bind or a filter
            // check; with the other construct types it stays.
            if (type_ == kConstructBind || type_ == kConstructFilterCheck) {
                HA_DELETE_SPACE(local, "SpaceDelete0: %s on %s");
            }
            return 0;
        }
        SPACE_INFO* rawRemote = nullptr;
        SPACE_META* rawMeta = nullptr;
        if (ParseSpaceConfSection(section.get(), &rawRemote, &rawMeta, canCreateOnPool_ ? 1 : 0) !=
            0) {
            // The smart pointers take ownership only after a successful parse, so anything the
            // parser filled in before failing has to be freed by hand here.
            QUELSpaceInfoFree(rawRemote);
            QUELSpaceMetaFree(rawMeta);
            HA_LOG(ERROR, "Failed to get space obj for %s", local.szPath);
            return 0;
        }
        SpaceListPtr remote(rawRemote);
        MetaPtr remoteMeta(rawMeta);
        // The parse succeeded but yielded no space. Unlike a parse failure, which keeps the local
        // space, this deletes it.
        if (!remote) {
            HA_LOG(ERROR, "%s", strerror(EINVAL));
            HA_DELETE_SPACE(local, "SpaceDelete13: %s on %s");
            return 0;
        }
        return Compare(local, *remote, remoteMeta.get(), name);
    }

    // Checks run from identity to detail, and the first mismatch deletes the space and ends its
    // turn with 0. Only a path without a DRBD name or a failed metadata allocation returns -1. The
    // received section is removed at the very end, so a deleted or unjudged space keeps its
    // section.
    int Compare(SPACE_INFO& local, const SPACE_INFO& remote, const SPACE_META* remoteMeta,
                const std::string& name) {
        if (Field(local.szPath) != Field(remote.szPath) ||
            Field(local.szReferencePath) != Field(remote.szReferencePath) ||
            Field(local.szPoolPath) != Field(remote.szPoolPath) ||
            local.devType != remote.devType || local.spaceType != remote.spaceType ||
            local.cRedundantDisk != remote.cRedundantDisk) {
            HA_LOG(WARN, "%s:%s. %s.%s. %s.%s. %d.%d. %d.%d. %d.%d. %lld.%lld.", local.szPath,
                   remote.szPath, local.szReferencePath, remote.szReferencePath, local.szPoolPath,
                   remote.szPoolPath, static_cast<int>(local.devType),
                   static_cast<int>(remote.devType), static_cast<int>(local.spaceType),
                   static_cast<int>(remote.spaceType), static_cast<int>(local.cRedundantDisk),
                   static_cast<int>(remote.cRedundantDisk),
                   static_cast<long long>(local.ullDevSize),
                   static_cast<long long>(remote.ullDevSize));
            HA_DELETE_SPACE(local, "SpaceDelete13: %s on %s");
            return 0;
        }
        // Under a bind or create any size difference deletes the space. Otherwise pools and unused
        // RAIDs may differ: with type 3, a local volume of 100 against a remote 120 is deleted,
        // while a pool with the same sizes goes on to the next checks.
        if (local.ullDevSize != remote.ullDevSize) {
            if (type_ == kConstructBind || type_ == kConstructCreate) {
                HA_DELETE_SPACE(local, "SpaceDelete10: %s on %s");
                return 0;
            }
            if (local.spaceType != QUEL_SPACE_TYPE_POOL &&
                local.spaceType != QUEL_SPACE_TYPE_UNUSED_RAID) {
                HA_DELETE_SPACE(local, "SpaceDelete11: %s on %s");
                return 0;
            }
        }
        if (VgName(local) != VgName(remote) || VgPath(local) != VgPath(remote)) {
            HA_DELETE_SPACE(local, "SpaceDelete7: %s on %s");
            return 0;
        }
        // A bind accepts status 0 alone. Bits 1 and 4 were dealt with in Judge, so this catches
        // what remains, such as status 2.
        if (type_ == kConstructBind && local.spaceStatus != 0) {
            HA_DELETE_SPACE(local, "SpaceDelete12: %s on %s");
            return 0;
        }
        // Shared by all arrays of the space: CompareRaid only ever sets it, so one differing array
        // is enough to mark the whole space.
        bool repair = false;
        for (const RAID_INFO* raid = local.raidList; raid != nullptr; raid = raid->next) {
            std::string localText;
            std::string remoteText;
            switch (CompareRaid(*raid, remote, repair, localText, remoteText)) {
                case RaidVerdict::Same:
                    // This continues the loop over the arrays, not the switch; the space passes
                    // only when each local array ends this way.
                    continue;
                case RaidVerdict::NoRemote:
                    HA_DELETE_SPACE(local, "SpaceDelete5: %s on %s");
                    return 0;
                case RaidVerdict::Level:
                    HA_DELETE_SPACE(local, "SpaceDelete8: %s on %s");
                    return 0;
                case RaidVerdict::MoreDisks:
                    HA_DELETE_SPACE(local, "SpaceDelete9: %s on %s");
                    return 0;
                case RaidVerdict::SingleDisk:
                    HA_DELETE_SPACE(local, "SpaceDelete14: %s on %s");
                    return 0;
                case RaidVerdict::DiskList:
                    HA_LOG(NOTICE, "SpaceDelete15: %s on %s because disk list not match: [%s] [%s]",
                           local.szReferencePath, local.szPath, localText.c_str(),
                           remoteText.c_str());
                    // The deletion is called directly because HA_DELETE_SPACE logs just the two
                    // paths, and this case also needs both disk lists in its line.
                    HADeleteUndeploySpace(&local);
                    return 0;
                case RaidVerdict::Unknown:
                    return 0;
            }
        }
        char resource[256] = {0};
        // A path that yields no resource name stops the whole filter, for any space type, although
        // the name is used only by the repair check below.
        if (QUELDrbdGetReferNameFromPath(local.szPath, resource) != 0) {
            HA_LOG(ERROR, "Failed to get DRBD resource from invalid path: %s", local.szPath);
            return -1;
        }
        if (IsRepair(type_) &&
            (local.spaceType == QUEL_SPACE_TYPE_VOLUME || local.spaceType == QUEL_SPACE_TYPE_LUN)) {
            HA_DRBD_STATUS status;
            // In a repair, a volume or LUN is kept only if its DRBD status can be read and names a
            // known peer.
            if (DRBDCmdGetStatus(resource, &status) != 0 ||
                strncmp(status.peer, "Unknown", sizeof(status.peer)) == 0) {
                HA_DELETE_SPACE(local, "SpaceDelete16: %s on %s");
                return 0;
            }
        }
        if (SyncMeta(local, remoteMeta) < 0) {
            return -1;
        }
        HA_LOG(NOTICE, "Space %s:%s is the same", local.szPath, local.szReferencePath);
        // A removed section marks the space as settled. With type 3, a differing disk list, remote
        // status 0 and no creation on the pool, repair is true and the section stays for the
        // construction; with equal lists it is removed.
        if (!(IsRepair(type_) && repair && !canCreateOnPool_)) {
            QLIBCFileRemoveSection(HA_DC_SPACE_CONF_REMOTE, name.c_str());
        }
        return 0;
    }

    // One local array against the remote one of its name. Member lists that differ outside a
    // binding mark the space for repair and take the foreign members out of this array.
    RaidVerdict CompareRaid(const RAID_INFO& raid, const SPACE_INFO& remoteSpace, bool& repair,
                            std::string& localText, std::string& remoteText) {
        const RAID_INFO* remote = FindRaidInfoByName(&raid, &remoteSpace);
        if (remote == nullptr) {
            return RaidVerdict::NoRemote;
        }
        if (raid.level != remote->level) {
            return RaidVerdict::Level;
        }
        // Only a local surplus counts: 5 disks against a remote 4 ends here, while 4 against 5
        // passes.
        if (raid.designedDiskCount > remote->designedDiskCount) {
            return RaidVerdict::MoreDisks;
        }
        // True when exactly one side is designed for a single disk. Local 1 against remote 2 ends
        // here; local 2 against remote 1 has already ended as MoreDisks.
        if ((raid.designedDiskCount == 1) != (remote->designedDiskCount == 1)) {
            return RaidVerdict::SingleDisk;
        }
        ListPtr localDisks;
        ListPtr remoteDisks;
        if (!MemberText(raid, localDisks, localText) ||
            !MemberText(*remote, remoteDisks, remoteText)) {
            // Member lists that cannot be told are no reason to delete a space, nor to keep
            // judging it as if they were equal.
            HA_LOG(ERROR, "Failed to get raid dev list");
            return RaidVerdict::Unknown;
        }
        if (localText == remoteText) {
            return RaidVerdict::Same;
        }
        if (type_ == kConstructBind) {
            return RaidVerdict::DiskList;
        }
        HA_LOG(WARN, "Disk list not match. local: [%s], remote: [%s]", localText.c_str(),
               remoteText.c_str());
        // The array is changed only if the active's space has status 0 and creation on the pool is
        // ruled out; otherwise the difference is just logged.
        if (!canCreateOnPool_ && remoteSpace.spaceStatus == 0) {
            HA_LOG(NOTICE, "%s should be repaired", remoteSpace.szPath);
            repair = true;
            RaidRemoveDisks(&raid, remoteDisks.get(), 0, 1);
        }
        // Differing lists still count as Same here, so the remaining arrays and the metadata get
        // their turn; the difference travels back through repair.
        return RaidVerdict::Same;
    }

    int SyncMeta(const SPACE_INFO& local, const SPACE_META* remoteMeta) {
        SPACE_META* raw = nullptr;
        // Metadata counts as read only with a result of 1 and a non-null pointer. Otherwise a
        // newly allocated one stands in, so a space without metadata can still be compared and
        // receive the active's.
        if (QUELSpaceMetaGet(local.szPath, &raw) != 1 || raw == nullptr) {
            QUELSpaceMetaFree(raw);
            raw = QUELSpaceMetaAlloc();
            if (raw == nullptr) {
                HA_LOG(ERROR, "Failed to allocate space meta");
                return -1;
            }
        }
        MetaPtr meta(raw);
        if (remoteMeta == nullptr) {
            return 0;
        }
        // The description is compared over its whole buffer, so differing bytes behind a
        // terminator also count as a change; the reuse ID is compared as text.
        if (memcmp(meta->szDescription, remoteMeta->szDescription, sizeof(meta->szDescription)) !=
                0 ||
            strncmp(meta->szReuseSpaceID, remoteMeta->szReuseSpaceID,
                    sizeof(meta->szReuseSpaceID)) != 0) {
            HA_LOG(NOTICE, "Change meta set for %s", local.szPath);
            // A failed write is logged only, and the space still counts as the same.
            if (QUELSpaceMetaSet(&local, remoteMeta) != 0) {
                HA_LOG(ERROR, "Failed to meta set for %s", local.szPath);
            }
        }
        return 0;
    }

    unsigned int type_;
    bool canCreateOnPool_;
    bool noSpace_;
};

// Whether the received configuration holds the section (read into the table).
bool HasSection(const char* name) {
    // A failed allocation reads as a missing section. If both lookups in FilterSpaces fail this
    // way, the filter stops with -1 instead of deleting spaces.
    HashPtr hash(QLIBCSzHashAlloc(kTableSize));
    return hash && QLIBCFileGetSection(HA_DC_SPACE_CONF_REMOTE, name, hash.get()) >= 0;
}

// Checks all preconditions before the first deletion, so a missing or unusable configuration
// returns -1 with the local spaces untouched.
int FilterSpaces(unsigned int constructType) {
    bool canCreateOnPool = CanCreateOnPool(constructType) == 0;
    HA_LOG(NOTICE, "%s. Type: %d", "QUELHAFilterSpaceConf", static_cast<int>(constructType));
    // Both conditions must hold: an upgrade is running and the marker of a previous active role
    // exists. The skip reports success.
    if (HAIsUpgrading() == 1 && QLIBCFileExist(kPreviousRoleActive) == 1) {
        HA_LOG(NOTICE, "Upgrading, skip to filter space");
        return 0;
    }
    if (QLIBCFileExist(HA_DC_SPACE_CONF_REMOTE) != 1) {
        HA_LOG(ERROR, "File %s does not exist", HA_DC_SPACE_CONF_REMOTE);
        return -1;
    }
    bool noSpace = HasSection(HA_DC_NO_SPACE);
    // A file that tells neither what the active has nor that it has nothing (cut short, or not a
    // space configuration at all) would make every local space look foreign.
    if (!noSpace && !HasSection(HA_DC_INFORMATION)) {
        HA_LOG(ERROR, "Failed to get section %s", HA_DC_INFORMATION);
        return -1;
    }
    // Crashed spaces go first, so the walk enumerates what is left after them.
    DeleteCrashSpace();
    Filter filter(constructType, canCreateOnPool, noSpace);
    return filter.Run();
}

}  // namespace

int QUELHAFilterSpaceConf(unsigned int constructType) {
    int result = FilterSpaces(constructType);
    // A filter check dumps the disk configuration even when the filter failed, and a failed dump
    // does not change the returned result.
    if (constructType == kConstructFilterCheck && QUELHADumpDiskConf(nullptr, nullptr) != 0) {
        HA_LOG(ERROR, "Failed to dump disk conf");
    }
    return result;
}

// Deletes each space whose status has a crashed bit, across all types in kMaskAll. It returns 0
// even when the enumeration or a deletion fails, so callers cannot learn of a failure from the
// result.
int DeleteCrashSpace() {
    SPACE_INFO* raw = nullptr;
    if (QUELSpaceInfoEnum(kMaskAll, &raw) < 0) {
        HA_LOG(ERROR, "Failed to raid info enum");
        return 0;
    }
    SpaceListPtr spaces(raw);
    for (SPACE_INFO* space = spaces.get(); space != nullptr; space = space->next) {
        if ((space->spaceStatus & kCrashedMask) == 0) {
            continue;
        }
        HA_LOG(NOTICE, "Delete crash space %s:%d:%d", space->szPath,
               static_cast<int>(space->spaceType), static_cast<int>(space->spaceStatus));
        // SSD spaces have their own removal and skip the metadata and DRBD steps below.
        if (space->spaceType == QUEL_SPACE_TYPE_SSD) {
            HARemoveSSDSpace(space->szPath);
            continue;
        }
        // A failed deletion does not end the space's turn: its metadata and DRBD setup are still
        // taken down.
        if (QUELSpaceDelete(space->szPath) != 0) {
            HA_LOG(ERROR, "Fail to delete space %s", space->szPath);
        }
        // When the space's path is also its pool path, the metadata is left alone.
        if (Field(space->szPath) != Field(space->szPoolPath)) {
            QUELSpaceMetaRemove(space->szPath);
        }
        // The resource is stopped while its setting still exists; the setting goes afterwards.
        QUELDrbdStop(space);
        QUELDrbdRemoveSetting(space);
    }
    // Runs once after the loop, even when no space was crashed, but not after a failed
    // enumeration.
    QUELRAIDStripeCacheTune();
    return 0;
}
