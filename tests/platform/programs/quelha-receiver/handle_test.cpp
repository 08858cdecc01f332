// The message receiver's handling of one message: the scripted handler of its tag, and a message
// without one.
#include <string>

#include <quelha/ha_msg.h>

#include "node_root.h"
#include "receiver_support.h"

namespace {

using quelha_test::ReceiverTest;

TEST_F(ReceiverTest, ScriptedHandlerGetsTheMessageFileAndItsStatusIsJournalled) {
    InstallHandler("STRUCT__", "cp \"$1\" \"$QUELHA_ROOT/tmp/ha/seen\"; exit 3");
    CrmCmdResponseFrame frame = CrmCmdResponse("CON  RES", 22);
    Send(frame);
    ASSERT_EQ(ReceiveOnce(), 0);
    EXPECT_EQ(b().ReadFile("/tmp/ha/seen"), frame.bytes() + "\n");
    ASSERT_EQ(Journal().size(), 1u);
    EXPECT_EQ(Journal()[0][1], "STRUCT__");
    EXPECT_EQ(Journal()[0][2], "exit=3");
}

TEST_F(ReceiverTest, MessageWithoutHandlerIsUnhandled) {
    // A handler for another tag, and one that is not executable, change nothing.
    InstallHandler("SHUTBEEP", "exit 0");
    b().WriteFile("/.platform/receiver.d/FIN_BIND", "#!/bin/bash\nexit 0\n", 0644);
    Send(AisFlagMessage::Plain("FIN_BIND"));
    Send(CrmCmdZeroFieldRequest("PART REQ"));
    ASSERT_EQ(ReceiveOnce(), 0);
    auto journal = Journal();
    ASSERT_EQ(journal.size(), 2u);
    for (const auto& entry : journal) {
        EXPECT_EQ(entry[2], "unhandled") << entry[1];
    }
}

}  // namespace
