// Disk and RAID queries: block-device size and logical sector size (on a loop device bound to a
// file below the node root, its device node made there), the reserved size of a disk over the
// partition layouts and the membership in the system RAID, the parity check of an md array and its
// cancellation, and the background check of a space.
#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include <quelha/util_disk.h>
#include <quelplatform/qlibc.h>
#include <quelplatform/storage.h>

#include "loop_device_support.h"
#include "node_root.h"
#include "process_support.h"

namespace {

const char* const kStorage = "/.platform/storage.json";

class DiskTest : public quelha_test::NodeRootTest {
  protected:
    void SetStorage(const std::string& text) { node().WriteFile(kStorage, text); }

    // True when a log line of that level and of unit util/util ends with the text.
    bool Logged(const std::string& level, const std::string& text) {
        const std::string head = "[HA-" + level + "] util/util:";
        for (const std::string& line : node().LogLines()) {
            if (line.compare(0, head.size(), head) == 0 && line.size() >= text.size() + 2 &&
                line.compare(line.size() - text.size() - 2, std::string::npos, ": " + text) == 0) {
                return true;
            }
        }
        return false;
    }
    bool NoErrors() { return !node().LogContains("[HA-ERROR]"); }

    // A node whose root array md0 holds the first partition of each listed disk; every disk has
    // the layout given (none when negative), and status 0 marks a failed member.
    void SetSystem(const std::string& disks, const std::string& members) {
        SetStorage("{\"disks\": {" + disks + "}, \"raids\": {\"/dev/md0\": {\"members\": [" +
                   members + "]}}, \"system_raids\": {\"root\": \"/dev/md0\"}}");
    }
};

// ---- Block-device size and logical sector size --------------------------------------------

// The cases that open a block device for real use one of the kernel's loop devices: they run one
// at a time.
class DiskSerialTest : public DiskTest {};

TEST_F(DiskSerialTest, SizeAndSectorSizeOfABlockDevice) {
    // A size that no sector count of another size would give, on sectors of 4096 bytes.
    const unsigned long long bytes = 4096ull * 2573;
    quelha_test::LoopBlockDevice dev(node(), "/dev/sdx", bytes, 4096);
    if (!dev.reason().empty()) {
        GTEST_SKIP() << dev.reason();
    }
    uint64_t size = 1;
    EXPECT_TRUE(HAGetBlockDevSize(size, "/dev/sdx"));
    EXPECT_EQ(bytes, size);
    int sector = 0;
    EXPECT_EQ(0, QUELHAGetSectorSize("/dev/sdx", &sector));
    EXPECT_EQ(4096, sector);
    EXPECT_TRUE(NoErrors());
}

TEST_F(DiskTest, SizeOfWhatCannotBeOpenedOrIsNoBlockDevice) {
    uint64_t size = 77;
    EXPECT_FALSE(HAGetBlockDevSize(size, "/dev/sdz"));
    EXPECT_TRUE(Logged("ERROR", std::string("Failed to open /dev/sdz: ") + strerror(ENOENT)));
    EXPECT_EQ(77u, size);

    node().WriteFile("/dev/sdq", std::string(4096, 'x'));
    EXPECT_FALSE(HAGetBlockDevSize(size, "/dev/sdq"));
    EXPECT_TRUE(
        Logged("ERROR", std::string("Failed to get size of /dev/sdq: ") + strerror(ENOTTY)));
    EXPECT_EQ(77u, size);

    EXPECT_FALSE(HAGetBlockDevSize(size, nullptr));
    EXPECT_TRUE(Logged("ERROR", strerror(EINVAL)));
    EXPECT_EQ(77u, size);
}

TEST_F(DiskTest, SectorSizeFailures) {
    node().WriteFile("/dev/sdq", "not a disk");
    node().MakeDir("/dev/disks");
    struct Case {
        const char* path;
        std::string log;
    };
    const std::vector<Case> cases = {
        {"/dev/sdq", "/dev/sdq is not a block device"},
        {"/dev/disks", "/dev/disks is not a block device"},
        {"/dev/sdz",
         std::string("Failed to open /dev/sdz to get logical sector size: ") + strerror(ENOENT)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        int sector = 4096;
        EXPECT_EQ(-1, QUELHAGetSectorSize(c.path, &sector));
        EXPECT_EQ(4096, sector);
        EXPECT_TRUE(Logged("ERROR", c.log));
    }
    node().ClearLog();
    int sector = 4096;
    EXPECT_EQ(-1, QUELHAGetSectorSize(nullptr, &sector));
    EXPECT_EQ(-1, QUELHAGetSectorSize("/dev/sdq", nullptr));
    EXPECT_EQ(2u, node().LogLines().size());
    EXPECT_TRUE(Logged("ERROR", strerror(EINVAL)));
}

TEST_F(DiskSerialTest, TheDescriptorIsClosedInEveryCase) {
    node().WriteFile("/dev/sdq", "not a disk");
    node().MakeDir("/dev/disks");
    quelha_test::LoopBlockDevice dev(node(), "/dev/sdx", 1 << 20);
    const bool haveDevice = dev.reason().empty();
    const int before = quelha_test::CountOpenDescriptors();
    ASSERT_GT(before, 0);
    for (int i = 0; i < 3; ++i) {
        int sector = 0;
        uint64_t size = 0;
        QUELHAGetSectorSize("/dev/sdq", &sector);
        QUELHAGetSectorSize("/dev/disks", &sector);
        QUELHAGetSectorSize("/dev/sdz", &sector);
        HAGetBlockDevSize(size, "/dev/sdq");
        HAGetBlockDevSize(size, "/dev/sdz");
        if (haveDevice) {
            QUELHAGetSectorSize("/dev/sdx", &sector);
            HAGetBlockDevSize(size, "/dev/sdx");
        }
    }
    EXPECT_EQ(before, quelha_test::CountOpenDescriptors());
}

// ---- Reserved size ------------------------------------------------------------------------

TEST_F(DiskTest, ReservedSizeOverEveryLayout) {
    struct Case {
        int layout;
        uint64_t sectors;
    };
    const Case cases[] = {
        {1, 2634660},
        {2, 6281415},
        {3, 9437184},
        {4, 9437184},
        {5, 9437184},
        {6, 9430155},
        {7, 9437184},
        {8, 9437184},
        {9, 21241856},
        // Outside the table: the default.
        {0, 9437184},
        {10, 9437184},
        {12, 9437184},
        {2147483647, 9437184},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.layout);
        SetSystem("\"1-1\": {\"dev\": \"/dev/sda\", \"layout\": " + std::to_string(c.layout) + "}",
                  "{\"dev\": \"/dev/sda1\"}");
        EXPECT_EQ(c.sectors * 512, QUELHAGetReservedSize("/dev/sda"));
    }
    EXPECT_TRUE(NoErrors());
}

TEST_F(DiskTest, ReservedSizeByMembership) {
    // sda: a working member with layout 1; sdb: outside the system RAID, its own layout 1 is
    // not read; sdc: a failed member (neither 0 nor 1), its layout 9 is not read; sdd: unknown.
    SetSystem(R"("1-1": {"dev": "/dev/sda", "layout": 1},
                 "1-2": {"dev": "/dev/sdb", "layout": 1},
                 "1-3": {"dev": "/dev/sdc", "layout": 9})",
              R"({"dev": "/dev/sda1", "status": 1}, {"dev": "/dev/sdc1", "status": 0})");
    struct Case {
        const char* disk;
        uint64_t bytes;
    };
    const Case cases[] = {
        {"/dev/sda", 2634660ull * 512},  // 1: the layout's sectors
        {"/dev/sdb", 9437184ull * 512},  // 0: layout 8
        {"/dev/sdc", 9437184ull * 512},  // other: no layout
        {"/dev/sdd", 0},                 // -1
        {"", 0},                         // -1
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.disk);
        EXPECT_EQ(c.bytes, QUELHAGetReservedSize(c.disk));
    }
    EXPECT_TRUE(NoErrors());
}

TEST_F(DiskTest, ReservedSizeOfADiskOutsideTheSystemRaid) {
    SetSystem(R"("1-1": {"dev": "/dev/sda"}, "1-2": {"dev": "/dev/sdb"})",
              R"({"dev": "/dev/sda1"})");
    EXPECT_EQ(9437184ull * 512, QUELHAGetReservedSize("/dev/sdb"));
    EXPECT_TRUE(NoErrors());
}

TEST_F(DiskTest, ReservedSizeOfAMemberWithoutLayout) {
    SetSystem(R"("1-1": {"dev": "/dev/sda"})", R"({"dev": "/dev/sda1"})");
    EXPECT_EQ(9437184ull * 512, QUELHAGetReservedSize("/dev/sda"));
    EXPECT_TRUE(Logged("ERROR", "Failed to get partition layout of /dev/sda"));
}

TEST_F(DiskTest, ReservedSizeWithoutSystemRaidInformation) {
    char text[128];
    // No system RAID recorded.
    SetStorage(R"({"disks": {"1-1": {"dev": "/dev/sda", "layout": 1}}})");
    EXPECT_EQ(0u, QUELHAGetReservedSize("/dev/sda"));
    snprintf(text, sizeof(text), "Failed to get system RAID info for /dev/sda, errno=0x%X",
             QUEL_STORAGE_ERR_NOT_FOUND);
    EXPECT_TRUE(Logged("ERROR", text));
    // A state that cannot be read.
    node().ClearLog();
    SetStorage("{\"system_raids\": ");
    EXPECT_EQ(0u, QUELHAGetReservedSize("/dev/sdb"));
    snprintf(text, sizeof(text), "Failed to get system RAID info for /dev/sdb, errno=0x%X",
             QLIBC_ERR_FILE);
    EXPECT_TRUE(Logged("ERROR", text));

    node().ClearLog();
    EXPECT_EQ(0u, QUELHAGetReservedSize(nullptr));
    EXPECT_TRUE(Logged("ERROR", strerror(EINVAL)));
}

// ---- Parity check -------------------------------------------------------------------------

TEST_F(DiskTest, ParityCheckBySyncStatus) {
    for (int status = 0; status <= 6; ++status) {
        SCOPED_TRACE(status);
        SetStorage("{\"raids\": {\"/dev/md2\": {\"sync_status\": " + std::to_string(status) +
                   "}}}");
        EXPECT_EQ(status == 3 || status == 4 || status == 5, HAIfParityCheck(2));
    }
    EXPECT_TRUE(NoErrors());
}

TEST_F(DiskTest, ParityCheckFailures) {
    SetStorage(R"({"raids": {"/dev/md2": {"sync_status": 3}}})");
    EXPECT_FALSE(HAIfParityCheck(-1));
    EXPECT_TRUE(Logged("ERROR", strerror(EINVAL)));
    EXPECT_FALSE(HAIfParityCheck(7));
    EXPECT_TRUE(Logged("ERROR", "Failed to check if data scrubbing.(md7)"));
    SetStorage("not json");
    EXPECT_FALSE(HAIfParityCheck(2));
    EXPECT_TRUE(Logged("ERROR", "Failed to check if data scrubbing.(md2)"));
}

TEST_F(DiskTest, CancelWritesIdle) {
    node().MakeDir("/sys/block/md2/md");
    // A check runs: the control file shows it.
    node().WriteFile("/sys/block/md2/md/sync_action", "check\n");
    EXPECT_TRUE(HACancelParityCheck(2));
    EXPECT_EQ("idle", node().ReadFile("/sys/block/md2/md/sync_action"));
    EXPECT_TRUE(NoErrors());
}

TEST_F(DiskTest, CancelWithoutARunningCheckStillWritesIdle) {
    node().MakeDir("/sys/block/md0/md");
    SetStorage(R"({"raids": {"/dev/md0": {"sync_status": 0}}})");
    EXPECT_FALSE(HAIfParityCheck(0));
    EXPECT_TRUE(HACancelParityCheck(0));
    EXPECT_EQ("idle", node().ReadFile("/sys/block/md0/md/sync_action"));
    node().WriteFile("/sys/block/md0/md/sync_action", "idle");
    EXPECT_TRUE(HACancelParityCheck(0));
    EXPECT_EQ("idle", node().ReadFile("/sys/block/md0/md/sync_action"));
    EXPECT_TRUE(NoErrors());
}

TEST_F(DiskTest, CancelFailures) {
    EXPECT_FALSE(HACancelParityCheck(-3));
    EXPECT_TRUE(Logged("ERROR", strerror(EINVAL)));

    // No such array: the control file's folder is missing.
    EXPECT_FALSE(HACancelParityCheck(4));
    EXPECT_TRUE(Logged("ERROR", "open file /sys/block/md4/md/sync_action error"));
    EXPECT_FALSE(node().Exists("/sys/block/md4"));

    // The control file is a folder.
    node().MakeDir("/sys/block/md5/md/sync_action");
    EXPECT_FALSE(HACancelParityCheck(5));
    EXPECT_TRUE(Logged("ERROR", "open file /sys/block/md5/md/sync_action error"));
}

TEST_F(DiskTest, CancelReportsAFailedWrite) {
    node().MakeDir("/sys/block/md6/md");
    const std::string control = node().Path("/sys/block/md6/md/sync_action");
    ASSERT_EQ(0, symlink("/dev/full", control.c_str())) << strerror(errno);
    EXPECT_FALSE(HACancelParityCheck(6));
    EXPECT_TRUE(Logged(
        "ERROR",
        std::string("Failed to write idle to /sys/block/md6/md/sync_action: ") + strerror(ENOSPC)));
    EXPECT_EQ(1u, node().LogLines().size());
}

// ---- Background check of a space ----------------------------------------------------------

TEST_F(DiskTest, BackgroundCheckBySpaceStateAndRaidState) {
    SPACE_INFO space;
    memset(&space, 0, sizeof(space));
    for (unsigned state = 0; state <= 30; ++state) {
        for (unsigned raid = 0; raid <= 8; ++raid) {
            SCOPED_TRACE("state " + std::to_string(state) + ", RAID state " + std::to_string(raid));
            space.spaceState = state;
            space.raidState = raid;
            bool expected = state == 12 || state == 13 || state == 14 || state == 21 || raid == 2 ||
                            raid == 3 || raid == 4;
            EXPECT_EQ(expected, HAIsSpaceBackgroundChecking(&space));
        }
    }
    // Condition flags and the other members play no part.
    space.spaceState = 5;
    space.raidState = 1;
    space.spaceStatus = 0xffffffffu;
    space.spaceType = QUEL_SPACE_TYPE_POOL;
    EXPECT_FALSE(HAIsSpaceBackgroundChecking(&space));
    space.spaceState = 0xffffffffu;
    space.raidState = 0xffffffffu;
    EXPECT_FALSE(HAIsSpaceBackgroundChecking(&space));
    EXPECT_TRUE(NoErrors());

    EXPECT_FALSE(HAIsSpaceBackgroundChecking(nullptr));
    EXPECT_TRUE(Logged("ERROR", strerror(EINVAL)));
}

TEST_F(DiskTest, BackgroundCheckOfSpacesOfTheNode) {
    SetStorage(R"({"spaces": {
        "/dev/vg1/lv1": {"state": 21},
        "/dev/vg1/lv2": {"raid_state": 4},
        "/dev/vg1/lv3": {"state": 5, "raid_state": 1, "status_flags": 2}}})");
    struct Case {
        const char* path;
        bool checking;
    };
    const Case cases[] = {{"/dev/vg1/lv1", true}, {"/dev/vg1/lv2", true}, {"/dev/vg1/lv3", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        SPACE_INFO* space = nullptr;
        ASSERT_EQ(1, QUELSpaceInfoGet(c.path, &space));
        EXPECT_EQ(c.checking, HAIsSpaceBackgroundChecking(space));
        QUELSpaceInfoFree(space);
    }
}

}  // namespace
