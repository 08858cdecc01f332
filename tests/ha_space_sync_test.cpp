// The passive's sync check, the passive-crash constraint, the scrubbing requests and their
// handling, and the storage housekeeping. The node's role and status reads are counted on their
// way to the platform (and a test may script what they answer), so that the waits show their
// exact number of passes.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <json/json.h>

#include <quelha/ha_flashcache.h>
#include <quelha/ha_flashcache_msg.h>
#include <quelha/ha_space_handle.h>
#include <quelha/ha_space_sync.h>
#include <quelplatform/hacore.h>
#include <quelplatform/quelenv.h>
#include <quelplatform/storage.h>

#include "log_support.h"
#include "message_support.h"
#include "node_root.h"
#include "storage_journal.h"

namespace {

using NodeQuery = int (*)(int);

// Reads of HANodeRoleTypeGet and HANodeStatusGet by node type (1 this node, 2 the peer).
int gRoleReads[3];
// Three places let the node types 1 and 2 serve as indexes directly.
int gStatusReads[3];
// When set, what a read answers instead of the platform: called with the node type and the
// number of the read (from 1).
std::function<int(int, int)> gRoleAnswer;
std::function<int(int, int)> gStatusAnswer;

// Counts one read and returns its number, so the first read is 1. A node type outside 0 to 2 is
// not counted and gives 0, which keeps an odd argument from writing past the array.
int Count(int* reads, int nodeType) {
    return nodeType >= 0 && nodeType < 3 ? ++reads[nodeType] : 0;
}

}  // namespace

// This definition in the test program takes the place of the platform's function of the same name,
// so the reads made by the code under test pass through here before they reach the platform.
extern "C" int HANodeRoleTypeGet(int nodeType) {
    // RTLD_NEXT skips this definition and finds the following one in the search order. A plain
    // lookup could return this function itself and recurse without end. The lookup is done once,
    // at the first call.
    static NodeQuery real = reinterpret_cast<NodeQuery>(dlsym(RTLD_NEXT, "HANodeRoleTypeGet"));
    // Counting comes before the script is asked, so scripted reads are counted too and the script
    // learns which read it answers.
    const int read = Count(gRoleReads, nodeType);
    if (gRoleAnswer) {
        return gRoleAnswer(nodeType, read);
    }
    return real != nullptr ? real(nodeType) : -1;
}

// Works as the role read above does, with counters and a script of its own. The waits of the sync
// check read the peer's status once per pass, which is why this count tells how many passes a wait
// made.
extern "C" int HANodeStatusGet(int nodeType) {
    static NodeQuery real = reinterpret_cast<NodeQuery>(dlsym(RTLD_NEXT, "HANodeStatusGet"));
    const int read = Count(gStatusReads, nodeType);
    if (gStatusAnswer) {
        return gStatusAnswer(nodeType, read);
    }
    return real != nullptr ? real(nodeType) : -1;
}

namespace {

using quelha_test::Blanks;
using quelha_test::Frame;
using quelha_test::LogIs;
using quelha_test::Put;
using quelha_test::Terminated;

// Both marker paths come from the headers of the code under test, so the tests write their markers
// where the check looks for them.
const char kMarker[] = HA_SPACE_FILTER_DONE_FILE;
const char kCacheMarker[] = HA_FCACHE_FILTER_DONE_FILE;
const char kStorage[] = "/.platform/storage.json";

std::string Write(const Json::Value& value) {
    Json::StreamWriterBuilder builder;
    return Json::writeString(builder, value);
}

// Fixture of a node with a peer. The counters and scripts are globals that outlive a test, so it
// resets them around every test. The fixtures for the passive-crash check, the scrubbing and the
// housekeeping build on it.
class SpaceSyncTest : public quelha_test::PeerSendTest {
  protected:
    void SetUp() override {
        PeerSendTest::SetUp();
        AddPeer();
        node().MakeDir("/tmp/ha");
        // Zeroed after the peer has been added, so that a read made during the setup does not
        // shift the numbers that the tests expect.
        for (int i = 0; i < 3; ++i) {
            gRoleReads[i] = 0;
            gStatusReads[i] = 0;
        }
        gRoleAnswer = nullptr;
        gStatusAnswer = nullptr;
    }
    void TearDown() override {
        // Scripts may hold a pointer to this test's node root. They are dropped before the base
        // fixture is torn down, so that no later read runs one of them.
        gRoleAnswer = nullptr;
        gStatusAnswer = nullptr;
        PeerSendTest::TearDown();
    }
    // A passive node whose peer is the active and online.
    void Passive() {
        // The active flag and the roles are separate fields, and the sync check looks at both: the
        // flag first, then the roles. A passive node needs all of them set to agree.
        node().SetNodeField("active", false);
        node().SetNodeField("local", "role", HA_ROLE_PASSIVE);
        node().SetNodeField("remote", "role", HA_ROLE_ACTIVE);
        node().SetNodeField("remote", "status", HA_NODE_STATUS_ONLINE);
    }
    // The sync check at a time scale that lets its hour-long wait pass in a fraction of a second.
    int CheckIfSync(double* waited = nullptr) {
        setenv("QUELHA_TIME_SCALE", "0.00002", 1);
        // The clock runs in scaled seconds, so both readings must be taken while the small scale
        // is in force. A wait of 3601 seconds takes about 0.07 real seconds (3601 times 0.00002)
        // and still shows as 3601 in the difference.
        const double start = quelenv::MonotonicNow();
        const int result = QUELHACheckIfSync();
        if (waited != nullptr) {
            *waited = quelenv::MonotonicNow() - start;
        }
        // Back to the scale of the fixture, so that whatever the test does after the check does
        // not run at the extreme one.
        setenv("QUELHA_TIME_SCALE", std::to_string(kTimeScale).c_str(), 1);
        return result;
    }
    // The peer's status reads answer the platform, and the read of that number (from 1) writes
    // the space marker with the content first; the read cacheRead (by default the next one; 0
    // never) writes the SSD-cache marker.
    void MarkerAtStatusRead(int read, const std::string& content, int cacheRead = -1) {
        quelha_test::NodeRoot* root = &node();
        // A script replaces the platform's answer, so it has to find the platform's function
        // itself. Calling HANodeStatusGet here would come back through the counting wrapper to
        // this same script and never end.
        static NodeQuery real = reinterpret_cast<NodeQuery>(dlsym(RTLD_NEXT, "HANodeStatusGet"));
        // A negative cacheRead stands for the default: with read 2 the SSD-cache marker comes at
        // read 3. Reads are numbered from 1, so a cacheRead of 0 matches none of them.
        if (cacheRead < 0) {
            cacheRead = read + 1;
        }
        // The marker is written before the status is returned, so a check that looks for it after
        // its status read finds it in the same pass. Reads of this node's own status leave the
        // files alone.
        gStatusAnswer = [root, read, content, cacheRead](int nodeType, int n) {
            if (nodeType == HA_NODE_REMOTE && n == read) {
                root->WriteFile(kMarker, content);
            }
            if (nodeType == HA_NODE_REMOTE && n == cacheRead) {
                root->WriteFile(kCacheMarker, "");
            }
            return real(nodeType);
        };
    }
    // The frames in the peer's inbox, in the order they were sent.
    std::vector<std::string> SentFrames() {
        std::vector<std::string> frames;
        // The names listed are those of the messages alone, without their .meta companions.
        for (const std::string& name : Messages()) {
            frames.push_back(peer().ReadFile("/.platform/inbox/" + name));
        }
        return frames;
    }
};

// ---- The sync check --------------------------------------------------------------------------

TEST_F(SpaceSyncTest, TheSyncCheckRefusesToRunOnTheActive) {
    Passive();
    // The role stays passive and only the flag changes. The flag alone stops the check, before the
    // peer's role has been read even once.
    node().SetNodeField("active", true);
    // This content would count as a success if it were read, so the -1 shows that a leftover
    // marker does not help a node that may not run the check.
    node().WriteFile(kMarker, "result=22\n");
    EXPECT_EQ(-1, CheckIfSync());
    EXPECT_TRUE(LogIs(node(), {"[HA-ERROR] ha_space: Should be used by passive"}));
    EXPECT_TRUE(Messages().empty());
    EXPECT_EQ(0, gRoleReads[HA_NODE_REMOTE]);
    // Every end removes the marker.
    EXPECT_FALSE(node().Exists(kMarker));
}

TEST_F(SpaceSyncTest, RolesThatDoNotSettleAreRead32TimesASecondApart) {
    Passive();
    // With both nodes passive there is no active to sync with, so the check keeps reading the
    // roles in the hope that they settle.
    node().SetNodeField("remote", "role", HA_ROLE_PASSIVE);
    double waited = 0;
    EXPECT_EQ(-1, CheckIfSync(&waited));
    // Thirty-two reads have 31 waits of a second between them.
    EXPECT_GE(waited, 31.0);
    EXPECT_EQ(32, gRoleReads[HA_NODE_REMOTE]);
    EXPECT_EQ(32, gRoleReads[HA_NODE_LOCAL]);
    EXPECT_TRUE(LogIs(node(), {"[HA-ERROR] ha_space: Failed to get role, remote 2, local 2"}));
    EXPECT_TRUE(Messages().empty());
    // The status is asked for only after the roles have settled, so a check that fails here has
    // not come that far and has sent no request.
    EXPECT_EQ(0, gStatusReads[HA_NODE_REMOTE]);
}

TEST_F(SpaceSyncTest, AnActiveRoleOfThisNodeEndsTheRoleReads) {
    struct Case {
        int remote;
        int local;
        int reads;
        std::vector<std::string> log;
    };
    // An active or active-alone role of this node settles the matter at the first read, whatever
    // the peer's role is. Standalone on both sides settles nothing and uses up all 32 reads.
    const Case cases[] = {
        {HA_ROLE_PASSIVE, HA_ROLE_ACTIVE, 1, {"[HA-ERROR] ha_space: Should be used by passive"}},
        {HA_ROLE_NONE, HA_ROLE_ACTIVE_ALONE, 1, {"[HA-ERROR] ha_space: Should be used by passive"}},
        {HA_ROLE_STANDALONE,
         HA_ROLE_STANDALONE,
         32,
         {"[HA-ERROR] ha_space: Failed to get role, remote 3, local 3"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.remote) + " " + std::to_string(c.local));
        // Passive() keeps the active flag off, so the refusal in the first two cases comes from
        // the role that was read and not from the flag.
        Passive();
        node().SetNodeField("remote", "role", c.remote);
        node().SetNodeField("local", "role", c.local);
        node().ClearLog();
        // The fixture clears the counters once per test, so a loop over cases has to start the
        // count again itself.
        gRoleReads[HA_NODE_REMOTE] = 0;
        EXPECT_EQ(-1, CheckIfSync());
        EXPECT_EQ(c.reads, gRoleReads[HA_NODE_REMOTE]);
        EXPECT_TRUE(LogIs(node(), c.log));
        EXPECT_TRUE(Messages().empty());
    }
}

TEST_F(SpaceSyncTest, APeerThatBecomesActiveEndsTheRoleReads) {
    Passive();
    node().SetNodeField("remote", "role", HA_ROLE_PASSIVE);
    // The peer shows itself active at its fifth read; the filter then reports its end at once.
    gRoleAnswer = [](int nodeType, int read) {
        // Reads are numbered per node type, and this node answers passive at every one of its
        // reads. Only the peer's change ends the loop.
        return nodeType == HA_NODE_REMOTE && read >= 5 ? HA_ROLE_ACTIVE : HA_ROLE_PASSIVE;
    };
    // Status read 1 checks that the peer is online and read 2 follows the first second of waiting.
    // The SSD-cache marker comes by default at read 3, so the whole check succeeds.
    MarkerAtStatusRead(2, "result=22\n");
    EXPECT_EQ(0, CheckIfSync());
    EXPECT_EQ(5, gRoleReads[HA_NODE_REMOTE]);
    // Each pass reads both roles, so the two counts stay equal.
    EXPECT_EQ(5, gRoleReads[HA_NODE_LOCAL]);
    EXPECT_TRUE(LogIs(node(), {}));
}

TEST_F(SpaceSyncTest, APeerThatIsNotOnlineIsNoActiveToSyncWith) {
    Passive();
    // The peer's role is still active, so the role reads settle at once and the status alone ends
    // the check, before a request is sent.
    node().SetNodeField("remote", "status", HA_NODE_STATUS_STANDBY);
    EXPECT_EQ(-1, CheckIfSync());
    EXPECT_TRUE(LogIs(node(), {"[HA-ERROR] ha_space: Should be synced with active remote"}));
    EXPECT_TRUE(Messages().empty());
}

TEST_F(SpaceSyncTest, TheFilterRequestGoesOutAndTheMarkersResultDecides) {
    struct Case {
        const char* content;
        int result;
        std::vector<std::string> log;
    };
    const std::string unreadable =
        std::string("[HA-ERROR] ha_space: Failed to read the filter result of ") + kMarker;
    // The first line that starts with exactly "result=" decides, and decimal digits alone may
    // follow up to a line feed, a carriage return with line feed, or the end. A second result line
    // is ignored, so 22 followed by 2063 still succeeds. The number must fit: 4294967318 is 2 to
    // the power 32 plus 22 and would turn into the good result 22 if it were cut to 32 bits.
    const Case cases[] = {
        {"result=22\n", 0, {}},
        {"result=22", 0, {}},
        {"result=22\r\n", 0, {}},
        {"reason=none\nresult=22\n", 0, {}},
        {"result=22\nresult=2063\n", 0, {}},
        {"result=2063\n",
         -1,
         {"[HA-ERROR] ha_space: Failed to filter spaces with remote: 2063 (Failed to check "
          "integrity of space)"}},
        {"result=3\n",
         -1,
         {"[HA-ERROR] ha_space: Failed to filter spaces with remote: 3 (type_res)"}},
        {"", -1, {unreadable}},
        {"result=\n", -1, {unreadable}},
        {"result=22x\n", -1, {unreadable}},
        {"result= 22\n", -1, {unreadable}},
        {"result=-22\n", -1, {unreadable}},
        {"result=4294967318\n", -1, {unreadable}},
        {"Result=22\n", -1, {unreadable}},
        {"xresult=22\n", -1, {unreadable}},
        {"22\n", -1, {unreadable}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.content);
        Passive();
        node().ClearLog();
        // The inbox keeps the messages of earlier rounds, so they are removed with their
        // companions before the frames of this round are compared.
        for (const std::string& name : Messages()) {
            peer().Remove("/.platform/inbox/" + name);
            peer().Remove("/.platform/inbox/" + name + ".meta");
        }
        // MarkerAtStatusRead goes by the number of the read, so without this reset read 2 would
        // have passed already in the second round and no marker would come.
        gStatusReads[HA_NODE_REMOTE] = 0;
        // The marker comes with the peer's status read after the first second's wait; only a
        // filter that ended well is followed by the SSD-cache filter, whose marker comes a
        // second later.
        MarkerAtStatusRead(2, c.content);
        EXPECT_EQ(c.result, CheckIfSync());
        // Read 1 comes before the request and read 2 brings the space marker. Read 3 belongs to
        // the SSD-cache wait, which a failed space filter does not reach.
        EXPECT_EQ(c.result == 0 ? 3 : 2, gStatusReads[HA_NODE_REMOTE]);
        EXPECT_TRUE(LogIs(node(), c.log));
        // Both requests are bare 48-byte frames with a tag and no text. The second tag appears
        // only when the first filter ended well.
        std::vector<std::string> expected = {Frame(48, "SPCFLREQ") + "\n"};
        if (c.result == 0) {
            expected.push_back(Frame(48, "FLAFPREQ") + "\n");
        }
        EXPECT_EQ(SentFrames(), expected);
        // The marker is gone after the check whatever it held, so an unreadable one cannot be
        // taken for the answer to the next check.
        EXPECT_FALSE(node().Exists(kMarker));
    }
}

TEST_F(SpaceSyncTest, TheSsdCacheFilterFollowsTheSpaceFilter) {
    Passive();
    // A marker of an earlier check is no answer to this one.
    node().WriteFile(kCacheMarker, "");
    // The new SSD-cache marker comes at read 5. If the old one were still there, the check would
    // end at read 3, so the count of 5 proves that it was removed before the wait.
    MarkerAtStatusRead(2, "result=22\n", 5);
    EXPECT_EQ(0, CheckIfSync());
    EXPECT_EQ(5, gStatusReads[HA_NODE_REMOTE]);
    EXPECT_TRUE(LogIs(node(), {}));
    EXPECT_EQ(SentFrames(), (std::vector<std::string>{Frame(48, "SPCFLREQ") + "\n",
                                                      Frame(48, "FLAFPREQ") + "\n"}));
    EXPECT_FALSE(node().Exists(kMarker));
}

TEST_F(SpaceSyncTest, AnUnansweredSsdCacheFilterTimesOutOnThe3602ndCheck) {
    Passive();
    // The space filter succeeds at read 2, and with a cacheRead of 0 the SSD-cache marker does not
    // come at all.
    MarkerAtStatusRead(2, "result=22\n", 0);
    double waited = 0;
    EXPECT_EQ(-1, CheckIfSync(&waited));
    // The second wait counts its checks afresh: 3601 more seconds and status reads.
    EXPECT_EQ(2 + 3601, gStatusReads[HA_NODE_REMOTE]);
    // One second passed before the space marker came and 3601 more in the second wait, which makes
    // 3602.
    EXPECT_GE(waited, 3602.0);
    EXPECT_TRUE(LogIs(node(), {"[HA-ERROR] ha_space: Check sync remote ssdspace timeout"}));
    // Both requests went out, so the timeout belongs to the SSD-cache filter and not to the space
    // filter. The log line names it as well.
    EXPECT_EQ(2u, Messages().size());
    EXPECT_FALSE(node().Exists(kMarker));
}

TEST_F(SpaceSyncTest, APeerLostDuringTheSsdCacheWaitEndsIt) {
    Passive();
    quelha_test::NodeRoot* root = &node();
    // Reads 1 to 3 find the peer online. Read 2 brings the space marker, read 3 is the first pass
    // of the SSD-cache wait, and read 4 finds the peer gone. The answers are fixed here, so the
    // status field of the node plays no part.
    gStatusAnswer = [root](int nodeType, int read) {
        if (nodeType == HA_NODE_REMOTE && read == 2) {
            root->WriteFile(kMarker, "result=22\n");
        }
        return nodeType == HA_NODE_REMOTE && read >= 4 ? HA_NODE_STATUS_OFFLINE
                                                       : HA_NODE_STATUS_ONLINE;
    };
    EXPECT_EQ(-1, CheckIfSync());
    EXPECT_EQ(4, gStatusReads[HA_NODE_REMOTE]);
    // A lost peer is logged as a notice, while a timeout is an error. The check returns -1 in both
    // cases.
    EXPECT_TRUE(LogIs(node(), {"[HA-NOTICE] ha_space: Remote is not online"}));
    EXPECT_EQ(2u, Messages().size());
    EXPECT_FALSE(node().Exists(kMarker));
}

TEST_F(SpaceSyncTest, AnSsdCacheRequestThatCannotBeSentEndsTheCheck) {
    Passive();
    quelha_test::NodeRoot* root = &node();
    static NodeQuery real = reinterpret_cast<NodeQuery>(dlsym(RTLD_NEXT, "HANodeStatusGet"));
    gStatusAnswer = [root](int nodeType, int read) {
        // Both changes happen within one read: the space filter ends well in this pass, and the
        // request that follows it straight away finds no peer.
        if (nodeType == HA_NODE_REMOTE && read == 2) {
            root->WriteFile(kMarker, "result=22\n");
            // The peer is named no more: the second request has nowhere to go.
            root->Remove("/.platform/hacore.conf");
        }
        return real(nodeType);
    };
    EXPECT_EQ(-1, CheckIfSync());
    EXPECT_TRUE(LogIs(node(), {"[HA-ERROR] ha_space: Failed to send ais msg"}));
    // The failed request ends the check without a further wait, so there is no third read.
    EXPECT_EQ(2, gStatusReads[HA_NODE_REMOTE]);
    EXPECT_EQ(SentFrames(), std::vector<std::string>{Frame(48, "SPCFLREQ") + "\n"});
    EXPECT_FALSE(node().Exists(kMarker));
}

TEST_F(SpaceSyncTest, AMarkerThatIsNoFileCountsAsAFailedFilter) {
    Passive();
    quelha_test::NodeRoot* root = &node();
    static NodeQuery real = reinterpret_cast<NodeQuery>(dlsym(RTLD_NEXT, "HANodeStatusGet"));
    gStatusAnswer = [root](int nodeType, int n) {
        if (nodeType == HA_NODE_REMOTE && n == 2) {
            // A directory exists under the marker's name but has no content to read. The check
            // ends at once with the same error as for a malformed result and does not wait on
            // until the timeout.
            root->MakeDir(kMarker);
        }
        return real(nodeType);
    };
    EXPECT_EQ(-1, CheckIfSync());
    EXPECT_TRUE(LogIs(node(), {std::string("[HA-ERROR] ha_space: Failed to read the filter "
                                           "result of ") +
                               kMarker}));
}

TEST_F(SpaceSyncTest, AnUnansweredFilterTimesOutOnThe3602ndCheck) {
    Passive();
    double waited = 0;
    EXPECT_EQ(-1, CheckIfSync(&waited));
    // One status read before the request, then one after each of the 3601 seconds' waits.
    EXPECT_EQ(3602, gStatusReads[HA_NODE_REMOTE]);
    // There is one second of waiting before each status read but the first, so 3602 reads take at
    // least 3601 seconds.
    EXPECT_GE(waited, 3601.0);
    EXPECT_TRUE(LogIs(node(), {"[HA-ERROR] ha_space: Check sync remote timeout"}));
    // Exactly one message is in the inbox: the SSD-cache filter is not requested while the space
    // filter has no answer.
    EXPECT_BYTES(SingleMessage(), Frame(48, "SPCFLREQ") + "\n");
}

TEST_F(SpaceSyncTest, APeerLostDuringTheWaitEndsIt) {
    Passive();
    // A marker of an earlier check is no answer to this one: it goes before the request.
    node().WriteFile(kMarker, "result=22\n");
    // The old marker holds a good result, so taking it for an answer would end the wait at read 2.
    // The check goes on to read 4 instead, where the peer is offline.
    gStatusAnswer = [](int nodeType, int read) {
        return nodeType == HA_NODE_REMOTE && read >= 4 ? HA_NODE_STATUS_OFFLINE
                                                       : HA_NODE_STATUS_ONLINE;
    };
    EXPECT_EQ(-1, CheckIfSync());
    EXPECT_EQ(4, gStatusReads[HA_NODE_REMOTE]);
    EXPECT_TRUE(LogIs(node(), {"[HA-NOTICE] ha_space: Remote is not online"}));
    EXPECT_EQ(1u, Messages().size());
    EXPECT_FALSE(node().Exists(kMarker));
}

TEST_F(SpaceSyncTest, ARequestThatCannotBeSentEndsTheCheck) {
    Passive();
    // No peer is named: the message has nowhere to go.
    node().Remove("/.platform/hacore.conf");
    EXPECT_EQ(-1, CheckIfSync());
    EXPECT_TRUE(LogIs(node(), {"[HA-ERROR] ha_space: Failed to send ais msg"}));
    // The one status read is the check that the peer is online, which comes before the request.
    // The failed send then ends the check with no wait at all.
    EXPECT_EQ(1, gStatusReads[HA_NODE_REMOTE]);
}

// ---- The passive-crash constraint -------------------------------------------------------------

class PassiveCrashTest : public SpaceSyncTest {
  protected:
    // Starts from a sound pair without a constraint: an active node whose volume and pool lie on
    // md2, and a peer whose md2 has the same state and the same number of disks. The tests then
    // change one thing at a time.
    void SetUp() override {
        SpaceSyncTest::SetUp();
        node().SetNodeField("active", true);
        node().SetNodeField("ha_status", HA_STATUS_HEALTHY);
        node().SetNodeField("remote", "status", HA_NODE_STATUS_ONLINE);
        // state_ is this node's storage and remoteMd_ is the peer's array state as this node has
        // it on file. Changes to either reach the check only after WriteStorage or WriteRemoteMd.
        state_ = Json::Value(Json::objectValue);
        state_["raids"]["/dev/md2"]["designed_disk_count"] = 2;
        state_["raids"]["/dev/md2"]["status"] = 1;
        Json::Value& volume = state_["spaces"]["/dev/vg1/volume_1"];
        volume["type"] = 1;
        volume["pool_path"] = "/dev/vg1";
        volume["raids"].append("/dev/md2");
        state_["spaces"]["/dev/vg1"]["type"] = 4;
        state_["spaces"]["/dev/vg1"]["raids"].append("/dev/md2");
        WriteStorage();
        // The peer's arrays are keyed by the bare name md2, while this node's storage uses the
        // path /dev/md2. A test that changes both sides must use the right form for each.
        remoteMd_["md2"]["MD_STATUS"] = 1;
        remoteMd_["md2"]["MD_DESIGNED_DISK_COUNT"] = 2;
        WriteRemoteMd();
    }
    void WriteStorage() { node().WriteFile(kStorage, Write(state_)); }
    void WriteRemoteMd() { node().WriteFile("/tmp/ha/info_md.remote", Write(remoteMd_)); }
    // Any answer other than 1 counts as not constrained, a failed query included.
    bool Constrained() {
        return HACrmHasConstraintOnNode(HA_NODE_REMOTE, CRM_CONSTRAINT_SPACE_SYNC) == 1;
    }
    void SetConstraint(bool set) {
        // A failed ASSERT in a helper leaves only the helper. The test is marked as failed but
        // runs on.
        ASSERT_EQ(0,
                  HACrmSetConstraintOnNode(set ? 1 : 0, HA_NODE_REMOTE, CRM_CONSTRAINT_SPACE_SYNC));
    }
    // A healthy SSD cache of the volume on the SSD space md3 (the cache device a block device
    // node of the node root: root only).
    bool AddCache() {
        if (geteuid() != 0) {
            return false;
        }
        state_["raids"]["/dev/md3"]["status"] = 1;
        state_["raids"]["/dev/md3"]["designed_disk_count"] = 1;
        // The cache entry below repeats this uuid, the path and the reference path of the volume.
        // They have to be kept equal, or the entry would describe a cache of some other space.
        state_["spaces"]["/dev/vg1/volume_1"]["uuid"] = "5e4b3a2f";
        state_["spaces"]["/dev/vg1/volume_1"]["reference_path"] = "/dev/vg1/volume_1";
        state_["spaces"]["/dev/md3"]["type"] = 8;
        state_["spaces"]["/dev/md3"]["raids"].append("/dev/md3");
        Json::Value cache;
        cache["ssd_space_path"] = "/dev/md3";
        cache["space_path"] = "/dev/vg1/volume_1";
        cache["space_uuid"] = "5e4b3a2f";
        cache["reference_path"] = "/dev/vg1/volume_1";
        cache["cache_dev"] = "/dev/mapper/cachedev_1";
        state_["flashcaches"].append(cache);
        WriteStorage();
        node().MakeDir("/dev/mapper");
        // mknod fails when the node exists already, so a second call within one test would return
        // false. The tests take false as a reason to skip.
        if (mknod(node().Path("/dev/mapper/cachedev_1").c_str(), S_IFBLK | 0600,
                  makedev(147, 99)) != 0) {
            return false;
        }
        // The peer's cache state is a field of the SSD array's own entry, next to the array's
        // state, and not a list of its own as in this node's storage.
        remoteMd_["md3"]["MD_STATUS"] = 1;
        remoteMd_["md3"]["MD_DESIGNED_DISK_COUNT"] = 1;
        remoteMd_["md3"]["MD_FLASHCACHE_STATUS"] = HA_FCACHE_STATUS_HEALTHY;
        WriteRemoteMd();
        return true;
    }
    Json::Value state_;
    Json::Value remoteMd_;
};

TEST_F(PassiveCrashTest, OnlyTheActiveChecksItsPeer) {
    node().SetNodeField("active", false);
    // The peer is sound, so a check that ran would clear this constraint. That it is still there
    // afterwards shows that the passive changed nothing.
    SetConstraint(true);
    EXPECT_EQ(-1, HACheckPassiveCrash());
    EXPECT_TRUE(Constrained());
    EXPECT_TRUE(LogIs(node(), {}));
}

TEST_F(PassiveCrashTest, NothingIsLookedAtDuringAnUpgradeAnUnbindingOrWithoutAPassive) {
    // A peer copy that is crashed, and a constraint that is not set: untouched all the same.
    remoteMd_["md2"]["MD_STATUS"] = 4;
    WriteRemoteMd();
    // Each case sets up one reason to skip the check. The loop takes back all three before it
    // applies one, so that no reason hides behind another.
    const std::vector<std::function<void()>> cases = {
        [this] { node().SetNodeField("upgrading", true); },
        [this] { node().WriteFile("/var/lib/ha/ha.unbind.processing", ""); },
        [this] { node().SetNodeField("ha_status", HA_STATUS_NO_PASSIVE); },
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(i);
        node().SetNodeField("upgrading", false);
        node().Remove("/var/lib/ha/ha.unbind.processing");
        node().SetNodeField("ha_status", HA_STATUS_HEALTHY);
        cases[i]();
        // Skipping counts as success, unlike the -1 that a passive node gets for calling the
        // check.
        EXPECT_EQ(0, HACheckPassiveCrash());
        EXPECT_FALSE(Constrained());
        EXPECT_EQ(0, gStatusReads[HA_NODE_REMOTE]);
    }
    EXPECT_TRUE(LogIs(node(), {}));
}

TEST_F(PassiveCrashTest, ARunningSpaceOperationMakesTheCheckFail) {
    FILE* held = nullptr;
    ASSERT_EQ(0, HAResourceLock(&held, HA_LOCK_RESOURCE, 0));
    // With a crashed peer copy, a check that got past the lock would set the constraint, so its
    // absence shows that the check stopped at the lock.
    remoteMd_["md2"]["MD_STATUS"] = 4;
    WriteRemoteMd();
    EXPECT_EQ(-1, HACheckPassiveCrash());
    EXPECT_FALSE(Constrained());
    HAResourceUnlock(&held);
    // Once the operation is over the probe takes the lock and gives it back.
    EXPECT_EQ(0, HACheckPassiveCrash());
    EXPECT_TRUE(Constrained());
    ASSERT_EQ(0, HAResourceLock(&held, HA_LOCK_RESOURCE, 0));
    HAResourceUnlock(&held);
}

TEST_F(PassiveCrashTest, ACrashedPeerCopySetsTheConstraintAndASoundOneClearsIt) {
    struct Case {
        const char* what;
        std::function<void(Json::Value&)> change;
    };
    // The first case gives the peer 3 disks where this node has 2. In the second, 5 is the crashed
    // value 4 with 1 added, so the array counts as crashed although the state is not exactly 4. In
    // the last, the file holds a JSON string where an object of arrays is expected, and a set that
    // cannot be read counts as a crash too.
    const Case cases[] = {
        {"laid out for other disks (0x8000)",
         [](Json::Value& md) { md["md2"]["MD_DESIGNED_DISK_COUNT"] = 3; }},
        {"crashed (4)", [](Json::Value& md) { md["md2"]["MD_STATUS"] = 5; }},
        {"missing on the peer", [](Json::Value& md) { md.removeMember("md2"); }},
        {"unreadable set", [](Json::Value& md) { md = Json::Value("not a set"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        node().ClearLog();
        // Built anew each round, because the change of the round before may have removed md2 or
        // replaced the whole object.
        remoteMd_ = Json::Value(Json::objectValue);
        remoteMd_["md2"]["MD_STATUS"] = 1;
        remoteMd_["md2"]["MD_DESIGNED_DISK_COUNT"] = 2;
        c.change(remoteMd_);
        WriteRemoteMd();
        EXPECT_EQ(0, HACheckPassiveCrash());
        EXPECT_TRUE(Constrained());
        // Already set: it stays, and nothing more is said.
        EXPECT_EQ(0, HACheckPassiveCrash());
        EXPECT_TRUE(Constrained());
        // Sound again: cleared.
        remoteMd_ = Json::Value(Json::objectValue);
        remoteMd_["md2"]["MD_STATUS"] = 1;
        remoteMd_["md2"]["MD_DESIGNED_DISK_COUNT"] = 2;
        WriteRemoteMd();
        EXPECT_EQ(0, HACheckPassiveCrash());
        EXPECT_FALSE(Constrained());
        EXPECT_EQ(0, HACheckPassiveCrash());
        // A space without an SSD cache is told so by the SSD-space lookup each time the peer's
        // copy itself is sound.
        const std::string noCache =
            "[HA-ERROR] ha_flashcache: Failed to get SSD Space by space path [/dev/vg1/volume_1]";
        std::vector<std::string> log;
        // The comparison goes through std::string so that it compares the characters. Two plain
        // character pointers would be compared by address.
        if (c.what == std::string("unreadable set")) {
            // The file is read again by each of the two checks on the crashed copy, so its error
            // appears twice, while the constraint is reported once, when it is set.
            log = {"[HA-ERROR] cib_md_info: Failed to read MD info json: /tmp/ha/info_md.remote",
                   "[HA-NOTICE] ha_space: set remote space sync constraint",
                   "[HA-ERROR] cib_md_info: Failed to read MD info json: /tmp/ha/info_md.remote"};
        } else {
            log = {"[HA-NOTICE] ha_space: set remote space sync constraint"};
        }
        // The two checks on the sound copy add one lookup line each. The first comes before the
        // unset line because the constraint changes only after the spaces have been judged. The
        // pool gets no such line.
        log.insert(log.end(),
                   {noCache, "[HA-NOTICE] ha_space: unset remote space sync constraint", noCache});
        EXPECT_TRUE(LogIs(node(), log));
    }
}

TEST_F(PassiveCrashTest, APeerThatIsNotOnlineCountsAsCrashed) {
    // The peer's array state on file is still sound, so the offline status alone brings the
    // constraint.
    node().SetNodeField("remote", "status", HA_NODE_STATUS_OFFLINE);
    EXPECT_EQ(0, HACheckPassiveCrash());
    EXPECT_TRUE(Constrained());
}

TEST_F(PassiveCrashTest, WithoutSpacesTheConstraintIsCleared) {
    SetConstraint(true);
    // Storage that is readable but lists no space leaves nothing that the peer could have lost, so
    // the constraint set above is taken away.
    node().WriteFile(kStorage, "{}");
    EXPECT_EQ(0, HACheckPassiveCrash());
    EXPECT_FALSE(Constrained());
    EXPECT_TRUE(LogIs(node(), {"[HA-NOTICE] ha_space: unset remote space sync constraint"}));
}

TEST_F(PassiveCrashTest, SpacesThatCannotBeEnumeratedFailTheCheck) {
    SetConstraint(true);
    // The type is a word where a number is expected, so the spaces cannot be read. This is kept
    // apart from having no spaces: the check fails and leaves the constraint as it was.
    node().WriteFile(kStorage, "{\"spaces\": {\"/dev/vg1/volume_1\": {\"type\": \"one\"}}}");
    EXPECT_EQ(-1, HACheckPassiveCrash());
    EXPECT_TRUE(Constrained());
    EXPECT_TRUE(LogIs(node(), {"[HA-ERROR] ha_space: Failed to get space info"}));
}

TEST_F(PassiveCrashTest, ThePeersSsdCacheOfASpaceIsJudgedToo) {
    if (!AddCache()) {
        GTEST_SKIP() << "the cache device needs a block device node (root)";
    }
    struct Case {
        const char* what;
        std::function<void(Json::Value&)> change;
        bool crashed;
    };
    // A cache state that is missing on the peer counts as crashed, just as an unreadable array set
    // does. The last case is a comparison: 6 is bad because this node's own cache is healthy.
    const Case cases[] = {
        {"healthy on both", [](Json::Value&) {}, false},
        {"the peer's SSD space crashed", [](Json::Value& md) { md["md3"]["MD_STATUS"] = 4; }, true},
        {"no cache state of the peer",
         [](Json::Value& md) { md["md3"].removeMember("MD_FLASHCACHE_STATUS"); }, true},
        {"the peer's cache degraded while this node's is healthy",
         [](Json::Value& md) { md["md3"]["MD_FLASHCACHE_STATUS"] = 6; }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetConstraint(false);
        // The change is made on a copy, so the healthy remoteMd_ remains the starting point of the
        // next case.
        Json::Value md = remoteMd_;
        c.change(md);
        node().WriteFile("/tmp/ha/info_md.remote", Write(md));
        EXPECT_EQ(0, HACheckPassiveCrash());
        EXPECT_EQ(c.crashed, Constrained());
    }
    // This node's cache is degraded: a degraded cache of the peer is no worse.
    state_["raids"]["/dev/md3"]["status"] = QUEL_RAID_STATUS_DEGRADED;
    WriteStorage();
    Json::Value md = remoteMd_;
    md["md3"]["MD_FLASHCACHE_STATUS"] = 6;
    node().WriteFile("/tmp/ha/info_md.remote", Write(md));
    SetConstraint(false);
    EXPECT_EQ(0, HACheckPassiveCrash());
    EXPECT_FALSE(Constrained());
}

// ---- Scrubbing requests -----------------------------------------------------------------------

std::string ScrubbingFrame(const std::string& tag, const std::string& type,
                           const std::string& path) {
    // The frame has 56 bytes: the tag in bytes 0 to 7, the type as 16 hexadecimal digits in bytes
    // 8 to 23, and the path with its terminator from byte 24 on. Blanks fill what is left after
    // the terminator.
    std::string frame = Blanks(HA_SCRUBBING_FRAME_SIZE);
    Put(frame, 0, tag);
    Put(frame, 8, type);
    Put(frame, 24, Terminated(path));
    return frame;
}

TEST_F(SpaceSyncTest, ScrubbingRequestsGoOutByteForByte) {
    struct Case {
        unsigned type;
        const char* path;
        int operation;
        std::string frame;
    };
    // Nine characters of prefix and 22 more make 31, the longest path that fits with its
    // terminator.
    const std::string longest = "/dev/vg1/" + quelha_test::LongText(22);
    // The operation picks the tag, and the type is padded with zeros to 16 digits. 0xfedcba98 has
    // its top bit set and still goes out as 00000000fedcba98, so it is widened as an unsigned
    // number and not with leading f digits.
    const Case cases[] = {
        {1, "/dev/vg1/volume_1", HA_SCRUBBING_START,
         ScrubbingFrame("SCRUBDO ", "0000000000000001", "/dev/vg1/volume_1")},
        {2, "/dev/vg1/iscsi_2", HA_SCRUBBING_CANCEL,
         ScrubbingFrame("SCRUBCNL", "0000000000000002", "/dev/vg1/iscsi_2")},
        {4, "/dev/vg1", HA_SCRUBBING_PAUSE,
         ScrubbingFrame("SCRUBPAU", "0000000000000004", "/dev/vg1")},
        {0xfedcba98u, "", HA_SCRUBBING_START, ScrubbingFrame("SCRUBDO ", "00000000fedcba98", "")},
        // 31 characters fill bytes 24 to 54; the terminator lands in byte 55.
        {1, longest.c_str(), HA_SCRUBBING_START,
         ScrubbingFrame("SCRUBDO ", "0000000000000001", longest)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        for (const std::string& name : Messages()) {
            peer().Remove("/.platform/inbox/" + name);
            peer().Remove("/.platform/inbox/" + name + ".meta");
        }
        ASSERT_EQ(0, HADataScrubbingReq(c.type, c.path, c.operation));
        EXPECT_BYTES(SingleMessage(), c.frame + "\n");
    }
    EXPECT_EQ(31u, longest.size());
    EXPECT_EQ('\0', cases[4].frame[55]);
    EXPECT_EQ(longest.back(), cases[4].frame[54]);
    EXPECT_TRUE(LogIs(node(), {}));
}

TEST_F(SpaceSyncTest, BadScrubbingRequestsAreRefusedBeforeAnythingIsSent) {
    // One character more than the longest path that fits: 9 and 23 make 32, which would leave no
    // byte for the terminator.
    const std::string tooLong = "/dev/vg1/" + quelha_test::LongText(23);
    struct Case {
        const char* path;
        int operation;
        std::string line;
    };
    // An operation above the range and a null path share one message, while a negative operation
    // has its own. The line for a path that is too long shows its first 31 characters.
    const Case cases[] = {
        {"/dev/vg1/volume_1", 3, "[HA-ERROR] ha_space: Invalid argument"},
        {nullptr, 0, "[HA-ERROR] ha_space: Invalid argument"},
        {"/dev/vg1/volume_1", -1, "[HA-ERROR] ha_space: Unknown operation"},
        // A path of 32 characters would be cut to another space's name: refused, never cut.
        {tooLong.c_str(), 0,
         "[HA-ERROR] ha_space: Space path too long for the scrubbing request: " +
             tooLong.substr(0, 31) + "..."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        node().ClearLog();
        EXPECT_EQ(-1, HADataScrubbingReq(1, c.path, c.operation));
        EXPECT_TRUE(LogIs(node(), {c.line}));
    }
    EXPECT_TRUE(Messages().empty());
    // The request is now a good one and only the peer is missing, so this failure comes from the
    // sending and not from the argument checks.
    node().Remove("/.platform/hacore.conf");
    node().ClearLog();
    EXPECT_EQ(-1, HADataScrubbingReq(1, "/dev/vg1/volume_1", 0));
    EXPECT_TRUE(LogIs(node(), {"[HA-ERROR] ha_space: Failed to send ais msg"}));
}

// ---- Scrubbing on the passive -----------------------------------------------------------------

class ScrubbingTest : public SpaceSyncTest {
  protected:
    // The pool vg1 and its volume_1 share the arrays md2 and md3. The space /dev/md4 lies on an
    // array of its own, so a test can see whether an operation on the group reaches beyond it.
    void SetUp() override {
        SpaceSyncTest::SetUp();
        state_["raids"]["/dev/md2"]["status"] = 1;
        state_["raids"]["/dev/md3"]["status"] = 1;
        state_["raids"]["/dev/md4"]["status"] = 1;
        Json::Value& pool = state_["spaces"]["/dev/vg1"];
        pool["type"] = 4;
        pool["raids"].append("/dev/md2");
        pool["raids"].append("/dev/md3");
        Json::Value& volume = state_["spaces"]["/dev/vg1/volume_1"];
        volume["type"] = 1;
        volume["pool_path"] = "/dev/vg1";
        volume["raids"].append("/dev/md2");
        volume["raids"].append("/dev/md3");
        state_["spaces"]["/dev/md4"]["type"] = 1;
        state_["spaces"]["/dev/md4"]["raids"].append("/dev/md4");
        Store();
    }
    void Store() { node().WriteFile(kStorage, Write(state_)); }
    // Reads the file again, because the operations change the stored state and not state_, which
    // holds what the test wrote.
    Json::Value Stored() {
        Json::Value value;
        Json::CharReaderBuilder builder;
        std::string errors;
        std::istringstream in(node().ReadFile(kStorage));
        EXPECT_TRUE(Json::parseFromStream(builder, in, &value, &errors));
        return value;
    }
    int SyncStatus(const std::string& raid) {
        // An array without the field reads as 0, since jsoncpp turns a missing value into 0.
        return Stored()["raids"][raid]["sync_status"].asInt();
    }
    bool Paused(const std::string& raid) {
        return Stored()["raids"][raid].get("scrub_paused", false).asBool();
    }
    // The frame is passed without its length, so it must have all 56 bytes.
    static int Operate(const std::string& frame, int operation) {
        return HAOperateDataScrubbing(frame.data(), operation);
    }

    Json::Value state_;
};

TEST_F(ScrubbingTest, AVolumesGroupsScrubPauseGoOnAndStop) {
    // One frame with the start tag serves for all the operations below: the operation argument
    // decides what is done, not the tag in the frame.
    const std::string frame = ScrubbingFrame("SCRUBDO ", "0000000000000001", "/dev/vg1/volume_1");
    // Carrying out a request returns 1 for success and 0 for failure, unlike sending one, which
    // returns 0 and -1.
    EXPECT_EQ(1, Operate(frame, HA_SCRUBBING_START));
    EXPECT_EQ(RAID_SYNC_SCRUB, SyncStatus("/dev/md2"));
    EXPECT_EQ(RAID_SYNC_SCRUB, SyncStatus("/dev/md3"));
    // The array md4 is no part of the volume's group and stays idle.
    EXPECT_EQ(RAID_SYNC_IDLE, SyncStatus("/dev/md4"));
    EXPECT_EQ(1, Operate(frame, HA_SCRUBBING_PAUSE));
    EXPECT_TRUE(Paused("/dev/md2"));
    EXPECT_TRUE(Paused("/dev/md3"));
    // A start goes on with a paused scrubbing.
    EXPECT_EQ(1, Operate(frame, HA_SCRUBBING_START));
    EXPECT_FALSE(Paused("/dev/md2"));
    EXPECT_EQ(1, Operate(frame, HA_SCRUBBING_CANCEL));
    EXPECT_EQ(RAID_SYNC_IDLE, SyncStatus("/dev/md2"));
    EXPECT_EQ(RAID_SYNC_IDLE, SyncStatus("/dev/md3"));
    EXPECT_TRUE(LogIs(node(), {}));
    const std::vector<Json::Value> journal = quelha_test::StorageJournal(node());
    // The four calls are start, pause, start and cancel. A pause and a cancel are the same
    // platform call and differ only in the pause field, 1 in entry 1 and 0 in entry 3. A start
    // hands over both arrays of the group in one call.
    ASSERT_EQ(4u, journal.size());
    EXPECT_EQ("QUELDoDataScrubbing", journal[0]["call"].asString());
    ASSERT_EQ(2u, journal[0]["raids"].size());
    EXPECT_EQ("/dev/md2", journal[0]["raids"][0].asString());
    EXPECT_EQ("/dev/md3", journal[0]["raids"][1].asString());
    EXPECT_EQ("QUELCancelDataScrubbing", journal[1]["call"].asString());
    EXPECT_EQ(1, journal[1]["pause"].asInt());
    EXPECT_EQ(0, journal[3]["pause"].asInt());
}

TEST_F(ScrubbingTest, APoolIsFoundByItsPoolPath) {
    // Type 4 looks for the path among the pools, and the scrubbing then covers the pool's arrays
    // just as it does for a volume on it.
    const std::string frame = ScrubbingFrame("SCRUBDO ", "0000000000000004", "/dev/vg1");
    EXPECT_EQ(1, Operate(frame, HA_SCRUBBING_START));
    EXPECT_EQ(RAID_SYNC_SCRUB, SyncStatus("/dev/md2"));
    EXPECT_EQ(RAID_SYNC_SCRUB, SyncStatus("/dev/md3"));
    // A volume on an array of its own, by its path.
    const std::string volume = ScrubbingFrame("SCRUBDO ", "0000000000000002", "/dev/md4");
    // The frame says type 2 while md4 is stored with type 1, so the path alone finds the space
    // here.
    EXPECT_EQ(1, Operate(volume, HA_SCRUBBING_START));
    EXPECT_EQ(RAID_SYNC_SCRUB, SyncStatus("/dev/md4"));
}

TEST_F(ScrubbingTest, FramesAndOperationsThatCannotBeCarriedOut) {
    const std::string volume = "/dev/vg1/volume_1";
    struct Case {
        std::string frame;
        int operation;
        std::string line;
    };
    std::string noTerminator = ScrubbingFrame("SCRUBDO ", "0000000000000001", "");
    // The 32 characters fill bytes 24 to 55 and overwrite the terminator, so the path has no end
    // within the frame.
    Put(noTerminator, 24, "/dev/vg1/" + quelha_test::LongText(23));
    std::string blankType = ScrubbingFrame("SCRUBDO ", "0000000000000001", volume);
    // Fifteen blanks and a digit still fill the 16 bytes. A number scan that skips leading blanks
    // would read this as 1, but the field has to hold 16 digits.
    Put(blankType, 8, "               1");
    // Operation 3 passes the argument check and fails later because there is nothing to carry out
    // for it, while 4 and -1 are refused at once. A pause fails when no scrubbing is running. The
    // type 0000000100000000 is 2 to the power 32 and does not fit 32 bits, so it is refused and
    // not cut to 0. An empty path is refused as well.
    const Case cases[] = {
        {ScrubbingFrame("SCRUBDO ", "0000000000000003", volume), HA_SCRUBBING_START,
         "[HA-ERROR] ha_space: Failed to find space:  data_type(3), data_path(" + volume + ")"},
        {ScrubbingFrame("SCRUBDO ", "0000000000000001", "/dev/vg1/volume_9"), HA_SCRUBBING_START,
         "[HA-ERROR] ha_space: Failed to search space: /dev/vg1/volume_9"},
        {ScrubbingFrame("SCRUBDO ", "0000000000000004", "/dev/vg9"), HA_SCRUBBING_START,
         "[HA-ERROR] ha_space: Failed to search space: /dev/vg9"},
        {ScrubbingFrame("SCRUBDO ", "0000000000000001", volume), 3,
         "[HA-ERROR] ha_space: Failed to operate data scrubbing(3)"},
        {ScrubbingFrame("SCRUBDO ", "0000000000000001", volume), 4,
         "[HA-ERROR] ha_space: Invalid argument"},
        {ScrubbingFrame("SCRUBDO ", "0000000000000001", volume), -1,
         "[HA-ERROR] ha_space: Invalid argument"},
        {ScrubbingFrame("SCRUBPAU", "0000000000000001", volume), HA_SCRUBBING_PAUSE,
         "[HA-ERROR] ha_space: Failed to pause data scrubbing. type: 1, Path: " + volume},
        {noTerminator, HA_SCRUBBING_START,
         "[HA-ERROR] ha_space: Failed to sscanf SCRUBDO 0000000000000001/dev/vg1/" +
             quelha_test::LongText(23)},
        {blankType, HA_SCRUBBING_START,
         "[HA-ERROR] ha_space: Failed to sscanf SCRUBDO                1" + volume},
        {ScrubbingFrame("SCRUBDO ", "0000000100000000", volume), HA_SCRUBBING_START,
         "[HA-ERROR] ha_space: Failed to sscanf SCRUBDO 0000000100000000" + volume},
        {ScrubbingFrame("SCRUBDO ", "0000000000000001", ""), HA_SCRUBBING_START,
         "[HA-ERROR] ha_space: Failed to sscanf SCRUBDO 0000000000000001"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        // Guards the table itself: a frame of another size would test something other than what
        // its log line says.
        ASSERT_EQ(56u, c.frame.size());
        node().ClearLog();
        EXPECT_EQ(0, Operate(c.frame, c.operation));
        EXPECT_TRUE(LogIs(node(), {c.line}));
    }
    EXPECT_EQ(RAID_SYNC_IDLE, SyncStatus("/dev/md2"));
    // None of the cases reached the platform's scrubbing calls, so a refused frame leaves the
    // arrays as they were.
    EXPECT_TRUE(quelha_test::StorageJournal(node()).empty());
    node().ClearLog();
    EXPECT_EQ(0, HAOperateDataScrubbing(nullptr, 0));
    EXPECT_TRUE(LogIs(node(), {"[HA-ERROR] ha_space: Invalid argument"}));
}

TEST_F(ScrubbingTest, AnArrayBusyWithAnotherSyncIsNotScrubbed) {
    // One busy array is enough to refuse the whole group: md2 is free but stays idle, so no group
    // is left half scrubbed.
    state_["raids"]["/dev/md3"]["sync_status"] = RAID_SYNC_RECOVER;
    Store();
    const std::string volume = "/dev/vg1/volume_1";
    EXPECT_EQ(0, Operate(ScrubbingFrame("SCRUBDO ", "0000000000000001", volume), 0));
    EXPECT_TRUE(LogIs(
        node(), {"[HA-ERROR] ha_space: Failed to do data scrubbing. type: 1, Path: " + volume}));
    EXPECT_EQ(RAID_SYNC_IDLE, SyncStatus("/dev/md2"));
    // A cancel leaves the rebuild alone and is done.
    EXPECT_EQ(1, Operate(ScrubbingFrame("SCRUBCNL", "0000000000000001", volume), 1));
    EXPECT_EQ(RAID_SYNC_RECOVER, SyncStatus("/dev/md3"));
    // The spaces are a number where an object is expected. Storage that cannot be searched gives
    // the same line as a space that is not found.
    node().WriteFile(kStorage, "{\"spaces\": 1}");
    node().ClearLog();
    EXPECT_EQ(0, Operate(ScrubbingFrame("SCRUBCNL", "0000000000000001", volume), 1));
    EXPECT_TRUE(LogIs(node(), {"[HA-ERROR] ha_space: Failed to search space: " + volume}));
}

// ---- Volume groups and external disks ---------------------------------------------------------

class HousekeepingTest : public SpaceSyncTest {
  protected:
    void Store(const Json::Value& state) { node().WriteFile(kStorage, Write(state)); }
    // Lists the volume groups handed to LVMRemove in the order of the calls and passes over other
    // journal entries.
    std::vector<std::string> Removed() {
        std::vector<std::string> paths;
        for (const Json::Value& line : quelha_test::StorageJournal(node())) {
            if (line["call"].asString() == "LVMRemove") {
                paths.push_back(line["path"].asString());
            }
        }
        return paths;
    }
};

TEST_F(HousekeepingTest, VolumeGroupsThatNoSpaceUsesAreRemoved) {
    // A group stays if it is known as a pool, as vg1 is, or if a space names it as its pool, as
    // the LUN does with vg4. The others are removed.
    Json::Value state(Json::objectValue);
    state["spaces"]["/dev/vg1"]["type"] = 4;
    state["spaces"]["/dev/vg1/volume_1"]["type"] = 1;
    state["spaces"]["/dev/vg1/volume_1"]["pool_path"] = "/dev/vg1";
    // A LUN in vg4 whose pool the enumeration of pools does not show.
    state["spaces"]["/dev/vg4/iscsi_1"]["type"] = 2;
    state["spaces"]["/dev/vg4/iscsi_1"]["pool_path"] = "/dev/vg4";
    // A pool entry without arrays or a space does not keep its group: vg3 is removed like vg2,
    // which appears nowhere in the storage.
    state["pools"]["/dev/vg3"]["raids"] = Json::Value(Json::arrayValue);
    Store(state);
    for (const char* dir : {"/dev/vg1", "/dev/vg2", "/dev/vg3", "/dev/vg4", "/dev/vg2047"}) {
        node().MakeDir(dir);
    }
    node().WriteFile("/dev/vg1/volume_1", "");
    // The groups vg5 and vg51 show themselves only through their mapper entries. The number must
    // be read up to the dash, or vg51 would be taken for vg5.
    node().WriteFile("/dev/mapper/vg5-lv1", "");
    node().WriteFile("/dev/mapper/vg51-lv1", "");
    // Group numbers are looked at up to 2047, so this one is left alone although no space uses it.
    node().WriteFile("/dev/vg2048", "");
    EXPECT_EQ(0, HARemoveWrongVG());
    // The groups are removed in the order of their numbers and not of their names, so vg5 comes
    // before vg51 and both before vg2047.
    EXPECT_EQ(
        (std::vector<std::string>{"/dev/vg2", "/dev/vg3", "/dev/vg5", "/dev/vg51", "/dev/vg2047"}),
        Removed());
    EXPECT_TRUE(node().Exists("/dev/vg1/volume_1"));
    EXPECT_TRUE(node().Exists("/dev/vg4"));
    EXPECT_FALSE(node().Exists("/dev/vg2"));
    EXPECT_FALSE(node().Exists("/dev/mapper/vg5-lv1"));
    EXPECT_TRUE(node().Exists("/dev/vg2048"));
    // The log follows the same order, with the warning for vg4 between the lines for vg3 and vg5.
    // A group that is kept because of a space is a warning, one that is removed is an error.
    EXPECT_TRUE(LogIs(node(), {"[HA-ERROR] ha_space: VG file exist but space does not: 2",
                               "[HA-ERROR] ha_space: VG file exist but space does not: 3",
                               "[HA-WARN] ha_space: VG /dev/vg4 is used by space /dev/vg4/iscsi_1",
                               "[HA-ERROR] ha_space: VG file exist but space does not: 5",
                               "[HA-ERROR] ha_space: VG file exist but space does not: 51",
                               "[HA-ERROR] ha_space: VG file exist but space does not: 2047"}));
}

TEST_F(HousekeepingTest, PoolsThatCannotBeEnumeratedRemoveNothing) {
    // The negative type makes the enumeration fail. Taking that for a storage without pools would
    // remove vg2, and with it whatever it holds, so a failure removes nothing.
    node().WriteFile(kStorage, "{\"spaces\": {\"/dev/vg1\": {\"type\": -4}}}");
    node().MakeDir("/dev/vg2");
    EXPECT_EQ(-1, HARemoveWrongVG());
    EXPECT_TRUE(node().Exists("/dev/vg2"));
    EXPECT_TRUE(Removed().empty());
    EXPECT_TRUE(LogIs(node(), {"[HA-ERROR] ha_space: Failed to get space info"}));
    // Without volume groups there is nothing to do.
    node().Remove("/dev/vg2");
    node().WriteFile(kStorage, "{}");
    node().ClearLog();
    EXPECT_EQ(0, HARemoveWrongVG());
    EXPECT_TRUE(LogIs(node(), {}));
}

TEST_F(HousekeepingTest, ExternalDisksOfBothKindsAreEjected) {
    Json::Value state(Json::objectValue);
    state["disks"]["1-1"]["dev"] = "/dev/sda";
    state["disks"]["8-1"]["dev"] = "/dev/sdx";
    // The second value is the kind of the port. Disks of the kinds 2 and 4 are ejected, and the
    // disk of kind 1 stays.
    const char* ports[][2] = {
        {"/dev/sdx", "2"}, {"/dev/sdy", "4"}, {"/dev/sdz", "1"}, {"/dev/sdw", "4"}};
    for (const auto& port : ports) {
        Json::Value entry;
        entry["dev"] = port[0];
        entry["kind"] = std::stoi(port[1]);
        state["disk_ports"].append(entry);
    }
    Store(state);
    EXPECT_EQ(0, HAUnmountAllExternal());
    std::vector<std::string> ejected;
    for (const Json::Value& line : quelha_test::StorageJournal(node())) {
        EXPECT_EQ("QUELExtStgPullOut", line["call"].asString());
        EXPECT_EQ(0, line["flags"].asInt());
        ejected.push_back(line["dev"].asString() + " " + line["kind"].asString());
    }
    // All disks of kind 4 go first, in the order of their ports, and then those of kind 2,
    // although /dev/sdx is first in the list.
    EXPECT_EQ((std::vector<std::string>{"/dev/sdy 4", "/dev/sdw 4", "/dev/sdx 2"}), ejected);
    const std::string left = node().ReadFile(kStorage);
    EXPECT_NE(std::string::npos, left.find("/dev/sdz"));
    // The search covers the whole text of the storage, so /dev/sdx must be gone from the disks as
    // well as from the ports. The internal /dev/sda is still listed.
    EXPECT_EQ(std::string::npos, left.find("/dev/sdx"));
    EXPECT_NE(std::string::npos, left.find("/dev/sda"));
    // Nothing on the ports: nothing to do.
    EXPECT_EQ(0, HAUnmountAllExternal());
    EXPECT_TRUE(LogIs(node(), {}));
}

}  // namespace
