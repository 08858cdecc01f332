// Test support: a node of a bound pair as the upgrade steps find it: the folders they write,
// ha.conf naming both servers and the pair, and the node state of a running, bound node.
#pragma once

#include <json/json.h>

#include <string>

#include "node_root.h"

namespace quelha_test {

// Prepares the node (the local server "node-a" of pair "pair-x", its peer "node-b") with the
// extra ha.conf lines after the names, and returns its node state: "ha_status" 1, running, both
// host names, the peer's status as given. The caller adds what it needs and writes the state.
inline Json::Value PrepareUpgradeNode(const NodeRoot& node, const std::string& extraConf,
                                      int remoteStatus) {
    for (const char* dir : {"/tmp/ha", "/var/run/ha", "/var/lib/ha/sync", "/etc"}) {
        node.MakeDir(dir);
    }
    node.WriteFile("/usr/quel/etc/packages/Pairvault/ha.conf",
                   "local_server_name=node-a\nremote_server_name=node-b\n"
                   "ha_hostname=pair-x\nhost0=node-a\nhost1=node-b\n" +
                       extraConf,
                   0600);
    Json::Value state;
    state["ha_status"] = 1;
    state["running"] = true;
    state["nodes"]["local"]["hostname"] = "node-a";
    state["nodes"]["remote"]["hostname"] = "node-b";
    state["nodes"]["remote"]["status"] = remoteStatus;
    return state;
}

}  // namespace quelha_test
