// The upgrade clean-up: the state files removed in their order, the platform's patch state
// cleaned through its web API as the administrator, the patch folder removed with "rm -rf", and 0
// whether or not the node held any upgrade state.
#include <string>
#include <vector>

#include <json/json.h>

#include <quelha/ha_upgrade.h>

#include "log_support.h"
#include "node_root.h"

namespace {

using Calls = std::vector<std::vector<std::string>>;

// The removal test walks this one list twice, first to create each file and then to check that it
// is gone. A path the clean-up has to delete belongs here; a path it has to leave belongs in the
// kept list of that test.
const std::vector<std::string> kUpgradeFiles = {
    "/var/run/ha/.is_upgrade_pkg",
    "/var/lib/ha/ha.upg",
    "/var/lib/ha/ha.upg.after.boot",
    "/var/lib/ha/ha.upg.passive.standby",
    "/var/lib/ha/ha_remote_upgrade",
    "/var/lib/ha/.ha_remote_upgrade.lock",
    "/user@example.com",
    "/upd@te_passv.pat",
    "/tmp/ha/ha_loadoverview.json",
    "/var/lib/ha/ha_upgrade_digest",
};

class HaUpgradeCleanTest : public quelha_test::NodeRootTest {
  protected:
    // The base class is set up first because the next step already uses node(). Passing "$@" on in
    // quotes hands the arguments over unchanged, so the folder really disappears and a test can
    // check both the command line and its effect on disk.
    void SetUp() override {
        NodeRootTest::SetUp();
        // The real rm, its argument vector recorded.
        node().InstallFakeTool("/bin/rm", "exec /bin/rm \"$@\"");
    }
    // Reads the log as one JSON document per line and keeps the order of the lines. A missing log
    // gives an empty vector, so a test can compare the result without checking first whether a
    // call was made.
    std::vector<Json::Value> PatchJournal() {
        std::vector<Json::Value> calls;
        const std::string path = "/.platform/webapi/upgrade_patch.log";
        if (!node().Exists(path)) {
            return calls;
        }
        Json::CharReaderBuilder builder;
        const std::string text = node().ReadFile(path);
        size_t start = 0;
        // With the text "{}\n{}\n" start goes 0, 3, 6 and the loop ends at the size of 6. A last
        // line without a newline ends at the text size, which puts start one past it and also ends
        // the loop.
        while (start < text.size()) {
            size_t end = text.find('\n', start);
            if (end == std::string::npos) {
                end = text.size();
            }
            Json::Value call;
            std::string errors;
            // A parse error is reported with EXPECT because ASSERT needs a function that returns
            // void. The value is still added, so the number of entries matches the number of
            // lines.
            std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
            EXPECT_TRUE(reader->parse(text.data() + start, text.data() + end, &call, &errors))
                << text;
            calls.push_back(call);
            start = end + 1;
        }
        return calls;
    }
    // Builds the journal entry that one clean call should leave. Entries are compared as whole
    // values, so an extra or missing member fails a test just as a wrong one does.
    Json::Value CleanCall(bool hadPatch) {
        Json::Value call(Json::objectValue);
        call["method"] = "clean";
        call["version"] = 1;
        call["account"] = "admin";
        call["had_patch"] = hadPatch;
        return call;
    }
};

TEST_F(HaUpgradeCleanTest, OnANodeWithoutUpgradeStateStillCleansThePatchAndRemovesTheFolder) {
    EXPECT_EQ(0, HAUpgradeClean());
    EXPECT_EQ(std::vector<Json::Value>{CleanCall(false)}, PatchJournal());
    // The command is run although the folder does not exist, which "-rf" accepts without an error.
    // The path expected is the one mapped into the test node, while the log shows the unmapped
    // one.
    EXPECT_EQ((Calls{{"/bin/rm", "-rf", node().Path("/upd@te")}}), node().Calls());
    EXPECT_TRUE(quelha_test::LogIs(node(), {
                                               "[HA-NOTICE] ha_upgrade: HA upgrade clean",
                                               "[HA-DEBUG] ha_upgrade: Remove folder /upd@te...",
                                           }));
}

TEST_F(HaUpgradeCleanTest, RemovesEveryUpgradeFileThePatchStateAndThePatchFolder) {
    for (const std::string& path : kUpgradeFiles) {
        node().WriteFile(path, "x");
    }
    // A nested file and a hidden one show that the whole tree goes, not just the plain entries at
    // its top.
    node().WriteFile("/upd@te/patch/part.1", "patch");
    node().WriteFile("/upd@te/.hidden", "patch");
    node().WriteFile("/.platform/upgrade_patch.json",
                     R"({"state": "uploaded", "patch": "/upd@te/patch/part.1"})");
    // What the clean-up leaves: other upgrade records and the package's other files.
    const std::vector<std::string> kept = {
        "/var/lib/ha/ha_remote_upgrade_fail_debug", "/var/lib/ha/.ha_upgrade_standalone",
        "/var/lib/ha/upg.passive.constraint", "/var/lib/ha/Pairvault.spk",
        "/tmp/ha/ha_loadspace.json"};
    // Some kept names are close to removed ones: ha_remote_upgrade_fail_debug starts with
    // ha_remote_upgrade. Deleting by prefix or wildcard instead of by exact name would fail here.
    for (const std::string& path : kept) {
        node().WriteFile(path, "x");
    }
    EXPECT_EQ(0, HAUpgradeClean());
    for (const std::string& path : kUpgradeFiles) {
        EXPECT_FALSE(node().Exists(path)) << path;
    }
    for (const std::string& path : kept) {
        EXPECT_TRUE(node().Exists(path)) << path;
    }
    EXPECT_FALSE(node().Exists("/upd@te"));
    EXPECT_FALSE(node().Exists("/.platform/upgrade_patch.json"));
    EXPECT_EQ(std::vector<Json::Value>{CleanCall(true)}, PatchJournal());
    // A second clean-up finds nothing and still runs both.
    node().Remove("/.platform/calls.log");
    EXPECT_EQ(0, HAUpgradeClean());
    // Only the command log was removed before the second run, so the patch journal holds both
    // calls while node().Calls() holds one. The second entry has had_patch false because the first
    // run removed the patch state.
    EXPECT_EQ((std::vector<Json::Value>{CleanCall(true), CleanCall(false)}), PatchJournal());
    EXPECT_EQ((Calls{{"/bin/rm", "-rf", node().Path("/upd@te")}}), node().Calls());
}

TEST_F(HaUpgradeCleanTest, AFailingPatchCleanOrFolderRemovalStillGivesZero) {
    // A patch state the platform cannot read answers with a failure, which changes nothing here.
    node().WriteFile("/.platform/upgrade_patch.json", "not json");
    // Replaces the rm from SetUp with one that fails and deletes nothing.
    node().InstallFakeTool("/bin/rm", "exit 1");
    node().WriteFile("/var/lib/ha/ha.upg", "role=active\n");
    EXPECT_EQ(0, HAUpgradeClean());
    EXPECT_FALSE(node().Exists("/var/lib/ha/ha.upg"));
    // An unreadable state is journalled as had_patch false, and its file stays in place.
    EXPECT_EQ(std::vector<Json::Value>{CleanCall(false)}, PatchJournal());
    EXPECT_TRUE(node().Exists("/.platform/upgrade_patch.json"));
    // No rm at all: the folder stays, the result is the same.
    node().Remove("/bin/rm");
    node().WriteFile("/upd@te/x", "x");
    EXPECT_EQ(0, HAUpgradeClean());
    EXPECT_TRUE(node().Exists("/upd@te/x"));
}

TEST_F(HaUpgradeCleanTest, RemoveFolderRunsRmOnTheMappedPathAndIsAlwaysTrue) {
    node().WriteFile("/srv/folder/a/b", "x");
    EXPECT_TRUE(HAUpgRemoveFolder("/srv/folder"));
    EXPECT_FALSE(node().Exists("/srv/folder"));
    // True says nothing about the folder having existed: the missing one gives the same result and
    // the same kind of command.
    EXPECT_TRUE(HAUpgRemoveFolder("/srv/missing"));
    EXPECT_EQ((Calls{{"/bin/rm", "-rf", node().Path("/srv/folder")},
                     {"/bin/rm", "-rf", node().Path("/srv/missing")}}),
              node().Calls());
    EXPECT_TRUE(
        quelha_test::LogIs(node(), {
                                       "[HA-DEBUG] ha_upgrade: Remove folder /srv/folder...",
                                       "[HA-DEBUG] ha_upgrade: Remove folder /srv/missing...",
                                   }));
    // Nothing to remove: nothing is run.
    node().Remove("/.platform/calls.log");
    EXPECT_TRUE(HAUpgRemoveFolder(nullptr));
    EXPECT_TRUE(HAUpgRemoveFolder(""));
    EXPECT_TRUE(node().Calls().empty());
}

}  // namespace
