// The system's host name: names the system takes and refuses, and the document written whole with
// its other members kept.
#include <gtest/gtest.h>
#include <json/json.h>

#include <sstream>
#include <string>
#include <vector>

#include <quelplatform/hacore.h>
#include <quelplatform/qlibc.h>
#include <quelplatform/sysinfo.h>

#include "node_root.h"

namespace {

// Checks which host names the system takes and how a name is stored in the JSON document under the
// node root. Each case starts from a known document, sets a name, reads it back through the
// platform call, and parses the file itself to see that the other members are still there.
class SysHostnameTest : public quelha_test::NodeRootTest {
  protected:
    Json::Value System() {
        Json::Value value;
        std::istringstream in(node().ReadFile("/.platform/system.json"));
        in >> value;
        return value;
    }
};

TEST_F(SysHostnameTest, NamesTakenAndRefused) {
    struct Case {
        std::string name;
        bool taken;
    };
    // Length is bounded at 63 characters, with 64 refused. Hyphens may stand inside a name but not
    // at either end, and a trailing newline is refused, not trimmed.
    const std::vector<Case> cases = {
        {"nas", true},
        {"NAS-Left-2", true},
        {"a", true},
        {std::string(63, 'x'), true},
        {std::string(64, 'x'), false},
        {"", false},
        {"-nas", false},
        {"nas-", false},
        {"nas_left", false},
        {"nas.local", false},
        {"nas left", false},
        {"nas\n", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Rewritten for each case, so a refused name must read back as "before" and not as the
        // name taken in an earlier case.
        node().WriteFile("/.platform/system.json", R"({"hostname":"before","model":"QN-1"})");
        EXPECT_EQ(QUELLnxSetHostname(c.name.c_str()), c.taken ? 0 : -1);
        if (!c.taken) {
            EXPECT_EQ(QLIBCErrGet(), QLIBC_ERR_INVALID);
        }
        // 64 bytes hold the longest name taken, 63 characters, and its terminator.
        char buffer[64] = {0};
        ASSERT_EQ(HAQUELLnxGetHostname(buffer, sizeof(buffer)), 1);
        EXPECT_EQ(std::string(buffer), c.taken ? c.name : "before");
        EXPECT_EQ(System()["model"].asString(), "QN-1");
    }
    EXPECT_EQ(QUELLnxSetHostname(nullptr), -1);
}

TEST_F(SysHostnameTest, DocumentMissingOrBroken) {
    // No document has been written yet, so setting the name has to create one.
    EXPECT_EQ(QUELLnxSetHostname("fresh"), 0);
    EXPECT_EQ(System()["hostname"].asString(), "fresh");
    // This is valid JSON but not an object, so there is no member to set. The call fails with a
    // file error and leaves the text as it was.
    node().WriteFile("/.platform/system.json", "[1]");
    EXPECT_EQ(QUELLnxSetHostname("other"), -1);
    EXPECT_EQ(QLIBCErrGet(), QLIBC_ERR_FILE);
    EXPECT_EQ(node().ReadFile("/.platform/system.json"), "[1]");
}

}  // namespace
