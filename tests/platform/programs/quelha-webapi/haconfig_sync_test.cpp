// The package's handler of the configuration sync in the web-API stand-in: "QUEL.PVA.Req.Remote"
// version 1 "cmd_haconfig_sync" takes six stages in order, writes their values into this node's
// ha.conf, answers stage 5 with its standalone state, the pair's host names and its MAC
// addresses, journals each body in a private file and fails a stage when a test scripts it.
#include <sys/stat.h>

#include <sstream>
#include <string>
#include <vector>

#include <quelha/json_value.h>

#include "node_root.h"
#include "passive_prep_support.h"
#include "webapi_support.h"

namespace {

const char* const kApi = "QUEL.PVA.Req.Remote";
const char* const kMethod = "cmd_haconfig_sync";
const char* const kConf = "/usr/quel/etc/packages/Pairvault/ha.conf";
// Holds one JSON object per line, in the order the stages arrived. The tests read two members of
// it: "params", the body as sent, and "account", the user who made the call.
const char* const kJournal = "/.platform/webapi/haconfig_sync.log";
// Written by a test to steer the handler: under "stages", a stage number as text maps to either
// "fail", the way that stage is to fail, or "data", members to put into its answer.
const char* const kScript = "/.platform/webapi/haconfig_sync.script.json";
// Progress of a running sync. It is gone once stage 5 succeeds, and a test that removes it puts
// the node back to where only stage 0 is taken.
const char* const kState = "/.platform/webapi/haconfig_sync.json";

// The body of a stage as the active node sends it (stage 5's seed a JSON number).
Json::Value Stage(int stage) {
    Json::Value body(Json::objectValue);
    // The stage is part of the loop condition, so for stages other than 1 and 2 the loop runs zero
    // times. Stage 1 fills the "ha_" keys and stage 2 the "ha_bond_" keys, twelve slots each: slot
    // 11 of stage 2 gives "ha_bond_if11" the value "bond11". Slot 0 alone carries an address, so
    // the handler must also accept empty values.
    for (int i = 0; i < 12 && (stage == 1 || stage == 2); ++i) {
        const std::string n = std::to_string(i);
        const std::string p = stage == 1 ? "ha_" : "ha_bond_";
        body[p + "if" + n] = (stage == 1 ? "eth" : "bond") + n;
        body[p + "ip" + n] = i == 0 ? "10.0.0.1" : "";
        body[p + "netmask" + n] = i == 0 ? "255.255.255.0" : "";
        body[p + "if_enabled" + n] = i == 0 ? "true" : "false";
    }
    // All 24 values are empty on purpose: they must still reach ha.conf as "key=" lines, which
    // Conf() tells apart from a key that was not written.
    for (int i = 0; i < 12 && stage == 3; ++i) {
        body["mac0_" + std::to_string(i)] = "";
        body["ha_mac_" + std::to_string(i)] = "";
    }
    if (stage == 4) {
        const char* keys[] = {
            "drbd_if",    "drbd_if_origin", "drbd_ip0", "drbd_ip1",     "drbd_netmask", "ip0",
            "ip1",        "ping_serv_ip",   "ha_sn",    "ha_sn_custom", "ha_if_main",   "is_hybrid",
            "model_group"};
        for (const char* k : keys) {
            // Each value names its own key, for instance "v-ping_serv_ip", so a value stored under
            // the wrong key shows up in the comparison.
            body[k] = std::string("v-") + k;
        }
        // The heartbeat and HA interface of the pair, which the binding preparation sets up.
        for (const char* k : {"drbd_if", "drbd_if_origin", "ha_if_main"}) {
            // Must come after the loop above, which gave these three keys their "v-" texts; a real
            // interface name has to replace them.
            body[k] = "eth1";
        }
    }
    if (stage == 5) {
        // Above 2147483647, the largest signed 32-bit number, hence the unsigned type. The test
        // expects the same digits back in ha.conf, so a signed conversion on the way would be
        // noticed.
        body["key"] = Json::UInt(4000000000u);
        body["host0"] = "node-a";
        // Sent empty, yet both the answer and ha.conf are expected to hold "node-b" here: the
        // receiving node fills in its own name.
        body["host1"] = "";
        body["ha_hostname"] = "cluster";
        body["corosync_ip1"] = "239.1.0.1";
        body["corosync_ip2"] = "239.2.0.1";
    }
    // Present in each body, and the only member of stage 0.
    body["ha_conf_sync_stage"] = stage;
    return body;
}

// Fixture of a node with the package installed, a small private ha.conf and everything the binding
// preparation of stage 5 needs. Tests send whole stages through Send() or SendUpTo() and then look
// at ha.conf, the journal and the state file.
class WebapiHaConfigSyncTest : public quelha_test::WebapiCoreTest {
  protected:
    void SetUp() override {
        WebapiCoreTest::SetUp();
        node().WriteFile("/var/packages/Pairvault/INFO", "version=\"2.1.0-0042\"\n");
        // The mac1 line is the source of the one address in the answer to stage 5. Mode 0600 is
        // the starting point for the later check that the handler keeps the file private.
        node().WriteFile(kConf, "local_server_name=node-b\nmac1=00:11:22:33:44:55\n", 0600);
        node().SetNodeField("local", "hostname", "node-b");
        quelha_test::ReadyForPassivePreparation(node());
    }

    void TearDown() override {
        // Goes before the base class tears down, because ending the child still works on the node.
        quelha_test::EndBindingChild(node());
        WebapiCoreTest::TearDown();
    }

    // Passes the JSON body straight to the runner, so its number types arrive unchanged. The
    // result is a null value when the program ended without a reply.
    Json::Value Send(const Json::Value& body) {
        return QUEL::APIRunner::Exec(QUEL::ExecParam(kApi, kMethod, 1, body, "admin"));
    }

    // Sends the stages 0 to last in order; the reply of the last one.
    Json::Value SendUpTo(int last) {
        // Replies before the last are dropped unchecked. A stage refused midway still shows,
        // because the stages after it are then out of order and the last reply reports that.
        Json::Value reply;
        for (int s = 0; s <= last; ++s) {
            reply = Send(Stage(s));
        }
        return reply;
    }

    std::string Conf(const std::string& key) {
        std::istringstream in(node().ReadFile(kConf));
        std::string line;
        while (std::getline(in, line)) {
            // The "=" belongs to the comparison: without it "ha_ip1" would also match the line of
            // "ha_ip10" or "ha_ip11". The first matching line wins.
            if (line.compare(0, key.size() + 1, key + "=") == 0) {
                return line.substr(key.size() + 1);
            }
        }
        return "<missing>";
    }

    std::vector<Json::Value> Journal() {
        std::vector<Json::Value> lines;
        std::istringstream in(node().ReadFile(kJournal));
        std::string line;
        while (std::getline(in, line)) {
            Json::Value v;
            EXPECT_TRUE(Json::fromString(v, line)) << line;
            // Pushed even when the line did not parse, so that index and count keep matching the
            // lines of the file.
            lines.push_back(v);
        }
        return lines;
    }

    unsigned Mode(const std::string& path) {
        struct stat st;
        EXPECT_EQ(0, stat(node().Path(path).c_str(), &st)) << path;
        // Drops the file type bits, leaving the permissions to compare with 0600.
        return st.st_mode & 0777;
    }
};

TEST_F(WebapiHaConfigSyncTest, TakesTheStagesInOrderAndAnswersTheLast) {
    for (int s = 0; s < 5; ++s) {
        Json::Value reply = Send(Stage(s));
        // Two levels of success: the outer one says the call was answered, the one in "data"
        // whether the stage was taken. The test stops here on a failure since each later stage
        // depends on this one.
        ASSERT_TRUE(reply["success"].asBool()) << s << " " << Json::toString(reply);
        EXPECT_TRUE(reply["data"]["success"].asBool());
        EXPECT_FALSE(reply["data"].isMember("is_standalone"));
    }
    Json::Value reply = Send(Stage(5));
    ASSERT_TRUE(reply["success"].asBool()) << Json::toString(reply);
    const Json::Value& data = reply["data"];
    EXPECT_TRUE(data["success"].asBool());
    EXPECT_TRUE(data["is_standalone"].asBool());
    EXPECT_EQ(data["host0"].asString(), "node-a");
    EXPECT_EQ(data["host1"].asString(), "node-b");
    for (int i = 0; i < 12; ++i) {
        // ha.conf knew only mac1, so the other eleven are expected empty.
        EXPECT_EQ(data["mac" + std::to_string(i)].asString(), i == 1 ? "00:11:22:33:44:55" : "")
            << i;
    }
    // Every value landed in this node's ha.conf under its own key, the file still private.
    EXPECT_EQ(Conf("ha_if0"), "eth0");
    EXPECT_EQ(Conf("ha_ip0"), "10.0.0.1");
    EXPECT_EQ(Conf("ha_bond_if11"), "bond11");
    EXPECT_EQ(Conf("ha_bond_if_enabled3"), "false");
    EXPECT_EQ(Conf("mac0_7"), "");
    EXPECT_EQ(Conf("ping_serv_ip"), "v-ping_serv_ip");
    EXPECT_EQ(Conf("ha_sn_custom"), "v-ha_sn_custom");
    EXPECT_EQ(Conf("host0"), "node-a");
    EXPECT_EQ(Conf("host1"), "node-b");
    EXPECT_EQ(Conf("ha_hostname"), "cluster");
    EXPECT_EQ(Conf("local_server_name"), "node-b");
    // The binding preparation took the seed and the ring groups: the seed stored, the Corosync
    // key and configuration written from them.
    EXPECT_EQ(Conf("corosync_key"), "4000000000");
    EXPECT_TRUE(node().Exists("/usr/quel/etc/packages/Pairvault/corosync/authkey"));
    EXPECT_NE(node()
                  .ReadFile("/usr/quel/etc/packages/Pairvault/corosync/corosync.conf")
                  .find("mcastaddr: 239.1.0.1\n"),
              std::string::npos);
    EXPECT_EQ(Mode(kConf), 0600u);
    // Each body journaled whole, privately; the sync is closed after stage 5.
    std::vector<Json::Value> journal = Journal();
    ASSERT_EQ(journal.size(), 6u);
    for (int s = 0; s < 6; ++s) {
        // Compares the complete body, including the stage number and the unsigned seed.
        EXPECT_EQ(journal[s]["params"], Stage(s)) << s;
        EXPECT_EQ(journal[s]["account"].asString(), "admin");
    }
    EXPECT_EQ(Mode(kJournal), 0600u);
    EXPECT_FALSE(node().Exists(kState));
    // With the sync closed, stage 1 is out of order again until a new stage 0.
    EXPECT_FALSE(Send(Stage(1))["data"]["success"].asBool());
}

TEST_F(WebapiHaConfigSyncTest, RefusesStagesOutOfOrder) {
    struct Case {
        std::vector<int> before;  // stages sent first
        int stage;
        bool taken;
    };
    // A stage is taken when it follows the last one taken, and stage 0 at any time, starting over:
    // after 0, 1 a second 1 is refused but 0 is taken, and after 0, 0 stage 1 is taken.
    const Case cases[] = {
        {{}, 1, false},          {{}, 5, false},        {{0}, 2, false},
        {{0, 1}, 1, false},      {{0, 1, 2}, 4, false}, {{0, 1}, 0, true},
        {{0, 1, 2, 3}, 4, true}, {{0, 0}, 1, true},     {{0, 1, 2, 3, 4}, 5, true},
    };
    const std::string base = node().ReadFile(kConf);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.before) + " then " + std::to_string(c.stage));
        // Each case starts without a sync in progress and with the original ha.conf, which a
        // refused case before it has emptied.
        node().Remove(kState);
        node().WriteFile(kConf, base, 0600);
        for (int s : c.before) {
            ASSERT_TRUE(Send(Stage(s))["data"]["success"].asBool());
        }
        if (!c.taken) {
            // Emptied after the leading stages have written to it, so that anything a refused
            // stage writes is visible.
            node().WriteFile(kConf, "", 0600);
        }
        Json::Value reply = Send(Stage(c.stage));
        // Wrong order is no error of the envelope: the call succeeds and the refusal sits in
        // "data", with its reason.
        ASSERT_TRUE(reply["success"].asBool()) << Json::toString(reply);
        EXPECT_EQ(reply["data"]["success"].asBool(), c.taken);
        if (!c.taken) {
            EXPECT_EQ(reply["data"]["errinfo"]["reason"].asString(), "stage out of order");
            EXPECT_EQ(node().ReadFile(kConf), "");
        }
    }
}

TEST_F(WebapiHaConfigSyncTest, ANodeOfAClusterKeepsItsConfiguration) {
    // Makes the node a member of a cluster. It then takes all six stages but leaves ha.conf byte
    // for byte as it was, and answers that it is not standalone.
    node().SetNodeField("ha_status", 1);
    const std::string before = node().ReadFile(kConf);
    Json::Value reply = SendUpTo(5);
    ASSERT_TRUE(reply["success"].asBool()) << Json::toString(reply);
    EXPECT_TRUE(reply["data"]["success"].asBool());
    EXPECT_FALSE(reply["data"]["is_standalone"].asBool());
    EXPECT_EQ(node().ReadFile(kConf), before);
}

TEST_F(WebapiHaConfigSyncTest, BadBodiesAreRefusedBeforeAnythingIsWritten) {
    struct Case {
        int stage;
        const char* member;
        Json::Value value;
    };
    // Each case spoils one member of an otherwise good body. The line feed in ha_ip3 would add a
    // second line, "runha=no", to ha.conf; 6 lies past the last stage; a text of 256 characters is
    // too long; the seed must be a whole, non-negative number, not a text.
    const Case cases[] = {
        {1, "ha_conf_sync_stage", Json::Value("1")},
        {1, "ha_conf_sync_stage", Json::Value(6)},
        {1, "ha_conf_sync_stage", Json::Value(-1)},
        {1, "ha_ip3", Json::Value("10.0.0.1\nrunha=no")},
        {1, "ha_ip3", Json::Value(7)},
        {2, "ha_bond_if0", Json::Value()},
        {4, "ping_serv_ip", Json::Value(std::string(256, 'x'))},
        {5, "key", Json::Value("4000000000")},
        {5, "key", Json::Value(-1)},
        {5, "key", Json::Value(1.5)},
        {5, "host0", Json::Value(std::string("a\rb"))},
        {5, "corosync_ip2", Json::Value(false)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.stage) + " " + c.member);
        // Brings the sync to the point where this stage is due, so a refusal can come only from
        // the body and not from the order.
        SendUpTo(c.stage - 1);
        node().WriteFile(kConf, "", 0600);
        Json::Value body = Stage(c.stage);
        // A null value in the table stands for a member left out altogether.
        if (c.value.isNull()) {
            body.removeMember(c.member);
        } else {
            body[c.member] = c.value;
        }
        EXPECT_EQ(Code(Send(body)), 101);
        EXPECT_EQ(node().ReadFile(kConf), "");
    }
}

TEST_F(WebapiHaConfigSyncTest, ScriptedFailuresOfAStage) {
    struct Case {
        const char* script;
        int code;          // of the envelope; 0 for a reply that is not an error
        bool replied;      // false: the program ended without a reply
        bool dataSuccess;  // data.success of a reply
        bool errinfo;
    };
    const Case cases[] = {
        {R"({"stages": {"3": {"fail": "data"}}})", 0, true, false, false},
        {R"({"stages": {"3": {"fail": "errinfo"}}})", 0, true, false, true},
        {R"({"stages": {"3": {"fail": "envelope"}}})", 100, true, false, false},
        {R"({"stages": {"3": {"fail": "exit"}}})", 0, false, false, false},
        // A script for another stage, or none that is readable, changes nothing here.
        {R"({"stages": {"4": {"fail": "data"}}})", 0, true, true, false},
        {R"({"stages": [1]})", 0, true, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        // Removed before the leading stages, so that the script of the previous case does not
        // affect them.
        node().Remove(kScript);
        SendUpTo(2);
        node().WriteFile(kScript, c.script);
        Json::Value reply = Send(Stage(3));
        // Only the "exit" failure gives no reply at all; the other failures answer in the envelope
        // or in "data".
        EXPECT_EQ(reply.isNull(), !c.replied);
        if (c.code != 0) {
            EXPECT_EQ(Code(reply), c.code);
        } else if (c.replied) {
            EXPECT_EQ(reply["data"]["success"].asBool(), c.dataSuccess) << Json::toString(reply);
            EXPECT_EQ(reply["data"].isMember("errinfo"), c.errinfo);
        }
        // The body was journaled all the same.
        EXPECT_EQ(Journal().back()["params"], Stage(3));
        // A failed stage is not taken: the next one is out of order.
        if (!c.dataSuccess) {
            EXPECT_FALSE(Send(Stage(4))["data"]["success"].asBool());
        }
    }
}

TEST_F(WebapiHaConfigSyncTest, AScriptAddsToTheLastAnswer) {
    // Scripted members are laid over the real answer: host1 changes from "node-b" to "NODE-A",
    // mac2 becomes "zz", and host0, not scripted, keeps its value.
    node().WriteFile(kScript, R"({"stages": {"5": {"data": {"host1": "NODE-A", "mac2": "zz"}}}})");
    Json::Value reply = SendUpTo(5);
    EXPECT_TRUE(reply["data"]["success"].asBool());
    EXPECT_EQ(reply["data"]["host1"].asString(), "NODE-A");
    EXPECT_EQ(reply["data"]["mac2"].asString(), "zz");
    EXPECT_EQ(reply["data"]["host0"].asString(), "node-a");
}

}  // namespace
