// The version check across the pair: each node asks the other's web API for its host name, its
// firmware and its package, with the stored credential, and compares them with its own.
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <json/json.h>

#include <quelha/ha_version.h>
#include <quelha/json_value.h>

#include "pair_login.h"
#include "two_node.h"

namespace {

// SetUp removes this log after the login and CoreCalls reads a missing file as no calls, so a test
// sees just the requests made after its setup.
const char* const kCoreLog = "/.platform/webapi/core.log";

// Bad JSON is recorded as a non-fatal failure that shows the text, because a gtest ASSERT cannot
// be used in a function that returns a value.
Json::Value Parse(const std::string& text) {
    Json::Value value;
    EXPECT_TRUE(Json::fromString(value, text)) << text;
    return value;
}

class VersionPairTest : public quelha_test::TwoNodeTest {
  protected:
    void SetUp() override {
        quelha_test::TwoNodeTest::SetUp();
        // A skip or a fatal failure in the base SetUp returns from that function alone, so it has
        // to be checked here before the nodes are used.
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        SetFacts(a(), "alpha", "7321", "4", "QuelOS 5.1.0-7321 Update 4");
        SetFacts(b(), "beta", "7400", "0", "QuelOS 5.2.0-7400");
        for (quelha_test::NodeRoot* n : {&a(), &b()}) {
            n->WriteFile("/.platform/network.json",
                         R"({"interfaces": {"eth0": {"mtu": 1500, "mtu_config": 1500}}})");
        }
        quelha_test::InstallPackageAndLogIn(harness());
        // This comes after the login so that nothing the installation or the login wrote is
        // counted as a request of the version check.
        for (quelha_test::NodeRoot* n : {&a(), &b()}) {
            n->Remove(kCoreLog);
            n->ClearLog();
        }
    }

    // The same version is written in two forms, which the caller must keep in step: build "7321"
    // and update "4" go to VERSION, and "QuelOS 5.1.0-7321 Update 4" goes to system.json as the
    // firmware text.
    static void SetFacts(const quelha_test::NodeRoot& n, const std::string& hostname,
                         const std::string& build, const std::string& update,
                         const std::string& firmware) {
        n.WriteFile("/etc.defaults/quelinfo.conf",
                    "unique=quelvane_qn1234\nmaxdisks=12\nupnpmodelname=QN\n");
        n.WriteFile("/etc.defaults/VERSION",
                    "buildnumber=" + build + "\nsmallfixnumber=" + update + "\n");
        Json::Value system(Json::objectValue);
        system["serial"] = "S-" + hostname;
        system["mem_size_kb"] = 8388608;
        system["hostname"] = hostname;
        system["firmware_ver"] = firmware;
        n.WriteFile("/.platform/system.json", Json::toString(system));
    }

    // The calls of the node's system and package APIs, one JSON value each.
    static std::vector<Json::Value> CoreCalls(const quelha_test::NodeRoot& n) {
        std::vector<Json::Value> calls;
        const std::string text = n.Exists(kCoreLog) ? n.ReadFile(kCoreLog) : std::string();
        size_t pos = 0;
        while (pos < text.size()) {
            size_t end = text.find('\n', pos);
            calls.push_back(Parse(text.substr(pos, end - pos)));
            // A last line without a newline is read as well: for "x\ny" the second search finds no
            // end, substr takes the rest, and pos moves to the text size, which ends the loop.
            pos = end == std::string::npos ? text.size() : end + 1;
        }
        return calls;
    }
};

TEST_F(VersionPairTest, EachNodeAsksTheOtherAndTellsWhoMustUpgrade) {
    // B's package is newer, A's system is older.
    b().WriteFile("/var/packages/Pairvault/INFO", "package=Pairvault\nversion=3.1.3-20\n");
    // The part before the dash decides here: 3.1.3-20 is newer than 3.1.2-1205 although 20 is less
    // than 1205.
    a().WriteFile("/var/packages/Pairvault/INFO", "package=Pairvault\nversion=3.1.2-1205\n");
    Json::Value out(Json::arrayValue);
    ASSERT_EQ(1, HAVerifyVersion(out)) << a().ReadFile("/.platform/ha.log");
    EXPECT_EQ(Parse(R"([{"name":"xqm","version":"7400","operation":"upgrade","location":"local",
                         "hostname":"alpha"},
                        {"name":"pkg","version":"3.1.3-20","operation":"upgrade",
                         "location":"local","hostname":"alpha"}])"),
              out);
    // The requests as B's web API received them, in their order.
    const std::vector<Json::Value> expected = {
        Parse(R"({"api":"QUEL.Core.System","method":"info","version":3,
                  "params":{"type":"network"}})"),
        Parse(R"({"api":"QUEL.Core.System","method":"info","version":3,
                  "params":{"type":"firmware"}})"),
        Parse(R"({"api":"QUEL.Core.Package","method":"get","version":1,
                  "params":{"id":"Pairvault"}})"),
    };
    // Comparing whole vectors pins the number and the order of the requests as well as their
    // content. A's own log stays empty, so the check does not ask its own node through the web
    // API.
    EXPECT_EQ(expected, CoreCalls(b()));
    EXPECT_TRUE(CoreCalls(a()).empty());

    // From B, A is the one behind: B tells A to act.
    b().Activate();
    // With B active the same two differences are found, still naming alpha as the node to upgrade,
    // but its location turns from local to remote.
    Json::Value back(Json::arrayValue);
    ASSERT_EQ(1, HAVerifyVersion(back)) << b().ReadFile("/.platform/ha.log");
    a().Activate();
    EXPECT_EQ(Parse(R"([{"name":"xqm","version":"7400","operation":"upgrade","location":"remote",
                         "hostname":"alpha"},
                        {"name":"pkg","version":"3.1.3-20","operation":"upgrade",
                         "location":"remote","hostname":"alpha"}])"),
              back);
    EXPECT_EQ(expected, CoreCalls(a()));
}

TEST_F(VersionPairTest, APeerWithoutThePackageMustInstallIt) {
    a().WriteFile("/var/packages/Pairvault/INFO", "package=Pairvault\nversion=3.1.2-1205\n");
    // Without INFO the entry says "install" instead of "upgrade" and carries A's own package
    // version. It is the second entry because the system difference, 7321 against 7400, comes
    // first.
    b().Remove("/var/packages/Pairvault/INFO");
    Json::Value out(Json::arrayValue);
    ASSERT_EQ(1, HAVerifyVersion(out)) << a().ReadFile("/.platform/ha.log");
    EXPECT_EQ(Parse(R"({"name":"pkg","version":"3.1.2-1205","operation":"install",
                        "location":"remote","hostname":"beta"})"),
              out[1]);
    // The package request is still sent and logged when the peer has no package, so the count
    // stays at three.
    EXPECT_EQ(3u, CoreCalls(b()).size());
}

}  // namespace
