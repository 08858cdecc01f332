// The RAID info set (unit "cib_md_info"): every key with its JSON type and rule, the SSD-cache
// state of each array (whole-path matches), the readers of either node's set.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include <json/json.h>

#include <quelha/cib_md_info.h>
#include <quelplatform/hacore.h>

#include "log_support.h"
#include "node_root.h"

namespace {

using quelha_test::LogIs;

const char kLocal[] = "/tmp/ha/info_md.local";
const char kRemote[] = "/tmp/ha/info_md.remote";

// md2: sound, nothing built. md3: rebuilding, and the cache of a volume. md4: building while a
// data scrub runs. md20: its size after an expansion must be asked, and its cache's device check
// fails.
const char kStorage[] = R"({
  "raids": {
    "/dev/md2": {"level": 2, "status": 1, "build_status": 0, "designed_disk_count": 2,
                 "active_disk_count": 2, "size": 3998639460352, "rebuild_done": 5,
                 "rebuild_total": 100},
    "/dev/md3": {"level": 2, "status": 2, "build_status": 2, "designed_disk_count": 2,
                 "active_disk_count": 1, "size": 480103981056, "rebuild_done": 40,
                 "rebuild_total": 400},
    "/dev/md4": {"status": 1, "build_status": 3, "sync_status": 5, "rebuild_done": 7,
                 "rebuild_total": 9},
    "/dev/md20": {"status": 1, "size": 100, "size_after_expansion": 16000184832000}
  },
  "spaces": {
    "/dev/vg1/volume_1": {"type": 1, "uuid": "5e4b3a2f"},
    "/dev/vg1/volume_2": {"type": 1, "uuid": "77aa"},
    "/dev/md3": {"type": 8, "raids": ["/dev/md3"]}
  },
  "flashcaches": [
    {"ssd_space_path": "/dev/md3", "space_path": "/dev/vg1/volume_1", "space_uuid": "",
     "reference_path": "/dev/vg1/volume_1"},
    {"ssd_space_path": "/dev/md3", "space_path": "/dev/vg1/volume_1"},
    {"ssd_space_path": "/dev/md3", "space_path": "/dev/vg1/volume_1", "space_uuid": "5e4b3a2f",
     "reference_path": "/dev/vg1/volume_1", "cache_dev": "/dev/mapper/cachedev_1"},
    {"ssd_space_path": "/dev/md20", "space_path": "/dev/vg1/volume_2", "space_uuid": "77aa",
     "reference_path": "/dev/vg1/volume_2", "cache_dev": "/dev/mapper/cachedev_2"}
  ]
})";

// Each test starts from kStorage. The tests that need other arrays, or none, replace the file
// before they call SetCibMdInfo.
class CibMdInfoTest : public quelha_test::NodeRootTest {
  protected:
    void SetUp() override {
        NodeRootTest::SetUp();
        node().WriteFile("/.platform/storage.json", kStorage);
    }
    // The cache device of md3's volume as a block device of the node (DRBD's major, which no
    // driver of this host serves).
    bool MakeCacheDevice() {
        // Only root may create device nodes. The caller uses the result to choose the expected
        // cache state, so the test runs for other users too.
        if (geteuid() != 0) {
            return false;
        }
        // mknod does not create missing directories, so this has to come first.
        node().MakeDir("/dev/mapper");
        return mknod(node().Path("/dev/mapper/cachedev_1").c_str(), S_IFBLK | 0600,
                     makedev(147, 98)) == 0;
    }
    Json::Value Written() {
        Json::Value set;
        Json::CharReaderBuilder builder;
        std::string errors;
        const std::string text = node().ReadFile(kLocal);
        std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
        // Recorded without ending the test, as gtest's ASSERT macros cannot be used in a function
        // that returns a value.
        EXPECT_TRUE(reader->parse(text.data(), text.data() + text.size(), &set, &errors));
        return set;
    }
};

// Checks the form of every array first, then the values that set the four arrays apart, and last
// the log lines left by the two broken cache entries.
TEST_F(CibMdInfoTest, EveryArrayWithItsKeysTypesAndRules) {
    // Has to come before SetCibMdInfo, which looks at the cache device while it builds the set.
    const bool device = MakeCacheDevice();
    ASSERT_EQ(0, SetCibMdInfo());
    const Json::Value set = Written();
    // Arrays are keyed without "/dev/" and come in text order, which puts md20 before md3.
    EXPECT_EQ((std::vector<std::string>{"md2", "md20", "md3", "md4"}), set.getMemberNames());
    const char* const integers[] = {"MD_FLASHCACHE_STATUS", "MD_STATUS",
                                    "MD_ACTIVE_DISK_COUNT", "MD_DESIGNED_DISK_COUNT",
                                    "MD_BUILD_STATUS",      "MD_REBUILD_MODE"};
    const char* const sizes[] = {"MD_SIZE_AFTER_EXPANSION", "MD_REBUILD_DONE", "MD_REBUILD_TOTAL"};
    for (const std::string& md : set.getMemberNames()) {
        SCOPED_TRACE(md);
        // Six integers and three sizes. md4 and md20 lack several members in kStorage, such as the
        // disk counts, and must still have all nine keys with the right types.
        EXPECT_EQ(9u, set[md].size());
        for (const char* key : integers) {
            EXPECT_TRUE(set[md][key].isInt()) << key;
        }
        for (const char* key : sizes) {
            EXPECT_TRUE(set[md][key].isUInt64()) << key;
        }
    }
    const Json::Value& md2 = set["md2"];
    // No cache entry names /dev/md2. A match by prefix would take the entry of /dev/md20 for it,
    // and the state would not be NONE.
    EXPECT_EQ(CIB_MD_FLASHCACHE_NONE, md2["MD_FLASHCACHE_STATUS"].asInt());
    EXPECT_EQ(1, md2["MD_STATUS"].asInt());
    EXPECT_EQ(2, md2["MD_ACTIVE_DISK_COUNT"].asInt());
    EXPECT_EQ(2, md2["MD_DESIGNED_DISK_COUNT"].asInt());
    // kStorage gives no size after an expansion for md2, so its present size is reported.
    EXPECT_EQ(3998639460352ull, md2["MD_SIZE_AFTER_EXPANSION"].asUInt64());
    EXPECT_EQ(0, md2["MD_BUILD_STATUS"].asInt());
    EXPECT_EQ(0, md2["MD_REBUILD_MODE"].asInt());
    // Nothing built: done is the total.
    EXPECT_EQ(100u, md2["MD_REBUILD_DONE"].asUInt64());
    EXPECT_EQ(100u, md2["MD_REBUILD_TOTAL"].asUInt64());

    const Json::Value& md3 = set["md3"];
    // Of the three entries for /dev/md3 the first two are broken and skipped, so the third
    // decides. Its cachedev_1 exists only if MakeCacheDevice succeeded.
    EXPECT_EQ(device ? CIB_MD_FLASHCACHE_READY : CIB_MD_FLASHCACHE_DEV_FAILED,
              md3["MD_FLASHCACHE_STATUS"].asInt());
    EXPECT_EQ(2, md3["MD_STATUS"].asInt());
    EXPECT_EQ(1, md3["MD_ACTIVE_DISK_COUNT"].asInt());
    EXPECT_EQ(2, md3["MD_REBUILD_MODE"].asInt());
    // A real rebuild keeps its own progress: 40 of 400.
    EXPECT_EQ(40u, md3["MD_REBUILD_DONE"].asUInt64());
    EXPECT_EQ(400u, md3["MD_REBUILD_TOTAL"].asUInt64());

    // A data scrub: no rebuild mode, done is the total.
    const Json::Value& md4 = set["md4"];
    // The build status is passed on as it is. The scrub, sync_status 5, only changes the two
    // values below: mode 0, and 9 of 9 instead of 7 of 9.
    EXPECT_EQ(3, md4["MD_BUILD_STATUS"].asInt());
    EXPECT_EQ(0, md4["MD_REBUILD_MODE"].asInt());
    EXPECT_EQ(9u, md4["MD_REBUILD_DONE"].asUInt64());

    // The size after an expansion, asked; the cache of /dev/md20 is md20's alone.
    const Json::Value& md20 = set["md20"];
    // The "size" of 100 must not show up here.
    EXPECT_EQ(16000184832000ull, md20["MD_SIZE_AFTER_EXPANSION"].asUInt64());
    // No test creates cachedev_2, so this state is the same for root and for other users.
    EXPECT_EQ(CIB_MD_FLASHCACHE_DEV_FAILED, md20["MD_FLASHCACHE_STATUS"].asInt());

    // The broken entries were logged and skipped: the one without its texts for every array
    // that looked at it, the empty UUID only for md3, whose entry it is.
    int bare = 0;
    int bracketed = 0;
    for (const std::string& line : node().LogLines()) {
        const std::string text = quelha_test::WithoutLineNumber(line);
        // Compared for equality because this message is also the beginning of the bracketed one; a
        // search for it would count both.
        bare += text == "[HA-ERROR] cib_md_info: Corrupt cache config" ? 1 : 0;
        bracketed += text == "[HA-ERROR] cib_md_info: Corrupt cache config "
                             "[/dev/md3:/dev/vg1/volume_1:/dev/vg1/volume_1:]"
                         ? 1
                         : 0;
    }
    // All four arrays pass the entry that lacks its UUID and reference path, and each logs it
    // once: 4. The entry with the empty UUID still names its array, so md3 alone reports it.
    EXPECT_EQ(4, bare);
    EXPECT_EQ(1, bracketed);
}

// The size is 0 and not the present size of 10, so a failed query is not mistaken for an array
// that cannot grow. The run still succeeds and writes the array. A node without arrays succeeds
// too and gets an empty object.
TEST_F(CibMdInfoTest, AnArrayWhoseSizeAfterExpansionCannotBeHadReportsZero) {
    node().WriteFile("/.platform/storage.json",
                     R"({"raids": {"/dev/md2": {"size": 10, "size_after_expansion": null}}})");
    ASSERT_EQ(0, SetCibMdInfo());
    EXPECT_EQ(0u, Written()["md2"]["MD_SIZE_AFTER_EXPANSION"].asUInt64());
    EXPECT_EQ(CIB_MD_FLASHCACHE_NONE, Written()["md2"]["MD_FLASHCACHE_STATUS"].asInt());
    node().WriteFile("/.platform/storage.json", "{}");
    ASSERT_EQ(0, SetCibMdInfo());
    EXPECT_EQ("{}\n", node().ReadFile(kLocal));
}

// "raids" is there but is no object, which is an error, unlike the absent "raids" of the test
// above. The seeded text shows that the last set is kept.
TEST_F(CibMdInfoTest, NoSetIsWrittenWhenTheArraysCannotBeEnumerated) {
    node().WriteFile(kLocal, "previous");
    node().WriteFile("/.platform/storage.json", "{\"raids\": 5}");
    node().ClearLog();
    EXPECT_EQ(-1, SetCibMdInfo());
    EXPECT_EQ("previous", node().ReadFile(kLocal));
    EXPECT_TRUE(LogIs(node(), {"[HA-ERROR] cib_md_info: Failed to enumerate raid info"}));
}

TEST_F(CibMdInfoTest, ReadersOfEitherNodesSet) {
    EXPECT_TRUE(GetCibMdInfo(HA_NODE_REMOTE).isNull());
    // With no file the status is 0, the same as for an unknown array, and nothing is logged.
    EXPECT_EQ(0, GetCibMdFlashcacheStatus(HA_NODE_REMOTE, "md2"));
    EXPECT_TRUE(LogIs(node(), {}));
    node().WriteFile(kRemote,
                     R"({"md2": {"MD_FLASHCACHE_STATUS": 7}, "md3": {"MD_FLASHCACHE_STATUS": "7"},
                         "md4": 3, "md5": {"MD_FLASHCACHE_STATUS": 4294967296}})");
    EXPECT_EQ(7, GetCibMdFlashcacheStatus(HA_NODE_REMOTE, "md2"));
    // The name may be given with or without "/dev/".
    EXPECT_EQ(7, GetCibMdFlashcacheStatus(HA_NODE_REMOTE, "/dev/md2"));
    // Values of the wrong type count as no status.
    EXPECT_EQ(0, GetCibMdFlashcacheStatus(HA_NODE_REMOTE, "md3"));
    // The entry of md4 is a plain number. Looking up a key in it would make jsoncpp throw, so its
    // type has to be checked first.
    EXPECT_EQ(0, GetCibMdFlashcacheStatus(HA_NODE_REMOTE, "md4"));
    // 4294967296 is 2^32, one more than 32 bits can hold. jsoncpp's asInt throws on it, so the
    // range has to be checked as well as the type.
    EXPECT_EQ(0, GetCibMdFlashcacheStatus(HA_NODE_REMOTE, "md5"));
    EXPECT_EQ(0, GetCibMdFlashcacheStatus(HA_NODE_REMOTE, "md9"));
    // The two nodes have separate files: md2 is known for the remote node only.
    EXPECT_EQ(0, GetCibMdFlashcacheStatus(HA_NODE_LOCAL, "md2"));
    // Comes before the null name and the broken files, since those are logged.
    EXPECT_TRUE(LogIs(node(), {}));
    EXPECT_EQ(0, GetCibMdFlashcacheStatus(HA_NODE_REMOTE, nullptr));
    node().WriteFile(kRemote, "[1, 2]");
    // Valid JSON, but the set must be an object, so an array is reported like text that does not
    // parse.
    EXPECT_TRUE(GetCibMdInfo(HA_NODE_REMOTE).isNull());
    node().WriteFile(kRemote, "{\"md2\":");
    EXPECT_EQ(0, GetCibMdFlashcacheStatus(HA_NODE_REMOTE, "md2"));
    // One line for each of the last three calls, in their order: the null name, the array, the
    // cut-off object.
    EXPECT_TRUE(LogIs(
        node(), {"[HA-ERROR] cib_md_info: Invalid argument",
                 "[HA-ERROR] cib_md_info: Failed to read MD info json: " + std::string(kRemote),
                 "[HA-ERROR] cib_md_info: Failed to read MD info json: " + std::string(kRemote)}));
}

}  // namespace
