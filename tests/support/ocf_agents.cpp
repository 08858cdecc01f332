/*
 * Copies the agent files from a source folder fixed at compile time into a node root.
 * InstallQuelvaneAgents pairs each name with a mode, then reads, writes and chmods one file at a
 * time. A failure stops the loop, leaving the files already copied in place.
 */
#include "ocf_agents.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#ifndef QUELHA_OCF_AGENT_SOURCE_DIR
#error "QUELHA_OCF_AGENT_SOURCE_DIR names the folder of the stand-in agents"
#endif

namespace quelha_test {

namespace {

// The largest agent file copied.
const std::streamsize kMaxAgentSize = 1 << 20;

bool ReadSource(const std::string& path, std::string* text) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return false;
    }
    std::ostringstream out;
    char chunk[4096];
    std::streamsize total = 0;
    // A short last chunk fails the read but still has a count: 5000 bytes come as 4096, then 904,
    // then 0, which ends the loop.
    while (in.read(chunk, sizeof(chunk)) || in.gcount() > 0) {
        total += in.gcount();
        // Exactly 1048576 bytes still pass; one more returns false with *text untouched.
        if (total > kMaxAgentSize) {
            return false;
        }
        out.write(chunk, in.gcount());
    }
    *text = out.str();
    return true;
}

}  // namespace

const std::vector<std::string>& QuelvaneAgents() {
    static const std::vector<std::string> agents = {"Dummy",   "ocf_wrapper_serv", "ocf_wrapper_fs",
                                                    "IPaddr2", "Confsync",         "Infoset",
                                                    "drbd",    "Checkpoint_last",  "ping"};
    return agents;
}

std::string QuelvaneAgentSourceDir() {
    return QUELHA_OCF_AGENT_SOURCE_DIR;
}

bool InstallQuelvaneAgents(const NodeRoot& root) {
    std::vector<std::pair<std::string, unsigned>> files;
    for (const std::string& agent : QuelvaneAgents()) {
        files.emplace_back(agent, 0755);
    }
    // Added here because QuelvaneAgents() lists only agents, and the shared file takes another
    // mode.
    files.emplace_back(kQuelvaneShared, 0644);
    for (const auto& file : files) {
        std::string text;
        const std::string source = QuelvaneAgentSourceDir() + "/" + file.first;
        if (!ReadSource(source, &text)) {
            // ADD_FAILURE records the failure without leaving the function, so false tells the
            // caller to stop.
            ADD_FAILURE() << "cannot read the agent file " << source;
            return false;
        }
        const std::string target = std::string(kQuelvaneAgentDir) + "/" + file.first;
        root.WriteFile(target, text, file.second);
        // The mode asked for, whatever the process's umask took from it.
        if (chmod(root.Path(target).c_str(), file.second) != 0) {
            ADD_FAILURE() << "cannot set the mode of " << root.Path(target);
            return false;
        }
    }
    return true;
}

}  // namespace quelha_test
