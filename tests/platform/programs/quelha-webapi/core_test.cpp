// The core APIs of the web-API stand-in of a node: system information, packages and the disk
// firmware upgrade.
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include <quelha/json_value.h>

#include "node_root.h"
#include "webapi_support.h"

using quelha_test::WebapiCoreTest;

namespace {

TEST_F(WebapiCoreTest, SystemInfoAnswersFromTheSystemFile) {
    // The host name is set on the node and left out of the file, so "alpha" below can only come
    // from the fallback.
    node().SetNodeField("local", "hostname", "alpha");
    node().WriteFile("/.platform/system.json",
                     R"({"model":"QV-20","serial":"S42","version":"7.1","firmware_ver":)"
                     R"("QuelOS 7.1-69057 Update 3"})");
    // All three supported versions must give the same answer.
    for (int version = 1; version <= 3; ++version) {
        Json::Value reply = Call("QUEL.Core.System", "info", version, R"({"type":"firmware"})");
        ASSERT_TRUE(reply["success"].asBool()) << version;
        const Json::Value& data = reply["data"];
        EXPECT_EQ(data["model"].asString(), "QV-20");
        EXPECT_EQ(data["serial"].asString(), "S42");
        EXPECT_EQ(data["version"].asString(), "7.1");
        EXPECT_EQ(data["firmware_ver"].asString(), "QuelOS 7.1-69057 Update 3");
        // No host name in the file: this node's own.
        EXPECT_EQ(data["hostname"].asString(), "alpha");
    }
    // The file is replaced between calls, so the new values also show that it is read on each call
    // and not cached. A host name in the file now wins over "alpha".
    node().WriteFile("/.platform/system.json", R"({"hostname":"named","model":5})");
    Json::Value reply = Call("QUEL.Core.System", "info", 3, R"({"type":"network"})");
    EXPECT_EQ(reply["data"]["hostname"].asString(), "named");
    EXPECT_EQ(reply["data"]["model"].asString(), "");  // not a text: as if missing
}

TEST_F(WebapiCoreTest, SystemInfoFailures) {
    // Versions 4 and 0 lie just outside the supported range of 1 to 3 on either side.
    EXPECT_EQ(Code(Call("QUEL.Core.System", "info", 4)), 104);
    EXPECT_EQ(Code(Call("QUEL.Core.System", "info", 0)), 104);
    EXPECT_EQ(Code(Call("QUEL.Core.System", "info", 3, R"({"type":1})")), 101);
    EXPECT_EQ(Code(Call("QUEL.Core.System", "reboot", 3)), 103);
    // The last argument is the account. Left empty, it gives 105 although the call itself is
    // valid.
    EXPECT_EQ(Code(Call("QUEL.Core.System", "info", 3, "{}", "")), 105);
    node().WriteFile("/.platform/system.json", "{broken");
    EXPECT_EQ(Code(Call("QUEL.Core.System", "info", 3)), 100);
    // This text is valid JSON but not an object, and it gives the same 100 as text that cannot be
    // parsed.
    node().WriteFile("/.platform/system.json", "[1]");
    EXPECT_EQ(Code(Call("QUEL.Core.System", "info", 3)), 100);
}

TEST_F(WebapiCoreTest, PackageGetReadsTheInfoFile) {
    // The text mixes quoted and bare values, a line without "=" and a Windows line end. The quotes
    // and the carriage return must not reach the answer, so the last value is "Q".
    node().WriteFile("/var/packages/Pairvault/INFO",
                     "package=\"Pairvault\"\nversion=\"2.1.0-0042\"\nnot a pair\nmaintainer=Q\r\n");
    Json::Value reply = Call("QUEL.Core.Package", "get", 1, R"({"id":"Pairvault"})");
    ASSERT_TRUE(reply["success"].asBool());
    EXPECT_EQ(reply["data"]["id"].asString(), "Pairvault");
    EXPECT_EQ(reply["data"]["version"].asString(), "2.1.0-0042");
    EXPECT_EQ(reply["data"]["package"].asString(), "Pairvault");
    EXPECT_EQ(reply["data"]["maintainer"].asString(), "Q");
    // The four are id, version, package and maintainer, so the line that is no pair added nothing.
    EXPECT_EQ(reply["data"].size(), 4u);

    // The id answered is the one asked for, and an "id" entry in the INFO text cannot replace it.
    // A missing version becomes an empty text.
    node().WriteFile("/var/packages/Other/INFO", "id=forged\n");
    reply = Call("QUEL.Core.Package", "get", 1, R"({"id":"Other"})");
    EXPECT_EQ(reply["data"]["id"].asString(), "Other");
    EXPECT_EQ(reply["data"]["version"].asString(), "");
}

TEST_F(WebapiCoreTest, PackageGetReadsTheInfoAsThePackageManagerDoes) {
    // The first entry of a key wins, "version" included.
    node().WriteFile("/var/packages/Twice/INFO", "version=1.0\nmaintainer=A\nversion=2.0\n");
    Json::Value reply = Call("QUEL.Core.Package", "get", 1, R"({"id":"Twice"})");
    ASSERT_TRUE(reply["success"].asBool());
    EXPECT_EQ(reply["data"]["version"].asString(), "1.0");
    EXPECT_EQ(reply["data"]["maintainer"].asString(), "A");

    // What the package manager does not count as installed is not installed here either.
    node().WriteFile("/var/packages/Huge/INFO", "version=1\n" + std::string(64 * 1024, 'x'));
    node().MakeDir("/var/packages/DirInfo/INFO");
    node().WriteFile("/opt/elsewhere/INFO", "version=3\n");
    // The INFO behind the link is a good one, so the refusal comes from the package directory
    // being a link.
    ASSERT_EQ(
        symlink(node().Path("/opt/elsewhere").c_str(), node().Path("/var/packages/Linked").c_str()),
        0);
    for (const char* id : {"Huge", "DirInfo", "Linked"}) {
        reply = Call("QUEL.Core.Package", "get", 1, std::string("{\"id\":\"") + id + "\"}");
        EXPECT_EQ(Code(reply), 4545) << id;
        // The error names the id asked for, so a caller can tell which package was missing.
        EXPECT_EQ(reply["error"]["errors"]["id"].asString(), id);
    }
    // At the limit it is installed.
    node().WriteFile("/var/packages/Full/INFO", "version=1\n" + std::string(64 * 1024 - 10, 'x'));
    EXPECT_EQ(Call("QUEL.Core.Package", "get", 1, R"({"id":"Full"})")["data"]["version"].asString(),
              "1");
}

TEST_F(WebapiCoreTest, SystemAndPackageCallsAreJournaled) {
    node().WriteFile("/var/packages/Pairvault/INFO", "version=3.1.2-1205\n");
    Call("QUEL.Core.System", "info", 3, R"({"type":"firmware"})");
    Call("QUEL.Core.Package", "get", 1, R"({"id":"Pairvault"})");
    // This call fails with 4545 but is journaled all the same, since it got as far as the method.
    Call("QUEL.Core.Package", "get", 1, R"({"id":"Missing"})");
    // Refused before the method: version, account.
    Call("QUEL.Core.System", "info", 4);
    Call("QUEL.Core.System", "info", 3, "{}", "");
    // The disk firmware API is not written to this journal, so its call must be missing below.
    Call("QUEL.Core.Storage.Disk.FWUpgrade", "list", 1);
    // The comparison is exact: one compact JSON object per line, in call order, with the keys
    // sorted by name.
    EXPECT_EQ(
        node().ReadFile("/.platform/webapi/core.log"),
        R"({"api":"QUEL.Core.System","method":"info","params":{"type":"firmware"},"version":3})"
        "\n"
        R"({"api":"QUEL.Core.Package","method":"get","params":{"id":"Pairvault"},"version":1})"
        "\n"
        R"({"api":"QUEL.Core.Package","method":"get","params":{"id":"Missing"},"version":1})"
        "\n");
    struct stat st;
    ASSERT_EQ(0, stat(node().Path("/.platform/webapi/core.log").c_str(), &st));
    EXPECT_EQ(0600u, st.st_mode & 07777);

    // A link at the journal's place is not written through.
    node().Remove("/.platform/webapi/core.log");
    node().WriteFile("/.platform/elsewhere", "");
    ASSERT_EQ(0, symlink(node().Path("/.platform/elsewhere").c_str(),
                         node().Path("/.platform/webapi/core.log").c_str()));
    // The call still succeeds although its journal entry cannot be written.
    EXPECT_TRUE(Call("QUEL.Core.System", "info", 3)["success"].asBool());
    EXPECT_EQ("", node().ReadFile("/.platform/elsewhere"));
}

TEST_F(WebapiCoreTest, PackageGetFailures) {
    // This file lies where the id "../" would lead from /var/packages. If such an id were used as
    // a path, the call would find it and succeed instead of giving 101.
    node().WriteFile("/var/INFO", "version=1\n");
    struct Case {
        const char* params;
        int code;
    } cases[] = {
        {R"({"id":"Missing"})", 4545},
        {R"({"id":"../"})", 101},
        {R"({"id":".."})", 101},
        {R"({"id":"a/b"})", 101},
        {R"({"id":""})", 101},
        {R"({"id":3})", 101},
        {"{}", 101},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Code(Call("QUEL.Core.Package", "get", 1, c.params)), c.code) << c.params;
    }
    // The package does not exist either, so 104 instead of 4545 shows that the version is checked
    // first.
    EXPECT_EQ(Code(Call("QUEL.Core.Package", "get", 2, R"({"id":"Missing"})")), 104);
}

TEST_F(WebapiCoreTest, DiskFirmwareUpgradeKeepsItsState) {
    const std::string api = "QUEL.Core.Storage.Disk.FWUpgrade";
    // Without a state file the list is an empty array and not an error.
    Json::Value empty = Call(api, "list", 1);
    ASSERT_TRUE(empty["success"].asBool());
    EXPECT_TRUE(empty["data"]["disks"].isArray());
    EXPECT_EQ(empty["data"]["disks"].size(), 0u);

    node().WriteFile("/.platform/disk_fw.json",
                     R"({"disks":[{"id":"sata1","firmware":"SC60"},{"id":"sata2"}]})");
    Json::Value list = Call(api, "list", 1);
    ASSERT_EQ(list["data"]["disks"].size(), 2u);
    EXPECT_EQ(list["data"]["disks"][0]["firmware"].asString(), "SC60");

    Json::Value idle = Call(api, "status", 1);
    EXPECT_EQ(idle["data"]["state"].asString(), "idle");
    EXPECT_FALSE(idle["data"]["auto_launch"].asBool());

    // A disk that is not in the list, an empty list and a bare text are all refused, and the
    // status afterwards shows that none of them started an upgrade.
    EXPECT_EQ(Code(Call(api, "upgrade", 1, R"({"disks":["sata9"]})")), 101);
    EXPECT_EQ(Code(Call(api, "upgrade", 1, R"({"disks":[]})")), 101);
    EXPECT_EQ(Code(Call(api, "upgrade", 1, R"({"disks":"sata1"})")), 101);
    EXPECT_EQ(Call(api, "status", 1)["data"]["state"].asString(), "idle");

    ASSERT_TRUE(Call(api, "upgrade", 1, R"({"disks":["sata2"]})")["success"].asBool());
    Json::Value pending = Call(api, "status", 1)["data"];
    EXPECT_EQ(pending["state"].asString(), "pending");
    // The status must match what was written to the file, so the pending upgrade outlasts the call
    // that started it.
    EXPECT_EQ(pending["disks"], ReadJson("/.platform/disk_fw.json")["upgrade"]["disks"]);
    EXPECT_EQ(pending["disks"][0].asString(), "sata2");
    // Both flags are on after an upgrade is requested. The two cancel methods then turn them off
    // one at a time, and the first must not touch the other's flag.
    EXPECT_TRUE(pending["send_notification"].asBool());
    EXPECT_TRUE(pending["auto_launch"].asBool());

    ASSERT_TRUE(Call(api, "cancel_send_notification", 1, "null")["success"].asBool());
    EXPECT_FALSE(Call(api, "status", 1)["data"]["send_notification"].asBool());
    EXPECT_TRUE(Call(api, "status", 1)["data"]["auto_launch"].asBool());
    ASSERT_TRUE(Call(api, "cancel_auto_launch", 1)["success"].asBool());
    EXPECT_FALSE(ReadJson("/.platform/disk_fw.json")["auto_launch"].asBool());
    // The list survives the changes.
    EXPECT_EQ(ReadJson("/.platform/disk_fw.json")["disks"].size(), 2u);

    node().WriteFile("/.platform/disk_fw.json", "not json");
    EXPECT_EQ(Code(Call(api, "status", 1)), 100);
    EXPECT_EQ(Code(Call(api, "cancel_auto_launch", 1)), 100);
    // A change on an unreadable file fails without writing, so the old text is still there and not
    // replaced by a fresh state.
    EXPECT_EQ(node().ReadFile("/.platform/disk_fw.json"), "not json");
}

}  // namespace
