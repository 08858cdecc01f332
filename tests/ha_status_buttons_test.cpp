// The overview buttons, the standalone state and the cluster details (unit "ha_status").
#include <gtest/gtest.h>

#include <stdlib.h>
#include <time.h>

#include <string>
#include <vector>

#include <quelha/ha_status.h>

#include "internal/ha_status_internal.h"
#include "node_root.h"
#include "records_support.h"

namespace {

using quelha_test::ExpectJson;

// Path of the configuration as the node sees it. WriteConf() hands it to the node helper, and
// tests that never call WriteConf() run without the file.
const char* const kHaConf = "/usr/quel/etc/packages/Pairvault/ha.conf";

// The order is a contract: position i of every state string in these tests belongs to entry i
// here. In "HEEHHHHHEHHH" the E at positions 1, 2 and 8 enables manage_cluster, resolve_sb and
// shutdown_cluster. Moving or inserting a name means rewriting all the strings.
const char* const kButtons[] = {"create_cluster", "manage_cluster",  "resolve_sb",
                                "switchover",     "upgrade_xqm",     "remove_cluster",
                                "unbind_passive", "bind_passive",    "shutdown_cluster",
                                "reboot_cluster", "shutdown_active", "shutdown_passive"};

// The twelve states in the order of kButtons: E enabled, D disabled, H hidden.
Json::Value Buttons(const char* states) {
    // Starts as an object and ends with exactly twelve members, so comparing it with a result also
    // catches a button that is missing or surplus.
    Json::Value buttons(Json::objectValue);
    // The bound is the size of kButtons written out, and the string is read without a length
    // check, so it must hold at least twelve characters.
    for (size_t i = 0; i < 12; ++i) {
        const char state = states[i];
        // Any letter other than E or D counts as hidden, so a mistyped state reads as H instead of
        // failing here.
        buttons[kButtons[i]] = state == 'E' ? "enabled" : state == 'D' ? "disabled" : "hidden";
    }
    return buttons;
}

// Keeps the order of the texts, which matters because the first entry is the top description. An
// empty vector gives an empty array, not null.
Json::Value Strings(const std::vector<std::string>& texts) {
    Json::Value array(Json::arrayValue);
    for (const std::string& text : texts) {
        array.append(text);
    }
    return array;
}

class StatusButtonsTest : public quelha_test::NodeRootTest {
  protected:
    // The tests compare this list as a whole, so the number and the order of the messages count as
    // well as their texts.
    std::vector<std::string> Errors() {
        return quelha_test::LogMessages(node(), "ERROR", "ha_status");
    }
    // Without ha.conf both members resolve to the peer: its status decides for both.
    void EmptyPassive(bool empty) { node().SetNodeField("remote", "status", empty ? 2 : 3); }
};

// ---- The matrix ------------------------------------------------------------------------------

TEST_F(StatusButtonsTest, MatrixOfTheFourCases) {
    // One row is a list of descriptions with the top one first, the state of the passive node and
    // the twelve expected letters. The passive state mostly swaps positions 6 and 7: "upgrading"
    // expects unbind_passive disabled and bind_passive hidden, while the same case with an empty
    // passive expects unbind_passive hidden and bind_passive disabled.
    struct Case {
        const char* what;
        std::vector<std::string> descriptions;
        bool emptyPassive;
        const char* buttons;
    };
    //                                                    create..........shutdown_passive
    const Case cases[] = {
        {"split brain", {"desc_system_splitbrain", "desc_ha_normal"}, false, "HEEHHHHHEHHH"},
        {"split brain, empty passive", {"desc_sb_offline_rightnode"}, true, "HEEHHHHHEHHH"},
        {"split brain before an upgrade and a failure",
         {"desc_sb_offline_leftnode", "desc_active_upgrading_xqm", "desc_failure_active"},
         false,
         "HEEHHHHHEHHH"},
        {"upgrading", {"desc_active_upgrading_xqm", "desc_ha_normal"}, false, "HDHDDDDHDDDD"},
        {"upgrading, empty passive", {"desc_passive_upgrading_pkg"}, true, "HDHDDDHDDDDD"},
        {"not enabled", {"desc_not_enabled"}, false, "EHHDDDDDDDDD"},
        {"not enabled, empty passive", {"desc_not_enabled"}, true, "EHHDDDDDDDDD"},
        {"normal", {"desc_ha_normal"}, false, "HEHEEEEHEEEE"},
        {"normal, empty passive", {"desc_ha_normal"}, true, "HEHEEEHEEEEE"},
        {"normal then degraded", {"desc_ha_normal", "desc_remote_degraded"}, false, "HEHEDEEHEEEE"},
        {"normal, empty passive, failure of the active",
         {"desc_failure_active", "desc_ha_normal"},
         true,
         "HEHEDEHDEEEE"},
        {"normal, passive offline",
         {"desc_passive_offline", "desc_ha_normal"},
         false,
         "HEHDDEEHEEED"},
        {"normal, status loading", {"desc_status_loading"}, false, "HEHDDDDHEEEE"},
        {"normal, status loading, empty passive", {"desc_status_loading"}, true, "HEHDDDHDEEEE"},
        {"normal, passive rebooting", {"desc_passive_rebooting"}, false, "HEHDDDDHEEED"},
        {"normal, no passive", {"desc_no_passive", "desc_ha_normal"}, true, "HEHDEEHEEEED"},
        // The state bits count on the top description only.
        {"split brain not on top",
         {"desc_ha_normal", "desc_system_splitbrain"},
         false,
         "HEHEEEEHEEEE"},
        {"upgrade not on top",
         {"desc_space_degraded", "desc_active_upgrading_pkg"},
         false,
         "HEHEDEEHEEEE"},
        {"not enabled not on top", {"desc_ha_normal", "desc_not_enabled"}, true, "HEHEEEHEEEEE"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The node field outlives a case, so it is set each time, for false too. Otherwise a row
        // would inherit the passive state of the row before it.
        EmptyPassive(c.emptyPassive);
        // A fresh record for each case, because the function keeps members it finds and a leftover
        // button could hide one that was not written.
        Json::Value buttons(Json::objectValue);
        EXPECT_TRUE(HASetOverviewButtonStatus(Strings(c.descriptions), buttons));
        EXPECT_EQ(Buttons(c.buttons), buttons);
    }
    // The log is not cleared between the cases, so this one check covers all of them: no row may
    // cause an error.
    EXPECT_TRUE(Errors().empty());
}

// Every description without a state bit, on top: each operation button follows its bit.
TEST_F(StatusButtonsTest, NormalCaseFollowsEveryMask) {
    // Both passive states run over the whole map, so a description added to the map is tested here
    // without a new row.
    for (bool emptyPassive : {false, true}) {
        EmptyPassive(emptyPassive);
        for (const auto& entry : GetDescriptionPriorityMap()) {
            const uint32_t mask = entry.second.disabledOperations;
            // The low three bits mark the states that select another case of the matrix. Such a
            // description on top would not give the normal buttons, so it is left to the matrix
            // test.
            if ((mask & 0x7) != 0) {
                continue;
            }
            SCOPED_TRACE(entry.first + (emptyPassive ? " empty passive" : ""));
            Json::Value buttons(Json::objectValue);
            // The entry under test is on top. The desc_ha_normal below it disables nothing, so
            // every disabled button must come from the mask of the entry. For desc_ha_normal
            // itself the list simply holds it twice.
            HASetOverviewButtonStatus(Strings({entry.first, "desc_ha_normal"}), buttons);
            auto by = [mask](uint32_t bit) { return (mask & bit) != 0 ? "disabled" : "enabled"; };
            // Gives the six buttons that do not depend on the mask: create_cluster and resolve_sb
            // hidden, manage_cluster, shutdown_cluster, reboot_cluster and shutdown_active
            // enabled. The other six letters are placeholders, overwritten below.
            Json::Value expected = Buttons("HEHEEEEEEEEE");
            expected["switchover"] = by(0x20);
            expected["upgrade_xqm"] = by(0x10);
            expected["remove_cluster"] = by(0x200);
            // Exactly one of unbind_passive and bind_passive is visible. Only the visible one
            // follows its bit, 0x80 or 0x100; the other stays hidden whatever the mask says.
            expected["unbind_passive"] = emptyPassive ? "hidden" : by(0x80);
            expected["bind_passive"] = emptyPassive ? by(0x100) : "hidden";
            expected["shutdown_passive"] = by(0x40);
            EXPECT_EQ(expected, buttons);
        }
    }
    EXPECT_TRUE(Errors().empty());
}

// The function writes into the record it is given instead of replacing it: "extra" survives, while
// the old "hidden" of switchover is overwritten with "enabled".
TEST_F(StatusButtonsTest, OtherMembersOfTheRecordStay) {
    Json::Value buttons = ExpectJson(R"({"extra": 1, "switchover": "hidden"})");
    HASetOverviewButtonStatus(Strings({"desc_ha_normal"}), buttons);
    Json::Value expected = Buttons("HEHEEEEHEEEE");
    expected["extra"] = 1;
    EXPECT_EQ(expected, buttons);
}

// ---- What the overview never passes ----------------------------------------------------------

TEST_F(StatusButtonsTest, NoUsableTopDescriptionCountsAsUnknown) {
    // The descriptions are raw JSON here, unlike in the matrix, so that a row can pass null, an
    // object or an array with a number in it.
    struct Case {
        const char* what;
        const char* descriptions;
        const char* buttons;
        std::vector<std::string> errors;
    };
    // Expected five times per unknown entry, once for each operation looked up: switchover,
    // upgrade_xqm, remove_cluster, shutdown_passive and the visible one of the bind pair. The
    // hidden one is not looked up.
    const char* const unknownOp = "Unknown description for disabled operation: ";
    // An unusable top description falls into the normal case, and the lookups then decide. An
    // empty array disables nothing, a value that is no array disables all five operations looked
    // up, and an unknown key is skipped, so that desc_passive_offline behind it still disables
    // switchover, upgrade_xqm and shutdown_passive.
    const Case cases[] = {
        {"empty array", "[]", "HEHEEEEHEEEE", {"No description for the overview buttons"}},
        {"no array",
         R"({"0": "desc_system_splitbrain"})",
         "HEHDDDDHEEED",
         {"No description for the overview buttons", "Bad parameter for isOperationDisabled",
          "Bad parameter for isOperationDisabled", "Bad parameter for isOperationDisabled",
          "Bad parameter for isOperationDisabled", "Bad parameter for isOperationDisabled"}},
        {"null",
         "null",
         "HEHDDDDHEEED",
         {"No description for the overview buttons", "Bad parameter for isOperationDisabled",
          "Bad parameter for isOperationDisabled", "Bad parameter for isOperationDisabled",
          "Bad parameter for isOperationDisabled", "Bad parameter for isOperationDisabled"}},
        {"unknown top key",
         R"(["desc_made_up", "desc_passive_offline"])",
         "HEHDDEEHEEED",
         {"Unknown top description for the overview buttons: desc_made_up",
          std::string(unknownOp) + "desc_made_up", std::string(unknownOp) + "desc_made_up",
          std::string(unknownOp) + "desc_made_up", std::string(unknownOp) + "desc_made_up",
          std::string(unknownOp) + "desc_made_up"}},
        {"top key of another kind",
         R"([3, "desc_ha_normal"])",
         "HEHEEEEHEEEE",
         {"Unknown top description for the overview buttons: ", unknownOp, unknownOp, unknownOp,
          unknownOp, unknownOp}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each row lists its complete set of errors, so the messages of the row before must be
        // gone.
        node().ClearLog();
        Json::Value buttons(Json::objectValue);
        // The result is true even for unusable input; the trouble shows only in the log.
        EXPECT_TRUE(HASetOverviewButtonStatus(ExpectJson(c.descriptions), buttons));
        EXPECT_EQ(Buttons(c.buttons), buttons);
        EXPECT_EQ(c.errors, Errors());
    }
}

// ---- isOperationDisabled ---------------------------------------------------------------------

TEST_F(StatusButtonsTest, OperationDisabledByAnyDescription) {
    struct Case {
        const char* descriptions;
        // May combine several bits, and one match is enough. For desc_no_passive, 0x40 is disabled
        // and 0x100 is not, so 0x140 counts as disabled.
        unsigned bit;
        bool disabled;
        std::vector<std::string> errors;
    };
    // An empty array and a value that is no array differ: the first disables nothing and logs
    // nothing, the second reports the operation as disabled and logs one error. Unknown entries
    // are logged and passed over, and the walk goes on to the next one.
    const Case cases[] = {
        {R"(["desc_ha_normal"])", 0x20, false, {}},
        {R"(["desc_ha_normal", "desc_lost_ping_server_active"])", 0x10, true, {}},
        {R"(["desc_ha_normal", "desc_lost_ping_server_active"])", 0x20, false, {}},
        {R"(["desc_no_passive"])", 0x40, true, {}},
        {R"(["desc_no_passive"])", 0x100, false, {}},
        {R"(["desc_no_passive"])", 0x140, true, {}},
        {"[]", 0x20, false, {}},
        {R"(["desc_made_up", "desc_ha_normal"])",
         0x20,
         false,
         {"Unknown description for disabled operation: desc_made_up"}},
        {R"(["desc_made_up", null, "desc_space_crashed"])",
         0x100,
         true,
         {"Unknown description for disabled operation: desc_made_up",
          "Unknown description for disabled operation: "}},
        // The first description that disables it ends the walk.
        {R"(["desc_space_crashed", "desc_made_up"])", 0x100, true, {}},
        {"null", 0x20, true, {"Bad parameter for isOperationDisabled"}},
        {R"("desc_ha_normal")", 0x20, true, {"Bad parameter for isOperationDisabled"}},
        {R"({"a": "desc_ha_normal"})", 0x20, true, {"Bad parameter for isOperationDisabled"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.descriptions) + " " + std::to_string(c.bit));
        node().ClearLog();
        EXPECT_EQ(c.disabled, isOperationDisabled(ExpectJson(c.descriptions), c.bit));
        EXPECT_EQ(c.errors, Errors());
    }
}

// ---- Standalone ------------------------------------------------------------------------------

TEST_F(StatusButtonsTest, StandaloneButtons) {
    // Only create_cluster is enabled. Manage_cluster and resolve_sb are hidden, and the rest are
    // shown but disabled.
    Json::Value buttons(Json::objectValue);
    EXPECT_TRUE(HASetStandaloneButtonStatus(buttons));
    EXPECT_EQ(Buttons("EHHDDDDDDDDD"), buttons);
}

TEST_F(StatusButtonsTest, StandaloneState) {
    // The input carries values of a cluster on purpose: description and uptime must be
    // overwritten, while sn must come through unchanged.
    Json::Value ha = ExpectJson(R"({"description": ["desc_ha_normal"], "uptime": "2024-01-31 08:05",
        "sn": "Q0001"})");
    // One side has a status to be reset to "none", the other has none at all and must gain it.
    Json::Value left = ExpectJson(R"({"state": "none", "status": "normal"})");
    Json::Value right = ExpectJson(R"({"state": "none"})");
    Json::Value buttons(Json::objectValue);
    EXPECT_TRUE(HAGetStandaloneState(ha, left, right, buttons));
    // The whole record is compared, so a member added to the standalone state has to be added here
    // too.
    EXPECT_EQ(ExpectJson(R"({
        "description": ["desc_not_enabled"], "status": "normal", "sn": "Q0001",
        "uptime": "0:0:0", "host": "", "sync_direction": "none", "sync_progress": "-",
        "can_switch_over": false, "memsize_identical_when_cache_exist": true,
        "active_failed_service": "", "passive_failed_service": "", "active_failed_net": "",
        "passive_failed_net": "", "faulty_drbd_interface": false, "faulty_main_interface": false,
        "active_can_see_ping_server": true, "passive_can_see_ping_server": true,
        "ver_mismatch": false, "conf_sync_stopped": false,
        "conf_sync_stopped_local_backup": false})"),
              ha);
    EXPECT_EQ(ExpectJson(R"({"state": "none", "status": "none"})"), left);
    EXPECT_EQ(ExpectJson(R"({"state": "none", "status": "none"})"), right);
    EXPECT_EQ(Buttons("EHHDDDDDDDDD"), buttons);
    // The standalone buttons are what the description gives.
    Json::Value fromDescriptions(Json::objectValue);
    // Takes the second way to the same buttons: desc_not_enabled, just written into the record,
    // goes through the overview function and must agree with the standalone one.
    HASetOverviewButtonStatus(ha["description"], fromDescriptions);
    EXPECT_EQ(buttons, fromDescriptions);
    EXPECT_TRUE(node().LogLines().empty());
}

// ---- Cluster details -------------------------------------------------------------------------

class ClusterDetailsTest : public StatusButtonsTest {
  protected:
    // Start times are printed in local time, so the zone is pinned to UTC to make the expected
    // texts the same on every machine.
    void SetUp() override {
        StatusButtonsTest::SetUp();
        const char* tz = getenv("TZ");
        if (tz != nullptr) {
            // Copied into a string before setenv() runs, since the pointer from getenv() may no
            // longer be valid after the variable changes.
            savedTz_ = tz;
            hadTz_ = true;
        }
        setenv("TZ", "UTC", 1);
        // Makes the C library take over the new TZ; not every time conversion function is required
        // to read the variable again by itself.
        tzset();
    }
    void TearDown() override {
        if (hadTz_) {
            setenv("TZ", savedTz_.c_str(), 1);
        } else {
            // A variable that was not set is removed rather than set to an empty text, which would
            // be a different environment for later tests in the process.
            unsetenv("TZ");
        }
        tzset();
        StatusButtonsTest::TearDown();
    }
    void WriteConf(const std::string& text) { node().WriteFile(kHaConf, text, 0600); }

  private:
    std::string savedTz_;
    // Tells a TZ that was set but empty from one that was not set; savedTz_ is empty in both
    // cases.
    bool hadTz_ = false;
};

TEST_F(ClusterDetailsTest, DetailsFromTheConfiguration) {
    // The main interface eth1 matches ha_if1, so the address is ha_ip1. The other Ethernet entry
    // and the bond are there to be passed over.
    WriteConf(
        "ha_sn=Q0001\nha_hostname=pairvault\nha_if_main=eth1\nbegin_time=1706688359\n"
        "ha_if0=eth0\nha_ip0=10.0.0.10\nha_if1=eth1\nha_ip1=10.0.1.10\n"
        "ha_bond_if1=bond1\nha_bond_ip1=10.0.2.10\n");
    Json::Value ha = ExpectJson(R"({"status": "normal"})");
    EXPECT_TRUE(HALoadClusterDetails(ha));
    // The start time 1706688359 is 08:05:59 UTC, so the seconds are cut off, not rounded. The
    // status that was already in the record stays.
    EXPECT_EQ(ExpectJson(R"({"status": "normal", "sn": "Q0001", "host": "pairvault",
        "ha_main_if": "eth1", "ha_ip_main": "10.0.1.10", "uptime": "2024-01-31 08:05"})"),
              ha);
}

TEST_F(ClusterDetailsTest, MainInterfaceAddressBySlot) {
    // The name in ha_if_main is compared with the slots by rising index, at each index Ethernet
    // before bond, and the first match supplies the address. For bond1 in the second row, ha_if1
    // is eth1 and does not match, ha_bond_if1 does, and ha_if3 is never reached.
    struct Case {
        const char* what;
        const char* conf;
        const char* address;  // nullptr: not set
    };
    const Case cases[] = {
        {"a bond",
         "ha_if_main=bond0\nha_if0=eth0\nha_ip0=10.0.0.10\nha_bond_if0=bond0\n"
         "ha_bond_ip0=10.0.2.10\n",
         "10.0.2.10"},
        // The bond of index 1 comes before the Ethernet entry of index 3.
        {"a bond of a smaller index",
         "ha_if_main=bond1\nha_if1=eth1\nha_ip1=10.0.1.10\nha_if3=bond1\nha_ip3=10.0.3.10\n"
         "ha_bond_if1=bond1\nha_bond_ip1=10.0.2.11\n",
         "10.0.2.11"},
        // At one index the Ethernet entry comes first.
        {"Ethernet first at one index",
         "ha_if_main=eth2\nha_if2=eth2\nha_ip2=10.0.0.12\nha_bond_if2=eth2\nha_bond_ip2=10.0.2."
         "12\n",
         "10.0.0.12"},
        {"the last slot", "ha_if_main=bond7\nha_bond_if11=bond7\nha_bond_ip11=10.0.2.21\n",
         "10.0.2.21"},
        {"no slot names it", "ha_if_main=eth5\nha_if0=eth0\nha_ip0=10.0.0.10\n", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WriteConf(std::string("begin_time=1706688359\n") + c.conf);
        Json::Value ha(Json::objectValue);
        HALoadClusterDetails(ha);
        if (c.address == nullptr) {
            // Asks with isMember() because operator[] on a non-const object would insert a null
            // member, and because the member must be absent, not null.
            EXPECT_FALSE(ha.isMember("ha_ip_main"));
        } else {
            EXPECT_EQ(Json::Value(c.address), ha["ha_ip_main"]);
        }
    }
}

TEST_F(ClusterDetailsTest, StartTime) {
    // The start time stays text, so that rows can hold an empty value, a word or a number too
    // large for an integer type.
    struct Case {
        const char* beginTime;
        const char* uptime;
    };
    // Only a positive number that converts to a date is shown; everything else gives "-".
    // 18446744073709551615 is the largest unsigned 64-bit value, and the row after it is beyond
    // that. 18446744073709551614 would turn into -2 as a signed number, two seconds before 1970,
    // and 9223372036854775808 is one more than the signed 64-bit maximum.
    const Case cases[] = {
        {"1706688359", "2024-01-31 08:05"},
        {"1", "1970-01-01 00:00"},
        {"0", "-"},
        {"", "-"},
        {"soon", "-"},
        {"18446744073709551615", "-"},
        {"99999999999999999999", "-"},
        // Seconds that no calendar year of the C library holds.
        {"99999999999999999", "-"},
        // Seconds beyond what time_t holds are no date before 1970 either.
        {"18446744073709551614", "-"},
        {"9223372036854775808", "-"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.beginTime);
        WriteConf(std::string("ha_if_main=eth0\nbegin_time=") + c.beginTime + "\n");
        Json::Value ha(Json::objectValue);
        HALoadClusterDetails(ha);
        EXPECT_EQ(Json::Value(c.uptime), ha["uptime"]);
    }
    // Local time of the node.
    setenv("TZ", "JST-9", 1);
    // In the POSIX notation the sign is reversed: JST-9 lies nine hours east of UTC, so 08:05
    // becomes 17:05. TearDown() puts the former zone back.
    tzset();
    WriteConf("begin_time=1706688359\n");
    Json::Value ha(Json::objectValue);
    HALoadClusterDetails(ha);
    EXPECT_EQ(Json::Value("2024-01-31 17:05"), ha["uptime"]);
}

// Without the file the call still succeeds. The three plain values are present but null, the start
// time is "-", and ha_ip_main is missing altogether, as it is when no slot matches.
TEST_F(ClusterDetailsTest, NoConfiguration) {
    Json::Value ha(Json::objectValue);
    EXPECT_TRUE(HALoadClusterDetails(ha));
    EXPECT_EQ(ExpectJson(R"({"sn": null, "host": null, "ha_main_if": null, "uptime": "-"})"), ha);
}

}  // namespace
