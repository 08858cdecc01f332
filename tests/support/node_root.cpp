/*
 * Builds a throwaway folder tree that stands for a node's file system, and clears it away together
 * with the processes that still use it. Node paths are mapped below that folder, and child
 * processes learn of it through QUELHA_ROOT, which is also how leftover processes are recognised.
 * Test and programs exchange state as files under /.platform, such as the log, the recorded calls
 * and node.json. The fixture makes the root before it points the sanitizer options into it, and
 * collects the failures of children before the roots are destroyed.
 */
#include "node_root.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <boost/filesystem.hpp>
#include <fstream>
#include <functional>
#include <sstream>

#include <quelplatform/quelenv.h>

namespace quelha_test {

namespace fs = boost::filesystem;

namespace {

// Folders that the node's programs expect to exist, as on an installed system.
const char* const kStandardDirs[] = {
    "/tmp/ha",
    "/var/lib/ha",
    "/var/lib/ha/sync",
    "/var/run/ha",
    "/usr/quel/etc/packages/Pairvault",
    "/usr/quel/etc/packages/Pairvault/confsync",
    "/var/packages/Pairvault/target/etc",
    "/var/packages/Pairvault/target/usr/bin",
    "/etc",
    "/etc.defaults",
    "/.platform",
    "/.platform/locks",
    "/.platform/inbox",
};

// A TMPDIR that is set but empty counts as unset; otherwise the roots would be made directly under
// "/".
std::string TempBase() {
    const char* tmp = getenv("TMPDIR");
    return (tmp != nullptr && *tmp != '\0') ? tmp : "/tmp";
}

// A final newline adds no empty line, but empty lines in between are kept: "a\n\nb\n" gives "a",
// "", "b".
std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::string line;
    std::istringstream in(text);
    while (std::getline(in, line)) {
        lines.push_back(line);
    }
    return lines;
}

std::vector<std::string> Words(const std::string& line) {
    std::vector<std::string> words;
    std::string word;
    std::istringstream in(line);
    while (in >> word) {
        words.push_back(word);
    }
    return words;
}

// How much of a sanitizer report a failure shows.
const size_t kReportShown = 4096;

// Points the sanitizer's reports (the variable's log_path) at the prefix: after the defaults and
// the options the variable holds, so that those stay as they were (a later option wins) and the
// environment's own options win over the defaults. The value it held, null when it was unset.
std::unique_ptr<std::string> ReportsBelow(const char* variable, const std::string& defaults,
                                          const std::string& prefix) {
    const char* value = getenv(variable);
    // The value is copied before setenv below, which may invalidate the pointer that getenv
    // returned.
    std::unique_ptr<std::string> held(value != nullptr ? new std::string(value) : nullptr);
    std::string options = defaults;
    // A variable that was set but empty adds nothing here, yet stays distinct from an unset one
    // for Restore. With the default "abort_on_error=1" and a held "halt_on_error=1" the result is
    // "abort_on_error=1:halt_on_error=1:log_path=<prefix>".
    if (held && !held->empty()) {
        options += (options.empty() ? "" : ":") + *held;
    }
    options += (options.empty() ? "" : ":") + std::string("log_path=") + prefix;
    setenv(variable, options.c_str(), 1);
    return held;
}

void Restore(const char* variable, const std::unique_ptr<std::string>& value) {
    if (value) {
        setenv(variable, value->c_str(), 1);
    } else {
        unsetenv(variable);
    }
}

}  // namespace

NodeRoot::NodeRoot(const std::string& name) : name_(name) {
    std::string tmpl = TempBase() + "/quelha-" + name + "-XXXXXX";
    // mkdtemp replaces the six X in the string itself, so it needs writable storage. The unique
    // suffix lets several roots of one name exist side by side.
    char* made = mkdtemp(&tmpl[0]);
    if (made == nullptr) {
        throw std::runtime_error("mkdtemp failed for " + tmpl);
    }
    dir_ = made;
    for (const char* d : kStandardDirs) {
        MakeDir(d);
    }
    WriteFile("/.platform/ha.log", "");
}

// /proc/<pid>/environ shows the environment a program was started with, so a process is found only
// if QUELHA_ROOT was set before its exec, not when it sets the variable later. A process whose
// environment cannot be read is passed over, and without /proc the list is empty.
std::vector<pid_t> ProcessesOfRoot(const std::string& root) {
    std::vector<pid_t> pids;
    const std::string wanted = "QUELHA_ROOT=" + root;
    DIR* proc = opendir("/proc");
    if (proc == nullptr) {
        return pids;
    }
    while (struct dirent* entry = readdir(proc)) {
        char* end = nullptr;
        const long pid = strtol(entry->d_name, &end, 10);
        // Only entries that are a number throughout are processes: "12" passes, "self" does not.
        // This process is left out because EndProcessesOfRoot kills what is listed.
        if (end == entry->d_name || *end != '\0' || pid <= 0 || pid == getpid()) {
            continue;
        }
        std::ifstream in(std::string("/proc/") + entry->d_name + "/environ", std::ios::binary);
        std::string var;
        while (std::getline(in, var, '\0')) {
            // The whole variable is compared, so a root whose path merely begins with this one
            // does not match.
            if (var == wanted) {
                pids.push_back(static_cast<pid_t>(pid));
                break;
            }
        }
    }
    closedir(proc);
    return pids;
}

// Success needs a sweep that finds nothing left to kill, so at least one more sweep follows the
// last kill. Spared processes do not hold it up. The limit is 200 rounds with pauses of 5 ms,
// about one second plus the time of the scans.
bool EndProcessesOfRoot(const std::string& root, const std::function<bool(pid_t)>& spare) {
    for (int round = 0; round < 200; ++round) {
        bool clear = true;
        for (pid_t pid : ProcessesOfRoot(root)) {
            if (spare && spare(pid)) {
                continue;
            }
            clear = false;
            kill(pid, SIGKILL);
            // Reaps the process if it is a child of this one and has already ended; for other
            // processes the call fails without effect. A test that waits for such a child
            // afterwards may therefore get ECHILD.
            waitpid(pid, nullptr, WNOHANG);
        }
        if (clear) {
            return true;
        }
        usleep(5 * 1000);
    }
    return false;
}

NodeRoot::~NodeRoot() {
    // With a non-empty QUELHA_KEEP_ROOTS the processes of the root are left running too, not only
    // the folder.
    const char* keep = getenv("QUELHA_KEEP_ROOTS");
    if (keep != nullptr && *keep != '\0') {
        return;
    }
    // What still runs with this root ends first (a child the test started and did not wait for,
    // such as the background check an overview starts): it would write into the removed root and
    // make part of it again.
    EndProcessesOfRoot(dir_);
    // A process that was ending may still write below the root while it goes: the removal is
    // tried again for a moment rather than leaving the root half removed.
    for (int attempt = 0; attempt < 20; ++attempt) {
        // The error_code forms keep exceptions out of the destructor. remove_all deletes symbolic
        // links without following them, so the host programs behind LinkHostTool stay. After 20
        // attempts, about a second of pauses, the destructor gives up silently.
        boost::system::error_code ec;
        fs::remove_all(dir_, ec);
        if (!ec && !fs::exists(dir_, ec)) {
            return;
        }
        usleep(50 * 1000);
    }
}

// The variable belongs to the whole test process and is inherited by children started afterwards;
// the root activated last is the current one.
void NodeRoot::Activate() const {
    setenv("QUELHA_ROOT", dir_.c_str(), 1);
}

std::string NodeRoot::Path(const std::string& nodePath) const {
    if (nodePath.empty() || nodePath[0] != '/') {
        return dir_ + "/" + nodePath;
    }
    return dir_ + nodePath;
}

void NodeRoot::MakeDir(const std::string& nodePath) const {
    fs::create_directories(Path(nodePath));
}

void NodeRoot::WriteFile(const std::string& nodePath, const std::string& content,
                         unsigned mode) const {
    std::string p = Path(nodePath);
    fs::create_directories(fs::path(p).parent_path());
    // A link under the root may point at a host file (LinkHostTool): replace the link, never
    // write through it.
    struct stat st;
    // lstat looks at the link itself, where stat would report the host file behind it.
    if (lstat(p.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        unlink(p.c_str());
    }
    // O_NOFOLLOW makes the open fail if a link stands here after all, instead of truncating its
    // target.
    int fd = open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0) {
        throw std::runtime_error("cannot write " + p);
    }
    size_t done = 0;
    while (done < content.size()) {
        // write may take only part of the data, so the loop goes on from where it stopped.
        ssize_t n = write(fd, content.data() + done, content.size() - done);
        if (n <= 0) {
            close(fd);
            throw std::runtime_error("cannot write " + p);
        }
        done += static_cast<size_t>(n);
    }
    close(fd);
    // The mode given to open is narrowed by the umask and ignored for a file that already exists,
    // so it is set again here; a fake tool written over a 0644 file would otherwise not be
    // executable.
    chmod(p.c_str(), mode);
}

// The outcome of the read is not passed on; a caller that must tell a missing file from an empty
// one asks Exists.
std::string NodeRoot::ReadFile(const std::string& nodePath) const {
    std::string content;
    quelenv::ReadFile(Path(nodePath), content);
    return content;
}

// A link counts as existing even when its target does not.
bool NodeRoot::Exists(const std::string& nodePath) const {
    struct stat st;
    return lstat(Path(nodePath).c_str(), &st) == 0;
}

void NodeRoot::Remove(const std::string& nodePath) const {
    boost::system::error_code ec;
    fs::remove_all(Path(nodePath), ec);
}

std::vector<std::string> NodeRoot::Entries(const std::string& nodePath) const {
    std::vector<std::string> names;
    DIR* dir = opendir(Path(nodePath).c_str());
    if (dir == nullptr) {
        return names;
    }
    while (struct dirent* entry = readdir(dir)) {
        std::string name = entry->d_name;
        if (name != "." && name != "..") {
            names.push_back(name);
        }
    }
    closedir(dir);
    // readdir gives no particular order; InboxMessages relies on this sort for its own.
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<std::string> NodeRoot::InboxMessages() const {
    std::vector<std::string> messages;
    for (const std::string& name : Entries("/.platform/inbox")) {
        // The size test comes first because "msg-" has 4 characters and size() - 5 would wrap
        // around, making compare throw. "msg-1" is kept, "msg-1.meta" is not.
        if (name.compare(0, 4, "msg-") == 0 &&
            (name.size() < 5 || name.compare(name.size() - 5, 5, ".meta") != 0)) {
            messages.push_back(name);
        }
    }
    return messages;
}

Json::Value NodeRoot::NodeState() const {
    Json::Value state(Json::objectValue);
    std::string text = ReadFile("/.platform/node.json");
    // A missing or empty file gives an empty object, so SetNodeField can start from nothing. Text
    // that does not parse throws instead, which keeps SetNodeField from replacing it.
    if (text.empty()) {
        return state;
    }
    Json::CharReaderBuilder builder;
    std::string errors;
    std::istringstream in(text);
    if (!Json::parseFromStream(builder, in, &state, &errors)) {
        throw std::runtime_error("node.json does not parse: " + errors);
    }
    return state;
}

void NodeRoot::SetNodeState(const Json::Value& state) const {
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "  ";
    std::string text = Json::writeString(builder, state) + "\n";
    if (!quelenv::WriteFileAtomic(Path("/.platform/node.json"), text)) {
        throw std::runtime_error("cannot write node.json");
    }
}

void NodeRoot::SetNodeField(const std::string& member, const Json::Value& value) const {
    Json::Value state = NodeState();
    state[member] = value;
    SetNodeState(state);
}

void NodeRoot::SetNodeField(const std::string& node, const std::string& member,
                            const Json::Value& value) const {
    Json::Value state = NodeState();
    // Missing levels are created on the way: node "b", member "up" and value true on an empty
    // state give {"nodes": {"b": {"up": true}}}.
    state["nodes"][node][member] = value;
    SetNodeState(state);
}

// Replaces the whole file and works in one direction only; AddPeer calls it once for each side.
void NodeRoot::SetPeer(const NodeRoot& peer) const {
    WriteFile("/.platform/hacore.conf", "peer_root=" + peer.dir() + "\n");
}

// The call is logged before the body runs, so it is recorded whatever the body exits with.
// QUELHA_ROOT is expanded when the tool runs, so the entry goes to the root its caller has set.
// The node path stands in single quotes in the script and must not contain one.
void NodeRoot::InstallFakeTool(const std::string& nodePath, const std::string& body) const {
    // The argument vector is logged as one line: the tool's node path and each argument, separated
    // by the unit separator (0x1f), so that blanks inside arguments survive.
    std::string script =
        "#!/bin/bash\n"
        "__log=\"${QUELHA_ROOT}/.platform/calls.log\"\n"
        "{ printf '%s' '" +
        nodePath +
        "'; for __a in \"$@\"; do printf '\\037%s' \"$__a\"; done; "
        "printf '\\n'; } >> \"$__log\"\n" +
        body + "\n";
    WriteFile(nodePath, script, 0755);
}

void NodeRoot::LinkHostTool(const std::string& nodePath, const std::string& hostPath) const {
    std::string target = hostPath.empty() ? nodePath : hostPath;
    std::string p = Path(nodePath);
    fs::create_directories(fs::path(p).parent_path());
    // symlink fails when the name is taken, so an earlier file or link goes first. The target is
    // not checked, and a link to a missing program is made without error.
    unlink(p.c_str());
    if (symlink(target.c_str(), p.c_str()) != 0) {
        throw std::runtime_error("cannot link " + p);
    }
}

std::vector<std::string> NodeRoot::LogLines() const {
    return SplitLines(ReadFile("/.platform/ha.log"));
}

bool NodeRoot::LogContains(const std::string& text) const {
    for (const auto& line : LogLines()) {
        if (line.find(text) != std::string::npos) {
            return true;
        }
    }
    return false;
}

void NodeRoot::ClearLog() const {
    WriteFile("/.platform/ha.log", "");
}

std::vector<std::vector<std::string>> NodeRoot::Calls() const {
    std::vector<std::vector<std::string>> calls;
    for (const auto& line : SplitLines(ReadFile("/.platform/calls.log"))) {
        std::vector<std::string> call;
        std::string part;
        for (char c : line) {
            if (c == '\x1f') {
                call.push_back(part);
                part.clear();
            } else {
                part.push_back(c);
            }
        }
        // The last part has no separator after it. A call without arguments thus gives just the
        // tool's path, and "/bin/tool", "a b" and an empty last argument come back as three parts.
        call.push_back(part);
        calls.push_back(call);
    }
    return calls;
}

// The extern declaration in the header gives this constant external linkage; a const at namespace
// scope would otherwise be visible in this source file only.
const char* const kSanitizerReportDir = "/.platform/sanitizer";

std::vector<std::string> ChildFailures(const NodeRoot& root) {
    std::vector<std::string> failures;
    for (const std::string& name : root.Entries(kSanitizerReportDir)) {
        const std::string path = std::string(kSanitizerReportDir) + "/" + name;
        std::string report = root.ReadFile(path);
        if (report.size() > kReportShown) {
            report = report.substr(0, kReportShown) + "\n...";
        }
        failures.push_back("sanitizer report of a child process, " + root.Path(path) + ":\n" +
                           report);
    }
    // Every line of this log counts as a failure, while the receiver's journal below also holds
    // handlers that ended normally and has to be filtered.
    for (const std::string& line : SplitLines(root.ReadFile("/.platform/children.log"))) {
        failures.push_back("a web-API program of " + root.dir() +
                           " was ended by a signal: " + line);
    }
    for (const std::string& line : SplitLines(root.ReadFile("/.platform/received.log"))) {
        const std::vector<std::string> words = Words(line);
        // "msg-1 - crashed signal=9" matches by its third word and "msg-1 ENDING__ exit=139
        // signal=11" by its fourth, while "msg-1 ENDING__ exit=3" is no crash. The search for a
        // signal starts after the third word, so a message's name cannot be taken for one.
        bool crashed = words.size() >= 3 && words[2] == "crashed";
        for (size_t i = 3; i < words.size(); ++i) {
            crashed = crashed || words[i].compare(0, 7, "signal=") == 0;
        }
        if (crashed) {
            failures.push_back("the receiver of " + root.dir() +
                               " journalled a child's crash: " + line);
        }
    }
    return failures;
}

void NodeRootTest::SetUp() {
    node_.reset(new NodeRoot("node"));
    node_->Activate();
    setenv("QUELHA_TIME_SCALE", std::to_string(kTimeScale).c_str(), 1);
    node_->MakeDir(kSanitizerReportDir);
    // The kernel of the node has its loop driver, as a NAS has: nothing a test runs loads a
    // module (the module-load road is tested by removing the folder).
    node_->MakeDir("/sys/module/loop");
    asanOptions_ = ReportsBelow("ASAN_OPTIONS", "", node_->Path(kSanitizerReportDir) + "/asan");
    // GCC's UndefinedBehaviorSanitizer, beside AddressSanitizer, writes its reports to standard
    // error whatever its log_path says (AddressSanitizer's runtime takes the call that would set
    // it): a report of a child aborts the child, so that its end shows as a signal's.
    ubsanOptions_ = ReportsBelow("UBSAN_OPTIONS", "abort_on_error=1",
                                 node_->Path(kSanitizerReportDir) + "/ubsan");
}

void NodeRootTest::TearDown() {
    // The reports lie inside the roots, so they are read before the resets below delete them. The
    // peer is null unless the test called AddPeer.
    for (const NodeRoot* root : {node_.get(), peer_.get()}) {
        if (root == nullptr) {
            continue;
        }
        for (const std::string& failure : ChildFailures(*root)) {
            // This failure is not fatal, so the remaining ones are still shown and the environment
            // is still restored.
            ADD_FAILURE() << failure;
        }
    }
    Restore("ASAN_OPTIONS", asanOptions_);
    Restore("UBSAN_OPTIONS", ubsanOptions_);
    unsetenv("QUELHA_ROOT");
    unsetenv("QUELHA_TIME_SCALE");
    peer_.reset();
    node_.reset();
}

// A second call returns the same peer. QUELHA_ROOT stays with the first node, and peer() may be
// used only after this call.
NodeRoot& NodeRootTest::AddPeer() {
    if (!peer_) {
        peer_.reset(new NodeRoot("peer"));
        node_->SetPeer(*peer_);
        peer_->SetPeer(*node_);
    }
    return *peer_;
}

void SetTimes(const NodeRoot& root, const std::string& path, time_t when) {
    struct timeval times[2] = {{when, 0}, {when, 0}};
    // ASSERT_EQ leaves only this function: the failure is recorded, but the calling test goes on.
    ASSERT_EQ(utimes(root.Path(path).c_str(), times), 0) << path;
}

int RunInChild(const std::function<int()>& body) {
    // Output still buffered would be copied into the child by fork and could appear twice.
    fflush(nullptr);
    pid_t pid = fork();
    if (pid < 0) {
        return -1;
    }
    if (pid == 0) {
        int rc = body();
        // The child must not return into the test, where it would run TearDown and remove the root
        // its parent still uses; _exit also skips the exit handlers. Only the low 8 bits of the
        // result arrive, so 256 reads as 0 and -1 as 255, which keeps -1 free for a failed fork, a
        // failed wait or a signal.
        _exit(rc);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            return -1;
        }
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace quelha_test
