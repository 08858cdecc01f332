// Test support for DRBD: the stand-in of DRBD's tools (platform/programs/quelha-drbd) installed
// at both tool paths of a node root, its state ".platform/drbd.json", a run of a tool with its
// output, and the real tools the DRBD code runs (mknod, rm).
#pragma once

#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>

#include <string>
#include <vector>

#include <json/json.h>

#include <quelplatform/qlibc.h>
#include <quelplatform/quelenv.h>

#include "node_root.h"

namespace quelha_test {

constexpr const char* kDrbdadm = "/usr/bin/drbdadm";
constexpr const char* kDrbdsetup = "/usr/bin/drbdsetup";
constexpr const char* kDrbdState = "/.platform/drbd.json";
constexpr const char* kDrbdResourceDir = "/usr/quel/etc/packages/Pairvault/drbd.d";

// Installs the DRBD tools' stand-in at "/usr/bin/drbdadm" and "/usr/bin/drbdsetup" of the root.
inline void InstallDrbdTools(const NodeRoot& root) {
    const std::string found = quelenv::ProgramPath("quelha-drbd");
    ASSERT_FALSE(found.empty()) << "quelha-drbd is not built";
    // The link must lead to the program from wherever it is run.
    char* real = realpath(found.c_str(), nullptr);
    ASSERT_NE(nullptr, real) << found;
    const std::string program = real;
    free(real);
    root.LinkHostTool(kDrbdadm, program);
    root.LinkHostTool(kDrbdsetup, program);
}

// Installs the host's mknod and rm at "/bin/mknod" and "/bin/rm" of the root: each records its
// argument vector in ".platform/calls.log" and runs the real tool with it.
inline void InstallFileTools(const NodeRoot& root) {
    for (const char* tool : {"mknod", "rm"}) {
        const std::string host = access((std::string("/bin/") + tool).c_str(), X_OK) == 0
                                     ? std::string("/bin/") + tool
                                     : std::string("/usr/bin/") + tool;
        root.InstallFakeTool(std::string("/bin/") + tool, "exec " + host + " \"$@\"");
    }
}

inline void SetDrbdState(const NodeRoot& root, const Json::Value& state) {
    Json::StreamWriterBuilder builder;
    root.WriteFile(kDrbdState, Json::writeString(builder, state));
}

inline Json::Value DrbdState(const NodeRoot& root) {
    Json::Value state;
    Json::CharReaderBuilder builder;
    std::string errors;
    const std::string text = root.Exists(kDrbdState) ? root.ReadFile(kDrbdState) : "{}";
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    reader->parse(text.data(), text.data() + text.size(), &state, &errors);
    return state;
}

// A resource that is up in the state, with its role, connection and disk states.
inline Json::Value UpResource(int minor, const char* role = "Primary",
                              const char* peer = "Secondary", const char* cstate = "Connected",
                              const char* disk = "UpToDate", const char* pdsk = "UpToDate") {
    Json::Value r(Json::objectValue);
    r["up"] = true;
    r["minor"] = minor;
    r["role"] = role;
    r["peer"] = peer;
    r["cstate"] = cstate;
    r["disk"] = disk;
    r["pdsk"] = pdsk;
    return r;
}

struct ToolRun {
    int status = -1;  // the raw wait status
    std::string out;  // standard output
};

// Runs a program of the node (its node path first) and collects its standard output.
inline ToolRun RunNodeTool(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const std::string& a : args) {
        argv.push_back(const_cast<char*>(a.c_str()));
    }
    argv.push_back(nullptr);
    ToolRun run;
    FILE* pipe = QLIBCPopenv(args[0].c_str(), "r", argv.data());
    if (pipe == nullptr) {
        return run;
    }
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0) {
        run.out.append(buffer, n);
    }
    run.status = QLIBCPclose(pipe);
    return run;
}

inline int ExitStatus(const ToolRun& run) {
    return WIFEXITED(run.status) ? WEXITSTATUS(run.status) : -1;
}

}  // namespace quelha_test
