// Power, timers and system settings stand-in: the state file read on every call, each change
// written back whole with its journal line, refused calls and malformed states changing nothing.
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <json/json.h>

#include <quelplatform/power.h>
#include <quelplatform/qlibc.h>

#include "node_root.h"
#include "records_support.h"

namespace {

// Calls the power, timer, wake-on-LAN, NTP and log functions directly and checks them against two
// files under the node root, a JSON state and a journal with one JSON object per line. A test
// seeds the state file or leaves it out, makes its calls, then compares the return values, the
// last error and the files. A missing state stands for defaults, while a malformed one makes calls
// fail. Failure is -1 throughout, and the tests check that failed calls leave the files as they
// were.
const char kState[] = "/.platform/power_settings.json";
const char kJournal[] = "/.platform/power_settings.log";

class PowerSettingsTest : public quelha_test::NodeRootTest {};

TEST_F(PowerSettingsTest, MissingStateIsEverythingOff) {
    // Starts at -1 so that the 0 expected below must have been written by the call.
    int value = -1;
    EXPECT_EQ(0, QUELDiskGetStandbyTimer(&value, 1));
    EXPECT_EQ(0, value);
    value = -1;
    EXPECT_EQ(0, QUELDiskGetUSBStandbyTimer(&value));
    EXPECT_EQ(0, value);
    // Here 0 means "off" and not merely success: the call answers 1 for an enabled port and -1 for
    // a failure.
    EXPECT_EQ(0, QUELNetWOLIsEnabled("eth0"));
    QUEL_NTP_CONF conf;
    EXPECT_EQ(0, QUELNtpGet(&conf));
    EXPECT_STREQ("", conf.szServer);
    EXPECT_EQ(0u, conf.blServeNetwork);
    // Reading falls back to defaults without creating the state file.
    EXPECT_FALSE(node().Exists(kState));
}

TEST_F(PowerSettingsTest, TimersRoundTrip) {
    node().WriteFile(kState, R"({"standby_timers": {"1": 20, "3": 9}, "usb_standby_timer": 4})");
    // Pairs of timer type and expected value; type 2 is absent from the state and therefore reads
    // as 0.
    const std::vector<std::pair<int, int>> reads = {{1, 20}, {2, 0}, {3, 9}};
    for (const auto& r : reads) {
        int value = -1;
        EXPECT_EQ(0, QUELDiskGetStandbyTimer(&value, r.first));
        EXPECT_EQ(r.second, value);
    }
    EXPECT_EQ(0, QUELDiskSetStandbyTimer(0));
    EXPECT_EQ(0, QUELDiskSetSleepTimer(0, 3));
    EXPECT_EQ(0, QUELDiskSetUSBStandbyTimer(0));
    int value = -1;
    for (int type = 1; type <= 3; ++type) {
        EXPECT_EQ(0, QUELDiskGetStandbyTimer(&value, type));
        EXPECT_EQ(0, value);
    }
    // Three setters give three lines, so the six reads around them added none.
    EXPECT_EQ(3u, quelha_test::JsonLines(node(), kJournal).size());
}

TEST_F(PowerSettingsTest, BadArgumentsChangeNothing) {
    int value = 0;
    EXPECT_EQ(-1, QUELDiskGetStandbyTimer(nullptr, 1));
    // Types 0 and 4 lie just outside the accepted range of 1 to 3.
    EXPECT_EQ(-1, QUELDiskGetStandbyTimer(&value, 0));
    EXPECT_EQ(-1, QUELDiskGetStandbyTimer(&value, 4));
    EXPECT_EQ(-1, QUELDiskGetUSBStandbyTimer(nullptr));
    EXPECT_EQ(-1, QUELDiskSetStandbyTimer(-1));
    EXPECT_EQ(-1, QUELDiskSetSleepTimer(0, 1));
    EXPECT_EQ(-1, QLIBServicecfgRunKeySet("", 3));
    EXPECT_EQ(-1, QLIBServicecfgRunKeySet("ntpd-server", -1));
    EXPECT_EQ(-1, QUELNtpGet(nullptr));
    EXPECT_EQ(-1, QUELNtpSet(nullptr));
    QUEL_NTP_CONF conf;
    // Fills the whole record with 'x', so szServer holds no terminating NUL and the numeric fields
    // hold meaningless values.
    memset(&conf, 'x', sizeof(conf));
    EXPECT_EQ(-1, QUELNtpSet(&conf));
    EXPECT_EQ(-1, QUELSetRCPowerConfig(2));
    EXPECT_EQ(-1, QUELAutoPowerConfSet(2, 0, nullptr));
    // Value-initialised, so its count is 0 while the call below passes 1. With count raised to 33,
    // both schedule calls refuse the record too.
    QUEL_AUTO_POWER_CONF schedule{};
    EXPECT_EQ(-1, QUELAutoPowerConfSet(0, 1, &schedule));
    schedule.count = 33;
    EXPECT_EQ(-1, QUELAutoPowerConfSet(0, 0, &schedule));
    EXPECT_EQ(-1, QUELAutoPoweronSet(&schedule));
    EXPECT_EQ(-1, QUELUpdateCrontab("", 0, 1));
    EXPECT_EQ(-1, QUELUpdateCrontab("/usr/quel/sbin/quelpoweroff", 0, 1));  // no crontab
    EXPECT_EQ(-1, QUELNetWOLIsEnabled(nullptr));
    EXPECT_EQ(-1, QUELNetWOLEnable("eth0", 1));  // no built-in port
    EXPECT_EQ(-1, QUELiSCSIEpJournalRootPathChange(-1));
    // The test began without either file, so their absence shows that no refused call wrote a
    // default state or a journal line.
    EXPECT_FALSE(node().Exists(kState));
    EXPECT_FALSE(node().Exists(kJournal));
}

TEST_F(PowerSettingsTest, MalformedStatesFailEveryCall) {
    // Rows break the state by a wrong top-level type, cut-off text, members of the wrong type, a
    // negative interval, a "fail" that is not a list of strings, or a repeated key. The repeated
    // key "a" belongs to no setting used here and still spoils the state.
    const std::vector<std::string> states = {
        "[1]",
        "{",
        R"({"standby_timers": []})",
        R"({"standby_timers": {"1": "x"}})",
        R"({"usb_standby_timer": true})",
        R"({"wol": {"eth0": 1}})",
        R"({"ntp": {"server": 5}})",
        R"({"ntp": {"interval": -1}})",
        R"({"fail": "QUELNtpGet"})",
        R"({"fail": [1]})",
        R"({"a": 1, "a": 2})",
    };
    for (const std::string& state : states) {
        SCOPED_TRACE(state);
        node().WriteFile(kState, state);
        int value = 0;
        // The whole state is checked before a call uses its own part: a bad "ntp" entry fails this
        // disk timer read as well.
        EXPECT_EQ(-1, QUELDiskGetStandbyTimer(&value, 1));
        // The error is read right after the first call, before the next ones can replace it.
        EXPECT_EQ(QLIBC_ERR_FILE, QLIBCErrGet());
        EXPECT_EQ(-1, QUELDiskSetUSBStandbyTimer(0));
        EXPECT_EQ(-1, QUELNetWOLIsEnabled("eth0"));
        EXPECT_EQ(-1, QUELHWExternalControl(1, 2, 3, 4));
        // Compared as text, so even rewriting the same content in another layout would be noticed.
        EXPECT_EQ(state, node().ReadFile(kState));
    }
    EXPECT_FALSE(node().Exists(kJournal));
}

TEST_F(PowerSettingsTest, RefusedCallChangesNothing) {
    // "fail" lists the calls that must be refused. The argument 1 used below is in range, so the
    // refusal comes from this list, with QLIBC_ERR_EXEC instead of the QLIBC_ERR_FILE of a
    // malformed state.
    const std::string state = R"({"fail": ["QUELSetRCPowerConfig"]})";
    node().WriteFile(kState, state);
    EXPECT_EQ(-1, QUELSetRCPowerConfig(1));
    EXPECT_EQ(QLIBC_ERR_EXEC, QLIBCErrGet());
    EXPECT_EQ(state, node().ReadFile(kState));
    // A call that is not listed still works under the same state. Its line is the only one in the
    // journal, which shows that the refused call left none.
    EXPECT_EQ(0, QUELHWExternalControl(0x5500, 0, 0, 0x65));
    const std::vector<Json::Value> journal = quelha_test::JsonLines(node(), kJournal);
    ASSERT_EQ(1u, journal.size());
    EXPECT_EQ("QUELHWExternalControl", journal[0]["call"].asString());
    EXPECT_EQ(0x5500, journal[0]["args"][0].asInt());
}

TEST_F(PowerSettingsTest, WakeOnLanOnlyOnBuiltInPorts) {
    // eth1 has no "internal" member and counts as built in; eth2 says false and is refused.
    node().WriteFile("/.platform/network.json",
                     R"({"interfaces": {"eth0": {"kind": "port"}, "eth1": {"kind": "port"},
                                        "eth2": {"kind": "port", "internal": false}}})");
    // Any enabling value reads back as plain 1: the 7 given here is not returned.
    EXPECT_EQ(0, QUELNetWOLEnable("eth1", 7));
    EXPECT_EQ(1, QUELNetWOLIsEnabled("eth1"));
    EXPECT_EQ(-1, QUELNetWOLEnable("eth2", 1));
    // Neither "-eth0" nor "eth" names an interface of the file above; a mere prefix is not enough.
    EXPECT_EQ(-1, QUELNetWOLEnable("-eth0", 1));
    EXPECT_EQ(-1, QUELNetWOLEnable("eth", 1));
    EXPECT_EQ(0, QUELNetWOLEnable("eth1", 0));
    EXPECT_EQ(0, QUELNetWOLIsEnabled("eth1"));
}

TEST_F(PowerSettingsTest, SystemLogEntries) {
    // Null texts are recorded as empty strings and keep their positions, so "c" stays at index 2
    // and the list has four entries.
    EXPECT_EQ(0, QUELLogSet1(1, 1, 0x11802503, "PV-2000", nullptr, "c", nullptr));
    const std::vector<Json::Value> lines =
        quelha_test::JsonLines(node(), "/.platform/system_log.log");
    ASSERT_EQ(1u, lines.size());
    EXPECT_EQ(0x11802503u, lines[0]["id"].asUInt());
    EXPECT_EQ("PV-2000", lines[0]["texts"][0].asString());
    EXPECT_EQ("", lines[0]["texts"][1].asString());
    EXPECT_EQ("c", lines[0]["texts"][2].asString());
    EXPECT_EQ(4u, lines[0]["texts"].size());
}

TEST_F(PowerSettingsTest, NtpRecordKeepsTheOtherFields) {
    // The seed names no value for blServeNetwork, so the record read below mixes stored members
    // with a default.
    node().WriteFile(kState, R"({"ntp": {"server": "time.example", "interval": 12}})");
    QUEL_NTP_CONF conf;
    ASSERT_EQ(0, QUELNtpGet(&conf));
    EXPECT_STREQ("time.example", conf.szServer);
    // QUELNtpSet takes a complete record, so the record is read first and one field changed; the
    // server and the interval of 12 survive because they are handed back.
    conf.blServeNetwork = 1;
    ASSERT_EQ(0, QUELNtpSet(&conf));
    // A second record makes sure that the checks see what the call filled in and not what was left
    // in conf.
    QUEL_NTP_CONF again;
    ASSERT_EQ(0, QUELNtpGet(&again));
    EXPECT_STREQ("time.example", again.szServer);
    EXPECT_EQ(12u, again.interval);
    EXPECT_EQ(1u, again.blServeNetwork);
}

}  // namespace
