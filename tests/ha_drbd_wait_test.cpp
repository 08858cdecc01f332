// The waits on a space's DRBD connection against the DRBD tools' stand-in: the states that end
// each wait, the number of status readings through the time seam, and the failures with their
// log lines.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <chrono>
#include <string>
#include <vector>

#include <json/json.h>

#include <quelha/ha_drbd_wait.h>
#include <quelplatform/hacore.h>
#include <quelplatform/storage.h>

#include "drbd_support.h"
#include "message_support.h"
#include "node_root.h"

namespace {

using QUEL::HA::Lib::DRBD::waitStatus;
using quelha_test::SetDrbdState;
using quelha_test::UpResource;

class DrbdWaitTest : public quelha_test::PeerSendTest {
  protected:
    void SetUp() override {
        PeerSendTest::SetUp();
        // 5 s readings and 1 s sleeps pass at once; the monotonic clock runs as fast.
        setenv("QUELHA_TIME_SCALE", "0.00002", 1);
        quelha_test::InstallDrbdTools(node());
        node().SetNodeField("remote", "status", HA_NODE_STATUS_ONLINE);
        memset(&space_, 0, sizeof(space_));
        strcpy(space_.szPath, "/dev/vg1/volume_1");
        strcpy(space_.szReferencePath, "/share/Volume1");
        space_.spaceType = QUEL_SPACE_TYPE_VOLUME;
    }
    // vg1-volume_1 up with the connection state and roles.
    void SetResource(const char* cstate, const char* role = "Primary",
                     const char* peer = "Secondary", const char* pdsk = "UpToDate") {
        Json::Value state;
        state["resources"]["vg1-volume_1"] = UpResource(3, role, peer, cstate, "UpToDate", pdsk);
        SetDrbdState(node(), state);
    }
    // How many times the status was read ("drbdsetup sh-status").
    size_t StatusReadings() {
        size_t n = 0;
        for (const std::vector<std::string>& call : node().Calls()) {
            n += call.size() >= 2 && call[0] == quelha_test::kDrbdsetup && call[1] == "sh-status";
        }
        return n;
    }
    std::vector<std::string> Errors(const char* unit) { return Logged("ERROR", unit); }
    SPACE_INFO space_;
};

struct StateCase {
    const char* cstate;
    const char* wanted;  // null: any working link
    bool reached;
};

// A reached state ends the wait at the first reading; any other runs to the time-out.
TEST_F(DrbdWaitTest, StatesThatEndTheWait) {
    const std::vector<StateCase> cases = {
        {"Connected", nullptr, true},           {"SyncSource", nullptr, true},
        {"SyncTarget", nullptr, true},          {"PausedSyncS", nullptr, true},
        {"PausedSyncT", nullptr, true},         {"WFConnection", nullptr, false},
        {"StandAlone", nullptr, false},         {"Connected", "Connected", true},
        {"SyncSource", "Connected", false},     {"SyncSource", "SyncSource", true},
        {"WFConnection", "WFConnection", true},
    };
    for (const StateCase& c : cases) {
        SCOPED_TRACE(std::string(c.cstate) + " wanted " + (c.wanted ? c.wanted : "(none)"));
        node().ClearLog();
        node().Remove("/.platform/calls.log");
        SetResource(c.cstate);
        EXPECT_EQ(waitStatus(&space_, c.wanted, std::chrono::seconds(30)), c.reached);
        if (c.reached) {
            EXPECT_EQ(StatusReadings(), 1u);
            EXPECT_TRUE(Errors("drbd").empty());
        } else {
            // Six readings at most: one every 5 s within 30 s of the monotonic clock.
            EXPECT_GE(StatusReadings(), 1u);
            EXPECT_LE(StatusReadings(), 6u);
            EXPECT_EQ(Errors("drbd"),
                      std::vector<std::string>{"Timed out on checking DRBD connection"});
        }
    }
}

// The first reading comes after the first sleep even with no time at all; a time-out of 0 reads
// once.
TEST_F(DrbdWaitTest, ZeroTimeOutReadsOnce) {
    SetResource("WFConnection");
    EXPECT_FALSE(waitStatus(&space_, nullptr, std::chrono::seconds(0)));
    EXPECT_EQ(StatusReadings(), 1u);
    SetResource("Connected");
    EXPECT_TRUE(waitStatus(&space_, "Connected", std::chrono::seconds(0)));
}

TEST_F(DrbdWaitTest, WaitStatusFailures) {
    EXPECT_FALSE(waitStatus(nullptr, nullptr, std::chrono::seconds(30)));
    EXPECT_EQ(Errors("drbd"), std::vector<std::string>{strerror(EINVAL)});

    node().ClearLog();
    SPACE_INFO bad = space_;
    strcpy(bad.szPath, "vg1/volume_1");
    EXPECT_FALSE(waitStatus(&bad, nullptr, std::chrono::seconds(30)));
    EXPECT_EQ(Errors("drbd"), std::vector<std::string>{
                                  "Failed to get DRBD resource from invalid path: vg1/volume_1"});
    EXPECT_EQ(StatusReadings(), 0u);

    // A resource that is not up has no status: the first reading ends the wait.
    node().ClearLog();
    SetDrbdState(node(), Json::Value(Json::objectValue));
    EXPECT_FALSE(waitStatus(&space_, nullptr, std::chrono::seconds(30)));
    const std::vector<std::string> errors = Errors("drbd");
    ASSERT_FALSE(errors.empty());
    EXPECT_EQ(errors.back(), "Failed to get status of DRBD resource vg1-volume_1");
}

TEST_F(DrbdWaitTest, WaitStatusGivesZeroOrMinusOne) {
    SetResource("Connected");
    EXPECT_EQ(QUELDrbdWaitStatus(&space_, "Connected"), 0);
    EXPECT_EQ(QUELDrbdWaitStatus(&space_, nullptr), 0);
    EXPECT_EQ(QUELDrbdWaitStatus(&space_, "SyncTarget"), -1);
    EXPECT_EQ(QUELDrbdWaitStatus(nullptr, nullptr), -1);
}

struct ConnectCase {
    const char* name;
    const char* cstate;
    const char* peer;
    const char* pdsk;
    int expected;
    size_t readings;
};

// Brief states 1 (healthy) and 3 (synchronising) end the wait at once; any other is read 60
// times, 1 s apart, before the time-out.
TEST_F(DrbdWaitTest, WaitConnectReadsUpTo60Times) {
    const std::vector<ConnectCase> cases = {
        {"healthy", "Connected", "Secondary", "UpToDate", 0, 1},
        {"synchronising", "SyncSource", "Secondary", "Inconsistent", 0, 1},
        {"waiting for the peer", "WFConnection", "Unknown", "DUnknown", -1, 60},
        {"connected, peer outdated", "Connected", "Secondary", "Outdated", -1, 60},
    };
    for (const ConnectCase& c : cases) {
        SCOPED_TRACE(c.name);
        node().ClearLog();
        node().Remove("/.platform/calls.log");
        SetResource(c.cstate, "Primary", c.peer, c.pdsk);
        EXPECT_EQ(QUELHADrbdWaitConnect(&space_), c.expected);
        EXPECT_EQ(StatusReadings(), c.readings);
        EXPECT_EQ(Logged("NOTICE", "ha_drbd").front(), "QUELHADrbdWaitConnect");
        if (c.expected == -1) {
            EXPECT_EQ(Errors("ha_drbd"),
                      std::vector<std::string>{
                          "Timed out on waiting connection for DRBD resource vg1-volume_1"});
        } else {
            EXPECT_TRUE(Errors("ha_drbd").empty());
        }
    }
}

TEST_F(DrbdWaitTest, WaitConnectShortCuts) {
    SetResource("WFConnection", "Primary", "Unknown", "DUnknown");
    // An empty passive: nothing to wait for.
    node().SetNodeField("remote", "status", HA_NODE_STATUS_EMPTY);
    EXPECT_EQ(QUELHADrbdWaitConnect(&space_), -1);
    EXPECT_EQ(
        Logged("NOTICE", "ha_drbd"),
        (std::vector<std::string>{"QUELHADrbdWaitConnect", "Remote does not exist, skip waiting"}));
    EXPECT_EQ(StatusReadings(), 0u);

    // A pool has no resource.
    node().ClearLog();
    node().SetNodeField("remote", "status", HA_NODE_STATUS_ONLINE);
    SPACE_INFO pool = space_;
    strcpy(pool.szPath, "/dev/vg1");
    pool.spaceType = QUEL_SPACE_TYPE_POOL;
    EXPECT_EQ(QUELHADrbdWaitConnect(&pool), 0);
    EXPECT_EQ(StatusReadings(), 0u);

    node().ClearLog();
    EXPECT_EQ(QUELHADrbdWaitConnect(nullptr), -1);
    EXPECT_EQ(Errors("ha_drbd"), std::vector<std::string>{strerror(EINVAL)});

    node().ClearLog();
    SPACE_INFO bad = space_;
    strcpy(bad.szPath, "/dev/../volume_1");
    EXPECT_EQ(QUELHADrbdWaitConnect(&bad), -1);
    EXPECT_EQ(Errors("ha_drbd"),
              std::vector<std::string>{
                  "Failed to get DRBD resource from invalid path: /dev/../volume_1"});

    // A status that cannot be read ends the wait at the first reading.
    node().ClearLog();
    SetDrbdState(node(), Json::Value(Json::objectValue));
    EXPECT_EQ(QUELHADrbdWaitConnect(&space_), -1);
    const std::vector<std::string> errors = Errors("ha_drbd");
    ASSERT_FALSE(errors.empty());
    EXPECT_EQ(errors.back(), "Failed to get status of DRBD resource vg1-volume_1");
    EXPECT_EQ(StatusReadings(), 0u);
}

}  // namespace
