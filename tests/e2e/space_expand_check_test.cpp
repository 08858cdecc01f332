// The disk comparison before a space grows into unallocated room, across the two nodes: A asks
// B through the relay (a request file shipped by rsync, B's receiver running B's web API) whether
// B's RAID layout of the space is A's, then compares the disks of both nodes' disk info sets.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <json/json.h>

#include <quelha/space.h>

#include "log_support.h"
#include "node_root.h"
#include "two_node.h"

namespace {

using QUEL::HA::Lib::Space::ExpandUnallocCheck;
using QUEL::HA::Lib::Space::getSpaceInfo;
using QUEL::HA::Lib::Space::RAIDLayoutEqual;
using quelha_test::TwoNodeHarness;

// A node with the disks sdb (1-2), sdc (1-3) and sdd (1-4), and the volume /dev/vg1/volume_1 in
// the pool /dev/vg1 on the arrays given.
std::string Storage(const std::string& raids, const std::string& spaceRaids) {
    return R"({
  "disks": {"1-2": {"dev": "/dev/sdb", "layout": 1}, "1-3": {"dev": "/dev/sdc", "layout": 1},
            "1-4": {"dev": "/dev/sdd", "layout": 1}},
  "raids": )" +
           raids + R"(,
  "spaces": {"/dev/vg1": {"type": 4, "raids": )" +
           spaceRaids + R"(},
             "/dev/vg1/volume_1": {"type": 1, "reference_path": "/dev/vg1/volume_1",
                                   "pool_path": "/dev/vg1", "raids": )" +
           spaceRaids + R"(}}
})";
}

const char kMirror[] = R"({"/dev/md2": {"level": 1, "status": 1,
                         "members": [{"dev": "/dev/sdb3"}, {"dev": "/dev/sdc3"}]}})";

// A disk record of the disk info sets.
std::string Disk(const std::string& name, unsigned long long dp, unsigned long long reserved,
                 unsigned long long size) {
    return R"({"HD_DEVNAME": ")" + name + R"(", "HD_DATA_PARTITION_SIZE": )" + std::to_string(dp) +
           R"(, "HD_RESERVED_SIZE": )" + std::to_string(reserved) + R"(, "HD_SIZE": )" +
           std::to_string(size) + "}";
}

class ExpandCheckPairTest : public quelha_test::TwoNodeTest {
  protected:
    void SetUp() override {
        TwoNodeTest::SetUp();
        if (IsSkipped()) {
            return;
        }
        for (quelha_test::NodeRoot* root : {&a(), &b()}) {
            root->MakeDir("/tmp/ha");
            root->WriteFile("/var/packages/Pairvault/INFO", "version=\"2.1.0-0042\"\n");
        }
    }

    // Both nodes with the same storage; each node's own disk info set holds the given records,
    // and A's copy of B's set holds B's.
    void Nodes(const std::string& storage, const std::string& localDisks,
               const std::string& remoteDisks) {
        a().WriteFile("/.platform/storage.json", storage);
        b().WriteFile("/.platform/storage.json", storage);
        a().WriteFile("/tmp/ha/info_hd.local", localDisks);
        a().WriteFile("/tmp/ha/info_hd.remote", remoteDisks);
        b().WriteFile("/tmp/ha/info_hd.local", remoteDisks);
    }

    std::vector<std::string> SpaceLines(const quelha_test::NodeRoot& root) {
        std::vector<std::string> lines;
        for (const std::string& line : root.LogLines()) {
            const std::string plain = quelha_test::WithoutLineNumber(line);
            if (plain.find("] space: ") != std::string::npos) {
                lines.push_back(plain);
            }
        }
        return lines;
    }
};

TEST_F(ExpandCheckPairTest, PeerWithTheSameLayoutAnswersEqual) {
    const std::string disks =
        "{\"1-2\": " + Disk("sdb", 100, 10, 200) + ", \"1-3\": " + Disk("sdc", 100, 10, 200) + "}";
    Nodes(Storage(kMirror, R"(["/dev/md2"])"), disks, disks);
    EXPECT_TRUE(RAIDLayoutEqual(getSpaceInfo("/dev/vg1/volume_1")));
    // The request travelled as a file and came back as B's reply.
    ASSERT_TRUE(TwoNodeHarness::WaitForJournal(b(), 1));
    EXPECT_NE(TwoNodeHarness::Journal(b())[0].find("API_UREQ"), std::string::npos)
        << TwoNodeHarness::Journal(b())[0];
    EXPECT_FALSE(a().LogContains("[HA-ERROR]"));

    // B's array holds another bay: the layouts differ.
    b().WriteFile("/.platform/storage.json", Storage(R"({"/dev/md2": {"level": 1, "status": 1,
                         "members": [{"dev": "/dev/sdb3"}, {"dev": "/dev/sdd3"}]}})",
                                                     R"(["/dev/md2"])"));
    a().ClearLog();
    EXPECT_FALSE(RAIDLayoutEqual(getSpaceInfo("/dev/vg1/volume_1")));
    const std::vector<std::string> lines = SpaceLines(a());
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(0u, lines.back().find("[HA-ERROR] space: RAID layout isn't equal: [{\"disks\":{"))
        << lines.back();
    EXPECT_NE(lines.back().find("\"path\":\"/dev/md2\"}]"), std::string::npos) << lines.back();

    // B without the space.
    b().WriteFile("/.platform/storage.json", "{}");
    EXPECT_FALSE(RAIDLayoutEqual(getSpaceInfo("/dev/vg1/volume_1")));
    EXPECT_TRUE(b().LogContains("Failed to get space of /dev/vg1/volume_1"));
    EXPECT_EQ("SizeNotEnough", ExpandUnallocCheck("/dev/vg1/volume_1").name());
}

TEST_F(ExpandCheckPairTest, WorstDiskDecidesForTheSpace) {
    // Outcomes of one disk: the peer's record against this node's (100 of data, 10 reserved).
    const std::string local = Disk("x", 100, 10, 200);
    const std::string equal = Disk("x", 100, 10, 110);
    const std::string resize = Disk("x", 50, 10, 200);
    const std::string larger = Disk("x", 150, 10, 200);
    const std::string small = Disk("x", 50, 10, 100);
    struct Case {
        std::string remoteSdb;  // the peer's record of 1-2 (empty: none)
        std::string remoteSdc;  // the peer's record of 1-3
        const char* outcome;
    };
    const Case cases[] = {
        {equal, equal, "SizeEqual"},      {equal, resize, "ResizeRequire"},
        {resize, equal, "ResizeRequire"}, {resize, larger, "SizeLarger"},
        {larger, resize, "SizeLarger"},   {larger, small, "SizeLarger"},
        {small, resize, "SizeNotEnough"}, {"", equal, "SizeNotEnough"},
        {"", larger, "SizeLarger"},
    };
    for (const Case& c : cases) {
        std::string remote = "{\"1-3\": " + c.remoteSdc;
        if (!c.remoteSdb.empty()) {
            remote += ", \"1-2\": " + c.remoteSdb;
        }
        remote += "}";
        // B keeps its own records of both disks: only A's copy of B's set lacks one.
        Nodes(Storage(kMirror, R"(["/dev/md2"])"),
              "{\"1-2\": " + local + ", \"1-3\": " + local + "}", remote);
        b().WriteFile("/tmp/ha/info_hd.local", "{\"1-2\": " + equal + ", \"1-3\": " + equal + "}");
        a().ClearLog();
        EXPECT_EQ(c.outcome, ExpandUnallocCheck("/dev/vg1/volume_1").name())
            << c.remoteSdb << " " << c.remoteSdc;
        if (c.remoteSdb.empty()) {
            EXPECT_TRUE(a().LogContains("Failed to get disk according to disk loc[1-2]"));
        }
    }
    const std::vector<std::string> lines = SpaceLines(a());
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ("[HA-NOTICE] space: Expand disk compare result[SizeLarger], disk loc[1-3]",
              lines.back());
}

TEST_F(ExpandCheckPairTest, DiskWithoutLocationCountsAsNotEnoughInItsPlace) {
    const std::string local = Disk("x", 100, 10, 200);
    const std::string larger = Disk("x", 150, 10, 200);
    const std::string disks = "{\"1-2\": " + local + ", \"1-3\": " + local + "}";
    const std::string remote = "{\"1-2\": " + larger + ", \"1-3\": " + larger + "}";
    // sda is no disk of the nodes: its member has no location. It comes first in the disk order,
    // and the later SizeLarger wins over it.
    Nodes(Storage(R"({"/dev/md2": {"level": 1, "status": 1,
                         "members": [{"dev": "/dev/sda3"}, {"dev": "/dev/sdb3"}]}})",
                  R"(["/dev/md2"])"),
          disks, remote);
    a().ClearLog();
    EXPECT_EQ("SizeLarger", ExpandUnallocCheck("/dev/vg1/volume_1").name());
    EXPECT_TRUE(a().LogContains("[HA-ERROR] space:"));
    EXPECT_TRUE(a().LogContains("Failed to get disk location"));
    // sde comes after sdb: the space is not enough.
    Nodes(Storage(R"({"/dev/md2": {"level": 1, "status": 1,
                         "members": [{"dev": "/dev/sdb3"}, {"dev": "/dev/sde3"}]}})",
                  R"(["/dev/md2"])"),
          disks, remote);
    EXPECT_EQ("SizeNotEnough", ExpandUnallocCheck("/dev/vg1/volume_1").name());
}

TEST_F(ExpandCheckPairTest, SpaceWithoutDisksIsNotEnough) {
    // The array has no members on either node: the layouts agree, but nothing is known of the
    // peer's disks.
    Nodes(Storage(R"({"/dev/md2": {"level": 1, "status": 1, "members": []}})", R"(["/dev/md2"])"),
          "{}", "{}");
    a().ClearLog();
    EXPECT_EQ("SizeNotEnough", ExpandUnallocCheck("/dev/vg1/volume_1").name());
    const std::vector<std::string> lines = SpaceLines(a());
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ("[HA-ERROR] space: No used disk of space /dev/vg1/volume_1 to compare", lines.back());
}

}  // namespace
