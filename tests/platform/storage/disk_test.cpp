// Storage library stand-in: disks taken apart, their positions, sizes, partition paths and
// protocols, and the storage manager's disk dump.
#include <gtest/gtest.h>

#include <string.h>

#include <string>

#include <json/json.h>

#include <quelplatform/qlibc.h>
#include <quelplatform/storage.h>

#include "storage_support.h"

using quelha_test::StorageTest;

namespace {

// Checks disk lookups against a node described in JSON. Each test hands a description to
// SetStorage, calls the library, then compares return values and output arguments and, for several
// failures, the code QLIBCErrGet reports. A disk is keyed by its position, so "1-2" comes back as
// unit 1, slot 2, and its partitions are keyed by number. The first two tests go from device paths
// to disks, sizes and protocols, while the last turns the same description into the storage
// manager's list.
const char kDisks[] = R"({"disks": {
  "1-2": {"dev": "/dev/sdb", "size": 4000787030016, "protocol": 2,
          "partitions": {"3": {"start": 4831838208, "size": 3995684831232},
                         "1": {"start": 1048576, "size": 2549985280}},
          "manager": {"temp": 35, "serial": "WD-2", "smart_status": "normal"},
          "manager_realtime": {"temp": 41}},
  "100-7": {"dev": "/dev/nvme0n1", "partitions": {"3": {"start": 1048576, "size": 51200}}, "manager": {"device": "-1"}},
  "1-1": {"dev": "/dev/sda"}
}})";

TEST_F(StorageTest, DevicePathsOfDisksAndTheirPartitions) {
    SetStorage(kDisks);
    // One path with the result expected of it; part 0 stands for the whole disk, and unit and slot
    // are compared only when disk is set.
    struct Case {
        const char* path;
        const char* disk;  // null: not a disk of the node
        int part;
        unsigned unit;
        unsigned slot;
    };
    // A path matches a known disk name, optionally followed by a partition number. After a name
    // that ends in a digit the number needs a "p": nvme0n1p3 is partition 3 of nvme0n1, while
    // nvme0n13 is nothing. Starting with a known name is not enough either, so sdbb does not
    // resolve to sdb.
    const Case cases[] = {
        {"/dev/sdb", "/dev/sdb", 0, 1, 2},
        {"/dev/sdb3", "/dev/sdb", 3, 1, 2},
        {"/dev/nvme0n1p3", "/dev/nvme0n1", 3, 100, 7},
        {"/dev/nvme0n1", "/dev/nvme0n1", 0, 100, 7},
        {"/dev/sdc", nullptr, 0, 0, 0},
        {"/dev/sdbb", nullptr, 0, 0, 0},
        {"/dev/nvme0n13", nullptr, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        DISK_PATH_INFO info;
        memset(&info, 0, sizeof(info));
        // Clears the error left by the previous case, so that the code read below can only come
        // from this call.
        ResetError();
        if (c.disk == nullptr) {
            EXPECT_EQ(-1, DiskPathParse(c.path, &info));
            EXPECT_EQ(QUEL_STORAGE_ERR_NOT_FOUND, QLIBCErrGet());
            continue;
        }
        ASSERT_EQ(0, DiskPathParse(c.path, &info));
        EXPECT_STREQ(c.disk, info.szDisk);
        EXPECT_EQ(c.part, info.partNo);
        DISK_LOCATION location = {0, 0};
        // The location is looked up from the info that DiskPathParse has just filled, so the parse
        // has to succeed first; hence the ASSERT above.
        ASSERT_EQ(0, DiskGetLocation(&info, c.path, &location));
        EXPECT_EQ(c.unit, location.unit);
        EXPECT_EQ(c.slot, location.slot);
    }
    EXPECT_EQ(-1, DiskPathParse(nullptr, nullptr));
    EXPECT_EQ(QLIBC_ERR_INVALID, QLIBCErrGet());
}

TEST_F(StorageTest, SizesPartitionPathsAndProtocols) {
    SetStorage(kDisks);
    unsigned long long sectors = 0;
    EXPECT_EQ(0, DiskSizeGet("/dev/sdb", &sectors));
    // Sizes are described in bytes and returned in sectors of 512 bytes.
    EXPECT_EQ(4000787030016ull / 512, sectors);
    EXPECT_EQ(0, DiskSizeGet("/dev/sdb3", &sectors));
    // A partition path gives the size of the partition, not of its disk: 3995684831232 / 512 =
    // 7804071936.
    EXPECT_EQ(7804071936ull, sectors);
    ResetError();
    // sdb describes partitions 1 and 3 only, so 2 is not found although the disk exists.
    EXPECT_EQ(-1, DiskSizeGet("/dev/sdb2", &sectors));
    EXPECT_EQ(QUEL_STORAGE_ERR_NOT_FOUND, QLIBCErrGet());
    // sda has no partitions member at all, which ends in the same failure as a missing number.
    EXPECT_EQ(-1, DiskSizeGet("/dev/sda3", &sectors));

    // Sixteen bytes hold the longest path built here: "/dev/nvme0n1p3" is 14 characters plus the
    // terminator.
    char path[16];
    EXPECT_EQ(0, QUELDiskDevicePartitionPathGet("/dev/sdb", 3, path, sizeof(path)));
    EXPECT_STREQ("/dev/sdb3", path);
    EXPECT_EQ(0, QUELDiskDevicePartitionPathGet("/dev/nvme0n1", 3, path, sizeof(path)));
    EXPECT_STREQ("/dev/nvme0n1p3", path);
    // Ten bytes would do for "/dev/sdb3" but not for the NVMe path; a buffer that is too small is
    // an error, not a shortened path.
    EXPECT_EQ(-1, QUELDiskDevicePartitionPathGet("/dev/nvme0n1", 3, path, 10));
    // The device must be a whole disk of the node and the number must not be 0: a partition, an
    // unknown disk and partition 0 are each refused.
    EXPECT_EQ(-1, QUELDiskDevicePartitionPathGet("/dev/sdb3", 3, path, sizeof(path)));
    EXPECT_EQ(-1, QUELDiskDevicePartitionPathGet("/dev/sdz", 3, path, sizeof(path)));
    EXPECT_EQ(-1, QUELDiskDevicePartitionPathGet("/dev/sdb", 0, path, sizeof(path)));

    // Arrays rather than literals, because in C++ a string literal does not convert to a plain
    // char pointer.
    char sdb[] = "/dev/sdb";
    char sda[] = "/dev/sda";
    EXPECT_EQ(2, QUELDiskScsiProtocolGet(sdb));
    ResetError();
    // sda is a disk of the node but describes no protocol, and that counts as not found.
    EXPECT_EQ(-1, QUELDiskScsiProtocolGet(sda));
    EXPECT_EQ(QUEL_STORAGE_ERR_NOT_FOUND, QLIBCErrGet());
    EXPECT_EQ(-1, QUELDiskScsiProtocolGet(nullptr));
}

TEST_F(StorageTest, TheStorageManagersDiskDump) {
    SetStorage(kDisks);
    QUEL::KWS::STORAGE_MANAGER::Disk disks(true);
    Json::Value dump;
    ASSERT_TRUE(disks.DumpDisks(dump, QUEL::KWS::STORAGE_MANAGER::Space(31)));
    // One entry for each disk. The description lists 1-2, 100-7, 1-1, but the keys sort as 1-1,
    // 1-2, 100-7, since "-" comes before "0".
    ASSERT_EQ(3u, dump.size());
    // In the order of the positions' keys.
    EXPECT_EQ("/dev/sda", dump[0]["device"].asString());
    EXPECT_EQ("sda", dump[0]["id"].asString());
    EXPECT_EQ("/dev/sdb", dump[1]["device"].asString());
    EXPECT_EQ(35, dump[1]["temp"].asInt());
    EXPECT_EQ("WD-2", dump[1]["serial"].asString());
    // A "device" inside the manager member replaces the device path in the entry, while the id
    // below still derives from "dev".
    EXPECT_EQ("-1", dump[2]["device"].asString());
    EXPECT_EQ("nvme0n1", dump[2]["id"].asString());
    disks.SetRealTime(true);
    ASSERT_TRUE(disks.DumpDisks(dump, QUEL::KWS::STORAGE_MANAGER::Space(31)));
    // The realtime values are laid over the manager's: temp changes from 35 to 41, while
    // smart_status, present only in the manager member, stays. Reusing dump also shows that a dump
    // replaces the old entries, as appending would leave 35 at index 1.
    EXPECT_EQ(41, dump[1]["temp"].asInt());
    EXPECT_EQ("normal", dump[1]["smart_status"].asString());

    // The manager member has to be an object; an array there makes the whole dump fail.
    SetStorage(R"({"disks": {"1-1": {"dev": "/dev/sda", "manager": []}}})");
    EXPECT_FALSE(disks.DumpDisks(dump, QUEL::KWS::STORAGE_MANAGER::Space(31)));
    // On this failure the three entries of the earlier dump are gone and an empty array is left.
    EXPECT_EQ(Json::Value(Json::arrayValue), dump);
    // Text that is not complete JSON fails the dump as well.
    SetStorage("{");
    EXPECT_FALSE(disks.DumpDisks(dump, QUEL::KWS::STORAGE_MANAGER::Space(31)));
}

}  // namespace
