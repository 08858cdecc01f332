// The passive side of binding (unit "ha"): the preparation with the pair's seed and ring groups,
// each failing step and its undo, and the child that stops this node, clears its SSD-cache state,
// tells the active node that it stopped and waits for the reboot (or unbinds this node when its
// wait runs out while it is the latest binding child).
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <json/json.h>

#include <quelha/ha_bind.h>
#include <quelplatform/qlibc.h>
#include <quelplatform/quelenv.h>

#include "ha_net_support.h"
#include "node_root.h"
#include "pacemaker_support.h"
#include "rc_ha_support.h"

namespace {

using quelha_test::ConfValue;

const char* const kSeedText = "3000000001";
const char* const kAuthkey = "/usr/quel/etc/packages/Pairvault/corosync/authkey";
const char* const kCorosyncConf = "/usr/quel/etc/packages/Pairvault/corosync/corosync.conf";
const char* const kPasswordClient = "/usr/quel/etc/packages/Pairvault/confsync/rsync.pw";
const char* const kPasswordDaemon = "/usr/quel/etc/packages/Pairvault/confsync/rsyncd.secrets";
const char* const kPassiveIsBinding = "/tmp/.ha_passive_is_binding";
const char* const kDeactivating = "/var/lib/ha/.ha_deactivating";
const char* const kBindingChild = "/tmp/.ha_binding_child.pid";
const char* const kSystemConf = "/etc/quelinfo.conf";
const char* const kRcVolume = "/var/packages/Pairvault/target/etc/rc.volume";
const char* const kSpaceTool = "/usr/quel/sbin/quelspace";
const char* const kPowerLog = "/.platform/power.log";

// A standalone server about to become the passive node: the heartbeat port eth1 (its earlier
// name), the HA interface eth1, so that Corosync has one ring.
std::string PassiveConf() {
    std::string text =
        "host0=node-a\nhost1=node-b\nha_hostname=cluster\ndrbd_if=eth1\ndrbd_if_origin=eth1\n"
        "drbd_ip0=169.254.1.1\ndrbd_ip1=169.254.1.2\ndrbd_netmask=255.255.255.252\n"
        "ip0=10.9.0.1\nip1=10.9.0.2\nha_if_main=eth1\nlocal_drbd_ip=169.254.1.2\n"
        "local_server_name=node-b\nremote_server_name=node-a\n";
    for (int i = 0; i < 12; ++i) {
        const std::string n = std::to_string(i);
        text += "ha_if" + n + "=eth" + n + "\nha_ip" + n + "=" + (i == 1 ? "10.9.0.2" : "") +
                "\nha_netmask" + n + "=" + (i == 1 ? "255.255.255.0" : "") + "\nha_if_enabled" + n +
                "=false\nha_bond_if" + n + "=\nha_bond_ip" + n + "=\nha_bond_netmask" + n +
                "=\nha_bond_if_enabled" + n + "=\n";
    }
    return text;
}

class BindPassiveTest : public quelha_test::HaNetTest {
  protected:
    void SetUp() override {
        HaNetTest::SetUp();
        // The child's 6000 s wait for the reboot passes in about a tenth of a second.
        setenv("QUELHA_TIME_SCALE", "0.00002", 1);
        quelha_test::InstallRcHa(node());
        node().InstallFakeTool("/sbin/ip",
                               "echo '10.9.0.1 dev eth1 src 10.9.0.2 uid 0'; echo '    cache'");
        node().InstallFakeTool("/bin/ping", "exit 0");
        node().InstallFakeTool(kRcVolume, "exit 0");
        node().InstallFakeTool(kSpaceTool, "echo '/dev/vg1/lv1'");
        SetNetwork(R"({"interfaces": {"eth1": {"link": "up", "mtu": 1500, "mtu_config": 1500},
                                      "eth0": {"link": "up"}}})");
        WriteConf(PassiveConf());
        node().WriteFile("/.platform/system.json", R"({"serial": "SN-B", "hostname": "node-b"})");
        for (const char* dir :
             {"/usr/quel/etc/packages/Pairvault/corosync",
              "/usr/quel/etc/packages/Pairvault/confsync", "/var/lib/ha/sync", "/etc", "/tmp/ha"}) {
            node().MakeDir(dir);
        }
        node().WriteFile(kSystemConf, "enableRCPower=yes\n");
        node().WriteFile("/etc/crontab", "");
        node().InstallFakeTool("/usr/quel/sbin/quelwin");
        node().SetNodeField("local", "hostname", "node-b");
        node().SetNodeField("remote", "hostname", "node-a");
        node().SetNodeField("ha_status", 4);
        node().ClearLog();
        node().Remove("/.platform/calls.log");
    }

    void TearDown() override {
        WaitChildEnd();
        HaNetTest::TearDown();
    }

    // Waits (at most about 30 s of real time) until the latest binding child has ended.
    void WaitChildEnd() {
        const std::string text = node().ReadFile(kBindingChild);
        const int pid = atoi(text.c_str());
        if (pid <= 0) {
            return;
        }
        for (int i = 0; i < 30000; ++i) {
            if (kill(pid, 0) != 0 || QLIBCProcAliveByPidFile(kBindingChild) == 0) {
                return;
            }
            usleep(1000);
        }
        ADD_FAILURE() << "binding child " << pid << " still runs";
        kill(pid, SIGKILL);
    }

    // Waits for a log line the child writes (at most about 30 s of real time).
    bool WaitForLog(const std::string& text) {
        for (int i = 0; i < 30000; ++i) {
            if (node().LogContains(text)) {
                return true;
            }
            usleep(1000);
        }
        return false;
    }

    // Whether a line of this unit at the level holds the text.
    bool HasLine(const std::string& level, const std::string& text) {
        const std::string prefix = "[HA-" + level + "] ha:";
        for (const std::string& line : node().LogLines()) {
            if (line.compare(0, prefix.size(), prefix) == 0 &&
                line.find(text) != std::string::npos) {
                return true;
            }
        }
        return false;
    }

    std::string Setting(const std::string& key) {
        const std::string text = node().ReadFile(kSystemConf);
        const std::string prefix = key + "=";
        size_t start = 0;
        while (start < text.size()) {
            size_t end = text.find('\n', start);
            if (end == std::string::npos) {
                end = text.size();
            }
            if (text.compare(start, prefix.size(), prefix) == 0) {
                return text.substr(start + prefix.size(), end - start - prefix.size());
            }
            start = end + 1;
        }
        return "<missing>";
    }

    // What the undo steps leave: no binding marker, no Corosync files, "runha" off.
    void ExpectUndone(const char* runha = "no") {
        EXPECT_FALSE(node().Exists(kPassiveIsBinding));
        EXPECT_FALSE(node().Exists(kAuthkey));
        EXPECT_FALSE(node().Exists(kCorosyncConf));
        EXPECT_EQ(runha, Setting("runha"));
        EXPECT_FALSE(node().Exists(kBindingChild));
        // The heartbeat port (under its earlier name) is back on DHCP.
        const Json::Value port = Network()["interfaces"]["eth1"];
        if (port.isObject()) {
            EXPECT_TRUE(port["dhcp"].asBool()) << port;
        }
    }

    // The child runs until it has set "service"; then it sleeps its 6000 s away.
    bool SeedNowhere() {
        return node().ReadFile("/.platform/ha.log").find(kSeedText) == std::string::npos &&
               node().ReadFile("/.platform/calls.log").find(kSeedText) == std::string::npos;
    }
};

TEST_F(BindPassiveTest, NullSeedIsUndoneAtOnce) {
    EXPECT_EQ(0, HABindingReqHandler(nullptr, "239.1.1.1", "239.1.1.2"));
    ExpectUndone();
    EXPECT_FALSE(node().LogContains("start HABindingReqHandler"));
    // The only lines are those of the undo steps.
    for (const std::string& line : node().LogLines()) {
        EXPECT_TRUE(line.find("Failed to remove file") != std::string::npos ||
                    line.find("ha_heartbeat") != std::string::npos)
            << line;
    }
}

TEST_F(BindPassiveTest, SeedMustBeDecimalDigitsOfAnUnsigned32BitNumber) {
    for (const char* bad :
         {"", "12a", "-5", " 5", "4294967296", "99999999999", "00000000001", "+7", "0x10"}) {
        SCOPED_TRACE(bad);
        node().ClearLog();
        EXPECT_EQ(0, HABindingReqHandler(bad, "239.1.1.1", "239.1.1.2"));
        EXPECT_TRUE(HasLine("ERROR", "Invalid corosync key seed"));
        EXPECT_FALSE(node().LogContains("start HABindingReqHandler"));
        EXPECT_EQ("<missing>", Conf("corosync_key"));
        ExpectUndone();
    }
}

TEST_F(BindPassiveTest, SeedsOfTenDigitsUpToTheLargestAreTaken) {
    // The box has no serial number: the preparation stops right after the seed was taken.
    node().WriteFile("/.platform/system.json", "{}");
    for (const char* good : {"0", "0000000001", "4294967295", kSeedText}) {
        SCOPED_TRACE(good);
        node().ClearLog();
        EXPECT_EQ(0, HABindingReqHandler(good, "239.1.1.1", "239.1.1.2"));
        EXPECT_FALSE(node().LogContains("Invalid corosync key seed"));
        EXPECT_TRUE(HasLine("WARN", "start HABindingReqHandler"));
        EXPECT_TRUE(HasLine("ERROR", "Failed to get sn"));
        ExpectUndone();
    }
}

// Each failing step of the preparation: its ERROR line, the undo, and what stays written.
TEST_F(BindPassiveTest, EachFailingStepIsUndone) {
    struct Case {
        const char* name;
        std::function<void()> arrange;
        const char* error;
        bool keyWritten;    // the seed stored in item 12 before the failure
        const char* runha;  // "runha" after the undo
    };
    const std::vector<Case> cases = {
        {"no serial number", [this] { node().WriteFile("/.platform/system.json", "{}"); },
         "Failed to get sn", false, nullptr},
        {"empty serial number",
         [this] { node().WriteFile("/.platform/system.json", R"({"serial": ""})"); },
         "Failed to get sn", false, nullptr},
        {"heartbeat attributes",
         [this] { SetNetwork(R"({"interfaces": {"eth0": {"link": "up"}}})"); },
         "Failed to change heartbeat attribute on eth1", false, nullptr},
        {"link-local address",
         [this] {
             SetNetwork(R"({"interfaces": {"eth1": {"link": "up", "mtu": 1500,
                              "mtu_config": 1500, "neighbours": ["169.254.22.22"]}}})");
             std::string draws;
             for (int i = 0; i < 64; ++i) {
                 draws += "20\n";
             }
             node().WriteFile("/.platform/random.list", draws);
         },
         "Failed to set drbd interface", false, nullptr},
        {"corosync key",
         [this] {
             node().Remove("/usr/quel/etc/packages/Pairvault/corosync");
             node().WriteFile("/usr/quel/etc/packages/Pairvault/corosync", "");
         },
         nullptr, false, nullptr},
        {"corosync configuration",
         [this] {
             std::string conf = PassiveConf();
             conf.replace(conf.find("ha_if_main=eth1\n"), 16, "");
             WriteConf(conf);
         },
         nullptr, false, nullptr},
        {"password files",
         [this] {
             node().Remove("/usr/quel/etc/packages/Pairvault/confsync");
             node().WriteFile("/usr/quel/etc/packages/Pairvault/confsync", "");
         },
         "Failed to generate rsync password file", false, nullptr},
        {"platform setting",
         [this] {
             node().Remove("/etc");
             node().WriteFile("/etc", "");
         },
         "Failed to set [runha=yes] [0x", true, "<missing>"},
        {"system settings", [this] { node().WriteFile(kSystemConf, ""); },
         "Failed to set some services", true, nullptr},
        {"server name",
         [this] {
             std::string conf = PassiveConf();
             conf.replace(conf.find("local_server_name=node-b\n"), 25, "");
             WriteConf(conf);
         },
         "Failed to get local hostname", true, nullptr},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        if (i > 0) {
            TearDown();
            SetUp();
        }
        c.arrange();
        EXPECT_EQ(0, HABindingReqHandler(kSeedText, "239.1.1.1", "239.1.1.2"));
        EXPECT_TRUE(HasLine("WARN", "start HABindingReqHandler"));
        if (c.error != nullptr) {
            EXPECT_TRUE(HasLine("ERROR", c.error)) << node().ReadFile("/.platform/ha.log");
        }
        ExpectUndone(c.runha != nullptr ? c.runha : "no");
        // The heartbeat interface's earlier name went back to DHCP.
        EXPECT_EQ(c.keyWritten ? kSeedText : "<missing>", Conf("corosync_key"));
        EXPECT_TRUE(SeedNowhere());
    }
}

// The child's run: a node that joins the cluster manager and whose peer is ready, two volumes
// (one with cache information), an SSD space and two SSD-cache configurations (one naming an SSD
// space the node does not have).
class BindPassiveChildTest : public BindPassiveTest {
  protected:
    void SetUp() override {
        BindPassiveTest::SetUp();
        quelha_test::InstallRealPacemakerTools(node());
        quelha_test::MakeCib(node(), {"node-a", "node-b"});
        // The stack that the child starts runs: the node is a member at once.
        node().SetNodeField("running", true);
        node().SetNodeField("local", "status", 3);
        node().SetNodeField("remote", "status", 3);
        node().WriteFile("/.platform/storage.json", R"({
  "spaces": {
    "/dev/vg1/lv1": {"type": 1, "reference_path": "/share/V1",
                     "cache_info": {"ssd_space_path": "/dev/md9", "cache_mode": 1, "cache_size": 10}},
    "/dev/vg1/lv2": {"type": 1, "reference_path": "/share/V2"},
    "/dev/md9": {"type": 8}
  },
  "flashcaches": [
    {"ssd_space_path": "/dev/md9", "space_path": "/dev/vg1/lv1", "reference_path": "/share/V1"},
    {"ssd_space_path": "/dev/md8", "space_path": "/dev/vg1/lv3", "reference_path": "/share/V3"}
  ]
})");
        // The volumes' stop waits for the test's word, so that the test acts while the child
        // runs.
        node().InstallFakeTool(kRcVolume,
                               "while [ ! -f \"$QUELHA_ROOT/.platform/go\" ]; do sleep 0.01; done\n"
                               "if [ -f \"$QUELHA_ROOT/.platform/rc.volume.status\" ]; then\n"
                               "  exit \"$(cat \"$QUELHA_ROOT/.platform/rc.volume.status\")\"; fi\n"
                               "exit 0");
    }

    // Prepares and waits until the child has recorded itself; its pid.
    int StartChild() {
        EXPECT_EQ(1, HABindingReqHandler(kSeedText, "239.1.1.1", "239.1.1.2"))
            << node().ReadFile("/.platform/ha.log");
        for (int i = 0; i < 30000 && !node().Exists(kBindingChild); ++i) {
            usleep(1000);
        }
        return atoi(node().ReadFile(kBindingChild).c_str());
    }

    void Go() { node().WriteFile("/.platform/go", ""); }

    std::string ServiceAttribute() {
        std::string out;
        quelha_test::RunProgram({quelha_test::kHostCrmAttribute, "--type", "nodes", "--node",
                                 "node-b", "--name", "service", "--query", "--quiet"},
                                &out);
        return out;
    }

    // Whether the child unbound this node.
    bool Unbound() { return HasLine("WARN", "HAUnbindLocal"); }
};

TEST_F(BindPassiveChildTest, PreparesThenTimesOutAndUnbindsAsTheLatestChild) {
    const int pid = StartChild();
    ASSERT_GT(pid, 0);
    struct stat st;
    ASSERT_EQ(0, stat(node().Path(kBindingChild).c_str(), &st));
    EXPECT_EQ(0600u, st.st_mode & 0777);
    EXPECT_TRUE(node().Exists(kPassiveIsBinding));
    EXPECT_TRUE(node().Exists(kAuthkey));
    EXPECT_TRUE(node().Exists(kCorosyncConf));
    EXPECT_TRUE(node().Exists(kPasswordClient));
    EXPECT_TRUE(node().Exists(kPasswordDaemon));
    EXPECT_TRUE(node().Exists(kDeactivating));
    EXPECT_EQ(kSeedText, Conf("corosync_key"));
    EXPECT_EQ("yes", Setting("runha"));
    EXPECT_EQ("no", Setting("support_net_topology"));
    Go();
    ASSERT_TRUE(WaitForLog("check binding timeout")) << node().ReadFile("/.platform/ha.log");
    WaitChildEnd();
    EXPECT_EQ("stopped\n", ServiceAttribute());
    EXPECT_EQ((std::vector<std::vector<std::string>>{{"stopall"}}),
              quelha_test::CallsOf(node(), kRcVolume));
    const auto rcHa = quelha_test::CallsOf(node(), quelha_test::kRcHa);
    ASSERT_GE(rcHa.size(), 3u);
    EXPECT_EQ((std::vector<std::string>{"stop"}), rcHa[0]);
    EXPECT_EQ((std::vector<std::string>{"start", "setup"}), rcHa[1]);
    EXPECT_EQ((std::vector<std::string>{"stop-allservices"}), rcHa[2]);
    // The SSD-cache state went, each failure logged and passed over.
    EXPECT_TRUE(HasLine("NOTICE", "Delete all cache info on space [/dev/vg1/lv1]"));
    EXPECT_TRUE(HasLine("ERROR", "Failed to delete cache info of space [/dev/vg1/lv2]"));
    EXPECT_TRUE(HasLine("NOTICE", "Delete all cache space [/dev/md9]"));
    EXPECT_TRUE(HasLine("NOTICE", "Delete all cache space [/dev/md8]"));
    EXPECT_TRUE(HasLine("ERROR", "Failed to delete ssd space [/dev/md8]"));
    const std::string storage = node().ReadFile("/.platform/storage.json");
    EXPECT_EQ(std::string::npos, storage.find("cache_info"));
    EXPECT_EQ(std::string::npos, storage.find("/dev/md9"));
    EXPECT_EQ(std::string::npos, storage.find("/dev/md8"));
    EXPECT_TRUE(Unbound());
    EXPECT_TRUE(node().Exists(kPowerLog));
    EXPECT_TRUE(SeedNowhere());
}

TEST_F(BindPassiveChildTest, AStaleChildTimesOutWithoutUnbinding) {
    const int pid = StartChild();
    ASSERT_GT(pid, 0);
    // A later binding's child took over (this test process stands in for it).
    node().WriteFile(kBindingChild, std::to_string(getpid()) + "\n", 0600);
    Go();
    ASSERT_TRUE(WaitForLog("check binding timeout"));
    for (int i = 0; i < 30000 && kill(pid, 0) == 0; ++i) {
        usleep(1000);
    }
    EXPECT_TRUE(HasLine("NOTICE", "A later binding child runs, node left to it"));
    EXPECT_FALSE(Unbound());
    EXPECT_FALSE(node().Exists(kPowerLog));
    EXPECT_TRUE(node().Exists("/tmp/.ha.running"));
    EXPECT_TRUE(node().Exists(kAuthkey));
    EXPECT_EQ("stopped\n", ServiceAttribute());
    node().Remove(kBindingChild);
}

TEST_F(BindPassiveChildTest, AFailedVolumeStopUnbindsBeforeAnyDrbdSetting) {
    node().WriteFile("/.platform/rc.volume.status", "3\n");
    ASSERT_GT(StartChild(), 0);
    Go();
    ASSERT_TRUE(WaitForLog("HAUnbindLocal")) << node().ReadFile("/.platform/ha.log");
    WaitChildEnd();
    EXPECT_TRUE(HasLine("ERROR", "Failed to do rc.volume stopall, ret = 3"));
    EXPECT_FALSE(node().LogContains("check binding timeout"));
    EXPECT_FALSE(node().LogContains("Delete all cache"));
    // No DRBD setting was touched before the unbind.
    const std::string log = node().ReadFile("/.platform/ha.log");
    EXPECT_LT(log.find("HAUnbindLocal"), log.find("QUELDrbdStopAll"));
    EXPECT_NE("stopped\n", ServiceAttribute());
}

}  // namespace
