// String lists of the platform core library: one entry taken out.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <quelplatform/qlibc.h>

namespace {

// Removes entries by index from a four-entry list and compares what is left after each step. Texts
// copies the list into a vector, so a single comparison covers count, order and content. Each
// removal works on the result of the one before, so an index refers to the list as already
// shortened.
std::vector<std::string> Texts(const QLIBSZLIST* list) {
    std::vector<std::string> texts;
    for (int i = 0; i < QLIBCSzListCount(list); ++i) {
        texts.push_back(QLIBCSzListGet(list, i));
    }
    return texts;
}

TEST(SzListRemoveTest, EntriesAfterTheRemovedOneMoveUp) {
    PQLIBSZLIST list = QLIBCSzListAlloc(2);
    ASSERT_NE(nullptr, list);
    for (const char* text : {"a", "b", "c", "d"}) {
        ASSERT_EQ(0, QLIBCSzListPush(&list, text));
    }
    EXPECT_EQ(0, QLIBCSzListRemove(list, 1));
    EXPECT_EQ((std::vector<std::string>{"a", "c", "d"}), Texts(list));
    // Index 2 is the last entry by now, d in a, c, d, so nothing behind it has to move up.
    EXPECT_EQ(0, QLIBCSzListRemove(list, 2));
    EXPECT_EQ((std::vector<std::string>{"a", "c"}), Texts(list));
    EXPECT_EQ(0, QLIBCSzListRemove(list, 0));
    EXPECT_EQ(std::vector<std::string>{"c"}, Texts(list));
    // Out of range: nothing changes.
    EXPECT_EQ(-1, QLIBCSzListRemove(list, 1));
    EXPECT_EQ(-1, QLIBCSzListRemove(list, -1));
    EXPECT_EQ(-1, QLIBCSzListRemove(nullptr, 0));
    EXPECT_EQ(std::vector<std::string>{"c"}, Texts(list));
    EXPECT_EQ(0, QLIBCSzListRemove(list, 0));
    EXPECT_EQ(0, QLIBCSzListCount(list));
    EXPECT_EQ(nullptr, QLIBCSzListGet(list, 0));
    // The list takes entries again.
    EXPECT_EQ(0, QLIBCSzListPush(&list, "e"));
    EXPECT_EQ(std::vector<std::string>{"e"}, Texts(list));
    QLIBCSzListFree(list);
}

}  // namespace
