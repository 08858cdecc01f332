// The files of the five info sets of both nodes, their reader, writer and sender, and the CIB
// access through Pacemaker's real command-line tools on a CIB file of the node (unit "cib").
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include <quelha/cib.h>
#include <quelplatform/hacore.h>
#include <quelplatform/quelenv.h>

#include "internal/cib_internal.h"
#include "log_support.h"
#include "node_root.h"
#include "pacemaker_support.h"
#include "pair_support.h"

using quelha_test::LogIs;
using quelha_test::NodeTest;

namespace {

// Tests the layer that the info set units share: finding, reading, writing and sending the set
// files, and reaching the CIB through Pacemaker's programs. CibToolTest runs the real tools on a
// CIB file, which shows what they print and how they exit; the NodeTest cases put scripts at the
// same paths to produce output and exit codes on demand. Both leave a record of the calls, so the
// exact arguments can be compared. The functions do not agree on their results: attribute calls
// give 0 for success, while CibResourceParamSet and HAInfosetSend give 1.
const std::string kCrmAttribute = "/var/packages/Pairvault/target/usr/bin/crm_attribute";
const std::string kCrmResource = "/var/packages/Pairvault/target/usr/bin/crm_resource";
const std::string kCibadmin = "/var/packages/Pairvault/target/usr/bin/cibadmin";

using Calls = std::vector<std::vector<std::string>>;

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
        // Both variables are reused by the later reads, so the null checks below also prove that a
        // failed read discards the value left by the one before.
        Json::Value value;
        std::string path;
        // This node is host0, so host1 must lead to the remote file. The path is handed back as
        // well, which lets a caller name the file in its own message.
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
    // The reader reports missing and broken files only through its result. Logging is left to the
    // callers, which treat the two differently.
    EXPECT_TRUE(node().LogLines().empty());
}

// ---- Node attributes ------------------------------------------------------------------------

class CibToolTest : public NodeTest {
  protected:
    // The tools can be installed only once the node exists. The CIB is created anew for each test
    // and knows just alpha and beta, so any other name serves as an unknown node.
    void SetUp() override {
        NodeTest::SetUp();
        SetPair();
        quelha_test::InstallRealPacemakerTools(node());
        quelha_test::MakeCib(node(), {"alpha", "beta"});
    }
};

// Debian's crm_attribute says "not in the CIB" with its own exit status (CRM_EX_NOSUCH, 105)
// and no output line, for a missing attribute and for an unknown node alike.
TEST_F(CibToolTest, DebiansToolEndsWith105ForAMissingAttribute) {
    std::string out;
    // The program is run directly here, not through the unit, to pin down the behaviour that
    // CibNodeAttrGet builds on: exit status 105 without output is what it turns into -2.
    EXPECT_EQ(105, quelha_test::RunProgram({quelha_test::kHostCrmAttribute, "--type", "nodes",
                                            "--node", "alpha", "--name", "service", "--query"},
                                           &out));
    EXPECT_EQ("", out);
    EXPECT_EQ(105, quelha_test::RunProgram({quelha_test::kHostCrmAttribute, "--type", "nodes",
                                            "--node", "gamma", "--name", "service", "--query"},
                                           &out));
    EXPECT_EQ("", out);
}

TEST_F(CibToolTest, NodeAttributeSetGetDeleteRoundTrip) {
    // The buffer starts with text so that the empty string afterwards proves it was cleared. A
    // result of -2 means the attribute is not set, as opposed to -1 for a failure.
    char value[64] = "previous";
    EXPECT_EQ(-2, CibNodeAttrGet("alpha", "service", value, sizeof(value)));
    EXPECT_STREQ("", value);
    EXPECT_EQ(0, CibNodeAttrSet("alpha", "service", "stopped"));
    // The blanks check that the value travels as one argument; a command line split by a shell
    // would break it into three.
    EXPECT_EQ(0, CibNodeAttrSet("beta", "BEGIN_TIME", "1700000000 with blanks"));
    EXPECT_EQ(0, CibNodeAttrGet("alpha", "service", value, sizeof(value)));
    EXPECT_STREQ("stopped", value);
    EXPECT_EQ(0, CibNodeAttrGet("beta", "BEGIN_TIME", value, sizeof(value)));
    EXPECT_STREQ("1700000000 with blanks", value);
    // The attribute of one node is not the other's.
    EXPECT_EQ(-2, CibNodeAttrGet("beta", "service", value, sizeof(value)));
    EXPECT_EQ(0, CibNodeAttrDel("alpha", "service"));
    // The buffer still holds text from the other node's query or is empty by now, so it is filled
    // again before its clearing is checked.
    strcpy(value, "previous");
    EXPECT_EQ(-2, CibNodeAttrGet("alpha", "service", value, sizeof(value)));
    EXPECT_STREQ("", value);
    // Deleting what is not there is no failure of the tool.
    EXPECT_EQ(0, CibNodeAttrDel("alpha", "service"));
    EXPECT_TRUE(LogIs(node(), {}));

    // Nine operations give nine calls, so each one starts the tool exactly once, without a query
    // before an update or a delete. The options are always spelled out in this order, and the
    // value is the last argument.
    const Calls expected = {
        {kCrmAttribute, "--type", "nodes", "--node", "alpha", "--name", "service", "--query"},
        {kCrmAttribute, "--type", "nodes", "--node", "alpha", "--name", "service", "--update",
         "stopped"},
        {kCrmAttribute, "--type", "nodes", "--node", "beta", "--name", "BEGIN_TIME", "--update",
         "1700000000 with blanks"},
        {kCrmAttribute, "--type", "nodes", "--node", "alpha", "--name", "service", "--query"},
        {kCrmAttribute, "--type", "nodes", "--node", "beta", "--name", "BEGIN_TIME", "--query"},
        {kCrmAttribute, "--type", "nodes", "--node", "beta", "--name", "service", "--query"},
        {kCrmAttribute, "--type", "nodes", "--node", "alpha", "--name", "service", "--delete"},
        {kCrmAttribute, "--type", "nodes", "--node", "alpha", "--name", "service", "--query"},
        {kCrmAttribute, "--type", "nodes", "--node", "alpha", "--name", "service", "--delete"},
    };
    EXPECT_EQ(expected, node().Calls());
}

TEST_F(CibToolTest, NodeAttributeEdgesWithTheRealTool) {
    // A value longer than the buffer: size-1 characters and a NUL.
    ASSERT_EQ(0, CibNodeAttrSet("alpha", "service", "stopped"));
    char small[5];
    memset(small, 'x', sizeof(small));
    EXPECT_EQ(0, CibNodeAttrGet("alpha", "service", small, sizeof(small)));
    // The buffer takes four characters and the NUL, so "stopped" is cut to "stop" and the result
    // is still 0. CibResourceParamGet behaves differently and refuses a value that does not fit.
    EXPECT_STREQ("stop", small);
    // An empty value ("value=" from this tool): 0, the buffer as it was.
    ASSERT_EQ(0, CibNodeAttrSet("alpha", "service", ""));
    // A caller cannot tell an empty value from a stored one by the result, which is 0 both times.
    // It has to prepare the buffer beforehand with whatever an empty value should mean.
    char value[16] = "kept";
    EXPECT_EQ(0, CibNodeAttrGet("alpha", "service", value, sizeof(value)));
    EXPECT_STREQ("kept", value);
    // An unknown node: the tool's own missing status, so not set.
    EXPECT_EQ(-2, CibNodeAttrGet("gamma", "service", value, sizeof(value)));
    EXPECT_STREQ("", value);
    // Setting on an unknown node gives the tool's status unchanged.
    EXPECT_EQ(105, CibNodeAttrSet("gamma", "service", "stopped"));
    // A name that looks like an option stays the value of "--node".
    EXPECT_EQ(-2, CibNodeAttrGet("--delete", "service", value, sizeof(value)));
    EXPECT_EQ(0, CibNodeAttrGet("alpha", "service", value, sizeof(value)));
    EXPECT_TRUE(LogIs(node(), {}));
}

TEST_F(NodeTest, NodeAttributeGetReadsTheToolsLineAndItsEnd) {
    struct Case {
        const char* output;  // printed by the tool
        int exit;            // its exit status
        int result;
        const char* buffer;  // afterwards; the buffer starts as "before"
        std::vector<std::string> log;
    };
    // The value runs from the first "value=" to the end of the line, so "a value=b" stays whole,
    // and a value of blanks counts as empty. "(null)" or no output at all means not set, with exit
    // 0 or 105 alike. Other text without a value is a parsing error even with 105, and a real
    // value with a nonzero exit is rejected. The logged code is the raw wait status, which holds
    // the exit status in its second byte: 105 is 0x69 and appears as 0x6900.
    const Case cases[] = {
        {"scope=nodes  name=service value=stopped\n", 0, 0, "stopped", {}},
        {"scope=nodes  name=service value=a value=b\n", 0, 0, "a value=b", {}},
        {"scope=nodes  name=service value=last", 0, 0, "last", {}},
        {"scope=nodes  name=service value= \n", 0, 0, "before", {}},
        {"scope=nodes  name=service value=\n", 0, 0, "before", {}},
        {"scope=nodes  name=service value=(null)\n", 0, -2, "", {}},
        {"scope=nodes  name=service value=(null)\n", 105, -2, "", {}},
        {"", 0, -2, "", {}},
        {"", 105, -2, "", {}},
        {"garbage\n", 0, -1, "", {"[HA-ERROR] cib: CIB parsing error"}},
        {"\n", 105, -1, "", {"[HA-ERROR] cib: CIB parsing error"}},
        {"scope=nodes  name=service value=stopped\n",
         1,
         -1,
         "",
         {"[HA-ERROR] cib: crm_attribute failed with exit code 0x100"}},
        {"scope=nodes  name=service value=stopped\n",
         105,
         -1,
         "",
         {"[HA-ERROR] cib: crm_attribute failed with exit code 0x6900"}},
        {"", 1, -1, "", {"[HA-ERROR] cib: crm_attribute failed with exit code 0x100"}},
        {"", 64, -1, "", {"[HA-ERROR] cib: crm_attribute failed with exit code 0x4000"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.output) + " exit " + std::to_string(c.exit));
        node().ClearLog();
        // The script prints this file instead of a text built into it, so newlines and missing
        // line ends reach the reader unchanged.
        node().WriteFile("/.platform/attr-output", c.output);
        node().InstallFakeTool(kCrmAttribute, "cat \"$QUELHA_ROOT/.platform/attr-output\"; exit " +
                                                  std::to_string(c.exit));
        char buffer[32] = "before";
        EXPECT_EQ(c.result, CibNodeAttrGet("alpha", "service", buffer, sizeof(buffer)));
        EXPECT_STREQ(c.buffer, buffer);
        EXPECT_TRUE(LogIs(node(), c.log));
    }
}

TEST_F(NodeTest, NodeAttributeArgumentsAndAMissingTool) {
    char buffer[16] = "before";
    // An empty node name is not treated as an error: the result is 0, the buffer is left alone and
    // only a debug line is written. A null name below gives -1 and clears the buffer.
    EXPECT_EQ(0, CibNodeAttrGet("", "service", buffer, sizeof(buffer)));
    EXPECT_STREQ("before", buffer);
    EXPECT_TRUE(LogIs(node(), {"[HA-DEBUG] cib: empty node"}));
    node().ClearLog();
    EXPECT_EQ(-1, CibNodeAttrGet(nullptr, "service", buffer, sizeof(buffer)));
    EXPECT_STREQ("", buffer);
    strcpy(buffer, "before");
    EXPECT_EQ(-1, CibNodeAttrGet("alpha", nullptr, buffer, sizeof(buffer)));
    EXPECT_STREQ("", buffer);
    EXPECT_EQ(-1, CibNodeAttrGet("alpha", "service", nullptr, 16));
    strcpy(buffer, "before");
    // With a size of 0 there is no room even for a NUL, so this is the one refusal with a usable
    // pointer that must leave the buffer untouched.
    EXPECT_EQ(-1, CibNodeAttrGet("alpha", "service", buffer, 0));
    EXPECT_STREQ("before", buffer);
    EXPECT_EQ(-1, CibNodeAttrSet(nullptr, "service", "stopped"));
    EXPECT_EQ(-1, CibNodeAttrSet("alpha", nullptr, "stopped"));
    EXPECT_EQ(-1, CibNodeAttrSet("alpha", "service", nullptr));
    EXPECT_EQ(-1, CibNodeAttrDel(nullptr, "service"));
    EXPECT_EQ(-1, CibNodeAttrDel("alpha", nullptr));
    // Four queries, three updates and two deletes were refused, one line for each. The empty call
    // list shows that the arguments are checked before a tool is started.
    EXPECT_TRUE(LogIs(node(), std::vector<std::string>(9, "[HA-ERROR] cib: Invalid argument")));
    EXPECT_TRUE(node().Calls().empty());

    // No tool at the package's path.
    node().ClearLog();
    strcpy(buffer, "before");
    EXPECT_EQ(-1, CibNodeAttrGet("alpha", "service", buffer, sizeof(buffer)));
    EXPECT_STREQ("", buffer);
    EXPECT_EQ(-1, CibNodeAttrSet("alpha", "service", "stopped"));
    EXPECT_EQ(-1, CibNodeAttrDel("alpha", "service"));
    // All three calls fail, but together they leave a single line, so a caller of these functions
    // has to go by the result and not by the log.
    EXPECT_TRUE(LogIs(node(), {"[HA-ERROR] cib: No such file or directory"}));
}

// ---- Resource parameters --------------------------------------------------------------------

TEST_F(CibToolTest, ResourceParameterRoundTrip) {
    ASSERT_EQ(0, quelha_test::CibCreate("resources", quelha_test::PingCloneXml("192.168.7.1")));
    char hosts[64] = "before";
    EXPECT_EQ(11, CibResourceParamGet("PING_SERVER_", "host_list", hosts, sizeof(hosts)));
    EXPECT_STREQ("192.168.7.1", hosts);
    // Setting a parameter gives 1 for success and 0 for failure, the reverse of CibNodeAttrSet.
    // The unknown resource further down shows the 0.
    EXPECT_EQ(1, CibResourceParamSet("PING_SERVER_", "host_list", "10.20.30.40"));
    EXPECT_EQ(11, CibResourceParamGet("PING_SERVER_", "host_list", hosts, sizeof(hosts)));
    EXPECT_STREQ("10.20.30.40", hosts);
    // A parameter the resource lacks: the tool succeeds and prints nothing.
    EXPECT_EQ(0, CibResourceParamGet("PING_SERVER_", "dampen", hosts, sizeof(hosts)));
    EXPECT_STREQ("", hosts);
    // A value that does not fit: the buffer as it was.
    char small[8] = "before";
    // The value needs 12 bytes with its NUL and the buffer has 8. Nothing is copied, since half an
    // address could be taken for a real one.
    EXPECT_EQ(-1, CibResourceParamGet("PING_SERVER_", "host_list", small, sizeof(small)));
    EXPECT_STREQ("before", small);
    // An unknown resource: the tools end with 105.
    strcpy(hosts, "before");
    EXPECT_EQ(-1, CibResourceParamGet("NOPE", "host_list", hosts, sizeof(hosts)));
    EXPECT_STREQ("before", hosts);
    EXPECT_EQ(0, CibResourceParamSet("NOPE", "host_list", "10.0.0.1"));
    // Both calls on the unknown resource end with exit status 105, but they log it differently:
    // the query shows the raw wait status 0x6900, the update the plain exit status 0x69.
    EXPECT_TRUE(LogIs(
        node(),
        {
            "[HA-INFO] cib: Get pacemaker resource PING_SERVER_ parameter host_list",
            "[HA-INFO] cib: Set/Update pacemaker resource PING_SERVER_ parameter host_list with "
            "value 10.20.30.40",
            "[HA-INFO] cib: Get pacemaker resource PING_SERVER_ parameter host_list",
            "[HA-INFO] cib: Get pacemaker resource PING_SERVER_ parameter dampen",
            "[HA-INFO] cib: Get pacemaker resource PING_SERVER_ parameter host_list",
            "[HA-ERROR] cib: Failed to copy parameter",
            "[HA-INFO] cib: Get pacemaker resource NOPE parameter host_list",
            "[HA-ERROR] cib: crm_resource failed with exit code 0x6900",
            "[HA-INFO] cib: Set/Update pacemaker resource NOPE parameter host_list with value "
            "10.0.0.1",
            "[HA-ERROR] cib: crm_resource failed with exit code 0x69",
        }));
    const Calls expected = {
        {kCrmResource, "--resource", "PING_SERVER_", "--get-parameter", "host_list"},
        {kCrmResource, "--resource", "PING_SERVER_", "--set-parameter", "host_list",
         "--parameter-value", "10.20.30.40"},
        {kCrmResource, "--resource", "PING_SERVER_", "--get-parameter", "host_list"},
        {kCrmResource, "--resource", "PING_SERVER_", "--get-parameter", "dampen"},
        {kCrmResource, "--resource", "PING_SERVER_", "--get-parameter", "host_list"},
        {kCrmResource, "--resource", "NOPE", "--get-parameter", "host_list"},
        {kCrmResource, "--resource", "NOPE", "--set-parameter", "host_list", "--parameter-value",
         "10.0.0.1"},
    };
    EXPECT_EQ(expected, node().Calls());
}

TEST_F(NodeTest, ResourceParameterGetStripsTheLineAndChecksTheExit) {
    struct Case {
        const char* output;
        int exit;
        int result;
        const char* buffer;
    };
    // Only the first line counts, and blanks, tabs and line ends are stripped from both sides
    // before the length is taken. A line of blanks therefore gives 0 and an empty buffer. With a
    // nonzero exit the printed address is discarded and the buffer keeps its old text.
    const Case cases[] = {
        {" \t192.168.1.1 \r\n", 0, 11, "192.168.1.1"},
        {"first\nsecond\n", 0, 5, "first"},
        {"   \n", 0, 0, ""},
        {"192.168.1.1\n", 1, -1, "before"},
        {"192.168.1.1\n", 105, -1, "before"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.output);
        node().WriteFile("/.platform/param-output", c.output);
        node().InstallFakeTool(kCrmResource, "cat \"$QUELHA_ROOT/.platform/param-output\"; exit " +
                                                 std::to_string(c.exit));
        char buffer[32] = "before";
        EXPECT_EQ(c.result, CibResourceParamGet("PING_SERVER_", "host_list", buffer, 32));
        EXPECT_STREQ(c.buffer, buffer);
    }
    // A tool killed by a signal.
    node().InstallFakeTool(kCrmResource, "echo 1.2.3.4; kill -9 $$");
    node().ClearLog();
    char buffer[32] = "before";
    EXPECT_EQ(-1, CibResourceParamGet("PING_SERVER_", "host_list", buffer, sizeof(buffer)));
    EXPECT_STREQ("before", buffer);
    EXPECT_TRUE(LogIs(node(), {"[HA-INFO] cib: Get pacemaker resource PING_SERVER_ parameter "
                               "host_list",
                               "[HA-ERROR] cib: crm_resource failed with exit code 0x9"}));
}

TEST_F(NodeTest, ResourceParameterArgumentsAndAMissingTool) {
    char buffer[16] = "before";
    EXPECT_EQ(-1, CibResourceParamGet(nullptr, "host_list", buffer, sizeof(buffer)));
    EXPECT_EQ(-1, CibResourceParamGet("PING_SERVER_", nullptr, buffer, sizeof(buffer)));
    EXPECT_EQ(-1, CibResourceParamGet("PING_SERVER_", "host_list", nullptr, 16));
    EXPECT_EQ(-1, CibResourceParamGet("PING_SERVER_", "host_list", buffer, 0));
    EXPECT_EQ(0, CibResourceParamSet(nullptr, "host_list", "x"));
    EXPECT_EQ(0, CibResourceParamSet("PING_SERVER_", nullptr, "x"));
    EXPECT_EQ(0, CibResourceParamSet("PING_SERVER_", "host_list", nullptr));
    EXPECT_STREQ("before", buffer);
    // Four refused queries and three refused updates, with no information line among them: the
    // arguments are checked before the request is logged.
    EXPECT_TRUE(LogIs(node(), std::vector<std::string>(7, "[HA-ERROR] cib: Invalid argument")));
    node().ClearLog();
    EXPECT_EQ(-1, CibResourceParamGet("PING_SERVER_", "host_list", buffer, sizeof(buffer)));
    EXPECT_EQ(0, CibResourceParamSet("PING_SERVER_", "host_list", "x"));
    EXPECT_STREQ("before", buffer);
    const std::vector<std::string> lines = node().LogLines();
    // Each of the two calls logs its request first and its failure second, so the errors stand at
    // positions 1 and 3. The query reports that the program could not be opened; the update
    // reports a status of -1, printed as the unsigned 0xFFFFFFFF. Only the stable parts of the
    // lines are compared.
    ASSERT_EQ(4u, lines.size());
    EXPECT_NE(std::string::npos, lines[1].find("[HA-ERROR] cib:"));
    EXPECT_NE(std::string::npos, lines[1].find("QLIBCPopenv failed [0x"));
    EXPECT_NE(std::string::npos, lines[3].find("crm_resource failed with exit code 0xFFFFFFFF"));
}

// ---- Ping server ----------------------------------------------------------------------------

TEST_F(CibToolTest, PingServerCheck) {
    struct Case {
        const char* name;
        const char* hostList;     // nullptr: no ping resource in the CIB
        bool running;             // PING_SERVER runs on alpha in the cluster manager's view
        const char* alphaStatus;  // alpha's "ping_server" in the CIB status, nullptr: none
        const char* betaStatus;
        int result;
        bool queried;  // cibadmin was run
    };
    const Case cases[] = {
        {"no ping resource", nullptr, true, "0", nullptr, 1, false},
        {"no ping server", "127.0.0.1", true, "0", nullptr, 1, false},
        {"clone not running here", "192.168.7.1", false, "0", nullptr, 1, false},
        {"lost", "192.168.7.1", true, "0", nullptr, 0, true},
        {"seen", "192.168.7.1", true, "1", "0", 1, true},
        {"no attribute yet", "192.168.7.1", true, nullptr, nullptr, 1, true},
        {"only the peer lost it", "192.168.7.1", true, nullptr, "0", 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new CIB for each case removes the resource and the status entries that the previous
        // case created.
        quelha_test::MakeCib(node(), {"alpha", "beta"});
        if (c.hostList != nullptr) {
            ASSERT_EQ(0,
                      quelha_test::CibCreate("resources", quelha_test::PingCloneXml(c.hostList)));
        }
        if (c.alphaStatus != nullptr) {
            ASSERT_EQ(0, quelha_test::CibCreate(
                             "status", quelha_test::PingStatusXml("alpha", c.alphaStatus)));
        }
        if (c.betaStatus != nullptr) {
            ASSERT_EQ(0, quelha_test::CibCreate("status",
                                                quelha_test::PingStatusXml("beta", c.betaStatus)));
        }
        Json::Value resources(Json::arrayValue);
        if (c.running) {
            resources.append("PING_SERVER");
        }
        node().SetNodeField("local", "resources", resources);
        // The record is emptied after the preparation, so the counts and positions below cover
        // only what the check itself runs.
        node().WriteFile("/.platform/calls.log", "");
        node().ClearLog();
        EXPECT_EQ(c.result, CibCheckPingServer("alpha"));
        const Calls calls = node().Calls();
        // ASSERT stops the test here when nothing was called, because calls[0] would otherwise
        // read past the end.
        ASSERT_FALSE(calls.empty());
        EXPECT_EQ((std::vector<std::string>{kCrmResource, "--resource", "PING_SERVER_",
                                            "--get-parameter", "host_list"}),
                  calls[0]);
        if (c.queried) {
            ASSERT_EQ(2u, calls.size());
            // The node name is part of the entry's id and the value is part of the condition, so
            // the query matches only if alpha itself recorded "0". A missing entry and an entry of
            // "1" both give no match, hence the answer 1 for either.
            EXPECT_EQ((std::vector<std::string>{kCibadmin, "--query", "--local", "--xpath",
                                                "//nvpair[@id=\"status-alpha-ping_server\" and "
                                                "@name=\"ping_server\" and @value=\"0\"]"}),
                      calls[1]);
        } else {
            EXPECT_EQ(1u, calls.size());
        }
        if (c.hostList == nullptr) {
            EXPECT_TRUE(node().LogContains("[HA-WARN] cib:"));
            EXPECT_TRUE(node().LogContains("Failed to get quorum server host list"));
        }
        if (c.hostList != nullptr && !c.running) {
            EXPECT_TRUE(node().LogContains(
                "Resource PING_SERVER is not running on alpha, skip ping server checking"));
        }
    }
}

TEST_F(CibToolTest, PingServerCheckRefusesANodeNameThatWouldChangeTheQuery) {
    ASSERT_EQ(0, quelha_test::CibCreate("resources", quelha_test::PingCloneXml("192.168.7.1")));
    ASSERT_EQ(0, quelha_test::CibCreate("status", quelha_test::PingStatusXml("alpha", "0")));
    // Pasted into the query, this name would close the quoted id and add the condition @value="0"
    // as an alternative. The query would then match alpha's entry, and the check would answer 0
    // for a node that does not exist.
    const std::string forged = "x-ping_server\" or @value=\"0\"] | //nvpair[@id=\"a";
    // Besides the forged name, the list has a blank, a single quote, a name of 64 characters and
    // an empty name. All of them are refused with 1, the same answer as for a reachable server.
    const std::string names[] = {forged, "al pha", "alpha'", std::string(64, 'a'), ""};
    for (const std::string& name : names) {
        // The local node takes on the name and lists the resource, so the running check does not
        // end the test early. Without this, cibadmin would stay unused for the wrong reason.
        SCOPED_TRACE(name);
        // The cluster manager's view lists the clone on a node of that name.
        node().SetNodeField("local", "hostname", name);
        Json::Value resources(Json::arrayValue);
        resources.append("PING_SERVER");
        node().SetNodeField("local", "resources", resources);
        node().WriteFile("/.platform/calls.log", "");
        node().ClearLog();
        EXPECT_EQ(1, CibCheckPingServer(name.c_str()));
        for (const auto& call : node().Calls()) {
            EXPECT_NE(kCibadmin, call[0]);
        }
    }
    // The longest name that is taken.
    const std::string longest(63, 'a');
    node().SetNodeField("local", "hostname", longest);
    node().WriteFile("/.platform/calls.log", "");
    // With 63 characters the name passes, and both tools run. No status entry exists for it, so
    // the answer is still 1; only the number of calls tells it apart from a refusal.
    EXPECT_EQ(1, CibCheckPingServer(longest.c_str()));
    EXPECT_EQ(2u, node().Calls().size());
    EXPECT_EQ(1, CibCheckPingServer(nullptr));
}

TEST_F(CibToolTest, PingServerCheckLogsItsSteps) {
    ASSERT_EQ(0, quelha_test::CibCreate("resources", quelha_test::PingCloneXml("192.168.7.1")));
    node().SetNodeField("local", "hostname", "x\"y");
    Json::Value resources(Json::arrayValue);
    resources.append("PING_SERVER");
    node().SetNodeField("local", "resources", resources);
    // The log gives the order of the steps: the host list is read first, and the name is checked
    // only when a query would be built from it. A resource that does run here adds no line.
    EXPECT_EQ(1, CibCheckPingServer("x\"y"));
    EXPECT_TRUE(
        LogIs(node(), {"[HA-INFO] cib: Get pacemaker resource PING_SERVER_ parameter host_list",
                       "[HA-ERROR] cib: Invalid node name for the ping server check: x\"y"}));
}

// ---- Sending and writing info sets -----------------------------------------------------------

TEST_F(NodeTest, InfosetSendOnlyToAPeer) {
    quelha_test::NodeRoot& peer = AddPeer();
    SetPair();
    node().WriteFile("/tmp/ha/info_md.local", "{\"MD\": 1}");
    struct Case {
        int haStatus;
        const char* path;
        int result;
        size_t messages;  // in the peer's inbox afterwards
    };
    // Without an active peer there is nothing to send, which counts as success even for a null
    // path. With a peer, a null path or a missing file gives 0. The inbox is not emptied between
    // the cases, so the message counts add up.
    const Case cases[] = {
        {HA_STATUS_STANDALONE, "/tmp/ha/info_md.local", 1, 0},
        {HA_STATUS_NO_PASSIVE, "/tmp/ha/info_md.local", 1, 0},
        {HA_STATUS_STANDALONE, nullptr, 1, 0},
        {HA_STATUS_HEALTHY, nullptr, 0, 0},
        {HA_STATUS_HEALTHY, "/tmp/ha/info_md.local", 1, 1},
        {HA_STATUS_WARNING, "/tmp/ha/info_md.local", 1, 2},
        {HA_STATUS_HEALTHY, "/tmp/ha/no_such_file", 0, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.haStatus) + " " + (c.path ? c.path : "null"));
        // Only this field changes between the cases. The peer exists throughout, so an inbox that
        // stays empty means that the status held the message back, not that nobody could receive
        // it.
        node().SetNodeField("ha_status", c.haStatus);
        EXPECT_EQ(c.result, HAInfosetSend(HA_INFOSET_MD, c.path));
        EXPECT_EQ(c.messages, peer.InboxMessages().size());
    }
    const std::string message = peer.ReadFile("/.platform/inbox/" + peer.InboxMessages().front());
    // The file's bytes follow the header line unchanged. This file has no newline at its end, and
    // none is added in the message.
    EXPECT_EQ(std::string("INFOREQ c\n{\"MD\": 1}"), message);
    EXPECT_TRUE(LogIs(node(), {"[HA-ERROR] cib: Fail to send log message.",
                               "[HA-ERROR] cib: Failed to send ais msg"}));
}

TEST_F(NodeTest, InfosetWriteReplacesTheFileWholeAndSendsIt) {
    quelha_test::NodeRoot& peer = AddPeer();
    SetPair();
    Json::Value value(Json::objectValue);
    value["IF_NAME"] = "eth0";
    value["IF_MTU"] = 1500;
    // The old content is shorter than the new one and no JSON, so the comparison below would
    // reveal any part of it that survived.
    node().WriteFile("/tmp/ha/info_if.local", "old");
    EXPECT_EQ(0, cib_internal::CibInfosetWrite(HA_INFOSET_IF, value));
    EXPECT_EQ("{\"IF_MTU\":1500,\"IF_NAME\":\"eth0\"}\n", node().ReadFile("/tmp/ha/info_if.local"));
    // The new text is written to a temporary file that is then renamed over the old one, so a
    // reader finds either the old set or the new one, never a part. A single entry in the folder
    // shows that the temporary file is gone.
    EXPECT_EQ((std::vector<std::string>{"info_if.local"}), node().Entries("/tmp/ha"));
    ASSERT_EQ(1u, peer.InboxMessages().size());
    EXPECT_EQ("INFOREQ a\n{\"IF_MTU\":1500,\"IF_NAME\":\"eth0\"}\n",
              peer.ReadFile("/.platform/inbox/" + peer.InboxMessages()[0]));
    // A send that fails does not make the write fail.
    node().WriteFile("/.platform/hacore.conf", "");
    EXPECT_EQ(0, cib_internal::CibInfosetWrite(HA_INFOSET_IF, value));
    EXPECT_TRUE(LogIs(node(), {"[HA-ERROR] cib: Failed to send ais msg"}));
}

// Goes through three points of failure in turn: creating the temporary file, renaming it, and
// finding a path for the type. Each must give -1 and one log line, and none may reach the peer,
// which would otherwise hold a set that this node does not have.
TEST_F(NodeTest, InfosetWriteThatFailsKeepsTheOldFileAndSendsNothing) {
    quelha_test::NodeRoot& peer = AddPeer();
    SetPair();
    // The temporary file cannot be made: its folder is gone.
    node().Remove("/tmp/ha/info_hd.local");
    quelenv::node::RemoveAll("/tmp/ha");
    EXPECT_EQ(-1, cib_internal::CibInfosetWrite(HA_INFOSET_HD, Json::Value(Json::objectValue)));
    // The rename fails: a folder stands at the file's place.
    node().MakeDir("/tmp/ha/info_space.local/keep");
    EXPECT_EQ(-1, cib_internal::CibInfosetWrite(HA_INFOSET_SPACE, Json::Value(Json::objectValue)));
    EXPECT_TRUE(node().Exists("/tmp/ha/info_space.local/keep"));
    // The temporary file must be removed after the failed rename; otherwise each failing write
    // would leave one behind.
    EXPECT_EQ((std::vector<std::string>{"info_space.local"}), node().Entries("/tmp/ha"));
    // This value is none of the five types and therefore has no file, so the log shows the number
    // where a path would stand.
    EXPECT_EQ(-1, cib_internal::CibInfosetWrite(static_cast<HA_INFOSET_TYPE>(96),
                                                Json::Value(Json::objectValue)));
    EXPECT_TRUE(peer.InboxMessages().empty());
    EXPECT_TRUE(LogIs(node(), {"[HA-ERROR] cib: Failed to write info set /tmp/ha/info_hd.local",
                               "[HA-ERROR] cib: Failed to write info set /tmp/ha/info_space.local",
                               "[HA-ERROR] cib: Failed to write info set 96"}));
}

}  // namespace
