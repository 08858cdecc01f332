// Storage library stand-in: the system RAID and the membership of disks in it, partition layouts
// and the sync status of md arrays, with the refusal of bad arguments.
#include <gtest/gtest.h>

#include <string>

#include <quelplatform/qlibc.h>
#include <quelplatform/storage.h>

#include "node_root.h"
#include "storage_support.h"

using quelha_test::StorageTest;

namespace {

// ---- System RAID --------------------------------------------------------------------------

TEST_F(StorageTest, MembershipOfDisksInTheSystemArrays) {
    SetStorage(kNode);
    // Hands out a record that the caller owns and that serves any number of queries until
    // RAIDSystemFree.
    RAID_SYSTEM* system = RAIDSystemGet();
    ASSERT_NE(nullptr, system);
    struct Case {
        const char* disk;
        int array;
        int answer;
    };
    const Case cases[] = {
        {"/dev/sda", RAID_SYSTEM_ROOT, RAID_SYSTEM_DISK_MEMBER},
        {"/dev/sdb", RAID_SYSTEM_ROOT, RAID_SYSTEM_DISK_FAILED},
        {"/dev/sdc", RAID_SYSTEM_ROOT, RAID_SYSTEM_DISK_NONE},
        {"/dev/sdc", RAID_SYSTEM_SWAP, RAID_SYSTEM_DISK_MEMBER},
        {"/dev/sda", RAID_SYSTEM_SWAP, RAID_SYSTEM_DISK_NONE},
        // "p" + number after a name that ends in a digit.
        {"/dev/nvme0n1", RAID_SYSTEM_ROOT, RAID_SYSTEM_DISK_MEMBER},
        {"/dev/sdd", RAID_SYSTEM_ROOT, RAID_SYSTEM_DISK_NONE},
        // sdaa1 is not a partition of sda, nor sda1 one of sdaa.
        {"/dev/sdaa", RAID_SYSTEM_ROOT, RAID_SYSTEM_DISK_FAILED},
    };
    // A disk belongs to an array through its partitions, so the disk's name has to be matched
    // against member names: followed by digits alone, or by "p" and digits when the name itself
    // ends in a digit. The answer is given per array: sdc has no part in root but is a member of
    // swap, and sda is the other way round.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.disk) + " in array " + std::to_string(c.array));
        EXPECT_EQ(c.answer, RAIDSystemDiskStatusGet(system, c.disk, c.array));
    }
    RAIDSystemFree(system);
}

// Both members are partitions of the same disk. The failed one stands first in the list, so an
// answer taken from the first match would call the disk failed; the search has to go on to sda5.
TEST_F(StorageTest, AWorkingMemberOutweighsAFailedOneOfTheSameDisk) {
    SetStorage(R"({"disks": {"1-1": {"dev": "/dev/sda"}},
                   "raids": {"/dev/md0": {"members": [{"dev": "/dev/sda1", "status": 2},
                                                      {"dev": "/dev/sda5", "status": 3}]}},
                   "system_raids": {"root": "/dev/md0"}})");
    RAID_SYSTEM* system = RAIDSystemGet();
    ASSERT_NE(nullptr, system);
    EXPECT_EQ(RAID_SYSTEM_DISK_MEMBER, RAIDSystemDiskStatusGet(system, "/dev/sda", 0));
    RAIDSystemFree(system);
}

// Arguments that make no sense are told apart from disks the node does not list. A disk that is
// listed but has no part in the array is neither: it gets an ordinary answer, not -1.
TEST_F(StorageTest, MembershipRefusals) {
    SetStorage(kNode);
    RAID_SYSTEM* system = RAIDSystemGet();
    ASSERT_NE(nullptr, system);
    struct Case {
        const RAID_SYSTEM* system;
        const char* disk;
        int array;
        int error;
    };
    const Case cases[] = {
        {nullptr, "/dev/sda", 0, QLIBC_ERR_INVALID},
        {system, nullptr, 0, QLIBC_ERR_INVALID},
        {system, "", 0, QLIBC_ERR_INVALID},
        {system, "/dev/sda", 2, QLIBC_ERR_INVALID},
        {system, "/dev/sda", -1, QLIBC_ERR_INVALID},
        // Disks the node does not have: a partition, a missing disk, a prefix of a disk.
        {system, "/dev/sda1", 0, QUEL_STORAGE_ERR_NOT_FOUND},
        {system, "/dev/sde", 0, QUEL_STORAGE_ERR_NOT_FOUND},
        {system, "/dev/sd", 0, QUEL_STORAGE_ERR_NOT_FOUND},
    };
    for (const Case& c : cases) {
        // The null disk is one of the cases, and a std::string must not be built from it.
        SCOPED_TRACE(std::string(c.disk != nullptr ? c.disk : "(null)") + " array " +
                     std::to_string(c.array));
        ResetError();
        EXPECT_EQ(-1, RAIDSystemDiskStatusGet(c.system, c.disk, c.array));
        EXPECT_EQ(c.error, QLIBCErrGet());
    }
    RAIDSystemFree(system);
}

TEST_F(StorageTest, ANodeWithoutSwapArrayAnswersOnlyForRoot) {
    SetStorage(R"({"disks": {"1-1": {"dev": "/dev/sda"}},
                   "raids": {"/dev/md0": {"members": [{"dev": "/dev/sda1"}]}},
                   "system_raids": {"root": "/dev/md0"}})");
    RAID_SYSTEM* system = RAIDSystemGet();
    ASSERT_NE(nullptr, system);
    EXPECT_EQ(RAID_SYSTEM_DISK_MEMBER, RAIDSystemDiskStatusGet(system, "/dev/sda", 0));
    ResetError();
    // The number of the swap array is valid, so its absence gives "not found", whereas a number
    // such as 2 is refused as invalid.
    EXPECT_EQ(-1, RAIDSystemDiskStatusGet(system, "/dev/sda", RAID_SYSTEM_SWAP));
    EXPECT_EQ(QUEL_STORAGE_ERR_NOT_FOUND, QLIBCErrGet());
    RAIDSystemFree(system);
}

// The root array is what makes a system RAID: arrays without the "system_raids" entry do not
// count, and a swap array alone is not enough.
TEST_F(StorageTest, NoSystemRaidWithoutARootArray) {
    const char* const documents[] = {
        "{}",
        R"({"raids": {"/dev/md0": {}}})",
        R"({"raids": {"/dev/md1": {}}, "system_raids": {}})",
        R"({"raids": {"/dev/md1": {}}, "system_raids": {"swap": "/dev/md1"}})",
    };
    for (const char* doc : documents) {
        SCOPED_TRACE(doc);
        SetStorage(doc);
        ResetError();
        EXPECT_EQ(nullptr, RAIDSystemGet());
        EXPECT_EQ(QUEL_STORAGE_ERR_NOT_FOUND, QLIBCErrGet());
    }
    // A missing document ends the same way as an empty one.
    node().Remove(kStorage);
    ResetError();
    EXPECT_EQ(nullptr, RAIDSystemGet());
    EXPECT_EQ(QUEL_STORAGE_ERR_NOT_FOUND, QLIBCErrGet());
    RAIDSystemFree(nullptr);
}

TEST_F(StorageTest, TheSystemRaidIsASnapshotAndEachGetReadsAnew) {
    SetStorage(kNode);
    RAID_SYSTEM* before = RAIDSystemGet();
    ASSERT_NE(nullptr, before);
    // Replaces the document while the first record is still held. The disk sda disappears from it
    // and sdc moves into the root array, so the two records must give different answers.
    SetStorage(R"({"disks": {"1-3": {"dev": "/dev/sdc"}},
                   "raids": {"/dev/md0": {"members": [{"dev": "/dev/sdc1"}]}},
                   "system_raids": {"root": "/dev/md0"}})");
    // The old record still answers from the document it was read from, in which sdc had no part in
    // root.
    EXPECT_EQ(RAID_SYSTEM_DISK_NONE, RAIDSystemDiskStatusGet(before, "/dev/sdc", 0));
    EXPECT_EQ(RAID_SYSTEM_DISK_MEMBER, RAIDSystemDiskStatusGet(before, "/dev/sda", 0));
    RAID_SYSTEM* after = RAIDSystemGet();
    ASSERT_NE(nullptr, after);
    EXPECT_EQ(RAID_SYSTEM_DISK_MEMBER, RAIDSystemDiskStatusGet(after, "/dev/sdc", 0));
    // The new document does not list sda at all, so this is an error and not the answer that the
    // disk is no member.
    EXPECT_EQ(-1, RAIDSystemDiskStatusGet(after, "/dev/sda", 0));
    // The two records share nothing the caller has to care about; each is released by its own
    // call.
    RAIDSystemFree(before);
    RAIDSystemFree(after);
}

// ---- Partition layouts --------------------------------------------------------------------

TEST_F(StorageTest, PartitionLayoutOfDisksAndOfTheirPartitions) {
    SetStorage(kNode);
    struct Case {
        const char* device;
        int isDisk;
        int layout;
    };
    const Case cases[] = {
        {"/dev/sda", 1, 9},  {"/dev/sdb", 1, 3},   {"/dev/nvme0n1", 1, 6},   {"/dev/sdd", 1, 0},
        {"/dev/sda3", 0, 9}, {"/dev/sdb12", 0, 3}, {"/dev/nvme0n1p2", 0, 6}, {"/dev/sdaa1", 0, 2},
    };
    // A partition reports the layout of the disk it lies on: sdb12 gives the 3 of sdb, and
    // nvme0n1p2 the 6 of nvme0n1. sdaa1 gives the 2 of sdaa, not the 9 of sda, so a name that
    // merely starts alike is not enough.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.device);
        // Zero is a real layout, the one of sdd, so the variable starts from a value that no case
        // expects.
        int layout = -7;
        EXPECT_EQ(0, BlQUELCheckPartitionLayout(c.device, c.isDisk, &layout));
        EXPECT_EQ(c.layout, layout);
    }
}

TEST_F(StorageTest, PartitionLayoutRefusals) {
    SetStorage(kNode);
    int dummy = 0;
    struct Case {
        const char* device;
        int isDisk;
        int* layout;
        int error;
    };
    // The flag must be 0 or 1 and has to agree with the device: a partition is not found as a
    // disk, nor a disk as a partition. "/dev/nvme0n12" is no partition of nvme0n1 because the "p"
    // is missing before the number.
    const Case cases[] = {
        {nullptr, 1, &dummy, QLIBC_ERR_INVALID},
        {"", 1, &dummy, QLIBC_ERR_INVALID},
        {"/dev/sda", 1, nullptr, QLIBC_ERR_INVALID},
        {"/dev/sda", 2, &dummy, QLIBC_ERR_INVALID},
        // No recorded layout.
        {"/dev/sdc", 1, &dummy, QUEL_STORAGE_ERR_NOT_FOUND},
        {"/dev/sdc3", 0, &dummy, QUEL_STORAGE_ERR_NOT_FOUND},
        // A partition asked for as a disk, a disk asked for as a partition, unknown devices.
        {"/dev/sda3", 1, &dummy, QUEL_STORAGE_ERR_NOT_FOUND},
        {"/dev/sda", 0, &dummy, QUEL_STORAGE_ERR_NOT_FOUND},
        {"/dev/nvme0n12", 0, &dummy, QUEL_STORAGE_ERR_NOT_FOUND},
        {"/dev/sdz", 1, &dummy, QUEL_STORAGE_ERR_NOT_FOUND},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.device != nullptr ? c.device : "(null)") + " " +
                     std::to_string(c.isDisk));
        // Set again for each case so that the last check can show that a refused call does not
        // write to the output.
        dummy = -7;
        ResetError();
        EXPECT_EQ(-1, BlQUELCheckPartitionLayout(c.device, c.isDisk, c.layout));
        EXPECT_EQ(c.error, QLIBCErrGet());
        EXPECT_EQ(-7, dummy);
    }
}

// ---- Sync status ----------------------------------------------------------------------------

TEST_F(StorageTest, SyncStatusOfAnArray) {
    // Counts from the first status to the last, which relies on the constants being consecutive; a
    // gap would put a value without a name into the document.
    for (int value = RAID_SYNC_IDLE; value <= RAID_SYNC_RESHAPE; ++value) {
        SCOPED_TRACE(value);
        // The call takes only the number of the array; 2 stands for the key "/dev/md2".
        SetStorage("{\"raids\": {\"/dev/md2\": {\"sync_status\": " + std::to_string(value) + "}}}");
        int status = -1;
        EXPECT_EQ(0, RAIDSyncStatusGet(2, &status));
        EXPECT_EQ(value, status);
    }
    // An array that records no sync status is read as idle. The number 12 also shows that more
    // than one digit is matched.
    SetStorage(R"({"raids": {"/dev/md12": {}}})");
    int status = -1;
    EXPECT_EQ(0, RAIDSyncStatusGet(12, &status));
    EXPECT_EQ(RAID_SYNC_IDLE, status);
}

TEST_F(StorageTest, SyncStatusRefusals) {
    SetStorage(kNode);
    // This value is kept through the refusals below, which shows that none of them writes a
    // status.
    int status = -7;
    ResetError();
    EXPECT_EQ(-1, RAIDSyncStatusGet(-1, &status));
    EXPECT_EQ(QLIBC_ERR_INVALID, QLIBCErrGet());
    ResetError();
    EXPECT_EQ(-1, RAIDSyncStatusGet(2, nullptr));
    EXPECT_EQ(QLIBC_ERR_INVALID, QLIBCErrGet());
    ResetError();
    EXPECT_EQ(-1, RAIDSyncStatusGet(9, &status));
    EXPECT_EQ(QUEL_STORAGE_ERR_NOT_FOUND, QLIBCErrGet());
    EXPECT_EQ(-7, status);
    // Without a document there are no arrays, so even a valid number is "not found" and not a read
    // error.
    node().Remove(kStorage);
    ResetError();
    EXPECT_EQ(-1, RAIDSyncStatusGet(0, &status));
    EXPECT_EQ(QUEL_STORAGE_ERR_NOT_FOUND, QLIBCErrGet());
    EXPECT_EQ(-7, status);
}

}  // namespace
