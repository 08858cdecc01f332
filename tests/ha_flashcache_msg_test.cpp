// The SSD-cache message handler (unit "ha_flashcache"): the requests run on the passive node and
// answered byte for byte, the refusal of cache-changing requests on the active node, the answers
// recorded only for the request in flight ("ssdMissing" with the status), the filter request and
// its done marker, unknown tags, the missing-SSD reader, and the construct file that reaches the
// peer byte for byte.
#include <gtest/gtest.h>

#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include <json/json.h>

#include <quelha/ha_dc_status.h>
#include <quelha/ha_flashcache_conf.h>
#include <quelha/ha_flashcache_msg.h>
#include <quelha/ha_handle_msg.h>
#include <quelha/ha_msg.h>
#include <quelplatform/hacore.h>
#include <quelplatform/qlibc.h>

#include "message_support.h"
#include "node_root.h"
#include "read_only_support.h"

namespace {

using quelha_test::Blanks;
using quelha_test::Frame;
using quelha_test::Put;
using quelha_test::Terminated;
using quelha_test::Zeros;

const char kReceived[] = "/tmp/ha/received-1";
const char kRemote[] = "/tmp/ha/ha_dc_flashcache.conf.remote";
const char kDcStatus[] = "/tmp/ha/ha_flashcache_dc_status";
const char kFilterDone[] = "/tmp/ha/ha_fcache_dc_filter_done";

class FlashcacheMsgTest : public quelha_test::PeerSendTest {
  protected:
    void SetUp() override {
        PeerSendTest::SetUp();
        AddPeer();
        node().MakeDir("/tmp/ha");
        peer().MakeDir("/tmp/ha");
        SetActive(false);
    }
    void SetActive(bool active) {
        Json::Value state;
        state["active"] = active;
        state["nodes"]["local"]["role"] = active ? HA_ROLE_ACTIVE : HA_ROLE_PASSIVE;
        state["nodes"]["local"]["status"] = 3;
        state["nodes"]["remote"]["status"] = 3;
        node().SetNodeState(state);
    }
    // The frame's first 48 bytes as the dispatcher hands them over, and the whole frame.
    int Handle(const std::string& frame, const char* path = kReceived) {
        std::string header = frame.substr(0, 48);
        header.resize(48, '\0');
        return HAHandleFlashcacheMsgLine(header.data(), frame.data(), frame.size(), path);
    }
    void ClearInbox() {
        for (const std::string& m : Messages()) {
            peer().Remove("/.platform/inbox/" + m);
            peer().Remove("/.platform/inbox/" + m + ".meta");
        }
    }
    std::vector<std::string> Sent() {
        std::vector<std::string> frames;
        for (const std::string& m : Messages()) {
            std::string content = peer().ReadFile("/.platform/inbox/" + m);
            if (!content.empty() && content.back() == '\n') {
                content.pop_back();
            }
            frames.push_back(content);
        }
        return frames;
    }
    unsigned DcStatus() { return HADcStatusGet(HA_DC_TYPE_FLASHCACHE); }
    std::vector<std::string> Errors() { return Logged("ERROR", "ha_flashcache"); }
};

// The 56-byte answer with the result digits at 48.
std::string Answer(const std::string& tag, const std::string& digits) {
    std::string frame = Frame(56, tag);
    Put(frame, 48, digits);
    return frame;
}
// The 1080-byte answer with the missing SSDs from 56.
std::string MissingAnswer(const std::string& tag, const std::string& digits,
                          const std::string& missing) {
    std::string frame = Frame(1080, tag);
    Put(frame, 48, digits);
    Put(frame, 56, Terminated(missing));
    return frame;
}
// A request as the active sends it: 48 bytes, zero field.
std::string Request(const std::string& tag) {
    std::string frame = Frame(48, tag);
    Put(frame, 16, Zeros(32));
    return frame;
}

// Every request whose attachment cannot be stored is answered with 0x813 under its own answer
// tag; the passive's own DC status holds the answer.
TEST_F(FlashcacheMsgTest, RequestsWithoutAttachmentAreAnsweredAsFailed) {
    const std::pair<const char*, const char*> cases[] = {
        {"FLASHREQ", "FLASHRES"}, {"FLARMREQ", "FLARMRES"}, {"FLAITREQ", "FLAITRES"},
        {"FLARPREQ", "FLARPRES"}, {"FLAFTREQ", "FLAFTRES"}, {"FLASSREQ", "FLASSRES"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        ClearInbox();
        node().ClearLog();
        node().WriteFile(kDcStatus, "status=27\n");
        EXPECT_EQ(Handle(Request(c.first), "/tmp/ha/absent"), 0);
        EXPECT_EQ(Sent(), std::vector<std::string>{Answer(c.second, "00000813")});
        EXPECT_EQ(DcStatus(), 0x813u);
        EXPECT_EQ(Errors(), std::vector<std::string>{"Fail to rename /tmp/ha/absent to "
                                                     "/tmp/ha//ha_dc_flashcache.conf.remote"});
    }
}

TEST_F(FlashcacheMsgTest, HandlerLogsTheTagItGot) {
    Handle(Request("FLARMREQ"), "/tmp/ha/absent");
    EXPECT_EQ(Logged("NOTICE", "ha_flashcache")[0], "QUELHAHandleFlashcacheMsg.30 - FLARMREQ");
}

// Creation, removal, repair and filter change this node's caches: refused on the active, answered
// with the failure of the request, the active's own DC status and files left alone.
TEST_F(FlashcacheMsgTest, CacheChangingRequestsAreRefusedOnTheActive) {
    SetActive(true);
    const struct {
        const char* tag;
        std::string answer;
    } cases[] = {
        {"FLASHREQ", Answer("FLASHRES", "00000814")},
        {"FLARMREQ", Answer("FLARMRES", "00000815")},
        {"FLARPREQ", Answer("FLARPRES", "00000817")},
        {"FLAFTREQ", Answer("FLAFTRES", "0000081b")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tag);
        ClearInbox();
        node().ClearLog();
        node().WriteFile(kDcStatus, "status=27\nawaitAnswer=FLASHRES\n");
        node().WriteFile(kReceived, "[Information]\n");
        EXPECT_EQ(Handle(Request(c.tag)), -1);
        EXPECT_EQ(Sent(), std::vector<std::string>{c.answer});
        EXPECT_EQ(node().ReadFile(kDcStatus), "status=27\nawaitAnswer=FLASHRES\n");
        EXPECT_FALSE(node().Exists(kRemote));
        EXPECT_EQ(Errors(),
                  std::vector<std::string>{std::string("Refused ") + c.tag +
                                           " from the peer: this node is the active one"});
    }
}

// The answers land in the DC status only for the request that awaits them.
// The peer's inbox gone: the answer of a refused request and that of a failed one cannot be sent;
// each is logged, and the request's own result stands.
TEST_F(FlashcacheMsgTest, AnswersThatCannotBeSentAreLogged) {
    struct Case {
        const char* name;
        bool active;
        const char* path;
        int result;
        std::vector<std::string> errors;
    };
    const Case cases[] = {
        {"refused on the active",
         true,
         kReceived,
         -1,
         {"Refused FLASHREQ from the peer: this node is the active one", "Failed to send ais msg"}},
        {"failed on the passive",
         false,
         "/tmp/ha/absent",
         0,
         {"Fail to rename /tmp/ha/absent to /tmp/ha//ha_dc_flashcache.conf.remote",
          "Failed to send ais msg"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetActive(c.active);
        peer().Remove("/.platform/inbox");
        node().ClearLog();
        node().WriteFile(kDcStatus, "status=27\n");
        node().WriteFile(kReceived, "[Information]\n");
        EXPECT_EQ(Handle(Request("FLASHREQ"), c.path), c.result);
        EXPECT_EQ(Errors(), c.errors);
        EXPECT_FALSE(peer().Exists("/.platform/inbox"));
    }
    peer().MakeDir("/.platform/inbox");
}

TEST_F(FlashcacheMsgTest, AnswerOfTheAwaitedTagIsStored) {
    node().WriteFile(kDcStatus, "status=27\nssdMissing=1-1\nawaitAnswer=FLARMRES\n");
    EXPECT_EQ(Handle(Answer("FLARMRES", "0000001c")), 0);
    // A result other than 0x818 leaves "ssdMissing" as it was; the wait has its answer.
    EXPECT_EQ(node().ReadFile(kDcStatus), "status=28\nssdMissing=1-1\n");
    EXPECT_TRUE(Messages().empty());
    // The same answer again (a late duplicate) finds no request waiting.
    EXPECT_EQ(Handle(Answer("FLARMRES", "00000815")), 0);
    EXPECT_EQ(node().ReadFile(kDcStatus), "status=28\nssdMissing=1-1\n");
    EXPECT_EQ(Logged("WARN", "ha_flashcache"),
              std::vector<std::string>{
                  "Dropped FLARMRES with result 0x815: no request awaits it (awaited: none)"});
}

TEST_F(FlashcacheMsgTest, AnswerOfAnotherRequestIsDropped) {
    const std::pair<std::string, std::string> cases[] = {
        {"FLASHRES", "FLARMRES"}, {"FLAITRES", "FLASHRES"}, {"FLARPRES", "FLAFTRES"},
        {"FLAFTRES", "FLASSRES"}, {"FLASSRES", "FLAITRES"}, {"FLARMRES", "FLARPRES"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        node().ClearLog();
        const std::string before = "status=27\nawaitAnswer=" + c.second + "\n";
        node().WriteFile(kDcStatus, before);
        EXPECT_EQ(Handle(MissingAnswer(c.first, "00000818", "1-3")), 0);
        EXPECT_EQ(node().ReadFile(kDcStatus), before);
        EXPECT_EQ(Logged("WARN", "ha_flashcache"),
                  std::vector<std::string>{
                      "Dropped " + c.first +
                      " with result 0x818: no request awaits it (awaited: " + c.second + ")"});
    }
    // Without a request in flight at all.
    node().Remove(kDcStatus);
    EXPECT_EQ(Handle(Answer("FLASHRES", "0000001c")), 0);
    EXPECT_FALSE(node().Exists(kDcStatus));
}

TEST_F(FlashcacheMsgTest, MissingSsdsAreStoredWithTheStatus) {
    for (const char* tag : {"FLASHRES", "FLARPRES"}) {
        SCOPED_TRACE(tag);
        node().WriteFile(kDcStatus, std::string("status=27\nawaitAnswer=") + tag + "\n");
        EXPECT_EQ(Handle(MissingAnswer(tag, "00000818", "1-3 1-4")), 0);
        EXPECT_EQ(node().ReadFile(kDcStatus), "status=2072\nssdMissing=1-3 1-4\n");
        char missing[64] = "stale";
        EXPECT_EQ(HAFlashcacheDcStatusGetMissingDisk(missing, sizeof(missing)), 0);
        EXPECT_STREQ(missing, "1-3 1-4");
    }
    // The text is read within the frame: 1023 characters at most.
    const std::string longText = quelha_test::LongText(1100);
    std::string frame = Frame(1080, "FLASHRES");
    Put(frame, 48, "00000818");
    Put(frame, 56, longText.substr(0, 1024));
    node().WriteFile(kDcStatus, "status=27\nawaitAnswer=FLASHRES\n");
    EXPECT_EQ(Handle(frame), 0);
    EXPECT_EQ(node().ReadFile(kDcStatus),
              "status=2072\nssdMissing=" + longText.substr(0, 1023) + "\n");
    // A missing text that the file cannot hold: the status is stored all the same.
    std::string broken = MissingAnswer("FLASHRES", "00000818", "1-3\r1-4");
    node().WriteFile(kDcStatus, "status=27\nawaitAnswer=FLASHRES\n");
    node().ClearLog();
    EXPECT_EQ(Handle(broken), 0);
    const std::string after = node().ReadFile(kDcStatus);
    EXPECT_NE(after.find("status=2072\n"), std::string::npos) << after;
    EXPECT_EQ(after.find("awaitAnswer"), std::string::npos) << after;
}

TEST_F(FlashcacheMsgTest, AnswerWithoutAResultIsNotStored) {
    node().WriteFile(kDcStatus, "status=27\nawaitAnswer=FLASHRES\n");
    std::string frame = Answer("FLASHRES", "0000081x");
    EXPECT_EQ(Handle(frame), 0);
    EXPECT_EQ(Handle(frame.substr(0, 52)), 0);
    EXPECT_EQ(node().ReadFile(kDcStatus), "status=27\nawaitAnswer=FLASHRES\n");
    EXPECT_EQ(Errors(), std::vector<std::string>(2, "Failed to read the result of FLASHRES"));
}

TEST_F(FlashcacheMsgTest, FilterDoneAnswerCreatesTheMarker) {
    EXPECT_EQ(Handle(Answer("FLAFPRES", "00000000")), 0);
    EXPECT_TRUE(node().Exists(kFilterDone));
    EXPECT_TRUE(Messages().empty());
}

// Answers whose file cannot be written: a folder in the way of the filter marker, or the status
// file's folder read-only. Each is logged, and the answer is handled all the same (0).
TEST_F(FlashcacheMsgTest, AnswersWhoseFileCannotBeWrittenAreLogged) {
    node().MakeDir(std::string(kFilterDone) + "/in-the-way");
    EXPECT_EQ(Handle(Answer("FLAFPRES", "00000000")), 0);
    EXPECT_EQ(Errors(), std::vector<std::string>{std::string("Failed to create ") +
                                                 HA_FCACHE_FILTER_DONE_FILE});
    node().Remove(kFilterDone);

    std::string why;
    if (!quelha_test::ReadOnlySupported(node(), &why)) {
        GTEST_SKIP() << why;
    }
    struct Case {
        const char* name;
        std::string frame;
        std::vector<std::string> errors;
    };
    const Case cases[] = {
        {"a result", Answer("FLARMRES", "0000001c"), {"Failed to set status."}},
        {"missing SSDs",
         MissingAnswer("FLARMRES", "00000818", "1-3"),
         {"Failed to set missing ssd [1-3] to dcFile", "Failed to set status."}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string before = "status=27\nawaitAnswer=FLARMRES\n";
        node().WriteFile(kDcStatus, before);
        node().ClearLog();
        EXPECT_EQ(1, quelha_test::RunWithReadOnlyFolder(
                         node(), "/tmp/ha", [&]() { return Handle(c.frame) == 0 ? 1 : 0; }));
        EXPECT_EQ(Errors(), c.errors);
        EXPECT_EQ(node().ReadFile(kDcStatus), before);
    }
}

TEST_F(FlashcacheMsgTest, OtherTagsAreUnknownCommands) {
    const std::string cases[] = {
        CrmCmdAfterForkReport("FLAFORKO", "Repair passive space [/dev/vg1/lv1] finished").bytes(),
        CrmCmdAfterForkReport("FLAFORKE", "x").bytes(),
        Request("SPACEREQ"),
        Request("FLASHREX"),
    };
    for (const std::string& frame : cases) {
        node().ClearLog();
        EXPECT_EQ(Handle(frame), -1);
        EXPECT_EQ(Errors(), std::vector<std::string>{"Handle msg. unknown command: " +
                                                     frame.substr(0, frame.find('\0'))});
    }
    EXPECT_TRUE(Messages().empty());
    EXPECT_EQ(QUELHAHandleFlashcacheMsg(nullptr, "x", kReceived), -1);
    EXPECT_EQ(QUELHAHandleFlashcacheMsg("x", nullptr, kReceived), -1);
}

TEST_F(FlashcacheMsgTest, ResultAnswerFrame) {
    EXPECT_EQ(HAFlashcacheSendResult("FLAITRES", 0x816), 0);
    EXPECT_EQ(Sent(), std::vector<std::string>{Answer("FLAITRES", "00000816")});
    EXPECT_EQ(DcStatus(), 0x816u);
    ClearInbox();
    EXPECT_EQ(HAFlashcacheSendResult(nullptr, 28), -1);
    EXPECT_TRUE(Messages().empty());
    // No peer to send to.
    node().Remove("/.platform/hacore.conf");
    EXPECT_EQ(HAFlashcacheSendResult("FLAITRES", 28), -1);
    EXPECT_EQ(Errors().back(), "Failed to send ais msg");
}

TEST_F(FlashcacheMsgTest, MissingDiskAnswerFrame) {
    node().WriteFile(kDcStatus, "status=0\nssdMissing=1-3 2-1\n");
    EXPECT_EQ(HAFlashcacheSendMissingDisk("FLASHRES", 0x818), 0);
    EXPECT_EQ(Sent(), std::vector<std::string>{MissingAnswer("FLASHRES", "00000818", "1-3 2-1")});
    EXPECT_EQ(DcStatus(), 0x818u);
    // Without "ssdMissing" the text is blank.
    ClearInbox();
    node().WriteFile(kDcStatus, "status=0\n");
    EXPECT_EQ(HAFlashcacheSendMissingDisk("FLARPRES", 0x818), 0);
    std::string blank = Frame(1080, "FLARPRES");
    Put(blank, 48, "00000818");
    EXPECT_EQ(Sent(), std::vector<std::string>{blank});
    EXPECT_EQ(Errors(), std::vector<std::string>{"Failed to get missing disk from dc file"});
    EXPECT_EQ(HAFlashcacheSendMissingDisk(nullptr, 0x818), -1);
}

TEST_F(FlashcacheMsgTest, MissingDiskReader) {
    char buffer[8] = "stale";
    EXPECT_EQ(HAFlashcacheDcStatusGetMissingDisk(nullptr, 8), -1);
    EXPECT_EQ(HAFlashcacheDcStatusGetMissingDisk(buffer, 0), -1);
    EXPECT_EQ(HAFlashcacheDcStatusGetMissingDisk(buffer, sizeof(buffer)), -1);
    EXPECT_EQ(Errors().back(), "Failed to get missing ssd in dcFile");
    node().WriteFile(kDcStatus, "status=2072\nssdMissing=1-3 1-4 1-5\n");
    EXPECT_EQ(HAFlashcacheDcStatusGetMissingDisk(buffer, sizeof(buffer)), 0);
    EXPECT_STREQ(buffer, "1-3 1-4");
    node().WriteFile(kDcStatus, "status=22\n");
    EXPECT_EQ(HAFlashcacheDcStatusGetMissingDisk(buffer, sizeof(buffer)), 0);
    EXPECT_STREQ(buffer, "");
}

// The passive lacks the SSD that the active's cache uses: the creation is answered with the
// 1080-byte frame that names it.
TEST_F(FlashcacheMsgTest, CreationWithAMissingSsdIsAnsweredWithItsLocation) {
    node().WriteFile("/.platform/storage.json", R"({
  "disks": {"1-1": {"dev": "/dev/sda"}},
  "raids": {"/dev/md2": {"level": 2, "status": 1, "members": [{"dev": "/dev/sda3", "status": 1}]}},
  "spaces": {
    "/dev/vg1": {"type": 4, "raids": ["/dev/md2"]},
    "/dev/vg1/volume_1": {"reference_path": "/share/Volume1", "pool_path": "/dev/vg1", "type": 1,
                          "uuid": "5e4b3a2f", "raids": ["/dev/md2"]}
  }
})");
    const std::string conf =
        "[Information]\n\tspaceList=/dev/vg1/volume_1\n\tfastRemove=false\n"
        "[/dev/vg1/volume_1]\n\traidLevel=2\n\tcacheMode=2\n\tssdDisks=1-6\n\tskipSeqIO=true\n"
        "\tcachesize=1073741824\n\tcacheVersion=3\n\tssdId=ssd-3\n\tssdDevPath=/dev/md3\n"
        "[ssdInfo]\n\t1-6_DiskStatus=1\n\t1-6_OffsetSize=8192\n";
    for (const char* request : {"FLASHREQ", "FLARPREQ"}) {
        SCOPED_TRACE(request);
        ClearInbox();
        node().WriteFile(kReceived, conf);
        EXPECT_EQ(Handle(Request(request)), 0);
        EXPECT_EQ(node().ReadFile(kRemote), conf);
        const std::string answerTag = std::string(request).substr(0, 5) + "RES";
        if (std::string(request) == "FLASHREQ") {
            EXPECT_EQ(Sent(),
                      std::vector<std::string>{MissingAnswer(answerTag, "00000818", "1-6")});
            EXPECT_EQ(DcStatus(), 0x818u);
        } else {
            // Whatever the repair answers, it goes back under its own tag.
            const std::vector<std::string> sent = Sent();
            ASSERT_EQ(sent.size(), 1u);
            EXPECT_EQ(sent[0].substr(0, 16), "STRUCT  " + answerTag);
            EXPECT_TRUE(sent[0].size() == 56 || sent[0].size() == 1080) << sent[0].size();
        }
    }
}

// Requests that change no cache of this node are carried out on the active too.
TEST_F(FlashcacheMsgTest, IntegrityAndSysctlRequestsRunOnTheActive) {
    SetActive(true);
    for (const char* request : {"FLAITREQ", "FLASSREQ"}) {
        SCOPED_TRACE(request);
        ClearInbox();
        EXPECT_EQ(Handle(Request(request), "/tmp/ha/absent"), 0);
        const std::string answerTag = std::string(request).substr(0, 5) + "RES";
        EXPECT_EQ(Sent(), std::vector<std::string>{Answer(answerTag, "00000813")});
    }
}

// The passive's filter request reaches the active: the filter exchange runs (here without a
// passive to ask) and "FLAFPRES" goes back with 0, while the status that the
// active's own requests poll stays as the exchange left it.
TEST_F(FlashcacheMsgTest, FilterRequestIsServedOnTheActive) {
    SetActive(true);
    // The passive that asked went offline since: the exchange ends before it sends anything.
    node().SetNodeField("remote", "status", HA_NODE_STATUS_OFFLINE);
    node().WriteFile(kDcStatus, "status=28\n");
    EXPECT_EQ(Handle(Request("FLAFPREQ")), 0);
    EXPECT_EQ(Sent(), std::vector<std::string>{Answer("FLAFPRES", "00000000")});
    EXPECT_EQ(DcStatus(), 28u);
}

// A filter that fails (lock type 0 is held elsewhere) is answered with 0 all the same.
TEST_F(FlashcacheMsgTest, FilterRequestIsAnsweredWithZeroWhenTheFilterFails) {
    SetActive(true);
    FILE* lock = nullptr;
    ASSERT_EQ(0, HAResourceLock(&lock, HA_LOCK_RESOURCE, 0));
    const pid_t child = fork();
    if (child == 0) {
        // The handler runs in a process of its own, as the receiver runs it; the lock's wait of
        // 300 s passes in 30 ms.
        setenv("QUELHA_TIME_SCALE", "0.0001", 1);
        _exit(Handle(Request("FLAFPREQ")) == 0 ? 0 : 1);
    }
    int status = -1;
    ASSERT_EQ(child, waitpid(child, &status, 0));
    HAResourceUnlock(&lock);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(Sent(), std::vector<std::string>{Answer("FLAFPRES", "00000000")});
    const std::vector<std::string> errors = Errors();
    EXPECT_NE(std::find(errors.begin(), errors.end(), "Failed to filter remote ssd space"),
              errors.end());
}

// The construct file that the active sends reaches the passive's received copy byte for byte
// through the dispatcher.
TEST_F(FlashcacheMsgTest, ConstructFileArrivesByteForByte) {
    SetActive(true);
    const std::string conf =
        "[Information]\n\tspaceList=/dev/vg1/volume_1 /dev/vg1/volume_2\n\tfastRemove=true\n"
        "[/dev/vg1/volume_1]\n[/dev/vg1/volume_2]\n[ssdInfo]\n";
    node().WriteFile("/tmp/ha/ha_dc_flashcache.conf", conf);
    const CrmCmdRequestFrame frame = CrmCmdZeroFieldRequest("FLARMREQ");
    ASSERT_EQ(0, SendAisMsg(frame.data(), frame.length(), "/tmp/ha//ha_dc_flashcache.conf"));
    const std::vector<std::string> messages = Messages();
    ASSERT_EQ(messages.size(), 1u);
    peer().Activate();
    peer().MakeDir("/tmp/ha");
    EXPECT_EQ(QUELHAHandleMsg(("/.platform/inbox/" + messages[0]).c_str()), 0);
    EXPECT_EQ(peer().ReadFile(kRemote), conf);
    node().Activate();
    // The passive answered the removal under its tag.
    const std::vector<std::string> answers = node().InboxMessages();
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(node().ReadFile("/.platform/inbox/" + answers[0]).substr(0, 16), "STRUCT  FLARMRES");
}

}  // namespace
