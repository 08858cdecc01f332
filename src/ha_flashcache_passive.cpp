// The passive node's side of the SSD-cache requests: the runner over the received construct file,
// the removal of a space's cache layer and of its old configuration, and the creation of a
// space's SSD cache as the active node has it.
#define HA_LOG_UNIT "ha_flashcache"
#include "internal/halog.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include <quelha/cib_md_info.h>
#include <quelha/ha_dc_status.h>
#include <quelha/ha_drbd.h>
#include <quelha/ha_flashcache.h>
#include <quelha/ha_flashcache_conf.h>
#include <quelha/ha_flashcache_msg.h>
#include <quelha/ha_flashcache_passive.h>
#include <quelha/ha_flashcache_repair.h>
#include <quelha/ha_space_record.h>
#include <quelplatform/hacore.h>
#include <quelplatform/qlibc.h>
#include <quelplatform/quelenv.h>
#include <quelplatform/storage.h>

#include "internal/space_conf_internal.h"

namespace {

using QUEL::KWS::STORAGE_MANAGER::ActionLog;

// Construct types of the SSD-cache requests.
constexpr DcConstructType kCreate = 10;
// These values must match the construct type column of kRequests in the message handler: a
// CRM_CMD_FLARMREQ arrives here as 11. Type 15 has no constant, as HandleMsgFlashcache sends it to
// PassiveConstructFlashcacheSysctlSet instead of the runner.
constexpr DcConstructType kRemove = 11;
constexpr DcConstructType kIntegrity = 12;
constexpr DcConstructType kRepair = 13;
constexpr DcConstructType kFilter = 14;

// The mask of HADcStatusInit that resets the SSD-cache DC status.
constexpr unsigned int kFlashcacheStatusMask = 1u << (HA_DC_TYPE_FLASHCACHE - 1);

// Keys a section table of the received file holds at most.
constexpr int kSectionKeys = 64;
constexpr int kListSize = 16;
// The pause before the RAID info set is published anew, in seconds.
constexpr double kPublishPause = 5;

struct HashFree {
    void operator()(QLIBC_SZHASH* hash) const { QLIBCSzHashFree(hash); }
};
using HashPtr = std::unique_ptr<QLIBC_SZHASH, HashFree>;
using quelha_internal::ListPtr;
using SpacePtr = quelha_internal::SpaceListPtr;
struct ConfigFree {
    void operator()(FLASHCACHE_CONFIG* config) const { QUELFlashCacheConfigFree(config); }
};
using ConfigPtr = std::unique_ptr<FLASHCACHE_CONFIG, ConfigFree>;

// Lets a value that may be null go into std::string, strcmp or a %s, none of which accepts null. A
// missing value and an empty one look the same afterwards, so callers that must tell them apart
// test the pointer first.
const char* Text(const char* text) {
    return text != nullptr ? text : "";
}

// A text field of a platform record, up to its terminator or its end.
std::string Field(const char* field, size_t size) {
    // strnlen bounds the read: a field filled to its last byte has no terminator, and building the
    // string from the bare pointer would run on into the next member.
    return std::string(field, strnlen(field, size));
}

std::string PathOf(const SPACE_INFO& space) {
    return Field(space.szPath, sizeof(space.szPath));
}

std::string ReferenceOf(const SPACE_INFO& space) {
    return Field(space.szReferencePath, sizeof(space.szReferencePath));
}

// The local space of the path: null when the node has none or it cannot be read.
SpacePtr ReadSpace(const char* path) {
    SPACE_INFO* space = nullptr;
    if (path == nullptr || QUELSpaceInfoGet(path, &space) != 1 || space == nullptr) {
        // The lookup may have set the pointer although it did not return 1, so it is released here
        // before the empty result goes back.
        QUELSpaceInfoFree(space);
        return SpacePtr();
    }
    return SpacePtr(space);
}

// A decimal number of the request, the whole text: no sign, no blank, nothing after it.
bool ParseUnsigned(const char* text, unsigned long long max, unsigned long long* value) {
    // strtoull would itself skip leading blanks and accept a sign, turning "-1" into the largest
    // value. Demanding a digit first refuses " 5", "+5", "-5" and the empty text.
    if (text == nullptr || *text < '0' || *text > '9') {
        return false;
    }
    // strtoull reports overflow through errno and does not clear it on success, so a value left by
    // an earlier call would make a good number look bad.
    errno = 0;
    char* end = nullptr;
    const unsigned long long parsed = strtoull(text, &end, 10);
    // The end pointer must stand on the terminator: "12a" stops at the "a" and is refused. The
    // output is written only after this test, so a failed parse leaves the caller's value as it
    // was.
    if (errno != 0 || end == nullptr || *end != '\0' || parsed > max) {
        return false;
    }
    *value = parsed;
    return true;
}

bool ParseInt(const char* text, int* value) {
    if (text == nullptr) {
        return false;
    }
    // The sign is taken off here because ParseUnsigned accepts digits only; "--5" therefore fails
    // on its second dash.
    const bool negative = *text == '-';
    unsigned long long magnitude = 0;
    // The negative range reaches one further than the positive one. "-2147483648" passes with
    // magnitude 2147483648 and is negated as a long long, where it still fits, before the cast to
    // int; "2147483648" without the sign is refused.
    if (!ParseUnsigned(negative ? text + 1 : text, negative ? 2147483648ull : 2147483647ull,
                       &magnitude)) {
        return false;
    }
    *value = negative ? static_cast<int>(-static_cast<long long>(magnitude))
                      : static_cast<int>(magnitude);
    return true;
}

// The pieces of a blank-separated text, in order.
bool SplitBlanks(const char* text, ListPtr& list) {
    list.reset(QLIBCSzListAlloc(kListSize));
    if (!list) {
        return false;
    }
    // The split takes the address of the pointer and may put another list there. Ownership is let
    // go before the call and whatever the pointer holds afterwards is taken back, also on failure,
    // so the list is neither lost nor freed twice.
    QLIBSZLIST* raw = list.release();
    const int split = QLIBCSzListSplit(&raw, Text(text), " ");
    list.reset(raw);
    return split >= 0;
}

// Compares whole entries, not prefixes: "/dev/vg1/volume_1" is not found in a list that holds only
// "/dev/vg1/volume_10".
bool InList(const QLIBSZLIST* list, const std::string& text) {
    for (int i = 0; i < QLIBCSzListCount(list); ++i) {
        if (text == Text(QLIBCSzListGet(list, i))) {
            return true;
        }
    }
    return false;
}

// Reads a section of the received file into a new table; the number of keys read, -1 on failure.
int ReadSection(const char* name, HashPtr& hash) {
    hash.reset(QLIBCSzHashAlloc(kSectionKeys));
    if (!hash) {
        return -1;
    }
    // Zero means that no key was read, and the callers judge it differently: RunAll refuses an
    // information section without keys, while RunSections accepts a space section without them.
    return QLIBCFileGetSection(HA_FLASHCACHE_CONF_REMOTE_FILE, name, hash.get());
}

// Runs at the end of a filter, of each removal and of each creation, after failures too. The pause
// blocks the caller, and the answer to the active is sent only after it; a request that removes
// three spaces waits three times, 15 seconds in all. A failed publication is logged and does not
// change the caller's result.
void PublishRaidInfo() {
    quelenv::Sleep(kPublishPause);
    if (SetCibMdInfo() != 0) {
        HA_LOG(ERROR, "Failed to set cib md info");
    }
}

// ---- Integrity check ---------------------------------------------------------------------------

DcStatusCode CheckIntegrity(const char* spaceList) {
    // Checks that each listed space has a cache configuration on this node and can be read here.
    // It changes no cache; the result is HA_FCACHE_ERR_INTEGRITY as soon as one space fails.
    HA_LOG(WARN, "start to check flashcache integrity");
    DcStatusCode result = HA_FCACHE_DONE;
    FLASHCACHE_CONFIG* raw = nullptr;
    const int count = QUELFlashCacheConfigGet(QUEL_FCACHE_CONFIG_ALL, nullptr, &raw);
    // Ownership is taken before the count is looked at, so that whatever the call returned is
    // released on the failure path too.
    ConfigPtr configs(raw);
    ListPtr paths;
    if (count < 0) {
        HA_LOG(ERROR, "Failed to get flashcache config");
        result = HA_FCACHE_ERR_INTEGRITY;
    } else if (!SplitBlanks(spaceList, paths)) {
        HA_LOG(ERROR, "Failed to str sep: %s", Text(spaceList));
        result = HA_FCACHE_ERR_INTEGRITY;
    } else {
        for (int i = 0; i < QLIBCSzListCount(paths.get()); ++i) {
            const std::string listed = Text(QLIBCSzListGet(paths.get(), i));
            bool found = false;
            // The local space is read only for a configuration whose path matches. If that read
            // fails the search goes on, so the listed space counts as missed unless a later entry
            // with the same path can be read.
            for (const FLASHCACHE_CONFIG* c = configs.get(); c != nullptr && !found; c = c->next) {
                // The configured space must be the listed one itself: "/dev/vg1/volume_1" is
                // not cached by the cache of "/dev/vg1/volume_10".
                if (c->szSpacePath == nullptr || listed != c->szSpacePath) {
                    continue;
                }
                if (!ReadSpace(c->szSpacePath)) {
                    HA_LOG(ERROR, "get space - %s error", c->szSpacePath);
                    continue;
                }
                found = true;
            }
            if (!found) {
                HA_LOG(ERROR, "Flashcache on space %s missed", listed.c_str());
                result = HA_FCACHE_ERR_INTEGRITY;
                // One missed space decides the result, so the spaces listed after it are not
                // looked at and do not appear in the log.
                break;
            }
        }
    }
    // Done whatever the check found; a failed dump is logged and leaves the result alone.
    if (QUELHADumpDiskConf(nullptr, nullptr) != 0) {
        HA_LOG(ERROR, "Failed to dump disk conf");
    }
    return result;
}

// ---- Filter ------------------------------------------------------------------------------------

// Removes one SSD space that the active does not have, and rebuilds the DRBD resource of the
// space it cached over that space without the cache.
void FilterSsdSpace(const std::string& ssdPath) {
    // The steps depend on their order: the cache's record is read first because it names the space
    // beneath, then the SSD space is removed, and only then is DRBD set up over the bare space.
    // Failures are logged and do not reach the result of Filter.
    HA_LOG(ERROR, "Can't find ssd space on active, delete [%s]", ssdPath.c_str());
    FLASHCACHE_STAT stat;
    memset(&stat, 0, sizeof(stat));
    if (QUELFlashCacheStatGet(QUEL_FCACHE_CONFIG_BY_SSD_SPACE, ssdPath.c_str(), &stat) != 1) {
        HA_LOG(ERROR, "Failed to get cache stat on [%s]", ssdPath.c_str());
        // A failed call may have filled part of the record. Clearing it makes the path beneath
        // empty, so the SSD space is still removed but no DRBD resource is touched on the strength
        // of half-read data.
        memset(&stat, 0, sizeof(stat));
    }
    HARemoveSSDSpace(ssdPath.c_str());
    const std::string under = Field(stat.szUnderSpacePath, sizeof(stat.szUnderSpacePath));
    // An SSD space with no known space beneath it has no DRBD resource to rebuild, so the work
    // ends with its removal.
    if (under.empty()) {
        return;
    }
    SPACE_INFO* raw = nullptr;
    if (QUELSpaceInfoGet(under.c_str(), &raw) != 1 || raw == nullptr) {
        HA_LOG(ERROR, "Failed to get under space on [%s]", under.c_str());
        QUELSpaceInfoFree(raw);
        return;
    }
    SpacePtr space(raw);
    HA_LOG(NOTICE, "Reset drbd device on space [%s]", under.c_str());
    // The running resource is stopped before its settings are prepared anew. A failed stop does
    // not prevent the second step.
    if (QUELDrbdStop(space.get()) != 0) {
        HA_LOG(ERROR, "Failed to stop drbd [%s]", under.c_str());
    }
    if (QUELDrbdPrepareSetting(space.get(), 0) != 0) {
        HA_LOG(ERROR, "Failed to drbd prepare setting [%s]", under.c_str());
    }
}

DcStatusCode Filter(const QLIBC_SZHASH* information) {
    const char* ssdSpaceList = QLIBCSzHashGetValue(information, HA_FCACHE_KEY_SSD_SPACE_LIST);
    // A missing key must end the request here. Taken as an empty list it would match no local SSD
    // space, and all of them would be removed.
    if (ssdSpaceList == nullptr) {
        HA_LOG_PLATFORM(ERROR, "Failed to get space list from %s:", HA_FCACHE_KEY_SSD_SPACE_LIST);
        return HA_FCACHE_ERR_FILE;
    }
    HA_LOG(WARN, "start to filter passive ssd space");
    DcStatusCode result = HA_FCACHE_DONE;
    SPACE_INFO* raw = nullptr;
    const int count = QUELSpaceInfoEnum(QUEL_SPACE_TYPE_SSD, &raw);
    SpacePtr local(raw);
    ListPtr active;
    if (count < 0) {
        HA_LOG(ERROR, "Failed to enum local ssd space");
        result = HA_FCACHE_ERR_FILTER;
    } else if (!SplitBlanks(ssdSpaceList, active)) {
        HA_LOG(ERROR, "Failed to str sep: %s", ssdSpaceList);
        result = HA_FCACHE_ERR_FILTER;
    } else {
        // The paths to remove are collected before the first removal, so the comparison is
        // finished while nothing has changed. With "A B" from the active and A and C here, only C
        // is collected; B, which this node lacks, is not created.
        std::vector<std::string> gone;
        for (const SPACE_INFO* s = local.get(); s != nullptr; s = s->next) {
            const std::string path = PathOf(*s);
            if (!InList(active.get(), path)) {
                gone.push_back(path);
            }
        }
        for (const std::string& path : gone) {
            FilterSsdSpace(path);
        }
    }
    // Reached also when the enumeration or the split failed and nothing was removed.
    PublishRaidInfo();
    return result;
}

// ---- Space sections ----------------------------------------------------------------------------

DcStatusCode RunSections(DcConstructType constructType, bool fastRemove) {
    // Runs one operation over the space sections of the received file, one after another in the
    // order in which they are listed.
    ListPtr sections(QLIBCSzListAlloc(kListSize));
    if (!sections) {
        HA_LOG(ERROR, "Failed to allocate");
        return HA_FCACHE_ERR_FILE;
    }
    // As in SplitBlanks, the list is let go for the call, which may replace it through the
    // pointer, and taken back straight after.
    QLIBSZLIST* raw = sections.release();
    const int listed = QLIBCFileEnumSection(HA_FLASHCACHE_CONF_REMOTE_FILE, &raw);
    sections.reset(raw);
    if (listed < 0) {
        HA_LOG_PLATFORM(ERROR,
                        "Failed to enumerate section from %s:", HA_FLASHCACHE_CONF_REMOTE_FILE);
        return HA_FCACHE_ERR_FILE;
    }
    std::vector<std::string> names;
    for (int i = 0; i < QLIBCSzListCount(sections.get()); ++i) {
        const std::string name = Text(QLIBCSzListGet(sections.get(), i));
        // These two sections describe the request as a whole. Every other section name is used
        // below as the path of a local space.
        if (name != HA_FCACHE_SECTION_INFO && name != HA_FCACHE_SECTION_SSD_INFO) {
            names.push_back(name);
        }
    }
    // A request without a space is a failure; otherwise the loop below would be skipped and the
    // active would be told that the work is done.
    if (names.empty()) {
        HA_LOG(ERROR, "No space section in %s", HA_FLASHCACHE_CONF_REMOTE_FILE);
        return HA_FCACHE_ERR_FILE;
    }
    DcStatusCode result = HA_FCACHE_DONE;
    // The first failure ends the run and its code is returned. With three sections and a failure
    // in the second, the first space keeps its change and the third is not touched; nothing is
    // rolled back.
    for (const std::string& name : names) {
        HashPtr keys;
        // Only a negative count is refused: a removal does not use the keys, so its section may be
        // empty.
        if (ReadSection(name.c_str(), keys) < 0) {
            HA_LOG_PLATFORM(ERROR, "Failed to get section %s from %s:", name.c_str(),
                            HA_FLASHCACHE_CONF_REMOTE_FILE);
            return HA_FCACHE_ERR_FILE;
        }
        SPACE_INFO* found = nullptr;
        if (QUELSpaceInfoGet(name.c_str(), &found) != 1 || found == nullptr) {
            HA_LOG_PLATFORM(ERROR, "Failed to get space info of %s:", name.c_str());
            QUELSpaceInfoFree(found);
            return HA_FCACHE_ERR_NO_SPACE;
        }
        SpacePtr space(found);
        switch (constructType) {
            case kRemove:
                result = HAPassiveRemoveFlashcache(space.get(), fastRemove ? 1 : 0);
                break;
            case kRepair:
                result = HAPassiveRepairFlashcache(space.get(), keys.get());
                break;
            case kCreate:
                result = HAPassiveCreateFlashcache(space.get(), keys.get());
                break;
            // RunAll takes the integrity and filter types out before this point, so only a type
            // that the runner does not know gets here.
            default:
                HA_LOG(ERROR, "unknown construction type: %d", static_cast<int>(constructType));
                result = HA_FCACHE_ERR_FILE;
                break;
        }
        if (result != HA_FCACHE_DONE) {
            break;
        }
    }
    return result;
}

// Expects the request already in place: HandleMsgFlashcache renames the received file to this name
// first. The checks here come before any change to a cache, so a file that fails them leaves the
// node's caches alone.
DcStatusCode RunAll(DcConstructType constructType) {
    if (QLIBCFileExist(HA_FLASHCACHE_CONF_REMOTE_FILE) != 1) {
        HA_LOG(ERROR, "%s: %s", HA_FLASHCACHE_CONF_REMOTE_FILE, strerror(ENOENT));
        return HA_FCACHE_ERR_FILE;
    }
    HashPtr information;
    // Zero keys is an error here, unlike in a space section, because every request needs at least
    // the space list.
    if (ReadSection(HA_FCACHE_SECTION_INFO, information) <= 0) {
        HA_LOG_PLATFORM(ERROR, "Failed to get section %s from %s:", HA_FCACHE_SECTION_INFO,
                        HA_FLASHCACHE_CONF_REMOTE_FILE);
        return HA_FCACHE_ERR_FILE;
    }
    const char* spaceList = QLIBCSzHashGetValue(information.get(), HA_FCACHE_KEY_SPACE_LIST);
    // The space list is required for every type, even for the filter, which works from the
    // separate list of SSD spaces.
    if (spaceList == nullptr) {
        HA_LOG_PLATFORM(ERROR, "Failed to get space list:");
        return HA_FCACHE_ERR_FILE;
    }
    const char* fast = QLIBCSzHashGetValue(information.get(), HA_FCACHE_KEY_FAST_REMOVE);
    // Only the exact text "true" selects the fast removal; "1", "True" or a missing key gives the
    // ordinary one.
    const bool fastRemove = fast != nullptr && strcmp(fast, "true") == 0;
    HA_LOG(WARN, "Prepare to construct cache for: %s", spaceList);
    // The integrity check and the filter work on lists from the information section and run once
    // per request; the remaining types run once per space section.
    if (constructType == kIntegrity) {
        return CheckIntegrity(spaceList);
    }
    if (constructType == kFilter) {
        return Filter(information.get());
    }
    return RunSections(constructType, fastRemove);
}

// ---- Creation ----------------------------------------------------------------------------------

// What the creation reads of the request.
struct CreateRequest {
    // The UUID of the data space as read on this node, not a value sent by the active.
    std::string uuid;
    // Owns the list that the creation input later points to, so the request must outlive the call
    // that creates the SSD space.
    ListPtr targets;
    ListPtr missing;
    int cacheMode = 0;
    unsigned int raidLevel = 0;
    // The SSD space's path as the active names it. This node removes its own space of that path,
    // if there is one, and asks for the new one under the same path.
    std::string ssdDevPath;
};

// Puts the separator between entries only: two entries a and b give "a,b" with a comma, and an
// empty list gives an empty text.
std::string Join(const QLIBSZLIST* list, const char* separator) {
    std::string joined;
    for (int i = 0; i < QLIBCSzListCount(list); ++i) {
        if (i > 0) {
            joined += separator;
        }
        joined += Text(QLIBCSzListGet(list, i));
    }
    return joined;
}

// Step "parse" of the creation: 28 when the request can be built here, else its failure.
DcStatusCode ParseCreateRequest(const SPACE_INFO& space, const QLIBC_SZHASH* section,
                                CreateRequest& request) {
    const std::string path = PathOf(space);
    HA_LOG(NOTICE, "start to parse [%s]", path.c_str());
    // Every failure in the chain below ends with this code except missing SSDs, which get their
    // own.
    DcStatusCode result = HA_FCACHE_ERR_CREATE;
    char uuid[64] = {0};
    QLIBSZLIST* targets = nullptr;
    QLIBSZLIST* missing = nullptr;
    const char* mode = QLIBCSzHashGetValue(section, HA_FCACHE_KEY_CACHE_MODE);
    const char* level = QLIBCSzHashGetValue(section, HA_FCACHE_KEY_RAID_LEVEL);
    const char* ssdDevPath = QLIBCSzHashGetValue(section, HA_FCACHE_KEY_SSD_DEV_PATH);
    unsigned long long levelValue = 0;
    bool parsed = false;
    // Both tests are needed: a call that succeeds but leaves the buffer empty would otherwise let
    // a cache be created for a space without identity.
    if (QUELSpaceUUIDGet(path.c_str(), uuid, sizeof(uuid)) != 0 || uuid[0] == '\0') {
        HA_LOG(ERROR, "get space uuid %s error", path.c_str());
    } else if (HAFlashcacheLoadRemoteSsdInfo(section, &targets, &missing) != 0) {
        HA_LOG(ERROR, "Failed to get target ssd list");
    } else if (QLIBCSzListCount(missing) > 0) {
        const std::string locations = Join(missing, " ");
        HA_LOG(ERROR, "Has missing disk, location: %s", locations.c_str());
        // Stored in the DC status file because HAFlashcacheSendMissingDisk reads the text from
        // there when it builds the answer. The function returns only a code, so the file is the
        // way the locations reach the sender.
        if (QLIBCFileSetKeyValue(HA_FLASHCACHE_DC_STATUS_FILE, HA_FCACHE_DC_KEY_MISSING,
                                 locations.c_str(), 0) != 0) {
            HA_LOG(ERROR, "Failed to set missing ssd [%s] to dcFile", locations.c_str());
        }
        // Set even when the write above failed. HandleRequest chooses the answer that carries a
        // text by this code.
        result = HA_FCACHE_ERR_SSD_MISSING;
    } else if (!ParseInt(mode, &request.cacheMode)) {
        // A missing key arrives as a null pointer, which ParseInt refuses, so an absent mode and a
        // malformed one end alike.
        HA_LOG(ERROR, "Failed to get cache mode");
    } else if (!ParseUnsigned(level, 0xffffffffull, &levelValue)) {
        HA_LOG(ERROR, "Failed to get raid level");
    } else if (ssdDevPath == nullptr || !HAFlashcacheIsDevicePath(ssdDevPath, false)) {
        // The SSD space that this node removes and creates under the active's name must be a
        // device of its own, never a path that leads elsewhere.
        HA_LOG(ERROR, "Failed to remove ssd space - raid [%s]", Text(ssdDevPath));
    } else {
        parsed = true;
    }
    // The lists change owner before the outcome is tested, so they are released with the request
    // on success and on failure.
    request.targets.reset(targets);
    request.missing.reset(missing);
    if (!parsed) {
        HA_LOG(ERROR, "get scIn failed (%s)", path.c_str());
        return result;
    }
    request.uuid = uuid;
    request.raidLevel = static_cast<unsigned int>(levelValue);
    request.ssdDevPath = ssdDevPath;
    return HA_FCACHE_DONE;
}

// Whether what the creation is about to remove is only SSD spaces: the SSD space that the active
// names, and every space that holds a target SSD. A target that a data space holds, or a space
// of the active's SSD-space path that is no SSD space, refuses the request before anything of
// this node is removed.
bool CheckTargets(const CreateRequest& request, const SPACE_INFO* all) {
    if (QLIBCSzListCount(request.targets.get()) < 1) {
        HA_LOG(ERROR, "zero disks");
        return false;
    }
    // No space of that path is fine, as there is then nothing to remove. An existing one must be
    // an SSD space, because CreateCache deletes it by this path.
    SpacePtr named = ReadSpace(request.ssdDevPath.c_str());
    if (named && named->spaceType != QUEL_SPACE_TYPE_SSD) {
        HA_LOG(ERROR, "Space [%s] is not an ssd space", request.ssdDevPath.c_str());
        return false;
    }
    for (int i = 0; i < QLIBCSzListCount(request.targets.get()); ++i) {
        const char* target = Text(QLIBCSzListGet(request.targets.get(), i));
        // Each target is compared with those before it, so every pair is seen once: in "a b a" the
        // third entry meets the first and the request is refused.
        for (int j = 0; j < i; ++j) {
            if (strcmp(target, Text(QLIBCSzListGet(request.targets.get(), j))) == 0) {
                HA_LOG(ERROR, "Ssd disk %s is named twice", target);
                return false;
            }
        }
        const SPACE_INFO* holder = nullptr;
        // Three outcomes matter: a negative value is a failed search and refuses the request, 1
        // with a holder leads to the type test, and anything else means that no space holds the
        // SSD.
        const int searched = QUELSpaceInfoSearch(all, target, &holder);
        if (searched < 0) {
            HA_LOG_PLATFORM(ERROR, "Failed to search space of ssd disk %s", target);
            return false;
        }
        if (searched == 1 && holder != nullptr && holder->spaceType != QUEL_SPACE_TYPE_SSD) {
            HA_LOG(ERROR, "Ssd disk %s is used by space [%s]", target, PathOf(*holder).c_str());
            return false;
        }
    }
    return true;
}

// Frees the target SSDs: every space that holds one goes.
bool ResetTargets(const CreateRequest& request, const SPACE_INFO* all) {
    // Relies on CheckTargets having passed, since the type of a holder is not tested again here.
    // Stops at the first removal that fails; spaces removed before it stay removed.
    HA_LOG(NOTICE, "Reset ssd disks: [%s]", Join(request.targets.get(), ",").c_str());
    // The enumeration is a snapshot and still shows a space after its removal. If SSDs a and b
    // both belong to one space, the search for b finds that space again, and without this record
    // it would be removed a second time and fail the request.
    std::vector<std::string> removed;
    for (int i = 0; i < QLIBCSzListCount(request.targets.get()); ++i) {
        const char* target = Text(QLIBCSzListGet(request.targets.get(), i));
        const SPACE_INFO* holder = nullptr;
        if (QUELSpaceInfoSearch(all, target, &holder) != 1 || holder == nullptr) {
            continue;
        }
        const std::string path = PathOf(*holder);
        bool done = false;
        for (const std::string& r : removed) {
            done = done || r == path;
        }
        if (done) {
            continue;
        }
        HA_LOG(NOTICE, "Remove space [%s] which has ssd disk %s", path.c_str(), target);
        if (HARemoveSSDSpace(path.c_str()) != 0) {
            HA_LOG(ERROR, "Failed to delete space %s", path.c_str());
            return false;
        }
        removed.push_back(path);
    }
    return true;
}

// The field must be null or come from malloc, as it is freed first. If the copy fails the field is
// left null, not pointing at freed memory, so releasing the configuration later stays valid.
bool SetText(char*& field, const std::string& text) {
    free(field);
    field = strdup(text.c_str());
    return field != nullptr;
}

// Fills the configuration of the new cache; false when the new SSD space has no UUID.
bool FillConfig(FLASHCACHE_CONFIG& config, const SPACE_INFO& space, const SPACE_INFO& ssd,
                const CreateRequest& request, const QLIBC_SZHASH* section) {
    // The paths and UUIDs come from the spaces on this node, while the cache's size, version, mode
    // and SSD texts come from the active's request.
    const std::string ssdPath = PathOf(ssd);
    char ssdUuid[64] = {0};
    if (QUELSpaceUUIDGet(ssdPath.c_str(), ssdUuid, sizeof(ssdUuid)) != 0 || ssdUuid[0] == '\0') {
        HA_LOG_PLATFORM(ERROR, "Failed to get uuid of space %s", ssdPath.c_str());
        return false;
    }
    // Optional, unlike size and version: without the key, or with any text but "true", sequential
    // I/O is not skipped.
    const char* skip = QLIBCSzHashGetValue(section, HA_FCACHE_KEY_SKIP_SEQ_IO);
    unsigned long long size = 0;
    int version = 0;
    if (!ParseUnsigned(QLIBCSzHashGetValue(section, HA_FCACHE_KEY_CACHE_SIZE),
                       0xffffffffffffffffull, &size) ||
        !ParseInt(QLIBCSzHashGetValue(section, HA_FCACHE_KEY_CACHE_VERSION), &version)) {
        HA_LOG(ERROR, "Failed to get cache size or version of %s", PathOf(space).c_str());
        return false;
    }
    config.cacheMode = request.cacheMode;
    config.skipSeqIO = skip != nullptr && strcmp(skip, "true") == 0 ? 1 : 0;
    config.option1 = 0;
    config.option2 = 0;
    config.option3 = 1;
    config.ullCacheSize = size;
    config.cacheVersion = version;
    config.stateCode = 3;
    // The chain stops at the first copy that fails and returns false, and the caller releases what
    // was set. A missing SSD id or disk list does not fail: it is stored as an empty text.
    return SetText(config.szSSDSpaceUUID, ssdUuid) && SetText(config.szSSDSpacePath, ssdPath) &&
           SetText(config.szSpaceUUID, request.uuid) &&
           SetText(config.szSpacePath, PathOf(space)) &&
           SetText(config.szReferencePath, ReferenceOf(space)) &&
           SetText(config.szSSDId, Text(QLIBCSzHashGetValue(section, HA_FCACHE_KEY_SSD_ID))) &&
           SetText(config.szSSDList, Text(QLIBCSzHashGetValue(section, HA_FCACHE_KEY_SSD_DISKS))) &&
           SetText(config.szState, "normal");
}

// Works in two phases. Up to the second target check only the HA layer may be reloaded; after it
// the old cache is removed and the new one built. A failure in the second phase returns an error
// without putting back what was removed.
DcStatusCode CreateCache(const SPACE_INFO& space, const QLIBC_SZHASH* section) {
    const std::string path = PathOf(space);
    const std::string reference = ReferenceOf(space);
    ConfigPtr config(QUELFlashCacheConfigAlloc());
    if (!config) {
        HA_LOG(ERROR, "Failed to allocate SSD cache config: %s", strerror(ENOMEM));
        return HA_FCACHE_ERR_CREATE;
    }
    // The layer is reloaded only when HAIsBinding returns 0 and the space cannot carry out the
    // action on its HA layer; in other cases the creation goes straight on.
    if (HAIsBinding() == 0 &&
        QUELVSpaceCanDo(path.c_str(), QUEL_VSPACE_ACTION_CARRY, QUEL_VSPACE_LAYER_HA, 0) == 0) {
        HA_LOG(ERROR, "Failed to load HA layer - try to reload %s", path.c_str());
        if (QUELVSpaceLoad(&space, QUEL_VSPACE_LAYER_HA, 0, 0, 0) != 0) {
            HA_LOG(ERROR, "Failed to reload ha layer");
            return HA_FCACHE_ERR_CREATE;
        }
    }
    // The request and its targets are checked before anything of this node is removed: a
    // request that cannot be built leaves the space's present cache as it is.
    CreateRequest request;
    const DcStatusCode parsed = ParseCreateRequest(space, section, request);
    if (parsed != HA_FCACHE_DONE) {
        return parsed;
    }
    SPACE_INFO* raw = nullptr;
    if (QUELSpaceInfoEnum(31, &raw) < 0) {
        HA_LOG(ERROR, "Failed to enum spaces");
        HA_LOG(ERROR, "Failed to reset ssd disks");
        return HA_FCACHE_ERR_CREATE;
    }
    SpacePtr all(raw);
    // Must stay ahead of the first removal: ResetTargets deletes whatever space holds a target,
    // and this is the check that keeps a data space out of its reach.
    if (!CheckTargets(request, all.get())) {
        HA_LOG(ERROR, "Failed to reset ssd disks");
        return HA_FCACHE_ERR_CREATE;
    }

    char message[128] = {0};
    // A failure is logged and the creation goes on, so this step does not by itself end the
    // request.
    if (QUELVSpaceWrapperDelete(QUEL_VSPACE_LAYER_CACHE, &space, message, sizeof(message)) != 0) {
        HA_LOG_PLATFORM(ERROR, "Failed to DELETE vspace [%s]", reference.c_str());
    }
    // Has to run before the new configuration is stored. Both belong to the same reference path,
    // so a deletion after QUELFlashCacheConfigSet would take the new entry away.
    HAFlashcacheRemoveOldConfig(&space);
    // The space is looked up first so that a node without it does not report a failed removal. A
    // removal that fails is logged, and the work continues with the targets.
    if (ReadSpace(request.ssdDevPath.c_str()) &&
        HARemoveSSDSpace(request.ssdDevPath.c_str()) != 0) {
        HA_LOG(ERROR, "Failed to remove ssd space [%s]", request.ssdDevPath.c_str());
    }
    // The spaces as they are after the removal of the named SSD space.
    raw = nullptr;
    // The first enumeration is out of date now. If the named SSD space held a target, the old list
    // would still show it and ResetTargets would try to remove it again.
    if (QUELSpaceInfoEnum(31, &raw) < 0) {
        HA_LOG(ERROR, "Failed to enum spaces");
        HA_LOG(ERROR, "Failed to reset ssd disks");
        return HA_FCACHE_ERR_CREATE;
    }
    all.reset(raw);
    if (!ResetTargets(request, all.get())) {
        HA_LOG(ERROR, "Failed to reset ssd disks");
        return HA_FCACHE_ERR_CREATE;
    }

    // Opens the action log entry with 1. Each exit from here on must have written the closing call
    // with 2 and the outcome, or the entry would stay without its end.
    ActionLog::MountFlashcache(1, false, &space, request.cacheMode == 1);
    SSD_CACHE_CREATE_INPUT input;
    // Clears the whole record, so members that are not set below reach the call as zero.
    memset(&input, 0, sizeof(input));
    input.raidLevel = request.raidLevel;
    input.pDiskList = request.targets.get();
    // snprintf always terminates the text and never writes past the field; a longer value is cut
    // to fit.
    snprintf(input.szSpaceUUID, sizeof(input.szSpaceUUID), "%s", request.uuid.c_str());
    input.reserved = 0;
    snprintf(input.szPath, sizeof(input.szPath), "%s", request.ssdDevPath.c_str());
    input.cacheMode = request.cacheMode;
    char created[128] = {0};
    if (QUELSpaceSSDCacheCreate(&input, created, sizeof(created)) != 0) {
        HA_LOG_PLATFORM(ERROR, "Failed to create ssd cache space of %s", path.c_str());
        ActionLog::MountFlashcache(2, false, &space, request.cacheMode == 1);
        return HA_FCACHE_ERR_CREATE;
    }
    // The call reports success by its return value and the new space by its path. Reading that
    // path back confirms that the space exists here and gives FillConfig its record.
    SpacePtr ssd = ReadSpace(created);
    if (!ssd) {
        HA_LOG(ERROR, "get space %s error", created);
        ActionLog::MountFlashcache(2, false, &space, request.cacheMode == 1);
        return HA_FCACHE_ERR_CREATE;
    }
    if (!FillConfig(*config, space, *ssd, request, section)) {
        HA_LOG(ERROR, "get config failed (%s) (%s)", path.c_str(), created);
        ActionLog::MountFlashcache(2, false, &space, request.cacheMode == 1);
        return HA_FCACHE_ERR_CREATE;
    }
    // The configuration is stored before the cache layer is created, and the same record is then
    // handed to the layer and to the cache info.
    if (QUELFlashCacheConfigSet(config.get()) != 0) {
        HA_LOG(ERROR, "Failed to set conf %s", path.c_str());
        ActionLog::MountFlashcache(2, false, &space, request.cacheMode == 1);
        return HA_FCACHE_ERR_CREATE;
    }
    const int layer =
        QUELVSpaceCreate(&space, QUEL_VSPACE_LAYER_CACHE, config.get(), message, sizeof(message));
    HA_LOG(NOTICE, "start to create cache for %s", path.c_str());
    // Closes the log entry for both outcomes of the layer, which is why the failure branch below
    // does not log it again.
    ActionLog::MountFlashcache(2, layer == 0, &space, request.cacheMode == 1);
    if (layer != 0) {
        HA_LOG_PLATFORM(ERROR, "Failed to create flashcache layer on [%s]", reference.c_str());
        return HA_FCACHE_ERR_CREATE;
    }
    // The last step still counts: the layer exists by now, but without its cache info the request
    // is answered as failed.
    if (QLIBSpaceCacheInfoSet(&space, config.get()) != 0) {
        HA_LOG(ERROR, "Fail to set cache info %s", path.c_str());
        return HA_FCACHE_ERR_CREATE;
    }
    return HA_FCACHE_DONE;
}

}  // namespace

DcStatusCode PassiveConstructFlashcacheAll(DcConstructType constructType) {
    HA_LOG(NOTICE, "Begin of %s. type: %d", "PassiveConstructFlashcacheAll",
           static_cast<int>(constructType));
    // The reset must come before the run, because ParseCreateRequest may record missing SSDs in
    // the DC status file for the answer.
    HADcStatusInit(kFlashcacheStatusMask);
    const DcStatusCode result = RunAll(constructType);
    HA_LOG(NOTICE, "End of %s. type: %d", "PassiveConstructFlashcacheAll",
           static_cast<int>(constructType));
    return result;
}

// Applies a cache setting to the given devices and then brings the stored configuration in line.
// The checks form one chain in which the first failure skips the rest, and every path leaves
// through the release at the end.
DcStatusCode PassiveConstructFlashcacheSysctlSet() {
    HA_LOG(NOTICE, "%s", "PassiveConstructFlashcacheSysctlSet");
    HADcStatusInit(kFlashcacheStatusMask);
    // Holds for every failure except that of the setting itself, which gets HA_FCACHE_ERR_SYSCTL.
    // Success is set only once the stored configuration is known to agree.
    DcStatusCode result = HA_FCACHE_ERR_FILE;
    HashPtr information;
    // Declared ahead of the chain because its conditions assign them, and later branches and the
    // log lines read them.
    unsigned long long op = 0;
    int value = 0;
    const char* opText = nullptr;
    const char* valueText = nullptr;
    const char* cacheDevs = nullptr;
    const char* underDevs = nullptr;
    FLASHCACHE_CONFIG* raw = nullptr;
    if (QLIBCFileExist(HA_FLASHCACHE_CONF_REMOTE_FILE) != 1) {
        HA_LOG(ERROR, "File %s does not exist", HA_FLASHCACHE_CONF_REMOTE_FILE);
    } else if (!(information = HashPtr(QLIBCSzHashAlloc(kSectionKeys)))) {
        HA_LOG(ERROR, "Failed to allocate");
    } else if (QLIBCFileGetSection(HA_FLASHCACHE_CONF_REMOTE_FILE, HA_FCACHE_SECTION_INFO,
                                   information.get()) <= 0) {
        HA_LOG(ERROR, "get section [%s] failed (%d)", HA_FCACHE_SECTION_INFO,
               static_cast<int>(QLIBCErrGet()));
    } else if (!ParseUnsigned(
                   opText = QLIBCSzHashGetValue(information.get(), HA_FCACHE_KEY_SYSCTL_OP),
                   0xffffffffull, &op)) {
        HA_LOG(ERROR, "Failed to get sysctlsOp [%s]", Text(opText));
    } else if (!ParseInt(
                   valueText = QLIBCSzHashGetValue(information.get(), HA_FCACHE_KEY_SYSCTL_VALUE),
                   &value)) {
        HA_LOG(ERROR, "Failed to get sysctlsValue [%s]", Text(valueText));
    } else if ((cacheDevs = QLIBCSzHashGetValue(information.get(), HA_FCACHE_KEY_CACHE_DEV_LIST)) ==
                   nullptr ||
               !HAFlashcacheIsDeviceList(cacheDevs, false)) {
        // Only devices of this node's own, never a path that leads elsewhere.
        HA_LOG(ERROR, "Failed to get cachedevList");
    } else if ((underDevs = QLIBCSzHashGetValue(information.get(), HA_FCACHE_KEY_UNDER_DEV_LIST)) ==
                   nullptr ||
               !HAFlashcacheIsDeviceList(underDevs, true)) {
        HA_LOG(ERROR, "Failed to get underdevList");
    } else {
        HA_LOG(NOTICE, "Start to do cache sysctl set [%u,%d,%s,%s]", static_cast<unsigned int>(op),
               value, cacheDevs, underDevs);
        // The running setting is changed before the stored one, so a failure here leaves the
        // configuration file as it was.
        if (QUELFlashCacheDoSysctlSet(static_cast<unsigned int>(op), value, cacheDevs, underDevs) <
            0) {
            result = HA_FCACHE_ERR_SYSCTL;
        } else {
            HA_LOG(NOTICE, "Start to update cache config sysctl set");
            if (QUELFlashCacheConfigTmpGet(QUEL_FCACHE_CONFIG_BY_SSD_SPACE, cacheDevs, &raw) < 1 ||
                raw == nullptr) {
                HA_LOG(ERROR, "Fail to get SSD cache config");
            } else {
                // Both sides are reduced to 0 or 1 before they are compared. A value of 5 against
                // a stored 1 counts as equal and causes no write; a value of 0 against it stores
                // 0.
                const int wanted = value != 0 ? 1 : 0;
                const int present = raw->skipSeqIO != 0 ? 1 : 0;
                if (wanted != present) {
                    raw->skipSeqIO = wanted;
                    if (QUELFlashCacheConfigSet(raw) != 0) {
                        HA_LOG(ERROR, "Failed to update flashcache's config file");
                    } else {
                        result = HA_FCACHE_DONE;
                    }
                } else {
                    result = HA_FCACHE_DONE;
                }
            }
        }
    }
    // The single release for all branches: raw stays null until the configuration lookup, and is
    // no longer needed once the comparison and the write are over.
    QUELFlashCacheConfigFree(raw);
    HA_LOG(NOTICE, "%s End", "PassiveConstructFlashcacheSysctlSet");
    return result;
}

DcStatusCode HAPassiveRemoveFlashcache(const SPACE_INFO* space, int fastRemove) {
    if (space == nullptr) {
        HA_LOG(ERROR, "%s", strerror(EINVAL));
        return HA_FCACHE_ERR_REMOVE;
    }
    const std::string path = PathOf(*space);
    // Opens the action log entry; the call with 2 further down closes it on success and on
    // failure, as nothing returns in between.
    ActionLog::UnmountFlashcache(1, false, space);
    HA_LOG(WARN, "Start to remove cache for %s, fast remove %d", path.c_str(), fastRemove);
    // A failure here is only logged. The result depends on the removal of the layer alone.
    if (QLIBSpaceCacheInfoDelete(path.c_str()) != 0) {
        HA_LOG(ERROR, "Failed to delete cache info on [%s]", path.c_str());
    }
    DcStatusCode result = HA_FCACHE_DONE;
    if (QUELVSpaceDelete(space, QUEL_VSPACE_LAYER_CACHE, 0, 0, fastRemove) != 0) {
        HA_LOG_PLATFORM(ERROR, "Failed to delete flashcache layer on [%s]", path.c_str());
        // Runs only when the layer could not be deleted, so that the stored configuration does not
        // stay behind. The removal is still reported as failed, whatever this call returns.
        HAFlashcacheRemoveOldConfig(space);
        result = HA_FCACHE_ERR_REMOVE;
    }
    ActionLog::UnmountFlashcache(2, result == HA_FCACHE_DONE, space);
    PublishRaidInfo();
    return result;
}

int HAFlashcacheRemoveOldConfig(const SPACE_INFO* space) {
    if (space == nullptr) {
        HA_LOG(ERROR, "%s", strerror(EINVAL));
        return -1;
    }
    const std::string reference = ReferenceOf(*space);
    HA_LOG(NOTICE, "Remove old flashcache config for %s", reference.c_str());
    // Only a negative return is a failure, so a space that has no stored configuration passes as
    // removed. This lets CreateCache call it for a space that was not cached before.
    return QUELFlashCacheConfigDelete(QUEL_FCACHE_CONFIG_BY_REFERENCE, reference.c_str()) < 0 ? -1
                                                                                              : 0;
}

DcStatusCode HAPassiveCreateFlashcache(const SPACE_INFO* space, const QLIBC_SZHASH* section) {
    if (space == nullptr || section == nullptr) {
        HA_LOG(ERROR, "%s", strerror(EINVAL));
        return HA_FCACHE_ERR_CREATE;
    }
    HA_LOG(WARN, "start to create cache for %s", PathOf(*space).c_str());
    // CreateCache has many exits; wrapping it here gives them all the publication that follows,
    // since a failed creation may already have removed SSD spaces.
    const DcStatusCode result = CreateCache(*space, section);
    PublishRaidInfo();
    return result;
}
