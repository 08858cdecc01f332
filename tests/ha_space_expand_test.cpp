// Growing a replicated space, setting its metadata and resizing its DRBD resource on the active
// node, against a peer root whose inbox collects the requests and a stand-in for the passive that
// records its answer in this node's space DC status once the request has arrived: the decisions
// that end an operation before its request, the request bytes, the step recorded before it, the
// answers and lost peers that end each wait, the polls counted through the time seam, the closing
// steps, and the DRBD resize on a real loop device that the DRBD stand-in grows.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <json/json.h>

#include <quelha/ha_dc_status.h>
#include <quelha/ha_drbd.h>
#include <quelha/ha_space_expand.h>
#include <quelplatform/hacore.h>
#include <quelplatform/qlibc.h>
#include <quelplatform/storage.h>
#include <quelplatform/storage_expand.h>

#include "drbd_support.h"
#include "lock_holder.h"
#include "loop_device_support.h"
#include "message_support.h"
#include "node_root.h"
#include "received_spaces.h"
#include "two_node.h"

namespace {

using quelha_test::FrameTag;
using quelha_test::PeerSendTest;

const char kPool[] = "/dev/vg1";
const char kVolume[] = "/dev/vg1/volume_1";
const char kVolumeResource[] = "vg1-volume_1";

// The active's storage of the received-spaces support with the data partitions of its disks, an
// SSD space, and a pool whose path is too long for a request field.
std::string Storage() {
    Json::Value storage;
    Json::CharReaderBuilder builder;
    std::string errors;
    const std::string text = quelha_test::kActiveSpaces;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    EXPECT_TRUE(reader->parse(text.data(), text.data() + text.size(), &storage, &errors));
    for (const std::string& bay : storage["disks"].getMemberNames()) {
        Json::Value& partitions = storage["disks"][bay]["partitions"];
        partitions["3"]["start"] = Json::UInt64(4848615424ull);
        partitions["3"]["size"] = Json::UInt64(1995550236160ull);
    }
    return Json::writeString(Json::StreamWriterBuilder(), storage);
}

// A space record as the platform's storage programs hand it over.
SPACE_INFO Record(const std::string& path, const std::string& pool, unsigned type,
                  unsigned long long size = 1ull << 40) {
    SPACE_INFO space;
    memset(&space, 0, sizeof(space));
    strncpy(space.szPath, path.c_str(), sizeof(space.szPath) - 1);
    strncpy(space.szReferencePath, path.c_str(), sizeof(space.szReferencePath) - 1);
    strncpy(space.szPoolPath, pool.c_str(), sizeof(space.szPoolPath) - 1);
    space.spaceType = type;
    space.ullDevSize = size;
    return space;
}

class SpaceExpandTest : public PeerSendTest {
  protected:
    void SetUp() override {
        PeerSendTest::SetUp();
        logUnit = "ha_space";
        // The waits (1 s polls, 5 s before publishing, the lock's hour) pass in moments.
        setenv("QUELHA_TIME_SCALE", "0.00002", 1);
        AddPeer();
        node().MakeDir("/tmp/ha");
        node().MakeDir(HA_DRBD_RESOURCE_DIR);
        node().WriteFile("/.platform/storage.json", Storage());
        node().SetNodeField("active", true);
        node().SetNodeField("running", true);
        node().SetNodeField("ha_status", HA_STATUS_HEALTHY);
        SetPeerStatus(HA_NODE_STATUS_ONLINE);
        quelha_test::InstallDrbdTools(node());
    }
    void SetPeerStatus(int status) { node().SetNodeField("remote", "status", status); }

    // The first message of the peer's inbox with the tag (empty when none).
    std::string SentWithTag(const std::string& tag) {
        for (const std::string& name : Messages()) {
            const std::string message = peer().ReadFile("/.platform/inbox/" + name);
            if (FrameTag(message) == tag) {
                return message;
            }
        }
        return std::string();
    }
    void ClearInbox() {
        peer().Remove("/.platform/inbox");
        peer().MakeDir("/.platform/inbox");
    }
    // A case of a table starts from an empty log and inbox, no resource state, an active running
    // node and an online peer.
    void StartCase() {
        node().ClearLog();
        ClearInbox();
        node().Remove(quelha_test::kDrbdState);
        node().SetNodeField("active", true);
        node().SetNodeField("running", true);
        SetPeerStatus(HA_NODE_STATUS_ONLINE);
    }
    size_t Polls(const std::string& word) {
        const std::string prefix = "waiting " + word + "... ret=";
        size_t n = 0;
        for (const std::string& text : Logged("NOTICE", "ha_space")) {
            n += text.compare(0, prefix.size(), prefix) == 0 ? 1 : 0;
        }
        return n;
    }
    // The report of a lost passive with the operation's word.
    bool ReportedOffline(const std::string& word) {
        return LoggedText("NOTICE", "DcStatusLogSetCommon. status: 2060. type: " + word);
    }
    bool ReportedAnything() {
        for (const std::string& line : Logged("NOTICE", "ha_space")) {
            if (line.compare(0, 20, "DcStatusLogSetCommon") == 0) {
                return true;
            }
        }
        return false;
    }
    // The closing publication of the RAID info set reached the peer.
    bool Published() {
        for (const std::string& name : Messages()) {
            if (peer().ReadFile("/.platform/inbox/" + name).compare(0, 8, "INFOREQ ") == 0) {
                return node().Exists("/tmp/ha/info_md.local");
            }
        }
        return false;
    }
    bool LockIsFree() {
        FILE* handle = nullptr;
        const bool free = HAResourceLock(&handle, HA_LOCK_RESOURCE, 0) == 0;
        HAResourceUnlock(&handle);
        return free;
    }

    // A stand-in for the passive: once a message with the tag is in the peer's inbox, it notes the
    // space DC status it finds ("/observed") and runs the action. Ended by Finish.
    void OnRequest(const std::string& tag, const std::function<void()>& action) {
        fflush(nullptr);
        child_ = fork();
        ASSERT_GE(child_, 0);
        if (child_ == 0) {
            while (SentWithTag(tag).empty()) {
                usleep(500);
            }
            node().WriteFile("/observed", std::to_string(HASpaceDcStatusGet()));
            action();
            _exit(0);
        }
    }
    // The passive answers with the value.
    void AnswerWith(const std::string& tag, unsigned value) {
        OnRequest(tag, [value] { HADcStatusSet(HA_DC_TYPE_SPACE, value); });
    }
    // The peer goes offline once the request is there.
    void GoneAfter(const std::string& tag) {
        OnRequest(tag, [this] { SetPeerStatus(HA_NODE_STATUS_OFFLINE); });
    }
    std::string Observed() {
        return node().Exists("/observed") ? node().ReadFile("/observed") : "";
    }
    void Finish() {
        if (child_ > 0) {
            kill(child_, SIGKILL);
            int status = 0;
            waitpid(child_, &status, 0);
            child_ = -1;
        }
    }
    void TearDown() override {
        Finish();
        PeerSendTest::TearDown();
    }

    // An add-disk request of the disk at 1-4 to the pool.
    struct AddDiskRequest {
        SPACE_INFO space;
        PQLIBSZLIST disks = nullptr;
        SPACE_ADDDISK_INPUT input;
        explicit AddDiskRequest(const SPACE_INFO& s) : space(s) {
            disks = QLIBCSzListAlloc(1);
            QLIBCSzListPush(&disks, "/dev/sde");
            memset(&input, 0, sizeof(input));
            input.pSpace = &space;
            input.pDiskList = disks;
            input.keepOnline = 1;
        }
        ~AddDiskRequest() { QLIBCSzListFree(disks); }
    };

    pid_t child_ = -1;
};

// ---- Adding disks ------------------------------------------------------------------------------

// Every end before the type request: the result, and that the close (5 s, then the RAID info
// set) runs at each of them, also after a bad argument.
TEST_F(SpaceExpandTest, AddDiskEndsBeforeTheRequest) {
    struct Case {
        const char* name;
        std::function<void()> prepare;
        bool volume;
        bool nullRequest;
        int expected;
        const char* error;
        bool filesWritten;
        const char* offlineWord;
    };
    const std::vector<Case> cases = {
        {"no request", [] {}, false, true, -1, nullptr, false, nullptr},
        {"a volume inside the pool", [] {}, true, false, 0, nullptr, false, nullptr},
        {"not the active node", [this] { node().SetNodeField("active", false); }, false, false, 0,
         nullptr, false, nullptr},
        {"files cannot be written", [this] { node().MakeDir("/tmp/ha//ha_dc_adddisk.conf/x"); },
         false, false, -1, "Failed to dump expand info", false, nullptr},
        {"empty passive", [this] { SetPeerStatus(HA_NODE_STATUS_EMPTY); }, false, false, 0, nullptr,
         true, nullptr},
        {"offline passive", [this] { SetPeerStatus(HA_NODE_STATUS_OFFLINE); }, false, false, 0,
         nullptr, true, "expand-adddisk"},
        {"stopped passive", [this] { SetPeerStatus(HA_NODE_STATUS_STOPPED); }, false, false, 0,
         nullptr, true, "expand-adddisk"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        node().ClearLog();
        ClearInbox();
        node().Remove("/tmp/ha//ha_dc_adddisk.conf");
        node().Remove("/tmp/ha//ha_dc_partition.conf");
        node().Remove("/tmp/ha/info_md.local");
        node().SetNodeField("active", true);
        SetPeerStatus(HA_NODE_STATUS_ONLINE);
        c.prepare();
        AddDiskRequest request(c.volume ? Record(kVolume, kPool, 1) : Record(kPool, kPool, 4));

        EXPECT_EQ(QUELHASpaceExpandAdddisk(c.nullRequest ? nullptr : &request.input), c.expected);
        EXPECT_TRUE(LoggedText("NOTICE", "QUELHASpaceExpandAdddisk"));
        if (c.error != nullptr) {
            EXPECT_TRUE(LoggedText("ERROR", c.error));
        }
        EXPECT_EQ(SentWithTag("TYPE REQ"), "");
        EXPECT_TRUE(Published());
        if (c.error == nullptr) {
            EXPECT_EQ(node().Exists("/tmp/ha//ha_dc_partition.conf") &&
                          node().Exists("/tmp/ha//ha_dc_adddisk.conf"),
                      c.filesWritten);
        }
        if (c.offlineWord != nullptr) {
            EXPECT_TRUE(ReportedOffline(c.offlineWord));
        } else {
            EXPECT_FALSE(ReportedAnything());
        }
        EXPECT_EQ(Polls("adddisk"), 0u);
        EXPECT_TRUE(LockIsFree());
        node().Remove("/tmp/ha//ha_dc_adddisk.conf/x");
        node().Remove("/tmp/ha//ha_dc_adddisk.conf");
    }
}

TEST_F(SpaceExpandTest, AddDiskRefusedLockIsALocalFailure) {
    quelha_test::LockHolder holder;
    ASSERT_TRUE(holder.held());
    AddDiskRequest request(Record(kPool, kPool, 4));
    EXPECT_EQ(QUELHASpaceExpandAdddisk(&request.input), -1);
    holder.Release();
    EXPECT_TRUE(LoggedText("ERROR", "Failed to lock for expand"));
    EXPECT_EQ(SentWithTag("TYPE REQ"), "");
    EXPECT_FALSE(node().Exists("/tmp/ha//ha_dc_adddisk.conf"));
    EXPECT_TRUE(Published());
}

// The request is the type request of construct type 7, sent after the DC status was reset and
// step 2 recorded; every answer ends the wait with 0, the failures with their line. Any failure
// value ends it, not only the two of the add-disk dialogue, since nothing else would.
// Lock type 0 held elsewhere: unalloc, resize and meta set each fail locally with their line and
// send no request.
TEST_F(SpaceExpandTest, RefusedLockFailsEachRequestLocally) {
    const int dummy = 0;
    struct Case {
        const char* name;
        std::function<int()> request;
        const char* error;
        const char* tag;  // the request that must not go out; none: nothing at all
    };
    const Case cases[] = {
        {"unalloc",
         [this] {
             SPACE_INFO space = Record(kPool, kPool, 4);
             SPACE_EXPAND_INPUT input;
             memset(&input, 0, sizeof(input));
             input.pSpace = &space;
             return QUELHASpaceExpandUnalloc(&input);
         },
         "Failed to lock for expand", "SPCULREQ"},
        {"resize",
         [this, &dummy] {
             SPACE_INFO space = Record(kVolume, kPool, 1);
             return QUELHASpaceExpandResize(&space, &dummy);
         },
         "Failed to lock for expand", "SPCRSREQ"},
        {"meta set",
         [this] {
             SPACE_INFO space = Record(kVolume, kPool, 1);
             return QUELHASpaceMetaSet(&space);
         },
         "Failed to lock for meta set", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StartCase();
        quelha_test::LockHolder holder;
        ASSERT_TRUE(holder.held());
        EXPECT_EQ(c.request(), -1);
        holder.Release();
        EXPECT_TRUE(LoggedText("ERROR", c.error));
        if (c.tag != nullptr) {
            EXPECT_EQ(SentWithTag(c.tag), "");
        } else {
            EXPECT_TRUE(SentTags().empty());
        }
        EXPECT_FALSE(ReportedAnything());
        EXPECT_TRUE(LockIsFree());
    }
}

TEST_F(SpaceExpandTest, AddDiskAnswersEndTheWait) {
    struct Case {
        unsigned answer;
        const char* failure;
    };
    const std::vector<Case> cases = {
        {19u, nullptr},
        {0x801u, "Failed to add disk remote: 2049"},
        {0x80eu, "Failed to add disk remote: 2062"},
        {0x805u, "Failed to add disk remote: 2053"},
        {0x81cu, "Failed to add disk remote: 2076"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer);
        node().ClearLog();
        ClearInbox();
        node().Remove("/observed");
        HADcStatusSet(HA_DC_TYPE_SPACE, 19u);
        AnswerWith("TYPE REQ", c.answer);
        AddDiskRequest request(Record(kPool, kPool, 4));

        EXPECT_EQ(QUELHASpaceExpandAdddisk(&request.input), 0);
        Finish();
        EXPECT_EQ(Observed(), "2");
        std::string expected = quelha_test::Frame(48, "TYPE REQ");
        quelha_test::Put(expected, 16, "00000007");
        quelha_test::Put(expected, 24, quelha_test::Zeros(24));
        const std::string sent = SentWithTag("TYPE REQ");
        ASSERT_GE(sent.size(), 48u);
        EXPECT_BYTES(sent.substr(0, 48), expected);
        EXPECT_TRUE(LoggedText("NOTICE", "dc status... ret=" + std::to_string(c.answer)));
        EXPECT_EQ(c.failure != nullptr && LoggedText("ERROR", c.failure), c.failure != nullptr);
        EXPECT_GE(Polls("adddisk"), 1u);
        EXPECT_TRUE(node().ReadFile("/tmp/ha//ha_dc_adddisk.conf").find("/dev/vg1") !=
                    std::string::npos);
        EXPECT_TRUE(node().Exists("/tmp/ha//ha_dc_partition.conf"));
        EXPECT_TRUE(Published());
        EXPECT_TRUE(LockIsFree());
    }
}

// Without an answer the wait has no limit while the peer stays online: it goes past the 3602
// polls of the limited waits, and ends only when the passive answers.
TEST_F(SpaceExpandTest, AddDiskWaitsWithoutLimitWhileThePeerStaysOnline) {
    fflush(nullptr);
    child_ = fork();
    ASSERT_GE(child_, 0);
    if (child_ == 0) {
        while (Polls("adddisk") < 3700) {
            usleep(2000);
        }
        HADcStatusSet(HA_DC_TYPE_SPACE, 19u);
        _exit(0);
    }
    AddDiskRequest request(Record(kPool, kPool, 4));
    EXPECT_EQ(QUELHASpaceExpandAdddisk(&request.input), 0);
    Finish();
    EXPECT_GE(Polls("adddisk"), 3700u);
    EXPECT_TRUE(LoggedText("NOTICE", "dc status... ret=19"));
    EXPECT_FALSE(ReportedAnything());
}

TEST_F(SpaceExpandTest, AddDiskLostPeerEndsTheWaitWithItsReport) {
    GoneAfter("TYPE REQ");
    AddDiskRequest request(Record(kPool, kPool, 4));
    EXPECT_EQ(QUELHASpaceExpandAdddisk(&request.input), 0);
    Finish();
    EXPECT_TRUE(LoggedText("NOTICE", "Passive is not online"));
    EXPECT_TRUE(ReportedOffline("expand-adddisk"));
    EXPECT_TRUE(LoggedText("ERROR", "Failed to add disk remote: 2060"));
    EXPECT_TRUE(Published());
}

TEST_F(SpaceExpandTest, AddDiskSendFailureEndsWithZero) {
    node().Remove("/.platform/hacore.conf");
    AddDiskRequest request(Record(kPool, kPool, 4));
    EXPECT_EQ(QUELHASpaceExpandAdddisk(&request.input), 0);
    EXPECT_TRUE(LoggedText("ERROR", "Failed to send add disk req"));
    EXPECT_EQ(Polls("adddisk"), 0u);
    EXPECT_EQ(HASpaceDcStatusGet(), 2u);
    EXPECT_TRUE(LockIsFree());
}

// ---- Growing into unallocated room ---------------------------------------------------------

TEST_F(SpaceExpandTest, UnallocEndsBeforeTheRequest) {
    struct Case {
        const char* name;
        SPACE_INFO space;
        bool nullRequest;
        std::function<void()> prepare;
        int expected;
        const char* error;
        const char* offlineWord;
    };
    const std::vector<Case> cases = {
        {"no request", Record(kPool, kPool, 4), true, [] {}, -1, nullptr, nullptr},
        {"an SSD-cache space", Record("/dev/md9", "/dev/md9", 8), false, [] {}, -1,
         "Can't handle SSD cache", nullptr},
        {"a volume inside the pool", Record(kVolume, kPool, 1), false, [] {}, 0, nullptr, nullptr},
        {"not the active node", Record(kPool, kPool, 4), false,
         [this] { node().SetNodeField("active", false); }, 0, nullptr, nullptr},
        {"empty passive", Record(kPool, kPool, 4), false,
         [this] { SetPeerStatus(HA_NODE_STATUS_EMPTY); }, 0, nullptr, nullptr},
        {"offline passive", Record(kPool, kPool, 4), false,
         [this] { SetPeerStatus(HA_NODE_STATUS_OFFLINE); }, 0, nullptr, "expand-unalloc"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        node().ClearLog();
        ClearInbox();
        node().SetNodeField("active", true);
        SetPeerStatus(HA_NODE_STATUS_ONLINE);
        c.prepare();
        SPACE_EXPAND_INPUT input;
        memset(&input, 0, sizeof(input));
        input.pSpace = &c.space;
        EXPECT_EQ(QUELHASpaceExpandUnalloc(c.nullRequest ? nullptr : &input), c.expected);
        if (c.error != nullptr) {
            EXPECT_TRUE(LoggedText("ERROR", c.error));
        }
        EXPECT_EQ(SentWithTag("SPCULREQ"), "");
        EXPECT_TRUE(Published());
        if (c.offlineWord != nullptr) {
            EXPECT_TRUE(ReportedOffline(c.offlineWord));
        } else {
            EXPECT_FALSE(ReportedAnything());
        }
        EXPECT_TRUE(LockIsFree());
    }
}

// The path request carries the pool's path, recorded step 25 before it; 26 and 0x812 end the
// wait; the lost peer is reported with the wait's own word.
TEST_F(SpaceExpandTest, UnallocRequestAndAnswers) {
    struct Case {
        unsigned answer;  // 0: the peer goes
        const char* failure;
    };
    const std::vector<Case> cases = {
        {26u, nullptr},
        {0x812u, "Failed to unalloc remote: 2066"},
        {0x803u, "Failed to unalloc remote: 2051"},
        {0u, "Failed to unalloc remote: 2060"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer);
        node().ClearLog();
        ClearInbox();
        node().Remove("/observed");
        SetPeerStatus(HA_NODE_STATUS_ONLINE);
        if (c.answer == 0) {
            GoneAfter("SPCULREQ");
        } else {
            AnswerWith("SPCULREQ", c.answer);
        }
        SPACE_INFO space = Record(kPool, kPool, 4);
        SPACE_EXPAND_INPUT input;
        memset(&input, 0, sizeof(input));
        input.pSpace = &space;

        EXPECT_EQ(QUELHASpaceExpandUnalloc(&input), 0);
        Finish();
        EXPECT_EQ(Observed(), "25");
        std::string expected = quelha_test::Frame(48, "SPCULREQ");
        quelha_test::Put(expected, 16, quelha_test::Terminated(kPool));
        const std::string sent = SentWithTag("SPCULREQ");
        ASSERT_EQ(sent.size(), 49u);
        EXPECT_BYTES(sent.substr(0, 48), expected);
        EXPECT_EQ(sent[48], '\n');
        EXPECT_EQ(c.failure != nullptr && LoggedText("ERROR", c.failure), c.failure != nullptr);
        EXPECT_EQ(ReportedOffline("unalloc"), c.answer == 0);
        EXPECT_TRUE(Published());
    }
}

// A path of 32 characters does not fit the field: nothing is sent (a cut path would name
// another space), the refusal is logged, and the operation ends as a failed send does.
TEST_F(SpaceExpandTest, UnallocPathThatDoesNotFitIsRefused) {
    for (size_t length : {31u, 32u, 127u}) {
        SCOPED_TRACE(length);
        node().ClearLog();
        ClearInbox();
        const std::string path = "/dev/" + quelha_test::LongText(length - 5);
        if (length == 31u) {
            AnswerWith("SPCULREQ", 26u);
        }
        SPACE_INFO space = Record(path, path, 4);
        SPACE_EXPAND_INPUT input;
        memset(&input, 0, sizeof(input));
        input.pSpace = &space;
        EXPECT_EQ(QUELHASpaceExpandUnalloc(&input), 0);
        Finish();
        const std::string sent = SentWithTag("SPCULREQ");
        if (length == 31u) {
            ASSERT_GE(sent.size(), 48u);
            EXPECT_EQ(sent.substr(16, 32), path + std::string(1, '\0'));
            EXPECT_FALSE(LoggedText("ERROR", "Failed to send unalloc req"));
        } else {
            EXPECT_EQ(sent, "");
            EXPECT_TRUE(LoggedText("ERROR", "Space path too long for the request: " + path));
            EXPECT_TRUE(LoggedText("ERROR", "Failed to send unalloc req"));
            EXPECT_EQ(Polls("unalloc"), 0u);
        }
        EXPECT_TRUE(LockIsFree());
    }
}

// ---- Resizing ------------------------------------------------------------------------------

TEST_F(SpaceExpandTest, ResizeEndsBeforeTheRequest) {
    const int dummy = 0;
    struct Case {
        const char* name;
        SPACE_INFO space;
        bool request;
        std::function<void()> prepare;
        int expected;
        const char* error;
        bool metadataStep;
    };
    const std::vector<Case> cases = {
        {"HA not running", Record(kVolume, kPool, 1), true,
         [this] { node().SetNodeField("running", false); }, -1, nullptr, false},
        {"no request", Record(kVolume, kPool, 1), false, [] {}, -1, nullptr, false},
        {"a pool", Record(kPool, kPool, 4), true, [] {}, 0, nullptr, false},
        {"a space the node does not have", Record("/dev/vg1/volume_9", kPool, 1), true, [] {}, -1,
         "Failed to get space /dev/vg1/volume_9", false},
        {"the passive node", Record(kVolume, kPool, 1), true,
         [this] { node().SetNodeField("active", false); }, 0, nullptr, true},
        {"empty passive", Record(kVolume, kPool, 1), true,
         [this] { SetPeerStatus(HA_NODE_STATUS_EMPTY); }, 0, nullptr, true},
        // The resource runs, but its device cannot be read: the metadata cannot be sized.
        {"metadata that cannot grow", Record(kVolume, kPool, 1), true,
         [this] {
             Json::Value state;
             state["resources"][kVolumeResource] = quelha_test::UpResource(3);
             quelha_test::SetDrbdState(node(), state);
         },
         -1, "Failed to resize DRBD metadata of /dev/vg1/volume_1", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StartCase();
        c.prepare();
        EXPECT_EQ(QUELHASpaceExpandResize(&c.space, c.request ? &dummy : nullptr), c.expected);
        EXPECT_TRUE(LoggedText("NOTICE", "QUELHASpaceExpandResize"));
        if (c.error != nullptr) {
            EXPECT_TRUE(LoggedText("ERROR", c.error));
        }
        // The metadata step runs on both nodes (the resource does not run here: nothing grows).
        EXPECT_EQ(node().LogContains("ha_drbd") && node().LogContains("QUELResizeDrbdMD"),
                  c.metadataStep);
        EXPECT_EQ(SentWithTag("SPCRSREQ"), "");
        EXPECT_TRUE(Published());
        EXPECT_FALSE(ReportedAnything());
    }
}

// The request carries the size the space has now on this node, not the caller's older record;
// 23 is recorded before it; 24 and 0x810 end the wait.
TEST_F(SpaceExpandTest, ResizeRequestCarriesTheCurrentSize) {
    const int dummy = 0;
    struct Case {
        unsigned answer;
        const char* failure;
    };
    for (const Case& c : {Case{24u, nullptr}, Case{0x810u, "Failed to resize remote:2064"},
                          Case{0x80cu, "Failed to resize remote:2060"}}) {
        SCOPED_TRACE(c.answer);
        node().ClearLog();
        ClearInbox();
        node().Remove("/observed");
        AnswerWith("SPCRSREQ", c.answer);
        // The caller's record still holds the size before the growth.
        SPACE_INFO stale = Record(kVolume, kPool, 1, 1ull << 30);
        EXPECT_EQ(QUELHASpaceExpandResize(&stale, &dummy), 0);
        Finish();
        EXPECT_EQ(Observed(), "23");
        std::string expected = quelha_test::Frame(88, "SPCRSREQ");
        quelha_test::Put(expected, 48, "00100000");  // 1 TiB in MiB
        quelha_test::Put(expected, 56, quelha_test::Terminated(kVolume));
        const std::string sent = SentWithTag("SPCRSREQ");
        ASSERT_GE(sent.size(), 88u);
        EXPECT_BYTES(sent.substr(0, 88), expected);
        EXPECT_EQ(c.failure != nullptr && LoggedText("ERROR", c.failure), c.failure != nullptr);
        EXPECT_TRUE(Published());
    }
}

TEST_F(SpaceExpandTest, ResizeLostPeerIsReported) {
    const int dummy = 0;
    GoneAfter("SPCRSREQ");
    SPACE_INFO space = Record(kVolume, kPool, 1);
    EXPECT_EQ(QUELHASpaceExpandResize(&space, &dummy), 0);
    Finish();
    EXPECT_TRUE(LoggedText("NOTICE", "Passive is not online"));
    EXPECT_TRUE(ReportedOffline("expand-resize"));
    EXPECT_TRUE(LoggedText("ERROR", "Failed to resize remote:2060"));
}

// ---- Meta set ------------------------------------------------------------------------------

TEST_F(SpaceExpandTest, MetaSetEndsBeforeTheRequest) {
    struct Case {
        const char* name;
        bool nullSpace;
        std::string path;
        std::function<void()> prepare;
        int expected;
        const char* error;
    };
    const std::vector<Case> cases = {
        {"no space", true, kVolume, [] {}, -1, nullptr},
        {"an empty path", false, "", [] {}, -1, nullptr},
        {"not the active node", false, kVolume, [this] { node().SetNodeField("active", false); }, 0,
         nullptr},
        {"offline peer", false, kVolume, [this] { SetPeerStatus(HA_NODE_STATUS_OFFLINE); }, 0,
         nullptr},
        {"empty passive", false, kVolume, [this] { SetPeerStatus(HA_NODE_STATUS_EMPTY); }, 0,
         nullptr},
        {"meta file cannot be written", false, kVolume,
         [this] { node().MakeDir("/tmp/ha//ha_dc_meta.conf/x"); }, -1, "Failed to dump meta"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        node().ClearLog();
        ClearInbox();
        node().SetNodeField("active", true);
        SetPeerStatus(HA_NODE_STATUS_ONLINE);
        c.prepare();
        SPACE_INFO space = Record(c.path, kPool, 1);
        EXPECT_EQ(QUELHASpaceMetaSet(c.nullSpace ? nullptr : &space), c.expected);
        if (c.error != nullptr) {
            EXPECT_TRUE(LoggedText("ERROR", c.error));
        }
        // Nothing is sent, not even the RAID info set, and no lost passive is reported.
        EXPECT_TRUE(SentTags().empty());
        EXPECT_FALSE(ReportedAnything());
        EXPECT_TRUE(LockIsFree());
        node().Remove("/tmp/ha//ha_dc_meta.conf/x");
        node().Remove("/tmp/ha//ha_dc_meta.conf");
    }
}

TEST_F(SpaceExpandTest, MetaSetAnswersAndLostPeer) {
    struct Case {
        unsigned answer;  // 0: the peer goes
        const char* warning;
    };
    const std::vector<Case> cases = {
        {17u, nullptr},
        {0x80du,
         "Fail to meta set remote, err code = 2061. If this is in delete case, then can be "
         "ignored."},
        {0u,
         "Fail to meta set remote, err code = 2060. If this is in delete case, then can be "
         "ignored."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer);
        node().ClearLog();
        ClearInbox();
        node().Remove("/observed");
        SetPeerStatus(HA_NODE_STATUS_ONLINE);
        if (c.answer == 0) {
            GoneAfter("SPCMSREQ");
        } else {
            AnswerWith("SPCMSREQ", c.answer);
        }
        SPACE_INFO space = Record(kVolume, kPool, 1);
        EXPECT_EQ(QUELHASpaceMetaSet(&space), 0);
        Finish();
        EXPECT_EQ(Observed(), "16");
        const std::string sent = SentWithTag("SPCMSREQ");
        ASSERT_GE(sent.size(), 49u);
        EXPECT_BYTES(sent.substr(16, 32), quelha_test::Zeros(32));
        // The meta file travels attached.
        EXPECT_EQ(sent.substr(49), node().ReadFile("/tmp/ha//ha_dc_meta.conf"));
        EXPECT_NE(sent.find("szPath=/dev/vg1/volume_1"), std::string::npos);
        EXPECT_EQ(c.warning != nullptr && LoggedText("WARN", c.warning), c.warning != nullptr);
        EXPECT_EQ(LoggedText("NOTICE", "Passive is not online"), c.answer == 0);
        // The meta set reports no lost passive of its own and publishes nothing.
        EXPECT_FALSE(ReportedAnything());
        EXPECT_FALSE(Published());
        EXPECT_TRUE(LockIsFree());
    }
}

// A passive that never answers: the 3602nd poll ends the wait with the step read last.
TEST_F(SpaceExpandTest, MetaSetTimesOutOnThe3602ndPoll) {
    SPACE_INFO space = Record(kVolume, kPool, 1);
    EXPECT_EQ(QUELHASpaceMetaSet(&space), 0);
    EXPECT_EQ(Polls("metaset"), 3602u);
    EXPECT_TRUE(LoggedText("ERROR", "checking meta set timeout..."));
    EXPECT_TRUE(LoggedText("NOTICE", "dc status... ret=16"));
    EXPECT_TRUE(LoggedText("WARN",
                           "Fail to meta set remote, err code = 16. If this is in delete case, "
                           "then can be ignored."));
    EXPECT_TRUE(LockIsFree());
}

// ---- The DRBD resize -----------------------------------------------------------------------

class ResizeDrbdTest : public SpaceExpandTest {
  protected:
    void SetUp() override {
        SpaceExpandTest::SetUp();
        Json::Value state;
        state["resources"][kVolumeResource] = quelha_test::UpResource(3);
        quelha_test::SetDrbdState(node(), state);
    }
    // The resize commands that ran, each as its arguments after the tool.
    std::vector<std::string> ResizeCalls() {
        std::vector<std::string> calls;
        for (const std::vector<std::string>& call : node().Calls()) {
            std::string joined;
            for (size_t i = 1; i < call.size(); ++i) {
                joined += (i > 1 ? " " : "") + call[i];
            }
            if (joined.find("resize") != std::string::npos) {
                calls.push_back(joined);
            }
        }
        return calls;
    }
    bool DumpedFsCache() { return node().Exists("/.platform/fs_cache.json"); }
};

// Every end before the resize itself; the file-system cache dump is refreshed at each of them.
TEST_F(ResizeDrbdTest, EndsBeforeTheResize) {
    struct Case {
        const char* name;
        bool nullSpace;
        SPACE_INFO space;
        std::function<void()> prepare;
        int expected;
        const char* level;
        const char* text;
    };
    const std::vector<Case> cases = {
        {"no space", true, Record(kVolume, kPool, 1), [] {}, -1, "ERROR", "Invalid argument"},
        {"the passive node", false, Record(kVolume, kPool, 1),
         [this] { node().SetNodeField("active", false); }, -1, "WARN",
         "Only active server can resize DRBD"},
        {"a pool", false, Record(kPool, kPool, 4), [] {}, 0, nullptr, nullptr},
        {"a path without a resource", false, Record("/dev/vg1/../x", kPool, 1), [] {}, -1, "ERROR",
         "Failed to get DRBD resource from invalid path: /dev/vg1/../x"},
        // No block device at the path: the size before cannot be read, so no change could be
        // told; the resize is a failure at once.
        {"an unreadable device", false, Record(kVolume, kPool, 1), [] {}, -1, "ERROR",
         "Failed to get block size"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        node().ClearLog();
        node().Remove("/.platform/calls.log");
        node().Remove("/.platform/fs_cache.json");
        node().SetNodeField("active", true);
        c.prepare();
        EXPECT_EQ(QUELHASpaceResizeDRBD(c.nullSpace ? nullptr : &c.space), c.expected);
        EXPECT_TRUE(LoggedText("NOTICE", "QUELHASpaceResizeDRBD"));
        if (c.text != nullptr) {
            EXPECT_TRUE(LoggedText(c.level, c.text));
        }
        EXPECT_TRUE(ResizeCalls().empty());
        EXPECT_TRUE(DumpedFsCache());
        EXPECT_TRUE(LockIsFree());
    }
}

TEST_F(ResizeDrbdTest, RefusedLockAndAFailedDumpAreLogged) {
    quelha_test::LockHolder holder;
    ASSERT_TRUE(holder.held());
    SPACE_INFO space = Record(kVolume, kPool, 1);
    node().MakeDir("/.platform/fs_cache.json/x");
    EXPECT_EQ(QUELHASpaceResizeDRBD(&space), -1);
    holder.Release();
    EXPECT_TRUE(LoggedText("ERROR", "Failed to lock for resize DRBD"));
    EXPECT_TRUE(LoggedText("WARN", "Failed to dump fs cache"));
    EXPECT_TRUE(ResizeCalls().empty());
}

// The dump holds every volume and LUN of the node with its size.
TEST_F(ResizeDrbdTest, FsCacheDumpListsTheVolumes) {
    ASSERT_EQ(QUELVolFSCacheDump(), 0);
    Json::Value dump;
    Json::CharReaderBuilder builder;
    std::string errors;
    const std::string text = node().ReadFile("/.platform/fs_cache.json");
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    ASSERT_TRUE(reader->parse(text.data(), text.data() + text.size(), &dump, &errors));
    ASSERT_TRUE(dump["volumes"].isArray());
    ASSERT_EQ(dump["volumes"].size(), 1u);
    EXPECT_EQ(dump["volumes"][0]["path"].asString(), kVolume);
    EXPECT_EQ(dump["volumes"][0]["size"].asUInt64(), 1099511627776ull);
    node().WriteFile("/.platform/storage.json", "{broken");
    EXPECT_EQ(QUELVolFSCacheDump(), -1);
}

// ---- The DRBD resize on a real loop device -------------------------------------------------
// Root only, and run on their own (the loop devices are the host's): the space's device is a
// loop device on a sparse file below the node root, which the DRBD stand-in's resize grows as
// the kernel's device would grow.

constexpr unsigned long long kMiB = 1ull << 20;

class ResizeDrbdLoopSerialTest : public ResizeDrbdTest {
  protected:
    void SetUp() override {
        ResizeDrbdTest::SetUp();
        device_.reset(new quelha_test::LoopBlockDevice(node(), kVolume, 64 * kMiB));
        if (!device_->reason().empty()) {
            const std::string why = device_->reason();
            device_.reset();
            if (quelha_test::TwoNodeHarness::Required()) {
                FAIL() << "a real loop device is required: " << why;
            }
            GTEST_SKIP() << "no real loop device: " << why;
        }
    }
    void TearDown() override {
        device_.reset();
        ResizeDrbdTest::TearDown();
    }
    // The stand-in's resize grows the device to the size (absent: it does not grow).
    void GrowsTo(unsigned long long bytes) {
        Json::Value state = quelha_test::DrbdState(node());
        Json::Value& entry = state["resources"][kVolumeResource];
        entry["resize_to"] = Json::UInt64(bytes);
        entry["resize_file"] = device_->file();
        entry["resize_device"] = kVolume;
        quelha_test::SetDrbdState(node(), state);
    }
    void Fail(const std::string& key) {
        Json::Value state = quelha_test::DrbdState(node());
        state["fail"][key] = 1;
        quelha_test::SetDrbdState(node(), state);
    }
    size_t SizeReadings() {
        size_t n = 0;
        for (const std::string& text : Logged("DEBUG", "ha_space")) {
            n += text.compare(0, 25, "DRBD size of vg1-volume_1") == 0 ? 1 : 0;
        }
        return n;
    }

    std::unique_ptr<quelha_test::LoopBlockDevice> device_;
};

TEST_F(ResizeDrbdLoopSerialTest, TheResourceFollowsTheGrownDevice) {
    GrowsTo(128 * kMiB);
    SPACE_INFO space = Record(kVolume, kPool, 1);
    EXPECT_EQ(QUELHASpaceResizeDRBD(&space), 0);
    EXPECT_EQ(ResizeCalls(), (std::vector<std::string>{"-- --assume-clean resize vg1-volume_1"}));
    EXPECT_TRUE(LoggedText("NOTICE",
                           "DRBD size of vg1-volume_1 changed from 67108864 bytes to 134217728 "
                           "bytes"));
    EXPECT_EQ(SizeReadings(), 1u);
    EXPECT_EQ(quelha_test::DrbdState(node())["resources"][kVolumeResource]["size"].asUInt64(),
              128 * kMiB);
    EXPECT_TRUE(DumpedFsCache());
    EXPECT_TRUE(LockIsFree());
}

// The first form of the resize fails: the second runs and its success counts.
TEST_F(ResizeDrbdLoopSerialTest, TheSecondFormRunsWhenTheFirstFails) {
    GrowsTo(96 * kMiB);
    Fail("drbdadm -- --assume-clean resize vg1-volume_1");
    SPACE_INFO space = Record(kVolume, kPool, 1);
    EXPECT_EQ(QUELHASpaceResizeDRBD(&space), 0);
    EXPECT_EQ(ResizeCalls(), (std::vector<std::string>{"-- --assume-clean resize vg1-volume_1",
                                                       "-- --assume-peer-has-space resize "
                                                       "vg1-volume_1"}));
    EXPECT_TRUE(LoggedText("NOTICE",
                           "DRBD size of vg1-volume_1 changed from 67108864 bytes to 100663296 "
                           "bytes"));
}

// Both forms fail: the exit status (not a negative value) is a failed resize.
TEST_F(ResizeDrbdLoopSerialTest, AFailedResizeIsAFailure) {
    GrowsTo(128 * kMiB);
    Fail("drbdadm resize");
    SPACE_INFO space = Record(kVolume, kPool, 1);
    EXPECT_EQ(QUELHASpaceResizeDRBD(&space), -1);
    EXPECT_TRUE(LoggedText("ERROR", "Failed to resize DRBD resource vg1-volume_1"));
    EXPECT_EQ(ResizeCalls().size(), 2u);
    EXPECT_EQ(SizeReadings(), 0u);
    EXPECT_TRUE(DumpedFsCache());
    EXPECT_TRUE(LockIsFree());
}

// A device that does not grow is read 60 times, once a second, and the resize fails.
TEST_F(ResizeDrbdLoopSerialTest, ADeviceThatDoesNotGrowTimesOut) {
    SPACE_INFO space = Record(kVolume, kPool, 1);
    EXPECT_EQ(QUELHASpaceResizeDRBD(&space), -1);
    EXPECT_EQ(SizeReadings(), 60u);
    EXPECT_TRUE(LoggedText("WARN", "Timed out on detecting DRBD size change: vg1-volume_1"));
    EXPECT_FALSE(node().LogContains("changed from"));
    EXPECT_TRUE(DumpedFsCache());
}

// The device under DRBD is the one its data lies on when the record names one.
TEST_F(ResizeDrbdLoopSerialTest, TheDeviceUnderTheResourceIsRead) {
    SPACE_INFO space = Record(kVolume, kPool, 1);
    strncpy(space.szUnderDevPath, "/dev/mapper/cachedev_1", sizeof(space.szUnderDevPath) - 1);
    EXPECT_EQ(QUELHASpaceResizeDRBD(&space), -1);
    EXPECT_TRUE(LoggedText("ERROR", "Failed to get block size"));
    EXPECT_TRUE(ResizeCalls().empty());
}

}  // namespace
