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

namespace {

using quelha_test::NodeRootTest;
using quelha_test::RunInChild;

// The tests take locks on one data path from this process and from forked children, and check who
// is let in, who is kept out and how long a waiter waits. TryInChild makes a single attempt, while
// HoldInChild keeps a lock for a while and its pid must be passed to Reap afterwards. The lock
// call answers nonzero on success and 0 on failure, but the unlock call answers 0 on success.
// Waits and holds are counted in scaled seconds, so they are measured with quelenv's clock.
const char kFile[] = "/tmp/ha/state.conf";

// One attempt from another process: 0 when it got the lock, 1 when it did not.
int TryInChild(const char* path, int exclusive) {
    // The lock call's nonzero success is turned round here to give the child's result of 0 for
    // success.
    return RunInChild([path, exclusive] {
        int fd = -1;
        return QLIBCFileLockTimeByFile(path, exclusive, 0, &fd) != 0 ? 0 : 1;
    });
}

// A child process that takes the lock, tells the parent, holds the lock for the given scaled
// seconds and then releases it. Returns the child's pid once it holds the lock (-1 on failure).
pid_t HoldInChild(const char* path, int exclusive, double seconds) {
    // The pipe carries one byte from child to parent, so that the parent goes on only after the
    // child's attempt has ended; without it a test could ask for the lock first.
    int ready[2];
    if (pipe(ready) != 0) {
        return -1;
    }
    // Output still buffered at the fork would be copied into the child and could be written twice.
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
    // The parent must drop its own write end: if the child dies before writing, read() then
    // returns 0 instead of blocking for ever.
    close(ready[1]);
    char ok = 'n';
    if (pid < 0 || read(ready[0], &ok, 1) != 1 || ok != 'y') {
        close(ready[0]);
        // After a failed fork pid is -1, and waitpid(-1) would wait for any child of the process.
        if (pid > 0) {
            waitpid(pid, nullptr, 0);
        }
        return -1;
    }
    close(ready[0]);
    return pid;
}

// Gives the child's exit status, or -1 when the wait fails or a signal ended the child. A holder
// thus yields 0 only if it both got and released its lock.
int Reap(pid_t pid) {
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) {
        return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Works the hash out independently of the library, so that the test can predict the lock file's
// name. Each byte is XORed in before the multiplication, which wraps at 64 bits. Reading bytes as
// unsigned keeps values above 127 from being sign-extended, and an empty text leaves the starting
// value as it is.
std::string Fnv1aHex(const std::string& text) {
    uint64_t h = 0xcbf29ce484222325ULL;
    for (unsigned char c : text) {
        h = (h ^ c) * 0x100000001b3ULL;
    }
    // Sixteen hex digits, padded with zeros on the left, and the terminator.
    char out[17];
    snprintf(out, sizeof(out), "%016llx", static_cast<unsigned long long>(h));
    return out;
}

class QlibcLockTest : public NodeRootTest {};

TEST_F(QlibcLockTest, TheLockIsAPlatformLockFileNamedAfterTheMappedPath) {
    // Known values of the hash.
    EXPECT_EQ(Fnv1aHex(""), "cbf29ce484222325");
    EXPECT_EQ(Fnv1aHex("a"), "af63dc4c8601ec8c");

    // With the old lock files gone, the one found below must come from this call.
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
    // The same inode shows that the returned descriptor is open on the lock file itself.
    EXPECT_EQ(held.st_ino, st.st_ino);
    // Close-on-exec keeps a program started under the lock from inheriting the descriptor.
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
    // The refused attempt leaves -1 in the variable, not a descriptor that would need closing.
    EXPECT_EQ(second, -1);
    ASSERT_NE(QLIBCFileLockTimeByFile(kFile, 0, 0, &second), 0);
    EXPECT_EQ(QLIBCFileUnlockByFile(second), 0);
    EXPECT_EQ(QLIBCFileUnlockByFile(fd), 0);
    EXPECT_EQ(TryInChild(kFile, 1), 0);
}

TEST_F(QlibcLockTest, AWaitOfZeroFailsAtOnce) {
    pid_t holder = HoldInChild(kFile, 1, 5.0);
    ASSERT_GT(holder, 0);
    // The odd starting value shows that a failed attempt overwrites the variable with -1.
    int fd = 1234;
    errno = 0;
    double start = quelenv::MonotonicNow();
    EXPECT_EQ(QLIBCFileLockTimeByFile(kFile, 1, 0, &fd), 0);
    double elapsed = quelenv::MonotonicNow() - start;
    EXPECT_EQ(errno, EWOULDBLOCK);
    EXPECT_EQ(QLIBCErrGet(), QLIBC_ERR_TIMEOUT);
    EXPECT_EQ(fd, -1);
    // The holder keeps the lock for 5 scaled seconds, so an answer within 0.5 cannot have come
    // from waiting for it.
    EXPECT_LT(elapsed, 0.5);
    EXPECT_EQ(Reap(holder), 0);
}

TEST_F(QlibcLockTest, APositiveWaitGivesUpAfterThatManyScaledSeconds) {
    int held = -1;
    // This process holds the lock throughout the wait, so only the time-out can end it. The errno
    // is then ETIMEDOUT, where a wait of zero gives EWOULDBLOCK.
    ASSERT_NE(QLIBCFileLockTimeByFile(kFile, 1, 0, &held), 0);
    int fd = -1;
    errno = 0;
    double start = quelenv::MonotonicNow();
    EXPECT_EQ(QLIBCFileLockTimeByFile(kFile, 1, 2, &fd), 0);
    double elapsed = quelenv::MonotonicNow() - start;
    EXPECT_EQ(errno, ETIMEDOUT);
    EXPECT_EQ(QLIBCErrGet(), QLIBC_ERR_TIMEOUT);
    EXPECT_STREQ(QLIBCErrorGetFile(), "qlibc_lock.cpp");
    EXPECT_GE(elapsed, 2.0);
    EXPECT_LT(elapsed, 3.0);
    EXPECT_EQ(QLIBCFileUnlockByFile(held), 0);
}

TEST_F(QlibcLockTest, APositiveWaitGetsTheLockWhenTheHolderLetsGo) {
    pid_t holder = HoldInChild(kFile, 1, 3.0);
    ASSERT_GT(holder, 0);
    int fd = -1;
    double start = quelenv::MonotonicNow();
    // A shared request also has to wait for an exclusive holder. The holder lets go after about 3
    // scaled seconds, well inside the limit of 10.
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
    // A shared attempt is refused, so the lock gained after the wait is really exclusive.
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
    // The new inode proves that the file was replaced. A lock on the data file would have stayed
    // with the old inode, but the lock file's name depends on the path alone.
    ASSERT_NE(before.st_ino, after.st_ino);
    EXPECT_EQ(TryInChild(kFile, 1), 1);
    EXPECT_EQ(TryInChild(kFile, 0), 1);
    EXPECT_EQ(QLIBCFileUnlockByFile(fd), 0);
    EXPECT_EQ(TryInChild(kFile, 1), 0);
}

TEST_F(QlibcLockTest, UnlockReleasesAndClosesTheDescriptor) {
    int fd = -1;
    ASSERT_NE(QLIBCFileLockTimeByFile(kFile, 1, 0, &fd), 0);
    ASSERT_EQ(QLIBCFileUnlockByFile(fd), 0);
    // F_GETFD fails on a closed descriptor.
    EXPECT_EQ(fcntl(fd, F_GETFD), -1);
    EXPECT_EQ(TryInChild(kFile, 1), 0);
    // A second release of the same descriptor fails.
    EXPECT_EQ(QLIBCFileUnlockByFile(fd), -1);
    EXPECT_EQ(errno, EBADF);
    EXPECT_EQ(QLIBCFileUnlockByFile(-1), -1);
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
