// The cluster hotspare mapping "/var/lib/ha//sync/hotspare_info", which travels between the
// nodes, and the peer's disk info set, as every operation on the mapping reads them: the first
// build, adding, removing and cleaning the entry of a disk, the reconciliation of this node's
// hotspares and the pruning of the mapping. Nothing is thrown; every operation succeeds on this
// node (active, the peer online, the platform calls sound) whatever the two files hold; what it
// writes is an object whose entries name this node's serials as the disks give them, the peer's
// serial only as a text, the platform hotspares only the serials of the disks of their slots.
//
// Input: the mapping file, a line "%%", the peer's disk info set "/tmp/ha/info_hd.remote".
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <set>
#include <string>
#include <vector>

#include <json/json.h>

#include <quelha/cib_hd_info.h>
#include <quelha/ha_hotspare.h>
#include <quelplatform/storage.h>

#include "fuzz_support.h"
#include "internal/json_text.h"

namespace {

const char kMapping[] = "/var/lib/ha//sync/hotspare_info";
const char kRemoteSet[] = "/tmp/ha/info_hd.remote";

// This node: disks sda to sdd in 1-1 to 1-4 with serials A1 to A4; three hotspares, one of
// this node's disk (sdc) and two that name the peer's disks of 1-3 and 1-4 (B3, B4).
const char kStorage[] = R"({
  "disks": {
    "1-1": {"dev": "/dev/sda", "serial": "A1", "layout": 1, "manager": {"serial": "A1"}},
    "1-2": {"dev": "/dev/sdb", "serial": "A2", "layout": 1, "manager": {"serial": "A2"}},
    "1-3": {"dev": "/dev/sdc", "serial": "A3", "layout": 1, "manager": {"serial": "A3"}},
    "1-4": {"dev": "/dev/sdd", "serial": "A4", "layout": 1, "manager": {"serial": "A4"}}
  },
  "raids": {"/dev/md0": {"level": 2, "status": 1, "members": [{"dev": "/dev/sda1"}]}},
  "system_raids": {"root": "/dev/md0"},
  "hotspares": [{"dev": "/dev/sdg", "serial": "B3"}, {"dev": "/dev/sdc", "serial": "A3"},
                {"dev": "/dev/sdd", "serial": "B4"}]
})";

const char kNodeState[] = R"({
  "active": true,
  "nodes": {"local": {"hostname": "node-a", "status": 3, "role": 1},
            "remote": {"hostname": "node-b", "status": 3, "role": 2}}
})";

// The document as the library reads a file: an object, or an empty one.
Json::Value Parsed(const std::string& text) {
    Json::Value value;
    if (json_text::Parse(text, json_text::Form::kFirstValue, false, value) !=
            json_text::Result::kParsed ||
        !value.isObject()) {
        return Json::Value(Json::objectValue);
    }
    return value;
}

// The mapping as written: always an object of entries.
Json::Value Written() {
    Json::Value value;
    FUZZ_CHECK(json_text::Parse(quelha_fuzz::ReadNodeFile(kMapping), json_text::Form::kWholeText,
                                false, value) == json_text::Result::kParsed);
    FUZZ_CHECK(value.isObject());
    return value;
}

// The text of a member, or empty.
std::string Text(const Json::Value& object, const char* key) {
    if (!object.isObject()) {
        return std::string();
    }
    const Json::Value* v = object.find(key, key + strlen(key));
    return v != nullptr && v->isString() ? v->asString() : std::string();
}

// Every key of the earlier mapping that the writer writes as it is stays in the written one.
void CheckKept(const Json::Value& before, const Json::Value& written, const std::string& except) {
    for (const std::string& key : before.getMemberNames()) {
        if (key != except && quelha_fuzz::ValidUtf8(key)) {
            FUZZ_CHECK(written.isMember(key));
        }
    }
}

void Reset(const std::string& mapping, const std::string& remote) {
    quelha_fuzz::WriteNodeFile("/.platform/storage.json", kStorage);
    quelha_fuzz::RemoveNodeFile("/.platform/storage.log");
    quelha_fuzz::WriteNodeFile(kMapping, mapping);
    quelha_fuzz::WriteNodeFile(kRemoteSet, remote);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    quelha_fuzz::InitNodeRoot();
    quelha_fuzz::WriteNodeFile("/.platform/node.json", kNodeState);
    quelha_fuzz::WriteNodeFile("/.platform/storage.json", kStorage);
    quelha_fuzz::WriteNodeFile("/var/lib/ha/sync/.keep", "");
    // This node's disk info set, which adding an entry reads as it is.
    FUZZ_CHECK(SetCibHdInfo() == 0);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    quelha_fuzz::ResetLog();
    const std::vector<std::string> parts = quelha_fuzz::SplitParts(data, size, 2);
    const Json::Value before = Parsed(parts[0]);
    const Json::Value remote = Parsed(parts[1]);
    const std::string remote3 = Text(remote["1-3"], "HD_SERIAL");
    namespace Space = QUEL::HA::Lib::Space;

    // Cleaning: one member per entry, this node's serial as a text or null.
    Reset(parts[0], parts[1]);
    FUZZ_CHECK(Space::CleanRemoteHotspare());
    Json::Value written = Written();
    CheckKept(before, written, "");
    for (const std::string& key : written.getMemberNames()) {
        const Json::Value& entry = written[key];
        FUZZ_CHECK(entry.isObject() && entry.size() == 1 && entry.isMember("node-a"));
        FUZZ_CHECK(entry["node-a"].isString() || entry["node-a"].isNull());
        if (!before.isMember(key)) {
            continue;  // a key the writer could not write as it was
        }
        const std::string serial = Text(before[key], "node-a");
        if (entry["node-a"].isString() && quelha_fuzz::ValidUtf8(serial)) {
            FUZZ_CHECK(entry["node-a"].asString() == serial);
        } else if (quelha_fuzz::ValidUtf8(serial)) {
            FUZZ_CHECK(serial.empty());
        }
    }

    // Adding sdc: this node's serial, the peer's as it was recorded or as its set gives it.
    Reset(parts[0], parts[1]);
    FUZZ_CHECK(Space::AddDiskToHotspare("/dev/sdc"));
    written = Written();
    CheckKept(before, written, "");
    const Json::Value& added = written["1-3"];
    FUZZ_CHECK(added.isObject() && added["node-a"] == Json::Value("A3"));
    const std::string recorded = Text(before["1-3"], "node-b");
    FUZZ_CHECK(added["node-b"].isString());
    if (quelha_fuzz::ValidUtf8(recorded) && quelha_fuzz::ValidUtf8(remote3)) {
        FUZZ_CHECK(added["node-b"].asString() == (recorded.empty() ? remote3 : recorded));
    }

    // Removing it again.
    FUZZ_CHECK(Space::RemoveDiskFromHotspare("/dev/sdc"));
    FUZZ_CHECK(!Written().isMember("1-3"));

    // The first build over the peer's set: only this node's locations and the peer's.
    Reset(parts[0], parts[1]);
    quelha_fuzz::RemoveNodeFile(kMapping);
    FUZZ_CHECK(Space::HotspareConfUpdater());
    written = Written();
    // One entry at most per hotspare (B3 and A3 may share 1-3).
    FUZZ_CHECK(written.size() <= 3);
    for (const std::string& key : written.getMemberNames()) {
        FUZZ_CHECK(written[key].isObject());
        for (const std::string& host : written[key].getMemberNames()) {
            FUZZ_CHECK(host == "node-a" || host == "node-b");
            FUZZ_CHECK(written[key][host].isString() || written[key][host].isNull());
        }
    }

    // The reconciliation: the platform hotspares name the disks of this node or keep their own.
    Reset(parts[0], parts[1]);
    FUZZ_CHECK(Space::HAUpdateHotspareConf());
    // The mapping is rewritten only when it gained serials of this node.
    CheckKept(before, Parsed(quelha_fuzz::ReadNodeFile(kMapping)), "");
    HOTSPARE_CONFIG* list = nullptr;
    const int count = QUELHotSpareConfigGet(nullptr, &list);
    FUZZ_CHECK(count >= 1 && count <= 3);
    const std::set<std::string> serials = {"A1", "A2", "A3", "A4", "B3", "B4"};
    for (const HOTSPARE_CONFIG* r = list; r != nullptr; r = r->next) {
        FUZZ_CHECK(serials.count(r->szSerial) == 1);
    }
    QUELHotSpareConfigFree(list);

    // The pruning keeps entries of this node's hotspares only.
    Reset(parts[0], parts[1]);
    FUZZ_CHECK(Space::UpdateHotspareConfHook());
    written = Written();
    for (const std::string& key : written.getMemberNames()) {
        FUZZ_CHECK(key == "1-3" || key == "1-4");
    }
    return 0;
}
