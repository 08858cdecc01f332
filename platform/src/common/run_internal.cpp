#include "common/run_internal.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cmath>
#include <memory>

#include "common/state_file_internal.h"
#include "quelplatform/quelenv.h"

extern char** environ;

namespace run_internal {

namespace {

const char* const kProgram = "quelha-webapi";
// The journal of the node's web-API programs that a signal ended.
const char* const kChildrenLog = "children.log";
// Longest single wait for output: the deadline is looked at again after it.
const int kMaxPollMillis = 60000;
// The least real time a timed program gets while the time scale shortens waits.
const double kMinScaledRunSeconds = 3.0;

double RealMonotonic() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// The spawn attributes and file actions of a child: standard input from the descriptor given,
// standard output into the pipe, every other descriptor closed, SIGPIPE at its default.
class SpawnPlan {
  public:
    SpawnPlan(int in, int out) {
        if (posix_spawn_file_actions_init(&actions_) != 0) {
            return;
        }
        haveActions_ = true;
        if (posix_spawnattr_init(&attr_) != 0) {
            return;
        }
        haveAttr_ = true;
        sigset_t defaults;
        sigemptyset(&defaults);
        sigaddset(&defaults, SIGPIPE);
        ok_ = posix_spawn_file_actions_adddup2(&actions_, in, STDIN_FILENO) == 0 &&
              posix_spawn_file_actions_adddup2(&actions_, out, STDOUT_FILENO) == 0 &&
              posix_spawn_file_actions_addclosefrom_np(&actions_, 3) == 0 &&
              posix_spawnattr_setsigdefault(&attr_, &defaults) == 0 &&
              posix_spawnattr_setflags(&attr_, POSIX_SPAWN_SETSIGDEF) == 0;
    }
    ~SpawnPlan() {
        if (haveActions_) {
            posix_spawn_file_actions_destroy(&actions_);
        }
        if (haveAttr_) {
            posix_spawnattr_destroy(&attr_);
        }
    }
    SpawnPlan(const SpawnPlan&) = delete;
    SpawnPlan& operator=(const SpawnPlan&) = delete;

    bool Spawn(pid_t& pid, const std::string& program, char* const* argv, char* const* envp) {
        return ok_ && posix_spawn(&pid, program.c_str(), &actions_, &attr_, argv, envp) == 0;
    }

  private:
    posix_spawn_file_actions_t actions_;
    posix_spawnattr_t attr_;
    bool haveActions_ = false;
    bool haveAttr_ = false;
    bool ok_ = false;
};

// The descriptor the child reads as its standard input: /dev/null for an empty input, otherwise
// an anonymous memory file holding the input, read from its start. -1 when it cannot be had.
int InputDescriptor(const std::string& input) {
    if (input.empty()) {
        return open("/dev/null", O_RDONLY | O_CLOEXEC);
    }
    int fd = memfd_create("quelha-webapi-input", MFD_CLOEXEC);
    if (fd < 0) {
        return -1;
    }
    size_t done = 0;
    while (done < input.size()) {
        ssize_t n = write(fd, input.data() + done, input.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            close(fd);
            return -1;
        }
        done += static_cast<size_t>(n);
    }
    if (lseek(fd, 0, SEEK_SET) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

const size_t kMaxReply = 16u << 20;

std::vector<std::string> ChildEnvironment(const std::string& root) {
    std::vector<std::string> env;
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
        if (strncmp(*e, "QUELHA_ROOT=", 12) != 0) {
            env.emplace_back(*e);
        }
    }
    if (!root.empty()) {
        env.push_back("QUELHA_ROOT=" + root);
    }
    return env;
}

std::vector<char*> ArgumentVector(const std::string& program,
                                  const std::vector<std::string>& args) {
    std::vector<char*> argv;
    argv.reserve(args.size() + 2);
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& a : args) {
        argv.push_back(const_cast<char*>(a.c_str()));
    }
    argv.push_back(nullptr);
    return argv;
}

std::vector<char*> EnvironmentVector(const std::vector<std::string>& env) {
    std::vector<char*> envp;
    envp.reserve(env.size() + 1);
    for (const std::string& e : env) {
        envp.push_back(const_cast<char*>(e.c_str()));
    }
    envp.push_back(nullptr);
    return envp;
}

namespace {

// Appends "quelha-webapi signal=N" to ".platform/children.log" of the node the program ran for
// (this node when the root is empty), in one write.
void RecordCrash(const std::string& root, int signalNumber) {
    const std::string path =
        root.empty() ? quelenv::PlatformPath(kChildrenLog) : root + "/.platform/" + kChildrenLog;
    const std::string line =
        std::string(kProgram) + " signal=" + std::to_string(signalNumber) + "\n";
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) {
        return;
    }
    ssize_t written = write(fd, line.data(), line.size());
    (void)written;
    close(fd);
}

}  // namespace

bool RunWebApiProgram(const std::string& root, const std::vector<std::string>& args,
                      const RunLimits& limits, std::string& out) {
    return RunWebApiProgram(root, args, std::string(), limits, out);
}

bool RunWebApiProgram(const std::string& root, const std::vector<std::string>& args,
                      const std::string& input, const RunLimits& limits, std::string& out) {
    out.clear();
    const std::string program = quelenv::ProgramPath(kProgram);
    if (program.empty()) {
        return false;
    }
    const std::vector<std::string> env = ChildEnvironment(root);
    std::vector<char*> argv = ArgumentVector(program, args);
    std::vector<char*> envp = EnvironmentVector(env);

    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        return false;
    }
    int in = InputDescriptor(input);
    pid_t pid = -1;
    bool started = false;
    if (in >= 0) {
        SpawnPlan plan(in, fds[1]);
        started = plan.Spawn(pid, program, argv.data(), envp.data());
        close(in);
    }
    close(fds[1]);
    if (!started) {
        close(fds[0]);
        return false;
    }

    // The time-out is counted in real seconds from now. Under a time scale below 1 it is never
    // shorter than kMinScaledRunSeconds: a program's start (under a sanitizer, on a loaded
    // machine) takes real time that the scale does not shrink, and a time-out meant as seconds
    // must not kill a program that merely started slowly.
    const bool timed = limits.timeoutSeconds > 0.0;
    double realTimeout = quelenv::RealSeconds(limits.timeoutSeconds);
    if (timed && quelenv::RealSeconds(1.0) < 1.0 && realTimeout < kMinScaledRunSeconds) {
        realTimeout = kMinScaledRunSeconds;
    }
    const double deadline = timed ? RealMonotonic() + realTimeout : 0.0;
    bool timedOut = false;
    bool tooLong = false;
    char buffer[8192];
    for (;;) {
        int waitMillis = -1;
        if (timed) {
            double left = deadline - RealMonotonic();
            if (left <= 0.0) {
                timedOut = true;
                break;
            }
            double ms = std::ceil(left * 1000.0);
            waitMillis = ms > kMaxPollMillis ? kMaxPollMillis : static_cast<int>(ms);
        }
        struct pollfd p = {fds[0], POLLIN, 0};
        int rc = poll(&p, 1, waitMillis);
        if (rc < 0 && errno == EINTR) {
            continue;
        }
        if (rc < 0) {
            timedOut = true;
            break;
        }
        if (rc == 0) {
            continue;
        }
        ssize_t n = read(fds[0], buffer, sizeof(buffer));
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        if (tooLong || out.size() + static_cast<size_t>(n) > kMaxReply) {
            tooLong = true;
            if (limits.killWhenTooLong) {
                break;
            }
            continue;
        }
        out.append(buffer, static_cast<size_t>(n));
    }
    close(fds[0]);
    if (timedOut || (tooLong && limits.killWhenTooLong)) {
        kill(pid, SIGKILL);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            out.clear();
            return false;
        }
    }
    // A program that a signal ended, unless it was ours, crashed: the failure alone would read
    // as "no reply", so the node it ran for keeps a line of it, which tests look at.
    if (WIFSIGNALED(status) && !timedOut && !(tooLong && limits.killWhenTooLong)) {
        RecordCrash(root, WTERMSIG(status));
    }
    if (timedOut || tooLong || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        out.clear();
        return false;
    }
    return true;
}

void Wipe(std::string& text) {
    volatile char* p = text.empty() ? nullptr : &text[0];
    for (size_t i = 0; i < text.size(); ++i) {
        p[i] = 0;
    }
    text.clear();
}

std::string CompactJson(const Json::Value& value) {
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    return Json::writeString(builder, value);
}

bool ParseJson(const std::string& text, Json::Value& value) {
    return state_file::ParseStrict(text, value, kMaxReply, state_file::kDefaultStackLimit,
                                   state_file::Root::kAnyValue);
}

}  // namespace run_internal
