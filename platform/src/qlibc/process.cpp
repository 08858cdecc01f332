// Child processes of the platform core library: pipes to and from a program, runs with or
// without waiting, forks that the caller never has to reap, and pid files.
//
// Programs are never started through a shell: the program path is mapped into the node root and
// started with posix_spawn and the caller's argument vector, so a program that is missing under
// the root fails as a missing program does. The child's standard streams, the closing of other
// descriptors and a new session are spawn file actions and attributes; a failure to start (a
// missing program, a program that cannot be executed, a failed redirection) is the return value
// of posix_spawn, known before the call returns, and the failed child has been reaped by then.
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "qlibc/qlibc_internal.h"
#include "quelplatform/qlibc.h"
#include "quelplatform/quelenv.h"

extern char** environ;

namespace {

// Upper bound of the arguments taken from a variadic list: protects against a list that lacks
// its terminating NULL running on without end.
constexpr size_t kMaxArgs = 65536;

// ---- Descriptors ---------------------------------------------------------------------------

// Moves a descriptor above the standard streams (close-on-exec), so that placing a child's
// standard streams never overwrites one of the descriptors still to be placed.
bool LiftAboveStd(int& fd) {
    if (fd >= 3) {
        return true;
    }
    int moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
    int saved = errno;
    close(fd);
    fd = moved;
    errno = saved;
    return moved >= 0;
}

void CloseKeepErrno(int fd) {
    if (fd >= 0) {
        int saved = errno;
        close(fd);
        errno = saved;
    }
}

// A close-on-exec pipe with both ends above the standard streams.
bool MakePipe(int fds[2]) {
    if (pipe2(fds, O_CLOEXEC) != 0) {
        return false;
    }
    if (!LiftAboveStd(fds[0]) || !LiftAboveStd(fds[1])) {
        CloseKeepErrno(fds[0]);
        CloseKeepErrno(fds[1]);
        return false;
    }
    return true;
}

int OpenDevNull() {
    int fd = open("/dev/null", O_RDWR | O_CLOEXEC | O_NOCTTY);
    if (fd < 0 || !LiftAboveStd(fd)) {
        return -1;
    }
    return fd;
}

bool ReadFull(int fd, void* buffer, size_t size) {
    char* p = static_cast<char*>(buffer);
    size_t done = 0;
    while (done < size) {
        ssize_t n = read(fd, p + done, size - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

// Only async-signal-safe calls from here to the next marker: these run in a forked child of a
// process that may have other threads.
void WriteFull(int fd, const void* buffer, size_t size) {
    const char* p = static_cast<const char*>(buffer);
    size_t done = 0;
    while (done < size) {
        ssize_t n = write(fd, p + done, size - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return;
        }
        done += static_cast<size_t>(n);
    }
}

// Puts the descriptor on the standard stream target (nothing when fd is -1). The source is
// always above the standard streams, so it is never the target itself.
bool PlaceStream(int fd, int target) {
    if (fd < 0) {
        return true;
    }
    while (dup2(fd, target) < 0) {
        if (errno != EINTR) {
            return false;
        }
    }
    return true;
}
// ---- end of the async-signal-safe part ---------------------------------------------------

// ---- Starting programs -----------------------------------------------------------------------

struct ChildSetup {
    int stdinFd = -1;   // placed on descriptor 0 when not -1 (always above the standard streams)
    int stdoutFd = -1;  // placed on descriptor 1 when not -1
    int stderrFd = -1;  // placed on descriptor 2 when not -1
    bool closeFds = false;
    bool newSession = false;
};

// The spawn file actions and attributes of a setup; destroyed with the object.
class SpawnPlan {
  public:
    SpawnPlan() = default;
    SpawnPlan(const SpawnPlan&) = delete;
    SpawnPlan& operator=(const SpawnPlan&) = delete;
    ~SpawnPlan() {
        if (haveActions_) {
            posix_spawn_file_actions_destroy(&actions_);
        }
        if (haveAttr_) {
            posix_spawnattr_destroy(&attr_);
        }
    }

    // 0, or the error number of the step that failed.
    int Prepare(const ChildSetup& setup) {
        if (setup.stdinFd >= 0 || setup.stdoutFd >= 0 || setup.stderrFd >= 0 || setup.closeFds) {
            int rc = posix_spawn_file_actions_init(&actions_);
            if (rc != 0) {
                return rc;
            }
            haveActions_ = true;
            const int targets[3][2] = {
                {setup.stdinFd, 0}, {setup.stdoutFd, 1}, {setup.stderrFd, 2}};
            for (const auto& t : targets) {
                if (t[0] >= 0 &&
                    (rc = posix_spawn_file_actions_adddup2(&actions_, t[0], t[1])) != 0) {
                    return rc;
                }
            }
            // After the standard streams are in place: the program starts with them only.
            if (setup.closeFds &&
                (rc = posix_spawn_file_actions_addclosefrom_np(&actions_, 3)) != 0) {
                return rc;
            }
        }
        if (setup.newSession) {
            int rc = posix_spawnattr_init(&attr_);
            if (rc != 0) {
                return rc;
            }
            haveAttr_ = true;
            if ((rc = posix_spawnattr_setflags(&attr_, POSIX_SPAWN_SETSID)) != 0) {
                return rc;
            }
        }
        return 0;
    }

    const posix_spawn_file_actions_t* actions() const { return haveActions_ ? &actions_ : nullptr; }
    const posix_spawnattr_t* attr() const { return haveAttr_ ? &attr_ : nullptr; }

  private:
    posix_spawn_file_actions_t actions_;
    posix_spawnattr_t attr_;
    bool haveActions_ = false;
    bool haveAttr_ = false;
};

// Starts the program (path mapped into the node root) with the argument vector and the caller's
// environment. The child's pid, or -1 with the platform error and errno set when it could not be
// started (nothing is left to reap then).
pid_t Spawn(const char* path, char* const argv[], const ChildSetup& setup) {
    std::string program;
    try {
        program = quelenv::RootPath(path);
    } catch (...) {
        QLIBC_FAIL(QLIBC_ERR_EXEC, ENOMEM);
        return -1;
    }
    SpawnPlan plan;
    int rc = plan.Prepare(setup);
    pid_t pid = -1;
    if (rc == 0) {
        rc = posix_spawn(&pid, program.c_str(), plan.actions(), plan.attr(), argv, environ);
    }
    if (rc != 0) {
        QLIBC_FAIL(QLIBC_ERR_EXEC, rc);
        return -1;
    }
    return pid;
}

// Waits for the child; the exit status, 128 + the signal when it was killed, -1 when it cannot
// be waited for.
int WaitExitCode(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            QLIBC_FAIL(QLIBC_ERR_EXEC, errno);
            return -1;
        }
    }
    if (WIFEXITED(status)) {
        return WEXITSTATUS(status);
    }
    if (WIFSIGNALED(status)) {
        return 128 + WTERMSIG(status);
    }
    QLIBC_FAIL(QLIBC_ERR_EXEC, ECHILD);
    return -1;
}

// The argument vector of a variadic call: the program path, then each argument up to NULL.
bool CollectArgs(const char* path, va_list ap, std::vector<char*>& argv) {
    try {
        argv.push_back(const_cast<char*>(path));
        for (;;) {
            char* arg = va_arg(ap, char*);
            if (arg == nullptr) {
                break;
            }
            if (argv.size() >= kMaxArgs) {
                QLIBC_FAIL(QLIBC_ERR_INVALID, E2BIG);
                return false;
            }
            argv.push_back(arg);
        }
        argv.push_back(nullptr);
    } catch (...) {
        QLIBC_FAIL(QLIBC_ERR_INVALID, ENOMEM);
        return false;
    }
    return true;
}

bool ValidProgram(const char* path) {
    if (path == nullptr || *path == '\0') {
        QLIBC_FAIL(QLIBC_ERR_INVALID, EINVAL);
        return false;
    }
    return true;
}

// Runs the program with the options of QLIBCExecl: the exit status when waiting, else the pid.
int RunWithOptions(int options, const char* path, char* const argv[]) {
    if (!ValidProgram(path)) {
        return -1;
    }
    if (argv == nullptr) {
        QLIBC_FAIL(QLIBC_ERR_INVALID, EINVAL);
        return -1;
    }
    int devNull = -1;
    if ((options & (QLIBC_EXEC_STDIN_NULL | QLIBC_EXEC_STDOUT_NULL | QLIBC_EXEC_STDERR_NULL)) !=
        0) {
        devNull = OpenDevNull();
        if (devNull < 0) {
            QLIBC_FAIL(QLIBC_ERR_FILE, errno);
            return -1;
        }
    }
    ChildSetup setup;
    setup.stdinFd = (options & QLIBC_EXEC_STDIN_NULL) != 0 ? devNull : -1;
    setup.stdoutFd = (options & QLIBC_EXEC_STDOUT_NULL) != 0 ? devNull : -1;
    setup.stderrFd = (options & QLIBC_EXEC_STDERR_NULL) != 0 ? devNull : -1;
    setup.closeFds = (options & QLIBC_EXEC_CLOSE_FDS) != 0;
    setup.newSession = (options & QLIBC_EXEC_NEW_SESSION) != 0;
    pid_t pid = Spawn(path, argv, setup);
    CloseKeepErrno(devNull);
    if (pid < 0) {
        return -1;
    }
    if ((options & QLIBC_EXEC_WAIT) == 0) {
        return static_cast<int>(pid);
    }
    return WaitExitCode(pid);
}

// ---- Streams of QLIBCPopen -------------------------------------------------------------------

// The pid behind each stream; the lock is held across fork() so that a child never inherits it
// locked by another thread.
std::mutex& StreamLock() {
    static std::mutex* lock = new std::mutex;
    return *lock;
}

std::map<FILE*, pid_t>& Streams() {
    static std::map<FILE*, pid_t>* streams = new std::map<FILE*, pid_t>;
    return *streams;
}

void LockStreamsForFork() {
    StreamLock().lock();
}
void UnlockStreamsAfterFork() {
    StreamLock().unlock();
}

const int g_atForkRegistered = [] {
    StreamLock();
    Streams();
    return pthread_atfork(LockStreamsForFork, UnlockStreamsAfterFork, UnlockStreamsAfterFork);
}();

// ---- Pid files -------------------------------------------------------------------------------

// A pid file holds one positive decimal number, optionally surrounded by blanks and line ends.
int ParsePid(const std::string& text) {
    size_t i = 0;
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    while (i < text.size() && blank(text[i])) {
        ++i;
    }
    long long value = 0;
    size_t digits = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
        value = value * 10 + (text[i] - '0');
        if (value > INT_MAX) {
            return -1;
        }
        ++i;
        ++digits;
    }
    while (i < text.size() && blank(text[i])) {
        ++i;
    }
    if (digits == 0 || i != text.size() || value <= 0) {
        return -1;
    }
    return static_cast<int>(value);
}

// True when /proc shows the process as ended but not yet reaped.
bool IsZombie(pid_t pid) {
    std::string stat;
    if (!quelenv::ReadFile("/proc/" + std::to_string(pid) + "/stat", stat)) {
        return false;
    }
    size_t paren = stat.rfind(')');
    if (paren == std::string::npos || paren + 2 >= stat.size()) {
        return false;
    }
    char state = stat[paren + 2];
    return state == 'Z' || state == 'X';
}

}  // namespace

extern "C" {

FILE* QLIBCPopenv(const char* path, const char* mode, char* const argv[]) {
    if (!ValidProgram(path)) {
        return nullptr;
    }
    if (mode == nullptr || (mode[0] != 'r' && mode[0] != 'w') || argv == nullptr) {
        QLIBC_FAIL(QLIBC_ERR_INVALID, EINVAL);
        return nullptr;
    }
    bool reading = mode[0] == 'r';
    int fds[2];
    if (!MakePipe(fds)) {
        QLIBC_FAIL(QLIBC_ERR_EXEC, errno);
        return nullptr;
    }
    int parentFd = reading ? fds[0] : fds[1];
    int childFd = reading ? fds[1] : fds[0];
    ChildSetup setup;
    if (reading) {
        setup.stdoutFd = childFd;
    } else {
        setup.stdinFd = childFd;
    }
    pid_t pid = Spawn(path, argv, setup);
    CloseKeepErrno(childFd);
    if (pid < 0) {
        CloseKeepErrno(parentFd);
        return nullptr;
    }
    FILE* stream = fdopen(parentFd, reading ? "r" : "w");
    bool registered = false;
    if (stream != nullptr) {
        try {
            std::lock_guard<std::mutex> guard(StreamLock());
            Streams()[stream] = pid;
            registered = true;
        } catch (...) {
            errno = ENOMEM;
        }
    }
    if (!registered) {
        int saved = errno;
        if (stream != nullptr) {
            fclose(stream);
        } else {
            close(parentFd);
        }
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        QLIBC_FAIL(QLIBC_ERR_EXEC, saved);
        return nullptr;
    }
    return stream;
}

FILE* QLIBCPopen(const char* path, const char* mode, ...) {
    std::vector<char*> argv;
    va_list ap;
    va_start(ap, mode);
    bool ok = CollectArgs(path, ap, argv);
    va_end(ap);
    if (!ok) {
        return nullptr;
    }
    return QLIBCPopenv(path, mode, argv.data());
}

int QLIBCPclose(FILE* stream) {
    if (stream == nullptr) {
        QLIBC_FAIL(QLIBC_ERR_INVALID, EINVAL);
        return -1;
    }
    pid_t pid = -1;
    {
        std::lock_guard<std::mutex> guard(StreamLock());
        auto it = Streams().find(stream);
        if (it != Streams().end()) {
            pid = it->second;
            Streams().erase(it);
        }
    }
    if (pid < 0) {
        QLIBC_FAIL(QLIBC_ERR_INVALID, EINVAL);
        return -1;
    }
    fclose(stream);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            QLIBC_FAIL(QLIBC_ERR_EXEC, errno);
            return -1;
        }
    }
    return status;
}

int QLIBCExec(const char* path, ...) {
    std::vector<char*> argv;
    va_list ap;
    va_start(ap, path);
    bool ok = CollectArgs(path, ap, argv);
    va_end(ap);
    if (!ok) {
        return -1;
    }
    return RunWithOptions(QLIBC_EXEC_WAIT, path, argv.data());
}

int QLIBCExecl(int options, const char* path, ...) {
    std::vector<char*> argv;
    va_list ap;
    va_start(ap, path);
    bool ok = CollectArgs(path, ap, argv);
    va_end(ap);
    if (!ok) {
        return -1;
    }
    return RunWithOptions(options, path, argv.data());
}

int QLIBCExecv(const char* path, char* const argv[], int wait) {
    return RunWithOptions(wait != 0 ? QLIBC_EXEC_WAIT : 0, path, argv);
}

pid_t QLIBCProcForkEx(int options) {
    int devNull = -1;
    if ((options & (QLIBC_EXEC_STDIN_NULL | QLIBC_EXEC_STDOUT_NULL | QLIBC_EXEC_STDERR_NULL)) !=
        0) {
        devNull = OpenDevNull();
        if (devNull < 0) {
            QLIBC_FAIL(QLIBC_ERR_FILE, errno);
            return -1;
        }
    }
    int pidPipe[2];
    if (!MakePipe(pidPipe)) {
        int saved = errno;
        CloseKeepErrno(devNull);
        QLIBC_FAIL(QLIBC_ERR_EXEC, saved);
        return -1;
    }
    // What travels back to the caller: the real child's pid, or -1 with the cause.
    struct Report {
        pid_t pid;
        int err;
    };

    fflush(nullptr);
    pid_t middle = fork();
    if (middle < 0) {
        int saved = errno;
        close(pidPipe[0]);
        close(pidPipe[1]);
        CloseKeepErrno(devNull);
        QLIBC_FAIL(QLIBC_ERR_EXEC, saved);
        return -1;
    }
    if (middle == 0) {
        // The intermediate child: forks the real child and ends at once, so that the real child
        // is re-parented and the caller has nothing to reap but this process.
        close(pidPipe[0]);
        pid_t child = fork();
        if (child < 0) {
            Report report = {-1, errno};
            WriteFull(pidPipe[1], &report, sizeof(report));
            _exit(1);
        }
        if (child > 0) {
            _exit(0);
        }
        // The real child: applies the options and reports itself to the caller.
        Report report = {getpid(), 0};
        if ((options & QLIBC_EXEC_NEW_SESSION) != 0 && setsid() < 0) {
            report = {-1, errno};
        }
        if ((options & QLIBC_FORK_IGNORE_HUP) != 0) {
            signal(SIGHUP, SIG_IGN);
        }
        if (report.pid > 0 &&
            (!PlaceStream((options & QLIBC_EXEC_STDIN_NULL) != 0 ? devNull : -1, 0) ||
             !PlaceStream((options & QLIBC_EXEC_STDOUT_NULL) != 0 ? devNull : -1, 1) ||
             !PlaceStream((options & QLIBC_EXEC_STDERR_NULL) != 0 ? devNull : -1, 2))) {
            report = {-1, errno};
        }
        WriteFull(pidPipe[1], &report, sizeof(report));
        if (report.pid < 0) {
            _exit(127);
        }
        close(pidPipe[1]);
        if (devNull >= 0) {
            close(devNull);
        }
        return 0;
    }

    close(pidPipe[1]);
    CloseKeepErrno(devNull);
    Report report = {-1, ECHILD};
    bool got = ReadFull(pidPipe[0], &report, sizeof(report));
    close(pidPipe[0]);
    int status = 0;
    while (waitpid(middle, &status, 0) < 0 && errno == EINTR) {
    }
    if (!got || report.pid <= 0) {
        QLIBC_FAIL(QLIBC_ERR_EXEC, got && report.err != 0 ? report.err : ECHILD);
        return -1;
    }
    return report.pid;
}

pid_t QLIBCProcForkChildNoWait(void) {
    // The child outlives the caller's work: it must not hold the caller's standard streams open
    // (a reply read until its end would wait for the child).
    return QLIBCProcForkEx(QLIBC_EXEC_STDIN_NULL | QLIBC_EXEC_STDOUT_NULL | QLIBC_EXEC_STDERR_NULL);
}

int QLIBCReadPidFile(const char* pidFile) {
    if (pidFile == nullptr || *pidFile == '\0') {
        QLIBC_FAIL(QLIBC_ERR_INVALID, EINVAL);
        return -1;
    }
    std::string text;
    try {
        if (!quelenv::ReadFile(quelenv::RootPath(pidFile), text)) {
            QLIBC_FAIL(QLIBC_ERR_FILE, errno);
            return -1;
        }
    } catch (...) {
        QLIBC_FAIL(QLIBC_ERR_FILE, ENOMEM);
        return -1;
    }
    int pid = ParsePid(text);
    if (pid < 0) {
        QLIBC_FAIL(QLIBC_ERR_INVALID, EINVAL);
    }
    return pid;
}

int QLIBCProcAliveByPidFile(const char* pidFile) {
    int pid = QLIBCReadPidFile(pidFile);
    if (pid <= 0) {
        return 0;
    }
    if (kill(static_cast<pid_t>(pid), 0) != 0 && errno != EPERM) {
        return 0;
    }
    try {
        if (IsZombie(static_cast<pid_t>(pid))) {
            return 0;
        }
    } catch (...) {
    }
    return 1;
}

}  // extern "C"
