// The end of a node's processes on a recorded reboot (stand-in): what a reboot does to the
// processes that asked for it. The processes of the node that this machine can tell apart are
// the caller and the processes below it (found through the parent ids of "/proc/<pid>/stat");
// the test process, the harness and the receivers of the nodes are not among them.
#include <dirent.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/types.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include <quelplatform/quelenv.h>

#include "services/services_internal.h"

namespace {

// The parent id of a process, from the field after the command name of its "stat" line; -1
// when it cannot be read.
pid_t ParentOf(const std::string& pidText) {
    std::string text;
    if (quelenv::ReadFileBounded("/proc/" + pidText + "/stat", text, 4096) !=
        quelenv::ReadResult::kRead) {
        return -1;
    }
    const size_t close = text.rfind(')');
    if (close == std::string::npos || close + 4 >= text.size()) {
        return -1;
    }
    // ") S 1234 ...": the state, then the parent id.
    const char* start = text.c_str() + close + 4;
    char* end = nullptr;
    long parent = strtol(start, &end, 10);
    if (end == start || parent < 0) {
        return -1;
    }
    return static_cast<pid_t>(parent);
}

// Every process below the given one.
std::vector<pid_t> Descendants(pid_t top) {
    std::multimap<pid_t, pid_t> children;
    DIR* proc = opendir("/proc");
    if (proc != nullptr) {
        while (struct dirent* entry = readdir(proc)) {
            char* end = nullptr;
            long pid = strtol(entry->d_name, &end, 10);
            if (end == entry->d_name || *end != '\0' || pid <= 0) {
                continue;
            }
            pid_t parent = ParentOf(entry->d_name);
            if (parent > 0) {
                children.emplace(parent, static_cast<pid_t>(pid));
            }
        }
        closedir(proc);
    }
    std::vector<pid_t> found;
    std::vector<pid_t> pending = {top};
    while (!pending.empty()) {
        pid_t current = pending.back();
        pending.pop_back();
        auto range = children.equal_range(current);
        for (auto it = range.first; it != range.second; ++it) {
            found.push_back(it->second);
            pending.push_back(it->second);
        }
    }
    return found;
}

}  // namespace

namespace services_internal {

bool RebootEndsProcesses() {
    Json::Value state;
    bool ends = false;
    return LoadState("power.json", state) &&
           OptionalBool(state, "reboot_ends_processes", false, ends) && ends;
}

[[noreturn]] void EndNodeProcesses() {
    const pid_t self = getpid();
    for (pid_t pid : Descendants(self)) {
        kill(pid, SIGKILL);
    }
    kill(self, SIGKILL);
    _exit(137);
}

}  // namespace services_internal
