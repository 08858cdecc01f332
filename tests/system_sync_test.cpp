// The control channel of the file-sync processes over real FIFOs, against a forked helper that
// plays the file-sync process, and the rsync password files.
#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <quelha/system_sync.h>
#include <quelplatform/quelenv.h>

#include "internal/system_sync_internal.h"
#include "log_support.h"
#include "node_root.h"
#include "process_support.h"

namespace {

namespace SystemSync = QUEL::HA::Lib::SystemSync;
using quelha_test::LogIs;
using quelha_test::NodeRoot;
using SystemSync::LsyncdEvent;
using SystemSync::LsyncdStatus;

// The helper's constructor writes its pid here, which is how a SYSTEM_SYNC call in the tests finds
// the helper. The path is taken relative to the node root, like the others below.
const char* const kPidFile = "/var/run/ha/lsyncd_system_sync.pid";
// The helper is a separate process and shares no memory with the test, so it reports through this
// file. A command adds its byte and "L" or "U", and a finished reply adds a ".": one answered
// status request leaves "\x01L.".
const char* const kCommandsLog = "/.platform/lsyncd-commands.log";

// The pid at the end gives each helper its own files: "/tmp/ha.lsyncd.lock" and pid 42 give
// "/tmp/ha.lsyncd.lock.42". Helpers that follow each other in one test therefore do not meet the
// FIFOs or the lock of an earlier one.
std::string ProcessPath(const char* base, pid_t pid) {
    return std::string(base) + "." + std::to_string(pid);
}
std::string CommandFifo(pid_t pid) {
    return ProcessPath("/var/run/ha/lsyncd.fifoCmd", pid);
}
std::string DataFifo(pid_t pid) {
    return ProcessPath("/var/run/ha/lsyncd.fifoData", pid);
}
std::string LockFile(pid_t pid) {
    return ProcessPath("/tmp/ha.lsyncd.lock", pid);
}

// Repeats the write because a pipe may take only part of the bytes at once. An interrupted write
// is tried again; any other failure ends the function silently, so a caller cannot tell that bytes
// were lost.
void WriteAll(int fd, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return;
        }
        done += static_cast<size_t>(n);
    }
}

// One reply of the helper: parts written one after the other, each after its pause (scaled
// seconds). holdOpen keeps the data FIFO open after the last part instead of closing it.
struct Reply {
    struct Part {
        double pause;
        std::string bytes;
    };
    std::vector<Part> parts;
    // Matters only when the helper opens the data FIFO per reply, not with Options::holdData.
    // After such a reply the helper sleeps for good: it logs no "." and reads no further command,
    // so WaitReplies would not see this reply finish.
    bool holdOpen = false;
};

// A reply in one part with no pause, after which the helper closes the data FIFO unless holdData
// keeps it open.
Reply Answer(const std::string& bytes) {
    Reply reply;
    reply.parts.push_back({0.0, bytes});
    return reply;
}

// A forked process that plays a file-sync process: it makes its FIFOs under the node root, reads
// command bytes from its command FIFO, notes each in ".platform/lsyncd-commands.log" with "L" when
// its lock file was locked at that moment ("U" when not), and answers a command that has a reply
// by opening the data FIFO for writing (waiting for the asker to open it) and writing the reply.
class FakeLsyncd {
  public:
    struct Options {
        bool commandFifo = true;
        bool dataFifo = true;
        // Holds the command FIFO open for reading; readCommands false: never reads from it.
        bool holdCommands = true;
        bool readCommands = true;
        // Holds the data FIFO open for reading and writing for its whole life and writes its
        // replies into that descriptor; stale is written there first.
        bool holdData = false;
        // Written before the constructor returns, so it is in the FIFO before a test can ask. It
        // is used only together with holdData.
        std::string stale;
        // The size of the held data FIFO's buffer (0: the system's default).
        int pipeSize = 0;
    };

    // Forks the helper and blocks on a pipe until the child reports one byte. The pid file is
    // written only after that, so whoever finds the pid also finds the FIFOs already made.
    FakeLsyncd(const NodeRoot& root, std::map<char, Reply> replies, const Options& options)
        : root_(root) {
        int ready[2];
        EXPECT_EQ(pipe(ready), 0);
        pid_ = fork();
        if (pid_ == 0) {
            close(ready[0]);
            Run(replies, options, ready[1]);
            _exit(0);
        }
        // The parent has to give up its own write end. Otherwise a child that exits before
        // reporting would leave the read below blocked; this way the read returns 0 and the
        // expectation fails.
        close(ready[1]);
        char c = 0;
        EXPECT_EQ(read(ready[0], &c, 1), 1);
        close(ready[0]);
        // "r" means everything was set up, "f" that the FIFO buffer could not be resized. With "f"
        // the construction itself does not fail, so the test can look at started() and skip.
        started_ = c == 'r';
        root_.WriteFile(kPidFile, std::to_string(pid_) + "\n");
    }
    ~FakeLsyncd() { Stop(); }
    FakeLsyncd(const FakeLsyncd&) = delete;
    FakeLsyncd& operator=(const FakeLsyncd&) = delete;

    pid_t pid() const { return pid_; }
    // Whether it made what the options ask for.
    bool started() const { return started_; }
    // The commands it received, each followed by "L" or "U".
    std::string Commands() const {
        // The "." marks are dropped so that the text does not depend on whether the helper has
        // already finished its reply: "\x02L.\x03L" and "\x02L.\x03L." both read as "\x02L\x03L".
        std::string commands = root_.ReadFile(kCommandsLog);
        commands.erase(std::remove(commands.begin(), commands.end(), '.'), commands.end());
        return commands;
    }
    // Waits until it has finished (and closed) that many replies: a reply's end is only seen by
    // the asker as the end of the count's lines, and an asker that opens the data FIFO while the
    // previous reply's writer is still there sees that writer leave.
    void WaitReplies(size_t count) const {
        // Polls every 10 ms, 1000 times, so it gives up after about ten seconds of real time and
        // fails the test instead of hanging it.
        for (int i = 0; i < 1000; ++i) {
            const std::string log = root_.ReadFile(kCommandsLog);
            if (static_cast<size_t>(std::count(log.begin(), log.end(), '.')) >= count) {
                return;
            }
            usleep(10000);
        }
        ADD_FAILURE() << "the helper did not finish " << count << " replies";
    }
    // SIGKILL ends the helper even while it sleeps in pause() or blocks in open(). The waitpid
    // reaps it, so its pid no longer names a process. Setting pid_ to -1 makes a second call, such
    // as the destructor's, do nothing, and the check keeps -1 away from kill(), where it would
    // address every process that may be signalled.
    void Stop() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
    }

  private:
    // The child's whole life. It does not come back to the test code: it either sleeps in pause(),
    // loops over commands or leaves through _exit, which skips the exit handlers and stream
    // buffers copied from the parent.
    void Run(const std::map<char, Reply>& replies, const Options& options, int ready) {
        // An asker may close the data FIFO before the whole reply is written, for instance after
        // refusing the count. With the signal ignored the write merely fails, and the helper lives
        // on to log its ".".
        signal(SIGPIPE, SIG_IGN);
        const pid_t self = getpid();
        const std::string command = root_.Path(CommandFifo(self));
        const std::string data = root_.Path(DataFifo(self));
        const std::string lock = root_.Path(LockFile(self));
        if (options.commandFifo && mkfifo(command.c_str(), 0600) != 0) {
            _exit(3);
        }
        if (options.dataFifo && mkfifo(data.c_str(), 0600) != 0) {
            _exit(3);
        }
        int commands = -1;
        if (options.commandFifo && options.holdCommands) {
            // Opening for reading and writing does not wait for a writer on Linux. It also makes
            // the helper a writer of its own FIFO, so its read does not see an end of file when an
            // asker closes its side.
            commands = open(command.c_str(), O_RDWR);
        }
        int held = -1;
        if (options.holdData) {
            // Holding both ends lets the helper put bytes in before there is a reader, and means
            // that an asker sees no end of file after a reply.
            held = open(data.c_str(), O_RDWR);
            // The system may refuse a buffer above its limit for unprivileged processes. That is
            // reported as "f" rather than by a silent exit.
            if (options.pipeSize > 0 && fcntl(held, F_SETPIPE_SZ, options.pipeSize) < 0) {
                WriteAll(ready, "f");
                _exit(3);
            }
            // Nobody reads yet, so the stale bytes must fit in the FIFO's buffer. If they did not,
            // this write would block and the constructor would wait for its ready byte without
            // end.
            WriteAll(held, options.stale);
        }
        WriteAll(ready, "r");
        close(ready);
        // With no commands to read, the process must still stay alive: its pid has to name a live
        // process for a test to get past the pid check and reach the FIFO errors.
        if (commands < 0 || !options.readCommands) {
            for (;;) {
                pause();
            }
        }
        for (;;) {
            char c;
            ssize_t n = read(commands, &c, 1);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                _exit(0);
            }
            // Probes the lock through a descriptor of its own. flock refuses with EWOULDBLOCK when
            // the asker holds the lock; a missing file or a lock obtained here gives "U". Closing
            // the descriptor releases a lock that the probe itself took.
            int lockFd = open(lock.c_str(), O_RDONLY);
            const bool locked =
                lockFd >= 0 && flock(lockFd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
            if (lockFd >= 0) {
                close(lockFd);
            }
            // The command is logged before the reply is sent, so a test that has received its
            // reply can read the entry without waiting.
            int log = open(root_.Path(kCommandsLog).c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
            WriteAll(log, std::string(1, c) + (locked ? "L" : "U"));
            close(log);
            auto it = replies.find(c);
            if (it == replies.end()) {
                continue;
            }
            // Without a held descriptor the FIFO is opened anew for each reply. This blocks until
            // the asker has its reading end open, and the later close is what the asker sees as
            // the end of the reply.
            int out = held >= 0 ? held : open(data.c_str(), O_WRONLY);
            for (const Reply::Part& part : it->second.parts) {
                // The pause comes after the open, so the asker waits on a FIFO that has a writer
                // but no data, not on one without a writer.
                quelenv::Sleep(part.pause);
                WriteAll(out, part.bytes);
            }
            if (held < 0) {
                if (it->second.holdOpen) {
                    for (;;) {
                        pause();
                    }
                }
                close(out);
            }
            // The "." is written after the close, so once WaitReplies returns the writer of that
            // reply is gone. The file needs no O_CREAT because the command entry above has already
            // made it.
            log = open(root_.Path(kCommandsLog).c_str(), O_WRONLY | O_APPEND);
            WriteAll(log, ".");
            close(log);
        }
    }

    // Only a reference is kept, so the node root has to outlive the helper. The forked child uses
    // its own copy of the same memory.
    const NodeRoot& root_;
    pid_t pid_ = -1;
    bool started_ = false;
};

class SystemSyncTest : public quelha_test::NodeRootTest {
  protected:
    void SetUp() override {
        NodeRootTest::SetUp();
        node().MakeDir("/var/run/ha");
        node().MakeDir("/tmp");
    }

    // A coarser time scale for the cases that measure a wait or race one: 2 s last 400 ms.
    void CoarseTime() { setenv("QUELHA_TIME_SCALE", "0.2", 1); }

    // Uses lstat, so a link would be reported itself and not its target. The mask 07777 removes
    // the file type and leaves the permission bits, for example 0600.
    unsigned Mode(const std::string& path) {
        struct stat st;
        EXPECT_EQ(lstat(node().Path(path).c_str(), &st), 0) << path;
        return st.st_mode & 07777;
    }

    // Whether another process could take the lock file's lock now.
    bool LockIsFree(pid_t pid) {
        // A missing lock file gives false, so a true result proves both that the file was made and
        // that nobody holds it. A flock belongs to the open descriptor, so this would also notice
        // a lock still held through another descriptor of the test's own process. The probe's lock
        // ends with the close.
        int fd = open(node().Path(LockFile(pid)).c_str(), O_RDONLY);
        if (fd < 0) {
            return false;
        }
        const bool free = flock(fd, LOCK_EX | LOCK_NB) == 0;
        close(fd);
        return free;
    }
};

// ---- Replies that are read -------------------------------------------------------------------

TEST_F(SystemSyncTest, AStatusReplyFillsTheFlagsAndTheErrors) {
    // Seven lines, and each counts, even the one without a colon that gives nothing. Only the
    // exact text "true" sets a flag to true: "yes" gives false, and the later "c:TRUE" turns the
    // earlier true of c into false. "error desc" lines go to the error list in their order and
    // keep any further colons.
    FakeLsyncd daemon(node(),
                      {{1, Answer("7\na:true\nerror desc:rsync failed: 23\nb:yes\nc:true\n"
                                  "no colon here\nc:TRUE\nerror desc:second:with colon\n")}},
                      {});
    LsyncdStatus status;
    // A flag set beforehand shows that a reply is merged into the status and does not clear it.
    status.flags["kept"] = true;
    ASSERT_EQ(SystemSync::GetStatus(SystemSync::SYSTEM_SYNC, status), 0);
    EXPECT_EQ(status.flags, (std::map<std::string, bool>{
                                {"kept", true}, {"a", true}, {"b", false}, {"c", false}}));
    EXPECT_EQ(status.errors, (std::vector<std::string>{"rsync failed: 23", "second:with colon"}));
    // The command byte 1 came while the asker held the lock; the lock is free again.
    EXPECT_EQ(daemon.Commands(), "\x01L");
    EXPECT_TRUE(LockIsFree(daemon.pid()));
    EXPECT_EQ(Mode(LockFile(daemon.pid())), 0600u);
    EXPECT_TRUE(LogIs(node(), {}));
}

TEST_F(SystemSyncTest, EventRepliesAreSplitAtTheFirstColonAndAppended) {
    // "nothing" has no colon and gives no event, while ":empty key" gives an event with an empty
    // key and "/share/b:" one with an empty value. With the old entry that makes four events,
    // because both calls append to the same list.
    FakeLsyncd daemon(
        node(),
        {{2, Answer("3\n/share/a:Modify:x\nnothing\n:empty key\n")}, {3, Answer("1\n/share/b:\n")}},
        {});
    std::vector<LsyncdEvent> events{{"old", "event"}};
    ASSERT_EQ(SystemSync::GetEvents(SystemSync::SYSTEM_SYNC, events), 0);
    daemon.WaitReplies(1);
    ASSERT_EQ(SystemSync::GetAbandonedEvents(SystemSync::SYSTEM_SYNC, events), 0);
    ASSERT_EQ(events.size(), 4u);
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"old", "event"}, {"/share/a", "Modify:x"}, {"", "empty key"}, {"/share/b", ""}};
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(events[i].key, expected[i].first) << i;
        EXPECT_EQ(events[i].value, expected[i].second) << i;
    }
    EXPECT_EQ(daemon.Commands(), "\x02L\x03L");
}

TEST_F(SystemSyncTest, ALineLongerThanTheBufferOrWithANulCountsAndGivesNothing) {
    const std::string longKey(300, 'k');
    // The five counted lines are 305 characters, 255 characters without a colon, "x:true", a line
    // with a NUL, and 250 characters plus ":true", which is exactly 255. Only the third and the
    // last give a flag. The NUL line is built with its length of 10, since a plain literal would
    // end at the NUL.
    FakeLsyncd daemon(
        node(),
        {{1, Answer("5\n" + longKey + ":true\n" + std::string(255, 'm') + "\nx:true\n" +
                    std::string("nul:tr\0ue\n", 10) + std::string(250, 'n') + ":true\n")}},
        {});
    LsyncdStatus status;
    ASSERT_EQ(SystemSync::GetStatus(SystemSync::SYSTEM_SYNC, status), 0);
    // 255 characters fit; the 300-character line is skipped whole.
    EXPECT_EQ(status.flags,
              (std::map<std::string, bool>{{"x", true}, {std::string(250, 'n'), true}}));
}

TEST_F(SystemSyncTest, SlowRepliesWithinTheirWaitsAreRead) {
    // Set before the helper is forked, so that the child inherits the same time scale as the
    // asker.
    CoarseTime();
    Reply reply;
    // The first byte after 1 s (of 2), a pause of 2 s inside a line (of 5).
    reply.parts = {{1.0, "2\nslow:"}, {2.0, "true\nerror desc:late\n"}};
    FakeLsyncd daemon(node(), {{1, reply}}, {});
    LsyncdStatus status;
    ASSERT_EQ(SystemSync::GetStatus(SystemSync::SYSTEM_SYNC, status), 0);
    // "slow:" and "true" arrived in two writes with a pause between them and are still read as one
    // line.
    EXPECT_EQ(status.flags, (std::map<std::string, bool>{{"slow", true}}));
    EXPECT_EQ(status.errors, std::vector<std::string>{"late"});
}

TEST_F(SystemSyncTest, StaleRepliesAreDrainedBeforeTheCommand) {
    // The old reply is well formed on purpose: if it were not drained, its count and lines would
    // be taken as the answer and "stale" would appear among the flags.
    FakeLsyncd::Options options;
    options.holdData = true;
    options.stale = "2\nstale:true\nerror desc:old\n";
    FakeLsyncd daemon(node(), {{1, Answer("1\nfresh:true\n")}}, options);
    LsyncdStatus status;
    // The process keeps its end open, so the reply never ends: exactly the count is read.
    ASSERT_EQ(SystemSync::GetStatus(SystemSync::SYSTEM_SYNC, status), 0);
    EXPECT_EQ(status.flags, (std::map<std::string, bool>{{"fresh", true}}));
    EXPECT_TRUE(status.errors.empty());
}

TEST_F(SystemSyncTest, TheConsistencyCheckSendsItsByteAndReadsNoReply) {
    FakeLsyncd daemon(node(), {}, {});
    ASSERT_EQ(SystemSync::CheckConsistency(SystemSync::SYSTEM_SYNC), 0);
    // The helper notes the byte after it arrived.
    for (int i = 0; i < 200 && daemon.Commands().empty(); ++i) {
        usleep(10000);
    }
    // Only the command byte is compared. The call does not wait for the helper, so the lock may
    // already be free when the helper probes it, and the letter after the byte can be either one.
    EXPECT_EQ(daemon.Commands().substr(0, 1), "\x04");
    EXPECT_TRUE(LockIsFree(daemon.pid()));
    EXPECT_TRUE(LogIs(node(), {}));
}

// ---- Result codes ----------------------------------------------------------------------------

TEST_F(SystemSyncTest, AProcessThatDoesNotRunIsNotAsked) {
    // A child that has ended, and been reaped, names no live process.
    pid_t gone = fork();
    if (gone == 0) {
        _exit(0);
    }
    waitpid(gone, nullptr, 0);
    // The empty string stands for a missing pid file. The others are zero, a negative number,
    // text, and a pid whose process is gone; all of them must give -2 from each of the four calls.
    const std::string pidFiles[] = {"", "0\n", "-5\n", "not a pid\n", std::to_string(gone) + "\n"};
    for (const std::string& content : pidFiles) {
        SCOPED_TRACE(content);
        if (content.empty()) {
            node().Remove(kPidFile);
        } else {
            node().WriteFile(kPidFile, content);
        }
        LsyncdStatus status;
        std::vector<LsyncdEvent> events;
        EXPECT_EQ(SystemSync::GetStatus(SystemSync::SYSTEM_SYNC, status), -2);
        EXPECT_EQ(SystemSync::GetEvents(SystemSync::SYSTEM_SYNC, events), -2);
        EXPECT_EQ(SystemSync::GetAbandonedEvents(SystemSync::SYSTEM_SYNC, events), -2);
        EXPECT_EQ(SystemSync::CheckConsistency(SystemSync::SYSTEM_SYNC), -2);
        EXPECT_TRUE(status.flags.empty());
        EXPECT_TRUE(events.empty());
    }
    // A live process under another process's pid file, and a value that names no process.
    FakeLsyncd daemon(node(), {{1, Answer("0\n")}}, {});
    LsyncdStatus status;
    EXPECT_EQ(SystemSync::GetStatus(SystemSync::LOCAL_BACKUP, status), -2);
    EXPECT_EQ(SystemSync::GetStatus(SystemSync::SYSTEM_SYNC_ON_MODIFY, status), -2);
    EXPECT_EQ(SystemSync::GetStatus(static_cast<SystemSync::LsyncdProcess>(3), status), -2);
    EXPECT_EQ(SystemSync::CheckConsistency(static_cast<SystemSync::LsyncdProcess>(-1)), -2);
    // No lock file was made, no command sent.
    for (const std::string& name : node().Entries("/tmp")) {
        EXPECT_EQ(name.find("ha.lsyncd.lock"), std::string::npos) << name;
    }
    EXPECT_EQ(daemon.Commands(), "");
    EXPECT_TRUE(LogIs(node(), {}));
}

TEST_F(SystemSyncTest, ThePidFilesOfTheProcesses) {
    EXPECT_STREQ(SystemSync::GetLsyncdPidFile(SystemSync::SYSTEM_SYNC),
                 "/var/run/ha/lsyncd_system_sync.pid");
    EXPECT_STREQ(SystemSync::GetLsyncdPidFile(SystemSync::SYSTEM_SYNC_ON_MODIFY),
                 "/var/run/ha/lsyncd_system_sync_on_modify.pid");
    EXPECT_STREQ(SystemSync::GetLsyncdPidFile(SystemSync::LOCAL_BACKUP),
                 "/var/run/ha/lsyncd_local_backup.pid");
    EXPECT_STREQ(SystemSync::GetLsyncdPidFile(static_cast<SystemSync::LsyncdProcess>(3)), "");
    // Each process is asked through its own pid file.
    const SystemSync::LsyncdProcess processes[] = {SystemSync::SYSTEM_SYNC_ON_MODIFY,
                                                   SystemSync::LOCAL_BACKUP};
    for (SystemSync::LsyncdProcess process : processes) {
        FakeLsyncd daemon(node(), {{1, Answer("1\nmine:true\n")}}, {});
        // The constructor has written the pid to the SYSTEM_SYNC file. Removing it leaves the
        // process's own pid file as the one way to reach the helper.
        node().Remove(kPidFile);
        node().WriteFile(SystemSync::GetLsyncdPidFile(process),
                         std::to_string(daemon.pid()) + "\n");
        LsyncdStatus status;
        EXPECT_EQ(SystemSync::GetStatus(process, status), 0) << process;
        EXPECT_EQ(status.flags["mine"], true);
        node().Remove(SystemSync::GetLsyncdPidFile(process));
    }
}

TEST_F(SystemSyncTest, ALockFileThatCannotBeOpenedSafely) {
    FakeLsyncd daemon(node(), {{1, Answer("0\n")}}, {});
    const std::string lock = LockFile(daemon.pid());
    struct Case {
        const char* what;
        std::function<void()> make;
    };
    // Each case puts something other than a plain file at the lock's path, and both calls must
    // answer -11. The link points to a target that does not exist: following it while creating the
    // lock file would make "/tmp/elsewhere", which is checked below.
    const Case cases[] = {
        {"a link",
         [&] { symlink(node().Path("/tmp/elsewhere").c_str(), node().Path(lock).c_str()); }},
        {"a folder", [&] { node().MakeDir(lock); }},
        {"a FIFO", [&] { mkfifo(node().Path(lock).c_str(), 0600); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.make();
        LsyncdStatus status;
        EXPECT_EQ(SystemSync::GetStatus(SystemSync::SYSTEM_SYNC, status), -11);
        EXPECT_EQ(SystemSync::CheckConsistency(SystemSync::SYSTEM_SYNC), -11);
        EXPECT_FALSE(node().Exists("/tmp/elsewhere"));
        node().Remove(lock);
        // Clears the empty folder of the second case so that the next case can use the path. For a
        // link or a FIFO it has no effect.
        rmdir(node().Path(lock).c_str());
    }
    // No folder for lock files at all.
    ASSERT_TRUE(quelenv::node::RemoveAll("/tmp"));
    LsyncdStatus status;
    EXPECT_EQ(SystemSync::GetStatus(SystemSync::SYSTEM_SYNC, status), -11);
    EXPECT_EQ(daemon.Commands(), "");
}

TEST_F(SystemSyncTest, ALockHeldByAnotherAskerIsWaitedForFiveSeconds) {
    CoarseTime();
    FakeLsyncd daemon(node(), {{1, Answer("1\nafter:true\n")}}, {});
    const std::string lock = node().Path(LockFile(daemon.pid()));
    int fd = -1;
    quelha_test::Holder holder(
        [&] {
            // No asker has run yet, so the lock file has to be created here. The asker must then
            // find it locked and give up with -3 without having sent a command.
            fd = open(lock.c_str(), O_RDWR | O_CREAT, 0600);
            return fd >= 0 && flock(fd, LOCK_EX) == 0;
        },
        [&] { close(fd); });
    ASSERT_TRUE(holder.held());
    LsyncdStatus status;
    const double start = quelenv::MonotonicNow();
    EXPECT_EQ(SystemSync::GetStatus(SystemSync::SYSTEM_SYNC, status), -3);
    const double waited = quelenv::MonotonicNow() - start;
    // 50 waits of 100 ms.
    EXPECT_GE(waited, 5.0);
    EXPECT_LT(waited, 7.5);
    EXPECT_EQ(daemon.Commands(), "");
    holder.Stop();
    // The lock file left by the holder is used again as it is; once the lock is free, the same
    // request succeeds.
    EXPECT_EQ(SystemSync::GetStatus(SystemSync::SYSTEM_SYNC, status), 0);
    EXPECT_TRUE(status.flags["after"]);
}

TEST_F(SystemSyncTest, FifosThatCannotBeOpened) {
    struct Case {
        const char* what;
        FakeLsyncd::Options options;
        std::function<void(pid_t)> make;
        int result;
    };
    auto options = [](bool command, bool data, bool hold) {
        FakeLsyncd::Options o;
        o.commandFifo = command;
        o.dataFifo = data;
        o.holdCommands = hold;
        return o;
    };
    // A missing or wrong data FIFO gives -4 and a command FIFO that is missing, wrong or without a
    // reader gives -5. The -4 cases have a helper that reads commands, yet none arrives: the data
    // FIFO is checked before a command is sent, even for the consistency check, which reads no
    // reply. The planted data file holds a valid reply, so reading it would show up as a success.
    const Case cases[] = {
        {"no data FIFO", options(true, false, true), nullptr, -4},
        {"a file as the data FIFO", options(true, false, true),
         [&](pid_t pid) { node().WriteFile(DataFifo(pid), "1\nfile:true\n"); }, -4},
        {"no command FIFO", options(false, true, true), nullptr, -5},
        {"nobody reads the command FIFO", options(true, true, false), nullptr, -5},
        {"a file as the command FIFO", options(false, true, true),
         [&](pid_t pid) { node().WriteFile(CommandFifo(pid), ""); }, -5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeLsyncd daemon(node(), {{1, Answer("0\n")}}, c.options);
        if (c.make) {
            c.make(daemon.pid());
        }
        LsyncdStatus status;
        EXPECT_EQ(SystemSync::GetStatus(SystemSync::SYSTEM_SYNC, status), c.result);
        EXPECT_EQ(SystemSync::CheckConsistency(SystemSync::SYSTEM_SYNC), c.result);
        // The lock file exists and is unlocked, so the lock was taken before the FIFOs failed and
        // was given back on that path.
        EXPECT_TRUE(LockIsFree(daemon.pid()));
        EXPECT_EQ(daemon.Commands(), "");
        // A file in place of the command FIFO is not written to.
        if (node().Exists(CommandFifo(daemon.pid())) && c.result == -5 && c.make) {
            EXPECT_EQ(node().ReadFile(CommandFifo(daemon.pid())), "");
        }
    }
}

TEST_F(SystemSyncTest, AFullCommandFifoIsTriedFiveSeconds) {
    CoarseTime();
    FakeLsyncd::Options options;
    options.readCommands = false;
    FakeLsyncd daemon(node(), {}, options);
    // The open succeeds because the helper holds the FIFO, and O_NONBLOCK makes a full FIFO fail
    // with EAGAIN instead of blocking the test.
    int fill = open(node().Path(CommandFifo(daemon.pid())).c_str(), O_WRONLY | O_NONBLOCK);
    ASSERT_GE(fill, 0);
    // On Linux a write of up to 4096 bytes to a pipe goes in whole or not at all, so the large
    // chunks can leave a little room. The single bytes then use it up, and not even the one-byte
    // command fits.
    const std::string chunk(4096, '\x04');
    while (write(fill, chunk.data(), chunk.size()) > 0) {
    }
    while (write(fill, chunk.data(), 1) > 0) {
    }
    ASSERT_EQ(errno, EAGAIN);
    const double start = quelenv::MonotonicNow();
    EXPECT_EQ(SystemSync::CheckConsistency(SystemSync::SYSTEM_SYNC), -13);
    const double waited = quelenv::MonotonicNow() - start;
    EXPECT_GE(waited, 5.0);
    EXPECT_LT(waited, 7.5);
    EXPECT_TRUE(LockIsFree(daemon.pid()));
    close(fill);
}

TEST_F(SystemSyncTest, AReaderThatLeftFailsTheWriteWithoutEndingTheCaller) {
    int fds[2];
    // With the read end closed, a write raises SIGPIPE, whose default action would end the test
    // program. The function must return -14 instead and leave the signal state as it found it.
    ASSERT_EQ(pipe2(fds, O_NONBLOCK), 0);
    close(fds[0]);
    sigset_t before;
    pthread_sigmask(SIG_SETMASK, nullptr, &before);
    EXPECT_EQ(SystemSync::WriteLsyncdCommand(fds[1], SystemSync::LSYNCD_CMD_STATUS), -14);
    // Still running, nothing pending, the signal mask as it was.
    sigset_t pending;
    sigpending(&pending);
    EXPECT_EQ(sigismember(&pending, SIGPIPE), 0);
    sigset_t after;
    pthread_sigmask(SIG_SETMASK, nullptr, &after);
    EXPECT_EQ(sigismember(&after, SIGPIPE), sigismember(&before, SIGPIPE));
    close(fds[1]);

    // The same with SIGPIPE blocked by the caller and already pending: it stays pending.
    sigset_t pipeSignal;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeSignal, nullptr);
    // Raised while blocked, so the signal stays pending. The function then has to tell the
    // caller's signal from the one its own write causes, and must not consume the former.
    raise(SIGPIPE);
    ASSERT_EQ(pipe2(fds, O_NONBLOCK), 0);
    close(fds[0]);
    EXPECT_EQ(SystemSync::WriteLsyncdCommand(fds[1], SystemSync::LSYNCD_CMD_STATUS), -14);
    close(fds[1]);
    sigpending(&pending);
    EXPECT_EQ(sigismember(&pending, SIGPIPE), 1);
    const struct timespec none = {0, 0};
    // Takes the pending signal with a zero timeout before the old mask returns; otherwise
    // unblocking SIGPIPE would deliver it and end the test program.
    EXPECT_EQ(sigtimedwait(&pipeSignal, nullptr, &none), SIGPIPE);
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

TEST_F(SystemSyncTest, NoReplyWithinTwoSeconds) {
    CoarseTime();
    // The helper has no reply for the command: it logs it and never opens the data FIFO, so the
    // asker waits the full two seconds and gives -7.
    FakeLsyncd daemon(node(), {}, {});
    LsyncdStatus status;
    const double start = quelenv::MonotonicNow();
    EXPECT_EQ(SystemSync::GetStatus(SystemSync::SYSTEM_SYNC, status), -7);
    const double waited = quelenv::MonotonicNow() - start;
    EXPECT_GE(waited, 2.0);
    EXPECT_LT(waited, 3.5);
    EXPECT_EQ(daemon.Commands(), "\x01L");
    EXPECT_TRUE(LockIsFree(daemon.pid()));
}

// An empty handler is enough: a caught signal interrupts a waiting system call, while an ignored
// one would not.
void Interrupted(int) {}

TEST_F(SystemSyncTest, ASignalDuringTheWaitFailsIt) {
    CoarseTime();
    FakeLsyncd daemon(node(), {}, {});
    struct sigaction action = {};
    action.sa_handler = Interrupted;
    sigemptyset(&action.sa_mask);
    struct sigaction previous;
    ASSERT_EQ(sigaction(SIGUSR1, &action, &previous), 0);
    const pid_t self = getpid();
    pid_t signaller = fork();
    if (signaller == 0) {
        // Half a second falls inside the two-second wait for the first byte, in which no reply
        // comes. The interrupted wait must give -6 and not be started again.
        quelenv::Sleep(0.5);
        kill(self, SIGUSR1);
        _exit(0);
    }
    LsyncdStatus status;
    EXPECT_EQ(SystemSync::GetStatus(SystemSync::SYSTEM_SYNC, status), -6);
    waitpid(signaller, nullptr, 0);
    sigaction(SIGUSR1, &previous, nullptr);
    EXPECT_TRUE(LockIsFree(daemon.pid()));
}

TEST_F(SystemSyncTest, RepliesThatStopShortKeepWhatWasRead) {
    CoarseTime();
    struct Case {
        const char* what;
        Reply reply;
        int result;
    };
    Reply stalled;
    stalled.parts = {{0.0, "3\na:true\nerror desc:one\nb:"}};
    stalled.holdOpen = true;
    Reply shortCount;
    shortCount.parts = {{0.0, "3\na:true\nerror desc:one\n"}};
    shortCount.holdOpen = true;
    Reply closedMidLine = Answer("3\na:true\nerror desc:one\nb:tr");
    Reply closedAfterLines = Answer("3\na:true\nerror desc:one\n");
    // -8 means that the data stopped while the writer was still there, -9 that the writer closed
    // too early. The complete lines are kept either way; the cut "b:" or "b:tr" gives no flag, so
    // b is absent and not false.
    const Case cases[] = {
        {"a stall in mid-line", stalled, -8},
        {"fewer lines than the count, the process still there", shortCount, -8},
        {"an early close in mid-line", closedMidLine, -9},
        {"fewer lines than the count, then the end", closedAfterLines, -9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeLsyncd daemon(node(), {{1, c.reply}}, {});
        LsyncdStatus status;
        const double start = quelenv::MonotonicNow();
        EXPECT_EQ(SystemSync::GetStatus(SystemSync::SYSTEM_SYNC, status), c.result);
        const double waited = quelenv::MonotonicNow() - start;
        EXPECT_EQ(status.flags, (std::map<std::string, bool>{{"a", true}}));
        EXPECT_EQ(status.errors, std::vector<std::string>{"one"});
        if (c.result == -8) {
            // 50 reads without data, 100 ms apart.
            EXPECT_GE(waited, 4.9);
            EXPECT_LT(waited, 7.5);
        }
        EXPECT_TRUE(LockIsFree(daemon.pid()));
        // Ends the first helper, which may be sleeping with the FIFO open, before the second one
        // replaces its pid in the pid file.
        daemon.Stop();
        // The same for events, from a process that answers the events command so.
        FakeLsyncd events(node(), {{2, c.reply}}, {});
        std::vector<LsyncdEvent> list;
        EXPECT_EQ(SystemSync::GetEvents(SystemSync::SYSTEM_SYNC, list), c.result);
        ASSERT_EQ(list.size(), 2u);
        EXPECT_EQ(list[0].key, "a");
        // For events "error desc" is a key like any other; only the status reply treats it
        // specially.
        EXPECT_EQ(list[1].key, "error desc");
        EXPECT_EQ(list[1].value, "one");
    }
}

TEST_F(SystemSyncTest, AGarbledCountIsRefused) {
    // Only digits up to 1000000 are a count: signs, spaces, hex, an empty line and a NUL are
    // refused. The twenty nines exceed even 64 bits, and the 300 digits exceed the line buffer.
    // Valid flag lines follow each count, so a lenient reader would fill the flags.
    const std::string counts[] = {"x2\n",
                                  "-1\n",
                                  "2 \n",
                                  " 2\n",
                                  "\n",
                                  "0x10\n",
                                  "1000001\n",
                                  "99999999999999999999\n",
                                  std::string(300, '1') + "\n",
                                  std::string("2\0\n", 3)};
    for (const std::string& count : counts) {
        SCOPED_TRACE(count);
        FakeLsyncd daemon(node(), {{1, Answer(count + "a:true\nb:true\n")}}, {});
        LsyncdStatus status;
        EXPECT_EQ(SystemSync::GetStatus(SystemSync::SYSTEM_SYNC, status), -10);
        EXPECT_TRUE(status.flags.empty());
        EXPECT_TRUE(LockIsFree(daemon.pid()));
    }
    // The largest count that is taken, and none.
    FakeLsyncd daemon(node(), {{1, Answer("0\na:true\n")}, {2, Answer("000\n")}}, {});
    LsyncdStatus status;
    EXPECT_EQ(SystemSync::GetStatus(SystemSync::SYSTEM_SYNC, status), 0);
    EXPECT_TRUE(status.flags.empty());
    daemon.WaitReplies(1);
    std::vector<LsyncdEvent> events;
    EXPECT_EQ(SystemSync::GetEvents(SystemSync::SYSTEM_SYNC, events), 0);
    EXPECT_TRUE(events.empty());
    // The upper limit is tried on the count reader alone, which avoids a reply with a million
    // lines. The starting value -1 shows that the count was really set.
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    WriteAll(fds[1], "1000000\n");
    close(fds[1]);
    int count = -1;
    EXPECT_EQ(SystemSync::ReadLsyncdCount(fds[0], count), 0);
    EXPECT_EQ(count, 1000000);
    close(fds[0]);
}

TEST_F(SystemSyncTest, TheDrainReadsAtMost256KiB) {
    // More stale bytes than the drain takes: a FIFO buffer of 1 MiB holding 256 KiB of junk and
    // then an old reply, which is what the asker reads.
    FakeLsyncd::Options options;
    options.holdData = true;
    options.pipeSize = 1 << 20;
    // The drain stops after exactly the 262144 junk bytes, so "1\nstale:true\n" is next in the
    // FIFO and is read ahead of the fresh reply. The whole text exceeds the usual 64 KiB buffer,
    // hence the larger one.
    options.stale = std::string(256 * 1024, 'z') + "1\nstale:true\n";
    FakeLsyncd daemon(node(), {{1, Answer("1\nfresh:true\n")}}, options);
    if (!daemon.started()) {
        GTEST_SKIP() << "no FIFO buffer of 1 MiB here";
    }
    LsyncdStatus status;
    ASSERT_EQ(SystemSync::GetStatus(SystemSync::SYSTEM_SYNC, status), 0);
    EXPECT_EQ(status.flags, (std::map<std::string, bool>{{"stale", true}}));
}

TEST_F(SystemSyncTest, AReplyLineIsReadToAtMost64KiB) {
    // A line of 65536 characters is skipped but still counts as the first of two, so "a:true" is
    // read. One character more ends the reading with -9.
    FakeLsyncd daemon(node(),
                      {{1, Answer("2\n" + std::string(64 * 1024, 'z') + "\na:true\n")},
                       {2, Answer("1\n" + std::string(64 * 1024 + 1, 'z') + "\n")}},
                      {});
    LsyncdStatus status;
    EXPECT_EQ(SystemSync::GetStatus(SystemSync::SYSTEM_SYNC, status), 0);
    EXPECT_EQ(status.flags, (std::map<std::string, bool>{{"a", true}}));
    daemon.WaitReplies(1);
    std::vector<LsyncdEvent> events;
    EXPECT_EQ(SystemSync::GetEvents(SystemSync::SYSTEM_SYNC, events), -9);
    EXPECT_TRUE(events.empty());
}

TEST_F(SystemSyncTest, TheLineReaderStaysInItsBuffers) {
    struct Case {
        std::string input;
        size_t size;
        int result;
        std::string text;
    };
    // The size includes the closing NUL, so "abc" in 3 bytes is cut to "ab" and still gives 0. A
    // line over 255 characters gives 1 whatever the size, one with a NUL gives 2, and both leave
    // the text empty. An input that ends without a newline, or a line over 64 KiB, gives -9.
    const Case cases[] = {
        {"abc\n", 256, 0, "abc"},
        {"abc\n", 3, 0, "ab"},
        {"abc\n", 1, 0, ""},
        {std::string(255, 'a') + "\n", 256, 0, std::string(255, 'a')},
        {std::string(256, 'a') + "\n", 256, 1, ""},
        {std::string(256, 'a') + "\n", 8, 1, ""},
        {std::string(64 * 1024, 'a') + "\n", 256, 1, ""},
        {std::string(64 * 1024 + 1, 'a') + "\n", 256, -9, ""},
        {std::string("a\0b\n", 4), 256, 2, ""},
        {"no end", 256, -9, ""},
        {"", 256, -9, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input.size());
        node().WriteFile("/tmp/line", c.input);
        int fd = open(node().Path("/tmp/line").c_str(), O_RDONLY);
        ASSERT_GE(fd, 0);
        // The eight extra bytes are filled with "x" and must stay so, which shows a write past the
        // given size. Reading the text as a C string below also requires a terminator after a
        // failure.
        std::vector<char> text(c.size + 8, 'x');
        EXPECT_EQ(SystemSync::ReadFifoLine(fd, text.data(), c.size), c.result);
        EXPECT_EQ(std::string(text.data()), c.text);
        // Nothing beyond the room given.
        for (size_t i = c.size; i < text.size(); ++i) {
            EXPECT_EQ(text[i], 'x') << i;
        }
        close(fd);
    }
}

// ---- Password files --------------------------------------------------------------------------

const char* const kClient = "/usr/quel/etc/packages/Pairvault/confsync/rsync.pw";
// The daemon's file holds "root:" and the password, the client's file the bare password, neither
// with a newline.
const char* const kDaemon = "/usr/quel/etc/packages/Pairvault/confsync/rsyncd.secrets";

TEST_F(SystemSyncTest, TheSameNumberGivesTheSamePasswordFiles) {
    const unsigned seed = 2718281828u;
    node().MakeDir("/usr/quel/etc/packages/Pairvault/confsync");
    // Files left readable by all are replaced whole with mode 0600.
    node().WriteFile(kClient, "an older and longer password\n", 0644);
    // The old contents are longer than the new ones, so writing over them in place without cutting
    // would leave a tail that the exact comparisons below would find.
    node().WriteFile(kDaemon, "root:an older and longer password\n", 0644);
    ASSERT_EQ(SystemSync::GenPWFile(seed, kClient, kDaemon), 0);
    const std::string password = node().ReadFile(kClient);
    // The derivation as it is defined: the first output of mt19937 seeded by seed_seq with the
    // password's stream "rsy1" and the number, in decimal.
    std::seed_seq sequence{0x72737931u, static_cast<std::uint32_t>(seed)};
    std::mt19937 generator(sequence);
    EXPECT_EQ(password, std::to_string(static_cast<std::uint32_t>(generator())));
    EXPECT_FALSE(password.empty());
    // The largest 32-bit number, 4294967295, has ten digits.
    EXPECT_LE(password.size(), 10u);
    EXPECT_EQ(password.find_first_not_of("0123456789"), std::string::npos);
    EXPECT_EQ(node().ReadFile(kDaemon), "root:" + password);
    EXPECT_EQ(Mode(kClient), 0600u);
    EXPECT_EQ(Mode(kDaemon), 0600u);
    // Just the two files: nothing temporary is left beside them.
    EXPECT_EQ(node().Entries("/usr/quel/etc/packages/Pairvault/confsync"),
              (std::vector<std::string>{"rsync.pw", "rsyncd.secrets"}));

    // The same paths now lead into a second node's root. Equal numbers must give equal passwords
    // there, so two nodes can agree on one without sending the password itself; the next number
    // must give another.
    NodeRoot& other = AddPeer();
    other.MakeDir("/usr/quel/etc/packages/Pairvault/confsync");
    other.Activate();
    ASSERT_EQ(SystemSync::GenPWFile(seed, kClient, kDaemon), 0);
    EXPECT_EQ(other.ReadFile(kClient), password);
    EXPECT_EQ(other.ReadFile(kDaemon), "root:" + password);
    ASSERT_EQ(SystemSync::GenPWFile(seed + 1, kClient, kDaemon), 0);
    EXPECT_NE(other.ReadFile(kClient), password);
    node().Activate();
    EXPECT_TRUE(LogIs(node(), {}));
    EXPECT_TRUE(LogIs(other, {}));
}

TEST_F(SystemSyncTest, PasswordFilesThatCannotBeWritten) {
    node().MakeDir("/usr/quel/etc/packages/Pairvault/confsync");
    const std::string elsewhere = "/usr/quel/etc/packages/Pairvault/missing/rsyncd.secrets";
    // A null path is refused before anything is written, so the client's file does not appear
    // although its own path is good in the second call.
    EXPECT_EQ(SystemSync::GenPWFile(1, nullptr, kDaemon), -1);
    EXPECT_EQ(SystemSync::GenPWFile(1, kClient, nullptr), -1);
    EXPECT_FALSE(node().Exists(kClient));
    // When the client's file cannot be written, the daemon's file is not made either.
    EXPECT_EQ(
        SystemSync::GenPWFile(1, "/usr/quel/etc/packages/Pairvault/missing/rsync.pw", kDaemon), -1);
    EXPECT_FALSE(node().Exists(kDaemon));
    EXPECT_EQ(SystemSync::GenPWFile(1, kClient, elsewhere.c_str()), -1);
    // A folder where the daemon's file goes: the rename fails.
    node().MakeDir(std::string(kDaemon) + "/inside");
    EXPECT_EQ(SystemSync::GenPWFile(1, kClient, kDaemon), -1);
    // The folder still stands under the daemon's name, the client's file is there, and no
    // temporary file remains from the failed rename.
    EXPECT_EQ(node().Entries("/usr/quel/etc/packages/Pairvault/confsync"),
              (std::vector<std::string>{"rsync.pw", "rsyncd.secrets"}));
    EXPECT_TRUE(LogIs(node(), {}));
}

}  // namespace
