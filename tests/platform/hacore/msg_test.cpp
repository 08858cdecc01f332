// Cluster messages of the HA core stand-in: SendAisMsg into the peer's inbox (byte-exact, with
// its companion and in send order) and FileRemoveFirstLine on received files.
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include <quelplatform/hacore.h>

#include "node_root.h"
#include "process_support.h"

namespace {

// Covers both ends of the message path: SendAisMsg puts a message file and a ".meta" JSON
// companion into the peer's inbox, and FileRemoveFirstLine takes the first line off a file in
// place and hands it back in a buffer. Tests that expect a send to work call AddPeer first, since
// sending without a peer returns -1. They find the file names through Inbox and Messages, then
// read the content or the Meta of that name. A table of cases covers the line splitting, and the
// last test joins both ends by switching from the node's root to the peer's.
class HacoreMsgTest : public quelha_test::NodeRootTest {
  protected:
    // Names in the peer's inbox, sorted.
    std::vector<std::string> Inbox() { return peer().Entries("/.platform/inbox"); }
    // Messages only (without their companions), sorted.
    std::vector<std::string> Messages() {
        std::vector<std::string> messages;
        for (const std::string& name : Inbox()) {
            // The size test must come first: for a name shorter than 5 bytes, size() - 5 would
            // wrap around and compare would throw.
            if (name.size() < 5 || name.compare(name.size() - 5, 5, ".meta") != 0) {
                messages.push_back(name);
            }
        }
        return messages;
    }
    Json::Value Meta(const std::string& message) {
        Json::Value meta;
        std::istringstream in(peer().ReadFile("/.platform/inbox/" + message + ".meta"));
        Json::CharReaderBuilder builder;
        std::string errors;
        // Not an ASSERT, which GoogleTest allows only in functions returning void; after a parse
        // error the caller still gets a value and its own checks run.
        EXPECT_TRUE(Json::parseFromStream(builder, in, &meta, &errors)) << errors;
        return meta;
    }
};

TEST_F(HacoreMsgTest, MessageHoldsTheBufferALineFeedAndTheAttachment) {
    AddPeer();
    const char frame[] = "STRUCT  \0\0\0\0TYPE REQ   \0 x";
    // Gives 26, where strlen would stop at the first NUL and give 8.
    const int length = sizeof(frame) - 1;  // NULs and blanks included, final NUL not
    // The length is spelled out because the constructor without it would end the string at the NUL
    // after "part=1\n".
    std::string attachment("part=1\n\0binary\nlast", 19);
    node().WriteFile("/tmp/ha/ha_dc_partition.conf", attachment);

    ASSERT_EQ(SendAisMsg(frame, length, "/tmp/ha/ha_dc_partition.conf"), 0);
    std::vector<std::string> messages = Messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(Inbox().size(), 2u);  // the message and its companion, nothing else
    EXPECT_EQ(messages[0].compare(0, 4, "msg-"), 0);

    std::string content = peer().ReadFile("/.platform/inbox/" + messages[0]);
    EXPECT_EQ(content, std::string(frame, length) + "\n" + attachment);
    Json::Value meta = Meta(messages[0]);
    // Counts the buffer only, neither the added line feed nor the attachment.
    EXPECT_EQ(meta["length"].asInt(), length);
    EXPECT_EQ(meta["attachment"].asString(), "/tmp/ha/ha_dc_partition.conf");
    EXPECT_EQ(meta["sender_root"].asString(), node().dir());

    struct stat st;
    ASSERT_EQ(stat(peer().Path("/.platform/inbox/" + messages[0]).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(HacoreMsgTest, MessageWithoutAttachment) {
    AddPeer();
    // Has no terminating NUL, so the sender must go by the length it is given and not look for a
    // string end.
    const char flag[8] = {'P', 'A', 'S', '_', 'M', 'A', 'C', ' '};
    ASSERT_EQ(SendAisMsg(flag, 8, nullptr), 0);
    // An empty attachment path counts as no attachment, like nullptr, and a length of 4 sends just
    // "PAS_".
    ASSERT_EQ(SendAisMsg(flag, 4, ""), 0);
    std::vector<std::string> messages = Messages();
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(peer().ReadFile("/.platform/inbox/" + messages[0]), "PAS_MAC \n");
    EXPECT_EQ(peer().ReadFile("/.platform/inbox/" + messages[1]), "PAS_\n");
    EXPECT_EQ(Meta(messages[0])["attachment"].asString(), "");
    EXPECT_EQ(Meta(messages[1])["length"].asInt(), 4);
}

TEST_F(HacoreMsgTest, MessagesSortInSendOrderAndHaveDistinctNames) {
    AddPeer();
    const int kEach = 20;
    for (int i = 0; i < kEach; ++i) {
        std::string text = "first " + std::to_string(i);
        ASSERT_EQ(SendAisMsg(text.data(), static_cast<int>(text.size()), nullptr), 0);
    }
    std::vector<std::string> messages = Messages();
    ASSERT_EQ(messages.size(), static_cast<size_t>(kEach));
    for (int i = 0; i < kEach; ++i) {
        // Twenty messages are enough to expose unpadded counters in names: "10" would sort before
        // "2", and index 2 would then read "first 10".
        EXPECT_EQ(peer().ReadFile("/.platform/inbox/" + messages[i]),
                  "first " + std::to_string(i) + "\n");
    }
    // Two processes sending at once: every message arrives under its own name.
    std::vector<int> statuses = quelha_test::RunConcurrently(2, [&](int w) {
        int failures = 0;
        for (int i = 0; i < kEach; ++i) {
            std::string text = "w" + std::to_string(w) + " " + std::to_string(i);
            // Failures are counted and returned as the status, because an expectation failing in a
            // separate process would not reach this test's result.
            failures += SendAisMsg(text.data(), static_cast<int>(text.size()), nullptr) != 0;
        }
        return failures == 0 ? 0 : 1;
    });
    EXPECT_EQ(statuses, std::vector<int>(2, 0));
    messages = Messages();
    // 20 messages from before plus 20 from each of two senders; a name used twice would replace a
    // file and lower the count.
    ASSERT_EQ(messages.size(), static_cast<size_t>(3 * kEach));
    EXPECT_EQ(Inbox().size(), static_cast<size_t>(6 * kEach));
    // Each sender's messages keep their order.
    int next[2] = {0, 0};
    // Starts after the first 20, which were sent earlier and so sort first. The two senders may
    // mix freely; only the numbers within each one must rise, so "w1 7" is right when next[1] is
    // 7.
    for (size_t i = kEach; i < messages.size(); ++i) {
        std::string text = peer().ReadFile("/.platform/inbox/" + messages[i]);
        ASSERT_GE(text.size(), 4u);
        int w = text[1] - '0';
        // Fatal, because w indexes next.
        ASSERT_TRUE(w == 0 || w == 1) << text;
        EXPECT_EQ(text, "w" + std::to_string(w) + " " + std::to_string(next[w]) + "\n");
        ++next[w];
    }
}

TEST_F(HacoreMsgTest, FailuresLeaveNothingInTheInbox) {
    // No peer configured.
    EXPECT_EQ(SendAisMsg("ABCDEFGH", 8, nullptr), -1);
    // A peer_root that is present but empty counts as no peer.
    node().WriteFile("/.platform/hacore.conf", "peer_root=\n");
    EXPECT_EQ(SendAisMsg("ABCDEFGH", 8, nullptr), -1);

    AddPeer();
    EXPECT_EQ(SendAisMsg(nullptr, 8, nullptr), -1);
    EXPECT_EQ(SendAisMsg("ABCDEFGH", 0, nullptr), -1);
    EXPECT_EQ(SendAisMsg("ABCDEFGH", -3, nullptr), -1);
    // A missing attachment fails the whole send; the message does not go out without it.
    EXPECT_EQ(SendAisMsg("ABCDEFGH", 8, "/tmp/ha/missing.local"), -1);
    EXPECT_TRUE(Inbox().empty());

    // An inbox that cannot be written.
    peer().Remove("/.platform/inbox");
    EXPECT_EQ(SendAisMsg("ABCDEFGH", 8, nullptr), -1);
    // The failed send must not create the inbox folder either.
    EXPECT_FALSE(peer().Exists("/.platform/inbox"));
}

// One call of FileRemoveFirstLine: size is the capacity it is told, with room for the NUL, and rc
// the expected result. Where rc is -1, line is not compared and rest equals content.
struct LineCase {
    std::string content;
    int size;
    int rc;
    std::string line;  // bytes before the terminating NUL
    std::string rest;  // the file afterwards
};

// Readable test names: control bytes as escapes, long texts shortened.
void PrintTo(const LineCase& c, std::ostream* os) {
    // GoogleTest finds PrintTo through the namespace of LineCase, so it has to stay beside the
    // type.
    std::string shown;
    for (char ch : c.content.substr(0, 24)) {
        if (ch == '\n') {
            shown += "\\n";
        } else if (ch == '\r') {
            shown += "\\r";
        } else if (ch == '\0') {
            shown += "\\0";
        } else {
            shown += ch;
        }
    }
    if (c.content.size() > 24) {
        shown += "...";
    }
    *os << "'" << shown << "' size " << c.size;
}

class HacoreFirstLineTest : public quelha_test::NodeRootTest,
                            public ::testing::WithParamInterface<LineCase> {};

TEST_P(HacoreFirstLineTest, MovesTheFirstLineIntoTheBuffer) {
    const LineCase& c = GetParam();
    const char* path = "/tmp/ha/received";
    node().WriteFile(path, c.content);
    // Larger than any size in the table and filled with 'X', so a NUL that was not written is
    // noticed.
    std::vector<char> buffer(4200, 'X');
    int rc = FileRemoveFirstLine(path, buffer.data(), c.size);
    ASSERT_EQ(rc, c.rc);
    if (rc == 0) {
        // Built from the length, since an expected line may itself contain NULs.
        EXPECT_EQ(std::string(buffer.data(), c.line.size()), c.line);
        EXPECT_EQ(buffer[c.line.size()], '\0');
    }
    // Compared after failures too: a refused call must leave the file as it was.
    EXPECT_EQ(node().ReadFile(path), c.rest);
}

// Made by count, because a "\0" literal would turn into an empty string when appended.
const std::string kNul(1, '\0');

// A line too long for the buffer is cut and its remainder dropped, not left for the next call:
// with size 4, "abcdefgh\nrest" gives "abc" and leaves "rest". Size 1 is refused although it could
// hold the NUL. "\n" is an empty line and succeeds, while an empty file fails.
INSTANTIATE_TEST_SUITE_P(
    Cases, HacoreFirstLineTest,
    ::testing::Values(
        LineCase{"frame\nrest\nmore\n", 4096, 0, "frame", "rest\nmore\n"},
        LineCase{"no line end", 4096, 0, "no line end", ""},
        LineCase{"\nafter empty line", 4096, 0, "", "after empty line"},
        LineCase{"\n", 4096, 0, "", ""}, LineCase{"only\n", 4096, 0, "only", ""},
        LineCase{"STRUCT  " + kNul + kNul + "TYPE    " + kNul + "\n" + kNul + "attached" + kNul,
                 4096, 0, "STRUCT  " + kNul + kNul + "TYPE    " + kNul, kNul + "attached" + kNul},
        LineCase{"   \n   ", 4096, 0, "   ", "   "},
        LineCase{"crlf\r\nnext", 4096, 0, "crlf\r", "next"},
        LineCase{"abcdefgh\nrest", 4, 0, "abc", "rest"}, LineCase{"abc\nrest", 4, 0, "abc", "rest"},
        LineCase{"abc\nrest", 2, 0, "a", "rest"},
        LineCase{std::string(5000, 'L') + "\ntail", 4096, 0, std::string(4095, 'L'), "tail"},
        LineCase{"abc\nrest", 1, -1, "", "abc\nrest"},
        LineCase{"abc\nrest", 0, -1, "", "abc\nrest"}, LineCase{"", 4096, -1, "", ""}));

TEST_F(HacoreMsgTest, FirstLineOfAMissingFileOrWithBadArgumentsFails) {
    char buffer[16];
    EXPECT_EQ(FileRemoveFirstLine("/tmp/ha/none", buffer, sizeof(buffer)), -1);
    EXPECT_FALSE(node().Exists("/tmp/ha/none"));
    node().WriteFile("/tmp/ha/received", "a\nb");
    EXPECT_EQ(FileRemoveFirstLine(nullptr, buffer, sizeof(buffer)), -1);
    EXPECT_EQ(FileRemoveFirstLine("/tmp/ha/received", nullptr, 16), -1);
    EXPECT_EQ(node().ReadFile("/tmp/ha/received"), "a\nb");
    // Two calls take two lines.
    ASSERT_EQ(FileRemoveFirstLine("/tmp/ha/received", buffer, sizeof(buffer)), 0);
    EXPECT_STREQ(buffer, "a");
    ASSERT_EQ(FileRemoveFirstLine("/tmp/ha/received", buffer, sizeof(buffer)), 0);
    EXPECT_STREQ(buffer, "b");
    // The second call took "b", which had no line feed, and left an empty file; -1 therefore also
    // tells a caller that no line is left.
    EXPECT_EQ(FileRemoveFirstLine("/tmp/ha/received", buffer, sizeof(buffer)), -1);
    EXPECT_TRUE(node().Exists("/tmp/ha/received"));
}

TEST_F(HacoreMsgTest, AReceivedMessageSplitsIntoFrameAndAttachment) {
    AddPeer();
    std::string frame("INFOREQ d", 9);
    node().WriteFile("/tmp/ha/info_node.local", "{\"NODE_SN\": \"1\"}\n");
    ASSERT_EQ(SendAisMsg(frame.data(), 9, "/tmp/ha/info_node.local"), 0);
    std::vector<std::string> messages = Messages();
    ASSERT_EQ(messages.size(), 1u);
    // On the peer, with the peer's root.
    peer().Activate();
    std::string path = "/.platform/inbox/" + messages[0];
    char buffer[4096];
    ASSERT_EQ(FileRemoveFirstLine(path.c_str(), buffer, sizeof(buffer)), 0);
    EXPECT_EQ(std::string(buffer), frame);
    // Only the line feed that SendAisMsg put after the frame is gone; the attachment keeps its
    // own.
    EXPECT_EQ(peer().ReadFile(path), "{\"NODE_SN\": \"1\"}\n");
    node().Activate();
}

}  // namespace
