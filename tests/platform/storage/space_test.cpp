// Storage library stand-in: space records, their defaults and longest texts, and the refusal of
// bad arguments.
#include <gtest/gtest.h>

#include <string>

#include <quelplatform/qlibc.h>
#include <quelplatform/storage.h>

#include "node_root.h"
#include "storage_support.h"

using quelha_test::StorageTest;

namespace {

// ---- Spaces -------------------------------------------------------------------------------

TEST_F(StorageTest, SpaceRecord) {
    SetStorage(kNode);
    SPACE_INFO* info = nullptr;
    // The result is the number of records found, so 1 means success here and 0 means that there is
    // no such space.
    ASSERT_EQ(1, QUELSpaceInfoGet("/dev/vg1/volume_1", &info));
    ASSERT_NE(nullptr, info);
    EXPECT_STREQ("/dev/vg1/volume_1", info->szPath);
    EXPECT_STREQ("/share/Volume1", info->szReferencePath);
    EXPECT_STREQ("/dev/vg1", info->szPoolPath);
    EXPECT_EQ(static_cast<unsigned>(QUEL_SPACE_TYPE_VOLUME), info->spaceType);
    // The size is 2^63 + 5, more than a signed 64-bit integer can hold, so reading it through a
    // signed type would spoil it.
    EXPECT_EQ(9223372036854775813ull, info->ullDevSize);
    EXPECT_EQ(2u, info->spaceStatus);
    EXPECT_EQ(12u, info->spaceState);
    EXPECT_EQ(3u, info->raidState);
    // A lookup gives a list of one record, which the caller has to free.
    EXPECT_EQ(nullptr, info->next);
    QUELSpaceInfoFree(info);
}

TEST_F(StorageTest, SpaceRecordDefaults) {
    SetStorage(kNode);
    SPACE_INFO* info = nullptr;
    ASSERT_EQ(1, QUELSpaceInfoGet("/dev/md3", &info));
    EXPECT_STREQ("/dev/md3", info->szPath);
    // The reference path equals the space's own path here, while the pool path stays empty.
    EXPECT_STREQ("/dev/md3", info->szReferencePath);
    EXPECT_STREQ("", info->szPoolPath);
    EXPECT_EQ(static_cast<unsigned>(QUEL_SPACE_TYPE_UNUSED_RAID), info->spaceType);
    EXPECT_EQ(0u, info->ullDevSize);
    EXPECT_EQ(0u, info->spaceStatus);
    EXPECT_EQ(0u, info->spaceState);
    EXPECT_EQ(0u, info->raidState);
    QUELSpaceInfoFree(info);

    // An entry without members shows the default type: it is read as a volume and not as type 0.
    SetStorage(R"({"spaces": {"/dev/vg2/lv": {}}})");
    ASSERT_EQ(1, QUELSpaceInfoGet("/dev/vg2/lv", &info));
    EXPECT_EQ(static_cast<unsigned>(QUEL_SPACE_TYPE_VOLUME), info->spaceType);
    QUELSpaceInfoFree(info);
}

TEST_F(StorageTest, SpaceKindStatusAndAction) {
    struct Case {
        const char* entry;
        unsigned kindFlags;
        unsigned statusValue;
        unsigned actionCode;
    };
    // A missing status_value reads as 1, while kind_flags and action_code default to 0. The value
    // 4294967295 is the largest that 32 unsigned bits hold and must come through whole.
    const Case cases[] = {
        {"{}", 0, 1, 0},
        {R"({"kind_flags": 1, "status_value": 0, "action_code": 14})", 1, 0, 14},
        {R"({"status_value": 4294967295})", 0, 4294967295u, 0},
        {R"({"action_code": 1})", 0, 1, 1},
    };
    for (const Case& c : cases) {
        SetStorage(std::string(R"({"spaces": {"/dev/vg1/volume_1": )") + c.entry + "}}");
        SPACE_INFO* info = nullptr;
        ASSERT_EQ(1, QUELSpaceInfoGet("/dev/vg1/volume_1", &info)) << c.entry;
        EXPECT_EQ(c.kindFlags, info->kindFlags) << c.entry;
        EXPECT_EQ(c.statusValue, info->statusValue) << c.entry;
        EXPECT_EQ(c.actionCode, info->actionCode) << c.entry;
        QUELSpaceInfoFree(info);
        SPACE_INFO* list = nullptr;
        // Enumeration has to fill in the same default as the lookup. The entry names no type, so
        // it counts as a volume, which mask 31 includes.
        ASSERT_EQ(1, QUELSpaceInfoEnum(31, &list)) << c.entry;
        EXPECT_EQ(c.statusValue, list->statusValue) << c.entry;
        QUELSpaceInfoFree(list);
    }
    // Each of these could slip through a lenient conversion: -1 would wrap around, "1", 1.0 and
    // true would turn into 1, and 4294967296 is 2^32, which 32 bits would cut to 0.
    for (const char* entry :
         {R"({"kind_flags": -1})", R"({"status_value": "1"})", R"({"action_code": 1.0})",
          R"({"status_value": true})", R"({"kind_flags": 4294967296})"}) {
        SetStorage(std::string(R"({"spaces": {"/dev/vg1/volume_1": )") + entry + "}}");
        ResetError();
        // The pointer starts as junk, so the null check below proves that the failing call cleared
        // it.
        SPACE_INFO* info = reinterpret_cast<SPACE_INFO*>(0x1);
        EXPECT_EQ(-1, QUELSpaceInfoGet("/dev/vg1/volume_1", &info)) << entry;
        EXPECT_EQ(nullptr, info);
        EXPECT_EQ(QLIBC_ERR_FILE, QLIBCErrGet()) << entry;
    }
}

// The lengths include the leading slash: 256 characters for the reference path and 127 each for
// the pool path and the space's path. All must be stored without being cut.
TEST_F(StorageTest, SpaceTextsAtTheirLongest) {
    const std::string reference = "/" + std::string(255, 'r');
    const std::string pool = "/" + std::string(126, 'p');
    const std::string path = "/" + std::string(126, 's');
    SetStorage("{\"spaces\": {\"" + path + "\": {\"reference_path\": \"" + reference +
               "\", \"pool_path\": \"" + pool + "\"}}}");
    SPACE_INFO* info = nullptr;
    ASSERT_EQ(1, QUELSpaceInfoGet(path.c_str(), &info));
    // Comparing with a std::string covers the whole text, so a copy that lost its last character
    // would fail.
    EXPECT_EQ(path, info->szPath);
    EXPECT_EQ(reference, info->szReferencePath);
    EXPECT_EQ(pool, info->szPoolPath);
    QUELSpaceInfoFree(info);
}

// The first lookup runs before this test has written any state. It counts as a miss, with result 0
// and a cleared pointer, and not as an error.
TEST_F(StorageTest, NoSuchSpace) {
    SPACE_INFO* info = reinterpret_cast<SPACE_INFO*>(0x1);
    EXPECT_EQ(0, QUELSpaceInfoGet("/dev/vg1/volume_1", &info));
    EXPECT_EQ(nullptr, info);
    SetStorage(kNode);
    info = reinterpret_cast<SPACE_INFO*>(0x1);
    EXPECT_EQ(0, QUELSpaceInfoGet("/dev/vg1/volume_2", &info));
    EXPECT_EQ(nullptr, info);
    // A state without a spaces member is well formed and simply holds no spaces.
    SetStorage(R"({"disks": {}})");
    EXPECT_EQ(0, QUELSpaceInfoGet("/dev/vg1/volume_1", &info));
    EXPECT_EQ(nullptr, info);
}

TEST_F(StorageTest, SpaceRefusals) {
    SetStorage(kNode);
    SPACE_INFO* info = nullptr;
    // With the slash this makes 128 characters, one more than the longest path that is accepted.
    const std::string tooLong = "/" + std::string(127, 's');
    const char* const paths[] = {nullptr, "", tooLong.c_str()};
    for (const char* path : paths) {
        ResetError();
        info = reinterpret_cast<SPACE_INFO*>(0x1);
        EXPECT_EQ(-1, QUELSpaceInfoGet(path, &info));
        EXPECT_EQ(nullptr, info);
        EXPECT_EQ(QLIBC_ERR_INVALID, QLIBCErrGet());
    }
    // Without an output pointer there is nothing to clear, so only the result and the error code
    // are checked.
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
    // Joining the two records hands the second over to the first, so a single free must release
    // both and second must not be freed again.
    first->next = second;
    // The sanitizer build reports a record left behind.
    QUELSpaceInfoFree(first);
    // Freeing null is allowed, so callers need no check after a miss.
    QUELSpaceInfoFree(nullptr);
}

// ---- The records of the mirrored spaces ---------------------------------------------------------

const char kSpaces[] = R"({
  "raids": {"/dev/md2": {"level": 32, "status": 1}, "/dev/md3": {"level": 1}},
  "spaces": {
    "/dev/vg1/volume_1": {"type": 1, "dev_type": 3, "class_code": 2,
                          "under_dev": "/dev/mapper/cachedev_1", "raid_path": "/dev/md2",
                          "uuid": "5e4b3a2f", "raids": ["/dev/md2", "/dev/md3"]},
    "/dev/vg1/lun_1": {"type": 2},
    "/dev/md5": {"type": 8},
    "/dev/vg1": {"type": 4}
  }
})";

TEST_F(StorageTest, SpaceRecordOfAMirroredSpace) {
    SetStorage(kSpaces);
    SPACE_INFO* info = nullptr;
    ASSERT_EQ(1, QUELSpaceInfoGet("/dev/vg1/volume_1", &info));
    EXPECT_EQ(3u, info->devType);
    EXPECT_EQ(2u, info->classCode);
    EXPECT_STREQ("/dev/mapper/cachedev_1", info->szUnderDevPath);
    EXPECT_STREQ("/dev/md2", info->szRaidPath);
    EXPECT_STREQ("5e4b3a2f", info->szUUID);
    ASSERT_NE(nullptr, info->raidList);
    // The space names its arrays by path only. The level comes from the raids object, where
    // /dev/md2 has 32, and has to come out as the JBOD constant.
    EXPECT_EQ(static_cast<unsigned>(QUEL_RAID_LEVEL_JBOD), info->raidList->level);
    ASSERT_NE(nullptr, info->raidList->next);
    EXPECT_STREQ("/dev/md3", info->raidList->next->szPath);
    EXPECT_EQ(nullptr, info->raidList->next->next);
    QUELSpaceInfoFree(info);

    char uuid[64];
    // Unlike the record lookup, this call returns 0 on success and not a count.
    EXPECT_EQ(0, QUELSpaceUUIDGet("/dev/vg1/volume_1", uuid, sizeof(uuid)));
    EXPECT_STREQ("5e4b3a2f", uuid);
    ResetError();
    // lun_1 exists but has no uuid, which is reported as not found.
    EXPECT_EQ(-1, QUELSpaceUUIDGet("/dev/vg1/lun_1", uuid, sizeof(uuid)));
    EXPECT_EQ(QUEL_STORAGE_ERR_NOT_FOUND, QLIBCErrGet());
    // The uuid has 8 characters and needs a ninth byte for the terminating zero, so a buffer of 8
    // is refused rather than filled with a cut text.
    EXPECT_EQ(-1, QUELSpaceUUIDGet("/dev/vg1/volume_1", uuid, 8));
    EXPECT_EQ(QLIBC_ERR_INVALID, QLIBCErrGet());

    // An array the node does not have makes the space malformed.
    SetStorage(R"({"spaces": {"/dev/vg1/volume_1": {"raids": ["/dev/md7"]}}})");
    ResetError();
    EXPECT_EQ(-1, QUELSpaceInfoGet("/dev/vg1/volume_1", &info));
    EXPECT_EQ(QLIBC_ERR_FILE, QLIBCErrGet());
}

TEST_F(StorageTest, SpacesAreEnumeratedByTypeInTheOrderOfTheirPaths) {
    SetStorage(kSpaces);
    struct Case {
        unsigned mask;
        std::vector<std::string> paths;
    };
    // The mask is a sum of type bits: 3 takes types 1 and 2, and 31 takes all five bits up to 16.
    // The order follows the path texts and not the document, in which volume_1 comes first. No
    // space here has type 16, so that mask gives an empty list.
    const Case cases[] = {
        {3, {"/dev/vg1/lun_1", "/dev/vg1/volume_1"}},
        {8, {"/dev/md5"}},
        {31, {"/dev/md5", "/dev/vg1", "/dev/vg1/lun_1", "/dev/vg1/volume_1"}},
        {16, {}},
    };
    for (const Case& c : cases) {
        SPACE_INFO* list = nullptr;
        // The returned count must agree with the length of the list that is walked below.
        ASSERT_EQ(static_cast<int>(c.paths.size()), QUELSpaceInfoEnum(c.mask, &list)) << c.mask;
        std::vector<std::string> paths;
        for (const SPACE_INFO* s = list; s != nullptr; s = s->next) {
            paths.push_back(s->szPath);
        }
        EXPECT_EQ(c.paths, paths);
        QUELSpaceInfoFree(list);
    }
    SPACE_INFO* list = reinterpret_cast<SPACE_INFO*>(0x1);
    // The well-formed /dev/a sorts before the malformed /dev/b, so this also shows that a failure
    // gives no partial list.
    SetStorage(R"({"spaces": {"/dev/a": {"type": 1}, "/dev/b": {"type": "volume"}}})");
    ResetError();
    EXPECT_EQ(-1, QUELSpaceInfoEnum(3, &list));
    EXPECT_EQ(nullptr, list);
    EXPECT_EQ(QLIBC_ERR_FILE, QLIBCErrGet());
    // A missing state file means no spaces, which is a result of 0 and no failure.
    node().Remove(kStorage);
    EXPECT_EQ(0, QUELSpaceInfoEnum(31, &list));
    EXPECT_EQ(-1, QUELSpaceInfoEnum(31, nullptr));

    // A newly allocated record is blank. Its type is 0 and not the volume default that a stored
    // space gets.
    SPACE_INFO* empty = QUELSpaceInfoAlloc();
    ASSERT_NE(nullptr, empty);
    EXPECT_STREQ("", empty->szPath);
    EXPECT_EQ(0u, empty->spaceType);
    EXPECT_EQ(nullptr, empty->raidList);
    QUELSpaceInfoFree(empty);
}

}  // namespace
