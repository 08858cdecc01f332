// Test support: the fixture NodeTest, a node of a pair (this node "alpha" is host0, the peer
// "beta" host1) with the platform's node state, the HA configuration and the node info sets.
#pragma once

#include <json/json.h>

#include <string>

#include <quelplatform/hacore.h>

#include "node_root.h"

namespace quelha_test {

class NodeTest : public NodeRootTest {
  protected:
    static constexpr const char* kConf = "/usr/quel/etc/packages/Pairvault/ha.conf";
    static constexpr const char* kNetwork = "/.platform/network.json";
    static constexpr const char* kInfoLocal = "/tmp/ha/info_node.local";
    static constexpr const char* kInfoRemote = "/tmp/ha/info_node.remote";

    // A pair: this node "alpha" is host0, the peer "beta" host1.
    void SetPair(int localStatus = HA_NODE_STATUS_ONLINE, int remoteStatus = HA_NODE_STATUS_ONLINE,
                 bool running = true) {
        Json::Value state(Json::objectValue);
        state["ha_status"] = HA_STATUS_HEALTHY;
        state["running"] = running;
        state["nodes"]["local"]["hostname"] = "alpha";
        state["nodes"]["local"]["status"] = localStatus;
        state["nodes"]["remote"]["hostname"] = "beta";
        state["nodes"]["remote"]["status"] = remoteStatus;
        node().SetNodeState(state);
        WriteConf(
            "host0=alpha\nhost1=beta\nip0=10.0.0.1\nip1=10.0.0.2\n"
            "model0=QuelNAS_gm1234xy\nmodel1=box_77wv\nmaxdisks0=16\nmaxdisks1=8\n");
    }
    void WriteConf(const std::string& text) { node().WriteFile(kConf, text, 0600); }

    bool HasError() { return node().LogContains("[HA-ERROR]"); }

    static Json::Value NodeInfo(const std::string& sn) {
        Json::Value info(Json::objectValue);
        info["NODE_SN"] = sn;
        info["NODE_THERMAL"] = 41;
        info["NODE_POWER"] = "status_normal";
        info["NODE_FAN"] = "1&3";
        info["NODE_CPUFAN"] = "status_normal";
        info["NODE_EBOXFAN"] = "2";
        info["NODE_MEMSIZE"] = 8192;
        info["NODE_XQM_VER"] = "5.1.0";
        info["NODE_PKG_VER"] = "2.0.3";
        return info;
    }
    void WriteInfo(const char* path, const Json::Value& info) {
        Json::StreamWriterBuilder builder;
        node().WriteFile(path, Json::writeString(builder, info));
    }
};

}  // namespace quelha_test
