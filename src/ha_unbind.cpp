// Unbinding: dissolving the pair from the active node (HADeactivate), removing the peer from the
// pair (HAUnbindRemote) and turning this node back into a standalone server (HAUnbindLocal, also
// known to the failure paths as HAErrorHandle).
#define HA_LOG_UNIT "ha"
#include "internal/halog.h"

#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include <exception>
#include <regex>
#include <string>

#include <boost/optional.hpp>

#include <quelha/ha_hotspare.h>
#include <quelha/ha_log_template.h>
#include <quelha/ha_msg.h>
#include <quelha/ha_state.h>
#include <quelha/ha_unbind.h>
#include <quelha/sdk_plugin.h>
#include <quelha/util.h>
#include <quelha/util_rsync.h>
#include <quelplatform/hacore.h>
#include <quelplatform/qlibc.h>
#include <quelplatform/quelenv.h>
#include <quelplatform/services.h>

namespace {

using QUEL::HA::Lib::LogEvent::Event;

const char kActiveWhenUnbinding[] = "/tmp/.ha.role.active.when.unbinding.ha";
const char kDeactivating[] = "/var/lib/ha/.ha_deactivating";
const char kKeepHaIp[] = "/tmp/ha/ha_keep_ha_ip";
const char kUnbindProcessing[] = "/var/lib/ha/ha.unbind.processing";
const char kLegacyRemoteUname[] = "/var/run/ha/legacy_remote_uname";
const char kIpRemote[] = "/var/lib/ha//ip.remote";

const char kStartUnbindNotice[] = "Start to unbind HA";
const char kRoleActive[] = "Active";
const char kRolePassive[] = "Passive";

constexpr int kNameSize = 64;
constexpr unsigned kUnbindLockWait = 10;
constexpr int kLocalUnbindAttempts = 3;
constexpr double kRebootWait = 120.0;
constexpr int kStatusNoPassive = 5;

constexpr Event kEventDeactivated = 0x9;
constexpr Event kEventUnbound = 0x13;

// Unbinding progress as the web interface shows it.
constexpr int kProgressStarted = 1;
constexpr int kProgressRemote = 2;
constexpr int kProgressLocal = 3;

bool IsDeactivated(const char* reason) {
    return reason != nullptr && strcmp(reason, HA_UNBIND_REASON_DEACTIVATED) == 0;
}

// One configuration item into a name buffer; the buffer is empty when it cannot be read.
bool ReadName(HAConfItem item, char (&name)[kNameSize]) {
    if (QUELHAGetConf(item, 0, name, kNameSize) != 0) {
        name[0] = '\0';
        return false;
    }
    return true;
}

// Empties a folder of the entries whose names the pattern matches. A folder that cannot be
// listed is logged and passed over: the unbind goes on with the next folder.
void SweepDirectory(const char* directory, const char* pattern) {
    try {
        QUEL::HA::Lib::Util::RemoveAllInDirectory(directory, std::regex(pattern));
    } catch (const std::exception& e) {
        HA_LOG(ERROR, "Failed to clean %s: %s", directory, e.what());
    }
}

// The working files of the dissolved pair, in this order; what must survive the unbind (the
// processing marker, the share keys, the replicated folder, the peer's logs, the event
// database) is kept.
void SweepClusterFiles() {
    SweepDirectory("/var/lib/ha",
                   "^((?!ha\\.unbind\\.processing|shares\\.key|sync|remote_logs)).*");
    SweepDirectory("/var/lib/ha/sync", "^((?!quelha\\.db.*)).*");
    SweepDirectory("/tmp/", "^(\\.ha|ha).*");
    if (!quelenv::node::RemoveAll("/var/run/ha")) {
        HA_LOG(ERROR, "Failed to clean %s: %m", "/var/run/ha/");
    }
}

// The deactivation child: the peer first, then this node, which reboots. It never returns.
[[noreturn]] void DeactivateChild(const char* localReason, const char* remoteReason) {
    QLIBCFileTouch(kActiveWhenUnbinding);
    QLIBCFileTouch(kDeactivating);
    HA_LOG(WARN, "HADeactivate");
    QUELHANotifyRemote(kStartUnbindNotice);
    UnbindingProgressSet(kProgressStarted);
    QLIBCFileTouch(kKeepHaIp);
    HACrmSetConstraintOnNode(1, HA_NODE_REMOTE, CRM_CONSTRAINT_DEACTIVATED);
    HACrmStandby(HA_NODE_LOCAL);

    if (HAStatusGet() != kStatusNoPassive) {
        UnbindingProgressSet(kProgressRemote);
        HAUnbindRemote(remoteReason);
    }

    UnbindingProgressSet(kProgressLocal);
    for (int attempt = 0; attempt < kLocalUnbindAttempts; ++attempt) {
        // A local unbind that gets through reboots the node during the wait.
        HAErrorHandle(1, localReason);
        quelenv::Sleep(kRebootWait);
    }
    HA_LOG(ERROR, "Failed to unbind local");
    QLIBCFileTouch(kUnbindProcessing);
    QUELPowerOffSystemInit(1, 0);
    quelenv::Sleep(kRebootWait);
    _exit(1);
}

}  // namespace

int HADeactivate() {
    const bool safeMode = QUELHAIsSafemode() == 1;
    const char* localReason =
        safeMode ? HA_UNBIND_REASON_SPLIT_BRAIN : HA_UNBIND_REASON_DEACTIVATED;
    const char* remoteReason = safeMode ? HA_UNBIND_REASON_SPLIT_BRAIN : HA_UNBIND_REASON_REMOVED;
    const pid_t pid = QLIBCProcForkChildNoWait();
    if (pid < 0) {
        return 0;
    }
    if (pid > 0) {
        return 1;
    }
    DeactivateChild(localReason, remoteReason);
}

int HAUnbindRemote(const char* reason) {
    if (!QUEL::HA::Lib::Space::CleanRemoteHotspare()) {
        HA_LOG(WARN, "Failed to clean remote hotspare conf");
    }
    if (HASaveLegacyRemoteUname() == 0) {
        HA_LOG(WARN, "Failed to save remote hostname for record");
    }
    if (HACrmRemoveRemote(reason) < 0) {
        HA_LOG(ERROR, "Failed to crm remove remote");
    }
    if (QUELHACleanConfRemote() < 0) {
        HA_LOG(ERROR, "Failed to clean conf remote");
    }
    // Only a file that is there can fail to go.
    if (!quelenv::node::Remove(kIpRemote) && errno != ENOENT) {
        HA_LOG(ERROR, "Failed to remove file: %s", kIpRemote);
    }
    return 1;
}

int HASaveLegacyRemoteUname() {
    char name[kNameSize];
    if (!ReadName(HA_CONF_REMOTE_SERVER_NAME, name)) {
        HA_LOG(ERROR, "Failed to get passive server name");
        return 0;
    }
    const int fd =
        quelenv::node::Open(kLegacyRemoteUname, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        HA_LOG(ERROR, "Failed to open file");
        return 0;
    }
    const size_t length = strlen(name);
    const ssize_t written = write(fd, name, length);
    const bool closed = close(fd) == 0;
    if (written < 0 || static_cast<size_t>(written) != length || !closed) {
        HA_LOG(ERROR, "Failed to write %s: %m", kLegacyRemoteUname);
        return 0;
    }
    return 1;
}

int HAUnbindLocal(int reboot, const char* reason) {
    const bool wasActive = quelenv::node::Exists(kActiveWhenUnbinding);

    {
        // The lock covers the test and the creation of the marker only: the marker itself keeps
        // a second local unbind out while this one runs.
        QUEL::HA::Lib::Util::ResourceLockHandle lock =
            QUEL::HA::Lib::Util::lockResource(HA_LOCK_RESOURCE, kUnbindLockWait);
        if (!lock) {
            HA_LOG(ERROR, "Failed to lock for unbind local");
            return 0;
        }
        if (quelenv::node::Exists(kUnbindProcessing)) {
            HA_LOG(ERROR, "HAUnbindLocal is processing");
            return 0;
        }
        QLIBCFileTouch(kUnbindProcessing);
    }

    HA_LOG(WARN, "HAUnbindLocal");
    QUEL::HA::Lib::SDK_Plugin::DeactivatePre(wasActive ? kRoleActive : kRolePassive);

    char localName[kNameSize];
    char haName[kNameSize];
    if (!ReadName(HA_CONF_LOCAL_SERVER_NAME, localName)) {
        HA_LOG(ERROR, "Failed to get local host name for unbind local warning");
    }
    if (!ReadName(HA_CONF_HA_HOSTNAME, haName)) {
        HA_LOG(ERROR, "Failed to get HA host name for unbind local warning");
    }
    if (reason != nullptr && !IsDeactivated(reason)) {
        QUEL::HA::Lib::LogEvent::HandleEvent(kEventUnbound, static_cast<char*>(localName),
                                             static_cast<char*>(haName), reason);
    }

    HACrmStandby(HA_NODE_LOCAL);
    HA_LOG(NOTICE, "stop ha service");
    HAStop();
    if (HAUnbindResetAndCleanConf() == 0) {
        HA_LOG(ERROR, "Failed to reset or clean conf");
    }
    if (reboot != 0) {
        QLIBServicePauseByReason("kelmd", "volume_unmounted");
    }

    QLIBCINFOSetKeyValue("runha", "no");
    quelenv::node::Remove(kUnbindProcessing);
    quelenv::node::Remove(kDeactivating);
    SweepClusterFiles();

    if (reboot == 0) {
        return 1;
    }
    if (wasActive && IsDeactivated(reason)) {
        QUEL::HA::Lib::LogEvent::HandleEvent(kEventDeactivated, static_cast<char*>(haName));
    }
    QUELPowerOffSystemInit(1, 0);
    quelenv::Sleep(kRebootWait);
    return 1;
}

int HAErrorHandle(int reboot, const char* reason) {
    return HAUnbindLocal(reboot, reason);
}
