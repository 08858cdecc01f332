// The message receiver's program: which messages it takes, that it handles each message in a
// process of its own, a handling process that dies, its end on SIGTERM, and its refusal to run
// without a node root.
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include <quelha/ha_msg.h>
#include <quelplatform/quelenv.h>

#include "node_root.h"
#include "receiver_support.h"
#include "two_node.h"

namespace {

using quelha_test::ReceiverTest;
using quelha_test::TwoNodeHarness;

TEST_F(ReceiverTest, OnlyFinishedMessagesWithTheirCompanionAreTaken) {
    b().WriteFile("/.platform/inbox/.tmp-msg-00000000000000000005-1-0", "COM_TEST\n");
    b().WriteFile("/.platform/inbox/msg-00000000000000000006-1-0", "COM_TEST\n");  // no .meta
    b().WriteFile("/.platform/inbox/other", "x");
    Send(AisFlagMessage::Plain("FIN_BIND"));
    ASSERT_EQ(ReceiveOnce(), 0);
    ASSERT_EQ(Journal().size(), 1u);
    EXPECT_EQ(Journal()[0][1], "FIN_BIND");
    std::vector<std::string> left = Entries("/.platform/inbox");
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{".tmp-msg-00000000000000000005-1-0",
                                              "msg-00000000000000000006-1-0", "other"}));
}

TEST_F(ReceiverTest, HandlerWaitingForALaterMessageDoesNotBlockIt) {
    // The first message's handler waits until the second message's handler has run.
    InstallHandler("WAIT_ME_",
                   "for i in $(seq 1 500); do [ -e \"$QUELHA_ROOT/tmp/ha/released\" ] && exit 0; "
                   "sleep 0.01; done; exit 9");
    InstallHandler("RELEASE_", "touch \"$QUELHA_ROOT/tmp/ha/released\"");
    StartReceiver();
    Send(AisFlagMessage::Plain("WAIT_ME_"));
    ASSERT_TRUE(WaitFor([&]() { return Entries("/.platform/inbox").empty(); }));
    Send(AisFlagMessage::Plain("RELEASE_"));
    ASSERT_TRUE(TwoNodeHarness::WaitForJournal(b(), 2));
    // Handled one after the other, the first would have given up waiting (exit 9).
    auto journal = Journal();
    ASSERT_EQ(journal.size(), 2u);
    std::map<std::string, std::string> results;
    for (const auto& entry : journal) {
        results[entry[1]] = entry[2];
    }
    EXPECT_EQ(results["WAIT_ME_"], "exit=0");
    EXPECT_EQ(results["RELEASE_"], "exit=0");
    EXPECT_EQ(StopReceiver(), 0);
}

TEST_F(ReceiverTest, TerminationLetsTheMessagesBeingHandledFinish) {
    InstallHandler("SLOW____",
                   "touch \"$QUELHA_ROOT/tmp/ha/started\"; sleep 0.3; "
                   "touch \"$QUELHA_ROOT/tmp/ha/finished\"");
    StartReceiver();
    Send(AisFlagMessage::Plain("SLOW____"));
    ASSERT_TRUE(WaitFor([&]() { return b().Exists("/tmp/ha/started"); }));
    EXPECT_EQ(StopReceiver(), 0);
    EXPECT_TRUE(b().Exists("/tmp/ha/finished"));
    ASSERT_EQ(Journal().size(), 1u);
    EXPECT_EQ(Journal()[0][2], "exit=0");
    // A message sent after the end stays in the inbox.
    Send(AisFlagMessage::Plain("SLOW____"));
    EXPECT_EQ(Entries("/.platform/inbox").size(), 2u);
}

TEST_F(ReceiverTest, RefusesToRunWithoutANodeRoot) {
    const std::string program = quelenv::ProgramPath("quelha-receiver");
    int status = quelha_test::RunInChild([&]() {
        unsetenv("QUELHA_ROOT");
        execl(program.c_str(), program.c_str(), "--once", static_cast<char*>(nullptr));
        return 127;
    });
    EXPECT_EQ(status, 2);
}

TEST_F(ReceiverTest, HandlingProcessThatDiesIsJournalledAndItsMessageRemoved) {
    // The handler kills the process that handles its message, before that process can journal it
    // (SIGKILL: a sanitizer would turn a SIGSEGV into its own report and exit status).
    InstallHandler("KILL_PAR", "kill -KILL $PPID");
    Send(AisFlagMessage::Plain("KILL_PAR"));
    const std::vector<std::string> sent = b().InboxMessages();
    ASSERT_EQ(sent.size(), 1u);
    ASSERT_EQ(ReceiveOnce(), 0);
    auto journal = Journal();
    ASSERT_EQ(journal.size(), 1u);
    EXPECT_EQ(journal[0], (std::vector<std::string>{sent[0], "-", "crashed", "signal=9"}));
    EXPECT_TRUE(Entries("/.platform/inbox").empty());
    EXPECT_TRUE(Entries("/.platform/inbox/work").empty());
    // The crash is this test's point: the fixture would fail it for it.
    b().Remove("/.platform/received.log");
}

}  // namespace
