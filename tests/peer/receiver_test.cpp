// The message receiver of a node: what it does with each kind of message, which messages it
// takes, and that it handles each message in a process of its own.
#include <dirent.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <quelha/ha_msg.h>
#include <quelha/json_value.h>
#include <quelplatform/hacore.h>
#include <quelplatform/quelenv.h>
#include <quelplatform/webapi.h>

#include "node_root.h"
#include "two_node.h"

namespace {

using quelha_test::NodeRoot;
using quelha_test::TwoNodeHarness;

// Each test puts messages into B's inbox, runs the real quelha-receiver program as a child process
// with QUELHA_ROOT set to B's root, and then judges it by the files it leaves behind. The test
// process itself acts as A, so replies are looked for in A's root and effects of the message in
// B's. The journal gives one line per message taken: its file name, its tag and the result.
// Handlers, request files and attachments have to be in place before the receiver runs. Most tests
// use a single --once run; those about overlapping handlers and termination keep a receiver in the
// background.
class ReceiverTest : public quelha_test::NodeRootTest {
  protected:
    void SetUp() override {
        NodeRootTest::SetUp();
        AddPeer();
    }
    // A test that stops at a failed assertion never reaches StopReceiver, so a receiver still
    // running is killed and reaped here, before the base class cleans up. The check for a positive
    // id matters: kill with -1 would signal every process the user may signal.
    void TearDown() override {
        if (receiver_ > 0) {
            kill(receiver_, SIGKILL);
            int status = 0;
            waitpid(receiver_, &status, 0);
        }
        NodeRootTest::TearDown();
    }

    NodeRoot& a() { return node(); }
    NodeRoot& b() { return peer(); }

    // Runs "quelha-receiver --once" for B and returns its exit status.
    int ReceiveOnce() {
        // Both strings are made before the fork, so the child has only to set its environment and
        // start the program.
        const std::string program = quelenv::ProgramPath("quelha-receiver");
        const std::string root = b().dir();
        return quelha_test::RunInChild([&]() {
            setenv("QUELHA_ROOT", root.c_str(), 1);
            execl(program.c_str(), program.c_str(), "--once", static_cast<char*>(nullptr));
            // Reached only when execl fails, since a successful exec does not return. 127 is the
            // shell's status for a command that was not found, and differs from the 0 and 2 the
            // tests expect.
            return 127;
        });
    }

    // Starts the receiver of B in the background.
    void StartReceiver() {
        const std::string program = quelenv::ProgramPath("quelha-receiver");
        const std::string root = b().dir();
        fflush(nullptr);
        receiver_ = fork();
        if (receiver_ == 0) {
            setenv("QUELHA_ROOT", root.c_str(), 1);
            execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
            // Leaves without running the exit handlers of the test process, of which this child is
            // still a copy.
            _exit(127);
        }
        ASSERT_GT(receiver_, 0);
    }
    // Ends it with SIGTERM and returns its exit status.
    int StopReceiver() {
        kill(receiver_, SIGTERM);
        int status = 0;
        waitpid(receiver_, &status, 0);
        // The process has been reaped and its id may be given to another one, so it is forgotten
        // and TearDown sends it no signal. An end by a signal is returned as -1, which no test
        // takes for a clean exit.
        receiver_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    // Sends a buffer from A to B.
    template <typename Message>
    void Send(const Message& message, const char* attachment = nullptr) {
        // Takes any message type with data() and length(). The method returns void because
        // ASSERT_EQ leaves its function with a plain return.
        ASSERT_EQ(SendAisMsg(message.data(), message.length(), attachment), 0);
    }

    // Journal lines of B split into their three words.
    std::vector<std::vector<std::string>> Journal() {
        std::vector<std::vector<std::string>> entries;
        for (const std::string& line : TwoNodeHarness::Journal(b())) {
            std::vector<std::string> words;
            size_t pos = 0;
            // With <= the last word is taken too: in "msg-1 COM_TEST ok" (17 characters) the words
            // end at 5, 14 and 17, and pos becomes 18, which ends the loop. Two spaces in a row
            // would give an empty word and so more than three.
            while (pos <= line.size()) {
                size_t end = line.find(' ', pos);
                if (end == std::string::npos) {
                    end = line.size();
                }
                words.push_back(line.substr(pos, end - pos));
                pos = end + 1;
            }
            entries.push_back(words);
        }
        return entries;
    }

    std::vector<std::string> Entries(const std::string& folder) { return Entries(b(), folder); }
    static std::vector<std::string> Entries(const NodeRoot& root, const std::string& folder) {
        std::vector<std::string> names;
        DIR* dir = opendir(root.Path(folder).c_str());
        // A missing folder gives the same empty list as an empty one.
        if (dir == nullptr) {
            return names;
        }
        while (struct dirent* entry = readdir(dir)) {
            std::string name = entry->d_name;
            // The receiver's work folder lies inside the inbox and would keep it from ever
            // counting as empty; tests that care list it by its own path. Names come in readdir
            // order, which is not sorted.
            if (name != "." && name != ".." && name != "work") {
                names.push_back(name);
            }
        }
        closedir(dir);
        return names;
    }

    Json::Value ReadJson(const NodeRoot& root, const std::string& path) {
        Json::Value value;
        // EXPECT and not ASSERT, because the method returns a value; after a failed parse the test
        // goes on and its later checks fail as well.
        EXPECT_TRUE(Json::fromString(value, root.ReadFile(path))) << path;
        return value;
    }

    void InstallHandler(const std::string& tag, const std::string& body) {
        // The file name must be the tag in its journal form, such as STRUCT__, and the mode must
        // allow execution, or the message ends up as "unhandled".
        b().WriteFile("/.platform/receiver.d/" + tag, "#!/bin/bash\n" + body + "\n", 0755);
    }

    static bool WaitFor(const std::function<bool()>& done, double seconds = 10.0) {
        auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::milliseconds(static_cast<int>(seconds * 1000));
        // The condition is tested before the clock, so one that already holds returns at once,
        // whatever the time limit.
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline) {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return true;
    }

    // Process id of the background receiver, or -1 while there is none.
    pid_t receiver_ = -1;
};

TEST_F(ReceiverTest, RelayedCallRunsOnThisNodeAndRepliesIntoTheRequesterRoot) {
    // Only B's root holds this host name, so finding it in the reply shows that the call ran
    // against B and not against the requester.
    b().WriteFile("/.platform/system.json", R"({"hostname":"beta-host","model":"QV-20"})");
    Send(WebapiRelayRecord::Build("API_REQ ", 4242,
                                  "--exec api=QUEL.Core.System method=info version=3 "));
    ASSERT_EQ(ReceiveOnce(), 0);

    // The process id in the record, 4242, names the reply file.
    Json::Value reply = ReadJson(a(), "/tmp/ha/ha.webapi.return.4242");
    EXPECT_TRUE(reply["success"].asBool());
    EXPECT_EQ(reply["data"]["hostname"].asString(), "beta-host");
    EXPECT_EQ(reply["data"]["model"].asString(), "QV-20");
    EXPECT_FALSE(b().Exists("/tmp/ha/ha.webapi.return.4242"));

    auto journal = Journal();
    ASSERT_EQ(journal.size(), 1u);
    ASSERT_EQ(journal[0].size(), 3u);
    EXPECT_EQ(journal[0][0].compare(0, 4, "msg-"), 0);
    // The tag was sent as "API_REQ " with a trailing blank; the journal writes an underscore for
    // it, which keeps the line at three words.
    EXPECT_EQ(journal[0][1], "API_REQ_");
    EXPECT_EQ(journal[0][2], "ok");
    // The message and its companion are gone from the inbox and the work folder.
    EXPECT_TRUE(Entries("/.platform/inbox").empty());
    EXPECT_TRUE(Entries("/.platform/inbox/work").empty());
}

TEST_F(ReceiverTest, RelayedCallWithoutJsonReplyAnswersFailure) {
    Send(WebapiRelayRecord::Build("API_REQ ", 31, "--exec not a call"));
    ASSERT_EQ(ReceiveOnce(), 0);
    Json::Value reply = ReadJson(a(), "/tmp/ha/ha.webapi.return.31");
    ASSERT_TRUE(reply.isObject());
    // The size is checked before any member is read, because operator[] on a non-const value adds
    // a missing member as null.
    EXPECT_EQ(reply.size(), 1u);
    EXPECT_FALSE(reply["success"].asBool());
    // A null also reads as false through asBool, so the type is checked separately.
    EXPECT_TRUE(reply["success"].isBool());
}

TEST_F(ReceiverTest, UnlimitedCallReadsTheRequestFileAndRemovesIt) {
    b().WriteFile("/var/packages/Pairvault/INFO", "version=\"2.1.0-0042\"\n");
    QUEL::ExecParam param("QUEL.Core.Package", "get", 1, Json::Value(Json::objectValue));
    param.params["id"] = "Pairvault";
    // The message carries only the path of this file; the call itself, with its parameters, is
    // read from B's root.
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

TEST_F(ReceiverTest, UnlimitedCallRefusesAPathLeavingTheRoot) {
    // The path begins in /tmp/ha, but its two ".." steps climb out again to /etc/passwd. The
    // receiver still exits with 0: a refused message is a journal entry, not a failure of the
    // program.
    Send(WebapiRelayRecord::Build("API_UREQ", 78, "/tmp/ha/../../etc/passwd"));
    ASSERT_EQ(ReceiveOnce(), 0);
    EXPECT_FALSE(a().Exists("/tmp/ha/ha.webapi.return.78"));
    ASSERT_EQ(Journal().size(), 1u);
    EXPECT_EQ(Journal()[0][2], "malformed");
}

TEST_F(ReceiverTest, CommunicationTestCreatesTheReturnFileOfTheRequester) {
    Send(WebapiRelayRecord::CommunicationTest(9001));
    ASSERT_EQ(ReceiveOnce(), 0);
    EXPECT_TRUE(a().Exists("/tmp/ha/.communication.return.9001"));
    EXPECT_FALSE(b().Exists("/tmp/ha/.communication.return.9001"));
    ASSERT_EQ(Journal().size(), 1u);
    EXPECT_EQ(Journal()[0][1], "COM_TEST");
    EXPECT_EQ(Journal()[0][2], "ok");
}

TEST_F(ReceiverTest, InfoSetBecomesTheRemoteTwinOfTheSendersFile) {
    // The explicit length is needed because the text holds a NUL, at which a plain conversion
    // would stop after 29 bytes. The 35 bytes also take in the literal's own terminator, so the
    // copy is checked for blank lines, inner NUL and final NUL.
    const std::string content("{\"NODE_SN\":\"A1\"}\n\nsecond line\0tail", 35);
    a().WriteFile("/tmp/ha/info_node.local", content);
    Send(InfoSetMessage::Build(HA_INFOSET_NODE), "/tmp/ha/info_node.local");
    ASSERT_EQ(ReceiveOnce(), 0);
    EXPECT_EQ(b().ReadFile("/tmp/ha/info_node.remote"), content);
    EXPECT_FALSE(b().Exists("/tmp/ha/info_node.local"));
    ASSERT_EQ(Journal().size(), 1u);
    EXPECT_EQ(Journal()[0][1], "INFOREQ_");
    EXPECT_EQ(Journal()[0][2], "ok");
}

TEST_F(ReceiverTest, InfoSetWithAnUnfitAttachmentPathIsRefused) {
    // The first path does not end in .local; the second names the right file but goes through
    // "..".
    struct Case {
        const char* path;
    } cases[] = {{"/tmp/ha/info_node.json"}, {"/tmp/ha/../ha/info_node.local"}};
    for (const Case& c : cases) {
        // Both files exist at the sender, so the refusal cannot come from a missing attachment.
        a().WriteFile("/tmp/ha/info_node.json", "{}");
        a().WriteFile("/tmp/ha/info_node.local", "{}");
        // The journal grows across runs; removing it lets each round expect exactly one entry.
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
    // Written by hand to name a third root as the sender. The length 528 is 8 bytes of tag, 8 of
    // process id and 512 of text; the line end that follows the message in its file is not
    // counted.
    b().WriteFile(
        "/.platform/inbox/msg-00000000000000000001-1-0.meta",
        "{\"attachment\":\"\",\"length\":528,\"sender_root\":\"" + stranger.dir() + "\"}\n");
    b().WriteFile("/.platform/inbox/msg-00000000000000000001-1-0", record.bytes() + "\n");
    ASSERT_EQ(ReceiveOnce(), 0);
    EXPECT_FALSE(stranger.Exists("/tmp/ha/.communication.return.555"));
    EXPECT_FALSE(a().Exists("/tmp/ha/.communication.return.555"));
    ASSERT_EQ(Journal().size(), 1u);
    EXPECT_EQ(Journal()[0][0], "msg-00000000000000000001-1-0");
    EXPECT_EQ(Journal()[0][2], "dropped");
    // A dropped message is removed together with its companion, so it is not met again on the next
    // run.
    EXPECT_TRUE(Entries("/.platform/inbox").empty());
}

TEST_F(ReceiverTest, MalformedRecordsAreJournalledAndAnswerNothing) {
    // Each record breaks one rule; the last one is well formed but has process id 0.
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
        // Sent with its own byte count, so that the short first record arrives short.
        ASSERT_EQ(SendAisMsg(c.bytes.data(), static_cast<int>(c.bytes.size()), nullptr), 0);
        ASSERT_EQ(ReceiveOnce(), 0);
        ASSERT_EQ(Journal().size(), 1u);
        EXPECT_EQ(Journal()[0][1], c.tag);
        EXPECT_EQ(Journal()[0][2], "malformed");
    }
    // Nothing was answered, neither into the requester's root nor into B's.
    EXPECT_TRUE(Entries(a(), "/tmp/ha").empty());
    EXPECT_TRUE(Entries(b(), "/tmp/ha").empty());
}

TEST_F(ReceiverTest, ScriptedHandlerGetsTheMessageFileAndItsStatusIsJournalled) {
    // The copy shows that $1 is the path of the message file and that QUELHA_ROOT is set for the
    // handler; status 3 cannot be mistaken for a default result.
    InstallHandler("STRUCT__", "cp \"$1\" \"$QUELHA_ROOT/tmp/ha/seen\"; exit 3");
    // The handler is looked up under STRUCT__, not under the "CON  RES" given here.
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
    // Mode 0644 lacks the execute bit. Had the script been run, the entry would read "exit=0".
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

TEST_F(ReceiverTest, OnlyFinishedMessagesWithTheirCompanionAreTaken) {
    // Three files that must stay: a temporary name, a message without its .meta companion, and a
    // name without the msg- prefix.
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
    // An empty inbox means the first message has been taken, so the second one really arrives
    // while its handler is waiting.
    ASSERT_TRUE(WaitFor([&]() { return Entries("/.platform/inbox").empty(); }));
    Send(AisFlagMessage::Plain("RELEASE_"));
    ASSERT_TRUE(TwoNodeHarness::WaitForJournal(b(), 2));
    // Handled one after the other, the first would have given up waiting (exit 9).
    auto journal = Journal();
    ASSERT_EQ(journal.size(), 2u);
    std::map<std::string, std::string> results;
    // Keyed by tag, because the two handlers may finish in either order.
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
    // Waiting for the marker puts the SIGTERM into the handler's 0.3 second sleep and not before
    // its start.
    ASSERT_TRUE(WaitFor([&]() { return b().Exists("/tmp/ha/started"); }));
    EXPECT_EQ(StopReceiver(), 0);
    EXPECT_TRUE(b().Exists("/tmp/ha/finished"));
    ASSERT_EQ(Journal().size(), 1u);
    EXPECT_EQ(Journal()[0][2], "exit=0");
    // A message sent after the end stays in the inbox.
    Send(AisFlagMessage::Plain("SLOW____"));
    // Two entries: the message and its companion.
    EXPECT_EQ(Entries("/.platform/inbox").size(), 2u);
}

TEST_F(ReceiverTest, RefusesToRunWithoutANodeRoot) {
    const std::string program = quelenv::ProgramPath("quelha-receiver");
    int status = quelha_test::RunInChild([&]() {
        // Unset in the child only, so the test process keeps its own root. Status 2 is the
        // receiver's own refusal; 127 would mean it was never started.
        unsetenv("QUELHA_ROOT");
        execl(program.c_str(), program.c_str(), "--once", static_cast<char*>(nullptr));
        return 127;
    });
    EXPECT_EQ(status, 2);
}

}  // namespace
