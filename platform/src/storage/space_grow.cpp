// Storage library stand-in: spaces that grow or come into being on what the node has: a volume or
// LUN deployed on an unused RAID, growth into unallocated room (and its estimate), and disks added
// to a space's arrays (expansion, a mirror's new disk, a repair), in ".platform/storage.json",
// each journalled in ".platform/storage.log".
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "common/state_file_internal.h"
#include "quelplatform/qlibc.h"
#include "quelplatform/quelenv.h"
#include "quelplatform/storage.h"
#include "quelplatform/storage_expand.h"
#include "storage/storage_internal.h"

namespace {

using quelstorage::Found;
using state_file::Member;

// The data partition of a disk, which joins an array.
const int kDataPartition = 3;

// A text field of a record as a string, read to its terminator or the field's end.
std::string Field(const char* field, size_t size) {
    const void* end = memchr(field, '\0', size);
    return std::string(field, end == nullptr ? size : static_cast<const char*>(end) - field);
}

// Always returns false, so a caller can record the error and give up in one return statement.
bool Fail(unsigned code) {
    QUELSTORAGE_ERROR(code);
    return false;
}

// The space's entry with its type, pool and arrays; false with the error set.
struct SpaceView {
    // Points into the caller's state document and not at a copy, so what is written through it
    // becomes part of the state.
    Json::Value* entry = nullptr;
    unsigned type = QUEL_SPACE_TYPE_VOLUME;
    std::string pool;
    // In bytes, as are the array sizes; requests that speak of megabytes are shifted left by 20
    // before they are compared with it.
    unsigned long long size = 0;
    // Keys into the state's "raids" section. The order matters: AddDisks takes the level of new
    // arrays from the first one, which is also the default receiver of disks.
    std::vector<std::string> arrays;
};

// Tells two failures apart: a space that is not in the state gives QUEL_STORAGE_ERR_NOT_FOUND,
// while an entry with a field that does not read gives QLIBC_ERR_FILE. The view is complete only
// after true.
bool ViewSpace(Json::Value& state, const std::string& path, SpaceView& view) {
    if (!quelstorage::MutableSpace(state, path, view.entry)) {
        return false;
    }
    if (view.entry == nullptr) {
        return Fail(QUEL_STORAGE_ERR_NOT_FOUND);
    }
    if (!quelstorage::UnsignedMember(*view.entry, "type", view.type) ||
        !quelstorage::TextMember(*view.entry, "pool_path", sizeof(SPACE_INFO::szPoolPath) - 1,
                                 view.pool) ||
        !quelstorage::Unsigned64Member(*view.entry, "size", view.size) ||
        !quelstorage::SpaceArrays(*view.entry, view.arrays)) {
        return Fail(QLIBC_ERR_FILE);
    }
    return true;
}

// A space on its own arrays, and a pool, carry their own path as pool_path when Create makes them,
// and an unused RAID carries none. All of these count as outside a pool; only a pool_path that
// names another space makes this true.
bool InPool(const SpaceView& view, const std::string& path) {
    return !view.pool.empty() && view.pool != path;
}

// The size of an array entry; false when malformed.
bool ArraySize(const Json::Value& state, const std::string& dev, unsigned long long& size) {
    // Cleared before anything can fail, so the caller has a 0 and not an old value if the entry is
    // missing.
    size = 0;
    const Json::Value* raids = Member(state, "raids");
    const Json::Value* entry =
        raids != nullptr ? raids->find(dev.data(), dev.data() + dev.size()) : nullptr;
    // An array that a space names but "raids" does not hold is treated like a malformed one: the
    // state contradicts itself.
    return entry != nullptr && entry->isObject() &&
           quelstorage::Unsigned64Member(*entry, "size", size);
}

// What the arrays of a space on its own arrays would hold after an expansion, beyond their size.
bool UnallocatedOfArrays(const Json::Value& state, const std::vector<std::string>& arrays,
                         unsigned long long& room) {
    // Adds up, over the arrays, how far size_after_expansion lies above size. With one array of
    // 100 growing to 150 and a second without the field, the room is 50.
    room = 0;
    for (const std::string& dev : arrays) {
        unsigned long long size = 0;
        if (!ArraySize(state, dev, size)) {
            return Fail(QLIBC_ERR_FILE);
        }
        const Json::Value& entry = state["raids"][dev];
        const Json::Value* after = Member(entry, "size_after_expansion");
        unsigned long long grown = 0;
        // An array with no growth pending adds nothing and is no error; only a value that is
        // present but unreadable fails the whole sum.
        if (after == nullptr || after->isNull()) {
            continue;
        }
        if (!quelstorage::Unsigned64Member(entry, "size_after_expansion", grown)) {
            return Fail(QLIBC_ERR_FILE);
        }
        // The comparison comes first because the numbers are unsigned: a later size below the
        // present one would wrap to a huge room instead of giving 0.
        room += grown > size ? grown - size : 0;
    }
    return true;
}

// The disks of one batch of an add-disk request, and whether they make a new array.
struct Batch {
    std::vector<std::string> disks;
    // Set only when the request's flag is exactly 1; any other value lets the disks join an
    // existing array.
    bool createNew = false;
    std::string array;  // the array the disks join; empty: the receiving array
};

// A null list counts as an empty one and succeeds. A negative count or a null item fails, possibly
// with some texts already in out. No error is set here, so each caller reports the failure with
// its own code.
bool ListTexts(const QLIBSZLIST* list, std::vector<std::string>& out) {
    out.clear();
    if (list == nullptr) {
        return true;
    }
    const int count = QLIBCSzListCount(list);
    if (count < 0) {
        return false;
    }
    for (int i = 0; i < count; ++i) {
        const char* text = QLIBCSzListGet(list, i);
        if (text == nullptr) {
            return false;
        }
        out.emplace_back(text);
    }
    return true;
}

// Expansion and migration change the state in the same way; a migration only journals its target
// as well. A repair drops the members that do not work, and leaves the designed disk count and the
// size of the space as they were.
enum class AddMode { kExpand, kMigrate, kRepair };

// The member and its size that a disk of the request gives: its data partition.
bool MemberOf(const Json::Value& state, const std::string& disk, std::string& member,
              unsigned long long& size) {
    // A request names whole disks while arrays hold partitions, so this turns one into the other
    // and refuses disks that may not join. Every failure sets the error, which MakeArray reads
    // back.
    quelstorage::Disk found;
    const Json::Value* entry = nullptr;
    switch (quelstorage::FindDiskByName(state, disk, found, entry)) {
        case Found::kYes:
            break;
        case Found::kNo:
            return Fail(QLIBC_ERR_INVALID);
        case Found::kMalformed:
            return Fail(QLIBC_ERR_FILE);
    }
    // The lookup may succeed by another name, but only the disk's own dev is accepted, because the
    // text given goes on unchanged into the array check and the partition path.
    if (found.dev != disk) {
        return Fail(QLIBC_ERR_INVALID);
    }
    bool used = false;
    // AddDisks and MakeArray store each array before the next group of disks is looked at, so this
    // sees the members placed earlier in the same request too.
    if (!quelstorage::InAnyArray(state, disk, used)) {
        return Fail(QLIBC_ERR_FILE);
    }
    if (used) {
        return Fail(QLIBC_ERR_INVALID);
    }
    std::map<int, quelstorage::Partition> partitions;
    if (!quelstorage::ReadPartitions(*entry, partitions)) {
        return Fail(QLIBC_ERR_FILE);
    }
    const auto data = partitions.find(kDataPartition);
    // A disk without a data partition is still accepted. Its size of 0 means unknown, and the
    // callers leave it out when they look for the smallest member.
    size = data != partitions.end() ? data->second.size : 0;
    member = quelstorage::PartitionPath(disk, kDataPartition);
    return true;
}

// Recomputes an array's counts, status and size after its members changed.
bool Settle(Json::Value& entry, unsigned designed, unsigned long long smallestNew) {
    // Works on the entry in place, so the new member list must already be stored in it. The caller
    // gives the designed count, and 0 as smallestNew when the new members shall not affect the
    // size.
    unsigned level = 0;
    unsigned long long least = 0;
    if (!quelstorage::UnsignedMember(entry, "level", level) ||
        !quelstorage::Unsigned64Member(entry, "min_member_size", least)) {
        return Fail(QLIBC_ERR_FILE);
    }
    unsigned working = 0;
    for (const Json::Value& m : entry["members"]) {
        unsigned status = QUEL_RAID_MEMBER_WORKING;
        if (!quelstorage::UnsignedMember(m, "status", status)) {
            return Fail(QLIBC_ERR_FILE);
        }
        working += (status & QUEL_RAID_MEMBER_WORKING) != 0 ? 1 : 0;
    }
    // A 0 on either side means unknown and never wins. With 400 recorded and a new member of 500
    // the least stays 400; with nothing recorded it becomes 500; with a smallestNew of 0 the
    // recorded value stands.
    if (smallestNew != 0 && (least == 0 || smallestNew < least)) {
        least = smallestNew;
    }
    // A count from before the change would no longer match the members, so it is dropped rather
    // than kept.
    entry.removeMember("disk_count");
    entry["designed_disk_count"] = designed;
    entry["active_disk_count"] = working;
    // With 4 disks designed, 4 working members give normal, 3 give degraded and 0 give crashed.
    entry["status"] = working >= designed
                          ? QUEL_RAID_STATUS_NORMAL
                          : (working > 0 ? QUEL_RAID_STATUS_DEGRADED : QUEL_RAID_STATUS_CRASHED);
    // If no member size is known, an existing size is left as it is rather than overwritten with
    // one computed from 0.
    if (least != 0) {
        entry["min_member_size"] = static_cast<Json::UInt64>(least);
        // The size follows from the designed count and not the working one, so an array keeps its
        // size while it is degraded.
        entry["size"] = static_cast<Json::UInt64>(quelstorage::LevelSize(level, designed, least));
    }
    return true;
}

// The lowest free array number from 2 on.
int FreeArrayNumber(const Json::Value& state) {
    // With md2 and md4 in use the answer is 3; without a "raids" section it is 2. The number is
    // not reserved, so the caller must store its array before it asks again.
    const Json::Value* raids = Member(state, "raids");
    for (int md = 2;; ++md) {
        const std::string dev = quelstorage::ArrayPath(md);
        if (raids == nullptr || raids->find(dev.data(), dev.data() + dev.size()) == nullptr) {
            return md;
        }
    }
}

// Turns the request into batches, then applies them to the state one after another, and at the end
// raises the size of the space if its arrays hold more. A failure in a later batch leaves the
// edits of the earlier ones in the state, so the document may be kept only when this returns true.
bool AddDisks(Json::Value& state, Json::Value& journal, const SPACE_ADDDISK_INPUT& input,
              AddMode mode) {
    const std::string path = Field(input.pSpace->szPath, sizeof(input.pSpace->szPath));
    SpaceView view;
    if (!ViewSpace(state, path, view)) {
        return false;
    }
    std::vector<Batch> batches;
    // Groups take precedence: when they are given, the request's plain disk list is not read.
    // Without them that list becomes a single batch that names no array and so goes to the
    // receiving one.
    if (input.pRaidGroups != nullptr) {
        for (const RAID_GROUP_ADDDISK* g = input.pRaidGroups; g != nullptr; g = g->next) {
            Batch b;
            if (!ListTexts(g->pDiskList, b.disks)) {
                return Fail(QLIBC_ERR_INVALID);
            }
            b.createNew = g->createNew == 1;
            const void* end = memchr(g->szMdPath, '\0', sizeof(g->szMdPath));
            // An unterminated name is refused rather than cut at the field's end, since a cut name
            // could match a different array.
            if (end == nullptr) {
                return Fail(QLIBC_ERR_INVALID);
            }
            b.array.assign(g->szMdPath, static_cast<const char*>(end) - g->szMdPath);
            batches.push_back(b);
        }
    } else {
        Batch b;
        if (!ListTexts(input.pDiskList, b.disks)) {
            return Fail(QLIBC_ERR_INVALID);
        }
        batches.push_back(b);
    }
    // The array for batches that name none: the one the request gives, otherwise the first of the
    // space, or an empty name if the space has no arrays.
    std::string receiving = input.pRaid != nullptr
                                ? Field(input.pRaid->szPath, sizeof(input.pRaid->szPath))
                                : (view.arrays.empty() ? std::string() : view.arrays[0]);
    quelstorage::Array first;
    unsigned level = 0;
    // Arrays made below copy the level of the space's first array. A space without arrays leaves
    // the level at 0.
    if (!view.arrays.empty()) {
        if (quelstorage::FindArray(state, view.arrays[0], first) != Found::kYes ||
            !quelstorage::UnsignedMember(state["raids"][view.arrays[0]], "level", level)) {
            return Fail(QLIBC_ERR_FILE);
        }
    }
    Json::Value added(Json::arrayValue);
    Json::Value made(Json::arrayValue);
    for (const Batch& b : batches) {
        std::vector<std::string> members;
        unsigned long long smallest = 0;
        for (const std::string& disk : b.disks) {
            std::string member;
            unsigned long long size = 0;
            if (!MemberOf(state, disk, member, size)) {
                return false;
            }
            // The members of this batch are not in the state yet, so MemberOf cannot notice a disk
            // named twice within it.
            if (std::find(members.begin(), members.end(), member) != members.end()) {
                return Fail(QLIBC_ERR_INVALID);
            }
            members.push_back(member);
            // Keeps the least size that is not 0. Sizes of 0, 500, 300 and 0 in turn give 0, 500,
            // 300 and 300, so a disk of unknown size never lowers the result.
            smallest = smallest == 0 || (size != 0 && size < smallest) ? size : smallest;
            added.append(disk);
        }
        // A batch without disks is passed over and is no error, even if it asks for a new array.
        if (members.empty()) {
            continue;
        }
        if (b.createNew) {
            // Arrays made by earlier batches are already in the state, so two new ones in the same
            // request get different numbers.
            const std::string dev = quelstorage::ArrayPath(FreeArrayNumber(state));
            Json::Value array(Json::objectValue);
            array["level"] = level;
            array["members"] = Json::Value(Json::arrayValue);
            for (const std::string& m : members) {
                Json::Value member(Json::objectValue);
                member["dev"] = m;
                member["status"] = QUEL_RAID_MEMBER_WORKING;
                array["members"].append(member);
            }
            // Stored before it is settled, because Settle fills in the counts, status and size of
            // the entry in place. All the members are new here, so their number is also the
            // designed count.
            state["raids"][dev] = array;
            if (!Settle(state["raids"][dev], static_cast<unsigned>(members.size()), smallest)) {
                return false;
            }
            (*view.entry)["raids"].append(dev);
            // The pool must list the new array as well as the space does. The checks come first
            // because JsonCpp's operator[] on a mutable object would create a missing pool entry,
            // and throws on a value that cannot hold members.
            if (InPool(view, path) && state["spaces"].isMember(view.pool) &&
                state["spaces"][view.pool].isObject()) {
                state["spaces"][view.pool]["raids"].append(dev);
            }
            // Keeps the view in step with the entry, so that the total at the end includes the new
            // array and a later batch may name it.
            view.arrays.push_back(dev);
            made.append(dev);
            continue;
        }
        // A group that names its array joins that one, which must be the space's.
        const std::string into = b.array.empty() ? receiving : b.array;
        if (!b.array.empty() &&
            std::find(view.arrays.begin(), view.arrays.end(), into) == view.arrays.end()) {
            return Fail(QUEL_STORAGE_ERR_NOT_FOUND);
        }
        quelstorage::Array target;
        switch (quelstorage::FindArray(state, into, target)) {
            case Found::kYes:
                break;
            case Found::kNo:
                return Fail(QUEL_STORAGE_ERR_NOT_FOUND);
            case Found::kMalformed:
                return Fail(QLIBC_ERR_FILE);
        }
        // A reference into the state, so the member list and the results of Settle are written
        // straight to the stored array.
        Json::Value& entry = state["raids"][into];
        // The member count is only the starting value. The recorded design decides where there is
        // one, as it can be higher than the number of members left.
        unsigned designed = static_cast<unsigned>(target.members.size());
        if (!quelstorage::UnsignedMember(entry, "designed_disk_count", designed)) {
            return Fail(QLIBC_ERR_FILE);
        }
        // The list is rebuilt beside the old one and put in its place once complete. Members are
        // matched by index, which needs target.members in the same order as the entry's own list.
        Json::Value kept(Json::arrayValue);
        for (size_t i = 0; i < target.members.size(); ++i) {
            // A repair puts the disks in the place of the members that do not work.
            if (mode == AddMode::kRepair &&
                (target.members[i].status & QUEL_RAID_MEMBER_WORKING) == 0) {
                continue;
            }
            // Copies the stored member as a whole, so fields that this code does not know survive
            // the change.
            kept.append(entry["members"][static_cast<Json::ArrayIndex>(i)]);
        }
        for (const std::string& m : members) {
            Json::Value member(Json::objectValue);
            member["dev"] = m;
            member["status"] = QUEL_RAID_MEMBER_WORKING;
            kept.append(member);
        }
        entry["members"] = kept;
        // Expanding an array designed for 4 disks by 2 makes the design 6. A repair keeps it at 4:
        // with one failed member, 3 are kept and 1 is added, so all 4 work and the status returns
        // to normal.
        if (mode != AddMode::kRepair) {
            designed += static_cast<unsigned>(members.size());
        }
        // For a repair the 0 keeps the new disks from changing the recorded least member size, so
        // the array is sized from the same numbers as before.
        if (!Settle(entry, designed, mode == AddMode::kRepair ? 0 : smallest)) {
            return false;
        }
    }
    // A space on its own arrays, and a pool, hold what their arrays hold.
    if (!InPool(view, path) && mode != AddMode::kRepair) {
        unsigned long long total = 0;
        for (const std::string& dev : view.arrays) {
            unsigned long long size = 0;
            if (!ArraySize(state, dev, size)) {
                return Fail(QLIBC_ERR_FILE);
            }
            // Stops at the highest value instead of wrapping, which would make a huge total look
            // small.
            total = size > ~0ull - total ? ~0ull : total + size;
        }
        // The size is only ever raised here. A space recorded as larger than the sum of its arrays
        // keeps its size.
        if (total > view.size) {
            (*view.entry)["size"] = static_cast<Json::UInt64>(total);
        }
    }
    journal["path"] = path;
    // The default receiver is journalled even when the groups named other arrays or made new ones.
    journal["raid"] = receiving;
    journal["disks"] = added;
    journal["new_raids"] = made;
    journal["spare_disk_count"] = input.spareDiskCount;
    journal["keep_online"] = input.keepOnline;
    return true;
}

// Once this holds, Field reads the whole path in AddDisks and cannot have cut it. The pointers are
// tested before the path behind them is read.
bool ValidRequest(const SPACE_ADDDISK_INPUT* input) {
    return input != nullptr && input->pSpace != nullptr &&
           memchr(input->pSpace->szPath, '\0', sizeof(input->pSpace->szPath)) != nullptr &&
           input->pSpace->szPath[0] == '/';
}

// The common body of expansion, migration and repair. The name of the call goes to ChangeState
// together with the edit, and the edit's result decides between 0 and -1. The target matters only
// for a migration.
int Add(const char* call, const SPACE_ADDDISK_INPUT* input, AddMode mode, int target) {
    if (!ValidRequest(input)) {
        QUELSTORAGE_ERROR(QLIBC_ERR_INVALID);
        return -1;
    }
    const bool done = quelstorage::ChangeState(call, [&](Json::Value& state, Json::Value& journal) {
        if (!AddDisks(state, journal, *input, mode)) {
            return false;
        }
        if (mode == AddMode::kMigrate) {
            journal["target"] = target;
        }
        return true;
    });
    return done ? 0 : -1;
}

// What a creation failed of: the platform error and the reason for the caller's error buffer.
struct CreateFailure {
    unsigned code = QLIBC_ERR_FILE;
    // Stays empty unless Refuse ran, which is how QUELSpaceCreate recognises a failure that did
    // not come from a refusal.
    std::string reason;
};

// The counterpart of Fail for a creation: it also keeps the reason in words, which the caller of
// QUELSpaceCreate gets in its buffer.
bool Refuse(CreateFailure& failure, unsigned code, const std::string& reason) {
    failure.code = code;
    failure.reason = reason;
    QUELSTORAGE_ERROR(code);
    return false;
}

// A text field that must end within the field and be UTF-8.
bool TextField(const char* field, size_t size, std::string& out) {
    // The terminator must lie within the size: a field of 4 bytes can hold "abc" but not "abcd".
    // Field, by contrast, would accept the latter and read all 4.
    const void* end = memchr(field, '\0', size);
    if (end == nullptr) {
        return false;
    }
    out.assign(field, static_cast<const char*>(end) - field);
    return quelstorage::IsUtf8(out);
}

// Makes the array of that name from the disks; false with the failure set.
bool MakeArray(Json::Value& state, const std::string& name, const std::vector<std::string>& disks,
               unsigned level, unsigned spares, bool noSync, CreateFailure& failure) {
    const Json::Value* raids = Member(state, "raids");
    // The length test leaves room for the terminator when the name is later put in a RAID_INFO
    // path. A name shorter than the prefix simply compares unequal.
    if (name.compare(0, 7, "/dev/md") != 0 || name.size() >= sizeof(RAID_INFO::szPath)) {
        return Refuse(failure, QLIBC_ERR_INVALID, "bad array name " + name);
    }
    // Looked up anew on each call, so an array named twice in one creation is refused the second
    // time: the first is already in the state.
    if (raids != nullptr && raids->find(name.data(), name.data() + name.size()) != nullptr) {
        return Refuse(failure, QUEL_STORAGE_ERR_BUSY, "array " + name + " exists");
    }
    if (disks.empty()) {
        return Refuse(failure, QLIBC_ERR_INVALID, "array " + name + " without disks");
    }
    // Built aside and stored only after every disk was accepted, so a refused disk leaves no
    // half-filled array behind.
    Json::Value array(Json::objectValue);
    array["level"] = level;
    array["spare_count"] = spares;
    array["members"] = Json::Value(Json::arrayValue);
    unsigned long long smallest = 0;
    for (const std::string& disk : disks) {
        std::string member;
        unsigned long long size = 0;
        if (!MemberOf(state, disk, member, size)) {
            // MemberOf has already set the error, so its code is read back and passed on; only the
            // wording is added here.
            return Refuse(failure, QLIBCErrGet(), "disk " + disk + " cannot join an array");
        }
        // The array is not in the state yet, so a disk repeated in its own list has to be found
        // among the members gathered so far.
        for (const Json::Value& m : array["members"]) {
            if (m["dev"].asString() == member) {
                return Refuse(failure, QLIBC_ERR_INVALID, "disk " + disk + " named twice");
            }
        }
        Json::Value m(Json::objectValue);
        m["dev"] = member;
        m["status"] = QUEL_RAID_MEMBER_WORKING;
        array["members"].append(m);
        smallest = smallest == 0 || (size != 0 && size < smallest) ? size : smallest;
    }
    // RAID 5 and 6 start by computing their parity, unless the creation is asked without it.
    const bool parity = level == QUEL_RAID_LEVEL_5 || level == QUEL_RAID_LEVEL_6;
    array["sync_status"] = parity && !noSync ? RAID_SYNC_RESYNC : RAID_SYNC_IDLE;
    array["build_status"] = parity && !noSync ? 1 : 0;
    state["raids"][name] = array;
    // The spares are only recorded as a number: every disk given becomes a working member and
    // counts towards the design. Refuse returns false, so the right-hand side adds the reason
    // without changing the result.
    return Settle(state["raids"][name], static_cast<unsigned>(disks.size()), smallest) ||
           Refuse(failure, QLIBC_ERR_FILE, "malformed state");
}

// Checks the request, settles the path, then takes room from a pool or makes the arrays, and
// stores the space's entry last. Arrays made for earlier groups stay in the state when a later one
// is refused, so it may be kept only after true.
bool Create(Json::Value& state, Json::Value& journal, const SPACE_CREATE_INPUT& in,
            CreateFailure& failure) {
    std::string name;
    std::string reference;
    std::string pool;
    std::string description;
    std::string reuse;
    std::string lv;
    if (!TextField(in.szName, sizeof(in.szName), name) ||
        !TextField(in.szReferencePath, sizeof(in.szReferencePath), reference) ||
        !TextField(in.szPoolPath, sizeof(in.szPoolPath), pool) ||
        !TextField(in.szDescription, sizeof(in.szDescription), description) ||
        !TextField(in.szReuseSpaceID, sizeof(in.szReuseSpaceID), reuse) ||
        !TextField(in.szLVName, sizeof(in.szLVName), lv)) {
        return Refuse(failure, QLIBC_ERR_INVALID, "a text of the request is not terminated");
    }
    const unsigned type = in.spaceType;
    if (type != QUEL_SPACE_TYPE_VOLUME && type != QUEL_SPACE_TYPE_LUN &&
        type != QUEL_SPACE_TYPE_POOL && type != QUEL_SPACE_TYPE_UNUSED_RAID) {
        return Refuse(failure, QLIBC_ERR_INVALID, "no space type to create");
    }
    std::vector<std::string> raidNames;
    if (!ListTexts(in.pRaidNameList, raidNames)) {
        return Refuse(failure, QLIBC_ERR_INVALID, "a broken list of arrays");
    }
    // Only a volume or a LUN can lie in a pool; for the other types a pool path in the request
    // does not change how they are created.
    const bool inPool =
        (type == QUEL_SPACE_TYPE_VOLUME || type == QUEL_SPACE_TYPE_LUN) && !pool.empty();
    // The path is the key of the space in the state. A pool uses its name, a volume in a pool its
    // reference path, and a LUN in a pool both parts: "/pool1" and "lun_1" give "/pool1/lun_1".
    // Anything else takes the name of its first array, such as "/dev/md2".
    std::string path;
    if (type == QUEL_SPACE_TYPE_POOL) {
        path = name;
    } else if (inPool) {
        path = type == QUEL_SPACE_TYPE_LUN ? pool + "/" + lv : reference;
    } else if (!raidNames.empty()) {
        path = raidNames[0];
    }
    // The least length of 2 rules out an empty path and a bare "/". A LUN without an LV name needs
    // its own test, because the pool path with a slash at its end would pass the others.
    if (path.size() < 2 || path[0] != '/' || path.size() >= sizeof(SPACE_INFO::szPath) ||
        (type == QUEL_SPACE_TYPE_LUN && inPool && lv.empty())) {
        return Refuse(failure, QLIBC_ERR_INVALID, "no path for the space");
    }
    const Json::Value* spaces = nullptr;
    if (quelstorage::Section(state, "spaces", spaces) == Found::kMalformed) {
        return Refuse(failure, QLIBC_ERR_FILE, "malformed state");
    }
    if (spaces != nullptr && spaces->find(path.data(), path.data() + path.size()) != nullptr) {
        return Refuse(failure, QUEL_STORAGE_ERR_BUSY, "space " + path + " exists");
    }
    // Asked once, so all the arrays of this creation and the journal agree even if the file comes
    // or goes meanwhile.
    const bool noSync = quelenv::node::Exists("/tmp/no_sync");
    Json::Value entry(Json::objectValue);
    entry["type"] = type;
    entry["dev_type"] = in.devType;
    entry["redundant_disks"] = in.cRedundantDisk;
    // A negative limit is stored as 0, so the state holds no negative number for it.
    entry["raid_group_limit"] = in.raidGroupLimitNum < 0 ? 0 : in.raidGroupLimitNum;
    entry["reference_path"] =
        type == QUEL_SPACE_TYPE_POOL || type == QUEL_SPACE_TYPE_UNUSED_RAID || reference.empty()
            ? path
            : reference;
    entry["raids"] = Json::Value(Json::arrayValue);
    // Only arrays that this call makes; for a space in a pool it stays empty, though the entry
    // lists the pool's arrays.
    Json::Value made(Json::arrayValue);
    if (inPool) {
        const Json::Value* poolEntry =
            spaces != nullptr ? spaces->find(pool.data(), pool.data() + pool.size()) : nullptr;
        // Starts as a type other than pool, so an entry whose type leaves it unchanged is not
        // mistaken for one.
        unsigned poolType = QUEL_SPACE_TYPE_VOLUME;
        if (poolEntry == nullptr || !poolEntry->isObject() ||
            !quelstorage::UnsignedMember(*poolEntry, "type", poolType) ||
            poolType != QUEL_SPACE_TYPE_POOL) {
            return Refuse(failure, QUEL_STORAGE_ERR_NOT_FOUND, "no pool " + pool);
        }
        unsigned long long free = 0;
        if (!quelstorage::PoolFree(state, pool, free)) {
            return Refuse(failure, QLIBC_ERR_FILE, "malformed state");
        }
        // The order matters: the bound of 2^44 - 1 megabytes is tested before the shift, which
        // would otherwise lose high bits and make an enormous request look small. A request of 0
        // is refused, not read as all the free room.
        if (in.ullSizeMB == 0 || in.ullSizeMB > (~0ull >> 20) || (in.ullSizeMB << 20) > free) {
            return Refuse(failure, QUEL_STORAGE_ERR_BUSY, "pool " + pool + " has not the room");
        }
        std::vector<std::string> arrays;
        if (!quelstorage::SpaceArrays(*poolEntry, arrays)) {
            return Refuse(failure, QLIBC_ERR_FILE, "malformed state");
        }
        // A space in a pool lists the pool's arrays as its own, which is what lets AddDisks find a
        // receiving array and a level for it.
        for (const std::string& dev : arrays) {
            entry["raids"].append(dev);
        }
        entry["pool_path"] = pool;
        entry["size"] = static_cast<Json::UInt64>(in.ullSizeMB << 20);
    } else {
        // Only a pool can get here without arrays, since its path comes from its name; the other
        // types took theirs from the first array.
        if (raidNames.empty()) {
            return Refuse(failure, QLIBC_ERR_INVALID, "no array");
        }
        std::vector<std::vector<std::string>> groups;
        // Groups and array names are paired by position, so their numbers must match. The plain
        // list counts as one group and therefore fits exactly one array.
        if (in.pDiskGroups != nullptr) {
            for (const SPACE_CREATE_GROUP* g = in.pDiskGroups; g != nullptr; g = g->next) {
                std::vector<std::string> disks;
                if (!ListTexts(g->pDiskList, disks)) {
                    return Refuse(failure, QLIBC_ERR_INVALID, "a broken list of disks");
                }
                groups.push_back(disks);
            }
        } else {
            std::vector<std::string> disks;
            if (!ListTexts(in.pDiskList, disks)) {
                return Refuse(failure, QLIBC_ERR_INVALID, "a broken list of disks");
            }
            groups.push_back(disks);
        }
        if (groups.size() != raidNames.size()) {
            return Refuse(failure, QLIBC_ERR_INVALID, "arrays and disk groups do not match");
        }
        unsigned long long total = 0;
        for (size_t i = 0; i < raidNames.size(); ++i) {
            // The spares of the request are recorded on the first array alone, so they are not
            // counted once per array.
            if (!MakeArray(state, raidNames[i], groups[i], in.raidLevel,
                           i == 0 ? in.spareDiskCount : 0, noSync, failure)) {
                return false;
            }
            unsigned long long size = 0;
            ArraySize(state, raidNames[i], size);
            total = size > ~0ull - total ? ~0ull : total + size;
            entry["raids"].append(raidNames[i]);
            made.append(raidNames[i]);
        }
        if (type == QUEL_SPACE_TYPE_POOL && in.ullSizeMB <= (~0ull >> 20) &&
            (in.ullSizeMB << 20) > total) {
            total = in.ullSizeMB << 20;
        }
        entry["size"] = static_cast<Json::UInt64>(total);
        // A space that names itself as its pool is what InPool takes for one on its own arrays. An
        // unused RAID must not keep the field at all, so it is removed again below.
        entry["pool_path"] = type == QUEL_SPACE_TYPE_UNUSED_RAID ? "" : path;
        if (type == QUEL_SPACE_TYPE_UNUSED_RAID) {
            entry.removeMember("pool_path");
        }
    }
    // A new space has a UUID of its own, told by its path.
    char uuid[32];
    // The prefix, 16 hex digits and the terminator take 19 of the 32 bytes. The C++ standard
    // promises equal hashes only within one run of a program, so the stored text is the one to
    // use, not one computed again.
    snprintf(uuid, sizeof(uuid), "u-%016zx", std::hash<std::string>()(path));
    entry["uuid"] = uuid;
    state["spaces"][path] = entry;
    // The extra record exists only if there is something to put in it; a space without description
    // and reuse ID has none.
    if (!description.empty() || !reuse.empty()) {
        Json::Value meta(Json::objectValue);
        meta["reuse_space_id"] = reuse;
        meta["description"] = description;
        state["space_meta"][path] = meta;
    }
    journal["path"] = path;
    journal["type"] = type;
    journal["reference_path"] = entry["reference_path"];
    // This is the pool as the request gave it. It can be empty where the entry names the space
    // itself.
    journal["pool_path"] = pool;
    journal["arrays"] = made;
    journal["size"] = entry["size"];
    journal["no_sync"] = noSync;
    journal["reserved"] = in.reserved;
    return true;
}

}  // namespace

extern "C" {

int QUELSpaceCreate(const SPACE_CREATE_INPUT* input, char* error, int errorSize) {
    // Cleared before anything else, so a caller that reads the buffer after a success finds an
    // empty text. A null buffer or a size of 0 or less means that no reason is wanted.
    if (error != nullptr && errorSize > 0) {
        error[0] = '\0';
    }
    CreateFailure failure;
    if (input == nullptr) {
        QUELSTORAGE_ERROR(QLIBC_ERR_INVALID);
        failure.reason = "no request";
    } else if (quelstorage::ChangeState("QUELSpaceCreate",
                                        [&](Json::Value& state, Json::Value& journal) {
                                            return Create(state, journal, *input, failure);
                                        })) {
        return 0;
    } else if (failure.reason.empty()) {
        // No refusal was recorded, so the failure lies in the handling of the state and not in the
        // request.
        failure.reason = "the storage state cannot be read or written";
    }
    if (error != nullptr && errorSize > 0) {
        state_file::CopyField(error, static_cast<size_t>(errorSize), failure.reason);
    }
    return -1;
}

int QUELSpaceUnusedRAIDDeploy(const SPACE_DEPLOY_INPUT* input, int flags) {
    if (input == nullptr || input->pUnused == nullptr ||
        memchr(input->szReferencePath, '\0', sizeof(input->szReferencePath)) == nullptr ||
        input->szReferencePath[0] == '\0' ||
        (input->spaceType != QUEL_SPACE_TYPE_VOLUME && input->spaceType != QUEL_SPACE_TYPE_LUN)) {
        QUELSTORAGE_ERROR(QLIBC_ERR_INVALID);
        return -1;
    }
    const std::string path = Field(input->pUnused->szPath, sizeof(input->pUnused->szPath));
    // The terminator was found within the field by the check above, so a plain conversion cannot
    // run past it.
    const std::string reference = input->szReferencePath;
    // A size of 0, also used when no remote part is given, means that the space keeps the size it
    // has.
    const unsigned long long wanted = input->pRemote != nullptr ? input->pRemote->ullDevSize : 0;
    const unsigned type = input->spaceType;
    const bool done = quelstorage::ChangeState(
        "QUELSpaceUnusedRAIDDeploy", [&](Json::Value& state, Json::Value& journal) {
            SpaceView view;
            if (!ViewSpace(state, path, view)) {
                return false;
            }
            // Deploying changes the type, so a second deployment of the same RAID ends here, as
            // does a wish for more than it holds.
            if (view.type != QUEL_SPACE_TYPE_UNUSED_RAID || wanted > view.size) {
                return Fail(QUEL_STORAGE_ERR_BUSY);
            }
            // The entry stays under its old path with its arrays; only the type, the reference
            // path and perhaps the size change.
            Json::Value& e = *view.entry;
            e["type"] = type;
            e["reference_path"] = reference;
            if (wanted != 0) {
                e["size"] = static_cast<Json::UInt64>(wanted);
            }
            journal["path"] = path;
            journal["reference_path"] = reference;
            journal["type"] = type;
            journal["flags"] = flags;
            journal["reserved"] = input->reserved;
            return true;
        });
    return done ? 0 : -1;
}

// Reads the state without changing it. The result is written only on success, so the caller's
// value is untouched after -1.
int QUELSpaceSizeEstimate(const struct _space_info_* space, int kind, unsigned long long* bytes) {
    if (space == nullptr || bytes == nullptr || kind != QUEL_SPACE_ESTIMATE_EXPAND_UNALLOC ||
        memchr(space->szPath, '\0', sizeof(space->szPath)) == nullptr) {
        QUELSTORAGE_ERROR(QLIBC_ERR_INVALID);
        return -1;
    }
    Json::Value state;
    if (!quelstorage::LoadState(state)) {
        return -1;
    }
    // JsonCpp throws when a value is not of the kind asked for, and no exception may pass out to a
    // C caller.
    try {
        const std::string path = space->szPath;
        SpaceView view;
        if (!ViewSpace(state, path, view)) {
            return -1;
        }
        unsigned long long room = 0;
        // The room comes from the same two sources that QUELSpaceExpandUnalloc draws on: the
        // pool's free bytes, or the pending growth of the space's own arrays.
        if (InPool(view, path)) {
            if (!quelstorage::PoolFree(state, view.pool, room)) {
                return -1;
            }
        } else if (!UnallocatedOfArrays(state, view.arrays, room)) {
            return -1;
        }
        *bytes = room;
        return 0;
    } catch (...) {
        QUELSTORAGE_ERROR(QLIBC_ERR_FILE);
        return -1;
    }
}

// In a pool the size asked for is the new total, not an increment, and 0 means all that fits. A
// space on its own arrays takes their whole pending growth.
int QUELSpaceExpandUnalloc(const SPACE_EXPAND_INPUT* input) {
    if (input == nullptr || input->pSpace == nullptr ||
        memchr(input->pSpace->szPath, '\0', sizeof(input->pSpace->szPath)) == nullptr ||
        input->ullSizeMB > (~0ull >> 20)) {
        QUELSTORAGE_ERROR(QLIBC_ERR_INVALID);
        return -1;
    }
    const std::string path = input->pSpace->szPath;
    const unsigned long long wanted = input->ullSizeMB << 20;
    const bool done = quelstorage::ChangeState(
        "QUELSpaceExpandUnalloc", [&](Json::Value& state, Json::Value& journal) {
            SpaceView view;
            if (!ViewSpace(state, path, view)) {
                return false;
            }
            unsigned long long size = view.size;
            if (InPool(view, path)) {
                unsigned long long free = 0;
                if (!quelstorage::PoolFree(state, view.pool, free)) {
                    return false;
                }
                // With a size of 10 and 5 free the most is 15: a target of 12 is taken, while 10
                // brings no growth and 16 does not fit, so both are refused. With nothing free, a
                // request for everything has the present size as its target and is refused too.
                const unsigned long long most = free > ~0ull - size ? ~0ull : size + free;
                const unsigned long long target = wanted != 0 ? wanted : most;
                if (target <= size || target > most) {
                    return Fail(QUEL_STORAGE_ERR_BUSY);
                }
                size = target;
            } else {
                // Summed before the loop below, which removes the very fields it is computed from.
                unsigned long long room = 0;
                if (!UnallocatedOfArrays(state, view.arrays, room)) {
                    return false;
                }
                if (room == 0) {
                    return Fail(QUEL_STORAGE_ERR_BUSY);
                }
                // The arrays take their size after the expansion.
                for (const std::string& dev : view.arrays) {
                    Json::Value& entry = state["raids"][dev];
                    const Json::Value* after = Member(entry, "size_after_expansion");
                    if (after != nullptr && !after->isNull()) {
                        // The copy must come before the removal, as the pointer leads into the
                        // entry. Once the field is gone the growth is used up, so a repeated call
                        // finds no room and fails.
                        entry["size"] = *after;
                        entry.removeMember("size_after_expansion");
                    }
                }
                size = room > ~0ull - size ? ~0ull : size + room;
            }
            (*view.entry)["size"] = static_cast<Json::UInt64>(size);
            journal["path"] = path;
            journal["size"] = static_cast<Json::UInt64>(size);
            return true;
        });
    return done ? 0 : -1;
}

// Add journals the target for migrations only, so the 0 here and in QUELSpaceRepair is never
// stored.
int QUELSpaceExpand(const struct _space_adddisk_input_* input) {
    return Add("QUELSpaceExpand", input, AddMode::kExpand, 0);
}

int QUELSpaceMigrate(const struct _space_adddisk_input_* input, int target) {
    return Add("QUELSpaceMigrate", input, AddMode::kMigrate, target);
}

int QUELSpaceRepair(const struct _space_adddisk_input_* input) {
    return Add("QUELSpaceRepair", input, AddMode::kRepair, 0);
}

}  // extern "C"
