// HA core, engine mode: the cluster-manager functions on the node's running engine. They run the
// Pacemaker tools of the package's bin folder under the node root (on a node of the real-engine
// harness, wrappers that run the real tools inside the node's namespaces) and read what those
// print with the bounded readers of engine_view.cpp:
//   crm_mon --output-as=xml -1                   nodes, standby, resources and roles, failures
//   crm_attribute -t nodes -N <node> -n standby  standby on and off
//   cibadmin (constraints, admin epoch)          location constraints "ha-constraint-<TYPE>-<node>"
//   crm_resource --restart -r IP                 the restart of the cluster's address
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "common/run_internal.h"
#include "hacore/engine_internal.h"
#include "hacore/hacore_internal.h"
#include "quelplatform/hacore.h"
#include "quelplatform/qlibc.h"
#include "quelplatform/quelenv.h"

extern char** environ;

namespace hacore {
namespace engine {

namespace {

const char kPackageBin[] = "/var/packages/Pairvault/target/usr/bin/";
// The resource whose location constraints keep the pair's chain off a node: every resource of
// the chain is colocated with it.
const char kConstraintResource[] = "DUMMY_START";
const char kIpResource[] = "IP";

double RealNow() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// The spawn set-up of a tool: standard input and error on /dev/null, output into the pipe, no
// other descriptor, default signal handling, its own process group (so that a run past its time
// limit is ended with everything it started).
class Spawn {
  public:
    explicit Spawn(int outFd) {
        ok_ = posix_spawn_file_actions_init(&actions_) == 0;
        attrOk_ = posix_spawnattr_init(&attr_) == 0;
        ok_ = ok_ && attrOk_ &&
              posix_spawn_file_actions_addopen(&actions_, 0, "/dev/null", O_RDONLY, 0) == 0 &&
              posix_spawn_file_actions_adddup2(&actions_, outFd, 1) == 0 &&
              posix_spawn_file_actions_addopen(&actions_, 2, "/dev/null", O_WRONLY, 0) == 0 &&
              posix_spawn_file_actions_addclosefrom_np(&actions_, 3) == 0;
        sigset_t all;
        sigset_t none;
        sigfillset(&all);
        sigemptyset(&none);
        ok_ = ok_ && posix_spawnattr_setsigdefault(&attr_, &all) == 0 &&
              posix_spawnattr_setsigmask(&attr_, &none) == 0 &&
              posix_spawnattr_setpgroup(&attr_, 0) == 0 &&
              posix_spawnattr_setflags(&attr_, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK |
                                                   POSIX_SPAWN_SETPGROUP) == 0;
    }
    ~Spawn() {
        posix_spawn_file_actions_destroy(&actions_);
        if (attrOk_) {
            posix_spawnattr_destroy(&attr_);
        }
    }
    Spawn(const Spawn&) = delete;
    Spawn& operator=(const Spawn&) = delete;

    bool Start(pid_t& pid, const std::string& program, char* const argv[]) {
        return ok_ && posix_spawn(&pid, program.c_str(), &actions_, &attr_, argv, environ) == 0;
    }

  private:
    bool ok_ = false;
    bool attrOk_ = false;
    posix_spawn_file_actions_t actions_;
    posix_spawnattr_t attr_;
};

bool WaitChild(pid_t pid, int& status) {
    for (;;) {
        if (waitpid(pid, &status, 0) == pid) {
            return true;
        }
        if (errno != EINTR) {
            return false;
        }
    }
}

// Reads the child's output until its end, the size limit or the deadline. False when it was cut
// short (the child's group is then killed).
bool Collect(int fd, pid_t pid, double deadline, std::string& out) {
    char chunk[65536];
    for (;;) {
        const double left = deadline - RealNow();
        if (left <= 0) {
            break;
        }
        struct pollfd p = {fd, POLLIN, 0};
        const int ready = poll(&p, 1, static_cast<int>(left * 1000.0) + 1);
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready <= 0) {
            continue;  // the deadline is checked again
        }
        const ssize_t n = read(fd, chunk, sizeof(chunk));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return n == 0;
        }
        if (out.size() + static_cast<size_t>(n) > kMaxToolOutput) {
            break;
        }
        out.append(chunk, static_cast<size_t>(n));
    }
    kill(-pid, SIGKILL);
    return false;
}

bool ViewOrError(ClusterView& view) {
    if (!ReadClusterView(view)) {
        HACORE_ERROR(QLIBC_ERR_EXEC);
        return false;
    }
    return true;
}

bool ValidType(int type) {
    return type >= 0 && type < CRM_CONSTRAINT_MAX;
}

}  // namespace

std::string ToolPath(const std::string& tool) {
    return kPackageBin + tool;
}

bool RunTool(const std::string& tool, const std::vector<std::string>& args, std::string& out,
             double limitSeconds) {
    out.clear();
    const std::string program = quelenv::RootPath(ToolPath(tool));
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        return false;
    }
    std::vector<char*> argv = run_internal::ArgumentVector(program, args);
    pid_t pid = -1;
    bool started;
    {
        Spawn spawn(fds[1]);
        started = spawn.Start(pid, program, argv.data());
    }
    close(fds[1]);
    if (!started) {
        close(fds[0]);
        return false;
    }
    const bool whole = Collect(fds[0], pid, RealNow() + limitSeconds, out);
    close(fds[0]);
    int status = 0;
    const bool reaped = WaitChild(pid, status);
    if (!whole || !reaped || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        out.clear();
        return false;
    }
    return true;
}

bool ReadClusterView(ClusterView& view) {
    std::string out;
    return RunTool("crm_mon", {"--output-as=xml", "-1"}, out) && ParseCrmMon(out, view);
}

bool ReadLocationIds(std::set<std::string>& ids) {
    std::string out;
    return RunTool("cibadmin", {"--query", "--scope", "constraints"}, out) &&
           ParseLocationIds(out, ids);
}

bool NodeName(int nodeType, std::string& name) {
    if (nodeType < HA_NODE_LOCAL || nodeType > HA_NODE_HOST1) {
        HACORE_ERROR(QLIBC_ERR_INVALID);
        return false;
    }
    const Json::Value state = LoadNodeState();
    const char* which = ResolveNode(state, nodeType);
    std::string found;
    if (which == nullptr || !MemberString(NodeObject(state, which), "hostname", found) ||
        !ValidNodeName(found)) {
        HACORE_ERROR(QLIBC_ERR_INVALID);
        return false;
    }
    name = found;
    return true;
}

namespace {

// The name of `nodeType`'s node and the location constraints now in the CIB; false (error set)
// when the node is unknown or the constraints cannot be read.
bool NodeAndLocationIds(int nodeType, std::string& name, std::set<std::string>& ids) {
    if (!NodeName(nodeType, name)) {
        return false;
    }
    if (!ReadLocationIds(ids)) {
        HACORE_ERROR(QLIBC_ERR_EXEC);
        return false;
    }
    return true;
}

// NodeAndLocationIds for a call about the constraint of `type`: refused when `type` names none.
bool ConstraintNodeAndIds(int type, int nodeType, std::string& name, std::set<std::string>& ids) {
    if (!ValidType(type)) {
        HACORE_ERROR(QLIBC_ERR_INVALID);
        return false;
    }
    return NodeAndLocationIds(nodeType, name, ids);
}

}  // namespace

int Standby(int nodeType, bool on) {
    std::string name;
    if (!NodeName(nodeType, name)) {
        return 0;
    }
    std::string out;
    if (!RunTool("crm_attribute",
                 {"-t", "nodes", "-N", name, "-n", "standby", "-v", on ? "on" : "off"}, out)) {
        HACORE_ERROR(QLIBC_ERR_EXEC);
        return 0;
    }
    return 1;
}

int SetConstraint(int set, int nodeType, int type) {
    std::string name;
    std::set<std::string> ids;
    if (!ConstraintNodeAndIds(type, nodeType, name, ids)) {
        return -1;
    }
    const std::string id = ConstraintId(type, name);
    const bool wanted = set != 0;
    if ((ids.count(id) != 0) == wanted) {
        return 0;
    }
    // The id and the node name hold letters, digits, '.', '_' and '-' only (ValidNodeName):
    // nothing in them can end an attribute's quotes.
    const std::string xml = wanted
                                ? "<rsc_location id=\"" + id + "\" rsc=\"" + kConstraintResource +
                                      "\" node=\"" + name + "\" score=\"-INFINITY\"/>"
                                : "<rsc_location id=\"" + id + "\"/>";
    std::string out;
    if (RunTool("cibadmin",
                {wanted ? "--create" : "--delete", "--scope", "constraints", "--xml-text", xml},
                out)) {
        return 0;
    }
    // Another process may have made the same change meanwhile.
    if (ReadLocationIds(ids) && (ids.count(id) != 0) == wanted) {
        return 0;
    }
    HACORE_ERROR(QLIBC_ERR_EXEC);
    return -1;
}

int HasConstraint(int nodeType, int type) {
    std::string name;
    std::set<std::string> ids;
    if (!ConstraintNodeAndIds(type, nodeType, name, ids)) {
        return -1;
    }
    return ids.count(ConstraintId(type, name)) != 0 ? 1 : 0;
}

int HasAnyConstraint(int nodeType) {
    std::string name;
    std::set<std::string> ids;
    if (!NodeAndLocationIds(nodeType, name, ids)) {
        return -1;
    }
    for (int type = 0; type < CRM_CONSTRAINT_MAX; ++type) {
        if (ids.count(ConstraintId(type, name)) != 0) {
            return 1;
        }
    }
    return 0;
}

int HasFailedOp(int nodeType) {
    std::string name;
    ClusterView view;
    if (!NodeName(nodeType, name) || !ViewOrError(view)) {
        return -1;  // non-zero: callers treat an unknown node like a failed one
    }
    return view.failedNodes.count(name) != 0 ? 1 : 0;
}

int IsResourceRunningAt(const char* nodeName, const char* resourceId) {
    ClusterView view;
    if (!ViewOrError(view)) {
        return -1;
    }
    const auto it = view.running.find(resourceId);
    return it != view.running.end() && it->second.count(nodeName) != 0 ? 1 : 0;
}

int IsResourceRunning(const char* resourceId) {
    ClusterView view;
    if (!ViewOrError(view)) {
        return -1;
    }
    const auto it = view.running.find(resourceId);
    return it != view.running.end() && !it->second.empty() ? 1 : 0;
}

int NodeStatusGet(const char* nodeName) {
    ClusterView view;
    if (!ViewOrError(view)) {
        return -1;
    }
    const auto it = view.nodes.find(nodeName);
    if (it == view.nodes.end()) {
        HACORE_ERROR(QLIBC_ERR_INVALID);
        return -1;
    }
    int bits = 0;
    if (it->second.online) {
        bits |= HA_CRM_NODE_ONLINE;
    }
    if (it->second.standby) {
        bits |= HA_CRM_NODE_STANDBY;
    }
    return bits;
}

int IsNodeExist(int nodeType) {
    std::string name;
    if (!NodeName(nodeType, name)) {
        return -1;
    }
    ClusterView view;
    if (!ReadClusterView(view)) {
        return 0;  // no engine answers yet: the node is no member
    }
    return view.nodes.count(name) != 0 ? 1 : 0;
}

int IncreaseAdminEpoch() {
    std::string out;
    if (!RunTool("cibadmin", {"--modify", "--xml-text", "<cib admin_epoch=\"admin_epoch++\"/>"},
                 out)) {
        HACORE_ERROR(QLIBC_ERR_EXEC);
        return -1;
    }
    return 0;
}

int RestartIP() {
    // crm_resource stops the address, waits for the stop, starts it and waits for the start; it
    // gives up after its own time-out, and the run's limit is a little longer.
    std::string out;
    if (!RunTool("crm_resource", {"--restart", "-r", kIpResource, "--timeout=300s"}, out, 330.0)) {
        HACORE_ERROR(QLIBC_ERR_EXEC);
        return -1;
    }
    return 0;
}

int IsIPUnmanaged() {
    ClusterView view;
    return ReadClusterView(view) && view.unmanaged.count(kIpResource) != 0 ? 1 : 0;
}

}  // namespace engine
}  // namespace hacore
