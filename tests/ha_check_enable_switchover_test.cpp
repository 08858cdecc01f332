// The recorded reason why switchover is disabled, and the texts of the reasons (unit
// "ha_check_enable_switchover").
#include <gtest/gtest.h>

#include <string>
#include <utility>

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
    const std::pair<DISABLED_SWITCHOVER_REASON, const char*> texts[] = {
        {DISABLED_SWITCHOVER_REASON_UPGRADE, "upgrade"},
        {DISABLED_SWITCHOVER_REASON_BUSY_SPACE, "busy_space"},
        {DISABLED_SWITCHOVER_REASON_SYNC_SPACE, "sync_space"},
        {DISABLED_SWITCHOVER_REASON_EMPTY_PASSIVE, "empty_passive"},
        {DISABLED_SWITCHOVER_REASON_OFFLINE_PASSIVE, "offline_passive"},
        {DISABLED_SWITCHOVER_REASON_FAILED_SERVICE_PASSIVE, "failed_service_passive"},
        {DISABLED_SWITCHOVER_REASON_FAILED_NETWORK_PASSIVE, "failed_network_passive"},
        {DISABLED_SWITCHOVER_REASON_CRASHED_SPACE_PASSIVE, "crashed_space_passive"},
        {DISABLED_SWITCHOVER_REASON_MISSING_QUORUM_PASSIVE, "missing_quorum_passive"},
        {DISABLED_SWITCHOVER_REASON_HEARTBEAT_LINK_DOWN, "heartbeat_link_down"},
        {DISABLED_SWITCHOVER_REASON_BUSY_SYSTEM, "busy_system"},
        {DISABLED_SWITCHOVER_REASON_STOPPED_REPLICATION, "stopped_replication"},
        {DISABLED_SWITCHOVER_REASON_SYSTEM_SYNC_FAILED, "system_sync_failed"},
        {DISABLED_SWITCHOVER_REASON_SYSTEM_SYNC_FAILED_LOCAL_BACKUP,
         "system_sync_failed_local_backup"},
        {DISABLED_SWITCHOVER_REASON_MEMSIZE_NOT_IDENTICAL, "memsize_not_identical"},
        {DISABLED_SWITCHOVER_REASON_REMOTE_EXPANDABLE_BY_ADD_DISK, "remote_expandable_by_add_disk"},
        {DISABLED_SWITCHOVER_REASON_VERSION_MISMATCH, "version_mismatch"},
        {DISABLED_SWITCHOVER_REASON_PKG_VERSION_MISMATCH, "pkg_version_mismatch"},
        {DISABLED_SWITCHOVER_REASON_UNKNOWN, "unknown"},
    };
    for (const auto& t : texts) {
        EXPECT_EQ(HASwitchoverReasonToStr(t.first), t.second) << t.first;
    }
    // The values beyond both ends of the enumeration have no text.
    EXPECT_EQ(HASwitchoverReasonToStr(
                  static_cast<DISABLED_SWITCHOVER_REASON>(DISABLED_SWITCHOVER_REASON_UNKNOWN + 1)),
              "");
    EXPECT_EQ(HASwitchoverReasonToStr(static_cast<DISABLED_SWITCHOVER_REASON>(-1)), "");
}

}  // namespace
