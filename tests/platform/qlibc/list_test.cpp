// String lists of the platform core library.
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include <quelplatform/qlibc.h>

namespace {

// Checks the basic life of a string list: allocation, pushing past the first room, reading by
// index, emptying and freeing. Entries reads a list back through the count and get calls, so the
// tests can compare it with a plain vector. Pushing takes the address of the list pointer, while
// reading and emptying take the pointer itself. Each test makes its own list and frees it at the
// end.
std::vector<std::string> Entries(const QLIBSZLIST* list) {
    std::vector<std::string> out;
    for (int i = 0; i < QLIBCSzListCount(list); ++i) {
        const char* text = QLIBCSzListGet(list, i);
        EXPECT_NE(nullptr, text) << i;
        // EXPECT_NE does not end the test, and a std::string must not be built from a null
        // pointer, so a placeholder is stored instead.
        out.push_back(text != nullptr ? text : "<null>");
    }
    return out;
}

TEST(SzListTest, AllocNeedsRoomForOneEntry) {
    EXPECT_EQ(nullptr, QLIBCSzListAlloc(0));
    EXPECT_EQ(QLIBC_ERR_INVALID, QLIBCErrGet());
    EXPECT_EQ(nullptr, QLIBCSzListAlloc(-5));

    PQLIBSZLIST list = QLIBCSzListAlloc(1);
    ASSERT_NE(nullptr, list);
    EXPECT_EQ(0, list->count);
    EXPECT_EQ(0, QLIBCSzListCount(list));
    QLIBCSzListFree(list);
}

TEST(SzListTest, PushedTextsAreCopiesKeptInOrderBeyondTheFirstRoom) {
    PQLIBSZLIST list = QLIBCSzListAlloc(1);
    ASSERT_NE(nullptr, list);
    std::vector<std::string> expected;
    char buffer[32];
    for (int i = 0; i < 1500; ++i) {
        snprintf(buffer, sizeof(buffer), "/dev/sd%d", i);
        ASSERT_EQ(0, QLIBCSzListPush(&list, buffer));
        expected.push_back(buffer);
    }
    // The caller's buffer was reused for every push: each entry is the list's own copy.
    strcpy(buffer, "changed");
    EXPECT_EQ(1500, list->count);
    EXPECT_EQ(expected, Entries(list));
    QLIBCSzListFree(list);
}

TEST(SzListTest, GetOutsideTheEntriesIsNull) {
    PQLIBSZLIST list = QLIBCSzListAlloc(8);
    ASSERT_NE(nullptr, list);
    ASSERT_EQ(0, QLIBCSzListPush(&list, "a"));
    ASSERT_EQ(0, QLIBCSzListPush(&list, ""));

    EXPECT_STREQ("a", QLIBCSzListGet(list, 0));
    EXPECT_STREQ("", QLIBCSzListGet(list, 1));
    EXPECT_EQ(nullptr, QLIBCSzListGet(list, 2));
    // Index 7 lies within the room of 8 but past the two entries: the count is the bound, not the
    // room.
    EXPECT_EQ(nullptr, QLIBCSzListGet(list, 7));
    EXPECT_EQ(nullptr, QLIBCSzListGet(list, -1));
    EXPECT_EQ(nullptr, QLIBCSzListGet(nullptr, 0));
    QLIBCSzListFree(list);
}

TEST(SzListTest, RemoveAllEmptiesTheListForReuse) {
    PQLIBSZLIST list = QLIBCSzListAlloc(2);
    ASSERT_NE(nullptr, list);
    for (const char* text : {"x", "y", "z"}) {
        ASSERT_EQ(0, QLIBCSzListPush(&list, text));
    }

    EXPECT_EQ(0, QLIBCSzListRemoveAll(list));
    EXPECT_EQ(0, QLIBCSzListCount(list));
    EXPECT_EQ(nullptr, QLIBCSzListGet(list, 0));

    ASSERT_EQ(0, QLIBCSzListPush(&list, "w"));
    EXPECT_EQ(std::vector<std::string>{"w"}, Entries(list));
    QLIBCSzListFree(list);
}

TEST(SzListTest, NullArgumentsAreRefused) {
    PQLIBSZLIST list = QLIBCSzListAlloc(2);
    ASSERT_NE(nullptr, list);
    PQLIBSZLIST none = nullptr;

    EXPECT_EQ(-1, QLIBCSzListPush(&list, nullptr));
    EXPECT_EQ(-1, QLIBCSzListPush(nullptr, "a"));
    // The null here is the list that the argument points to; in the check above the argument
    // itself is null.
    EXPECT_EQ(-1, QLIBCSzListPush(&none, "a"));
    EXPECT_EQ(-1, QLIBCSzListCount(nullptr));
    EXPECT_EQ(-1, QLIBCSzListRemoveAll(nullptr));
    EXPECT_EQ(0, QLIBCSzListCount(list));
    QLIBCSzListFree(nullptr);
    QLIBCSzListFree(list);
}

TEST(SzListTest, AListWhoseMembersWereOverwrittenIsRefused) {
    PQLIBSZLIST list = QLIBCSzListAlloc(2);
    ASSERT_NE(nullptr, list);
    ASSERT_EQ(0, QLIBCSzListPush(&list, "a"));
    const int count = list->count;

    list->count = 5;  // more entries than room
    // Index 3 is below the forged count of 5, so a check against the count alone would let it
    // through.
    EXPECT_EQ(nullptr, QLIBCSzListGet(list, 3));
    EXPECT_EQ(-1, QLIBCSzListCount(list));
    EXPECT_EQ(-1, QLIBCSzListPush(&list, "b"));

    // The true count goes back before the list is read and freed. The comparison then shows that
    // the refused push of b left no trace.
    list->count = count;
    EXPECT_EQ(std::vector<std::string>{"a"}, Entries(list));
    QLIBCSzListFree(list);
}

}  // namespace
