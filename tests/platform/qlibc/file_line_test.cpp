// Line files of the platform's C library: the first line holding the match replaced or removed,
// the file written whole; and the system settings of "/etc/quelinfo.conf".
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <quelplatform/qlibc.h>

#include "node_root.h"

namespace {

// Checks the replacing and removing of one line in a file, and the setting of a key in the system
// settings. Each case writes a file under the node root, makes the call and compares both the
// result and the whole file afterwards. A result of 1 means a line was changed, 0 that nothing
// matched and -1 that the call was refused or failed.
class FileLineTest : public quelha_test::NodeRootTest {};

// One row of the table. A null line asks for the match to be removed, any other text replaces the
// whole line that holds it.
struct LineCase {
    const char* name;
    const char* before;
    const char* match;
    const char* line;
    int result;
    const char* after;
};

TEST_F(FileLineTest, Table) {
    const std::vector<LineCase> cases = {
        {"removes the first match", "a\nx poweroff 1\nb\nx poweroff 2\n", "poweroff", nullptr, 1,
         "a\nb\nx poweroff 2\n"},
        {"replaces", "a\nkey=1\n", "key=", "key=2", 1, "a\nkey=2\n"},
        {"last line without its end", "a\nzz", "zz", nullptr, 1, "a\n"},
        {"no match", "a\nb\n", "c", nullptr, 0, "a\nb\n"},
        {"empty file", "", "c", nullptr, 0, ""},
        {"match inside a line", "0 1 * * * /usr/bin/x --flag\n", "/usr/bin/x", nullptr, 1, ""},
    };
    for (const LineCase& c : cases) {
        SCOPED_TRACE(c.name);
        node().WriteFile("/etc/crontab", c.before);
        // The match may stand anywhere in a line, but the whole line is affected: "/usr/bin/x"
        // takes the complete crontab entry with it.
        EXPECT_EQ(c.result, QLIBCFileSetLine("/etc/crontab", c.match, c.line, 0));
        EXPECT_EQ(c.after, node().ReadFile("/etc/crontab"));
    }
}

TEST_F(FileLineTest, RefusedArguments) {
    node().WriteFile("/etc/crontab", "a\n");
    EXPECT_EQ(-1, QLIBCFileSetLine(nullptr, "a", nullptr, 0));
    EXPECT_EQ(-1, QLIBCFileSetLine("etc/crontab", "a", nullptr, 0));
    // An empty text would be found in every line, so it is refused, not taken as a match for the
    // first.
    EXPECT_EQ(-1, QLIBCFileSetLine("/etc/crontab", "", nullptr, 0));
    EXPECT_EQ(-1, QLIBCFileSetLine("/etc/crontab", nullptr, nullptr, 0));
    // A line feed inside the replacement would turn one line into two.
    EXPECT_EQ(-1, QLIBCFileSetLine("/etc/crontab", "a", "b\nc", 0));
    EXPECT_EQ(-1, QLIBCFileSetLine("/etc/crontab", "a", nullptr, 1));
    EXPECT_EQ(QLIBC_ERR_INVALID, QLIBCErrGet());
    EXPECT_EQ("a\n", node().ReadFile("/etc/crontab"));
    // A missing file counts as no match and gives 0, whereas the folder below is an error.
    EXPECT_EQ(0, QLIBCFileSetLine("/etc/missing", "a", nullptr, 0));
    node().MakeDir("/etc/folder");
    EXPECT_EQ(-1, QLIBCFileSetLine("/etc/folder", "a", nullptr, 0));
    EXPECT_EQ(QLIBC_ERR_FILE, QLIBCErrGet());
}

TEST_F(FileLineTest, SystemSettings) {
    node().WriteFile("/etc/quelinfo.conf", "a=1\nsupport_net_topology=yes\n");
    EXPECT_EQ(0, QLIBCINFOSetKeyValue("support_net_topology", "no"));
    EXPECT_EQ("a=1\nsupport_net_topology=no\n", node().ReadFile("/etc/quelinfo.conf"));
    // A line feed in the key would split the entry over two lines of the settings file.
    EXPECT_EQ(-1, QLIBCINFOSetKeyValue("bad\nkey", "no"));
    EXPECT_EQ(-1, QLIBCINFOSetKeyValue(nullptr, "no"));
    EXPECT_EQ(QLIBC_ERR_INVALID, QLIBCErrGet());
}

}  // namespace
