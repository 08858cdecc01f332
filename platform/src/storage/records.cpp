// Storage library stand-in: the RAID records of the node's md arrays (their enumeration, the
// records under a space, the size after an expansion), answered from the "raids" of
// ".platform/storage.json".
#include <stdlib.h>
#include <string.h>

#include <limits.h>

#include <string>
#include <vector>

#include "common/state_file_internal.h"
#include "quelplatform/qlibc.h"
#include "quelplatform/storage.h"
#include "storage/storage_internal.h"

namespace quelstorage {

namespace {

using state_file::Member;

// A number of the record: an unsigned member (absent: 0).
bool Count(const Json::Value& entry, const char* key, unsigned& out) {
    // The zero has to come first, since UnsignedMember leaves the number as it is when the key is
    // absent.
    out = 0;
    return UnsignedMember(entry, key, out);
}

bool Size(const Json::Value& entry, const char* key, unsigned long long& out) {
    out = 0;
    return Unsigned64Member(entry, key, out);
}

}  // namespace

// On kYes the caller owns the record and frees it with RAIDListFree; on any other answer record
// stays null. kNo and kMalformed come straight from FindArray, and running out of memory is also
// answered as kMalformed. No platform error is set here, so the callers set it.
Found MakeRaidRecord(const Json::Value& state, const std::string& dev, RAID_INFO*& record) {
    record = nullptr;
    Array array;
    const Found found = FindArray(state, dev, array);
    if (found != Found::kYes) {
        return found;
    }
    const Json::Value* section = nullptr;
    Section(state, "raids", section);
    // The result of find is dereferenced unchecked because FindArray has just found dev in this
    // same state.
    const Json::Value& entry = *section->find(dev.data(), dev.data() + dev.size());
    // The zeroed memory leaves next and members null, so RAIDListFree can take the record at any
    // point from here on.
    RAID_INFO* r = static_cast<RAID_INFO*>(calloc(1, sizeof(RAID_INFO)));
    if (r == nullptr) {
        return Found::kMalformed;
    }
    r->mdNum = array.md;
    state_file::CopyField(r->szPath, sizeof(r->szPath), dev);
    // The chain stops at the first malformed number. The fields after it stay 0, which does not
    // matter because the record is then thrown away below.
    bool ok = Count(entry, "level", r->level) && Count(entry, "status", r->status) &&
              Count(entry, "build_status", r->buildStatus) &&
              Count(entry, "designed_disk_count", r->designedDiskCount) &&
              Count(entry, "active_disk_count", r->activeDiskCount) &&
              Count(entry, "spare_count", r->spareCount) && Size(entry, "size", r->ullSize) &&
              Size(entry, "min_member_size", r->ullMinMemberSize) &&
              Size(entry, "rebuild_done", r->ullRebuildDone) &&
              Size(entry, "rebuild_total", r->ullRebuildTotal);
    // The disk count is the number of members unless the array names another.
    r->diskCount = static_cast<unsigned>(array.members.size());
    // UnsignedMember is called directly because Count would first reset the number to 0. With four
    // members and no "disk_count" the record says 4; with "disk_count" 5 it says 5.
    ok = ok && UnsignedMember(entry, "disk_count", r->diskCount);
    // The size after an expansion is asked separately when the array names one (a number), or
    // names it as unknown (null).
    const Json::Value* after = Member(entry, "size_after_expansion");
    if (after != nullptr) {
        unsigned long long ignored = 0;
        // The number is only checked here and then dropped. RAIDSizeUnallocGet reads it again from
        // the state when it is asked for.
        ok = ok && (after->isNull() || Size(entry, "size_after_expansion", ignored));
        r->sizeAfterExpansionAsked = 1;
    }
    // The tail points at the link to fill next, first the record's own members and then the next
    // of the last member, so the members keep the order of the array.
    RAID_MEMBER** tail = &r->members;
    for (const ArrayMember& m : array.members) {
        if (!ok) {
            break;
        }
        RAID_MEMBER* member = static_cast<RAID_MEMBER*>(calloc(1, sizeof(RAID_MEMBER)));
        if (member == nullptr) {
            ok = false;
            break;
        }
        state_file::CopyField(member->szDev, sizeof(member->szDev), m.dev);
        member->status = m.status;
        *tail = member;
        tail = &member->next;
    }
    if (!ok) {
        // The member list ends in null after each step, so a half-built record is freed whole.
        RAIDListFree(r);
        return Found::kMalformed;
    }
    record = r;
    return Found::kYes;
}

}  // namespace quelstorage

extern "C" {

// Returns the number of arrays, 0 with a null list when the node has no "raids", or -1. The caller
// frees the list with RAIDListFree.
int RAIDInfoEnum(RAID_INFO** list) {
    if (list == nullptr) {
        QUELSTORAGE_ERROR(QLIBC_ERR_INVALID);
        return -1;
    }
    *list = nullptr;
    Json::Value state;
    if (!quelstorage::LoadState(state)) {
        return -1;
    }
    const Json::Value* section = nullptr;
    const quelstorage::Found found = quelstorage::Section(state, "raids", section);
    if (found == quelstorage::Found::kNo) {
        return 0;
    }
    if (found == quelstorage::Found::kMalformed) {
        QUELSTORAGE_ERROR(QLIBC_ERR_FILE);
        return -1;
    }
    // In the order of the array numbers, not of the names ("/dev/md10" after "/dev/md9").
    std::vector<RAID_INFO*> records;
    for (const std::string& dev : section->getMemberNames()) {
        RAID_INFO* record = nullptr;
        if (quelstorage::MakeRaidRecord(state, dev, record) != quelstorage::Found::kYes) {
            // The records are not linked to each other yet, so each one is freed on its own.
            for (RAID_INFO* r : records) {
                RAIDListFree(r);
            }
            QUELSTORAGE_ERROR(QLIBC_ERR_FILE);
            return -1;
        }
        // Finds the place by insertion. The names come sorted as text, so "/dev/md10" arrives
        // before "/dev/md9": 10 goes in at 0, then 9 stops at once, because 10 is not less than 9,
        // and goes in before it.
        size_t at = 0;
        while (at < records.size() && records[at]->mdNum < record->mdNum) {
            ++at;
        }
        records.insert(records.begin() + static_cast<long>(at), record);
    }
    // Linking waits until the order is final. Writing i + 1 < size, not i < size - 1, keeps an
    // empty vector from wrapping around.
    for (size_t i = 0; i + 1 < records.size(); ++i) {
        records[i]->next = records[i + 1];
    }
    *list = records.empty() ? nullptr : records[0];
    return records.size() > INT_MAX ? INT_MAX : static_cast<int>(records.size());
}

// Frees the given record and all that follow it, with their members; null is allowed. Each next is
// read before its owner is freed.
void RAIDListFree(RAID_INFO* list) {
    while (list != nullptr) {
        RAID_INFO* next = list->next;
        RAID_MEMBER* member = list->members;
        while (member != nullptr) {
            RAID_MEMBER* following = member->next;
            free(member);
            member = following;
        }
        free(list);
        list = next;
    }
}

// Only the path is taken from the record; the size is read from the state anew. The caller's size
// is written only on success.
int RAIDSizeUnallocGet(const RAID_INFO* raid, unsigned long long* size) {
    if (raid == nullptr || size == nullptr) {
        QUELSTORAGE_ERROR(QLIBC_ERR_INVALID);
        return -1;
    }
    Json::Value state;
    if (!quelstorage::LoadState(state)) {
        return -1;
    }
    const Json::Value* section = nullptr;
    const quelstorage::Found found = quelstorage::Section(state, "raids", section);
    if (found == quelstorage::Found::kMalformed) {
        QUELSTORAGE_ERROR(QLIBC_ERR_FILE);
        return -1;
    }
    // The length is bounded by the field, so a path that fills it without a terminator is not read
    // past its end.
    const std::string dev(raid->szPath, strnlen(raid->szPath, sizeof(raid->szPath)));
    const Json::Value* entry = found == quelstorage::Found::kYes
                                   ? section->find(dev.data(), dev.data() + dev.size())
                                   : nullptr;
    const Json::Value* after = entry != nullptr && entry->isObject()
                                   ? state_file::Member(*entry, "size_after_expansion")
                                   : nullptr;
    // A missing section, array or key and a null (size unknown) all end here as not found. Only a
    // value that is present but malformed is a file error.
    if (after == nullptr || after->isNull()) {
        QUELSTORAGE_ERROR(QUEL_STORAGE_ERR_NOT_FOUND);
        return -1;
    }
    unsigned long long value = 0;
    if (!quelstorage::Unsigned64Member(*entry, "size_after_expansion", value)) {
        QUELSTORAGE_ERROR(QLIBC_ERR_FILE);
        return -1;
    }
    *size = value;
    return 0;
}

}  // extern "C"
