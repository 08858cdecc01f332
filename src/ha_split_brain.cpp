// Split brain: the role this node takes after the reboot, the role the peer is told to take, and
// the unbind of this node because of a split brain.
#define HA_LOG_UNIT "ha"
#include "internal/halog.h"

#include <errno.h>
#include <string.h>
#include <unistd.h>

#include <quelha/ha_msg.h>
#include <quelha/ha_split_brain.h>
#include <quelha/ha_unbind.h>
#include <quelplatform/hacore.h>
#include <quelplatform/qlibc.h>
#include <quelplatform/quelenv.h>
#include <quelplatform/services.h>

namespace {

const char kRoleActive[] = "Active";
const char kRolePassive[] = "Passive";
const char kPreviousRoleActive[] = "/var/lib/ha/previous_role_active";
const char kPreviousRolePassive[] = "/var/lib/ha/previous_role_passive";
// A reboot takes the node down within this time; a call that comes back has seen a slow one.
const double kRebootWait = 120;

// A role a node can take after a split brain: exactly "Active" or "Passive". Logs a bad one.
bool ValidRole(const char* role) {
    if (role == nullptr || role[0] == '\0') {
        HA_LOG(ERROR, "%s", strerror(EINVAL));
        return false;
    }
    if (strcmp(role, kRoleActive) != 0 && strcmp(role, kRolePassive) != 0) {
        HA_LOG(ERROR, "Error parameter: %s", role);
        return false;
    }
    return true;
}

}  // namespace

int SBSetLocalRole(const char* role, int unbindRemote) {
    if (!ValidRole(role)) {
        return -1;
    }
    HA_LOG(WARN, "SB: Set local role: %s, need unbind remote = %s", role,
           unbindRemote == 1 ? "true" : "false");
    if (strcmp(role, kRoleActive) == 0) {
        if (QLIBCFileTouch(kPreviousRoleActive) != 0) {
            HA_LOG(ERROR, "Failed to set SB role active");
            return -1;
        }
        if (unbindRemote == 1) {
            HAUnbindRemote(HA_UNBIND_REASON_SPLIT_BRAIN);
        }
    } else if (QLIBCFileTouch(kPreviousRolePassive) != 0) {
        HA_LOG(ERROR, "Failed to set SB role passive");
        return -1;
    }
    QUELPowerOffSystemInit(1, 0);
    quelenv::Sleep(kRebootWait);
    return 0;
}

int SBSetRemoteRole(const char* role, int unbindRemote) {
    // The peer takes only the two roles; a frame it must refuse is never sent as if it would do.
    if (!ValidRole(role)) {
        return -1;
    }
    const AisFlagMessage message = AisFlagMessage::SbsRole(role, unbindRemote == 1);
    if (SendAisMsg(message.data(), message.length(), nullptr) != 0) {
        HA_LOG(ERROR, "Failed to send ais msg");
        return -1;
    }
    return 0;
}

int HAHandleSB() {
    HA_LOG(WARN, "Handle split brain");
    const pid_t pid = QLIBCProcForkChildNoWait();
    if (pid < 0) {
        HA_LOG_PLATFORM(ERROR, "QLIBCProcForkChildNoWait");
        return 0;
    }
    if (pid == 0) {
        HAErrorHandle(1, HA_UNBIND_REASON_SPLIT_BRAIN);
        _exit(0);
    }
    return 1;
}
