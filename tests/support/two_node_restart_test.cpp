// The two-node harness's restart of a node: while the node is down the peer sees it offline
// without its resources, its processes have ended and (in a network namespace of the test's own)
// its heartbeat address answers no ping; once it is back both views show it running its
// resources again, its receiver is a new one, its node info set has reached the peer and its
// after-boot step has run. A reboot request of the node's power stand-in is answered once.
#include <gtest/gtest.h>
#include <json/json.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <quelplatform/hacore.h>
#include <quelplatform/services.h>

#include "netns_support.h"
#include "records_support.h"
#include "two_node.h"

namespace {

using quelha_test::NodeRoot;
using quelha_test::TwoNodeHarness;

const std::vector<std::string> kAddresses = {"169.254.1.1", "192.0.2.1", "169.254.1.2",
                                             "192.0.2.2"};
const char kServicesStarted[] = "/tmp/ha/rc_ha_start_done";

Json::Value Resources(const std::vector<std::string>& ids) {
    Json::Value list(Json::arrayValue);
    for (const std::string& id : ids) {
        list.append(id);
    }
    return list;
}

bool Eventually(const std::function<bool()>& done) {
    for (int i = 0; i < 2000 && !done(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return done();
}

class TwoNodeRestartTest : public quelha_test::TwoNodeTest {
  protected:
    void SetUp() override {
        TwoNodeTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        for (NodeRoot* n : {&a(), &b()}) {
            n->MakeDir("/tmp/ha");
            n->SetNodeField("ha_status", 1);
            n->SetNodeField("running", true);
            n->WriteFile("/.platform/system.json",
                         std::string(R"({"serial": "SN-)") + (n == &a() ? "A" : "B") +
                             R"(", "version": "5.1.2", "mem_size_kb": 4194304,
                                "temperature": 38})");
            n->WriteFile("/var/packages/Pairvault/INFO", "version=2.0.3\n");
        }
        b().SetNodeField("local", "resources", Resources({"CONF_SYNC", "DRBD"}));
        a().SetNodeField("remote", "resources", Resources({"CONF_SYNC", "DRBD"}));
    }

    Json::Value ViewOfB() { return a().NodeState()["nodes"]["remote"]; }
};

class TwoNodeRestartOwnNetworkTest : public TwoNodeRestartTest {
  protected:
    TwoNodeHarness::Options HarnessOptions() const override {
        TwoNodeHarness::Options options;
        options.addresses = kAddresses;
        return options;
    }

    void SetUp() override {
        std::string why;
        if (!quelha_test::EnterOwnNetwork(kAddresses, &why)) {
            GTEST_SKIP() << why;
        }
        ping_ = quelha_test::HostProgram({"/bin/ping", "/usr/bin/ping"});
        if (ping_.empty() ||
            quelha_test::HostProgram({"/usr/sbin/iptables", "/sbin/iptables"}).empty()) {
            GTEST_SKIP() << "ping or iptables missing on this host";
        }
        TwoNodeRestartTest::SetUp();
    }

    // Whether one ping of the address gets its answer (within a second).
    bool Answers(const std::string& address) {
        return quelha_test::RunHost({ping_, "-c", "1", "-W", "1", address}) == 0;
    }

    std::string ping_;
};

TEST_F(TwoNodeRestartOwnNetworkTest, NodeGoesDownAndComesBackWithItsResources) {
    const std::string heartbeat = harness().HeartbeatAddress(b());
    ASSERT_TRUE(Answers(heartbeat));
    const pid_t receiver = harness().ReceiverPid(b());
    ASSERT_GT(receiver, 0);
    // A process of B that a reboot ends.
    ASSERT_EQ(0, system(("QUELHA_ROOT='" + b().dir() + "' sleep 60 &").c_str()));
    ASSERT_TRUE(Eventually([&]() { return !harness().NodeProcesses(b()).empty(); }));

    struct Down {
        int status = -1;
        Json::Value seen;
        Json::Value own;
        bool running = true;
        pid_t receiver = 0;
        size_t processes = 1;
        bool answers = true;
    } down;
    TwoNodeHarness::RestartOptions options;
    options.silenceHeartbeat = true;
    options.whileDown = [&]() {
        down.status = ViewOfB()["status"].asInt();
        down.seen = ViewOfB()["resources"];
        down.own = b().NodeState()["nodes"]["local"]["resources"];
        down.running = b().NodeState()["running"].asBool();
        down.receiver = harness().ReceiverPid(b());
        down.processes = harness().NodeProcesses(b()).size();
        down.answers = Answers(heartbeat);
        return true;
    };
    std::string why;
    int afterBoot = 0;
    ASSERT_TRUE(harness().RestartNode(b(), options, &why, &afterBoot)) << why;

    EXPECT_EQ(HA_NODE_STATUS_OFFLINE, down.status);
    EXPECT_EQ(Resources({}), down.seen);
    EXPECT_EQ(Resources({}), down.own);
    EXPECT_FALSE(down.running);
    EXPECT_EQ(-1, down.receiver);
    EXPECT_EQ(0u, down.processes);
    EXPECT_FALSE(down.answers);

    EXPECT_EQ(HA_NODE_STATUS_ONLINE, ViewOfB()["status"].asInt());
    EXPECT_EQ(Resources({"CONF_SYNC", "DRBD"}), ViewOfB()["resources"]);
    EXPECT_EQ(Resources({"CONF_SYNC", "DRBD"}), b().NodeState()["nodes"]["local"]["resources"]);
    EXPECT_TRUE(b().NodeState()["running"].asBool());
    EXPECT_EQ(HA_NODE_STATUS_ONLINE, b().NodeState()["nodes"]["local"]["status"].asInt());
    EXPECT_GT(harness().ReceiverPid(b()), 0);
    EXPECT_NE(receiver, harness().ReceiverPid(b()));
    EXPECT_TRUE(Answers(heartbeat));
    EXPECT_TRUE(b().Exists(kServicesStarted));
    // B's node info set, published again, is A's copy of its peer's.
    const std::string published = b().ReadFile("/tmp/ha/info_node.local");
    ASSERT_NE(std::string::npos, published.find("SN-B"));
    EXPECT_TRUE(
        Eventually([&]() { return a().ReadFile("/tmp/ha/info_node.remote") == published; }));
    // The after-boot step ran on B: without an upgrade it finds no role.
    EXPECT_EQ(-1, afterBoot);
    EXPECT_EQ(1, quelha_test::CountLogMessages(b(), "ERROR", "ha_upgrade",
                                               "Failed to get role from /var/lib/ha/ha.upg"));
    EXPECT_EQ(0, quelha_test::CountLogMessages(a(), "ERROR", "ha_upgrade",
                                               "Failed to get role from /var/lib/ha/ha.upg"));
    EXPECT_TRUE(harness().WaitBootProcesses(b(), 10.0));
}

TEST_F(TwoNodeRestartTest, ReachedThroughTheNodesRebootRequestOnlyOnce) {
    TwoNodeHarness::RestartOptions options;
    options.afterBoot = false;
    options.servicesStart = false;
    std::string why;
    EXPECT_FALSE(harness().AnswerRestart(b(), options, 0.2, &why));
    EXPECT_NE(std::string::npos, why.find("no reboot request")) << why;

    // A power-off is no reboot; B's reboot request is.
    b().Activate();
    ASSERT_EQ(0, QUELPowerOffSystemInit(0, 0));
    a().Activate();
    EXPECT_FALSE(harness().AnswerRestart(b(), options, 0.2, &why));
    const pid_t receiver = harness().ReceiverPid(b());
    b().Activate();
    ASSERT_EQ(0, QUELPowerOffSystemInit(1, 0));
    a().Activate();
    why.clear();
    EXPECT_TRUE(harness().AnswerRestart(b(), options, 10.0, &why)) << why;
    EXPECT_NE(receiver, harness().ReceiverPid(b()));
    EXPECT_FALSE(b().Exists(kServicesStarted));
    EXPECT_EQ(0, quelha_test::CountLines(b(), "QUELHAUpgHandleAfterBoot start"));

    // Answered once: the same request asks for nothing more.
    EXPECT_FALSE(harness().AnswerRestart(b(), options, 0.2, &why));
}

}  // namespace
