// Passive upgrade monitoring: the active lets the passive upgrade, waits for it to go down and
// follows its reports in the remote upgrade file until it is done, has failed or the time budget
// has run out, then finishes the pair's upgrade or removes the passive from the pair.
#define HA_LOG_UNIT "ha_upgrade"
#include "internal/halog.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/file.h>
#include <unistd.h>

#include <string>

#include <quelha/cib_node_info.h>
#include <quelha/ha_log_def.h>
#include <quelha/ha_log_template.h>
#include <quelha/ha_msg.h>
#include <quelha/ha_unbind.h>
#include <quelha/ha_upgrade.h>
#include <quelha/ha_upgrade_monitor.h>
#include <quelha/util.h>
#include <quelha/util_facts.h>
#include <quelha/util_node.h>
#include <quelplatform/hacore.h>
#include <quelplatform/qlibc.h>
#include <quelplatform/quelenv.h>

#include "internal/upgrade_monitor_internal.h"

namespace {

using QUEL::HA::Lib::LogEvent::Event;
using QUEL::HA::Lib::LogEvent::EventArg;
using QUEL::HA::Lib::LogEvent::EventArgKeyType;
using QUEL::HA::Lib::LogEvent::HandleEvent;

const char* const kRemoteUpgrade = "/var/lib/ha/ha_remote_upgrade";
// The lock is taken on this separate file rather than on the data file, so whoever reads or writes
// the reports must lock this path first.
const char* const kRemoteUpgradeLock = "/var/lib/ha/.ha_remote_upgrade.lock";
// Written when the time budget runs out. It is not among the files cleaned up at the end, so it
// outlasts the watch.
const char* const kRemoteUpgradeDebug = "/var/lib/ha/ha_remote_upgrade_fail_debug";
const char* const kAfterBoot = "/var/lib/ha/ha.upg.after.boot";
const char* const kOverviewCache = "/tmp/ha/ha_loadoverview.json";
const char* const kProgressKey = "progress";
const char* const kRemoteProgressKey = "remote_progress";
// The trailing space pads the text to eight characters, the length the start codes below also
// have, so keep the spaces when editing either.
const char* const kUpgradeType = "UPGRADE ";
const char* const kCp = "/bin/cp";
const char* const kPing = "/bin/ping";

// What the watch leaves behind, success or failure.
const char* const kEndOfWatchFiles[] = {
    "/var/lib/ha/ha.upg.passive.standby",  "/var/lib/ha/ha_remote_upgrade",
    "/var/lib/ha/.ha_remote_upgrade.lock", "/upd@te_passv.pat",
    "/tmp/ha/ha_loadoverview.json",        "/tmp/ha/ha_loadspace.json",
    "/tmp/ha/spacecheck_task_result",      "/var/run/ha/.is_upgrade_pkg",
};

// Fifty-five minutes, counted from entry into HAUpgHandleRemoteResult, so the earlier waits for
// the passive to go down do not use it up.
constexpr double kBudgetSeconds = 3300.0;
constexpr int kOfflineChecks = 30;
constexpr double kOfflineWait = 10.0;
// Counts answered pings with a one-second pause between them: 122 answers mean 121 pauses, so
// about two minutes at the least.
constexpr int kPingLimit = 122;
constexpr size_t kProgressSize = 32;
constexpr size_t kIfnameSize = 16;
constexpr size_t kAddressSize = 20;

constexpr Event kEventFailed = 0x206;
constexpr Event kEventTimedOut = 0x210;
constexpr Event kEventActiveUpgradedOs = 0x105;
constexpr Event kEventPassiveStartedOs = 0x209;
constexpr Event kEventPassiveUpgradedOs = 0x20a;
constexpr Event kEventPassiveUpgradedPkg = 0x20c;
constexpr Event kEventClusterDoneOs = 0x1f;
constexpr Event kEventClusterDonePkg = 0x20;

const char* const kUnbindTimedOut = "High Availability restart timeout during XQM upgrade";
const char* const kUnbindFailed = "XQM upgrade failed";

// Takes over the descriptor that lockFile returned: it is closed here and must not be used
// afterwards.
void Unlock(int fd) {
    flock(fd, LOCK_UN);
    close(fd);
}

void RemoveEndOfWatchFiles() {
    for (const char* path : kEndOfWatchFiles) {
        quelenv::node::Remove(path);
    }
}

// The watch's failure road: nothing of the watch stays, the failure is reported and the passive
// leaves the pair.
bool WatchFailed(bool timedOut, const char* unbindReason) {
    // The event carries the passive's host name, so it is raised before the unbind takes that host
    // out of the pair.
    RemoveEndOfWatchFiles();
    QUELHAUpgNotifyUserFail(HAGetRemoteHostname().c_str(), timedOut);
    HAUnbindRemote(unbindReason);
    return false;
}

// Shared end of both success roads: reported is true when the passive wrote its done mark, false
// when time ran out but the versions agree. A failed version check in here leads to a warning, and
// the result is still true.
bool WatchSucceeded(bool notify, bool isPackage, bool reported) {
    if (reported) {
        HA_LOG(NOTICE, "Passive server upgraded");
    }
    if (!HAUpgWaitVersionConsistent()) {
        const boost::optional<bool> osEqual = HAIsXQMVerEqual();
        const boost::optional<bool> pkgEqual = HAIsPKGVerEqual();
        // The constraint changes only when both comparisons gave an answer. Equal systems with
        // different packages set it to 1, two equal results set it to 0, and an unknown result
        // leaves it as it was.
        if (osEqual && pkgEqual) {
            const bool mismatch = !(*osEqual && *pkgEqual);
            HACrmSetConstraintOnNode(mismatch ? 1 : 0, HA_NODE_REMOTE, CRM_CONSTRAINT_VER_MISMATCH);
        }
        HA_LOG(WARN, "Success to upgrade, but failed to check version consistent");
    }
    HAUpgWaitSpaceConnect();
    RemoveEndOfWatchFiles();
    if (notify) {
        HandleEvent(isPackage ? kEventPassiveUpgradedPkg : kEventPassiveUpgradedOs,
                    HAGetRemoteHostname());
        const std::string version = isPackage ? HAUpgGetLocalPkgVersion() : HAUpgGetOSVersion();
        HandleEvent(isPackage ? kEventClusterDonePkg : kEventClusterDoneOs, HAGetHAHostname(),
                    version);
    }
    return true;
}

// Starts the passive's step with a fresh remote upgrade file. False when the message was not sent.
bool LetPassiveStart(const char* code) {
    // The reset comes before the message, because a DONE_PAS left from an earlier run would
    // otherwise end the new watch at once, and a later reset could wipe a fresh report. A failed
    // reset is logged and the message still goes out.
    if (!quelha_upgrade::ResetRemoteProgress()) {
        HA_LOG(WARN, "Failed to reset %s", kRemoteUpgrade);
    }
    return HAUpgSendAisMsg(kUpgradeType, code);
}

}  // namespace

namespace quelha_upgrade {

// Copies the passive's report out under a shared lock and classifies it after the lock is
// released. Unreadable covers both a lock that was not obtained and a missing or empty value; the
// watch loop treats it like Working and polls again.
RemoteProgress ReadRemoteProgress() {
    const int fd = QUEL::HA::Lib::Util::lockFile(kRemoteUpgradeLock, O_RDONLY | O_CLOEXEC, LOCK_SH);
    if (fd < 0) {
        return RemoteProgress::Unreadable;
    }
    char progress[kProgressSize] = {};
    const int length =
        QLIBCFileGetKeyValue(kRemoteUpgrade, kProgressKey, progress, sizeof(progress), 0);
    Unlock(fd);
    if (length <= 0) {
        return RemoteProgress::Unreadable;
    }
    if (strcasecmp(progress, "DONE_PAS") == 0) {
        return RemoteProgress::Done;
    }
    if (strcasecmp(progress, "FAIL_PAS") == 0) {
        return RemoteProgress::Failed;
    }
    // Any other text, such as a number, means the passive has not finished yet.
    return RemoteProgress::Working;
}

// Stores the share of the time budget that has passed, not how far the passive has come. LOCK_NB
// keeps the watch from waiting behind the receiver.
bool WriteRemoteProgress(int percent) {
    const int fd =
        QUEL::HA::Lib::Util::lockFile(kRemoteUpgradeLock, O_RDWR | O_CLOEXEC, LOCK_EX | LOCK_NB);
    if (fd < 0) {
        // The receiver is writing the passive's report: this second's share is skipped rather
        // than written over it.
        HA_LOG(WARN, "Failed to lock /var/lib/ha/.ha_remote_upgrade.lock: %m");
        return false;
    }
    const std::string value = std::to_string(percent);
    const bool written =
        QLIBCFileSetKeyValue(kRemoteUpgrade, kRemoteProgressKey, value.c_str(), 0) == 0;
    if (!written) {
        HA_LOG_PLATFORM(WARN, "Failed to set remote_progress=%s in /var/lib/ha/ha_remote_upgrade:",
                        value.c_str());
    }
    Unlock(fd);
    return written;
}

bool ResetRemoteProgress() {
    const int fd = QUEL::HA::Lib::Util::lockFile(kRemoteUpgradeLock, O_RDWR | O_CLOEXEC, LOCK_EX);
    if (fd < 0) {
        return false;
    }
    // The touch comes first so that there is a file to remove the keys from. The first step that
    // fails ends the chain and makes the result false.
    const bool reset = QLIBCFileTouch(kRemoteUpgrade) == 0 &&
                       QLIBCFileRemoveKey(kRemoteUpgrade, kProgressKey) == 0 &&
                       QLIBCFileRemoveKey(kRemoteUpgrade, kRemoteProgressKey) == 0;
    Unlock(fd);
    return reset;
}

pid_t StartPassiveWatch(bool isPackage) {
    const pid_t pid = QLIBCProcForkChildNoWait();
    // Nonzero is the caller's side: the child's pid, or an error value when the fork failed. Zero
    // is the child, which runs the whole watch and does not return from here.
    if (pid != 0) {
        return pid;
    }
    // The outcome shows in events, files and the pair's state; the child skips the exit handlers
    // of the process it was forked from.
    HAUpgMonitorPassiveUpgrade(isPackage);
    _exit(0);
}

}  // namespace quelha_upgrade

bool QUELHAUpgNotifyUserFail(const char* hostname, bool timedOut) {
    const EventArg host(hostname != nullptr ? hostname : "", EventArgKeyType::RemovedHostname);
    return HandleEvent(timedOut ? kEventTimedOut : kEventFailed, host) == 0;
}

// Polls about once a second until the passive reports an end or the budget is spent. Both ends
// remove the watch's files, and a failure also unbinds the passive. With notify false the success
// events are left out, but a failure is still reported.
bool HAUpgHandleRemoteResult(bool notify, bool isPackage) {
    using quelha_upgrade::RemoteProgress;
    const double start = quelenv::MonotonicNow();
    // Both files have to exist before the loop, since the locking calls in it pass no O_CREAT.
    if (QLIBCFileTouch(kRemoteUpgrade) != 0 || QLIBCFileTouch(kRemoteUpgradeLock) != 0) {
        HA_LOG(ERROR, "Failed to set remote upgrade flag");
        return WatchFailed(false, kUnbindTimedOut);
    }
    for (;;) {
        const double fraction = (quelenv::MonotonicNow() - start) / kBudgetSeconds;
        if (fraction > 1.0) {
            break;
        }
        // The fraction is at most 1.0 here, so the value stays within 0 to 100: 1650 seconds give
        // 50, and 3299 seconds are cut down to 99. A skipped write is harmless because the next
        // round stores a newer value.
        quelha_upgrade::WriteRemoteProgress(static_cast<int>(fraction * 100));
        const RemoteProgress progress = quelha_upgrade::ReadRemoteProgress();
        if (progress == RemoteProgress::Done) {
            return WatchSucceeded(notify, isPackage, true);
        }
        if (progress == RemoteProgress::Failed) {
            HA_LOG(ERROR, "Passive upgrade failed, stop upgrade");
            return WatchFailed(false, kUnbindTimedOut);
        }
        quelenv::Sleep(1);
    }

    HA_LOG(ERROR, "Passive upgrade timed out, stop upgrade");
    const std::string from = quelenv::RootPath(kRemoteUpgrade);
    const std::string to = quelenv::RootPath(kRemoteUpgradeDebug);
    // The copy has to be made before either ending below, as both delete the remote upgrade file.
    // A failed copy is logged and does not change the outcome.
    if (QLIBCExec(kCp, "-f", from.c_str(), to.c_str(), static_cast<const char*>(nullptr)) != 0) {
        HA_LOG(ERROR, "Failed to backup remote upgrading status file, exist: %d",
               quelenv::node::Exists(kRemoteUpgrade) ? 1 : 0);
    }
    // A passive whose done mark did not arrive still counts as upgraded when the versions agree.
    if (HAUpgWaitVersionConsistent()) {
        return WatchSucceeded(notify, isPackage, false);
    }
    HA_LOG(ERROR, "Failed to check version consistent");
    return WatchFailed(true, kUnbindTimedOut);
}

// Runs the whole sequence and blocks until it ends: start message, wait for the node to leave,
// wait for its address to fall silent, then the reports. Running out of time in either of the two
// waits is logged and does not stop the sequence.
bool HAUpgMonitorPassiveUpgrade(bool isPackage) {
    QUELHANotifyRemote("Let passive upgrade");
    if (!LetPassiveStart(isPackage ? "STARTPKG" : "START   ")) {
        HA_LOG(ERROR, "Failed to send ais msg");
        QUELHAUpgNotifyUserFail(HAGetRemoteHostname().c_str(), false);
        HAUnbindRemote(kUnbindFailed);
        return false;
    }

    HA_LOG(NOTICE, "Wait passive offline...");
    bool offline = false;
    // A node in warning state still counts as up. With ten seconds after each of 30 failed checks,
    // the passive has 300 seconds to leave.
    for (int check = 0; check < kOfflineChecks; ++check) {
        const int status = HANodeStatusGet(HA_NODE_REMOTE);
        if (status != HA_NODE_STATUS_ONLINE && status != HA_NODE_STATUS_WARNING) {
            offline = true;
            break;
        }
        quelenv::Sleep(kOfflineWait);
    }
    if (!offline) {
        HA_LOG(ERROR, "Check remote offline timeout");
    }

    // The node status can drop before the peer has really gone down: wait until its heartbeat
    // address stops answering too.
    char ifname[kIfnameSize] = {};
    char address[kAddressSize] = {};
    // Both settings are read even if the first fails, so each missing one is logged; without both,
    // the ping wait is skipped.
    bool known = true;
    if (QUELHAGetConf(HA_CONF_DRBD_IF, 0, ifname, sizeof(ifname)) != 0) {
        HA_LOG(ERROR, "Failed to get drbd if");
        known = false;
    }
    if (QUELHAGetConf(HA_CONF_REMOTE_DRBD_IP, 0, address, sizeof(address)) != 0) {
        HA_LOG(ERROR, "Failed to get remote drbd ip");
        known = false;
    }
    if (known) {
        for (int answers = 0;;) {
            // A nonzero exit ends the wait, whether the address stayed silent or ping itself could
            // not run.
            if (QLIBCExec(kPing, "-c", "1", "-m", "1", "-I", ifname, address,
                          static_cast<const char*>(nullptr)) != 0) {
                break;
            }
            if (++answers >= kPingLimit) {
                HA_LOG(ERROR, "Check remote poweroff timeout");
                break;
            }
            quelenv::Sleep(1);
        }
    }

    // In Pacemaker the configuration with the higher admin epoch wins when nodes join, so raising
    // it while the passive is away lets this node's copy prevail on its return.
    if (HACrmIncreaseAdminEpoch() == -1) {
        HA_LOG(ERROR, "Failed to increase admin epoch");
        return WatchFailed(false, kUnbindFailed);
    }
    quelenv::node::Remove(kAfterBoot);
    HA_LOG(NOTICE, "Monitor passive upgrade");
    return HAUpgHandleRemoteResult(true, isPackage);
}

// Picks up an upgrade already under way: it sends no start message and does not reset the file, so
// a report already written there counts. The time budget starts afresh.
int QUELHAUpgMonitorPassive() {
    HA_LOG(NOTICE, "Monitor passive upgrade from reboot");
    return HAUpgHandleRemoteResult(false, false) ? 0 : -1;
}

// Here the passive is started without the offline and ping waits of HAUpgMonitorPassiveUpgrade,
// and its reports are followed straight away.
int QUELHAUpgActiveEndWithoutReboot() {
    HA_LOG(NOTICE, "Active server has been updated");
    HandleEvent(kEventActiveUpgradedOs, HAGetLocalHostname());
    SetCibNodeInfo();
    HandleEvent(kEventPassiveStartedOs, HAGetRemoteHostname());

    HA_LOG(NOTICE, "Let passive upgrade");
    if (!LetPassiveStart("STARTCU ")) {
        HA_LOG(ERROR, "Failed to send ais msg");
        QUELHAUpgNotifyUserFail(HAGetRemoteHostname().c_str(), false);
        HAUnbindRemote(kUnbindFailed);
        HA_LOG(ERROR, "Passive server failed to update");
        return -1;
    }
    HA_LOG(NOTICE, "Monitor passive upgrade");
    // On failure the cleanup, the event and the unbind have already happened inside this call, so
    // only the log and the result remain.
    if (!HAUpgHandleRemoteResult(true, false)) {
        HA_LOG(ERROR, "Passive server failed to update");
        return -1;
    }
    HA_LOG(NOTICE, "Passive server has been updated");
    quelenv::node::Remove(kOverviewCache);
    return 0;
}
