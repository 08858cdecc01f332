// Test support for the peer's messages: expected buffers built from a message's layout, compared
// byte by byte with EXPECT_BYTES, and the fixture PeerSendTest that reads what arrived in the
// peer's inbox and what the library logged.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "node_root.h"
#include "records_support.h"

namespace quelha_test {

inline std::string Blanks(size_t n) {
    return std::string(n, ' ');
}
inline std::string Zeros(size_t n) {
    return std::string(n, '\0');
}
// Writes bytes at an offset of the expected buffer (the buffer keeps its size).
inline void Put(std::string& buffer, size_t offset, const std::string& bytes) {
    ASSERT_LE(offset + bytes.size(), buffer.size());
    buffer.replace(offset, bytes.size(), bytes);
}
// A text written with its terminator.
inline std::string Terminated(const std::string& text) {
    return text + std::string(1, '\0');
}
// A blank-filled command frame with "STRUCT  " and the tag.
inline std::string Frame(size_t size, const std::string& tag) {
    std::string frame = Blanks(size);
    Put(frame, 0, "STRUCT  ");
    Put(frame, 8, tag);
    return frame;
}
// A text of n characters that differ along the text, so that a cut in the wrong place shows.
inline std::string LongText(size_t n) {
    std::string text;
    for (size_t i = 0; i < n; ++i) {
        text.push_back(static_cast<char>('a' + i % 26));
    }
    return text;
}

// Names the first differing byte, for readable failures.
inline std::string FirstDifference(const std::string& actual, const std::string& expected) {
    if (actual.size() != expected.size()) {
        return "size " + std::to_string(actual.size()) + " instead of " +
               std::to_string(expected.size());
    }
    for (size_t i = 0; i < actual.size(); ++i) {
        if (actual[i] != expected[i]) {
            return "byte " + std::to_string(i) + " is " +
                   std::to_string(static_cast<unsigned char>(actual[i])) + " instead of " +
                   std::to_string(static_cast<unsigned char>(expected[i]));
        }
    }
    return "equal";
}

#define EXPECT_BYTES(actual, expected) \
    EXPECT_TRUE((actual) == (expected)) << quelha_test::FirstDifference((actual), (expected))

// The tag of a message frame (bytes 8 to 15), empty for a shorter text.
inline std::string FrameTag(const std::string& message) {
    return message.size() >= 16 ? message.substr(8, 8) : std::string();
}

class PeerSendTest : public NodeRootTest {
  protected:
    // The unit whose log lines LoggedText looks at; a suite sets it in its SetUp.
    std::string logUnit;

    // Message files in the peer's inbox (no companions, no temporary files), sorted.
    std::vector<std::string> Messages() { return peer().InboxMessages(); }
    // The content of the single message in the peer's inbox.
    std::string SingleMessage() {
        std::vector<std::string> messages = Messages();
        EXPECT_EQ(messages.size(), 1u);
        if (messages.size() != 1) {
            return std::string();
        }
        return peer().ReadFile("/.platform/inbox/" + messages[0]);
    }
    // The messages in the peer's inbox and their tags, in the order they were sent.
    std::vector<std::string> SentMessages() {
        std::vector<std::string> messages;
        for (const std::string& name : Messages()) {
            messages.push_back(peer().ReadFile("/.platform/inbox/" + name));
        }
        return messages;
    }
    std::vector<std::string> SentTags() {
        std::vector<std::string> tags;
        for (const std::string& message : SentMessages()) {
            tags.push_back(FrameTag(message));
        }
        return tags;
    }
    // Texts of the log lines of one level and unit, without the "[HA-LEVEL] unit:line: " prefix.
    std::vector<std::string> Logged(const std::string& level, const std::string& unit) {
        return quelha_test::LogMessages(node(), level, unit);
    }
    // Whether the library logged exactly this text at the level in the suite's unit.
    bool LoggedText(const std::string& level, const std::string& text) {
        const std::vector<std::string> lines = Logged(level, logUnit);
        return std::find(lines.begin(), lines.end(), text) != lines.end();
    }
    // Log lines written by the library (any level and unit).
    size_t LibraryLogLines() {
        size_t n = 0;
        for (const std::string& line : node().LogLines()) {
            if (line.compare(0, 4, "[HA-") == 0) {
                ++n;
            }
        }
        return n;
    }
};

}  // namespace quelha_test
