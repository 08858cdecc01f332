// The message receiver's handling of one message: the scripted handler of its tag and how it
// ended, a message without one, the request files of unlimited calls, the info sets it stores and
// the modes of the replies it writes.
#include <string.h>
#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include <quelha/cib.h>
#include <quelha/ha_conf_fields.h>
#include <quelha/ha_msg.h>
#include <quelha/json_value.h>
#include <quelplatform/webapi.h>

#include "eventdb_support.h"
#include "node_root.h"
#include "receiver_support.h"

namespace {

using quelha_test::ReceiverTest;

TEST_F(ReceiverTest, ScriptedHandlerGetsTheMessageFileAndItsStatusIsJournalled) {
    InstallHandler("SHUTBEEP", "cp \"$1\" \"$QUELHA_ROOT/tmp/ha/seen\"; exit 3");
    AisFlagMessage message = AisFlagMessage::Plain("SHUTBEEP");
    Send(message);
    ASSERT_EQ(ReceiveOnce(), 0);
    EXPECT_EQ(b().ReadFile("/tmp/ha/seen"), message.bytes() + "\n");
    ASSERT_EQ(Journal().size(), 1u);
    EXPECT_EQ(Journal()[0][1], "SHUTBEEP");
    EXPECT_EQ(Journal()[0][2], "exit=3");
}

// Command frames go to the library's dispatcher, a handler script for their type or not: the
// journal gives the frame's command tag and the dispatcher's result.
TEST_F(ReceiverTest, CommandFramesAreDispatchedAndJournalledWithTheirCommandTag) {
    InstallHandler("STRUCT__", "touch \"$QUELHA_ROOT/tmp/ha/scripted\"; exit 0");
    Send(CrmCmdSpaceRequest("SPCRPBCR", "/dev/vg1/lv1"));
    Send(CrmCmdAfterForkReport("SPCFORKO", "Repair passive space [/dev/vg1/lv1] finished"));
    CrmCmdRequestFrame unknown = CrmCmdBlankNotice("CON RES ");
    Send(unknown);
    ASSERT_EQ(ReceiveOnce(), 0);
    // Each message is handled in a process of its own: the journal's order is theirs.
    std::map<std::string, std::string> results;
    for (const auto& entry : Journal()) {
        ASSERT_EQ(entry.size(), 3u);
        EXPECT_TRUE(results.emplace(entry[1], entry[2]).second) << entry[1];
    }
    const std::map<std::string, std::string> expected = {
        {"SPCRPBCR", "result=0"}, {"SPCFORKO", "result=0"}, {"CON_RES_", "result=-1"}};
    EXPECT_EQ(results, expected);
    EXPECT_FALSE(b().Exists("/tmp/ha/scripted"));
    EXPECT_NE(b().ReadFile("/tmp/ha//ha_space_dc_status").find("repairByCreate=/dev/vg1/lv1"),
              std::string::npos);
}

// The lose list stands for a link that loses frames: a frame whose command tag it names is taken
// and journalled as lost and nothing handles it; other frames, and a list over its size, are
// handled as ever.
TEST_F(ReceiverTest, FramesTheLoseListNamesAreLostUnhandled) {
    struct Case {
        std::string list;
        const char* result;
    } cases[] = {
        {"CON__RES\nSPCRPBCR\r\n", "lost"},
        {"SPCRPBC\nSPCRPBCR \nSTRUCT__\n", "result=0"},
        {std::string(4096, '\n') + "SPCRPBCR\n", "result=0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.list.substr(0, 30));
        b().Remove("/.platform/received.log");
        b().Remove("/tmp/ha//ha_space_dc_status");
        b().WriteFile("/.platform/receiver.lose", c.list);
        Send(CrmCmdSpaceRequest("SPCRPBCR", "/dev/vg1/lv1"));
        ASSERT_EQ(ReceiveOnce(), 0);
        ASSERT_EQ(Journal().size(), 1u);
        EXPECT_EQ(Journal()[0][1], "SPCRPBCR");
        EXPECT_EQ(Journal()[0][2], c.result);
        // Only a handled frame records the space to repair by creation.
        EXPECT_EQ(b().Exists("/tmp/ha//ha_space_dc_status"), std::string(c.result) != "lost");
        EXPECT_TRUE(Entries("/.platform/inbox/work").empty());
    }
}

// The twice list stands for a link that delivers frames twice: a message whose tag it names is
// put back into the inbox as it came once its first handling ended, and the copy is handled as
// any message and never copied again; other messages are handled once.
TEST_F(ReceiverTest, MessagesTheTwiceListNamesAreDeliveredAgainOnce) {
    b().WriteFile("/.platform/receiver.twice", "SPCRPBCR\n");
    Send(CrmCmdSpaceRequest("SPCRPBCR", "/dev/vg1/lv1"));
    Send(CrmCmdSpaceRequest("SPCRPBCR", "/dev/vg1/lv2"));
    Send(CrmCmdAfterForkReport("SPCFORKO", "Repair passive space [/dev/vg1/lv1] finished"));
    for (int run = 0; run < 3; ++run) {
        ASSERT_EQ(ReceiveOnce(), 0);
    }
    std::vector<std::string> names;
    std::map<std::string, int> tags;
    for (const auto& entry : Journal()) {
        ASSERT_EQ(entry.size(), 3u);
        EXPECT_EQ(entry[2], "result=0");
        names.push_back(entry[0]);
        ++tags[entry[1]];
    }
    EXPECT_EQ(tags, (std::map<std::string, int>{{"SPCRPBCR", 4}, {"SPCFORKO", 1}}));
    std::sort(names.begin(), names.end());
    ASSERT_EQ(names.size(), 5u);
    size_t copies = 0;
    for (const std::string& name : names) {
        const size_t dot = name.find(".again");
        if (dot != std::string::npos) {
            ++copies;
            EXPECT_EQ(dot + 6, name.size()) << name;
            EXPECT_EQ(std::count(names.begin(), names.end(), name.substr(0, dot)), 1) << name;
        }
    }
    EXPECT_EQ(copies, 2u);
    EXPECT_TRUE(Entries("/.platform/inbox/work").empty());
    EXPECT_TRUE(b().InboxMessages().empty());
}

// A request that only the passive carries out, arriving at the active: its failure value goes
// back to the sender, and the active keeps its spaces and its DC status as they were.
TEST_F(ReceiverTest, PassiveRequestReachingTheActiveIsAnsweredWithItsFailure) {
    Json::Value state;
    state["active"] = true;
    b().SetNodeState(state);
    b().WriteFile("/.platform/storage.json", R"({
  "pools": {"/dev/vg1": {}},
  "spaces": {"/dev/vg1/lv1": {"type": 1, "pool_path": "/dev/vg1"}, "/dev/vg1": {"type": 4}}
})");
    const std::string storage = b().ReadFile("/.platform/storage.json");
    Send(CrmCmdSpaceRequest("SPCDLREQ", "/dev/vg1/lv1"));
    ASSERT_EQ(ReceiveOnce(), 0);
    auto journal = Journal();
    ASSERT_EQ(journal.size(), 1u);
    EXPECT_EQ(journal[0][1], "SPCDLREQ");
    EXPECT_EQ(journal[0][2], "result=-1");
    const std::vector<std::string> answers = a().InboxMessages();
    ASSERT_EQ(answers.size(), 1u);
    std::string expected(56, ' ');
    expected.replace(0, 24, "STRUCT  SPCDLRES        ");
    expected.replace(48, 8, "0000080a");
    EXPECT_EQ(a().ReadFile("/.platform/inbox/" + answers[0]), expected + "\n");
    EXPECT_EQ(b().ReadFile("/.platform/storage.json"), storage);
    EXPECT_FALSE(b().Exists("/tmp/ha//ha_space_dc_status"));
}

// Scrubbing frames go to the library's scrubbing handler with the operation of their tag, a
// handler script for their tag or not; only a whole 56-byte frame is handed over.
TEST_F(ReceiverTest, ScrubbingFramesAreCarriedOutWithTheOperationOfTheirTag) {
    b().WriteFile("/.platform/storage.json", R"({
  "raids": {"/dev/md2": {"status": 1}},
  "spaces": {"/dev/md2": {"type": 1, "raids": ["/dev/md2"]}}})");
    InstallHandler("SCRUBDO_", "touch \"$QUELHA_ROOT/tmp/ha/scripted\"; exit 0");
    Send(ScrubbingMessage::Build("SCRUBDO ", 1, "/dev/md2"));
    ASSERT_EQ(ReceiveOnce(), 0);
    ASSERT_EQ(Journal().size(), 1u);
    EXPECT_EQ(Journal()[0][1], "SCRUBDO_");
    EXPECT_EQ(Journal()[0][2], "result=1");
    EXPECT_FALSE(b().Exists("/tmp/ha/scripted"));
    EXPECT_NE(b().ReadFile("/.platform/storage.json").find("\"sync_status\" : 5"),
              std::string::npos);
    // A pause of a space the node does not have is handled and not done; a cut frame is refused.
    Send(ScrubbingMessage::Build("SCRUBPAU", 1, "/dev/md9"));
    FixedMessage<55> cut;
    memcpy(cut.buffer, ScrubbingMessage::Build("SCRUBCNL", 1, "/dev/md2").buffer, 55);
    Send(cut);
    ASSERT_EQ(ReceiveOnce(), 0);
    std::map<std::string, std::string> results;
    for (const auto& entry : Journal()) {
        ASSERT_EQ(entry.size(), 3u);
        results[entry[1]] = entry[2];
    }
    EXPECT_EQ(results["SCRUBPAU"], "result=0");
    EXPECT_EQ(results["SCRUBCNL"], "malformed");
    EXPECT_NE(b().ReadFile("/.platform/storage.json").find("\"sync_status\" : 5"),
              std::string::npos);
}

TEST_F(ReceiverTest, MessageWithoutHandlerIsUnhandled) {
    // A handler for another tag, and one that is not executable, change nothing.
    InstallHandler("SHUTBEEP", "exit 0");
    b().WriteFile("/.platform/receiver.d/FIN_BIND", "#!/bin/bash\nexit 0\n", 0644);
    Send(AisFlagMessage::Plain("FIN_BIND"));
    Send(AisFlagMessage::Plain("TSDFLAG "));
    ASSERT_EQ(ReceiveOnce(), 0);
    auto journal = Journal();
    ASSERT_EQ(journal.size(), 2u);
    for (const auto& entry : journal) {
        EXPECT_EQ(entry[2], "unhandled") << entry[1];
    }
}

// The request file of an unlimited call is the one the relay of the requester made: exactly
// "/tmp/ha/.api_req_<pid>" for the record's process id, a regular file. Any other path is refused
// before anything runs, and nothing is removed.
TEST_F(ReceiverTest, UnlimitedCallRunsAndRemovesOnlyTheRelaysRequestFile) {
    const std::string haConf = "/usr/quel/etc/packages/Pairvault/ha.conf";
    const std::string own = "/tmp/ha/.api_req_77";
    enum Prepare { kRequestFile, kLinkToHaConf, kFolder, kNothing };
    struct Case {
        const char* what;
        std::string named;     // the path the record names
        std::string prepared;  // what is made at B before the message arrives
        Prepare prepare;
    } cases[] = {
        {"the node's HA configuration", haConf, haConf, kNothing},
        {"the request file of another process", "/tmp/ha/.api_req_78", "/tmp/ha/.api_req_78",
         kRequestFile},
        {"the request name in another folder", "/var/lib/ha/.api_req_77", "/var/lib/ha/.api_req_77",
         kRequestFile},
        {"the process id with a leading zero", "/tmp/ha/.api_req_077", "/tmp/ha/.api_req_077",
         kRequestFile},
        {"a doubled slash", "/tmp/ha//.api_req_77", own, kRequestFile},
        {"a link to the HA configuration", own, own, kLinkToHaConf},
        {"a folder", own, own, kFolder},
        {"no file at all", own, own, kNothing},
    };
    QUEL::ExecParam param("QUEL.Core.System", "info", 1, Json::Value(Json::objectValue));
    const std::string request = Json::toString(param.toJson());
    for (const Case& c : cases) {
        b().Remove("/.platform/received.log");
        b().Remove(own);
        b().WriteFile(haConf, "local_drbd_ip=127.0.0.1\n", 0600);
        switch (c.prepare) {
            case kRequestFile:
                b().WriteFile(c.prepared, request);
                break;
            case kLinkToHaConf:
                b().LinkHostTool(c.prepared, b().Path(haConf));
                break;
            case kFolder:
                b().MakeDir(c.prepared);
                break;
            case kNothing:
                break;
        }
        Send(WebapiRelayRecord::Build("API_UREQ", 77, c.named.c_str()));
        ASSERT_EQ(ReceiveOnce(), 0) << c.what;
        ASSERT_EQ(Journal().size(), 1u) << c.what;
        EXPECT_EQ(Journal()[0][1], "API_UREQ") << c.what;
        EXPECT_EQ(Journal()[0][2], "malformed") << c.what;
        EXPECT_EQ(b().ReadFile(haConf), "local_drbd_ip=127.0.0.1\n") << c.what;
        if (c.prepare != kNothing) {
            EXPECT_TRUE(b().Exists(c.prepared)) << c.what;
        }
        EXPECT_FALSE(a().Exists("/tmp/ha/ha.webapi.return.77")) << c.what;
        b().Remove(c.prepared);
    }
}

// Only the five info-set files of the sender are stored, each as its ".remote" twin.
TEST_F(ReceiverTest, EachInfoSetBecomesItsOwnRemoteTwin) {
    const HA_INFOSET_TYPE types[] = {HA_INFOSET_IF, HA_INFOSET_HD, HA_INFOSET_MD, HA_INFOSET_NODE,
                                     HA_INFOSET_SPACE};
    for (HA_INFOSET_TYPE type : types) {
        const std::string local = CibInfosetFile(type, true);
        const std::string remote = CibInfosetFile(type, false);
        const std::string content = "{\"set\":\"" + local + "\"}\n";
        a().WriteFile(local, content);
        Send(InfoSetMessage::Build(type), local.c_str());
    }
    ASSERT_EQ(ReceiveOnce(), 0);
    ASSERT_EQ(Journal().size(), 5u);
    for (const auto& entry : Journal()) {
        EXPECT_EQ(entry[1], "INFOREQ_");
        EXPECT_EQ(entry[2], "ok");
    }
    for (HA_INFOSET_TYPE type : types) {
        const std::string local = CibInfosetFile(type, true);
        EXPECT_EQ(b().ReadFile(CibInfosetFile(type, false)), "{\"set\":\"" + local + "\"}\n")
            << local;
        EXPECT_FALSE(b().Exists(local)) << local;
    }
}

TEST_F(ReceiverTest, InfoSetUnderAnyOtherPathIsRefused) {
    struct Case {
        std::string attachment;
        std::string remote;  // where a ".local" in the name would have put it
    } cases[] = {
        {"/var/packages/X.local/INFO", "/var/packages/X.remote/INFO"},
        {"/tmp/ha/info_other.local", "/tmp/ha/info_other.remote"},
        {"/tmp/ha/sub/info_node.local", "/tmp/ha/sub/info_node.remote"},
        {"/tmp/ha/info_node.local.old", "/tmp/ha/info_node.remote.old"},
        {"/etc/info_node.local", "/etc/info_node.remote"},
        {"/tmp/ha//info_node.local", "/tmp/ha//info_node.remote"},
        {"/tmp/ha/info_node.localx", "/tmp/ha/info_node.remotex"},
    };
    for (const Case& c : cases) {
        b().Remove("/.platform/received.log");
        a().WriteFile(c.attachment, "{}");
        Send(InfoSetMessage::Build(HA_INFOSET_NODE), c.attachment.c_str());
        ASSERT_EQ(ReceiveOnce(), 0) << c.attachment;
        ASSERT_EQ(Journal().size(), 1u) << c.attachment;
        EXPECT_EQ(Journal()[0][2], "malformed") << c.attachment;
        EXPECT_FALSE(b().Exists(c.remote)) << c.attachment;
        EXPECT_FALSE(b().Exists("/tmp/ha/info_node.remote")) << c.attachment;
    }
    EXPECT_FALSE(b().Exists("/var/packages/X.remote"));
    EXPECT_FALSE(b().Exists("/tmp/ha/sub"));
}

// A reply can hold what an administrator's call answered: only the requester can read it, also
// when an earlier reply of another mode was in its place.
TEST_F(ReceiverTest, RepliesIntoTheRequesterRootAreOwnerOnly) {
    const std::string request = Json::toString(
        QUEL::ExecParam("QUEL.Core.System", "info", 1, Json::Value(Json::objectValue)).toJson());
    struct Case {
        WebapiRelayRecord record;
        std::string reply;
    } cases[] = {
        {WebapiRelayRecord::Build("API_REQ ", 4242,
                                  "--exec api=QUEL.Core.System method=info version=3 "),
         "/tmp/ha/ha.webapi.return.4242"},
        {WebapiRelayRecord::Build("API_UREQ", 77, "/tmp/ha/.api_req_77"),
         "/tmp/ha/ha.webapi.return.77"},
        {WebapiRelayRecord::CommunicationTest(9001), "/tmp/ha/.communication.return.9001"},
    };
    for (const Case& c : cases) {
        for (bool earlier : {false, true}) {
            a().Remove(c.reply);
            if (earlier) {
                a().WriteFile(c.reply, "old", 0644);
            }
            b().WriteFile("/tmp/ha/.api_req_77", request);
            Send(c.record);
            ASSERT_EQ(ReceiveOnce(), 0) << c.reply;
            struct stat st;
            ASSERT_EQ(lstat(a().Path(c.reply).c_str(), &st), 0) << c.reply;
            EXPECT_EQ(st.st_mode & 07777, 0600u)
                << c.reply << (earlier ? " over an earlier reply" : "");
        }
    }
}

// A handler's end is journalled as it happened: its exit status, and for a handler that a
// signal ended the signal besides.
TEST_F(ReceiverTest, HandlerEndedByASignalIsJournalledWithTheSignal) {
    struct Case {
        const char* body;
        std::vector<std::string> words;  // the result and what follows it
    } cases[] = {
        {"exit 0", {"exit=0"}},
        {"exit 3", {"exit=3"}},
        {"exit 139", {"exit=139"}},
        {"kill -SEGV $$", {"exit=139", "signal=11"}},
        {"kill -ABRT $$", {"exit=134", "signal=6"}},
        {"kill -KILL $$", {"exit=137", "signal=9"}},
    };
    for (const Case& c : cases) {
        InstallHandler("ENDING__", c.body);
        Send(AisFlagMessage::Plain("ENDING__"));
        ASSERT_EQ(ReceiveOnce(), 0) << c.body;
        auto journal = Journal();
        ASSERT_EQ(journal.size(), 1u) << c.body;
        EXPECT_EQ(journal[0][1], "ENDING__") << c.body;
        EXPECT_EQ(std::vector<std::string>(journal[0].begin() + 2, journal[0].end()), c.words)
            << c.body;
        // The crashes are this test's point: the fixture would fail it for them.
        b().Remove("/.platform/received.log");
    }
}

// "PAS_MAC ": the passive's MAC addresses reach the library, which stores them as the passive's in
// the active's configuration; a code with a file that holds nothing whole is journalled as refused.
TEST_F(ReceiverTest, PassiveMacsAreStoredByTheLibrary) {
    a().WriteFile("/.platform/network.json",
                  R"({"interfaces": {"eth0": {}, "eth1": {"internal": false,
                      "mac": "aa:bb:cc:dd:ee:01"}}})");
    a().WriteFile("/proc/sys/kernel/quel_mac_addresses", "001132aaaa00\n");
    a().WriteFile("/usr/quel/etc/packages/Pairvault/ha.conf", "", 0600);
    b().WriteFile("/usr/quel/etc/packages/Pairvault/ha.conf", "remote_mac5=aa:aa:aa:aa:aa:05\n",
                  0600);
    ASSERT_EQ(0, HAChkPassiveMac());
    a().WriteFile("/tmp/.ha_mac_addr", "1=not-a-mac\n");
    Send(AisBareCode::PasMac(), "/tmp/.ha_mac_addr");
    ASSERT_EQ(ReceiveOnce(), 0);
    std::map<std::string, std::string> results;
    for (const auto& entry : Journal()) {
        ASSERT_EQ(entry.size(), 3u);
        EXPECT_EQ(entry[1], "PAS_MAC_");
        results[entry[2]] += "x";
    }
    EXPECT_EQ(results, (std::map<std::string, std::string>{{"result=1", "x"}, {"result=0", "x"}}));
    EXPECT_EQ(b().ReadFile("/usr/quel/etc/packages/Pairvault/ha.conf"),
              "remote_mac5=aa:aa:aa:aa:aa:05\nremote_mac0=00:11:32:aa:aa:00\n"
              "remote_mac1=aa:bb:cc:dd:ee:01\n");
}

// The HA core's removal notice: B leaves the pair with the notice's reason (HAErrorHandle with
// reboot), refuses while a local unbind runs, and a notice of another length or without its
// reason's terminator is malformed and unbinds nothing.
TEST_F(ReceiverTest, RemovalNoticeUnbindsThisNodeWithItsReason) {
    const std::string reason = "removed from High Availability cluster by active server";
    auto notice = [](const std::string& text, size_t size) {
        std::string bytes(size, '\0');
        bytes.replace(0, 8, "RMREMOTE");
        bytes.replace(8, std::min(text.size(), size - 8), text.substr(0, size - 8));
        return bytes;
    };
    struct Case {
        std::string bytes;
        bool processing;
        const char* result;
    };
    const Case cases[] = {
        {notice(reason, 263), false, "malformed"},
        {notice(reason, 265), false, "malformed"},
        {notice("", 264), false, "malformed"},
        {notice(std::string(256, 'r'), 264), false, "malformed"},
        {notice(reason, 264), true, "result=0"},
        {notice(reason, 264), false, "result=1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.result) + " " + std::to_string(c.bytes.size()));
        b().Remove("/.platform/received.log");
        b().ClearLog();
        b().Remove("/var/lib/ha");
        b().MakeDir("/var/lib/ha/sync");
        if (c.processing) {
            b().WriteFile("/var/lib/ha/ha.unbind.processing", "");
        }
        ASSERT_EQ(SendAisMsg(c.bytes.data(), static_cast<int>(c.bytes.size()), nullptr), 0);
        ASSERT_EQ(ReceiveOnce(), 0);
        auto journal = Journal();
        ASSERT_EQ(journal.size(), 1u);
        EXPECT_EQ(journal[0][1], "RMREMOTE");
        EXPECT_EQ(journal[0][2], c.result);
        const bool unbound = std::string(c.result) == "result=1";
        EXPECT_EQ(b().LogContains("HAUnbindLocal is processing"), c.processing);
        EXPECT_EQ(b().Exists("/.platform/power.log"), unbound);
        EXPECT_EQ(b().Exists("/var/lib/ha/sync/quelha.db"), unbound);
    }
    // The event of the unbind names the reason.
    EXPECT_NE(quelha_test::RunSqlite(b(), "/var/lib/ha/sync/quelha.db", "SELECT msg FROM logs;")
                  .find(reason),
              std::string::npos);
}

}  // namespace
