// The active side of binding: the child that brings up the cluster stack on the node that becomes
// (or already is) the active node, waits for the peer to stop its services, builds the cluster's
// resources and the peer's storage, reboots the peer and waits for it. A new cluster (this server
// standalone at the start) also stops and restores this node's own services; adding a passive to
// a running cluster leaves them running. Every wait goes through the time seam.
#define HA_LOG_UNIT "ha"
#include "internal/halog.h"

#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <json/json.h>

#include <quelha/cib.h>
#include <quelha/crm.h>
#include <quelha/ha_bind.h>
#include <quelha/ha_dc_status.h>
#include <quelha/ha_drbd.h>
#include <quelha/ha_flashcache_remote.h>
#include <quelha/ha_hotspare.h>
#include <quelha/ha_load_overview.h>
#include <quelha/ha_log_def.h>
#include <quelha/ha_log_template.h>
#include <quelha/ha_msg.h>
#include <quelha/ha_peer_cmd.h>
#include <quelha/ha_serv.h>
#include <quelha/ha_space_record.h>
#include <quelha/ha_space_remote.h>
#include <quelha/ha_state.h>
#include <quelha/ha_unbind.h>
#include <quelha/ha_upgrade.h>
#include <quelha/sdk_plugin.h>
#include <quelha/system_sync.h>
#include <quelha/util_node.h>
#include <quelplatform/hacore.h>
#include <quelplatform/power.h>
#include <quelplatform/qlibc.h>
#include <quelplatform/quelenv.h>
#include <quelplatform/services.h>
#include <quelplatform/storage.h>

#include "internal/bind_active_internal.h"

using QUEL::HA::Lib::LogEvent::Event;
using QUEL::HA::Lib::LogEvent::HandleEvent;

namespace {

// The same script is the initscript of the FS resource in the cluster configuration.
const char* const kRcVolume = "/var/packages/Pairvault/target/etc/rc.volume";
const char* const kVspace = "/usr/quel/bin/quelvspace";
const char* const kSpaceTool = "/usr/quel/sbin/quelspace";
const char* const kSpaceEnum = "/var/lib/ha//space.enum";
const char* const kUnbindProcessing = "/var/lib/ha/ha.unbind.processing";
// Removed when binding starts; recreated by RunBinding only when there are no DRBD resources and
// so no first sync to wait for.
const char* const kFirstTimeSynced = "/var/lib/ha/sync/first_time_synced";
const char* const kRunning = "/tmp/.ha.running";
// Exists only while HAStopAllServices runs.
const char* const kServiceSkip = "/tmp/.ha.service.skip.for.binding";
// Removed when binding is nearly through, and created when binding a new cluster fails.
const char* const kDeactivating = "/var/lib/ha/.ha_deactivating";
const char* const kPreviousActive = "/var/lib/ha/previous_role_active";
const char* const kPreviousPassive = "/var/lib/ha/previous_role_passive";
const char* const kHaConfCopy = "/tmp/.ha.conf";
const char* const kServiceAttr = "service";
const char* const kServiceStopped = "stopped";
const char* const kWebServer = "nginx";
const char* const kEndResource = "DUMMY_END";
const char* const kResumeReason = "ha-stop-all-services";
const char* const kBindingFailed = HA_UNBIND_REASON_BINDING_FAILED;

constexpr size_t kNameSize = 64;
constexpr int kAttrSize = 128;

// Binding progress.
constexpr int kProgressStarted = 1;
// A new cluster reports 1, 2, 3, 5, 6, 7, and adding a passive reports 3, 6, 7. A failure ends
// either sequence with 8, whatever was reached before.
constexpr int kProgressServicesStopped = 2;
constexpr int kProgressResources = 3;
constexpr int kProgressOnline = 5;
constexpr int kProgressRebootPeer = 6;
constexpr int kProgressDone = 7;
constexpr int kProgressFailed = 8;

// Events.
constexpr Event kEventFreshFailed = 0x1;
constexpr Event kEventCreated = 0x2;
constexpr Event kEventAddFailed = 0xb;
constexpr Event kEventPassiveAdded = 0xc;
constexpr Event kEventFirstSync = 0x400;

// Waits.
constexpr double kNodeReadyWait = 30;
constexpr int kNodeReadyChecks = 10;
constexpr int kNodeAppearChecks = 300;
constexpr int kServiceChecks = 40;
constexpr double kServiceWait = 30;
constexpr int kConstructAttempts = 4;
constexpr unsigned int kConstructEnd = 22;
constexpr double kSettleWait = 10;
// 4802 checks 1 s apart give 4801 s of sleep, just above the 4800 s start timeout of SERV in the
// cluster configuration.
constexpr int kOnlineChecks = 4802;
constexpr int kPeerChecks = 601;
constexpr int kNoticeEvery = 30;
constexpr int kConfSyncPasses = 6;
constexpr double kConfSyncWait = 10;

// Item of the HA configuration into a zeroed 64-byte name; false when it cannot be read.
bool ReadName(HAConfItem item, char (&name)[kNameSize]) {
    memset(name, 0, sizeof(name));
    if (QUELHAGetConf(item, 0, name, static_cast<int>(sizeof(name))) < 0) {
        // Cleared again so that a failed read leaves an empty name, not a partial one; FailBinding
        // still puts these names into its events.
        memset(name, 0, sizeof(name));
        return false;
    }
    name[sizeof(name) - 1] = '\0';
    return true;
}

// Both 3 and 4 are enough here, while PeerOnline insists on 3 for both nodes.
bool NodeReady(int status) {
    return status == 3 || status == 4;
}

// Whether the member of the overview shows its node offline.
bool MemberOffline(const Json::Value& overview, const char* member) {
    if (!overview.isObject()) {
        return false;
    }
    // This lookup takes the key as a pointer range and returns null for a missing member without
    // adding it. An absent or oddly typed entry counts as not offline, so an incomplete overview
    // cannot hold up binding.
    const Json::Value* node = overview.find(member, member + strlen(member));
    if (node == nullptr || !node->isObject()) {
        return false;
    }
    static const char kStatus[] = "status";
    const Json::Value* status = node->find(kStatus, kStatus + sizeof(kStatus) - 1);
    return status != nullptr && status->isString() && status->asString() == "offline";
}

// The node states are asked first, and the overview is loaded only when both are 3. It can then
// only veto: if it stays empty, the peer counts as online.
bool PeerOnline() {
    if (HANodeStatusGet(HA_NODE_LOCAL) != 3 || HANodeStatusGet(HA_NODE_REMOTE) != 3) {
        return false;
    }
    HAOverviewDocument overview(Json::objectValue);
    HALoadOverview(overview);
    return !MemberOffline(overview, "lnode") && !MemberOffline(overview, "rnode");
}

// Step 10: the construct exchange with the peer; it takes lock type 0 itself.
bool ConstructRemote() {
    unsigned int rc = 0;
    for (int attempt = 0; attempt < kConstructAttempts; ++attempt) {
        HA_LOG(NOTICE, "drbd construct remote");
        // Each answer falls into one of three cases: 22 ends the exchange, an error code fails it
        // at once, and anything else leads to another call without a pause, up to four calls.
        rc = QUELHAConstructRemote(nullptr, 0, 1);
        if (rc == kConstructEnd) {
            return true;
        }
        if (HADcStatusIsError(rc)) {
            HA_LOG(ERROR, "Failed to construct remote: %d", static_cast<int>(rc));
            return false;
        }
    }
    HA_LOG(ERROR, "construct remote timeout...");
    HA_LOG(ERROR, "Failed to construct remote: %d", static_cast<int>(rc));
    return false;
}

// Step 6: this node's services, volumes and DRBD resources stopped for a new cluster.
bool StopLocalServices() {
    if (HACrmIncreaseAdminEpoch() == -1) {
        HA_LOG(WARN, "Failed to increase admin epoch");
    }
    HA_LOG(NOTICE, "stop service/mount/drbd");
    HAMkdirEssentialFolder();
    QLIBCFileTouch(kRunning);
    BindingProgressSet(kProgressServicesStopped);
    QUELServiceThirdPartyAll(0);
    // The marker surrounds just the next call and is removed straight after it.
    QLIBCFileTouch(kServiceSkip);
    HAStopAllServices();
    quelenv::node::Remove(kServiceSkip);
    // The journal is moved before "stopall" takes the volumes down, because its new place is
    // chosen among them. A failure here ends binding with the volumes still up.
    if (HAMoveVaaiJournal() == 0) {
        return false;
    }
    HA_LOG(NOTICE, "rc.volume stopall");
    const int rc = QLIBCExec(kRcVolume, "stopall", nullptr);
    if (rc != 0) {
        HA_LOG(ERROR, "Failed to do rc.volume stopall, ret = %d", rc);
        return false;
    }
    // The old DRBD setup is dropped only after the volumes have stopped, since they may sit on
    // those devices.
    PrepareDrbdDir();
    QUELDrbdStopAll();
    QUELDrbdRemoveSettingAll();
    HAServMonPrepareDefault(1);
    return true;
}

// Step 9 for a new cluster: the base resources and the DRBD resources of this node.
void LoadBaseResources() {
    // The node is on standby before the resources are defined, so they do not start here until
    // BindBringLocalOnline lifts it. ConfInit(true) puts both nodes on standby again after its
    // erase.
    HACrmStandby(HA_NODE_LOCAL);
    HA_LOG(NOTICE, "add basic crm resource");
    QUEL::HA::Lib::Crm::ConfInit(true);
    quelenv::Sleep(kSettleWait);
    BindingProgressSet(kProgressResources);
    HA_LOG(NOTICE, "drbd start all");
    QUELDrbdInit();
    HA_LOG(NOTICE, "vspace load before ha for drbd prepare all");
    // The volumes have to be loaded before QUELDrbdPrepareAll, which works on top of them.
    QLIBCExec(kVspace, "-stage-load", "before", "ha", nullptr);
    QUELDrbdPrepareAll(1);
}

// The order matters: a resource must be up before it can be primary, and forcing primary makes
// this node's data the copy that the peer syncs from. The resources are then demoted so that the
// cluster can promote them itself once the node goes online.
void StartDrbdResources() {
    HA_LOG(NOTICE, "drbd up all");
    DRBDCmdUp("all");
    HA_LOG(NOTICE, "drbd force primary all");
    DRBDCmdPrimary("all");
    quelenv::Sleep(kSettleWait);
    HA_LOG(NOTICE, "drbd secondary all");
    DRBDCmdSecondary("all");
}

// Filled one by one by RunBinding and read by FailBinding, which may run before all three are
// known. DoBinding zeroes the struct, so a name not reached is an empty string.
struct BindingNames {
    char local[kNameSize];
    char remote[kNameSize];
    char ha[kNameSize];
};

// Steps 1 to 20; false when a step failed binding. drbdResources: what step 13 counted.
bool RunBinding(bool fresh, BindingNames& names, int& drbdResources) {
    HA_LOG(WARN, "start DoBinding");
    QUEL::HA::Lib::SDK_Plugin::ActivatePre("Active");
    if (!HASetSupportFormLog(true)) {
        HA_LOG(ERROR, "Failed to register support form log enable");
    }

    // Each early return from here on leads DoBinding into FailBinding, so a step needs no cleanup
    // of its own.
    if (!ReadName(HA_CONF_LOCAL_SERVER_NAME, names.local)) {
        HA_LOG(ERROR, "Failed to get local hostname");
        return false;
    }
    if (!ReadName(HA_CONF_REMOTE_SERVER_NAME, names.remote)) {
        HA_LOG(ERROR, "Failed to get remote hostname");
        return false;
    }
    if (!ReadName(HA_CONF_HA_HOSTNAME, names.ha)) {
        HA_LOG(ERROR, "Failed to get ha host name");
        return false;
    }
    // The cluster tells its nodes apart by name. Two empty names are caught here as well and
    // reported as the same.
    if (strcmp(names.local, names.remote) == 0) {
        HA_LOG(ERROR, "Local and remote hostnames are the same");
        return false;
    }
    if (names.local[0] == '\0' || names.remote[0] == '\0') {
        HA_LOG(ERROR, "Local or remote hostnames empty");
        return false;
    }

    // Only a new cluster starts from a clean state; when a passive is added, this state belongs to
    // the running cluster.
    if (fresh) {
        HACleanCrmState();
        HACleanLocalState();
    }
    HAUpgradeClean();
    quelenv::node::Remove(kUnbindProcessing);
    quelenv::node::Remove(kFirstTimeSynced);

    if (fresh) {
        BindingProgressSet(kProgressStarted);
        // Only a warning, because the wait that follows decides: it fails unless both nodes become
        // ready.
        if (HASetupCorosyncPacemaker(names.local) == 0) {
            HA_LOG(WARN, "Failed to setup cluster");
        }
    }

    if (HAWaitNodeReady() == 0) {
        return false;
    }

    if (fresh && !StopLocalServices()) {
        return false;
    }

    HASaveSpaceEnum();

    // The peer must have let go of its services before it is put on standby and its storage is
    // built.
    if (!quelha_internal::BindWaitPeerServicesStopped(names.remote)) {
        return false;
    }

    HACrmStandby(HA_NODE_REMOTE);
    if (fresh) {
        LoadBaseResources();
    } else {
        BindingProgressSet(kProgressResources);
    }

    if (!ConstructRemote()) {
        return false;
    }

    HA_LOG(NOTICE, "drbd construct remote flashcache");
    if (QUELHAFlashcacheCreateALL() < 0) {
        HA_LOG(ERROR, "Failed to construct remote flashcache");
        return false;
    }

    // In a running cluster the DRBD resources are already in use here, and demoting them would
    // take the storage from the services.
    if (fresh) {
        StartDrbdResources();
    }

    drbdResources = HADrbdResNumGet();
    // With 0 resources there is nothing to sync, so the marker is created right away and the
    // first-sync event below is skipped. With 2 resources the marker is not touched here and the
    // event is sent.
    if (drbdResources <= 0 && QLIBCFileTouch(kFirstTimeSynced) != 0) {
        HA_LOG(ERROR, "Failed to touch file");
    }

    // The new cluster must be running on this node before the peer is rebooted. When a passive is
    // added, this node is serving already.
    if (fresh && !quelha_internal::BindBringLocalOnline()) {
        return false;
    }

    quelenv::node::Remove(kDeactivating);
    const AisFlagMessage finished = AisFlagMessage::Plain("FIN_BIND");
    SendAisMsg(finished.data(), finished.length(), nullptr);
    quelenv::node::Remove(kPreviousActive);
    quelenv::node::Remove(kPreviousPassive);
    QUELHADumpDiskConf(nullptr, nullptr);
    if (!QUEL::HA::Lib::Space::HotspareConfUpdater()) {
        HA_LOG(WARN, "Failed to update hotspare conf");
    }

    HA_LOG(WARN, "reboot passive");
    BindingProgressSet(kProgressRebootPeer);
    HARebootRemote();
    // Both constraints are put on the peer as it reboots. Crm::WaitActiveCrmDone gives up on a
    // node that carries a constraint, so the peer does not count as able to become active while
    // they stand.
    HACrmSetConstraintOnNode(1, HA_NODE_REMOTE, CRM_CONSTRAINT_SYNC_DONE);
    HACrmSetConstraintOnNode(1, HA_NODE_REMOTE, CRM_CONSTRAINT_CONF_SYNC_DONE);

    if (!quelha_internal::BindWaitPeerOnline()) {
        return false;
    }

    // Returns nothing, so configurations still out of step after the wait do not fail the binding.
    WaitConfSyncDone();
    QUEL::HA::Lib::SDK_Plugin::ActivatePost();
    BindingProgressSet(kProgressDone);

    if (fresh) {
        HandleEvent(kEventCreated, HAGetHAHostname(), HAGetLocalHostname(), HAGetRemoteHostname());
    } else {
        HandleEvent(kEventPassiveAdded, HAGetRemoteHostname(), HAGetHAHostname());
    }
    HA_LOG(WARN, "bind done");
    if (drbdResources > 0) {
        HandleEvent(kEventFirstSync, HAGetLocalHostname(), HAGetRemoteHostname());
    }
    return true;
}

// The peer is released in both cases. For a new cluster this node also goes back to standalone,
// undoing StopLocalServices in an order that matters: cluster configuration, volumes, then
// services. In a running cluster this node's services were not stopped and are left alone.
void FailBinding(bool fresh, const BindingNames& names) {
    HA_LOG(ERROR, "Failed to do binding");
    if (fresh) {
        QLIBCFileTouch(kDeactivating);
    }
    HAUnbindRemote(kBindingFailed);
    if (fresh) {
        // The cluster's resources go first, so that FS no longer manages the volumes started
        // below.
        QUEL::HA::Lib::Crm::ConfReset(true);
        HAErrorHandle(0, kBindingFailed);
        // The cast hands the array over as a plain string pointer. The name is empty if binding
        // failed before it was read.
        HandleEvent(kEventFreshFailed, static_cast<const char*>(names.ha));
        HA_LOG(NOTICE, "rc.volume start");
        QLIBCExec(kRcVolume, "startall", nullptr);
        quelenv::node::Remove(kRunning);
        QUELServiceResumeAllByReason(kResumeReason);
        QUELServiceThirdPartyAll(1);
        HAStartAllServices();
        quelenv::node::Remove(kHaConfCopy);
    } else {
        HandleEvent(kEventAddFailed, static_cast<const char*>(names.remote),
                    static_cast<const char*>(names.ha));
    }
    // Reported last, so whoever sees the failure finds the restoring already done.
    BindingProgressSet(kProgressFailed);
}

}  // namespace

namespace quelha_internal {

// Step 8: the peer's binding child sets its "service" attribute once its services are stopped.
bool BindWaitPeerServicesStopped(const char* peerName) {
    // The first check comes at once and the other 39 follow 30 s apart. With the sleep after the
    // loop a failure takes 1200 s.
    for (int check = 0; check < kServiceChecks; ++check) {
        if (check > 0) {
            quelenv::Sleep(kServiceWait);
        }
        char value[kAttrSize];
        memset(value, 0, sizeof(value));
        if (CibNodeAttrGet(peerName, kServiceAttr, value, kAttrSize) == 0 &&
            strncmp(value, kServiceStopped, kAttrSize) == 0) {
            HA_LOG(NOTICE, "Remote has stopped all services");
            // Removed once seen, so that a later binding does not take the old value for a new
            // answer.
            CibNodeAttrDel(peerName, kServiceAttr);
            return true;
        }
    }
    quelenv::Sleep(kServiceWait);
    HA_LOG(ERROR, "Failed to wait remote services stopped");
    return false;
}

// Step 14: this node online, then the last resource of the configuration running.
bool BindBringLocalOnline() {
    HA_LOG(NOTICE, "online myself");
    BindingProgressSet(kProgressOnline);
    // Lifts the standby set during setup, which lets the loaded resources start.
    HACrmOnline(HA_NODE_LOCAL);
    for (int check = 0;; ++check) {
        if (check % kNoticeEvery == 0) {
            HA_LOG(NOTICE, "waiting local online");
        }
        // The last resource of the start order runs only after those before it, so one question
        // covers the whole chain.
        if (HACrmIsResourceRunning(kEndResource) == 1) {
            break;
        }
        if (check + 1 >= kOnlineChecks) {
            HA_LOG(ERROR, "Timed out on waiting online");
            return false;
        }
        quelenv::Sleep(1);
    }
    if (QLIBServiceRestart(kWebServer) < 0) {
        HA_LOG(WARN, "Failed to restart service [%s]", kWebServer);
    }
    return true;
}

// Step 17: both nodes online, neither member of the overview offline.
bool BindWaitPeerOnline() {
    // Up to 601 checks with 600 sleeps of 1 s, about ten minutes. A notice is logged at check 0
    // and at each 30th after it, 21 in all on a timeout.
    for (int check = 0;; ++check) {
        if (check % kNoticeEvery == 0) {
            HA_LOG(NOTICE, "Waiting remote online");
        }
        if (PeerOnline()) {
            return true;
        }
        if (check + 1 >= kPeerChecks) {
            HA_LOG(ERROR, "Timed out on waiting remote online");
            return false;
        }
        quelenv::Sleep(1);
    }
}

}  // namespace quelha_internal

// A result of 1 says only that the child was started. How binding went is reported by the child
// through BindingProgressSet and the events.
int HAActivate() {
    const pid_t pid = QLIBCProcForkChildNoWait();
    if (pid < 0) {
        HA_LOG(ERROR, "Failed to fork to do binding");
        return 0;
    }
    if (pid == 0) {
        DoBinding();
        // _exit leaves without running the exit handlers or flushing the stdio buffers inherited
        // from the parent.
        _exit(0);
    }
    return 1;
}

void DoBinding() {
    // Read once before anything starts, because binding changes the cluster state itself, and
    // FailBinding must undo what RunBinding did for the same case.
    const bool fresh = HAStatusGet() == HA_STATUS_STANDALONE;
    BindingNames names;
    memset(&names, 0, sizeof(names));
    int drbdResources = 0;
    if (!RunBinding(fresh, names, drbdResources)) {
        FailBinding(fresh, names);
    }
}

// Returns 1 when both nodes are ready in the same check. The first check comes after 30 s and each
// failed one adds 30 s, so giving up takes 330 s.
int HAWaitNodeReady() {
    quelenv::Sleep(kNodeReadyWait);
    for (int check = 0; check < kNodeReadyChecks; ++check) {
        const int local = HANodeStatusGet(HA_NODE_LOCAL);
        const int remote = HANodeStatusGet(HA_NODE_REMOTE);
        HA_LOG(NOTICE, "waiting node ready... local: %d, remote: %d", local, remote);
        if (NodeReady(local) && NodeReady(remote)) {
            return 1;
        }
        quelenv::Sleep(kNodeReadyWait);
    }
    HA_LOG(ERROR, "Failed to wait node ready");
    return 0;
}

// Restarts the cluster stack and waits until this node shows up in it, with up to 300 checks 1 s
// apart, then puts it on standby. The name serves only the log messages, and null is taken as
// empty.
int HASetupCorosyncPacemaker(const char* serverName) {
    const char* name = serverName != nullptr ? serverName : "";
    HA_LOG(NOTICE, "set up corosync/pacemaker");
    HAStop();
    HAStart(1);
    for (int check = 0; check < kNodeAppearChecks; ++check) {
        if (check > 0) {
            quelenv::Sleep(1);
        }
        if (HACrmIsNodeExist(HA_NODE_LOCAL) == 1) {
            if (HACrmStandby(HA_NODE_LOCAL) == 0) {
                HA_LOG(WARN, "standby timeout: %s", name);
                return 0;
            }
            return 1;
        }
    }
    HA_LOG(ERROR, "check appear timeout: %s", name);
    return 0;
}

int HASaveSpaceEnum() {
    FILE* pipe = QLIBCPopen(kSpaceTool, "r", "--enum", "-a", nullptr);
    if (pipe == nullptr) {
        return 0;
    }
    FILE* out = quelenv::node::OpenStream(kSpaceEnum, "w");
    if (out == nullptr) {
        QLIBCPclose(pipe);
        return 0;
    }
    char line[1024];
    // A line longer than the buffer is copied in several pieces, which leaves the output
    // unchanged.
    while (fgets(line, sizeof(line), pipe) != nullptr) {
        fputs(line, out);
    }
    fclose(out);
    QLIBCPclose(pipe);
    return 1;
}

// A result of 1 means that binding may go on, not that the journal moved: having no volume to hold
// it also gives 1. Too little space, a failed choice or a failed move gives 0, which makes
// StopLocalServices fail.
int HAMoveVaaiJournal() {
    QUEL::KWS::STORAGE_MANAGER::StorageUtil util;
    int location = 0;
    const int rc = QUEL::KWS::STORAGE_MANAGER::Volume::CandidateEPJournalVolume(util, location);
    switch (rc) {
        case -1:
            HA_LOG(ERROR, "Failed to choose candidate vaai journal volume");
            return 0;
        case 0:
            if (QUELiSCSIEpJournalRootPathChange(location) < 0) {
                HA_LOG(ERROR, "Failed to move vaai journal");
                return 0;
            }
            return 1;
        case 1:
            HA_LOG(ERROR, "Volume space is insufficient");
            return 0;
        case 2:
            HA_LOG(ERROR,
                   "Failed to find any volume to hold VAAI journal. Skip changing VAAI root "
                   "path");
            return 1;
        default:
            return 1;
    }
}

void WaitConfSyncDone() {
    using QUEL::HA::Lib::SystemSync::GetEvents;
    using QUEL::HA::Lib::SystemSync::LsyncdEvent;
    // Six passes with 10 s after each make at most about a minute, and a fresh vector per pass
    // keeps old events out of the test.
    for (int pass = 0; pass < kConfSyncPasses; ++pass) {
        std::vector<LsyncdEvent> events;
        bool ok = true;
        for (const auto process : {QUEL::HA::Lib::SystemSync::SYSTEM_SYNC,
                                   QUEL::HA::Lib::SystemSync::SYSTEM_SYNC_ON_MODIFY}) {
            const int rc = GetEvents(process, events);
            if (rc != 0) {
                HA_LOG(ERROR, "Failed to get system sync event: %d", rc);
                // A failed query may leave the vector empty, which must not be taken for being in
                // sync.
                ok = false;
            }
        }
        if (ok && events.empty()) {
            HA_LOG(NOTICE, "Configurations are synchronized");
            return;
        }
        quelenv::Sleep(kConfSyncWait);
    }
    HA_LOG(WARN, "Timed out on synchronizing configurations");
}
