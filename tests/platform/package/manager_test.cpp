// The platform's package manager stand-in: installed packages, their service state and the
// uninstall requests.
#include <list>
#include <string>
#include <vector>

#include <json/json.h>

#include <quelplatform/package.h>
#include <quelplatform/qlibc.h>

#include "node_root.h"
#include "records_support.h"

namespace {

using quelha_test::NodeRoot;
using QUELPackageTool::PackageInfo;
using QUELPackageTool::PackageManager;

// Runs the package manager on a node root, where a package is a folder with an INFO file, the
// service states share one JSON file and each uninstall request adds a line to a log. The helpers
// write these files and read the log; the manager picks up changes between calls, so a test can
// alter them midway. Enumeration joins INFO with the state, the service queries read the state and
// may demand an installed package, and uninstalling checks all names before it removes a folder.
class PackageManagerTest : public quelha_test::NodeRootTest {
  protected:
    // An INFO file is all that makes a package count as installed.
    void Install(const std::string& name, const std::string& info) {
        node().WriteFile("/var/packages/" + name + "/INFO", info);
    }
    // Replaces the whole state file, so entries of an earlier call are gone.
    void State(const std::string& json) { node().WriteFile("/.platform/packages.json", json); }
    // Keeps the order of the list, so that comparing names also checks the sorting.
    std::vector<std::string> Names(const std::list<PackageInfo>& packages) {
        std::vector<std::string> names;
        for (const PackageInfo& package : packages) {
            names.push_back(package.name);
        }
        return names;
    }
    std::vector<std::string> LogLines() {
        return quelha_test::TextLines(node().ReadFile("/.platform/packages.log"));
    }
    PackageManager manager;
};

TEST_F(PackageManagerTest, EnumeratesInstalledPackagesInNameOrderWithTheAskedFields) {
    Install("Zeta",
            "package=Zeta\nversion=\"3.1-0042\"\nclass=thirdparty\ndisplayname=\"Zeta App\"\n"
            "description=Does = things\nmaintainer=Someone\nversion=9\n");
    // There is no package entry here, so the name Alpha can only come from the folder. The
    // carriage returns must not end up in the values.
    Install("Alpha", "version=1.0\r\nclass=system\r\n");
    // None of these lines gives a value, yet the package counts and its fields stay empty.
    Install("Beta", "no equals sign\n=novalue\nclass=\n");
    // This folder and the next two are no packages: one has no INFO, one has a folder in its
    // place, and one has an INFO of 70 * 1024 = 71680 bytes, which is too large. They are passed
    // over without failing the enumeration.
    node().MakeDir("/var/packages/NoInfo");
    node().MakeDir("/var/packages/DirInfo/INFO");
    Install("Huge", std::string(70 * 1024, 'x'));
    State(R"({"Zeta": {"enabled": true, "running": false}, "Alpha": {"running": true}})");

    std::list<PackageInfo> packages;
    // An empty filter means all packages, and ~0ull sets every bit of the field mask.
    ASSERT_EQ(manager.enumPackageInfo(packages, "", ~0ull), 0);
    ASSERT_EQ(Names(packages), (std::vector<std::string>{"Alpha", "Beta", "Zeta"}));
    auto it = packages.begin();
    EXPECT_EQ(it->version, "1.0");
    EXPECT_EQ(it->pkgClass, "system");
    EXPECT_FALSE(it->enabled);
    // Alpha's entry has only the running flag; the missing enabled flag reads as false.
    EXPECT_TRUE(it->running);
    ++it;
    EXPECT_EQ(it->version, "");
    EXPECT_EQ(it->pkgClass, "");
    ++it;
    EXPECT_EQ(it->version, "3.1-0042");  // the first entry of a key wins, quotes dropped
    EXPECT_EQ(it->pkgClass, "thirdparty");
    EXPECT_EQ(it->displayName, "Zeta App");
    // A line is split at its first equals sign, so later ones belong to the value.
    EXPECT_EQ(it->description, "Does = things");
    EXPECT_EQ(it->maintainer, "Someone");
    EXPECT_TRUE(it->enabled);
    EXPECT_FALSE(it->running);

    // Only the fields asked for; the name always.
    ASSERT_EQ(manager.enumPackageInfo(packages, "Zeta", QUELPackageTool::PKG_INFO_CLASS), 0);
    // The list held three packages before, so the call replaces its content instead of adding to
    // it.
    ASSERT_EQ(packages.size(), 1u);
    EXPECT_EQ(packages.front().name, "Zeta");
    EXPECT_EQ(packages.front().pkgClass, "thirdparty");
    EXPECT_EQ(packages.front().version, "");
    EXPECT_EQ(packages.front().displayName, "");
    // The state file says true for Zeta; the flag stays false because it was not asked for.
    EXPECT_FALSE(packages.front().enabled);
    ASSERT_EQ(manager.enumPackageInfo(packages, "", 0), 0);
    EXPECT_EQ(packages.size(), 3u);
    EXPECT_EQ(packages.front().pkgClass, "");

    // The filter is an exact name.
    ASSERT_EQ(manager.enumPackageInfo(packages, "zeta", ~0ull), 0);
    EXPECT_TRUE(packages.empty());
    ASSERT_EQ(manager.enumPackageInfo(packages, "NoInfo", ~0ull), 0);
    EXPECT_TRUE(packages.empty());
}

TEST_F(PackageManagerTest, EnumerationFailures) {
    Install("Alpha", "version=1\n");
    // Two entries are put in first, so that the empty list below shows that a failed call clears
    // it.
    std::list<PackageInfo> packages(2);
    // The filter becomes part of a path, so names that could lead out of the package folder are
    // refused instead of just matching nothing.
    for (const char* filter : {"../etc", "a/b", ".."}) {
        EXPECT_EQ(manager.enumPackageInfo(packages, filter, ~0ull), -1) << filter;
        EXPECT_TRUE(packages.empty());
        EXPECT_EQ(QLIBCErrGet(), QLIBC_ERR_INVALID);
    }
    // A broken service state fails only when the state is asked for.
    State("{\"Alpha\": {\"enabled\": 1}}");
    // The number 1 does not pass for true, and a wrong type fails the whole call.
    EXPECT_EQ(manager.enumPackageInfo(packages, "", ~0ull), -1);
    EXPECT_EQ(QLIBCErrGet(), QLIBC_ERR_FILE);
    EXPECT_EQ(manager.enumPackageInfo(packages, "", QUELPackageTool::PKG_INFO_VERSION), 0);
    EXPECT_EQ(packages.size(), 1u);

    // No package folder at all: no packages.
    node().Remove("/var/packages");
    packages.resize(1);
    EXPECT_EQ(manager.enumPackageInfo(packages, "", 0), 0);
    EXPECT_TRUE(packages.empty());
}

TEST_F(PackageManagerTest, ServiceStateOfAPackage) {
    Install("Media", "version=1\n");
    Install("Plain", "version=1\n");
    State(
        R"({"Media": {"enabled": true, "running": true}, "Gone": {"enabled": true, "running": true}})");
    bool running = false;
    EXPECT_EQ(manager.getServiceStatus("Media", running, true), 0);
    EXPECT_TRUE(running);
    EXPECT_TRUE(manager.isServiceEnabled("Media"));
    // Installed without an entry: stopped and disabled.
    running = true;
    // The flag was set to true just before, so false must have been written by the call.
    EXPECT_EQ(manager.getServiceStatus("Plain", running, true), 0);
    EXPECT_FALSE(running);
    EXPECT_FALSE(manager.isServiceEnabled("Plain"));
    // Not installed: only the state file answers, and only when asked to.
    EXPECT_EQ(manager.getServiceStatus("Gone", running, true), -1);
    EXPECT_FALSE(running);
    // With the last argument false, the entry in the state file is enough, though the package has
    // no folder.
    EXPECT_EQ(manager.getServiceStatus("Gone", running, false), 0);
    EXPECT_TRUE(running);
    // This query has no such switch: the entry says enabled, but the package must be installed
    // too.
    EXPECT_FALSE(manager.isServiceEnabled("Gone"));

    for (const char* name : {"", "../Media", "a/b"}) {
        EXPECT_EQ(manager.getServiceStatus(name, running, false), -1) << name;
        EXPECT_FALSE(manager.isServiceEnabled(name)) << name;
    }

    // The faults are a flag of the wrong type, an entry or a root that is no object, text after
    // the document and a repeated key. The third has a bad enabled flag, and asking for the
    // running state fails all the same.
    const char* const broken[] = {
        "{\"Media\": {\"enabled\": true, \"running\": \"yes\"}}",
        "{\"Media\": true}",
        "{\"Media\": {\"enabled\": \"true\"}}",
        "[]",
        "{\"Media\": {}} trailing",
        "{\"Media\": {}, \"Media\": {}}",
    };
    for (const char* text : broken) {
        SCOPED_TRACE(text);
        State(text);
        running = true;
        EXPECT_EQ(manager.getServiceStatus("Media", running, true), -1);
        EXPECT_FALSE(running);
        EXPECT_FALSE(manager.isServiceEnabled("Media"));
        EXPECT_EQ(QLIBCErrGet(), QLIBC_ERR_FILE);
    }
    // A missing state file, unlike a broken one, is no error and means that nothing runs.
    node().Remove("/.platform/packages.json");
    EXPECT_EQ(manager.getServiceStatus("Media", running, true), 0);
    EXPECT_FALSE(running);
}

TEST_F(PackageManagerTest, UninstallRemovesTheFoldersAndRecordsEveryRequest) {
    Install("Media", "version=1\n");
    // A nested file makes sure that the removal goes down the whole tree.
    node().WriteFile("/var/packages/Media/target/lib/x.so", "x");
    Install("Web", "version=1\n");
    Install("Keep", "version=1\n");

    EXPECT_EQ(manager.uninstallPKGs({"Web", "Media"}, false), 0);
    EXPECT_FALSE(node().Exists("/var/packages/Media"));
    EXPECT_FALSE(node().Exists("/var/packages/Web"));
    EXPECT_TRUE(node().Exists("/var/packages/Keep/INFO"));

    // Refused requests remove nothing.
    Install("Media", "version=1\n");
    // The valid name comes first in each refused request, so removing while checking would already
    // have deleted Media. Force does not relax the check of the names.
    EXPECT_EQ(manager.uninstallPKGs({"Media", "../Keep"}, true), -1);
    EXPECT_EQ(manager.uninstallPKGs({"Media", "Keep/INFO"}, true), -1);
    EXPECT_EQ(manager.uninstallPKGs({"Media", ""}, true), -1);
    EXPECT_EQ(manager.uninstallPKGs({"Media", ".."}, true), -1);
    EXPECT_EQ(manager.uninstallPKGs({"Media", "Missing"}, false), -1);
    EXPECT_TRUE(node().Exists("/var/packages/Media/INFO"));
    EXPECT_TRUE(node().Exists("/var/packages/Keep/INFO"));
    // Joined to the package folder, the empty name is that folder itself and ".." its parent, so
    // this would be gone if either were accepted.
    EXPECT_TRUE(node().Exists("/var/packages"));

    // With force a package that is not there is skipped.
    EXPECT_EQ(manager.uninstallPKGs({"Missing", "Media"}, true), 0);
    EXPECT_FALSE(node().Exists("/var/packages/Media"));
    EXPECT_EQ(manager.uninstallPKGs({}, false), 0);

    // Refused requests are logged as well, with their names as given and in the order of the
    // calls.
    EXPECT_EQ(
        LogLines(),
        (std::vector<std::string>{
            R"({"call":"uninstallPKGs","force":false,"names":["Web","Media"],"result":0})",
            R"({"call":"uninstallPKGs","force":true,"names":["Media","../Keep"],"result":-1})",
            R"({"call":"uninstallPKGs","force":true,"names":["Media","Keep/INFO"],"result":-1})",
            R"({"call":"uninstallPKGs","force":true,"names":["Media",""],"result":-1})",
            R"({"call":"uninstallPKGs","force":true,"names":["Media",".."],"result":-1})",
            R"({"call":"uninstallPKGs","force":false,"names":["Media","Missing"],"result":-1})",
            R"({"call":"uninstallPKGs","force":true,"names":["Missing","Media"],"result":0})",
            R"({"call":"uninstallPKGs","force":false,"names":[],"result":0})",
        }));
}

TEST_F(PackageManagerTest, UninstallNeverLeavesTheNodeRoot) {
    // The peer's root lies outside this node's root and shows any removal that goes too far.
    NodeRoot& other = AddPeer();
    other.WriteFile("/var/packages/Media/INFO", "version=1\n");
    // A link in place of a package folder is no installed package; removed by force, the link
    // goes and its target stays.
    node().LinkHostTool("/var/packages/Linked", other.Path("/var/packages/Media"));
    std::list<PackageInfo> packages;
    EXPECT_EQ(manager.enumPackageInfo(packages, "", ~0ull), 0);
    EXPECT_TRUE(packages.empty());
    // Without force the link counts as a missing package, which refuses the request.
    EXPECT_EQ(manager.uninstallPKGs({"Linked"}, false), -1);
    EXPECT_TRUE(node().Exists("/var/packages/Linked"));
    EXPECT_EQ(manager.uninstallPKGs({"Linked"}, true), 0);
    EXPECT_FALSE(node().Exists("/var/packages/Linked"));
    EXPECT_TRUE(other.Exists("/var/packages/Media/INFO"));

    // The package folder itself leads elsewhere: refused.
    node().Remove("/var/packages");
    node().LinkHostTool("/var/packages", other.Path("/var/packages"));
    // Media does exist behind the link, so a manager that followed it would find the package and
    // delete it from the peer.
    EXPECT_EQ(manager.uninstallPKGs({"Media"}, false), -1);
    EXPECT_TRUE(other.Exists("/var/packages/Media/INFO"));
}

}  // namespace
