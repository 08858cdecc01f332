// Peer discovery (unit "hb_qn_finder"): the status texts, the acceptance of answers, the host
// records and their filters; and the whole discovery with real UDP broadcasts between two
// network namespaces of the test's own, joined by two veth pairs (the heartbeat cable and the HA
// network), where the findhost stand-in of the other node answers (nothing of the host's network
// is changed; the namespaces go with the test's processes).
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include <quelha/hb_qn_finder.h>
#include <quelplatform/quelenv.h>

#include "ha_net_support.h"
#include "log_support.h"
#include "netns_support.h"
#include "node_root.h"

using QUEL::HA::Lib::HbQnFinder;
using quelha_test::HaNetTest;
using quelha_test::LogIs;
using quelha_test::ParseText;

namespace {

uint32_t Address(const char* text) {
    struct in_addr addr;
    EXPECT_EQ(1, inet_pton(AF_INET, text, &addr)) << text;
    return addr.s_addr;
}

NASINFO Answer(const char* ip, const char* mac, const char* sn = "SN-B") {
    NASINFO answer;
    memset(&answer, 0, sizeof(answer));
    answer.accept = 2;
    strcpy(answer.szHostname, "node-b");
    answer.xqmVersion = 69057;
    answer.status = 1;
    answer.ip = Address(ip);
    answer.netmask = Address("255.255.255.0");
    strcpy(answer.szModel, "QN-1822");
    strcpy(answer.szMac, mac);
    strcpy(answer.szSN, sn);
    answer.httpPort = 5000;
    answer.httpsPort = 65535;
    return answer;
}

FHOST_IFACE Iface(const char* ip, const char* mask) {
    FHOST_IFACE iface;
    memset(&iface, 0, sizeof(iface));
    strcpy(iface.szName, "eth1");
    iface.state = 1;
    iface.ip = Address(ip);
    iface.netmask = Address(mask);
    return iface;
}

class HbQnFinderTest : public HaNetTest {};

TEST_F(HbQnFinderTest, StatusTexts) {
    const std::pair<int, const char*> cases[] = {
        {0, "un-configured"},
        {1, "ready"},
        {2, "not installed"},
        {3, "upgrading"},
        {4, "system lost"},
        {5, "booting"},
        {6, "checking quota"},
        {7, "starting services"},
        {14, "migratable"},
        {8, "na"},
        {9, "na"},
        {13, "na"},
        {15, "na"},
        {-1, "na"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.second, HbQnFinder::findHostGetNasStatus(c.first)) << c.first;
    }
}

TEST_F(HbQnFinderTest, AcceptedAnswers) {
    EXPECT_TRUE(HbQnFinder::findHostIsAccept(nullptr));
    const std::pair<int, bool> cases[] = {{2, true},  {6, true},  {0, false},  {4, false},
                                          {3, false}, {7, false}, {10, false}, {-2, false}};
    for (const auto& c : cases) {
        NASINFO answer;
        memset(&answer, 0, sizeof(answer));
        answer.accept = c.first;
        EXPECT_EQ(c.second, HbQnFinder::findHostIsAccept(&answer)) << c.first;
    }
}

TEST_F(HbQnFinderTest, HostRecordsOfAnswers) {
    HbQnFinder finder(1);
    const FHOST_IFACE iface = Iface("10.77.0.1", "255.255.255.0");
    Json::Value list;
    const NASINFO answer = Answer("10.77.0.2", "02:00:00:00:0b:02");
    ASSERT_TRUE(finder.findHostAddNasinfo(list, &answer, &iface));
    ASSERT_TRUE(list.isArray());
    ASSERT_EQ(1u, list.size());
    const Json::Value& host = list[0];
    EXPECT_EQ(ParseText(R"({"hostname": "node-b", "xqm_version": 69057, "status": "ready",
                            "ip": "10.77.0.2", "netmask": "255.255.255.0", "model": "QN-1822",
                            "mac": "02:00:00:00:0b:02", "sn": "SN-B", "http_port": 5000,
                            "https_port": 65535})")
                  .toStyledString(),
              host.toStyledString());
    for (const char* key : {"xqm_version", "http_port", "https_port"}) {
        EXPECT_EQ(Json::uintValue, host[key].type()) << key;
    }
    for (const char* key : {"hostname", "status", "ip", "netmask", "model", "mac", "sn"}) {
        EXPECT_TRUE(host[key].isString()) << key;
    }
    EXPECT_EQ(10u, host.size());

    // The same MAC address again, this interface's own address, another subnet, no answer: none
    // is listed.
    const NASINFO again = Answer("10.77.0.3", "02:00:00:00:0b:02", "SN-C");
    const NASINFO own = Answer("10.77.0.1", "02:00:00:00:0a:02");
    const NASINFO other = Answer("10.78.0.2", "02:00:00:00:0c:02");
    EXPECT_FALSE(finder.findHostAddNasinfo(list, &again, &iface));
    EXPECT_FALSE(finder.findHostAddNasinfo(list, &own, &iface));
    EXPECT_FALSE(finder.findHostAddNasinfo(list, &other, &iface));
    EXPECT_FALSE(finder.findHostAddNasinfo(list, nullptr, &iface));
    EXPECT_FALSE(finder.findHostAddNasinfo(list, &answer, nullptr));
    EXPECT_EQ(1u, list.size());
    // A second server of the subnet is listed after the first; a wider netmask of the interface
    // takes in more of the network.
    const NASINFO second = Answer("10.77.0.9", "02:00:00:00:0d:02", "SN-D");
    EXPECT_TRUE(finder.findHostAddNasinfo(list, &second, &iface));
    const FHOST_IFACE wide = Iface("10.77.0.1", "255.252.0.0");
    EXPECT_TRUE(finder.findHostAddNasinfo(list, &other, &wide));
    ASSERT_EQ(3u, list.size());
    EXPECT_EQ("SN-D", list[1]["sn"].asString());
    EXPECT_EQ("10.78.0.2", list[2]["ip"].asString());

    // Texts that fill their fields without a terminator stop at the field's end.
    NASINFO full = Answer("10.77.0.5", "");
    memset(full.szHostname, 'h', sizeof(full.szHostname));
    memset(full.szMac, 'm', sizeof(full.szMac));
    memset(full.szSN, 's', sizeof(full.szSN));
    Json::Value more(Json::arrayValue);
    ASSERT_TRUE(finder.findHostAddNasinfo(more, &full, &iface));
    EXPECT_EQ(std::string(sizeof(full.szHostname), 'h'), more[0]["hostname"].asString());
    EXPECT_EQ(std::string(sizeof(full.szMac), 'm'), more[0]["mac"].asString());
    EXPECT_EQ(std::string(sizeof(full.szSN), 's'), more[0]["sn"].asString());
    // A list that is no array yet becomes one.
    Json::Value notAList("x");
    EXPECT_TRUE(finder.findHostAddNasinfo(notAList, &answer, &iface));
    EXPECT_TRUE(notAList.isArray());
}

TEST_F(HbQnFinderTest, InterfacesThatCannotBeScanned) {
    SetNetwork(R"({"interfaces": {
        "eth0": {"ip": "10.0.0.5", "mask": "255.255.255.0", "enabled": false},
        "eth1": {"ip": "10.0.0.6", "mask": "255.0.255.0"},
        "eth2": {},
        "eth3": {"ip": "169.254.3.1", "mask": "255.255.0.0"}}})");
    HbQnFinder finder(1);
    node().ClearLog();
    EXPECT_FALSE(finder.setHbInterface("eth0"));
    EXPECT_FALSE(finder.setHaInterface("eth1"));
    EXPECT_FALSE(finder.setHaInterface("eth2"));
    EXPECT_FALSE(finder.setHaInterface("eth9"));
    EXPECT_TRUE(finder.setHaInterface("eth3"));
    EXPECT_TRUE(LogIs(
        node(), {"[HA-ERROR] hb_qn_finder: Bad parameter: Given interface [eth0] is not up",
                 "[HA-ERROR] hb_qn_finder: The ip[10.0.0.6] and netmask[255.0.255.0] of "
                 "interface [eth1] is not valid",
                 "[HA-ERROR] hb_qn_finder: Failed to get subnet of interface[eth1]",
                 "[HA-ERROR] hb_qn_finder: Failed to get interface[eth2] ip && netmask",
                 "[HA-ERROR] hb_qn_finder: Failed to get subnet of interface[eth2]",
                 "[HA-ERROR] hb_qn_finder: Bad parameter: Given interface [eth9] is not up"}));
    // The heartbeat interface was never set: the discovery scans an empty name and fails, with
    // both lists in the result.
    node().ClearLog();
    Json::Value out;
    EXPECT_FALSE(finder.findHost(out));
    EXPECT_EQ(ParseText(R"({"hb_hosts": [], "ha_hosts": []})"), out);
    EXPECT_TRUE(LogIs(node(), {"[HA-ERROR] hb_qn_finder: Bad parameter. ifname should not be empty",
                               "[HA-ERROR] hb_qn_finder: findHostByIfName() failed"}));
    // An interface the network stack does not have.
    HbQnFinder other(1);
    SetNetwork(R"({"interfaces": {"qn-none0": {"ip": "10.0.0.5", "mask": "255.255.255.0"}}})");
    ASSERT_TRUE(other.setHbInterface("qn-none0"));
    node().ClearLog();
    EXPECT_FALSE(other.findHost(out));
    EXPECT_TRUE(LogIs(node(), {"[HA-ERROR] hb_qn_finder: FHOSTIfaceInit failed",
                               "[HA-ERROR] hb_qn_finder: findHostByIfName(qn-none0) failed"}));
}

// ---- Discovery between two namespaces ----------------------------------------------------

// The addresses: A (this node) hb0 169.254.10.1/16 and ha0 10.77.0.1/24; B hb1 169.254.10.2/16 and
// ha1 10.77.0.2/24, with fixed MAC addresses.
const char* const kNetworkA = R"({"interfaces": {
    "hb0": {"ip": "169.254.10.1", "mask": "255.255.0.0", "link": "up"},
    "ha0": {"ip": "10.77.0.1", "mask": "255.255.255.0", "link": "up"}}})";
const char* const kHostB = R"({"hostname": "node-b", "sn": "2150ABC123", "model": "QN-1822",
    "xqm_version": 69057, "status": 1, "http_port": 5000, "https_port": 5001})";

const int kSkip = quelha_test::kNoNamespace;
const char* const kResult = "/.platform/discovery-result.json";

class DiscoveryTest : public HaNetTest {
  protected:
    void SetUp() override {
        HaNetTest::SetUp();
        ip_ = quelha_test::IpProgram();
        if (ip_.empty()) {
            GTEST_SKIP() << "ip missing on this host";
        }
        program_ = quelenv::ProgramPath("quelha-findhost");
        ASSERT_FALSE(program_.empty());
        // The scan of each interface lasts 3 s of the time seam: 0.3 s here.
        setenv("QUELHA_TIME_SCALE", "0.1", 1);
        SetNetwork(kNetworkA);
        AddPeer();
        peer().WriteFile("/.platform/findhost.json", kHostB);
    }

    // Runs the discovery in a network namespace of its own, with the other node's findhost
    // stand-in (and the extra answering roots) in a second one; writes the result document and
    // the result to kResult. The child's exit status: 0 when it ran, kSkip without namespaces.
    int Discover(const std::vector<const quelha_test::NodeRoot*>& answering) {
        node().Remove(kResult);
        return quelha_test::RunInChild([&]() { return DiscoverInNamespaces(answering); });
    }

    Json::Value Result() { return ParseText(node().ReadFile(kResult)); }

  private:
    int Ip(const std::vector<std::string>& args) {
        std::vector<std::string> all{ip_};
        all.insert(all.end(), args.begin(), args.end());
        return quelha_test::RunHost(all);
    }

    int DiscoverInNamespaces(const std::vector<const quelha_test::NodeRoot*>& answering) {
        if (unshare(CLONE_NEWNET) != 0) {
            return kSkip;
        }
        // B's namespace: a child that tells when it has made it, then waits until its ends of
        // the cables are there.
        int made[2];
        int go[2];
        if (pipe(made) != 0 || pipe(go) != 0) {
            return 10;
        }
        const pid_t b = fork();
        if (b < 0) {
            return 11;
        }
        if (b == 0) {
            close(made[0]);
            close(go[1]);
            if (unshare(CLONE_NEWNET) != 0) {
                _exit(kSkip);
            }
            const char done = 1;
            char byte = 0;
            if (write(made[1], &done, 1) != 1 || read(go[0], &byte, 1) != 1) {
                _exit(20);
            }
            if (Ip({"link", "set", "lo", "up"}) != 0 ||
                Ip({"link", "set", "hb1", "address", "02:00:00:00:0b:01"}) != 0 ||
                Ip({"link", "set", "ha1", "address", "02:00:00:00:0b:02"}) != 0 ||
                Ip({"addr", "add", "169.254.10.2/16", "dev", "hb1"}) != 0 ||
                Ip({"addr", "add", "10.77.0.2/24", "dev", "ha1"}) != 0 ||
                Ip({"link", "set", "hb1", "up"}) != 0 || Ip({"link", "set", "ha1", "up"}) != 0) {
                _exit(21);
            }
            // One answering program per root, each on both interfaces.
            std::vector<pid_t> programs;
            for (const quelha_test::NodeRoot* root : answering) {
                const pid_t p = fork();
                if (p == 0) {
                    setenv("QUELHA_ROOT", root->dir().c_str(), 1);
                    execl(program_.c_str(), program_.c_str(), "hb1", "ha1",
                          static_cast<char*>(nullptr));
                    _exit(127);
                }
                programs.push_back(p);
            }
            // Hold the namespace until A closes the pipe, then end the programs.
            char end = 0;
            while (read(go[0], &end, 1) > 0) {
            }
            for (pid_t p : programs) {
                kill(p, SIGTERM);
                waitpid(p, nullptr, 0);
            }
            _exit(0);
        }
        close(made[1]);
        close(go[0]);
        // Closing the pipe lets B end its programs and itself.
        auto finish = [&](int code) {
            close(go[1]);
            int status = 0;
            waitpid(b, &status, 0);
            if (code == 0 && !(WIFEXITED(status) && WEXITSTATUS(status) == 0)) {
                return 16;
            }
            return code;
        };
        char byte = 0;
        if (read(made[0], &byte, 1) != 1) {
            return finish(kSkip);
        }
        // The cables, with B's ends moved into B's namespace.
        const std::string target = std::to_string(b);
        if (Ip({"link", "add", "hb0", "type", "veth", "peer", "name", "hb1"}) != 0 ||
            Ip({"link", "add", "ha0", "type", "veth", "peer", "name", "ha1"}) != 0 ||
            Ip({"link", "set", "hb1", "netns", target}) != 0 ||
            Ip({"link", "set", "ha1", "netns", target}) != 0) {
            return finish(12);
        }
        if (Ip({"link", "set", "lo", "up"}) != 0 ||
            Ip({"link", "set", "hb0", "address", "02:00:00:00:0a:01"}) != 0 ||
            Ip({"link", "set", "ha0", "address", "02:00:00:00:0a:02"}) != 0 ||
            Ip({"addr", "add", "169.254.10.1/16", "dev", "hb0"}) != 0 ||
            Ip({"addr", "add", "10.77.0.1/24", "dev", "ha0"}) != 0 ||
            Ip({"link", "set", "hb0", "up"}) != 0 || Ip({"link", "set", "ha0", "up"}) != 0) {
            return finish(13);
        }
        const char start = 1;
        if (write(go[1], &start, 1) != 1) {
            return finish(14);
        }
        // Every answering program listens once its ready file is there.
        for (const quelha_test::NodeRoot* root : answering) {
            bool ready = false;
            for (int i = 0; i < 1000 && !ready; ++i) {
                ready = root->Exists("/.platform/findhost.ready");
                if (!ready) {
                    usleep(10000);
                }
            }
            if (!ready) {
                return finish(15);
            }
        }
        node().Activate();
        HbQnFinder finder(3);
        Json::Value result(Json::objectValue);
        result["hb_set"] = finder.setHbInterface("hb0");
        result["ha_set"] = finder.setHaInterface("ha0");
        Json::Value out;
        result["found"] = finder.findHost(out);
        result["out"] = out;
        node().WriteFile(kResult, Json::FastWriter().write(result));
        return finish(0);
    }

    std::string ip_;
    std::string program_;
};

TEST_F(DiscoveryTest, ThePeerOnBothCables) {
    const int status = Discover({&peer()});
    if (status == kSkip) {
        GTEST_SKIP() << "no permission to make network namespaces here";
    }
    ASSERT_EQ(0, status);
    const Json::Value result = Result();
    EXPECT_TRUE(result["hb_set"].asBool());
    EXPECT_TRUE(result["ha_set"].asBool());
    EXPECT_TRUE(result["found"].asBool()) << node().ReadFile("/.platform/ha.log");
    const Json::Value& out = result["out"];
    ASSERT_EQ(1u, out["hb_hosts"].size()) << out.toStyledString();
    ASSERT_EQ(1u, out["ha_hosts"].size()) << out.toStyledString();
    const Json::Value expectedHb = ParseText(R"({"hostname": "node-b", "xqm_version": 69057,
        "status": "ready", "ip": "169.254.10.2", "netmask": "255.255.0.0", "model": "QN-1822",
        "mac": "02:00:00:00:0b:01", "sn": "2150ABC123", "http_port": 5000, "https_port": 5001})");
    EXPECT_EQ(expectedHb.toStyledString(), out["hb_hosts"][0].toStyledString());
    EXPECT_EQ("10.77.0.2", out["ha_hosts"][0]["ip"].asString());
    EXPECT_EQ("255.255.255.0", out["ha_hosts"][0]["netmask"].asString());
    EXPECT_EQ("02:00:00:00:0b:02", out["ha_hosts"][0]["mac"].asString());
    EXPECT_EQ("2150ABC123", out["ha_hosts"][0]["sn"].asString());
    // B answered queries on both of its interfaces.
    const std::string answers = peer().ReadFile("/.platform/findhost.answers");
    EXPECT_NE(std::string::npos, answers.find("hb1\n"));
    EXPECT_NE(std::string::npos, answers.find("ha1\n"));
    EXPECT_TRUE(LogIs(node(), {}));
}

TEST_F(DiscoveryTest, TwoServersOnTheHeartbeatCable) {
    quelha_test::NodeRoot c("node-c");
    c.WriteFile("/.platform/findhost.json",
                R"({"hostname": "node-c", "sn": "2150XYZ999", "ip": "169.254.10.3",
                    "mac": "02:00:00:00:0c:01"})");
    const int status = Discover({&peer(), &c});
    if (status == kSkip) {
        GTEST_SKIP() << "no permission to make network namespaces here";
    }
    ASSERT_EQ(0, status);
    const Json::Value result = Result();
    EXPECT_FALSE(result["found"].asBool());
    EXPECT_EQ(2u, result["out"]["hb_hosts"].size());
    EXPECT_TRUE(result["out"]["ha_hosts"].empty());
    EXPECT_TRUE(node().LogContains("we acquired two different sn"));
}

TEST_F(DiscoveryTest, APeerAddressThatIsThisNodesIsNoCandidate) {
    // This node also carries B's HA address (on an interface of its own): B's answer on the HA
    // network is no way to reach the peer.
    SetNetwork(R"({"interfaces": {
        "hb0": {"ip": "169.254.10.1", "mask": "255.255.0.0", "link": "up"},
        "ha0": {"ip": "10.77.0.1", "mask": "255.255.255.0", "link": "up"},
        "eth9": {"ip": "10.77.0.2", "mask": "255.255.255.0", "link": "up"}}})");
    const int status = Discover({&peer()});
    if (status == kSkip) {
        GTEST_SKIP() << "no permission to make network namespaces here";
    }
    ASSERT_EQ(0, status);
    const Json::Value result = Result();
    EXPECT_FALSE(result["found"].asBool());
    EXPECT_EQ(1u, result["out"]["hb_hosts"].size());
    EXPECT_TRUE(result["out"]["ha_hosts"].empty());
    EXPECT_TRUE(node().LogContains("findhost cannot find the ha interface of remote on (ha0)"));
}

TEST_F(DiscoveryTest, NobodyAnswers) {
    peer().Remove("/.platform/findhost.json");
    const int status = Discover({&peer()});
    if (status == kSkip) {
        GTEST_SKIP() << "no permission to make network namespaces here";
    }
    ASSERT_EQ(0, status);
    const Json::Value result = Result();
    EXPECT_FALSE(result["found"].asBool());
    EXPECT_EQ(ParseText(R"({"hb_hosts": [], "ha_hosts": []})"), result["out"]);
    EXPECT_TRUE(node().LogContains("findhost cannot find the heartbeat information on (hb0)"));
    EXPECT_FALSE(peer().Exists("/.platform/findhost.answers"));
}

}  // namespace
