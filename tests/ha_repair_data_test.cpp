// Repair records (unit "ha_repair_data"): records from the platform's storage records and the disk
// info set, their JSON form read back whatever it holds, and device names found again from the
// disks' locations.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <json/json.h>

#include <quelha/ha_repair_data.h>
#include <quelplatform/storage.h>

#include "log_support.h"
#include "space_record_support.h"

namespace {

using quelha_test::LogIs;
using quelha_test::SpaceRecordTest;

// FastWriter puts object members out in key order and ends the text with a newline. That is why
// the expected texts below list their members alphabetically and close with "\n", and why two
// records can be compared by comparing their texts.
std::string Compact(const Json::Value& value) {
    Json::FastWriter writer;
    return writer.write(value);
}

// A text that does not parse fails the test but does not stop it, since EXPECT_TRUE is not fatal;
// the value is returned all the same. Reader's default features also accept a root that is no
// object, which the rows with 7, null or a bare string depend on.
Json::Value Parse(const std::string& text) {
    Json::Value value;
    Json::Reader reader;
    EXPECT_TRUE(reader.parse(text, value)) << text;
    return value;
}

// The platform call hands back a raw record through its second argument, and the result is wrapped
// at once so that the caller holds it by a smart pointer. The expectation here does not end the
// test, so callers assert that the pointer is not null before they dereference it.
QUEL::KWS::STORAGE_MANAGER::SpaceInfoPtr Space(const char* path) {
    SPACE_INFO* space = nullptr;
    EXPECT_EQ(1, QUELSpaceInfoGet(path, &space)) << path;
    return QUEL::KWS::STORAGE_MANAGER::SpaceInfoPtr(space);
}

// Two spaces go through the record constructor: a volume whose array has one partition on each of
// two disks, and a LUN whose array has two partitions on one disk. The JSON text pins the member
// names and value types, with size as text and unc as a number.
TEST_F(SpaceRecordTest, RecordsOfSpacesFromThePlatformAndTheDiskInfoSet) {
    const auto volume = Space("/dev/vg1/volume_1");
    ASSERT_NE(nullptr, volume);
    const PVARepairSpaceData record(*volume);
    EXPECT_EQ("/dev/vg1/volume_1", record.key);
    EXPECT_EQ(
        R"({"path":"/dev/vg1/volume_1","pool_path":"/dev/vg1","raids":{"/dev/md2":{"disks":{)"
        R"("sda":{"compatibility":"support","container":"Pairvault-A","containerType":"internal",)"
        R"("dev":"sda","index":"1-1","pciSlot":"-1","size":"4000787030016","unc":0},)"
        R"("sdb":{"compatibility":"support","container":"Pairvault-A","containerType":"internal",)"
        R"("dev":"sdb","index":"1-2","pciSlot":"-1","size":"4000787030016","unc":7}},)"
        R"("path":"/dev/md2"}},"ref_path":"/dev/vg1/volume_1","space_id":"volume_1",)"
        R"("space_type":1})"
        "\n",
        Compact(record.toJson()));
    // Both JSON forms must stay equal for a record built from the platform; a field added to one
    // of them alone breaks this line.
    EXPECT_EQ(record.toJson(), record.toJsonForRender());
    ASSERT_EQ(1u, record.raids.count("/dev/md2"));
    EXPECT_EQ("/dev/md2", record.raids.at("/dev/md2").key);
    EXPECT_EQ("sdb", record.raids.at("/dev/md2").disks.at("sdb").key);

    // Two partitions of one disk in one array: one disk, under the whole disk's name.
    const auto lun = Space("/dev/md3");
    ASSERT_NE(nullptr, lun);
    const PVARepairSpaceData second(*lun);
    EXPECT_EQ("iscsi", second.space_id);
    ASSERT_EQ(1u, second.raids.count("/dev/md3"));
    const auto& disks = second.raids.at("/dev/md3").disks;
    ASSERT_EQ(1u, disks.size());
    const PVARepairDiskData& sdc = disks.at("sdc");
    EXPECT_EQ("1-3", sdc.index);
    EXPECT_EQ("2", sdc.pciSlot);
    EXPECT_EQ("not_verified", sdc.compatibility);
    // This is 2^64 - 1, the largest value the field can hold. Written as text in the JSON it keeps
    // its last digits, which a reader that takes numbers as doubles would round.
    EXPECT_EQ(18446744073709551615ull, sdc.size);
    EXPECT_EQ(
        R"({"compatibility":"not_verified","container":"Pairvault-A","containerType":"internal",)"
        R"("dev":"sdc","index":"1-3","pciSlot":"2","size":"18446744073709551615","unc":2})"
        "\n",
        Compact(sdc.toJson()));
    // The log covers both records, since nothing clears it in between. It names partitions, not
    // disks: sdc5 and sdc6 are both visited although they end up as one entry, so dropping the
    // second happens while the disks are filed, not before.
    EXPECT_TRUE(LogIs(
        node(),
        {"[HA-DEBUG] ha_repair_data: raid: /dev/md2", "[HA-DEBUG] ha_repair_data: disk: /dev/sda3",
         "[HA-DEBUG] ha_repair_data: disk: /dev/sdb3", "[HA-DEBUG] ha_repair_data: raid: /dev/md3",
         "[HA-DEBUG] ha_repair_data: disk: /dev/sdc5",
         "[HA-DEBUG] ha_repair_data: disk: /dev/sdc6"}));
}

// Each record is written, parsed, read back and written again, and the two texts must match. The
// key is not part of the JSON, so after reading it has to come from another field: ref_path for a
// space, path for an array, dev for a disk.
TEST_F(SpaceRecordTest, RecordsRoundTripThroughTheirJsonText) {
    const auto volume = Space("/dev/vg1/volume_1");
    ASSERT_NE(nullptr, volume);
    std::vector<PVARepairSpaceData> records = {PVARepairSpaceData(*volume)};
    PVARepairSpaceData odd;
    odd.path = "/dev/vg2/volume_9";
    odd.ref_path = "/dev/vg2/volume_9";
    odd.pool_path = "/dev/vg2";
    // The largest 32-bit unsigned value; a reader that went through a signed int would lose it.
    odd.space_type = 4294967295u;
    odd.space_id = "volume_9";
    PVARepairRaidData empty;
    // Path and key are set to the same text because reading back derives the key from the path,
    // and the loop below finds the array in the map by that name.
    empty.path = empty.key = "/dev/md9";
    odd.raids[empty.key] = empty;
    PVARepairDiskData disk;
    disk.dev = disk.key = "sde";
    disk.index = "4294967295-4294967295";
    disk.size = 0;
    // The smallest int32_t is written as a subtraction because 2147483648 does not fit an int, and
    // the minus sign would be applied to the literal only afterwards.
    disk.unc = -2147483647 - 1;
    PVARepairRaidData full;
    full.path = full.key = "/dev/md10";
    full.disks[disk.key] = disk;
    odd.raids[full.key] = full;
    records.push_back(odd);
    records.push_back(PVARepairSpaceData());

    for (const PVARepairSpaceData& record : records) {
        const std::string text = Compact(record.toJson());
        const PVARepairSpaceData back(Parse(text));
        EXPECT_EQ(text, Compact(back.toJson()));
        // Compared with ref_path and not with record.key, because the hand-made record never sets
        // its own key.
        EXPECT_EQ(record.ref_path, back.key);
        EXPECT_EQ(record.space_type, back.space_type);
        // The loop below walks the arrays that were written, so an extra array in the record read
        // back would go unnoticed without this comparison of the sizes. The disks get the same
        // check further down.
        ASSERT_EQ(record.raids.size(), back.raids.size()) << text;
        for (const auto& entry : record.raids) {
            const PVARepairRaidData& array = back.raids.at(entry.first);
            EXPECT_EQ(entry.second.path, array.key);
            ASSERT_EQ(entry.second.disks.size(), array.disks.size());
            for (const auto& d : entry.second.disks) {
                const PVARepairDiskData& got = array.disks.at(d.first);
                EXPECT_EQ(d.second.dev, got.key);
                EXPECT_EQ(d.second.index, got.index);
                EXPECT_EQ(d.second.size, got.size);
                EXPECT_EQ(d.second.unc, got.unc);
            }
        }
    }
    // An array without disks is written without "disks", a space without arrays without "raids".
    EXPECT_EQ(R"({"path":"/dev/md9"})"
              "\n",
              Compact(empty.toJson()));
    // The answer follows from whether the array holds disks: none here because the member is
    // absent, one in the next line.
    EXPECT_FALSE(PVARepairRaidData(Parse(R"({"path":"/dev/md9"})")).hasNeedRepairDisk());
    EXPECT_TRUE(full.hasNeedRepairDisk());
    EXPECT_EQ(R"({"path":"","pool_path":"","ref_path":"","space_id":"","space_type":0})"
              "\n",
              Compact(PVARepairSpaceData().toJson()));
    // A new disk record: size "0", unc the number -1.
    EXPECT_EQ(R"({"compatibility":"","container":"","containerType":"","dev":"","index":"",)"
              R"("pciSlot":"","size":"0","unc":-1})"
              "\n",
              Compact(PVARepairDiskData().toJson()));
}

// Reading never fails; a value of the wrong type or out of range gives an empty text or 0. A
// missing unc also reads as 0, although a new record starts with -1, so a row that expects 0
// proves that the read has replaced the starting value.
TEST_F(SpaceRecordTest, DiskJsonOfAnyShapeReadsAsTheDefaults) {
    struct Case {
        const char* json;
        const char* dev;
        const char* index;
        uint64_t size;
        int32_t unc;
    };
    // Sizes may come as digits or as an unsigned number. 18446744073709551615 is the last that
    // fits; one more gives 0 and neither wraps nor sticks at the limit. A sign, a leading space or
    // an exponent spoils the text as a whole, so "1e3" gives 0 and not 1. For unc, 2147483648 is
    // one too many while -2147483648 still fits.
    const Case cases[] = {
        {R"({"dev":"sdb","index":"1-2","size":"4000787030016","unc":3})", "sdb", "1-2",
         4000787030016ull, 3},
        {R"({"size":18446744073709551615,"unc":-1})", "", "", 18446744073709551615ull, -1},
        {R"({"size":"18446744073709551615"})", "", "", 18446744073709551615ull, 0},
        {R"({"size":"18446744073709551616"})", "", "", 0, 0},
        {R"({"size":"99999999999999999999"})", "", "", 0, 0},
        {R"({"size":"-1"})", "", "", 0, 0},
        {R"({"size":"+5"})", "", "", 0, 0},
        {R"({"size":" 5"})", "", "", 0, 0},
        {R"({"size":"1e3"})", "", "", 0, 0},
        {R"({"size":""})", "", "", 0, 0},
        {R"({"size":-1})", "", "", 0, 0},
        {R"({"size":3.5})", "", "", 0, 0},
        {R"({"size":true})", "", "", 0, 0},
        {R"({"size":[1]})", "", "", 0, 0},
        {R"({"unc":"3"})", "", "", 0, 0},
        {R"({"unc":2147483648})", "", "", 0, 0},
        {R"({"unc":-2147483648})", "", "", 0, -2147483647 - 1},
        {R"({"unc":{}})", "", "", 0, 0},
        {R"({"dev":5,"index":["1-2"],"container":{"a":1},"pciSlot":-1})", "", "", 0, 0},
        {R"(["sdb"])", "", "", 0, 0},
        {R"("sdb")", "", "", 0, 0},
        {R"(7)", "", "", 0, 0},
        {R"(null)", "", "", 0, 0},
    };
    for (const Case& c : cases) {
        PVARepairDiskData disk;
        // A marker to show that fromJson leaves the key alone, even when the JSON names a dev.
        disk.key = "kept";
        // fromJson fills the object it is called on and also returns a record with the same
        // content, so the checks below run on both.
        const PVARepairDiskData copy = disk.fromJson(Parse(c.json));
        // The cast gives both pointers one type; from a pointer to non-const and a pointer to
        // const the braced list could not deduce its element type.
        for (const PVARepairDiskData* d : {static_cast<const PVARepairDiskData*>(&disk), &copy}) {
            EXPECT_EQ(c.dev, d->dev) << c.json;
            EXPECT_EQ(c.index, d->index) << c.json;
            EXPECT_EQ(c.size, d->size) << c.json;
            EXPECT_EQ(c.unc, d->unc) << c.json;
            EXPECT_EQ("kept", d->key) << c.json;
            EXPECT_EQ("", d->container) << c.json;
            EXPECT_EQ("", d->pciSlot) << c.json;
        }
        // In contrast to fromJson, the constructor does set the key, and takes it from dev.
        EXPECT_EQ(c.dev, PVARepairDiskData(Parse(c.json)).key) << c.json;
    }
}

TEST_F(SpaceRecordTest, ArraysAndSpacesFileTheirMembersUnderTheMembersOwnKeys) {
    // Member names are not read: a member "x" whose "dev" is sdc lands under sdc; of two members
    // of one disk the first in the object's order wins.
    PVARepairRaidData array(Parse(R"({"path":"/dev/md2","disks":{
        "x":{"dev":"sdc","index":"1-3"},
        "y":{"dev":"sdc","index":"1-9"},
        "z":{"dev":"sda","index":"1-1"},
        "w":"not a disk"}})"));
    EXPECT_EQ("/dev/md2", array.key);
    // Four members give three entries. Members are visited in name order w, x, y, z: "w" is no
    // object and reads as a disk with an empty dev, filed under the empty key; x takes sdc, y is
    // dropped as a second sdc, and z adds sda.
    ASSERT_EQ(3u, array.disks.size());
    EXPECT_EQ("1-3", array.disks.at("sdc").index);
    EXPECT_EQ("1-1", array.disks.at("sda").index);
    EXPECT_EQ("", array.disks.at("").index);
    // Reading more keeps what is there.
    const PVARepairRaidData copy = array.fromJson(Parse(R"({"path":"/dev/md5","disks":{
        "a":{"dev":"sdc","index":"2-2"},"b":{"dev":"sdd","index":"1-4"}}})"));
    EXPECT_EQ("/dev/md5", array.path);
    // The path follows the JSON just read, but the key stays as the constructor set it. After a
    // second read the two can differ, so code that files the array by key still finds it under the
    // old name.
    EXPECT_EQ("/dev/md2", array.key);
    // Three disks were there and sdd is new. The sdc read now does not replace the earlier one,
    // whose index stays 1-3.
    ASSERT_EQ(4u, array.disks.size());
    EXPECT_EQ("1-3", array.disks.at("sdc").index);
    EXPECT_EQ("1-4", array.disks.at("sdd").index);
    EXPECT_EQ(4u, copy.disks.size());

    PVARepairSpaceData space(Parse(R"({"path":"/dev/vg1/volume_1","ref_path":"/dev/vg1/volume_1",
        "pool_path":"/dev/vg1","space_type":1,"space_id":"volume_1","raids":{
        "first":{"path":"/dev/md3"},"second":{"path":"/dev/md2","disks":{"q":{"dev":"sdb"}}},
        "third":{"path":"/dev/md3","disks":{"q":{"dev":"sdd"}}}}})"));
    EXPECT_EQ("/dev/vg1/volume_1", space.key);
    EXPECT_EQ(1u, space.space_type);
    ASSERT_EQ(2u, space.raids.size());
    // "first" and "third" both name /dev/md3. "first" is visited earlier and has no disks, so the
    // disk in "third" is dropped with its array and is not merged in.
    EXPECT_FALSE(space.raids.at("/dev/md3").hasNeedRepairDisk());
    EXPECT_EQ(1u, space.raids.at("/dev/md2").disks.count("sdb"));

    struct Case {
        const char* json;
        uint32_t type;
        size_t raids;
    };
    // 4294967296 is 2^32, one above the range, and reads as 0, while 2.0 counts as the whole
    // number 2. "raids" has to be an object; a list gives no arrays. In {"a":[],"b":7} both
    // members read as arrays with an empty path, so they share one key and the count is 1.
    const Case cases[] = {
        {R"({"space_type":-1})", 0, 0},
        {R"({"space_type":4294967296})", 0, 0},
        {R"({"space_type":"1"})", 0, 0},
        {R"({"space_type":2.0,"raids":[{"path":"/dev/md2"}]})", 2, 0},
        {R"({"raids":"none","path":7,"ref_path":null})", 0, 0},
        {R"({"raids":{"a":[],"b":7}})", 0, 1},
        {R"([{"path":"/dev/vg1"}])", 0, 0},
        {R"("")", 0, 0},
    };
    for (const Case& c : cases) {
        const PVARepairSpaceData record(Parse(c.json));
        EXPECT_EQ(c.type, record.space_type) << c.json;
        EXPECT_EQ(c.raids, record.raids.size()) << c.json;
        EXPECT_EQ("", record.path) << c.json;
        EXPECT_EQ("", record.key) << c.json;
    }
}

TEST_F(SpaceRecordTest, DiskRecordsOfAPathAndOfAPosition) {
    // The record is filled in two steps: the path gives the name and the bay, then the disk info
    // set gives the rest, such as the unc of 7.
    const PVARepairDiskData byPath(std::string("/dev/sdb"));
    EXPECT_EQ("sdb", byPath.key);
    EXPECT_EQ("1-2", byPath.index);
    EXPECT_EQ(7, byPath.unc);
    const PVARepairDiskData byPosition(1, 2);
    // Starting from the bay numbers 1 and 2 must lead to the same disk as starting from /dev/sdb,
    // in all the fields that the JSON shows.
    EXPECT_EQ(Compact(byPath.toJson()), Compact(byPosition.toJson()));

    // A disk that the disk info set does not hold: empty texts and zeros.
    const PVARepairDiskData unlisted(std::string("/dev/sdd"));
    // The index is filled because it comes from the disk's location and not from the disk info
    // set. The unc of 0 tells this record from one whose setup failed, which keeps -1.
    EXPECT_EQ(R"({"compatibility":"","container":"","containerType":"","dev":"sdd",)"
              R"("index":"1-4","pciSlot":"","size":"0","unc":0})"
              "\n",
              Compact(unlisted.toJson()));
    EXPECT_TRUE(LogIs(node(), {}));

    // A bay without a disk leaves the record new; a path that is no disk keeps its name only.
    const PVARepairDiskData empty(9, 8);
    EXPECT_EQ(-1, empty.unc);
    EXPECT_EQ("", empty.index);
    EXPECT_EQ("", empty.key);
    const PVARepairDiskData unknown(std::string("/dev/sdq"));
    EXPECT_EQ("sdq", unknown.key);
    EXPECT_EQ("", unknown.index);
    EXPECT_EQ(-1, unknown.unc);
    // The first line belongs to the empty bay and the other three to the unknown path, where the
    // failure is reported at the location lookup and once more by the constructor.
    EXPECT_TRUE(LogIs(node(), {"[HA-ERROR] ha_repair_data: Failed to get dev path by loc: 9-8",
                               "[HA-ERROR] ha_space: Failed to get disk info",
                               "[HA-ERROR] ha_repair_data: Failed to get disk location",
                               "[HA-ERROR] ha_repair_data: Failed to init disk data"}));

    // A disk info set that cannot be read.
    node().ClearLog();
    // An unfinished JSON text, so the file exists but does not parse.
    node().WriteFile(kHdInfo, "{");
    PVARepairDiskData disk;
    EXPECT_FALSE(disk.initData("/dev/sda"));
    // The location is looked up before the disk info set is read, so a failure in the second step
    // leaves the index filled while unc keeps its starting value. After a false result the record
    // may be partly filled.
    EXPECT_EQ("1-1", disk.index);
    EXPECT_EQ(-1, disk.unc);
    EXPECT_TRUE(LogIs(node(), {"[HA-ERROR] cib_hd_info: Failed to read HD info json: "
                               "/tmp/ha/info_hd.local",
                               "[HA-ERROR] ha_repair_data: Failed to find local hd info"}));
}

TEST_F(SpaceRecordTest, DeviceNamesFoundAgainFromTheLocations) {
    if (!MakeBlockDevices({"/dev/sda", "/dev/sdb", "/dev/sdd"})) {
        GTEST_SKIP() << "block device nodes need root";
    }
    const auto volume = Space("/dev/vg1/volume_1");
    ASSERT_NE(nullptr, volume);
    // The record has to be built before the storage file is rewritten; it must remember sdb for
    // bay 1-2 so that the change to sdd can be seen.
    PVARepairSpaceData record(*volume);
    // The disk of bay 1-2 is sdd now, and bay 1-1 keeps sda.
    node().WriteFile(kStorage, R"({"disks": {"1-1": {"dev": "/dev/sda"},
                                             "1-2": {"dev": "/dev/sdd"}}})");
    // Building the record has logged its arrays and disks; without this the check for an empty log
    // below would fail.
    node().ClearLog();
    EXPECT_TRUE(record.adjustDiskDev());
    const auto& disks = record.raids.at("/dev/md2").disks;
    ASSERT_EQ(2u, disks.size());
    // The map entry stays under the old name while dev and key inside it change: the disk filed as
    // "sdb" now says "sdd". After an adjustment the map key must not be taken for the current
    // device name.
    EXPECT_EQ("sdd", disks.at("sdb").dev);
    EXPECT_EQ("sdd", disks.at("sdb").key);
    EXPECT_EQ("1-2", disks.at("sdb").index);
    EXPECT_EQ("sda", disks.at("sda").dev);
    EXPECT_TRUE(LogIs(node(), {}));

    // Bay 1-1 is empty now: the walk stops there, the record keeps the name.
    node().WriteFile(kStorage, R"({"disks": {"1-2": {"dev": "/dev/sdd"}}})");
    // Disks are visited in map order, so sda with bay 1-1 comes first and its failure ends the
    // walk before bay 1-2 is tried.
    EXPECT_FALSE(record.adjustDiskDev());
    EXPECT_EQ("sda", record.raids.at("/dev/md2").disks.at("sda").dev);
    EXPECT_TRUE(
        LogIs(node(), {"[HA-ERROR] ha_space_record: Failed to get dev path from 1-1-0",
                       "[HA-ERROR] ha_repair_data: Failed to get disk info for disk at location "
                       "1-1."}));
    PVARepairRaidData none;
    // With no disks there is nothing to look up, and that counts as success.
    EXPECT_TRUE(none.adjustDiskDev());
}

}  // namespace
