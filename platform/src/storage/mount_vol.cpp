// Storage library stand-in: the node's mount table of volumes, answered from the "mounts" of
// ".platform/storage.json" (platform/src/storage/README.md).
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "common/state_file_internal.h"
#include "quelplatform/qlibc.h"
#include "quelplatform/storage.h"
#include "storage/storage_internal.h"

namespace {

// One entry of "mounts" as its record; false when it is malformed.
bool ReadMount(const Json::Value& entry, MOUNT_VOL_INFO& record) {
    // Clearing the record first gives the copies below their terminating NULs and leaves next
    // null.
    memset(&record, 0, sizeof(record));
    std::string name;
    std::string path;
    std::string point;
    unsigned kind = QUEL_SPACE_TYPE_VOLUME;
    unsigned state = 1;
    // The name and the path must be present and not empty. The mount point gets no such check, so
    // an entry with an empty one is still accepted.
    if (!entry.isObject() || state_file::Member(entry, "name") == nullptr ||
        state_file::Member(entry, "path") == nullptr ||
        !quelstorage::TextMember(entry, "name", sizeof(record.szName) - 1, name) ||
        !quelstorage::TextMember(entry, "path", sizeof(record.szPath) - 1, path) ||
        !quelstorage::TextMember(entry, "mount_point", sizeof(record.szMountPoint) - 1, point) ||
        !quelstorage::UnsignedMember(entry, "kind", kind) ||
        !quelstorage::UnsignedMember(entry, "state", state) || name.empty() || path.empty()) {
        return false;
    }
    // The texts were limited to one less than their fields, so these copies cannot reach the last
    // byte, which stays NUL.
    memcpy(record.szName, name.data(), name.size());
    memcpy(record.szPath, path.data(), path.size());
    memcpy(record.szMountPoint, point.data(), point.size());
    record.kind = kind;
    record.state = state;
    return true;
}

}  // namespace

// Gives a list in the order of the table, which the caller releases with QUELMountVolInfoFree.
// Null stands for an error as well as for no match, but an absent table or an empty result sets no
// error here. The last two arguments are not used.
MOUNT_VOL_INFO* QUELMountVolAllEnum(const char* filter, unsigned int kindMask, int, int) {
    Json::Value state;
    if (!quelstorage::LoadState(state)) {
        return nullptr;
    }
    const Json::Value* mounts = state_file::Member(state, "mounts");
    if (mounts == nullptr) {
        return nullptr;
    }
    if (!mounts->isArray()) {
        QUELSTORAGE_ERROR(QLIBC_ERR_FILE);
        return nullptr;
    }
    // The whole table is read before any record is made: a malformed entry gives no list at all.
    std::vector<MOUNT_VOL_INFO> records;
    for (const Json::Value& entry : *mounts) {
        MOUNT_VOL_INFO record;
        if (!ReadMount(entry, record)) {
            QUELSTORAGE_ERROR(QLIBC_ERR_FILE);
            return nullptr;
        }
        // The kind is tested as bits against the mask, so a record of kind 0 is not listed under
        // any mask. A null or empty filter lets each name through; otherwise the whole name must
        // be equal.
        if ((record.kind & kindMask) == 0 ||
            (filter != nullptr && filter[0] != '\0' && strcmp(filter, record.szName) != 0)) {
            continue;
        }
        records.push_back(record);
    }
    MOUNT_VOL_INFO* first = nullptr;
    // The link points at the slot that the next copy goes into, first the head and then the last
    // copy's next, so appending needs no special case for an empty list.
    MOUNT_VOL_INFO** link = &first;
    for (const MOUNT_VOL_INFO& record : records) {
        MOUNT_VOL_INFO* copy = static_cast<MOUNT_VOL_INFO*>(calloc(1, sizeof(MOUNT_VOL_INFO)));
        if (copy == nullptr) {
            // The copies made so far form a complete list ending in null, so they can be released
            // as one.
            QUELMountVolInfoFree(first);
            QUELSTORAGE_ERROR(QLIBC_ERR_FILE);
            return nullptr;
        }
        *copy = record;
        copy->next = nullptr;
        *link = copy;
        link = &copy->next;
    }
    return first;
}

void QUELMountVolInfoFree(MOUNT_VOL_INFO* list) {
    while (list != nullptr) {
        // The successor is read before the node is freed, as the node may not be touched
        // afterwards. A null list is a no-op.
        MOUNT_VOL_INFO* next = list->next;
        free(list);
        list = next;
    }
}
