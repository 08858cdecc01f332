// The foundation's helpers (unit "util/util"): command execution with failure recording,
// first-line reading and whole-line streams; JSON files, text parsing and the typed getters;
// resource locks and file locks.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <boost/filesystem.hpp>
#include <boost/optional/optional_io.hpp>

#include <quelha/util.h>
#include <quelplatform/quelenv.h>

#include "log_support.h"
#include "node_root.h"
#include "process_support.h"

namespace J = QUEL::HA::Lib::Util::JSON;
using QUEL::HA::Lib::Util::ConcatJsonArray;
using QUEL::HA::Lib::Util::getInputLineStream;
using QUEL::HA::Lib::Util::grepFile;
using QUEL::HA::Lib::Util::LineReader;
using QUEL::HA::Lib::Util::lockFile;
using QUEL::HA::Lib::Util::lockResource;
using quelha_test::Holder;
using quelha_test::LogIs;
using quelha_test::NodeRootTest;
using quelha_test::RunInChild;

namespace {

// ---- Commands and line streams ------------------------------------------------------------------

// A NULL-terminated argument vector over owned strings.
class Argv {
  public:
    // The pointers are taken once args_ holds all its strings, and args_ is not resized
    // afterwards, so they stay valid as long as this object lives. A copied Argv would still point
    // into the strings of the one it was copied from.
    Argv(std::initializer_list<std::string> args) : args_(args) {
        for (auto& a : args_) {
            ptrs_.push_back(&a[0]);
        }
        // The vector carries no count, so this null entry is what tells the callee where the
        // arguments end.
        ptrs_.push_back(nullptr);
    }
    char* const* get() { return ptrs_.data(); }

  private:
    std::vector<std::string> args_;
    std::vector<char*> ptrs_;
};

// Gives the messages of the unit's error lines with their prefix cut off. The cut is made at the
// first ": ", which is the end of the prefix itself, so a later ": " inside the message survives:
// "[HA-ERROR] util/util: Failed to popen for cmd: /bin/sh" becomes "Failed to popen for cmd:
// /bin/sh".
std::vector<std::string> ErrorLines(const quelha_test::NodeRoot& node) {
    std::vector<std::string> out;
    for (const auto& line : node.LogLines()) {
        if (line.find("[HA-ERROR] util/util:") == 0) {
            out.push_back(line.substr(line.find(": ") + 2));
        }
    }
    return out;
}

// Gives a stream positioned at the start of the content, with its end-of-file flag still clear
// even when the content is empty. The rewind is also what allows reading after writing on the same
// stream. The caller closes it, and the temporary file disappears with that.
FILE* StreamOf(const std::string& content) {
    FILE* f = tmpfile();
    fwrite(content.data(), 1, content.size(), f);
    rewind(f);
    return f;
}

class CommandTest : public NodeRootTest {};

// The return value is a raw wait status, with the exit code in the second byte: exit 1 gives 1 *
// 256 = 256. The log line shows the decoded code, 1, instead.
TEST_F(CommandTest, ExitStatusOneGives256AndLogsCommandLineAndEveryOutputLine) {
    node().InstallFakeTool("/usr/bin/failing", "printf 'first line\\nsecond  line\\n'; exit 1");
    Argv argv{"/usr/bin/failing", "--opt", "two words"};

    EXPECT_EQ(256, HACommandExecAndRecordFail(argv.get()));

    EXPECT_EQ("first line\nsecond  line\n", node().ReadFile("/tmp/ha/cmd_output"));
    EXPECT_TRUE(LogIs(node(), {
                                  "[HA-ERROR] util/util: execute drbd cmd failed: /usr/bin/failing "
                                  "--opt two words. 1",
                                  "[HA-ERROR] util/util: first line",
                                  "[HA-ERROR] util/util: second  line",
                              }));
    // The log line joins the arguments with blanks, so it cannot show where one ends. The recorded
    // call can: "two words" must arrive as one argument.
    ASSERT_EQ(1u, node().Calls().size());
    EXPECT_EQ((std::vector<std::string>{"/usr/bin/failing", "--opt", "two words"}),
              node().Calls()[0]);
}

TEST_F(CommandTest, SilentSuccessLeavesAnEmptyOutputCopyAndLogsNothing) {
    // Text from an earlier run is put there first, so the test fails if a command without output
    // leaves the old copy in place.
    node().WriteFile("/tmp/ha/cmd_output", "output of an earlier command\n");
    node().InstallFakeTool("/usr/bin/quiet", "exit 0");
    Argv argv{"/usr/bin/quiet"};

    EXPECT_EQ(0, HACommandExecAndRecordFail(argv.get()));

    EXPECT_TRUE(node().Exists("/tmp/ha/cmd_output"));
    EXPECT_EQ("", node().ReadFile("/tmp/ha/cmd_output"));
    EXPECT_TRUE(LogIs(node(), {}));
}

TEST_F(CommandTest, ArgumentsReachTheProgramWithoutAShell) {
    // The brackets make argument borders visible, so the empty argument shows up as "[]" instead
    // of vanishing.
    node().InstallFakeTool("/usr/bin/echoargs", "for a in \"$@\"; do echo \"[$a]\"; done");
    Argv argv{"/usr/bin/echoargs", "$(id)", "a;b", "", "'q'"};

    EXPECT_EQ(0, HACommandExecAndRecordFail(argv.get()));

    EXPECT_EQ("[$(id)]\n[a;b]\n[]\n['q']\n", node().ReadFile("/tmp/ha/cmd_output"));
}

TEST_F(CommandTest, KilledCommandGivesItsSignalStatus) {
    node().InstallFakeTool("/usr/bin/killed", "echo dying; kill -TERM $$");
    Argv argv{"/usr/bin/killed"};

    // When a signal ends the process, the wait status holds the signal number in its low bits and
    // the exit-code byte is 0. That is why the result is SIGTERM itself, not a multiple of 256,
    // while the logged code is 0.
    EXPECT_EQ(SIGTERM, HACommandExecAndRecordFail(argv.get()));

    EXPECT_TRUE(LogIs(node(), {"[HA-ERROR] util/util: execute drbd cmd failed: /usr/bin/killed. 0",
                               "[HA-ERROR] util/util: dying"}));
}

TEST_F(CommandTest, ProgramMissingUnderTheNodeRootFailsWithoutFallingBackToTheHost) {
    // /bin/sh exists on the host but not under the node root.
    Argv argv{"/bin/sh", "-c", "exit 0"};

    EXPECT_EQ(-1, HACommandExecAndRecordFail(argv.get()));

    EXPECT_EQ((std::vector<std::string>{"Failed to popen for cmd: /bin/sh"}), ErrorLines(node()));
}

TEST_F(CommandTest, FailureWithoutAnOutputCopyIsNotLoggedButStillReported) {
    // Without its folder the output copy cannot be created. The command still runs and its status
    // comes back as 2 * 256 = 512, but the log holds just the open failure: neither the command
    // line nor "lost" appears.
    node().Remove("/tmp/ha");
    node().InstallFakeTool("/usr/bin/failing", "echo lost; exit 2");
    Argv argv{"/usr/bin/failing"};

    EXPECT_EQ(512, HACommandExecAndRecordFail(argv.get()));

    EXPECT_TRUE(LogIs(node(), {"[HA-ERROR] util/util: Fail to open /tmp/ha/cmd_output"}));
}

TEST_F(CommandTest, GetLineReturnsTheFirstLineWithItsLineFeedAndTheWaitStatus) {
    node().InstallFakeTool("/usr/bin/lines", "printf 'one two\\nthree\\nfour\\n'; exit 3");
    Argv argv{"/usr/bin/lines"};
    char buffer[64];
    // The buffer starts without any terminator, so the string comparison below holds only if the
    // call writes its own after the line feed.
    memset(buffer, 'x', sizeof(buffer));

    EXPECT_EQ(3 * 256, HACommandExecAndGetLine(argv.get(), buffer, sizeof(buffer)));

    EXPECT_STREQ("one two\n", buffer);
    // Unlike HACommandExecAndRecordFail, this call leaves a failing exit status to its caller and
    // writes no error line for it.
    EXPECT_TRUE(ErrorLines(node()).empty());
}

TEST_F(CommandTest, GetLineCutsToTheBufferAndLeavesItUntouchedWithoutOutput) {
    node().InstallFakeTool("/usr/bin/long", "echo abcdefgh");
    node().InstallFakeTool("/usr/bin/silent", "exit 0");
    Argv longArgv{"/usr/bin/long"};
    Argv silentArgv{"/usr/bin/silent"};
    // Four bytes leave room for three characters and the terminator, so "abcdefgh" is cut to "abc"
    // and the line feed is lost.
    char small[4];
    char untouched[8] = "keep";

    EXPECT_EQ(0, HACommandExecAndGetLine(longArgv.get(), small, sizeof(small)));
    EXPECT_STREQ("abc", small);
    // Status 0 does not prove that the buffer was filled: a command without output also succeeds
    // and leaves the old text. A caller that must tell the two apart has to preset the buffer.
    EXPECT_EQ(0, HACommandExecAndGetLine(silentArgv.get(), untouched, sizeof(untouched)));
    EXPECT_STREQ("keep", untouched);
}

// Each line has at least 15 bytes, so the output exceeds 300000 bytes. Status 0 shows that the
// loop got through all of it to its own exit, although a single line is handed back.
TEST_F(CommandTest, GetLineOfALongOutputGivesTheCommandsOwnStatus) {
    // Far more than a pipe holds: the command must not die of a broken pipe after the first line.
    node().InstallFakeTool("/usr/bin/chatty",
                           "for i in $(seq 1 20000); do echo \"line $i of many\"; done; exit 0");
    Argv argv{"/usr/bin/chatty"};
    char buffer[64] = {0};

    EXPECT_EQ(0, HACommandExecAndGetLine(argv.get(), buffer, sizeof(buffer)));
    EXPECT_STREQ("line 1 of many\n", buffer);
}

TEST_F(CommandTest, GetLineOfAMissingProgramGivesMinusOneSilently) {
    Argv argv{"/usr/bin/absent"};
    char buffer[16] = "same";

    // A program that cannot be started gives -1 here as it does with HACommandExecAndRecordFail,
    // but that one logs the popen failure and this one logs nothing.
    EXPECT_EQ(-1, HACommandExecAndGetLine(argv.get(), buffer, sizeof(buffer)));
    EXPECT_STREQ("same", buffer);
    EXPECT_TRUE(node().LogLines().empty());
}

TEST(LineReaderTest, ExtractionReadsWholeLinesWithBlanksAndTabs) {
    FILE* f = StreamOf("first\tline with blanks\n\nsecond line\nlast without line feed");
    auto in = getInputLineStream(f, new LineReader());
    ASSERT_TRUE(in);
    std::vector<std::string> lines;
    std::string line;
    // With the LineReader a line feed separates items while blanks and tabs are ordinary
    // characters. Extraction skips leading separators, so the empty line between the first two is
    // swallowed and four input lines give three strings. The last line counts although the input
    // ends without a line feed.
    while (*in >> line) {
        lines.push_back(line);
    }
    // The FILE stays the test's to close, and that happens once reading is over.
    fclose(f);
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
    // The end-of-file flag is set by a read that hits the end, not by the file being empty.
    // Without this fgetc the stream would not yet count as ended.
    fgetc(ended);
    ASSERT_TRUE(feof(ended));
    EXPECT_FALSE(getInputLineStream(ended, nullptr));
    fclose(ended);
}

TEST(GrepFileTest, FindsPatternsAcrossBlanksAndTellsUnreadableStreamsApart) {
    struct Case {
        std::string content;
        std::string pattern;
        // Three outcomes: true for found, false for read through without a match, none for a
        // stream that could not be read at all.
        boost::optional<bool> expected;
    };
    // Matching is a plain substring search within one line. "a beta" is found across the blank in
    // "alpha beta", but "beta\ngamma" is not, since it would span two lines. Fresh empty content
    // gives false rather than none, because its end-of-file flag is not set yet.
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

    FILE* ended = StreamOf("alpha\n");
    // Reading past the last character sets the end-of-file flag. The pattern is in the file, yet
    // the answer is none: grepFile does not rewind the stream for its caller.
    while (fgetc(ended) != EOF) {
    }
    EXPECT_EQ(boost::none, grepFile(ended, "alpha"));
    fclose(ended);
    EXPECT_EQ(boost::none, grepFile(nullptr, "alpha"));
}

TEST(GrepFileTest, ReadsTheOutputOfAPipe) {
    // A pipe cannot be rewound or sought, so the search has to work by reading forward. The match
    // sits on the second line to make it go past the first.
    FILE* pipe = popen("printf 'x y\\nneedle in a haystack\\n'", "r");
    ASSERT_NE(nullptr, pipe);
    EXPECT_EQ(boost::optional<bool>(true), grepFile(pipe, "in a hay"));
    pclose(pipe);
}

// ---- JSON files and getters ---------------------------------------------------------------------

class JsonFileTest : public NodeRootTest {};

TEST_F(JsonFileTest, EmptyObjectIsWrittenAsTwoBracesAndALineFeed) {
    // 1 means success and 0 failure here, unlike HAFileGetLine, which gives 0 for success and -1
    // for failure.
    EXPECT_EQ(1, HAJson2File("/tmp/ha/empty.json", Json::Value(Json::objectValue)));
    EXPECT_EQ("{}\n", node().ReadFile("/tmp/ha/empty.json"));
}

TEST_F(JsonFileTest, ValueRoundTripsThroughAFile) {
    Json::Value v;
    v["name"] = "node A";
    v["count"] = 3;
    v["list"].append(true);
    // A null inside the list must survive the round trip as an element of its own and not be
    // dropped.
    v["list"].append(Json::Value());
    ASSERT_EQ(1, HAJson2File("/var/lib/ha/doc.json", v));

    std::string text = node().ReadFile("/var/lib/ha/doc.json");
    // The one line feed is the closing one, so the document itself is written on a single line.
    EXPECT_EQ(1, std::count(text.begin(), text.end(), '\n'));
    EXPECT_EQ(v, HAFile2Json("/var/lib/ha/doc.json"));
}

TEST_F(JsonFileTest, RewriteReplacesTheFileWholeAndKeepsItsMode) {
    // The mode is set tighter than new files usually get, so a replacement that did not carry the
    // old mode over would show up in the check below.
    node().WriteFile("/var/lib/ha/secret.json", "{\"old\":true}\n", 0600);
    Json::Value v;
    v["new"] = 1;
    ASSERT_EQ(1, HAJson2File("/var/lib/ha/secret.json", v));

    EXPECT_EQ("{\"new\":1}\n", node().ReadFile("/var/lib/ha/secret.json"));
    struct stat st;
    ASSERT_EQ(0, stat(node().Path("/var/lib/ha/secret.json").c_str(), &st));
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
    EXPECT_TRUE(boost::filesystem::is_directory(node().Path("/tmp/ha/taken.json")));
    EXPECT_TRUE(node().LogContains("[HA-ERROR] util/util:"));
    EXPECT_TRUE(node().LogContains("Failed to write to /tmp/ha/taken.json"));

    EXPECT_EQ(0, HAJson2File("/no/such/dir/x.json", Json::Value(1)));
    EXPECT_TRUE(node().LogContains("Failed to open /no/such/dir/x.json"));

    // A null path is refused with 0 and a log line instead of being used.
    EXPECT_EQ(0, HAJson2File(nullptr, Json::Value(1)));
    EXPECT_TRUE(node().LogContains("Bad parameter"));
}

TEST_F(JsonFileTest, ReadingMissingOrBrokenFilesGivesNull) {
    // A missing file is treated as an ordinary case and gives null without a log line. A file that
    // opens but does not parse also gives null, but logs the reason.
    EXPECT_TRUE(HAFile2Json("/tmp/ha/missing.json").isNull());
    EXPECT_TRUE(node().LogLines().empty());

    node().WriteFile("/tmp/ha/broken.json", "{\"a\": ");
    EXPECT_TRUE(HAFile2Json("/tmp/ha/broken.json").isNull());
    EXPECT_TRUE(node().LogContains("Failed to parse json file /tmp/ha/broken.json: "));

    node().WriteFile("/tmp/ha/empty.json", "");
    EXPECT_TRUE(HAFile2Json("/tmp/ha/empty.json").isNull());

    // A folder cannot be read as a file: null, as for a file that cannot be opened.
    node().MakeDir("/tmp/ha/folder.json");
    // The broken files above have already logged errors, so the log is cleared to show that the
    // folder adds none.
    node().ClearLog();
    EXPECT_TRUE(HAFile2Json("/tmp/ha/folder.json").isNull());
    EXPECT_TRUE(node().LogLines().empty());
}

TEST_F(JsonFileTest, TextThatDoesNotParseGivesFalse) {
    // The failure value is the boolean false, not null as with HAFile2Json, so a caller testing
    // for isNull() would miss it.
    Json::Value bad = GetJsonFromString("not json");
    EXPECT_TRUE(bad.isBool());
    EXPECT_FALSE(bad.asBool());
    EXPECT_TRUE(node().LogContains("Failed to parse response"));

    // A comment inside the text does not stop it from parsing.
    Json::Value good = GetJsonFromString("{\"success\": true /* kept */}");
    EXPECT_TRUE(good["success"].asBool());
}

TEST_F(JsonFileTest, FirstLineOfAFile) {
    node().WriteFile("/tmp/ha/lines", "first line\nsecond\n");
    char buffer[32];
    EXPECT_EQ(0, HAFileGetLine("/tmp/ha/lines", buffer, sizeof(buffer)));
    EXPECT_STREQ("first line\n", buffer);

    // Six bytes hold "first" and its terminator. The cut comes before the line feed, so a result
    // without one does not mean that the line was complete.
    char small[6];
    EXPECT_EQ(0, HAFileGetLine("/tmp/ha/lines", small, sizeof(small)));
    EXPECT_STREQ("first", small);

    node().WriteFile("/tmp/ha/empty", "");
    // An empty file has no first line, which counts as a failure: -1 and a log line, not an empty
    // string with 0.
    EXPECT_EQ(-1, HAFileGetLine("/tmp/ha/empty", buffer, sizeof(buffer)));
    EXPECT_TRUE(node().LogContains("Failed to get line from /tmp/ha/empty"));

    EXPECT_EQ(-1, HAFileGetLine("/tmp/ha/missing", buffer, sizeof(buffer)));
    EXPECT_TRUE(
        node().LogContains("Failed to open file(/tmp/ha/missing): No such file or directory"));

    EXPECT_EQ(-1, HAFileGetLine(nullptr, buffer, sizeof(buffer)));
    EXPECT_EQ(-1, HAFileGetLine("/tmp/ha/lines", buffer, 0));
    EXPECT_TRUE(node().LogContains("Invalid argument"));
}

// The getters: for each container and member, which getters accept it; the others must leave
// their output as it was.
TEST(JsonGetterTest, TypeAndKeyTable) {
    Json::Value doc(Json::objectValue);
    doc["str"] = "5";
    doc["int"] = -5;
    doc["uint"] = 5u;
    // The stored type decides, not the value: 5.0 is a whole number, and jsoncpp's own isInt()
    // would accept it, but no integer getter may.
    doc["real"] = 5.0;
    doc["bool"] = true;
    // A member holding null is present, so GetJsonValue accepts it. That sets it apart from
    // "missing", which every getter refuses.
    doc["null"] = Json::Value();
    doc["obj"]["k"] = 1;
    doc["arr"].append(1);
    // The next four values sit just outside a type's range or at its top. With 32-bit int they are
    // 4294967296, one above UINT_MAX; 2147483648, one above INT_MAX but still unsigned;
    // -2147483649, one below INT_MIN; and the largest 64-bit unsigned value, which no signed type
    // can hold.
    doc["big_uint"] = static_cast<Json::UInt64>(UINT_MAX) + 1;
    doc["above_int"] = static_cast<Json::UInt>(INT_MAX) + 1u;
    doc["below_int"] = static_cast<Json::Int64>(INT_MIN) - 1;
    doc["huge"] = static_cast<Json::UInt64>(UINT64_MAX);

    enum Getter { Str, Int, Uns, I64, U64, Bool, Obj, Arr, Any };
    struct Case {
        std::string key;
        std::vector<Getter> accepted;
    };
    // An integer is accepted by each integer getter whose range contains it, whatever its stored
    // signedness. So 5u passes all four, while -5 passes the two signed ones.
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
        // Each output starts with a value that its matching members do not hold, so a getter that
        // refuses but still writes is caught. For the boolean that is false, because the document
        // holds true.
        std::string s = "untouched";
        int i = 42;
        unsigned u = 42;
        int64_t i64 = 42;
        uint64_t u64 = 42;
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

        // The member is looked up only when the getter accepted it. The document is not const, so
        // doc[key] on a missing key would insert a null member there.
        EXPECT_EQ(accepted(Str) ? doc[c.key].asString() : "untouched", s) << c.key;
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
        EXPECT_EQ(accepted(Obj) ? doc[c.key] : Json::Value("untouched"), o) << c.key;
        EXPECT_EQ(accepted(Arr) ? doc[c.key] : Json::Value("untouched"), a) << c.key;
        EXPECT_EQ(accepted(Any) ? doc[c.key] : Json::Value("untouched"), any) << c.key;
    }

    // The loop checks the numeric outputs for refusals only. The accepted values are checked here,
    // at the edges where a narrowing or a sign change would spoil them.
    int i = 0;
    ASSERT_TRUE(J::GetIntValue(doc, "int", i));
    EXPECT_EQ(-5, i);
    unsigned u = 0;
    ASSERT_TRUE(J::GetUnsignedValue(doc, "above_int", u));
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

    // An array index written as text is not a field name. jsoncpp raises an error when a key is
    // looked up in an array or a string, so the container's type has to be tested before the key.
    EXPECT_FALSE(J::CheckField(array, "0"));
    EXPECT_FALSE(J::CheckField(nullValue, "k"));
    EXPECT_FALSE(J::CheckField(text, "k"));
    EXPECT_TRUE(J::CheckField(withKey, "k"));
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

    // Appending an array to itself must double it, from 3 elements to 6. A loop that read the
    // source's size anew on each turn would not end, since every append makes the source longer.
    EXPECT_TRUE(ConcatJsonArray(dst, dst));
    EXPECT_EQ(6u, dst.size());

    Json::Value obj(Json::objectValue);
    EXPECT_FALSE(ConcatJsonArray(obj, src));
    EXPECT_TRUE(obj.empty());
    EXPECT_FALSE(ConcatJsonArray(dst, obj));
    EXPECT_EQ(6u, dst.size());
    Json::Value nullValue;
    // jsoncpp would turn a null value into an array on append. The helper must refuse instead and
    // leave the destination null.
    EXPECT_FALSE(ConcatJsonArray(nullValue, src));
    EXPECT_TRUE(nullValue.isNull());
}

// ---- Resource locks and file locks --------------------------------------------------------------

const HA_RESOURCE_LOCK_TYPE kType3 = static_cast<HA_RESOURCE_LOCK_TYPE>(3);

// Whether another process can take the resource lock at once.
bool OtherProcessGetsResourceLock(HA_RESOURCE_LOCK_TYPE type) {
    // The wait of 0 keeps the probe from blocking. The handle is a temporary, destroyed at the end
    // of the expression, so a successful probe does not keep the lock.
    return RunInChild([type] { return lockResource(type, 0) ? 0 : 1; }) == 0;
}

class ResourceLockTest : public NodeRootTest {};

TEST_F(ResourceLockTest, HandleHoldsTheLockUntilItIsDestroyed) {
    {
        auto handle = lockResource(kType3, 0);
        ASSERT_TRUE(handle);
        EXPECT_FALSE(OtherProcessGetsResourceLock(kType3));
        // Each type has a lock of its own: holding type 3 leaves type 4 free.
        EXPECT_TRUE(OtherProcessGetsResourceLock(static_cast<HA_RESOURCE_LOCK_TYPE>(4)));
    }
    EXPECT_TRUE(OtherProcessGetsResourceLock(kType3));
}

TEST_F(ResourceLockTest, WaitZeroFailsAtOnceWhileAnotherProcessHoldsIt) {
    // A coarser time scale: the bound of this check must survive a loaded machine.
    setenv("QUELHA_TIME_SCALE", "0.1", 1);
    // Both callbacks below refer to this handle, so it is declared before the Holder. Locals are
    // destroyed in reverse order, which keeps it alive longer than they are.
    QUEL::HA::Lib::Util::ResourceLockHandle held;
    Holder holder([&] { return static_cast<bool>(held = lockResource(HA_LOCK_RESOURCE, 0)); },
                  [&] { held.reset(); });
    ASSERT_TRUE(holder.held());

    double start = quelenv::MonotonicNow();
    EXPECT_FALSE(lockResource(HA_LOCK_RESOURCE, 0));
    EXPECT_LT(quelenv::MonotonicNow() - start, 0.5);

    holder.Stop();
    EXPECT_TRUE(lockResource(HA_LOCK_RESOURCE, 0));
}

TEST_F(ResourceLockTest, TimedWaitWaitsItsTimeBeforeGivingUp) {
    // A coarser time scale: the bound of this check must survive a loaded machine.
    setenv("QUELHA_TIME_SCALE", "0.1", 1);
    QUEL::HA::Lib::Util::ResourceLockHandle held;
    Holder holder([&] { return static_cast<bool>(held = lockResource(kType3, 0)); },
                  [&] { held.reset(); });
    ASSERT_TRUE(holder.held());

    double start = quelenv::MonotonicNow();
    EXPECT_FALSE(lockResource(kType3, 2));
    double waited = quelenv::MonotonicNow() - start;
    // The lower bound catches a wait that gives up early, the upper one a wait that overruns by a
    // whole unit.
    EXPECT_GE(waited, 2.0);
    EXPECT_LT(waited, 3.0);
}

TEST_F(ResourceLockTest, TimedWaitSucceedsWhenTheHolderLetsGoInTime) {
    QUEL::HA::Lib::Util::ResourceLockHandle held;
    Holder holder([&] { return static_cast<bool>(held = lockResource(kType3, 0)); },
                  [&] {
                      // The release is delayed, so that stopping the holder leaves time in which
                      // the waiter finds the lock still taken.
                      quelenv::Sleep(1);
                      held.reset();
                  });
    ASSERT_TRUE(holder.held());
    // Let the holder go, then wait for up to 10 s: the lock comes free after about 1 s.
    pid_t waiter = fork();
    // The child leaves through _exit, so it does not run on into the rest of the test or destroy
    // the objects it inherited. Its exit code carries the result.
    if (waiter == 0) {
        _exit(lockResource(kType3, 10) ? 0 : 1);
    }
    // This comes after the fork on purpose: stopping the holder first would free the lock before
    // there was a waiter.
    holder.Stop();
    int status = 0;
    waitpid(waiter, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST_F(ResourceLockTest, LockTakenBeforeAForkPassesToTheChild) {
    auto handle = lockResource(HA_LOCK_RESOURCE, 10);
    ASSERT_TRUE(handle);
    // The pipe serves as a gate. The child blocks in read until the parent has checked that the
    // lock is still held, so the release cannot come too early.
    int go[2];
    ASSERT_EQ(0, pipe(go));
    // Output still buffered at the fork would exist in both processes and could be written twice.
    fflush(nullptr);
    pid_t child = fork();
    if (child == 0) {
        // If the child kept its own copy of the write end, its read would not see end of file when
        // the parent closes or dies, and it would wait forever.
        close(go[1]);
        char c;
        if (read(go[0], &c, 1) < 0) {
            _exit(2);
        }
        handle.reset();  // the child's release ends the lock
        _exit(0);
    }
    close(go[0]);
    // The requesting process hands the lock over: it drops its handle without releasing the lock.
    FILE* mine = handle.release();
    // Closing the parent's FILE drops just this process's descriptor. The child still has the one
    // it inherited for the same open file, so the lock stays, as the next check shows.
    fclose(mine);
    EXPECT_FALSE(OtherProcessGetsResourceLock(HA_LOCK_RESOURCE));

    char c = 'x';
    ASSERT_EQ(1, write(go[1], &c, 1));
    close(go[1]);
    int status;
    // Waiting for the child's exit makes sure that its release is done before the lock is probed
    // again.
    waitpid(child, &status, 0);
    EXPECT_TRUE(OtherProcessGetsResourceLock(HA_LOCK_RESOURCE));
}

class LockFileTest : public NodeRootTest {};

TEST_F(LockFileTest, CreatesAMissingFileReadableByItsOwnerOnly) {
    // The flags hold no O_CREAT, yet the missing file is created. The lock belongs to the returned
    // descriptor, which the caller has to keep open for as long as it needs the lock and close
    // afterwards.
    int fd = lockFile("/var/run/ha/some.lock", O_RDWR, LOCK_EX);
    ASSERT_GE(fd, 0);
    struct stat st;
    ASSERT_EQ(0, stat(node().Path("/var/run/ha/some.lock").c_str(), &st));
    EXPECT_EQ(0600u, st.st_mode & 0777);

    // Another process cannot take the same lock without waiting.
    EXPECT_EQ(1, RunInChild([] {
                  // The result is turned round here: 1 stands for the refusal that is expected.
                  // Without LOCK_NB the child would wait for a descriptor that the parent closes
                  // only after the child is done, and the test would hang.
                  return lockFile("/var/run/ha/some.lock", O_RDONLY, LOCK_EX | LOCK_NB) < 0 ? 1 : 0;
              }));
    EXPECT_TRUE(node().LogContains("[HA-WARN] util/util:"));
    EXPECT_TRUE(node().LogContains("Failed to lock /var/run/ha/some.lock: "));
    // Closing the descriptor is all it takes to release the lock. The file itself stays, and the
    // next child locks it again.
    close(fd);
    EXPECT_EQ(0, RunInChild([] {
                  int other = lockFile("/var/run/ha/some.lock", O_RDONLY, LOCK_EX | LOCK_NB);
                  return other >= 0 ? 0 : 1;
              }));
}

TEST_F(LockFileTest, OpenFailureGivesMinusOneWithAWarning) {
    // A missing file is created but a missing folder is not, so the open fails and no lock is
    // tried.
    EXPECT_EQ(-1, lockFile("/no/such/dir/x.lock", O_RDWR, LOCK_EX));
    EXPECT_TRUE(
        node().LogContains("Failed to open /no/such/dir/x.lock: No such file or directory"));
}

}  // namespace
