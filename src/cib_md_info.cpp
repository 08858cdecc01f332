// The RAID info set: written from the platform's RAID records and SSD-cache configurations, and
// read for either node.
#define HA_LOG_UNIT "cib_md_info"
#include "internal/halog.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>

#include <string>

#include <quelha/cib.h>
#include <quelha/cib_md_info.h>
#include <quelha/ha_flashcache.h>
#include <quelha/util.h>
#include <quelha/util_disk.h>
#include <quelplatform/storage.h>

#include "internal/cib_internal.h"
#include "internal/text_helpers.h"

namespace {

const char* Text(const char* text) {
    return text != nullptr ? text : "";
}

// The cache state of the array: the first complete configuration of exactly this array decides.
int FlashcacheStatus(const FLASHCACHE_CONFIG* configs, const std::string& array) {
    for (const FLASHCACHE_CONFIG* c = configs; c != nullptr; c = c->next) {
        // The null test comes first because the checks below read the first character of these
        // strings and compare the path as text.
        if (c->szSSDSpacePath == nullptr || c->szSpaceUUID == nullptr ||
            c->szSpacePath == nullptr || c->szReferencePath == nullptr) {
            HA_LOG(ERROR, "Corrupt cache config");
            continue;
        }
        // The array path as a whole: "/dev/md2" is not the array of "/dev/md20"'s cache.
        if (c->szSSDSpacePath[0] == '\0' || array != c->szSSDSpacePath) {
            continue;
        }
        // Tested only after the path has matched, so an incomplete configuration is logged with
        // its four values just when it names this array. The search then goes on, and a later
        // complete entry for the same array can still decide.
        if (c->szSpaceUUID[0] == '\0' || c->szSpacePath[0] == '\0' ||
            c->szReferencePath[0] == '\0') {
            HA_LOG(ERROR, "Corrupt cache config [%s:%s:%s:%s]", Text(c->szSSDSpacePath),
                   Text(c->szReferencePath), Text(c->szSpacePath), Text(c->szSpaceUUID));
            continue;
        }
        return HACheckFCacheDev(c, nullptr, array.c_str(), 1) < 0 ? CIB_MD_FLASHCACHE_DEV_FAILED
                                                                  : CIB_MD_FLASHCACHE_READY;
    }
    return CIB_MD_FLASHCACHE_NONE;
}

// Builds one array's entry from its RAID record. The configurations are only read, so the same
// list serves each array in turn.
Json::Value Entry(const RAID_INFO& raid, const FLASHCACHE_CONFIG* configs) {
    const std::string path = quelha_internal::FieldText(raid.szPath);
    Json::Value entry(Json::objectValue);
    entry["MD_FLASHCACHE_STATUS"] = FlashcacheStatus(configs, path);
    entry["MD_STATUS"] = static_cast<Json::Int>(raid.status);
    entry["MD_ACTIVE_DISK_COUNT"] = static_cast<Json::Int>(raid.activeDiskCount);
    entry["MD_DESIGNED_DISK_COUNT"] = static_cast<Json::Int>(raid.designedDiskCount);
    // The current size stands unless an expansion was asked for. Then the platform's figure
    // replaces it, or 0 if that call fails, so a failure isn't mistaken for the current size.
    unsigned long long after = raid.ullSize;
    if (raid.sizeAfterExpansionAsked != 0 && RAIDSizeUnallocGet(&raid, &after) != 0) {
        after = 0;
    }
    entry["MD_SIZE_AFTER_EXPANSION"] = static_cast<Json::UInt64>(after);
    // The parity check is queried only while a build status is set; an idle array skips the call.
    const bool scrubbing = raid.buildStatus != 0 && HAIfParityCheck(raid.mdNum);
    entry["MD_BUILD_STATUS"] = static_cast<Json::Int>(raid.buildStatus);
    // A parity check is shown as no rebuild: mode 0 and done equal to total, while MD_BUILD_STATUS
    // keeps the raw value. With 400 of 1000 done, a rebuild reports 400 of 1000, a parity check
    // 1000 of 1000.
    entry["MD_REBUILD_MODE"] = scrubbing ? 0 : static_cast<Json::Int>(raid.buildStatus);
    entry["MD_REBUILD_DONE"] = static_cast<Json::UInt64>(
        raid.buildStatus == 0 || scrubbing ? raid.ullRebuildTotal : raid.ullRebuildDone);
    entry["MD_REBUILD_TOTAL"] = static_cast<Json::UInt64>(raid.ullRebuildTotal);
    return entry;
}

}  // namespace

// The RAID list is required, and a failure to get it ends the call before anything is written. The
// cache configurations are optional.
int SetCibMdInfo() {
    RAID_INFO* arrays = nullptr;
    if (RAIDInfoEnum(&arrays) < 0) {
        HA_LOG(ERROR, "Failed to enumerate raid info");
        return -1;
    }
    FLASHCACHE_CONFIG* configs = nullptr;
    // Without configurations the search loop has nothing to visit, and each array gets
    // CIB_MD_FLASHCACHE_NONE.
    if (QUELFlashCacheConfigGet(QUEL_FCACHE_CONFIG_ALL, nullptr, &configs) < 0) {
        configs = nullptr;
    }
    Json::Value set(Json::objectValue);
    for (const RAID_INFO* raid = arrays; raid != nullptr; raid = raid->next) {
        const std::string path = quelha_internal::FieldText(raid->szPath);
        char name[128] = {0};
        // "/dev/md2" becomes the key "md2"; a path without that prefix is left out of the set. The
        // width of 127 leaves room for the terminating NUL.
        if (sscanf(path.c_str(), "/dev/%127s", name) != 1) {
            continue;
        }
        set[name] = Entry(*raid, configs);
    }
    // The set holds its own copies of the texts and numbers, so both lists can be freed before the
    // write.
    QUELFlashCacheConfigFree(configs);
    RAIDListFree(arrays);
    return cib_internal::CibInfosetWrite(HA_INFOSET_MD, set) == 0 ? 0 : -1;
}

Json::Value GetCibMdInfo(int nodeType) {
    Json::Value info;
    std::string path;
    switch (CibInfosetRead(HA_INFOSET_MD, nodeType, info, path)) {
        case CIB_INFOSET_MISSING:
            return Json::Value();
        case CIB_INFOSET_READ:
            if (info.isObject()) {
                return info;
            }
            break;
        case CIB_INFOSET_BROKEN:
            break;
    }
    HA_LOG(ERROR, "Failed to read MD info json: %s", path.c_str());
    return Json::Value();
}

// Takes "md2" as well as "/dev/md2", since the set is keyed by the bare name. A null name, an
// unavailable set, an unknown array or an entry without an integer status all give 0.
int GetCibMdFlashcacheStatus(int nodeType, const char* mdName) {
    if (mdName == nullptr) {
        HA_LOG(ERROR, "%s", strerror(EINVAL));
        return 0;
    }
    std::string name = mdName;
    if (name.compare(0, 5, "/dev/") == 0) {
        name = name.substr(5);
    }
    const Json::Value set = GetCibMdInfo(nodeType);
    Json::Value entry;
    int status = 0;
    if (set.isNull() || !QUEL::HA::Lib::Util::JSON::GetJsonObjectValue(set, name, entry) ||
        !QUEL::HA::Lib::Util::JSON::GetIntValue(entry, "MD_FLASHCACHE_STATUS", status)) {
        return 0;
    }
    return status;
}
