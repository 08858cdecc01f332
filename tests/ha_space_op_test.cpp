// The active node's space operations against a peer root whose inbox collects the frames (and a
// stand-in for the peer's answer where one is needed): the DRBD calls of each operation in order,
// the frames byte for byte, the number of readings of each wait through the time seam, the lock,
// the undeploy note and the busy mark, and the log lines.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/loop.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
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
#include <quelha/ha_space_conf.h>
#include <quelha/ha_space_op.h>
#include <quelplatform/hacore.h>
#include <quelplatform/quelenv.h>
#include <quelplatform/storage.h>

#include "drbd_support.h"
#include "lock_holder.h"
#include "loop_device_support.h"
#include "message_support.h"
#include "node_root.h"

namespace {

using quelha_test::Frame;
using quelha_test::FrameTag;
using quelha_test::Put;
using quelha_test::SetDrbdState;
using quelha_test::Terminated;
using quelha_test::UpResource;
using Calls = std::vector<std::vector<std::string>>;

const char kVolume[] = "/dev/vg1/volume_1";
const char kResource[] = "vg1-volume_1";
const char kBusyMark[] = "/tmp/ha/.drbd.busy.resource.vg1-volume_1";
const char kResourceFile[] = "/usr/quel/etc/packages/Pairvault/drbd.d/vg1-volume_1.res";
// The resource file of the volume with minor 3.
const char kResourceText[] =
    "resource vg1-volume_1 {\n"
    "  floating 10.10.1.1 : 7403 {\n    device /dev/drbd-vg1-volume_1 ;\n"
    "    disk /dev/vg1/volume_1 ;\n    meta-disk /dev/loop.vg1-volume_1 ;\n  }\n"
    "  floating 10.10.1.2 : 7403 {\n    device /dev/drbd-vg1-volume_1 ;\n"
    "    disk /dev/vg1/volume_1 ;\n    meta-disk /dev/loop.vg1-volume_1 ;\n  }\n}\n";

// A pool with one volume whose reference path is not its device path, on a mirror of two disks.
const char kStorage[] = R"({
  "disks": {
    "1-1": {"dev": "/dev/sda", "size": 2000398934016, "protocol": 1, "layout": 3},
    "1-2": {"dev": "/dev/sdb", "size": 2000398934016, "protocol": 1, "layout": 3}
  },
  "raids": {
    "/dev/md2": {"level": 2, "status": 1, "designed_disk_count": 2, "disk_count": 2,
                 "size": 1995550236160, "min_member_size": 1995550236160,
                 "members": [{"dev": "/dev/sda3", "status": 1}, {"dev": "/dev/sdb3", "status": 1}]}
  },
  "pools": {"/dev/vg1": {"raids": ["/dev/md2"]}},
  "spaces": {
    "/dev/vg1": {"reference_path": "/dev/vg1", "pool_path": "/dev/vg1", "type": 4,
                 "size": 1995550236160, "vg": {"name": "vg1", "path": "/dev/vg1"},
                 "raids": ["/dev/md2"]},
    "/dev/vg1/volume_1": {"reference_path": "/share/Volume1", "pool_path": "/dev/vg1",
                          "type": 1, "size": 1099511627776,
                          "vg": {"name": "vg1", "path": "/dev/vg1"}, "raids": ["/dev/md2"]}
  }
})";

class SpaceOpTest : public quelha_test::PeerSendTest {
  protected:
    void SetUp() override {
        PeerSendTest::SetUp();
        // An hour of waiting (the lock, the exchange, the delete's 3602 readings) passes in
        // 0.72 s, long enough for a stand-in peer to see its request and answer.
        setenv("QUELHA_TIME_SCALE", "0.0002", 1);
        AddPeer();
        quelha_test::InstallDrbdTools(node());
        quelha_test::InstallFileTools(node());
        for (const char* dir : {"/tmp/ha", "/dev", "/var/lib/drbd_md", HA_DRBD_RESOURCE_DIR}) {
            node().MakeDir(dir);
        }
        ASSERT_EQ(0, ResetDrbdDev());
        node().WriteFile("/.platform/storage.json", kStorage);
        SetActive(true);
        SetPeerStatus(HA_NODE_STATUS_ONLINE);
        ASSERT_EQ(1, QUELSpaceInfoGet(kVolume, &volume_));
        ASSERT_EQ(1, QUELSpaceInfoGet("/dev/vg1", &pool_));
    }
    void TearDown() override {
        QUELSpaceInfoFree(volume_);
        QUELSpaceInfoFree(pool_);
        PeerSendTest::TearDown();
    }
    void SetPeerStatus(int status) { node().SetNodeField("remote", "status", status); }
    void SetActive(bool active) { node().SetNodeField("active", active); }
    void ResetPeerInbox() {
        peer().Remove("/.platform/inbox");
        peer().MakeDir("/.platform/inbox");
    }
    // The first message in the peer's inbox with the tag (its frame line and what follows).
    std::string SentMessage(const std::string& tag) {
        for (const std::string& name : Messages()) {
            const std::string message = peer().ReadFile("/.platform/inbox/" + name);
            if (FrameTag(message) == tag) {
                return message;
            }
        }
        return std::string();
    }
    Calls DrbdCalls() { return node().Exists("/.platform/calls.log") ? node().Calls() : Calls(); }
    // The DRBD commands run on the resource, as "tool command" without the tool's path.
    std::vector<std::string> DrbdCommands() {
        std::vector<std::string> commands;
        for (const std::vector<std::string>& call : DrbdCalls()) {
            if (call.size() < 2) {
                continue;
            }
            const std::string tool = call[0].substr(call[0].rfind('/') + 1);
            if (tool != "drbdadm" && tool != "drbdsetup") {
                continue;
            }
            std::string text = tool;
            for (size_t i = 1; i < call.size(); ++i) {
                text += " " + call[i];
            }
            commands.push_back(text);
        }
        return commands;
    }
    size_t Count(const std::string& level, const std::string& prefix) {
        size_t n = 0;
        for (const std::string& text : Logged(level, "ha_space")) {
            n += text.compare(0, prefix.size(), prefix) == 0 ? 1 : 0;
        }
        return n;
    }
    bool Has(const std::string& level, const std::string& text) {
        for (const std::string& line : Logged(level, "ha_space")) {
            if (line == text) {
                return true;
            }
        }
        return false;
    }
    // Forks a stand-in for the peer: once a message with the tag is in the peer's inbox, it runs
    // the action (with this node's root) and ends. The wait is on the file, without a clock.
    pid_t OnPeerMessage(const std::string& tag, const std::function<void()>& action) {
        fflush(nullptr);
        const pid_t child = fork();
        if (child == 0) {
            for (;;) {
                bool seen = false;
                for (const std::string& sent : SentTags()) {
                    seen = seen || sent == tag;
                }
                if (seen) {
                    break;
                }
                usleep(500);
            }
            action();
            _exit(0);
        }
        return child;
    }
    static void Reap(pid_t child) {
        if (child <= 0) {
            return;
        }
        kill(child, SIGKILL);
        int status = 0;
        waitpid(child, &status, 0);
    }
    static bool LockIsFree() {
        FILE* handle = nullptr;
        if (HAResourceLock(&handle, HA_LOCK_RESOURCE, 0) != 0) {
            return false;
        }
        HAResourceUnlock(&handle);
        return true;
    }

    SPACE_INFO* volume_ = nullptr;
    SPACE_INFO* pool_ = nullptr;
};

// The 48-byte path request: the tag, the path with its terminator, blanks after it.
std::string PathRequest(const std::string& tag, const std::string& path) {
    std::string frame = Frame(48, tag);
    Put(frame, 16, Terminated(path));
    return frame + "\n";
}

// ---- Delete and undeploy -------------------------------------------------------------------

TEST_F(SpaceOpTest, DeleteWithoutAnAnswerReadsTheStatus3602TimesAndSucceedsLocally) {
    node().WriteFile(kResourceFile, kResourceText);
    EXPECT_EQ(QUELHASpaceDelete(volume_), 0);
    EXPECT_EQ(Count("NOTICE", "waiting delete... ret=12"), 3602u);
    EXPECT_TRUE(Has("ERROR", "Timed out on checking space delete..."));
    EXPECT_TRUE(Has("NOTICE", "dc status... ret=12"));
    EXPECT_TRUE(Has("ERROR", "Failed to delete remote: 12"));
    EXPECT_TRUE(Has("NOTICE", "QUELHASpaceDelete /dev/vg1/volume_1"));
    // The request, then the integrity check after the deletion.
    EXPECT_EQ(SentTags(), (std::vector<std::string>{"SPCDLREQ", "SPCITREQ"}));
    EXPECT_BYTES(SentMessage("SPCDLREQ"), PathRequest("SPCDLREQ", kVolume));
    // The local resource is stopped and its setting removed; the busy mark and lock are gone.
    EXPECT_FALSE(node().Exists(kResourceFile));
    EXPECT_FALSE(node().Exists(kBusyMark));
    EXPECT_TRUE(LockIsFree());
    const std::vector<std::string> commands = DrbdCommands();
    ASSERT_FALSE(commands.empty());
    EXPECT_EQ(commands.front(), "drbdadm sh-resource vg1-volume_1");
}

struct AnswerCase {
    const char* name;
    bool undeploy;
    unsigned answer;
    const char* failure;  // the ERROR line, null for none
};

// The passive's answers that end a delete or an undeploy; the failures are logged, the local
// delete still succeeds, and the undeploy note is gone afterwards.
TEST_F(SpaceOpTest, AnswersThatEndTheWait) {
    const std::vector<AnswerCase> cases = {
        {"deleted", false, 13u, nullptr},
        {"delete failed", false, 0x80au, "Failed to delete remote: 2058"},
        {"undeployed", true, 15u, nullptr},
        {"undeploy failed", true, 0x80bu, "Failed to undeploy remote: 2059"},
    };
    for (const AnswerCase& c : cases) {
        SCOPED_TRACE(c.name);
        node().ClearLog();
        ResetPeerInbox();
        if (c.undeploy) {
            ASSERT_EQ(QUELHASpaceUnusedUndeploy(kVolume), 0);
            EXPECT_EQ(node().ReadFile(HA_DC_UNDEPLOY_CONF), "szPath=/dev/vg1/volume_1\n");
        }
        const std::string tag = c.undeploy ? "SPCUDREQ" : "SPCDLREQ";
        const unsigned answer = c.answer;
        const pid_t child =
            OnPeerMessage(tag, [answer] { HADcStatusSet(HA_DC_TYPE_SPACE, answer); });
        EXPECT_EQ(QUELHASpaceDelete(volume_), 0);
        Reap(child);
        const std::string word = c.undeploy ? "undeploy" : "delete";
        EXPECT_TRUE(Has("NOTICE", "dc status... ret=" + std::to_string(c.answer)));
        EXPECT_EQ(Count("ERROR", "Timed out"), 0u);
        if (c.failure != nullptr) {
            EXPECT_TRUE(Has("ERROR", c.failure));
        } else {
            EXPECT_EQ(Count("ERROR", "Failed to " + word + " remote"), 0u);
        }
        EXPECT_BYTES(SentMessage(tag), PathRequest(tag, kVolume));
        EXPECT_FALSE(node().Exists(HA_DC_UNDEPLOY_CONF));
        EXPECT_FALSE(node().Exists(kBusyMark));
    }
}

// A note that names another space leaves the request a delete, and is deleted all the same.
TEST_F(SpaceOpTest, NoteOfAnotherSpaceStaysADelete) {
    ASSERT_EQ(QUELHASpaceUnusedUndeploy("/dev/vg1/volume_2"), 0);
    const pid_t child = OnPeerMessage("SPCDLREQ", [] { HADcStatusSet(HA_DC_TYPE_SPACE, 13u); });
    EXPECT_EQ(QUELHASpaceDelete(volume_), 0);
    Reap(child);
    EXPECT_EQ(SentTags().front(), "SPCDLREQ");
    EXPECT_FALSE(node().Exists(HA_DC_UNDEPLOY_CONF));
}

TEST_F(SpaceOpTest, PeerLostDuringTheWaitIsReported) {
    const pid_t child =
        OnPeerMessage("SPCDLREQ", [this] { SetPeerStatus(HA_NODE_STATUS_OFFLINE); });
    EXPECT_EQ(HASpaceDeleteNoLock(volume_), 0);
    Reap(child);
    EXPECT_TRUE(Has("ERROR", "Passive is not online"));
    EXPECT_TRUE(Has("NOTICE", "DcStatusLogSetCommon. status: 2060. type: delete"));
    EXPECT_TRUE(Has("ERROR", "Failed to delete remote: 2060"));
    EXPECT_LT(Count("NOTICE", "waiting delete..."), 3602u);
}

struct PeerCase {
    const char* name;
    bool active;
    int peerStatus;
    bool reported;
};

// Who is asked: only an online peer of the active node. An empty passive is passed over without
// a word; any other peer that is not online is reported as a lost passive.
TEST_F(SpaceOpTest, DeleteAsksOnlyAnOnlinePeerAndReportsALostOne) {
    const std::vector<PeerCase> cases = {
        {"not active", false, HA_NODE_STATUS_ONLINE, false},
        {"empty passive", true, HA_NODE_STATUS_EMPTY, false},
        {"offline", true, HA_NODE_STATUS_OFFLINE, true},
        {"standby", true, HA_NODE_STATUS_STANDBY, true},
    };
    for (const PeerCase& c : cases) {
        SCOPED_TRACE(c.name);
        node().ClearLog();
        ResetPeerInbox();
        SetActive(c.active);
        SetPeerStatus(c.peerStatus);
        EXPECT_EQ(HASpaceDeleteNoLock(volume_), 0);
        EXPECT_TRUE(SentTags().empty());
        if (c.reported) {
            EXPECT_TRUE(Has("NOTICE", "DcStatusLogSetCommon. status: 2060. type: delete"));
        } else {
            EXPECT_EQ(LibraryLogLines(), 0u);
        }
    }
}

// A path that does not fit the request's field is refused, never cut; 31 characters still fit.
TEST_F(SpaceOpTest, PathLongerThanTheFieldIsRefused) {
    SPACE_INFO space = *volume_;
    space.next = nullptr;
    space.raidList = nullptr;
    space.pVgInfo = nullptr;
    const std::string fits = "/dev/vg1/" + quelha_test::LongText(22);
    ASSERT_EQ(fits.size(), 31u);
    strcpy(space.szPath, fits.c_str());
    const pid_t child = OnPeerMessage("SPCDLREQ", [] { HADcStatusSet(HA_DC_TYPE_SPACE, 13u); });
    EXPECT_EQ(HASpaceDeleteNoLock(&space), 0);
    Reap(child);
    EXPECT_BYTES(SentMessage("SPCDLREQ"), PathRequest("SPCDLREQ", fits));

    node().ClearLog();
    ResetPeerInbox();
    const std::string tooLong = "/dev/vg1/" + quelha_test::LongText(31);
    ASSERT_EQ(tooLong.size(), 40u);
    strcpy(space.szPath, tooLong.c_str());
    EXPECT_EQ(HASpaceDeleteNoLock(&space), 0);
    EXPECT_TRUE(SentTags().empty());
    EXPECT_TRUE(Has("ERROR", "Space path too long for the delete request: " + tooLong));
    EXPECT_TRUE(Has("ERROR", "Failed to send delete req"));
    EXPECT_EQ(Count("NOTICE", "waiting delete"), 0u);
}

TEST_F(SpaceOpTest, FailedSendEndsTheDeleteAtOnce) {
    node().Remove("/.platform/hacore.conf");
    EXPECT_EQ(HASpaceDeleteNoLock(volume_), 0);
    EXPECT_TRUE(Has("ERROR", "Failed to send ais msg"));
    EXPECT_TRUE(Has("ERROR", "Failed to send delete req"));
    EXPECT_EQ(Count("NOTICE", "waiting delete"), 0u);
    EXPECT_EQ(HADcStatusGet(HA_DC_TYPE_SPACE), 12u);
}

// A refused lock leaves the note, the DC status and the busy mark to the lock's holder.
TEST_F(SpaceOpTest, RefusedLockLeavesTheHoldersStateAlone) {
    ASSERT_EQ(QUELHASpaceUnusedUndeploy(kVolume), 0);
    HADcStatusSet(HA_DC_TYPE_SPACE, 14u);
    QUELHADRBDResourceStatusSet(kResource, 1);
    quelha_test::LockHolder holder;
    ASSERT_TRUE(holder.held());
    node().ClearLog();
    EXPECT_EQ(QUELHASpaceDelete(volume_), -1);
    EXPECT_TRUE(Has("ERROR", "Failed to lock for delete"));
    EXPECT_TRUE(node().Exists(HA_DC_UNDEPLOY_CONF));
    EXPECT_TRUE(node().Exists(kBusyMark));
    EXPECT_EQ(HADcStatusGet(HA_DC_TYPE_SPACE), 14u);
    EXPECT_TRUE(SentTags().empty());
    // Every other operation is refused the same way.
    EXPECT_EQ(QUELHASpaceUnusedUndeploy(kVolume), -1);
    EXPECT_TRUE(Has("ERROR", "Failed to lock for undeploy"));
    EXPECT_EQ(QUELHASpaceCreate(pool_), -1);
    EXPECT_TRUE(Has("ERROR", "Failed to lock for create"));
    EXPECT_EQ(QUELHASpaceRepairRemote("/share/Volume1"), -1);
    EXPECT_TRUE(Has("ERROR", "Failed to lock for repair"));
    EXPECT_TRUE(SentTags().empty());
    holder.Release();
    // The create set and cleared its own mark on the pool's resource.
    EXPECT_FALSE(node().Exists("/tmp/ha/.drbd.busy.resource.vg1"));
}

TEST_F(SpaceOpTest, DeleteWithoutPathStillDeletesTheNote) {
    ASSERT_EQ(QUELHASpaceUnusedUndeploy(kVolume), 0);
    SetPeerStatus(HA_NODE_STATUS_OFFLINE);
    SPACE_INFO empty;
    memset(&empty, 0, sizeof(empty));
    EXPECT_EQ(QUELHASpaceDelete(&empty), -1);
    EXPECT_EQ(QUELHASpaceDelete(nullptr), -1);
    EXPECT_EQ(Logged("ERROR", "ha_space"),
              (std::vector<std::string>{strerror(EINVAL), strerror(EINVAL)}));
    EXPECT_FALSE(node().Exists(HA_DC_UNDEPLOY_CONF));
    EXPECT_TRUE(LockIsFree());
    EXPECT_EQ(HASpaceDeleteNoLock(nullptr), -1);
}

TEST_F(SpaceOpTest, DeleteOfAPathWithoutResourceName) {
    SetPeerStatus(HA_NODE_STATUS_OFFLINE);
    SPACE_INFO space = *volume_;
    space.next = nullptr;
    strcpy(space.szPath, "/dev/vg1/../x");
    EXPECT_EQ(QUELHASpaceDelete(&space), -1);
    EXPECT_TRUE(Has("ERROR", "Failed to get DRBD resource from invalid path: /dev/vg1/../x"));
    EXPECT_TRUE(DrbdCommands().empty());
}

TEST_F(SpaceOpTest, ResourceThatDoesNotStopFailsTheDelete) {
    SetPeerStatus(HA_NODE_STATUS_EMPTY);
    node().WriteFile(kResourceFile, kResourceText);
    Json::Value state;
    state["resources"][kResource] = UpResource(3);
    state["fail"]["drbdadm down vg1-volume_1"] = 1;
    state["fail"]["drbdsetup down vg1-volume_1"] = 1;
    SetDrbdState(node(), state);
    EXPECT_EQ(QUELHASpaceDelete(volume_), -1);
    EXPECT_TRUE(Has("ERROR", "Failed to stop DRBD of /dev/vg1/volume_1"));
    EXPECT_TRUE(node().Exists(kResourceFile));
    EXPECT_FALSE(node().Exists(kBusyMark));
}

// The local part of a delete: the running resource is stopped (demoted, disconnected, taken
// down) and its setting removed, after the passive was asked (an empty passive here: nobody).
TEST_F(SpaceOpTest, DeleteStopsTheRunningResourceThenRemovesItsSetting) {
    SetPeerStatus(HA_NODE_STATUS_EMPTY);
    node().WriteFile(kResourceFile, kResourceText);
    Json::Value state;
    state["resources"][kResource] = UpResource(3);
    SetDrbdState(node(), state);
    EXPECT_EQ(QUELHASpaceDelete(volume_), 0);
    std::vector<std::string> changes;
    for (const std::string& command : DrbdCommands()) {
        const bool query = command.find(" sh-resource ") != std::string::npos ||
                           command.find(" role ") != std::string::npos ||
                           command.find(" sh-status ") != std::string::npos ||
                           command.find(" cstate ") != std::string::npos;
        if (!query) {
            changes.push_back(command);
        }
    }
    EXPECT_EQ(changes, (std::vector<std::string>{
                           "drbdadm pause-sync vg1-volume_1",
                           "drbdadm secondary vg1-volume_1",
                           "drbdadm disconnect vg1-volume_1 --force",
                           "drbdadm down vg1-volume_1",
                       }));
    EXPECT_TRUE(SentTags().empty());
    EXPECT_FALSE(node().Exists(kResourceFile));
    EXPECT_FALSE(quelha_test::DrbdState(node())["resources"][kResource]["up"].asBool());
}

TEST_F(SpaceOpTest, UndeployNote) {
    node().ClearLog();
    EXPECT_EQ(QUELHASpaceUnusedUndeploy(nullptr), -1);
    EXPECT_EQ(QUELHASpaceUnusedUndeploy(""), -1);
    EXPECT_EQ(LibraryLogLines(), 0u);
    SetActive(false);
    EXPECT_EQ(QUELHASpaceUnusedUndeploy(kVolume), -1);
    EXPECT_FALSE(node().Exists(HA_DC_UNDEPLOY_CONF));
    SetActive(true);
    EXPECT_EQ(QUELHASpaceUnusedUndeploy("bad\npath"), -1);
    EXPECT_TRUE(Has("ERROR", "Failed to set key"));
    EXPECT_TRUE(LockIsFree());
    EXPECT_EQ(QUELHASpaceUnusedUndeploy(kVolume), 0);
    EXPECT_EQ(node().ReadFile(HA_DC_UNDEPLOY_CONF), "szPath=/dev/vg1/volume_1\n");
    EXPECT_EQ(Count("NOTICE", "QUELHASpaceUnusedUndeploy"), 3u);
}

// ---- Create --------------------------------------------------------------------------------

// The 48-byte type request of the construct type.
std::string TypeRequest(unsigned constructType) {
    std::string frame = Frame(48, "TYPE REQ");
    char digits[9];
    snprintf(digits, sizeof(digits), "%08x", constructType);
    Put(frame, 16, digits);
    Put(frame, 24, quelha_test::Zeros(24));
    return frame;
}

TEST_F(SpaceOpTest, CreateOfAPoolAsksThePassiveWithoutDrbdSteps) {
    const pid_t child = OnPeerMessage("TYPE REQ", [] { HADcStatusSet(HA_DC_TYPE_SPACE, 22u); });
    EXPECT_EQ(QUELHASpaceCreate(pool_), 0);
    Reap(child);
    EXPECT_TRUE(DrbdCommands().empty());
    EXPECT_EQ(SentMessage("TYPE REQ").substr(0, 48), TypeRequest(HA_DC_CONSTRUCT_CREATE));
    EXPECT_EQ(Logged("NOTICE", "ha_space").front(), "QUELHASpaceCreate");
    EXPECT_TRUE(Has("NOTICE", "Path: /dev/vg1"));
    EXPECT_TRUE(Has("NOTICE", "Reference Path: /dev/vg1"));
    EXPECT_TRUE(Has("NOTICE", "Pool Path: /dev/vg1"));
    EXPECT_EQ(Count("ERROR", ""), 0u);
    EXPECT_TRUE(LockIsFree());
    EXPECT_FALSE(node().Exists("/tmp/ha/.drbd.busy.resource.vg1"));
}

struct CreateAnswerCase {
    const char* name;
    unsigned answer;
    const char* failure;
};

// The passive's failure never fails the create: it is logged, a lost passive reported.
TEST_F(SpaceOpTest, CreateRemoteFailuresAreLoggedAndPassedOver) {
    const std::vector<CreateAnswerCase> cases = {
        {"disk sizes", 0x801u, "Failed to create one remote: 2049"},
        {"lost passive", 0x80cu, "Failed to create one remote: 2060"},
    };
    for (const CreateAnswerCase& c : cases) {
        SCOPED_TRACE(c.name);
        node().ClearLog();
        ResetPeerInbox();
        const unsigned answer = c.answer;
        const pid_t child =
            OnPeerMessage("TYPE REQ", [answer] { HADcStatusSet(HA_DC_TYPE_SPACE, answer); });
        EXPECT_EQ(HASpaceCreateNoLock(pool_), 0);
        Reap(child);
        EXPECT_TRUE(Has("ERROR", c.failure));
        EXPECT_EQ(Has("NOTICE", "DcStatusLogSetCommon. status: 2060. type: create"),
                  c.answer == 0x80cu);
    }
}

TEST_F(SpaceOpTest, CreateAsksOnlyAnOnlinePeerAndReportsALostOne) {
    const std::vector<PeerCase> cases = {
        {"not active", false, HA_NODE_STATUS_ONLINE, false},
        {"empty passive", true, HA_NODE_STATUS_EMPTY, false},
        {"offline", true, HA_NODE_STATUS_OFFLINE, true},
    };
    for (const PeerCase& c : cases) {
        SCOPED_TRACE(c.name);
        node().ClearLog();
        ResetPeerInbox();
        SetActive(c.active);
        SetPeerStatus(c.peerStatus);
        EXPECT_EQ(HASpaceCreateNoLock(pool_), 0);
        EXPECT_TRUE(SentTags().empty());
        if (c.reported) {
            EXPECT_TRUE(Has("NOTICE", "DcStatusLogSetCommon. status: 2060. type: create"));
        } else {
            EXPECT_EQ(LibraryLogLines(), 0u);
        }
    }
}

TEST_F(SpaceOpTest, CreateArguments) {
    EXPECT_EQ(QUELHASpaceCreate(nullptr), -1);
    SPACE_INFO space = *pool_;
    space.next = nullptr;
    space.szPath[0] = '\0';
    EXPECT_EQ(QUELHASpaceCreate(&space), -1);
    EXPECT_EQ(HASpaceCreateNoLock(&space), -1);
    EXPECT_EQ(Logged("ERROR", "ha_space"),
              (std::vector<std::string>{strerror(EINVAL), strerror(EINVAL), strerror(EINVAL)}));
    node().ClearLog();
    strcpy(space.szPath, "vg1");
    EXPECT_EQ(QUELHASpaceCreate(&space), -1);
    EXPECT_TRUE(Has("ERROR", "Failed to get DRBD resource from invalid path: vg1"));
    EXPECT_TRUE(SentTags().empty());
}

struct StepCase {
    const char* name;
    bool space;
    unsigned type;
    int step;
    int expected;
    bool notice;
};

TEST_F(SpaceOpTest, CreateDrbdStepArguments) {
    const std::vector<StepCase> cases = {
        {"no space", false, 1, 0, -1, false},   {"step 2", true, 1, 2, -1, false},
        {"pool, step 0", true, 4, 0, 0, false}, {"pool, step 1", true, 4, 1, 0, false},
        {"unused RAID", true, 16, 0, 0, false}, {"negative step", true, 1, -1, -1, true},
    };
    for (const StepCase& c : cases) {
        SCOPED_TRACE(c.name);
        node().ClearLog();
        SPACE_INFO space = *volume_;
        space.next = nullptr;
        space.spaceType = c.type;
        EXPECT_EQ(CreateDrbdForSpaceCreate(c.space ? &space : nullptr, kResource, c.step),
                  c.expected);
        EXPECT_EQ(Has("NOTICE", "CreateDrbdForSpaceCreate with type " + std::to_string(c.step)),
                  c.notice);
        EXPECT_TRUE(DrbdCommands().empty());
    }
}

// Without a block device under the space the preparation fails, and with it the create.
TEST_F(SpaceOpTest, FailedPreparationFailsTheCreateBeforeThePassiveIsAsked) {
    EXPECT_EQ(QUELHASpaceCreate(volume_), -1);
    EXPECT_TRUE(Has("NOTICE", "CreateDrbdForSpaceCreate with type 0"));
    EXPECT_TRUE(Has("ERROR", "Failed to prepare DRBD setting for /dev/vg1/volume_1"));
    EXPECT_TRUE(SentTags().empty());
    EXPECT_TRUE(LockIsFree());
    EXPECT_FALSE(node().Exists(kBusyMark));
}

// The busy mark stands while the create runs: the stand-in peer sees it when the request comes.
TEST_F(SpaceOpTest, BusyMarkStandsWhileTheCreateRuns) {
    const std::string seen = "/.platform/busy-seen";
    const pid_t child = OnPeerMessage("TYPE REQ", [this, seen] {
        node().WriteFile(seen, node().Exists("/tmp/ha/.drbd.busy.resource.vg1") ? "yes" : "no");
        HADcStatusSet(HA_DC_TYPE_SPACE, 22u);
    });
    EXPECT_EQ(QUELHASpaceCreate(pool_), 0);
    Reap(child);
    EXPECT_EQ(node().ReadFile(seen), "yes");
    EXPECT_FALSE(node().Exists("/tmp/ha/.drbd.busy.resource.vg1"));
}

// ---- Create of a volume with its DRBD resource -----------------------------------------------

// The volume's device is a loop device on a sparse file under the node root, and the metadata
// file gets the next free loop device: root and the kernel's loop devices are needed, and the
// cases run alone.
class SpaceOpCreateSerialTest : public SpaceOpTest {
  protected:
    void SetUp() override {
        SpaceOpTest::SetUp();
        if (HasFatalFailure()) {
            return;
        }
        device_.reset(new quelha_test::LoopBlockDevice(node(), kVolume, 64ull << 20));
        if (!device_->reason().empty()) {
            GTEST_SKIP() << device_->reason();
        }
        unlink(node().Path("/dev/loop-control").c_str());
        ASSERT_EQ(
            0, mknod(node().Path("/dev/loop-control").c_str(), S_IFCHR | 0600, makedev(10, 237)));
        const int control = open("/dev/loop-control", O_RDWR | O_CLOEXEC);
        ASSERT_GE(control, 0);
        const int number = ioctl(control, LOOP_CTL_GET_FREE);
        close(control);
        ASSERT_GE(number, 0);
        metaLoop_ = "/dev/loop" + std::to_string(number);
        ASSERT_EQ(0, mknod(node().Path(metaLoop_).c_str(), S_IFBLK | 0600, makedev(7, number)));
        node().SetNodeField("local", "role", HA_ROLE_ACTIVE);
    }
    void TearDown() override {
        // The resource's stop frees the metadata file's loop device.
        if (volume_ != nullptr && device_ && device_->reason().empty()) {
            QUELDrbdStop(volume_);
        }
        device_.reset();
        SpaceOpTest::TearDown();
    }
    // The DRBD commands from the first one that changes the resource (the stop's questions and
    // the preparation's before it are the DRBD unit's own).
    std::vector<std::string> ChangingCommands() {
        std::vector<std::string> changing;
        for (const std::string& command : DrbdCommands()) {
            for (const char* verb : {" up ", " create-md ", " new-current-uuid ", " primary ",
                                     " resume-sync ", " sh-status "}) {
                if ((command + " ").find(verb) != std::string::npos) {
                    changing.push_back(command);
                    break;
                }
            }
        }
        return changing;
    }

    std::unique_ptr<quelha_test::LoopBlockDevice> device_;
    std::string metaLoop_;
};

TEST_F(SpaceOpCreateSerialTest, ActiveClearsTheBitmapOnlyAfterThePassiveCreatedTheSpace) {
    const pid_t child = OnPeerMessage("TYPE REQ", [] { HADcStatusSet(HA_DC_TYPE_SPACE, 22u); });
    EXPECT_EQ(QUELHASpaceCreate(volume_), 0);
    Reap(child);
    EXPECT_EQ(ChangingCommands(), (std::vector<std::string>{
                                      "drbdadm create-md vg1-volume_1",
                                      "drbdadm up vg1-volume_1",
                                      "drbdadm new-current-uuid --clear-bitmap vg1-volume_1",
                                      "drbdadm primary vg1-volume_1 --force",
                                  }));
    EXPECT_TRUE(node().Exists(kResourceFile));
    EXPECT_EQ(SentMessage("TYPE REQ").substr(0, 48), TypeRequest(HA_DC_CONSTRUCT_CREATE));
    EXPECT_EQ(quelha_test::DrbdState(node())["resources"][kResource]["role"].asString(), "Primary");
    EXPECT_TRUE(Has("NOTICE", "CreateDrbdForSpaceCreate with type 0"));
    EXPECT_TRUE(Has("NOTICE", "CreateDrbdForSpaceCreate with type 1"));
    EXPECT_FALSE(node().Exists(kBusyMark));
    EXPECT_TRUE(LockIsFree());
}

// A passive that did not create the space leaves the bitmap alone: DRBD synchronises the whole
// space once the passive has it. The resource is still made primary.
TEST_F(SpaceOpCreateSerialTest, PassiveFailureKeepsTheFullSynchronisation) {
    for (unsigned answer : {0x801u, 0x80cu}) {
        SCOPED_TRACE(answer);
        node().ClearLog();
        node().Remove("/.platform/calls.log");
        ResetPeerInbox();
        const pid_t child =
            OnPeerMessage("TYPE REQ", [answer] { HADcStatusSet(HA_DC_TYPE_SPACE, answer); });
        EXPECT_EQ(QUELHASpaceCreate(volume_), 0);
        Reap(child);
        const std::vector<std::string> commands = ChangingCommands();
        ASSERT_FALSE(commands.empty());
        EXPECT_EQ(commands.back(), "drbdadm primary vg1-volume_1 --force");
        for (const std::string& command : commands) {
            EXPECT_EQ(command.find("new-current-uuid"), std::string::npos) << command;
        }
        EXPECT_TRUE(Has("ERROR", "Failed to create one remote: " + std::to_string(answer)));
    }
    // A peer that is not online at all: not asked, reported, no bitmap cleared either.
    node().ClearLog();
    node().Remove("/.platform/calls.log");
    ResetPeerInbox();
    SetPeerStatus(HA_NODE_STATUS_OFFLINE);
    EXPECT_EQ(QUELHASpaceCreate(volume_), 0);
    EXPECT_TRUE(SentTags().empty());
    EXPECT_TRUE(Has("NOTICE", "DcStatusLogSetCommon. status: 2060. type: create"));
    const std::vector<std::string> offline = ChangingCommands();
    ASSERT_FALSE(offline.empty());
    EXPECT_EQ(offline.back(), "drbdadm primary vg1-volume_1 --force");
}

TEST_F(SpaceOpCreateSerialTest, FailedPromotionFailsTheCreate) {
    SetPeerStatus(HA_NODE_STATUS_EMPTY);
    Json::Value state;
    state["fail"]["drbdadm primary"] = 1;
    SetDrbdState(node(), state);
    EXPECT_EQ(QUELHASpaceCreate(volume_), -1);
    EXPECT_TRUE(Has("ERROR", "Failed to promote DRBD resource vg1-volume_1"));
    const std::vector<std::string> commands = ChangingCommands();
    ASSERT_FALSE(commands.empty());
    EXPECT_EQ(commands.back(), "drbdadm primary vg1-volume_1 --force");
    EXPECT_FALSE(node().Exists(kBusyMark));
    EXPECT_TRUE(LockIsFree());
}

// On the passive the resource is prepared, brought up, waited for and resumed; nothing is sent
// and nothing promoted.
TEST_F(SpaceOpCreateSerialTest, PassiveNodePreparesAndResumesWithoutPromoting) {
    SetActive(false);
    node().SetNodeField("local", "role", HA_ROLE_PASSIVE);
    // The passive takes the resource's minor from the active's DRBD file.
    node().WriteFile(HA_DRBD_DC_CONF_REMOTE, "[vg1-volume_1]\n\tszDrbdDev=3\n");
    EXPECT_EQ(QUELHASpaceCreate(volume_), 0);
    const std::vector<std::string> commands = ChangingCommands();
    ASSERT_GE(commands.size(), 4u);
    EXPECT_EQ(commands[0], "drbdadm create-md vg1-volume_1");
    EXPECT_EQ(commands[1], "drbdadm up vg1-volume_1");
    EXPECT_EQ(commands.back(), "drbdadm resume-sync vg1-volume_1");
    // The connection wait read the status (the resource waits for its peer) until its time-out.
    size_t readings = 0;
    for (const std::string& command : commands) {
        readings += command == "drbdsetup sh-status vg1-volume_1";
        EXPECT_EQ(command.find("primary"), std::string::npos) << command;
    }
    EXPECT_GE(readings, 1u);
    EXPECT_LE(readings, 6u);
    EXPECT_TRUE(Has("ERROR", "Failed to connect drbd"));
    EXPECT_TRUE(SentTags().empty());
}

// ---- Repair --------------------------------------------------------------------------------

struct RepairModeCase {
    int mode;
    unsigned constructType;
};

TEST_F(SpaceOpTest, RepairModeChoosesTheConstructType) {
    const std::vector<RepairModeCase> cases = {{1, 4u}, {0, 3u}, {2, 3u}};
    for (const RepairModeCase& c : cases) {
        SCOPED_TRACE(c.mode);
        node().ClearLog();
        ResetPeerInbox();
        node().Remove("/tmp/ha/info_md.local");
        const pid_t child = OnPeerMessage("TYPE REQ", [] { HADcStatusSet(HA_DC_TYPE_SPACE, 22u); });
        EXPECT_EQ(QUELHASpaceRepair(volume_, c.mode), 0);
        Reap(child);
        EXPECT_EQ(SentMessage("TYPE REQ").substr(0, 48), TypeRequest(c.constructType));
        EXPECT_TRUE(node().Exists("/tmp/ha/info_md.local"));
        EXPECT_TRUE(LockIsFree());
    }
}

TEST_F(SpaceOpTest, RepairFailures) {
    // Without an answer the exchange times out: a failed repair.
    EXPECT_EQ(QUELHASpaceRepair(volume_, 0), -1);
    EXPECT_TRUE(Has("ERROR", "Failed to repair(active) remote"));

    node().ClearLog();
    ResetPeerInbox();
    const pid_t child = OnPeerMessage("TYPE REQ", [] { HADcStatusSet(HA_DC_TYPE_SPACE, 0x80cu); });
    EXPECT_EQ(QUELHASpaceRepair(volume_, 1), -1);
    Reap(child);
    EXPECT_TRUE(Has("NOTICE", "DcStatusLogSetCommon. status: 2060. type: repair"));

    node().ClearLog();
    ResetPeerInbox();
    SPACE_INFO ssd = *volume_;
    ssd.next = nullptr;
    ssd.spaceType = QUEL_SPACE_TYPE_SSD;
    EXPECT_EQ(QUELHASpaceRepair(&ssd, 0), -1);
    EXPECT_TRUE(Has("ERROR", "error space type for repair"));
    strcpy(ssd.szPath, "/dev/vg9/volume_9");
    ssd.spaceType = QUEL_SPACE_TYPE_VOLUME;
    EXPECT_EQ(QUELHASpaceRepair(&ssd, 0), -1);
    EXPECT_TRUE(Has("ERROR", "Failed to get space info"));
    EXPECT_TRUE(SentTags().empty());

    // Not the active node, or no peer online: nothing to repair there.
    node().ClearLog();
    SetPeerStatus(HA_NODE_STATUS_OFFLINE);
    EXPECT_EQ(QUELHASpaceRepair(volume_, 0), 0);
    SetActive(false);
    SetPeerStatus(HA_NODE_STATUS_ONLINE);
    EXPECT_EQ(QUELHASpaceRepair(volume_, 0), 0);
    EXPECT_TRUE(SentTags().empty());
    EXPECT_EQ(Count("ERROR", ""), 0u);
}

TEST_F(SpaceOpTest, RepairRemoteMatchesTheReferencePathWithOrWithoutItsSlash) {
    for (const char* target : {"/share/Volume1", "share/Volume1"}) {
        SCOPED_TRACE(target);
        node().ClearLog();
        ResetPeerInbox();
        const pid_t child = OnPeerMessage("TYPE REQ", [] { HADcStatusSet(HA_DC_TYPE_SPACE, 22u); });
        EXPECT_EQ(QUELHASpaceRepairRemote(target), 0);
        Reap(child);
        EXPECT_TRUE(Has("NOTICE", std::string("target: ") + target));
        EXPECT_EQ(SentMessage("TYPE REQ").substr(0, 48),
                  TypeRequest(HA_DC_CONSTRUCT_REPAIR_PASSIVE));
        // Only the matching space travels in the space file.
        const std::string conf = node().ReadFile(HA_DC_SPACE_CONF);
        EXPECT_NE(conf.find("/share/Volume1"), std::string::npos);
        EXPECT_TRUE(LockIsFree());
    }
}

TEST_F(SpaceOpTest, RepairRemoteReconnectsAResourceThatStandsAlone) {
    node().WriteFile(kResourceFile, kResourceText);
    Json::Value state;
    state["resources"][kResource] = UpResource(3, "Primary", "Unknown", "StandAlone");
    SetDrbdState(node(), state);
    const pid_t child = OnPeerMessage("TYPE REQ", [] { HADcStatusSet(HA_DC_TYPE_SPACE, 22u); });
    EXPECT_EQ(QUELHASpaceRepairRemote("/share/Volume1"), 0);
    Reap(child);
    EXPECT_TRUE(Has("NOTICE", "Try to reconnect drbd vg1-volume_1"));
    const std::vector<std::string> commands = DrbdCommands();
    ASSERT_FALSE(commands.empty());
    EXPECT_EQ(commands.back(), "drbdadm connect vg1-volume_1");

    // A connected resource is left alone.
    node().ClearLog();
    node().Remove("/.platform/calls.log");
    ResetPeerInbox();
    state["resources"][kResource] = UpResource(3);
    SetDrbdState(node(), state);
    const pid_t again = OnPeerMessage("TYPE REQ", [] { HADcStatusSet(HA_DC_TYPE_SPACE, 22u); });
    EXPECT_EQ(QUELHASpaceRepairRemote("/share/Volume1"), 0);
    Reap(again);
    EXPECT_FALSE(Has("NOTICE", "Try to reconnect drbd vg1-volume_1"));
    for (const std::string& command : DrbdCommands()) {
        EXPECT_NE(command, "drbdadm connect vg1-volume_1");
    }
}

TEST_F(SpaceOpTest, RepairRemoteFailures) {
    EXPECT_EQ(QUELHASpaceRepairRemote(nullptr), -1);
    EXPECT_EQ(QUELHASpaceRepairRemote(""), -1);
    EXPECT_EQ(Logged("ERROR", "ha_space"),
              (std::vector<std::string>{strerror(EINVAL), strerror(EINVAL)}));

    node().ClearLog();
    // The pool is no volume or LUN; its reference path matches nothing.
    EXPECT_EQ(QUELHASpaceRepairRemote("/dev/vg1"), -1);
    EXPECT_TRUE(Has("ERROR", "no space match"));
    EXPECT_EQ(QUELHASpaceRepairRemote("Volume1"), -1);
    EXPECT_TRUE(SentTags().empty());

    node().ClearLog();
    node().WriteFile("/.platform/storage.json", "{broken");
    EXPECT_EQ(QUELHASpaceRepairRemote("/share/Volume1"), -1);
    EXPECT_TRUE(Has("ERROR", "Failed to Space enum"));
    node().WriteFile("/.platform/storage.json", kStorage);

    // Without an answer: a failed repair, the lock free again.
    node().ClearLog();
    EXPECT_EQ(QUELHASpaceRepairRemote("/share/Volume1"), -1);
    EXPECT_TRUE(Has("ERROR", "Failed to repair remote"));
    EXPECT_TRUE(LockIsFree());
}

// The volume with a healthy SSD cache on the SSD space md3 (the SSDs at 1-3 and 1-4).
void AddCache(Json::Value& state) {
    for (const char* location : {"1-3", "1-4"}) {
        Json::Value& disk = state["disks"][location];
        disk["dev"] = location[2] == '3' ? "/dev/sdc" : "/dev/sdd";
        disk["partitions"]["1"]["start"] = 1048576;
        disk["partitions"]["1"]["size"] = static_cast<Json::UInt64>(8589934592ULL);
        disk["partitions"]["3"]["start"] = static_cast<Json::UInt64>(10737418240ULL);
        disk["partitions"]["3"]["size"] = 1073741824;
    }
    Json::Value& raid = state["raids"]["/dev/md3"];
    raid["level"] = 2;
    raid["status"] = QUEL_RAID_STATUS_NORMAL;
    for (const char* member : {"/dev/sdc3", "/dev/sdd3"}) {
        Json::Value m(Json::objectValue);
        m["dev"] = member;
        m["status"] = 1;
        raid["members"].append(m);
    }
    state["spaces"]["/dev/md3"]["type"] = 8;
    state["spaces"]["/dev/md3"]["raids"].append("/dev/md3");
    state["spaces"][kVolume]["uuid"] = "5e4b3a2f";
    Json::Value cache(Json::objectValue);
    cache["ssd_space_path"] = "/dev/md3";
    cache["space_path"] = kVolume;
    cache["space_uuid"] = "5e4b3a2f";
    cache["reference_path"] = "/share/Volume1";
    cache["cache_mode"] = 2;
    cache["ssd_list"] = "1-3,1-4";
    cache["cache_dev"] = "/dev/mapper/cachedev_1";
    state["flashcaches"].append(cache);
}

// A passive that repaired the space by creating it anew gets its SSD cache created again, when
// this node's cache of the space is healthy.
TEST_F(SpaceOpTest, RepairRemoteRecreatesTheCacheOfASpaceThePassiveCreatedAnew) {
    // The cache device and the SSDs are told by their block device nodes (of the DRBD major,
    // which no driver of this host serves); only root can make them.
    node().MakeDir("/dev/mapper");
    unsigned minor = 97;
    for (const char* device : {"/dev/sdc", "/dev/sdd", "/dev/mapper/cachedev_1"}) {
        if (geteuid() != 0 ||
            mknod(node().Path(device).c_str(), S_IFBLK | 0600, makedev(147, minor++)) != 0) {
            GTEST_SKIP() << "the cache device and the SSDs need block device nodes (root)";
        }
    }
    struct Case {
        const char* what;
        const char* rebuilt;  // the space the passive reports it created anew, none for NULL
        bool healthy;         // this node's cache of the space
        bool created;
    };
    const Case cases[] = {
        {"created anew, healthy cache", kVolume, true, true},
        {"created anew, crashed cache", kVolume, false, false},
        {"another space created anew", "/dev/vg1/volume_2", true, false},
        {"a space path that merely begins with the space's", "/dev/vg1/volume_10", true, false},
        {"repaired in place", nullptr, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Json::CharReaderBuilder builder;
        std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
        Json::Value state;
        std::string errors;
        ASSERT_TRUE(reader->parse(kStorage, kStorage + strlen(kStorage), &state, &errors));
        AddCache(state);
        if (!c.healthy) {
            state["raids"]["/dev/md3"]["status"] = QUEL_RAID_STATUS_CRASHED;
        }
        node().WriteFile("/.platform/storage.json",
                         Json::writeString(Json::StreamWriterBuilder(), state));
        node().ClearLog();
        ResetPeerInbox();
        const std::string rebuilt = c.rebuilt != nullptr ? c.rebuilt : "";
        const pid_t child = OnPeerMessage("TYPE REQ", [&rebuilt] {
            if (!rebuilt.empty()) {
                HASpaceDcSetRepairByCreateSpace(rebuilt.c_str());
            }
            HADcStatusSet(HA_DC_TYPE_SPACE, 22u);
        });
        const pid_t cache =
            OnPeerMessage("FLASHREQ", [] { HADcStatusSet(HA_DC_TYPE_FLASHCACHE, 28u); });
        EXPECT_EQ(QUELHASpaceRepairRemote("/share/Volume1"), 0);
        Reap(child);
        Reap(cache);
        EXPECT_EQ(c.created,
                  Has("NOTICE",
                      std::string("Prepare to create flashcache continuously [") + kVolume + "]"));
        const std::string request = SentMessage("FLASHREQ");
        EXPECT_EQ(c.created, !request.empty());
        if (c.created) {
            // The passive gets this node's configuration of the space.
            EXPECT_NE(request.find(std::string("[") + kVolume + "]"), std::string::npos);
            EXPECT_NE(request.find("ssdDisks=1-3,1-4"), std::string::npos);
        }
        EXPECT_TRUE(LockIsFree());
    }
}

TEST_F(SpaceOpTest, RepairReportPublishesTheRaidInfoSet) {
    EXPECT_EQ(QUELHASpaceRepairRes(-1), 0);
    EXPECT_TRUE(Has("NOTICE", "Space repair res: -1"));
    EXPECT_TRUE(node().Exists("/tmp/ha/info_md.local"));
}

}  // namespace
