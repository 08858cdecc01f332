// Test support: the fixture StorageTest of the storage stand-in, with a node of four internal
// disks in ".platform/storage.json".
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <json/json.h>

#include <quelplatform/qlibc.h>

#include "node_root.h"
#include "storage_journal.h"

namespace quelha_test {

class StorageTest : public NodeRootTest {
  protected:
    static constexpr const char* kStorage = "/.platform/storage.json";

    // A node with four internal disks: sda and sdb mirror the system (sdb's root member failed),
    // sdc carries only a swap member, nvme0n1 is a working root member; sdd is outside.
    static constexpr const char* kNode = R"({
  "disks": {
    "1-1": {"dev": "/dev/sda", "serial": "S1", "size": 4000787030016, "protocol": 1, "layout": 9},
    "1-2": {"dev": "/dev/sdb", "layout": 3},
    "1-3": {"dev": "/dev/sdc"},
    "1-4": {"dev": "/dev/nvme0n1", "layout": 6},
    "1-5": {"dev": "/dev/sdd", "layout": 0},
    "1-6": {"dev": "/dev/sdaa", "layout": 2}
  },
  "raids": {
    "/dev/md0": {"level": 1, "status": 1, "build_status": 0,
                 "members": [{"dev": "/dev/sda1", "status": 1}, {"dev": "/dev/sdb1", "status": 0},
                             {"dev": "/dev/nvme0n1p1"}, {"dev": "/dev/sdaa1", "status": 0}]},
    "/dev/md1": {"level": 1, "members": [{"dev": "/dev/sdc2", "status": 1}]},
    "/dev/md2": {"level": 5, "sync_status": 3,
                 "members": [{"dev": "/dev/sda3"}, {"dev": "/dev/sdb3"}, {"dev": "/dev/sdc3"}]},
    "/dev/md3": {"level": 1}
  },
  "system_raids": {"root": "/dev/md0", "swap": "/dev/md1"},
  "pools": {"/dev/vg1": {"raids": ["/dev/md2"]}},
  "spaces": {
    "/dev/vg1/volume_1": {"reference_path": "/share/Volume1", "pool_path": "/dev/vg1",
                          "type": 1, "size": 9223372036854775813, "status_flags": 2,
                          "state": 12, "raid_state": 3, "raids": ["/dev/md2"]},
    "/dev/md3": {"type": 16}
  }
})";

    void SetStorage(const std::string& text) { node().WriteFile(kStorage, text); }
    // The state as it is now (null when it does not parse).
    Json::Value State() { return Parse(node().ReadFile(kStorage)); }
    // The journal of the changes (".platform/storage.log"), one object per change.
    std::vector<Json::Value> Journal() { return StorageJournal(node()); }
    static Json::Value Parse(const std::string& text) {
        Json::CharReaderBuilder builder;
        std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
        Json::Value value;
        std::string errors;
        if (!reader->parse(text.data(), text.data() + text.size(), &value, &errors)) {
            return Json::Value();
        }
        return value;
    }
    void ResetError() { QLIBCErrSetEx(QLIBC_ERR_NONE, nullptr, 0); }
};

}  // namespace quelha_test
