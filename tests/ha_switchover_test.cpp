// Manual switchover (unit "ha"): the request's flag and lock steps, the child that reports the
// switchover and moves the resources while it holds resource lock type 0 (also after the caller
// returned, and no longer once it is killed), the "SAVE_KEY" message byte for byte, and clearing
// a stale switchover flag.
#include <gtest/gtest.h>
#include <json/json.h>

#include <errno.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <quelha/ha_msg.h>
#include <quelha/ha_switchover.h>
#include <quelplatform/hacore.h>

#include "crm_support.h"
#include "eventdb_support.h"
#include "log_support.h"
#include "message_support.h"
#include "node_root.h"
#include "process_support.h"
#include "records_support.h"

namespace {

using quelha_test::Blanks;
using quelha_test::Put;
using quelha_test::Terminated;
using Lines = std::vector<std::string>;

const char kFlag[] = "/tmp/ha//ha.switchover.processing";
const char kCrm[] = "/var/packages/Pairvault/target/usr/bin/crm";
const char kHaConf[] = "/usr/quel/etc/packages/Pairvault/ha.conf";
const char kLeaving[] = "checking migrate resource...";
const char kStarting[] = "Checking resource migration...";
const char kRemoteFlag[] = "/tmp/ha/.ha.not.healthy.remote";
const char kUser[] = "admin";
const char kAddress[] = "10.0.0.2";
const char kKey[] = "c2VjcmV0LWtleQ==";
const Lines kChain = {"DUMMY_START",     "DRBD",     "FS", "IP", "CONF_SYNC", "SERV", "INFO_SET",
                      "CHECKPOINT_LAST", "DUMMY_END"};

// The package's crm as the migration runs it: on "resource migrate" it notes whether the
// switchover flag exists and whether lock type 0 is held, then its parent's pid; while
// ".platform/migrate.block" exists it waits for ".platform/migrate.go" before it ends (or for the
// node root to go, so that a migration whose child was killed never outlives its test).
const char kFakeCrm[] =
    "__p=\"$QUELHA_ROOT/.platform\"\n"
    "if [ \"$1\" = resource ] && [ \"$2\" = migrate ]; then\n"
    "    if [ -e \"$QUELHA_ROOT/tmp/ha/ha.switchover.processing\" ]; then\n"
    "        echo yes > \"$__p/migrate.flag\"\n"
    "    fi\n"
    "    if ! flock -n \"$__p/locks/resource.0\" true; then echo held > \"$__p/migrate.lock\"; fi\n"
    "    echo $PPID > \"$__p/migrate.pid.tmp\" && mv \"$__p/migrate.pid.tmp\" "
    "\"$__p/migrate.pid\"\n"
    "    if [ -e \"$__p/migrate.block\" ]; then\n"
    "        while [ ! -e \"$__p/migrate.go\" ] && [ -d \"$__p\" ]; do sleep 0.01; done\n"
    "    fi\n"
    "fi\n"
    "exit 0";

// The "SAVE_KEY" message as the peer must receive it, built from its layout: 80 blank-filled
// bytes, the code, " authkey" at 8, the text with its terminator at 16, the line feed that ends a
// message without attachment.
std::string SaveKeyMessage(const std::string& text) {
    std::string frame = Blanks(80);
    Put(frame, 0, "SAVE_KEY");
    Put(frame, 8, " authkey");
    Put(frame, 16, Terminated(text));
    return frame + "\n";
}

// The notification "NOTIFICA" with the text, zero bytes after it, and the line feed.
std::string NotifyMessage(const std::string& text) {
    std::string frame = quelha_test::Zeros(520);
    Put(frame, 0, "NOTIFICA");
    Put(frame, 8, text);
    return frame + "\n";
}

// The event log's messages without the "[host] " prefix, oldest first.
Lines Events(const quelha_test::NodeRoot& root) {
    return quelha_test::EventMessages(root);
}

class SwitchoverTest : public quelha_test::PeerSendTest {
  protected:
    void SetUp() override {
        PeerSendTest::SetUp();
        AddPeer();
        setenv("QUELHA_TIME_SCALE", "0.00002", 1);
        node().MakeDir("/tmp/ha");
        node().MakeDir("/var/lib/ha/sync");
        Json::Value state(Json::objectValue);
        state["ha_status"] = 1;
        state["active"] = true;
        state["running"] = true;
        Json::Value& local = state["nodes"]["local"];
        local["hostname"] = "node-a";
        local["status"] = 3;
        local["role"] = 1;
        Json::Value& remote = state["nodes"]["remote"];
        remote["hostname"] = "node-b";
        remote["status"] = 3;
        SetResources(state, "local", kChain);
        SetResources(state, "remote", {});
        node().SetNodeState(state);
        node().WriteFile(
            kHaConf, "local_server_name=node-a\nremote_server_name=node-b\nha_hostname=pair-x\n",
            0600);
        node().InstallFakeTool(kCrm, kFakeCrm);
        ASSERT_EQ(0, prctl(PR_SET_CHILD_SUBREAPER, 1));
    }

    static void SetResources(Json::Value& state, const std::string& who, const Lines& ids) {
        Json::Value list(Json::arrayValue);
        for (const std::string& id : ids) {
            list.append(id);
        }
        state["nodes"][who]["resources"] = list;
    }

    // The chain leaves this node at the first check and starts on the peer at the first check.
    std::vector<quelha_test::ScriptStep> MovingChain() {
        return {quelha_test::ResourcesAfter(kLeaving, 1, "local", {}),
                quelha_test::ResourcesAfter(kStarting, 1, "remote", kChain)};
    }

    // Waits for the next child that ends (the switchover child is re-parented to the test) and
    // gives its exit status, -1 when a signal ended it.
    static int WaitChild() {
        int status = 0;
        pid_t pid;
        do {
            pid = waitpid(-1, &status, 0);
        } while (pid < 0 && errno == EINTR);
        EXPECT_GT(pid, 0);
        return pid > 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    // Waits (up to a minute) for a node file the fake crm writes.
    bool WaitForFile(const std::string& path) {
        for (int i = 0; i < 60000; ++i) {
            if (node().Exists(path)) {
                return true;
            }
            usleep(1000);
        }
        return false;
    }

    // Whether lock type 0 can be taken now (taken and released again).
    static bool LockIsFree() {
        FILE* handle = nullptr;
        if (HAResourceLock(&handle, HA_LOCK_RESOURCE, 0) != 0) {
            return false;
        }
        HAResourceUnlock(&handle);
        return true;
    }

    // The unit "ha" lines, without line numbers.
    Lines HaLines() {
        Lines out;
        for (const std::string& raw : node().LogLines()) {
            const std::string line = quelha_test::WithoutLineNumber(raw);
            if (line.find("] ha: ") != std::string::npos) {
                out.push_back(line);
            }
        }
        return out;
    }
    bool Has(const std::string& line) {
        for (const std::string& raw : node().LogLines()) {
            if (quelha_test::WithoutLineNumber(raw) == line) {
                return true;
            }
        }
        return false;
    }
    bool LogMentions(const std::string& text) {
        for (const std::string& raw : node().LogLines()) {
            if (raw.find(text) != std::string::npos) {
                return true;
            }
        }
        return false;
    }
    size_t MigrateCalls() {
        size_t n = 0;
        for (const auto& call : node().Calls()) {
            if (call.size() == 4 && call[0] == kCrm && call[1] == "resource" &&
                call[2] == "migrate" && call[3] == "DUMMY_START") {
                ++n;
            }
        }
        return n;
    }
};

// The whole road with a key: the peer is told and gets the key, the child reports the switchover,
// moves the resources under the flag and the lock, and ends with both gone.
TEST_F(SwitchoverTest, SwitchesOverInAChildThatHoldsTheLockToItsEnd) {
    quelha_test::NodeStateScript script(node(), MovingChain());
    EXPECT_EQ(0, HASwitchOver(kUser, kAddress, kKey));
    EXPECT_EQ(0, WaitChild());
    EXPECT_TRUE(script.Done());

    EXPECT_TRUE(Has("[HA-WARN] ha: Start to switch over HA"));
    const Lines sent = SentMessages();
    ASSERT_EQ(2u, sent.size());
    EXPECT_BYTES(sent[0], NotifyMessage("Start to switch over HA"));
    EXPECT_BYTES(sent[1], SaveKeyMessage(std::string(" admin 10.0.0.2 ") + kKey));
    EXPECT_EQ(Lines{"Manual switchover started: [node-a] hands the services over to [node-b]."},
              Events(node()));
    EXPECT_EQ(1u, MigrateCalls());
    EXPECT_EQ("yes\n", node().ReadFile("/.platform/migrate.flag"));
    EXPECT_EQ("held\n", node().ReadFile("/.platform/migrate.lock"));
    EXPECT_FALSE(Has("[HA-ERROR] ha: Failed to switch over"));
    EXPECT_FALSE(node().Exists(kFlag));
    EXPECT_TRUE(LockIsFree());
    EXPECT_FALSE(LogMentions(kKey));
    // The active role moved in this node's view of the cluster manager.
    const Json::Value after = node().NodeState();
    EXPECT_EQ(0u, after["nodes"]["local"]["resources"].size());
    EXPECT_EQ(kChain.size(), after["nodes"]["remote"]["resources"].size());
}

// Without a key the child warns with user and address, sends no key and still migrates; a failed
// migration removes the flag and releases the lock as well.
TEST_F(SwitchoverTest, MissingKeyParametersWarnAndStillMigrate) {
    struct Case {
        const char* name;
        const char* user;
        const char* address;
        const char* key;
        const char* warning;
    };
    const Case cases[] = {
        {"null key", kUser, kAddress, nullptr,
         "[HA-WARN] ha: Bad parameters to send auth key for switchover, user: admin, address: "
         "10.0.0.2"},
        {"null user", nullptr, kAddress, kKey,
         "[HA-WARN] ha: Bad parameters to send auth key for switchover, user: (null), address: "
         "10.0.0.2"},
        {"null address", kUser, nullptr, kKey,
         "[HA-WARN] ha: Bad parameters to send auth key for switchover, user: admin, address: "
         "(null)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Json::Value state = node().NodeState();
        SetResources(state, "local", kChain);
        SetResources(state, "remote", {});
        node().SetNodeState(state);
        node().ClearLog();
        for (const std::string& name : Messages()) {
            peer().Remove("/.platform/inbox/" + name);
        }
        const size_t before = MigrateCalls();
        quelha_test::NodeStateScript script(node(), MovingChain());
        EXPECT_EQ(0, HASwitchOver(c.user, c.address, c.key));
        EXPECT_EQ(0, WaitChild());
        EXPECT_TRUE(Has(c.warning));
        EXPECT_EQ(Lines{"NOTIFICA"}, [this] {
            Lines tags;
            for (const std::string& m : SentMessages()) {
                tags.push_back(m.substr(0, 8));
            }
            return tags;
        }());
        EXPECT_EQ(before + 1, MigrateCalls());
        EXPECT_FALSE(node().Exists(kFlag));
        EXPECT_TRUE(LockIsFree());
        if (c.key != nullptr) {
            EXPECT_FALSE(LogMentions(kKey));
        }
    }
    // The migration fails: the flag goes and the lock is free all the same.
    node().InstallFakeTool(kCrm, "exit 1");
    node().ClearLog();
    EXPECT_EQ(0, HASwitchOver(kUser, kAddress, nullptr));
    EXPECT_EQ(0, WaitChild());
    EXPECT_TRUE(Has("[HA-ERROR] crm: Failed to migrate resource"));
    EXPECT_TRUE(Has("[HA-ERROR] ha: Failed to switch over"));
    EXPECT_FALSE(node().Exists(kFlag));
    EXPECT_TRUE(LockIsFree());
}

// The caller returns while the child migrates: the child holds the lock, and a second request
// cannot take it; once the child is killed the lock is free although the caller lives on.
TEST_F(SwitchoverTest, TheLockStaysWithTheChildAndEndsWithIt) {
    node().WriteFile("/.platform/migrate.block", "");
    EXPECT_EQ(0, HASwitchOver(kUser, kAddress, kKey));
    ASSERT_TRUE(WaitForFile("/.platform/migrate.pid"));
    EXPECT_TRUE(node().Exists(kFlag));
    EXPECT_FALSE(LockIsFree());

    // A second request meanwhile: the lock is the child's, nothing else happens.
    node().ClearLog();
    EXPECT_EQ(-1, HASwitchOver(kUser, kAddress, kKey));
    EXPECT_EQ(Lines{"[HA-ERROR] ha: Failed to lock for switch over"}, HaLines());
    EXPECT_EQ(1u, MigrateCalls());
    EXPECT_EQ(-1, HACleanSwitchOverState());
    EXPECT_TRUE(Has("[HA-ERROR] ha: Failed to lock for clean switch over state"));
    EXPECT_TRUE(node().Exists(kFlag));

    const pid_t child = std::stoi(node().ReadFile("/.platform/migrate.pid"));
    ASSERT_GT(child, 1);
    ASSERT_NE(child, getpid());
    ASSERT_EQ(0, kill(child, SIGKILL));
    int status = 0;
    pid_t ended;
    do {
        ended = waitpid(child, &status, 0);
    } while (ended < 0 && errno == EINTR);
    ASSERT_EQ(child, ended);
    EXPECT_TRUE(WIFSIGNALED(status));
    EXPECT_TRUE(LockIsFree());

    // The flag the killed child left behind blocks the next request until it is cleared.
    node().ClearLog();
    EXPECT_EQ(1, HASwitchOver(kUser, kAddress, kKey));
    EXPECT_EQ(Lines{"[HA-ERROR] ha: HA switchover is processing"}, HaLines());
    EXPECT_TRUE(LockIsFree());
    EXPECT_EQ(0, HACleanSwitchOverState());
    EXPECT_FALSE(node().Exists(kFlag));
    EXPECT_EQ(0, HACleanSwitchOverState());  // no flag: still 0

    node().WriteFile("/.platform/migrate.go", "");
    EXPECT_EQ(0, WaitChild());  // the orphaned crm
}

// The refusals before the fork: each leaves no child, no flag, no message to the peer and the
// lock free.
TEST_F(SwitchoverTest, RefusalsBeforeTheFork) {
    struct Case {
        const char* name;
        void (*prepare)(const quelha_test::NodeRoot&);
        int result;
        const char* line;
    };
    const Case cases[] = {
        {"a flag left behind", [](const quelha_test::NodeRoot& n) { n.WriteFile(kFlag, ""); }, 1,
         "[HA-ERROR] ha: HA switchover is processing"},
        {"an unhealthy pair",
         [](const quelha_test::NodeRoot& n) { n.SetNodeField("remote", "status", 1); }, 1,
         "[HA-ERROR] ha: switch over is not allowed right now"},
        {"a standalone server",
         [](const quelha_test::NodeRoot& n) { n.SetNodeField("ha_status", 4); }, 1,
         "[HA-ERROR] ha: switch over is not allowed right now"},
        // Between the two lock periods another request started migrating ...
        {"a flag that appears after the health gate",
         [](const quelha_test::NodeRoot& n) {
             n.WriteFile(kRemoteFlag, "");
             n.WriteFile("/.platform/node.script.json",
                         R"({"steps": [{"after": "remote healthy check passed", "count": 1,
                             "files": {"/tmp/ha//ha.switchover.processing": ""}}]})");
         },
         1, "[HA-ERROR] ha: HA switchover is processing"},
        // ... or this node became the passive one.
        {"a node that is no longer active after the health gate",
         [](const quelha_test::NodeRoot& n) {
             n.WriteFile(kRemoteFlag, "");
             n.WriteFile("/.platform/node.script.json",
                         R"({"steps": [{"after": "remote healthy check passed", "count": 1,
                             "state": {"active": false}}]})");
         },
         1, "[HA-ERROR] ha: Passive server can't initiate switching over"},
    };
    const Json::Value healthy = node().NodeState();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        node().SetNodeState(healthy);
        node().Remove(kFlag);
        node().Remove(kRemoteFlag);
        node().Remove("/tmp/ha/.ha.not.healthy.local");
        c.prepare(node());
        const bool flagBefore = node().Exists(kFlag);
        node().ClearLog();
        EXPECT_EQ(c.result, HASwitchOver(kUser, kAddress, kKey));
        EXPECT_TRUE(Has(c.line));
        EXPECT_FALSE(Has("[HA-WARN] ha: Start to switch over HA"));
        EXPECT_TRUE(Messages().empty());
        EXPECT_TRUE(LockIsFree());
        EXPECT_EQ(0u, MigrateCalls());
        if (!flagBefore && std::string(c.line).find("processing") == std::string::npos) {
            EXPECT_FALSE(node().Exists(kFlag));
        }
    }
    int status = 0;
    EXPECT_EQ(-1, waitpid(-1, &status, WNOHANG));  // no child was forked
}

// Lock type 0 held elsewhere: -1 with the lock's line, nothing else.
TEST_F(SwitchoverTest, ABusyLockFailsTheRequestAndTheClearing) {
    quelha_test::Holder holder(
        [] {
            FILE* h = nullptr;
            return HAResourceLock(&h, HA_LOCK_RESOURCE, 0) == 0;
        },
        [] {});
    ASSERT_TRUE(holder.held());
    node().WriteFile(kFlag, "");
    EXPECT_EQ(-1, HASwitchOver(kUser, kAddress, kKey));
    EXPECT_EQ(-1, HACleanSwitchOverState());
    EXPECT_EQ((Lines{"[HA-ERROR] ha: Failed to lock for switch over",
                     "[HA-ERROR] ha: Failed to lock for clean switch over state"}),
              HaLines());
    EXPECT_TRUE(node().Exists(kFlag));
    EXPECT_TRUE(Messages().empty());
}

// The child stops before the event when the key cannot be sent or a server name is missing.
TEST_F(SwitchoverTest, TheChildStopsBeforeTheEventOnAFailedKeyOrName) {
    struct Case {
        const char* name;
        void (*prepare)(quelha_test::NodeRoot&, quelha_test::NodeRoot&);
        Lines lines;
    };
    const Case cases[] = {
        {"the peer takes no message",
         [](quelha_test::NodeRoot& n, quelha_test::NodeRoot&) {
             n.WriteFile("/.platform/hacore.conf", "");
         },
         {"[HA-ERROR] ha: Failed to send ais msg",
          "[HA-ERROR] ha: Failed to send auth key for switchover"}},
        {"no local server name",
         [](quelha_test::NodeRoot& n, quelha_test::NodeRoot&) {
             n.WriteFile(kHaConf, "remote_server_name=node-b\n", 0600);
         },
         {"[HA-ERROR] ha: Failed to get local server name for Switch Over notifications"}},
        {"no passive server name",
         [](quelha_test::NodeRoot& n, quelha_test::NodeRoot&) {
             n.WriteFile(kHaConf, "local_server_name=node-a\n", 0600);
         },
         {"[HA-ERROR] ha: Failed to get passive server name for Switch Over notifications"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.prepare(node(), peer());
        node().ClearLog();
        EXPECT_EQ(0, HASwitchOver(kUser, kAddress, kKey));
        EXPECT_EQ(0, WaitChild());
        for (const std::string& line : c.lines) {
            EXPECT_TRUE(Has(line)) << line;
        }
        EXPECT_TRUE(Events(node()).empty());
        EXPECT_EQ(0u, MigrateCalls());
        EXPECT_FALSE(node().Exists(kFlag));
        EXPECT_TRUE(LockIsFree());
        node().WriteFile(kHaConf, "local_server_name=node-a\nremote_server_name=node-b\n", 0600);
        node().SetPeer(peer());
    }
}

// The key message alone: sent byte for byte; refused before anything is sent for a null
// argument or a text the peer could not take apart; a failed send reported. The key is never
// logged.
TEST_F(SwitchoverTest, SendAuthKeySendsTheCheckedMessageOnly) {
    EXPECT_EQ(0, HASendAuthKey(kUser, kAddress, kKey));
    EXPECT_BYTES(SingleMessage(), SaveKeyMessage(std::string(" admin 10.0.0.2 ") + kKey));
    EXPECT_TRUE(HaLines().empty());
    peer().Remove("/.platform/inbox/" + Messages()[0]);

    struct Case {
        const char* name;
        const char* user;
        const char* address;
        std::string key;
        const char* line;
    };
    const Case cases[] = {
        {"null user", nullptr, kAddress, kKey, "Failed to do send auth key, bad parameters"},
        {"null address", kUser, nullptr, kKey, "Failed to do send auth key, bad parameters"},
        {"too long for the message", kUser, kAddress, std::string(kKey) + std::string(40, 'k'),
         "Fail to prepare auth key"},
        {"a blank in the user name", "ad min", kAddress, kKey, "Fail to prepare auth key"},
        {"a line feed in the key", kUser, kAddress, std::string(kKey) + "\n",
         "Fail to prepare auth key"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        node().ClearLog();
        EXPECT_EQ(-1, HASendAuthKey(c.user, c.address, c.key.c_str()));
        EXPECT_EQ(Lines{std::string("[HA-ERROR] ha: ") + c.line}, HaLines());
        EXPECT_TRUE(Messages().empty());
        EXPECT_FALSE(LogMentions(kKey));
    }
    node().ClearLog();
    EXPECT_EQ(-1, HASendAuthKey(kUser, kAddress, nullptr));
    EXPECT_EQ(Lines{"[HA-ERROR] ha: Failed to do send auth key, bad parameters"}, HaLines());

    node().WriteFile("/.platform/hacore.conf", "");  // no peer to hand the message to
    node().ClearLog();
    EXPECT_EQ(-1, HASendAuthKey(kUser, kAddress, kKey));
    EXPECT_EQ(Lines{"[HA-ERROR] ha: Failed to send ais msg"}, HaLines());
    EXPECT_FALSE(LogMentions(kKey));
}

// The entry to the availability check gives the check's own result: 0 while another check holds
// lock type 15 (nothing recorded), -1 when the status record cannot be created (no child).
TEST_F(SwitchoverTest, CheckEnableSwitchOverGivesTheChecksResult) {
    const char kRecord[] = "/tmp/ha/.ha.status.record";
    {
        quelha_test::Holder holder(
            [] {
                FILE* h = nullptr;
                return HAResourceLock(&h, HA_LOCK_SWITCHOVER_CHECK, 0) == 0;
            },
            [] {});
        ASSERT_TRUE(holder.held());
        EXPECT_EQ(0, HACheckEnableSwitchOver());
        EXPECT_FALSE(node().Exists(kRecord));
    }
    node().Remove("/tmp/ha");
    EXPECT_EQ(-1, HACheckEnableSwitchOver());
    EXPECT_FALSE(node().Exists(kRecord));
    int status = 0;
    EXPECT_EQ(-1, waitpid(-1, &status, WNOHANG));  // no child was forked
}

}  // namespace
