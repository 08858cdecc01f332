// Test support: the fixture SpaceRecordTest of the repair records and the space and disk record
// files, with a node of four disks in bays and one SSD on a cache adapter, a pool with a volume
// on a mirror, an iSCSI LUN on a mirror of two partitions of one disk, and the disk info set.
#pragma once

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <json/json.h>

#include <quelplatform/storage.h>

#include "block_device_support.h"
#include "log_support.h"
#include "node_root.h"
#include "storage_journal.h"

namespace quelha_test {

class SpaceRecordTest : public NodeRootTest {
  protected:
    static constexpr const char* kStorage = "/.platform/storage.json";
    static constexpr const char* kHdInfo = "/tmp/ha/info_hd.local";
    static constexpr const char* kSpaceInfo = "/var/lib/ha//space_info";
    static constexpr const char* kSpaceInfoActive = "/var/lib/ha//sync/space_info.active";
    static constexpr const char* kDiskInfo = "/var/lib/ha//disk_info";

    static constexpr const char* kNode = R"({
  "disks": {
    "1-1": {"dev": "/dev/sda", "serial": "S-A"},
    "1-2": {"dev": "/dev/sdb", "serial": "S-B"},
    "1-3": {"dev": "/dev/sdc", "serial": "S-C"},
    "1-4": {"dev": "/dev/sdd", "serial": "S-D"},
    "0-1": {"dev": "/dev/nvme0n1", "kind": 32, "serial": "S-N"}
  },
  "raids": {
    "/dev/md0": {"level": 2, "status": 1, "uuid": " 1a2b3c4d:5e6f ",
                 "members": [{"dev": "/dev/sda1"}, {"dev": "/dev/sdb1"}]},
    "/dev/md2": {"level": 2, "status": 1, "designed_disk_count": 2, "active_disk_count": 2,
                 "members": [{"dev": "/dev/sda3", "status": 1}, {"dev": "/dev/sdb3", "status": 1}]},
    "/dev/md3": {"level": 2, "status": 1, "designed_disk_count": 2, "active_disk_count": 2,
                 "members": [{"dev": "/dev/sdc5", "status": 1}, {"dev": "/dev/sdc6", "status": 1}]}
  },
  "system_raids": {"root": "/dev/md0"},
  "spaces": {
    "/dev/vg1": {"type": 4, "raids": ["/dev/md2"]},
    "/dev/vg1/volume_1": {"reference_path": "/dev/vg1/volume_1", "pool_path": "/dev/vg1",
                          "type": 1, "raids": ["/dev/md2"]},
    "/dev/md3": {"reference_path": "/dev/md3", "type": 2, "raids": ["/dev/md3"]}
  }
})";

    static constexpr const char* kHdSet = R"({
  "1-1": {"HD_CONTAINER": "Pairvault-A", "HD_CONTAINER_TYPE": "internal", "HD_PCI_SLOT": -1,
          "HD_COMPATIBILITY": "support", "HD_SIZE": 4000787030016, "HD_UNC": 0},
  "1-2": {"HD_CONTAINER": "Pairvault-A", "HD_CONTAINER_TYPE": "internal", "HD_PCI_SLOT": -1,
          "HD_COMPATIBILITY": "support", "HD_SIZE": 4000787030016, "HD_UNC": 7},
  "1-3": {"HD_CONTAINER": "Pairvault-A", "HD_CONTAINER_TYPE": "internal", "HD_PCI_SLOT": 2,
          "HD_COMPATIBILITY": "not_verified", "HD_SIZE": 18446744073709551615, "HD_UNC": 2}
})";

    void SetUp() override {
        NodeRootTest::SetUp();
        node().WriteFile(kStorage, kNode);
        node().WriteFile(kHdInfo, kHdSet);
        node().MakeDir("/var/lib/ha/sync");
    }

    // Makes block device nodes at the node paths (root only).
    bool MakeBlockDevices(const std::vector<std::string>& paths) {
        return quelha_test::MakeBlockDevices(node(), paths, 100);
    }

    // Whether a line of the node's log is the line, both without their line numbers.
    bool LogHas(const std::string& line) {
        for (const std::string& l : node().LogLines()) {
            if (WithoutLineNumber(l) == line) {
                return true;
            }
        }
        return false;
    }

    // The calls of the storage journal: "QUELSpaceDelete /dev/md3".
    std::vector<std::string> StorageCalls() { return quelha_test::StorageCalls(node()); }
};

}  // namespace quelha_test
