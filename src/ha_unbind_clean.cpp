// The clean-up of a local unbind: this node's cluster configuration, state and sign-ups removed,
// and the network, host name and settings of a standalone server restored. Each failure is logged
// and passed over, so that the unbind always goes on.
#define HA_LOG_UNIT "ha"
#include "internal/halog.h"

#include <stdio.h>
#include <string.h>

#include <string>

#include <json/json.h>

#include <quelha/ha_drbd.h>
#include <quelha/ha_heartbeat.h>
#include <quelha/ha_hotspare.h>
#include <quelha/ha_serv.h>
#include <quelha/ha_settings.h>
#include <quelha/ha_state.h>
#include <quelha/ha_unbind.h>
#include <quelha/ha_upgrade.h>
#include <quelha/ha_user_action_impact.h>
#include <quelha/util_sys.h>
#include <quelha/util_webapi.h>
#include <quelplatform/cloud.h>
#include <quelplatform/ddns.h>
#include <quelplatform/hacore.h>
#include <quelplatform/qlibc.h>
#include <quelplatform/quelenv.h>
#include <quelplatform/services.h>

namespace {

const char* const kWasActiveMarker = "/tmp/.ha.role.active.when.unbinding.ha";
const char* const kHostnameOriginal = "/var/lib/ha/ha.hostname.original";
const char* const kRemoteAccessService = "support-remote-access";
const char* const kQueldrNode = "/usr/quel/queldr/sbin/queldrnode";
const char* const kBash = "/bin/bash";
const char* const kRm = "/bin/rm";
const char* const kTidewellFolder = "/usr/quel/etc/packages/Tidewell/";
const char* const kDdnsOff = "false";

// The pair's configuration and state files of this node, in the order they go.
const char* const kClusterFiles[] = {
    "/usr/quel/etc/packages/Pairvault/corosync/authkey",
    "/usr/quel/etc/packages/Pairvault/corosync/corosync.conf",
    // The rsync password files hold the pair's password in clear; nothing reads them on a
    // standalone server, and binding writes them anew.
    "/usr/quel/etc/packages/Pairvault/confsync/rsync.pw",
    "/usr/quel/etc/packages/Pairvault/confsync/rsyncd.secrets",
    "/var/lib/ha/ha.drbd.demote.error",
    "/var/lib/ha/sync/first_time_synced",
    "/tmp/.ha.service.skip.for.binding",
    "/var/lib/ha/previous_role_active",
    "/var/lib/ha/previous_role_passive",
    "/var/lib/ha//disk_info",
};

// The disaster-recovery node's records, kept on a passive server only.
const char* const kQueldrFiles[] = {
    "/usr/quel/etc/queldr/node.db",
    "/usr/quel/etc/queldr/node.info",
};

// Removes the file when it is there; the clean-up goes on either way.
void RemoveIfPresent(const char* path) {
    quelenv::node::Remove(path);
}

// The text in single quotes for the shell, a quote inside it closed, escaped and reopened.
std::string ShellQuoted(const std::string& text) {
    std::string quoted = "'";
    for (char c : text) {
        if (c == '\'') {
            quoted += "'\\''";
        } else {
            quoted += c;
        }
    }
    return quoted + "'";
}

// Turns every DDNS provider of the node off.
void TurnDdnsOff() {
    PQLIBSZLIST providers = QLIBCSzListAlloc(8);
    if (providers == nullptr) {
        return;
    }
    QUELDDNSEnumSection(&providers);
    for (int i = 0; i < QLIBCSzListCount(providers); ++i) {
        const char* provider = QLIBCSzListGet(providers, i);
        if (provider == nullptr) {
            continue;
        }
        QUEL_DDNS_INFO info;
        memset(&info, 0, sizeof(info));
        if (QUELDDNSConfigGet(provider, &info) != 1) {
            HA_LOG(ERROR, "Failed to get ddnsInfo of provider %s", provider);
            continue;
        }
        const int written = snprintf(info.szService, sizeof(info.szService), "%s", kDdnsOff);
        if (written < 0 || static_cast<size_t>(written) >= sizeof(info.szService)) {
            HA_LOG(ERROR, "Failed to set szService of ddnsInfo");
            continue;
        }
        if (QUELDDNSConfigSet(provider, &info) != 0) {
            HA_LOG(ERROR, "Failed to set ddns conf of provider %s", provider);
        }
    }
    QLIBCSzListFree(providers);
}

// Resets the disaster-recovery node and removes what a passive server keeps of the pair's
// replication package.
void CleanPassiveRecords() {
    const int reset = QLIBCExec(kQueldrNode, "-r", static_cast<const char*>(nullptr));
    if (reset != 0) {
        HA_LOG(ERROR, "Failed to reset queldrnode, ret = %d", reset);
    }
    for (const char* path : kQueldrFiles) {
        RemoveIfPresent(path);
    }
    // The paths in quotes (the node root may hold any character), the pattern outside them.
    const std::string command = ShellQuoted(quelenv::RootPath(kRm)) + " -rf " +
                                ShellQuoted(quelenv::RootPath(kTidewellFolder)) + "*";
    const int removed = QLIBCExec(kBash, "-c", command.c_str(), static_cast<const char*>(nullptr));
    if (removed != 0) {
        HA_LOG(ERROR, "Failed to remove /usr/quel/etc/packages/Tidewell/*, ret = %d", removed);
    }
}

void StopAllDrbd() {
    if (QUELDrbdStopAll() == 0) {
        return;
    }
    HA_LOG(WARN, "Failed to stop all DRBD devices. Try again with force unload");
    if (QUELHASetForceDRBDUnload(1) != 0) {
        HA_LOG(ERROR, "Failed to stop all DRBD devices %s force unload", "without");
    } else if (QUELDrbdStopAll() != 0) {
        HA_LOG(ERROR, "Failed to stop all DRBD devices %s force unload", "with");
    }
}

}  // namespace

int HAUnbindResetAndCleanConf() {
    const bool wasActive = quelenv::node::Exists(kWasActiveMarker);
    QUEL::HA::Heartbeat heartbeat;

    HA_LOG(NOTICE, "remove corosync configs");
    for (const char* path : kClusterFiles) {
        RemoveIfPresent(path);
    }

    HAUpgradeClean();
    HACleanCrmState();
    HACleanLocalState();
    HACleanCspRule();
    QUEL::HA::Lib::UserActionImpact::deleteConf();

    HA_LOG(NOTICE, "remove all drbd configs");
    QUELMYQNAccountLogout(wasActive ? 1 : 0);
    QLIBServiceStop(kRemoteAccessService, 0);
    QUELCloudServiceRemoveApiKey(1);
    QUELPushserviceRevoke();

    TurnDdnsOff();

    QUEL::HA::Lib::Util::leaveDomain();

    if (!wasActive) {
        CleanPassiveRecords();
    }

    StopAllDrbd();

    QUELDrbdRemoveSettingAll();
    heartbeat.restoreDRBDAttr();
    heartbeat.removeAutoIP();
    HASetHostnameOriginal();
    QUELHAResetConf();
    if (!QUEL::HA::Lib::Space::HAUpdateHotspareConf()) {
        HA_LOG(ERROR, "Failed to update hotspare conf");
    }

    for (const char* method : {"cancel_send_notification", "cancel_auto_launch"}) {
        QUEL::HA::Lib::Util::ExecuteFirmwareUpgradeWebapi(method, HA_NODE_LOCAL, Json::Value());
        QUEL::HA::Lib::Util::ExecuteFirmwareUpgradeWebapi(method, HA_NODE_REMOTE, Json::Value());
    }

    RemoveIfPresent(kHostnameOriginal);
    HAServMonPrepareDefault(1);
    HASetVaaiDefault();
    if (!HASetSupportFormLog(false)) {
        HA_LOG(ERROR, "Failed to unregister support form log enable");
    }
    return 1;
}
