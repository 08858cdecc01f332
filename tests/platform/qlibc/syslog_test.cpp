// The system log of the platform core library: the stand-in's ".platform/syslog.log".
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <quelplatform/qlibc.h>

#include "node_root.h"
#include "records_support.h"

namespace {

using quelha_test::NodeRootTest;

// Each test logs through QLIBCSyslog and reads the whole log back as lines, so both the wording
// and the number of records are checked.
const char kSyslog[] = "/.platform/syslog.log";

TEST_F(NodeRootTest, SyslogAppendsOneLineAMessage) {
    QLIBCSyslog(3, "%s:%d Failed to get %s", "ha_space", 12, "devType");
    QLIBCSyslog(4, "plain");
    EXPECT_EQ(quelha_test::TextLines(node().ReadFile(kSyslog)),
              (std::vector<std::string>{"3 ha_space:12 Failed to get devType", "4 plain"}));
}

TEST_F(NodeRootTest, SyslogKeepsAMessageOnItsLine) {
    QLIBCSyslog(3, "key %s", "a\nb\rc");
    // The 5000 characters come back as 2047, not counting the "3 " put before them.
    QLIBCSyslog(3, "%s", std::string(5000, 'x').c_str());
    // A null format adds no line, hence two lines after three calls.
    QLIBCSyslog(3, nullptr);
    std::vector<std::string> lines = quelha_test::TextLines(node().ReadFile(kSyslog));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "3 key a b c");
    EXPECT_EQ(lines[1], "3 " + std::string(2047, 'x'));
}

}  // namespace
