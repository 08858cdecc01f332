// Replicated spaces (unit "ha_space"): the construct configuration files byte for byte (the
// partition file, the space file, the meta file, the add-disk file, the marker form), the
// partition sizes the passive takes from the received partition file, and the round trip: the
// files written on one node and read on its peer, whose disks in the same bays have other device
// names.
#include <dlfcn.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <json/json.h>

#include <quelha/ha_space_conf.h>
#include <quelplatform/qlibc.h>
#include <quelplatform/storage.h>
#include <quelplatform/storage_expand.h>

#include "log_support.h"
#include "node_root.h"
#include "read_only_support.h"
#include "records_support.h"

// ---- The platform's partition configuration as the library calls it ---------------------------
// This definition takes the place of the platform's for the library: it answers as the platform
// does, except for the partition a test makes fail.
namespace {

// Partition number for which the replacement below answers -1. The resting value 0 means no
// failure, as the fixtures here number their partitions from 1. It is global to the test process,
// so a test that sets it must put it back or later tests see the failure too.
int gFailingPartition = 0;

using PartitionConfigsFn = long long (*)(int, const char*, unsigned long long*, int*);

}  // namespace

// C linkage keeps the symbol name unmangled, so the dynamic linker can bind the library's calls to
// this definition instead of the platform's. The signature has to stay the same as the platform's,
// because the call is passed on with the same arguments.
extern "C" long long RCPartitionConfigs(int partNo, const char* disk, unsigned long long* start,
                                        int* spare) {
    // RTLD_NEXT looks for the next definition after this one in the search order, which is the
    // platform's. A plain lookup by name could find this function again and recurse without end.
    // The static makes the lookup happen once, on the first call.
    static PartitionConfigsFn real =
        reinterpret_cast<PartitionConfigsFn>(dlsym(RTLD_NEXT, "RCPartitionConfigs"));
    // ADD_FAILURE rather than an ASSERT macro, because ASSERT returns without a value and this
    // function must return one. The early return also keeps the null pointer from being called.
    if (real == nullptr) {
        ADD_FAILURE() << "the platform's RCPartitionConfigs is not found";
        return -1;
    }
    // The forced failure returns before the real call, so start and spare keep whatever the caller
    // had put in them.
    if (partNo == gFailingPartition) {
        return -1;
    }
    return real(partNo, disk, start, spare);
}

namespace {

const char kStorage[] = "/.platform/storage.json";

// Node A: three disks of the unit (sdc unused) and one of an expansion unit, a pool with a volume
// on md2 over sda3, sdb3 and sdd3, and an unused RAID md3 on sdc3. Sizes in bytes.
const char kNodeA[] = R"({
  "disks": {
    "1-1": {"dev": "/dev/sda", "size": 2000398934016, "protocol": 1, "layout": 3,
            "partitions": {"1": {"start": 1048576, "size": 2549940224},
                           "2": {"start": 2551054336, "size": 2147483648},
                           "3": {"start": 4840226816, "size": 1995550236160}}},
    "1-2": {"dev": "/dev/sdb", "size": 2000398934016, "protocol": 1, "layout": 3,
            "partitions": {"1": {"start": 1048576, "size": 2549940224},
                           "3": {"start": 4608000000, "size": 204800000}}},
    "1-3": {"dev": "/dev/sdc", "size": 2000398934016, "protocol": 1, "layout": 3,
            "partitions": {"3": {"start": 4840226816, "size": 1048576}}},
    "2-1": {"dev": "/dev/sdd", "kind": 2, "size": 4000787030016, "protocol": 2, "layout": 9,
            "partitions": {"1": {"start": 1048576, "size": 2549940224},
                           "3": {"start": 10875830272, "size": 512000}}}
  },
  "raids": {
    "/dev/md2": {"level": 4, "status": 1, "spare_count": 1, "designed_disk_count": 3,
                 "disk_count": 3, "size": 3991100473344, "min_member_size": 1995550236160,
                 "members": [{"dev": "/dev/sda3", "status": 1}, {"dev": "/dev/sdd3", "status": 1},
                             {"dev": "/dev/sdb3", "status": 0}]},
    "/dev/md3": {"level": 2, "status": 1, "designed_disk_count": 1, "disk_count": 1,
                 "size": 1048576, "min_member_size": 1048576,
                 "members": [{"dev": "/dev/sdc3", "status": 1}]}
  },
  "pools": {"/dev/vg1": {"raids": ["/dev/md2"]}},
  "spaces": {
    "/dev/vg1": {"reference_path": "/dev/vg1", "pool_path": "/dev/vg1", "type": 4,
                 "size": 3991100473344, "vg": {"name": "vg1", "path": "/dev/vg1"},
                 "raids": ["/dev/md2"], "container_type": 2, "redundant_disks": 1,
                 "raid_group_limit": 4},
    "/dev/vg1/volume_1": {"reference_path": "/dev/vg1/volume_1", "pool_path": "/dev/vg1",
                          "type": 1, "size": 1099511627776, "status_flags": 2,
                          "vg": {"name": "vg1", "path": "/dev/vg1"}, "raids": ["/dev/md2"],
                          "container_type": 2, "redundant_disks": 1, "raid_group_limit": 4},
    "/dev/md3": {"type": 16, "size": 1048576, "raids": ["/dev/md3"], "raid_group_limit": 1}
  },
  "space_meta": {"/dev/vg1/volume_1": {"reuse_space_id": "reuse-7", "description": "Team data"}}
})";

// The Base64 text of a description of 512 bytes that begins with the text (the rest zero bytes).
std::string DescriptionBase64(const std::string& text) {
    // The whole field of 512 bytes is encoded, zero padding included, so the expected text is as
    // long for a short description as for a long one: 512 bytes give 171 groups of 4 characters,
    // 684 in all, which fits the 768 of the buffer with its terminator. The text itself must not
    // exceed 512 bytes, since the copy does not check.
    std::vector<unsigned char> field(512, 0);
    std::copy(text.begin(), text.end(), field.begin());
    char out[768] = {0};
    EXPECT_GT(QLIBCBase64SzEncodeFull(field.data(), 512, out, sizeof(out)), 0);
    return out;
}

// Lets a unique_ptr release the list through the library's own function, so a test that leaves
// early on a failed ASSERT still frees it.
struct ListDeleter {
    void operator()(QLIBSZLIST* list) const { QLIBCSzListFree(list); }
};
using List = std::unique_ptr<QLIBSZLIST, ListDeleter>;

// Push takes the address of the list pointer and can therefore replace the list, so the raw
// pointer is handed to its owner only after the last push.
List MakeList(const std::vector<std::string>& texts) {
    PQLIBSZLIST list = QLIBCSzListAlloc(8);
    for (const std::string& text : texts) {
        EXPECT_EQ(QLIBCSzListPush(&list, text.c_str()), 0);
    }
    return List(list);
}

// Copies the strings out, so the result can be compared as a vector and does not depend on the
// list staying alive.
std::vector<std::string> Texts(const QLIBSZLIST* list) {
    std::vector<std::string> texts;
    for (int i = 0; i < QLIBCSzListCount(list); ++i) {
        texts.push_back(QLIBCSzListGet(list, i));
    }
    return texts;
}

// Base of the tests here: a node whose folder for the configuration files exists and whose storage
// is node A. Tests that need another layout overwrite the storage file before they call the
// library.
class SpaceConfTest : public quelha_test::NodeRootTest {
  protected:
    // The base class runs first, as node() is used right after it. The folder has to exist because
    // the dumps fail when they cannot create their file in it.
    void SetUp() override {
        NodeRootTest::SetUp();
        node().MakeDir("/tmp/ha");
        node().WriteFile(kStorage, kNodeA);
    }

    std::string Read(const std::string& path) { return node().ReadFile(path); }
};

// ---- The partition file --------------------------------------------------------------------

TEST_F(SpaceConfTest, PartitionFileHasEachPartitionThenTheWholeDisk) {
    // The list is deliberately out of order and holds a disk the node lacks, to show that the
    // result follows the node's enumeration and not the request.
    List disks = MakeList({"/dev/sdd", "/dev/sda", "/dev/sdb", "/dev/sdq"});
    // Byte sizes become sectors of 512: sda1 has 2549940224 / 512 = 4980352. The data size counts
    // partition 3 only when it ends beyond the system area: sdb3 starts at sector 9000000 and ends
    // at 9400000, below 9437184, so sdb reports 0, while sda3 starts at 9453568 and counts in
    // full.
    ASSERT_EQ(DumpPartitionConfFromList(disks.get()), 0);
    // In the platform's order of the disks; sdq (not a disk of the node) and sdc (not asked
    // for) are absent. sda's data partition ends beyond layout 3's system area, sdb's inside it;
    // sdd lies on layout 9 with its larger area.
    EXPECT_EQ(Read(HA_DC_PARTITION_CONF),
              "[1-1-1]\n\tullBlockCount=4980352\n"
              "[1-1-2]\n\tullBlockCount=4194304\n"
              "[1-1-3]\n\tullBlockCount=3897559055\n"
              "[1-1-0]\n\tszAllocateData=3897559055\n\tdiskType=1\n"
              "[1-2-1]\n\tullBlockCount=4980352\n"
              "[1-2-3]\n\tullBlockCount=400000\n"
              "[1-2-0]\n\tszAllocateData=0\n\tdiskType=1\n"
              "[2-1-1]\n\tullBlockCount=4980352\n"
              "[2-1-3]\n\tullBlockCount=1000\n"
              "[2-1-0]\n\tszAllocateData=1000\n\tdiskType=2\n");
}

TEST_F(SpaceConfTest, FailedBlockCountIsNeverWrittenAsASize) {
    // Printed unsigned, the failed query's -1 would tell the passive of a partition of 16 EiB.
    gFailingPartition = 2;
    List disks = MakeList({"/dev/sda"});
    // The dump stops at the failing partition. What was written before it stays in the file, so a
    // caller must go by the return value and not by the file being there.
    EXPECT_EQ(DumpPartitionConfFromList(disks.get()), -1);
    // Reset before the checks that follow, so that no later query meets the forced failure.
    gFailingPartition = 0;
    EXPECT_EQ(Read(HA_DC_PARTITION_CONF), "[1-1-1]\n\tullBlockCount=4980352\n");
    EXPECT_EQ(quelha_test::CountLogMessages(node(), "ERROR", "ha_space",
                                            "Failed to get block count of /dev/sda2"),
              1);
}

// md3 lies on sdc3 alone, so the disks are derived from the space's arrays and just bay 1-3
// appears: 1048576 bytes are 2048 sectors.
TEST_F(SpaceConfTest, PartitionFileOfTheSpacesUsedDisks) {
    SPACE_INFO* raw = nullptr;
    ASSERT_EQ(QUELSpaceInfoGet("/dev/md3", &raw), 1);
    ASSERT_EQ(DumpPartitionConf(raw), 0);
    QUELSpaceInfoFree(raw);
    EXPECT_EQ(Read(HA_DC_PARTITION_CONF),
              "[1-3-3]\n\tullBlockCount=2048\n"
              "[1-3-0]\n\tszAllocateData=2048\n\tdiskType=1\n");
}

TEST_F(SpaceConfTest, PartitionFileWithoutSpacesIsTheMarker) {
    // Old content shows that the marker replaces the file rather than being appended to it.
    node().WriteFile(HA_DC_PARTITION_CONF, "[old]\n\tx=1\n");
    EXPECT_EQ(DumpPartitionConf(nullptr), 0);
    EXPECT_EQ(Read(HA_DC_PARTITION_CONF), "[DcActiveNoSpace]\n\tDcActiveNoSpace=true\n");
}

// Its folder read-only: the marker cannot be made; the dump fails with both lines and the old file
// stays.
TEST_F(SpaceConfTest, PartitionMarkerThatCannotBeMadeFailsTheFile) {
    std::string why;
    // The case depends on the environment being able to make a folder read-only; where it cannot,
    // the test is skipped with the reason instead of failing.
    if (!quelha_test::ReadOnlySupported(node(), &why)) {
        GTEST_SKIP() << why;
    }
    node().WriteFile(HA_DC_PARTITION_CONF, "[old]\n\tx=1\n");
    // The full list of ERROR lines is compared below, so lines from the setup must be gone first.
    node().ClearLog();
    // The lambda maps the wanted -1 to 1, so a result of 1 shows that the dump itself reported the
    // failure.
    EXPECT_EQ(1, quelha_test::RunWithReadOnlyFolder(
                     node(), "/tmp/ha", [] { return DumpPartitionConf(nullptr) == -1 ? 1 : 0; }));
    EXPECT_EQ(quelha_test::LogMessages(node(), "ERROR", "ha_space"),
              (std::vector<std::string>{"Failed to touch /tmp/ha//ha_dc_partition.conf",
                                        "Dump dc nothing failed"}));
    EXPECT_EQ(Read(HA_DC_PARTITION_CONF), "[old]\n\tx=1\n");
}

TEST_F(SpaceConfTest, ReservedAreaFollowsTheLayoutType) {
    // A data partition that ends at sector 21241856: beyond every area but layout 9's.
    struct Case {
        Json::Value layout;  // null: the disk has no layout
        std::string allocate;
    };
    // Layout 9 is the one case that yields 0. The other numbers, the unlisted 0 and 10 among them,
    // and a disk without a layout are all measured against the smaller area.
    const std::vector<Case> cases = {
        {1, "11804672"}, {2, "11804672"}, {3, "11804672"},  {6, "11804672"},
        {9, "0"},        {0, "11804672"}, {10, "11804672"}, {Json::Value(), "11804672"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.layout.toStyledString());
        // The state is built anew for each case with a single disk, so nothing from the previous
        // layout carries over.
        Json::Value state;
        state["disks"]["1-1"]["dev"] = "/dev/sda";
        state["disks"]["1-1"]["protocol"] = 3;
        // A null case leaves the key out altogether, which is different from writing a layout of
        // 0: the missing key is what causes the ERROR line checked after the loop.
        if (!c.layout.isNull()) {
            state["disks"]["1-1"]["layout"] = c.layout;
        }
        Json::Value part;
        // The partition begins exactly at sector 9437184 and ends at 9437184 + 11804672 =
        // 21241856. An end equal to the limit still counts as inside, which is why layout 9 gives
        // 0 here, while sdd3 of node A, ending 1000 sectors later, is counted.
        part["start"] = Json::UInt64(9437184ULL * 512);
        part["size"] = Json::UInt64(11804672ULL * 512);
        state["disks"]["1-1"]["partitions"]["3"] = part;
        node().WriteFile(kStorage, Json::FastWriter().write(state));
        List disks = MakeList({"/dev/sda"});
        ASSERT_EQ(DumpPartitionConfFromList(disks.get()), 0);
        EXPECT_EQ(Read(HA_DC_PARTITION_CONF),
                  "[1-1-3]\n\tullBlockCount=11804672\n[1-1-0]\n"
                  "\tszAllocateData=" +
                      c.allocate + "\n\tdiskType=3\n");
    }
    // The log is not cleared between cases, so the count of 1 covers the whole loop: the disk
    // without a layout logs its line, yet its dump still succeeds.
    EXPECT_EQ(quelha_test::CountLogMessages(node(), "ERROR", "ha_space",
                                            "Failed to get partition layout of sda"),
              1);
}

// The whole-disk section does not depend on there being partitions: it is written with a data size
// of 0, and a protocol of 0 is passed on as diskType 0.
TEST_F(SpaceConfTest, DiskWithoutPartitionsHasOnlyItsWholeSection) {
    Json::Value state;
    state["disks"]["1-4"]["dev"] = "/dev/sde";
    state["disks"]["1-4"]["protocol"] = 0;
    state["disks"]["1-4"]["layout"] = 3;
    node().WriteFile(kStorage, Json::FastWriter().write(state));
    List disks = MakeList({"/dev/sde"});
    ASSERT_EQ(DumpPartitionConfFromList(disks.get()), 0);
    EXPECT_EQ(Read(HA_DC_PARTITION_CONF), "[1-4-0]\n\tszAllocateData=0\n\tdiskType=0\n");
}

TEST_F(SpaceConfTest, UnreadableDisksFailTheFile) {
    // Valid JSON of the wrong type: the file can be parsed, but the disks cannot be enumerated
    // from it.
    node().WriteFile(kStorage, "{\"disks\": 5}");
    List disks = MakeList({"/dev/sda"});
    EXPECT_EQ(DumpPartitionConfFromList(disks.get()), -1);
    EXPECT_EQ(
        quelha_test::CountLogMessages(node(), "ERROR", "ha_space", "Failed to disk info enum"), 1);
    // With the storage readable again and the folder gone, the second failure can come only from
    // creating the file.
    node().Remove("/tmp/ha");
    node().WriteFile(kStorage, kNodeA);
    EXPECT_EQ(DumpPartitionConfFromList(disks.get()), -1);
    EXPECT_EQ(quelha_test::CountLogMessages(node(), "ERROR", "ha_space",
                                            "Failed to touch /tmp/ha//ha_dc_partition.conf"),
              1);
}

// ---- Partition sizes on the passive --------------------------------------------------------

class PartitionSizeTest : public SpaceConfTest {
  protected:
    // Role 3 makes the node the passive. The received file names bays, not devices, so a lookup
    // first turns the local device into its location, such as /dev/sda into 1-1, and then reads
    // the section for that bay.
    void SetUp() override {
        SpaceConfTest::SetUp();
        SetRole(3);
        // Sections 1-1-1 and 1-3-0 are left out on purpose. The size for 2-1 is chosen so that
        // adding 9437184 sectors gives 2^55, which times 512 is 2^64 bytes, one more than an
        // unsigned 64-bit number can hold.
        node().WriteFile(HA_DC_PARTITION_CONF_REMOTE,
                         "[1-1-2]\n\tullBlockCount=4194304\n"
                         "[1-1-3]\n\tullBlockCount=3897559055\n"
                         "[1-1-0]\n\tszAllocateData=3897559055\n\tdiskType=1\n"
                         "[1-2-0]\n\tszAllocateData=0\n\tdiskType=1\n"
                         "[2-1-0]\n\tszAllocateData=36028797009526784\n\tdiskType=2\n");
    }
    // Reads the node's state, changes the role alone and writes it back, so the rest of the state
    // is kept.
    void SetRole(int role) {
        Json::Value state = node().NodeState();
        state["nodes"]["local"]["role"] = role;
        node().SetNodeState(state);
    }
};

TEST_F(PartitionSizeTest, PassiveTakesTheReceivedSizes) {
    // Partition 0 asks for the whole disk: the received data size plus the system area, here
    // 3897559055 + 9437184 = 3906996239 sectors. Another number returns that partition's block
    // count with nothing added.
    const std::vector<std::pair<std::pair<std::string, unsigned>, unsigned long long>> cases = {
        {{"/dev/sda", 0}, 3897559055ULL + 9437184ULL},
        {{"/dev/sda3", 0}, 3897559055ULL + 9437184ULL},  // a partition's disk
        {{"/dev/sda", 3}, 3897559055ULL},
        {{"/dev/sda", 2}, 4194304ULL},
        {{"/dev/sda", 1}, 0},  // no section
        {{"/dev/sdb", 0}, 9437184ULL},
        {{"/dev/sdc", 0}, 9437184ULL},  // no section: the system area alone
        {{"/dev/sdq", 0}, 0},           // no disk of the node
        // Beyond what 64 bits of bytes hold once the area is added: no size at all.
        {{"/dev/sdd", 0}, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(QUELHAGetPartitionSize(c.first.first.c_str(), c.first.second), c.second)
            << c.first.first << " " << c.first.second;
    }
    EXPECT_EQ(QUELHAGetPartitionSize(nullptr, 0), 0u);
}

TEST_F(PartitionSizeTest, RateDividesTheWholeDiskOnly) {
    // The division drops the remainder: 3906996239 / 4 is 976749059. The rate is read on each
    // call, so rewriting the file changes the next answer.
    node().WriteFile(HA_SPACE_PART_FAKE, "rate=4\n");
    EXPECT_EQ(QUELHAGetPartitionSize("/dev/sda", 0), (3897559055ULL + 9437184ULL) / 4);
    EXPECT_EQ(QUELHAGetPartitionSize("/dev/sda", 3), 3897559055ULL);
    // 9437184 / 4 lies below the smallest partition.
    EXPECT_EQ(QUELHAGetPartitionSize("/dev/sdb", 0), 4194304ULL);
    // A rate of 0 is treated as no rate, so the undivided size comes back and no division by zero
    // takes place.
    node().WriteFile(HA_SPACE_PART_FAKE, "rate=0\n");
    EXPECT_EQ(QUELHAGetPartitionSize("/dev/sdb", 0), 9437184ULL);
}

TEST_F(PartitionSizeTest, ValuesThatAreNoCountGiveNoSize) {
    // Four kinds of bad text: a sign, trailing letters, a number above 64 bits, and a leading
    // blank. A lenient parse would accept part of them, such as 12 from "12abc".
    node().WriteFile(HA_DC_PARTITION_CONF_REMOTE,
                     "[1-1-3]\n\tullBlockCount=-5\n[1-1-2]\n\tullBlockCount=12abc\n"
                     "[1-1-1]\n\tullBlockCount=99999999999999999999999\n"
                     "[1-1-0]\n\tszAllocateData= 7\n");
    EXPECT_EQ(QUELHAGetPartitionSize("/dev/sda", 3), 0u);
    EXPECT_EQ(QUELHAGetPartitionSize("/dev/sda", 2), 0u);
    EXPECT_EQ(QUELHAGetPartitionSize("/dev/sda", 1), 0u);
    // The rejected " 7" counts as 0 data sectors, so the system area alone remains. Had it been
    // accepted, the answer would be 9437191.
    EXPECT_EQ(QUELHAGetPartitionSize("/dev/sda", 0), 9437184u);
}

TEST_F(PartitionSizeTest, MissingReceivedFileGivesNothing) {
    // A missing file differs from a missing section: here even the whole disk has no size, whereas
    // a bay without a section still gets the system area.
    node().Remove(HA_DC_PARTITION_CONF_REMOTE);
    EXPECT_EQ(QUELHAGetPartitionSize("/dev/sda", 0), 0u);
    EXPECT_EQ(
        quelha_test::CountLogMessages(node(), "ERROR", "ha_space",
                                      "File /tmp/ha//ha_dc_partition.conf.remote does not exist"),
        1);
}

TEST_F(PartitionSizeTest, ActiveAnswersOnlyUnderATestRate) {
    // Both roles count as active. Their sizes come from the node's own disk and not from the
    // received file, which the fixture has left in place.
    for (int role : {1, 4}) {
        SetRole(role);
        // Needed for the second role, as the first pass leaves a rate of 100000 behind.
        node().Remove(HA_SPACE_PART_FAKE);
        EXPECT_EQ(QUELHAGetPartitionSize("/dev/sda", 0), 0u);
        node().WriteFile(HA_SPACE_PART_FAKE, "rate=1\n");
        EXPECT_EQ(QUELHAGetPartitionSize("/dev/sda", 0), 0u);
        node().WriteFile(HA_SPACE_PART_FAKE, "rate=0\n");
        EXPECT_EQ(QUELHAGetPartitionSize("/dev/sda", 0), 0u);
        // A rate must be above 1 to have an effect on the active. Here 3907029168 / 100 gives
        // 39070291 with the remainder dropped, and no system area is added, because the disk's own
        // size already covers it.
        node().WriteFile(HA_SPACE_PART_FAKE, "rate=100\n");
        // 2000398934016 bytes are 3907029168 sectors.
        EXPECT_EQ(QUELHAGetPartitionSize("/dev/sda", 0), 39070291ULL);
        // 3907029168 / 100000 is 39070, below the smallest partition, so the answer is raised to
        // 4194304.
        node().WriteFile(HA_SPACE_PART_FAKE, "rate=100000\n");
        EXPECT_EQ(QUELHAGetPartitionSize("/dev/sda", 0), 4194304ULL);
        // A disk whose size cannot be read has no size, not the smallest one.
        EXPECT_EQ(QUELHAGetPartitionSize("/dev/sdq", 0), 0u);
    }
}

// ---- Locations -----------------------------------------------------------------------------

TEST_F(SpaceConfTest, DevicesBecomeLocationsInOrder) {
    List devices = MakeList({"/dev/sdd", "/dev/sda3", "/dev/sdb"});
    // The old entry proves that the output list is emptied before it is filled.
    List locations = MakeList({"stale"});
    // The function takes the list by address and may replace it, so the owner lets go first and
    // takes back whatever pointer results. The same pattern is repeated for each call that fills
    // the list.
    PQLIBSZLIST out = locations.release();
    // The order of the request is kept, and a partition such as /dev/sda3 gives the location of
    // its disk.
    EXPECT_EQ(HADevListToDiskLocList(devices.get(), &out), 0);
    locations.reset(out);
    EXPECT_EQ(Texts(locations.get()), (std::vector<std::string>{"2-1", "1-1", "1-2"}));

    List empty = MakeList({});
    out = locations.release();
    EXPECT_EQ(HADevListToDiskLocList(empty.get(), &out), 0);
    locations.reset(out);
    EXPECT_EQ(Texts(locations.get()), std::vector<std::string>{});

    // The unknown disk stands in the middle to show that the conversion stops there: 1-1 is
    // already in the list, 1-2 never gets in. After -1 the list is therefore partial.
    List unknown = MakeList({"/dev/sda", "/dev/sdq", "/dev/sdb"});
    out = locations.release();
    EXPECT_EQ(HADevListToDiskLocList(unknown.get(), &out), -1);
    locations.reset(out);
    EXPECT_EQ(Texts(locations.get()), std::vector<std::string>{"1-1"});
    EXPECT_EQ(quelha_test::CountLogMessages(node(), "ERROR", "ha_space",
                                            "Failed to get disk info for /dev/sdq"),
              1);
    EXPECT_EQ(HADevListToDiskLocList(nullptr, &out), -1);
    EXPECT_EQ(HADevListToDiskLocList(devices.get(), nullptr), -1);
}

// ---- The space file ------------------------------------------------------------------------

// The section of the volume (and, with another name, of its pool).
std::string VolumeKeys(const std::string& type, const std::string& path, const std::string& ref,
                       const std::string& size, const std::string& status,
                       const std::string& description, const std::string& reuse) {
    // The pool and the volume share md2, so their array keys are identical. The members of the
    // array are stored as sda3, sdd3, sdb3 and written in reverse, hence 1-2 2-1 1-1 with the
    // states 0 1 1 in the same order. diskList, in contrast, is in location order.
    return "\tdevType=0\n\tspaceType=" + type + "\n\tszPath=" + path +
           "\n\tszReferencePath=" + ref + "\n\tszPoolPath=/dev/vg1\n\tullDevSize=" + size +
           "\n\tcnrType=2\n\tcRedundantDisk=1\n\tspaceStatus=" + status +
           "\n\traidGroupLimitNum=4\n\tdescription=" + description + "\n\treuseSpaceID=" + reuse +
           "\n\tspareDiskCount=1\n\traidGroupMD_0=/dev/md2\n\traidGroupSpare_0=1\n"
           "\traidGroupDisk_0=1-2 2-1 1-1\n\traidGroupDiskStatus_0=0 1 1\n"
           "\traidGroupDiskCount_0=3\n\traidGroupDesignedDiskCount_0=3\n\traidGroupStatus_0=1\n"
           "\traidGroupRaidLevel_0=4\n\traidGroupSize_0=3991100473344\n"
           "\traidGroupMinDevSize_0=1995550236160\n\tdiskList=1-1 1-2 2-1\n"
           "\traidList=/dev/md2\n\tvgInfoName=vg1\n\tvgInfoPath=/dev/vg1\n\traidGroupCount=1\n";
}

const char kUnusedSection[] =
    "[/dev/md3]\n\tdevType=0\n\tspaceType=16\n\tszPath=/dev/md3\n\tszReferencePath=/dev/md3\n"
    "\tszPoolPath=\n\tullDevSize=1048576\n\tcnrType=0\n\tcRedundantDisk=0\n\tspaceStatus=0\n"
    "\traidGroupLimitNum=1\n\tdescription=\n\treuseSpaceID=\n\tspareDiskCount=0\n"
    "\traidGroupMD_0=/dev/md3\n\traidGroupSpare_0=0\n\traidGroupDisk_0=1-3\n"
    "\traidGroupDiskStatus_0=1\n\traidGroupDiskCount_0=1\n\traidGroupDesignedDiskCount_0=1\n"
    "\traidGroupStatus_0=1\n\traidGroupRaidLevel_0=2\n\traidGroupSize_0=1048576\n"
    "\traidGroupMinDevSize_0=1048576\n\tdiskList=1-3\n\traidList=/dev/md3\n\tvgInfoName=\n"
    "\tvgInfoPath=\n\traidGroupCount=1\n";

TEST_F(SpaceConfTest, SpaceFileOfAllSpaces) {
    // Type 23 with no paths selects all spaces. The sections follow the order of spaceList, and
    // the pool's description stays empty because it has no meta data, while the volume's is
    // encoded.
    ASSERT_EQ(DumpSpaceConf(nullptr, nullptr, 23), 0);
    const std::string expected =
        "[Information]\n\tszReferencePath=\n\tszPoolPath=\n\tspaceType=23\n"
        "\tspaceList=/dev/md3 /dev/vg1 /dev/vg1/volume_1\n" +
        std::string(kUnusedSection) + "[/dev/vg1]\n" +
        VolumeKeys("4", "/dev/vg1", "/dev/vg1", "3991100473344", "0", "", "") +
        "[/dev/vg1/volume_1]\n" +
        VolumeKeys("1", "/dev/vg1/volume_1", "/dev/vg1/volume_1", "1099511627776", "2",
                   DescriptionBase64("Team data"), "reuse-7");
    EXPECT_EQ(Read(HA_DC_SPACE_CONF), expected);
    // A degraded space is still written, after its ERROR line.
    EXPECT_EQ(quelha_test::CountLogMessages(node(), "ERROR", "ha_space",
                                            "Space /dev/vg1/volume_1 is not normal, fix it first"),
              1);
}

TEST_F(SpaceConfTest, SpaceFileOfOneSpace) {
    // spaceList names all spaces of the node even when sections are written for some of them, so
    // the reader can tell a space that was not asked for from one that does not exist.
    ASSERT_EQ(DumpSpaceConf("/dev/vg1/volume_1", "/dev/vg1", 1), 0);
    std::string text = Read(HA_DC_SPACE_CONF);
    // Cuts the text at the first space section, which leaves the header to compare on its own.
    EXPECT_EQ(text.substr(0, text.find("[/dev/")),
              "[Information]\n\tszReferencePath=/dev/vg1/volume_1\n\tszPoolPath=/dev/vg1\n"
              "\tspaceType=1\n\tspaceList=/dev/md3 /dev/vg1 /dev/vg1/volume_1\n");
    // The volume itself, and its pool, whose reference and pool path are the pool path.
    EXPECT_NE(text.find("[/dev/vg1/volume_1]\n"), std::string::npos);
    EXPECT_NE(text.find("[/dev/vg1]\n"), std::string::npos);
    EXPECT_EQ(text.find("[/dev/md3]\n"), std::string::npos);

    // The same paths with type 4 write the volume's section without the pool's.
    ASSERT_EQ(DumpSpaceConf("/dev/vg1/volume_1", "/dev/vg1", 4), 0);
    text = Read(HA_DC_SPACE_CONF);
    EXPECT_NE(text.find("[/dev/vg1/volume_1]\n"), std::string::npos);
    EXPECT_EQ(text.find("[/dev/vg1]\n"), std::string::npos);

    // A space the node does not have is no error: the result is 0 and the file holds the header
    // alone.
    ASSERT_EQ(DumpSpaceConf("/dev/vg9/volume_9", "/dev/vg9", 4), 0);
    EXPECT_EQ(Read(HA_DC_SPACE_CONF),
              "[Information]\n\tszReferencePath=/dev/vg9/volume_9\n\tszPoolPath=/dev/vg9\n"
              "\tspaceType=4\n\tspaceList=/dev/md3 /dev/vg1 /dev/vg1/volume_1\n");
}

TEST_F(SpaceConfTest, SasModelAddsTheUnusedSideOfAVolumeOutsideAPool) {
    // The extra section depends on this model setting, so it is written before the dump.
    node().WriteFile("/etc.defaults/quelinfo.conf", "support_sas=yes\n");
    Json::Value state = quelha_test::ExpectJson(kNodeA);
    // A LUN placed directly on md3 takes the place of the unused space there. Its reference path
    // differs from its device path, which makes it visible which of the two each key and heading
    // uses.
    Json::Value lun;
    lun["type"] = 2;
    lun["reference_path"] = "/dev/iscsi_1";
    lun["size"] = 1048576;
    lun["raid_group_limit"] = 1;
    lun["raids"].append("/dev/md3");
    state["spaces"].removeMember("/dev/md3");
    state["spaces"]["/dev/md3"] = lun;
    node().WriteFile(kStorage, Json::FastWriter().write(state));
    ASSERT_EQ(DumpSpaceConf("/dev/iscsi_1", "", 2), 0);
    // sizeof counts the terminating zero, so one less is the length of the heading line, 11
    // characters, and just the keys remain.
    std::string lunKeys = std::string(kUnusedSection).substr(sizeof("[/dev/md3]\n") - 1);
    std::string asLun = lunKeys;
    asLun.replace(asLun.find("spaceType=16"), 12, "spaceType=2");
    asLun.replace(asLun.find("szReferencePath=/dev/md3"), 24, "szReferencePath=/dev/iscsi_1");
    // The unused side describes the same array under the device path as its heading, keeps space
    // type 16 and has "@unused" as its reference path.
    std::string asUnused = lunKeys;
    asUnused.replace(asUnused.find("szReferencePath=/dev/md3"), 24, "szReferencePath=@unused");
    EXPECT_EQ(Read(HA_DC_SPACE_CONF),
              "[Information]\n\tszReferencePath=/dev/iscsi_1\n\tszPoolPath=\n\tspaceType=2\n"
              "\tspaceList=/dev/md3 /dev/vg1 /dev/vg1/volume_1\n[/dev/iscsi_1]\n" +
                  asLun + "[/dev/md3]\n" + asUnused);
}

TEST_F(SpaceConfTest, SpaceFileWithoutSpacesIsTheMarker) {
    // A node without spaces is a success with the marker, unlike storage that cannot be read,
    // which fails.
    node().WriteFile(kStorage, "{}");
    EXPECT_EQ(DumpSpaceConf(nullptr, nullptr, 23), 0);
    EXPECT_EQ(Read(HA_DC_SPACE_CONF), "[DcActiveNoSpace]\n\tDcActiveNoSpace=true\n");
}

TEST_F(SpaceConfTest, SpaceWithoutRaidGroupFailsWithMinusTwo) {
    Json::Value state = quelha_test::ExpectJson(kNodeA);
    state["spaces"]["/dev/md3"].removeMember("raids");
    node().WriteFile(kStorage, Json::FastWriter().write(state));
    // -2 sets a space without an array apart from the other failures, which give -1.
    EXPECT_EQ(DumpSpaceConf(nullptr, nullptr, 23), -2);
    EXPECT_EQ(quelha_test::CountLogMessages(node(), "ERROR", "ha_space",
                                            "Space /dev/md3 is not on raid, fix it first"),
              1);
}

TEST_F(SpaceConfTest, GroupListsEachDiskOnceTheLastMetFirst) {
    Json::Value state = quelha_test::ExpectJson(kNodeA);
    Json::Value members(Json::arrayValue);
    // sda occurs twice, through sda1 and sda3. It keeps the place of its first meeting, so the
    // order met is 1-1, 1-2, 1-3, and the group is written in reverse.
    for (const char* dev : {"/dev/sda1", "/dev/sdb3", "/dev/sda3", "/dev/sdc3"}) {
        Json::Value m;
        m["dev"] = dev;
        // Index 7 of "/dev/sdX" is the disk letter. Giving sdb its own status shows that the
        // states are reversed together with the disks.
        m["status"] = dev[7] == 'b' ? 2 : 1;
        members.append(m);
    }
    state["raids"]["/dev/md3"]["members"] = members;
    node().WriteFile(kStorage, Json::FastWriter().write(state));
    ASSERT_EQ(DumpSpaceConf(nullptr, nullptr, 23), 0);
    std::string text = Read(HA_DC_SPACE_CONF);
    EXPECT_NE(text.find("\traidGroupDisk_0=1-3 1-2 1-1\n\traidGroupDiskStatus_0=1 2 1\n"),
              std::string::npos);
    EXPECT_NE(text.find("[/dev/md3]\n"), std::string::npos);
    EXPECT_NE(text.find("\tdiskList=1-1 1-2 1-3\n\traidList=/dev/md3\n"), std::string::npos);
}

TEST_F(SpaceConfTest, SpaceListThatWouldNotFitFailsTheFile) {
    // A list is whole or the file is not written: a cut list would have the passive delete the
    // spaces it leaves out.
    Json::Value state = quelha_test::ExpectJson(kNodeA);
    // Forty paths of 116 or 117 characters come to more than 4600 characters before separators.
    // The number at the end keeps the keys distinct, as equal keys would overwrite one another.
    for (int i = 0; i < 40; ++i) {
        Json::Value space;
        space["type"] = 16;
        space["raids"].append("/dev/md3");
        state["spaces"]["/dev/" + std::string(110, 'a') + std::to_string(i)] = space;
    }
    node().WriteFile(kStorage, Json::FastWriter().write(state));
    EXPECT_EQ(DumpSpaceConf(nullptr, nullptr, 23), -1);
    EXPECT_EQ(
        quelha_test::CountLogMessages(node(), "ERROR", "ha_space", "Failed to get space path list"),
        1);
    // The list is built before anything is written, so the failure leaves no partial file.
    EXPECT_EQ(Read(HA_DC_SPACE_CONF), "");
}

// ---- The meta file -------------------------------------------------------------------------

TEST_F(SpaceConfTest, MetaFileHasEverySpaceOfTheList) {
    SPACE_INFO* raw = nullptr;
    ASSERT_GT(QUELSpaceInfoEnum(23, &raw), 0);
    ASSERT_EQ(DumpMetaConf(raw), 0);
    QUELSpaceInfoFree(raw);
    // In the meta file a space without meta data still gets a description, the encoding of 512
    // zero bytes. The space file leaves that key empty for the same space.
    const std::string empty = DescriptionBase64("");
    EXPECT_EQ(Read(HA_DC_META_CONF),
              "[/dev/md3]\n\tszPath=/dev/md3\n\tdescription=" + empty + "\n\treuseSpaceID=\n" +
                  "[/dev/vg1]\n\tszPath=/dev/vg1\n\tdescription=" + empty + "\n\treuseSpaceID=\n" +
                  "[/dev/vg1/volume_1]\n\tszPath=/dev/vg1/volume_1\n\tdescription=" +
                  DescriptionBase64("Team data") + "\n\treuseSpaceID=reuse-7\n");
    // One line each for md3 and vg1, the two spaces without an entry in the meta data.
    EXPECT_EQ(quelha_test::CountLogMessages(node(), "NOTICE", "ha_space", "Generate null meta"), 2);
}

TEST_F(SpaceConfTest, DumpConfByKind) {
    // Kind 2 writes the partition file, 4 the space file and 5 the meta file; 1 is refused with
    // its number in the log.
    EXPECT_EQ(QUELHADumpConf(1), -1);
    EXPECT_EQ(quelha_test::CountLogMessages(node(), "ERROR", "ha_space", "unknown type: 1"), 1);
    EXPECT_EQ(QUELHADumpConf(2), 0);
    EXPECT_NE(Read(HA_DC_PARTITION_CONF).find("[1-3-0]\n"), std::string::npos);
    EXPECT_EQ(QUELHADumpConf(4), 0);
    EXPECT_NE(Read(HA_DC_SPACE_CONF).find("[Information]\n"), std::string::npos);
    EXPECT_EQ(QUELHADumpConf(5), 0);
    EXPECT_NE(Read(HA_DC_META_CONF).find("[/dev/vg1/volume_1]\n"), std::string::npos);

    // Without spaces the kinds differ: the partition file becomes the marker and succeeds, while
    // the meta file has no marker form and fails.
    node().WriteFile(kStorage, "{}");
    EXPECT_EQ(QUELHADumpConf(2), 0);
    EXPECT_EQ(Read(HA_DC_PARTITION_CONF), "[DcActiveNoSpace]\n\tDcActiveNoSpace=true\n");
    EXPECT_EQ(QUELHADumpConf(5), -1);
    EXPECT_EQ(quelha_test::CountLogMessages(node(), "ERROR", "ha_space", "Invalid argument"), 1);
}

// ---- The add-disk file ---------------------------------------------------------------------

// A storage state that cannot be read fails each dump that enumerates the spaces, with its line.
TEST_F(SpaceConfTest, DumpsOverAnUnreadableStorageFail) {
    // The text breaks off inside the array, so it cannot be parsed at all.
    node().WriteFile(kStorage, "{\"spaces\": [");
    struct Case {
        const char* name;
        std::function<int()> dump;
    };
    const Case cases[] = {
        {"space file", [] { return DumpSpaceConf(nullptr, nullptr, 23); }},
        {"by kind 2", [] { return QUELHADumpConf(2); }},
        {"by kind 5", [] { return QUELHADumpConf(5); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Cleared for each case, as the comparison below requires exactly one ERROR line from that
        // dump.
        node().ClearLog();
        EXPECT_EQ(-1, c.dump());
        EXPECT_EQ(quelha_test::LogMessages(node(), "ERROR", "ha_space"),
                  std::vector<std::string>{"Failed to space enum"});
    }
}

TEST_F(SpaceConfTest, AddDiskFileNamesDisksByLocation) {
    SPACE_INFO* raw = nullptr;
    ASSERT_EQ(QUELSpaceInfoGet("/dev/vg1/volume_1", &raw), 1);
    // Owns the space for the whole test. The request and its lists merely point into it, so it has
    // to outlive the dumps.
    std::unique_ptr<SPACE_INFO, void (*)(SPACE_INFO*)> space(raw, QUELSpaceInfoFree);
    List added = MakeList({"/dev/sdc", "/dev/sdb"});
    List first = MakeList({"/dev/sdc"});
    List second = MakeList({"/dev/sda", "/dev/sdd"});
    // Built back to front, because the first group holds a pointer to the second. The path field
    // is left empty: the array is found through the group's first disk, sda here, which belongs to
    // md2.
    RAID_GROUP_ADDDISK groupB = {second.get(), 0, nullptr, ""};
    RAID_GROUP_ADDDISK groupA = {first.get(), 1, &groupB, ""};
    // The disks are written in the order given, 1-3 before 1-2, not sorted as in the space file.
    // The final 1 becomes keepOnline=yes.
    SPACE_ADDDISK_INPUT request = {raw, raw->raidList, added.get(), 2, &groupA, 1};
    ASSERT_EQ(DumpAdddiskConf(&request), 0);
    EXPECT_EQ(Read(HA_DC_ADDDISK_CONF),
              "[/dev/vg1/volume_1]\n\tszPath=/dev/vg1/volume_1\n\tspareDiskCount=2\n"
              "\traidPath=/dev/md2\n\tdiskList=1-3 1-2\n\traidGroupDisk_0=1-3\n"
              "\traidGroupCreateNew_0=1\n\traidGroupMD_0=/dev/md3\n"
              "\traidGroupDisk_1=1-1 2-1\n\traidGroupCreateNew_1=0\n\traidGroupMD_1=/dev/md2\n"
              "\traidGroupCount=2\n\tkeepOnline=yes\n");

    // Null for the array, the disks and the groups is allowed and gives empty values and a group
    // count of 0.
    SPACE_ADDDISK_INPUT bare = {raw, nullptr, nullptr, 0, nullptr, 0};
    ASSERT_EQ(DumpAdddiskConf(&bare), 0);
    EXPECT_EQ(Read(HA_DC_ADDDISK_CONF),
              "[/dev/vg1/volume_1]\n\tszPath=/dev/vg1/volume_1\n\tspareDiskCount=0\n"
              "\traidPath=\n\tdiskList=\n\traidGroupCount=0\n\tkeepOnline=no\n");
}

TEST_F(SpaceConfTest, AddDiskFileFailures) {
    EXPECT_EQ(DumpAdddiskConf(nullptr), -1);
    SPACE_INFO* raw = nullptr;
    ASSERT_EQ(QUELSpaceInfoGet("/dev/vg1/volume_1", &raw), 1);
    std::unique_ptr<SPACE_INFO, void (*)(SPACE_INFO*)> space(raw, QUELSpaceInfoFree);
    // A disk the node does not have cannot be turned into a location, so the whole dump fails
    // rather than leaving it out.
    List unknown = MakeList({"/dev/sdq"});
    SPACE_ADDDISK_INPUT request = {raw, nullptr, unknown.get(), 0, nullptr, 0};
    EXPECT_EQ(DumpAdddiskConf(&request), -1);
    EXPECT_EQ(quelha_test::CountLogMessages(node(), "ERROR", "ha_space", "Failed to dev->disk"), 1);
    // A group whose first disk is in no array has no array to name.
    List loose = MakeList({"/dev/sdb"});
    Json::Value state = quelha_test::ExpectJson(kNodeA);
    // Cuts the third member, sdb3, so that sdb is in no array any more. The space read earlier is
    // unaffected; the lookup of the array goes by the storage file as it is now.
    state["raids"]["/dev/md2"]["members"].resize(2);
    node().WriteFile(kStorage, Json::FastWriter().write(state));
    RAID_GROUP_ADDDISK group = {loose.get(), 1, nullptr, ""};
    SPACE_ADDDISK_INPUT noArray = {raw, nullptr, nullptr, 0, &group, 0};
    EXPECT_EQ(DumpAdddiskConf(&noArray), -1);
    EXPECT_EQ(quelha_test::CountLogMessages(node(), "ERROR", "ha_space", "Failed to get md path"),
              1);
}

TEST_F(SpaceConfTest, MarkerNeedsAPath) {
    // Null and an empty path are both refused, each with its own log line, hence the count of 2.
    EXPECT_EQ(DumpDcNothing(nullptr), -1);
    EXPECT_EQ(DumpDcNothing(""), -1);
    EXPECT_EQ(quelha_test::CountLogMessages(node(), "ERROR", "ha_space", "error parameter"), 2);
    EXPECT_EQ(DumpDcNothing("/tmp/ha//marker"), 0);
    EXPECT_EQ(Read("/tmp/ha//marker"), "[DcActiveNoSpace]\n\tDcActiveNoSpace=true\n");
}

}  // namespace
