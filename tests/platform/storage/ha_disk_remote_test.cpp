// The HA space library's judgements of the peer's disk against this node's disk, and the
// smallest disk a space accepts.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include <json/json.h>

#include <quelha/json_value.h>
#include <quelplatform/storage.h>

#include "node_root.h"

namespace {

using QUEL::HA::Lib::Space::GetSpaceMinSize;
using QUEL::HA::Lib::Space::IsRemoteDiskLogSectSizeDiff;
using QUEL::HA::Lib::Space::IsRemoteDiskSizeDiff;
using QUEL::HA::Lib::Space::IsRemoteDiskTypeDiff;
using QUEL::HA::Lib::Util::CreateDiskLoc;
using QUEL::HA::Lib::Util::DiskLocation;

// The judgements take a location, the peer's disk set and this node's disk set, and say whether
// the peer's disk is unfit to stand beside the local one. Both sets are built by wrapping one disk
// entry as the member "1-1" of an object; text that does not parse fails the test and names the
// entry. The two sides are not symmetric: an unusable peer entry counts as different, while an
// unusable local entry gives no difference. The smallest disk size of a space is worked out
// separately, from a linked list of arrays.
Json::Value Set(const std::string& entry) {
    Json::Value set;
    EXPECT_TRUE(Json::fromString(set, R"({"1-1": )" + entry + "}")) << entry;
    return set;
}

TEST(HaDiskRemoteTest, EachJudgementLooksAtItsOwnKeys) {
    const Json::Value local = Set(
        R"({"HD_STORAGE_MEDIUM": "HDD", "HD_PROTOCOL_TYPE": "SATA", "HD_SIZE": 4000,
            "HD_LOG_SECT_SIZE": 512})");
    struct Case {
        const char* remote;
        bool type;
        bool size;
        bool sector;
    };
    // The type differs when either the medium or the protocol does. The size differs only when the
    // peer's disk is smaller: against 4000, 9000 is accepted and 3999 is not. A value that is not
    // a whole number counts as different whatever its amount, as 4000.5 and the text "512" show.
    const Case cases[] = {
        {R"({"HD_STORAGE_MEDIUM": "HDD", "HD_PROTOCOL_TYPE": "SATA", "HD_SIZE": 4000,
             "HD_LOG_SECT_SIZE": 512})",
         false, false, false},
        {R"({"HD_STORAGE_MEDIUM": "SSD", "HD_PROTOCOL_TYPE": "SATA", "HD_SIZE": 9000,
             "HD_LOG_SECT_SIZE": 512})",
         true, false, false},
        {R"({"HD_STORAGE_MEDIUM": "HDD", "HD_PROTOCOL_TYPE": "NVMe", "HD_SIZE": 3999,
             "HD_LOG_SECT_SIZE": 4096})",
         true, true, true},
        {R"({"HD_STORAGE_MEDIUM": "HDD", "HD_PROTOCOL_TYPE": "SATA", "HD_SIZE": 4000.5,
             "HD_LOG_SECT_SIZE": "512"})",
         false, true, true},
        {"{}", true, true, true},
        {"null", true, true, true},
        {"[]", true, true, true},
    };
    const std::unique_ptr<DiskLocation> at = CreateDiskLoc("1-1");
    for (const Case& c : cases) {
        const Json::Value remote = Set(c.remote);
        EXPECT_EQ(c.type, IsRemoteDiskTypeDiff(at, remote, local)) << c.remote;
        EXPECT_EQ(c.size, IsRemoteDiskSizeDiff(at, remote, local)) << c.remote;
        EXPECT_EQ(c.sector, IsRemoteDiskLogSectSizeDiff(at, remote, local)) << c.remote;
        // Without this node's disk there is nothing to compare with.
        for (const std::unique_ptr<DiskLocation>& where :
             {CreateDiskLoc("1-2"), std::unique_ptr<DiskLocation>()}) {
            // These hold for every remote in the table, including those judged different above, so
            // the check for a local disk outranks the state of the peer's entry.
            EXPECT_FALSE(IsRemoteDiskTypeDiff(where, remote, local));
            EXPECT_FALSE(IsRemoteDiskSizeDiff(where, remote, local));
            EXPECT_FALSE(IsRemoteDiskLogSectSizeDiff(where, remote, local));
        }
        // The local disk exists here but lacks the one value to compare with; a negative sector
        // size below is treated like a missing one.
        EXPECT_FALSE(IsRemoteDiskSizeDiff(at, remote, Set("{}")));
        EXPECT_FALSE(IsRemoteDiskLogSectSizeDiff(at, remote, Set(R"({"HD_LOG_SECT_SIZE": -1})")));
    }
}

TEST(HaDiskRemoteTest, SmallestDiskIsTheLargestMemberSizeOfTheArrays) {
    EXPECT_EQ(0u, GetSpaceMinSize(nullptr));
    // The braces zero the struct, so raidList is null and the space has no arrays.
    SPACE_INFO space{};
    EXPECT_EQ(0u, GetSpaceMinSize(&space));
    RAID_INFO first{};
    RAID_INFO second{};
    first.ullMinMemberSize = 3000;
    second.ullMinMemberSize = 7000;
    // The arrays live on the stack and are only linked together, so nothing here may be passed to
    // a free call.
    first.next = &second;
    space.raidList = &first;
    EXPECT_EQ(7000u, GetSpaceMinSize(&space));
    // With 3000 and then 7000 the largest is also the last. Setting the last to 0 tells a true
    // maximum from a loop that keeps the final value.
    second.ullMinMemberSize = 0;
    EXPECT_EQ(3000u, GetSpaceMinSize(&space));
}

}  // namespace
