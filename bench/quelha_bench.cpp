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
//   QUELHAConstructRemote, 16 spaces   the whole construct exchange that creates an active's 16
//                                      spaces on an empty passive, both nodes with their
//                                      receivers (the two-node harness, root only), at the time
//                                      scales 0.01 and 0.1; beside the waits the code mandates
//                                      for it slept alone at the same scale
//   HALoadOverview uncached            one overview build on the healthy pair of the tests'
//                                      pair-state builder (root only) at the time scale 0.01,
//                                      beside the one wait it makes by the code; with the
//                                      processes it starts, counted with the bench as child
//                                      subreaper (the check's child alone, none while a check
//                                      runs), and the tool runs of the check's child apart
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
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <cerrno>
#include <chrono>
#include <exception>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include <json/json.h>

#include <quelha/ha_dc_status.h>
#include <quelha/ha_drbd.h>
#include <quelha/ha_load_cache.h>
#include <quelha/ha_load_overview.h>
#include <quelha/ha_msg.h>
#include <quelha/ha_space_remote.h>
#include <quelha/util.h>
#include <quelha/variables_in_file.h>
#include <quelplatform/hacore.h>
#include <quelplatform/quelenv.h>
#include <quelplatform/taskmgr.h>

#include "internal/load_cache_internal.h"
#include "node_root.h"
#include "overview_pair.h"
#include "two_node.h"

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
        {"loadCache", "HALoadCache(overview) from a fresh cache",
         "open/read the same file + parse with the JSON library", 2.0},
        {"message", "SendAisMsg -> peer receiver + dispatcher",
         "fork, child writes the frame's bytes to a file, waitpid, parent reads them", 2.0},
        {"construct", "QUELHAConstructRemote, 16 spaces, 0.01",
         "the mandated waits alone at the time scale 0.01: two 5 s readings + one 1 s integrity "
         "pass",
         1.2},
        {"constructSlow", "QUELHAConstructRemote, 16 spaces, 0.1",
         "the mandated waits alone at the time scale 0.1: two 5 s readings + one 1 s integrity "
         "pass",
         1.2},
        {"overview", "HALoadOverview uncached, healthy pair, 0.01",
         "the one wait a build makes, the heartbeat's 1 s between its counter samples, alone at "
         "the time scale 0.01",
         2.0},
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

// ---- Loader cache: a hit against reading and parsing the same file ------------------------------
// An overview of the size the web interface reads: the cluster record, both nodes and the buttons.
Json::Value SampleOverview() {
    Json::Value document;
    document["ha"]["status"] = "normal";
    document["ha"]["cluster_name"] = "pair";
    for (int i = 0; i < 12; ++i) {
        document["ha"]["eth" + std::to_string(i)] = "192.168.10." + std::to_string(i + 1);
    }
    for (const char* node : {"lnode", "rnode"}) {
        Json::Value& record = document[node];
        record["hostname"] = std::string("node-") + node;
        record["status"] = "normal";
        record["uptime"] = "2026-01-01 00:00";
        Json::Value descriptions(Json::arrayValue);
        for (int i = 0; i < 8; ++i) {
            descriptions.append("desc_" + std::to_string(i));
        }
        record["desc"] = descriptions;
    }
    for (const char* button :
         {"create_cluster", "manage_cluster", "resolve_sb", "switchover", "upgrade_xqm",
          "remove_cluster", "unbind_passive", "bind_passive", "shutdown_cluster", "reboot_cluster",
          "shutdown_active", "shutdown_passive"}) {
        document["buttons"][button] = "enabled";
    }
    return document;
}

int g_overviewBuilds = 0;

bool BuildSampleOverview(Json::Value& document) {
    ++g_overviewBuilds;
    document = SampleOverview();
    return true;
}

// The cache's maximum age is fixed by the first call of the process: an hour, so that every
// measured call is a hit.
constexpr unsigned kCacheMaxAge = 3600;

void LibraryLoadCache(benchmark::State& state, const std::string& name) {
    quelha_internal::SetCacheLoader(HA_CACHE_LOAD_OVERVIEW, BuildSampleOverview);
    Json::Value document;
    errno = 0;
    if (!HALoadCache(document, HA_CACHE_LOAD_OVERVIEW, kCacheMaxAge)) {
        Fail(state, name, "HALoadCache failed");
        return;
    }
    const int builds = g_overviewBuilds;
    for (auto _ : state) {
        Json::Value cached;
        if (!HALoadCache(cached, HA_CACHE_LOAD_OVERVIEW, kCacheMaxAge) ||
            g_overviewBuilds != builds || !cached.isObject()) {
            errno = 0;
            Fail(state, name, "HALoadCache did not answer from the cache");
            break;
        }
        benchmark::DoNotOptimize(cached);
    }
}

void BaselineParseFile(benchmark::State& state, const std::string& name) {
    const std::string path = quelenv::RootPath("/tmp/ha/ha_loadoverview.bench.json");
    std::ostringstream text;
    text << SampleOverview();
    errno = 0;
    if (!PlainRewrite(path, text.str())) {
        Fail(state, name, "cannot prepare " + path);
        return;
    }
    Json::CharReaderBuilder builder;
    for (auto _ : state) {
        std::string content;
        Json::Value parsed;
        std::string errors;
        errno = 0;
        std::istringstream in;
        if (!PlainRead(path, content)) {
            Fail(state, name, "cannot read " + path);
            break;
        }
        in.str(content);
        if (!Json::parseFromStream(builder, in, &parsed, &errors) || !parsed.isObject()) {
            errno = 0;
            Fail(state, name, "cannot parse " + path + ": " + errors);
            break;
        }
        benchmark::DoNotOptimize(parsed);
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

// ---- The construct exchange of 16 spaces --------------------------------------------------------
// Two node roots joined by the two-node harness (tests/support/two_node.h), each with its running
// receiver: A is the active with 16 spaces, B an empty passive with disks in the same bays. Each
// run drives QUELHAConstructRemote (no space, construct type 1, lock 1) on A until B answers 22,
// then checks that B holds A's spaces; between runs (outside the timing) B is emptied again.
//
// The waits the code mandates for one exchange, on its critical path:
//   - the driver's readings: it reads the status once at the start, then every 5 s. The passive's
//     construction ends with a 5 s pause before it answers, and that pause begins only after the
//     type, partition and DRBD requests went back and forth, so the reading at 5 s cannot see the
//     end: at least two readings of 5 s each;
//   - the volume/LUN integrity check after the exchange: one 1 s pass before its first reading.
// The passive's own work and its 5 s pause run while the driver sleeps; they show only when they
// take longer than the driver's second reading allows.

// The time scales of the exchange (QUELHA_TIME_SCALE): the suites' own, where 5 s of the code are
// 50 ms, and ten times that, where the work between the waits weighs a tenth as much.
constexpr double kConstructTimeScale = 0.01;
constexpr double kConstructSlowTimeScale = 0.1;
// The scaled waits of one exchange, as above.
constexpr double kConstructReadingSeconds = 5;
constexpr int kConstructReadings = 2;
constexpr double kIntegrityPassSeconds = 1;
// The passive's pause after its construction (within the driver's readings).
constexpr double kPublishPauseSeconds = 5;
// Real seconds each side of the case runs for at least.
constexpr double kConstructMinSeconds = 2;
// The frames each node's receiver takes in one exchange.
constexpr size_t kFramesPerNode = 5;
// The construct type of the benchmark: the creation of every space the passive lacks.
constexpr unsigned kConstructType = 1;

constexpr unsigned long long kMemberBytes = 1995550236160ull;
constexpr unsigned long long kDiskBytes = 2000398934016ull;
constexpr unsigned long long kPartitionStart = 4848615424ull;
constexpr unsigned long long kGiB = 1ull << 30;
// Volumes and LUNs in the pool.
constexpr int kPoolVolumes = 7;
constexpr int kPoolLuns = 7;

// Notes per case shown under its row in the table (readings and passes seen).
std::map<std::string, std::string>& Notes() {
    static std::map<std::string, std::string> notes;
    return notes;
}

Json::Value Disk(const std::string& dev, unsigned kind) {
    Json::Value disk(Json::objectValue);
    disk["dev"] = dev;
    disk["size"] = Json::UInt64(kDiskBytes);
    disk["protocol"] = kind == 2 ? 2 : 1;
    disk["layout"] = 3;
    if (kind != 1) {
        disk["kind"] = kind;
    }
    Json::Value partition(Json::objectValue);
    partition["start"] = Json::UInt64(kPartitionStart);
    partition["size"] = Json::UInt64(kMemberBytes);
    disk["partitions"]["3"] = partition;
    return disk;
}

// The disks of a node: the bays 1-1, 1-2, 1-3 and 2-1 under the node's own device names.
Json::Value Disks(const std::vector<std::string>& devs) {
    Json::Value disks(Json::objectValue);
    disks["1-1"] = Disk(devs[0], 1);
    disks["1-2"] = Disk(devs[1], 1);
    disks["1-3"] = Disk(devs[2], 1);
    disks["2-1"] = Disk(devs[3], 2);
    return disks;
}

const std::vector<std::string>& ActiveDevs() {
    static const std::vector<std::string> devs = {"/dev/sda", "/dev/sdb", "/dev/sdc", "/dev/sdd"};
    return devs;
}

const std::vector<std::string>& PassiveDevs() {
    static const std::vector<std::string> devs = {"/dev/sdf", "/dev/sdg", "/dev/sdh", "/dev/sdi"};
    return devs;
}

Json::Value Array(unsigned level, const std::vector<std::string>& members) {
    Json::Value array(Json::objectValue);
    array["level"] = level;
    array["status"] = 1;
    array["designed_disk_count"] = static_cast<unsigned>(members.size());
    array["disk_count"] = static_cast<unsigned>(members.size());
    array["min_member_size"] = Json::UInt64(kMemberBytes);
    array["members"] = Json::Value(Json::arrayValue);
    for (const std::string& dev : members) {
        Json::Value member(Json::objectValue);
        member["dev"] = dev;
        member["status"] = 1;
        array["members"].append(member);
    }
    return array;
}

// A node's storage without spaces: its disks and the system array outside them.
Json::Value BareStorage(const std::vector<std::string>& devs) {
    Json::Value storage(Json::objectValue);
    storage["disks"] = Disks(devs);
    storage["raids"]["/dev/md0"] = Array(1, {});
    storage["system_raids"]["root"] = "/dev/md0";
    storage["pools"] = Json::Value(Json::objectValue);
    storage["spaces"] = Json::Value(Json::objectValue);
    return storage;
}

Json::Value PoolMember(const std::string& reference, unsigned type, unsigned long long size) {
    Json::Value space(Json::objectValue);
    space["reference_path"] = reference;
    space["pool_path"] = "/dev/vg1";
    space["type"] = type;
    space["size"] = Json::UInt64(size);
    space["vg"]["name"] = "vg1";
    space["vg"]["path"] = "/dev/vg1";
    space["raids"].append("/dev/md2");
    space["redundant_disks"] = 1;
    return space;
}

// The active's storage: a pool on the RAID 5 array md2 (bays 1-1, 1-2, 2-1) holding 7 volumes
// and 7 LUNs, and a volume of its own on md3 (bay 1-3): 16 spaces. The LUNs and the volume on
// md3 have reference paths other than their device paths.
Json::Value ActiveStorage() {
    const std::vector<std::string>& devs = ActiveDevs();
    Json::Value storage = BareStorage(devs);
    Json::Value pool = Array(4, {devs[0] + "3", devs[1] + "3", devs[3] + "3"});
    pool["size"] = Json::UInt64(2 * kMemberBytes);
    storage["raids"]["/dev/md2"] = pool;
    Json::Value own = Array(2, {devs[2] + "3"});
    own["size"] = Json::UInt64(kMemberBytes);
    storage["raids"]["/dev/md3"] = own;
    storage["pools"]["/dev/vg1"]["raids"].append("/dev/md2");

    Json::Value& spaces = storage["spaces"];
    Json::Value vg = PoolMember("/dev/vg1", 4, 2 * kMemberBytes);
    spaces["/dev/vg1"] = vg;
    for (int n = 1; n <= kPoolVolumes; ++n) {
        const std::string path = "/dev/vg1/volume_" + std::to_string(n);
        spaces[path] = PoolMember(path, 1, 64 * kGiB);
        storage["space_meta"][path]["reuse_space_id"] = "reuse-" + std::to_string(n);
        storage["space_meta"][path]["description"] = "Volume " + std::to_string(n);
    }
    for (int n = 1; n <= kPoolLuns; ++n) {
        spaces["/dev/vg1/iscsi_" + std::to_string(n)] =
            PoolMember("/share/LUN_" + std::to_string(n), 2, 32 * kGiB);
    }
    Json::Value archive(Json::objectValue);
    archive["reference_path"] = "/share/Archive";
    archive["type"] = 1;
    archive["size"] = Json::UInt64(kMemberBytes);
    archive["vg"] = Json::Value(Json::nullValue);
    archive["raids"].append("/dev/md3");
    spaces["/dev/md3"] = archive;
    return storage;
}

std::string JsonText(const Json::Value& value) {
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    return Json::writeString(builder, value);
}

// A node's spaces as the pair must agree on them: path -> (reference path, kind, size). Empty
// when the storage cannot be read.
using SpaceSet = std::map<std::string, std::tuple<std::string, int, Json::UInt64>>;

SpaceSet SpacesOf(const quelha_test::NodeRoot& node) {
    SpaceSet spaces;
    Json::Value storage;
    Json::CharReaderBuilder builder;
    std::string errors;
    std::istringstream in(node.ReadFile("/.platform/storage.json"));
    if (!Json::parseFromStream(builder, in, &storage, &errors) || !storage.isObject() ||
        !storage["spaces"].isObject()) {
        return spaces;
    }
    for (const std::string& path : storage["spaces"].getMemberNames()) {
        const Json::Value& space = storage["spaces"][path];
        if (!space.isObject()) {
            continue;
        }
        spaces[path] = std::make_tuple(
            space["reference_path"].isString() ? space["reference_path"].asString() : path,
            space["type"].isInt() ? space["type"].asInt() : -1,
            space["size"].isUInt64() ? space["size"].asUInt64() : 0);
    }
    return spaces;
}

size_t CountLines(const quelha_test::NodeRoot& node, const std::string& text) {
    size_t count = 0;
    for (const std::string& line : node.LogLines()) {
        count += line.find(text) != std::string::npos ? 1 : 0;
    }
    return count;
}

// The environment of the exchange for the life of the object: the time scale set and the
// benchmark's own node root given back at the end.
class ScaledRun {
  public:
    explicit ScaledRun(double timeScale) {
        const char* root = getenv("QUELHA_ROOT");
        root_ = root != nullptr ? root : "";
        char scale[32];
        snprintf(scale, sizeof(scale), "%g", timeScale);
        setenv("QUELHA_TIME_SCALE", scale, 1);
    }
    ~ScaledRun() {
        unsetenv("QUELHA_TIME_SCALE");
        setenv("QUELHA_ROOT", root_.c_str(), 1);
    }
    ScaledRun(const ScaledRun&) = delete;
    ScaledRun& operator=(const ScaledRun&) = delete;

  private:
    std::string root_;
};

// Makes block device nodes for the disks under the node root (the disk checks look at them).
bool MakeDiskNodes(const quelha_test::NodeRoot& node, const std::vector<std::string>& devs,
                   unsigned& minor) {
    node.MakeDir("/dev");
    for (const std::string& dev : devs) {
        if (mknod(node.Path(dev).c_str(), S_IFBLK | 0600, makedev(147, minor++)) != 0) {
            return false;
        }
    }
    return true;
}

// Both nodes as a run begins: A the active with its spaces, B online without spaces.
bool PrepareConstructPair(quelha_test::NodeRoot& a, quelha_test::NodeRoot& b, std::string& why) {
    try {
        a.SetNodeField("active", true);
        for (quelha_test::NodeRoot* node : {&a, &b}) {
            node->SetNodeField("remote", "status", HA_NODE_STATUS_ONLINE);
            node->MakeDir("/tmp/ha");
            node->MakeDir(HA_DRBD_RESOURCE_DIR);
        }
        unsigned minor = 200;
        if (!MakeDiskNodes(a, ActiveDevs(), minor) || !MakeDiskNodes(b, PassiveDevs(), minor)) {
            why = std::string("cannot make the disks' device nodes: ") + strerror(errno);
            return false;
        }
        a.WriteFile("/.platform/storage.json", JsonText(ActiveStorage()));
        b.WriteFile("/.platform/storage.json", JsonText(BareStorage(PassiveDevs())));
    } catch (const std::exception& e) {
        why = e.what();
        return false;
    }
    return true;
}

// The send times (CLOCK_REALTIME ns, which the message names "msg-<ns>-<pid>-<n>" carry) of the
// frames that a node's receiver journalled from line `from` on, the first of each tag; `from`
// moves past the lines read.
std::map<std::string, long long> SendTimes(const quelha_test::NodeRoot& node, size_t& from) {
    std::map<std::string, long long> times;
    const std::vector<std::string> journal = quelha_test::TwoNodeHarness::Journal(node);
    for (; from < journal.size(); ++from) {
        const std::string& line = journal[from];
        const size_t dash = line.find('-', 4);
        const size_t blank = line.find(' ');
        if (line.compare(0, 4, "msg-") != 0 || dash == std::string::npos || dash != 24 ||
            blank == std::string::npos) {
            continue;
        }
        const size_t end = line.find(' ', blank + 1);
        const std::string tag =
            line.substr(blank + 1, end == std::string::npos ? end : end - blank - 1);
        if (times.count(tag) == 0) {
            times[tag] = atoll(line.substr(4, 20).c_str());
        }
    }
    return times;
}

long long RealtimeNs() {
    struct timespec now = quelenv::WallClock();
    return static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

// Where the time of the runs went, from the frames' send times: summed milliseconds per phase.
class Phases {
  public:
    // Adds one run that began and ended at the given times, with the send times of the frames
    // that A's (answers) and B's (requests) receivers journalled during it. False when a frame
    // of the exchange is missing.
    bool Add(long long start, long long end, const std::map<std::string, long long>& atA,
             const std::map<std::string, long long>& atB) {
        const char* const kTagsB[] = {"TYPE_REQ", "SPACEREQ", "SPCITREQ"};
        const char* const kTagsA[] = {"CON__RES", "SPCITRES"};
        for (const char* tag : kTagsB) {
            if (atB.count(tag) == 0) {
                ++missing_;
                return false;
            }
        }
        for (const char* tag : kTagsA) {
            if (atA.count(tag) == 0) {
                ++missing_;
                return false;
            }
        }
        const long long marks[] = {start,
                                   atB.at("TYPE_REQ"),
                                   atB.at("SPACEREQ"),
                                   atA.at("CON__RES"),
                                   atB.at("SPCITREQ"),
                                   atA.at("SPCITRES"),
                                   end};
        for (size_t i = 0; i + 1 < sizeof(marks) / sizeof(marks[0]); ++i) {
            sums_[i] += static_cast<double>(marks[i + 1] - marks[i]) / 1e6;
        }
        ++runs_;
        return true;
    }

    // The mean of each phase, as a line of the table; the passive's pause at the time scale.
    std::string Text(double timeScale) const {
        if (runs_ == 0) {
            return "per run (ms): unknown, " + std::to_string(missing_) +
                   " runs without all frames in the journals";
        }
        const double n = static_cast<double>(runs_);
        char text[400];
        snprintf(text, sizeof(text),
                 "per run (ms): active's preparation %.1f, requests up to SPACEREQ %.1f, passive's "
                 "build %.1f (its pause %.0f), until the driver's reading %.1f, integrity "
                 "exchange %.1f, close %.1f",
                 sums_[0] / n, sums_[1] / n, sums_[2] / n, kPublishPauseSeconds * timeScale * 1e3,
                 sums_[3] / n, sums_[4] / n, sums_[5] / n);
        return text;
    }

  private:
    double sums_[6] = {0, 0, 0, 0, 0, 0};
    size_t runs_ = 0;
    size_t missing_ = 0;
};

void LibraryConstruct(benchmark::State& state, const std::string& name, double timeScale) {
    std::string why;
    errno = 0;
    if (!quelha_test::TwoNodeHarness::Supported(&why)) {
        Fail(state, name, why);
        return;
    }
    ScaledRun scaled(timeScale);
    quelha_test::NodeRoot a("bench-active");
    quelha_test::NodeRoot b("bench-passive");
    quelha_test::TwoNodeHarness harness(a, b);
    quelha_test::TwoNodeHarness::Options options;
    options.rsyncDaemons = false;
    if (!harness.Start(options, &why) || !PrepareConstructPair(a, b, why)) {
        errno = 0;
        Fail(state, name, "the two nodes cannot be set up: " + why);
        return;
    }
    a.Activate();
    const SpaceSet active = SpacesOf(a);
    const std::string bare = b.ReadFile("/.platform/storage.json");
    size_t runs = 0;
    size_t journalA = 0;
    size_t journalB = 0;
    Phases phases;
    for (auto _ : state) {
        const long long start = RealtimeNs();
        const unsigned result = QUELHAConstructRemote(nullptr, kConstructType, 1);
        const long long end = RealtimeNs();
        state.PauseTiming();
        errno = 0;
        if (result != HA_DC_STATUS_CONSTRUCT_END) {
            Fail(state, name, "QUELHAConstructRemote gave " + std::to_string(result));
            state.ResumeTiming();
            break;
        }
        if (SpacesOf(b) != active) {
            Fail(state, name, "the passive does not hold the active's 16 spaces");
            state.ResumeTiming();
            break;
        }
        ++runs;
        // Each receiver journals a frame once its handler ended, which may be after the driver
        // read the answer: five frames on each node (three requests and their answers, the
        // SPACEREQ and its CON  RES, the integrity request and its answer).
        quelha_test::TwoNodeHarness::WaitForJournal(a, journalA + kFramesPerNode, 1.0);
        quelha_test::TwoNodeHarness::WaitForJournal(b, journalB + kFramesPerNode, 1.0);
        phases.Add(start, end, SendTimes(a, journalA), SendTimes(b, journalB));
        b.WriteFile("/.platform/storage.json", bare);
        state.ResumeTiming();
    }
    harness.Stop();
    const size_t readings = CountLines(a, "waiting construct... ret=");
    const size_t passes = CountLines(a, "waiting integrity... ret=");
    for (const std::string& end : harness.AbnormalEnds()) {
        errno = 0;
        Fail(state, name, end);
    }
    if (runs > 0) {
        char note[160];
        snprintf(note, sizeof(note),
                 "per run: %.1f status readings (%d mandated), %.1f integrity passes (1 mandated)",
                 static_cast<double>(readings) / static_cast<double>(runs), kConstructReadings + 1,
                 static_cast<double>(passes) / static_cast<double>(runs));
        Notes()[name] = std::string(note) + "\n" + phases.Text(timeScale);
    }
}

// The mandated waits alone, through the same time seam at the same scale.
void BaselineConstructWaits(benchmark::State& state, const std::string& name, double timeScale) {
    ScaledRun scaled(timeScale);
    for (auto _ : state) {
        for (int reading = 0; reading < kConstructReadings; ++reading) {
            quelenv::Sleep(kConstructReadingSeconds);
        }
        quelenv::Sleep(kIntegrityPassSeconds);
    }
}

void LibraryConstructFast(benchmark::State& state, const std::string& name) {
    LibraryConstruct(state, name, kConstructTimeScale);
}

void BaselineConstructFast(benchmark::State& state, const std::string& name) {
    BaselineConstructWaits(state, name, kConstructTimeScale);
}

void LibraryConstructSlow(benchmark::State& state, const std::string& name) {
    LibraryConstruct(state, name, kConstructSlowTimeScale);
}

void BaselineConstructSlow(benchmark::State& state, const std::string& name) {
    BaselineConstructWaits(state, name, kConstructSlowTimeScale);
}

// ---- One uncached overview on a healthy pair ----------------------------------------------------
// HALoadOverview on node A of the healthy pair of the tests' pair-state builder, without its cache,
// at a small time scale. The bench is the child subreaper of everything below it, so the check's
// child, which the library starts with a double fork, becomes its child: the processes a build
// leaves behind are the bench's new children. Each run then builds once more while that check
// runs (which must start nothing), waits for the check to finish and counts the tool runs the
// check made (the calls the node's tools recorded), which are the child's own.
constexpr double kOverviewTimeScale = 0.01;
constexpr int kOverviewRuns = 10;
const char* const kOverviewTaskOwner = "@administrators";
const char* const kOverviewTaskName = "task_ha_space_check_status";
const char* const kOverviewCachePath = "/tmp/ha/ha_loadoverview.json";

// The process ids whose parent is the given process, zombies included.
std::set<pid_t> ChildrenOf(pid_t parent) {
    std::set<pid_t> children;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        FILE* in = fopen(("/proc/" + name + "/stat").c_str(), "r");
        if (in == nullptr) {
            continue;
        }
        char buffer[1024];
        const size_t n = fread(buffer, 1, sizeof(buffer) - 1, in);
        fclose(in);
        buffer[n] = '\0';
        // "pid (comm) state ppid ...": the name may hold blanks and parentheses.
        const char* close = strrchr(buffer, ')');
        int ppid = 0;
        char state = 0;
        if (close != nullptr && sscanf(close + 1, " %c %d", &state, &ppid) == 2 && ppid == parent) {
            children.insert(static_cast<pid_t>(atoi(name.c_str())));
        }
    }
    return children;
}

std::set<pid_t> Minus(const std::set<pid_t>& all, const std::set<pid_t>& known) {
    std::set<pid_t> rest;
    for (pid_t pid : all) {
        if (known.count(pid) == 0) {
            rest.insert(pid);
        }
    }
    return rest;
}

// The check's task: "status" ("" without a task) and "pid".
std::string CheckStatus(int& pid) {
    XQM::TaskMgr manager(kOverviewTaskOwner);
    XQM::TaskPtr task = manager.getTask(kOverviewTaskName);
    pid = 0;
    if (!task) {
        return std::string();
    }
    pid = task->getIntProperty("pid", 0);
    return task->getStringProperty("status", "");
}

// Waits (real time, up to 60 s) until the check of the pid has finished.
bool WaitForCheck(int pid) {
    for (int i = 0; i < 60000; ++i) {
        int recorded = 0;
        if (CheckStatus(recorded) == "finished" && recorded == pid) {
            return true;
        }
        usleep(1000);
    }
    return false;
}

void LibraryOverview(benchmark::State& state, const std::string& name) {
    std::string why;
    errno = 0;
    if (!quelha_test::TwoNodeHarness::Supported(&why)) {
        Fail(state, name, why);
        return;
    }
    if (prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) {
        Fail(state, name, "cannot become the child subreaper");
        return;
    }
    ScaledRun scaled(kOverviewTimeScale);
    const char* tz = getenv("TZ");
    const std::string savedTz = tz != nullptr ? tz : "";
    setenv("TZ", "UTC", 1);
    tzset();
    {
        quelha_test::NodeRoot a("bench-overview-a");
        quelha_test::NodeRoot b("bench-overview-b");
        a.Activate();
        quelha_test::TwoNodeHarness harness(a, b);
        quelha_test::TwoNodeHarness::Options options;
        options.rsyncDaemons = false;
        quelha_test::PairStateBuilder builder(a, b, harness, kOverviewTimeScale);
        if (!harness.Start(options, &why) ||
            !builder.Enter(quelha_test::PairState::kHealthy, &why)) {
            errno = 0;
            Fail(state, name, "the healthy pair cannot be set up: " + why);
        } else {
            a.Activate();
            const pid_t self = getpid();
            const std::set<pid_t> before = ChildrenOf(self);
            size_t runs = 0;
            size_t started = 0;
            size_t startedWhileRunning = 0;
            size_t buildsWhileRunning = 0;
            size_t leftByCheck = 0;
            size_t toolRuns = 0;
            std::map<std::string, size_t> tools;
            for (auto _ : state) {
                state.PauseTiming();
                a.Remove(kOverviewCachePath);
                const size_t callsBefore = a.Calls().size();
                Json::Value document;
                state.ResumeTiming();
                HALoadOverview(document);
                state.PauseTiming();
                const std::set<pid_t> fromBuild = Minus(ChildrenOf(self), before);
                int checkPid = 0;
                const std::string status = CheckStatus(checkPid);
                started += fromBuild.size();
                if (checkPid <= 0 || fromBuild.count(checkPid) == 0) {
                    errno = 0;
                    Fail(state, name,
                         "the build started no check of its own (task " + status + ")");
                    state.ResumeTiming();
                    break;
                }
                // A second build while the check runs starts nothing.
                if (CheckStatus(checkPid) == "scanning" && kill(checkPid, 0) == 0) {
                    a.Remove(kOverviewCachePath);
                    Json::Value again;
                    HALoadOverview(again);
                    ++buildsWhileRunning;
                    startedWhileRunning += Minus(Minus(ChildrenOf(self), before), fromBuild).size();
                }
                if (!WaitForCheck(checkPid)) {
                    errno = 0;
                    Fail(state, name, "the check did not finish");
                    state.ResumeTiming();
                    break;
                }
                int status_ = 0;
                waitpid(checkPid, &status_, 0);
                // What the check left running came to the subreaper as well.
                const std::set<pid_t> left = Minus(Minus(ChildrenOf(self), before), {checkPid});
                leftByCheck += left.size();
                for (pid_t pid : left) {
                    waitpid(pid, &status_, 0);
                }
                const std::vector<std::vector<std::string>> calls = a.Calls();
                for (size_t i = callsBefore; i < calls.size(); ++i) {
                    const std::string& tool = calls[i].empty() ? std::string("?") : calls[i][0];
                    ++tools[tool.substr(tool.rfind('/') + 1)];
                    ++toolRuns;
                }
                ++runs;
                state.ResumeTiming();
            }
            harness.Stop();
            for (const std::string& end : harness.AbnormalEnds()) {
                errno = 0;
                Fail(state, name, end);
            }
            if (runs > 0) {
                const double n = static_cast<double>(runs);
                char note[400];
                snprintf(note, sizeof(note),
                         "processes per build: %.2f started (goal: 1, the check's child) %s; "
                         "while a check runs: %zu of %zu builds started %zu (goal: none) %s",
                         static_cast<double>(started) / n, started == runs ? "met" : "missed",
                         buildsWhileRunning, runs, startedWhileRunning,
                         startedWhileRunning == 0 ? "met" : "missed");
                std::string text = note;
                snprintf(note, sizeof(note),
                         "the check's child, apart: %.1f tool runs per check, %zu processes left "
                         "running at its end",
                         static_cast<double>(toolRuns) / n, leftByCheck);
                text += std::string("\n") + note + "\n  tools:";
                for (const auto& tool : tools) {
                    snprintf(note, sizeof(note), " %s %.1f", tool.first.c_str(),
                             static_cast<double>(tool.second) / n);
                    text += note;
                }
                Notes()[name] = text;
            }
        }
    }
    if (savedTz.empty()) {
        unsetenv("TZ");
    } else {
        setenv("TZ", savedTz.c_str(), 1);
    }
    tzset();
    prctl(PR_SET_CHILD_SUBREAPER, 0);
}

// The one wait a build makes by the code: the heartbeat's 1 s between its two counter samples.
void BaselineOverviewWait(benchmark::State& state, const std::string& name) {
    (void)name;
    ScaledRun scaled(kOverviewTimeScale);
    for (auto _ : state) {
        quelenv::Sleep(1);
    }
}

// ---- Resident memory of the library's overview process --------------------------------------
// quelha_rss_overview loads the shared library and builds the overview once on node A of the
// healthy pair (the case above, its check's child reaped by the bench as subreaper);
// quelha_rss_plain is a plain C++ program of the same standard library. Each prints its VmRSS and
// VmHWM (KiB) as it ends; the figure is the difference of the peaks (VmHWM), the goal at most 4
// MiB.
constexpr long kMemoryGoalKiB = 4 * 1024;

struct Resident {
    long rss = -1;
    long hwm = -1;
};
std::map<std::string, Resident>& Residents() {
    static std::map<std::string, Resident> residents;
    return residents;
}

// Runs one of the bench's programs (beside the bench), its output read into the figures.
bool RunProbe(const std::string& program, const char* option, Resident& out, std::string& why) {
    std::string path = std::filesystem::read_symlink("/proc/self/exe").parent_path().string();
    path += "/" + program;
    int pipes[2];
    if (pipe2(pipes, O_CLOEXEC) != 0) {
        why = "cannot make a pipe";
        return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipes[1], 1);
    std::string argument = option != nullptr ? option : "";
    char* argv[] = {&path[0], option != nullptr ? &argument[0] : nullptr, nullptr};
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, path.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    close(pipes[1]);
    std::string text;
    if (rc == 0) {
        ReadAll(pipes[0], text);
    }
    close(pipes[0]);
    int status = -1;
    if (rc == 0) {
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }
    if (rc != 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0 ||
        sscanf(text.c_str(), "%ld %ld", &out.rss, &out.hwm) != 2) {
        why = program + " failed (" + text + ")";
        return false;
    }
    return true;
}

void LibraryMemory(benchmark::State& state, const std::string& name) {
    std::string why;
    errno = 0;
    if (!quelha_test::TwoNodeHarness::Supported(&why)) {
        Fail(state, name, why);
        return;
    }
    if (prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) {
        Fail(state, name, "cannot become the child subreaper");
        return;
    }
    ScaledRun scaled(kOverviewTimeScale);
    setenv("TZ", "UTC", 1);
    {
        quelha_test::NodeRoot a("bench-memory-a");
        quelha_test::NodeRoot b("bench-memory-b");
        a.Activate();
        quelha_test::TwoNodeHarness harness(a, b);
        quelha_test::TwoNodeHarness::Options options;
        options.rsyncDaemons = false;
        quelha_test::PairStateBuilder builder(a, b, harness, kOverviewTimeScale);
        if (!harness.Start(options, &why) ||
            !builder.Enter(quelha_test::PairState::kHealthy, &why)) {
            errno = 0;
            Fail(state, name, "the healthy pair cannot be set up: " + why);
        } else {
            a.Activate();
            for (auto _ : state) {
                Resident plain;
                Resident loaded;
                Resident library;
                a.Remove(kOverviewCachePath);
                if (!RunProbe("quelha_rss_plain", nullptr, plain, why) ||
                    !RunProbe("quelha_rss_overview", "--loaded", loaded, why) ||
                    !RunProbe("quelha_rss_overview", nullptr, library, why)) {
                    errno = 0;
                    Fail(state, name, why);
                    break;
                }
                // The check the build started ends before the roots go.
                int checkPid = 0;
                CheckStatus(checkPid);
                if (checkPid > 0) {
                    WaitForCheck(checkPid);
                }
                int status = 0;
                while (waitpid(-1, &status, WNOHANG) > 0) {
                }
                Residents()["plain"] = plain;
                Residents()["loaded"] = loaded;
                Residents()["library"] = library;
            }
            harness.Stop();
            for (const std::string& end : harness.AbnormalEnds()) {
                errno = 0;
                Fail(state, name, end);
            }
        }
    }
    unsetenv("TZ");
    tzset();
    prctl(PR_SET_CHILD_SUBREAPER, 0);
}

void PrintMemory() {
    auto plain = Residents().find("plain");
    auto loaded = Residents().find("loaded");
    auto library = Residents().find("library");
    if (plain == Residents().end() || loaded == Residents().end() || library == Residents().end()) {
        printf("\nresident memory: not measured\n");
        return;
    }
    const long above = library->second.hwm - plain->second.hwm;
    printf("\n%-40s %12s %12s %10s  %s\n", "resident memory (KiB)", "VmRSS", "VmHWM", "above",
           "goal");
    printf("%s\n", std::string(92, '-').c_str());
    printf("%-40s %12ld %12ld %10s\n", "plain C++ program", plain->second.rss, plain->second.hwm,
           "");
    printf("%-40s %12ld %12ld %10ld\n", "libquelha.so loaded, nothing called", loaded->second.rss,
           loaded->second.hwm, loaded->second.hwm - plain->second.hwm);
    printf("%-40s %12ld %12ld %10ld  %s (at most %ld KiB above the plain program's peak)\n",
           "libquelha.so loaded, one overview built", library->second.rss, library->second.hwm,
           above, above <= kMemoryGoalKiB ? "met" : "missed", kMemoryGoalKiB);
}

using BenchFn = void (*)(benchmark::State&, const std::string&);

void Register(const std::string& name, BenchFn fn) {
    benchmark::RegisterBenchmark(name.c_str(), [fn, name](benchmark::State& state) {
        fn(state, name);
    })->Unit(benchmark::kMicrosecond);
}

// A case that mostly waits: its iterations are counted by real time (its CPU time is small), for
// at least the given seconds.
void RegisterWaiting(const std::string& name, BenchFn fn, double seconds) {
    benchmark::RegisterBenchmark(name.c_str(),
                                 [fn, name](benchmark::State& state) { fn(state, name); })
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->MinTime(seconds);
}

// A case of a fixed number of runs, timed by real time.
void RegisterRuns(const std::string& name, BenchFn fn, int runs) {
    benchmark::RegisterBenchmark(name.c_str(),
                                 [fn, name](benchmark::State& state) { fn(state, name); })
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->Iterations(runs);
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
    Register("loadCache.library", LibraryLoadCache);
    Register("loadCache.baseline", BaselineParseFile);
    Register("message.library", LibraryMessage);
    Register("message.baseline", BaselineMessage);
    RegisterWaiting("construct.library", LibraryConstructFast, kConstructMinSeconds);
    RegisterWaiting("construct.baseline", BaselineConstructFast, kConstructMinSeconds);
    RegisterWaiting("constructSlow.library", LibraryConstructSlow, kConstructMinSeconds);
    RegisterWaiting("constructSlow.baseline", BaselineConstructSlow, kConstructMinSeconds);
    RegisterRuns("overview.library", LibraryOverview, kOverviewRuns);
    RegisterRuns("overview.baseline", BaselineOverviewWait, kOverviewRuns);
    RegisterRuns("memory.library", LibraryMemory, 1);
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
        auto note = Notes().find(c.id + ".library");
        if (note != Notes().end()) {
            std::istringstream lines(note->second);
            std::string line;
            while (std::getline(lines, line)) {
                if (!line.empty()) {
                    printf("%-40s %s\n", "", line.c_str());
                }
            }
        }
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
    PrintMemory();

    benchmark::Shutdown();
    RemoveRoot(root);
    return 0;
}
