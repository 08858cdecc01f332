// The received SSD-cache construct file as the passive's repair of one space's cache reads it:
// the space's section (its cache mode, its SSDs) and "ssdInfo", over a node whose volume_1 has a
// cache on the SSD space md5 (on sdc and sdd) whose cache device is missing, over the same node
// without the SSD space, and over one without any cache configuration. Whatever the file says, the
// repair answers one of its results, never forks a repair child (no cache here is in place), names
// missing SSDs in "ssdMissing" exactly when it answers that SSDs are missing, fails without a
// cache mode that is a number, and keeps the node's pool and volumes.
//
// Input: the bytes of "/tmp/ha//ha_dc_flashcache.conf.remote".
#include <errno.h>
#include <limits.h>
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include <set>
#include <sstream>
#include <string>

#include <json/json.h>

#include <quelha/ha_dc_status.h>
#include <quelha/ha_flashcache_conf.h>
#include <quelha/ha_flashcache_msg.h>
#include <quelha/ha_flashcache_passive.h>
#include <quelha/ha_flashcache_repair.h>
#include <quelplatform/qlibc.h>
#include <quelplatform/storage.h>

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
    "/dev/md5": {"level": 2, "status": 1, "members": [{"dev": "/dev/sdc3"}, {"dev": "/dev/sdd3"}]}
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
     "reference_path": "/share/v1", "cache_mode": 2, "ssd_id": "ssd_1", "ssd_list": "1-3,1-4",
     "cache_dev": "/dev/mapper/cachedev_1"}
  ]
})";

const char kSpace[] = "/dev/vg1/volume_1";

Json::Value Parse(const std::string& text) {
    Json::CharReaderBuilder builder;
    Json::Value value;
    std::string errors;
    std::istringstream in(text);
    FUZZ_CHECK(Json::parseFromStream(builder, in, &value, &errors));
    return value;
}

std::string Write(const Json::Value& state) {
    Json::StreamWriterBuilder builder;
    return Json::writeString(builder, state);
}

// The node's storage: 0 as above, 1 without the SSD space, 2 without cache configurations.
void Reset(int variant) {
    Json::Value state = Parse(kStorage);
    if (variant >= 1) {
        state["spaces"].removeMember("/dev/md5");
        state["raids"].removeMember("/dev/md5");
    }
    if (variant == 2) {
        state.removeMember("flashcaches");
    }
    quelha_fuzz::WriteNodeFile("/.platform/storage.json", Write(state));
    quelha_fuzz::RemoveNodeFile("/.platform/storage.log");
    quelha_fuzz::RemoveNodeFile("/.platform/storage_actions.log");
    quelha_fuzz::RemoveNodeFile(HA_FLASHCACHE_DC_STATUS_FILE);
}

// Whether the text is a cache mode the repair can read: a decimal number of an int.
bool IsMode(const char* text) {
    if (text == nullptr || *text == '\0') {
        return false;
    }
    errno = 0;
    char* end = nullptr;
    const long value = strtol(text, &end, 10);
    return errno == 0 && end != text && value >= INT_MIN && value <= INT_MAX;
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
    const std::set<DcStatusCode> results = {HA_FCACHE_DONE, HA_FCACHE_ERR_CREATE,
                                            HA_FCACHE_ERR_REPAIR, HA_FCACHE_ERR_SSD_MISSING,
                                            HA_FCACHE_ERR_NO_SPACE};
    for (int variant = 0; variant < 3; ++variant) {
        quelha_fuzz::ResetLog();
        Reset(variant);
        quelha_fuzz::WriteNodeFile(HA_FLASHCACHE_CONF_REMOTE_FILE, quelha_fuzz::Bytes(data, size));
        // The section as the request runner reads it: an empty one when the file lacks it.
        QLIBC_SZHASH* section = QLIBCSzHashAlloc(64);
        FUZZ_CHECK(section != nullptr);
        QLIBCFileGetSection(HA_FLASHCACHE_CONF_REMOTE_FILE, kSpace, section);
        const bool mode = IsMode(QLIBCSzHashGetValue(section, HA_FCACHE_KEY_CACHE_MODE));
        SPACE_INFO* space = nullptr;
        FUZZ_CHECK(QUELSpaceInfoGet(kSpace, &space) == 1);
        const DcStatusCode result = HAPassiveRepairFlashcache(space, section);
        QUELSpaceInfoFree(space);
        QLIBCSzHashFree(section);
        FUZZ_CHECK(results.count(result) == 1);
        if (!mode) {
            FUZZ_CHECK(result == HA_FCACHE_ERR_REPAIR);
        }
        char missing[1024] = {0};
        const bool named =
            QLIBCFileGetKeyValue(HA_FLASHCACHE_DC_STATUS_FILE, HA_FCACHE_DC_KEY_MISSING, missing,
                                 sizeof(missing), 0) > 0;
        FUZZ_CHECK(named == (result == HA_FCACHE_ERR_SSD_MISSING));
        // No child was forked: nothing was added to a cache array.
        const std::string journal = quelha_fuzz::ReadNodeFile("/.platform/storage.log");
        FUZZ_CHECK(journal.find("QUELVSpaceWrapperRepairFCache") == std::string::npos);
        const Json::Value state = Parse(quelha_fuzz::ReadNodeFile("/.platform/storage.json"));
        for (const char* kept : {"/dev/vg1", "/dev/vg1/volume_1", "/dev/vg1/volume_2"}) {
            FUZZ_CHECK(state["spaces"].isMember(kept));
        }
    }
    return 0;
}
