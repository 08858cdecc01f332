// The cluster hotspare mapping (first build, adding, removing and cleaning entries) and the
// reconciliation of this node's platform hotspares with it, on one node whose peer's disk info
// set is a file of the node.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <json/json.h>

#include <quelha/cib_hd_info.h>
#include <quelha/ha_hotspare.h>
#include <quelha/util.h>
#include <quelplatform/hacore.h>

#include "log_support.h"
#include "node_root.h"
#include "storage_journal.h"

namespace {

using quelha_test::LinesAre;
namespace Space = QUEL::HA::Lib::Space;

const char* const kMapping = "/var/lib/ha/sync/hotspare_info";

Json::Value Parse(const std::string& text) {
    Json::Value value;
    Json::CharReaderBuilder builder;
    std::string errors;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    EXPECT_TRUE(reader->parse(text.data(), text.data() + text.size(), &value, &errors)) << text;
    return value;
}

// The peer's disks of slots 1-1 to 1-5 (this node has disks in 1-1 to 1-4 only).
const char* const kRemoteSet = R"({
  "1-1": {"HD_SERIAL": "B1", "HD_DEVNAME": "sda"},
  "1-2": {"HD_SERIAL": "B2", "HD_DEVNAME": "sdb"},
  "1-3": {"HD_SERIAL": "B3", "HD_DEVNAME": "sdg"},
  "1-4": {"HD_SERIAL": "B4", "HD_DEVNAME": "sdd"},
  "1-5": {"HD_SERIAL": "B5", "HD_DEVNAME": "sde"}
})";

class HotspareTest : public quelha_test::NodeRootTest {
  protected:
    void SetUp() override {
        NodeRootTest::SetUp();
        node().MakeDir("/tmp/ha");
        node().MakeDir("/var/lib/ha/sync");
        node().SetNodeState(Parse(R"({
  "active": true,
  "nodes": {"local": {"hostname": "node-a", "status": 3, "role": 1},
            "remote": {"hostname": "node-b", "status": 3, "role": 2}}
})"));
        WriteStorage("[]");
        node().WriteFile("/tmp/ha/info_hd.remote", kRemoteSet);
    }

    // This node's disks sda (1-1, serial A1) to sdd (1-4, A4) with the platform hotspares given
    // as the JSON text of "hotspares"; compatibility names the storage manager's judgement of
    // sdc.
    void WriteStorage(const std::string& hotspares, const std::string& compatibility = "support") {
        std::string disks;
        const char* const devices[] = {"sda", "sdb", "sdc", "sdd"};
        for (int i = 0; i < 4; ++i) {
            const std::string n = std::to_string(i + 1);
            const std::string judged = i == 2 ? compatibility : "support";
            disks += std::string(i == 0 ? "" : ",\n") + "\"1-" + n + "\": {\"dev\": \"/dev/" +
                     devices[i] + "\", \"serial\": \"A" + n + "\", \"model\": \"MODEL-" + n +
                     "\", \"size\": " + n + "000, \"layout\": 1, \"manager\": {\"serial\": \"A" +
                     n + "\", \"compatibility\": \"" + judged + "\"}}";
        }
        node().WriteFile("/.platform/storage.json",
                         "{\"disks\": {" + disks +
                             "},\n\"raids\": {\"/dev/md0\": {\"level\": 2, \"status\": 1, "
                             "\"members\": [{\"dev\": \"/dev/sda1\"}]}},\n"
                             "\"system_raids\": {\"root\": \"/dev/md0\"},\n\"hotspares\": " +
                             hotspares + "}");
    }

    void WriteMapping(const std::string& text) { node().WriteFile(kMapping, text); }
    Json::Value Mapping() { return Parse(node().ReadFile(kMapping)); }
    Json::Value Hotspares() {
        return Parse(node().ReadFile("/.platform/storage.json"))["hotspares"];
    }
    // This node's disk info set as the storage holds it now.
    void PublishLocalSet() { ASSERT_EQ(0, SetCibHdInfo()); }

    // The log lines of unit "space" only, without their line numbers.
    std::vector<std::string> SpaceLines() {
        std::vector<std::string> lines;
        for (const std::string& line : node().LogLines()) {
            const std::string plain = quelha_test::WithoutLineNumber(line);
            if (plain.find("] space: ") != std::string::npos) {
                lines.push_back(plain);
            }
        }
        return lines;
    }

    // The storage changes of the hotspare calls: "<call> <dev or serial>".
    std::vector<std::string> HotspareChanges() {
        std::vector<std::string> changes;
        for (const Json::Value& line : quelha_test::StorageJournal(node())) {
            const std::string call = line["call"].asString();
            if (call.find("HotSpare") == std::string::npos) {
                continue;
            }
            changes.push_back(call + " " +
                              (line.isMember("dev") ? line["dev"] : line["serial"]).asString());
        }
        return changes;
    }

    void SetActive(bool active, bool binding) {
        node().SetNodeField("active", active);
        node().SetNodeField("binding", binding);
    }
};

// ---- First build

TEST_F(HotspareTest, FirstBuildMapsEveryHotspareEitherSetKnows) {
    // sdc is this node's hotspare; B4 and B5 name the peer's disks (this node has none in 1-5);
    // Z is no disk of either node.
    WriteStorage(R"([{"dev": "/dev/sdc", "serial": "A3"}, {"dev": "/dev/sdx", "serial": "Z"},
                     {"dev": "/dev/sdd", "serial": "B4"}, {"dev": "/dev/sde", "serial": "B5"}])");
    node().ClearLog();
    EXPECT_TRUE(Space::HotspareConfUpdater());
    EXPECT_EQ(node().ReadFile(kMapping),
              "{\"1-3\":{\"node-a\":\"A3\",\"node-b\":\"B3\"},"
              "\"1-4\":{\"node-a\":\"A4\",\"node-b\":\"B4\"},"
              "\"1-5\":{\"node-a\":null,\"node-b\":\"B5\"}}\n");
    EXPECT_TRUE(LinesAre(
        SpaceLines(),
        {
            "[HA-NOTICE] space: HotspareConfUpdater: get location from hdinfo",
            "[HA-NOTICE] space: Add hotspare entry({\"node-a\":\"A3\",\"node-b\":\"B3\"}) to "
            "conf: {\"1-3\":{\"node-a\":\"A3\",\"node-b\":\"B3\"}}",
            "[HA-WARN] space: Can not get location of disk Z, giveup updater",
            "[HA-NOTICE] space: Add hotspare entry({\"node-a\":\"A4\",\"node-b\":\"B4\"}) to "
            "conf: {\"1-3\":{\"node-a\":\"A3\",\"node-b\":\"B3\"},\"1-4\":{\"node-a\":\"A4\","
            "\"node-b\":\"B4\"}}",
            "[HA-NOTICE] space: Add hotspare entry({\"node-a\":null,\"node-b\":\"B5\"}) to conf: "
            "{\"1-3\":{\"node-a\":\"A3\",\"node-b\":\"B3\"},\"1-4\":{\"node-a\":\"A4\","
            "\"node-b\":\"B4\"},\"1-5\":{\"node-a\":null,\"node-b\":\"B5\"}}",
            "[HA-NOTICE] space: HotspareConfUpdater finished",
        }));
    // This node's set was rebuilt for it.
    EXPECT_EQ("A3", Parse(node().ReadFile("/tmp/ha/info_hd.local"))["1-3"]["HD_SERIAL"].asString());
}

TEST_F(HotspareTest, FirstBuildLeavesAnExistingMappingAlone) {
    for (const char* hotspares : {"[]", R"([{"dev": "/dev/sdc", "serial": "A3"}])", "5"}) {
        WriteStorage(hotspares);
        WriteMapping("{\"1-9\":{}}");
        node().ClearLog();
        EXPECT_TRUE(Space::HotspareConfUpdater()) << hotspares;
        EXPECT_EQ(node().ReadFile(kMapping), "{\"1-9\":{}}") << hotspares;
        EXPECT_TRUE(
            LinesAre(SpaceLines(), {"[HA-NOTICE] space: Hotspare conf exist, skip updater."}));
    }
}

TEST_F(HotspareTest, FirstBuildWithoutHotsparesOrWithoutItsInputs) {
    struct Case {
        const char* storage;  // the whole storage state
        bool result;
        const char* line;
    };
    const Case cases[] = {
        {R"({"hotspares": []})", true, "[HA-NOTICE] space: No hotspare exist, skip update."},
        {R"({"hotspares": 5})", false, "[HA-ERROR] space: Failed to enum hotspare"},
        {R"({"disks": 5, "hotspares": [{"dev": "/dev/sdc", "serial": "A3"}]})", false,
         "[HA-ERROR] space: Failed to set cib hd info"},
    };
    for (const Case& c : cases) {
        node().WriteFile("/.platform/storage.json", c.storage);
        node().ClearLog();
        EXPECT_EQ(c.result, Space::HotspareConfUpdater()) << c.storage;
        EXPECT_FALSE(node().Exists(kMapping)) << c.storage;
        EXPECT_TRUE(
            LinesAre(SpaceLines(),
                     {"[HA-NOTICE] space: HotspareConfUpdater: get location from hdinfo", c.line}))
            << c.storage;
    }
}

TEST_F(HotspareTest, FirstBuildFallsBackOnTheKeptCopyOfThePeersSet) {
    WriteStorage(R"([{"dev": "/dev/sdc", "serial": "A3"}])");
    node().Remove("/tmp/ha/info_hd.remote");
    node().WriteFile("/var/lib/ha/info_hd.remote", kRemoteSet);
    node().LinkHostTool("/bin/mv");
    node().ClearLog();
    EXPECT_TRUE(Space::HotspareConfUpdater());
    EXPECT_EQ(Mapping(), Parse(R"({"1-3": {"node-a": "A3", "node-b": "B3"}})"));
    EXPECT_FALSE(node().Exists("/var/lib/ha/info_hd.remote"));
    EXPECT_TRUE(node().Exists("/tmp/ha/info_hd.remote"));
    EXPECT_FALSE(node().LogContains("[HA-WARN]"));
}

TEST_F(HotspareTest, FirstBuildWithoutThePeersSetMapsThisNodesSerialsOnly) {
    // Neither copy of the peer's set is there, nor can anything be moved.
    WriteStorage(R"([{"dev": "/dev/sdc", "serial": "A3"}, {"dev": "/dev/sde", "serial": "B5"}])");
    node().WriteFile("/tmp/ha/info_hd.remote", "{}");
    node().ClearLog();
    EXPECT_TRUE(Space::HotspareConfUpdater());
    EXPECT_EQ(node().ReadFile(kMapping), "{\"1-3\":{\"node-a\":\"A3\"}}\n");
    EXPECT_TRUE(LinesAre(SpaceLines(),
                         {
                             "[HA-NOTICE] space: HotspareConfUpdater: get location from hdinfo",
                             "[HA-WARN] space: Failed to cp hd remote",
                             "[HA-WARN] space: Still can not get info_hd.remote",
                             "[HA-NOTICE] space: Add hotspare entry({\"node-a\":\"A3\"}) to conf: "
                             "{\"1-3\":{\"node-a\":\"A3\"}}",
                             "[HA-WARN] space: Can not get location of disk B5, giveup updater",
                             "[HA-NOTICE] space: HotspareConfUpdater finished",
                         }));
}

TEST_F(HotspareTest, FirstBuildThatCannotWriteFails) {
    WriteStorage(R"([{"dev": "/dev/sdc", "serial": "A3"}])");
    node().Remove("/var/lib/ha/sync");
    node().ClearLog();
    EXPECT_FALSE(Space::HotspareConfUpdater());
    std::vector<std::string> lines = SpaceLines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "[HA-WARN] space: Failed to update hotsapre info");
    EXPECT_FALSE(node().Exists(kMapping));
}

TEST_F(HotspareTest, FirstBuildWithoutTheLockWritesNothing) {
    WriteStorage(R"([{"dev": "/dev/sdc", "serial": "A3"}])");
    const QUEL::HA::Lib::Util::ResourceLockHandle held =
        QUEL::HA::Lib::Util::lockResource(HA_LOCK_HOTSPARE, 0);
    ASSERT_TRUE(held);
    node().ClearLog();
    EXPECT_FALSE(Space::HotspareConfUpdater());
    EXPECT_FALSE(node().Exists(kMapping));
    EXPECT_EQ(SpaceLines().back(), "[HA-ERROR] space: Failed to lock hotspare conf");
}

// ---- Adding, removing and cleaning entries

TEST_F(HotspareTest, AddingADiskRecordsBothSerialsAndKeepsThePeersFirstOne) {
    PublishLocalSet();
    node().ClearLog();
    EXPECT_TRUE(Space::AddDiskToHotspare("/dev/sdc"));
    EXPECT_EQ(node().ReadFile(kMapping), "{\"1-3\":{\"node-a\":\"A3\",\"node-b\":\"B3\"}}\n");
    EXPECT_TRUE(LinesAre(SpaceLines(), {"[HA-NOTICE] space: Add hotspare entry({\"node-a\":\"A3\","
                                        "\"node-b\":\"B3\"}) to conf: {\"1-3\":{\"node-a\":"
                                        "\"A3\",\"node-b\":\"B3\"}}"}));

    // The peer's disk changed since: its first serial stays; a second disk joins by its name.
    node().WriteFile("/tmp/ha/info_hd.remote",
                     R"({"1-3": {"HD_SERIAL": "B3-new"}, "1-4": {"HD_SERIAL": "B4"}})");
    EXPECT_TRUE(Space::AddDiskToHotspare("/dev/sdc"));
    EXPECT_TRUE(Space::AddDiskToHotspare("sdd"));
    EXPECT_EQ(Mapping(), Parse(R"({"1-3": {"node-a": "A3", "node-b": "B3"},
                                   "1-4": {"node-a": "A4", "node-b": "B4"}})"));
}

TEST_F(HotspareTest, AddingADiskWhileThePeerIsOfflineLeavesItsSerialForLater) {
    PublishLocalSet();
    node().SetNodeField("remote", "status", 1);
    EXPECT_TRUE(Space::AddDiskToHotspare("/dev/sdc"));
    EXPECT_EQ(node().ReadFile(kMapping), "{\"1-3\":{\"node-a\":\"A3\"}}\n");
    // The peer's slot is empty: its serial is the empty text, which a later add completes.
    node().SetNodeField("remote", "status", 4);
    node().WriteFile("/tmp/ha/info_hd.remote", R"({"1-4": {"HD_SERIAL": "B4"}})");
    EXPECT_TRUE(Space::AddDiskToHotspare("/dev/sdc"));
    EXPECT_EQ(node().ReadFile(kMapping), "{\"1-3\":{\"node-a\":\"A3\",\"node-b\":\"\"}}\n");
    node().WriteFile("/tmp/ha/info_hd.remote", kRemoteSet);
    EXPECT_TRUE(Space::AddDiskToHotspare("/dev/sdc"));
    EXPECT_EQ(node().ReadFile(kMapping), "{\"1-3\":{\"node-a\":\"A3\",\"node-b\":\"B3\"}}\n");
}

TEST_F(HotspareTest, AddingADiskOutsideTheActiveRole) {
    PublishLocalSet();
    SetActive(false, false);
    node().ClearLog();
    EXPECT_TRUE(Space::AddDiskToHotspare("/dev/sdc"));
    EXPECT_FALSE(node().Exists(kMapping));
    EXPECT_TRUE(LinesAre(
        SpaceLines(), {"[HA-NOTICE] space: No need to upadte hotspare conf in non-active role"}));
    // A binding adds it all the same.
    SetActive(false, true);
    EXPECT_TRUE(Space::AddDiskToHotspare("/dev/sdc"));
    EXPECT_EQ(Mapping(), Parse(R"({"1-3": {"node-a": "A3", "node-b": "B3"}})"));
}

TEST_F(HotspareTest, AddingEntriesReadsTheMappingAndThePeersSetByType) {
    PublishLocalSet();
    struct Case {
        const char* mapping;  // the file before (nullptr: none)
        const char* remote;   // the peer's set
        const char* after;
    };
    const Case cases[] = {
        // A file that is no object is an empty mapping.
        {"[1, 2]", kRemoteSet, R"({"1-3": {"node-a": "A3", "node-b": "B3"}})"},
        {"not json", kRemoteSet, R"({"1-3": {"node-a": "A3", "node-b": "B3"}})"},
        // An entry that is no object starts anew; a peer serial that is no text is none.
        {R"({"1-3": 5, "1-1": {"x": 1}})", kRemoteSet,
         R"({"1-1": {"x": 1}, "1-3": {"node-a": "A3", "node-b": "B3"}})"},
        {R"({"1-3": {"node-b": 7, "node-c": "C3"}})", kRemoteSet,
         R"({"1-3": {"node-a": "A3", "node-b": "B3", "node-c": "C3"}})"},
        // A peer disk whose serial is no text, a peer set that is no object.
        {nullptr, R"({"1-3": {"HD_SERIAL": 3}})", R"({"1-3": {"node-a": "A3", "node-b": ""}})"},
        {nullptr, R"({"1-3": "B3"})", R"({"1-3": {"node-a": "A3", "node-b": ""}})"},
        {nullptr, "[]", R"({"1-3": {"node-a": "A3", "node-b": ""}})"},
    };
    for (const Case& c : cases) {
        node().Remove(kMapping);
        if (c.mapping != nullptr) {
            WriteMapping(c.mapping);
        }
        node().WriteFile("/tmp/ha/info_hd.remote", c.remote);
        EXPECT_TRUE(Space::AddDiskToHotspare("/dev/sdc")) << c.mapping << c.remote;
        EXPECT_EQ(Mapping(), Parse(c.after)) << (c.mapping ? c.mapping : "none") << c.remote;
    }
}

TEST_F(HotspareTest, AddingEntriesFails) {
    PublishLocalSet();
    WriteMapping("{\"1-9\":{}}");
    node().ClearLog();
    EXPECT_FALSE(Space::AddDiskToHotspare("sdq"));
    EXPECT_TRUE(LinesAre(SpaceLines(), {"[HA-ERROR] space: Failed to get disk loc sdq"}));
    {
        const QUEL::HA::Lib::Util::ResourceLockHandle held =
            QUEL::HA::Lib::Util::lockResource(HA_LOCK_HOTSPARE, 0);
        ASSERT_TRUE(held);
        node().ClearLog();
        EXPECT_FALSE(HAHotspareConfAddEntry("/dev/sdc"));
        EXPECT_TRUE(LinesAre(SpaceLines(), {"[HA-ERROR] space: Failed to lock hotspare conf"}));
    }
    EXPECT_EQ(node().ReadFile(kMapping), "{\"1-9\":{}}");
    // A mapping that cannot be written is a failure.
    node().Remove(kMapping);
    node().MakeDir(kMapping);
    node().ClearLog();
    EXPECT_FALSE(HAHotspareConfAddEntry("/dev/sdc"));
    EXPECT_EQ(SpaceLines().back(), "[HA-WARN] space: Failed to update hotsapre info");
}

TEST_F(HotspareTest, RemovingADiskOnTheActiveNode) {
    WriteMapping(R"({"1-3": {"node-a": "A3", "node-b": "B3"}, "1-4": {"node-a": "A4"}})");
    node().ClearLog();
    EXPECT_TRUE(Space::RemoveDiskFromHotspare("/dev/sdc"));
    EXPECT_EQ(node().ReadFile(kMapping), "{\"1-4\":{\"node-a\":\"A4\"}}\n");
    // A location without an entry still rewrites the file.
    WriteMapping(R"({"1-4": {"node-a": "A4"}})");
    EXPECT_TRUE(Space::RemoveDiskFromHotspare("sdc"));
    EXPECT_EQ(node().ReadFile(kMapping), "{\"1-4\":{\"node-a\":\"A4\"}}\n");
    EXPECT_TRUE(LinesAre(SpaceLines(), {
                                           "[HA-NOTICE] space: Remove hotspare entry to conf: "
                                           "1-3(/dev/sdc) [{\"node-a\":\"A3\",\"node-b\":\"B3\"}]",
                                           "[HA-NOTICE] space: Remove hotspare entry to conf: "
                                           "1-3(sdc) [null]",
                                       }));
    // Without a file the result is an empty mapping.
    node().Remove(kMapping);
    EXPECT_TRUE(Space::RemoveDiskFromHotspare("/dev/sdd"));
    EXPECT_EQ(node().ReadFile(kMapping), "{}\n");
}

TEST_F(HotspareTest, RemovingADiskFails) {
    const std::string before = R"({"1-3": {"node-a": "A3"}})";
    WriteMapping(before);
    struct Case {
        bool active;
        bool binding;
        const char* device;
        const char* line;
    };
    const Case cases[] = {
        {false, false, "/dev/sdc", "[HA-NOTICE] space: Can not upadte hotspare conf in not active"},
        {false, true, "/dev/sdc", "[HA-NOTICE] space: Can not upadte hotspare conf in not active"},
        {true, false, "/dev/sdq", "[HA-ERROR] space: Failed to get disk loc /dev/sdq"},
    };
    for (const Case& c : cases) {
        SetActive(c.active, c.binding);
        node().ClearLog();
        EXPECT_FALSE(Space::RemoveDiskFromHotspare(c.device)) << c.line;
        EXPECT_TRUE(LinesAre(SpaceLines(), {c.line}));
        EXPECT_EQ(node().ReadFile(kMapping), before);
    }
    node().Remove(kMapping);
    node().MakeDir(kMapping);
    node().ClearLog();
    EXPECT_FALSE(Space::RemoveDiskFromHotspare("/dev/sdc"));
    EXPECT_EQ(SpaceLines().back(), "[HA-ERROR] space: Failed to update hotsapre info");
}

TEST_F(HotspareTest, CleaningKeepsOnlyThisNodesSerials) {
    WriteMapping(R"({"1-3": {"node-a": "A3", "node-b": "B3"}, "1-4": {"node-b": "B4"},
                     "1-5": 7, "1-6": {"node-a": 6}})");
    node().ClearLog();
    EXPECT_TRUE(Space::CleanRemoteHotspare());
    EXPECT_EQ(node().ReadFile(kMapping),
              "{\"1-3\":{\"node-a\":\"A3\"},\"1-4\":{\"node-a\":null},\"1-5\":{\"node-a\":null},"
              "\"1-6\":{\"node-a\":null}}\n");
    EXPECT_TRUE(LinesAre(SpaceLines(), {"[HA-NOTICE] space: Clean remote hotspare config"}));
    // A file that is no object is an empty mapping.
    WriteMapping("[\"1-3\"]");
    EXPECT_TRUE(Space::CleanRemoteHotspare());
    EXPECT_EQ(node().ReadFile(kMapping), "{}\n");
    // Without a file there is nothing to clean.
    node().Remove(kMapping);
    EXPECT_TRUE(Space::CleanRemoteHotspare());
    EXPECT_FALSE(node().Exists(kMapping));
}

TEST_F(HotspareTest, CleaningFails) {
    WriteMapping(R"({"1-3": {"node-a": "A3", "node-b": "B3"}})");
    SetActive(false, true);
    node().ClearLog();
    EXPECT_FALSE(Space::CleanRemoteHotspare());
    EXPECT_TRUE(
        LinesAre(SpaceLines(), {"[HA-NOTICE] space: Can not upadte hotspare conf in not active"}));
    SetActive(true, false);
    {
        const QUEL::HA::Lib::Util::ResourceLockHandle held =
            QUEL::HA::Lib::Util::lockResource(HA_LOCK_HOTSPARE, 0);
        ASSERT_TRUE(held);
        EXPECT_FALSE(Space::CleanRemoteHotspare());
    }
    EXPECT_EQ(Mapping(), Parse(R"({"1-3": {"node-a": "A3", "node-b": "B3"}})"));
    node().Remove(kMapping);
    node().MakeDir(kMapping);
    node().ClearLog();
    EXPECT_FALSE(Space::CleanRemoteHotspare());
    EXPECT_EQ(SpaceLines().back(), "[HA-ERROR] space: Failed to update hotsapre info");
}

}  // namespace
