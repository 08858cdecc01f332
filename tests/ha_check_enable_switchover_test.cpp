// The recorded reason why switchover is disabled, and the texts of the reasons (unit
// "ha_check_enable_switchover").
#include <gtest/gtest.h>

#include <string>

#include <quelha/ha_check_enable_switchover.h>

#include "node_root.h"
#include "records_support.h"

namespace {

const char kRecord[] = "/tmp/ha/.ha.status.record";

class EventsTest : public quelha_test::NodeRootTest {
  protected:
    // Log lines of the level and unit whose message (after "unit:line: ") is exactly the text.
    int CountLines(const std::string& level, const std::string& unit, const std::string& text) {
        return quelha_test::CountLogMessages(node(), level, unit, text);
    }
};

TEST_F(EventsTest, ReasonWithoutRecordIsEmptyAndSilent) {
    EXPECT_EQ(QUEL::HA::Lib::getDisableSwitchOverReason(), "");
    EXPECT_TRUE(node().LogLines().empty());
}

TEST_F(EventsTest, ReasonIsTheRecordedText) {
    node().WriteFile(kRecord, "enable_switchover=disabled\ndisable_switchover_reason=sync_space\n");
    EXPECT_EQ(QUEL::HA::Lib::getDisableSwitchOverReason(), "sync_space");
    node().WriteFile(kRecord, "enable_switchover=enabled\n");
    EXPECT_EQ(QUEL::HA::Lib::getDisableSwitchOverReason(), "");
    node().WriteFile(kRecord, "disable_switchover_reason=" + std::string(1500, 'r') + "\n");
    EXPECT_EQ(QUEL::HA::Lib::getDisableSwitchOverReason(), std::string(1023, 'r'));
    EXPECT_TRUE(node().LogLines().empty());
}

TEST_F(EventsTest, UnreadableRecordWarns) {
    node().MakeDir(kRecord);
    EXPECT_EQ(QUEL::HA::Lib::getDisableSwitchOverReason(), "");
    EXPECT_EQ(CountLines("WARN", "ha_check_enable_switchover",
                         "Failed to get switchover disabled reason from file "
                         "[/tmp/ha/.ha.status.record]"),
              1);
}

TEST(SwitchoverReasonTest, TextsOfEveryValue) {
    const char* texts[] = {"upgrade",
                           "busy_space",
                           "sync_space",
                           "empty_passive",
                           "offline_passive",
                           "failed_service_passive",
                           "failed_network_passive",
                           "crashed_space_passive",
                           "missing_quorum_passive",
                           "heartbeat_link_down",
                           "busy_system",
                           "stopped_replication",
                           "system_sync_failed",
                           "system_sync_failed_local_backup",
                           "memsize_not_identical",
                           "remote_expandable_by_add_disk",
                           "version_mismatch",
                           "pkg_version_mismatch",
                           "unknown"};
    for (int v = 0; v < 19; ++v) {
        EXPECT_EQ(HASwitchoverReasonToStr(static_cast<DISABLED_SWITCHOVER_REASON>(v)), texts[v])
            << v;
    }
    EXPECT_EQ(HASwitchoverReasonToStr(static_cast<DISABLED_SWITCHOVER_REASON>(19)), "");
    EXPECT_EQ(HASwitchoverReasonToStr(static_cast<DISABLED_SWITCHOVER_REASON>(-1)), "");
}

}  // namespace
