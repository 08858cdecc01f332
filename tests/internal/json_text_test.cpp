// The JSON text layers against hostile input: the library's reader of outside text (both forms)
// and the stand-in's strict loader, each with the result it must give, and the library's readers
// that go through it.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include <quelha/cib.h>
#include <quelha/json_value.h>
#include <quelha/util.h>
#include <quelha/util_sys.h>

#include "common/state_file_internal.h"
#include "internal/json_text.h"
#include "node_root.h"
#include "records_support.h"

using json_text::Form;
using json_text::Result;
using quelha_test::Nested;
using quelha_test::NodeRootTest;

namespace {

// Runs one table of difficult texts through three parsers: the library's reader in its two forms
// and the strict loader. Each row holds the result expected from each, so a change in what one of
// them tolerates shows up beside the others. The later tests check the parsed values, then the
// same limits on files, and last the library functions built on the reader. Throughout, a refused
// text must give a failure result and leave no partly parsed value behind.
struct HostileCase {
    const char* what;
    std::string text;
    Result firstValue;  // json_text::Parse, Form::kFirstValue
    Result wholeText;   // json_text::Parse, Form::kWholeText
    bool strict;        // state_file::ParseStrict with any value at the root
};

// The rows differ mostly in what follows the value. For `{"a":1} trailing words` the first-value
// form stops after the brace and succeeds, while the whole-text form reports a syntax error. The
// strict loader also refuses comments, which both forms of the reader accept.
std::vector<HostileCase> HostileCases() {
    // The length is needed: built from the literal alone, the string would end at the NUL and be
    // empty, and the rows using it would test nothing.
    const std::string nul("\0", 1);
    // Some rows fix which error wins. `{}` followed by 1000 open brackets is kTooDeep for the
    // whole text, not kSyntax, so depth is reported ahead of the trailing text. The oversized text
    // is all blanks, which would be a syntax error at a smaller size, so kTooLarge shows that size
    // comes first.
    return {
        {"a compact object", R"({"a":1,"b":[true,null]})", Result::kParsed, Result::kParsed, true},
        {"a comment before the value", "// note\n{\"a\":1}", Result::kParsed, Result::kParsed,
         false},
        {"text after the value", R"({"a":1} trailing words)", Result::kParsed, Result::kSyntax,
         false},
        {"a second value after the first", R"({"a":1}{"b":2})", Result::kParsed, Result::kSyntax,
         false},
        {"NUL bytes after the value", "{\"a\":1}" + nul + nul, Result::kParsed, Result::kSyntax,
         false},
        {"a NUL hiding a second value", "{\"a\":1}" + nul + "{\"b\":2}", Result::kParsed,
         Result::kSyntax, false},
        {"a raw NUL inside a string", "[\"x" + nul + "y\"]", Result::kParsed, Result::kSyntax,
         false},
        {"an escaped NUL in a string", R"({"a":"x\u0000y"})", Result::kParsed, Result::kParsed,
         true},
        {"a NUL before the value", nul + "{}", Result::kSyntax, Result::kSyntax, false},
        {"nesting at the limit", Nested(json_text::kMaxDepth), Result::kParsed, Result::kParsed,
         true},
        {"nesting one level beyond the limit", Nested(json_text::kMaxDepth + 1), Result::kTooDeep,
         Result::kTooDeep, false},
        {"a hundred thousand open brackets", std::string(100000, '['), Result::kTooDeep,
         Result::kTooDeep, false},
        {"deep objects", std::string(5000, '{') + std::string(5000, '}'), Result::kTooDeep,
         Result::kTooDeep, false},
        {"brackets inside a string do not nest", "[\"" + std::string(1000, '[') + "\"]",
         Result::kParsed, Result::kParsed, true},
        {"brackets inside a comment do not nest", "/* " + std::string(1000, '{') + " */ []",
         Result::kParsed, Result::kParsed, false},
        {"deep text after the first value", "{}" + std::string(1000, '['), Result::kParsed,
         Result::kTooDeep, false},
        {"a number at the root", "5", Result::kParsed, Result::kParsed, true},
        {"a text at the root", R"("five")", Result::kParsed, Result::kParsed, true},
        {"duplicate keys", R"({"a":1,"a":2})", Result::kParsed, Result::kSyntax, false},
        {"an empty text", "", Result::kSyntax, Result::kSyntax, false},
        {"blanks only", " \n\t ", Result::kSyntax, Result::kSyntax, false},
        {"an unclosed object", "{broken", Result::kSyntax, Result::kSyntax, false},
        {"an unclosed comment", "{} /* never closed", Result::kParsed, Result::kSyntax, false},
        {"an unclosed string", "[\"abc", Result::kSyntax, Result::kSyntax, false},
        {"a lone closing bracket", "]", Result::kSyntax, Result::kSyntax, false},
        {"a text one byte above the size limit", std::string(json_text::kMaxSize + 1, ' '),
         Result::kTooLarge, Result::kTooLarge, false},
    };
}

TEST(JsonTextTest, EachLayerGivesItsResultForHostileInput) {
    for (const HostileCase& c : HostileCases()) {
        SCOPED_TRACE(c.what);
        // The marker is a value that no row parses to, so finding it afterwards proves that a
        // refused text did not write to the output.
        Json::Value first(Json::Value("untouched"));
        Json::Value whole(Json::Value("untouched"));
        std::string errors;
        EXPECT_EQ(c.firstValue, json_text::Parse(c.text, Form::kFirstValue, false, first, &errors));
        if (c.firstValue != Result::kParsed) {
            EXPECT_EQ(Json::Value("untouched"), first);
            // Each refusal has to explain itself, including those for size and depth, which are
            // not syntax errors.
            EXPECT_FALSE(errors.empty());
        }
        // The error text is left out here, so this call also covers the form without it.
        EXPECT_EQ(c.wholeText, json_text::Parse(c.text, Form::kWholeText, false, whole));
        if (c.wholeText != Result::kParsed) {
            EXPECT_EQ(Json::Value("untouched"), whole);
        }
        Json::Value strict(Json::Value("untouched"));
        // The loader gets the reader's own size and depth limits, so a different result comes from
        // its stricter syntax and not from other limits. kAnyValue lets the rows with a bare
        // number or text at the root pass.
        EXPECT_EQ(c.strict,
                  state_file::ParseStrict(c.text, strict, json_text::kMaxSize, json_text::kMaxDepth,
                                          state_file::Root::kAnyValue));
        if (!c.strict) {
            EXPECT_EQ(Json::Value("untouched"), strict);
        }
    }
}

TEST(JsonTextTest, ParsedValuesAreTheDocument) {
    Json::Value v;
    ASSERT_EQ(Result::kParsed,
              json_text::Parse(R"({"a":"x\u0000y"} rest)", Form::kFirstValue, false, v));
    // The explicit length 3 keeps the NUL and the "y" in the expected string; without it the
    // comparison would be with "x" alone.
    EXPECT_EQ(std::string("x\0y", 3), v["a"].asString());

    ASSERT_EQ(Result::kParsed, json_text::Parse("{\"a\":1,\"a\":2}", Form::kFirstValue, false, v));
    // Where duplicate keys are accepted, the later one wins.
    EXPECT_EQ(2, v["a"].asInt());

    // Comments are kept in the value only when asked for.
    ASSERT_EQ(Result::kParsed, json_text::Parse("// lead\n{\"a\":1}", Form::kFirstValue, true, v));
    EXPECT_TRUE(v.hasComment(Json::commentBefore));
    ASSERT_EQ(Result::kParsed, json_text::Parse("// lead\n{\"a\":1}", Form::kFirstValue, false, v));
    // The same variable held a comment after the call before, so this also shows that a new parse
    // replaces the old value together with its comments.
    EXPECT_FALSE(v.hasComment(Json::commentBefore));
}

class JsonTextFileTest : public NodeRootTest {};

// The reader takes paths as the node sees them, while mkfifo() and truncate() are plain system
// calls and need the real path from node().Path().
TEST_F(JsonTextFileTest, FilesAreReadWithTheSameLimits) {
    Json::Value v;
    // A missing file has a result of its own, so a caller can tell it from one that exists but
    // cannot be read, such as the folder below.
    EXPECT_EQ(Result::kMissing,
              json_text::ReadFile("/tmp/ha/none.json", Form::kFirstValue, false, v));
    node().MakeDir("/tmp/ha/folder.json");
    EXPECT_EQ(Result::kUnreadable,
              json_text::ReadFile("/tmp/ha/folder.json", Form::kFirstValue, false, v));
    // A FIFO is refused at once: nobody writes to it, and the reader must not wait for one.
    ASSERT_EQ(0, mkfifo(node().Path("/tmp/ha/fifo.json").c_str(), 0600));
    EXPECT_EQ(Result::kUnreadable,
              json_text::ReadFile("/tmp/ha/fifo.json", Form::kFirstValue, false, v));
    node().WriteFile("/tmp/ha/deep.json", Nested(json_text::kMaxDepth + 1));
    EXPECT_EQ(Result::kTooDeep,
              json_text::ReadFile("/tmp/ha/deep.json", Form::kFirstValue, false, v));
    // Larger than the limit: refused by its size, before it is read.
    ASSERT_EQ(0, truncate(node().Path("/tmp/ha/deep.json").c_str(),
                          static_cast<off_t>(json_text::kMaxSize + 1)));
    // The file still begins with the nesting that gave kTooDeep a moment ago, so the changed
    // result shows that size is decided before content.
    EXPECT_EQ(Result::kTooLarge,
              json_text::ReadFile("/tmp/ha/deep.json", Form::kFirstValue, false, v));
    node().WriteFile("/tmp/ha/ok.json", "{\"a\":[1]} # trailing");
    // The trailing text is no JSON, but the first-value form stops before it, for files just as
    // for strings.
    ASSERT_EQ(Result::kParsed, json_text::ReadFile("/tmp/ha/ok.json", Form::kFirstValue, false, v));
    EXPECT_EQ(1, v["a"][0].asInt());
}

// The library's readers give the failure result of their own contract for what the layer
// refuses, and none of them throws.
TEST_F(JsonTextFileTest, LibraryReadersGiveTheirFailureResults) {
    // This depth is far beyond the limit, enough to use up the stack of a parser that recurses
    // without one.
    const std::string deep = Nested(100000);
    node().WriteFile("/tmp/ha/deep.json", deep);
    EXPECT_TRUE(HAFile2Json("/tmp/ha/deep.json").isNull());
    // The expected message spells out the limit as a number, so it has to change together with the
    // limit.
    EXPECT_TRUE(
        node().LogContains("Failed to parse json file /tmp/ha/deep.json: arrays and "
                           "objects nest deeper than 256 levels"));

    node().ClearLog();
    ASSERT_EQ(0, mkfifo(node().Path("/tmp/ha/fifo.json").c_str(), 0600));
    EXPECT_TRUE(HAFile2Json("/tmp/ha/fifo.json").isNull());
    // Unlike the file that nests too deep, a FIFO gives the null result without any log line. The
    // log was cleared above so that the earlier message does not count.
    EXPECT_TRUE(node().LogLines().empty());

    node().ClearLog();
    Json::Value notParsed = GetJsonFromString(deep);
    // The failure result here is a JSON false, not null. The type is checked first because a null
    // value would also read as false through asBool().
    EXPECT_TRUE(notParsed.isBool());
    EXPECT_FALSE(notParsed.asBool());
    EXPECT_TRUE(node().LogContains("Failed to parse response"));

    Json::Value v("untouched");
    // This reader reports failure by its return value and must keep what the caller already had in
    // v.
    EXPECT_FALSE(Json::fromString(v, deep));
    EXPECT_EQ(Json::Value("untouched"), v);

    // An info set is read through the same layer: too deep is broken, not a crash.
    node().WriteFile(CibInfosetFile(HA_INFOSET_NODE, true), deep);
    // The path above comes from CibInfosetFile(), so that the deep text lands in the file the
    // reader opens.
    std::string path;
    EXPECT_EQ(CIB_INFOSET_BROKEN, CibInfosetRead(HA_INFOSET_NODE, HA_NODE_LOCAL, v, path));

    // A notification description is one whole value.
    node().ClearLog();
    // The object before ` extra` is complete and the first-value form would accept it, so -1 shows
    // that SendNotify() refuses text after the value.
    EXPECT_EQ(-1, QUEL::HA::Lib::Util::SendNotify(R"({"param":{},"tag":"t","block":0} extra)"));
    EXPECT_TRUE(node().LogContains("Failed to parse notify event parametrer"));
}

}  // namespace
