// Test support for the suites that drive Pacemaker: this machine's real command-line tools
// (crm_attribute, crm_resource, cibadmin of Debian's pacemaker-cli-utils) at the package's tool
// paths under the node root, working on a CIB file under the node root that CIB_file names, and
// crmsh run so that it touches nothing of the host.
//
// No daemon is involved: with CIB_file set the tools read and write that file only. The tools
// at the package's paths are wrappers that record their argument vector in ".platform/calls.log"
// (as every fake tool does) and then run the real tool with it.
//
// Where the package's Pacemaker differs from Debian's, the package's tools are stand-ins:
//  - its crm (a crm shell of its own) loads a script and erases the configuration of a live
//    cluster: the stand-in keeps the configured resources in "crm_resources" of node.json;
//  - its crm_resource prints "--list" in the older form that the library reads (" ID\t(agent):"
//    lines, " Master/Slave Set: ID [MEMBER]" and " Clone Set: ID [MEMBER]" with their member
//    lines, "NO resources configured"), where Debian's prints "Full List of Resources:" and
//    "  * ..." lines: the stand-in answers "--list" from "crm_resources" and hands every other
//    call to the real tool.
#pragma once

#include <gtest/gtest.h>
#include <json/json.h>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "node_root.h"

namespace quelha_test {

// The package's bin folder and the host's tools.
constexpr const char* kPackageBin = "/var/packages/Pairvault/target/usr/bin/";
constexpr const char* kHostCrmAttribute = "/usr/sbin/crm_attribute";
constexpr const char* kHostCrmResource = "/usr/sbin/crm_resource";
constexpr const char* kHostCibadmin = "/usr/sbin/cibadmin";
constexpr const char* kHostCrmsh = "/usr/sbin/crm";
// The CIB of the node, below its root.
constexpr const char* kCibNodePath = "/var/lib/pacemaker/cib/cib.xml";

// Runs the program with the arguments (element 0 is the program), its standard output captured
// and its standard error kept, with the environment of the test. The exit status (128 + signal
// when it was killed, -1 when it could not be run).
inline int RunProgram(const std::vector<std::string>& argv, std::string* out = nullptr) {
    int fds[2];
    if (pipe(fds) != 0) {
        return -1;
    }
    const pid_t pid = fork();
    if (pid < 0) {
        close(fds[0]);
        close(fds[1]);
        return -1;
    }
    if (pid == 0) {
        dup2(fds[1], 1);
        close(fds[0]);
        close(fds[1]);
        std::vector<char*> args;
        for (const std::string& a : argv) {
            args.push_back(const_cast<char*>(a.c_str()));
        }
        args.push_back(nullptr);
        execv(args[0], args.data());
        _exit(127);
    }
    close(fds[1]);
    std::string text;
    char chunk[4096];
    ssize_t n;
    while ((n = read(fds[0], chunk, sizeof(chunk))) > 0) {
        text.append(chunk, static_cast<size_t>(n));
    }
    close(fds[0]);
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) {
        return -1;
    }
    if (out != nullptr) {
        *out = text;
    }
    if (WIFSIGNALED(status)) {
        return 128 + WTERMSIG(status);
    }
    return WEXITSTATUS(status);
}

// The real tool at the package's path: a wrapper that records the call and runs the host's tool.
inline void InstallRealPacemakerTool(const NodeRoot& root, const std::string& name,
                                     const std::string& hostPath) {
    root.InstallFakeTool(std::string(kPackageBin) + name, "exec " + hostPath + " \"$@\"");
}

inline void InstallRealPacemakerTools(const NodeRoot& root) {
    InstallRealPacemakerTool(root, "crm_attribute", kHostCrmAttribute);
    InstallRealPacemakerTool(root, "crm_resource", kHostCrmResource);
    InstallRealPacemakerTool(root, "cibadmin", kHostCibadmin);
}

// A fresh CIB (the real "cibadmin --empty") at kCibNodePath with the nodes, each with
// id = uname, as the library's queries name nodes; CIB_file names it for this process and its
// children.
inline void MakeCib(const NodeRoot& root, const std::vector<std::string>& nodes) {
    std::string empty;
    ASSERT_EQ(0, RunProgram({kHostCibadmin, "--empty"}, &empty));
    root.WriteFile(kCibNodePath, empty, 0600);
    ASSERT_EQ(0, setenv("CIB_file", root.Path(kCibNodePath).c_str(), 1));
    for (const std::string& n : nodes) {
        ASSERT_EQ(0, RunProgram({kHostCibadmin, "--create", "--scope", "nodes", "--xml-text",
                                 "<node id=\"" + n + "\" uname=\"" + n + "\"/>"}));
    }
}

// Adds XML to a section of the CIB ("resources", "status", ...) with the real cibadmin.
inline int CibCreate(const std::string& scope, const std::string& xml) {
    return RunProgram({kHostCibadmin, "--create", "--scope", scope, "--xml-text", xml});
}

// The ping clone of the default configuration with its host list.
inline std::string PingCloneXml(const std::string& hostList) {
    return "<clone id=\"PING_SERVER\"><primitive id=\"PING_SERVER_\" class=\"ocf\" "
           "provider=\"quelvane\" type=\"ping\"><instance_attributes "
           "id=\"PING_SERVER_-instance_attributes\"><nvpair "
           "id=\"PING_SERVER_-instance_attributes-host_list\" name=\"host_list\" value=\"" +
           hostList + "\"/></instance_attributes></primitive></clone>";
}

// The transient attribute "ping_server" of a node in the CIB status, as the ping agent keeps it.
inline std::string PingStatusXml(const std::string& node, const std::string& value) {
    return "<node_state id=\"" + node + "\" uname=\"" + node + "\"><transient_attributes id=\"" +
           node + "\"><instance_attributes id=\"status-" + node + "\"><nvpair id=\"status-" + node +
           "-ping_server\" name=\"ping_server\" value=\"" + value +
           "\"/></instance_attributes></transient_attributes></node_state>";
}

// ---- The package's crm and crm_resource --list --------------------------------------------------
// The stand-in of the package's crm (python3, which crmsh brings):
//   crm configure erase     empties "crm_resources"
//   crm -f SCRIPT           loads the "primitive", "ms" and "clone" lines of the script into
//                           "crm_resources" (a primitive that a set holds is listed in the set)
//   crm resource migrate|unmigrate DUMMY_START    exit 0
// Files of ".platform/" steer it: "crm-load-fails" holds how many loads still fail (exit 1,
// nothing loaded), "crm-load-skip" an id that a load leaves out, "crm-<word>-exit" the exit
// status of "crm resource <word>" (migrate, unmigrate).
constexpr const char* kFakeCrmScript = R"PY(
import fcntl, json, os, sys
root = os.environ["QUELHA_ROOT"]
platform = os.path.join(root, ".platform")
state_path = os.path.join(platform, "node.json")

def read(name, default=""):
    try:
        with open(os.path.join(platform, name)) as f:
            return f.read().strip()
    except OSError:
        return default

def change(update):
    os.makedirs(os.path.join(platform, "locks"), exist_ok=True)
    with open(os.path.join(platform, "locks", "node.json.lock"), "a") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        try:
            with open(state_path) as f:
                state = json.load(f)
        except (OSError, ValueError):
            state = {}
        update(state)
        tmp = state_path + ".tmp.crm"
        with open(tmp, "w") as f:
            json.dump(state, f, indent=2)
        os.rename(tmp, state_path)

args = sys.argv[1:]
if args == ["configure", "erase"]:
    change(lambda s: s.__setitem__("crm_resources", []))
    sys.exit(0)
if len(args) == 2 and args[0] == "-f":
    fails = int(read("crm-load-fails", "0") or "0")
    if fails > 0:
        with open(os.path.join(platform, "crm-load-fails"), "w") as f:
            f.write(str(fails - 1))
        sys.exit(1)
    skip = read("crm-load-skip")
    resources, members = [], set()
    with open(args[1]) as f:
        for line in f:
            words = line.split()
            if len(words) >= 3 and words[0] == "primitive":
                resources.append({"id": words[1], "agent": words[2]})
            elif len(words) >= 3 and words[0] in ("ms", "clone"):
                kind = "Master/Slave Set" if words[0] == "ms" else "Clone Set"
                resources.append({"id": words[1], "set": kind, "member": words[2]})
                members.add(words[2])
    loaded = [r for r in resources if r["id"] not in members and
              r["id"] != skip and r.get("member") != skip]
    change(lambda s: s.__setitem__("crm_resources", loaded))
    sys.exit(0)
if len(args) == 3 and args[0] == "resource" and args[1] in ("migrate", "unmigrate"):
    sys.exit(int(read("crm-" + args[1] + "-exit", "0") or "0"))
sys.exit(2)
)PY";

constexpr const char* kFakeCrmResourceListScript = R"PY(
import json, os, sys
root = os.environ["QUELHA_ROOT"]
try:
    with open(os.path.join(root, ".platform", "node.json")) as f:
        resources = json.load(f).get("crm_resources", [])
except (OSError, ValueError):
    resources = []
if not resources:
    print("NO resources configured")
for r in resources:
    if "set" in r:
        print(" %s: %s [%s]" % (r["set"], r["id"], r["member"]))
        print("     Stopped: [ alpha beta ]")
    else:
        print(" %s\t(%s):\tStopped" % (r["id"], r["agent"].replace("ocf:", "ocf::", 1)))
)PY";

inline void InstallPackageCrm(const NodeRoot& root) {
    root.WriteFile("/.platform/fake-crm.py", kFakeCrmScript);
    root.InstallFakeTool(std::string(kPackageBin) + "crm",
                         "exec python3 \"$QUELHA_ROOT/.platform/fake-crm.py\" \"$@\"");
}

// The package's crm_resource: "--list" from node.json, everything else by the real tool.
inline void InstallPackageCrmResource(const NodeRoot& root) {
    root.WriteFile("/.platform/fake-crm_resource-list.py", kFakeCrmResourceListScript);
    root.InstallFakeTool(std::string(kPackageBin) + "crm_resource",
                         "if [ \"$#\" -eq 1 ] && [ \"$1\" = --list ]; then\n"
                         "    exec python3 \"$QUELHA_ROOT/.platform/fake-crm_resource-list.py\"\n"
                         "fi\n"
                         "exec " +
                             std::string(kHostCrmResource) + " \"$@\"");
}

// The resources that the stand-in's crm has configured (their ids as "crm_resource --list" names
// them).
inline std::vector<std::string> ConfiguredResources(const NodeRoot& root) {
    std::vector<std::string> ids;
    const Json::Value state = root.NodeState();
    for (const Json::Value& r : state["crm_resources"]) {
        ids.push_back(r.isMember("member") ? r["member"].asString() : r["id"].asString());
    }
    return ids;
}

// Runs crmsh on the script against the CIB file that CIB_file names, with HOME a folder of the
// node root, in a mount namespace of its own where a folder of the node root lies over crmsh's
// log folder of the host, so that nothing of the host is written. crmsh checks no resource
// agent's metadata (its configuration under HOME says so): the package's agents are not on this
// machine and nothing is put into the host's agent folders. The exit status of crm; its output
// in *out.
inline int RunCrmsh(const NodeRoot& root, const std::string& scriptNodePath,
                    std::string* out = nullptr) {
    root.WriteFile("/home/crmsh/.config/crm/crm.conf",
                   "[core]\ncheck_frequency = never\ncheck_mode = relaxed\n");
    root.MakeDir("/var/log/crmsh");
    const std::string command = "mount --bind \"$1\" /var/log/crmsh && HOME=\"$2\" exec " +
                                std::string(kHostCrmsh) + " -f \"$3\" 2>&1";
    return RunProgram(
        {"/usr/bin/unshare", "--mount", "--propagation", "private", "/bin/sh", "-c", command,
         "crmsh", root.Path("/var/log/crmsh"), root.Path("/home/crmsh"), root.Path(scriptNodePath)},
        out);
}

}  // namespace quelha_test
