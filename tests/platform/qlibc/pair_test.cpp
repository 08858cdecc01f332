// Core library stand-in: a table written as a whole pair file and read back.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <quelplatform/qlibc.h>

#include "node_root.h"

namespace {

// Writes a hash table of strings to a file as key=value lines and reads such files back into a
// table. Table builds the input and Items lists a table's content by index, so comparisons cover
// the order of the keys as well as their values. The tests run under a node root: the library gets
// the plain path, while direct access to the file goes through node(). Hash owns each table and
// frees it when it goes out of scope.
class PairTest : public quelha_test::NodeRootTest {
  protected:
    static constexpr const char* kFile = "/tmp/ha/pairs";
    struct Free {
        void operator()(QLIBC_SZHASH* h) const { QLIBCSzHashFree(h); }
    };
    using Hash = std::unique_ptr<QLIBC_SZHASH, Free>;
    static Hash Table(std::initializer_list<std::pair<const char*, const char*>> items,
                      int size = 16) {
        Hash hash(QLIBCSzHashAlloc(size));
        for (const auto& item : items) {
            EXPECT_EQ(0, QLIBCSzHashSetValue(hash.get(), item.first, item.second));
        }
        return hash;
    }
    static std::vector<std::pair<std::string, std::string>> Items(const QLIBC_SZHASH* hash) {
        std::vector<std::pair<std::string, std::string>> out;
        for (int i = 0; i < QLIBCSzHashCount(hash); ++i) {
            const char* key = nullptr;
            const char* value = nullptr;
            EXPECT_EQ(0, QLIBCSzHashGetItem(hash, i, &key, &value));
            out.emplace_back(key, value);
        }
        return out;
    }
};

TEST_F(PairTest, WritesTheTableWholeInEitherLineForm) {
    node().MakeDir("/tmp/ha");
    Hash set = Table({{"b", "2"}, {"a", "one = two"}, {"empty", ""}});
    ASSERT_EQ(0, QLIBCFileSetPair(kFile, set.get(), "\t%s=%s\n"));
    EXPECT_EQ("\tb=2\n\ta=one = two\n\tempty=\n", node().ReadFile(kFile));
    // The temporary table lives until the end of the full expression, so the pointer from get()
    // stays valid during the call. The second write replaces the file whole: none of the earlier
    // three keys remain.
    ASSERT_EQ(0, QLIBCFileSetPair(kFile, Table({{"c", "3"}}).get(), "%s=%s\n"));
    EXPECT_EQ("c=3\n", node().ReadFile(kFile));
    // A table without items is valid input and leaves an empty file.
    ASSERT_EQ(0, QLIBCFileSetPair(kFile, Table({}).get(), "%s=%s\n"));
    EXPECT_EQ("", node().ReadFile(kFile));
}

TEST_F(PairTest, KeepsTheModeOfAnExistingFile) {
    node().WriteFile(kFile, "old=1\n", 0600);
    ASSERT_EQ(0, QLIBCFileSetPair(kFile, Table({{"new", "2"}}).get(), "%s=%s\n"));
    struct stat st;
    ASSERT_EQ(0, stat(node().Path(kFile).c_str(), &st));
    EXPECT_EQ(0600u, st.st_mode & 07777);
}

TEST_F(PairTest, RefusesWhatCouldAddAKeyAndLeavesTheFile) {
    node().WriteFile(kFile, "kept=1\n");
    struct Case {
        const char* key;
        const char* value;
        const char* format;
    };
    // A key with '=' would be split at the wrong place when read back, and a line break in a key
    // or value would start another line: "1\nx=2" would add the key x. The last two formats are
    // refused because one lacks the '=' and the other the closing newline.
    const Case cases[] = {
        {"a=b", "1", "%s=%s\n"},    {"a\nb", "1", "%s=%s\n"},  {"a\rb", "1", "%s=%s\n"},
        {"a", "1\nx=2", "%s=%s\n"}, {"a", "1\r", "\t%s=%s\n"}, {"a", "1", "%s: %s\n"},
        {"a", "1", "%s=%s"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.key) + " / " + c.value + " / " + c.format);
        Hash hash(QLIBCSzHashAlloc(4));
        // The table itself accepts these texts; it is the file write that refuses them.
        ASSERT_EQ(0, QLIBCSzHashSetValue(hash.get(), c.key, c.value));
        EXPECT_EQ(-1, QLIBCFileSetPair(kFile, hash.get(), c.format));
        EXPECT_EQ(QLIBC_ERR_INVALID, QLIBCErrGet());
        EXPECT_EQ("kept=1\n", node().ReadFile(kFile));
    }
    EXPECT_EQ(-1, QLIBCFileSetPair(nullptr, Table({}).get(), "%s=%s\n"));
    EXPECT_EQ(-1, QLIBCFileSetPair("relative", Table({}).get(), "%s=%s\n"));
    EXPECT_EQ(-1, QLIBCFileSetPair(kFile, nullptr, "%s=%s\n"));
    EXPECT_EQ(-1, QLIBCFileSetPair(kFile, Table({}).get(), nullptr));
}

TEST_F(PairTest, MissingFolderIsAFileError) {
    // The folder is not created on the way, which is why other tests call MakeDir before their
    // first write.
    EXPECT_EQ(-1, QLIBCFileSetPair("/no/such/dir/pairs", Table({{"a", "1"}}).get(), "%s=%s\n"));
    EXPECT_EQ(QLIBC_ERR_FILE, QLIBCErrGet());
}

TEST_F(PairTest, ReadsPairLinesOnly) {
    node().WriteFile(kFile,
                     "\ta=1\n"
                     "  b = two=2\r\n"
                     "[section]\n"
                     "no pair here\n"
                     "=nokey\n"
                     "\n"
                     "a=again\n"
                     "c=");
    Hash hash(QLIBCSzHashAlloc(16));
    // Four lines are counted but only three keys result, since the second a replaces the first
    // one's value and keeps its place.
    EXPECT_EQ(4, QLIBCFileGetPair(kFile, hash.get()));
    // A line is split at its first '='. Blanks before the key and the carriage return are dropped,
    // while those around the '=' stay, giving "b " and " two=2". The last line counts without a
    // newline, with an empty value.
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"a", "again"}, {"b ", " two=2"}, {"c", ""}};
    EXPECT_EQ(expected, Items(hash.get()));
}

TEST_F(PairTest, RoundTrip) {
    node().MakeDir("/tmp/ha");
    // Blanks at either end of a value and further '=' signs must come back unchanged.
    Hash set = Table({{"x", " lead"}, {"y", "tail "}, {"z", "a=b=c"}});
    ASSERT_EQ(0, QLIBCFileSetPair(kFile, set.get(), "\t%s=%s\n"));
    Hash got(QLIBCSzHashAlloc(16));
    EXPECT_EQ(3, QLIBCFileGetPair(kFile, got.get()));
    EXPECT_EQ(Items(set.get()), Items(got.get()));
}

TEST_F(PairTest, ReadFailures) {
    Hash hash(QLIBCSzHashAlloc(2));
    EXPECT_EQ(-1, QLIBCFileGetPair(kFile, hash.get()));
    EXPECT_EQ(QLIBC_ERR_FILE, QLIBCErrGet());
    // One byte more than 1 MiB is refused as a file error, although the content has no pair in it.
    node().WriteFile(kFile, std::string(1024 * 1024 + 1, 'a'));
    EXPECT_EQ(-1, QLIBCFileGetPair(kFile, hash.get()));
    EXPECT_EQ(QLIBC_ERR_FILE, QLIBCErrGet());
    node().WriteFile(kFile, "a=1\nb=2\nc=3\n");
    // The table was made for two items, so the third key does not fit and the whole call fails.
    EXPECT_EQ(-1, QLIBCFileGetPair(kFile, hash.get()));
    EXPECT_EQ(QLIBC_ERR_INVALID, QLIBCErrGet());
    // A NUL would cut a key or value short: such lines are no pairs.
    const char withNul[] = "a=1\nb=x\0y\nc\0d=3\n";
    // The length is given because a std::string built from the bare array would end at the first
    // NUL; the 1 taken off is the literal's own terminator.
    node().WriteFile(kFile, std::string(withNul, sizeof(withNul) - 1));
    Hash wide(QLIBCSzHashAlloc(8));
    EXPECT_EQ(1, QLIBCFileGetPair(kFile, wide.get()));
    EXPECT_STREQ("1", QLIBCSzHashGetValue(wide.get(), "a"));
    EXPECT_EQ(-1, QLIBCFileGetPair(nullptr, wide.get()));
    EXPECT_EQ(-1, QLIBCFileGetPair(kFile, nullptr));
    node().WriteFile(kFile, "");
    EXPECT_EQ(0, QLIBCFileGetPair(kFile, wide.get()));
}

}  // namespace
