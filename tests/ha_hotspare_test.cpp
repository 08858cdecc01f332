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

// The mapping is a JSON object keyed by disk slot; each entry holds host names and the serial that
// node has in the slot, as in {"1-3":{"node-a":"A3","node-b":"B3"}}. The tests tell four states of
// a serial apart: a text, the empty text, null and a missing key.
const char* const kMapping = "/var/lib/ha/sync/hotspare_info";

// Turns JSON text into a value, so that comparisons ignore spacing and key order. Bad text is
// reported with EXPECT_TRUE because a fatal ASSERT needs a function returning void; the test then
// goes on with whatever value the reader left.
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

// Each test starts from the same state: node-a is local and active, node-b is the peer, four local
// disks exist, no hotspare is configured and there is no mapping file. A test then rewrites
// storage, mapping or node state, makes the call, and checks up to four results: the mapping file,
// the hotspare records in the storage state, the journal of storage changes and the log lines of
// the unit.
class HotspareTest : public quelha_test::NodeRootTest {
  protected:
    // The base set-up has to run first, since the steps below work on node(). No mapping is
    // written here, which the first-build tests rely on. The sync directory is needed too: without
    // it the mapping cannot be written, as a later test shows by removing it.
    void SetUp() override {
        NodeRootTest::SetUp();
        node().MakeDir("/tmp/ha");
        node().MakeDir("/var/lib/ha/sync");
        // The local host name "node-a" and the remote one "node-b" become the keys inside the
        // mapping entries, so the expected texts of all tests depend on them. The state has no
        // "binding" field; SetActive adds it where a test needs it.
        node().SetNodeState(Parse(R"({
  "active": true,
  "nodes": {"local": {"hostname": "node-a", "status": 3, "role": 1},
            "remote": {"hostname": "node-b", "status": 3, "role": 2}}
})"));
        WriteStorage("[]");
        // This is the copy of the peer's set that is read first. The other copy, under
        // /var/lib/ha, is absent unless a test writes it.
        node().WriteFile("/tmp/ha/info_hd.remote", kRemoteSet);
    }

    // This node's disks sda (1-1, serial A1) to sdd (1-4, A4) with the platform hotspares given
    // as the JSON text of "hotspares"; compatibility names the storage manager's judgement of
    // sdc.
    void WriteStorage(const std::string& hotspares, const std::string& compatibility = "support") {
        // The slot number, serial, model and size all come from the index. For i = 2 the entry is
        // slot 1-3 with /dev/sdc, serial A3, MODEL-3 and size 3000, the values the reconciliation
        // tests expect in a rewritten hotspare record.
        std::string disks;
        const char* const devices[] = {"sda", "sdb", "sdc", "sdd"};
        for (int i = 0; i < 4; ++i) {
            const std::string n = std::to_string(i + 1);
            // Just the disk with index 2, sdc in slot 1-3, takes the caller's judgement; the other
            // three stay "support". A test of an unsuitable disk therefore has to aim at slot 1-3.
            const std::string judged = i == 2 ? compatibility : "support";
            disks += std::string(i == 0 ? "" : ",\n") + "\"1-" + n + "\": {\"dev\": \"/dev/" +
                     devices[i] + "\", \"serial\": \"A" + n + "\", \"model\": \"MODEL-" + n +
                     "\", \"size\": " + n + "000, \"layout\": 1, \"manager\": {\"serial\": \"A" +
                     n + "\", \"compatibility\": \"" + judged + "\"}}";
        }
        // The hotspares text is spliced in as it stands, so a caller can pass a value of the wrong
        // type, such as 5 or {}, to make the enumeration of hotspares fail while the disks stay
        // readable.
        node().WriteFile("/.platform/storage.json",
                         "{\"disks\": {" + disks +
                             "},\n\"raids\": {\"/dev/md0\": {\"level\": 2, \"status\": 1, "
                             "\"members\": [{\"dev\": \"/dev/sda1\"}]}},\n"
                             "\"system_raids\": {\"root\": \"/dev/md0\"},\n\"hotspares\": " +
                             hotspares + "}");
    }

    void WriteMapping(const std::string& text) { node().WriteFile(kMapping, text); }
    // Compares by value. Tests that must also see the exact bytes, for example to prove that a
    // file was not rewritten, use ReadFile instead.
    Json::Value Mapping() { return Parse(node().ReadFile(kMapping)); }
    Json::Value Hotspares() {
        return Parse(node().ReadFile("/.platform/storage.json"))["hotspares"];
    }
    // This node's disk info set as the storage holds it now.
    void PublishLocalSet() { ASSERT_EQ(0, SetCibHdInfo()); }

    // The log lines of unit "space" only, without their line numbers.
    std::vector<std::string> SpaceLines() {
        // The filter looks for the unit name right after the closing bracket of the level, as in
        // "[HA-NOTICE] space: ...", so lines that other units log during the same call do not
        // disturb the expected lists. The order of logging is kept.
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
        // Reads the journal in order, so an expected list also fixes the sequence of the storage
        // calls. The journal keeps growing until its file is removed, which is why tests that loop
        // over cases delete /.platform/storage.log first.
        std::vector<std::string> changes;
        for (const Json::Value& line : quelha_test::StorageJournal(node())) {
            const std::string call = line["call"].asString();
            // The name part picks out the calls that set a record, delete one or announce a
            // hotspare as unplugged; other journalled calls are left out.
            if (call.find("HotSpare") == std::string::npos) {
                continue;
            }
            // The set and delete calls are shown with their device, while the unplug notice
            // carries a serial instead: "QUELHotSpareDelete /dev/sdb" but
            // "QUELStorageNotifyHotSpareDiskPlugoutByName A4".
            changes.push_back(call + " " +
                              (line.isMember("dev") ? line["dev"] : line["serial"]).asString());
        }
        return changes;
    }

    // Both flags are set together so that no value is left over from an earlier case. They count
    // differently: adding an entry works with either flag, while removing and cleaning need the
    // active one.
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
    // The log is emptied after the preparation, so the list below holds just what the call itself
    // logs.
    node().ClearLog();
    // A hotspare is placed by its serial, which is looked up in the disk sets of both nodes. A3 is
    // found in this node's set at 1-3, B4 and B5 in the peer's at 1-4 and 1-5. Z is in neither, so
    // it is passed over, and the build still succeeds.
    EXPECT_TRUE(Space::HotspareConfUpdater());
    // For 1-5 the serial of node-a is null, because that slot is known from the peer's set alone.
    // The exact text is compared so that this null cannot be confused with a missing key.
    EXPECT_EQ(node().ReadFile(kMapping),
              "{\"1-3\":{\"node-a\":\"A3\",\"node-b\":\"B3\"},"
              "\"1-4\":{\"node-a\":\"A4\",\"node-b\":\"B4\"},"
              "\"1-5\":{\"node-a\":null,\"node-b\":\"B5\"}}\n");
    // The lines follow the order of the configured hotspares. The warning about Z ends the work on
    // that one record: the entries for 1-4 and 1-5 are still added after it.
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
    // The last value is no list at all, yet the result is the same: the existing file is noticed
    // before the hotspares are read.
    for (const char* hotspares : {"[]", R"([{"dev": "/dev/sdc", "serial": "A3"}])", "5"}) {
        WriteStorage(hotspares);
        WriteMapping("{\"1-9\":{}}");
        node().ClearLog();
        EXPECT_TRUE(Space::HotspareConfUpdater()) << hotspares;
        // The text was written without a final newline, while a mapping saved by the code ends in
        // one, so equal bytes mean that the file was not rewritten.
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
    // An empty list of hotspares is a success that creates no file, whereas an unreadable list or
    // an unreadable disk table is a failure. The second log line tells at which step the build
    // stopped.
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
    // The kept copy is brought back with the mv command, so the node's root has to offer that
    // tool. The next test leaves it out to make the same step fail.
    node().LinkHostTool("/bin/mv");
    node().ClearLog();
    EXPECT_TRUE(Space::HotspareConfUpdater());
    EXPECT_EQ(Mapping(), Parse(R"({"1-3": {"node-a": "A3", "node-b": "B3"}})"));
    // The copy was moved, not duplicated: it is gone from /var/lib/ha and now lies in /tmp/ha,
    // where the build reads it.
    EXPECT_FALSE(node().Exists("/var/lib/ha/info_hd.remote"));
    EXPECT_TRUE(node().Exists("/tmp/ha/info_hd.remote"));
    EXPECT_FALSE(node().LogContains("[HA-WARN]"));
}

TEST_F(HotspareTest, FirstBuildWithoutThePeersSetMapsThisNodesSerialsOnly) {
    // Neither copy of the peer's set is there, nor can anything be moved.
    WriteStorage(R"([{"dev": "/dev/sdc", "serial": "A3"}, {"dev": "/dev/sde", "serial": "B5"}])");
    // An empty object counts as having no set, so the build still tries to fetch the kept copy.
    // When that fails it logs two warnings and goes on with this node's set alone.
    node().WriteFile("/tmp/ha/info_hd.remote", "{}");
    node().ClearLog();
    EXPECT_TRUE(Space::HotspareConfUpdater());
    // With no peer set the entry has no key for node-b at all, unlike the null written for a slot
    // that a known set lacks. B5 could be placed only through the peer's set, so it is skipped.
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
    // The mapping lives in this directory, so removing it lets every step before the write succeed
    // and makes the write itself fail.
    node().Remove("/var/lib/ha/sync");
    node().ClearLog();
    EXPECT_FALSE(Space::HotspareConfUpdater());
    std::vector<std::string> lines = SpaceLines();
    // Calling back() on an empty vector is undefined behaviour, so the test has to stop here if
    // nothing was logged.
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "[HA-WARN] space: Failed to update hotsapre info");
    EXPECT_FALSE(node().Exists(kMapping));
}

TEST_F(HotspareTest, FirstBuildWithoutTheLockWritesNothing) {
    WriteStorage(R"([{"dev": "/dev/sdc", "serial": "A3"}])");
    // The handle keeps the lock until the test ends. The lock also shuts out a second request from
    // the same process, which is what lets a single test program play both holders.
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
    // The first build makes this node's set itself; here the test writes it beforehand, so that
    // the serial A3 of slot 1-3 can be looked up.
    PublishLocalSet();
    node().ClearLog();
    // The device leads to slot 1-3, and the slot leads to both serials. The device name plays no
    // part on the peer's side: node-b calls its disk in 1-3 sdg, and B3 is recorded all the same.
    EXPECT_TRUE(Space::AddDiskToHotspare("/dev/sdc"));
    EXPECT_EQ(node().ReadFile(kMapping), "{\"1-3\":{\"node-a\":\"A3\",\"node-b\":\"B3\"}}\n");
    EXPECT_TRUE(LinesAre(SpaceLines(), {"[HA-NOTICE] space: Add hotspare entry({\"node-a\":\"A3\","
                                        "\"node-b\":\"B3\"}) to conf: {\"1-3\":{\"node-a\":"
                                        "\"A3\",\"node-b\":\"B3\"}}"}));

    // The peer's disk changed since: its first serial stays; a second disk joins by its name.
    node().WriteFile("/tmp/ha/info_hd.remote",
                     R"({"1-3": {"HD_SERIAL": "B3-new"}, "1-4": {"HD_SERIAL": "B4"}})");
    EXPECT_TRUE(Space::AddDiskToHotspare("/dev/sdc"));
    // A device may be given with or without the /dev/ prefix.
    EXPECT_TRUE(Space::AddDiskToHotspare("sdd"));
    EXPECT_EQ(Mapping(), Parse(R"({"1-3": {"node-a": "A3", "node-b": "B3"},
                                   "1-4": {"node-a": "A4", "node-b": "B4"}})"));
}

TEST_F(HotspareTest, AddingADiskWhileThePeerIsOfflineLeavesItsSerialForLater) {
    PublishLocalSet();
    // With this status the peer counts as offline. Its set is still on disk with B3 in it, but it
    // is not used, and the entry gets no key for node-b.
    node().SetNodeField("remote", "status", 1);
    EXPECT_TRUE(Space::AddDiskToHotspare("/dev/sdc"));
    EXPECT_EQ(node().ReadFile(kMapping), "{\"1-3\":{\"node-a\":\"A3\"}}\n");
    // The peer's slot is empty: its serial is the empty text, which a later add completes.
    node().SetNodeField("remote", "status", 4);
    node().WriteFile("/tmp/ha/info_hd.remote", R"({"1-4": {"HD_SERIAL": "B4"}})");
    // The peer is reachable now, but its set has no 1-3, so the empty text is stored. The next add
    // shows that an empty text may still be replaced, whereas a serial once recorded stays.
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
    // Doing nothing counts as success here, so a caller cannot tell from the result whether an
    // entry was written. Removing a disk in the same role returns failure instead.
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
    // Wrongly typed data is replaced at the smallest level that is wrong: the whole file, one
    // entry, or one serial. What is well formed around it survives, such as the entry 1-1 or the
    // key "node-c" of another host.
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
        // Each add leaves a mapping behind, so it is removed before the next case; otherwise the
        // cases with no file before would find B3 already recorded.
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
    // No disk is called sdq, so no slot can be found and the add ends before the mapping is
    // touched.
    EXPECT_FALSE(Space::AddDiskToHotspare("sdq"));
    EXPECT_TRUE(LinesAre(SpaceLines(), {"[HA-ERROR] space: Failed to get disk loc sdq"}));
    {
        // The inner block limits how long the lock is held. It must be free again for the last
        // part of the test, which has to get past locking to reach the failing write.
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
    // A directory at the path of the file makes the write fail whatever rights the test runs with,
    // which taking away write permission would not do for root.
    node().MakeDir(kMapping);
    node().ClearLog();
    EXPECT_FALSE(HAHotspareConfAddEntry("/dev/sdc"));
    EXPECT_EQ(SpaceLines().back(), "[HA-WARN] space: Failed to update hotsapre info");
}

TEST_F(HotspareTest, RemovingADiskOnTheActiveNode) {
    // No disk set is published in this test: removing needs only the slot of the device, not the
    // serials.
    WriteMapping(R"({"1-3": {"node-a": "A3", "node-b": "B3"}, "1-4": {"node-a": "A4"}})");
    node().ClearLog();
    EXPECT_TRUE(Space::RemoveDiskFromHotspare("/dev/sdc"));
    // The entry goes as a whole, with the peer's serial too, and the other slots stay as they
    // were.
    EXPECT_EQ(node().ReadFile(kMapping), "{\"1-4\":{\"node-a\":\"A4\"}}\n");
    // A location without an entry still rewrites the file.
    WriteMapping(R"({"1-4": {"node-a": "A4"}})");
    EXPECT_TRUE(Space::RemoveDiskFromHotspare("sdc"));
    // The packed text with a final newline shows that the file was written again, since the test
    // had stored it with spaces and no newline.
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
    // Removing creates the file when there was none, while cleaning, tested further down, leaves
    // it absent.
    EXPECT_EQ(node().ReadFile(kMapping), "{}\n");
}

TEST_F(HotspareTest, RemovingADiskFails) {
    // The spaces and the missing final newline are kept on purpose in the comparison below: a
    // rewrite with unchanged content would still show up as different bytes.
    const std::string before = R"({"1-3": {"node-a": "A3"}})";
    WriteMapping(before);
    struct Case {
        bool active;
        bool binding;
        const char* device;
        const char* line;
    };
    // The second case is the difference from adding: a binding alone does not permit a removal.
    // The third shows that an active node still fails on a device without a known slot.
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
    // No slot is dropped. Each entry is rebuilt with the one key of this node: its serial if that
    // is a text, otherwise null. So 1-4 (no node-a), 1-5 (the number 7) and 1-6 (a number as
    // serial) all end up the same.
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
    // A binding is not enough for cleaning either; the node has to be active.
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
    // Neither the wrong role nor the held lock changed the mapping; the peer's serial B3 is still
    // there.
    EXPECT_EQ(Mapping(), Parse(R"({"1-3": {"node-a": "A3", "node-b": "B3"}})"));
    node().Remove(kMapping);
    node().MakeDir(kMapping);
    node().ClearLog();
    EXPECT_FALSE(Space::CleanRemoteHotspare());
    EXPECT_EQ(SpaceLines().back(), "[HA-ERROR] space: Failed to update hotsapre info");
}

// ---- Reconciliation of this node's hotspares

TEST_F(HotspareTest, APeersHotspareBecomesThisNodesDiskOfTheSlot) {
    struct Case {
        const char* configured;  // the device of the configured record
        std::vector<std::string> changes;
    };
    // B3 is found as the peer's serial in 1-3, where this node has A3 on sdc, so the record has to
    // end on /dev/sdc. The new record is set before the old one is deleted, and the delete is
    // needed only when the device differs.
    const Case cases[] = {
        // The peer names the disk of the slot otherwise: the record is made anew on this node's
        // device and the one naming the peer's serial goes.
        {"/dev/sdg", {"QUELHotSpareConfigSet /dev/sdc", "QUELHotSpareDelete /dev/sdg"}},
        // Both nodes name it alike: the record is replaced in place.
        {"/dev/sdc", {"QUELHotSpareConfigSet /dev/sdc"}},
    };
    for (const Case& c : cases) {
        // Without this, the changes of the first case would still be in the journal when the
        // second is compared.
        node().Remove("/.platform/storage.log");
        // Model "PEER" and size 9 match no local disk, so the comparison below proves that these
        // fields are taken from this node's disk along with the serial.
        WriteStorage(std::string("[{\"dev\": \"") + c.configured +
                     "\", \"model\": \"PEER\", \"serial\": \"B3\", \"size\": 9}]");
        const std::string mapping = "{\"1-3\":{\"node-a\":\"A3\",\"node-b\":\"B3\"}}\n";
        WriteMapping(mapping);
        node().ClearLog();
        EXPECT_TRUE(Space::HAUpdateHotspareConf()) << c.configured;
        EXPECT_EQ(Hotspares(), Parse(R"([{"dev": "/dev/sdc", "model": "MODEL-3", "serial": "A3",
                                          "size": 3000}])"))
            << c.configured;
        EXPECT_EQ(c.changes, HotspareChanges());
        EXPECT_TRUE(LinesAre(SpaceLines(), {"[HA-NOTICE] space: Update hotsapre conf to A3"}));
        EXPECT_EQ(node().ReadFile(kMapping), mapping);
        // Once translated, the record names this node's disk.
        node().ClearLog();
        // This entry point returns an int, 1 for success and 0 for failure. The second run finds
        // A3 as this node's own serial and leaves the record alone, so reconciling can be repeated
        // without further changes.
        EXPECT_EQ(1, HAUpdateHotspareConf());
        EXPECT_TRUE(
            LinesAre(SpaceLines(), {"[HA-NOTICE] space: SN is same with local, skip update"}));
    }
}

TEST_F(HotspareTest, PeersHotsparesOfSwappedDeviceNamesEndOnThisNodesDevices) {
    // The peer calls its disk of 1-3 sdd and that of 1-4 sdc; this node the other way round.
    WriteStorage(R"([{"dev": "/dev/sdd", "serial": "B3"}, {"dev": "/dev/sdc", "serial": "B4"}])");
    WriteMapping(
        R"({"1-3": {"node-a": "A3", "node-b": "B3"}, "1-4": {"node-a": "A4", "node-b": "B4"}})");
    EXPECT_TRUE(Space::HAUpdateHotspareConf());
    EXPECT_EQ(Hotspares(), Parse(R"([{"dev": "/dev/sdc", "model": "MODEL-3", "serial": "A3",
                                      "size": 3000},
                                     {"dev": "/dev/sdd", "model": "MODEL-4", "serial": "A4",
                                      "size": 4000}])"));
    // Setting sdc to A3 overwrites the record of B4, and the old record on sdd is deleted. B4 is
    // still handled afterwards and sets sdd to A4. At that point sdc must not be deleted, although
    // B4 was configured there: it now holds A3, so a fourth call would lose that hotspare.
    EXPECT_EQ(
        (std::vector<std::string>{"QUELHotSpareConfigSet /dev/sdc", "QUELHotSpareDelete /dev/sdd",
                                  "QUELHotSpareConfigSet /dev/sdd"}),
        HotspareChanges());
}

TEST_F(HotspareTest, EachConfiguredHotspareIsJudgedOnItsOwn) {
    // The last argument makes sdc unsuitable. That matters for the final record: B3 leads to slot
    // 1-3, whose local disk is sdc, so it is skipped for compatibility and keeps the peer's
    // serial.
    WriteStorage(R"([{"dev": "/dev/sda", "serial": "A1"}, {"dev": "/dev/sdb", "serial": "B2"},
                     {"dev": "/dev/sde", "serial": "B5"}, {"dev": "/dev/sdd", "serial": "B4"},
                     {"dev": "/dev/sdx", "serial": "Z"}, {"dev": "/dev/sdg", "serial": "B3"}])",
                 "forbidden");
    WriteMapping(R"({"1-1": {"node-a": "A1", "node-b": "B1"},
                     "1-2": {"node-a": "OLD", "node-b": "B2"},
                     "1-3": {"node-a": "A3", "node-b": "B3"},
                     "1-4": {"node-b": "B4"},
                     "1-5": {"node-b": "B5"}})");
    node().ClearLog();
    // Records that cannot be translated do not make the call fail. The six lines below match the
    // six records in order, except that B4 gives two: its entry lacks a serial for node-a, so A4
    // is first taken from the disk in the slot and then used for the record.
    EXPECT_TRUE(Space::HAUpdateHotspareConf());
    EXPECT_TRUE(LinesAre(
        SpaceLines(),
        {
            "[HA-NOTICE] space: SN is same with local, skip update",
            "[HA-WARN] space: Local disk in loc(1-2) not match original hotspare(OLD:A2). remove "
            "it",
            "[HA-WARN] space: No disk in 1-5, giveup update. original [{\"node-b\":\"B5\"}]",
            "[HA-NOTICE] space: We don't record remote hd for hotspare, update to A4 now",
            "[HA-NOTICE] space: Update hotsapre conf to A4",
            "[HA-WARN] space: Hotspare lost, we don't get any mapping: Z",
            "[HA-NOTICE] space: disk isn't compatible, skip update",
        }));
    // Only the record of 1-4 changed, and the mapping learnt this node's serial there.
    EXPECT_EQ(std::vector<std::string>{"QUELHotSpareConfigSet /dev/sdd"}, HotspareChanges());
    // The record keeps its place in the list, index 3, because both nodes call the disk sdd and it
    // is replaced rather than deleted and added.
    EXPECT_EQ(Hotspares()[3], Parse(R"({"dev": "/dev/sdd", "model": "MODEL-4", "serial": "A4",
                                        "size": 4000})"));
    // For 1-2 the recorded serial OLD stays, although the disk there is A2: a serial is filled in
    // where it is missing, not corrected where it differs.
    EXPECT_EQ(Mapping(), Parse(R"({"1-1": {"node-a": "A1", "node-b": "B1"},
                                   "1-2": {"node-a": "OLD", "node-b": "B2"},
                                   "1-3": {"node-a": "A3", "node-b": "B3"},
                                   "1-4": {"node-a": "A4", "node-b": "B4"},
                                   "1-5": {"node-b": "B5"}})"));
}

TEST_F(HotspareTest, ReconcilingWithoutHotsparesReadsNothing) {
    // The cast gives both elements the type const char*; a plain nullptr next to a string literal
    // would leave the element type of the list undeducible.
    for (const char* mapping : {static_cast<const char*>(nullptr), "garbage"}) {
        node().Remove(kMapping);
        if (mapping != nullptr) {
            WriteMapping(mapping);
        }
        node().ClearLog();
        EXPECT_TRUE(Space::HAUpdateHotspareConf());
        EXPECT_TRUE(LinesAre(SpaceLines(), {"[HA-NOTICE] space: No hotspare exist, skip update."}));
        // With nothing to reconcile, an absent mapping is not built and an unreadable one is
        // neither repaired nor reported.
        EXPECT_EQ(mapping != nullptr, node().Exists(kMapping));
        EXPECT_FALSE(node().Exists("/tmp/ha/info_hd.local"));
    }
    WriteStorage("{}");
    node().ClearLog();
    // An object in place of the list is an error, not an empty list, and gives 0.
    EXPECT_EQ(0, HAUpdateHotspareConf());
    EXPECT_TRUE(LinesAre(SpaceLines(), {"[HA-ERROR] space: Failed to enum hotspare"}));
}

TEST_F(HotspareTest, ReconcilingWithoutAMappingBuildsItFirst) {
    WriteStorage(R"([{"dev": "/dev/sdg", "serial": "B3"}])");
    node().ClearLog();
    EXPECT_TRUE(Space::HAUpdateHotspareConf());
    EXPECT_EQ(Mapping(), Parse(R"({"1-3": {"node-a": "A3", "node-b": "B3"}})"));
    EXPECT_EQ(Hotspares()[0]["serial"].asString(), "A3");
    const std::vector<std::string> lines = SpaceLines();
    // The lines are read by index below, so a different count has to end the test at once. The
    // first two come from the build: its start and the entry added for 1-3.
    ASSERT_EQ(5u, lines.size());
    EXPECT_EQ(lines[2], "[HA-NOTICE] space: HotspareConfUpdater finished");
    // The rebuild is logged at error level even when it works, because hotspares without a mapping
    // are unexpected at this point.
    EXPECT_EQ(lines[3], "[HA-ERROR] space: Hotspare exist but no ha-hotspare-conf. regen: OK");
    EXPECT_EQ(lines[4], "[HA-NOTICE] space: Update hotsapre conf to A3");

    // A first build that fails ends the reconciliation.
    node().Remove(kMapping);
    // The hotspares stay readable and the disk table does not. The reconciliation therefore gets
    // as far as the first build, which fails when it makes this node's disk set.
    node().WriteFile("/.platform/storage.json",
                     R"({"disks": 5, "hotspares": [{"dev": "/dev/sdg", "serial": "B3"}]})");
    node().ClearLog();
    EXPECT_FALSE(Space::HAUpdateHotspareConf());
    EXPECT_EQ(SpaceLines().back(),
              "[HA-ERROR] space: Hotspare exist but no ha-hotspare-conf. regen: Failed");
    // So does a disk info set that cannot be rebuilt.
    WriteMapping("{}");
    node().ClearLog();
    EXPECT_FALSE(Space::HAUpdateHotspareConf());
    EXPECT_TRUE(LinesAre(SpaceLines(), {"[HA-ERROR] space: Failed to set cib hd info"}));
}

TEST_F(HotspareTest, ReconcilingCannotRecordThisNodesSerialWithoutTheLock) {
    WriteStorage(R"([{"dev": "/dev/sdd", "serial": "B4"}])");
    // The entry has no serial for node-a, so the reconciliation has to write A4 into the mapping,
    // and that write is the step that needs the lock.
    WriteMapping(R"({"1-4": {"node-b": "B4"}})");
    {
        const QUEL::HA::Lib::Util::ResourceLockHandle held =
            QUEL::HA::Lib::Util::lockResource(HA_LOCK_HOTSPARE, 0);
        ASSERT_TRUE(held);
        node().ClearLog();
        EXPECT_FALSE(Space::HAUpdateHotspareConf());
        EXPECT_EQ(SpaceLines().back(), "[HA-ERROR] space: Failed to lock hotspare conf");
    }
    EXPECT_EQ(Mapping(), Parse(R"({"1-4": {"node-b": "B4"}})"));
    // The record was moved to this node's disk all the same, and the mapping, which names
    // neither serial of the record now, no longer leads to it: the failure was reported.
    EXPECT_EQ(Hotspares()[0]["serial"].asString(), "A4");
    node().ClearLog();
    EXPECT_TRUE(Space::HAUpdateHotspareConf());
    EXPECT_TRUE(
        LinesAre(SpaceLines(), {"[HA-WARN] space: Hotspare lost, we don't get any mapping: A4"}));
    EXPECT_EQ(Mapping(), Parse(R"({"1-4": {"node-b": "B4"}})"));
}

TEST_F(HotspareTest, ReconcilingAMappingThatIsNoObjectFindsNoEntry) {
    WriteStorage(R"([{"dev": "/dev/sdg", "serial": "B3"}])");
    // The wrong type sits at a different level in each text: an array as the file, null as the
    // file, an array as the entry, a number as the serial. B3 is not found in any of them, which
    // is a warning and not a failure.
    for (const char* mapping :
         {"[{\"node-b\": \"B3\"}]", "null", "{\"1-3\": [\"B3\"]}", "{\"1-3\": {\"node-b\": 3}}"}) {
        WriteMapping(mapping);
        node().ClearLog();
        EXPECT_TRUE(Space::HAUpdateHotspareConf()) << mapping;
        EXPECT_TRUE(LinesAre(SpaceLines(),
                             {"[HA-WARN] space: Hotspare lost, we don't get any mapping: B3"}))
            << mapping;
        // Reconciling leaves such a file untouched, whereas adding a disk would replace it with a
        // new mapping.
        EXPECT_EQ(node().ReadFile(kMapping), mapping);
    }
    EXPECT_EQ(Hotspares()[0]["serial"].asString(), "B3");
}

TEST_F(HotspareTest, WithoutThisNodesHostNameNoEntryIsWritten) {
    PublishLocalSet();
    WriteStorage(R"([{"dev": "/dev/sdd", "serial": "B4"}])");
    const std::string before = R"({"1-4": {"node-b": "B4"}})";
    WriteMapping(before);
    // A null value stands for an unknown host name. The name is the key under which this node's
    // serials are stored, so without it no entry could be written or matched.
    node().SetNodeField("local", "hostname", Json::Value());
    EXPECT_FALSE(Space::AddDiskToHotspare("/dev/sdd"));
    EXPECT_FALSE(Space::CleanRemoteHotspare());
    EXPECT_FALSE(Space::HAUpdateHotspareConf());
    EXPECT_EQ(node().ReadFile(kMapping), before);
    // The hotspare record is unchanged as well. The missing name stops the call before the storage
    // is touched, unlike a failed lock, which is noticed after the record has moved.
    EXPECT_EQ(Hotspares()[0]["serial"].asString(), "B4");
    node().Remove(kMapping);
    EXPECT_FALSE(Space::HotspareConfUpdater());
    EXPECT_FALSE(node().Exists(kMapping));
}

// ---- Pruning the mapping

TEST_F(HotspareTest, TheHookPrunesTheMappingToThisNodesHotspares) {
    // A4's disk now sits in 1-2; A1 has no entry yet.
    WriteStorage(R"([{"dev": "/dev/sdc", "serial": "A3"}, {"dev": "/dev/sdb", "serial": "A4"},
                     {"dev": "/dev/sda", "serial": "A1"}])");
    // Entries 1-1 and 1-2 have no usable serial for node-a. 1-3 matches its disk. 1-4 names A4,
    // which now sits in 1-2. 1-5 names A3 again, which the entry of 1-3 has already claimed. So
    // 1-3 is the one entry that stays.
    WriteMapping(R"({"1-1": {"node-a": ""}, "1-2": {"node-b": "B2"},
                     "1-3": {"node-a": "A3", "node-b": "B3"},
                     "1-4": {"node-a": "A4", "node-b": "B4"}, "1-5": {"node-a": "A3"}})");
    node().ClearLog();
    EXPECT_TRUE(Space::UpdateHotspareConfHook());
    // Entries are checked in slot order; then a hotspare that no entry claimed, here A1, is added
    // back. The add prints 1-2, 1-4 and 1-5 as still present because it works on the file before
    // the pruned mapping replaces it. The final text must therefore contain both the pruning and
    // the new entry 1-1.
    EXPECT_TRUE(LinesAre(
        SpaceLines(),
        {
            "[HA-NOTICE] space: Remove record: {\"node-a\":\"\"}, ",
            "[HA-NOTICE] space: Remove record: {\"node-b\":\"B2\"}, ",
            "[HA-WARN] space: Disk location is difference from original: 1-2 A4. Remove it",
            "[HA-NOTICE] space: Remove record: {\"node-a\":\"A3\"}, A3",
            "[HA-NOTICE] space: Add hotspare entry({\"node-a\":\"A1\",\"node-b\":\"B1\"}) to "
            "conf: {\"1-1\":{\"node-a\":\"A1\",\"node-b\":\"B1\"},\"1-2\":{\"node-b\":\"B2\"},"
            "\"1-3\":{\"node-a\":\"A3\",\"node-b\":\"B3\"},\"1-4\":{\"node-a\":\"A4\","
            "\"node-b\":\"B4\"},\"1-5\":{\"node-a\":\"A3\"}}",
            "[HA-WARN] space: Not in the record: A1(/dev/sda), add it back Success",
        }));
    EXPECT_EQ(node().ReadFile(kMapping),
              "{\"1-1\":{\"node-a\":\"A1\",\"node-b\":\"B1\"},"
              "\"1-3\":{\"node-a\":\"A3\",\"node-b\":\"B3\"}}\n");
    // The moved disk was withdrawn and not added back.
    EXPECT_EQ((std::vector<std::string>{"QUELHotSpareDelete /dev/sdb",
                                        "QUELStorageNotifyHotSpareDiskPlugoutByName A4"}),
              HotspareChanges());
    // Just the moved disk loses its record. A1, which merely lacked an entry, keeps its own.
    EXPECT_EQ(Hotspares(), Parse(R"([{"dev": "/dev/sdc", "serial": "A3"},
                                     {"dev": "/dev/sda", "serial": "A1"}])"));
}

TEST_F(HotspareTest, TheHookUsesTheLaterOfTwoRecordsOfOneSerial) {
    struct Case {
        const char* hotspares;
        std::vector<std::string> changes;
        const char* after;
    };
    // Hotspares are looked up by serial, so of two records with serial A3 the later one decides
    // the slot. If that is sdc, the slot is 1-3 and the entry holds. If it is sdd, the slot is
    // 1-4, which contradicts the entry: the entry is dropped and sdd is withdrawn.
    const Case cases[] = {
        {R"([{"dev": "/dev/sdd", "serial": "A3"}, {"dev": "/dev/sdc", "serial": "A3"}])",
         {},
         "{\"1-3\":{\"node-a\":\"A3\"}}\n"},
        {R"([{"dev": "/dev/sdc", "serial": "A3"}, {"dev": "/dev/sdd", "serial": "A3"}])",
         {"QUELHotSpareDelete /dev/sdd", "QUELStorageNotifyHotSpareDiskPlugoutByName A3"},
         "{}\n"},
    };
    for (const Case& c : cases) {
        node().Remove("/.platform/storage.log");
        WriteStorage(c.hotspares);
        WriteMapping(R"({"1-3": {"node-a": "A3"}})");
        EXPECT_TRUE(Space::UpdateHotspareConfHook()) << c.hotspares;
        EXPECT_EQ(c.changes, HotspareChanges()) << c.hotspares;
        EXPECT_EQ(node().ReadFile(kMapping), c.after) << c.hotspares;
    }
}

TEST_F(HotspareTest, TheHookKeepsAnEntryWhoseDiskCannotBeLocated) {
    WriteStorage(R"([{"dev": "/dev/sdq", "serial": "A9"}, {"dev": "/dev/sdr", "serial": "A8"}])");
    WriteMapping(R"({"1-9": {"node-a": "A9"}})");
    node().ClearLog();
    // An unknown slot is not taken as a changed slot, so the entry of A9 stays and its hotspare is
    // not withdrawn. A8 has no entry and cannot get one without a slot, but the failed attempt
    // does not make the hook fail.
    EXPECT_TRUE(Space::UpdateHotspareConfHook());
    EXPECT_TRUE(LinesAre(SpaceLines(), {
                                           "[HA-ERROR] space: Failed to get disk loc /dev/sdq",
                                           "[HA-ERROR] space: Failed to get disk loc /dev/sdr",
                                           "[HA-WARN] space: Not in the record: A8(/dev/sdr), "
                                           "add it back Failed",
                                       }));
    EXPECT_EQ(node().ReadFile(kMapping), "{\"1-9\":{\"node-a\":\"A9\"}}\n");
    // Without hotspares and without a file, the mapping is empty.
    WriteStorage("[]");
    node().Remove(kMapping);
    EXPECT_TRUE(Space::UpdateHotspareConfHook());
    // The hook writes an empty mapping even where no file existed, while a first build without
    // hotspares creates none.
    EXPECT_EQ(node().ReadFile(kMapping), "{}\n");
}

TEST_F(HotspareTest, TheHookFails) {
    const std::string before = R"({"1-3": {"node-a": "A3"}, "1-4": {"node-a": "A4"}})";
    struct Case {
        const char* storage;  // the whole storage state (nullptr: sdc as the one hotspare)
        const char* line;
    };
    // The lock is held in all three cases, yet the first two report another error: hotspares and
    // disk set are read before the lock is requested. The second case also shows that the hook
    // makes the disk set even with no hotspares configured.
    const Case cases[] = {
        {R"({"hotspares": 5})", "[HA-ERROR] space: Failed to enum hotspare"},
        {R"({"disks": 5, "hotspares": []})", "[HA-ERROR] space: Failed to set cib hd info"},
        {nullptr, "[HA-ERROR] space: Failed to lock hotspare conf"},
    };
    for (const Case& c : cases) {
        if (c.storage != nullptr) {
            node().WriteFile("/.platform/storage.json", c.storage);
        } else {
            WriteStorage(R"([{"dev": "/dev/sdc", "serial": "A3"}])");
        }
        WriteMapping(before);
        node().ClearLog();
        {
            const QUEL::HA::Lib::Util::ResourceLockHandle held =
                QUEL::HA::Lib::Util::lockResource(HA_LOCK_HOTSPARE, 0);
            ASSERT_TRUE(held);
            EXPECT_FALSE(Space::UpdateHotspareConfHook()) << c.line;
        }
        EXPECT_EQ(SpaceLines().back(), c.line);
        // Whichever step fails, the mapping keeps its old bytes, including the entry 1-4 that a
        // successful run would have pruned.
        EXPECT_EQ(node().ReadFile(kMapping), before);
    }
    // Without this node's host name every entry would look foreign: nothing is pruned.
    WriteStorage(R"([{"dev": "/dev/sdc", "serial": "A3"}])");
    node().SetNodeField("local", "hostname", Json::Value());
    EXPECT_FALSE(Space::UpdateHotspareConfHook());
    EXPECT_EQ(node().ReadFile(kMapping), before);
    // A mapping that cannot be written.
    node().SetNodeField("local", "hostname", "node-a");
    node().Remove(kMapping);
    // As in the tests above, a directory in the place of the file lets the hook run through to the
    // final write and fail there.
    node().MakeDir(kMapping);
    node().ClearLog();
    EXPECT_FALSE(Space::UpdateHotspareConfHook());
    EXPECT_EQ(SpaceLines().back(), "[HA-WARN] space: Failed to update hotsapre info");
}

}  // namespace
