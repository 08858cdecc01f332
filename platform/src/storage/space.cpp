// Storage library stand-in: the space records of the node, answered from the "spaces" of
// ".platform/storage.json": one space, the enumeration by type, an empty record, a space's UUID.
#include <stdlib.h>
#include <string.h>

#include <limits.h>

#include <string>

#include "common/state_file_internal.h"
#include "quelplatform/qlibc.h"
#include "quelplatform/storage.h"
#include "storage/storage_internal.h"

namespace {

using quelstorage::Found;

// The last name of a path ("/dev/vg1" gives "vg1").
std::string LastName(const std::string& path) {
    // A path without a slash is its own last name, and one that ends in a slash gives an empty
    // name.
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The volume group of a space: its "vg" ({"name", "path"}; null: none), or, when it names none,
// the group of a pool (its own path), or of the pool (a space of type 4) that holds it.
bool VolumeGroup(const Json::Value& state, const std::string& path, unsigned type,
                 const std::string& pool, const Json::Value& entry, VG_INFO& vg, bool& has) {
    // The return value and has answer different questions: false means a malformed group, while
    // true with has false means that the space simply has none. The caller must look at both
    // before it uses vg.
    memset(&vg, 0, sizeof(vg));
    has = false;
    const Json::Value* given = state_file::Member(entry, "vg");
    std::string name;
    std::string vgPath;
    if (given != nullptr) {
        // An explicit null ends the search here, so even a pool with "vg" null has no group.
        if (given->isNull()) {
            return true;
        }
        if (!given->isObject() ||
            !quelstorage::TextMember(*given, "name", sizeof(vg.szName) - 1, name) ||
            !quelstorage::TextMember(*given, "path", sizeof(vg.szPath) - 1, vgPath)) {
            return false;
        }
    } else if (type == QUEL_SPACE_TYPE_POOL) {
        // The pool "/dev/vg1" gets the group path "/dev/vg1", and below the name "vg1".
        vgPath = path;
    } else if (!pool.empty() && pool != path) {
        // The space's own path was ruled out above, so a space that names itself as its pool does
        // not look itself up. The pointer stays null when there is no usable section, and the test
        // below covers that.
        const Json::Value* spaces = nullptr;
        quelstorage::Section(state, "spaces", spaces);
        const Json::Value* poolEntry =
            spaces != nullptr ? spaces->find(pool.data(), pool.data() + pool.size()) : nullptr;
        // An entry without a "type" counts as a volume, so it does not pass for a pool. A holder
        // that is missing or is not a pool means no group, not an error.
        unsigned poolType = QUEL_SPACE_TYPE_VOLUME;
        if (poolEntry == nullptr || !poolEntry->isObject() ||
            !quelstorage::UnsignedMember(*poolEntry, "type", poolType) ||
            poolType != QUEL_SPACE_TYPE_POOL) {
            return true;
        }
        vgPath = pool;
    } else {
        return true;
    }
    // This also serves a "vg" that gives only a path: {"path": "/dev/vg2"} gets the name "vg2".
    if (name.empty()) {
        name = LastName(vgPath);
    }
    // TextMember has bounded only the texts that came from "vg". A path taken from the space or
    // its pool, and a name cut from a path, are measured here against the group's own fields, with
    // room for the terminator.
    if (name.size() >= sizeof(vg.szName) || vgPath.size() >= sizeof(vg.szPath)) {
        return false;
    }
    state_file::CopyField(vg.szName, sizeof(vg.szName), name);
    state_file::CopyField(vg.szPath, sizeof(vg.szPath), vgPath);
    has = true;
    return true;
}

// Fills the record from the space's entry (its arrays from "raids"); false when the entry is
// malformed, names an array the node does not have, or memory runs out.
bool ReadSpace(const Json::Value& state, const std::string& path, const Json::Value& entry,
               SPACE_INFO& info) {
    // The work goes in two steps: all plain members are read into locals and checked, and only
    // then is the record written. On false nothing allocated hangs from the record, which lets
    // MakeSpaceRecord drop it with a plain free.
    if (!entry.isObject()) {
        return false;
    }
    // The values set here are the answers for absent keys: the reference path is the space's own
    // path, the type is a volume and the status value is 1.
    std::string reference = path;
    std::string pool;
    std::string under;
    std::string raidPath;
    std::string uuid;
    unsigned type = QUEL_SPACE_TYPE_VOLUME;
    unsigned long long size = 0;
    unsigned flags = 0;
    unsigned stateNumber = 0;
    unsigned raidState = 0;
    unsigned devType = 0;
    unsigned classCode = 0;
    unsigned containerType = 0;
    unsigned redundant = 0;
    int groupLimit = 0;
    unsigned kindFlags = 0;
    unsigned statusValue = 1;
    unsigned actionCode = 0;
    // Each text limit is the field size less one, for the terminator, so the copies below cannot
    // cut a text short. The group limit goes through IntMember with the range 0 to INT_MAX because
    // its field is signed.
    if (!quelstorage::TextMember(entry, "reference_path", sizeof(info.szReferencePath) - 1,
                                 reference) ||
        !quelstorage::TextMember(entry, "pool_path", sizeof(info.szPoolPath) - 1, pool) ||
        !quelstorage::TextMember(entry, "under_dev", sizeof(info.szUnderDevPath) - 1, under) ||
        !quelstorage::TextMember(entry, "raid_path", sizeof(info.szRaidPath) - 1, raidPath) ||
        !quelstorage::TextMember(entry, "uuid", sizeof(info.szUUID) - 1, uuid) ||
        !quelstorage::UnsignedMember(entry, "type", type) ||
        !quelstorage::Unsigned64Member(entry, "size", size) ||
        !quelstorage::UnsignedMember(entry, "status_flags", flags) ||
        !quelstorage::UnsignedMember(entry, "state", stateNumber) ||
        !quelstorage::UnsignedMember(entry, "raid_state", raidState) ||
        !quelstorage::UnsignedMember(entry, "dev_type", devType) ||
        !quelstorage::UnsignedMember(entry, "class_code", classCode) ||
        !quelstorage::UnsignedMember(entry, "container_type", containerType) ||
        !quelstorage::UnsignedMember(entry, "redundant_disks", redundant) ||
        !quelstorage::IntMember(entry, "raid_group_limit", 0, INT_MAX, groupLimit) ||
        !quelstorage::UnsignedMember(entry, "kind_flags", kindFlags) ||
        !quelstorage::UnsignedMember(entry, "status_value", statusValue) ||
        !quelstorage::UnsignedMember(entry, "action_code", actionCode)) {
        return false;
    }
    VG_INFO vg;
    bool hasVg = false;
    // This has to come after the members above, since the type and the pool path decide which
    // group applies.
    if (!VolumeGroup(state, path, type, pool, entry, vg, hasVg)) {
        return false;
    }
    const Json::Value* raids = state_file::Member(entry, "raids");
    if (raids != nullptr && !raids->isArray()) {
        return false;
    }
    state_file::CopyField(info.szPath, sizeof(info.szPath), path);
    state_file::CopyField(info.szReferencePath, sizeof(info.szReferencePath), reference);
    state_file::CopyField(info.szPoolPath, sizeof(info.szPoolPath), pool);
    state_file::CopyField(info.szUnderDevPath, sizeof(info.szUnderDevPath), under);
    state_file::CopyField(info.szRaidPath, sizeof(info.szRaidPath), raidPath);
    state_file::CopyField(info.szUUID, sizeof(info.szUUID), uuid);
    info.spaceType = type;
    info.ullDevSize = size;
    info.spaceStatus = flags;
    info.spaceState = stateNumber;
    info.raidState = raidState;
    info.devType = devType;
    info.classCode = classCode;
    info.cnrType = containerType;
    info.cRedundantDisk = redundant;
    info.raidGroupLimitNum = groupLimit;
    info.kindFlags = kindFlags;
    info.statusValue = statusValue;
    info.actionCode = actionCode;
    // The pointers are cleared before the first allocation, so a failure further down finds either
    // null or something it owns.
    info.pVgInfo = nullptr;
    info.raidList = nullptr;
    info.next = nullptr;
    if (hasVg) {
        // The group is gathered in a local first and allocated only when there is one; a null
        // pVgInfo is how the record says that the space has no group.
        info.pVgInfo = static_cast<VG_INFO*>(calloc(1, sizeof(VG_INFO)));
        if (info.pVgInfo == nullptr) {
            return false;
        }
        *info.pVgInfo = vg;
    }
    if (raids == nullptr) {
        return true;
    }
    // The arrays are linked in the order in which the entry names them. An array named twice gets
    // two separate records, so freeing the list never meets the same one twice.
    RAID_INFO** tail = &info.raidList;
    for (const Json::Value& dev : *raids) {
        RAID_INFO* record = nullptr;
        if (!dev.isString() ||
            quelstorage::MakeRaidRecord(state, dev.asString(), record) != Found::kYes) {
            // The arrays read so far and the group are both released here and their pointers
            // cleared, because the caller frees only the record itself.
            RAIDListFree(info.raidList);
            info.raidList = nullptr;
            free(info.pVgInfo);
            info.pVgInfo = nullptr;
            return false;
        }
        *tail = record;
        tail = &record->next;
    }
    return true;
}

// The "spaces" section: kYes with it, kNo when the node has none, kMalformed (with the platform
// error set) when it is not an object or the state cannot be read.
Found LoadSpaces(Json::Value& state, const Json::Value*& spaces) {
    // On kYes spaces points into state, so the caller has to keep state alive and unchanged while
    // it uses the section.
    spaces = nullptr;
    if (!quelstorage::LoadState(state)) {
        return Found::kMalformed;
    }
    const Found found = quelstorage::Section(state, "spaces", spaces);
    if (found == Found::kMalformed) {
        QUELSTORAGE_ERROR(QLIBC_ERR_FILE);
    }
    return found;
}

}  // namespace

namespace quelstorage {

// On kYes the caller owns the record and frees it with QUELSpaceInfoFree. kNo covers both a
// missing section and a missing path. No platform error is set in this function; its callers set
// it for kMalformed.
Found MakeSpaceRecord(const Json::Value& state, const std::string& path, SPACE_INFO*& record) {
    record = nullptr;
    const Json::Value* spaces = nullptr;
    const Found found = Section(state, "spaces", spaces);
    if (found != Found::kYes) {
        return found;
    }
    const Json::Value* entry = spaces->find(path.data(), path.data() + path.size());
    if (entry == nullptr) {
        return Found::kNo;
    }
    SPACE_INFO* r = static_cast<SPACE_INFO*>(calloc(1, sizeof(SPACE_INFO)));
    if (r == nullptr || !ReadSpace(state, path, *entry, *r)) {
        // Also reached when calloc failed, as free accepts null.
        free(r);
        return Found::kMalformed;
    }
    record = r;
    return Found::kYes;
}

}  // namespace quelstorage

extern "C" {

// Returns 1 with a record, 0 when the node has no such space, or -1 with the error set. The
// pointer is cleared before the other arguments are checked, so a caller never finds an old value
// in it after a failure.
int QUELSpaceInfoGet(const char* path, struct _space_info_** info) {
    if (info != nullptr) {
        *info = nullptr;
    }
    // The path must fit the record's field with its terminator: a field of n bytes takes at most n
    // - 1 characters.
    if (path == nullptr || *path == '\0' || info == nullptr ||
        strlen(path) >= sizeof(SPACE_INFO::szPath)) {
        QUELSTORAGE_ERROR(QLIBC_ERR_INVALID);
        return -1;
    }
    Json::Value state;
    if (!quelstorage::LoadState(state)) {
        return -1;
    }
    SPACE_INFO* record = nullptr;
    switch (quelstorage::MakeSpaceRecord(state, path, record)) {
        case Found::kYes:
            *info = record;
            return 1;
        case Found::kNo:
            return 0;
        case Found::kMalformed:
            break;
    }
    QUELSTORAGE_ERROR(QLIBC_ERR_FILE);
    return -1;
}

// The mask is a set of type bits. A pool, type 4, is listed for mask 6 (4 & 6 is 4) and skipped
// for mask 3 (4 & 3 is 0). Returns the number of spaces listed, or -1 with a null list.
int QUELSpaceInfoEnum(unsigned int typeMask, struct _space_info_** list) {
    if (list == nullptr) {
        QUELSTORAGE_ERROR(QLIBC_ERR_INVALID);
        return -1;
    }
    *list = nullptr;
    Json::Value state;
    const Json::Value* spaces = nullptr;
    const Found found = LoadSpaces(state, spaces);
    if (found == Found::kNo) {
        return 0;
    }
    if (found == Found::kMalformed) {
        // LoadSpaces has already set the platform error.
        return -1;
    }
    int count = 0;
    SPACE_INFO** tail = list;
    for (const std::string& path : spaces->getMemberNames()) {
        SPACE_INFO* record = nullptr;
        // The record is built before its type is known, so one malformed space fails the
        // enumeration even when the mask would have skipped it.
        if (path.size() >= sizeof(SPACE_INFO::szPath) ||
            quelstorage::MakeSpaceRecord(state, path, record) != Found::kYes) {
            QUELSpaceInfoFree(*list);
            *list = nullptr;
            QUELSTORAGE_ERROR(QLIBC_ERR_FILE);
            return -1;
        }
        if ((record->spaceType & typeMask) == 0) {
            // The record is not linked yet and its next is null, so this frees it alone.
            QUELSpaceInfoFree(record);
            continue;
        }
        *tail = record;
        tail = &record->next;
        // The count stops at INT_MAX to avoid overflow, while the list itself goes on.
        if (count < INT_MAX) {
            ++count;
        }
    }
    return count;
}

// The zeroed record has null pointers, so QUELSpaceInfoFree can take it as it is. Returns null
// when memory runs out.
struct _space_info_* QUELSpaceInfoAlloc(void) {
    return static_cast<SPACE_INFO*>(calloc(1, sizeof(SPACE_INFO)));
}

// Frees the whole chain from this record on, with the arrays and the group of each; null is
// allowed. To free one record out of a list, its next must be cleared first.
void QUELSpaceInfoFree(struct _space_info_* info) {
    while (info != nullptr) {
        struct _space_info_* next = info->next;
        RAIDListFree(info->raidList);
        free(info->pVgInfo);
        free(info);
        info = next;
    }
}

// The whole record is built to get at the UUID, so a malformed array or group of the space fails
// this call too.
int QUELSpaceUUIDGet(const char* path, char* buffer, int size) {
    if (path == nullptr || *path == '\0' || buffer == nullptr || size < 1) {
        QUELSTORAGE_ERROR(QLIBC_ERR_INVALID);
        return -1;
    }
    Json::Value state;
    if (!quelstorage::LoadState(state)) {
        return -1;
    }
    SPACE_INFO* record = nullptr;
    const Found found = quelstorage::MakeSpaceRecord(state, path, record);
    if (found == Found::kMalformed) {
        QUELSTORAGE_ERROR(QLIBC_ERR_FILE);
        return -1;
    }
    // On kNo the record is null; testing that first keeps the UUID from being read through it. A
    // space without a UUID is answered in the same way as a missing one.
    if (found == Found::kNo || record->szUUID[0] == '\0') {
        QUELSpaceInfoFree(record);
        QUELSTORAGE_ERROR(QUEL_STORAGE_ERR_NOT_FOUND);
        return -1;
    }
    // The copy has to come before the free, since szUUID lies inside the record.
    const bool copied = state_file::CopyWhole(record->szUUID, buffer, size);
    QUELSpaceInfoFree(record);
    return copied ? 0 : -1;
}

}  // extern "C"
