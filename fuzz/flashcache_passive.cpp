// The received SSD-cache construct file as the passive's request runners read it: every request
// (creation, removal, integrity check, filter, an unknown type) and the sysctl request over a node
// whose volumes lie on sda, whose SSD space md5 lies on sdc and caches volume_1, with the SSDs sdb
// and sdd free. Whatever the file says, the runners answer one of their results, the node keeps
// its pool and volumes (only SSD spaces and cache layers may go), and a sysctl reaches the
// storage only with device texts of this node's own.
//
// Input: the bytes of "/tmp/ha//ha_dc_flashcache.conf.remote".
#include <stddef.h>
#include <stdint.h>

#include <memory>
#include <set>
#include <sstream>
#include <string>

#include <json/json.h>

#include <quelha/ha_flashcache_conf.h>
#include <quelha/ha_flashcache_passive.h>

#include "fuzz_support.h"

namespace {

const char kStorage[] = R"({
  "disks": {
    "1-1": {"dev": "/dev/sda", "size": 4000787030016},
    "1-2": {"dev": "/dev/sdb", "size": 480103981056},
    "1-3": {"dev": "/dev/sdc", "size": 480103981056},
    "1-4": {"dev": "/dev/sdd", "size": 480103981056}
  },
  "raids": {
    "/dev/md2": {"level": 2, "status": 1, "members": [{"dev": "/dev/sda3"}]},
    "/dev/md5": {"level": 64, "status": 1, "members": [{"dev": "/dev/sdc3"}]}
  },
  "spaces": {
    "/dev/vg1": {"type": 4, "raids": ["/dev/md2"]},
    "/dev/vg1/volume_1": {"reference_path": "/share/v1", "pool_path": "/dev/vg1", "type": 1,
                          "raids": ["/dev/md2"], "uuid": "u-v1",
                          "under_dev": "/dev/mapper/cachedev_1", "cache_info": {"mode": 1}},
    "/dev/vg1/volume_2": {"reference_path": "/share/v2", "pool_path": "/dev/vg1", "type": 1,
                          "raids": ["/dev/md2"], "uuid": "u-v2"},
    "/dev/md5": {"type": 8, "raids": ["/dev/md5"], "uuid": "ssd-old"}
  },
  "flashcaches": [
    {"ssd_space_path": "/dev/md5", "space_path": "/dev/vg1/volume_1", "space_uuid": "u-v1",
     "reference_path": "/share/v1", "skip_seq_io": 1, "cache_dev": "/dev/mapper/cachedev_1"}
  ]
})";

Json::Value Parse(const std::string& text) {
    Json::CharReaderBuilder builder;
    Json::Value value;
    std::string errors;
    std::istringstream in(text);
    FUZZ_CHECK(Json::parseFromStream(builder, in, &value, &errors));
    return value;
}

void Reset() {
    quelha_fuzz::WriteNodeFile("/.platform/storage.json", kStorage);
    quelha_fuzz::RemoveNodeFile("/.platform/storage.log");
    quelha_fuzz::RemoveNodeFile("/.platform/storage_actions.log");
}

// The pool, its array and the volumes are still there.
void CheckDataSpaces() {
    const Json::Value state = Parse(quelha_fuzz::ReadNodeFile("/.platform/storage.json"));
    FUZZ_CHECK(state["raids"].isMember("/dev/md2"));
    for (const char* space : {"/dev/vg1", "/dev/vg1/volume_1", "/dev/vg1/volume_2"}) {
        FUZZ_CHECK(state["spaces"].isMember(space));
    }
}

// Every sysctl that reached the storage named this node's devices only.
void CheckSysctls() {
    std::istringstream journal(quelha_fuzz::ReadNodeFile("/.platform/storage.log"));
    std::string line;
    while (std::getline(journal, line)) {
        const Json::Value entry = Parse(line);
        if (entry["call"].asString() != "QUELFlashCacheDoSysctlSet") {
            continue;
        }
        FUZZ_CHECK(HAFlashcacheIsDeviceList(entry["cache_devs"].asCString(), false));
        FUZZ_CHECK(HAFlashcacheIsDeviceList(entry["under_devs"].asCString(), true));
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    quelha_fuzz::InitNodeRoot();
    quelha_fuzz::MakeDiskNodes();
    quelha_fuzz::WriteNodeFile("/.platform/node.json",
                               R"({"active": false, "local": {"role": 2}})");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string file = quelha_fuzz::Bytes(data, size);
    const std::set<DcStatusCode> results = {HA_FCACHE_DONE,
                                            HA_FCACHE_ERR_FILE,
                                            HA_FCACHE_ERR_CREATE,
                                            HA_FCACHE_ERR_REMOVE,
                                            HA_FCACHE_ERR_INTEGRITY,
                                            HA_FCACHE_ERR_REPAIR,
                                            HA_FCACHE_ERR_SSD_MISSING,
                                            HA_FCACHE_ERR_NO_SPACE,
                                            HA_FCACHE_ERR_FILTER,
                                            HA_FCACHE_ERR_SYSCTL};
    for (DcConstructType type : {10u, 11u, 12u, 14u, 9u}) {
        quelha_fuzz::ResetLog();
        Reset();
        quelha_fuzz::WriteNodeFile(HA_FLASHCACHE_CONF_REMOTE_FILE, file);
        FUZZ_CHECK(results.count(PassiveConstructFlashcacheAll(type)) == 1);
        CheckDataSpaces();
    }
    quelha_fuzz::ResetLog();
    Reset();
    quelha_fuzz::WriteNodeFile(HA_FLASHCACHE_CONF_REMOTE_FILE, file);
    const DcStatusCode sysctl = PassiveConstructFlashcacheSysctlSet();
    FUZZ_CHECK(sysctl == HA_FCACHE_DONE || sysctl == HA_FCACHE_ERR_FILE ||
               sysctl == HA_FCACHE_ERR_SYSCTL);
    CheckSysctls();
    CheckDataSpaces();
    return 0;
}
