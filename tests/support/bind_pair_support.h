// Test support: two standalone servers on the two-node harness, ready to be bound into a pair.
// A is about to become the active node (its HA configuration names both servers and the cluster),
// B is ready for the passive's preparation, both have the cluster stack's fake tools and the real
// Pacemaker tools on one CIB, and A's cluster manager hands B's reboot to the harness only once
// the release file exists.
#pragma once

#include <gtest/gtest.h>
#include <json/json.h>

#include <stdlib.h>
#include <unistd.h>

#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <quelha/ha_bind.h>
#include <quelplatform/hacore.h>

#include "crm_node_support.h"
#include "log_support.h"
#include "node_root.h"
#include "pacemaker_support.h"
#include "pair_login.h"
#include "passive_prep_support.h"
#include "rc_ha_support.h"
#include "records_support.h"
#include "space_pair.h"
#include "two_node.h"

namespace quelha_test {
namespace bind_pair {

constexpr char kConf[] = "/usr/quel/etc/packages/Pairvault/ha.conf";
constexpr char kRcVolume[] = "/var/packages/Pairvault/target/etc/rc.volume";
constexpr char kRebootRelease[] = "/.platform/reboot.release";
constexpr char kSeedText[] = "3141592653";

inline std::string Conf(const NodeRoot& n, const std::string& key) {
    std::istringstream in(n.ReadFile(kConf));
    std::string line;
    while (std::getline(in, line)) {
        if (line.compare(0, key.size() + 1, key + "=") == 0) {
            return line.substr(key.size() + 1);
        }
    }
    return "<missing>";
}

inline void SetConf(const NodeRoot& n, const std::string& key, const std::string& value) {
    std::istringstream in(n.ReadFile(kConf));
    std::string line;
    std::string out;
    while (std::getline(in, line)) {
        if (line.compare(0, key.size() + 1, key + "=") != 0) {
            out += line + "\n";
        }
    }
    n.WriteFile(kConf, out + key + "=" + value + "\n", 0600);
}

// The facts of the node's box that its node info set carries (model, memory, temperature, and a
// serial number unless it has one).
inline void WriteBoxFacts(const NodeRoot& n) {
    Json::Value system = quelha_test::ParsedOrEmpty(n.ReadFile("/.platform/system.json"));
    if (!system.isMember("serial")) {
        system["serial"] = "SN-" + n.name();
    }
    system["model"] = "QNAS_kv1688";
    system["mem_size_kb"] = 8388608;
    system["temperature"] = 40;
    n.WriteFile("/.platform/system.json", quelha_test::CompactJson(system));
}

// The bound state of a healthy pair in the node's view: its cluster status, whether it is the
// active member, both roles, both members online and neither in standby.
inline void ExpectMemberView(const NodeRoot& n, bool active) {
    SCOPED_TRACE(n.name());
    n.Activate();
    EXPECT_EQ(HA_STATUS_HEALTHY, HAStatusGet());
    EXPECT_EQ(1, QUELHAIsRunning());
    EXPECT_EQ(active ? 1 : 0, QUELHAIsActive());
    EXPECT_EQ(active ? HA_ROLE_ACTIVE : HA_ROLE_PASSIVE, QUELHANodeRoleGet());
    EXPECT_EQ(active ? HA_ROLE_PASSIVE : HA_ROLE_ACTIVE, HANodeRoleTypeGet(HA_NODE_REMOTE));
    const Json::Value state = n.NodeState();
    for (int type : {HA_NODE_LOCAL, HA_NODE_REMOTE}) {
        EXPECT_EQ(HA_NODE_STATUS_ONLINE, HANodeStatusGet(type)) << type;
        const Json::Value& member = state["nodes"][type == HA_NODE_LOCAL ? "local" : "remote"];
        ASSERT_TRUE(member["hostname"].isString()) << type;
        EXPECT_EQ(HA_CRM_NODE_ONLINE, HACrmNodeStatusGet(member["hostname"].asCString())) << type;
    }
}

// A is the healthy pair's active member and B its passive one in both nodes' views.
inline void ExpectBoundPair(const NodeRoot& a, const NodeRoot& b) {
    ExpectMemberView(a, true);
    ExpectMemberView(b, false);
    a.Activate();
}

// The reboot that unbinding asked for, as the node comes back without the cluster (the HA core
// not started, "runha=no"): no process of its old run left, its HA core standalone.
inline void BootStandalone(TwoNodeHarness& harness, const NodeRoot& n) {
    EXPECT_TRUE(harness.EndNodeProcesses(n)) << n.name();
    Json::Value state = n.NodeState();
    state["ha_status"] = HA_STATUS_STANDALONE;
    state["running"] = false;
    state["active"] = false;
    n.SetNodeState(state);
}

class BindPairTest : public quelha_test::SpacePairTest {
  protected:
    quelha_test::TwoNodeHarness::Options HarnessOptions() const override {
        quelha_test::TwoNodeHarness::Options options;
        options.standalone = true;
        return options;
    }

    void SetUp() override {
        SpacePairTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        for (NodeRoot* n : {&a(), &b()}) {
            n->WriteFile("/.platform/network.json",
                         R"({"interfaces": {"eth0": {"mtu": 1500, "mtu_config": 1500}}})");
        }
        quelha_test::InstallPackageAndLogIn(harness());
        a().SetNodeField("active", false);
        std::string conf = a().ReadFile(kConf) +
                           "local_server_name=node-a\nremote_server_name=node-b\nhost0=node-a\n"
                           "ha_hostname=pair-x\n"
                           "drbd_if=eth0\ndrbd_if_origin=eth0\nha_if_main=eth0\n"
                           "ping_serv_ip=10.1.1.254\nha_sn=SN-A\nmodel_group=g7\nis_hybrid=false\n";
        for (int i = 0; i < 12; ++i) {
            const std::string n = std::to_string(i);
            conf += "ha_if" + n + "=eth" + n + "\nha_ip" + n + "=" +
                    (i == 0 ? Conf(a(), "local_ha_ip") : std::string()) + "\nha_if_enabled" + n +
                    "=" + (i == 0 ? "true" : "false") + "\n";
        }
        a().WriteFile(kConf, conf, 0600);
        a().WriteFile("/.platform/random.list", std::string(kSeedText) + "\n");
        quelha_test::ReadyForPassivePreparation(b(), "eth0");
        // B's box, as its node's info set tells it to A after its boot.
        WriteBoxFacts(b());
        for (NodeRoot* n : {&a(), &b()}) {
            for (const char* dir : {"/var/run/ha", "/var/lib/ha/sync", "/etc",
                                    "/usr/quel/etc/packages/Pairvault/corosync"}) {
                n->MakeDir(dir);
            }
            // Neither node's stop of the stack waits; starting it makes the node a member.
            quelha_test::InstallRcHa(*n);
            n->InstallFakeTool(kRcVolume);
            n->InstallFakeTool("/usr/quel/sbin/quelspace", "echo vg1");
            n->InstallFakeTool("/usr/quel/bin/quelvspace");
            n->WriteFile("/.platform/node.script.json",
                         R"({"steps": [{"after": "set up corosync/pacemaker", "count": 1,
                                        "state": {"running": true}}]})");
            quelha_test::InstallRealPacemakerTools(*n);
            quelha_test::InstallPackageCrm(*n);
            quelha_test::InstallPackageCrmResource(*n);
        }
        quelha_test::InstallCrmNode(a(), {{"node-b", &b()}}, kRebootRelease);
        // One CIB for both nodes, as a cluster has: the environment names it for both.
        quelha_test::MakeCib(a(), {"node-a", "node-b"});
        a().ClearLog();
        b().ClearLog();
        a().Activate();
    }
    void TearDown() override {
        if (!IsSkipped()) {
            b().WriteFile(kRebootRelease, "");
            // B's binding child may still wait for the reboot that a failed binding never gave.
            EXPECT_TRUE(harness().EndNodeProcesses(b()));
            // What A's run left running (the overview's background check) ends before the roots
            // go, so that it writes nothing into a removed root.
            EXPECT_TRUE(harness().EndNodeProcesses(a()));
        }
        unsetenv("CIB_file");
        SpacePairTest::TearDown();
    }

    std::vector<std::string> Progress() {
        if (!a().Exists("/.platform/progress.log")) {
            return {};
        }
        return quelha_test::TextLines(a().ReadFile("/.platform/progress.log"));
    }
    // Waits (real time, at most 60 s) until A's binding run has ended: its last line logged
    // ("bind done") or its failure reported (progress 8).
    bool WaitForBindingEnd() {
        for (int i = 0; i < 12000; ++i) {
            if (quelha_test::CountLogMessages(a(), "WARN", "ha", "bind done") > 0) {
                return true;
            }
            for (const std::string& p : Progress()) {
                if (p == "binding 8") {
                    return true;
                }
            }
            usleep(5000);
        }
        return false;
    }
    // Holds A's final wait until it has logged its second notice (30 failed checks): A's copy of
    // B's info set, once B's restart has brought it, is emptied, so that A's overview shows the
    // passive offline as while it boots, and a step of A's node script writes it back once A's
    // log holds the second "Waiting remote online". Call it after B's restart, before A's run
    // goes on.
    void HoldFinalWaitOnInfoSet() {
        const char kRemoteInfo[] = "/tmp/ha/info_node.remote";
        const std::string sent = b().ReadFile("/tmp/ha/info_node.local");
        ASSERT_FALSE(sent.empty());
        for (int i = 0; i < 2000 && a().ReadFile(kRemoteInfo) != sent; ++i) {
            usleep(10 * 1000);
        }
        ASSERT_EQ(sent, a().ReadFile(kRemoteInfo));
        Json::Value step;
        step["after"] = "Waiting remote online";
        step["count"] = 2;
        step["files"][kRemoteInfo] = sent;
        Json::Value script;
        script["steps"].append(step);
        a().WriteFile("/.platform/node.script.json", quelha_test::CompactJson(script));
        a().WriteFile(kRemoteInfo, "");
    }
    // A's configuration sync and binding run, and B's reboot once A's run orders it: the harness
    // ends what B runs and brings B back bound; then the hook (when given) runs before B's reboot
    // call returns to A's run. Returns once A's run has ended, at the time scale bindScale.
    void Bind(const std::function<void()>& afterRestart = {}) {
        ASSERT_EQ(0, setenv("QUELHA_TIME_SCALE", std::to_string(bindScale).c_str(), 1));
        ASSERT_EQ(HA_SYNC_CONFIG_OK, HASyncConfig()) << Logs();
        ASSERT_EQ(1, HAActivate());
        ASSERT_NO_FATAL_FAILURE(WaitForPassiveReboot());
        std::string why;
        ASSERT_TRUE(harness().RestartAsPassive(b(), &why)) << why;
        if (afterRestart) {
            afterRestart();
            if (HasFatalFailure()) {
                return;
            }
        }
        b().WriteFile(kRebootRelease, "");
        ASSERT_TRUE(WaitForBindingEnd()) << Logs();
    }
    // The time scale Bind runs at: its waits pass in moments (a suite whose run waits on a reply
    // of another process may raise it).
    double bindScale = 0.005;

    std::string Logs() {
        return a().ReadFile("/.platform/ha.log") + "\n--- B\n" + b().ReadFile("/.platform/ha.log");
    }
    // Waits (real time, at most a minute) until A's run has ordered B's reboot: B's power stand-in
    // recorded it, held until the test releases it.
    void WaitForPassiveReboot() {
        bool rebooted = false;
        for (int i = 0; i < 12000 && !rebooted; ++i) {
            rebooted = b().Exists("/.platform/power.log");
            if (!rebooted) {
                usleep(5000);
            }
        }
        ASSERT_TRUE(rebooted) << Logs();
    }
};

}  // namespace bind_pair
}  // namespace quelha_test
