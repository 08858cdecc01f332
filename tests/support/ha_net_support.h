// Test support for the cluster's network code: the fixture HaNetTest, a node with the network
// state, the HA configuration and the package's network scripts as fake tools, and readers of
// what the tools and the platform recorded.
//
// Fake tools (each records its argument vector in ".platform/calls.log"):
//   - "/var/packages/Pairvault/target/etc/UtilNetwork.sh": ends with the status in
//     ".platform/net-event.status" (0 when missing);
//   - "/sbin/arping": ends with the status in ".platform/arping.status" (0 when missing); the real
//     tool waits a second per packet, so the tests never run it;
//   - "/var/packages/Pairvault/target/etc/UtilHeartbeatCheck.sh": prints the first line of
//     ".platform/hbcheck/<action>" ("1" when missing) and ends with 0.
#pragma once

#include <gtest/gtest.h>
#include <json/json.h>

#include <map>
#include <string>
#include <vector>

#include "node_root.h"
#include "rc_ha_support.h"

namespace quelha_test {

constexpr const char* kUtilNetwork = "/var/packages/Pairvault/target/etc/UtilNetwork.sh";
constexpr const char* kArping = "/sbin/arping";
constexpr const char* kHbCheckScript = "/var/packages/Pairvault/target/etc/UtilHeartbeatCheck.sh";
constexpr const char* kHaConf = "/usr/quel/etc/packages/Pairvault/ha.conf";
constexpr const char* kNetworkState = "/.platform/network.json";

inline void InstallNetworkTools(const NodeRoot& root) {
    root.InstallFakeTool(kUtilNetwork,
                         "__s=\"${QUELHA_ROOT}/.platform/net-event.status\"\n"
                         "if [ -f \"$__s\" ]; then exit \"$(cat \"$__s\")\"; fi\nexit 0");
    root.InstallFakeTool(kArping,
                         "__s=\"${QUELHA_ROOT}/.platform/arping.status\"\n"
                         "if [ -f \"$__s\" ]; then exit \"$(cat \"$__s\")\"; fi\nexit 0");
    root.InstallFakeTool(kHbCheckScript,
                         "__a=\"${QUELHA_ROOT}/.platform/hbcheck/$1\"\n"
                         "if [ -f \"$__a\" ]; then head -n 1 \"$__a\"; else echo 1; fi\nexit 0");
}

// The first line the check script prints for the action.
inline void SetHbCheckAnswer(const NodeRoot& root, const std::string& action,
                             const std::string& line) {
    root.WriteFile("/.platform/hbcheck/" + action, line + "\n");
}

// The calls of one tool, without the tool's path.
inline std::vector<std::vector<std::string>> CallsOf(const NodeRoot& root,
                                                     const std::string& tool) {
    std::vector<std::vector<std::string>> calls;
    for (const auto& call : root.Calls()) {
        if (!call.empty() && call[0] == tool) {
            calls.emplace_back(call.begin() + 1, call.end());
        }
    }
    return calls;
}

// The value of a key of the HA configuration file, or "<missing>".
inline std::string ConfValue(const NodeRoot& root, const std::string& key) {
    std::string text = root.ReadFile(kHaConf);
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            end = text.size();
        }
        std::string line = text.substr(start, end - start);
        if (line.compare(0, key.size() + 1, key + "=") == 0) {
            return line.substr(key.size() + 1);
        }
        start = end + 1;
    }
    return "<missing>";
}

// An HA configuration with every slot key of the twelve HA slots and HA bond slots (empty unless
// the values say otherwise) and the other keys of the values, one key=value line each.
inline std::string SlotConf(const std::map<std::string, std::string>& values) {
    std::map<std::string, std::string> all;
    const char* const slotKeys[] = {
        "ha_if",      "ha_ip",      "ha_netmask",      "ha_if_enabled",
        "ha_bond_if", "ha_bond_ip", "ha_bond_netmask", "ha_bond_if_enabled"};
    for (int i = 0; i < 12; ++i) {
        for (const char* key : slotKeys) {
            all[key + std::to_string(i)] = "";
        }
    }
    for (const auto& v : values) {
        all[v.first] = v.second;
    }
    std::string text;
    for (const auto& v : all) {
        text += v.first + "=" + v.second + "\n";
    }
    return text;
}

inline Json::Value ParseText(const std::string& text) {
    Json::Value value;
    Json::Reader reader;
    EXPECT_TRUE(reader.parse(text, value)) << text;
    return value;
}

class HaNetTest : public NodeRootTest {
  protected:
    void SetUp() override {
        NodeRootTest::SetUp();
        InstallNetworkTools(node());
    }
    void SetNetwork(const std::string& text) { node().WriteFile(kNetworkState, text); }
    Json::Value Network() { return ParseText(node().ReadFile(kNetworkState)); }
    void WriteConf(const std::string& text) { node().WriteFile(kHaConf, text, 0600); }
    std::string Conf(const std::string& key) { return ConfValue(node(), key); }
    void SetNodeState(const std::string& text) { node().SetNodeState(ParseText(text)); }
};

}  // namespace quelha_test
