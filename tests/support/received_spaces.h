// Test support: the active's spaces as the passive receives them. A node whose storage holds a
// pool on md2 over the disks at 1-1, 1-2 and 2-1 with one volume and an unused RAID md3 over the
// disk at 1-3; its space configuration file, written by this node, becomes the received one.
#pragma once

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <gtest/gtest.h>

#include <quelha/ha_space_conf.h>

#include "block_device_support.h"
#include "node_root.h"

namespace quelha_test {

// The active's storage: a pool on md2 over the disks at 1-1, 1-2 and 2-1 with one volume, and an
// unused RAID md3 over the disk at 1-3.
inline constexpr char kActiveSpaces[] = R"({
  "disks": {
    "1-1": {"dev": "/dev/sda", "size": 2000398934016, "protocol": 1, "layout": 3},
    "1-2": {"dev": "/dev/sdb", "size": 2000398934016, "protocol": 1, "layout": 3},
    "1-3": {"dev": "/dev/sdc", "size": 2000398934016, "protocol": 1, "layout": 3},
    "1-4": {"dev": "/dev/sde", "size": 2000398934016, "protocol": 1, "layout": 3},
    "2-1": {"dev": "/dev/sdd", "kind": 2, "size": 2000398934016, "protocol": 2, "layout": 3}
  },
  "raids": {
    "/dev/md2": {"level": 4, "status": 1, "designed_disk_count": 3, "disk_count": 3,
                 "size": 3991100473344, "min_member_size": 1995550236160,
                 "members": [{"dev": "/dev/sda3", "status": 1}, {"dev": "/dev/sdb3", "status": 1},
                             {"dev": "/dev/sdd3", "status": 1}]},
    "/dev/md3": {"level": 2, "status": 1, "designed_disk_count": 1, "disk_count": 1,
                 "size": 1995550236160, "min_member_size": 1995550236160,
                 "members": [{"dev": "/dev/sdc3", "status": 1}]}
  },
  "pools": {"/dev/vg1": {"raids": ["/dev/md2"]}},
  "spaces": {
    "/dev/vg1": {"reference_path": "/dev/vg1", "pool_path": "/dev/vg1", "type": 4,
                 "size": 3991100473344, "vg": {"name": "vg1", "path": "/dev/vg1"},
                 "raids": ["/dev/md2"], "redundant_disks": 1},
    "/dev/vg1/volume_1": {"reference_path": "/dev/vg1/volume_1", "pool_path": "/dev/vg1",
                          "type": 1, "size": 1099511627776,
                          "vg": {"name": "vg1", "path": "/dev/vg1"}, "raids": ["/dev/md2"],
                          "redundant_disks": 1},
    "/dev/md3": {"reference_path": "/dev/md3", "type": 16, "size": 1995550236160,
                 "vg": null, "raids": ["/dev/md3"]}
  },
  "space_meta": {"/dev/vg1/volume_1": {"reuse_space_id": "reuse-7", "description": "Team data"}}
})";

// Makes the disks' device nodes (root only: the caller skips otherwise), writes the active's
// storage and its space configuration, and leaves that configuration as the received file.
inline void WriteReceivedSpaces(NodeRoot& node, const char* storagePath, const char* remotePath) {
    node.MakeDir("/tmp/ha");
    ASSERT_TRUE(
        MakeBlockDevices(node, {"/dev/sda", "/dev/sdb", "/dev/sdc", "/dev/sdd", "/dev/sde"}, 200));
    node.WriteFile(storagePath, kActiveSpaces);
    ASSERT_EQ(0, DumpSpaceConf(nullptr, nullptr, 23));
    node.WriteFile(remotePath, node.ReadFile(HA_DC_SPACE_CONF));
}

}  // namespace quelha_test
