// The power stand-in's reboot that ends the node's processes when a test asks for it: the
// caller and the processes below it end with SIGKILL after the request is recorded; without the
// request, and for a power-off, the call returns.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include <quelplatform/quelenv.h>
#include <quelplatform/services.h>

#include "node_root.h"
#include "records_support.h"

namespace {

class ServicesRebootTest : public quelha_test::NodeRootTest {
  protected:
    // Runs QUELPowerOffSystemInit(reboot, 0) in a child that has a child of its own, which
    // waits; how the caller ended and whether its child is gone afterwards.
    void Request(int reboot, int& status, bool& belowGone) {
        int pids[2];
        ASSERT_EQ(pipe(pids), 0);
        fflush(nullptr);
        pid_t caller = fork();
        ASSERT_GE(caller, 0);
        if (caller == 0) {
            close(pids[0]);
            pid_t below = fork();
            if (below == 0) {
                pause();
                _exit(0);
            }
            (void)!write(pids[1], &below, sizeof(below));
            int result = QUELPowerOffSystemInit(reboot, 0);
            kill(below, SIGTERM);
            waitpid(below, nullptr, 0);
            _exit(result == 0 ? 0 : 1);
        }
        close(pids[1]);
        pid_t below = -1;
        ASSERT_EQ(read(pids[0], &below, sizeof(below)), static_cast<ssize_t>(sizeof(below)));
        close(pids[0]);
        ASSERT_EQ(waitpid(caller, &status, 0), caller);
        // The child below the caller is re-parented once the caller ended; wait for its end.
        belowGone = false;
        for (int i = 0; i < 2000 && !belowGone; ++i) {
            std::string stat;
            belowGone = kill(below, 0) != 0 ||
                        (quelenv::ReadFile("/proc/" + std::to_string(below) + "/stat", stat) &&
                         stat.find(") Z ") != std::string::npos);
            if (!belowGone) {
                usleep(1000);
            }
        }
        if (!belowGone) {
            kill(below, SIGKILL);
        }
    }
};

TEST_F(ServicesRebootTest, ARecordedRebootEndsTheCallerAndWhatRunsBelowIt) {
    node().WriteFile("/.platform/power.json", R"({"reboot_ends_processes": true})");
    int status = 0;
    bool belowGone = false;
    Request(1, status, belowGone);
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGKILL);
    EXPECT_TRUE(belowGone);
    ASSERT_EQ(quelha_test::JsonLines(node(), "/.platform/power.log").size(), 1u);
    EXPECT_EQ(quelha_test::JsonLines(node(), "/.platform/power.log")[0]["reboot"].asInt(), 1);
}

TEST_F(ServicesRebootTest, OtherwiseTheCallReturns) {
    struct Case {
        const char* power;
        int reboot;
    } cases[] = {
        {nullptr, 1},
        {R"({"reboot_ends_processes": false})", 1},
        {R"({"reboot_ends_processes": "yes"})", 1},
        {R"({"reboot_ends_processes": true})", 0},
    };
    size_t recorded = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.power != nullptr ? c.power : "no power.json");
        node().Remove("/.platform/power.json");
        if (c.power != nullptr) {
            node().WriteFile("/.platform/power.json", c.power);
        }
        int status = 0;
        bool belowGone = false;
        Request(c.reboot, status, belowGone);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0);
        EXPECT_EQ(quelha_test::JsonLines(node(), "/.platform/power.log").size(), ++recorded);
    }
}

}  // namespace
