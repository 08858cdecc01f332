// The DRBD tools' stand-in: its call record, what each command needs and changes in the node's
// DRBD state, the status block it prints, the failures a test asks for, and a broken state.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <json/json.h>

#include "drbd_support.h"
#include "node_root.h"

namespace {

using quelha_test::DrbdState;
using quelha_test::ExitStatus;
using quelha_test::kDrbdadm;
using quelha_test::kDrbdsetup;
using quelha_test::RunNodeTool;
using quelha_test::SetDrbdState;

class DrbdToolTest : public quelha_test::NodeRootTest {
  protected:
    // The base set-up goes first, so that the node is ready when the tools are installed into it.
    void SetUp() override {
        NodeRootTest::SetUp();
        quelha_test::InstallDrbdTools(node());
    }
    // A resource file whose first floating section names port 7400 + minor.
    void WriteResourceFile(const std::string& name, int minor) {
        // The minor is carried only by the port: minor 5 is written as 7405, from which the tool
        // has to work out the 5 again.
        node().WriteFile(std::string(quelha_test::kDrbdResourceDir) + "/" + name + ".res",
                         "resource " + name + " {\n  floating 10.10.1.1 : " +
                             std::to_string(7400 + minor) + " {\n  }\n}\n");
    }
    // Keeps the exit status and drops the output; tests that compare text call RunNodeTool
    // themselves.
    int Run(const std::vector<std::string>& args) { return ExitStatus(RunNodeTool(args)); }
};

TEST_F(DrbdToolTest, EveryRunIsRecordedWithItsArgumentVector) {
    // "a b" has to stay a single element of the record. The exit statuses are ignored, since no
    // resource is defined here and only the recording counts.
    Run({kDrbdadm, "-c", "a b", "sh-resource", "md2"});
    Run({kDrbdsetup, "sh-status", "all"});
    const std::vector<std::vector<std::string>> expected = {
        {kDrbdadm, "-c", "a b", "sh-resource", "md2"}, {kDrbdsetup, "sh-status", "all"}};
    EXPECT_EQ(expected, node().Calls());
}

TEST_F(DrbdToolTest, AResourceFileDefinesTheResourceAndUpTakesItsMinor) {
    // The same command fails before the resource file exists and succeeds after it, with no state
    // written by the test.
    EXPECT_EQ(10, Run({kDrbdadm, "sh-resource", "md2"}));
    WriteResourceFile("md2", 5);
    EXPECT_EQ(0, Run({kDrbdadm, "sh-resource", "md2"}));
    // Being defined is not enough: role and primary need the resource to be up, so both answer 10
    // until the up command has run.
    EXPECT_EQ(10, Run({kDrbdadm, "role", "md2"}));
    EXPECT_EQ(10, Run({kDrbdadm, "primary", "md2", "--force"}));
    EXPECT_EQ(0, Run({kDrbdadm, "up", "md2"}));
    quelha_test::ToolRun role = RunNodeTool({kDrbdadm, "role", "md2"});
    EXPECT_EQ(0, ExitStatus(role));
    // Own role first, then the peer's, which is unknown just after up.
    EXPECT_EQ("Secondary/Unknown\n", role.out);
    // Taken from port 7405 in the resource file.
    EXPECT_EQ(5, DrbdState(node())["resources"]["md2"]["minor"].asInt());
    EXPECT_EQ(0, Run({kDrbdadm, "primary", "md2", "--force"}));
    EXPECT_EQ(0, Run({kDrbdadm, "disconnect", "md2", "--force"}));
    EXPECT_EQ("StandAlone\n", RunNodeTool({kDrbdadm, "cstate", "md2"}).out);
    // Options may also stand before the command, after "--"; elsewhere in this test "--force"
    // comes last.
    EXPECT_EQ(0, Run({kDrbdadm, "--", "--force", "create-md", "md2"}));
    EXPECT_TRUE(DrbdState(node())["resources"]["md2"]["md_created"].asBool());
    EXPECT_EQ(0, Run({kDrbdadm, "down", "md2"}));
    // The resource file still exists, but after down the role can no longer be asked for.
    EXPECT_EQ(10, Run({kDrbdadm, "role", "md2"}));
    // A name that is no resource name is never looked up as a file.
    EXPECT_EQ(10, Run({kDrbdadm, "sh-resource", "../drbd.d/md2"}));
}

TEST_F(DrbdToolTest, TheStatusBlockIsDrbd84s) {
    Json::Value state;
    state["resources"]["md2"] = quelha_test::UpResource(3, "Primary", "Secondary", "SyncSource",
                                                        "UpToDate", "Inconsistent");
    // A string, which is printed just as it is given.
    state["resources"]["md2"]["resynced_percent"] = "41.5";
    // Shows up as _flags_user_isp=1, while the other flags stay empty. _cstate still prints the
    // stored SyncSource here, although "/proc/drbd" shows the same combination as PausedSyncS.
    state["resources"]["md2"]["user_isp"] = true;
    state["resources"]["md3"] = quelha_test::UpResource(4);
    // md3 is known but down, to tell apart asking for it by name and asking for "all".
    state["resources"]["md3"]["up"] = false;
    SetDrbdState(node(), state);
    quelha_test::ToolRun run = RunNodeTool({kDrbdsetup, "sh-status", "md2"});
    EXPECT_EQ(0, ExitStatus(run));
    EXPECT_EQ(
        "_minor=3\n_res_name=md2\n_volume=0\n_known=Configured\n\n_cstate=SyncSource\n"
        "_role=Primary\n_peer=Secondary\n_disk=UpToDate\n_pdsk=Inconsistent\n\n_flags_susp=\n"
        "_flags_aftr_isp=\n_flags_peer_isp=\n_flags_user_isp=1\n\n_resynced_percent=41.5\n\n"
        "_sh_status_process\n\n\n",
        run.out);
    // Naming a resource that is down is an error, whereas "all" just leaves it out.
    EXPECT_EQ(10, Run({kDrbdsetup, "sh-status", "md3"}));
    // "all" shows the resources that are up, and nothing at all when none is.
    EXPECT_EQ(run.out, RunNodeTool({kDrbdsetup, "sh-status", "all"}).out);
    state["resources"]["md2"]["up"] = false;
    SetDrbdState(node(), state);
    run = RunNodeTool({kDrbdsetup, "sh-status", "all"});
    EXPECT_EQ(0, ExitStatus(run));
    EXPECT_EQ("", run.out);
}

TEST_F(DrbdToolTest, CommandsChangeTheStateAsTheKernelWould) {
    Json::Value state;
    state["resources"]["md2"] = quelha_test::UpResource(2);
    // Names the connection state that the connect row in the table below ends in.
    state["resources"]["md2"]["connect_to"] = "Connected";
    SetDrbdState(node(), state);
    struct Case {
        std::vector<std::string> args;
        const char* member;
        Json::Value value;
    };
    // The rows share one state and each starts from what the row before left, so their order
    // matters: resume-sync undoes pause-sync, and attach follows detach. drbdsetup is given the
    // minor "2" in some rows and the name "md2" in another.
    const Case cases[] = {
        {{kDrbdadm, "pause-sync", "md2"}, "user_isp", true},
        {{kDrbdadm, "resume-sync", "md2"}, "user_isp", false},
        {{kDrbdsetup, "pause-sync", "2"}, "user_isp", true},
        {{kDrbdadm, "secondary", "md2"}, "role", "Secondary"},
        {{kDrbdadm, "primary", "md2", "--force"}, "role", "Primary"},
        {{kDrbdsetup, "secondary", "2"}, "role", "Secondary"},
        {{kDrbdadm, "disconnect", "md2", "--force"}, "cstate", "StandAlone"},
        {{kDrbdadm, "connect", "--discard-my-data", "md2"}, "cstate", "Connected"},
        {{kDrbdsetup, "detach", "2", "--force"}, "disk", "Diskless"},
        {{kDrbdadm, "attach", "md2"}, "disk", "UpToDate"},
        {{kDrbdsetup, "down", "md2"}, "up", false},
        {{kDrbdadm, "new-resource", "md2"}, "cstate", "StandAlone"},
        {{kDrbdadm, "down", "all"}, "up", false},
        {{kDrbdadm, "up", "all"}, "up", true},
    };
    for (const Case& c : cases) {
        // args[0] is the tool's path, so the trace shows the command word.
        SCOPED_TRACE(c.args[1]);
        EXPECT_EQ(0, Run(c.args));
        // jsoncpp compares type as well as value, so a flag stored as 1 instead of true would not
        // match.
        EXPECT_EQ(c.value, DrbdState(node())["resources"]["md2"][c.member]);
    }
    // The resource already has minor 2, and that is the number printed.
    EXPECT_EQ("2\n", RunNodeTool({kDrbdadm, "sh-new-minor", "md2"}).out);
    // A minor that no up resource has.
    EXPECT_EQ(10, Run({kDrbdsetup, "secondary", "9"}));
    // An unknown command gives 20, unlike the 10 of a known command that finds no target.
    EXPECT_EQ(20, Run({kDrbdadm, "frobnicate", "md2"}));
}

TEST_F(DrbdToolTest, AFailureTheTestAsksForEndsTheRunAndChangesNothing) {
    Json::Value state;
    state["resources"]["md2"] = quelha_test::UpResource(2);
    state["resources"]["md3"] = quelha_test::UpResource(3);
    // A key with a resource name matches that resource alone, so secondary still works on md3. The
    // shorter key below names only tool and command and thus hits md3 as well. The value becomes
    // the exit status.
    state["fail"]["drbdadm secondary md2"] = 1;
    state["fail"]["drbdsetup down"] = 17;
    SetDrbdState(node(), state);
    EXPECT_EQ(1, Run({kDrbdadm, "secondary", "md2"}));
    // Primary is the role that UpResource gave it, so the forced failure came before any change.
    EXPECT_EQ("Primary", DrbdState(node())["resources"]["md2"]["role"].asString());
    EXPECT_EQ(0, Run({kDrbdadm, "secondary", "md3"}));
    EXPECT_EQ(17, Run({kDrbdsetup, "down", "md3"}));
    EXPECT_TRUE(DrbdState(node())["resources"]["md3"]["up"].asBool());
}

TEST_F(DrbdToolTest, ABrokenStateOrAnotherNameEndsWith20) {
    // Valid JSON, but "resources" must be an object; the next state repeats a key instead.
    node().WriteFile(quelha_test::kDrbdState, "{\"resources\": [] }");
    EXPECT_EQ(20, Run({kDrbdadm, "sh-resource", "md2"}));
    node().WriteFile(quelha_test::kDrbdState, "{\"resources\": {}, \"resources\": {}}");
    EXPECT_EQ(20, Run({kDrbdadm, "sh-resource", "md2"}));
    // With the broken state gone, the 20 below can only come from the name the tool is called by.
    node().Remove(quelha_test::kDrbdState);
    // Links the same program under another name, because it tells from the name it was started by
    // which tool it has to be.
    node().LinkHostTool("/usr/bin/drbdmeta", node().Path(quelha_test::kDrbdadm));
    EXPECT_EQ(20, Run({"/usr/bin/drbdmeta", "0", "v08"}));
}

}  // namespace
