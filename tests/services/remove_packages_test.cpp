// Package removal on leaving the pair: every installed package that is not a system package goes
// in one request to the package manager.
#include <string>
#include <vector>

#include <json/json.h>

#include <quelha/ha_serv.h>

#include "node_root.h"
#include "records_support.h"

namespace {

using quelha_test::NodeRoot;

class RemovePackagesTest : public quelha_test::NodeRootTest {
  protected:
    void Install(const std::string& name, const std::string& cls) {
        std::string info = "package=" + name + "\nversion=1.0\n";
        if (!cls.empty()) {
            info += "class=" + cls + "\n";
        }
        node().WriteFile("/var/packages/" + name + "/INFO", info);
        node().WriteFile("/var/packages/" + name + "/target/bin/run", "#!/bin/sh\n");
    }

    // The uninstall requests the package manager received.
    std::vector<Json::Value> Requests() {
        return quelha_test::JsonLines(node(), "/.platform/packages.log");
    }

    static Json::Value Names(const std::vector<std::string>& names) {
        Json::Value array(Json::arrayValue);
        for (const std::string& name : names) {
            array.append(name);
        }
        return array;
    }
};

TEST_F(RemovePackagesTest, RemovesEveryPackageThatIsNotASystemPackageInOneRequest) {
    Install("Antivirus", "");
    Install("CoreTools", "system");
    Install("MediaServer", "System");
    Install("Pairvault", "system");
    Install("WebDAV", "thirdparty");
    // A folder without INFO is not an installed package.
    node().MakeDir("/var/packages/Leftover/target");

    EXPECT_EQ(HARemovePackages(), 0);
    const auto requests = Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0]["call"].asString(), "uninstallPKGs");
    EXPECT_EQ(requests[0]["names"], Names({"Antivirus", "MediaServer", "WebDAV"}));
    EXPECT_EQ(requests[0]["force"], false);
    EXPECT_EQ(requests[0]["result"], 0);

    EXPECT_FALSE(node().Exists("/var/packages/Antivirus"));
    EXPECT_FALSE(node().Exists("/var/packages/MediaServer"));
    EXPECT_FALSE(node().Exists("/var/packages/WebDAV"));
    EXPECT_TRUE(node().Exists("/var/packages/CoreTools/INFO"));
    EXPECT_TRUE(node().Exists("/var/packages/Pairvault/INFO"));
    EXPECT_TRUE(node().Exists("/var/packages/Leftover/target"));
    // Nothing of its own is logged.
    EXPECT_TRUE(node().LogLines().empty());
}

TEST_F(RemovePackagesTest, OnlySystemPackagesGiveAnEmptyRequest) {
    Install("CoreTools", "system");
    Install("Pairvault", "system");
    EXPECT_EQ(QUEL::HA::Lib::Service::removePackages(), 0);
    const auto requests = Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0]["names"], Json::Value(Json::arrayValue));
    EXPECT_TRUE(node().Exists("/var/packages/CoreTools/INFO"));
    EXPECT_TRUE(node().Exists("/var/packages/Pairvault/INFO"));

    // No packages at all: the request is made all the same.
    node().Remove("/var/packages");
    EXPECT_EQ(HARemovePackages(), 0);
    ASSERT_EQ(Requests().size(), 2u);
    EXPECT_EQ(Requests()[1]["names"], Json::Value(Json::arrayValue));
}

TEST_F(RemovePackagesTest, TheManagersFailureIsPassedOn) {
    // "/var/packages" leads outside this node's root: the manager refuses to remove anything.
    NodeRoot& other = AddPeer();
    other.WriteFile("/var/packages/Antivirus/INFO", "version=1\n");
    node().Remove("/var/packages");
    node().LinkHostTool("/var/packages", other.Path("/var/packages"));

    EXPECT_EQ(HARemovePackages(), -1);
    EXPECT_TRUE(other.Exists("/var/packages/Antivirus/INFO"));
    const auto requests = Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0]["names"], Names({"Antivirus"}));
    EXPECT_EQ(requests[0]["result"], -1);
}

}  // namespace
