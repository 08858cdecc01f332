// The test fixture itself: a link to a host program under the root must never let a test write
// into the host's file, and a child of a test that ends badly (a receiver's handler killed by a
// signal, a handling process that dies, a web-API program ended by a signal, a sanitizer report)
// fails the test.
#include <gtest/gtest.h>

#include <errno.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <boost/filesystem.hpp>
#include <fstream>
#include <string>
#include <vector>

#include <quelha/ha_msg.h>
#include <quelplatform/quelenv.h>
#include <quelplatform/webapi.h>

#include "node_root.h"
#include "process_support.h"
#include "receiver_support.h"

namespace {

class NodeRootFixtureTest : public quelha_test::NodeRootTest {};

// A process the test left running with the root (a background check not waited for) ends with
// the root, before it goes: it cannot write the root half back after its removal.
TEST(NodeRootEndTest, ProcessesLeftWithTheRootEndBeforeItIsRemoved) {
    std::string dir;
    pid_t straggler = -1;
    {
        quelha_test::NodeRoot root;
        dir = root.dir();
        // A child that keeps writing below the root, started with the root current.
        const std::string script = "while :; do mkdir -p '" + dir + "/.platform' && echo x >> '" +
                                   dir + "/.platform/ha.log'; sleep 0.01; done";
        straggler = fork();
        ASSERT_GE(straggler, 0);
        if (straggler == 0) {
            setenv("QUELHA_ROOT", dir.c_str(), 1);
            execl("/bin/sh", "sh", "-c", script.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        for (int i = 0; i < 500 && quelha_test::ProcessesOfRoot(dir).empty(); ++i) {
            usleep(10 * 1000);
        }
        const std::vector<pid_t> running = quelha_test::ProcessesOfRoot(dir);
        EXPECT_NE(running.end(), std::find(running.begin(), running.end(), straggler));
    }
    // Ended (reaped by the root's end, or a zombie now), not running on.
    int status = 0;
    const pid_t reaped = waitpid(straggler, &status, WNOHANG);
    const int error = errno;
    EXPECT_TRUE(reaped == straggler || (reaped == -1 && error == ECHILD)) << reaped;
    if (reaped == straggler) {
        EXPECT_TRUE(WIFSIGNALED(status));
    }
    usleep(100 * 1000);
    struct stat st;
    EXPECT_NE(0, stat(dir.c_str(), &st)) << dir << " came back";
    if (reaped == 0) {
        kill(straggler, SIGKILL);
        waitpid(straggler, nullptr, 0);
        boost::system::error_code ec;
        boost::filesystem::remove_all(dir, ec);
    }
}

TEST_F(NodeRootFixtureTest, WritingOverALinkedHostToolReplacesTheLinkOnly) {
    std::string hostFile = "/tmp/quelha-host-tool-XXXXXX";
    int fd = mkstemp(&hostFile[0]);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(7, write(fd, "#host!\n", 7));
    close(fd);

    node().LinkHostTool("/bin/tool", hostFile);
    node().InstallFakeTool("/bin/tool", "exit 3");
    node().WriteFile("/bin/other", "x");
    node().LinkHostTool("/bin/other", hostFile);
    node().WriteFile("/bin/other", "overwritten");

    std::string host;
    ASSERT_TRUE(quelenv::ReadFile(hostFile, host));
    EXPECT_EQ("#host!\n", host);
    struct stat st;
    ASSERT_EQ(0, lstat(node().Path("/bin/tool").c_str(), &st));
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ("overwritten", node().ReadFile("/bin/other"));
    unlink(hostFile.c_str());
}

// Cases that the fixture has to fail, or pass for the control, when a receiver's handler ends.
// They are disabled: only FailsTheTestForAChildThatEndsBadly runs them, each in a process of its
// own, and looks at how it went.
class ChildEndCase : public quelha_test::ReceiverTest {
  protected:
    // B's receiver takes one message whose handler runs the body; the receiver itself ends well.
    void RunHandler(const std::string& body) {
        InstallHandler("ENDING__", body);
        Send(AisFlagMessage::Plain("ENDING__"));
        ASSERT_EQ(ReceiveOnce(), 0);
        ASSERT_EQ(Journal().size(), 1u);
    }
};

// A web-API program run for this node that a signal ends (it crashed): to its caller only "no
// reply", so the fixture must see it.
TEST_F(ChildEndCase, DISABLED_WebApiProgramKillsItself) {
    quelha_test::NodeRoot programs("programs");
    programs.WriteFile("/quelha-webapi", "#!/bin/sh\nkill -SEGV $$\n", 0755);
    setenv("QUELHA_PROGRAM_DIR", programs.dir().c_str(), 1);
    EXPECT_TRUE(QUEL::APIRunner::Exec(QUEL::ExecParam("QUEL.Core.System", "info", 1)).isNull());
    unsetenv("QUELHA_PROGRAM_DIR");
}

TEST_F(ChildEndCase, DISABLED_HandlerExitsWithAStatus) {
    RunHandler("exit 3");
    EXPECT_EQ(Journal()[0][2], "exit=3");
}

TEST_F(ChildEndCase, DISABLED_HandlerKillsItself) {
    RunHandler("kill -SEGV $$");
}

TEST_F(ChildEndCase, DISABLED_HandlerKillsTheHandlingProcess) {
    // SIGKILL: a sanitizer would turn a SIGSEGV into its own report and exit status.
    RunHandler("kill -KILL $PPID");
}

#ifdef QUELHA_SANITIZER_FAULT
TEST_F(ChildEndCase, DISABLED_HandlerReadsPastABuffer) {
    RunHandler(std::string("exec '") + QUELHA_SANITIZER_FAULT + "' heap-overread");
}

TEST_F(ChildEndCase, DISABLED_HandlerOverflowsAnInt) {
    RunHandler(std::string("exec '") + QUELHA_SANITIZER_FAULT + "' int-overflow");
}
#endif

TEST_F(NodeRootFixtureTest, FailsTheTestForAChildThatEndsBadly) {
    struct Case {
        const char* name;
        int status;                      // of the case's run: 0 passed, 1 failed
        std::vector<std::string> shown;  // what its failure says
    } cases[] = {
        {"DISABLED_HandlerExitsWithAStatus", 0, {}},
        {"DISABLED_HandlerKillsItself",
         1,
         {"journalled a child's crash: msg-", " ENDING__ exit=139 signal=11"}},
        {"DISABLED_HandlerKillsTheHandlingProcess",
         1,
         {"journalled a child's crash: msg-", " - crashed signal=9"}},
        {"DISABLED_WebApiProgramKillsItself",
         1,
         {"a web-API program of ", " was ended by a signal: quelha-webapi signal=11"}},
#ifdef QUELHA_SANITIZER_FAULT
        {"DISABLED_HandlerReadsPastABuffer",
         1,
         {"sanitizer report of a child process", "AddressSanitizer: heap-buffer-overflow"}},
        // UndefinedBehaviorSanitizer aborts the child (its report goes to standard error).
        {"DISABLED_HandlerOverflowsAnInt",
         1,
         {"journalled a child's crash: msg-", " ENDING__ exit=134 signal=6"}},
#endif
    };
    node().MakeDir("/tmp/cases");
    for (const Case& c : cases) {
        const std::string test = std::string("ChildEndCase.") + c.name;
        quelha_test::OwnCaseRun run = quelha_test::RunOwnTestCase(test, node().Path("/tmp/cases"),
                                                                  node().Path("/tmp/case-output"));
        EXPECT_EQ(run.status, c.status) << test << ":\n" << run.output;
        const std::string verdict = c.status == 0 ? "[       OK ] " : "[  FAILED  ] ";
        EXPECT_NE(run.output.find(verdict + test), std::string::npos) << run.output;
        for (const std::string& text : c.shown) {
            EXPECT_NE(run.output.find(text), std::string::npos)
                << test << " does not say \"" << text << "\":\n"
                << run.output;
        }
    }
}

}  // namespace
