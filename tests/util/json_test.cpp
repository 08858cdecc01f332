// JSON files, text parsing, first-line reading and the typed getters.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <climits>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <boost/filesystem.hpp>
#include <boost/optional/optional_io.hpp>

#include <quelha/json_value.h>
#include <quelha/util.h>

#include "node_root.h"

namespace J = QUEL::HA::Lib::Util::JSON;
using QUEL::HA::Lib::Util::ConcatJsonArray;
using quelha_test::NodeRootTest;

namespace {

class JsonFileTest : public NodeRootTest {};

TEST_F(JsonFileTest, EmptyObjectIsWrittenAsTwoBracesAndALineFeed) {
    // The result is 1 for success and 0 for failure, not the 0 and -1 of HAFileGetLine.
    EXPECT_EQ(1, HAJson2File("/tmp/ha/empty.json", Json::Value(Json::objectValue)));
    EXPECT_EQ("{}\n", node().ReadFile("/tmp/ha/empty.json"));
}

TEST_F(JsonFileTest, ValueRoundTripsThroughAFile) {
    Json::Value v;
    v["name"] = "node A";
    v["count"] = 3;
    v["list"].append(true);
    // A null inside an array has to survive the round trip as an element, not vanish.
    v["list"].append(Json::Value());
    ASSERT_EQ(1, HAJson2File("/var/lib/ha/doc.json", v));

    std::string text = node().ReadFile("/var/lib/ha/doc.json");
    // One line feed in the whole text means the value is written compactly, on a single line.
    EXPECT_EQ(1, std::count(text.begin(), text.end(), '\n'));
    EXPECT_EQ(v, HAFile2Json("/var/lib/ha/doc.json"));
}

TEST_F(JsonFileTest, RewriteReplacesTheFileWholeAndKeepsItsMode) {
    // The old text is 13 bytes and the new one 10, so writing over it without cutting would leave
    // three stale bytes. The mode 0600 is set here to see whether it survives the rewrite.
    node().WriteFile("/var/lib/ha/secret.json", "{\"old\":true}\n", 0600);
    Json::Value v;
    v["new"] = 1;
    ASSERT_EQ(1, HAJson2File("/var/lib/ha/secret.json", v));

    EXPECT_EQ("{\"new\":1}\n", node().ReadFile("/var/lib/ha/secret.json"));
    struct stat st;
    ASSERT_EQ(0, stat(node().Path("/var/lib/ha/secret.json").c_str(), &st));
    // The mask drops the file type bits and keeps the permissions.
    EXPECT_EQ(0600u, st.st_mode & 0777);
    // No temporary file is left behind.
    int entries = 0;
    for (auto& e : boost::filesystem::directory_iterator(node().Path("/var/lib/ha"))) {
        (void)e;
        ++entries;
    }
    EXPECT_EQ(2, entries);  // secret.json and the sync folder
}

TEST_F(JsonFileTest, FailedWritesGiveZeroAndLeaveWhatWasThere) {
    // The target is a folder: the new text cannot replace it.
    node().MakeDir("/tmp/ha/taken.json");
    EXPECT_EQ(0, HAJson2File("/tmp/ha/taken.json", Json::Value(1)));
    // The failed write must not have removed the folder to make room for the file.
    EXPECT_TRUE(boost::filesystem::is_directory(node().Path("/tmp/ha/taken.json")));
    EXPECT_TRUE(node().LogContains("[HA-ERROR] util/util:"));
    EXPECT_TRUE(node().LogContains("Failed to write to /tmp/ha/taken.json"));

    // Here the parent folder is missing, so the failure comes at opening and has a different
    // message from the one above.
    EXPECT_EQ(0, HAJson2File("/no/such/dir/x.json", Json::Value(1)));
    EXPECT_TRUE(node().LogContains("Failed to open /no/such/dir/x.json"));

    EXPECT_EQ(0, HAJson2File(nullptr, Json::Value(1)));
    EXPECT_TRUE(node().LogContains("Bad parameter"));
}

TEST_F(JsonFileTest, ReadingMissingOrBrokenFilesGivesNull) {
    EXPECT_TRUE(HAFile2Json("/tmp/ha/missing.json").isNull());
    // A missing file is an ordinary case and logs nothing, whereas text that does not parse gives
    // the same null but with an error logged.
    EXPECT_TRUE(node().LogLines().empty());

    node().WriteFile("/tmp/ha/broken.json", "{\"a\": ");
    EXPECT_TRUE(HAFile2Json("/tmp/ha/broken.json").isNull());
    EXPECT_TRUE(node().LogContains("Failed to parse json file /tmp/ha/broken.json: "));

    node().WriteFile("/tmp/ha/empty.json", "");
    EXPECT_TRUE(HAFile2Json("/tmp/ha/empty.json").isNull());

    // A folder cannot be read as a file: null, as for a file that cannot be opened.
    node().MakeDir("/tmp/ha/folder.json");
    // The parse errors from above are still in the log; without clearing it the check for silence
    // would fail.
    node().ClearLog();
    EXPECT_TRUE(HAFile2Json("/tmp/ha/folder.json").isNull());
    EXPECT_TRUE(node().LogLines().empty());
}

TEST_F(JsonFileTest, TextThatDoesNotParseGivesFalse) {
    // Bad text gives a JSON false here, not the null of HAFile2Json, so a caller testing isNull()
    // would miss the failure.
    Json::Value bad = GetJsonFromString("not json");
    EXPECT_TRUE(bad.isBool());
    EXPECT_FALSE(bad.asBool());
    EXPECT_TRUE(node().LogContains("Failed to parse response"));

    // The parser accepts comments, so a comment inside the object does not make the text invalid.
    Json::Value good = GetJsonFromString("{\"success\": true /* kept */}");
    EXPECT_TRUE(good["success"].asBool());
}

TEST_F(JsonFileTest, FirstLineOfAFile) {
    node().WriteFile("/tmp/ha/lines", "first line\nsecond\n");
    char buffer[32];
    EXPECT_EQ(0, HAFileGetLine("/tmp/ha/lines", buffer, sizeof(buffer)));
    // The line feed is kept when the buffer has room for it, so callers that compare the line have
    // to allow for it.
    EXPECT_STREQ("first line\n", buffer);

    // Six bytes take "first" and the terminator; the rest of the line is cut and the call still
    // returns 0.
    char small[6];
    EXPECT_EQ(0, HAFileGetLine("/tmp/ha/lines", small, sizeof(small)));
    EXPECT_STREQ("first", small);

    node().WriteFile("/tmp/ha/empty", "");
    // An empty file is an error with its own message, unlike a silent command in
    // HACommandExecAndGetLine, which returns its status.
    EXPECT_EQ(-1, HAFileGetLine("/tmp/ha/empty", buffer, sizeof(buffer)));
    EXPECT_TRUE(node().LogContains("Failed to get line from /tmp/ha/empty"));

    EXPECT_EQ(-1, HAFileGetLine("/tmp/ha/missing", buffer, sizeof(buffer)));
    EXPECT_TRUE(
        node().LogContains("Failed to open file(/tmp/ha/missing): No such file or directory"));

    EXPECT_EQ(-1, HAFileGetLine(nullptr, buffer, sizeof(buffer)));
    // A buffer of size 0 has no room even for the terminator, so it is refused as a bad argument,
    // like the null path above.
    EXPECT_EQ(-1, HAFileGetLine("/tmp/ha/lines", buffer, 0));
    EXPECT_TRUE(node().LogContains("Invalid argument"));
}

TEST_F(JsonFileTest, ValueHelpers) {
    Json::Value v;
    v["a"] = "b";
    EXPECT_EQ("{\"a\":\"b\"}\n", Json::toString(v));

    // The value starts as 7 so that the failed parse can be seen to leave it alone; the later
    // success then replaces it with an array.
    Json::Value parsed(7);
    EXPECT_FALSE(Json::fromString(parsed, "{broken"));
    EXPECT_EQ(Json::Value(7), parsed);
    EXPECT_TRUE(Json::fromString(parsed, "[1,2]"));
    EXPECT_EQ(2u, parsed.size());

    EXPECT_TRUE(Json::toFile(v, "/tmp/ha/v.json"));
    EXPECT_EQ("{\"a\":\"b\"}\n", node().ReadFile("/tmp/ha/v.json"));
    // toFile reports by true and false what HAJson2File reports by 1 and 0.
    EXPECT_FALSE(Json::toFile(v, "/no/such/dir/v.json"));
}

// The getters: for each container and member, which getters accept it; the others must leave
// their output as it was.
TEST(JsonGetterTest, TypeAndKeyTable) {
    Json::Value doc(Json::objectValue);
    doc["str"] = "5";
    doc["int"] = -5;
    doc["uint"] = 5u;
    doc["real"] = 5.0;
    doc["bool"] = true;
    doc["null"] = Json::Value();
    doc["obj"]["k"] = 1;
    doc["arr"].append(1);
    // With 32-bit int these lie one step outside a range: 4294967296 is past unsigned, 2147483648
    // past int, and -2147483649 below int. The last of the group, the largest 64-bit unsigned
    // value, does not fit int64_t.
    doc["big_uint"] = static_cast<Json::UInt64>(UINT_MAX) + 1;
    doc["above_int"] = static_cast<Json::UInt>(INT_MAX) + 1u;
    doc["below_int"] = static_cast<Json::Int64>(INT_MIN) - 1;
    doc["huge"] = static_cast<Json::UInt64>(UINT64_MAX);

    enum Getter { Str, Int, Uns, I64, U64, Bool, Obj, Arr, Any };
    struct Case {
        std::string key;
        std::vector<Getter> accepted;
    };
    // What counts is whether the number fits the wanted type, not how it was stored: 5u passes as
    // int, while -5 fails both unsigned getters. A real is refused by the integer getters even
    // when it is whole, as 5.0 is, and the text "5" is not converted. A stored null is present and
    // so passes the untyped getter; a missing key passes none.
    const std::vector<Case> cases = {
        {"str", {Str, Any}},
        {"int", {Int, I64, Any}},
        {"uint", {Int, Uns, I64, U64, Any}},
        {"real", {Any}},
        {"bool", {Bool, Any}},
        {"null", {Any}},
        {"obj", {Obj, Any}},
        {"arr", {Arr, Any}},
        {"big_uint", {I64, U64, Any}},
        {"above_int", {Uns, I64, U64, Any}},
        {"below_int", {I64, Any}},
        {"huge", {U64, Any}},
        {"missing", {}},
    };

    for (const auto& c : cases) {
        auto accepted = [&](Getter g) {
            return std::find(c.accepted.begin(), c.accepted.end(), g) != c.accepted.end();
        };
        // Each output starts with a value that differs from what the document holds for its type,
        // so a getter that writes before it refuses is caught.
        std::string s = "untouched";
        int i = 42;
        unsigned u = 42;
        int64_t i64 = 42;
        uint64_t u64 = 42;
        // The document's boolean is true, so false is the start value that would reveal a write.
        bool b = false;
        Json::Value o("untouched");
        Json::Value a("untouched");
        Json::Value any("untouched");
        EXPECT_EQ(accepted(Str), J::GetStringValue(doc, c.key, s)) << c.key;
        EXPECT_EQ(accepted(Int), J::GetIntValue(doc, c.key, i)) << c.key;
        EXPECT_EQ(accepted(Uns), J::GetUnsignedValue(doc, c.key, u)) << c.key;
        EXPECT_EQ(accepted(I64), J::GetInt64Value(doc, c.key, i64)) << c.key;
        EXPECT_EQ(accepted(U64), J::GetUnsigned64Value(doc, c.key, u64)) << c.key;
        EXPECT_EQ(accepted(Bool), J::GetBoolValue(doc, c.key, b)) << c.key;
        EXPECT_EQ(accepted(Obj), J::GetJsonObjectValue(doc, c.key, o)) << c.key;
        EXPECT_EQ(accepted(Arr), J::GetJsonArrayValue(doc, c.key, a)) << c.key;
        EXPECT_EQ(accepted(Any), J::GetJsonValue(doc, c.key, any)) << c.key;

        EXPECT_EQ(accepted(Str) ? doc[c.key].asString() : "untouched", s) << c.key;
        // Accepted numbers are not compared here, as the right value depends on the key; a few of
        // them are checked after the loop.
        if (!accepted(Int)) {
            EXPECT_EQ(42, i) << c.key;
        }
        if (!accepted(Uns)) {
            EXPECT_EQ(42u, u) << c.key;
        }
        if (!accepted(I64)) {
            EXPECT_EQ(42, i64) << c.key;
        }
        if (!accepted(U64)) {
            EXPECT_EQ(42u, u64) << c.key;
        }
        if (!accepted(Bool)) {
            EXPECT_FALSE(b) << c.key;
        }
        // A single comparison covers both outcomes: the stored object when accepted, the start
        // value when refused.
        EXPECT_EQ(accepted(Obj) ? doc[c.key] : Json::Value("untouched"), o) << c.key;
        EXPECT_EQ(accepted(Arr) ? doc[c.key] : Json::Value("untouched"), a) << c.key;
        EXPECT_EQ(accepted(Any) ? doc[c.key] : Json::Value("untouched"), any) << c.key;
    }

    int i = 0;
    ASSERT_TRUE(J::GetIntValue(doc, "int", i));
    EXPECT_EQ(-5, i);
    unsigned u = 0;
    ASSERT_TRUE(J::GetUnsignedValue(doc, "above_int", u));
    // 2147483648 has the top bit set; a detour through int would not represent it.
    EXPECT_EQ(static_cast<unsigned>(INT_MAX) + 1u, u);
    uint64_t u64 = 0;
    ASSERT_TRUE(J::GetUnsigned64Value(doc, "huge", u64));
    EXPECT_EQ(UINT64_MAX, u64);
    bool b = false;
    ASSERT_TRUE(J::GetBoolValue(doc, "bool", b));
    EXPECT_TRUE(b);
}

TEST(JsonGetterTest, ContainersThatAreNotObjectsHaveNoFields) {
    Json::Value array(Json::arrayValue);
    array.append("zero");
    Json::Value nullValue;
    Json::Value text("k");
    Json::Value withKey;
    withKey["k"] = "v";

    // The array does have an element 0, but an index written as text is not a key.
    EXPECT_FALSE(J::CheckField(array, "0"));
    EXPECT_FALSE(J::CheckField(nullValue, "k"));
    // JsonCpp throws on a member lookup in a string or an array, so the type has to be tested
    // before the lookup for this to come back as false.
    EXPECT_FALSE(J::CheckField(text, "k"));
    EXPECT_TRUE(J::CheckField(withKey, "k"));
    // Keys are compared with regard to case.
    EXPECT_FALSE(J::CheckField(withKey, "K"));
    std::string out = "same";
    EXPECT_FALSE(J::GetStringValue(array, "0", out));
    EXPECT_EQ("same", out);
}

TEST(ConcatJsonArrayTest, AppendsInOrderAndRefusesNonArrays) {
    Json::Value dst(Json::arrayValue);
    dst.append(1);
    Json::Value src(Json::arrayValue);
    src.append(2);
    src.append("three");
    EXPECT_TRUE(ConcatJsonArray(dst, src));
    ASSERT_EQ(3u, dst.size());
    EXPECT_EQ(Json::Value(2), dst[1]);
    EXPECT_EQ(Json::Value("three"), dst[2]);

    // Source and destination are the same array, so the number of elements has to be fixed before
    // appending: 3 become 6, while a loop that followed the growing size would not end.
    EXPECT_TRUE(ConcatJsonArray(dst, dst));
    EXPECT_EQ(6u, dst.size());

    Json::Value obj(Json::objectValue);
    EXPECT_FALSE(ConcatJsonArray(obj, src));
    EXPECT_TRUE(obj.empty());
    // An empty object has nothing to append, yet it is refused because the type decides; the
    // destination keeps its 6 elements.
    EXPECT_FALSE(ConcatJsonArray(dst, obj));
    EXPECT_EQ(6u, dst.size());
    Json::Value nullValue;
    // JsonCpp turns a null into an array on the first append, so the null check below shows that
    // the refusal comes before any append.
    EXPECT_FALSE(ConcatJsonArray(nullValue, src));
    EXPECT_TRUE(nullValue.isNull());
}

}  // namespace
