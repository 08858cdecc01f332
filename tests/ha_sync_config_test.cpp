// The configuration sync that starts binding (unit "ha"): six stages to the peer's
// "cmd_haconfig_sync" (the web-API stand-in's handler on the peer's root), the peer's answer
// checked and kept, and for a new cluster the seed drawn and the key, configuration and password
// files written from it.
#include <string.h>
#include <sys/stat.h>

#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <json/json.h>

#include <quelha/corosync.h>
#include <quelha/ha_bind.h>
#include <quelha/json_value.h>
#include <quelha/req_remote.h>
#include <quelplatform/hacore.h>

#include "internal/sync_config_internal.h"
#include "node_root.h"
#include "passive_prep_support.h"
#include "peer_support.h"
#include "read_only_support.h"

namespace {

using quelha_internal::ReadSyncReply;
using quelha_internal::SyncPeerAnswer;

// The same address is written out again in BaseConf() as ip1 and in the fake route answer of
// SetUp(), so a change here has to be made in all three places.
const char* const kPeerAddress = "10.9.0.2";
const char* const kConf = "/usr/quel/etc/packages/Pairvault/ha.conf";
const char* const kAuthkey = "/usr/quel/etc/packages/Pairvault/corosync/authkey";
const char* const kCorosyncConf = "/usr/quel/etc/packages/Pairvault/corosync/corosync.conf";
const char* const kPasswordClient = "/usr/quel/etc/packages/Pairvault/confsync/rsync.pw";
const char* const kPasswordDaemon = "/usr/quel/etc/packages/Pairvault/confsync/rsyncd.secrets";
const char* const kDeactivating = "/var/lib/ha/.ha_deactivating";
const char* const kSystemConf = "/etc/quelinfo.conf";
const char* const kJournal = "/.platform/webapi/haconfig_sync.log";
// The script maps a stage number, written as text, to what goes wrong there: {"stages": {"3":
// {"fail": "exit"}}} spoils stage 3, while an object under "data" sets members of that stage's
// answer.
const char* const kScript = "/.platform/webapi/haconfig_sync.script.json";
// One seed in two forms: the text for files and log searches, the number for JSON and for
// computing groups. It lies above 2147483647, so a step that handled it as a signed 32-bit value
// would change it and be noticed.
const char* const kSeedText = "3000000001";
const unsigned kSeed = 3000000001u;
const char* const kBindingFailed = "High Availability cluster binding failed";

// This node's configuration: one HA address in slot 1 (disabled), heartbeat and HA interface the
// same port, so that Corosync has one ring.
std::string BaseConf() {
    // host1 is present but empty, while corosync_key and the remote_mac keys are absent. Tests
    // rely on that difference to tell what the sync has written from what was there before.
    std::string text =
        "host0=node-a\nhost1=\nha_hostname=cluster\nha_sn=SN-A\nha_sn_custom=CUST-A\n"
        "drbd_if=eth1\ndrbd_if_origin=eth1\ndrbd_ip0=169.254.1.1\ndrbd_ip1=169.254.1.2\n"
        "drbd_netmask=255.255.255.252\nip0=10.9.0.1\nip1=10.9.0.2\nping_serv_ip=10.9.0.254\n"
        "ha_if_main=eth1\nis_hybrid=false\nmodel_group=g1\nlocal_drbd_ip=169.254.1.1\n"
        "local_server_name=node-a\nremote_server_name=node-b\n";
    // Twelve slots are written, and only slot 1 has an address and a netmask. The i % 10 keeps the
    // last part of the MAC at two digits, so slots 10 and 11 repeat the MACs of slots 0 and 1.
    for (int i = 0; i < 12; ++i) {
        const std::string n = std::to_string(i);
        text += "ha_if" + n + "=eth" + n + "\nha_ip" + n + "=" + (i == 1 ? "10.9.0.1" : "") +
                "\nha_netmask" + n + "=" + (i == 1 ? "255.255.255.0" : "") + "\nha_if_enabled" + n +
                "=false\nha_bond_if" + n + "=\nha_bond_ip" + n + "=\nha_bond_netmask" + n +
                "=\nha_bond_if_enabled" + n + "=\nmac0_" + n + "=00:00:00:00:00:0" +
                std::to_string(i % 10) + "\nha_mac_" + n + "=\n";
    }
    return text;
}

// Each test has two roots: HASyncConfig() runs on node(), and what it sent is read back from the
// journal under peer(). Several tests run the sync more than once in one fixture, so they must
// themselves put back the configuration, the log and the node fields that an earlier run changed.
class HASyncConfigTest : public quelha_test::NodeRootTest {
  protected:
    // The order matters: the base class makes the root first, the web peer must answer before the
    // login, and the logs are cleared last so that tests see only what the sync itself wrote. A
    // failed login is fatal here, and gtest then skips the test body.
    void SetUp() override {
        NodeRootTest::SetUp();
        AddPeer();
        quelha_test::SetUpWebPeer(node(), peer(), kPeerAddress);
        node().InstallFakeTool("/sbin/ip",
                               "echo '10.9.0.2 dev eth1 src 10.9.0.1 uid 0'; echo '    cache'");
        node().InstallFakeTool("/bin/ping", "exit 0");
        node().WriteFile("/.platform/network.json",
                         R"({"interfaces": {"eth1": {"mtu": 1500, "mtu_config": 1500}}})");
        HA_REQ_REMOTE_NODE_INFO info;
        // Fields not filled below stay zero, and every copied text is followed by zero bytes.
        memset(&info, 0, sizeof(info));
        info.port = 5000;
        strcpy(info.protocol, "http");
        strcpy(info.account, "admin");
        strcpy(info.password, "secret");
        strcpy(info.host, kPeerAddress);
        Json::Value reply;
        ASSERT_EQ(0, HAReqRemoteLogin(reply, &info)) << node().ReadFile("/.platform/ha.log");

        node().SetNodeField("local", "hostname", "node-a");
        node().SetNodeField("remote", "hostname", "node-b");
        peer().SetNodeField("local", "hostname", "node-b");
        node().WriteFile(kConf, BaseConf(), 0600);
        // mac2 is the one MAC the peer's file holds, which is why remote_mac2 is later expected to
        // have a value and the other remote_mac keys to be empty.
        peer().WriteFile(kConf, "local_server_name=node-b\nmac2=0a:0b:0c:0d:0e:0f\n", 0600);
        // The peer prepares itself as the passive node at the last stage.
        quelha_test::ReadyForPassivePreparation(peer());
        // Only the folders are made, not the key, password or marker files in them. A later
        // Exists() therefore tells whether the sync wrote a file, and a missing folder cannot be
        // the cause of a failed write.
        for (const char* dir :
             {"/usr/quel/etc/packages/Pairvault/corosync",
              "/usr/quel/etc/packages/Pairvault/confsync", "/var/lib/ha", "/etc"}) {
            node().MakeDir(dir);
        }
        // The list supplies the random draw, one number to a line. A test that expects this seed
        // from a further fresh call writes the list again first.
        node().WriteFile("/.platform/random.list", std::string(kSeedText) + "\n");
        node().ClearLog();
        node().Remove("/.platform/calls.log");
    }

    // The child is ended while the peer's root still exists, so this has to come before the base
    // class tears the fixture down.
    void TearDown() override {
        quelha_test::EndBindingChild(peer());
        NodeRootTest::TearDown();
    }

    // The key must start the line and be followed directly by "=", so asking for ha_ip1 does not
    // match ha_ip11=. The first match wins. A key with no value gives an empty string, which
    // callers can tell from "<missing>".
    std::string Conf(const quelha_test::NodeRoot& n, const std::string& key,
                     const char* path = kConf) {
        std::istringstream in(n.ReadFile(path));
        std::string line;
        while (std::getline(in, line)) {
            if (line.compare(0, key.size() + 1, key + "=") == 0) {
                return line.substr(key.size() + 1);
            }
        }
        return "<missing>";
    }

    // The bodies the peer received, in order.
    std::vector<Json::Value> Bodies() {
        // Each journal line is one JSON object, and only its "params" member is kept. A line that
        // does not parse is reported as a failure but still adds an entry, so the size remains the
        // number of lines. The journal grows across calls until a test removes it.
        std::vector<Json::Value> bodies;
        std::istringstream in(peer().ReadFile(kJournal));
        std::string line;
        while (std::getline(in, line)) {
            Json::Value v;
            EXPECT_TRUE(Json::fromString(v, line)) << line;
            bodies.push_back(v["params"]);
        }
        return bodies;
    }

    void ScriptPeer(const std::string& script) { peer().WriteFile(kScript, script); }

    // Whether this node removed its peer for a failed binding.
    bool PeerUnbound() {
        // Both the flag and the reason are needed, since a peer may be removed for something else.
        // The reason text stays after a test sets "removed" back to false, so in repeated runs it
        // is the flag that shows a new removal. An absent flag reads as false.
        const Json::Value remote = node().NodeState()["nodes"]["remote"];
        return remote["removed"].asBool() && remote["removal_reason"].asString() == kBindingFailed;
    }

    // No log line and no argument vector of either node holds the seed.
    void ExpectSeedNowhere() {
        // The search is for kSeedText alone, so the check means something only after a run that
        // drew that seed. The peer is searched too, because the last stage carries the seed to it.
        for (quelha_test::NodeRoot* n : {&node(), &peer()}) {
            EXPECT_EQ(n->ReadFile("/.platform/ha.log").find(kSeedText), std::string::npos);
            EXPECT_EQ(n->ReadFile("/.platform/calls.log").find(kSeedText), std::string::npos);
            EXPECT_EQ(n->ReadFile("/.platform/webapi/calls.log").find(kSeedText),
                      std::string::npos);
        }
    }
};

// With ha_status left alone the sync takes the path for a new cluster. The test follows one run
// from the requests the peer received to the files left on this node.
TEST_F(HASyncConfigTest, AFreshBindingSendsSixStagesAndWritesTheFilesOfTheSeed) {
    ASSERT_EQ(1, HASyncConfig()) << node().ReadFile("/.platform/ha.log");

    std::vector<Json::Value> bodies = Bodies();
    ASSERT_EQ(bodies.size(), 6u);
    Json::Value first;
    ASSERT_TRUE(Json::fromString(first, R"({"ha_conf_sync_stage": 0})"));
    // Comparing the whole object shows that stage 0 carries its number and nothing else.
    EXPECT_EQ(bodies[0], first);
    // The counts leave out the stage number. Stage 1 has four HA keys for twelve slots, 4 * 12 =
    // 48, stage 2 the same for the bond keys, and stage 3 two MAC keys for each slot, 24. The 6 of
    // the last stage are the key, two host names, the cluster name and two groups.
    const unsigned counts[] = {0, 48, 48, 24, 13, 6};
    for (int s = 0; s < 6; ++s) {
        SCOPED_TRACE(s);
        const Json::Value& b = bodies[s];
        ASSERT_TRUE(b["ha_conf_sync_stage"].isInt());
        EXPECT_EQ(b["ha_conf_sync_stage"].asInt(), s);
        EXPECT_EQ(b.size() - 1, counts[s]);
        // Values travel as the text stored in ha.conf, even flags such as "false". The stage
        // number and the seed are the two exceptions, and both are sent as numbers.
        for (const std::string& name : b.getMemberNames()) {
            if (name != "ha_conf_sync_stage" && name != "key") {
                EXPECT_TRUE(b[name].isString()) << name;
            }
        }
    }
    // Slot 1 is disabled and its address is sent all the same, together with the flag, so the peer
    // gets the slot as it is stored.
    EXPECT_EQ(bodies[1]["ha_ip1"].asString(), "10.9.0.1");
    EXPECT_EQ(bodies[1]["ha_if_enabled1"].asString(), "false");
    EXPECT_EQ(bodies[2]["ha_bond_if_enabled11"].asString(), "");
    EXPECT_EQ(bodies[3]["mac0_7"].asString(), "00:00:00:00:00:07");
    EXPECT_EQ(bodies[4]["ping_serv_ip"].asString(), "10.9.0.254");
    EXPECT_EQ(bodies[4]["ha_sn_custom"].asString(), "CUST-A");
    const Json::Value& last = bodies[5];
    // The seed has to be read as unsigned: 3000000001 does not fit a signed 32-bit integer, and
    // jsoncpp's asInt() would refuse it.
    ASSERT_TRUE(last["key"].isUInt());
    EXPECT_FALSE(last["key"].isString());
    EXPECT_EQ(last["key"].asUInt(), kSeed);
    EXPECT_EQ(last["host0"].asString(), "node-a");
    EXPECT_EQ(last["host1"].asString(), "");
    EXPECT_EQ(last["ha_hostname"].asString(), "cluster");
    // Twenty bytes are enough for any dotted IPv4 address, which takes at most 15 characters and a
    // terminator. One size is passed for both buffers, so they have to be equally long.
    char group0[20];
    char group1[20];
    // The expected groups come from the library's own generator, so this pins its inputs, the
    // drawn seed and the address of slot 1, and not the way the groups are computed.
    ASSERT_EQ(1, CrsyncConfIPGen(kSeed, "10.9.0.1", group0, group1, sizeof(group0)));
    EXPECT_EQ(last["corosync_ip1"].asString(), group0);
    EXPECT_EQ(last["corosync_ip2"].asString(), group1);

    // The seed stored first, the peer's answer kept.
    EXPECT_EQ(Conf(node(), "corosync_key"), kSeedText);
    EXPECT_EQ(Conf(node(), "host0"), "node-a");
    EXPECT_EQ(Conf(node(), "host1"), "node-b");
    // All twelve keys are written, including those for which the peer has no MAC. These come back
    // as empty and not as "<missing>".
    for (int i = 0; i < 12; ++i) {
        EXPECT_EQ(Conf(node(), "remote_mac" + std::to_string(i)), i == 2 ? "0a:0b:0c:0d:0e:0f" : "")
            << i;
    }
    // The files of the seed, the marker and the settings.
    EXPECT_EQ(node().ReadFile(kAuthkey).size(), 128u);
    // The local file must name the same first group that was sent as corosync_ip1, or the two
    // nodes would listen on different multicast addresses.
    EXPECT_NE(node().ReadFile(kCorosyncConf).find(std::string("mcastaddr: ") + group0),
              std::string::npos);
    EXPECT_FALSE(node().ReadFile(kPasswordClient).empty());
    // An rsync secrets file holds user:password lines. The daemon's file must therefore be "root:"
    // followed by exactly what the client's file holds, with no difference even in a line end.
    EXPECT_EQ(node().ReadFile(kPasswordDaemon), "root:" + node().ReadFile(kPasswordClient));
    EXPECT_TRUE(node().Exists(kDeactivating));
    EXPECT_EQ(Conf(node(), "runha", kSystemConf), "yes");
    EXPECT_EQ(Conf(node(), "support_net_topology", kSystemConf), "no");
    EXPECT_EQ(Conf(node(), "binding", "/.platform/progress.conf"), "1");
    EXPECT_FALSE(PeerUnbound());
    ExpectSeedNowhere();
}

TEST_F(HASyncConfigTest, EachFreshCallDrawsANewSeed) {
    // The second value is 4294967295, the largest unsigned 32-bit number, so the upper end of the
    // range is taken through both storage and JSON.
    node().WriteFile("/.platform/random.list", "17\n4294967295\n");
    ASSERT_EQ(1, HASyncConfig()) << node().ReadFile("/.platform/ha.log");
    EXPECT_EQ(Conf(node(), "corosync_key"), "17");
    // ha.conf already holds 17 from the first call. A fresh binding does not reuse it but draws
    // again and overwrites it.
    ASSERT_EQ(1, HASyncConfig()) << node().ReadFile("/.platform/ha.log");
    EXPECT_EQ(Conf(node(), "corosync_key"), "4294967295");
    // The journal now holds the stages of both calls, and its last entry is the final stage of the
    // second.
    EXPECT_EQ(Bodies().back()["key"].asUInt(), 4294967295u);
}

TEST_F(HASyncConfigTest, AddingAPassiveSendsTheStoredSeedAndPresentGroups) {
    // This status makes the sync treat the call as adding a passive node to an existing cluster,
    // so it reads the seed and the groups from files and makes no new ones.
    node().SetNodeField("ha_status", 5);
    node().WriteFile(kConf, BaseConf() + "corosync_key=123456\n", 0600);
    const std::string corosync =
        "totem {\n\tinterface {\n\t\tringnumber: 0\n\t\tbindnetaddr: 10.9.0.1\n"
        "\t\tmcastaddr: 239.9.0.1\n\t\tmcastport: 5406\n\t}\n\tinterface {\n"
        "\t\tringnumber: 1\n\t\tbindnetaddr: 169.254.1.1\n\t\tmcastaddr: 239.8.0.1\n"
        "\t\tmcastport: 5405\n\t}\n}\n";
    node().WriteFile(kCorosyncConf, corosync);
    ASSERT_EQ(1, HASyncConfig()) << node().ReadFile("/.platform/ha.log");

    const Json::Value last = Bodies().back();
    EXPECT_EQ(last["key"].asUInt(), 123456u);
    EXPECT_EQ(last["corosync_ip1"].asString(), "239.8.0.1");
    EXPECT_EQ(last["corosync_ip2"].asString(), "239.9.0.1");
    // Nothing of a new cluster is written: no draw, no key, configuration or password files.
    EXPECT_EQ(Conf(node(), "corosync_key"), "123456");
    EXPECT_TRUE(node().Exists("/.platform/random.list"));
    EXPECT_EQ(node().ReadFile("/.platform/random.list"), std::string(kSeedText) + "\n");
    EXPECT_FALSE(node().Exists(kAuthkey));
    EXPECT_EQ(node().ReadFile(kCorosyncConf), corosync);
    EXPECT_FALSE(node().Exists(kPasswordClient));
    EXPECT_FALSE(node().Exists(kPasswordDaemon));
    EXPECT_FALSE(node().Exists(kDeactivating));
    // Of the two system settings, runha belongs to a new cluster alone, while support_net_topology
    // is set on both paths.
    EXPECT_EQ(Conf(node(), "runha", kSystemConf), "<missing>");
    EXPECT_EQ(Conf(node(), "support_net_topology", kSystemConf), "no");
    EXPECT_EQ(Conf(node(), "host1"), "node-b");
    EXPECT_EQ(Conf(node(), "binding", "/.platform/progress.conf"), "1");
}

TEST_F(HASyncConfigTest, AStoredSeedThatIsNotOneFailsBeforeAnythingIsSent) {
    node().SetNodeField("ha_status", 5);
    // A stored seed must be a plain decimal number that fits 32 unsigned bits. Refused are no
    // digits, digits followed by letters, a minus sign, 4294967296, which is one above the largest
    // value, and a number of eleven digits.
    for (const char* stored : {"", "12abc", "-5", "4294967296", "99999999999"}) {
        SCOPED_TRACE(stored);
        node().WriteFile(kConf, BaseConf() + "corosync_key=" + stored + "\n", 0600);
        node().ClearLog();
        EXPECT_EQ(0, HASyncConfig());
        EXPECT_TRUE(node().LogContains("Failed to get corosync key from conf"));
        // No pass of the loop creates the journal, so the stored seed is checked before even stage
        // 0 goes out.
        EXPECT_FALSE(peer().Exists(kJournal));
        EXPECT_TRUE(PeerUnbound());
    }
}

TEST_F(HASyncConfigTest, TheFirstHaAddressFeedsTheRingGroups) {
    char group0[20];
    char group1[20];
    // Slot 1 holds the only HA address, and it is disabled: the flags never matter.
    ASSERT_EQ(1, HASyncConfig()) << node().ReadFile("/.platform/ha.log");
    ASSERT_EQ(1, CrsyncConfIPGen(kSeed, "10.9.0.1", group0, group1, sizeof(group0)));
    EXPECT_EQ(Bodies().back()["corosync_ip1"].asString(), group0);
    // Every HA slot empty and bond slot 2 with an address: the bond's address is taken.
    std::string text = BaseConf();
    text.replace(text.find("ha_ip1=10.9.0.1"), 15, "ha_ip1=");
    text.replace(text.find("ha_bond_ip2="), 12, "ha_bond_ip2=10.7.3.44");
    node().WriteFile(kConf, text, 0600);
    // The same seed is supplied again, so a change in the groups can come only from the address.
    node().WriteFile("/.platform/random.list", std::string(kSeedText) + "\n");
    ASSERT_EQ(1, HASyncConfig()) << node().ReadFile("/.platform/ha.log");
    ASSERT_EQ(1, CrsyncConfIPGen(kSeed, "10.7.3.44", group0, group1, sizeof(group0)));
    EXPECT_EQ(Bodies().back()["corosync_ip1"].asString(), group0);
    EXPECT_EQ(Bodies().back()["corosync_ip2"].asString(), group1);
    // No address at all: the groups cannot be made.
    text.replace(text.find("ha_bond_ip2=10.7.3.44"), 21, "ha_bond_ip2=");
    node().WriteFile(kConf, text, 0600);
    node().ClearLog();
    EXPECT_EQ(0, HASyncConfig());
    EXPECT_TRUE(node().LogContains("Failed to gen corosync ip"));
    EXPECT_TRUE(PeerUnbound());
}

TEST_F(HASyncConfigTest, AFailedStageStopsTheSyncWithItsResult) {
    // "fail" names how the scripted peer spoils its answer. The request's own number appears in
    // the log line, and "result" is what HASyncConfig() makes of it: 1 and 2 both become 2, 4
    // becomes 5, and 3 becomes 0. "data" and "exit" are tried at two stages each and give the same
    // result at both.
    struct Case {
        int stage;
        const char* fail;
        int request;  // the request's result
        int result;
    };
    const Case cases[] = {
        {0, "data", 2, 2},     {2, "errinfo", 1, 2}, {3, "exit", 4, 5},
        {4, "envelope", 3, 0}, {5, "data", 2, 2},    {5, "exit", 4, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.stage) + " " + c.fail);
        // Everything the previous pass left is put back: the rewritten ha.conf drops its
        // corosync_key, the flag lets PeerUnbound() prove a new removal, and the emptied journal
        // makes the count of bodies start from zero.
        node().WriteFile(kConf, BaseConf(), 0600);
        node().SetNodeField("remote", "removed", false);
        node().WriteFile("/.platform/random.list", std::string(kSeedText) + "\n");
        peer().Remove(kJournal);
        ScriptPeer("{\"stages\": {\"" + std::to_string(c.stage) + "\": {\"fail\": \"" + c.fail +
                   "\"}}}");
        node().ClearLog();
        EXPECT_EQ(c.result, HASyncConfig());
        EXPECT_TRUE(node().LogContains(
            "Failed to exec req(cmd_haconfig_sync) to remote, ret = " + std::to_string(c.request) +
            ", stage = " + std::to_string(c.stage)))
            << node().ReadFile("/.platform/ha.log");
        // The later stages were not sent.
        EXPECT_EQ(Bodies().size(), static_cast<size_t>(c.stage + 1));
        EXPECT_TRUE(PeerUnbound());
        // The seed stays stored; no host name, key or password file was written.
        EXPECT_EQ(Conf(node(), "corosync_key"), kSeedText);
        EXPECT_NE(Conf(node(), "host1"), "node-b");
        EXPECT_FALSE(node().Exists(kAuthkey));
        EXPECT_FALSE(node().Exists(kPasswordClient));
        EXPECT_EQ(Conf(node(), "binding", "/.platform/progress.conf"), "<missing>");
        ExpectSeedNowhere();
    }
}

TEST_F(HASyncConfigTest, ASettingThatCannotBeSetFailsAndKeepsWhatWasWritten) {
    // Without its folder the system configuration cannot be written, so the sync fails late, after
    // all six stages and after the files of the seed.
    node().Remove("/etc");
    EXPECT_EQ(0, HASyncConfig());
    // The text stops at "0x" so that the test does not depend on the error code that follows.
    EXPECT_TRUE(node().LogContains("Failed to set [runha=yes] [0x"))
        << node().ReadFile("/.platform/ha.log");
    EXPECT_TRUE(PeerUnbound());
    EXPECT_EQ(Conf(node(), "binding", "/.platform/progress.conf"), "<missing>");
    // Nothing written before the failure is undone.
    EXPECT_EQ(Conf(node(), "corosync_key"), kSeedText);
    EXPECT_EQ(node().ReadFile(kAuthkey).size(), 128u);
    EXPECT_TRUE(node().Exists(kPasswordClient));
    EXPECT_TRUE(node().Exists(kDeactivating));

    // Adding a passive sets only the topology setting.
    node().SetNodeField("ha_status", 5);
    node().SetNodeField("remote", "removed", false);
    // A block bound to the local DRBD address and a valid stored seed carry this second run past
    // the earlier checks, so that it fails at the setting and not before.
    node().WriteFile(kConf, BaseConf() + "corosync_key=77\n", 0600);
    node().WriteFile(kCorosyncConf,
                     "\tinterface {\n\t\tbindnetaddr: 169.254.1.1\n\t\tmcastaddr: 239.1.0.1\n"
                     "\t\tmcastport: 5405\n\t}\n");
    // Without this the runha line of the first run would still be in the log, and the check that
    // runha is not mentioned would fail.
    node().ClearLog();
    EXPECT_EQ(0, HASyncConfig());
    EXPECT_TRUE(node().LogContains("Failed to set [support_net_topology=no] [0x"));
    EXPECT_FALSE(node().LogContains("runha"));
    EXPECT_TRUE(PeerUnbound());
}

// ha.conf readable but its folder read-only: the fresh seed cannot be kept, so the sync fails
// before anything is sent, and the clean-up that follows cannot clear ha.conf either.
TEST_F(HASyncConfigTest, ASeedThatCannotBeKeptFailsBeforeAnythingIsSent) {
    std::string why;
    if (!quelha_test::ReadOnlySupported(node(), &why)) {
        GTEST_SKIP() << why;
    }
    const std::string before = node().ReadFile(kConf);
    node().ClearLog();
    // The helper hands back an integer, so the callback turns the comparison into 1 or 0.
    EXPECT_EQ(1, quelha_test::RunWithReadOnlyFolder(node(), "/usr/quel/etc/packages/Pairvault", [] {
                  return HASyncConfig() == HA_SYNC_CONFIG_FAILED ? 1 : 0;
              }));
    // The full list of error lines is compared in order: first the seed that could not be saved,
    // then the clean-up that could not change the same file.
    EXPECT_EQ(quelha_test::LogMessages(node(), "ERROR", "ha"),
              (std::vector<std::string>{"Failed to save corosync key to conf",
                                        "Failed to clean conf remote"}));
    EXPECT_TRUE(Bodies().empty());
    EXPECT_EQ(node().ReadFile(kConf), before);
}

TEST_F(HASyncConfigTest, APeerWithoutThePackageFailsTheFirstStage) {
    // The peer still answers, but without this file it does not count as having the package. The
    // request then ends with 5, which the sync returns as 2.
    peer().Remove("/var/packages/Pairvault/INFO");
    EXPECT_EQ(2, HASyncConfig());
    EXPECT_TRUE(
        node().LogContains("Failed to exec req(cmd_haconfig_sync) to remote, ret = 5, stage = 0"));
    EXPECT_TRUE(PeerUnbound());
}

TEST_F(HASyncConfigTest, TheLastAnswerIsCheckedBeforeAnythingIsKept) {
    struct Case {
        const char* data;
        int result;
        const char* line;
    };
    // In the second case the scripted host1 differs from this node's name only in letter case and
    // still counts as the same name. The script gives no host0, so that result needs the rest of
    // the peer's answer to be there as well.
    const Case cases[] = {
        {R"({"is_standalone": false})", 7, "The selected target is not in standalone mode"},
        {R"({"host1": "NODE-A"})", 4, "The same host name error"},
        {R"({"host1": ""})", 0, "Missing hostnames"},
        {R"({"mac3": "00:11:22:33:44:zz"})", 0, "Invalid MAC address in mac3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.data);
        node().WriteFile(kConf, BaseConf(), 0600);
        node().SetNodeField("remote", "removed", false);
        node().WriteFile("/.platform/random.list", std::string(kSeedText) + "\n");
        ScriptPeer(std::string("{\"stages\": {\"5\": {\"data\": ") + c.data + "}}}");
        node().ClearLog();
        EXPECT_EQ(c.result, HASyncConfig());
        EXPECT_TRUE(node().LogContains(c.line)) << node().ReadFile("/.platform/ha.log");
        EXPECT_TRUE(PeerUnbound());
        EXPECT_NE(Conf(node(), "host1"), "node-b");
        EXPECT_NE(Conf(node(), "host1"), "NODE-A");
        // The peer's mac2 is valid in all these answers, yet it is not stored: one bad member
        // keeps the whole answer out of ha.conf.
        EXPECT_EQ(Conf(node(), "remote_mac2"), "<missing>");
        EXPECT_FALSE(node().Exists(kAuthkey));
        EXPECT_EQ(Conf(node(), "runha", kSystemConf), "<missing>");
    }
}

// ---- The reader of the last answer ------------------------------------------------------------

TEST(SyncReplyTest, ReadsOnlyWhatThePairCanStore) {
    // Ports 0 and 11 are the two ends of the accepted range, and the second MAC mixes upper and
    // lower case.
    const std::string macs = R"("mac0": "00:11:22:33:44:55", "mac11": "AA:bb:CC:dd:EE:ff")";
    struct Case {
        std::string reply;
        int result;
    };
    // An absent is_standalone passes, and so do true and 1; null, 0 and even the text "true" give
    // 7. Names must be non-empty text of at most 63 characters without control characters, since a
    // line end in "b\nhost0=evil" would add a second host0 line to ha.conf. A trailing blank makes
    // a name different. MACs may be empty or null, but otherwise need six pairs of hex digits with
    // colons.
    const Case cases[] = {
        {R"({"host0": "node-a", "host1": "node-b", )" + macs + "}", 1},
        {R"({"is_standalone": true, "host0": "node-a", "host1": "node-b"})", 1},
        {R"({"is_standalone": false, "host0": "node-a", "host1": "node-b"})", 7},
        {R"({"is_standalone": null, "host0": "node-a", "host1": "node-b"})", 7},
        {R"({"is_standalone": "true", "host0": "node-a", "host1": "node-b"})", 7},
        {R"({"is_standalone": 0, "host0": "a", "host1": "b"})", 7},
        {R"({"is_standalone": 1, "host0": "a", "host1": "b"})", 1},
        // Standalone is judged before the names.
        {R"({"is_standalone": false})", 7},
        {R"({})", 0},
        {R"({"host0": "node-a"})", 0},
        {R"({"host1": "node-b"})", 0},
        {R"({"host0": "node-a", "host1": ""})", 0},
        {R"({"host0": "node-a", "host1": 5})", 0},
        {R"({"host0": "node-a", "host1": ["b"]})", 0},
        {R"({"host0": "node-a", "host1": "b\nhost0=evil"})", 0},
        {R"({"host0": "node-a", "host1": "b\u0001"})", 0},
        {R"({"host0": "node-a", "host1": "b\u007f"})", 0},
        {R"({"host0": "node-a", "host1": ")" + std::string(63, 'b') + "\"}", 1},
        {R"({"host0": "node-a", "host1": ")" + std::string(64, 'b') + "\"}", 0},
        {R"({"host0": "Node-A", "host1": "nODE-a"})", 4},
        {R"({"host0": "node-a", "host1": "node-a "})", 1},
        {R"({"host0": "a", "host1": "b", "mac5": ""})", 1},
        {R"({"host0": "a", "host1": "b", "mac5": null})", 1},
        {R"({"host0": "a", "host1": "b", "mac5": "00:11:22:33:44"})", 0},
        {R"({"host0": "a", "host1": "b", "mac5": "00:11:22:33:44:55:66"})", 0},
        {R"({"host0": "a", "host1": "b", "mac5": "00-11-22-33-44-55"})", 0},
        {R"({"host0": "a", "host1": "b", "mac5": "0g:11:22:33:44:55"})", 0},
        {R"({"host0": "a", "host1": "b", "mac5": 1})", 0},
        {R"({"host0": "a", "host1": "b", "mac5": "00:11:22:33:44:55\n"})", 0},
        // Keys beyond port 11 are not the pair's.
        {R"({"host0": "a", "host1": "b", "mac12": "zz"})", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply);
        Json::Value reply;
        ASSERT_TRUE(Json::fromString(reply, c.reply));
        // A new answer is used for each case, so nothing read from an earlier reply can affect the
        // result.
        SyncPeerAnswer answer;
        EXPECT_EQ(c.result, ReadSyncReply(reply, answer));
    }
    Json::Value reply;
    ASSERT_TRUE(Json::fromString(reply, R"({"host0": "node-a", "host1": "node-b", )" + macs + "}"));
    SyncPeerAnswer answer;
    ASSERT_EQ(1, ReadSyncReply(reply, answer));
    EXPECT_EQ(answer.host0, "node-a");
    EXPECT_EQ(answer.host1, "node-b");
    EXPECT_EQ(answer.macs[0], "00:11:22:33:44:55");
    // The letters keep the case in which the peer sent them.
    EXPECT_EQ(answer.macs[11], "AA:bb:CC:dd:EE:ff");
    // A port the reply does not mention reads as empty text.
    EXPECT_EQ(answer.macs[5], "");
    // Not an object at all.
    for (const Json::Value& v :
         {Json::Value(), Json::Value(3), Json::Value("x"), Json::Value(Json::arrayValue)}) {
        EXPECT_EQ(0, ReadSyncReply(v, answer));
    }
}

}  // namespace
