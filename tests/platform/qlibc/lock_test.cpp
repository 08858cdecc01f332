// File locks with a time-out of the platform core library.
#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include <quelplatform/qlibc.h>
#include <quelplatform/quelenv.h>

#include "node_root.h"
#include "process_support.h"

namespace {

using quelha_test::CountOpen;
using quelha_test::NodeRootTest;
using quelha_test::PipedChild;
using quelha_test::RunInChild;

const char kFile[] = "/tmp/ha/state.conf";

// One attempt from another process: 0 when it got the lock, 1 when it did not.
int TryInChild(const char* path, int exclusive) {
    return RunInChild([path, exclusive] {
        int fd = -1;
        return QLIBCFileLockTimeByFile(path, exclusive, 0, &fd) != 0 ? 0 : 1;
    });
}

// A child process that takes the lock, tells the parent, holds the lock for the given scaled
// seconds and then releases it. Returns the child's pid once it holds the lock (-1 on failure).
pid_t HoldInChild(const char* path, int exclusive, double seconds) {
    int ready[2];
    if (pipe(ready) != 0) {
        return -1;
    }
    fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        close(ready[0]);
        int fd = -1;
        char ok = QLIBCFileLockTimeByFile(path, exclusive, 0, &fd) != 0 ? 'y' : 'n';
        if (write(ready[1], &ok, 1) != 1) {
            _exit(2);
        }
        quelenv::Sleep(seconds);
        _exit(ok == 'y' && QLIBCFileUnlockByFile(fd) == 0 ? 0 : 1);
    }
    close(ready[1]);
    char ok = 'n';
    if (pid < 0 || read(ready[0], &ok, 1) != 1 || ok != 'y') {
        close(ready[0]);
        if (pid > 0) {
            waitpid(pid, nullptr, 0);
        }
        return -1;
    }
    close(ready[0]);
    return pid;
}

int Reap(pid_t pid) {
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) {
        return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string Fnv1aHex(const std::string& text) {
    uint64_t h = 0xcbf29ce484222325ULL;
    for (unsigned char c : text) {
        h = (h ^ c) * 0x100000001b3ULL;
    }
    char out[17];
    snprintf(out, sizeof(out), "%016llx", static_cast<unsigned long long>(h));
    return out;
}

class QlibcLockTest : public NodeRootTest {};

TEST_F(QlibcLockTest, TheLockIsAPlatformLockFileNamedAfterTheMappedPath) {
    // Known values of the hash.
    EXPECT_EQ(Fnv1aHex(""), "cbf29ce484222325");
    EXPECT_EQ(Fnv1aHex("a"), "af63dc4c8601ec8c");

    node().Remove("/.platform/locks");
    int fd = -1;
    ASSERT_NE(QLIBCFileLockTimeByFile(kFile, 1, 0, &fd), 0);
    ASSERT_GE(fd, 0);
    std::string lockFile = "/.platform/locks/file-" + Fnv1aHex(node().Path(kFile));
    ASSERT_TRUE(node().Exists(lockFile));
    struct stat st;
    ASSERT_EQ(stat(node().Path(lockFile).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    struct stat held;
    ASSERT_EQ(fstat(fd, &held), 0);
    EXPECT_EQ(held.st_ino, st.st_ino);
    EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
    // The data file itself is neither created nor needed.
    EXPECT_FALSE(node().Exists(kFile));
    EXPECT_EQ(QLIBCFileUnlockByFile(fd), 0);
}

TEST_F(QlibcLockTest, AnExclusiveLockExcludesOtherProcesses) {
    int fd = -1;
    ASSERT_NE(QLIBCFileLockTimeByFile(kFile, 1, 0, &fd), 0);
    EXPECT_EQ(TryInChild(kFile, 1), 1);
    EXPECT_EQ(TryInChild(kFile, 0), 1);
    // Another path is another lock.
    EXPECT_EQ(TryInChild("/tmp/ha/other.conf", 1), 0);
    EXPECT_EQ(QLIBCFileUnlockByFile(fd), 0);
    EXPECT_EQ(TryInChild(kFile, 1), 0);
}

TEST_F(QlibcLockTest, SharedLocksShareButExcludeAnExclusiveOne) {
    int fd = -1;
    ASSERT_NE(QLIBCFileLockTimeByFile(kFile, 0, 0, &fd), 0);
    EXPECT_EQ(TryInChild(kFile, 0), 0);
    EXPECT_EQ(TryInChild(kFile, 1), 1);
    // A second descriptor of this process is excluded just like another process.
    int second = -1;
    EXPECT_EQ(QLIBCFileLockTimeByFile(kFile, 1, 0, &second), 0);
    EXPECT_EQ(second, -1);
    ASSERT_NE(QLIBCFileLockTimeByFile(kFile, 0, 0, &second), 0);
    EXPECT_EQ(QLIBCFileUnlockByFile(second), 0);
    EXPECT_EQ(QLIBCFileUnlockByFile(fd), 0);
    EXPECT_EQ(TryInChild(kFile, 1), 0);
}

TEST_F(QlibcLockTest, AWaitOfZeroFailsAtOnce) {
    // A coarser time scale: the bound of this check must survive a loaded machine.
    setenv("QUELHA_TIME_SCALE", "0.1", 1);
    pid_t holder = HoldInChild(kFile, 1, 5.0);
    ASSERT_GT(holder, 0);
    int fd = 1234;
    errno = 0;
    double start = quelenv::MonotonicNow();
    EXPECT_EQ(QLIBCFileLockTimeByFile(kFile, 1, 0, &fd), 0);
    double elapsed = quelenv::MonotonicNow() - start;
    EXPECT_EQ(errno, EWOULDBLOCK);
    EXPECT_EQ(QLIBCErrGet(), QLIBC_ERR_TIMEOUT);
    EXPECT_EQ(fd, -1);
    EXPECT_LT(elapsed, 0.5);
    EXPECT_EQ(Reap(holder), 0);
}

TEST_F(QlibcLockTest, APositiveWaitGivesUpAfterThatManyScaledSeconds) {
    // A coarser time scale: the bound of this check must survive a loaded machine.
    setenv("QUELHA_TIME_SCALE", "0.1", 1);
    int held = -1;
    ASSERT_NE(QLIBCFileLockTimeByFile(kFile, 1, 0, &held), 0);
    int fd = -1;
    errno = 0;
    double start = quelenv::MonotonicNow();
    EXPECT_EQ(QLIBCFileLockTimeByFile(kFile, 1, 2, &fd), 0);
    double elapsed = quelenv::MonotonicNow() - start;
    EXPECT_EQ(errno, ETIMEDOUT);
    EXPECT_EQ(QLIBCErrGet(), QLIBC_ERR_TIMEOUT);
    EXPECT_STREQ(QLIBCErrorGetFile(), "qlibc/lock.cpp");
    EXPECT_GE(elapsed, 2.0);
    EXPECT_LT(elapsed, 3.0);
    EXPECT_EQ(QLIBCFileUnlockByFile(held), 0);
}

TEST_F(QlibcLockTest, APositiveWaitGetsTheLockWhenTheHolderLetsGo) {
    pid_t holder = HoldInChild(kFile, 1, 3.0);
    ASSERT_GT(holder, 0);
    int fd = -1;
    double start = quelenv::MonotonicNow();
    ASSERT_NE(QLIBCFileLockTimeByFile(kFile, 0, 10, &fd), 0);
    double elapsed = quelenv::MonotonicNow() - start;
    EXPECT_LT(elapsed, 10.0);
    EXPECT_EQ(Reap(holder), 0);
    EXPECT_EQ(QLIBCFileUnlockByFile(fd), 0);
}

TEST_F(QlibcLockTest, ANegativeWaitBlocksUntilTheLockIsFree) {
    pid_t holder = HoldInChild(kFile, 0, 3.0);
    ASSERT_GT(holder, 0);
    int fd = -1;
    ASSERT_NE(QLIBCFileLockTimeByFile(kFile, 1, -1, &fd), 0);
    // The holder has released the lock by now.
    EXPECT_EQ(Reap(holder), 0);
    EXPECT_EQ(TryInChild(kFile, 0), 1);
    EXPECT_EQ(QLIBCFileUnlockByFile(fd), 0);
}

TEST_F(QlibcLockTest, TheLockSurvivesReplacingTheDataFileByARename) {
    node().WriteFile(kFile, "a=1\n");
    int fd = -1;
    ASSERT_NE(QLIBCFileLockTimeByFile(kFile, 1, 0, &fd), 0);
    struct stat before, after;
    ASSERT_EQ(stat(node().Path(kFile).c_str(), &before), 0);
    ASSERT_EQ(QLIBCFileSetKeyValue(kFile, "a", "2", 0), 0);
    ASSERT_EQ(stat(node().Path(kFile).c_str(), &after), 0);
    ASSERT_NE(before.st_ino, after.st_ino);
    EXPECT_EQ(TryInChild(kFile, 1), 1);
    EXPECT_EQ(TryInChild(kFile, 0), 1);
    EXPECT_EQ(QLIBCFileUnlockByFile(fd), 0);
    EXPECT_EQ(TryInChild(kFile, 1), 0);
}

TEST_F(QlibcLockTest, UnlockReleasesTheLockAndTheDescriptorIsNoLongerTheCallers) {
    int fd = -1;
    ASSERT_NE(QLIBCFileLockTimeByFile(kFile, 1, 0, &fd), 0);
    ASSERT_EQ(QLIBCFileUnlockByFile(fd), 0);
    EXPECT_EQ(TryInChild(kFile, 1), 0);
    // A second release of the same descriptor fails and leaves it to the platform.
    errno = 0;
    EXPECT_EQ(QLIBCFileUnlockByFile(fd), -1);
    EXPECT_EQ(errno, EBADF);
    EXPECT_EQ(QLIBCErrGet(), QLIBC_ERR_FILE);
    EXPECT_EQ(QLIBCFileUnlockByFile(-1), -1);
    EXPECT_EQ(errno, EBADF);
    // The platform's descriptor still works for the next take.
    int again = -1;
    ASSERT_NE(QLIBCFileLockTimeByFile(kFile, 1, 0, &again), 0);
    EXPECT_EQ(TryInChild(kFile, 0), 1);
    EXPECT_EQ(QLIBCFileUnlockByFile(again), 0);
    EXPECT_EQ(TryInChild(kFile, 1), 0);
}

TEST_F(QlibcLockTest, RepeatedTakesKeepOnlyAFewDescriptorsOfTheLockFile) {
    std::string lockFile = node().Path("/.platform/locks/file-" + Fnv1aHex(node().Path(kFile)));
    for (int i = 0; i < 50; ++i) {
        int a = -1;
        int b = -1;
        int c = -1;
        ASSERT_NE(QLIBCFileLockTimeByFile(kFile, 0, 0, &a), 0);
        ASSERT_NE(QLIBCFileLockTimeByFile(kFile, 0, 0, &b), 0);
        EXPECT_EQ(QLIBCFileLockTimeByFile(kFile, 1, 0, &c), 0);  // excluded by the shared ones
        ASSERT_NE(QLIBCFileLockTimeByFile(kFile, 0, 0, &c), 0);
        EXPECT_EQ(CountOpen(lockFile), 3);
        EXPECT_EQ(QLIBCFileUnlockByFile(a), 0);
        EXPECT_EQ(QLIBCFileUnlockByFile(b), 0);
        EXPECT_EQ(QLIBCFileUnlockByFile(c), 0);
        // At most two unlocked descriptors are kept.
        EXPECT_LE(CountOpen(lockFile), 2);
    }
    // Many lock files keep a bounded number of descriptors in all.
    for (int i = 0; i < 40; ++i) {
        std::string path = "/tmp/ha/many." + std::to_string(i);
        int fd = -1;
        ASSERT_NE(QLIBCFileLockTimeByFile(path.c_str(), 1, 0, &fd), 0) << path;
        EXPECT_EQ(QLIBCFileUnlockByFile(fd), 0);
    }
    int kept = 0;
    for (int i = 0; i < 40; ++i) {
        std::string path = "/tmp/ha/many." + std::to_string(i);
        kept += CountOpen(node().Path("/.platform/locks/file-" + Fnv1aHex(node().Path(path))));
    }
    EXPECT_LE(kept, 16);
    EXPECT_GT(kept, 0);
}

TEST_F(QlibcLockTest, ATakeOnAKeptDescriptorStillExcludesAnotherTakeOfThisProcess) {
    // Leave two unlocked descriptors to the platform.
    int a = -1;
    int b = -1;
    ASSERT_NE(QLIBCFileLockTimeByFile(kFile, 0, 0, &a), 0);
    ASSERT_NE(QLIBCFileLockTimeByFile(kFile, 0, 0, &b), 0);
    ASSERT_EQ(QLIBCFileUnlockByFile(a), 0);
    ASSERT_EQ(QLIBCFileUnlockByFile(b), 0);

    int first = -1;
    ASSERT_NE(QLIBCFileLockTimeByFile(kFile, 1, 0, &first), 0);
    int second = -1;
    errno = 0;
    EXPECT_EQ(QLIBCFileLockTimeByFile(kFile, 1, 0, &second), 0);
    EXPECT_EQ(errno, EWOULDBLOCK);
    EXPECT_EQ(QLIBCFileLockTimeByFile(kFile, 0, 0, &second), 0);
    EXPECT_EQ(QLIBCFileLockTimeByFile(kFile, 1, 1, &second), 0);
    EXPECT_EQ(errno, ETIMEDOUT);
    EXPECT_EQ(second, -1);
    EXPECT_EQ(QLIBCFileUnlockByFile(first), 0);
    ASSERT_NE(QLIBCFileLockTimeByFile(kFile, 1, 0, &second), 0);
    EXPECT_NE(second, -1);
    EXPECT_EQ(QLIBCFileUnlockByFile(second), 0);
}

// A child forked while this process keeps an unlocked descriptor: it waits for a byte, takes the
// lock (exclusive, wait 0) and reports 'y' or 'n', then releases it on the next byte and ends.
class LockingChild {
  public:
    LockingChild()
        : child_([](int in, int out) {
              if (PipedChild::Get(in) == 0) {
                  _exit(2);
              }
              int fd = -1;
              char got = QLIBCFileLockTimeByFile(kFile, 1, 0, &fd) != 0 ? 'y' : 'n';
              PipedChild::Put(out, got);
              PipedChild::Get(in);
              _exit(got == 'y' && QLIBCFileUnlockByFile(fd) != 0 ? 1 : 0);
          }) {}
    // Tells the child to take the lock; its answer.
    char Take() {
        child_.Send('t');
        return child_.Receive();
    }
    // Tells the child to release and end; its exit status.
    int Finish() {
        child_.Send('r');
        return child_.Wait();
    }

  private:
    PipedChild child_;
};

void KeepOneUnlockedDescriptor() {
    int fd = -1;
    ASSERT_NE(QLIBCFileLockTimeByFile(kFile, 1, 0, &fd), 0);
    ASSERT_EQ(QLIBCFileUnlockByFile(fd), 0);
}

TEST_F(QlibcLockTest, AfterAForkParentAndChildNeverHoldTheLockTogether) {
    // The parent takes first: the child is excluded.
    KeepOneUnlockedDescriptor();
    {
        LockingChild child;
        int fd = -1;
        ASSERT_NE(QLIBCFileLockTimeByFile(kFile, 1, 0, &fd), 0);
        EXPECT_EQ(child.Take(), 'n');
        EXPECT_EQ(QLIBCFileUnlockByFile(fd), 0);
        EXPECT_EQ(child.Finish(), 0);
    }
    // The child takes first: the parent is excluded until the child releases.
    KeepOneUnlockedDescriptor();
    {
        LockingChild child;
        ASSERT_EQ(child.Take(), 'y');
        int fd = -1;
        EXPECT_EQ(QLIBCFileLockTimeByFile(kFile, 1, 0, &fd), 0);
        EXPECT_EQ(QLIBCFileLockTimeByFile(kFile, 0, 0, &fd), 0);
        EXPECT_EQ(child.Finish(), 0);
        ASSERT_NE(QLIBCFileLockTimeByFile(kFile, 1, 0, &fd), 0);
        EXPECT_EQ(QLIBCFileUnlockByFile(fd), 0);
    }
}

TEST_F(QlibcLockTest, ADescriptorHeldAcrossAForkIsNotReusedByTheParent) {
    int fd = -1;
    ASSERT_NE(QLIBCFileLockTimeByFile(kFile, 1, 0, &fd), 0);
    int go[2];
    ASSERT_EQ(pipe(go), 0);
    fflush(nullptr);
    pid_t child = fork();
    if (child == 0) {
        close(go[1]);
        char c;
        if (read(go[0], &c, 1) != 1) {
            _exit(2);
        }
        // The inherited descriptor: released for every sharer and closed.
        int rc = QLIBCFileUnlockByFile(fd);
        _exit(rc == 0 && fcntl(fd, F_GETFD) == -1 ? 0 : 1);
    }
    ASSERT_GT(child, 0);
    close(go[0]);
    // The parent's release ends the shared lock; its next take must not use the description the
    // child still has, or the child's release would end the parent's new lock.
    ASSERT_EQ(QLIBCFileUnlockByFile(fd), 0);
    int again = -1;
    ASSERT_NE(QLIBCFileLockTimeByFile(kFile, 1, 0, &again), 0);
    ASSERT_EQ(write(go[1], "u", 1), 1);
    close(go[1]);
    EXPECT_EQ(Reap(child), 0);
    EXPECT_EQ(TryInChild(kFile, 1), 1);
    EXPECT_EQ(TryInChild(kFile, 0), 1);
    EXPECT_EQ(QLIBCFileUnlockByFile(again), 0);
    EXPECT_EQ(TryInChild(kFile, 1), 0);
}

TEST_F(QlibcLockTest, EachNodeRootHasItsOwnLockFiles) {
    KeepOneUnlockedDescriptor();
    AddPeer();
    peer().Activate();
    int fd = -1;
    ASSERT_NE(QLIBCFileLockTimeByFile(kFile, 1, 0, &fd), 0);
    std::string lockFile = "/.platform/locks/file-" + Fnv1aHex(peer().Path(kFile));
    EXPECT_TRUE(peer().Exists(lockFile));
    EXPECT_EQ(CountOpen(peer().Path(lockFile)), 1);
    EXPECT_EQ(TryInChild(kFile, 1), 1);
    EXPECT_EQ(QLIBCFileUnlockByFile(fd), 0);
    node().Activate();
    EXPECT_EQ(TryInChild(kFile, 1), 0);
}

TEST_F(QlibcLockTest, ALockFolderThatCannotBeMadeFails) {
    node().Remove("/.platform/locks");
    node().WriteFile("/.platform/locks", "not a folder");
    int fd = 7;
    EXPECT_EQ(QLIBCFileLockTimeByFile(kFile, 1, 0, &fd), 0);
    EXPECT_EQ(fd, -1);
    EXPECT_EQ(QLIBCErrGet(), QLIBC_ERR_FILE);
    node().Remove("/.platform/locks");
    ASSERT_NE(QLIBCFileLockTimeByFile(kFile, 1, 0, &fd), 0);
    EXPECT_EQ(QLIBCFileUnlockByFile(fd), 0);
}

TEST_F(QlibcLockTest, InvalidArgumentsAreRefused) {
    EXPECT_EQ(QLIBCFileLockTimeByFile(kFile, 1, 0, nullptr), 0);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(QLIBCErrGet(), QLIBC_ERR_INVALID);
    int fd = 99;
    EXPECT_EQ(QLIBCFileLockTimeByFile(nullptr, 1, 0, &fd), 0);
    EXPECT_EQ(fd, -1);
    EXPECT_EQ(QLIBCFileLockTimeByFile("", 1, 0, &fd), 0);
}

}  // namespace
