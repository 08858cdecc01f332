// The report of a space operation after its fork, sent to the peer through the HA core (unit
// "ha_space_status").
#include <string>
#include <vector>

#include <quelha/ha_msg.h>

#include "message_support.h"
#include "node_root.h"

using quelha_test::Frame;
using quelha_test::LongText;
using quelha_test::PeerSendTest;
using quelha_test::Put;
using quelha_test::Terminated;

namespace {

TEST_F(PeerSendTest, AfterForkReportArrivesWhole) {
    AddPeer();
    // A report that goes out returns 0. The tag fills the first eight bytes of the frame and the
    // text follows at byte 48.
    ASSERT_EQ(HASendAisAfterFork("SPCFORKO", "Repair passive space [/share/A] finished"), 0);
    std::string expected = Frame(1072, "SPCFORKO");
    // The 1072-byte frame leaves 1024 bytes from byte 48 on, which is room for 1023 characters and
    // the terminator.
    Put(expected, 48, Terminated("Repair passive space [/share/A] finished"));
    // The inbox file ends with a line feed that the companion's length of 1072 does not count.
    EXPECT_BYTES(SingleMessage(), expected + "\n");
    // No attachment: the companion names none and gives the full length.
    std::vector<std::string> messages = Messages();
    ASSERT_EQ(messages.size(), 1u);
    std::string meta = peer().ReadFile("/.platform/inbox/" + messages[0] + ".meta");
    EXPECT_NE(meta.find("\"attachment\":\"\""), std::string::npos) << meta;
    EXPECT_NE(meta.find("\"length\":1072"), std::string::npos) << meta;
    EXPECT_EQ(LibraryLogLines(), 0u);
}

TEST_F(PeerSendTest, AfterForkReportOfTwoThousandCharacters) {
    AddPeer();
    std::string text = LongText(2000);
    ASSERT_EQ(HASendAisAfterFork("FLAFORKE", text.c_str()), 0);
    std::string expected = Frame(1072, "FLAFORKE");
    // A longer text is cut, not refused: characters 1 to 1023 fill bytes 48 to 1070, the
    // terminator lands in byte 1071 and the other 977 characters are dropped.
    Put(expected, 48, Terminated(text.substr(0, 1023)));
    EXPECT_BYTES(SingleMessage(), expected + "\n");
}

TEST_F(PeerSendTest, AfterForkReportWithNullArgumentsSendsNothing) {
    // With a peer in place, the -1 can come only from the null argument.
    AddPeer();
    EXPECT_EQ(HASendAisAfterFork(nullptr, "text"), -1);
    EXPECT_EQ(HASendAisAfterFork("SPCFORKE", nullptr), -1);
    EXPECT_TRUE(Messages().empty());
}

TEST_F(PeerSendTest, AfterForkReportFailsWithoutPeer) {
    EXPECT_EQ(HASendAisAfterFork("SPCFORKE", "Repair passive space [/share/A] failed"), -1);
    EXPECT_EQ(Logged("ERROR", "ha_space_status"),
              std::vector<std::string>{"Failed to send ais msg"});
}

TEST_F(PeerSendTest, AfterForkReportFailsWhenThePeerHasNoInbox) {
    AddPeer();
    // The peer is still named but has nowhere to take the message, and the caller sees the same -1
    // and log line as without a peer.
    peer().Remove("/.platform/inbox");
    EXPECT_EQ(HASendAisAfterFork("SPCFORKO", "done"), -1);
    EXPECT_EQ(Logged("ERROR", "ha_space_status"),
              std::vector<std::string>{"Failed to send ais msg"});
}

}  // namespace
