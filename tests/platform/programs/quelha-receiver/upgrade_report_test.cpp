// The active's side of the passive's upgrade reports in the message receiver: "DONE_PAS" and
// "FAIL_PAS" recorded under "progress" of the remote upgrade file (other keys kept), where the
// watch reads them; a report of another length records nothing.
#include <string>
#include <vector>

#include <quelha/ha_msg.h>
#include <quelplatform/hacore.h>

#include "internal/upgrade_monitor_internal.h"
#include "node_root.h"
#include "receiver_support.h"

namespace {

const char kRemoteUpgrade[] = "/var/lib/ha/ha_remote_upgrade";

class ReceiverUpgradeReportTest : public quelha_test::ReceiverTest {
  protected:
    // ReadRemoteProgress takes no node, so B is activated around the read. A is activated again
    // before returning, because the next pass of a case loop sends from A.
    quelha_upgrade::RemoteProgress SeenByTheWatch() {
        b().Activate();
        const quelha_upgrade::RemoteProgress progress = quelha_upgrade::ReadRemoteProgress();
        a().Activate();
        return progress;
    }
};

TEST_F(ReceiverUpgradeReportTest, ReportsAreRecordedForTheWatch) {
    struct Case {
        const char* code;
        quelha_upgrade::RemoteProgress seen;
    };
    const Case cases[] = {
        {"DONE_PAS", quelha_upgrade::RemoteProgress::Done},
        {"FAIL_PAS", quelha_upgrade::RemoteProgress::Failed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        // Written anew for each case, so the second does not start from DONE_PAS. The key
        // remote_progress also ends in "progress": only the line whose whole key is progress may
        // change, and 37 must stay.
        b().WriteFile(kRemoteUpgrade, "remote_progress=37\nprogress=STARTPKG\n");
        Send(UpgradeMessage::Step(c.code));
        ASSERT_EQ(0, ReceiveOnce());
        // The journal is not cleared between cases, so the newest entry is the one to check.
        EXPECT_EQ(std::string("progress=") + c.code, Journal().back()[2]);
        EXPECT_EQ(std::string("remote_progress=37\nprogress=") + c.code + "\n",
                  b().ReadFile(kRemoteUpgrade));
        EXPECT_EQ(c.seen, SeenByTheWatch());
    }
}

TEST_F(ReceiverUpgradeReportTest, FirstReportMakesTheFile) {
    b().Remove(kRemoteUpgrade);
    Send(UpgradeMessage::Step("DONE_PAS"));
    ASSERT_EQ(0, ReceiveOnce());
    EXPECT_EQ("progress=DONE_PAS\n", b().ReadFile(kRemoteUpgrade));
}

TEST_F(ReceiverUpgradeReportTest, ReportOfAnotherLengthIsMalformed) {
    // The type and the code take 8 bytes each, 16 in all; four NULs make it 20. The code is still
    // a valid one, so only the length can cause the refusal.
    const std::string longer = std::string("UPGRADE DONE_PAS") + std::string(4, '\0');
    ASSERT_EQ(0, SendAisMsg(longer.data(), static_cast<int>(longer.size()), nullptr));
    ASSERT_EQ(0, ReceiveOnce());
    EXPECT_EQ("malformed", Journal().back()[2]);
    EXPECT_FALSE(b().Exists(kRemoteUpgrade));
}

}  // namespace
