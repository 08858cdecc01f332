// Whether the peer still pairs with this node, asked across the pair with the stored credential:
// the peer's answer from its HA status, its key seed and the host name it knows for its partner;
// the key seed whole (any 32-bit value), and in no file, log line or argument vector.
#include <string.h>

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <json/json.h>

#include <boost/filesystem.hpp>

#include <quelha/ha_capacity.h>
#include <quelha/json_value.h>
#include <quelha/req_remote.h>
#include <quelplatform/hacore.h>

#include "log_support.h"
#include "pair_login.h"
#include "records_support.h"
#include "two_node.h"

namespace {

const char kSeed[] = "4294967295";
const char kAskLog[] = "/.platform/webapi/ask.log";
const char kConfStore[] = "usr/quel/etc/packages/Pairvault/ha.conf";

class VerifyInHaTest : public quelha_test::TwoNodeTest {
  protected:
    void SetUp() override {
        quelha_test::TwoNodeTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        for (quelha_test::NodeRoot* n : {&a(), &b()}) {
            n->WriteFile("/.platform/network.json",
                         R"({"interfaces": {"eth0": {"mtu": 1500, "mtu_config": 1500}}})");
        }
        quelha_test::InstallPackageAndLogIn(harness());
        a().SetNodeField("local", "hostname", "alpha");
        b().SetNodeField("remote", "hostname", "alpha");
        b().SetNodeField("ha_status", 1);
        SetConf(b(), HA_CONF_KEY_SEED, kSeed);
        SetConf(a(), HA_CONF_KEY_SEED, kSeed);
        SetConf(a(), HA_CONF_REMOTE_HA_IP, harness().ClusterAddress(b()));
        a().ClearLog();
    }

    void SetConf(quelha_test::NodeRoot& n, int item, const std::string& value) {
        n.Activate();
        ASSERT_EQ(0, QUELHASetConf(item, 0, value.c_str()));
        a().Activate();
    }

    std::vector<Json::Value> Asked() {
        return b().Exists(kAskLog) ? quelha_test::JsonLines(b(), kAskLog)
                                   : std::vector<Json::Value>();
    }

    // Every text file of both roots but the configuration store that holds the seed.
    void ExpectSeedNowhere() {
        for (quelha_test::NodeRoot* n : {&a(), &b()}) {
            for (boost::filesystem::recursive_directory_iterator it(n->dir()), end; it != end;
                 ++it) {
                if (!boost::filesystem::is_regular_file(it->path())) {
                    continue;
                }
                const std::string rel = it->path().string().substr(n->dir().size() + 1);
                if (rel == kConfStore) {
                    continue;
                }
                const std::string text = n->ReadFile("/" + rel);
                if (text.find('\0') != std::string::npos) {
                    continue;  // a program the harness links in, not a record of this node
                }
                EXPECT_EQ(std::string::npos, text.find(kSeed)) << n->dir() << " " << rel;
            }
        }
    }
};

TEST_F(VerifyInHaTest, ThePeerThatPairsWithThisNodeSaysSo) {
    EXPECT_EQ(1, HAVerifyIsInHA()) << a().ReadFile("/.platform/ha.log");
    const std::vector<Json::Value> asked = Asked();
    ASSERT_EQ(1u, asked.size());
    EXPECT_EQ("alpha", asked[0]["host"].asString());
    EXPECT_TRUE(asked[0]["paired"].asBool());
    // The request came with the session of the stored credential.
    EXPECT_EQ("admin", asked[0]["account"].asString());
    ExpectSeedNowhere();
}

TEST_F(VerifyInHaTest, APeerThatNoLongerPairsAnswersNo) {
    struct Case {
        const char* name;
        std::function<void()> change;
    };
    const std::vector<Case> cases = {
        {"another seed", [&] { SetConf(b(), HA_CONF_KEY_SEED, "4294967294"); }},
        {"another partner", [&] { b().SetNodeField("remote", "hostname", "gamma"); }},
        {"standalone", [&] { b().SetNodeField("ha_status", 4); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetConf(b(), HA_CONF_KEY_SEED, kSeed);
        b().SetNodeField("remote", "hostname", "alpha");
        b().SetNodeField("ha_status", 1);
        c.change();
        EXPECT_EQ(0, HAVerifyIsInHA());
        EXPECT_FALSE(Asked().back()["paired"].asBool());
    }
    ExpectSeedNowhere();
}

TEST_F(VerifyInHaTest, AnUnreachablePeerCountsAsPaired) {
    // Without the package the peer has no such API; without the stored credential nothing goes.
    b().Remove("/var/packages/Pairvault/INFO");
    EXPECT_EQ(1, HAVerifyIsInHA());
    EXPECT_TRUE(a().LogContains("Remote is not online"));
    EXPECT_TRUE(Asked().empty());
    b().WriteFile("/var/packages/Pairvault/INFO", "package=Pairvault\nversion=1.0.0\n");
    ASSERT_EQ(0, HAChkAndRMLoginRemoteSession());
    EXPECT_EQ(1, HAVerifyIsInHA());
    EXPECT_TRUE(Asked().empty());
}

// A stored credential over plain http never carries the seed: the peer is not asked and counts
// as still paired.
TEST_F(VerifyInHaTest, TheSeedGoesOverHttpsOnly) {
    ASSERT_EQ(0, HAChkAndRMLoginRemoteSession());
    HA_REQ_REMOTE_NODE_INFO info;
    memset(&info, 0, sizeof(info));
    info.port = 5000;
    strncpy(info.protocol, "http", sizeof(info.protocol) - 1);
    strncpy(info.account, "admin", sizeof(info.account) - 1);
    strncpy(info.host, harness().ClusterAddress(b()).c_str(), sizeof(info.host) - 1);
    strncpy(info.password, quelha_test::kPairPassword, sizeof(info.password) - 1);
    Json::Value reply;
    ASSERT_EQ(0, HAReqRemoteLogin(reply, &info));
    a().ClearLog();
    EXPECT_EQ(1, HAVerifyIsInHA());
    EXPECT_TRUE(Asked().empty());
    EXPECT_EQ(1, quelha_test::CountLogMessages(
                     a(), "ERROR", "ha",
                     "Refused to send the key seed over a connection that is not https"));
    ExpectSeedNowhere();
}

TEST_F(VerifyInHaTest, MissingLocalDataAnswersNo) {
    struct Case {
        int item;
        const char* log;
    };
    for (const Case& c : {Case{HA_CONF_REMOTE_HA_IP, "[HA-ERROR] ha: Failed to get remote ip"},
                          Case{HA_CONF_KEY_SEED, "[HA-ERROR] ha: Failed to get corosync key"}}) {
        SetConf(a(), HA_CONF_KEY_SEED, kSeed);
        SetConf(a(), HA_CONF_REMOTE_HA_IP, harness().ClusterAddress(b()));
        SetConf(a(), c.item, "");
        a().ClearLog();
        EXPECT_EQ(0, HAVerifyIsInHA());
        EXPECT_EQ(c.log, quelha_test::WithoutLineNumber(a().LogLines().back()));
    }
    SetConf(a(), HA_CONF_KEY_SEED, kSeed);
    SetConf(a(), HA_CONF_REMOTE_HA_IP, harness().ClusterAddress(b()));
    a().SetNodeField("local", "hostname", Json::Value());
    EXPECT_EQ(0, HAVerifyIsInHA());
    EXPECT_TRUE(Asked().empty());
}

}  // namespace
