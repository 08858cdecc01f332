/*
 * Runs two node roots on one host as a pair that talks over loopback addresses. A start picks
 * addresses, writes both nodes' configuration, and then brings up the rsync daemons, the receivers
 * and the file-sync processes that the options ask for. The process ids are kept per side and
 * become -1 or leave their list once a process is reaped, which lets the stop and restart paths
 * run in any state. Ends that the harness did not cause are collected as texts, and the fixture
 * turns them into test failures. Restarts are played by editing both nodes' state files around the
 * stop and start of the processes.
 */
#include "two_node.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include <quelha/cib_node_info.h>
#include <quelha/ha_upgrade_flow.h>
#include <quelplatform/hacore.h>
#include <quelplatform/quelenv.h>

#include "common/run_internal.h"
#include "lsyncd_standin.h"
#include "netns_support.h"

extern char** environ;

namespace quelha_test {

namespace {

const char* const kHostRsync = "/usr/bin/rsync";
const char* const kHaConf = "/usr/quel/etc/packages/Pairvault/ha.conf";
const char* const kPasswordFile = "/usr/quel/etc/packages/Pairvault/confsync/rsync.pw";
const char* const kSecretsFile = "/usr/quel/etc/packages/Pairvault/confsync/rsyncd.secrets";
const int kRsyncPort = 874;
const int kAttempts = 64;
// Address slots: 127.<1..254>.<0..255>.<4g+1 .. 4g+4> for g in 0..62.
const unsigned kGroupsPerOctet = 63;
const unsigned kSlots = 254u * 256u * kGroupsPerOctet;

void Pause(int millis) {
    std::this_thread::sleep_for(std::chrono::milliseconds(millis));
}

// The four addresses of an attempt: A heartbeat, A cluster, B heartbeat, B cluster.
std::vector<std::string> AddressesFor(unsigned attempt) {
    unsigned slot = (static_cast<unsigned>(getpid()) + attempt * 7919u) % kSlots;
    unsigned second = 1 + slot / (256u * kGroupsPerOctet);
    unsigned third = (slot / kGroupsPerOctet) % 256u;
    unsigned first = 4 * (slot % kGroupsPerOctet) + 1;
    std::vector<std::string> addresses;
    for (unsigned i = 0; i < 4; ++i) {
        addresses.push_back("127." + std::to_string(second) + "." + std::to_string(third) + "." +
                            std::to_string(first + i));
    }
    return addresses;
}

// A TCP socket, with port 874 of the address in sa; -1 when the address is not one or no socket
// can be had.
int SocketFor(const std::string& address, sockaddr_in& sa) {
    memset(&sa, 0, sizeof(sa));
    sa.sin_family = AF_INET;
    sa.sin_port = htons(kRsyncPort);
    if (inet_pton(AF_INET, address.c_str(), &sa.sin_addr) != 1) {
        return -1;
    }
    return socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
}

// Whether port 874 of the address is free to bind.
bool PortFree(const std::string& address) {
    sockaddr_in sa;
    int fd = SocketFor(address, sa);
    if (fd < 0) {
        return false;
    }
    int one = 1;
    // Without this option, connections of an earlier daemon that linger in TIME_WAIT could make a
    // free port look taken.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    bool free = bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)) == 0;
    // The port is given up again before the daemon starts, so the answer is a first check and no
    // reservation. If another process takes the port in between, the daemon fails to start and the
    // caller moves on to its next attempt.
    close(fd);
    return free;
}

bool Accepts(const std::string& address) {
    sockaddr_in sa;
    int fd = SocketFor(address, sa);
    if (fd < 0) {
        return false;
    }
    bool ok = connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)) == 0;
    close(fd);
    return ok;
}

std::string RandomPassword() {
    unsigned char bytes[16] = {0};
    int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        ssize_t n = read(fd, bytes, sizeof(bytes));
        (void)n;
        close(fd);
    }
    // Hex digits keep the password free of colons and line feeds, which have a meaning in the
    // secrets file. Sixteen bytes give 32 characters, the high half of a byte first.
    static const char kHex[] = "0123456789abcdef";
    std::string text;
    for (unsigned char b : bytes) {
        text.push_back(kHex[b >> 4]);
        text.push_back(kHex[b & 15]);
    }
    return text;
}

// Sets key=value lines of a key=value file, keeping its other lines.
void SetKeys(const NodeRoot& root, const std::string& nodePath,
             const std::vector<std::pair<std::string, std::string>>& entries, unsigned mode) {
    std::vector<std::string> lines;
    std::istringstream in(root.ReadFile(nodePath));
    std::string line;
    while (std::getline(in, line)) {
        bool replaced = false;
        for (const auto& e : entries) {
            // The comparison includes the equals sign, so a key that is the beginning of a longer
            // key does not remove the longer key's line.
            if (line.compare(0, e.first.size() + 1, e.first + "=") == 0) {
                replaced = true;
            }
        }
        if (!replaced) {
            lines.push_back(line);
        }
    }
    std::string text;
    for (const std::string& l : lines) {
        text += l + "\n";
    }
    // The entries go to the end in their given order, whether or not the file had them before.
    // Keys that were present therefore move behind the lines that are kept.
    for (const auto& e : entries) {
        text += e.first + "=" + e.second + "\n";
    }
    root.WriteFile(nodePath, text, mode);
}

// The child's side of a start: ends with the test process, stdin from /dev/null. With
// holdTermination the program starts with SIGTERM blocked, so that a termination sent before it
// has set up its own handling waits for it instead of killing it.
void ChildSetup(pid_t parent, const std::string& outputPath, bool holdTermination) {
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    // The death signal covers a parent that ends after the prctl call. If the parent ended before
    // it, no signal would come, but the parent id has changed by then and the child leaves here.
    if (getppid() != parent) {
        _exit(127);
    }
    sigset_t mask;
    sigemptyset(&mask);
    if (holdTermination) {
        sigaddset(&mask, SIGTERM);
    }
    // The mask is replaced, not extended, so signals that the test process had blocked do not stay
    // blocked in the program. A signal mask survives execve, which is why it can be set here.
    sigprocmask(SIG_SETMASK, &mask, nullptr);
    int in = open("/dev/null", O_RDONLY);
    if (in >= 0) {
        dup2(in, STDIN_FILENO);
    }
    if (!outputPath.empty()) {
        int out = open(outputPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        if (out >= 0) {
            dup2(out, STDOUT_FILENO);
        }
    }
}

// Starts the program detached from the test's output (stdout to outputPath when given). With a
// node root the program runs for that root (QUELHA_ROOT), otherwise with the test's environment.
pid_t Spawn(const std::string& program, const std::vector<std::string>& args,
            const std::string& nodeRoot, const std::string& outputPath,
            bool holdTermination = false) {
    const std::vector<std::string> env =
        nodeRoot.empty() ? std::vector<std::string>() : run_internal::ChildEnvironment(nodeRoot);
    // The argument and environment vectors are built before the fork, which leaves the child
    // little to do beyond system calls until execve. They have to stay alive until then, because
    // the child runs on its copy of this memory.
    std::vector<char*> argv = run_internal::ArgumentVector(program, args);
    std::vector<char*> rootEnvp = run_internal::EnvironmentVector(env);
    char* const* envp = nodeRoot.empty() ? environ : rootEnvp.data();
    pid_t parent = getpid();
    fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        ChildSetup(parent, outputPath, holdTermination);
        execve(argv[0], argv.data(), envp);
        // The caller already has a valid process id when execve fails, so the failure shows up
        // later, as a process that ended with status 127.
        _exit(127);
    }
    return pid;
}

// Whether the process has ended (reaped here). Its wait status in *status when it was reaped
// here, -1 when it was not (still running, or reaped elsewhere).
bool Ended(pid_t pid, int* status = nullptr) {
    int st = 0;
    pid_t r = waitpid(pid, &st, WNOHANG);
    if (status != nullptr) {
        *status = r == pid ? st : -1;
    }
    // ECHILD counts as ended because a process reaped by an earlier call can no longer be waited
    // for. A result of 0 from waitpid means that it is still running.
    return r == pid || (r < 0 && errno == ECHILD);
}

// Sends SIGTERM unless the caller has sent the signal `sent` already, then waits for the end;
// SIGKILL after the grace. How it ended.
ProcessEnd EndProcess(pid_t& pid, double graceSeconds, int sent = 0) {
    // Ends one process and takes its id by reference, setting it to -1 so that a second call
    // returns at once. A caller that has signalled several processes beforehand passes the signal
    // in `sent`, which keeps this function from sending SIGTERM on top. The signal is also
    // recorded in the result, where Note compares it with the one that ended the process.
    ProcessEnd end;
    if (pid <= 0) {
        return end;
    }
    end.pid = pid;
    if (sent == 0) {
        kill(pid, SIGTERM);
        sent = SIGTERM;
    }
    end.sent = sent;
    auto deadline = std::chrono::steady_clock::now() +
                    std::chrono::milliseconds(static_cast<int>(graceSeconds * 1000));
    while (!Ended(pid, &end.status)) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            // Recording the SIGKILL makes a death by it count as caused by the harness. SIGKILL
            // cannot be blocked or handled, so the wait that follows can do without a deadline.
            end.sent = SIGKILL;
            int status = 0;
            if (waitpid(pid, &status, 0) == pid) {
                end.status = status;
            }
            break;
        }
        Pause(2);
    }
    pid = -1;
    return end;
}

}  // namespace

TwoNodeHarness::TwoNodeHarness(NodeRoot& a, NodeRoot& b) : a_(a), b_(b) {
    nodes_[0].root = &a_;
    nodes_[1].root = &b_;
}

TwoNodeHarness::~TwoNodeHarness() {
    Stop();
}

bool TwoNodeHarness::Supported(std::string* why) {
    if (geteuid() != 0) {
        if (why != nullptr) {
            *why = "the two-node harness needs root: its rsync daemons listen on port 874";
        }
        return false;
    }
    if (access(kHostRsync, X_OK) != 0) {
        if (why != nullptr) {
            *why = std::string("the two-node harness needs ") + kHostRsync;
        }
        return false;
    }
    return true;
}

TwoNodeHarness::Node& TwoNodeHarness::Side(const NodeRoot& node) {
    // Nodes are told apart by the identity of the object, not by their folder. A reference to
    // anything but the first root selects the second side, so callers must pass the very roots the
    // harness was built with.
    return &node == &a_ ? nodes_[0] : nodes_[1];
}

const TwoNodeHarness::Node& TwoNodeHarness::Side(const NodeRoot& node) const {
    return &node == &a_ ? nodes_[0] : nodes_[1];
}

const std::string& TwoNodeHarness::HeartbeatAddress(const NodeRoot& node) const {
    return Side(node).heartbeat;
}

const std::string& TwoNodeHarness::ClusterAddress(const NodeRoot& node) const {
    return Side(node).cluster;
}

// Writes what one node needs to know about the pair: its own and the peer's addresses, the map
// from addresses to root folders, the cluster state, the passwords and the daemon's configuration.
// The addresses of both sides, the password and the standalone flag must be set before the call,
// because they are copied into the files.
void TwoNodeHarness::WriteNodeFiles(Node& self, const Node& other, const std::string& hostname,
                                    const std::string& peerHostname) {
    const NodeRoot& root = *self.root;
    root.SetPeer(*other.root);
    SetKeys(root, kHaConf,
            {{"local_drbd_ip", self.heartbeat},
             {"remote_drbd_ip", other.heartbeat},
             {"local_ha_ip", self.cluster},
             {"remote_ha_ip", other.cluster}},
            0600);
    const NodeRoot& a = *nodes_[0].root;
    const NodeRoot& b = *nodes_[1].root;
    // Both nodes get the same four lines, so that an address leads to the same root folder
    // whichever node looks it up.
    root.WriteFile("/.platform/hosts.conf", nodes_[0].heartbeat + "=" + a.dir() + "\n" +
                                                nodes_[0].cluster + "=" + a.dir() + "\n" +
                                                nodes_[1].heartbeat + "=" + b.dir() + "\n" +
                                                nodes_[1].cluster + "=" + b.dir() + "\n");
    Json::Value state = root.NodeState();
    state["nodes"]["local"]["hostname"] = hostname;
    state["nodes"]["local"]["status"] = 3;
    state["nodes"]["remote"]["hostname"] = peerHostname;
    state["nodes"]["remote"]["status"] = 3;
    if (standalone_) {
        state["ha_status"] = 4;
    }
    root.SetNodeState(state);
    if (!standalone_) {
        // The client side reads the bare password, while the daemon's file has the form
        // user:password. Both are readable by their owner alone, since rsync refuses password
        // files that others can read.
        root.WriteFile(kPasswordFile, password_ + "\n", 0600);
        root.WriteFile(kSecretsFile, "root:" + password_ + "\n", 0600);
    }
    root.LinkHostTool("/usr/bin/rsync", kHostRsync);
    // The daemon listens on the node's heartbeat address alone, which lets two daemons share one
    // port number on one host. The module's path is the whole node root, so a path within the
    // module is a path on the node.
    root.WriteFile("/.platform/rsyncd.conf",
                   "pid file = " + root.Path("/.platform/rsyncd.pid") + "\n" + "log file = " +
                       root.Path("/.platform/rsyncd.log") + "\n" + "address = " + self.heartbeat +
                       "\n" + "port = " + std::to_string(kRsyncPort) + "\n" +
                       "use chroot = no\n"
                       "reverse lookup = no\n"
                       "\n"
                       "[quelha_root]\n"
                       "    path = " +
                       root.dir() + "\n" +
                       "    read only = no\n"
                       "    uid = root\n"
                       "    gid = root\n"
                       "    auth users = root\n"
                       "    secrets file = " +
                       root.Path(kSecretsFile) + "\n");
}

void TwoNodeHarness::UseAddresses(const std::vector<std::string>& addresses) {
    nodes_[0].heartbeat = addresses[0];
    nodes_[0].cluster = addresses[1];
    nodes_[1].heartbeat = addresses[2];
    nodes_[1].cluster = addresses[3];
    // The files are written after all four addresses are stored, because each node's files also
    // name the addresses of the other.
    WriteNodeFiles(nodes_[0], nodes_[1], "node-a", "node-b");
    WriteNodeFiles(nodes_[1], nodes_[0], "node-b", "node-a");
}

bool TwoNodeHarness::StartDaemon(Node& node, std::string* why) {
    const NodeRoot& root = *node.root;
    // A log left by an earlier attempt could already hold the "listening on port" text that the
    // loop below waits for, and the new daemon would be taken for ready too soon.
    root.Remove("/.platform/rsyncd.log");
    root.Remove("/.platform/rsyncd.pid");
    node.daemon = Spawn(
        kHostRsync, {"--daemon", "--no-detach", "--config=" + root.Path("/.platform/rsyncd.conf")},
        "", root.Path("/.platform/rsyncd.out"));
    if (node.daemon < 0) {
        if (why != nullptr) {
            *why = std::string("cannot start the rsync daemon: ") + strerror(errno);
        }
        return false;
    }
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        if (Ended(node.daemon)) {
            // The process is reaped by now. Clearing the id keeps the caller's clean-up from
            // signalling a number that the system may have given to another process.
            node.daemon = -1;
            if (why != nullptr) {
                *why = "the rsync daemon on " + node.heartbeat +
                       " ended: " + root.ReadFile("/.platform/rsyncd.log");
            }
            return false;
        }
        // Two signs are needed: the fresh log shows that this daemon got as far as listening, and
        // the connection shows that the address answers. A connection alone could also reach some
        // other process.
        if (root.ReadFile("/.platform/rsyncd.log").find("listening on port") != std::string::npos &&
            Accepts(node.heartbeat)) {
            return true;
        }
        Pause(5);
    }
    EndProcess(node.daemon, 1.0);
    if (why != nullptr) {
        *why = "the rsync daemon on " + node.heartbeat + " does not accept connections";
    }
    return false;
}

// Brings the pair up in a fixed order: addresses and files first, then daemons, receivers and
// file-sync processes, which work with those files. An earlier run is stopped first, and a new
// password is made before any file that contains it is written. On failure the processes started
// so far are ended and `why` tells the reason.
bool TwoNodeHarness::Start(const Options& options, std::string* why) {
    std::string reason;
    if (!Supported(&reason)) {
        if (why != nullptr) {
            *why = reason;
        }
        return false;
    }
    Stop();
    password_ = RandomPassword();
    standalone_ = options.standalone;
    // Set before the first process is started, because Stop returns early without it and the
    // failure paths below rely on Stop to clean up.
    started_ = true;
    const bool given = !options.addresses.empty();
    if (given && options.addresses.size() != 4) {
        if (why != nullptr) {
            *why = "four addresses are needed: A heartbeat, A cluster, B heartbeat, B cluster";
        }
        Stop();
        return false;
    }
    bool daemonsUp = !options.rsyncDaemons;
    // Given addresses get one attempt, as repeating the same ones would not help, while computed
    // ones get up to 64. When no daemons are wanted, the flag is true from the beginning and the
    // loop is skipped.
    for (int attempt = 0; attempt < (given ? 1 : kAttempts) && !daemonsUp; ++attempt) {
        std::vector<std::string> addresses =
            given ? options.addresses : AddressesFor(static_cast<unsigned>(attempt));
        // Positions 0 and 2 are the heartbeat addresses, the ones the daemons bind. The cluster
        // addresses at 1 and 3 need no free port.
        if (!PortFree(addresses[0]) || !PortFree(addresses[2])) {
            reason = "port " + std::to_string(kRsyncPort) + " of " + addresses[0] + " or " +
                     addresses[2] + " cannot be bound";
            continue;
        }
        UseAddresses(addresses);
        // The second daemon is started after the first one is up. If either fails, both sides are
        // cleared below, so that the next attempt starts from nothing with new addresses.
        if (StartDaemon(nodes_[0], &reason) && StartDaemon(nodes_[1], &reason)) {
            daemonsUp = true;
        } else {
            // A daemon of a failed attempt ends as the attempt's part, not as a failure.
            for (Node& n : nodes_) {
                if (n.daemon > 0) {
                    kill(n.daemon, SIGKILL);
                }
                EndProcess(n.daemon, 1.0, SIGKILL);
            }
        }
    }
    if (!daemonsUp) {
        if (why != nullptr) {
            *why = (given ? "the given addresses do not hold the rsync daemons: "
                          : "no free loopback addresses for the rsync daemons: ") +
                   reason;
        }
        Stop();
        return false;
    }
    if (!options.rsyncDaemons) {
        // Without daemons no port has to be free, but the nodes' files still need addresses, so
        // the first computed group is taken unprobed.
        UseAddresses(given ? options.addresses : AddressesFor(0));
    }
    if (options.receivers && (!StartReceiver(a_) || !StartReceiver(b_))) {
        if (why != nullptr) {
            *why = "cannot start the receivers (quelha-receiver not found?)";
        }
        Stop();
        return false;
    }
    if (options.fileSyncProcesses) {
        for (Node& n : nodes_) {
            for (int process : {0, 1}) {
                const pid_t pid = StartLsyncdStandIn(*n.root, process, why);
                if (pid < 0) {
                    Stop();
                    return false;
                }
                n.fileSync.push_back(pid);
            }
        }
    }
    return true;
}

bool TwoNodeHarness::StartReceiver(const NodeRoot& node) {
    Node& side = Side(node);
    // A recorded receiver is kept, so that repeated calls do not leave two of them working on one
    // root.
    if (side.receiver > 0) {
        return true;
    }
    const std::string program = quelenv::ProgramPath("quelha-receiver");
    if (program.empty()) {
        return false;
    }
    side.receiver = Spawn(program, {}, node.dir(), "", true);
    // A positive id means that the fork succeeded. A receiver that cannot be executed is noticed
    // later, as an end with status 127.
    return side.receiver > 0;
}

void TwoNodeHarness::StopReceiver(const NodeRoot& node) {
    Node& side = Side(node);
    // Has to come before the receiver is signalled, or an end of its own could be taken for one
    // the harness caused. If the receiver is already gone, its id becomes -1 here and EndProcess
    // returns at once.
    NoteEarlyEnd(side, "quelha-receiver", side.receiver);
    Note(side, "quelha-receiver", EndProcess(side.receiver, 10.0));
}

void TwoNodeHarness::KillReceiver(const NodeRoot& node) {
    Node& side = Side(node);
    NoteEarlyEnd(side, "quelha-receiver", side.receiver);
    if (side.receiver > 0) {
        kill(side.receiver, SIGKILL);
    }
    // Passing SIGKILL keeps EndProcess from sending SIGTERM as well, and lets Note accept the
    // death by SIGKILL as intended.
    Note(side, "quelha-receiver", EndProcess(side.receiver, 10.0, SIGKILL));
}

bool TwoNodeHarness::Own(pid_t pid) const {
    for (const Node& n : nodes_) {
        // The after-boot processes are left out on purpose of this check's result: they count as
        // processes of the node, so EndNodeProcesses does not spare them.
        if (pid == n.daemon || pid == n.receiver) {
            return true;
        }
        for (pid_t f : n.fileSync) {
            if (pid == f) {
                return true;
            }
        }
    }
    return false;
}

std::vector<pid_t> TwoNodeHarness::NodeProcesses(const NodeRoot& node) const {
    std::vector<pid_t> others;
    for (pid_t pid : ProcessesOfRoot(node.dir())) {
        if (!Own(pid)) {
            others.push_back(pid);
        }
    }
    return others;
}

bool TwoNodeHarness::EndNodeProcesses(const NodeRoot& node) {
    // The harness's own processes stay, whatever root the test named at their start.
    return EndProcessesOfRoot(node.dir(), [this](pid_t pid) { return Own(pid); });
}

namespace {

int RunAsNode(const NodeRoot& node, const std::function<int()>& body);

// A member that comes back from its reboot: online, out of the standby it was put into for the
// reboot (a standby that lasts until the reboot), in the given role.
void RebootedMember(Json::Value& member, int role) {
    member["status"] = 3;
    member["role"] = role;
    member["standby"] = false;
    member["online"] = true;
}

}  // namespace

bool TwoNodeHarness::RestartAsPassive(const NodeRoot& node, std::string* why) {
    StopReceiver(node);
    if (!EndNodeProcesses(node)) {
        if (why != nullptr) {
            *why = "processes of " + node.dir() + " would not end";
        }
        return false;
    }
    // The state is changed while the receiver and the node's other processes are down, so the new
    // receiver starts with the passive role already in place.
    ChangeNodeState(node, [](Json::Value& state) {
        state["ha_status"] = 1;
        state["active"] = false;
        state["running"] = true;
        RebootedMember(state["nodes"]["local"], HA_ROLE_PASSIVE);
        state["nodes"]["remote"]["status"] = 3;
        state["nodes"]["remote"]["role"] = HA_ROLE_ACTIVE;
    });
    // The peer's cluster has its passive member again: a cluster that ran without one is a
    // healthy pair now, whose active member has a passive.
    const NodeRoot& other = &node == &a_ ? b_ : a_;
    ChangeNodeState(other, [](Json::Value& view) {
        RebootedMember(view["nodes"]["remote"], HA_ROLE_PASSIVE);
        if (view["ha_status"] == Json::Value(HA_STATUS_NO_PASSIVE)) {
            view["ha_status"] = HA_STATUS_HEALTHY;
            view["nodes"]["local"]["role"] = HA_ROLE_ACTIVE;
        }
    });
    if (!StartReceiver(node)) {
        if (why != nullptr) {
            *why = "the receiver of " + node.dir() + " did not start again";
        }
        return false;
    }
    // Its HA core, started again, publishes the node's info set to the peer.
    if (RunAsNode(node, []() { return SetCibNodeInfo() == 0 ? 0 : 1; }) != 0) {
        if (why != nullptr) {
            *why = "the node info set of " + node.dir() + " was not published";
        }
        return false;
    }
    return true;
}

// Reads, changes and writes the node state under a file lock, so that changes by others who take
// the same lock are not lost in between. The change runs with the lock held and must not call this
// function for the same node: a second open of the lock file conflicts with the first even within
// one process, and the call would wait forever. The result tells whether the lock file could be
// opened.
bool ChangeNodeState(const NodeRoot& root, const std::function<void(Json::Value&)>& change) {
    root.MakeDir("/.platform/locks");
    const std::string lock = root.Path("/.platform/locks/node.json.lock");
    const int fd = open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd >= 0) {
        while (flock(fd, LOCK_EX) != 0 && errno == EINTR) {
        }
    }
    Json::Value state = root.NodeState();
    change(state);
    root.SetNodeState(state);
    if (fd >= 0) {
        flock(fd, LOCK_UN);
        close(fd);
    }
    return fd >= 0;
}

namespace {

const char* const kServicesStarted = "/tmp/ha/rc_ha_start_done";

// Adds ("-A") or deletes ("-D") the rule that rejects ICMP to the address, in the test's network
// namespace. iptables runs in a child with a mount namespace of its own whose /run is a fresh
// tmpfs, so that whatever it keeps under /run stays out of the host's.
bool HeartbeatRule(const std::string& op, const std::string& address, std::string* why) {
    const std::string iptables = HostProgram({"/usr/sbin/iptables", "/sbin/iptables"});
    if (iptables.empty()) {
        if (why != nullptr) {
            *why = "no iptables on this host to silence a heartbeat address";
        }
        return false;
    }
    // The option -w makes iptables wait for its own lock instead of failing when another call
    // holds it. Deleting needs the same rule text as adding, which is why both operations share
    // this list.
    const std::vector<std::string> args = {iptables, "-w", op,      "OUTPUT", "-p",
                                           "icmp",   "-d", address, "-j",     "REJECT"};
    std::vector<char*> argv;
    for (const std::string& a : args) {
        argv.push_back(const_cast<char*>(a.c_str()));
    }
    argv.push_back(nullptr);
    fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        // The order matters: the mounts are made private before the tmpfs is mounted, because a
        // shared mount would carry the new /run back to the host. If a step fails, iptables is not
        // run at all.
        if (unshare(CLONE_NEWNS) != 0 ||
            mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount("tmpfs", "/run", "tmpfs", 0, "size=1m") != 0) {
            _exit(126);
        }
        const int null = open("/dev/null", O_RDWR);
        if (null >= 0) {
            dup2(null, STDIN_FILENO);
            dup2(null, STDOUT_FILENO);
            dup2(null, STDERR_FILENO);
        }
        execv(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0) {
        if (why != nullptr) {
            *why = "iptables " + op + " of the rule rejecting ICMP to " + address + " failed";
        }
        return false;
    }
    return true;
}

// Runs the body in a child with the node's root and waits for it; the body's result (0 good).
int RunAsNode(const NodeRoot& node, const std::function<int()>& body) {
    fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        node.Activate();
        _exit(body() & 0xff);
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) {
        return -1;
    }
    return WEXITSTATUS(status);
}

size_t RebootRequests(const NodeRoot& node) {
    size_t count = 0;
    std::istringstream in(node.ReadFile("/.platform/power.log"));
    std::string line;
    while (std::getline(in, line)) {
        // The match is on the raw text, so a request counts when key and value stand without a
        // space between them.
        if (line.find("\"reboot\":1") != std::string::npos) {
            ++count;
        }
    }
    return count;
}

}  // namespace

bool TwoNodeHarness::RunAfterBoot(Node& side, int* result, std::string* why) {
    // The boot process leads a process group of its own and reaps what it starts (the active's
    // watch of its passive, forked twice), so that the harness can tell when all of it ended.
    int pipeFds[2];
    // Close-on-exec keeps programs started by the boot step from holding the write end open, which
    // would delay the end of file that the parent relies on when no result comes.
    if (pipe2(pipeFds, O_CLOEXEC) != 0) {
        if (why != nullptr) {
            *why = std::string("pipe: ") + strerror(errno);
        }
        return false;
    }
    fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        close(pipeFds[0]);
        setpgid(0, 0);
        // As a subreaper the boot process inherits descendants whose own parent has ended. Without
        // this they would go to init, and the wait loop below could not see them.
        prctl(PR_SET_CHILD_SUBREAPER, 1);
        side.root->Activate();
        const char code = QUELHAUpgHandleAfterBoot() == 0 ? 0 : 1;
        // The result is sent before the wait for the descendants, so that the parent can go on
        // while a watch is still running.
        ssize_t written = write(pipeFds[1], &code, 1);
        (void)written;
        close(pipeFds[1]);
        // The loop goes on over interrupted waits and ends when waitpid reports that no child is
        // left.
        while (waitpid(-1, nullptr, 0) > 0 || errno == EINTR) {
        }
        _exit(0);
    }
    close(pipeFds[1]);
    if (pid < 0) {
        close(pipeFds[0]);
        if (why != nullptr) {
            *why = std::string("fork: ") + strerror(errno);
        }
        return false;
    }
    // Parent and child both set the group, since either may run first. The group therefore exists
    // by the time EndBoots signals it.
    setpgid(pid, pid);
    side.boots.push_back(pid);
    char code = 1;
    ssize_t n = 0;
    do {
        n = read(pipeFds[0], &code, 1);
    } while (n < 0 && errno == EINTR);
    close(pipeFds[0]);
    if (n != 1) {
        if (why != nullptr) {
            *why = "the after-boot step of " + side.root->dir() + " ended without its result";
        }
        return false;
    }
    if (result != nullptr) {
        *result = code == 0 ? 0 : -1;
    }
    // True means that a result arrived, not that the step succeeded. The step's own outcome is 0
    // or -1 in *result.
    return true;
}

void TwoNodeHarness::EndBoots(Node& side) {
    for (pid_t pid : side.boots) {
        if (!Ended(pid)) {
            // The negative id addresses the whole process group, which takes what the boot process
            // started along with it. A boot process that has already ended needs no signal, as it
            // waits for its descendants before it exits.
            kill(-pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
    side.boots.clear();
}

bool TwoNodeHarness::WaitBootProcesses(const NodeRoot& node, double seconds) {
    Node& side = Side(node);
    auto deadline = std::chrono::steady_clock::now() +
                    std::chrono::milliseconds(static_cast<int>(seconds * 1000));
    for (;;) {
        bool running = false;
        for (pid_t pid : side.boots) {
            // A process that was reaped in an earlier round still counts as ended, because Ended
            // accepts ECHILD. At a timeout the list stays as it is, so EndBoots can still end the
            // rest.
            running = running || !Ended(pid);
        }
        if (!running) {
            side.boots.clear();
            return true;
        }
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        Pause(2);
    }
}

bool TwoNodeHarness::RestartNode(const NodeRoot& node, const RestartOptions& options,
                                 std::string* why, int* afterBootResult) {
    auto fail = [why](const std::string& reason) {
        // A reason that a helper has already written is kept, as it is closer to the cause. The
        // clearing below makes this test work when the caller passes a string that was used
        // before.
        if (why != nullptr && why->empty()) {
            *why = reason;
        }
        return false;
    };
    if (why != nullptr) {
        why->clear();
    }
    Node& side = Side(node);
    const NodeRoot& other = &node == &a_ ? b_ : a_;

    // Down: the peer loses the node, then the node's processes end.
    Json::Value seenRunning;
    ChangeNodeState(other, [&seenRunning](Json::Value& state) {
        Json::Value& remote = state["nodes"]["remote"];
        // The peer's view of the node's resources is saved before it is emptied, to be put back
        // once the node returns. The node's own list is saved separately further down, since the
        // two may differ.
        seenRunning = remote["resources"];
        remote["status"] = 1;
        remote["resources"] = Json::Value(Json::arrayValue);
    });
    if (options.silenceHeartbeat && !HeartbeatRule("-A", side.heartbeat, why)) {
        return false;
    }
    StopReceiver(node);
    EndBoots(side);
    if (!EndNodeProcesses(node)) {
        return fail("processes of " + node.dir() + " would not end");
    }
    Json::Value running;
    ChangeNodeState(node, [&running](Json::Value& state) {
        Json::Value& local = state["nodes"]["local"];
        running = local["resources"];
        state["running"] = false;
        local["resources"] = Json::Value(Json::arrayValue);
    });
    node.Remove(kServicesStarted);
    // At this point the node's processes have ended, its own state says that it is not running and
    // the peer sees it as gone, so the callback meets a node that is fully down.
    if (options.whileDown && !options.whileDown()) {
        return fail("the wait while " + node.dir() + " was down failed");
    }

    // Up: the stack, the services and the receiver; then the peer sees the node again.
    if (options.silenceHeartbeat && !HeartbeatRule("-D", side.heartbeat, why)) {
        return false;
    }
    ChangeNodeState(node, [&running](Json::Value& state) {
        Json::Value& local = state["nodes"]["local"];
        state["running"] = true;
        local["status"] = 3;
        // A state without a resource list yields null here, and an empty list is written in its
        // place so that readers find an array.
        local["resources"] = running.isArray() ? running : Json::Value(Json::arrayValue);
    });
    if (options.servicesStart) {
        node.WriteFile(kServicesStarted, "");
    }
    if (!StartReceiver(node)) {
        return fail("the receiver of " + node.dir() + " did not start again");
    }
    // The peer sees the node again after its receiver has been started, not before, so that it is
    // not shown as back while nothing has been started to take its messages.
    ChangeNodeState(other, [&seenRunning](Json::Value& state) {
        Json::Value& remote = state["nodes"]["remote"];
        remote["status"] = 3;
        remote["resources"] = seenRunning.isArray() ? seenRunning : Json::Value(Json::arrayValue);
    });
    if (RunAsNode(node, []() { return SetCibNodeInfo() == 0 ? 0 : 1; }) != 0) {
        return fail("the node info set of " + node.dir() + " was not published");
    }
    // Comes last because the step is meant to find the state, the receiver and the node info of a
    // node that is up again.
    if (options.afterBoot && !RunAfterBoot(side, afterBootResult, why)) {
        return false;
    }
    return true;
}

bool TwoNodeHarness::AnswerRestart(const NodeRoot& node, const RestartOptions& options,
                                   double seconds, std::string* why, int* afterBootResult) {
    Node& side = Side(node);
    auto deadline = std::chrono::steady_clock::now() +
                    std::chrono::milliseconds(static_cast<int>(seconds * 1000));
    size_t requests = RebootRequests(node);
    // The log is counted from its beginning and compared with the number already answered, so a
    // request written before this call is found at once. With 1 answered and 3 in the log, one
    // restart covers both open requests, and the next call waits for a fourth.
    while (requests <= side.rebootsAnswered) {
        if (std::chrono::steady_clock::now() > deadline) {
            if (why != nullptr) {
                *why = "no reboot request of " + node.dir() + " came";
            }
            return false;
        }
        Pause(2);
        requests = RebootRequests(node);
    }
    side.rebootsAnswered = requests;
    return RestartNode(node, options, why, afterBootResult);
}

void TwoNodeHarness::Stop() {
    for (Node& n : nodes_) {
        // Done before the check of the started flag, because after-boot processes are ended
        // whether or not a start is in effect.
        EndBoots(n);
    }
    if (!started_) {
        return;
    }
    for (Node& n : nodes_) {
        // Processes that ended on their own are recorded before any signal is sent, since
        // afterwards their end could not be told from one the harness caused.
        NoteEarlyEnd(n, "quelha-receiver", n.receiver);
        NoteEarlyEnd(n, "the rsync daemon", n.daemon);
    }
    // The receivers finish the messages they handle; the daemons hold nothing worth waiting for
    // (a transfer in progress goes on in its own process).
    for (Node& n : nodes_) {
        if (n.receiver > 0) {
            kill(n.receiver, SIGTERM);
        }
        if (n.daemon > 0) {
            kill(n.daemon, SIGKILL);
        }
    }
    for (Node& n : nodes_) {
        for (pid_t& pid : n.fileSync) {
            NoteEarlyEnd(n, "the file-sync stand-in", pid);
            if (pid > 0) {
                kill(pid, SIGTERM);
            }
        }
    }
    for (Node& n : nodes_) {
        Note(n, "quelha-receiver", EndProcess(n.receiver, 10.0, SIGTERM));
        Note(n, "the rsync daemon", EndProcess(n.daemon, 1.0, SIGKILL));
        for (pid_t& pid : n.fileSync) {
            Note(n, "the file-sync stand-in", EndProcess(pid, 5.0, SIGTERM));
        }
        n.fileSync.clear();
    }
    started_ = false;
}

void TwoNodeHarness::NoteEarlyEnd(const Node& node, const std::string& what, pid_t& pid) {
    ProcessEnd end;
    if (pid > 0 && Ended(pid, &end.status)) {
        end.pid = pid;
        end.early = true;
        // With the id cleared, the EndProcess call that follows in the callers returns at once,
        // and the same end is not reported twice.
        pid = -1;
        Note(node, what, end);
    }
}

// Records an end that the harness did not bring about as intended. A receiver that exits with
// status 0 after SIGTERM, or a daemon killed by the SIGKILL sent to it, leaves no entry. A crash
// by another signal, a status other than 0 and an early exit, even with status 0, each add one. A
// status of -1 means that no wait status was had, which matters here only for an early end.
void TwoNodeHarness::Note(const Node& node, const std::string& what, const ProcessEnd& end) {
    if (end.status == -1 && !end.early) {
        return;
    }
    std::string how;
    if (end.status == -1) {
        how = "ended before the harness ended it";
    } else if (WIFSIGNALED(end.status) && WTERMSIG(end.status) != end.sent) {
        how = "was killed by signal " + std::to_string(WTERMSIG(end.status)) + " (" +
              strsignal(WTERMSIG(end.status)) + "), which the harness did not send";
    } else if (WIFEXITED(end.status) && (WEXITSTATUS(end.status) != 0 || end.early)) {
        how = std::string(end.early ? "ended before the harness ended it: " : "") +
              "exited with status " + std::to_string(WEXITSTATUS(end.status));
    } else {
        return;
    }
    abnormalEnds_.push_back(what + " of " + node.root->dir() + " (pid " + std::to_string(end.pid) +
                            ") " + how);
}

pid_t TwoNodeHarness::ReceiverPid(const NodeRoot& node) const {
    return Side(node).receiver;
}

pid_t TwoNodeHarness::DaemonPid(const NodeRoot& node) const {
    return Side(node).daemon;
}

bool TwoNodeHarness::Required() {
    const char* value = getenv("QUELHA_REQUIRE_TWO_NODE");
    // Unset, empty and "0" mean not required; other values turn a skip into a failure.
    return value != nullptr && *value != '\0' && strcmp(value, "0") != 0;
}

std::vector<std::string> TwoNodeHarness::Journal(const NodeRoot& node) {
    std::vector<std::string> lines;
    std::istringstream in(node.ReadFile("/.platform/received.log"));
    std::string line;
    while (std::getline(in, line)) {
        lines.push_back(line);
    }
    return lines;
}

bool TwoNodeHarness::WaitForJournal(const NodeRoot& node, size_t count, double seconds) {
    auto deadline = std::chrono::steady_clock::now() +
                    std::chrono::milliseconds(static_cast<int>(seconds * 1000));
    // The count is a total over the whole journal, not a number of new lines. To wait for one more
    // message, a caller adds one to the present size.
    while (Journal(node).size() < count) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        Pause(2);
    }
    return true;
}

// Where the harness cannot run, the test is skipped or failed before the harness is made. Both
// macros return from this function alone, so a derived SetUp has to check for them before it uses
// the nodes.
void TwoNodeTest::SetUp() {
    NodeRootTest::SetUp();
    std::string why;
    if (!TwoNodeHarness::Supported(&why)) {
        if (TwoNodeHarness::Required()) {
            FAIL() << why << "; QUELHA_REQUIRE_TWO_NODE is set: the two-node tests must run here";
        }
        GTEST_SKIP() << why;
    }
    AddPeer();
    harness_.reset(new TwoNodeHarness(node(), peer()));
    ASSERT_TRUE(harness_->Start(HarnessOptions(), &why)) << why;
}

void TwoNodeTest::TearDown() {
    if (harness_) {
        // Stopped before the ends are read, because the stop itself can add entries. The harness
        // works on the node roots, so it is also released before the base class tears them down.
        harness_->Stop();
        for (const std::string& end : harness_->AbnormalEnds()) {
            ADD_FAILURE() << end;
        }
        harness_.reset();
    }
    NodeRootTest::TearDown();
}

}  // namespace quelha_test
