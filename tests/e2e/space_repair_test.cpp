// The passive repair across the two nodes: node B repairs its copy of a space in a child, whose
// report reaches node A's receiver and is handled there.
#include <gtest/gtest.h>

#include <errno.h>
#include <sys/prctl.h>
#include <sys/wait.h>

#include <string>
#include <vector>

#include <quelha/ha_space_repair.h>
#include <quelplatform/storage.h>

#include "node_root.h"
#include "two_node.h"

namespace {

using quelha_test::TwoNodeHarness;

// Disks sda to sdc with their data partitions, a mirror md2 of the members, and the volume on it.
std::string Storage(const std::string& members, unsigned status) {
    std::string disks;
    const char* devs[] = {"/dev/sda", "/dev/sdb", "/dev/sdc"};
    for (int i = 0; i < 3; ++i) {
        disks += std::string(i ? "," : "") + "\"1-" + std::to_string(i + 1) + "\": {\"dev\": \"" +
                 devs[i] +
                 "\", \"layout\": 1, \"manager\": {\"overview_status\": \"normal\", "
                 "\"smart_status\": \"normal\", \"compatibility\": \"support\"}, "
                 "\"partitions\": {\"3\": {\"start\": 1048576, \"size\": 1073741824}}}";
    }
    return "{\"disks\": {" + disks +
           "}, \"raids\": {\"/dev/md0\": {\"level\": 2, \"status\": 1, \"members\": [{\"dev\": "
           "\"/dev/sda1\"}]}, \"/dev/md2\": {\"level\": 2, \"status\": " +
           std::to_string(status) +
           ", \"designed_disk_count\": 2, \"min_member_size\": 1073741824, \"members\": [" +
           members +
           "]}}, \"system_raids\": {\"root\": \"/dev/md0\"}, \"spaces\": {\"/dev/md2\": "
           "{\"reference_path\": \"/dev/vg2/volume_2\", \"type\": 1, \"raids\": [\"/dev/md2\"]}}}";
}

class SpaceRepairPairTest : public quelha_test::TwoNodeTest {
  protected:
    void SetUp() override {
        TwoNodeTest::SetUp();
        if (IsSkipped()) {
            return;
        }
        // The repair's child is re-parented to this process, so that the test can wait for it.
        ASSERT_EQ(0, prctl(PR_SET_CHILD_SUBREAPER, 1));
        b().MakeDir("/tmp/ha");
    }

    // Runs the repair on B against the active's md2 of the members; B's child's exit status.
    int RepairOnB(const std::string& activeMembers, unsigned expectedReports) {
        b().Activate();
        b().WriteFile("/.platform/storage.json", Storage(activeMembers, 1));
        SPACE_INFO* remote = nullptr;
        EXPECT_EQ(1, QUELSpaceInfoGet("/dev/md2", &remote));
        b().WriteFile("/.platform/storage.json", Storage(R"({"dev": "/dev/sda3"})", 2));
        SPACE_INFO* local = nullptr;
        EXPECT_EQ(1, QUELSpaceInfoGet("/dev/md2", &local));
        int status = -1;
        if (remote != nullptr && local != nullptr && ConstructSpaceRepair(local, remote, 3) == 0) {
            int raw = 0;
            pid_t pid;
            do {
                pid = waitpid(-1, &raw, 0);
            } while (pid < 0 && errno == EINTR);
            status = pid > 0 && WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
        }
        QUELSpaceInfoFree(remote);
        QUELSpaceInfoFree(local);
        a().Activate();
        EXPECT_TRUE(TwoNodeHarness::WaitForJournal(a(), expectedReports));
        return status;
    }
};

TEST_F(SpaceRepairPairTest, FinishedRepairReachesTheActive) {
    ASSERT_EQ(0, RepairOnB(R"({"dev": "/dev/sda3"}, {"dev": "/dev/sdc3"})", 1));
    const std::vector<std::string> journal = TwoNodeHarness::Journal(a());
    ASSERT_EQ(1u, journal.size());
    EXPECT_NE(std::string::npos, journal[0].find(" SPCFORKO result=0")) << journal[0];
    // B's array is sound again with the disk of the active's member.
    b().Activate();
    SPACE_INFO* repaired = nullptr;
    ASSERT_EQ(1, QUELSpaceInfoGet("/dev/md2", &repaired));
    EXPECT_EQ(1u, repaired->raidList->status);
    QUELSpaceInfoFree(repaired);
    a().Activate();
}

TEST_F(SpaceRepairPairTest, FailedRepairIsReportedAsAFailedPassiveOperation) {
    // The active's second member has no disk on B: the repair fails.
    ASSERT_EQ(0, RepairOnB(R"({"dev": "/dev/sda3"}, {"dev": "/dev/sdz3"})", 1));
    const std::vector<std::string> journal = TwoNodeHarness::Journal(a());
    ASSERT_EQ(1u, journal.size());
    EXPECT_NE(std::string::npos, journal[0].find(" SPCFORKE result=0")) << journal[0];
    EXPECT_TRUE(a().LogContains("Repair passive space [/dev/vg2/volume_2] failed"));
}

}  // namespace
