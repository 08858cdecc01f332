// Storage library stand-in: the building side of the node's SSD caches in ".platform/storage.json":
// configurations stored and read as the storage manager's working copy, the statistics and
// sysctls of a cache, SSD spaces created over new arrays of SSDs, a space's cache information,
// the search of the space that holds a disk, and the cache and HA layers of a space; each change
// journalled in ".platform/storage.log".
#include <stdlib.h>
#include <string.h>

#include <limits.h>

#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "common/state_file_internal.h"
#include "quelplatform/qlibc.h"
#include "quelplatform/storage.h"
#include "storage/storage_internal.h"

namespace {

using quelstorage::Found;
using state_file::Member;

// The limit counts bytes, not characters: a text of 1024 bytes is stored and one of 1025 is
// refused, and a multi-byte UTF-8 character uses up several.
const size_t kMaxText = 1024;

// Returning false lets a state callback set the error and leave in one statement, as in return
// Fail(code).
bool Fail(unsigned code) {
    QUELSTORAGE_ERROR(code);
    return false;
}

// strlen needs a terminated text, so callers holding a fixed-size record field run Field first and
// pass its copy.
bool ValidPath(const char* path) {
    return path != nullptr && path[0] == '/' && strlen(path) < sizeof(SPACE_INFO::szPath);
}

// A text of a record: NULL is absent; false when too long or not UTF-8.
bool RecordText(const char* text, Json::Value& entry, const char* key) {
    // Null writes no member at all, while an empty string is stored as an empty text, so the two
    // remain distinct in the state.
    if (text == nullptr) {
        return true;
    }
    const std::string value = text;
    if (value.size() > kMaxText || !quelstorage::IsUtf8(value)) {
        return false;
    }
    entry[key] = value;
    return true;
}

// A field of a fixed-size record: false when it has no terminator.
bool Field(const char* field, size_t size, std::string& out) {
    // The search is bounded by the size of the field, so nothing beyond the record is read. On
    // failure the output is left as it was.
    const void* end = memchr(field, '\0', size);
    if (end == nullptr) {
        return false;
    }
    out.assign(field, static_cast<const char*>(end) - field);
    return true;
}

// Stream extraction skips runs of white space, so "a  b " gives two words and a blank text gives
// none. QUELFlashCacheDoSysctlSet relies on that empty result to refuse blank lists.
std::vector<std::string> Words(const std::string& text) {
    std::vector<std::string> words;
    std::istringstream in(text);
    std::string word;
    while (in >> word) {
        words.push_back(word);
    }
    return words;
}

// The entries of "flashcaches" to change (made an array when absent); false when malformed.
bool MutableFlashcaches(Json::Value& state, Json::Value*& entries) {
    // The wrong type is refused before anything is indexed. The pointer handed back points into
    // the state itself, so writes through it change the state, and it must not be used after
    // "flashcaches" is replaced.
    const Json::Value* present = Member(state, "flashcaches");
    if (present != nullptr && !present->isArray()) {
        return Fail(QLIBC_ERR_FILE);
    }
    if (present == nullptr) {
        state["flashcaches"] = Json::Value(Json::arrayValue);
    }
    entries = &state["flashcaches"];
    // Callers look up and set members of the entries by name, which jsoncpp permits on objects but
    // not on numbers, texts or arrays. Checking all of them here spares each caller the test.
    for (const Json::Value& e : *entries) {
        if (!e.isObject()) {
            return Fail(QLIBC_ERR_FILE);
        }
    }
    return true;
}

// The first free array number: one that no entry of "raids" uses.
int FreeArrayNumber(const Json::Value& state) {
    const Json::Value* raids = Member(state, "raids");
    for (int md = 0;; ++md) {
        const std::string dev = quelstorage::ArrayPath(md);
        if ((raids == nullptr || !raids->isObject() ||
             raids->find(dev.data(), dev.data() + dev.size()) == nullptr) &&
            (Member(state, "spaces") == nullptr || !state["spaces"].isMember(dev))) {
            return md;
        }
    }
}

// Whether a member of any array lies on the disk; false when "raids" is malformed.
bool DiskInArray(const Json::Value& state, const std::string& disk, bool& used) {
    // Cleared first, so the caller reads a defined value on every return path, including the early
    // ones.
    used = false;
    const Json::Value* raids = Member(state, "raids");
    if (raids == nullptr) {
        return true;
    }
    if (!raids->isObject()) {
        return false;
    }
    for (const std::string& name : raids->getMemberNames()) {
        const Json::Value& entry = (*raids)[name];
        const Json::Value* members = entry.isObject() ? Member(entry, "members") : nullptr;
        // An array that records no members is skipped, but a "members" value of the wrong type
        // makes the whole call fail.
        if (members == nullptr) {
            continue;
        }
        if (!members->isArray()) {
            return false;
        }
        for (const Json::Value& m : *members) {
            const Json::Value* dev = m.isObject() ? Member(m, "dev") : nullptr;
            if (dev == nullptr || !dev->isString()) {
                return false;
            }
            // The scan goes on after a match, so a malformed member further along is still
            // reported instead of being hidden by an early hit.
            used = used || quelstorage::BelongsToDisk(disk, dev->asString());
        }
    }
    return true;
}

}  // namespace

extern "C" {

FLASHCACHE_CONFIG* QUELFlashCacheConfigAlloc(void) {
    // The zero fill leaves the text pointers and the next link null. A fresh record is therefore
    // refused by QUELFlashCacheConfigSet until its paths are filled in. The result is null when
    // memory runs out.
    return static_cast<FLASHCACHE_CONFIG*>(calloc(1, sizeof(FLASHCACHE_CONFIG)));
}

int QUELFlashCacheConfigSet(const FLASHCACHE_CONFIG* config) {
    // The reference path is the key under which the record is stored, so it may not be empty, but
    // unlike the two space paths it need not begin with a slash.
    if (config == nullptr || !ValidPath(config->szSSDSpacePath) ||
        !ValidPath(config->szSpacePath) || config->szReferencePath == nullptr ||
        config->szReferencePath[0] == '\0') {
        QUELSTORAGE_ERROR(QLIBC_ERR_INVALID);
        return -1;
    }
    Json::Value record(Json::objectValue);
    // Every text is checked while the record is built, before ChangeState is called, so an
    // overlong or badly encoded one is refused without touching the state.
    if (!RecordText(config->szSSDSpaceUUID, record, "ssd_space_uuid") ||
        !RecordText(config->szSSDSpacePath, record, "ssd_space_path") ||
        !RecordText(config->szSpaceUUID, record, "space_uuid") ||
        !RecordText(config->szSpacePath, record, "space_path") ||
        !RecordText(config->szReferencePath, record, "reference_path") ||
        !RecordText(config->szSSDId, record, "ssd_id") ||
        !RecordText(config->szSSDList, record, "ssd_list") ||
        !RecordText(config->szState, record, "state")) {
        QUELSTORAGE_ERROR(QLIBC_ERR_INVALID);
        return -1;
    }
    record["cache_mode"] = config->cacheMode;
    record["skip_seq_io"] = config->skipSeqIO;
    // The cast names the 64-bit unsigned type of jsoncpp, because an unsigned long long may not
    // match any one of its constructors exactly.
    record["cache_size"] = static_cast<Json::UInt64>(config->ullCacheSize);
    record["cache_version"] = config->cacheVersion;
    record["option1"] = config->option1;
    record["option2"] = config->option2;
    record["option3"] = config->option3;
    record["state_code"] = config->stateCode;
    const std::string reference = config->szReferencePath;
    const bool done = quelstorage::ChangeState(
        "QUELFlashCacheConfigSet", [&](Json::Value& state, Json::Value& journal) {
            Json::Value* entries = nullptr;
            if (!MutableFlashcaches(state, entries)) {
                return false;
            }
            bool replaced = false;
            for (Json::Value& e : *entries) {
                // The reference path identifies the entry: a match is overwritten in place and the
                // search stops at the first one; without a match the record is appended after the
                // loop.
                if (quelstorage::TextIs(e, "reference_path", reference)) {
                    // The device name is assigned by QUELVSpaceCreate and is not part of the
                    // caller's record. Without carrying it over, storing a configuration again
                    // would drop the link to a live layer, and the name would look free to the
                    // next creation. The rest of the entry comes from the new record.
                    const Json::Value* dev = Member(e, "cache_dev");
                    // The new value is put together in a copy because dev points into e, and
                    // assigning to e first would destroy what it points to.
                    Json::Value kept = record;
                    if (dev != nullptr) {
                        kept["cache_dev"] = *dev;
                    }
                    e = kept;
                    replaced = true;
                    break;
                }
            }
            if (!replaced) {
                entries->append(record);
            }
            journal["config"] = record;
            journal["replaced"] = replaced;
            return true;
        });
    return done ? 0 : -1;
}

int QUELFlashCacheConfigTmpGet(int kind, const char* key, FLASHCACHE_CONFIG** config) {
    // The output is cleared before any check, so the caller never sees a stale pointer after -1 or
    // 0.
    if (config != nullptr) {
        *config = nullptr;
    }
    // Lookup by SSD space UUID is not accepted here, although QUELFlashCacheConfigDelete takes
    // that kind.
    if (config == nullptr ||
        (kind != QUEL_FCACHE_CONFIG_BY_SSD_SPACE && kind != QUEL_FCACHE_CONFIG_BY_REFERENCE) ||
        key == nullptr) {
        QUELSTORAGE_ERROR(QLIBC_ERR_INVALID);
        return -1;
    }
    FLASHCACHE_CONFIG* list = nullptr;
    const int found = QUELFlashCacheConfigGet(kind, key, &list);
    if (found < 1 || list == nullptr) {
        QUELFlashCacheConfigFree(list);
        return found < 0 ? -1 : 0;
    }
    // The tail is freed and then the link is cut. With the old link left in place, the caller's
    // own free of the single record would walk into released memory.
    QUELFlashCacheConfigFree(list->next);
    list->next = nullptr;
    *config = list;
    return 1;
}

int QUELFlashCacheStatGet(int kind, const char* key, FLASHCACHE_STAT* stat) {
    const bool all = kind == QUEL_FCACHE_CONFIG_ALL;
    // The key is needed only for a lookup by SSD space; when all configurations are asked for it
    // may be null.
    if (stat == nullptr || (!all && (kind != QUEL_FCACHE_CONFIG_BY_SSD_SPACE || key == nullptr))) {
        QUELSTORAGE_ERROR(QLIBC_ERR_INVALID);
        return -1;
    }
    // Clearing comes after the argument check, so a refused call leaves the caller's buffer alone,
    // while a lookup that finds nothing leaves it all zero. Fields not filled in below stay zero
    // on success too.
    memset(stat, 0, sizeof(*stat));
    FLASHCACHE_CONFIG* list = nullptr;
    const int found = QUELFlashCacheConfigGet(kind, key, &list);
    if (found < 1 || list == nullptr) {
        QUELFlashCacheConfigFree(list);
        return found < 0 ? -1 : 0;
    }
    // When all are asked for, the first configuration of the list supplies the figures and its own
    // path is reported; otherwise the path the caller asked for is echoed.
    const char* ssdPath = all ? list->szSSDSpacePath : key;
    state_file::CopyField(stat->szSSDSpacePath, sizeof(stat->szSSDSpacePath),
                          ssdPath != nullptr ? ssdPath : "");
    if (list->szSpacePath != nullptr) {
        state_file::CopyField(stat->szUnderSpacePath, sizeof(stat->szUnderSpacePath),
                              list->szSpacePath);
    }
    // The values have to be taken before the free, since ssdPath and the other texts may belong to
    // the list.
    stat->ullCacheSize = list->ullCacheSize;
    QUELFlashCacheConfigFree(list);
    return 1;
}

int QUELFlashCacheDoSysctlSet(unsigned int op, int value, const char* cacheDevs,
                              const char* underDevs) {
    // Null is treated as an empty text, so one emptiness test covers null and blank lists. Past
    // that test both pointers are known to be non-null, which the journal lines below depend on.
    const std::vector<std::string> caches = Words(cacheDevs != nullptr ? cacheDevs : "");
    const std::vector<std::string> unders = Words(underDevs != nullptr ? underDevs : "");
    if (caches.empty() || unders.empty()) {
        QUELSTORAGE_ERROR(QLIBC_ERR_INVALID);
        return -1;
    }
    const bool done = quelstorage::ChangeState(
        "QUELFlashCacheDoSysctlSet", [&](Json::Value& state, Json::Value& journal) {
            Json::Value* entries = nullptr;
            if (!MutableFlashcaches(state, entries)) {
                return false;
            }
            // The devices underneath are all checked before any entry is changed. The two lists
            // are matched separately: a cache and an under device need not come from the same
            // configuration.
            for (const std::string& under : unders) {
                bool known = false;
                for (const Json::Value& e : *entries) {
                    known = known || quelstorage::TextIs(e, "space_path", under);
                }
                if (!known) {
                    return Fail(QUEL_STORAGE_ERR_NOT_FOUND);
                }
            }
            for (const std::string& cache : caches) {
                bool known = false;
                // There is no break on a match: if two spaces share one SSD space, both of their
                // configurations receive the setting.
                for (Json::Value& e : *entries) {
                    if (quelstorage::TextIs(e, "ssd_space_path", cache)) {
                        // A new object replaces the earlier one, so an entry keeps only its latest
                        // operation and value, not a history of them.
                        Json::Value sysctl(Json::objectValue);
                        sysctl["op"] = op;
                        sysctl["value"] = value;
                        e["sysctl"] = sysctl;
                        known = true;
                    }
                }
                if (!known) {
                    return Fail(QUEL_STORAGE_ERR_NOT_FOUND);
                }
            }
            journal["op"] = op;
            journal["value"] = value;
            journal["cache_devs"] = cacheDevs;
            journal["under_devs"] = underDevs;
            return true;
        });
    return done ? 0 : -1;
}

int QUELSpaceSSDCacheCreate(const SSD_CACHE_CREATE_INPUT* input, char* path, int size) {
    std::string asked;
    std::string uuid;
    // An empty path means that any free array will do. Otherwise it must be "/dev/md" followed by
    // digits only: "/dev/md4" passes, "/dev/md" is refused for its length of 7, and "/dev/md4p1"
    // is refused at the p. The null test on input has to stay first, as the later terms read
    // through it.
    if (input == nullptr || path == nullptr || size < 1 || QLIBCSzListCount(input->pDiskList) < 1 ||
        !Field(input->szPath, sizeof(input->szPath), asked) ||
        !Field(input->szSpaceUUID, sizeof(input->szSpaceUUID), uuid) ||
        (!asked.empty() && (asked.compare(0, 7, "/dev/md") != 0 || asked.size() == 7 ||
                            asked.find_first_not_of("0123456789", 7) != std::string::npos))) {
        QUELSTORAGE_ERROR(QLIBC_ERR_INVALID);
        return -1;
    }
    std::vector<std::string> disks;
    for (int i = 0; i < QLIBCSzListCount(input->pDiskList); ++i) {
        const char* disk = QLIBCSzListGet(input->pDiskList, i);
        if (disk == nullptr) {
            QUELSTORAGE_ERROR(QLIBC_ERR_INVALID);
            return -1;
        }
        disks.push_back(disk);
    }
    std::string made;
    const unsigned level = input->raidLevel;
    const int mode = input->cacheMode;
    const bool done = quelstorage::ChangeState(
        "QUELSpaceSSDCacheCreate", [&](Json::Value& state, Json::Value& journal) {
            Json::Value array(Json::objectValue);
            array["level"] = level;
            array["members"] = Json::Value(Json::arrayValue);
            std::set<std::string> seen;
            unsigned long long smallest = 0;
            for (const std::string& disk : disks) {
                quelstorage::Disk found;
                const Json::Value* entry = nullptr;
                const Found f = quelstorage::FindDiskByName(state, disk, found, entry);
                if (f == Found::kMalformed) {
                    return Fail(QLIBC_ERR_FILE);
                }
                bool used = false;
                // The disk must be known, be given by the very device name its entry holds, and
                // appear once in the list. The entry pointer is read further down only because a
                // disk that was not found leaves here.
                if (f == Found::kNo || found.dev != disk || !seen.insert(disk).second) {
                    return Fail(QLIBC_ERR_INVALID);
                }
                if (!DiskInArray(state, disk, used)) {
                    return Fail(QLIBC_ERR_FILE);
                }
                // A disk with any part in an existing array is refused, so one disk never ends up
                // in two arrays through this call.
                if (used) {
                    return Fail(QLIBC_ERR_INVALID);
                }
                unsigned long long bytes = 0;
                if (!quelstorage::Unsigned64Member(*entry, "size", bytes)) {
                    return Fail(QLIBC_ERR_FILE);
                }
                // Sizes of zero are passed over once a real size is known. With disks of 500, 0
                // and 300 the value goes 0, 500, 500, 300. It stays 0 only when every size is 0.
                smallest = smallest == 0 || (bytes != 0 && bytes < smallest) ? bytes : smallest;
                Json::Value m(Json::objectValue);
                // The member is a partition of the disk rather than the disk itself, which is why
                // DiskInArray tests with BelongsToDisk instead of comparing names.
                m["dev"] = quelstorage::PartitionPath(disk, 3);
                m["status"] = QUEL_RAID_MEMBER_WORKING;
                array["members"].append(m);
            }
            const Json::Value* raids = Member(state, "raids");
            // Both containers must be objects before the isMember calls below and those in
            // FreeArrayNumber, which do not check the type of "spaces" themselves.
            if ((raids != nullptr && !raids->isObject()) ||
                (Member(state, "spaces") != nullptr && !state["spaces"].isObject())) {
                return Fail(QLIBC_ERR_FILE);
            }
            // The asked path is a preference, not a demand. If "/dev/md4" is already in "raids" or
            // "spaces", the array silently gets the lowest free number instead, and the caller
            // learns the real path from the output buffer.
            const bool free =
                !asked.empty() && (raids == nullptr || !raids->isMember(asked)) &&
                (Member(state, "spaces") == nullptr || !state["spaces"].isMember(asked));
            made = free ? asked : quelstorage::ArrayPath(FreeArrayNumber(state));
            const unsigned count = static_cast<unsigned>(disks.size());
            array["status"] = QUEL_RAID_STATUS_NORMAL;
            array["designed_disk_count"] = count;
            array["active_disk_count"] = count;
            array["size"] =
                static_cast<Json::UInt64>(quelstorage::LevelSize(level, count, smallest));
            array["min_member_size"] = static_cast<Json::UInt64>(smallest);
            state["raids"][made] = array;
            Json::Value space(Json::objectValue);
            space["type"] = QUEL_SPACE_TYPE_SSD;
            space["raids"] = Json::Value(Json::arrayValue);
            space["raids"].append(made);
            space["raid_path"] = made;
            space["size"] = array["size"];
            // Dropping the first five characters removes "/dev/", so "/dev/md4" becomes "ssd-md4".
            // The UUID passed by the caller is only journalled.
            space["uuid"] = "ssd-" + made.substr(5);
            state["spaces"][made] = space;
            journal["path"] = made;
            journal["asked"] = asked;
            journal["level"] = level;
            journal["disks"] = Json::Value(Json::arrayValue);
            for (const std::string& disk : disks) {
                journal["disks"].append(disk);
            }
            journal["space_uuid"] = uuid;
            journal["cache_mode"] = mode;
            journal["reserved"] = input->reserved;
            return true;
        });
    // The output buffer is written only once the change has succeeded, so a refused creation
    // leaves it untouched.
    if (!done) {
        return -1;
    }
    if (!state_file::CopyWhole(made, path, size)) {
        QUELSTORAGE_ERROR(QLIBC_ERR_INVALID);
        return -1;
    }
    return 0;
}

int QLIBSpaceCacheInfoSet(const struct _space_info_* space, const FLASHCACHE_CONFIG* config) {
    std::string path;
    // Field runs before ValidPath so that the path checked is a terminated copy and not the raw
    // array of the record.
    if (space == nullptr || config == nullptr ||
        !Field(space->szPath, sizeof(space->szPath), path) || !ValidPath(path.c_str()) ||
        !ValidPath(config->szSSDSpacePath)) {
        QUELSTORAGE_ERROR(QLIBC_ERR_INVALID);
        return -1;
    }
    // Only these three values of the configuration are kept with the space. Setting them again
    // replaces the whole object, and QLIBSpaceCacheInfoDelete removes it.
    Json::Value info(Json::objectValue);
    info["ssd_space_path"] = config->szSSDSpacePath;
    info["cache_mode"] = config->cacheMode;
    info["cache_size"] = static_cast<Json::UInt64>(config->ullCacheSize);
    const bool done = quelstorage::ChangeState(
        "QLIBSpaceCacheInfoSet", [&](Json::Value& state, Json::Value& journal) {
            Json::Value* entry = nullptr;
            if (!quelstorage::MutableSpace(state, path, entry)) {
                return false;
            }
            if (entry == nullptr) {
                return Fail(QUEL_STORAGE_ERR_NOT_FOUND);
            }
            (*entry)["cache_info"] = info;
            journal["path"] = path;
            journal["cache_info"] = info;
            return true;
        });
    return done ? 0 : -1;
}

// This works on the caller's list alone and does not read the state. The result is 1 for the first
// space with a member on the disk, 0 when there is none or the list is empty. The pointer handed
// back is borrowed from the list and lasts only as long as the list does.
int QUELSpaceInfoSearch(const struct _space_info_* list, const char* device,
                        const struct _space_info_** found) {
    if (found != nullptr) {
        *found = nullptr;
    }
    if (found == nullptr || device == nullptr || device[0] != '/') {
        QUELSTORAGE_ERROR(QLIBC_ERR_INVALID);
        return -1;
    }
    const std::string disk = device;
    for (const SPACE_INFO* s = list; s != nullptr; s = s->next) {
        for (const RAID_INFO* r = s->raidList; r != nullptr; r = r->next) {
            for (const RAID_MEMBER* m = r->members; m != nullptr; m = m->next) {
                std::string dev;
                // A member whose name has no terminator is skipped, so one damaged record does not
                // stop the search.
                if (Field(m->szDev, sizeof(m->szDev), dev) &&
                    quelstorage::BelongsToDisk(disk, dev)) {
                    *found = s;
                    return 1;
                }
            }
        }
    }
    return 0;
}

int QUELVSpaceCreate(const struct _space_info_* space, int kind, const FLASHCACHE_CONFIG* config,
                     char* message, int size) {
    // The message is emptied first, so a call refused for its arguments leaves an empty text
    // rather than old contents.
    if (message != nullptr && size > 0) {
        message[0] = '\0';
    }
    std::string path;
    std::string reference;
    if (space == nullptr || config == nullptr || kind != QUEL_VSPACE_LAYER_CACHE ||
        !Field(space->szPath, sizeof(space->szPath), path) ||
        !Field(space->szReferencePath, sizeof(space->szReferencePath), reference) ||
        !ValidPath(path.c_str())) {
        QUELSTORAGE_ERROR(QLIBC_ERR_INVALID);
        return -1;
    }
    std::string reason;
    const bool done = quelstorage::ChangeState("QUELVSpaceCreate", [&](Json::Value& state,
                                                                       Json::Value& journal) {
        Json::Value* entry = nullptr;
        Json::Value* entries = nullptr;
        // The entry pointer survives the second call even if that adds "flashcaches" to the state,
        // because jsoncpp keeps object members in a map whose nodes do not move.
        if (!quelstorage::MutableSpace(state, path, entry) || !MutableFlashcaches(state, entries)) {
            return false;
        }
        if (entry == nullptr) {
            reason = "no such space";
            return Fail(QUEL_STORAGE_ERR_NOT_FOUND);
        }
        // A non-empty "under_dev" marks a space that already has its cache layer; an absent, empty
        // or non-text value counts as having none.
        const Json::Value* under = Member(*entry, "under_dev");
        if (under != nullptr && under->isString() && !under->asString().empty()) {
            reason = "the space has a cache layer";
            return Fail(QUEL_STORAGE_ERR_BUSY);
        }
        Json::Value* target = nullptr;
        std::set<std::string> devices;
        // The loop runs to the end even after the target is found, since the names in use by all
        // configurations are needed to choose a new one. The target is the first entry that
        // matches both the space and its reference path.
        for (Json::Value& e : *entries) {
            const Json::Value* dev = Member(e, "cache_dev");
            if (dev != nullptr && dev->isString()) {
                devices.insert(dev->asString());
            }
            if (target == nullptr && quelstorage::TextIs(e, "space_path", path) &&
                quelstorage::TextIs(e, "reference_path", reference)) {
                target = &e;
            }
        }
        if (target == nullptr) {
            reason = "no configuration of the space";
            return Fail(QUEL_STORAGE_ERR_NOT_FOUND);
        }
        std::string dev;
        // The lowest unused number is taken: with cachedev_1 and cachedev_3 in use, the result is
        // cachedev_2. The name is then written to both the configuration and the space, and the
        // two must stay in step.
        for (int n = 1; dev.empty(); ++n) {
            const std::string candidate = "/dev/mapper/cachedev_" + std::to_string(n);
            if (devices.count(candidate) == 0) {
                dev = candidate;
            }
        }
        (*target)["cache_dev"] = dev;
        (*entry)["under_dev"] = dev;
        journal["path"] = path;
        journal["kind"] = kind;
        journal["cache_dev"] = dev;
        return true;
    });
    // The reason is still empty when the state could not be read as expected, so callers may get
    // -1 with an empty message.
    if (!done && message != nullptr && size > 0) {
        state_file::CopyField(message, static_cast<size_t>(size), reason);
    }
    return done ? 0 : -1;
}

// This takes down the layer but keeps the configuration and the SSD space, so QUELVSpaceCreate can
// build it again. QUELVSpaceDelete removes the configurations too.
int QUELVSpaceWrapperDelete(int kind, const struct _space_info_* space, char* message, int size) {
    if (message != nullptr && size > 0) {
        message[0] = '\0';
    }
    std::string path;
    if (space == nullptr || kind != QUEL_VSPACE_LAYER_CACHE ||
        !Field(space->szPath, sizeof(space->szPath), path) || !ValidPath(path.c_str())) {
        QUELSTORAGE_ERROR(QLIBC_ERR_INVALID);
        return -1;
    }
    const bool done = quelstorage::ChangeState(
        "QUELVSpaceWrapperDelete", [&](Json::Value& state, Json::Value& journal) {
            Json::Value* entry = nullptr;
            Json::Value* entries = nullptr;
            if (!quelstorage::MutableSpace(state, path, entry) ||
                !MutableFlashcaches(state, entries)) {
                return false;
            }
            // The conditional covers a missing space, so no space and no layer end in the same
            // not-found error.
            const Json::Value* under = entry != nullptr ? Member(*entry, "under_dev") : nullptr;
            if (under == nullptr || !under->isString() || under->asString().empty()) {
                return Fail(QUEL_STORAGE_ERR_NOT_FOUND);
            }
            entry->removeMember("under_dev");
            // Dropping the device name from each configuration of the space releases its number
            // for the next QUELVSpaceCreate.
            for (Json::Value& e : *entries) {
                if (quelstorage::TextIs(e, "space_path", path)) {
                    e.removeMember("cache_dev");
                }
            }
            journal["path"] = path;
            journal["kind"] = kind;
            return true;
        });
    // Any failure inside the change gives this same text; the error code tells the causes apart.
    if (!done && message != nullptr && size > 0) {
        state_file::CopyField(message, static_cast<size_t>(size), "no cache layer");
    }
    return done ? 0 : -1;
}

int QUELVSpaceLoad(const struct _space_info_* space, int kind, int reserved1, int reserved2,
                   int reserved3) {
    std::string path;
    // Only the HA layer is accepted here, while the create and delete calls above take only the
    // cache layer. All three reserved values must be zero.
    if (space == nullptr || kind != QUEL_VSPACE_LAYER_HA || reserved1 != 0 || reserved2 != 0 ||
        reserved3 != 0 || !Field(space->szPath, sizeof(space->szPath), path) ||
        !ValidPath(path.c_str())) {
        QUELSTORAGE_ERROR(QLIBC_ERR_INVALID);
        return -1;
    }
    const bool done =
        quelstorage::ChangeState("QUELVSpaceLoad", [&](Json::Value& state, Json::Value& journal) {
            Json::Value* entry = nullptr;
            if (!quelstorage::MutableSpace(state, path, entry)) {
                return false;
            }
            // The space must already exist. Loading a layer that is already loaded succeeds again,
            // since the flag is just set to true once more, and each successful call fills in a
            // journal entry.
            if (entry == nullptr) {
                return Fail(QUEL_STORAGE_ERR_NOT_FOUND);
            }
            (*entry)["ha_layer"] = true;
            journal["path"] = path;
            journal["kind"] = kind;
            return true;
        });
    return done ? 0 : -1;
}

}  // extern "C"
