// Temporary names of the platform core library.
#include <gtest/gtest.h>

#include <string.h>
#include <sys/stat.h>

#include <set>
#include <string>

#include <quelplatform/qlibc.h>

#include "node_root.h"

namespace {

using quelha_test::NodeRootTest;

TEST_F(NodeRootTest, TemporaryNamesAreFreshFilesBesideThePath) {
    node().MakeDir("/var/lib/ha");
    std::set<std::string> names;
    for (int i = 0; i < 20; ++i) {
        char buffer[4096];
        ASSERT_EQ(0, QLIBCFileITmpName("/var/lib/ha//space_info", buffer, sizeof(buffer)));
        const std::string name = buffer;
        EXPECT_EQ(0u, name.find("/var/lib/ha//space_info.tmp.")) << name;
        EXPECT_EQ(strlen("/var/lib/ha//space_info.tmp.") + 6, name.size());
        struct stat st;
        ASSERT_EQ(0, stat(node().Path(name).c_str(), &st)) << name;
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(0600u, st.st_mode & 0777);
        EXPECT_EQ(0, st.st_size);
        names.insert(name);
    }
    EXPECT_EQ(20u, names.size());
}

TEST_F(NodeRootTest, TemporaryNameFailures) {
    char buffer[64];
    // No folder to make it in.
    EXPECT_EQ(-1, QLIBCFileITmpName("/var/lib/none/space_info", buffer, sizeof(buffer)));
    EXPECT_EQ(QLIBC_ERR_FILE, QLIBCErrGet());
    node().MakeDir("/var/lib/ha");
    // The name would not fit: refused before anything is made.
    EXPECT_EQ(-1, QLIBCFileITmpName("/var/lib/ha/space_info", buffer, 30));
    EXPECT_EQ(QLIBC_ERR_INVALID, QLIBCErrGet());
    // Nothing was made beside the path (the fixture's own folder "sync" is all there is).
    for (const std::string& entry : node().Entries("/var/lib/ha")) {
        EXPECT_EQ(std::string::npos, entry.find("space_info")) << entry;
    }
    EXPECT_EQ(-1, QLIBCFileITmpName("relative", buffer, sizeof(buffer)));
    EXPECT_EQ(-1, QLIBCFileITmpName("/var/lib/ha/", buffer, sizeof(buffer)));
    EXPECT_EQ(-1, QLIBCFileITmpName(nullptr, buffer, sizeof(buffer)));
    EXPECT_EQ(-1, QLIBCFileITmpName("/var/lib/ha/x", nullptr, 10));
}

}  // namespace
