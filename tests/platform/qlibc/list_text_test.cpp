// String lists of the platform core library as texts: sort, join into a buffer, split.
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include <quelplatform/qlibc.h>

namespace {

// Covers the calls that treat a string list as text: sorting it, joining it into a caller's buffer
// and splitting a text into it. Make builds the input list and Entries reads the outcome back as a
// vector, so that order and repeats are compared too. Lists from Make belong to the test, which
// frees them.
std::vector<std::string> Entries(const QLIBSZLIST* list) {
    std::vector<std::string> out;
    for (int i = 0; i < QLIBCSzListCount(list); ++i) {
        out.push_back(QLIBCSzListGet(list, i));
    }
    return out;
}

// Starts with room for one entry, so longer inputs also make the list grow. An empty vector gives
// a valid list with no entries, not a null one.
PQLIBSZLIST Make(const std::vector<std::string>& texts) {
    PQLIBSZLIST list = QLIBCSzListAlloc(1);
    for (const std::string& t : texts) {
        EXPECT_EQ(0, QLIBCSzListPush(&list, t.c_str()));
    }
    return list;
}

TEST(SzListTextTest, SortsInByteOrderBothWays) {
    const std::vector<std::string> texts = {"1-3", "1-10", "/dev/md2", "1-1", "", "1-3", "Z"};
    PQLIBSZLIST list = Make(texts);
    ASSERT_EQ(0, QLIBCSzListSortItems(list, QLIBC_SZLIST_SORT_ASCENDING));
    // Bytes decide, not numbers: 1-10 comes before 1-3 because '1' is less than '3', and after
    // 1-1, which is its prefix. The slash sorts before the digits and Z after them. Equal entries
    // are both kept.
    EXPECT_EQ((std::vector<std::string>{"", "/dev/md2", "1-1", "1-10", "1-3", "1-3", "Z"}),
              Entries(list));
    ASSERT_EQ(0, QLIBCSzListSortItems(list, QLIBC_SZLIST_SORT_DESCENDING));
    EXPECT_EQ((std::vector<std::string>{"Z", "1-3", "1-3", "1-10", "1-1", "/dev/md2", ""}),
              Entries(list));
    EXPECT_EQ(-1, QLIBCSzListSortItems(list, 0));
    EXPECT_EQ(QLIBC_ERR_INVALID, QLIBCErrGet());
    EXPECT_EQ(-1, QLIBCSzListSortItems(nullptr, QLIBC_SZLIST_SORT_ASCENDING));
    QLIBCSzListFree(list);
}

TEST(SzListTextTest, JoinsWholeIntoTheBufferOrRefuses) {
    PQLIBSZLIST list = Make({"/dev/vg1/volume_1", "/dev/vg1/volume_2"});
    char buffer[64];
    // Each path has 17 characters, so 17 + 1 + 17 gives 35; the result does not count the
    // terminator.
    EXPECT_EQ(35, QLIBCSzListDump2Str(list, " ", buffer, sizeof(buffer)));
    EXPECT_STREQ("/dev/vg1/volume_1 /dev/vg1/volume_2", buffer);
    // Exactly the room for the text and its terminator.
    EXPECT_EQ(35, QLIBCSzListDump2Str(list, " ", buffer, 36));
    // One byte short: refused whole, the buffer empty, never a cut list.
    strcpy(buffer, "untouched");
    EXPECT_EQ(-1, QLIBCSzListDump2Str(list, " ", buffer, 35));
    EXPECT_EQ(QLIBC_ERR_INVALID, QLIBCErrGet());
    EXPECT_STREQ("", buffer);
    EXPECT_EQ(-1, QLIBCSzListDump2Str(nullptr, " ", buffer, sizeof(buffer)));
    EXPECT_EQ(-1, QLIBCSzListDump2Str(list, nullptr, buffer, sizeof(buffer)));
    EXPECT_EQ(-1, QLIBCSzListDump2Str(list, " ", nullptr, 10));
    QLIBCSzListFree(list);

    PQLIBSZLIST empty = Make({});
    // An empty list still needs one byte, for the terminator.
    EXPECT_EQ(0, QLIBCSzListDump2Str(empty, ", ", buffer, 1));
    EXPECT_STREQ("", buffer);
    QLIBCSzListFree(empty);
}

TEST(SzListTextTest, SplitsAtTheSeparatorsLeavingEmptyPiecesOut) {
    struct Case {
        const char* text;
        const char* separators;
        std::vector<std::string> pieces;
    };
    // The separators are a set of single characters, not one string: with ", " the text "a,b c"
    // splits at the comma and at the blank. Runs of separators, also at either end, yield no empty
    // pieces.
    const Case cases[] = {
        {"1-3 1-2 1-1", " ", {"1-3", "1-2", "1-1"}},
        {"  1-3   1-2 ", " ", {"1-3", "1-2"}},
        {"", " ", {}},
        {"   ", " ", {}},
        {"a,b c", ", ", {"a", "b", "c"}},
        {"one", " ", {"one"}},
    };
    for (const Case& c : cases) {
        // The entry already present shows that the pieces are appended; the returned number counts
        // the new pieces only.
        PQLIBSZLIST list = Make({"kept"});
        EXPECT_EQ(static_cast<int>(c.pieces.size()), QLIBCSzListSplit(&list, c.text, c.separators))
            << c.text;
        std::vector<std::string> expected = {"kept"};
        expected.insert(expected.end(), c.pieces.begin(), c.pieces.end());
        EXPECT_EQ(expected, Entries(list)) << c.text;
        QLIBCSzListFree(list);
    }
    PQLIBSZLIST list = Make({});
    EXPECT_EQ(-1, QLIBCSzListSplit(&list, nullptr, " "));
    EXPECT_EQ(-1, QLIBCSzListSplit(&list, "a b", ""));
    EXPECT_EQ(-1, QLIBCSzListSplit(nullptr, "a b", " "));
    EXPECT_EQ(QLIBC_ERR_INVALID, QLIBCErrGet());
    EXPECT_EQ(0, QLIBCSzListCount(list));
    QLIBCSzListFree(list);
}

}  // namespace
