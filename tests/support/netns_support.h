// Test support for tests that need a network of their own: host programs run directly, and
// network namespaces made with unshare(2) by a forked child (never a named namespace, which would
// be written to the host's run folder). Nothing here changes the host's network: every change is
// made inside such a namespace, which goes with the processes in it.
#pragma once

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

extern char** environ;

namespace quelha_test {

// The exit status of a child that could not make its network namespace (the test skips).
constexpr int kNoNamespace = 77;

// Runs a host program directly (standard output and error to /dev/null) and returns its exit
// status, -1 when it could not run.
inline int RunHost(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const auto& a : args) {
        argv.push_back(const_cast<char*>(a.c_str()));
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        return -1;
    }
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) {
        return -1;
    }
    return WEXITSTATUS(status);
}

// The first of the paths that is an executable program; empty when none is.
inline std::string HostProgram(const std::vector<std::string>& candidates) {
    for (const auto& c : candidates) {
        if (access(c.c_str(), X_OK) == 0) {
            return c;
        }
    }
    return std::string();
}

inline std::string IpProgram() {
    return HostProgram({"/usr/sbin/ip", "/sbin/ip", "/usr/bin/ip", "/bin/ip"});
}

}  // namespace quelha_test
