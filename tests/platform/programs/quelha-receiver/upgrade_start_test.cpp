// The passive's upgrade in the message receiver: "STARTPKG" and "START   " install the update the
// active sent (checked against the accepted digest first) and restart the node once the result is
// journalled, "STARTCU " applies the small update and reports it to the active at once, and
// "UB_REMOT" makes the node leave the pair. A failed install or a file that is not the one the
// active sent takes the failure road: the active hears "FAIL_PAS" and the node leaves the pair.
// Frames of another length run nothing.
#include <stdlib.h>

#include <string>
#include <vector>

#include <json/json.h>

#include <quelha/ha_msg.h>
#include <quelha/ha_upgrade.h>
#include <quelplatform/sysinfo.h>

#include "eventdb_support.h"
#include "node_root.h"
#include "rc_ha_support.h"
#include "receiver_support.h"
#include "records_support.h"
#include "upgrade_tools_support.h"

namespace {

using quelha_test::NodeRoot;

const char kHaConf[] = "/usr/quel/etc/packages/Pairvault/ha.conf";
const char kUpgFile[] = "/var/lib/ha/ha.upg";
const char kPkg[] = "/var/lib/ha/Pairvault.spk";
const char kPatch[] = "/user@example.com";
const char kDigest[] = "/var/lib/ha/ha_upgrade_digest";
const char kPower[] = "/.platform/power.log";
const char kReboot[] = R"({"flags":0,"reboot":1})";
const char kUnbindReason[] = "XQM upgrade failed";
const char kMismatch[] = "Update file does not match the one the active sent";

std::string Frame(const std::string& type, const std::string& code) {
    std::string frame(16, '\0');
    frame.replace(0, type.size(), type);
    frame.replace(8, code.size(), code);
    return frame;
}

// B is the bound passive of A, with the upgrade tools and the package's rc.ha of its own.
class ReceiverUpgradeStartTest : public quelha_test::ReceiverTest {
  protected:
    void SetUp() override {
        ReceiverTest::SetUp();
        setenv("QUELHA_TIME_SCALE", "0.00002", 1);
        a().MakeDir("/.platform/inbox");
        PreparePassive();
        b().LinkHostTool("/bin/rm");
        b().LinkHostTool("/bin/tar", "/usr/bin/tar");
        quelha_test::InstallRcHa(b());
        quelha_test::InstallUpgradeTools(b());
    }

    // B's pair configuration, node state and versions; an unbinding takes the first two away.
    void PreparePassive() {
        for (const char* dir : {"/tmp/ha", "/var/run/ha", "/var/lib/ha/sync", "/etc"}) {
            b().MakeDir(dir);
        }
        b().WriteFile(kHaConf,
                      "local_server_name=node-b\nremote_server_name=node-a\n"
                      "ha_hostname=pair-x\nhost0=node-a\nhost1=node-b\nis_hybrid=false\n",
                      0600);
        Json::Value state;
        state["ha_status"] = 1;
        state["running"] = true;
        state["nodes"]["local"]["hostname"] = "node-b";
        state["nodes"]["local"]["status"] = 3;
        state["nodes"]["remote"]["hostname"] = "node-a";
        state["nodes"]["remote"]["status"] = 3;
        b().SetNodeState(state);
        b().WriteFile("/.platform/system.json",
                      R"({"hostname": "node-b", "version": "5.1", "serial": "20B0XYZ123",)"
                      R"( "temperature": 40, "mem_size_kb": 8388608})");
        b().WriteFile("/var/packages/Pairvault/INFO", "package=\"Pairvault\"\nversion=2.0.0\n");
    }

    // A package built with the real tar at B's package path, its INFO naming the version.
    void BuildPackage(const std::string& version) {
        b().WriteFile("/.pkgwork/INFO", "package=\"Pairvault\"\nversion=" + version + "\n");
        const std::string command = "/usr/bin/tar -cf '" + b().Path(kPkg) + "' -C '" +
                                    b().Path("/.pkgwork") + "' INFO && rm -rf '" +
                                    b().Path("/.pkgwork") + "'";
        ASSERT_EQ(0, system(command.c_str()));
    }

    // What B's check accepted: the digest of the file as it is now.
    void AcceptAsSent(const std::string& path) {
        b().Activate();
        const std::string digest = HAUpgFileDigest(path.c_str());
        a().Activate();
        ASSERT_EQ(64u, digest.size());
        b().WriteFile(kDigest, digest + "\n");
    }

    // Sends the frame, lets B take it and gives the journal's result word.
    std::string Deliver(const std::string& frame) {
        EXPECT_EQ(0, SendAisMsg(frame.data(), static_cast<int>(frame.size()), nullptr));
        EXPECT_EQ(0, ReceiveOnce());
        const auto journal = Journal();
        return journal.empty() || journal.back().size() < 3 ? std::string() : journal.back()[2];
    }

    std::vector<std::string> ToolCalls(const std::string& tool) {
        std::vector<std::string> out;
        for (const std::vector<std::string>& call : b().Calls()) {
            if (!call.empty() && call[0] == tool) {
                std::string line;
                for (size_t i = 1; i < call.size(); ++i) {
                    line += (i > 1 ? " " : "") + call[i];
                }
                out.push_back(line);
            }
        }
        return out;
    }

    // The upgrade messages B sent to A, by their codes.
    std::vector<std::string> ToActive() {
        std::vector<std::string> codes;
        for (const std::string& name : a().InboxMessages()) {
            const std::string bytes = a().ReadFile("/.platform/inbox/" + name);
            if (bytes.compare(0, 8, UPGRADE_MSG_TYPE) == 0 && bytes.size() >= 16) {
                codes.push_back(bytes.substr(8, 8));
            }
        }
        return codes;
    }

    std::vector<std::string> Reboots() {
        return b().Exists(kPower) ? quelha_test::TextLines(b().ReadFile(kPower))
                                  : std::vector<std::string>();
    }

    // Whether B left the pair with the reason (its unbind event names it).
    bool LeftThePair(const std::string& reason) {
        for (const std::string& event : quelha_test::EventMessages(b())) {
            if (event.find(reason) != std::string::npos &&
                event.find("left cluster") != std::string::npos) {
                return true;
            }
        }
        return false;
    }

    int ErrorCount(const std::string& text) {
        return quelha_test::CountLogMessages(b(), "ERROR", "ha_upgrade", text);
    }

    std::string SystemVersion() {
        b().Activate();
        const std::string version = QUELConf::Info("ver", "none");
        a().Activate();
        return version;
    }
    std::string PackageVersion() {
        b().Activate();
        const std::string version = HAUpgGetLocalPkgVersion();
        a().Activate();
        return version;
    }
};

TEST_F(ReceiverUpgradeStartTest, PackageStartInstallsTheSentPackageAndRestartsAfterTheJournal) {
    BuildPackage("2.1.0");
    AcceptAsSent(kPkg);

    EXPECT_EQ("result=0", Deliver(UpgradeMessage::Step("STARTPKG").bytes()));

    EXPECT_EQ("UPGRADE_", Journal().back()[1]);
    EXPECT_EQ((std::vector<std::string>{"install " + b().Path(kPkg), "start Pairvault"}),
              ToolCalls(quelha_test::kQuelpkg));
    EXPECT_EQ("2.1.0", PackageVersion());
    EXPECT_EQ("role=passive\n", b().ReadFile(kUpgFile));
    // The node restarts into the new version; it reports to the active after that restart.
    EXPECT_EQ(std::vector<std::string>{kReboot}, Reboots());
    EXPECT_TRUE(ToActive().empty());
    EXPECT_FALSE(LeftThePair(kUnbindReason));
}

// On a node whose restart ends its processes, the restart ends the handling process too: its
// result is journalled before that.
TEST_F(ReceiverUpgradeStartTest, RestartThatEndsTheHandlingComesAfterItsJournalLine) {
    BuildPackage("2.1.0");
    AcceptAsSent(kPkg);
    b().WriteFile("/.platform/power.json", R"({"reboot_ends_processes": true})");

    EXPECT_EQ(0, SendAisMsg(UpgradeMessage::Step("STARTPKG").data(), 16, nullptr));
    EXPECT_EQ(0, ReceiveOnce());

    const auto journal = Journal();
    ASSERT_EQ(2u, journal.size());
    EXPECT_EQ("result=0", journal[0][2]);
    EXPECT_EQ((std::vector<std::string>{journal[0][0], "-", "crashed", "signal=9"}), journal[1]);
    EXPECT_EQ(std::vector<std::string>{kReboot}, Reboots());
    EXPECT_TRUE(Entries("/.platform/inbox/work").empty());
    // The end the restart gave the handling process is the one this test asked for.
    b().Remove("/.platform/received.log");
}

TEST_F(ReceiverUpgradeStartTest, SystemStartAppliesTheSentPatchAndRestarts) {
    quelha_test::BuildPatch(b(), kPatch, "5.2");
    AcceptAsSent(kPatch);

    EXPECT_EQ("result=0", Deliver(UpgradeMessage::Step("START   ").bytes()));

    EXPECT_EQ("UPGRADE_", Journal().back()[1]);
    EXPECT_EQ(std::vector<std::string>{"--patch " + b().Path(kPatch)},
              ToolCalls(quelha_test::kQuelupgrade));
    EXPECT_TRUE(ToolCalls(quelha_test::kQuelpkg).empty());
    EXPECT_EQ("5.2", SystemVersion());
    EXPECT_EQ(std::vector<std::string>{kReboot}, Reboots());
    EXPECT_TRUE(ToActive().empty());
}

// Each road by which the passive's install fails: the active hears "FAIL_PAS", the node leaves
// the pair with its own restart only, and the update's files and digest are gone.
TEST_F(ReceiverUpgradeStartTest, FailedInstallsReportToTheActiveAndLeaveThePair) {
    struct Case {
        const char* name;
        const char* code;
        bool sentFile;      // the file is the one whose digest the check accepted
        bool toolFails;     // the installer ends with status 1
        const char* error;  // the ERROR line of the cause
    };
    const Case cases[] = {
        {"package not the one sent", "STARTPKG", false, false, kMismatch},
        {"patch not the one sent", "START   ", false, false, kMismatch},
        {"package install fails", "STARTPKG", true, true, "Failed to run quelpkg install"},
        {"patch install fails", "START   ", true, true, "Failed to run quelupgrade"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const bool package = std::string(c.code) == "STARTPKG";
        const std::string file = package ? kPkg : kPatch;
        PreparePassive();
        b().ClearLog();
        b().Remove(kPower);
        b().Remove("/.platform/calls.log");
        b().Remove("/.platform/quelpkg");
        b().Remove("/.platform/quelupgrade");
        a().Remove("/.platform/inbox");
        a().MakeDir("/.platform/inbox");
        if (package) {
            BuildPackage("2.1.0");
        } else {
            quelha_test::BuildPatch(b(), file, "5.2");
        }
        AcceptAsSent(file);
        if (!c.sentFile) {
            b().WriteFile(file, "replaced on the way");
        }
        if (c.toolFails) {
            quelha_test::SetUpgradeToolStatus(b(), package ? "quelpkg" : "quelupgrade",
                                              package ? "install" : "patch", 1);
        }

        EXPECT_EQ("result=-1", Deliver(UpgradeMessage::Step(c.code).bytes()));

        EXPECT_EQ(1, ErrorCount(c.error));
        EXPECT_EQ(1, ErrorCount("Failed to upgrade passive itself"));
        if (!c.sentFile) {
            EXPECT_TRUE(ToolCalls(quelha_test::kQuelpkg).empty());
            EXPECT_TRUE(ToolCalls(quelha_test::kQuelupgrade).empty());
        }
        EXPECT_EQ(std::vector<std::string>{"FAIL_PAS"}, ToActive());
        EXPECT_TRUE(LeftThePair(kUnbindReason));
        EXPECT_FALSE(b().Exists(kDigest));
        EXPECT_FALSE(b().Exists(kPkg));
        EXPECT_EQ("2.0.0", PackageVersion());
        EXPECT_EQ("5.1", SystemVersion());
        // Only the unbinding's restart: the failed install asks none of its own.
        EXPECT_EQ(std::vector<std::string>{kReboot}, Reboots());
    }
}

TEST_F(ReceiverUpgradeStartTest, SmallUpdateIsAppliedAndReportedWithoutARestart) {
    quelha_test::BuildPatch(b(), kPatch, "5.1.1");
    AcceptAsSent(kPatch);

    EXPECT_EQ("result=0", Deliver(UpgradeMessage::Step("STARTCU ").bytes()));

    EXPECT_EQ("UPGRADE_", Journal().back()[1]);
    EXPECT_EQ(std::vector<std::string>{"--patch " + b().Path(kPatch)},
              ToolCalls(quelha_test::kQuelupgrade));
    EXPECT_EQ("5.1.1", SystemVersion());
    // The node's info set, which the active compares versions with, names the new version.
    EXPECT_EQ("5.1.1", ReadJson(b(), "/tmp/ha/info_node.local")["NODE_XQM_VER"].asString());
    EXPECT_EQ(std::vector<std::string>{"DONE_PAS"}, ToActive());
    EXPECT_FALSE(b().Exists(kUpgFile));
    EXPECT_FALSE(b().Exists(kDigest));
    EXPECT_TRUE(Reboots().empty());
    EXPECT_FALSE(LeftThePair(kUnbindReason));
}

TEST_F(ReceiverUpgradeStartTest, SmallUpdateThatIsNotTheOneSentIsNeverApplied) {
    quelha_test::BuildPatch(b(), kPatch, "5.1.1");
    AcceptAsSent(kPatch);
    quelha_test::BuildPatch(b(), kPatch, "6.6.6");

    EXPECT_EQ("result=-1", Deliver(UpgradeMessage::Step("STARTCU ").bytes()));

    EXPECT_EQ(1, ErrorCount(kMismatch));
    EXPECT_TRUE(ToolCalls(quelha_test::kQuelupgrade).empty());
    EXPECT_EQ("5.1", SystemVersion());
    EXPECT_EQ(std::vector<std::string>{"FAIL_PAS"}, ToActive());
    EXPECT_TRUE(LeftThePair(kUnbindReason));
}

TEST_F(ReceiverUpgradeStartTest, SmallUpdateWithoutAnAcceptedDigestIsNeverApplied) {
    quelha_test::BuildPatch(b(), kPatch, "5.1.1");

    EXPECT_EQ("result=-1", Deliver(UpgradeMessage::Step("STARTCU ").bytes()));

    EXPECT_EQ(1, ErrorCount(kMismatch));
    EXPECT_TRUE(ToolCalls(quelha_test::kQuelupgrade).empty());
    EXPECT_EQ(std::vector<std::string>{"FAIL_PAS"}, ToActive());
}

TEST_F(ReceiverUpgradeStartTest, LeavePairUnbindsThisNodeWithARestart) {
    EXPECT_EQ("result=1", Deliver(UpgradeMessage::UbRemote().bytes()));

    EXPECT_EQ("UB_REMOT", Journal().back()[1]);
    EXPECT_TRUE(LeftThePair(kUnbindReason));
    EXPECT_FALSE(Reboots().empty());
    EXPECT_TRUE(ToActive().empty());
}

TEST_F(ReceiverUpgradeStartTest, MalformedFramesRunNothing) {
    BuildPackage("2.1.0");
    AcceptAsSent(kPkg);
    const std::string frames[] = {
        Frame("UPGRADE ", "STARTPKG") + "x",
        Frame("UPGRADE ", "START   ") + std::string(16, '\0'),
        Frame("UPGRADE ", "STARTCU ") + " ",
        Frame("UB_REMOT", "XXXXXXXX"),
        Frame("UB_REMOT", "") + std::string(1, '\0'),
        std::string("UB_REMOT"),
        Frame("UB_REMOT", "").substr(0, 12),
    };
    for (const std::string& frame : frames) {
        SCOPED_TRACE(testing::PrintToString(frame));
        EXPECT_EQ("malformed", Deliver(frame));
    }
    EXPECT_TRUE(b().Calls().empty());
    EXPECT_TRUE(Reboots().empty());
    EXPECT_TRUE(ToActive().empty());
    EXPECT_FALSE(b().Exists(kUpgFile));
    EXPECT_TRUE(b().Exists(kDigest));
    EXPECT_EQ("2.0.0", PackageVersion());
    EXPECT_TRUE(quelha_test::EventMessages(b()).empty());
}

// Codes of the upgrade type that this receiver does not act on stay with a handler script.
TEST_F(ReceiverUpgradeStartTest, OtherUpgradeCodesGoToTheirHandlerScript) {
    InstallHandler("UPGRADE_", "exit 7");
    for (const char* code : {"FAIL_UPG", "FAIL_ACT", "STARTXXX"}) {
        SCOPED_TRACE(code);
        EXPECT_EQ("exit=7", Deliver(UpgradeMessage::Step(code).bytes()));
    }
    EXPECT_TRUE(b().Calls().empty());
}

}  // namespace
