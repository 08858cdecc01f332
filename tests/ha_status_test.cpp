// The description priority table and the status texts of the overview (unit "ha_status").
#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <quelha/ha_check_enable_switchover.h>
#include <quelha/ha_status.h>

#include "internal/ha_status_internal.h"
#include "node_root.h"
#include "records_support.h"

namespace {

// One row of the table as the overview shows it: node statuses and the overall status as texts,
// the reason as its text ("-" for none).
struct ExpectedRow {
    // Rank of the description and the only input to GetHAStatus; the rows below use 0 to 64, each
    // value once.
    HADescPriority priority;
    const char* key;
    const char* active;
    const char* passive;
    // Compared with GetHAStatus(priority), not with a field of the map entry, so a changed
    // priority can also change the text expected here.
    const char* overall;
    // Disabled operations as a sum of the HA_DISABLED_OP_ bits. For example 0x3b0 is 0x200 + 0x100
    // + 0x80 + 0x20 + 0x10.
    uint32_t mask;
    // "-" stands for an empty optional, while "unknown" (priorities 27 and 64) is a real reason.
    // The reason doesn't follow from the switchover bit 0x20: row 0 has the bit and no reason, row
    // 4 has a reason and only bit 0x1.
    const char* reason;
};

// Rows are looked up by key, so their order has no effect on the checks. A new description needs a
// row here and also changes to the literals 64 and 65 and to the priority ranges in the cases
// below.
const ExpectedRow kExpected[] = {
    {0, "desc_fail_loading", "processing", "processing", "critical", 0x3b0, "-"},
    {1, "desc_sb_offline_leftnode", "offline", "critical", "critical", 0x2, "-"},
    {2, "desc_sb_offline_rightnode", "critical", "offline", "critical", 0x2, "-"},
    {3, "desc_system_splitbrain", "critical", "critical", "critical", 0x2, "-"},
    {4, "desc_passive_upgrading_xqm", "normal", "system", "upgrading", 0x1, "upgrade"},
    {5, "desc_passive_preparing_upgrading_xqm", "normal", "system", "upgrading", 0x1, "upgrade"},
    {6, "desc_active_finalizing_upgrading_xqm", "system", "system", "upgrading", 0x1, "upgrade"},
    {7, "desc_active_upgrading_xqm", "system", "normal", "upgrading", 0x1, "upgrade"},
    {8, "desc_passive_upgrading_pkg", "normal", "system", "upgrading", 0x1, "upgrade"},
    {9, "desc_passive_preparing_upgrading_pkg", "normal", "system", "upgrading", 0x1, "upgrade"},
    {10, "desc_active_finalizing_upgrading_pkg", "system", "normal", "upgrading", 0x1, "upgrade"},
    {11, "desc_active_upgrading_pkg", "system", "normal", "upgrading", 0x1, "upgrade"},
    {12, "desc_active_rebooting", "system", "normal", "processing", 0x3b0, "-"},
    {13, "desc_status_loading", "processing", "processing", "processing", 0x3b0, "-"},
    {14, "desc_failure_active", "critical", "normal", "critical", 0x110, "-"},
    {15, "desc_space_configuring", "processing", "processing", "processing", 0x330, "busy_space"},
    {16, "desc_space_crashed", "critical", "normal", "critical", 0x110, "-"},
    {17, "desc_fcache_crashed", "critical", "normal", "critical", 0x110, "-"},
    {18, "desc_failed_service_active", "critical", "normal", "critical", 0x110, "-"},
    {19, "desc_failed_net_active", "critical", "normal", "critical", 0x110, "-"},
    {20, "desc_lost_ping_server_both", "warning", "warning", "warning", 0, "-"},
    {21, "desc_lost_ping_server_active", "warning", "normal", "warning", 0x10, "-"},
    {22, "desc_no_passive", "normal", "none", "warning", 0xe0, "empty_passive"},
    {23, "desc_passive_rebooting", "normal", "system", "processing", 0x2f0, "offline_passive"},
    {24, "desc_passive_shutting_down", "normal", "system", "processing", 0x2f0, "offline_passive"},
    {25, "desc_passive_offline", "normal", "offline", "warning", 0x70, "offline_passive"},
    {26, "desc_heartbeat_link_down", "normal", "normal", "warning", 0x30, "heartbeat_link_down"},
    {27, "desc_failure_passive", "normal", "critical", "warning", 0x30, "unknown"},
    {28, "desc_remote_crashed", "normal", "critical", "warning", 0x30, "crashed_space_passive"},
    {29, "desc_remote_fcache_crashed", "normal", "critical", "warning", 0x30,
     "crashed_space_passive"},
    {30, "desc_cannot_sync", "normal", "warning", "warning", 0x30, "stopped_replication"},
    {31, "desc_system_sync_failed", "normal", "warning", "warning", 0x30, "system_sync_failed"},
    {32, "desc_failed_service_passive", "normal", "critical", "warning", 0x30,
     "failed_service_passive"},
    {33, "desc_failed_net_passive", "normal", "critical", "warning", 0x30,
     "failed_network_passive"},
    {34, "desc_faulty_drbd_interface", "warning", "warning", "warning", 0x10, "-"},
    {35, "desc_faulty_main_interface", "warning", "warning", "warning", 0x10, "-"},
    {36, "desc_lost_ping_server_passive", "normal", "warning", "warning", 0x30,
     "missing_quorum_passive"},
    {37, "desc_memsize_not_identical_when_cache_exist", "warning", "warning", "warning", 0x30,
     "memsize_not_identical"},
    {38, "desc_remote_expandable_by_add_disk", "normal", "warning", "warning", 0x30,
     "remote_expandable_by_add_disk"},
    {39, "desc_space_degraded", "warning", "normal", "warning", 0x10, "-"},
    {40, "desc_fcache_degraded", "warning", "normal", "warning", 0x10, "-"},
    {41, "desc_remote_degraded", "normal", "warning", "warning", 0x10, "-"},
    {42, "desc_remote_fcache_degraded", "normal", "warning", "warning", 0x10, "-"},
    {43, "desc_disk_unhealthy", "warning", "normal", "warning", 0, "-"},
    {44, "desc_remote_disk_unhealthy", "normal", "warning", "warning", 0, "-"},
    {45, "desc_ver_mismatch", "warning", "warning", "warning", 0x30, "version_mismatch"},
    {46, "desc_pkg_ver_mismatch", "warning", "warning", "warning", 0x30, "pkg_version_mismatch"},
    {47, "desc_data_mirroring", "background", "background", "processing", 0x30, "sync_space"},
    {48, "desc_space_expanding", "background", "background", "processing", 0x130, "busy_space"},
    {49, "desc_space_rebuilding", "background", "background", "processing", 0x130, "busy_space"},
    {50, "desc_remote_space_rebuilding", "normal", "background", "processing", 0x30, "busy_space"},
    {51, "desc_default_gateway_is_heartbeat", "warning", "warning", "warning", 0, "-"},
    {52, "desc_default_gateway_not_connected", "warning", "warning", "warning", 0, "-"},
    {53, "desc_default_gateway_not_connected_active", "warning", "normal", "warning", 0, "-"},
    {54, "desc_default_gateway_not_connected_passive", "normal", "warning", "warning", 0, "-"},
    {55, "desc_default_gateway_no_addr", "warning", "warning", "warning", 0, "-"},
    {56, "desc_default_gateway_no_addr_active", "warning", "normal", "warning", 0, "-"},
    {57, "desc_default_gateway_no_addr_passive", "normal", "warning", "warning", 0, "-"},
    {58, "desc_diff_subnet", "warning", "warning", "warning", 0, "-"},
    {59, "desc_diff_if_settings", "warning", "warning", "warning", 0, "-"},
    {60, "desc_unknown", "warning", "warning", "warning", 0, "-"},
    {61, "desc_vtq_not_supported", "normal", "normal", "unknown", 0, "-"},
    {62, "desc_space_normal", "normal", "normal", "unknown", 0, "-"},
    {63, "desc_ha_normal", "normal", "normal", "normal", 0, "-"},
    {64, "desc_not_enabled", "none", "none", "normal", 0x4, "unknown"},
};

class StatusTest : public quelha_test::NodeRootTest {
  protected:
    // Counts the unit's ERROR lines logged so far in the running case. The count accumulates
    // across calls, so the cases below compare running totals.
    int Errors(const std::string& text) {
        return quelha_test::CountLogMessages(node(), "ERROR", "ha_status", text);
    }
};

TEST_F(StatusTest, MapHoldsEveryRowOfTheTable) {
    const HADescriptionPriorityMap& map = GetDescriptionPriorityMap();
    // Equal sizes, together with finding each of the distinct keys below, show that the map holds
    // no entry beyond these 65 rows.
    ASSERT_EQ(map.size(), sizeof(kExpected) / sizeof(kExpected[0]));
    for (const ExpectedRow& row : kExpected) {
        SCOPED_TRACE(row.key);
        auto it = map.find(row.key);
        // Fatal on purpose: the code below dereferences the iterator, which is undefined for
        // end(). A missing key therefore ends the case, and later rows stay unchecked.
        ASSERT_NE(it, map.end());
        const OverallStatus& status = it->second;
        EXPECT_EQ(status.priority, row.priority);
        EXPECT_EQ(HANodeStatusToString(status.activeStatus), row.active);
        EXPECT_EQ(HANodeStatusToString(status.passiveStatus), row.passive);
        EXPECT_EQ(GetHAStatus(status.priority), row.overall);
        EXPECT_EQ(status.disabledOperations, row.mask);
        // The conversion to std::string makes this a comparison of characters; two const char
        // pointers would be compared by address.
        if (std::string(row.reason) == "-") {
            EXPECT_FALSE(status.disableSwitchoverReason.has_value());
        } else {
            // Must stop the case when the reason is absent, because the next line dereferences the
            // optional.
            ASSERT_TRUE(status.disableSwitchoverReason.has_value());
            EXPECT_EQ(HASwitchoverReasonToStr(*status.disableSwitchoverReason), row.reason);
        }
    }
    // Nothing above is out of range: no ERROR line.
    EXPECT_TRUE(node().LogLines().empty());
}

TEST_F(StatusTest, TableInvariants) {
    const HADescriptionPriorityMap& map = GetDescriptionPriorityMap();
    // Collects the priorities without duplicates. Two descriptions sharing a priority would leave
    // the set smaller than 65.
    std::set<HADescPriority> priorities;
    for (const auto& entry : map) {
        SCOPED_TRACE(entry.first);
        // With start position 0, rfind can match only at the beginning, so the result is 0 for a
        // key with this prefix and npos otherwise.
        EXPECT_EQ(entry.first.rfind("desc_", 0), 0u);
        priorities.insert(entry.second.priority);
        // 0x8 is the gap between the bits 0x4 and 0x10. The mask 0x3f7 below is 0x3ff without this
        // bit, so it rejects 0x8 as well; a failure here points at the gap directly.
        EXPECT_EQ(entry.second.disabledOperations & 0x8u, 0u);
        // Only the known bits are used.
        EXPECT_EQ(entry.second.disabledOperations & ~0x3f7u, 0u);
        // Node statuses run to 8 ("standalone", see NodeStatusTexts), but table entries may use
        // only 0 to 7.
        EXPECT_GE(entry.second.activeStatus, 0);
        EXPECT_LE(entry.second.activeStatus, 7);
        EXPECT_GE(entry.second.passiveStatus, 0);
        EXPECT_LE(entry.second.passiveStatus, 7);
    }
    // Being fatal, this also guards the dereferences of begin() and rbegin() below. 65 distinct
    // integers with minimum 0 and maximum 64 leave no gap, so each priority in that span occurs.
    ASSERT_EQ(priorities.size(), 65u);
    EXPECT_EQ(*priorities.begin(), 0);
    EXPECT_EQ(*priorities.rbegin(), 64);
}

// Pins the numeric values, because the expected table spells its masks as plain hexadecimal
// numbers. Renumbering a constant would change what those masks mean.
TEST_F(StatusTest, MaskBitsNameTheirOperations) {
    EXPECT_EQ(HA_DISABLED_OP_UPGRADING, 0x1u);
    EXPECT_EQ(HA_DISABLED_OP_SPLIT_BRAIN, 0x2u);
    EXPECT_EQ(HA_DISABLED_OP_NO_CLUSTER, 0x4u);
    EXPECT_EQ(HA_DISABLED_OP_UPGRADE_XQM, 0x10u);
    EXPECT_EQ(HA_DISABLED_OP_SWITCHOVER, 0x20u);
    EXPECT_EQ(HA_DISABLED_OP_SHUTDOWN_PASSIVE, 0x40u);
    EXPECT_EQ(HA_DISABLED_OP_UNBIND_PASSIVE, 0x80u);
    EXPECT_EQ(HA_DISABLED_OP_BIND_PASSIVE, 0x100u);
    EXPECT_EQ(HA_DISABLED_OP_REMOVE_CLUSTER, 0x200u);
    // The map is const, so entries are read with at(), which throws for a missing key and so fails
    // the case.
    const HADescriptionPriorityMap& map = GetDescriptionPriorityMap();
    // The busiest mask: everything but "shutdown_passive".
    EXPECT_EQ(map.at("desc_status_loading").disabledOperations,
              HA_DISABLED_OP_UPGRADE_XQM | HA_DISABLED_OP_SWITCHOVER |
                  HA_DISABLED_OP_UNBIND_PASSIVE | HA_DISABLED_OP_BIND_PASSIVE |
                  HA_DISABLED_OP_REMOVE_CLUSTER);
    // 0x10 + 0x20 + 0x40 gives the 0x70 of the table's row 25.
    EXPECT_EQ(
        map.at("desc_passive_offline").disabledOperations,
        HA_DISABLED_OP_UPGRADE_XQM | HA_DISABLED_OP_SWITCHOVER | HA_DISABLED_OP_SHUTDOWN_PASSIVE);
}

// Compares addresses, not contents: both accessors must return a reference to one and the same
// object, so an equal copy would fail.
TEST_F(StatusTest, EveryCallGivesTheSameMap) {
    const HADescriptionPriorityMap* first = &GetDescriptionPriorityMap();
    EXPECT_EQ(&GetDescriptionPriorityMap(), first);
    EXPECT_EQ(&HAGetOverallStatusMap(), first);
}

TEST_F(StatusTest, ConcurrentFirstCallersShareOneMap) {
    // A fresh process per case: the threads below are the map's first callers.
    std::vector<const HADescriptionPriorityMap*> seen(8, nullptr);
    // The threads hold a reference to the vector above, which is never resized while they run.
    // Each writes only its own element, so no mutex is needed.
    std::vector<std::thread> threads;
    for (size_t i = 0; i < seen.size(); ++i) {
        // The index is captured by value because the loop changes it while earlier threads may
        // still be running. Even indexes call one accessor and odd ones the other, four threads
        // each, so both compete for the first call.
        threads.emplace_back([&seen, i] {
            seen[i] = (i % 2 == 0) ? &GetDescriptionPriorityMap() : &HAGetOverallStatusMap();
        });
    }
    // Joining makes the threads' writes visible to the checks below. It is also required before
    // the vector goes away, since destroying a joinable std::thread terminates the process.
    for (std::thread& t : threads)
        t.join();
    for (const HADescriptionPriorityMap* map : seen) {
        EXPECT_EQ(map, &GetDescriptionPriorityMap());
        EXPECT_EQ(map->size(), 65u);
    }
}

TEST_F(StatusTest, OverallStatusOfEveryPriority) {
    struct Range {
        HADescPriority from, to;
        const char* text;
    };
    // Both ends are inclusive. The same text can come back in several ranges, so a higher priority
    // number doesn't mean a milder status: 15 is "processing", 16 is "critical" again.
    const Range ranges[] = {
        {0, 3, "critical"},     {4, 11, "upgrading"},   {12, 13, "processing"},
        {14, 14, "critical"},   {15, 15, "processing"}, {16, 19, "critical"},
        {20, 22, "warning"},    {23, 24, "processing"}, {25, 46, "warning"},
        {47, 50, "processing"}, {51, 60, "warning"},    {61, 62, "unknown"},
        {63, 64, "normal"},
    };
    // The first priority not yet covered. After {0, 3} it is 4, which must be the start of {4,
    // 11}; a gap or an overlap in the list ends the case.
    HADescPriority next = 0;
    for (const Range& range : ranges) {
        ASSERT_EQ(range.from, next);
        for (HADescPriority p = range.from; p <= range.to; ++p) {
            EXPECT_EQ(GetHAStatus(p), range.text) << p;
        }
        next = range.to + 1;
    }
    // The last range ends at 64, so 65 here shows that the list covers the whole table.
    EXPECT_EQ(next, 65);
    EXPECT_TRUE(node().LogLines().empty());
}

// 64 is the last valid priority and 65 the first invalid one. The fallback text equals that of
// many valid rows, so only the log line tells the two apart.
TEST_F(StatusTest, PriorityOutsideTheTableIsWarningWithOneError) {
    const std::string kLine = "Bad parameter for GetHAStatus: no such description";
    EXPECT_EQ(GetHAStatus(64), "normal");
    EXPECT_EQ(Errors(kLine), 0);
    EXPECT_EQ(GetHAStatus(65), "warning");
    EXPECT_EQ(Errors(kLine), 1);
    EXPECT_EQ(GetHAStatus(-1), "warning");
    EXPECT_EQ(GetHAStatus(INT32_MAX), "warning");
    EXPECT_EQ(GetHAStatus(INT32_MIN), "warning");
    // One line for each of 65, -1, INT32_MAX and INT32_MIN; the valid 64 adds none.
    EXPECT_EQ(Errors(kLine), 4);
}

TEST_F(StatusTest, NodeStatusTexts) {
    // The position is the status value, so the order matters. The loop bound 8 is the last index;
    // raising it without adding a text would read past the array.
    const char* const texts[] = {"none",    "system",     "offline", "processing", "critical",
                                 "warning", "background", "normal",  "standalone"};
    for (HAOverviewNodeStatus v = 0; v <= 8; ++v) {
        EXPECT_EQ(HANodeStatusToString(v), texts[v]) << v;
    }
    EXPECT_TRUE(node().LogLines().empty());
}

// The first value past the texts is 9. The fallback is "unknown", which no valid status gives,
// unlike the "warning" of GetHAStatus.
TEST_F(StatusTest, UnknownNodeStatusIsUnknownWithOneError) {
    const std::string kLine = "Bad Parameter: Unknown Node Status";
    EXPECT_EQ(HANodeStatusToString(9), "unknown");
    EXPECT_EQ(Errors(kLine), 1);
    EXPECT_EQ(HANodeStatusToString(-1), "unknown");
    EXPECT_EQ(HANodeStatusToString(INT32_MIN), "unknown");
    EXPECT_EQ(HANodeStatusToString(INT32_MAX), "unknown");
    // The total includes the line already counted for 9, so the three calls since then added one
    // each.
    EXPECT_EQ(Errors(kLine), 4);
}

}  // namespace
