// Unbinding: the local unbind (its events by reason, reboot flag and former role, the sweep of the
// cluster's folders, the refusal of a second one, the resource lock around the marker only), the
// removal of the peer and the deactivation child (the peer skipped without a passive, the reasons
// in safe mode).
#include <gtest/gtest.h>
#include <json/json.h>

#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <quelha/ha_unbind.h>
#include <quelplatform/hacore.h>
#include <quelplatform/quelenv.h>

#include "eventdb_support.h"
#include "lock_holder.h"
#include "log_support.h"
#include "message_support.h"
#include "node_root.h"
#include "rc_ha_support.h"
#include "records_support.h"

namespace {

using quelha_test::NodeRoot;

const char kHaConf[] = "/usr/quel/etc/packages/Pairvault/ha.conf";
const char kActiveMarker[] = "/tmp/.ha.role.active.when.unbinding.ha";
// Stands for a local unbind in progress. The unbind creates it and removes it at its end, and a
// test that plants it beforehand makes the unbind refuse to run.
const char kProcessing[] = "/var/lib/ha/ha.unbind.processing";
const char kDeactivating[] = "/var/lib/ha/.ha_deactivating";
const char kPowerLog[] = "/.platform/power.log";
const char kDeactivateHook[] = "/usr/quel/plugins/quelha/deactivate/10-record";

// The tests append the reason to this text. The deactivation text below stands alone, without a
// reason.
const char kEventUnbound[] = "Server [node-a] left cluster [pair-x]: ";
const char kEventDeactivated[] = "Cluster [pair-x] was deactivated; this server left the cluster.";

// Gives each test a bound pair's node and helpers that read what an unbind leaves behind: events,
// reboots, hook runs, progress steps and log lines. The tests for HADeactivate build on it.
class UnbindTest : public quelha_test::NodeRootTest {
  protected:
    void SetUp() override {
        NodeRootTest::SetUp();
        // Every wait of the unbind (the slow reboot, the lock) passes in a few milliseconds.
        setenv("QUELHA_TIME_SCALE", "0.0005", 1);
        quelha_test::InstallRcHa(node());
        // The hook has nothing to do but exist, be executable and succeed. Its runs and their
        // arguments are read from the plugin log by HookRoles.
        node().WriteFile(kDeactivateHook, "#!/bin/sh\nexit 0\n", 0755);
        MakeBoundNode(node(), "node-a", "node-b");
    }

    // A node of a bound pair: its state folders, its HA configuration and its node state.
    static void MakeBoundNode(const NodeRoot& root, const std::string& self,
                              const std::string& other) {
        // The unbind sweeps some of these folders away, so a test that unbinds more than once has
        // to call this method again before each run.
        for (const char* dir : {"/tmp/ha", "/var/run/ha", "/var/lib/ha/sync", "/etc"}) {
            root.MakeDir(dir);
        }
        root.WriteFile(kHaConf,
                       "local_server_name=" + self + "\nremote_server_name=" + other +
                           "\nha_hostname=pair-x\nhost0=" + self + "\nhost1=" + other + "\n",
                       0600);
        Json::Value state;
        state["ha_status"] = 1;
        state["running"] = true;
        state["nodes"]["local"]["hostname"] = self;
        state["nodes"]["remote"]["hostname"] = other;
        state["nodes"]["remote"]["status"] = 3;
        root.SetNodeState(state);
    }

    // The event log's messages without the "[host] " prefix, oldest first.
    static std::vector<std::string> Events(const NodeRoot& root) {
        return quelha_test::EventMessages(root);
    }

    // Each line of the power log is one request, so the number of lines is the number of reboots.
    // Nothing really restarts.
    static size_t Reboots(const NodeRoot& root) {
        return quelha_test::JsonLines(root, kPowerLog).size();
    }

    // The ROLE arguments the deactivation hook was run with.
    std::vector<std::string> HookRoles() {
        std::vector<std::string> roles;
        for (const Json::Value& run : quelha_test::JsonLines(node(), "/.platform/plugins.log")) {
            if (run["hook"].asString() == "quelha/deactivate") {
                // A run without arguments adds an empty string and is not skipped, so a comparison
                // with the expected roles still notices that the hook ran.
                roles.push_back(run["args"].isArray() && run["args"].size() > 0
                                    ? run["args"][0].asString()
                                    : std::string());
            }
        }
        return roles;
    }

    std::vector<std::string> Progress(const NodeRoot& root) {
        // A missing progress log means that no step was reported and gives an empty list.
        if (!root.Exists("/.platform/progress.log")) {
            return {};
        }
        return quelha_test::TextLines(root.ReadFile("/.platform/progress.log"));
    }

    // Counts the messages of the component "ha" at this level alone. The tests compare the count
    // with an exact number, so a message logged twice fails them too.
    int Warnings(const std::string& text) {
        return quelha_test::CountLogMessages(node(), "WARN", "ha", text);
    }
    int Errors(const std::string& text) {
        return quelha_test::CountLogMessages(node(), "ERROR", "ha", text);
    }

    // Waits (real time, at most 20 s) until the node has recorded the reboots.
    static bool WaitForReboots(const NodeRoot& root, size_t count) {
        // 4000 rounds of 5000 microseconds make up the 20 seconds. Polling is needed because the
        // deactivation goes on in a child process after HADeactivate has returned.
        for (int i = 0; i < 4000; ++i) {
            if (root.Exists(kPowerLog) && Reboots(root) >= count) {
                return true;
            }
            usleep(5000);
        }
        return false;
    }
};

// ---- HAUnbindLocal ---------------------------------------------------------------------------

TEST_F(UnbindTest, EventsByReasonRebootFlagAndFormerRole) {
    // `events` is the complete expected event log of the case; an empty list means that the unbind
    // must not raise an event.
    struct Case {
        int reboot;
        const char* reason;
        bool wasActive;
        std::vector<std::string> events;
    };
    // A std::string, because two C strings cannot be joined with +.
    const std::string unbound = kEventUnbound;
    // A failed binding is reported for both roles. The deactivation event needs a reboot and a
    // former active: with reboot 1 the active gets it and the passive does not, and with reboot 0
    // the active gets none either. Without a reason there is no event at all.
    const std::vector<Case> cases = {
        {0, HA_UNBIND_REASON_BINDING_FAILED, false, {unbound + HA_UNBIND_REASON_BINDING_FAILED}},
        {0, HA_UNBIND_REASON_BINDING_FAILED, true, {unbound + HA_UNBIND_REASON_BINDING_FAILED}},
        {1, HA_UNBIND_REASON_DEACTIVATED, true, {kEventDeactivated}},
        {1, HA_UNBIND_REASON_DEACTIVATED, false, {}},
        {0, HA_UNBIND_REASON_DEACTIVATED, true, {}},
        {1, HA_UNBIND_REASON_REMOVED, false, {unbound + HA_UNBIND_REASON_REMOVED}},
        {1, HA_UNBIND_REASON_SPLIT_BRAIN, true, {unbound + HA_UNBIND_REASON_SPLIT_BRAIN}},
        {1, nullptr, true, {}},
        {0, nullptr, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("reboot ") + std::to_string(c.reboot) + ", reason " +
                     (c.reason != nullptr ? c.reason : "none") +
                     (c.wasActive ? ", former active" : ", former passive"));
        // Restores the folders, the configuration and the node state that the unbind of the
        // previous case has changed or removed.
        MakeBoundNode(node(), "node-a", "node-b");
        // The logs are emptied so that the counts belong to one case. Otherwise the fourth case,
        // which reboots like the third, would find two reboots where one is expected.
        node().Remove(quelha_test::kLogDbPath);
        node().Remove(kPowerLog);
        node().Remove("/.platform/plugins.log");
        node().Remove("/.platform/services.log");
        // A passive case can rely on the marker being absent, because the unbind before it has
        // removed it; the end of the loop checks that.
        if (c.wasActive) {
            node().WriteFile(kActiveMarker, "");
        }

        EXPECT_EQ(1, HAUnbindLocal(c.reboot, c.reason));

        EXPECT_EQ(c.events, Events(node()));
        EXPECT_EQ(c.reboot != 0 ? 1u : 0u, Reboots(node()));
        if (c.reboot != 0) {
            const Json::Value request = quelha_test::JsonLines(node(), kPowerLog)[0];
            EXPECT_EQ(1, request["reboot"].asInt());
            EXPECT_EQ(0, request["flags"].asInt());
        }
        // The hardware event daemon's volume handling is paused only for a reboot.
        std::vector<Json::Value> pauses;
        if (node().Exists("/.platform/services.log")) {
            // The service log may hold other calls as well, so the pauses are picked out before
            // they are counted.
            for (const Json::Value& line :
                 quelha_test::JsonLines(node(), "/.platform/services.log")) {
                if (line["call"].asString() == "pause") {
                    pauses.push_back(line);
                }
            }
        }
        ASSERT_EQ(c.reboot != 0 ? 1u : 0u, pauses.size());
        if (!pauses.empty()) {
            EXPECT_EQ("kelmd", pauses[0]["service"].asString());
            EXPECT_EQ("volume_unmounted", pauses[0]["reason"].asString());
        }
        // The hook runs once in every case, also where there is neither an event nor a reboot, and
        // its role comes from the marker and not from the reason.
        EXPECT_EQ(std::vector<std::string>{c.wasActive ? "ROLE=Active" : "ROLE=Passive"},
                  HookRoles());
        // Were this marker left behind, the next case would be refused as a second unbind.
        EXPECT_FALSE(node().Exists(kProcessing));
        EXPECT_FALSE(node().Exists(kActiveMarker));
    }
}

TEST_F(UnbindTest, LocalUnbindStopsTheStackAndLeavesAStandaloneServer) {
    // Planted as the trace of a running deactivation. The local unbind has to clear it even when
    // it was not started by HADeactivate.
    node().WriteFile(kDeactivating, "");
    EXPECT_EQ(1, HAUnbindLocal(0, HA_UNBIND_REASON_BINDING_FAILED));

    EXPECT_EQ(1, Warnings("HAUnbindLocal"));
    EXPECT_EQ(1, quelha_test::CountLogMessages(node(), "NOTICE", "ha", "stop ha service"));
    const Json::Value state = node().NodeState();
    EXPECT_TRUE(state["nodes"]["local"]["standby"].asBool());
    bool stopped = false;
    // Looks through all calls for an exact match, tool and argument, because the unbind runs other
    // tools too and their order is not the point here.
    for (const std::vector<std::string>& call : node().Calls()) {
        stopped = stopped || call == std::vector<std::string>{quelha_test::kRcHa, "stop"};
    }
    EXPECT_TRUE(stopped);
    // The node no longer starts the cluster: "runha" of the system settings.
    EXPECT_NE(std::string::npos, node().ReadFile("/etc/quelinfo.conf").find("runha=no"));
    EXPECT_FALSE(node().Exists(kDeactivating));
    EXPECT_FALSE(node().Exists(kProcessing));
    EXPECT_EQ(0u, Reboots(node()));
}

// Fills each folder with names to keep and names to remove, unbinds without a reason or a reboot,
// and compares what is left.
TEST_F(UnbindTest, SweepKeepsOnlyWhatAStandaloneServerNeeds) {
    struct Folder {
        const char* dir;
        std::vector<std::string> kept;
        std::vector<std::string> removed;
    };
    // The names probe how the sweep matches. In the state folders a kept name also protects longer
    // ones: sync_old stays, but x_sync goes. In /tmp it is the other way round: names that begin
    // with "ha" or ".ha" go, so hax is removed, while xha, hb and the capitalised Ha stay.
    const std::vector<Folder> folders = {
        {"/var/lib/ha",
         {"ha.unbind.processing.old", "remote_logs", "remote_logs.1", "shares.key",
          "shares.key.bak", "sync", "sync_old"},
         {".ha_deactivating", ".hidden", "disk_info", "ha.hostname.original", "ip.remote",
          "space_info", "user_action_impact.conf", "x_sync"}},
        {"/var/lib/ha/sync",
         {"quelha.db", "quelha.db.bak"},
         {"first_time_synced", "hotspare_info", "old_quelha.db", "space_info.active"}},
        {"/tmp",
         {"Ha", "hb", "other", "xha"},
         {".ha.role.active.when.unbinding.ha", ".ha_x", "ha", "ha_folder", "hax"}},
    };
    for (const Folder& folder : folders) {
        for (const std::string& name : folder.kept) {
            // These two names have to be folders, which they become by getting a file inside.
            // quelha.db is passed over because the log database is set up by the CreateLogTable
            // call below and not as plain text.
            if (name == "sync" || name == "remote_logs") {
                node().WriteFile(std::string(folder.dir) + "/" + name + "/inside", "1");
            } else if (name != "quelha.db") {
                node().WriteFile(std::string(folder.dir) + "/" + name, "1");
            }
        }
        for (const std::string& name : folder.removed) {
            // A file two levels down makes sure that a folder is removed with everything in it.
            if (name == "ha" || name == "ha_folder") {
                node().WriteFile(std::string(folder.dir) + "/" + name + "/deeper/file", "1");
            } else {
                node().WriteFile(std::string(folder.dir) + "/" + name, "1");
            }
        }
    }
    quelha_test::CreateLogTable(node());
    // This folder has no list of kept names. It has to disappear as a whole, including the saved
    // peer name and the subfolder.
    node().WriteFile("/var/run/ha/legacy_remote_uname", "node-b");
    node().WriteFile("/var/run/ha/sub/file", "1");

    EXPECT_EQ(1, HAUnbindLocal(0, nullptr));

    for (const Folder& folder : folders) {
        SCOPED_TRACE(folder.dir);
        std::vector<std::string> entries = node().Entries(folder.dir);
        for (const std::string& name : folder.kept) {
            EXPECT_TRUE(node().Exists(std::string(folder.dir) + "/" + name)) << name;
        }
        for (const std::string& name : folder.removed) {
            EXPECT_FALSE(node().Exists(std::string(folder.dir) + "/" + name)) << name;
        }
        // In the state folders the remaining entries must equal the kept list, in the same order,
        // so those lists have to stay sorted. This also catches files the unbind itself leaves
        // behind. In /tmp the listed names are checked one by one, and other entries do no harm.
        if (std::string(folder.dir) != "/tmp") {
            EXPECT_EQ(folder.kept, entries);
        }
    }
    // Inside a kept folder nothing is touched.
    EXPECT_TRUE(node().Exists("/var/lib/ha/sync/inside") == false);
    EXPECT_TRUE(node().Exists("/var/lib/ha/remote_logs/inside"));
    EXPECT_FALSE(node().Exists("/var/run/ha"));
}

// A regular file takes the place of the sync folder, so that folder cannot be listed. The unbind
// still returns 1, leaves the file alone and sweeps the other folders.
TEST_F(UnbindTest, SweepGoesOnPastAFolderThatIsNoFolder) {
    node().Remove("/var/lib/ha/sync");
    node().WriteFile("/var/lib/ha/sync", "not a folder");
    node().WriteFile("/tmp/ha/flag", "1");
    node().WriteFile("/var/run/ha/x", "1");

    EXPECT_EQ(1, HAUnbindLocal(0, nullptr));

    EXPECT_EQ("not a folder", node().ReadFile("/var/lib/ha/sync"));
    EXPECT_FALSE(node().Exists("/tmp/ha"));
    EXPECT_FALSE(node().Exists("/var/run/ha"));
}

// The planted marker plays the part of a first unbind that is still at work. The second call has
// to return 0 before it changes anything, in spite of a reason and a reboot flag that would
// otherwise give an event and a reboot.
TEST_F(UnbindTest, SecondLocalUnbindIsRefusedWhileOneRuns) {
    node().WriteFile(kProcessing, "");
    node().WriteFile("/tmp/ha/flag", "1");

    EXPECT_EQ(0, HAUnbindLocal(1, HA_UNBIND_REASON_BINDING_FAILED));

    EXPECT_EQ(1, Errors("HAUnbindLocal is processing"));
    EXPECT_EQ(0, Warnings("HAUnbindLocal"));
    // The marker belongs to the first unbind, so the refused call must not remove it. Doing so
    // would let a third call in while the first still runs.
    EXPECT_TRUE(node().Exists(kProcessing));
    EXPECT_TRUE(node().Exists("/tmp/ha/flag"));
    EXPECT_TRUE(node().Calls().empty());
    EXPECT_TRUE(Events(node()).empty());
    EXPECT_EQ(0u, Reboots(node()));
    EXPECT_TRUE(HookRoles().empty());
    // The lock was given back.
    quelha_test::LockHolder holder;
    EXPECT_TRUE(holder.held());
}

// The lock is held for the whole test, so the unbind runs out of its waiting time, which the
// fixture's time scale keeps short. It gives up without creating the marker and without running a
// tool.
TEST_F(UnbindTest, LocalUnbindIsRefusedWithoutTheResourceLock) {
    quelha_test::LockHolder holder;
    ASSERT_TRUE(holder.held());

    EXPECT_EQ(0, HAUnbindLocal(0, HA_UNBIND_REASON_BINDING_FAILED));

    EXPECT_EQ(1, Errors("Failed to lock for unbind local"));
    EXPECT_FALSE(node().Exists(kProcessing));
    EXPECT_TRUE(node().Calls().empty());
}

TEST_F(UnbindTest, ResourceLockIsHeldOnlyAroundTheMarker) {
    // The same file is named in two ways: the host path here, for the test's own probe, and
    // through QUELHA_ROOT in the fake control script.
    const std::string lockFile = node().Path("/.platform/locks/resource.0");
    // The control script looks at the lock while the cluster stack is stopped.
    node().InstallFakeTool(quelha_test::kRcHa,
                           "flock -n \"$QUELHA_ROOT/.platform/locks/resource.0\" true\n"
                           "echo $? > \"$QUELHA_ROOT/.platform/lock-free-during-$1\"\n"
                           "exit 0");
    {
        // The probe tells a held lock from a free one.
        quelha_test::LockHolder holder;
        // The holder lives in a block of its own, so the lock is free again before the unbind
        // starts. If it were still held, the unbind would be refused as in the test above.
        ASSERT_TRUE(holder.held());
        EXPECT_NE(0, system(("flock -n '" + lockFile + "' true").c_str()));
    }

    EXPECT_EQ(1, HAUnbindLocal(0, HA_UNBIND_REASON_BINDING_FAILED));

    // flock with -n gives 0 when it gets the lock at once, so this 0 shows that the lock was free
    // while the stack was being stopped. "stop" in the file's name is the argument the script was
    // called with.
    EXPECT_EQ("0\n", node().ReadFile("/.platform/lock-free-during-stop"));
}

TEST_F(UnbindTest, NamesThatCannotBeReadLeaveTheEventTextsEmpty) {
    // Leaves out the server names and the cluster's name. Both lookups fail with an error line of
    // their own, but the unbind goes on and still raises its event, with nothing between the
    // brackets.
    node().WriteFile(kHaConf, "host0=node-a\n", 0600);

    EXPECT_EQ(1, HAUnbindLocal(0, HA_UNBIND_REASON_BINDING_FAILED));

    EXPECT_EQ(1, Errors("Failed to get local host name for unbind local warning"));
    EXPECT_EQ(1, Errors("Failed to get HA host name for unbind local warning"));
    EXPECT_EQ(std::vector<std::string>{std::string("Server [] left cluster []: ") +
                                       HA_UNBIND_REASON_BINDING_FAILED},
              Events(node()));
}

// Checks the three signs by which HAErrorHandle can be told to be the local unbind: the same
// event, the same reboot and the same refusal, with 0, while the marker exists.
TEST_F(UnbindTest, ErrorHandleIsTheLocalUnbind) {
    node().WriteFile(kActiveMarker, "");
    EXPECT_EQ(1, HAErrorHandle(1, HA_UNBIND_REASON_DEACTIVATED));
    EXPECT_EQ(std::vector<std::string>{kEventDeactivated}, Events(node()));
    EXPECT_EQ(1u, Reboots(node()));

    node().WriteFile(kProcessing, "");
    EXPECT_EQ(0, HAErrorHandle(1, HA_UNBIND_REASON_DEACTIVATED));
}

// ---- HASaveLegacyRemoteUname and HAUnbindRemote ----------------------------------------------

TEST_F(UnbindTest, LegacyRemoteNameIsWrittenWithoutLineEnd) {
    // The old content has 24 characters and the new name 6, so a write that did not first empty
    // the file would leave the rest of the old text behind.
    node().WriteFile("/var/run/ha/legacy_remote_uname", "an older and longer name");
    EXPECT_EQ(1, HASaveLegacyRemoteUname());
    EXPECT_EQ("node-b", node().ReadFile("/var/run/ha/legacy_remote_uname"));
}

// Two failures, each with its own message: no folder to create the file in, and no peer name to
// write. The folder is still missing in the second part, yet the message expected there is the one
// about the name.
TEST_F(UnbindTest, LegacyRemoteNameFailures) {
    node().Remove("/var/run/ha");
    EXPECT_EQ(0, HASaveLegacyRemoteUname());
    EXPECT_EQ(1, Errors("Failed to open file"));

    node().WriteFile(kHaConf, "local_server_name=node-a\n", 0600);
    EXPECT_EQ(0, HASaveLegacyRemoteUname());
    EXPECT_EQ(1, Errors("Failed to get passive server name"));
}

TEST_F(UnbindTest, LegacyRemoteNameThatCannotBeWrittenIsAFailure) {
    // A full disk: the name opens but does not go in.
    ASSERT_EQ(0, symlink("/dev/full", node().Path("/var/run/ha/legacy_remote_uname").c_str()));
    // With buffered output such a short text may fail only when it is flushed, so success has to
    // be judged after the flush or close and not after the write call.
    EXPECT_EQ(0, HASaveLegacyRemoteUname());
    EXPECT_EQ(1,
              quelha_test::CountLines(node(), "Failed to write /var/run/ha/legacy_remote_uname"));
}

TEST_F(UnbindTest, UnbindRemoteRemovesThePeerWithItsReason) {
    NodeRoot& b = AddPeer();
    // The inbox folder is where the peer's messages arrive; InboxMessages lists them from there.
    b.MakeDir("/.platform/inbox");
    node().WriteFile("/var/lib/ha/ip.remote", "127.0.0.2");

    EXPECT_EQ(1, HAUnbindRemote(HA_UNBIND_REASON_REMOVED));

    EXPECT_EQ("node-b", node().ReadFile("/var/run/ha/legacy_remote_uname"));
    const Json::Value remote = node().NodeState()["nodes"]["remote"];
    EXPECT_TRUE(remote["removed"].asBool());
    EXPECT_EQ(HA_UNBIND_REASON_REMOVED, remote["removal_reason"].asString());
    const std::string conf = node().ReadFile(kHaConf);
    EXPECT_EQ(std::string::npos, conf.find("remote_server_name"));
    // Stricter than the check before it: the peer's name also stood in the host1 line, so that
    // entry has to be gone as well.
    EXPECT_EQ(std::string::npos, conf.find("node-b"));
    EXPECT_NE(std::string::npos, conf.find("local_server_name=node-a"));
    EXPECT_FALSE(node().Exists("/var/lib/ha/ip.remote"));

    // The peer's removal notice: the tag, the reason and zeros up to 264 bytes.
    const std::vector<std::string> messages = b.InboxMessages();
    ASSERT_EQ(1u, messages.size());
    // Starts from zeros in the notice's full size and puts the two texts in at fixed offsets: the
    // 8-byte tag at 0 and the reason from 8 on. Bytes that are not cleared after the reason would
    // show up in the comparison.
    std::string expected = quelha_test::Zeros(HA_CRM_REMOVAL_NOTICE_SIZE);
    quelha_test::Put(expected, 0, "RMREMOTE");
    quelha_test::Put(expected, 8, HA_UNBIND_REASON_REMOVED);
    // The inbox file ends with a line end after the notice, hence the one extra byte.
    EXPECT_BYTES(b.ReadFile("/.platform/inbox/" + messages[0]), expected + "\n");
    EXPECT_TRUE(quelha_test::LogMessages(node(), "ERROR", "ha").empty());
}

TEST_F(UnbindTest, UnbindRemoteLogsEachFailureAndGoesOn) {
    // No peer to tell, no HA configuration, and an address file that cannot be removed.
    node().Remove(kHaConf);
    // Writing a file below this path makes ip.remote a folder, which a plain file removal cannot
    // delete.
    node().WriteFile("/var/lib/ha/ip.remote/inside", "1");

    // Returns 1 although several steps fail: the result does not tell whether the peer was reached
    // or its settings removed, and the log lines are the trace of that.
    EXPECT_EQ(1, HAUnbindRemote(HA_UNBIND_REASON_SPLIT_BRAIN));

    EXPECT_EQ(1, Errors("Failed to get passive server name"));
    EXPECT_EQ(1, Warnings("Failed to save remote hostname for record"));
    EXPECT_EQ(1, Errors("Failed to crm remove remote"));
    EXPECT_EQ(1, Errors("Failed to clean conf remote"));
    EXPECT_EQ(1, Errors("Failed to remove file: /var/lib/ha//ip.remote"));
    // The removal is recorded even though the notice could not go.
    EXPECT_EQ(HA_UNBIND_REASON_SPLIT_BRAIN,
              node().NodeState()["nodes"]["remote"]["removal_reason"].asString());
}

// The address file is not created here. Its absence must not be logged as an error, unlike a file
// that exists but cannot be removed.
TEST_F(UnbindTest, UnbindRemoteWithoutAddressFileIsNoFailure) {
    NodeRoot& b = AddPeer();
    b.MakeDir("/.platform/inbox");
    EXPECT_EQ(1, HAUnbindRemote(HA_UNBIND_REASON_REMOVED));
    EXPECT_TRUE(quelha_test::LogMessages(node(), "ERROR", "ha").empty());
}

// ---- HADeactivate ------------------------------------------------------------------------------

class DeactivateTest : public UnbindTest {
  protected:
    void SetUp() override {
        UnbindTest::SetUp();
        // Points to the peer that AddPeer returned; the test class does not delete it.
        b_ = &AddPeer();
        b_->MakeDir("/.platform/inbox");
        // The child ends at its first reboot, as the node would.
        node().WriteFile("/.platform/power.json", R"({"reboot_ends_processes": true})");
    }

    // The tags of the messages the peer was sent, in order.
    std::vector<std::string> PeerTags() {
        std::vector<std::string> tags;
        for (const std::string& name : b_->InboxMessages()) {
            // The first 8 bytes of a message are its tag, which tells what kind it is whatever
            // follows.
            tags.push_back(b_->ReadFile("/.platform/inbox/" + name).substr(0, 8));
        }
        return tags;
    }

    std::string RemovalReason() {
        for (const std::string& name : b_->InboxMessages()) {
            const std::string message = b_->ReadFile("/.platform/inbox/" + name);
            if (message.compare(0, 8, "RMREMOTE") == 0) {
                // The reason runs from byte 8 to the first zero byte, so the padding is cut off.
                // With a reason of 7 characters the zero is found at 15, and 15 - 8 gives the
                // length.
                return message.substr(8, message.find('\0', 8) - 8);
            }
        }
        // Returned when the peer got no removal notice, so a test fails with a readable word and
        // not with an empty text.
        return "none";
    }

    NodeRoot* b_ = nullptr;
};

// The full path with a passive present: the peer is told and removed first, then this node unbinds
// itself as a former active and reboots.
TEST_F(DeactivateTest, UnbindsThePeerThenThisNode) {
    node().WriteFile("/var/lib/ha/ip.remote", "127.0.0.2");
    ASSERT_EQ(1, HADeactivate());
    // The checks below read what the child has done, so they have to wait for its reboot. Asserted
    // because without the reboot they would look at half-finished work.
    ASSERT_TRUE(WaitForReboots(node(), 1));

    EXPECT_EQ((std::vector<std::string>{"unbinding 1", "unbinding 2", "unbinding 3"}),
              Progress(node()));
    // The order matters: the peer gets the notification before the notice that removes it.
    EXPECT_EQ((std::vector<std::string>{"NOTIFICA", "RMREMOTE"}), PeerTags());
    EXPECT_EQ(HA_UNBIND_REASON_REMOVED, RemovalReason());
    EXPECT_EQ(1, Warnings("HADeactivate"));
    const Json::Value state = node().NodeState();
    EXPECT_TRUE(state["nodes"]["local"]["standby"].asBool());
    EXPECT_EQ(Json::Value(6), state["nodes"]["remote"]["constraints"][0]);
    // The former active raised event 9 and left the cluster's working files behind it.
    EXPECT_EQ(std::vector<std::string>{kEventDeactivated}, Events(node()));
    EXPECT_EQ((std::vector<std::string>{"ROLE=Active"}), HookRoles());
    EXPECT_FALSE(node().Exists(kActiveMarker));
    EXPECT_FALSE(node().Exists("/tmp/ha/ha_keep_ha_ip"));
    EXPECT_FALSE(node().Exists(kDeactivating));
    EXPECT_FALSE(node().Exists(kProcessing));
    EXPECT_EQ(1u, Reboots(node()));
}

// With this cluster status there is no passive to unbind. Step 2 is missing from the progress and
// no removal notice is sent, but the local unbind runs in full and raises its usual event.
TEST_F(DeactivateTest, WithoutAPassiveThePeerIsSkipped) {
    node().SetNodeField("ha_status", 5);
    ASSERT_EQ(1, HADeactivate());
    ASSERT_TRUE(WaitForReboots(node(), 1));

    EXPECT_EQ((std::vector<std::string>{"unbinding 1", "unbinding 3"}), Progress(node()));
    EXPECT_EQ(std::vector<std::string>{"NOTIFICA"}, PeerTags());
    // Asks whether the field exists at all, so a field written as false would be noticed too.
    EXPECT_FALSE(node().NodeState()["nodes"]["remote"].isMember("removed"));
    EXPECT_EQ(std::vector<std::string>{kEventDeactivated}, Events(node()));
}

TEST_F(DeactivateTest, SafeModeGivesSplitBrainOnBothNodes) {
    // Safe mode replaces the reasons of both unbinds. The peer gets split brain in place of
    // removed, and this node raises the event with the reason in place of the deactivation text.
    node().SetNodeField("safemode", true);
    ASSERT_EQ(1, HADeactivate());
    ASSERT_TRUE(WaitForReboots(node(), 1));

    EXPECT_EQ(HA_UNBIND_REASON_SPLIT_BRAIN, RemovalReason());
    EXPECT_EQ(std::vector<std::string>{std::string(kEventUnbound) + HA_UNBIND_REASON_SPLIT_BRAIN},
              Events(node()));
}

TEST_F(DeactivateTest, AFailingLocalUnbindIsTriedThreeTimesThenTheNodeReboots) {
    // Without the end of the processes on a reboot, and with a local unbind that keeps being
    // refused, the child tries three times and then reboots the node itself.
    node().Remove("/.platform/power.json");
    // The planted marker makes every local unbind of the child end in a refusal, since no other
    // unbind is there to remove it.
    node().WriteFile(kProcessing, "");
    ASSERT_EQ(1, HADeactivate());
    ASSERT_TRUE(WaitForReboots(node(), 1));
    // The reboot request may be recorded before the child has written its last error line, so the
    // test waits for that line too, again for at most 20 seconds.
    for (int i = 0; i < 4000 && Errors("Failed to unbind local") == 0; ++i) {
        usleep(5000);
    }

    EXPECT_EQ(3, Errors("HAUnbindLocal is processing"));
    EXPECT_EQ(1, Errors("Failed to unbind local"));
    EXPECT_TRUE(node().Exists(kProcessing));
    // The refused attempts do not reboot although they were asked to; the one reboot comes from
    // the child after its third try.
    EXPECT_EQ(1u, Reboots(node()));
}

}  // namespace
