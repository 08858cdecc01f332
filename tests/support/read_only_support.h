// Test support: a folder of the node root that can be read but not written. A forked child makes
// a mount namespace of its own, binds the folder on itself and remounts that read-only, then runs
// the body: every file of the folder reads as before, while each write, rename, removal or new
// file under it fails with EROFS, for root too. The namespace ends with the child, so nothing of it
// reaches the host or the test process; the node's log and the other folders of the root stay
// writable. Needs root (CAP_SYS_ADMIN); ReadOnlySupported says why not.
#pragma once

#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <cerrno>

#include <functional>
#include <string>

#include "node_root.h"

namespace quelha_test {

// The child's status when the read-only folder could not be made.
constexpr int kReadOnlyUnavailable = 125;

// Runs the body in a forked child with the node folder read-only (see above); gives back the
// body's exit value, kReadOnlyUnavailable when the folder could not be made read-only, or -1 when
// the child did not end normally. The folder is created first when it is missing.
inline int RunWithReadOnlyFolder(const NodeRoot& root, const std::string& nodeFolder,
                                 const std::function<int()>& body) {
    root.MakeDir(nodeFolder);
    const std::string folder = root.Path(nodeFolder);
    return RunInChild([&]() {
        if (unshare(CLONE_NEWNS) != 0 ||
            mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount(folder.c_str(), folder.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
            mount(nullptr, folder.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) !=
                0) {
            return kReadOnlyUnavailable;
        }
        return body();
    });
}

// True when a read-only folder can be made here; otherwise false with the reason.
inline bool ReadOnlySupported(const NodeRoot& root, std::string* why) {
    const int rc = RunWithReadOnlyFolder(root, "/.platform/read-only-probe", [&]() {
        const std::string probe = root.Path("/.platform/read-only-probe/file");
        return mkdir(probe.c_str(), 0700) != 0 && errno == EROFS ? 0 : 1;
    });
    root.Remove("/.platform/read-only-probe");
    if (rc == 0) {
        return true;
    }
    if (why != nullptr) {
        *why = rc == kReadOnlyUnavailable
                   ? "a read-only bind mount in a mount namespace needs root (CAP_SYS_ADMIN)"
                   : "a folder remounted read-only still takes new files";
    }
    return false;
}

}  // namespace quelha_test
