// The construct driver between the two nodes when the active holds spaces: each exchange that
// builds on the passive (creation, repair, passive repair) ends with the passive's storage holding
// the active's spaces, matched by kind, reference path and size, and with 22 on both nodes; the
// add-disk dialogue driven by its frames adds the disk of the same bay to the passive's array.
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include <json/json.h>

#include <quelha/ha_dc_status.h>
#include <quelha/ha_drbd.h>
#include <quelha/ha_space_msg.h>
#include <quelha/ha_space_remote.h>
#include <quelplatform/hacore.h>

#include "block_device_support.h"
#include "node_root.h"
#include "received_spaces.h"
#include "space_pair.h"
#include "two_node.h"

namespace {

using quelha_test::TwoNodeHarness;

// The passive's storage: the active's disks in the same bays under other device names, a system
// array outside those disks, no other arrays, no pools, no spaces.
const char kPassiveDisks[] = R"({
  "disks": {
    "1-1": {"dev": "/dev/sdf", "size": 2000398934016, "protocol": 1, "layout": 3,
            "partitions": {"3": {"start": 4848615424, "size": 1995550236160}}},
    "1-2": {"dev": "/dev/sdg", "size": 2000398934016, "protocol": 1, "layout": 3,
            "partitions": {"3": {"start": 4848615424, "size": 1995550236160}}},
    "1-3": {"dev": "/dev/sdh", "size": 2000398934016, "protocol": 1, "layout": 3,
            "partitions": {"3": {"start": 4848615424, "size": 1995550236160}}},
    "1-4": {"dev": "/dev/sdi", "size": 2000398934016, "protocol": 1, "layout": 3,
            "partitions": {"3": {"start": 4848615424, "size": 1995550236160}}},
    "2-1": {"dev": "/dev/sdj", "kind": 2, "size": 2000398934016, "protocol": 2, "layout": 3,
            "partitions": {"3": {"start": 4848615424, "size": 1995550236160}}}
  },
  "raids": {"/dev/md0": {"level": 1, "status": 1, "members": []}},
  "system_raids": {"root": "/dev/md0"},
  "pools": {}, "spaces": {}
})";

// A space as both nodes must agree on it: its kind and its size, keyed by its reference path.
using SpaceSet = std::map<std::string, std::tuple<int, Json::UInt64>>;

SpaceSet SpacesOf(const quelha_test::NodeRoot& node) {
    SpaceSet spaces;
    Json::Value storage;
    Json::CharReaderBuilder builder;
    std::string errors;
    std::istringstream in(node.ReadFile("/.platform/storage.json"));
    EXPECT_TRUE(Json::parseFromStream(builder, in, &storage, &errors)) << errors;
    if (!storage.isObject() || !storage["spaces"].isObject()) {
        ADD_FAILURE() << "storage without spaces";
        return spaces;
    }
    for (const std::string& key : storage["spaces"].getMemberNames()) {
        const Json::Value& space = storage["spaces"][key];
        const std::string reference =
            space["reference_path"].isString() ? space["reference_path"].asString() : key;
        spaces[reference] =
            std::make_tuple(space["type"].isInt() ? space["type"].asInt() : -1,
                            space["size"].isUInt64() ? space["size"].asUInt64() : 0);
    }
    return spaces;
}

// The active's spaces with the data partitions of its disks and a system array outside them.
// Each data partition is as large as the members of the active's arrays.
std::string ActiveStorage() {
    Json::Value storage;
    Json::CharReaderBuilder builder;
    std::string errors;
    std::istringstream in(quelha_test::kActiveSpaces);
    EXPECT_TRUE(Json::parseFromStream(builder, in, &storage, &errors)) << errors;
    for (const std::string& bay : storage["disks"].getMemberNames()) {
        Json::Value& partitions = storage["disks"][bay]["partitions"];
        partitions["3"]["start"] = Json::UInt64(4848615424ull);
        partitions["3"]["size"] = Json::UInt64(1995550236160ull);
    }
    // The RAID 5 array of three members, and the pool on it, hold two members' room.
    const Json::UInt64 member = storage["raids"]["/dev/md2"]["min_member_size"].asUInt64();
    storage["raids"]["/dev/md2"]["size"] = 2 * member;
    storage["spaces"]["/dev/vg1"]["size"] = 2 * member;
    storage["raids"]["/dev/md0"]["level"] = 1;
    storage["raids"]["/dev/md0"]["status"] = 1;
    storage["raids"]["/dev/md0"]["members"] = Json::Value(Json::arrayValue);
    storage["system_raids"]["root"] = "/dev/md0";
    return Json::writeString(Json::StreamWriterBuilder(), storage);
}

class ConstructSpacesPairTest : public quelha_test::TwoNodeTest,
                                public ::testing::WithParamInterface<unsigned> {
  protected:
    void SetUp() override {
        TwoNodeTest::SetUp();
        if (IsSkipped()) {
            return;
        }
        a().SetNodeField("active", true);
        a().SetNodeField("remote", "status", HA_NODE_STATUS_ONLINE);
        b().SetNodeField("remote", "status", HA_NODE_STATUS_ONLINE);
        for (quelha_test::NodeRoot* node : {&a(), &b()}) {
            node->MakeDir("/tmp/ha");
            node->MakeDir(HA_DRBD_RESOURCE_DIR);
            node->MakeDir("/dev");
        }
        ASSERT_TRUE(quelha_test::MakeBlockDevices(
            a(), {"/dev/sda", "/dev/sdb", "/dev/sdc", "/dev/sdd", "/dev/sde"}, 200));
        ASSERT_TRUE(quelha_test::MakeBlockDevices(
            b(), {"/dev/sdf", "/dev/sdg", "/dev/sdh", "/dev/sdi", "/dev/sdj"}, 220));
        a().WriteFile("/.platform/storage.json", ActiveStorage());
        b().WriteFile("/.platform/storage.json", kPassiveDisks);
    }
    unsigned DcStatus(const quelha_test::NodeRoot& node) {
        return quelha_test::SpaceDcStatusOf(node, a());
    }
};

TEST_P(ConstructSpacesPairTest, PassiveEndsWithTheActivesSpacesAnd22OnBothNodes) {
    const unsigned type = GetParam();
    const SpaceSet active = SpacesOf(a());
    ASSERT_EQ(active.size(), 3u);
    ASSERT_TRUE(SpacesOf(b()).empty());

    EXPECT_EQ(QUELHAConstructRemote(nullptr, type, 1), 22u);
    EXPECT_EQ(DcStatus(a()), 22u);
    EXPECT_EQ(DcStatus(b()), 22u);
    const std::string stored = "constructType=" + std::to_string(type) + "\n";
    EXPECT_EQ(b().ReadFile("/tmp/ha/ha_space_dc_type"), stored);
    EXPECT_EQ(SpacesOf(b()), active);
    // The active's own spaces are left as they were.
    EXPECT_EQ(SpacesOf(a()), active);
}

// The device paths of the members of a node's array.
std::vector<std::string> MembersOf(const quelha_test::NodeRoot& node, const std::string& array) {
    std::vector<std::string> members;
    Json::Value storage;
    Json::CharReaderBuilder builder;
    std::string errors;
    std::istringstream in(node.ReadFile("/.platform/storage.json"));
    if (!Json::parseFromStream(builder, in, &storage, &errors) || !storage.isObject() ||
        !storage["raids"].isObject() || !storage["raids"][array]["members"].isArray()) {
        ADD_FAILURE() << "no array " << array;
        return members;
    }
    for (const Json::Value& member : storage["raids"][array]["members"]) {
        members.push_back(member["dev"].isString() ? member["dev"].asString() : "");
    }
    std::sort(members.begin(), members.end());
    return members;
}

TEST_F(ConstructSpacesPairTest, AddDiskDialogueAddsTheDiskOfTheSameBayOnThePassive) {
    ASSERT_EQ(QUELHAConstructRemote(nullptr, HA_DC_CONSTRUCT_CREATE, 1), 22u);
    // The creation's four requests and its integrity check after construction, each journalled
    // once handled (B) or answered (A).
    ASSERT_TRUE(TwoNodeHarness::WaitForJournal(a(), 5));
    ASSERT_TRUE(TwoNodeHarness::WaitForJournal(b(), 5));
    ASSERT_EQ(MembersOf(b(), "/dev/md2"),
              (std::vector<std::string>{"/dev/sdf3", "/dev/sdg3", "/dev/sdj3"}));
    // The new pool has come up: its state is the ready one (1) that adding disks asks for.
    {
        Json::Value storage;
        Json::CharReaderBuilder builder;
        std::string errors;
        std::istringstream in(b().ReadFile("/.platform/storage.json"));
        ASSERT_TRUE(Json::parseFromStream(builder, in, &storage, &errors)) << errors;
        storage["spaces"]["/dev/vg1"]["state"] = 1;
        b().WriteFile("/.platform/storage.json",
                      Json::writeString(Json::StreamWriterBuilder(), storage));
    }
    const size_t journalA = TwoNodeHarness::Journal(a()).size();
    const size_t journalB = TwoNodeHarness::Journal(b()).size();
    ASSERT_EQ(journalA, 5u);
    ASSERT_EQ(journalB, 5u);
    // The disk at 1-4 joins the pool's array.
    a().WriteFile("/tmp/ha/ha_dc_adddisk.conf",
                  "[AddDisk]\n\tszPath=/dev/vg1\n\traidPath=/dev/md2\n\tdiskList=1-4\n"
                  "\tspareDiskCount=0\n\traidGroupCount=0\n\tkeepOnline=yes\n");
    HADcStatusInit(1);
    ASSERT_EQ(HASpaceDcSendReq(HA_SPACE_DC_REQ_TYPE, HA_DC_CONSTRUCT_ADD_DISK), 0);
    ASSERT_TRUE(TwoNodeHarness::WaitForJournal(a(), journalA + 3));
    ASSERT_TRUE(TwoNodeHarness::WaitForJournal(b(), journalB + 3));
    const std::vector<std::string> journal = TwoNodeHarness::Journal(b());
    ASSERT_EQ(journal.size(), journalB + 3);
    const char* const requests[] = {"TYPE_REQ", "PART_REQ", "SPCADREQ"};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_NE(journal[journalB + i].find(std::string(" ") + requests[i] + " result=0"),
                  std::string::npos)
            << journal[journalB + i];
    }
    EXPECT_EQ(b().ReadFile("/tmp/ha/ha_space_dc_type"), "constructType=7\n");
    EXPECT_EQ(MembersOf(b(), "/dev/md2"),
              (std::vector<std::string>{"/dev/sdf3", "/dev/sdg3", "/dev/sdi3", "/dev/sdj3"}));
    EXPECT_EQ(DcStatus(a()), 19u);
    EXPECT_EQ(DcStatus(b()), 19u);
}

INSTANTIATE_TEST_SUITE_P(BuildingTypes, ConstructSpacesPairTest,
                         ::testing::Values(HA_DC_CONSTRUCT_CREATE, HA_DC_CONSTRUCT_REPAIR,
                                           HA_DC_CONSTRUCT_REPAIR_PASSIVE));

}  // namespace
