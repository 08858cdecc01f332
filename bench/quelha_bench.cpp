// Costs of the library's foundation calls beside the plain system calls they rest on, measured in
// one run under a fresh node root:
//
//   VariablesInFile::setStr / getStr   a flock'ed read and rewrite (open, read, write, rename) and
//                                      a flock'ed read of the same small key=value file, the
//                                      lock file kept open as the platform keeps its own
//   lockResource(3, 0) and release     a bare flock LOCK_EX / LOCK_UN on a file kept open
//   HACommandExecAndRecordFail         a bare posix_spawn and waitpid of the same program
//   SendAisMsg to the peer's receiver  one command frame handed to a second node root, taken by
//                                      that node's running receiver and its dispatcher, until the
//                                      receiver journals the result; beside a bare fork whose
//                                      child writes the same bytes to a file that the parent then
//                                      reads back
//
// After the runs a table shows library time, baseline time and their ratio, and whether each
// ratio is within its case's goal. The exit status does not depend on the goal: this is a report.
// Google Benchmark's own flags (--benchmark_filter, --benchmark_repetitions, ...) are accepted.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <quelha/ha_msg.h>
#include <quelha/util.h>
#include <quelha/variables_in_file.h>
#include <quelplatform/hacore.h>
#include <quelplatform/quelenv.h>

extern char** environ;

namespace {

using QUEL::HA::Lib::Util::VariablesInFile;

// Node paths used by the benchmarks (mapped into the node root when used).
const char* const kStateFile = "/tmp/ha/bench_state";
const char* const kBaselineFile = "/tmp/ha/bench_state_plain";
const char* const kBaselineLock = "/tmp/ha/bench_state_plain.lock";
const char* const kFlockFile = "/tmp/ha/bench_flock";
const char* const kTrue = "/bin/true";
const char* const kKey = "bench_key";
const char* const kFrameCopy = "/tmp/ha/bench_frame";

// The command tag of the frame sent to the peer: one the dispatcher routes nowhere, so that each
// message only adds its journal line (and an error line in the peer's log) and nothing else.
const char* const kUnroutedTag = "CON RES ";
// The tag as the receiver journals it (blanks written as '_').
const char* const kUnroutedJournalTag = "CON_RES_";
// How long one message may take to reach the peer's journal before the run counts as failed.
constexpr int kMessageTimeoutMs = 10000;

// The entries around the measured key: a small state file of a handful of lines.
const char* const kOtherEntries[][2] = {
    {"failed", "false"}, {"last_result", "true"}, {"last_failed_time", "1234567"}};

// ---- One pair of measurements per case ----------------------------------------------------------
struct Case {
    std::string id;        // benchmark name prefix: "<id>.library" and "<id>.baseline"
    std::string label;     // shown in the table
    std::string baseline;  // what the baseline does
    double goal;           // the highest ratio library / baseline that meets the goal
};

const std::vector<Case>& Cases() {
    static const std::vector<Case> cases = {
        {"setStr", "VariablesInFile::setStr",
         "flock (lock file kept open) + read + rewrite (open/read/write/rename)", 1.5},
        {"getStr", "VariablesInFile::getStr", "flock (lock file kept open) + open/read", 1.5},
        {"lockResource", "lockResource(3, 0) + release", "flock LOCK_EX/LOCK_UN, file kept open",
         1.5},
        {"commandExec", "HACommandExecAndRecordFail(/bin/true)", "posix_spawn + waitpid", 1.5},
        {"message", "SendAisMsg -> peer receiver + dispatcher",
         "fork, child writes the frame's bytes to a file, waitpid, parent reads them", 2.0},
    };
    return cases;
}

// Failures seen while running, by benchmark name: the table shows them instead of a time.
std::map<std::string, std::string>& Failures() {
    static std::map<std::string, std::string> failures;
    return failures;
}

void Fail(benchmark::State& state, const std::string& name, const std::string& what) {
    std::string message = what;
    if (errno != 0) {
        message += ": ";
        message += strerror(errno);
    }
    Failures()[name] = message;
    state.SkipWithError(message.c_str());
}

// ---- Plain file helpers of the baselines --------------------------------------------------------
bool ReadAll(int fd, std::string& out) {
    out.clear();
    char buffer[4096];
    for (;;) {
        ssize_t n = read(fd, buffer, sizeof(buffer));
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        if (n == 0) {
            return true;
        }
        out.append(buffer, static_cast<size_t>(n));
    }
}

bool WriteAll(int fd, const std::string& data) {
    size_t done = 0;
    while (done < data.size()) {
        ssize_t n = write(fd, data.data() + done, data.size() - done);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

// The value of the key in key=value text, empty when the key is missing.
std::string LookupKey(const std::string& text, const std::string& key) {
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos) {
            end = text.size();
        }
        if (end - pos > key.size() && text.compare(pos, key.size(), key) == 0 &&
            text[pos + key.size()] == '=') {
            return text.substr(pos + key.size() + 1, end - pos - key.size() - 1);
        }
        pos = end + 1;
    }
    return std::string();
}

// The text with the key's first entry replaced, or the entry appended.
std::string ReplaceKey(const std::string& text, const std::string& key, const std::string& value) {
    std::string out;
    out.reserve(text.size() + key.size() + value.size() + 2);
    bool replaced = false;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos) {
            end = text.size();
        }
        if (!replaced && end - pos > key.size() && text.compare(pos, key.size(), key) == 0 &&
            text[pos + key.size()] == '=') {
            out += key + "=" + value + "\n";
            replaced = true;
        } else {
            out.append(text, pos, end - pos);
            out += '\n';
        }
        pos = end + 1;
    }
    if (!replaced) {
        out += key + "=" + value + "\n";
    }
    return out;
}

// A lock file opened once and kept open while a benchmark runs, as the platform keeps the
// descriptors of its lock files between takes.
class LockFile {
  public:
    explicit LockFile(const std::string& path)
        : fd_(open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644)) {}
    ~LockFile() {
        if (fd_ >= 0) {
            close(fd_);
        }
    }
    LockFile(const LockFile&) = delete;
    LockFile& operator=(const LockFile&) = delete;
    int fd() const { return fd_; }

  private:
    int fd_;
};

// Takes the lock file's flock, runs the body, releases it. False when any step fails.
template <typename Body>
bool WithFlock(const LockFile& lock, int operation, Body body) {
    if (lock.fd() < 0) {
        return false;
    }
    bool ok = flock(lock.fd(), operation) == 0;
    if (ok) {
        ok = body();
        ok = flock(lock.fd(), LOCK_UN) == 0 && ok;
    }
    return ok;
}

bool PlainRead(const std::string& path, std::string& text) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    bool ok = ReadAll(fd, text);
    close(fd);
    return ok;
}

bool PlainRewrite(const std::string& path, const std::string& text) {
    std::string tmp = path + ".tmp";
    int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        return false;
    }
    bool ok = WriteAll(fd, text);
    ok = close(fd) == 0 && ok;
    return ok && rename(tmp.c_str(), path.c_str()) == 0;
}

// Values of equal length, so that every rewrite writes a file of the same size.
std::string ValueFor(unsigned n) {
    char value[16];
    snprintf(value, sizeof(value), "value%04u", n % 10000);
    return value;
}

// ---- The benchmarks -----------------------------------------------------------------------------
void LibrarySetStr(benchmark::State& state, const std::string& name) {
    VariablesInFile vars(kStateFile);
    unsigned n = 0;
    for (auto _ : state) {
        errno = 0;
        if (!vars.setStr(kKey, ValueFor(n++))) {
            Fail(state, name, "VariablesInFile::setStr failed");
            break;
        }
    }
}

void LibraryGetStr(benchmark::State& state, const std::string& name) {
    VariablesInFile vars(kStateFile);
    const std::string expected = ValueFor(4242);
    errno = 0;
    if (!vars.setStr(kKey, expected)) {
        Fail(state, name, "VariablesInFile::setStr failed");
        return;
    }
    for (auto _ : state) {
        std::string value = vars.getStr(kKey);
        if (value != expected) {
            errno = 0;
            Fail(state, name, "VariablesInFile::getStr gave \"" + value + "\"");
            break;
        }
        benchmark::DoNotOptimize(value);
    }
}

void BaselineSetStr(benchmark::State& state, const std::string& name) {
    const std::string path = quelenv::RootPath(kBaselineFile);
    const LockFile lock(quelenv::RootPath(kBaselineLock));
    unsigned n = 0;
    for (auto _ : state) {
        const std::string value = ValueFor(n++);
        errno = 0;
        bool ok = WithFlock(lock, LOCK_EX, [&] {
            std::string text;
            return PlainRead(path, text) && PlainRewrite(path, ReplaceKey(text, kKey, value));
        });
        if (!ok) {
            Fail(state, name, "locked rewrite of " + path + " failed");
            break;
        }
    }
}

void BaselineGetStr(benchmark::State& state, const std::string& name) {
    const std::string path = quelenv::RootPath(kBaselineFile);
    const LockFile lock(quelenv::RootPath(kBaselineLock));
    const std::string expected = ValueFor(4242);
    errno = 0;
    std::string initial;
    if (!PlainRead(path, initial) || !PlainRewrite(path, ReplaceKey(initial, kKey, expected))) {
        Fail(state, name, "cannot prepare " + path);
        return;
    }
    for (auto _ : state) {
        std::string value;
        errno = 0;
        bool ok = WithFlock(lock, LOCK_SH, [&] {
            std::string text;
            if (!PlainRead(path, text)) {
                return false;
            }
            value = LookupKey(text, kKey);
            return true;
        });
        if (!ok || value != expected) {
            Fail(state, name, "locked read of " + path + " failed");
            break;
        }
        benchmark::DoNotOptimize(value);
    }
}

void LibraryLockResource(benchmark::State& state, const std::string& name) {
    const auto type = static_cast<HA_RESOURCE_LOCK_TYPE>(3);
    for (auto _ : state) {
        errno = 0;
        QUEL::HA::Lib::Util::ResourceLockHandle handle = QUEL::HA::Lib::Util::lockResource(type, 0);
        if (!handle) {
            Fail(state, name, "lockResource(3, 0) did not obtain the lock");
            break;
        }
        handle.reset();
    }
}

void BaselineFlock(benchmark::State& state, const std::string& name) {
    const std::string path = quelenv::RootPath(kFlockFile);
    errno = 0;
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        Fail(state, name, "cannot open " + path);
        return;
    }
    for (auto _ : state) {
        errno = 0;
        if (flock(fd, LOCK_EX) != 0 || flock(fd, LOCK_UN) != 0) {
            Fail(state, name, "flock failed");
            break;
        }
    }
    close(fd);
}

void LibraryCommand(benchmark::State& state, const std::string& name) {
    std::string program = kTrue;
    char* argv[] = {&program[0], nullptr};
    for (auto _ : state) {
        errno = 0;
        int status = HACommandExecAndRecordFail(argv);
        if (status != 0) {
            Fail(state, name, "HACommandExecAndRecordFail gave " + std::to_string(status));
            break;
        }
    }
}

void BaselineSpawn(benchmark::State& state, const std::string& name) {
    const std::string path = quelenv::RootPath(kTrue);
    std::string program = kTrue;
    char* argv[] = {&program[0], nullptr};
    for (auto _ : state) {
        pid_t pid = -1;
        int rc = posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv, environ);
        int status = -1;
        if (rc == 0) {
            while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
        }
        if (rc != 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            errno = rc;
            Fail(state, name, "posix_spawn of " + path + " failed");
            break;
        }
    }
}

// ---- One message to the peer
// --------------------------------------------------------------------- The peer's node root (B),
// made beside this process's own (A) by PrepareRoot.
std::string& PeerRootDir() {
    static std::string dir;
    return dir;
}

// The peer's receiver, running for as long as the object lives, and a watch on the folder of its
// journal that reports each line it adds.
class PeerReceiver {
  public:
    PeerReceiver() {
        journal_ = PeerRootDir() + "/.platform/received.log";
        const std::string program = quelenv::ProgramPath("quelha-receiver");
        if (program.empty()) {
            why_ = "quelha-receiver not found";
            return;
        }
        struct stat st;
        offset_ = stat(journal_.c_str(), &st) == 0 ? st.st_size : 0;
        notify_ = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
        if (notify_ < 0 || inotify_add_watch(notify_, (PeerRootDir() + "/.platform").c_str(),
                                             IN_MODIFY | IN_CREATE) < 0) {
            why_ = "cannot watch the peer's journal";
            return;
        }
        const std::string peer = PeerRootDir();
        fflush(nullptr);
        pid_ = fork();
        if (pid_ == 0) {
            setenv("QUELHA_ROOT", peer.c_str(), 1);
            execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        if (pid_ < 0) {
            why_ = "cannot start quelha-receiver";
            return;
        }
        // The receiver makes its inbox when it starts; SendAisMsg needs it.
        const std::string inbox = peer + "/.platform/inbox/work";
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (stat(inbox.c_str(), &st) != 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                why_ = "the peer's receiver did not make its inbox";
                return;
            }
            usleep(1000);
        }
    }
    ~PeerReceiver() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            int status = 0;
            while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
            }
        }
        if (notify_ >= 0) {
            close(notify_);
        }
    }
    PeerReceiver(const PeerReceiver&) = delete;
    PeerReceiver& operator=(const PeerReceiver&) = delete;

    // Empty when the receiver runs and its journal is watched; the reason otherwise.
    const std::string& why() const { return why_; }

    // Waits for the journal's next line and gives it (without its line feed). False on time-out.
    bool NextLine(std::string& line) {
        auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(kMessageTimeoutMs);
        for (;;) {
            if (TakeLine(line)) {
                return true;
            }
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                            deadline - std::chrono::steady_clock::now())
                            .count();
            if (left <= 0) {
                return false;
            }
            struct pollfd waiting = {notify_, POLLIN, 0};
            if (poll(&waiting, 1, static_cast<int>(left)) > 0) {
                char events[4096];
                while (read(notify_, events, sizeof(events)) > 0) {
                }
            }
        }
    }

  private:
    // Takes a whole line written after the offset, if there is one.
    bool TakeLine(std::string& line) {
        int fd = open(journal_.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            return false;
        }
        char buffer[512];
        ssize_t n = pread(fd, buffer, sizeof(buffer), offset_);
        close(fd);
        if (n <= 0) {
            return false;
        }
        const char* end = static_cast<const char*>(memchr(buffer, '\n', static_cast<size_t>(n)));
        if (end == nullptr) {
            return false;
        }
        line.assign(buffer, static_cast<size_t>(end - buffer));
        offset_ += (end - buffer) + 1;
        return true;
    }

    std::string journal_;
    off_t offset_ = 0;
    int notify_ = -1;
    pid_t pid_ = -1;
    std::string why_;
};

// Whether the journal line "<name> <tag> <result>" is the unrouted frame's, handled by the
// dispatcher (which answers -1 for a tag it does not route).
bool IsDispatchedLine(const std::string& line) {
    const std::string ending = std::string(" ") + kUnroutedJournalTag + " result=-1";
    return line.size() > ending.size() &&
           line.compare(line.size() - ending.size(), ending.size(), ending) == 0;
}

void LibraryMessage(benchmark::State& state, const std::string& name) {
    PeerReceiver receiver;
    if (!receiver.why().empty()) {
        errno = 0;
        Fail(state, name, receiver.why());
        return;
    }
    const CrmCmdRequestFrame frame = CrmCmdBlankNotice(kUnroutedTag);
    // One message before the runs, so that the receiver is surely watching its inbox.
    std::string line;
    errno = 0;
    if (SendAisMsg(frame.data(), frame.length(), nullptr) != 0 || !receiver.NextLine(line) ||
        !IsDispatchedLine(line)) {
        Fail(state, name, "the first message was not dispatched: \"" + line + "\"");
        return;
    }
    for (auto _ : state) {
        errno = 0;
        if (SendAisMsg(frame.data(), frame.length(), nullptr) != 0) {
            Fail(state, name, "SendAisMsg failed");
            break;
        }
        if (!receiver.NextLine(line)) {
            errno = 0;
            Fail(state, name, "the peer's receiver journalled nothing in time");
            break;
        }
        if (!IsDispatchedLine(line)) {
            errno = 0;
            Fail(state, name, "the peer's receiver journalled \"" + line + "\"");
            break;
        }
    }
}

void BaselineMessage(benchmark::State& state, const std::string& name) {
    const CrmCmdRequestFrame frame = CrmCmdBlankNotice(kUnroutedTag);
    const std::string bytes = frame.bytes() + "\n";
    const std::string path = quelenv::RootPath(kFrameCopy);
    for (auto _ : state) {
        errno = 0;
        fflush(nullptr);
        pid_t pid = fork();
        if (pid == 0) {
            int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            bool ok = fd >= 0 && WriteAll(fd, bytes);
            ok = fd >= 0 && close(fd) == 0 && ok;
            _exit(ok ? 0 : 1);
        }
        int status = -1;
        if (pid > 0) {
            while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
        }
        std::string copy;
        if (pid < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0 || !PlainRead(path, copy) ||
            copy != bytes) {
            Fail(state, name, "fork + write + read of " + path + " failed");
            break;
        }
    }
}

using BenchFn = void (*)(benchmark::State&, const std::string&);

void Register(const std::string& name, BenchFn fn) {
    benchmark::RegisterBenchmark(name.c_str(), [fn, name](benchmark::State& state) {
        fn(state, name);
    })->Unit(benchmark::kMicrosecond);
}

void RegisterAll() {
    Register("setStr.library", LibrarySetStr);
    Register("setStr.baseline", BaselineSetStr);
    Register("getStr.library", LibraryGetStr);
    Register("getStr.baseline", BaselineGetStr);
    Register("lockResource.library", LibraryLockResource);
    Register("lockResource.baseline", BaselineFlock);
    Register("commandExec.library", LibraryCommand);
    Register("commandExec.baseline", BaselineSpawn);
    Register("message.library", LibraryMessage);
    Register("message.baseline", BaselineMessage);
}

// ---- Results ------------------------------------------------------------------------------------
// Shows the runs as the console reporter does and keeps the real time per iteration (seconds) of
// each benchmark; with repetitions the mean of the repetitions.
class CollectingReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        benchmark::ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.run_type != Run::RT_Iteration || run.iterations <= 0) {
                continue;
            }
            std::string name = run.benchmark_name();
            name = name.substr(0, name.find('/'));
            if (Failures().count(name) != 0) {
                continue;
            }
            double seconds =
                run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
            Sum& sum = sums_[name];
            sum.seconds += seconds;
            sum.count += 1;
        }
    }

    // Mean seconds per iteration; false when the benchmark gave no result.
    bool Seconds(const std::string& name, double& seconds) const {
        auto it = sums_.find(name);
        if (it == sums_.end() || it->second.count == 0) {
            return false;
        }
        seconds = it->second.seconds / it->second.count;
        return true;
    }

  private:
    struct Sum {
        double seconds = 0;
        int count = 0;
    };
    std::map<std::string, Sum> sums_;
};

std::string FormatTime(double seconds) {
    char text[32];
    if (seconds >= 1e-3) {
        snprintf(text, sizeof(text), "%.2f ms", seconds * 1e3);
    } else if (seconds >= 1e-6) {
        snprintf(text, sizeof(text), "%.2f us", seconds * 1e6);
    } else {
        snprintf(text, sizeof(text), "%.0f ns", seconds * 1e9);
    }
    return text;
}

std::string Outcome(const CollectingReporter& reporter, const std::string& name, double& seconds) {
    auto failed = Failures().find(name);
    if (failed != Failures().end()) {
        return "failed";
    }
    if (!reporter.Seconds(name, seconds)) {
        return "not run";
    }
    return FormatTime(seconds);
}

void PrintTable(const CollectingReporter& reporter) {
    printf("\n%-40s %12s %12s %8s  %s\n", "case", "library", "baseline", "ratio", "goal");
    printf("%s\n", std::string(92, '-').c_str());
    for (const Case& c : Cases()) {
        double library = 0;
        double baseline = 0;
        std::string libraryText = Outcome(reporter, c.id + ".library", library);
        std::string baselineText = Outcome(reporter, c.id + ".baseline", baseline);
        bool measured = reporter.Seconds(c.id + ".library", library) &&
                        reporter.Seconds(c.id + ".baseline", baseline) && baseline > 0 &&
                        Failures().count(c.id + ".library") == 0 &&
                        Failures().count(c.id + ".baseline") == 0;
        char ratioText[32] = "-";
        std::string goal = "no result";
        if (measured) {
            double ratio = library / baseline;
            snprintf(ratioText, sizeof(ratioText), "%.2f", ratio);
            char goalText[64];
            snprintf(goalText, sizeof(goalText), "%s (ratio <= %.1f)",
                     ratio <= c.goal ? "met" : "missed", c.goal);
            goal = goalText;
        }
        printf("%-40s %12s %12s %8s  %s\n", c.label.c_str(), libraryText.c_str(),
               baselineText.c_str(), ratioText, goal.c_str());
        printf("%-40s baseline: %s\n", "", c.baseline.c_str());
    }
    for (const auto& failure : Failures()) {
        printf("failed: %s: %s\n", failure.first.c_str(), failure.second.c_str());
    }
}

// ---- The node root ------------------------------------------------------------------------------
bool MakeRoot(const char* name, std::string& root) {
    const char* tmp = getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/" + name;
    if (mkdtemp(&pattern[0]) == nullptr) {
        fprintf(stderr, "quelha_bench: cannot create a node root from %s: %s\n", pattern.c_str(),
                strerror(errno));
        return false;
    }
    root = pattern;
    return true;
}

// The peer's root: its platform folder and each node naming the other as its peer.
bool PreparePeer(const std::string& root) {
    std::string& peer = PeerRootDir();
    if (!MakeRoot("quelha-bench-peer.XXXXXX", peer)) {
        return false;
    }
    if (!quelenv::MakeDirs(peer + "/.platform") ||
        !quelenv::WriteFileAtomic(quelenv::PlatformPath("hacore.conf"),
                                  "peer_root=" + peer + "\n") ||
        !quelenv::WriteFileAtomic(peer + "/.platform/hacore.conf", "peer_root=" + root + "\n")) {
        fprintf(stderr, "quelha_bench: cannot prepare the peer's root %s\n", peer.c_str());
        return false;
    }
    return true;
}

bool PrepareRoot(std::string& root) {
    if (!MakeRoot("quelha-bench.XXXXXX", root)) {
        return false;
    }
    setenv("QUELHA_ROOT", root.c_str(), 1);
    unsetenv("QUELHA_TIME_SCALE");

    for (const char* dir : {"/tmp/ha", "/var/lib/ha", "/var/run/ha", "/bin"}) {
        if (!quelenv::MakeDirs(quelenv::RootPath(dir))) {
            fprintf(stderr, "quelha_bench: cannot create %s: %s\n", quelenv::RootPath(dir).c_str(),
                    strerror(errno));
            return false;
        }
    }
    if (!quelenv::MakeDirs(quelenv::PlatformDir())) {
        fprintf(stderr, "quelha_bench: cannot create %s\n", quelenv::PlatformDir().c_str());
        return false;
    }
    if (symlink(kTrue, quelenv::RootPath(kTrue).c_str()) != 0) {
        fprintf(stderr, "quelha_bench: cannot link %s: %s\n", kTrue, strerror(errno));
        return false;
    }
    // The same small file content for the library and the baseline.
    std::string text;
    for (const auto& entry : kOtherEntries) {
        text += std::string(entry[0]) + "=" + entry[1] + "\n";
    }
    text += std::string(kKey) + "=" + ValueFor(0) + "\n";
    if (!quelenv::WriteFileAtomic(quelenv::RootPath(kStateFile), text) ||
        !quelenv::WriteFileAtomic(quelenv::RootPath(kBaselineFile), text)) {
        fprintf(stderr, "quelha_bench: cannot write the state files\n");
        return false;
    }
    return PreparePeer(root);
}

void RemoveRoot(const std::string& root) {
    if (root.empty()) {
        return;
    }
    const char* keep = getenv("QUELHA_KEEP_ROOTS");
    if (keep != nullptr && *keep != '\0') {
        printf("node root kept: %s\n", root.c_str());
        if (!PeerRootDir().empty()) {
            printf("peer's node root kept: %s\n", PeerRootDir().c_str());
        }
        return;
    }
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
    if (!PeerRootDir().empty()) {
        std::filesystem::remove_all(PeerRootDir(), ignored);
    }
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 2;
    }
    std::string root;
    if (!PrepareRoot(root)) {
        RemoveRoot(root);
        return 1;
    }
    printf("node root: %s\n", root.c_str());

    RegisterAll();
    CollectingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    PrintTable(reporter);

    benchmark::Shutdown();
    RemoveRoot(root);
    return 0;
}
