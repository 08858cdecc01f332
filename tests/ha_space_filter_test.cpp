// The passive node's space filter against the active's received space configuration, and the
// deletion of crashed spaces (unit "ha_space").
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include <json/json.h>

#include <quelha/ha_space_conf.h>
#include <quelha/ha_space_filter.h>
#include <quelplatform/qlibc.h>
#include <quelplatform/storage.h>

#include "drbd_support.h"
#include "log_support.h"
#include "node_root.h"
#include "received_spaces.h"
#include "records_support.h"
#include "storage_journal.h"

namespace {

const char kStorage[] = "/.platform/storage.json";
// The doubled slash has to stay: the error for a missing file quotes the path in this spelling,
// and the test for it compares the whole log line.
const char kRemote[] = "/tmp/ha//ha_dc_space.conf.remote";

// The same JSON text that gives the tests their local spaces. Parsed without changes it matches
// the received configuration, so a mismatch in a test comes from that test's own edit.
const char* const kActive = quelha_test::kActiveSpaces;

// A parse error marks the test as failed but does not stop it, so callers then go on with whatever
// value the reader left.
Json::Value Parse(const std::string& text) {
    Json::Value value;
    Json::CharReaderBuilder builder;
    std::string errors;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    EXPECT_TRUE(reader->parse(text.data(), text.data() + text.size(), &value, &errors)) << errors;
    return value;
}

// Fixture that puts a storage file and a received configuration on a test node and keeps the local
// state as JSON in memory. A test edits local_, calls Filter with a construct type, then reads the
// outcome back from the storage file, the received file's sections, the log and the storage
// journal.
class SpaceFilterTest : public quelha_test::NodeRootTest {
  protected:
    void SetUp() override {
        NodeRootTest::SetUp();
        if (geteuid() != 0) {
            GTEST_SKIP() << "the disks' device nodes can only be made by root";
        }
        quelha_test::WriteReceivedSpaces(node(), kStorage, kRemote);
        // A fatal assertion inside the helper returns from the helper alone, so SetUp has to ask
        // for it and stop here itself.
        if (HasFatalFailure()) {
            return;
        }
        local_ = Parse(kActive);
    }

    // The local storage as the test changed it, written before the filter runs.
    int Filter(unsigned int constructType) {
        // Writing first puts back whatever an earlier call deleted from the storage. Removing the
        // log then limits Logged to the lines of this one run, which the looping tests rely on.
        WriteLocal();
        node().Remove("/.platform/ha.log");
        return QUELHAFilterSpaceConf(constructType);
    }
    void WriteLocal() {
        node().WriteFile(kStorage, Json::writeString(Json::StreamWriterBuilder(), local_));
    }

    // Json::Value keeps object members ordered by key, so the names come back sorted and can be
    // compared with kAll directly.
    std::vector<std::string> Spaces() {
        return Parse(node().ReadFile(kStorage))["spaces"].getMemberNames();
    }
    std::vector<std::string> Sections() {
        std::vector<std::string> names;
        PQLIBSZLIST list = QLIBCSzListAlloc(8);
        // A failed enumeration, shown by a negative result, gives an empty list of names. The
        // names are sorted afterwards so that expectations do not depend on the order of sections
        // in the file.
        if (QLIBCFileEnumSection(kRemote, &list) >= 0) {
            for (int i = 0; i < QLIBCSzListCount(list); ++i) {
                names.push_back(QLIBCSzListGet(list, i));
            }
        }
        QLIBCSzListFree(list);
        std::sort(names.begin(), names.end());
        return names;
    }
    // Whether the log holds the line (level and text, without unit and line number).
    bool Logged(const std::string& level, const std::string& text) {
        // No log file counts as "not logged", so a negative expectation also holds when the run
        // wrote nothing.
        if (!node().Exists("/.platform/ha.log")) {
            return false;
        }
        const std::string want = "[HA-" + level + "] ha_space: " + text;
        for (const std::string& line :
             quelha_test::TextLines(node().ReadFile("/.platform/ha.log"))) {
            // The whole line must be equal, not just contain the text. A line about
            // /dev/vg1/volume_1 therefore does not pass for one about /dev/vg1.
            if (quelha_test::WithoutLineNumber(line) == want) {
                return true;
            }
        }
        return false;
    }
    // Gives each RAIDRemoveDisk call in the journal as "array member", for example "/dev/md2
    // /dev/sde3", in journal order.
    std::vector<std::string> RemovedMembers() {
        std::vector<std::string> removed;
        for (const Json::Value& entry : quelha_test::StorageJournal(node())) {
            if (entry["call"].asString() == "RAIDRemoveDisk") {
                removed.push_back(entry["raid"].asString() + " " + entry["member"].asString());
            }
        }
        return removed;
    }
    // The DRBD resource of the volume up and connected, so that a repair keeps it.
    void VolumeConnected(const char* peer = "Secondary") {
        quelha_test::InstallDrbdTools(node());
        Json::Value state;
        state["resources"]["vg1-volume_1"] = quelha_test::UpResource(1, "Secondary", peer);
        quelha_test::SetDrbdState(node(), state);
    }

    // The local storage as the next run should find it. Edits stay in memory until WriteLocal, and
    // the filter's own changes go to the file and not to this copy.
    Json::Value local_;
};

// Kept in sorted order, because it is compared with the sorted names from Spaces.
const std::vector<std::string> kAll = {"/dev/md3", "/dev/vg1", "/dev/vg1/volume_1"};

TEST_F(SpaceFilterTest, MatchingSpacesStayAndLeaveTheConfiguration) {
    EXPECT_EQ(0, Filter(1));
    EXPECT_EQ(kAll, Spaces());
    // A space found to be the same loses its section in the received file. What remains there is
    // still to be handled, here just the information section.
    EXPECT_EQ(std::vector<std::string>{HA_DC_INFORMATION}, Sections());
    EXPECT_TRUE(Logged("NOTICE", "QUELHAFilterSpaceConf. Type: 1"));
    EXPECT_TRUE(Logged("NOTICE", "check 4. /dev/vg1:/dev/vg1"));
    EXPECT_TRUE(Logged("NOTICE", "Space /dev/vg1/volume_1:/dev/vg1/volume_1 is the same"));
    EXPECT_TRUE(Logged("NOTICE", "Space /dev/md3:/dev/md3 is the same"));
    EXPECT_TRUE(RemovedMembers().empty());
}

TEST_F(SpaceFilterTest, ActiveWithoutSpacesDeletesEveryLocalSpace) {
    for (unsigned int type : {0u, 1u, 3u, 5u}) {
        SCOPED_TRACE(type);
        // Replaces the received file with the form that says the active has no spaces. It is
        // written anew for each type, since the filter may change the file.
        ASSERT_EQ(0, DumpDcNothing(kRemote));
        local_ = Parse(kActive);
        // Adds an array and space md4 as a copy of md3, with another member partition so that the
        // two arrays do not share one. Its space has type 8.
        local_["raids"]["/dev/md4"] = local_["raids"]["/dev/md3"];
        local_["raids"]["/dev/md4"]["members"][0]["dev"] = "/dev/sde3";
        local_["spaces"]["/dev/md4"]["type"] = 8;
        local_["spaces"]["/dev/md4"]["raids"].append("/dev/md4");
        EXPECT_EQ(0, Filter(type));
        std::vector<std::string> left = Spaces();
        EXPECT_EQ(0u, std::count(left.begin(), left.end(), "/dev/vg1/volume_1"));
        EXPECT_EQ(0u, std::count(left.begin(), left.end(), "/dev/md3"));
        // The md4 space goes with construct type 0 and survives types 1, 3 and 5, while md3 and
        // the volume go with all four.
        EXPECT_EQ(type == 0 ? 0u : 1u, std::count(left.begin(), left.end(), "/dev/md4"));
        EXPECT_TRUE(
            Logged("NOTICE", "SpaceDelete(no space): [/dev/vg1/volume_1] on [/dev/vg1/volume_1]"));
    }
}

TEST_F(SpaceFilterTest, FileWithoutInformationNorMarkerChangesNothing) {
    // Without this section the file neither describes spaces nor says that there are none. The
    // filter must then fail before it touches anything, even with type 0, which otherwise deletes
    // the most.
    ASSERT_EQ(0, QLIBCFileRemoveSection(kRemote, HA_DC_INFORMATION));
    const std::string before = node().ReadFile(kRemote);
    EXPECT_EQ(-1, Filter(0));
    EXPECT_EQ(kAll, Spaces());
    EXPECT_EQ(before, node().ReadFile(kRemote));
    EXPECT_TRUE(quelha_test::StorageJournal(node()).empty());
}

TEST_F(SpaceFilterTest, MissingConfigurationCannotBeFiltered) {
    node().Remove(kRemote);
    EXPECT_EQ(-1, Filter(1));
    EXPECT_TRUE(Logged("ERROR", "File /tmp/ha//ha_dc_space.conf.remote does not exist"));
    EXPECT_EQ(kAll, Spaces());
}

TEST_F(SpaceFilterTest, SpaceWithoutSectionGoesOnlyWhenBindingOrChecking) {
    struct Case {
        unsigned int type;
        bool deleted;
    };
    for (const Case& c : {Case{0, true}, Case{5, true}, Case{1, false}, Case{3, false}}) {
        SCOPED_TRACE(c.type);
        ASSERT_EQ(0, DumpSpaceConf(nullptr, nullptr, 23));
        // The filter edits the received file in place, so each pass starts from a fresh copy of
        // the dump and then cuts out the md3 section.
        node().WriteFile(kRemote, node().ReadFile(HA_DC_SPACE_CONF));
        ASSERT_EQ(0, QLIBCFileRemoveSection(kRemote, "/dev/md3"));
        local_ = Parse(kActive);
        VolumeConnected();
        EXPECT_EQ(0, Filter(c.type));
        std::vector<std::string> left = Spaces();
        EXPECT_EQ(c.deleted ? 0u : 1u, std::count(left.begin(), left.end(), "/dev/md3"));
        EXPECT_EQ(c.deleted, Logged("NOTICE", "SpaceDelete0: /dev/md3 on /dev/md3"));
        // Puts back the spaces that the filter deleted, so that the next pass calls DumpSpaceConf
        // with md3 in the storage again.
        WriteLocal();
    }
}

TEST_F(SpaceFilterTest, SizeOfAPoolCountsOnlyWhenBindingOrCreating) {
    struct Case {
        unsigned int type;
        const char* space;
        const char* deletion;  // nullptr: kept
    };
    // A changed size of md3 deletes it with types 0 and 1 (step 10), while type 3 keeps both md3
    // and the group /dev/vg1. A changed size of the volume still deletes it with types 3 and 4
    // (step 11).
    const Case cases[] = {
        {0, "/dev/md3", "SpaceDelete10: /dev/md3 on /dev/md3"},
        {1, "/dev/md3", "SpaceDelete10: /dev/md3 on /dev/md3"},
        {3, "/dev/vg1", nullptr},
        {3, "/dev/md3", nullptr},
        {3, "/dev/vg1/volume_1", "SpaceDelete11: /dev/vg1/volume_1 on /dev/vg1/volume_1"},
        {4, "/dev/vg1/volume_1", "SpaceDelete11: /dev/vg1/volume_1 on /dev/vg1/volume_1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.type) + " " + c.space);
        node().WriteFile(kRemote, node().ReadFile(HA_DC_SPACE_CONF));
        local_ = Parse(kActive);
        local_["spaces"][c.space]["size"] = 1048576;
        VolumeConnected();
        EXPECT_EQ(0, Filter(c.type));
        std::vector<std::string> left = Spaces();
        EXPECT_EQ(c.deletion == nullptr ? 1u : 0u, std::count(left.begin(), left.end(), c.space));
        if (c.deletion != nullptr) {
            EXPECT_TRUE(Logged("NOTICE", c.deletion));
        }
    }
}

TEST_F(SpaceFilterTest, EachMismatchDeletesWithItsOwnStep) {
    struct Case {
        const char* what;
        // A plain function pointer is enough because the lambdas in the table capture nothing.
        // Each one edits the freshly parsed local state before it is written.
        void (*change)(Json::Value&);
        const char* deletion;
    };
    // The number after SpaceDelete tells which check failed, so a case also proves that the
    // earlier checks let the space through. The crashed case logs a line of its own, which ends in
    // the status_flags value set here, 4.
    const Case cases[] = {
        {"redundancy", [](Json::Value& s) { s["spaces"]["/dev/md3"]["redundant_disks"] = 2; },
         "SpaceDelete13: /dev/md3 on /dev/md3"},
        {"crashed", [](Json::Value& s) { s["spaces"]["/dev/md3"]["status_flags"] = 4; },
         "Delete crash space /dev/md3:16:4"},
        {"no raid", [](Json::Value& s) { s["spaces"]["/dev/md3"]["raids"] = Json::arrayValue; },
         "SpaceDelete2: /dev/md3 on /dev/md3"},
        {"volume group",
         [](Json::Value& s) {
             s["spaces"]["/dev/md3"]["vg"]["name"] = "vg9",
             s["spaces"]["/dev/md3"]["vg"]["path"] = "/dev/vg9";
         },
         "SpaceDelete7: /dev/md3 on /dev/md3"},
        {"level", [](Json::Value& s) { s["raids"]["/dev/md3"]["level"] = 1; },
         "SpaceDelete8: /dev/md3 on /dev/md3"},
        {"more disks", [](Json::Value& s) { s["raids"]["/dev/md3"]["designed_disk_count"] = 2; },
         "SpaceDelete9: /dev/md3 on /dev/md3"},
        {"other array",
         [](Json::Value& s) {
             // The array moves to the name md5 with its contents unchanged, copied before the old
             // entry is removed. The space's list follows it, since a space without any array
             // would end in step 2 and not in step 5.
             s["raids"]["/dev/md5"] = s["raids"]["/dev/md3"];
             s["raids"].removeMember("/dev/md3");
             s["spaces"]["/dev/md3"]["raids"][0] = "/dev/md5";
         },
         "SpaceDelete5: /dev/md3 on /dev/md3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        node().WriteFile(kRemote, node().ReadFile(HA_DC_SPACE_CONF));
        local_ = Parse(kActive);
        c.change(local_);
        EXPECT_EQ(0, Filter(1));
        std::vector<std::string> left = Spaces();
        EXPECT_EQ(0u, std::count(left.begin(), left.end(), "/dev/md3"));
        EXPECT_TRUE(Logged("NOTICE", c.deletion));
        // The active's section of the deleted space stays for the construction.
        std::vector<std::string> sections = Sections();
        EXPECT_EQ(1u, std::count(sections.begin(), sections.end(), "/dev/md3"));
    }
}

TEST_F(SpaceFilterTest, ArrayWithFewerDesignedDisksSurvives) {
    node().WriteFile(kRemote, node().ReadFile(HA_DC_SPACE_CONF));
    // The count of md2 drops to 2 and its space stays, whereas raising md3 to 2 in the mismatch
    // table deletes with step 9. The check therefore works in one direction: a local array may
    // have fewer designed disks than the active's, not more.
    local_["raids"]["/dev/md2"]["designed_disk_count"] = 2;
    EXPECT_EQ(0, Filter(1));
    EXPECT_EQ(kAll, Spaces());
    EXPECT_TRUE(Logged("NOTICE", "Space /dev/vg1:/dev/vg1 is the same"));
}

TEST_F(SpaceFilterTest, BindingDeletesASpaceWhoseMembersDiffer) {
    // Member 1 was on sdb. The comparison works on whole disks, so the partition /dev/sde3 appears
    // as /dev/sde, and on sorted lists, so it comes last in the local list although it sits at
    // index 1.
    local_["raids"]["/dev/md2"]["members"][1]["dev"] = "/dev/sde3";
    EXPECT_EQ(0, Filter(0));
    EXPECT_TRUE(Logged("NOTICE",
                       "SpaceDelete15: /dev/vg1/volume_1 on /dev/vg1/volume_1 because disk list "
                       "not match: [/dev/sda /dev/sdd /dev/sde] [/dev/sda /dev/sdb /dev/sdd]"));
    std::vector<std::string> left = Spaces();
    EXPECT_EQ(0u, std::count(left.begin(), left.end(), "/dev/vg1/volume_1"));
}

TEST_F(SpaceFilterTest, RepairKeepsAMismatchedSpaceAndTakesOutForeignMembers) {
    // Local md2 lacks sdb and holds sde instead.
    local_["raids"]["/dev/md2"]["members"][1]["dev"] = "/dev/sde3";
    VolumeConnected();
    EXPECT_EQ(0, Filter(3));
    EXPECT_EQ(kAll, Spaces());
    EXPECT_TRUE(Logged("WARN",
                       "Disk list not match. local: [/dev/sda /dev/sdd /dev/sde], remote: "
                       "[/dev/sda /dev/sdb /dev/sdd]"));
    EXPECT_TRUE(Logged("NOTICE", "/dev/vg1 should be repaired"));
    // Of the three local members only sde3 is taken out, as its disk is not in the active's list.
    // The array keeps sda and sdd.
    EXPECT_EQ(std::vector<std::string>{"/dev/md2 /dev/sde3"}, RemovedMembers());
    // The sections of the group and its volume stay because they still need the repair. The one of
    // md3 is gone, since that space matched.
    EXPECT_EQ((std::vector<std::string>{"/dev/vg1", "/dev/vg1/volume_1", HA_DC_INFORMATION}),
              Sections());
}

TEST_F(SpaceFilterTest, RepairDeletesAVolumeWhosePeerIsUnknown) {
    // The pass without DRBD tools has to come first, because VolumeConnected installs them on the
    // node for good. Missing tools and a peer reported as Unknown lead to the same deletion.
    for (bool tools : {false, true}) {
        SCOPED_TRACE(tools);
        node().WriteFile(kRemote, node().ReadFile(HA_DC_SPACE_CONF));
        local_ = Parse(kActive);
        if (tools) {
            VolumeConnected("Unknown");
        }
        EXPECT_EQ(0, Filter(4));
        EXPECT_TRUE(Logged("NOTICE", "SpaceDelete16: /dev/vg1/volume_1 on /dev/vg1/volume_1"));
        std::vector<std::string> left = Spaces();
        EXPECT_EQ(0u, std::count(left.begin(), left.end(), "/dev/vg1/volume_1"));
    }
}

TEST_F(SpaceFilterTest, MetadataOfAMatchingSpaceIsTakenFromTheActive) {
    local_["space_meta"]["/dev/vg1/volume_1"]["description"] = "Old text";
    EXPECT_EQ(0, Filter(1));
    EXPECT_TRUE(Logged("NOTICE", "Change meta set for /dev/vg1/volume_1"));
    Json::Value meta = Parse(node().ReadFile(kStorage))["space_meta"]["/dev/vg1/volume_1"];
    EXPECT_EQ("Team data", meta["description"].asString());
    EXPECT_EQ("reuse-7", meta["reuse_space_id"].asString());
    // Just the volume's description was changed, so its group must not be reported. This works
    // because Logged compares complete lines.
    EXPECT_FALSE(Logged("NOTICE", "Change meta set for /dev/vg1"));
}

TEST_F(SpaceFilterTest, UpgradeFromTheActiveSideSkipsTheWalk) {
    Json::Value state;
    state["upgrading"] = true;
    node().SetNodeState(state);
    node().MakeDir("/var/lib/ha");
    node().WriteFile("/var/lib/ha/previous_role_active", "");
    // Without the upgrade, a missing received file makes the filter return -1, and a space with
    // status flags set can be deleted as crashed. The 0 returned and the untouched spaces show
    // that neither was looked at.
    node().Remove(kRemote);
    local_["spaces"]["/dev/md3"]["status_flags"] = 1;
    EXPECT_EQ(0, Filter(5));
    EXPECT_TRUE(Logged("NOTICE", "Upgrading, skip to filter space"));
    EXPECT_EQ(kAll, Spaces());
    // The filter check still rewrites the space records.
    EXPECT_TRUE(node().Exists("/var/lib/ha//space_info"));
}

TEST_F(SpaceFilterTest, CrashedSpacesGoWithTheirMetadata) {
    local_["spaces"]["/dev/vg1/volume_1"]["status_flags"] = 1;
    // DeleteCrashSpace is called directly and not through Filter, so the changed state has to be
    // written to the storage here.
    WriteLocal();
    EXPECT_EQ(0, DeleteCrashSpace());
    Json::Value state = Parse(node().ReadFile(kStorage));
    EXPECT_FALSE(state["spaces"].isMember("/dev/vg1/volume_1"));
    EXPECT_FALSE(state["space_meta"].isMember("/dev/vg1/volume_1"));
    EXPECT_TRUE(Logged("NOTICE", "Delete crash space /dev/vg1/volume_1:1:1"));
    // The group /dev/vg1 stays although its volume was deleted.
    EXPECT_EQ((std::vector<std::string>{"/dev/md3", "/dev/vg1"}), Spaces());
}

}  // namespace
