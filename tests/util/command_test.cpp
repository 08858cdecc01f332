// Command execution with failure recording, first-line reading and whole-line streams.
#include <gtest/gtest.h>

#include <boost/optional/optional_io.hpp>
#include <string>
#include <vector>

#include <quelha/util.h>

#include "node_root.h"

using QUEL::HA::Lib::Util::getInputLineStream;
using QUEL::HA::Lib::Util::grepFile;
using QUEL::HA::Lib::Util::LineReader;
using quelha_test::NodeRootTest;

namespace {

// A NULL-terminated argument vector over owned strings.
class Argv {
  public:
    // The strings are copied into args_ first and pointed at only when that vector is complete,
    // because growing it later could move them. An empty argument still counts: &a[0] of "" points
    // at its terminator. A copy of an Argv would hold pointers into the original's strings.
    Argv(std::initializer_list<std::string> args) : args_(args) {
        for (auto& a : args_) {
            ptrs_.push_back(&a[0]);
        }
        ptrs_.push_back(nullptr);
    }
    // The array belongs to this object, so the Argv has to outlive the call that uses it.
    char* const* get() { return ptrs_.data(); }

  private:
    std::vector<std::string> args_;
    std::vector<char*> ptrs_;
};

// Picks the log lines that start with the error prefix and strips everything up to the first ": ".
// Later colons belong to the message, so "execute drbd cmd failed: ..." comes back whole.
std::vector<std::string> ErrorLines(const quelha_test::NodeRoot& node) {
    std::vector<std::string> out;
    for (const auto& line : node.LogLines()) {
        if (line.find("[HA-ERROR] util/util:") == 0) {
            out.push_back(line.substr(line.find(": ") + 2));
        }
    }
    return out;
}

// Returns a temporary file holding the content, wound back so that reading starts at its first
// byte. The caller closes it, which also deletes it.
FILE* StreamOf(const std::string& content) {
    FILE* f = tmpfile();
    fwrite(content.data(), 1, content.size(), f);
    rewind(f);
    return f;
}

class CommandTest : public NodeRootTest {};

TEST_F(CommandTest, ExitStatusOneGives256AndLogsCommandLineAndEveryOutputLine) {
    node().InstallFakeTool("/usr/bin/failing", "printf 'first line\\nsecond  line\\n'; exit 1");
    // The last argument holds a blank, so the joined log line cannot show where it begins; the
    // recorded call below can.
    Argv argv{"/usr/bin/failing", "--opt", "two words"};

    // The result is the raw wait status, with the exit code in the high byte: 1 * 256 = 256. The
    // log line ends in the decoded code, 1.
    EXPECT_EQ(256, HACommandExecAndRecordFail(argv.get()));

    EXPECT_EQ("first line\nsecond  line\n", node().ReadFile("/tmp/ha/cmd_output"));
    std::vector<std::string> expected = {
        "execute drbd cmd failed: /usr/bin/failing --opt two words. 1",
        "first line",
        "second  line",
    };
    // Comparing whole vectors also fixes the order, the command line before its output, and rules
    // out extra error lines.
    EXPECT_EQ(expected, ErrorLines(node()));
    ASSERT_EQ(1u, node().Calls().size());
    EXPECT_EQ((std::vector<std::string>{"/usr/bin/failing", "--opt", "two words"}),
              node().Calls()[0]);
}

TEST_F(CommandTest, SilentSuccessLeavesAnEmptyOutputCopyAndLogsNothing) {
    // Old content is put there so that an empty file afterwards proves the copy was replaced, not
    // just left uncreated.
    node().WriteFile("/tmp/ha/cmd_output", "output of an earlier command\n");
    node().InstallFakeTool("/usr/bin/quiet", "exit 0");
    Argv argv{"/usr/bin/quiet"};

    EXPECT_EQ(0, HACommandExecAndRecordFail(argv.get()));

    EXPECT_TRUE(node().Exists("/tmp/ha/cmd_output"));
    EXPECT_EQ("", node().ReadFile("/tmp/ha/cmd_output"));
    EXPECT_TRUE(ErrorLines(node()).empty());
}

TEST_F(CommandTest, ArgumentsReachTheProgramWithoutAShell) {
    // The tool prints each argument in brackets on a line of its own, so a split, dropped or
    // expanded argument would change the output. The empty one shows as "[]".
    node().InstallFakeTool("/usr/bin/echoargs", "for a in \"$@\"; do echo \"[$a]\"; done");
    Argv argv{"/usr/bin/echoargs", "$(id)", "a;b", "", "'q'"};

    EXPECT_EQ(0, HACommandExecAndRecordFail(argv.get()));

    EXPECT_EQ("[$(id)]\n[a;b]\n[]\n['q']\n", node().ReadFile("/tmp/ha/cmd_output"));
}

TEST_F(CommandTest, KilledCommandGivesItsSignalStatus) {
    // The script sends SIGTERM to its own shell, so the command ends by a signal after printing
    // one line.
    node().InstallFakeTool("/usr/bin/killed", "echo dying; kill -TERM $$");
    Argv argv{"/usr/bin/killed"};

    // For a death by signal the wait status carries the signal number in its low bits and no exit
    // code. That is why the log line below ends in 0 although the command failed.
    EXPECT_EQ(SIGTERM, HACommandExecAndRecordFail(argv.get()));

    std::vector<std::string> expected = {"execute drbd cmd failed: /usr/bin/killed. 0", "dying"};
    EXPECT_EQ(expected, ErrorLines(node()));
}

TEST_F(CommandTest, ProgramMissingUnderTheNodeRootFailsWithoutFallingBackToTheHost) {
    // /bin/sh exists on the host but not under the node root.
    Argv argv{"/bin/sh", "-c", "exit 0"};

    // A program that cannot be started has no wait status; -1 stands for that, and the log gets
    // one message with no output lines.
    EXPECT_EQ(-1, HACommandExecAndRecordFail(argv.get()));

    EXPECT_EQ((std::vector<std::string>{"Failed to popen for cmd: /bin/sh"}), ErrorLines(node()));
}

TEST_F(CommandTest, FailureWithoutAnOutputCopyIsNotLoggedButStillReported) {
    // Without its folder the output copy cannot be created, which takes away the source of the
    // logged output lines.
    node().Remove("/tmp/ha");
    node().InstallFakeTool("/usr/bin/failing", "echo lost; exit 2");
    Argv argv{"/usr/bin/failing"};

    // The command's own status, 2 * 256 = 512, comes through even though recording its output
    // failed.
    EXPECT_EQ(512, HACommandExecAndRecordFail(argv.get()));

    EXPECT_EQ((std::vector<std::string>{"Fail to open /tmp/ha/cmd_output"}), ErrorLines(node()));
}

TEST_F(CommandTest, GetLineReturnsTheFirstLineWithItsLineFeedAndTheWaitStatus) {
    node().InstallFakeTool("/usr/bin/lines", "printf 'one two\\nthree\\nfour\\n'; exit 3");
    Argv argv{"/usr/bin/lines"};
    char buffer[64];
    // Filling the buffer with a visible character makes a missing terminator show up in the string
    // comparison below.
    memset(buffer, 'x', sizeof(buffer));

    EXPECT_EQ(3 * 256, HACommandExecAndGetLine(argv.get(), buffer, sizeof(buffer)));

    EXPECT_STREQ("one two\n", buffer);
    // Unlike HACommandExecAndRecordFail, this call logs no error for a non-zero exit; the caller
    // has only the status to go by.
    EXPECT_TRUE(ErrorLines(node()).empty());
}

TEST_F(CommandTest, GetLineCutsToTheBufferAndLeavesItUntouchedWithoutOutput) {
    node().InstallFakeTool("/usr/bin/long", "echo abcdefgh");
    node().InstallFakeTool("/usr/bin/silent", "exit 0");
    Argv longArgv{"/usr/bin/long"};
    Argv silentArgv{"/usr/bin/silent"};
    // Four bytes hold three characters and the terminator, so "abcdefgh" is cut to "abc".
    char small[4];
    char untouched[8] = "keep";

    EXPECT_EQ(0, HACommandExecAndGetLine(longArgv.get(), small, sizeof(small)));
    EXPECT_STREQ("abc", small);
    // No output and a status of 0 leave the buffer alone, so a caller has to preset it to tell
    // silence from a line.
    EXPECT_EQ(0, HACommandExecAndGetLine(silentArgv.get(), untouched, sizeof(untouched)));
    EXPECT_STREQ("keep", untouched);
}

TEST_F(CommandTest, GetLineOfALongOutputGivesTheCommandsOwnStatus) {
    // Far more than a pipe holds: the command must not die of a broken pipe after the first line.
    node().InstallFakeTool("/usr/bin/chatty",
                           "for i in $(seq 1 20000); do echo \"line $i of many\"; done; exit 0");
    // The 20000 lines come to about 369 kB, while a Linux pipe holds 64 KiB by default. A reader
    // that closed early would turn the status into that of SIGPIPE.
    Argv argv{"/usr/bin/chatty"};
    char buffer[64] = {0};

    EXPECT_EQ(0, HACommandExecAndGetLine(argv.get(), buffer, sizeof(buffer)));
    EXPECT_STREQ("line 1 of many\n", buffer);
}

TEST_F(CommandTest, GetLineOfAMissingProgramGivesMinusOneSilently) {
    Argv argv{"/usr/bin/absent"};
    char buffer[16] = "same";

    EXPECT_EQ(-1, HACommandExecAndGetLine(argv.get(), buffer, sizeof(buffer)));
    EXPECT_STREQ("same", buffer);
    // This looks at the whole log, not just the error lines, so a warning would fail the test too.
    EXPECT_TRUE(node().LogLines().empty());
}

TEST(LineReaderTest, ExtractionReadsWholeLinesWithBlanksAndTabs) {
    // The sample has a tab and blanks inside lines, an empty line, and a last line with no line
    // feed.
    FILE* f = StreamOf("first\tline with blanks\n\nsecond line\nlast without line feed");
    auto in = getInputLineStream(f, new LineReader());
    ASSERT_TRUE(in);
    std::vector<std::string> lines;
    std::string line;
    while (*in >> line) {
        lines.push_back(line);
    }
    fclose(f);
    // The empty line is missing here: extraction passes over it and goes on to the next line with
    // text. The unterminated last line still counts.
    std::vector<std::string> expected = {"first\tline with blanks", "second line",
                                         "last without line feed"};
    EXPECT_EQ(expected, lines);
}

TEST(LineReaderTest, WithoutAFacetTheStreamSplitsAtBlanks) {
    FILE* f = StreamOf("two words\n");
    auto in = getInputLineStream(f, nullptr);
    ASSERT_TRUE(in);
    std::string word;
    *in >> word;
    fclose(f);
    EXPECT_EQ("two", word);
}

TEST(LineReaderTest, NoStreamForNullEndedOrBrokenStreams) {
    EXPECT_FALSE(getInputLineStream(nullptr, nullptr));
    FILE* ended = StreamOf("");
    // The end-of-file flag is raised by a read that finds nothing, not by the file being empty, so
    // one read is needed first.
    fgetc(ended);
    ASSERT_TRUE(feof(ended));
    EXPECT_FALSE(getInputLineStream(ended, nullptr));
    fclose(ended);
}

// The result has three states: found, not found, and boost::none for a stream that cannot be read.
// A contained false is not the same as none.
TEST(GrepFileTest, FindsPatternsAcrossBlanksAndTellsUnreadableStreamsApart) {
    struct Case {
        std::string content;
        std::string pattern;
        boost::optional<bool> expected;
    };
    // Matching goes line by line, so "beta\ngamma" is not found although those bytes are in the
    // file. Empty content gives false, not none, because its end has not been met before the call.
    const std::vector<Case> cases = {
        {"cs:Connected ro:Primary/Secondary\n", "ro:Primary/Secondary", true},
        {"alpha beta\ngamma delta\n", "a beta", true},
        {"alpha beta\ngamma delta\n", "beta\ngamma", false},
        {"alpha\n", "omega", false},
        {"", "anything", false},
    };
    for (const auto& c : cases) {
        FILE* f = StreamOf(c.content);
        EXPECT_EQ(c.expected, grepFile(f, c.pattern)) << c.content << " / " << c.pattern;
        fclose(f);
    }

    // The text does contain the pattern, but the loop has already run into the end of the file, so
    // the answer is none and not true.
    FILE* ended = StreamOf("alpha\n");
    while (fgetc(ended) != EOF) {
    }
    EXPECT_EQ(boost::none, grepFile(ended, "alpha"));
    fclose(ended);
    EXPECT_EQ(boost::none, grepFile(nullptr, "alpha"));
}

TEST(GrepFileTest, ReadsTheOutputOfAPipe) {
    FILE* pipe = popen("printf 'x y\\nneedle in a haystack\\n'", "r");
    ASSERT_NE(nullptr, pipe);
    // The match is on the second line and stops in the middle of a word, so neither the first line
    // nor word boundaries may end the search.
    EXPECT_EQ(boost::optional<bool>(true), grepFile(pipe, "in a hay"));
    pclose(pipe);
}

}  // namespace
