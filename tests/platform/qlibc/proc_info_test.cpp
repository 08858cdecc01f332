// Core library stand-in: the record of a host process from /proc, for live, ended and reaped
// processes, and the reader of a process's stat line.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include <quelplatform/qlibc.h>

#include "node_root.h"
#include "qlibc/proc_info_internal.h"

namespace {

class ProcInfoTest : public quelha_test::NodeRootTest {};

// The 22nd field of the process's stat line, read here apart from the stand-in.
unsigned long long StartTimeOf(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(in, line);
    std::istringstream fields(line.substr(line.rfind(')') + 2));
    std::string field;
    for (int i = 3; i <= 22 && fields >> field; ++i) {
    }
    return std::stoull(field);
}

TEST_F(ProcInfoTest, ThisProcessIsFoundWithItsParentAndStartTime) {
    QLIBC_PROC_INFO* info = nullptr;
    ASSERT_EQ(0, QLIBCProcGetByPid(getpid(), &info));
    ASSERT_NE(nullptr, info);
    EXPECT_EQ(getpid(), info->pid);
    EXPECT_EQ(getppid(), info->ppid);
    EXPECT_EQ('R', info->state);
    EXPECT_EQ(StartTimeOf(getpid()), info->start_time);
    EXPECT_STREQ(std::string("platform_qlibc_proc_info_test").substr(0, 15).c_str(), info->name);
    QLIBCProcFree(info);
}

TEST_F(ProcInfoTest, AnEndedChildIsFoundUntilItIsReaped) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        _exit(0);
    }
    // Until it is reaped the ended child keeps its entry, as a zombie.
    siginfo_t seen;
    ASSERT_EQ(0, waitid(P_PID, static_cast<id_t>(child), &seen, WEXITED | WNOWAIT));
    QLIBC_PROC_INFO* info = nullptr;
    ASSERT_EQ(0, QLIBCProcGetByPid(child, &info));
    ASSERT_NE(nullptr, info);
    EXPECT_EQ('Z', info->state);
    EXPECT_EQ(getpid(), info->ppid);
    QLIBCProcFree(info);

    int status = 0;
    ASSERT_EQ(child, waitpid(child, &status, 0));
    info = reinterpret_cast<QLIBC_PROC_INFO*>(&status);
    EXPECT_EQ(-1, QLIBCProcGetByPid(child, &info));
    EXPECT_EQ(nullptr, info);
}

TEST_F(ProcInfoTest, NoPidOrNoRecordIsRefused) {
    QLIBC_PROC_INFO* info = nullptr;
    for (pid_t pid : {0, -1, -12345}) {
        EXPECT_EQ(-1, QLIBCProcGetByPid(pid, &info)) << pid;
        EXPECT_EQ(nullptr, info);
        EXPECT_EQ(QLIBC_ERR_INVALID, QLIBCErrGet());
    }
    EXPECT_EQ(-1, QLIBCProcGetByPid(getpid(), nullptr));
    QLIBCProcFree(nullptr);
}

TEST(ProcStatLine, LinesAreReadByTheirFieldsOrRefused) {
    const std::string tail = " 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 ";
    struct Case {
        std::string line;
        bool read;
        pid_t pid;
        char state;
        unsigned long long start;
        std::string name;
    };
    const Case cases[] = {
        {"42 (sh) S 7" + tail + "123456 99 0\n", true, 42, 'S', 123456, "sh"},
        // The name runs to the last ")": blanks and parentheses in it are the name's.
        {"42 (a) b (c)) Z 1" + tail + "5", true, 42, 'Z', 5, "a) b (c)"},
        {"42 () R 1" + tail + "18446744073709551615", true, 42, 'R', 18446744073709551615ull, ""},
        // A start time beyond 64 bits, a field that is no number, too few fields.
        {"42 (sh) S 1" + tail + "18446744073709551616", false, 0, 0, 0, ""},
        {"42 (sh) S x" + tail + "5", false, 0, 0, 0, ""},
        {"42 (sh) S 1 2 3", false, 0, 0, 0, ""},
        {"42 (sh) SS 1" + tail + "5", false, 0, 0, 0, ""},
        {"x42 (sh) S 1" + tail + "5", false, 0, 0, 0, ""},
        {"0 (sh) S 1" + tail + "5", false, 0, 0, 0, ""},
        {"42 sh S 1" + tail + "5", false, 0, 0, 0, ""},
        {"", false, 0, 0, 0, ""},
    };
    for (const Case& c : cases) {
        QLIBC_PROC_INFO info;
        memset(&info, 0x55, sizeof(info));
        EXPECT_EQ(c.read, qlibc_internal::ParseProcStat(c.line, info)) << c.line;
        EXPECT_EQ(c.pid, info.pid) << c.line;
        EXPECT_EQ(c.state, info.state) << c.line;
        EXPECT_EQ(c.start, info.start_time) << c.line;
        EXPECT_EQ(c.name, std::string(info.name)) << c.line;
    }
}

TEST(ProcStatLine, ALongNameIsCutToItsField) {
    const std::string name(100, 'n');
    QLIBC_PROC_INFO info;
    ASSERT_TRUE(qlibc_internal::ParseProcStat(
        "9 (" + name + ") S 1 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 77", info));
    EXPECT_EQ(name.substr(0, sizeof(info.name) - 1), std::string(info.name));
    EXPECT_EQ(77u, info.start_time);
}

}  // namespace
