// Version and model compatibility of the two nodes (unit "ha").
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <json/json.h>

#include <quelha/ha_version.h>
#include <quelha/json_value.h>
#include <quelha/req_remote.h>
#include <quelplatform/hacore.h>

#include "internal/ha_version_internal.h"
#include "node_root.h"
#include "peer_support.h"

namespace {

using quelha_test::NodeRootTest;

// SetUpWebPeer, the login and the fake "ip" answer in SetUpLoggedInPeer must all speak of this one
// address. The fake tool has it written out in its script, so a change here has to be made there
// too.
const char* const kPeerAddress = "10.9.0.2";
const char* const kQuelinfo = "/etc.defaults/quelinfo.conf";
const char* const kVersion = "/etc.defaults/VERSION";
const char* const kSystem = "/.platform/system.json";
// The same path is written on node() and on peer() with different content. What counts is the node
// the file is written on, not the path.
const char* const kPackageInfo = "/var/packages/Pairvault/INFO";
const char* const kModelGroups = "/var/packages/Pairvault/target/etc/model_groups.list";
const char* const kHybridGroups = "/usr/quel/etc/hybrid_ha_model_groups.list";
const char* const kHaConf = "/usr/quel/etc/packages/Pairvault/ha.conf";
const char* const kInfoLocal = "/tmp/ha/info_node.local";
// Both info files are written on node(), this one too: it holds the peer's versions as this node
// sees them, so no peer is needed for the HACheckVerMismatch test.
const char* const kInfoRemote = "/tmp/ha/info_node.remote";

// A text that does not parse marks the test as failed and prints the text, but the test goes on
// with the value. Expected documents are built with it as well, so comparisons are between JSON
// values, and neither blanks nor the order of keys in an object matter.
Json::Value Parse(const std::string& text) {
    Json::Value value;
    EXPECT_TRUE(Json::fromString(value, text)) << text;
    return value;
}

// Fixture for the tests that need a node's files, log or state. node() is the node under test.
// peer() is used only after AddPeer() has run, either directly or through SetUpLoggedInPeer().
class VersionTest : public NodeRootTest {
  protected:
    // The texts of this unit's log lines at the level, without their prefix.
    std::vector<std::string> Texts(const std::string& level) {
        // Lines of another level or unit are dropped because the tag has to stand at the very
        // start. The search for ": " begins behind the tag, and the text runs from the first match
        // to the end of the line, so a later ": " stays part of it. A line without that separator
        // is kept whole, so it shows up in a comparison instead of vanishing.
        std::vector<std::string> texts;
        const std::string tag = "[HA-" + level + "] ha:";
        for (const std::string& line : node().LogLines()) {
            if (line.compare(0, tag.size(), tag) != 0) {
                continue;
            }
            std::string::size_type sep = line.find(": ", tag.size());
            texts.push_back(sep == std::string::npos ? line : line.substr(sep + 2));
        }
        return texts;
    }

    // The node facts of this node "alpha": model qn1234, operating system build and update.
    void SetLocalFacts(const std::string& build = "7321", const std::string& update = "4") {
        // The name has the form "quelvane_" plus the model. The model is what QUELHAIsHybrid
        // compares with model0 and model1, so the configurations in that test have to name qn1234.
        node().WriteFile(kQuelinfo, "unique=quelvane_qn1234\nmaxdisks=12\nupnpmodelname=QN\n");
        // The values go in as they are, so a test can pass "73x1" or an empty text to make the
        // build unreadable.
        node().WriteFile(kVersion, "buildnumber=" + build + "\nsmallfixnumber=" + update + "\n");
        node().WriteFile(kSystem,
                         R"({"serial": "S1", "mem_size_kb": 8388608, "hostname": "alpha"})");
    }

    // The peer "beta" at kPeerAddress, logged in to with the stored credential.
    void SetUpLoggedInPeer() {
        // The peer has to exist before peer() is handed to SetUpWebPeer, and the web side has to
        // be up before the login below.
        AddPeer();
        quelha_test::SetUpWebPeer(node(), peer(), kPeerAddress);
        node().InstallFakeTool("/sbin/ip",
                               "echo '10.9.0.2 dev eth1 src 10.9.0.1 uid 0'; echo '    cache'");
        node().InstallFakeTool("/bin/ping", "exit 0");
        node().WriteFile("/.platform/network.json",
                         R"({"interfaces": {"eth1": {"mtu": 1500, "mtu_config": 1500}}})");
        HA_REQ_REMOTE_NODE_INFO info;
        // Fields that are not set below stay zero, and the copied texts end within zeroed memory.
        memset(&info, 0, sizeof(info));
        info.port = 5000;
        strcpy(info.protocol, "http");
        strcpy(info.account, "admin");
        strcpy(info.host, kPeerAddress);
        strcpy(info.password, "secret");
        Json::Value reply;
        // A failed ASSERT only leaves this helper. The calling test still runs on, without a login
        // and with the log not cleared, so its later failures are then only consequences.
        ASSERT_EQ(0, HAReqRemoteLogin(reply, &info));
        // Tests compare complete lists of log texts, so lines from the login must not be left in
        // the log.
        node().ClearLog();
    }

    void SetPeerSystem(const std::string& firmware, const std::string& hostname = "beta") {
        // The file is replaced as a whole and holds just these two fields. A call without a
        // hostname therefore puts the name back to "beta".
        Json::Value system(Json::objectValue);
        system["firmware_ver"] = firmware;
        system["hostname"] = hostname;
        peer().WriteFile(kSystem, Json::toString(system));
    }
    // The peer's package version; null: the peer has no package.
    void SetPeerPackage(const char* version) {
        // Removing INFO is how a test gets the peer to answer that it has no package. A version
        // that cannot be parsed is a different case and goes through the other branch.
        if (version == nullptr) {
            peer().Remove(kPackageInfo);
        } else {
            peer().WriteFile(kPackageInfo,
                             std::string("package=Pairvault\nversion=") + version + "\n");
        }
    }
};

// ---- Readers of version texts and replies --------------------------------------------------

TEST(VersionTexts, FirmwareTextGivesBuildAndUpdate) {
    // The count tells how much was read: 2 for build and update, 1 for the build alone, 0 for
    // nothing. With 1 the vector still has two elements and the update is 0, so it can be compared
    // with a full version.
    struct Case {
        const char* text;
        int count;
        std::vector<int> version;
    };
    // The build is the number after the first "-", and some text has to stand before that "-". The
    // word "update" counts in either case and with or without blanks around it. In "a-b-2466" the
    // first "-" is followed by "b", so nothing is read. In "5.1.0--2147483648" the second "-" is
    // the sign of the number. An update too large for an int costs only the update: the build
    // stays and the count is 1.
    const Case cases[] = {
        {"QTS 5.1.0-2466 Update 3", 2, {2466, 3}},
        {"5.1.0-2466 UPDATE 3", 2, {2466, 3}},
        {"5.1.0-2466 update3", 2, {2466, 3}},
        {"5.1.0-2466update  12", 2, {2466, 12}},
        {"5.1.0-2466", 1, {2466, 0}},
        {"5.1.0-2466 patch 2", 1, {2466, 0}},
        {"5.1.0-2466 update x", 1, {2466, 0}},
        {"5.1.0- 2466", 1, {2466, 0}},
        {"5.1.0-+7 update -1", 2, {7, -1}},
        // Only the first "-" counts.
        {"a-b-2466", 0, {}},
        {"-2466 update 1", 0, {}},
        {"5.1.0", 0, {}},
        {"", 0, {}},
        {"5.1.0-", 0, {}},
        // A number that an int cannot hold is not read.
        {"5.1.0-2147483648", 0, {}},
        {"5.1.0-2147483647 update 99999999999", 1, {2147483647, 0}},
        {"5.1.0--2147483648", 1, {-2147483647 - 1, 0}},
    };
    for (const Case& c : cases) {
        // The vector is new for each case, so a text that gives nothing has to leave it empty.
        std::vector<int> version;
        EXPECT_EQ(c.count, ha_version::ParseFirmwareVersion(c.text, version)) << c.text;
        EXPECT_EQ(c.version, version) << c.text;
    }
}

TEST(VersionTexts, PackageVersionNeedsFourNumbers) {
    struct Case {
        const char* text;
        bool read;
        std::vector<int> version;
    };
    // It is all or nothing here, unlike the firmware text: with one number missing or too large,
    // the vector stays empty. Blanks may stand before a number but not before a separator, so " 3.
    // 1. 2- 7" is read and "3 .1.2-1" is not. Text behind the fourth number is ignored.
    const Case cases[] = {
        {"3.1.2-1205", true, {3, 1, 2, 1205}},
        {"3.1.2-1205 beta", true, {3, 1, 2, 1205}},
        {" 3. 1. 2- 7", true, {3, 1, 2, 7}},
        {"3.1.2", false, {}},
        {"3.1-2", false, {}},
        {"3.1.2-", false, {}},
        {"3 .1.2-1", false, {}},
        {"v3.1.2-1", false, {}},
        {"", false, {}},
        {"3.1.2-99999999999", false, {}},
    };
    for (const Case& c : cases) {
        std::vector<int> version;
        EXPECT_EQ(c.read, ha_version::ParsePackageVersion(c.text, version)) << c.text;
        EXPECT_EQ(c.version, version) << c.text;
    }
}

TEST(VersionTexts, RepliesOfThePeer) {
    std::vector<int> version;
    EXPECT_EQ(2, ha_version::ReadFirmwareReply(
                     Parse(R"({"success":true,"data":{"firmware_ver":"5.2.0-2860 Update 1"}})"),
                     version));
    EXPECT_EQ((std::vector<int>{2860, 1}), version);
    // These replies are valid JSON of the wrong shape: a number in place of the text, a list in
    // place of the data object, an error, a list at the top, and null. Both readers have to answer
    // "nothing" to them rather than throw on a type they do not expect.
    for (const char* text : {R"({"success":true,"data":{"firmware_ver":5}})",
                             R"({"success":true,"data":["5.2.0-2860"]})",
                             R"({"success":false,"error":{"code":100}})", R"([1])", "null"}) {
        std::vector<int> none;
        EXPECT_EQ(0, ha_version::ReadFirmwareReply(Parse(text), none)) << text;
        EXPECT_EQ("", ha_version::ReadHostnameReply(Parse(text))) << text;
    }
    // The hostname is read from "data" alone; this reply has no "success" member.
    EXPECT_EQ("beta", ha_version::ReadHostnameReply(Parse(R"({"data":{"hostname":"beta"}})")));

    using ha_version::PackageReply;
    // Only the number 4545 as error code means that the peer has no package. The text "4545",
    // another code, a missing code or an error that is no object count as a refusal. A reply
    // without an error member and without a readable version is unparsable, and so is a list that
    // merely contains the word "error".
    const std::pair<const char*, PackageReply> cases[] = {
        {R"({"success":true,"data":{"version":"3.1.2-1205"}})", PackageReply::kVersion},
        {R"({"success":false,"error":{"code":4545}})", PackageReply::kNoPackage},
        {R"({"success":false,"error":{"code":4501}})", PackageReply::kRefused},
        {R"({"success":false,"error":{"code":"4545"}})", PackageReply::kRefused},
        {R"({"success":false,"error":{}})", PackageReply::kRefused},
        {R"({"success":false,"error":7})", PackageReply::kRefused},
        {R"({"success":true,"data":{"version":"3.1.2"}})", PackageReply::kUnparsable},
        {R"({"success":true,"data":{"version":3}})", PackageReply::kUnparsable},
        {R"({"success":true})", PackageReply::kUnparsable},
        {"null", PackageReply::kUnparsable},
        {R"(["error"])", PackageReply::kUnparsable},
    };
    for (const auto& c : cases) {
        std::vector<int> read;
        EXPECT_EQ(c.second, ha_version::ReadPackageReply(Parse(c.first), read)) << c.first;
    }
}

TEST_F(VersionTest, CompareVersionsElementByElement) {
    struct Case {
        std::vector<int> a, b;
        int result;
    };
    // The first element that differs decides, and later ones no longer count: {3,2,0,0} against
    // {3,1,9,9} gives 1 because 2 is greater than 1, although 0 is less than 9 after that. Two
    // empty versions are equal.
    const Case cases[] = {
        {{5, 1}, {5, 1}, 0},
        {{5, 1}, {5, 2}, -1},
        {{6, 0}, {5, 9}, 1},
        {{3, 1, 2, 7}, {3, 1, 3, 0}, -1},
        {{3, 2, 0, 0}, {3, 1, 9, 9}, 1},
        {{}, {}, 0},
    };
    for (const Case& c : cases) {
        // 42 is none of the three possible results, so a call that returns 1 without setting the
        // result is noticed.
        int result = 42;
        EXPECT_EQ(1, HACompareVersion(result, c.a, c.b));
        EXPECT_EQ(c.result, result);
    }
    // Versions of different length cannot be compared. The call returns 0, logs one error and
    // leaves the result as it was, so callers have to look at the return value first.
    int result = 42;
    EXPECT_EQ(0, HACompareVersion(result, {5, 1}, {3, 1, 2, 7}));
    EXPECT_EQ(42, result);
    EXPECT_EQ((std::vector<std::string>{"Bad parameters to compare version"}), Texts("ERROR"));
}

TEST_F(VersionTest, InstructionsCarryTheVersionText) {
    Json::Value obj(Json::objectValue);
    obj["name"] = "xqm";
    EXPECT_EQ(1, HASetXQMVerInstruction(obj, {2466, 3}, "local", "alpha"));
    EXPECT_EQ(Parse(R"({"name":"xqm","version":"2466 update 3","operation":"upgrade",
                        "location":"local","hostname":"alpha"})"),
              obj);
    // The same object is filled again, so the members from the first call are overwritten. An
    // update of 0 is left out of the text: {2466, 0} becomes "2466", not "2466 update 0".
    EXPECT_EQ(1, HASetXQMVerInstruction(obj, {2466, 0}, "remote", "beta"));
    EXPECT_EQ("2466", obj["version"].asString());
    EXPECT_EQ("remote", obj["location"].asString());
    // An xqm version needs two elements and a pkg version four. With fewer, the call returns 0
    // before it writes anything, so the object does not end up half filled.
    Json::Value untouched(Json::objectValue);
    EXPECT_EQ(0, HASetXQMVerInstruction(untouched, {2466}, "local", "alpha"));
    EXPECT_EQ(0, HASetPKGVerInstruction(untouched, {3, 1, 2}, "upgrade", "local", "alpha"));
    EXPECT_EQ(Json::Value(Json::objectValue), untouched);
    // The name is still "xqm" after this call: the setters leave "name" alone, and the caller has
    // to set it.
    EXPECT_EQ(1, HASetPKGVerInstruction(obj, {3, 1, 2, 1205}, "install", "remote", "beta"));
    EXPECT_EQ(Parse(R"({"name":"xqm","version":"3.1.2-1205","operation":"install",
                        "location":"remote","hostname":"beta"})"),
              obj);
}

// ---- HAVerifyVersion over the peer's web API -------------------------------------------------

TEST_F(VersionTest, VerifyVersionComparesBothComponents) {
    SetLocalFacts();
    SetUpLoggedInPeer();
    node().WriteFile(kPackageInfo, "package=Pairvault\nversion=\"3.1.2-1205\"\n");
    struct Case {
        const char* what;
        const char* localBuild;
        const char* localUpdate;
        const char* localPkg;
        const char* peerFirmware;
        const char* peerPkg;  // null: the peer has no package
        const char* out;
    };
    // Equal components give an entry with the name only. Otherwise the instruction goes to the
    // older node and carries the newer node's version. For "peer newer", {7321, 4} against {7321,
    // 5} makes this node the older one, so "alpha" is to upgrade to "7321 update 5". For "this
    // node newer", 7400 beats 7321 and "beta" gets the instruction. A peer without the package
    // gets "install" instead of "upgrade", with this node's version.
    const Case cases[] = {
        {"equal", "7321", "4", "3.1.2-1205", "5.1.0-7321 Update 4", "3.1.2-1205",
         R"([{"name":"xqm"},{"name":"pkg"}])"},
        {"peer newer", "7321", "4", "3.1.2-1205", "5.1.0-7321 update 5", "3.1.3-1",
         R"([{"name":"xqm","version":"7321 update 5","operation":"upgrade","location":"local",
              "hostname":"alpha"},
             {"name":"pkg","version":"3.1.3-1","operation":"upgrade","location":"local",
              "hostname":"alpha"}])"},
        {"this node newer", "7400", "0", "3.2.0-1", "QTS 5.1.0-7321", "3.1.9-99",
         R"([{"name":"xqm","version":"7400","operation":"upgrade","location":"remote",
              "hostname":"beta"},
             {"name":"pkg","version":"3.2.0-1","operation":"upgrade","location":"remote",
              "hostname":"beta"}])"},
        {"peer build alone", "7321", "0", "3.1.2-1205", "5.1.0-7321", "3.1.2-1205",
         R"([{"name":"xqm"},{"name":"pkg"}])"},
        {"peer without package", "7321", "4", "3.1.2-1205", "5.1.0-7321 update 4", nullptr,
         R"([{"name":"xqm"},{"name":"pkg","version":"3.1.2-1205","operation":"install",
              "location":"remote","hostname":"beta"}])"},
    };
    for (const Case& c : cases) {
        // Each round sets the versions of both nodes again, so the cases do not depend on their
        // order. The log is cleared only after that, which leaves just the lines of the call
        // itself.
        SetLocalFacts(c.localBuild, c.localUpdate);
        node().WriteFile(kPackageInfo,
                         std::string("package=Pairvault\nversion=") + c.localPkg + "\n");
        SetPeerSystem(c.peerFirmware);
        SetPeerPackage(c.peerPkg);
        node().ClearLog();
        Json::Value out(Json::arrayValue);
        EXPECT_EQ(1, HAVerifyVersion(out)) << c.what;
        EXPECT_EQ(Parse(c.out), out) << c.what << ": " << Json::toString(out);
        EXPECT_TRUE(Texts("ERROR").empty()) << c.what;
    }
}

TEST_F(VersionTest, VerifyVersionAppendsToWhatIsThere) {
    SetLocalFacts();
    SetUpLoggedInPeer();
    node().WriteFile(kPackageInfo, "version=3.1.2-1205\n");
    SetPeerSystem("5.1.0-7321 update 4");
    SetPeerPackage("3.1.2-1205");
    Json::Value out = Parse(R"([{"name":"earlier"}])");
    EXPECT_EQ(1, HAVerifyVersion(out));
    EXPECT_EQ(Parse(R"([{"name":"earlier"},{"name":"xqm"},{"name":"pkg"}])"), out);
    // A null value is accepted and turns into a list with the two entries.
    Json::Value none;
    EXPECT_EQ(1, HAVerifyVersion(none));
    EXPECT_EQ(Parse(R"([{"name":"xqm"},{"name":"pkg"}])"), none);
    // An object cannot take list entries. The call fails and leaves it unchanged.
    Json::Value object(Json::objectValue);
    EXPECT_EQ(0, HAVerifyVersion(object));
    EXPECT_EQ(Json::Value(Json::objectValue), object);
}

TEST_F(VersionTest, VerifyVersionFailures) {
    SetLocalFacts();
    SetUpLoggedInPeer();
    struct Case {
        const char* what;
        const char* localBuild;
        const char* localPkgInfo;  // null: no INFO file
        const char* peerFirmware;
        const char* peerPkg;
        const char* out;
        std::vector<std::string> errors;
    };
    // The xqm check comes first and its failure ends the run, so the output stays "[]" and no pkg
    // error follows. When the pkg check fails, the xqm entry is already in the output and stays
    // there. The error texts are listed in the order they are logged, inner step first, and a text
    // that is logged twice is listed twice.
    const Case cases[] = {
        {"local build not a number",
         "73x1",
         "version=3.1.2-1205\n",
         "5.1.0-7321",
         "3.1.2-1205",
         "[]",
         {"Failed to get local xqm version", "Failed to get local xqm version",
          "Failed to verify xqm version"}},
        {"local build missing",
         "",
         "version=3.1.2-1205\n",
         "5.1.0-7321",
         "3.1.2-1205",
         "[]",
         {"Failed to get local xqm version", "Failed to get local xqm version",
          "Failed to verify xqm version"}},
        {"peer firmware unreadable",
         "7321",
         "version=3.1.2-1205\n",
         "5.1.0",
         "3.1.2-1205",
         "[]",
         {"Failed to parse remote xqm version", "Failed to get remote xqm version",
          "Failed to verify xqm version"}},
        {"local package key missing",
         "7321",
         "package=Pairvault\n",
         "5.1.0-7321 update 4",
         "3.1.2-1205",
         R"([{"name":"xqm"}])",
         {"Failed to get local pkg version", "Failed to get local pkg version"}},
        {"local package missing",
         "7321",
         nullptr,
         "5.1.0-7321 update 4",
         "3.1.2-1205",
         R"([{"name":"xqm"}])",
         {"Failed to get local pkg version", "Failed to get local pkg version"}},
        {"local package unparsable",
         "7321",
         "version=3.1.2\n",
         "5.1.0-7321 update 4",
         "3.1.2-1205",
         R"([{"name":"xqm"}])",
         {"Failed to parse local pkg information", "Failed to get local pkg version"}},
        {"peer package unparsable",
         "7321",
         "version=3.1.2-1205\n",
         "5.1.0-7321 update 4",
         "3.1",
         R"([{"name":"xqm"}])",
         {"Failed to parse remote pkg information", "Failed to get remote pkg version"}},
    };
    for (const Case& c : cases) {
        // With update "4" on this node, the peer's "7321 update 4" is equal. The pkg cases
        // therefore get past the xqm check with a name-only entry.
        SetLocalFacts(c.localBuild, "4");
        if (c.localPkgInfo == nullptr) {
            node().Remove(kPackageInfo);
        } else {
            node().WriteFile(kPackageInfo, c.localPkgInfo);
        }
        SetPeerSystem(c.peerFirmware);
        SetPeerPackage(c.peerPkg);
        node().ClearLog();
        Json::Value out(Json::arrayValue);
        // The return value is 0 even where the output has gained an entry, so a filled list does
        // not mean success.
        EXPECT_EQ(0, HAVerifyVersion(out)) << c.what;
        EXPECT_EQ(Parse(c.out), out) << c.what;
        EXPECT_EQ(c.errors, Texts("ERROR")) << c.what;
    }
}

TEST_F(VersionTest, VerifyVersionWithoutThePeerOrTheLocalHostname) {
    SetLocalFacts();
    AddPeer();
    quelha_test::SetUpWebPeer(node(), peer(), kPeerAddress);
    // No stored credential: the host names cannot be had.
    Json::Value out(Json::arrayValue);
    // The host names are fetched before the components are compared. Without them the call ends
    // early and the list stays empty.
    EXPECT_EQ(0, HAVerifyVersion(out));
    EXPECT_EQ(Json::Value(Json::arrayValue), out);
    EXPECT_EQ(
        (std::vector<std::string>{"Failed to send remote request", "Failed to get hostnames"}),
        Texts("ERROR"));

    node().ClearLog();
    // The hostname is now missing on this node while the credential is still missing too. Only the
    // local error is logged and no failed request, which shows that the local name is read first
    // and that the peer is then not asked.
    node().WriteFile(kSystem, R"({"serial": "S1", "mem_size_kb": 8388608})");
    EXPECT_EQ(0, HAVerifyVersion(out));
    EXPECT_EQ((std::vector<std::string>{"Failed to get local hostname", "Failed to get hostnames"}),
              Texts("ERROR"));
}

TEST_F(VersionTest, HostnamesOfBothNodes) {
    SetLocalFacts();
    SetUpLoggedInPeer();
    // The name differs from the default "beta", so the result must come from the file written
    // here.
    SetPeerSystem("5.1.0-7321", "beta-nas");
    Json::Value doc(Json::objectValue);
    EXPECT_EQ(1, HAGetHostnames(doc));
    EXPECT_EQ(Parse(R"({"local":"alpha","remote":"beta-nas"})"), doc);
}

// ---- HACheckVerMismatch ---------------------------------------------------------------------

TEST_F(VersionTest, VersionMismatchConstraintFollowsThePublishedVersions) {
    struct Case {
        const char* what;
        bool active;
        int role;
        int status;
        bool upgrading;
        const char* local;
        const char* remote;
        bool before;
        bool after;
        const char* debug;
    };
    const char* same = R"({"NODE_XQM_VER": "5.1", "NODE_PKG_VER": "3.1.2"})";
    const char* otherPkg = R"({"NODE_XQM_VER": "5.1", "NODE_PKG_VER": "3.1.3"})";
    const char* otherXqm = R"({"NODE_XQM_VER": "5.2", "NODE_PKG_VER": "3.1.2"})";
    const char* noPkg = R"({"NODE_XQM_VER": "5.1"})";
    // The constraint is set when either version differs and cleared when both are equal. If the
    // peer's pkg version is not published, it stays as it was, set or clear. The check runs on the
    // active node and also with role 4 when "active" is false. In the last three cases it stops
    // early with a debug line. "upgrading" uses equal versions with the constraint set, so a check
    // that was not skipped would clear it and fail the case.
    const Case cases[] = {
        {"differ: set", true, 1, 1, false, same, otherPkg, false, true, nullptr},
        {"xqm differs: set", true, 1, 1, false, same, otherXqm, false, true, nullptr},
        {"equal: cleared", true, 1, 1, false, same, same, true, false, nullptr},
        {"equal stays clear", true, 1, 1, false, same, same, false, false, nullptr},
        {"active alone", false, 4, 1, false, same, otherPkg, false, true, nullptr},
        {"peer not published", true, 1, 1, false, same, noPkg, true, true, nullptr},
        {"peer not published, clear", true, 1, 1, false, same, noPkg, false, false, nullptr},
        {"passive", false, 2, 1, false, same, otherPkg, false, false,
         "Only active server should check version"},
        {"no passive", true, 1, 5, false, same, otherPkg, false, false,
         "No need to check version when there is no passive server"},
        {"upgrading", true, 1, 1, true, same, same, true, true,
         "Skip checking version mismatch during upgrade"},
    };
    for (const Case& c : cases) {
        // The fields are written anew in each round because HACheckVerMismatch changes the stored
        // constraints, and a value left over would affect the next case.
        node().SetNodeField("running", true);
        node().SetNodeField("active", c.active);
        node().SetNodeField("ha_status", c.status);
        node().SetNodeField("upgrading", c.upgrading);
        node().SetNodeField("local", "role", c.role);
        // 7 is the stored form of CRM_CONSTRAINT_VER_MISMATCH, the constraint that is asked for
        // after the call. The two have to stay in step, or the cases that start with the
        // constraint set would fail.
        node().SetNodeField("remote", "constraints",
                            c.before ? Parse("[7]") : Json::Value(Json::arrayValue));
        node().WriteFile(kInfoLocal, c.local);
        node().WriteFile(kInfoRemote, c.remote);
        node().ClearLog();
        HACheckVerMismatch();
        EXPECT_EQ(c.after ? 1 : 0,
                  HACrmHasConstraintOnNode(HA_NODE_REMOTE, CRM_CONSTRAINT_VER_MISMATCH))
            << c.what;
        EXPECT_EQ(
            c.debug == nullptr ? std::vector<std::string>{} : std::vector<std::string>{c.debug},
            Texts("DEBUG"))
            << c.what;
        EXPECT_TRUE(Texts("ERROR").empty()) << c.what;
    }
}

// ---- Model group lists ----------------------------------------------------------------------

TEST_F(VersionTest, ModelsInOneGroupLineArePaired) {
    // The list mixes its forms on purpose: commas, a comma with a blank, a blank alone, a line
    // ending in "\r\n", and a last line without a line end.
    node().WriteFile(kModelGroups, "A12,B3\nTS-h973AX, TS-873A,TS-673A\r\nC1 C2\nD1;D2\nA1,B1");
    struct Case {
        const char* a;
        const char* b;
        int result;
    };
    // 1 means the same name, 2 two names in one line, 3 no common line. The order of the two names
    // does not matter. "X9" is in no line and still gives 1, as equal names need no list.
    // "TS-673A" is found although "\r" follows it. "D1;D2" counts as one name because ";" does not
    // separate, so D1 and D2 give 3.
    const Case cases[] = {
        {"A12", "B3", 2},
        {"B3", "A12", 2},
        // Whole names only: "A1" is no name of the line "A12,B3".
        {"A1", "A12", 3},
        {"A1", "B3", 3},
        {"A1", "B1", 2},
        {"TS-873A", "TS-h973AX", 2},
        {"TS-673A", "TS-873A", 2},
        {"TS-73A", "TS-873A", 3},
        {"C1", "C2", 2},
        {"D1", "D2", 3},
        {"A12", "C1", 3},
        {"X9", "X9", 1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.result, HAModelCompatibilityCheck(c.a, c.b)) << c.a << " " << c.b;
    }
    EXPECT_TRUE(Texts("ERROR").empty());
}

TEST_F(VersionTest, ModelCheckArgumentsAndMissingList) {
    // Equal names are paired without the list.
    EXPECT_EQ(1, HAModelCompatibilityCheck("A1", "A1"));
    EXPECT_TRUE(Texts("ERROR").empty());
    // Different names do need the list. Here it does not exist, and the result is 0 for an error,
    // not 3 for "not paired".
    EXPECT_EQ(0, HAModelCompatibilityCheck("A1", "A12"));
    EXPECT_EQ((std::vector<std::string>{"Failed to open model group files"}), Texts("ERROR"));
    node().ClearLog();
    // Empty names are refused before the names are compared: two empty names give 0 and not 1. The
    // form that takes a set of lines follows the same rule.
    EXPECT_EQ(0, HAModelCompatibilityCheck("", "A1"));
    EXPECT_EQ(0, HAModelCompatibilityCheck("A1", ""));
    EXPECT_EQ(0, HAModelCompatibilityCheck("", "", {"A1"}));
    EXPECT_EQ(
        (std::vector<std::string>{"Invalid argument", "Invalid argument", "Invalid argument"}),
        Texts("ERROR"));
    // An empty list file pairs nothing.
    node().WriteFile(kModelGroups, "");
    // The file can be opened, so this is a plain "not paired" and not the error 0 of a missing
    // list.
    EXPECT_EQ(3, HAModelCompatibilityCheck("A1", "B1"));
}

TEST_F(VersionTest, ModelCheckOverASetOfLines) {
    const std::set<std::string> lines = {"A12,B3", "B3 C4", "Z1"};
    struct Case {
        const char* a;
        const char* b;
        std::set<std::string> lines;
        int result;
    };
    // The lines come from the argument, and no list file is written in this test. Pairing does not
    // carry over from line to line: B3 shares a line with A12 and another with C4, but A12 and C4
    // share none and give 3.
    const Case cases[] = {
        {"A12", "B3", lines, 2}, {"C4", "B3", lines, 2}, {"A12", "C4", lines, 3},
        {"A1", "A12", lines, 3}, {"Z1", "Z1", {}, 1},    {"Z1", "A12", {}, 3},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.result, HAModelCompatibilityCheck(c.a, c.b, c.lines)) << c.a << " " << c.b;
    }
}

TEST_F(VersionTest, HybridCombinationsOfThisModel) {
    node().WriteFile(kQuelinfo, "unique=quelvane_qn12\n");
    // The lines come back whole and unchanged if this model is one of their names. "qn123,ts9" is
    // left out because qn12 is only part of a name there. The line that occurs twice is returned
    // once, since the result is a set. The "\r" does not hinder the match but stays in the
    // returned text.
    node().WriteFile(kHybridGroups, "qn12,ts9\nqn123,ts9\nts9 qn12\nqn12,ts9\n\nxq1,qn12\r\n");
    EXPECT_EQ((std::set<std::string>{"qn12,ts9", "ts9 qn12", "xq1,qn12\r"}),
              HAGetSupportHybridCombination());
    EXPECT_TRUE(Texts("ERROR").empty());

    // A name without the "quelvane_" prefix is taken as it stands.
    node().WriteFile(kQuelinfo, "unique=qn123\n");
    EXPECT_EQ((std::set<std::string>{"qn123,ts9"}), HAGetSupportHybridCombination());
    // An empty model name is in no line.
    node().WriteFile(kQuelinfo, "unique=quelvane_\n");
    EXPECT_TRUE(HAGetSupportHybridCombination().empty());
    EXPECT_TRUE(Texts("ERROR").empty());

    // Without the list: nothing, without a log line.
    node().Remove(kHybridGroups);
    EXPECT_TRUE(HAGetSupportHybridCombination().empty());
    EXPECT_TRUE(Texts("ERROR").empty());
    // A list that cannot be read.
    node().MakeDir(kHybridGroups);
    EXPECT_TRUE(HAGetSupportHybridCombination().empty());
    EXPECT_EQ((std::vector<std::string>{"Failed to open model group files"}), Texts("ERROR"));

    node().ClearLog();
    // The list is still the unreadable directory, yet only the missing name is logged: the model
    // is determined before the list is opened.
    node().WriteFile(kQuelinfo, "maxdisks=8\n");
    EXPECT_TRUE(HAGetSupportHybridCombination().empty());
    EXPECT_EQ((std::vector<std::string>{"Failed to get XQM unique"}), Texts("ERROR"));
}

// ---- QUELHAIsHybrid -------------------------------------------------------------------------

TEST_F(VersionTest, HybridPairAndTheOtherModel) {
    SetLocalFacts();
    struct Case {
        const char* what;
        bool running;
        const char* conf;  // null: no configuration
        bool withBuffer;
        int result;
        const char* model;
        std::vector<std::string> errors;
    };
    // The result is 1 for a hybrid pair, 0 for none or when the node is not running, and -1 for an
    // error. The model returned is the one of model0 and model1 that is not this node's qn1234,
    // whichever place it has. With a null buffer the models are not needed, so a configuration
    // that has only the flag still gives 1.
    const Case cases[] = {
        {"not running", false, "is_hybrid=true\nmodel0=qn1234\nmodel1=ts9\n", true, 0, "", {}},
        {"not hybrid", true, "is_hybrid=false\nmodel0=qn1234\nmodel1=ts9\n", true, 0, "", {}},
        {"this node first",
         true,
         "is_hybrid=true\nmodel0=qn1234\nmodel1=ts9\n",
         true,
         1,
         "ts9",
         {}},
        {"this node second",
         true,
         "is_hybrid=true\nmodel0=ts9\nmodel1=qn1234\n",
         true,
         1,
         "ts9",
         {}},
        {"null buffer", true, "is_hybrid=true\n", false, 1, "", {}},
        {"no flag", true, "model0=qn1234\n", true, -1, "", {"Failed to get is_hybrid from conf"}},
        {"no configuration", true, nullptr, true, -1, "", {"Failed to get is_hybrid from conf"}},
        {"no model0",
         true,
         "is_hybrid=true\nmodel1=ts9\n",
         true,
         -1,
         "",
         {"Failed to get model0 from ha.conf"}},
        {"no model1",
         true,
         "is_hybrid=true\nmodel0=qn1234\n",
         true,
         -1,
         "",
         {"Failed to get model1 from ha.conf"}},
    };
    for (const Case& c : cases) {
        node().SetNodeField("running", c.running);
        if (c.conf == nullptr) {
            node().Remove(kHaConf);
        } else {
            node().WriteFile(kHaConf, c.conf, 0600);
        }
        node().ClearLog();
        // The buffer starts out empty, so the null buffer case, which never passes it on, can be
        // compared with "".
        char model[16] = {0};
        EXPECT_EQ(c.result, QUELHAIsHybrid(c.withBuffer ? model : nullptr, sizeof(model)))
            << c.what;
        // The model is only compared for a result of 1. For 0 and -1 the test says nothing about
        // the buffer.
        if (c.result == 1) {
            EXPECT_STREQ(c.model, model) << c.what;
        }
        EXPECT_EQ(c.errors, Texts("ERROR")) << c.what;
    }
    // Without the node facts.
    node().WriteFile(kHaConf, "is_hybrid=true\nmodel0=qn1234\nmodel1=ts9\n", 0600);
    node().Remove(kQuelinfo);
    node().ClearLog();
    char model[16] = {0};
    EXPECT_EQ(-1, QUELHAIsHybrid(model, sizeof(model)));
    EXPECT_EQ((std::vector<std::string>{"Failed to get node information"}), Texts("ERROR"));
}

}  // namespace
