// Storage library stand-in: a space marked as being built while an action runs on it, and the
// mark taken away again; journalled.
#include <gtest/gtest.h>

#include <string.h>

#include <string>

#include <quelplatform/qlibc.h>
#include <quelplatform/storage.h>

#include "storage_support.h"

using quelha_test::StorageTest;

namespace {

TEST_F(StorageTest, ASpaceIsMarkedWhileItIsBuilt) {
    SetStorage(kNode);
    SPACE_INFO* space = nullptr;
    ASSERT_EQ(1, QUELSpaceInfoGet("/dev/vg1/volume_1", &space));
    SPACE_BUILD_FILE* build = QUELSpaceBuildFileObjAlloc();
    ASSERT_NE(nullptr, build);
    // Not filled yet: nothing to mark.
    EXPECT_EQ(-1, QUELSpaceBuildFileSet(build));
    ASSERT_EQ(0, QUELSpaceBuildFileObjInit(build, 0, 5, 14, space, space->spaceType, 0));
    ASSERT_EQ(0, QUELSpaceBuildFileSet(build));
    const Json::Value mark = State()["spaces"]["/dev/vg1/volume_1"]["build"];
    EXPECT_EQ(5, mark["action"].asInt());
    EXPECT_EQ(14, mark["kind"].asInt());
    EXPECT_EQ(1, mark["type"].asInt());
    // The record of the space is as it was: the mark is no condition of the space.
    SPACE_INFO* again = nullptr;
    ASSERT_EQ(1, QUELSpaceInfoGet("/dev/vg1/volume_1", &again));
    EXPECT_EQ(space->spaceStatus, again->spaceStatus);
    QUELSpaceInfoFree(again);
    ASSERT_EQ(0, QUELSpaceBuildFileRemove(build));
    EXPECT_FALSE(State()["spaces"]["/dev/vg1/volume_1"].isMember("build"));
    ASSERT_EQ(0, QUELSpaceBuildFileRemove(build));
    const std::vector<Json::Value> journal = Journal();
    ASSERT_EQ(3u, journal.size());
    EXPECT_EQ("QUELSpaceBuildFileSet", journal[0]["call"].asString());
    EXPECT_TRUE(journal[1]["removed"].asBool());
    EXPECT_FALSE(journal[2]["removed"].asBool());

    // A space that is gone cannot be marked; its mark counts as taken away.
    SPACE_INFO gone;
    memset(&gone, 0, sizeof(gone));
    strcpy(gone.szPath, "/dev/vg9/volume_9");
    ASSERT_EQ(0, QUELSpaceBuildFileObjInit(build, 0, 4, 14, &gone, 1, 0));
    ResetError();
    EXPECT_EQ(-1, QUELSpaceBuildFileSet(build));
    EXPECT_EQ(static_cast<unsigned>(QUEL_STORAGE_ERR_NOT_FOUND), QLIBCErrGet());
    EXPECT_EQ(0, QUELSpaceBuildFileRemove(build));
    EXPECT_EQ(-1, QUELSpaceBuildFileObjInit(build, 0, 4, 14, nullptr, 1, 0));
    EXPECT_EQ(-1, QUELSpaceBuildFileObjInit(nullptr, 0, 4, 14, space, 1, 0));
    EXPECT_EQ(-1, QUELSpaceBuildFileSet(nullptr));
    QUELSpaceBuildFileObjFree(build);
    QUELSpaceBuildFileObjFree(nullptr);
    QUELSpaceInfoFree(space);
}

}  // namespace
