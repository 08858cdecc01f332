// Storage library stand-in: the system RAID and the membership of disks in it, partition
// layouts, the sync status of md arrays and space records from ".platform/storage.json", and the
// refusal of malformed state and arguments.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <string>
#include <vector>

#include <quelplatform/qlibc.h>
#include <quelplatform/storage.h>

#include "node_root.h"

namespace {

// Checks what the storage library answers about the system RAID, partition layouts, array sync and
// spaces, given one JSON document at this path on the test node. A test writes the document
// through the fixture, makes a call, then compares the result, the output and, after a reset, the
// error code. Three codes are kept apart: a missing array, disk or layout is not found, a bad
// argument is invalid, and malformed state is a file error. Systems and records that a call hands
// out are freed by the test. The malformed documents share one table, with RunCall choosing the
// library call for each row.
const char* const kStorage = "/.platform/storage.json";

// A node with four internal disks: sda and sdb mirror the system (sdb's root member failed),
// sdc carries only a swap member, nvme0n1 is a working root member; sdd is outside.
const char* const kNode = R"({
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

// Adds the storage document and a clean error code to the node fixture. Neither helper runs by
// itself: a test writes its state before the call and resets the error before each call whose code
// it reads.
class StorageTest : public quelha_test::NodeRootTest {
  protected:
    // Writing again replaces the whole document, and the next library call sees the new one; the
    // snapshot test below depends on that.
    void SetStorage(const std::string& text) { node().WriteFile(kStorage, text); }
    // Clears the code that earlier calls left, so that QLIBCErrGet afterwards tells only about the
    // call under test.
    void ResetError() { QLIBCErrSetEx(QLIBC_ERR_NONE, nullptr, 0); }
};

// ---- System RAID --------------------------------------------------------------------------

TEST_F(StorageTest, MembershipOfDisksInTheSystemArrays) {
    SetStorage(kNode);
    RAID_SYSTEM* system = RAIDSystemGet();
    // An assertion and not an expectation, since every check below needs the system.
    ASSERT_NE(nullptr, system);
    struct Case {
        const char* disk;
        int array;
        int answer;
    };
    // A disk is never listed in an array itself; its partitions are, so the answer comes from
    // matching member devices to the disk. sdb1 has status 0, which makes /dev/sdb failed, while
    // nvme0n1p1 has no status and counts as working. sdc2 is in /dev/md1 only, so /dev/sdc is a
    // member for swap and nothing for root.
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
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.disk) + " in array " + std::to_string(c.array));
        EXPECT_EQ(c.answer, RAIDSystemDiskStatusGet(system, c.disk, c.array));
    }
    RAIDSystemFree(system);
}

TEST_F(StorageTest, AWorkingMemberOutweighsAFailedOneOfTheSameDisk) {
    // Two partitions of /dev/sda are members of the same array with different statuses, 2 and 3.
    // The query gives one answer for the whole disk, so it has to weigh them, and a working member
    // wins.
    SetStorage(R"({"disks": {"1-1": {"dev": "/dev/sda"}},
                   "raids": {"/dev/md0": {"members": [{"dev": "/dev/sda1", "status": 2},
                                                      {"dev": "/dev/sda5", "status": 3}]}},
                   "system_raids": {"root": "/dev/md0"}})");
    RAID_SYSTEM* system = RAIDSystemGet();
    ASSERT_NE(nullptr, system);
    EXPECT_EQ(RAID_SYSTEM_DISK_MEMBER, RAIDSystemDiskStatusGet(system, "/dev/sda", 0));
    RAIDSystemFree(system);
}

TEST_F(StorageTest, MembershipRefusals) {
    SetStorage(kNode);
    RAID_SYSTEM* system = RAIDSystemGet();
    ASSERT_NE(nullptr, system);
    // The error is part of each row because the refusals fall into two groups: arguments that are
    // wrong in themselves, and well-formed names that the node does not know.
    struct Case {
        const RAID_SYSTEM* system;
        const char* disk;
        int array;
        int error;
    };
    // Array numbers 2 and -1 name neither root nor swap, so they are invalid whatever the state
    // holds.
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
        // A std::string must not be built from a null pointer, so the null disk is given a
        // readable name here.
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
    // Swap is a valid array number, so a node without a swap array answers not found. The number 2
    // in the test above is invalid instead.
    EXPECT_EQ(-1, RAIDSystemDiskStatusGet(system, "/dev/sda", RAID_SYSTEM_SWAP));
    EXPECT_EQ(QUEL_STORAGE_ERR_NOT_FOUND, QLIBCErrGet());
    RAIDSystemFree(system);
}

TEST_F(StorageTest, NoSystemRaidWithoutARootArray) {
    // Arrays alone do not make a system RAID: the second document has /dev/md0, but nothing names
    // it as root, and the last one names only a swap array. All four are well formed, so the error
    // is not found and not the file error of malformed state.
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
    // A missing file gets the same answer as a document with nothing in it.
    node().Remove(kStorage);
    ResetError();
    EXPECT_EQ(nullptr, RAIDSystemGet());
    EXPECT_EQ(QUEL_STORAGE_ERR_NOT_FOUND, QLIBCErrGet());
    // Freeing null must do nothing, so a caller can free the result of a failed get.
    RAIDSystemFree(nullptr);
}

TEST_F(StorageTest, TheSystemRaidIsASnapshotAndEachGetReadsAnew) {
    SetStorage(kNode);
    RAID_SYSTEM* before = RAIDSystemGet();
    ASSERT_NE(nullptr, before);
    // The new document reverses the roles: /dev/sdc moves into the root array and /dev/sda is
    // gone. The answers from before must not follow the change.
    SetStorage(R"({"disks": {"1-3": {"dev": "/dev/sdc"}},
                   "raids": {"/dev/md0": {"members": [{"dev": "/dev/sdc1"}]}},
                   "system_raids": {"root": "/dev/md0"}})");
    // In the old document /dev/sdc is a known disk without a partition in the root array, so the
    // answer is none and not an error.
    EXPECT_EQ(RAID_SYSTEM_DISK_NONE, RAIDSystemDiskStatusGet(before, "/dev/sdc", 0));
    EXPECT_EQ(RAID_SYSTEM_DISK_MEMBER, RAIDSystemDiskStatusGet(before, "/dev/sda", 0));
    RAID_SYSTEM* after = RAIDSystemGet();
    ASSERT_NE(nullptr, after);
    EXPECT_EQ(RAID_SYSTEM_DISK_MEMBER, RAIDSystemDiskStatusGet(after, "/dev/sdc", 0));
    // The new document does not list /dev/sda at all, which is an error. The answer none is kept
    // for a disk that the node has.
    EXPECT_EQ(-1, RAIDSystemDiskStatusGet(after, "/dev/sda", 0));
    // The two systems are separate objects, and each needs its own free.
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
    // A partition takes the layout of its disk, so /dev/sdb12 gives the 3 of /dev/sdb. Finding the
    // disk needs care with names: nvme0n1p2 loses its p as well as the number, and sdaa1 belongs
    // to sdaa with layout 2, not to sda with 9. The 0 of /dev/sdd is a recorded layout and not a
    // missing one.
    const Case cases[] = {
        {"/dev/sda", 1, 9},  {"/dev/sdb", 1, 3},   {"/dev/nvme0n1", 1, 6},   {"/dev/sdd", 1, 0},
        {"/dev/sda3", 0, 9}, {"/dev/sdb12", 0, 3}, {"/dev/nvme0n1p2", 0, 6}, {"/dev/sdaa1", 0, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.device);
        // No disk here has layout -7, so a call that reports success without writing the output is
        // caught.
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
    // The flag accepts only 0 and 1, so 2 is invalid even for a known disk. It must also agree
    // with the device: /dev/sda3 exists as a partition but not as a disk. /dev/nvme0n12 is no
    // partition of /dev/nvme0n1, since a name that ends in a digit needs a p before the number.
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
        // The rows share this variable, so it is set anew for each one. Finding -7 again at the
        // end shows that a refused call leaves the output untouched.
        dummy = -7;
        ResetError();
        EXPECT_EQ(-1, BlQUELCheckPartitionLayout(c.device, c.isDisk, c.layout));
        EXPECT_EQ(c.error, QLIBCErrGet());
        EXPECT_EQ(-7, dummy);
    }
}

// ---- Sync status ----------------------------------------------------------------------------

TEST_F(StorageTest, SyncStatusOfAnArray) {
    // Walks through the values from idle to reshape, and each must come back just as it was
    // stored. A value of 7 is refused as too large in the table of malformed states further down.
    for (int value = RAID_SYNC_IDLE; value <= RAID_SYNC_RESHAPE; ++value) {
        SCOPED_TRACE(value);
        SetStorage("{\"raids\": {\"/dev/md2\": {\"sync_status\": " + std::to_string(value) + "}}}");
        // -1 is none of the stored values, so an output that was never written cannot match.
        int status = -1;
        EXPECT_EQ(0, RAIDSyncStatusGet(2, &status));
        EXPECT_EQ(value, status);
    }
    // The array number becomes part of the device name, so 12 has to find /dev/md12. The entry has
    // no sync_status, which reads as idle.
    SetStorage(R"({"raids": {"/dev/md12": {}}})");
    int status = -1;
    EXPECT_EQ(0, RAIDSyncStatusGet(12, &status));
    EXPECT_EQ(RAID_SYNC_IDLE, status);
}

TEST_F(StorageTest, SyncStatusRefusals) {
    SetStorage(kNode);
    // This value is kept through all the failing calls below and checked after them, so that a
    // failure which writes to the output is noticed.
    int status = -7;
    ResetError();
    EXPECT_EQ(-1, RAIDSyncStatusGet(-1, &status));
    EXPECT_EQ(QLIBC_ERR_INVALID, QLIBCErrGet());
    ResetError();
    EXPECT_EQ(-1, RAIDSyncStatusGet(2, nullptr));
    EXPECT_EQ(QLIBC_ERR_INVALID, QLIBCErrGet());
    ResetError();
    // The number is valid, but the node has only arrays 0 to 3, so the error is not found.
    EXPECT_EQ(-1, RAIDSyncStatusGet(9, &status));
    EXPECT_EQ(QUEL_STORAGE_ERR_NOT_FOUND, QLIBCErrGet());
    EXPECT_EQ(-7, status);
    // With no state file there is no array to ask about, and the call fails. A space lookup treats
    // the same situation as a plain miss with result 0.
    node().Remove(kStorage);
    ResetError();
    EXPECT_EQ(-1, RAIDSyncStatusGet(0, &status));
    EXPECT_EQ(QUEL_STORAGE_ERR_NOT_FOUND, QLIBCErrGet());
    EXPECT_EQ(-7, status);
}

// ---- Spaces -------------------------------------------------------------------------------

TEST_F(StorageTest, SpaceRecord) {
    SetStorage(kNode);
    SPACE_INFO* info = nullptr;
    // The result counts the records found, so 1 is the success value here.
    ASSERT_EQ(1, QUELSpaceInfoGet("/dev/vg1/volume_1", &info));
    ASSERT_NE(nullptr, info);
    EXPECT_STREQ("/dev/vg1/volume_1", info->szPath);
    EXPECT_STREQ("/share/Volume1", info->szReferencePath);
    EXPECT_STREQ("/dev/vg1", info->szPoolPath);
    EXPECT_EQ(static_cast<unsigned>(QUEL_SPACE_TYPE_VOLUME), info->spaceType);
    // The size is 2^63 + 5 and fits only an unsigned 64-bit integer. A signed conversion on the
    // way would turn it negative or cut it off.
    EXPECT_EQ(9223372036854775813ull, info->ullDevSize);
    EXPECT_EQ(2u, info->spaceStatus);
    EXPECT_EQ(12u, info->spaceState);
    EXPECT_EQ(3u, info->raidState);
    // The other space of the node must not be chained on, since a lookup asks for one path.
    EXPECT_EQ(nullptr, info->next);
    QUELSpaceInfoFree(info);
}

TEST_F(StorageTest, SpaceRecordDefaults) {
    SetStorage(kNode);
    SPACE_INFO* info = nullptr;
    // The entry of /dev/md3 holds nothing but its type, so every other value expected below is a
    // default. The reference path falls back to the space's own path, while the pool path stays
    // empty.
    ASSERT_EQ(1, QUELSpaceInfoGet("/dev/md3", &info));
    EXPECT_STREQ("/dev/md3", info->szPath);
    EXPECT_STREQ("/dev/md3", info->szReferencePath);
    EXPECT_STREQ("", info->szPoolPath);
    EXPECT_EQ(static_cast<unsigned>(QUEL_SPACE_TYPE_UNUSED_RAID), info->spaceType);
    EXPECT_EQ(0u, info->ullDevSize);
    EXPECT_EQ(0u, info->spaceStatus);
    EXPECT_EQ(0u, info->spaceState);
    EXPECT_EQ(0u, info->raidState);
    QUELSpaceInfoFree(info);

    // With the type missing too, the space is taken for a volume.
    SetStorage(R"({"spaces": {"/dev/vg2/lv": {}}})");
    ASSERT_EQ(1, QUELSpaceInfoGet("/dev/vg2/lv", &info));
    EXPECT_EQ(static_cast<unsigned>(QUEL_SPACE_TYPE_VOLUME), info->spaceType);
    QUELSpaceInfoFree(info);
}

TEST_F(StorageTest, SpaceTextsAtTheirLongest) {
    // Counted with the slash, the longest texts are 256 characters for the reference path and 127
    // for the pool path and the space's path. One character more is refused, as SpaceRefusals
    // shows for the space's path and the malformed states show for the other two.
    const std::string reference = "/" + std::string(255, 'r');
    const std::string pool = "/" + std::string(126, 'p');
    const std::string path = "/" + std::string(126, 's');
    SetStorage("{\"spaces\": {\"" + path + "\": {\"reference_path\": \"" + reference +
               "\", \"pool_path\": \"" + pool + "\"}}}");
    SPACE_INFO* info = nullptr;
    ASSERT_EQ(1, QUELSpaceInfoGet(path.c_str(), &info));
    EXPECT_EQ(path, info->szPath);
    EXPECT_EQ(reference, info->szReferencePath);
    EXPECT_EQ(pool, info->szPoolPath);
    QUELSpaceInfoFree(info);
}

TEST_F(StorageTest, NoSuchSpace) {
    // A junk address stands in the pointer before the call, so the null check shows that a miss
    // overwrites it.
    SPACE_INFO* info = reinterpret_cast<SPACE_INFO*>(0x1);
    EXPECT_EQ(0, QUELSpaceInfoGet("/dev/vg1/volume_1", &info));
    EXPECT_EQ(nullptr, info);
    SetStorage(kNode);
    info = reinterpret_cast<SPACE_INFO*>(0x1);
    EXPECT_EQ(0, QUELSpaceInfoGet("/dev/vg1/volume_2", &info));
    EXPECT_EQ(nullptr, info);
    // This state has disks but no spaces member at all, which is a valid state with no spaces in
    // it.
    SetStorage(R"({"disks": {}})");
    EXPECT_EQ(0, QUELSpaceInfoGet("/dev/vg1/volume_1", &info));
    EXPECT_EQ(nullptr, info);
}

TEST_F(StorageTest, SpaceRefusals) {
    SetStorage(kNode);
    SPACE_INFO* info = nullptr;
    // 1 + 127 = 128 characters, the shortest path that is too long.
    const std::string tooLong = "/" + std::string(127, 's');
    const char* const paths[] = {nullptr, "", tooLong.c_str()};
    for (const char* path : paths) {
        ResetError();
        // Set again for each path, since the call before it has already cleared the pointer.
        info = reinterpret_cast<SPACE_INFO*>(0x1);
        EXPECT_EQ(-1, QUELSpaceInfoGet(path, &info));
        EXPECT_EQ(nullptr, info);
        EXPECT_EQ(QLIBC_ERR_INVALID, QLIBCErrGet());
    }
    // The path is a known one, so the missing output pointer is the only thing that can be
    // refused.
    ResetError();
    EXPECT_EQ(-1, QUELSpaceInfoGet("/dev/vg1/volume_1", nullptr));
    EXPECT_EQ(QLIBC_ERR_INVALID, QLIBCErrGet());
}

TEST_F(StorageTest, FreeReleasesAWholeList) {
    SetStorage(kNode);
    SPACE_INFO* first = nullptr;
    SPACE_INFO* second = nullptr;
    ASSERT_EQ(1, QUELSpaceInfoGet("/dev/vg1/volume_1", &first));
    ASSERT_EQ(1, QUELSpaceInfoGet("/dev/md3", &second));
    // From here on both records belong to one list, and freeing the first one has to release the
    // second too.
    first->next = second;
    // The sanitizer build reports a record left behind.
    QUELSpaceInfoFree(first);
    QUELSpaceInfoFree(nullptr);
}

// ---- Malformed state ----------------------------------------------------------------------

enum class Call { kSystem, kLayout, kSync, kSpace };

// Makes the library call that a row names and returns its outcome as an int, with -1 for failure.
// The calls are bound to /dev/sda, /dev/md0 and /dev/vg1/lv, so a row of the table has to use
// those names for its fault to be reached.
int RunCall(Call call) {
    switch (call) {
        case Call::kSystem: {
            // There is no result code here, only a pointer, so null is turned into the -1 that the
            // other calls return.
            RAID_SYSTEM* system = RAIDSystemGet();
            RAIDSystemFree(system);
            return system != nullptr ? 0 : -1;
        }
        case Call::kLayout: {
            int layout = 0;
            return BlQUELCheckPartitionLayout("/dev/sda", 1, &layout);
        }
        case Call::kSync: {
            int status = 0;
            return RAIDSyncStatusGet(0, &status);
        }
        case Call::kSpace: {
            // The record is freed whatever the outcome, so info has to be null when the call gives
            // none.
            SPACE_INFO* info = nullptr;
            int rc = QUELSpaceInfoGet("/dev/vg1/lv", &info);
            QUELSpaceInfoFree(info);
            return rc;
        }
    }
    // No enumerator leads here. A stray value would return 0 and so fail a test that expects -1.
    return 0;
}

TEST_F(StorageTest, MalformedStateFailsRatherThanGuesses) {
    // A well-formed base for each call, so that each case breaks one thing only.
    const std::string system = R"("system_raids": {"root": "/dev/md0"})";
    // The pieces are members without outer braces, to be joined with commas inside the object that
    // a case opens and closes.
    const std::string array = R"("raids": {"/dev/md0": {"members": [{"dev": "/dev/sda1"}]}})";
    const std::string disk = R"("disks": {"1-1": {"dev": "/dev/sda", "layout": 1}})";
    struct Case {
        const char* what;
        std::string doc;
        Call call;
    };
    // The rows go from the whole document down to single members, and each expects a file error,
    // never a default or a rounded value. The device path of 5 + 123 = 128 characters fails on its
    // length alone. A sync status of 3.0 is refused although it equals a valid 3, since the kind
    // of the JSON value counts too. The row for the swap array names /dev/md1, which its raids
    // object lacks.
    const std::vector<Case> cases = {
        {"not JSON", "{", Call::kSync},
        {"not an object", "[]", Call::kSpace},
        {"text after the value", "{} {}", Call::kLayout},
        {"a comment", "{} // note", Call::kSystem},
        {"a duplicate key", R"({"raids": {}, "raids": {}})", Call::kSync},
        {"disks not an object", R"({"disks": [], )" + array + ", " + system + "}", Call::kSystem},
        {"a location without a slot", R"({"disks": {"1": {"dev": "/dev/sda"}}})", Call::kLayout},
        {"a location with a sign", R"({"disks": {"+1-1": {"dev": "/dev/sda"}}})", Call::kLayout},
        {"a disk without a device", R"({"disks": {"1-1": {"layout": 1}}})", Call::kLayout},
        {"a device outside /dev", R"({"disks": {"1-1": {"dev": "/tmp/sda"}}})", Call::kLayout},
        {"a device path too long",
         "{\"disks\": {\"1-1\": {\"dev\": \"/dev/" + std::string(123, 'x') + "\"}}}",
         Call::kLayout},
        {"a negative layout", R"({"disks": {"1-1": {"dev": "/dev/sda", "layout": -1}}})",
         Call::kLayout},
        {"a layout as text", R"({"disks": {"1-1": {"dev": "/dev/sda", "layout": "1"}}})",
         Call::kLayout},
        {"a layout as a fraction", R"({"disks": {"1-1": {"dev": "/dev/sda", "layout": 1.5}}})",
         Call::kLayout},
        {"a malformed other disk",
         R"({"disks": {"1-1": {"dev": "/dev/sda", "layout": 1}, "1-2": 7}})", Call::kLayout},
        {"raids not an object", R"({"raids": 1})", Call::kSync},
        {"an array not an object", R"({"raids": {"/dev/md0": []}})", Call::kSync},
        {"a sync status too large", R"({"raids": {"/dev/md0": {"sync_status": 7}}})", Call::kSync},
        {"a negative sync status", R"({"raids": {"/dev/md0": {"sync_status": -1}}})", Call::kSync},
        {"a sync status as a boolean", R"({"raids": {"/dev/md0": {"sync_status": true}}})",
         Call::kSync},
        {"a sync status as a real", R"({"raids": {"/dev/md0": {"sync_status": 3.0}}})",
         Call::kSync},
        {"members not an array", R"({"raids": {"/dev/md0": {"members": {}}}})", Call::kSync},
        {"a member without a device", R"({"raids": {"/dev/md0": {"members": [{}]}}})", Call::kSync},
        {"a negative member status",
         R"({"raids": {"/dev/md0": {"members": [{"dev": "/dev/sda1", "status": -1}]}}})",
         Call::kSync},
        {"system_raids not an object", "{" + array + R"(, "system_raids": "/dev/md0"})",
         Call::kSystem},
        {"a root that is not a text", "{" + array + R"(, "system_raids": {"root": 0}})",
         Call::kSystem},
        {"a root array that is missing", "{" + disk + R"(, "system_raids": {"root": "/dev/md0"}})",
         Call::kSystem},
        {"a root array named oddly", R"({"raids": {"md0": {}}, "system_raids": {"root": "md0"}})",
         Call::kSystem},
        {"a malformed root array",
         R"({"raids": {"/dev/md0": {"members": 1}}, "system_raids": {"root": "/dev/md0"}})",
         Call::kSystem},
        {"a malformed swap array",
         "{" + array + R"(, "system_raids": {"root": "/dev/md0", "swap": "/dev/md1"}})",
         Call::kSystem},
        {"a malformed disk beside the system RAID",
         "{" + array + ", " + system + R"(, "disks": {"1-1": {}}})", Call::kSystem},
        {"spaces not an object", R"({"spaces": []})", Call::kSpace},
        {"a space not an object", R"({"spaces": {"/dev/vg1/lv": 1}})", Call::kSpace},
        {"a reference path too long",
         "{\"spaces\": {\"/dev/vg1/lv\": {\"reference_path\": \"/" + std::string(256, 'r') +
             "\"}}}",
         Call::kSpace},
        {"a pool path too long",
         "{\"spaces\": {\"/dev/vg1/lv\": {\"pool_path\": \"/" + std::string(127, 'p') + "\"}}}",
         Call::kSpace},
        {"a negative type", R"({"spaces": {"/dev/vg1/lv": {"type": -1}}})", Call::kSpace},
        {"a type too large", R"({"spaces": {"/dev/vg1/lv": {"type": 4294967296}}})", Call::kSpace},
        {"a negative size", R"({"spaces": {"/dev/vg1/lv": {"size": -1}}})", Call::kSpace},
        {"a state as text", R"({"spaces": {"/dev/vg1/lv": {"state": "12"}}})", Call::kSpace},
        {"a RAID state as a boolean", R"({"spaces": {"/dev/vg1/lv": {"raid_state": false}}})",
         Call::kSpace},
        {"status flags as a real", R"({"spaces": {"/dev/vg1/lv": {"status_flags": 1.0}}})",
         Call::kSpace},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetStorage(c.doc);
        // All rows expect one and the same code, so a code left over from the row before would
        // make a call that sets none look right.
        ResetError();
        EXPECT_EQ(-1, RunCall(c.call));
        EXPECT_EQ(QLIBC_ERR_FILE, QLIBCErrGet());
    }
}

TEST_F(StorageTest, AStateThatIsNoFileOrTooLargeFails) {
    // Puts a directory in place of the state file. This must fail in all four calls, unlike a
    // missing file, for which a space lookup returns 0.
    node().MakeDir(kStorage);
    for (Call call : {Call::kSystem, Call::kLayout, Call::kSync, Call::kSpace}) {
        ResetError();
        EXPECT_EQ(-1, RunCall(call));
        EXPECT_EQ(QLIBC_ERR_FILE, QLIBCErrGet());
    }
    // The path has to be free again before a file can be written there.
    node().Remove(kStorage);
    // Valid JSON, but larger than any storage configuration.
    SetStorage("{\"raids\": {\"/dev/md0\": {}}, \"pad\": \"" + std::string(4 * 1024 * 1024, 'x') +
               "\"}");
    // The padding is 4194304 characters, which puts the document above 4 MiB. The array asked for
    // is there and well formed, so nothing but the size can cause the failure.
    ResetError();
    EXPECT_EQ(-1, RunCall(Call::kSync));
    EXPECT_EQ(QLIBC_ERR_FILE, QLIBCErrGet());
}

TEST_F(StorageTest, MembersOfOtherKindsAreLeftForLaterCalls) {
    // Pools, arrays' levels and a space's arrays are kept for later calls and do not disturb
    // today's; entries that no call looked at are not judged.
    SetStorage(R"({"pools": {"/dev/vg1": "anything"},
                   "raids": {"/dev/md0": {"level": "raid1", "sync_status": 4},
                             "/dev/md9": []},
                   "spaces": {"/dev/vg1/lv": {"raids": 5, "state": 13}, "/dev/x": 1}})");
    // The text in the level of /dev/md0 and the malformed /dev/md9 are both outside what a sync
    // query for array 0 reads, so it still succeeds.
    int status = -1;
    EXPECT_EQ(0, RAIDSyncStatusGet(0, &status));
    EXPECT_EQ(RAID_SYNC_REPAIR, status);
    SPACE_INFO* info = nullptr;
    ASSERT_EQ(1, QUELSpaceInfoGet("/dev/vg1/lv", &info));
    EXPECT_EQ(13u, info->spaceState);
    QUELSpaceInfoFree(info);
}

}  // namespace
