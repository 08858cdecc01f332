// Test support: the package's "crm_node" as a fake tool that hands a power message to the named
// node, as the cluster manager delivers "--mesg" to that node's daemon: "REBOOT  " or "POWEROFF"
// for a node of the given names is recorded by that node's power stand-in, one JSON line of its
// "<root>/.platform/power.log" ({"reboot":1,"flags":0} or {"reboot":0,"flags":0}), as
// QUELPowerOffSystemInit records it. Another node name or message ends with status 1 and records
// nothing. The call itself is recorded in the caller's ".platform/calls.log" like every fake tool.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "node_root.h"

namespace quelha_test {

constexpr const char* kCrmNode = "/var/packages/Pairvault/target/usr/bin/crm_node";

// nodes: each node's name and root, the caller's own included when it may be named. With a
// release path (a node path of the named node), a recorded reboot returns only once that file
// exists (at most about 60 s), as the reboot of a node takes the time it takes: a test restarts
// the node meanwhile and then creates the file.
inline void InstallCrmNode(const NodeRoot& root,
                           const std::vector<std::pair<std::string, const NodeRoot*>>& nodes,
                           const std::string& releasePath = std::string()) {
    std::string body =
        "[ \"$1\" = --node ] && [ \"$3\" = --mesg ] || exit 1\n"
        "case \"$4\" in\n"
        "  'REBOOT  ') __r=1 ;;\n"
        "  POWEROFF) __r=0 ;;\n"
        "  *) exit 1 ;;\n"
        "esac\n"
        "case \"$2\" in\n";
    for (const auto& node : nodes) {
        body += "  '" + node.first + "') __root='" + node.second->dir() + "' ;;\n";
    }
    body +=
        "  *) exit 1 ;;\n"
        "esac\n"
        "mkdir -p \"$__root/.platform\" || exit 1\n"
        "printf '{\"reboot\":%d,\"flags\":0}\\n' \"$__r\" >> \"$__root/.platform/power.log\"\n";
    if (!releasePath.empty()) {
        body +=
            "[ \"$__r\" = 1 ] || exit 0\n"
            "for __i in $(seq 6000); do\n"
            "  [ -e \"$__root" +
            releasePath +
            "\" ] && exit 0\n"
            "  sleep 0.01\n"
            "done\n"
            "exit 1\n";
    }
    root.InstallFakeTool(kCrmNode, body);
}

}  // namespace quelha_test
