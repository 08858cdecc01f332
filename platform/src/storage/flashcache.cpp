// Storage library stand-in: the SSD-cache configurations of the node, the SSD space that caches a
// space, and the virtual-space layers (the cache layer's device), answered from the
// "flashcaches" of ".platform/storage.json".
#include <stdlib.h>
#include <string.h>

#include <limits.h>

#include <string>
#include <vector>

#include "common/state_file_internal.h"
#include "quelplatform/qlibc.h"
#include "quelplatform/storage.h"
#include "storage/storage_internal.h"

namespace {

using quelstorage::Found;
using state_file::Member;

// Longest text of a configuration.
const size_t kMaxText = 1024;

// A text member as a new C text: NULL when the member is absent; false when it is no text, is
// too long or memory runs out.
bool NewText(const Json::Value& entry, const char* key, char*& out) {
    // The null set here is what an absent member leaves, and it also lets a half-read
    // configuration be freed. The text comes from strdup and belongs to the configuration until
    // QUELFlashCacheConfigFree releases it.
    out = nullptr;
    if (Member(entry, key) == nullptr) {
        return true;
    }
    std::string text;
    if (!state_file::TextMember(entry, key, kMaxText, text)) {
        return false;
    }
    out = strdup(text.c_str());
    return out != nullptr;
}

// The whole range of int is allowed, and the value is 0 before the read.
bool Int(const Json::Value& entry, const char* key, int& out) {
    out = 0;
    return quelstorage::IntMember(entry, key, INT_MIN, INT_MAX, out);
}

// The chain stops at the first member that fails, leaving the texts read so far allocated and the
// later fields as they were. The caller must therefore pass a zeroed record and free it after a
// false return.
bool ReadConfig(const Json::Value& entry, FLASHCACHE_CONFIG& c) {
    return entry.isObject() && NewText(entry, "ssd_space_uuid", c.szSSDSpaceUUID) &&
           NewText(entry, "ssd_space_path", c.szSSDSpacePath) &&
           NewText(entry, "space_uuid", c.szSpaceUUID) &&
           NewText(entry, "space_path", c.szSpacePath) &&
           NewText(entry, "reference_path", c.szReferencePath) &&
           Int(entry, "cache_mode", c.cacheMode) && Int(entry, "skip_seq_io", c.skipSeqIO) &&
           NewText(entry, "ssd_id", c.szSSDId) && NewText(entry, "ssd_list", c.szSSDList) &&
           quelstorage::Unsigned64Member(entry, "cache_size", c.ullCacheSize) &&
           Int(entry, "cache_version", c.cacheVersion) && Int(entry, "option1", c.option1) &&
           Int(entry, "option2", c.option2) && Int(entry, "option3", c.option3) &&
           Int(entry, "state_code", c.stateCode) && NewText(entry, "state", c.szState);
}

// The entries of "flashcaches": kNo when there are none, kMalformed when it is no array.
Found Entries(const Json::Value& state, const Json::Value*& entries) {
    // The type is tested before the member is looked up, so a state that is no object counts as
    // having no entries.
    entries = state.isObject() ? Member(state, "flashcaches") : nullptr;
    if (entries == nullptr) {
        return Found::kNo;
    }
    return entries->isArray() ? Found::kYes : Found::kMalformed;
}

// An absent member, a member that is no text and an entry that is no object all read as an empty
// text, so a caller cannot tell them apart.
std::string TextOf(const Json::Value& entry, const char* key) {
    const Json::Value* v = entry.isObject() ? Member(entry, key) : nullptr;
    return v != nullptr && v->isString() ? v->asString() : std::string();
}

// Whether a text member of the entry is there and is exactly the key.
bool Is(const Json::Value& entry, const char* key, const std::string& value) {
    // Absence and a wrong type are a plain mismatch here, not an error.
    const Json::Value* v = entry.isObject() ? Member(entry, key) : nullptr;
    return v != nullptr && v->isString() && v->asString() == value;
}

}  // namespace

extern "C" {

// The caller owns the list and releases it with QUELFlashCacheConfigFree. The result is the number
// of configurations, 0 with a null list when none match, or -1. The key is compared with the SSD
// space path or the reference path, depending on the kind, and is ignored when all are asked for.
int QUELFlashCacheConfigGet(int kind, const char* key, FLASHCACHE_CONFIG** list) {
    // The key may be null only when all configurations are wanted; the other kinds turn it into a
    // std::string, which needs a real text.
    if (list == nullptr ||
        (kind != QUEL_FCACHE_CONFIG_ALL && kind != QUEL_FCACHE_CONFIG_BY_SSD_SPACE &&
         kind != QUEL_FCACHE_CONFIG_BY_REFERENCE) ||
        (kind != QUEL_FCACHE_CONFIG_ALL && key == nullptr)) {
        QUELSTORAGE_ERROR(QLIBC_ERR_INVALID);
        return -1;
    }
    *list = nullptr;
    Json::Value state;
    if (!quelstorage::LoadState(state)) {
        return -1;
    }
    const Json::Value* entries = nullptr;
    const Found found = Entries(state, entries);
    if (found == Found::kNo) {
        return 0;
    }
    if (found == Found::kMalformed) {
        QUELSTORAGE_ERROR(QLIBC_ERR_FILE);
        return -1;
    }
    int count = 0;
    FLASHCACHE_CONFIG** tail = list;
    for (const Json::Value& entry : *entries) {
        // The filter runs before the entry is read in full, so a bad field fails the call only in
        // an entry that was asked for; in the others it goes unnoticed.
        if ((kind == QUEL_FCACHE_CONFIG_BY_SSD_SPACE && !Is(entry, "ssd_space_path", key)) ||
            (kind == QUEL_FCACHE_CONFIG_BY_REFERENCE && !Is(entry, "reference_path", key))) {
            // An entry that is no object matches no key, but it fails the call instead of being
            // skipped. ReadConfig refuses it in the same way when all are asked for.
            if (!entry.isObject()) {
                QUELFlashCacheConfigFree(*list);
                *list = nullptr;
                QUELSTORAGE_ERROR(QLIBC_ERR_FILE);
                return -1;
            }
            continue;
        }
        FLASHCACHE_CONFIG* c = static_cast<FLASHCACHE_CONFIG*>(calloc(1, sizeof(*c)));
        if (c == nullptr || !ReadConfig(entry, *c)) {
            // The new record is not linked yet, so it is freed apart from the list. Its zeroed
            // next ends the loop after it, and a null from a failed calloc is accepted as well.
            QUELFlashCacheConfigFree(c);
            QUELFlashCacheConfigFree(*list);
            *list = nullptr;
            QUELSTORAGE_ERROR(QLIBC_ERR_FILE);
            return -1;
        }
        *tail = c;
        // The next record is hung on this one, which keeps the list in the order of the entries in
        // the state.
        tail = &c->next;
        if (count < INT_MAX) {
            ++count;
        }
    }
    return count;
}

void QUELFlashCacheConfigFree(FLASHCACHE_CONFIG* list) {
    while (list != nullptr) {
        FLASHCACHE_CONFIG* next = list->next;
        // Each text field of the configuration has to be named here, so a field added to
        // ReadConfig through NewText must be added too or it leaks. Fields never filled are null,
        // which free ignores.
        for (char* text :
             {list->szSSDSpaceUUID, list->szSSDSpacePath, list->szSpaceUUID, list->szSpacePath,
              list->szReferencePath, list->szSSDId, list->szSSDList, list->szState}) {
            free(text);
        }
        free(list);
        list = next;
    }
}

// Success is 1 with a new record of the SSD space. A space without a cache is -1 with not found,
// just like a cache whose SSD space is not in the state.
int QUELSpaceSSDCacheInfoGet(const char* spacePath, struct _space_info_** ssdSpace) {
    if (ssdSpace != nullptr) {
        *ssdSpace = nullptr;
    }
    if (spacePath == nullptr || *spacePath == '\0' || ssdSpace == nullptr) {
        QUELSTORAGE_ERROR(QLIBC_ERR_INVALID);
        return -1;
    }
    Json::Value state;
    if (!quelstorage::LoadState(state)) {
        return -1;
    }
    const Json::Value* entries = nullptr;
    const Found found = Entries(state, entries);
    if (found == Found::kMalformed) {
        QUELSTORAGE_ERROR(QLIBC_ERR_FILE);
        return -1;
    }
    if (found == Found::kYes) {
        for (const Json::Value& entry : *entries) {
            // The first entry for the space decides. If its SSD space has no record, the search
            // ends in the not-found answer below and later entries for the same space are not
            // tried.
            if (!Is(entry, "space_path", spacePath)) {
                continue;
            }
            SPACE_INFO* record = nullptr;
            const Found space =
                quelstorage::MakeSpaceRecord(state, TextOf(entry, "ssd_space_path"), record);
            if (space == Found::kMalformed) {
                QUELSTORAGE_ERROR(QLIBC_ERR_FILE);
                return -1;
            }
            if (space == Found::kYes) {
                *ssdSpace = record;
                return 1;
            }
            break;
        }
    }
    QUELSTORAGE_ERROR(QUEL_STORAGE_ERR_NOT_FOUND);
    return -1;
}

// The answer is only yes or no: bad arguments, an unreadable state and an unknown space all give
// 0, so a caller cannot tell a failure from a refusal.
int QUELVSpaceCanDo(const char* spacePath, int action, int kind, int flags) {
    (void)flags;
    if (spacePath == nullptr || action != QUEL_VSPACE_ACTION_CARRY ||
        (kind != QUEL_VSPACE_LAYER_CACHE && kind != QUEL_VSPACE_LAYER_HA)) {
        return 0;
    }
    Json::Value state;
    if (!quelstorage::LoadState(state)) {
        return 0;
    }
    SPACE_INFO* record = nullptr;
    // The record is made only to learn the type of the space, and a space that is absent or
    // malformed cannot carry a layer.
    if (quelstorage::MakeSpaceRecord(state, spacePath, record) != Found::kYes) {
        return 0;
    }
    // The type has to be taken out before the record is freed on the next step. Only volumes and
    // LUNs qualify.
    const bool replicated =
        record->spaceType == QUEL_SPACE_TYPE_VOLUME || record->spaceType == QUEL_SPACE_TYPE_LUN;
    QUELSpaceInfoFree(record);
    const Json::Value* spaces = nullptr;
    quelstorage::Section(state, "spaces", spaces);
    const Json::Value* entry = spaces->find(spacePath, spacePath + strlen(spacePath));
    // Each layer has its own switch in the entry of the space, so one can be turned off without
    // the other.
    const Json::Value* capable =
        Member(*entry, kind == QUEL_VSPACE_LAYER_HA ? "ha_layer" : "cache_capable");
    // Only an explicit false turns the layer off; a missing member or one that is no boolean
    // counts as capable. A volume with "ha_layer" false gives 0 for the HA layer and still 1 for
    // the cache layer when "cache_capable" is absent.
    return replicated && (capable == nullptr || !capable->isBool() || capable->asBool()) ? 1 : 0;
}

// Only the cache layer has a device path here; the HA layer, which QUELVSpaceCanDo knows as well,
// is refused as an invalid argument.
int QUELVSpaceLayerPathGet(int kind, const char* referencePath, const char* spacePath, char* buffer,
                           int size) {
    if (kind != QUEL_VSPACE_LAYER_CACHE || referencePath == nullptr || spacePath == nullptr ||
        buffer == nullptr || size < 1) {
        QUELSTORAGE_ERROR(QLIBC_ERR_INVALID);
        return -1;
    }
    Json::Value state;
    if (!quelstorage::LoadState(state)) {
        return -1;
    }
    const Json::Value* entries = nullptr;
    const Found found = Entries(state, entries);
    if (found == Found::kMalformed) {
        QUELSTORAGE_ERROR(QLIBC_ERR_FILE);
        return -1;
    }
    if (found == Found::kYes) {
        for (const Json::Value& entry : *entries) {
            const std::string dev = TextOf(entry, "cache_dev");
            // Both paths must belong to the same entry. One that matches but names no cache device
            // is passed over, and the search goes on to the next.
            if (Is(entry, "reference_path", referencePath) && Is(entry, "space_path", spacePath) &&
                !dev.empty()) {
                return state_file::CopyWhole(dev, buffer, size) ? 0 : -1;
            }
        }
    }
    // This is reached when the section is absent, when it is empty and when no entry fits, so the
    // three look the same to the caller.
    QUELSTORAGE_ERROR(QUEL_STORAGE_ERR_NOT_FOUND);
    return -1;
}

}  // extern "C"
