// The file-sync stand-in against the library's own control channel: every query gets its answer
// through the FIFOs, as the state the test sets says.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <quelha/system_sync.h>

#include "lsyncd_standin.h"
#include "two_node.h"

namespace {

using quelha_test::LsyncdStandInState;
namespace SystemSync = QUEL::HA::Lib::SystemSync;

// Drives the library's control channel against the responders that the two-node harness starts,
// then checks the parser and the reply builder without any process. The fixture tests write a
// state for one node and process, query through the library, and compare what comes back. Because
// a responder reads its state at each command, a test can change the answer between queries
// without a restart. Library calls go to the active node, which is a() until a test activates the
// other.
class LsyncdStandInTest : public quelha_test::TwoNodeTest {
  protected:
    quelha_test::TwoNodeHarness::Options HarnessOptions() const override {
        quelha_test::TwoNodeHarness::Options options;
        // These tests need only the file-sync responders, so the harness's other helpers stay off.
        options.rsyncDaemons = false;
        options.receivers = false;
        options.fileSyncProcesses = true;
        return options;
    }
};

TEST_F(LsyncdStandInTest, StatusSaysConsistentAndTheErrors) {
    LsyncdStandInState state;
    state.errors = {"rsync exited 23", "second"};
    quelha_test::SetLsyncdStandInState(a(), "system_sync", state);
    SystemSync::LsyncdStatus status;
    ASSERT_EQ(SystemSync::LSYNCD_OK, SystemSync::GetStatus(SystemSync::SYSTEM_SYNC, status));
    EXPECT_TRUE(status.flags["running"]);
    EXPECT_TRUE(status.flags["consistent"]);
    EXPECT_EQ((std::vector<std::string>{"rsync exited 23", "second"}), status.errors);
}

TEST_F(LsyncdStandInTest, StatusSaysInconsistentForItsOwnProcessOnly) {
    LsyncdStandInState state;
    state.consistent = false;
    quelha_test::SetLsyncdStandInState(a(), "system_sync_on_modify", state);
    SystemSync::LsyncdStatus modify;
    ASSERT_EQ(0, SystemSync::GetStatus(SystemSync::SYSTEM_SYNC_ON_MODIFY, modify));
    EXPECT_FALSE(modify.flags["consistent"]);
    EXPECT_TRUE(modify.errors.empty());
    SystemSync::LsyncdStatus system;
    // No state was set for this process, so it answers with the default, consistent, although the
    // other process's entry in the same file says otherwise.
    ASSERT_EQ(0, SystemSync::GetStatus(SystemSync::SYSTEM_SYNC, system));
    EXPECT_TRUE(system.flags["consistent"]);
}

TEST_F(LsyncdStandInTest, EventsAndAbandonedEventsAsManyAsSet) {
    struct Case {
        int events;
        int abandoned;
    };
    // The counts fall as well as rise from case to case (one event, then none), so an answer left
    // over from the previous state would show.
    for (const Case c : {Case{0, 0}, Case{1, 0}, Case{0, 2}, Case{5, 3}}) {
        LsyncdStandInState state;
        state.events = c.events;
        state.abandoned = c.abandoned;
        quelha_test::SetLsyncdStandInState(a(), "system_sync", state);
        std::vector<SystemSync::LsyncdEvent> events;
        ASSERT_EQ(0, SystemSync::GetEvents(SystemSync::SYSTEM_SYNC, events));
        // This must be fatal, since the loop below indexes the vector up to the expected count.
        ASSERT_EQ(static_cast<size_t>(c.events), events.size());
        for (int i = 0; i < c.events; ++i) {
            // The reply line is split at its colon: "modify:/etc/pairvault.sync.0" arrives as the
            // key "modify" and the path as the value.
            EXPECT_EQ("modify", events[static_cast<size_t>(i)].key);
            EXPECT_EQ("/etc/pairvault.sync." + std::to_string(i),
                      events[static_cast<size_t>(i)].value);
        }
        std::vector<SystemSync::LsyncdEvent> abandoned;
        ASSERT_EQ(0, SystemSync::GetAbandonedEvents(SystemSync::SYSTEM_SYNC, abandoned));
        ASSERT_EQ(static_cast<size_t>(c.abandoned), abandoned.size());
        for (const auto& e : abandoned) {
            EXPECT_EQ("abandoned", e.key);
        }
    }
}

TEST_F(LsyncdStandInTest, ConsistencyChecksReachEachProcessWhateverItsState) {
    for (bool consistent : {true, false}) {
        LsyncdStandInState state;
        state.consistent = consistent;
        quelha_test::SetLsyncdStandInState(a(), "system_sync", state);
        // The result says only that the command was delivered; it is 0 for an inconsistent state
        // too, which the status query below then reports.
        EXPECT_EQ(0, SystemSync::CheckConsistency(SystemSync::SYSTEM_SYNC));
        SystemSync::LsyncdStatus status;
        ASSERT_EQ(0, SystemSync::GetStatus(SystemSync::SYSTEM_SYNC, status));
        EXPECT_EQ(consistent, status.flags["consistent"]);
    }
    EXPECT_EQ(0, SystemSync::CheckConsistency(SystemSync::SYSTEM_SYNC_ON_MODIFY));
    // The consistency byte gets no reply; the status asked right after it gets its own. The last
    // byte is journaled once the responder has taken it.
    std::vector<std::string> journal = quelha_test::LsyncdStandInJournal(a());
    // Waits at most 5 s (500 rounds of 10 ms) for five entries: a check and a status for each of
    // the two states, plus the final check. Polling is needed because that final check has no
    // reply to wait for.
    for (int i = 0; i < 500 && journal.size() < 5; ++i) {
        usleep(10 * 1000);
        journal = quelha_test::LsyncdStandInJournal(a());
    }
    EXPECT_EQ((std::vector<std::string>{"system_sync consistency", "system_sync status",
                                        "system_sync consistency", "system_sync status",
                                        "system_sync_on_modify consistency"}),
              journal);
    // The other node has responders of its own, and none of the commands sent to the active node
    // may reach them.
    EXPECT_TRUE(quelha_test::LsyncdStandInJournal(b()).empty());
}

TEST_F(LsyncdStandInTest, EachNodeAnswersFromItsOwnState) {
    LsyncdStandInState pending;
    pending.events = 2;
    quelha_test::SetLsyncdStandInState(b(), "system_sync", pending);
    std::vector<SystemSync::LsyncdEvent> onA;
    // Only b() has pending events, so an empty answer here shows that the query went to the active
    // node's own responder.
    ASSERT_EQ(0, SystemSync::GetEvents(SystemSync::SYSTEM_SYNC, onA));
    EXPECT_TRUE(onA.empty());
    b().Activate();
    std::vector<SystemSync::LsyncdEvent> onB;
    // Not fatal on purpose: an ASSERT would leave the test on failure before a() is made active
    // again.
    EXPECT_EQ(0, SystemSync::GetEvents(SystemSync::SYSTEM_SYNC, onB));
    a().Activate();
    EXPECT_EQ(2u, onB.size());
}

// The harness starts two responders for each node, and neither is for this process, so the library
// has to report it as not running rather than wait for an answer.
TEST_F(LsyncdStandInTest, TheLocalBackupProcessIsNotStarted) {
    SystemSync::LsyncdStatus status;
    EXPECT_EQ(SystemSync::LSYNCD_NOT_RUNNING,
              SystemSync::GetStatus(SystemSync::LOCAL_BACKUP, status));
}

TEST_F(LsyncdStandInTest, StandInsAreTheHarnessesOwnAndEndWithIt) {
    ASSERT_EQ(2u, harness().FileSyncPids(a()).size());
    // The responders are counted apart from the node's processes, so ending those must leave file
    // sync answering, as the status query below confirms.
    EXPECT_TRUE(harness().NodeProcesses(a()).empty());
    EXPECT_TRUE(harness().EndNodeProcesses(a()));
    SystemSync::LsyncdStatus status;
    EXPECT_EQ(0, SystemSync::GetStatus(SystemSync::SYSTEM_SYNC, status));
    harness().Stop();
    EXPECT_TRUE(harness().FileSyncPids(a()).empty());
    // A pid file left behind would still name a process that has ended, so its removal is checked
    // before the library is asked again.
    EXPECT_FALSE(a().Exists("/var/run/ha/lsyncd_system_sync.pid"));
    EXPECT_EQ(SystemSync::LSYNCD_NOT_RUNNING,
              SystemSync::GetStatus(SystemSync::SYSTEM_SYNC, status));
}

// A responder whose node root goes away ends by itself.
TEST(LsyncdStandInAlone, EndsWhenItsNodeRootIsGone) {
    pid_t pid = -1;
    {
        // The root lives only in this block; leaving it takes the folder away while the responder
        // is still running.
        quelha_test::NodeRoot root("lsyncd");
        std::string why;
        pid = quelha_test::StartLsyncdStandIn(root, 0, &why);
        ASSERT_GT(pid, 0) << why;
    }
    int status = 0;
    pid_t ended = 0;
    // Polls for at most 10 s (1000 rounds of 10 ms). With WNOHANG, waitpid gives 0 while the child
    // is still running, and it can be used here because the responder is forked from the test
    // process.
    for (int i = 0; i < 1000 && ended == 0; ++i) {
        ended = waitpid(pid, &status, WNOHANG);
        if (ended == 0) {
            usleep(10 * 1000);
        }
    }
    if (ended == 0) {
        // A responder that did not end is killed and reaped so that it does not outlive the test.
        // The variable "ended" stays 0, so the assertion below still fails.
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    ASSERT_EQ(pid, ended);
    // Tells an exit of its own from death by a signal.
    EXPECT_TRUE(WIFEXITED(status));
}

TEST(LsyncdStandInState, MalformedStatesGiveTheDefaults) {
    // One text with the state expected from it; for the errors only their number is compared.
    struct Case {
        const char* text;
        bool consistent;
        int events;
        int abandoned;
        size_t errors;
    };
    // Rows cover text that is no JSON object, members of the wrong type, counts out of bounds and
    // a repeated process name. In the row with -3 and 1e12 both counts become 0, yet "consistent"
    // is still taken as false.
    const Case cases[] = {
        {"", true, 0, 0, 0},
        {"not json", true, 0, 0, 0},
        {"[1,2]", true, 0, 0, 0},
        {R"({"system_sync": 3})", true, 0, 0, 0},
        {R"({"system_sync": {"consistent": "false", "events": "4"}})", true, 0, 0, 0},
        {R"({"system_sync": {"consistent": false, "events": -3, "abandoned": 1e12}})", false, 0, 0,
         0},
        {R"({"system_sync": {"events": 5000, "abandoned": 2}})", true, 1000, 2, 0},
        {R"({"system_sync": {"errors": "x"}})", true, 0, 0, 0},
        {R"({"system_sync": {"errors": [1, "a", null, "b"]}})", true, 0, 0, 2},
        {R"({"other": {"events": 3}})", true, 0, 0, 0},
        {R"({"system_sync": {"events": 2}, "system_sync": {"events": 1}})", true, 0, 0, 0},
    };
    for (const Case& c : cases) {
        const LsyncdStandInState s = quelha_test::ParseLsyncdStandInState(c.text, "system_sync");
        EXPECT_EQ(c.consistent, s.consistent) << c.text;
        EXPECT_EQ(c.events, s.events) << c.text;
        EXPECT_EQ(c.abandoned, s.abandoned) << c.text;
        EXPECT_EQ(c.errors, s.errors.size()) << c.text;
    }
    // Deep nesting and long texts stay bounded.
    EXPECT_EQ(0,
              quelha_test::ParseLsyncdStandInState(std::string(100000, '['), "system_sync").events);
    // The error is 500 letters, an escaped line end and more text. The cut at the line end leaves
    // 500 characters, and the length bound then leaves 200.
    const std::string longError =
        R"({"system_sync": {"errors": [")" + std::string(500, 'e') + "\\nrest\"]}}";
    const LsyncdStandInState s = quelha_test::ParseLsyncdStandInState(longError, "system_sync");
    ASSERT_EQ(1u, s.errors.size());
    EXPECT_EQ(200u, s.errors[0].size());
}

TEST(LsyncdStandInReply, GoldenReplies) {
    LsyncdStandInState state;
    state.consistent = false;
    state.events = 2;
    state.abandoned = 1;
    state.errors = {"e1"};
    // The count of 3 covers the two flag lines and the one error, not the count line itself.
    EXPECT_EQ("3\nrunning:true\nconsistent:false\nerror desc:e1\n",
              quelha_test::LsyncdStandInReply(1, state));
    EXPECT_EQ("2\nmodify:/etc/pairvault.sync.0\nmodify:/etc/pairvault.sync.1\n",
              quelha_test::LsyncdStandInReply(2, state));
    EXPECT_EQ("1\nabandoned:/etc/pairvault.sync.0\n", quelha_test::LsyncdStandInReply(3, state));
    // A command without a reply gives no text at all, whereas the events query on a default state,
    // checked next, still gives a count line of 0.
    EXPECT_EQ("", quelha_test::LsyncdStandInReply(4, state));
    EXPECT_EQ("0\n", quelha_test::LsyncdStandInReply(2, LsyncdStandInState()));
}

}  // namespace
