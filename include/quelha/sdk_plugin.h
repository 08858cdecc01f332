// Plug-in hooks of the cluster's life (unit "sdk_plugin"): the plug-ins other packages attach to
// activation, deactivation, mounting the volumes and starting the services run through the
// platform's plug-in SDK, once before the step (action 4) and once after it (action 5). A failing
// plug-in never stops the cluster step: the result only tells the caller whether the hook ran
// without an SDK failure.
#pragma once

#include <quelha/export.h>

#include <string>

namespace QUEL {
namespace HA {
namespace Lib {

class QUELHA_EXPORT SDK_Plugin {
  public:
    // Hook "quelha/activate": action 4 with the argument "ROLE" = role ("Active" or "Passive",
    // compared exactly; another role runs no plug-in), and action 5 without it.
    static bool ActivatePre(const std::string& role);
    static bool ActivatePost();
    // Hook "quelha/deactivate", as for activation.
    static bool DeactivatePre(const std::string& role);
    static bool DeactivatePost();
    // Hook "quelha/mount_volumes", actions 4 and 5.
    static bool MountVolumePre();
    static bool MountVolumePost();
    // Hook "quelha/start_services", actions 4 and 5.
    static bool StartServicePre();
    static bool StartServicePost();
    // Opens the hook of the set "quelha", runs the action and releases the handle; true when the
    // SDK opened the hook and ran the action. Nothing is logged.
    static bool RunPluginAction(int action, const std::string& hook);

  private:
    static bool RunWithRole(const std::string& hook, const std::string& role);
};

}  // namespace Lib
}  // namespace HA
}  // namespace QUEL
