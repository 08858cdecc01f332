// Findhost stand-in: the log settings, answer records, queries and the packets of both.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <cstring>
#include <string>
#include <vector>

#include <quelplatform/findhost.h>

#include "node_root.h"

namespace {

// Builds answer records and queries, writes them to packets and reads those back, checking what
// the reader reports: 1 for an answer, 0 for a sound packet that is no answer, -1 for a malformed
// or incomplete one. Answer() and Query() supply the valid starting points, and the malformed
// cases are made by altering the bytes of a good answer. Output records are filled with 0x5a
// before most reads, so that a field the reader leaves alone shows up.
class FindhostPacketTest : public quelha_test::NodeRootTest {
  protected:
    // Zeroing the record first fixes the bytes behind each string and any padding, which the round
    // trip compares with memcmp.
    static NASINFO Answer() {
        NASINFO info;
        memset(&info, 0, sizeof(info));
        info.accept = 6;
        strcpy(info.szHostname, "node-b");
        info.xqmVersion = 69057;
        info.status = 14;
        inet_pton(AF_INET, "169.254.1.2", &info.ip);
        inet_pton(AF_INET, "255.255.255.252", &info.netmask);
        strcpy(info.szModel, "QN-1822");
        strcpy(info.szMac, "02:00:00:00:00:02");
        strcpy(info.szSN, "2150ABC123");
        info.httpPort = 5000;
        info.httpsPort = 5443;
        return info;
    }
    // The packet keeps a pointer to the caller's record, so the record must outlive every write of
    // the packet.
    static FHOST_SENDPKT Query(NASINFO* info) {
        FHOST_SENDPKT packet;
        memset(&packet, 0, sizeof(packet));
        packet.info = info;
        // The id list ends with 0, as in the other calls of this function.
        EXPECT_EQ(0, FHOSTSendPktIDAdd(nullptr, &packet, 164, 166, 1, 117, 118, 0));
        EXPECT_EQ(0, FHOSTSendPktIDAddServ(nullptr, &packet, 1, 1));
        // 17 is the length of the MAC address text without its terminator.
        EXPECT_EQ(0, FHOSTSendPktIDSet(nullptr, &packet, FHOST_ID_MAC, "02:00:00:00:00:01", 17));
        return packet;
    }
};

TEST_F(FindhostPacketTest, AnswerRoundTrip) {
    const NASINFO answer = Answer();
    unsigned char buffer[FHOST_MAX_PACKET];
    const int n = FHOSTAnswerWrite(nullptr, buffer, sizeof(buffer), &answer);
    // The header takes 8 bytes, so a larger result means that at least part of a field was
    // written.
    ASSERT_GT(n, 8);
    NASINFO read;
    memset(&read, 0x5a, sizeof(read));
    ASSERT_EQ(1, FHOSTPacketRead(nullptr, buffer, n, &read));
    EXPECT_EQ(0, memcmp(&answer, &read, sizeof(read)));
    // One byte too few gives 0 rather than the length of a cut packet.
    EXPECT_EQ(0, FHOSTAnswerWrite(nullptr, buffer, n - 1, &answer));
}

TEST_F(FindhostPacketTest, QueriesAreNoAnswers) {
    NASINFO info;
    memset(&info, 0, sizeof(info));
    // Both clears come before the sets, since they start the service masks afresh; service 6 then
    // becomes bit 6, a mask of 64.
    ASSERT_EQ(0, FHOSTNasinfoServSuppClear(nullptr, &info, 0x1020000, 120));
    ASSERT_EQ(0, FHOSTNasinfoServRunClear(nullptr, &info));
    ASSERT_EQ(0, FHOSTNasinfoServSuppSet(nullptr, &info, 6));
    ASSERT_EQ(0, FHOSTNasinfoServRunSet(nullptr, &info, 6));
    EXPECT_EQ(0x1020000u, info.suppVersion);
    EXPECT_EQ(120u, info.suppTimeout);
    EXPECT_EQ(1u << 6, info.suppServ);
    EXPECT_EQ(1u << 6, info.runServ);
    FHOST_SENDPKT query = Query(&info);
    unsigned char buffer[FHOST_MAX_PACKET];
    const int n = FHOSTPacketWrite(nullptr, buffer, sizeof(buffer), &query);
    ASSERT_GT(n, 8);
    NASINFO read;
    memset(&read, 0x5a, sizeof(read));
    // The query is accepted as sound but reported as no answer, and the accept code is cleared
    // from its 0x5a filling.
    EXPECT_EQ(0, FHOSTPacketRead(nullptr, buffer, n, &read));
    EXPECT_EQ(0, read.accept);
    // Eight bytes hold the header but none of the fields.
    EXPECT_EQ(0, FHOSTPacketWrite(nullptr, buffer, 8, &query));
}

TEST_F(FindhostPacketTest, QueryRecordsRefuseWhatTheyCannotCarry) {
    FHOST_SENDPKT packet;
    memset(&packet, 0, sizeof(packet));
    unsigned char buffer[64];
    // No ids, no MAC address: nothing to write.
    EXPECT_EQ(0, FHOSTPacketWrite(nullptr, buffer, sizeof(buffer), &packet));
    EXPECT_EQ(-1, FHOSTSendPktIDAdd(nullptr, &packet, 256, 0));
    EXPECT_EQ(-1, FHOSTSendPktIDAdd(nullptr, nullptr, 1, 0));
    // All FHOST_MAX_IDS places are still free here, so the refused id 256 took none. The same id
    // may be added repeatedly, and each time it uses a place.
    for (int i = 0; i < FHOST_MAX_IDS; ++i) {
        ASSERT_EQ(0, FHOSTSendPktIDAdd(nullptr, &packet, 1, 0));
    }
    EXPECT_EQ(-1, FHOSTSendPktIDAdd(nullptr, &packet, 1, 0));
    EXPECT_EQ(-1, FHOSTSendPktIDSet(nullptr, &packet, 125, "02:00:00:00:00:01", 17));
    // Five groups with a matching length of 14: the text itself is too short to be a MAC address.
    EXPECT_EQ(-1, FHOSTSendPktIDSet(nullptr, &packet, FHOST_ID_MAC, "02:00:00:00:00", 14));
    EXPECT_EQ(-1, FHOSTSendPktIDSet(nullptr, &packet, FHOST_ID_MAC, "02-00-00-00-00-01", 17));
    // Services are numbered by bit position, and 32 is already past the range; 40 is refused in
    // the same way below.
    EXPECT_EQ(-1, FHOSTSendPktIDAddServ(nullptr, &packet, 32, 1));
    EXPECT_EQ(-1, FHOSTNasinfoServSuppSet(nullptr, nullptr, 6));
    NASINFO info = Answer();
    EXPECT_EQ(-1, FHOSTNasinfoServRunSet(nullptr, &info, 40));
}

TEST_F(FindhostPacketTest, MalformedPackets) {
    const NASINFO answer = Answer();
    unsigned char good[FHOST_MAX_PACKET];
    const int n = FHOSTAnswerWrite(nullptr, good, sizeof(good), &answer);
    ASSERT_GT(n, 12);
    const std::vector<unsigned char> whole(good, good + n);
    struct Case {
        const char* what;
        std::vector<unsigned char> bytes;
    };
    // Each call starts from a fresh copy of the good packet, so a case differs from it in one
    // byte.
    auto changed = [&](size_t at, unsigned char value) {
        std::vector<unsigned char> b = whole;
        b[at] = value;
        return b;
    };
    std::vector<unsigned char> trailing = whole;
    trailing.push_back(0);
    std::vector<unsigned char> cut(whole.begin(), whole.end() - 1);
    std::vector<unsigned char> twice = whole;
    // Byte 7 is the field count. Raising it makes the repeated field a counted one; otherwise the
    // packet would be refused merely for bytes after the last field.
    twice[7] = static_cast<unsigned char>(twice[7] + 1);
    twice.insert(twice.end(), whole.begin() + 8, whole.begin() + 16);  // the first field again
    // The offsets follow the layout: magic in bytes 0 to 3, type in 4, a reserved byte at 5, the
    // field count in 7, and the first field from 8 with its reserved byte at 9.
    const Case cases[] = {
        {"empty", {}},
        {"header only, cut", std::vector<unsigned char>(whole.begin(), whole.begin() + 7)},
        {"another magic", changed(0, 'X')},
        {"another type", changed(4, 3)},
        {"reserved byte set", changed(5, 1)},
        {"more fields than there are", changed(7, static_cast<unsigned char>(whole[7] + 1))},
        {"bytes after the last field", trailing},
        {"a field cut", cut},
        {"a field twice", twice},
        {"a field's reserved byte", changed(9, 1)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        NASINFO read;
        memset(&read, 0x5a, sizeof(read));
        EXPECT_EQ(
            -1, FHOSTPacketRead(nullptr, c.bytes.data(), static_cast<int>(c.bytes.size()), &read));
        // A refused packet must leave the record all zero, not half filled with the fields read
        // before the fault.
        NASINFO zero;
        memset(&zero, 0, sizeof(zero));
        EXPECT_EQ(0, memcmp(&zero, &read, sizeof(read)));
    }
    EXPECT_EQ(-1, FHOSTPacketRead(nullptr, good, n, nullptr));
}

// The 16 bytes are well formed: a header of type 2 announcing one field, then id 7, length 4 and
// the value 2. The refusal therefore comes from the missing content, not from the layout, which
// the log line confirms.
TEST_F(FindhostPacketTest, AnAnswerNeedsWhereTheServerIs) {
    // An answer of the accept code alone.
    const unsigned char bytes[] = {'Q', 'F', 'H', '1', 2, 0, 0, 1, 7, 0, 0, 4, 0, 0, 0, 2};
    FHOST_LOG log;
    // The log is set up before the read because the reader reports its reason through it.
    ASSERT_EQ(0, FHOSTLogFuncSet(&log, 1, FHOSTLogDefSyslogErr));
    NASINFO read;
    EXPECT_EQ(-1, FHOSTPacketRead(&log, bytes, sizeof(bytes), &read));
    EXPECT_EQ("FHOSTPacketRead: incomplete answer\n", node().ReadFile("/.platform/findhost.log"));
    EXPECT_EQ(-1, FHOSTLogFuncSet(&log, 2, FHOSTLogDefSyslogErr));
    EXPECT_EQ(-1, FHOSTLogFuncSet(&log, 1, nullptr));
    EXPECT_EQ(-1, FHOSTLogFuncSet(nullptr, 1, FHOSTLogDefSyslogErr));
}

}  // namespace
