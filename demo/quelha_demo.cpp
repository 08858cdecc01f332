// A tour of the library's foundation calls on one node root: a resource lock, a key=value state
// file, a command with its output copy, a failing command, a JSON file, and the node's log. Each
// step prints what it did; the exit status is 1 when any step failed.
//
// Run it with QUELHA_ROOT naming a fresh folder: every path below is a node path, mapped into
// that folder, and the program refuses to run without one.

#include <dirent.h>
#include <errno.h>
#include <string.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include <quelha/json_value.h>
#include <quelha/util.h>
#include <quelha/variables_in_file.h>
#include <quelplatform/hacore.h>
#include <quelplatform/quelenv.h>

namespace {

using QUEL::HA::Lib::Util::lockResource;
using QUEL::HA::Lib::Util::ResourceLockHandle;
using QUEL::HA::Lib::Util::VariablesInFile;

// Raised only by Check and never reset, so it sums the failed checks of all steps. main reads it
// once, after the last step, to choose the exit status.
int failures = 0;

void Step(const char* title) {
    std::printf("\n== %s\n", title);
}

// Counts a failure but does not stop the run. The result is handed back for a caller that cannot
// go on without it, as in DemoLock; the other callers ignore it, so later checks still run.
bool Check(bool ok, const std::string& what) {
    std::printf("  [%s] %s\n", ok ? "ok" : "FAILED", what.c_str());
    if (!ok) {
        ++failures;
    }
    return ok;
}

// Prints a file of the node, indented; "(missing)" when it cannot be read.
void ShowFile(const std::string& nodePath) {
    std::string content;
    if (!quelenv::ReadFile(quelenv::RootPath(nodePath), content)) {
        std::printf("  %s: (missing)\n", nodePath.c_str());
        return;
    }
    std::printf("  %s (%zu bytes):\n", nodePath.c_str(), content.size());
    size_t pos = 0;
    while (pos < content.size()) {
        size_t end = content.find('\n', pos);
        // A last line without a line feed ends at the end of the content. For "a\nb" (3 bytes) the
        // first pass prints "a" and sets pos to 2; the second finds no line feed, takes end as 3,
        // prints "b" and sets pos to 4, which ends the loop.
        if (end == std::string::npos) {
            end = content.size();
        }
        std::printf("    | %s\n", content.substr(pos, end - pos).c_str());
        pos = end + 1;
    }
}

// Takes a path already mapped into the root, unlike ShowFile, which maps its argument itself. A
// folder that cannot be opened gives the same empty list as an empty one, and the names come in
// readdir's order, unsorted.
std::vector<std::string> ListFolder(const std::string& mappedPath) {
    std::vector<std::string> names;
    DIR* dir = opendir(mappedPath.c_str());
    if (dir == nullptr) {
        return names;
    }
    while (struct dirent* entry = readdir(dir)) {
        std::string name = entry->d_name;
        if (name != "." && name != "..") {
            names.push_back(name);
        }
    }
    closedir(dir);
    return names;
}

void PrepareFolders() {
    Step("state folders");
    // "/bin" has to exist under the root before the links below can be made in it.
    for (const char* dir : {"/tmp/ha", "/var/lib/ha", "/var/run/ha", "/bin"}) {
        Check(quelenv::MakeDirs(quelenv::RootPath(dir)), std::string("created ") + dir);
    }
    // The command steps run host programs through their paths under the root.
    for (const char* tool : {"/bin/echo", "/bin/sh"}) {
        const std::string mapped = quelenv::RootPath(tool);
        // access follows links, so a second run on the same root finds the working link and skips
        // it. A link whose target is gone fails here, and symlink then fails too because the name
        // is taken.
        if (access(mapped.c_str(), X_OK) == 0) {
            continue;
        }
        bool linked = symlink(tool, mapped.c_str()) == 0;
        std::string why = linked ? std::string() : std::string(": ") + strerror(errno);
        Check(linked, std::string("linked ") + tool + " to the host's " + tool + why);
    }
}

void DemoLock() {
    Step("resource lock 0");
    ResourceLockHandle handle = lockResource(HA_LOCK_RESOURCE, 0);
    // Without the lock there is nothing to list, release or take again, so the rest of the step is
    // skipped.
    if (!Check(static_cast<bool>(handle), "lockResource(HA_LOCK_RESOURCE, 0) took the lock")) {
        return;
    }
    std::string locks;
    // Listed while the handle is still held, so that the output shows the folder during the lock.
    for (const std::string& name : ListFolder(quelenv::PlatformPath("locks"))) {
        locks += " " + name;
    }
    std::printf("  lock files in .platform/locks:%s\n", locks.empty() ? " (none)" : locks.c_str());
    handle.reset();
    Check(!handle, "released it");
    ResourceLockHandle again = lockResource(HA_LOCK_RESOURCE, 0);
    Check(static_cast<bool>(again), "took it again after the release");
}

void DemoVariables() {
    Step("key=value state file /tmp/ha/demo_state");
    VariablesInFile vars("/tmp/ha/demo_state");
    Check(vars.setStr("greeting", "hello pair"), "setStr(greeting, \"hello pair\")");
    Check(vars.setBool("ready", true), "setBool(ready, true)");
    std::string greeting = vars.getStr("greeting");
    Check(greeting == "hello pair", "getStr(greeting) gave \"" + greeting + "\"");
    // The default is false, so a true result can only come from the stored value; with a default
    // of true, a lost key would pass as well.
    Check(vars.getBool("ready", false), "getBool(ready, false) gave true");
    std::string missing = vars.getStr("absent");
    Check(missing.empty(), "getStr(absent) gave \"" + missing + "\"");
    ShowFile("/tmp/ha/demo_state");
}

void DemoCommand() {
    Step("command with output copy");
    std::string program = "/bin/echo";
    std::string text = "hello from the demo";
    // The entries point into the strings' own buffers, so the strings must stay alive and
    // unchanged until the call returns. The null pointer ends the list.
    char* argv[] = {&program[0], &text[0], nullptr};
    int status = HACommandExecAndRecordFail(argv);
    Check(status == 0,
          "HACommandExecAndRecordFail(/bin/echo ...) returned " + std::to_string(status));
    std::string output;
    quelenv::ReadFile(quelenv::RootPath("/tmp/ha/cmd_output"), output);
    // echo adds the line feed, hence the "\n" in the comparison.
    Check(output == text + "\n", "/tmp/ha/cmd_output holds the command's output");
    ShowFile("/tmp/ha/cmd_output");
}

void DemoFailingCommand() {
    Step("failing command: its status, and its output in the log");
    std::string program = "/bin/sh";
    std::string option = "-c";
    std::string script = "echo no such space; exit 3";
    char* argv[] = {&program[0], &option[0], &script[0], nullptr};
    int status = HACommandExecAndRecordFail(argv);
    // A wait status carries the exit code in its second byte: exit 3 gives 3 * 256 = 768, not 3.
    Check(status == 3 * 256, "HACommandExecAndRecordFail(/bin/sh -c ...) returned " +
                                 std::to_string(status) + " (exit status 3 as a wait status)");
    std::string log;
    quelenv::ReadFile(quelenv::PlatformPath("ha.log"), log);
    Check(log.find("no such space") != std::string::npos,
          "the node's log holds the command's output");
}

void DemoJson() {
    Step("JSON file /tmp/ha/demo.json");
    Json::Value doc(Json::objectValue);
    doc["node"] = "demo";
    doc["role"] = "active";
    doc["spaces"] = Json::Value(Json::arrayValue);
    doc["spaces"].append("vol1");
    doc["spaces"].append("vol2");
    doc["synced"] = true;
    Check(HAJson2File("/tmp/ha/demo.json", doc) == 1, "HAJson2File wrote it");
    Json::Value back = HAFile2Json("/tmp/ha/demo.json");
    // Compares by value through all levels: the order of the keys in the file does not matter, the
    // order of the "spaces" entries does.
    Check(back == doc, "HAFile2Json read the same document back");
    ShowFile("/tmp/ha/demo.json");
}

void ShowLog() {
    Step("node log .platform/ha.log");
    std::string log;
    // This read only decides whether there is something to show; ShowFile reads the log again by
    // its node path.
    if (!quelenv::ReadFile(quelenv::PlatformPath("ha.log"), log) || log.empty()) {
        std::printf("  (no log lines)\n");
        return;
    }
    ShowFile("/.platform/ha.log");
}

}  // namespace

int main() {
    const std::string root = quelenv::Root();
    // Checked before any step, so nothing is created without a root. The status 2 keeps this case
    // apart from 1, a failed step.
    if (root.empty()) {
        std::fprintf(stderr,
                     "quelha_demo: set QUELHA_ROOT to a fresh folder; every node path is mapped "
                     "into it\n");
        return 2;
    }
    std::printf("node root: %s\n", root.c_str());

    // Must run first: the command steps need the linked programs, and the state and JSON steps
    // write under /tmp/ha. ShowLog comes last so that it prints what all the steps logged.
    PrepareFolders();
    DemoLock();
    DemoVariables();
    DemoCommand();
    DemoFailingCommand();
    DemoJson();
    ShowLog();

    if (failures != 0) {
        std::printf("\nquelha_demo: %d step(s) FAILED\n", failures);
        return 1;
    }
    std::printf("\nquelha_demo: all steps passed\n");
    return 0;
}
