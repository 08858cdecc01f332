// The heartbeat info document (unit "heartbeat_info"): the status word from the HA core and the HA
// daemon, and for a healthy link the traffic over one second and the daemon's latency.
#include <gtest/gtest.h>

#include <limits>
#include <string>

#include <quelha/heartbeat_info.h>

#include "ha_net_support.h"
#include "internal/heartbeat_internal.h"
#include "log_support.h"
#include "node_root.h"

using QUEL::HA::Lib::HeartbeatInfo;
using quelha_test::HaNetTest;
using quelha_test::ParseText;

namespace {

// Tests how the heartbeat document is put together from the configured interface, the node states,
// the daemon's answer and the interface's byte counter. The fixture first writes all of these as
// files that describe a healthy link, and each test on it then changes some of them and calls
// HeartbeatInfo. Besides the returned value, the tests read the files back: the counter shows how
// many samples were taken, and the daemon log shows whether the daemon was asked. The last test
// leaves the files out and gives values straight to the internal readers.
const char* const kDaemonState = "/.platform/ha_daemon.json";
const char* const kDaemonLog = "/.platform/ha_daemon.log";
const char* const kNetstat = "/.platform/netstat.json";

// The document as compact text: numbers compare by value whatever their JSON integer kind.
std::string Text(const Json::Value& value) {
    return Json::FastWriter().write(value);
}

// Every test starts from peer status 3, a live daemon with a latency of 0.0025 and a counter that
// grows by 125000 at each read, so a test has to write only what differs from that.
class HeartbeatInfoTest : public HaNetTest {
  protected:
    void SetUp() override {
        HaNetTest::SetUp();
        // The interface named here must be the key used in the netstat document; otherwise the
        // counter is not found, as in the "no counter of the interface" case below.
        WriteConf("drbd_if=eth1\ndrbd_if_origin=eth1\n");
        node().WriteFile(kNetstat, R"({"eth1": {"bytes": 1000, "per_read": 125000}})");
        Peer(3);
        Daemon(R"({"isRemoteAlive": true, "heartbeatLatency": 0.0025})");
    }
    void Peer(int status, const std::string& more = "") {
        // The extra text goes in after the closing brace of "nodes", so it has to begin with a
        // comma: `, "safemode": true` becomes a second member of the root object.
        SetNodeState(R"({"nodes": {"local": {"status": 3}, "remote": {"status": )" +
                     std::to_string(status) + "}}" + more + "}");
    }
    void Daemon(const std::string& serverData) {
        // The argument is inserted as raw JSON, which lets a test give a member any type. The
        // socket path is the one that the daemon log repeats for each query.
        node().WriteFile(kDaemonState, R"({"socket": "/tmp/.ha_daemon.socket", "server_data": )" +
                                           serverData + "}");
    }
    std::string DaemonLog() {
        // A daemon that was never asked leaves no log file, so a missing file counts as an empty
        // log.
        return node().Exists(kDaemonLog) ? node().ReadFile(kDaemonLog) : std::string();
    }
};

TEST_F(HeartbeatInfoTest, HealthyLinkIsMeasured) {
    const Json::Value info = HeartbeatInfo::getInfo();
    // The latency 0.0025 times 1000 is 2.5, cut to 2, and the speed is the difference between two
    // samples of the counter. The line end belongs to the text because FastWriter adds one.
    EXPECT_EQ(R"({"latency":2,"speed":125000,"status":"normal"})"
              "\n",
              Text(info));
    EXPECT_TRUE(info["speed"].isUInt64());
    EXPECT_TRUE(info["latency"].isUInt());
    // Two samples of the heartbeat interface's counter.
    EXPECT_EQ(1000u + 2 * 125000u,
              ParseText(node().ReadFile(kNetstat))["eth1"]["bytes"].asUInt64());
    // The status query and the latency query.
    EXPECT_EQ("server_data /tmp/.ha_daemon.socket\nserver_data /tmp/.ha_daemon.socket\n",
              DaemonLog());
    EXPECT_TRUE(quelha_test::LogIs(node(), {}));
}

TEST_F(HeartbeatInfoTest, StatusWordsWithoutMeasuring) {
    struct Case {
        const char* what;
        int peer;
        const char* more;
        // A null pointer keeps the daemon state already there, an empty text removes it, and other
        // text replaces it. The rows up to "safe mode" therefore run with the live daemon of
        // SetUp(), and their words come from the node state alone.
        const char* daemon;
        const char* status;
    };
    // Peer states 3 and 4 get as far as the daemon's answer. There only a JSON true counts as
    // alive: the text "true" and the number 1 both give "abnormal".
    const Case cases[] = {
        {"no passive", 2, "", nullptr, "empty"},
        {"peer offline", 1, "", nullptr, "disconnected"},
        {"peer standby", 5, "", nullptr, "disconnected"},
        {"peer stopped", 6, "", nullptr, "disconnected"},
        {"peer unknown", 7, "", nullptr, "disconnected"},
        {"safe mode", 3, R"(, "safemode": true)", nullptr, "disconnected"},
        {"no daemon", 4, "", "", "abnormal"},
        {"peer not alive", 3, "", R"({"isRemoteAlive": false, "heartbeatLatency": 0.1})",
         "abnormal"},
        {"alive as a text", 3, "", R"({"isRemoteAlive": "true", "heartbeatLatency": 0.1})",
         "abnormal"},
        {"alive as a number", 3, "", R"({"isRemoteAlive": 1, "heartbeatLatency": 0.1})",
         "abnormal"},
        {"no alive member", 3, "", R"({"heartbeatLatency": 0.1})", "abnormal"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Peer(c.peer, c.more);
        // The null check has to come first, since the first character is read right after it.
        if (c.daemon != nullptr && c.daemon[0] == '\0') {
            node().Remove(kDaemonState);
        } else if (c.daemon != nullptr) {
            Daemon(c.daemon);
        }
        // The counter goes back to 1000 for each row, so that a single sample taken by mistake
        // would show as 126000 in the check below.
        node().WriteFile(kNetstat, R"({"eth1": {"bytes": 1000, "per_read": 125000}})");
        node().Remove(kDaemonLog);
        const Json::Value expected = ParseText(std::string(R"({"status": ")") + c.status + "\"}");
        // Comparing the whole document also proves that it has no speed or latency member.
        EXPECT_EQ(expected, HeartbeatInfo::getInfo());
        EXPECT_EQ(c.status, HeartbeatInfo::GetHeartbeatStatus());
        // Nothing is measured for a link that is not normal.
        EXPECT_EQ(1000u, ParseText(node().ReadFile(kNetstat))["eth1"]["bytes"].asUInt64());
    }
    // Only the daemon decides among the online states: an offline peer asks it nothing.
    Peer(1);
    // The last row left a daemon state in place, so an empty log here means that the daemon was
    // not asked, not that there was none.
    node().Remove(kDaemonLog);
    HeartbeatInfo::getInfo();
    EXPECT_EQ("", DaemonLog());
}

// The daemon says here that the peer is not alive, yet the word is "normal": the upgrade flag
// overrides that answer. The latency still comes from the daemon, 0.010 times 1000 being 10.
TEST_F(HeartbeatInfoTest, UpgradeCountsAsNormalAndIsMeasured) {
    Peer(3, R"(, "upgrading": true)");
    Daemon(R"({"isRemoteAlive": false, "heartbeatLatency": 0.010})");
    EXPECT_EQ(R"({"latency":10,"speed":125000,"status":"normal"})"
              "\n",
              Text(HeartbeatInfo::getInfo()));
    // During an upgrade without a daemon, the latency cannot be had.
    node().Remove(kDaemonState);
    EXPECT_EQ(ParseText(R"({"status": "abnormal"})"), HeartbeatInfo::getInfo());
}

// In these rows the peer is online and the daemon reports it alive, so the word can only turn
// abnormal through a failed measurement. A null daemon or netstat stands for the healthy value,
// which leaves one wrong input per row.
TEST_F(HeartbeatInfoTest, WhatMakesAHealthyLinkAbnormal) {
    struct Case {
        const char* what;
        const char* daemon;
        const char* netstat;
        const char* line;
    };
    // The negative per_read makes the counter fall between the two samples, so no speed can be
    // formed from them.
    const Case cases[] = {
        {"no latency", R"({"isRemoteAlive": true})", nullptr, nullptr},
        {"null latency", R"({"isRemoteAlive": true, "heartbeatLatency": null})", nullptr, nullptr},
        {"negative latency", R"({"isRemoteAlive": true, "heartbeatLatency": -0.002})", nullptr,
         nullptr},
        {"latency as a text", R"({"isRemoteAlive": true, "heartbeatLatency": "0.002"})", nullptr,
         nullptr},
        {"latency beyond the range", R"({"isRemoteAlive": true, "heartbeatLatency": 1e300})",
         nullptr, nullptr},
        {"counter reset", nullptr, R"({"eth1": {"bytes": 900000, "per_read": -900000}})", nullptr},
        {"no counter of the interface", nullptr, R"({"eth0": {"bytes": 1}})",
         "[HA-ERROR] heartbeat_info: Failed to do QLIBNetStatGetSingle()"},
        {"statistics that cannot be opened", nullptr, "[1, 2]",
         "[HA-ERROR] heartbeat_info: Failed to do QLIBNetStatInit()"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Daemon(c.daemon != nullptr ? c.daemon
                                   : R"({"isRemoteAlive": true, "heartbeatLatency": 0.0025})");
        node().WriteFile(kNetstat, c.netstat != nullptr
                                       ? c.netstat
                                       : R"({"eth1": {"bytes": 1000, "per_read": 125000}})");
        node().ClearLog();
        EXPECT_EQ(ParseText(R"({"status": "abnormal"})"), HeartbeatInfo::getInfo());
        if (c.line != nullptr) {
            // One getInfo() call logs the line twice, so the first failed read of the counter does
            // not end the attempts. Rows without a line leave the log unchecked.
            EXPECT_TRUE(quelha_test::LogIs(node(), {c.line, c.line}));
        }
    }
}

TEST_F(HeartbeatInfoTest, LatencyScaledAndTruncated) {
    struct Case {
        const char* latency;
        // The wider signed type holds both -1 and 4294967294, the largest latency expected here.
        long long expected;  // -1: none
    };
    // The largest unsigned value is 4294967295: 4294967.2949 gives 4294967294.9 and is cut to fit,
    // while 4294967.296 gives 4294967296, one too many. The tiny negative number would be cut to
    // 0, so its sign has to be looked at before truncation. JsonCpp would convert true and null to
    // numbers, so the type needs a check of its own.
    const Case cases[] = {
        {"0.0025", 2},
        {"0", 0},
        {"0.0", 0},
        {"1", 1000},
        {"0.0009", 0},
        {"3.9999", 3999},
        {"4294967.2949", 4294967294LL},
        {"4294967.296", -1},
        {"-0.0000001", -1},
        {"true", -1},
        {"[0.1]", -1},
        {"{}", -1},
        {"null", -1},
        {"18446744073709551615", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.latency);
        Daemon(std::string(R"({"isRemoteAlive": true, "heartbeatLatency": )") + c.latency + "}");
        const boost::optional<unsigned> latency = HeartbeatInfo::GetHeartbeatLatency();
        if (c.expected < 0) {
            EXPECT_FALSE(latency);
        } else {
            // This tests that a value is present, not that it differs from zero, so a latency of 0
            // passes. It also ends the test before an empty optional is read.
            ASSERT_TRUE(latency);
            EXPECT_EQ(static_cast<unsigned>(c.expected), *latency);
        }
    }
    node().Remove(kDaemonState);
    EXPECT_FALSE(HeartbeatInfo::GetHeartbeatLatency());
}

TEST(HeartbeatInternalTest, ReadersOfWhatTheDaemonAnswers) {
    // A text and an array have no members to look up, so the readers must check for an object
    // first.
    EXPECT_FALSE(heartbeat_internal::RemoteAliveFrom(Json::Value("isRemoteAlive")));
    EXPECT_FALSE(heartbeat_internal::LatencyFrom(Json::Value(Json::arrayValue)));
    Json::Value data(Json::objectValue);
    // JSON text has no form for infinity or NaN, so only a value built in code can bring them to
    // the reader.
    data["heartbeatLatency"] = std::numeric_limits<double>::infinity();
    EXPECT_FALSE(heartbeat_internal::LatencyFrom(data));
    // Each ordered comparison with NaN is false, so a check that only rejects values below or
    // above a bound would let it through.
    data["heartbeatLatency"] = std::numeric_limits<double>::quiet_NaN();
    EXPECT_FALSE(heartbeat_internal::LatencyFrom(data));
    // An integer is accepted as well as a fraction: 4294967 times 1000 is 4294967000, still within
    // the unsigned range.
    data["heartbeatLatency"] = Json::UInt64(4294967ULL);
    EXPECT_EQ(4294967000u, *heartbeat_internal::LatencyFrom(data));
    EXPECT_EQ(0u, *heartbeat_internal::SpeedFrom(5, 5));
    EXPECT_EQ(18446744073709551615ULL, *heartbeat_internal::SpeedFrom(0, 18446744073709551615ULL));
    // A falling counter has to be caught before subtracting: 5 - 6 would wrap to
    // 18446744073709551615, which is a valid result for the pair above.
    EXPECT_FALSE(heartbeat_internal::SpeedFrom(6, 5));
}

}  // namespace
