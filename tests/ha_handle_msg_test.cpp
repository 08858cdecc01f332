// The dispatcher of received command frames (unit "ha_space_status"): its routing table, the
// refusal of the passive's requests on the active node, the integrity check's frames read whole,
// the repair-by-create notice, the after-fork reports with their event, unknown tags and a
// message file whose first line cannot be taken.
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include <json/json.h>

#include <quelha/ha_dc_status.h>
#include <quelha/ha_drbd.h>
#include <quelha/ha_handle_msg.h>
#include <quelha/ha_msg.h>

#include "eventdb_support.h"
#include "message_support.h"
#include "node_root.h"

using quelha_test::Frame;
using quelha_test::Put;
using quelha_test::Terminated;

namespace {

const char kMessage[] = "/.platform/inbox/work/msg-1";
// The storage of a node with one pool and one volume in it.
const char kOneVolumeStorage[] = R"({
  "pools": {"/dev/vg1": {}},
  "spaces": {
    "/dev/vg1/lv1": {"type": 1, "pool_path": "/dev/vg1"},
    "/dev/vg1": {"type": 4}
  }
})";

class HandleMsgTest : public quelha_test::PeerSendTest {
  protected:
    void SetUp() override {
        PeerSendTest::SetUp();
        AddPeer();
        node().MakeDir("/tmp/ha");
        node().MakeDir("/.platform/inbox/work");
        SetActive(false);
    }
    void SetActive(bool active) {
        Json::Value state;
        state["active"] = active;
        state["nodes"]["local"]["hostname"] = "alpha";
        state["nodes"]["local"]["status"] = 3;
        state["nodes"]["remote"]["hostname"] = "beta";
        state["nodes"]["remote"]["status"] = 3;
        node().SetNodeState(state);
    }
    // Stores a received message (the frame as its first line, then the attachment) and hands
    // it to the dispatcher.
    int Handle(const std::string& frame, const std::string& attachment = std::string()) {
        node().WriteFile(kMessage, frame + "\n" + attachment);
        return QUELHAHandleMsg(kMessage);
    }
    std::string Response(const std::string& tag, const std::string& hex) {
        std::string frame = Frame(56, tag);
        Put(frame, 48, hex);
        return frame;
    }
    std::vector<std::string> Events() {
        if (!node().Exists(quelha_test::kLogDbPath)) {
            return {};
        }
        return quelha_test::TextLines(quelha_test::RunSqlite(
            node(), quelha_test::kLogDbPath, "SELECT level || ' ' || msg FROM logs ORDER BY id;"));
    }
};

// Every value of the tag table, and numbers outside it.
TEST(HandleMsgRouteTest, RoutingTable) {
    struct Row {
        int value;
        HA_MSG_ROUTE route;
        const char* answerTag;
        unsigned failure;
    } rows[] = {
        {0, HA_MSG_ROUTE_UNKNOWN, nullptr, 0},
        {1, HA_MSG_ROUTE_SPACE, "TYPE RES", 0x804},
        {2, HA_MSG_ROUTE_SPACE, nullptr, 0},
        {3, HA_MSG_ROUTE_SPACE, "PART RES", 0x811},
        {4, HA_MSG_ROUTE_SPACE, nullptr, 0},
        {5, HA_MSG_ROUTE_SPACE, "DRBD RES", 0x811},
        {6, HA_MSG_ROUTE_SPACE, nullptr, 0},
        {7, HA_MSG_ROUTE_SPACE, "CON  RES", 0x807},
        {8, HA_MSG_ROUTE_SPACE, nullptr, 0},
        {9, HA_MSG_ROUTE_SPACE, nullptr, 0},
        {10, HA_MSG_ROUTE_SPACE, "SPCDLRES", 0x80a},
        {11, HA_MSG_ROUTE_SPACE, nullptr, 0},
        {12, HA_MSG_ROUTE_SPACE, "SPCUDRES", 0x80b},
        {13, HA_MSG_ROUTE_SPACE, nullptr, 0},
        {14, HA_MSG_ROUTE_SPACE, nullptr, 0},
        {15, HA_MSG_ROUTE_SPACE, "SPCMSRES", 0x80d},
        {16, HA_MSG_ROUTE_SPACE, nullptr, 0},
        {17, HA_MSG_ROUTE_SPACE, "SPCADRES", 0x80e},
        {18, HA_MSG_ROUTE_SPACE, nullptr, 0},
        {19, HA_MSG_ROUTE_INTEGRITY_REQ, "SPCITRES", 0x80f},
        {20, HA_MSG_ROUTE_INTEGRITY_RES, nullptr, 0},
        {21, HA_MSG_ROUTE_SPACE, "SPCRSRES", 0x810},
        {22, HA_MSG_ROUTE_SPACE, nullptr, 0},
        {23, HA_MSG_ROUTE_SPACE, "SPCULRES", 0x812},
        {24, HA_MSG_ROUTE_SPACE, nullptr, 0},
        {25, HA_MSG_ROUTE_FORK_ERROR, nullptr, 0},
        {26, HA_MSG_ROUTE_FORK_OK, nullptr, 0},
        {27, HA_MSG_ROUTE_REPAIR_BY_CREATE, nullptr, 0},
        {28, HA_MSG_ROUTE_CACHE, nullptr, 0},
        {29, HA_MSG_ROUTE_CACHE, nullptr, 0},
        {30, HA_MSG_ROUTE_CACHE, nullptr, 0},
        {31, HA_MSG_ROUTE_CACHE, nullptr, 0},
        {32, HA_MSG_ROUTE_CACHE, nullptr, 0},
        {33, HA_MSG_ROUTE_CACHE, nullptr, 0},
        {34, HA_MSG_ROUTE_CACHE, nullptr, 0},
        {35, HA_MSG_ROUTE_CACHE, nullptr, 0},
        {36, HA_MSG_ROUTE_FORK_ERROR, nullptr, 0},
        {37, HA_MSG_ROUTE_CACHE_FORK_OK, nullptr, 0},
        {38, HA_MSG_ROUTE_CACHE, nullptr, 0},
        {39, HA_MSG_ROUTE_CACHE, nullptr, 0},
        {40, HA_MSG_ROUTE_CACHE, nullptr, 0},
        {41, HA_MSG_ROUTE_CACHE, nullptr, 0},
        {42, HA_MSG_ROUTE_CACHE, nullptr, 0},
        {43, HA_MSG_ROUTE_CACHE, nullptr, 0},
        {44, HA_MSG_ROUTE_UNKNOWN, nullptr, 0},
        {45, HA_MSG_ROUTE_UNKNOWN, nullptr, 0},
        {-1, HA_MSG_ROUTE_UNKNOWN, nullptr, 0},
        {1000, HA_MSG_ROUTE_UNKNOWN, nullptr, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.value);
        const HA_MSG_ROUTE_ROW row = HAHandleMsgRoute(r.value);
        EXPECT_EQ(row.route, r.route);
        EXPECT_EQ(row.failure, r.failure);
        if (r.answerTag == nullptr) {
            EXPECT_EQ(row.answerTag, nullptr);
        } else {
            ASSERT_NE(row.answerTag, nullptr);
            EXPECT_STREQ(row.answerTag, r.answerTag);
        }
    }
}

TEST(HandleMsgRouteTest, AfterForkSpacePath) {
    struct Case {
        const char* text;
        bool found;
        const char* path;
    } cases[] = {
        {"Repair passive space [/dev/vg1/lv1] finished", true, "/dev/vg1/lv1"},
        {"Repair passive space [/dev/md2] failed", true, "/dev/md2"},
        {"Repair passive space [/dev/md2", false, ""},
        {"Repair passive space [] finished", false, ""},
        {"Repair passive space", false, ""},
        {"repair passive space [/dev/md2] finished", false, ""},
        {" Repair passive space [/dev/md2] finished", false, ""},
        {"", false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::string path = "stale";
        EXPECT_EQ(HAAfterForkSpacePath(c.text, path), c.found);
        EXPECT_EQ(path, c.path);
    }
}

// Spaces are known to the after-fork reports by their reference paths.
TEST_F(HandleMsgTest, SpaceFoundByItsReferencePath) {
    node().WriteFile("/.platform/storage.json", R"({
  "pools": {"/dev/vg1": {}},
  "spaces": {
    "/dev/vg1/lv1": {"type": 1, "pool_path": "/dev/vg1", "reference_path": "/share/Public"},
    "/dev/vg1/lv2": {"type": 1, "pool_path": "/dev/vg1", "reference_path": "/share/Web"},
    "/dev/vg1/lv3": {"type": 2, "pool_path": "/dev/vg1", "reference_path": "/share/Webs"},
    "/dev/vg1": {"type": 4}
  }
})");
    struct Case {
        const char* reference;
        int result;
        const char* path;
    } cases[] = {
        {"/share/Public", 1, "/dev/vg1/lv1"}, {"/share/Web", 1, "/dev/vg1/lv2"},
        {"/share/Webs", 1, "/dev/vg1/lv3"},   {"/share/We", 0, nullptr},
        {"/dev/vg1/lv1", 0, nullptr},         {"", 0, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reference);
        SPACE_INFO* space = reinterpret_cast<SPACE_INFO*>(&space);
        EXPECT_EQ(HAFindSpaceByReferencePath(c.reference, &space), c.result);
        if (c.path == nullptr) {
            EXPECT_EQ(space, nullptr);
            continue;
        }
        ASSERT_NE(space, nullptr);
        EXPECT_STREQ(space->szPath, c.path);
        EXPECT_STREQ(space->szReferencePath, c.reference);
        EXPECT_EQ(space->next, nullptr);
        QUELSpaceInfoFree(space);
    }
    EXPECT_EQ(HAFindSpaceByReferencePath("/share/Public", nullptr), -1);
    node().WriteFile("/.platform/storage.json", "{\"spaces\": 5");
    SPACE_INFO* space = nullptr;
    EXPECT_EQ(HAFindSpaceByReferencePath("/share/Public", &space), -1);
    EXPECT_EQ(space, nullptr);
}

// On the active node every request that only the passive carries out is answered with its
// failure value and changes nothing here: no DC status, no stored file.
TEST_F(HandleMsgTest, PassiveRequestsAreRefusedOnTheActive) {
    struct Case {
        std::string frame;
        const char* tag;
        const char* answerTag;
        const char* failure;
    } cases[] = {
        {CrmCmdTypeRequest("TYPE REQ", 7).bytes(), "TYPE REQ", "TYPE RES", "00000804"},
        {CrmCmdZeroFieldRequest("PART REQ").bytes(), "PART REQ", "PART RES", "00000811"},
        {CrmCmdZeroFieldRequest("DRBD REQ").bytes(), "DRBD REQ", "DRBD RES", "00000811"},
        {CrmCmdZeroFieldRequest("SPACEREQ").bytes(), "SPACEREQ", "CON  RES", "00000807"},
        {CrmCmdSpaceRequest("SPCDLREQ", "/dev/vg1/lv1").bytes(), "SPCDLREQ", "SPCDLRES",
         "0000080a"},
        {CrmCmdSpaceRequest("SPCUDREQ", "/dev/vg1/lv1").bytes(), "SPCUDREQ", "SPCUDRES",
         "0000080b"},
        {CrmCmdZeroFieldRequest("SPCMSREQ").bytes(), "SPCMSREQ", "SPCMSRES", "0000080d"},
        {CrmCmdZeroFieldRequest("SPCADREQ").bytes(), "SPCADREQ", "SPCADRES", "0000080e"},
        {CrmCmdSpaceListRequest("SPCITREQ", "vg1-lv1").bytes(), "SPCITREQ", "SPCITRES", "0000080f"},
        {CrmCmdResizeRequest("SPCRSREQ", 2048, "/dev/vg1/lv1").bytes(), "SPCRSREQ", "SPCRSRES",
         "00000810"},
        {CrmCmdSpaceRequest("SPCULREQ", "/dev/vg1/lv1").bytes(), "SPCULREQ", "SPCULRES",
         "00000812"},
    };
    SetActive(true);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tag);
        node().ClearLog();
        peer().Remove("/.platform/inbox");
        peer().MakeDir("/.platform/inbox");
        EXPECT_EQ(Handle(c.frame, "szPath=/dev/vg1/lv1\n"), -1);
        EXPECT_BYTES(SingleMessage(), Response(c.answerTag, c.failure) + "\n");
        EXPECT_EQ(Logged("ERROR", "ha_space_status"),
                  std::vector<std::string>{std::string("Refused ") + c.tag +
                                           " from the peer: this node is the active one"});
        EXPECT_FALSE(node().Exists(HA_SPACE_DC_STATUS_FILE));
        EXPECT_FALSE(node().Exists("/tmp/ha//ha_space_dc_type"));
        // The message file holds the attachment alone; nothing took it.
        EXPECT_EQ(node().ReadFile(kMessage), "szPath=/dev/vg1/lv1\n");
    }
}

// The peer's inbox gone: a refused request's answer and an integrity answer cannot be sent; each
// is logged and the handler's own result stands.
TEST_F(HandleMsgTest, AnswersThatCannotBeSentAreLogged) {
    node().WriteFile("/.platform/storage.json", kOneVolumeStorage);
    struct Case {
        const char* name;
        bool active;
        std::string frame;
        int result;
    };
    const Case cases[] = {
        {"refused on the active", true, CrmCmdZeroFieldRequest("PART REQ").bytes(), -1},
        {"integrity answer", false, CrmCmdSpaceListRequest("SPCITREQ", "vg1-lv1").bytes(), 21},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetActive(c.active);
        peer().Remove("/.platform/inbox");
        node().ClearLog();
        EXPECT_EQ(Handle(c.frame, "szPath=/dev/vg1/lv1\n"), c.result);
        const std::vector<std::string> errors = Logged("ERROR", "ha_space_status");
        EXPECT_NE(std::find(errors.begin(), errors.end(), "Failed to send ais msg"), errors.end());
    }
    peer().MakeDir("/.platform/inbox");
}

// The filter exchange is asked of the active on purpose: it is not refused there, but run by the
// construct driver; with the passive gone the exchange ends without a request and fails.
TEST_F(HandleMsgTest, FilterRequestIsNotRefusedOnTheActive) {
    SetActive(true);
    node().SetNodeField("remote", "status", 1);
    node().MakeDir(HA_DRBD_RESOURCE_DIR);
    node().WriteFile("/.platform/storage.json",
                     "{\"disks\": {}, \"raids\": {}, \"pools\": {}, \"spaces\": {}}");
    EXPECT_EQ(Handle(CrmCmdBlankNotice("SPCFLREQ").bytes()), -1);
    EXPECT_TRUE(Messages().empty());
    const std::vector<std::string> notices = Logged("NOTICE", "ha_space");
    ASSERT_GE(notices.size(), 3u);
    EXPECT_EQ(notices[0], "QUELDrbdHandleMsg.CRM_CMD_ENUM_SPACE_FILTER_REQ");
    EXPECT_EQ(notices[1], "QUELHAConstructRemote");
    EXPECT_EQ(notices.back(), "Passive is not online");
    EXPECT_EQ(HADcStatusGet(HA_DC_TYPE_SPACE), 1u);
    // The integrity check after the run logs its own failures first.
    const std::vector<std::string> errors = Logged("ERROR", "ha_space_status");
    ASSERT_FALSE(errors.empty());
    EXPECT_EQ(errors.back(), "Failed to filter remote");
}

// The space exchange's frames reach the space handler with the frame and the message file: a
// construct type request on the passive is stored and answered, "SPACERES" is the handler's own
// unknown command.
TEST_F(HandleMsgTest, SpaceFramesReachTheSpaceHandler) {
    EXPECT_EQ(Handle(CrmCmdTypeRequest("TYPE REQ", 5).bytes()), 0);
    EXPECT_BYTES(SingleMessage(), Response("TYPE RES", "00000003") + "\n");
    EXPECT_NE(node().ReadFile("/tmp/ha//ha_space_dc_type").find("constructType=5"),
              std::string::npos);
    EXPECT_TRUE(Logged("ERROR", "ha_space_status").empty());

    node().ClearLog();
    const std::string spaceres = CrmCmdResponse("SPACERES", 22).bytes();
    EXPECT_EQ(Handle(spaceres), 0);
    EXPECT_EQ(Logged("ERROR", "ha_space"),
              std::vector<std::string>{"handle msg. unknown command: " + spaceres});
    EXPECT_TRUE(Logged("ERROR", "ha_space_status").empty());
}

// The integrity request is read whole (4144 bytes, beyond a 4096-byte line) and answered by its
// handler on the passive.
TEST_F(HandleMsgTest, IntegrityRequestIsReadWholeOnThePassive) {
    node().WriteFile("/.platform/storage.json", kOneVolumeStorage);
    // A list that ends beyond byte 4096 of the frame: only a whole read finds its terminator.
    std::string list;
    while (list.size() + 8 < 4070) {
        list += "vg1-lv1 ";
    }
    list += "vg1-lv1";
    ASSERT_GT(CRM_CMD_HEADER_SIZE + list.size(), 4096u);
    EXPECT_EQ(Handle(CrmCmdSpaceListRequest("SPCITREQ", list.c_str()).bytes()), 21);
    EXPECT_BYTES(SingleMessage(), Response("SPCITRES", "00000015") + "\n");
}

TEST_F(HandleMsgTest, IntegrityAnswerIsRecorded) {
    SetActive(true);
    EXPECT_EQ(Handle(CrmCmdResponse("SPCITRES", 0x80f).bytes()), 0);
    EXPECT_EQ(HADcStatusGet(HA_DC_TYPE_SPACE), 0x80fu);
    EXPECT_TRUE(Messages().empty());
}

TEST_F(HandleMsgTest, RepairByCreateNoticeStoresThePath) {
    EXPECT_EQ(Handle(CrmCmdSpaceRequest("SPCRPBCR", "/dev/vg1/lv1").bytes()), 0);
    EXPECT_EQ(Logged("NOTICE", "ha_space_status"),
              std::vector<std::string>{"Got RepairByCreate Space [/dev/vg1/lv1]"});
    EXPECT_NE(node().ReadFile(HA_SPACE_DC_STATUS_FILE).find("repairByCreate=/dev/vg1/lv1"),
              std::string::npos);
}

TEST_F(HandleMsgTest, FailedRepairReportRaisesOneEventWithThePeersName) {
    const char text[] = "Repair passive space [/dev/vg1/lv1] failed";
    EXPECT_EQ(Handle(CrmCmdAfterForkReport("SPCFORKE", text).bytes()), 0);
    EXPECT_EQ(Logged("ERROR", "ha_space_status"),
              std::vector<std::string>{std::string("handle after fork error msg: [") + text + "]"});
    const std::vector<std::string> events = Events();
    ASSERT_EQ(events.size(), 1u);
    const size_t host = events[0].find("beta");
    ASSERT_NE(host, std::string::npos) << events[0];
    EXPECT_GT(events[0].find(text), host) << events[0];
    EXPECT_TRUE(Messages().empty());
}

TEST_F(HandleMsgTest, FinishedRepairReportsAreOnlyLogged) {
    node().WriteFile("/.platform/storage.json", kOneVolumeStorage);
    const char* texts[] = {"Repair passive space [/dev/vg1/lv1] finished",
                           "Repair passive space [/dev/vg9/lv9] finished", "no path here"};
    for (const char* tag : {"SPCFORKO", "FLAFORKO"}) {
        for (const char* text : texts) {
            SCOPED_TRACE(std::string(tag) + " " + text);
            node().ClearLog();
            EXPECT_EQ(Handle(CrmCmdAfterForkReport(tag, text).bytes()), 0);
            EXPECT_EQ(
                Logged("NOTICE", "ha_space_status"),
                std::vector<std::string>{std::string("handle after fork ok msg: [") + text + "]"});
            EXPECT_TRUE(Logged("ERROR", "ha_space_status").empty());
        }
    }
    EXPECT_TRUE(Events().empty());
    EXPECT_TRUE(Messages().empty());
}

// Tags outside the table and the end row: logged with the whole line, -1, nothing answered.
TEST_F(HandleMsgTest, UnroutedTagsAreUnknownCommands) {
    struct Case {
        std::string line;
        bool activeNode;
    } cases[] = {
        {"INFOREQ e", false},    {Frame(48, "TYPENONE"), false}, {Frame(48, "CON RES "), false},
        {"STRUCT  SPCF", false}, {"STRUCT  FLASHRE", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line.substr(0, 16));
        SetActive(c.activeNode);
        node().ClearLog();
        EXPECT_EQ(Handle(c.line), -1);
        const std::string shown = c.line.substr(0, c.line.find('\0'));
        EXPECT_EQ(Logged("ERROR", "ha_space_status"),
                  std::vector<std::string>{"handle msg. unknown command: " + shown});
    }
    EXPECT_TRUE(Messages().empty());
}

// The SSD-cache frames go to the SSD-cache handler with the frame and its message file.
TEST_F(HandleMsgTest, SsdCacheFramesReachTheSsdCacheHandler) {
    // A request on the passive: its attachment becomes the received construct file and the
    // answer goes back under the request's answer tag.
    EXPECT_EQ(Handle(CrmCmdZeroFieldRequest("FLAITREQ").bytes(), "[Information]\n"), 0);
    EXPECT_EQ(node().ReadFile("/tmp/ha/ha_dc_flashcache.conf.remote"), "[Information]\n");
    ASSERT_EQ(Messages().size(), 1u);
    EXPECT_EQ(peer().ReadFile("/.platform/inbox/" + Messages()[0]).substr(0, 16),
              "STRUCT  FLAITRES");
    // The filter's done answer leaves its marker.
    EXPECT_EQ(Handle(CrmCmdResponse("FLAFPRES", 0).bytes()), 0);
    EXPECT_TRUE(node().Exists("/tmp/ha/ha_fcache_dc_filter_done"));
    // An answer on the active lands in the SSD-cache DC status of the request that awaits it.
    SetActive(true);
    node().WriteFile("/tmp/ha/ha_flashcache_dc_status", "status=27\nawaitAnswer=FLAITRES\n");
    EXPECT_EQ(Handle(CrmCmdResponse("FLAITRES", 0x816).bytes()), 0);
    EXPECT_EQ(HADcStatusGet(HA_DC_TYPE_FLASHCACHE), 0x816u);
    // A creation that reaches the active is refused there.
    EXPECT_EQ(Handle(CrmCmdZeroFieldRequest("FLASHREQ").bytes(), "[Information]\n"), -1);
    EXPECT_EQ(HADcStatusGet(HA_DC_TYPE_FLASHCACHE), 0x816u);
}

// A finished passive space repair whose space has a healthy SSD cache here goes on with the
// cache's repair on the passive, the space known by the reference path that the report names.
TEST_F(HandleMsgTest, FinishedSpaceRepairContinuesWithAHealthyCache) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "the cache device's block device node needs root";
    }
    node().WriteFile("/.platform/storage.json", R"({
  "raids": {"/dev/md3": {"level": 2, "status": 1}},
  "pools": {"/dev/vg1": {}},
  "spaces": {
    "/dev/vg1/lv1": {"type": 1, "pool_path": "/dev/vg1", "reference_path": "/share/Public",
                     "uuid": "5e4b3a2f"},
    "/dev/vg1": {"type": 4},
    "/dev/md3": {"type": 8, "raids": ["/dev/md3"]}
  },
  "flashcaches": [{"ssd_space_path": "/dev/md3", "space_path": "/dev/vg1/lv1",
                   "space_uuid": "5e4b3a2f", "reference_path": "/share/Public",
                   "cache_dev": "/dev/mapper/cachedev_1", "cache_mode": 2}]
})");
    node().MakeDir("/dev/mapper");
    ASSERT_EQ(
        0, mknod(node().Path("/dev/mapper/cachedev_1").c_str(), S_IFBLK | 0600, makedev(147, 99)));
    SetActive(true);
    // The passive is offline by now: the repair's exchange ends before it sends anything.
    node().SetNodeField("remote", "status", 2);
    EXPECT_EQ(
        Handle(CrmCmdAfterForkReport("SPCFORKO", "Repair passive space [/share/Public] finished")
                   .bytes()),
        0);
    const std::vector<std::string> notices = Logged("NOTICE", "ha_space_status");
    EXPECT_EQ(notices, (std::vector<std::string>{
                           "handle after fork ok msg: [Repair passive space [/share/Public] "
                           "finished]",
                           "continue to repair [/dev/vg1/lv1,/dev/md3]"}));
    EXPECT_TRUE(node().LogContains("Start to repair remote flashcache of /share/Public"));
    // The space's own path names no space: nothing goes on.
    node().ClearLog();
    EXPECT_EQ(
        Handle(CrmCmdAfterForkReport("SPCFORKO", "Repair passive space [/dev/vg1/lv1] finished")
                   .bytes()),
        0);
    EXPECT_EQ(Logged("NOTICE", "ha_space_status").size(), 1u);
    EXPECT_FALSE(node().LogContains("continue to repair"));
}

TEST_F(HandleMsgTest, MessageWithoutFirstLineIsLeftAsItIs) {
    EXPECT_EQ(QUELHAHandleMsg("/.platform/inbox/work/msg-none"), -1);
    EXPECT_EQ(QUELHAHandleMsg(nullptr), -1);
    node().WriteFile(kMessage, "");
    EXPECT_EQ(QUELHAHandleMsg(kMessage), -1);
    EXPECT_EQ(node().ReadFile(kMessage), "");
    EXPECT_EQ(Logged("ERROR", "ha_space_status"),
              std::vector<std::string>(3, "Failed to remove first line"));
}

}  // namespace
