// The space-list document on what the peer and DRBD report: the peer's RAID and space info sets,
// this node's space info set, the status output of DRBD's tool and the HA core's view of the
// pair, over a volume cached by an SSD space, a second volume and a LUN. The document always
// holds the three items, each with every member of its kind, a status of the list's vocabulary
// and exactly one description key that goes with it (percentages within 0-100, a sync within
// 0-99), and repair flags only beside enable_repair.
//
// Input: "/tmp/ha/info_md.remote", a line "%%", "/tmp/ha/info_space.remote", a line "%%",
// "/tmp/ha/info_space.local", a line "%%", the output of "drbdsetup sh-status" for each resource,
// a line "%%", ".platform/node.json".
#include <stddef.h>
#include <stdint.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include <json/json.h>

#include <quelha/ha_load_space.h>
#include <quelplatform/quelenv.h>

#include "fuzz_support.h"

namespace {

const char kMdRemote[] = "/tmp/ha/info_md.remote";
const char kSpaceRemote[] = "/tmp/ha/info_space.remote";
const char kSpaceLocal[] = "/tmp/ha/info_space.local";
const char kNodeState[] = "/.platform/node.json";
const char kStatusOutput[] = "/.platform/fuzz/sh-status";

const char kStorage[] = R"({
  "raids": {"/dev/md2": {"level": 2, "status": 1, "designed_disk_count": 2,
                         "active_disk_count": 2, "rebuild_total": 100},
            "/dev/md3": {"level": 2, "status": 1, "designed_disk_count": 2},
            "/dev/md4": {"level": 2, "status": 1, "designed_disk_count": 2}},
  "spaces": {
    "/dev/vg1/volume_1": {"type": 1, "pool_path": "/dev/vg1", "uuid": "5e4b3a2f",
                          "raids": ["/dev/md2"],
                          "fs": {"free": 0, "total": 107374182400, "state": 1}},
    "/dev/vg1/volume_2": {"type": 1, "pool_path": "/dev/vg1", "raids": ["/dev/md2"],
                          "fs": {"free": 5, "total": 10, "state": 1}},
    "/dev/vg1/lun_1": {"type": 2, "pool_path": "/dev/vg1", "size": 4096, "raids": ["/dev/md2"]},
    "/dev/md4": {"type": 8, "raids": ["/dev/md4"]}},
  "flashcaches": [{"ssd_space_path": "/dev/md4", "space_path": "/dev/vg1/volume_1",
                   "space_uuid": "5e4b3a2f", "reference_path": "/dev/vg1/volume_1",
                   "cache_dev": "/dev/mapper/cachedev_1"}]})";

const char* const kNames[] = {"iscsi_1", "volume_1", "volume_2"};

// The description keys of each status; a key ending in "(" takes a percentage and ")".
const std::map<std::string, std::set<std::string>> kKeys = {
    {"normal", {""}},
    {"warning",
     {"vtq_not_supported", "local_raid_degraded", "local_ssd_raid_degraded", "remote_raid_crashed",
      "remote_ssd_raid_crashed", "remote_raid_degraded", "remote_ssd_raid_degraded",
      "remote_expandable_by_add_disk", "cannot_sync", "local_disk_unhealthy",
      "remote_disk_unhealthy"}},
    {"error", {"local_raid_crashed", "local_ssd_raid_crashed"}},
    {"operating",
     {"waiting_construction", "waiting_replication", "local_raid_rebuilding (",
      "local_raid_expanding (", "local_ssd_raid_rebuilding (", "remote_raid_expanding (",
      "remote_raid_rebuilding (", "remote_ssd_raid_expanding (", "remote_ssd_raid_rebuilding (",
      "syncing ("}},
    {"no_replication", {"desc_no_passive"}},
    {"cannot_replicate", {"desc_passive_offline"}},
};

void WriteTool(const char* nodePath, const std::string& body) {
    quelha_fuzz::WriteNodeFile(nodePath, "#!/bin/sh\n" + body + "\n");
    if (chmod(quelenv::RootPath(nodePath).c_str(), 0755) != 0) {
        quelha_fuzz::CheckFailed("chmod of a tool", __FILE__, __LINE__);
    }
}

// The key without its percentage ("syncing (41%)" gives "syncing (" and 41); -1 for none.
int SplitPercent(const std::string& key, std::string& base) {
    base = key;
    const size_t open = key.rfind(" (");
    if (open == std::string::npos || key.size() < open + 4 ||
        key.compare(key.size() - 2, 2, "%)")) {
        return -1;
    }
    const std::string digits = key.substr(open + 2, key.size() - open - 4);
    if (digits.empty() || digits.size() > 3 ||
        digits.find_first_not_of("0123456789") != std::string::npos) {
        return -1;
    }
    base = key.substr(0, open + 2);
    return std::stoi(digits);
}

void CheckItem(const Json::Value& item, const char* name) {
    FUZZ_CHECK(item.isObject());
    FUZZ_CHECK(item["name"] == name);
    for (const char* flag : {"enable_repair", "repair_passive", "repair_cache", "repair_degrade"}) {
        FUZZ_CHECK(item[flag].isBool());
        FUZZ_CHECK(!item[flag].asBool() || item["enable_repair"].asBool());
    }
    FUZZ_CHECK(item["min_size"].isUInt64() && item["min_ssd_size"].isUInt64());
    for (const char* text : {"status", "type", "raid_type", "free_size", "total_size"}) {
        FUZZ_CHECK(item[text].isString());
    }
    const bool lun = std::string(name) == "iscsi_1";
    FUZZ_CHECK(item["type"] == (lun ? "lun" : "volume"));
    FUZZ_CHECK(item["raid_type"] == "multiple");
    FUZZ_CHECK(item["total_size"] == (lun ? "4096" : name[7] == '1' ? "107374182400" : "10"));
    const Json::Value& description = item["description"];
    FUZZ_CHECK(description.isArray() && description.size() == 1 && description[0].isString());
    const auto keys = kKeys.find(item["status"].asString());
    FUZZ_CHECK(keys != kKeys.end());
    std::string base;
    const int percent = SplitPercent(description[0].asString(), base);
    FUZZ_CHECK(keys->second.count(base) == 1);
    if (base.back() == '(') {
        FUZZ_CHECK(percent >= 0 && percent <= (base == "syncing (" ? 99 : 100));
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    quelha_fuzz::InitNodeRoot();
    quelha_fuzz::WriteNodeFile("/.platform/storage.json", kStorage);
    WriteTool("/usr/bin/drbdadm", "exit 0");
    WriteTool("/usr/bin/drbdsetup", "cat '" + quelenv::RootPath(kStatusOutput) + "'");
    // The SSD cache's device, so that the peer's cache states are judged (only root can make it;
    // without it the cache reads as failed here).
    quelenv::MakeDirs(quelenv::RootPath("/dev/mapper"), 0755);
    mknod(quelenv::RootPath("/dev/mapper/cachedev_1").c_str(), S_IFBLK | 0600, makedev(147, 199));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    quelha_fuzz::ResetLog();
    const std::vector<std::string> parts = quelha_fuzz::SplitParts(data, size, 5);
    quelha_fuzz::WriteNodeFile(kMdRemote, parts[0]);
    quelha_fuzz::WriteNodeFile(kSpaceRemote, parts[1]);
    quelha_fuzz::WriteNodeFile(kSpaceLocal, parts[2]);
    quelha_fuzz::WriteNodeFile(kStatusOutput, parts[3]);
    quelha_fuzz::WriteNodeFile(kNodeState, parts[4]);

    Json::Value out(Json::objectValue);
    FUZZ_CHECK(HALoadSpace(out));
    const Json::Value& items = out["spaces"];
    FUZZ_CHECK(items.isArray() && items.size() == 3);
    for (Json::ArrayIndex i = 0; i < 3; ++i) {
        CheckItem(items[i], kNames[i]);
    }
    return 0;
}
