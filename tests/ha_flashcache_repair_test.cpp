// The passive's repair of a space's SSD cache (unit "ha_flashcache"): the SSDs the active uses
// against the members of this node's cache array and the cache's state decide whether nothing is
// done, the cache is created anew, declined for a rebuild of the space, or extended in a child
// that reports how the array ends.
#include <gtest/gtest.h>

#include <errno.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <json/json.h>

#include <quelha/ha_dc_status.h>
#include <quelha/ha_flashcache_conf.h>
#include <quelha/ha_flashcache_msg.h>
#include <quelha/ha_flashcache_passive.h>
#include <quelha/ha_flashcache_repair.h>
#include <quelplatform/qlibc.h>
#include <quelplatform/storage.h>

#include "log_support.h"
#include "message_support.h"
#include "node_root.h"
#include "records_support.h"
#include "storage_journal.h"

namespace {

constexpr const char* kStorage = "/.platform/storage.json";
constexpr const char* kActions = "/.platform/storage_actions.log";

struct Hash {
    QLIBC_SZHASH* hash = QLIBCSzHashAlloc(16);
    ~Hash() { QLIBCSzHashFree(hash); }
};

// A passive node whose volume /dev/md2 (known as /share/v1) has a healthy cache on the SSD space
// md4, a mirror of the SSDs at 1-3 and 1-4; a third SSD sits at 1-5, free.
Json::Value BaseState() {
    Json::Value state(Json::objectValue);
    const std::pair<const char*, const char*> disks[] = {
        {"1-1", "/dev/sda"}, {"1-3", "/dev/sdc"}, {"1-4", "/dev/sdd"}, {"1-5", "/dev/sde"}};
    for (const auto& d : disks) {
        Json::Value& disk = state["disks"][d.first];
        disk["dev"] = d.second;
        disk["manager"]["overview_status"] = "normal";
        disk["manager"]["smart_status"] = "normal";
        disk["manager"]["compatibility"] = "support";
        disk["partitions"]["3"]["start"] = 1048576;
        disk["partitions"]["3"]["size"] = static_cast<Json::UInt64>(1073741824ULL);
    }
    auto member = [](const char* dev, unsigned status) {
        Json::Value m(Json::objectValue);
        m["dev"] = dev;
        m["status"] = status;
        return m;
    };
    state["raids"]["/dev/md0"]["level"] = 2;
    state["raids"]["/dev/md0"]["members"].append(member("/dev/sda1", 1));
    state["system_raids"]["root"] = "/dev/md0";
    state["raids"]["/dev/md2"]["level"] = 64;
    state["raids"]["/dev/md2"]["status"] = 1;
    state["raids"]["/dev/md2"]["members"].append(member("/dev/sda3", 1));
    Json::Value& ssd = state["raids"]["/dev/md4"];
    ssd["level"] = 2;
    ssd["status"] = QUEL_RAID_STATUS_NORMAL;
    ssd["designed_disk_count"] = 2;
    ssd["members"].append(member("/dev/sdc3", 1));
    ssd["members"].append(member("/dev/sdd3", 1));
    Json::Value& volume = state["spaces"]["/dev/md2"];
    volume["type"] = 1;
    volume["reference_path"] = "/share/v1";
    volume["uuid"] = "5e4b3a2f";
    volume["raids"].append("/dev/md2");
    volume["under_dev"] = "/dev/mapper/cachedev_1";
    volume["cache_info"]["ssd_space_path"] = "/dev/md4";
    state["spaces"]["/dev/md4"]["type"] = 8;
    state["spaces"]["/dev/md4"]["uuid"] = "ssd-uuid";
    state["spaces"]["/dev/md4"]["raids"].append("/dev/md4");
    Json::Value cache(Json::objectValue);
    cache["ssd_space_path"] = "/dev/md4";
    cache["ssd_space_uuid"] = "ssd-uuid";
    cache["space_path"] = "/dev/md2";
    cache["space_uuid"] = "5e4b3a2f";
    cache["reference_path"] = "/share/v1";
    cache["cache_mode"] = 2;
    cache["ssd_id"] = "ssd_1";
    cache["ssd_list"] = "1-3,1-4";
    cache["cache_dev"] = "/dev/mapper/cachedev_1";
    state["flashcaches"].append(cache);
    return state;
}

class PassiveCacheRepairTest : public quelha_test::PeerSendTest {
  protected:
    void SetUp() override {
        PeerSendTest::SetUp();
        node().MakeDir("/tmp/ha");
        AddPeer();
        // The repair's child is re-parented to this process, so that the test can wait for it.
        ASSERT_EQ(0, prctl(PR_SET_CHILD_SUBREAPER, 1));
        state_ = BaseState();
    }
    void TearDown() override {
        QUELSpaceInfoFree(space_);
        PeerSendTest::TearDown();
    }
    // The SSDs and the cache device as block devices of the node.
    bool MakeDevices() {
        if (geteuid() != 0) {
            return false;
        }
        node().MakeDir("/dev/mapper");
        unsigned minor = 140;
        for (const char* path :
             {"/dev/sda", "/dev/sdc", "/dev/sdd", "/dev/sde", "/dev/mapper/cachedev_1"}) {
            if (mknod(node().Path(path).c_str(), S_IFBLK | 0600, makedev(147, minor++)) != 0) {
                return false;
            }
        }
        return true;
    }
    // The received construct file's "ssdInfo" (each SSD of the active working) and the space's
    // section as the active writes it.
    void Request(const char* ssdDisks, const char* cacheMode) {
        Hash ssdInfo;
        for (const char* location : {"1-3", "1-4", "1-5", "1-6"}) {
            QLIBCSzHashSetValue(ssdInfo.hash, (std::string(location) + "_DiskStatus").c_str(), "1");
            QLIBCSzHashSetValue(ssdInfo.hash, (std::string(location) + "_OffsetSize").c_str(), "0");
        }
        node().Remove(HA_FLASHCACHE_CONF_REMOTE_FILE);
        ASSERT_EQ(0, QLIBCFileAddSection(HA_FLASHCACHE_CONF_REMOTE_FILE, "ssdInfo", ssdInfo.hash,
                                         "\t%s=%s\n"));
        const std::pair<const char*, const char*> keys[] = {
            {"raidLevel", "2"},         {"ssdDisks", ssdDisks}, {"skipSeqIO", "false"},
            {"cachesize", "1024"},      {"cacheVersion", "2"},  {"ssdId", "ssd_1"},
            {"ssdDevPath", "/dev/md4"},
        };
        for (const auto& k : keys) {
            QLIBCSzHashSetValue(section_.hash, k.first, k.second);
        }
        if (cacheMode != nullptr) {
            QLIBCSzHashSetValue(section_.hash, "cacheMode", cacheMode);
        }
    }
    void Write() {
        node().WriteFile(kStorage, Json::writeString(Json::StreamWriterBuilder(), state_));
    }
    const SPACE_INFO* Volume() {
        QUELSpaceInfoFree(space_);
        space_ = nullptr;
        EXPECT_EQ(1, QUELSpaceInfoGet("/dev/md2", &space_));
        return space_;
    }
    Json::Value Storage() {
        Json::CharReaderBuilder builder;
        std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
        const std::string text = node().ReadFile(kStorage);
        Json::Value value;
        std::string errors;
        EXPECT_TRUE(reader->parse(text.data(), text.data() + text.size(), &value, &errors));
        return value;
    }
    std::vector<std::string> Lines(const char* level) { return Logged(level, "ha_flashcache"); }
    // The storage calls that change the state, in order.
    std::vector<std::string> Changes() {
        std::vector<std::string> calls;
        for (const std::string& call : quelha_test::StorageCalls(node())) {
            if (call.compare(0, 23, "QUELRAIDStripeCacheTune") != 0) {
                calls.push_back(call);
            }
        }
        return calls;
    }
    int WaitChild() {
        int status = 0;
        pid_t pid;
        do {
            pid = waitpid(-1, &status, 0);
        } while (pid < 0 && errno == EINTR);
        EXPECT_GT(pid, 0);
        return pid > 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    // The after-fork report the child sends, as it must arrive.
    static std::string Report(const std::string& tag, const std::string& text) {
        std::string frame = quelha_test::Frame(1072, tag);
        quelha_test::Put(frame, 48, quelha_test::Terminated(text));
        return frame + "\n";
    }
    DcStatusCode Repair() { return HAPassiveRepairFlashcache(Volume(), section_.hash); }

    Json::Value state_;
    Hash section_;
    SPACE_INFO* space_ = nullptr;
};

TEST_F(PassiveCacheRepairTest, ACacheWithExactlyTheTargetSsdsNeedsNoRepair) {
    if (!MakeDevices()) {
        GTEST_SKIP() << "the SSDs need block device nodes (root)";
    }
    Write();
    Request("1-3,1-4", "2");
    EXPECT_EQ(HA_FCACHE_DONE, Repair());
    EXPECT_EQ((std::vector<std::string>{
                  "Space is healthy. Start repair flashcache: /dev/md2[2]",
                  "Current SSD list of cache RAID /dev/md4: /dev/sdc,/dev/sdd",
                  "Target SSD list of flashcache RAID: /dev/sdc,/dev/sdd",
                  "No need to repair [/dev/md2,/dev/md4]",
              }),
              Lines("NOTICE"));
    EXPECT_TRUE(Lines("ERROR").empty());
    EXPECT_TRUE(Changes().empty());
    EXPECT_TRUE(Messages().empty());
    // The RAID info set is published anew.
    EXPECT_TRUE(node().Exists("/tmp/ha/info_md.local"));
}

// The active's cache now uses another SSD than the passive's array: created anew on the
// targets, whatever the cache mode.
TEST_F(PassiveCacheRepairTest, OtherSsdsThanTheArraysMakeANewCache) {
    if (!MakeDevices()) {
        GTEST_SKIP() << "the SSDs need block device nodes (root)";
    }
    for (const char* mode : {"2", "1"}) {
        SCOPED_TRACE(mode);
        state_ = BaseState();
        Write();
        node().Remove("/.platform/storage.log");
        node().ClearLog();
        Request("1-3,1-5", mode);
        EXPECT_EQ(HA_FCACHE_DONE, Repair());
        const std::vector<std::string> notices = Lines("NOTICE");
        EXPECT_NE(notices.end(),
                  std::find(notices.begin(), notices.end(),
                            "Target SSDs are not identical with original ones, recreate it"));
        EXPECT_NE(notices.end(), std::find(notices.begin(), notices.end(),
                                           "Start to recreate fcache on /dev/md2"));
        EXPECT_NE(notices.end(), std::find(notices.begin(), notices.end(),
                                           "Success to recreate fcache of [/dev/md2]"));
        // The old layer went without flushing before the new cache was made on sdc and sde.
        const std::vector<std::string> changes = Changes();
        ASSERT_GE(changes.size(), 2u);
        EXPECT_EQ("QLIBSpaceCacheInfoDelete /dev/md2", changes[0]);
        const Json::Value journal = quelha_test::StorageJournal(node())[1];
        EXPECT_EQ("QUELVSpaceDelete", journal["call"].asString());
        EXPECT_EQ(0, journal["fast_remove"].asInt());
        const Json::Value state = Storage();
        ASSERT_EQ(1u, state["flashcaches"].size());
        const std::string ssd = state["flashcaches"][0]["ssd_space_path"].asString();
        const Json::Value members = state["raids"][ssd]["members"];
        ASSERT_EQ(2u, members.size());
        EXPECT_EQ("/dev/sdc3", members[0]["dev"].asString());
        EXPECT_EQ("/dev/sde3", members[1]["dev"].asString());
        EXPECT_TRUE(Messages().empty());
    }
}

// The repair table: the space's and the cache's states against what is done and answered.
TEST_F(PassiveCacheRepairTest, TheCachesStateDecidesWhenTheSsdsDoNotSettleIt) {
    if (!MakeDevices()) {
        GTEST_SKIP() << "the SSDs need block device nodes (root)";
    }
    struct Case {
        const char* what;
        std::function<void(Json::Value&)> change;
        const char* ssdDisks;
        const char* mode;
        DcStatusCode result;
        bool recreated;     // the cache was removed and created anew
        const char* error;  // an ERROR line that must be there
    };
    const Case cases[] = {
        {"no SSD space, recreatable mode",
         [](Json::Value& s) {
             s["spaces"].removeMember("/dev/md4");
             s["raids"].removeMember("/dev/md4");
         },
         "1-3,1-4", "2", HA_FCACHE_DONE, true, "Failed to get ssd space of /dev/md2"},
        {"no SSD space, another mode",
         [](Json::Value& s) {
             s["spaces"].removeMember("/dev/md4");
             s["raids"].removeMember("/dev/md4");
         },
         "1-3,1-4", "1", HA_FCACHE_ERR_NO_SPACE, false, "Failed to get ssd space of /dev/md2"},
        {"no cache configured, recreatable mode",
         [](Json::Value& s) {
             s["flashcaches"] = Json::Value(Json::arrayValue);
             s["spaces"].removeMember("/dev/md4");
             s["raids"].removeMember("/dev/md4");
         },
         "1-3,1-4", "2", HA_FCACHE_DONE, true, nullptr},
        // A crashed array or a cache device that fails its check is no cache in place even with
        // the target SSDs as members: never "no need to repair".
        {"crashed array with the target SSDs, another mode",
         [](Json::Value& s) { s["raids"]["/dev/md4"]["status"] = QUEL_RAID_STATUS_CRASHED; },
         "1-3,1-4", "1", HA_FCACHE_ERR_NO_SPACE, false, nullptr},
        {"crashed array with the target SSDs, recreatable mode",
         [](Json::Value& s) { s["raids"]["/dev/md4"]["status"] = QUEL_RAID_STATUS_CRASHED; },
         "1-3,1-4", "2", HA_FCACHE_DONE, true, nullptr},
        {"a failing device check with the target SSDs",
         [](Json::Value& s) { s["flashcaches"][0]["space_uuid"] = "00000000"; }, "1-3,1-4", "1",
         HA_FCACHE_ERR_NO_SPACE, false, "Space UUID [5e4b3a2f] [00000000] do not match"},
        {"an unhealthy space", [](Json::Value& s) { s["spaces"]["/dev/md2"]["status_flags"] = 2; },
         "1-3,1-5", "2", HA_FCACHE_ERR_REPAIR, false,
         "Space is not healthy! Stop repair flashcache: /dev/md2"},
        {"no cache mode", [](Json::Value&) {}, "1-3,1-5", nullptr, HA_FCACHE_ERR_REPAIR, false,
         "Failed to get cache mode"},
        {"a cache mode that is no number", [](Json::Value&) {}, "1-3,1-5", "two",
         HA_FCACHE_ERR_REPAIR, false, "Failed to get cache mode"},
        {"an array the SSD space lacks",
         [](Json::Value& s) {
             s["spaces"]["/dev/md4"]["raids"][0] = "/dev/md7";
             s["raids"]["/dev/md7"] = s["raids"]["/dev/md4"];
             s["raids"].removeMember("/dev/md4");
             s["flashcaches"][0]["ssd_space_path"] = "/dev/md4";
         },
         "1-3,1-4", "2", HA_FCACHE_ERR_REPAIR, false, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        state_ = BaseState();
        c.change(state_);
        Write();
        node().Remove("/.platform/storage.log");
        node().ClearLog();
        QLIBCSzHashFree(section_.hash);
        section_.hash = QLIBCSzHashAlloc(16);
        Request(c.ssdDisks, c.mode);
        EXPECT_EQ(c.result, Repair());
        const std::vector<std::string> notices = Lines("NOTICE");
        const bool recreated = std::find(notices.begin(), notices.end(),
                                         "Start to recreate fcache on /dev/md2") != notices.end();
        EXPECT_EQ(c.recreated, recreated);
        if (!c.recreated) {
            EXPECT_TRUE(Changes().empty());
        }
        if (c.error != nullptr) {
            const std::vector<std::string> errors = Lines("ERROR");
            EXPECT_NE(errors.end(), std::find(errors.begin(), errors.end(), c.error));
        }
        EXPECT_TRUE(Messages().empty());
    }
}

TEST_F(PassiveCacheRepairTest, MissingSsdsAreNamedBeforeTheAnswer) {
    if (!MakeDevices()) {
        GTEST_SKIP() << "the SSDs need block device nodes (root)";
    }
    Write();
    Request("1-3,1-6", "2");
    EXPECT_EQ(HA_FCACHE_ERR_SSD_MISSING, Repair());
    char missing[64] = {0};
    ASSERT_LT(0, QLIBCFileGetKeyValue(HA_FLASHCACHE_DC_STATUS_FILE, HA_FCACHE_DC_KEY_MISSING,
                                      missing, sizeof(missing), 0));
    EXPECT_STREQ("1-6", missing);
    const std::vector<std::string> errors = Lines("ERROR");
    EXPECT_NE(errors.end(), std::find(errors.begin(), errors.end(), "Missing SSD location: 1-6"));
    EXPECT_TRUE(Changes().empty());
}

// New SSDs of a cache in place join its array in a child, which reports how the array ends.
TEST_F(PassiveCacheRepairTest, AddedSsdsJoinTheArrayInAChildThatReports) {
    if (!MakeDevices()) {
        GTEST_SKIP() << "the SSDs need block device nodes (root)";
    }
    struct Case {
        const char* what;
        std::function<void(Json::Value&)> change;
        const char* ssdDisks;
        const char* status;  // the ERROR "Flashcache status: %d" line, none for a degraded cache
        const char* added;   // the SSDs the child adds
        const char* tag;
    };
    const Case cases[] = {
        // A healthy cache whose active has an SSD more.
        {"healthy with a new SSD", [](Json::Value&) {}, "1-3,1-4,1-5", "Flashcache status: 7",
         "/dev/sde", HA_FCACHE_REPAIR_OK_TAG},
        // A degraded array: the failed SSD comes back.
        {"degraded",
         [](Json::Value& s) {
             s["raids"]["/dev/md4"]["status"] = QUEL_RAID_STATUS_DEGRADED;
             s["raids"]["/dev/md4"]["members"][1]["status"] = 2;
         },
         "1-3,1-4", nullptr, "/dev/sdd", HA_FCACHE_REPAIR_OK_TAG},
        // A rebuilding array is repaired all the same.
        {"rebuilding",
         [](Json::Value& s) {
             s["raids"]["/dev/md4"]["status"] = QUEL_RAID_STATUS_DEGRADED;
             s["raids"]["/dev/md4"]["build_status"] = 1;
             s["raids"]["/dev/md4"]["members"][1]["status"] = 2;
         },
         "1-3,1-4", "Flashcache status: 5", "/dev/sdd", HA_FCACHE_REPAIR_OK_TAG},
        // The platform refuses the repair (the new SSD is a member of another array): the array
        // stays as it was and the report says so, even though that array is sound.
        {"refused by the platform",
         [](Json::Value& s) {
             Json::Value member(Json::objectValue);
             member["dev"] = "/dev/sde1";
             s["raids"]["/dev/md0"]["members"].append(member);
         },
         "1-3,1-4,1-5", "Flashcache status: 7", "/dev/sde", HA_FCACHE_REPAIR_FAILED_TAG},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        state_ = BaseState();
        c.change(state_);
        Write();
        node().Remove("/.platform/storage.log");
        node().Remove(kActions);
        peer().Remove("/.platform/inbox");
        peer().MakeDir("/.platform/inbox");
        node().ClearLog();
        QLIBCSzHashFree(section_.hash);
        section_.hash = QLIBCSzHashAlloc(16);
        Request(c.ssdDisks, "2");
        // The parent answers at once.
        EXPECT_EQ(HA_FCACHE_DONE, Repair());
        EXPECT_EQ(0, WaitChild());
        const bool ok = std::string(c.tag) == HA_FCACHE_REPAIR_OK_TAG;
        EXPECT_BYTES(SingleMessage(),
                     Report(c.tag, std::string("Repair passive flashcache [/share/v1] ") +
                                       (ok ? "finished" : "failed")));
        const std::vector<std::string> notices = Lines("NOTICE");
        EXPECT_NE(notices.end(), std::find(notices.begin(), notices.end(),
                                           std::string("Prepare to add [") + c.added +
                                               "] to flashcache RAID /dev/md4"));
        const std::vector<std::string> errors = Lines("ERROR");
        EXPECT_EQ(c.status != nullptr,
                  std::find(errors.begin(), errors.end(), c.status != nullptr ? c.status : "") !=
                      errors.end());
        // The action log around the storage call, with the SSD id and the added SSDs.
        const std::vector<Json::Value> actions = quelha_test::JsonLines(node(), kActions);
        ASSERT_EQ(2u, actions.size());
        EXPECT_EQ("RepairFlashcache", actions[0]["action"].asString());
        EXPECT_EQ("ssd_1", actions[0]["space_id"].asString());
        EXPECT_EQ(c.added, actions[0]["disks"][0].asString());
        EXPECT_EQ(ok, actions[1]["success"].asBool());
        const Json::Value raid = Storage()["raids"]["/dev/md4"];
        if (ok) {
            EXPECT_EQ(static_cast<unsigned>(QUEL_RAID_STATUS_NORMAL), raid["status"].asUInt());
            EXPECT_EQ(std::string(c.added) + "3",
                      raid["members"][raid["members"].size() - 1]["dev"].asString());
        } else {
            EXPECT_NE(errors.end(), std::find(errors.begin(), errors.end(),
                                              "Failed to repair fcache of [/dev/md2]"));
            EXPECT_EQ(2u, raid["members"].size());
        }
    }
}

// A child whose disk judgement declines the targets does nothing and reports nothing; the active
// has had its 28.
TEST_F(PassiveCacheRepairTest, AChildWhoseSsdsAreDeclinedStaysSilent) {
    if (!MakeDevices()) {
        GTEST_SKIP() << "the SSDs need block device nodes (root)";
    }
    state_["disks"]["1-5"]["manager"]["overview_status"] = "crashed";
    Write();
    Request("1-3,1-4,1-5", "2");
    EXPECT_EQ(HA_FCACHE_DONE, Repair());
    EXPECT_EQ(0, WaitChild());
    EXPECT_TRUE(Messages().empty());
    EXPECT_TRUE(Changes().empty());
    EXPECT_FALSE(node().Exists(kActions));
}

// Other SSDs than the array's, one of which the disk judgement declines: the cache stays.
TEST_F(PassiveCacheRepairTest, DeclinedTargetsKeepTheOldCache) {
    if (!MakeDevices()) {
        GTEST_SKIP() << "the SSDs need block device nodes (root)";
    }
    state_["disks"]["1-5"]["manager"]["overview_status"] = "crashed";
    Write();
    Request("1-3,1-5", "2");
    EXPECT_EQ(HA_FCACHE_ERR_REPAIR, Repair());
    EXPECT_TRUE(Changes().empty());
    EXPECT_EQ(1u, Storage()["flashcaches"].size());
}

TEST_F(PassiveCacheRepairTest, MissingArgumentsAreRefused) {
    Write();
    EXPECT_EQ(HA_FCACHE_ERR_REPAIR, HAPassiveRepairFlashcache(nullptr, section_.hash));
    EXPECT_EQ(HA_FCACHE_ERR_REPAIR, HAPassiveRepairFlashcache(Volume(), nullptr));
    EXPECT_EQ((std::vector<std::string>{"Invalid argument", "Invalid argument"}), Lines("ERROR"));
}

}  // namespace
