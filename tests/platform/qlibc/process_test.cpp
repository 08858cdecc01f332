// Child processes of the platform core library: pipes, runs with and without waiting, forks that
// leave nothing to reap, and pid files.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <quelplatform/qlibc.h>
#include <quelplatform/quelenv.h>

#include "node_root.h"
#include "process_support.h"

namespace {

using quelha_test::NodeRootTest;
using quelha_test::RunInChild;

// Runs the process functions of the core library against real child processes, using programs
// linked or written below the test's node root. A test starts a child and then judges it by its
// wait status, by what came through the pipe, or by a report file the child wrote. Children that
// cannot be waited for are followed by polling for such a file. Several tests end by asking
// waitpid for any child at all, so a test that leaves a child unreaped can make a later one in the
// same process fail.
std::string ReadAll(FILE* stream) {
    std::string out;
    char buf[256];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), stream)) > 0) {
        out.append(buf, n);
    }
    return out;
}

// Builds a NULL-terminated argument vector over the given texts.
class Argv {
  public:
    // The pointers are taken only after the texts have moved into the member, because a short
    // string keeps its characters inside the object and moving it would change their address. For
    // the same reason args_ must not change afterwards, and a copied Argv would point into the
    // texts of the one it was copied from. An empty text gives a pointer to its terminator, so it
    // stays a real argument and does not end the vector.
    explicit Argv(std::vector<std::string> args) : args_(std::move(args)) {
        for (auto& a : args_) {
            ptrs_.push_back(&a[0]);
        }
        ptrs_.push_back(nullptr);
    }
    char* const* get() { return ptrs_.data(); }

  private:
    std::vector<std::string> args_;
    std::vector<char*> ptrs_;
};

// Sends this process's standard output and error to a file while it lives.
class CaptureStd {
  public:
    explicit CaptureStd(const std::string& file) {
        // Text still buffered belongs to the old destination, so it is flushed before descriptors
        // 1 and 2 are switched.
        fflush(nullptr);
        saved_out_ = dup(1);
        saved_err_ = dup(2);
        int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        // Both descriptors share one open file and so one offset: what goes to standard error
        // lands after what went to standard output and does not overwrite it. dup2 does not copy
        // the close-on-exec flag, so started programs inherit 1 and 2 while the extra descriptor
        // stays out of them.
        dup2(fd, 1);
        dup2(fd, 2);
        close(fd);
    }
    ~CaptureStd() {
        // Flushing has to come first here too: buffered text must reach the file while 1 and 2
        // still lead there.
        fflush(nullptr);
        dup2(saved_out_, 1);
        dup2(saved_err_, 2);
        close(saved_out_);
        close(saved_err_);
    }

  private:
    int saved_out_;
    int saved_err_;
};

// Waits (at most about a second of real time) until the node file exists.
bool WaitForFile(const quelha_test::NodeRoot& node, const std::string& path) {
    for (int i = 0; i < 1000; ++i) {
        if (node.Exists(path)) {
            return true;
        }
        usleep(1000);
    }
    // One more look, as the file may have appeared during the last sleep.
    return node.Exists(path);
}

class QlibcProcessTest : public NodeRootTest {};

TEST_F(QlibcProcessTest, PopenReadsTheOutput) {
    node().LinkHostTool("/bin/echo");
    for (const char* mode : {"r", "rB"}) {
        FILE* p = QLIBCPopen("/bin/echo", mode, "hello", "world", nullptr);
        ASSERT_NE(p, nullptr) << mode;
        EXPECT_EQ(ReadAll(p), "hello world\n") << mode;
        EXPECT_EQ(QLIBCPclose(p), 0) << mode;
    }
}

TEST_F(QlibcProcessTest, PcloseReturnsTheRawWaitStatus) {
    node().LinkHostTool("/bin/sh");
    // The status is the undecoded one from wait: an exit code sits in the second byte, so "exit 3"
    // gives 3 * 256 = 768, while a fatal signal sits in the low bits, so a shell ended by SIGKILL
    // gives plain 9.
    struct Case {
        const char* script;
        int status;
    } cases[] = {
        {"exit 0", 0},
        {"exit 1", 256},
        {"exit 3", 3 * 256},
        {"echo x; exit 255", 255 * 256},
        {"kill -KILL $$", SIGKILL},
        {"kill -TERM $$", SIGTERM},
    };
    for (const auto& c : cases) {
        FILE* p = QLIBCPopen("/bin/sh", "r", "-c", c.script, nullptr);
        ASSERT_NE(p, nullptr) << c.script;
        // The pipe is drained before it is closed. Otherwise the script that echoes could write
        // into a pipe without a reader and die of SIGPIPE, and the status would no longer be 255 *
        // 256.
        ReadAll(p);
        EXPECT_EQ(QLIBCPclose(p), c.status) << c.script;
    }
}

TEST_F(QlibcProcessTest, AProgramMissingUnderTheRootDoesNotFallBackToTheHost) {
    // /bin/sh exists on the host but has not been made available under the node root.
    struct stat st;
    ASSERT_EQ(stat("/bin/sh", &st), 0);
    ASSERT_FALSE(node().Exists("/bin/sh"));
    Argv argv({"/bin/sh", "-c", "exit 0"});

    // Cleared so that the ENOENT below can only come from this call.
    errno = 0;
    EXPECT_EQ(QLIBCPopenv("/bin/sh", "r", argv.get()), nullptr);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(QLIBCErrGet(), QLIBC_ERR_EXEC);
    // The recorded place is part of the expectation: moving the code that reports this error to
    // another source file breaks the test.
    EXPECT_STREQ(QLIBCErrorGetFile(), "qlibc/process.cpp");
    EXPECT_GT(QLIBCErrorGetLine(), 0);

    EXPECT_EQ(QLIBCPopen("/bin/sh", "w", "-c", "exit 0", nullptr), nullptr);
    EXPECT_EQ(QLIBCExec("/bin/sh", "-c", "exit 0", nullptr), -1);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(QLIBCExecl(QLIBC_EXEC_WAIT, "/bin/sh", "-c", "exit 0", nullptr), -1);
    // Even without waiting, a program that cannot be started has to come back as -1 and not as the
    // pid of a child that is about to fail.
    EXPECT_EQ(QLIBCExecl(0, "/bin/sh", "-c", "exit 0", nullptr), -1);
    EXPECT_EQ(QLIBCExecv("/bin/sh", argv.get(), 1), -1);
    EXPECT_EQ(QLIBCExecv("/bin/sh", argv.get(), 0), -1);
    // Nothing was left behind to reap: every failed start was waited for.
    EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
}

TEST_F(QlibcProcessTest, AProgramThatCannotBeExecutedFails) {
    // Mode 0644 has no execute bit for anyone, so the exec fails with EACCES even when the tests
    // run as root.
    node().WriteFile("/usr/bin/notexec", "#!/bin/sh\nexit 0\n", 0644);
    EXPECT_EQ(QLIBCExec("/usr/bin/notexec", nullptr), -1);
    EXPECT_EQ(errno, EACCES);
    EXPECT_EQ(QLIBCPopen("/usr/bin/notexec", "r", nullptr), nullptr);
}

TEST_F(QlibcProcessTest, InvalidArgumentsAreRefused) {
    // The program does exist below the root, so the refusals that name it are due to the other
    // arguments and not to a missing file.
    node().LinkHostTool("/bin/echo");
    Argv argv({"/bin/echo"});
    EXPECT_EQ(QLIBCPopenv(nullptr, "r", argv.get()), nullptr);
    EXPECT_EQ(QLIBCErrGet(), QLIBC_ERR_INVALID);
    EXPECT_EQ(QLIBCPopenv("", "r", argv.get()), nullptr);
    EXPECT_EQ(QLIBCPopenv("/bin/echo", nullptr, argv.get()), nullptr);
    EXPECT_EQ(QLIBCPopenv("/bin/echo", "x", argv.get()), nullptr);
    EXPECT_EQ(QLIBCPopenv("/bin/echo", "", argv.get()), nullptr);
    EXPECT_EQ(QLIBCPopenv("/bin/echo", "r", nullptr), nullptr);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(QLIBCExecv("/bin/echo", nullptr, 1), -1);
    EXPECT_EQ(QLIBCExec(nullptr, nullptr), -1);
    EXPECT_EQ(QLIBCErrGet(), QLIBC_ERR_INVALID);
}

TEST_F(QlibcProcessTest, TheArgumentVectorIsPassedExactlyWithoutAShell) {
    node().InstallFakeTool("/usr/bin/argtool", "exit 0");
    // This path is embedded in one argument as a touch command. If a shell ever evaluated that
    // argument the file would appear, which the last line of the test rules out.
    std::string trap = node().Path("/tmp/ha/substituted");
    // Each text would come out differently after a shell had seen it: "a b" would split in two,
    // the empty one would vanish, quotes would be stripped, and "; exit 3" would change the exit
    // status.
    std::vector<std::string> args = {"a b",  "",  "'single'", "\"double\"", "$(touch " + trap + ")",
                                     "`id`", "*", "; exit 3", "a\tb",       "$HOME"};
    // The recorded calls start with the program name, so the expected vector needs it as element
    // zero as well.
    std::vector<std::string> full = {"/usr/bin/argtool"};
    full.insert(full.end(), args.begin(), args.end());
    Argv argv(full);

    FILE* p = QLIBCPopenv("/usr/bin/argtool", "r", argv.get());
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(QLIBCPclose(p), 0);
    EXPECT_EQ(QLIBCExecv("/usr/bin/argtool", argv.get(), 1), 0);

    auto calls = node().Calls();
    // One call comes from the pipe run and one from the waiting run. Both children have been
    // waited for by now, so their records are complete.
    ASSERT_EQ(calls.size(), 2u);
    for (const auto& call : calls) {
        EXPECT_EQ(call, full);
    }
    EXPECT_FALSE(node().Exists("/tmp/ha/substituted"));
}

TEST_F(QlibcProcessTest, ElementZeroIsThePassedProgramName) {
    node().LinkHostTool("/bin/sh");
    // The path decides which program runs, while element zero is only what that program is told.
    // With -c and no further operand, a shell shows its element zero as $0, which makes the
    // difference visible.
    Argv argv({"custom-name", "-c", "echo \"$0\""});
    FILE* p = QLIBCPopenv("/bin/sh", "r", argv.get());
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(ReadAll(p), "custom-name\n");
    EXPECT_EQ(QLIBCPclose(p), 0);
}

TEST_F(QlibcProcessTest, VariadicArgumentsArePassedOneByOne) {
    node().InstallFakeTool("/usr/bin/tool", "exit 0");
    FILE* p = QLIBCPopen("/usr/bin/tool", "r", "one", "two words", "", nullptr);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(QLIBCPclose(p), 0);
    EXPECT_EQ(QLIBCExec("/usr/bin/tool", "x", nullptr), 0);
    EXPECT_EQ(QLIBCExecl(QLIBC_EXEC_WAIT, "/usr/bin/tool", nullptr), 0);
    // The variadic forms put the program path in front as element zero. Only the null pointer ends
    // the list: the empty string is kept as a fourth element, and the last call, with no
    // arguments, still has one.
    std::vector<std::vector<std::string>> expected = {
        {"/usr/bin/tool", "one", "two words", ""},
        {"/usr/bin/tool", "x"},
        {"/usr/bin/tool"},
    };
    EXPECT_EQ(node().Calls(), expected);
}

TEST_F(QlibcProcessTest, WriteModeFeedsTheStandardInput) {
    node().LinkHostTool("/bin/sh");
    std::string out = node().Path("/tmp/ha/fed.txt");
    // An empty IFS keeps leading blanks and -r keeps backslashes, so "  second" must arrive with
    // its two spaces. The angle brackets make the borders of each line visible.
    std::string script = "while IFS= read -r l; do printf '<%s>\\n' \"$l\"; done > '" + out + "'";
    FILE* p = QLIBCPopen("/bin/sh", "wB", "-c", script.c_str(), nullptr);
    ASSERT_NE(p, nullptr);
    fputs("first line\n  second\n", p);
    // Closing sends the buffered text and then the end of input, which is what ends the shell's
    // loop. The output file is complete only once this call has returned.
    EXPECT_EQ(QLIBCPclose(p), 0);
    EXPECT_EQ(node().ReadFile("/tmp/ha/fed.txt"), "<first line>\n<  second>\n");
}

TEST_F(QlibcProcessTest, PcloseOfAStreamThatIsNotOursFails) {
    node().WriteFile("/tmp/ha/plain", "text");
    FILE* f = fopen(node().Path("/tmp/ha/plain").c_str(), "r");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(QLIBCPclose(f), -1);
    EXPECT_EQ(QLIBCErrGet(), QLIBC_ERR_INVALID);
    // The stream was left alone.
    EXPECT_EQ(ReadAll(f), "text");
    fclose(f);
    EXPECT_EQ(QLIBCPclose(nullptr), -1);

    // A stream of ours can be closed once only.
    node().LinkHostTool("/bin/echo");
    FILE* p = QLIBCPopen("/bin/echo", "r", nullptr);
    ASSERT_NE(p, nullptr);
    ReadAll(p);
    EXPECT_EQ(QLIBCPclose(p), 0);
}

TEST_F(QlibcProcessTest, PipeDescriptorsDoNotLeakIntoLaterChildren) {
    node().LinkHostTool("/bin/bash");
    node().LinkHostTool("/bin/sh");
    // The shell loops until its input ends, so this pipe stays open while the probes start. After
    // the end of input the loop finishes with status 0, which the final close checks.
    FILE* held = QLIBCPopen("/bin/sh", "w", "-c", "while read -r l; do :; done", nullptr);
    ASSERT_NE(held, nullptr);
    int heldFd = fileno(held);
    // A descriptor without close-on-exec shows that the probe sees inherited descriptors.
    int plain = open(node().Path("/tmp/ha").c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(plain, 0);

    // The child looks into its own descriptor table and answers through its exit code: 10 when the
    // number is open there, 11 when it is not.
    auto probe = [](int fd) {
        std::string script = "[ -e /proc/$$/fd/" + std::to_string(fd) + " ] && exit 10; exit 11";
        return QLIBCExec("/bin/bash", "-c", script.c_str(), nullptr);
    };
    EXPECT_EQ(probe(heldFd), 11);
    EXPECT_EQ(probe(plain), 10);
    close(plain);
    EXPECT_EQ(QLIBCPclose(held), 0);
}

TEST_F(QlibcProcessTest, ExecFunctionsReturnTheExitStatus) {
    node().LinkHostTool("/bin/sh");
    // Here the status is decoded, unlike the raw one from closing a pipe: "exit 42" gives 42, and
    // death by a signal gives 128 plus its number, so SIGKILL gives 137 and SIGTERM 143.
    struct Case {
        const char* script;
        int code;
    } cases[] = {
        {"exit 0", 0},
        {"exit 1", 1},
        {"exit 42", 42},
        {"kill -KILL $$", 128 + SIGKILL},
        {"kill -TERM $$", 128 + SIGTERM},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(QLIBCExec("/bin/sh", "-c", c.script, nullptr), c.code) << c.script;
        EXPECT_EQ(QLIBCExecl(QLIBC_EXEC_WAIT, "/bin/sh", "-c", c.script, nullptr), c.code)
            << c.script;
        Argv argv({"/bin/sh", "-c", c.script});
        EXPECT_EQ(QLIBCExecv("/bin/sh", argv.get(), 1), c.code) << c.script;
    }
}

TEST_F(QlibcProcessTest, NotWaitingReturnsTheChildsPid) {
    node().LinkHostTool("/bin/sh");
    Argv argv({"/bin/sh", "-c", "exit 5"});
    // With 0 as the last argument the call returns at once with a pid. The process is a direct
    // child of the caller, who therefore has to reap it.
    int pid = QLIBCExecv("/bin/sh", argv.get(), 0);
    ASSERT_GT(pid, 0);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 5);

    // The wait flag alone decides what the result means: another option without it still yields a
    // pid, not the exit code 6.
    pid = QLIBCExecl(QLIBC_EXEC_STDOUT_NULL, "/bin/sh", "-c", "exit 6", nullptr);
    ASSERT_GT(pid, 0);
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_EQ(WEXITSTATUS(status), 6);
}

TEST_F(QlibcProcessTest, Option187DiscardsTheOutputAndReadsNothing) {
    node().LinkHostTool("/bin/sh");
    // Every stream leaves a trace: one word for each output, then exit code 3 if a line could be
    // read and 4 if the input was at its end.
    const char* script = "echo out; echo err >&2; if read x; then exit 3; fi; exit 4";
    int code187;
    {
        // The inner block ends the capture before anything is compared, so the file is flushed and
        // messages of failed checks go to the real output.
        CaptureStd capture(node().Path("/tmp/ha/captured"));
        code187 = QLIBCExecl(187, "/bin/sh", "-c", script, nullptr);
    }
    EXPECT_EQ(code187, 4);  // stdin is /dev/null: read meets the end at once
    EXPECT_EQ(node().ReadFile("/tmp/ha/captured"), "");

    {
        // Opening the same file again truncates it, so the runs do not add up.
        CaptureStd capture(node().Path("/tmp/ha/captured"));
        // The null input keeps the script's read from waiting on the input of the test process
        // itself.
        QLIBCExecl(QLIBC_EXEC_WAIT | QLIBC_EXEC_STDIN_NULL, "/bin/sh", "-c", script, nullptr);
    }
    EXPECT_EQ(node().ReadFile("/tmp/ha/captured"), "out\nerr\n");

    {
        CaptureStd capture(node().Path("/tmp/ha/captured"));
        QLIBCExecl(QLIBC_EXEC_WAIT | QLIBC_EXEC_STDIN_NULL | QLIBC_EXEC_STDERR_NULL, "/bin/sh",
                   "-c", script, nullptr);
    }
    EXPECT_EQ(node().ReadFile("/tmp/ha/captured"), "out\n");
}

TEST_F(QlibcProcessTest, ExeclClosesOtherDescriptorsAndStartsASession) {
    node().LinkHostTool("/bin/bash");
    // Opened without close-on-exec, so a child inherits it by default. The first run proves that
    // with 10, and only then does the 11 with the closing option mean anything.
    int plain = open(node().Path("/tmp/ha").c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(plain, 0);
    std::string fdProbe = "[ -e /proc/$$/fd/" + std::to_string(plain) + " ] && exit 10; exit 11";
    EXPECT_EQ(QLIBCExecl(QLIBC_EXEC_WAIT, "/bin/bash", "-c", fdProbe.c_str(), nullptr), 10);
    EXPECT_EQ(QLIBCExecl(QLIBC_EXEC_WAIT | QLIBC_EXEC_CLOSE_FDS, "/bin/bash", "-c", fdProbe.c_str(),
                         nullptr),
              11);
    close(plain);

    // Field 6 of /proc/<pid>/stat is the session id.
    const char* sidProbe =
        "read -r -a f < /proc/$$/stat; [ \"${f[5]}\" = \"$$\" ] && exit 20; exit 21";
    // The array counts from 0, so f[5] is the sixth field. Splitting at blanks works because the
    // program name in the second field, "(bash)", contains none. A session leader has its own pid
    // there; without the option the shell stays in the test's session and exits with 21.
    EXPECT_EQ(QLIBCExecl(QLIBC_EXEC_WAIT, "/bin/bash", "-c", sidProbe, nullptr), 21);
    EXPECT_EQ(
        QLIBCExecl(QLIBC_EXEC_WAIT | QLIBC_EXEC_NEW_SESSION, "/bin/bash", "-c", sidProbe, nullptr),
        20);
}

TEST_F(QlibcProcessTest, AFailedStartLeavesNoDescriptorAndNoChildBehind) {
    node().WriteFile("/usr/bin/notexec", "#!/bin/sh\nexit 0\n", 0644);
    Argv missing({"/bin/missing"});
    Argv notExec({"/usr/bin/notexec"});
    int before = quelha_test::CountOpenDescriptors();
    // A count that is not positive would make the comparison at the end worthless.
    ASSERT_GT(before, 0);
    // Each round makes five failing starts, so one descriptor lost per start would raise the count
    // by 15 after three rounds. The starts cover a missing program and one that may not be
    // executed, through pipes and through runs with different options.
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(QLIBCPopenv("/bin/missing", "r", missing.get()), nullptr);
        EXPECT_EQ(QLIBCPopenv("/usr/bin/notexec", "w", notExec.get()), nullptr);
        EXPECT_EQ(errno, EACCES);
        EXPECT_EQ(QLIBCExecl(187, "/bin/missing", nullptr), -1);
        EXPECT_EQ(errno, ENOENT);
        EXPECT_EQ(QLIBCExecl(QLIBC_EXEC_STDOUT_NULL, "/usr/bin/notexec", nullptr), -1);
        EXPECT_EQ(QLIBCExecv("/bin/missing", missing.get(), 0), -1);
    }
    EXPECT_EQ(quelha_test::CountOpenDescriptors(), before);
    errno = 0;
    EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
}

TEST_F(QlibcProcessTest, ClosingDescriptorsKeepsTheRedirectedStandardStreams) {
    node().LinkHostTool("/bin/bash");
    int plain = open(node().Path("/tmp/ha").c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(plain, 0);
    // 10: the other descriptor is still open; 11: a standard stream is not /dev/null; 12: both
    // as they should be.
    std::string probe = "[ -e /proc/$$/fd/" + std::to_string(plain) +
                        " ] && exit 10; for f in 0 1 2; do [ \"$(readlink /proc/$$/fd/$f)\" = "
                        "/dev/null ] || exit 11; done; exit 12";
    // Inside $(...) the text $$ is still the pid of the outer shell. The probe therefore reads the
    // streams of the started bash and not those of the subshell, whose output is a pipe.
    EXPECT_EQ(QLIBCExecl(187, "/bin/bash", "-c", probe.c_str(), nullptr), 12);
    // Without waiting: the pid of a session leader (14 when it is not) whose streams are
    // /dev/null.
    std::string leader =
        "read -r -a f < /proc/$$/stat; [ \"${f[5]}\" = \"$$\" ] || exit 14; " + probe;
    // No wait flag here, so the result is a pid and the exit code has to be fetched with waitpid.
    int pid = QLIBCExecl(QLIBC_EXEC_STDIN_NULL | QLIBC_EXEC_STDOUT_NULL | QLIBC_EXEC_STDERR_NULL |
                             QLIBC_EXEC_CLOSE_FDS | QLIBC_EXEC_NEW_SESSION,
                         "/bin/bash", "-c", leader.c_str(), nullptr);
    ASSERT_GT(pid, 0);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 12);
    close(plain);
}

TEST_F(QlibcProcessTest, ChildrenInheritTheEnvironment) {
    node().LinkHostTool("/bin/sh");
    std::string out = node().Path("/tmp/ha/env");
    // The shell expands the two variables itself, so the file shows what the child really
    // received. The expected text is built from the test's own environment, where
    // QUELHA_TIME_SCALE has to be set, since a null pointer cannot become a string.
    std::string script = "printf '%s|%s' \"$QUELHA_ROOT\" \"$QUELHA_TIME_SCALE\" > '" + out + "'";
    ASSERT_EQ(QLIBCExec("/bin/sh", "-c", script.c_str(), nullptr), 0);
    EXPECT_EQ(node().ReadFile("/tmp/ha/env"),
              node().dir() + "|" + std::string(getenv("QUELHA_TIME_SCALE")));
}

TEST_F(QlibcProcessTest, ForkChildNoWaitRunsAChildThatNeedsNoReaping) {
    pid_t pid = QLIBCProcForkChildNoWait();
    // Child and parent both return from the fork into this function. The child must leave through
    // _exit: returning would run the rest of the tests a second time, and a normal exit would
    // flush output buffers inherited from the parent.
    if (pid == 0) {
        // The test reads the file as soon as it exists, so it has to appear with its content
        // complete. RootPath puts it where node() looks for it.
        quelenv::WriteFileAtomic(quelenv::RootPath("/tmp/ha/child.pid"), std::to_string(getpid()));
        _exit(0);
    }
    ASSERT_GT(pid, 0);
    EXPECT_NE(pid, getpid());
    ASSERT_TRUE(WaitForFile(node(), "/tmp/ha/child.pid"));
    // The pid handed back is the one of the process that ran the child's code.
    EXPECT_EQ(node().ReadFile("/tmp/ha/child.pid"), std::to_string(pid));
    // This process has no child left to reap (the intermediate process was reaped already and
    // the real child belongs to another parent).
    errno = 0;
    EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
}

TEST_F(QlibcProcessTest, ForkChildNoWaitLeavesTheCallersStreamsAlone) {
    // The caller's output is a pipe read until its end: the child must not keep it open.
    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);
    // A process in between plays the caller. Once it has ended, the only holders of the write end
    // can be the forked child and the test. Its code tells what went wrong: 2 for the redirection,
    // 1 for the fork.
    const int status = RunInChild([&pipeFds] {
        close(pipeFds[0]);
        if (dup2(pipeFds[1], 1) < 0 || dup2(pipeFds[1], 2) < 0) {
            return 2;
        }
        // Without this the forked child would inherit the extra descriptor and keep the pipe open,
        // whatever happened to its standard streams.
        close(pipeFds[1]);
        pid_t pid = QLIBCProcForkChildNoWait();
        if (pid == 0) {
            struct stat devNull, in, out, err;
            stat("/dev/null", &devNull);
            fstat(0, &in);
            fstat(1, &out);
            fstat(2, &err);
            // st_rdev is the device number of a device file, so equal values mean that a stream is
            // /dev/null. It tells nothing about other kinds of file, hence the added check for a
            // character device.
            const bool null = in.st_rdev == devNull.st_rdev && out.st_rdev == devNull.st_rdev &&
                              err.st_rdev == devNull.st_rdev && S_ISCHR(out.st_mode);
            // Keep running until the test has seen the pipe's end.
            for (int i = 0; i < 5000 && !QLIBCFileExist("/tmp/ha/release"); ++i) {
                usleep(1000);
            }
            quelenv::WriteFileAtomic(quelenv::RootPath("/tmp/ha/report"), null ? "null" : "kept");
            _exit(0);
        }
        return pid > 0 ? 0 : 1;
    });
    // The test's own write end has to go before the read below, which would otherwise wait for
    // ever for an end that cannot come.
    close(pipeFds[1]);
    ASSERT_EQ(status, 0);
    // The pipe ends although the child still runs.
    char byte;
    EXPECT_EQ(read(pipeFds[0], &byte, 1), 0);
    close(pipeFds[0]);
    // The child writes its report only after the release file exists or its loop has run out, some
    // five seconds later. No report yet means that the pipe ended while the child was still
    // running.
    EXPECT_FALSE(node().Exists("/tmp/ha/report"));
    node().WriteFile("/tmp/ha/release", "");
    ASSERT_TRUE(WaitForFile(node(), "/tmp/ha/report"));
    EXPECT_EQ(node().ReadFile("/tmp/ha/report"), "null");
}

TEST_F(QlibcProcessTest, ForkExAppliesItsOptionsButKeepsDescriptors) {
    int plain = open(node().Path("/tmp/ha").c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(plain, 0);
    int options = QLIBC_EXEC_NEW_SESSION | QLIBC_EXEC_STDIN_NULL | QLIBC_EXEC_STDOUT_NULL |
                  QLIBC_EXEC_STDERR_NULL | QLIBC_FORK_IGNORE_HUP | QLIBC_EXEC_CLOSE_FDS;
    // Closing descriptors is among the options, yet the expected report says fd=1: this fork
    // leaves the descriptors open for the code that goes on running in the child.
    pid_t pid = QLIBCProcForkEx(options);
    if (pid == 0) {
        struct sigaction sa;
        // A null new action only reads the current one.
        sigaction(SIGHUP, nullptr, &sa);
        struct stat devNull, out, in;
        stat("/dev/null", &devNull);
        fstat(0, &in);
        fstat(1, &out);
        std::string report =
            std::string("sid=") + (getsid(0) == getpid() ? "1" : "0") +
            " hup=" + (sa.sa_handler == SIG_IGN ? "1" : "0") + " null=" +
            (out.st_rdev == devNull.st_rdev && in.st_rdev == devNull.st_rdev ? "1" : "0") +
            " fd=" + (fcntl(plain, F_GETFD) >= 0 ? "1" : "0");
        quelenv::WriteFileAtomic(quelenv::RootPath("/tmp/ha/report"), report);
        _exit(0);
    }
    ASSERT_GT(pid, 0);
    // After the fork the child has its own descriptor table, so closing here does not disturb its
    // check of the same number.
    close(plain);
    ASSERT_TRUE(WaitForFile(node(), "/tmp/ha/report"));
    EXPECT_EQ(node().ReadFile("/tmp/ha/report"), "sid=1 hup=1 null=1 fd=1");
    EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);

    // Without options the child keeps the session and the streams of the caller.
    pid = QLIBCProcForkEx(0);
    if (pid == 0) {
        // Only a session leader has a session id equal to its own pid, so a child that stayed in
        // the caller's session reports "inherited".
        quelenv::WriteFileAtomic(quelenv::RootPath("/tmp/ha/report2"),
                                 getsid(0) == getpid() ? "own" : "inherited");
        _exit(0);
    }
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(WaitForFile(node(), "/tmp/ha/report2"));
    EXPECT_EQ(node().ReadFile("/tmp/ha/report2"), "inherited");
}

TEST_F(QlibcProcessTest, AFileLockTakenBeforeTheForkIsHeldByTheChild) {
    int fd = -1;
    // Any result but 0 means that the lock was obtained, and fd then receives its descriptor.
    ASSERT_NE(QLIBCFileLockTimeByFile("/tmp/ha/guarded", 1, 0, &fd), 0);
    pid_t pid = QLIBCProcForkChildNoWait();
    if (pid == 0) {
        // Keep the inherited descriptor until told to end (at most about two seconds).
        for (int i = 0; i < 2000 && !QLIBCFileExist("/tmp/ha/release"); ++i) {
            usleep(1000);
        }
        _exit(0);
    }
    ASSERT_GT(pid, 0);
    // The parent drops its descriptor without releasing the lock: the child still holds it.
    close(fd);
    int other = -1;
    // The refusal comes from the copy of the descriptor that the child inherited, as the parent
    // has already closed its own.
    EXPECT_EQ(QLIBCFileLockTimeByFile("/tmp/ha/guarded", 1, 0, &other), 0);
    // The same from a separate process and with the other value of the second argument. The
    // function returns 0 when the lock was refused, so 0 is the expected result.
    EXPECT_EQ(RunInChild([] {
                  int f = -1;
                  return QLIBCFileLockTimeByFile("/tmp/ha/guarded", 0, 0, &f) == 0 ? 0 : 1;
              }),
              0);

    // Once the child has ended the lock is free again.
    node().WriteFile("/tmp/ha/release", "");
    bool got = false;
    // The child notices the release file only after its current sleep and cannot be waited for, so
    // the lock is tried again until it is free.
    for (int i = 0; i < 1000 && !got; ++i) {
        got = QLIBCFileLockTimeByFile("/tmp/ha/guarded", 1, 0, &other) != 0;
        if (!got) {
            usleep(1000);
        }
    }
    EXPECT_TRUE(got);
    // Only a successful attempt gives a descriptor that can be unlocked.
    if (got) {
        EXPECT_EQ(QLIBCFileUnlockByFile(other), 0);
    }
}

TEST_F(QlibcProcessTest, ReadPidFileAcceptsOnlyAPositiveNumber) {
    // White space around the number is dropped, so "  77 \r\n" gives 77, but inside it is refused,
    // as in "12 13". Signs are refused even when the number would be positive, and 99999999999 is
    // beyond an int and must give -1 rather than a cut-off pid.
    struct Case {
        const char* content;
        int pid;
    } cases[] = {
        {"1234", 1234}, {"1234\n", 1234}, {"  77 \r\n", 77}, {"", -1},
        {"\n", -1},     {"abc", -1},      {"12x", -1},       {"12 13", -1},
        {"-5", -1},     {"0", -1},        {"+5", -1},        {"99999999999", -1},
    };
    for (const auto& c : cases) {
        node().WriteFile("/var/run/ha/test.pid", c.content);
        EXPECT_EQ(QLIBCReadPidFile("/var/run/ha/test.pid"), c.pid) << "[" << c.content << "]";
    }
    EXPECT_EQ(QLIBCReadPidFile("/var/run/ha/missing.pid"), -1);
    EXPECT_EQ(QLIBCErrGet(), QLIBC_ERR_FILE);
    EXPECT_EQ(QLIBCReadPidFile(nullptr), -1);
    // This function has no error value: a pid file that is missing or not named counts as a
    // process that is not alive.
    EXPECT_EQ(QLIBCProcAliveByPidFile("/var/run/ha/missing.pid"), 0);
    EXPECT_EQ(QLIBCProcAliveByPidFile(nullptr), 0);
}

TEST_F(QlibcProcessTest, ProcAliveByPidFileTellsLiveFromDead) {
    node().WriteFile("/var/run/ha/self.pid", std::to_string(getpid()) + "\n");
    EXPECT_EQ(QLIBCProcAliveByPidFile("/var/run/ha/self.pid"), 1);

    // An ended process that has not been reaped yet is not alive either.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        _exit(0);
    }
    siginfo_t info;
    // WNOWAIT waits for the child's end without reaping it, so the next check meets a zombie for
    // certain. Sending signal 0 to a zombie still succeeds, so that test alone could not give the
    // 0 expected here.
    ASSERT_EQ(waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOWAIT), 0);
    node().WriteFile("/var/run/ha/child.pid", std::to_string(child));
    EXPECT_EQ(QLIBCProcAliveByPidFile("/var/run/ha/child.pid"), 0);
    ASSERT_EQ(waitpid(child, nullptr, 0), child);
    EXPECT_EQ(QLIBCProcAliveByPidFile("/var/run/ha/child.pid"), 0);
}

}  // namespace
