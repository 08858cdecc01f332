// Space and disk records (unit "ha_space_record"): device paths of disk locations, member lists,
// the space and disk record files with the active's hard link, reading a space's record back, and
// the removal of one local space.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

#include <json/json.h>

#include <quelha/ha_repair_data.h>
#include <quelha/ha_space_record.h>
#include <quelplatform/hacore.h>
#include <quelplatform/qlibc.h>
#include <quelplatform/storage.h>

#include "log_support.h"
#include "read_only_support.h"
#include "space_record_support.h"

namespace {

using quelha_test::LogIs;
using quelha_test::SpaceRecordTest;

// A string list of the platform, released at the end of the scope.
struct List {
    // QLIBCSzListPush takes the address of this pointer, so a push can put another list in its
    // place. The tests therefore hand out &x.list and read the pointer again afterwards, and the
    // destructor frees whatever it holds by then.
    PQLIBSZLIST list = QLIBCSzListAlloc(4);
    List() = default;
    List(std::initializer_list<const char*> texts) {
        for (const char* text : texts) {
            QLIBCSzListPush(&list, text);
        }
    }
    ~List() { QLIBCSzListFree(list); }
    std::vector<std::string> Texts() const {
        std::vector<std::string> texts;
        for (int i = 0; i < QLIBCSzListCount(list); ++i) {
            texts.push_back(QLIBCSzListGet(list, i));
        }
        return texts;
    }
};

// Every space of the node, released at the end of the scope.
QUEL::KWS::STORAGE_MANAGER::SpaceInfoPtr AllSpaces() {
    // The check is an EXPECT because gtest's ASSERT macros cannot be used in a function that
    // returns a value. A failed listing can thus come back as a null holder, which is why each
    // caller asserts on it before going on.
    SPACE_INFO* spaces = nullptr;
    EXPECT_LT(0, QUELSpaceInfoEnum(31, &spaces));
    return QUEL::KWS::STORAGE_MANAGER::SpaceInfoPtr(spaces);
}

// One member of the record's JSON object, without the outer braces, so that entries can be joined
// by commas. The text is compared byte for byte: keys in sorted order, no blanks, "size" as a
// string but "unc" as a number. Disks are keyed by the whole disk, so the member /dev/sda3 appears
// as "sda".
const char kVolumeEntry[] =
    R"("/dev/vg1/volume_1":{"path":"/dev/vg1/volume_1","pool_path":"/dev/vg1","raids":{)"
    R"("/dev/md2":{"disks":{"sda":{"compatibility":"support","container":"Pairvault-A",)"
    R"("containerType":"internal","dev":"sda","index":"1-1","pciSlot":"-1",)"
    R"("size":"4000787030016","unc":0},"sdb":{"compatibility":"support",)"
    R"("container":"Pairvault-A","containerType":"internal","dev":"sdb","index":"1-2",)"
    R"("pciSlot":"-1","size":"4000787030016","unc":7}},"path":"/dev/md2"}},)"
    R"("ref_path":"/dev/vg1/volume_1","space_id":"volume_1","space_type":1})";
// A space directly on its array: path, ref_path and the raid key are all /dev/md3, and pool_path
// is empty. The array has two members on one disk, sdc5 and sdc6, which fall together under the
// single key "sdc". The size is the largest unsigned 64-bit value, which would be damaged by a
// signed or floating-point conversion on the way.
const char kLunEntry[] =
    R"("/dev/md3":{"path":"/dev/md3","pool_path":"","raids":{"/dev/md3":{"disks":{"sdc":{)"
    R"("compatibility":"not_verified","container":"Pairvault-A","containerType":"internal",)"
    R"("dev":"sdc","index":"1-3","pciSlot":"2","size":"18446744073709551615","unc":2}},)"
    R"("path":"/dev/md3"}},"ref_path":"/dev/md3","space_id":"iscsi","space_type":2})";
// The pool stands on the same array as its volume, so the disks of /dev/md2 are written out in
// both entries.
const char kPoolEntry[] =
    R"("/dev/vg1":{"path":"/dev/vg1","pool_path":"","raids":{"/dev/md2":{"disks":{"sda":{)"
    R"("compatibility":"support","container":"Pairvault-A","containerType":"internal",)"
    R"("dev":"sda","index":"1-1","pciSlot":"-1","size":"4000787030016","unc":0},"sdb":{)"
    R"("compatibility":"support","container":"Pairvault-A","containerType":"internal",)"
    R"("dev":"sdb","index":"1-2","pciSlot":"-1","size":"4000787030016","unc":7}},)"
    R"("path":"/dev/md2"}},"ref_path":"/dev/vg1","space_id":"pool","space_type":4})";

// The entries follow the byte order of their keys: /dev/md3, then /dev/vg1, then
// /dev/vg1/volume_1, which is longer than its pool's path and so comes after it. A newline ends
// the file.
std::string SpaceFile() {
    return std::string("{") + kLunEntry + "," + kPoolEntry + "," + kVolumeEntry + "}\n";
}

// The lookup writes the disk's path first and then adds the partition, so a call that fails late
// still leaves text in the buffer. Only the return value tells whether the path is usable.
TEST_F(SpaceRecordTest, DevicePathsOfDiskLocations) {
    if (!MakeBlockDevices({"/dev/sda", "/dev/sda3", "/dev/nvme0n1"})) {
        GTEST_SKIP() << "block device nodes need root";
    }
    // Bay 1-2 belongs to sdb, so a plain file of that name gives the lookup a path that exists but
    // is not a block device.
    node().WriteFile("/dev/sdb", "a plain file");
    struct Case {
        unsigned unit, slot, partition;
        int size;
        int result;
        const char* path;
        std::vector<std::string> log;
    };
    // The sizes probe both steps. "/dev/sda3" has 9 characters and needs 10 bytes: size 10
    // succeeds, while size 9 has room for "/dev/sda" and its terminator but not for the partition,
    // and keeps the shorter path. With size 8 not even the disk's path fits, so the buffer holds
    // an empty string. A path that is no block device fails without a log line.
    const Case cases[] = {
        {1, 1, 0, 128, 0, "/dev/sda", {}},
        {1, 1, 3, 128, 0, "/dev/sda3", {}},
        {1, 1, 3, 10, 0, "/dev/sda3", {}},
        // The path and its terminator do not fit: an error, never a cut path.
        {1,
         1,
         3,
         9,
         -1,
         "/dev/sda",
         {"[HA-ERROR] ha_space_record: Device path /dev/sda3 does "
          "not fit 9 bytes"}},
        // A partition the disk does not have as a device node, a file that is no block device,
        // a disk without a device node.
        {1, 1, 5, 128, -1, "/dev/sda5", {}},
        {1, 2, 0, 128, -1, "/dev/sdb", {}},
        {1, 4, 0, 128, -1, "/dev/sdd", {}},
        // The SSD of a cache adapter sits in no bay: found among the adapters' SSDs.
        {0,
         1,
         0,
         128,
         0,
         "/dev/nvme0n1",
         {"[HA-ERROR] ha_space_record: Failed to get dev path from 0-1-0",
          "[HA-ERROR] ha_space_record: but find ssd /dev/nvme0n1 on 0-1"}},
        {9, 9, 0, 128, -1, "", {"[HA-ERROR] ha_space_record: Failed to get dev path from 9-9-0"}},
        {9, 9, 2, 128, -1, "", {"[HA-ERROR] ha_space_record: Failed to get dev path from 9-9-2"}},
        {1, 1, 0, 8, -1, "", {"[HA-ERROR] ha_space_record: Failed to get dev path from 1-1-0"}},
    };
    for (const Case& c : cases) {
        node().ClearLog();
        char buffer[128];
        // Filling the buffer with 'x' exposes a missing terminator: the leftover characters would
        // become part of the string compared below. strnlen stops at the size given to the call,
        // so the read stays within the buffer even then.
        memset(buffer, 'x', sizeof(buffer));
        EXPECT_EQ(c.result, HAGetDevByDiskLoc(buffer, c.size, c.unit, c.slot, c.partition))
            << c.unit << "-" << c.slot << "-" << c.partition << " in " << c.size;
        EXPECT_EQ(c.path, std::string(buffer, strnlen(buffer, c.size)))
            << c.unit << "-" << c.slot << "-" << c.partition << " in " << c.size;
        EXPECT_TRUE(LogIs(node(), c.log)) << c.unit << "-" << c.slot << "-" << c.partition;
    }
    node().ClearLog();
    char buffer[16];
    EXPECT_EQ(-1, HAGetDevByDiskLoc(nullptr, 16, 1, 1, 0));
    EXPECT_EQ(-1, HAGetDevByDiskLoc(buffer, 0, 1, 1, 0));
    EXPECT_TRUE(LogIs(node(), {"[HA-ERROR] ha_space_record: Invalid argument",
                               "[HA-ERROR] ha_space_record: Invalid argument"}));
}

TEST_F(SpaceRecordTest, LocationListsToDeviceLists) {
    if (!MakeBlockDevices({"/dev/sda", "/dev/sdb"})) {
        GTEST_SKIP() << "block device nodes need root";
    }
    // The locations are given out of order and the result list already holds a name. The devices
    // must come back in the order of the locations, and the stale name must be gone, since the
    // call empties the list before filling it.
    List locations{"1-2", "1-1"};
    List devices{"/dev/stale"};
    EXPECT_EQ(0, HADiskLocListToDevList(locations.list, &devices.list));
    EXPECT_EQ((std::vector<std::string>{"/dev/sdb", "/dev/sda"}), devices.Texts());

    // An empty location list is valid input: the call succeeds and still clears the names of the
    // previous call. Only a null list is an error.
    List none;
    EXPECT_EQ(0, HADiskLocListToDevList(none.list, &devices.list));
    EXPECT_EQ(std::vector<std::string>{}, devices.Texts());
    EXPECT_TRUE(LogIs(node(), {}));

    // The devices found before a location without a device stay.
    List broken{"1-1", "1-4", "1-2"};
    // The walk stops at the first location that fails. Bay 1-4 has no device node here, so 1-2 is
    // not looked at although it would resolve, and the list holds just the device of 1-1.
    EXPECT_EQ(-1, HADiskLocListToDevList(broken.list, &devices.list));
    EXPECT_EQ(std::vector<std::string>{"/dev/sda"}, devices.Texts());
    EXPECT_EQ(-1, HADiskLocListToDevList(nullptr, &devices.list));
    EXPECT_EQ(-1, HADiskLocListToDevList(broken.list, nullptr));
    EXPECT_TRUE(LogIs(node(), {"[HA-ERROR] ha_space_record: Failed to get disk info for 1-4",
                               "[HA-ERROR] ha_space_record: Invalid argument",
                               "[HA-ERROR] ha_space_record: Invalid argument"}));
}

TEST_F(SpaceRecordTest, MemberListsOfAnArray) {
    RAID_MEMBER members[6];
    memset(members, 0, sizeof(members));
    const struct {
        const char* dev;
        unsigned status;
    } given[] = {{"/dev/sdb5", 1},  {"/dev/sdc5", 2},      {"/dev/sdd5", 4},
                 {"/dev/sde5", 32}, {"/dev/nvme0n1p3", 8}, {"/dev/sdf", 0}};
    // The members are chained by hand in array order, and the last one gets a null next pointer,
    // which ends the walk. The statuses differ so that the test shows which ones count: those with
    // 1, 8 and 0 are listed, those with 2, 4 and 32 are left out.
    for (size_t i = 0; i < 6; ++i) {
        snprintf(members[i].szDev, sizeof(members[i].szDev), "%s", given[i].dev);
        members[i].status = given[i].status;
        members[i].next = i + 1 < 6 ? &members[i + 1] : nullptr;
    }
    // This call appends, unlike HADiskLocListToDevList, so /dev/sda stays at the front. The last
    // argument 1 asks for whole disks: /dev/sdb5 becomes /dev/sdb, and /dev/nvme0n1p3 loses its
    // "p" as well and becomes /dev/nvme0n1. With 0 the member names are passed on unchanged.
    List list{"/dev/sda"};
    EXPECT_EQ(0, HAGetRaidDevList(members, &list.list, 1));
    EXPECT_EQ((std::vector<std::string>{"/dev/sda", "/dev/sdb", "/dev/nvme0n1", "/dev/sdf"}),
              list.Texts());
    List partitions;
    EXPECT_EQ(0, HAGetRaidDevList(members, &partitions.list, 0));
    EXPECT_EQ((std::vector<std::string>{"/dev/sdb5", "/dev/nvme0n1p3", "/dev/sdf"}),
              partitions.Texts());
    EXPECT_EQ(-1, HAGetRaidDevList(nullptr, &list.list, 0));
    EXPECT_EQ(-1, HAGetRaidDevList(members, nullptr, 0));
    EXPECT_TRUE(LogIs(node(), {"[HA-ERROR] ha_space_record: Invalid argument",
                               "[HA-ERROR] ha_space_record: Invalid argument"}));
}

TEST_F(SpaceRecordTest, SpaceRecordFileHoldsEveryHealthySpace) {
    const auto spaces = AllSpaces();
    ASSERT_NE(nullptr, spaces);
    // The log is compared in full at the end, so lines from listing the spaces must not be in it.
    node().ClearLog();
    ASSERT_EQ(0, HADumpSpaceInfo(spaces.get()));
    EXPECT_EQ(SpaceFile(), node().ReadFile(kSpaceInfo));
    // Not the active node: no link into the sync folder.
    EXPECT_FALSE(node().Exists(kSpaceInfoActive));
    EXPECT_EQ((std::vector<std::string>{"space_info", "sync"}), node().Entries("/var/lib/ha"));
    EXPECT_EQ(std::vector<std::string>{}, node().Entries("/var/lib/ha/sync"));
    const std::vector<std::string> debug = {
        "[HA-DEBUG] ha_repair_data: raid: /dev/md3",
        "[HA-DEBUG] ha_repair_data: disk: /dev/sdc5",
        "[HA-DEBUG] ha_repair_data: disk: /dev/sdc6",
    };
    // Each space logs a start line, its array and members, and a closing notice once its entry is
    // made. The spaces come in the same order as in the file, and the array shared by the pool and
    // its volume is walked once for each of them.
    std::vector<std::string> expected = {
        "[HA-DEBUG] ha_space_record: Dump spaces config: /dev/md3"};
    expected.insert(expected.end(), debug.begin(), debug.end());
    expected.push_back("[HA-NOTICE] ha_space_record: HA dump space conf: /dev/md3");
    for (const char* path : {"/dev/vg1", "/dev/vg1/volume_1"}) {
        expected.push_back(std::string("[HA-DEBUG] ha_space_record: Dump spaces config: ") + path);
        expected.push_back("[HA-DEBUG] ha_repair_data: raid: /dev/md2");
        expected.push_back("[HA-DEBUG] ha_repair_data: disk: /dev/sda3");
        expected.push_back("[HA-DEBUG] ha_repair_data: disk: /dev/sdb3");
        expected.push_back(std::string("[HA-NOTICE] ha_space_record: HA dump space conf: ") + path);
    }
    expected.push_back("[HA-NOTICE] ha_space_record: HA dump space conf finished");
    EXPECT_TRUE(LogIs(node(), expected));
}

TEST_F(SpaceRecordTest, DegradedAndVanishedSpacesKeepTheirLastGoodEntries) {
    // The dump merges into the record that is already there, so the earlier file decides what is
    // kept for spaces that are now degraded or gone.
    node().WriteFile(kSpaceInfo, SpaceFile());
    // The volume is degraded, its mirror lost sdb; the LUN is gone; a new volume came.
    node().WriteFile(kStorage, R"({
  "disks": {"1-1": {"dev": "/dev/sda"}, "1-4": {"dev": "/dev/sdd"}},
  "raids": {"/dev/md2": {"level": 2, "status": 2, "members": [{"dev": "/dev/sda3", "status": 1}]},
            "/dev/md4": {"level": 64, "status": 1, "members": [{"dev": "/dev/sdd3", "status": 1}]}},
  "spaces": {
    "/dev/vg1": {"type": 4, "status_flags": 2, "raids": ["/dev/md2"]},
    "/dev/vg1/volume_1": {"pool_path": "/dev/vg1", "type": 1, "status_flags": 2,
                          "raids": ["/dev/md2"]},
    "/dev/md4": {"reference_path": "/dev/md4", "type": 1, "raids": ["/dev/md4"]}
  }
})");
    const auto spaces = AllSpaces();
    ASSERT_NE(nullptr, spaces);
    ASSERT_EQ(0, HADumpSpaceInfo(spaces.get()));
    // Four entries result from three present spaces. The LUN keeps its old entry though it is
    // gone, the pool and the volume keep theirs with sdb still listed, and only /dev/md4 is
    // written anew. Values the storage data lacks become empty strings, "0" for the size and 0 for
    // "unc".
    EXPECT_EQ(std::string("{") + kLunEntry + "," +
                  R"("/dev/md4":{"path":"/dev/md4","pool_path":"","raids":{"/dev/md4":{)"
                  R"("disks":{"sdd":{"compatibility":"","container":"","containerType":"",)"
                  R"("dev":"sdd","index":"1-4","pciSlot":"","size":"0","unc":0}},)"
                  R"("path":"/dev/md4"}},"ref_path":"/dev/md4","space_id":"volume",)"
                  R"("space_type":1},)" +
                  kPoolEntry + "," + kVolumeEntry + "}\n",
              node().ReadFile(kSpaceInfo));
    // This text is also the start of the volume's notice, so the one check covers both degraded
    // spaces.
    EXPECT_FALSE(node().LogContains("HA dump space conf: /dev/vg1"));

    // A record file that does not hold an object starts afresh.
    for (const char* earlier : {"[1,2]", "{\"a\":", "", "\"text\""}) {
        node().WriteFile(kSpaceInfo, earlier);
        ASSERT_EQ(0, HADumpSpaceInfo(spaces.get())) << earlier;
        const std::string written = node().ReadFile(kSpaceInfo);
        // The file must begin with /dev/md4. An entry kept for /dev/md3 would sort before it, so
        // position 0 shows that nothing of the earlier content came through.
        EXPECT_EQ(0u, written.find(R"({"/dev/md4":{"path":"/dev/md4")")) << written;
    }
}

TEST_F(SpaceRecordTest, ActiveNodeLinksTheRecordIntoTheSyncFolder) {
    node().SetNodeField("active", true);
    const auto spaces = AllSpaces();
    ASSERT_NE(nullptr, spaces);
    // An earlier link of an earlier record.
    node().WriteFile(kSpaceInfoActive, "{}");
    // The first round replaces an unrelated file, the second the link made by the first. Every
    // dump puts a new file in the record's place by a rename, so a link that was not renewed would
    // still lead to the previous record.
    for (int round = 0; round < 2; ++round) {
        ASSERT_EQ(0, HADumpSpaceInfo(spaces.get()));
        struct stat record;
        struct stat link;
        ASSERT_EQ(0, stat(node().Path(kSpaceInfo).c_str(), &record));
        ASSERT_EQ(0, stat(node().Path(kSpaceInfoActive).c_str(), &link));
        // Equal inode and device numbers mean that both names are one file, not two with equal
        // text. A link count of 2 shows that no further name, such as a temporary one, still holds
        // it.
        EXPECT_EQ(record.st_ino, link.st_ino);
        EXPECT_EQ(record.st_dev, link.st_dev);
        EXPECT_EQ(2u, record.st_nlink);
        EXPECT_EQ(SpaceFile(), node().ReadFile(kSpaceInfoActive));
        // No temporary name is left behind.
        EXPECT_EQ(std::vector<std::string>{"space_info.active"},
                  node().Entries("/var/lib/ha/sync"));
        EXPECT_EQ((std::vector<std::string>{"space_info", "sync"}), node().Entries("/var/lib/ha"));
    }
    EXPECT_FALSE(node().LogContains("ERROR"));

    // A link that cannot be put in place leaves the old one, and the dump stands.
    node().Remove(kSpaceInfoActive);
    // A folder with something in it cannot be replaced by renaming a file over it, which makes the
    // last step of the linking fail while everything before it works. The dump still returns 0,
    // since the record itself has been written.
    node().MakeDir(std::string(kSpaceInfoActive) + "/kept");
    node().ClearLog();
    ASSERT_EQ(0, HADumpSpaceInfo(spaces.get()));
    EXPECT_TRUE(node().Exists(std::string(kSpaceInfoActive) + "/kept"));
    EXPECT_EQ(std::vector<std::string>{"space_info.active"}, node().Entries("/var/lib/ha/sync"));
    EXPECT_TRUE(LogHas("[HA-ERROR] ha_space_record: Failed to link space info into sync folder"));
    EXPECT_TRUE(node().LogContains("HA dump space conf finished"));
}

TEST_F(SpaceRecordTest, SpaceRecordFileThatCannotBeReplacedStays) {
    const auto spaces = AllSpaces();
    ASSERT_NE(nullptr, spaces);
    // The record's place is taken by a folder that a rename cannot replace.
    node().MakeDir(std::string(kSpaceInfo) + "/kept");
    node().ClearLog();
    // Here the failing rename is that of the record itself, so the dump returns -1. The folder
    // listing also shows that the temporary file is removed on this path, and the closing notice
    // must be missing.
    EXPECT_EQ(-1, HADumpSpaceInfo(spaces.get()));
    EXPECT_TRUE(node().Exists(std::string(kSpaceInfo) + "/kept"));
    EXPECT_EQ((std::vector<std::string>{"space_info", "sync"}), node().Entries("/var/lib/ha"));
    EXPECT_TRUE(node().LogContains("Failed to rename /var/lib/ha//space_info.tmp."));
    EXPECT_FALSE(node().LogContains("HA dump space conf finished"));
    EXPECT_EQ(-1, HADumpSpaceInfo(nullptr));
}

// The record folder read-only: neither record can be written; each dump fails with its line and
// the earlier records stay as they were.
TEST_F(SpaceRecordTest, RecordsInAReadOnlyFolderFailTheirDumps) {
    std::string why;
    if (!quelha_test::ReadOnlySupported(node(), &why)) {
        GTEST_SKIP() << why;
    }
    const auto spaces = AllSpaces();
    ASSERT_NE(nullptr, spaces);
    node().WriteFile(kSpaceInfo, "{}\n");
    node().WriteFile(kDiskInfo, "[DiskSerial]\n");
    node().ClearLog();
    List disks{"/dev/sdb"};
    // Each dump adds its own bit when it fails: 1 for the space record, 2 for the disk record. The
    // expected 3 means both failed, and any other value names the one that did not.
    EXPECT_EQ(3, quelha_test::RunWithReadOnlyFolder(node(), "/var/lib/ha", [&]() {
                  return (HADumpSpaceInfo(spaces.get()) == -1 ? 1 : 0) +
                         (HADumpDiskInfo(disks.list) == -1 ? 2 : 0);
              }));
    // The temporary name is made by creating the file, which the folder refuses first.
    EXPECT_TRUE(
        node().LogContains(": Failed to make a temporary name for /var/lib/ha//space_info"));
    EXPECT_TRUE(LogHas("[HA-ERROR] ha_space_record: Failed to touch /var/lib/ha//disk_info.tmp"));
    EXPECT_EQ("{}\n", node().ReadFile(kSpaceInfo));
    EXPECT_EQ("[DiskSerial]\n", node().ReadFile(kDiskInfo));
}

TEST_F(SpaceRecordTest, DiskRecordFile) {
    // The record keeps the order of the list, 1-2 before 1-1. /dev/sda3 is a partition, yet its
    // line carries the location and serial of the disk it lies on.
    List disks{"/dev/sdb", "/dev/sda3", "/dev/sdc"};
    ASSERT_EQ(0, HADumpDiskInfo(disks.list));
    EXPECT_EQ("[DiskSerial]\n\t1-2=S-B\n\t1-1=S-A\n\t1-3=S-C\n[Root]\n\t/dev/md0=1a2b3c4d:5e6f\n",
              node().ReadFile(kDiskInfo));
    EXPECT_FALSE(node().Exists("/var/lib/ha//disk_info.tmp"));
    EXPECT_TRUE(LogIs(node(), {"[HA-DEBUG] ha_space_record: Dump disk config: 3",
                               "[HA-DEBUG] ha_space_record: disk: /dev/sdb",
                               "[HA-DEBUG] ha_space_record: disk: /dev/sda3",
                               "[HA-DEBUG] ha_space_record: disk: /dev/sdc",
                               "[HA-NOTICE] ha_space_record: HA dump disk conf finished: 3"}));
    // No disks is a valid input. The section header is still written, and the root array's line
    // does not depend on the list.
    List none;
    ASSERT_EQ(0, HADumpDiskInfo(none.list));
    EXPECT_EQ("[DiskSerial]\n[Root]\n\t/dev/md0=1a2b3c4d:5e6f\n", node().ReadFile(kDiskInfo));

    // Each failure leaves the earlier record as it was.
    node().WriteFile(kStorage, R"({
  "disks": {"1-1": {"dev": "/dev/sda", "serial": "S-A"}, "1-2": {"dev": "/dev/sdb"},
            "1-3": {"dev": "/dev/sdc", "serial": "S\nX"}},
  "raids": {"/dev/md0": {"level": 2, "members": []}}
})");
    struct Case {
        std::vector<const char*> disks;
        const char* line;
    };
    const Case cases[] = {
        {{"/dev/sda", "/dev/sdq"}, "[HA-ERROR] ha_space_record: Failed to get disk location"},
        {{"/dev/sda", "/dev/sdb"}, "[HA-ERROR] ha_space_record: Failed to get serial"},
        // A serial that would add a line of its own to the section.
        {{"/dev/sdc"}, "[HA-ERROR] ha_space_record: Failed to add section"},
        {{"/dev/sda"}, "[HA-ERROR] ha_space_record: Failed to get raid uuid"},
    };
    for (const Case& c : cases) {
        List list;
        for (const char* disk : c.disks) {
            QLIBCSzListPush(&list.list, disk);
        }
        node().ClearLog();
        EXPECT_EQ(-1, HADumpDiskInfo(list.list)) << c.line;
        EXPECT_TRUE(LogHas(c.line)) << c.line;
        // The expected text is the record of the empty list written above, which no failing case
        // may touch.
        EXPECT_EQ("[DiskSerial]\n[Root]\n\t/dev/md0=1a2b3c4d:5e6f\n", node().ReadFile(kDiskInfo));
    }
    EXPECT_EQ(-1, HADumpDiskInfo(nullptr));

    // A record that a rename cannot replace.
    node().WriteFile(kStorage, kNode);
    node().Remove(kDiskInfo);
    node().MakeDir(std::string(kDiskInfo) + "/kept");
    node().ClearLog();
    EXPECT_EQ(-1, HADumpDiskInfo(disks.list));
    EXPECT_TRUE(
        node().LogContains("Failed to rename /var/lib/ha//disk_info.tmp to "
                           "/var/lib/ha//disk_info"));
    EXPECT_FALSE(node().LogContains("HA dump disk conf finished"));
}

TEST_F(SpaceRecordTest, DiskRecordFileWaitsForItsLock) {
    FILE* held = nullptr;
    ASSERT_EQ(0, HAResourceLock(&held, HA_LOCK_DISK_INFO_DUMP, 0));
    List disks{"/dev/sda"};
    // The lock is held by this process through another handle: the dump waits for it in vain.
    const int result = quelha_test::RunInChild([&] { return HADumpDiskInfo(disks.list) + 1; });
    HAResourceUnlock(&held);
    EXPECT_EQ(0, result);
    EXPECT_FALSE(node().Exists(kDiskInfo));
    EXPECT_TRUE(node().LogContains("Failed to lock for construct remote cache"));
}

TEST_F(SpaceRecordTest, BothRecordFilesOfTheNode) {
    // /dev/sda is given here and also belongs to a space, but has one line in the record. The
    // disks come out in the order of their names, so sdd is last although it is the first of the
    // extra ones.
    List extra{"/dev/sdd", "/dev/sda"};
    ASSERT_EQ(0, QUELHADumpDiskConf(nullptr, extra.list));
    EXPECT_EQ(SpaceFile(), node().ReadFile(kSpaceInfo));
    EXPECT_EQ(
        "[DiskSerial]\n\t1-1=S-A\n\t1-2=S-B\n\t1-3=S-C\n\t1-4=S-D\n"
        "[Root]\n\t/dev/md0=1a2b3c4d:5e6f\n",
        node().ReadFile(kDiskInfo));
    // The given spaces choose the disks; the space record is of every space all the same.
    SPACE_INFO* lun = nullptr;
    ASSERT_EQ(1, QUELSpaceInfoGet("/dev/md3", &lun));
    const QUEL::KWS::STORAGE_MANAGER::SpaceInfoPtr held(lun);
    // The earlier record is removed so that the file found afterwards must come from this call,
    // which is given the LUN alone.
    node().Remove(kSpaceInfo);
    ASSERT_EQ(0, QUELHADumpDiskConf(lun, nullptr));
    EXPECT_EQ(SpaceFile(), node().ReadFile(kSpaceInfo));
    EXPECT_EQ("[DiskSerial]\n\t1-3=S-C\n[Root]\n\t/dev/md0=1a2b3c4d:5e6f\n",
              node().ReadFile(kDiskInfo));

    // A node without spaces: the space record is not touched, the disks are the extra ones.
    node().WriteFile(kSpaceInfo, "earlier");
    node().WriteFile(kStorage, R"({"disks": {"1-4": {"dev": "/dev/sdd", "serial": "S-D"}},
        "raids": {"/dev/md0": {"level": 2, "uuid": "u"}}})");
    List one{"/dev/sdd"};
    ASSERT_EQ(0, QUELHADumpDiskConf(nullptr, one.list));
    EXPECT_EQ("earlier", node().ReadFile(kSpaceInfo));
    EXPECT_EQ("[DiskSerial]\n\t1-4=S-D\n[Root]\n\t/dev/md0=u\n", node().ReadFile(kDiskInfo));
    ASSERT_EQ(0, QUELHADumpDiskConf(nullptr, nullptr));
    EXPECT_EQ("[DiskSerial]\n[Root]\n\t/dev/md0=u\n", node().ReadFile(kDiskInfo));

    // Spaces that cannot be listed.
    node().WriteFile(kStorage, R"({"spaces": {"/dev/md9": {"type": "one"}}})");
    node().ClearLog();
    EXPECT_EQ(-1, QUELHADumpDiskConf(nullptr, nullptr));
    EXPECT_TRUE(LogIs(node(), {"[HA-DEBUG] ha_space_record: QUELHADumpDiskConf",
                               "[HA-ERROR] ha_space_record: Failed to get space info"}));
}

TEST_F(SpaceRecordTest, SpaceRecordReadBackFromAFile) {
    if (!MakeBlockDevices({"/dev/sda", "/dev/sdd"})) {
        GTEST_SKIP() << "block device nodes need root";
    }
    node().WriteFile(kSpaceInfoActive, SpaceFile());
    // Bay 1-2 holds sdd now; bay 1-1 still sda.
    node().WriteFile(kStorage, R"({"disks": {"1-1": {"dev": "/dev/sda"},
                                             "1-2": {"dev": "/dev/sdd"}}})");
    PVARepairSpaceData record;
    // The bay is what identifies a disk over time, as device names can change. The entry for 1-2
    // keeps its recorded key "sdb", while its dev is renewed to "sdd", the disk now in that bay.
    // Code that looks a disk up must use the key from the record, not the present name.
    ASSERT_TRUE(HAGetSpaceRecordFromConf(kSpaceInfoActive, "/dev/vg1/volume_1", record));
    EXPECT_EQ("/dev/vg1/volume_1", record.key);
    EXPECT_EQ("volume_1", record.space_id);
    const auto& disks = record.raids.at("/dev/md2").disks;
    EXPECT_EQ("sdd", disks.at("sdb").dev);
    EXPECT_EQ("sda", disks.at("sda").dev);
    EXPECT_TRUE(LogIs(node(), {}));

    // A disk whose bay is empty keeps its recorded name.
    PVARepairSpaceData lun;
    ASSERT_TRUE(HAGetSpaceRecordFromConf(kSpaceInfoActive, "/dev/md3", lun));
    EXPECT_EQ("sdc", lun.raids.at("/dev/md3").disks.at("sdc").dev);

    // The texts are an empty file, an array, a cut-off object, a bare string, and an object whose
    // key merely starts with the wanted path. The last shows that the whole key must match. In
    // each case the caller's record stays as it was, so it is filled only on success.
    for (const char* text : {"", "[]", "{\"/dev/md3\"", "\"/dev/md3\"", "{\"/dev/md33\":{}}"}) {
        node().WriteFile(kSpaceInfo, text);
        node().ClearLog();
        PVARepairSpaceData out;
        out.path = "untouched";
        EXPECT_FALSE(HAGetSpaceRecordFromConf(kSpaceInfo, "/dev/md3", out)) << text;
        EXPECT_EQ("untouched", out.path);
        EXPECT_TRUE(LogHas(
            "[HA-ERROR] ha_space_record: Failed to get space /dev/md3 record from conf file"));
    }
    PVARepairSpaceData out;
    EXPECT_FALSE(HAGetSpaceRecordFromConf("/var/lib/ha//missing", "/dev/md3", out));
}

TEST_F(SpaceRecordTest, RemovalOfOneLocalSpace) {
    struct Case {
        const char* name;
        bool sas;
        const char* storage;
        const char* path;
        std::vector<std::string> calls;
    };
    const char* const kLunOnArray =
        R"({"raids": {"/dev/md3": {"level": 2, "members": [{"dev": "/dev/sdc5"}]}},
            "spaces": {"/dev/md3": {"reference_path": "/dev/md3", "type": 2,
                                    "raids": ["/dev/md3"], "vg": null}}})";
    const char* const kVolumeInPool =
        R"({"raids": {"/dev/md2": {"level": 2}},
            "spaces": {"/dev/vg1": {"type": 4, "raids": ["/dev/md2"]},
                       "/dev/vg1/volume_1": {"pool_path": "/dev/vg1", "type": 1,
                                             "raids": ["/dev/md2"]}}})";
    const char* const kSsdSpace =
        R"({"raids": {"/dev/md5": {"level": 2}},
            "spaces": {"/dev/md5": {"type": 8, "raids": ["/dev/md5"]}}})";
    // The calls and their order depend on the kind of space. A LUN on its own array with SAS
    // support is undeployed before it is deleted, and its metadata is not removed separately.
    // Without SAS support, or for a volume in a pool, it is deleted first and then its metadata is
    // removed. A space of type 8 goes through the cache deletion alone. The stripe cache is tuned
    // last in all four.
    const Case cases[] = {
        {"sas lun",
         true,
         kLunOnArray,
         "/dev/md3",
         {"QUELSpaceUnusedRAIDUnDeploy /dev/md3", "QUELSpaceDelete /dev/md3",
          "QUELRAIDStripeCacheTune"}},
        {"lun",
         false,
         kLunOnArray,
         "/dev/md3",
         {"QUELSpaceDelete /dev/md3", "QUELSpaceMetaRemove /dev/md3", "QUELRAIDStripeCacheTune"}},
        {"sas volume in a pool",
         true,
         kVolumeInPool,
         "/dev/vg1/volume_1",
         {"QUELSpaceDelete /dev/vg1/volume_1", "QUELSpaceMetaRemove /dev/vg1/volume_1",
          "QUELRAIDStripeCacheTune"}},
        {"ssd space",
         true,
         kSsdSpace,
         "/dev/md5",
         {"QUELSpaceSSDCacheDelete /dev/md5", "QUELRAIDStripeCacheTune"}},
    };
    for (const Case& c : cases) {
        node().WriteFile(kStorage, c.storage);
        // The call log is dropped before each case so that the calls of the previous one are not
        // counted.
        node().Remove("/.platform/storage.log");
        node().WriteFile("/etc.defaults/quelinfo.conf",
                         std::string("support_sas=") + (c.sas ? "yes" : "no") + "\n");
        SPACE_INFO* space = nullptr;
        ASSERT_EQ(1, QUELSpaceInfoGet(c.path, &space)) << c.name;
        // The holder releases the space at the end of the round, so HADeleteUndeploySpace must
        // leave the structure to its caller and not free it.
        const QUEL::KWS::STORAGE_MANAGER::SpaceInfoPtr held(space);
        EXPECT_EQ(0, HADeleteUndeploySpace(space)) << c.name;
        EXPECT_EQ(c.calls, StorageCalls()) << c.name;
        SPACE_INFO* after = nullptr;
        // A result of 0 means that no space was found, against 1 before the removal, so the space
        // is really gone and not just reported as deleted.
        EXPECT_EQ(0, QUELSpaceInfoGet(c.path, &after)) << c.name;
        QUELSpaceInfoFree(after);
    }
    node().ClearLog();
    EXPECT_EQ(-1, HADeleteUndeploySpace(nullptr));
    EXPECT_TRUE(LogIs(node(), {"[HA-ERROR] ha_space_record: Invalid argument"}));
}

}  // namespace
