// Frames of the space construct exchange (unit "ha_space"): every request kind, the resize
// request, the answers with and without text, byte for byte as they reach the peer's inbox, what
// each records on this node, and the construct type store.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <quelha/ha_dc_status.h>
#include <quelha/ha_space_msg.h>
#include <quelplatform/storage.h>

#include "message_support.h"
#include "node_root.h"

namespace {

using quelha_test::Blanks;
using quelha_test::Frame;
using quelha_test::LongText;
using quelha_test::PeerSendTest;
using quelha_test::Put;
using quelha_test::Terminated;
using quelha_test::Zeros;

// Sends each request and answer of the space exchange from this node, then compares the exact
// bytes in the peer's inbox, the message's .meta companion and whatever the send leaves on this
// node. The cases that expect a delivery call AddPeer first; without a peer a send returns -1. The
// expected message is built as a frame with its fields put at fixed offsets, then a newline, then
// the attached file's content if there is one. The inbox, the log and the files under /tmp/ha
// outlive one turn of a loop, so the loops clear what the next turn checks.
class SpaceMsgTest : public PeerSendTest {
  protected:
    // The companion of the single message in the peer's inbox.
    std::string SingleMeta() {
        std::vector<std::string> messages = Messages();
        EXPECT_EQ(messages.size(), 1u);
        // EXPECT_EQ records a wrong count but carries on, and ASSERT_EQ cannot be used in a
        // function that returns a value. This second check keeps messages[0] from being read on an
        // empty list.
        if (messages.size() != 1) {
            return std::string();
        }
        return peer().ReadFile("/.platform/inbox/" + messages[0] + ".meta");
    }
    unsigned SpaceDcStatus() { return HADcStatusGet(HA_DC_TYPE_SPACE); }
};

struct RequestCase {
    int kind;
    const char* tag;
    const char* attachment;  // "" none
};

// The double slash in the paths matters: the path is compared as text with the "attachment" value
// in the meta file, even though the file system treats it as a single slash.
const RequestCase kRequests[] = {
    {1, "TYPE REQ", ""},
    {2, "PART REQ", "/tmp/ha//ha_dc_partition.conf"},
    {3, "DRBD REQ", "/tmp/ha//ha_dc_drbd.conf"},
    {4, "SPACEREQ", "/tmp/ha//ha_dc_space.conf"},
    {5, "SPCMSREQ", "/tmp/ha//ha_dc_meta.conf"},
    {6, "SPCADREQ", "/tmp/ha//ha_dc_adddisk.conf"},
};

TEST_F(SpaceMsgTest, EachRequestKindArrivesWithItsTagFieldAndFile) {
    AddPeer();
    for (const RequestCase& c : kRequests) {
        SCOPED_TRACE(c.tag);
        // The tag is part of the content, so a request that attached another kind's file would
        // fail the byte comparison.
        const std::string content = std::string("[section ") + c.tag + "]\nkey=value\n";
        if (c.attachment[0] != '\0') {
            node().WriteFile(c.attachment, content);
        }
        // Every kind is given the same value, but only kind 1 may carry it; for kinds 2 to 6 the
        // field must stay Zeros(32).
        ASSERT_EQ(HASpaceDcSendReq(c.kind, 0x1a2b3c4du), 0);

        std::string expected = Frame(48, c.tag);
        Put(expected, 16, Zeros(32));
        if (c.kind == 1) {
            Put(expected, 16, "1a2b3c4d");
        }
        const std::string attached = c.attachment[0] != '\0' ? content : std::string();
        EXPECT_BYTES(SingleMessage(), expected + "\n" + attached);
        const std::string meta = SingleMeta();
        EXPECT_NE(meta.find(std::string("\"attachment\":\"") + c.attachment + "\""),
                  std::string::npos)
            << meta;
        // The length counts the frame alone, without the newline or the attached file.
        EXPECT_NE(meta.find("\"length\":48"), std::string::npos) << meta;
        // Only "TYPE REQ" stores the construct type.
        EXPECT_EQ(node().Exists("/tmp/ha/ha_space_dc_type"), c.kind == 1);
        EXPECT_EQ(LibraryLogLines(), 0u);
        // Kind 1 runs first; if its store stayed, the check that the other kinds store nothing
        // would fail.
        node().Remove("/tmp/ha/ha_space_dc_type");
        // SingleMessage and SingleMeta need exactly one message, so the inbox is emptied before
        // the next kind.
        for (const std::string& m : Messages()) {
            peer().Remove("/.platform/inbox/" + m);
            peer().Remove("/.platform/inbox/" + m + ".meta");
        }
    }
}

TEST_F(SpaceMsgTest, TypeRequestStoresTheTypeInDecimal) {
    AddPeer();
    ASSERT_EQ(HASpaceDcSendReq(1, 7), 0);
    EXPECT_EQ(node().ReadFile("/tmp/ha/ha_space_dc_type"), "constructType=7\n");
    EXPECT_EQ(HASpaceDcConstructTypeGet(), 7u);
    std::string expected = Frame(48, "TYPE REQ");
    // Eight hex digits and 24 zeros fill the field up to the end of the frame: 16 + 8 + 24 = 48.
    Put(expected, 16, "00000007" + Zeros(24));
    EXPECT_BYTES(SingleMessage(), expected + "\n");
}

TEST_F(SpaceMsgTest, KindsOutsideOneToSixSendNothing) {
    AddPeer();
    for (int kind : {0, 7, -1, 100}) {
        SCOPED_TRACE(kind);
        // Clearing the log lets each kind be checked for exactly one error line.
        node().ClearLog();
        EXPECT_EQ(HASpaceDcSendReq(kind, 1), -1);
        EXPECT_EQ(Logged("ERROR", "ha_space"), std::vector<std::string>{"unknown type"});
    }
    EXPECT_TRUE(Messages().empty());
    EXPECT_FALSE(node().Exists("/tmp/ha/ha_space_dc_type"));
}

TEST_F(SpaceMsgTest, TypeThatCannotBeStoredIsNotSent) {
    AddPeer();
    // A folder where the store should be: it cannot be written.
    node().MakeDir("/tmp/ha/ha_space_dc_type");
    EXPECT_EQ(HASpaceDcSendReq(1, 5), -1);
    EXPECT_EQ(Logged("ERROR", "ha_space"),
              std::vector<std::string>{"Failed to save construct type"});
    EXPECT_TRUE(Messages().empty());
}

TEST_F(SpaceMsgTest, TypeRequestWithoutPeerKeepsTheStoredType) {
    // No peer is added, so the send fails. The type has already been stored by then and is not
    // rolled back: the store still reads 3.
    EXPECT_EQ(HASpaceDcSendReq(1, 3), -1);
    EXPECT_EQ(Logged("ERROR", "ha_space"), std::vector<std::string>{"Failed to send ais msg"});
    EXPECT_EQ(HASpaceDcConstructTypeGet(), 3u);
}

TEST_F(SpaceMsgTest, RequestWhoseFileIsMissingFails) {
    AddPeer();
    // Kind 4 attaches ha_dc_space.conf, which is not written here. The log line is the same as for
    // an absent peer.
    EXPECT_EQ(HASpaceDcSendReq(4, 0), -1);
    EXPECT_EQ(Logged("ERROR", "ha_space"), std::vector<std::string>{"Failed to send ais msg"});
    EXPECT_TRUE(Messages().empty());
}

// A record with the path and size, released at the end of the scope.
class SpaceRecord {
  public:
    SpaceRecord(const std::string& path, unsigned long long size) : record_(QUELSpaceInfoAlloc()) {
        snprintf(record_->szPath, sizeof(record_->szPath), "%s", path.c_str());
        snprintf(record_->szPoolPath, sizeof(record_->szPoolPath), "%s", "/dev/vg1");
        record_->ullDevSize = size;
    }
    ~SpaceRecord() { QUELSpaceInfoFree(record_); }
    // The destructor frees the record, so a copy would free it a second time.
    SpaceRecord(const SpaceRecord&) = delete;
    SpaceRecord& operator=(const SpaceRecord&) = delete;
    const SPACE_INFO* get() const { return record_; }

  private:
    SPACE_INFO* record_;
};

TEST_F(SpaceMsgTest, ResizeRequestCarriesTheSizeInMibAndThePath) {
    struct Case {
        const char* path;
        unsigned long long size;
        const char* hex;
    };
    // The size travels as eight hex digits of bytes shifted right by 20. For example, 0x1abcdef12
    // MiB loses its leading 1 and arrives as "abcdef12".
    const Case cases[] = {
        // Bytes below a whole MiB are dropped.
        {"/dev/vg1/lv1", (0x2800ull << 20) + 12345, "00002800"},
        // Only the low 32 bits of the MiB count travel.
        {"/dev/vg288/lv1", 0x1abcdef12ull << 20, "abcdef12"},
        {"/dev/mapper/cachedev_1", 0, "00000000"},
    };
    AddPeer();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        SpaceRecord space(c.path, c.size);
        ASSERT_EQ(HASpaceDcSendResizeReq(space.get()), 0);
        // The 88 bytes are a 48-byte head, 8 hex digits at 48 and a 32-byte path field at 56.
        std::string expected = Frame(88, "SPCRSREQ");
        Put(expected, 48, c.hex);
        Put(expected, 56, Terminated(c.path));
        EXPECT_BYTES(SingleMessage(), expected + "\n");
        EXPECT_NE(SingleMeta().find("\"attachment\":\"\""), std::string::npos);
        for (const std::string& m : Messages()) {
            peer().Remove("/.platform/inbox/" + m);
            peer().Remove("/.platform/inbox/" + m + ".meta");
        }
    }
}

TEST_F(SpaceMsgTest, ResizeRequestPathOfThirtyOneCharactersFillsTheField) {
    AddPeer();
    // The 5 characters of "/dev/" and 26 more make 31; with the terminator the path takes all 32
    // bytes of the field.
    const std::string path = "/dev/" + LongText(26);
    ASSERT_EQ(path.size(), 31u);
    SpaceRecord space(path, 1ull << 30);
    ASSERT_EQ(HASpaceDcSendResizeReq(space.get()), 0);
    std::string expected = Frame(88, "SPCRSREQ");
    // 1 << 30 bytes are 1024 MiB, which is 0x400.
    Put(expected, 48, "00000400");
    Put(expected, 56, Terminated(path));
    EXPECT_BYTES(SingleMessage(), expected + "\n");
}

TEST_F(SpaceMsgTest, ResizeRequestRefusesAPathThatDoesNotFit) {
    AddPeer();
    // 32 is the first length that is refused, because its terminator would be the 33rd byte. The
    // log must show the whole path, so even 127 characters have to fit in the record's szPath
    // uncut.
    for (size_t length : {32u, 40u, 127u}) {
        SCOPED_TRACE(length);
        node().ClearLog();
        const std::string path = "/dev/" + LongText(length - 5);
        SpaceRecord space(path, 1ull << 30);
        EXPECT_EQ(HASpaceDcSendResizeReq(space.get()), -1);
        EXPECT_EQ(Logged("ERROR", "ha_space"),
                  std::vector<std::string>{"Space path too long for the resize request: " + path});
    }
    EXPECT_TRUE(Messages().empty());
}

TEST_F(SpaceMsgTest, ResizeRequestWithoutRecordSendsNothingQuietly) {
    AddPeer();
    EXPECT_EQ(HASpaceDcSendResizeReq(nullptr), -1);
    EXPECT_TRUE(Messages().empty());
    EXPECT_EQ(LibraryLogLines(), 0u);
}

TEST_F(SpaceMsgTest, AnswerCarriesTheResultAndIsRecordedHere) {
    struct Case {
        const char* tag;
        unsigned result;
        const char* hex;
    };
    // The results differ from case to case, so a status left by the previous answer cannot pass
    // for the new one. The hex is the result itself: 22 becomes "00000016".
    const Case cases[] = {
        {"TYPE RES", 3, "00000003"},
        {"SPCDLRES", 13, "0000000d"},
        {"CON  RES", 22, "00000016"},
        {"SPCMSRES", 0x80d, "0000080d"},
    };
    AddPeer();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tag);
        ASSERT_EQ(HASpaceDcSendRes(c.tag, c.result), 0);
        std::string expected = Frame(56, c.tag);
        Put(expected, 48, c.hex);
        EXPECT_BYTES(SingleMessage(), expected + "\n");
        EXPECT_NE(SingleMeta().find("\"length\":56"), std::string::npos);
        EXPECT_EQ(SpaceDcStatus(), c.result);
        for (const std::string& m : Messages()) {
            peer().Remove("/.platform/inbox/" + m);
            peer().Remove("/.platform/inbox/" + m + ".meta");
        }
    }
}

TEST_F(SpaceMsgTest, AnswerThatCannotBeSentStaysRecorded) {
    // The result is recorded on this node even though no peer is there to receive it.
    EXPECT_EQ(HASpaceDcSendRes("SPCRSRES", 24), -1);
    EXPECT_EQ(Logged("ERROR", "ha_space"), std::vector<std::string>{"Failed to send ais msg"});
    EXPECT_EQ(SpaceDcStatus(), 24u);
}

TEST_F(SpaceMsgTest, AnswerWithoutTagIsRefusedAndNothingRecorded) {
    AddPeer();
    // A known status is set first; a refused answer that still recorded its result would replace
    // the 8 with 22 or 0x801.
    HADcStatusSet(HA_DC_TYPE_SPACE, 8);
    EXPECT_EQ(HASpaceDcSendRes(nullptr, 22), -1);
    EXPECT_EQ(HASpaceDcSendResText(nullptr, 0x801, "1-3"), -1);
    EXPECT_EQ(Logged("ERROR", "ha_space"),
              (std::vector<std::string>{"Invalid argument", "Invalid argument"}));
    EXPECT_TRUE(Messages().empty());
    EXPECT_EQ(SpaceDcStatus(), 8u);
}

TEST_F(SpaceMsgTest, AnswerWithTextCarriesTheFailedDisks) {
    AddPeer();
    ASSERT_EQ(HASpaceDcSendResText("CON  RES", 0x801, "1-3 1-12"), 0);
    // The text frame is the 56 bytes of a plain answer plus a 1024-byte text field: 1080.
    std::string expected = Frame(1080, "CON  RES");
    Put(expected, 48, "00000801");
    Put(expected, 56, Terminated("1-3 1-12"));
    EXPECT_BYTES(SingleMessage(), expected + "\n");
    EXPECT_NE(SingleMeta().find("\"length\":1080"), std::string::npos);
    // The passive records the value only; the list is the active's to keep.
    EXPECT_EQ(SpaceDcStatus(), 0x801u);
    EXPECT_EQ(node().ReadFile("/tmp/ha/ha_space_dc_status").find("hddMissing"), std::string::npos);
}

TEST_F(SpaceMsgTest, AnswerWithTextCarriesItsFirst1023Characters) {
    AddPeer();
    // Unlike a resize path that is too long, a long text is cut and still sent: 1023 characters
    // and the terminator fill the 1024 bytes.
    const std::string text = LongText(2000);
    ASSERT_EQ(HASpaceDcSendResText("SPCADRES", 19, text.c_str()), 0);
    std::string expected = Frame(1080, "SPCADRES");
    Put(expected, 48, "00000013");
    Put(expected, 56, Terminated(text.substr(0, 1023)));
    EXPECT_BYTES(SingleMessage(), expected + "\n");
}

TEST_F(SpaceMsgTest, AnswerWithNullTextCarriesAnEmptyText) {
    AddPeer();
    // A null text is accepted, unlike a null tag, and the frame keeps its full 1080 bytes.
    ASSERT_EQ(HASpaceDcSendResText("CON  RES", 22, nullptr), 0);
    std::string expected = Frame(1080, "CON  RES");
    Put(expected, 48, "00000016");
    Put(expected, 56, Terminated(""));
    EXPECT_BYTES(SingleMessage(), expected + "\n");
}

TEST_F(SpaceMsgTest, ConstructTypeStoreReadsOnlyWholeNumbers) {
    struct Case {
        const char* content;  // nullptr: no file
        unsigned expected;
    };
    // 16 is the result when there is no usable number, while a stored 0 is returned as 0.
    // 4294967295 is the largest value accepted; one more gives 16 instead of wrapping to 0. The
    // long run of zeros before the 5 is refused too, although its value would be small.
    const Case cases[] = {
        {nullptr, 16},
        {"constructType=0\n", 0},
        {"constructType=7\n", 7},
        {"other=1\nconstructType=4294967295\n", 4294967295u},
        {"constructType=4294967296\n", 16},
        {"constructType=\n", 16},
        {"constructType=5x\n", 16},
        {"constructType=-1\n", 16},
        {"constructType= 5\n", 16},
        {"other=5\n", 16},
        {"constructType=00000000000000000000000000000000000000005\n", 16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.content != nullptr ? c.content : "(none)");
        // Removed first so that a case with null content really runs without a file, wherever it
        // stands in the table.
        node().Remove("/tmp/ha/ha_space_dc_type");
        if (c.content != nullptr) {
            node().WriteFile("/tmp/ha/ha_space_dc_type", c.content);
        }
        EXPECT_EQ(HASpaceDcConstructTypeGet(), c.expected);
    }
}

}  // namespace
