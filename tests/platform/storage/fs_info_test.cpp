// Storage library stand-in: the file system of a volume from its space's "fs" member, the
// refusal of bad arguments and malformed members.
#include <gtest/gtest.h>

#include <string>

#include <quelplatform/qlibc.h>
#include <quelplatform/storage.h>

#include "node_root.h"
#include "storage_support.h"

using quelha_test::StorageTest;

namespace {

// FSInfoGet is checked for its three outcomes: 1 with a record the caller frees, 0 with a null
// record when the space exists but has no file system, and -1 with a null record and an error
// code. The errors are told apart too: a missing space, a malformed state and a bad argument each
// have their own code. The sizes of volume_1 are 2^62 + 1, which a double cannot hold exactly, and
// 2^64 - 1, the largest unsigned 64-bit value, so a detour through floating point or a signed type
// would show.
const char kVolumes[] = R"({
  "spaces": {
    "/dev/vg1/volume_1": {"type": 1, "fs": {"free": 4611686018427387905,
                                            "total": 18446744073709551615, "state": 1}},
    "/dev/vg1/volume_2": {"type": 1, "fs": {"state": 3}},
    "/dev/vg1/volume_3": {"type": 1, "fs": {}},
    "/dev/vg1/volume_4": {"type": 1},
    "/dev/vg1/volume_5": {"type": 1, "fs": null},
    "/dev/vg1/lun_1": {"type": 2}
  }
})";

TEST_F(StorageTest, FileSystemsOfTheVolumes) {
    SetStorage(kVolumes);
    struct Case {
        const char* path;
        unsigned long long freeSize;
        unsigned long long totalSize;
        unsigned state;
    };
    // Missing members have defaults: the sizes become 0 and the state becomes 1. The empty object
    // of volume_3 therefore still gives a record, while volume_2 keeps its own state 3.
    const Case cases[] = {
        {"/dev/vg1/volume_1", 4611686018427387905ull, 18446744073709551615ull, 1},
        {"/dev/vg1/volume_2", 0, 0, 3},
        {"/dev/vg1/volume_3", 0, 0, 1},
    };
    for (const Case& c : cases) {
        FS_INFO* info = nullptr;
        ASSERT_EQ(1, FSInfoGet(c.path, &info)) << c.path;
        ASSERT_NE(nullptr, info);
        EXPECT_EQ(c.freeSize, info->ullFreeSize) << c.path;
        EXPECT_EQ(c.totalSize, info->ullTotalSize) << c.path;
        EXPECT_EQ(c.state, info->state) << c.path;
        FSInfoFree(info);
    }
    // Freeing a null record has to be harmless.
    FSInfoFree(nullptr);
}

TEST_F(StorageTest, SpacesWithoutAFileSystemGiveNoRecord) {
    SetStorage(kVolumes);
    // An absent fs member and one that is null mean the same: no file system, which is not an
    // error.
    for (const char* path : {"/dev/vg1/volume_4", "/dev/vg1/volume_5", "/dev/vg1/lun_1"}) {
        // The marker shows that the output is set to null on this path as well, so a caller may
        // test the pointer alone.
        FS_INFO* info = reinterpret_cast<FS_INFO*>(0x1);
        EXPECT_EQ(0, FSInfoGet(path, &info)) << path;
        EXPECT_EQ(nullptr, info) << path;
    }
}

TEST_F(StorageTest, FileSystemOfASpaceTheNodeLacks) {
    struct Case {
        const char* state;  // nullptr: no state file
        const char* path;
    };
    // No state file, a state without spaces and a state without this one space all count as "not
    // found". None of them is treated as a malformed file.
    const Case cases[] = {
        {nullptr, "/dev/vg1/volume_1"},
        {R"({"disks": {}})", "/dev/vg1/volume_1"},
        {kVolumes, "/dev/vg1/volume_9"},
    };
    for (const Case& c : cases) {
        if (c.state == nullptr) {
            node().Remove(kStorage);
        } else {
            SetStorage(c.state);
        }
        // Clears the code of the previous round, which would otherwise satisfy the check below by
        // itself.
        ResetError();
        FS_INFO* info = reinterpret_cast<FS_INFO*>(0x1);
        EXPECT_EQ(-1, FSInfoGet(c.path, &info)) << c.path;
        EXPECT_EQ(nullptr, info);
        EXPECT_EQ(QUEL_STORAGE_ERR_NOT_FOUND, QLIBCErrGet()) << c.path;
    }
}

TEST_F(StorageTest, MalformedFileSystems) {
    // The faults go from the outside in: spaces of the wrong type, a space that is no object, an
    // fs that is no object, then single members. Numbers are not converted: 1.5, "100" and true
    // are refused, and so is the state 4294967296, which is 2^32 and would wrap to 0 in 32 bits.
    // The last text is cut off and does not parse.
    const char* const states[] = {
        R"({"spaces": []})",
        R"({"spaces": {"/dev/vg1/volume_1": 7}})",
        R"({"spaces": {"/dev/vg1/volume_1": {"fs": "ext4"}}})",
        R"({"spaces": {"/dev/vg1/volume_1": {"fs": [1, 2]}}})",
        R"({"spaces": {"/dev/vg1/volume_1": {"fs": {"free": -1}}}})",
        R"({"spaces": {"/dev/vg1/volume_1": {"fs": {"total": 1.5}}}})",
        R"({"spaces": {"/dev/vg1/volume_1": {"fs": {"total": "100"}}}})",
        R"({"spaces": {"/dev/vg1/volume_1": {"fs": {"state": true}}}})",
        R"({"spaces": {"/dev/vg1/volume_1": {"fs": {"state": 4294967296}}}})",
        "{\"spaces\": ",
    };
    for (const char* state : states) {
        SetStorage(state);
        ResetError();
        FS_INFO* info = reinterpret_cast<FS_INFO*>(0x1);
        EXPECT_EQ(-1, FSInfoGet("/dev/vg1/volume_1", &info)) << state;
        EXPECT_EQ(nullptr, info) << state;
        EXPECT_EQ(QLIBC_ERR_FILE, QLIBCErrGet()) << state;
    }
}

TEST_F(StorageTest, FileSystemRefusals) {
    SetStorage(kVolumes);
    // 128 characters in total. The path is not in the state either, so the expected code shows
    // that the length is refused before any lookup; otherwise the result would be "not found". The
    // string must outlive the loop, which holds only its c_str pointer.
    const std::string tooLong = "/" + std::string(127, 's');
    for (const char* path : {static_cast<const char*>(nullptr), "", tooLong.c_str()}) {
        ResetError();
        FS_INFO* info = reinterpret_cast<FS_INFO*>(0x1);
        EXPECT_EQ(-1, FSInfoGet(path, &info));
        EXPECT_EQ(nullptr, info);
        EXPECT_EQ(QLIBC_ERR_INVALID, QLIBCErrGet());
    }
    ResetError();
    // The path is a good one, so only the missing output pointer can cause the refusal.
    EXPECT_EQ(-1, FSInfoGet("/dev/vg1/volume_1", nullptr));
    EXPECT_EQ(QLIBC_ERR_INVALID, QLIBCErrGet());
}

}  // namespace
