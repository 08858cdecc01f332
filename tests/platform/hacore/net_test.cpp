// The host name of the system as the HA core stand-in gives it.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include <quelplatform/hacore.h>

#include "network_support.h"
#include "node_root.h"

using quelha_test::NetMoreTest;

namespace {

TEST_F(NetMoreTest, HostnameOfTheSystem) {
    char buffer[64];
    node().WriteFile(kSystem, R"({"hostname": "nas-left", "serial": "S1"})");
    node().SetNodeField("local", "hostname", "alpha");
    ASSERT_EQ(1, HAQUELLnxGetHostname(buffer, sizeof(buffer)));
    EXPECT_STREQ("nas-left", buffer);
    // Exactly fitting, and one byte short (never cut).
    char exact[9];
    EXPECT_EQ(1, HAQUELLnxGetHostname(exact, sizeof(exact)));
    EXPECT_STREQ("nas-left", exact);
    char shortBuffer[8] = "xxxxxxx";
    EXPECT_EQ(-1, HAQUELLnxGetHostname(shortBuffer, sizeof(shortBuffer)));
    EXPECT_STREQ("", shortBuffer);
    EXPECT_EQ(-1, HAQUELLnxGetHostname(nullptr, 8));
    EXPECT_EQ(-1, HAQUELLnxGetHostname(buffer, 0));
}

TEST_F(NetMoreTest, HostnameFallsBackToTheNodeName) {
    char buffer[64];
    // Neither file: unknown.
    EXPECT_EQ(-1, HAQUELLnxGetHostname(buffer, sizeof(buffer)));
    node().SetNodeField("local", "hostname", "alpha");
    ASSERT_EQ(1, HAQUELLnxGetHostname(buffer, sizeof(buffer)));
    EXPECT_STREQ("alpha", buffer);
    node().WriteFile(kSystem, R"({"serial": "S1", "hostname": 7})");
    ASSERT_EQ(1, HAQUELLnxGetHostname(buffer, sizeof(buffer)));
    EXPECT_STREQ("alpha", buffer);
    // An empty name given to the system is no name; a broken file is no answer.
    node().WriteFile(kSystem, R"({"hostname": ""})");
    EXPECT_EQ(-1, HAQUELLnxGetHostname(buffer, sizeof(buffer)));
    node().WriteFile(kSystem, R"({"hostname": "nas")");
    EXPECT_EQ(-1, HAQUELLnxGetHostname(buffer, sizeof(buffer)));
    node().WriteFile(kSystem, R"(["nas"])");
    EXPECT_EQ(-1, HAQUELLnxGetHostname(buffer, sizeof(buffer)));
}

}  // namespace
