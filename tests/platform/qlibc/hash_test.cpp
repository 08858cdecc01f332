// String hashes of the platform core library.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <quelplatform/qlibc.h>

namespace {

// Checks a table of string pairs with a fixed capacity that keeps its keys in the order they were
// first set. Items reads it out through the count and the index, so a test can compare content and
// order in one step. A table comes from the alloc call and is given back with the free call at the
// end of each test. The pointers handed out point into the table, so they are copied into strings
// here.
std::vector<std::pair<std::string, std::string>> Items(const QLIBC_SZHASH* hash) {
    std::vector<std::pair<std::string, std::string>> items;
    int count = QLIBCSzHashCount(hash);
    for (int i = 0; i < count; ++i) {
        const char* key = nullptr;
        const char* value = nullptr;
        EXPECT_EQ(QLIBCSzHashGetItem(hash, i, &key, &value), 0);
        items.emplace_back(key, value);
    }
    return items;
}

TEST(SzHashTest, SetsGetsAndKeepsTheFirstOrder) {
    QLIBC_SZHASH* hash = QLIBCSzHashAlloc(1024);
    ASSERT_NE(hash, nullptr);
    EXPECT_EQ(QLIBCSzHashCount(hash), 0);
    EXPECT_EQ(QLIBCSzHashSetValue(hash, "b", "1"), 0);
    EXPECT_EQ(QLIBCSzHashSetValue(hash, "a", ""), 0);
    EXPECT_EQ(QLIBCSzHashSetValue(hash, "c", "3"), 0);
    EXPECT_STREQ(QLIBCSzHashGetValue(hash, "b"), "1");
    EXPECT_STREQ(QLIBCSzHashGetValue(hash, "a"), "");
    // An absent key gives null, whereas the key "a", set to an empty value, gives "".
    EXPECT_EQ(QLIBCSzHashGetValue(hash, "d"), nullptr);
    // Setting a key again replaces its value in place.
    EXPECT_EQ(QLIBCSzHashSetValue(hash, "b", "2"), 0);
    EXPECT_EQ(QLIBCSzHashCount(hash), 3);
    // "b" stays first although it was set again last; only its value changed.
    std::vector<std::pair<std::string, std::string>> expected = {{"b", "2"}, {"a", ""}, {"c", "3"}};
    EXPECT_EQ(Items(hash), expected);
    QLIBCSzHashFree(hash);
}

TEST(SzHashTest, ValuesStayValidWhileOtherKeysAreAdded) {
    // Room for the 4001 keys set below, so that none is refused for lack of space.
    QLIBC_SZHASH* hash = QLIBCSzHashAlloc(5000);
    ASSERT_NE(hash, nullptr);
    ASSERT_EQ(QLIBCSzHashSetValue(hash, "first", "short"), 0);
    const char* first = QLIBCSzHashGetValue(hash, "first");
    for (int i = 0; i < 4000; ++i) {
        ASSERT_EQ(QLIBCSzHashSetValue(hash, ("k" + std::to_string(i)).c_str(), "v"), 0);
    }
    EXPECT_STREQ(first, "short");
    // The very same pointer comes back, so adding thousands of keys has not moved the stored
    // value.
    EXPECT_EQ(QLIBCSzHashGetValue(hash, "first"), first);
    QLIBCSzHashFree(hash);
}

TEST(SzHashTest, FullTableRefusesNewKeysOnly) {
    QLIBC_SZHASH* hash = QLIBCSzHashAlloc(2);
    ASSERT_NE(hash, nullptr);
    EXPECT_EQ(QLIBCSzHashSetValue(hash, "a", "1"), 0);
    EXPECT_EQ(QLIBCSzHashSetValue(hash, "b", "2"), 0);
    EXPECT_EQ(QLIBCSzHashSetValue(hash, "c", "3"), -1);
    EXPECT_EQ(QLIBCErrGet(), QLIBC_ERR_INVALID);
    // The limit counts keys, not calls: a full table still takes a new value for a key it has.
    EXPECT_EQ(QLIBCSzHashSetValue(hash, "a", "9"), 0);
    EXPECT_STREQ(QLIBCSzHashGetValue(hash, "a"), "9");
    EXPECT_EQ(QLIBCSzHashGetValue(hash, "c"), nullptr);
    EXPECT_EQ(QLIBCSzHashCount(hash), 2);
    QLIBCSzHashFree(hash);
}

TEST(SzHashTest, BadArguments) {
    EXPECT_EQ(QLIBCSzHashAlloc(0), nullptr);
    EXPECT_EQ(QLIBCSzHashAlloc(-5), nullptr);
    QLIBC_SZHASH* hash = QLIBCSzHashAlloc(4);
    ASSERT_NE(hash, nullptr);
    EXPECT_EQ(QLIBCSzHashSetValue(nullptr, "a", "1"), -1);
    EXPECT_EQ(QLIBCSzHashSetValue(hash, nullptr, "1"), -1);
    EXPECT_EQ(QLIBCSzHashSetValue(hash, "a", nullptr), -1);
    EXPECT_EQ(QLIBCSzHashSetValue(hash, "", "1"), -1);
    EXPECT_EQ(QLIBCSzHashGetValue(nullptr, "a"), nullptr);
    EXPECT_EQ(QLIBCSzHashGetValue(hash, nullptr), nullptr);
    // Null gives -1, to tell it from an empty table's 0.
    EXPECT_EQ(QLIBCSzHashCount(nullptr), -1);
    const char* key = nullptr;
    const char* value = nullptr;
    // The table is still empty, so index 0 is already past the end.
    EXPECT_EQ(QLIBCSzHashGetItem(hash, 0, &key, &value), -1);
    ASSERT_EQ(QLIBCSzHashSetValue(hash, "a", "1"), 0);
    EXPECT_EQ(QLIBCSzHashGetItem(hash, -1, &key, &value), -1);
    // With one item, 0 is the only valid index.
    EXPECT_EQ(QLIBCSzHashGetItem(hash, 1, &key, &value), -1);
    EXPECT_EQ(QLIBCSzHashGetItem(hash, 0, nullptr, &value), -1);
    EXPECT_EQ(QLIBCSzHashGetItem(nullptr, 0, &key, &value), -1);
    // Only the one valid pair was stored; the refused calls left nothing behind.
    EXPECT_EQ(QLIBCSzHashCount(hash), 1);
    QLIBCSzHashFree(hash);
    // Freeing null is allowed and does nothing the test could notice.
    QLIBCSzHashFree(nullptr);
}

}  // namespace
