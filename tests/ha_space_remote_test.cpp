// The construct driver of the active node against a peer root that nobody answers from, or a
// stand-in peer that records one answer when the type request arrives: the decisions that end a
// run before the request, the exact number of readings before a time-out, a construct type
// without a limit that waits until the peer goes, and the answers that end the wait.
#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include <quelha/ha_dc_status.h>
#include <quelha/ha_drbd.h>
#include <quelha/ha_space_dc.h>
#include <quelha/ha_space_msg.h>
#include <quelha/ha_space_remote.h>
#include <quelplatform/hacore.h>
#include <quelplatform/quelenv.h>

#include "lock_holder.h"
#include "message_support.h"
#include "node_root.h"

namespace {

using quelha_test::PeerSendTest;

const char kEmptyStorage[] = "{\"disks\": {}, \"raids\": {}, \"pools\": {}, \"spaces\": {}}";

class ConstructRemoteTest : public PeerSendTest {
  protected:
    void SetUp() override {
        PeerSendTest::SetUp();
        logUnit = "ha_space";
        // The driver's waits (5 s readings up to an hour, the lock's hour, the integrity check's
        // hour) pass in a fraction of a second.
        setenv("QUELHA_TIME_SCALE", "0.00002", 1);
        AddPeer();
        node().MakeDir("/tmp/ha");
        node().MakeDir(HA_DRBD_RESOURCE_DIR);
        node().WriteFile("/.platform/storage.json", kEmptyStorage);
        SetPeerStatus(HA_NODE_STATUS_ONLINE);
    }
    void SetPeerStatus(int status) { node().SetNodeField("remote", "status", status); }
    void SetActive(bool active) {
        Json::Value state = node().NodeState();
        state["active"] = active;
        node().SetNodeState(state);
    }
    size_t Readings() {
        size_t n = 0;
        for (const std::string& text : Logged("NOTICE", "ha_space")) {
            n += text.compare(0, 21, "waiting construct... ") == 0 ? 1 : 0;
        }
        return n;
    }
};

struct DecisionCase {
    const char* name;
    std::function<void()> prepare;
    unsigned expected;
    const char* level;
    const char* text;
    bool typeRequestSent;
};

// Every way a run ends before or at the type request, and the results it gives. A run that sends
// the type request and hears nothing ends at the time-out with the first step.
TEST_F(ConstructRemoteTest, RequestDecisionTable) {
    const std::vector<DecisionCase> cases = {
        {"peer offline", [this] { SetPeerStatus(1); }, 0x80cu, "NOTICE", "Passive is not online",
         false},
        {"active and rebooting",
         [this] {
             SetActive(true);
             node().WriteFile(HA_ACTIVE_REBOOTING_FLAG_FILE, "");
         },
         0x80cu, "NOTICE", "Failed to constucting remtoe space when remote is rebooting", false},
        {"rebooting flag on a node that is not active",
         [this] {
             SetActive(false);
             node().WriteFile(HA_ACTIVE_REBOOTING_FLAG_FILE, "");
         },
         1u, "NOTICE", "wait construct remote timeout....", true},
        {"spaces cannot be listed",
         [this] { node().WriteFile("/.platform/storage.json", "{broken"); }, 0x803u, "ERROR",
         "Failed to enumerate space", false},
        {"type request cannot be sent", [this] { node().Remove("/.platform/hacore.conf"); }, 0x804u,
         "ERROR", "Failed to send ais msg", false},
    };
    for (const DecisionCase& c : cases) {
        SCOPED_TRACE(c.name);
        node().ClearLog();
        peer().Remove("/.platform/inbox");
        peer().MakeDir("/.platform/inbox");
        node().Remove(HA_ACTIVE_REBOOTING_FLAG_FILE);
        node().WriteFile("/.platform/storage.json", kEmptyStorage);
        node().SetPeer(peer());
        SetActive(true);
        SetPeerStatus(HA_NODE_STATUS_ONLINE);
        c.prepare();

        EXPECT_EQ(QUELHAConstructRemote(nullptr, HA_DC_CONSTRUCT_FILTER, 1), c.expected);
        EXPECT_TRUE(LoggedText(c.level, c.text));
        const std::vector<std::string> tags = SentTags();
        bool typeSent = false;
        for (const std::string& tag : tags) {
            typeSent = typeSent || tag == "TYPE REQ";
        }
        EXPECT_EQ(typeSent, c.typeRequestSent);
        // The run began with its start and the lock is free again.
        EXPECT_TRUE(LoggedText("NOTICE", "QUELHAConstructRemote"));
        FILE* handle = nullptr;
        EXPECT_EQ(HAResourceLock(&handle, HA_LOCK_RESOURCE, 0), 0);
        HAResourceUnlock(&handle);
    }
}

// The partition, DRBD and space files are written before anything is sent, and the previous
// exchange's type and received copies are gone.
TEST_F(ConstructRemoteTest, StartClearsThePreviousExchangeAndWritesTheFiles) {
    const std::vector<std::string> copies = {
        "/tmp/ha//ha_dc_partition.conf.remote", "/tmp/ha//ha_dc_drbd.conf.remote",
        "/tmp/ha//ha_dc_space.conf.remote", "/tmp/ha//ha_dc_adddisk.conf.remote"};
    for (const std::string& copy : copies) {
        node().WriteFile(copy, "old\n");
    }
    node().WriteFile(HA_SPACE_DC_TYPE_FILE, "constructType=7\n");
    SetPeerStatus(1);
    EXPECT_EQ(QUELHAConstructRemote(nullptr, HA_DC_CONSTRUCT_BINDING, 0), 0x80cu);
    EXPECT_TRUE(LoggedText("NOTICE", "HA binding without any space!"));
    for (const std::string& copy : copies) {
        EXPECT_FALSE(node().Exists(copy)) << copy;
    }
    EXPECT_FALSE(node().Exists(HA_SPACE_DC_TYPE_FILE));
    EXPECT_TRUE(node().Exists("/tmp/ha//ha_dc_partition.conf"));
    EXPECT_TRUE(node().Exists("/tmp/ha//ha_dc_drbd.conf"));
    EXPECT_TRUE(node().Exists("/tmp/ha//ha_dc_space.conf"));
    EXPECT_EQ(HASpaceDcStatusGet(), 1u);
    EXPECT_TRUE(SentTags().empty());
}

// Another process holds lock 0 for the whole wait: nothing is reset, sent or checked.
TEST_F(ConstructRemoteTest, RefusedLockLeavesEverythingUntouched) {
    HADcStatusSet(HA_DC_TYPE_SPACE, 13u);
    node().WriteFile(HA_SPACE_DC_TYPE_FILE, "constructType=1\n");
    quelha_test::LockHolder holder;
    ASSERT_TRUE(holder.held());

    EXPECT_EQ(QUELHAConstructRemote(nullptr, HA_DC_CONSTRUCT_FILTER, 1), 0x811u);
    EXPECT_EQ(Logged("ERROR", "ha_space"),
              std::vector<std::string>{"Failed to lock for constucting remote: 5"});
    EXPECT_EQ(HADcStatusGet(HA_DC_TYPE_SPACE), 13u);
    EXPECT_EQ(node().ReadFile(HA_SPACE_DC_TYPE_FILE), "constructType=1\n");
    EXPECT_TRUE(SentTags().empty());
    EXPECT_FALSE(node().Exists("/tmp/ha//ha_dc_partition.conf"));
}

// Without an answer every construct type with a limit reads the status 722 times and returns the
// step read last; the time-out is not recorded. The post-check still asks the peer.
TEST_F(ConstructRemoteTest, LostAnswerEndsAtTheTimeOutWithTheLastStep) {
    for (unsigned type : {0u, 1u, 3u, 4u, 5u}) {
        SCOPED_TRACE(type);
        node().ClearLog();
        peer().Remove("/.platform/inbox");
        peer().MakeDir("/.platform/inbox");
        EXPECT_EQ(QUELHAConstructRemote(nullptr, type, 1), 1u);
        EXPECT_EQ(Readings(), 722u);
        EXPECT_TRUE(LoggedText("NOTICE", "wait construct remote timeout...."));
        EXPECT_EQ(HASpaceDcStatusGet(), 1u);
        EXPECT_EQ(node().ReadFile(HA_SPACE_DC_TYPE_FILE),
                  "constructType=" + std::to_string(type) + "\n");
        const std::vector<std::string> tags = SentTags();
        ASSERT_EQ(tags.size(), 2u);
        EXPECT_EQ(tags[0], "TYPE REQ");
        EXPECT_EQ(tags[1], "SPCITREQ");
    }
}

// A stand-in for the peer's side: waits for the type request in the peer's inbox (a real wait on
// a file, no time limit taken from the clock), then runs the action. Returns its process.
pid_t OnTypeRequest(ConstructRemoteTest* test, const std::function<void()>& action,
                    const std::function<std::vector<std::string>()>& tags) {
    (void)test;
    fflush(nullptr);
    pid_t child = fork();
    if (child == 0) {
        for (;;) {
            bool seen = false;
            for (const std::string& tag : tags()) {
                seen = seen || tag == "TYPE REQ";
            }
            if (seen) {
                break;
            }
            usleep(1000);
        }
        action();
        _exit(0);
    }
    return child;
}

// Construct type 7 has no limit: the wait goes on past 722 readings until the peer goes.
TEST_F(ConstructRemoteTest, TypeWithoutLimitWaitsUntilThePeerGoes) {
    fflush(nullptr);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The peer goes once the driver has read the status more often than a limit would allow.
        while (Readings() < 800) {
            usleep(1000);
        }
        SetPeerStatus(1);
        _exit(0);
    }
    EXPECT_EQ(QUELHAConstructRemote(nullptr, HA_DC_CONSTRUCT_ADD_DISK, 1), 0x80cu);
    // A run that ended early leaves the watcher waiting.
    kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_GE(Readings(), 800u);
    EXPECT_FALSE(LoggedText("NOTICE", "wait construct remote timeout...."));
    EXPECT_TRUE(LoggedText("NOTICE", "Passive is not online"));
}

// The answer recorded on this node ends the wait at the next reading with its value.
TEST_F(ConstructRemoteTest, RecordedAnswerEndsTheWait) {
    struct AnswerCase {
        unsigned recorded;
        unsigned expected;
    };
    for (const AnswerCase& c :
         {AnswerCase{22u, 22u}, AnswerCase{0x807u, 0x807u}, AnswerCase{0x801u, 0x801u}}) {
        SCOPED_TRACE(c.recorded);
        node().ClearLog();
        peer().Remove("/.platform/inbox");
        peer().MakeDir("/.platform/inbox");
        const unsigned recorded = c.recorded;
        pid_t child = OnTypeRequest(
            this, [recorded] { HADcStatusSet(HA_DC_TYPE_SPACE, recorded); },
            [this] { return SentTags(); });
        ASSERT_GE(child, 0);
        EXPECT_EQ(QUELHAConstructRemote(nullptr, HA_DC_CONSTRUCT_CREATE, 1), c.expected);
        kill(child, SIGKILL);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_LT(Readings(), 722u);
        EXPECT_FALSE(LoggedText("NOTICE", "wait construct remote timeout...."));
    }
}

}  // namespace
