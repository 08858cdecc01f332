// The rebuild of the passive's copy of a space with its SSD cache (unit "ha_flashcache"), against
// a stand-in peer that answers each request on this node once it reached its inbox: the requests
// in order, the answers that make a rebuild a repair, the space matched by its reference path,
// and lock type 0 taken once.
#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include <quelha/ha_dc_status.h>
#include <quelha/ha_drbd.h>
#include <quelha/ha_flashcache_conf.h>
#include <quelha/ha_flashcache_repair.h>
#include <quelha/util.h>
#include <quelplatform/hacore.h>
#include <quelplatform/qlibc.h>
#include <quelplatform/storage.h>

#include "drbd_support.h"
#include "message_support.h"
#include "node_root.h"

namespace {

using quelha_test::PeerSendTest;

// The volume /dev/md2 known as /share/v1 with its cache on the SSD space md3, and a volume
// /dev/md5 known as /share/v5 without a cache.
const char kStorage[] = R"({
  "disks": {
    "1-1": {"dev": "/dev/sda", "partitions": {"3": {"start": 10737418240, "size": 1073741824}}},
    "1-3": {"dev": "/dev/sdc", "partitions": {"1": {"start": 1048576, "size": 8589934592},
                                            "3": {"start": 10737418240, "size": 1073741824}}},
    "1-4": {"dev": "/dev/sdd", "partitions": {"1": {"start": 1048576, "size": 8589934592},
                                            "3": {"start": 10737418240, "size": 1073741824}}},
    "1-5": {"dev": "/dev/sde", "partitions": {"3": {"start": 10737418240, "size": 1073741824}}}
  },
  "raids": {
    "/dev/md2": {"level": 64, "status": 1, "members": [{"dev": "/dev/sda3", "status": 1}]},
    "/dev/md3": {"level": 2, "status": 1, "members": [{"dev": "/dev/sdc3", "status": 1},
                                                      {"dev": "/dev/sdd3", "status": 1}]},
    "/dev/md5": {"level": 64, "status": 1, "members": [{"dev": "/dev/sde3", "status": 1}]}
  },
  "spaces": {
    "/dev/md2": {"reference_path": "/share/v1", "type": 1, "size": 1073741824,
                 "raids": ["/dev/md2"], "under_dev": "/dev/mapper/cachedev_1", "uuid": "5e4b3a2f"},
    "/dev/md3": {"type": 8, "raids": ["/dev/md3"], "uuid": "ssd-uuid"},
    "/dev/md5": {"reference_path": "/share/v5", "type": 1, "size": 1073741824,
                 "raids": ["/dev/md5"], "uuid": "77aa"}
  },
  "flashcaches": [
    {"ssd_space_path": "/dev/md3", "ssd_space_uuid": "ssd-uuid", "space_path": "/dev/md2",
     "space_uuid": "5e4b3a2f", "reference_path": "/share/v1", "cache_mode": 2,
     "ssd_id": "ssd_1", "ssd_list": "1-3,1-4", "cache_size": 1024, "cache_version": 2,
     "cache_dev": "/dev/mapper/cachedev_1"}
  ]
})";

class RebuildTest : public PeerSendTest {
  protected:
    void SetUp() override {
        PeerSendTest::SetUp();
        logUnit = "ha_flashcache";
        // Readings every second or every 5 s up to an hour pass in a fraction of a second.
        setenv("QUELHA_TIME_SCALE", "0.00002", 1);
        AddPeer();
        // The create of the space writes the DRBD setting of the spaces it sends.
        quelha_test::InstallDrbdTools(node());
        quelha_test::InstallFileTools(node());
        for (const char* dir :
             {"/tmp/ha", "/var/lib/ha/sync", "/var/lib/drbd_md", HA_DRBD_RESOURCE_DIR}) {
            node().MakeDir(dir);
        }
        node().WriteFile("/.platform/storage.json", kStorage);
        node().SetNodeField("remote", "status", HA_NODE_STATUS_ONLINE);
        Json::Value state = node().NodeState();
        state["active"] = true;
        node().SetNodeState(state);
        node().MakeDir("/dev");
        unsigned minor = 100;
        for (const char* disk : {"/dev/sda", "/dev/sdc", "/dev/sdd", "/dev/sde"}) {
            if (geteuid() != 0 ||
                mknod(node().Path(disk).c_str(), S_IFBLK | 0600, makedev(147, minor++)) != 0) {
                GTEST_SKIP() << "block device nodes need root";
            }
        }
    }
    void TearDown() override {
        if (peer_ > 0) {
            kill(peer_, SIGKILL);
            int status = 0;
            waitpid(peer_, &status, 0);
        }
        PeerSendTest::TearDown();
    }
    // The frames sent, in order.
    std::vector<std::string> SentFrames() {
        std::vector<std::string> frames;
        for (const std::string& name : Messages()) {
            const std::string message = peer().ReadFile("/.platform/inbox/" + name);
            frames.push_back(message.substr(0, message.find('\n')));
        }
        return frames;
    }
    // A stand-in peer: answers each request as it reaches its inbox (waiting on the inbox, not
    // on a clock) with the next answer given for its tag, recorded in this node's DC status of
    // its kind; a request without an answer left is not answered.
    void Answer(const std::vector<std::pair<std::string, unsigned>>& answers) {
        fflush(nullptr);
        peer_ = fork();
        if (peer_ != 0) {
            return;
        }
        std::vector<bool> used(answers.size(), false);
        size_t seen = 0;
        size_t left = answers.size();
        while (left > 0) {
            const std::vector<std::string> tags = SentTags();
            if (tags.size() <= seen) {
                usleep(1000);
                continue;
            }
            const std::string tag = tags[seen++];
            for (size_t i = 0; i < answers.size(); ++i) {
                if (!used[i] && answers[i].first == tag) {
                    used[i] = true;
                    --left;
                    const unsigned type =
                        tag.compare(0, 3, "FLA") == 0 ? HA_DC_TYPE_FLASHCACHE : HA_DC_TYPE_SPACE;
                    HADcStatusSet(type, answers[i].second);
                    break;
                }
            }
        }
        _exit(0);
    }
    bool LockIsFree() {
        FILE* handle = nullptr;
        if (HAResourceLock(&handle, HA_LOCK_RESOURCE, 0) != 0) {
            return false;
        }
        HAResourceUnlock(&handle);
        return true;
    }

    pid_t peer_ = -1;
};

// The create of the space checks the passive's volumes and LUNs before and after its exchange.
const std::vector<std::pair<std::string, unsigned>> kAllDone = {
    {"FLARMREQ", 28}, {"SPCDLREQ", 13}, {"TYPE REQ", 22}, {"SPCITREQ", 21}, {"FLASHREQ", 28}};
const std::vector<std::string> kAllSent = {"FLARMREQ", "SPCDLREQ", "TYPE REQ", "SPCITREQ",
                                           "FLASHREQ"};

TEST_F(RebuildTest, ThePassiveRebuildsTheSpaceThenItsCache) {
    Answer(kAllDone);
    EXPECT_EQ(0, HARecreateSpaceThenFcache("/share/v1", false));
    EXPECT_EQ(kAllSent, SentTags());
    // The removal drops what the cache holds; the requests name the space of the reference path.
    const std::vector<std::string> names = Messages();
    ASSERT_EQ(kAllSent.size(), names.size());
    const std::string removal = peer().ReadFile("/.platform/inbox/" + names[0]);
    EXPECT_NE(std::string::npos, removal.find("fastRemove=true"));
    EXPECT_NE(std::string::npos, removal.find("spaceList=/dev/md2"));
    EXPECT_EQ(0u, SentFrames()[1].find(std::string("STRUCT  SPCDLREQ/dev/md2")));
    const std::string creation = peer().ReadFile("/.platform/inbox/" + names[4]);
    EXPECT_NE(std::string::npos, creation.find("[/dev/md2]"));
    EXPECT_NE(std::string::npos, creation.find("ssdDisks=1-3,1-4"));
    for (const char* line : {"Start to recreate space than flashcache [/dev/md2]",
                             "1. Remove flashcache by fast remove(no flush)", "2. Delete space",
                             "3. Recreate space", "4. Create flashcache"}) {
        EXPECT_TRUE(LoggedText("NOTICE", line)) << line;
    }
    EXPECT_TRUE(Logged("ERROR", "ha_flashcache").empty());
    // The lock taken for the rebuild is released.
    EXPECT_TRUE(LockIsFree());
}

// A rebuild counts as a repair only when the passive created both the space and the cache.
TEST_F(RebuildTest, APassiveThatDidNotRebuildBothFailsTheRebuild) {
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, unsigned>> answers;
        std::vector<std::string> sent;
        const char* error;
    };
    const Case cases[] = {
        {"the space is not created",
         {{"FLARMREQ", 28}, {"SPCDLREQ", 13}, {"TYPE REQ", 0x801}, {"SPCITREQ", 21}},
         {"FLARMREQ", "SPCDLREQ", "TYPE REQ", "SPCITREQ"},
         "Create space failed [/dev/md2]"},
        {"the cache is not created",
         {{"FLARMREQ", 28},
          {"SPCDLREQ", 13},
          {"TYPE REQ", 22},
          {"SPCITREQ", 21},
          {"FLASHREQ", 0x814}},
         kAllSent,
         "Create flashcache failed [/dev/md2]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        peer().Remove("/.platform/inbox");
        peer().MakeDir("/.platform/inbox");
        node().ClearLog();
        Answer(c.answers);
        EXPECT_EQ(-1, HARecreateSpaceThenFcache("/share/v1", false));
        EXPECT_EQ(c.sent, SentTags());
        EXPECT_TRUE(LoggedText("ERROR", c.error)) << c.error;
        int status = 0;
        waitpid(peer_, &status, 0);
        peer_ = -1;
    }
}

TEST_F(RebuildTest, APassiveThatIsNotOnlineRebuildsNothing) {
    node().SetNodeField("remote", "status", HA_NODE_STATUS_OFFLINE);
    EXPECT_EQ(-1, HARecreateSpaceThenFcache("/share/v1", false));
    EXPECT_TRUE(SentTags().empty());
    EXPECT_TRUE(LoggedText("ERROR", "Create space failed [/dev/md2]"));
}

TEST_F(RebuildTest, TheSpaceIsTheOneOfTheReferencePath) {
    struct Case {
        const char* reference;
        const char* error;
    };
    const Case cases[] = {
        // No cache is configured for the reference path.
        {"/share/v5", "Failed to get flashcache config for /share/v5"},
        {"/share/v9", "Failed to get flashcache config for /share/v9"},
        // A space path is no reference path.
        {"/dev/md2", "Failed to get flashcache config for /dev/md2"},
    };
    for (const Case& c : cases) {
        node().ClearLog();
        EXPECT_EQ(-1, HARecreateSpaceThenFcache(c.reference, false)) << c.reference;
        EXPECT_TRUE(LoggedText("ERROR", c.error)) << c.error;
    }
    // The configuration's space path names a space that is known by another reference path
    // now: the space of the reference path is none.
    std::string storage = kStorage;
    storage.replace(storage.find("\"reference_path\": \"/share/v1\", \"type\""), 30,
                    "\"reference_path\": \"/share/vX\",");
    node().WriteFile("/.platform/storage.json", storage);
    node().ClearLog();
    EXPECT_EQ(-1, HARecreateSpaceThenFcache("/share/v1", false));
    EXPECT_TRUE(LoggedText("ERROR", "Failed to get space of /share/v1"));
    EXPECT_TRUE(SentTags().empty());
    node().ClearLog();
    EXPECT_EQ(-1, HARecreateSpaceThenFcache(nullptr, false));
    EXPECT_EQ(-1, HARecreateSpaceThenFcache("", true));
    EXPECT_EQ((std::vector<std::string>{"Invalid argument", "Invalid argument"}),
              Logged("ERROR", "ha_flashcache"));
}

// Lock type 0 is taken once: by the rebuild when its caller holds none, never again under a
// caller that holds it.
TEST_F(RebuildTest, LockTypeZeroIsTakenOnce) {
    {
        QUEL::HA::Lib::Util::ResourceLockHandle held =
            QUEL::HA::Lib::Util::lockResource(HA_LOCK_RESOURCE, 0);
        ASSERT_TRUE(held);
        // Asked to take it, the rebuild waits for it and gives up.
        EXPECT_EQ(-1, HARecreateSpaceThenFcache("/share/v1", false));
        EXPECT_TRUE(LoggedText("ERROR", "Failed to lock for recreate space"));
        EXPECT_TRUE(SentTags().empty());
        // Under the caller's lock it runs at once, and leaves the lock to its caller.
        Answer(kAllDone);
        EXPECT_EQ(0, HARecreateSpaceThenFcache("/share/v1", true));
        EXPECT_EQ(kAllSent, SentTags());
        EXPECT_FALSE(LockIsFree());
    }
    EXPECT_TRUE(LockIsFree());
}

}  // namespace
