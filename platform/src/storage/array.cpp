// Storage library stand-in: more of the md arrays of the node (their UUIDs, whether a disk is in
// a data array) and the tuning of their stripe caches, answered from and journalled in
// ".platform/storage.json".
#include <string.h>

#include <set>
#include <string>

#include "common/state_file_internal.h"
#include "quelplatform/qlibc.h"
#include "quelplatform/storage.h"
#include "storage/storage_internal.h"

namespace {

using quelstorage::Found;
using state_file::Member;

// The device paths of the system arrays ("system_raids"); false when the section is malformed.
bool SystemArrays(const Json::Value& state, std::set<std::string>& arrays) {
    // Emptied first, so a state without the section gives an empty set and true: no array is then
    // treated as a system one.
    arrays.clear();
    const Json::Value* section = nullptr;
    const Found found = quelstorage::Section(state, "system_raids", section);
    if (found == Found::kMalformed) {
        return false;
    }
    if (found == Found::kNo) {
        return true;
    }
    // Only these two members are read. Either may be missing, but one that is present must be a
    // string or the whole section counts as malformed.
    for (const char* name : {"root", "swap"}) {
        const Json::Value* dev = Member(*section, name);
        if (dev == nullptr) {
            continue;
        }
        if (!dev->isString()) {
            return false;
        }
        arrays.insert(dev->asString());
    }
    return true;
}

}  // namespace

extern "C" {

// Writes the UUID to buffer only on success. An unknown array and one without a UUID both give
// QUEL_STORAGE_ERR_NOT_FOUND, while malformed data gives QLIBC_ERR_FILE.
int RAIDUUIDGet(const char* array, char* buffer, int size) {
    if (array == nullptr || *array == '\0' || buffer == nullptr || size < 1) {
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
            break;
        case Found::kNo:
            QUELSTORAGE_ERROR(QUEL_STORAGE_ERR_NOT_FOUND);
            return -1;
        case Found::kMalformed:
            QUELSTORAGE_ERROR(QLIBC_ERR_FILE);
            return -1;
    }
    const Json::Value* section = nullptr;
    // The result is not tested: the lookup below dereferences both pointers and relies on
    // FindArray having answered kYes for this array in the same state. Keep this after the switch.
    quelstorage::Section(state, "raids", section);
    std::string uuid;
    if (!quelstorage::TextMember(*Member(*section, array), "uuid", 63, uuid)) {
        QUELSTORAGE_ERROR(QLIBC_ERR_FILE);
        return -1;
    }
    if (uuid.empty()) {
        QUELSTORAGE_ERROR(QUEL_STORAGE_ERR_NOT_FOUND);
        return -1;
    }
    // CopyWhole refuses rather than cuts: a UUID of 36 characters needs a size of at least 37,
    // otherwise it sets QLIBC_ERR_INVALID.
    return state_file::CopyWhole(uuid, buffer, size) ? 0 : -1;
}

// Returns 1 when an array outside the system ones uses the disk, 0 when none does and -1 on
// failure. md may be null and is written only with the answer 1.
int RAIDDiskIsUsedByRAID(const char* disk, int* md) {
    if (disk == nullptr || *disk == '\0') {
        QUELSTORAGE_ERROR(QLIBC_ERR_INVALID);
        return -1;
    }
    Json::Value state;
    if (!quelstorage::LoadState(state)) {
        return -1;
    }
    std::set<std::string> system;
    const Json::Value* section = nullptr;
    const Found found = quelstorage::Section(state, "raids", section);
    // The system section is checked even when there are no arrays, so a malformed one gives an
    // error and not 0.
    if (found == Found::kMalformed || !SystemArrays(state, system)) {
        QUELSTORAGE_ERROR(QLIBC_ERR_FILE);
        return -1;
    }
    if (found == Found::kNo) {
        return 0;
    }
    // In the order of the array numbers.
    int best = -1;
    // Names come in byte order, where "/dev/md10" precedes "/dev/md2", so the loop cannot stop at
    // the first match. It keeps the lowest array number in best instead.
    for (const std::string& dev : section->getMemberNames()) {
        quelstorage::Array array;
        // Comes before the skip below, so a malformed entry fails the call even if its array could
        // not be the answer.
        if (quelstorage::FindArray(state, dev, array) != Found::kYes) {
            QUELSTORAGE_ERROR(QLIBC_ERR_FILE);
            return -1;
        }
        // Skips system arrays and those that cannot improve the result: once best is 2, array 10
        // is passed over without looking at its members.
        if (system.count(dev) != 0 || (best >= 0 && array.md >= best)) {
            continue;
        }
        for (const quelstorage::ArrayMember& m : array.members) {
            if (quelstorage::BelongsToDisk(disk, m.dev)) {
                best = array.md;
                break;
            }
        }
    }
    // Array number 0 is a valid match, which is why -1 marks that nothing was found.
    if (best < 0) {
        return 0;
    }
    if (md != nullptr) {
        *md = best;
    }
    return 1;
}

// The callback leaves the state as it is and only fills the journal with the names of the arrays,
// system ones included.
int QUELRAIDStripeCacheTune(void) {
    return quelstorage::ChangeState(
               "QUELRAIDStripeCacheTune",
               [](Json::Value& state, Json::Value& journal) {
                   const Json::Value* raids = nullptr;
                   if (quelstorage::Section(state, "raids", raids) == Found::kMalformed) {
                       QUELSTORAGE_ERROR(QLIBC_ERR_FILE);
                       return false;
                   }
                   // Set before the null test, so a state without "raids" is journalled with an
                   // empty list and the call can still succeed.
                   journal["arrays"] = Json::Value(Json::arrayValue);
                   if (raids != nullptr) {
                       for (const std::string& dev : raids->getMemberNames()) {
                           journal["arrays"].append(dev);
                       }
                   }
                   return true;
               })
               ? 0
               : -1;
}

}  // extern "C"
