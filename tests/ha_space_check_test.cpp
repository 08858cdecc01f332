// The passive node's disk checks against the active's partition configuration and the RAID
// helpers of the passive's builders (unit "ha_space").
#include <gtest/gtest.h>

#include <stdint.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <json/json.h>

#include <quelha/ha_space_check.h>
#include <quelha/ha_space_conf.h>
#include <quelha/util_disk.h>
#include <quelplatform/qlibc.h>
#include <quelplatform/storage.h>

#include "log_support.h"
#include "node_root.h"
#include "storage_journal.h"

namespace {

using quelha_test::LinesAre;
using quelha_test::LogIs;

// Checks how the passive node judges its disks against the active's partition configuration, and
// how the RAID helpers treat members of arrays. Both fixtures describe the node's hardware in this
// one JSON file, which the platform's storage calls answer from, so a test changes the hardware by
// rewriting it. The disk tests add a partition configuration and call CheckHdSize, whose return
// value says whether the check could run while the list names the disks that fail. The RAID tests
// load array records first and then call a helper on them; such records keep their content when
// the file changes afterwards.
constexpr const char* kStorage = "/.platform/storage.json";

// A string list of the platform, released at the end of the scope.
struct List {
    // Pushing takes the address of this pointer, and so does CheckHdSize, so the destructor frees
    // the list that the pointer names at the end, whatever happened to it in between.
    PQLIBSZLIST list = QLIBCSzListAlloc(4);
    List() = default;
    // Starts a list with entries in it, as a caller would hand it over that has already found
    // something.
    List(std::initializer_list<const char*> texts) {
        for (const char* text : texts) {
            QLIBCSzListPush(&list, text);
        }
    }
    ~List() { QLIBCSzListFree(list); }
    // Copies the entries in list order, so a comparison also notices a changed order or a
    // duplicate.
    std::vector<std::string> Texts() const {
        std::vector<std::string> texts;
        for (int i = 0; i < QLIBCSzListCount(list); ++i) {
            texts.push_back(QLIBCSzListGet(list, i));
        }
        return texts;
    }
};

// One disk of the test node's storage state.
struct TestDisk {
    std::string location;
    // Partitions are named by adding a number to this, so "/dev/sda" gives the member "/dev/sda1"
    // of the system array.
    std::string dev;
    // The whole disk in bytes. What counts as usable is this size less the reserved size, so the
    // tests build it as the reserved size plus the room they want.
    unsigned long long size;
    int protocol;  // -1: none recorded
};

// Fixture for CheckHdSize. A test makes block device nodes if the check has to resolve a disk,
// writes the storage state with WriteStorage and the active's partition configuration with
// Section, then calls the check. Device nodes need root, so those tests are skipped for other
// users, while the tests of arguments, missing files and partition sections run for everyone.
class DiskCheckTest : public quelha_test::NodeRootTest {
  protected:
    void SetUp() override {
        NodeRootTest::SetUp();
        node().MakeDir("/tmp/ha");
    }

    // The storage state: the disks, a system root array on the first disk, md2 on sdd3.
    void WriteStorage(const std::vector<TestDisk>& disks, bool withLayout = true) {
        // Builds the whole state anew and replaces the file, so nothing of an earlier call
        // remains.
        Json::Value state(Json::objectValue);
        for (const TestDisk& d : disks) {
            Json::Value& entry = state["disks"][d.location];
            entry["dev"] = d.dev;
            entry["size"] = static_cast<Json::UInt64>(d.size);
            // A negative protocol leaves the key out, which the check later reports as type -1,
            // instead of storing -1.
            if (d.protocol >= 0) {
                entry["protocol"] = d.protocol;
            }
            // Without this key the node has no partition layout, and the check refuses to run at
            // all.
            if (withLayout) {
                entry["layout"] = 1;
            }
        }
        Json::Value root(Json::objectValue);
        root["level"] = 2;
        root["status"] = 1;
        Json::Value members(Json::arrayValue);
        for (const TestDisk& d : disks) {
            Json::Value member(Json::objectValue);
            // Every disk joins the system root array with its first partition. The reserved size
            // that the tests ask for is that of a disk in this array.
            member["dev"] = d.dev + "1";
            member["status"] = 1;
            members.append(member);
        }
        root["members"] = members;
        state["raids"]["/dev/md0"] = root;
        Json::Value md2(Json::objectValue);
        md2["level"] = 2;
        md2["status"] = 1;
        Json::Value md2Members(Json::arrayValue);
        Json::Value member(Json::objectValue);
        // md2 always has this one member, whether or not the disk sdd is among the disks given.
        // Only the test about RAID members uses it.
        member["dev"] = "/dev/sdd3";
        md2Members.append(member);
        md2["members"] = md2Members;
        state["raids"]["/dev/md2"] = md2;
        state["system_raids"]["root"] = "/dev/md0";
        node().WriteFile(kStorage, Json::writeString(Json::StreamWriterBuilder(), state));
    }

    // Block device nodes of a major that no driver of this host serves: only looked at.
    bool MakeBlockDevices(const std::vector<std::string>& paths) {
        // Making device nodes needs root. The caller turns false into a skipped test and not into
        // a failure.
        if (geteuid() != 0) {
            return false;
        }
        node().MakeDir("/dev");
        unsigned minor = 100;
        for (const std::string& path : paths) {
            // Fails when the path exists already, so a test makes all its devices in one call.
            // Each gets its own minor number, counted up from 100.
            if (mknod(node().Path(path).c_str(), S_IFBLK | 0600, makedev(147, minor++)) != 0) {
                return false;
            }
        }
        return true;
    }

    // The reserved size of a disk of the state, as the library's own query gives it.
    static unsigned long long Reserved(const char* dev) { return QUELHAGetReservedSize(dev); }
};

// One section of the partition configuration. The name is a disk's location and a partition
// number: "1-1-0" stands for the whole disk at 1-1, "1-1-3" for its partition 3. An empty type or
// an empty size leaves that key out, and without a size ullBlockCount becomes 0.
std::string Section(const std::string& name, const std::string& type, const std::string& sectors) {
    std::string text = "[" + name + "]\n";
    if (!type.empty()) {
        text += "\tdiskType=" + type + "\n";
    }
    if (!sectors.empty()) {
        text += "\tszAllocateData=" + sectors + "\n";
    }
    return text + "\tullBlockCount=" + (sectors.empty() ? "0" : sectors) + "\n";
}

TEST_F(DiskCheckTest, JudgesEachWholeDiskOfThePartitionConfiguration) {
    if (!MakeBlockDevices({"/dev/sda", "/dev/sdb", "/dev/sdc", "/dev/sdd"})) {
        GTEST_SKIP() << "block device nodes need root";
    }
    // The reserved size of a disk in the system array of layout 1.
    WriteStorage({{"1-1", "/dev/sda", 1ULL << 40, 1}});
    // Asked from the library and not written down as a number, so the cases stay exact when the
    // reserved size changes. The size of the disk plays no part in it.
    const unsigned long long reserved = Reserved("/dev/sda");
    // With a reserved size of 0, half of it would be 0 as well, and the case of a disk smaller
    // than its reserved size would test nothing.
    ASSERT_GT(reserved, 0u);
    const unsigned long long needSectors = 1000000;
    // The configuration counts sectors of 512 bytes, so 1000000 sectors are a need of 512000000
    // bytes.
    const unsigned long long need = needSectors * 512;
    const std::string sectors = std::to_string(needSectors);

    struct Case {
        const char* what;
        int localProtocol;
        unsigned long long localSize;  // bytes of the disk sda at 1-1
        std::string diskType;
        std::string allocate;
        bool marker;
        bool keepRaidMembers;
        bool fails;
        std::string failLine;  // the ERROR line that tells why (empty: none)
    };
    const std::string notEnough = "[HA-ERROR] ha_space: Size of 1-1-0 is not enough.";
    // A disk passes when its type equals the active's and its usable size is at least the need,
    // equality included. A need of 0 fails whatever the disk holds, and "12ab" reads as 0, not as
    // 12. In the type lines the active's type comes first, then the local one. 36028797018963969
    // sectors are 2^64 + 512 bytes, which would wrap to a need of 512 that this disk could meet;
    // the need stops at the largest 64-bit number instead.
    const std::vector<Case> cases = {
        {"usable size equal to the need", 1, reserved + need, "1", sectors, false, false, false,
         ""},
        {"more room than needed", 1, reserved + need + 4096, "1", sectors, false, false, false, ""},
        {"one byte short", 1, reserved + need - 1, "1", sectors, false, false, true,
         notEnough + std::to_string(need - 1) + ":" + std::to_string(need)},
        {"no need at all", 1, reserved + need, "1", "0", false, false, true,
         notEnough + std::to_string(need) + ":0"},
        {"need unreadable", 1, reserved + need, "1", "12ab", false, false, true,
         notEnough + std::to_string(need) + ":0"},
        {"SATA against SAS", 2, reserved + need, "1", sectors, false, false, true,
         "[HA-ERROR] ha_space: Type of 1-1-0 is not the same. 1:2"},
        {"protocol not recorded", -1, reserved + need, "1", sectors, false, false, true,
         "[HA-ERROR] ha_space: Type of 1-1-0 is not the same. 1:-1"},
        {"type missing", 1, reserved + need, "", sectors, false, false, true,
         "[HA-ERROR] ha_space: Type of 1-1-0 is not the same. -1:1"},
        {"marker of a missing disk", 1, reserved + need, "1", sectors, true, false, true,
         "[HA-NOTICE] ha_space: Found file /tmp/ha//missing.1-1"},
        // A need whose bytes do not fit 64 bits is more than any disk has, never a wrapped need.
        {"need beyond 64 bits", 1, reserved + need, "1", "36028797018963969", false, false, true,
         notEnough + std::to_string(need) + ":18446744073709551615"},
        // A disk no larger than its system partitions has no room (the difference never wraps).
        {"disk smaller than its reserved size", 1, reserved / 2, "1", sectors, false, false, true,
         notEnough + "0:" + std::to_string(need)},
    };
    for (const Case& c : cases) {
        // Only size and protocol change from case to case; the system array stays, so the reserved
        // size worked out above still holds.
        WriteStorage({{"1-1", "/dev/sda", c.localSize, c.localProtocol}});
        node().WriteFile(HA_DC_PARTITION_CONF_REMOTE, Section("1-1-0", c.diskType, c.allocate));
        // The marker is removed first, so it exists only in the case that asks for it and is not
        // carried into the next one.
        node().Remove("/tmp/ha//missing.1-1");
        if (c.marker) {
            node().WriteFile("/tmp/ha//missing.1-1", "");
        }
        node().ClearLog();
        List failed;
        // Returns 0 for failing disks as well: the check did run, and its verdict is in the list.
        EXPECT_EQ(0, CheckHdSize(&failed.list, c.keepRaidMembers ? 1 : 0)) << c.what;
        // The list holds the location of the disk, "1-1", without the partition number of the
        // section.
        EXPECT_EQ(c.fails ? std::vector<std::string>{"1-1"} : std::vector<std::string>{},
                  failed.Texts())
            << c.what;
        // Only the line that gives the reason is looked for; the complete log is compared in the
        // next test. The sizes are part of the line, so a wrong sum fails here even when the
        // verdict is right.
        if (!c.failLine.empty()) {
            bool seen = false;
            for (const std::string& line : node().LogLines()) {
                seen = seen || quelha_test::WithoutLineNumber(line) == c.failLine;
            }
            EXPECT_TRUE(seen) << c.what << ": no line " << c.failLine;
        }
    }
}

TEST_F(DiskCheckTest, WholeLogOfOneSoundAndOneSmallDisk) {
    if (!MakeBlockDevices({"/dev/sda", "/dev/sdb"})) {
        GTEST_SKIP() << "block device nodes need root";
    }
    // Both disks start with one TiB, just to ask for their reserved sizes; sdb is then made
    // smaller to fit that number.
    WriteStorage({{"1-1", "/dev/sda", 1ULL << 40, 1}, {"1-2", "/dev/sdb", 1ULL << 40, 1}});
    const unsigned long long reserved = Reserved("/dev/sdb");
    ASSERT_GT(reserved, 0u);
    // Makes sure that one reserved size serves both disks, as the expected sizes below use it for
    // either.
    ASSERT_EQ(reserved, Reserved("/dev/sda"));
    // sdb has one GiB beyond its system partitions, half of the two GiB needed.
    WriteStorage(
        {{"1-1", "/dev/sda", 1ULL << 40, 1}, {"1-2", "/dev/sdb", reserved + (1ULL << 30), 1}});
    // 4194304 sectors are 2 GiB. The section of partition 3 is there to show that it is announced
    // in the log but gets no comparison of sizes.
    node().WriteFile(HA_DC_PARTITION_CONF_REMOTE, Section("1-1-0", "1", "4194304") +
                                                      Section("1-1-3", "1", "4194304") +
                                                      Section("1-2-0", "1", "4194304"));
    node().ClearLog();
    List failed;
    EXPECT_EQ(0, CheckHdSize(&failed.list, 0));
    EXPECT_EQ(std::vector<std::string>{"1-2"}, failed.Texts());
    const std::string need = std::to_string(4194304ULL * 512);
    const std::string usableA = std::to_string((1ULL << 40) - reserved);
    // What is left of sdb after its reserved size is exactly 1 GiB, half of the need.
    const std::string usableB = std::to_string(1ULL << 30);
    EXPECT_TRUE(LogIs(
        node(), {
                    "[HA-NOTICE] ha_space: item: 1-1-0.====================",
                    "[HA-NOTICE] ha_space: ullBlockCount: 4194304",
                    "[HA-NOTICE] ha_space: info:1-1-0",
                    "[HA-NOTICE] ha_space: Remote:" + need + ". Local:" + usableA,
                    "[HA-NOTICE] ha_space: item: 1-1-3.====================",
                    "[HA-NOTICE] ha_space: ullBlockCount: 4194304",
                    "[HA-NOTICE] ha_space: info:1-1-3",
                    "[HA-NOTICE] ha_space: item: 1-2-0.====================",
                    "[HA-NOTICE] ha_space: ullBlockCount: 4194304",
                    "[HA-NOTICE] ha_space: info:1-2-0",
                    "[HA-NOTICE] ha_space: Remote:" + need + ". Local:" + usableB,
                    "[HA-ERROR] ha_space: Size of 1-2-0 is not enough." + usableB + ":" + need,
                }));
}

TEST_F(DiskCheckTest, TooSmallRaidMemberPassesOnlyWhenMembersAreKept) {
    if (!MakeBlockDevices({"/dev/sda", "/dev/sdd"})) {
        GTEST_SKIP() << "block device nodes need root";
    }
    // sdd's partition 3 is a member of md2.
    WriteStorage({{"1-1", "/dev/sda", 1ULL << 40, 1}, {"1-4", "/dev/sdd", 1ULL << 30, 1}});
    // The need of 2 GiB is larger than the whole disk of 1 GiB, so the disk is too small whatever
    // its reserved size is.
    node().WriteFile(HA_DC_PARTITION_CONF_REMOTE, Section("1-4-0", "1", "4194304"));
    {
        List failed;
        // With the flag set, membership of sdd3 in md2 outweighs the missing room. The size error
        // is judged first and then taken back, as the line looked for below says.
        EXPECT_EQ(0, CheckHdSize(&failed.list, 1));
        EXPECT_EQ(std::vector<std::string>{}, failed.Texts());
        bool seen = false;
        for (const std::string& line : node().LogLines()) {
            seen = seen || quelha_test::WithoutLineNumber(line) ==
                               "[HA-ERROR] ha_space: but not an error because /dev/sdd is "
                               "already in raid";
        }
        EXPECT_TRUE(seen);
    }
    // The same disk and configuration once more, now without the flag, so the flag alone makes the
    // difference.
    List failed;
    EXPECT_EQ(0, CheckHdSize(&failed.list, 0));
    EXPECT_EQ(std::vector<std::string>{"1-4"}, failed.Texts());
    // A small disk in no RAID fails with the flag too.
    WriteStorage({{"1-1", "/dev/sda", 1ULL << 30, 1}});
    node().WriteFile(HA_DC_PARTITION_CONF_REMOTE, Section("1-1-0", "1", "4194304"));
    // sda1 still belongs to md0, the system root array, as every disk of this fixture does. That
    // membership doesn't excuse a small disk; otherwise the flag would let any disk pass.
    List other;
    EXPECT_EQ(0, CheckHdSize(&other.list, 1));
    EXPECT_EQ(std::vector<std::string>{"1-1"}, other.Texts());
}

TEST_F(DiskCheckTest, FailedDisksAreListedOnceInSectionOrder) {
    if (!MakeBlockDevices({"/dev/sda"})) {
        GTEST_SKIP() << "block device nodes need root";
    }
    WriteStorage({{"1-1", "/dev/sda", 1ULL << 40, 1}});
    // 1-5 has no disk here; 1-3 is marked missing; 1-1 was listed by the caller already.
    node().WriteFile("/tmp/ha//missing.1-3", "");
    // Each section fails in its own way: no disk, a missing marker, a wrong type, and two names
    // that can't be split into location and partition number.
    node().WriteFile(HA_DC_PARTITION_CONF_REMOTE,
                     Section("1-5-0", "1", "4194304") + Section("1-3-0", "1", "4194304") +
                         Section("1-1-0", "2", "4194304") + Section("x-1-0", "1", "1") +
                         Section("1-5", "1", "1"));
    node().ClearLog();
    // Stands for a disk that an earlier step has already reported.
    List failed{"1-1"};
    EXPECT_EQ(0, CheckHdSize(&failed.list, 0));
    // 1-1 fails here again, by its type, but is not entered a second time and keeps its place in
    // front. The two unreadable names are logged without being listed, since they yield no
    // location; 1-5 is listed because of its section 1-5-0.
    EXPECT_EQ((std::vector<std::string>{"1-1", "1-5", "1-3"}), failed.Texts());
    std::vector<std::string> errors;
    for (const std::string& line : node().LogLines()) {
        const std::string plain = quelha_test::WithoutLineNumber(line);
        // The marker is reported as a notice, so it is picked by its text in addition to the
        // errors. The other notices would only blur the order being tested.
        if (plain.rfind("[HA-ERROR]", 0) == 0 || plain.find("Found file") != std::string::npos) {
            errors.push_back(plain);
        }
    }
    EXPECT_TRUE(LinesAre(errors, {
                                     "[HA-ERROR] ha_space_record: Failed to get dev path from "
                                     "1-5-0",
                                     "[HA-ERROR] ha_space: Failed to get dev name: 1-5",
                                     "[HA-NOTICE] ha_space: Found file /tmp/ha//missing.1-3",
                                     "[HA-ERROR] ha_space: Type of 1-1-0 is not the same. 2:1",
                                     "[HA-ERROR] ha_space: Failed to get section: x-1-0",
                                     "[HA-ERROR] ha_space: Failed to get section: 1-5",
                                 }));
}

TEST_F(DiskCheckTest, OnlyPartitionSectionsListNothing) {
    WriteStorage({{"1-1", "/dev/sda", 1ULL << 40, 1}});
    // 99999999999 sectors are about 51 TB, far more than the disk's one TiB. Nothing fails,
    // because only a section with partition number 0 is measured.
    node().WriteFile(HA_DC_PARTITION_CONF_REMOTE,
                     Section("1-1-1", "1", "1") + Section("1-1-3", "1", "99999999999"));
    List failed;
    EXPECT_EQ(0, CheckHdSize(&failed.list, 0));
    EXPECT_EQ(std::vector<std::string>{}, failed.Texts());
}

TEST_F(DiskCheckTest, ActiveWithoutSpacesNeedsNoCheck) {
    WriteStorage({{"1-1", "/dev/sda", 1ULL << 40, 1}});
    // The partition configuration is there but holds no section at all.
    node().WriteFile(HA_DC_PARTITION_CONF_REMOTE, "");
    // This marker in the space configuration is what turns a partition configuration without
    // sections into a good result. Without it, the same finding is an error, as the next test
    // shows.
    node().WriteFile(HA_DC_SPACE_CONF_REMOTE, "[DcActiveNoSpace]\n\tDcActiveNoSpace=true\n");
    node().ClearLog();
    List failed;
    EXPECT_EQ(0, CheckHdSize(&failed.list, 0));
    EXPECT_EQ(std::vector<std::string>{}, failed.Texts());
    EXPECT_TRUE(LogIs(node(), {"[HA-NOTICE] ha_space: No need to check hd size"}));
}

TEST_F(DiskCheckTest, CannotRun) {
    List failed;
    node().ClearLog();
    // No configuration of the active has arrived yet. That is -1 and not an empty list with 0,
    // which would read as every disk being fit.
    EXPECT_EQ(-1, CheckHdSize(&failed.list, 0));
    EXPECT_TRUE(LogIs(
        node(), {"[HA-ERROR] ha_space: File /tmp/ha//ha_dc_partition.conf.remote does not exist"}));

    // No section.
    WriteStorage({{"1-1", "/dev/sda", 1ULL << 40, 1}});
    // The file exists and has text but no section, and no space configuration says that the active
    // has no spaces.
    node().WriteFile(HA_DC_PARTITION_CONF_REMOTE, "no section here\n");
    node().ClearLog();
    EXPECT_EQ(-1, CheckHdSize(&failed.list, 0));
    EXPECT_TRUE(LogIs(node(), {"[HA-ERROR] ha_space: Failed to enum section "
                               "/tmp/ha//ha_dc_partition.conf.remote"}));

    // No partition layout on this node.
    WriteStorage({{"1-1", "/dev/sda", 1ULL << 40, 1}}, false);
    // The section itself is in order, so the missing layout of this node alone stops the check.
    node().WriteFile(HA_DC_PARTITION_CONF_REMOTE, Section("1-1-0", "1", "1"));
    node().ClearLog();
    EXPECT_EQ(-1, CheckHdSize(&failed.list, 0));
    EXPECT_TRUE(LogIs(node(), {"[HA-ERROR] ha_space: Failed to get partition layout"}));

    node().ClearLog();
    EXPECT_EQ(-1, CheckHdSize(nullptr, 0));
    PQLIBSZLIST none = nullptr;
    // Both forms of a missing list are refused: no address at all, and the address of a null
    // pointer. The check doesn't create a list for the caller.
    EXPECT_EQ(-1, CheckHdSize(&none, 0));
    EXPECT_TRUE(LogIs(node(), {"[HA-ERROR] ha_space: Invalid argument",
                               "[HA-ERROR] ha_space: Invalid argument"}));
    // The one list went through the three failed runs above, and none of them left an entry in it.
    EXPECT_EQ(std::vector<std::string>{}, failed.Texts());
}

// The RAID helpers over a node of three arrays.
class RaidHelperTest : public quelha_test::NodeRootTest {
  protected:
    void SetUp() override {
        NodeRootTest::SetUp();
        // md2 is sound but has a member, sdb3, whose status is not 1. md3 is in a parity check,
        // and md4 is rebuilding with one of its two designed members. The space /dev/md2 is built
        // on md2 and md3, so md4 belongs to no space. The tests below rely on these differences.
        node().WriteFile(kStorage, R"({
  "disks": {"1-1": {"dev": "/dev/sda"}, "1-2": {"dev": "/dev/sdb"}, "1-3": {"dev": "/dev/sdc"},
            "1-4": {"dev": "/dev/sdd"}},
  "raids": {
    "/dev/md2": {"level": 2, "status": 1, "designed_disk_count": 3,
                 "members": [{"dev": "/dev/sda3", "status": 1}, {"dev": "/dev/sdb3", "status": 2},
                             {"dev": "/dev/sdc3", "status": 1}]},
    "/dev/md3": {"level": 2, "status": 1, "build_status": 1, "sync_status": 3,
                 "designed_disk_count": 2,
                 "members": [{"dev": "/dev/sdc5", "status": 1}, {"dev": "/dev/sdd5", "status": 1}]},
    "/dev/md4": {"level": 2, "status": 1, "build_status": 1, "sync_status": 2,
                 "designed_disk_count": 2,
                 "members": [{"dev": "/dev/sda6", "status": 1}]}
  },
  "spaces": {"/dev/md2": {"type": 16, "raids": ["/dev/md2", "/dev/md3"]}}
})");
    }

    // The RAID records of the arrays, in the order given, linked; released with RAIDListFree.
    RAID_INFO* Raids(const std::vector<std::string>& paths) {
        RAID_INFO* first = nullptr;
        // Points at the place where the next record goes: the head of the chain at first, then the
        // next field of the record just loaded.
        RAID_INFO** next = &first;
        for (const std::string& path : paths) {
            EXPECT_EQ(0, RAIDInfoGet(path.c_str(), next)) << path;
            // An array that could not be read has already failed the test; stopping here avoids
            // going on through a null record.
            if (*next == nullptr) {
                break;
            }
            next = &(*next)->next;
        }
        return first;
    }

    // The removals that the storage journal holds: "array member".
    std::vector<std::string> Removals() {
        std::vector<std::string> removals;
        for (const Json::Value& line : quelha_test::StorageJournal(node())) {
            if (line["call"].asString() == "RAIDRemoveDisk") {
                // The third word is the journal's flags value, so the expected "/dev/md2 /dev/sda3
                // 1" also fixes the flags passed with the removal.
                removals.push_back(line["raid"].asString() + " " + line["member"].asString() + " " +
                                   line["flags"].asString());
            }
        }
        return removals;
    }
};

// With removeListed the disks of the list are taken out, without it those that are not in the
// list. A member whose status is not 1 goes in either mode: sdb3 is removed although sdb is in the
// list to keep, and also when only sdc is to be removed.
TEST_F(RaidHelperTest, RemovesMembersByTheListAndTheirState) {
    struct Case {
        const char* what;
        std::vector<std::string> arrays;
        std::vector<const char*> disks;
        int removeListed;
        int currentOnly;
        std::vector<std::string> removals;
    };
    const std::vector<Case> cases = {
        // Not listed: everything goes from an empty list, the failed member of sdb too.
        {"keep listed, empty list",
         {"/dev/md2"},
         {},
         0,
         0,
         {"/dev/md2 /dev/sda3 1", "/dev/md2 /dev/sdb3 1", "/dev/md2 /dev/sdc3 1"}},
        {"keep listed",
         {"/dev/md2"},
         {"/dev/sda", "/dev/sdb"},
         0,
         0,
         {"/dev/md2 /dev/sdb3 1", "/dev/md2 /dev/sdc3 1"}},
        {"remove listed",
         {"/dev/md2"},
         {"/dev/sdc"},
         1,
         0,
         {"/dev/md2 /dev/sdb3 1", "/dev/md2 /dev/sdc3 1"}},
        {"remove listed over two arrays",
         {"/dev/md2", "/dev/md3"},
         {"/dev/sdc"},
         1,
         0,
         {"/dev/md2 /dev/sdb3 1", "/dev/md2 /dev/sdc3 1", "/dev/md3 /dev/sdc5 1"}},
        {"current array only",
         {"/dev/md2", "/dev/md3"},
         {"/dev/sdc"},
         1,
         1,
         {"/dev/md2 /dev/sdb3 1", "/dev/md2 /dev/sdc3 1"}},
    };
    // Removals change the state, so each case gets the original text back and an empty journal
    // before it loads its records.
    const std::string storage = node().ReadFile(kStorage);
    for (const Case& c : cases) {
        node().WriteFile(kStorage, storage);
        node().Remove("/.platform/storage.log");
        RAID_INFO* raids = Raids(c.arrays);
        List disks;
        for (const char* d : c.disks) {
            QLIBCSzListPush(&disks.list, d);
        }
        RaidRemoveDisks(raids, disks.list, c.removeListed, c.currentOnly);
        EXPECT_EQ(c.removals, Removals()) << c.what;
        RAIDListFree(raids);
    }
    // The log is not cleared between the cases; the line comes from the last one, the only case
    // limited to the current array. There sdc5 stays in md3.
    EXPECT_TRUE(node().LogContains("Check current raid only. Skip the next one"));
}

TEST_F(RaidHelperTest, RemovalLogAndAFailedRemovalThatDoesNotStopTheWalk) {
    // Loaded while the array still exists. The records are copies in memory, so the walk below has
    // its three members although the file no longer knows the array.
    RAID_INFO* raids = Raids({"/dev/md2"});
    ASSERT_NE(nullptr, raids);
    // The array goes before the walk: each removal fails and the walk still tries the next.
    node().WriteFile(kStorage, R"({"raids": {}})");
    node().ClearLog();
    List disks{"/dev/sda", "/dev/sdc"};
    // sdb is not in the list but is tried too because of its state. The closing notice comes
    // although md2 is the only record in the chain.
    RaidRemoveDisks(raids, disks.list, 1, 1);
    EXPECT_TRUE(LogIs(node(), {
                                  "[HA-WARN] ha_space: Try to remove disk /dev/sda from /dev/md2",
                                  "[HA-ERROR] ha_space: Failed to raid remove disk /dev/sda3 from "
                                  "/dev/md2",
                                  "[HA-WARN] ha_space: Try to remove disk /dev/sdb from /dev/md2",
                                  "[HA-ERROR] ha_space: Failed to raid remove disk /dev/sdb3 from "
                                  "/dev/md2",
                                  "[HA-WARN] ha_space: Try to remove disk /dev/sdc from /dev/md2",
                                  "[HA-ERROR] ha_space: Failed to raid remove disk /dev/sdc3 from "
                                  "/dev/md2",
                                  "[HA-NOTICE] ha_space: Check current raid only. Skip the next "
                                  "one",
                              }));
    node().ClearLog();
    // Either missing argument ends the call with one line and no removal.
    RaidRemoveDisks(nullptr, disks.list, 1, 0);
    RaidRemoveDisks(raids, nullptr, 1, 0);
    RAIDListFree(raids);
    EXPECT_TRUE(LogIs(node(), {"[HA-ERROR] ha_space: Invalid argument",
                               "[HA-ERROR] ha_space: Invalid argument"}));
}

TEST_F(RaidHelperTest, FindsTheSpaceArrayOfTheSameName) {
    SPACE_INFO* space = nullptr;
    ASSERT_EQ(1, QUELSpaceInfoGet("/dev/md2", &space));
    RAID_INFO* md3 = Raids({"/dev/md3"});
    RAID_INFO* md4 = Raids({"/dev/md4"});
    ASSERT_NE(nullptr, md3);
    ASSERT_NE(nullptr, md4);
    // The result is the record inside the space's own list, not the one passed in, though both
    // describe md3. It is released together with the space and must not be freed or used
    // separately after that.
    RAID_INFO* found = FindRaidInfoByName(md3, space);
    ASSERT_NE(nullptr, found);
    EXPECT_NE(md3, found);
    EXPECT_EQ(space->raidList->next, found);
    // md4 is a real array but not part of this space, so nothing is found. That is no error.
    EXPECT_EQ(nullptr, FindRaidInfoByName(md4, space));
    node().ClearLog();
    EXPECT_EQ(nullptr, FindRaidInfoByName(nullptr, space));
    EXPECT_EQ(nullptr, FindRaidInfoByName(md3, nullptr));
    EXPECT_TRUE(LogIs(node(), {"[HA-ERROR] ha_space: Invalid argument",
                               "[HA-ERROR] ha_space: Invalid argument"}));
    RAIDListFree(md3);
    RAIDListFree(md4);
    QUELSpaceInfoFree(space);
}

TEST_F(RaidHelperTest, CancelsParityChecksOfSoundArraysOnly) {
    node().MakeDir("/sys/block/md3/md");
    node().WriteFile("/sys/block/md3/md/sync_action", "check\n");
    // md2 is idle and sound, md3 runs a parity check: cancelled.
    RAID_INFO* raids = Raids({"/dev/md2", "/dev/md3"});
    EXPECT_EQ(0, CancelRaidParityCheck(raids));
    // Writing this word to the control file is how the parity check is stopped; md2, which is
    // idle, needs no such file.
    EXPECT_EQ("idle", node().ReadFile("/sys/block/md3/md/sync_action"));
    RAIDListFree(raids);

    // md4 rebuilds: busy with something that is no parity check.
    node().WriteFile("/sys/block/md3/md/sync_action", "check\n");
    raids = Raids({"/dev/md4", "/dev/md3"});
    EXPECT_EQ(-1, CancelRaidParityCheck(raids));
    // md4 comes first in the chain and ends the walk, so the check on md3 behind it keeps running.
    EXPECT_EQ("check\n", node().ReadFile("/sys/block/md3/md/sync_action"));
    RAIDListFree(raids);

    // A degraded array fails at once.
    raids = Raids({"/dev/md2"});
    // Changed in the record only, which shows that the helper judges the record it is given and
    // does not read the array again.
    raids->status = 2;
    EXPECT_EQ(-1, CancelRaidParityCheck(raids));
    RAIDListFree(raids);

    // A parity check that cannot be cancelled (no control file).
    node().Remove("/sys/block/md3/md/sync_action");
    // The folder goes as well, so the control file can't simply be created by writing to it.
    node().Remove("/sys/block/md3/md");
    raids = Raids({"/dev/md3"});
    EXPECT_EQ(-1, CancelRaidParityCheck(raids));
    RAIDListFree(raids);
    node().ClearLog();
    EXPECT_EQ(-1, CancelRaidParityCheck(nullptr));
    EXPECT_TRUE(LogIs(node(), {"[HA-ERROR] ha_space: Invalid argument"}));
}

TEST_F(RaidHelperTest, PrunesTheMembersDisksFromAList) {
    RAID_INFO* md2 = Raids({"/dev/md2"});
    ASSERT_NE(nullptr, md2);
    // sda stands twice in the list, and two of the disks are in no array. sdb is missing although
    // it is a member of md2.
    List disks{"/dev/sdd", "/dev/sda", "/dev/sdc", "/dev/sda", "/dev/sde"};
    node().ClearLog();
    EXPECT_EQ(0, RemoveRaidDisksFromList(md2->members, disks.list));
    // Both entries of sda are gone, and the disks left keep their order. The log has one line for
    // each member found, so sda appears once and sdb not at all.
    EXPECT_EQ((std::vector<std::string>{"/dev/sdd", "/dev/sde"}), disks.Texts());
    EXPECT_TRUE(LogIs(node(), {"[HA-NOTICE] ha_space: remove raid: /dev/sda",
                               "[HA-NOTICE] ha_space: remove raid: /dev/sdc"}));
    node().ClearLog();
    EXPECT_EQ(-1, RemoveRaidDisksFromList(nullptr, disks.list));
    EXPECT_EQ(-1, RemoveRaidDisksFromList(md2->members, nullptr));
    EXPECT_TRUE(LogIs(node(), {"[HA-ERROR] ha_space: Invalid argument",
                               "[HA-ERROR] ha_space: Invalid argument"}));
    RAIDListFree(md2);
}

TEST_F(RaidHelperTest, WaitsUntilEveryArrayListsItsDesignedMembers) {
    // md3 lists its two members, md2 its three: nothing to wait for.
    node().ClearLog();
    // The argument names a space, and all its arrays are looked at: this call covers md3 as well
    // as md2.
    WaitDiskAdded("/dev/md2");
    EXPECT_TRUE(LogIs(node(), {}));

    // md3 lacks a member: six looks, then the error.
    const std::string storage = node().ReadFile(kStorage);
    std::string lacking = storage;
    const std::string member = R"(, {"dev": "/dev/sdd5", "status": 1})";
    // The text searched for must match the one in SetUp to the letter. If it were not found, erase
    // would get an invalid position and throw.
    lacking.erase(lacking.find(member), member.size());
    node().WriteFile(kStorage, lacking);
    node().ClearLog();
    WaitDiskAdded("/dev/md2");
    // Each look logs the members listed and the number designed, here 1 of 2. md2 is complete and
    // adds no line.
    std::vector<std::string> expected(6, "[HA-NOTICE] ha_space: Wait disk added: 1: 2");
    expected.push_back("[HA-ERROR] ha_space: Failed to wait repair started...");
    EXPECT_TRUE(LogIs(node(), expected));

    node().ClearLog();
    // An unknown space and a null name return at once, with one error each and no waiting.
    WaitDiskAdded("/dev/md9");
    WaitDiskAdded(nullptr);
    EXPECT_TRUE(LogIs(node(), {"[HA-ERROR] ha_space: Faield to get space /dev/md9",
                               "[HA-ERROR] ha_space: Invalid argument"}));
}

}  // namespace
