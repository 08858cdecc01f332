// HA daemon stand-in: the server data of ".platform/ha_daemon.json" and the exchanges recorded.
#include <gtest/gtest.h>

#include <string>

#include <quelplatform/hadaemon.h>

#include "node_root.h"

namespace {

// Checks how server data is read from a JSON state file and how a request is logged. The helper
// builds a new socket object for each call, asks it for the data and returns the value, with the
// success flag through an optional pointer. The state file has to be in place before the helper
// runs, so the tests write or remove it first.
class DaemonTest : public quelha_test::NodeRootTest {
  protected:
    static constexpr const char* kSocket = "/tmp/.ha_daemon.socket";
    Json::Value Data(const std::string& path = kSocket, int timeout = 15, bool* ok = nullptr) {
        QUEL::HA::Daemon::MonitordSocket socket(path, timeout);
        // The placeholder shows a caller whether a failed read left the value alone.
        Json::Value data("untouched");
        const bool got = socket.getServerData(data);
        if (ok != nullptr) {
            *ok = got;
        }
        return data;
    }
};

TEST_F(DaemonTest, ServerDataAsTheStateGivesIt) {
    node().WriteFile("/.platform/ha_daemon.json",
                     R"({"socket": "/tmp/.ha_daemon.socket",
                         "server_data": {"isRemoteAlive": true, "heartbeatLatency": 0.0025}})");
    bool ok = false;
    Json::Value data = Data(kSocket, 15, &ok);
    ASSERT_TRUE(ok);
    EXPECT_TRUE(data["isRemoteAlive"].asBool());
    EXPECT_DOUBLE_EQ(0.0025, data["heartbeatLatency"].asDouble());
    // The whole log is compared, so one read must leave exactly one line.
    EXPECT_EQ("server_data /tmp/.ha_daemon.socket\n", node().ReadFile("/.platform/ha_daemon.log"));
}

TEST_F(DaemonTest, NoDaemonListens) {
    struct Case {
        const char* what;
        const char* state;  // null: no state file
        const char* path;
        int timeout;
    };
    // Each row breaks one condition. The last has a matching socket and a valid empty object, so
    // only the timeout of 0 can make it fail.
    const Case cases[] = {
        {"no state", nullptr, kSocket, 15},
        {"not strict JSON", "{\"socket\": \"/tmp/.ha_daemon.socket\",}", kSocket, 15},
        {"another socket", R"({"socket": "/tmp/other", "server_data": {}})", kSocket, 15},
        {"no server data", R"({"socket": "/tmp/.ha_daemon.socket"})", kSocket, 15},
        {"server data a list", R"({"socket": "/tmp/.ha_daemon.socket", "server_data": []})",
         kSocket, 15},
        {"no time to wait", R"({"socket": "/tmp/.ha_daemon.socket", "server_data": {}})", kSocket,
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.state == nullptr) {
            node().Remove("/.platform/ha_daemon.json");
        } else {
            node().WriteFile("/.platform/ha_daemon.json", c.state);
        }
        // Starts as true, so the check below proves that the call reported failure.
        bool ok = true;
        Json::Value data = Data(c.path, c.timeout, &ok);
        EXPECT_FALSE(ok);
        EXPECT_EQ("untouched", data.asString());
    }
}

}  // namespace
