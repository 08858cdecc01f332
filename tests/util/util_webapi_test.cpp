// The waits of the web-API relay and of the communication test, counted exactly; the record
// they send, the parameter text, the refusals and the reply handling.
//
// This suite stands in for the peer: it defines the HA core's HANodeStatusGet itself (the
// definition in the test program takes the place of the platform's for every caller in the
// process), counts the online checks that a wait makes after each miss, and lets a test answer,
// or take the peer offline, at an exact check.
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include <quelha/ha_msg.h>
#include <quelha/json_value.h>
#include <quelha/util_node.h>
#include <quelha/util_webapi.h>
#include <quelplatform/hacore.h>
#include <quelplatform/quelenv.h>

#include "node_root.h"

namespace {

// Plain global state shared by the tests: SetUp resets it, and tests that run several cases set it
// back to 0 before each case that checks the count.
int gRemoteChecks = 0;
// Called at each check of the peer's status with the check's number; returns the status.
std::function<int(int)> gOnRemoteCheck;

}  // namespace

// C linkage is needed for this definition to match the platform's symbol. Queries about other
// nodes are answered as online and not counted, so the numbers in the tests stand for checks of
// the peer.
extern "C" int HANodeStatusGet(int nodeType) {
    if (nodeType != HA_NODE_REMOTE) {
        return HA_NODE_STATUS_ONLINE;
    }
    // Counted before the callback runs, so the first check has number 1.
    ++gRemoteChecks;
    // Calling an empty std::function throws, so a test that sets no callback gets an online peer
    // instead.
    return gOnRemoteCheck ? gOnRemoteCheck(gRemoteChecks) : HA_NODE_STATUS_ONLINE;
}

namespace {

using quelha_test::NodeRoot;

// Gives each test a node with a peer, a shortened time scale and fresh check counters. A test
// first chooses the peer's behaviour with AnswerAt or OfflineAt, then runs the relay in this
// process, and last looks at the peer's inbox, the log and the number of checks.
class RelayWaitTest : public quelha_test::NodeRootTest {
  protected:
    void SetUp() override {
        NodeRootTest::SetUp();
        setenv("QUELHA_TIME_SCALE", "0.0001", 1);
        AddPeer();
        gRemoteChecks = 0;
        gOnRemoteCheck = nullptr;
    }
    void TearDown() override {
        // The callback set by AnswerAt holds a pointer to this fixture, so it must be gone before
        // the fixture is.
        gOnRemoteCheck = nullptr;
        NodeRootTest::TearDown();
    }

    // Reply and request files carry the process id of the sender. The relay runs inside the test
    // process, so the test can work out their names.
    static std::string Pid() { return std::to_string(getpid()); }
    static std::string ReplyFile() { return "/tmp/ha/ha.webapi.return." + Pid(); }
    static std::string CommunicationReply() { return "/tmp/ha/.communication.return." + Pid(); }

    // The peer answers at the given check by writing the file; online until then.
    void AnswerAt(int check, const std::string& path, const std::string& content = "") {
        // The path and content are captured by value because the callback outlives this call. A
        // check follows a poll that found nothing, so a file written at check n is picked up by
        // poll n + 1.
        gOnRemoteCheck = [this, check, path, content](int n) {
            if (n == check) {
                node().WriteFile(path, content);
            }
            return HA_NODE_STATUS_ONLINE;
        };
    }
    void OfflineAt(int check, int status = HA_NODE_STATUS_OFFLINE) {
        gOnRemoteCheck = [check, status](int n) {
            // From the given check on, the status stays, so a second relay in the same test finds
            // the peer offline at once, even if the counter was not reset.
            return n >= check ? status : HA_NODE_STATUS_ONLINE;
        };
    }

    // Messages in the peer's inbox, in send order.
    std::vector<std::string> Sent() { return peer().InboxMessages(); }
    // The index is checked by at(), which throws when fewer messages were sent.
    std::string SentBytes(size_t index) {
        return peer().ReadFile("/.platform/inbox/" + Sent().at(index));
    }

    // The fixed API, method and version also fix the length of the text before the parameters,
    // which the length limit test counts on.
    static HAWebapiInfo Info(const Json::Value& params = Json::Value(Json::objectValue)) {
        return HAWebapiInfo("QUEL.PVA.Util", "get_ip_and_mask", 1, params);
    }
};

// Guards the ground the other tests stand on: if the platform's own HANodeStatusGet were still
// linked in, the counts would mean nothing. The return value 1 says that the query worked, even
// for the offline peer; the answer itself is in the output argument.
TEST_F(RelayWaitTest, StatusOfThePeerComesFromThisSuite) {
    bool online = false;
    OfflineAt(2);
    ASSERT_EQ(isNodeOnline(online, HA_NODE_REMOTE), 1);
    EXPECT_TRUE(online);
    ASSERT_EQ(isNodeOnline(online, HA_NODE_REMOTE), 1);
    EXPECT_FALSE(online);
    EXPECT_EQ(gRemoteChecks, 2);
}

TEST_F(RelayWaitTest, NoReplyMeans482PollsAnd481Sleeps) {
    const double start = quelenv::MonotonicNow();
    EXPECT_EQ(QUELHASendWebAPIToRemote(Info()), "");
    const double elapsed = quelenv::MonotonicNow() - start;
    EXPECT_EQ(gRemoteChecks, 482);
    EXPECT_GE(elapsed, 481 * 0.25 - 0.01);
    EXPECT_TRUE(node().LogContains("[HA-ERROR] util/util:"));
    EXPECT_TRUE(node().LogContains("Failed to get remote webapi"));
    EXPECT_FALSE(node().LogContains("Remote is offline when waiting resp"));
    // The request is sent once and not repeated while waiting.
    EXPECT_EQ(Sent().size(), 1u);
}

TEST_F(RelayWaitTest, ReplyCountsOnlyWhileThePollsLast) {
    struct Case {
        int answerAt;  // the check after which the reply file appears
        bool read;
    } cases[] = {{1, true}, {200, true}, {481, true}, {482, false}};
    // An answer at check 481 is found by poll 482, the last one, so 481 checks were made. An
    // answer at check 482 comes after that last poll and is not read, although the file is there.
    for (const Case& c : cases) {
        gRemoteChecks = 0;
        node().ClearLog();
        AnswerAt(c.answerAt, ReplyFile(), "{\"success\":true}");
        std::string path = QUELHASendWebAPIToRemote(Info());
        EXPECT_EQ(path, c.read ? ReplyFile() : "") << c.answerAt;
        EXPECT_EQ(gRemoteChecks, c.read ? c.answerAt : 482) << c.answerAt;
        EXPECT_EQ(node().LogContains("Failed to get remote webapi"), !c.read) << c.answerAt;
        // This form of the call returns the path and leaves the file in place, so the test clears
        // it away itself.
        node().Remove(ReplyFile());
    }
}

TEST_F(RelayWaitTest, PeerGoingOfflineEndsTheWaitAtTheNextPoll) {
    struct Case {
        int at;
        int status;
    } cases[] = {{1, HA_NODE_STATUS_OFFLINE},
                 {5, HA_NODE_STATUS_STANDBY},
                 {300, HA_NODE_STATUS_EMPTY},
                 {7, 99},
                 {2, -1}};
    // Any status other than online ends the wait, including standby and the values 99 and -1. The
    // number of checks equals the check at which the status changed, and the log tells this ending
    // from a timeout.
    for (const Case& c : cases) {
        gRemoteChecks = 0;
        node().ClearLog();
        OfflineAt(c.at, c.status);
        EXPECT_EQ(QUELHASendWebAPIToRemote(Info()), "") << c.at;
        EXPECT_EQ(gRemoteChecks, c.at);
        EXPECT_TRUE(node().LogContains("Remote is offline when waiting resp")) << c.at;
        EXPECT_FALSE(node().LogContains("Failed to get remote webapi")) << c.at;
    }
}

TEST_F(RelayWaitTest, RelayRecordLayout) {
    Json::Value params(Json::objectValue);
    params["ifname"] = "eth0";
    params["count"] = 2;
    // Ends the wait at the first check; the record in the inbox is all that matters here.
    OfflineAt(1);
    QUELHASendWebAPIToRemote(Info(params));
    ASSERT_EQ(Sent().size(), 1u);
    const std::string text =
        "--exec api=QUEL.PVA.Util method=get_ip_and_mask version=1 count='2\n' "
        "ifname='\"eth0\"\n' ";
    char pid[16];
    // The process id is padded with blanks on the left to 8 characters, which puts the text at
    // offset 16 after the 8-character tag.
    snprintf(pid, sizeof(pid), "%8d", static_cast<int>(getpid()));
    std::string expected = "API_REQ " + std::string(pid) + text;
    expected.push_back('\0');
    // The text is closed by a NUL and the rest filled with blanks up to 528 bytes: 8 for the tag,
    // 8 for the process id and 512 for the text.
    expected.append(528 - expected.size(), ' ');
    // The inbox file has a line feed after the record, so it is 529 bytes long while the stored
    // length says 528.
    EXPECT_EQ(SentBytes(0), expected + "\n");
    Json::Value meta;
    ASSERT_TRUE(Json::fromString(meta, peer().ReadFile("/.platform/inbox/" + Sent()[0] + ".meta")));
    EXPECT_EQ(meta["length"].asInt(), 528);
    EXPECT_EQ(meta["attachment"].asString(), "");
}

// Each member becomes name='value' with the value as JSON text and a line feed before the closing
// quote. Strings keep their double quotes, and a null member is written out as null. Names come in
// byte order, so "Z" stands before "a". Null and arrays, having no named members, give an empty
// text.
TEST_F(RelayWaitTest, ParameterText) {
    struct Case {
        const char* params;
        std::string text;
    } cases[] = {
        {"{}", ""},
        {"null", ""},
        {"[1,2]", ""},
        {R"({"b":"x","a":1})", "a='1\n' b='\"x\"\n' "},
        {R"({"list":[1,"two"],"obj":{"k":true},"n":null})",
         "list='[1,\"two\"]\n' n='null\n' obj='{\"k\":true}\n' "},
        {R"({"Z":1,"a":2})", "Z='1\n' a='2\n' "},
    };
    for (const Case& c : cases) {
        Json::Value params;
        ASSERT_TRUE(Json::fromString(params, c.params)) << c.params;
        EXPECT_EQ(jsonToKeyValuePair(params), c.text) << c.params;
    }
}

TEST_F(RelayWaitTest, UnfitParametersAreRefusedNotSent) {
    // "--exec api=QUEL.PVA.Util method=get_ip_and_mask version=1 " is 58 characters; a
    // parameter x='"..."\n' adds 8 more than its text.
    const std::string fits(511 - 58 - 8, 'f');
    struct Case {
        std::string name;
        Json::Value value;
        bool sent;
        const char* log;
    } cases[] = {
        {"ifname", "it's", false, "Refused webapi parameter [ifname]"},
        {"ifname", "line\nfeed", true, nullptr},  // written as \n: travels and parses back
        {"with blank", 1, false, "Refused webapi parameter name [with blank]"},
        {"a=b", 1, false, "Refused webapi parameter name [a=b]"},
        {"q'", 1, false, "Refused webapi parameter name [q']"},
        {"x", fits, true, nullptr},
        {"x", fits + "g", false, "Webapi relay text too long: 512 characters, at most 511"},
    };
    for (const Case& c : cases) {
        // The inbox is emptied for each row, so the number of messages found belongs to this row
        // alone.
        peer().Remove("/.platform/inbox");
        peer().MakeDir("/.platform/inbox");
        node().ClearLog();
        gRemoteChecks = 0;
        OfflineAt(1);
        Json::Value params(Json::objectValue);
        params[c.name] = c.value;
        // The result is empty for refused and sent rows alike, as the peer is offline at the first
        // check; the inbox is what tells them apart.
        EXPECT_EQ(QUELHASendWebAPIToRemote(Info(params)), "") << c.name;
        EXPECT_EQ(Sent().size(), c.sent ? 1u : 0u) << c.name;
        if (c.log != nullptr) {
            EXPECT_TRUE(node().LogContains(std::string("[HA-ERROR] util/util:")));
            EXPECT_TRUE(node().LogContains(c.log)) << c.name;
            // A refusal returns without starting the wait.
            EXPECT_EQ(gRemoteChecks, 0);
        }
        // A value is never written into the log.
        EXPECT_FALSE(node().LogContains("it's")) << c.name;
    }
}

TEST_F(RelayWaitTest, StaleReplyOfThisProcessIsRemovedBeforeSending) {
    // Process ids can be reused, so a reply left under this name may answer some earlier request.
    // If it stayed, the first poll would take it for the answer.
    node().WriteFile(ReplyFile(), "{\"success\":true,\"stale\":true}");
    OfflineAt(1);
    EXPECT_EQ(QUELHASendWebAPIToRemote(Info()), "");
    EXPECT_FALSE(node().Exists(ReplyFile()));
    EXPECT_EQ(Sent().size(), 1u);

    // The first call removed the file, so it is written again for the form that parses the reply.
    // There a missing answer is -2 and the reply stays null, showing that the old content was not
    // read.
    node().WriteFile(ReplyFile(), "{\"success\":true,\"stale\":true}");
    Json::Value reply;
    EXPECT_EQ(QUELHASendWebAPIToRemote(Info(), reply, false), -2);
    EXPECT_TRUE(reply.isNull());
}

TEST_F(RelayWaitTest, SendFailureEndsTheRelay) {
    // Without this configuration file the send fails, and the relay gives up at once, with no
    // check of the peer.
    node().Remove("/.platform/hacore.conf");
    EXPECT_EQ(QUELHASendWebAPIToRemote(Info()), "");
    EXPECT_TRUE(node().LogContains("Failed to send ais"));
    EXPECT_EQ(gRemoteChecks, 0);
}

TEST_F(RelayWaitTest, ReplyIsReadAndRemoved) {
    struct Case {
        std::string content;
        int result;
        const char* logged;
    } cases[] = {
        {R"({"success":true,"data":{"ip":"1.2.3.4"}})", 0, nullptr},
        {R"({"data":1})", -1,
         "Failed to exec webapi on remote, api=[QUEL.PVA.Util], method=[get_ip_and_mask], "
         "version=[1], resp = [{\"data\":1}]"},
        {R"({"success":"true"})", -1, "resp = [{\"success\":\"true\"}]"},
        {"[true]", -1, "resp = [[true]]"},
        {"not json", -1, "resp = [null]"},
    };
    for (const Case& c : cases) {
        node().ClearLog();
        gRemoteChecks = 0;
        // Polls 1 and 2 find nothing, and poll 3 reads the reply.
        AnswerAt(2, ReplyFile(), c.content);
        Json::Value reply;
        EXPECT_EQ(QUELHASendWebAPIToRemote(Info(), reply, false), c.result) << c.content;
        // The reply is removed whether it reports success, failure or cannot be parsed.
        EXPECT_FALSE(node().Exists(ReplyFile())) << c.content;
        if (c.result == 0) {
            EXPECT_EQ(reply["data"]["ip"].asString(), "1.2.3.4");
            EXPECT_FALSE(node().LogContains("[HA-ERROR]"));
        } else {
            EXPECT_TRUE(node().LogContains(c.logged)) << c.content << "\n"
                                                      << node().ReadFile("/.platform/ha.log");
        }
    }
    node().ClearLog();
    OfflineAt(1);
    Json::Value reply;
    // No answer at all gives -2, which callers can tell from the -1 of an answer that reports
    // failure.
    EXPECT_EQ(QUELHASendWebAPIToRemote(Info(), reply, false), -2);
    EXPECT_TRUE(node().LogContains(
        "Failed to send webapi to remote, api=[QUEL.PVA.Util], method=[get_ip_and_mask], "
        "version=[1]"));
}

// Instead of packing the parameters into the record, this relay writes them to a file, copies it
// to the peer with rsync and sends a record that names the file. The order matters: the record
// must not reach the peer before the file does.
TEST_F(RelayWaitTest, UnlimitedRelayShipsTheRequestFileFirst) {
    const std::string request = "/tmp/ha/.api_req_" + Pid();
    // Without the peer's heartbeat address nothing is shipped or sent.
    EXPECT_EQ(QUELHASendUnlimitedWebAPIToRemote(Info()), "");
    EXPECT_FALSE(node().Exists(request));
    EXPECT_TRUE(Sent().empty());

    node().WriteFile("/usr/quel/etc/packages/Pairvault/ha.conf", "remote_drbd_ip=169.254.7.8\n",
                     0600);
    // The request file is gone once the call returns, so the fake rsync keeps a copy of its fourth
    // argument, the source file.
    node().InstallFakeTool("/usr/bin/rsync", "cp \"$4\" \"$QUELHA_ROOT/tmp/ha/shipped\"");
    Json::Value params(Json::objectValue);
    // The single quote in this value would be refused by the ordinary relay; here it travels in
    // the JSON file.
    params["conf"] = "it's long\n";
    OfflineAt(1);
    EXPECT_EQ(QUELHASendUnlimitedWebAPIToRemote(Info(params)), "");
    ASSERT_EQ(node().Calls().size(), 1u);
    EXPECT_EQ(node().Calls()[0][4], node().Path(request));
    // The double colon is rsync's syntax for a module of a daemon; the same path below that module
    // is the target on the peer.
    EXPECT_EQ(node().Calls()[0][5], "root@169.254.7.8::quelha_root/" + request);
    Json::Value shipped;
    ASSERT_TRUE(Json::fromString(shipped, node().ReadFile("/tmp/ha/shipped")));
    EXPECT_EQ(shipped["api"].asString(), "QUEL.PVA.Util");
    EXPECT_EQ(shipped["method"].asString(), "get_ip_and_mask");
    EXPECT_EQ(shipped["version"].asInt(), 1);
    EXPECT_EQ(shipped["params"], params);
    EXPECT_EQ(shipped["runner"].asString(), "admin");
    EXPECT_FALSE(node().Exists(request));
    ASSERT_EQ(Sent().size(), 1u);
    std::string record = SentBytes(0);
    ASSERT_EQ(record.size(), 529u);
    EXPECT_EQ(record.substr(0, 8), "API_UREQ");
    // Offset 16 follows the 8-character tag and the 8-character process id, and a NUL closes the
    // path.
    EXPECT_EQ(record.substr(16, request.size() + 1), request + '\0');

    // A failed copy: nothing sent, the request file removed all the same.
    node().InstallFakeTool("/usr/bin/rsync", "exit 5");
    EXPECT_EQ(QUELHASendUnlimitedWebAPIToRemote(Info(params)), "");
    // Still the one record of the successful copy above.
    EXPECT_EQ(Sent().size(), 1u);
    EXPECT_FALSE(node().Exists(request));
    EXPECT_TRUE(node().LogContains("rsync returned 5"));
}

// The request file holds the call's parameters: only its owner may read it, also when a file of
// another mode was in its place.
TEST_F(RelayWaitTest, UnlimitedRequestFileIsOwnerOnly) {
    const std::string request = "/tmp/ha/.api_req_" + Pid();
    node().WriteFile("/usr/quel/etc/packages/Pairvault/ha.conf", "remote_drbd_ip=169.254.7.8\n",
                     0600);
    // The mode is taken at the moment of shipping, while the file still exists, and appended, so
    // two calls leave two lines.
    node().InstallFakeTool("/usr/bin/rsync",
                           "stat -c %a \"$4\" >> \"$QUELHA_ROOT/tmp/ha/shipped-modes\"");
    OfflineAt(1);
    EXPECT_EQ(QUELHASendUnlimitedWebAPIToRemote(Info()), "");
    // Opening an existing file for writing keeps its mode, so 0644 would survive a plain rewrite.
    // The second "600" shows that it does not.
    node().WriteFile(request, "{}", 0644);
    EXPECT_EQ(QUELHASendUnlimitedWebAPIToRemote(Info()), "");
    EXPECT_EQ(node().ReadFile("/tmp/ha/shipped-modes"), "600\n600\n");
}

TEST_F(RelayWaitTest, FirmwareUpgradeApiWithoutThePeer) {
    using QUEL::HA::Lib::Util::ExecuteFirmwareUpgradeWebapi;
    // With the peer offline from the first check, the remote call returns null and sends no
    // request.
    OfflineAt(1);
    EXPECT_TRUE(ExecuteFirmwareUpgradeWebapi("list", HA_NODE_REMOTE, Json::Value()).isNull());
    EXPECT_TRUE(Sent().empty());
    EXPECT_TRUE(ExecuteFirmwareUpgradeWebapi("list", HA_NODE_HOST1, Json::Value()).isNull());
    EXPECT_TRUE(ExecuteFirmwareUpgradeWebapi("list", HA_NODE_NONE, Json::Value()).isNull());
    // The local case is answered from this file and puts nothing in the peer's inbox.
    node().WriteFile("/.platform/disk_fw.json", R"({"disks":[{"id":"sata3"}]})");
    Json::Value local = ExecuteFirmwareUpgradeWebapi("list", HA_NODE_LOCAL, Json::Value());
    EXPECT_EQ(local["data"]["disks"][0]["id"].asString(), "sata3");
    EXPECT_TRUE(Sent().empty());
}

// ---- Communication test
// ----------------------------------------------------------------------------

class CommunicationTest : public RelayWaitTest {
  protected:
    void SetState(const std::string& text) { node().WriteFile("/tmp/ha/ais_communication", text); }
    std::string State() { return node().ReadFile("/tmp/ha/ais_communication"); }
    // Whole seconds on the same clock as the code under test, so the values compare with the
    // stored last_failed_time.
    static unsigned long long Now() {
        return static_cast<unsigned long long>(quelenv::MonotonicNow());
    }
    // Tells a key that is absent, given as "<missing>", from one with an empty value, given as "".
    std::string Value(const std::string& key) {
        std::string state = State();
        size_t at = state.find(key + "=");
        if (at == std::string::npos) {
            return "<missing>";
        }
        size_t end = state.find('\n', at);
        // For "failed=false" at position 0 the line feed is at 12, so 12 - 0 - 6 - 1 = 5
        // characters are taken from position 7.
        return state.substr(at + key.size() + 1, end - at - key.size() - 1);
    }
};

// The peer is online but silent. Unlike the relay, this wait also sleeps after its last poll, so
// 30 polls take 30 sleeps, about 80 seconds. A first failure is only noted: the result is still 1,
// and the time is stored for later calls.
TEST_F(CommunicationTest, NoAnswerMeans30PollsThenTheFirstFailure) {
    const double start = quelenv::MonotonicNow();
    EXPECT_EQ(QUELHACheckCommunication(), 1);
    const double end = quelenv::MonotonicNow();
    EXPECT_EQ(gRemoteChecks, 30);
    EXPECT_GE(end - start, 30 * 2.666667 - 0.01);
    EXPECT_TRUE(node().LogContains("First detected ais communication failed"));
    EXPECT_EQ(Value("last_result"), "false");
    unsigned long long stored = std::stoull(Value("last_failed_time"));
    EXPECT_GE(stored, static_cast<unsigned long long>(start));
    EXPECT_LE(stored, static_cast<unsigned long long>(end));
    ASSERT_EQ(Sent().size(), 1u);
    std::string record = SentBytes(0);
    char pid[16];
    snprintf(pid, sizeof(pid), "%8d", static_cast<int>(getpid()));
    // The tag, the process id and 512 NUL bytes; here the unused space is not filled with blanks.
    std::string expected = "COM_TEST" + std::string(pid) + std::string(512, '\0') + "\n";
    EXPECT_EQ(record, expected);
}

TEST_F(CommunicationTest, AnswerResetsTheState) {
    SetState("failed=false\nlast_result=false\nlast_failed_time=12345\n");
    // The file is written empty: its presence is the answer, not its content.
    AnswerAt(3, CommunicationReply());
    EXPECT_EQ(QUELHACheckCommunication(), 1);
    EXPECT_EQ(gRemoteChecks, 3);
    EXPECT_FALSE(node().Exists(CommunicationReply()));
    EXPECT_EQ(Value("failed"), "false");
    EXPECT_EQ(Value("last_result"), "true");
    // The key stays in the file with an empty value, so the old failure time cannot count towards
    // a later failure.
    EXPECT_EQ(Value("last_failed_time"), "");
    EXPECT_FALSE(node().LogContains("[HA-ERROR]"));
}

TEST_F(CommunicationTest, FailedSticksWithoutTesting) {
    SetState("failed=true\nlast_result=true\n");
    // An answer would be ready at the first check, so the result 0 can come only from the stored
    // flag.
    AnswerAt(1, CommunicationReply());
    EXPECT_EQ(QUELHACheckCommunication(), 0);
    EXPECT_EQ(gRemoteChecks, 0);
    EXPECT_TRUE(Sent().empty());
    EXPECT_EQ(State(), "failed=true\nlast_result=true\n");
}

TEST_F(CommunicationTest, GraceAfterTheFirstFailure) {
    // The rows place a failure relative to Now(), so little of that clock may pass before the code
    // under test compares the times.
    setenv("QUELHA_TIME_SCALE", "0.01", 1);
    struct Case {
        std::string lastResult;
        long long agoSeconds;    // when the failure was stored, relative to now
        std::string storedText;  // used instead when not empty
        int result;
        bool changed;
        const char* logged;
    } cases[] = {
        {"false", 600, "", 1, false, nullptr},                              // 10 minutes ago
        {"false", 1200, "", 0, true, "Set ais communication test failed"},  // 20 minutes ago
        {"false", 3600, "", 0, true, "Set ais communication test failed"},
        {"false", -600, "", 1, false, nullptr},  // in the future
        {"true", 3600, "", 1, true, "First detected ais communication failed"},
        {"false", 0, "none", 1, true, "First detected ais communication failed"},
        {"false", 0, "12ab", 1, true, "First detected ais communication failed"},
        {"", 0, "none", 1, true, "First detected ais communication failed"},
    };
    for (const Case& c : cases) {
        gRemoteChecks = 0;
        node().ClearLog();
        const unsigned long long now = Now();
        // "none" stands for an empty value, other text is stored as it is, and otherwise the time
        // is worked out. The subtraction is signed so that -600 gives a time 600 seconds ahead.
        std::string stored = c.storedText == "none" ? ""
                             : !c.storedText.empty()
                                 ? c.storedText
                                 : std::to_string(static_cast<long long>(now) - c.agoSeconds);
        std::string state = "last_failed_time=" + stored + "\n";
        if (!c.lastResult.empty()) {
            state += "last_result=" + c.lastResult + "\n";
        }
        SetState(state);
        // The test fails after one check, so the stored state alone decides the outcome.
        OfflineAt(1);
        EXPECT_EQ(QUELHACheckCommunication(), c.result) << state;
        EXPECT_EQ(gRemoteChecks, 1);
        EXPECT_EQ(State() != state, c.changed) << state << "->" << State();
        if (c.logged != nullptr) {
            EXPECT_TRUE(node().LogContains(c.logged)) << state;
        } else {
            EXPECT_FALSE(node().LogContains("[HA-ERROR]")) << state;
        }
        if (c.result == 0) {
            EXPECT_EQ(Value("failed"), "true");
        }
        // These rows start the period again, so the old time must have been replaced by a current
        // one.
        if (c.logged != nullptr && c.result == 1) {
            EXPECT_EQ(Value("last_result"), "false");
            EXPECT_GE(std::stoull(Value("last_failed_time")), now);
        }
    }
}

// A record that could not be sent is treated like one without an answer: it is noted as a first
// failure with result 1, but without any waiting.
TEST_F(CommunicationTest, SendFailureCountsAsAFailedTest) {
    node().Remove("/.platform/hacore.conf");
    EXPECT_EQ(QUELHACheckCommunication(), 1);
    EXPECT_TRUE(node().LogContains("Failed to send ais"));
    EXPECT_TRUE(node().LogContains("First detected ais communication failed"));
    EXPECT_EQ(gRemoteChecks, 0);
}

TEST_F(CommunicationTest, StaleAnswerIsNotTakenForANewOne) {
    // Left in place, this file would pass for an answer at the first poll and last_result would
    // become true.
    node().WriteFile(CommunicationReply(), "");
    OfflineAt(1);
    EXPECT_EQ(QUELHACheckCommunication(), 1);
    EXPECT_EQ(Value("last_result"), "false");
    EXPECT_TRUE(node().LogContains("First detected ais communication failed"));
}

}  // namespace
