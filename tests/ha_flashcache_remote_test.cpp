// The SSD-cache exchange of the active node against a peer root that nobody answers from, or a
// stand-in peer that records an answer on this node once the request reached its inbox: the
// request frames byte for byte, the readings of each wait, the answers that end it, the
// decisions of the operations before and around the exchange, and the locks.
#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include <quelha/ha_dc_status.h>
#include <quelha/ha_flashcache_conf.h>
#include <quelha/ha_flashcache_remote.h>
#include <quelplatform/hacore.h>
#include <quelplatform/qlibc.h>
#include <quelplatform/quelenv.h>
#include <quelplatform/storage.h>

#include "message_support.h"
#include "node_root.h"
#include "read_only_support.h"

namespace {

using quelha_test::FrameTag;
using quelha_test::PeerSendTest;

// A volume cached by the SSD space /dev/md3 (two SSDs in bays 1-3 and 1-4), a second volume
// without a cache, and a third volume whose cache names an SSD space the node lacks.
const char kStorage[] = R"({
  "disks": {
    "1-1": {"dev": "/dev/sda", "partitions": {"3": {"start": 10737418240, "size": 1073741824}}},
    "1-2": {"dev": "/dev/sdb", "partitions": {"3": {"start": 10737418240, "size": 1073741824}}},
    "1-3": {"dev": "/dev/sdc", "partitions": {"1": {"start": 1048576, "size": 8589934592},
                                            "3": {"start": 10737418240, "size": 1073741824}}},
    "1-4": {"dev": "/dev/sdd", "partitions": {"1": {"start": 1048576, "size": 8589934592},
                                            "3": {"start": 10737418240, "size": 1073741824}}}
  },
  "raids": {
    "/dev/md2": {"level": 2, "status": 1, "members": [{"dev": "/dev/sda3", "status": 1},
                                                      {"dev": "/dev/sdb3", "status": 1}]},
    "/dev/md3": {"level": 2, "status": 1, "members": [{"dev": "/dev/sdc3", "status": 1},
                                                      {"dev": "/dev/sdd3", "status": 1}]}
  },
  "pools": {"/dev/vg1": {"raids": ["/dev/md2"]}},
  "spaces": {
    "/dev/vg1/volume_1": {"reference_path": "/share/Volume1", "pool_path": "/dev/vg1", "type": 1,
                          "size": 1073741824, "raids": ["/dev/md2"], "raid_path": "/dev/md2",
                          "under_dev": "/dev/mapper/cachedev_1", "uuid": "5e4b3a2f"},
    "/dev/vg1/volume_2": {"reference_path": "/share/Volume2", "pool_path": "/dev/vg1", "type": 1,
                          "size": 1073741824, "raids": ["/dev/md2"], "raid_path": "/dev/md2",
                          "uuid": "77aa"},
    "/dev/md3": {"type": 8, "raids": ["/dev/md3"]}
  },
  "flashcaches": [
    {"ssd_space_path": "/dev/md3", "ssd_space_uuid": "aa01", "space_path": "/dev/vg1/volume_1",
     "space_uuid": "5e4b3a2f", "reference_path": "/share/Volume1", "cache_mode": 2,
     "skip_seq_io": 1, "ssd_id": "ssd_1", "ssd_list": "1-3,1-4", "cache_size": 480103981056,
     "cache_version": 2, "cache_dev": "/dev/mapper/cachedev_1"}
  ]
})";

const char kEmptyStorage[] = R"({"disks": {}, "raids": {}, "pools": {}, "spaces": {}})";

class FlashcacheRemoteTest : public PeerSendTest {
  protected:
    void SetUp() override {
        PeerSendTest::SetUp();
        logUnit = "ha_flashcache";
        // Readings every 5 s up to an hour pass in a fraction of a second.
        setenv("QUELHA_TIME_SCALE", "0.00002", 1);
        AddPeer();
        node().MakeDir("/tmp/ha");
        node().MakeDir("/var/lib/ha/sync");
        node().WriteFile("/.platform/storage.json", kStorage);
        SetPeerStatus(HA_NODE_STATUS_ONLINE);
        SetActive(true);
        // The attachment of the requests that the waits send by themselves.
        node().WriteFile(HA_FLASHCACHE_CONF_FILE, "[Information]\n");
        // The SSDs are told by their block device nodes, of the DRBD major, which no driver of
        // this host serves: the library only looks at what they are. Only root can make them.
        node().MakeDir("/dev");
        unsigned minor = 100;
        for (const char* disk : {"/dev/sda", "/dev/sdb", "/dev/sdc", "/dev/sdd"}) {
            if (geteuid() != 0 ||
                mknod(node().Path(disk).c_str(), S_IFBLK | 0600, makedev(147, minor++)) != 0) {
                GTEST_SKIP() << "block device nodes need root";
            }
        }
    }
    void SetPeerStatus(int status) { node().SetNodeField("remote", "status", status); }
    void SetFlag(const char* flag, bool on) {
        Json::Value state = node().NodeState();
        state[flag] = on;
        node().SetNodeState(state);
    }
    void SetActive(bool active) { SetFlag("active", active); }
    void ClearInbox() {
        peer().Remove("/.platform/inbox");
        peer().MakeDir("/.platform/inbox");
    }
    void Reset() {
        node().ClearLog();
        ClearInbox();
    }
    size_t Readings() {
        size_t n = 0;
        for (const std::string& text : Logged("NOTICE", "ha_flashcache")) {
            n += text.compare(0, 21, "waiting construct... ") == 0 ? 1 : 0;
        }
        return n;
    }
    // Every space record of the path, as a one-record list (released by the caller).
    SPACE_INFO* Space(const char* path) {
        SPACE_INFO* space = nullptr;
        EXPECT_EQ(QUELSpaceInfoGet(path, &space), 1) << path;
        return space;
    }
    bool LockIsFree() {
        FILE* handle = nullptr;
        if (HAResourceLock(&handle, HA_LOCK_RESOURCE, 0) != 0) {
            return false;
        }
        HAResourceUnlock(&handle);
        return true;
    }
};

// A stand-in for the peer: waits (on the inbox, not on a clock) for a message with the tag, then
// runs the action in this node's root. Returns its process.
pid_t OnRequest(FlashcacheRemoteTest* test, const std::string& tag,
                const std::function<void()>& action,
                const std::function<std::vector<std::string>()>& tags) {
    (void)test;
    fflush(nullptr);
    pid_t child = fork();
    if (child == 0) {
        for (;;) {
            bool seen = false;
            for (const std::string& sent : tags()) {
                seen = seen || sent == tag;
            }
            if (seen) {
                break;
            }
            usleep(1000);
        }
        action();
        _exit(0);
    }
    return child;
}

void Reap(pid_t child) {
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
}

// Holds lock type 0 in a child until Release.
class HeldLock {
  public:
    HeldLock() {
        if (pipe(ready_) != 0 || pipe(release_) != 0) {
            return;
        }
        fflush(nullptr);
        child_ = fork();
        if (child_ == 0) {
            FILE* handle = nullptr;
            char byte = HAResourceLock(&handle, HA_LOCK_RESOURCE, 0) == 0 ? 1 : 0;
            (void)!write(ready_[1], &byte, 1);
            (void)!read(release_[0], &byte, 1);
            _exit(0);
        }
        char byte = 0;
        held_ = read(ready_[0], &byte, 1) == 1 && byte == 1;
    }
    ~HeldLock() {
        char byte = 0;
        (void)!write(release_[1], &byte, 1);
        int status = 0;
        if (child_ > 0) {
            waitpid(child_, &status, 0);
        }
        for (int fd : {ready_[0], ready_[1], release_[0], release_[1]}) {
            close(fd);
        }
    }
    bool held() const { return held_; }

  private:
    int ready_[2] = {-1, -1};
    int release_[2] = {-1, -1};
    pid_t child_ = -1;
    bool held_ = false;
};

// ---- The request ------------------------------------------------------------------------------

// Each construct type's request is the 48-byte frame with its tag and 32 zero bytes, with the
// construct file attached; other types send nothing.
TEST_F(FlashcacheRemoteTest, RequestFrameOfEachConstructType) {
    struct Row {
        DcConstructType type;
        const char* tag;
    };
    const std::vector<Row> rows = {{10, "FLASHREQ"}, {11, "FLARMREQ"}, {12, "FLAITREQ"},
                                   {13, "FLARPREQ"}, {14, "FLAFTREQ"}, {15, "FLASSREQ"}};
    node().WriteFile(HA_FLASHCACHE_CONF_FILE, "[Information]\n\tspaceList=\n");
    for (const Row& row : rows) {
        SCOPED_TRACE(row.tag);
        Reset();
        ASSERT_EQ(HAFlashcacheSendConstructMsg(row.type), 0);
        std::string expected = quelha_test::Zeros(48);
        quelha_test::Put(expected, 0, "STRUCT  ");
        quelha_test::Put(expected, 8, row.tag);
        EXPECT_BYTES(SingleMessage(), expected + "\n[Information]\n\tspaceList=\n");
    }
    for (DcConstructType type : {0u, 5u, 9u, 16u, 38u}) {
        SCOPED_TRACE(type);
        Reset();
        EXPECT_EQ(HAFlashcacheSendConstructMsg(type), -1);
        EXPECT_TRUE(LoggedText("ERROR", "not support type: " + std::to_string(type)));
        EXPECT_TRUE(Messages().empty());
    }
}

// ---- The wait ---------------------------------------------------------------------------------

// Without an answer every construct type with a limit reads the status 722 times and returns the
// value read last (the running request's 27).
TEST_F(FlashcacheRemoteTest, LostAnswerEndsAtTheTimeOut) {
    for (DcConstructType type : {10u, 12u, 13u, 14u, 15u}) {
        SCOPED_TRACE(type);
        Reset();
        HADcStatusSet(HA_DC_TYPE_FLASHCACHE, HA_DC_STATUS_FLASHCACHE_RUNNING);
        EXPECT_EQ(HAFlashcacheWaitRemoteConstruct(type), 27u);
        EXPECT_EQ(Readings(), 722u);
        EXPECT_TRUE(LoggedText("ERROR", "wait construct remote timeout...."));
        EXPECT_EQ(SentTags().size(), 1u);
    }
}

// The removal has no limit: it reads on past 722 readings until the peer goes.
TEST_F(FlashcacheRemoteTest, RemovalWaitsUntilThePeerGoes) {
    HADcStatusSet(HA_DC_TYPE_FLASHCACHE, HA_DC_STATUS_FLASHCACHE_RUNNING);
    fflush(nullptr);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        while (Readings() < 800) {
            usleep(1000);
        }
        SetPeerStatus(HA_NODE_STATUS_OFFLINE);
        _exit(0);
    }
    EXPECT_EQ(HAFlashcacheWaitRemoteConstruct(HA_DC_CONSTRUCT_FLASHCACHE_REMOVE), 0x80cu);
    Reap(child);
    EXPECT_GE(Readings(), 800u);
    EXPECT_FALSE(LoggedText("ERROR", "wait construct remote timeout...."));
    EXPECT_TRUE(LoggedText("NOTICE", "passive not online"));
}

// The answer recorded on this node ends the wait with its value: the end, and every failure
// (also for the removal, which has no limit); a status that is neither goes on being read.
TEST_F(FlashcacheRemoteTest, RecordedAnswerEndsTheWait) {
    struct Case {
        DcConstructType type;
        const char* tag;
        unsigned recorded;
    };
    const std::vector<Case> cases = {
        {10, "FLASHREQ", 28u},    {10, "FLASHREQ", 0x818u}, {11, "FLARMREQ", 28u},
        {11, "FLARMREQ", 0x801u}, {11, "FLARMREQ", 0x81cu}, {13, "FLARPREQ", 0x819u},
        {14, "FLAFTREQ", 0x80fu}, {15, "FLASSREQ", 28u},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.tag) + " " + std::to_string(c.recorded));
        Reset();
        HADcStatusSet(HA_DC_TYPE_FLASHCACHE, HA_DC_STATUS_FLASHCACHE_RUNNING);
        const unsigned recorded = c.recorded;
        pid_t child = OnRequest(
            this, c.tag, [recorded] { HADcStatusSet(HA_DC_TYPE_FLASHCACHE, recorded); },
            [this] { return SentTags(); });
        ASSERT_GE(child, 0);
        EXPECT_EQ(HAFlashcacheWaitRemoteConstruct(c.type), c.recorded);
        Reap(child);
        EXPECT_LT(Readings(), 722u);
        EXPECT_GE(Readings(), 1u);
        EXPECT_FALSE(LoggedText("ERROR", "wait construct remote timeout...."));
    }
}

// A peer that is not online ends the wait before the request; a request that cannot be sent is
// 0x804; a peer that goes during the wait ends it with 0x80c at the next check.
TEST_F(FlashcacheRemoteTest, WaitEndsBeforeTheRequest) {
    SetPeerStatus(HA_NODE_STATUS_OFFLINE);
    EXPECT_EQ(HAFlashcacheWaitRemoteConstruct(10), 0x80cu);
    EXPECT_TRUE(LoggedText("NOTICE", "passive not online"));
    EXPECT_TRUE(Messages().empty());
    EXPECT_EQ(Readings(), 0u);

    Reset();
    SetPeerStatus(HA_NODE_STATUS_WARNING);
    node().Remove("/.platform/hacore.conf");
    EXPECT_EQ(HAFlashcacheWaitRemoteConstruct(12), 0x804u);
    EXPECT_TRUE(LoggedText("ERROR", "Failed to send ais msg"));
    EXPECT_EQ(Readings(), 0u);
}

// ---- The construct file and its request -----------------------------------------------------

// DumpFlashcacheInfo refuses a missing list except for the filter, stops for a lost passive
// before it resets anything, and resets the status to 27 before the file is written.
TEST_F(FlashcacheRemoteTest, DumpDecisions) {
    HADcStatusSet(HA_DC_TYPE_FLASHCACHE, 0x80fu);
    for (DcConstructType type : {10u, 11u, 12u, 13u}) {
        SCOPED_TRACE(type);
        Reset();
        EXPECT_EQ(DumpFlashcacheInfo(type, nullptr, nullptr, 0), 0x811u);
        EXPECT_TRUE(LoggedText("ERROR", strerror(EINVAL)));
        EXPECT_TRUE(Messages().empty());
        EXPECT_EQ(HADcStatusGet(HA_DC_TYPE_FLASHCACHE), 0x80fu);
    }
    Reset();
    SetPeerStatus(HA_NODE_STATUS_OFFLINE);
    node().Remove(HA_FLASHCACHE_CONF_FILE);
    SPACE_INFO* space = Space("/dev/vg1/volume_1");
    EXPECT_EQ(DumpFlashcacheInfo(11, space, nullptr, 1), 0x80cu);
    EXPECT_EQ(HADcStatusGet(HA_DC_TYPE_FLASHCACHE), 0x80fu);
    EXPECT_FALSE(node().Exists(HA_FLASHCACHE_CONF_FILE));
    EXPECT_TRUE(Messages().empty());

    // The filter without spaces is written and sent; nobody answers.
    Reset();
    SetPeerStatus(HA_NODE_STATUS_ONLINE);
    EXPECT_EQ(DumpFlashcacheInfo(14, nullptr, nullptr, 0), 27u);
    EXPECT_TRUE(LoggedText("NOTICE", "DumpFlashcacheInfo"));
    EXPECT_EQ(SentTags(), std::vector<std::string>{"FLAFTREQ"});
    char value[256] = {0};
    EXPECT_EQ(QLIBCFileGetSectionValue(HA_FLASHCACHE_CONF_FILE, "Information", "ssdSpaceList",
                                       value, sizeof(value)),
              0);
    EXPECT_STREQ(value, "/dev/md3");
    QUELSpaceInfoFree(space);
}

// The construct file of a creation holds "Information", the space sections in the list's order
// and "ssdInfo" last; the message carries it byte for byte.
TEST_F(FlashcacheRemoteTest, CreationSendsTheConstructFile) {
    SPACE_INFO* spaces = Space("/dev/vg1/volume_2");
    spaces->next = Space("/dev/vg1/volume_1");
    FLASHCACHE_CONFIG* configs = nullptr;
    ASSERT_EQ(QUELFlashCacheConfigGet(QUEL_FCACHE_CONFIG_ALL, nullptr, &configs), 1);
    pid_t child = OnRequest(
        this, "FLASHREQ", [] { HADcStatusSet(HA_DC_TYPE_FLASHCACHE, 28u); },
        [this] { return SentTags(); });
    EXPECT_EQ(DumpFlashcacheInfo(10, spaces, configs, 0), 28u);
    Reap(child);

    PQLIBSZLIST sections = QLIBCSzListAlloc(4);
    ASSERT_EQ(QLIBCFileEnumSection(HA_FLASHCACHE_CONF_FILE, &sections), 4);
    EXPECT_STREQ(QLIBCSzListGet(sections, 0), "Information");
    EXPECT_STREQ(QLIBCSzListGet(sections, 1), "/dev/vg1/volume_2");
    EXPECT_STREQ(QLIBCSzListGet(sections, 2), "/dev/vg1/volume_1");
    EXPECT_STREQ(QLIBCSzListGet(sections, 3), "ssdInfo");
    QLIBCSzListFree(sections);
    char value[256] = {0};
    EXPECT_EQ(QLIBCFileGetSectionValue(HA_FLASHCACHE_CONF_FILE, "/dev/vg1/volume_1", "ssdDevPath",
                                       value, sizeof(value)),
              0);
    EXPECT_STREQ(value, "/dev/md3");
    EXPECT_EQ(QLIBCFileGetSectionValue(HA_FLASHCACHE_CONF_FILE, "Information", "spaceList", value,
                                       sizeof(value)),
              0);
    EXPECT_STREQ(value, "/dev/vg1/volume_1 /dev/vg1/volume_2");

    const std::vector<std::string> messages = SentMessages();
    ASSERT_EQ(messages.size(), 1u);
    ASSERT_GT(messages[0].size(), 49u);
    EXPECT_BYTES(messages[0].substr(49), node().ReadFile(HA_FLASHCACHE_CONF_FILE));
    QUELSpaceInfoFree(spaces);
    QUELFlashCacheConfigFree(configs);
}

// A configuration whose SSD space the node lacks makes the file count as not written: 0x813,
// nothing sent, and the status stays at 27.
TEST_F(FlashcacheRemoteTest, UnwritableConstructFileSendsNothing) {
    SPACE_INFO* space = Space("/dev/vg1/volume_1");
    FLASHCACHE_CONFIG* configs = nullptr;
    ASSERT_EQ(QUELFlashCacheConfigGet(QUEL_FCACHE_CONFIG_ALL, nullptr, &configs), 1);
    free(configs->szSSDSpacePath);
    configs->szSSDSpacePath = strdup("/dev/md9");
    EXPECT_EQ(DumpFlashcacheInfo(10, space, configs, 0), 0x813u);
    EXPECT_TRUE(LoggedText("ERROR", "Can not find any SSD space with path /dev/md9"));
    EXPECT_TRUE(LoggedText("ERROR", "Failed to dump flashcache input"));
    EXPECT_TRUE(Messages().empty());
    EXPECT_EQ(HADcStatusGet(HA_DC_TYPE_FLASHCACHE), 27u);
    QUELSpaceInfoFree(space);
    QUELFlashCacheConfigFree(configs);
}

// The folder of the construct file read-only: the earlier file stays and no new one can be made;
// 0x813 and nothing sent.
TEST_F(FlashcacheRemoteTest, ConstructFileInAReadOnlyFolderSendsNothing) {
    std::string why;
    if (!quelha_test::ReadOnlySupported(node(), &why)) {
        GTEST_SKIP() << why;
    }
    SPACE_INFO* space = Space("/dev/vg1/volume_1");
    FLASHCACHE_CONFIG* configs = nullptr;
    ASSERT_EQ(QUELFlashCacheConfigGet(QUEL_FCACHE_CONFIG_ALL, nullptr, &configs), 1);
    node().WriteFile(HA_FLASHCACHE_CONF_FILE, "[earlier]\n");
    EXPECT_EQ(1, quelha_test::RunWithReadOnlyFolder(node(), "/tmp/ha", [&]() {
                  return DumpFlashcacheInfo(10, space, configs, 0) == 0x813u ? 1 : 0;
              }));
    EXPECT_TRUE(LoggedText("ERROR", "Failed to touch /tmp/ha//ha_dc_flashcache.conf"));
    EXPECT_TRUE(LoggedText("ERROR", "Failed to dump flashcache input"));
    EXPECT_TRUE(Messages().empty());
    EXPECT_EQ("[earlier]\n", node().ReadFile(HA_FLASHCACHE_CONF_FILE));
    QUELSpaceInfoFree(space);
    QUELFlashCacheConfigFree(configs);
}

// ---- The operations ---------------------------------------------------------------------------

// Every configuration with the space it caches; a configuration whose space is gone is skipped.
TEST_F(FlashcacheRemoteTest, SpaceConfigs) {
    std::string storage = kStorage;
    const std::string last = "\"cache_dev\": \"/dev/mapper/cachedev_1\"}";
    storage.replace(storage.find(last), last.size(),
                    last +
                        ",\n{\"ssd_space_path\": \"/dev/md3\", \"space_path\": "
                        "\"/dev/vg9/volume_9\", \"reference_path\": \"/share/Volume9\"}");
    node().WriteFile("/.platform/storage.json", storage);
    SPACE_INFO* spaces = nullptr;
    FLASHCACHE_CONFIG* configs = nullptr;
    ASSERT_EQ(HAFlashcacheGetSpaceConfigs(&spaces, &configs), 0);
    ASSERT_NE(spaces, nullptr);
    EXPECT_STREQ(spaces->szPath, "/dev/vg1/volume_1");
    EXPECT_EQ(spaces->next, nullptr);
    ASSERT_NE(configs, nullptr);
    ASSERT_NE(configs->next, nullptr);
    EXPECT_STREQ(configs->next->szSpacePath, "/dev/vg9/volume_9");
    EXPECT_TRUE(LoggedText("WARN", "get space /dev/vg9/volume_9 error on active, skip this"));
    // Outputs that hold something already are refused.
    EXPECT_EQ(HAFlashcacheGetSpaceConfigs(&spaces, &configs), -1);
    SPACE_INFO* none = nullptr;
    EXPECT_EQ(HAFlashcacheGetSpaceConfigs(&none, &configs), -1);
    EXPECT_EQ(HAFlashcacheGetSpaceConfigs(nullptr, nullptr), -1);
    QUELSpaceInfoFree(spaces);
    QUELFlashCacheConfigFree(configs);

    node().WriteFile("/.platform/storage.json", "{broken");
    spaces = nullptr;
    configs = nullptr;
    EXPECT_EQ(HAFlashcacheGetSpaceConfigs(&spaces, &configs), -1);
    EXPECT_EQ(spaces, nullptr);
    EXPECT_EQ(configs, nullptr);
    EXPECT_TRUE(LoggedText("ERROR", "Failed to get flashcache config"));
}

// What each list operation does on a node that is not active, and with no list.
TEST_F(FlashcacheRemoteTest, OperationsOnANodeThatIsNotActive) {
    SetActive(false);
    SPACE_INFO* space = Space("/dev/vg1/volume_1");
    FLASHCACHE_CONFIG* configs = nullptr;
    ASSERT_EQ(QUELFlashCacheConfigGet(QUEL_FCACHE_CONFIG_ALL, nullptr, &configs), 1);
    EXPECT_EQ(QUELHAFlashcacheCreateNoLock(space, configs), -1);
    EXPECT_EQ(QUELHAFlashcacheRemoveNoLock(space, 0), -1);
    EXPECT_EQ(QUELHAFlashcacheDoSysctlSet(16, 0, "/dev/md3", "/dev/vg1/volume_1"), -1);
    EXPECT_EQ(QUELHAFlashcacheRepair("/share/Volume1"), 0);
    EXPECT_EQ(QUELHAFlashcacheFilterALL(), 0);
    EXPECT_TRUE(LoggedText("NOTICE", "should be active"));
    EXPECT_TRUE(LockIsFree());
    // Only the filter's closing integrity exchange was sent: it runs all the same.
    EXPECT_EQ(SentTags(), std::vector<std::string>{"FLAITREQ"});

    SetActive(true);
    Reset();
    EXPECT_EQ(QUELHAFlashcacheRemoveNoLock(nullptr, 0), -1);
    EXPECT_TRUE(LoggedText("ERROR", strerror(EINVAL)));
    EXPECT_TRUE(Messages().empty());
    QUELSpaceInfoFree(space);
    QUELFlashCacheConfigFree(configs);
}

// A refused lock ends the operation at once: no request, no integrity exchange, no space record
// rewritten. A removal without a list never asks for the lock and runs the integrity exchange.
TEST_F(FlashcacheRemoteTest, LockedOperations) {
    SPACE_INFO* space = Space("/dev/vg1/volume_1");
    FLASHCACHE_CONFIG* configs = nullptr;
    ASSERT_EQ(QUELFlashCacheConfigGet(QUEL_FCACHE_CONFIG_ALL, nullptr, &configs), 1);
    struct Case {
        const char* name;
        std::function<int()> run;
        const char* failure;
    };
    const std::vector<Case> cases = {
        {"create", [&] { return QUELHAFlashcacheCreate(space, configs); },
         "Failed to lock for create cache"},
        {"remove", [&] { return QUELHAFlashcacheRemove(space, 1); },
         "Failed to lock for remove cache"},
        {"filter", [] { return QUELHAFlashcacheFilterALL(); }, "Failed to lock for filter cache"},
        {"create all", [] { return QUELHAFlashcacheCreateALL(); },
         "Failed to lock for create all cache"},
        {"sysctl",
         [] { return QUELHAFlashcacheDoSysctlSet(16, 0, "/dev/md3", "/dev/vg1/volume_1"); },
         "Failed to lock for construct remote cache"},
    };
    {
        HeldLock held;
        ASSERT_TRUE(held.held());
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            Reset();
            node().Remove("/var/lib/ha//space_info");
            EXPECT_EQ(c.run(), -1);
            EXPECT_TRUE(LoggedText("ERROR", c.failure));
            EXPECT_TRUE(Messages().empty());
            EXPECT_FALSE(node().Exists("/var/lib/ha//space_info"));
        }
        Reset();
        EXPECT_EQ(QUELHAFlashcacheRemove(nullptr, 0), -1);
        EXPECT_TRUE(LoggedText("ERROR", strerror(EINVAL)));
        EXPECT_FALSE(LoggedText("ERROR", "Failed to lock for remove cache"));
        EXPECT_EQ(SentTags(), std::vector<std::string>{"FLAITREQ"});
        EXPECT_TRUE(node().Exists("/var/lib/ha//space_info"));
    }
    EXPECT_TRUE(LockIsFree());
    QUELSpaceInfoFree(space);
    QUELFlashCacheConfigFree(configs);
}

// Each locked operation sends its request under the lock, then the integrity exchange after it;
// a creation then publishes the RAID info set again. Every answer is 28.
TEST_F(FlashcacheRemoteTest, OperationsSendTheirRequestThenTheIntegrityExchange) {
    SPACE_INFO* space = Space("/dev/vg1/volume_1");
    FLASHCACHE_CONFIG* configs = nullptr;
    ASSERT_EQ(QUELFlashCacheConfigGet(QUEL_FCACHE_CONFIG_ALL, nullptr, &configs), 1);
    struct Case {
        const char* name;
        std::function<int()> run;
        std::vector<std::string> tags;
    };
    const std::vector<Case> cases = {
        {"create",
         [&] { return QUELHAFlashcacheCreate(space, configs); },
         {"FLASHREQ", "FLAITREQ"}},
        {"remove", [&] { return QUELHAFlashcacheRemove(space, 1); }, {"FLARMREQ", "FLAITREQ"}},
        {"filter", [] { return QUELHAFlashcacheFilterALL(); }, {"FLAFTREQ", "FLAITREQ"}},
        {"create all", [] { return QUELHAFlashcacheCreateALL(); }, {"FLASHREQ", "FLAITREQ"}},
        {"integrity", [] { return HACheckRemoteFlashcacheIntegrity(); }, {"FLAITREQ"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Reset();
        node().Remove("/tmp/ha/info_md.local");
        // The stand-in peer answers every request with 28 and checks that the lock is held
        // while the request is not the integrity exchange.
        fflush(nullptr);
        const size_t expected = c.tags.size();
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            size_t answered = 0;
            int lockedFaults = 0;
            while (answered < expected) {
                std::vector<std::string> tags = SentTags();
                if (tags.size() > answered) {
                    if (tags[answered] != "FLAITREQ" && LockIsFree()) {
                        ++lockedFaults;
                    }
                    HADcStatusSet(HA_DC_TYPE_FLASHCACHE, 28u);
                    ++answered;
                }
                usleep(1000);
            }
            _exit(lockedFaults);
        }
        EXPECT_EQ(c.run(), 0);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "lock not held";
        EXPECT_EQ(SentTags(), c.tags);
        EXPECT_TRUE(LockIsFree());
        EXPECT_TRUE(node().Exists("/var/lib/ha//space_info"));
        EXPECT_EQ(node().Exists("/tmp/ha/info_md.local"), std::string(c.name) == "create");
    }
    QUELSpaceInfoFree(space);
    QUELFlashCacheConfigFree(configs);
}

// Without any cache the node-wide operations send nothing, the integrity exchange included, and
// the space record file is still written.
TEST_F(FlashcacheRemoteTest, NoCacheSendsNothing) {
    std::string storage = kStorage;
    storage.replace(storage.find("\"flashcaches\""), std::string::npos, "\"flashcaches\": []}");
    node().WriteFile("/.platform/storage.json", storage);
    EXPECT_EQ(QUELHAFlashcacheCreateALL(), 0);
    EXPECT_EQ(HACheckRemoteFlashcacheIntegrity(), 0);
    EXPECT_TRUE(Messages().empty());
    EXPECT_TRUE(node().Exists("/var/lib/ha//space_info"));
    // The filter goes out without spaces: the passive drops every SSD space the active lacks.
    EXPECT_EQ(QUELHAFlashcacheFilterALL(), 0);
    EXPECT_EQ(SentTags(), std::vector<std::string>{"FLAFTREQ"});
}

// The repair's results by the passive's answer.
TEST_F(FlashcacheRemoteTest, RepairResults) {
    struct Case {
        unsigned answer;
        int expected;
        const char* notice;
    };
    const std::vector<Case> cases = {
        {28u, 0, nullptr},
        {0x819u, -2, "Need to recrate space for [/share/Volume1]"},
        {0x818u, -1, nullptr},
        {0x813u, -1, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer);
        Reset();
        const unsigned answer = c.answer;
        pid_t child = OnRequest(
            this, "FLARPREQ", [answer] { HADcStatusSet(HA_DC_TYPE_FLASHCACHE, answer); },
            [this] { return SentTags(); });
        EXPECT_EQ(QUELHAFlashcacheRepair("/share/Volume1"), c.expected);
        Reap(child);
        EXPECT_TRUE(LoggedText("NOTICE", "Start to repair remote flashcache of /share/Volume1"));
        EXPECT_EQ(SentTags(), std::vector<std::string>{"FLARPREQ"});
        EXPECT_EQ(LoggedText("ERROR",
                             "Failed to repair remote flashcache [/share/Volume1], dc "
                             "status = " +
                                 std::to_string(c.answer)),
                  c.expected != 0);
        if (c.notice != nullptr) {
            EXPECT_TRUE(LoggedText("NOTICE", c.notice));
        }
        // The request names the one space of the configuration.
        char value[256] = {0};
        EXPECT_EQ(QLIBCFileGetSectionValue(HA_FLASHCACHE_CONF_FILE, "Information", "spaceList",
                                           value, sizeof(value)),
                  0);
        EXPECT_STREQ(value, "/dev/vg1/volume_1");
    }
    // Lost answer: the wait ends at its limit and the repair fails.
    Reset();
    EXPECT_EQ(QUELHAFlashcacheRepair("/share/Volume1"), -1);
    EXPECT_EQ(Readings(), 722u);
}

TEST_F(FlashcacheRemoteTest, RepairRefusals) {
    EXPECT_EQ(QUELHAFlashcacheRepair(nullptr), -1);
    EXPECT_EQ(QUELHAFlashcacheRepair(""), -1);
    EXPECT_EQ(QUELHAFlashcacheRepair("/share/Volume2"), -1);
    EXPECT_TRUE(LoggedText("ERROR", "Failed to get flashcache config of /share/Volume2"));
    // The configuration's space is gone.
    std::string storage = kStorage;
    const std::string key = "\"/dev/vg1/volume_1\": {";
    storage.replace(storage.find(key), key.size(), "\"/dev/vg1/volume_0\": {");
    node().WriteFile("/.platform/storage.json", storage);
    EXPECT_EQ(QUELHAFlashcacheRepair("/share/Volume1"), -1);
    EXPECT_TRUE(LoggedText("ERROR", "Failed to get space of /dev/vg1/volume_1"));
    EXPECT_TRUE(Messages().empty());
}

// The sysctl request carries the sysctl layout; its own failures give 0 all the same.
TEST_F(FlashcacheRemoteTest, SysctlRequest) {
    pid_t child = OnRequest(
        this, "FLASSREQ", [] { HADcStatusSet(HA_DC_TYPE_FLASHCACHE, 0x813u); },
        [this] { return SentTags(); });
    EXPECT_EQ(QUELHAFlashcacheDoSysctlSet(16, 1024, "/dev/md3", "/dev/vg1/volume_1"), 0);
    Reap(child);
    const std::vector<std::string> messages = SentMessages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(FrameTag(messages[0]), "FLASSREQ");
    char value[256] = {0};
    ASSERT_EQ(QLIBCFileGetSectionValue(HA_FLASHCACHE_CONF_FILE, "Information", "sysctlsValue",
                                       value, sizeof(value)),
              0);
    EXPECT_STREQ(value, "1024");
    EXPECT_TRUE(LockIsFree());

    // A missing device text and a lost passive send nothing and give 0.
    Reset();
    EXPECT_EQ(QUELHAFlashcacheDoSysctlSet(16, 0, nullptr, "/dev/vg1/volume_1"), 0);
    EXPECT_EQ(QUELHAFlashcacheDoSysctlSet(16, 0, "/dev/md3", nullptr), 0);
    SetPeerStatus(HA_NODE_STATUS_OFFLINE);
    EXPECT_EQ(QUELHAFlashcacheDoSysctlSet(16, 0, "/dev/md3", "/dev/vg1/volume_1"), 0);
    EXPECT_TRUE(LoggedText("NOTICE", "passive not online"));
    EXPECT_TRUE(Messages().empty());
}

// The passive's skip-sequential-I/O settings follow the active's, only on an active role with
// the peer online and no upgrade running.
TEST_F(FlashcacheRemoteTest, SysctlCheckDecisions) {
    struct Case {
        const char* name;
        int role;
        bool upgrading;
        int peerStatus;
        int expected;
        bool sent;
    };
    const std::vector<Case> cases = {
        {"active", HA_ROLE_ACTIVE, false, HA_NODE_STATUS_ONLINE, 0, true},
        {"active alone", HA_ROLE_ACTIVE_ALONE, false, HA_NODE_STATUS_ONLINE, 0, true},
        {"upgrading", HA_ROLE_ACTIVE, true, HA_NODE_STATUS_ONLINE, 0, false},
        {"passive", HA_ROLE_PASSIVE, false, HA_NODE_STATUS_ONLINE, -1, false},
        {"passive upgrading", HA_ROLE_PASSIVE, true, HA_NODE_STATUS_ONLINE, 0, false},
        {"standalone", HA_ROLE_STANDALONE, false, HA_NODE_STATUS_ONLINE, -1, false},
        {"peer warning", HA_ROLE_ACTIVE, false, HA_NODE_STATUS_WARNING, 0, false},
        {"peer offline", HA_ROLE_ACTIVE, false, HA_NODE_STATUS_OFFLINE, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Reset();
        node().SetNodeField("local", "role", c.role);
        SetFlag("upgrading", c.upgrading);
        SetPeerStatus(c.peerStatus);
        pid_t child = OnRequest(
            this, "FLASSREQ", [] { HADcStatusSet(HA_DC_TYPE_FLASHCACHE, 28u); },
            [this] { return SentTags(); });
        EXPECT_EQ(HAChkAndSetFlashcacheSysctl(), c.expected);
        Reap(child);
        EXPECT_EQ(SentTags().size(), c.sent ? 1u : 0u);
        if (c.sent) {
            char value[256] = {0};
            EXPECT_EQ(QLIBCFileGetSectionValue(HA_FLASHCACHE_CONF_FILE, "Information", "sysctlsOp",
                                               value, sizeof(value)),
                      0);
            EXPECT_STREQ(value, "16");
            EXPECT_EQ(QLIBCFileGetSectionValue(HA_FLASHCACHE_CONF_FILE, "Information",
                                               "sysctlsValue", value, sizeof(value)),
                      0);
            EXPECT_STREQ(value, "1024");
            EXPECT_EQ(QLIBCFileGetSectionValue(HA_FLASHCACHE_CONF_FILE, "Information",
                                               "cachedevList", value, sizeof(value)),
                      0);
            EXPECT_STREQ(value, "/dev/md3");
            EXPECT_EQ(QLIBCFileGetSectionValue(HA_FLASHCACHE_CONF_FILE, "Information",
                                               "underdevList", value, sizeof(value)),
                      0);
            EXPECT_STREQ(value, "/dev/vg1/volume_1");
        }
    }
}

// A skip flag other than 1 sends 0.
TEST_F(FlashcacheRemoteTest, SysctlCheckValueOfTheSkipFlag) {
    node().SetNodeField("local", "role", HA_ROLE_ACTIVE);
    for (int flag : {0, 2}) {
        SCOPED_TRACE(flag);
        Reset();
        std::string storage = kStorage;
        storage.replace(storage.find("\"skip_seq_io\": 1"), 16,
                        "\"skip_seq_io\": " + std::to_string(flag));
        node().WriteFile("/.platform/storage.json", storage);
        pid_t child = OnRequest(
            this, "FLASSREQ", [] { HADcStatusSet(HA_DC_TYPE_FLASHCACHE, 28u); },
            [this] { return SentTags(); });
        EXPECT_EQ(HAChkAndSetFlashcacheSysctl(), 0);
        Reap(child);
        char value[256] = {0};
        EXPECT_EQ(QLIBCFileGetSectionValue(HA_FLASHCACHE_CONF_FILE, "Information", "sysctlsValue",
                                           value, sizeof(value)),
                  0);
        EXPECT_STREQ(value, "0");
    }
}

// The check of the passive's cache by the disks of the space's SSD space.
TEST_F(FlashcacheRemoteTest, PassiveCacheCheckBySpace) {
    QLIBCErrSetEx(QLIBC_ERR_NONE, nullptr, 0);
    EXPECT_EQ(QUELHAChkPassiveSSDCacheBySpace(1, 2, nullptr), -1);
    EXPECT_EQ(QLIBCErrGet(), QLIBC_ERR_INVALID);
    QLIBCErrSetEx(QLIBC_ERR_NONE, nullptr, 0);
    EXPECT_EQ(QUELHAChkPassiveSSDCacheBySpace(1, 2, ""), -1);
    EXPECT_EQ(QLIBCErrGet(), QLIBC_ERR_INVALID);
    EXPECT_EQ(QUELHAChkPassiveSSDCacheBySpace(1, 2, "/dev/vg1/volume_1"), 0);
    // A space without a cache: its SSD space cannot be read.
    EXPECT_EQ(QUELHAChkPassiveSSDCacheBySpace(1, 2, "/dev/vg1/volume_2"), -1);
    // The SSD space is no space of this node, and the space that cannot carry a cache.
    EXPECT_EQ(QUELHAChkPassiveSSDCacheBySpace(1, 2, "/dev/md3"), 0);
    EXPECT_EQ(QUELHAChkPassiveSSDCacheBySpace(1, 2, "/dev/vg7/volume_7"), 0);
    PQLIBSZLIST disks = QLIBCSzListAlloc(1);
    EXPECT_EQ(QUELHAChkPassiveSSDCache(0, 0, disks), 0);
    EXPECT_EQ(QUELHAChkPassiveSSDCache(0, 0, nullptr), 0);
    QLIBCSzListFree(disks);
    EXPECT_TRUE(Messages().empty());
}

}  // namespace
