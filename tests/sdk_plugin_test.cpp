// Plug-in hooks: each operation's hook, action and role argument over the platform's plug-in SDK
// with real plug-in scripts under the node root; the SDK's calls are recorded on their way to
// the platform, so that a test sees every handle released, the null one included, and can make
// one call fail.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <json/json.h>

#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <quelha/sdk_plugin.h>
#include <quelplatform/pluginsdk.h>

#include "log_support.h"
#include "node_root.h"

using QUEL::HA::Lib::SDK_Plugin;
using quelha_test::LogIs;

namespace {

// What the library asked of the SDK, one text per call.
std::vector<std::string>& SdkCalls() {
    // Built on the first use and kept for the whole process, so the list outlives each test. Calls
    // pile up until SetUp or a test clears it.
    static std::vector<std::string> calls;
    return calls;
}

// Calls of the SDK that the test makes fail (before the platform is reached).
struct Faults {
    // Makes the wrapper hand back a null handle as well, so the caller's release is then recorded
    // as "exit null".
    bool init = false;
    // Has an effect just on operations that pass a role, since the others never set an argument.
    bool setArg = false;
    // Fails after init has given a real handle, and before any plug-in script is started.
    bool action = false;
};

// One object shared by the tests and the four wrappers below. A flag stays set until somebody
// assigns a new Faults, which SetUp does before each test.
Faults& SdkFaults() {
    static Faults faults;
    return faults;
}

// Finds the platform's own function behind a wrapper of the same name. RTLD_NEXT starts the search
// after the object that holds this code; an ordinary lookup could find the wrapper again and
// recurse without end. A missing symbol marks the test as failed and gives null, which callers
// must check.
template <typename Fn>
Fn Real(const char* name) {
    Fn fn = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
    if (fn == nullptr) {
        ADD_FAILURE() << "the platform's " << name << " is not found";
    }
    return fn;
}

// Building a std::string from a null pointer is undefined behaviour, so a null argument is
// recorded as a visible text instead.
std::string Text(const char* s) {
    return s != nullptr ? s : "<null>";
}

}  // namespace

// Takes the SDK function's name with C linkage, so that the library's call binds here first. The
// call is recorded before the fault is looked at, so a failed call shows up in the list too.
extern "C" int QLIBPluginSDKInit(const char* set, const char* hook, QLIB_PLUGIN_HANDLE** handle) {
    SdkCalls().push_back("init " + Text(set) + " " + Text(hook));
    // The handle is set to null as well as failing: the caller releases whatever it holds
    // afterwards, and the tests expect that release as "exit null".
    if (SdkFaults().init) {
        *handle = nullptr;
        return -1;
    }
    using Fn = int (*)(const char*, const char*, QLIB_PLUGIN_HANDLE**);
    // The lookup runs once, on the first call that gets past the fault. If it fails, later calls
    // return -1 without reporting the missing symbol again.
    static Fn real = Real<Fn>("QLIBPluginSDKInit");
    return real != nullptr ? real(set, hook, handle) : -1;
}

// Recorded as name=value, for example "arg ROLE=Active". A forced failure leaves the handle
// untouched, so the caller still has to release it.
extern "C" int QLIBPluginSetArg(QLIB_PLUGIN_HANDLE* handle, const char* name, const char* value) {
    SdkCalls().push_back("arg " + Text(name) + "=" + Text(value));
    if (SdkFaults().setArg) {
        return -1;
    }
    using Fn = int (*)(QLIB_PLUGIN_HANDLE*, const char*, const char*);
    static Fn real = Real<Fn>("QLIBPluginSetArg");
    return real != nullptr ? real(handle, name, value) : -1;
}

// The action number comes first and the handle second, unlike the other calls. The number goes
// into the record as "action 4" or "action 5".
extern "C" int QLIBPluginAction(int action, QLIB_PLUGIN_HANDLE* handle) {
    SdkCalls().push_back("action " + std::to_string(action));
    if (SdkFaults().action) {
        return -1;
    }
    using Fn = int (*)(int, QLIB_PLUGIN_HANDLE*);
    static Fn real = Real<Fn>("QLIBPluginAction");
    return real != nullptr ? real(action, handle) : -1;
}

// Has no fault flag, as it returns nothing that could report one. A null handle is recorded under
// its own text and still passed on to the platform.
extern "C" void QLIBPluginExit(QLIB_PLUGIN_HANDLE* handle) {
    SdkCalls().push_back(handle == nullptr ? "exit null" : "exit handle");
    using Fn = void (*)(QLIB_PLUGIN_HANDLE*);
    static Fn real = Real<Fn>("QLIBPluginExit");
    if (real != nullptr) {
        real(handle);
    }
}

namespace {

class SdkPluginTest : public quelha_test::NodeRootTest {
  protected:
    // The call list and the flags are process-wide, so they are reset here.
    // RunPluginActionFailuresAreSilent, for one, ends with the action fault still set, which would
    // break whichever test runs next.
    void SetUp() override {
        NodeRootTest::SetUp();
        SdkCalls().clear();
        SdkFaults() = Faults();
    }

    // A plug-in of the hook that writes its arguments, one per line after its own name, to
    // "/plugin-runs/<hook with "_">" and ends with the status.
    void InstallPlugin(const std::string& hook, const std::string& name, int status = 0) {
        // The hook's slash would make the record a file in a subfolder; "quelha/activate" becomes
        // "quelha_activate", one flat file for each hook.
        std::string file = hook;
        for (char& c : file) {
            if (c == '/') {
                c = '_';
            }
        }
        // The script's ">>" creates a missing file but not a missing folder, so the folder has to
        // be there before a plug-in runs.
        node().MakeDir("/plugin-runs");
        // The braces send the name and all arguments through one append, and appending lets
        // several plug-ins of a hook share the file in the order they ran. Called with 4 and
        // ROLE=Active, "50-record" adds three lines: 50-record, 4, ROLE=Active. QUELHA_ROOT is
        // expanded by the shell when the script runs, so it must be in the script's environment.
        node().WriteFile("/usr/quel/plugins/" + hook + "/" + name,
                         "#!/bin/sh\n{ echo " + name +
                             "; for a in \"$@\"; do echo \"$a\"; done; } "
                             ">> \"$QUELHA_ROOT/plugin-runs/" +
                             file + "\"\nexit " + std::to_string(status) + "\n",
                         0755);
    }

    std::vector<std::string> Runs(const std::string& file) {
        std::vector<std::string> lines;
        // No file means that no plug-in of the hook has written anything, which is reported as an
        // empty list.
        if (!node().Exists("/plugin-runs/" + file)) {
            return lines;
        }
        std::istringstream in(node().ReadFile("/plugin-runs/" + file));
        for (std::string line; std::getline(in, line);) {
            lines.push_back(line);
        }
        return lines;
    }
};

// The action is checked twice: as the number given to the SDK and as the first argument that the
// plug-in script receives.
struct HookCase {
    const char* name;
    std::function<bool()> call;
    const char* hook;
    int action;
};

// Every operation without a role: its hook and action, and the handle released.
TEST_F(SdkPluginTest, OperationsWithoutRoleRunTheirHookAndAction) {
    // Pre operations use action 4 and Post operations 5. Mounting and starting share one hook
    // between both, so the number alone tells a plug-in which of the two it is serving.
    const std::vector<HookCase> cases = {
        {"ActivatePost", [] { return SDK_Plugin::ActivatePost(); }, "quelha/activate", 5},
        {"DeactivatePost", [] { return SDK_Plugin::DeactivatePost(); }, "quelha/deactivate", 5},
        {"MountVolumePre", [] { return SDK_Plugin::MountVolumePre(); }, "quelha/mount_volumes", 4},
        {"MountVolumePost", [] { return SDK_Plugin::MountVolumePost(); }, "quelha/mount_volumes",
         5},
        {"StartServicePre", [] { return SDK_Plugin::StartServicePre(); }, "quelha/start_services",
         4},
        {"StartServicePost", [] { return SDK_Plugin::StartServicePost(); }, "quelha/start_services",
         5},
    };
    for (const HookCase& c : cases) {
        SCOPED_TRACE(c.name);
        // "quelha" has six characters, so position 6 is the slash. The result must match the file
        // name that InstallPlugin builds.
        const std::string file = std::string(c.hook).replace(6, 1, "_");
        // Scripts append, and two pairs of cases share a hook; without the removal MountVolumePost
        // would also find the lines of MountVolumePre.
        node().Remove("/plugin-runs");
        InstallPlugin(c.hook, "10-first");
        InstallPlugin(c.hook, "20-second");
        SdkCalls().clear();
        EXPECT_TRUE(c.call());
        // Comparing the whole list fixes order and number: one init, one action, no argument, and
        // exactly one release of a real handle.
        EXPECT_EQ(SdkCalls(),
                  (std::vector<std::string>{"init quelha " + std::string(c.hook),
                                            "action " + std::to_string(c.action), "exit handle"}));
        const std::string action = std::to_string(c.action);
        EXPECT_EQ(Runs(file), (std::vector<std::string>{"10-first", action, "20-second", action}));
    }
    // The log is not cleared inside the loop, so this covers all six operations at once.
    EXPECT_TRUE(LogIs(node(), {}));
}

// Carries no action number, because both role operations are expected to use 4.
struct RoleCase {
    const char* name;
    std::function<bool(const std::string&)> call;
    const char* hook;
};

const std::vector<RoleCase>& RoleCases() {
    static const std::vector<RoleCase> cases = {
        {"ActivatePre", [](const std::string& r) { return SDK_Plugin::ActivatePre(r); },
         "quelha/activate"},
        {"DeactivatePre", [](const std::string& r) { return SDK_Plugin::DeactivatePre(r); },
         "quelha/deactivate"},
    };
    return cases;
}

TEST_F(SdkPluginTest, RoleOperationsPassTheRoleToAction4) {
    for (const RoleCase& c : RoleCases()) {
        for (const char* role : {"Active", "Passive"}) {
            SCOPED_TRACE(std::string(c.name) + " " + role);
            const std::string file = std::string(c.hook).replace(6, 1, "_");
            node().Remove("/plugin-runs");
            InstallPlugin(c.hook, "50-record");
            SdkCalls().clear();
            EXPECT_TRUE(c.call(role));
            // The role has to be set between init and action, or the plug-ins would start without
            // it.
            EXPECT_EQ(SdkCalls(), (std::vector<std::string>{"init quelha " + std::string(c.hook),
                                                            std::string("arg ROLE=") + role,
                                                            "action 4", "exit handle"}));
            EXPECT_EQ(Runs(file),
                      (std::vector<std::string>{"50-record", "4", std::string("ROLE=") + role}));
        }
    }
    EXPECT_TRUE(LogIs(node(), {}));
}

// A role other than the two, compared exactly: logged, no plug-in runs, the null handle is
// released.
TEST_F(SdkPluginTest, UnknownRoleRunsNoPlugin) {
    for (const RoleCase& c : RoleCases()) {
        for (const char* role : {"active", "passive", "", "Active ", "Standby"}) {
            SCOPED_TRACE(std::string(c.name) + " '" + role + "'");
            node().Remove("/plugin-runs");
            // A plug-in is installed although none may run: otherwise a missing record file would
            // prove nothing.
            InstallPlugin(c.hook, "50-record");
            node().ClearLog();
            SdkCalls().clear();
            EXPECT_FALSE(c.call(role));
            // No init is recorded, so the role is refused before the SDK is opened, and the
            // release gets the null handle.
            EXPECT_EQ(SdkCalls(), (std::vector<std::string>{"exit null"}));
            EXPECT_TRUE(
                LogIs(node(), {std::string("[HA-WARN] sdk_plugin: Unknown role: ") + role}));
            EXPECT_FALSE(node().Exists("/plugin-runs/" + std::string(c.hook).replace(6, 1, "_")));
        }
    }
}

struct FaultCase {
    const char* name;
    Faults faults;
    std::vector<std::string> calls;
    const char* line;
};

// Each failing SDK call of the role operations: its line, false, and the handle released.
TEST_F(SdkPluginTest, RoleOperationSdkFailures) {
    // The three flags are filled by position, in the order init, setArg, action of Faults. Each
    // call list is the normal sequence cut off after the failing call, followed by the release.
    const std::vector<FaultCase> cases = {
        {"init",
         {true, false, false},
         {"init quelha quelha/activate", "exit null"},
         "[HA-WARN] sdk_plugin: SDK plugin init failed"},
        {"arg",
         {false, true, false},
         {"init quelha quelha/activate", "arg ROLE=Active", "exit handle"},
         "[HA-WARN] sdk_plugin: SDK plugin failed to set arg"},
        {"action",
         {false, false, true},
         {"init quelha quelha/activate", "arg ROLE=Active", "action 4", "exit handle"},
         "[HA-WARN] sdk_plugin: SDK plugin execution failed"},
    };
    for (const FaultCase& c : cases) {
        SCOPED_TRACE(c.name);
        node().ClearLog();
        SdkCalls().clear();
        // Assigning the whole struct also drops the flag of the previous case; with init still
        // set, the later calls would never be reached.
        SdkFaults() = c.faults;
        EXPECT_FALSE(SDK_Plugin::ActivatePre("Active"));
        EXPECT_EQ(SdkCalls(), c.calls);
        EXPECT_TRUE(LogIs(node(), {c.line}));
    }
}

// Without a role nothing is logged, also when the SDK fails.
TEST_F(SdkPluginTest, RunPluginActionFailuresAreSilent) {
    SdkFaults().init = true;
    EXPECT_FALSE(SDK_Plugin::RunPluginAction(5, "quelha/activate"));
    EXPECT_EQ(SdkCalls(), (std::vector<std::string>{"init quelha quelha/activate", "exit null"}));
    // The init fault must go first, since it would end the operation before the action call.
    SdkFaults() = Faults();
    SdkFaults().action = true;
    SdkCalls().clear();
    EXPECT_FALSE(SDK_Plugin::MountVolumePost());
    EXPECT_EQ(SdkCalls(), (std::vector<std::string>{"init quelha quelha/mount_volumes", "action 5",
                                                    "exit handle"}));
    EXPECT_TRUE(LogIs(node(), {}));
}

// A failing plug-in (as the SDK reports it) makes the hook false; the others of the hook still
// ran. A hook without plug-ins ran.
TEST_F(SdkPluginTest, FailingPluginAndEmptyHookAsTheSdkReports) {
    // Nothing has been installed yet, so these two calls cover a hook without plug-ins, once
    // without and once with a role.
    EXPECT_TRUE(SDK_Plugin::StartServicePre());
    EXPECT_TRUE(SDK_Plugin::ActivatePre("Passive"));
    // The failing plug-in sorts before the good one, so the lines of "20-runs" show that status 3
    // did not stop the rest.
    InstallPlugin("quelha/deactivate", "10-fails", 3);
    InstallPlugin("quelha/deactivate", "20-runs");
    EXPECT_FALSE(SDK_Plugin::DeactivatePre("Active"));
    EXPECT_EQ(Runs("quelha_deactivate"), (std::vector<std::string>{"10-fails", "4", "ROLE=Active",
                                                                   "20-runs", "4", "ROLE=Active"}));
    EXPECT_TRUE(LogIs(node(), {"[HA-WARN] sdk_plugin: SDK plugin execution failed"}));
    // The same scripts fail again below, this time without a role, so the earlier warning has to
    // be gone for the empty log to mean anything.
    node().ClearLog();
    EXPECT_FALSE(SDK_Plugin::DeactivatePost());
    EXPECT_TRUE(LogIs(node(), {}));
}

// A hook folder the SDK cannot open: init fails for real.
TEST_F(SdkPluginTest, HookThatCannotBeOpened) {
    // A plain file stands where the hook's folder belongs. No fault flag is set, so the failure
    // and the null handle come from the platform itself.
    node().WriteFile("/usr/quel/plugins/quelha/activate", "not a folder\n");
    EXPECT_FALSE(SDK_Plugin::ActivatePre("Active"));
    EXPECT_EQ(SdkCalls(), (std::vector<std::string>{"init quelha quelha/activate", "exit null"}));
    EXPECT_TRUE(LogIs(node(), {"[HA-WARN] sdk_plugin: SDK plugin init failed"}));
    EXPECT_FALSE(SDK_Plugin::ActivatePost());
}

}  // namespace
