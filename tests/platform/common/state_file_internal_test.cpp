// The stand-ins' reader of their JSON state files: what it reads, what it refuses and the limits
// it is given, the strict parser under it, and the copies of read texts into fixed-size fields.
#include <gtest/gtest.h>

#include <string.h>

#include <string>

#include <quelplatform/qlibc.h>

#include "common/state_file_internal.h"
#include "node_root.h"
#include "records_support.h"

namespace {

const char* const kName = "sample.json";
const char* const kPath = "/.platform/sample.json";

// An object nesting values depth levels deep: {"a":{"a":...1...}} with depth - 1 objects.
std::string Nested(int depth) {
    std::string text;
    for (int i = 1; i < depth; ++i) {
        text += "{\"a\":";
    }
    text += "1";
    return text + std::string(static_cast<size_t>(depth - 1), '}');
}

class StateFileTest : public quelha_test::NodeRootTest {
  protected:
    // LoadObject of the sample file with the given text; state starts with a member so that a
    // failure can be seen to empty it.
    int Load(const std::string& text, Json::Value& state,
             size_t maxSize = state_file::kDefaultMaxSize,
             int stackLimit = state_file::kDefaultStackLimit) {
        node().WriteFile(kPath, text);
        state = Json::Value(Json::objectValue);
        state["before"] = true;
        QLIBCErrSetEx(QLIBC_ERR_NONE, "", 0);
        return state_file::LoadObject(kName, state, maxSize, stackLimit);
    }
};

TEST_F(StateFileTest, AnObjectIsRead) {
    Json::Value state;
    ASSERT_EQ(1, Load(R"({"interfaces": {"eth0": {"mtu": 9000}}, "list": [1, 2]})", state));
    EXPECT_EQ(9000, state["interfaces"]["eth0"]["mtu"].asInt());
    EXPECT_EQ(2u, state["list"].size());
    EXPECT_FALSE(state.isMember("before"));
    EXPECT_EQ(QLIBC_ERR_NONE, QLIBCErrGet());
}

TEST_F(StateFileTest, AMissingFileIsAnEmptyObject) {
    Json::Value state(Json::objectValue);
    state["before"] = true;
    QLIBCErrSetEx(QLIBC_ERR_NONE, "", 0);
    EXPECT_EQ(0, state_file::LoadObject(kName, state));
    EXPECT_TRUE(state.isObject());
    EXPECT_EQ(0u, state.size());
    EXPECT_EQ(QLIBC_ERR_NONE, QLIBCErrGet());
}

TEST_F(StateFileTest, WhatIsNotOneStrictObjectIsRefused) {
    const char* const refused[] = {
        "",
        "   ",
        "[1, 2]",
        "\"text\"",
        "7",
        "null",
        R"({"a": 1} {"b": 2})",
        R"({"a": 1} x)",
        R"({"a": 1, "a": 2})",
        "{\"a\": 1} // comment",
        "/* comment */ {\"a\": 1}",
        R"({"a": 1,})",
        R"({'a': 1})",
        R"({"a": 1)",
    };
    for (const char* text : refused) {
        SCOPED_TRACE(text);
        Json::Value state;
        EXPECT_EQ(-1, Load(text, state));
        EXPECT_TRUE(state.isObject());
        EXPECT_EQ(0u, state.size());
        EXPECT_EQ(QLIBC_ERR_FILE, QLIBCErrGet());
        EXPECT_STREQ("common/state_file_internal.cpp", QLIBCErrorGetFile());
    }
}

TEST_F(StateFileTest, OnlyARegularFileIsRead) {
    node().MakeDir(kPath);
    Json::Value state(Json::objectValue);
    state["before"] = true;
    EXPECT_EQ(-1, state_file::LoadObject(kName, state));
    EXPECT_EQ(0u, state.size());
    EXPECT_EQ(QLIBC_ERR_FILE, QLIBCErrGet());

    // A file that cannot be looked at is not a missing one.
    node().Remove(kPath);
    node().WriteFile("/.platform/plain", "x");
    state["before"] = true;
    EXPECT_EQ(-1, state_file::LoadObject("plain/sample.json", state));
    EXPECT_EQ(0u, state.size());
    EXPECT_EQ(QLIBC_ERR_FILE, QLIBCErrGet());
}

TEST_F(StateFileTest, TheSizeLimitCountsEveryByte) {
    // {"pad":"xxx..."} of exactly limit bytes.
    const size_t limit = 100;
    const std::string head = "{\"pad\":\"";
    const std::string text = head + std::string(limit - head.size() - 2, 'x') + "\"}";
    ASSERT_EQ(limit, text.size());
    Json::Value state;
    EXPECT_EQ(1, Load(text, state, limit));
    EXPECT_EQ(limit - head.size() - 2, state["pad"].asString().size());
    EXPECT_EQ(-1, Load(text + " ", state, limit));
    EXPECT_EQ(QLIBC_ERR_FILE, QLIBCErrGet());
    EXPECT_EQ(0u, state.size());

    // The default: 1 MiB.
    const std::string big =
        head + std::string(state_file::kDefaultMaxSize - head.size() - 2, 'y') + "\"}";
    EXPECT_EQ(1, Load(big, state));
    EXPECT_EQ(-1, Load(big + "\n", state));
}

TEST_F(StateFileTest, TheNestingLimitCountsEveryLevel) {
    struct Case {
        int stackLimit;
        int depth;
        int result;
    } cases[] = {
        {16, 16, 1}, {16, 17, -1}, {64, 64, 1}, {64, 65, -1}, {2, 2, 1}, {2, 3, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.stackLimit) + "/" + std::to_string(c.depth));
        Json::Value state;
        EXPECT_EQ(c.result,
                  Load(Nested(c.depth), state, state_file::kDefaultMaxSize, c.stackLimit));
    }
    // The default: 64 levels.
    Json::Value state;
    EXPECT_EQ(1, Load(Nested(64), state));
    EXPECT_EQ(-1, Load(Nested(65), state));
    // Arrays count as objects do.
    EXPECT_EQ(-1, Load("{\"a\":" + std::string(64, '[') + std::string(64, ']') + "}", state));
}

TEST(StateFileCopyTest, FieldsAreCutAndTerminated) {
    struct Case {
        size_t size;
        const char* text;
        const char* field;
    } cases[] = {
        {8, "eth0", "eth0"}, {5, "eth0", "eth0"}, {4, "eth0", "eth"},
        {2, "eth0", "e"},    {1, "eth0", ""},     {8, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.size) + " " + c.text);
        char field[9];
        memset(field, '#', sizeof(field));
        state_file::CopyField(field, c.size, c.text);
        EXPECT_STREQ(c.field, field);
        // Nothing beyond the field is written.
        for (size_t i = c.size; i < sizeof(field); ++i) {
            EXPECT_EQ('#', field[i]) << i;
        }
    }
    char untouched = '#';
    state_file::CopyField(&untouched, 0, "eth0");
    EXPECT_EQ('#', untouched);
}

TEST(StateFileCopyTest, WholeTextsFitOrAreRefused) {
    char buffer[8];
    memset(buffer, '#', sizeof(buffer));
    QLIBCErrSetEx(QLIBC_ERR_NONE, "", 0);
    EXPECT_TRUE(state_file::CopyWhole("alpha", buffer, 6));
    EXPECT_STREQ("alpha", buffer);
    EXPECT_EQ('#', buffer[6]);
    EXPECT_EQ(QLIBC_ERR_NONE, QLIBCErrGet());
    EXPECT_TRUE(state_file::CopyWhole("", buffer, 1));
    EXPECT_STREQ("", buffer);

    // A text that needs one more byte than the buffer holds is never cut.
    strcpy(buffer, "kept");
    for (int size : {5, 1, 0, -1}) {
        SCOPED_TRACE(size);
        QLIBCErrSetEx(QLIBC_ERR_NONE, "", 0);
        EXPECT_FALSE(state_file::CopyWhole("alpha", buffer, size));
        EXPECT_STREQ("kept", buffer);
        EXPECT_EQ(QLIBC_ERR_INVALID, QLIBCErrGet());
    }
    QLIBCErrSetEx(QLIBC_ERR_NONE, "", 0);
    EXPECT_FALSE(state_file::CopyWhole("", buffer, 0));
    EXPECT_EQ(QLIBC_ERR_INVALID, QLIBCErrGet());
}

// The strict parser alone, with the nesting of the JSON text layers' cases: arrays nested
// around a text (quelha_test::Nested), not the objects of this file's Nested.
namespace strict_parser {

using quelha_test::Nested;

TEST(JsonTextTest, StrictLoaderRefusesScalarRootsUnlessAsked) {
    Json::Value v;
    EXPECT_FALSE(state_file::ParseStrict("5", v));
    EXPECT_TRUE(state_file::ParseStrict("5", v, state_file::kDefaultMaxSize,
                                        state_file::kDefaultStackLimit,
                                        state_file::Root::kAnyValue));
    EXPECT_EQ(5, v.asInt());
    // Its own limits: the default depth of a state document, and a size given by its stand-in.
    EXPECT_TRUE(state_file::ParseStrict(Nested(state_file::kDefaultStackLimit), v));
    EXPECT_FALSE(state_file::ParseStrict(Nested(state_file::kDefaultStackLimit + 1), v));
    EXPECT_FALSE(state_file::ParseStrict("[" + std::string(100, ' ') + "]", v, 50));
}

}  // namespace strict_parser

}  // namespace
