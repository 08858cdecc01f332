// Background cluster check (unit "ha_load_overview"): the task's transitions from each state it
// can be found in, one check for builds at once, the child's streams, and what the check writes
// into the cluster-check record from services, peer info sets, the HA daemon, markers,
// constraints, the health gate and the ping server.
#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <json/json.h>

#include <quelha/ha_health.h>
#include <quelha/ha_load_overview.h>
#include <quelha/ha_task.h>
#include <quelplatform/hacore.h>
#include <quelplatform/qlibc.h>
#include <quelplatform/taskmgr.h>

#include "internal/ha_load_overview_internal.h"
#include "internal/ha_space_check_task_internal.h"
#include "log_support.h"
#include "node_root.h"
#include "pacemaker_support.h"
#include "process_support.h"

namespace {

using space_check_internal::AppendName;
using space_check_internal::FillSpaceCheckRecord;
using space_check_internal::ProcessStartTime;

// Drives the background cluster check on a test node and reads back what it leaves there. The
// first group of tests plants a task file, calls HARunSpaceCheckTask and reads the same file
// again, since that file is how one call learns that the child of another call is still at work.
// The second group calls FillSpaceCheckRecord in the test's own process and sets node files and
// fields against the record fields they decide; its last test compares both ways. A started check
// is a separate process that uses the same node files, so a test waits for its end before it
// changes them or finishes.
const char kTaskFile[] = "/.platform/tasks/@administrators/task_ha_space_check_status.json";
const char kResult[] = "/tmp/ha/spacecheck_task_result";
const char kWarn[] = "[HA-WARN] ha_load_overview:";
const char kWarnText[] =
    "Previous space check task did not end normally, a new task would be started";
const char kCfgtool[] = "/var/packages/Pairvault/target/usr/bin/corosync-cfgtool";
const char kServMon[] = "/usr/quel/etc/packages/Pairvault/serv.mon.conf";
const char kNodeInfoRemote[] = "/tmp/ha/info_node.remote";

// The condition is tried before the clock is looked at, so one that has become true by the time of
// the last sleep still counts, even past the deadline. The steady clock keeps a change of the
// system time from shortening or stretching the wait. A time of 0.5 seconds becomes 500 ms;
// fractions of a millisecond are dropped.
bool WaitFor(const std::function<bool()>& done, double seconds = 60.0) {
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::milliseconds(static_cast<int>(seconds * 1000));
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// Gives a mismatch a readable form: a value that is no string comes back as its JSON between angle
// brackets, so it can't equal an expected word such as "finished". Calling asString directly would
// throw on an object or an array.
std::string Text(const Json::Value& value) {
    return value.isString() ? value.asString() : "<" + value.toStyledString() + ">";
}

// Whether the process has ended (gone, or ended and not reaped by whoever adopted it).
bool Ended(pid_t pid) {
    QLIBC_PROC_INFO* info = nullptr;
    // A failed lookup counts as ended. Probing with kill and signal 0 would not do here, because
    // it succeeds for a zombie too.
    if (QLIBCProcGetByPid(pid, &info) != 0) {
        return true;
    }
    // The state is copied out before the record is freed on the next line.
    const bool zombie = info->state == 'Z' || info->state == 'X';
    QLIBCProcFree(info);
    return zombie;
}

// The pid of a child of this process that has ended and been reaped.
pid_t ReapedPid() {
    const pid_t child = fork();
    if (child == 0) {
        _exit(0);
    }
    int status = 0;
    // Reaping the child removes its process entry, so the number returned belongs to no process
    // until the kernel hands it out again.
    waitpid(child, &status, 0);
    return child;
}

// A live process of the test, until it goes out of scope.
class LiveProcess {
  public:
    // The child blocks in a read on a pipe to which nothing is ever written. It ends when the last
    // copy of the write end is closed, which makes the read return 0. A process forked while this
    // object lives inherits a copy of that write end, so it can hold the child up until it closes
    // the copy or exits.
    LiveProcess() {
        int fds[2];
        if (pipe(fds) != 0) {
            ADD_FAILURE() << "pipe";
            return;
        }
        pid_ = fork();
        if (pid_ == 0) {
            // The child must drop its own copy of the write end, or its read would never see the
            // end of the pipe.
            close(fds[1]);
            char c;
            // Only an error, such as an interrupting signal, repeats the read; end of file leaves
            // the loop.
            while (read(fds[0], &c, 1) < 0) {
            }
            _exit(0);
        }
        close(fds[0]);
        release_ = fds[1];
    }
    ~LiveProcess() {
        // Closing comes before waiting: the child exits only on end of file, so the opposite order
        // would hang.
        close(release_);
        int status = 0;
        waitpid(pid_, &status, 0);
    }
    LiveProcess(const LiveProcess&) = delete;
    LiveProcess& operator=(const LiveProcess&) = delete;

    pid_t pid() const { return pid_; }

  private:
    pid_t pid_ = -1;
    int release_ = -1;
};

// Fixture for the tests that start real checks. SetUp makes a node in a cluster named nas-a with
// its peer nas-b, whose status 1 stands for offline until a test sets 3. Tests put a task in place
// with SetTask, start a check, and use WaitCheckEnded before they judge the result. HoldChecks and
// Release keep a check running for as long as a test needs to look at it.
class SpaceCheckTaskTest : public quelha_test::NodeRootTest {
  protected:
    void SetUp() override {
        NodeRootTest::SetUp();
        setenv("QUELHA_TIME_SCALE", "0.00002", 1);
        node().MakeDir("/tmp/ha");
        node().MakeDir("/var/run/ha");
        node().SetNodeField("ha_status", 1);
        node().SetNodeField("local", "status", 3);
        node().SetNodeField("remote", "status", 1);
        ASSERT_EQ(0, QUELHASetConf(HA_CONF_LOCAL_SERVER_NAME, 0, "nas-a"));
        ASSERT_EQ(0, QUELHASetConf(HA_CONF_REMOTE_SERVER_NAME, 0, "nas-b"));
    }
    void TearDown() override {
        // No check of this test may outlive it.
        Release();
        // Release has to come first: a check still held in its ring test would otherwise keep this
        // wait going for the full 60 seconds and fail it. The base class is torn down last, while
        // no check uses the node's files any more.
        EXPECT_TRUE(WaitCheckEnded());
        NodeRootTest::TearDown();
    }

    // Reads the file afresh on each call, so it can be polled while a check rewrites it. Without a
    // file the value is null, which WaitCheckEnded takes to mean that there is nothing to wait
    // for.
    Json::Value Task() {
        Json::Value value;
        if (node().Exists(kTaskFile)) {
            Json::Reader().parse(node().ReadFile(kTaskFile), value);
        }
        return value;
    }
    // Writes the document directly and not through the task library, so a case can leave out
    // fields or store values that a real check would not record.
    void SetTask(const Json::Value& properties) {
        Json::Value document;
        document["owner"] = "@administrators";
        document["name"] = "task_ha_space_check_status";
        document["properties"] = properties;
        node().WriteFile(kTaskFile, document.toStyledString());
    }
    // Until the recorded check has finished and its process ended; true at once without a task.
    bool WaitCheckEnded() {
        return WaitFor([this] {
            const Json::Value task = Task();
            if (task.isNull()) {
                return true;
            }
            const Json::Value& properties = task["properties"];
            // A planted task whose status never becomes "finished" keeps this false until the
            // timeout, so a test that leaves such a task behind has to remove it before TearDown.
            if (properties["status"] != "finished") {
                return false;
            }
            // The status turns to "finished" while the child may still be running, so the process
            // is waited for as well. A pid that is absent, zero or negative names no process to
            // wait for, and the test's own pid would never end.
            return !properties["pid"].isInt() || properties["pid"].asInt() <= 0 ||
                   properties["pid"].asInt() == getpid() ||
                   Ended(static_cast<pid_t>(properties["pid"].asInt()));
        });
    }
    // Counts lines instead of asking whether one exists, so a warning logged twice fails the test
    // too. The tag and the text must stand in the same line; they are searched separately because
    // they need not be adjacent.
    int WarnLines() {
        int count = 0;
        for (const std::string& line : node().LogLines()) {
            if (line.find(kWarn) != std::string::npos &&
                line.find(kWarnText) != std::string::npos) {
                ++count;
            }
        }
        return count;
    }
    // Blocks the check in its ring test until Release.
    void HoldChecks() {
        // The check calls this tool for its ring test, so a script that loops there stops the
        // check at a known point. The second condition ends the loop when the node's folder is
        // gone, so no script is left spinning after the test.
        node().InstallFakeTool(
            kCfgtool,
            "while [ ! -e \"$QUELHA_ROOT/release\" ] && [ -d \"$QUELHA_ROOT\" ]; "
            "do sleep 0.005; done");
    }
    // The file stays once written, so later ring tests pass straight through. Without a held check
    // it has no effect, which is why TearDown can write it every time.
    void Release() { node().WriteFile("/release", ""); }
    // Pid of the child that one case leaves unreaped on purpose, or -1. The loop over the cases
    // reaps it only after the check has started, because the case needs the zombie to be there
    // during the call.
    pid_t zombie_ = -1;

    int RingTests() {
        int count = 0;
        // An entry without words is skipped before its first word is read. As a check runs the
        // tool once, this number also tells how many checks got that far.
        for (const auto& call : node().Calls()) {
            count += !call.empty() && call[0] == kCfgtool ? 1 : 0;
        }
        return count;
    }
};

// ---- Starting a check -------------------------------------------------------------------------

TEST_F(SpaceCheckTaskTest, EachStateOfTheTaskStartsACheckOrNot) {
    // Declared before the cases because two of them capture it by reference, and it must stay
    // alive while the loop runs them.
    LiveProcess live;
    struct Case {
        const char* name;
        std::function<void()> setup;
        int result;
        bool warn;
    };
    // A result of 1 means that a check was started. Every state here starts one, and only a task
    // that is properly finished does so without the warning. Scanning counts as still running only
    // if the pid is positive, the process is there and not ended, and its start time equals the
    // recorded one; each scanning case breaks one of these conditions.
    const Case cases[] = {
        {"no task yet", [] {}, 1, true},
        {"a task without properties", [this] { SetTask(Json::Value(Json::objectValue)); }, 1, true},
        {"status finished",
         [this] {
             Json::Value p;
             p["status"] = "finished";
             p["pid"] = 12;
             SetTask(p);
         },
         1, false},
        {"scanning with pid 0",
         [this] {
             Json::Value p;
             p["status"] = "scanning";
             p["pid"] = 0;
             SetTask(p);
         },
         1, true},
        {"scanning with a negative pid",
         [this] {
             Json::Value p;
             p["status"] = "scanning";
             p["pid"] = -7;
             SetTask(p);
         },
         1, true},
        {"scanning with a dead pid",
         [this] {
             Json::Value p;
             p["status"] = "scanning";
             const pid_t dead = ReapedPid();
             p["pid"] = static_cast<int>(dead);
             // Should the kernel give the number to a new process meanwhile, this start time still
             // keeps that process from passing as the check.
             p["start_time"] = "1";
             SetTask(p);
         },
         1, true},
        {"scanning with a reused pid",
         [this, &live] {
             Json::Value p;
             p["status"] = "scanning";
             p["pid"] = static_cast<int>(live.pid());
             // One more than the true value: if the live process started at 5000, the task says
             // 5001. The pid alone looks alive, and only the start time shows that it belongs to
             // another process.
             p["start_time"] = std::to_string(std::stoull(ProcessStartTime(live.pid())) + 1);
             SetTask(p);
         },
         1, true},
        {"scanning with a live pid but no start time",
         [this, &live] {
             Json::Value p;
             p["status"] = "scanning";
             p["pid"] = static_cast<int>(live.pid());
             SetTask(p);
         },
         1, true},
        {"scanning with an ended process not reaped yet",
         [this] {
             const pid_t child = fork();
             if (child == 0) {
                 _exit(0);
             }
             siginfo_t seen;
             // WNOWAIT waits until the child has ended but leaves it a zombie, so its start time
             // can still be read. Pid and start time then both match, and the process state is the
             // only sign that it has ended.
             waitid(P_PID, static_cast<id_t>(child), &seen, WEXITED | WNOWAIT);
             Json::Value p;
             p["status"] = "scanning";
             p["pid"] = static_cast<int>(child);
             p["start_time"] = ProcessStartTime(child);
             SetTask(p);
             zombie_ = child;
         },
         1, true},
        {"a document that is no task", [this] { node().WriteFile(kTaskFile, "[1, 2]"); }, 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        node().Remove(kTaskFile);
        node().Remove(kResult);
        c.setup();
        // Cleared after the setup, so that the count below covers the call alone.
        node().ClearLog();
        EXPECT_EQ(c.result, HARunSpaceCheckTask());
        EXPECT_EQ(c.warn ? 1 : 0, WarnLines());
        // The check must be over before the next round removes the task and the result, or it
        // could write them again in the middle of another case.
        ASSERT_TRUE(WaitCheckEnded());
        const Json::Value properties = Task()["properties"];
        EXPECT_EQ("finished", Text(properties["status"]));
        ASSERT_TRUE(properties["pid"].isInt());
        EXPECT_GT(properties["pid"].asInt(), 0);
        // The work has to run in a process of its own; a recorded pid equal to the caller's would
        // mean that it ran inside the build.
        EXPECT_NE(getpid(), properties["pid"].asInt());
        ASSERT_TRUE(properties["start_time"].isString());
        // A check recorded without a start time could not be recognized by the next call, as the
        // case with a live pid but no start time shows.
        EXPECT_FALSE(properties["start_time"].asString().empty());
        EXPECT_TRUE(node().Exists(kResult));
        if (zombie_ > 0) {
            // Reaped here and not in the setup, so that no zombie is carried into the next case.
            int status = 0;
            waitpid(zombie_, &status, 0);
            zombie_ = -1;
        }
    }
}

TEST_F(SpaceCheckTaskTest, ARunningCheckIsLeftAloneWithoutALogLine) {
    LiveProcess live;
    // A live process with the recorded start time is the check, whatever its status says.
    for (const char* status : {"scanning", "", "other"}) {
        SCOPED_TRACE(status);
        Json::Value properties;
        // The empty string stands for a task with no status at all, not for one whose status is
        // empty.
        if (*status != '\0') {
            properties["status"] = status;
        }
        properties["pid"] = static_cast<int>(live.pid());
        properties["start_time"] = ProcessStartTime(live.pid());
        SetTask(properties);
        // The whole text is kept, so that even a rewrite with the same meaning but another layout
        // would be noticed.
        const std::string before = node().ReadFile(kTaskFile);
        node().ClearLog();
        EXPECT_EQ(0, HARunSpaceCheckTask());
        EXPECT_TRUE(node().LogLines().empty());
        EXPECT_EQ(before, node().ReadFile(kTaskFile));
        EXPECT_FALSE(node().Exists(kResult));
    }
    // The planted task never finishes while the live process runs, so leaving it would make the
    // wait in TearDown run into its timeout.
    node().Remove(kTaskFile);
}

TEST_F(SpaceCheckTaskTest, BuildsAtOnceStartOneCheckWhoseStreamsAreDevNull) {
    // Must come before the calls. An unheld check could finish while some calls are still to come,
    // and one of those would then rightly start a second check.
    HoldChecks();
    const std::vector<int> started =
        quelha_test::RunConcurrently(6, [](int) { return HARunSpaceCheckTask(); });
    int sum = 0;
    for (int s : started) {
        sum += s;
    }
    // One call returns 1 and the other five return 0. Two checks would give 2, and a lock that
    // refused everyone would give 0.
    EXPECT_EQ(1, sum);
    Json::Value properties = Task()["properties"];
    // No wait is needed here: once the calls have returned, the task already names the child, so a
    // build that comes next can find it.
    EXPECT_EQ("scanning", Text(properties["status"]));
    ASSERT_TRUE(properties["pid"].isInt());
    const pid_t check = static_cast<pid_t>(properties["pid"].asInt());
    EXPECT_EQ(ProcessStartTime(check), properties["start_time"].asString());
    for (int fd = 0; fd <= 2; ++fd) {
        char target[256] = {0};
        const std::string link = "/proc/" + std::to_string(check) + "/fd/" + std::to_string(fd);
        // readlink writes no terminator. The buffer is zeroed and one byte is held back, so the
        // target is a proper string even if it fills the rest.
        ASSERT_GT(readlink(link.c_str(), target, sizeof(target) - 1), 0) << link;
        EXPECT_STREQ("/dev/null", target) << fd;
    }
    // While it runs, a further build starts nothing and says nothing.
    ASSERT_TRUE(WaitFor([this] { return RingTests() == 1; }));
    // The wait above has seen the ring test begin, and it cannot end before Release, so the call
    // below surely meets a running check.
    node().ClearLog();
    EXPECT_EQ(0, HARunSpaceCheckTask());
    EXPECT_TRUE(node().LogLines().empty());

    Release();
    ASSERT_TRUE(WaitCheckEnded());
    // Still one ring test after seven calls, so no second check was queued up behind the first.
    EXPECT_EQ(1, RingTests());
    // The finished task keeps the pid of the child that was seen running, so it was not replaced
    // on the way.
    EXPECT_EQ(check, Task()["properties"]["pid"].asInt());
    EXPECT_TRUE(node().Exists(kResult));
}

TEST_F(SpaceCheckTaskTest, ATaskThatCannotBeCreatedStartsNothing) {
    // With a plain file where the folder belongs, no task file can be created below it. Taking
    // away permissions would not stop a test that runs as root.
    node().WriteFile("/.platform/tasks/@administrators", "a file in the folder's place");
    node().ClearLog();
    EXPECT_EQ(0, HARunSpaceCheckTask());
    EXPECT_TRUE(node().LogContains("[HA-ERROR] ha_load_overview:"));
    EXPECT_TRUE(node().LogContains("Create space check task failed"));
    EXPECT_FALSE(node().Exists(kResult));
    node().Remove("/.platform/tasks/@administrators");
}

// A folder in the way of the start lock: it cannot be opened, so no check starts, with its line.
TEST_F(SpaceCheckTaskTest, AStartLockThatCannotBeOpenedStartsNothing) {
    // The subfolder makes the lock's own path a folder, and opening a folder for writing fails for
    // root as well.
    node().MakeDir("/tmp/ha/.space_check_task.lock/in-the-way");
    node().ClearLog();
    EXPECT_EQ(0, HARunSpaceCheckTask());
    const std::vector<std::string> lines = node().LogLines();
    // One line in all: the start is given up at the lock, and the warning about an earlier check
    // is not logged either.
    ASSERT_EQ(1u, lines.size());
    EXPECT_EQ(
        "[HA-ERROR] ha_load_overview: Failed to open /tmp/ha/.space_check_task.lock: Is a "
        "directory",
        quelha_test::WithoutLineNumber(lines[0]));
    EXPECT_FALSE(node().Exists(kResult));
    node().Remove("/tmp/ha/.space_check_task.lock");
}

// ---- The check's record -----------------------------------------------------------------------

class SpaceCheckRecordTest : public SpaceCheckTaskTest {
  protected:
    // Fills the record in the calling process, with no task and no child. Zeroing it first makes a
    // field that the check doesn't set read as false, 0 or an empty text.
    HA_SPACECHECK_TASK_STRUCT Check() {
        HA_SPACECHECK_TASK_STRUCT record;
        memset(&record, 0, sizeof(record));
        FillSpaceCheckRecord(record);
        return record;
    }
};

TEST_F(SpaceCheckRecordTest, FailedServicesOfTheActiveAreListedInTableOrder) {
    node().WriteFile(
        kServMon,
        "samba,builtin=yes\nftpd,builtin=yes\nnfsd,builtin=no\nnetworking,builtin=yes\n"
        "XQM,builtin=yes\n");
    node().WriteFile("/.platform/services.json", R"({"samba": {"enabled": true}})");
    // All five services carry a failure marker, so the other two files decide which are listed.
    // ftpd drops out because services.json does not enable it, nfsd because it is not builtin;
    // networking and XQM need no entry there. XQM is marked first and still comes last in the
    // field.
    for (const char* name : {"XQM", "samba", "ftpd", "nfsd", "networking"}) {
        node().WriteFile(std::string("/tmp/ha/ha.serv_failed.") + name, "");
    }
    const HA_SPACECHECK_TASK_STRUCT record = Check();
    EXPECT_STREQ("yes", record.active_has_failed_serv);
    EXPECT_STREQ("samba,networking,XQM", record.active_failed_serv);
    // The markers on this node speak for the active only; the passive's fields stay at "no" and
    // empty.
    EXPECT_STREQ("no", record.passive_has_failed_serv);
    EXPECT_STREQ("", record.passive_failed_serv);
}

TEST_F(SpaceCheckRecordTest, FailedServicesOfThePassiveFromItsInfoSetOrTheClusterManager) {
    struct Case {
        const char* name;
        const char* infoSet;  // nullptr: none
        bool failedOp;
        const char* hasFailed;
        const char* failed;
    };
    // Only the exact text "yes" counts as failed; true, a list holding "yes" and "YES" do not. The
    // names written are the service names, such as nfsd for NODE_SERV_NFS, in table order although
    // the set names XQM first. A failed operation that no entry of the info set explains gives
    // "unknown".
    const Case cases[] = {
        {"nothing failed", nullptr, false, "no", ""},
        {"a failed operation without an info set", nullptr, true, "yes", "unknown"},
        {"a failed operation, no failed service", R"({"NODE_SERV_SAMBA": "no"})", true, "yes",
         "unknown"},
        {"services of the info set",
         R"({"NODE_SERV_XQM": "yes", "NODE_SERV_SAMBA": "no", "NODE_SERV_NFS": "yes",
             "NODE_SERV_FTP": true, "NODE_SERV_ISCSI": ["yes"], "NODE_SERV_ATALK": "YES"})",
         false, "yes", "nfsd,XQM"},
        {"every service", R"({"NODE_SERV_SAMBA": "yes", "NODE_SERV_ISCSI": "yes",
             "NODE_SERV_FTP": "yes", "NODE_SERV_ATALK": "yes", "NODE_SERV_NFS": "yes",
             "NODE_SERV_NETWORKING": "yes",
             "NODE_SERV_DIRECTORY_SERVER_FOR_WINDOWS_DOMAIN": "yes", "NODE_SERV_XQM": "yes"})",
         false, "yes",
         "samba,iscsitrg,ftpd,atalk,nfsd,networking,DirectoryServerForWindowsDomain,XQM"},
        {"an info set that is no object", "[\"NODE_SERV_XQM\"]", false, "no", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        node().Remove(kNodeInfoRemote);
        if (c.infoSet != nullptr) {
            node().WriteFile(kNodeInfoRemote, c.infoSet);
        }
        // Written in every round, also when false, so that no failed operation is carried over
        // from the case before.
        node().SetNodeField("remote", "failed_op", c.failedOp);
        const HA_SPACECHECK_TASK_STRUCT record = Check();
        EXPECT_STREQ(c.hasFailed, record.passive_has_failed_serv);
        EXPECT_STREQ(c.failed, record.passive_failed_serv);
    }
}

TEST_F(SpaceCheckRecordTest, NamesJoinIntoAFieldOnlyWhole) {
    char field[16];
    memset(field, 0, sizeof(field));
    // The first name goes in without a comma, and each later one costs one byte more than its
    // length.
    EXPECT_TRUE(AppendName(field, sizeof(field), "eth0"));
    EXPECT_TRUE(AppendName(field, sizeof(field), "eth1"));
    EXPECT_STREQ("eth0,eth1", field);
    // ",bond1" would need 16 bytes with the terminator: left out, a shorter name still fits.
    EXPECT_FALSE(AppendName(field, sizeof(field), "bond01"));
    EXPECT_STREQ("eth0,eth1", field);
    // 9 characters, the comma and 5 more make 15, and the terminator fills the sixteenth byte
    // exactly.
    EXPECT_TRUE(AppendName(field, sizeof(field), "bond1"));
    EXPECT_STREQ("eth0,eth1,bond1", field);
    EXPECT_FALSE(AppendName(field, sizeof(field), ""));
    char first[8];
    memset(first, 0, sizeof(first));
    // Eight characters and the terminator need 9 bytes of 8. The seven characters tried below fill
    // the field to its last byte.
    EXPECT_FALSE(AppendName(first, sizeof(first), "12345678"));
    EXPECT_STREQ("", first);
    EXPECT_TRUE(AppendName(first, sizeof(first), "1234567"));
    EXPECT_STREQ("1234567", first);
    // A field without a terminator takes nothing.
    char full[4] = {'a', 'b', 'c', 'd'};
    // The length of such a field must be looked for within its size; a plain strlen would read
    // past the array.
    EXPECT_FALSE(AppendName(full, sizeof(full), "x"));
    EXPECT_EQ('d', full[3]);
    EXPECT_FALSE(AppendName(nullptr, 4, "x"));
    EXPECT_FALSE(AppendName(field, 0, "x"));
}

TEST_F(SpaceCheckRecordTest, TheMessageChannelIsFaultyOnlyWhileThePeerIsAlive) {
    struct Case {
        const char* name;
        const char* daemon;  // nullptr: no daemon
        bool failedChannel;
        bool faulty;
    };
    // The channel is marked as failed in all five cases, so only the daemon's answer makes the
    // difference. It has to come from the expected socket and hold isRemoteAlive as a real
    // boolean; the text "true" is not enough.
    const Case cases[] = {
        {"daemon unreachable", nullptr, true, false},
        {"another socket", R"({"socket": "/tmp/other", "server_data": {"isRemoteAlive": true}})",
         true, false},
        {"peer not alive",
         R"({"socket": "/tmp/.ha_daemon.socket", "server_data": {"isRemoteAlive": false}})", true,
         false},
        {"alive as a text",
         R"({"socket": "/tmp/.ha_daemon.socket", "server_data": {"isRemoteAlive": "true"}})", true,
         false},
        {"alive, channel failed",
         R"({"socket": "/tmp/.ha_daemon.socket", "server_data": {"isRemoteAlive": true}})", true,
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        node().Remove("/.platform/ha_daemon.json");
        if (c.daemon != nullptr) {
            node().WriteFile("/.platform/ha_daemon.json", c.daemon);
        }
        node().WriteFile("/tmp/ha/ais_communication", c.failedChannel ? "failed=true\n" : "");
        EXPECT_EQ(c.faulty, Check().faulty_communication);
    }
}

TEST_F(SpaceCheckRecordTest, MarkerFilesSetTheirFields) {
    using Field = bool HA_SPACECHECK_TASK_STRUCT::*;
    struct Case {
        const char* path;
        Field field;
    };
    // Three sync markers share the field conf_sync_stopped, while the local backup has a field of
    // its own. The remaining four markers map to one field each.
    const Case cases[] = {
        {"/var/run/ha/lsyncd-stopped-pkg-quelha-lsyncd-system-sync",
         &HA_SPACECHECK_TASK_STRUCT::conf_sync_stopped},
        {"/var/run/ha/lsyncd-stopped-pkg-quelha-lsyncd-net-conf-backup",
         &HA_SPACECHECK_TASK_STRUCT::conf_sync_stopped},
        {"/var/run/ha/lsyncd-stopped-pkg-quelha-lsyncd-system-sync-on-modify",
         &HA_SPACECHECK_TASK_STRUCT::conf_sync_stopped},
        {"/var/run/ha/lsyncd-stopped-pkg-quelha-lsyncd-local-backup",
         &HA_SPACECHECK_TASK_STRUCT::conf_sync_stopped_local_backup},
        {"/tmp/ha/ha_active_is_rebooting_triggered_by_webapi",
         &HA_SPACECHECK_TASK_STRUCT::active_is_rebooting_triggered_by_webapi},
        {"/tmp/ha/ha_passive_is_rebooting_triggered_by_webapi",
         &HA_SPACECHECK_TASK_STRUCT::passive_is_rebooting_triggered_by_webapi},
        {"/tmp/ha/ha_passive_is_shutting_down_triggered_by_webapi",
         &HA_SPACECHECK_TASK_STRUCT::passive_is_shutting_down_triggered_by_webapi},
        {"/tmp/ha/ha_passive_is_recovering_triggered_by_webapi",
         &HA_SPACECHECK_TASK_STRUCT::passive_is_recovering_triggered_by_webapi},
    };
    const Field fields[] = {
        &HA_SPACECHECK_TASK_STRUCT::conf_sync_stopped,
        &HA_SPACECHECK_TASK_STRUCT::conf_sync_stopped_local_backup,
        &HA_SPACECHECK_TASK_STRUCT::active_is_rebooting_triggered_by_webapi,
        &HA_SPACECHECK_TASK_STRUCT::passive_is_rebooting_triggered_by_webapi,
        &HA_SPACECHECK_TASK_STRUCT::passive_is_shutting_down_triggered_by_webapi,
        &HA_SPACECHECK_TASK_STRUCT::passive_is_recovering_triggered_by_webapi,
    };
    // A baseline without markers, so that a field found true later can only come from the marker
    // under test.
    const HA_SPACECHECK_TASK_STRUCT none = Check();
    for (Field field : fields) {
        EXPECT_FALSE(none.*field);
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        node().WriteFile(c.path, "");
        const HA_SPACECHECK_TASK_STRUCT record = Check();
        for (Field field : fields) {
            // Compares all six fields in each round, so a marker that also sets a neighbouring
            // field fails the test.
            EXPECT_EQ(field == c.field, record.*field);
        }
        node().Remove(c.path);
    }
}

TEST_F(SpaceCheckRecordTest, ConstraintsOnThePeer) {
    struct Case {
        std::vector<int> constraints;
        bool versionMismatch;
        bool unsynced;
    };
    // A version mismatch also makes the passive's data count as unsynced, whereas an open sync
    // constraint does not make a mismatch. The last case shows that a mismatch is found when it is
    // not the first entry.
    const Case cases[] = {
        {{}, false, false},
        {{CRM_CONSTRAINT_VER_MISMATCH}, true, true},
        {{CRM_CONSTRAINT_SYNC_DONE}, false, true},
        {{CRM_CONSTRAINT_MEMSIZE, CRM_CONSTRAINT_VER_MISMATCH}, true, true},
    };
    for (const Case& c : cases) {
        Json::Value constraints(Json::arrayValue);
        for (int constraint : c.constraints) {
            constraints.append(constraint);
        }
        node().SetNodeField("remote", "constraints", constraints);
        const HA_SPACECHECK_TASK_STRUCT record = Check();
        EXPECT_EQ(c.versionMismatch, record.ver_mismatch) << constraints.toStyledString();
        EXPECT_EQ(c.unsynced, record.passive_data_unsynced) << constraints.toStyledString();
    }
}

TEST_F(SpaceCheckRecordTest, TheHealthGateDecidesSwitchoverUnlessASpaceIsConfiguring) {
    // The peer offline: the gate runs and refuses (its flag file shows that it ran).
    HA_SPACECHECK_TASK_STRUCT record = Check();
    EXPECT_STREQ("normal", record.active_status);
    EXPECT_FALSE(record.can_switchover);
    EXPECT_TRUE(node().Exists(HA_NOT_HEALTHY_REMOTE_FLAG));
    // Shutting down the cluster does not depend on the gate: it is allowed here although the
    // switchover is refused.
    EXPECT_TRUE(record.can_shutdown_ha);

    // The peer online and healthy: the gate passes.
    node().SetNodeField("remote", "status", 3);
    record = Check();
    EXPECT_TRUE(record.can_switchover);
    // The first check left this flag file, so its absence now shows that a passed gate removes it.
    EXPECT_FALSE(node().Exists(HA_NOT_HEALTHY_REMOTE_FLAG));

    // A busy space makes this node's spaces "configuring": no gate at all.
    node().WriteFile("/.platform/power.json", R"({"space_busy": true})");
    // The peer goes offline again so that the gate, if it ran, would refuse and bring the flag
    // file back. That gives the missing file below its meaning.
    node().SetNodeField("remote", "status", 1);
    node().ClearLog();
    record = Check();
    EXPECT_STREQ("configuring", record.active_status);
    EXPECT_FALSE(record.can_switchover);
    EXPECT_FALSE(node().Exists(HA_NOT_HEALTHY_REMOTE_FLAG));
    EXPECT_FALSE(node().LogContains("Switch over check"));
    EXPECT_FALSE(record.can_shutdown_ha);
    EXPECT_TRUE(node().LogContains("Can not shutdown due to local space busy"));

    // The space is still busy, so both reasons apply. Only the upgrade is logged, which means it
    // is tested first and ends the decision.
    node().SetNodeField("upgrading", true);
    node().ClearLog();
    record = Check();
    EXPECT_FALSE(record.can_shutdown_ha);
    EXPECT_TRUE(node().LogContains("Can not shutdown due to cluster is upgrading"));
    EXPECT_FALSE(node().LogContains("Can not shutdown due to local space busy"));
}

TEST_F(SpaceCheckRecordTest, ThePingServerAsEachNodeSeesIt) {
    quelha_test::InstallRealPacemakerTools(node());
    quelha_test::MakeCib(node(), {"nas-a", "nas-b"});
    // Both nodes list the ping resource, so they differ only in the status value: "1" for nas-a
    // and "0" for nas-b. The entries are matched by host name, which is why the hostname fields
    // are set too.
    ASSERT_EQ(0, quelha_test::CibCreate("resources", quelha_test::PingCloneXml("192.168.7.1")));
    ASSERT_EQ(0, quelha_test::CibCreate("status", quelha_test::PingStatusXml("nas-a", "1")));
    ASSERT_EQ(0, quelha_test::CibCreate("status", quelha_test::PingStatusXml("nas-b", "0")));
    Json::Value resources(Json::arrayValue);
    resources.append("PING_SERVER");
    node().SetNodeField("local", "hostname", "nas-a");
    node().SetNodeField("local", "resources", resources);
    node().SetNodeField("remote", "hostname", "nas-b");
    node().SetNodeField("remote", "resources", resources);
    EXPECT_TRUE(HACheckPingServerOnNode(HA_NODE_LOCAL));
    EXPECT_FALSE(HACheckPingServerOnNode(HA_NODE_REMOTE));
    // The same answers must reach the record, with the local node as the active and the remote one
    // as the passive.
    const HA_SPACECHECK_TASK_STRUCT record = Check();
    EXPECT_TRUE(record.active_can_see_ping_server);
    EXPECT_FALSE(record.passive_can_see_ping_server);
}

TEST_F(SpaceCheckRecordTest, ANodeWithoutAServerNameCannotSeeThePingServer) {
    // Drops the server names that SetUp stored, so the lookup fails before any status is asked
    // for.
    ASSERT_EQ(0, QUELHAResetConf());
    node().ClearLog();
    EXPECT_FALSE(HACheckPingServerOnNode(HA_NODE_REMOTE));
    EXPECT_TRUE(node().LogContains("[HA-ERROR] ha_load_overview:"));
    EXPECT_TRUE(node().LogContains("Failed to get conf on type 44"));
    // A node type outside the enumeration ends in the same failed lookup, with -1 as the conf
    // type, and not in the answer of some other node.
    EXPECT_FALSE(HACheckPingServerOnNode(static_cast<_tag_NODE_TYPE_>(9)));
    EXPECT_TRUE(node().LogContains("Failed to get conf on type -1"));
}

TEST_F(SpaceCheckRecordTest, TheSavedRecordIsWhatTheCheckFound) {
    node().SetNodeField("remote", "failed_op", true);
    node().WriteFile("/tmp/ha/ha_passive_is_recovering_triggered_by_webapi", "");
    // Taken before the task runs but after the node's state is set, so the child finds the same
    // state as this call.
    const HA_SPACECHECK_TASK_STRUCT expected = Check();
    ASSERT_EQ(1, HARunSpaceCheckTask());
    ASSERT_TRUE(WaitCheckEnded());
    HA_SPACECHECK_TASK_STRUCT saved;
    // Zeroed so that a field the reader leaves alone shows as 0 and not as whatever was on the
    // stack.
    memset(&saved, 0, sizeof(saved));
    ASSERT_EQ(0, QUELHAGetSpaceCheckResult(&saved));
    EXPECT_STREQ("yes", saved.passive_has_failed_serv);
    EXPECT_STREQ("unknown", saved.passive_failed_serv);
    EXPECT_TRUE(saved.passive_is_recovering_triggered_by_webapi);
    EXPECT_EQ(expected.sync_progress, saved.sync_progress);
    // Checked as a number too: a record that was never filled would hold 0 here, and comparing two
    // such records would prove nothing.
    EXPECT_EQ(-1, saved.sync_progress);
    EXPECT_STREQ(expected.active_status, saved.active_status);
    EXPECT_STREQ(expected.passive_desc, saved.passive_desc);
    EXPECT_EQ(expected.can_switchover, saved.can_switchover);
    EXPECT_EQ(expected.memsize_identical_when_cache_exist,
              saved.memsize_identical_when_cache_exist);
}

}  // namespace
