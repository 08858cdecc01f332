/*
 * Forks helper processes for tests and inspects this process's descriptors through /proc/self/fd.
 * PipedChild keeps one end of each pipe and the child's pid until Wait or the destructor reaps it.
 * The two run functions collect results through exit statuses, and RunOwnTestCase also reads back
 * the output file that its child wrote.
 */
#include "process_support.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

namespace quelha_test {

PipedChild::PipedChild(const std::function<void(int, int)>& body) {
    int down[2];
    int up[2];
    if (pipe(down) != 0 || pipe(up) != 0) {
        ADD_FAILURE() << "pipe failed";
        return;
    }
    // Buffered output is written out before the fork, otherwise the child would hold a copy of it
    // and could print it a second time.
    fflush(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
        // The child drops the test's ends. If it kept down[1], its own read on down[0] would never
        // see the end of the pipe after the test closed its side.
        close(down[1]);
        close(up[0]);
        body(down[0], up[1]);
        _exit(0);
    }
    // Likewise the test drops the child's ends, so Receive gets 0 once the child has ended instead
    // of blocking.
    close(down[0]);
    close(up[1]);
    out_ = down[1];
    in_ = up[0];
}

PipedChild::~PipedChild() {
    if (out_ >= 0) {
        close(out_);
    }
    if (in_ >= 0) {
        close(in_);
    }
    // The guard matters because kill with pid -1 signals every process it may reach. Wait sets
    // pid_ to -1 after reaping, so a finished child is not signalled here.
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
}

void PipedChild::Send(char c) {
    ASSERT_EQ(write(out_, &c, 1), 1);
}

char PipedChild::Receive() {
    char c = 0;
    return read(in_, &c, 1) == 1 ? c : 0;
}

int PipedChild::Wait() {
    int status = 0;
    if (pid_ <= 0 || waitpid(pid_, &status, 0) != pid_) {
        return -1;
    }
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void PipedChild::Put(int fd, char c) {
    if (write(fd, &c, 1) != 1) {
        _exit(2);
    }
}

char PipedChild::Get(int fd) {
    char c = 0;
    return read(fd, &c, 1) == 1 ? c : 0;
}

std::vector<int> RunConcurrently(int count, const std::function<int(int)>& body) {
    std::vector<pid_t> pids;
    for (int i = 0; i < count; ++i) {
        fflush(nullptr);
        pid_t pid = fork();
        if (pid == 0) {
            _exit(body(i));
        }
        if (pid < 0) {
            ADD_FAILURE() << "fork failed";
        }
        // A failed fork is stored as -1 too, which keeps the index of each status equal to the
        // argument its body received.
        pids.push_back(pid);
    }
    std::vector<int> statuses;
    for (pid_t pid : pids) {
        int status = 0;
        if (pid < 0 || waitpid(pid, &status, 0) != pid) {
            if (pid >= 0) {
                ADD_FAILURE() << "waitpid failed for " << pid;
            }
            statuses.push_back(-1);
            continue;
        }
        statuses.push_back(WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    }
    return statuses;
}

OwnCaseRun RunOwnTestCase(const std::string& name, const std::string& tmpDir,
                          const std::string& outputPath,
                          const std::vector<std::pair<std::string, std::string>>& env, int uid) {
    OwnCaseRun run;
    char self[4096];
    ssize_t n = readlink("/proc/self/exe", self, sizeof(self) - 1);
    if (n <= 0) {
        ADD_FAILURE() << "cannot name this test program";
        return run;
    }
    self[n] = '\0';
    const std::string filter = "--gtest_filter=" + name;
    fflush(nullptr);
    pid_t pid = fork();
    if (pid < 0) {
        ADD_FAILURE() << "fork failed";
        return run;
    }
    if (pid == 0) {
        // The descriptor closes at the exec, but the copies dup2 makes on 1 and 2 do not inherit
        // that flag, so the test case keeps them as its output.
        int out = open(outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (out < 0 || dup2(out, STDOUT_FILENO) < 0 || dup2(out, STDERR_FILENO) < 0) {
            _exit(126);
        }
        setenv("TMPDIR", tmpDir.c_str(), 1);
        for (const auto& variable : env) {
            if (variable.second.empty()) {
                unsetenv(variable.first.c_str());
            } else {
                setenv(variable.first.c_str(), variable.second.c_str(), 1);
            }
        }
        // Groups go first and the user last, because after setuid to an ordinary user the process
        // may no longer change its groups.
        if (uid >= 0 && (setgroups(0, nullptr) != 0 || setgid(static_cast<gid_t>(uid)) != 0 ||
                         setuid(static_cast<uid_t>(uid)) != 0)) {
            _exit(125);
        }
        execl(self, self, filter.c_str(), "--gtest_also_run_disabled_tests",
              static_cast<char*>(nullptr));
        // Reached only when execl fails. This 127, like 126 and 125 above, arrives in run.status
        // as an ordinary exit status.
        _exit(127);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            ADD_FAILURE() << "cannot wait for " << name;
            return run;
        }
    }
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::ifstream in(outputPath);
    std::ostringstream text;
    text << in.rdbuf();
    run.output = text.str();
    return run;
}

int CountOpen(const std::string& mappedPath) {
    struct stat target;
    if (stat(mappedPath.c_str(), &target) != 0) {
        return 0;
    }
    int count = 0;
    DIR* dir = opendir("/proc/self/fd");
    if (dir == nullptr) {
        return -1;
    }
    int own = dirfd(dir);
    while (struct dirent* entry = readdir(dir)) {
        char* end = nullptr;
        long fd = strtol(entry->d_name, &end, 10);
        struct stat st;
        // Skips "." and "..", which are not numbers, and the descriptor of this listing itself.
        if (end == entry->d_name || *end != '\0' || fd == own ||
            fstat(static_cast<int>(fd), &st) != 0) {
            continue;
        }
        if (st.st_dev == target.st_dev && st.st_ino == target.st_ino) {
            ++count;
        }
    }
    closedir(dir);
    return count;
}

int CountOpenDescriptors() {
    int count = 0;
    DIR* dir = opendir("/proc/self/fd");
    if (dir == nullptr) {
        return -1;
    }
    while (struct dirent* entry = readdir(dir)) {
        // Leaves out "." and ".."; the descriptor opendir uses is counted.
        if (entry->d_name[0] != '.') {
            ++count;
        }
    }
    closedir(dir);
    return count;
}

}  // namespace quelha_test
