// Resource locks, file locks and locked key=value state files.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <quelha/util.h>
#include <quelha/variables_in_file.h>
#include <quelplatform/quelenv.h>

#include "node_root.h"
#include "process_support.h"

using QUEL::HA::Lib::Util::HALockByFile;
using QUEL::HA::Lib::Util::lockFile;
using QUEL::HA::Lib::Util::lockResource;
using QUEL::HA::Lib::Util::VariablesInFile;
using quelha_test::NodeRootTest;
using quelha_test::PipedChild;
using quelha_test::RunInChild;

namespace {

// A bare number cast to the lock type. The tests rely on its lock being separate from that of type
// 4.
const HA_RESOURCE_LOCK_TYPE kType3 = static_cast<HA_RESOURCE_LOCK_TYPE>(3);

// A child process that holds something until it is told to stop. The child runs `take`, reports
// through a pipe whether it succeeded, waits for a byte on a second pipe, runs `release` and exits.
class Holder {
  public:
    // Both functions run in the child, on the child's copies of whatever they captured by
    // reference. The lock is therefore owned there and the parent's variables do not change.
    Holder(std::function<bool()> take, std::function<void()> release)
        : child_([take, release](int in, int out) {
              PipedChild::Put(out, take() ? 1 : 0);
              // The child blocks here, holding what it took, until Stop() sends a byte.
              PipedChild::Get(in);
              release();
          }) {
        // Receiving waits for the child's report, so the lock is already taken or refused when the
        // constructor returns. Tests check held() before relying on it.
        held_ = child_.Receive() == 1;
    }
    ~Holder() { Stop(); }

    bool held() const { return held_; }

    // Sends the byte and waits for the child to exit, so the release has finished when this
    // returns. A second call does nothing, which lets a test stop the holder early and leave the
    // destructor to run as usual.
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

// Whether another process can take the resource lock at once.
bool OtherProcessGetsResourceLock(HA_RESOURCE_LOCK_TYPE type) {
    // The probe runs in a process of its own and keeps nothing: whatever lock it gets is gone when
    // that process ends. A wait of 0 makes it answer at once.
    return RunInChild([type] { return lockResource(type, 0) ? 0 : 1; }) == 0;
}

class ResourceLockTest : public NodeRootTest {};

TEST_F(ResourceLockTest, HandleHoldsTheLockUntilItIsDestroyed) {
    {
        auto handle = lockResource(kType3, 0);
        ASSERT_TRUE(handle);
        EXPECT_FALSE(OtherProcessGetsResourceLock(kType3));
        // Types do not block each other: 4 is free while 3 is held.
        EXPECT_TRUE(OtherProcessGetsResourceLock(static_cast<HA_RESOURCE_LOCK_TYPE>(4)));
    }
    EXPECT_TRUE(OtherProcessGetsResourceLock(kType3));
}

TEST_F(ResourceLockTest, WaitZeroFailsAtOnceWhileAnotherProcessHoldsIt) {
    // A coarser time scale: the bound of this check must survive a loaded machine.
    setenv("QUELHA_TIME_SCALE", "0.1", 1);
    // This handle is filled only in the holder's process. Here it stays empty, so the later
    // attempt in this process competes with a lock it does not own.
    QUEL::HA::Lib::Util::ResourceLockHandle held;
    Holder holder([&] { return static_cast<bool>(held = lockResource(HA_LOCK_RESOURCE, 0)); },
                  [&] { held.reset(); });
    ASSERT_TRUE(holder.held());

    double start = quelenv::MonotonicNow();
    EXPECT_FALSE(lockResource(HA_LOCK_RESOURCE, 0));
    // The bound is in scaled seconds: at 0.1 it allows about 0.05 s of real time.
    EXPECT_LT(quelenv::MonotonicNow() - start, 0.5);

    holder.Stop();
    // Stop() has waited for the holder to exit, so no retry is needed before this attempt.
    EXPECT_TRUE(lockResource(HA_LOCK_RESOURCE, 0));
}

TEST_F(ResourceLockTest, TimedWaitWaitsItsTimeBeforeGivingUp) {
    // A coarser time scale: the bound of this check must survive a loaded machine.
    setenv("QUELHA_TIME_SCALE", "0.1", 1);
    QUEL::HA::Lib::Util::ResourceLockHandle held;
    Holder holder([&] { return static_cast<bool>(held = lockResource(kType3, 0)); },
                  [&] { held.reset(); });
    ASSERT_TRUE(holder.held());

    double start = quelenv::MonotonicNow();
    EXPECT_FALSE(lockResource(kType3, 2));
    double waited = quelenv::MonotonicNow() - start;
    // The wait may not end early, and the upper bound leaves one scaled second for the last retry
    // and scheduling. Two scaled seconds take about 0.2 s of real time.
    EXPECT_GE(waited, 2.0);
    EXPECT_LT(waited, 3.0);
}

TEST_F(ResourceLockTest, TimedWaitSucceedsWhenTheHolderLetsGoInTime) {
    QUEL::HA::Lib::Util::ResourceLockHandle held;
    Holder holder([&] { return static_cast<bool>(held = lockResource(kType3, 0)); },
                  [&] {
                      // The delay starts when Stop() sends its byte, so the lock stays held for a
                      // while after the waiter has begun.
                      quelenv::Sleep(1);
                      held.reset();
                  });
    ASSERT_TRUE(holder.held());
    // Let the holder go, then wait for up to 10 s: the lock comes free after about 1 s.
    pid_t waiter = fork();
    if (waiter == 0) {
        // _exit skips the destructors, so the forked copy of holder does not send a stop byte or
        // wait for a child that is not its own.
        _exit(lockResource(kType3, 10) ? 0 : 1);
    }
    // This must come after the fork, because it blocks until the holder has slept, released and
    // exited. In the other order the waiter would find the lock free and test no waiting.
    holder.Stop();
    int status = 0;
    waitpid(waiter, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST_F(ResourceLockTest, LockTakenBeforeAForkPassesToTheChild) {
    // The lock has to be taken before the fork so that the child inherits the same open file
    // rather than opening it anew.
    auto handle = lockResource(HA_LOCK_RESOURCE, 10);
    ASSERT_TRUE(handle);
    int go[2];
    ASSERT_EQ(0, pipe(go));
    // Output still buffered at the fork would exist in both processes and could be written twice.
    fflush(nullptr);
    pid_t child = fork();
    if (child == 0) {
        // With its own copy of the write end closed, the child's read also returns if the parent
        // goes away, with 0 bytes, and the child then releases the lock instead of hanging.
        close(go[1]);
        char c;
        if (read(go[0], &c, 1) < 0) {
            _exit(2);
        }
        handle.reset();  // the child's release ends the lock
        _exit(0);
    }
    close(go[0]);
    // The requesting process hands the lock over: it drops its handle without releasing the lock.
    FILE* mine = handle.release();
    fclose(mine);
    // The child is still blocked in its read, so its inherited copy is what keeps the lock. A lock
    // tied to the open file, as with flock, outlives the parent's fclose.
    EXPECT_FALSE(OtherProcessGetsResourceLock(HA_LOCK_RESOURCE));

    char c = 'x';
    ASSERT_EQ(1, write(go[1], &c, 1));
    close(go[1]);
    int status;
    // The child must have exited before the next check, or the probe could run ahead of the
    // release.
    waitpid(child, &status, 0);
    EXPECT_TRUE(OtherProcessGetsResourceLock(HA_LOCK_RESOURCE));
}

class LockFileTest : public NodeRootTest {};

TEST_F(LockFileTest, CreatesAMissingFileReadableByItsOwnerOnly) {
    // The open flags do not include O_CREAT; a missing file is created by lockFile itself.
    int fd = lockFile("/var/run/ha/some.lock", O_RDWR, LOCK_EX);
    ASSERT_GE(fd, 0);
    struct stat st;
    ASSERT_EQ(0, stat(node().Path("/var/run/ha/some.lock").c_str(), &st));
    EXPECT_EQ(0600u, st.st_mode & 0777);

    // Another process cannot take the same lock without waiting.
    EXPECT_EQ(1, RunInChild([] {
                  // LOCK_NB turns waiting into failure. The child opens the file for itself, so
                  // its request conflicts with the lock held through fd.
                  return lockFile("/var/run/ha/some.lock", O_RDONLY, LOCK_EX | LOCK_NB) < 0 ? 1 : 0;
              }));
    // The warning was logged in the child, and is read here from the node's log that both
    // processes share.
    EXPECT_TRUE(node().LogContains("[HA-WARN] util/util:"));
    EXPECT_TRUE(node().LogContains("Failed to lock /var/run/ha/some.lock: "));
    // Closing the descriptor is the release; no separate unlock is made.
    close(fd);
    EXPECT_EQ(0, RunInChild([] {
                  int other = lockFile("/var/run/ha/some.lock", O_RDONLY, LOCK_EX | LOCK_NB);
                  return other >= 0 ? 0 : 1;
              }));
}

TEST_F(LockFileTest, OpenFailureGivesMinusOneWithAWarning) {
    // Only the folder is missing here: lockFile creates a file but not the folders leading to it.
    EXPECT_EQ(-1, lockFile("/no/such/dir/x.lock", O_RDWR, LOCK_EX));
    EXPECT_TRUE(
        node().LogContains("Failed to open /no/such/dir/x.lock: No such file or directory"));
}

class VariablesInFileTest : public NodeRootTest {
  protected:
    const std::string path_ = "/tmp/ha/state.conf";
};

TEST_F(VariablesInFileTest, StringsAndBooleansRoundTrip) {
    VariablesInFile vars(path_);
    // The constructor alone creates the file, before a value is set.
    EXPECT_TRUE(node().Exists(path_));
    EXPECT_TRUE(vars.setStr("name", "node A"));
    EXPECT_TRUE(vars.setBool("flag", true));
    EXPECT_TRUE(vars.setBool("other", false));

    EXPECT_EQ("node A", vars.getStr("name"));
    EXPECT_TRUE(vars.getBool("flag", false));
    EXPECT_FALSE(vars.getBool("other", true));
    // A missing key and an empty value both read as "", so getStr cannot tell them apart.
    EXPECT_EQ("", vars.getStr("missing"));
    // Booleans are stored as plain text, so the two kinds of getters can read the same key.
    EXPECT_EQ("true", vars.getStr("flag"));

    // Another object on the same file reads what this one wrote.
    VariablesInFile again(path_);
    EXPECT_EQ("node A", again.getStr("name"));
}

TEST_F(VariablesInFileTest, OnlyTheExactTextTrueIsTrue) {
    VariablesInFile vars(path_);
    struct Case {
        std::string stored;
        bool withDefaultFalse;
        bool withDefaultTrue;
    };
    // The default counts only when nothing is stored. A value such as "yes" is false even with a
    // default of true, because it is neither empty nor exactly "true".
    const std::vector<Case> cases = {
        {"true", true, true}, {"TRUE", false, false},  {"yes", false, false},
        {"1", false, false},  {"truex", false, false}, {"false", false, false},
        {"", false, true},  // an empty value reads as nothing: the default
    };
    for (const auto& c : cases) {
        // The same key is used each round, so this also relies on setStr replacing the old value
        // rather than adding a second one.
        ASSERT_TRUE(vars.setStr("k", c.stored));
        EXPECT_EQ(c.withDefaultFalse, vars.getBool("k", false)) << c.stored;
        EXPECT_EQ(c.withDefaultTrue, vars.getBool("k", true)) << c.stored;
    }
    EXPECT_TRUE(vars.getBool("missing", true));
    EXPECT_FALSE(vars.getBool("missing", false));
}

TEST_F(VariablesInFileTest, LongValuesAreCutTo255Characters) {
    VariablesInFile vars(path_);
    // The call reports success although 45 of the 300 characters will not come back, so callers
    // with long values get no sign of the cut.
    ASSERT_TRUE(vars.setStr("long", std::string(300, 'v')));
    EXPECT_EQ(std::string(255, 'v'), vars.getStr("long"));
}

TEST_F(VariablesInFileTest, RemoveAndClear) {
    VariablesInFile vars(path_);
    ASSERT_TRUE(vars.setStr("a", "1"));
    ASSERT_TRUE(vars.setStr("b", "2"));
    EXPECT_TRUE(vars.remove("a"));
    // Removing a key that is not there succeeds: what is reported is that the key is absent
    // afterwards.
    EXPECT_TRUE(vars.remove("never-there"));
    EXPECT_EQ("", vars.getStr("a"));
    EXPECT_EQ("2", vars.getStr("b"));

    // Clearing empties the file but keeps it in place.
    vars.clear();
    EXPECT_TRUE(node().Exists(path_));
    EXPECT_EQ("", node().ReadFile(path_));
    EXPECT_EQ("", vars.getStr("b"));
}

TEST_F(VariablesInFileTest, MissingFolderIsLoggedAndReadsGiveNothing) {
    // Construction does not fail outright. The error is logged, and the object can still be used:
    // reads give the empty string or the default, and writes return false.
    VariablesInFile vars("/no/such/folder/state.conf");
    EXPECT_TRUE(node().LogContains("[HA-ERROR] util/variables_in_file:"));
    EXPECT_TRUE(node().LogContains("Failed to create /no/such/folder/state.conf: "));
    EXPECT_EQ("", vars.getStr("x"));
    EXPECT_TRUE(vars.getBool("x", true));
    EXPECT_FALSE(vars.setStr("x", "1"));
}

TEST_F(VariablesInFileTest, WriteFailsWithoutItsLockAndLeavesTheFileAlone) {
    VariablesInFile vars(path_);
    ASSERT_TRUE(vars.setStr("key", "before"));
    std::unique_ptr<HALockByFile> held;
    Holder holder(
        [&] {
            // The second argument asks for an exclusive lock and the third for no waiting. The
            // object lives in the child, so this process is the one shut out.
            held.reset(new HALockByFile(path_, true, 0));
            return held->locked();
        },
        [&] { held.reset(); });
    ASSERT_TRUE(holder.held());

    double start = quelenv::MonotonicNow();
    EXPECT_FALSE(vars.setStr("key", "after"));
    // setStr keeps trying for 10 scaled seconds before it gives up, which at the fixture's scale
    // is about 0.1 s.
    EXPECT_GE(quelenv::MonotonicNow() - start, 10.0);
    EXPECT_FALSE(vars.remove("key"));
    EXPECT_TRUE(node().LogContains("Failed to lock /tmp/ha/state.conf: "));
    EXPECT_TRUE(node().LogContains("Failed to set key key, value after"));

    holder.Stop();
    // The refused write and the refused removal have both left the old value, and the same object
    // can write again once the lock is free.
    EXPECT_EQ("before", vars.getStr("key"));
    EXPECT_TRUE(vars.setStr("key", "after"));
    EXPECT_EQ("after", vars.getStr("key"));
}

TEST_F(VariablesInFileTest, SharedLocksShareAndExcludeWriters) {
    std::unique_ptr<HALockByFile> held;
    Holder reader(
        [&] {
            // With false the lock is shared, so other readers are let in and a writer is not.
            held.reset(new HALockByFile(path_, false, 0));
            return held->locked();
        },
        [&] { held.reset(); });
    ASSERT_TRUE(reader.held());
    // This lock lives only to the end of the statement, so the refusal on the next line is due to
    // the reader in the other process alone.
    EXPECT_TRUE(HALockByFile(path_, false, 0).locked());
    EXPECT_FALSE(HALockByFile(path_, true, 0).locked());
    reader.Stop();
    EXPECT_TRUE(HALockByFile(path_, true, 0).locked());
}

TEST_F(VariablesInFileTest, ConcurrentWritersLoseNoUpdate) {
    // Real time: the writers contend for the lock, and under a loaded machine a wait of 10 s at
    // the fixture's scale (0.1 s) can run out before a slow writer lets go.
    setenv("QUELHA_TIME_SCALE", "1", 1);
    VariablesInFile vars(path_);
    const int kWriters = 4;
    const int kKeys = 25;
    std::vector<int> statuses = quelha_test::RunConcurrently(kWriters, [&](int w) {
        // Each writer opens the file through an object of its own, so the lock on the file is what
        // keeps them apart.
        VariablesInFile mine(path_);
        for (int k = 0; k < kKeys; ++k) {
            // The keys run from w0k0 to w3k24, 100 in total with no overlap. A writer that read
            // the file before another's change and wrote it back afterwards would drop that key.
            if (!mine.setStr("w" + std::to_string(w) + "k" + std::to_string(k),
                             std::to_string(k))) {
                return 1;
            }
        }
        return 0;
    });
    // A status of 1 means a write was refused. Checking this first tells a lock that ran out of
    // time from an update that was lost, which the loop below would find.
    EXPECT_EQ(statuses, std::vector<int>(kWriters, 0));
    for (int w = 0; w < kWriters; ++w) {
        for (int k = 0; k < kKeys; ++k) {
            EXPECT_EQ(std::to_string(k),
                      vars.getStr("w" + std::to_string(w) + "k" + std::to_string(k)));
        }
    }
}

}  // namespace
