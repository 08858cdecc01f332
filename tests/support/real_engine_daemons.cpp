/*
 * Runs Corosync and Pacemaker inside a test node that has namespaces of its own, steering them
 * from outside through nsenter and /proc. A start reads the node's pid 1 from its engine.json,
 * launches each daemon detached, finds it as a new process in the node's pid namespace and writes
 * its pid and start time to the node's pids file. A stop works from that file, so the two share no
 * state in memory. Corosync has to answer before pacemakerd is launched, and stopping goes the
 * other way round. A process is known by pid and start time together, so a reused pid is not
 * mistaken for a daemon.
 */
#include "real_engine_daemons.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// POSIX leaves the declaration of this variable to the program; RunCapture builds the child's
// environment from it.
extern char** environ;

namespace quelha_test {

// The paths have no leading slash because each folder has two names: <root>/.engine/etc/corosync
// seen from outside is /etc/corosync for commands run in the node.
const char* const kEngineFolders[] = {"run",           "dev/shm",           "etc/corosync",
                                      "etc/pacemaker", "var/lib/pacemaker", "var/lib/corosync",
                                      "var/log"};
// Computed from the array, so it follows a changed list; it is 7 now.
const size_t kEngineFolderCount = sizeof(kEngineFolders) / sizeof(kEngineFolders[0]);

namespace {

constexpr size_t kMaxProcText = 64 * 1024;
// The cap is 4 MiB for each captured command; RunCapture reads what comes after it and drops it.
constexpr size_t kMaxOutput = 4 << 20;
// A full path, since RunCapture refuses a program name that does not start with a slash.
constexpr const char* kNsenter = "/usr/bin/nsenter";
constexpr const char* kNodePath = "/usr/sbin:/usr/bin:/sbin:/bin";

// Reads at most max bytes of a file; false when it cannot be opened.
bool ReadSmall(const std::string& path, std::string* out, size_t max = kMaxProcText) {
    out->clear();
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    char buf[4096];
    // Reads until end of file instead of asking for the size, because files in /proc report a size
    // of 0.
    for (;;) {
        ssize_t n = read(fd, buf, sizeof(buf));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        size_t room = max - out->size();
        out->append(buf, static_cast<size_t>(n) < room ? static_cast<size_t>(n) : room);
        if (out->size() >= max) {
            break;
        }
    }
    close(fd);
    return true;
}

// Writes a temporary file beside the target and renames it over, so a reader of the path finds the
// old text or the new one, not a half-written file. Both names are in one folder, which keeps the
// rename within one filesystem.
bool WriteWhole(const std::string& path, const std::string& text, mode_t mode) {
    const std::string temp = path + ".tmp";
    int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    if (fd < 0) {
        return false;
    }
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            close(fd);
            unlink(temp.c_str());
            return false;
        }
        done += static_cast<size_t>(n);
    }
    // The mode given to open is cut by the umask, and is ignored for a temporary file that already
    // exists; fchmod sets it exactly.
    if (fchmod(fd, mode) != 0 || close(fd) != 0) {
        unlink(temp.c_str());
        return false;
    }
    return rename(temp.c_str(), path.c_str()) == 0;
}

// Lets a caller give its reason and return false in one statement; a null why just loses the
// reason.
bool Fail(std::string* why, const std::string& reason) {
    if (why != nullptr) {
        *why = reason;
    }
    return false;
}

// The first process of the node's pid namespace with that command name that is not in known.
pid_t FindDaemon(const std::string& ns, const std::string& comm, const std::vector<pid_t>& known) {
    for (pid_t pid : ProcessesInNamespace(ns)) {
        ProcInfo p = ReadProcInfo(pid);
        // A process may end between the listing and this read, which leaves ok false. A zombie
        // still has its name but is no running daemon. The kernel cuts names to 15 characters,
        // which both "corosync" and "pacemakerd" fit.
        if (!p.ok || p.comm != comm || p.state == 'Z') {
            continue;
        }
        bool seen = false;
        for (pid_t k : known) {
            seen = seen || k == pid;
        }
        if (!seen) {
            return pid;
        }
    }
    return 0;
}

// Polls for the daemon started in the node; 0 when it did not appear before the deadline.
EngineProcess WaitForDaemon(const std::string& ns, const std::string& comm,
                            const std::vector<pid_t>& known, double seconds) {
    EngineProcess found;
    auto deadline = std::chrono::steady_clock::now() +
                    std::chrono::milliseconds(static_cast<long>(seconds * 1000));
    for (;;) {
        pid_t pid = FindDaemon(ns, comm, known);
        if (pid > 0) {
            // Read again for the start time; if the process has ended since FindDaemon saw it, the
            // polling goes on.
            ProcInfo p = ReadProcInfo(pid);
            if (p.ok) {
                found.pid = pid;
                found.start = p.start;
                return found;
            }
        }
        // Checked after the search, so even a wait of 0 seconds looks once.
        if (std::chrono::steady_clock::now() > deadline) {
            return found;
        }
        PollPause(20);
    }
}

// Sends the signal to a recorded process that still runs as itself.
void Signal(const EngineProcess& p, int sig) {
    // A pid of 0 would make kill signal the caller's own process group, and 1 is the init process,
    // so both are refused before the identity check.
    if (p.pid > 1 && ProcessRuns(p.pid, p.start)) {
        kill(p.pid, sig);
    }
}

// Finds children by their parent's pid, so it has to run while the parent lives: orphans are
// handed to another parent and would no longer match.
std::vector<EngineProcess> ChildrenOf(const EngineProcess& parent) {
    std::vector<EngineProcess> children;
    for (pid_t pid : AllProcesses()) {
        ProcInfo p = ReadProcInfo(pid);
        if (p.ok && p.ppid == parent.pid) {
            children.push_back({pid, p.start});
        }
    }
    return children;
}

// Waits for the processes, signalled already, to end; what is left after the wait gets SIGKILL
// and is named in *left.
bool Finish(const std::vector<EngineProcess>& processes, const std::string& what, double seconds,
            std::string* left) {
    if (WaitProcessesGone(processes, seconds)) {
        return true;
    }
    for (const auto& p : processes) {
        if (ProcessRuns(p.pid, p.start)) {
            *left += (left->empty() ? "" : ", ") + what + " process " + std::to_string(p.pid) +
                     " did not end on SIGTERM";
            Signal(p, SIGKILL);
        }
    }
    // Gives the killed processes up to 5 seconds to disappear before the next step. The result
    // stays false, since they did not end by themselves.
    WaitProcessesGone(processes, 5);
    return false;
}

}  // namespace

void PollPause(int milliseconds) {
    // For example, 1500 ms becomes 1 s and 500000000 ns. When a signal interrupts the sleep,
    // nanosleep puts the remaining time in the same ts, so the loop sleeps only the rest.
    struct timespec ts = {milliseconds / 1000, (milliseconds % 1000) * 1000000L};
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

// Sets ok only after the state, parent and start time have all been parsed; on an earlier return
// other members may be filled already, so callers must test ok first.
ProcInfo ReadProcInfo(pid_t pid) {
    ProcInfo info;
    std::string text;
    if (pid <= 0 || !ReadSmall("/proc/" + std::to_string(pid) + "/stat", &text, 4096)) {
        return info;
    }
    // "<pid> (<comm>) <state> <ppid> ..." where comm may hold blanks and parentheses.
    size_t open = text.find('(');
    // The search runs from the end because the name itself may hold ')'. In "7 (a) b) S 1" the
    // last one is at index 7, so the name is "a) b" and the state is read from index 9.
    size_t close = text.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open ||
        close + 2 >= text.size()) {
        return info;
    }
    info.comm = text.substr(open + 1, close - open - 1);
    std::vector<std::string> fields;
    size_t pos = close + 2;
    while (pos < text.size() && fields.size() < 22) {
        size_t end = text.find(' ', pos);
        if (end == std::string::npos) {
            end = text.size();
        }
        fields.push_back(text.substr(pos, end - pos));
        pos = end + 1;
    }
    // fields[0] is field 3 (state), fields[1] field 4 (ppid), fields[19] field 22 (start time).
    if (fields.size() < 20 || fields[0].empty()) {
        return info;
    }
    info.state = fields[0][0];
    char* end = nullptr;
    long ppid = strtol(fields[1].c_str(), &end, 10);
    // An end pointer that has not moved means no digits, and one not at the terminator means
    // trailing text; both reject the line.
    if (end == fields[1].c_str() || *end != '\0' || ppid < 0) {
        return info;
    }
    unsigned long long start = strtoull(fields[19].c_str(), &end, 10);
    if (end == fields[19].c_str() || *end != '\0') {
        return info;
    }
    info.ppid = static_cast<pid_t>(ppid);
    info.start = start;
    info.ok = true;
    return info;
}

// Returns the link's text, which is equal for two processes exactly when they share a pid
// namespace; empty when the process is gone or may not be inspected.
std::string PidNamespaceOf(pid_t pid) {
    char buf[128];
    const std::string link = "/proc/" + std::to_string(pid) + "/ns/pid";
    ssize_t n = readlink(link.c_str(), buf, sizeof(buf) - 1);
    if (n <= 0) {
        return std::string();
    }
    // readlink adds no terminator, so the length it returned bounds the string.
    return std::string(buf, static_cast<size_t>(n));
}

// A /proc mount also lists the processes of nested pid namespaces, under the outer namespace's
// numbers. That is why a node's daemons can be found and signalled from outside it.
std::vector<pid_t> AllProcesses() {
    std::vector<pid_t> pids;
    DIR* dir = opendir("/proc");
    if (dir == nullptr) {
        return pids;
    }
    while (struct dirent* e = readdir(dir)) {
        char* end = nullptr;
        long pid = strtol(e->d_name, &end, 10);
        // Names such as "self" or "meminfo" do not parse as a whole number and are passed over.
        if (end != e->d_name && *end == '\0' && pid > 0) {
            pids.push_back(static_cast<pid_t>(pid));
        }
    }
    closedir(dir);
    return pids;
}

std::vector<pid_t> ProcessesInNamespace(const std::string& ns) {
    std::vector<pid_t> pids;
    // Without this check an empty name would match every process whose namespace could not be
    // read, as PidNamespaceOf returns an empty string for those.
    if (ns.empty()) {
        return pids;
    }
    for (pid_t pid : AllProcesses()) {
        if (PidNamespaceOf(pid) == ns) {
            pids.push_back(pid);
        }
    }
    return pids;
}

// A start of 0 accepts whatever process has the pid, as used for the node's pid 1, whose start
// time is not at hand. Zombies count as ended: they only wait to be reaped.
bool ProcessRuns(pid_t pid, unsigned long long start) {
    ProcInfo p = ReadProcInfo(pid);
    return p.ok && p.state != 'Z' && p.state != 'X' && (start == 0 || p.start == start);
}

// An empty list is gone at once, so Finish succeeds when there was nothing to stop.
bool WaitProcessesGone(const std::vector<EngineProcess>& processes, double seconds) {
    auto deadline = std::chrono::steady_clock::now() +
                    std::chrono::milliseconds(static_cast<long>(seconds * 1000));
    for (;;) {
        bool any = false;
        for (const auto& p : processes) {
            any = any || ProcessRuns(p.pid, p.start);
        }
        if (!any) {
            return true;
        }
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        PollPause(20);
    }
}

std::vector<std::string> ProcessArgs(pid_t pid) {
    std::vector<std::string> args;
    std::string text;
    if (!ReadSmall("/proc/" + std::to_string(pid) + "/cmdline", &text)) {
        return args;
    }
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\0', pos);
        if (end == std::string::npos) {
            end = text.size();
        }
        // Arguments are separated by NUL bytes and empty ones are kept: the bytes a, NUL, NUL, b,
        // NUL give "a", "" and "b". The closing NUL adds no further argument.
        args.push_back(text.substr(pos, end - pos));
        pos = end + 1;
    }
    return args;
}

EngineInfo ReadEngineInfo(const std::string& root) {
    std::string text;
    if (!ReadSmall(root + "/.platform/engine.json", &text)) {
        return EngineInfo();
    }
    return ParseEngineInfo(text);
}

std::string EnginePidsPath(const std::string& root) {
    return root + "/.engine/pids";
}

// Runs a program and waits for it, returning its exit status, or -1 when it could not be run or
// was ended by a signal. The path must be absolute because posix_spawn does not search PATH.
// Entries of env replace inherited variables of the same name.
int RunCapture(const std::vector<std::string>& args, const std::vector<std::string>& env,
               std::string* output) {
    if (args.empty() || args[0].empty() || args[0][0] != '/') {
        return -1;
    }
    std::vector<char*> cargs;
    for (const auto& a : args) {
        cargs.push_back(const_cast<char*>(a.c_str()));
    }
    cargs.push_back(nullptr);
    std::vector<std::string> variables;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string variable = *e;
        const std::string name = variable.substr(0, variable.find('='));
        bool replaced = false;
        for (const auto& v : env) {
            // The '=' is part of the comparison, so an inherited CIB is not taken as replaced by
            // "CIB_file=x": the first four characters are "CIB_", not "CIB=".
            replaced = replaced || v.compare(0, name.size() + 1, name + "=") == 0;
        }
        if (!replaced) {
            variables.push_back(variable);
        }
    }
    variables.insert(variables.end(), env.begin(), env.end());
    // These pointers lead into the strings of variables, which must not change until the spawn is
    // done.
    std::vector<char*> cenv;
    for (auto& v : variables) {
        cenv.push_back(const_cast<char*>(v.c_str()));
    }
    cenv.push_back(nullptr);
    int fds[2] = {-1, -1};
    // Close-on-exec keeps the pipe's own descriptors out of the child; the copies made by dup2 as
    // its stdout and stderr do stay open.
    if (output != nullptr && pipe2(fds, O_CLOEXEC) != 0) {
        return -1;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (output != nullptr) {
        posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
    } else {
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    }
    pid_t pid = -1;
    int rc = posix_spawn(&pid, cargs[0], &actions, nullptr, cargs.data(), cenv.data());
    posix_spawn_file_actions_destroy(&actions);
    if (output != nullptr) {
        // The parent's write end has to be closed before reading, or the read loop would never see
        // end of file.
        close(fds[1]);
        output->clear();
        if (rc == 0) {
            char buf[8192];
            for (;;) {
                ssize_t n = read(fds[0], buf, sizeof(buf));
                if (n < 0 && errno == EINTR) {
                    continue;
                }
                if (n <= 0) {
                    break;
                }
                // Output over the cap is still drained, so a talkative child does not block on a
                // full pipe and hang the wait below.
                if (output->size() < kMaxOutput) {
                    size_t room = kMaxOutput - output->size();
                    output->append(buf,
                                   static_cast<size_t>(n) < room ? static_cast<size_t>(n) : room);
                }
            }
        }
        close(fds[0]);
    }
    if (rc != 0) {
        return -1;
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            return -1;
        }
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Enters the network, mount, host name and pid namespaces of the node's pid 1 and its working
// directory, then lets env set the variables and find the command by the node's PATH. The first
// word of argv must hold no '=', or env would take it as a variable.
int NodeExec(const EngineInfo& info, const std::string& root, const std::vector<std::string>& argv,
             std::string* output) {
    if (!info.ok || argv.empty()) {
        return -1;
    }
    std::vector<std::string> args = {kNsenter,
                                     "-t",
                                     std::to_string(info.pid1),
                                     "-n",
                                     "-m",
                                     "-u",
                                     "-p",
                                     "-w",
                                     "env",
                                     "HOME=" + info.home,
                                     "QUELHA_ROOT=" + root,
                                     std::string("PATH=") + kNodePath};
    args.insert(args.end(), argv.begin(), argv.end());
    return RunCapture(args, {}, output);
}

bool StartEngineDaemons(const std::string& root, std::string* why) {
    const EngineInfo info = ReadEngineInfo(root);
    if (!info.ok || !ProcessRuns(info.pid1, 0)) {
        return Fail(why, "no running node under " + root + " (.platform/engine.json)");
    }
    const std::string ns = PidNamespaceOf(info.pid1);
    std::string text;
    ReadSmall(EnginePidsPath(root), &text);
    const EnginePids recorded = ParseEnginePids(text);
    // A pids file left by an earlier run does not block a start: its pids count only while a
    // process with the recorded start time runs.
    if (ProcessRuns(recorded.corosync.pid, recorded.corosync.start) ||
        ProcessRuns(recorded.pacemakerd.pid, recorded.pacemakerd.start)) {
        return Fail(why, "the engine of " + root + " runs already");
    }
    if (access((root + "/.engine/etc/corosync/corosync.conf").c_str(), R_OK) != 0) {
        return Fail(why, "no corosync.conf in " + root + "/.engine/etc/corosync");
    }
    std::string out;
    // Seeds the configuration only where none exists, so a restarted node keeps the one it had.
    if (access((root + "/.engine/var/lib/pacemaker/cib/cib.xml").c_str(), F_OK) != 0) {
        // Each option is split at its first '=': "dc-deadtime=2s" gives the name dc-deadtime and
        // the value 2s. With stonith left enabled and no fencing device, Pacemaker would start no
        // resources, and ignoring quorum lets a node run them without its peer. The file is
        // installed for hacluster, the user Pacemaker's CIB manager runs as.
        const char* seed =
            "set -e\n"
            "f=/run/quelha-seed-cib.xml\n"
            "cibadmin --empty > \"$f\"\n"
            "for o in dc-deadtime=2s stonith-enabled=false no-quorum-policy=ignore; do\n"
            "  CIB_file=\"$f\" crm_attribute -t crm_config -n \"${o%%=*}\" -v \"${o#*=}\"\n"
            "done\n"
            "install -o hacluster -g haclient -m 600 \"$f\" /var/lib/pacemaker/cib/cib.xml\n"
            "rm -f \"$f\"\n";
        if (NodeExec(info, root, {"sh", "-c", seed}, &out) != 0) {
            return Fail(why, "cannot make the seed CIB in the node: " + out);
        }
    }
    // Taken before the launch, so that WaitForDaemon accepts only a process that was not there
    // yet.
    std::vector<pid_t> known = ProcessesInNamespace(ns);
    // setsid -f forks and returns at once, so status 0 does not yet mean that corosync runs. Its
    // output goes to a file because a daemon holding RunCapture's pipe would keep that call
    // reading.
    if (NodeExec(info, root,
                 {"sh", "-c",
                  "exec setsid -f corosync -f >>/var/log/quelha-corosync.out 2>&1 </dev/null"},
                 &out) != 0) {
        return Fail(why, "cannot start corosync in the node: " + out);
    }
    EnginePids pids;
    pids.corosync = WaitForDaemon(ns, "corosync", known, 10);
    if (pids.corosync.pid == 0) {
        return Fail(why,
                    "corosync did not start in the node (see var/log of " + root + "/.engine)");
    }
    // Recorded before pacemakerd exists, so that StopEngineDaemons can find corosync if a later
    // step fails.
    WriteWhole(EnginePidsPath(root), EnginePidsText(pids), 0644);
    // pacemakerd gives up when it finds no corosync to talk to: wait until corosync answers.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (NodeExec(info, root, {"corosync-cmapctl", "-g", "totem.version"}, nullptr) != 0) {
        if (std::chrono::steady_clock::now() > deadline ||
            !ProcessRuns(pids.corosync.pid, pids.corosync.start)) {
            // Takes the stop's own complaint, leaving why for the reason the start failed.
            std::string ignored;
            StopEngineDaemons(root, &ignored);
            return Fail(why, "corosync in the node does not answer");
        }
        PollPause(50);
    }
    known = ProcessesInNamespace(ns);
    if (NodeExec(info, root,
                 {"sh", "-c",
                  "exec setsid -f env PCMK_logfile=/var/log/pacemaker/pacemaker.log pacemakerd -f "
                  ">>/var/log/quelha-pacemakerd.out 2>&1 </dev/null"},
                 &out) != 0) {
        std::string ignored;
        StopEngineDaemons(root, &ignored);
        return Fail(why, "cannot start pacemakerd in the node: " + out);
    }
    pids.pacemakerd = WaitForDaemon(ns, "pacemakerd", known, 10);
    // A record that cannot be written fails the start as well, since a later stop learns the pids
    // from this file alone.
    if (!WriteWhole(EnginePidsPath(root), EnginePidsText(pids), 0644) || pids.pacemakerd.pid == 0) {
        std::string ignored;
        StopEngineDaemons(root, &ignored);
        return Fail(why,
                    "pacemakerd did not start in the node (see var/log of " + root + "/.engine)");
    }
    return true;
}

bool StopEngineDaemons(const std::string& root, std::string* why) {
    return StopEngineDaemons(std::vector<std::string>{root}, why);
}

// Stops the engines of several nodes as one step. A root without a pids file or with ended daemons
// adds nothing to wait for, so stopping twice succeeds.
bool StopEngineDaemons(const std::vector<std::string>& roots, std::string* why) {
    std::vector<EnginePids> all;
    for (const auto& root : roots) {
        std::string text;
        ReadSmall(EnginePidsPath(root), &text);
        all.push_back(ParseEnginePids(text));
    }
    std::string left;
    bool ok = true;
    // Every pacemakerd first, with the children each had, so that no node moves resources over
    // from another that is stopping; then every corosync.
    std::vector<EngineProcess> pacemaker;
    std::vector<EngineProcess> corosync;
    for (const auto& pids : all) {
        if (ProcessRuns(pids.pacemakerd.pid, pids.pacemakerd.start)) {
            pacemaker.push_back(pids.pacemakerd);
            // Collected before any signal is sent, while the children still have pacemakerd as
            // parent. They get no SIGTERM here: pacemakerd shuts them down itself, and Finish
            // kills those that outlast the wait.
            for (const auto& child : ChildrenOf(pids.pacemakerd)) {
                pacemaker.push_back(child);
            }
        }
        if (ProcessRuns(pids.corosync.pid, pids.corosync.start)) {
            corosync.push_back(pids.corosync);
        }
    }
    for (const auto& pids : all) {
        // All nodes are signalled before any is waited for, so they shut down side by side within
        // one 90 second wait.
        Signal(pids.pacemakerd, SIGTERM);
    }
    ok = Finish(pacemaker, "pacemaker", 90, &left) && ok;
    for (const auto& p : corosync) {
        Signal(p, SIGTERM);
    }
    // Finish stands before the && so that it runs even when the Pacemaker step has failed.
    ok = Finish(corosync, "corosync", 30, &left) && ok;
    for (const auto& root : roots) {
        // Cleared even after a failed stop, as whatever outlasted its wait has been sent SIGKILL
        // by then.
        WriteWhole(EnginePidsPath(root), "{}\n", 0644);
    }
    if (!ok) {
        return Fail(why, left);
    }
    return true;
}

}  // namespace quelha_test
