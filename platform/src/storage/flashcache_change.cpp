// Storage library stand-in: the changes of the node's SSD caches in ".platform/storage.json":
// configurations deleted, SSD spaces deleted, a space's cache information deleted, the cache
// layer of a space deleted; each journalled in ".platform/storage.log".
#include <string.h>

#include <string>
#include <vector>

#include "common/state_file_internal.h"
#include "quelplatform/qlibc.h"
#include "quelplatform/storage.h"
#include "storage/storage_internal.h"

namespace {

using quelstorage::Found;
using state_file::Member;

// Null, an empty string and a relative path all fail here. The length test is strict, so a text as
// long as the szPath array is refused and the terminator always has room.
bool ValidPath(const char* path) {
    return path != nullptr && path[0] == '/' && strlen(path) < sizeof(SPACE_INFO::szPath);
}

}  // namespace

extern "C" {

int QUELFlashCacheConfigDelete(int kind, const char* key) {
    if ((kind != QUEL_FCACHE_CONFIG_BY_SSD_UUID && kind != QUEL_FCACHE_CONFIG_BY_SSD_SPACE &&
         kind != QUEL_FCACHE_CONFIG_BY_REFERENCE) ||
        key == nullptr) {
        QUELSTORAGE_ERROR(QLIBC_ERR_INVALID);
        return -1;
    }
    // The copy comes after the null check because building a std::string from a null pointer is
    // undefined.
    const std::string value = key;
    // The check above lets three kinds through, so the last branch can only mean the reference
    // kind. A new kind needs a branch here as well as in that check, or it would be matched
    // against "reference_path".
    const char* member = kind == QUEL_FCACHE_CONFIG_BY_SSD_UUID    ? "ssd_space_uuid"
                         : kind == QUEL_FCACHE_CONFIG_BY_SSD_SPACE ? "ssd_space_path"
                                                                   : "reference_path";
    const bool done = quelstorage::ChangeState(
        "QUELFlashCacheConfigDelete", [&](Json::Value& state, Json::Value& journal) {
            // RemoveFlashcaches reports its count here. Zero matches still succeed and are
            // journalled as 0, unlike QUELVSpaceDelete, which turns a zero count into a not-found
            // error.
            unsigned removed = 0;
            if (!quelstorage::RemoveFlashcaches(
                    state,
                    [&](const Json::Value& c) { return quelstorage::TextIs(c, member, value); },
                    removed)) {
                return false;
            }
            journal["kind"] = kind;
            journal["key"] = value;
            journal["removed"] = removed;
            return true;
        });
    return done ? 0 : -1;
}

int QUELSpaceSSDCacheDelete(const char* ssdSpacePath) {
    if (!ValidPath(ssdSpacePath)) {
        QUELSTORAGE_ERROR(QLIBC_ERR_INVALID);
        return -1;
    }
    const std::string path = ssdSpacePath;
    const bool done = quelstorage::ChangeState(
        "QUELSpaceSSDCacheDelete", [&path](Json::Value& state, Json::Value& journal) {
            Json::Value* entry = nullptr;
            if (!quelstorage::MutableSpace(state, path, entry)) {
                return false;
            }
            unsigned type = QUEL_SPACE_TYPE_VOLUME;
            // A type that cannot be read is a file error, kept apart from the not-found answer
            // below. The null test comes first because the entry is dereferenced in the same
            // condition.
            if (entry != nullptr && !quelstorage::UnsignedMember(*entry, "type", type)) {
                QUELSTORAGE_ERROR(QLIBC_ERR_FILE);
                return false;
            }
            // A space of another type gets the same answer as a missing one, so this call cannot
            // be used to delete an ordinary volume.
            if (entry == nullptr || type != QUEL_SPACE_TYPE_SSD) {
                QUELSTORAGE_ERROR(QUEL_STORAGE_ERR_NOT_FOUND);
                return false;
            }
            journal["path"] = path;
            return quelstorage::RemoveSpace(state, path, true, journal);
        });
    return done ? 0 : -1;
}

int QLIBSpaceCacheInfoDelete(const char* spacePath) {
    if (!ValidPath(spacePath)) {
        QUELSTORAGE_ERROR(QLIBC_ERR_INVALID);
        return -1;
    }
    const std::string path = spacePath;
    const bool done = quelstorage::ChangeState(
        "QLIBSpaceCacheInfoDelete", [&path](Json::Value& state, Json::Value& journal) {
            Json::Value* entry = nullptr;
            if (!quelstorage::MutableSpace(state, path, entry)) {
                return false;
            }
            // A missing space and a space without cache information are both not found, so a
            // second delete of the same information fails.
            if (entry == nullptr || Member(*entry, "cache_info") == nullptr) {
                QUELSTORAGE_ERROR(QUEL_STORAGE_ERR_NOT_FOUND);
                return false;
            }
            entry->removeMember("cache_info");
            journal["path"] = path;
            return true;
        });
    return done ? 0 : -1;
}

int QUELVSpaceDelete(const struct _space_info_* space, int kind, int reserved1, int reserved2,
                     int fastRemove) {
    // The memchr must come before ValidPath: szPath is a fixed array, and strlen inside ValidPath
    // would read past its end if no terminator were there.
    if (space == nullptr || kind != QUEL_VSPACE_LAYER_CACHE || reserved1 != 0 || reserved2 != 0 ||
        memchr(space->szPath, '\0', sizeof(space->szPath)) == nullptr ||
        !ValidPath(space->szPath)) {
        QUELSTORAGE_ERROR(QLIBC_ERR_INVALID);
        return -1;
    }
    const std::string path = space->szPath;
    const bool done = quelstorage::ChangeState("QUELVSpaceDelete", [&](Json::Value& state,
                                                                       Json::Value& journal) {
        Json::Value* entry = nullptr;
        if (!quelstorage::MutableSpace(state, path, entry)) {
            return false;
        }
        if (entry == nullptr) {
            QUELSTORAGE_ERROR(QUEL_STORAGE_ERR_NOT_FOUND);
            return false;
        }
        // The layer is the configuration that caches the space; its SSD spaces go with it
        // when no other configuration names them.
        std::vector<std::string> ssdSpaces;
        // The SSD paths are gathered before the configurations are removed, because afterwards
        // nothing in the state links them to this space.
        const Json::Value* entries = Member(state, "flashcaches");
        if (entries != nullptr && entries->isArray()) {
            for (const Json::Value& c : *entries) {
                const Json::Value* ssd = c.isObject() ? Member(c, "ssd_space_path") : nullptr;
                if (quelstorage::TextIs(c, "space_path", path) && ssd != nullptr &&
                    ssd->isString()) {
                    ssdSpaces.push_back(ssd->asString());
                }
            }
        }
        unsigned removed = 0;
        // Every configuration of the space goes, whatever its reference path.
        if (!quelstorage::RemoveFlashcaches(
                state,
                [&path](const Json::Value& c) {
                    return quelstorage::TextIs(c, "space_path", path);
                },
                removed)) {
            return false;
        }
        if (removed == 0) {
            QUELSTORAGE_ERROR(QUEL_STORAGE_ERR_NOT_FOUND);
            return false;
        }
        // Removing an absent member does nothing in jsoncpp, so a space that was configured but
        // never given a layer passes here too.
        state["spaces"][path].removeMember("under_dev");
        Json::Value gone(Json::arrayValue);
        // For example, if configurations of two spaces name the same SSD space, deleting the first
        // space's layer finds the other configuration still naming it and leaves the SSD space
        // alone. Deleting the second one's layer then removes it.
        for (const std::string& ssd : ssdSpaces) {
            bool named = false;
            for (const Json::Value& c : state["flashcaches"]) {
                named = named || quelstorage::TextIs(c, "ssd_space_path", ssd);
            }
            Json::Value* ssdEntry = nullptr;
            if (named || !quelstorage::MutableSpace(state, ssd, ssdEntry) || ssdEntry == nullptr) {
                continue;
            }
            // RemoveSpace takes a journal to write to; a throwaway object keeps its details out of
            // this entry, which lists just the removed paths.
            Json::Value ignored(Json::objectValue);
            if (!quelstorage::RemoveSpace(state, ssd, true, ignored)) {
                return false;
            }
            gone.append(ssd);
        }
        journal["path"] = path;
        journal["kind"] = kind;
        journal["fast_remove"] = fastRemove;
        journal["ssd_spaces"] = gone;
        return true;
    });
    return done ? 0 : -1;
}

}  // extern "C"
