// Test support for the suites that drive Pacemaker: this machine's real command-line tools
// (crm_attribute, crm_resource, cibadmin of Debian's pacemaker-cli-utils) at the package's tool
// paths under the node root, working on a CIB file under the node root that CIB_file names, and
// crmsh run so that it touches nothing of the host.
//
// No daemon is involved: with CIB_file set the tools read and write that file only. The tools
// at the package's paths are wrappers that record their argument vector in ".platform/calls.log"
// (as every fake tool does) and then run the real tool with it.
#pragma once

#include <gtest/gtest.h>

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

}  // namespace quelha_test
