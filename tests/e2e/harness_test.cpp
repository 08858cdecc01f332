// The two-node harness: the pair's configuration on both nodes, the rsync daemons and the
// receivers, and their end.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <quelha/ha_msg.h>
#include <quelha/util_webapi.h>
#include <quelplatform/hacore.h>
#include <quelplatform/qlibc.h>
#include <quelplatform/quelenv.h>

#include "process_support.h"
#include "two_node.h"

namespace {

using quelha_test::NodeRoot;
using quelha_test::TwoNodeHarness;

// Asks for the item on behalf of whichever node is current. An item that cannot be read comes back
// as "<missing>", so a failed comparison shows it as such and not as an empty value.
std::string Conf(int item) {
    char buffer[64] = {0};
    if (QUELHAGetConf(item, 0, buffer, sizeof(buffer)) != 0) {
        return "<missing>";
    }
    return buffer;
}

// Tells only whether something listens on TCP port 874 at the address: it connects and closes
// without speaking rsync or giving a password. Text that is not a dotted IPv4 address counts as
// not accepting.
bool Accepts(const std::string& address) {
    sockaddr_in sa = {};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(874);
    if (inet_pton(AF_INET, address.c_str(), &sa.sin_addr) != 1) {
        return false;
    }
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    bool ok = connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)) == 0;
    close(fd);
    return ok;
}

// The mask drops the file type and keeps the permission bits with setuid, setgid and sticky. A
// file that cannot be examined gives 0, so a comparison with 0600 fails for a missing file too.
unsigned Mode(const NodeRoot& root, const std::string& path) {
    struct stat st;
    return stat(root.Path(path).c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// Lists the peer's module with the node's own rsync and password file: the exit status.
int ListModule(const std::string& address, const std::string& passwordFile) {
    // The double colon makes rsync talk to a daemon and not to a remote shell. The user "root" has
    // to match the name before the colon in the daemon's rsyncd.secrets.
    const std::string module = "root@" + address + "::quelha_root/tmp/";
    const std::string password = "--password-file=" + passwordFile;
    return QLIBCExecl(187, "/usr/bin/rsync", "--port=874", password.c_str(), module.c_str(),
                      static_cast<char*>(nullptr));
}

// The suite name and the name of its first case also stand as text in
// WithoutRootItsTestsAreSkippedUnlessRequired, so renaming either has to be done there as well.
class HarnessTest : public quelha_test::TwoNodeTest {};

TEST_F(HarnessTest, NodesNameEachOtherWithAddressesOfTheirOwn) {
    const std::string aHb = harness().HeartbeatAddress(a());
    const std::string bHb = harness().HeartbeatAddress(b());
    const std::string aCl = harness().ClusterAddress(a());
    const std::string bCl = harness().ClusterAddress(b());
    // A set drops duplicates, so a size of 4 proves that no two of the four addresses are equal.
    EXPECT_EQ(std::set<std::string>({aHb, bHb, aCl, bCl}).size(), 4u);
    for (const std::string& address : {aHb, bHb, aCl, bCl}) {
        EXPECT_EQ(address.compare(0, 4, "127."), 0) << address;
        EXPECT_NE(address.compare(0, 6, "127.0."), 0) << address;
    }
    EXPECT_EQ(quelenv::PeerRoot(), b().dir());
    EXPECT_EQ(Conf(HA_CONF_LOCAL_DRBD_IP), aHb);
    EXPECT_EQ(Conf(HA_CONF_REMOTE_DRBD_IP), bHb);
    EXPECT_EQ(Conf(HA_CONF_LOCAL_HA_IP), aCl);
    EXPECT_EQ(Conf(HA_CONF_REMOTE_HA_IP), bCl);
    EXPECT_EQ(quelenv::NodeRootForAddress(bHb), b().dir());
    EXPECT_EQ(quelenv::NodeRootForAddress(bCl), b().dir());
    EXPECT_EQ(quelenv::NodeRootForAddress(aHb), a().dir());
    EXPECT_EQ(HANodeStatusGet(HA_NODE_REMOTE), 3);
    EXPECT_EQ(Mode(a(), "/usr/quel/etc/packages/Pairvault/ha.conf"), 0600u);

    // Activate switches the node that the process-wide calls work for. The same four items are
    // read again and must come out mirrored, with local and remote swapped.
    b().Activate();
    EXPECT_EQ(quelenv::PeerRoot(), a().dir());
    EXPECT_EQ(Conf(HA_CONF_LOCAL_DRBD_IP), bHb);
    EXPECT_EQ(Conf(HA_CONF_REMOTE_DRBD_IP), aHb);
    EXPECT_EQ(Conf(HA_CONF_LOCAL_HA_IP), bCl);
    EXPECT_EQ(Conf(HA_CONF_REMOTE_HA_IP), aCl);
    EXPECT_EQ(quelenv::NodeRootForAddress(aCl), a().dir());
    char name[64] = {0};
    ASSERT_EQ(GetLocalHostname(name, sizeof(name)), 0);
    EXPECT_STREQ(name, "node-b");
    a().Activate();
}

TEST_F(HarnessTest, OnePasswordForBothNodesInPrivateFiles) {
    const std::string pw = "/usr/quel/etc/packages/Pairvault/confsync/rsync.pw";
    const std::string secrets = "/usr/quel/etc/packages/Pairvault/confsync/rsyncd.secrets";
    const std::string password = harness().password();
    EXPECT_GE(password.size(), 16u);
    // The client's file holds the bare password, the daemon's file a "user:password" line. Both
    // nodes get the same password, so either one can be the client of the other.
    for (NodeRoot* root : {&a(), &b()}) {
        EXPECT_EQ(root->ReadFile(pw), password + "\n");
        EXPECT_EQ(root->ReadFile(secrets), "root:" + password + "\n");
        EXPECT_EQ(Mode(*root, pw), 0600u);
        EXPECT_EQ(Mode(*root, secrets), 0600u);
    }
}

TEST_F(HarnessTest, EachDaemonServesItsNodeRootToThePassword) {
    const std::string bHb = harness().HeartbeatAddress(b());
    EXPECT_TRUE(Accepts(bHb));
    EXPECT_TRUE(Accepts(harness().HeartbeatAddress(a())));
    // Uses a's password file against b's daemon, which works only because the pair shares one
    // password. The log read below comes from b's root and so shows that b's daemon was the one to
    // answer.
    EXPECT_EQ(ListModule(bHb, a().Path("/usr/quel/etc/packages/Pairvault/confsync/rsync.pw")), 0);
    EXPECT_NE(b().ReadFile("/.platform/rsyncd.log").find("rsync allowed access on module"),
              std::string::npos);

    // Mode 0600 matters: rsync objects to a password file that others can read, and that would
    // hide the daemon's refusal this step is about.
    a().WriteFile("/tmp/ha/wrong.pw", "not-the-password\n", 0600);
    EXPECT_EQ(ListModule(bHb, a().Path("/tmp/ha/wrong.pw")), 5);  // authentication refused
}

TEST_F(HarnessTest, ReceiversAnswerInBothDirections) {
    WebapiRelayRecord test = WebapiRelayRecord::CommunicationTest(101);
    ASSERT_EQ(SendAisMsg(test.data(), test.length(), nullptr), 0);
    // The receiver handles the message on its own time, so the case waits for b's journal first.
    // The return file lies on the sending node, and its name ends in the number given to the
    // record, here 101.
    ASSERT_TRUE(TwoNodeHarness::WaitForJournal(b(), 1));
    EXPECT_TRUE(a().Exists("/tmp/ha/.communication.return.101"));

    b().Activate();
    WebapiRelayRecord back = WebapiRelayRecord::CommunicationTest(202);
    ASSERT_EQ(SendAisMsg(back.data(), back.length(), nullptr), 0);
    // The current node matters for sending only; the wait and the check below name their node
    // themselves.
    a().Activate();
    ASSERT_TRUE(TwoNodeHarness::WaitForJournal(a(), 1));
    EXPECT_TRUE(b().Exists("/tmp/ha/.communication.return.202"));
}

TEST_F(HarnessTest, StopEndsDaemonsAndReceivers) {
    const std::string bHb = harness().HeartbeatAddress(b());
    // The pid is read while the daemon still runs. atoi gives 0 for an empty file, and the
    // assertion below has to stop that, because kill with pid 0 addresses the caller's own process
    // group and would succeed.
    int daemonPid = atoi(b().ReadFile("/.platform/rsyncd.pid").c_str());
    ASSERT_GT(daemonPid, 0);
    harness().Stop();
    EXPECT_FALSE(Accepts(bHb));
    // Signal 0 sends nothing and only asks whether the process exists. A child that has ended but
    // was not reaped still exists, so this also needs the daemon to have been reaped.
    EXPECT_NE(kill(daemonPid, 0), 0);
    // Without a receiver a message stays where it is.
    AisFlagMessage flag = AisFlagMessage::Plain("FIN_BIND");
    ASSERT_EQ(SendAisMsg(flag.data(), flag.length(), nullptr), 0);
    // Nothing signals that a message was not taken, so a receiver still running gets 300 ms to
    // take it before the journal is looked at.
    usleep(300 * 1000);
    EXPECT_TRUE(TwoNodeHarness::Journal(b()).empty());
}

TEST_F(HarnessTest, SecondPairInTheSameProcessGetsOtherAddresses) {
    NodeRoot c("c");
    NodeRoot d("d");
    // Both pairs use port 874, so their daemons can run side by side only on different addresses.
    TwoNodeHarness second(c, d);
    std::string why;
    ASSERT_TRUE(second.Start(TwoNodeHarness::Options{true, false}, &why)) << why;
    EXPECT_NE(second.HeartbeatAddress(c), harness().HeartbeatAddress(a()));
    EXPECT_NE(second.HeartbeatAddress(d), harness().HeartbeatAddress(b()));
    EXPECT_NE(second.password(), harness().password());
    EXPECT_TRUE(Accepts(second.HeartbeatAddress(d)));
    EXPECT_TRUE(Accepts(harness().HeartbeatAddress(b())));
    second.Stop();
    // Stopping the second pair must end its own processes only; the first pair's daemon still has
    // to answer.
    EXPECT_TRUE(Accepts(harness().HeartbeatAddress(b())));
}

TEST(HarnessSupport, NeedsRootAndSaysSo) {
    if (geteuid() != 0) {
        std::string why;
        EXPECT_FALSE(TwoNodeHarness::Supported(&why));
        EXPECT_NE(why.find("root"), std::string::npos);
        return;
    }
    // Root is given up in a child because setuid by root cannot be undone and later tests need
    // root. The child's result tells the outcomes apart: 1 for support claimed without root, 2 for
    // a reason with other wording, 3 for a failed setuid.
    int status = quelha_test::RunInChild([]() {
        if (setuid(65534) != 0) {
            return 3;
        }
        std::string why;
        if (TwoNodeHarness::Supported(&why)) {
            return 1;
        }
        return why.find("needs root") != std::string::npos ? 0 : 2;
    });
    EXPECT_EQ(status, 0);
}

// Cases that the harness has to fail, or pass for the control, by how its processes end. They are
// disabled: only FailsTheTestForAProcessThatEndsOtherwiseThanItEndsIt runs them, each in a
// process of its own.
class HarnessEndCase : public quelha_test::TwoNodeTest {
  protected:
    // Sends the signal and waits (at most 10 s) until the process has ended, unreaped.
    static bool KillAndWait(pid_t pid, int signo) {
        // Zero or a negative pid would make kill signal a whole group of processes instead of one.
        if (pid <= 0 || kill(pid, signo) != 0) {
            return false;
        }
        // 5000 rounds of 2 ms make up the 10 s.
        for (int i = 0; i < 5000; ++i) {
            siginfo_t info = {};
            // WNOWAIT leaves the ended child to be reaped by the harness, which can then still see
            // how it ended. With WNOHANG, waitid also returns 0 when nothing has ended yet, so
            // only a matching si_pid counts, and info is zeroed in each round.
            if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
                info.si_pid == pid) {
                return true;
            }
            usleep(2000);
        }
        return false;
    }
};

// The control: the pair is used and nothing is killed, so a harness that complained about its own
// regular shutdown would fail here.
TEST_F(HarnessEndCase, DISABLED_EveryProcessEndsAsTheHarnessEndsIt) {
    EXPECT_EQ(QUELHACheckCommunication(), 1);
}

// The assertion in the body holds when the kill works, so the expected failure has to come from
// the harness as it ends its processes.
TEST_F(HarnessEndCase, DISABLED_ReceiverKilled) {
    // SIGKILL: a sanitizer would turn a SIGSEGV into its own report and exit status.
    ASSERT_TRUE(KillAndWait(harness().ReceiverPid(b()), SIGKILL));
}

TEST_F(HarnessEndCase, DISABLED_DaemonKilledBySegv) {
    ASSERT_TRUE(KillAndWait(harness().DaemonPid(a()), SIGSEGV));
}

TEST_F(HarnessEndCase, DISABLED_DaemonEndsBeforeTheHarnessEndsIt) {
    // rsync's daemon ends with status 0 on SIGTERM.
    ASSERT_TRUE(KillAndWait(harness().DaemonPid(a()), SIGTERM));
}

// Runs its cases with a harness of their own; this one starts nothing.
class HarnessFixtureTest : public quelha_test::TwoNodeTest {
  protected:
    TwoNodeHarness::Options HarnessOptions() const override {
        return TwoNodeHarness::Options{false, false};
    }
};

TEST_F(HarnessFixtureTest, FailsTheTestForAProcessThatEndsOtherwiseThanItEndsIt) {
    struct Case {
        const char* name;
        int status;                      // of the case's run: 0 passed, 1 failed
        std::vector<std::string> shown;  // what its failure says
    } cases[] = {
        {"DISABLED_EveryProcessEndsAsTheHarnessEndsIt", 0, {}},
        {"DISABLED_ReceiverKilled",
         1,
         {"quelha-receiver of ",
          "was killed by signal 9 (Killed), which the harness did not send"}},
        {"DISABLED_DaemonKilledBySegv",
         1,
         {"the rsync daemon of ", "was killed by signal 11 (Segmentation fault)"}},
        {"DISABLED_DaemonEndsBeforeTheHarnessEndsIt",
         1,
         {"the rsync daemon of ", "ended before the harness ended it: exited with status 0"}},
    };
    a().MakeDir("/tmp/cases");
    for (const Case& c : cases) {
        const std::string test = std::string("HarnessEndCase.") + c.name;
        quelha_test::OwnCaseRun run =
            quelha_test::RunOwnTestCase(test, a().Path("/tmp/cases"), a().Path("/tmp/case-output"));
        EXPECT_EQ(run.status, c.status) << test << ":\n" << run.output;
        // The verdict line with the test's name shows that the case really ran; GoogleTest can
        // also exit with 0 when a filter matches no test.
        const std::string verdict = c.status == 0 ? "[       OK ] " : "[  FAILED  ] ";
        EXPECT_NE(run.output.find(verdict + test), std::string::npos) << run.output;
        // Each text is searched for separately, since what stands between them, such as the node's
        // name, is not fixed here. The control has none, so the loop does nothing for it.
        for (const std::string& text : c.shown) {
            EXPECT_NE(run.output.find(text), std::string::npos)
                << test << " does not say \"" << text << "\":\n"
                << run.output;
        }
    }
}

// Where the harness cannot run (here: as another user than root), its tests are skipped, or fail
// when the two-node tests are required, as CI requires them.
TEST_F(HarnessFixtureTest, WithoutRootItsTestsAreSkippedUnlessRequired) {
    const uid_t nobody = 65534;
    struct Case {
        const char* required;  // QUELHA_REQUIRE_TWO_NODE ("" unsets it)
        int status;
        std::string shown;
    } cases[] = {
        {"", 0, "[  SKIPPED ] HarnessTest.NodesNameEachOtherWithAddressesOfTheirOwn"},
        {"0", 0, "[  SKIPPED ] HarnessTest.NodesNameEachOtherWithAddressesOfTheirOwn"},
        {"1", 1,
         "needs root: its rsync daemons listen on port 874; QUELHA_REQUIRE_TWO_NODE is set"},
    };
    // The other user reaches a folder of its own inside this node root.
    ASSERT_EQ(chmod(a().dir().c_str(), 0711), 0);
    a().MakeDir("/tmp/other-user");
    ASSERT_EQ(chmod(a().Path("/tmp").c_str(), 0711), 0);
    ASSERT_EQ(chown(a().Path("/tmp/other-user").c_str(), nobody, nobody), 0);
    for (const Case& c : cases) {
        quelha_test::OwnCaseRun run = quelha_test::RunOwnTestCase(
            "HarnessTest.NodesNameEachOtherWithAddressesOfTheirOwn", a().Path("/tmp/other-user"),
            a().Path("/tmp/case-output"), {{"QUELHA_REQUIRE_TWO_NODE", c.required}},
            static_cast<int>(nobody));
        // GoogleTest does not count a skipped test as failed, so the first two runs exit with 0.
        // The value "0" must act like an unset variable, and "1" turns the same missing support
        // into a failure.
        EXPECT_EQ(run.status, c.status) << "required=" << c.required << ":\n" << run.output;
        EXPECT_NE(run.output.find(c.shown), std::string::npos) << "required=" << c.required << ":\n"
                                                               << run.output;
    }
}

}  // namespace
