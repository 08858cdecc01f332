// Plug-in hooks of the cluster's life, through the platform's plug-in SDK.
#define HA_LOG_UNIT "sdk_plugin"
#include "internal/halog.h"

#include <quelha/sdk_plugin.h>
#include <quelplatform/pluginsdk.h>

namespace QUEL {
namespace HA {
namespace Lib {

namespace {

const char* const kPluginSet = "quelha";
const char* const kHookActivate = "quelha/activate";
const char* const kHookDeactivate = "quelha/deactivate";
const char* const kHookMountVolumes = "quelha/mount_volumes";
const char* const kHookStartServices = "quelha/start_services";
// Action numbers handed to QLIBPluginAction. RunWithRole is tied to this one, while
// RunPluginAction takes either from its caller.
const int kActionPre = 4;
const int kActionPost = 5;

}  // namespace

// Runs the pre action of a hook with the role passed as the ROLE argument. The role must match
// exactly: "active" in lower case is refused before the SDK is initialised. Each later step runs
// only if the one before it did not return a negative value, so the action never starts without
// its ROLE.
bool SDK_Plugin::RunWithRole(const std::string& hook, const std::string& role) {
    QLIB_PLUGIN_HANDLE* handle = nullptr;
    if (role != "Active" && role != "Passive") {
        HA_LOG(WARN, "Unknown role: %s", role.c_str());
        QLIBPluginExit(handle);
        return false;
    }
    bool ran = false;
    if (QLIBPluginSDKInit(kPluginSet, hook.c_str(), &handle) < 0) {
        HA_LOG(WARN, "SDK plugin init failed");
    } else if (QLIBPluginSetArg(handle, "ROLE", role.c_str()) < 0) {
        HA_LOG(WARN, "SDK plugin failed to set arg");
    } else if (QLIBPluginAction(kActionPre, handle) < 0) {
        HA_LOG(WARN, "SDK plugin execution failed");
    } else {
        ran = true;
    }
    // Reached after success and after a failure of any step above, so no path leaves the handle
    // open.
    QLIBPluginExit(handle);
    return ran;
}

// Runs one action without arguments. Nothing is logged here, so the returned false is the only
// sign of a failure.
bool SDK_Plugin::RunPluginAction(int action, const std::string& hook) {
    QLIB_PLUGIN_HANDLE* handle = nullptr;
    // The && keeps the action from running on a handle whose initialisation failed.
    const bool ran = QLIBPluginSDKInit(kPluginSet, hook.c_str(), &handle) >= 0 &&
                     QLIBPluginAction(action, handle) >= 0;
    QLIBPluginExit(handle);
    return ran;
}

bool SDK_Plugin::ActivatePre(const std::string& role) {
    return RunWithRole(kHookActivate, role);
}

// The post action carries no ROLE, unlike ActivatePre.
bool SDK_Plugin::ActivatePost() {
    return RunPluginAction(kActionPost, kHookActivate);
}

bool SDK_Plugin::DeactivatePre(const std::string& role) {
    return RunWithRole(kHookDeactivate, role);
}

bool SDK_Plugin::DeactivatePost() {
    return RunPluginAction(kActionPost, kHookDeactivate);
}

bool SDK_Plugin::MountVolumePre() {
    return RunPluginAction(kActionPre, kHookMountVolumes);
}

bool SDK_Plugin::MountVolumePost() {
    return RunPluginAction(kActionPost, kHookMountVolumes);
}

bool SDK_Plugin::StartServicePre() {
    return RunPluginAction(kActionPre, kHookStartServices);
}

bool SDK_Plugin::StartServicePost() {
    return RunPluginAction(kActionPost, kHookStartServices);
}

}  // namespace Lib
}  // namespace HA
}  // namespace QUEL
