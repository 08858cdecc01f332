// Storage library stand-in: a space found by a filter of its path or pool, whether an action runs
// on a space, a pool's disk-compatibility mode, and whether an array is there.
#include <gtest/gtest.h>

#include <string.h>

#include <string>

#include <quelplatform/qlibc.h>
#include <quelplatform/storage.h>

#include "storage_support.h"

using quelha_test::StorageTest;

namespace {

// Checks the queries that answer one question about a space, a pool or an array, against a JSON
// state that each test writes with SetStorage before it calls the library. The document below
// serves the filter, action and pool tests, while the system status test writes its own. Filter
// and Space build zero-filled arguments, so a query has just the path or pool of a case to go by.
// Where a test reads QLIBCErrGet it calls ResetError beforehand, so that an old code cannot pass
// for a new one.
const char kSpaces[] = R"({
  "raids": {"/dev/md2": {"level": 2}, "/dev/md4": {"level": 2}},
  "spaces": {
    "/dev/vg1": {"type": 4, "raids": ["/dev/md2"], "disk_compatibility": 2},
    "/dev/vg1/volume_1": {"pool_path": "/dev/vg1", "type": 1, "raids": ["/dev/md2"],
                          "acting": true},
    "/dev/vg1/volume_2": {"pool_path": "/dev/vg1", "type": 1, "raids": ["/dev/md2"]},
    "/dev/md4": {"type": 8, "raids": ["/dev/md4"]}
  }
})";

// strcpy checks no lengths, so the texts given here must fit the fields of the struct.
SPACE_INFO_FILTER Filter(const char* path, const char* pool) {
    SPACE_INFO_FILTER f;
    memset(&f, 0, sizeof(f));
    strcpy(f.szPath, path);
    strcpy(f.szPoolPath, pool);
    return f;
}

// Only the path is set. The type and all other fields stay zero, so the answers have to come from
// the stored state and not from the record passed in.
SPACE_INFO Space(const char* path) {
    SPACE_INFO s;
    memset(&s, 0, sizeof(s));
    strcpy(s.szPath, path);
    return s;
}

// When a case gives both a path and a pool, both must match: volume_1 with pool /dev/vg2 finds
// nothing, although volume_1 exists.
TEST_F(StorageTest, ASpaceIsFoundByItsPathOrItsPool) {
    SetStorage(kSpaces);
    struct Case {
        const char* path;
        const char* pool;
        const char* found;  // null: none
    };
    const Case cases[] = {
        {"/dev/vg1/volume_2", "", "/dev/vg1/volume_2"},
        {"", "/dev/vg1", "/dev/vg1"},  // the pool is its own pool, and first in path order
        {"/dev/vg1/volume_1", "/dev/vg1", "/dev/vg1/volume_1"},
        {"", "/dev/md4", "/dev/md4"},  // an SSD space is its own pool
        {"/dev/vg1/volume_1", "/dev/vg2", nullptr},
        {"/dev/vg1/volume_9", "", nullptr},
        {"", "", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.path) + "|" + c.pool);
        const SPACE_INFO_FILTER filter = Filter(c.path, c.pool);
        // The pointer starts as junk, so a null afterwards shows that a search without a match
        // clears the output.
        SPACE_INFO* info = reinterpret_cast<SPACE_INFO*>(1);
        const int rc = QUELSpaceInfoFilter(&filter, &info);
        if (c.found == nullptr) {
            EXPECT_EQ(0, rc);
            EXPECT_EQ(nullptr, info);
            continue;
        }
        ASSERT_EQ(1, rc);
        EXPECT_STREQ(c.found, info->szPath);
        // One record comes back even where several match: /dev/vg1, volume_1 and volume_2 all
        // belong to pool /dev/vg1.
        EXPECT_EQ(nullptr, info->next);
        QUELSpaceInfoFree(info);
    }
    SPACE_INFO_FILTER broken = Filter("", "");
    // Filling the whole array leaves no terminating zero, so the path never ends inside its field
    // and the filter has to be refused.
    memset(broken.szPath, 'x', sizeof(broken.szPath));
    SPACE_INFO* info = nullptr;
    EXPECT_EQ(-1, QUELSpaceInfoFilter(&broken, &info));
    EXPECT_EQ(-1, QUELSpaceInfoFilter(nullptr, &info));
    // An array in place of the spaces object is malformed state, which gives -1 and not the 0 of a
    // plain miss.
    SetStorage(R"({"spaces": []})");
    const SPACE_INFO_FILTER any = Filter("/dev/vg1", "");
    EXPECT_EQ(-1, QUELSpaceInfoFilter(&any, &info));
    EXPECT_EQ(nullptr, info);
}

TEST_F(StorageTest, AnActionRunsWhileTheSpaceIsActingOrBeingBuilt) {
    SetStorage(kSpaces);
    const SPACE_INFO one = Space("/dev/vg1/volume_1");
    SPACE_INFO two = Space("/dev/vg1/volume_2");
    EXPECT_EQ(1, QUELSpaceIsActing(&one, 0));
    EXPECT_EQ(0, QUELSpaceIsActing(&two, 0));
    // A build file is the second source of activity. volume_2 has no acting member, so its answer
    // goes from 0 to 1 once the file is set, and back to 0 once it is removed.
    SPACE_BUILD_FILE* build = QUELSpaceBuildFileObjAlloc();
    two.spaceType = QUEL_SPACE_TYPE_VOLUME;
    ASSERT_EQ(0, QUELSpaceBuildFileObjInit(build, 0, 5, 14, &two, 1, 0));
    ASSERT_EQ(0, QUELSpaceBuildFileSet(build));
    EXPECT_EQ(1, QUELSpaceIsActing(&two, 0));
    ASSERT_EQ(0, QUELSpaceBuildFileRemove(build));
    EXPECT_EQ(0, QUELSpaceIsActing(&two, 0));
    QUELSpaceBuildFileObjFree(build);
    const SPACE_INFO gone = Space("/dev/vg9");
    // An unknown space and a null pointer count as not acting, whereas the two queries tested
    // below answer -1 for them.
    EXPECT_EQ(0, QUELSpaceIsActing(&gone, 0));
    EXPECT_EQ(0, QUELSpaceIsActing(nullptr, 0));
}

TEST_F(StorageTest, APoolsDiskCompatibilityAndArraysThatAreThere) {
    SetStorage(kSpaces);
    const SPACE_INFO pool = Space("/dev/vg1");
    const SPACE_INFO ssd = Space("/dev/md4");
    const SPACE_INFO gone = Space("/dev/vg9");
    EXPECT_EQ(2, QUELSpacePoolDiskCompatibleGet(&pool));
    // The entry of /dev/md4 has no disk_compatibility, which reads as mode 0; a path missing from
    // the state is an error instead.
    EXPECT_EQ(0, QUELSpacePoolDiskCompatibleGet(&ssd));
    ResetError();
    EXPECT_EQ(-1, QUELSpacePoolDiskCompatibleGet(&gone));
    EXPECT_EQ(static_cast<unsigned>(QUEL_STORAGE_ERR_NOT_FOUND), QLIBCErrGet());
    EXPECT_EQ(-1, QUELSpacePoolDiskCompatibleGet(nullptr));
    EXPECT_EQ(1, RAIDIsDetected("/dev/md2"));
    // A well-formed md path that is not in the state gives 0, while /dev/sda is no array path at
    // all and gives -1.
    EXPECT_EQ(0, RAIDIsDetected("/dev/md3"));
    EXPECT_EQ(-1, RAIDIsDetected("/dev/sda"));
    EXPECT_EQ(-1, RAIDIsDetected(nullptr));
    SetStorage(R"({"spaces": {"/dev/vg1": {"type": 4, "disk_compatibility": "all"}},
                  "raids": {"/dev/md2": []}})");
    EXPECT_EQ(-1, QUELSpacePoolDiskCompatibleGet(&pool));
    EXPECT_EQ(-1, RAIDIsDetected("/dev/md2"));
}

TEST_F(StorageTest, ASpacesSystemStatusIsSoundOnlyWhenItIsOne) {
    SetStorage(R"({"spaces": {
        "/dev/vg1/volume_1": {"type": 1},
        "/dev/vg1/volume_2": {"type": 1, "system_status": 1},
        "/dev/vg1/volume_3": {"type": 1, "system_status": 0},
        "/dev/vg1/volume_4": {"type": 2, "system_status": 7}}})");
    struct Case {
        const char* path;
        int result;
        unsigned error;  // the platform error of a -1
    };
    // A missing status counts as 1. The value 7 gives 0 just as 0 does, so the check is for
    // equality with 1, not for non-zero.
    const Case cases[] = {
        {"/dev/vg1/volume_1", 1, 0},
        {"/dev/vg1/volume_2", 1, 0},
        {"/dev/vg1/volume_3", 0, 0},
        {"/dev/vg1/volume_4", 0, 0},
        {"/dev/vg9", -1, static_cast<unsigned>(QUEL_STORAGE_ERR_NOT_FOUND)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const SPACE_INFO space = Space(c.path);
        ResetError();
        EXPECT_EQ(c.result, QUELSpaceCheckSystemStatus(&space));
        // The zeros in the other rows are fillers, so the error code is compared on failure only.
        if (c.result == -1) {
            EXPECT_EQ(c.error, QLIBCErrGet());
        }
    }
    ResetError();
    EXPECT_EQ(-1, QUELSpaceCheckSystemStatus(nullptr));
    EXPECT_EQ(static_cast<unsigned>(QLIBC_ERR_INVALID), QLIBCErrGet());
    // A status of another type, or a state that cannot be read, is not taken for sound.
    const SPACE_INFO one = Space("/dev/vg1/volume_1");
    for (const char* text : {R"({"spaces": {"/dev/vg1/volume_1": {"system_status": "ok"}}})",
                             R"({"spaces": {"/dev/vg1/volume_1": {"system_status": -1}}})",
                             R"({"spaces": {"/dev/vg1/volume_1": 1}})", "{"}) {
        SCOPED_TRACE(text);
        SetStorage(text);
        ResetError();
        EXPECT_EQ(-1, QUELSpaceCheckSystemStatus(&one));
        // This code sets unreadable state apart from an unknown space and from a null argument,
        // which have their own codes above.
        EXPECT_EQ(static_cast<unsigned>(QLIBC_ERR_FILE), QLIBCErrGet());
    }
}

}  // namespace
