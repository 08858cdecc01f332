// Storage library stand-in: the file system of a volume, answered from the "fs" member of the
// space's entry in ".platform/storage.json" ({"free", "total", "state"}).
#include <stdlib.h>
#include <string.h>

#include <string>

#include "common/state_file_internal.h"
#include "quelplatform/qlibc.h"
#include "quelplatform/storage.h"
#include "storage/storage_internal.h"

namespace {

using quelstorage::Found;

// Reads the "fs" object of a space entry: kYes with the record filled, kNo when the space has no
// file system that can be read ("fs" absent or null), kMalformed when the entry or its "fs" is.
Found ReadFileSystem(const Json::Value& entry, FS_INFO& info) {
    if (!entry.isObject()) {
        return Found::kMalformed;
    }
    const Json::Value* fs = state_file::Member(entry, "fs");
    if (fs == nullptr || fs->isNull()) {
        return Found::kNo;
    }
    if (!fs->isObject()) {
        return Found::kMalformed;
    }
    unsigned long long freeSize = 0;
    unsigned long long totalSize = 0;
    unsigned state = 1;
    if (!quelstorage::Unsigned64Member(*fs, "free", freeSize) ||
        !quelstorage::Unsigned64Member(*fs, "total", totalSize) ||
        !quelstorage::UnsignedMember(*fs, "state", state)) {
        return Found::kMalformed;
    }
    info.ullFreeSize = freeSize;
    info.ullTotalSize = totalSize;
    info.state = state;
    return Found::kYes;
}

}  // namespace

extern "C" {

int FSInfoGet(const char* path, FS_INFO** info) {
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
    const Found section = quelstorage::Section(state, "spaces", spaces);
    if (section == Found::kMalformed) {
        QUELSTORAGE_ERROR(QLIBC_ERR_FILE);
        return -1;
    }
    const std::string key(path);
    const Json::Value* entry =
        section == Found::kYes ? spaces->find(key.data(), key.data() + key.size()) : nullptr;
    if (entry == nullptr) {
        QUELSTORAGE_ERROR(QUEL_STORAGE_ERR_NOT_FOUND);
        return -1;
    }
    FS_INFO read;
    memset(&read, 0, sizeof(read));
    switch (ReadFileSystem(*entry, read)) {
        case Found::kYes:
            break;
        case Found::kNo:
            return 0;
        case Found::kMalformed:
            QUELSTORAGE_ERROR(QLIBC_ERR_FILE);
            return -1;
    }
    FS_INFO* record = static_cast<FS_INFO*>(calloc(1, sizeof(FS_INFO)));
    if (record == nullptr) {
        QUELSTORAGE_ERROR(QLIBC_ERR_FILE);
        return -1;
    }
    *record = read;
    *info = record;
    return 1;
}

void FSInfoFree(FS_INFO* info) {
    free(info);
}

}  // extern "C"
