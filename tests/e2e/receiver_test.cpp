// The message receiver of a node answering the other node: a relayed web-API call runs on this
// node and its reply goes into the requester's root, the communication test, an info set that
// becomes the remote twin of the sender's file, and the messages it refuses or drops.
#include <string>

#include <quelha/ha_msg.h>
#include <quelha/json_value.h>
#include <quelplatform/hacore.h>
#include <quelplatform/quelenv.h>
#include <quelplatform/webapi.h>

#include "node_root.h"
#include "receiver_support.h"
#include "two_node.h"

namespace {

using quelha_test::NodeRoot;
using quelha_test::ReceiverTest;

// The process id 4242 in the record comes back as the suffix of the reply file, and that is how a
// requester finds its own answer. B's system.json holds a host name and model of its own, so these
// values in the reply show that the call ran against B's root.
TEST_F(ReceiverTest, RelayedCallRunsOnThisNodeAndRepliesIntoTheRequesterRoot) {
    b().WriteFile("/.platform/system.json", R"({"hostname":"beta-host","model":"QV-20"})");
    Send(WebapiRelayRecord::Build("API_REQ ", 4242,
                                  "--exec api=QUEL.Core.System method=info version=3 "));
    ASSERT_EQ(ReceiveOnce(), 0);

    Json::Value reply = ReadJson(a(), "/tmp/ha/ha.webapi.return.4242");
    EXPECT_TRUE(reply["success"].asBool());
    EXPECT_EQ(reply["data"]["hostname"].asString(), "beta-host");
    EXPECT_EQ(reply["data"]["model"].asString(), "QV-20");
    EXPECT_FALSE(b().Exists("/tmp/ha/ha.webapi.return.4242"));

    // A journal line has three fields: message name, type and outcome. The type is eight
    // characters wide in the record, and its blank is journalled as an underscore, "API_REQ "
    // becoming "API_REQ_", so the field stays whole in a line split at blanks.
    auto journal = Journal();
    ASSERT_EQ(journal.size(), 1u);
    ASSERT_EQ(journal[0].size(), 3u);
    EXPECT_EQ(journal[0][0].compare(0, 4, "msg-"), 0);
    EXPECT_EQ(journal[0][1], "API_REQ_");
    EXPECT_EQ(journal[0][2], "ok");
    // The message and its companion are gone from the inbox and the work folder.
    EXPECT_TRUE(Entries("/.platform/inbox").empty());
    EXPECT_TRUE(Entries("/.platform/inbox/work").empty());
}

// A call that cannot be run is still answered, so the requester gets a failure instead of waiting
// for a file that never comes.
TEST_F(ReceiverTest, RelayedCallWithoutJsonReplyAnswersFailure) {
    Send(WebapiRelayRecord::Build("API_REQ ", 31, "--exec not a call"));
    ASSERT_EQ(ReceiveOnce(), 0);
    Json::Value reply = ReadJson(a(), "/tmp/ha/ha.webapi.return.31");
    ASSERT_TRUE(reply.isObject());
    // The size is checked before any member is read by name, since operator[] on a non-const value
    // can add a missing name.
    EXPECT_EQ(reply.size(), 1u);
    EXPECT_FALSE(reply["success"].asBool());
    // Tells an explicit false from another value that merely converts to false.
    EXPECT_TRUE(reply["success"].isBool());
}

// For API_UREQ the record's text is the path of a request file in B's root, not the call itself.
// The file holds the whole call as JSON.
TEST_F(ReceiverTest, UnlimitedCallReadsTheRequestFileAndRemovesIt) {
    b().WriteFile("/var/packages/Pairvault/INFO", "version=\"2.1.0-0042\"\n");
    QUEL::ExecParam param("QUEL.Core.Package", "get", 1, Json::Value(Json::objectValue));
    param.params["id"] = "Pairvault";
    b().WriteFile("/tmp/ha/.api_req_77", Json::toString(param.toJson()));
    Send(WebapiRelayRecord::Build("API_UREQ", 77, "/tmp/ha/.api_req_77"));
    ASSERT_EQ(ReceiveOnce(), 0);

    Json::Value reply = ReadJson(a(), "/tmp/ha/ha.webapi.return.77");
    EXPECT_TRUE(reply["success"].asBool());
    EXPECT_EQ(reply["data"]["version"].asString(), "2.1.0-0042");
    EXPECT_FALSE(b().Exists("/tmp/ha/.api_req_77"));
    ASSERT_EQ(Journal().size(), 1u);
    EXPECT_EQ(Journal()[0][1], "API_UREQ");
}

// The path begins with /tmp/ha/ but resolves to /etc/passwd, so a check of the prefix alone would
// accept it. Unlike a call that fails, a malformed message gets no reply file, yet ReceiveOnce
// still returns 0.
TEST_F(ReceiverTest, UnlimitedCallRefusesAPathLeavingTheRoot) {
    Send(WebapiRelayRecord::Build("API_UREQ", 78, "/tmp/ha/../../etc/passwd"));
    ASSERT_EQ(ReceiveOnce(), 0);
    EXPECT_FALSE(a().Exists("/tmp/ha/ha.webapi.return.78"));
    ASSERT_EQ(Journal().size(), 1u);
    EXPECT_EQ(Journal()[0][2], "malformed");
}

TEST_F(ReceiverTest, CommunicationTestCreatesTheReturnFileOfTheRequester) {
    Send(WebapiRelayRecord::CommunicationTest(9001));
    ASSERT_EQ(ReceiveOnce(), 0);
    // The answer is the mere existence of this file under the requester's process id; it must
    // appear in A's root and not in B's.
    EXPECT_TRUE(a().Exists("/tmp/ha/.communication.return.9001"));
    EXPECT_FALSE(b().Exists("/tmp/ha/.communication.return.9001"));
    ASSERT_EQ(Journal().size(), 1u);
    EXPECT_EQ(Journal()[0][1], "COM_TEST");
    EXPECT_EQ(Journal()[0][2], "ok");
}

TEST_F(ReceiverTest, InfoSetBecomesTheRemoteTwinOfTheSendersFile) {
    // The explicit length keeps the embedded NUL, where a plain C string would end. It is 16 bytes
    // of JSON, 2 newlines, 11 for "second line", the NUL and 4 for "tail", 34 in all, plus the
    // literal's own terminator: 35.
    const std::string content("{\"NODE_SN\":\"A1\"}\n\nsecond line\0tail", 35);
    a().WriteFile("/tmp/ha/info_node.local", content);
    Send(InfoSetMessage::Build(HA_INFOSET_NODE), "/tmp/ha/info_node.local");
    ASSERT_EQ(ReceiveOnce(), 0);
    // What is local to the sender is remote to the receiver, so the suffix changes on the way
    // while the bytes stay identical.
    EXPECT_EQ(b().ReadFile("/tmp/ha/info_node.remote"), content);
    EXPECT_FALSE(b().Exists("/tmp/ha/info_node.local"));
    ASSERT_EQ(Journal().size(), 1u);
    EXPECT_EQ(Journal()[0][1], "INFOREQ_");
    EXPECT_EQ(Journal()[0][2], "ok");
}

TEST_F(ReceiverTest, InfoSetWithAnUnfitAttachmentPathIsRefused) {
    // The first path lacks the ".local" ending. The second resolves to a fit file but contains
    // "..", so it is refused for its spelling. Both files exist on A, which rules out a missing
    // attachment as the cause.
    struct Case {
        const char* path;
    } cases[] = {{"/tmp/ha/info_node.json"}, {"/tmp/ha/../ha/info_node.local"}};
    for (const Case& c : cases) {
        a().WriteFile("/tmp/ha/info_node.json", "{}");
        a().WriteFile("/tmp/ha/info_node.local", "{}");
        // Starts the journal afresh, so that entry 0 belongs to this case.
        b().Remove("/.platform/received.log");
        Send(InfoSetMessage::Build(HA_INFOSET_NODE), c.path);
        ASSERT_EQ(ReceiveOnce(), 0);
        ASSERT_EQ(Journal().size(), 1u) << c.path;
        EXPECT_EQ(Journal()[0][2], "malformed") << c.path;
        EXPECT_FALSE(b().Exists("/tmp/ha/info_node.remote")) << c.path;
        EXPECT_FALSE(b().Exists("/tmp/ha/info_node.json")) << c.path;
    }
}

TEST_F(ReceiverTest, MessageFromAnotherRootThanThePeerIsDropped) {
    // A message in B's inbox whose companion names a sender that is not B's peer.
    WebapiRelayRecord record = WebapiRelayRecord::CommunicationTest(555);
    NodeRoot stranger("stranger");
    // The length of 528 is that of the record alone: 8 bytes of type, 8 of process id and 512 of
    // text. The newline written after the record in the message file is not counted.
    b().WriteFile(
        "/.platform/inbox/msg-00000000000000000001-1-0.meta",
        "{\"attachment\":\"\",\"length\":528,\"sender_root\":\"" + stranger.dir() + "\"}\n");
    b().WriteFile("/.platform/inbox/msg-00000000000000000001-1-0", record.bytes() + "\n");
    ASSERT_EQ(ReceiveOnce(), 0);
    EXPECT_FALSE(stranger.Exists("/tmp/ha/.communication.return.555"));
    EXPECT_FALSE(a().Exists("/tmp/ha/.communication.return.555"));
    ASSERT_EQ(Journal().size(), 1u);
    EXPECT_EQ(Journal()[0][0], "msg-00000000000000000001-1-0");
    // "dropped" and not "malformed": the record itself is well formed and only its sender is
    // wrong.
    EXPECT_EQ(Journal()[0][2], "dropped");
    EXPECT_TRUE(Entries("/.platform/inbox").empty());
}

TEST_F(ReceiverTest, MalformedRecordsAreJournalledAndAnswerNothing) {
    // Each case breaks one rule. The replacements keep the length at 528, "  12ab  " filling the 8
    // bytes of the id and 512 x's the whole text, so that the length check cannot be what refuses
    // them. The last record has the right shape but the process id 0.
    struct Case {
        std::string bytes;
        std::string tag;
    } cases[] = {
        // A relay record that is not 528 bytes long.
        {std::string("API_REQ      12--exec api=X method=y version=1 ") + '\0', "API_REQ_"},
        // A process id that is not a number.
        {WebapiRelayRecord::Build("API_REQ ", 1, "--exec api=X method=y version=1")
             .bytes()
             .replace(8, 8, "  12ab  "),
         "API_REQ_"},
        // A text without its terminator.
        {WebapiRelayRecord::Build("API_REQ ", 12, "")
             .bytes()
             .replace(16, 512, std::string(512, 'x')),
         "API_REQ_"},
        {WebapiRelayRecord::CommunicationTest(0).bytes(), "COM_TEST"},
    };
    for (const Case& c : cases) {
        b().Remove("/.platform/received.log");
        // The size is passed along because the records contain NUL bytes, and one is deliberately
        // short.
        ASSERT_EQ(SendAisMsg(c.bytes.data(), static_cast<int>(c.bytes.size()), nullptr), 0);
        ASSERT_EQ(ReceiveOnce(), 0);
        ASSERT_EQ(Journal().size(), 1u);
        // The type is journalled even for a refused record.
        EXPECT_EQ(Journal()[0][1], c.tag);
        EXPECT_EQ(Journal()[0][2], "malformed");
    }
    // Nothing was answered, neither into the requester's root nor into B's.
    EXPECT_TRUE(Entries(a(), "/tmp/ha").empty());
    EXPECT_TRUE(Entries(b(), "/tmp/ha").empty());
}

}  // namespace
