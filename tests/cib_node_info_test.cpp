// The node info set (unit "cib_node_info"): its values gathered from the platform, the set
// written whole and sent, and the reader of either node's set.
#include <gtest/gtest.h>

#include <time.h>

#include <string>
#include <vector>

#include <quelha/cib_node_info.h>
#include <quelplatform/quelenv.h>

#include "log_support.h"
#include "node_root.h"
#include "pair_support.h"

using quelha_test::LogIs;
using quelha_test::NodeTest;

namespace {

// Runs the node info unit on a test node whose platform files, log and peer inbox the tests
// control. The first tests write set files by hand and check what GetCibNodeInfo returns and logs.
// NodeInfoTest then lays down default readings, which System rewrites for a case: HANodeInfoGet
// gathers nine values from them, and SetCibNodeInfo completes the set, writes it to the local file
// and sends it to the peer. The stored local set also feeds back into the next gathering, because
// its temperature is reused while the overview flag file is absent, so cases that need a fresh
// reading must control that file.
TEST_F(NodeTest, NodeInfoMissingIsNullWithoutLog) {
    SetPair();
    EXPECT_TRUE(GetCibNodeInfo(HA_NODE_HOST0).isNull());
    EXPECT_TRUE(GetCibNodeInfo(HA_NODE_REMOTE).isNull());
    // The whole log must be empty here, not just free of errors: a set that was never written is
    // an ordinary state, unlike one that exists and cannot be read.
    EXPECT_TRUE(node().LogLines().empty());
}

TEST_F(NodeTest, NodeInfoFileOfEachNodeType) {
    SetPair();
    WriteInfo(kInfoLocal, NodeInfo("SN-A"));
    WriteInfo(kInfoRemote, NodeInfo("SN-B"));
    struct Case {
        int type;
        const char* sn;
    };
    // This node is host0, so HA_NODE_HOST0 leads to the local file and HA_NODE_HOST1 to the remote
    // one. Whatever does not resolve to this node, including HA_NODE_NONE and the undefined type
    // 7, falls to the peer's file instead of being refused.
    const Case cases[] = {
        {HA_NODE_LOCAL, "SN-A"}, {HA_NODE_REMOTE, "SN-B"}, {HA_NODE_HOST0, "SN-A"},
        {HA_NODE_HOST1, "SN-B"}, {HA_NODE_NONE, "SN-B"},   {7, "SN-B"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        Json::Value info = GetCibNodeInfo(c.type);
        ASSERT_TRUE(info.isObject());
        EXPECT_EQ(c.sn, info["NODE_SN"].asString());
    }
    EXPECT_EQ(NodeInfo("SN-A"), GetCibNodeInfo(HA_NODE_LOCAL));
    EXPECT_FALSE(HasError());
}

TEST_F(NodeTest, NodeInfoOfAnUnresolvedMemberIsThePeersCopy) {
    SetPair();
    // The configuration now names only host1, so host0 has no hostname to compare with this node's
    // own. The lookup logs that and takes the remote file, although host0 is this very node: SN-B
    // comes back where the previous test got SN-A.
    WriteConf("host1=beta\n");
    WriteInfo(kInfoLocal, NodeInfo("SN-A"));
    WriteInfo(kInfoRemote, NodeInfo("SN-B"));
    EXPECT_EQ("SN-B", GetCibNodeInfo(HA_NODE_HOST0)["NODE_SN"].asString());
    EXPECT_TRUE(node().LogContains("Failed to get hostname"));
}

TEST_F(NodeTest, NodeInfoAllowsComments) {
    // Both comment forms are outside strict JSON, so a reader switched to strict parsing would
    // turn this set into null.
    node().WriteFile(kInfoLocal,
                     "// written by the node\n{\"NODE_SN\": \"SN-A\", /* units */ \"NODE_FAN\": "
                     "\"status_normal\"}\n");
    Json::Value info = GetCibNodeInfo(HA_NODE_LOCAL);
    ASSERT_TRUE(info.isObject());
    EXPECT_EQ("SN-A", info["NODE_SN"].asString());
    EXPECT_EQ("status_normal", info["NODE_FAN"].asString());
    EXPECT_FALSE(HasError());
}

TEST_F(NodeTest, NodeInfoThatCannotBeRead) {
    struct Case {
        const char* what;
        std::string content;
    };
    // The array and the text are valid JSON, yet the reader must refuse them because callers look
    // up members by key. The nested case has 100000 levels and must end as a null value, not as an
    // exception or an exhausted stack. The NUL case passes its length of 3, since a plain C string
    // would end after the brace and only repeat the cut-short case.
    const Case cases[] = {
        {"empty file", ""},
        {"cut short", "{\"NODE_SN\": \"SN-A\""},
        {"not JSON", "NODE_SN=SN-A\n"},
        {"an array", "[1, 2]"},
        {"a text", "\"SN-A\""},
        {"deep nesting", std::string(100000, '[') + std::string(100000, ']')},
        {"a NUL byte", std::string("{\0}", 3)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        node().WriteFile(kInfoRemote, c.content);
        // Clearing the log in each round lets LogIs demand exactly one line per case.
        node().ClearLog();
        EXPECT_TRUE(GetCibNodeInfo(HA_NODE_REMOTE).isNull());
        EXPECT_TRUE(LogIs(node(), {"[HA-ERROR] cib_node_info: Failed to read node info json: "
                                   "/tmp/ha/info_node.remote"}));
    }
}

TEST_F(NodeTest, NodeInfoThatIsAFolder) {
    // A folder at the set's path exists but cannot be read as a file, so it counts as a broken set
    // and is logged, not as a missing one.
    node().MakeDir(kInfoLocal);
    EXPECT_TRUE(GetCibNodeInfo(HA_NODE_LOCAL).isNull());
    EXPECT_TRUE(node().LogContains("Failed to read node info json: /tmp/ha/info_node.local"));
}

// ---- Gathering and writing this node's set --------------------------------------------------

const char* const kSystem = "/.platform/system.json";
const char* const kPackageInfo = "/var/packages/Pairvault/INFO";
const char* const kMonConf = "/usr/quel/etc/packages/Pairvault/serv.mon.conf";

// Fixture for gathering and writing: a pair, a full set of good readings and a package version. A
// test changes one reading through System and leaves the rest valid, so a failure can be traced to
// that reading alone.
class NodeInfoTest : public NodeTest {
  protected:
    void SetUp() override {
        NodeTest::SetUp();
        SetPair();
        System();
        node().WriteFile(kPackageInfo, "package=\"Pairvault\"\nversion=2.0.3-0142\n");
    }
    // The hardware and system readings; members given in extra replace the defaults.
    void System(const std::string& extra = "") {
        // The object is built from the defaults on each call and the file is replaced whole, so an
        // override from an earlier case does not leak into the next.
        Json::Value system(Json::objectValue);
        system["serial"] = "2040ABC777";
        system["version"] = "5.1.2";
        system["mem_size_kb"] = 8388608;
        system["temperature"] = 41;
        system["redundant_power"] = false;
        if (!extra.empty()) {
            Json::Value more;
            Json::Reader().parse(extra, more);
            // A member given as null replaces the default with null and does not remove the key.
            // That is how the tests below take away the serial number or the temperature.
            for (const std::string& key : more.getMemberNames()) {
                system[key] = more[key];
            }
        }
        Json::StreamWriterBuilder builder;
        node().WriteFile(kSystem, Json::writeString(builder, system));
    }
    // Parses the local file with jsoncpp directly and not through GetCibNodeInfo, so what was
    // written is judged independently of the unit's own reader.
    Json::Value Written() {
        Json::Value value;
        Json::Reader().parse(node().ReadFile(kInfoLocal), value);
        return value;
    }
};

TEST_F(NodeInfoTest, EveryKeyWithItsType) {
    quelha_test::NodeRoot& peer = AddPeer();
    SetPair();
    ASSERT_EQ(0, SetCibNodeInfo());
    // Compact JSON, one line.
    const std::string expected =
        "{\"NODE_BUMPED_ADMIN_EPOCH\":\"no\",\"NODE_CPUFAN\":\"status_normal\","
        "\"NODE_EBOXFAN\":\"status_normal\",\"NODE_FAN\":\"status_normal\",\"NODE_MEMSIZE\":8192,"
        "\"NODE_PKG_VER\":\"2.0.3-0142\",\"NODE_POWER\":\"status_normal\","
        "\"NODE_SERV_ATALK\":\"no\","
        "\"NODE_SERV_DIRECTORY_SERVER_FOR_WINDOWS_DOMAIN\":\"no\",\"NODE_SERV_FTP\":\"no\","
        "\"NODE_SERV_ISCSI\":\"no\",\"NODE_SERV_NETWORKING\":\"no\",\"NODE_SERV_NFS\":\"no\","
        "\"NODE_SERV_SAMBA\":\"no\",\"NODE_SERV_XQM\":\"no\",\"NODE_SN\":\"2040ABC777\","
        "\"NODE_THERMAL\":41,\"NODE_XQM_VER\":\"5.1.2\"}\n";
    EXPECT_EQ(expected, node().ReadFile(kInfoLocal));
    const Json::Value set = Written();
    ASSERT_EQ(18u, set.size());
    EXPECT_TRUE(set["NODE_THERMAL"].isInt());
    // A parsed number that is not negative passes both isInt and isUInt, so these two checks prove
    // a number that fits, as opposed to a text such as "41".
    EXPECT_TRUE(set["NODE_MEMSIZE"].isUInt());
    for (const std::string& key : set.getMemberNames()) {
        if (key != "NODE_THERMAL" && key != "NODE_MEMSIZE") {
            EXPECT_TRUE(set[key].isString()) << key;
        }
    }
    // The peer got the same set, and reads it as this node's.
    ASSERT_EQ(1u, peer.InboxMessages().size());
    // The message is a header line with the letter of this set, followed by the file's bytes
    // including the final newline.
    EXPECT_EQ("INFOREQ d\n" + expected,
              peer.ReadFile("/.platform/inbox/" + peer.InboxMessages()[0]));
    EXPECT_EQ(set, GetCibNodeInfo(HA_NODE_LOCAL));
    EXPECT_TRUE(LogIs(node(), {}));
    // The first nine alone come from HANodeInfoGet.
    const Json::Value info = HANodeInfoGet();
    EXPECT_EQ(9u, info.size());
    Json::FastWriter writer;
    // Values are compared as written text because Json::Value treats a signed and an unsigned
    // number as different even when they are equal. The set was parsed back from a file, while
    // info comes straight from the gathering code, so their number types need not agree.
    for (const std::string& key : info.getMemberNames()) {
        EXPECT_EQ(writer.write(set[key]), writer.write(info[key])) << key;
    }
}

// A service counts as failed when its flag file exists and it is enabled, as samba is here. XQM
// has no entry in services.json and is still reported as failed, while the flagged ftpd is not.
// The names in the monitor configuration differ from the keys of the set: ftpd, for one, appears
// as NODE_SERV_FTP.
TEST_F(NodeInfoTest, FailedServicesAndTheAdminEpochFlag) {
    node().WriteFile(kMonConf,
                     "samba,builtin=yes\niscsitrg,builtin=yes\nftpd,builtin=yes\n"
                     "atalk,builtin=yes\nnfsd,builtin=yes\nnetworking,builtin=yes\n"
                     "DirectoryServerForWindowsDomain,package=yes\nXQM,builtin=yes\n");
    node().WriteFile("/.platform/services.json", R"({"samba": {"enabled": true}})");
    node().WriteFile("/tmp/ha//ha.serv_failed.samba", "");
    node().WriteFile("/tmp/ha//ha.serv_failed.XQM", "");
    // Flagged, but not enabled: not failed.
    node().WriteFile("/tmp/ha//ha.serv_failed.ftpd", "");
    // The flag file is empty, so its presence alone turns the value to "yes".
    node().WriteFile("/tmp/ha//ha_has_bumped_admin_epoch", "");
    ASSERT_EQ(0, SetCibNodeInfo());
    const Json::Value set = Written();
    EXPECT_EQ("yes", set["NODE_SERV_SAMBA"].asString());
    EXPECT_EQ("yes", set["NODE_SERV_XQM"].asString());
    EXPECT_EQ("no", set["NODE_SERV_FTP"].asString());
    EXPECT_EQ("no", set["NODE_SERV_NETWORKING"].asString());
    EXPECT_EQ("yes", set["NODE_BUMPED_ADMIN_EPOCH"].asString());
}

TEST_F(NodeInfoTest, FailedUnitsAsText) {
    struct Case {
        unsigned int value;
        const char* text;
    };
    // The low byte names no unit, and unit n is bit 7 + n. So 0x500 has bits 8 and 10 set, giving
    // units 1 and 3, and 0x80000000 has bit 31 set, giving unit 24. The longest text, with all 24
    // units, takes 62 characters and a NUL, which a caller's buffer must hold.
    const Case cases[] = {
        {0, ""},
        {0xff, ""},
        {0x100, "1"},
        {0x500, "1&3"},
        {0x600, "2&3"},
        {0x80000000u, "24"},
        {0xffffffffu, "1&2&3&4&5&6&7&8&9&10&11&12&13&14&15&16&17&18&19&20&21&22&23&24"},
    };
    for (const Case& c : cases) {
        char text[128];
        // Filling the buffer first exposes a missing terminator, above all for the values that
        // must give an empty text.
        memset(text, 'x', sizeof(text));
        HANodeFailedIdsToString(c.value, text);
        EXPECT_STREQ(c.text, text) << std::hex << c.value;
    }
}

TEST_F(NodeInfoTest, ComponentsAsTheSetShowsThem) {
    struct Case {
        const char* name;
        const char* system;  // members of system.json
        bool null;
        const char* power;
        const char* fan;
        const char* cpuFan;
        const char* eboxFan;
    };
    // The numbers are the unit masks of the previous test in decimal: 1280 is 0x500, 512 is 0x200
    // and 1536 is 0x600. Zero reads as "status_normal", while a nonzero value without unit bits
    // gives an empty text, as the CPU fan shows. With redundant power just one supply is named, so
    // 1536 becomes "2" and not "2&3", and a failure that names no unit makes the whole set null.
    const Case cases[] = {
        {"fans 1 and 3, expansion fan 2", R"({"component_fail": {"1": 1280, "5": 512}})", false,
         "status_normal", "1&3", "status_normal", "2"},
        {"a CPU fan whose flag alone is set", R"({"component_fail": {"6": 1}})", false,
         "status_normal", "status_normal", "", "status_normal"},
        {"power supply 2 of redundant ones", R"({"redundant_power": true,
                                                 "component_fail": {"4": 512}})",
         false, "2", "status_normal", "status_normal", "status_normal"},
        {"power supplies 2 and 3 of redundant ones",
         R"({"redundant_power": true, "component_fail": {"4": 1536}})", false, "2", "status_normal",
         "status_normal", "status_normal"},
        {"power supplies 2 and 3 without redundancy", R"({"component_fail": {"4": 1536}})", false,
         "2&3", "status_normal", "status_normal", "status_normal"},
        {"a redundant power failure that names no unit",
         R"({"redundant_power": true, "component_fail": {"4": 1}})", true, "", "", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        System(c.system);
        node().ClearLog();
        const Json::Value info = HANodeInfoGet();
        if (c.null) {
            EXPECT_TRUE(info.isNull());
            EXPECT_TRUE(
                LogIs(node(), {"[HA-ERROR] cib_node_info: Error: invalid failed power ID"}));
            continue;
        }
        EXPECT_EQ(c.power, info["NODE_POWER"].asString());
        EXPECT_EQ(c.fan, info["NODE_FAN"].asString());
        EXPECT_EQ(c.cpuFan, info["NODE_CPUFAN"].asString());
        EXPECT_EQ(c.eboxFan, info["NODE_EBOXFAN"].asString());
        EXPECT_TRUE(LogIs(node(), {}));
    }
}

TEST_F(NodeInfoTest, TemperatureOfThePreviousSetWhileNobodyLooks) {
    struct Case {
        const char* name;
        const char* previous;  // this node's set before, nullptr: none
        bool overviewOpen;
        bool hardware;  // the hardware has a reading
        int thermal;    // -1: the set is null
    };
    // The stored temperature is used only when the overview flag is absent and the previous set is
    // an object with a whole number under NODE_THERMAL. The second case has no hardware reading
    // and still succeeds with 55, so the hardware is not needed then. Otherwise the reading of 41
    // is taken, and without one the entire set is null.
    const Case cases[] = {
        {"no set yet", nullptr, false, true, 41},
        {"the previous value", R"({"NODE_THERMAL": 55})", false, false, 55},
        {"the overview is open", R"({"NODE_THERMAL": 55})", true, true, 41},
        {"a previous set without the value", R"({"NODE_SN": "x"})", false, true, 41},
        {"a previous value of the wrong type", R"({"NODE_THERMAL": "55"})", false, true, 41},
        {"a previous set that is no object", "[55]", false, true, 41},
        {"a previous set that does not parse", "{\"NODE_THERMAL\": 5", false, true, 41},
        {"no set and no reading", nullptr, false, false, -1},
        {"the overview open and no reading", R"({"NODE_THERMAL": 55})", true, false, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.previous != nullptr) {
            // HANodeInfoGet does not write the set, so each case starts from exactly the file laid
            // down or removed here.
            node().WriteFile(kInfoLocal, c.previous);
        } else {
            node().Remove(kInfoLocal);
        }
        if (c.overviewOpen) {
            node().WriteFile("/tmp/ha/ha_overview_ui_open", "");
        } else {
            node().Remove("/tmp/ha/ha_overview_ui_open");
        }
        System(c.hardware ? "" : R"({"temperature": null})");
        node().ClearLog();
        const Json::Value info = HANodeInfoGet();
        if (c.thermal < 0) {
            EXPECT_TRUE(info.isNull());
            EXPECT_TRUE(LogIs(node(), {"[HA-ERROR] cib_node_info: Failed to get temperature"}));
        } else {
            ASSERT_TRUE(info.isObject());
            EXPECT_EQ(c.thermal, info["NODE_THERMAL"].asInt());
            EXPECT_TRUE(LogIs(node(), {}));
        }
    }
}

TEST_F(NodeInfoTest, PackageVersion) {
    struct Case {
        const char* info;  // nullptr: no file
        const char* version;
    };
    // This string must outlive the table, which keeps only the pointer from c_str(). A null
    // version in the table marks the case whose expected text is cut: of 200 digits 127 remain, as
    // a 128-byte buffer with its NUL would hold.
    const std::string longVersion = "version=" + std::string(200, '9') + "\n";
    const Case cases[] = {
        {"version=2.0.3-0142\n", "2.0.3-0142"},
        {"package=Pairvault\n", "0"},
        {"version=\n", "0"},
        {nullptr, "0"},
        {longVersion.c_str(), nullptr},
    };
    for (const Case& c : cases) {
        if (c.info != nullptr) {
            node().WriteFile(kPackageInfo, c.info);
        } else {
            node().Remove(kPackageInfo);
        }
        const Json::Value info = HANodeInfoGet();
        if (c.version != nullptr) {
            EXPECT_EQ(c.version, info["NODE_PKG_VER"].asString());
        } else {
            EXPECT_EQ(std::string(127, '9'), info["NODE_PKG_VER"].asString());
        }
    }
}

TEST_F(NodeInfoTest, AValueThatCannotBeHadWritesNothing) {
    struct Case {
        const char* name;
        const char* system;
        std::vector<std::string> log;
    };
    const Case cases[] = {
        // (the serial number's own reader logs its failure)
        {"no serial number", R"({"serial": null})", {"[HA-ERROR] util/util: Failed to get serial"}},
        {"no memory size",
         R"({"mem_size_kb": 0})",
         {"[HA-ERROR] cib_node_info: Failed to get memory size"}},
        {"no temperature",
         R"({"temperature": null})",
         {"[HA-ERROR] cib_node_info: Failed to get temperature"}},
    };
    quelha_test::NodeRoot& peer = AddPeer();
    SetPair();
    node().WriteFile(kInfoRemote, "{\"NODE_SN\": \"peer\"}");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        System(c.system);
        // Without this removal a stored temperature could stand in for the missing reading, and
        // the last case would succeed.
        node().Remove(kInfoLocal);
        node().ClearLog();
        EXPECT_TRUE(HANodeInfoGet().isNull());
        EXPECT_EQ(-1, SetCibNodeInfo());
        std::vector<std::string> log = c.log;
        // The reader's error is expected twice, once from the direct HANodeInfoGet call and once
        // from the one inside SetCibNodeInfo, which then adds its own line.
        log.insert(log.end(), c.log.begin(), c.log.end());
        log.push_back("[HA-ERROR] cib_node_info: Failed to get ha node info");
        EXPECT_TRUE(LogIs(node(), log));
        EXPECT_FALSE(node().Exists(kInfoLocal));
    }
    EXPECT_TRUE(peer.InboxMessages().empty());
}

TEST_F(NodeInfoTest, ASetThatCannotBeWrittenKeepsThePreviousOne) {
    quelha_test::NodeRoot& peer = AddPeer();
    SetPair();
    ASSERT_EQ(0, SetCibNodeInfo());
    const std::string previous = node().ReadFile(kInfoLocal);
    ASSERT_EQ(1u, peer.InboxMessages().size());
    // The folder of the set cannot take a new file.
    const std::string tmp = node().Path("/tmp/ha");
    // With a regular file in place of the folder, no file can be created below it, not even by a
    // root process that would ignore permission bits. The real folder is only moved aside, so the
    // previous set can be compared once it is back.
    ASSERT_EQ(0, rename(tmp.c_str(), (tmp + "-away").c_str()));
    node().WriteFile("/tmp/ha", "a file where the folder was");
    EXPECT_EQ(-1, SetCibNodeInfo());
    node().Remove("/tmp/ha");
    ASSERT_EQ(0, rename((tmp + "-away").c_str(), tmp.c_str()));
    EXPECT_EQ(previous, node().ReadFile(kInfoLocal));
    // The count is still that of the first, successful call: a set that could not be stored is not
    // sent either.
    EXPECT_EQ(1u, peer.InboxMessages().size());
    EXPECT_TRUE(
        LogIs(node(), {"[HA-ERROR] cib: Failed to write info set /tmp/ha/info_node.local"}));
}

}  // namespace
