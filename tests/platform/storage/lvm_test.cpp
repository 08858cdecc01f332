// Storage library stand-in: a pool's volume group (its size and free room) and its growth over
// the pool's arrays.
#include <gtest/gtest.h>

#include <string.h>

#include <string>

#include <quelplatform/qlibc.h>
#include <quelplatform/storage.h>

#include "storage_support.h"

using quelha_test::StorageTest;

namespace {

const char kPools[] = R"({
  "raids": {"/dev/md2": {"size": 3000}, "/dev/md3": {"size": 5000}},
  "spaces": {
    "/dev/vg1": {"type": 4, "size": 3000, "raids": ["/dev/md2", "/dev/md3"]},
    "/dev/vg1/volume_1": {"pool_path": "/dev/vg1", "type": 1, "size": 1000},
    "/dev/vg1/iscsi_1": {"pool_path": "/dev/vg1", "type": 2, "size": 500},
    "/dev/md5": {"type": 16, "size": 9000}
  }
})";

TEST_F(StorageTest, AVolumeGroupWithItsFreeRoom) {
    SetStorage(kPools);
    LVM_VG_SB* vg = nullptr;
    ASSERT_EQ(1, LVMVgSBGet("/dev/vg1", &vg));
    ASSERT_NE(nullptr, vg);
    EXPECT_STREQ("vg1", vg->szName);
    EXPECT_STREQ("/dev/vg1", vg->szPath);
    EXPECT_EQ(3000u, vg->ullSize);
    EXPECT_EQ(1500u, vg->ullFree);
    LVMVgSBFree(vg);
    // No pool there: a space of another type, or none.
    EXPECT_EQ(0, LVMVgSBGet("/dev/md5", &vg));
    EXPECT_EQ(0, LVMVgSBGet("/dev/vg2", &vg));
    EXPECT_EQ(nullptr, vg);
    EXPECT_EQ(-1, LVMVgSBGet("vg1", &vg));
    EXPECT_EQ(-1, LVMVgSBGet("/dev/vg1", nullptr));
    // Spaces that take more than the pool has leave no room, never a wrapped number.
    SetStorage(R"({"spaces": {"/dev/vg1": {"type": 4, "size": 100},
                  "/dev/vg1/volume_1": {"pool_path": "/dev/vg1", "size": 18446744073709551615},
                  "/dev/vg1/volume_2": {"pool_path": "/dev/vg1", "size": 5}}})");
    ASSERT_EQ(1, LVMVgSBGet("/dev/vg1", &vg));
    EXPECT_EQ(0u, vg->ullFree);
    LVMVgSBFree(vg);
}

TEST_F(StorageTest, AVolumeGroupGrowsOverItsArrays) {
    SetStorage(kPools);
    VG_INFO info;
    memset(&info, 0, sizeof(info));
    strcpy(info.szName, "vg1");
    strcpy(info.szPath, "/dev/vg1");
    ASSERT_EQ(0, LVMPvExpand(&info));
    EXPECT_EQ(8000u, State()["spaces"]["/dev/vg1"]["size"].asUInt64());
    ASSERT_EQ(1u, Journal().size());
    EXPECT_EQ("LVMPvExpand", Journal()[0]["call"].asString());
    EXPECT_EQ(8000u, Journal()[0]["size"].asUInt64());
    // Again: nothing more to take, the size stays.
    ASSERT_EQ(0, LVMPvExpand(&info));
    EXPECT_EQ(8000u, State()["spaces"]["/dev/vg1"]["size"].asUInt64());

    strcpy(info.szPath, "/dev/md5");
    ResetError();
    EXPECT_EQ(-1, LVMPvExpand(&info));
    EXPECT_EQ(static_cast<unsigned>(QUEL_STORAGE_ERR_NOT_FOUND), QLIBCErrGet());
    EXPECT_EQ(-1, LVMPvExpand(nullptr));
    EXPECT_EQ(2u, Journal().size());
}

}  // namespace
