// quelha-node-init: the pid 1 of a node on the real engine (real_engine.h). The harness starts it
// with `unshare --net --mount --uts --pid --fork --mount-proc --propagation private`, so that it
// is the first process of the node's own namespaces:
//
//   quelha-node-init --root <node root> --hostname <name> --owner <pid> --owner-start <ticks>
//
// It sets the node's host name, binds the host's OCF providers read-only into
// "<root>/.engine/ocf/", binds the engine's folders of "<root>/.engine/" over the node's /run,
// /dev/shm, /etc/corosync, /etc/pacemaker, /var/lib/pacemaker, /var/lib/corosync, /var/log and
// "<root>/.engine/ocf" over /usr/lib/ocf/resource.d, writes "<root>/.engine/init.ready" and then
// reaps every orphan of the node until SIGTERM ends it (the kernel then ends whatever else runs
// in the node). --owner and --owner-start name the harness process that made the node, so that a
// later run tells the leftovers of a run that died from the nodes of a run still going.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

const char* const kProviders[] = {"heartbeat", "pacemaker", "linbit"};
const char* const kOcfDir = "/usr/lib/ocf/resource.d";
const char* const kFolders[] = {"run",           "dev/shm",           "etc/corosync",
                                "etc/pacemaker", "var/lib/pacemaker", "var/lib/corosync",
                                "var/log"};

void OnSignal(int) {}

bool Bind(const std::string& from, const std::string& to, bool readOnly) {
    if (mount(from.c_str(), to.c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0) {
        fprintf(stderr, "quelha-node-init: cannot bind %s over %s: %s\n", from.c_str(), to.c_str(),
                strerror(errno));
        return false;
    }
    if (readOnly &&
        mount(nullptr, to.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) != 0) {
        fprintf(stderr, "quelha-node-init: cannot make %s read-only: %s\n", to.c_str(),
                strerror(errno));
        return false;
    }
    return true;
}

bool Exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

int main(int argc, char** argv) {
    std::string root;
    std::string hostname;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        if (option == "--root") {
            root = argv[i + 1];
        } else if (option == "--hostname") {
            hostname = argv[i + 1];
        }
    }
    if (root.empty() || root[0] != '/' || hostname.empty()) {
        fprintf(stderr,
                "usage: quelha-node-init --root DIR --hostname NAME [--owner PID "
                "--owner-start TICKS]\n");
        return 2;
    }
    if (getpid() != 1) {
        fprintf(stderr, "quelha-node-init: not the first process of a pid namespace\n");
        return 2;
    }
    // SIGTERM from the host reaches a namespace's pid 1 only when it has a handler; the signals
    // are then taken synchronously below.
    struct sigaction sa;
    memset(&sa, 0, sizeof(sa));
    sa.sa_handler = OnSignal;
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGCHLD, &sa, nullptr);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGCHLD);
    sigprocmask(SIG_BLOCK, &set, nullptr);

    if (sethostname(hostname.c_str(), hostname.size()) != 0) {
        fprintf(stderr, "quelha-node-init: cannot set the host name: %s\n", strerror(errno));
        return 1;
    }
    // Nothing mounted here may reach the host, whatever unshare was told.
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        fprintf(stderr, "quelha-node-init: cannot make the mounts private: %s\n", strerror(errno));
        return 1;
    }
    const std::string engine = root + "/.engine";
    for (const char* provider : kProviders) {
        const std::string host = std::string(kOcfDir) + "/" + provider;
        const std::string inside = engine + "/ocf/" + provider;
        if (!Exists(host)) {
            continue;
        }
        mkdir(inside.c_str(), 0755);
        if (!Bind(host, inside, true)) {
            return 1;
        }
    }
    for (const char* folder : kFolders) {
        if (!Bind(engine + "/" + folder, std::string("/") + folder, false)) {
            return 1;
        }
    }
    if (!Bind(engine + "/ocf", kOcfDir, false)) {
        return 1;
    }
    if (chdir("/") != 0) {
        return 1;
    }
    const std::string ready = engine + "/init.ready";
    int fd = open(ready.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        fprintf(stderr, "quelha-node-init: cannot write %s: %s\n", ready.c_str(), strerror(errno));
        return 1;
    }
    close(fd);

    for (;;) {
        while (waitpid(-1, nullptr, WNOHANG) > 0) {
        }
        struct timespec wait = {1, 0};
        int sig = sigtimedwait(&set, nullptr, &wait);
        if (sig == SIGTERM || sig == SIGINT) {
            while (waitpid(-1, nullptr, WNOHANG) > 0) {
            }
            return 0;
        }
    }
}
