// Plug-in SDK stand-in: hook names, arguments, the run of each plug-in with its arguments and
// its record in ".platform/plugins.log".
#include <gtest/gtest.h>
#include <json/json.h>

#include <sstream>
#include <string>
#include <vector>

#include <quelplatform/pluginsdk.h>
#include <quelplatform/qlibc.h>

#include "node_root.h"

namespace {

// Runs the plug-in calls against a node root and checks their effect from two sides. InstallPlugin
// writes small shell scripts into hook folders; each script appends its name and arguments to the
// file "runs", which Runs reads back, while Records parses the log that the library keeps. A test
// can thus compare what was really executed with what was recorded. A handle goes through a fixed
// order: QLIBPluginSDKInit opens it, QLIBPluginSetArg adds arguments, QLIBPluginAction runs the
// scripts and QLIBPluginExit ends it.
class PluginSdkTest : public quelha_test::NodeRootTest {
  protected:
    // The script finds its output file through QUELHA_ROOT, so it depends on the runner passing
    // that variable on. It writes its line before it exits, so a plug-in with a non-zero status
    // still leaves a trace. "$*" joins the arguments with spaces, so "MODE_2=a b" looks like two
    // arguments in Runs; the "args" array from Records keeps them apart.
    void InstallPlugin(const std::string& hook, const std::string& name, int status = 0,
                       unsigned mode = 0755) {
        node().WriteFile("/usr/quel/plugins/" + hook + "/" + name,
                         "#!/bin/sh\necho \"" + name + " $*\" >> \"$QUELHA_ROOT/runs\"\nexit " +
                             std::to_string(status) + "\n",
                         mode);
    }

    // Reads one JSON value per line, in log order. A missing log gives an empty vector, so a test
    // can assert that nothing was recorded; a line that does not parse makes jsoncpp throw, which
    // fails the test.
    std::vector<Json::Value> Records() {
        std::vector<Json::Value> records;
        if (!node().Exists("/.platform/plugins.log")) {
            return records;
        }
        std::istringstream in(node().ReadFile("/.platform/plugins.log"));
        for (std::string line; std::getline(in, line);) {
            Json::Value value;
            std::istringstream one(line);
            one >> value;
            records.push_back(value);
        }
        return records;
    }

    // A missing file reads as an empty string, so "no script ran" can be compared like any other
    // result.
    std::string Runs() { return node().Exists("/runs") ? node().ReadFile("/runs") : ""; }
};

TEST_F(PluginSdkTest, HookNamesThatOpen) {
    struct Case {
        const char* set;
        const char* hook;
        bool opens;
    };
    // A hook opens when it is the set's name, one slash and a single plain name. The rows with an
    // empty set and with ".." do have hooks that begin with their set, so they show that the set
    // is checked as well. No hook folder is created here: opening does not need one.
    const std::vector<Case> cases = {
        {"quelha", "quelha/activate", true},
        {"quelha", "quelha/mount_volumes", true},
        {"quelha", "other/activate", false},
        {"quelha", "quelha/", false},
        {"quelha", "quelha", false},
        {"quelha", "quelha/../etc", false},
        {"quelha", "quelha/a/b", false},
        {"", "/activate", false},
        {"..", "../activate", false},
        {"quelha", "quelha/.hidden", false},
        {"quelha", "quelha/with space", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.set) + " " + c.hook);
        // Starts as a non-null dummy, so the null check below passes on a refused row only if the
        // call itself cleared the handle.
        QLIB_PLUGIN_HANDLE* handle = reinterpret_cast<QLIB_PLUGIN_HANDLE*>(1);
        const int result = QLIBPluginSDKInit(c.set, c.hook, &handle);
        EXPECT_EQ(result, c.opens ? 0 : -1);
        EXPECT_EQ(handle != nullptr, c.opens);
        if (!c.opens) {
            EXPECT_EQ(QLIBCErrGet(), QLIBC_ERR_INVALID);
        }
        // On the refused rows this passes null, which the exit call has to accept.
        QLIBPluginExit(handle);
    }
    // Null is tried for each of the three pointer parameters in turn, with the other two valid.
    QLIB_PLUGIN_HANDLE* handle = nullptr;
    EXPECT_EQ(QLIBPluginSDKInit(nullptr, "quelha/activate", &handle), -1);
    EXPECT_EQ(QLIBPluginSDKInit("quelha", nullptr, &handle), -1);
    EXPECT_EQ(QLIBPluginSDKInit("quelha", "quelha/activate", nullptr), -1);
    QLIBPluginExit(nullptr);
}

TEST_F(PluginSdkTest, RunsEveryPluginInNameOrderWithItsArguments) {
    // Installed in the reverse of name order, so creation order cannot produce the expected result
    // by chance.
    InstallPlugin("quelha/activate", "20-second");
    InstallPlugin("quelha/activate", "10-first");
    // From here on come the entries that must not run: a file without an execute bit, a dot file,
    // a folder, and a plug-in of another hook.
    InstallPlugin("quelha/activate", "30-not-executable", 0, 0644);
    InstallPlugin("quelha/activate", ".hidden");
    node().MakeDir("/usr/quel/plugins/quelha/activate/40-folder");
    InstallPlugin("quelha/deactivate", "10-other");
    QLIB_PLUGIN_HANDLE* handle = nullptr;
    ASSERT_EQ(QLIBPluginSDKInit("quelha", "quelha/activate", &handle), 0);
    EXPECT_EQ(QLIBPluginSetArg(handle, "ROLE", "Passive"), 0);
    // Setting a name again replaces its value in place: ROLE keeps its position before MODE_2 and
    // is passed once.
    EXPECT_EQ(QLIBPluginSetArg(handle, "ROLE", "Active"), 0);
    EXPECT_EQ(QLIBPluginSetArg(handle, "MODE_2", "a b"), 0);
    // The result is the number of plug-ins run, here 2 of the 5 entries in the folder.
    EXPECT_EQ(QLIBPluginAction(4, handle), 2);
    QLIBPluginExit(handle);
    // The action number is the scripts' first argument; the NAME=value pairs follow in the order
    // in which the names were first set.
    EXPECT_EQ(Runs(), "10-first 4 ROLE=Active MODE_2=a b\n20-second 4 ROLE=Active MODE_2=a b\n");
    const std::vector<Json::Value> records = Records();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0]["set"].asString(), "quelha");
    EXPECT_EQ(records[0]["hook"].asString(), "quelha/activate");
    EXPECT_EQ(records[0]["plugin"].asString(), "10-first");
    EXPECT_EQ(records[0]["action"].asInt(), 4);
    // The log keeps the action in a member of its own, so "args" starts with ROLE and not with the
    // 4.
    EXPECT_EQ(records[0]["args"][0].asString(), "ROLE=Active");
    EXPECT_EQ(records[0]["args"][1].asString(), "MODE_2=a b");
    EXPECT_EQ(records[0]["status"].asInt(), 0);
    EXPECT_EQ(records[1]["plugin"].asString(), "20-second");
}

TEST_F(PluginSdkTest, HookWithoutPluginsRunsNone) {
    QLIB_PLUGIN_HANDLE* handle = nullptr;
    // The first round has no hook folder at all, the second an empty one; both count as zero
    // plug-ins and not as an error.
    ASSERT_EQ(QLIBPluginSDKInit("quelha", "quelha/start_services", &handle), 0);
    EXPECT_EQ(QLIBPluginAction(5, handle), 0);
    QLIBPluginExit(handle);
    node().MakeDir("/usr/quel/plugins/quelha/start_services");
    ASSERT_EQ(QLIBPluginSDKInit("quelha", "quelha/start_services", &handle), 0);
    EXPECT_EQ(QLIBPluginAction(4, handle), 0);
    QLIBPluginExit(handle);
    EXPECT_TRUE(Records().empty());
}

TEST_F(PluginSdkTest, FailingPluginFailsTheActionAfterTheOthersRan) {
    // The failing plug-in sorts first, so the line of "20-runs" proves that the action went on
    // after the failure.
    InstallPlugin("quelha/deactivate", "10-fails", 2);
    InstallPlugin("quelha/deactivate", "20-runs");
    QLIB_PLUGIN_HANDLE* handle = nullptr;
    ASSERT_EQ(QLIBPluginSDKInit("quelha", "quelha/deactivate", &handle), 0);
    // One failure turns the whole result into -1; the count of successful plug-ins is not
    // returned.
    EXPECT_EQ(QLIBPluginAction(5, handle), -1);
    EXPECT_EQ(QLIBCErrGet(), QLIBC_ERR_EXEC);
    QLIBPluginExit(handle);
    EXPECT_EQ(Runs(), "10-fails 5\n20-runs 5\n");
    const std::vector<Json::Value> records = Records();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0]["status"].asInt(), 2);
    EXPECT_EQ(records[1]["status"].asInt(), 0);
}

TEST_F(PluginSdkTest, BadArgumentsAndActionsAreRefused) {
    InstallPlugin("quelha/activate", "10-first");
    QLIB_PLUGIN_HANDLE* handle = nullptr;
    ASSERT_EQ(QLIBPluginSDKInit("quelha", "quelha/activate", &handle), 0);
    struct Case {
        const char* name;
        std::string value;
    };
    // Each row is refused by its name or its value: an empty, null or malformed name, a line break
    // in the value, or 4097 characters, one more than the longest value accepted below.
    const std::vector<Case> refused = {
        {"", "x"},      {"A=B", "x"},     {"-ROLE", "x"},
        {"RO LE", "x"}, {"ROLE", "a\nb"}, {"ROLE", std::string(4097, 'v')},
        {nullptr, "x"},
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(c.name != nullptr ? c.name : "<null>");
        EXPECT_EQ(QLIBPluginSetArg(handle, c.name, c.value.c_str()), -1);
    }
    EXPECT_EQ(QLIBPluginSetArg(handle, "ROLE", nullptr), -1);
    EXPECT_EQ(QLIBPluginSetArg(nullptr, "ROLE", "Active"), -1);
    // The refused calls above took no place, so ROLE is the first argument the handle holds.
    EXPECT_EQ(QLIBPluginSetArg(handle, "ROLE", std::string(4096, 'v').c_str()), 0);
    // Adds A1 to A31, which with ROLE makes 32 arguments, the most a handle takes.
    for (int i = 1; i < 32; ++i) {
        EXPECT_EQ(QLIBPluginSetArg(handle, ("A" + std::to_string(i)).c_str(), "v"), 0);
    }
    EXPECT_EQ(QLIBPluginSetArg(handle, "ONE_MORE", "v"), -1);
    // A full handle still accepts a new value for a name it already has, since that needs no
    // further place.
    EXPECT_EQ(QLIBPluginSetArg(handle, "A1", "again"), 0);
    // -1 and 16 are refused as action numbers, with a valid handle each time.
    EXPECT_EQ(QLIBPluginAction(-1, handle), -1);
    EXPECT_EQ(QLIBPluginAction(16, handle), -1);
    EXPECT_EQ(QLIBPluginAction(4, nullptr), -1);
    // An executable plug-in is installed for this hook, so the empty result shows that a refused
    // action starts nothing.
    EXPECT_EQ(Runs(), "");
    QLIBPluginExit(handle);
}

TEST_F(PluginSdkTest, HookFolderThatCannotBeListed) {
    // A plain file stands where the hook's folder belongs. The name itself is valid, so the error
    // is QLIBC_ERR_FILE and not QLIBC_ERR_INVALID, and it already comes from opening, whereas a
    // missing folder opens normally.
    node().WriteFile("/usr/quel/plugins/quelha/activate", "a file\n");
    QLIB_PLUGIN_HANDLE* handle = reinterpret_cast<QLIB_PLUGIN_HANDLE*>(1);
    EXPECT_EQ(QLIBPluginSDKInit("quelha", "quelha/activate", &handle), -1);
    EXPECT_EQ(handle, nullptr);
    EXPECT_EQ(QLIBCErrGet(), QLIBC_ERR_FILE);
}

}  // namespace
