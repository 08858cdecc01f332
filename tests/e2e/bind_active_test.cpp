// The active's binding run on the two nodes. A new cluster: this node joined, stopped and loaded
// with the base resources, the peer's stopped services seen, the construct exchange with the
// peer's receiver, this node online with the configured resources running, the peer rebooted
// through the cluster manager, the cluster's creation reported. Adding a passive to a running
// cluster: the same exchange and reboot, the active's own resources, volumes and services left
// alone, and a final wait that fails while the overview shows a member offline.
#include <gtest/gtest.h>
#include <json/json.h>

#include <string>
#include <vector>

#include <quelha/cib.h>
#include <quelha/cib_node_info.h>
#include <quelha/ha_bind.h>
#include <quelplatform/hacore.h>

#include "bind_pair_support.h"
#include "crm_node_support.h"
#include "eventdb_support.h"
#include "log_support.h"
#include "node_root.h"
#include "pacemaker_support.h"
#include "rc_ha_support.h"
#include "records_support.h"
#include "space_pair.h"
#include "two_node.h"

namespace {

const char kRcVolume[] = "/var/packages/Pairvault/target/etc/rc.volume";

class BindActivePairTest : public quelha_test::SpacePairTest {
  protected:
    void SetUp() override {
        SpacePairTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        a().SetNodeField("ha_status", 1);
        a().SetNodeField("running", true);
        a().SetNodeField("local", "hostname", "node-a");
        a().SetNodeField("remote", "hostname", "node-b");
        a().SetNodeField("local", "status", HA_NODE_STATUS_ONLINE);
        ASSERT_EQ(0, QUELHASetConf(HA_CONF_LOCAL_SERVER_NAME, 0, "node-a"));
        ASSERT_EQ(0, QUELHASetConf(HA_CONF_REMOTE_SERVER_NAME, 0, "node-b"));
        ASSERT_EQ(0, QUELHASetConf(HA_CONF_HA_HOSTNAME, 0, "pair-x"));
        ASSERT_EQ(0, QUELHASetConf(HA_CONF_HOST0, 0, "node-a"));
        ASSERT_EQ(0, QUELHASetConf(HA_CONF_HOST1, 0, "node-b"));
        for (const char* dir : {"/var/run/ha", "/var/lib/ha/sync", "/etc"}) {
            a().MakeDir(dir);
        }
        quelha_test::InstallRcHa(a());
        a().InstallFakeTool(kRcVolume);
        a().InstallFakeTool("/usr/quel/sbin/quelspace", "echo vg1");
        a().InstallFakeTool("/usr/quel/bin/quelvspace");
        quelha_test::InstallCrmNode(a(), {{"node-b", &b()}});
        quelha_test::InstallRealPacemakerTools(a());
        quelha_test::InstallPackageCrm(a());
        quelha_test::MakeCib(a(), {"node-a", "node-b"});
    }
    void TearDown() override {
        unsetenv("CIB_file");
        SpacePairTest::TearDown();
    }

    std::vector<std::string> Progress() {
        if (!a().Exists("/.platform/progress.log")) {
            return {};
        }
        return quelha_test::TextLines(a().ReadFile("/.platform/progress.log"));
    }
};

TEST_F(BindActivePairTest, AddingAPassiveWhoseRebootedPeerNeverShowsOnlineFails) {
    ASSERT_EQ(0, CibNodeAttrSet("node-b", "service", "stopped"));
    DoBinding();

    EXPECT_EQ(
        1, quelha_test::CountLogMessages(a(), "NOTICE", "ha", "Remote has stopped all services"));
    EXPECT_EQ(1, quelha_test::CountLogMessages(a(), "NOTICE", "ha", "drbd construct remote"));
    EXPECT_EQ(1, quelha_test::CountLogMessages(a(), "WARN", "ha", "reboot passive"));
    EXPECT_EQ(21, quelha_test::CountLogMessages(a(), "NOTICE", "ha", "Waiting remote online"));
    EXPECT_EQ(
        1, quelha_test::CountLogMessages(a(), "ERROR", "ha", "Timed out on waiting remote online"));
    EXPECT_EQ(1, quelha_test::CountLogMessages(a(), "ERROR", "ha", "Failed to do binding"));
    const std::vector<std::string> progress = {"binding 3", "binding 6", "binding 8"};
    EXPECT_EQ(progress, Progress());
    // No DRBD resource: no first synchronisation is awaited.
    EXPECT_TRUE(a().Exists("/var/lib/ha/sync/first_time_synced"));
    // The peer was put into standby, rebooted and given its constraints.
    const Json::Value state = a().NodeState();
    EXPECT_TRUE(state["nodes"]["remote"]["standby"].asBool());
    const std::vector<Json::Value> reboots = quelha_test::JsonLines(b(), "/.platform/power.log");
    // The first is the cluster manager's; the peer's own unbind, on the removal notice of the
    // failure path, may add its reboot after it.
    ASSERT_FALSE(reboots.empty());
    EXPECT_EQ(1, reboots[0]["reboot"].asInt());
    EXPECT_EQ(1, HACrmHasConstraintOnNode(HA_NODE_REMOTE, CRM_CONSTRAINT_SYNC_DONE));
    EXPECT_EQ(1, HACrmHasConstraintOnNode(HA_NODE_REMOTE, CRM_CONSTRAINT_CONF_SYNC_DONE));
    // The active's own resources, volumes and services were left running.
    EXPECT_FALSE(state["nodes"]["local"]["standby"].asBool());
    for (const std::vector<std::string>& call : a().Calls()) {
        EXPECT_NE(kRcVolume, call[0]);
        EXPECT_NE(std::string(quelha_test::kPackageBin) + "crm", call[0]);
        if (call[0] == quelha_test::kRcHa) {
            EXPECT_NE("stop", call.size() > 1 ? call[1] : std::string());
        }
    }
    EXPECT_FALSE(a().Exists("/.platform/services.log"));
}

TEST_F(BindActivePairTest, FreshBindingRunsEveryStepToTheEnd) {
    a().SetNodeField("ha_status", HA_STATUS_STANDALONE);
    a().SetNodeField("running", false);
    // Starting the stack makes this node a member of the cluster manager.
    a().WriteFile("/.platform/node.script.json",
                  R"({"steps": [{"after": "set up corosync/pacemaker", "count": 1,
                                 "state": {"running": true}}]})");
    ASSERT_EQ(0, CibNodeAttrSet("node-b", "service", "stopped"));
    // The peer, back from its reboot, publishes its node's info set: A holds it once A has
    // ordered the reboot, so that the new pair's overview at the final wait sees the passive
    // whole.
    quelha_test::bind_pair::WriteBoxFacts(b());
    b().Activate();
    ASSERT_EQ(0, SetCibNodeInfo());
    a().Activate();
    Json::Value back;
    back["after"] = "reboot passive";
    back["count"] = 1;
    back["files"]["/tmp/ha/info_node.remote"] = b().ReadFile("/tmp/ha/info_node.local");
    Json::Value script = quelha_test::ParsedOrEmpty(a().ReadFile("/.platform/node.script.json"));
    script["steps"].append(back);
    a().WriteFile("/.platform/node.script.json", quelha_test::CompactJson(script));
    DoBinding();

    EXPECT_EQ(0, quelha_test::CountLogMessages(a(), "ERROR", "ha", "Failed to do binding"));
    const std::vector<std::string> progress = {"binding 1", "binding 2", "binding 3",
                                               "binding 5", "binding 6", "binding 7"};
    EXPECT_EQ(progress, Progress());
    for (const char* notice :
         {"set up corosync/pacemaker", "stop service/mount/drbd", "rc.volume stopall",
          "Remote has stopped all services", "add basic crm resource", "drbd start all",
          "vspace load before ha for drbd prepare all", "drbd construct remote",
          "drbd construct remote flashcache", "drbd up all", "drbd force primary all",
          "drbd secondary all", "online myself", "waiting local online"}) {
        EXPECT_EQ(1, quelha_test::CountLogMessages(a(), "NOTICE", "ha", notice)) << notice;
    }
    EXPECT_EQ(1, quelha_test::CountLogMessages(a(), "WARN", "ha", "bind done"));
    // This node created the pair and is its active member.
    EXPECT_EQ(HA_STATUS_HEALTHY, HAStatusGet());
    EXPECT_EQ(1, QUELHAIsActive());
    EXPECT_EQ(HA_ROLE_ACTIVE, QUELHANodeRoleGet());
    EXPECT_EQ(HA_ROLE_PASSIVE, HANodeRoleTypeGet(HA_NODE_REMOTE));
    // The configured resources ran once this node was online; the web server was restarted.
    EXPECT_EQ(1, HACrmIsResourceRunning("DUMMY_END"));
    const std::vector<Json::Value> services =
        quelha_test::JsonLines(a(), "/.platform/services.log");
    ASSERT_EQ(2u, services.size());
    EXPECT_EQ("third_party_all", services[0]["call"].asString());
    EXPECT_EQ(0, services[0]["on"].asInt());
    EXPECT_EQ("nginx", services[1]["service"].asString());
    EXPECT_TRUE(a().Exists("/tmp/.ha.running"));
    EXPECT_FALSE(a().Exists("/tmp/.ha.service.skip.for.binding"));
    EXPECT_TRUE(a().Exists("/var/lib/ha/sync/first_time_synced"));
    // The peer rebooted; one event, the cluster's creation (no DRBD resource: no first sync).
    const std::vector<Json::Value> reboots = quelha_test::JsonLines(b(), "/.platform/power.log");
    ASSERT_EQ(1u, reboots.size());
    EXPECT_EQ(1, reboots[0]["reboot"].asInt());
    const std::vector<std::string> events = quelha_test::EventLog(a());
    ASSERT_EQ(1u, events.size());
    EXPECT_NE(std::string::npos,
              events[0].find("Cluster [pair-x] was created: active [node-a], passive [node-b]."));
}

}  // namespace
