// Storage library stand-in: the changes of the node's spaces (deletion, the undeploy of a volume
// or LUN from its array) in ".platform/storage.json", each journalled in ".platform/storage.log".
#include <string.h>

#include <set>
#include <string>
#include <vector>

#include "common/state_file_internal.h"
#include "quelplatform/qlibc.h"
#include "quelplatform/storage.h"
#include "storage/storage_internal.h"

namespace quelstorage {

using state_file::Member;

// A missing key, a value that is not a text and an entry that is not an object all count as no
// match. An empty value therefore does not match an absent key.
bool TextIs(const Json::Value& entry, const char* key, const std::string& value) {
    const Json::Value* v = entry.isObject() ? Member(entry, key) : nullptr;
    return v != nullptr && v->isString() && v->asString() == value;
}

// There are three outcomes: false with the error set for a malformed state, true with a null entry
// when the space is not there, and true with the entry. The callers must test the entry as well as
// the result. It points into state and is dead once the space is removed.
bool MutableSpace(Json::Value& state, const std::string& path, Json::Value*& entry) {
    entry = nullptr;
    const Json::Value* spaces = nullptr;
    const Found found = Section(state, "spaces", spaces);
    if (found == Found::kNo) {
        return true;
    }
    if (found == Found::kMalformed) {
        QUELSTORAGE_ERROR(QLIBC_ERR_FILE);
        return false;
    }
    // Looked up with find first, because the [] below would create an empty member for a path that
    // is not there.
    if (spaces->find(path.data(), path.data() + path.size()) == nullptr) {
        return true;
    }
    Json::Value& e = state["spaces"][path];
    if (!e.isObject()) {
        QUELSTORAGE_ERROR(QLIBC_ERR_FILE);
        return false;
    }
    entry = &e;
    return true;
}

// No "raids" means no arrays and is not an error. On false the list may already hold the names
// before the bad one and must not be used; the platform error is left to the caller.
bool SpaceArrays(const Json::Value& entry, std::vector<std::string>& arrays) {
    arrays.clear();
    const Json::Value* raids = entry.isObject() ? Member(entry, "raids") : nullptr;
    if (raids == nullptr) {
        return true;
    }
    if (!raids->isArray()) {
        return false;
    }
    for (const Json::Value& dev : *raids) {
        if (!dev.isString()) {
            return false;
        }
        arrays.push_back(dev.asString());
    }
    return true;
}

// Removes the entries that match accepts and counts them. The section is replaced only after all
// entries have been checked, so a malformed one leaves the state as it was. A missing section is
// not created.
bool RemoveFlashcaches(Json::Value& state,
                       const std::function<bool(const Json::Value& entry)>& match,
                       unsigned& removed) {
    removed = 0;
    const Json::Value* entries = state.isObject() ? Member(state, "flashcaches") : nullptr;
    if (entries == nullptr) {
        return true;
    }
    if (!entries->isArray()) {
        QUELSTORAGE_ERROR(QLIBC_ERR_FILE);
        return false;
    }
    // The entries that stay are gathered apart, since removing from the array while the loop walks
    // it would upset the iteration.
    Json::Value kept(Json::arrayValue);
    for (const Json::Value& entry : *entries) {
        if (!entry.isObject()) {
            QUELSTORAGE_ERROR(QLIBC_ERR_FILE);
            return false;
        }
        if (match(entry)) {
            ++removed;
        } else {
            kept.append(entry);
        }
    }
    state["flashcaches"] = kept;
    return true;
}

// Takes the space out, then the arrays that nothing else uses when withArrays is set, then its SSD
// caches, and journals what went.
bool RemoveSpace(Json::Value& state, const std::string& path, bool withArrays,
                 Json::Value& journal) {
    Json::Value* entry = nullptr;
    std::vector<std::string> arrays;
    // The array names are copied now because the entry is gone after the removal below. A missing
    // space is a file error here; QUELSpaceDelete has already answered that case as not found.
    if (!MutableSpace(state, path, entry) || entry == nullptr || !SpaceArrays(*entry, arrays)) {
        QUELSTORAGE_ERROR(QLIBC_ERR_FILE);
        return false;
    }
    // The space has to go before the others are scanned, or its own arrays would count as still in
    // use.
    state["spaces"].removeMember(path);
    // Arrays that another space still lies on stay.
    std::set<std::string> inUse;
    for (const std::string& other : state["spaces"].getMemberNames()) {
        std::vector<std::string> theirs;
        // This scan runs even when the arrays are to stay, so malformed "raids" in another space
        // fail the removal in either case.
        if (!SpaceArrays(state["spaces"][other], theirs)) {
            QUELSTORAGE_ERROR(QLIBC_ERR_FILE);
            return false;
        }
        inUse.insert(theirs.begin(), theirs.end());
    }
    Json::Value removedArrays(Json::arrayValue);
    if (withArrays) {
        const Json::Value* raids = nullptr;
        if (Section(state, "raids", raids) == Found::kMalformed) {
            QUELSTORAGE_ERROR(QLIBC_ERR_FILE);
            return false;
        }
        for (const std::string& dev : arrays) {
            // If the space lies on md2 and md3 and another space also names md3, only md2 is
            // removed. The find also skips an array that "raids" does not hold, or that a repeated
            // name has already removed, so the journal lists each removed array once.
            if (raids != nullptr && inUse.count(dev) == 0 &&
                raids->find(dev.data(), dev.data() + dev.size()) != nullptr) {
                state["raids"].removeMember(dev);
                removedArrays.append(dev);
            }
        }
    }
    unsigned caches = 0;
    if (!RemoveFlashcaches(
            state,
            [&path](const Json::Value& c) {
                // A cache goes when the space is on either side of it, as the cached space or as
                // the SSD space.
                return TextIs(c, "space_path", path) || TextIs(c, "ssd_space_path", path);
            },
            caches)) {
        return false;
    }
    journal["arrays"] = removedArrays;
    journal["flashcaches"] = caches;
    return true;
}

}  // namespace quelstorage

namespace {

using quelstorage::Found;

// A path argument of a change: a text that fits a record's path field.
bool ValidPath(const char* path, size_t field) {
    // Relative and empty paths fail on the first character. strlen needs a terminated text, which
    // a caller with a fixed field has to make sure of beforehand.
    return path != nullptr && path[0] == '/' && strlen(path) < field;
}

// The type of a space entry; false when it is malformed.
bool TypeOf(const Json::Value& entry, unsigned& type) {
    // An entry without a "type" is a volume, the same default that the space records use.
    type = QUEL_SPACE_TYPE_VOLUME;
    return quelstorage::UnsignedMember(entry, "type", type);
}

}  // namespace

extern "C" {

// The checks and the change run inside one ChangeState call, so they work on the same state.
// Returns 0, or -1 when the call was refused.
int QUELSpaceDelete(const char* path) {
    if (!ValidPath(path, sizeof(SPACE_INFO::szPath))) {
        QUELSTORAGE_ERROR(QLIBC_ERR_INVALID);
        return -1;
    }
    const std::string target = path;
    const bool done = quelstorage::ChangeState(
        "QUELSpaceDelete", [&target](Json::Value& state, Json::Value& journal) {
            Json::Value* entry = nullptr;
            if (!quelstorage::MutableSpace(state, target, entry)) {
                return false;
            }
            if (entry == nullptr) {
                QUELSTORAGE_ERROR(QUEL_STORAGE_ERR_NOT_FOUND);
                return false;
            }
            unsigned type = 0;
            std::string pool;
            if (!TypeOf(*entry, type) ||
                !quelstorage::TextMember(*entry, "pool_path", sizeof(SPACE_INFO::szPoolPath) - 1,
                                         pool)) {
                QUELSTORAGE_ERROR(QLIBC_ERR_FILE);
                return false;
            }
            if (type == QUEL_SPACE_TYPE_POOL) {
                // A pool goes only when no space lies in it any more.
                for (const std::string& other : state["spaces"].getMemberNames()) {
                    // The pool's own entry is left out, so a pool whose "pool_path" names itself
                    // can still be deleted.
                    if (other != target &&
                        quelstorage::TextIs(state["spaces"][other], "pool_path", target)) {
                        QUELSTORAGE_ERROR(QUEL_STORAGE_ERR_BUSY);
                        return false;
                    }
                }
            }
            // A volume or LUN in a pool leaves the pool's arrays; every other space takes its
            // arrays with it.
            const bool inPool = (type == QUEL_SPACE_TYPE_VOLUME || type == QUEL_SPACE_TYPE_LUN) &&
                                !pool.empty() && pool != target;
            journal["path"] = target;
            // A volume with the pool path "/dev/vg1" is removed without its arrays, and the
            // journal gets an empty list. The same volume without a pool path, or with its own
            // path there, takes its arrays along unless another space uses them.
            return quelstorage::RemoveSpace(state, target, !inPool, journal);
        });
    return done ? 0 : -1;
}

// Turns a volume or LUN that lies directly on its arrays into an unused RAID under the same path.
// The flags do not change what is done; they are only journalled.
int QUELSpaceUnusedRAIDUnDeploy(const SPACE_UNDEPLOY_INPUT* input, int flags) {
    // Both fields are checked for a terminator before ValidPath, which runs strlen on the path,
    // and before they are copied into strings below.
    if (input == nullptr || memchr(input->szPath, '\0', sizeof(input->szPath)) == nullptr ||
        memchr(input->szReferencePath, '\0', sizeof(input->szReferencePath)) == nullptr ||
        !ValidPath(input->szPath, sizeof(input->szPath))) {
        QUELSTORAGE_ERROR(QLIBC_ERR_INVALID);
        return -1;
    }
    const std::string path = input->szPath;
    const std::string reference = input->szReferencePath;
    const unsigned type = input->spaceType;
    const bool done = quelstorage::ChangeState(
        "QUELSpaceUnusedRAIDUnDeploy",
        [&path, &reference, type, flags](Json::Value& state, Json::Value& journal) {
            Json::Value* entry = nullptr;
            if (!quelstorage::MutableSpace(state, path, entry)) {
                return false;
            }
            if (entry == nullptr) {
                QUELSTORAGE_ERROR(QUEL_STORAGE_ERR_NOT_FOUND);
                return false;
            }
            unsigned ownType = 0;
            // Without a "reference_path" the space is known by its own path. The space records use
            // the same default, so a caller can pass back what it read there.
            std::string ownReference = path;
            std::string pool;
            std::vector<std::string> arrays;
            if (!TypeOf(*entry, ownType) ||
                !quelstorage::TextMember(*entry, "reference_path",
                                         sizeof(SPACE_INFO::szReferencePath) - 1, ownReference) ||
                !quelstorage::TextMember(*entry, "pool_path", sizeof(SPACE_INFO::szPoolPath) - 1,
                                         pool) ||
                !quelstorage::SpaceArrays(*entry, arrays)) {
                QUELSTORAGE_ERROR(QLIBC_ERR_FILE);
                return false;
            }
            // Only a volume or a LUN can be undeployed, so a pool or a space that is already an
            // unused RAID is refused before the caller's values are compared.
            if (ownType != QUEL_SPACE_TYPE_VOLUME && ownType != QUEL_SPACE_TYPE_LUN) {
                QUELSTORAGE_ERROR(QUEL_STORAGE_ERR_BUSY);
                return false;
            }
            // The caller has to describe the space as it is now. If the entry is a volume and the
            // input says LUN, or the reference path differs, nothing is changed.
            if (ownReference != reference || ownType != type) {
                QUELSTORAGE_ERROR(QLIBC_ERR_INVALID);
                return false;
            }
            // A space inside a pool has no arrays of its own to leave behind, and one without
            // arrays would leave nothing to become an unused RAID.
            if ((!pool.empty() && pool != path) || arrays.empty()) {
                QUELSTORAGE_ERROR(QUEL_STORAGE_ERR_BUSY);
                return false;
            }
            // The array stays, as an unused RAID known by its own path; what the volume or LUN
            // carried (its SSD cache, its volume group) goes with it.
            unsigned caches = 0;
            // Done before the entry is touched, so malformed caches stop the call first. Only
            // caches that serve this space are matched, not those in which it is the SSD side.
            if (!quelstorage::RemoveFlashcaches(
                    state,
                    [&path](const Json::Value& c) {
                        return quelstorage::TextIs(c, "space_path", path);
                    },
                    caches)) {
                return false;
            }
            Json::Value& e = state["spaces"][path];
            // "raids" stays in the entry, which keeps the arrays tied to this path. RemoveSpace
            // therefore still sees them as in use when another space is deleted.
            e["type"] = QUEL_SPACE_TYPE_UNUSED_RAID;
            e["reference_path"] = path;
            // A key that is not there is simply skipped. With "uuid" gone, QUELSpaceUUIDGet
            // answers not found for this path from now on.
            for (const char* gone : {"vg", "under_dev", "cache_info", "uuid"}) {
                e.removeMember(gone);
            }
            journal["path"] = path;
            // This is the reference path from before the change, and the type below is the old one
            // too, as the entry itself no longer holds either.
            journal["reference_path"] = reference;
            journal["type"] = type;
            journal["flags"] = flags;
            journal["flashcaches"] = caches;
            return true;
        });
    return done ? 0 : -1;
}

}  // extern "C"
