// Test support for tests that need a network of their own: host programs run directly, and
// network namespaces made with unshare(2) by a forked child or by the test process itself (never
// a named namespace, which would be written to the host's run folder). Nothing here changes the
// host's network: every change is made inside such a namespace, which goes with the processes in
// it.
#pragma once

#include <errno.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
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

// Moves the test process into a network namespace of its own (unshare(2); the namespace goes when
// the process and its children end), brings its "lo" up and adds each address to it ("/32" unless
// the address names its prefix), so that a test can run the two-node harness on addresses such
// as 169.254.1.1 and 169.254.1.2 without touching the host's network. There is no way back: call
// it once, early in a test that runs in its own process (each ctest test does), from the thread
// that starts everything else, before other threads exist (unshare moves the calling thread
// only). False with the reason in *why when the namespace cannot be made or set up; the process
// may then be in a namespace of its own that lacks some of the addresses.
inline bool EnterOwnNetwork(const std::vector<std::string>& addresses, std::string* why) {
    auto fail = [why](const std::string& reason) {
        if (why != nullptr) {
            *why = reason;
        }
        return false;
    };
    const std::string ip = IpProgram();
    if (ip.empty()) {
        return fail("no ip program (iproute2) on this host to set up a network namespace");
    }
    if (unshare(CLONE_NEWNET) != 0) {
        const int err = errno;
        return fail(std::string("cannot make a network namespace: unshare: ") + strerror(err));
    }
    if (RunHost({ip, "link", "set", "lo", "up"}) != 0) {
        return fail("cannot bring lo up in the test's network namespace");
    }
    for (const std::string& address : addresses) {
        const std::string prefixed =
            address.find('/') == std::string::npos ? address + "/32" : address;
        if (RunHost({ip, "address", "add", prefixed, "dev", "lo"}) != 0) {
            return fail("cannot add " + prefixed + " to lo in the test's network namespace");
        }
    }
    return true;
}

// Makes the heartbeat interface of both nodes of a pair in the current network namespace (after
// EnterOwnNetwork): "eth1", as the pair's HA configuration names it, one end of a veth pair whose
// other end is "eth1-peer", both up, "eth1" holding both heartbeat addresses (each "/16"). False
// with the failed step in *why.
inline bool AddHeartbeatLink(const std::string& first, const std::string& second,
                             std::string* why) {
    const std::string ip = IpProgram();
    const std::vector<std::vector<std::string>> steps = {
        {ip, "link", "add", "eth1", "type", "veth", "peer", "name", "eth1-peer"},
        {ip, "link", "set", "eth1", "up"},
        {ip, "link", "set", "eth1-peer", "up"},
        {ip, "address", "add", first + "/16", "dev", "eth1"},
        {ip, "address", "add", second + "/16", "dev", "eth1"},
    };
    for (const std::vector<std::string>& step : steps) {
        if (RunHost(step) != 0) {
            if (why != nullptr) {
                *why = "cannot set up the heartbeat link (" + step[1] + " " + step[2] + ")";
            }
            return false;
        }
    }
    return true;
}

}  // namespace quelha_test
