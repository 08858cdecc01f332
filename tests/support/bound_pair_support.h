// Test support: the two-node harness's nodes as a bound pair finds them, for the suites that
// switch over, fail over or break the pair: both servers and the pair named in ha.conf, one
// replicated volume whose replica is primary where the active role is, one CIB for both nodes
// with the ping server's clone running on both, and each node's RAID info set at the other.
#pragma once

#include <json/json.h>

#include <chrono>
#include <functional>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include <quelha/cib_md_info.h>

#include "drbd_support.h"
#include "node_root.h"
#include "pacemaker_support.h"
#include "pair_crm_support.h"

namespace quelha_test {

// Waits (real time, at most the given seconds) until the condition holds, polling every 2 ms.
inline bool WaitUntil(const std::function<bool()>& done, double seconds) {
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::milliseconds(static_cast<int>(seconds * 1000));
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// Whether the node file holds one whole JSON object (the strict reader, nothing after it): a state
// file written whole is never torn.
inline bool WholeJsonObject(const NodeRoot& node, const std::string& path) {
    Json::CharReaderBuilder builder;
    Json::CharReaderBuilder::strictMode(&builder.settings_);
    Json::Value value;
    std::string errors;
    std::istringstream in(node.ReadFile(path));
    return Json::parseFromStream(builder, in, &value, &errors) && value.isObject();
}

// Adds the server names ("node-a" on A, "node-b" on B) and the pair's name "pair-x" to the node's
// ha.conf, and makes the folders the HA runs write.
inline void NamePairNode(const NodeRoot& node, bool isA) {
    const char* conf = "/usr/quel/etc/packages/Pairvault/ha.conf";
    node.WriteFile(conf,
                   node.ReadFile(conf) + "local_server_name=" + (isA ? "node-a" : "node-b") +
                       "\nremote_server_name=" + (isA ? "node-b" : "node-a") +
                       "\nha_hostname=pair-x\n",
                   0600);
    node.MakeDir("/tmp/ha");
    node.MakeDir("/var/lib/ha/sync");
}

// The resource file of the replicated volume "vg1-volume_1" as binding leaves it on both nodes,
// and the fake DRBD tools.
inline void InstallReplicatedVolume(const NodeRoot& node) {
    node.WriteFile(std::string(kDrbdResourceDir) + "/vg1-volume_1.res",
                   "resource vg1-volume_1 {\n}\n");
    InstallDrbdTools(node);
}

// The volume's replica primary on one node and secondary on the other, both disks up to date, as
// the cluster manager's DRBD resource leaves it where the chain runs.
inline void SetReplicaPrimary(const NodeRoot& primary, const NodeRoot& secondary) {
    Json::Value state;
    state["resources"]["vg1-volume_1"] = UpResource(2);
    SetDrbdState(primary, state);
    state["resources"]["vg1-volume_1"] = UpResource(2, "Secondary", "Primary");
    SetDrbdState(secondary, state);
}

// One CIB for both nodes (CIB_file names A's), as a cluster has: the ping server's clone runs on
// both and both reach it. Fails the test when the CIB cannot be made.
inline void SharePingServerCib(const NodeRoot& a) {
    MakeCib(a, {"node-a", "node-b"});
    ASSERT_EQ(0, CibCreate("resources", PingCloneXml("10.1.1.254")));
    for (const char* name : {"node-a", "node-b"}) {
        ASSERT_EQ(0, CibCreate("status", PingStatusXml(name, "1")));
    }
}

// Sends the RAID info set of `from` to `to` (its copy of the peer's), then makes `current` the
// node the test's calls act on again; true once the set arrived whole.
inline bool SendMdInfo(const NodeRoot& from, const NodeRoot& to, const NodeRoot& current,
                       double seconds = 20.0) {
    from.Activate();
    to.Remove("/tmp/ha/info_md.remote");
    EXPECT_EQ(0, SetCibMdInfo());
    const std::string sent = from.ReadFile("/tmp/ha/info_md.local");
    const bool arrived =
        !sent.empty() &&
        WaitUntil([&] { return to.ReadFile("/tmp/ha/info_md.remote") == sent; }, seconds);
    EXPECT_TRUE(arrived) << from.name();
    current.Activate();
    return arrived;
}

// The pair's cluster as the suites start from it: the fake crm on both nodes with A active (the
// ping server's clone on both), one CIB with the ping server, the replica primary on A, and each
// node's RAID info set at the other; then A current and both logs cleared. Fails the test when a
// step fails.
inline void StartBoundPair(const NodeRoot& a, const NodeRoot& b) {
    InstallPairCrm(a, b);
    SetPairRoles(a, b, {"PING_SERVER"});
    ASSERT_NO_FATAL_FAILURE(SharePingServerCib(a));
    SetReplicaPrimary(a, b);
    ASSERT_TRUE(SendMdInfo(a, b, a, 30.0));
    ASSERT_TRUE(SendMdInfo(b, a, a, 30.0));
    a.ClearLog();
    b.ClearLog();
}

}  // namespace quelha_test
