// Test support: the platform's installers and the package's helpers that the upgrade steps run,
// as fake tools. Each records its argument vector in ".platform/calls.log" and ends with the status
// that ".platform/<tool>/<action>.status" holds (0 when there is none), so that a test makes one
// action fail without touching the others:
// - "/usr/quel/bin/quelpkg": "install <package>" sets the node's package version (its INFO at
//   "/var/packages/Pairvault/INFO") from the package's INFO, extracted with the real tar; "start".
// - "/usr/quel/sbin/quelupgrade": "--patch <file>", "--move-smallupdate-files <folder>".
// - "/var/packages/Pairvault/target/etc/UtilTarSmallupdate.sh" "<folder>" "<file>": packs the
//   folder into the file with the real tar.
// - "/sbin/initctl".
#pragma once

#include <string>

#include "node_root.h"

namespace quelha_test {

constexpr const char* kQuelpkg = "/usr/quel/bin/quelpkg";
constexpr const char* kQuelupgrade = "/usr/quel/sbin/quelupgrade";
constexpr const char* kTarSmallupdate = "/var/packages/Pairvault/target/etc/UtilTarSmallupdate.sh";
constexpr const char* kInitctl = "/sbin/initctl";

// The status a tool's action ends with: by default the action is the first argument without its
// dashes.
inline std::string FakeToolStatus(const std::string& tool, const std::string& action = "${1#--}") {
    return "__a=\"" + action +
           "\"\n"
           "__s=\"${QUELHA_ROOT}/.platform/" +
           tool +
           "/${__a:-none}.status\"\n"
           "if [ -f \"$__s\" ]; then exit \"$(cat \"$__s\")\"; fi\n";
}

inline void InstallUpgradeTools(const NodeRoot& root) {
    root.InstallFakeTool(kQuelpkg, FakeToolStatus("quelpkg") +
                                       "if [ \"$1\" = install ]; then\n"
                                       "  mkdir -p \"$QUELHA_ROOT/var/packages/Pairvault\"\n"
                                       "  /bin/tar -xOf \"$2\" INFO > "
                                       "\"$QUELHA_ROOT/var/packages/Pairvault/INFO\" || exit 1\n"
                                       "fi\n"
                                       "exit 0");
    root.InstallFakeTool(kQuelupgrade, FakeToolStatus("quelupgrade") + "exit 0");
    root.InstallFakeTool(kTarSmallupdate, FakeToolStatus("UtilTarSmallupdate.sh", "pack") +
                                              "/bin/tar -cf \"$2\" -C \"$1\" . || exit 1\n"
                                              "exit 0");
    root.InstallFakeTool(kInitctl, FakeToolStatus("initctl") + "exit 0");
}

// Makes one action of a fake end with the status ("install" of "quelpkg", "patch" of
// "quelupgrade", "pack" of "UtilTarSmallupdate.sh").
inline void SetUpgradeToolStatus(const NodeRoot& root, const std::string& tool,
                                 const std::string& action, int status) {
    root.WriteFile("/.platform/" + tool + "/" + action + ".status", std::to_string(status) + "\n");
}

}  // namespace quelha_test
