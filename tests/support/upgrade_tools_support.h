// Test support: the platform's installers and the package's helpers that the upgrade steps run,
// as fake tools. Each records its argument vector in ".platform/calls.log" and ends with the status
// that ".platform/<tool>/<action>.status" holds (0 when there is none), so that a test makes one
// action fail without touching the others:
// - "/usr/quel/bin/quelpkg": "install <package>" sets the node's package version (its INFO at
//   "/var/packages/Pairvault/INFO") from the package's INFO, extracted with the real tar; "start".
// - "/usr/quel/sbin/quelupgrade": "--patch <file>" sets the node's system version ("version" of
//   ".platform/system.json", which QUELConf::Info("ver") answers; the other members kept) from
//   the patch: a tar whose member "VERSION" (or "./VERSION", as a packed folder holds it) gives
//   it on its first line; a patch without one fails (status 1) and changes nothing.
//   "--move-smallupdate-files <folder>" moves the small update's files that a test staged in
//   ".platform/quelupgrade/smallupdate/" into the folder (made when missing).
// - "/var/packages/Pairvault/target/etc/UtilTarSmallupdate.sh" "<folder>" "<file>": packs the
//   folder into the file with the real tar.
// - "/sbin/initctl".
#pragma once

#include <stdlib.h>

#include <string>

#include <gtest/gtest.h>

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
    root.InstallFakeTool(
        kQuelupgrade,
        FakeToolStatus("quelupgrade") +
            "if [ \"$1\" = --patch ]; then\n"
            "  __v=\"$( { /bin/tar -xOf \"$2\" VERSION || /bin/tar -xOf \"$2\" ./VERSION; } "
            "2>/dev/null | head -n 1)\"\n"
            "  [ -n \"$__v\" ] || exit 1\n"
            "  python3 - \"$QUELHA_ROOT/.platform/system.json\" \"$__v\" <<'__EOF__' || exit 1\n"
            "import json, os, sys\n"
            "path, version = sys.argv[1], sys.argv[2]\n"
            "doc = {}\n"
            "if os.path.exists(path):\n"
            "    with open(path) as f:\n"
            "        doc = json.load(f)\n"
            "if not isinstance(doc, dict):\n"
            "    sys.exit(1)\n"
            "doc['version'] = version\n"
            "with open(path + '.tmp', 'w') as f:\n"
            "    json.dump(doc, f)\n"
            "os.replace(path + '.tmp', path)\n"
            "__EOF__\n"
            "fi\n"
            "if [ \"$1\" = --move-smallupdate-files ]; then\n"
            "  __f=\"$QUELHA_ROOT/.platform/quelupgrade/smallupdate\"\n"
            "  mkdir -p \"$2\" || exit 1\n"
            "  if [ -d \"$__f\" ]; then cp -a \"$__f/.\" \"$2/\" && rm -rf \"$__f\" || exit 1; fi\n"
            "fi\n"
            "exit 0");
    root.InstallFakeTool(kTarSmallupdate, FakeToolStatus("UtilTarSmallupdate.sh", "pack") +
                                              "/bin/tar -cf \"$2\" -C \"$1\" . || exit 1\n"
                                              "exit 0");
    root.InstallFakeTool(kInitctl, FakeToolStatus("initctl") + "exit 0");
}

// A patch for the fake quelupgrade, built with the real tar at the node path: a member "VERSION"
// naming the system version it installs, and a payload.
inline void BuildPatch(const NodeRoot& root, const std::string& path, const std::string& version) {
    const std::string work = "/.platform/quelupgrade/patch-work";
    root.WriteFile(work + "/VERSION", version + "\n");
    root.WriteFile(work + "/payload.bin", "update for " + version);
    const std::string command = "/bin/tar -cf '" + root.Path(path) + "' -C '" + root.Path(work) +
                                "' VERSION payload.bin && rm -rf '" + root.Path(work) + "'";
    ASSERT_EQ(0, system(command.c_str())) << command;
}

// Makes one action of a fake end with the status ("install" of "quelpkg", "patch" of
// "quelupgrade", "pack" of "UtilTarSmallupdate.sh").
inline void SetUpgradeToolStatus(const NodeRoot& root, const std::string& tool,
                                 const std::string& action, int status) {
    root.WriteFile("/.platform/" + tool + "/" + action + ".status", std::to_string(status) + "\n");
}

}  // namespace quelha_test
