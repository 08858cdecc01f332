// SSD caches of the replicated spaces (unit "ha_flashcache"): the SSD space of a space, the check
// of a cache's device (exact matches), every local state of a space's cache, and the removal
// of an SSD space with what hangs on it.
#include <gtest/gtest.h>

#include <string.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include <json/json.h>

#include <quelha/ha_flashcache.h>
#include <quelplatform/qlibc.h>
#include <quelplatform/storage.h>

#include "log_support.h"
#include "node_root.h"
#include "storage_journal.h"

namespace {

using quelha_test::LogIs;

class FlashcacheTest : public quelha_test::NodeRootTest {
  protected:
    void SetUp() override {
        NodeRootTest::SetUp();
        Reset();
    }
    // The storage of a node whose volume has a healthy SSD cache on the SSD space /dev/md3.
    void Reset() {
        state_ = Json::Value(Json::objectValue);
        state_["raids"]["/dev/md3"]["status"] = QUEL_RAID_STATUS_NORMAL;
        Json::Value& volume = state_["spaces"]["/dev/vg1/volume_1"];
        volume["type"] = 1;
        volume["reference_path"] = "/dev/vg1/volume_1";
        volume["uuid"] = "5e4b3a2f";
        state_["spaces"]["/dev/md3"]["type"] = 8;
        state_["spaces"]["/dev/md3"]["raids"].append("/dev/md3");
        Json::Value cache;
        cache["ssd_space_path"] = "/dev/md3";
        cache["space_path"] = "/dev/vg1/volume_1";
        cache["space_uuid"] = "5e4b3a2f";
        cache["reference_path"] = "/dev/vg1/volume_1";
        cache["cache_dev"] = "/dev/mapper/cachedev_1";
        cache["cache_mode"] = 2;
        state_["flashcaches"].append(cache);
    }
    Json::Value& Cache() { return state_["flashcaches"][0]; }
    void Write() {
        Json::StreamWriterBuilder builder;
        node().WriteFile("/.platform/storage.json", Json::writeString(builder, state_));
    }
    // The cache device as a block device of the node (a node of the DRBD major, which this host
    // has no driver for, so nothing can be opened through it).
    bool MakeCacheDevice() {
        if (geteuid() != 0) {
            return false;
        }
        node().MakeDir("/dev/mapper");
        return mknod(node().Path("/dev/mapper/cachedev_1").c_str(), S_IFBLK | 0600,
                     makedev(147, 99)) == 0;
    }
    SPACE_INFO* Volume() {
        SPACE_INFO* space = nullptr;
        EXPECT_EQ(1, QUELSpaceInfoGet("/dev/vg1/volume_1", &space));
        return space;
    }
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
    SPACE_INFO* const held = ssd;
    EXPECT_EQ(-1, HAGetSSDSpace("/dev/vg1/volume_1", &ssd));
    EXPECT_EQ(held, ssd);
    EXPECT_EQ(QLIBC_ERR_INVALID, QLIBCErrGet());
    EXPECT_STREQ("ha_flashcache", QLIBCErrorGetFile());
    QUELSpaceInfoFree(ssd);
    ssd = nullptr;
    EXPECT_EQ(-1, HAGetSSDSpace(nullptr, &ssd));
    EXPECT_EQ(-1, HAGetSSDSpace("/dev/vg1/volume_1", nullptr));
    EXPECT_TRUE(LogIs(node(), {}));

    // A space that cannot carry a cache: no log line.
    state_["spaces"]["/dev/vg1/volume_1"]["cache_capable"] = false;
    Write();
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
    const bool device = MakeCacheDevice();
    struct Case {
        const char* member;  // of the configuration, changed to value
        const char* value;
        const char* ssdPath;
        const char* line;  // the ERROR line, none when the check passes
    };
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
            Cache()[c.member] = c.value;
        }
        Write();
        FLASHCACHE_CONFIG* config = nullptr;
        ASSERT_EQ(1, QUELFlashCacheConfigGet(QUEL_FCACHE_CONFIG_ALL, nullptr, &config));
        node().ClearLog();
        // Without a space record the configured space is looked up.
        EXPECT_EQ(c.line == nullptr ? 0 : -1, HACheckFCacheDev(config, nullptr, c.ssdPath, 1));
        if (c.line != nullptr) {
            EXPECT_TRUE(node().LogContains(std::string("[HA-ERROR] ha_flashcache:")));
            EXPECT_TRUE(node().LogContains(c.line)) << node().ReadFile("/.platform/ha.log");
        }
        // Quiet without the flag.
        node().ClearLog();
        HACheckFCacheDev(config, nullptr, c.ssdPath, 0);
        EXPECT_TRUE(LogIs(node(), {}));
        QUELFlashCacheConfigFree(config);
    }
    node().ClearLog();
    EXPECT_EQ(-1, HACheckFCacheDev(nullptr, nullptr, "/dev/md3", 1));
    EXPECT_TRUE(LogIs(node(), {"[HA-ERROR] ha_flashcache: error parameter"}));
}

TEST_F(FlashcacheTest, LocalStatesOfASpacesCache) {
    if (!MakeCacheDevice()) {
        GTEST_SKIP() << "the cache device needs a block device node (root)";
    }
    struct Case {
        unsigned status;
        unsigned build;
        int state;
    };
    const Case cases[] = {
        {QUEL_RAID_STATUS_NORMAL, 0, HA_FCACHE_STATUS_HEALTHY},
        {QUEL_RAID_STATUS_CRASHED, 0, HA_FCACHE_STATUS_CRASHED},
        {QUEL_RAID_STATUS_CRASHED | QUEL_RAID_STATUS_DEGRADED, 1, HA_FCACHE_STATUS_CRASHED},
        {QUEL_RAID_STATUS_DEGRADED, 1, HA_FCACHE_STATUS_REBUILDING},
        {QUEL_RAID_STATUS_DEGRADED, 0, HA_FCACHE_STATUS_DEGRADED},
        {0, 0, HA_FCACHE_STATUS_HEALTHY},
    };
    for (const Case& c : cases) {
        state_["raids"]["/dev/md3"]["status"] = c.status;
        state_["raids"]["/dev/md3"]["build_status"] = c.build;
        Write();
        SPACE_INFO* space = Volume();
        SPACE_INFO* ssd = nullptr;
        FLASHCACHE_CONFIG* config = nullptr;
        EXPECT_EQ(c.state, HAGetLocalFlashcacheStatus(space, &ssd, &config)) << c.status;
        // The outputs are the caller's.
        ASSERT_NE(nullptr, ssd);
        EXPECT_STREQ("/dev/md3", ssd->szPath);
        ASSERT_NE(nullptr, config);
        EXPECT_EQ(2, config->cacheMode);
        QUELSpaceInfoFree(ssd);
        QUELFlashCacheConfigFree(config);
        QUELSpaceInfoFree(space);
    }
    EXPECT_TRUE(LogIs(node(), {}));
}

TEST_F(FlashcacheTest, StatesBeforeTheArrayIsLookedAt) {
    // No configuration for the space's reference path.
    state_["spaces"]["/dev/vg1/volume_1"]["reference_path"] = "/dev/vg1/volume_1x";
    Write();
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
    state_["spaces"].removeMember("/dev/md3");
    Write();
    EXPECT_EQ(HA_FCACHE_STATUS_NO_SSD, State(space));
    // The device check fails.
    Reset();
    Cache()["space_uuid"] = "0000";
    Write();
    node().ClearLog();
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
    struct Case {
        const char* name;
        std::function<void(Json::Value&)> change;
        int result;
        std::vector<std::string> calls;
        std::vector<std::string> log;
    };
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
        node().Remove("/.platform/storage.log");
        node().ClearLog();
        EXPECT_EQ(c.result, HARemoveSSDSpace("/dev/md3")) << c.name;
        EXPECT_EQ(c.calls, StorageCalls(node())) << c.name;
        const std::vector<std::string> lines = node().LogLines();
        ASSERT_GE(lines.size(), c.log.size()) << c.name;
        for (size_t i = 0; i < c.log.size(); ++i) {
            EXPECT_EQ(0u, quelha_test::WithoutLineNumber(lines[i]).find(c.log[i]))
                << c.name << ": " << lines[i];
        }
        SPACE_INFO* ssd = nullptr;
        EXPECT_EQ(0, QUELSpaceInfoGet("/dev/md3", &ssd)) << c.name;
        QUELSpaceInfoFree(ssd);
    }
    node().ClearLog();
    EXPECT_EQ(-1, HARemoveSSDSpace(nullptr));
    EXPECT_TRUE(LogIs(node(), {"[HA-ERROR] ha_flashcache: Invalid argument"}));
}

}  // namespace
