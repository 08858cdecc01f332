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

// nodes: each node's name and root, the caller's own included when it may be named.
inline void InstallCrmNode(const NodeRoot& root,
                           const std::vector<std::pair<std::string, const NodeRoot*>>& nodes) {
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
    root.InstallFakeTool(kCrmNode, body);
}

}  // namespace quelha_test
