// The space message handler (unit "ha_space"): the construct dialogue on the passive and on the
// active node, the answers of the single-step requests, unknown and malformed frames, with the
// frames that go back to the peer byte for byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include <quelha/ha_dc_status.h>
#include <quelha/ha_space_handle.h>
#include <quelha/ha_space_msg.h>

#include "message_support.h"
#include "node_root.h"

namespace {

using quelha_test::Frame;
using quelha_test::PeerSendTest;
using quelha_test::Put;
using quelha_test::Terminated;
using quelha_test::Zeros;

// A received message file of this node (the attachment alone, the frame taken off).
const char kReceived[] = "/tmp/ha/received-1";

// Fixture that feeds raw frames to the handler on an active node with a peer. What a frame caused
// is read from the messages in the peer's inbox, the recorded space status, the files in /tmp/ha
// and the log.
class SpaceHandleTest : public PeerSendTest {
  protected:
    void SetUp() override {
        PeerSendTest::SetUp();
        AddPeer();
        node().Activate();
    }
    int Handle(const std::string& frame, const char* path = kReceived) {
        // The length is passed along with the data because frames contain zero bytes and may be
        // cut short on purpose. The file at path exists only when the test has written it.
        return HAHandleSpaceMsgLine(frame.data(), frame.size(), path);
    }
    unsigned SpaceDcStatus() { return HADcStatusGet(HA_DC_TYPE_SPACE); }
    void SetType(unsigned type) {
        // Writes the type store directly, in the same decimal form that a type request leaves
        // there, so that a test can start in the middle of the dialogue.
        node().WriteFile("/tmp/ha/ha_space_dc_type",
                         "constructType=" + std::to_string(type) + "\n");
    }
    // Loops that check a single message per pass need the former one gone, together with its .meta
    // file.
    void ClearInbox() {
        for (const std::string& m : Messages()) {
            peer().Remove("/.platform/inbox/" + m);
            peer().Remove("/.platform/inbox/" + m + ".meta");
        }
    }
    std::vector<std::string> Notices() { return Logged("NOTICE", "ha_space"); }
    std::vector<std::string> Errors() { return Logged("ERROR", "ha_space"); }
};

// The 48-byte request with a zero field, as the active sends it.
std::string ZeroRequest(const std::string& tag) {
    // The tag takes bytes 8 to 15 and the zero field bytes 16 to 47, which makes up the 48 bytes.
    std::string frame = Frame(48, tag);
    Put(frame, 16, Zeros(32));
    return frame;
}
std::string TypeRequest(const std::string& digits) {
    // The eight digits cover the start of the 32-byte field, and the 24 bytes after them stay
    // zero.
    std::string frame = ZeroRequest("TYPE REQ");
    Put(frame, 16, digits);
    return frame;
}
// The 56-byte answer with the result digits at 48.
std::string Answer(const std::string& tag, const std::string& digits) {
    std::string frame = Frame(56, tag);
    Put(frame, 48, digits);
    return frame;
}

TEST_F(SpaceHandleTest, TypeRequestStoresTheTypeAndClearsTheReceivedFiles) {
    for (const char* file :
         {"/tmp/ha/ha_dc_partition.conf.remote", "/tmp/ha/ha_dc_drbd.conf.remote",
          "/tmp/ha/ha_dc_space.conf.remote", "/tmp/ha/ha_dc_adddisk.conf.remote"}) {
        node().WriteFile(file, "[old]\n");
    }
    // An older type is stored first, so the check below proves that the request replaces it.
    SetType(1);
    EXPECT_EQ(Handle(TypeRequest("00000005")), 0);
    EXPECT_EQ(node().ReadFile("/tmp/ha/ha_space_dc_type"), "constructType=5\n");
    for (const char* file :
         {"/tmp/ha/ha_dc_partition.conf.remote", "/tmp/ha/ha_dc_drbd.conf.remote",
          "/tmp/ha/ha_dc_space.conf.remote", "/tmp/ha/ha_dc_adddisk.conf.remote"}) {
        EXPECT_FALSE(node().Exists(file)) << file;
    }
    // The answer carries 3 and the same value is recorded as this node's status. In the inbox the
    // frame is followed by a newline.
    EXPECT_BYTES(SingleMessage(), Answer("TYPE RES", "00000003") + "\n");
    EXPECT_EQ(SpaceDcStatus(), 3u);
    EXPECT_EQ(Notices(), (std::vector<std::string>{"QUELDrbdHandleMsg.CRM_CMD_ENUM_TYPE_REQ",
                                                   "constructType: 5"}));
}

TEST_F(SpaceHandleTest, TypeRequestReadsAllEightDigits) {
    // The digits are hexadecimal: 1a is 1 * 16 + 10 = 26. A reader that took just the last digit
    // would give 10, and a decimal one would stop at 1.
    EXPECT_EQ(Handle(TypeRequest("0000001a")), 0);
    EXPECT_EQ(HASpaceDcConstructTypeGet(), 26u);
}

TEST_F(SpaceHandleTest, TypeThatCannotBeStoredIsAnsweredAsFailure) {
    // A directory with a file in it occupies the store's path, so it can be neither opened for
    // writing nor replaced by a rename. The handler returns -1 but still answers, with 804, so the
    // active learns of the failure.
    node().MakeDir("/tmp/ha/ha_space_dc_type/");
    node().WriteFile("/tmp/ha/ha_space_dc_type/keep", "");
    EXPECT_EQ(Handle(TypeRequest("00000001")), -1);
    EXPECT_BYTES(SingleMessage(), Answer("TYPE RES", "00000804") + "\n");
    EXPECT_EQ(Errors(), std::vector<std::string>{"Failed to save construct type"});
}

TEST_F(SpaceHandleTest, TypeRequestWithoutDigitsStoresNothing) {
    // A space inside, a sign, zero bytes and a trailing letter that is no hex digit. Functions
    // like strtoul would accept a sign or stop quietly at the g, so the field must be checked
    // digit by digit before it is used.
    for (const std::string& digits : {std::string("0000 005"), std::string("-0000005"),
                                      std::string(8, '\0'), std::string("0000005g")}) {
        SCOPED_TRACE(digits);
        node().ClearLog();
        EXPECT_EQ(Handle(TypeRequest(digits)), -1);
        EXPECT_FALSE(node().Exists("/tmp/ha/ha_space_dc_type"));
        EXPECT_BYTES(SingleMessage(), Answer("TYPE RES", "00000804") + "\n");
        ClearInbox();
    }
    // A frame cut before its field.
    const std::string cut = ZeroRequest("TYPE REQ").substr(0, 20);
    // The 20 bytes hold the tag and just four of the eight digits. The handler must go by the
    // length it was given and not read on for the rest.
    EXPECT_EQ(Handle(cut), -1);
    EXPECT_FALSE(node().Exists("/tmp/ha/ha_space_dc_type"));
}

TEST_F(SpaceHandleTest, ConfigurationRequestsKeepTheirAttachment) {
    struct Case {
        const char* tag;
        const char* remote;
        const char* answerTag;
        const char* digits;
        const char* notice;
    };
    const Case cases[] = {
        {"PART REQ", "/tmp/ha/ha_dc_partition.conf.remote", "PART RES", "00000005",
         "QUELDrbdHandleMsg.CRM_CMD_ENUM_PART_CONF_REQ"},
        {"DRBD REQ", "/tmp/ha/ha_dc_drbd.conf.remote", "DRBD RES", "00000007",
         "QUELDrbdHandleMsg.CRM_CMD_ENUM_DRBD_CONF_REQ"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tag);
        node().ClearLog();
        // The content names the request's own tag, so a file left by the other case could not pass
        // the comparison.
        const std::string content = std::string("[") + c.tag + "]\n\tkey=value\n";
        node().WriteFile(kReceived, content);
        EXPECT_EQ(Handle(ZeroRequest(c.tag)), 0);
        EXPECT_EQ(node().ReadFile(c.remote), content);
        // The attachment is moved and not copied, so nothing remains at the received path once the
        // request is handled.
        EXPECT_FALSE(node().Exists(kReceived));
        EXPECT_BYTES(SingleMessage(), Answer(c.answerTag, c.digits) + "\n");
        EXPECT_EQ(Notices(), std::vector<std::string>{c.notice});
        ClearInbox();
    }
}

TEST_F(SpaceHandleTest, AttachmentThatCannotBeKeptGetsNoAnswer) {
    struct Case {
        const char* tag;
        const char* error;
    };
    const Case cases[] = {
        {"PART REQ", "Fail to rename /tmp/ha/received-1 to /tmp/ha//ha_dc_partition.conf.remote"},
        {"DRBD REQ", "Fail to rename /tmp/ha/received-1 to /tmp/ha//ha_dc_drbd.conf.remote"},
        {"SPACEREQ", "Fail to rename /tmp/ha/received-1 to /tmp/ha//ha_dc_space.conf.remote"},
        {"SPCMSREQ", "Fail to rename /tmp/ha/received-1 to /tmp/ha//ha_dc_meta.conf.remote"},
        {"SPCADREQ", "Fail to rename /tmp/ha/received-1 to /tmp/ha//ha_dc_adddisk.conf.remote"},
    };
    // A known status is set so that the check at the end can show that none of the failing
    // requests changed it.
    HADcStatusSet(HA_DC_TYPE_SPACE, 8);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tag);
        node().ClearLog();
        // No received file was written, so the rename has nothing to move. The handler returns -1
        // and sends no answer, unlike a type request that fails, which is answered with 804.
        EXPECT_EQ(Handle(ZeroRequest(c.tag)), -1);
        EXPECT_EQ(Errors(), std::vector<std::string>{c.error});
    }
    EXPECT_TRUE(Messages().empty());
    EXPECT_EQ(SpaceDcStatus(), 8u);
}

TEST_F(SpaceHandleTest, EachAnswerOfTheDialogueSendsTheNextRequest) {
    struct Case {
        const char* answer;
        unsigned type;
        const char* request;
        const char* file;
        unsigned recorded;
        const char* notice;
    };
    // The stored type decides what follows PART RES: with type 0 the DRBD configuration is sent,
    // with type 7 the one for added disks. The recorded number belongs to the request just sent,
    // such as 4 for PART REQ and 18 for SPCADREQ.
    const Case cases[] = {
        {"TYPE RES", 1, "PART REQ", "/tmp/ha/ha_dc_partition.conf", 4,
         "QUELDrbdHandleMsg.CRM_CMD_ENUM_TYPE_RES"},
        {"PART RES", 0, "DRBD REQ", "/tmp/ha/ha_dc_drbd.conf", 6,
         "QUELDrbdHandleMsg.CRM_CMD_ENUM_PART_CONF_RES"},
        {"PART RES", 7, "SPCADREQ", "/tmp/ha/ha_dc_adddisk.conf", 18,
         "QUELDrbdHandleMsg.CRM_CMD_ENUM_PART_CONF_RES"},
        {"DRBD RES", 4, "SPACEREQ", "/tmp/ha/ha_dc_space.conf", 8,
         "QUELDrbdHandleMsg.CRM_CMD_ENUM_DRBD_CONF_RES"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.answer) + " " + std::to_string(c.type));
        node().ClearLog();
        SetType(c.type);
        const std::string content = std::string("[") + c.request + "]\n";
        node().WriteFile(c.file, content);
        // The value the passive answered is not read: any answer moves the dialogue on.
        EXPECT_EQ(Handle(Answer(c.answer, "00000804")), 0);
        // The attached file follows the frame after one newline, and its bytes arrive unchanged.
        EXPECT_BYTES(SingleMessage(), ZeroRequest(c.request) + "\n" + content);
        EXPECT_EQ(SpaceDcStatus(), c.recorded);
        EXPECT_EQ(Notices(), std::vector<std::string>{c.notice});
        // The store keeps the dialogue's type.
        EXPECT_EQ(HASpaceDcConstructTypeGet(), c.type);
        ClearInbox();
        // The sent file is still in place after the request and is removed here, so that a later
        // case cannot find it.
        node().Remove(c.file);
    }
}

TEST_F(SpaceHandleTest, NextRequestThatCannotGoOutIsRecordedAsItsFailure) {
    struct Case {
        const char* answer;
        unsigned type;
        unsigned recorded;
    };
    // No configuration file to attach: the send fails.
    const Case cases[] = {
        {"TYPE RES", 1, 0x804},
        {"PART RES", 1, 0x808},
        {"PART RES", 7, 0x80e},
        {"DRBD RES", 1, 0x806},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.answer) + " " + std::to_string(c.type));
        node().ClearLog();
        SetType(c.type);
        EXPECT_EQ(Handle(Answer(c.answer, "00000003")), -1);
        // The recorded failure is that of the request which could not go out, not of the answer
        // received. PART RES therefore ends in 0x808 with type 1 and in 0x80e with type 7.
        EXPECT_EQ(SpaceDcStatus(), c.recorded);
        EXPECT_EQ(Errors(), std::vector<std::string>{"Failed to send ais msg"});
    }
    EXPECT_TRUE(Messages().empty());
}

TEST_F(SpaceHandleTest, ConstructResultIsRecorded) {
    HADcStatusSet(HA_DC_TYPE_SPACE, 8);
    // The result digits are hexadecimal and the log line is decimal: 16 becomes 1 * 16 + 6 = 22.
    EXPECT_EQ(Handle(Answer("CON  RES", "00000016")), 0);
    EXPECT_EQ(SpaceDcStatus(), 22u);
    EXPECT_EQ(Notices(), (std::vector<std::string>{"QUELDrbdHandleMsg.CRM_CMD_DRBD_CONSTRUCT_RES",
                                                   "construct. result: 22"}));
    EXPECT_TRUE(Messages().empty());
}

TEST_F(SpaceHandleTest, SizeErrorResultKeepsTheFailedDisks) {
    // The long form of the answer has a 1024-byte text field after the result, 56 + 1024 = 1080
    // bytes in all. With result 801 (2049 in decimal) that field lists the failed disks.
    std::string frame = Frame(1080, "CON  RES");
    Put(frame, 48, "00000801");
    Put(frame, 56, Terminated("1-3 1-4"));
    EXPECT_EQ(Handle(frame), 0);
    EXPECT_EQ(SpaceDcStatus(), 0x801u);
    HA_SPACE_DC_STATUS_STRUCT status;
    memset(&status, 0, sizeof(status));
    ASSERT_EQ(QUELHASpaceDcGetStatusStruct(&status), 0);
    EXPECT_STREQ(status.hddMissing, "1-3 1-4");
    const std::vector<std::string> notices = Notices();
    // Must stop the test if it fails, as the lines below index into the vector.
    ASSERT_GE(notices.size(), 3u);
    EXPECT_EQ(notices[1], "construct. result: 2049");
    EXPECT_EQ(notices[2], "check hd. result:1-3 1-4");
}

TEST_F(SpaceHandleTest, SizeErrorTextIsReadWithinItsField) {
    // No terminator anywhere after the result: the text ends with the frame.
    std::string frame = Frame(1080, "CON  RES");
    Put(frame, 48, "00000801");
    Put(frame, 56, std::string(1024, '7'));
    // The given length covers the tail as well, so it cannot serve as the limit of the text. The
    // field has to end at byte 1080, whatever follows it.
    EXPECT_EQ(Handle(frame + "tail past the frame"), 0);
    HA_SPACE_DC_STATUS_STRUCT status;
    memset(&status, 0, sizeof(status));
    ASSERT_EQ(QUELHASpaceDcGetStatusStruct(&status), 0);
    EXPECT_EQ(SpaceDcStatus(), 0x801u);
    EXPECT_EQ(std::string(status.hddMissing).find("tail"), std::string::npos);
}

TEST_F(SpaceHandleTest, AnswersOfSingleStepsAreRecorded) {
    struct Case {
        const char* tag;
        const char* digits;
        unsigned value;
        const char* notice;
        const char* result;
    };
    // The digits are hexadecimal and the logged results decimal, for example 80b is 8 * 256 + 11 =
    // 2059. The last case has a capital A, which must be read like the small letter.
    const Case cases[] = {
        {"SPCDLRES", "0000000d", 13, "QUELDrbdHandleMsg.CRM_CMD_DRBD_SPACE_DEL_RES",
         "space delete. result: 13"},
        {"SPCUDRES", "0000080b", 0x80b, "QUELDrbdHandleMsg.CRM_CMD_DRBD_SPACE_UNDEPLOY_RES",
         "space undeploy. result: 2059"},
        {"SPCMSRES", "00000011", 17, "QUELDrbdHandleMsg.CRM_CMD_DRBD_SPACE_METASET_RES",
         "space meta set. result: 17"},
        {"SPCADRES", "00000013", 19, "QUELDrbdHandleMsg.CRM_CMD_DRBD_SPACE_ADDDISK_RES",
         "space add disk. result: 19"},
        {"SPCRSRES", "00000018", 24, "QUELDrbdHandleMsg.CRM_CMD_DRBD_SPACE_RESIZE_RES",
         "space resize. result: 24"},
        {"SPCULRES", "0000001A", 26, "QUELDrbdHandleMsg.CRM_CMD_DRBD_SPACE_UNALLOC_RES",
         "space unalloc. result: 26"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tag);
        node().ClearLog();
        // The value 1 is not among the expected results, so a handler that recorded nothing would
        // be noticed in each case.
        HADcStatusSet(HA_DC_TYPE_SPACE, 1);
        EXPECT_EQ(Handle(Answer(c.tag, c.digits)), 0);
        EXPECT_EQ(SpaceDcStatus(), c.value);
        // A failure is also reported by the recording (its own lines after these).
        std::vector<std::string> notices = Notices();
        ASSERT_GE(notices.size(), 2u);
        // Cuts off the lines that recording a failure may add. The command and its result have to
        // be the first two.
        notices.resize(2);
        EXPECT_EQ(notices, (std::vector<std::string>{c.notice, c.result}));
    }
    EXPECT_TRUE(Messages().empty());
}

TEST_F(SpaceHandleTest, AnswerWithoutAReadableResultEndsTheWaitAsFailure) {
    // The first two results hold characters that are no hex digits. The third frame ends after 52
    // bytes, with four of its eight digits, and the last one has no result field at all.
    const std::string frames[] = {
        Answer("SPCDLRES", "0000 00d"),
        Answer("CON  RES", "zzzzzzzz"),
        // Cut inside the result.
        Answer("SPCRSRES", "00000018").substr(0, 52),
        Frame(48, "CON  RES"),
    };
    for (const std::string& frame : frames) {
        SCOPED_TRACE(frame.substr(8, 8));
        HADcStatusSet(HA_DC_TYPE_SPACE, 8);
        EXPECT_EQ(Handle(frame), 0);
        // The handler returns 0 yet records 0x811. If the status stayed at 8, whoever waits for
        // the answer would not see that it had come.
        EXPECT_EQ(SpaceDcStatus(), 0x811u);
    }
}

TEST_F(SpaceHandleTest, TagsOutsideTheExchangeAreLoggedAndLeftAlone) {
    // SPACERES looks like the partner of SPACEREQ, but a space request is answered with CON  RES,
    // so it is as unknown here as a made-up tag.
    const std::string frames[] = {
        Answer("SPACERES", "00000016"), Answer("SPCFORKO", "00000016"),
        Answer("FLASHREQ", "00000016"), Answer("NOSUCHTG", "00000016"),
        Frame(48, "TYPENONE"),
    };
    HADcStatusSet(HA_DC_TYPE_SPACE, 8);
    for (const std::string& frame : frames) {
        SCOPED_TRACE(frame.substr(8, 8));
        node().ClearLog();
        EXPECT_EQ(Handle(frame), 0);
        // The logged line contains the complete frame, and the return value is still 0.
        EXPECT_EQ(Errors(), std::vector<std::string>{"handle msg. unknown command: " + frame});
    }
    // Too short to hold a tag.
    node().ClearLog();
    // These 11 bytes end within the tag, which would need bytes 8 to 15. The whole text is logged
    // as it came.
    EXPECT_EQ(Handle(std::string("STRUCT  TYP")), 0);
    EXPECT_EQ(Errors(), std::vector<std::string>{"handle msg. unknown command: STRUCT  TYP"});
    EXPECT_EQ(SpaceDcStatus(), 8u);
    EXPECT_TRUE(Messages().empty());
}

TEST_F(SpaceHandleTest, HeadAndTextFormTheFrame) {
    // The head holds the tag, the text the answer's result and the failed disks.
    std::string frame = Frame(1080, "CON  RES");
    Put(frame, 48, "00000801");
    Put(frame, 56, Terminated("2-1"));
    char text[HA_SPACE_MSG_TEXT_MAX];
    memset(text, 0, sizeof(text));
    // This entry point gets no length, so the buffer is zeroed before the copy and the text ends
    // at a zero byte. The buffer must be larger than the 1080-byte frame for that.
    memcpy(text, frame.data(), frame.size());
    // The line as the dispatcher hands it over: terminated after the text.
    text[56 + 3] = '\0';
    EXPECT_EQ(QUELHAHandleSpaceMsg(frame.data(), text, kReceived), 0);
    HA_SPACE_DC_STATUS_STRUCT status;
    memset(&status, 0, sizeof(status));
    ASSERT_EQ(QUELHASpaceDcGetStatusStruct(&status), 0);
    // The result and the disks both come back from the same status record, 0x801 with "2-1".
    EXPECT_EQ(status.status, 0x801u);
    EXPECT_STREQ(status.hddMissing, "2-1");
}

TEST_F(SpaceHandleTest, HeadAndTextOfATypeRequest) {
    // The type request's text ends at its zero bytes; its head carries the type.
    const std::string frame = TypeRequest("00000004");
    char text[HA_SPACE_MSG_TEXT_MAX];
    memset(text, 0, sizeof(text));
    memcpy(text, frame.data(), frame.size());
    EXPECT_EQ(QUELHAHandleSpaceMsg(frame.data(), text, kReceived), 0);
    EXPECT_EQ(HASpaceDcConstructTypeGet(), 4u);
    // A null head or a null text is accepted and gives 0, without being treated as a failure.
    EXPECT_EQ(QUELHAHandleSpaceMsg(nullptr, text, kReceived), 0);
    EXPECT_EQ(QUELHAHandleSpaceMsg(frame.data(), nullptr, kReceived), 0);
}

TEST_F(SpaceHandleTest, FilterRequestIsLeftToTheCaller) {
    HADcStatusSet(HA_DC_TYPE_SPACE, 8);
    // The handler does no more than log this request. Its special return value tells the caller to
    // run the exchange, so there is no message to the peer and the status stays at 8.
    EXPECT_EQ(Handle(Frame(48, "SPCFLREQ")), HA_SPACE_MSG_RUN_FILTER_EXCHANGE);
    EXPECT_EQ(Notices(),
              std::vector<std::string>{"QUELDrbdHandleMsg.CRM_CMD_ENUM_SPACE_FILTER_REQ"});
    EXPECT_TRUE(Messages().empty());
    EXPECT_EQ(SpaceDcStatus(), 8u);
}

// Without the active's partition configuration the disk check cannot run; a space file that
// tells nothing makes the filter fail.
TEST_F(SpaceHandleTest, SpaceRequestOfAFilterExchangeMarksTheFilterAsFailed) {
    SetType(5);
    node().WriteFile(kReceived, "[nothing]\n\tkey=value\n");
    EXPECT_EQ(Handle(ZeroRequest("SPACEREQ")), 0);
    EXPECT_EQ(node().ReadFile("/tmp/ha/ha_dc_space.conf.remote"), "[nothing]\n\tkey=value\n");
    // Both the disk check and the filter fail here. With type 5 the filter's failure is what the
    // peer hears, in the short 56-byte answer with 802.
    EXPECT_BYTES(SingleMessage(), Answer("CON  RES", "00000802") + "\n");
    // The marker holds the same result in decimal: 802 is 8 * 256 + 2 = 2050.
    EXPECT_EQ(node().ReadFile("/tmp/ha/ha_space_dc_filter_done"), "result=2050\n");
    const std::vector<std::string> errors = Errors();
    // Between the lines of the disk check and of the filter: the size error, then the filter's
    // failure, in this order.
    auto at = [&errors](const std::string& text) {
        // Gives the position of a line in the error log, or the size of the log when the line is
        // not there.
        return static_cast<size_t>(std::find(errors.begin(), errors.end(), text) - errors.begin());
    };
    const auto checked = at("Failed to check hd size");
    const auto sizeError = at("hdsize error: ");
    const auto filtered = at("Failed to filter space conf");
    EXPECT_LT(checked, sizeError);
    EXPECT_LT(sizeError, filtered);
    // Closes the chain: a missing line would have the position errors.size(), so the three
    // comparisons together prove that all the lines exist and in which order.
    EXPECT_LT(filtered, errors.size());
}

TEST_F(SpaceHandleTest, SpaceRequestWhoseFilterFailsAnswersTheSizeError) {
    SetType(1);
    // A marker with another result is put there first, so that the last check can tell an
    // untouched file from a rewritten one.
    node().WriteFile("/tmp/ha/ha_space_dc_filter_done", "result=22\n");
    node().WriteFile(kReceived, "[nothing]\n\tkey=value\n");
    EXPECT_EQ(Handle(ZeroRequest("SPACEREQ")), 0);
    // With type 1 the same failing input gives the long answer with 801, and its list of failed
    // disks is empty. The filter exchange with type 5 sends 802 instead.
    std::string expected = Frame(1080, "CON  RES");
    Put(expected, 48, "00000801");
    Put(expected, 56, Terminated(""));
    EXPECT_BYTES(SingleMessage(), expected + "\n");
    EXPECT_EQ(SpaceDcStatus(), 0x801u);
    // Only a filter exchange leaves its marker.
    EXPECT_EQ(node().ReadFile("/tmp/ha/ha_space_dc_filter_done"), "result=22\n");
}

}  // namespace

namespace {

// An active without spaces: the disk check is not needed, the filter leaves nothing to build.
TEST_F(SpaceHandleTest, SpaceRequestOfAnActiveWithoutSpacesEndsTheExchange) {
    // The local storage is empty too, so the filter has nothing to delete and the exchange can end
    // at once with 16, which is 22 in decimal.
    node().WriteFile("/.platform/storage.json",
                     "{\"disks\": {}, \"raids\": {}, \"pools\": {}, \"spaces\": {}}");
    for (unsigned type : {5u, 1u}) {
        SCOPED_TRACE(type);
        SetType(type);
        // Written anew in each pass, because handling the request moves the received file away.
        node().WriteFile(kReceived, "[DcActiveNoSpace]\n\tDcActiveNoSpace=1\n");
        EXPECT_EQ(Handle(ZeroRequest("SPACEREQ")), 0);
        EXPECT_BYTES(SingleMessage(), Answer("CON  RES", "00000016") + "\n");
        EXPECT_EQ(SpaceDcStatus(), 22u);
        // The marker must appear with type 5 and not with type 1. Type 5 runs first, so its marker
        // is removed below, or the second pass would find it.
        EXPECT_EQ(node().Exists("/tmp/ha/ha_space_dc_filter_done"), type == 5);
        if (type == 5) {
            EXPECT_EQ(node().ReadFile("/tmp/ha/ha_space_dc_filter_done"), "result=22\n");
            node().Remove("/tmp/ha/ha_space_dc_filter_done");
        }
        ClearInbox();
    }
}

}  // namespace
