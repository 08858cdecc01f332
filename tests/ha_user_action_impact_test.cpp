// The user-action impact store (unit "ha_user_action_impact"): the file after each operation, the
// lock, and the sync to the peer with a stand-in rsync for the exact command line.
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <quelha/ha_user_action_impact.h>
#include <quelplatform/hacore.h>
#include <quelplatform/quelenv.h>

#include "lock_holder.h"
#include "log_support.h"
#include "node_root.h"
#include "records_support.h"

namespace {

using quelha_test::CountLines;
using quelha_test::LogIs;
using UAI = QUEL::HA::Lib::UserActionImpact;

// Unmapped path, as the store's log messages and the remote end of the transfer name it. The
// node() helpers take it in this form, and node().Path() gives the mapped one.
const char* const kConf = "/var/lib/ha/user_action_impact.conf";
// Matters only as an argument of the expected rsync command; the tests here do not write the file.
const char* const kPasswordFile = "/usr/quel/etc/packages/Pairvault/confsync/rsync.pw";
const char* const kHaConf = "/usr/quel/etc/packages/Pairvault/ha.conf";

// Sets up a pair in which node-a is this node and node-b the peer. The peer starts with status 1,
// for which the store skips the transfer, so a test that expects a sync has to call SetPeerStatus
// first.
class ImpactTest : public quelha_test::NodeRootTest {
  protected:
    void SetUp() override {
        NodeRootTest::SetUp();
        Json::Value state(Json::objectValue);
        state["nodes"]["local"]["hostname"] = "node-a";
        state["nodes"]["local"]["status"] = 3;
        state["nodes"]["remote"]["hostname"] = "node-b";
        state["nodes"]["remote"]["status"] = 1;
        node().SetNodeState(state);
        // The value of remote_drbd_ip is the host part of the address in ExpectedSync, so the two
        // have to be changed together.
        node().WriteFile(kHaConf, "remote_drbd_ip=10.0.0.2\n", 0600);
        // Every transfer is recorded and succeeds unless a test says otherwise.
        node().InstallFakeTool("/usr/bin/rsync");
    }

    // Takes effect on the next store call, because the store looks at the peer's status again for
    // each sync.
    void SetPeerStatus(int status) { node().SetNodeField("remote", "status", status); }

    // Gives the raw text rather than parsed JSON, so that comparisons also cover the compact form
    // and the closing newline a save writes.
    std::string Conf() { return node().ReadFile(kConf); }

    // The one transfer the store makes, as the stand-in rsync saw it.
    std::vector<std::string> ExpectedSync() {
        // The source and the password file are mapped into the test node, but the destination
        // keeps the plain path because it is resolved on the peer. After the double colon comes
        // the rsync module name, then the absolute path, hence the two slashes.
        return {"/usr/bin/rsync",
                "--port=874",
                "-acs",
                "--password-file=" + node().Path(kPasswordFile),
                node().Path(kConf),
                "root@10.0.0.2::quelha_root//var/lib/ha/user_action_impact.conf"};
    }
};

TEST_F(ImpactTest, AddWritesTheEntryAndSkipsTheSyncWhileThePeerIsOffline) {
    EXPECT_TRUE(UAI::addImpact(UAI::HOST_POWEROFF, "node-b", UAI::SHUTDOWN_PASSIVE));
    EXPECT_EQ(Conf(), "{\"host_poweroff\":{\"node-b\":{\"action\":\"shutdown_passive\"}}}\n");
    EXPECT_TRUE(
        LogIs(node(), {"[HA-NOTICE] ha_user_action_impact: Add user action impact, action "
                       "= [shutdown_passive], impact = [host_poweroff], target = [node-b]",
                       "[HA-NOTICE] ha_user_action_impact: Skip sync impact conf to remote, "
                       "remote status = [1]"}));
    EXPECT_TRUE(node().Calls().empty());

    // A second target joins the same impact; another impact gets its own object.
    EXPECT_TRUE(UAI::addImpact(UAI::HOST_POWEROFF, "node-a", UAI::REBOOT_ACTIVE));
    EXPECT_TRUE(UAI::addImpact(UAI::IMPACT_UNKNOWN, "node-b", UAI::UPGRADE));
    // The order in the file is by name, not by time of adding: node-a comes before node-b although
    // it was added later, since JsonCpp keeps object members sorted by key.
    EXPECT_EQ(Conf(),
              "{\"host_poweroff\":{\"node-a\":{\"action\":\"reboot_active\"},\"node-b\":{"
              "\"action\":\"shutdown_passive\"}},\"unknown\":{\"node-b\":{\"action\":\"upgrade\"}}"
              "}\n");
    EXPECT_TRUE(UAI::hasImpact(UAI::HOST_POWEROFF, "node-a"));
    EXPECT_TRUE(UAI::hasImpact(UAI::IMPACT_UNKNOWN, "node-b"));
    // A lookup needs impact and target to match together. node-a is stored, but only under
    // host_poweroff.
    EXPECT_FALSE(UAI::hasImpact(UAI::IMPACT_UNKNOWN, "node-a"));
}

TEST_F(ImpactTest, EveryActionAndImpactHasItsText) {
    const std::vector<std::pair<UAI::ACTION, std::string>> texts = {
        {UAI::UPGRADE, "upgrade"},
        {UAI::SWITCHOVER, "switchover"},
        {UAI::BIND_HA, "bind_ha"},
        {UAI::BIND_PASSIVE, "bind_passive"},
        {UAI::UNBIND_HA, "unbind_ha"},
        {UAI::UNBIND_LOCAL, "unbind_local"},
        {UAI::UNBIND_REMOTE, "unbind_remote"},
        {UAI::REBOOT_HA, "reboot_ha"},
        {UAI::REBOOT_ACTIVE, "reboot_active"},
        {UAI::REBOOT_PASSIVE, "reboot_passive"},
        {UAI::SHUTDOWN_HA, "shutdown_ha"},
        {UAI::SHUTDOWN_ACTIVE, "shutdown_active"},
        {UAI::SHUTDOWN_PASSIVE, "shutdown_passive"},
        {UAI::SB_SHUTDOWN_LOCAL, "sb_shutdown_local"},
        {UAI::SB_LOCAL_TO_ACTIVE, "sb_local_to_active"},
        {UAI::SB_LOCAL_TO_PASSIVE, "sb_local_to_passive"},
        {UAI::ACTION_UNKNOWN, "unknown"}};
    // One target per action, named after it; and one with a value outside the enumeration.
    for (const auto& t : texts) {
        // Each action needs a target of its own, because a second add for the same target would
        // keep the first action and the text under test would never reach the file.
        ASSERT_TRUE(UAI::addImpact(UAI::HOST_POWEROFF, "host-" + t.second, t.first));
    }
    const UAI::ACTION outside = static_cast<UAI::ACTION>(UAI::ACTION_UNKNOWN + 1);
    ASSERT_TRUE(UAI::addImpact(UAI::HOST_POWEROFF, "host-outside", outside));
    Json::Value conf;
    ASSERT_TRUE(Json::Reader().parse(Conf(), conf));
    ASSERT_EQ(conf.size(), 1u);
    // The 17 actions in the table and the one outside it give 18 targets, all under the single
    // host_poweroff object.
    ASSERT_EQ(conf["host_poweroff"].size(), texts.size() + 1);
    for (const auto& t : texts) {
        EXPECT_EQ(conf["host_poweroff"]["host-" + t.second]["action"].asString(), t.second);
    }
    // A value outside the table has the empty text.
    EXPECT_EQ(conf["host_poweroff"]["host-outside"]["action"].asString(), "");
    // asString() gives an empty string for a JSON null too, so the type is checked to show that an
    // empty text was really stored.
    EXPECT_TRUE(conf["host_poweroff"]["host-outside"]["action"].isString());
    EXPECT_TRUE(
        node().LogContains("action = [], impact = [host_poweroff], target = [host-outside]"));

    EXPECT_TRUE(UAI::addImpact(UAI::IMPACT_UNKNOWN, "node-b", UAI::UPGRADE));
    ASSERT_TRUE(Json::Reader().parse(Conf(), conf));
    EXPECT_EQ(conf["unknown"]["node-b"]["action"].asString(), "upgrade");
}

TEST_F(ImpactTest, AnEmptyTargetFailsWithoutTouchingTheFile) {
    EXPECT_FALSE(UAI::addImpact(UAI::HOST_POWEROFF, "", UAI::REBOOT_HA));
    EXPECT_FALSE(node().Exists(kConf));
    EXPECT_TRUE(node().LogContains("[HA-ERROR] ha_user_action_impact:"));
    EXPECT_TRUE(node().LogContains("Bad paramter: strImpactTarget is empty"));
    EXPECT_TRUE(
        node().LogContains("Failed to add user action impact, action = [reboot_ha], "
                           "impact = [host_poweroff], target = []"));
    // The peer has status 1 here, so reaching the sync step would have logged the skip. Its
    // absence shows that the call gave up earlier.
    EXPECT_FALSE(node().LogContains("Skip sync impact conf"));

    // An existing file stays as it is, byte for byte.
    node().WriteFile(kConf, "{ \"host_poweroff\" : { } }");
    EXPECT_FALSE(UAI::addImpact(UAI::HOST_POWEROFF, "", UAI::REBOOT_HA));
    // A save would have rewritten the text without blanks and with a newline, so the unchanged
    // blanks show that no save took place.
    EXPECT_EQ(Conf(), "{ \"host_poweroff\" : { } }");
}

TEST_F(ImpactTest, AddingTheSameTargetTwiceKeepsTheFirstActionAndStillSavesAndSyncs) {
    // With the peer online each add ends in a recorded transfer, which makes the sync of the
    // second, unchanged add visible.
    SetPeerStatus(3);
    ASSERT_TRUE(UAI::addImpact(UAI::HOST_POWEROFF, "node-b", UAI::REBOOT_PASSIVE));
    // Written by hand with blanks: a save rewrites it compactly.
    node().WriteFile(kConf,
                     "{ \"host_poweroff\": { \"node-b\": { \"action\": \"reboot_passive\" } } }");
    // True means that the store was saved and synced, not that the given action was recorded. To
    // change the action of a target, a caller has to remove the entry first.
    EXPECT_TRUE(UAI::addImpact(UAI::HOST_POWEROFF, "node-b", UAI::SHUTDOWN_PASSIVE));
    EXPECT_EQ(Conf(), "{\"host_poweroff\":{\"node-b\":{\"action\":\"reboot_passive\"}}}\n");
    EXPECT_TRUE(node().LogContains("[HA-WARN] ha_user_action_impact:"));
    EXPECT_TRUE(
        node().LogContains("Already has user impact item!?!? impact [host_poweroff] = "
                           "[{\"node-b\":{\"action\":\"reboot_passive\"}}]"));
    const auto calls = node().Calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0], ExpectedSync());
    EXPECT_EQ(calls[1], ExpectedSync());
}

TEST_F(ImpactTest, RemovingTheLastTargetDropsTheImpactAndAMissingTargetChangesNothing) {
    ASSERT_TRUE(UAI::addImpact(UAI::HOST_POWEROFF, "node-a", UAI::REBOOT_ACTIVE));
    ASSERT_TRUE(UAI::addImpact(UAI::HOST_POWEROFF, "node-b", UAI::SHUTDOWN_PASSIVE));

    EXPECT_TRUE(UAI::removeImpact(UAI::HOST_POWEROFF, "node-a"));
    EXPECT_EQ(Conf(), "{\"host_poweroff\":{\"node-b\":{\"action\":\"shutdown_passive\"}}}\n");
    EXPECT_TRUE(node().LogContains(
        "Remove user action impact, impact = [host_poweroff], target = [node-a]"));

    EXPECT_TRUE(UAI::removeImpact(UAI::HOST_POWEROFF, "node-b"));
    // The impact object goes with its last target, so the file ends as an empty object and not as
    // one with an empty host_poweroff member.
    EXPECT_EQ(Conf(), "{}\n");
    EXPECT_FALSE(UAI::hasImpact(UAI::HOST_POWEROFF, "node-b"));

    // Neither the target nor the impact is there: the file is still saved (compactly) and synced.
    node().WriteFile(kConf, "{ \"unknown\" : { \"x\" : { \"action\" : \"upgrade\" } } }");
    // The earlier calls logged skipped syncs as well. Clearing the log leaves just the two
    // removals below for the count of 2.
    node().ClearLog();
    EXPECT_TRUE(UAI::removeImpact(UAI::HOST_POWEROFF, "node-b"));
    EXPECT_TRUE(UAI::removeImpact(UAI::IMPACT_UNKNOWN, "y"));
    EXPECT_EQ(Conf(), "{\"unknown\":{\"x\":{\"action\":\"upgrade\"}}}\n");
    EXPECT_EQ(CountLines(node(), "Skip sync impact conf to remote, remote status = [1]"), 2);
}

TEST_F(ImpactTest, MissingEmptyAndBrokenFilesReadAsAnEmptyStore) {
    // Pairs a starting content with the file expected after one add, so that the same steps can
    // run on each kind of damage.
    struct Case {
        const char* content;  // nullptr: no file
        const char* after;    // the file after adding node-b
    };
    // A document that is missing, unparsable or not an object is dropped as a whole. When only a
    // member has the wrong type, that member alone is replaced: in the last case the array under
    // host_poweroff gives way to an object, while the empty "unknown" beside it survives the save.
    const Case cases[] = {
        {nullptr, "{\"host_poweroff\":{\"node-b\":{\"action\":\"switchover\"}}}\n"},
        {"", "{\"host_poweroff\":{\"node-b\":{\"action\":\"switchover\"}}}\n"},
        {"{\"host_poweroff\":", "{\"host_poweroff\":{\"node-b\":{\"action\":\"switchover\"}}}\n"},
        {"[1,2]", "{\"host_poweroff\":{\"node-b\":{\"action\":\"switchover\"}}}\n"},
        {"\"text\"", "{\"host_poweroff\":{\"node-b\":{\"action\":\"switchover\"}}}\n"},
        // A member of the wrong type holds no targets.
        {"{\"host_poweroff\":\"node-b\"}",
         "{\"host_poweroff\":{\"node-b\":{\"action\":\"switchover\"}}}\n"},
        {"{\"host_poweroff\":[\"node-b\"],\"unknown\":{}}",
         "{\"host_poweroff\":{\"node-b\":{\"action\":\"switchover\"}},\"unknown\":{}}\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.content != nullptr ? c.content : "(no file)");
        node().Remove(kConf);
        if (c.content != nullptr) {
            node().WriteFile(kConf, c.content);
        }
        EXPECT_FALSE(UAI::hasImpact(UAI::HOST_POWEROFF, "node-b"));
        // Removing from a store without the entry succeeds and saves, which overwrites the damaged
        // content. That is why the content is put back below before the add is tried.
        EXPECT_TRUE(UAI::removeImpact(UAI::HOST_POWEROFF, "node-b"));
        node().Remove(kConf);
        if (c.content != nullptr) {
            node().WriteFile(kConf, c.content);
        }
        EXPECT_TRUE(UAI::addImpact(UAI::HOST_POWEROFF, "node-b", UAI::SWITCHOVER));
        EXPECT_EQ(Conf(), c.after);
    }
    // Any value under the target counts as an entry.
    node().WriteFile(kConf, "{\"host_poweroff\":{\"node-b\":5}}");
    // The presence of the member decides, not its type: the number 5 is found and removed like a
    // regular entry.
    EXPECT_TRUE(UAI::hasImpact(UAI::HOST_POWEROFF, "node-b"));
    EXPECT_TRUE(UAI::removeImpact(UAI::HOST_POWEROFF, "node-b"));
    EXPECT_EQ(Conf(), "{}\n");
}

TEST_F(ImpactTest, FailedSavesAreLoggedAndGiveFalse) {
    // Without its folder the file cannot be written.
    node().Remove("/var/lib/ha");

    EXPECT_FALSE(UAI::addImpact(UAI::HOST_POWEROFF, "node-a", UAI::REBOOT_HA));
    // The lines show the order of the steps: the intent is logged first, then the save fails at
    // opening the file, and the caller's own error closes the sequence. The data in the message
    // already holds the new entry, since the change is made in memory before the save.
    EXPECT_TRUE(
        LogIs(node(), {"[HA-NOTICE] ha_user_action_impact: Add user action impact, action = "
                       "[reboot_ha], impact = [host_poweroff], target = [node-a]",
                       "[HA-ERROR] util/util: Failed to open /var/lib/ha/user_action_impact.conf",
                       "[HA-ERROR] ha_user_action_impact: Failed to set conf "
                       "[/var/lib/ha/user_action_impact.conf], data = "
                       "[{\"host_poweroff\":{\"node-a\":{\"action\":\"reboot_ha\"}}}]",
                       "[HA-ERROR] ha_user_action_impact: Failed to add user action impact, action "
                       "= [reboot_ha], impact = [host_poweroff], target = [node-a]"}));

    EXPECT_FALSE(UAI::removeImpact(UAI::HOST_POWEROFF, "node-a"));
    EXPECT_TRUE(node().LogContains("[HA-ERROR] ha_user_action_impact:"));
    EXPECT_TRUE(node().LogContains("Failed to set user action impact conf"));

    // With no file to read the store is empty, so the refresh has nothing to clear, yet it still
    // tries to save the empty object and reports that failure.
    EXPECT_FALSE(UAI::refreshImpactOnLocalBootingUp());
    EXPECT_TRUE(node().LogContains("Failed to set user action impact conf, data = [{}]"));
    EXPECT_FALSE(UAI::refreshImpactOnLocalBootingUpAfterSBResolved());
    EXPECT_FALSE(UAI::refreshImpactOnPassiveOnline());
    // Nothing was sent: every failure came before the sync.
    EXPECT_FALSE(node().LogContains("Skip sync impact conf"));
    EXPECT_TRUE(node().Calls().empty());
}

TEST_F(ImpactTest, SyncsToThePeersHeartbeatAddressWhileThePeerIsOnlineOrWarning) {
    // Statuses 3 and 4 are the two that lead to a transfer. The command log is removed in each
    // round so that the count of 2 stands for one add and one remove.
    for (int status : {3, 4}) {
        SCOPED_TRACE(status);
        node().Remove("/.platform/calls.log");
        SetPeerStatus(status);
        EXPECT_TRUE(UAI::addImpact(UAI::HOST_POWEROFF, "node-b", UAI::SHUTDOWN_PASSIVE));
        EXPECT_TRUE(UAI::removeImpact(UAI::HOST_POWEROFF, "node-b"));
        const auto calls = node().Calls();
        ASSERT_EQ(calls.size(), 2u);
        EXPECT_EQ(calls[0], ExpectedSync());
        EXPECT_EQ(calls[1], ExpectedSync());
    }
    // Every other status skips the sync and counts as success.
    for (int status : {1, 2, 5, 6, 7, 0}) {
        SCOPED_TRACE(status);
        node().Remove("/.platform/calls.log");
        SetPeerStatus(status);
        EXPECT_TRUE(UAI::addImpact(UAI::HOST_POWEROFF, "node-b", UAI::SHUTDOWN_PASSIVE));
        EXPECT_TRUE(node().LogContains("Skip sync impact conf to remote, remote status = [" +
                                       std::to_string(status) + "]"));
        EXPECT_TRUE(node().Calls().empty());
    }
    EXPECT_FALSE(node().LogContains("[HA-ERROR]"));
}

TEST_F(ImpactTest, AFailedSyncKeepsTheLocalChangeAndGivesFalse) {
    SetPeerStatus(3);
    node().InstallFakeTool("/usr/bin/rsync", "exit 5");
    EXPECT_FALSE(UAI::addImpact(UAI::HOST_POWEROFF, "node-b", UAI::REBOOT_PASSIVE));
    // The save comes before the sync and is not rolled back. A false result therefore does not
    // mean that the local file is unchanged.
    EXPECT_EQ(Conf(), "{\"host_poweroff\":{\"node-b\":{\"action\":\"reboot_passive\"}}}\n");
    EXPECT_TRUE(node().LogContains("Failed to rsync user action impact conf to remote"));
    EXPECT_TRUE(node().LogContains("[HA-ERROR] ha_user_action_impact:") &&
                node().LogContains("Failed to sync user action impact conf to remote"));

    EXPECT_FALSE(UAI::removeImpact(UAI::HOST_POWEROFF, "node-b"));
    EXPECT_EQ(Conf(), "{}\n");
    // One line comes from the failed add and one from the failed remove.
    EXPECT_EQ(CountLines(node(), "Failed to sync user action impact conf to remote"), 2);

    // Without the peer's heartbeat address nothing is sent.
    node().InstallFakeTool("/usr/bin/rsync");
    node().Remove("/.platform/calls.log");
    // Rewrites the configuration without remote_drbd_ip. The peer is still online, so the call
    // gets past the status check and fails on the missing address, before rsync is started.
    node().WriteFile(kHaConf, "local_drbd_ip=10.0.0.1\n", 0600);
    EXPECT_FALSE(UAI::addImpact(UAI::HOST_POWEROFF, "node-b", UAI::REBOOT_PASSIVE));
    EXPECT_TRUE(node().LogContains("Failed to get remote drbd ip"));
    EXPECT_TRUE(node().Calls().empty());
    // The entry is there although the add gave false, again because the save came first.
    EXPECT_TRUE(UAI::hasImpact(UAI::HOST_POWEROFF, "node-b"));
}

// Another process holds lock type 13 while the calls run.
TEST_F(ImpactTest, CallsFailAfterTheWaitWhileAnotherProcessHoldsTheLock) {
    // Written without a closing newline, which a save would add. The exact comparison further down
    // therefore also catches a save that leaves the entries unchanged.
    node().WriteFile(kConf, "{\"host_poweroff\":{\"node-b\":{\"action\":\"upgrade\"}}}");
    quelha_test::LockHolder holder(static_cast<HA_RESOURCE_LOCK_TYPE>(13));
    // Without the lock held elsewhere the calls below would succeed, so the test stops here if the
    // holder did not get it.
    ASSERT_TRUE(holder.held());

    // Keeps a name beside each call, so that a failure in the loop shows which one it belongs to.
    struct Call {
        const char* name;
        std::function<bool()> run;
    };
    const std::vector<Call> calls = {
        {"addImpact", [] { return UAI::addImpact(UAI::HOST_POWEROFF, "node-a", UAI::REBOOT_HA); }},
        {"removeImpact", [] { return UAI::removeImpact(UAI::HOST_POWEROFF, "node-b"); }},
        {"hasImpact", [] { return UAI::hasImpact(UAI::HOST_POWEROFF, "node-b"); }},
        {"refreshImpactOnLocalBootingUp", [] { return UAI::refreshImpactOnLocalBootingUp(); }},
        {"refreshImpactOnLocalBootingUpAfterSBResolved",
         [] { return UAI::refreshImpactOnLocalBootingUpAfterSBResolved(); }},
        {"refreshImpactOnPassiveOnline", [] { return UAI::refreshImpactOnPassiveOnline(); }},
    };
    for (const Call& call : calls) {
        SCOPED_TRACE(call.name);
        node().ClearLog();
        const double start = quelenv::MonotonicNow();
        // This covers hasImpact as well, although node-b is in the file: false from it can mean
        // that the lock was not obtained, not just that the entry is absent.
        EXPECT_FALSE(call.run());
        // The lower bound shows that a call waits for the lock instead of giving up at once. Six
        // calls of at least 9.5 seconds make this loop last 57 seconds or more.
        EXPECT_GE(quelenv::MonotonicNow() - start, 9.5);
        EXPECT_EQ(CountLines(node(), "Failed to lock user action impact conf"), 1);
        EXPECT_TRUE(node().LogContains("[HA-ERROR] ha_user_action_impact:"));
    }
    // The shortcuts report the failure of the call they make.
    node().ClearLog();
    // The failure of the shortcuts is checked through their warning in the log, with a different
    // text for adding and for removing.
    UAI::AddUserImpactOfRemotePoweroff(UAI::SHUTDOWN_PASSIVE);
    EXPECT_TRUE(node().LogContains("[HA-WARN] ha_user_action_impact:"));
    EXPECT_TRUE(node().LogContains("Failed to set user action impact conf"));
    UAI::RemoveUserImpactOfLocalPoweroff();
    EXPECT_TRUE(node().LogContains("Failed to remove impact from user action impact conf"));
    // None of the blocked calls has changed the file, the shortcuts included.
    EXPECT_EQ(Conf(), "{\"host_poweroff\":{\"node-b\":{\"action\":\"upgrade\"}}}");

    // Deleting takes no lock.
    UAI::deleteConf();
    // The holder still has the lock at this point, so the file could go only because deleting does
    // not wait for it.
    EXPECT_FALSE(node().Exists(kConf));

    holder.Release();
    // Free again once the holder has ended.
    EXPECT_TRUE(UAI::addImpact(UAI::HOST_POWEROFF, "node-a", UAI::REBOOT_HA));
}

TEST_F(ImpactTest, ShortcutsUseTheHostNamesReadOnFirstUse) {
    // The first use of a shortcut fixes the names: the remote one stands for node-b and the local
    // one for node-a, as the file shows.
    UAI::AddUserImpactOfRemotePoweroff(UAI::SHUTDOWN_PASSIVE);
    UAI::AddUserImpactOfLocalPoweroff(UAI::REBOOT_ACTIVE);
    EXPECT_EQ(Conf(),
              "{\"host_poweroff\":{\"node-a\":{\"action\":\"reboot_active\"},\"node-b\":{"
              "\"action\":\"shutdown_passive\"}}}\n");

    // Renamed nodes: the shortcuts keep the names they read first.
    node().SetNodeField("remote", "hostname", "node-c");
    node().SetNodeField("local", "hostname", "node-d");
    // Had the new name node-c been used, nothing would match and node-b would stay in the file.
    // Its removal shows that the first name is still in use.
    UAI::RemoveUserImpactOfRemotePoweroff();
    EXPECT_EQ(Conf(), "{\"host_poweroff\":{\"node-a\":{\"action\":\"reboot_active\"}}}\n");
    UAI::RemoveUserImpactOfLocalPoweroff();
    EXPECT_EQ(Conf(), "{}\n");
    // Adding uses the kept name too, so the entry appears under node-b although the peer is now
    // called node-c.
    UAI::AddUserImpactOfRemotePoweroff(UAI::REBOOT_PASSIVE);
    EXPECT_EQ(Conf(), "{\"host_poweroff\":{\"node-b\":{\"action\":\"reboot_passive\"}}}\n");
    EXPECT_FALSE(node().LogContains("[HA-WARN]"));
}

TEST_F(ImpactTest, ShortcutsWarnWhenTheirCallFails) {
    // A peer that was never named: the add fails on the empty target.
    node().SetNodeField("remote", "hostname", "");
    // The host name has to be emptied before the first shortcut call of the test, since a name
    // that was already read would be kept and the add would succeed.
    UAI::AddUserImpactOfRemotePoweroff(UAI::SHUTDOWN_PASSIVE);
    EXPECT_TRUE(node().LogContains("Bad paramter: strImpactTarget is empty"));
    EXPECT_TRUE(node().LogContains("[HA-WARN] ha_user_action_impact:"));
    EXPECT_TRUE(node().LogContains("Failed to set user action impact conf"));
    EXPECT_FALSE(node().Exists(kConf));

    node().Remove("/var/lib/ha");
    // The local name is valid here, so this call gets past the target and fails at the save,
    // because the folder is gone.
    UAI::RemoveUserImpactOfLocalPoweroff();
    EXPECT_TRUE(node().LogContains("Failed to remove impact from user action impact conf"));
}

TEST_F(ImpactTest, AFolderInPlaceOfTheFileHoldsNoImpactsAndCannotBeReplaced) {
    // The child makes this a directory with content, and its survival at the end shows that the
    // failed save did not clear the path to make room for the file.
    node().MakeDir(std::string(kConf) + "/blocked");
    EXPECT_FALSE(UAI::hasImpact(UAI::HOST_POWEROFF, "node-b"));
    EXPECT_FALSE(UAI::addImpact(UAI::HOST_POWEROFF, "node-b", UAI::REBOOT_HA));
    EXPECT_TRUE(node().LogContains("Failed to set conf [/var/lib/ha/user_action_impact.conf]"));
    EXPECT_TRUE(node().Exists(std::string(kConf) + "/blocked"));
}

TEST_F(ImpactTest, BootingUpClearsEveryPoweroffEntryWithoutSync) {
    // An online peer would get a transfer from a call that syncs, so the empty command log below
    // proves that this refresh stays local.
    SetPeerStatus(3);
    node().WriteFile(
        kConf,
        "{\"host_poweroff\":{\"node-a\":{\"action\":\"reboot_ha\"},\"node-b\":{"
        "\"action\":\"reboot_ha\"}},\"unknown\":{\"node-b\":{\"action\":\"upgrade\"}}}");
    EXPECT_TRUE(UAI::refreshImpactOnLocalBootingUp());
    // Entries of both nodes go, since the whole host_poweroff object is dropped. Other impacts
    // stay, unlike in the refresh for the passive node coming online.
    EXPECT_EQ(Conf(), "{\"unknown\":{\"node-b\":{\"action\":\"upgrade\"}}}\n");
    EXPECT_TRUE(node().LogContains("[HA-NOTICE] ha_user_action_impact:") &&
                node().LogContains("Refresh user action impact conf on local booting up"));
    EXPECT_TRUE(node().Calls().empty());

    // Nothing to clear: still saved.
    node().Remove(kConf);
    EXPECT_TRUE(UAI::refreshImpactOnLocalBootingUp());
    // A missing file is created by the refresh, holding an empty object.
    EXPECT_EQ(Conf(), "{}\n");
    EXPECT_TRUE(node().Calls().empty());
}

TEST_F(ImpactTest, BootingUpAfterSplitBrainClearsOnlyThisNodesEntry) {
    // The peer is online again to make an unwanted sync show up in the command log.
    SetPeerStatus(3);
    node().WriteFile(
        kConf,
        "{\"host_poweroff\":{\"node-a\":{\"action\":\"sb_shutdown_local\"},\"node-b\":{"
        "\"action\":\"reboot_ha\"}}}");
    EXPECT_TRUE(UAI::refreshImpactOnLocalBootingUpAfterSBResolved());
    // The entry of node-b stays, which sets this refresh apart from the plain boot one that clears
    // both nodes.
    EXPECT_EQ(Conf(), "{\"host_poweroff\":{\"node-b\":{\"action\":\"reboot_ha\"}}}\n");
    EXPECT_TRUE(node().LogContains(
        "Refresh user action impact conf on local booting up after split brain resolved"));

    // The name is read afresh; the last entry takes "host_poweroff" with it.
    node().SetNodeField("local", "hostname", "node-b");
    // After the renaming node-b counts as this node, so its entry is the one removed. The
    // shortcuts, in contrast, would go on using the name they read first.
    EXPECT_TRUE(UAI::refreshImpactOnLocalBootingUpAfterSBResolved());
    EXPECT_EQ(Conf(), "{}\n");
    EXPECT_TRUE(node().Calls().empty());
}

TEST_F(ImpactTest, PassiveOnlineRemovesThePeersEntryOnlyWhenItIsOnline) {
    // Holds one case of each kind: an entry of this node, one of the peer, an impact name the
    // store does not know, and "unknown", the text that addImpact itself writes for
    // IMPACT_UNKNOWN.
    const std::string before =
        "{\"host_poweroff\":{\"node-a\":{\"action\":\"reboot_ha\"},\"node-b\":{\"action\":"
        "\"shutdown_passive\"}},\"stale\":{\"x\":{\"action\":\"upgrade\"}},\"unknown\":{}}";

    SetPeerStatus(3);
    node().WriteFile(kConf, before);
    EXPECT_TRUE(UAI::refreshImpactOnPassiveOnline());
    // Besides the peer's entry, every impact other than host_poweroff is dropped. An entry added
    // with IMPACT_UNKNOWN therefore lasts only until this refresh.
    EXPECT_EQ(Conf(), "{\"host_poweroff\":{\"node-a\":{\"action\":\"reboot_ha\"}}}\n");
    EXPECT_TRUE(node().LogContains("Refresh user action impact conf on passive online"));
    // The message shows host_poweroff as it was before the removal, so both nodes are still in it.
    EXPECT_TRUE(node().LogContains(
        "Remove impact [host_poweroff] = [{\"node-a\":{\"action\":\"reboot_ha\"},\"node-b\":{"
        "\"action\":\"shutdown_passive\"}}]"));
    EXPECT_TRUE(node().LogContains("[HA-WARN] ha_user_action_impact:"));
    EXPECT_TRUE(node().LogContains("Unknown impact [stale] = [{\"x\":{\"action\":\"upgrade\"}}]"));
    EXPECT_TRUE(node().LogContains("Unknown impact [unknown] = [{}]"));
    ASSERT_EQ(node().Calls().size(), 1u);
    EXPECT_EQ(node().Calls()[0], ExpectedSync());

    // Status 4 keeps the peer's entry but still drops the others and syncs.
    node().Remove("/.platform/calls.log");
    // The first round logged a removal, which would break the check below that no such line
    // appears for status 4.
    node().ClearLog();
    SetPeerStatus(4);
    node().WriteFile(kConf, before);
    EXPECT_TRUE(UAI::refreshImpactOnPassiveOnline());
    EXPECT_EQ(Conf(),
              "{\"host_poweroff\":{\"node-a\":{\"action\":\"reboot_ha\"},\"node-b\":{\"action\":"
              "\"shutdown_passive\"}}}\n");
    EXPECT_FALSE(node().LogContains("Remove impact ["));
    EXPECT_TRUE(node().LogContains("Unknown impact [stale]"));
    // Status 4 does not count as online for removing the entry, but it is enough for the transfer,
    // as with add and remove.
    ASSERT_EQ(node().Calls().size(), 1u);

    // The only entry: "host_poweroff" goes with it.
    node().Remove("/.platform/calls.log");
    SetPeerStatus(3);
    node().WriteFile(kConf, "{\"host_poweroff\":{\"node-b\":{\"action\":\"reboot_passive\"}}}");
    EXPECT_TRUE(UAI::refreshImpactOnPassiveOnline());
    EXPECT_EQ(Conf(), "{}\n");

    // The peer's current name counts.
    node().SetNodeField("remote", "hostname", "node-c");
    // The peer is now called node-c, so the entry under node-b matches no one and survives. The
    // call still succeeds and saves the file.
    node().WriteFile(kConf, "{\"host_poweroff\":{\"node-b\":{\"action\":\"reboot_passive\"}}}");
    EXPECT_TRUE(UAI::refreshImpactOnPassiveOnline());
    EXPECT_EQ(Conf(), "{\"host_poweroff\":{\"node-b\":{\"action\":\"reboot_passive\"}}}\n");
}

TEST_F(ImpactTest, PassiveOnlineReportsAFailedSync) {
    SetPeerStatus(3);
    node().InstallFakeTool("/usr/bin/rsync", "exit 12");
    node().WriteFile(kConf, "{\"host_poweroff\":{\"node-b\":{\"action\":\"reboot_passive\"}}}");
    EXPECT_FALSE(UAI::refreshImpactOnPassiveOnline());
    // The peer's entry is gone from the local file even though the call gave false, as with a
    // failed sync after add or remove.
    EXPECT_EQ(Conf(), "{}\n");
    EXPECT_TRUE(LogIs(
        node(),
        {"[HA-NOTICE] ha_user_action_impact: Refresh user action impact conf on passive online",
         "[HA-NOTICE] ha_user_action_impact: Remove impact [host_poweroff] = "
         "[{\"node-b\":{\"action\":\"reboot_passive\"}}]",
         "[HA-ERROR] util/util: Failed to sync /var/lib/ha/user_action_impact.conf to remote. "
         "rsync returned 12",
         "[HA-ERROR] ha_user_action_impact: Failed to rsync user action impact conf to remote",
         "[HA-ERROR] ha_user_action_impact: Failed to sync user action impact conf to remote"}));
}

TEST_F(ImpactTest, DeleteConfRemovesTheFileAndReportsAMissingOne) {
    // The peer has its default status of 1, so the add succeeds without a transfer and leaves a
    // file to delete.
    ASSERT_TRUE(UAI::addImpact(UAI::HOST_POWEROFF, "node-b", UAI::UNBIND_LOCAL));
    UAI::deleteConf();
    EXPECT_FALSE(node().Exists(kConf));
    EXPECT_FALSE(node().LogContains("Failed to remove"));

    UAI::deleteConf();
    // The lines come from the add and from the second deletion. The first one, which found its
    // file, adds no message of its own.
    EXPECT_TRUE(
        LogIs(node(), {"[HA-NOTICE] ha_user_action_impact: Add user action impact, action "
                       "= [unbind_local], impact = [host_poweroff], target = [node-b]",
                       "[HA-NOTICE] ha_user_action_impact: Skip sync impact conf to remote, "
                       "remote status = [1]",
                       "[HA-ERROR] ha_user_action_impact: Failed to remove "
                       "[/var/lib/ha/user_action_impact.conf]"}));
}

}  // namespace
