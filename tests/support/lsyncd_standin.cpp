// The file-sync processes' stand-in: see lsyncd_standin.h.
#include "lsyncd_standin.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <json/json.h>

#include <memory>
#include <sstream>

#include "records_support.h"

namespace quelha_test {

namespace {

// Written by SetLsyncdStandInState and read again by the responder for each command; it holds one
// entry per process name.
const char kStateFile[] = "/.platform/lsyncd.json";
// The responder appends one line per command byte, such as "system_sync status".
const char kJournal[] = "/.platform/lsyncd.log";
const char kRunDir[] = "/var/run/ha";
// Indexed by the process number, as kNames is, so the two arrays must keep the same order.
const char* const kPidFiles[] = {"/var/run/ha/lsyncd_system_sync.pid",
                                 "/var/run/ha/lsyncd_system_sync_on_modify.pid",
                                 "/var/run/ha/lsyncd_local_backup.pid"};
// These names are both the keys of the state file and the first word of the journal lines.
const char* const kNames[] = {"system_sync", "system_sync_on_modify", "local_backup"};

constexpr size_t kStateMax = 64 * 1024;

// Set in a signal handler and read by the loop, which is what volatile sig_atomic_t permits.
volatile sig_atomic_t gTerminate = 0;

void OnTerminate(int) {
    gTerminate = 1;
}

// Splits the time because nanosleep refuses a nanosecond part of a full second: 1500 ms becomes 1
// s and 500000000 ns. A signal ends the pause early.
void Pause(long ms) {
    struct timespec t = {ms / 1000, (ms % 1000) * 1000000L};
    nanosleep(&t, nullptr);
}

// At most kStateMax bytes of the file; the empty text when it cannot be read.
std::string ReadBounded(const std::string& path) {
    std::string text;
    // O_NONBLOCK keeps the open from hanging on a FIFO and O_NOFOLLOW refuses a symbolic link; the
    // fstat below then lets only a regular file be read.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) {
        return text;
    }
    struct stat st;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        char chunk[4096];
        while (text.size() < kStateMax) {
            const ssize_t n = read(fd, chunk, sizeof(chunk));
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                break;
            }
            text.append(chunk, static_cast<size_t>(n));
        }
    }
    close(fd);
    if (text.size() > kStateMax) {
        text.clear();  // too long to be a state: the defaults
    }
    return text;
}

// Copes with short writes and with a full non-blocking FIFO. The waits are counted over the whole
// text, 499 pauses of 10 ms or about 5 s; after that, or on another error, the rest is dropped
// without telling the caller.
void WriteAll(int fd, const std::string& text) {
    size_t done = 0;
    int waits = 0;
    while (done < text.size()) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EINTR) && ++waits < 500) {
            Pause(10);
            continue;
        }
        return;
    }
}

// Serves the journal only; a null result makes the caller write "unknown" and the byte's number.
const char* CommandName(char command) {
    switch (command) {
        case 1:
            return "status";
        case 2:
            return "events";
        case 3:
            return "abandoned";
        case 4:
            return "consistency";
        default:
            return nullptr;
    }
}

// The responder's loop; never returns.
[[noreturn]] void Serve(const std::string& root, int process, int commandFd, int dataFd,
                        const std::string& commandPath, const std::string& dataPath,
                        const std::string& pidPath) {
    const std::string name = kNames[process];
    const std::string journal = root + kJournal;
    while (gTerminate == 0) {
        struct stat st;
        if (stat(root.c_str(), &st) != 0) {
            _exit(0);  // the node root is gone
        }
        struct pollfd readable = {commandFd, POLLIN, 0};
        // The limit of 200 ms brings the loop back to its checks of gTerminate and the node root
        // even when no command comes. A signal that interrupts poll gives -1 and leads there too.
        const int rc = poll(&readable, 1, 200);
        if (rc <= 0) {
            continue;
        }
        // One read may take several commands; they are answered one by one in order. A failed read
        // gives -1 and the inner loop does not run.
        char commands[64];
        const ssize_t n = read(commandFd, commands, sizeof(commands));
        for (ssize_t i = 0; i < n && gTerminate == 0; ++i) {
            const char* command = CommandName(commands[i]);
            const std::string line =
                name + " " +
                (command != nullptr ? std::string(command)
                                    : "unknown " + std::to_string(static_cast<int>(commands[i]))) +
                "\n";
            // The journal line is written before the reply, so an asker that has its answer can
            // already find the command in the journal.
            const int log = open(journal.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
            if (log >= 0) {
                WriteAll(log, line);
                close(log);
            }
            // Read anew for each command, so a test can change the answers without restarting the
            // process.
            const LsyncdStandInState state =
                ParseLsyncdStandInState(ReadBounded(root + kStateFile), name);
            WriteAll(dataFd, LsyncdStandInReply(commands[i], state));
        }
    }
    // Reached once SIGTERM has set gTerminate; the names made at the start are removed so that
    // later askers do not find them.
    unlink(pidPath.c_str());
    unlink(commandPath.c_str());
    unlink(dataPath.c_str());
    _exit(0);
}

}  // namespace

// A number out of range gives an empty text, not a null pointer.
const char* LsyncdStandInName(int process) {
    return process >= 0 && process <= 2 ? kNames[process] : "";
}

// Returns the child's pid only after the child has published its pid file; on failure it returns
// -1 and, when why is not null, sets the reason.
pid_t StartLsyncdStandIn(const NodeRoot& node, int process, std::string* why) {
    if (process < 0 || process > 2) {
        if (why != nullptr) {
            *why = "no such file-sync process";
        }
        return -1;
    }
    node.MakeDir(kRunDir);
    const std::string root = node.dir();
    const std::string pidPath = node.Path(kPidFiles[process]);
    // Removes the file of an earlier run, so that the wait below sees only what this child writes.
    unlink(pidPath.c_str());
    const pid_t parent = getpid();
    fflush(nullptr);
    const pid_t pid = fork();
    if (pid < 0) {
        if (why != nullptr) {
            *why = std::string("fork: ") + strerror(errno);
        }
        return -1;
    }
    if (pid == 0) {
        // The kernel kills the child when its parent ends. If the parent ended before this call no
        // signal would come, so the parent's pid, taken before the fork, is compared afterwards.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent) {
            _exit(127);
        }
        struct sigaction action;
        memset(&action, 0, sizeof(action));
        action.sa_handler = OnTerminate;
        sigaction(SIGTERM, &action, nullptr);
        // The signal mask is inherited over fork; a blocked SIGTERM would never reach the handler.
        sigset_t mask;
        sigemptyset(&mask);
        sigprocmask(SIG_SETMASK, &mask, nullptr);
        // The FIFO names carry the child's own pid, so the pid file is enough for an asker to find
        // them.
        const std::string self = std::to_string(getpid());
        const std::string commandPath = node.Path("/var/run/ha/lsyncd.fifoCmd." + self);
        const std::string dataPath = node.Path("/var/run/ha/lsyncd.fifoData." + self);
        // A FIFO left by an earlier process with the same pid would make mkfifo fail.
        unlink(commandPath.c_str());
        unlink(dataPath.c_str());
        if (mkfifo(commandPath.c_str(), 0600) != 0 || mkfifo(dataPath.c_str(), 0600) != 0) {
            // The exit codes 2 to 5 tell the failed step. The parent reports the raw wait status,
            // in which exit code 2 appears as 512.
            _exit(2);
        }
        // Both held open for reading and writing: an asker's non-blocking open for writing
        // finds a reader, and a reply waits in the FIFO until the asker reads it.
        const int commandFd = open(commandPath.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        const int dataFd = open(dataPath.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        if (commandFd < 0 || dataFd < 0) {
            _exit(3);
        }
        // The pid file comes last, when both FIFOs are open, and is renamed into place so that no
        // reader sees it half written.
        const std::string temporary = pidPath + ".new";
        const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0) {
            _exit(4);
        }
        WriteAll(fd, self + "\n");
        close(fd);
        if (rename(temporary.c_str(), pidPath.c_str()) != 0) {
            _exit(5);
        }
        Serve(root, process, commandFd, dataFd, commandPath, dataPath, pidPath);
    }
    const std::string expected = std::to_string(pid) + "\n";
    // Up to 500 rounds of 10 ms, about 5 s. The non-blocking waitpid notices a child that ended
    // early, which saves waiting out the time.
    for (int i = 0; i < 500; ++i) {
        if (node.Exists(kPidFiles[process]) && node.ReadFile(kPidFiles[process]) == expected) {
            return pid;
        }
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid) {
            if (why != nullptr) {
                *why = "the file-sync stand-in ended at its start (status " +
                       std::to_string(status) + ")";
            }
            return -1;
        }
        Pause(10);
    }
    // The child is killed and then reaped, so that a failed start leaves no process or zombie
    // behind.
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    if (why != nullptr) {
        *why = "the file-sync stand-in wrote no pid file";
    }
    return -1;
}

void SetLsyncdStandInState(const NodeRoot& node, const std::string& process,
                           const LsyncdStandInState& state) {
    // Entries of the other processes are kept. A state file that does not parse or is not an
    // object is replaced by a new one.
    Json::Value root(Json::objectValue);
    if (node.Exists(kStateFile)) {
        Json::CharReaderBuilder builder;
        std::istringstream in(node.ReadFile(kStateFile));
        Json::Value old;
        std::string errors;
        if (Json::parseFromStream(builder, in, &old, &errors) && old.isObject()) {
            root = old;
        }
    }
    Json::Value entry(Json::objectValue);
    entry["consistent"] = state.consistent;
    entry["events"] = state.events;
    entry["abandoned"] = state.abandoned;
    entry["errors"] = Json::Value(Json::arrayValue);
    for (const std::string& e : state.errors) {
        entry["errors"].append(e);
    }
    root[process] = entry;
    Json::StreamWriterBuilder writer;
    writer["indentation"] = "";
    // Written whole under another name and renamed: the responder never reads half a state.
    node.WriteFile(std::string(kStateFile) + ".new", Json::writeString(writer, root));
    rename(node.Path(std::string(kStateFile) + ".new").c_str(), node.Path(kStateFile).c_str());
}

std::vector<std::string> LsyncdStandInJournal(const NodeRoot& node) {
    // The journal first appears with the first command, so before that the list is empty.
    if (!node.Exists(kJournal)) {
        return {};
    }
    return TextLines(node.ReadFile(kJournal));
}

}  // namespace quelha_test
