// Interface port names as nested texts (unit "util/network").
#include <gtest/gtest.h>

#include <string>

#include <quelha/ha_log_def.h>
#include <quelha/util_network.h>

#include "node_root.h"
#include "texts_support.h"

using QUEL::HA::Lib::LogEvent::NestedString;
using QUEL::HA::Lib::Util::Network::GetIfnameNestedString;
using quelha_test::TextsTest;

namespace {

TEST_F(TextsTest, IfnameNestedStringNamesThePort) {
    struct Case {
        const char* name;
        const char* reference;
        const char* number;
    };
    const Case cases[] = {
        {"bond1", "network:bond", "2"},     {"ovs_eth0", "network:eth", "1"},
        {"eth0", "network:eth", "1"},       {"eth1.20", "network:eth", "2"},
        {"ovs_bond3", "network:bond", "4"}, {"eth10", "network:eth", "11"},
        {"ovs_eth2.7", "network:eth", "3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NestedString out(std::string("unset"));
        ASSERT_TRUE(GetIfnameNestedString(c.name, out));
        EXPECT_EQ(out.type, NestedString::kConcat);
        EXPECT_EQ(out.text, " ");
        ASSERT_EQ(out.children.size(), 2u);
        EXPECT_EQ(out.children[0].type, NestedString::kSecKey);
        EXPECT_EQ(out.children[0].text, c.reference);
        EXPECT_TRUE(out.children[0].children.empty());
        EXPECT_EQ(out.children[1].type, NestedString::kLiteral);
        EXPECT_EQ(out.children[1].text, c.number);
    }
    EXPECT_FALSE(node().LogContains("[HA-WARN]"));
}

TEST_F(TextsTest, IfnameNestedStringRefusesOtherNames) {
    const char* names[] = {"lo", "", "wlan0", "eth", "ethx", "bond", "eth1234567890", "ovs_"};
    for (const char* name : names) {
        SCOPED_TRACE(name);
        node().ClearLog();
        NestedString out(std::string("unset"));
        EXPECT_FALSE(GetIfnameNestedString(name, out));
        EXPECT_EQ(out.type, NestedString::kLiteral);
        EXPECT_EQ(out.text, "unset");
        EXPECT_TRUE(
            HasLine("WARN", "util/network", std::string("Failed to get ifname from: ") + name));
    }
}

}  // namespace
