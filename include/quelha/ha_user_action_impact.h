// The user-action impact store (unit "ha_user_action_impact").
#pragma once

#include <quelha/export.h>

#include <string>

namespace QUEL {
namespace HA {
namespace Lib {

// Keeps note of which user action lies behind an impact, such as a power-off, on a named target.
// Every method is static and the class declares no data members, so callers need no object.
class QUELHA_EXPORT UserActionImpact {
  public:
    enum IMPACT { HOST_POWEROFF = 0, IMPACT_UNKNOWN = 1 };
    // The values are written out, so a new action needs an unused number; 16 is already taken by
    // ACTION_UNKNOWN.
    enum ACTION {
        UPGRADE = 0,
        SWITCHOVER = 1,
        BIND_HA = 2,
        BIND_PASSIVE = 3,
        UNBIND_HA = 4,
        UNBIND_LOCAL = 5,
        UNBIND_REMOTE = 6,
        REBOOT_HA = 7,
        REBOOT_ACTIVE = 8,
        REBOOT_PASSIVE = 9,
        SHUTDOWN_HA = 10,
        SHUTDOWN_ACTIVE = 11,
        SHUTDOWN_PASSIVE = 12,
        SB_SHUTDOWN_LOCAL = 13,
        SB_LOCAL_TO_ACTIVE = 14,
        SB_LOCAL_TO_PASSIVE = 15,
        ACTION_UNKNOWN = 16,
    };

    static bool addImpact(IMPACT impact, const std::string& target, ACTION action);
    // Takes no action, so a caller can name only the impact and target to remove, not the action
    // given to addImpact.
    static bool removeImpact(IMPACT impact, const std::string& target);
    static bool hasImpact(IMPACT impact, const std::string& target);
    // Returns void, unlike addImpact, so the caller gets no result to test.
    static void AddUserImpactOfLocalPoweroff(ACTION action);
    static void RemoveUserImpactOfLocalPoweroff();
    static void AddUserImpactOfRemotePoweroff(ACTION action);
    static void RemoveUserImpactOfRemotePoweroff();
    static bool refreshImpactOnLocalBootingUp();
    static bool refreshImpactOnLocalBootingUpAfterSBResolved();
    static bool refreshImpactOnPassiveOnline();
    static void deleteConf();
};

}  // namespace Lib
}  // namespace HA
}  // namespace QUEL
