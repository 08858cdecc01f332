// Storage library stand-in: the repair of a space's SSD cache (new SSDs join the array of its SSD
// space, in place of the members that do not work), journalled in ".platform/storage.log", and
// the storage manager's action log entry of that repair.
#include <string.h>

#include <string>
#include <vector>

#include <json/json.h>

#include "common/state_file_internal.h"
#include "hacore/hacore_internal.h"
#include "quelplatform/qlibc.h"
#include "quelplatform/quelenv.h"
#include "quelplatform/storage.h"
#include "storage/storage_internal.h"

namespace {

using quelstorage::Found;
using state_file::Member;

// The data partition of a disk, the one an SSD gives to its cache array.
constexpr int kDataPartition = 3;

// Sets the storage error and yields false, so a check can report its code and leave in one
// statement.
bool Fail(unsigned code) {
    QUELSTORAGE_ERROR(code);
    return false;
}

// The SSD space of the configuration that caches the space of that path (and reference path).
bool CacheArray(const Json::Value& state, const std::string& path, const std::string& reference,
                std::string& array) {
    const Json::Value* entries = Member(state, "flashcaches");
    if (entries == nullptr) {
        return Fail(QUEL_STORAGE_ERR_NOT_FOUND);
    }
    if (!entries->isArray()) {
        return Fail(QLIBC_ERR_FILE);
    }
    // The first entry in file order that matches both paths and has a text "ssd_space_path" wins.
    // A matching entry without that text is passed over, so the search can still end in NOT_FOUND.
    // An entry that is no object fails the lookup, but only when it stands before the match.
    for (const Json::Value& c : *entries) {
        if (!c.isObject()) {
            return Fail(QLIBC_ERR_FILE);
        }
        const Json::Value* ssd = Member(c, "ssd_space_path");
        if (quelstorage::TextIs(c, "space_path", path) &&
            quelstorage::TextIs(c, "reference_path", reference) && ssd != nullptr &&
            ssd->isString()) {
            array = ssd->asString();
            return true;
        }
    }
    return Fail(QUEL_STORAGE_ERR_NOT_FOUND);
}

// Works in two halves: it first follows the path to its SSD space and that space's first array,
// then rebuilds the array's member list from the working members plus the new disks. A false
// return tells ChangeState that the change failed. The journal is filled only at the end, once
// nothing can be refused any more.
bool Repair(Json::Value& state, Json::Value& journal, const std::string& path,
            const std::string& reference, const std::vector<std::string>& disks) {
    Json::Value* space = nullptr;
    if (!quelstorage::MutableSpace(state, path, space)) {
        return false;
    }
    if (space == nullptr) {
        return Fail(QUEL_STORAGE_ERR_NOT_FOUND);
    }
    std::string ssd;
    if (!CacheArray(state, path, reference, ssd)) {
        return false;
    }
    Json::Value* ssdSpace = nullptr;
    if (!quelstorage::MutableSpace(state, ssd, ssdSpace)) {
        return false;
    }
    std::vector<std::string> arrays;
    // The two failures share a branch but not a code: a missing SSD space is NOT_FOUND, while a
    // space whose arrays cannot be read is a file error. The null test has to come first, as
    // SpaceArrays takes the dereferenced space.
    if (ssdSpace == nullptr || !quelstorage::SpaceArrays(*ssdSpace, arrays)) {
        return Fail(ssdSpace == nullptr ? QUEL_STORAGE_ERR_NOT_FOUND : QLIBC_ERR_FILE);
    }
    quelstorage::Array array;
    if (arrays.empty()) {
        return Fail(QUEL_STORAGE_ERR_NOT_FOUND);
    }
    // Only the first array of the SSD space is repaired; further ones are left as they are.
    switch (quelstorage::FindArray(state, arrays[0], array)) {
        case Found::kYes:
            break;
        case Found::kNo:
            return Fail(QUEL_STORAGE_ERR_NOT_FOUND);
        case Found::kMalformed:
            return Fail(QLIBC_ERR_FILE);
    }
    Json::Value& raid = state["raids"][arrays[0]];
    // Taken before the loop below drops any member, so the starting value counts the failed SSDs
    // too. Counting after the loop would make a shrunken array look complete.
    unsigned designed = static_cast<unsigned>(array.members.size());
    if (!quelstorage::UnsignedMember(raid, "designed_disk_count", designed)) {
        return Fail(QLIBC_ERR_FILE);
    }
    // The members that do not work make room for the new ones (a failed SSD may come back); the
    // designed count stays.
    Json::Value members(Json::arrayValue);
    for (const quelstorage::ArrayMember& m : array.members) {
        // The status is a set of bits, so a member with further bits beside the working one is
        // kept, and its whole status is carried over. The entry is built anew from "dev" and
        // "status" alone.
        if ((m.status & QUEL_RAID_MEMBER_WORKING) != 0) {
            Json::Value kept(Json::objectValue);
            kept["dev"] = m.dev;
            kept["status"] = m.status;
            members.append(kept);
        }
    }
    // Stored before the new disks are checked, because InAnyArray below is given this state. With
    // the old list still in place, a failed SSD named for its own array would count as used and be
    // refused.
    raid["members"] = members;
    std::vector<std::string> added;
    for (const std::string& disk : disks) {
        quelstorage::Disk found;
        const Json::Value* entry = nullptr;
        const Found known = quelstorage::FindDiskByName(state, disk, found, entry);
        if (known == Found::kMalformed) {
            return Fail(QLIBC_ERR_FILE);
        }
        bool used = false;
        // The disk has to be named by the very "dev" of its record; a name that leads to a record
        // with another "dev" is refused like an unknown disk.
        if (known == Found::kNo || found.dev != disk) {
            return Fail(QLIBC_ERR_INVALID);
        }
        if (!quelstorage::InAnyArray(state, disk, used)) {
            return Fail(QLIBC_ERR_FILE);
        }
        const std::string member = quelstorage::PartitionPath(disk, kDataPartition);
        bool twice = false;
        // The new members enter the state only after this loop, so InAnyArray cannot notice a disk
        // that the list names twice. Comparing with the partitions collected so far does: for the
        // list A, A the second pass finds A's partition in "added" and the repair is refused.
        for (const std::string& a : added) {
            twice = twice || a == member;
        }
        if (used || twice) {
            return Fail(QLIBC_ERR_INVALID);
        }
        added.push_back(member);
    }
    // Joined only after the whole list has passed, as working members from the start.
    for (const std::string& member : added) {
        Json::Value joined(Json::objectValue);
        joined["dev"] = member;
        joined["status"] = QUEL_RAID_MEMBER_WORKING;
        members.append(joined);
    }
    const unsigned working = members.size();
    raid["members"] = members;
    raid.removeMember("disk_count");
    raid["designed_disk_count"] = designed;
    raid["active_disk_count"] = working;
    raid["build_status"] = 0;
    // With 2 designed members, one failed and one new disk, 1 kept + 1 added = 2 gives NORMAL.
    // With 3 designed, two failed and one new disk, the result is 2 of 3, hence DEGRADED.
    raid["status"] = working >= designed
                         ? QUEL_RAID_STATUS_NORMAL
                         : (working > 0 ? QUEL_RAID_STATUS_DEGRADED : QUEL_RAID_STATUS_CRASHED);
    journal["path"] = path;
    journal["reference_path"] = reference;
    journal["raid"] = arrays[0];
    Json::Value list(Json::arrayValue);
    // The journal names the disks as the caller gave them, while the array's members are their
    // partitions.
    for (const std::string& disk : disks) {
        list.append(disk);
    }
    journal["disks"] = list;
    return true;
}

bool Terminated(const char* field, size_t size) {
    return memchr(field, '\0', size) != nullptr;
}

}  // namespace

extern "C" {

int QUELVSpaceWrapperRepairFCache(const VSPACE_FCACHE_REPAIR_INPUT* input, int reserved1,
                                  int reserved2) {
    // The order matters: the pointers are tested before anything is read through them. Both path
    // fields have a fixed size and become std::string below, which reads up to the NUL, so a field
    // without one is refused here. An empty disk list is refused as well.
    if (input == nullptr || input->pSpace == nullptr || reserved1 != 0 || reserved2 != 0 ||
        input->reserved != 0 || QLIBCSzListCount(input->pDiskList) < 1 ||
        !Terminated(input->pSpace->szPath, sizeof(input->pSpace->szPath)) ||
        !Terminated(input->szReferencePath, sizeof(input->szReferencePath))) {
        QUELSTORAGE_ERROR(QLIBC_ERR_INVALID);
        return -1;
    }
    std::vector<std::string> disks;
    for (int i = 0; i < QLIBCSzListCount(input->pDiskList); ++i) {
        const char* disk = QLIBCSzListGet(input->pDiskList, i);
        // Every disk must be an absolute path. The list is copied and checked in full before
        // ChangeState is called, so a bad name never starts a change.
        if (disk == nullptr || disk[0] != '/') {
            QUELSTORAGE_ERROR(QLIBC_ERR_INVALID);
            return -1;
        }
        disks.emplace_back(disk);
    }
    const std::string path = input->pSpace->szPath;
    const std::string reference = input->szReferencePath;
    const bool done = quelstorage::ChangeState(
        "QUELVSpaceWrapperRepairFCache", [&](Json::Value& state, Json::Value& journal) {
            return Repair(state, journal, path, reference, disks);
        });
    return done ? 0 : -1;
}

}  // extern "C"

namespace QUEL {
namespace KWS {
namespace STORAGE_MANAGER {

// Appends one JSON line per call. The outcome belongs to stage 2 only, so a stage 1 entry has no
// "success" member, whatever the argument says.
int ActionLog::RepairFlashcache(int stage, bool success, const std::string& ssdId,
                                const QLIBSZLIST* disks) {
    if (stage != 1 && stage != 2) {
        return -1;
    }
    // Building the JSON and the strings can throw, for instance when memory runs out; the caller
    // gets -1 instead of an exception.
    try {
        Json::Value entry(Json::objectValue);
        entry["action"] = "RepairFlashcache";
        entry["stage"] = stage;
        if (stage == 2) {
            entry["success"] = success;
        }
        entry["space_id"] = ssdId;
        Json::Value list(Json::arrayValue);
        const int count = QLIBCSzListCount(disks);
        for (int i = 0; i < count; ++i) {
            const char* disk = QLIBCSzListGet(disks, i);
            if (disk != nullptr) {
                list.append(disk);
            }
        }
        entry["disks"] = list;
        Json::StreamWriterBuilder builder;
        // An empty indentation makes the writer put the whole entry on one line, so that the
        // newline added below ends exactly one entry.
        builder["indentation"] = "";
        return hacore::AppendWhole(quelenv::PlatformPath("storage_actions.log"),
                                   Json::writeString(builder, entry) + "\n")
                   ? 0
                   : -1;
    } catch (...) {
        return -1;
    }
}

}  // namespace STORAGE_MANAGER
}  // namespace KWS
}  // namespace QUEL
