// Storage library stand-in: appending space records to a list that the caller keeps.
#include <gtest/gtest.h>

#include <string.h>

#include <quelplatform/qlibc.h>
#include <quelplatform/storage.h>

#include "storage_support.h"

using quelha_test::StorageTest;

namespace {

SPACE_INFO* Record(const char* path) {
    SPACE_INFO* record = QUELSpaceInfoAlloc();
    if (record != nullptr) {
        strncpy(record->szPath, path, sizeof(record->szPath) - 1);
    }
    return record;
}

// Records land at the end in the order they were pushed, a pushed chain with them.
TEST_F(StorageTest, SpaceInfoPushAppendsInOrder) {
    SPACE_INFO* list = nullptr;
    ASSERT_EQ(0, QUELSpaceInfoPush(&list, Record("/dev/vg1/volume_1")));
    SPACE_INFO* chain = Record("/dev/vg1/volume_2");
    ASSERT_NE(nullptr, chain);
    chain->next = Record("/dev/vg2/volume_3");
    ASSERT_EQ(0, QUELSpaceInfoPush(&list, chain));
    ASSERT_EQ(0, QUELSpaceInfoPush(&list, Record("/dev/md3")));
    const char* const expected[] = {"/dev/vg1/volume_1", "/dev/vg1/volume_2", "/dev/vg2/volume_3",
                                    "/dev/md3"};
    const SPACE_INFO* at = list;
    for (const char* path : expected) {
        ASSERT_NE(nullptr, at);
        EXPECT_STREQ(path, at->szPath);
        at = at->next;
    }
    EXPECT_EQ(nullptr, at);
    QUELSpaceInfoFree(list);
}

// A null argument, or a record that the list holds already (which would make it a ring), is
// refused and leaves the list as it was.
TEST_F(StorageTest, SpaceInfoPushRefusals) {
    SPACE_INFO* list = nullptr;
    SPACE_INFO* first = Record("/dev/vg1/volume_1");
    ASSERT_EQ(0, QUELSpaceInfoPush(&list, first));
    SPACE_INFO* second = Record("/dev/vg1/volume_2");
    ASSERT_EQ(0, QUELSpaceInfoPush(&list, second));

    ResetError();
    EXPECT_EQ(-1, QUELSpaceInfoPush(&list, first));
    EXPECT_EQ(QLIBC_ERR_INVALID, QLIBCErrGet());
    EXPECT_EQ(-1, QUELSpaceInfoPush(&list, second));
    EXPECT_EQ(-1, QUELSpaceInfoPush(&list, nullptr));
    EXPECT_EQ(-1, QUELSpaceInfoPush(nullptr, first));
    EXPECT_EQ(first, list);
    EXPECT_EQ(second, list->next);
    EXPECT_EQ(nullptr, second->next);
    QUELSpaceInfoFree(list);
}

}  // namespace
