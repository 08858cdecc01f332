// The log reader of the test support: line numbers left out on both sides, and a comparison of
// the whole log that fails on a missing, an extra or a moved line and shows the whole difference.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "log_support.h"
#include "node_root.h"

using quelha_test::LinesAre;
using quelha_test::LogIs;
using quelha_test::NodeRootTest;
using quelha_test::WithoutLineNumber;

namespace {

// The pairs hold an input and its expected result; inputs that must come back unchanged have both
// halves equal.
TEST(LogSupportTest, TheLineNumberAfterTheUnitIsLeftOut) {
    // In the second case only ":163" goes: the pattern is anchored at the start of the line, so
    // the "x:1: " within the text keeps its number.
    const std::pair<std::string, std::string> cases[] = {
        {"[HA-ERROR] util/util:77: text", "[HA-ERROR] util/util: text"},
        {"[HA-NOTICE] ha_user_action_impact:163: Add: x:1: y",
         "[HA-NOTICE] ha_user_action_impact: Add: x:1: y"},
        {"[HA-ERROR] util/util: text", "[HA-ERROR] util/util: text"},
        // Only a number between the unit and ": " goes.
        {"[HA-ERROR] util/util:7x: text", "[HA-ERROR] util/util:7x: text"},
        {"[HA-ERROR] util/util:77 text", "[HA-ERROR] util/util:77 text"},
        {"a line of the platform:12: text", "a line of the platform:12: text"},
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(WithoutLineNumber(c.first), c.second) << c.first;
    }
}

TEST(LogSupportTest, EqualLinesPassWithOrWithoutNumbers) {
    const std::vector<std::string> log = {"[HA-ERROR] a:1: one", "[HA-WARN] b/c:22: two"};
    EXPECT_TRUE(LinesAre(log, {"[HA-ERROR] a: one", "[HA-WARN] b/c: two"}));
    // The numbers 1 and 9 differ, yet the lines match because the expected side is stripped too.
    EXPECT_TRUE(LinesAre(log, {"[HA-ERROR] a:9: one", "[HA-WARN] b/c: two"}));
    EXPECT_TRUE(LinesAre({}, {}));
}

// Each case pins the exact order of the "+ " and "- " lines, including the rule for ties. For the
// two swapped lines, skipping either first line leaves one common line, so the tie prints "+ two"
// first, then the shared "one", then "- two".
TEST(LogSupportTest, EveryDifferenceFailsAndIsShownWhole) {
    struct Case {
        const char* what;
        std::vector<std::string> log;
        std::vector<std::string> expected;
        // The diff lines alone, without the heading that LinesAre puts before them.
        std::string shown;
    };
    const Case cases[] = {
        {"an extra line",
         {"[HA-ERROR] a:1: one", "[HA-ERROR] a:2: two"},
         {"[HA-ERROR] a: one"},
         "  [HA-ERROR] a: one\n+ [HA-ERROR] a: two\n"},
        {"a missing line",
         {"[HA-ERROR] a:2: two"},
         {"[HA-ERROR] a: one", "[HA-ERROR] a: two"},
         "- [HA-ERROR] a: one\n  [HA-ERROR] a: two\n"},
        {"another level",
         {"[HA-WARN] a:1: one"},
         {"[HA-ERROR] a: one"},
         "+ [HA-WARN] a: one\n- [HA-ERROR] a: one\n"},
        {"another unit",
         {"[HA-ERROR] b:1: one"},
         {"[HA-ERROR] a: one"},
         "+ [HA-ERROR] b: one\n- [HA-ERROR] a: one\n"},
        {"two lines the other way round",
         {"[HA-ERROR] a:2: two", "[HA-ERROR] a:1: one"},
         {"[HA-ERROR] a: one", "[HA-ERROR] a: two"},
         "+ [HA-ERROR] a: two\n  [HA-ERROR] a: one\n- [HA-ERROR] a: two\n"},
        {"a line where none was expected", {"[HA-ERROR] a:1: one"}, {}, "+ [HA-ERROR] a: one\n"},
        {"a line said twice",
         {"[HA-ERROR] a:1: one", "[HA-ERROR] a:1: one"},
         {"[HA-ERROR] a: one"},
         "  [HA-ERROR] a: one\n+ [HA-ERROR] a: one\n"},
    };
    // The case's name is traced so that a failure tells which row of the table it came from.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ::testing::AssertionResult result = LinesAre(c.log, c.expected);
        EXPECT_FALSE(result);
        const std::string message = result.message();
        // A substring search, since the message also holds the heading; the lines within the shown
        // text must still follow each other exactly.
        EXPECT_NE(message.find(c.shown), std::string::npos) << message;
    }
}

// Gives the LogIs case a node whose log file it can write; the LinesAre cases above work on plain
// lists and need none.
class LogIsTest : public NodeRootTest {};

TEST_F(LogIsTest, ComparesTheNodesWholeLog) {
    // Run before the log is written, when an empty expectation has to pass.
    EXPECT_TRUE(LogIs(node(), {}));
    node().WriteFile("/.platform/ha.log",
                     "[HA-ERROR] util/util:77: Failed to open x\n[HA-NOTICE] ha_serv:5: done\n");
    EXPECT_TRUE(
        LogIs(node(), {"[HA-ERROR] util/util: Failed to open x", "[HA-NOTICE] ha_serv: done"}));
    // The expected line is a correct beginning of the log, but the second line is left over, so
    // the comparison must fail.
    EXPECT_FALSE(LogIs(node(), {"[HA-ERROR] util/util: Failed to open x"}));
    // An empty list does not mean that the log is ignored: with two lines present it has to fail.
    EXPECT_FALSE(LogIs(node(), {}));
}

}  // namespace
