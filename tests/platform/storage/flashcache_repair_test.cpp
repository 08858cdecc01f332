// Storage library stand-in: the repair of a space's SSD cache (new SSDs join the array of its SSD
// space in place of the members that do not work), refused with nothing changed, and the action
// log entry of that repair.
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include <json/json.h>

#include <quelplatform/qlibc.h>
#include <quelplatform/storage.h>

#include "storage_support.h"

using quelha_test::StorageTest;

namespace {

// volume_1 is cached by the SSD space md4, a mirror of two SSDs whose second member failed; sde
// and sdf are free SSDs, sdg is in the data array.
const char kCache[] = R"({
  "disks": {
    "1-1": {"dev": "/dev/sda"},
    "1-3": {"dev": "/dev/sdc"}, "1-4": {"dev": "/dev/sdd"},
    "1-5": {"dev": "/dev/sde"}, "1-6": {"dev": "/dev/sdf"}, "1-7": {"dev": "/dev/sdg"}
  },
  "raids": {
    "/dev/md2": {"level": 2, "members": [{"dev": "/dev/sda3"}, {"dev": "/dev/sdg3"}]},
    "/dev/md4": {"level": 2, "status": 2, "build_status": 0, "designed_disk_count": 2,
                 "members": [{"dev": "/dev/sdc3", "status": 1}, {"dev": "/dev/sdd3", "status": 2}]}
  },
  "spaces": {
    "/dev/md2": {"type": 1, "reference_path": "/share/v1", "raids": ["/dev/md2"]},
    "/dev/md4": {"type": 8, "raids": ["/dev/md4"]}
  },
  "flashcaches": [
    {"ssd_space_path": "/dev/md4", "space_path": "/dev/md2", "reference_path": "/share/v1",
     "cache_dev": "/dev/mapper/cachedev_1"}
  ]
})";

// Owns a string list for the length of a test, so a failing ASSERT that leaves the test early
// still frees it. The list is allocated by the member initialiser before the constructor body
// pushes into it, and each push gets the pointer's address because it may replace the list. Hand
// on the list member and do not copy the object, as two copies would free the same list.
struct Disks {
    PQLIBSZLIST list = QLIBCSzListAlloc(4);
    explicit Disks(std::initializer_list<const char*> devices) {
        for (const char* d : devices) {
            QLIBCSzListPush(&list, d);
        }
    }
    ~Disks() { QLIBCSzListFree(list); }
};

// Zeroes the record and sets the path alone; copying one byte less than the field keeps it
// terminated.
SPACE_INFO Space(const char* path) {
    SPACE_INFO space;
    memset(&space, 0, sizeof(space));
    strncpy(space.szPath, path, sizeof(space.szPath) - 1);
    return space;
}

// Builds a repair request around pointers that the caller keeps: neither the space nor the disk
// list is copied, so both must outlive every call that uses the request. The reference path is
// copied into the request itself.
VSPACE_FCACHE_REPAIR_INPUT Input(const SPACE_INFO* space, const QLIBSZLIST* disks,
                                 const char* reference) {
    VSPACE_FCACHE_REPAIR_INPUT input;
    memset(&input, 0, sizeof(input));
    input.pSpace = space;
    input.pDiskList = disks;
    strncpy(input.szReferencePath, reference, sizeof(input.szReferencePath) - 1);
    return input;
}

// Repairs the mirror with a free SSD and checks the array, the journal and the record read
// afterwards. The request names the cached space md2; the array to repair, md4, is found through
// the cache configuration.
TEST_F(StorageTest, NewSsdsTakeThePlaceOfTheMembersThatDoNotWork) {
    SetStorage(kCache);
    const SPACE_INFO space = Space("/dev/md2");
    Disks disks({"/dev/sde"});
    const VSPACE_FCACHE_REPAIR_INPUT input = Input(&space, disks.list, "/share/v1");
    ASSERT_EQ(0, QUELVSpaceWrapperRepairFCache(&input, 0, 0));
    const Json::Value raid = State()["raids"]["/dev/md4"];
    // The failed member is dropped rather than kept beside the new one: sdc3 and sdd3 become sdc3
    // and sde3, still two.
    ASSERT_EQ(2u, raid["members"].size());
    EXPECT_EQ("/dev/sdc3", raid["members"][0]["dev"].asString());
    EXPECT_EQ("/dev/sde3", raid["members"][1]["dev"].asString());
    // 1 is the status that the working member sdc3 has in the description.
    EXPECT_EQ(1u, raid["members"][1]["status"].asUInt());
    // Two working members meet the designed count of 2, so the array goes from status 2 back to
    // normal.
    EXPECT_EQ(static_cast<unsigned>(QUEL_RAID_STATUS_NORMAL), raid["status"].asUInt());
    EXPECT_EQ(2u, raid["designed_disk_count"].asUInt());
    // The description did not hold this count; the repair writes it.
    EXPECT_EQ(2u, raid["active_disk_count"].asUInt());
    const std::vector<Json::Value> journal = Journal();
    ASSERT_EQ(1u, journal.size());
    EXPECT_EQ("QUELVSpaceWrapperRepairFCache", journal[0]["call"].asString());
    EXPECT_EQ("/dev/md2", journal[0]["path"].asString());
    EXPECT_EQ("/share/v1", journal[0]["reference_path"].asString());
    // The journal names the repaired array beside the space that was asked for, so the step from
    // md2 to md4 can be followed there.
    EXPECT_EQ("/dev/md4", journal[0]["raid"].asString());
    EXPECT_EQ("/dev/sde", journal[0]["disks"][0].asString());

    // The SSD space it reads as a record afterwards is sound.
    SPACE_INFO* ssd = nullptr;
    // Asked with the cached space, the lookup returns the record of its SSD space.
    ASSERT_EQ(1, QUELSpaceSSDCacheInfoGet("/dev/md2", &ssd));
    ASSERT_NE(nullptr, ssd->raidList);
    EXPECT_EQ(static_cast<unsigned>(QUEL_RAID_STATUS_NORMAL), ssd->raidList->status);
    QUELSpaceInfoFree(ssd);
}

// Gives the repair the very disk whose member failed. Being in the array does not rule it out,
// because its old member sdd3 is among those replaced; a disk whose member still works, such as
// sdc, is refused in the table further down.
TEST_F(StorageTest, TheFailedSsdMayJoinItsArrayAgain) {
    SetStorage(kCache);
    const SPACE_INFO space = Space("/dev/md2");
    Disks disks({"/dev/sdd"});
    const VSPACE_FCACHE_REPAIR_INPUT input = Input(&space, disks.list, "/share/v1");
    ASSERT_EQ(0, QUELVSpaceWrapperRepairFCache(&input, 0, 0));
    const Json::Value raid = State()["raids"]["/dev/md4"];
    ASSERT_EQ(2u, raid["members"].size());
    EXPECT_EQ("/dev/sdd3", raid["members"][1]["dev"].asString());
    // The name is the same as before, so the change from status 2 to 1 is what shows that the
    // member was replaced.
    EXPECT_EQ(1u, raid["members"][1]["status"].asUInt());
    EXPECT_EQ(static_cast<unsigned>(QUEL_RAID_STATUS_NORMAL), raid["status"].asUInt());
}

// Raises the designed count to 3 before the repair. One working member plus one new SSD make 2,
// which is below 3, so the repair succeeds but the array is only degraded and not normal.
TEST_F(StorageTest, AnArrayShortOfItsDesignedMembersStaysDegraded) {
    SetStorage(kCache);
    const SPACE_INFO space = Space("/dev/md2");
    // Edits a copy of the loaded description and writes it back as text, which keeps everything
    // else equal to the shared one.
    Json::Value state = State();
    state["raids"]["/dev/md4"]["designed_disk_count"] = 3;
    Json::StreamWriterBuilder builder;
    SetStorage(Json::writeString(builder, state));
    Disks disks({"/dev/sde"});
    const VSPACE_FCACHE_REPAIR_INPUT input = Input(&space, disks.list, "/share/v1");
    ASSERT_EQ(0, QUELVSpaceWrapperRepairFCache(&input, 0, 0));
    EXPECT_EQ(static_cast<unsigned>(QUEL_RAID_STATUS_DEGRADED),
              State()["raids"]["/dev/md4"]["status"].asUInt());
}

TEST_F(StorageTest, ARefusedCacheRepairChangesNothing) {
    // One refused request; what serves only as the label in a failure message.
    struct Case {
        const char* what;
        const char* path;
        const char* reference;
        std::vector<const char*> disks;
        int reserved;
        unsigned error;
    };
    // Bad disks and reserved values give an invalid-argument error, whereas a space or reference
    // path without a matching cache gives not found. sdg belongs to the data array and sdc is the
    // member of md4 that still works, so neither is free; sde is free, but its partition sde3 is
    // no disk.
    const Case cases[] = {
        {"no disks", "/dev/md2", "/share/v1", {}, 0, QLIBC_ERR_INVALID},
        {"reserved", "/dev/md2", "/share/v1", {"/dev/sde"}, 1, QLIBC_ERR_INVALID},
        {"a disk in an array", "/dev/md2", "/share/v1", {"/dev/sdg"}, 0, QLIBC_ERR_INVALID},
        {"a member of the array itself",
         "/dev/md2",
         "/share/v1",
         {"/dev/sdc"},
         0,
         QLIBC_ERR_INVALID},
        {"a disk twice", "/dev/md2", "/share/v1", {"/dev/sde", "/dev/sde"}, 0, QLIBC_ERR_INVALID},
        {"no disk of the node", "/dev/md2", "/share/v1", {"/dev/sdz"}, 0, QLIBC_ERR_INVALID},
        {"a partition", "/dev/md2", "/share/v1", {"/dev/sde3"}, 0, QLIBC_ERR_INVALID},
        {"another reference path",
         "/dev/md2",
         "/share/v9",
         {"/dev/sde"},
         0,
         QUEL_STORAGE_ERR_NOT_FOUND},
        {"no such space", "/dev/md9", "/share/v1", {"/dev/sde"}, 0, QUEL_STORAGE_ERR_NOT_FOUND},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetStorage(kCache);
        node().Remove("/.platform/storage.log");
        // Read after the description is written and before the call, so any difference later is
        // the doing of the repair.
        const std::string before = node().ReadFile(kStorage);
        const SPACE_INFO space = Space(c.path);
        // Starts empty and is filled in the loop, because the devices of a case are in a vector,
        // which the initializer_list constructor does not take.
        Disks disks({});
        for (const char* d : c.disks) {
            QLIBCSzListPush(&disks.list, d);
        }
        const VSPACE_FCACHE_REPAIR_INPUT input = Input(&space, disks.list, c.reference);
        // Without this, the code left by the previous case could pass for the one expected here.
        ResetError();
        EXPECT_EQ(-1, QUELVSpaceWrapperRepairFCache(&input, c.reserved, 0));
        EXPECT_EQ(c.error, QLIBCErrGet());
        EXPECT_EQ(before, node().ReadFile(kStorage));
        // A refused repair leaves no journal entry, just as it leaves the description alone.
        EXPECT_TRUE(Journal().empty());
    }
    // The SSD space the configuration names is gone.
    SetStorage(kCache);
    Json::Value state = State();
    // The configuration still names md4 and the array md4 is still described; only the space entry
    // is missing, and that is enough to refuse the repair.
    state["spaces"].removeMember("/dev/md4");
    Json::StreamWriterBuilder builder;
    SetStorage(Json::writeString(builder, state));
    const SPACE_INFO space = Space("/dev/md2");
    Disks disks({"/dev/sde"});
    const VSPACE_FCACHE_REPAIR_INPUT input = Input(&space, disks.list, "/share/v1");
    ResetError();
    EXPECT_EQ(-1, QUELVSpaceWrapperRepairFCache(&input, 0, 0));
    EXPECT_EQ(static_cast<unsigned>(QUEL_STORAGE_ERR_NOT_FOUND), QLIBCErrGet());
    EXPECT_EQ(-1, QUELVSpaceWrapperRepairFCache(nullptr, 0, 0));
}

// Logs the start and the end of a repair as two separate entries, which carry the same space id
// and disks. The entries go to a log of their own and not to the journal that the other tests
// read.
TEST_F(StorageTest, TheActionLogRecordsACacheRepairInTwoStages) {
    namespace SM = QUEL::KWS::STORAGE_MANAGER;
    Disks disks({"/dev/sde", "/dev/sdf"});
    ASSERT_EQ(0, SM::ActionLog::RepairFlashcache(1, false, "ssd_1", disks.list));
    ASSERT_EQ(0, SM::ActionLog::RepairFlashcache(2, true, "ssd_1", disks.list));
    // Only stages 1 and 2 are accepted.
    EXPECT_EQ(-1, SM::ActionLog::RepairFlashcache(3, true, "ssd_1", disks.list));
    const std::string text = node().ReadFile("/.platform/storage_actions.log");
    // Each entry is one line of JSON, so the first line break separates the two stages.
    const size_t end = text.find('\n');
    ASSERT_NE(std::string::npos, end);
    const Json::Value first = Parse(text.substr(0, end));
    const Json::Value second = Parse(text.substr(end + 1));
    EXPECT_EQ("RepairFlashcache", first["action"].asString());
    EXPECT_EQ(1, first["stage"].asInt());
    // The call for stage 1 did pass false, but a repair that has only begun has no result, so the
    // entry leaves the member out.
    EXPECT_FALSE(first.isMember("success"));
    EXPECT_EQ("ssd_1", first["space_id"].asString());
    // Both disks are listed, in the order in which they were given.
    ASSERT_EQ(2u, first["disks"].size());
    EXPECT_EQ("/dev/sdf", first["disks"][1].asString());
    EXPECT_EQ(2, second["stage"].asInt());
    // The result appears with stage 2, taken from the second argument.
    EXPECT_TRUE(second["success"].asBool());
}

}  // namespace
