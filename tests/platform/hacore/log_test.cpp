// The log sink of the HA core stand-in: one line per call in ".platform/ha.log", any length,
// lines of concurrent processes intact, standard error on request.
#include <errno.h>
#include <stdlib.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include <quelplatform/hacore.h>

#include "node_root.h"
#include "process_support.h"

namespace {

// Drives `__halog` with printf-style formats and compares what lands in the node's log, through
// LogLines for single lines or ReadFile for the raw bytes. The number passed first shows up in
// none of the expected texts; the level word in a line comes from the format or its arguments.
// Beyond plain appending, the tests cover length, a missing folder, errno, several writers at
// once, the copy to standard error and the escaping of control bytes.
class HacoreLogTest : public quelha_test::NodeRootTest {};

TEST_F(HacoreLogTest, EachCallAppendsOneLine) {
    __halog(3, "[HA-%s] %s:%d: Failed to open %s", "ERROR", "util/util", 42, "/tmp/ha/x");
    __halog(7, "[HA-%s] %s:%d: value=%d", "DEBUG", "crm", 7, -5);
    std::vector<std::string> lines = node().LogLines();
    // Fatal on a mismatch, because the next lines index the vector.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "[HA-ERROR] util/util:42: Failed to open /tmp/ha/x");
    EXPECT_EQ(lines[1], "[HA-DEBUG] crm:7: value=-5");
    EXPECT_TRUE(node().LogContains("value=-5"));
    // Needs the raw file, since the texts compared above hold no line end.
    EXPECT_EQ(node().ReadFile("/.platform/ha.log").back(), '\n');
}

TEST_F(HacoreLogTest, LongLinesAreWrittenWhole) {
    // With its 16-byte prefix the line has 20016 bytes, so a sink that formats into a small fixed
    // buffer would cut it and fail here.
    std::string text(20000, 'q');
    __halog(6, "[HA-%s] %s:%d: %s", "INFO", "ha", 1, text.c_str());
    std::vector<std::string> lines = node().LogLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "[HA-INFO] ha:1: " + text);
}

TEST_F(HacoreLogTest, TheLogFolderIsMadeWhenMissing) {
    node().Remove("/.platform");
    __halog(5, "[HA-%s] %s:%d: %s", "NOTICE", "ha", 3, "hello");
    EXPECT_EQ(node().LogLines(), std::vector<std::string>{"[HA-NOTICE] ha:3: hello"});
}

TEST_F(HacoreLogTest, ErrnoIsKeptAndUsable) {
    errno = ENOENT;
    __halog(4, "[HA-%s] %s:%d: open: %m", "WARN", "ha", 9);
    // Checked right after the call, before LogLines reads the file and may set errno itself. The
    // sink must both expand %m from the caller's errno and leave that value behind.
    EXPECT_EQ(errno, ENOENT);
    ASSERT_EQ(node().LogLines().size(), 1u);
    EXPECT_EQ(node().LogLines()[0], std::string("[HA-WARN] ha:9: open: ") + strerror(ENOENT));
}

TEST_F(HacoreLogTest, LinesOfConcurrentProcessesDoNotInterleave) {
    const int kWriters = 4;
    const int kLines = 100;
    const size_t kWidth = 5000;
    std::vector<int> statuses = quelha_test::RunConcurrently(kWriters, [&](int w) {
        // Each writer repeats its own letter (writer 2 writes 'c'), so bytes of another process
        // inside a line show up in the full comparison below.
        std::string body(kWidth, static_cast<char>('a' + w));
        for (int i = 0; i < kLines; ++i) {
            __halog(6, "[HA-%s] %s:%d: %s", "INFO", "w", w, body.c_str());
        }
        return 0;
    });
    ASSERT_EQ(statuses, std::vector<int>(kWriters, 0));
    std::vector<std::string> lines = node().LogLines();
    ASSERT_EQ(lines.size(), static_cast<size_t>(kWriters * kLines));
    int count[kWriters] = {};
    for (const std::string& line : lines) {
        // The length comes first because line[12] is read next. The prefix has 15 bytes for every
        // writer only while writer numbers have one digit.
        ASSERT_EQ(line.size(), std::string("[HA-INFO] w:0: ").size() + kWidth);
        // In "[HA-INFO] w:2: " the 'w' is at index 10, the colon at 11 and the digit at 12.
        int w = line[12] - '0';
        ASSERT_TRUE(w >= 0 && w < kWriters) << line.substr(0, 20);
        EXPECT_EQ(line, "[HA-INFO] w:" + std::to_string(w) + ": " +
                            std::string(kWidth, static_cast<char>('a' + w)));
        ++count[w];
    }
    for (int w = 0; w < kWriters; ++w) {
        // The total of 400 alone would not notice one writer losing a line while another has one
        // twice.
        EXPECT_EQ(count[w], kLines);
    }
}

TEST_F(HacoreLogTest, StandardErrorOnRequest) {
    testing::internal::CaptureStderr();
    __halog(6, "[HA-%s] %s:%d: quiet", "INFO", "ha", 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    // Set between two calls of the same process, so the sink must not hold on to the answer it
    // found for the first call.
    setenv("QUELHA_LOG_STDERR", "1", 1);
    testing::internal::CaptureStderr();
    __halog(6, "[HA-%s] %s:%d: loud", "INFO", "ha", 2);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[HA-INFO] ha:2: loud\n");
    // Later tests in this process would otherwise find the setting still on.
    unsetenv("QUELHA_LOG_STDERR");
    // The quiet and the loud line are both in the file: standard error gets a copy, not the line
    // itself.
    EXPECT_EQ(node().LogLines().size(), 2u);
}

// A text printed into a line can never make another line: control bytes are shown as "\xNN";
// a format's own trailing line feed ends its line.
TEST_F(HacoreLogTest, ALineHoldsOneLineWhateverItsTextsHold) {
    struct Case {
        const char* what;
        std::function<void()> log;
        std::string logged;
    };
    // The explicit length of 7 counts 0x01, 0x1b, the four characters "[31m" and 0x7f.
    const std::string controls("\x01\x1b[31m\x7f", 7);
    const std::vector<Case> cases = {
        {"a forged second line",
         [] { __halog(3, "[HA-ERROR] u:1: reply %s", "ok\n[HA-NOTICE] crm:7: forged"); },
         "[HA-ERROR] u:1: reply ok\\x0a[HA-NOTICE] crm:7: forged"},
        {"carriage return and tab", [] { __halog(3, "[HA-ERROR] u:2: %s", "a\rb\tc"); },
         "[HA-ERROR] u:2: a\\x0db\\x09c"},
        {"other control bytes", [&] { __halog(3, "[HA-ERROR] u:3: %s", controls.c_str()); },
         "[HA-ERROR] u:3: \\x01\\x1b[31m\\x7f"},
        {"a trailing line feed of the text", [] { __halog(3, "[HA-ERROR] u:4: %s", "last\n"); },
         "[HA-ERROR] u:4: last\\x0a"},
        {"the format's own trailing line feed", [] { __halog(3, "[HA-ERROR] u:5: %s\n", "text"); },
         "[HA-ERROR] u:5: text"},
        {"a line feed inside the format", [] { __halog(3, "[HA-ERROR] u:6: one\ntwo %s", "x"); },
         "[HA-ERROR] u:6: one\\x0atwo x"},
        {"UTF-8 and backslashes stay",
         [] { __halog(3, "[HA-ERROR] u:7: %s", "caf\xc3\xa9 C:\\dir"); },
         "[HA-ERROR] u:7: caf\xc3\xa9 C:\\dir"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Emptied for each case, so the comparison of the whole file also catches an extra line.
        node().ClearLog();
        c.log();
        EXPECT_EQ(node().ReadFile("/.platform/ha.log"), c.logged + "\n");
    }
}

}  // namespace
