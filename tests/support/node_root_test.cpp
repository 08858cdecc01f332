// The test fixture itself: a link to a host program under the root must never let a test write
// into the host's file.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include <quelplatform/quelenv.h>

#include "node_root.h"

namespace {

class NodeRootFixtureTest : public quelha_test::NodeRootTest {};

TEST_F(NodeRootFixtureTest, WritingOverALinkedHostToolReplacesTheLinkOnly) {
    std::string hostFile = "/tmp/quelha-host-tool-XXXXXX";
    int fd = mkstemp(&hostFile[0]);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(7, write(fd, "#host!\n", 7));
    close(fd);

    node().LinkHostTool("/bin/tool", hostFile);
    node().InstallFakeTool("/bin/tool", "exit 3");
    node().WriteFile("/bin/other", "x");
    node().LinkHostTool("/bin/other", hostFile);
    node().WriteFile("/bin/other", "overwritten");

    std::string host;
    ASSERT_TRUE(quelenv::ReadFile(hostFile, host));
    EXPECT_EQ("#host!\n", host);
    struct stat st;
    ASSERT_EQ(0, lstat(node().Path("/bin/tool").c_str(), &st));
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ("overwritten", node().ReadFile("/bin/other"));
    unlink(hostFile.c_str());
}

}  // namespace
