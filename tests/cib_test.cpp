// The files of the five info sets of both nodes and their reader (unit "cib").
#include <gtest/gtest.h>

#include <string>

#include <quelha/cib.h>

#include "node_root.h"
#include "pair_support.h"

using quelha_test::NodeTest;

namespace {

TEST_F(NodeTest, FilesOfTheFiveInfoSets) {
    struct Case {
        HA_INFOSET_TYPE type;
        const char* local;
        const char* remote;
    };
    const Case cases[] = {
        {HA_INFOSET_IF, "/tmp/ha/info_if.local", "/tmp/ha/info_if.remote"},
        {HA_INFOSET_HD, "/tmp/ha/info_hd.local", "/tmp/ha/info_hd.remote"},
        {HA_INFOSET_MD, "/tmp/ha/info_md.local", "/tmp/ha/info_md.remote"},
        {HA_INFOSET_NODE, "/tmp/ha/info_node.local", "/tmp/ha/info_node.remote"},
        {HA_INFOSET_SPACE, "/tmp/ha/info_space.local", "/tmp/ha/info_space.remote"},
    };
    SetPair();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.local);
        EXPECT_STREQ(c.local, CibInfosetFile(c.type, true));
        EXPECT_STREQ(c.remote, CibInfosetFile(c.type, false));
        node().WriteFile(c.local, "{\"side\": \"local\"}");
        node().WriteFile(c.remote, "{\"side\": \"remote\"}");
        Json::Value value;
        std::string path;
        ASSERT_EQ(CIB_INFOSET_READ, CibInfosetRead(c.type, HA_NODE_HOST1, value, path));
        EXPECT_EQ(c.remote, path);
        EXPECT_EQ("remote", value["side"].asString());
        ASSERT_EQ(CIB_INFOSET_READ, CibInfosetRead(c.type, HA_NODE_HOST0, value, path));
        EXPECT_EQ(c.local, path);
        EXPECT_EQ("local", value["side"].asString());
        node().Remove(c.local);
        EXPECT_EQ(CIB_INFOSET_MISSING, CibInfosetRead(c.type, HA_NODE_LOCAL, value, path));
        EXPECT_TRUE(value.isNull());
        node().WriteFile(c.remote, "{");
        EXPECT_EQ(CIB_INFOSET_BROKEN, CibInfosetRead(c.type, HA_NODE_REMOTE, value, path));
        EXPECT_TRUE(value.isNull());
    }
    EXPECT_TRUE(node().LogLines().empty());
}

}  // namespace
