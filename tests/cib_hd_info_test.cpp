// The disk info set (unit "cib_hd_info"): every key with its JSON type and rule, the disks left
// out, the storage manager's values read without an exception whatever their type, the readers
// of either node's set.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include <json/json.h>

#include <quelha/cib_hd_info.h>
#include <quelplatform/hacore.h>

#include "log_support.h"
#include "node_root.h"

namespace {

using quelha_test::LogIs;

const char kLocal[] = "/tmp/ha/info_hd.local";
const char kRemote[] = "/tmp/ha/info_hd.remote";

// sda: a system disk (layout 1) with every member of the dump. sdb: outside the system RAID,
// with members of the wrong types. The slot of sdc holds no device ("-1"); sdd's dump names a
// device that is no disk; sde's names a partition (which has no partition 3); sdf's id is no
// disk of the node.
const char kStorage[] = R"({
  "system_raids": {"root": "/dev/md0"},
  "raids": {"/dev/md0": {"members": [{"dev": "/dev/sda1", "status": 1}]}},
  "disks": {
    "1-1": {"dev": "/dev/sda", "layout": 1, "protocol": 1, "partitions": {"3": {"start": 4831838208, "size": 3995684831232}},
            "manager": {"temp": 35, "size_total": 4000787030016, "smart_status": "normal",
                        "smart_progress": "", "testing_type": "idle", "status": "normal",
                        "isSsd": false, "container": {"str": "QuelNAS", "type": "internal"},
                        "pciSlot": -1, "overview_status": "normal", "unc": 3,
                        "compatibility": "support", "serial": "WD-1", "firm": "81.00A81",
                        "firmware_status": "latest", "model": "WD40EFRX", "remain_life": 97,
                        "remain_life_danger": false, "used_by": "reuse_1", "vendor": "WDC"},
            "manager_realtime": {"temp": 41}},
    "1-2": {"dev": "/dev/sdb", "protocol": 3,
            "manager": {"temp": "hot", "size_total": [1], "isSsd": "yes", "unc": {"n": 1},
                        "container": 5, "remain_life": 1.5e300, "remain_life_danger": "no",
                        "serial": 42, "firm": {"v": 1}}},
    "1-3": {"dev": "/dev/sdc", "manager": {"device": "-1"}},
    "1-4": {"dev": "/dev/sdd", "manager": {"device": "/dev/sdx"}},
    "1-5": {"dev": "/dev/sde", "manager": {"device": "/dev/sde1"}},
    "1-6": {"dev": "/dev/sdf", "manager": {"id": "sdz"}}
  }
})";

// Each test starts from kStorage as the node's storage state. A test that needs another state
// overwrites /.platform/storage.json before it calls SetCibHdInfo.
class CibHdInfoTest : public quelha_test::NodeRootTest {
  protected:
    void SetUp() override {
        NodeRootTest::SetUp();
        node().WriteFile("/.platform/storage.json", kStorage);
    }
    Json::Value Read(const char* path) {
        Json::Value set;
        Json::CharReaderBuilder builder;
        std::string errors;
        const std::string text = node().ReadFile(path);
        std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
        // EXPECT, not ASSERT: gtest's ASSERT macros return without a value and do not compile in a
        // function that returns one. A failed parse is therefore recorded and the test goes on.
        EXPECT_TRUE(reader->parse(text.data(), text.data() + text.size(), &set, &errors));
        return set;
    }
};

// Checks in three passes: the form of every entry by table, the values of sda with its full dump,
// then the values of sdb, where members of the wrong type must fall back. The log at the end
// accounts for the disks that are missing from the set.
TEST_F(CibHdInfoTest, EveryDiskWithItsKeysTypesAndRules) {
    // Creating a device node needs root. Without it the test still runs, but expects a data
    // partition size of 0 for sda.
    const bool root = geteuid() == 0;
    if (root) {
        // Partition 3 of sda as a block device of the node (DRBD's major: no driver serves it).
        node().MakeDir("/dev");
        ASSERT_EQ(0, mknod(node().Path("/dev/sda3").c_str(), S_IFBLK | 0600, makedev(147, 97)));
    }
    // Goes with the check below that HD_SUPPORT_QUELDRIVE_ABILITY is true; it must be written
    // before the set is built.
    node().WriteFile("/etc.defaults/quelinfo.conf", "support_queldrive_ability=yes\n");
    ASSERT_EQ(0, SetCibHdInfo());
    const Json::Value set = Read(kLocal);
    // Six disks are dumped and four drop out: 1-3 to 1-6. The whole list is compared, so a disk
    // that wrongly stays in fails here as well.
    EXPECT_EQ((std::vector<std::string>{"1-1", "1-2"}), set.getMemberNames());

    // Pairs a key with the Json::Value predicate its value must satisfy, so that one loop can
    // check entries of any type.
    struct Key {
        const char* name;
        bool (Json::Value::*type)() const;
    };
    // isUInt64 looks at the value and not at how it is stored: a plain 0 passes, a negative number
    // does not. The fallback zeros of sdb thus pass the same table as the real sizes of sda.
    const Key keys[] = {
        {"HD_LOG_SECT_SIZE", &Json::Value::isUInt64},
        {"HD_RESERVED_SIZE", &Json::Value::isUInt64},
        {"HD_TEMP", &Json::Value::isInt},
        {"HD_SIZE", &Json::Value::isUInt64},
        {"HD_SMART", &Json::Value::isString},
        {"HD_SMART_PROGRESS", &Json::Value::isString},
        {"HD_SMART_TYPE", &Json::Value::isString},
        {"HD_STATUS", &Json::Value::isString},
        {"HD_PROTOCOL_TYPE", &Json::Value::isString},
        {"HD_STORAGE_MEDIUM", &Json::Value::isString},
        {"HD_DEVNAME", &Json::Value::isString},
        {"HD_OVERVIEW_STATUS", &Json::Value::isString},
        {"HD_UNC", &Json::Value::isInt},
        {"HD_COMPATIBILITY", &Json::Value::isString},
        {"HD_SERIAL", &Json::Value::isString},
        {"HD_BAD_SECTOR", &Json::Value::isInt},
        {"HD_FIRMWARE", &Json::Value::isObject},
        {"HD_MODEL", &Json::Value::isString},
        {"HD_REMAIN_LIFE", &Json::Value::isObject},
        {"HD_USED_BY", &Json::Value::isString},
        {"HD_VENDOR", &Json::Value::isString},
        {"HD_DATA_PARTITION_SIZE", &Json::Value::isUInt64},
        {"HD_SUPPORT_QUELDRIVE_ABILITY", &Json::Value::isBool},
        {"HD_DISK_INFO_OBJ", &Json::Value::isObject},
    };
    for (const std::string& location : set.getMemberNames()) {
        const Json::Value& entry = set[location];
        // The 24 keys of the table plus the three copied ones below make 27. A key added to the
        // set has to be added here too, or this count fails.
        EXPECT_EQ(27u, entry.size()) << location;
        for (const Key& key : keys) {
            // On a const value a missing key reads as null, which isInt, isUInt64, isString and
            // isBool all reject.
            EXPECT_TRUE((entry[key.name].*key.type)()) << location << " " << key.name;
        }
        // These three have no fixed type, so only their presence is checked: sdb's container is
        // the number 5, and its HD_CONTAINER is there but null.
        for (const char* copied : {"HD_CONTAINER", "HD_CONTAINER_TYPE", "HD_PCI_SLOT"}) {
            EXPECT_TRUE(entry.isMember(copied)) << copied;
        }
    }

    const Json::Value& sda = set["1-1"];
    EXPECT_EQ(512u, sda["HD_LOG_SECT_SIZE"].asUInt64());  // /dev/sda is no device of this host
    // Reserved sizes are expected as sectors of 512 bytes: 2634660 * 512 = 1348945920 bytes here,
    // against 9437184 * 512 = 4831838208 for sdb.
    EXPECT_EQ(2634660ull * 512, sda["HD_RESERVED_SIZE"].asUInt64());
    // The 35 of "manager", not the 41 of "manager_realtime": the file that asks for the real-time
    // dump does not exist in this test.
    EXPECT_EQ(35, sda["HD_TEMP"].asInt());
    EXPECT_EQ(4000787030016ull, sda["HD_SIZE"].asUInt64());
    EXPECT_EQ("normal", sda["HD_SMART"].asString());
    EXPECT_EQ("idle", sda["HD_SMART_TYPE"].asString());
    EXPECT_EQ("SATA", sda["HD_PROTOCOL_TYPE"].asString());
    EXPECT_EQ("HDD", sda["HD_STORAGE_MEDIUM"].asString());
    // Comparing as Json::Value checks the type along with the value, which asString would hide by
    // converting.
    EXPECT_EQ(Json::Value("QuelNAS"), sda["HD_CONTAINER"]);
    EXPECT_EQ(Json::Value("internal"), sda["HD_CONTAINER_TYPE"]);
    EXPECT_EQ(Json::Value(-1), sda["HD_PCI_SLOT"]);
    EXPECT_EQ("sda", sda["HD_DEVNAME"].asString());
    EXPECT_EQ(3, sda["HD_UNC"].asInt());
    // Both keys come from the one "unc" member, 3 for this disk.
    EXPECT_EQ(sda["HD_UNC"], sda["HD_BAD_SECTOR"]);
    EXPECT_EQ("WD-1", sda["HD_SERIAL"].asString());
    EXPECT_EQ("81.00A81", sda["HD_FIRMWARE"]["firm"].asString());
    EXPECT_EQ("latest", sda["HD_FIRMWARE"]["firmware_status"].asString());
    EXPECT_EQ(97, sda["HD_REMAIN_LIFE"]["remain_life"].asInt());
    EXPECT_FALSE(sda["HD_REMAIN_LIFE"]["below_remain_life_thr"].asBool());
    EXPECT_EQ("reuse_1", sda["HD_USED_BY"].asString());
    // 7804071936 * 512 = 3995684831232, the size of partition 3 in kStorage. Without the block
    // device made above the size is 0.
    EXPECT_EQ(root ? 7804071936ull * 512 : 0ull, sda["HD_DATA_PARTITION_SIZE"].asUInt64());
    EXPECT_TRUE(sda["HD_SUPPORT_QUELDRIVE_ABILITY"].asBool());
    // The object keeps the full device path, while HD_DEVNAME has it without "/dev/".
    EXPECT_EQ("/dev/sda", sda["HD_DISK_INFO_OBJ"]["device"].asString());

    // Values of the wrong types give the empty value; the set is still written.
    const Json::Value& sdb = set["1-2"];
    EXPECT_EQ(9437184ull * 512, sdb["HD_RESERVED_SIZE"].asUInt64());
    EXPECT_EQ(0, sdb["HD_TEMP"].asInt());
    EXPECT_EQ(0u, sdb["HD_SIZE"].asUInt64());
    // "yes" is a string and not a boolean, so it does not make the disk an SSD.
    EXPECT_EQ("HDD", sdb["HD_STORAGE_MEDIUM"].asString());
    EXPECT_EQ(0, sdb["HD_UNC"].asInt());
    // A number can be turned into text, so 42 becomes "42". The object given as "firm" cannot, and
    // leaves the empty string.
    EXPECT_EQ("42", sdb["HD_SERIAL"].asString());
    EXPECT_EQ("", sdb["HD_FIRMWARE"]["firm"].asString());
    // 1.5e300 is a number but far outside the range of int, so it falls back to 0 like a value of
    // the wrong type.
    EXPECT_EQ(0, sdb["HD_REMAIN_LIFE"]["remain_life"].asInt());
    EXPECT_TRUE(sdb["HD_CONTAINER"].isNull());
    EXPECT_EQ("NVMe", sdb["HD_PROTOCOL_TYPE"].asString());
    EXPECT_EQ(0u, sdb["HD_DATA_PARTITION_SIZE"].asUInt64());

    // The disks left out, each with its line; "-1" without one.
    EXPECT_TRUE(node().LogContains("Failed to get disk location on /dev/sdx"));
    EXPECT_TRUE(node().LogContains("Failed to get device partition path 3"));
    EXPECT_TRUE(node().LogContains("Failed to get disk reserved size: sdz."));
    EXPECT_TRUE(node().LogContains("Failed to get one sector size, dev = /dev/sda"));
    // Searches the whole log, so a line that prints a location such as 1-1 would fail here too.
    EXPECT_FALSE(node().LogContains("-1"));
}

// The file is empty: that it exists is enough to take the temperature from "manager_realtime", 41
// instead of 35.
TEST_F(CibHdInfoTest, TheDisksViewMakesTheDumpRealTime) {
    node().WriteFile("/tmp/ha/ha_disk_status_ui_open", "");
    ASSERT_EQ(0, SetCibHdInfo());
    EXPECT_EQ(41, Read(kLocal)["1-1"]["HD_TEMP"].asInt());
}

// A "dev" that is a number fails the whole dump, unlike the wrongly typed "manager" members of
// sdb, which only empty their own values. The file is seeded with "previous" to show that a failed
// run leaves the last set in place.
TEST_F(CibHdInfoTest, NoSetIsWrittenWhenTheDisksCannotBeDumped) {
    node().WriteFile(kLocal, "previous");
    node().WriteFile("/.platform/storage.json", "{\"disks\": {\"1-1\": {\"dev\": 3}}}");
    node().ClearLog();
    EXPECT_EQ(-1, SetCibHdInfo());
    EXPECT_EQ("previous", node().ReadFile(kLocal));
    EXPECT_TRUE(LogIs(node(), {"[HA-ERROR] cib_hd_info: Failed to enum disk info"}));
}

TEST_F(CibHdInfoTest, ReadersOfEitherNodesSet) {
    EXPECT_FALSE(CibHdInfoExist(HA_NODE_REMOTE));
    EXPECT_TRUE(GetCibHdInfo(HA_NODE_REMOTE).isNull());
    EXPECT_TRUE(GetCibHdInfoLocation(HA_NODE_REMOTE).empty());
    // Only two of the five entries reach the map. 2-1 names sda again and the first location, 1-1,
    // is kept; 2-2 has a number as its name; 2-3 is no object.
    node().WriteFile(kRemote, R"({"1-1": {"HD_DEVNAME": "sda"}, "1-2": {"HD_DEVNAME": "sdb"},
                                  "2-1": {"HD_DEVNAME": "sda"}, "2-2": {"HD_DEVNAME": 5},
                                  "2-3": "sdc"})");
    EXPECT_TRUE(CibHdInfoExist(HA_NODE_REMOTE));
    EXPECT_FALSE(CibHdInfoExist(HA_NODE_LOCAL));
    const std::map<std::string, std::string> expected = {{"sda", "1-1"}, {"sdb", "1-2"}};
    EXPECT_EQ(expected, GetCibHdInfoLocation(HA_NODE_REMOTE));
    // Neither the absent file read at the start nor the malformed entries are logged. Only text
    // that does not parse is, as the last step shows.
    EXPECT_TRUE(LogIs(node(), {}));
    node().WriteFile(kRemote, "not json");
    EXPECT_TRUE(GetCibHdInfoLocation(HA_NODE_REMOTE).empty());
    EXPECT_TRUE(LogIs(
        node(), {"[HA-ERROR] cib_hd_info: Failed to read HD info json: " + std::string(kRemote)}));
}

}  // namespace
