// The space info set (unit "cib_space_info"): the state of every volume and iSCSI LUN by its
// web-interface id, "crashed" for one the mount table cannot mount, the set written whole and
// sent, and the reader of either node's set.
#include <gtest/gtest.h>

#include <string>

#include <quelha/cib_space_info.h>

#include "ha_net_support.h"
#include "log_support.h"
#include "node_root.h"

using quelha_test::LogIs;
using quelha_test::NodeRootTest;
using quelha_test::ParseText;

namespace {

// Checks how the storage state of a node becomes a flat object of space ids and status texts. Each
// test writes storage.json, calls SetCibSpaceInfo and compares the local file byte for byte; where
// a peer was added, its inbox must hold the same text. The reader is tested apart from this, on
// remote files written by hand. Unreadable storage data still yields a set with fewer entries,
// whereas a file that cannot be written is a failure.
const char* const kLocal = "/tmp/ha/info_space.local";
const char* const kRemote = "/tmp/ha/info_space.remote";
const char* const kStorage = "/.platform/storage.json";

class CibSpaceInfoTest : public NodeRootTest {
  protected:
    // The base class must be set up first, since node() is used right after it. The state
    // describes a running pair, but a peer that can receive messages exists only in tests that
    // call AddPeer.
    void SetUp() override {
        NodeRootTest::SetUp();
        node().SetNodeState(ParseText(R"({"ha_status": 1, "running": true,
            "nodes": {"local": {"status": 3}, "remote": {"status": 3}}})"));
    }
    void SetStorage(const std::string& text) { node().WriteFile(kStorage, text); }
};

// Each volume covers one path. volume_2 and volume_4 have no mount entry and are judged by their
// flags alone, 2 for degraded and 1 for crashed. volume_3 has clean flags but mount state 0, which
// makes it crashed, while mount state 2 leaves volume_5 normal. The entry of type 2 is listed as
// iscsi_6, its number taken from lv6.
const char* const kSpaces = R"({
  "spaces": {
    "/dev/vg1": {"type": 4},
    "/dev/vg1/volume_1": {"type": 1, "pool_path": "/dev/vg1", "status_flags": 0},
    "/dev/vg1/volume_2": {"type": 1, "pool_path": "/dev/vg1", "status_flags": 2},
    "/dev/vg1/volume_3": {"type": 1, "pool_path": "/dev/vg1", "status_flags": 0, "state": 12},
    "/dev/vg1/volume_4": {"type": 1, "pool_path": "/dev/vg1", "status_flags": 1},
    "/dev/vg1/volume_5": {"type": 1, "pool_path": "/dev/vg1", "status_flags": 0},
    "/dev/vg1/lv6": {"type": 2, "pool_path": "/dev/vg1", "status_flags": 8},
    "/dev/md3": {"type": 8}},
  "mounts": [
    {"name": "volume_1", "path": "/dev/vg1/volume_1", "mount_point": "/share/volume_1", "state": 1},
    {"name": "volume_3", "path": "/dev/vg1/volume_3", "state": 0},
    {"name": "volume_5", "path": "/dev/vg1/volume_5", "state": 2}]})";

TEST_F(CibSpaceInfoTest, EverySpaceByItsIdWithItsStatus) {
    quelha_test::NodeRoot& peer = AddPeer();
    SetStorage(kSpaces);
    ASSERT_EQ(0, SetCibSpaceInfo());
    // A volume the mount table cannot mount is crashed whatever its own status; pools and SSD
    // spaces are not listed.
    const std::string expected =
        R"({"iscsi_6":"configuring","volume_1":"normal","volume_2":"degraded",)"
        R"("volume_3":"crashed","volume_4":"crashed","volume_5":"normal"})"
        "\n";
    EXPECT_EQ(expected, node().ReadFile(kLocal));
    const Json::Value set = ParseText(node().ReadFile(kLocal));
    ASSERT_TRUE(set.isObject());
    for (const std::string& key : set.getMemberNames()) {
        EXPECT_TRUE(set[key].isString()) << key;
    }
    ASSERT_EQ(1u, peer.InboxMessages().size());
    EXPECT_EQ("INFOREQ e\n" + expected,
              peer.ReadFile("/.platform/inbox/" + peer.InboxMessages()[0]));
    EXPECT_EQ(set, GetCibSpaceInfo(HA_NODE_LOCAL));
    EXPECT_TRUE(LogIs(node(), {}));
}

TEST_F(CibSpaceInfoTest, StatusTextsOfTheStorageManager) {
    struct Case {
        const char* space;
        const char* status;
    };
    // Flags are looked at before the state, and the worse flag wins: 6 contains both 4 and 2 and
    // gives "crashed", and flag 2 with state 5 gives "degraded", not "expanding". Only with flags
    // of 0 does the state matter, and a state without a text of its own, such as 7, reads as
    // "normal".
    const Case cases[] = {
        {R"({"status_flags": 0})", "normal"},
        {R"({"status_flags": 4})", "crashed"},
        {R"({"status_flags": 6})", "crashed"},
        {R"({"status_flags": 2, "state": 5})", "degraded"},
        {R"({"status_flags": 0, "state": 5})", "expanding"},
        {R"({"status_flags": 0, "state": 6})", "expanding"},
        {R"({"status_flags": 0, "state": 21})", "checking"},
        {R"({"status_flags": 0, "state": 7})", "normal"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.space);
        // The entry has no type and is still listed as a volume, and there is no mount table that
        // could override the status under test.
        SetStorage(std::string(R"({"spaces": {"/dev/vg2/volume_9": )") + c.space + "}}");
        ASSERT_EQ(0, SetCibSpaceInfo());
        EXPECT_EQ(std::string(R"({"volume_9":")") + c.status + "\"}\n", node().ReadFile(kLocal));
    }
}

TEST_F(CibSpaceInfoTest, NoSpaceOrNoStateGivesAnEmptySet) {
    const char* const states[] = {
        nullptr,  // no storage state: a node without spaces
        R"({"spaces": {}})",
        R"({"spaces": {"/dev/vg1": {"type": 4}}})",
        R"({"spaces": []})",  // a state that cannot be read: fewer, here no, entries
        "{",
    };
    for (const char* state : states) {
        SCOPED_TRACE(state == nullptr ? "none" : state);
        if (state == nullptr) {
            node().Remove(kStorage);
        } else {
            SetStorage(state);
        }
        // The old content proves that an empty set is really written. Skipping the write would
        // leave stale states in place.
        node().WriteFile(kLocal, "old");
        EXPECT_EQ(0, SetCibSpaceInfo());
        EXPECT_EQ("{}\n", node().ReadFile(kLocal));
    }
    // A mount table that cannot be read marks nothing crashed.
    SetStorage(R"({"spaces": {"/dev/vg1/volume_1": {}}, "mounts": [{"name": "volume_1"}]})");
    // The space has neither flags nor state and the mount entry has only a name, so the volume
    // falls back to "normal".
    EXPECT_EQ(0, SetCibSpaceInfo());
    EXPECT_EQ("{\"volume_1\":\"normal\"}\n", node().ReadFile(kLocal));
}

TEST_F(CibSpaceInfoTest, ASetThatCannotBeWrittenIsAFailure) {
    SetStorage(kSpaces);
    // The folder of the set cannot take a new file.
    const std::string tmp = node().Path("/tmp/ha");
    // A regular file takes the folder's place, so nothing can be created below it. The folder is
    // moved back before the log is checked.
    ASSERT_EQ(0, rename(tmp.c_str(), (tmp + "-away").c_str()));
    node().WriteFile("/tmp/ha", "a file where the folder was");
    EXPECT_EQ(-1, SetCibSpaceInfo());
    node().Remove("/tmp/ha");
    ASSERT_EQ(0, rename((tmp + "-away").c_str(), tmp.c_str()));
    EXPECT_TRUE(LogIs(node(), {"[HA-ERROR] cib: Failed to write info set " + std::string(kLocal)}));
}

TEST_F(CibSpaceInfoTest, ReaderOfEitherNode) {
    AddPeer();
    EXPECT_TRUE(GetCibSpaceInfo(HA_NODE_REMOTE).isNull());
    // No file yet means null without a log line; only a file that exists and cannot be used is
    // reported below.
    EXPECT_TRUE(LogIs(node(), {}));
    node().WriteFile(kRemote, R"({"volume_1": "crashed"})");
    EXPECT_EQ("crashed", GetCibSpaceInfo(HA_NODE_REMOTE)["volume_1"].asString());
    // An array and a bare number parse well but are no objects, so they are refused just like the
    // text that is cut short.
    for (const char* broken : {"[\"volume_1\"]", "{", "7"}) {
        SCOPED_TRACE(broken);
        node().WriteFile(kRemote, broken);
        node().ClearLog();
        EXPECT_TRUE(GetCibSpaceInfo(HA_NODE_REMOTE).isNull());
        EXPECT_TRUE(LogIs(node(), {"[HA-ERROR] cib_space_info: Failed to read SPACE info json: " +
                                   std::string(kRemote)}));
    }
}

}  // namespace
