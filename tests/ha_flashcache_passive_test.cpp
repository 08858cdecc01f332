// The passive node's SSD-cache requests (unit "ha_flashcache"): the runner over the received
// construct file and this node's state, the removal of a space's cache layer, the creation of a
// space's cache on the storage stand-in (its journal), and the sysctl request.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include <json/json.h>

#include <quelha/ha_dc_status.h>
#include <quelha/ha_flashcache_msg.h>
#include <quelha/ha_flashcache_passive.h>
#include <quelplatform/qlibc.h>
#include <quelplatform/storage.h>

#include "message_support.h"
#include "node_root.h"
#include "storage_journal.h"

namespace {

// The path the request runner reads its construct file from. Received() overwrites it, and the
// rows that need a missing file remove it, so a test must set it again before a request rather
// than rely on an earlier one.
const char kRemoteFile[] = "/tmp/ha/ha_dc_flashcache.conf.remote";
const char kDcStatus[] = "/tmp/ha/ha_flashcache_dc_status";
// Tests delete this file before a request and look for it afterwards. Its presence then proves
// that this request published the RAID information, on success and, in the failing creations, on
// error as well.
const char kRaidInfoSet[] = "/tmp/ha/info_md.local";

// The passive: volume_1 cached by the SSD space md5 (on sde), volume_2 without a cache, the SSDs
// sdc and sdd free, sda under the pool's array.
const char kNode[] = R"({
  "disks": {
    "1-1": {"dev": "/dev/sda", "size": 4000787030016},
    "1-3": {"dev": "/dev/sdc", "size": 480103981056},
    "1-4": {"dev": "/dev/sdd", "size": 480103981056},
    "1-5": {"dev": "/dev/sde", "size": 240051990528}
  },
  "raids": {
    "/dev/md2": {"level": 2, "status": 1, "members": [{"dev": "/dev/sda3"}]},
    "/dev/md5": {"level": 64, "status": 1, "members": [{"dev": "/dev/sde3"}]}
  },
  "spaces": {
    "/dev/vg1": {"type": 4, "raids": ["/dev/md2"]},
    "/dev/vg1/volume_1": {"reference_path": "/share/v1", "pool_path": "/dev/vg1", "type": 1,
                          "raids": ["/dev/md2"], "uuid": "u-v1",
                          "under_dev": "/dev/mapper/cachedev_1", "cache_info": {"mode": 1}},
    "/dev/vg1/volume_10": {"reference_path": "/share/v10", "pool_path": "/dev/vg1", "type": 1,
                           "raids": ["/dev/md2"], "uuid": "u-v10"},
    "/dev/vg1/volume_2": {"reference_path": "/share/v2", "pool_path": "/dev/vg1", "type": 1,
                          "raids": ["/dev/md2"], "uuid": "u-v2"},
    "/dev/md5": {"type": 8, "raids": ["/dev/md5"], "uuid": "ssd-old"}
  },
  "flashcaches": [
    {"ssd_space_path": "/dev/md5", "space_path": "/dev/vg1/volume_1", "space_uuid": "u-v1",
     "reference_path": "/share/v1", "skip_seq_io": 1, "cache_dev": "/dev/mapper/cachedev_1"}
  ]
})";

// A space section of a creation: the SSDs by location, with what the active has.
std::string CreateSection(const std::string& space, const std::string& disks,
                          const std::string& ssdDevPath) {
    // The fixed values come back in the creation test: skipSeqIO=true is expected as skip_seq_io
    // 1, and the cache size equals the size of sdc and sdd in kNode. The disks argument is a
    // comma-separated list of locations such as "1-3,1-4". The text ends with a newline so that
    // the next section can be appended directly.
    return "[" + space + "]\n\traidLevel=2\n\tcacheMode=1\n\tssdDisks=" + disks +
           "\n\tskipSeqIO=true\n\tcachesize=480103981056\n\tcacheVersion=2\n\tssdId=ssd_7\n"
           "\tssdDevPath=" +
           ssdDevPath + "\n";
}

// The space list is separated by blanks, unlike the comma-separated SSD list. No other section
// follows the last key, so text appended directly after the result, such as
// "\tssdSpaceList=/dev/md5\n", still belongs to [Information].
std::string Information(const std::string& spaceList, bool fastRemove = false) {
    return "[Information]\n\tspaceList=" + spaceList +
           "\n\tfastRemove=" + (fastRemove ? "true" : "false") + "\n";
}

// SetUp prepares the node once per test. Tests that send several requests therefore rewrite
// storage.json and remove the logs themselves before a new row; without that, a cache removed by
// one row would be missing in the next and the journal would hold the calls of both.
class FlashcachePassiveTest : public quelha_test::NodeRootTest {
  protected:
    void SetUp() override {
        NodeRootTest::SetUp();
        setenv("QUELHA_TIME_SCALE", "0.00002", 1);
        node().WriteFile("/.platform/storage.json", kNode);
        node().MakeDir("/tmp/ha");
        // Leftovers of an imagined earlier request. A later status of "0" and an empty ssdMissing
        // can then only come from the request resetting the file, not from a file that never had
        // these values.
        node().WriteFile(kDcStatus, "status=5\nssdMissing=9-9\n");
    }
    // The SSDs as block devices of the node (of the DRBD major, which no driver of this host
    // serves: the library only looks at what they are). Only root can make them.
    bool MakeDisks() {
        // A false result makes the callers skip their test instead of failing it, so the creation
        // tests built on these nodes do not run for an ordinary user.
        if (geteuid() != 0) {
            return false;
        }
        node().MakeDir("/dev");
        unsigned minor = 100;
        for (const char* dev : {"/dev/sda", "/dev/sdc", "/dev/sdd", "/dev/sde"}) {
            // The minor number grows with each device, from 100 for sda to 103 for sde, so no two
            // nodes share a device number. mknod fails on a path that exists already, so call this
            // once per test, outside a loop over cases.
            if (mknod(node().Path(dev).c_str(), S_IFBLK | 0600, makedev(147, minor++)) != 0) {
                return false;
            }
        }
        return true;
    }
    void Received(const std::string& text) { node().WriteFile(kRemoteFile, text); }
    // Reads the file anew on each call, so it must be called after the request under test. The
    // tree is returned by value: a test that keeps a reference to a part of it has to hold the
    // whole result in a local variable first, as the creation tests do.
    Json::Value State() {
        Json::Value state;
        Json::CharReaderBuilder builder;
        std::string errors;
        std::istringstream in(node().ReadFile("/.platform/storage.json"));
        EXPECT_TRUE(Json::parseFromStream(builder, in, &state, &errors)) << errors;
        return state;
    }
    std::vector<std::string> Calls() { return quelha_test::StorageCalls(node()); }
    // The SSD-cache DC status file's value of the key, empty when it has none.
    std::string DcValue(const char* key) {
        char buffer[256] = {0};
        // The lookup's result must be above zero for the buffer to count, so a missing key and an
        // empty value look the same to the caller. The string is built from the buffer before the
        // function returns, so no pointer to the local array escapes.
        return QLIBCFileGetKeyValue(kDcStatus, key, buffer, sizeof(buffer), 0) > 0 ? buffer : "";
    }
    bool Logged(const std::string& text) { return node().LogContains(text); }
    // The storage manager's action log: "<action> <stage> <path>[ <success>][ writable]".
    std::vector<std::string> Actions() {
        std::vector<std::string> actions;
        // No log means that no action was reported, which is an empty list and not an error.
        if (!node().Exists("/.platform/storage_actions.log")) {
            return actions;
        }
        std::istringstream in(node().ReadFile("/.platform/storage_actions.log"));
        std::string line;
        Json::CharReaderBuilder builder;
        while (std::getline(in, line)) {
            Json::Value entry;
            std::string errors;
            std::istringstream one(line);
            EXPECT_TRUE(Json::parseFromStream(builder, one, &entry, &errors)) << line;
            std::string text = entry["action"].asString() + " " +
                               std::to_string(entry["stage"].asInt()) + " " +
                               entry["path"].asString();
            // The member's presence matters as well as its value: an entry without it gets no
            // suffix, while a false one reads "failed". A finished removal thus gives
            // "UnmountFlashcache 1 /dev/vg1/volume_1" for stage 1 and "UnmountFlashcache 2
            // /dev/vg1/volume_1 ok" for stage 2.
            if (entry.isMember("success")) {
                text += entry["success"].asBool() ? " ok" : " failed";
            }
            // An entry without this member yields a null value, which converts to false, so the
            // suffix appears just for entries that say true.
            if (entry["writable"].asBool()) {
                text += " writable";
            }
            actions.push_back(text);
        }
        return actions;
    }
};

TEST_F(FlashcachePassiveTest, TheRunnerAnswersFromTheReceivedFileAndTheLocalSpaces) {
    struct Case {
        const char* name;
        DcConstructType type;
        const char* file;  // nullptr: no file
        DcStatusCode result;
        std::vector<std::string> calls;
    };
    // The table below stores plain pointers into these strings, so they have to be named locals
    // that outlive it; a temporary passed through c_str() would dangle by the time the loop runs.
    const std::string v1 = "[/dev/vg1/volume_1]\n";
    const std::string v2 = "[/dev/vg1/volume_2]\n";
    const std::string v9 = "[/dev/vg1/volume_9]\n";
    const std::string ssdInfo = "[ssdInfo]\n";
    // volume_9 is not in kNode, so the request stops there. volume_2 has no cache, but removing
    // one from it would still journal QUELFlashCacheConfigDelete, as the removal test further down
    // shows. The absence of that call proves that volume_2 was not reached.
    const std::string removeTwo =
        Information("/dev/vg1/volume_1 /dev/vg1/volume_9") + v1 + v9 + v2 + ssdInfo;
    const std::string noSpaces = Information("") + ssdInfo;
    // Written out by hand because Information() puts in the spaceList key even when the list is
    // empty, and this case needs the key itself to be absent.
    const std::string noList = "[Information]\n\tfastRemove=false\n" + v1;
    const std::string integrity = Information("/dev/vg1/volume_1") + ssdInfo;
    const std::string integrityTwo = Information("/dev/vg1/volume_1 /dev/vg1/volume_2") + ssdInfo;
    // "/dev/vg1/volume" is the beginning of the cached "/dev/vg1/volume_1" but no space of its
    // own. A check that compared only the beginning of the path would answer 28 here instead of
    // 0x816.
    const std::string prefix = Information("/dev/vg1/volume") + ssdInfo;
    const std::string ofTen = Information("/dev/vg1/volume_1") + ssdInfo;
    const std::string unknown = Information("/dev/vg1/volume_1") + v1 + ssdInfo;
    // The space list is empty and there is no space section, which a removal (type 11) rejects
    // with 0x813. A filter accepts it, since it works from ssdSpaceList. md5 is in that list, so
    // nothing is deleted.
    const std::string filterAll = Information("") + "\tssdSpaceList=/dev/md5\n" + ssdInfo;
    const Case cases[] = {
        {"no file", 11, nullptr, 0x813, {}},
        {"no Information", 11, "[/dev/vg1/volume_1]\n\tx=1\n", 0x813, {}},
        {"no spaceList", 11, noList.c_str(), 0x813, {}},
        {"no space section", 11, noSpaces.c_str(), 0x813, {}},
        {"unknown type", 9, unknown.c_str(), 0x813, {}},
        // The space before the missing one has lost its cache; the one after is not touched.
        {"remove, a space missing",
         11,
         removeTwo.c_str(),
         0x819,
         {"QLIBSpaceCacheInfoDelete /dev/vg1/volume_1", "QUELVSpaceDelete /dev/vg1/volume_1"}},
        {"integrity", 12, integrity.c_str(), 28, {}},
        {"integrity, a space without cache", 12, integrityTwo.c_str(), 0x816, {}},
        {"integrity, a prefix of a cached space", 12, prefix.c_str(), 0x816, {}},
        {"filter, every SSD space on the active", 14, filterAll.c_str(), 28, {}},
        {"filter without ssdSpaceList", 14, ofTen.c_str(), 0x813, {}},
        // A repair section without the SSDs of the active is the repair's bad input.
        {"repair", 13, unknown.c_str(), 0x817, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        node().WriteFile("/.platform/storage.json", kNode);
        node().Remove("/.platform/storage.log");
        node().WriteFile(kDcStatus, "status=5\nssdMissing=9-9\n");
        // Removing the file first keeps a row with a null file from answering out of the construct
        // file of the row before it.
        node().Remove(kRemoteFile);
        if (c.file != nullptr) {
            Received(c.file);
        }
        EXPECT_EQ(c.result, PassiveConstructFlashcacheAll(c.type));
        EXPECT_EQ(c.calls, Calls());
        // The request started from a fresh SSD-cache DC status.
        EXPECT_EQ("0", DcValue("status"));
        EXPECT_EQ("", DcValue("ssdMissing"));
    }
}

TEST_F(FlashcachePassiveTest, TheIntegrityCheckNeedsTheListedSpaceItself) {
    // volume_10 has a cache, volume_1 none: the check of volume_1 must not pass on volume_10's.
    std::string state = kNode;
    const std::string from = "\"space_path\": \"/dev/vg1/volume_1\"";
    // The closing quote is part of the search text, so exactly the path volume_1 is matched. The
    // text must match the spacing in kNode: if it is not found, replace() throws. Only the path
    // changes and the record keeps the UUID u-v1, so the outcome of both checks below rests on the
    // path.
    state.replace(state.find(from), from.size(), "\"space_path\": \"/dev/vg1/volume_10\"");
    node().WriteFile("/.platform/storage.json", state);
    Received(Information("/dev/vg1/volume_1") + "[ssdInfo]\n");
    EXPECT_EQ(HA_FCACHE_ERR_INTEGRITY, PassiveConstructFlashcacheAll(12));
    EXPECT_TRUE(Logged("Flashcache on space /dev/vg1/volume_1 missed"));
    Received(Information("/dev/vg1/volume_10") + "[ssdInfo]\n");
    EXPECT_EQ(HA_FCACHE_DONE, PassiveConstructFlashcacheAll(12));
}

TEST_F(FlashcachePassiveTest, ARemovalPassesTheFastFlagAndPublishesTheRaidInfo) {
    for (const bool fast : {false, true}) {
        SCOPED_TRACE(fast);
        node().WriteFile("/.platform/storage.json", kNode);
        node().Remove("/.platform/storage.log");
        node().Remove("/.platform/storage_actions.log");
        node().Remove(kRaidInfoSet);
        Received(Information("/dev/vg1/volume_1", fast) + "[/dev/vg1/volume_1]\n[ssdInfo]\n");
        EXPECT_EQ(HA_FCACHE_DONE, PassiveConstructFlashcacheAll(11));
        const std::vector<Json::Value> journal = quelha_test::StorageJournal(node());
        // Stops the test when the count differs, because the next lines index the second entry.
        // The first is the deletion of the cache information, the second the deletion of the
        // layer, which carries the fast flag.
        ASSERT_EQ(2u, journal.size());
        EXPECT_EQ("QUELVSpaceDelete", journal[1]["call"].asString());
        EXPECT_EQ(fast ? 1 : 0, journal[1]["fast_remove"].asInt());
        const Json::Value state = State();
        EXPECT_FALSE(state["spaces"]["/dev/vg1/volume_1"].isMember("under_dev"));
        // The SSD space disappears together with the layer although the journal has no separate
        // call for it: the removal of volume_1's cache also gives its SSDs back.
        EXPECT_FALSE(state["spaces"].isMember("/dev/md5"));
        EXPECT_TRUE(node().Exists(kRaidInfoSet));
        EXPECT_EQ((std::vector<std::string>{"UnmountFlashcache 1 /dev/vg1/volume_1",
                                            "UnmountFlashcache 2 /dev/vg1/volume_1 ok"}),
                  Actions());
    }
    // A space without a cache layer: the layer's deletion fails, its configuration goes.
    node().Remove("/.platform/storage.log");
    // The lookup hands out a structure that the test has to release with QUELSpaceInfoFree, after
    // its last use in the two calls below.
    SPACE_INFO* space = nullptr;
    ASSERT_EQ(1, QUELSpaceInfoGet("/dev/vg1/volume_2", &space));
    EXPECT_EQ(HA_FCACHE_ERR_REMOVE, HAPassiveRemoveFlashcache(space, 0));
    EXPECT_EQ(std::vector<std::string>{"QUELFlashCacheConfigDelete"}, Calls());
    // Succeeds although the record is gone or never existed, so dropping an old configuration can
    // be repeated. Only a null space is an error, answered with -1.
    EXPECT_EQ(0, HAFlashcacheRemoveOldConfig(space));
    QUELSpaceInfoFree(space);
    EXPECT_EQ(HA_FCACHE_ERR_REMOVE, HAPassiveRemoveFlashcache(nullptr, 0));
    EXPECT_EQ(-1, HAFlashcacheRemoveOldConfig(nullptr));
}

TEST_F(FlashcachePassiveTest, AFilterRemovesTheSsdSpacesTheActiveLacks) {
    // The active names md9, which this node lacks, and this node has md5, which the active does
    // not name. Only the second difference leads to a change: md5 goes and takes volume_1's cache
    // layer with it, while the unknown md9 does not make the request fail.
    Received(Information("") + "\tssdSpaceList=/dev/md9\n[ssdInfo]\n");
    node().Remove(kRaidInfoSet);
    EXPECT_EQ(HA_FCACHE_DONE, PassiveConstructFlashcacheAll(14));
    EXPECT_TRUE(Logged("Can't find ssd space on active, delete [/dev/md5]"));
    EXPECT_TRUE(Logged("Reset drbd device on space [/dev/vg1/volume_1]"));
    const Json::Value state = State();
    EXPECT_FALSE(state["spaces"]["/dev/vg1/volume_1"].isMember("under_dev"));
    EXPECT_TRUE(node().Exists(kRaidInfoSet));
}

TEST_F(FlashcachePassiveTest, ACacheIsCreatedOnTheSsdsOfTheActivesLocations) {
    if (!MakeDisks()) {
        GTEST_SKIP() << "block device nodes need root";
    }
    Received(Information("/dev/vg1/volume_2") +
             CreateSection("/dev/vg1/volume_2", "1-3,1-4", "/dev/md7") +
             "[ssdInfo]\n\t1-3_DiskStatus=1\n\t1-3_OffsetSize=2048\n\t1-4_DiskStatus=8\n"
             "\t1-4_OffsetSize=2048\n");
    node().Remove(kRaidInfoSet);
    EXPECT_EQ(HA_FCACHE_DONE, PassiveConstructFlashcacheAll(10));
    // The order is part of the contract: an old configuration is dropped first, even though
    // volume_2 has none, then the SSD space is made, and only then are the record and the layer
    // that refer to it written.
    EXPECT_EQ(
        (std::vector<std::string>{"QUELFlashCacheConfigDelete", "QUELSpaceSSDCacheCreate /dev/md7",
                                  "QUELFlashCacheConfigSet", "QUELVSpaceCreate /dev/vg1/volume_2",
                                  "QLIBSpaceCacheInfoSet /dev/vg1/volume_2"}),
        Calls());
    const Json::Value state = State();
    const Json::Value& array = state["raids"]["/dev/md7"];
    ASSERT_EQ(2u, array["members"].size());
    // Location 1-3 is /dev/sdc in kNode and the array takes its third partition, hence sdc3. Both
    // disk statuses used here, 1 and 8, make the SSD a member, in the order of the ssdDisks list.
    EXPECT_EQ("/dev/sdc3", array["members"][0]["dev"].asString());
    EXPECT_EQ("/dev/sdd3", array["members"][1]["dev"].asString());
    EXPECT_EQ(2u, array["level"].asUInt());
    ASSERT_EQ(2u, state["flashcaches"].size());
    // Index 1 because the record of volume_1 stays at index 0; the new cache is appended after it.
    const Json::Value& c = state["flashcaches"][1];
    EXPECT_EQ("/dev/md7", c["ssd_space_path"].asString());
    EXPECT_EQ("ssd-md7", c["ssd_space_uuid"].asString());
    EXPECT_EQ("u-v2", c["space_uuid"].asString());
    EXPECT_EQ("/dev/vg1/volume_2", c["space_path"].asString());
    EXPECT_EQ("/share/v2", c["reference_path"].asString());
    EXPECT_EQ(1, c["cache_mode"].asInt());
    EXPECT_EQ(1, c["skip_seq_io"].asInt());
    EXPECT_EQ("ssd_7", c["ssd_id"].asString());
    EXPECT_EQ("1-3,1-4", c["ssd_list"].asString());
    // The size needs more than 32 bits, so it is read as a 64-bit number.
    EXPECT_EQ(480103981056u, c["cache_size"].asUInt64());
    EXPECT_EQ(2, c["cache_version"].asInt());
    EXPECT_EQ(0, c["option1"].asInt());
    EXPECT_EQ(0, c["option2"].asInt());
    EXPECT_EQ(1, c["option3"].asInt());
    EXPECT_EQ(3, c["state_code"].asInt());
    EXPECT_EQ("normal", c["state"].asString());
    // Compared with the record instead of a fixed name, because the construct file does not say
    // which cache device the node will use.
    EXPECT_EQ(c["cache_dev"], state["spaces"]["/dev/vg1/volume_2"]["under_dev"]);
    EXPECT_EQ("/dev/md7",
              state["spaces"]["/dev/vg1/volume_2"]["cache_info"]["ssd_space_path"].asString());
    EXPECT_TRUE(node().Exists(kRaidInfoSet));
    EXPECT_EQ((std::vector<std::string>{"MountFlashcache 1 /dev/vg1/volume_2 writable",
                                        "MountFlashcache 2 /dev/vg1/volume_2 ok writable"}),
              Actions());
}

TEST_F(FlashcachePassiveTest, ARecreatedCacheReplacesTheOldOneAndFreesItsSsds) {
    if (!MakeDisks()) {
        GTEST_SKIP() << "block device nodes need root";
    }
    // volume_1's cache moves to sdc and sde under the active's SSD-space path md5; sdd's member
    // status 32 on the active: neither used nor missing.
    Received(Information("/dev/vg1/volume_1") +
             CreateSection("/dev/vg1/volume_1", "1-3,1-4,1-5", "/dev/md5") +
             "[ssdInfo]\n\t1-3_DiskStatus=1\n\t1-3_OffsetSize=2048\n\t1-4_DiskStatus=32\n"
             "\t1-4_OffsetSize=2048\n\t1-5_DiskStatus=16\n\t1-5_OffsetSize=2048\n");
    EXPECT_EQ(HA_FCACHE_DONE, PassiveConstructFlashcacheAll(10));
    // The old SSD space must be deleted before the new one is created: both are called /dev/md5
    // and sde is a member of both. Locations 1-3 and 1-5, with statuses 1 and 16, become members;
    // 1-4 with status 32 is left out without being reported as missing.
    EXPECT_EQ((std::vector<std::string>{
                  "QUELVSpaceWrapperDelete /dev/vg1/volume_1", "QUELFlashCacheConfigDelete",
                  "QUELSpaceSSDCacheDelete /dev/md5", "QUELSpaceSSDCacheCreate /dev/md5",
                  "QUELFlashCacheConfigSet", "QUELVSpaceCreate /dev/vg1/volume_1",
                  "QLIBSpaceCacheInfoSet /dev/vg1/volume_1"}),
              Calls());
    const Json::Value state = State();
    const Json::Value& members = state["raids"]["/dev/md5"]["members"];
    ASSERT_EQ(2u, members.size());
    EXPECT_EQ("/dev/sdc3", members[0]["dev"].asString());
    EXPECT_EQ("/dev/sde3", members[1]["dev"].asString());
    // Still one record: the new cache takes the place of the old one and does not add a second
    // entry for volume_1.
    ASSERT_EQ(1u, state["flashcaches"].size());
    EXPECT_EQ("/dev/vg1/volume_1", state["flashcaches"][0]["space_path"].asString());
}

TEST_F(FlashcachePassiveTest, AnSsdSpaceOnATargetSsdGoesBeforeTheNewOne) {
    if (!MakeDisks()) {
        GTEST_SKIP() << "block device nodes need root";
    }
    // sde carries md5, the cache of volume_1: volume_2's new cache on md7 takes it.
    Received(Information("/dev/vg1/volume_2") +
             CreateSection("/dev/vg1/volume_2", "1-5", "/dev/md7") +
             "[ssdInfo]\n\t1-5_DiskStatus=1\n\t1-5_OffsetSize=2048\n");
    EXPECT_EQ(HA_FCACHE_DONE, PassiveConstructFlashcacheAll(10));
    EXPECT_TRUE(Logged("Remove space [/dev/md5] which has ssd disk /dev/sde"));
    const std::vector<std::string> calls = Calls();
    // The later search runs from the beginning up to this position and returns this position when
    // it finds nothing. A different result therefore means that volume_1's layer was deleted
    // earlier in the journal than md7 was created.
    const auto created = std::find(calls.begin(), calls.end(), "QUELSpaceSSDCacheCreate /dev/md7");
    ASSERT_NE(calls.end(), created);
    // volume_1's cache layer went with its SSD space, before md7 was made.
    EXPECT_NE(created, std::find(calls.begin(), created, "QUELVSpaceDelete /dev/vg1/volume_1"));
    const Json::Value state = State();
    EXPECT_FALSE(state["spaces"].isMember("/dev/md5"));
    EXPECT_FALSE(state["spaces"]["/dev/vg1/volume_1"].isMember("under_dev"));
    EXPECT_EQ("/dev/sde3", state["raids"]["/dev/md7"]["members"][0]["dev"].asString());
}

TEST_F(FlashcachePassiveTest, ACreationThatCannotBeBuiltRemovesNothing) {
    if (!MakeDisks()) {
        GTEST_SKIP() << "block device nodes need root";
    }
    struct Case {
        const char* name;
        std::string section;
        std::string ssdInfo;
        DcStatusCode result;
        const char* missing;
    };
    // A complete, usable description of SSD 1-3, so a row that includes it fails for the reason in
    // its name and not for want of a disk.
    const std::string good = "\t1-3_DiskStatus=1\n\t1-3_OffsetSize=2048\n";
    // Both bad SSD paths begin with /dev/, so that beginning alone is not enough: one climbs out
    // of the directory, the other names a data volume. Location 1-1 is sda, whose partition sda3
    // belongs to the pool's array. "1x" must be refused as a whole and not read as 1.
    const Case cases[] = {
        {"an SSD this node lacks", CreateSection("/dev/vg1/volume_1", "1-3,1-6", "/dev/md7"),
         good + "\t1-6_DiskStatus=1\n\t1-6_OffsetSize=2048\n", 0x818, "1-6"},
        {"two SSDs this node lacks", CreateSection("/dev/vg1/volume_1", "1-6,2-1", "/dev/md7"),
         "\t1-6_DiskStatus=1\n\t2-1_DiskStatus=8\n", 0x818, "1-6 2-1"},
        {"an SSD path that leads elsewhere",
         CreateSection("/dev/vg1/volume_1", "1-3", "/dev/../etc"), good, 0x814, ""},
        {"an SSD path of a volume", CreateSection("/dev/vg1/volume_1", "1-3", "/dev/vg1/volume_2"),
         good, 0x814, ""},
        {"an SSD a data space holds", CreateSection("/dev/vg1/volume_1", "1-1", "/dev/md7"),
         "\t1-1_DiskStatus=1\n", 0x814, ""},
        {"no usable SSD", CreateSection("/dev/vg1/volume_1", "1-3", "/dev/md7"),
         "\t1-3_DiskStatus=32\n", 0x814, ""},
        {"a cache mode that is no number",
         "[/dev/vg1/volume_1]\n\traidLevel=2\n\tcacheMode=1x\n\tssdDisks=1-3\n"
         "\tssdDevPath=/dev/md7\n",
         good, 0x814, ""},
        {"a RAID level below zero",
         "[/dev/vg1/volume_1]\n\traidLevel=-1\n\tcacheMode=1\n\tssdDisks=1-3\n"
         "\tssdDevPath=/dev/md7\n",
         good, 0x814, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        node().WriteFile("/.platform/storage.json", kNode);
        node().Remove("/.platform/storage.log");
        node().Remove(kRaidInfoSet);
        Received(Information("/dev/vg1/volume_1") + c.section + "[ssdInfo]\n" + c.ssdInfo);
        EXPECT_EQ(c.result, PassiveConstructFlashcacheAll(10));
        // The present cache of volume_1 stays as it was.
        EXPECT_EQ(std::vector<std::string>{}, Calls());
        // Missing locations are joined by blanks in the order of ssdDisks. The other rows expect
        // an empty value even after a row that left "1-6 2-1" behind, so the request has to clear
        // the old list.
        EXPECT_EQ(c.missing, DcValue("ssdMissing"));
        EXPECT_TRUE(node().Exists(kRaidInfoSet));
    }
}

TEST_F(FlashcachePassiveTest, TheHaLayerIsReloadedExceptDuringABinding) {
    if (!MakeDisks()) {
        GTEST_SKIP() << "block device nodes need root";
    }
    for (const bool binding : {false, true}) {
        SCOPED_TRACE(binding);
        std::string state = kNode;
        const std::string from = "\"uuid\": \"u-v2\"";
        // Appends a member right after the UUID of volume_2, giving "uuid": "u-v2", "ha_layer":
        // false. This is the state in which a creation first has to load the space again.
        state.replace(state.find(from), from.size(), from + ", \"ha_layer\": false");
        node().WriteFile("/.platform/storage.json", state);
        node().Remove("/.platform/storage.log");
        node().SetNodeField("binding", binding);
        Received(Information("/dev/vg1/volume_2") +
                 CreateSection("/dev/vg1/volume_2", "1-3", "/dev/md7") +
                 "[ssdInfo]\n\t1-3_DiskStatus=1\n\t1-3_OffsetSize=2048\n");
        EXPECT_EQ(HA_FCACHE_DONE, PassiveConstructFlashcacheAll(10));
        const std::vector<std::string> calls = Calls();
        // An empty list must stop the test here, since the next line reads the first element.
        ASSERT_FALSE(calls.empty());
        // Outside a binding the load must be the very first call, before the cache is built on the
        // space. During a binding the creation still succeeds, but it begins with another call.
        EXPECT_EQ(!binding, calls[0] == "QUELVSpaceLoad /dev/vg1/volume_2");
    }
}

TEST_F(FlashcachePassiveTest, ASysctlKeepsTheSkipFlagEqualToTheValue) {
    struct Case {
        const char* name;
        std::string op;
        std::string value;
        std::string cacheDevs;
        std::string underDevs;
        DcStatusCode result;
        std::vector<std::string> calls;
        int skip;  // the record's flag afterwards
    };
    // The rows start from a record whose flag is 1. Value 0 needs a flag of 0, so the record is
    // written; 1024 and -5 need 1, which it has already, so only the sysctl call appears. A cache
    // device must be a single name under /dev/, while the underlying device may be nested, as
    // /dev/vg1/volume_1 is. /dev/md6 has a valid form and is refused only later, hence the
    // different code.
    const Case cases[] = {
        {"value 0 clears",
         "3",
         "0",
         "/dev/md5",
         "/dev/vg1/volume_1",
         28,
         {"QUELFlashCacheDoSysctlSet", "QUELFlashCacheConfigSet"},
         0},
        {"a flag that matches is not written",
         "3",
         "1024",
         "/dev/md5",
         "/dev/vg1/volume_1",
         28,
         {"QUELFlashCacheDoSysctlSet"},
         1},
        {"a negative value is non-zero",
         "3",
         "-5",
         "/dev/md5",
         "/dev/vg1/volume_1",
         28,
         {"QUELFlashCacheDoSysctlSet"},
         1},
        {"refused by the platform", "3", "0", "/dev/md6", "/dev/vg1/volume_1", 0x81c, {}, 1},
        {"a cache device that leads elsewhere",
         "3",
         "0",
         "/dev/../md5",
         "/dev/vg1/volume_1",
         0x813,
         {},
         1},
        {"a nested cache device", "3", "0", "/dev/vg1/md5", "/dev/vg1/volume_1", 0x813, {}, 1},
        {"an underlying device outside /dev/", "3", "0", "/dev/md5", "/share/v1", 0x813, {}, 1},
        {"an operation below zero", "-1", "0", "/dev/md5", "/dev/vg1/volume_1", 0x813, {}, 1},
        {"a value that is no number", "3", "12abc", "/dev/md5", "/dev/vg1/volume_1", 0x813, {}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        node().WriteFile("/.platform/storage.json", kNode);
        node().Remove("/.platform/storage.log");
        Received("[Information]\n\tsysctlsOp=" + c.op + "\n\tsysctlsValue=" + c.value +
                 "\n\tcachedevList=" + c.cacheDevs + "\n\tunderdevList=" + c.underDevs + "\n");
        EXPECT_EQ(c.result, PassiveConstructFlashcacheSysctlSet());
        EXPECT_EQ(c.calls, Calls());
        // Checked on the failing rows too: a refused or malformed request must leave the flag at
        // 1.
        EXPECT_EQ(c.skip, State()["flashcaches"][0]["skip_seq_io"].asInt());
        EXPECT_EQ("0", DcValue("status"));
    }
    // 1024 sets a cleared flag.
    std::string state = kNode;
    const std::string from = "\"skip_seq_io\": 1";
    // The table cannot show the flag being set, because kNode starts with 1. Starting from 0, the
    // value 1024 has to turn it to 1.
    state.replace(state.find(from), from.size(), "\"skip_seq_io\": 0");
    node().WriteFile("/.platform/storage.json", state);
    Received(
        "[Information]\n\tsysctlsOp=3\n\tsysctlsValue=1024\n\tcachedevList=/dev/md5\n"
        "\tunderdevList=/dev/vg1/volume_1\n");
    EXPECT_EQ(HA_FCACHE_DONE, PassiveConstructFlashcacheSysctlSet());
    EXPECT_EQ(1, State()["flashcaches"][0]["skip_seq_io"].asInt());
    node().Remove(kRemoteFile);
    EXPECT_EQ(HA_FCACHE_ERR_FILE, PassiveConstructFlashcacheSysctlSet());
    // The double slash belongs to the expected log text, so kRemoteFile, which has a single one,
    // cannot be used to build it.
    EXPECT_TRUE(Logged("File /tmp/ha//ha_dc_flashcache.conf.remote does not exist"));
}

// The answers of the runner's results as the peer receives them.
class FlashcacheAnswerTest : public quelha_test::PeerSendTest {
  protected:
    void SetUp() override {
        PeerSendTest::SetUp();
        setenv("QUELHA_TIME_SCALE", "0.00002", 1);
        AddPeer();
        node().WriteFile("/.platform/storage.json", kNode);
        node().MakeDir("/tmp/ha");
    }
    // Hands the request with the attached construct file to the handler, as the receiver does.
    int Handle(const std::string& tag, const std::string& attachment) {
        node().WriteFile("/tmp/ha/received.msg", attachment);
        // The same 48-byte frame serves as both message arguments; the content of the request
        // travels in the attached file. The frame is kept in a local variable because the handler
        // receives raw pointers into it.
        const std::string frame = quelha_test::Frame(48, tag);
        return QUELHAHandleFlashcacheMsg(frame.c_str(), frame.c_str(), "/tmp/ha/received.msg");
    }
};

TEST_F(FlashcacheAnswerTest, MissingSsdsGoBackInTheLongAnswer) {
    // The handler returns 0 although the creation fails, since the failure travels in the answer.
    // No block devices are needed: locations 1-6 and 2-1 do not occur in kNode, so the request
    // ends before it touches a disk.
    ASSERT_EQ(0, Handle("FLASHREQ", Information("/dev/vg1/volume_2") +
                                        CreateSection("/dev/vg1/volume_2", "1-6,2-1", "/dev/md7") +
                                        "[ssdInfo]\n\t1-6_DiskStatus=1\n\t2-1_DiskStatus=16\n"));
    // The long answer is a 48-byte head, the result as eight hexadecimal digits at offset 48, and
    // the text from offset 56 on: 48 + 8 + 1024 = 1080 bytes. The list of missing SSDs is
    // terminated inside that last field.
    std::string expected = quelha_test::Frame(1080, "FLASHRES");
    quelha_test::Put(expected, 48, "00000818");
    quelha_test::Put(expected, 56, quelha_test::Terminated("1-6 2-1"));
    EXPECT_BYTES(SingleMessage(), expected + "\n");
    EXPECT_EQ(HA_FCACHE_ERR_SSD_MISSING, HADcStatusGet(HA_DC_TYPE_FLASHCACHE));
}

TEST_F(FlashcacheAnswerTest, ARemovalOfASpaceThisNodeLacksIsAnsweredWithItsFailure) {
    ASSERT_EQ(0, Handle("FLARMREQ",
                        Information("/dev/vg1/volume_9") + "[/dev/vg1/volume_9]\n[ssdInfo]\n"));
    // The short answer ends right after the result, 48 + 8 = 56 bytes, and has no text field.
    std::string expected = quelha_test::Frame(56, "FLARMRES");
    quelha_test::Put(expected, 48, "00000819");
    EXPECT_BYTES(SingleMessage(), expected + "\n");
}

}  // namespace
