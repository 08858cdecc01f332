// Test support: one node whose overview document can be built without its peer, members
// "alpha" (left, host0) and "beta" (right, host1), this node alpha unless a test says otherwise:
// the HA core's state and configuration, the heartbeat interface eth1 with its link and traffic,
// the HA daemon seeing the peer, both nodes' node info sets with their hardware facts, a
// cluster-check record that shows a healthy pair, and a background check recorded as running (the
// test process itself), so that a build starts no check child.
#pragma once

#include <gtest/gtest.h>
#include <json/json.h>

#include <string.h>
#include <unistd.h>

#include <string>

#include <quelha/ha_task.h>
#include <quelplatform/taskmgr.h>

#include "internal/ha_space_check_task_internal.h"
#include "node_root.h"

namespace quelha_test {

constexpr const char* kOverviewHaConf = "/usr/quel/etc/packages/Pairvault/ha.conf";
constexpr const char* kOverviewNetwork = "/.platform/network.json";
constexpr const char* kNodeInfoLocal = "/tmp/ha/info_node.local";
constexpr const char* kNodeInfoRemote = "/tmp/ha/info_node.remote";

// A node info set with every hardware fact and the versions.
inline std::string NodeInfoSet(const std::string& serial) {
    return R"({"NODE_SN": ")" + serial +
           R"(", "NODE_THERMAL": 40, "NODE_POWER": "status_normal",
               "NODE_FAN": "status_normal", "NODE_CPUFAN": "status_normal",
               "NODE_EBOXFAN": "status_normal", "NODE_MEMSIZE": 8192,
               "NODE_XQM_VER": "5.1.0", "NODE_PKG_VER": "2.0.1"})";
}

// The HA configuration of the pair alpha/beta with eth1 as the heartbeat interface.
inline std::string OverviewHaConf() {
    return "host0=alpha\nhost1=beta\ndrbd_if=eth1\nlocal_server_name=alpha\n"
           "remote_server_name=beta\nha_hostname=pairvault\nha_sn=SN-HA\nha_if_main=eth0\n"
           "begin_time=1706688300\nmodel0=TS-1\nmodel1=TS-1\n";
}

// A record of a check that found nothing wrong.
inline HA_SPACECHECK_TASK_STRUCT HealthyCheckRecord() {
    HA_SPACECHECK_TASK_STRUCT record;
    memset(&record, 0, sizeof(record));
    strcpy(record.passive_has_failed_serv, "no");
    strcpy(record.active_has_failed_serv, "no");
    strcpy(record.passive_has_failed_net, "no");
    strcpy(record.active_has_failed_net, "no");
    strcpy(record.active_status, "normal");
    strcpy(record.active_desc, "desc_space_normal");
    strcpy(record.passive_status, "normal");
    strcpy(record.passive_desc, "desc_space_normal");
    record.active_can_see_ping_server = true;
    record.passive_can_see_ping_server = true;
    record.can_switchover = true;
    record.can_shutdown_ha = true;
    record.memsize_identical_when_cache_exist = true;
    record.sync_progress = -1;
    return record;
}

// Records the background check as running in this very process, with its start time.
inline void MarkCheckRunning() {
    namespace sc = space_check_internal;
    XQM::TaskPtr task = XQM::TaskMgr(sc::kTaskOwner).createTask(sc::kTaskName);
    ASSERT_TRUE(task);
    const std::string started = sc::ProcessStartTime(getpid());
    ASSERT_FALSE(started.empty());
    ASSERT_TRUE(task->setProperty(sc::kStatusProperty, sc::kStatusScanning));
    ASSERT_TRUE(task->setProperty(sc::kPidProperty, static_cast<int>(getpid())));
    ASSERT_TRUE(task->setProperty(sc::kStartTimeProperty, started));
}

// The saved background-check task, null when none was ever created.
inline XQM::TaskPtr CheckTask() {
    namespace sc = space_check_internal;
    return XQM::TaskMgr(sc::kTaskOwner).getTask(sc::kTaskName);
}

// Sets up the node: a bound pair, both members online, this node alpha (or beta) and active,
// the heartbeat link up, both node info sets, a healthy check record, a running check.
inline void SetUpOverviewNode(const NodeRoot& node, const std::string& self = "alpha") {
    node.MakeDir("/tmp/ha");
    node.MakeDir("/var/lib/ha");
    node.MakeDir("/var/run/ha");
    node.MakeDir("/usr/quel/etc/packages/Pairvault");
    node.WriteFile(kOverviewHaConf, OverviewHaConf(), 0600);
    Json::Value state(Json::objectValue);
    state["ha_status"] = 1;
    state["running"] = true;
    state["active"] = true;
    state["nodes"]["local"]["hostname"] = self;
    state["nodes"]["local"]["status"] = 3;
    state["nodes"]["local"]["role"] = 1;
    state["nodes"]["remote"]["hostname"] = self == "alpha" ? "beta" : "alpha";
    state["nodes"]["remote"]["status"] = 3;
    state["nodes"]["remote"]["role"] = 2;
    node.SetNodeState(state);
    node.WriteFile(kOverviewNetwork, R"({"interfaces": {
        "eth0": {"kind": "port", "ip": "10.0.0.5", "mask": "255.255.255.0", "link": "up"},
        "eth1": {"kind": "port", "ip": "169.254.1.1", "mask": "255.255.0.0", "link": "up"}}})");
    // The HA daemon sees the peer, and the heartbeat interface's traffic grows: a normal link.
    node.WriteFile("/.platform/ha_daemon.json", R"({"socket": "/tmp/.ha_daemon.socket",
        "server_data": {"isRemoteAlive": true, "heartbeatLatency": 0.0025}})");
    node.WriteFile("/.platform/netstat.json", R"({"eth1": {"bytes": 1000, "per_read": 125000}})");
    node.WriteFile(kNodeInfoLocal, NodeInfoSet(self == "alpha" ? "SN-A" : "SN-B"));
    node.WriteFile(kNodeInfoRemote, NodeInfoSet(self == "alpha" ? "SN-B" : "SN-A"));
    HA_SPACECHECK_TASK_STRUCT record = HealthyCheckRecord();
    ASSERT_EQ(0, QUELHASetSpaceCheckResult(&record));
    MarkCheckRunning();
}

}  // namespace quelha_test
