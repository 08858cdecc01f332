// The configuration sync across both nodes of the harness: A, a standalone server becoming the
// active node, sends its configuration to B's web API in six stages; B's handler writes it into
// B's ha.conf and answers with the pair's host names and B's MAC addresses, which A keeps, and A
// writes the files of the new seed.
#include <sstream>
#include <string>

#include <json/json.h>

#include <quelha/ha_bind.h>
#include <quelha/json_value.h>

#include "pair_login.h"
#include "passive_prep_support.h"
#include "two_node.h"

namespace {

const char* const kConf = "/usr/quel/etc/packages/Pairvault/ha.conf";
const char* const kSeedText = "2718281828";

std::string Conf(const quelha_test::NodeRoot& n, const std::string& key) {
    std::istringstream in(n.ReadFile(kConf));
    std::string line;
    while (std::getline(in, line)) {
        if (line.compare(0, key.size() + 1, key + "=") == 0) {
            return line.substr(key.size() + 1);
        }
    }
    return "<missing>";
}

class SyncConfigPairTest : public quelha_test::TwoNodeTest {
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
        std::string conf = a().ReadFile(kConf) +
                           "host0=node-a\nha_hostname=pair\ndrbd_if=eth0\ndrbd_if_origin=eth0\n"
                           "ha_if_main=eth0\nping_serv_ip=10.1.1.254\nha_sn=SN-A\n"
                           "model_group=g7\nis_hybrid=false\n";
        for (int i = 0; i < 12; ++i) {
            const std::string n = std::to_string(i);
            conf += "ha_if" + n + "=eth" + n + "\nha_ip" + n + "=" +
                    (i == 0 ? Conf(a(), "local_ha_ip") : std::string()) + "\nha_if_enabled" + n +
                    "=" + (i == 0 ? "true" : "false") + "\nha_bond_if" + n + "=bond" + n +
                    "\nmac0_" + n + "=02:00:00:00:0a:0" + std::to_string(i % 10) + "\n";
        }
        a().WriteFile(kConf, conf, 0600);
        b().WriteFile(
            kConf, b().ReadFile(kConf) + "mac0=02:00:00:00:0b:00\nmac5=02:00:00:00:0b:05\n", 0600);
        for (const char* dir :
             {"/usr/quel/etc/packages/Pairvault/corosync", "/var/lib/ha", "/etc"}) {
            a().MakeDir(dir);
        }
        a().WriteFile("/.platform/random.list", std::string(kSeedText) + "\n");
        // B prepares itself as the passive node at the last stage.
        quelha_test::ReadyForPassivePreparation(b(), "eth0");
        a().ClearLog();
        b().ClearLog();
    }

    void TearDown() override {
        if (!IsSkipped()) {
            quelha_test::EndBindingChild(b());
        }
        quelha_test::TwoNodeTest::TearDown();
    }
};

TEST_F(SyncConfigPairTest, AsConfigurationLandsInBsHaConf) {
    const std::string bOwnHaIp = Conf(b(), "local_ha_ip");
    ASSERT_EQ(1, HASyncConfig()) << a().ReadFile("/.platform/ha.log") << "\n--- B\n"
                                 << b().ReadFile("/.platform/ha.log");

    // B holds A's configuration under the keys it arrived with, and its own entries still.
    EXPECT_EQ(Conf(b(), "ha_ip0"), Conf(a(), "local_ha_ip"));
    EXPECT_EQ(Conf(b(), "ha_if_enabled0"), "true");
    EXPECT_EQ(Conf(b(), "ha_if11"), "eth11");
    EXPECT_EQ(Conf(b(), "ha_bond_if4"), "bond4");
    EXPECT_EQ(Conf(b(), "mac0_9"), "02:00:00:00:0a:09");
    EXPECT_EQ(Conf(b(), "drbd_if"), "eth0");
    EXPECT_EQ(Conf(b(), "ping_serv_ip"), "10.1.1.254");
    EXPECT_EQ(Conf(b(), "model_group"), "g7");
    EXPECT_EQ(Conf(b(), "host0"), "node-a");
    EXPECT_EQ(Conf(b(), "host1"), "node-b");
    EXPECT_EQ(Conf(b(), "ha_hostname"), "pair");
    EXPECT_EQ(Conf(b(), "local_ha_ip"), bOwnHaIp);

    // A keeps the pair's names and B's MAC addresses, and wrote the files of its new seed.
    EXPECT_EQ(Conf(a(), "corosync_key"), kSeedText);
    EXPECT_EQ(Conf(a(), "host1"), "node-b");
    EXPECT_EQ(Conf(a(), "remote_mac0"), "02:00:00:00:0b:00");
    EXPECT_EQ(Conf(a(), "remote_mac5"), "02:00:00:00:0b:05");
    EXPECT_EQ(Conf(a(), "remote_mac1"), "");
    EXPECT_EQ(a().ReadFile("/usr/quel/etc/packages/Pairvault/corosync/authkey").size(), 128u);
    EXPECT_TRUE(a().Exists("/var/lib/ha/.ha_deactivating"));

    // B prepared itself with the same seed and groups: the same Corosync key and rsync password
    // files as A's, the same multicast groups, the seed stored.
    const char* const same[] = {"/usr/quel/etc/packages/Pairvault/corosync/authkey",
                                "/usr/quel/etc/packages/Pairvault/confsync/rsync.pw",
                                "/usr/quel/etc/packages/Pairvault/confsync/rsyncd.secrets"};
    for (const char* f : same) {
        EXPECT_FALSE(a().ReadFile(f).empty()) << f;
        EXPECT_EQ(a().ReadFile(f), b().ReadFile(f)) << f;
    }
    const std::string corosync = "/usr/quel/etc/packages/Pairvault/corosync/corosync.conf";
    std::istringstream aConf(a().ReadFile(corosync));
    std::string line;
    int groups = 0;
    while (std::getline(aConf, line)) {
        if (line.find("mcastaddr:") != std::string::npos) {
            ++groups;
            EXPECT_NE(b().ReadFile(corosync).find(line + "\n"), std::string::npos) << line;
        }
    }
    EXPECT_EQ(groups, 1);
    EXPECT_EQ(Conf(b(), "corosync_key"), kSeedText);
    EXPECT_TRUE(b().Exists("/tmp/.ha_passive_is_binding"));

    // The seed travelled only in B's private journal: no log line or argument vector has it.
    EXPECT_NE(b().ReadFile("/.platform/webapi/haconfig_sync.log").find(kSeedText),
              std::string::npos);
    for (quelha_test::NodeRoot* n : {&a(), &b()}) {
        for (const char* f : {"/.platform/ha.log", "/.platform/calls.log",
                              "/.platform/webapi/calls.log", "/.platform/receiver.log"}) {
            EXPECT_EQ(n->ReadFile(f).find(kSeedText), std::string::npos) << n->name() << f;
        }
    }
}

}  // namespace
