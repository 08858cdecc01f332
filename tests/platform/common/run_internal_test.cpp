// The one way the platform starts its web-API program for a node root: the child's environment,
// standard streams, descriptors and signals, its exit status, the scaled time-out and the bound
// on its output, and the JSON texts exchanged with it.
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <quelplatform/quelenv.h>

#include "common/run_internal.h"
#include "node_root.h"

namespace {

using run_internal::RunLimits;
using run_internal::RunWebApiProgram;

class RunInternalTest : public quelha_test::NodeRootTest {
  protected:
    void TearDown() override {
        unsetenv("QUELHA_PROGRAM_DIR");
        unsetenv("QUELHA_RUN_TEST_MARK");
        signal(SIGPIPE, SIG_DFL);
        NodeRootTest::TearDown();
    }

    // A stand-in "quelha-webapi" (a shell script with the body) in a program folder of its own.
    void FakeProgram(const std::string& body) {
        programs_.reset(new quelha_test::NodeRoot("programs"));
        programs_->WriteFile("/quelha-webapi", "#!/bin/bash\n" + body + "\n", 0755);
        setenv("QUELHA_PROGRAM_DIR", programs_->dir().c_str(), 1);
    }

    // Lines of the text without their line ends.
    static std::vector<std::string> Lines(const std::string& text) {
        std::vector<std::string> lines;
        size_t pos = 0;
        while (pos < text.size()) {
            size_t end = text.find('\n', pos);
            if (end == std::string::npos) {
                end = text.size();
            }
            lines.push_back(text.substr(pos, end - pos));
            pos = end + 1;
        }
        return lines;
    }

    static double RealSecondsSince(std::chrono::steady_clock::time_point start) {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }

    std::unique_ptr<quelha_test::NodeRoot> programs_;
};

TEST_F(RunInternalTest, TheChildEnvironmentNamesTheRootAndKeepsEverythingElse) {
    setenv("QUELHA_RUN_TEST_MARK", "kept as it is", 1);
    struct Case {
        std::string root;
        std::vector<std::string> expected;  // the QUELHA_ROOT entries
    } cases[] = {
        {"/some/root", {"QUELHA_ROOT=/some/root"}},
        {"", {}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> roots;
        int marks = 0;
        for (const std::string& e : run_internal::ChildEnvironment(c.root)) {
            if (e.compare(0, 12, "QUELHA_ROOT=") == 0) {
                roots.push_back(e);
            }
            if (e == "QUELHA_RUN_TEST_MARK=kept as it is") {
                ++marks;
            }
            if (e.compare(0, 18, "QUELHA_TIME_SCALE=") == 0) {
                EXPECT_EQ(e, "QUELHA_TIME_SCALE=" + std::string(getenv("QUELHA_TIME_SCALE")));
            }
        }
        EXPECT_EQ(roots, c.expected) << c.root;
        EXPECT_EQ(marks, 1) << c.root;
    }
    // The caller's own environment is not changed.
    EXPECT_EQ(quelenv::Root(), node().dir());
}

TEST_F(RunInternalTest, TheProgramRunsWithTheArgumentsAsGivenForTheRoot) {
    FakeProgram(
        "echo \"root=$QUELHA_ROOT\"; for a in \"$@\"; do echo \"[$a]\"; done;"
        " if read -r line; then echo \"stdin=$line\"; else echo 'stdin=none'; fi");
    quelha_test::NodeRoot& other = AddPeer();
    std::string out;
    ASSERT_TRUE(
        RunWebApiProgram(other.dir(), {"--call", "A B", "$HOME", "'q'", ""}, RunLimits(), out));
    EXPECT_EQ(Lines(out), (std::vector<std::string>{"root=" + other.dir(), "[--call]", "[A B]",
                                                    "[$HOME]", "['q']", "[]", "stdin=none"}));
    ASSERT_TRUE(RunWebApiProgram("", {}, RunLimits(), out));
    EXPECT_EQ(Lines(out), (std::vector<std::string>{"root=", "stdin=none"}));
}

TEST_F(RunInternalTest, TheInputIsTheProgramsStandardInputAndNeverAnArgument) {
    FakeProgram("for a in \"$@\"; do echo \"[$a]\"; done; cat");
    const std::string small = std::string("{\"sid\":\"0123\"}\n") + '\0' + "end";
    struct Case {
        const char* what;
        std::string input;
    } cases[] = {
        {"a short text with a NUL byte", small},
        {"more than a pipe holds", std::string((1u << 20) + 1, 's')},
    };
    for (const Case& c : cases) {
        std::string out;
        ASSERT_TRUE(
            RunWebApiProgram(node().dir(), {"--call", "A", "m", "1"}, c.input, RunLimits(), out))
            << c.what;
        EXPECT_EQ(out, "[--call]\n[A]\n[m]\n[1]\n" + c.input) << c.what;
    }
}

TEST_F(RunInternalTest, OnlyTheStandardDescriptorsReachTheProgramAndSigpipeIsAtItsDefault) {
    FakeProgram(
        "for fd in 0 1 2 41; do [ -e /proc/$$/fd/$fd ] && echo \"fd $fd\"; done;"
        " awk '/^SigIgn:/ {print $2}' /proc/$$/status");
    int fd = open("/dev/null", O_RDONLY);  // without close-on-exec
    ASSERT_GE(fd, 0);
    ASSERT_EQ(dup2(fd, 41), 41);
    close(fd);
    signal(SIGPIPE, SIG_IGN);
    std::string out;
    bool ran = RunWebApiProgram(node().dir(), {}, RunLimits(), out);
    close(41);
    ASSERT_TRUE(ran);
    std::vector<std::string> lines = Lines(out);
    ASSERT_EQ(lines.size(), 4u) << out;
    EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 3),
              (std::vector<std::string>{"fd 0", "fd 1", "fd 2"}));
    unsigned long long ignored = std::strtoull(lines[3].c_str(), nullptr, 16);
    EXPECT_EQ(ignored & (1ull << (SIGPIPE - 1)), 0u) << lines[3];
}

TEST_F(RunInternalTest, OnlyAnEndWithStatusZeroGivesTheOutput) {
    struct Case {
        const char* body;
        bool ran;
    } cases[] = {
        {"echo '{\"success\":true}'", true},
        {"true", true},
        {"echo '{\"success\":true}'; exit 2", false},
        {"echo partial; kill -9 $$", false},
    };
    for (const Case& c : cases) {
        FakeProgram(c.body);
        std::string out = "left over";
        EXPECT_EQ(RunWebApiProgram(node().dir(), {}, RunLimits(), out), c.ran) << c.body;
        if (!c.ran) {
            EXPECT_EQ(out, "") << c.body;
        }
    }
    // The program that killed itself is journalled for the node it ran for (and the fixture
    // would fail the test for it: this one did it on purpose).
    EXPECT_EQ(node().ReadFile("/.platform/children.log"), "quelha-webapi signal=9\n");
    node().Remove("/.platform/children.log");
    setenv("QUELHA_PROGRAM_DIR", node().Path("/nowhere").c_str(), 1);
    std::string out = "left over";
    EXPECT_FALSE(RunWebApiProgram(node().dir(), {}, RunLimits(), out));
    EXPECT_EQ(out, "");
}

TEST_F(RunInternalTest, AProgramThatDoesNotEndInTimeIsKilled) {
    FakeProgram("echo started; exec sleep 30");
    RunLimits limits;
    // Scaled, 2 seconds are 20 ms of real time; under a time scale a program is given at least
    // 3 real seconds (a slow start is no time-out), and is killed long before its sleep ends.
    limits.timeoutSeconds = 2.0;
    std::string out;
    double start = quelenv::MonotonicNow();
    auto realStart = std::chrono::steady_clock::now();
    EXPECT_FALSE(RunWebApiProgram(node().dir(), {}, limits, out));
    EXPECT_GE(quelenv::MonotonicNow() - start, 2.0);
    EXPECT_GE(RealSecondsSince(realStart), 3.0);
    EXPECT_LT(RealSecondsSince(realStart), 20.0);
    EXPECT_EQ(out, "");

    // A program that takes half a real second (far past its 20 ms) still ends with its reply.
    FakeProgram("sleep 0.5; echo late");
    ASSERT_TRUE(RunWebApiProgram(node().dir(), {}, limits, out));
    EXPECT_EQ(out, "late\n");

    // Without a time-out the run waits for the end.
    FakeProgram("sleep 0.2; echo done");
    realStart = std::chrono::steady_clock::now();
    ASSERT_TRUE(RunWebApiProgram(node().dir(), {}, RunLimits(), out));
    EXPECT_EQ(out, "done\n");
    EXPECT_GE(RealSecondsSince(realStart), 0.2);
}

TEST_F(RunInternalTest, AReplyOverTheBoundFailsAndIsReadToItsEndUnlessToldToKill) {
    // Far more than the bound: the program is still writing when the bound is passed.
    const size_t kFarMore = run_internal::kMaxReply + (1u << 20);
    struct Case {
        size_t bytes;
        bool killWhenTooLong;
        bool ran;
        bool finished;  // the program got past its output
    } cases[] = {
        {run_internal::kMaxReply, false, true, true},
        {run_internal::kMaxReply + 1, false, false, true},
        {kFarMore, false, false, true},
        {run_internal::kMaxReply, true, true, true},
        {kFarMore, true, false, false},
    };
    for (const Case& c : cases) {
        FakeProgram("head -c " + std::to_string(c.bytes) + " /dev/zero | tr '\\0' x; touch \"" +
                    node().Path("/finished") + "\"");
        node().Remove("/finished");
        RunLimits limits;
        limits.killWhenTooLong = c.killWhenTooLong;
        std::string out;
        EXPECT_EQ(RunWebApiProgram(node().dir(), {}, limits, out), c.ran) << c.bytes;
        EXPECT_EQ(out.size(), c.ran ? c.bytes : 0u) << c.bytes;
        EXPECT_EQ(node().Exists("/finished"), c.finished)
            << c.bytes << " kill=" << c.killWhenTooLong;
    }
}

TEST_F(RunInternalTest, JsonTextsAreCompactAndParsedStrictly) {
    Json::Value value(Json::objectValue);
    value["b"] = "x y";
    value["a"]["n"] = 1;
    EXPECT_EQ(run_internal::CompactJson(value), "{\"a\":{\"n\":1},\"b\":\"x y\"}");

    struct Case {
        const char* text;
        bool parsed;
    } cases[] = {
        {"{\"a\":{\"n\":1},\"b\":\"x y\"}", true},
        {"  [1, 2]\n", true},
        {"\"text\"", true},
        {"", false},
        {"{\"a\":1} trailing", false},
        {"{\"a\":1}{}", false},
        {"{\"a\":", false},
        {"not json", false},
    };
    for (const Case& c : cases) {
        Json::Value parsed("unchanged");
        EXPECT_EQ(run_internal::ParseJson(c.text, parsed), c.parsed) << c.text;
        if (!c.parsed) {
            EXPECT_EQ(parsed, Json::Value("unchanged")) << c.text;
        }
    }
    Json::Value back;
    ASSERT_TRUE(run_internal::ParseJson(run_internal::CompactJson(value), back));
    EXPECT_EQ(back, value);
}

}  // namespace
