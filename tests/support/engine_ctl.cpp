// quelha-engine-ctl: starts and stops the cluster engine of one node that a RealEnginePair made
// (tests/support/real_engine.h), as the real-engine rc.ha does when the library calls HAStart or
// HAStop:
//
//   quelha-engine-ctl start|stop|restart|status <node root>
//
// start: when the node root holds the library's own Corosync files
// ("/usr/quel/etc/packages/Pairvault/corosync/corosync.conf" and "authkey" under it), they are
// converted into Corosync 3's form for the pair that engine.json names ("cluster") and installed as
// the node's corosync.conf and authkey; otherwise the files already installed are used. Then
// corosync and pacemakerd run in the node, their pids recorded in "<root>/.engine/pids".
// stop: both ended by those pids, pacemakerd first. status: exit 0 when both run, 3 when not.
// Errors go to standard error with exit status 1.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "corosync3_conf.h"
#include "real_engine_daemons.h"

namespace {

const char* const kLibraryConf = "/usr/quel/etc/packages/Pairvault/corosync/corosync.conf";
const char* const kLibraryKey = "/usr/quel/etc/packages/Pairvault/corosync/authkey";

// At most max bytes of the file; false when it cannot be read or is longer.
bool ReadBounded(const std::string& path, size_t max, std::string* out) {
    out->clear();
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    char buf[4096];
    bool ok = true;
    for (;;) {
        ssize_t n = read(fd, buf, sizeof(buf));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            ok = false;
            break;
        }
        if (n == 0) {
            break;
        }
        if (out->size() + static_cast<size_t>(n) > max) {
            ok = false;
            break;
        }
        out->append(buf, static_cast<size_t>(n));
    }
    close(fd);
    return ok;
}

bool WriteMode(const std::string& path, const std::string& text, mode_t mode) {
    const std::string temp = path + ".tmp";
    int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    if (fd < 0) {
        return false;
    }
    bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ok = fchmod(fd, mode) == 0 && ok;
    ok = close(fd) == 0 && ok;
    if (!ok || rename(temp.c_str(), path.c_str()) != 0) {
        unlink(temp.c_str());
        return false;
    }
    return true;
}

// Installs the library's Corosync files, converted, when the node root holds them.
bool InstallLibraryConf(const std::string& root, std::string* why) {
    std::string library;
    if (access((root + kLibraryConf).c_str(), F_OK) != 0) {
        return true;
    }
    if (!ReadBounded(root + kLibraryConf, quelha_test::kCorosync3MaxText, &library)) {
        *why = std::string("cannot read the library's ") + kLibraryConf;
        return false;
    }
    const quelha_test::EngineInfo info = quelha_test::ReadEngineInfo(root);
    quelha_test::Corosync3Nodes nodes;
    for (const auto& member : info.cluster) {
        nodes.nodes.push_back({member.name, member.nodeid, member.addresses});
    }
    std::vector<std::string> dropped;
    const std::string converted = quelha_test::ConvertToCorosync3(library, nodes, &dropped);
    if (converted.empty()) {
        *why = "cannot convert the library's corosync.conf: " +
               (dropped.empty() ? std::string("no reason given") : dropped.front());
        return false;
    }
    std::string key;
    if (!ReadBounded(root + kLibraryKey, quelha_test::kCorosync3KeyMax, &key)) {
        *why = std::string("cannot read the library's ") + kLibraryKey;
        return false;
    }
    std::string reason;
    if (!quelha_test::Corosync3KeyUsable(key, &reason)) {
        *why = "the library's authkey is not usable as knet's key: " + reason;
        return false;
    }
    const std::string dir = root + "/.engine/etc/corosync";
    if (!WriteMode(dir + "/corosync.conf", converted, 0644) ||
        !WriteMode(dir + "/authkey", key, 0400)) {
        *why = "cannot install the converted files in " + dir;
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: quelha-engine-ctl start|stop|restart|status ROOT\n");
        return 2;
    }
    const std::string action = argv[1];
    const std::string root = argv[2];
    if (root.empty() || root[0] != '/') {
        fprintf(stderr, "quelha-engine-ctl: the node root must be an absolute path\n");
        return 2;
    }
    std::string why;
    if (action == "status") {
        const quelha_test::EngineInfo info = quelha_test::ReadEngineInfo(root);
        std::string text;
        ReadBounded(quelha_test::EnginePidsPath(root), 64 * 1024, &text);
        const quelha_test::EnginePids pids = quelha_test::ParseEnginePids(text);
        const bool runs = info.ok &&
                          quelha_test::ProcessRuns(pids.corosync.pid, pids.corosync.start) &&
                          quelha_test::ProcessRuns(pids.pacemakerd.pid, pids.pacemakerd.start);
        printf("%s\n", runs ? "running" : "stopped");
        return runs ? 0 : 3;
    }
    if (action == "stop" || action == "restart") {
        if (!quelha_test::StopEngineDaemons(root, &why)) {
            fprintf(stderr, "quelha-engine-ctl: stop: %s\n", why.c_str());
            return 1;
        }
        if (action == "stop") {
            return 0;
        }
    }
    if (action == "start" || action == "restart") {
        if (!InstallLibraryConf(root, &why) || !quelha_test::StartEngineDaemons(root, &why)) {
            fprintf(stderr, "quelha-engine-ctl: start: %s\n", why.c_str());
            return 1;
        }
        return 0;
    }
    fprintf(stderr, "quelha-engine-ctl: unknown action %s\n", action.c_str());
    return 2;
}
