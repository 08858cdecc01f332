// The cluster status of the overview (unit "ha_status"): the status descriptions pushed from the
// cluster and node records, their order, the overall and node statuses, the heartbeat record.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <quelha/ha_status.h>

#include "internal/ha_status_internal.h"
#include "log_support.h"
#include "node_root.h"
#include "records_support.h"

namespace {

using quelha_test::ExpectJson;

// Tells a package upgrade from a system upgrade by its presence alone: the tests write it empty
// and expect the "_pkg" descriptions.
const char* const kUpgradePkgMarker = "/var/run/ha/.is_upgrade_pkg";
// Lines of key=value. "is_upgrade_pkg=yes" marks a package upgrade; with "no", or without the file
// and the marker above, the upgrade counts as one of the system.
const char* const kUpgradeFile = "/var/lib/ha/ha.upg";
// JSON objects with NODE_XQM_VER and NODE_PKG_VER. In the version test the local set feeds the
// "active_" versions and the remote set the "passive_" ones.
const char* const kLocalNodeInfo = "/tmp/ha/info_node.local";
const char* const kRemoteNodeInfo = "/tmp/ha/info_node.remote";

// A node that the overview reached: its hardware facts, sound spaces, no unhealthy disk.
const char* const kReachable = R"({"state": "online", "model": "QN-1220", "fan_status":
    "status_normal", "eboxfan_status": "status_normal", "power_status": "status_normal", "sn":
    "Q0001", "thermal_status": 41, "memory_size": 8192, "space_status": "normal", "space_desc":
    "desc_space_normal", "unhealthy_disks": []})";

// A cluster record without any finding.
const char* const kQuietCluster = R"({"active_can_see_ping_server": true,
    "passive_can_see_ping_server": true, "sync_direction": "a_to_b"})";

// The members of the patch replace those of the base; a member whose value is the text "-" is
// removed.
Json::Value Patched(const char* base, const char* patch) {
    // Parsed anew for each call, so a test may change the result without touching what the next
    // test gets from the same base.
    Json::Value value = ExpectJson(base);
    const Json::Value changes = ExpectJson(patch);
    for (const std::string& key : changes.getMemberNames()) {
        // The comparison is with the whole value, so a patch cannot set a member to the real text
        // "-". Removing a member that the base lacks does nothing.
        if (changes[key] == Json::Value("-")) {
            value.removeMember(key);
        } else {
            // Only top-level members are considered: an object or array in the patch replaces the
            // old one whole, it is not merged into it. A JSON null is stored as null, which
            // differs from removing the member.
            value[key] = changes[key];
        }
    }
    return value;
}

// Builds the expected "description" arrays. It starts as an array and not as null, so that an
// empty list would compare equal to an empty JSON array; comparing two arrays checks order and
// duplicates as well.
Json::Value Strings(const std::vector<std::string>& texts) {
    Json::Value array(Json::arrayValue);
    for (const std::string& text : texts) {
        array.append(text);
    }
    return array;
}

// Runs each test against a node root, reached through node(), which holds the files, fields and
// log that the code under test reads and writes. The root lives as long as the test, so tests that
// loop over cases have to reset whatever an earlier case left in it.
class StatusFillTest : public quelha_test::NodeRootTest {
  protected:
    // The error messages logged for "ha_status" in the order of logging. They add up over a test
    // until ClearLog is called, so an empty result at the end of a test speaks for all of its
    // calls.
    std::vector<std::string> Errors() {
        return quelha_test::LogMessages(node(), "ERROR", "ha_status");
    }
    // Has to be called with false as well as true in a loop, as the field keeps its value from one
    // case to the next.
    void SafeMode(bool on) { node().SetNodeField("safemode", on); }
};

// ---- The scenario table ----------------------------------------------------------------------

struct Scenario {
    // Names the row in the failure output, as all rows run inside one test.
    const char* what;
    // Findings of the pair and the flags the cluster record holds about each node. They can hide
    // facts of a node: with "is_passive_upgrading" set, a crashed space on the passive gives no
    // description and the node shows as "system", while the same space without the flag gives
    // "desc_remote_crashed" and "critical".
    const char* ha;       // patch of kQuietCluster
    // A space status other than "normal" pushes the text of "space_desc". If that text is missing,
    // is a number or is not a known key, "desc_unknown" takes its place and an error is logged.
    // Unhealthy disks count only if the hardware facts are complete: with "sn" empty, the disk
    // "1-3" is not reported.
    const char* active;   // patch of kReachable
    // The state decides how much of the passive is looked at. "none" gives "desc_no_passive" and
    // skips the pair checks, and "warning_offline" gives "desc_passive_offline" and hides its
    // failed service, lost ping server, bad disk and crashed space. A space that is "preparing" is
    // no finding, even though its "space_desc" names a crash.
    const char* passive;  // patch of kReachable
    // Adds "desc_system_splitbrain" and makes the cluster critical. A node that lacks facts also
    // gets its own offline description, "leftnode" for the active and "rightnode" for the passive,
    // and then shows as "offline" and not as "critical". An active that says "warning_offline" is
    // treated the same way although its facts are complete.
    bool safeMode;
    // Compared in full, so a description that is pushed twice has to be listed twice. The passive
    // in state "unknown" with faulty communication shows "desc_failure_passive" two times, the one
    // in state "error" once. "desc_ha_normal" closes the list in every row, also when there are
    // findings.
    std::vector<std::string> descriptions;  // sorted
    // Not simply the worse of the two node statuses. A crashed space on the passive makes that
    // node critical but the cluster only "warning", whereas a failed active makes the cluster
    // "critical". A heartbeat link that is down gives "warning" while both nodes stay "normal".
    const char* status;
    // A finding of the pair can lower both nodes: differing memory sizes or a lost ping server on
    // both sides turn each into "warning". "desc_unknown" does so too, which is why an active
    // space with an unknown description also puts the passive on "warning", while a known
    // "desc_space_degraded" leaves it "normal".
    const char* activeStatus;
    // Depends on the facts as well as on the state: a passive in state "unknown" shows as
    // "offline" without its hardware facts, but as "critical" with them.
    const char* passiveStatus;
    // Exact texts in logging order; an empty list demands that nothing was logged as an error.
    // Some states log without changing the result: "standalone" on either node leaves everything
    // "normal" and shows up only here.
    std::vector<std::string> errors;
};

// Each row changes the sound base records by as little as its case needs, so the expectations show
// the effect of that change. Rows "of another kind" give a member the wrong JSON type. For most
// members that means no finding, for example "active_has_failed_service" set to true and not to
// "yes". The ping flags are the exception: anything but a JSON true counts as lost, so "true" as
// text, the number 1 and a missing member all give "desc_lost_ping_server_both".
const Scenario kScenarios[] = {
    {"no finding", "{}", "{}", "{}", false, {"desc_ha_normal"}, "normal", "normal", "normal", {}},
    // An empty passive: no version, ping or heartbeat-link descriptions.
    {"empty passive",
     R"({"ver_mismatch": true, "active_can_see_ping_server": false, "heartbeat_link_down": true,
         "memsize_identical_when_cache_exist": false, "conf_sync_stopped": true})",
     "{}",
     R"({"state": "none", "model": "-", "fan_status": "-", "sn": "-"})",
     false,
     {"desc_no_passive", "desc_ha_normal"},
     "warning",
     "normal",
     "none",
     {}},
    {"passive unknown without facts and no communication",
     R"({"faulty_communication": true})",
     "{}",
     R"({"state": "unknown", "model": "-", "sn": "-"})",
     false,
     {"desc_passive_offline", "desc_failure_passive", "desc_failure_passive", "desc_ha_normal"},
     "warning",
     "normal",
     "offline",
     {"passive node shouldn't be in unknown status"}},
    {"passive unknown with facts and no communication",
     R"({"faulty_communication": true})",
     "{}",
     R"({"state": "unknown"})",
     false,
     {"desc_failure_passive", "desc_failure_passive", "desc_ha_normal"},
     "warning",
     "normal",
     "critical",
     {"passive node shouldn't be in unknown status"}},
    {"active space not normal without a description",
     "{}",
     R"({"space_status": "degraded",
         "space_desc": "-"})",
     "{}",
     false,
     {"desc_unknown", "desc_ha_normal"},
     "warning",
     "warning",
     "warning",
     {"Unknown description: "}},
    {"active space description outside the table",
     "{}",
     R"({"space_status": "degraded", "space_desc": "desc_no_such"})",
     "{}",
     false,
     {"desc_unknown", "desc_ha_normal"},
     "warning",
     "warning",
     "warning",
     {"Unknown description: desc_no_such"}},
    {"active space description of another kind",
     "{}",
     R"({"space_status": "degraded", "space_desc": 39})",
     "{}",
     false,
     {"desc_unknown", "desc_ha_normal"},
     "warning",
     "warning",
     "warning",
     {"Unknown description: "}},
    {"active space degraded",
     "{}",
     R"({"space_status": "degraded", "space_desc": "desc_space_degraded"})",
     "{}",
     false,
     {"desc_space_degraded", "desc_ha_normal"},
     "warning",
     "warning",
     "normal",
     {}},
    {"passive space preparing",
     "{}",
     "{}",
     R"({"space_status": "preparing", "space_desc": "desc_remote_crashed"})",
     false,
     {"desc_ha_normal"},
     "normal",
     "normal",
     "normal",
     {}},
    {"passive space crashed while the passive upgrades",
     R"({"is_passive_upgrading": true})",
     "{}",
     R"({"space_status": "crashed", "space_desc": "desc_remote_crashed"})",
     false,
     {"desc_passive_upgrading_xqm", "desc_ha_normal"},
     "upgrading",
     "normal",
     "system",
     {}},
    {"passive space crashed",
     "{}",
     "{}",
     R"({"space_status": "crashed", "space_desc": "desc_remote_crashed"})",
     false,
     {"desc_remote_crashed", "desc_ha_normal"},
     "warning",
     "normal",
     "critical",
     {}},
    {"safe mode, both nodes without facts",
     "{}",
     R"({"model": "-", "sn": "-", "thermal_status": "-"})",
     R"({"model": "-", "memory_size": "-"})",
     true,
     {"desc_sb_offline_leftnode", "desc_sb_offline_rightnode", "desc_system_splitbrain",
      "desc_passive_offline", "desc_ha_normal"},
     "critical",
     "offline",
     "offline",
     {}},
    {"safe mode, both nodes reachable",
     "{}",
     "{}",
     "{}",
     true,
     {"desc_system_splitbrain", "desc_ha_normal"},
     "critical",
     "critical",
     "critical",
     {}},
    {"safe mode, active says offline",
     "{}",
     R"({"state": "warning_offline"})",
     "{}",
     true,
     {"desc_sb_offline_leftnode", "desc_system_splitbrain", "desc_ha_normal"},
     "critical",
     "offline",
     "critical",
     {}},
    {"memory sizes not identical",
     R"({"memsize_identical_when_cache_exist": false})",
     "{}",
     "{}",
     false,
     {"desc_memsize_not_identical_when_cache_exist", "desc_ha_normal"},
     "warning",
     "warning",
     "warning",
     {}},
    {"memory sizes identical",
     R"({"memsize_identical_when_cache_exist": true})",
     "{}",
     "{}",
     false,
     {"desc_ha_normal"},
     "normal",
     "normal",
     "normal",
     {}},
    {"memory size finding of another kind",
     R"({"memsize_identical_when_cache_exist": "no"})",
     "{}",
     "{}",
     false,
     {"desc_ha_normal"},
     "normal",
     "normal",
     "normal",
     {}},
    {"heartbeat link up",
     R"({"heartbeat_link_down": false})",
     "{}",
     "{}",
     false,
     {"desc_ha_normal"},
     "normal",
     "normal",
     "normal",
     {}},
    {"heartbeat link down",
     R"({"heartbeat_link_down": true})",
     "{}",
     "{}",
     false,
     {"desc_heartbeat_link_down", "desc_ha_normal"},
     "warning",
     "normal",
     "normal",
     {}},
    {"both ping flags missing",
     R"({"active_can_see_ping_server": "-", "passive_can_see_ping_server": "-"})",
     "{}",
     "{}",
     false,
     {"desc_lost_ping_server_both", "desc_ha_normal"},
     "warning",
     "warning",
     "warning",
     {}},
    {"ping flags of another kind",
     R"({"active_can_see_ping_server": "true", "passive_can_see_ping_server": 1})",
     "{}",
     "{}",
     false,
     {"desc_lost_ping_server_both", "desc_ha_normal"},
     "warning",
     "warning",
     "warning",
     {}},
    {"active lost the ping server",
     R"({"active_can_see_ping_server": false})",
     "{}",
     "{}",
     false,
     {"desc_lost_ping_server_active", "desc_ha_normal"},
     "warning",
     "warning",
     "normal",
     {}},
    {"passive lost the ping server",
     R"({"passive_can_see_ping_server": false})",
     "{}",
     "{}",
     false,
     {"desc_lost_ping_server_passive", "desc_ha_normal"},
     "warning",
     "normal",
     "warning",
     {}},
    {"faulty interfaces and stopped configuration sync",
     R"({"faulty_main_interface": true, "faulty_drbd_interface": true,
         "conf_sync_stopped": true})",
     "{}",
     "{}",
     false,
     {"desc_system_sync_failed", "desc_faulty_drbd_interface", "desc_faulty_main_interface",
      "desc_ha_normal"},
     "warning",
     "warning",
     "warning",
     {}},
    {"active states standalone",
     "{}",
     R"({"state": "standalone"})",
     "{}",
     false,
     {"desc_ha_normal"},
     "normal",
     "normal",
     "normal",
     {"active node shouldn't be in standalone status"}},
    {"active state none",
     "{}",
     R"({"state": "none"})",
     "{}",
     false,
     {"desc_failure_active", "desc_ha_normal"},
     "critical",
     "critical",
     "normal",
     {"active node shouldn't be in none or unknown status"}},
    {"active state unknown",
     "{}",
     R"({"state": "unknown"})",
     "{}",
     false,
     {"desc_failure_active", "desc_ha_normal"},
     "critical",
     "critical",
     "normal",
     {"active node shouldn't be in none or unknown status"}},
    {"active state error",
     "{}",
     R"({"state": "error"})",
     "{}",
     false,
     {"desc_failure_active", "desc_ha_normal"},
     "critical",
     "critical",
     "normal",
     {}},
    {"active findings",
     R"({"active_is_rebooting_triggered_by_webapi": true, "active_has_failed_service": "yes",
         "active_has_failed_net": "yes"})",
     R"({"unhealthy_disks": ["1-3"]})",
     "{}",
     false,
     {"desc_active_rebooting", "desc_failed_service_active", "desc_failed_net_active",
      "desc_disk_unhealthy", "desc_ha_normal"},
     "processing",
     "system",
     "normal",
     {}},
    {"active findings of another kind",
     R"({"active_has_failed_service": true, "active_has_failed_net": ["yes"],
         "active_is_rebooting_triggered_by_webapi": "yes"})",
     R"({"unhealthy_disks": "1-3"})",
     "{}",
     false,
     {"desc_ha_normal"},
     "normal",
     "normal",
     "normal",
     {}},
    {"unhealthy disks of an active without facts",
     "{}",
     R"({"sn": "", "unhealthy_disks": ["1-3"]})",
     "{}",
     false,
     {"desc_ha_normal"},
     "normal",
     "normal",
     "normal",
     {}},
    {"passive states standalone",
     "{}",
     "{}",
     R"({"state": "standalone"})",
     false,
     {"desc_ha_normal"},
     "normal",
     "normal",
     "normal",
     {"passive node shouldn't be in standalone status"}},
    {"passive says offline: nothing more of it",
     R"({"passive_has_failed_service": "yes", "passive_can_see_ping_server": false})",
     "{}",
     R"({"state": "warning_offline", "unhealthy_disks": ["1-2"], "space_status": "crashed",
         "space_desc": "desc_remote_crashed"})",
     false,
     {"desc_passive_offline", "desc_ha_normal"},
     "warning",
     "normal",
     "offline",
     {}},
    {"passive offline",
     "{}",
     "{}",
     R"({"state": "offline"})",
     false,
     {"desc_passive_offline", "desc_ha_normal"},
     "warning",
     "normal",
     "offline",
     {}},
    {"passive rebooting and shutting down",
     R"({"passive_is_rebooting_triggered_by_webapi": true,
         "passive_is_shutting_down_triggered_by_webapi": true})",
     "{}",
     "{}",
     false,
     {"desc_passive_rebooting", "desc_passive_shutting_down", "desc_ha_normal"},
     "processing",
     "normal",
     "system",
     {}},
    {"passive state error",
     "{}",
     "{}",
     R"({"state": "error"})",
     false,
     {"desc_failure_passive", "desc_ha_normal"},
     "warning",
     "normal",
     "critical",
     {}},
    {"passive findings",
     R"({"passive_has_failed_service": "yes", "passive_has_failed_net": "yes"})",
     "{}",
     R"({"unhealthy_disks": ["1-2"]})",
     false,
     {"desc_failed_service_passive", "desc_failed_net_passive", "desc_remote_disk_unhealthy",
      "desc_ha_normal"},
     "warning",
     "normal",
     "critical",
     {}},
    {"gateway without address on both, heartbeat as gateway, gateway unconnected on the active",
     R"({"default_gw_no_addr_host": "both", "default_gw_is_heartbeat": true,
         "default_gw_not_connected_host": "active"})",
     "{}",
     "{}",
     false,
     {"desc_default_gateway_is_heartbeat", "desc_default_gateway_not_connected_active",
      "desc_default_gateway_no_addr", "desc_ha_normal"},
     "warning",
     "warning",
     "warning",
     {}},
    {"gateway findings of each host",
     R"({"default_gw_no_addr_host": "passive", "default_gw_not_connected_host": "both"})",
     "{}",
     "{}",
     false,
     {"desc_default_gateway_not_connected", "desc_default_gateway_no_addr_passive",
      "desc_ha_normal"},
     "warning",
     "warning",
     "warning",
     {}},
    {"gateway findings on the other node",
     R"({"default_gw_no_addr_host": "active", "default_gw_not_connected_host": "passive"})",
     "{}",
     "{}",
     false,
     {"desc_default_gateway_not_connected_passive", "desc_default_gateway_no_addr_active",
      "desc_ha_normal"},
     "warning",
     "warning",
     "warning",
     {}},
    {"subnet and settings differ",
     R"({"diff_subnet_if_list": ["eth0"], "diff_setting_if_list": [{"if": "eth1"}]})",
     "{}",
     "{}",
     false,
     {"desc_diff_subnet", "desc_diff_if_settings", "desc_ha_normal"},
     "warning",
     "warning",
     "warning",
     {}},
    {"empty network lists, communication sound",
     R"({"diff_subnet_if_list": [], "diff_setting_if_list": [], "faulty_communication": false})",
     "{}",
     "{}",
     false,
     {"desc_ha_normal"},
     "normal",
     "normal",
     "normal",
     {}},
    {"network findings of another kind",
     R"({"default_gw_no_addr_host": 1, "default_gw_not_connected_host": ["both"],
         "default_gw_is_heartbeat": "true", "diff_subnet_if_list": "eth0",
         "diff_setting_if_list": {"eth1": 1}, "faulty_communication": "true"})",
     "{}",
     "{}",
     false,
     {"desc_ha_normal"},
     "normal",
     "normal",
     "normal",
     {}},
};

// Runs the whole fill once per row and checks everything it hands back: the return value, the
// three statuses, the sorted descriptions, the log and the untouched rest of the node records.
TEST_F(StatusFillTest, Scenarios) {
    for (const Scenario& s : kScenarios) {
        SCOPED_TRACE(s.what);
        // Without this the errors of earlier rows would be counted again, and every row after the
        // first one that logs would fail.
        node().ClearLog();
        SafeMode(s.safeMode);
        Json::Value ha = Patched(kQuietCluster, s.ha);
        Json::Value active = Patched(kReachable, s.active);
        Json::Value passive = Patched(kReachable, s.passive);
        // Copies from before the call, as the fill writes into the records it is given. No patch
        // in the table sets "status", so taking that one member out again afterwards is enough to
        // compare the records.
        const Json::Value activeBefore = active;
        const Json::Value passiveBefore = passive;

        EXPECT_TRUE(HAFillClusterStatus(ha, active, passive));

        // The subscript adds a missing member as null, so a description that was never written
        // fails this comparison and does not end the test.
        EXPECT_EQ(Strings(s.descriptions), ha["description"]);
        EXPECT_EQ(Json::Value(s.status), ha["status"]);
        EXPECT_EQ(Json::Value(s.activeStatus), active["status"]);
        EXPECT_EQ(Json::Value(s.passiveStatus), passive["status"]);
        EXPECT_EQ(s.errors, Errors());
        // The heartbeat record is there in every case.
        EXPECT_TRUE(ha["heartbeat"].isObject());
        // Of the node records only "status" is written.
        active.removeMember("status");
        // Has to follow the status checks above, which read the member that is removed here.
        passive.removeMember("status");
        EXPECT_EQ(activeBefore, active);
        EXPECT_EQ(passiveBefore, passive);
    }
}

// ---- Upgrades --------------------------------------------------------------------------------

TEST_F(StatusFillTest, UpgradeOfThePackageOrOfTheSystem) {
    struct Flag {
        const char* member;
        const char* package;
        const char* system;
        const char* activeStatus;
        // A null pointer means that the row makes no claim about the passive.
        const char* passiveStatus;
    };
    // Each flag has a text for the package and one for the system, and lowers the node it names to
    // "system". The row for "is_active_finalizing_upgrading" leaves the passive open.
    const Flag flags[] = {
        {"is_active_upgrading", "desc_active_upgrading_pkg", "desc_active_upgrading_xqm", "system",
         "normal"},
        {"is_active_finalizing_upgrading", "desc_active_finalizing_upgrading_pkg",
         "desc_active_finalizing_upgrading_xqm", "system", nullptr},
        {"is_passive_upgrading", "desc_passive_upgrading_pkg", "desc_passive_upgrading_xqm",
         "normal", "system"},
        {"is_passive_preparing_upgrading", "desc_passive_preparing_upgrading_pkg",
         "desc_passive_preparing_upgrading_xqm", "normal", "system"},
    };
    // The states of the two files that decide between package and system. They are tried one at a
    // time, so each source has to be enough by itself.
    enum Marker { kNone, kMarkerFile, kUpgradeKey, kUpgradeKeyNo };
    for (const Flag& flag : flags) {
        for (Marker marker : {kNone, kMarkerFile, kUpgradeKey, kUpgradeKeyNo}) {
            // The marker appears as its number: "is_passive_upgrading marker 2" is the case
            // kUpgradeKey.
            SCOPED_TRACE(std::string(flag.member) + " marker " + std::to_string(marker));
            // Both files are removed before each round. The marker file left over from round 1
            // would make round 2 pass without the key being read, and would turn round 3, which
            // expects a system upgrade, into a package upgrade.
            node().Remove(kUpgradePkgMarker);
            node().Remove(kUpgradeFile);
            if (marker == kMarkerFile) {
                node().WriteFile(kUpgradePkgMarker, "");
            } else if (marker == kUpgradeKey) {
                // The key stands on the second line, so it has to be found behind another key.
                node().WriteFile(kUpgradeFile, "role=active\nis_upgrade_pkg=yes\n");
            } else if (marker == kUpgradeKeyNo) {
                node().WriteFile(kUpgradeFile, "role=active\nis_upgrade_pkg=no\n");
            }
            // kNone and kUpgradeKeyNo both expect the system texts: "no" in the file counts the
            // same as no file.
            const bool package = marker == kMarkerFile || marker == kUpgradeKey;
            Json::Value ha = ExpectJson(kQuietCluster);
            // Only this one flag is set, so the description list is exactly its text followed by
            // "desc_ha_normal".
            ha[flag.member] = true;
            Json::Value active = ExpectJson(kReachable);
            Json::Value passive = ExpectJson(kReachable);
            HAFillClusterStatus(ha, active, passive);
            EXPECT_EQ(Strings({package ? flag.package : flag.system, "desc_ha_normal"}),
                      ha["description"]);
            // Holds for all four flags, whichever node upgrades and whichever kind of upgrade it
            // is.
            EXPECT_EQ(Json::Value("upgrading"), ha["status"]);
            EXPECT_EQ(Json::Value(flag.activeStatus), active["status"]);
            // The guard is needed because there is no JSON text to build from a null pointer.
            if (flag.passiveStatus != nullptr) {
                EXPECT_EQ(Json::Value(flag.passiveStatus), passive["status"]);
            }
        }
    }
}

// All four descriptions are kept side by side; no flag hides another. Neither upgrade file is
// written here, so the texts are those of the system. The passive's come before the active's in
// the order of priority.
TEST_F(StatusFillTest, EveryUpgradeFlagAtOnce) {
    Json::Value ha = Patched(kQuietCluster, R"({"is_active_upgrading": true,
        "is_active_finalizing_upgrading": true, "is_passive_upgrading": true,
        "is_passive_preparing_upgrading": true})");
    Json::Value active = ExpectJson(kReachable);
    Json::Value passive = ExpectJson(kReachable);
    HAFillClusterStatus(ha, active, passive);
    EXPECT_EQ(Strings({"desc_passive_upgrading_xqm", "desc_passive_preparing_upgrading_xqm",
                       "desc_active_finalizing_upgrading_xqm", "desc_active_upgrading_xqm",
                       "desc_ha_normal"}),
              ha["description"]);
    EXPECT_EQ(Json::Value("system"), active["status"]);
    EXPECT_EQ(Json::Value("system"), passive["status"]);
}

// ---- Versions --------------------------------------------------------------------------------

TEST_F(StatusFillTest, VersionMismatch) {
    struct Case {
        const char* what;
        const char* local;   // info set of this node, nullptr: none
        const char* remote;  // the peer's
        std::vector<std::string> descriptions;
        // Only members that are expected in the cluster record are listed. An expected empty text
        // means that the version could not be read, which differs from a member that is left out
        // because the versions are equal.
        Json::Value versions;  // the four version texts, null: not set
    };
    // The two versions are compared separately, and only a pair that differs is written to the
    // record: with 5.1.0 on both sides and packages 2.0.1 and 2.0.2, only the two package versions
    // appear. A version that is missing or no text reads as "". Two such versions still count as a
    // mismatch although "" equals "", as the row with both sides of another kind shows.
    const Case cases[] = {
        {"both differ",
         R"({"NODE_XQM_VER": "5.1.0", "NODE_PKG_VER": "2.0.1"})",
         R"({"NODE_XQM_VER": "5.2.0", "NODE_PKG_VER": "2.0.2"})",
         {"desc_ver_mismatch", "desc_pkg_ver_mismatch", "desc_ha_normal"},
         ExpectJson(R"({"active_xqm_version": "5.1.0", "passive_xqm_version": "5.2.0",
                        "active_pkg_version": "2.0.1", "passive_pkg_version": "2.0.2"})")},
        {"package differs",
         R"({"NODE_XQM_VER": "5.1.0", "NODE_PKG_VER": "2.0.1"})",
         R"({"NODE_XQM_VER": "5.1.0", "NODE_PKG_VER": "2.0.2"})",
         {"desc_pkg_ver_mismatch", "desc_ha_normal"},
         ExpectJson(R"({"active_pkg_version": "2.0.1", "passive_pkg_version": "2.0.2"})")},
        {"both equal",
         R"({"NODE_XQM_VER": "5.1.0", "NODE_PKG_VER": "2.0.1"})",
         R"({"NODE_XQM_VER": "5.1.0", "NODE_PKG_VER": "2.0.1"})",
         {"desc_ha_normal"},
         Json::Value(Json::objectValue)},
        {"no info set of the peer",
         R"({"NODE_XQM_VER": "5.1.0", "NODE_PKG_VER": "2.0.1"})",
         nullptr,
         {"desc_ver_mismatch", "desc_pkg_ver_mismatch", "desc_ha_normal"},
         ExpectJson(R"({"active_xqm_version": "5.1.0", "passive_xqm_version": "",
                        "active_pkg_version": "2.0.1", "passive_pkg_version": ""})")},
        {"versions of another kind",
         R"({"NODE_XQM_VER": 5, "NODE_PKG_VER": ["2.0.1"]})",
         R"({"NODE_XQM_VER": {"v": 1}, "NODE_PKG_VER": null})",
         {"desc_ver_mismatch", "desc_pkg_ver_mismatch", "desc_ha_normal"},
         ExpectJson(R"({"active_xqm_version": "", "passive_xqm_version": "",
                        "active_pkg_version": "", "passive_pkg_version": ""})")},
        {"info set not an object",
         R"(["NODE_XQM_VER", "5.1.0"])",
         R"({"NODE_XQM_VER": "5.1.0", "NODE_PKG_VER": "2.0.1"})",
         {"desc_ver_mismatch", "desc_pkg_ver_mismatch", "desc_ha_normal"},
         ExpectJson(R"({"active_xqm_version": "", "passive_xqm_version": "5.1.0",
                        "active_pkg_version": "", "passive_pkg_version": "2.0.1"})")},
    };
    const char* const versionKeys[] = {"active_xqm_version", "passive_xqm_version",
                                       "active_pkg_version", "passive_pkg_version"};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Files of the case before would otherwise remain, and a row with a null pointer relies on
        // the file being absent.
        node().Remove(kLocalNodeInfo);
        node().Remove(kRemoteNodeInfo);
        if (c.local != nullptr) {
            node().WriteFile(kLocalNodeInfo, c.local);
        }
        if (c.remote != nullptr) {
            node().WriteFile(kRemoteNodeInfo, c.remote);
        }
        // The flag has to be set for the info sets to be compared at all; the last part of this
        // test shows the same files without it.
        Json::Value ha = Patched(kQuietCluster, R"({"ver_mismatch": true})");
        Json::Value active = ExpectJson(kReachable);
        Json::Value passive = ExpectJson(kReachable);
        HAFillClusterStatus(ha, active, passive);
        EXPECT_EQ(Strings(c.descriptions), ha["description"]);
        for (const char* key : versionKeys) {
            SCOPED_TRACE(key);
            // Presence is checked apart from the value, because the next line falls back to null
            // and could not tell a missing member from one that is set to null. Neither isMember
            // nor get adds members to the record.
            EXPECT_EQ(c.versions.isMember(key), ha.isMember(key));
            EXPECT_EQ(c.versions.get(key, Json::Value()), ha.get(key, Json::Value()));
        }
    }
    // Without "ver_mismatch" the versions are not compared.
    node().WriteFile(kLocalNodeInfo, R"({"NODE_XQM_VER": "5.1.0", "NODE_PKG_VER": "2.0.1"})");
    // These are the same files as in the row without an info set of the peer, which gave two
    // mismatches. The flag is the only difference, so it alone must account for the shorter list.
    node().Remove(kRemoteNodeInfo);
    Json::Value ha = ExpectJson(kQuietCluster);
    Json::Value active = ExpectJson(kReachable);
    Json::Value passive = ExpectJson(kReachable);
    HAFillClusterStatus(ha, active, passive);
    EXPECT_EQ(Strings({"desc_ha_normal"}), ha["description"]);
    EXPECT_FALSE(ha.isMember("active_xqm_version"));
}

// ---- Heartbeat and sync direction ------------------------------------------------------------

TEST_F(StatusFillTest, AbnormalHeartbeatBreaksTheSyncDirection) {
    struct Case {
        const char* what;
        const char* ha;
        const char* heartbeat;
        const char* syncDirection;
    };
    // Either finding is enough for "abnormal", which takes precedence over the "disconnected" that
    // the sound case shows, and which replaces the "a_to_b" of the base record with "error". Both
    // findings together give the same result as one.
    const Case cases[] = {
        {"sound", "{}", "disconnected", "a_to_b"},
        {"faulty DRBD interface", R"({"faulty_drbd_interface": true})", "abnormal", "error"},
        {"heartbeat link down", R"({"heartbeat_link_down": true})", "abnormal", "error"},
        {"both", R"({"heartbeat_link_down": true, "faulty_drbd_interface": true})", "abnormal",
         "error"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Json::Value ha = Patched(kQuietCluster, c.ha);
        Json::Value active = ExpectJson(kReachable);
        Json::Value passive = ExpectJson(kReachable);
        HAFillClusterStatus(ha, active, passive);
        // The peer is offline in the HA core: the heartbeat record says so.
        EXPECT_EQ(Json::Value(c.heartbeat), ha["heartbeat"]["status"]);
        EXPECT_EQ(Json::Value(c.syncDirection), ha["sync_direction"]);
    }
}

TEST_F(StatusFillTest, HeartbeatOfAnEmptyPassive) {
    // Set in the node root and not in the records: the heartbeat status comes from there, so the
    // expected "empty" depends on this field.
    node().SetNodeField("remote", "status", 2);
    // With a passive present this finding makes the heartbeat "abnormal" and the sync direction
    // "error". Here it must do neither, which shows that the check is skipped for an empty
    // passive.
    Json::Value ha = Patched(kQuietCluster, R"({"faulty_drbd_interface": true})");
    Json::Value active = ExpectJson(kReachable);
    // The state "none" needs no further facts, so this short record is read as an empty passive
    // and not as an offline one.
    Json::Value passive = ExpectJson(R"({"state": "none"})");
    HAFillClusterStatus(ha, active, passive);
    // The pair checks are skipped, the heartbeat is still read.
    EXPECT_EQ(ExpectJson(R"({"status": "empty"})"), ha["heartbeat"]);
    // Unchanged from the base record, as "empty" is not "abnormal".
    EXPECT_EQ(Json::Value("a_to_b"), ha["sync_direction"]);
    EXPECT_EQ(Strings({"desc_no_passive", "desc_ha_normal"}), ha["description"]);
}

TEST_F(StatusFillTest, MarkSyncDirectionError) {
    struct Case {
        const char* ha;
        const char* expected;
    };
    // Only the text "abnormal" in the "status" of a heartbeat object sets the direction, and then
    // the member is created if it was missing. A heartbeat that is missing, is a plain text or has
    // a number as its status leaves the record as it was.
    const Case cases[] = {
        {R"({"heartbeat": {"status": "abnormal"}, "sync_direction": "a_to_b"})",
         R"({"heartbeat": {"status": "abnormal"}, "sync_direction": "error"})"},
        {R"({"heartbeat": {"status": "abnormal"}})",
         R"({"heartbeat": {"status": "abnormal"}, "sync_direction": "error"})"},
        {R"({"heartbeat": {"status": "normal"}, "sync_direction": "a_to_b"})",
         R"({"heartbeat": {"status": "normal"}, "sync_direction": "a_to_b"})"},
        {R"({"sync_direction": "a_to_b"})", R"({"sync_direction": "a_to_b"})"},
        {R"({"heartbeat": "abnormal", "sync_direction": "a_to_b"})",
         R"({"heartbeat": "abnormal", "sync_direction": "a_to_b"})"},
        {R"({"heartbeat": {"status": 1}})", R"({"heartbeat": {"status": 1}})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ha);
        Json::Value ha = ExpectJson(c.ha);
        HAMarkSyncDirectionError(ha);
        // Comparing the whole record also catches members added by reading: a "heartbeat" of null
        // in the row without one would fail here.
        EXPECT_EQ(ExpectJson(c.expected), ha);
    }
}

// ---- The records as the fill leaves them -----------------------------------------------------

TEST_F(StatusFillTest, MembersReadButMissingBecomeNull) {
    // An empty object, so that every member found afterwards was put there by the fill.
    Json::Value ha(Json::objectValue);
    Json::Value active = ExpectJson(kReachable);
    Json::Value passive = ExpectJson(kReachable);
    HAFillClusterStatus(ha, active, passive);
    // The members that the fill reads from the cluster record. Reading a missing one adds it as
    // null, so a newly read flag has to be listed here, or the size check below fails.
    const char* const readMembers[] = {
        "is_active_upgrading",
        "is_active_finalizing_upgrading",
        "is_passive_upgrading",
        "is_passive_preparing_upgrading",
        "active_is_rebooting_triggered_by_webapi",
        "passive_is_rebooting_triggered_by_webapi",
        "passive_is_shutting_down_triggered_by_webapi",
        "active_has_failed_service",
        "active_has_failed_net",
        "passive_has_failed_service",
        "passive_has_failed_net",
        "ver_mismatch",
        "conf_sync_stopped",
        "faulty_main_interface",
        "faulty_drbd_interface",
        "active_can_see_ping_server",
        "passive_can_see_ping_server",
        "memsize_identical_when_cache_exist",
        "heartbeat_link_down",
        "default_gw_no_addr_host",
        "default_gw_not_connected_host",
        "default_gw_is_heartbeat",
        "diff_subnet_if_list",
        "diff_setting_if_list",
        "faulty_communication",
    };
    for (const char* member : readMembers) {
        SCOPED_TRACE(member);
        // Has to come before the subscript in the next line, which would itself add the missing
        // member as null and so always pass. ASSERT ends the test at the first member that is
        // absent.
        ASSERT_TRUE(ha.isMember(member));
        EXPECT_TRUE(ha[member].isNull());
    }
    // Plus what the fill writes, and nothing else.
    EXPECT_EQ(sizeof(readMembers) / sizeof(readMembers[0]) + 3, ha.size());
    // Missing ping flags count as lost, so even an empty record is not "normal". These subscripts
    // come after the size check because they would add missing members and change the count. The
    // three members on top of the list are "description", "status" and "heartbeat".
    EXPECT_EQ(Strings({"desc_lost_ping_server_both", "desc_ha_normal"}), ha["description"]);
    EXPECT_EQ(Json::Value("warning"), ha["status"]);
    EXPECT_TRUE(ha["heartbeat"].isObject());
    // No "sync_direction" is made up for a sound heartbeat.
    EXPECT_FALSE(ha.isMember("sync_direction"));
}

TEST_F(StatusFillTest, EarlierDescriptionsAndStatusesAreReplaced) {
    Json::Value ha = ExpectJson(kQuietCluster);
    // If the old list were kept, "desc_no_such" would be replaced by "desc_unknown" and log an
    // error, so the empty log at the end also shows that the list starts afresh.
    ha["description"] = Strings({"desc_space_crashed", "desc_no_such"});
    ha["status"] = "critical";
    Json::Value active = Patched(kReachable, R"({"status": "critical"})");
    // A number in place of a text: the old value is overwritten whatever its type.
    Json::Value passive = Patched(kReachable, R"({"status": 4})");
    HAFillClusterStatus(ha, active, passive);
    EXPECT_EQ(Strings({"desc_ha_normal"}), ha["description"]);
    EXPECT_EQ(Json::Value("normal"), ha["status"]);
    EXPECT_EQ(Json::Value("normal"), active["status"]);
    EXPECT_EQ(Json::Value("normal"), passive["status"]);
    EXPECT_TRUE(Errors().empty());
}

TEST_F(StatusFillTest, NodeRecordsOfAnotherKind) {
    // A record that is no object has no facts: it shows as offline.
    Json::Value ha = ExpectJson(kQuietCluster);
    // A null active has no "space_status", so its space counts as not normal and its missing
    // "space_desc" becomes "desc_unknown" with one logged error. The passive ends with
    // "desc_passive_offline". Writing "status" turns each null into an object.
    Json::Value active(Json::nullValue);
    Json::Value passive(Json::nullValue);
    HAFillClusterStatus(ha, active, passive);
    EXPECT_EQ(Strings({"desc_passive_offline", "desc_unknown", "desc_ha_normal"}),
              ha["description"]);
    EXPECT_EQ(Json::Value("warning"), active["status"]);
    // "desc_unknown" puts both nodes on "warning" elsewhere in these tests, but "offline" is lower
    // and wins for the passive.
    EXPECT_EQ(Json::Value("offline"), passive["status"]);
    EXPECT_EQ(std::vector<std::string>{"Unknown description: "}, Errors());
}

// ---- Hardware facts --------------------------------------------------------------------------

TEST_F(StatusFillTest, HardwareFacts) {
    struct Case {
        const char* patch;
        bool hasFacts;
    };
    // The base record is complete, so each false comes from the single member that the patch
    // changes. "model" has to be a text but may be empty, while "fan_status", "eboxfan_status" and
    // "sn" may not. "thermal_status" takes a negative whole number but neither 41.5 nor "41". The
    // memory size 17179869184 is 2 to the power of 34, so the check must accept numbers beyond 32
    // bits. The state "none" is accepted although three facts are missing.
    const Case cases[] = {
        {"{}", true},
        {R"({"state": "none", "model": "-", "sn": "-", "memory_size": "-"})", true},
        {R"({"state": "offline"})", true},
        {R"({"model": ""})", true},
        {R"({"model": null})", false},
        {R"({"model": "-"})", false},
        {R"({"fan_status": "-"})", false},
        {R"({"fan_status": ""})", false},
        {R"({"fan_status": 1})", false},
        {R"({"eboxfan_status": ""})", false},
        {R"({"power_status": "-"})", false},
        {R"({"sn": ""})", false},
        {R"({"sn": ["Q0001"]})", false},
        {R"({"thermal_status": "-"})", false},
        {R"({"thermal_status": "41"})", false},
        {R"({"thermal_status": 41.5})", false},
        {R"({"thermal_status": -3})", true},
        {R"({"memory_size": "8192"})", false},
        {R"({"memory_size": 17179869184})", true},
        {R"({"memory_size": null})", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.patch);
        EXPECT_EQ(c.hasFacts, HAHasNodeHwInfo(Patched(kReachable, c.patch)));
    }
    // An empty node counts as having its facts with nothing but its state. That needs an object:
    // null, an array and a plain text are refused even when they contain "none".
    EXPECT_TRUE(HAHasNodeHwInfo(ExpectJson(R"({"state": "none"})")));
    EXPECT_FALSE(HAHasNodeHwInfo(Json::Value()));
    EXPECT_FALSE(HAHasNodeHwInfo(ExpectJson(R"(["state", "none"])")));
    EXPECT_FALSE(HAHasNodeHwInfo(Json::Value("none")));
}

// ---- Sorting ---------------------------------------------------------------------------------

TEST_F(StatusFillTest, SortByPriorityKeepsDuplicates) {
    // Deliberately out of order, with one key twice: the sort must neither drop the second one nor
    // merge the two.
    Json::Value descriptions = Strings({"desc_ha_normal", "desc_failure_passive", "desc_no_passive",
                                        "desc_failure_passive", "desc_system_splitbrain"});
    // Both statuses are passed in and out, and the sort can only lower them. 9 lies above the 7
    // that "desc_ha_normal" gives, so any known description that concerns a node replaces it.
    int activeStatus = 9;
    int passiveStatus = 9;
    HASortDescriptions(descriptions, activeStatus, passiveStatus);
    EXPECT_EQ(Strings({"desc_system_splitbrain", "desc_no_passive", "desc_failure_passive",
                       "desc_failure_passive", "desc_ha_normal"}),
              descriptions);
    EXPECT_EQ(4, activeStatus);   // critical, of the split brain
    EXPECT_EQ(0, passiveStatus);  // none, of the empty passive
    EXPECT_TRUE(Errors().empty());
}

TEST_F(StatusFillTest, SortOfEveryKeyInReverse) {
    // The map holds a priority and statuses for each key; a smaller priority sorts nearer to the
    // front.
    const HADescriptionPriorityMap& map = GetDescriptionPriorityMap();
    std::vector<std::string> byPriority(map.size());
    for (const auto& entry : map) {
        // Uses the priority as the index, which needs the priorities to be the numbers from 0 to
        // map.size() - 1, each once. If two keys shared one, another slot would stay empty, the
        // sort would turn it into "desc_unknown", and the comparison below would fail.
        byPriority[static_cast<size_t>(entry.second.priority)] = entry.first;
    }
    Json::Value descriptions(Json::arrayValue);
    // The reverse order puts every pair of keys the wrong way round, so the sort has to move all
    // of them.
    for (auto it = byPriority.rbegin(); it != byPriority.rend(); ++it) {
        descriptions.append(*it);
    }
    int activeStatus = 9;
    int passiveStatus = 9;
    HASortDescriptions(descriptions, activeStatus, passiveStatus);
    EXPECT_EQ(Strings(byPriority), descriptions);
    // With every key present each status ends at the lowest value in the map, which is 0 for both
    // nodes.
    EXPECT_EQ(0, activeStatus);
    EXPECT_EQ(0, passiveStatus);
}

TEST_F(StatusFillTest, SortReplacesUnknownKeys) {
    Json::Value descriptions(Json::arrayValue);
    descriptions.append("desc_ha_normal");
    // A null and the number 7 below have no text, so both are treated like an empty key and logged
    // without a name.
    descriptions.append(Json::Value());
    descriptions.append("desc_made_up");
    descriptions.append(7);
    int activeStatus = 9;
    // Starts below the 7 of "desc_ha_normal", so only the 5 of "desc_unknown" can lower it.
    int passiveStatus = 6;
    HASortDescriptions(descriptions, activeStatus, passiveStatus);
    // The three unknown entries are replaced one by one and not merged, and they sort before
    // "desc_ha_normal".
    EXPECT_EQ(Strings({"desc_unknown", "desc_unknown", "desc_unknown", "desc_ha_normal"}),
              descriptions);
    // 5 is the "warning" of "desc_unknown", applied to both nodes: 9 becomes 5 for the active and
    // 6 becomes 5 for the passive.
    EXPECT_EQ(5, activeStatus);
    EXPECT_EQ(5, passiveStatus);
    // One error for each replaced entry, in the order of the input.
    EXPECT_EQ(
        (std::vector<std::string>{"Unknown description: ", "Unknown description: desc_made_up",
                                  "Unknown description: "}),
        Errors());
}

TEST_F(StatusFillTest, SortLowersStatusesOnly) {
    Json::Value descriptions = Strings({"desc_ha_normal"});
    // Already lower than the 7 of "desc_ha_normal", so it stays 2, while the passive drops from 9
    // to 7. A status found earlier is therefore never made better by sorting.
    int activeStatus = 2;
    int passiveStatus = 9;
    HASortDescriptions(descriptions, activeStatus, passiveStatus);
    EXPECT_EQ(2, activeStatus);
    EXPECT_EQ(7, passiveStatus);
}

TEST_F(StatusFillTest, SortOfWhatIsNoArray) {
    // An object and a plain text that hold a valid key are left alone too; only an array is
    // sorted.
    for (const char* text : {"null", R"({"a": "desc_ha_normal"})", R"("desc_ha_normal")"}) {
        SCOPED_TRACE(text);
        Json::Value descriptions = ExpectJson(text);
        const Json::Value before = descriptions;
        int activeStatus = 9;
        int passiveStatus = 9;
        HASortDescriptions(descriptions, activeStatus, passiveStatus);
        EXPECT_EQ(before, descriptions);
        // Untouched, so a caller cannot take the statuses as set unless it passed a list with
        // descriptions.
        EXPECT_EQ(9, activeStatus);
        EXPECT_EQ(9, passiveStatus);
    }
    // An empty array stays an empty array and does not become null.
    Json::Value empty(Json::arrayValue);
    int activeStatus = 9;
    int passiveStatus = 9;
    HASortDescriptions(empty, activeStatus, passiveStatus);
    EXPECT_EQ(Json::Value(Json::arrayValue), empty);
    // The log is not cleared in this test, so this covers the three values that are no array as
    // well as the empty one.
    EXPECT_TRUE(Errors().empty());
}

TEST_F(StatusFillTest, PriorityComparison) {
    // True means that the first key has the larger priority number and sorts behind the second;
    // the greater key is thus the less urgent one.
    EXPECT_TRUE(HADescPriorityGreater("desc_ha_normal", "desc_system_splitbrain"));
    EXPECT_FALSE(HADescPriorityGreater("desc_system_splitbrain", "desc_ha_normal"));
    // Equal keys must compare as false: a sort needs a strict order, and the same description can
    // occur twice.
    EXPECT_FALSE(HADescPriorityGreater("desc_no_passive", "desc_no_passive"));
    // Checked before the unknown keys are tried, so that the messages at the end can only come
    // from those two calls.
    EXPECT_TRUE(Errors().empty());
    // An unknown key on either side gives false and logs both names. The answer therefore says
    // nothing about order, and the sort has to replace unknown keys to get a usable one.
    EXPECT_FALSE(HADescPriorityGreater("desc_made_up", "desc_ha_normal"));
    EXPECT_FALSE(HADescPriorityGreater("desc_ha_normal", ""));
    EXPECT_EQ((std::vector<std::string>{
                  "Non-exist description, this is a bug, lhs: desc_made_up, rhs: desc_ha_normal",
                  "Non-exist description, this is a bug, lhs: desc_ha_normal, rhs: "}),
              Errors());
}

// ---- The passive's part alone ----------------------------------------------------------------

TEST_F(StatusFillTest, PassiveStatusPushesOntoTheDescriptions) {
    Json::Value ha = ExpectJson(R"({"description": ["desc_ha_normal"],
        "passive_has_failed_service": "yes"})");
    // Called without the rest of the fill. The passive record is a temporary here, so whatever
    // this step finds can only come back through the cluster record.
    HAFillPassiveStatus(ha, ExpectJson(kReachable));
    // The new description goes to the end and the existing one stays, so this step neither clears
    // nor sorts: by priority "desc_failed_service_passive" would stand before "desc_ha_normal".
    EXPECT_EQ(Strings({"desc_ha_normal", "desc_failed_service_passive"}), ha["description"]);
    // Read but missing: added as null.
    EXPECT_TRUE(ha.isMember("passive_has_failed_net"));
    EXPECT_TRUE(ha["passive_has_failed_net"].isNull());
    // The upgrade flag is not read by this step, or it would have been added as null like the
    // member above. isMember itself adds nothing.
    EXPECT_FALSE(ha.isMember("is_passive_upgrading"));
}

}  // namespace
