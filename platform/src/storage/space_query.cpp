// Storage library stand-in: more questions about the node's spaces and arrays: a space found by a
// filter, whether an action runs on a space, a pool's disk-compatibility mode, whether a space's
// system status is sound, whether an array is there; answered from ".platform/storage.json".
#include <string.h>

#include <string>

#include "common/state_file_internal.h"
#include "quelplatform/qlibc.h"
#include "quelplatform/storage.h"
#include "storage/storage_internal.h"

namespace {

using quelstorage::Found;
using state_file::Member;

// Fixed-size record fields can be full to the last byte, so the terminator is searched for only
// within size bytes. Without one the result is false and out stays as it was.
bool FieldText(const char* field, size_t size, std::string& out) {
    const void* end = memchr(field, '\0', size);
    if (end == nullptr) {
        return false;
    }
    out.assign(field, static_cast<const char*>(end) - field);
    return true;
}

// The entry of the space of a record's path: kYes with it; kNo; kMalformed (QLIBC_ERR_FILE set).
Found SpaceEntry(const SPACE_INFO* space, Json::Value& state, const Json::Value*& entry) {
    entry = nullptr;
    std::string path;
    if (!quelstorage::LoadState(state)) {
        return Found::kMalformed;
    }
    const Json::Value* spaces = nullptr;
    const Found found = quelstorage::Section(state, "spaces", spaces);
    if (found == Found::kMalformed) {
        QUELSTORAGE_ERROR(QLIBC_ERR_FILE);
        return found;
    }
    if (found == Found::kNo || !FieldText(space->szPath, sizeof(space->szPath), path)) {
        return Found::kNo;
    }
    entry = spaces->find(path.data(), path.data() + path.size());
    if (entry == nullptr) {
        return Found::kNo;
    }
    if (!entry->isObject()) {
        QUELSTORAGE_ERROR(QLIBC_ERR_FILE);
        return Found::kMalformed;
    }
    return Found::kYes;
}

// The entry of a space that a call needs: null with QLIBC_ERR_INVALID for a null record,
// QUEL_STORAGE_ERR_NOT_FOUND for a space the node does not have, QLIBC_ERR_FILE for a malformed
// state.
const Json::Value* RequiredSpaceEntry(const SPACE_INFO* space, Json::Value& state) {
    if (space == nullptr) {
        QUELSTORAGE_ERROR(QLIBC_ERR_INVALID);
        return nullptr;
    }
    const Json::Value* entry = nullptr;
    switch (SpaceEntry(space, state, entry)) {
        case Found::kYes:
            return entry;
        case Found::kNo:
            QUELSTORAGE_ERROR(QUEL_STORAGE_ERR_NOT_FOUND);
            return nullptr;
        // SpaceEntry has already set the error here, or LoadState before it, so setting another
        // would hide the first cause.
        case Found::kMalformed:
            break;
    }
    return nullptr;
}

}  // namespace

extern "C" {

// Returns 1 with a record the caller now owns, 0 when nothing matches and -1 on an error. An empty
// filter field matches every space; when both are set, both must match, and the first match in
// list order wins.
int QUELSpaceInfoFilter(const SPACE_INFO_FILTER* filter, struct _space_info_** info) {
    if (info != nullptr) {
        *info = nullptr;
    }
    std::string path;
    std::string pool;
    if (filter == nullptr || info == nullptr ||
        !FieldText(filter->szPath, sizeof(filter->szPath), path) ||
        !FieldText(filter->szPoolPath, sizeof(filter->szPoolPath), pool)) {
        QUELSTORAGE_ERROR(QLIBC_ERR_INVALID);
        return -1;
    }
    // A filter with neither field set selects nothing rather than the first space of the node.
    if (path.empty() && pool.empty()) {
        return 0;
    }
    SPACE_INFO* list = nullptr;
    if (QUELSpaceInfoEnum(31, &list) < 0) {
        return -1;
    }
    SPACE_INFO* found = nullptr;
    // link is the address of the pointer that leads to s (the list head at first, then the next
    // field before it), so a match is unhooked the same way at the head and further on.
    SPACE_INFO** link = &list;
    for (SPACE_INFO* s = list; s != nullptr; link = &s->next, s = s->next) {
        const bool own = s->spaceType == QUEL_SPACE_TYPE_POOL ||
                         s->spaceType == QUEL_SPACE_TYPE_SSD ||
                         s->spaceType == QUEL_SPACE_TYPE_UNUSED_RAID;
        // A space of these types, or one that names no pool, counts as its own pool. A pool filter
        // can therefore return the pool itself as well as a space that lies on it, whichever the
        // list has first.
        const std::string spacePool = own || s->szPoolPath[0] == '\0' ? s->szPath : s->szPoolPath;
        if ((path.empty() || path == s->szPath) && (pool.empty() || pool == spacePool)) {
            found = s;
            *link = s->next;
            // The record must be cut off from its successors, which QUELSpaceInfoFree releases
            // below with the rest of the list.
            found->next = nullptr;
            break;
        }
    }
    QUELSpaceInfoFree(list);
    *info = found;
    return found != nullptr ? 1 : 0;
}

// Answers only 1 or 0: a null record, an unknown space and a malformed state all give 0, like an
// idle space. What "build" holds is not looked at, while "acting" has to be the boolean true.
int QUELSpaceIsActing(const struct _space_info_* space, int flags) {
    (void)flags;
    if (space == nullptr) {
        return 0;
    }
    Json::Value state;
    const Json::Value* entry = nullptr;
    if (SpaceEntry(space, state, entry) != Found::kYes) {
        return 0;
    }
    const Json::Value* acting = Member(*entry, "acting");
    return Member(*entry, "build") != nullptr ||
                   (acting != nullptr && acting->isBool() && acting->asBool())
               ? 1
               : 0;
}

int QUELSpacePoolDiskCompatibleGet(const struct _space_info_* space) {
    Json::Value state;
    const Json::Value* entry = RequiredSpaceEntry(space, state);
    if (entry == nullptr) {
        return -1;
    }
    // A space without the member reports mode 0; negative values are refused, so they cannot be
    // mistaken for the -1 of a failure.
    int mode = 0;
    if (!quelstorage::IntMember(*entry, "disk_compatibility", 0, 0x7fffffff, mode)) {
        QUELSTORAGE_ERROR(QLIBC_ERR_FILE);
        return -1;
    }
    return mode;
}

int QUELSpaceCheckSystemStatus(const struct _space_info_* space) {
    Json::Value state;
    const Json::Value* entry = RequiredSpaceEntry(space, state);
    if (entry == nullptr) {
        return -1;
    }
    // An entry without "system_status" counts as sound. Of the stored values only 1 is: 0 or 2
    // gives 0, and a negative number or a text gives -1.
    unsigned status = 1;
    if (!quelstorage::UnsignedMember(*entry, "system_status", status)) {
        QUELSTORAGE_ERROR(QLIBC_ERR_FILE);
        return -1;
    }
    return status == 1 ? 1 : 0;
}

int RAIDIsDetected(const char* array) {
    // Only the seven characters of the prefix are checked here. The rest of the name is judged by
    // FindArray, and only when "raids" has such a key: an absent "/dev/mdx" gives 0, a present one
    // -1.
    if (array == nullptr || strncmp(array, "/dev/md", 7) != 0) {
        QUELSTORAGE_ERROR(QLIBC_ERR_INVALID);
        return -1;
    }
    Json::Value state;
    if (!quelstorage::LoadState(state)) {
        return -1;
    }
    quelstorage::Array found;
    switch (quelstorage::FindArray(state, array, found)) {
        case Found::kYes:
            return 1;
        case Found::kNo:
            return 0;
        case Found::kMalformed:
            break;
    }
    QUELSTORAGE_ERROR(QLIBC_ERR_FILE);
    return -1;
}

}  // extern "C"
