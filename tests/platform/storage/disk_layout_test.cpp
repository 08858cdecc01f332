// Storage library stand-in: disk records by kind and by path, serial numbers, the disk in a bay,
// the whole disk of a device path, partition layouts and partition configurations (kept in bytes,
// answered in 512-byte sectors).
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include <quelplatform/qlibc.h>
#include <quelplatform/storage.h>

#include "storage_support.h"

using quelha_test::StorageTest;

namespace {

// Bays 1-2 and 1-1 of the unit, 2-1 of an expansion unit, an SSD on a cache card, and sdb with
// three partitions (the third a spare).
const char kDisks[] = R"({"disks": {
  "2-1": {"dev": "/dev/sdk", "kind": 2, "serial": "E-1", "size": 1000204886016},
  "1-2": {"dev": "/dev/sdb", "serial": "S-B", "model": "WD40EFRX", "size": 4000787030016,
          "partitions": {"1": {"start": 1048576, "size": 2549940224},
                         "5": {"start": 4831838208, "size": 3995684831232},
                         "2": {"start": 2551578624, "size": 2147483648, "spare": true}}},
  "1-1": {"dev": "/dev/sda"},
  "0-3": {"dev": "/dev/nvme0n1", "kind": 32, "serial": "N-1",
          "partitions": {"1": {"start": 1048576, "size": 1048576}}}
}})";

// Follows the next pointers and copies each path, so the result does not depend on the list once
// it is freed. A null list gives an empty vector, which is what the mask without a match expects.
std::vector<std::string> Paths(DISK_INFO* list) {
    std::vector<std::string> paths;
    for (DISK_INFO* d = list; d != nullptr; d = d->next) {
        paths.push_back(d->szPath);
    }
    return paths;
}

// The expected order is that of the position keys 0-3, 1-1, 1-2, 2-1, although the state names 2-1
// first.
TEST_F(StorageTest, DisksByKindInTheOrderOfTheirPositions) {
    SetStorage(kDisks);
    struct Case {
        unsigned mask;
        std::vector<std::string> paths;
    };
    // The mask 0x23 is 0x20 + 0x2 + 0x1: it takes the cache card's SSD (kind 32 = 0x20), the
    // expansion disk (kind 2) and the two disks without a "kind", which count as internal. No disk
    // has 0x40, so that row expects a count of 0 and an empty list.
    const Case cases[] = {
        {0x23, {"/dev/nvme0n1", "/dev/sda", "/dev/sdb", "/dev/sdk"}},
        {QUEL_DISK_KIND_SSD_CACHE, {"/dev/nvme0n1"}},
        {QUEL_DISK_KIND_INTERNAL, {"/dev/sda", "/dev/sdb"}},
        {QUEL_DISK_KIND_EXPANSION, {"/dev/sdk"}},
        {0x40, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mask);
        DISK_INFO* list = nullptr;
        EXPECT_EQ(static_cast<int>(c.paths.size()), DiskInfoEnum(c.mask, &list));
        EXPECT_EQ(c.paths, Paths(list));
        DiskInfoFree(list);
    }
    DISK_INFO* info = nullptr;
    ASSERT_EQ(1, DiskInfoGet("/dev/sdb", &info));
    // The position key "1-2" is split into unit 1 and slot 2.
    EXPECT_EQ(1u, info->unit);
    EXPECT_EQ(2u, info->slot);
    EXPECT_EQ(static_cast<unsigned>(QUEL_DISK_KIND_INTERNAL), info->kind);
    EXPECT_EQ(4000787030016ull, info->ullSize);
    EXPECT_STREQ("WD40EFRX", info->szModel);
    EXPECT_STREQ("S-B", info->szSerial);
    DiskInfoFree(info);
    // An unknown disk is an answer of 0, not an error, and the pointer is cleared; it still held
    // the freed record before this call. A path without "/dev/" is an error instead.
    EXPECT_EQ(0, DiskInfoGet("/dev/sdz", &info));
    EXPECT_EQ(nullptr, info);
    EXPECT_EQ(-1, DiskInfoGet("sdb", &info));
    EXPECT_EQ(-1, DiskInfoEnum(0x23, nullptr));
    // Kind 4 is not one of the accepted kinds. The mask would not select it anyway, yet the whole
    // listing fails instead of skipping the disk.
    SetStorage(R"({"disks": {"1-1": {"dev": "/dev/sda", "kind": 4}}})");
    DISK_INFO* list = nullptr;
    EXPECT_EQ(-1, DiskInfoEnum(0x23, &list));
    EXPECT_EQ(nullptr, list);
}

TEST_F(StorageTest, SerialsAndBays) {
    SetStorage(kDisks);
    char serial[8];
    // A partition's path leads to the serial of the disk it lies on.
    ASSERT_EQ(0, DiskSerialGet("/dev/sdb5", serial, sizeof(serial)));
    EXPECT_STREQ("S-B", serial);
    ResetError();
    EXPECT_EQ(-1, DiskSerialGet("/dev/sda", serial, sizeof(serial)));
    EXPECT_EQ(static_cast<unsigned>(QUEL_STORAGE_ERR_NOT_FOUND), QLIBCErrGet());
    ResetError();
    // "S-B" and its terminator need 4 bytes; with 3 the call fails instead of cutting the serial
    // short.
    EXPECT_EQ(-1, DiskSerialGet("/dev/sdb", serial, 3));
    EXPECT_EQ(static_cast<unsigned>(QLIBC_ERR_INVALID), QLIBCErrGet());

    char dev[16];
    // The slot comes before the unit here, the reverse of the position key: slot 1 of unit 2 is
    // "2-1", /dev/sdk, and slot 2 of unit 1 is "1-2", /dev/sdb.
    ASSERT_EQ(0, QUELDiskDevicePathGetByPosition(1, 2, dev, sizeof(dev)));
    EXPECT_STREQ("/dev/sdk", dev);
    ASSERT_EQ(0, QUELDiskDevicePathGetByPosition(2, 1, dev, sizeof(dev)));
    EXPECT_STREQ("/dev/sdb", dev);
    struct Case {
        int slot;
        int unit;
        int size;
        unsigned error;
    };
    const Case cases[] = {
        {3, 0, 16, QUEL_STORAGE_ERR_NOT_FOUND},  // an SSD of a cache card sits in no bay
        {9, 1, 16, QUEL_STORAGE_ERR_NOT_FOUND},  // an empty bay
        {-1, 1, 16, QLIBC_ERR_INVALID},
        {1, 2, 8, QLIBC_ERR_INVALID},  // "/dev/sdk" and its terminator need 9 bytes
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.slot);
        // Clears the error so that the code checked below comes from this call and not from the
        // previous row.
        ResetError();
        EXPECT_EQ(-1, QUELDiskDevicePathGetByPosition(c.slot, c.unit, dev, c.size));
        EXPECT_EQ(c.error, QLIBCErrGet());
    }
}

TEST_F(StorageTest, TheWholeDiskOfADevicePath) {
    struct Case {
        const char* device;
        const char* disk;
    };
    // For sd names the trailing digits are the partition. For nvme names the digits after "n"
    // belong to the disk, so just "p3" is cut from nvme0n1p3 and nvme0n1 stays whole. The 7 of
    // loop7 is part of the name too. The "/dev/" prefix is optional, and a path with no name after
    // it comes back as it is.
    const Case cases[] = {
        {"/dev/sdb5", "/dev/sdb"},
        {"/dev/sdb", "/dev/sdb"},
        {"/dev/sdaa12", "/dev/sdaa"},
        {"/dev/nvme0n1p3", "/dev/nvme0n1"},
        {"/dev/nvme0n1", "/dev/nvme0n1"},
        {"/dev/loop7", "/dev/loop7"},
        {"sdc6", "sdc"},
        {"/dev/", "/dev/"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.device);
        char buffer[16];
        ASSERT_EQ(0, DiskPartitionNumRemove(c.device, buffer, sizeof(buffer)));
        EXPECT_STREQ(c.disk, buffer);
    }
    // "/dev/sdb" and its terminator need 9 bytes.
    char small[16];
    EXPECT_EQ(-1, DiskPartitionNumRemove("/dev/sdb5", small, 8));
    EXPECT_EQ(0, DiskPartitionNumRemove("/dev/sdb5", small, 9));
    EXPECT_STREQ("/dev/sdb", small);
    EXPECT_EQ(-1, DiskPartitionNumRemove(nullptr, small, sizeof(small)));
}

TEST_F(StorageTest, LayoutsAndPartitionConfigurationsInSectors) {
    SetStorage(kDisks);
    PARTITION_LAYOUT layout;
    for (const char* name : {"sdb", "/dev/sdb"}) {
        SCOPED_TRACE(name);
        ASSERT_EQ(0, DiskPartitionsLayoutGet(name, &layout));
        // The disk itself is entry 0 with partition number 0, so three partitions make four
        // entries. They are sorted by number, although the state lists 5 before 2.
        ASSERT_EQ(4, layout.count);
        const int numbers[] = {0, 1, 2, 5};
        const char* paths[] = {"/dev/sdb", "/dev/sdb1", "/dev/sdb2", "/dev/sdb5"};
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(numbers[i], layout.entries[i].partNo);
            EXPECT_STREQ("sdb", layout.entries[i].szDiskName);
            EXPECT_STREQ(paths[i], layout.entries[i].szPath);
        }
    }
    ASSERT_EQ(0, DiskPartitionsLayoutGet("nvme0n1", &layout));
    ASSERT_EQ(2, layout.count);
    // A disk name that ends in a digit gets a "p" before the partition number.
    EXPECT_STREQ("/dev/nvme0n1p1", layout.entries[1].szPath);
    ASSERT_EQ(0, DiskPartitionsLayoutGet("sda", &layout));
    // A disk without partitions still has the entry for itself.
    EXPECT_EQ(1, layout.count);

    unsigned long long start = 0;
    int spare = -1;
    // The return value is the size in sectors: 3995684831232 / 512 = 7804071936. The start is
    // 4831838208 / 512 = 9437184. A partition without a "spare" field gives 0.
    EXPECT_EQ(7804071936ll, RCPartitionConfigs(5, "sdb", &start, &spare));
    EXPECT_EQ(9437184ull, start);
    EXPECT_EQ(0, spare);
    EXPECT_EQ(4194304ll, RCPartitionConfigs(2, "/dev/sdb", &start, &spare));
    EXPECT_EQ(4983552ull, start);
    EXPECT_EQ(1, spare);
    // Both output pointers may be null when the size alone is wanted.
    EXPECT_EQ(4980352ll, RCPartitionConfigs(1, "sdb", nullptr, nullptr));
    unsigned long long sectors = 0;
    ASSERT_EQ(0, DiskSizeGet("/dev/sdb5", &sectors));
    EXPECT_EQ(7804071936ull, sectors);

    // A marker value: the failing call below must leave the start as it was.
    start = 77;
    ResetError();
    EXPECT_EQ(-1, RCPartitionConfigs(3, "sdb", &start, nullptr));
    EXPECT_EQ(static_cast<unsigned>(QUEL_STORAGE_ERR_NOT_FOUND), QLIBCErrGet());
    EXPECT_EQ(77ull, start);
    // Number 0 stands for the whole disk in a layout, but it is no partition that can be asked for
    // here.
    EXPECT_EQ(-1, RCPartitionConfigs(0, "sdb", &start, nullptr));
    EXPECT_EQ(-1, RCPartitionConfigs(1, "sdz", &start, nullptr));
    EXPECT_EQ(-1, DiskPartitionsLayoutGet("sdz", &layout));

    // Sizes that are no whole sectors, and more partitions than a layout holds, are malformed.
    SetStorage(R"({"disks": {"1-1": {"dev": "/dev/sda",
                  "partitions": {"1": {"start": 1048576, "size": 1000}}}}})");
    // 1000 bytes are one sector and 488 bytes over, so the size is refused instead of rounded.
    ResetError();
    EXPECT_EQ(-1, RCPartitionConfigs(1, "sda", &start, nullptr));
    EXPECT_EQ(static_cast<unsigned>(QLIBC_ERR_FILE), QLIBCErrGet());
    std::string many = R"({"disks": {"1-1": {"dev": "/dev/sda", "partitions": {)";
    // Builds exactly QUEL_PARTITION_LAYOUT_MAX partitions. The disk's own entry comes on top,
    // which makes one entry too many.
    for (int i = 1; i <= QUEL_PARTITION_LAYOUT_MAX; ++i) {
        many += (i > 1 ? "," : "") + std::string("\"") + std::to_string(i) +
                "\": {\"start\": 0, \"size\": 512}";
    }
    SetStorage(many + "}}}}");
    ResetError();
    EXPECT_EQ(-1, DiskPartitionsLayoutGet("sda", &layout));
    EXPECT_EQ(static_cast<unsigned>(QLIBC_ERR_FILE), QLIBCErrGet());
}

}  // namespace
