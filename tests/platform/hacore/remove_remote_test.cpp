// The HA core stand-in's removal of the peer from the cluster manager: the record in node.json,
// the removal notice in the peer's inbox byte for byte, the reasons refused.
#include <string>
#include <vector>

#include <quelplatform/hacore.h>
#include <quelplatform/qlibc.h>

#include "message_support.h"
#include "node_root.h"

namespace {

// Tests HACrmRemoveRemote, which records the removal and its reason in the local node.json and
// sends a notice to the peer's inbox. SetUp fills the state with values that have nothing to do
// with the removal, so a test can see them survive. The failure tests fix the order of the steps:
// a bad reason changes nothing, a failed write sends nothing, and a missing peer is reported only
// after the state was recorded.
class HacoreRemoveRemoteTest : public quelha_test::NodeRootTest {
  protected:
    void SetUp() override {
        NodeRootTest::SetUp();
        Json::Value state(Json::objectValue);
        state["ha_status"] = 1;
        state["nodes"]["local"]["hostname"] = "alpha";
        state["nodes"]["local"]["standby"] = true;
        state["nodes"]["remote"]["hostname"] = "beta";
        state["nodes"]["remote"]["constraints"].append(6);
        node().SetNodeState(state);
    }

    quelha_test::NodeRoot& Peer() {
        quelha_test::NodeRoot& b = AddPeer();
        b.MakeDir("/.platform/inbox");
        return b;
    }
};

TEST_F(HacoreRemoveRemoteTest, RecordsTheRemovalAndSendsTheNotice) {
    quelha_test::NodeRoot& b = Peer();
    // 255 bytes is the longest reason accepted; the next test has 256 refused.
    const std::string longest(255, 'r');
    for (const std::string& reason : {std::string("Split Brain"), longest}) {
        SCOPED_TRACE(reason.size());
        ASSERT_EQ(HACrmRemoveRemote(reason.c_str()), 0);

        const Json::Value state = node().NodeState();
        EXPECT_TRUE(state["nodes"]["remote"]["removed"].asBool());
        EXPECT_EQ(state["nodes"]["remote"]["removal_reason"].asString(), reason);
        // The rest of the state stays as it was.
        EXPECT_EQ(state["ha_status"].asInt(), 1);
        EXPECT_TRUE(state["nodes"]["local"]["standby"].asBool());
        EXPECT_EQ(state["nodes"]["remote"]["hostname"].asString(), "beta");
        EXPECT_EQ(state["nodes"]["remote"]["constraints"][0].asInt(), 6);

        const std::vector<std::string> messages = b.InboxMessages();
        ASSERT_EQ(messages.size(), 1u);
        // The notice has a fixed size and starts as all zeros, so a short reason is followed by
        // zeros up to the end. The line feed added below comes from the message format, not the
        // notice.
        std::string expected = quelha_test::Zeros(HA_CRM_REMOVAL_NOTICE_SIZE);
        quelha_test::Put(expected, 0, HA_CRM_REMOVAL_NOTICE_TAG);
        quelha_test::Put(expected, HA_CRM_REMOVAL_REASON_OFFSET, reason);
        EXPECT_BYTES(b.ReadFile("/.platform/inbox/" + messages[0]), expected + "\n");
        // Message and companion go, so the second round again finds exactly one message.
        b.Remove("/.platform/inbox/" + messages[0]);
        b.Remove("/.platform/inbox/" + messages[0] + ".meta");
    }
}

TEST_F(HacoreRemoveRemoteTest, RefusesReasonsTheNoticeCannotCarry) {
    quelha_test::NodeRoot& b = Peer();
    const std::string tooLong(256, 'r');
    // The cast gives all three entries the type const char*, which the braced list needs.
    for (const char* reason : {static_cast<const char*>(nullptr), "", tooLong.c_str()}) {
        EXPECT_EQ(HACrmRemoveRemote(reason), -1);
        EXPECT_EQ(QLIBCErrGet(), QLIBC_ERR_INVALID);
    }
    EXPECT_FALSE(node().NodeState()["nodes"]["remote"].isMember("removed"));
    EXPECT_TRUE(b.InboxMessages().empty());
}

TEST_F(HacoreRemoveRemoteTest, WithoutAPeerTheRemovalStaysRecordedAndFails) {
    EXPECT_EQ(HACrmRemoveRemote("High Availability cluster binding failed"), -1);
    // The record is not rolled back when the notice cannot be sent.
    EXPECT_EQ(node().NodeState()["nodes"]["remote"]["removal_reason"].asString(),
              "High Availability cluster binding failed");
}

TEST_F(HacoreRemoveRemoteTest, AStateThatCannotBeWrittenIsAFailure) {
    quelha_test::NodeRoot& b = Peer();
    node().Remove("/.platform/node.json");
    // A directory in the file's place makes the write fail even for root, whom file permissions
    // would not stop.
    node().MakeDir("/.platform/node.json");
    EXPECT_EQ(HACrmRemoveRemote("Split Brain"), -1);
    EXPECT_EQ(QLIBCErrGet(), QLIBC_ERR_FILE);
    EXPECT_TRUE(b.InboxMessages().empty());
}

}  // namespace
