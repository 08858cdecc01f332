// Test support for the suites that drive the resource migration and the waits on the cluster
// manager: a watcher process that changes the cluster manager's view (".platform/node.json") or
// another file of the node while the code under test polls it, and a stand-in lsyncd process
// that takes the commands of the file-sync control channel.
#pragma once

#include <gtest/gtest.h>
#include <json/json.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <quelplatform/quelenv.h>

#include "node_root.h"

namespace quelha_test {

// One change of the watcher: once the node's log holds `count` lines that contain `text`
// (count 0: at once), it waits `delay` seconds of the time seam (so that the change lands in the
// middle of the pause that follows the line, not in a race with the check after it) and applies
// `change` to the node state, or runs `action` when it is set.
struct WatchStep {
    WatchStep(std::string text_, int count_, double delay_,
              std::function<void(Json::Value&)> change_)
        : text(std::move(text_)), count(count_), delay(delay_), change(std::move(change_)) {}
    WatchStep(std::string text_, int count_, double delay_, std::nullptr_t,
              std::function<void()> action_)
        : text(std::move(text_)), count(count_), delay(delay_), action(std::move(action_)) {}

    std::string text;
    int count = 0;
    double delay = 0;
    std::function<void(Json::Value&)> change;
    std::function<void()> action;
};

// A forked process that takes its steps one after the other, watching the node's log every
// millisecond; node.json is replaced whole (temporary file and rename), so that a reader never
// sees half of it. The destructor ends the process (SIGKILL) when it has not ended.
class NodeStateWatcher {
  public:
    NodeStateWatcher(const NodeRoot& root, std::vector<WatchStep> steps) {
        pid_ = fork();
        if (pid_ == 0) {
            Run(root, steps);
            _exit(0);
        }
    }
    ~NodeStateWatcher() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    NodeStateWatcher(const NodeStateWatcher&) = delete;
    NodeStateWatcher& operator=(const NodeStateWatcher&) = delete;

    // Waits (up to a minute) for the watcher to have taken all its steps; true when it has.
    bool Done() {
        for (int i = 0; i < 60000 && pid_ > 0; ++i) {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return WIFEXITED(status) && WEXITSTATUS(status) == 0;
            }
            usleep(1000);
        }
        return pid_ < 0;
    }

  private:
    static int Count(const NodeRoot& root, const std::string& text) {
        int n = 0;
        for (const std::string& line : root.LogLines()) {
            n += line.find(text) != std::string::npos ? 1 : 0;
        }
        return n;
    }

    static void Run(const NodeRoot& root, const std::vector<WatchStep>& steps) {
        for (const WatchStep& step : steps) {
            // At most two minutes for a step.
            for (int i = 0; i < 120000 && Count(root, step.text) < step.count; ++i) {
                usleep(1000);
            }
            if (Count(root, step.text) < step.count) {
                _exit(1);
            }
            quelenv::Sleep(step.delay);
            if (step.action) {
                step.action();
                continue;
            }
            Json::Value state = root.NodeState();
            step.change(state);
            Json::StreamWriterBuilder builder;
            if (!quelenv::WriteFileAtomic(root.Path("/.platform/node.json"),
                                          Json::writeString(builder, state))) {
                _exit(2);
            }
        }
    }

    pid_t pid_ = -1;
};

// Changes of the cluster manager's view at given lines of the code under test, with no timing
// at all: the HA core stand-in takes each step into node.json at the first query after the
// node's log holds `count` lines that contain `after` (".platform/node.script.json"). A step
// sets members of node records ("nodes": node -> members) and writes node files whole ("files":
// node path -> content).
struct ScriptStep {
    std::string after;
    int count = 0;
    Json::Value nodes = Json::Value(Json::objectValue);
    Json::Value files = Json::Value(Json::objectValue);
};

class NodeStateScript {
  public:
    NodeStateScript(const NodeRoot& root, const std::vector<ScriptStep>& steps) : root_(root) {
        Json::Value script(Json::objectValue);
        Json::Value& list = script["steps"] = Json::Value(Json::arrayValue);
        for (const ScriptStep& step : steps) {
            Json::Value s(Json::objectValue);
            s["after"] = step.after;
            s["count"] = step.count;
            s["nodes"] = step.nodes;
            s["files"] = step.files;
            list.append(s);
        }
        Json::StreamWriterBuilder builder;
        root_.WriteFile(kScript, Json::writeString(builder, script));
    }
    ~NodeStateScript() { root_.Remove(kScript); }
    NodeStateScript(const NodeStateScript&) = delete;
    NodeStateScript& operator=(const NodeStateScript&) = delete;

    // Whether every step was taken.
    bool Done() const { return !root_.Exists(kScript); }

  private:
    static constexpr const char* kScript = "/.platform/node.script.json";
    const NodeRoot& root_;
};

// A script step that sets the resources running on a node.
inline ScriptStep ResourcesAfter(const std::string& after, int count, const std::string& node,
                                 const std::vector<std::string>& ids) {
    ScriptStep step;
    step.after = after;
    step.count = count;
    Json::Value list(Json::arrayValue);
    for (const std::string& id : ids) {
        list.append(id);
    }
    step.nodes[node]["resources"] = list;
    return step;
}

// A script step that sets the status of a node.
inline ScriptStep StatusAfter(const std::string& after, int count, const std::string& node,
                              int status) {
    ScriptStep step;
    step.after = after;
    step.count = count;
    step.nodes[node]["status"] = status;
    return step;
}

// Changes of the node state for the watcher.
inline std::function<void(Json::Value&)> SetResources(const std::string& node,
                                                      std::vector<std::string> ids) {
    return [node, ids](Json::Value& state) {
        Json::Value list(Json::arrayValue);
        for (const std::string& id : ids) {
            list.append(id);
        }
        state["nodes"][node]["resources"] = list;
    };
}

inline std::function<void(Json::Value&)> SetStatus(const std::string& node, int status) {
    return [node, status](Json::Value& state) { state["nodes"][node]["status"] = status; };
}

// A stand-in of one lsyncd process: a child whose pid is in the process's pid file, with the
// command FIFO "/var/run/ha/lsyncd.fifoCmd.<pid>" (open for reading) and the data FIFO
// "/var/run/ha/lsyncd.fifoData.<pid>"; every command byte it reads is appended to
// ".platform/lsyncd-<name>.commands" as a decimal number and a line feed.
class FakeLsyncd {
  public:
    FakeLsyncd(const NodeRoot& root, const std::string& pidFile, const std::string& name) {
        root.MakeDir("/var/run/ha");
        int ready[2];
        if (pipe(ready) != 0) {
            ADD_FAILURE() << "pipe";
            return;
        }
        pid_ = fork();
        if (pid_ == 0) {
            close(ready[0]);
            const std::string pid = std::to_string(getpid());
            const std::string command = root.Path("/var/run/ha/lsyncd.fifoCmd." + pid);
            const std::string data = root.Path("/var/run/ha/lsyncd.fifoData." + pid);
            if (mkfifo(command.c_str(), 0600) != 0 || mkfifo(data.c_str(), 0600) != 0) {
                _exit(1);
            }
            const int in = open(command.c_str(), O_RDONLY | O_NONBLOCK);
            if (in < 0) {
                _exit(1);
            }
            root.WriteFile(pidFile, pid + "\n");
            if (write(ready[1], "r", 1) != 1) {
                _exit(1);
            }
            close(ready[1]);
            const std::string record = root.Path("/.platform/lsyncd-" + name + ".commands");
            for (;;) {
                unsigned char byte;
                const ssize_t n = read(in, &byte, 1);
                if (n == 1) {
                    const std::string line = std::to_string(byte) + "\n";
                    const int out = open(record.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
                    if (out >= 0) {
                        (void)!write(out, line.data(), line.size());
                        close(out);
                    }
                    continue;
                }
                usleep(1000);
            }
        }
        close(ready[1]);
        char c = 0;
        if (read(ready[0], &c, 1) != 1) {
            ADD_FAILURE() << "the lsyncd stand-in did not start";
        }
        close(ready[0]);
    }
    ~FakeLsyncd() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    FakeLsyncd(const FakeLsyncd&) = delete;
    FakeLsyncd& operator=(const FakeLsyncd&) = delete;

  private:
    pid_t pid_ = -1;
};

}  // namespace quelha_test
