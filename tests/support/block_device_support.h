// Test support: block device nodes inside a node root.
#pragma once

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "node_root.h"

namespace quelha_test {

// Makes block device nodes at the node paths (the node's "/dev" is made when missing), of the
// DRBD major, which no driver of this host serves: the library only looks at what they are and
// never opens them. Minor numbers count up from firstMinor. Only root can: false otherwise, and
// false when a node cannot be made.
inline bool MakeBlockDevices(const NodeRoot& node, const std::vector<std::string>& paths,
                             unsigned firstMinor) {
    if (geteuid() != 0) {
        return false;
    }
    node.MakeDir("/dev");
    unsigned minor = firstMinor;
    for (const std::string& path : paths) {
        if (mknod(node.Path(path).c_str(), S_IFBLK | 0600, makedev(147, minor++)) != 0) {
            return false;
        }
    }
    return true;
}

}  // namespace quelha_test
