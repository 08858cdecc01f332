// The RAID and disk info sets: the readers of the peer's copies (GetCibMdInfo,
// GetCibMdFlashcacheStatus, GetCibHdInfo, GetCibHdInfoLocation, CibHdInfoExist) and the writers
// of this node's sets from the platform's storage state (RAID records, SSD-cache configurations,
// the storage manager's disk dump), whose written sets must hold every key with its type.
//
// Input: "/tmp/ha/info_md.remote", a line "%%", "/tmp/ha/info_hd.remote", a line "%%",
// ".platform/storage.json".
#include <stddef.h>
#include <stdint.h>

#include <map>
#include <string>
#include <vector>

#include <json/json.h>

#include <quelha/cib_hd_info.h>
#include <quelha/cib_md_info.h>
#include <quelplatform/hacore.h>

#include "fuzz_support.h"
#include "internal/json_text.h"

namespace {

const char kMdRemote[] = "/tmp/ha/info_md.remote";
const char kHdRemote[] = "/tmp/ha/info_hd.remote";
const char kMdLocal[] = "/tmp/ha/info_md.local";
const char kHdLocal[] = "/tmp/ha/info_hd.local";
const char kStorage[] = "/.platform/storage.json";
const char kStatusKey[] = "MD_FLASHCACHE_STATUS";

Json::Value Parsed(const std::string& text) {
    Json::Value value;
    if (json_text::Parse(text, json_text::Form::kFirstValue, false, value) !=
        json_text::Result::kParsed) {
        return Json::Value();
    }
    return value;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    quelha_fuzz::InitNodeRoot();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    quelha_fuzz::ResetLog();
    const std::vector<std::string> parts = quelha_fuzz::SplitParts(data, size, 3);
    quelha_fuzz::WriteNodeFile(kMdRemote, parts[0]);
    quelha_fuzz::WriteNodeFile(kHdRemote, parts[1]);
    quelha_fuzz::WriteNodeFile(kStorage, parts[2]);

    // The peer's RAID set: read as it parses, an object or nothing.
    const Json::Value md = GetCibMdInfo(HA_NODE_REMOTE);
    const Json::Value mdParsed = Parsed(parts[0]);
    FUZZ_CHECK(md.isNull() || md.isObject());
    FUZZ_CHECK(md == (mdParsed.isObject() ? mdParsed : Json::Value()));
    std::vector<std::string> names = {"md2", "/dev/md2", "", "/dev/"};
    if (md.isObject()) {
        for (const std::string& name : md.getMemberNames()) {
            names.push_back(name);
        }
    }
    for (const std::string& name : names) {
        const int status = GetCibMdFlashcacheStatus(HA_NODE_REMOTE, name.c_str());
        // The name as the function sees it: a C text, up to a NUL of a member's name.
        const std::string text = name.c_str();
        const std::string key = text.compare(0, 5, "/dev/") == 0 ? text.substr(5) : text;
        const Json::Value* entry =
            md.isObject() ? md.find(key.data(), key.data() + key.size()) : nullptr;
        const Json::Value* value =
            entry != nullptr && entry->isObject()
                ? entry->find(kStatusKey, kStatusKey + sizeof(kStatusKey) - 1)
                : nullptr;
        // An integer (not a fraction, a text or a boolean) within the range of int, or nothing.
        const bool integer =
            value != nullptr &&
            (value->type() == Json::intValue || value->type() == Json::uintValue) && value->isInt();
        FUZZ_CHECK(status == (integer ? value->asInt() : 0));
    }

    // The peer's disk set and its locations.
    const Json::Value hd = GetCibHdInfo(HA_NODE_REMOTE);
    const Json::Value hdParsed = Parsed(parts[1]);
    FUZZ_CHECK(hd == (hdParsed.isObject() ? hdParsed : Json::Value()));
    FUZZ_CHECK(CibHdInfoExist(HA_NODE_REMOTE));
    const std::map<std::string, std::string> locations = GetCibHdInfoLocation(HA_NODE_REMOTE);
    for (const auto& named : locations) {
        FUZZ_CHECK(hd.isObject() && hd.isMember(named.second));
        FUZZ_CHECK(hd[named.second]["HD_DEVNAME"].asString() == named.first);
    }
    if (!hd.isObject()) {
        FUZZ_CHECK(locations.empty());
    }

    // This node's sets from the storage state: written whole, every key typed.
    quelha_fuzz::RemoveNodeFile(kMdLocal);
    quelha_fuzz::RemoveNodeFile(kHdLocal);
    const int mdWritten = SetCibMdInfo();
    FUZZ_CHECK(mdWritten == 0 || mdWritten == -1);
    FUZZ_CHECK((mdWritten == 0) == quelha_fuzz::NodeFileExists(kMdLocal));
    if (mdWritten == 0) {
        const Json::Value set = GetCibMdInfo(HA_NODE_LOCAL);
        FUZZ_CHECK(set.isObject());
        for (const std::string& name : set.getMemberNames()) {
            const Json::Value& entry = set[name];
            FUZZ_CHECK(entry.size() == 9);
            for (const char* key :
                 {"MD_FLASHCACHE_STATUS", "MD_STATUS", "MD_ACTIVE_DISK_COUNT",
                  "MD_DESIGNED_DISK_COUNT", "MD_BUILD_STATUS", "MD_REBUILD_MODE"}) {
                FUZZ_CHECK(entry[key].isInt());
            }
            const int cache = entry["MD_FLASHCACHE_STATUS"].asInt();
            FUZZ_CHECK(cache == 1 || cache == 3 || cache == 7);
            for (const char* key :
                 {"MD_SIZE_AFTER_EXPANSION", "MD_REBUILD_DONE", "MD_REBUILD_TOTAL"}) {
                FUZZ_CHECK(entry[key].isUInt64());
            }
        }
    }
    const int hdWritten = SetCibHdInfo();
    FUZZ_CHECK(hdWritten == 0 || hdWritten == -1);
    FUZZ_CHECK((hdWritten == 0) == quelha_fuzz::NodeFileExists(kHdLocal));
    if (hdWritten == 0) {
        const Json::Value set = GetCibHdInfo(HA_NODE_LOCAL);
        FUZZ_CHECK(set.isObject());
        for (const std::string& location : set.getMemberNames()) {
            const Json::Value& entry = set[location];
            FUZZ_CHECK(entry.size() == 27);
            for (const char* key :
                 {"HD_LOG_SECT_SIZE", "HD_RESERVED_SIZE", "HD_SIZE", "HD_DATA_PARTITION_SIZE"}) {
                FUZZ_CHECK(entry[key].isUInt64());
            }
            for (const char* key : {"HD_TEMP", "HD_UNC", "HD_BAD_SECTOR"}) {
                FUZZ_CHECK(entry[key].isInt());
            }
            FUZZ_CHECK(entry["HD_UNC"] == entry["HD_BAD_SECTOR"]);
            for (const char* key : {"HD_SMART", "HD_STATUS", "HD_PROTOCOL_TYPE", "HD_DEVNAME",
                                    "HD_SERIAL", "HD_MODEL", "HD_STORAGE_MEDIUM"}) {
                FUZZ_CHECK(entry[key].isString());
            }
            FUZZ_CHECK(entry["HD_FIRMWARE"].isObject() && entry["HD_REMAIN_LIFE"].isObject());
            FUZZ_CHECK(entry["HD_DISK_INFO_OBJ"].isObject());
            FUZZ_CHECK(entry["HD_SUPPORT_QUELDRIVE_ABILITY"].isBool());
        }
    }
    return 0;
}
