/*
 * Runs two cluster nodes on one host, each in its own network, mount, UTS and pid namespaces under
 * a separate pid 1, joined by veth pairs. The constructor only computes names and addresses; Start
 * then checks the host, clears leftovers, makes folders, starts both nodes and links them. Engine
 * configuration and daemons come after that, per node. The tool wrappers enter a node by its pid
 * 1, so they are rewritten at each node start. Node state (alive_, the unshare pid, the held pid
 * namespace) is shared by the kill, restart and stop paths, and Stop undoes what Start made.
 */
#include "real_engine.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <boost/filesystem.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "rc_ha_support.h"

extern char** environ;

namespace fs = boost::filesystem;

namespace quelha_test {

namespace {

constexpr const char* kUnshare = "/usr/bin/unshare";
constexpr const char* kNsenter = "/usr/bin/nsenter";
constexpr const char* kNodeInit = "quelha-node-init";
constexpr const char* kEngineCtl = "quelha-engine-ctl";
constexpr const char* kHostnames[2] = {"node-a", "node-b"};
constexpr const char* kTools[] = {
    "crm",        "crm_resource", "cibadmin",         "crm_attribute",       "crm_node",
    "crm_mon",    "crm_standby",  "crm_verify",       "crm_failcount",       "crm_simulate",
    "crm_shadow", "crm_ticket",   "corosync-cfgtool", "corosync-quorumtool", "corosync-cmapctl"};
// The order counts: RunTool and the crm translation in InstallWrappers take entry 0 as the
// package's own tool folder.
constexpr const char* kToolDirs[] = {"/var/packages/Pairvault/target/usr/bin/", "/usr/sbin/"};
constexpr double kNodeStartSeconds = 15;

// Tells apart the pairs that one test process makes; the pid tells apart the processes.
std::atomic<unsigned> runCounter{0};

// Lets a caller report and return false in one expression; a null why drops the reason.
bool Fail(std::string* why, const std::string& reason) {
    if (why != nullptr) {
        *why = reason;
    }
    return false;
}

std::string Slurp(const std::string& path, size_t max = 64 * 1024) {
    std::ifstream in(path, std::ios::binary);
    std::string text;
    char buf[4096];
    // Reading goes in whole blocks, so the text can pass max by part of a block, and the substr
    // below cuts it. A file that cannot be opened gives an empty string.
    while (in && text.size() < max) {
        in.read(buf, sizeof(buf));
        text.append(buf, static_cast<size_t>(in.gcount()));
    }
    return text.substr(0, max);
}

bool WriteFileMode(const std::string& path, const std::string& text, mode_t mode) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    if (fd < 0) {
        return false;
    }
    bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    // The mode given to open is reduced by the umask and ignored for an existing file, so fchmod
    // sets it exactly. The call stands before "&& ok" so that it runs even after a short write.
    ok = fchmod(fd, mode) == 0 && ok;
    return close(fd) == 0 && ok;
}

// The option's value in a node pid 1's argument vector; empty when it has none.
std::string OptionOf(const std::vector<std::string>& args, const std::string& option) {
    // Starts behind the program name and stops one before the end, so an option in last place,
    // with no value after it, counts as absent.
    for (size_t i = 1; i + 1 < args.size(); ++i) {
        if (args[i] == option) {
            return args[i + 1];
        }
    }
    return std::string();
}

bool IsNodeInit(const std::vector<std::string>& args) {
    if (args.empty()) {
        return false;
    }
    const std::string& program = args[0];
    const size_t slash = program.rfind('/');
    // Compares the last path component of argument 0. The unshare process that starts a node
    // carries the same name as a later argument, but its argument 0 is unshare, so it does not
    // match.
    return program.substr(slash == std::string::npos ? 0 : slash + 1) == kNodeInit;
}

// Mount points of this process's mount namespace at or below the folder.
std::vector<std::string> MountsUnder(const std::string& dir) {
    std::vector<std::string> found;
    // The mount table can be far longer than the default limit of 64 KiB, so this read allows 4
    // MiB.
    std::istringstream in(Slurp("/proc/self/mountinfo", 4 << 20));
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string id, parent, device, root, point;
        // The mount point is the fifth field of a mountinfo line.
        fields >> id >> parent >> device >> root >> point;
        // The slash in the comparison keeps siblings out: for "/tmp/a" it accepts "/tmp/a" and
        // "/tmp/a/run" but not "/tmp/ab".
        if (point == dir || point.compare(0, dir.size() + 1, dir + "/") == 0) {
            found.push_back(point);
        }
    }
    return found;
}

bool ChownTo(const std::string& path, const char* user, const char* group) {
    struct passwd* pw = getpwnam(user);
    struct group* gr = getgrnam(group);
    if (pw == nullptr || gr == nullptr) {
        return false;
    }
    return chown(path.c_str(), pw->pw_uid, gr->gr_gid) == 0;
}

// The node's folders of "<root>/.engine/", fresh.
bool PrepareFolders(const NodeRoot& root, std::string* why) {
    const std::string engine = root.dir() + "/.engine";
    boost::system::error_code ec;
    // A folder left from an earlier run would carry its CIB, logs and init.ready into this one, so
    // everything under ".engine" goes first.
    fs::remove_all(engine, ec);
    if (ec) {
        return Fail(why, "cannot clear " + engine + ": " + ec.message());
    }
    for (size_t i = 0; i < kEngineFolderCount; ++i) {
        fs::create_directories(engine + "/" + kEngineFolders[i], ec);
    }
    for (const char* sub :
         {"home", "ocf", "var/lib/pacemaker/cib", "var/lib/pacemaker/pengine",
          "var/lib/pacemaker/blackbox", "var/lib/pacemaker/cores", "var/log/pacemaker",
          "var/log/corosync", "var/log/cluster", "var/log/crmsh"}) {
        fs::create_directories(engine + "/" + sub, ec);
    }
    if (ec) {
        return Fail(why, "cannot make the engine folders under " + engine + ": " + ec.message());
    }
    // Directory creation is subject to the umask, so the modes are set explicitly. 01777 lets any
    // user create shared memory files but remove only their own. Each following step calls first
    // and combines with ok afterwards, so one failure does not skip the rest.
    bool ok = chmod((engine + "/dev/shm").c_str(), 01777) == 0;
    ok = chmod((engine + "/home").c_str(), 0700) == 0 && ok;
    for (const char* sub : {"var/lib/pacemaker/cib", "var/lib/pacemaker/pengine",
                            "var/lib/pacemaker/blackbox", "var/lib/pacemaker/cores"}) {
        ok = ChownTo(engine + "/" + sub, "hacluster", "haclient") && ok;
        ok = chmod((engine + "/" + sub).c_str(), 0750) == 0 && ok;
    }
    ok = ChownTo(engine + "/var/log/pacemaker", "hacluster", "haclient") && ok;
    ok = chmod((engine + "/var/log/pacemaker").c_str(), 0770) == 0 && ok;
    if (!ok) {
        return Fail(why, "cannot give the engine folders under " + engine +
                             " their owners and modes (is there a hacluster user?)");
    }
    root.MakeDir("/.platform");
    // An engine.json from an earlier run would name a pid 1 that is gone. StartNode writes the new
    // one once the node is up.
    root.Remove("/.platform/engine.json");
    return true;
}

}  // namespace

std::vector<std::string> RealEngineToolPaths() {
    std::vector<std::string> paths;
    for (const char* dir : kToolDirs) {
        for (const char* tool : kTools) {
            paths.push_back(std::string(dir) + tool);
        }
    }
    return paths;
}

// Resolves the running test program's folder through /proc, independent of the working directory
// and of how it was started. The node init and engine control programs are expected in that same
// folder.
std::string RealEngineProgramDir() {
    char self[4096];
    ssize_t n = readlink("/proc/self/exe", self, sizeof(self) - 1);
    if (n <= 0) {
        return std::string();
    }
    std::string path(self, static_cast<size_t>(n));
    return path.substr(0, path.rfind('/'));
}

void InstallRealEngineRcHa(const NodeRoot& root) {
    const std::string ctl = RealEngineProgramDir() + "/" + kEngineCtl;
    // The status file is looked at first, so a test can still force a result: with "1" in
    // "stop.status", a stop ends with 1 and the daemons are not touched. Without one, start, stop
    // and restart run the control program with the action and this root, and other actions end
    // with 0.
    root.InstallFakeTool(kRcHa,
                         "__s=\"${QUELHA_ROOT}/.platform/rc.ha/$1.status\"\n"
                         "if [ -f \"$__s\" ]; then exit \"$(cat \"$__s\")\"; fi\n"
                         "case \"$1\" in\n"
                         "start|stop|restart) exec '" +
                             ctl + "' \"$1\" '" + root.dir() +
                             "' ;;\n"
                             "esac\n"
                             "exit 0");
}

std::string RandomAuthkey() {
    std::string key(256, '\0');
    size_t done = 0;
    while (done < key.size()) {
        // getrandom may deliver fewer bytes than asked, so the loop continues at the first
        // unfilled byte.
        ssize_t n = getrandom(&key[done], key.size() - done, 0);
        if (n <= 0) {
            break;
        }
        done += static_cast<size_t>(n);
    }
    return key;
}

std::string RealEngineNode::RingAddress(int ring) const {
    if (ring < 0 || static_cast<size_t>(ring) >= info_.rings.size()) {
        return std::string();
    }
    const std::string& address = info_.rings[static_cast<size_t>(ring)].address;
    return address.substr(0, address.find('/'));
}

std::string RealEngineNode::RingLink(int ring) const {
    if (ring < 0 || static_cast<size_t>(ring) >= info_.rings.size()) {
        return std::string();
    }
    return info_.rings[static_cast<size_t>(ring)].link;
}

// Computes the layout without starting anything. The ring count is held to 1 or 2. The pair keeps
// pointers to both roots, so they must outlive it.
RealEnginePair::RealEnginePair(const NodeRoot& a, const NodeRoot& b, int rings)
    : rings_(rings < 1 ? 1 : (rings > 2 ? 2 : rings)) {
    const unsigned counter = runCounter++;
    const unsigned pid = static_cast<unsigned>(getpid());
    char name[32];
    // Interface names are limited to 15 characters on Linux, so the run name is kept at 9: pid
    // 4321 with counter 0 gives "qe0010e10", and its ring 0 end on the first node is
    // "qe0010e10r0a", 12 characters.
    snprintf(name, sizeof(name), "qe%06x%x", pid & 0xffffffu, counter & 0xfu);
    runName_ = name;
    // A /24 per ring in 10.64.0.0/10, from the pid and the counter.
    const unsigned subnet0 = ((pid % 4096u) * 4u + (counter % 2u) * 2u);
    nodes_[0].root_ = &a;
    nodes_[1].root_ = &b;
    for (int i = 0; i < 2; ++i) {
        nodes_[i].hostname_ = kHostnames[i];
        for (int r = 0; r < rings_; ++r) {
            const unsigned s = subnet0 + static_cast<unsigned>(r);
            char address[32];
            snprintf(address, sizeof(address), "10.%u.%u.%d/24", 64u + s / 256u, s % 256u, i + 1);
            nodes_[i].info_.rings.push_back(
                {runName_ + "r" + std::to_string(r) + (i == 0 ? "a" : "b"), address});
        }
    }
    // Both nodes as Corosync's nodelist names them, in each node's engine.json.
    std::vector<EngineInfo::Member> cluster;
    for (int i = 0; i < 2; ++i) {
        EngineInfo::Member member;
        member.name = kHostnames[i];
        member.nodeid = static_cast<unsigned>(i + 1);
        for (int r = 0; r < rings_; ++r) {
            member.addresses.push_back(nodes_[i].RingAddress(r));
        }
        cluster.push_back(member);
    }
    // Needs the complete list, so it runs after the loop above has collected both members.
    for (RealEngineNode& node : nodes_) {
        node.info_.cluster = cluster;
    }
}

RealEnginePair::~RealEnginePair() {
    if (started_) {
        std::string ignored;
        Stop(&ignored);
    }
}

// Checks in order of cost, from the user id over files and accounts to a real trial. The first
// missing item becomes the reason.
bool RealEnginePair::Supported(std::string* why) {
    if (geteuid() != 0) {
        return Fail(why, "the real-engine nodes need root: they make namespaces and mounts");
    }
    for (const char* program :
         {kUnshare, kNsenter, "/usr/sbin/ip", "/usr/sbin/corosync", "/usr/sbin/pacemakerd",
          "/usr/sbin/crm_mon", "/usr/sbin/cibadmin", "/usr/sbin/crm"}) {
        if (access(program, X_OK) != 0) {
            return Fail(why, std::string("the real-engine nodes need ") + program);
        }
    }
    const std::string dir = RealEngineProgramDir();
    for (const char* program : {kNodeInit, kEngineCtl}) {
        if (access((dir + "/" + program).c_str(), X_OK) != 0) {
            return Fail(why, "no " + dir + "/" + program + " (build it beside the tests)");
        }
    }
    if (getpwnam("hacluster") == nullptr || getgrnam("haclient") == nullptr) {
        return Fail(why, "the real-engine nodes need the hacluster user and haclient group");
    }
    // Can namespaces be made here at all?
    if (RunCapture({kUnshare, "--net", "--mount", "--uts", "--pid", "--fork", "--mount-proc",
                    "--propagation", "private", "/bin/true"},
                   {}, nullptr) != 0) {
        return Fail(why, "cannot make network, mount, UTS and pid namespaces here (unshare)");
    }
    return true;
}

bool RealEnginePair::Required() {
    const char* value = getenv("QUELHA_REQUIRE_TWO_NODE");
    // Unset, empty and exactly "0" mean not required; other values, "no" included, mean required.
    return value != nullptr && *value != '\0' && strcmp(value, "0") != 0;
}

// Kills node pid 1 processes that belong to the given roots, whose owner process has ended, or
// whose root has lost its ".engine" folder. A node of another live run matches none of these and
// is left alone. Returns how many were signalled.
int RealEnginePair::ClearLeftovers(const std::vector<std::string>& roots, std::string* report) {
    int ended = 0;
    std::vector<EngineProcess> victims;
    for (pid_t pid : AllProcesses()) {
        const std::vector<std::string> args = ProcessArgs(pid);
        if (!IsNodeInit(args)) {
            continue;
        }
        const ProcInfo self = ReadProcInfo(pid);
        // A zombie has ended already and waits for its parent, so a signal would do nothing to it.
        if (!self.ok || self.state == 'Z') {
            continue;
        }
        const std::string root = OptionOf(args, "--root");
        const long owner = strtol(OptionOf(args, "--owner").c_str(), nullptr, 10);
        const unsigned long long ownerStart =
            strtoull(OptionOf(args, "--owner-start").c_str(), nullptr, 10);
        bool ours = false;
        for (const auto& r : roots) {
            ours = ours || r == root;
        }
        // The start time is compared as well as the pid, since a pid can be reused by an unrelated
        // process after the owner died. A node without a readable owner counts as ownerless.
        const bool ownerGone = owner <= 0 || !ProcessRuns(static_cast<pid_t>(owner), ownerStart);
        const bool rootGone = root.empty() || access((root + "/.engine").c_str(), F_OK) != 0;
        if (!ours && !ownerGone && !rootGone) {
            continue;
        }
        if (report != nullptr) {
            *report += std::string(report->empty() ? "" : "; ") + "node pid 1 " +
                       std::to_string(pid) + " of " + (root.empty() ? "?" : root) +
                       (ownerGone  ? " (its run died)"
                        : rootGone ? " (its root is gone)"
                                   : " (this pair's root)");
        }
        // Killing the pid 1 of a pid namespace makes the kernel kill the other processes in it, so
        // one signal is enough per node.
        kill(pid, SIGKILL);
        victims.push_back({pid, self.start});
        ++ended;
    }
    WaitProcessesGone(victims, 10);
    return ended;
}

// Spawns unshare with the node init as its child, waits until that child is ready, then records it
// and installs what depends on its pid. It brings up loopback but neither links the node nor
// starts the engine daemons. A caller must have made the folders first.
bool RealEnginePair::StartNode(RealEngineNode& node, std::string* why) {
    const NodeRoot& root = *node.root_;
    const std::string engine = root.dir() + "/.engine";
    // This process's start time goes along with its pid as the owner, which is what lets
    // ClearLeftovers recognise the node after this run has died.
    const ProcInfo me = ReadProcInfo(getpid());
    std::vector<std::string> args = {kUnshare,        "--net",
                                     "--mount",       "--uts",
                                     "--pid",         "--fork",
                                     "--mount-proc",  "--propagation",
                                     "private",       RealEngineProgramDir() + "/" + kNodeInit,
                                     "--root",        root.dir(),
                                     "--hostname",    node.hostname_,
                                     "--owner",       std::to_string(getpid()),
                                     "--owner-start", std::to_string(me.start)};
    std::vector<char*> cargs;
    for (auto& a : args) {
        // These pointers lead into the strings of args, which therefore must stay unchanged until
        // posix_spawn returns.
        cargs.push_back(const_cast<char*>(a.c_str()));
    }
    cargs.push_back(nullptr);
    const std::string log = engine + "/init.log";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // Appending keeps the log of an earlier start when the node is restarted. Standard error
    // follows through the dup2 below, which has to come after this open.
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // A session of its own keeps terminal signals meant for the test program, such as Ctrl-C, from
    // reaching the node directly.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
    // The node's pid 1 carries no node root of its own (whatever node the caller has current):
    // ending a node root's processes, as the two-node harness's reboot does, never ends a node.
    std::vector<char*> env;
    for (char** e = environ; *e != nullptr; ++e) {
        if (strncmp(*e, "QUELHA_ROOT=", 12) != 0) {
            env.push_back(*e);
        }
    }
    env.push_back(nullptr);
    pid_t pid = -1;
    int rc = posix_spawn(&pid, kUnshare, &actions, &attr, cargs.data(), env.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) {
        return Fail(why, std::string("cannot run unshare: ") + strerror(rc));
    }
    node.unshare_ = pid;
    // The node's pid 1 is unshare's child; it is ready once it has written init.ready.
    auto deadline = std::chrono::steady_clock::now() +
                    std::chrono::milliseconds(static_cast<long>(kNodeStartSeconds * 1000));
    pid_t pid1 = 0;
    for (;;) {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid) {
            // This waitpid has reaped unshare, so the pid is forgotten; Stop would otherwise wait
            // for a child that no longer exists.
            node.unshare_ = 0;
            return Fail(why, "the node " + node.hostname_ + " ended at once: " + Slurp(log));
        }
        if (pid1 == 0) {
            for (pid_t p : AllProcesses()) {
                ProcInfo info = ReadProcInfo(p);
                // With --fork, unshare stays outside as the parent and its single child becomes
                // pid 1 of the new namespace. The number found here is that child's pid as the
                // host sees it, which nsenter needs.
                if (info.ok && info.ppid == pid) {
                    pid1 = p;
                    break;
                }
            }
        }
        // Both are needed: the pid to enter the node, and the file as the sign that its own setup
        // is done.
        if (pid1 != 0 && access((engine + "/init.ready").c_str(), F_OK) == 0) {
            break;
        }
        if (std::chrono::steady_clock::now() > deadline) {
            return Fail(why, "the node " + node.hostname_ + " did not come up: " + Slurp(log));
        }
        PollPause(10);
    }
    node.info_.pid1 = pid1;
    node.info_.home = engine + "/home";
    // Position 5 is behind "node-", so "node-a" yields a name such as "qe0010e10-a".
    node.info_.name = runName_ + "-" + node.hostname_.substr(5);
    node.info_.hostname = node.hostname_;
    node.info_.owner = getpid();
    node.info_.ok = true;
    // An open descriptor keeps the namespace in existence after its processes end, so its number
    // cannot pass to a new namespace. KillNode and Stop rely on that when they search for
    // remaining processes by this number.
    node.pidNamespaceFd_ =
        open(("/proc/" + std::to_string(pid1) + "/ns/pid").c_str(), O_RDONLY | O_CLOEXEC);
    node.pidNamespace_ = PidNamespaceOf(pid1);
    if (node.pidNamespaceFd_ < 0 || node.pidNamespace_.empty()) {
        return Fail(why, "cannot hold the pid namespace of " + node.hostname_);
    }
    // Has to be set before the Exec below, which refuses a node that is not alive.
    node.alive_ = true;
    root.WriteFile("/.platform/engine.json", EngineInfoText(node.info_));
    // The wrappers contain the pid 1 as a number, so those of an earlier start would enter a
    // process that is gone.
    InstallWrappers(node);
    if (Exec(node, {"ip", "link", "set", "lo", "up"}, nullptr) != 0) {
        return Fail(why, "cannot bring lo up in " + node.hostname_);
    }
    return true;
}

// Joins the two nodes with one veth pair per ring. Both must be running, since each end is placed
// by the pid 1 of its node. The order of maker and other does not change the result, as each
// node's own link names and addresses are used.
bool RealEnginePair::Link(RealEngineNode& maker, RealEngineNode& other, std::string* why) {
    for (int r = 0; r < rings_; ++r) {
        std::string out;
        // Made in the maker's network alone (the host's /proc names the other's pid 1 to ip),
        // its peer end moved into the other's network at once: neither end is ever on the host.
        if (RunCapture({kNsenter, "-t", std::to_string(maker.pid1()), "-n", "/usr/sbin/ip", "link",
                        "add", maker.RingLink(r), "type", "veth", "peer", "name", other.RingLink(r),
                        "netns", std::to_string(other.pid1())},
                       {}, &out) != 0) {
            return Fail(why, "cannot make the veth pair of ring " + std::to_string(r) + ": " + out);
        }
        // Each end gets its address and is raised from inside its own node. Both ends have to be
        // up, because a veth has no carrier while its partner is down.
        for (RealEngineNode* node : {&maker, &other}) {
            const std::string& address = node->info_.rings[static_cast<size_t>(r)].address;
            if (Exec(*node, {"ip", "address", "add", address, "dev", node->RingLink(r)}, &out) !=
                    0 ||
                Exec(*node, {"ip", "link", "set", node->RingLink(r), "up"}, &out) != 0) {
                return Fail(why, "cannot set up " + node->RingLink(r) + " in " + node->hostname_ +
                                     ": " + out);
            }
        }
    }
    return true;
}

void RealEnginePair::InstallWrappers(const RealEngineNode& node) const {
    const NodeRoot& root = *node.root_;
    // Each of the 15 tools gets a wrapper in both tool folders, 30 in all, so a caller reaches the
    // node whichever path it uses.
    for (const std::string& path : RealEngineToolPaths()) {
        const std::string tool = path.substr(path.rfind('/') + 1);
        // The package's crm accepted `resource migrate <rsc>` without a node: the resource moved
        // off the node it ran on by one constraint of its own, which the next migrate replaced.
        // crmsh 4.4 refuses that form ("No target node"); its equivalent is `resource move <rsc>
        // force`, which bans the resource from this node by a constraint per node, so the ban an
        // earlier migrate left on the peer is cleared first (the resource could not go back
        // there otherwise). Only that form is translated, the call is recorded as the caller gave
        // it; `resource unmigrate <rsc>` is crmsh's own alias of `resource clear` and goes
        // through as it is.
        const RealEngineNode& peer = &node == &nodes_[0] ? nodes_[1] : nodes_[0];
        // Applies to the package's crm and not to the one under /usr/sbin. With exactly three
        // arguments, "resource migrate vip" first clears the peer's ban on vip and then continues
        // as "resource move vip force". A call that names a target node has four arguments and
        // passes unchanged. A failed clear ends the wrapper with 1 before anything is moved.
        const std::string translate =
            path == std::string(kToolDirs[0]) + "crm"
                ? "if [ \"$#\" -eq 3 ] && [ \"$1\" = resource ] && [ \"$2\" = migrate ]; then\n" +
                      std::string(kNsenter) + " -t " + std::to_string(node.pid1()) +
                      " -n -m -u -p -w /usr/sbin/crm_resource --clear --quiet -r \"$3\" -N " +
                      peer.hostname_ + " >/dev/null || exit 1\n" +
                      "set -- resource move \"$3\" force\nfi\n"
                : "";
        // The wrapper replaces its shell with nsenter, so the tool's exit status reaches the
        // caller as it is. HOME, QUELHA_ROOT and PATH are set explicitly for the tool, and "$@" is
        // quoted to keep arguments with spaces whole.
        root.InstallFakeTool(path, translate + "exec " + kNsenter + " -t " +
                                       std::to_string(node.pid1()) + " -n -m -u -p -w env HOME='" +
                                       node.info_.home + "' QUELHA_ROOT='" + root.dir() +
                                       "' PATH=/usr/sbin:/usr/bin:/sbin:/bin /usr/sbin/" + tool +
                                       " \"$@\"");
    }
}

// May be called repeatedly: the descriptor is set to -1 after closing, so a later call cannot
// close an unrelated file that received the same number.
void RealEnginePair::ReleaseNamespace(RealEngineNode& node) {
    if (node.pidNamespaceFd_ >= 0) {
        close(node.pidNamespaceFd_);
        node.pidNamespaceFd_ = -1;
    }
}

// Brings both nodes up and links them, or leaves the pair stopped with the reason in why. The
// engine itself is started separately with StartEngine, once its configuration exists.
bool RealEnginePair::Start(std::string* why) {
    if (started_) {
        return Fail(why, "the pair runs already");
    }
    std::string reason;
    if (!Supported(&reason)) {
        return Fail(why, reason);
    }
    std::string cleared;
    // Leftover nodes of these roots have to end before their folders are cleared, since they may
    // still be using them.
    ClearLeftovers({nodes_[0].root_->dir(), nodes_[1].root_->dir()}, &cleared);
    for (RealEngineNode& node : nodes_) {
        const std::vector<std::string> mounts = MountsUnder(node.root_->dir());
        // PrepareFolders deletes recursively, and a mount below the root would let that deletion
        // reach files that lie elsewhere on the host. So any mount here ends the start before the
        // folders are touched.
        if (!mounts.empty()) {
            return Fail(why, "the host has mounts under " + node.root_->dir() + " (" +
                                 mounts.front() + "): not touching it");
        }
        if (!PrepareFolders(*node.root_, why)) {
            return false;
        }
    }
    // Set before the first node starts, because Stop returns at once while this is false and would
    // clean up nothing after a partial start.
    started_ = true;
    for (RealEngineNode& node : nodes_) {
        if (!StartNode(node, why)) {
            std::string ignored;
            Stop(&ignored);
            return false;
        }
    }
    if (!Link(nodes_[0], nodes_[1], why)) {
        std::string ignored;
        Stop(&ignored);
        return false;
    }
    return true;
}

int RealEnginePair::Exec(const RealEngineNode& node, const std::vector<std::string>& argv,
                         std::string* output) const {
    if (!node.alive_) {
        return -1;
    }
    // Runs the command directly in the node, without the wrappers, so the crm translation does not
    // apply here.
    return NodeExec(node.info_, node.root_->dir(), argv, output);
}

int RealEnginePair::RunTool(const RealEngineNode& node, const std::string& tool,
                            const std::vector<std::string>& args, std::string* output) const {
    // Takes the wrapper under the node's root, by the package's path, so the call goes the same
    // way as one made by the package and includes the crm translation. It does not test alive_
    // itself.
    std::vector<std::string> argv = {node.root_->Path(kToolDirs[0] + tool)};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunCapture(argv, {"QUELHA_ROOT=" + node.root_->dir()}, output);
}

// Builds one corosync.conf text that fits both nodes: the nodelist names both, with node ids 1 and
// 2 and one address per ring. These are the same names, ids and addresses the constructor put into
// the cluster list of engine.json, and the two have to agree.
std::string RealEnginePair::KnetConf() const {
    std::ostringstream out;
    out << "totem {\n"
           "    version: 2\n"
           "    cluster_name: "
        << runName_
        << "\n"
           "    transport: knet\n"
           "    token: 1000\n"
           "    crypto_cipher: aes256\n"
           "    crypto_hash: sha256\n"
           "    link_mode: passive\n";
    for (int r = 0; r < rings_; ++r) {
        // Each link number matches a "ringN_addr" entry below; with two rings that is links 0 and
        // 1. Passive mode sends over one link at a time and uses the other when that one fails.
        out << "    interface {\n        linknumber: " << r << "\n    }\n";
    }
    out << "}\n\nnodelist {\n";
    for (int i = 0; i < 2; ++i) {
        out << "    node {\n        name: " << nodes_[i].hostname_ << "\n        nodeid: " << i + 1
            << "\n";
        for (int r = 0; r < rings_; ++r) {
            out << "        ring" << r << "_addr: " << nodes_[i].RingAddress(r) << "\n";
        }
        out << "    }\n";
    }
    // With two_node, one node keeps quorum when the other is lost. It also turns on wait_for_all
    // by default, so a freshly started cluster gains quorum only after both nodes have been seen
    // once.
    out << "}\n\nquorum {\n    provider: corosync_votequorum\n    two_node: 1\n}\n\n"
           "logging {\n    to_logfile: yes\n    logfile: /var/log/corosync/corosync.log\n"
           "    to_stderr: no\n    to_syslog: no\n    timestamp: on\n}\n";
    return out.str();
}

bool RealEnginePair::InstallEngineConf(const RealEngineNode& node, const std::string& corosyncConf,
                                       const std::string& authkey, std::string* why) {
    if (!node.alive_) {
        return Fail(why, node.hostname_ + " does not run");
    }
    const std::string dir = node.root_->dir() + "/.engine/etc/corosync";
    // Corosync authenticates its traffic with this key, so both nodes must be given the same
    // bytes. Mode 0400 leaves it readable by its owner alone.
    if (!WriteFileMode(dir + "/corosync.conf", corosyncConf, 0644) ||
        !WriteFileMode(dir + "/authkey", authkey, 0400)) {
        return Fail(why, "cannot write the corosync files of " + node.hostname_);
    }
    return true;
}

bool RealEnginePair::StartEngine(const RealEngineNode& node, const std::string& corosyncConf,
                                 const std::string& authkey, std::string* why) {
    // The daemons are started only after both files were written. A failure in either step leaves
    // its own reason in why.
    return InstallEngineConf(node, corosyncConf, authkey, why) &&
           StartEngineDaemons(node.root_->dir(), why);
}

bool RealEnginePair::StopEngine(const RealEngineNode& node, std::string* why) {
    // A node that does not run has no daemons left, so this counts as success, unlike in KillNode.
    if (!node.alive_) {
        return true;
    }
    return StopEngineDaemons(node.root_->dir(), why);
}

// Ends a node abruptly, like a power cut: SIGKILL to its pid 1, with no orderly stop of the
// engine. The pair stays started and the node's folders stay, so RestartNode can bring it back.
bool RealEnginePair::KillNode(RealEngineNode& node, std::string* why) {
    if (!node.alive_) {
        return Fail(why, node.hostname_ + " does not run");
    }
    // The start time is read before the kill, while the process still exists; the wait needs it to
    // tell this process from a later one with the same pid.
    const ProcInfo p = ReadProcInfo(node.info_.pid1);
    kill(node.info_.pid1, SIGKILL);
    node.alive_ = false;
    bool ok = WaitProcessesGone({{node.info_.pid1, p.start}}, 10);
    if (node.unshare_ > 0) {
        int status = 0;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        // Unshare ends after its child and has to be reaped here. The loop polls instead of
        // blocking, so an unshare that hangs costs 10 seconds and a failure, not the whole test
        // run.
        while (waitpid(node.unshare_, &status, WNOHANG) != node.unshare_) {
            if (std::chrono::steady_clock::now() > deadline) {
                ok = false;
                break;
            }
            PollPause(10);
        }
        node.unshare_ = 0;
    }
    // Whatever ran in the node goes with its pid 1.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // The loop also ends through ok when time runs out, and it is skipped when an earlier wait
    // already failed.
    while (ok && !ProcessesInNamespace(node.pidNamespace_).empty()) {
        if (std::chrono::steady_clock::now() > deadline) {
            ok = false;
        }
        PollPause(10);
    }
    // Comes after the search above, which depends on the namespace number staying reserved.
    ReleaseNamespace(node);
    return ok ? true : Fail(why, "the node " + node.hostname_ + " did not end whole");
}

// Boots a node that KillNode ended, with its disk state kept. It gets a new pid 1, new wrappers
// and new links, but this function does not start the engine daemons.
bool RealEnginePair::RestartNode(RealEngineNode& node, std::string* why) {
    if (!started_) {
        return Fail(why, "the pair does not run");
    }
    if (node.alive_) {
        return Fail(why, node.hostname_ + " still runs");
    }
    RealEngineNode& peer = &node == &nodes_[0] ? nodes_[1] : nodes_[0];
    // A boot finds /run and /dev/shm empty (both are memory file systems); what is on disk, the
    // CIB, the logs, the node's own agents, is kept.
    const std::string engine = node.root_->dir() + "/.engine";
    boost::system::error_code ec;
    for (const char* folder : {"run", "dev/shm"}) {
        // The entries are collected first and removed afterwards, so the directory is not changed
        // while the iterator walks through it. The folders themselves remain.
        std::vector<fs::path> entries;
        for (fs::directory_iterator it(engine + "/" + folder, ec), end; !ec && it != end;
             it.increment(ec)) {
            entries.push_back(it->path());
        }
        for (const fs::path& entry : entries) {
            if (!ec) {
                fs::remove_all(entry, ec);
            }
        }
        if (ec) {
            return Fail(why, "cannot empty " + engine + "/" + folder + ": " + ec.message());
        }
    }
    // StartNode takes this file as the sign of readiness, so one from the previous boot would make
    // it go on before the new pid 1 has finished its setup.
    fs::remove(engine + "/init.ready", ec);
    if (!StartNode(node, why)) {
        return false;
    }
    // With the peer down there is nothing to link to. When the peer is restarted later, it finds
    // this node alive and makes the links then.
    if (peer.alive_) {
        // The dead node's veths went with it; the peer's ends went with them.
        return Link(peer, node, why);
    }
    return true;
}

// Changes both ends of the ring, so each node sees its own interface go down or come back. A node
// that is not alive is skipped, as its interface went with it.
bool RealEnginePair::SetLinkUp(int ring, bool up, std::string* why) {
    if (ring < 0 || ring >= rings_) {
        return Fail(why, "no ring " + std::to_string(ring));
    }
    for (RealEngineNode& node : nodes_) {
        std::string out;
        if (node.alive_ &&
            Exec(node, {"ip", "link", "set", node.RingLink(ring), up ? "up" : "down"}, &out) != 0) {
            return Fail(
                why, "cannot set " + node.RingLink(ring) + " " + (up ? "up" : "down") + ": " + out);
        }
    }
    return true;
}

CrmMonState RealEnginePair::CrmMon(const RealEngineNode& viewer) const {
    std::string out;
    // A node that is down and a crm_mon that fails both give a default state. That is normal while
    // the engine starts, so pollers just try again.
    if (!viewer.alive_ || RunTool(viewer, "crm_mon", {"--output-as=xml", "-1"}, &out) != 0) {
        return CrmMonState();
    }
    return ParseCrmMon(out);
}

bool RealEnginePair::WaitFor(const RealEngineNode& viewer,
                             const std::function<bool(const CrmMonState&)>& cond, double seconds,
                             std::string* last) const {
    auto deadline = std::chrono::steady_clock::now() +
                    std::chrono::milliseconds(static_cast<long>(seconds * 1000));
    // The condition is tried at least once, even with zero seconds, and the time is looked at only
    // after a failed try. A slow crm_mon can therefore stretch the wait beyond the limit. The last
    // state is described only on a timeout.
    for (;;) {
        const CrmMonState state = CrmMon(viewer);
        if (state.ok && cond(state)) {
            return true;
        }
        if (std::chrono::steady_clock::now() > deadline) {
            if (last != nullptr) {
                *last = viewer.hostname_ + " sees " + DescribeCrmMon(state);
            }
            return false;
        }
        PollPause(100);
    }
}

bool RealEnginePair::WaitOnline(double seconds, std::string* why) const {
    // Each running node must itself see both nodes online, because one side can report the pair
    // complete before the other does. The viewers are asked in turn, each with the full time, so
    // the whole wait can reach twice the given seconds.
    for (const RealEngineNode& viewer : nodes_) {
        if (!viewer.alive_) {
            continue;
        }
        bool ok = WaitFor(
            viewer,
            [this](const CrmMonState& state) {
                for (const RealEngineNode& node : nodes_) {
                    const CrmMonNode* n = state.Node(node.hostname_);
                    if (n == nullptr || !n->online) {
                        return false;
                    }
                }
                return true;
            },
            seconds, why);
        if (!ok) {
            return false;
        }
    }
    return true;
}

// Stops the engine on the running nodes, ends both nodes and checks that nothing remains. A
// problem is noted and the work goes on, so one stuck node does not keep the other from being
// cleaned up; the notes come back joined in why. Without a started pair it succeeds at once.
bool RealEnginePair::Stop(std::string* why) {
    if (!started_) {
        return true;
    }
    std::string problems;
    auto note = [&problems](const std::string& what) {
        problems += (problems.empty() ? "" : "; ") + what;
    };
    std::vector<std::string> roots;
    for (RealEngineNode& node : nodes_) {
        if (node.alive_) {
            roots.push_back(node.root_->dir());
        }
    }
    std::string reason;
    // The running nodes are stopped in one call, before any pid 1 is ended, so that the daemons
    // can shut down in order. Nodes ended by KillNode are not in the list.
    if (!StopEngineDaemons(roots, &reason)) {
        note(reason);
    }
    for (RealEngineNode& node : nodes_) {
        if (!node.alive_) {
            if (node.unshare_ > 0) {
                waitpid(node.unshare_, nullptr, 0);
                node.unshare_ = 0;
            }
            continue;
        }
        // Checked before pid 1 is ended, because the kernel then kills whatever is left in the
        // namespace and a daemon that outlived its stop would go unnoticed.
        const std::vector<pid_t> left = ProcessesInNamespace(node.pidNamespace_);
        if (left.size() != 1 || left.front() != node.info_.pid1) {
            std::string names;
            for (pid_t pid : left) {
                if (pid != node.info_.pid1) {
                    names += " " + std::to_string(pid) + "(" + ReadProcInfo(pid).comm + ")";
                }
            }
            note("more than pid 1 was left in " + node.hostname_ + ":" + names);
        }
        const ProcInfo p = ReadProcInfo(node.info_.pid1);
        kill(node.info_.pid1, SIGTERM);
        if (!WaitProcessesGone({{node.info_.pid1, p.start}}, 10)) {
            note("the pid 1 of " + node.hostname_ + " did not end on SIGTERM");
            // A pid 1 that ignores SIGTERM is noted and then killed, so that the blocking wait for
            // unshare below can finish.
            kill(node.info_.pid1, SIGKILL);
            WaitProcessesGone({{node.info_.pid1, p.start}}, 5);
        }
        if (node.unshare_ > 0) {
            waitpid(node.unshare_, nullptr, 0);
            node.unshare_ = 0;
        }
        node.alive_ = false;
    }
    for (RealEngineNode& node : nodes_) {
        // No process is left in the node (its pid namespace is still held, so this number is
        // still the node's): its network and mount namespaces, which nothing else holds, are
        // gone with them.
        if (node.pidNamespaceFd_ >= 0 && !ProcessesInNamespace(node.pidNamespace_).empty()) {
            note("processes are left in " + node.hostname_);
        }
        // Released after the process check, which needs the number held, and also for a node that
        // KillNode has already handled.
        ReleaseNamespace(node);
        if (!MountsUnder(node.root_->dir()).empty()) {
            note("mounts left under " + node.root_->dir());
        }
        node.root_->Remove("/.platform/engine.json");
    }
    // Cleared even when problems were noted, so the destructor does not repeat the work and Start
    // may be called again.
    started_ = false;
    if (!problems.empty()) {
        return Fail(why, problems);
    }
    return true;
}

// Puts a state on one line for failure messages, for example "nodes: node-a(online)
// node-b(offline); resources: vip[Started]@node-a". A resource that runs nowhere has no "@" part.
std::string DescribeCrmMon(const CrmMonState& state) {
    if (!state.ok) {
        return "no crm_mon result";
    }
    std::string text = "nodes:";
    for (const auto& n : state.nodes) {
        text += " " + n.name + (n.online ? "(online)" : "(offline)");
    }
    text += "; resources:";
    for (const auto& r : state.resources) {
        text += " " + r.id + "[" + r.role + "]";
        for (const auto& n : r.nodes) {
            text += "@" + n;
        }
    }
    return text;
}

}  // namespace quelha_test
