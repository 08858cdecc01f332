// Test support: block device nodes inside a node root, and the disk records of a storage
// document that name such devices.
#pragma once

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <functional>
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

// The members of a storage document's "disks" record for disks in bays 1-1 to 1-4, one a line
// and each indented by four spaces: `record(device, bay)` gives the record of the disk of each
// device in turn (devices past the fourth have no bay and are left out).
inline std::string BayDisks(
    const std::vector<std::string>& devices,
    const std::function<std::string(const std::string& device, const std::string& bay)>& record) {
    static const char* const kBays[] = {"1-1", "1-2", "1-3", "1-4"};
    std::string text;
    for (size_t i = 0; i < devices.size() && i < sizeof(kBays) / sizeof(kBays[0]); ++i) {
        text += std::string(i == 0 ? "" : ",\n") + "    \"" + kBays[i] +
                "\": " + record(devices[i], kBays[i]);
    }
    return text;
}

}  // namespace quelha_test
