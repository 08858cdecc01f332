// Storage library stand-in: the metadata of spaces, set, read and removed, and the records that
// are refused because the state document could not hold them as they are.
#include <gtest/gtest.h>

#include <string.h>

#include <string>

#include <quelplatform/qlibc.h>
#include <quelplatform/storage.h>

#include "storage_support.h"

using quelha_test::StorageTest;

namespace {

// Drives the metadata of a space through set, get and remove, and then through the calls that must
// fail. A set is accepted only for a space the state document lists, so the tests write this
// one-space document first. Get answers 1 with a record the caller must free, 0 with a null
// pointer when there is none, and -1 on failure. Sets and removes that succeed are journalled,
// while a refused set leaves both the document and the journal as they were.
const char kSpaces[] = R"({"spaces": {"/dev/vg1/volume_1": {"pool_path": "/dev/vg1", "type": 1}}})";

// The record is zeroed and one byte less than the field is copied, so a path that is too long is
// cut but still ends in a zero byte.
SPACE_INFO Space(const char* path) {
    SPACE_INFO space;
    memset(&space, 0, sizeof(space));
    strncpy(space.szPath, path, sizeof(space.szPath) - 1);
    return space;
}

SPACE_META Meta(const char* reuse, const char* description) {
    SPACE_META meta;
    memset(&meta, 0, sizeof(meta));
    // This path differs from the space's on purpose: the record read back later carries the path
    // of the space it was set for, not this one.
    strncpy(meta.szPath, "/ignored", sizeof(meta.szPath) - 1);
    strncpy(meta.szReuseSpaceID, reuse, sizeof(meta.szReuseSpaceID) - 1);
    strncpy(meta.szDescription, description, sizeof(meta.szDescription) - 1);
    return meta;
}

TEST_F(StorageTest, MetadataIsSetReadAndRemoved) {
    SetStorage(kSpaces);
    // A pointer that is not null shows that Get clears it itself when it finds nothing.
    SPACE_META* meta = reinterpret_cast<SPACE_META*>(1);
    EXPECT_EQ(0, QUELSpaceMetaGet("/dev/vg1/volume_1", &meta));
    EXPECT_EQ(nullptr, meta);

    const SPACE_INFO space = Space("/dev/vg1/volume_1");
    // The longest description the field holds, with text beyond ASCII.
    std::string description = "Caf\xc3\xa9 ";
    // Sizes count bytes, not characters: the accented letter takes two, so the start is 6 bytes
    // long and the padding is the field size less 7, which leaves one byte for the terminator.
    description += std::string(sizeof(SPACE_META::szDescription) - 1 - description.size(), 'd');
    const SPACE_META set = Meta("reuse_1", description.c_str());
    ASSERT_EQ(0, QUELSpaceMetaSet(&space, &set));
    ASSERT_EQ(1, QUELSpaceMetaGet("/dev/vg1/volume_1", &meta));
    ASSERT_NE(nullptr, meta);
    EXPECT_STREQ("/dev/vg1/volume_1", meta->szPath);
    EXPECT_STREQ("reuse_1", meta->szReuseSpaceID);
    EXPECT_EQ(description, meta->szDescription);
    // The record belongs to the caller and has to go before meta is used for the next Get.
    QUELSpaceMetaFree(meta);

    ASSERT_EQ(0, QUELSpaceMetaRemove("/dev/vg1/volume_1"));
    EXPECT_EQ(0, QUELSpaceMetaGet("/dev/vg1/volume_1", &meta));
    // Removing what is not there counts as removed.
    EXPECT_EQ(0, QUELSpaceMetaRemove("/dev/vg1/volume_1"));

    const std::vector<Json::Value> journal = Journal();
    // One set and two removes; the Gets leave no entry. The second remove is journalled too, with
    // "removed" false, although it found nothing.
    ASSERT_EQ(3u, journal.size());
    EXPECT_EQ("QUELSpaceMetaSet", journal[0]["call"].asString());
    EXPECT_EQ("reuse_1", journal[0]["reuse_space_id"].asString());
    EXPECT_EQ(description, journal[0]["description"].asString());
    EXPECT_EQ("QUELSpaceMetaRemove", journal[1]["call"].asString());
    EXPECT_TRUE(journal[1]["removed"].asBool());
    EXPECT_FALSE(journal[2]["removed"].asBool());
}

TEST_F(StorageTest, MetadataRefusals) {
    SetStorage(kSpaces);
    const std::string before = node().ReadFile(kStorage);
    const SPACE_INFO space = Space("/dev/vg1/volume_1");
    const SPACE_INFO unknown = Space("/dev/vg1/volume_2");
    const SPACE_META good = Meta("r", "d");
    SPACE_META unterminated = Meta("r", "d");
    // Overwrites the whole field, including the zero byte that Meta left at its end.
    memset(unterminated.szDescription, 'd', sizeof(unterminated.szDescription));
    // In UTF-8 the byte E9 opens a sequence of three bytes, and here the text ends after it.
    const SPACE_META notUtf8 = Meta("r", "caf\xe9");
    // C0 AF would spell a slash in two bytes, a form UTF-8 forbids because one byte is enough.
    const SPACE_META badReuse = Meta("\xc0\xaf", "d");
    struct Case {
        const char* what;
        const SPACE_INFO* space;
        const SPACE_META* meta;
        unsigned error;
    };
    const Case cases[] = {
        {"no space", nullptr, &good, QLIBC_ERR_INVALID},
        {"no record", &space, nullptr, QLIBC_ERR_INVALID},
        {"no terminator", &space, &unterminated, QLIBC_ERR_INVALID},
        {"Latin-1 text", &space, &notUtf8, QLIBC_ERR_INVALID},
        {"overlong form", &space, &badReuse, QLIBC_ERR_INVALID},
        {"unknown space", &unknown, &good, QUEL_STORAGE_ERR_NOT_FOUND},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Without the reset, an error left by the case before could pass for this one's.
        ResetError();
        EXPECT_EQ(-1, QUELSpaceMetaSet(c.space, c.meta));
        EXPECT_EQ(c.error, QLIBCErrGet());
    }
    EXPECT_EQ(before, node().ReadFile(kStorage));
    EXPECT_TRUE(Journal().empty());

    SPACE_META* meta = nullptr;
    EXPECT_EQ(-1, QUELSpaceMetaGet(nullptr, &meta));
    EXPECT_EQ(-1, QUELSpaceMetaGet("/dev/vg1/volume_1", nullptr));
    EXPECT_EQ(-1, QUELSpaceMetaRemove(nullptr));
    // A description that is a number makes the stored record unreadable, which is reported as a
    // failure and not as "no metadata".
    SetStorage(R"({"space_meta": {"/dev/vg1/volume_1": {"description": 7}}})");
    ResetError();
    EXPECT_EQ(-1, QUELSpaceMetaGet("/dev/vg1/volume_1", &meta));
    EXPECT_EQ(static_cast<unsigned>(QLIBC_ERR_FILE), QLIBCErrGet());
    EXPECT_EQ(nullptr, meta);
}

TEST(StorageMetaTest, ANewRecordIsAllZero) {
    SPACE_META* meta = QUELSpaceMetaAlloc();
    ASSERT_NE(nullptr, meta);
    const SPACE_META zero = {};
    // Compares the raw bytes, so a field added to the record later is covered without a change
    // here.
    EXPECT_EQ(0, memcmp(meta, &zero, sizeof(zero)));
    QUELSpaceMetaFree(meta);
    QUELSpaceMetaFree(nullptr);
}

}  // namespace
