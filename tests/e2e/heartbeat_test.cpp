// The heartbeat link check across both nodes of the harness: A, the node that will be active,
// asks B (its web API with the stored credential) to prepare its side, runs the check script over
// the link, and has both sides reset; B's heartbeat interface gets A's MTU while the check runs
// and its own back afterwards.
#include <string.h>

#include <string>
#include <vector>

#include <quelha/ha_heartbeat.h>
#include <quelha/req_remote.h>

#include "ha_net_support.h"
#include "peer_support.h"
#include "two_node.h"

using quelha_test::CallsOf;
using quelha_test::ConfValue;
using quelha_test::ParseText;
using quelha_test::SetHbCheckAnswer;
using Calls = std::vector<std::vector<std::string>>;

namespace {

const char* const kNetworkA = R"({"interfaces": {
    "eth1": {"kind": "port", "link": "up", "mtu": 1500, "mtu_config": 1500}}})";
const char* const kNetworkB = R"({"interfaces": {
    "eth1": {"kind": "port", "link": "up", "mtu": 9000, "mtu_config": 9000}}})";

class HeartbeatPairTest : public quelha_test::TwoNodeTest {
  protected:
    void SetUp() override {
        quelha_test::TwoNodeTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        for (quelha_test::NodeRoot* n : {&a(), &b()}) {
            quelha_test::InstallNetworkTools(*n);
            n->WriteFile(quelha_test::kHaConf,
                         n->ReadFile(quelha_test::kHaConf) +
                             "drbd_if=eth1\ndrbd_if_origin=eth1\ndrbd_mtu_origin=\n"
                             "drbd_bond_mode_origin=\n",
                         0600);
        }
        a().WriteFile(quelha_test::kNetworkState, kNetworkA);
        b().WriteFile(quelha_test::kNetworkState, kNetworkB);
        LogInToB();
        a().ClearLog();
        b().ClearLog();
        a().Remove("/.platform/calls.log");
        b().Remove("/.platform/calls.log");
    }

    // A logs in to B's web API at B's cluster address with B's account, so that requests with
    // the stored credential pass. The route to B leaves through eth1 (A's fake ip) and B answers
    // pings (A's fake ping).
    void LogInToB() {
        const std::string address = ConfValue(a(), "remote_ha_ip");
        quelha_test::SetUpWebPeer(a(), b(), address);
        // The harness's names of every address stay.
        a().WriteFile("/.platform/hosts.conf",
                      a().ReadFile("/.platform/hosts.conf") + address + "=" + b().dir() + "\n");
        a().InstallFakeTool("/sbin/ip", "echo '" + address + " dev eth1 src " +
                                            ConfValue(a(), "local_ha_ip") +
                                            " uid 0'; echo '    cache'");
        a().InstallFakeTool("/bin/ping", "exit 0");
        HA_REQ_REMOTE_NODE_INFO info;
        memset(&info, 0, sizeof(info));
        info.port = 5000;
        strcpy(info.protocol, "http");
        strcpy(info.account, "admin");
        strcpy(info.password, "secret");
        strncpy(info.host, address.c_str(), sizeof(info.host) - 1);
        Json::Value reply;
        ASSERT_EQ(0, HAReqRemoteLogin(reply, &info)) << a().ReadFile("/.platform/ha.log");
    }

    int Mtu(quelha_test::NodeRoot& n) {
        return ParseText(n.ReadFile(quelha_test::kNetworkState))["interfaces"]["eth1"]["mtu"]
            .asInt();
    }
};

const Calls kPassive = {{"prepare_passive", "eth1", "169.254.1.2", "255.255.255.252"},
                        {"reset_passive", "eth1"}};

TEST_F(HeartbeatPairTest, CheckPassesWithBothSidesPreparedAndReset) {
    QUEL::HA::Heartbeat heartbeat;
    ASSERT_EQ(0, heartbeat.heartbeatCheck("", "5000", false))
        << a().ReadFile("/.platform/ha.log") << b().ReadFile("/.platform/ha.log");
    EXPECT_EQ((Calls{{"prepare_active", "eth1", "169.254.1.1", "255.255.255.252"},
                     {"check", "eth1", "169.254.1.2", "5000", "http"},
                     {"reset_active", "eth1"}}),
              CallsOf(a(), quelha_test::kHbCheckScript));
    EXPECT_EQ(kPassive, CallsOf(b(), quelha_test::kHbCheckScript));
    // B took A's MTU for the check and has its own back; nothing of it stays saved.
    EXPECT_EQ(9000, Mtu(b()));
    EXPECT_EQ(1500, Mtu(a()));
    EXPECT_EQ("", ConfValue(b(), "drbd_mtu_origin"));
    EXPECT_EQ("", ConfValue(a(), "drbd_mtu_origin"));
    EXPECT_TRUE(a().LogContains(
        "Ask remote to prepare heartbeat with param: {\"drbd_ip\":\"169.254.1.2\","
        "\"drbd_mtu\":1500,\"drbd_netmask\":\"255.255.255.252\",\"interface\":\"eth1\"}"));
    EXPECT_TRUE(b().LogContains("Change MTU of eth1 to 1500"));
    EXPECT_FALSE(a().LogContains("[HA-ERROR]")) << a().ReadFile("/.platform/ha.log");
    EXPECT_FALSE(b().LogContains("[HA-ERROR]")) << b().ReadFile("/.platform/ha.log");
}

TEST_F(HeartbeatPairTest, FailedCheckGivesTheScriptsAnswerAfterBothSidesWereReset) {
    struct Case {
        const char* answer;
        int result;
    };
    const Case cases[] = {{"2", 2}, {"0", -1}, {"not a number", -1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer);
        SetHbCheckAnswer(a(), "check", c.answer);
        a().Remove("/.platform/calls.log");
        b().Remove("/.platform/calls.log");
        EXPECT_EQ(c.result, QUEL::HA::Heartbeat().heartbeatCheck("", "5001", true));
        EXPECT_EQ((Calls{{"prepare_active", "eth1", "169.254.1.1", "255.255.255.252"},
                         {"check", "eth1", "169.254.1.2", "5001", "https"},
                         {"reset_active", "eth1"}}),
                  CallsOf(a(), quelha_test::kHbCheckScript));
        EXPECT_EQ(kPassive, CallsOf(b(), quelha_test::kHbCheckScript));
        EXPECT_EQ(9000, Mtu(b()));
        EXPECT_TRUE(
            a().LogContains(std::string("Check script execute return: \"") + c.answer + "\""));
    }
}

TEST_F(HeartbeatPairTest, PeerThatCannotPrepareLeavesBothSidesAlone) {
    SetHbCheckAnswer(b(), "prepare_passive", "0");
    EXPECT_EQ(-1, QUEL::HA::Heartbeat().heartbeatCheck("", "5000", false));
    // B undid its own preparation; A never prepared and asks nothing more.
    EXPECT_EQ(kPassive, CallsOf(b(), quelha_test::kHbCheckScript));
    EXPECT_TRUE(CallsOf(a(), quelha_test::kHbCheckScript).empty());
    EXPECT_EQ(9000, Mtu(b()));
    EXPECT_TRUE(
        a().LogContains("Failed to exec req(prepare_heartbeat_check_env) to remote, ret = 2"));
    EXPECT_TRUE(b().LogContains("Prepare env script return error vaule: 0"));
}

TEST_F(HeartbeatPairTest, PeerRefusesWhatIsNoInterfaceAddressOrMtu) {
    // What the peer is asked to prepare reaches its script and its configuration only when the
    // interface is a plain name, the address and netmask are IPv4 and the MTU one an interface
    // takes.
    const char* const refused[] = {
        R"({"interface": "eth1;reboot", "drbd_ip": "169.254.1.2",
            "drbd_netmask": "255.255.255.252", "drbd_mtu": 1500})",
        R"({"interface": "eth1", "drbd_ip": "169.254.1.2 -x",
            "drbd_netmask": "255.255.255.252", "drbd_mtu": 1500})",
        R"({"interface": "eth1", "drbd_ip": "169.254.1.2",
            "drbd_netmask": "255.255.255.252", "drbd_mtu": 70000})",
        R"({"interface": "eth1", "drbd_ip": "169.254.1.2", "drbd_netmask": "255.255.255.252"})",
    };
    for (const char* params : refused) {
        SCOPED_TRACE(params);
        Json::Value out;
        EXPECT_NE(HA_REQ_REMOTE_SUCCESS, HAReqRemote("prepare_heartbeat_check_env",
                                                     ParseText(params), HandleRespBase, out));
    }
    EXPECT_TRUE(CallsOf(b(), quelha_test::kHbCheckScript).empty());
    EXPECT_EQ("eth1", ConfValue(b(), "drbd_if"));
    EXPECT_EQ("", ConfValue(b(), "drbd_mtu_origin"));
    EXPECT_EQ(9000, Mtu(b()));
    // The same name on this node never leaves it.
    QUEL::HA::Heartbeat heartbeat;
    heartbeat._strHeartbeatIfOrigin = "eth1;reboot";
    EXPECT_EQ(-1, heartbeat.heartbeatCheck("", "5000", false));
    EXPECT_TRUE(CallsOf(a(), quelha_test::kHbCheckScript).empty());
    EXPECT_TRUE(a().LogContains("Refused heartbeat check of [eth1]"));
}

TEST_F(HeartbeatPairTest, RebindChecksWithTheAddressesOfTheRunningPair) {
    // The pair runs already: this node keeps its heartbeat attributes and address (item 41), the
    // peer is asked to take the other one, and only the peer resets.
    a().SetNodeField("running", true);
    std::string conf = a().ReadFile(quelha_test::kHaConf);
    const std::string key = "local_drbd_ip=" + ConfValue(a(), "local_drbd_ip") + "\n";
    ASSERT_NE(std::string::npos, conf.find(key));
    conf.replace(conf.find(key), key.size(), "local_drbd_ip=169.254.1.2\n");
    a().WriteFile(quelha_test::kHaConf, conf, 0600);
    ASSERT_EQ(0, QUEL::HA::Heartbeat().heartbeatCheck("", "5000", false));
    EXPECT_EQ((Calls{{"check", "eth1", "169.254.1.1", "5000", "http"}}),
              CallsOf(a(), quelha_test::kHbCheckScript));
    EXPECT_EQ((Calls{{"prepare_passive", "eth1", "169.254.1.1", "255.255.255.252"},
                     {"reset_passive", "eth1"}}),
              CallsOf(b(), quelha_test::kHbCheckScript));
    EXPECT_EQ("", ConfValue(a(), "drbd_mtu_origin"));
    EXPECT_EQ(9000, Mtu(b()));
}

}  // namespace
