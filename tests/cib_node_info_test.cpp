// The reader of the node info set of either node (unit "cib_node_info").
#include <gtest/gtest.h>

#include <string>

#include <quelha/cib_node_info.h>

#include "log_support.h"
#include "node_root.h"
#include "pair_support.h"

using quelha_test::LogIs;
using quelha_test::NodeTest;

namespace {

TEST_F(NodeTest, NodeInfoMissingIsNullWithoutLog) {
    SetPair();
    EXPECT_TRUE(GetCibNodeInfo(HA_NODE_HOST0).isNull());
    EXPECT_TRUE(GetCibNodeInfo(HA_NODE_REMOTE).isNull());
    EXPECT_TRUE(node().LogLines().empty());
}

TEST_F(NodeTest, NodeInfoFileOfEachNodeType) {
    SetPair();
    WriteInfo(kInfoLocal, NodeInfo("SN-A"));
    WriteInfo(kInfoRemote, NodeInfo("SN-B"));
    struct Case {
        int type;
        const char* sn;
    };
    const Case cases[] = {
        {HA_NODE_LOCAL, "SN-A"}, {HA_NODE_REMOTE, "SN-B"}, {HA_NODE_HOST0, "SN-A"},
        {HA_NODE_HOST1, "SN-B"}, {HA_NODE_NONE, "SN-B"},   {7, "SN-B"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        Json::Value info = GetCibNodeInfo(c.type);
        ASSERT_TRUE(info.isObject());
        EXPECT_EQ(c.sn, info["NODE_SN"].asString());
    }
    EXPECT_EQ(NodeInfo("SN-A"), GetCibNodeInfo(HA_NODE_LOCAL));
    EXPECT_FALSE(HasError());
}

TEST_F(NodeTest, NodeInfoOfAnUnresolvedMemberIsThePeersCopy) {
    SetPair();
    WriteConf("host1=beta\n");
    WriteInfo(kInfoLocal, NodeInfo("SN-A"));
    WriteInfo(kInfoRemote, NodeInfo("SN-B"));
    EXPECT_EQ("SN-B", GetCibNodeInfo(HA_NODE_HOST0)["NODE_SN"].asString());
    EXPECT_TRUE(node().LogContains("Failed to get hostname"));
}

TEST_F(NodeTest, NodeInfoAllowsComments) {
    node().WriteFile(kInfoLocal,
                     "// written by the node\n{\"NODE_SN\": \"SN-A\", /* units */ \"NODE_FAN\": "
                     "\"status_normal\"}\n");
    Json::Value info = GetCibNodeInfo(HA_NODE_LOCAL);
    ASSERT_TRUE(info.isObject());
    EXPECT_EQ("SN-A", info["NODE_SN"].asString());
    EXPECT_EQ("status_normal", info["NODE_FAN"].asString());
    EXPECT_FALSE(HasError());
}

TEST_F(NodeTest, NodeInfoThatCannotBeRead) {
    struct Case {
        const char* what;
        std::string content;
    };
    const Case cases[] = {
        {"empty file", ""},
        {"cut short", "{\"NODE_SN\": \"SN-A\""},
        {"not JSON", "NODE_SN=SN-A\n"},
        {"an array", "[1, 2]"},
        {"a text", "\"SN-A\""},
        {"deep nesting", std::string(100000, '[') + std::string(100000, ']')},
        {"a NUL byte", std::string("{\0}", 3)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        node().WriteFile(kInfoRemote, c.content);
        node().ClearLog();
        EXPECT_TRUE(GetCibNodeInfo(HA_NODE_REMOTE).isNull());
        EXPECT_TRUE(LogIs(node(), {"[HA-ERROR] cib_node_info: Failed to read node info json: "
                                   "/tmp/ha/info_node.remote"}));
    }
}

TEST_F(NodeTest, NodeInfoThatIsAFolder) {
    node().MakeDir(kInfoLocal);
    EXPECT_TRUE(GetCibNodeInfo(HA_NODE_LOCAL).isNull());
    EXPECT_TRUE(node().LogContains("Failed to read node info json: /tmp/ha/info_node.local"));
}

}  // namespace
