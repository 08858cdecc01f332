// SSD caches of the replicated spaces (unit "ha_flashcache"): the SSD space of a space, the check
// of a cache's device (exact matches), every local state of a space's cache, the removal of an
// SSD space with what hangs on it, and the re-creation of caches from their configuration.
#include <gtest/gtest.h>

#include <string.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <json/json.h>

#include <quelha/ha_flashcache.h>
#include <quelha/ha_flashcache_repair.h>
#include <quelplatform/qlibc.h>
#include <quelplatform/storage.h>

#include "log_support.h"
#include "node_root.h"
#include "records_support.h"
#include "storage_journal.h"

namespace {

using quelha_test::LogIs;

// Storage lives in two places here: state_ is the test's own JSON copy, and
// /.platform/storage.json is what the calls under test work on. A change to state_ has no effect
// until Write, and what a call changes in the file doesn't come back into state_.
class FlashcacheTest : public quelha_test::NodeRootTest {
  protected:
    // Fills state_ but writes no file, so a test has to call Write itself before the first call
    // that reads storage.
    void SetUp() override {
        NodeRootTest::SetUp();
        Reset();
    }
    // The storage of a node whose volume has a healthy SSD cache on the SSD space /dev/md3.
    void Reset() {
        // Starting from an empty object drops the edits of an earlier table row, so the append
        // below leaves exactly one cache record, the one Cache returns.
        state_ = Json::Value(Json::objectValue);
        state_["raids"]["/dev/md3"]["status"] = QUEL_RAID_STATUS_NORMAL;
        Json::Value& volume = state_["spaces"]["/dev/vg1/volume_1"];
        volume["type"] = 1;
        // The volume and the cache record are tied by equal reference_path and equal UUID. Several
        // tests break just one of these ties, so the two blocks must keep the same values.
        volume["reference_path"] = "/dev/vg1/volume_1";
        volume["uuid"] = "5e4b3a2f";
        state_["spaces"]["/dev/md3"]["type"] = 8;
        state_["spaces"]["/dev/md3"]["raids"].append("/dev/md3");
        Json::Value cache;
        cache["ssd_space_path"] = "/dev/md3";
        cache["space_path"] = "/dev/vg1/volume_1";
        cache["space_uuid"] = "5e4b3a2f";
        cache["reference_path"] = "/dev/vg1/volume_1";
        // This is just a name in the record. The device itself exists after MakeCacheDevice has
        // succeeded, and without it the device check fails.
        cache["cache_dev"] = "/dev/mapper/cachedev_1";
        cache["cache_mode"] = 2;
        state_["flashcaches"].append(cache);
    }
    // The reference points into state_, so take it again after Reset, which replaces the whole
    // document.
    Json::Value& Cache() { return state_["flashcaches"][0]; }
    void Write() {
        Json::StreamWriterBuilder builder;
        node().WriteFile("/.platform/storage.json", Json::writeString(builder, state_));
    }
    // The cache device as a block device of the node (a node of the DRBD major, which this host
    // has no driver for, so nothing can be opened through it).
    bool MakeCacheDevice() {
        // mknod of a block device needs root. Callers take false as "no device" and either skip or
        // expect the matching failure.
        if (geteuid() != 0) {
            return false;
        }
        node().MakeDir("/dev/mapper");
        // mknod fails when the path already exists, so a second call on the same node would return
        // false. Tests call this once and keep the result.
        return mknod(node().Path("/dev/mapper/cachedev_1").c_str(), S_IFBLK | 0600,
                     makedev(147, 99)) == 0;
    }
    // The lookup returns the number of records, and exactly one must match. The caller owns the
    // record and frees it with QUELSpaceInfoFree.
    SPACE_INFO* Volume() {
        SPACE_INFO* space = nullptr;
        EXPECT_EQ(1, QUELSpaceInfoGet("/dev/vg1/volume_1", &space));
        return space;
    }
    // For tests that need nothing but the state. Both outputs start out null, because a filled one
    // is refused as an invalid argument, and both are released here.
    int State(SPACE_INFO* space) {
        SPACE_INFO* ssd = nullptr;
        FLASHCACHE_CONFIG* config = nullptr;
        const int state = HAGetLocalFlashcacheStatus(space, &ssd, &config);
        QUELSpaceInfoFree(ssd);
        QUELFlashCacheConfigFree(config);
        return state;
    }

    Json::Value state_;
};

TEST_F(FlashcacheTest, TheSsdSpaceOfASpace) {
    Write();
    SPACE_INFO* ssd = nullptr;
    ASSERT_EQ(0, HAGetSSDSpace("/dev/vg1/volume_1", &ssd));
    ASSERT_NE(nullptr, ssd);
    EXPECT_STREQ("/dev/md3", ssd->szPath);
    // An output that holds a record already is refused with the platform's invalid argument.
    QLIBCErrSetEx(QLIBC_ERR_NONE, nullptr, 0);
    // Keeping the old pointer lets the test show that the refused call neither replaces nor clears
    // the record the caller still owns.
    SPACE_INFO* const held = ssd;
    EXPECT_EQ(-1, HAGetSSDSpace("/dev/vg1/volume_1", &ssd));
    EXPECT_EQ(held, ssd);
    EXPECT_EQ(QLIBC_ERR_INVALID, QLIBCErrGet());
    EXPECT_STREQ("ha_flashcache", QLIBCErrorGetFile());
    QUELSpaceInfoFree(ssd);
    // Without this reset the next call would be refused for its filled output, and the null space
    // path would go untested.
    ssd = nullptr;
    EXPECT_EQ(-1, HAGetSSDSpace(nullptr, &ssd));
    EXPECT_EQ(-1, HAGetSSDSpace("/dev/vg1/volume_1", nullptr));
    // Covers the whole test so far: the successful lookup and the three refused calls leave no log
    // line, so the platform error is the caller's one hint.
    EXPECT_TRUE(LogIs(node(), {}));

    // A space that cannot carry a cache: no log line.
    state_["spaces"]["/dev/vg1/volume_1"]["cache_capable"] = false;
    Write();
    // The return value is the same -1 as for a missing SSD space further down. The log tells the
    // two apart: silence here, an ERROR line there.
    EXPECT_EQ(-1, HAGetSSDSpace("/dev/vg1/volume_1", &ssd));
    EXPECT_TRUE(LogIs(node(), {}));
    // The SSD space is not there.
    state_["spaces"]["/dev/vg1/volume_1"]["cache_capable"] = true;
    state_["spaces"].removeMember("/dev/md3");
    Write();
    EXPECT_EQ(-1, HAGetSSDSpace("/dev/vg1/volume_1", &ssd));
    EXPECT_EQ(nullptr, ssd);
    EXPECT_TRUE(LogIs(node(), {"[HA-ERROR] ha_flashcache: Failed to get SSD Space by space path "
                               "[/dev/vg1/volume_1]"}));
}

TEST_F(FlashcacheTest, TheDeviceCheckMatchesWholeValuesOnly) {
    // Made once, before the loop, because the node can't be created twice. The result also decides
    // what the unchanged record in the first row should give.
    const bool device = MakeCacheDevice();
    struct Case {
        const char* member;  // of the configuration, changed to value
        const char* value;
        const char* ssdPath;
        const char* line;  // the ERROR line, none when the check passes
    };
    // The wrong values are near misses in both directions: "5e4b" is a prefix of the UUID and
    // "5e4b3a2f00" extends it, and likewise /dev/md and /dev/md30 around /dev/md3. A comparison
    // limited to the length of one side would let one of each pair pass. The mismatch rows expect
    // the same line with and without the device, so the test also holds without root.
    const Case cases[] = {
        {nullptr, nullptr, "/dev/md3", device ? nullptr : "Flashcache dev not exist"},
        {"space_uuid", "5e4b3a2f00", "/dev/md3", "Space UUID [5e4b3a2f] [5e4b3a2f00] do not match"},
        {"space_uuid", "5e4b", "/dev/md3", "Space UUID [5e4b3a2f] [5e4b] do not match"},
        {nullptr, nullptr, "/dev/md", "Raid [/dev/md] [/dev/md3] do not match"},
        {"ssd_space_path", "/dev/md30", "/dev/md3", "Raid [/dev/md3] [/dev/md30] do not match"},
        {"cache_dev", "", "/dev/md3", "Can't find fcache dev path [/dev/vg1/volume_1]"},
        {"cache_dev", "/dev/mapper/cachedev_9", "/dev/md3",
         "Flashcache dev not exist [/dev/vg1/volume_1] [/dev/mapper/cachedev_9]"},
        {"space_path", "/dev/vg1/volume_9", "/dev/md3", "Failed to get space [/dev/vg1/volume_9]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.member != nullptr ? c.member : "-") + " " + c.ssdPath);
        Reset();
        if (c.member != nullptr) {
            // The member is changed in the record alone; the volume and the SSD space keep their
            // values, so each row has one cause of failure.
            Cache()[c.member] = c.value;
        }
        Write();
        FLASHCACHE_CONFIG* config = nullptr;
        // With the ALL kind there is no key to give. The count of 1 confirms that config is the
        // single record Reset made.
        ASSERT_EQ(1, QUELFlashCacheConfigGet(QUEL_FCACHE_CONFIG_ALL, nullptr, &config));
        // Cleared after the lookup, so the lines checked below come from the device check alone.
        node().ClearLog();
        // Without a space record the configured space is looked up.
        EXPECT_EQ(c.line == nullptr ? 0 : -1, HACheckFCacheDev(config, nullptr, c.ssdPath, 1));
        if (c.line != nullptr) {
            // Prefix and message are looked for separately because some rows give just the start
            // of a message, such as "Flashcache dev not exist" without the paths after it.
            EXPECT_TRUE(node().LogContains(std::string("[HA-ERROR] ha_flashcache:")));
            EXPECT_TRUE(node().LogContains(c.line)) << node().ReadFile("/.platform/ha.log");
        }
        // Quiet without the flag.
        node().ClearLog();
        // The result was checked above; this second run with flag 0 is about the log, which must
        // stay empty even for the failing rows.
        HACheckFCacheDev(config, nullptr, c.ssdPath, 0);
        EXPECT_TRUE(LogIs(node(), {}));
        QUELFlashCacheConfigFree(config);
    }
    node().ClearLog();
    EXPECT_EQ(-1, HACheckFCacheDev(nullptr, nullptr, "/dev/md3", 1));
    EXPECT_TRUE(LogIs(node(), {"[HA-ERROR] ha_flashcache: error parameter"}));
}

TEST_F(FlashcacheTest, LocalStatesOfASpacesCache) {
    // The device check comes before the array is looked at. Without the device the rows below
    // would not get as far as the array's status.
    if (!MakeCacheDevice()) {
        GTEST_SKIP() << "the cache device needs a block device node (root)";
    }
    struct Case {
        unsigned status;
        unsigned build;
        int state;
    };
    // The rows fix the precedence. A crashed array stays crashed even with the degraded bit set
    // and a build running (row three). For a merely degraded array the build status decides: 1
    // gives rebuilding, 0 gives degraded. A status with no bit set counts as healthy.
    const Case cases[] = {
        {QUEL_RAID_STATUS_NORMAL, 0, HA_FCACHE_STATUS_HEALTHY},
        {QUEL_RAID_STATUS_CRASHED, 0, HA_FCACHE_STATUS_CRASHED},
        {QUEL_RAID_STATUS_CRASHED | QUEL_RAID_STATUS_DEGRADED, 1, HA_FCACHE_STATUS_CRASHED},
        {QUEL_RAID_STATUS_DEGRADED, 1, HA_FCACHE_STATUS_REBUILDING},
        {QUEL_RAID_STATUS_DEGRADED, 0, HA_FCACHE_STATUS_DEGRADED},
        {0, 0, HA_FCACHE_STATUS_HEALTHY},
    };
    for (const Case& c : cases) {
        // Both fields are overwritten in each round, so the rows don't influence one another and
        // no Reset is needed.
        state_["raids"]["/dev/md3"]["status"] = c.status;
        state_["raids"]["/dev/md3"]["build_status"] = c.build;
        Write();
        SPACE_INFO* space = Volume();
        // Declared inside the loop so that both outputs are null again for each call; pointers
        // left from the round before would make it an invalid argument.
        SPACE_INFO* ssd = nullptr;
        FLASHCACHE_CONFIG* config = nullptr;
        EXPECT_EQ(c.state, HAGetLocalFlashcacheStatus(space, &ssd, &config)) << c.status;
        // The outputs are the caller's.
        ASSERT_NE(nullptr, ssd);
        EXPECT_STREQ("/dev/md3", ssd->szPath);
        ASSERT_NE(nullptr, config);
        // 2 is the cache_mode from Reset, which shows that the returned configuration was filled
        // from the stored record.
        EXPECT_EQ(2, config->cacheMode);
        QUELSpaceInfoFree(ssd);
        QUELFlashCacheConfigFree(config);
        QUELSpaceInfoFree(space);
    }
    // Crashed and degraded arrays are reported through the state alone; none of the rows writes a
    // log line.
    EXPECT_TRUE(LogIs(node(), {}));
}

TEST_F(FlashcacheTest, StatesBeforeTheArrayIsLookedAt) {
    // No configuration for the space's reference path.
    state_["spaces"]["/dev/vg1/volume_1"]["reference_path"] = "/dev/vg1/volume_1x";
    Write();
    // The record's space_path still names this volume, so the NONE below shows that the
    // configuration is looked up by reference path. The changed path is the stored one plus an
    // "x", so a prefix match would wrongly find it.
    SPACE_INFO* space = Volume();
    EXPECT_EQ(HA_FCACHE_STATUS_NONE, State(space));
    QUELSpaceInfoFree(space);
    // A configuration without a reference path is none either.
    Reset();
    state_["spaces"]["/dev/vg1/volume_1"]["reference_path"] = "";
    Cache()["reference_path"] = "";
    Write();
    space = Volume();
    EXPECT_EQ(HA_FCACHE_STATUS_NONE, State(space));
    QUELSpaceInfoFree(space);
    EXPECT_TRUE(LogIs(node(), {}));

    // The SSD space has no array; it is not there.
    Reset();
    state_["spaces"]["/dev/md3"].removeMember("raids");
    Write();
    space = Volume();
    EXPECT_EQ(HA_FCACHE_STATUS_NO_SSD, State(space));
    // Goes one step further than the missing array: the whole SSD space disappears, with the same
    // state as result. The volume record in space is kept, since the SSD space is read from
    // storage again.
    state_["spaces"].removeMember("/dev/md3");
    Write();
    EXPECT_EQ(HA_FCACHE_STATUS_NO_SSD, State(space));
    // The device check fails.
    Reset();
    Cache()["space_uuid"] = "0000";
    Write();
    node().ClearLog();
    // space still carries UUID 5e4b3a2f from the earlier read, so it disagrees with the 0000 in
    // the file. No cache device was made in this test, yet the log holds just the UUID line: the
    // check stops at the first mismatch, before it looks for the device.
    EXPECT_EQ(HA_FCACHE_STATUS_DEV_FAILED, State(space));
    EXPECT_TRUE(LogIs(node(), {"[HA-ERROR] ha_flashcache: Space UUID [5e4b3a2f] [0000] do not "
                               "match"}));

    // Bad arguments: no space, a missing output, an output that is not empty.
    node().ClearLog();
    SPACE_INFO* ssd = nullptr;
    FLASHCACHE_CONFIG* config = nullptr;
    EXPECT_EQ(HA_FCACHE_STATUS_INVALID, HAGetLocalFlashcacheStatus(nullptr, &ssd, &config));
    EXPECT_EQ(HA_FCACHE_STATUS_INVALID, HAGetLocalFlashcacheStatus(space, nullptr, &config));
    EXPECT_EQ(HA_FCACHE_STATUS_INVALID, HAGetLocalFlashcacheStatus(space, &ssd, nullptr));
    // ssd is an alias here, not a second record. The refused call must leave it alone, and the
    // record is freed once, through space.
    ssd = space;
    EXPECT_EQ(HA_FCACHE_STATUS_INVALID, HAGetLocalFlashcacheStatus(space, &ssd, &config));
    EXPECT_TRUE(LogIs(node(), {"[HA-ERROR] ha_flashcache: Invalid argument",
                               "[HA-ERROR] ha_flashcache: Invalid argument",
                               "[HA-ERROR] ha_flashcache: Invalid argument",
                               "[HA-ERROR] ha_flashcache: Invalid argument"}));
    QUELSpaceInfoFree(space);
}

}  // namespace

namespace {

using quelha_test::StorageCalls;

TEST_F(FlashcacheTest, RemovalOfAnSsdSpaceWithWhatHangsOnIt) {
    // calls is the exact list of storage calls in order, while log holds the beginnings of the
    // expected lines.
    struct Case {
        const char* name;
        std::function<void(Json::Value&)> change;
        int result;
        std::vector<std::string> calls;
        std::vector<std::string> log;
    };
    // The rows walk down the fallbacks of the removal. With a cache layer on a known space the
    // layer is deleted; if that doesn't work, the configuration and then the SSD space are deleted
    // by themselves. A step with nothing to work on is left out of the calls, as the shorter lists
    // show.
    const Case cases[] = {
        // Both deletions succeed: the layer's deletion takes the configuration and the SSD space.
        {"a cache in place",
         [](Json::Value& s) { s["spaces"]["/dev/vg1/volume_1"]["cache_info"] = "c1"; },
         0,
         {"QLIBSpaceCacheInfoDelete /dev/vg1/volume_1", "QUELVSpaceDelete /dev/vg1/volume_1"},
         {"[HA-NOTICE] ha_flashcache: Delete flashcache layer on /dev/vg1/volume_1"}},
        // The cache information is gone already: the layer's deletion took the SSD space, the
        // configuration and the SSD space are deleted by name all the same, and the SSD space is
        // not there any more.
        {"no cache information",
         [](Json::Value&) {},
         -1,
         {"QUELVSpaceDelete /dev/vg1/volume_1", "QUELFlashCacheConfigDelete"},
         {"[HA-NOTICE] ha_flashcache: Delete flashcache layer on /dev/vg1/volume_1",
          "[HA-ERROR] ha_flashcache: Failed to delete cache info on [/dev/vg1/volume_1]",
          "[HA-ERROR] ha_flashcache: Failed to delete SSD cache space /dev/md3[0x2000 "}},
        {"a configuration whose space is gone",
         [](Json::Value& s) { s["flashcaches"][0]["space_path"] = "/dev/vg1/volume_9"; },
         0,
         {"QUELFlashCacheConfigDelete", "QUELSpaceSSDCacheDelete /dev/md3"},
         {}},
        {"no configuration",
         [](Json::Value& s) { s.removeMember("flashcaches"); },
         0,
         {"QUELSpaceSSDCacheDelete /dev/md3"},
         {}},
        {"a configuration that names no space",
         [](Json::Value& s) { s["flashcaches"][0].removeMember("space_path"); },
         0,
         {"QUELSpaceSSDCacheDelete /dev/md3"},
         {}},
        {"no SSD space",
         [](Json::Value& s) {
             // Removing the configuration too leaves the deletion of the SSD space as the one
             // step, so the -1 and the single ERROR line come from there.
             s.removeMember("flashcaches");
             s["spaces"].removeMember("/dev/md3");
         },
         -1,
         {},
         {"[HA-ERROR] ha_flashcache: Failed to delete SSD cache space /dev/md3[0x2000 "}},
    };
    for (const Case& c : cases) {
        Reset();
        c.change(state_);
        Write();
        // Each row compares the full list of calls, and Reset touches state_ alone, so calls
        // journaled by the row before have to be removed here.
        node().Remove("/.platform/storage.log");
        node().ClearLog();
        EXPECT_EQ(c.result, HARemoveSSDSpace("/dev/md3")) << c.name;
        EXPECT_EQ(c.calls, StorageCalls(node())) << c.name;
        const std::vector<std::string> lines = node().LogLines();
        // Guards the indexing below. Lines beyond those in the row are accepted, so a row with an
        // empty log list makes no statement about the log.
        ASSERT_GE(lines.size(), c.log.size()) << c.name;
        for (size_t i = 0; i < c.log.size(); ++i) {
            // Position 0 means the line starts with the expected text. The table stops at "[0x2000
            // " because what follows is a source position, which would tie the test to the layout
            // of the code.
            EXPECT_EQ(0u, quelha_test::WithoutLineNumber(lines[i]).find(c.log[i]))
                << c.name << ": " << lines[i];
        }
        SPACE_INFO* ssd = nullptr;
        // Holds for the failing rows as well: whatever the return value, no SSD space is left
        // behind.
        EXPECT_EQ(0, QUELSpaceInfoGet("/dev/md3", &ssd)) << c.name;
        QUELSpaceInfoFree(ssd);
    }
    node().ClearLog();
    EXPECT_EQ(-1, HARemoveSSDSpace(nullptr));
    EXPECT_TRUE(LogIs(node(), {"[HA-ERROR] ha_flashcache: Invalid argument"}));
}

}  // namespace

namespace {

using quelha_test::StorageCalls;
using quelha_test::StorageJournal;

// A node whose SSD-cache configuration of volume_1 outlived its SSD space: the two SSDs at 1-3
// and 1-4 are still there, alike, and in no array.
class RecreateTest : public quelha_test::NodeRootTest {
  protected:
    // Also called in the middle of tests to get a fresh node. state_ is rebuilt from empty, so
    // there is again exactly one stale record.
    void SetUp() override {
        NodeRootTest::SetUp();
        state_ = Json::Value(Json::objectValue);
        for (const char* location : {"1-3", "1-4"}) {
            Json::Value& disk = state_["disks"][location];
            // The character after "1-" picks the device: "1-3" becomes /dev/sdc and "1-4" becomes
            // /dev/sdd.
            disk["dev"] = std::string("/dev/sd") + (location[2] == '3' ? "c" : "d");
            disk["model"] = "SSD 480";
            disk["size"] = Json::UInt64(480103981056ull);
        }
        // Array numbers 0 and 1 stay free, so a new SSD space need not come back as /dev/md3.
        state_["raids"]["/dev/md2"]["level"] = 2;
        Json::Value& volume = state_["spaces"]["/dev/md2"];
        volume["type"] = 1;
        volume["reference_path"] = "/share/v1";
        volume["uuid"] = "5e4b3a2f";
        volume["raids"].append("/dev/md2");
        Json::Value cache;
        cache["ssd_space_path"] = "/dev/md3";
        // Matches no existing space. It is the key by which the old record is told from the new
        // one when the two share a path.
        cache["ssd_space_uuid"] = "stale-uuid";
        cache["space_path"] = "/dev/md2";
        cache["space_uuid"] = "5e4b3a2f";
        cache["reference_path"] = "/share/v1";
        cache["cache_mode"] = 1;
        cache["skip_seq_io"] = 1;
        cache["ssd_id"] = "ssd_1";
        cache["ssd_list"] = "1-3,1-4";
        cache["cache_size"] = Json::UInt64(480103981056ull);
        cache["cache_version"] = 2;
        state_["flashcaches"].append(cache);
    }
    void Write() {
        Json::StreamWriterBuilder builder;
        node().WriteFile("/.platform/storage.json", Json::writeString(builder, state_));
    }
    // The SSDs as block devices of the node, which the disk locations must name.
    bool MakeSsds() {
        // As in the other fixture, false means the nodes can't be made, and the caller skips what
        // depends on them.
        if (geteuid() != 0) {
            return false;
        }
        node().MakeDir("/dev");
        unsigned minor = 120;
        for (const char* path : {"/dev/sdc", "/dev/sdd", "/dev/sde"}) {
            // The paths get minors 120, 121 and 122, so no two of them are the same device.
            if (mknod(node().Path(path).c_str(), S_IFBLK | 0600, makedev(147, minor++)) != 0) {
                return false;
            }
        }
        return true;
    }
    // Reads the file back, because the result of a call under test shows up there and not in
    // state_.
    Json::Value Storage() {
        Json::CharReaderBuilder builder;
        std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
        const std::string text = node().ReadFile("/.platform/storage.json");
        Json::Value value;
        std::string errors;
        EXPECT_TRUE(reader->parse(text.data(), text.data() + text.size(), &value, &errors));
        return value;
    }
    std::vector<std::string> Logged(const char* level) {
        return quelha_test::LogMessages(node(), level, "ha_flashcache");
    }

    Json::Value state_;
};

TEST_F(RecreateTest, ACacheIsAssembledAgainOnItsSsds) {
    if (!MakeSsds()) {
        GTEST_SKIP() << "the SSDs need block device nodes (root)";
    }
    Write();
    ASSERT_EQ(0, HARecreateFlashCache());
    const Json::Value state = Storage();
    // One record, not two: the new configuration has been added and the stale one removed.
    ASSERT_EQ(1u, state["flashcaches"].size());
    const Json::Value& fresh = state["flashcaches"][0];
    // The path is taken from the new record since the array number isn't fixed here; the checks
    // below follow it.
    const std::string ssdPath = fresh["ssd_space_path"].asString();
    ASSERT_TRUE(state["spaces"].isMember(ssdPath));
    EXPECT_EQ(8u, state["spaces"][ssdPath]["type"].asUInt());
    // The new SSD space's UUID, the space's own values, the settings of the stale record.
    EXPECT_EQ(state["spaces"][ssdPath]["uuid"].asString(), fresh["ssd_space_uuid"].asString());
    EXPECT_NE("stale-uuid", fresh["ssd_space_uuid"].asString());
    EXPECT_EQ("5e4b3a2f", fresh["space_uuid"].asString());
    EXPECT_EQ("/dev/md2", fresh["space_path"].asString());
    EXPECT_EQ("/share/v1", fresh["reference_path"].asString());
    EXPECT_EQ(1, fresh["cache_mode"].asInt());
    EXPECT_EQ(1, fresh["skip_seq_io"].asInt());
    EXPECT_EQ("ssd_1", fresh["ssd_id"].asString());
    EXPECT_EQ("1-3,1-4", fresh["ssd_list"].asString());
    EXPECT_EQ(480103981056ull, fresh["cache_size"].asUInt64());
    // The stale record had version 2, which is not carried over. The default makes a missing
    // member and a stored 0 equally good.
    EXPECT_EQ(0, fresh.get("cache_version", 0).asInt());
    EXPECT_TRUE(state["spaces"]["/dev/md2"].isMember("cache_info"));

    // The order matters. The new configuration and the space's cache information are stored before
    // the stale record is deleted, and the stripe caches are tuned last, once the set of arrays is
    // final.
    const std::vector<Json::Value> journal = StorageJournal(node());
    ASSERT_EQ(5u, journal.size());
    EXPECT_EQ("QUELSpaceSSDCacheCreate", journal[0]["call"].asString());
    EXPECT_EQ("5e4b3a2f", journal[0]["space_uuid"].asString());
    // The creation gets 2 although the record holds cache_mode 1, and the stored configuration
    // keeps the 1, as checked above. The two values are not meant to be equal.
    EXPECT_EQ(2, journal[0]["cache_mode"].asInt());
    EXPECT_EQ(1u, journal[0]["level"].asUInt());
    ASSERT_EQ(2u, journal[0]["disks"].size());
    // The disks follow the order of ssd_list: 1-3 gives /dev/sdc, then 1-4 gives /dev/sdd.
    EXPECT_EQ("/dev/sdc", journal[0]["disks"][0].asString());
    EXPECT_EQ("/dev/sdd", journal[0]["disks"][1].asString());
    EXPECT_EQ("QUELFlashCacheConfigSet", journal[1]["call"].asString());
    EXPECT_EQ("QLIBSpaceCacheInfoSet", journal[2]["call"].asString());
    EXPECT_EQ("QUELFlashCacheConfigDelete", journal[3]["call"].asString());
    // Deleting by SSD path could hit the record just written when the new space has the old path.
    // The UUID is different in any case.
    EXPECT_EQ(QUEL_FCACHE_CONFIG_BY_SSD_UUID, journal[3]["kind"].asInt());
    EXPECT_EQ("stale-uuid", journal[3]["key"].asString());
    EXPECT_EQ("QUELRAIDStripeCacheTune", journal[4]["call"].asString());
    // The notice belongs to a changed path. If the array number happens to be 3 again there is
    // nothing to announce.
    if (ssdPath != "/dev/md3") {
        EXPECT_EQ(std::vector<std::string>{"SSD path changed: /dev/md3->" + ssdPath},
                  Logged("NOTICE"));
    }
    EXPECT_TRUE(Logged("ERROR").empty());
}

TEST_F(RecreateTest, TheStaleRecordGoesWhenTheCacheComesBackUnderItsOldPath) {
    if (!MakeSsds()) {
        GTEST_SKIP() << "the SSDs need block device nodes (root)";
    }
    // Every lower array number is taken: the new SSD space is /dev/md3 again.
    for (const char* md : {"/dev/md0", "/dev/md1"}) {
        // Together with /dev/md2 from SetUp this fills the numbers 0 to 2, which makes 3 the
        // lowest free one.
        state_["raids"][md]["level"] = 2;
    }
    // A second stale record of another space on the same SSDs is a record of its own.
    Json::Value other = state_["flashcaches"][0];
    // The copy keeps ssd_space_path /dev/md3, so both records name the path the new space will get
    // and differ by UUID. Its list has a single SSD, so it can't be assembled and must survive
    // unchanged.
    other["ssd_space_uuid"] = "other-uuid";
    other["reference_path"] = "/share/v9";
    other["space_path"] = "/dev/md9";
    other["ssd_list"] = "1-5";
    state_["flashcaches"].append(other);
    Write();
    ASSERT_EQ(0, HARecreateFlashCache());
    const Json::Value state = Storage();
    ASSERT_TRUE(state["spaces"].isMember("/dev/md3"));
    ASSERT_EQ(2u, state["flashcaches"].size());
    EXPECT_EQ("/dev/md3", state["flashcaches"][0]["ssd_space_path"].asString());
    EXPECT_EQ(state["spaces"]["/dev/md3"]["uuid"].asString(),
              state["flashcaches"][0]["ssd_space_uuid"].asString());
    EXPECT_EQ("other-uuid", state["flashcaches"][1]["ssd_space_uuid"].asString());
    // The one notice is about the second record's single SSD. There is no "SSD path changed" line,
    // because the first cache came back under its old path.
    EXPECT_EQ(std::vector<std::string>{"ssd disks num: 1"}, Logged("NOTICE"));
}

TEST_F(RecreateTest, RecordsThatCannotBeAssembledAreLeftAsTheyWere) {
    // Tells whether this host allows device nodes at all. The nodes themselves are made again for
    // the rows that need them, as each row starts on a fresh node.
    const bool ssds = MakeSsds();
    struct Case {
        const char* what;
        std::function<void(Json::Value&)> change;
        // False for the rows rejected by the number of list entries alone, which are decided
        // before any device is looked up.
        bool needsSsds;
        std::vector<std::string> notices;
        std::vector<std::string> errors;
    };
    // A list without exactly two SSDs is passed over with a notice. The later obstacles, from a
    // bad location to a failed creation, are errors.
    const Case cases[] = {
        {"one SSD",
         [](Json::Value& s) { s["flashcaches"][0]["ssd_list"] = "1-3"; },
         false,
         {"ssd disks num: 1"},
         {}},
        {"three SSDs",
         [](Json::Value& s) { s["flashcaches"][0]["ssd_list"] = "1-3,1-4,1-5"; },
         false,
         {"ssd disks num: 3"},
         {}},
        {"no SSD list",
         [](Json::Value& s) { s["flashcaches"][0].removeMember("ssd_list"); },
         false,
         {"ssd disks num: 0"},
         {}},
        {"a location that is none",
         [](Json::Value& s) { s["flashcaches"][0]["ssd_list"] = "1-3,x-4"; },
         true,
         {},
         {"Failed to get loc: x-4", "Assemble ssd caches (1-3,x-4) on /share/v1 failed"}},
        {"an empty bay",
         [](Json::Value& s) { s["flashcaches"][0]["ssd_list"] = "1-3,1-9"; },
         true,
         {},
         {"Failed to get devpath: 1-9", "Assemble ssd caches (1-3,1-9) on /share/v1 failed"}},
        {"SSDs of different size",
         [](Json::Value& s) { s["disks"]["1-4"]["size"] = Json::UInt64(960197124096ull); },
         true,
         {},
         {"Assemble ssd caches (1-3,1-4) on /share/v1 failed"}},
        {"SSDs of different models",
         [](Json::Value& s) { s["disks"]["1-4"]["model"] = "SSD 481"; },
         true,
         {},
         {"Assemble ssd caches (1-3,1-4) on /share/v1 failed"}},
        {"no space",
         [](Json::Value& s) { s["flashcaches"][0]["space_path"] = "/dev/md9"; },
         true,
         {},
         {"Get space /dev/md9 error"}},
        {"a space without UUID",
         [](Json::Value& s) { s["spaces"]["/dev/md2"].removeMember("uuid"); },
         true,
         {},
         {"Get space uuid /dev/md2 error"}},
        {"an SSD in an array",
         [](Json::Value& s) {
             Json::Value member;
             // /dev/sdd3 is a partition of the disk in bay 1-4, so that SSD is in use by the
             // volume's own array and the creation is refused.
             member["dev"] = "/dev/sdd3";
             s["raids"]["/dev/md2"]["members"].append(member);
         },
         true,
         {},
         {"Failed to create ssd cache space of /dev/md2 [0x0D00 storage/flashcache_create.cpp:"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Skips the row, not the test, so the rows about the list length still run without root.
        if (c.needsSsds && !ssds) {
            continue;
        }
        SetUp();
        if (c.needsSsds) {
            ASSERT_TRUE(MakeSsds());
        }
        c.change(state_);
        Write();
        // Read from the file, not taken from state_: both sides of the later comparison then went
        // through the same parser, and number types can't make equal values differ.
        const Json::Value before = Storage();
        // A record that can't be assembled doesn't fail the run; its trouble is visible in the log
        // alone.
        EXPECT_EQ(0, HARecreateFlashCache());
        EXPECT_EQ(before, Storage());
        // Every record failing still retunes the stripe caches.
        EXPECT_EQ(std::vector<std::string>{"QUELRAIDStripeCacheTune"}, StorageCalls(node()));
        EXPECT_EQ(c.notices, Logged("NOTICE"));
        const std::vector<std::string> errors = Logged("ERROR");
        // The counts must agree before both lists are indexed, and unlike in the removal test an
        // extra line is a failure.
        ASSERT_EQ(c.errors.size(), errors.size());
        for (size_t i = 0; i < errors.size(); ++i) {
            EXPECT_EQ(0u, errors[i].find(c.errors[i])) << errors[i];
        }
    }
}

TEST_F(RecreateTest, ANodeWithAnSsdSpaceOrWithoutRecordsIsLeftAlone) {
    // /dev/md5 has nothing to do with the stale record, yet one existing SSD space is enough to
    // stop the whole run: no storage call follows, not even the tuning of the stripe caches.
    state_["spaces"]["/dev/md5"]["type"] = 8;
    Write();
    EXPECT_EQ(0, HARecreateFlashCache());
    EXPECT_TRUE(StorageJournal(node()).empty());
    EXPECT_TRUE(LogIs(node(), {}));

    // Brings back a fresh node and a storage without an SSD space, so the missing records are the
    // sole reason for doing nothing here.
    SetUp();
    state_.removeMember("flashcaches");
    Write();
    EXPECT_EQ(0, HARecreateFlashCache());
    EXPECT_EQ(std::vector<std::string>{}, StorageCalls(node()));

    // Storage that cannot be read: the walk cannot start.
    node().WriteFile("/.platform/storage.json", "{\"spaces\": 1}");
    // The file is well-formed JSON, but "spaces" is a number where an object belongs. Failing to
    // read the spaces gives -1, whereas a failing record leaves the result at 0.
    EXPECT_EQ(-1, HARecreateFlashCache());
    EXPECT_EQ(std::vector<std::string>{"Failed to get ssd info"}, Logged("ERROR"));
}

}  // namespace
