// The passive node's space construction from the active's received space configuration
// (unit "ha_space").
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include <json/json.h>

#include <quelha/ha_space_conf.h>
#include <quelha/ha_space_construct.h>
#include <quelplatform/qlibc.h>
#include <quelplatform/storage.h>

#include "log_support.h"
#include "message_support.h"
#include "node_root.h"
#include "received_spaces.h"
#include "records_support.h"
#include "storage_journal.h"

namespace {

// Holds the storage state the tests hand to the construction. Some tests also write the active's
// state here for a moment, so that DumpSpaceConf can produce a configuration from it; Construct
// later overwrites it with local_.
const char kStorage[] = "/.platform/storage.json";
// The doubled slash matters: the error expected for a missing file quotes the path with it, and
// Logged compares whole messages.
const char kRemote[] = "/tmp/ha//ha_dc_space.conf.remote";

const char* const kActive = quelha_test::kActiveSpaces;

// A parse error is recorded with EXPECT_TRUE, which does not stop the caller; the test goes on
// with whatever value the reader left.
Json::Value Parse(const std::string& text) {
    Json::Value value;
    Json::CharReaderBuilder builder;
    std::string errors;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    EXPECT_TRUE(reader->parse(text.data(), text.data() + text.size(), &value, &errors)) << errors;
    return value;
}

// Tests edit local_, the passive's storage as JSON, and then call Construct, which writes it to
// the node and runs ConstructSpace. Results are read back from the node's storage file, logs and
// the peer's inbox. An edit to local_ has no effect until Construct runs, and Construct does not
// bring the outcome back into local_.
class SpaceConstructTest : public quelha_test::NodeRootTest {
  protected:
    void SetUp() override {
        NodeRootTest::SetUp();
        // The skip comes after the base SetUp but before the peer and the received configuration
        // are made, so a skipped test has neither.
        if (geteuid() != 0) {
            GTEST_SKIP() << "the disks' device nodes can only be made by root";
        }
        AddPeer();
        quelha_test::WriteReceivedSpaces(node(), kStorage, kRemote);
        // A fatal assertion inside a helper leaves just that helper. Without this check SetUp
        // would go on and the test would start from a half-prepared node.
        if (HasFatalFailure()) {
            return;
        }
        // By default the passive has the same layout as the active, so a test describes its case
        // by what it removes or adds.
        local_ = Parse(kActive);
    }

    // A local storage with the active's disks and nothing on them.
    void Bare() {
        // These four members go together: a pool or a space left behind would name arrays that no
        // longer exist. The other members, the disks among them, stay as they are.
        local_.removeMember("raids");
        local_.removeMember("pools");
        local_.removeMember("spaces");
        local_.removeMember("space_meta");
    }

    // Writes local_, runs the construction and returns its result. A second call in the same test
    // starts from local_ again, not from what the first call left in the storage file.
    int Construct(unsigned int constructType) {
        node().WriteFile(kStorage, Json::writeString(Json::StreamWriterBuilder(), local_));
        // The log is dropped so that Logged sees the messages of this run alone. The storage
        // journal, the action log and the peer's inbox are not cleared here; a test that
        // constructs twice and counts entries has to do that itself.
        node().Remove("/.platform/ha.log");
        return ConstructSpace(constructType);
    }

    // jsoncpp keeps object members ordered by key, so the names come back sorted and can be
    // compared directly with kAll. Without a "spaces" member the lookup gives null, and the list
    // is empty.
    std::vector<std::string> Spaces() {
        return Parse(node().ReadFile(kStorage))["spaces"].getMemberNames();
    }
    // The message has to match in full, with level and unit, once the line number is taken out. A
    // partial text does not count, and trailing blanks are part of the comparison. A missing log
    // file counts as not logged.
    bool Logged(const std::string& level, const std::string& text) {
        if (!node().Exists("/.platform/ha.log")) {
            return false;
        }
        const std::string want = "[HA-" + level + "] ha_space: " + text;
        for (const std::string& line :
             quelha_test::TextLines(node().ReadFile("/.platform/ha.log"))) {
            if (quelha_test::WithoutLineNumber(line) == want) {
                return true;
            }
        }
        return false;
    }
    // Returns the matching journal entries in journal order, each turned back into JSON text.
    // Tests that need single fields parse the text again.
    std::vector<std::string> Calls(const std::string& call) {
        std::vector<std::string> found;
        for (const Json::Value& entry : quelha_test::StorageJournal(node())) {
            if (entry["call"].asString() == call) {
                found.push_back(Json::writeString(Json::StreamWriterBuilder(), entry));
            }
        }
        return found;
    }
    // The storage manager's action log, one "action stage success space_id path type" per entry.
    std::vector<std::string> Actions() {
        std::vector<std::string> actions;
        if (!node().Exists("/.platform/storage_actions.log")) {
            return actions;
        }
        for (const std::string& line :
             quelha_test::TextLines(node().ReadFile("/.platform/storage_actions.log"))) {
            Json::Value e = Parse(line);
            // A missing "success" becomes "-", and an empty space_id or path still keeps its
            // separators. A start entry with both of them empty and type 4 therefore reads "Create
            // 1 -   4", with three blanks before the type.
            actions.push_back(e["action"].asString() + " " + std::to_string(e["stage"].asInt()) +
                              " " + (e.isMember("success") ? e["success"].asString() : "-") + " " +
                              e["space_id"].asString() + " " + e["path"].asString() + " " +
                              std::to_string(e["type"].asUInt()));
        }
        return actions;
    }
    // Returns the raw content of each inbox file in the order InboxMessages lists them. A test
    // expecting several messages sorts both sides, so it does not depend on the order of sending.
    std::vector<std::string> PeerMessages() {
        std::vector<std::string> texts;
        for (const std::string& name : peer().InboxMessages()) {
            texts.push_back(peer().ReadFile("/.platform/inbox/" + name));
        }
        return texts;
    }

    Json::Value local_;
};

// Kept in key order because Spaces returns the names that way; a new entry has to go in its sorted
// place.
const std::vector<std::string> kAll = {"/dev/md3", "/dev/vg1", "/dev/vg1/volume_1"};

// The "SPCRPBCR" frame of the path as the active receives it, without attachment.
std::string RepairByCreateFrame(const std::string& path) {
    // The path starts at byte 16 of 48, which leaves 32 bytes: 31 characters and the terminator.
    // The last test in this file checks this limit from both sides. The newline is appended
    // because the comparison is with the inbox file's content, which has it after the frame.
    std::string frame = quelha_test::Frame(48, "SPCRPBCR");
    quelha_test::Put(frame, 16, quelha_test::Terminated(path));
    return frame + "\n";
}

TEST_F(SpaceConstructTest, ActiveWithoutSpacesNeedsNothing) {
    // Replaces the configuration SetUp wrote with one saying the active has nothing. Together with
    // a bare local storage the run has to succeed without creating a space or leaving the marker
    // file.
    ASSERT_EQ(0, DumpDcNothing(kRemote));
    Bare();
    EXPECT_EQ(0, Construct(1));
    EXPECT_TRUE(Logged("NOTICE", "ConstructSpace. type:1"));
    EXPECT_TRUE(Logged("NOTICE", "No need to construct space"));
    EXPECT_TRUE(Spaces().empty());
    EXPECT_FALSE(node().Exists(HA_NO_SYNC_MARKER));
}

TEST_F(SpaceConstructTest, WithoutConfigurationOrItsInformationNothingChanges) {
    local_["spaces"]["/dev/md3"]["status_flags"] = 0;
    // Two failures are told apart: first the file is there without its information section, then
    // the file itself is gone. Both must return -1, with different messages, and leave the three
    // local spaces in place.
    ASSERT_EQ(0, QLIBCFileRemoveSection(kRemote, HA_DC_INFORMATION));
    EXPECT_EQ(-1, Construct(1));
    EXPECT_TRUE(Logged("ERROR", "Failed to get space path list: "));
    EXPECT_EQ(kAll, Spaces());
    node().Remove(kRemote);
    EXPECT_EQ(-1, Construct(1));
    EXPECT_TRUE(Logged("ERROR", "File /tmp/ha//ha_dc_space.conf.remote does not exist"));
    EXPECT_EQ(kAll, Spaces());
}

TEST_F(SpaceConstructTest, ExistingSpacesAreLeftAloneAndForeignOnesDeleted) {
    for (unsigned int type : {0u, 1u}) {
        SCOPED_TRACE(type);
        // Each round needs a fresh copy, since the edits below change local_ itself and the loop
        // runs with both construct types.
        local_ = Parse(kActive);
        local_["raids"]["/dev/md4"] = local_["raids"]["/dev/md3"];
        // The array is copied from /dev/md3 and would otherwise claim the same partition. Giving
        // it a member of its own makes /dev/md4 a separate space that the received configuration
        // does not know.
        local_["raids"]["/dev/md4"]["members"][0]["dev"] = "/dev/sde3";
        local_["spaces"]["/dev/md4"] = local_["spaces"]["/dev/md3"];
        local_["spaces"]["/dev/md4"]["reference_path"] = "/dev/md4";
        local_["spaces"]["/dev/md4"]["raids"][0] = "/dev/md4";
        EXPECT_EQ(0, Construct(type)) << node().ReadFile("/.platform/ha.log");
        EXPECT_TRUE(Logged("NOTICE", "QUELHADeleteWrongSpace: /dev/md4 on /dev/md4"));
        EXPECT_FALSE(Logged("NOTICE", "QUELHADeleteWrongSpace: /dev/md3 on /dev/md3"));
        EXPECT_TRUE(Logged("NOTICE", "space exist, no need to create"));
        // Proves both halves at once: /dev/md4 is gone, and the three spaces the active also has
        // are still there. The empty call lists below show they were kept, not deleted and built
        // again.
        EXPECT_EQ(kAll, Spaces());
        EXPECT_TRUE(Calls("QUELSpaceCreate").empty());
        EXPECT_TRUE(Calls("RAIDRemoveDisk").empty());
    }
}

TEST_F(SpaceConstructTest, MissingSpacesAreCreatedPoolsFirst) {
    Bare();
    EXPECT_EQ(0, Construct(1));
    EXPECT_EQ(kAll, Spaces());
    EXPECT_TRUE(Logged("NOTICE", "There is no space: /dev/vg1/volume_1"));
    EXPECT_TRUE(Logged("NOTICE", "Start space create"));
    std::vector<std::string> created = Calls("QUELSpaceCreate");
    ASSERT_EQ(3u, created.size());
    // Every creation leaves a pair, stage 1 without a result and stage 2 with "true". The volume's
    // pair comes last because it is made on the pool, which has to exist by then.
    EXPECT_EQ((std::vector<std::string>{"Create 1 -   4", "Create 2 true   4", "Create 1 -   16",
                                        "Create 2 true   16",
                                        "CreateOnPool 1 - unused_1 /dev/vg1/volume_1 1",
                                        "CreateOnPool 2 true unused_1 /dev/vg1/volume_1 1"}),
              Actions());
    // Bare removed space_meta from the local storage, so this description cannot be a leftover; it
    // has to have been set during the construction.
    Json::Value meta = Parse(node().ReadFile(kStorage))["space_meta"]["/dev/vg1/volume_1"];
    EXPECT_EQ("Team data", meta["description"].asString());
    EXPECT_FALSE(node().Exists(HA_NO_SYNC_MARKER));
    // Construct type 1 creates the same kind of spaces as type 3 but sends the peer nothing about
    // them.
    EXPECT_TRUE(PeerMessages().empty());
}

TEST_F(SpaceConstructTest, RepairAnnouncesASpaceCreatedAnew) {
    // The pool is there; its volume and the unused RAID are not.
    local_["spaces"].removeMember("/dev/vg1/volume_1");
    local_["spaces"].removeMember("/dev/md3");
    // The array goes together with its space. Left in place, it would be an existing array under
    // the path that is to be created anew.
    local_["raids"].removeMember("/dev/md3");
    local_.removeMember("space_meta");
    // The pool's repair is not wanted here: the section of the existing pool is gone as the
    // filter leaves it.
    ASSERT_EQ(0, QLIBCFileRemoveSection(kRemote, "/dev/vg1"));
    EXPECT_EQ(0, Construct(3));
    EXPECT_EQ(kAll, Spaces());
    std::vector<std::string> messages = PeerMessages();
    // Both lists are sorted because the test fixes which spaces are announced, not in which order.
    // The pool existed before the run and must not appear.
    std::sort(messages.begin(), messages.end());
    std::vector<std::string> expected = {RepairByCreateFrame("/dev/md3"),
                                         RepairByCreateFrame("/dev/vg1/volume_1")};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(expected, messages);
}

// Writes a target path and a target pool into the configuration where both were empty. The
// construction has to stop with -1 before it creates anything, although the bare node would have
// room for the spaces.
TEST_F(SpaceConstructTest, TargetOfAnotherSpaceFailsTheConstruction) {
    std::string text = node().ReadFile(kRemote);
    for (const char* key : {"\tszReferencePath=\n", "\tszPoolPath=\n"}) {
        const size_t at = text.find(key);
        ASSERT_NE(std::string::npos, at) << key;
        const std::string value =
            std::string(key) == "\tszPoolPath=\n" ? "/dev/vg9" : "/dev/vg9/volume_9";
        // The key text ends with the newline, so the position one before its end puts the value
        // between "=" and the line end: "szPoolPath=" becomes "szPoolPath=/dev/vg9". The first
        // occurrence of each key is changed, no other.
        text.insert(at + strlen(key) - 1, value);
    }
    node().WriteFile(kRemote, text);
    Bare();
    EXPECT_EQ(-1, Construct(1));
    EXPECT_TRUE(Logged("NOTICE", "szRefPathTarget:/dev/vg9/volume_9. szPoolPathTarget:/dev/vg9"));
    EXPECT_TRUE(Spaces().empty());
    EXPECT_TRUE(Calls("QUELSpaceCreate").empty());
}

TEST_F(SpaceConstructTest, VolumeOfTheActiveIsDeployedOnALocalUnusedRaid) {
    Json::Value active = Parse(kActive);
    active["spaces"]["/dev/md3"]["type"] = 1;
    active["spaces"]["/dev/md3"]["size"] = 1048576000;
    node().WriteFile(kStorage, Json::writeString(Json::StreamWriterBuilder(), active));
    // DumpSpaceConf works on the storage file just written, so the active's side is produced by
    // the real writer. Its output is then copied to where the passive expects the received file.
    // Locally /dev/md3 stays the unused array of kActive, while the active now has a volume there.
    ASSERT_EQ(0, DumpSpaceConf(nullptr, nullptr, 23));
    node().WriteFile(kRemote, node().ReadFile(HA_DC_SPACE_CONF));
    for (unsigned int type : {1u, 3u}) {
        SCOPED_TRACE(type);
        // Journal and inbox are emptied in each round, because Construct leaves them alone and the
        // checks below count one deployment and at most one message.
        node().Remove("/.platform/storage.log");
        for (const std::string& name : peer().InboxMessages()) {
            peer().Remove("/.platform/inbox/" + name);
        }
        // Leaves /dev/md3 as the case under test. Nothing in the loop writes the sections back, so
        // the second round also expects 0 for removing a section that is already gone.
        ASSERT_EQ(0, QLIBCFileRemoveSection(kRemote, "/dev/vg1"));
        ASSERT_EQ(0, QLIBCFileRemoveSection(kRemote, "/dev/vg1/volume_1"));
        local_ = Parse(kActive);
        EXPECT_EQ(0, Construct(type)) << node().ReadFile("/.platform/ha.log");
        EXPECT_TRUE(Logged("NOTICE", "Start to deploy /dev/md3 on /dev/md3"));
        EXPECT_EQ(1u, Calls("QUELSpaceUnusedRAIDDeploy").size());
        EXPECT_EQ((std::vector<std::string>{"CreateOnPool 1 - unused_3 /dev/md3 1",
                                            "CreateOnPool 2 true unused_3 /dev/md3 1"}),
                  Actions());
        // Without this the second round would find four action lines instead of two.
        node().Remove("/.platform/storage_actions.log");
        EXPECT_TRUE(Calls("QUELSpaceCreate").empty());
        // The deployment itself is the same for both types; type 3 additionally tells the peer
        // that the space was created anew.
        EXPECT_EQ(type == 3 ? std::vector<std::string>{RepairByCreateFrame("/dev/md3")}
                            : std::vector<std::string>{},
                  PeerMessages());
    }
}

TEST_F(SpaceConstructTest, UnusedRaidSmallerThanTheVolumeIsNotDeployed) {
    Json::Value active = Parse(kActive);
    active["spaces"]["/dev/md3"]["type"] = 1;
    // Larger than the local array, whose size of 1995550236160 bytes shows up in the expected
    // message. The comparison has to fail the run before the deployment is called, hence the empty
    // call list at the end.
    active["spaces"]["/dev/md3"]["size"] = static_cast<Json::UInt64>(4000000000000ULL);
    node().WriteFile(kStorage, Json::writeString(Json::StreamWriterBuilder(), active));
    ASSERT_EQ(0, DumpSpaceConf(nullptr, nullptr, 23));
    node().WriteFile(kRemote, node().ReadFile(HA_DC_SPACE_CONF));
    EXPECT_EQ(-1, Construct(1));
    EXPECT_TRUE(Logged("ERROR",
                       "Failed to deploy /dev/md3 on /dev/md3 because of smaller size. "
                       "1995550236160 < 4000000000000"));
    EXPECT_TRUE(Logged("ERROR", "Failed to construct space create: /dev/md3"));
    EXPECT_TRUE(Calls("QUELSpaceUnusedRAIDDeploy").empty());
}

TEST_F(SpaceConstructTest, RepairOfAnExistingSpaceThatCannotBeRepairedFails) {
    // The pool is left out as the filter leaves a matching one; the volume in it exists here.
    ASSERT_EQ(0, QLIBCFileRemoveSection(kRemote, "/dev/vg1"));
    // With the pool and /dev/md3 taken out, the volume is what remains to be handled. It exists
    // locally, so type 3 tries a repair instead of a creation; the failure has to leave the spaces
    // and the array members untouched.
    ASSERT_EQ(0, QLIBCFileRemoveSection(kRemote, "/dev/md3"));
    EXPECT_EQ(-1, Construct(3));
    EXPECT_TRUE(Logged("NOTICE", "Try to repair"));
    EXPECT_TRUE(Logged("ERROR", "Failed to construct space repair: /dev/vg1/volume_1"));
    EXPECT_EQ(kAll, Spaces());
    EXPECT_TRUE(Calls("RAIDRemoveDisk").empty());
}

TEST_F(SpaceConstructTest, ArrayCreatedSmallerThanTheActivesIsGrown) {
    Json::Value active = Parse(kActive);
    // The active's array is given a size that the one created on the local disks does not reach.
    // The size and the smallest member size are raised together, since growing goes by the member
    // size.
    active["raids"]["/dev/md3"]["size"] = static_cast<Json::UInt64>(3000000000000ULL);
    active["raids"]["/dev/md3"]["min_member_size"] = static_cast<Json::UInt64>(3000000000000ULL);
    node().WriteFile(kStorage, Json::writeString(Json::StreamWriterBuilder(), active));
    ASSERT_EQ(0, DumpSpaceConf(nullptr, nullptr, 23));
    node().WriteFile(kRemote, node().ReadFile(HA_DC_SPACE_CONF));
    Bare();
    EXPECT_EQ(0, Construct(1)) << node().ReadFile("/.platform/ha.log");
    EXPECT_TRUE(Logged("WARN", "local has smaller raid"));
    EXPECT_TRUE(
        Logged("WARN", "RAID components of local on /dev/md3 is not equal to that of remote"));
    EXPECT_TRUE(Logged("WARN", "Try to grow"));
    // Each array that came out smaller is grown to the active's member size; md2, whose size
    // the stand-in rounds, after the pool and again after the volume on it.
    std::vector<std::string> grown;
    for (const std::string& call : Calls("RAIDExpand")) {
        // The size is in KiB: 3000000000000 bytes divided by 1024 give the 2929687500 expected for
        // /dev/md3.
        Json::Value entry = Parse(call);
        grown.push_back(entry["raid"].asString() + " " + entry["size_kib"].asString());
    }
    EXPECT_EQ((std::vector<std::string>{"/dev/md2 1948779527", "/dev/md3 2929687500",
                                        "/dev/md2 1948779527"}),
              grown);
    EXPECT_FALSE(Logged("WARN", "local has larger raid"));
}

TEST_F(SpaceConstructTest, LunOfAPoolGetsItsLogicalVolumeAndArraysNoResync) {
    Json::Value active = Parse(kActive);
    // The LUN is a copy of the volume with its own path, type and a size of 1 GiB, so it shares
    // the pool and its array.
    active["spaces"]["/dev/vg1/iscsi_2"] = active["spaces"]["/dev/vg1/volume_1"];
    active["spaces"]["/dev/vg1/iscsi_2"]["reference_path"] = "/dev/vg1/iscsi_2";
    active["spaces"]["/dev/vg1/iscsi_2"]["type"] = 2;
    active["spaces"]["/dev/vg1/iscsi_2"]["size"] = 1073741824;
    node().WriteFile(kStorage, Json::writeString(Json::StreamWriterBuilder(), active));
    ASSERT_EQ(0, DumpSpaceConf(nullptr, nullptr, 23));
    node().WriteFile(kRemote, node().ReadFile(HA_DC_SPACE_CONF));
    Bare();
    EXPECT_EQ(0, Construct(1)) << node().ReadFile("/.platform/ha.log");
    std::vector<std::string> spaces = Spaces();
    EXPECT_EQ(1u, std::count(spaces.begin(), spaces.end(), "/dev/vg1/iscsi_2"));
    std::vector<std::string> created;
    // Checks the order, pool before the volume and LUN on it, and that every creation ran with
    // no_sync set. The marker file must nevertheless be gone once the construction returns.
    for (const std::string& call : Calls("QUELSpaceCreate")) {
        Json::Value entry = Parse(call);
        created.push_back(entry["path"].asString() + " " + entry["no_sync"].asString());
    }
    EXPECT_EQ((std::vector<std::string>{"/dev/vg1 true", "/dev/md3 true", "/dev/vg1/volume_1 true",
                                        "/dev/vg1/iscsi_2 true"}),
              created);
    EXPECT_FALSE(node().Exists(HA_NO_SYNC_MARKER));
}

TEST_F(SpaceConstructTest, PoolOfTwoArraysGetsOneDiskGroupEach) {
    Json::Value active = Parse(kActive);
    active["raids"]["/dev/md4"] = active["raids"]["/dev/md3"];
    active["raids"]["/dev/md4"]["level"] = 1;
    active["raids"]["/dev/md4"]["members"][0]["dev"] = "/dev/sde3";
    // The second array has to be added in three places, the pool, the pool's space and the
    // volume's space, for the active's state to agree with itself.
    active["pools"]["/dev/vg1"]["raids"].append("/dev/md4");
    active["spaces"]["/dev/vg1"]["raids"].append("/dev/md4");
    active["spaces"]["/dev/vg1/volume_1"]["raids"].append("/dev/md4");
    node().WriteFile(kStorage, Json::writeString(Json::StreamWriterBuilder(), active));
    ASSERT_EQ(0, DumpSpaceConf(nullptr, nullptr, 23));
    node().WriteFile(kRemote, node().ReadFile(HA_DC_SPACE_CONF));
    Bare();
    EXPECT_EQ(0, Construct(1)) << node().ReadFile("/.platform/ha.log");
    Json::Value state = Parse(node().ReadFile(kStorage));
    // The order of the arrays is part of the check. The members further down are sorted first, as
    // there it matters only which disk ended up in which array: three in /dev/md2 and one in
    // /dev/md4, not four in a single array.
    Json::Value arrays = state["spaces"]["/dev/vg1"]["raids"];
    ASSERT_EQ(2u, arrays.size());
    EXPECT_EQ("/dev/md2", arrays[0].asString());
    EXPECT_EQ("/dev/md4", arrays[1].asString());
    std::vector<std::string> members;
    for (const char* md : {"/dev/md2", "/dev/md4"}) {
        for (const Json::Value& m : state["raids"][md]["members"]) {
            members.push_back(std::string(md) + " " + m["dev"].asString());
        }
    }
    std::sort(members.begin(), members.end());
    EXPECT_EQ((std::vector<std::string>{"/dev/md2 /dev/sda3", "/dev/md2 /dev/sdb3",
                                        "/dev/md2 /dev/sdd3", "/dev/md4 /dev/sde3"}),
              members);
}

TEST_F(SpaceConstructTest, RepairByCreateSendsTheWholePathOrNothing) {
    EXPECT_EQ(0, HASendRepairByCreateSpace("/dev/vg1/volume_1"));
    EXPECT_EQ(std::vector<std::string>{RepairByCreateFrame("/dev/vg1/volume_1")}, PeerMessages());
    // 31 characters are the most that fit with their terminator in the 32 bytes of the frame's
    // path field. One more has to be refused, not cut, because a shortened path would name a
    // different space.
    const std::string longest(31, 'v');
    const std::string tooLong(32, 'v');
    EXPECT_EQ(-1, HASendRepairByCreateSpace(tooLong.c_str()));
    EXPECT_EQ(-1, HASendRepairByCreateSpace(nullptr));
    EXPECT_EQ(0, HASendRepairByCreateSpace(longest.c_str()));
    // Counts the volume's message and the one with the longest path. The two refused calls in
    // between must not have sent a frame.
    EXPECT_EQ(2u, PeerMessages().size());
}

}  // namespace
