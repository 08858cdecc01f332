// The fake installers the upgrade tests run: the platform's upgrade tool sets the node's system
// version from a patch (a patch built here, or a folder packed as the small update is packed) and
// moves a staged small update into place, the package installer sets the package version from the
// package's INFO, and each fails when the test says so, changing nothing.
#include <stdlib.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <json/json.h>

#include <quelha/ha_upgrade.h>
#include <quelha/json_value.h>
#include <quelplatform/qlibc.h>
#include <quelplatform/sysinfo.h>

#include "node_root.h"
#include "upgrade_tools_support.h"

namespace {

const char kSystem[] = "/.platform/system.json";

class UpgradeToolsTest : public quelha_test::NodeRootTest {
  protected:
    void SetUp() override {
        NodeRootTest::SetUp();
        quelha_test::InstallUpgradeTools(node());
        node().WriteFile(kSystem, R"({"hostname": "node-a", "version": "5.1", "serial": "S1"})");
    }

    // Runs the fake with the arguments, as the library runs it (QLIBCExec); its status.
    int Run(const char* tool, const std::string& first, const std::string& second) {
        return QLIBCExec(tool, first.c_str(), second.c_str(), static_cast<const char*>(nullptr));
    }

    Json::Value System() {
        Json::Value value;
        EXPECT_TRUE(Json::fromString(value, node().ReadFile(kSystem)));
        return value;
    }
};

TEST_F(UpgradeToolsTest, PatchSetsTheSystemVersionAndKeepsTheRest) {
    quelha_test::BuildPatch(node(), "/user@example.com", "5.2");

    EXPECT_EQ(0, Run(quelha_test::kQuelupgrade, "--patch", node().Path("/user@example.com")));

    EXPECT_EQ("5.2", QUELConf::Info("ver", "none"));
    EXPECT_EQ("node-a", System()["hostname"].asString());
    EXPECT_EQ("S1", System()["serial"].asString());
    EXPECT_EQ((std::vector<std::vector<std::string>>{
                  {quelha_test::kQuelupgrade, "--patch", node().Path("/user@example.com")}}),
              node().Calls());
}

TEST_F(UpgradeToolsTest, PackedSmallUpdateFolderGivesItsVersion) {
    // The small update's folder packed by the package's helper, its members named "./...".
    node().WriteFile("/upd@te/VERSION", "5.1.1\nbuild 7\n");
    node().WriteFile("/upd@te/files/lib.so", "library");
    ASSERT_EQ(0, Run(quelha_test::kTarSmallupdate, node().Path("/upd@te"),
                     node().Path("/user@example.com")));

    EXPECT_EQ(0, Run(quelha_test::kQuelupgrade, "--patch", node().Path("/user@example.com")));

    EXPECT_EQ("5.1.1", QUELConf::Info("ver", "none"));
}

TEST_F(UpgradeToolsTest, PatchWithoutVersionOrWithAFailedStatusChangesNothing) {
    const std::string before = node().ReadFile(kSystem);
    node().WriteFile("/user@example.com", "not a tar");
    EXPECT_EQ(1, Run(quelha_test::kQuelupgrade, "--patch", node().Path("/user@example.com")));
    EXPECT_EQ(1, Run(quelha_test::kQuelupgrade, "--patch", node().Path("/missing.pat")));

    quelha_test::BuildPatch(node(), "/user@example.com", "5.2");
    quelha_test::SetUpgradeToolStatus(node(), "quelupgrade", "patch", 3);
    EXPECT_EQ(3, Run(quelha_test::kQuelupgrade, "--patch", node().Path("/user@example.com")));

    EXPECT_EQ(before, node().ReadFile(kSystem));
    EXPECT_EQ(3u, node().Calls().size());
}

TEST_F(UpgradeToolsTest, PatchOnANodeWithoutSystemStateMakesIt) {
    node().Remove(kSystem);
    quelha_test::BuildPatch(node(), "/upd@te_passv.pat", "5.3");

    EXPECT_EQ(0, Run(quelha_test::kQuelupgrade, "--patch", node().Path("/upd@te_passv.pat")));

    EXPECT_EQ("5.3", QUELConf::Info("ver", "none"));
}

TEST_F(UpgradeToolsTest, StagedSmallUpdateIsMovedIntoTheFolder) {
    node().WriteFile("/.platform/quelupgrade/smallupdate/VERSION", "5.1.1\n");
    node().WriteFile("/.platform/quelupgrade/smallupdate/files/lib.so", "library");

    EXPECT_EQ(0,
              Run(quelha_test::kQuelupgrade, "--move-smallupdate-files", node().Path("/upd@te")));

    EXPECT_EQ("5.1.1\n", node().ReadFile("/upd@te/VERSION"));
    EXPECT_EQ("library", node().ReadFile("/upd@te/files/lib.so"));
    EXPECT_FALSE(node().Exists("/.platform/quelupgrade/smallupdate"));

    // Nothing staged: the folder is there, empty.
    node().Remove("/upd@te");
    EXPECT_EQ(0,
              Run(quelha_test::kQuelupgrade, "--move-smallupdate-files", node().Path("/upd@te")));
    EXPECT_TRUE(node().Exists("/upd@te"));
    EXPECT_TRUE(node().Entries("/upd@te").empty());
}

TEST_F(UpgradeToolsTest, PackageInstallSetsThePackageVersion) {
    const auto build = [this](const std::string& version) {
        node().WriteFile("/.pkgwork/INFO", "package=\"Pairvault\"\nversion=" + version + "\n");
        ASSERT_EQ(0, system(("/bin/tar -cf '" + node().Path("/var/lib/ha/Pairvault.spk") +
                             "' -C '" + node().Path("/.pkgwork") + "' INFO")
                                .c_str()));
    };
    build("2.1.0");
    EXPECT_EQ(0, Run(quelha_test::kQuelpkg, "install", node().Path("/var/lib/ha/Pairvault.spk")));
    EXPECT_EQ("2.1.0", HAUpgGetLocalPkgVersion());

    build("3.0.0");
    quelha_test::SetUpgradeToolStatus(node(), "quelpkg", "install", 1);
    EXPECT_EQ(1, Run(quelha_test::kQuelpkg, "install", node().Path("/var/lib/ha/Pairvault.spk")));
    EXPECT_EQ("2.1.0", HAUpgGetLocalPkgVersion());
}

}  // namespace
