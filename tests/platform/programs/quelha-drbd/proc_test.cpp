// The DRBD tools' stand-in renders "/proc/drbd" of DRBD 8.4 from its state: after each run, so
// that a state a test wrote and every change a command makes show in it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <json/json.h>

#include "drbd_support.h"
#include "node_root.h"

namespace {

using quelha_test::ExitStatus;
using quelha_test::kDrbdadm;
using quelha_test::kDrbdsetup;
using quelha_test::RunNodeTool;
using quelha_test::SetDrbdState;
using quelha_test::UpResource;

const char* const kProc = "/proc/drbd";
// A std::string and not a character pointer like kProc, because the expected texts begin with it
// and are joined with "+".
const std::string kVersion =
    "version: 8.4.11 (api:1/proto:86-101)\nsrcversion: 0C4F6A2E3B1D5A7C9E8F012\n";
// The same for each resource whatever its state: even an Inconsistent peer disk is shown with
// oos:0.
const std::string kCounters =
    "    ns:0 nr:0 dw:0 dr:0 al:0 bm:0 lo:0 pe:0 ua:0 ap:0 ep:1 wo:f oos:0\n";

class DrbdProcTest : public quelha_test::NodeRootTest {
  protected:
    void SetUp() override {
        NodeRootTest::SetUp();
        quelha_test::InstallDrbdTools(node());
    }
    int Run(const std::vector<std::string>& args) { return ExitStatus(RunNodeTool(args)); }
    // The marker keeps a missing file apart from an empty one and appears in the failure message.
    std::string Proc() { return node().Exists(kProc) ? node().ReadFile(kProc) : "<missing>"; }
};

TEST_F(DrbdProcTest, TheUpResourcesAreShownInMinorOrderWithTheirStatesAndProgress) {
    Json::Value state;
    // Minors and names are ordered differently on purpose: volume_2 has minor 3 and volume_3 has
    // minor 2, so sorting by name would put them the wrong way round.
    state["resources"]["vg1-volume_2"] =
        UpResource(3, "Primary", "Secondary", "SyncSource", "UpToDate", "Inconsistent");
    state["resources"]["vg1-volume_2"]["resynced_percent"] = "41.5";
    // The pause changes the line in two places: SyncSource is shown as PausedSyncS, and the flags
    // become "r--u--".
    state["resources"]["vg1-volume_2"]["user_isp"] = true;
    state["resources"]["vg1-volume_1"] = UpResource(1);
    state["resources"]["vg1-volume_3"] =
        UpResource(2, "Primary", "Unknown", "WFConnection", "UpToDate", "DUnknown");
    state["resources"]["vg1-volume_4"] = UpResource(4);
    // Minor 4 is down and must be absent from the expected text.
    state["resources"]["vg1-volume_4"]["up"] = false;
    SetDrbdState(node(), state);
    // Any run shows the state it found.
    ASSERT_EQ(0, Run({kDrbdsetup, "sh-status", "all"}));
    // At 41.5% the amount left is 1024 * 0.585, cut to 599. The bar has 20 places of 5% each: 41.5
    // / 5 gives 8 places, seven "=" and the ">", followed by 12 dots.
    EXPECT_EQ(kVersion + " 1: cs:Connected ro:Primary/Secondary ds:UpToDate/UpToDate C r-----\n" +
                  kCounters +
                  " 2: cs:WFConnection ro:Primary/Unknown ds:UpToDate/DUnknown C r-----\n" +
                  kCounters +
                  " 3: cs:PausedSyncS ro:Primary/Secondary ds:UpToDate/Inconsistent C r--u--\n" +
                  kCounters +
                  "\t[=======>............] sync'ed: 41.5% (599/1024)M\n"
                  "\tfinish: 0:00:59 speed: 10,240 (10,240) K/sec\n",
              Proc());

    // A command's change shows at once: the resumed resource resynchronises again.
    ASSERT_EQ(0, Run({kDrbdadm, "resume-sync", "vg1-volume_2"}));
    // Read once, so that the failure message prints the very text that was searched.
    const std::string proc = Proc();
    EXPECT_NE(std::string::npos,
              proc.find(" 3: cs:SyncSource ro:Primary/Secondary ds:UpToDate/Inconsistent C "
                        "r-----\n"))
        << proc;
    ASSERT_EQ(0, Run({kDrbdadm, "down", "vg1-volume_2"}));
    // Colon and spaces are part of the search, so digits elsewhere in the text cannot match.
    EXPECT_EQ(std::string::npos, Proc().find(" 3: ")) << Proc();
}

TEST_F(DrbdProcTest, ProgressIsShownOnlyWhileResynchronising) {
    struct Case {
        const char* cstate;
        const char* percent;
        const char* bar;  // nullptr: no progress lines
    };
    // The bar shows at least its ">", even at 0%. 99.9% fills 19 of the 20 places and leaves 1024
    // * 0.001, cut to 1; 100% fills all 20. Text that is not a number counts as 0%, but an empty
    // percentage gives no progress lines, and neither does a resource that is merely Connected.
    const Case cases[] = {
        {"SyncTarget", "0", "[>...................] sync'ed: 0.0% (1024/1024)M"},
        {"SyncSource", "99.9", "[==================>.] sync'ed: 99.9% (1/1024)M"},
        {"SyncSource", "100", "[===================>] sync'ed: 100.0% (0/1024)M"},
        {"SyncSource", "not a number", "[>...................] sync'ed: 0.0% (1024/1024)M"},
        {"SyncSource", "", nullptr},
        {"Connected", "50", nullptr},
    };
    for (const Case& c : cases) {
        Json::Value state;
        state["resources"]["r0"] = UpResource(0, "Secondary", "Primary", c.cstate);
        state["resources"]["r0"]["resynced_percent"] = c.percent;
        SetDrbdState(node(), state);
        // sh-resource is used only to have the file rendered; it leaves the state under test
        // alone.
        ASSERT_EQ(0, Run({kDrbdadm, "sh-resource", "r0"}));
        const std::string proc = Proc();
        if (c.bar == nullptr) {
            EXPECT_EQ(std::string::npos, proc.find("sync'ed")) << c.cstate << " " << proc;
        } else {
            // The tab in front and the line break behind make this match a whole line, so extra
            // text at either end would fail.
            EXPECT_NE(std::string::npos, proc.find(std::string("\t") + c.bar + "\n"))
                << c.cstate << " " << c.percent << "\n"
                << proc;
        }
    }
}

TEST_F(DrbdProcTest, WithoutTheModuleThereIsNoFileAndWithoutResourcesOnlyTheVersion) {
    // No state has been written yet; the run still succeeds and produces a file.
    ASSERT_EQ(0, Run({kDrbdsetup, "sh-status", "all"}));
    EXPECT_EQ(kVersion, Proc());
    Json::Value state;
    // The run above left a file behind, so this also shows that a later run removes it when the
    // module is not loaded, although r0 is up. The command itself still ends with 0.
    state["module_loaded"] = false;
    state["resources"]["r0"] = UpResource(0);
    SetDrbdState(node(), state);
    ASSERT_EQ(0, Run({kDrbdsetup, "sh-status", "all"}));
    EXPECT_FALSE(node().Exists(kProc));
}

TEST_F(DrbdProcTest, NewResourceOfAllTakesEveryDefinedResource) {
    // Ports 7400 and 7401 stand for minors 0 and 1. No state is set, so "all" has to find the
    // resources through these files.
    for (int minor : {0, 1}) {
        const std::string name = "r" + std::to_string(minor);
        node().WriteFile(std::string(quelha_test::kDrbdResourceDir) + "/" + name + ".res",
                         "resource " + name + " {\n  floating 10.10.1.1 : " +
                             std::to_string(7400 + minor) + " {\n  }\n}\n");
    }
    // The order matters: new-resource brings the resources up, then attach gives them their
    // UpToDate disk and connect moves them to WFConnection. The peer stays Unknown, as nothing in
    // the test provides one.
    ASSERT_EQ(0, Run({kDrbdadm, "new-resource", "all"}));
    ASSERT_EQ(0, Run({kDrbdadm, "attach", "all"}));
    ASSERT_EQ(0, Run({kDrbdadm, "--discard-my-data", "connect", "all"}));
    EXPECT_EQ(
        kVersion + " 0: cs:WFConnection ro:Secondary/Unknown ds:UpToDate/DUnknown C r-----\n" +
            kCounters + " 1: cs:WFConnection ro:Secondary/Unknown ds:UpToDate/DUnknown C r-----\n" +
            kCounters,
        Proc());
}

}  // namespace
