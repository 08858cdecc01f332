// Test support: a fresh node root for each test, platform state, fake tools, and readers of the
// node's log and of the calls log of the fake tools.
#pragma once

#include <gtest/gtest.h>
#include <json/json.h>

#include <time.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace quelha_test {

// A node root in a fresh folder under the system's temporary folder. While it is the current
// root (Activate), QUELHA_ROOT names it; the destructor removes the folder unless
// QUELHA_KEEP_ROOTS is set.
class NodeRoot {
  public:
    explicit NodeRoot(const std::string& name = "node");
    ~NodeRoot();
    NodeRoot(const NodeRoot&) = delete;
    NodeRoot& operator=(const NodeRoot&) = delete;

    const std::string& dir() const { return dir_; }
    const std::string& name() const { return name_; }

    // Makes this root the current one (sets QUELHA_ROOT).
    void Activate() const;

    // The mapped form of an absolute node path.
    std::string Path(const std::string& nodePath) const;

    void WriteFile(const std::string& nodePath, const std::string& content,
                   unsigned mode = 0644) const;
    std::string ReadFile(const std::string& nodePath) const;
    bool Exists(const std::string& nodePath) const;
    void MakeDir(const std::string& nodePath) const;
    void Remove(const std::string& nodePath) const;
    // Names in the folder (without "." and ".."), sorted; none when it cannot be read.
    std::vector<std::string> Entries(const std::string& nodePath) const;

    // Messages that have come into this node's inbox (".platform/inbox/msg-*", without their
    // ".meta" companions and temporary files), sorted, which is the order they were sent in.
    std::vector<std::string> InboxMessages() const;

    // Platform state: ".platform/node.json" as a whole, or one member changed.
    Json::Value NodeState() const;
    void SetNodeState(const Json::Value& state) const;
    void SetNodeField(const std::string& member, const Json::Value& value) const;
    void SetNodeField(const std::string& node, const std::string& member,
                      const Json::Value& value) const;

    // Names another root as this node's peer (".platform/hacore.conf").
    void SetPeer(const NodeRoot& peer) const;

    // Installs a fake tool at the node path: a shell script that appends its argument vector to
    // ".platform/calls.log" and then runs the given body (which may use "$@").
    void InstallFakeTool(const std::string& nodePath, const std::string& body = "exit 0") const;
    // Makes a host program available at the same path under the root (a symbolic link).
    void LinkHostTool(const std::string& nodePath, const std::string& hostPath = "") const;

    // Lines of ".platform/ha.log".
    std::vector<std::string> LogLines() const;
    // True when a log line contains the text.
    bool LogContains(const std::string& text) const;
    void ClearLog() const;

    // Calls recorded by fake tools: each the tool's node path followed by its arguments.
    std::vector<std::vector<std::string>> Calls() const;

  private:
    std::string name_;
    std::string dir_;
};

// The folder below a test's node root where the sanitizers of the processes the test starts
// write their reports ("asan.<pid>", "ubsan.<pid>").
extern const char* const kSanitizerReportDir;

// What shows that a child of a test ended badly, in the node root: each sanitizer report of
// kSanitizerReportDir (with its first lines) and each line of the receiver's journal
// (".platform/received.log") for a handler that a signal ended ("... signal=<n>") or a handling
// process that died ("<name> - crashed ..."). None when all is well.
std::vector<std::string> ChildFailures(const NodeRoot& root);

// The processes other than this one whose environment names the node root (QUELHA_ROOT).
std::vector<pid_t> ProcessesOfRoot(const std::string& root);

// Ends (SIGKILL) every process of ProcessesOfRoot but those `spare` keeps. Processes may start one
// another while they are ended, so the sweep repeats until none is left (a zombie of this process
// is reaped), for about a second at most. False when some would not end.
bool EndProcessesOfRoot(const std::string& root,
                        const std::function<bool(pid_t)>& spare = std::function<bool(pid_t)>());

// GoogleTest fixture: a fresh node root per test, made current, with a small time scale so that
// the specified waits pass in milliseconds.
//
// The processes the test starts write their sanitizer reports below the node root: SetUp adds
// log_path (kSanitizerReportDir) to ASAN_OPTIONS and UBSAN_OPTIONS, keeping the options the test
// process was given, and abort_on_error=1 to UBSAN_OPTIONS unless they set it (GCC's runtime
// writes those reports to standard error all the same: the child's end by SIGABRT shows them).
// TearDown fails the test for every ChildFailures of the node root and of the peer's, and gives
// the options back.
class NodeRootTest : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    // Creates a second root that names this one as its peer and is named as this one's peer.
    NodeRoot& AddPeer();

    NodeRoot& node() { return *node_; }
    NodeRoot& peer() { return *peer_; }

    // Time scale used by the fixture (QUELHA_TIME_SCALE).
    static constexpr double kTimeScale = 0.01;

  private:
    std::unique_ptr<NodeRoot> node_;
    std::unique_ptr<NodeRoot> peer_;
    // The sanitizer options the test process was given (unset: no value).
    std::unique_ptr<std::string> asanOptions_;
    std::unique_ptr<std::string> ubsanOptions_;
};

// Sets the access and modification times of a node file (a failure fails the test).
void SetTimes(const NodeRoot& root, const std::string& path, time_t when);

// Runs a function in a forked child and returns its exit status (or -1 when it was killed).
int RunInChild(const std::function<int()>& body);

}  // namespace quelha_test
