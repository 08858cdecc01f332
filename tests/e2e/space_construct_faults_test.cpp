// The construct driver between the two nodes when the exchange goes wrong, each frame handled by
// the other node's receiver: an answer lost on the way, a passive whose receiver handles nothing,
// a passive that goes offline during a wait without a limit, a resource lock held by another
// process, and the passive's requests arriving at the active.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include <json/json.h>

#include <quelha/ha_dc_status.h>
#include <quelha/ha_drbd.h>
#include <quelha/ha_msg.h>
#include <quelha/ha_space_dc.h>
#include <quelha/ha_space_msg.h>
#include <quelha/ha_space_remote.h>
#include <quelplatform/hacore.h>

#include "crm_support.h"
#include "lock_holder.h"
#include "node_root.h"
#include "records_support.h"
#include "space_pair.h"
#include "two_node.h"

namespace {

using quelha_test::TwoNodeHarness;

const char kOneVolume[] = R"({
  "pools": {"/dev/vg1": {}},
  "spaces": {"/dev/vg1/lv1": {"type": 1, "pool_path": "/dev/vg1"}, "/dev/vg1": {"type": 4}}
})";
const char kNoSpaceMarker[] = "[DcActiveNoSpace]\n\tDcActiveNoSpace=1\n";

class ConstructFaultPairTest : public quelha_test::SpacePairTest {
  protected:
    void SetUp() override {
        SpacePairTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        // The waits of an hour (the driver's readings, the lock, the integrity check) pass in
        // under a second on both nodes: the receivers start again with the scale.
        setenv("QUELHA_TIME_SCALE", "0.0002", 1);
        for (quelha_test::NodeRoot* node : {&a(), &b()}) {
            harness().StopReceiver(*node);
            ASSERT_TRUE(harness().StartReceiver(*node));
        }
    }
    // The status readings of the driver on A.
    size_t Readings() {
        size_t n = 0;
        for (const std::string& text : quelha_test::LogMessages(a(), "NOTICE", "ha_space")) {
            n += text.compare(0, 21, "waiting construct... ") == 0 ? 1 : 0;
        }
        return n;
    }
    bool LoggedOnA(const std::string& level, const std::string& text) {
        for (const std::string& line : quelha_test::LogMessages(a(), level, "ha_space")) {
            if (line == text) {
                return true;
            }
        }
        return false;
    }
    // The journal of a node as tag and result, sorted: each message is handled in a process of
    // its own, which journals it once its answer is sent, so the journal's order is theirs.
    static std::vector<std::string> Handled(const quelha_test::NodeRoot& node) {
        std::vector<std::string> entries;
        for (const std::string& line : TwoNodeHarness::Journal(node)) {
            const size_t tag = line.find(' ');
            entries.push_back(tag == std::string::npos ? line : line.substr(tag + 1));
        }
        std::sort(entries.begin(), entries.end());
        return entries;
    }
};

// A loses B's answer to the type request: B has stored the type and answered, A hears nothing
// more, reads its status until the time-out and returns the step it read last. The integrity
// check afterwards still runs between the nodes.
TEST_F(ConstructFaultPairTest, LostAnswerEndsTheWaitAtTheTimeOutWithTheLastStep) {
    a().WriteFile("/.platform/receiver.lose", "TYPE_RES\n");
    EXPECT_EQ(QUELHAConstructRemote(nullptr, HA_DC_CONSTRUCT_FILTER, 1), 1u);
    EXPECT_EQ(Readings(), 722u);
    EXPECT_TRUE(LoggedOnA("NOTICE", "wait construct remote timeout...."));
    EXPECT_EQ(DcStatus(a()), 1u);
    ASSERT_TRUE(TwoNodeHarness::WaitForJournal(a(), 2));
    ASSERT_TRUE(TwoNodeHarness::WaitForJournal(b(), 2));
    EXPECT_EQ(Handled(b()), (std::vector<std::string>{"SPCITREQ result=21", "TYPE_REQ result=0"}));
    EXPECT_EQ(Handled(a()), (std::vector<std::string>{"SPCITRES result=0", "TYPE_RES lost"}));
    EXPECT_EQ(b().ReadFile("/tmp/ha/ha_space_dc_type"), "constructType=5\n");
    EXPECT_FALSE(b().Exists("/tmp/ha//ha_dc_space.conf.remote"));
    // The lock is free again.
    FILE* handle = nullptr;
    EXPECT_EQ(HAResourceLock(&handle, HA_LOCK_RESOURCE, 0), 0);
    HAResourceUnlock(&handle);
}

// B is online but its receiver takes nothing: every construct type with a limit ends after 722
// readings with the first step; the requests wait in B's inbox, untouched.
TEST_F(ConstructFaultPairTest, PassiveThatHandlesNothingTimesOut) {
    harness().StopReceiver(b());
    EXPECT_EQ(QUELHAConstructRemote(nullptr, HA_DC_CONSTRUCT_BINDING, 1), 1u);
    EXPECT_EQ(Readings(), 722u);
    EXPECT_TRUE(LoggedOnA("NOTICE", "wait construct remote timeout...."));
    EXPECT_EQ(DcStatus(a()), 1u);
    // The type request and the integrity request after the run.
    EXPECT_EQ(b().InboxMessages().size(), 2u);
    EXPECT_TRUE(TwoNodeHarness::Journal(b()).empty());
    EXPECT_TRUE(TwoNodeHarness::Journal(a()).empty());
    EXPECT_FALSE(b().Exists("/tmp/ha/ha_space_dc_type"));
}

// The add-disk exchange waits without a limit: with its last request lost on B, the wait goes on
// past any time-out and ends when B goes offline.
TEST_F(ConstructFaultPairTest, OfflinePeerEndsTheWaitWithoutALimit) {
    b().WriteFile("/.platform/receiver.lose", "SPCADREQ\n");
    a().WriteFile("/tmp/ha/ha_dc_adddisk.conf",
                  "[AddDisk]\n\tszPath=/dev/vg1\n\traidPath=/dev/md2\n\tdiskList=1-4\n"
                  "\tspareDiskCount=0\n\traidGroupCount=0\n\tkeepOnline=yes\n");
    quelha_test::ScriptStep offline;
    offline.after = "waiting construct... ret=18";
    offline.count = 800;
    offline.nodes["remote"]["status"] = 1;
    quelha_test::NodeStateScript script(a(), {offline});

    EXPECT_EQ(QUELHAConstructRemote(nullptr, HA_DC_CONSTRUCT_ADD_DISK, 1), 0x80cu);
    EXPECT_TRUE(script.Done());
    EXPECT_GE(Readings(), 800u);
    EXPECT_FALSE(LoggedOnA("NOTICE", "wait construct remote timeout...."));
    EXPECT_TRUE(LoggedOnA("NOTICE", "Passive is not online"));
    // The driver does not record the lost peer: the last step stays.
    EXPECT_EQ(DcStatus(a()), 18u);
    ASSERT_TRUE(TwoNodeHarness::WaitForJournal(b(), 3));
    const std::vector<std::string> handled = Handled(b());
    for (const char* entry : {"TYPE_REQ result=0", "PART_REQ result=0", "SPCADREQ lost"}) {
        EXPECT_EQ(std::count(handled.begin(), handled.end(), entry), 1) << entry;
    }
    EXPECT_EQ(b().ReadFile("/.platform/storage.json"), quelha_test::kEmptyStorage);
}

// Another process holds A's resource lock: the passive's request for a filter exchange is run by
// A's receiver, whose driver gives up on the lock; nothing reaches B and A's status is untouched.
TEST_F(ConstructFaultPairTest, RefusedLockSendsNothingToThePassive) {
    HADcStatusSet(HA_DC_TYPE_SPACE, 13u);
    quelha_test::LockHolder holder;
    ASSERT_TRUE(holder.held());

    b().Activate();
    CrmCmdRequestFrame request = CrmCmdBlankNotice("SPCFLREQ");
    ASSERT_EQ(SendAisMsg(request.data(), request.length(), nullptr), 0);
    a().Activate();
    ASSERT_TRUE(TwoNodeHarness::WaitForJournal(a(), 1));
    EXPECT_EQ(Handled(a()), std::vector<std::string>{"SPCFLREQ result=-1"});
    EXPECT_TRUE(LoggedOnA("ERROR", "Failed to lock for constucting remote: 5"));
    EXPECT_EQ(DcStatus(a()), 13u);
    EXPECT_TRUE(TwoNodeHarness::Journal(b()).empty());
    EXPECT_TRUE(b().InboxMessages().empty());
}

// B, taking itself for the active, asks A for a construct exchange and a delete: A refuses each
// request with its failure value and keeps its spaces and its DC status. B's side of the dialogue
// goes on through each refusal, as it goes on through any answer, to the refused space request.
TEST_F(ConstructFaultPairTest, RequestsReachingTheActiveChangeNothingThere) {
    a().WriteFile("/.platform/storage.json", kOneVolume);
    b().WriteFile("/tmp/ha/ha_dc_partition.conf", kNoSpaceMarker);
    b().WriteFile("/tmp/ha/ha_dc_drbd.conf", "");
    b().WriteFile("/tmp/ha/ha_dc_space.conf", kNoSpaceMarker);

    b().Activate();
    HADcStatusInit(1);
    ASSERT_EQ(HASpaceDcSendReq(HA_SPACE_DC_REQ_TYPE, HA_DC_CONSTRUCT_BINDING), 0);
    a().Activate();
    ASSERT_TRUE(TwoNodeHarness::WaitForJournal(a(), 4));
    ASSERT_TRUE(TwoNodeHarness::WaitForJournal(b(), 4));
    EXPECT_EQ(Handled(a()), (std::vector<std::string>{"DRBD_REQ result=-1", "PART_REQ result=-1",
                                                      "SPACEREQ result=-1", "TYPE_REQ result=-1"}));
    EXPECT_EQ(Handled(b()), (std::vector<std::string>{"CON__RES result=0", "DRBD_RES result=0",
                                                      "PART_RES result=0", "TYPE_RES result=0"}));
    EXPECT_EQ(DcStatus(b()), 0x807u);

    b().Activate();
    CrmCmdRequestFrame remove = CrmCmdSpaceRequest("SPCDLREQ", "/dev/vg1/lv1");
    ASSERT_EQ(SendAisMsg(remove.data(), remove.length(), nullptr), 0);
    a().Activate();
    ASSERT_TRUE(TwoNodeHarness::WaitForJournal(a(), 5));
    ASSERT_TRUE(TwoNodeHarness::WaitForJournal(b(), 5));
    // Everything before was journalled: the delete's lines come last.
    EXPECT_NE(TwoNodeHarness::Journal(a()).back().find(" SPCDLREQ result=-1"), std::string::npos);
    EXPECT_NE(TwoNodeHarness::Journal(b()).back().find(" SPCDLRES result=0"), std::string::npos);
    EXPECT_EQ(DcStatus(b()), 0x80au);

    EXPECT_EQ(a().ReadFile("/.platform/storage.json"), kOneVolume);
    EXPECT_FALSE(a().Exists(HA_SPACE_DC_STATUS_FILE));
    EXPECT_FALSE(a().Exists("/tmp/ha/ha_space_dc_type"));
    EXPECT_EQ(quelha_test::CountLogMessages(a(), "ERROR", "ha_space_status",
                                            "Refused SPCDLREQ from the peer: this node is the "
                                            "active one"),
              1);
}

}  // namespace
