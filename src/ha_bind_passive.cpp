// The passive side of binding: the node that joins a pair takes the pair's key seed and ring
// groups, writes the same Corosync key, Corosync configuration and rsync password files as the
// active node, prepares its heartbeat interface, and forks the child that joins the cluster
// manager, stops this node's services, volumes and DRBD resources, clears its SSD-cache state,
// tells the active node through the CIB that it has stopped, and waits to be rebooted by the
// active node's binding run.
#define HA_LOG_UNIT "ha"
#include "internal/halog.h"
#include "internal/text_helpers.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include <quelha/cib.h>
#include <quelha/corosync.h>
#include <quelha/ha_bind.h>
#include <quelha/ha_drbd.h>
#include <quelha/ha_heartbeat.h>
#include <quelha/ha_settings.h>
#include <quelha/ha_state.h>
#include <quelha/ha_unbind.h>
#include <quelha/ha_upgrade.h>
#include <quelha/sdk_plugin.h>
#include <quelha/system_sync.h>
#include <quelplatform/hacore.h>
#include <quelplatform/qlibc.h>
#include <quelplatform/quelenv.h>
#include <quelplatform/services.h>
#include <quelplatform/storage.h>
#include <quelplatform/sysinfo.h>

#include "internal/bind_passive_internal.h"

namespace {

const char* const kPassiveIsBinding = "/tmp/.ha_passive_is_binding";
const char* const kDeactivating = "/var/lib/ha/.ha_deactivating";
const char* const kRunning = "/tmp/.ha.running";
const char* const kUnbindProcessing = "/var/lib/ha/ha.unbind.processing";
const char* const kFirstTimeSynced = "/var/lib/ha/sync/first_time_synced";
// The process id of the latest binding child of this node (0600): only that child unbinds the
// node when its wait for the reboot runs out.
const char* const kBindingChild = "/tmp/.ha_binding_child.pid";
const char* const kPasswordClient = "/usr/quel/etc/packages/Pairvault/confsync/rsync.pw";
const char* const kPasswordDaemon = "/usr/quel/etc/packages/Pairvault/confsync/rsyncd.secrets";
const char* const kRcVolume = "/var/packages/Pairvault/target/etc/rc.volume";
const char* const kBindingFailed = HA_UNBIND_REASON_BINDING_FAILED;
// Space types of the platform's enumeration: the volumes and LUNs, and the SSD-cache spaces.
const unsigned int kCachedSpaces = 3;
const unsigned int kSsdCacheSpaces = 8;
// The lookup kind the SSD-cache configurations are removed by: the SSD space's path.
const int kCacheConfigBySsdSpace = 3;
const size_t kSerialSize = 36;
const size_t kServerNameSize = 64;
// The child's wait for the reboot that the active node's binding run orders.
const double kRebootWait = 6000;
const size_t kMaxPidText = 32;

bool SetInfo(const char* key, const char* value) {
    if (QLIBCINFOSetKeyValue(key, value) < 0) {
        HA_LOG(ERROR, "Failed to set [%s=%s] [0x%04X %s:%d]", key, value, QLIBCErrGet(),
               QLIBCErrorGetFile(), QLIBCErrorGetLine());
        return false;
    }
    return true;
}

// Takes back the network and Corosync changes of a failed preparation.
void UndoPreparation(QUEL::HA::Heartbeat& heartbeat) {
    if (!quelenv::node::Remove(kPassiveIsBinding)) {
        HA_LOG(ERROR, "Failed to remove file: %m");
    }
    CrsyncSettingsDel();
    QLIBCINFOSetKeyValue("runha", "no");
    heartbeat.restoreDRBDAttr();
    heartbeat.removeAutoIP();
}

const char* TextOf(const char* text) {
    return text != nullptr ? text : "";
}

// Clears the SSD-cache state of this node; each failure is logged and the rest goes on.
void DeleteCacheState() {
    SPACE_INFO* spaces = nullptr;
    if (QUELSpaceInfoEnum(kCachedSpaces, &spaces) > 0) {
        for (const SPACE_INFO* space = spaces; space != nullptr; space = space->next) {
            HA_LOG(NOTICE, "Delete all cache info on space [%s]", space->szPath);
            if (QLIBSpaceCacheInfoDelete(space->szPath) < 0) {
                HA_LOG(ERROR, "Failed to delete cache info of space [%s]", space->szPath);
            }
        }
    }
    QUELSpaceInfoFree(spaces);

    SPACE_INFO* ssdSpaces = nullptr;
    if (QUELSpaceInfoEnum(kSsdCacheSpaces, &ssdSpaces) > 0) {
        for (const SPACE_INFO* space = ssdSpaces; space != nullptr; space = space->next) {
            HA_LOG(NOTICE, "Delete all cache space [%s]", space->szPath);
            if (QUELSpaceSSDCacheDelete(space->szPath) < 0) {
                HA_LOG(ERROR, "Failed to delete ssd space [%s]", space->szPath);
            }
        }
    }
    QUELSpaceInfoFree(ssdSpaces);

    FLASHCACHE_CONFIG* configs = nullptr;
    if (QUELFlashCacheConfigGet(QUEL_FCACHE_CONFIG_ALL, nullptr, &configs) > 0) {
        for (const FLASHCACHE_CONFIG* config = configs; config != nullptr; config = config->next) {
            const char* ssdSpace = TextOf(config->szSSDSpacePath);
            if (QUELFlashCacheConfigDelete(kCacheConfigBySsdSpace, config->szSSDSpacePath) < 0) {
                HA_LOG(ERROR, "Failed to remove cache config [%s]", ssdSpace);
                continue;
            }
            HA_LOG(NOTICE, "Delete all cache space [%s]", ssdSpace);
            if (QUELSpaceSSDCacheDelete(ssdSpace) < 0) {
                HA_LOG(ERROR, "Failed to delete ssd space [%s]", ssdSpace);
            }
        }
    }
    QUELFlashCacheConfigFree(configs);
}

// Whether this process is still the node's latest binding child.
bool IsLatestBindingChild() {
    std::string text;
    if (quelenv::node::Read(kBindingChild, text, kMaxPidText) != quelenv::ReadResult::kRead) {
        return false;
    }
    const std::string own = std::to_string(getpid());
    return text == own || text == own + "\n";
}

// The child's steps up to its wait for the reboot; false when one failed.
bool PrepareForReboot(const char* serverName) {
    HAUpgradeClean();
    HACleanCrmState();
    HACleanLocalState();
    quelenv::node::Remove(kUnbindProcessing);
    quelenv::node::Remove(kFirstTimeSynced);

    if (HASetupCorosyncPacemaker(serverName) == 0 || HAWaitNodeReady() == 0) {
        return false;
    }

    HAMkdirEssentialFolder();
    QLIBCFileTouch(kRunning);
    QUELServiceThirdPartyAll(0);
    HAStopAllServices();
    HAMoveVaaiJournal();

    const int ret = QLIBCExec(kRcVolume, "stopall", static_cast<const char*>(nullptr));
    if (ret != 0) {
        HA_LOG(ERROR, "Failed to do rc.volume stopall, ret = %d", ret);
        return false;
    }

    PrepareDrbdDir();
    QUELDrbdStopAll();
    QUELDrbdRemoveSettingAll();
    HASaveSpaceEnum();

    DeleteCacheState();

    CibNodeAttrSet(serverName, "service", "stopped");
    return true;
}

// The binding child: it never returns.
[[noreturn]] void BindingChild(const char* serverName) {
    if (PrepareForReboot(serverName)) {
        // The active node's binding run ends this wait by rebooting the node.
        quelenv::Sleep(kRebootWait);
        HA_LOG(ERROR, "check binding timeout");
        if (!IsLatestBindingChild()) {
            // A later binding owns this node now; undoing it is not this child's part.
            HA_LOG(NOTICE, "A later binding child runs, node left to it");
            _exit(1);
        }
    }
    HAErrorHandle(1, kBindingFailed);
    _exit(1);
}

}  // namespace

namespace quelha_internal {

bool ParseBindingSeed(const char* text, unsigned int& seed) {
    return ParseDecimalU32(text, seed);
}

}  // namespace quelha_internal

int HABindingReqHandler(const char* keySeed, const char* ring0Group, const char* ring1Group) {
    QUEL::HA::Heartbeat heartbeat;
    if (keySeed == nullptr) {
        UndoPreparation(heartbeat);
        return 0;
    }
    unsigned int seed = 0;
    if (!quelha_internal::ParseBindingSeed(keySeed, seed)) {
        // A cut or wrapped seed gives keys the active node does not have.
        HA_LOG(ERROR, "Invalid corosync key seed");
        UndoPreparation(heartbeat);
        return 0;
    }

    HA_LOG(WARN, "start HABindingReqHandler");
    QUEL::HA::Lib::SDK_Plugin::ActivatePre("Passive");

    QLIBCFileTouch(kPassiveIsBinding);
    if (!HASetSupportFormLog(true)) {
        HA_LOG(ERROR, "Failed to register support form log enable");
    }

    char serial[kSerialSize] = {0};
    if (QLIBGetOriginalSerialNumber(serial, sizeof(serial)) < 0 || serial[0] == '\0') {
        HA_LOG(ERROR, "Failed to get sn");
        UndoPreparation(heartbeat);
        return 0;
    }

    const std::string origin = heartbeat._strHeartbeatIfOrigin;
    heartbeat.setDRBDIf(origin);
    heartbeat.setDRBDIfOrigin(origin);
    if (!heartbeat.changeDRBDAttr()) {
        HA_LOG(ERROR, "Failed to change heartbeat attribute on %s",
               heartbeat._strHeartbeatIf.c_str());
        UndoPreparation(heartbeat);
        return 0;
    }
    if (!heartbeat.setAutoIP()) {
        HA_LOG(ERROR, "Failed to set drbd interface");
        UndoPreparation(heartbeat);
        return 0;
    }

    if (CrsyncKeyGen(seed) == 0 || CrsyncConfGen(TextOf(ring0Group), TextOf(ring1Group)) == 0) {
        UndoPreparation(heartbeat);
        return 0;
    }
    if (QUEL::HA::Lib::SystemSync::GenPWFile(seed, kPasswordClient, kPasswordDaemon) != 0) {
        HA_LOG(ERROR, "Failed to generate rsync password file");
        UndoPreparation(heartbeat);
        return 0;
    }

    if (QUELHASetConf(HA_CONF_KEY_SEED, 0, keySeed) < 0) {
        HA_LOG(ERROR, "Failed to save corocync key to conf");
        UndoPreparation(heartbeat);
        return 0;
    }

    QLIBCFileTouch(kDeactivating);
    if (!SetInfo("runha", "yes") || !SetInfo("support_net_topology", "no")) {
        UndoPreparation(heartbeat);
        return 0;
    }

    char serverName[kServerNameSize] = {0};
    if (QUELHAGetConf(HA_CONF_LOCAL_SERVER_NAME, 0, serverName, sizeof(serverName)) < 0) {
        HA_LOG(ERROR, "Failed to get local hostname");
        UndoPreparation(heartbeat);
        return 0;
    }

    if (HASetServices(2) == 0) {
        UndoPreparation(heartbeat);
        return 0;
    }

    // An earlier binding's child, still waiting, no longer owns this node.
    quelenv::node::Remove(kBindingChild);
    const pid_t pid = QLIBCProcForkChildNoWait();
    if (pid < 0) {
        UndoPreparation(heartbeat);
        return 0;
    }
    if (pid > 0) {
        if (!quelenv::node::Write(kBindingChild, std::to_string(pid) + "\n", 0600)) {
            // Without the record the child leaves the unbind to the active node's binding run.
            HA_LOG(ERROR, "Failed to record binding child");
        }
        return 1;
    }
    BindingChild(serverName);
}
