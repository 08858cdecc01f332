// Repair disk selection and space queries (unit "ha_repair_select"): the disks a broken space
// needs, the used disks of spaces, the peer's RAID status of a space, space path lists and disk
// counts.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include <json/json.h>

#include <quelha/ha_repair_data.h>
#include <quelha/ha_repair_select.h>
#include <quelplatform/qlibc.h>
#include <quelplatform/storage.h>

#include "log_support.h"
#include "space_record_support.h"

namespace {

using quelha_test::LogIs;
using quelha_test::SpaceRecordTest;

// The last good layout of the volume: a mirror of the disks in bays 1-1 and 1-2 (sda and sdb
// then) and an array of the disks in bays 1-3 and 1-4.
const char kStored[] = R"({"/dev/vg1/volume_1":{"path":"/dev/vg1/volume_1",
  "ref_path":"/dev/vg1/volume_1","pool_path":"/dev/vg1","space_type":1,"space_id":"volume_1",
  "raids":{"/dev/md2":{"path":"/dev/md2","disks":{
             "sda":{"dev":"sda","index":"1-1"},"sdb":{"dev":"sdb","index":"1-2"}}},
           "/dev/md4":{"path":"/dev/md4","disks":{
             "sdc":{"dev":"sdc","index":"1-3"},"sdd":{"dev":"sdd","index":"1-4"}}}}}})";

// The node now: the same disks in their bays, the volume on md2 and md4 with the members given.
std::string Storage(const std::string& md2Members, const std::string& md4Members,
                    const std::string& raids = R"(["/dev/md2", "/dev/md4"])") {
    // The member arguments are the inside of a JSON list, without its brackets, while raids is a
    // complete list, so "[]" stands for a volume without arrays. /dev/md5 exists on the node but
    // is missing from the stored layout, which a failure case further down relies on.
    return R"({"disks": {"1-1": {"dev": "/dev/sda"}, "1-2": {"dev": "/dev/sdb"},
                        "1-3": {"dev": "/dev/sdc"}, "1-4": {"dev": "/dev/sdd"},
                        "1-5": {"dev": "/dev/sde"}},
  "raids": {"/dev/md2": {"level": 2, "members": [)" +
           md2Members + R"(]},
            "/dev/md4": {"level": 2, "members": [)" +
           md4Members + R"(]},
            "/dev/md5": {"level": 2, "members": []}},
  "spaces": {"/dev/vg1/volume_1": {"pool_path": "/dev/vg1", "type": 1, "raids": )" +
           raids + "}}}";
}

// The disks left to repair per array ("/dev/md2: 1-2"), in key order.
std::vector<std::string> Left(const std::vector<PVARepairRaidData>& arrays) {
    // An array with no disks left still gives a line, such as "/dev/md2:", so the comparison also
    // shows which arrays were returned. Disks are shown by bay and not by name, because the bay is
    // what the selection matches on.
    std::vector<std::string> left;
    for (const PVARepairRaidData& array : arrays) {
        std::string text = array.key + ":";
        for (const auto& disk : array.disks) {
            text += " " + disk.second.index;
        }
        left.push_back(text);
    }
    return left;
}

// The selection starts from the stored layout and strikes out the disks that work now, with status
// 1, in a bay the layout names for that array. What remains needs repair. The result is 0 if at
// least one disk remains and -1 if none does; the arrays are handed back in both cases.
TEST_F(SpaceRecordTest, DisksToRepairOfASpace) {
    node().WriteFile(kSpaceInfo, kStored);
    const std::string all =
        R"({"dev": "/dev/sda3", "status": 1}, {"dev": "/dev/sdb3", "status": 1})";
    const std::string md4 =
        R"({"dev": "/dev/sdc3", "status": 1}, {"dev": "/dev/sdd3", "status": 1})";
    struct Case {
        const char* name;
        std::string storage;
        int result;
        std::vector<std::string> left;
    };
    // In the row with the moved disk, the layout of md2 asks for bays 1-1 and 1-2. sda3 works in
    // 1-1 and strikes it out; sde3 works too, but in 1-5, which the layout does not name, so 1-2
    // remains. When the space is gone or has no arrays, no member can strike out anything and all
    // four bays remain.
    const Case cases[] = {
        {"every member works at its place", Storage(all, md4), -1, {"/dev/md2:", "/dev/md4:"}},
        {"a failed member",
         Storage(R"({"dev": "/dev/sda3", "status": 1},
                                       {"dev": "/dev/sdb3", "status": 2})",
                 md4),
         0,
         {"/dev/md2: 1-2", "/dev/md4:"}},
        {"a member that is not in state 1",
         Storage(all, R"({"dev": "/dev/sdc3", "status": 3},
                                                          {"dev": "/dev/sdd3", "status": 1})"),
         0,
         {"/dev/md2:", "/dev/md4: 1-3"}},
        // The disk of bay 1-2 moved to bay 1-5: it works, but not at its place.
        {"a disk that moved",
         Storage(R"({"dev": "/dev/sda3", "status": 1},
                                         {"dev": "/dev/sde3", "status": 1})",
                 md4),
         0,
         {"/dev/md2: 1-2", "/dev/md4:"}},
        {"a missing member",
         Storage(R"({"dev": "/dev/sda3", "status": 1})", ""),
         0,
         {"/dev/md2: 1-2", "/dev/md4: 1-3 1-4"}},
        {"a space that is gone", R"({"disks": {}})", 0, {"/dev/md2: 1-1 1-2", "/dev/md4: 1-3 1-4"}},
        {"a space without arrays",
         Storage(all, md4, "[]"),
         0,
         {"/dev/md2: 1-1 1-2", "/dev/md4: 1-3 1-4"}},
    };
    for (const Case& c : cases) {
        // The node's state is read from this file during the call, so it has to be written before
        // the selection runs.
        node().WriteFile(kStorage, c.storage);
        std::vector<PVARepairRaidData> arrays;
        // A marker to show that the id is set on success and left as it was when there is nothing
        // to repair.
        std::string id = "untouched";
        EXPECT_EQ(c.result, QUELHAGetUsedToRepairDisk("/dev/vg1/volume_1", id, arrays)) << c.name;
        EXPECT_EQ(c.left, Left(arrays)) << c.name;
        EXPECT_EQ(c.result == 0 ? "volume_1" : "untouched", id) << c.name;
        EXPECT_EQ(c.result == 0, node().LogContains("Get disk list success")) << c.name;
        // Having nothing to repair and a real failure both return -1. The log tells them apart: a
        // warning for the first, and for the second the error "Failed to get need repair disk",
        // which must not appear in any of these rows.
        EXPECT_EQ(c.result != 0,
                  LogHas("[HA-WARN] ha_repair_select: Can not to get need repair disk"))
            << c.name;
        EXPECT_FALSE(node().LogContains("Failed to get need repair disk")) << c.name;
        // The checks above search the whole log, so lines of one row would otherwise answer for
        // the next.
        node().ClearLog();
    }
}

// Covers what surrounds the selection: results added behind existing ones, which of the two stored
// records is used, the complete log of a successful run, and the calls that fail before a
// selection is made.
TEST_F(SpaceRecordTest, RepairSelectionLogAndFailures) {
    node().WriteFile(kSpaceInfo, kStored);
    node().WriteFile(kStorage, Storage(R"({"dev": "/dev/sdb3", "status": 1})", ""));
    // One entry is already in the vector, to show that the call appends and does not clear. A
    // caller that reuses a vector has to empty it first, as the later calls here do.
    std::vector<PVARepairRaidData> arrays(1);
    arrays[0].key = "earlier";
    std::string id;
    ASSERT_EQ(0, QUELHAGetUsedToRepairDisk("/dev/vg1/volume_1", id, arrays));
    // sdb3 works in bay 1-2, so of md2 bay 1-1 remains. md4 has no members now, so both of its
    // bays remain.
    EXPECT_EQ((std::vector<std::string>{"earlier:", "/dev/md2: 1-1", "/dev/md4: 1-3 1-4"}),
              Left(arrays));
    // Two errors appear in a run that succeeds. The first comes from looking for the record in the
    // sync folder, where there is none yet; the stored one is used next. The second comes from
    // refreshing the device names, which stops at the first disk that cannot be found and does not
    // end the selection, since matching goes by bay.
    EXPECT_TRUE(
        LogIs(node(),
              {"[HA-DEBUG] ha_repair_select: space: /dev/vg1/volume_1",
               "[HA-ERROR] ha_space_record: Failed to get space /dev/vg1/volume_1 record from conf "
               "file",
               // No device node sits in the bays: the disks keep their recorded names.
               "[HA-ERROR] ha_repair_data: Failed to get disk info for disk at location 1-1.",
               "[HA-DEBUG] ha_repair_select: raid: /dev/md2",
               "[HA-DEBUG] ha_repair_select: disk: /dev/sdb3; disk status: 1",
               "[HA-DEBUG] ha_repair_select: disk location: 1-2",
               "[HA-DEBUG] ha_repair_select: raid: /dev/md4",
               "[HA-DEBUG] ha_repair_select: Get disk list success"}));

    // The record of the sync folder goes first.
    node().WriteFile(kSpaceInfoActive,
                     R"({"/dev/vg1/volume_1":{"path":"/dev/vg1/volume_1","raids":{
        "/dev/md2":{"path":"/dev/md2","disks":{"x":{"dev":"sdx","index":"1-9"}}},
        "/dev/md4":{"path":"/dev/md4"}}}})");
    arrays.clear();
    ASSERT_EQ(0, QUELHAGetUsedToRepairDisk("/dev/vg1/volume_1", id, arrays));
    // Bay 1-9 appears in the new record alone, so it proves which record was read. The working
    // member sits in 1-2 and strikes out nothing there, and md4 has no disks in this record, so
    // its line stays bare.
    EXPECT_EQ((std::vector<std::string>{"/dev/md2: 1-9", "/dev/md4:"}), Left(arrays));
    // That record names no type or pool.
    EXPECT_EQ("space", id);

    struct Case {
        const char* name;
        std::string storage;
        const char* key;
        const char* line;
    };
    // Three steps that can fail: finding a record for the space, finding each current array in
    // that record, and finding the bay of a member. In the second row the volume uses /dev/md5,
    // which the record does not have; in the third, sdq3 belongs to a disk the node does not list.
    const Case cases[] = {
        {"no record", Storage("", ""), "/dev/vg1/volume_2",
         "[HA-ERROR] ha_space_record: Failed to get space /dev/vg1/volume_2 record from conf "
         "file"},
        {"an array the record lacks", Storage("", "", R"(["/dev/md2", "/dev/md5"])"),
         "/dev/vg1/volume_1",
         "[HA-ERROR] ha_repair_select: Failed to get space record from conf file"},
        {"a member that is no disk of the node",
         Storage(R"({"dev": "/dev/sdq3", "status": 1})", ""), "/dev/vg1/volume_1",
         "[HA-ERROR] ha_repair_select: Failed to get disk location"},
    };
    // Takes the sync folder's record away again, so that these rows run against the stored layout.
    node().Remove(kSpaceInfoActive);
    for (const Case& c : cases) {
        node().WriteFile(kStorage, c.storage);
        node().ClearLog();
        arrays.clear();
        EXPECT_EQ(-1, QUELHAGetUsedToRepairDisk(c.key, id, arrays)) << c.name;
        // A failed selection hands back no arrays at all, unlike the -1 for nothing to repair,
        // which still returns them with their disks struck out.
        EXPECT_EQ(std::vector<std::string>{}, Left(arrays)) << c.name;
        EXPECT_TRUE(LogHas(c.line)) << c.name;
        const std::vector<std::string> lines = node().LogLines();
        // Calling back() on an empty vector is undefined, so the test has to stop here if nothing
        // was logged.
        ASSERT_FALSE(lines.empty());
        // The step that failed writes its own line first, and the general error comes last.
        EXPECT_EQ("[HA-ERROR] ha_repair_select: Failed to get need repair disk",
                  quelha_test::WithoutLineNumber(lines.back()))
            << c.name;
    }
}

// The same disks are asked for in two forms, as a set of strings and as the platform's string
// list. Both start with a stale entry, to show that a successful call replaces the old content.
TEST_F(SpaceRecordTest, UsedDisksOfSpaces) {
    SPACE_INFO* listed = nullptr;
    ASSERT_EQ(3, QUELSpaceInfoEnum(31, &listed));
    const QUEL::KWS::STORAGE_MANAGER::SpaceInfoPtr spaces(listed);
    std::set<std::string> disks = {"/dev/stale"};
    ASSERT_TRUE(HAGetUsedDisk(spaces.get(), disks));
    // Members are partitions, but the result names whole disks by their full path. sdc5 and sdc6
    // give a single /dev/sdc.
    EXPECT_EQ((std::set<std::string>{"/dev/sda", "/dev/sdb", "/dev/sdc"}), disks);

    PQLIBSZLIST list = QLIBCSzListAlloc(1);
    ASSERT_NE(nullptr, list);
    QLIBCSzListPush(&list, "/dev/stale");
    ASSERT_EQ(0, QUELHAGetUsedDisk(spaces.get(), &list));
    std::vector<std::string> texts;
    for (int i = 0; i < QLIBCSzListCount(list); ++i) {
        texts.push_back(QLIBCSzListGet(list, i));
    }
    // The list comes out in the same sorted order as the set.
    EXPECT_EQ((std::vector<std::string>{"/dev/sda", "/dev/sdb", "/dev/sdc"}), texts);
    EXPECT_TRUE(LogIs(node(), {}));

    EXPECT_FALSE(HAGetUsedDisk(nullptr, disks));
    EXPECT_EQ(-1, QUELHAGetUsedDisk(nullptr, &list));
    EXPECT_EQ(-1, QUELHAGetUsedDisk(spaces.get(), nullptr));
    // The list passed to the failed call keeps its three entries, so on -1 the caller still has
    // its earlier content and still has to free the list.
    EXPECT_EQ(3, QLIBCSzListCount(list));
    QLIBCSzListFree(list);
    // The two calls with null spaces log the same line, whichever of the functions was called. A
    // missing output list has its own message.
    EXPECT_TRUE(LogIs(node(), {"[HA-ERROR] ha_repair_select: Failed to get used disk: null list",
                               "[HA-ERROR] ha_repair_select: Failed to get used disk: null list",
                               "[HA-ERROR] ha_repair_select: Invalid argument"}));
}

// The status of a space on the peer is put together from the peer's values for each array the
// space has on this node. Status and build mode are combined with a bitwise or, while the active
// disks and the rebuild progress are added up.
TEST_F(SpaceRecordTest, PeerRaidStatusOfASpace) {
    // The designed disk counts of the local arrays are 2, 3 and 2. They are compared with the
    // counts the peer reports, so a row has to repeat them to pass as matching.
    node().WriteFile(kStorage, R"({"raids": {
    "/dev/md2": {"level": 2, "designed_disk_count": 2},
    "/dev/md3": {"level": 2, "designed_disk_count": 3},
    "/dev/md4": {"level": 2, "designed_disk_count": 2}},
  "spaces": {"/dev/vg1/volume_1": {"type": 1, "raids": ["/dev/md2", "/dev/md3", "/dev/md4"]},
             "/dev/md9": {"type": 2}}})");
    SPACE_INFO* space = nullptr;
    ASSERT_EQ(1, QUELSpaceInfoGet("/dev/vg1/volume_1", &space));
    const QUEL::KWS::STORAGE_MANAGER::SpaceInfoPtr held(space);
    // With status 3 the peer counts as online; the loop at the end shows that the call refuses the
    // other values it tries.
    node().SetNodeField("remote", "status", 3);
    struct Case {
        const char* name;
        const char* set;
        int result;
        unsigned status, build, active;
        unsigned long long done, total;
    };
    // The first row adds up as 1 + 3 + 2 = 6 active disks, 10 + 5 + 1000 = 1015 done and 100 + 50
    // + 1 = 151 in total; status 1, 2 and 8 combine to 11. In the second row md2 still counts with
    // its 2 disks although its designed count is 3 and not 2. Values of the wrong type add
    // nothing, and the status then stays at 1.
    const Case cases[] = {
        {"every array", R"({
  "md2": {"MD_STATUS": 2, "MD_REBUILD_MODE": 1, "MD_REBUILD_DONE": 10, "MD_REBUILD_TOTAL": 100,
          "MD_ACTIVE_DISK_COUNT": 1, "MD_DESIGNED_DISK_COUNT": 2},
  "md3": {"MD_STATUS": 1, "MD_REBUILD_MODE": 0, "MD_REBUILD_DONE": 5, "MD_REBUILD_TOTAL": 50,
          "MD_ACTIVE_DISK_COUNT": 3, "MD_DESIGNED_DISK_COUNT": 3},
  "md4": {"MD_STATUS": 8, "MD_REBUILD_MODE": 4, "MD_REBUILD_DONE": 1000,
          "MD_REBUILD_TOTAL": 1, "MD_ACTIVE_DISK_COUNT": 2, "MD_DESIGNED_DISK_COUNT": 2}})",
         0, 1 | 2 | 8, 1 | 4, 6, 1015, 151},
        {"an array the peer lacks, one designed otherwise", R"({
  "md2": {"MD_STATUS": 1, "MD_ACTIVE_DISK_COUNT": 2, "MD_DESIGNED_DISK_COUNT": 3},
  "md4": "not an array"})",
         0, 1 | 4 | 0x8000, 0, 2, 0, 0},
        {"values of the wrong type", R"({
  "md2": {"MD_STATUS": "2", "MD_REBUILD_MODE": -1, "MD_REBUILD_DONE": 1.5,
          "MD_ACTIVE_DISK_COUNT": true, "MD_DESIGNED_DISK_COUNT": 2},
  "md3": {"MD_DESIGNED_DISK_COUNT": 3}, "md4": {"MD_DESIGNED_DISK_COUNT": 2}})",
         0, 1, 0, 0, 0, 0},
        {"a set that is no object", "[1]", -1, 1, 0, 0, 0, 0},
        {"no set", nullptr, -1, 1, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        if (c.set != nullptr) {
            node().WriteFile("/tmp/ha/info_md.remote", c.set);
        } else {
            // The file of the row before would still be there and be read as this row's set.
            node().Remove("/tmp/ha/info_md.remote");
        }
        RAID_INFO status;
        memset(&status, 0, sizeof(status));
        // A leftover value to show that the status is set anew and not merely added to: combined
        // with 77, the first row would give 79 and not 11. The rows that return -1 end with status
        // 1, so the reset comes before the peer's set is read.
        status.status = 77;
        EXPECT_EQ(c.result, HARemoteMDStatusGet(space, &status)) << c.name;
        EXPECT_EQ(c.status, status.status) << c.name;
        EXPECT_EQ(c.build, status.buildStatus) << c.name;
        EXPECT_EQ(c.active, status.activeDiskCount) << c.name;
        EXPECT_EQ(c.done, status.ullRebuildDone) << c.name;
        EXPECT_EQ(c.total, status.ullRebuildTotal) << c.name;
    }
    // A peer that is not online: the accumulator is not touched.
    for (const int peer : {1, 2, 4, 5, 7}) {
        node().SetNodeField("remote", "status", peer);
        node().ClearLog();
        RAID_INFO status;
        memset(&status, 0, sizeof(status));
        status.status = 77;
        EXPECT_EQ(-1, HARemoteMDStatusGet(space, &status)) << peer;
        // The online check comes before the reset, so here the old 77 survives. After -1 the
        // status may therefore be either the caller's own value or 1, depending on where the call
        // gave up.
        EXPECT_EQ(77u, status.status) << peer;
        EXPECT_TRUE(LogIs(node(), {"[HA-DEBUG] ha_repair_select: Remote node not online"}));
    }
    RAID_INFO status;
    EXPECT_EQ(-1, HARemoteMDStatusGet(nullptr, &status));
    EXPECT_EQ(-1, HARemoteMDStatusGet(space, nullptr));
}

// Both functions walk linked lists, so the records are built by hand on the stack and linked
// through next; no storage file is involved.
TEST_F(SpaceRecordTest, SpacePathListsAndDiskCounts) {
    SPACE_INFO spaces[4];
    // Zeroing leaves raidList null in each space, which the disk counts at the end rely on for the
    // space without arrays.
    memset(spaces, 0, sizeof(spaces));
    const char* const paths[] = {"/dev/vg1/volume_2", "/dev/md3", "/dev/vg1/volume_2", "/dev/md10"};
    for (size_t i = 0; i < 4; ++i) {
        snprintf(spaces[i].szPath, sizeof(spaces[i].szPath), "%s", paths[i]);
        spaces[i].next = i + 1 < 4 ? &spaces[i + 1] : nullptr;
    }
    // The paths are sorted as text, so md10 comes before md3 because '1' is less than '3'.
    // volume_2 is in the list twice and appears once. The text has 9 + 8 + 17 characters and two
    // spaces, 36 in all, and so needs a buffer of 37 bytes.
    const std::string expected = "/dev/md10 /dev/md3 /dev/vg1/volume_2";
    char buffer[64];
    // Filling the buffer with 'x' makes a missing terminator show up, because the comparison would
    // run on into the filler.
    memset(buffer, 'x', sizeof(buffer));
    ASSERT_EQ(0, HAGetSpacePathList(spaces, buffer, sizeof(buffer)));
    EXPECT_EQ(expected, buffer);
    // Exactly the room of the text and its terminator; one byte less is an error, never a cut.
    ASSERT_EQ(0, HAGetSpacePathList(spaces, buffer, static_cast<int>(expected.size() + 1)));
    EXPECT_EQ(expected, buffer);
    memset(buffer, 'x', sizeof(buffer));
    EXPECT_EQ(-1, HAGetSpacePathList(spaces, buffer, static_cast<int>(expected.size())));
    // On failure the buffer holds an empty text, so a caller that ignores the result does not read
    // part of a list or old content.
    EXPECT_EQ('\0', buffer[0]);
    EXPECT_TRUE(LogIs(node(), {"[HA-ERROR] ha_repair_select: Failed to dump list to string"}));
    // A null list counts as a list without spaces and gives an empty text with result 0. A missing
    // buffer or a size of 0 is an error.
    ASSERT_EQ(0, HAGetSpacePathList(nullptr, buffer, sizeof(buffer)));
    EXPECT_EQ("", std::string(buffer));
    EXPECT_EQ(-1, HAGetSpacePathList(spaces, nullptr, 10));
    EXPECT_EQ(-1, HAGetSpacePathList(spaces, buffer, 0));

    RAID_INFO raids[3];
    memset(raids, 0, sizeof(raids));
    raids[0].activeDiskCount = 2;
    raids[1].activeDiskCount = 5;
    raids[2].activeDiskCount = 0;
    raids[0].next = &raids[1];
    raids[1].next = &raids[2];
    spaces[0].raidList = raids;
    // The active disks of the arrays are added up along the list: 2 + 5 + 0 = 7. The walk ends at
    // raids[2], whose next is null from the memset.
    EXPECT_EQ(7u, QUELHAGetSpaceDiskCount(&spaces[0]));
    EXPECT_EQ(0u, QUELHAGetSpaceDiskCount(&spaces[1]));
    // A null space counts as 0 disks, so the result alone does not tell it from a space without
    // arrays.
    EXPECT_EQ(0u, QUELHAGetSpaceDiskCount(nullptr));
}

}  // namespace
