// The RAID and disk info sets written on node A arrive on node B, through A's messages and B's
// receiver, as B's copies of the peer's sets, and B reads every key with its JSON type.
#include <gtest/gtest.h>

#include <string>

#include <quelha/cib_hd_info.h>
#include <quelha/cib_md_info.h>
#include <quelplatform/hacore.h>

#include "info_set_pair.h"
#include "node_root.h"
#include "two_node.h"

namespace {

const char kStorage[] = R"({
  "system_raids": {"root": "/dev/md0"},
  "raids": {
    "/dev/md0": {"members": [{"dev": "/dev/sda1", "status": 1}]},
    "/dev/md2": {"level": 2, "status": 1, "designed_disk_count": 2, "active_disk_count": 2,
                 "size": 3998639460352, "rebuild_total": 64}
  },
  "disks": {
    "1-1": {"dev": "/dev/sda", "layout": 9, "protocol": 2,
            "manager": {"temp": 33, "size_total": 4000787030016, "serial": "S-A-1",
                        "isSsd": true, "unc": 0, "container": {"str": "QuelNAS", "type": "internal"},
                        "pciSlot": -1, "remain_life": 90, "remain_life_danger": false}}
  }
})";

using RaidDiskInfoSetTest = quelha_test::InfoSetPairTest;

TEST_F(RaidDiskInfoSetTest, BothSetsArriveAsThePeersCopiesWithEveryKeyTyped) {
    a().SetNodeField("ha_status", HA_STATUS_HEALTHY);
    a().WriteFile("/.platform/storage.json", kStorage);
    a().Activate();
    ASSERT_EQ(0, SetCibMdInfo());
    ASSERT_EQ(0, SetCibHdInfo());
    EXPECT_TRUE(Arrives("/tmp/ha/info_md.local", "/tmp/ha/info_md.remote"));
    EXPECT_TRUE(Arrives("/tmp/ha/info_hd.local", "/tmp/ha/info_hd.remote"));

    b().Activate();
    const Json::Value md = GetCibMdInfo(HA_NODE_REMOTE);
    ASSERT_TRUE(md.isMember("md2"));
    for (const char* key : {"MD_FLASHCACHE_STATUS", "MD_STATUS", "MD_ACTIVE_DISK_COUNT",
                            "MD_DESIGNED_DISK_COUNT", "MD_BUILD_STATUS", "MD_REBUILD_MODE"}) {
        EXPECT_TRUE(md["md2"][key].isInt()) << key;
    }
    for (const char* key : {"MD_SIZE_AFTER_EXPANSION", "MD_REBUILD_DONE", "MD_REBUILD_TOTAL"}) {
        EXPECT_TRUE(md["md2"][key].isUInt64()) << key;
    }
    EXPECT_EQ(3998639460352ull, md["md2"]["MD_SIZE_AFTER_EXPANSION"].asUInt64());
    EXPECT_EQ(64u, md["md2"]["MD_REBUILD_DONE"].asUInt64());
    EXPECT_EQ(1, GetCibMdFlashcacheStatus(HA_NODE_REMOTE, "md2"));
    EXPECT_TRUE(GetCibMdInfo(HA_NODE_LOCAL).isNull());

    const Json::Value hd = GetCibHdInfo(HA_NODE_REMOTE);
    ASSERT_TRUE(hd.isMember("1-1"));
    const Json::Value& disk = hd["1-1"];
    EXPECT_TRUE(disk["HD_LOG_SECT_SIZE"].isUInt64());
    EXPECT_EQ(21241856ull * 512, disk["HD_RESERVED_SIZE"].asUInt64());
    EXPECT_TRUE(disk["HD_TEMP"].isInt());
    EXPECT_EQ(4000787030016ull, disk["HD_SIZE"].asUInt64());
    EXPECT_EQ("SAS", disk["HD_PROTOCOL_TYPE"].asString());
    EXPECT_EQ("SSD", disk["HD_STORAGE_MEDIUM"].asString());
    EXPECT_EQ("S-A-1", disk["HD_SERIAL"].asString());
    EXPECT_TRUE(disk["HD_FIRMWARE"].isObject());
    EXPECT_TRUE(disk["HD_REMAIN_LIFE"]["below_remain_life_thr"].isBool());
    EXPECT_TRUE(disk["HD_SUPPORT_QUELDRIVE_ABILITY"].isBool());
    EXPECT_EQ(Json::Value(-1), disk["HD_PCI_SLOT"]);
    EXPECT_TRUE(disk["HD_DISK_INFO_OBJ"].isObject());
    EXPECT_TRUE(CibHdInfoExist(HA_NODE_REMOTE));
    EXPECT_FALSE(CibHdInfoExist(HA_NODE_LOCAL));
    const std::map<std::string, std::string> locations = {{"sda", "1-1"}};
    EXPECT_EQ(locations, GetCibHdInfoLocation(HA_NODE_REMOTE));
    a().Activate();
}

}  // namespace
