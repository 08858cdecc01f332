// The hardware event daemon's stand-in: messages built and recorded in ".platform/kelmd.log".
#include <gtest/gtest.h>

#include <string.h>

#include <string>

#include <quelplatform/kelmd.h>
#include <quelplatform/qlibc.h>

#include "node_root.h"

namespace {

using quelha_test::NodeRootTest;

// Builds event messages, sends them and compares the log with the expected JSON lines. A message
// is filled by one call and sent by another, so the tests also send one that was altered by hand
// in between. Reusing the same message shows that a second build replaces the earlier size and
// value: three bytes become "01abff", then no bytes become "".
TEST_F(NodeRootTest, AMessageIsBuiltAndRecorded) {
    QUEL_KELMD_MSG message;
    memset(&message, 0, sizeof(message));
    const unsigned char value[3] = {0x01, 0xab, 0xff};
    ASSERT_EQ(0, QUELKelmdCopy2MsgIn(7, &message, value, 3, 0));
    EXPECT_EQ(7, message.command);
    EXPECT_EQ(3, message.size);
    ASSERT_EQ(0, QUELKelmdConnectorClient(&message, 0));
    ASSERT_EQ(0, QUELKelmdCopy2MsgIn(11, &message, nullptr, 0, 0));
    ASSERT_EQ(0, QUELKelmdConnectorClient(&message, 0));
    EXPECT_EQ(node().ReadFile("/.platform/kelmd.log"),
              "{\"command\":7,\"value\":\"01abff\"}\n{\"command\":11,\"value\":\"\"}\n");
}

TEST_F(NodeRootTest, BadMessagesAndAStoppedDaemonAreRefused) {
    QUEL_KELMD_MSG message;
    memset(&message, 0, sizeof(message));
    int value = 0;
    EXPECT_EQ(-1, QUELKelmdCopy2MsgIn(11, nullptr, &value, 4, 0));
    EXPECT_EQ(-1, QUELKelmdCopy2MsgIn(11, &message, nullptr, 4, 0));
    EXPECT_EQ(-1, QUELKelmdCopy2MsgIn(11, &message, &value, -1, 0));
    EXPECT_EQ(-1, QUELKelmdCopy2MsgIn(11, &message, &value, QUEL_KELMD_VALUE_MAX + 1, 0));
    EXPECT_EQ(QLIBC_ERR_INVALID, QLIBCErrGet());
    // Setting the size directly bypasses the builder, so the sender has to check the limit itself.
    message.size = QUEL_KELMD_VALUE_MAX + 1;
    EXPECT_EQ(-1, QUELKelmdConnectorClient(&message, 0));
    EXPECT_EQ(-1, QUELKelmdConnectorClient(nullptr, 0));
    // Back to a valid size, so the refusals below can come only from the state file.
    message.size = 0;
    for (const char* state : {R"({"running": false})", R"({"running": "yes"})", "{"}) {
        SCOPED_TRACE(state);
        node().WriteFile("/.platform/kelmd.json", state);
        EXPECT_EQ(-1, QUELKelmdConnectorClient(&message, 0));
        EXPECT_EQ(QLIBC_ERR_FILE, QLIBCErrGet());
    }
    node().WriteFile("/.platform/kelmd.json", R"({"running": true})");
    EXPECT_EQ(0, QUELKelmdConnectorClient(&message, 0));
    // A single line shows that none of the refused sends was recorded. Its command is 0, so the
    // refused builds did not leave their 11 in the message either.
    EXPECT_EQ(node().ReadFile("/.platform/kelmd.log"), "{\"command\":0,\"value\":\"\"}\n");
}

}  // namespace
