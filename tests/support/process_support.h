// Test support for tests that need other processes or look at this one's descriptors: a forked
// child that talks with the test through a pipe each way, a child that holds something until it
// is told to stop, children that run at the same time, and counts of the descriptors this
// process holds open.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace quelha_test {

// A forked helper process with a pipe each way: the test sends it bytes, it answers with bytes.
// The destructor kills a child that is still running and reaps it.
class PipedChild {
  public:
    // body(in, out) runs in the child, which then ends with _exit(0).
    explicit PipedChild(const std::function<void(int, int)>& body);
    ~PipedChild();
    PipedChild(const PipedChild&) = delete;
    PipedChild& operator=(const PipedChild&) = delete;

    // Sends one byte to the child (a failure fails the test).
    void Send(char c);
    // The next byte from the child, 0 when it closed its end.
    char Receive();
    // Waits for the child to end; its exit status, -1 when it was killed.
    int Wait();

    // The child's side: one byte to the test (the child ends with status 2 when it cannot be
    // written), and the next byte from it (0 when the test closed its end).
    static void Put(int fd, char c);
    static char Get(int fd);

  private:
    pid_t pid_ = -1;
    int out_ = -1;
    int in_ = -1;
};

// A child process that holds something until it is told to stop. The child runs `take`, reports
// through a pipe whether it succeeded, waits for a byte on a second pipe, runs `release` and exits.
class Holder {
  public:
    Holder(std::function<bool()> take, std::function<void()> release)
        : child_([take, release](int in, int out) {
              PipedChild::Put(out, take() ? 1 : 0);
              PipedChild::Get(in);
              release();
          }) {
        held_ = child_.Receive() == 1;
    }
    ~Holder() { Stop(); }

    bool held() const { return held_; }

    void Stop() {
        if (stopped_) {
            return;
        }
        stopped_ = true;
        child_.Send('x');
        child_.Wait();
    }

  private:
    PipedChild child_;
    bool held_ = false;
    bool stopped_ = false;
};

// Runs body(0) .. body(count - 1) in count forked children at the same time, each ending with
// _exit of what its body returns, and waits for all of them. Their exit statuses in that order:
// -1 for a child that was killed, or that could not be started or waited for (which also fails
// the test).
std::vector<int> RunConcurrently(int count, const std::function<int(int)>& body);

// How a run of one of this program's own test cases went: its exit status (-1 when it was
// killed or could not be started) and what it printed.
struct OwnCaseRun {
    int status = -1;
    std::string output;
};

// Runs one test case of this test program, "Suite.Name" (a disabled one too), in a process of its
// own: so a test can see that a case fails, and how, while its own run stays green. The case's
// node roots go into tmpDir (its TMPDIR), its standard output and error into outputPath; env
// changes its environment (an empty value unsets the variable); with uid >= 0 it runs as that
// user (and group).
OwnCaseRun RunOwnTestCase(const std::string& name, const std::string& tmpDir,
                          const std::string& outputPath,
                          const std::vector<std::pair<std::string, std::string>>& env = {},
                          int uid = -1);

// Descriptors of this process open on the file (compared by device and inode); 0 when the file
// does not exist, -1 when the descriptors cannot be listed.
int CountOpen(const std::string& mappedPath);

// All descriptors open in this process, the one that lists them included; -1 when they cannot be
// listed.
int CountOpenDescriptors();

}  // namespace quelha_test
