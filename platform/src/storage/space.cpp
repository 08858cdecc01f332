// Storage library stand-in: the space records of the node, answered from the "spaces" of
// ".platform/storage.json".
#include <stdlib.h>
#include <string.h>

#include <string>

#include "common/state_file_internal.h"
#include "quelplatform/qlibc.h"
#include "quelplatform/storage.h"
#include "storage/storage_internal.h"

namespace {

using quelstorage::Found;

// Fills the record from the space's entry; false when the entry is malformed.
bool ReadSpace(const std::string& path, const Json::Value& entry, SPACE_INFO& info) {
    if (!entry.isObject()) {
        return false;
    }
    std::string reference = path;
    std::string pool;
    unsigned type = QUEL_SPACE_TYPE_VOLUME;
    unsigned long long size = 0;
    unsigned flags = 0;
    unsigned stateNumber = 0;
    unsigned raidState = 0;
    if (!quelstorage::TextMember(entry, "reference_path", sizeof(info.szReferencePath) - 1,
                                 reference) ||
        !quelstorage::TextMember(entry, "pool_path", sizeof(info.szPoolPath) - 1, pool) ||
        !quelstorage::UnsignedMember(entry, "type", type) ||
        !quelstorage::Unsigned64Member(entry, "size", size) ||
        !quelstorage::UnsignedMember(entry, "status_flags", flags) ||
        !quelstorage::UnsignedMember(entry, "state", stateNumber) ||
        !quelstorage::UnsignedMember(entry, "raid_state", raidState)) {
        return false;
    }
    state_file::CopyField(info.szPath, sizeof(info.szPath), path);
    state_file::CopyField(info.szReferencePath, sizeof(info.szReferencePath), reference);
    state_file::CopyField(info.szPoolPath, sizeof(info.szPoolPath), pool);
    info.spaceType = type;
    info.ullDevSize = size;
    info.spaceStatus = flags;
    info.spaceState = stateNumber;
    info.raidState = raidState;
    info.next = nullptr;
    return true;
}

}  // namespace

extern "C" {

int QUELSpaceInfoGet(const char* path, struct _space_info_** info) {
    if (info != nullptr) {
        *info = nullptr;
    }
    if (path == nullptr || *path == '\0' || info == nullptr ||
        strlen(path) >= sizeof(SPACE_INFO::szPath)) {
        QUELSTORAGE_ERROR(QLIBC_ERR_INVALID);
        return -1;
    }
    Json::Value state;
    if (!quelstorage::LoadState(state)) {
        return -1;
    }
    const Json::Value* spaces = nullptr;
    Found found = quelstorage::Section(state, "spaces", spaces);
    if (found == Found::kNo) {
        return 0;
    }
    if (found == Found::kMalformed) {
        QUELSTORAGE_ERROR(QLIBC_ERR_FILE);
        return -1;
    }
    const std::string key = path;
    const Json::Value* entry = spaces->find(key.data(), key.data() + key.size());
    if (entry == nullptr) {
        return 0;
    }
    SPACE_INFO* record = static_cast<SPACE_INFO*>(calloc(1, sizeof(SPACE_INFO)));
    if (record == nullptr) {
        QUELSTORAGE_ERROR(QLIBC_ERR_FILE);
        return -1;
    }
    if (!ReadSpace(key, *entry, *record)) {
        free(record);
        QUELSTORAGE_ERROR(QLIBC_ERR_FILE);
        return -1;
    }
    *info = record;
    return 1;
}

void QUELSpaceInfoFree(struct _space_info_* info) {
    while (info != nullptr) {
        struct _space_info_* next = info->next;
        free(info);
        info = next;
    }
}

}  // extern "C"
