// Storage library stand-in: the storage manager's current record of a space and the identifiers
// under which the user interface shows spaces.
#include <gtest/gtest.h>

#include <string.h>

#include <string>

#include <quelplatform/storage.h>

#include "storage_support.h"

using QUEL::KWS::STORAGE_MANAGER::StorageUtil;
using quelha_test::StorageTest;

namespace {

// Turns a space's type and pool path into the identifier the interface shows, and looks up a
// space's record by its path. The type selects a word, with "space" for a type that has none, and
// the digits at the very end of the path follow after an underscore, so a LUN on "/dev/vg12"
// becomes "iscsi_12". One overload takes the two values, the other a whole record. The record
// lookup answers from the state document, so SetStorage has to run before it.
TEST(StorageUiIdTest, KindAndTheNumberOfThePool) {
    struct Case {
        unsigned type;
        const char* pool;
        const char* id;
    };
    const Case cases[] = {
        {QUEL_SPACE_TYPE_VOLUME, "/dev/vg1", "volume_1"},
        {QUEL_SPACE_TYPE_LUN, "/dev/vg12", "iscsi_12"},
        {QUEL_SPACE_TYPE_POOL, "/dev/vg3", "pool_3"},
        {QUEL_SPACE_TYPE_SSD, "/dev/md4", "ssd_4"},
        {QUEL_SPACE_TYPE_UNUSED_RAID, "/dev/md5", "unused_5"},
        {3, "/dev/vg1", "space_1"},
        {QUEL_SPACE_TYPE_VOLUME, "/dev/vg", "volume"},
        {QUEL_SPACE_TYPE_VOLUME, "", "volume"},
        {QUEL_SPACE_TYPE_VOLUME, "/dev/vg1/", "volume"},
        {QUEL_SPACE_TYPE_VOLUME, "vg7", "volume_7"},
    };
    // A path that ends in anything but a digit gives the bare word, which is why "/dev/vg1/"
    // yields "volume" although it holds a number.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pool);
        EXPECT_EQ(c.id, StorageUtil::ToUISpaceID(c.type, c.pool));
    }
    SPACE_INFO space;
    memset(&space, 0, sizeof(space));
    space.spaceType = QUEL_SPACE_TYPE_LUN;
    strcpy(space.szPoolPath, "/dev/vg2");
    EXPECT_EQ("iscsi_2", QUEL::KWS::STORAGE_WEBUTILS::Volume::ToUISpaceID(&space));
    // A pool path that fills its field without a terminator is read to the field's end.
    memset(space.szPoolPath, '9', sizeof(space.szPoolPath));
    // The field now holds nothing but nines, so its whole length is the number.
    EXPECT_EQ("iscsi_" + std::string(sizeof(space.szPoolPath), '9'),
              QUEL::KWS::STORAGE_WEBUTILS::Volume::ToUISpaceID(&space));
    EXPECT_EQ("", QUEL::KWS::STORAGE_WEBUTILS::Volume::ToUISpaceID(nullptr));
}

TEST_F(StorageTest, TheCurrentRecordOfASpace) {
    SetStorage(kNode);
    QUEL::KWS::STORAGE_MANAGER::SpaceInfoPtr current =
        QUEL::KWS::STORAGE_MANAGER::Space(std::string("/dev/vg1/volume_1")).GetCurrent();
    ASSERT_TRUE(current);
    EXPECT_STREQ("/share/Volume1", current->szReferencePath);
    ASSERT_NE(nullptr, current->raidList);
    EXPECT_STREQ("/dev/md2", current->raidList->szPath);
    EXPECT_FALSE(QUEL::KWS::STORAGE_MANAGER::Space(std::string("/dev/vg9")).GetCurrent());
    EXPECT_FALSE(QUEL::KWS::STORAGE_MANAGER::Space(31).GetCurrent());
    SetStorage("[]");
    // The same path was found above; a document that is an array instead of an object leaves
    // GetCurrent with an empty pointer.
    EXPECT_FALSE(QUEL::KWS::STORAGE_MANAGER::Space(std::string("/dev/vg1/volume_1")).GetCurrent());
}

}  // namespace
