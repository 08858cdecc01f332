// The overview document: upgrade flags, the standalone document, the member this node is, the
// direction of the replication, the network check's members, the last cluster check and its
// defaults, volume counts and unhealthy disks from hostile info sets, the start of the background
// check, and the short status query through the cache.
#include <gtest/gtest.h>
#include <json/json.h>

#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <quelha/ha_load_cache.h>
#include <quelha/ha_load_overview.h>
#include <quelha/ha_network.h>
#include <quelha/ha_status.h>
#include <quelha/ha_task.h>
#include <quelplatform/quelenv.h>
#include <quelplatform/taskmgr.h>

#include "internal/ha_load_overview_internal.h"
#include "internal/ha_space_check_task_internal.h"
#include "internal/load_cache_internal.h"
#include "log_support.h"
#include "node_root.h"
#include "overview_node.h"

namespace {

using quelha_test::RunInChild;
using Lines = std::vector<std::string>;

// The info sets come in pairs: ".local" describes the node the test runs as and ".remote" its
// peer. Volumes are in info_space and disks in info_hd.
const char kSpaceLocal[] = "/tmp/ha/info_space.local";
const char kSpaceRemote[] = "/tmp/ha/info_space.remote";
const char kHdLocal[] = "/tmp/ha/info_hd.local";
const char kHdRemote[] = "/tmp/ha/info_hd.remote";
// The saved result of the last cluster check. Without it the document shows its defaults; one test
// writes its "key=value" lines by hand.
const char kRecord[] = "/tmp/ha/spacecheck_task_result";
const char kOverviewCache[] = "/tmp/ha/ha_loadoverview.json";

// A text that does not parse marks the test as failed and shows the text, but the helper still
// returns, so the caller goes on with whatever value there is.
Json::Value Parse(const std::string& text) {
    Json::Value value;
    Json::Reader reader;
    EXPECT_TRUE(reader.parse(text, value)) << text;
    return value;
}

// A member of a record, null when it is missing.
Json::Value At(const Json::Value& record, const char* key) {
    // The object check comes first because asking an array or a text for a member is an error in
    // JsonCpp. The record is const, so the lookup cannot add the member it asks for.
    return record.isObject() && record.isMember(key) ? record[key] : Json::Value();
}

// Gives each test a node root holding a healthy pair: this node is "alpha", the left and active
// member, and "beta" is the peer. A task for a running check is already there, so a build starts
// no check unless the test removes it.
class LoadOverviewTest : public quelha_test::NodeRootTest {
  protected:
    void SetUp() override {
        NodeRootTest::SetUp();
        // Set before anything is built, because a build can start the background check and a child
        // process inherits the environment. The last argument replaces a value that is already
        // set.
        setenv("QUELHA_TIME_SCALE", "0.00002", 1);
        quelha_test::SetUpOverviewNode(node());
    }

    // Each build begins with an empty object, so a member found in the result was put there by
    // this run and not left by an earlier one.
    Json::Value Build() {
        Json::Value document(Json::objectValue);
        EXPECT_TRUE(HALoadOverview(document));
        return document;
    }

    // The lines of the overview's own unit, without their line numbers; the log is emptied.
    Lines OwnLines() {
        Lines out;
        for (const std::string& raw : node().LogLines()) {
            const std::string line = quelha_test::WithoutLineNumber(raw);
            // A build also runs code of other units that log. Only lines with this unit's name are
            // kept, so an expected list does not depend on the others.
            if (line.find("] ha_load_overview: ") != std::string::npos) {
                out.push_back(line);
            }
        }
        // Emptying the log makes a second call return only what was logged after the first.
        node().ClearLog();
        return out;
    }

    void SetLocal(const char* member, const Json::Value& value) {
        node().SetNodeField("local", member, value);
    }
    void SetRemote(const char* member, const Json::Value& value) {
        node().SetNodeField("remote", member, value);
    }
    void SaveRecord(const HA_SPACECHECK_TASK_STRUCT& record) {
        // The save function takes a pointer to a record that is not const, so it gets a copy and
        // the caller's record stays as it was.
        HA_SPACECHECK_TASK_STRUCT copy = record;
        // A failed ASSERT leaves only this helper; the calling test goes on and then builds from
        // whatever record is there.
        ASSERT_EQ(0, QUELHASetSpaceCheckResult(&copy));
    }
};

// ---- Upgrade flags ------------------------------------------------------------------------

TEST_F(LoadOverviewTest, UpgradeFlagsFollowTheUpgradeAndItsFiles) {
    struct Case {
        const char* name;
        bool upgrading;
        bool upg;        // /var/lib/ha/ha.upg
        bool remote;     // /var/lib/ha/ha_remote_upgrade
        bool afterBoot;  // /var/lib/ha/ha.upg.after.boot
        bool passive;    // remote_server_name configured
        bool active, passiveUp, preparing, finalizing;
    };
    // In these rows, active needs an upgrade and ha.upg, while the peer's file counts alone.
    // Preparing needs an active upgrade, a configured passive and no peer's file. Finalizing needs
    // an upgrade and the after-boot file. So with ha.upg and ha.upg.after.boot but no upgrade, as
    // in the second row, all four flags are false.
    const Case cases[] = {
        {"nothing", false, false, false, false, true, false, false, false, false},
        {"files without an upgrade", false, true, false, true, true, false, false, false, false},
        {"peer's upgrade file alone counts", false, false, true, false, true, false, true, false,
         false},
        {"upgrading without files", true, false, false, false, true, false, false, false, false},
        {"active upgrading, passive preparing", true, true, false, false, true, true, false, true,
         false},
        {"no passive configured: not preparing", true, true, false, false, false, true, false,
         false, false},
        {"passive upgrading: not preparing", true, true, true, false, true, true, true, false,
         false},
        {"finalizing after the boot", true, false, false, true, true, false, false, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        node().SetNodeField("upgrading", c.upgrading);
        const std::pair<const char*, bool> files[] = {
            {"/var/lib/ha/ha.upg", c.upg},
            {"/var/lib/ha/ha_remote_upgrade", c.remote},
            {"/var/lib/ha/ha.upg.after.boot", c.afterBoot}};
        // Each of the three files is either written or removed in each case, so nothing of the
        // case before remains.
        for (const auto& f : files) {
            if (f.second) {
                node().WriteFile(f.first, "role=active\n");
            } else {
                node().Remove(f.first);
            }
        }
        std::string conf = quelha_test::OverviewHaConf();
        if (!c.passive) {
            // The line with its line feed is 24 characters long. If the base configuration no
            // longer contained it, find would give npos and replace would throw, instead of the
            // case running with a passive configured.
            conf.replace(conf.find("remote_server_name=beta\n"), 24, "");
        }
        node().WriteFile(quelha_test::kOverviewHaConf, conf, 0600);

        const Json::Value ha = Build()["ha"];
        // Compared as JSON values and not through asBool, so a missing flag or a number in its
        // place fails as well.
        EXPECT_EQ(Json::Value(c.upgrading), ha["is_upgrading"]);
        EXPECT_EQ(Json::Value(c.active), ha["is_active_upgrading"]);
        EXPECT_EQ(Json::Value(c.passiveUp), ha["is_passive_upgrading"]);
        EXPECT_EQ(Json::Value(c.preparing), ha["is_passive_preparing_upgrading"]);
        EXPECT_EQ(Json::Value(c.finalizing), ha["is_active_finalizing_upgrading"]);
    }
}

// ---- Standalone -----------------------------------------------------------------------------

TEST_F(LoadOverviewTest, AStandaloneNodeShowsItsStandaloneStateAndStartsNoCheck) {
    // The prepared node has a task for a running check. With it in place a build would start
    // nothing anyway, and the last line of this test would prove nothing.
    node().Remove("/.platform/tasks");
    ASSERT_FALSE(quelha_test::CheckTask());
    // The value 4 sends the build down the standalone path, unless the node is also upgrading.
    node().SetNodeField("ha_status", 4);

    Json::Value document(Json::objectValue);
    // Two different traces of an earlier document: "kept" lies beside the four members and
    // survives, while "stale" lies inside "ha" and must vanish, because that member is replaced as
    // a whole.
    document["kept"] = "as it was";
    document["ha"]["stale"] = true;
    ASSERT_TRUE(HALoadOverview(document));

    Json::Value ha(Json::objectValue);
    // The five flags belong to "ha" on the standalone path too, so they are put in before the
    // standalone state is added to the same record.
    for (const char* flag : {"is_upgrading", "is_active_upgrading", "is_passive_upgrading",
                             "is_passive_preparing_upgrading", "is_active_finalizing_upgrading"}) {
        ha[flag] = false;
    }
    Json::Value left(Json::objectValue);
    Json::Value right(Json::objectValue);
    Json::Value buttons(Json::objectValue);
    ASSERT_TRUE(HAGetStandaloneState(ha, left, right, buttons));
    Json::Value expected(Json::objectValue);
    expected["kept"] = "as it was";
    expected["ha"] = ha;
    expected["lnode"] = left;
    expected["rnode"] = right;
    expected["buttons"] = buttons;
    // Compares the whole document, so an additional member, or one left over from before, would
    // fail here.
    EXPECT_EQ(expected, document);
    // The expected value comes from the same function that the overview uses. This line checks
    // against a fixed text that the state is the standalone one.
    EXPECT_EQ("desc_not_enabled", document["ha"]["description"][0].asString());
    // A node without a partner has nothing to check, so no task may have appeared.
    EXPECT_FALSE(quelha_test::CheckTask());
}

// A document that is no object becomes one with the four members.
TEST_F(LoadOverviewTest, ADocumentThatIsNoObjectBecomesOne) {
    // One text for each kind of value: array, text, null and number. The earlier content is
    // dropped, which the exact list of member names below shows.
    for (const char* text : {"[1, 2]", "\"text\"", "null", "7"}) {
        SCOPED_TRACE(text);
        Json::Value document = Parse(text);
        ASSERT_TRUE(HALoadOverview(document));
        ASSERT_TRUE(document.isObject());
        EXPECT_EQ((std::vector<std::string>{"buttons", "ha", "lnode", "rnode"}),
                  document.getMemberNames());
    }
}

// The same status value 4 as above, but an upgrade takes precedence. The login node and the sync
// direction show that the pair path was taken.
TEST_F(LoadOverviewTest, AStandaloneNodeThatUpgradesTakesThePairPath) {
    node().SetNodeField("ha_status", 4);
    node().SetNodeField("upgrading", true);
    const Json::Value document = Build();
    EXPECT_EQ("lnode", At(document["ha"], "login_node").asString());
    EXPECT_TRUE(At(document["ha"], "sync_direction").isString());
    // The standalone description must be absent; which other text stands there is not fixed by
    // this test.
    EXPECT_NE("desc_not_enabled", document["ha"]["description"][0].asString());
}

// ---- The member this node is, and the replication's direction -------------------------------

TEST_F(LoadOverviewTest, TheLoginNodeIsTheLeftMemberOnlyWhenItIsThisNode) {
    EXPECT_EQ("lnode", Build()["ha"]["login_node"].asString());
    // Both names are exchanged, so this node is now the member shown on the right, while the two
    // members keep their sides.
    SetLocal("hostname", "beta");
    SetRemote("hostname", "alpha");
    EXPECT_EQ("rnode", Build()["ha"]["login_node"].asString());
    // A name that differs only in case is another name.
    SetLocal("hostname", "Alpha");
    // "Alpha" is neither of the two names, and the answer is still "rnode": whatever is not
    // exactly the left member's name counts as the right one.
    EXPECT_EQ("rnode", Build()["ha"]["login_node"].asString());
}

// A direction names the side the data flows to, so an active left member gives "right". Each case
// changes one thing on a healthy pair and compares the direction, the link flag and the lines that
// this unit logs.
TEST_F(LoadOverviewTest, SyncDirectionTable) {
    struct Case {
        const char* name;
        // A plain function pointer, so the lambdas in the table may capture nothing and get the
        // node as their argument.
        void (*setUp)(const quelha_test::NodeRoot&);
        const char* direction;  // as the document shows it: the status fill turns the direction
                                // of a link that is down into "error"
        bool linkDown;
        Lines lines;  // of the overview's unit
    };
    // The rows fall into groups. A heartbeat link that is down, unknown or cannot be looked up
    // gives "error" and sets the flag. Safe mode, or a member that is offline or stopped, gives
    // "offline". A status that maps to no state, such as 9 or 0, gives "none" and a warning that
    // names the side.
    const Case cases[] = {
        {"left active, all up", [](const quelha_test::NodeRoot&) {}, "right", false, {}},
        {"right active, all up",
         [](const quelha_test::NodeRoot& n) {
             // Exchanging the names makes the right member the active one, and the direction turns
             // round with it.
             n.SetNodeField("local", "hostname", "beta");
             n.SetNodeField("remote", "hostname", "alpha");
         },
         "left",
         false,
         {}},
        {"heartbeat link down",
         [](const quelha_test::NodeRoot& n) {
             n.WriteFile(quelha_test::kOverviewNetwork,
                         R"({"interfaces": {"eth1": {"kind": "port", "link": "down"}}})");
         },
         "error",
         true,
         {}},
        {"heartbeat link unknown",
         [](const quelha_test::NodeRoot& n) {
             n.WriteFile(quelha_test::kOverviewNetwork,
                         R"({"interfaces": {"eth1": {"kind": "port"}}})");
         },
         "error",
         true,
         {}},
        {"no heartbeat interface configured",
         [](const quelha_test::NodeRoot& n) {
             std::string conf = quelha_test::OverviewHaConf();
             // "drbd_if=eth1" and its line feed are 13 characters. Without the whole line the
             // interface name cannot be found, which logs a different warning from a name whose
             // information cannot be read.
             conf.replace(conf.find("drbd_if=eth1\n"), 13, "");
             n.WriteFile(quelha_test::kOverviewHaConf, conf, 0600);
         },
         "error",
         true,
         {"[HA-WARN] ha_load_overview: Failed to get drbd if from ha.conf"}},
        {"interface information unreadable",
         [](const quelha_test::NodeRoot& n) { n.WriteFile(quelha_test::kOverviewNetwork, "["); },
         "error",
         true,
         {"[HA-WARN] ha_load_overview: Failed to get drbd if info"}},
        {"safe mode",
         [](const quelha_test::NodeRoot& n) { n.SetNodeField("safemode", true); },
         "offline",
         false,
         {}},
        {"right member offline",
         [](const quelha_test::NodeRoot& n) { n.SetNodeField("remote", "status", 1); },
         "offline",
         false,
         {}},
        {"left member stopped",
         [](const quelha_test::NodeRoot& n) { n.SetNodeField("local", "status", 6); },
         "offline",
         false,
         {}},
        {"right member without a state",
         [](const quelha_test::NodeRoot& n) { n.SetNodeField("remote", "status", 9); },
         "none",
         false,
         {"[HA-WARN] ha_load_overview: Failed to get right node status, treat as offline"}},
        {"left member without a state",
         [](const quelha_test::NodeRoot& n) { n.SetNodeField("local", "status", 0); },
         "none",
         false,
         {"[HA-WARN] ha_load_overview: Failed to get left node status, treat as offline"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Changes to files and fields last from one case to the next, so the healthy pair is set
        // up anew before each change.
        quelha_test::SetUpOverviewNode(node());
        c.setUp(node());
        // Emptied after the set-up, so that only lines logged by the build are compared.
        node().ClearLog();
        const Json::Value ha = Build()["ha"];
        EXPECT_EQ(c.direction, ha["sync_direction"].asString());
        // The flag is compared as a JSON value: it has to be present and false, not merely
        // missing, in the cases where the link is up.
        EXPECT_EQ(Json::Value(c.linkDown), ha["heartbeat_link_down"]);
        EXPECT_TRUE(quelha_test::LinesAre(OwnLines(), c.lines));
    }
}

TEST_F(LoadOverviewTest, AMemberWithoutAStateCountsNothing) {
    node().SetNodeField("local", "status", 0);
    // The crashed volume and the crashed disk would show in the left record if this node's sets
    // were read. The zeros and the empty list below prove that a member without a state reads
    // neither.
    node().WriteFile(kSpaceLocal, R"({"volume_1": "crashed"})");
    node().WriteFile(kHdLocal, R"({"1-1": {"HD_OVERVIEW_STATUS": "crashed"}})");
    // The right member has a state, so its set is counted as usual: two volumes, of which one is
    // not "normal".
    node().WriteFile(kSpaceRemote, R"({"volume_1": "normal", "volume_2": "degraded"})");
    const Json::Value document = Build();
    EXPECT_EQ("none", document["ha"]["sync_direction"].asString());
    EXPECT_EQ("none", document["lnode"]["state"].asString());
    EXPECT_EQ(0, document["lnode"]["vol_total_cnt"].asInt());
    EXPECT_EQ(0, document["lnode"]["vol_abnormal_cnt"].asInt());
    EXPECT_EQ(Json::Value(Json::arrayValue), document["lnode"]["unhealthy_disks"]);
    EXPECT_EQ(2, document["rnode"]["vol_total_cnt"].asInt());
    EXPECT_EQ(1, document["rnode"]["vol_abnormal_cnt"].asInt());
}

// ---- The network check ---------------------------------------------------------------------

TEST_F(LoadOverviewTest, NetworkCheckMembersAreCopiedUpToTheFirstThatFails) {
    // A complete result of the network check. The cases remove or exchange one member of it, so
    // that each shows the effect of a single fault.
    const char* const kFull = R"({"active_if_list": ["eth0"], "diff_subnet_if_list": ["eth2"],
        "diff_setting_if_list": [], "default_gateway_interface": "eth0",
        "default_gw_not_connected_host": "passive", "default_gw_no_addr_host": "",
        "default_gw_is_heartbeat": false, "other": 1})";
    // The order matters: it is the order in which the members are copied, and the case table
    // counts copied members from the front of this list.
    const char* const kKeys[] = {"active_if_list",
                                 "diff_subnet_if_list",
                                 "diff_setting_if_list",
                                 "default_gateway_interface",
                                 "default_gw_not_connected_host",
                                 "default_gw_no_addr_host",
                                 "default_gw_is_heartbeat"};
    struct Case {
        const char* name;
        const char* drop;     // member of the full result left out, or nullptr
        const char* replace;  // with this JSON value instead, or nullptr
        int copied;           // how many keys of kKeys are copied
        const char* error;    // the key of the ERROR line, or nullptr
        bool warn;
    };
    // Copying stops at the first member that is missing or of the wrong kind. Without
    // diff_setting_if_list, for example, the two members before it are copied, so the count is 2.
    // In this table an ERROR line names the key only for the subnet list, the setting list and the
    // gateway interface. The last member may be of any kind, so an array there still counts as
    // copied.
    const Case cases[] = {
        {"all there", nullptr, nullptr, 7, nullptr, false},
        {"no active list", "active_if_list", nullptr, 0, nullptr, true},
        {"active list not an array", "active_if_list", "\"eth0\"", 0, nullptr, true},
        {"no subnet list", "diff_subnet_if_list", nullptr, 1, "diff_subnet_if_list", true},
        {"no setting list", "diff_setting_if_list", nullptr, 2, "diff_setting_if_list", true},
        {"setting list an object", "diff_setting_if_list", "{}", 2, "diff_setting_if_list", true},
        {"no gateway interface", "default_gateway_interface", nullptr, 3,
         "default_gateway_interface", true},
        {"no gateway host", "default_gw_not_connected_host", nullptr, 4, nullptr, true},
        {"no address host", "default_gw_no_addr_host", nullptr, 5, nullptr, true},
        {"no heartbeat flag", "default_gw_is_heartbeat", nullptr, 6, nullptr, true},
        {"any kind of gateway value", "default_gw_is_heartbeat", "[1]", 7, nullptr, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Json::Value result = Parse(kFull);
        // A replacement is only used together with "drop": the member is removed first and then
        // set again with the other value.
        if (c.drop != nullptr) {
            result.removeMember(c.drop);
            if (c.replace != nullptr) {
                result[c.drop] = Parse(c.replace);
            }
        }
        ASSERT_TRUE(HASetCheckNetworkSettingResult(result));
        // The result has been saved by now, so the lines compared below come from the build alone.
        node().ClearLog();
        const Json::Value ha = Build()["ha"];
        for (int i = 0; i < 7; ++i) {
            // Members before the stop must equal those of the saved result, also where a case has
            // exchanged the last one for an array.
            if (i < c.copied) {
                EXPECT_EQ(result[kKeys[i]], ha[kKeys[i]]) << kKeys[i];
            } else if (kKeys[i] == std::string("active_if_list") ||
                       kKeys[i] == std::string("default_gateway_interface")) {
                // Members the status fill does not read: missing, or null where the copy
                // stopped on them.
                EXPECT_TRUE(At(ha, kKeys[i]).isNull()) << kKeys[i];
                // The member on which the copy stopped is present with null, those after it are
                // absent. With a count of 0, active_if_list is there as null while
                // default_gateway_interface is missing.
                EXPECT_EQ(i == c.copied, ha.isMember(kKeys[i])) << kKeys[i];
            } else {
                // For the other members, missing and null are both accepted, because a later step
                // may read them and thereby add them.
                EXPECT_TRUE(At(ha, kKeys[i]).isNull()) << kKeys[i];
            }
        }
        Lines expected;
        if (c.error != nullptr) {
            expected.push_back(
                std::string("[HA-ERROR] ha_load_overview: Failed to get info about [") + c.error +
                "]");
        }
        if (c.warn) {
            // The warning quotes the whole result as one line of JSON. The writer's line feed has
            // to be left out, or it would stand before the closing bracket.
            Json::FastWriter writer;
            writer.omitEndingLineFeed();
            expected.push_back(
                "[HA-WARN] ha_load_overview: Error: invalid check net settings result [" +
                writer.write(result) + "]");
        }
        EXPECT_TRUE(quelha_test::LinesAre(OwnLines(), expected));
    }
}

// No result has been saved here, which is different from a broken one: nothing is copied and
// nothing is logged.
TEST_F(LoadOverviewTest, WithoutANetworkCheckNoneOfItsMembersIsSet) {
    const Json::Value ha = Build()["ha"];
    EXPECT_FALSE(ha.isMember("active_if_list"));
    EXPECT_FALSE(ha.isMember("default_gateway_interface"));
    EXPECT_TRUE(At(ha, "diff_subnet_if_list").isNull());
    EXPECT_TRUE(quelha_test::LinesAre(OwnLines(), {}));
}

TEST_F(LoadOverviewTest, ANetworkCheckThatIsNoObjectIsInvalid) {
    // The object is wrapped in an array. A member name inside an element does not make the result
    // valid.
    ASSERT_TRUE(HASetCheckNetworkSettingResult(Parse(R"([{"active_if_list": []}])")));
    const Json::Value ha = Build()["ha"];
    EXPECT_TRUE(At(ha, "active_if_list").isNull());
    // The double brackets are correct: the outer pair belongs to the message and the inner one is
    // the array itself.
    EXPECT_TRUE(quelha_test::LinesAre(
        OwnLines(), {R"([HA-WARN] ha_load_overview: Error: invalid check net settings result )"
                     R"([[{"active_if_list":[]}]])"}));
}

// ---- The last cluster check ----------------------------------------------------------------

TEST_F(LoadOverviewTest, WithoutARecordTheCheckShowsItsDefaults) {
    node().Remove(kRecord);
    // The peer's reboot file is there, yet passive_is_rebooting_triggered_by_webapi is expected to
    // be false below. Without a saved record the file does not count.
    node().WriteFile("/tmp/ha/ha_remote_rebooting", "");
    const Json::Value document = Build();
    const Json::Value& ha = document["ha"];
    for (const char* side : {"lnode", "rnode"}) {
        EXPECT_EQ("loading", document[side]["space_status"].asString()) << side;
        EXPECT_EQ("desc_status_loading", document[side]["space_desc"].asString()) << side;
    }
    // Most defaults say that nothing is wrong, but can_switch_over is false, so no switch-over is
    // offered before a check has run. The progress is the text "-" and not a number.
    const Json::Value expected = Parse(R"({
        "can_switch_over": false, "memsize_identical_when_cache_exist": true,
        "passive_data_unsynced": false,
        "active_has_failed_service": "no", "passive_has_failed_service": "no",
        "active_failed_service": "", "passive_failed_service": "",
        "active_has_failed_net": "no", "passive_has_failed_net": "no",
        "active_failed_net": "", "passive_failed_net": "", "sync_progress": "-",
        "faulty_drbd_interface": false, "faulty_main_interface": false,
        "faulty_communication": false,
        "active_can_see_ping_server": true, "passive_can_see_ping_server": true,
        "ver_mismatch": false, "conf_sync_stopped": false, "conf_sync_stopped_local_backup": false,
        "active_is_rebooting_triggered_by_webapi": false,
        "passive_is_rebooting_triggered_by_webapi": false,
        "passive_is_shutting_down_triggered_by_webapi": false,
        "passive_is_recovering_triggered_by_webapi": false})");
    // Only the members listed above are compared; others in the cluster record do not matter here.
    for (const std::string& key : expected.getMemberNames()) {
        EXPECT_EQ(expected[key], ha[key]) << key;
    }
    EXPECT_EQ("desc_status_loading", ha["description"][0].asString());
}

TEST_F(LoadOverviewTest, ASavedRecordIsShownMemberByMember) {
    // Starts from a healthy record and gives the active and the passive side different values. A
    // field shown on the wrong side, or a default in place of the saved value, is then noticed.
    HA_SPACECHECK_TASK_STRUCT record = quelha_test::HealthyCheckRecord();
    strcpy(record.passive_has_failed_serv, "yes");
    strcpy(record.passive_failed_serv, "samba,ftpd");
    strcpy(record.active_has_failed_net, "yes");
    strcpy(record.active_failed_net, "eth2");
    strcpy(record.active_status, "warning");
    strcpy(record.active_desc, "desc_space_degraded");
    strcpy(record.passive_status, "syncing");
    strcpy(record.passive_desc, "desc_data_mirroring");
    record.faulty_main_interface = true;
    record.passive_can_see_ping_server = false;
    record.can_switchover = false;
    // This field has no member in the document; its absence is checked after the loop.
    record.can_shutdown_ha = false;
    record.memsize_identical_when_cache_exist = false;
    record.passive_data_unsynced = true;
    record.conf_sync_stopped_local_backup = true;
    record.passive_is_recovering_triggered_by_webapi = true;
    record.sync_progress = 57;
    SaveRecord(record);

    const Json::Value document = Build();
    const Json::Value& ha = document["ha"];
    // Some names differ between record and document: can_switchover becomes can_switch_over, and
    // the fields ending in "serv" become members ending in "service". The progress is a number now
    // that the record has one.
    const Json::Value expected = Parse(R"({
        "sync_progress": 57, "can_switch_over": false,
        "memsize_identical_when_cache_exist": false,
        "active_has_failed_service": "no", "active_failed_service": "",
        "passive_has_failed_service": "yes", "passive_failed_service": "samba,ftpd",
        "active_has_failed_net": "yes", "active_failed_net": "eth2",
        "passive_has_failed_net": "no", "passive_failed_net": "",
        "faulty_drbd_interface": false, "faulty_main_interface": true,
        "faulty_communication": false,
        "active_can_see_ping_server": true, "passive_can_see_ping_server": false,
        "passive_data_unsynced": true, "ver_mismatch": false, "conf_sync_stopped": false,
        "conf_sync_stopped_local_backup": true,
        "active_is_rebooting_triggered_by_webapi": false,
        "passive_is_rebooting_triggered_by_webapi": false,
        "passive_is_shutting_down_triggered_by_webapi": false,
        "passive_is_recovering_triggered_by_webapi": true})");
    for (const std::string& key : expected.getMemberNames()) {
        EXPECT_EQ(expected[key], ha[key]) << key;
    }
    EXPECT_FALSE(ha.isMember("can_shutdown_ha"));
    // The left member is active here.
    EXPECT_EQ("active", document["lnode"]["role"].asString());
    // The status and text of each side go into the member records and not into "ha". The record
    // knows active and passive only, so the role decides which member gets which side.
    EXPECT_EQ("warning", document["lnode"]["space_status"].asString());
    EXPECT_EQ("desc_space_degraded", document["lnode"]["space_desc"].asString());
    EXPECT_EQ("syncing", document["rnode"]["space_status"].asString());
    EXPECT_EQ("desc_data_mirroring", document["rnode"]["space_desc"].asString());

    // The other member active: the right record shows the active side.
    SetLocal("hostname", "beta");
    // The saved record stays the same. Only the active member changes sides, so the two texts must
    // change places with it.
    SetRemote("hostname", "alpha");
    const Json::Value swapped = Build();
    EXPECT_EQ("active", swapped["rnode"]["role"].asString());
    EXPECT_EQ("desc_space_degraded", swapped["rnode"]["space_desc"].asString());
    EXPECT_EQ("desc_data_mirroring", swapped["lnode"]["space_desc"].asString());
}

TEST_F(LoadOverviewTest, SyncProgressIsANumberOrADash) {
    // Zero is a real progress and has to appear as a number. Only -1 stands for no progress and
    // gives the dash, so a test for a value that is not zero would be wrong for the first case.
    for (int progress : {0, 57, 99, -1}) {
        HA_SPACECHECK_TASK_STRUCT record = quelha_test::HealthyCheckRecord();
        record.sync_progress = progress;
        SaveRecord(record);
        const Json::Value value = Build()["ha"]["sync_progress"];
        if (progress == -1) {
            EXPECT_EQ(Json::Value("-"), value);
        } else {
            EXPECT_EQ(Json::Value(progress), value);
        }
    }
}

TEST_F(LoadOverviewTest, ThePeersRebootFileMarksItRebootingBesideASavedRecord) {
    node().WriteFile("/tmp/ha/ha_remote_rebooting", "");
    // The healthy record does not say that the peer reboots, so the true value comes from the file
    // alone.
    EXPECT_TRUE(Build()["ha"]["passive_is_rebooting_triggered_by_webapi"].asBool());
    node().Remove("/tmp/ha/ha_remote_rebooting");
    EXPECT_FALSE(Build()["ha"]["passive_is_rebooting_triggered_by_webapi"].asBool());
    HA_SPACECHECK_TASK_STRUCT record = quelha_test::HealthyCheckRecord();
    record.passive_is_rebooting_triggered_by_webapi = true;
    SaveRecord(record);
    // The file is gone, and now the record alone sets the member. Either source is enough once a
    // record has been saved.
    EXPECT_TRUE(Build()["ha"]["passive_is_rebooting_triggered_by_webapi"].asBool());
}

// Texts of a record file are cut to their fields by the record's reader; what the overview shows
// never runs past a field.
TEST_F(LoadOverviewTest, RecordTextsNeverRunPastTheirFields) {
    // The record is written by hand with two texts of 300 characters, more than the save function
    // could take from its fixed fields.
    node().WriteFile(kRecord, "\tactive_status=" + std::string(300, 'x') +
                                  "\n\tactive_desc=" + std::string(300, 'y') + "\n");
    const Json::Value document = Build();
    const Json::Value& active = document["lnode"];
    // 31 and 127 characters are the longest texts that fit into 32 and 128 bytes together with
    // their terminator.
    EXPECT_LE(active["space_status"].asString().size(), 31u);
    EXPECT_LE(active["space_desc"].asString().size(), 127u);
}

// Neither member active (safe mode): the right record takes the active side of the record, the
// left one is the active one for the status fill, where a space status other than "normal"
// counts, "preparing" too.
TEST_F(LoadOverviewTest, WithoutAnActiveMemberEachStepChoosesItsOwnSide) {
    node().SetNodeField("safemode", true);
    // The two sides get different texts, so that each record shows which side it was given.
    HA_SPACECHECK_TASK_STRUCT record = quelha_test::HealthyCheckRecord();
    strcpy(record.active_status, "normal");
    strcpy(record.active_desc, "desc_space_normal");
    strcpy(record.passive_status, "preparing");
    strcpy(record.passive_desc, "desc_space_configuring");
    SaveRecord(record);
    const Json::Value document = Build();
    // Makes sure that the situation is really there: with an active member the choice of sides
    // would follow the role.
    EXPECT_NE("active", document["lnode"]["role"].asString());
    EXPECT_NE("active", document["rnode"]["role"].asString());
    // The right member shows "normal" from the active side and the left one "preparing" from the
    // passive side, although neither is active.
    EXPECT_EQ("normal", document["rnode"]["space_status"].asString());
    EXPECT_EQ("preparing", document["lnode"]["space_status"].asString());
    bool configuring = false;
    // The description is a list and safe mode may add keys of its own, so the wanted key is
    // searched for and not expected at a fixed place.
    for (const Json::Value& key : document["ha"]["description"]) {
        configuring = configuring || key.asString() == "desc_space_configuring";
    }
    EXPECT_TRUE(configuring);
}

// ---- Volume counts and unhealthy disks -----------------------------------------------------

TEST_F(LoadOverviewTest, VolumeCountsReadTheSetOfTheNodeByKind) {
    struct Case {
        const char* name;
        const char* node;   // the record
        const char* local;  // info_space.local, or nullptr
        const char* remote;
        int total, abnormal;
    };
    // The flag must be the boolean true to choose this node's set; the number 1 reads the peer's,
    // which is empty here, so the result is 0 and 0. Only the exact text "normal" is healthy: of
    // the six members from "a" to "f" just "f" is, which leaves 5. A state of "none" skips the
    // counting, while a state that is the number 0 does not.
    const Case cases[] = {
        {"this node's set", R"({"state": "online", "is_login_node": true})",
         R"({"volume_1": "normal", "volume_2": "crashed", "volume_3": "normal"})",
         R"({"volume_9": "degraded"})", 3, 1},
        {"the peer's set", R"({"state": "online", "is_login_node": false})",
         R"({"volume_1": "normal"})", R"({"volume_9": "degraded", "volume_8": "normal"})", 2, 1},
        {"login flag of another kind reads as the peer",
         R"({"state": "online", "is_login_node": 1})", R"({"volume_1": "normal"})", R"({})", 0, 0},
        {"no set", R"({"state": "online", "is_login_node": true})", nullptr, nullptr, 0, 0},
        {"a set that is no object", R"({"state": "online", "is_login_node": true})",
         R"(["normal", "normal"])", nullptr, 0, 0},
        {"members that are no text are not normal", R"({"state": "online", "is_login_node": true})",
         R"({"a": 1, "b": null, "c": ["normal"], "d": {"x": "normal"}, "e": "Normal", "f": "normal"})",
         nullptr, 6, 5},
        {"state none", R"({"state": "none", "is_login_node": true})", R"({"volume_1": "crashed"})",
         nullptr, 0, 0},
        {"state of another kind counts", R"({"state": 0, "is_login_node": true})",
         R"({"volume_1": "crashed"})", nullptr, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both files are written or removed in each case, so a set of the case before cannot be
        // counted.
        for (const auto& f :
             {std::make_pair(kSpaceLocal, c.local), std::make_pair(kSpaceRemote, c.remote)}) {
            if (f.second != nullptr) {
                node().WriteFile(f.first, f.second);
            } else {
                node().Remove(f.first);
            }
        }
        Json::Value record = Parse(c.node);
        // An old value of another kind has to be overwritten, also when the count is zero.
        record["vol_total_cnt"] = "stale";
        HALoadVolumeCount(record);
        EXPECT_EQ(Json::Value(c.total), record["vol_total_cnt"]);
        EXPECT_EQ(Json::Value(c.abnormal), record["vol_abnormal_cnt"]);
    }
}

TEST_F(LoadOverviewTest, UnhealthyDisksAreThoseWithoutTheHealthyText) {
    struct Case {
        const char* name;
        bool login;
        const char* local;
        const char* remote;
        std::vector<std::string> disks;
    };
    // The disks come in the order of their names compared as texts, which puts "1-10" before
    // "1-2". A disk is left out only if it is an object whose state is the text "normal". A
    // number, an array, a missing state or a disk that is no object puts it on the list.
    const Case cases[] = {
        {"this node's disks in the set's order",
         true,
         R"({"1-2": {"HD_OVERVIEW_STATUS": "crashed"}, "1-1": {"HD_OVERVIEW_STATUS": "normal"},
             "1-10": {"HD_OVERVIEW_STATUS": "warning"}, "2-1": {"HD_OVERVIEW_STATUS": "normal"}})",
         R"({"1-3": {"HD_OVERVIEW_STATUS": "crashed"}})",
         {"1-10", "1-2"}},
        {"the peer's disks",
         false,
         R"({"1-3": {"HD_OVERVIEW_STATUS": "crashed"}})",
         R"({"1-1": {"HD_OVERVIEW_STATUS": "normal"}, "1-4": {"HD_OVERVIEW_STATUS": "deactivated"}})",
         {"1-4"}},
        {"a health state that is no text, or a disk that is no object",
         true,
         R"({"1-1": {"HD_OVERVIEW_STATUS": 1}, "1-2": {}, "1-3": "normal", "1-4": null,
             "1-5": {"HD_OVERVIEW_STATUS": ["normal"]}, "1-6": {"HD_OVERVIEW_STATUS": "normal"}})",
         nullptr,
         {"1-1", "1-2", "1-3", "1-4", "1-5"}},
        {"a set that is no object", true, R"([{"HD_OVERVIEW_STATUS": "crashed"}])", nullptr, {}},
        {"no set", false, nullptr, nullptr, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // As with the volumes, each case sets or removes both sets, so no disks remain from the
        // case before.
        for (const auto& f :
             {std::make_pair(kHdLocal, c.local), std::make_pair(kHdRemote, c.remote)}) {
            if (f.second != nullptr) {
                node().WriteFile(f.first, f.second);
            } else {
                node().Remove(f.first);
            }
        }
        Json::Value record(Json::objectValue);
        record["state"] = "online";
        record["is_login_node"] = c.login;
        // The old text must give way to an array even when no disk is unhealthy.
        record["unhealthy_disks"] = "stale";
        HALoadUnhealthyDisks(record);
        // Built as an array from the start: with no disks the expected value is an empty list and
        // not null.
        Json::Value expected(Json::arrayValue);
        for (const std::string& disk : c.disks) {
            expected.append(disk);
        }
        EXPECT_EQ(expected, record["unhealthy_disks"]);
    }
    // A record whose state is none reads no set.
    node().WriteFile(kHdLocal, R"({"1-1": {"HD_OVERVIEW_STATUS": "crashed"}})");
    // The record has no list yet. It must get an empty one although the crashed disk is in the
    // set.
    Json::Value none = Parse(R"({"state": "none", "is_login_node": true})");
    HALoadUnhealthyDisks(none);
    EXPECT_EQ(Json::Value(Json::arrayValue), none["unhealthy_disks"]);
}

// The disks of both members reach the document: this node's set for the member it is, the
// peer's for the other.
TEST_F(LoadOverviewTest, EachMemberShowsItsOwnNodesDisksAndVolumes) {
    // The two nodes have different disks and different counts, so an exchange of the sets would
    // show in each comparison below.
    node().WriteFile(kHdLocal, R"({"1-1": {"HD_OVERVIEW_STATUS": "crashed"}})");
    node().WriteFile(kHdRemote, R"({"1-2": {"HD_OVERVIEW_STATUS": "warning"}})");
    node().WriteFile(kSpaceLocal, R"({"volume_1": "normal"})");
    node().WriteFile(kSpaceRemote, R"({"volume_1": "normal", "volume_2": "crashed"})");
    const Json::Value document = Build();
    // This node is the left member in the healthy pair, so the ".local" sets go to "lnode" and the
    // ".remote" ones to "rnode".
    EXPECT_EQ(Parse(R"(["1-1"])"), document["lnode"]["unhealthy_disks"]);
    EXPECT_EQ(Parse(R"(["1-2"])"), document["rnode"]["unhealthy_disks"]);
    EXPECT_EQ(1, document["lnode"]["vol_total_cnt"].asInt());
    EXPECT_EQ(0, document["lnode"]["vol_abnormal_cnt"].asInt());
    EXPECT_EQ(2, document["rnode"]["vol_total_cnt"].asInt());
    EXPECT_EQ(1, document["rnode"]["vol_abnormal_cnt"].asInt());
}

// ---- The array copy ------------------------------------------------------------------------

TEST_F(LoadOverviewTest, ArrayValueCopy) {
    const Json::Value source = Parse(R"({"list": ["a", 1], "text": "x", "empty": []})");
    Json::Value target(Json::objectValue);
    // The array is copied under the same key. An empty array counts as found and gives true
    // without a log line.
    EXPECT_TRUE(HAGetOverviewArrayValue(source, "list", target));
    EXPECT_TRUE(HAGetOverviewArrayValue(source, "empty", target));
    EXPECT_EQ(Parse(R"({"list": ["a", 1], "empty": []})"), target);
    EXPECT_TRUE(quelha_test::LinesAre(OwnLines(), {}));

    // Three ways to fail: the member is no array, the member is missing, and the source is no
    // object at all. Each returns false and logs the key.
    EXPECT_FALSE(HAGetOverviewArrayValue(source, "text", target));
    EXPECT_FALSE(HAGetOverviewArrayValue(source, "missing", target));
    EXPECT_FALSE(HAGetOverviewArrayValue(Parse("[1]"), "list", target));
    // A failed copy still leaves its mark: the key is added to the target with null. A caller that
    // needs to know whether the copy worked has to look at the return value and not at the
    // presence of the member.
    EXPECT_TRUE(target.isMember("missing"));
    EXPECT_TRUE(target["missing"].isNull());
    EXPECT_TRUE(target["text"].isNull());
    // When the source is no object, the target is left alone: the list copied earlier is still
    // there.
    EXPECT_EQ(Parse(R"(["a", 1])"), target["list"]);
    EXPECT_TRUE(quelha_test::LinesAre(
        OwnLines(), {"[HA-ERROR] ha_load_overview: Failed to get info about [text]",
                     "[HA-ERROR] ha_load_overview: Failed to get info about [missing]",
                     "[HA-ERROR] ha_load_overview: Failed to get info about [list]"}));

    // A target that is no object is not changed.
    Json::Value text("text");
    // The list in the source is valid, so the false here comes from the target, which cannot take
    // a member.
    EXPECT_FALSE(HAGetOverviewArrayValue(source, "list", text));
    EXPECT_EQ(Json::Value("text"), text);
}

// ---- The background check ------------------------------------------------------------------

TEST_F(LoadOverviewTest, ABuildWhileACheckRunsStartsNoOther) {
    namespace sc = space_check_internal;
    // The node is prepared with a task that says a check is being run by this very process, so
    // both builds find a running check.
    Build();
    Build();
    XQM::TaskPtr task = quelha_test::CheckTask();
    ASSERT_TRUE(task);
    // The task still carries the test's own process id and the status for scanning. A check
    // started by a build would have left the data of its own run here.
    EXPECT_EQ(static_cast<int>(getpid()), task->getIntProperty(sc::kPidProperty, 0));
    EXPECT_EQ(sc::kStatusScanning, task->getStringProperty(sc::kStatusProperty, ""));
}

TEST_F(LoadOverviewTest, ABuildOfAPairStartsTheCheckWhoseRecordTheNextBuildShows) {
    namespace sc = space_check_internal;
    // Both are removed for a reason: without the task a check may start, and without the record
    // the first build has only the defaults to show.
    node().Remove("/.platform/tasks");
    node().Remove(kRecord);
    // The build starts the check but does not wait for its result, so this document still shows
    // the loading text.
    const Json::Value first = Build();
    EXPECT_EQ("desc_status_loading", first["lnode"]["space_desc"].asString());
    XQM::TaskPtr task = quelha_test::CheckTask();
    ASSERT_TRUE(task);
    // The check's child runs on its own; its task tells when it is done (at most a minute).
    const auto waitFinished = [&] {
        // Asks the task up to 6000 times with a pause of 10 ms, which gives 60 s. After that the
        // loop ends anyway and the last status is returned, so a check that hangs fails the
        // assertion instead of blocking the test.
        for (int i = 0; i < 6000 && task->getStringProperty(sc::kStatusProperty, "") !=
                                        std::string(sc::kStatusFinished);
             ++i) {
            usleep(10000);
        }
        return task->getStringProperty(sc::kStatusProperty, "");
    };
    ASSERT_EQ(sc::kStatusFinished, waitFinished());
    // The record has to exist once the task says that it is finished, because the next build reads
    // it.
    ASSERT_TRUE(node().Exists(kRecord));
    const Json::Value second = Build();
    // Which text the check finds is left open; what counts is that the defaults are no longer
    // shown.
    EXPECT_NE("desc_status_loading", second["lnode"]["space_desc"].asString());
    // The second build started the next check: it ends before the node root goes.
    EXPECT_EQ(sc::kStatusFinished, waitFinished());
}

// ---- The short status query ----------------------------------------------------------------

bool g_buildFails = false;
// The document that FakeOverview gives, as JSON text. It is set before the child starts, so the
// child sees the value of its case.
const char* g_document = "";

// Stands in for the real overview in the loader table, so that the status query can be given
// documents the real one would not build.
bool FakeOverview(Json::Value& document) {
    if (g_buildFails) {
        return false;
    }
    Json::Value built;
    Json::Reader reader;
    if (!reader.parse(g_document, built)) {
        return false;
    }
    // The text is parsed into a separate value first, so a failure leaves the caller's document
    // untouched. A success replaces it completely.
    document = built;
    return true;
}

TEST_F(LoadOverviewTest, TheCachesOverviewRowIsBuiltByTheOverview) {
    // Checks which function the row holds. The tests of this fixture put FakeOverview there only
    // inside a RunInChild body, so they do not change the row that is read here.
    EXPECT_EQ(&HALoadOverview, quelha_internal::CacheLoaderEntry(HA_CACHE_LOAD_OVERVIEW).loader);
}

TEST_F(LoadOverviewTest, OverviewStatusTable) {
    struct Case {
        const char* name;
        bool fails;
        const char* document;
        size_t size;
        const char* status;
        Lines lines;
    };
    // The size includes the terminator: 4 bytes hold "nor" and 1 byte holds only the end of the
    // text. The word "error" is cut in the same way, so 3 bytes give "er". A document without a
    // status text is logged in full, while a failed build logs one line from the cache and one
    // from this unit.
    const Case cases[] = {
        {"whole", false, R"({"ha": {"status": "normal"}})", 64, "normal", {}},
        {"cut to the buffer", false, R"({"ha": {"status": "normal"}})", 4, "nor", {}},
        {"one byte holds the terminator", false, R"({"ha": {"status": "normal"}})", 1, "", {}},
        {"build fails",
         true,
         "",
         64,
         "error",
         {"[HA-ERROR] ha_load_cache: Failed to update cache: /tmp/ha/ha_loadoverview.json",
          "[HA-ERROR] ha_load_overview: Get HA status error"}},
        {"no cluster record",
         false,
         R"({"lnode": {}})",
         64,
         "error",
         {R"([HA-ERROR] ha_load_overview: Unexpected status: {"lnode":{}})"}},
        {"a status that is no text",
         false,
         R"({"ha": {"status": 3}})",
         64,
         "error",
         {R"([HA-ERROR] ha_load_overview: Unexpected status: {"ha":{"status":3}})"}},
        {"a cluster record that is no object",
         false,
         R"({"ha": ["normal"]})",
         3,
         "er",
         {R"([HA-ERROR] ha_load_overview: Unexpected status: {"ha":["normal"]})"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A cache file from the case before would still be fresh and would be served instead of
        // the document of this case.
        node().Remove(kOverviewCache);
        node().ClearLog();
        g_buildFails = c.fails;
        g_document = c.document;
        std::string result;
        EXPECT_EQ(0, RunInChild([&] {
                      quelha_internal::SetCacheLoader(HA_CACHE_LOAD_OVERVIEW, FakeOverview);
                      char buffer[80];
                      // The marker fills the buffer so that written bytes can be told from
                      // untouched ones. The buffer has 80 bytes and the largest size in the table
                      // is 64, so the byte just behind the allowed part can be read.
                      memset(buffer, 'z', sizeof(buffer));
                      HAGetOverviewStatus(buffer, c.size);
                      // Every byte of the buffer is set; none past it.
                      for (size_t i = strlen(c.status); i < c.size; ++i) {
                          if (buffer[i] != '\0') {
                              return 1;
                          }
                      }
                      if (buffer[c.size] != 'z') {
                          return 2;
                      }
                      return strcmp(buffer, c.status) == 0 ? 0 : 3;
                  }));
        Lines lines;
        for (const std::string& raw : node().LogLines()) {
            const std::string line = quelha_test::WithoutLineNumber(raw);
            // OwnLines would drop the line of the cache that the failed build expects, so the
            // lines of all units are kept here and only the debug ones are left out.
            if (line.find("[HA-DEBUG]") == std::string::npos) {
                lines.push_back(line);
            }
        }
        EXPECT_TRUE(quelha_test::LinesAre(lines, c.lines));
    }
}

// A missing buffer and a size of zero are both refused, each with one error line and without
// touching memory.
TEST_F(LoadOverviewTest, OverviewStatusWithoutABufferWritesNothing) {
    EXPECT_EQ(0, RunInChild([&] {
                  quelha_internal::SetCacheLoader(HA_CACHE_LOAD_OVERVIEW, FakeOverview);
                  HAGetOverviewStatus(nullptr, 16);
                  char buffer[4] = {'a', 'b', 'c', 'd'};
                  // The pointer is valid, but with a size of 0 there is no room even for a
                  // terminator, so all four bytes must stay.
                  HAGetOverviewStatus(buffer, 0);
                  return memcmp(buffer, "abcd", 4) == 0 ? 0 : 1;
              }));
    // No cache file appears, so the arguments are refused before the overview is loaded.
    EXPECT_FALSE(node().Exists(kOverviewCache));
    Lines lines = OwnLines();
    ASSERT_EQ(2u, lines.size());
    // Both calls log the same line. Its level and unit are checked, its wording is left open.
    EXPECT_EQ(lines[0], lines[1]);
    EXPECT_EQ(0u, lines[0].find("[HA-ERROR] ha_load_overview: "));
}

// The status query through the real overview and its cache file, at most 10 s old.
TEST_F(LoadOverviewTest, OverviewStatusOfAHealthyPairIsNormal) {
    EXPECT_EQ(0, RunInChild([&] {
                  char buffer[32];
                  // No loader is replaced in this child, so the row of the table runs the real
                  // overview on the healthy pair.
                  HAGetOverviewStatus(buffer, sizeof(buffer));
                  return strcmp(buffer, "normal") == 0 ? 0 : 1;
              }));
    // The file exists only because the query went through the cache, and its status is the one
    // that the buffer received.
    const Json::Value cached = Parse(node().ReadFile(kOverviewCache));
    EXPECT_EQ("normal", cached["ha"]["status"].asString());
    // A healthy pair has exactly one description key. Any further one would mean that a step had
    // found a problem.
    EXPECT_EQ(Parse(R"(["desc_ha_normal"])"), cached["ha"]["description"]);
}

}  // namespace
