// Rolling upgrade flow: the step dispatcher of the package's upgrade programs, the active's start
// steps, the pre-checks, the after-boot handling on either node, the passive's install and the
// failure handling that cleans up, tells the other node and resets or unbinds the pair.
#define HA_LOG_UNIT "ha_upgrade"
#include "internal/halog.h"

#include <string.h>

#include <string>

#include <quelha/crm.h>
#include <quelha/ha_conf_fields.h>
#include <quelha/ha_health.h>
#include <quelha/ha_log_def.h>
#include <quelha/ha_log_template.h>
#include <quelha/ha_msg.h>
#include <quelha/ha_settings.h>
#include <quelha/ha_split_brain.h>
#include <quelha/ha_unbind.h>
#include <quelha/ha_upgrade.h>
#include <quelha/ha_upgrade_flow.h>
#include <quelha/ha_upgrade_monitor.h>
#include <quelha/ha_version.h>
#include <quelha/util.h>
#include <quelha/util_node.h>
#include <quelplatform/hacore.h>
#include <quelplatform/qlibc.h>
#include <quelplatform/quelenv.h>
#include <quelplatform/services.h>

#include "internal/upgrade_flow_internal.h"
#include "internal/upgrade_monitor_internal.h"

namespace {

using QUEL::HA::Lib::LogEvent::Event;
using QUEL::HA::Lib::LogEvent::HandleEvent;

// Runs a node's part in a rolling upgrade, in which the active goes first and the passive follows.
// QUELHAUpgradeHandle maps step numbers to functions; the active's start ships the update file and
// puts the nodes in standby, and after a restart QUELHAUpgHandleAfterBoot takes the path of the
// node's role. Role and kind are carried across the restart by the state file, so when it is
// written, read and removed decides what later steps do. Failures during and after the upgrade
// meet in HAUpgFail, which takes the upgrade lock itself, so its caller must not hold it.
const char* const kUpgFile = "/var/lib/ha/ha.upg";
const char* const kAfterBoot = "/var/lib/ha/ha.upg.after.boot";
const char* const kFromNewVersion = "/var/lib/ha/ha_upgrade_from_new_version";
const char* const kStandalone = "/var/lib/ha/.ha_upgrade_standalone";
const char* const kPassiveStandby = "/var/lib/ha/ha.upg.passive.standby";
const char* const kPreviousRoleActive = "/var/lib/ha/previous_role_active";
const char* const kIsUpgradePkg = "/var/run/ha/.is_upgrade_pkg";
const char* const kPkgFolder = "/.QuelUpgradePackages";
const char* const kStartDone = "/tmp/ha/rc_ha_start_done";
const char* const kRcHa = "/var/packages/Pairvault/target/etc/rc.ha";
const char* const kTarSmallupdate = "/var/packages/Pairvault/target/etc/UtilTarSmallupdate.sh";
const char* const kQuelupgrade = "/usr/quel/sbin/quelupgrade";
const char* const kQuelpkg = "/usr/quel/bin/quelpkg";
const char* const kPatchFolder = "/upd@te";
const char* const kRoleKey = "role";
const char* const kIsPkgKey = "is_upgrade_pkg";

constexpr unsigned kLockWait = 10;
// 480 looks with 10 seconds after each give the services 80 minutes to start.
constexpr int kStartChecks = 480;
constexpr double kStartCheckPause = 10;
constexpr double kRebootWait = 300;
constexpr unsigned kSpaceFilter = 13;
constexpr int kHealthUpgradeCheck = 1;
// Room for the digest, a line end and one character more, so that a line too long shows by its
// length instead of being cut to one that fits.
constexpr size_t kDigestLine = HA_UPG_DIGEST_HEX + 2;

// The events of both kinds: operating system first, package second.
struct KindEvent {
    Event os;
    Event pkg;
    Event of(bool isPackage) const { return isPackage ? pkg : os; }
};
constexpr KindEvent kClusterStarted = {0x16, 0x1d};
constexpr KindEvent kActiveStarted = {0x104, 0x106};
constexpr KindEvent kActiveUpgraded = {0x105, 0x107};
constexpr KindEvent kPassiveStarted = {0x209, 0x20b};
constexpr KindEvent kClusterDone = {0x1f, 0x20};

const char* const kUnbindTimedOut = "High Availability restart timeout during XQM upgrade";
const char* const kUnbindFailed = "XQM upgrade failed";
const char* const kRemovedByActive = "removed from High Availability cluster by active server";

// The lock is held as long as the returned handle lives, and an empty handle means it was not
// obtained; each caller has to test for that before it changes anything.
QUEL::HA::Lib::Util::ResourceLockHandle LockUpgrade() {
    return QUEL::HA::Lib::Util::lockResource(HA_LOCK_UPGRADE, kLockWait);
}

// Only the exact value "yes" counts. A missing file or key, as in the state file the passive
// writes, reads as an operating system upgrade.
bool IsPackageUpgrade() {
    char value[8] = {0};
    return QLIBCFileGetKeyValue(kUpgFile, kIsPkgKey, value, sizeof(value), 0) > 0 &&
           strcmp(value, "yes") == 0;
}

// The upgrade role of this node as its state file says: "active", "passive" or empty.
std::string UpgradeRole() {
    char role[16] = {0};
    if (QLIBCFileGetKeyValue(kUpgFile, kRoleKey, role, sizeof(role), 0) <= 0) {
        return std::string();
    }
    return role;
}

// A fresh state file holding the role (and, for the active, the kind). False after its ERROR.
bool WriteUpgradeState(const char* role, const char* isPackage) {
    // Starting from nothing keeps an old kind from surviving: the passive writes only its role,
    // and a "yes" left from an earlier upgrade would otherwise still be read.
    quelenv::node::Remove(kUpgFile);
    if (QLIBCFileSetKeyValue(kUpgFile, kRoleKey, role, 0) != 0 ||
        (isPackage != nullptr && QLIBCFileSetKeyValue(kUpgFile, kIsPkgKey, isPackage, 0) != 0)) {
        HA_LOG(ERROR, "Failed to set %s", kUpgFile);
        return false;
    }
    return true;
}

// For messages whose loss must not stop the caller: a failure is logged and nothing is returned.
void SendUpgradeMessage(const char* type, const char* code) {
    if (!HAUpgSendAisMsg(type, code)) {
        HA_LOG(ERROR, "Failed to send ais msg");
    }
}

bool Touch(const char* path) {
    if (QLIBCFileTouch(path) != 0) {
        HA_LOG_PLATFORM(WARN, "Failed to create %s", path);
        return false;
    }
    return true;
}

// Ends a failed pre-check: the upgrade's files are removed and the start script is told that the
// services are done. The result is -1 even if that script fails, so the checker can return it
// directly.
int CheckerFailed() {
    HAUpgradeClean();
    if (QLIBCExec(kRcHa, "set-services-done", static_cast<const char*>(nullptr)) != 0) {
        HA_LOG(ERROR, "Failed to set bootseq done");
        HA_LOG(ERROR, "SetBootDoneAfterUpg() failed");
    }
    return -1;
}

// Mode 0 looks at the local spaces, 1 at the health of the cluster, 2 at the role and state of
// this node; another mode passes once the lock is held. 0 means the upgrade may go on, -1 that it
// may not.
int HAUpgChecker(int mode) {
    auto lock = LockUpgrade();
    HA_LOG(NOTICE, "%s start", "HAUpgChecker");
    if (!lock) {
        HA_LOG(ERROR, "Failed to lock for upgrade");
        // No clean-up without the lock, because its holder may be using the very files that
        // CheckerFailed would remove.
        return -1;
    }
    if (mode == 0) {
        // A space list that cannot be had is no proof of sound spaces either.
        if (HAChkSpaceHealthy(nullptr, kSpaceFilter) != 0) {
            HA_LOG(ERROR, "Local space is abnormal");
            return CheckerFailed();
        }
    } else if (mode == 1) {
        if (HAChkClusterHealthy(nullptr, kHealthUpgradeCheck) != 1) {
            HA_LOG(ERROR, "Can't upgrade because the cluster is not healthy");
            return CheckerFailed();
        }
    } else if (mode == 2) {
        const int roleType = HANodeRoleTypeGet(HA_NODE_LOCAL);
        if (roleType == 1 && HAIsUpgrading() == 1) {
            HA_LOG(ERROR, "HA is now under upgrading");
            // Refused without CheckerFailed on purpose of order: HAUpgradeClean would delete the
            // state file of the upgrade that is still running.
            return -1;
        }
        if (roleType == 4) {
            HA_LOG(ERROR, "HA status is not stable yet");
            return CheckerFailed();
        }
    }
    return 0;
}

// The active after its restart: its services never started, so it leaves the pair.
int ActiveStartTimedOut() {
    HA_LOG(ERROR, "Check ha start timed out, unbind local");
    HACrmStandby(HA_NODE_LOCAL);
    // With the state file gone, the HAUpgFail call below finds no role and only removes the update
    // file and its digest. The message and HAErrorHandle are therefore done here, and are not
    // repeated there.
    quelenv::node::Remove(kUpgFile);
    quelenv::node::Remove(kAfterBoot);
    quelenv::node::Remove(kFromNewVersion);
    SendUpgradeMessage(UPGRADE_MSG_TYPE, "FAIL_ACT");
    HAErrorHandle(1, kUnbindTimedOut);
    HA_LOG(ERROR, "Failed to check local start, unbind local");
    HAUpgFail(0);
    HA_LOG(ERROR, "Failed to upgrade active after boot");
    return -1;
}

// Here the state file is still in place, unlike in ActiveStartTimedOut, so HAUpgFail sees the
// active role and does the whole failure handling, including the message to the other node.
int ActiveAfterBootFailed() {
    HAUpgFail(0);
    HA_LOG(ERROR, "Failed to upgrade active after boot");
    return -1;
}

// The end of the active's after-boot step when no passive upgrades after it.
int FinishWithoutPassive(bool isPackage) {
    // The kind comes in as a parameter because the caller may already have removed the state file
    // that holds it.
    HandleEvent(kActiveUpgraded.of(isPackage), HAGetLocalHostname());
    const std::string version = isPackage ? HAUpgGetLocalPkgVersion() : HAUpgGetOSVersion();
    HandleEvent(kClusterDone.of(isPackage), HAGetHAHostname(), version);
    quelenv::node::Remove(kUpgFile);
    quelenv::node::Remove(kAfterBoot);
    quelenv::node::Remove(HA_UPG_PKG_FILE);
    return 0;
}

int ActiveAfterBoot() {
    // Both are read at the start: the state file with the kind is removed further down, and
    // unbinding the remote would change the answer about the passive.
    const bool isPackage = IsPackageUpgrade();
    const bool withPassive = HAIsUpgradeBothServer();
    if (HAChkAndFillConf(1) != 1) {
        HA_LOG(ERROR, "Failed to check fields in ha.conf");
    }

    HA_LOG(NOTICE, "Monitor ha start");
    bool started = false;
    for (int check = 0; check < kStartChecks; ++check) {
        HA_LOG(DEBUG, "Check ha start...");
        if (quelenv::node::Exists(kStartDone)) {
            started = true;
            break;
        }
        quelenv::Sleep(kStartCheckPause);
    }
    if (!started) {
        return ActiveStartTimedOut();
    }

    if (HADisableHibernation() != 1) {
        HA_LOG(ERROR, "Failed to disable hdd and usb hibernation");
    }
    if (HADisablePowerSchedule() != 1) {
        HA_LOG(ERROR, "Failed to disable schedule power on and off");
    }
    // Unlike the two settings above, whose failure is only logged, this one ends the step as a
    // failed upgrade.
    if (QLIBCINFOSetKeyValue("support_net_topology", "no") != 0) {
        HA_LOG_PLATFORM(ERROR, "Failed to set [%s=%s]", "support_net_topology", "no");
        HA_LOG(ERROR, "Failed to disable no support service");
        return ActiveAfterBootFailed();
    }

    // Without a passive the wait for the remote is skipped altogether. With one, it decides
    // between upgrading the passive and removing it from the pair.
    if (withPassive && QUEL::HA::Lib::Util::WaitRemoteOnline()) {
        HA_LOG(NOTICE, "Let passive upgrade");
        // From here the passive's upgrade is followed by the watch, so the 0 returned below says
        // that it was set going, not that it is finished.
        if (quelha_upgrade::StartPassiveWatch(isPackage) < 0) {
            HA_LOG(ERROR, "Failed to update passive server");
            return ActiveAfterBootFailed();
        }
        HandleEvent(kActiveUpgraded.of(isPackage), HAGetLocalHostname());
        if (isPackage) {
            Touch(kIsUpgradePkg);
        }
        HandleEvent(kPassiveStarted.of(isPackage), HAGetRemoteHostname());
        quelenv::node::Remove(kUpgFile);
        quelenv::node::Remove(HA_UPG_PKG_FILE);
        return 0;
    }
    if (withPassive) {
        HA_LOG(ERROR, "Passive is offline during upgrading HA cluster, unbind remote");
        QUELHAUpgNotifyUserFail(HAGetRemoteHostname().c_str(), false);
        // An absent passive does not undo the active's upgrade: the passive is unbound, the
        // upgrade's files are removed and the step still ends with 0 as an upgrade of a single
        // node.
        HAUnbindRemote(kRemovedByActive);
        HAUpgradeClean();
        return FinishWithoutPassive(isPackage);
    }
    HA_LOG(NOTICE, "No need to upgrade passive server: empty passive");
    // QUELHAUpgActiveStart leaves this flag when it puts a passive in standby; with no passive
    // there is nothing for it to refer to.
    if (quelenv::node::Exists(kPassiveStandby)) {
        HA_LOG(NOTICE, "Detect passive standby flag (%s), remove it", kPassiveStandby);
        quelenv::node::Remove(kPassiveStandby);
    }
    return FinishWithoutPassive(isPackage);
}

// Only the CRM wait can fail this step. The wait for the spaces gives no result, so completion is
// reported after it in any case, and the folder is removed as far as possible.
int PassiveAfterBoot() {
    if (quelenv::node::Exists(kPkgFolder) && !HAUpgRemoveFolder(kPkgFolder)) {
        HA_LOG(ERROR, "Failed to delete pkg upgrade folder on passive node");
    }
    if (QUEL::HA::Lib::Crm::WaitPassiveCrmDone() != 1) {
        HAUpgFail(0);
        HA_LOG(ERROR, "Failed to upgrade passive after boot");
        return -1;
    }
    HAUpgWaitSpaceConnect();
    HAUpgPassiveDone();
    return 0;
}

// The patch the passive received: its name for a hybrid pair or the same model, or that name
// under "/run/" when it is not there. Empty when the pair's kind cannot be told.
std::string PassivePatchFile() {
    const int hybrid = QUELHAIsHybrid(nullptr, 0);
    if (hybrid < 0) {
        HA_LOG(ERROR, "QUELHAIsHybrid() error");
        return std::string();
    }
    const std::string name = hybrid == 1 ? HA_UPG_PASSIVE_PATCH_HYBRID : HA_UPG_PASSIVE_PATCH;
    if (quelenv::node::Exists(name)) {
        return name;
    }
    return "/run" + name;
}

bool PassiveInstall(bool isPackage) {
    std::string file = HA_UPG_PKG_FILE;
    if (!isPackage) {
        file = PassivePatchFile();
        if (file.empty()) {
            return false;
        }
    }
    // This has to come before either installer runs: a file that differs from the recorded digest,
    // or a missing record, stops the passive before anything is changed.
    if (!quelha_upgrade::MatchesAcceptedDigest(file.c_str())) {
        HA_LOG(ERROR, "Update file does not match the one the active sent");
        return false;
    }
    if (isPackage) {
        const std::string pkg = quelenv::RootPath(HA_UPG_PKG_FILE);
        if (QLIBCExec(kQuelpkg, "install", pkg.c_str(), static_cast<const char*>(nullptr)) != 0) {
            HA_LOG(ERROR, "Failed to run quelpkg install");
            return false;
        }
        // The package is already installed by now, so a failed start is logged and the install
        // still counts as done.
        if (QLIBCExec(kQuelpkg, "start", "Pairvault", static_cast<const char*>(nullptr)) != 0) {
            HA_LOG(ERROR, "Failed to start Pairvault, keep going");
        }
        return true;
    }
    const std::string patch = quelenv::RootPath(file);
    if (QLIBCExec(kQuelupgrade, "--patch", patch.c_str(), static_cast<const char*>(nullptr)) != 0) {
        HA_LOG(ERROR, "Failed to run quelupgrade");
        return false;
    }
    return true;
}

}  // namespace

namespace quelha_upgrade {

// True only when the recorded digest has the full length and equals the one computed now from the
// file. A missing or malformed record and an unreadable file all give false. The comparison is by
// exact text, so a record in capitals would not match.
bool MatchesAcceptedDigest(const char* path) {
    char line[kDigestLine + 1] = {0};
    if (HAFileGetLine(HA_UPG_DIGEST_FILE, line, sizeof(line)) != 0) {
        return false;
    }
    line[strcspn(line, "\n")] = '\0';
    if (strlen(line) != HA_UPG_DIGEST_HEX) {
        return false;
    }
    const std::string digest = HAUpgFileDigest(path);
    return !digest.empty() && digest == line;
}

}  // namespace quelha_upgrade

// The two start functions return positive codes, which are negated here so that each failing step
// gives a negative result: a check code of 3 from the passive comes out as -3. An unknown step
// gives -1.
int QUELHAUpgradeHandle(int step) {
    switch (step) {
        case 0:
            return -QUELHAUpgActiveStart(0);
        case 1:
            return -QUELHAUpgActiveStartWithoutReboot();
        case 2:
            return QUELHAUpgActiveEnd();
        case 3:
            return QUELHAUpgActiveEndWithoutReboot();
        case 4:
            return QUELHAUpgCheckSpace();
        case 5:
            return QUELHAUpgCheckHealthy();
        case 6:
            return QUELHAUpgFailAndReset();
        case 7:
            return QUELHAUpgFail();
        case 8:
            return QUELHAUpgInitSmallupdate();
        case 9:
            return HAUpgChecker(2);
        default:
            return -1;
    }
}

int QUELHAUpgActiveStart(int isPackage) {
    // The standalone marker makes the start treat the pair as if it had no passive: nothing is
    // sent and the remote is not put in standby.
    const bool withPassive = QUELHAHasPassive() && !quelenv::node::Exists(kStandalone);
    auto lock = LockUpgrade();
    HA_LOG(NOTICE, "%s start %s", "QUELHAUpgActiveStart",
           withPassive ? "with passive" : "without passive");
    if (!lock) {
        HA_LOG(ERROR, "Failed to lock for upgrade");
        return 1;
    }
    if (withPassive && HANodeStatusGet(HA_NODE_REMOTE) != HA_NODE_STATUS_ONLINE) {
        HA_LOG(ERROR, "Remote status error, stop upgrade");
        return 1;
    }
    HA_LOG(NOTICE, "Start upgrade cluster");
    HandleEvent(kClusterStarted.of(isPackage != 0), HAGetHAHostname());
    // The role is written before the first step that can fail midway, because HAUpgFail, called as
    // a later step, chooses its handling by it.
    if (!WriteUpgradeState("active", isPackage != 0 ? "yes" : "no")) {
        return 1;
    }
    if (withPassive) {
        // The file is sent and checked while both nodes are still in service, so a failure here
        // ends the upgrade without either having gone to standby.
        const int prepared = HAUpgPrepareRemoteUpdateFile(isPackage != 0);
        if (prepared != 0) {
            HA_LOG(ERROR, "Failed to prepare remote update file");
            return prepared;
        }
    }
    HA_LOG(NOTICE, "Standby both");
    QUELHANotifyRemote("Standby before upgrade");
    if (withPassive) {
        Touch(kPassiveStandby);
        bool held = true;
        // The remote is held first, and the local node only once that has worked. If the remote
        // cannot be held or told, it is put online again and the upgrade stops; otherwise both
        // nodes could end up in standby with no upgrade running.
        if (HACrmStandby(HA_NODE_REMOTE) == 0) {
            HA_LOG(ERROR, "Failed to standby remote");
            held = false;
        } else if (!HAUpgSendAisMsg(UPGRADE_MSG_TYPE, "PRESTART")) {
            HA_LOG(ERROR, "Failed to send upg prestart to remote");
            held = false;
        }
        if (!held) {
            HACrmOnline(HA_NODE_REMOTE);
            HA_LOG(ERROR, "Failed to standby node");
            return 1;
        }
    }
    Touch(kPreviousRoleActive);
    // A result of 0 means failure here, but by now the passive is held and informed, so the
    // upgrade goes on with a warning.
    if (HACrmStandby(HA_NODE_LOCAL) == 0) {
        HA_LOG(WARN, "Failed to standby local, but keep upgrading");
    }
    HA_LOG(NOTICE, "Start upgrade.active");
    HandleEvent(kActiveStarted.of(isPackage != 0), HAGetLocalHostname());
    QUELHANotifyRemote("Active is about to upgrade");
    return 0;
}

// Unlike QUELHAUpgActiveStart it puts neither node in standby and writes no state file. The kind,
// read from a state file if there is one, only selects the events; the file sent is the patch.
int QUELHAUpgActiveStartWithoutReboot() {
    auto lock = LockUpgrade();
    const bool isPackage = IsPackageUpgrade();
    HA_LOG(NOTICE, "%s start", "QUELHAUpgActiveStartWithoutReboot");
    if (!lock) {
        HA_LOG(ERROR, "Failed to lock for upgrade");
        return 1;
    }
    HA_LOG(NOTICE, "Start upgrade cluster");
    HandleEvent(kClusterStarted.of(isPackage), HAGetHAHostname());
    if (HAIsUpgradeBothServer()) {
        const int prepared = HAUpgPrepareRemoteUpdateFile(false);
        if (prepared != 0) {
            HA_LOG(ERROR, "Failed to prepare smallupdate flie");
            return prepared;
        }
        if (HANodeStatusGet(HA_NODE_REMOTE) != HA_NODE_STATUS_ONLINE) {
            HA_LOG(ERROR, "Remote status error, stop upgrade");
            return 1;
        }
    }
    HA_LOG(NOTICE, "Start upgrade.active");
    HandleEvent(kActiveStarted.of(isPackage), HAGetLocalHostname());
    QUELHANotifyRemote("Active is about to upgrade");
    return 0;
}

int QUELHAUpgActiveEnd() {
    return 0;
}

int QUELHAUpgCheckSpace() {
    return HAUpgChecker(0);
}

int QUELHAUpgCheckHealthy() {
    return HAUpgChecker(1);
}

// The argument 1 lets an active that failed go back into service, by a restart or by going online,
// where QUELHAUpgFail makes it leave the pair.
int QUELHAUpgFailAndReset() {
    return HAUpgFail(1);
}

int QUELHAUpgFail() {
    return HAUpgFail(0);
}

int QUELHAUpgInitSmallupdate() {
    auto lock = LockUpgrade();
    HA_LOG(NOTICE, "%s start", "QUELHAUpgInitSmallupdate");
    if (!lock) {
        HA_LOG(ERROR, "Failed to lock for upgrade");
        return -1;
    }
    bool prepared = false;
    const int hybrid = QUELHAIsHybrid(nullptr, 0);
    const std::string folder = quelenv::RootPath(kPatchFolder);
    // The kind of the pair is asked first, so that an unknown one leaves the update files where
    // they are. The archive for the passive is built only for a pair that is not hybrid.
    if (hybrid < 0) {
        HA_LOG(ERROR, "QUELHAIsHybrid() error");
    } else if (QLIBCExec(kQuelupgrade, "--move-smallupdate-files", folder.c_str(),
                         static_cast<const char*>(nullptr)) != 0) {
        HA_LOG(ERROR, "Failed to move local small update file to root");
    } else {
        if (hybrid != 1) {
            const std::string packed = quelenv::RootPath(HA_UPG_PASSIVE_PATCH);
            QLIBCExec(kTarSmallupdate, folder.c_str(), packed.c_str(),
                      static_cast<const char*>(nullptr));
        }
        prepared = true;
    }
    if (!prepared) {
        HA_LOG(ERROR, "Failed to prepare smallupdate flie");
        // Also removes what was already moved into the patch folder, so a new try starts from
        // nothing.
        HAUpgradeClean();
        return -1;
    }
    return 0;
}

// Takes no lock itself: the active's path may wait for more than an hour, and both paths can end
// in HAUpgFail, which needs the lock. Without a known role it returns -1 and removes nothing.
int QUELHAUpgHandleAfterBoot() {
    HA_LOG(NOTICE, "%s start", "QUELHAUpgHandleAfterBoot");
    const std::string role = UpgradeRole();
    if (role == "passive") {
        return PassiveAfterBoot();
    }
    if (role == "active") {
        return ActiveAfterBoot();
    }
    HA_LOG(ERROR, "Failed to get role from %s", kUpgFile);
    return -1;
}

// Returns 0 once the installer has succeeded; completion is reported later, by PassiveAfterBoot.
// The lock covers only the writing of the state file, so the install runs without it and HAUpgFail
// can take it afterwards.
int QUELHAUpgPassiveStart(int isPackage) {
    HA_LOG(NOTICE, "%s start", "QUELHAUpgPassiveStart");
    {
        auto lock = LockUpgrade();
        if (!lock) {
            HA_LOG(ERROR, "Failed to lock for upgrade");
            HAUpgFail(0);
            return -1;
        }
        if (!WriteUpgradeState("passive", nullptr)) {
            // The handle would otherwise live to the end of the block, and HAUpgFail would wait
            // for a lock its own caller holds.
            lock.reset();
            HAUpgFail(0);
            return -1;
        }
    }
    HA_LOG(NOTICE, "Start upgrading passive server");
    if (!PassiveInstall(isPackage != 0)) {
        HAUpgFail(0);
        HA_LOG(ERROR, "Failed to upgrade passive itself");
        return -1;
    }
    return 0;
}

// Returns 0 in every case, even when the lock was not obtained and nothing was done, so callers
// give their own error code.
int HAUpgFail(int resettable) {
    auto lock = LockUpgrade();
    HA_LOG(NOTICE, "%s start", "HAUpgFail");
    if (!lock) {
        HA_LOG(ERROR, "Failed to lock for upgrade");
        return 0;
    }
    quelenv::node::Remove(HA_UPG_PKG_FILE);
    // The accepted digest belongs to the update that failed.
    quelenv::node::Remove(HA_UPG_DIGEST_FILE);
    // The role must be read before HAUpgradeClean, which deletes the state file it stands in.
    const std::string role = UpgradeRole();
    if (role == "active") {
        HA_LOG(ERROR, "Failed to upgrade active server, resettable is %s",
               resettable != 0 ? "true" : "false");
        HAUpgradeClean();
        SendUpgradeMessage(UPGRADE_MSG_TYPE, "FAIL_UPG");
        if (resettable != 0) {
            // A failed operation in the CRM is met with a restart; without one it is enough to put
            // both nodes online again.
            if (HACrmHasFailedOp(HA_NODE_LOCAL) == 1) {
                Touch(kPreviousRoleActive);
                QUELPowerOffSystemInit(1, 0);
                // The restart should end the program during these 300 seconds, with the lock still
                // held. Reaching the next line means that it did not come.
                quelenv::Sleep(kRebootWait);
                HA_LOG(ERROR, "Time out on reboot. Something might stuck the system");
            } else {
                HACrmOnline(HA_NODE_LOCAL);
                HACrmOnline(HA_NODE_REMOTE);
            }
        } else {
            QUELHAUpgNotifyUserFail(HAGetLocalHostname().c_str(), false);
            // The remote is put online before this node leaves the pair, so that it can take over.
            // The message after it has an empty code, which goes out as eight zero bytes.
            HACrmOnline(HA_NODE_REMOTE);
            SendUpgradeMessage(UPGRADE_MSG_TYPE_UB_REMOT, "");
            HAErrorHandle(1, kUnbindFailed);
        }
    } else if (role == "passive") {
        HA_LOG(ERROR, "Failed to upgrade passive server");
        HAUpgradeClean();
        HACrmStandby(HA_NODE_LOCAL);
        HAIsolateNodeRestore();
        // Gives the other node a chance to be there for the failure message. The message is sent
        // even if the wait fails, and this node leaves the pair either way.
        if (!QUEL::HA::Lib::Util::WaitRemoteOnline()) {
            HA_LOG(WARN, "Remote is not online, and may not receive failure of this node");
        }
        SendUpgradeMessage(UPGRADE_MSG_TYPE, "FAIL_PAS");
        HAErrorHandle(1, kUnbindFailed);
    } else {
        // No role was found, so nothing beyond the update file and its digest is removed, and
        // neither node's standing in the pair is changed.
        HA_LOG(ERROR, "HA upgrade failed");
    }
    return 0;
}

// Returns 0 even when the lock or the configuration fails; only the log shows the difference.
int QUELHAUpgCrmConf() {
    auto lock = LockUpgrade();
    if (!lock) {
        HA_LOG(ERROR, "Failed to lock for upgrade");
        return 0;
    }
    HA_LOG(NOTICE, "Re-config crm conf");
    if (QUEL::HA::Lib::Crm::ConfInit(false) != 0) {
        HA_LOG(ERROR, "Failed to crm conf init");
    }
    return 0;
}
