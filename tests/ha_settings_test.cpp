// System settings in cluster mode (unit "ha"): the settings a node of the pair applies over the
// power, timer, NTP, crontab and Wake-on-LAN stand-ins, with their events and system-log entries,
// and the small services beside them.
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <json/json.h>

#include <quelha/ha_dc_status.h>
#include <quelha/ha_settings.h>

#include "eventdb_support.h"
#include "log_support.h"
#include "node_root.h"
#include "records_support.h"

namespace {

const char kState[] = "/.platform/power_settings.json";
const char kJournal[] = "/.platform/power_settings.log";
const char kSystemLog[] = "/.platform/system_log.log";
const char kSystemConf[] = "/etc/quelinfo.conf";
const char kDefaults[] = "/etc.defaults/quelinfo.conf";
const char kCrontab[] = "/etc/crontab";
const char kQuelwin[] = "/usr/quel/sbin/quelwin";
// Monday at 23:00, run as root. The command path is the one the expected QUELUpdateCrontab call
// carries, so lines like this are the ones to be removed from the crontab.
const char kPowerOffLine[] = "0 23 * * 1 root /usr/quel/sbin/quelpoweroff";

class SettingsTest : public quelha_test::NodeRootTest {
  protected:
    // The base SetUp has to come first, because the calls after it already work on node(). The
    // host name set here is the "[alpha]" prefix of the expected events.
    void SetUp() override {
        NodeRootTest::SetUp();
        node().SetNodeField("nodes", Json::Value(Json::objectValue));
        node().SetNodeField("local", "hostname", "alpha");
        node().InstallFakeTool("/usr/quel/bin/quelxqmnotify");
    }

    // Replaces the whole state file, so timers, schedules and refusals of an earlier call do not
    // carry over.
    void SetState(const std::string& json) { node().WriteFile(kState, json); }

    // Text that does not parse fails the test and is printed, but the test goes on with whatever
    // value the parser left.
    Json::Value State() {
        Json::Value v;
        Json::CharReaderBuilder b;
        std::string err;
        std::unique_ptr<Json::CharReader> r(b.newCharReader());
        const std::string text = node().ReadFile(kState);
        EXPECT_TRUE(r->parse(text.data(), text.data() + text.size(), &v, &err)) << text;
        return v;
    }

    // The journalled calls, "<call> <args as JSON>" each.
    std::vector<std::string> Changes() {
        std::vector<std::string> out;
        // A missing journal means that no setter was recorded, which is a valid outcome and not an
        // error.
        if (!node().Exists(kJournal)) {
            return out;
        }
        Json::StreamWriterBuilder w;
        // Without indentation the writer puts the arguments on one line, so they can be compared
        // as text.
        w["indentation"] = "";
        for (const Json::Value& line : quelha_test::JsonLines(node(), kJournal)) {
            // An entry with call QUELNetWOLEnable and args eth0 and 1 becomes QUELNetWOLEnable
            // ["eth0",1]. The order of the journal is kept, so the tests check the order of the
            // calls too.
            out.push_back(line["call"].asString() + " " + Json::writeString(w, line["args"]));
        }
        return out;
    }

    // The system-log entries, "<id in hex> <first text>" each.
    std::vector<std::string> SystemLog() {
        std::vector<std::string> out;
        if (!node().Exists(kSystemLog)) {
            return out;
        }
        for (const Json::Value& line : quelha_test::JsonLines(node(), kSystemLog)) {
            char id[16];
            // The ids are compared in hex without a prefix. An unsigned 32-bit value needs at most
            // eight digits and the end mark, which fits the buffer.
            snprintf(id, sizeof(id), "%x", line["id"].asUInt());
            // The space is added even when the first text is empty, which is why expected entries
            // such as "11100005 " end in a blank.
            out.push_back(std::string(id) + " " + line["texts"][0].asString());
        }
        return out;
    }

    std::vector<std::string> Events() { return quelha_test::EventLog(node()); }

    std::vector<std::string> Log() {
        std::vector<std::string> out;
        for (const std::string& line : node().LogLines()) {
            // Expected lines leave the source line number out, so moving code in the tested unit
            // does not break them.
            out.push_back(quelha_test::WithoutLineNumber(line));
        }
        return out;
    }

    // Numbers the built-in ports first: SetPorts(3, 1) gives eth0 to eth2 as internal and eth3 as
    // external.
    void SetPorts(int internal, int external) {
        Json::Value net;
        for (int i = 0; i < internal + external; ++i) {
            Json::Value port;
            port["kind"] = "port";
            port["internal"] = i < internal;
            net["interfaces"]["eth" + std::to_string(i)] = port;
        }
        Json::StreamWriterBuilder w;
        node().WriteFile("/.platform/network.json", Json::writeString(w, net));
    }
};

// ---- HADisableHibernation ----------------------------------------------------------------------

struct HibernationCase {
    const char* name;
    // The whole state file as JSON: the timers that are on, and under "fail" the calls to refuse.
    const char* state;
    int result;
    // Successful setter calls in order. A refused call is not journalled, so a row with a refusal
    // shows only the calls around it.
    std::vector<std::string> changes;
    std::vector<std::string> events;
    std::vector<std::string> systemLog;
};

// Timer "1" is disk hibernation, "2" the disks' deep sleep and "3" that of the expansion unit.
// Deep sleep is switched off only when hibernation was on, while the USB timer is handled on its
// own. A refused hibernation timer gives result 0, yet deep sleep is still switched off. In the
// last row the USB timer cannot be read and nothing changes although timer "1" is 20, so all
// reading comes before the first change.
TEST_F(SettingsTest, DisableHibernationTable) {
    const std::vector<HibernationCase> cases = {
        {"all off", "{}", 1, {}, {}, {}},
        {"hibernation on",
         R"({"standby_timers": {"1": 20}})",
         1,
         {"QUELDiskSetStandbyTimer [0]"},
         {"[alpha] Disk hibernation was disabled."},
         {}},
        {"hibernation and both deep sleeps on",
         R"({"standby_timers": {"1": 20, "2": 5, "3": 7}})",
         1,
         {"QUELDiskSetStandbyTimer [0]", "QUELDiskSetSleepTimer [0]", "QUELDiskSetSleepTimer [0]"},
         {"[alpha] Disk hibernation was disabled."},
         {"11802503 PV-2000", "11802503 Expansion Unit"}},
        {"deep sleep without hibernation is left alone",
         R"({"standby_timers": {"2": 5, "3": 7}})",
         1,
         {},
         {},
         {}},
        {"only usb",
         R"({"usb_standby_timer": 30})",
         1,
         {"QUELDiskSetUSBStandbyTimer [0]"},
         {"[alpha] USB disk hibernation was disabled."},
         {}},
        {"hibernation refused, deep sleep still off",
         R"({"standby_timers": {"1": 20, "2": 5}, "fail": ["QUELDiskSetStandbyTimer"]})",
         0,
         {"QUELDiskSetSleepTimer [0]"},
         {},
         {"11802503 PV-2000"}},
        {"usb refused",
         R"({"usb_standby_timer": 30, "fail": ["QUELDiskSetUSBStandbyTimer"]})",
         0,
         {},
         {},
         {}},
        {"timer unreadable",
         R"({"standby_timers": {"1": 20}, "fail": ["QUELDiskGetUSBStandbyTimer"]})",
         0,
         {},
         {},
         {}},
    };
    for (const HibernationCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Without these removals the calls, entries and events of one row would be counted again
        // in the next, and the rows that expect nothing would fail.
        node().Remove(kJournal);
        node().Remove(kSystemLog);
        node().Remove(quelha_test::kLogDbPath);
        // The model name is the text of the disks' deep-sleep entry, as in "11802503 PV-2000". The
        // expansion unit's entry has a fixed text and does not use it.
        node().WriteFile(kDefaults, "upnpmodelname=PV-2000\n");
        SetState(c.state);
        EXPECT_EQ(c.result, HADisableHibernation());
        EXPECT_EQ(c.changes, Changes());
        EXPECT_EQ(c.events, Events());
        EXPECT_EQ(c.systemLog, SystemLog());
    }
}

// One refusal does not stop the others: four timers are on, all setters refuse, and four lines
// follow in the order disks, deep sleep, expansion unit, USB. The USB line has the same text as
// the first, so only its place tells them apart.
TEST_F(SettingsTest, DisableHibernationLogsEachRefusal) {
    SetState(R"({"standby_timers": {"1": 20, "2": 5, "3": 1}, "usb_standby_timer": 3,
                 "fail": ["QUELDiskSetStandbyTimer", "QUELDiskSetSleepTimer",
                          "QUELDiskSetUSBStandbyTimer"]})");
    EXPECT_EQ(0, HADisableHibernation());
    EXPECT_EQ((std::vector<std::string>{"[HA-ERROR] ha: Failed to disable hdd hibernation",
                                        "[HA-ERROR] ha: Failed to disable hdd deep sleep",
                                        "[HA-ERROR] ha: Failed to disable eunit deep sleep",
                                        "[HA-ERROR] ha: Failed to disable hdd hibernation"}),
              Log());
}

// No defaults file is written here, so the model name cannot be found. That costs only the
// system-log entry: the deep-sleep timer still goes to 0 and the result stays 1.
TEST_F(SettingsTest, DisableHibernationWithoutModelName) {
    SetState(R"({"standby_timers": {"1": 20, "2": 5}})");
    EXPECT_EQ(1, HADisableHibernation());
    EXPECT_TRUE(SystemLog().empty());
    EXPECT_EQ(0, State()["standby_timers"]["2"].asInt());
    EXPECT_EQ("[HA-ERROR] ha: Failed to get model name", Log().back());
}

// A timer that is not a number counts as unreadable, so the call gives up with result 0 and a
// single line.
TEST_F(SettingsTest, DisableHibernationMalformedState) {
    SetState(R"({"standby_timers": {"1": "twenty"}})");
    EXPECT_EQ(0, HADisableHibernation());
    EXPECT_TRUE(quelha_test::LogIs(node(), {"[HA-ERROR] ha: Failed to get hibernation timer"}));
}

// ---- HADisablePowerSchedule ------------------------------------------------------------------

TEST_F(SettingsTest, DisablePowerScheduleRemovesEveryPowerOffLine) {
    // Builds 150 power-off lines with a foreign line after number 70. Each has its own "#" suffix,
    // so removal cannot rest on comparing whole lines, and the foreign line and MAILTO must
    // survive in their order.
    std::string crontab = "MAILTO=\"\"\n";
    for (int i = 0; i < 150; ++i) {
        crontab += kPowerOffLine + std::string(" #") + std::to_string(i) + "\n";
        if (i == 70) {
            crontab += "5 4 * * * root /usr/bin/backup\n";
        }
    }
    node().WriteFile(kCrontab, crontab);
    // A power-on schedule and a clock start are set beforehand, so that clearing them shows in the
    // state.
    SetState(R"({"schedules": {"on": [{"weekdays": 2, "hour": 7, "minute": 0}]},
                 "rtc_poweron": {"weekdays": 2, "hour": 7, "minute": 0}})");
    EXPECT_EQ(1, HADisablePowerSchedule());
    EXPECT_EQ("MAILTO=\"\"\n5 4 * * * root /usr/bin/backup\n", node().ReadFile(kCrontab));
    const Json::Value state = State();
    EXPECT_EQ(0u, state["schedules"]["on"].size());
    EXPECT_EQ(0u, state["schedules"]["off"].size());
    EXPECT_TRUE(state["rtc_poweron"].isNull());
    EXPECT_EQ(1, state["crontab_reloads"].asInt());
    // The power-on half comes first: its configuration (first argument 0), then the clock start.
    // The power-off half follows: its configuration (first argument 1), then the crontab reload.
    EXPECT_EQ((std::vector<std::string>{"QUELAutoPowerConfSet [0,0,[]]", "QUELAutoPoweronSet [[]]",
                                        "QUELAutoPowerConfSet [1,0,[]]",
                                        "QUELUpdateCrontab [\"/usr/quel/sbin/quelpoweroff\",0,1]"}),
              Changes());
    // 11100005 belongs to the power-on half and 11100006 to the power-off half, as the failure
    // table shows by losing one or the other.
    EXPECT_EQ((std::vector<std::string>{"11100005 ", "11100006 "}), SystemLog());
    EXPECT_TRUE(Log().empty());
}

struct ScheduleCase {
    const char* name;
    // A JSON array as text, pasted unchanged into the state as the value of "fail".
    const char* fail;
    // Whether a crontab with one power-off line exists before the call.
    bool crontab;
    int result;
    std::vector<std::string> log;
    std::vector<std::string> systemLog;
};

// The two halves do not depend on each other. A failure in one makes the result 0 and drops that
// half's system-log entry, while the other half still runs and writes its own. Refusing
// QUELAutoPowerConfSet hits both halves, so its line appears twice and no entry is left.
TEST_F(SettingsTest, DisablePowerScheduleFailures) {
    const std::vector<ScheduleCase> cases = {
        {"power-on conf refused, power-off conf refused too",
         R"(["QUELAutoPowerConfSet"])",
         true,
         0,
         {"[HA-ERROR] ha: Failed to clear schedule poweron conf",
          "[HA-ERROR] ha: Failed to clear schedule poweron conf"},
         {}},
        {"rtc refused: the rest goes on, result 0",
         R"(["QUELAutoPoweronSet"])",
         true,
         0,
         {"[HA-ERROR] ha: Failed to clear rtc schedule poweron"},
         {"11100006 "}},
        {"crontab reload refused",
         R"(["QUELUpdateCrontab"])",
         true,
         0,
         {"[HA-ERROR] ha: Failed to hub crontab"},
         {"11100005 "}},
        {"no crontab to reload",
         "[]",
         false,
         0,
         {"[HA-ERROR] ha: Failed to hub crontab"},
         {"11100005 "}},
    };
    for (const ScheduleCase& c : cases) {
        SCOPED_TRACE(c.name);
        node().ClearLog();
        node().Remove(kSystemLog);
        if (c.crontab) {
            node().WriteFile(kCrontab, std::string(kPowerOffLine) + "\n");
        } else if (node().Exists(kCrontab)) {
            // An earlier row leaves its crontab behind, so the row without one has to delete it.
            node().Remove(kCrontab);
        }
        SetState(std::string(R"({"fail": )") + c.fail + "}");
        EXPECT_EQ(c.result, HADisablePowerSchedule());
        EXPECT_EQ(c.log, Log());
        EXPECT_EQ(c.systemLog, SystemLog());
    }
}

TEST_F(SettingsTest, DisablePowerScheduleUnwritableCrontab) {
    // A folder in the place of the crontab makes rewriting it fail whatever rights the test runs
    // with, which file permissions would not do for root.
    node().MakeDir(kCrontab);
    EXPECT_EQ(0, HADisablePowerSchedule());
    EXPECT_TRUE(quelha_test::LogIs(
        node(), {"[HA-ERROR] ha: Failed to remove schedule poweroff lines in crontab"}));
}

// ---- HAApplyWakeOnLan
// ----------------------------------------------------------------------------

TEST_F(SettingsTest, ApplyWakeOnLanVisitsTheBuiltInPorts) {
    SetPorts(3, 1);
    // eth1 already has Wake-on-LAN on and eth3 is an external port, so neither should be called
    // when it is switched on.
    SetState(R"({"wol": {"eth1": true, "eth3": false}})");
    // The argument is taken as on or off: 5 reaches the ports as 1. A port already in the wanted
    // state is skipped, which leaves eth0 and eth2.
    EXPECT_EQ(1, HAApplyWakeOnLan(5));
    EXPECT_EQ((std::vector<std::string>{"QUELNetWOLEnable [\"eth0\",1]",
                                        "QUELNetWOLEnable [\"eth2\",1]"}),
              Changes());
    const Json::Value wol = State()["wol"];
    EXPECT_TRUE(wol["eth0"].asBool());
    EXPECT_TRUE(wol["eth2"].asBool());
    EXPECT_FALSE(wol["eth3"].asBool());

    node().Remove(kJournal);
    // After the first call all three built-in ports are on, so switching off visits each of them.
    // The external eth3 is again left out.
    EXPECT_EQ(1, HAApplyWakeOnLan(0));
    EXPECT_EQ(
        (std::vector<std::string>{"QUELNetWOLEnable [\"eth0\",0]", "QUELNetWOLEnable [\"eth1\",0]",
                                  "QUELNetWOLEnable [\"eth2\",0]"}),
        Changes());
}

// A refused port is logged by its index, not its name, and the loop goes on to the next one. The
// result stays 1, so only the log tells the caller's maintainer that a port was not set.
TEST_F(SettingsTest, ApplyWakeOnLanRefusedPortGoesOn) {
    SetPorts(2, 0);
    SetState(R"({"fail": ["QUELNetWOLEnable"]})");
    EXPECT_EQ(1, HAApplyWakeOnLan(1));
    EXPECT_EQ((std::vector<std::string>{"[HA-ERROR] ha: Failed to set Wake on Lan 0",
                                        "[HA-ERROR] ha: Failed to set Wake on Lan 1"}),
              Log());
}

TEST_F(SettingsTest, ApplyWakeOnLanWithoutPorts) {
    // External ports alone do not count: with no built-in port the call stops with result 0 before
    // any port is touched.
    SetPorts(0, 2);
    EXPECT_EQ(0, HAApplyWakeOnLan(1));
    EXPECT_TRUE(quelha_test::LogIs(node(), {"[HA-ERROR] ha: Failed to get internal lan number"}));
    EXPECT_TRUE(Changes().empty());
}

// ---- HASetSomeServices and HASetServices ------------------------------------------------------

TEST_F(SettingsTest, SetSomeServicesAppliesEverySetting) {
    SetPorts(2, 0);
    // The values here and in the next lines are chosen so that each step has something to change:
    // power recovery is off, net topology is on, Wake-on-LAN is supported, a disk timer runs and
    // the crontab holds a power-off line.
    node().WriteFile(kSystemConf, "enableRCPower=no\nsupport_net_topology=yes\n");
    node().WriteFile(kDefaults, "support_wol=yes\nupnpmodelname=PV-2000\n");
    node().WriteFile(kCrontab, std::string(kPowerOffLine) + "\n");
    SetState(R"({"ntp": {"server": "pool.example", "interval": 24}, "standby_timers": {"1": 10}})");
    EXPECT_EQ(1, HASetSomeServices());
    const Json::Value state = State();
    EXPECT_EQ(3, state["runkeys"]["ntpd-server"].asInt());
    // Only serve_network is changed. The server and the interval keep the values set above, so the
    // NTP configuration must be read first and written back whole.
    EXPECT_EQ(1u, state["ntp"]["serve_network"].asUInt());
    EXPECT_EQ("pool.example", state["ntp"]["server"].asString());
    EXPECT_EQ(24u, state["ntp"]["interval"].asUInt());
    Json::StreamWriterBuilder compact;
    compact["indentation"] = "";
    // The arguments of the hardware call are compared as one compact text, which checks their
    // number and order at once.
    EXPECT_EQ("[21760,0,0,101]", Json::writeString(compact, state["hw_control"]));
    EXPECT_EQ(1, state["rc_power"].asInt());
    EXPECT_TRUE(state["wol"]["eth0"].asBool());
    EXPECT_TRUE(state["wol"]["eth1"].asBool());
    EXPECT_EQ(0, state["standby_timers"]["1"].asInt());
    // The crontab stays in place as an empty file when its only line is removed.
    EXPECT_EQ("", node().ReadFile(kCrontab));
    // Only the value of support_net_topology is rewritten. The other key and the order of the
    // lines stay as they were.
    EXPECT_EQ("enableRCPower=no\nsupport_net_topology=no\n", node().ReadFile(kSystemConf));
    // The first entry belongs to power recovery and the other two to the power schedule, so power
    // recovery is applied before the schedule is cleared.
    EXPECT_EQ((std::vector<std::string>{"12800001 ", "11100005 ", "11100006 "}), SystemLog());
    EXPECT_TRUE(Log().empty());
}

struct SomeServicesCase {
    const char* name;
    const char* systemConf;  // nullptr: no file
    const char* state;
    int result;
    bool powerRecovery;  // QUELSetRCPowerConfig called
    std::vector<std::string> log;
};

// Power recovery is switched on only when enableRCPower is "no" and ac_recover_block does not say
// "yes". A missing enableRCPower key is an error, the same as a missing file, even if the block
// key is there. When hibernation or the schedule fails, the inner function logs its own line first
// and this call adds a second one.
TEST_F(SettingsTest, SetSomeServicesTable) {
    const std::vector<SomeServicesCase> cases = {
        {"RC power yes is left alone", "enableRCPower=yes\n", "{}", 1, false, {}},
        {"AC recovery blocked", "enableRCPower=no\nac_recover_block=yes\n", "{}", 1, false, {}},
        {"AC recovery not blocked", "enableRCPower=no\nac_recover_block=no\n", "{}", 1, true, {}},
        {"no RC power key",
         "ac_recover_block=no\n",
         "{}",
         0,
         false,
         {"[HA-ERROR] ha: Failed to get RCPower information"}},
        {"no system conf",
         nullptr,
         "{}",
         0,
         false,
         {"[HA-ERROR] ha: Failed to get RCPower information"}},
        {"run key refused",
         "enableRCPower=yes\n",
         R"({"fail": ["QLIBServicecfgRunKeySet"]})",
         0,
         false,
         {"[HA-ERROR] ha: Fail to set ntp server runkey to pause[0x0E00 *]"}},
        {"NTP unreadable",
         "enableRCPower=yes\n",
         R"({"fail": ["QUELNtpGet"]})",
         0,
         false,
         {"[HA-ERROR] ha: Failed to get NTP configuration"}},
        {"NTP unwritable",
         "enableRCPower=yes\n",
         R"({"fail": ["QUELNtpSet"]})",
         0,
         false,
         {"[HA-ERROR] ha: Failed to set NTP configuration"}},
        {"hibernation fails",
         "enableRCPower=yes\n",
         R"({"standby_timers": {"1": 3}, "fail": ["QUELDiskSetStandbyTimer"]})",
         0,
         false,
         {"[HA-ERROR] ha: Failed to disable hdd hibernation",
          "[HA-ERROR] ha: Failed to disable hibernation"}},
        {"schedule fails",
         "enableRCPower=yes\n",
         R"({"fail": ["QUELUpdateCrontab"]})",
         0,
         false,
         {"[HA-ERROR] ha: Failed to hub crontab",
          "[HA-ERROR] ha: Failed to disable schedule power on and off"}},
    };
    for (const SomeServicesCase& c : cases) {
        SCOPED_TRACE(c.name);
        node().ClearLog();
        node().Remove(kJournal);
        if (c.systemConf != nullptr) {
            node().WriteFile(kSystemConf, c.systemConf);
        } else if (node().Exists(kSystemConf)) {
            node().Remove(kSystemConf);
        }
        // An empty crontab has to exist, because reloading a missing one is a failure of its own
        // and would turn the rows with result 1 into 0.
        node().WriteFile(kCrontab, "");
        SetState(c.state);
        EXPECT_EQ(c.result, HASetSomeServices());
        std::vector<std::string> log = Log();
        for (std::string& line : log) {
            // Some lines end with an error code and a source position in brackets. The position is
            // replaced by a star, so "[0x0E00 file.cpp:12]" becomes "[0x0E00 *]" and the row does
            // not depend on where the error was raised.
            const size_t at = line.find("[0x0E00 ");
            if (at != std::string::npos) {
                line = line.substr(0, at) + "[0x0E00 *]";
            }
        }
        EXPECT_EQ(c.log, log);
        // Other settings journal their calls too, so the power recovery call is looked for among
        // them and must match with its argument 1.
        bool recovered = false;
        for (const std::string& change : Changes()) {
            recovered = recovered || change == "QUELSetRCPowerConfig [1]";
        }
        EXPECT_EQ(c.powerRecovery, recovered);
    }
}

// When the NTP server is already enabled its configuration and run key must be left alone. The
// search covers the whole journal for either word, so any recorded setter with such a name fails
// the test.
TEST_F(SettingsTest, SetSomeServicesLeavesAnEnabledNtpServer) {
    node().WriteFile("/.platform/services.json", R"({"ntpd-server": {"enabled": true}})");
    node().WriteFile(kSystemConf, "enableRCPower=yes\n");
    node().WriteFile(kCrontab, "");
    EXPECT_EQ(1, HASetSomeServices());
    for (const std::string& change : Changes()) {
        EXPECT_EQ(std::string::npos, change.find("Ntp")) << change;
        EXPECT_EQ(std::string::npos, change.find("RunKey")) << change;
    }
}

// Refused power recovery is not fatal: the result stays 1 and both failures go to syslog instead
// of the unit's log. The number 3584 there is 0x0E00, the error code that the table above sees in
// brackets.
TEST_F(SettingsTest, SetSomeServicesPowerRecoveryRefused) {
    node().WriteFile(kSystemConf, "enableRCPower=no\n");
    node().WriteFile(kCrontab, "");
    SetState(R"({"fail": ["QUELHWExternalControl", "QUELSetRCPowerConfig"]})");
    EXPECT_EQ(1, HASetSomeServices());
    const std::string syslog = node().ReadFile("/.platform/syslog.log");
    EXPECT_NE(std::string::npos, syslog.find("3 ha:")) << syslog;
    EXPECT_NE(std::string::npos, syslog.find(": QUELHWExternalControl failed 3584")) << syslog;
    EXPECT_NE(std::string::npos, syslog.find(": QUELSetRCPowerConfig failed 3584")) << syslog;
    // Power recovery did not come on: its entry is not written.
    EXPECT_EQ((std::vector<std::string>{"11100005 ", "11100006 "}), SystemLog());
}

struct SetServicesCase {
    int mode;
    int haStatus;
    int result;
    // Whether quelwin has to be run to move the node into a workgroup.
    bool leaves;
};

// Modes 0 and 3 are refused with one line and result 0. Mode 1 leaves the domain only while
// ha_status is 4, and with status 1 it succeeds without running the tool. Mode 2 does not run it
// for either status.
TEST_F(SettingsTest, SetServicesTable) {
    const std::vector<SetServicesCase> cases = {
        {0, 4, 0, false}, {3, 4, 0, false}, {1, 4, 1, true},
        {2, 4, 1, false}, {1, 1, 1, false}, {2, 1, 1, false},
    };
    node().InstallFakeTool(kQuelwin);
    node().WriteFile(kSystemConf, "enableRCPower=yes\n");
    node().WriteFile(kCrontab, "");
    for (const SetServicesCase& c : cases) {
        SCOPED_TRACE("mode " + std::to_string(c.mode) + " status " + std::to_string(c.haStatus));
        node().ClearLog();
        // The row {1, 4} runs the tool, so its recorded call must be gone before the next row
        // expects none.
        node().Remove("/.platform/calls.log");
        node().SetNodeField("ha_status", c.haStatus);
        EXPECT_EQ(c.result, HASetServices(c.mode));
        std::vector<std::vector<std::string>> expected;
        if (c.leaves) {
            expected.push_back({kQuelwin, "-joinWorkgroup", "workgroup"});
        }
        EXPECT_EQ(expected, node().Calls());
        if (c.mode != 1 && c.mode != 2) {
            EXPECT_TRUE(quelha_test::LogIs(node(), {"[HA-ERROR] ha: Invalid argument"}));
        }
    }
}

TEST_F(SettingsTest, SetServicesFailures) {
    // The tool now exits with 1, so leaving the domain fails and mode 1 returns 0.
    node().InstallFakeTool(kQuelwin, "exit 1");
    node().WriteFile(kSystemConf, "enableRCPower=yes\n");
    node().WriteFile(kCrontab, "");
    node().SetNodeField("ha_status", 4);
    EXPECT_EQ(0, HASetServices(1));
    EXPECT_EQ("[HA-ERROR] ha: Failed to leave domain", Log().back());

    node().ClearLog();
    node().Remove(kSystemConf);
    // Mode 2 reaches the common settings without the tool. With the configuration file gone the
    // inner line comes first and the caller's line second.
    EXPECT_EQ(0, HASetServices(2));
    EXPECT_EQ((std::vector<std::string>{"[HA-ERROR] ha: Failed to get RCPower information",
                                        "[HA-ERROR] ha: Failed to set some services"}),
              Log());
}

TEST_F(SettingsTest, SetSomeServicesNetTopologyRefused) {
    node().MakeDir(kSystemConf);
    node().WriteFile(kCrontab, "");
    EXPECT_EQ(0, HASetSomeServices());
    // The folder in place of the file cannot be read either: the first reader says so.
    EXPECT_EQ("[HA-ERROR] ha: Failed to get RCPower information", Log().front());
}

// ---- One-line services
// ---------------------------------------------------------------------------

TEST_F(SettingsTest, VaaiDefault) {
    EXPECT_EQ(1, HASetVaaiDefault());
    EXPECT_EQ("default", State()["vaai_journal"].asString());
    // The new state holds nothing but the refusal, so the second call can only fail, and its line
    // is then the only one in the log.
    SetState(R"({"fail": ["QUELiSCSIEpJournalRootPathChange"]})");
    EXPECT_EQ(0, HASetVaaiDefault());
    EXPECT_TRUE(quelha_test::LogIs(node(), {"[HA-ERROR] ha: Failed to set vaai journal default"}));
}

TEST_F(SettingsTest, FsSkip) {
    // Skipping succeeds with result 1 and leaves one debug line.
    EXPECT_EQ(1, HAFSSkip());
    EXPECT_TRUE(quelha_test::LogIs(
        node(), {"[HA-DEBUG] ha: Skip fs check because of umounted by other people"}));
}

TEST_F(SettingsTest, RepairForwarders) {
    // A null target is refused with 0. With a valid one, the key=value lines of the status file
    // fill the fields of the struct.
    EXPECT_EQ(0, HAGetRepairResult(nullptr));
    node().WriteFile(HA_SPACE_DC_STATUS_FILE, "status=22\nhddMissing=1-3\n");
    HA_SPACE_DC_STATUS_STRUCT status{};
    EXPECT_EQ(1, HAGetRepairResult(&status));
    EXPECT_EQ(22u, status.status);
    EXPECT_STREQ("1-3", status.hddMissing);

    EXPECT_EQ(0, HARepairSpace(nullptr));

    // Not active: nothing to repair from here.
    char missing[64] = "untouched";
    // On a node that is not active the call returns 1 and does not write to the buffer, so a
    // caller must not read a list of missing disks from it.
    EXPECT_EQ(1, HARepairFlashcache("/volume1", missing, sizeof(missing)));
    EXPECT_STREQ("untouched", missing);

    // Active, without a cache configuration: not repaired, the passive's missing SSDs given back.
    node().SetNodeField("active", true);
    node().WriteFile(HA_FLASHCACHE_DC_STATUS_FILE, "status=0\nssdMissing=1-5 1-6\n");
    EXPECT_EQ(0, HARepairFlashcache("/volume1", missing, sizeof(missing)));
    EXPECT_STREQ("1-5 1-6", missing);
    node().Remove(HA_FLASHCACHE_DC_STATUS_FILE);
    node().ClearLog();
    // Without the status file the result is 0 as before, and the log ends with the reason.
    EXPECT_EQ(0, HARepairFlashcache("/volume1", missing, sizeof(missing)));
    EXPECT_EQ("[HA-ERROR] ha: Failed to get repair result", Log().back());
}

}  // namespace
