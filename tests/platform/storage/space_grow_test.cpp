// Storage library stand-in: a volume deployed on an unused RAID, growth into unallocated room and
// its estimate, and disks added to a space's arrays (expansion, a new array, a mirror's new disk,
// a repair), each journalled; a refused change changes nothing.
#include <gtest/gtest.h>

#include <string.h>

#include <memory>
#include <string>

#include <quelplatform/qlibc.h>
#include <quelplatform/storage.h>
#include <quelplatform/storage_expand.h>

#include "storage_support.h"

using quelha_test::StorageTest;

namespace {

// Disks sda to sdf with data partitions of 1000 bytes (sdf's of 512); md2 a mirror of sda and
// sdb under the pool vg1 with a volume; md3 a degraded RAID 5 that fills its volume; md5 unused.
const char kGrowth[] = R"({
  "disks": {
    "1-1": {"dev": "/dev/sda", "partitions": {"3": {"start": 512, "size": 1024}}},
    "1-2": {"dev": "/dev/sdb", "partitions": {"3": {"start": 512, "size": 1024}}},
    "1-3": {"dev": "/dev/sdc", "partitions": {"3": {"start": 512, "size": 1024}}},
    "1-4": {"dev": "/dev/sdd", "partitions": {"3": {"start": 512, "size": 1024}}},
    "1-5": {"dev": "/dev/sde", "partitions": {"3": {"start": 512, "size": 1024}}},
    "1-6": {"dev": "/dev/sdf", "partitions": {"3": {"start": 512, "size": 512}}},
    "1-7": {"dev": "/dev/sdg"}
  },
  "raids": {
    "/dev/md2": {"level": 2, "status": 1, "designed_disk_count": 2, "min_member_size": 1024,
                 "size": 1024, "members": [{"dev": "/dev/sda3"}, {"dev": "/dev/sdb3"}]},
    "/dev/md3": {"level": 4, "status": 2, "designed_disk_count": 3, "min_member_size": 1024,
                 "size": 2048, "size_after_expansion": 4096,
                 "members": [{"dev": "/dev/sdc3"}, {"dev": "/dev/sdd3", "status": 2},
                             {"dev": "/dev/sde3"}]},
    "/dev/md5": {"level": 2, "size": 7000, "members": [{"dev": "/dev/sdg3"}]}
  },
  "spaces": {
    "/dev/vg1": {"type": 4, "size": 1024, "raids": ["/dev/md2"]},
    "/dev/vg1/volume_1": {"pool_path": "/dev/vg1", "type": 1, "size": 600, "raids": ["/dev/md2"]},
    "/dev/md3": {"pool_path": "/dev/md3", "type": 1, "size": 2048, "raids": ["/dev/md3"]},
    "/dev/md5": {"type": 16, "size": 7000, "raids": ["/dev/md5"]}
  }
})";

// Builds a request record from a path alone; the memset leaves everything else zero, raidList
// included, and keeps the path terminated after strncpy. The calls given such a record work from
// the stored state: the estimate for "/dev/md3" below is 2048 although the record's own size is 0.
SPACE_INFO Space(const char* path, unsigned type = 1, unsigned long long size = 0) {
    SPACE_INFO space;
    memset(&space, 0, sizeof(space));
    strncpy(space.szPath, path, sizeof(space.szPath) - 1);
    space.spaceType = type;
    space.ullDevSize = size;
    return space;
}

// Lets a list be freed on each way out of a test, including the early return of a failed ASSERT.
struct ListFree {
    void operator()(QLIBSZLIST* list) const { QLIBCSzListFree(list); }
};
using List = std::unique_ptr<QLIBSZLIST, ListFree>;

// Makes any list of strings the tests need, array names and the empty list too. QLIBCSzListPush
// takes the address of the pointer and may replace it, so the list goes into its owner after the
// last push, not before.
List Disks(std::initializer_list<const char*> disks) {
    QLIBSZLIST* list = QLIBCSzListAlloc(4);
    for (const char* d : disks) {
        QLIBCSzListPush(&list, d);
    }
    return List(list);
}

// Gives the members' device paths in stored order, so a comparison with the result checks the
// order as well as the set. An array without members gives an empty vector.
std::vector<std::string> Members(const Json::Value& raid) {
    std::vector<std::string> out;
    for (const Json::Value& m : raid["members"]) {
        out.push_back(m["dev"].asString());
    }
    return out;
}

// The space keeps its path through the deployment: the record at "/dev/md5" turns from unused RAID
// to volume, taking its size from pRemote and its reference path from the input.
TEST_F(StorageTest, AVolumeIsDeployedOnAnUnusedRaid) {
    SetStorage(kGrowth);
    const SPACE_INFO remote = Space("/dev/md5", QUEL_SPACE_TYPE_VOLUME, 6000);
    const SPACE_INFO unused = Space("/dev/md5", QUEL_SPACE_TYPE_UNUSED_RAID);
    SPACE_DEPLOY_INPUT input;
    memset(&input, 0, sizeof(input));
    // The input holds bare pointers to remote and unused, so both must live until the call
    // returns.
    input.pRemote = &remote;
    strcpy(input.szReferencePath, "/share/Volume5");
    input.pUnused = &unused;
    input.spaceType = QUEL_SPACE_TYPE_VOLUME;
    // An arbitrary value, set so that the journal entry can be seen to carry it through.
    input.reserved = 17;
    ASSERT_EQ(0, QUELSpaceUnusedRAIDDeploy(&input, 0));
    SPACE_INFO* info = nullptr;
    ASSERT_EQ(1, QUELSpaceInfoGet("/dev/md5", &info));
    EXPECT_EQ(static_cast<unsigned>(QUEL_SPACE_TYPE_VOLUME), info->spaceType);
    EXPECT_STREQ("/share/Volume5", info->szReferencePath);
    // The size asked for, not the 7000 bytes the array has.
    EXPECT_EQ(6000u, info->ullDevSize);
    QUELSpaceInfoFree(info);
    ASSERT_EQ(1u, Journal().size());
    EXPECT_EQ(17, Journal()[0]["reserved"].asInt());

    // Not an unused RAID any more; too small; not a volume or LUN.
    ResetError();
    // The same input again: the first call made the space a volume, so it no longer qualifies.
    EXPECT_EQ(-1, QUELSpaceUnusedRAIDDeploy(&input, 0));
    EXPECT_EQ(static_cast<unsigned>(QUEL_STORAGE_ERR_BUSY), QLIBCErrGet());
    // Starts again from an unused md5; without this the next two calls would be refused for the
    // space's type, whatever their input.
    SetStorage(kGrowth);
    // One byte more than the 7000 of md5.
    const SPACE_INFO large = Space("/dev/md5", QUEL_SPACE_TYPE_VOLUME, 7001);
    input.pRemote = &large;
    EXPECT_EQ(-1, QUELSpaceUnusedRAIDDeploy(&input, 0));
    // Back to the size that fits, which leaves the pool type as the reason for the refusal.
    input.pRemote = &remote;
    input.spaceType = QUEL_SPACE_TYPE_POOL;
    EXPECT_EQ(-1, QUELSpaceUnusedRAIDDeploy(&input, 0));
    // Read after both refusals, so neither may have turned the space into something else.
    EXPECT_EQ(QUEL_SPACE_TYPE_UNUSED_RAID, State()["spaces"]["/dev/md5"]["type"].asInt());
}

TEST_F(StorageTest, GrowingIntoUnallocatedRoom) {
    SetStorage(kGrowth);
    unsigned long long room = 1;
    const SPACE_INFO volume = Space("/dev/vg1/volume_1");
    const SPACE_INFO own = Space("/dev/md3");
    // The pool has 1024 bytes and its volume takes 600, which leaves 424.
    ASSERT_EQ(0, QUELSpaceSizeEstimate(&volume, QUEL_SPACE_ESTIMATE_EXPAND_UNALLOC, &room));
    EXPECT_EQ(424u, room);  // what the pool's other spaces leave
    // A space on its own array has no pool to draw on: its room is size_after_expansion less the
    // present size, 4096 - 2048.
    ASSERT_EQ(0, QUELSpaceSizeEstimate(&own, QUEL_SPACE_ESTIMATE_EXPAND_UNALLOC, &room));
    EXPECT_EQ(2048u, room);  // what the array adds after an expansion
    // 5 is no kind of estimate the call accepts.
    EXPECT_EQ(-1, QUELSpaceSizeEstimate(&own, 5, &room));

    // In a pool: to a size in MiB that must fit; none given: all the room there is.
    SPACE_EXPAND_INPUT input = {&volume, 1};
    // One MiB is 1048576 bytes, far above the pool's 1024, so the request cannot fit.
    ResetError();
    EXPECT_EQ(-1, QUELSpaceExpandUnalloc(&input));
    EXPECT_EQ(static_cast<unsigned>(QUEL_STORAGE_ERR_BUSY), QLIBCErrGet());
    // Zero stands for no size given: the volume grows from 600 by the free 424 to the pool's whole
    // 1024.
    input.ullSizeMB = 0;
    ASSERT_EQ(0, QUELSpaceExpandUnalloc(&input));
    EXPECT_EQ(1024u, State()["spaces"]["/dev/vg1/volume_1"]["size"].asUInt64());
    // On its own array: the array takes its size after the expansion.
    const SPACE_EXPAND_INPUT ownInput = {&own, 0};
    // Space and array both go from 2048 to 4096, and size_after_expansion is dropped. That is what
    // brings the next estimate to 0; if it stayed, the same room would be offered again.
    ASSERT_EQ(0, QUELSpaceExpandUnalloc(&ownInput));
    const Json::Value state = State();
    EXPECT_EQ(4096u, state["spaces"]["/dev/md3"]["size"].asUInt64());
    EXPECT_EQ(4096u, state["raids"]["/dev/md3"]["size"].asUInt64());
    EXPECT_FALSE(state["raids"]["/dev/md3"].isMember("size_after_expansion"));
    ASSERT_EQ(0, QUELSpaceSizeEstimate(&own, QUEL_SPACE_ESTIMATE_EXPAND_UNALLOC, &room));
    EXPECT_EQ(0u, room);
    // With no room left, growth is an error and not a success that does nothing.
    EXPECT_EQ(-1, QUELSpaceExpandUnalloc(&ownInput));
    // Two growths succeeded, and the refused ones in between and after left no entry. Index 1 is
    // therefore the growth of "/dev/md3".
    ASSERT_EQ(2u, Journal().size());
    EXPECT_EQ(4096u, Journal()[1]["size"].asUInt64());
}

// Two ways to add disks: into an array named by the request, then as a group that becomes an array
// of its own. The pool record is read once and serves both, so it is freed at the very end.
TEST_F(StorageTest, DisksJoinTheReceivingArrayOrMakeANewOne) {
    SetStorage(kGrowth);
    SPACE_INFO* pool = nullptr;
    ASSERT_EQ(1, QUELSpaceInfoGet("/dev/vg1", &pool));
    // A mirror gains a disk (migration), the pool grows with nothing: a mirror holds one member.
    List one = Disks({"/dev/sdf"});
    // The second value is the array that receives the disk. It points into the pool record and is
    // not owned here. The last value, 1, comes back in the journal as keep_online.
    SPACE_ADDDISK_INPUT mirror = {pool, pool->raidList, one.get(), 0, nullptr, 1};
    // The 10 is passed through to the journal, which shows it as target.
    ASSERT_EQ(0, QUELSpaceMigrate(&mirror, 10));
    Json::Value state = State();
    // The request names the whole disk "/dev/sdf", while the array lists its partition 3,
    // "/dev/sdf3", placed after the existing members.
    EXPECT_EQ((std::vector<std::string>{"/dev/sda3", "/dev/sdb3", "/dev/sdf3"}),
              Members(state["raids"]["/dev/md2"]));
    // The mirror was designed for two disks. The migration raises that to three, so the new disk
    // counts as a full member.
    EXPECT_EQ(3, state["raids"]["/dev/md2"]["designed_disk_count"].asInt());
    // The smaller new member sets the array's member size.
    EXPECT_EQ(512u, state["raids"]["/dev/md2"]["min_member_size"].asUInt64());
    EXPECT_EQ(1024u, state["spaces"]["/dev/vg1"]["size"].asUInt64());
    ASSERT_EQ(1u, Journal().size());
    EXPECT_EQ("QUELSpaceMigrate", Journal()[0]["call"].asString());
    EXPECT_EQ(10, Journal()[0]["target"].asInt());
    EXPECT_EQ(1, Journal()[0]["keep_online"].asInt());

    // A group made new: a new array of the pool's level, on the pool.
    SetStorage(R"({"disks": {"1-1": {"dev": "/dev/sda", "partitions": {"3": {"start": 512,
                  "size": 2048}}}, "1-2": {"dev": "/dev/sdb", "partitions": {"3": {"start": 512,
                  "size": 2048}}}}, "raids": {"/dev/md2": {"level": 2, "size": 100,
                  "members": []}}, "spaces": {"/dev/vg1": {"type": 4, "size": 100,
                  "raids": ["/dev/md2"]}}})");
    List two = Disks({"/dev/sda", "/dev/sdb"});
    // The 1 asks for a new array; the groups further down that join a named array carry 0 there.
    RAID_GROUP_ADDDISK group = {two.get(), 1, nullptr, ""};
    // The pool record dates from the state before, when the pool had 1024 bytes. The result below
    // starts from the stored 100, so the record serves to name the pool, not to supply its
    // figures.
    SPACE_ADDDISK_INPUT grow = {pool, nullptr, nullptr, 0, &group, 0};
    ASSERT_EQ(0, QUELSpaceExpand(&grow));
    state = State();
    // The request gives no array name. The call picks "/dev/md3", the next number after md2, the
    // one array in the state.
    ASSERT_TRUE(state["raids"].isMember("/dev/md3"));
    EXPECT_EQ((std::vector<std::string>{"/dev/sda3", "/dev/sdb3"}),
              Members(state["raids"]["/dev/md3"]));
    EXPECT_EQ(QUEL_RAID_STATUS_NORMAL, state["raids"]["/dev/md3"]["status"].asInt());
    // The new array takes the level of md2, a mirror, so two partitions of 2048 bytes give 2048
    // and not 4096.
    EXPECT_EQ(2048u, state["raids"]["/dev/md3"]["size"].asUInt64());
    EXPECT_EQ(2u, state["spaces"]["/dev/vg1"]["raids"].size());
    // The pool's 100 bytes plus the 2048 of the new array.
    EXPECT_EQ(2148u, state["spaces"]["/dev/vg1"]["size"].asUInt64());
    QUELSpaceInfoFree(pool);
}

TEST_F(StorageTest, ARepairPutsTheDisksInThePlaceOfFailedMembers) {
    SetStorage(kGrowth);
    SPACE_INFO* space = nullptr;
    ASSERT_EQ(1, QUELSpaceInfoGet("/dev/md3", &space));
    List disk = Disks({"/dev/sdf"});
    // No receiving array is named. The space has just one, "/dev/md3", and the journal entry
    // checked below shows that the call found it.
    SPACE_ADDDISK_INPUT repair = {space, nullptr, disk.get(), 0, nullptr, 0};
    ASSERT_EQ(0, QUELSpaceRepair(&repair));
    const Json::Value raid = State()["raids"]["/dev/md3"];
    // The member with status 2, "/dev/sdd3", is gone. The new disk is added at the end and does
    // not take the old one's position, so the order matters in this comparison.
    EXPECT_EQ((std::vector<std::string>{"/dev/sdc3", "/dev/sde3", "/dev/sdf3"}), Members(raid));
    EXPECT_EQ(QUEL_RAID_STATUS_NORMAL, raid["status"].asInt());
    // A repair replaces, it does not enlarge: the array stays designed for three disks and has
    // three active again.
    EXPECT_EQ(3, raid["designed_disk_count"].asInt());
    EXPECT_EQ(3, raid["active_disk_count"].asInt());
    EXPECT_EQ(2048u, State()["spaces"]["/dev/md3"]["size"].asUInt64());
    ASSERT_EQ(1u, Journal().size());
    EXPECT_EQ("QUELSpaceRepair", Journal()[0]["call"].asString());
    EXPECT_EQ("/dev/md3", Journal()[0]["raid"].asString());
    ASSERT_EQ(1u, Journal()[0]["disks"].size());
    EXPECT_EQ("/dev/sdf", Journal()[0]["disks"][0].asString());
    QUELSpaceInfoFree(space);
}

// The state is compared once, after the last refusal, so a change made by any of the calls would
// show.
TEST_F(StorageTest, AddDiskRefusals) {
    SetStorage(kGrowth);
    const std::string before = node().ReadFile(kStorage);
    SPACE_INFO* space = nullptr;
    ASSERT_EQ(1, QUELSpaceInfoGet("/dev/md3", &space));
    // Each case owns its list, which makes the struct movable but not copyable; the loop below
    // must therefore take it by reference.
    struct Case {
        const char* what;
        List disks;
        unsigned error;
    };
    // "/dev/sda" is taken through its partition sda3 in md2, and "/dev/sdz" is not among the disks
    // of the state. "/dev/sdf" is free, so the last case fails for the repetition and not for the
    // disk.
    Case cases[] = {
        {"a disk already in an array", Disks({"/dev/sda"}), QLIBC_ERR_INVALID},
        {"a partition", Disks({"/dev/sdf3"}), QLIBC_ERR_INVALID},
        {"no disk of the node", Disks({"/dev/sdz"}), QLIBC_ERR_INVALID},
        {"a disk twice", Disks({"/dev/sdf", "/dev/sdf"}), QLIBC_ERR_INVALID},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        SPACE_ADDDISK_INPUT input = {space, nullptr, c.disks.get(), 0, nullptr, 0};
        ResetError();
        EXPECT_EQ(-1, QUELSpaceExpand(&input));
        EXPECT_EQ(c.error, QLIBCErrGet());
    }
    // A disk that could join, so that the unknown space is what the call has to refuse.
    List disk = Disks({"/dev/sdf"});
    const SPACE_INFO unknown = Space("/dev/md9");
    SPACE_ADDDISK_INPUT none = {&unknown, nullptr, disk.get(), 0, nullptr, 0};
    ResetError();
    EXPECT_EQ(-1, QUELSpaceExpand(&none));
    EXPECT_EQ(static_cast<unsigned>(QUEL_STORAGE_ERR_NOT_FOUND), QLIBCErrGet());
    EXPECT_EQ(-1, QUELSpaceExpand(nullptr));
    EXPECT_EQ(-1, QUELSpaceRepair(nullptr));
    EXPECT_EQ(-1, QUELSpaceMigrate(nullptr, 10));
    EXPECT_EQ(before, node().ReadFile(kStorage));
    EXPECT_TRUE(Journal().empty());
    QUELSpaceInfoFree(space);
}

// All that a test does not set stays zero: null lists and groups, empty texts, and a size of 0,
// with which a volume takes the whole of its array.
SPACE_CREATE_INPUT Creation(unsigned type, unsigned level) {
    SPACE_CREATE_INPUT in;
    memset(&in, 0, sizeof(in));
    in.spaceType = type;
    in.raidLevel = level;
    in.reserved = 17;
    return in;
}

TEST_F(StorageTest, ASpaceIsCreatedOnItsOwnArraysOrInAPool) {
    // sdf and sdc, sdd, sde are free once md3 is gone.
    SetStorage(kGrowth);
    // Deleting the volume takes its array along, which frees sdc, sdd and sde as well as the name
    // "/dev/md3" for the creation below.
    ASSERT_EQ(0, QUELSpaceDelete("/dev/md3"));
    node().Remove("/.platform/storage.log");

    // A RAID 5 volume on its own array, with its metadata; without "/tmp/no_sync" it resyncs.
    SPACE_CREATE_INPUT in = Creation(QUEL_SPACE_TYPE_VOLUME, QUEL_RAID_LEVEL_5);
    strcpy(in.szReferencePath, "/share/Volume3");
    // The two bytes are one accented letter in UTF-8. They must come back unchanged from the
    // metadata, which is stored as JSON.
    strcpy(in.szDescription, "Caf\xc3\xa9");
    strcpy(in.szReuseSpaceID, "reuse_3");
    List disks = Disks({"/dev/sdc", "/dev/sdd", "/dev/sde"});
    List names = Disks({"/dev/md3"});
    in.pDiskList = disks.get();
    in.pRaidNameList = names.get();
    // Starts with text in it, so that the empty string after the call proves that a success clears
    // the buffer.
    char error[128] = "x";
    ASSERT_EQ(0, QUELSpaceCreate(&in, error, sizeof(error))) << error;
    EXPECT_STREQ("", error);
    SPACE_INFO* info = nullptr;
    ASSERT_EQ(1, QUELSpaceInfoGet("/dev/md3", &info));
    EXPECT_STREQ("/share/Volume3", info->szReferencePath);
    // RAID 5 spends one member's worth on parity: (3 - 1) * 1024.
    EXPECT_EQ(2048u, info->ullDevSize);  // two members of data of 1024 bytes
    ASSERT_NE(nullptr, info->raidList);
    EXPECT_EQ(static_cast<unsigned>(QUEL_RAID_STATUS_NORMAL), info->raidList->status);
    EXPECT_EQ(3u, info->raidList->activeDiskCount);
    // A UUID of its own.
    EXPECT_EQ(0u, std::string(info->szUUID).find("u-"));
    // Kept beyond this check: the LUN's UUID is compared with it at the end of the test.
    char uuid[64] = {0};
    ASSERT_EQ(0, QUELSpaceUUIDGet("/dev/md3", uuid, sizeof(uuid)));
    EXPECT_STREQ(info->szUUID, uuid);
    QUELSpaceInfoFree(info);
    Json::Value state = State();
    EXPECT_EQ(RAID_SYNC_RESYNC, state["raids"]["/dev/md3"]["sync_status"].asInt());
    SPACE_META* meta = nullptr;
    ASSERT_EQ(1, QUELSpaceMetaGet("/dev/md3", &meta));
    EXPECT_STREQ("Caf\xc3\xa9", meta->szDescription);
    EXPECT_STREQ("reuse_3", meta->szReuseSpaceID);
    QUELSpaceMetaFree(meta);

    // A LUN in the pool, known by the pool and its logical volume; "/tmp/no_sync" is noted.
    node().WriteFile("/tmp/no_sync", "");
    // The level is 0 because a LUN in a pool brings no disks or arrays; it is given the pool's own
    // array, as the check on its raids shows.
    SPACE_CREATE_INPUT lun = Creation(QUEL_SPACE_TYPE_LUN, 0);
    strcpy(lun.szReferencePath, "/dev/vg1/iscsi_2");
    strcpy(lun.szPoolPath, "/dev/vg1");
    strcpy(lun.szLVName, "iscsi_2");
    // 424 bytes are free in the pool: not one MiB.
    lun.ullSizeMB = 1;
    ResetError();
    EXPECT_EQ(-1, QUELSpaceCreate(&lun, error, sizeof(error)));
    EXPECT_EQ(static_cast<unsigned>(QUEL_STORAGE_ERR_BUSY), QLIBCErrGet());
    EXPECT_STREQ("pool /dev/vg1 has not the room", error);
    // A pool of 4194304 bytes, four MiB, with nothing in it. The request that was refused above
    // now fits without being altered.
    SetStorage(R"({"spaces": {"/dev/vg1": {"type": 4, "size": 4194304, "raids": ["/dev/md2"]}},
                  "raids": {"/dev/md2": {"level": 2}}})");
    // Drops the entry of the volume's creation, so that the single entry expected below is the
    // LUN's.
    node().Remove("/.platform/storage.log");
    ASSERT_EQ(0, QUELSpaceCreate(&lun, error, sizeof(error))) << error;
    state = State();
    ASSERT_TRUE(state["spaces"].isMember("/dev/vg1/iscsi_2"));
    // The request counts in MiB and the state in bytes: 1 * 1048576.
    EXPECT_EQ(1048576u, state["spaces"]["/dev/vg1/iscsi_2"]["size"].asUInt64());
    EXPECT_EQ("/dev/vg1", state["spaces"]["/dev/vg1/iscsi_2"]["pool_path"].asString());
    EXPECT_EQ(Json::Value("/dev/md2"), state["spaces"]["/dev/vg1/iscsi_2"]["raids"][0]);
    EXPECT_NE(state["spaces"]["/dev/vg1/iscsi_2"]["uuid"].asString(), uuid);
    // The request has neither description nor reuse ID, so no metadata is written. The state was
    // replaced above, so nothing can be left over from the volume.
    EXPECT_FALSE(state.isMember("space_meta"));
    const std::vector<Json::Value> journal = Journal();
    ASSERT_EQ(1u, journal.size());
    EXPECT_EQ("QUELSpaceCreate", journal[0]["call"].asString());
    EXPECT_EQ("/dev/vg1/iscsi_2", journal[0]["path"].asString());
    // The file was written empty, so its presence is what counts.
    EXPECT_TRUE(journal[0]["no_sync"].asBool());
    EXPECT_EQ(17, journal[0]["reserved"].asInt());
}

// Each group becomes a mirror of its own and the pool spans both: 4096 + 2048 = 6144 bytes.
TEST_F(StorageTest, APoolOfTwoArraysFromItsDiskGroups) {
    SetStorage(R"({"disks": {
      "1-1": {"dev": "/dev/sda", "partitions": {"3": {"start": 512, "size": 4096}}},
      "1-2": {"dev": "/dev/sdb", "partitions": {"3": {"start": 512, "size": 4096}}},
      "1-3": {"dev": "/dev/sdc", "partitions": {"3": {"start": 512, "size": 2048}}},
      "1-4": {"dev": "/dev/sdd", "partitions": {"3": {"start": 512, "size": 2048}}}}})");
    node().WriteFile("/tmp/no_sync", "");
    SPACE_CREATE_INPUT in = Creation(QUEL_SPACE_TYPE_POOL, QUEL_RAID_LEVEL_1);
    // A pool takes its path from szName; a LUN names the pool it goes into with szPoolPath
    // instead.
    strcpy(in.szName, "/dev/vg1");
    List first = Disks({"/dev/sda", "/dev/sdb"});
    List second = Disks({"/dev/sdc", "/dev/sdd"});
    List all = Disks({"/dev/sda", "/dev/sdb", "/dev/sdc", "/dev/sdd"});
    List names = Disks({"/dev/md2", "/dev/md3"});
    // The groups form a chain through their last field, so the second has to exist before the
    // first can point to it. Chain and lists are borrowed by the request and must outlive the
    // call.
    SPACE_CREATE_GROUP two = {second.get(), "/dev/md3", nullptr};
    SPACE_CREATE_GROUP one = {first.get(), "/dev/md2", &two};
    // The full disk and array lists are given besides the groups and agree with them: four disks,
    // two names.
    in.pDiskList = all.get();
    in.pRaidNameList = names.get();
    in.pDiskGroups = &one;
    // The caller may do without the reason: a null buffer of size 0 is accepted.
    ASSERT_EQ(0, QUELSpaceCreate(&in, nullptr, 0));
    const Json::Value state = State();
    EXPECT_EQ(6144u, state["spaces"]["/dev/vg1"]["size"].asUInt64());
    EXPECT_EQ(2u, state["spaces"]["/dev/vg1"]["raids"].size());
    EXPECT_EQ((std::vector<std::string>{"/dev/sdc3", "/dev/sdd3"}),
              Members(state["raids"]["/dev/md3"]));
    // With "/tmp/no_sync" present the new array is idle at once, where the creation without it in
    // the test before left a resync.
    EXPECT_EQ(RAID_SYNC_IDLE, state["raids"]["/dev/md2"]["sync_status"].asInt());
    LVM_VG_SB* vg = nullptr;
    ASSERT_EQ(1, LVMVgSBGet("/dev/vg1", &vg));
    // No volume or LUN lies in the pool yet, so its whole size is free.
    EXPECT_EQ(6144u, vg->ullFree);
    LVMVgSBFree(vg);
}

TEST_F(StorageTest, CreationRefusals) {
    SetStorage(kGrowth);
    const std::string before = node().ReadFile(kStorage);
    // The lists are owned here, and the cases below hold plain pointers to them.
    List used = Disks({"/dev/sda"});
    List free = Disks({"/dev/sdf"});
    List twice = Disks({"/dev/sdf", "/dev/sdf"});
    List md2 = Disks({"/dev/md2"});
    List md7 = Disks({"/dev/md7"});
    List md5 = Disks({"/dev/md5"});
    List none = Disks({});
    struct Case {
        const char* what;
        QLIBSZLIST* disks;
        QLIBSZLIST* names;
        unsigned type;
        unsigned error;
        const char* reason;
    };
    // "/dev/sdf" is free and "/dev/md7" unused, so each case has its own fault. "/dev/md2" is an
    // array but no space has that path. "/dev/md5" is both, and the reason given is the space, so
    // that check comes before the one for the array.
    const Case cases[] = {
        {"a disk in an array", used.get(), md7.get(), 1, QLIBC_ERR_INVALID,
         "disk /dev/sda cannot join an array"},
        {"a disk twice", twice.get(), md7.get(), 1, QLIBC_ERR_INVALID, "disk /dev/sdf named twice"},
        {"an array that exists", free.get(), md2.get(), 1, QUEL_STORAGE_ERR_BUSY,
         "array /dev/md2 exists"},
        {"a space that exists", free.get(), md5.get(), 16, QUEL_STORAGE_ERR_BUSY,
         "space /dev/md5 exists"},
        {"no array", free.get(), none.get(), 1, QLIBC_ERR_INVALID, "no path for the space"},
        {"no disks", none.get(), md7.get(), 1, QLIBC_ERR_INVALID, "array /dev/md7 without disks"},
        {"an SSD space", free.get(), md7.get(), 8, QLIBC_ERR_INVALID, "no space type to create"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SPACE_CREATE_INPUT in = Creation(c.type, QUEL_RAID_LEVEL_1);
        in.pDiskList = c.disks;
        in.pRaidNameList = c.names;
        // Left uninitialised: a refusal has to write a terminated reason itself.
        char error[128];
        ResetError();
        EXPECT_EQ(-1, QUELSpaceCreate(&in, error, sizeof(error)));
        EXPECT_EQ(c.error, QLIBCErrGet());
        EXPECT_STREQ(c.reason, error);
    }
    // A description that is no UTF-8, and one without its terminator.
    SPACE_CREATE_INPUT in = Creation(QUEL_SPACE_TYPE_VOLUME, QUEL_RAID_LEVEL_1);
    in.pDiskList = free.get();
    in.pRaidNameList = md7.get();
    // The byte 0xe9 is the same letter in Latin-1. In UTF-8 it opens a sequence of three bytes,
    // and here the text ends instead.
    strcpy(in.szDescription, "caf\xe9");
    EXPECT_EQ(-1, QUELSpaceCreate(&in, nullptr, 0));
    // Fills the field to its last byte, so the call must find the end by the field's size and not
    // by a terminator.
    memset(in.szDescription, 'd', sizeof(in.szDescription));
    // Room for seven characters and the terminator, so the reason is cut in the middle of the
    // sentence but still ends properly.
    char small[8];
    EXPECT_EQ(-1, QUELSpaceCreate(&in, small, sizeof(small)));
    EXPECT_STREQ("a text ", small);  // the reason cut to the buffer
    // A LUN in a pool that is none.
    SPACE_CREATE_INPUT lun = Creation(QUEL_SPACE_TYPE_LUN, 0);
    // "/dev/md5" exists, but as an unused RAID. It counts as not found because no pool has that
    // path.
    strcpy(lun.szPoolPath, "/dev/md5");
    strcpy(lun.szLVName, "iscsi_1");
    lun.ullSizeMB = 1;
    ResetError();
    EXPECT_EQ(-1, QUELSpaceCreate(&lun, nullptr, 0));
    EXPECT_EQ(static_cast<unsigned>(QUEL_STORAGE_ERR_NOT_FOUND), QLIBCErrGet());
    // Even without a request the reason is written, again cut to seven characters.
    EXPECT_EQ(-1, QUELSpaceCreate(nullptr, small, sizeof(small)));
    EXPECT_STREQ("no requ", small);
    EXPECT_EQ(before, node().ReadFile(kStorage));
    EXPECT_TRUE(Journal().empty());
}

}  // namespace

namespace {

// The space lies on "/dev/md2" and "/dev/md3", each short of one disk, while "/dev/md4" belongs to
// no space. The name in each group decides which array its disk goes to.
TEST_F(StorageTest, AGroupThatNamesItsArrayJoinsThatArray) {
    // A space on two arrays, each a degraded mirror.
    SetStorage(R"({"disks": {"1-1": {"dev": "/dev/sda", "partitions": {"3": {"start": 512,
                  "size": 1024}}}, "1-2": {"dev": "/dev/sdb", "partitions": {"3": {"start": 512,
                  "size": 1024}}}, "1-3": {"dev": "/dev/sdc", "partitions": {"3": {"start": 512,
                  "size": 1024}}}, "1-4": {"dev": "/dev/sdd", "partitions": {"3": {"start": 512,
                  "size": 1024}}}},
                  "raids": {"/dev/md2": {"level": 2, "status": 2, "designed_disk_count": 2,
                  "min_member_size": 1024, "members": [{"dev": "/dev/sda3"}]},
                  "/dev/md3": {"level": 2, "status": 2, "designed_disk_count": 2,
                  "min_member_size": 1024, "members": [{"dev": "/dev/sdc3"}]},
                  "/dev/md4": {"level": 2, "status": 1, "members": []}},
                  "spaces": {"/dev/md2": {"type": 1, "raids": ["/dev/md2", "/dev/md3"]}}})");
    SPACE_INFO* space = nullptr;
    ASSERT_EQ(1, QUELSpaceInfoGet("/dev/md2", &space));
    List second = Disks({"/dev/sdd"});
    List first = Disks({"/dev/sdb"});
    // Built from the end of the chain: groupA points to groupB, so groupB comes first.
    RAID_GROUP_ADDDISK groupB = {second.get(), 0, nullptr, "/dev/md3"};
    RAID_GROUP_ADDDISK groupA = {first.get(), 0, &groupB, "/dev/md2"};
    // Neither a receiving array nor a disk list is given; the disks come from the groups alone.
    SPACE_ADDDISK_INPUT repair = {space, nullptr, nullptr, 0, &groupA, 1};
    ASSERT_EQ(0, QUELSpaceRepair(&repair));
    Json::Value state = State();
    EXPECT_EQ((std::vector<std::string>{"/dev/sda3", "/dev/sdb3"}),
              Members(state["raids"]["/dev/md2"]));
    EXPECT_EQ((std::vector<std::string>{"/dev/sdc3", "/dev/sdd3"}),
              Members(state["raids"]["/dev/md3"]));
    // Each mirror was designed for two disks and had one. The added disk fills the open place, and
    // the status goes from 2 to normal without a failed member having to be removed.
    EXPECT_EQ(QUEL_RAID_STATUS_NORMAL, state["raids"]["/dev/md2"]["status"].asInt());
    EXPECT_EQ(QUEL_RAID_STATUS_NORMAL, state["raids"]["/dev/md3"]["status"].asInt());

    // An array that is not the space's, or a name without its terminator, is refused.
    const std::string before = node().ReadFile("/.platform/storage.json");
    List third = Disks({"/dev/sdd"});
    RAID_GROUP_ADDDISK other = {third.get(), 0, nullptr, "/dev/md4"};
    SPACE_ADDDISK_INPUT wrong = {space, nullptr, nullptr, 0, &other, 0};
    EXPECT_EQ(-1, QUELSpaceRepair(&wrong));
    RAID_GROUP_ADDDISK unended = {third.get(), 0, nullptr, ""};
    // No terminator anywhere in the field, so it cannot be read as a string; the call has to check
    // its length within the field first.
    memset(unended.szMdPath, 'm', sizeof(unended.szMdPath));
    wrong.pRaidGroups = &unended;
    EXPECT_EQ(-1, QUELSpaceRepair(&wrong));
    EXPECT_EQ(QLIBC_ERR_INVALID, QLIBCErrGet());
    EXPECT_EQ(before, node().ReadFile("/.platform/storage.json"));
    QUELSpaceInfoFree(space);
}

}  // namespace
