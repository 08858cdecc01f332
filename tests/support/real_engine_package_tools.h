// Test support: the package's Pacemaker tools on a node of the real engine (real_engine.h) where
// the package's tool answers in an older form than Debian's Pacemaker 2.1, which the library reads.
//
// InstallPackageCrmResourceOnEngine installs at the package's "crm_resource" path under the node
// root a wrapper like RealEnginePair's (the call appended to ".platform/calls.log", the real tool
// run inside the node) that translates exactly one call: `crm_resource --list`. The package's
// tool prints the list as " ID\t(agent):\tState" lines, " Master/Slave Set: ID [MEMBER]" and
// " Clone Set: ID [MEMBER]" with indented member lines ("     Masters: [ ... ]"), and
// "NO resources configured" with exit status 0 when nothing is configured (pacemaker_support.h's
// stand-in prints the same). Debian's prints "Full List of Resources:", "  * ID\t(agent):\t State",
// "  * Clone Set: ID [MEMBER] (promotable):" with "    * Promoted: [ ... ]" lines, and
// "  * No resources" with exit status 105 (No such object). The wrapper turns the second form into
// the first, line by line; every other call goes to the real tool as it is.
#pragma once

#include <string>

#include "node_root.h"
#include "real_engine.h"

namespace quelha_test {

constexpr const char* kPackageCrmResource = "/var/packages/Pairvault/target/usr/bin/crm_resource";

// The awk program that turns Debian's `crm_resource --list` into the package's form.
constexpr const char* kCrmResourceListToPackageForm =
    "/^Full List of Resources:$/ { next }\n"
    "/^  \\* No resources$/ { print \"NO resources configured\"; next }\n"
    "/^  \\* Clone Set: .* \\(promotable\\):$/ {\n"
    "  sub(/^  \\* Clone Set: /, \"\"); sub(/ \\(promotable\\):$/, \"\")\n"
    "  print \" Master/Slave Set: \" $0; next }\n"
    "/^  \\* (Clone Set|Resource Group): .*:$/ { sub(/^  \\* /, \" \"); sub(/:$/, \"\"); print; "
    "next }\n"
    "/^  \\* / { sub(/^  \\* /, \" \"); sub(/:\\t /, \":\\t\"); print; next }\n"
    "/^    \\* / { sub(/^    \\* /, \"     \"); sub(/^     Promoted:/, \"     Masters:\");\n"
    "  sub(/^     Unpromoted:/, \"     Slaves:\"); print; next }\n"
    "{ print }\n";

inline void InstallPackageCrmResourceOnEngine(const RealEngineNode& node) {
    const NodeRoot& root = node.root();
    const std::string inside = "/usr/bin/nsenter -t " + std::to_string(node.pid1()) +
                               " -n -m -u -p -w env HOME='" + node.info().home + "' QUELHA_ROOT='" +
                               root.dir() +
                               "' PATH=/usr/sbin:/usr/bin:/sbin:/bin /usr/sbin/crm_resource";
    root.WriteFile("/.platform/crm_resource-list.awk", kCrmResourceListToPackageForm);
    root.InstallFakeTool(kPackageCrmResource,
                         "if [ \"$#\" -eq 1 ] && [ \"$1\" = --list ]; then\n"
                         "    __out=$(" +
                             inside +
                             " --list 2>/dev/null)\n"
                             "    __rc=$?\n"
                             "    printf '%s\\n' \"$__out\" | /usr/bin/awk -f '" +
                             root.Path("/.platform/crm_resource-list.awk") +
                             "'\n"
                             "    if [ \"$__rc\" -eq 105 ] && printf '%s\\n' \"$__out\" | "
                             "/usr/bin/grep -qx '  \\* No resources'; then\n"
                             "        exit 0\n"
                             "    fi\n"
                             "    exit \"$__rc\"\n"
                             "fi\n"
                             "exec " +
                             inside + " \"$@\"");
}

}  // namespace quelha_test
