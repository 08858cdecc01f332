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
    ASSERT_EQ(1, QUELSpaceInfoGet("/dev/vg1/volume_1", &info));
    ASSERT_NE(nullptr, info);
    EXPECT_STREQ("/dev/vg1/volume_1", info->szPath);
    EXPECT_STREQ("/share/Volume1", info->szReferencePath);
    EXPECT_STREQ("/dev/vg1", info->szPoolPath);
    EXPECT_EQ(static_cast<unsigned>(QUEL_SPACE_TYPE_VOLUME), info->spaceType);
    EXPECT_EQ(9223372036854775813ull, info->ullDevSize);
    EXPECT_EQ(2u, info->spaceStatus);
    EXPECT_EQ(12u, info->spaceState);
    EXPECT_EQ(3u, info->raidState);
    EXPECT_EQ(nullptr, info->next);
    QUELSpaceInfoFree(info);
}

TEST_F(StorageTest, SpaceRecordDefaults) {
    SetStorage(kNode);
    SPACE_INFO* info = nullptr;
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

    SetStorage(R"({"spaces": {"/dev/vg2/lv": {}}})");
    ASSERT_EQ(1, QUELSpaceInfoGet("/dev/vg2/lv", &info));
    EXPECT_EQ(static_cast<unsigned>(QUEL_SPACE_TYPE_VOLUME), info->spaceType);
    QUELSpaceInfoFree(info);
}

TEST_F(StorageTest, SpaceTextsAtTheirLongest) {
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
    SPACE_INFO* info = reinterpret_cast<SPACE_INFO*>(0x1);
    EXPECT_EQ(0, QUELSpaceInfoGet("/dev/vg1/volume_1", &info));
    EXPECT_EQ(nullptr, info);
    SetStorage(kNode);
    info = reinterpret_cast<SPACE_INFO*>(0x1);
    EXPECT_EQ(0, QUELSpaceInfoGet("/dev/vg1/volume_2", &info));
    EXPECT_EQ(nullptr, info);
    SetStorage(R"({"disks": {}})");
    EXPECT_EQ(0, QUELSpaceInfoGet("/dev/vg1/volume_1", &info));
    EXPECT_EQ(nullptr, info);
}

TEST_F(StorageTest, SpaceRefusals) {
    SetStorage(kNode);
    SPACE_INFO* info = nullptr;
    const std::string tooLong = "/" + std::string(127, 's');
    const char* const paths[] = {nullptr, "", tooLong.c_str()};
    for (const char* path : paths) {
        ResetError();
        info = reinterpret_cast<SPACE_INFO*>(0x1);
        EXPECT_EQ(-1, QUELSpaceInfoGet(path, &info));
        EXPECT_EQ(nullptr, info);
        EXPECT_EQ(QLIBC_ERR_INVALID, QLIBCErrGet());
    }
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
    first->next = second;
    // The sanitizer build reports a record left behind.
    QUELSpaceInfoFree(first);
    QUELSpaceInfoFree(nullptr);
}

}  // namespace
