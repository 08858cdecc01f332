// Storage library stand-in: one RAID record by its path, and the changes of an array's members
// and size in ".platform/storage.json", each journalled in ".platform/storage.log".
#include <string.h>

#include <string>

#include "common/state_file_internal.h"
#include "quelplatform/qlibc.h"
#include "quelplatform/storage.h"
#include "storage/storage_internal.h"

namespace quelstorage {

// Counts the disks that hold data and multiplies by the member size. With members of 100, four
// disks give 300 at level 5, 200 at level 6 and 400 at level 0. Level 10 halves the count,
// rounding down. Too few disks or a level without a case give 0.
unsigned long long LevelSize(unsigned level, unsigned disks, unsigned long long member) {
    unsigned data = 0;
    switch (level) {
        case QUEL_RAID_LEVEL_1:
        case QUEL_RAID_LEVEL_BASIC:
            data = disks >= 1 ? 1 : 0;
            break;
        case QUEL_RAID_LEVEL_0:
        case QUEL_RAID_LEVEL_JBOD:
            data = disks;
            break;
        case QUEL_RAID_LEVEL_5:
            data = disks >= 2 ? disks - 1 : 0;
            break;
        case QUEL_RAID_LEVEL_6:
            data = disks >= 3 ? disks - 2 : 0;
            break;
        case QUEL_RAID_LEVEL_10:
            data = disks / 2;
            break;
        default:
            break;
    }
    // Sizes past 64 bits are no sizes of this world: they stay at the largest.
    if (data != 0 && member > ~0ull / data) {
        return ~0ull;
    }
    return member * data;
}

}  // namespace quelstorage

namespace {

using quelstorage::Found;
using state_file::Member;

// Null is tested before the text is read. The length must leave room for the NUL in a record's
// path field.
bool ValidArray(const char* array) {
    return array != nullptr && strncmp(array, "/dev/md", 7) == 0 &&
           strlen(array) < sizeof(RAID_INFO::szPath);
}

// The array's entry, to change: kYes with it, kNo (QUEL_STORAGE_ERR_NOT_FOUND set), kMalformed
// (QLIBC_ERR_FILE set).
Found MutableArray(Json::Value& state, const std::string& dev, quelstorage::Array& array,
                   Json::Value*& entry) {
    entry = nullptr;
    const Found found = quelstorage::FindArray(state, dev, array);
    if (found == Found::kNo) {
        QUELSTORAGE_ERROR(QUEL_STORAGE_ERR_NOT_FOUND);
    } else if (found == Found::kMalformed) {
        QUELSTORAGE_ERROR(QLIBC_ERR_FILE);
    } else {
        // The entry points into the state itself, so writes through it change the state being
        // edited. It is taken only after the array was found, because operator[] would create an
        // entry for an unknown path.
        entry = &state["raids"][dev];
    }
    return found;
}

}  // namespace

extern "C" {

// Gives 0 with a new record, which the caller releases with RAIDInfoFree, or -1 with the output
// null. The output is cleared before the arguments are checked, so it is defined even when the
// array's path is refused.
int RAIDInfoGet(const char* array, struct _tag_raid_info_list_** raid) {
    if (raid != nullptr) {
        *raid = nullptr;
    }
    if (!ValidArray(array) || raid == nullptr) {
        QUELSTORAGE_ERROR(QLIBC_ERR_INVALID);
        return -1;
    }
    Json::Value state;
    if (!quelstorage::LoadState(state)) {
        return -1;
    }
    RAID_INFO* record = nullptr;
    switch (quelstorage::MakeRaidRecord(state, array, record)) {
        case Found::kYes:
            *raid = record;
            return 0;
        case Found::kNo:
            QUELSTORAGE_ERROR(QUEL_STORAGE_ERR_NOT_FOUND);
            return -1;
        case Found::kMalformed:
            break;
    }
    QUELSTORAGE_ERROR(QLIBC_ERR_FILE);
    return -1;
}

void RAIDInfoFree(struct _tag_raid_info_list_* raid) {
    // A single record is released in the same way as a list of them.
    RAIDListFree(raid);
}

// The member is matched by its exact device path, so it must be written as the state has it. The
// flags have no effect on the change and are only journalled.
int RAIDRemoveDisk(const char* array, const char* member, int flags) {
    if (!ValidArray(array) || member == nullptr || *member != '/') {
        QUELSTORAGE_ERROR(QLIBC_ERR_INVALID);
        return -1;
    }
    const std::string dev = array;
    const std::string target = member;
    const bool done =
        quelstorage::ChangeState("RAIDRemoveDisk", [&](Json::Value& state, Json::Value& journal) {
            quelstorage::Array found;
            Json::Value* entry = nullptr;
            if (MutableArray(state, dev, found, entry) != Found::kYes) {
                return false;
            }
            unsigned level = 0;
            unsigned status = 0;
            // Both members are checked before the entry is touched, so a malformed array is
            // refused with nothing changed.
            if (!quelstorage::UnsignedMember(*entry, "level", level) ||
                !quelstorage::UnsignedMember(*entry, "status", status)) {
                QUELSTORAGE_ERROR(QLIBC_ERR_FILE);
                return false;
            }
            Json::Value kept(Json::arrayValue);
            bool removed = false;
            bool wasWorking = false;
            unsigned working = 0;
            for (size_t i = 0; i < found.members.size(); ++i) {
                const quelstorage::ArrayMember& m = found.members[i];
                // Only the first member with this path is dropped; a second one with the same path
                // would be kept and counted.
                if (!removed && m.dev == target) {
                    removed = true;
                    wasWorking = (m.status & QUEL_RAID_MEMBER_WORKING) != 0;
                    continue;
                }
                // The original JSON value is copied, not rebuilt from the parsed member, so
                // details that the parsed form does not carry survive. This relies on
                // found.members having the same order and length as the JSON array.
                kept.append((*entry)["members"][static_cast<Json::ArrayIndex>(i)]);
                working += (m.status & QUEL_RAID_MEMBER_WORKING) != 0 ? 1 : 0;
            }
            if (!removed) {
                QUELSTORAGE_ERROR(QUEL_STORAGE_ERR_NOT_FOUND);
                return false;
            }
            (*entry)["members"] = kept;
            // A stored count would still include the member just removed, so it is dropped, while
            // the active count is written anew from the members kept.
            entry->removeMember("disk_count");
            (*entry)["active_disk_count"] = working;
            // Taking out a member that was not working leaves the status as it was. Otherwise the
            // level decides: a level 1 array with two working members keeps one and becomes
            // degraded, while a level 0 array becomes crashed.
            if (wasWorking) {
                const bool redundant = level == QUEL_RAID_LEVEL_1 || level == QUEL_RAID_LEVEL_5 ||
                                       level == QUEL_RAID_LEVEL_6 || level == QUEL_RAID_LEVEL_10;
                (*entry)["status"] =
                    redundant && working > 0 ? QUEL_RAID_STATUS_DEGRADED : QUEL_RAID_STATUS_CRASHED;
            }
            journal["raid"] = dev;
            journal["member"] = target;
            journal["flags"] = flags;
            return true;
        });
    return done ? 0 : -1;
}

// Takes the new size of each member in KiB, not the size of the whole array. Only the recorded
// sizes change; the members and the status stay as they are.
int RAIDExpand(const char* array, unsigned long long sizeKiB) {
    // The upper limit is the largest value that can be shifted left by 10 without losing bits, so
    // the conversion to bytes below cannot wrap.
    if (!ValidArray(array) || sizeKiB == 0 || sizeKiB > (~0ull >> 10)) {
        QUELSTORAGE_ERROR(QLIBC_ERR_INVALID);
        return -1;
    }
    const std::string dev = array;
    // From here on the size is in bytes, the unit it is compared and stored in: 1024 KiB become
    // 1048576.
    const unsigned long long member = sizeKiB << 10;
    const bool done =
        quelstorage::ChangeState("RAIDExpand", [&](Json::Value& state, Json::Value& journal) {
            quelstorage::Array found;
            Json::Value* entry = nullptr;
            if (MutableArray(state, dev, found, entry) != Found::kYes) {
                return false;
            }
            unsigned level = 0;
            // Starts from the number of members present, before the entry's own designed count is
            // read into it.
            unsigned designed = static_cast<unsigned>(found.members.size());
            unsigned long long present = 0;
            if (!quelstorage::UnsignedMember(*entry, "level", level) ||
                !quelstorage::UnsignedMember(*entry, "designed_disk_count", designed) ||
                !quelstorage::Unsigned64Member(*entry, "min_member_size", present)) {
                QUELSTORAGE_ERROR(QLIBC_ERR_FILE);
                return false;
            }
            // Members may not shrink. An equal size passes and recomputes the array's size from
            // the level and the disk count.
            if (member < present) {
                QUELSTORAGE_ERROR(QLIBC_ERR_INVALID);
                return false;
            }
            // The designed count is used, not the members present, so an array that has lost a
            // disk keeps its full size: level 5 designed for four disks counts three data disks
            // even with three members left.
            const unsigned long long size = quelstorage::LevelSize(level, designed, member);
            (*entry)["min_member_size"] = static_cast<Json::UInt64>(member);
            (*entry)["size"] = static_cast<Json::UInt64>(size);
            journal["raid"] = dev;
            journal["size_kib"] = static_cast<Json::UInt64>(sizeKiB);
            journal["size"] = static_cast<Json::UInt64>(size);
            return true;
        });
    return done ? 0 : -1;
}

}  // extern "C"
