// The package's change of a Corosync bind address in the web-API stand-in: "QUEL.PVA.Req.Remote"
// version 1 "change_corosync_conf_bindnetaddr" edits this node's configuration through the
// library.
#include <string>

#include <quelha/json_value.h>

#include "node_root.h"
#include "webapi_support.h"

namespace {

const char* const kConf = "/usr/quel/etc/packages/Pairvault/corosync/corosync.conf";
const char* const kApi = "QUEL.PVA.Req.Remote";
const char* const kMethod = "change_corosync_conf_bindnetaddr";
const char* const kRing = "\tinterface {\n\t\tringnumber: 0\n\t\tbindnetaddr: 169.254.1.1\n\t}\n";

class WebapiCorosyncTest : public quelha_test::WebapiCoreTest {
  protected:
    void SetUp() override {
        WebapiCoreTest::SetUp();
        node().WriteFile("/var/packages/Pairvault/INFO", "version=\"2.1.0-0042\"\n");
        node().LinkHostTool("/bin/sed");
        node().WriteFile(kConf, kRing, 0600);
    }
};

TEST_F(WebapiCorosyncTest, MovesTheRingOfThisNode) {
    Json::Value reply =
        Call(kApi, kMethod, 1, R"({"old_ip": "169.254.1.1", "new_ip": "169.254.1.3"})");
    EXPECT_TRUE(reply["success"].asBool()) << Json::toString(reply);
    EXPECT_TRUE(reply["data"].isObject());
    EXPECT_EQ(node().ReadFile(kConf),
              "\tinterface {\n\t\tringnumber: 0\n\t\tbindnetaddr: 169.254.1.3\n\t}\n");
    EXPECT_TRUE(node().LogLines().empty());
    // A registered method: no scripted reply is consulted or recorded.
    EXPECT_FALSE(
        node().Exists("/.platform/webapi/scripted/QUEL.PVA.Req.Remote/"
                      "change_corosync_conf_bindnetaddr.log"));
}

TEST_F(WebapiCorosyncTest, FailuresOfTheRequestAndOfTheChange) {
    struct Case {
        const char* params;
        int version;
        const char* runner;
        int code;
    };
    const Case cases[] = {
        {R"({"old_ip": "169.254.1.1"})", 1, "admin", 101},
        {R"({"old_ip": "169.254.1.1", "new_ip": 3})", 1, "admin", 101},
        {R"({"old_ip": "169.254.1.1\u0000", "new_ip": "169.254.1.3"})", 1, "admin", 101},
        {R"({"old_ip": "169.254.1.1", "new_ip": "169.254.1.3"})", 2, "admin", 104},
        {R"({"old_ip": "169.254.1.1", "new_ip": "169.254.1.3"})", 1, "", 105},
        // The library refuses or fails: an address that is not IPv4, no ring on the old one.
        {R"({"old_ip": "169.254.1.1", "new_ip": "169.254.1.3/g;e id"})", 1, "admin", 100},
        {R"({"old_ip": "169.254.1.7", "new_ip": "169.254.1.3"})", 1, "admin", 100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.params);
        EXPECT_EQ(Code(Call(kApi, kMethod, c.version, c.params, c.runner)), c.code);
        EXPECT_EQ(node().ReadFile(kConf), kRing);
    }
    EXPECT_TRUE(node().LogContains("[HA-ERROR] corosync:") &&
                node().LogContains(": Refused new bind address "
                                   "[169.254.1.3/g;e id]: not an IPv4 address"));
    EXPECT_TRUE(node().LogContains(": No ring bound to 169.254.1.7 in " + std::string(kConf)));

    // Without the package the API does not exist.
    node().Remove("/var/packages/Pairvault/INFO");
    EXPECT_EQ(Code(Call(kApi, kMethod, 1, R"({"old_ip": "169.254.1.1", "new_ip": "169.254.1.3"})")),
              102);
    EXPECT_EQ(node().ReadFile(kConf), kRing);
}

}  // namespace
