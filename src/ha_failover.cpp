// Failover decision: the reasons for moving the active role to the passive node (a crashed
// space, a failed monitored service, failed monitored networks, a lost ping server), the health
// gate before the move, the report of a failover the gate refused, and the failover child that
// leaves the reason with the peer and migrates the resources under lock type 0.
#define HA_LOG_UNIT "ha"
#include "internal/halog.h"

#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <quelha/crm.h>
#include <quelha/ha_failover.h>
#include <quelha/ha_health.h>
#include <quelha/ha_log_def.h>
#include <quelha/ha_log_template.h>
#include <quelha/ha_msg.h>
#include <quelha/ha_network.h>
#include <quelha/ha_serv.h>
#include <quelha/util_node.h>
#include <quelha/util_rsync.h>
#include <quelha/util_text.h>
#include <quelha/variables_in_file.h>
#include <quelplatform/hacore.h>
#include <quelplatform/qlibc.h>
#include <quelplatform/quelenv.h>
#include <quelplatform/storage.h>

namespace {

using QUEL::HA::Lib::LogEvent::EventArg;
using QUEL::HA::Lib::LogEvent::EventArgKeyType;
using QUEL::HA::Lib::LogEvent::NestedString;

constexpr char kSwitchoverFlag[] = "/tmp/ha//ha.switchover.processing";
constexpr char kUnbindFlag[] = "/var/lib/ha/ha.unbind.processing";
constexpr int kPeer = 2;
constexpr int kNodeOnline = 3;
constexpr unsigned int kVolumesAndLuns = 3;
constexpr unsigned int kCrashedFilter = 1;
constexpr unsigned kLockWait = 10;
constexpr double kSecondLookDelay = 5;
constexpr time_t kNetFailedMinAge = 4;
constexpr QUEL::HA::Lib::LogEvent::Event kEventFailoverRefused = 0x108;
constexpr size_t kMigrateMessageSize = 128;
constexpr int kPeerAddressSize = 20;

// One reason for a failover, with the text keys of its notification.
struct Reason {
    const char* letter;
    const char* mailKey;
    const char* subjectKey;
};

const Reason kSpaceCrashed = {"C", "failover_mail_detail_space_crashed",
                              "failover_subject_detail_space_crashed"};
const Reason kServiceFailed = {"S", "failover_mail_detail_service_failed",
                               "failover_subject_detail_service_failed"};
const Reason kNetDown = {"W", "failover_mail_detail_net_down", "failover_subject_detail_net_down"};
const Reason kPingServer = {"P", "failover_mail_detail_ping_server",
                            "failover_subject_detail_ping_server"};

// The reason found, its parameters for event 0x108 and the failed resources it names.
struct Decision {
    const Reason* reason = nullptr;
    std::vector<NestedString> params;
    std::string failed;
};

// The parameters of a reason: this node's host name, the active server's text and, for a failed
// service or network, the list of what failed.
void BuildParams(Decision& decision) {
    decision.params.clear();
    decision.params.emplace_back(HAGetLocalHostname());
    decision.params.emplace_back("ui", "active_server_lower_case");
    if (decision.reason == &kServiceFailed) {
        NestedString list;
        QUEL::HA::Lib::Util::GetNestedStrBySecKeyServiceListStr(decision.failed, list);
        decision.params.push_back(list);
    } else if (decision.reason == &kNetDown) {
        NestedString list;
        QUEL::HA::Lib::Util::GetNestedStrByIfnameListStr(decision.failed, list);
        decision.params.push_back(list);
    }
}

void ClearFailedTypeRecord() {
    QUEL::HA::Lib::Util::VariablesInFile(HA_FAILOVER_FAILED_TYPE_RECORD).clear();
}

void RemoveNetFailedFlag() {
    quelenv::node::Remove(HA_FAILOVER_NETWORK_FAILED_FLAG);
}

// Whether every monitored interface is down on the online peer: then a failover cannot help.
bool PeerMonitoredAllDown() {
    if (HANodeStatusGet(kPeer) != kNodeOnline) {
        return false;
    }
    std::vector<std::string> names;
    if (!QUEL::HA::Lib::Network::GetMonitoredIFs(names)) {
        HA_LOG(ERROR, "Failed to get monitored interface(s)");
        return false;
    }
    if (names.empty()) {
        return false;
    }
    std::vector<std::string> down;
    if (HAGetNodeMonitoredNetStatus(kPeer, names, down) == 0) {
        HA_LOG(ERROR, "Failed to get remote monitored net status");
        return false;
    }
    return down.size() == names.size();
}

// The first reason that holds, in the order crashed space, failed service, failed network, lost
// ping server (whose flag is taken).
bool FindReason(SPACE_INFO* spaces, Decision& decision) {
    decision.failed.clear();
    if (spaces != nullptr && HAChkSpaceHealthy(spaces, kCrashedFilter) == 1) {
        decision.reason = &kSpaceCrashed;
    } else if (!(decision.failed = HAServGetFailedDescList()).empty()) {
        decision.reason = &kServiceFailed;
    } else if (HAChkNetFailedNeedSwitchOver(decision.failed) == 1) {
        decision.reason = &kNetDown;
    } else if (quelenv::node::Exists(HA_FAILOVER_PING_FAILED_FLAG)) {
        quelenv::node::Remove(HA_FAILOVER_PING_FAILED_FLAG);
        decision.reason = &kPingServer;
    } else {
        return false;
    }
    if (decision.reason != &kServiceFailed && decision.reason != &kNetDown) {
        decision.failed.clear();
    }
    BuildParams(decision);
    return true;
}

// Event 0x108 for the reason, once while the gate keeps refusing; the reason is marked as
// reported only when the report went through.
void ReportRefusedOnce(const Decision& decision) {
    QUEL::HA::Lib::Util::VariablesInFile record(HA_FAILOVER_FAILED_TYPE_RECORD);
    if (record.getBool(decision.reason->letter, false)) {
        return;
    }
    NestedString reason("mail", decision.reason->subjectKey);
    reason.children = decision.params;
    if (QUEL::HA::Lib::LogEvent::HandleEvent(kEventFailoverRefused,
                                             EventArg(reason, EventArgKeyType::None)) != 0) {
        return;
    }
    record.setBool(decision.reason->letter, true);
}

// Leaves the reason of the failover with the peer; every failure is logged and the failover goes
// on.
void SendFailoverNotice(const Decision& decision) {
    const char* path = HA_FAILOVER_NOTIFY_DATA;
    const std::string mailKey = decision.reason->mailKey;
    const std::string subjectKey = decision.reason->subjectKey;
    bool sent = false;
    if (mailKey.empty() || subjectKey.empty()) {
        HA_LOG(ERROR, "Bad parameter");
    } else if (QLIBCFileSetKeyValue(path, "mail_reason_key", mailKey.c_str(), 0) != 0) {
        HA_LOG(ERROR, "Failed to set mail reason key in %s, mailReasonKey = [%s]", path,
               mailKey.c_str());
    } else if (QLIBCFileSetKeyValue(path, "subject_reason_key", subjectKey.c_str(), 0) != 0) {
        HA_LOG(ERROR, "Failed to set subject reason key in %s, subjectReasonKey = [%s]", path,
               subjectKey.c_str());
    } else if (QLIBCFileSetKeyValue(path, "param_resources", decision.failed.c_str(), 0) != 0) {
        HA_LOG(ERROR, "Failed to set failed resources in %s, failedResource = [%s]", path,
               decision.failed.c_str());
    } else {
        char address[kPeerAddressSize] = {0};
        if (QUELHAGetConf(HA_CONF_REMOTE_DRBD_IP, 0, address, sizeof(address)) != 0) {
            HA_LOG(ERROR, "Failed to get remote drbd ip");
        } else if (HARsyncToRemote(address, path) == 0) {
            HA_LOG(ERROR, "Failed to rsync [%s] to remote", path);
        } else {
            sent = true;
        }
    }
    if (!sent) {
        HA_LOG(WARN, "Failed to sync failover notify data to remote.");
        return;
    }
    if (!quelenv::node::Remove(path)) {
        HA_LOG(ERROR, "Failed to remove file [%s]", path);
    }
}

// The failover child: the notice to the peer, the migration under the switchover flag, then the
// lock released.
[[noreturn]] void RunFailoverChild(const Decision& decision, FILE* lock) {
    SendFailoverNotice(decision);
    if (!quelenv::node::Write(kSwitchoverFlag, "")) {
        HA_LOG(ERROR, "Failed to create %s", kSwitchoverFlag);
    }
    if (QUEL::HA::Lib::Crm::ResourceMigrate() < 0) {
        HA_LOG(ERROR, "Failed to switch over");
    }
    quelenv::node::Remove(kSwitchoverFlag);
    HAResourceUnlock(&lock);
    _exit(0);
}

// Steps 9 on: the gate, the report of a refusal, the lock and the failover child. The process
// that forks the child hands lock type 0 to it.
void FailOver(SPACE_INFO* spaces, const Decision& decision) {
    if (HAChkClusterHealthy(spaces, HA_HEALTH_CHECK_SWITCHOVER) == 0) {
        ReportRefusedOnce(decision);
        return;
    }
    FILE* lock = nullptr;
    if (HAResourceLock(&lock, HA_LOCK_RESOURCE, kLockWait) < 0) {
        return;
    }
    // Another switchover or failover may have started, or the role moved, since the first look.
    if (QUELHAIsActive() != 1) {
        HA_LOG(ERROR, "Passive server can't initiate switching over");
        HAResourceUnlock(&lock);
        return;
    }
    if (quelenv::node::Exists(kSwitchoverFlag)) {
        HA_LOG(ERROR, "HA switchover is processing");
        HAResourceUnlock(&lock);
        return;
    }
    char message[kMigrateMessageSize];
    const std::string resources =
        decision.failed.empty() ? std::string() : ", failedResources = " + decision.failed;
    snprintf(message, sizeof(message), "Start to migrate HA for reason: %s%s",
             decision.reason->mailKey, resources.c_str());
    HA_LOG(WARN, "%s", message);
    QUELHANotifyRemote(message);

    const pid_t pid = QLIBCProcForkChildNoWait();
    if (pid < 0) {
        HA_LOG(ERROR, "Failed to fork child process");
        HAResourceUnlock(&lock);
        return;
    }
    if (pid == 0) {
        RunFailoverChild(decision, lock);
    }
    HAResourceLockDetach(&lock);
}

}  // namespace

int HAChkNetFailedNeedSwitchOver(std::string& failed) {
    if (HANodeStatusGet(kPeer) != kNodeOnline || HAServIsMonitor(HA_SERV_NETWORKING) == 0 ||
        !QUEL::HA::Lib::Network::HasMonitoredIF() || HACrmIsIPUnmanaged() == 1) {
        return 0;
    }
    std::vector<std::string> localDown;
    std::vector<std::string> remoteDown;
    const std::optional<size_t> count = HAGetMonitoredNetStatus(localDown, remoteDown);
    if (!count || *count < localDown.size() || *count < remoteDown.size()) {
        HA_LOG(ERROR,
               "Failed to get monitored net status of both local and remote host, ifFailedLocal = "
               "[%zu], ifFailedRemote = [%zu]",
               localDown.size(), remoteDown.size());
        return 0;
    }
    if (!localDown.empty()) {
        failed.clear();
        for (const std::string& name : localDown) {
            if (!failed.empty()) {
                failed += ",";
            }
            failed += name;
        }
    }
    const int total = static_cast<int>(*count);
    const int runningActive = total - static_cast<int>(localDown.size());
    const int runningPassive = total - static_cast<int>(remoteDown.size());
    if (runningActive == total) {
        RemoveNetFailedFlag();
        return 0;
    }
    const char* once = nullptr;
    const char* twice = nullptr;
    if (runningActive == 0 && runningPassive != 0) {
        once = "Net failed once (active all failed, passive has any one up)";
        twice = "Net failed twice (active all failed, passive has any one up)";
    } else if (runningActive == 0) {
        RemoveNetFailedFlag();
        return 0;
    } else if (runningPassive == total) {
        once = "Net failed once (active some failed, passive all up)";
        twice = "Net failed twice (active some failed, passive all up)";
    } else {
        RemoveNetFailedFlag();
        return 0;
    }
    struct stat st;
    if (!quelenv::node::Lstat(HA_FAILOVER_NETWORK_FAILED_FLAG, st)) {
        HA_LOG(ERROR, "%s. total:%d. running_active:%d. running_passive:%d.", once, total,
               runningActive, runningPassive);
        if (!quelenv::node::Write(HA_FAILOVER_NETWORK_FAILED_FLAG, "")) {
            HA_LOG(ERROR, "Failed to create %s", HA_FAILOVER_NETWORK_FAILED_FLAG);
        }
        return 0;
    }
    if (isValidDate(st.st_mtime, kNetFailedMinAge)) {
        return 0;
    }
    HA_LOG(ERROR, "%s. total:%d. running_active:%d. running_passive:%d.", twice, total,
           runningActive, runningPassive);
    return 1;
}

int HACheckHaveToSwitchOver() {
    if (QUELHAIsActive() == 0) {
        HA_LOG(NOTICE, "Passive server can't initiate switching over");
        return -1;
    }
    if (HAIsUpgrading() == 1) {
        HA_LOG(DEBUG, "Skip to check switching over while upgrading");
        return -1;
    }
    if (quelenv::node::Exists(kUnbindFlag)) {
        HA_LOG(DEBUG, "Skip to check switching over while unbinding");
        return -1;
    }
    FILE* lock = nullptr;
    if (HAResourceLock(&lock, HA_LOCK_RESOURCE, kLockWait) < 0) {
        HA_LOG(ERROR, "Failed to lock space");
        return -1;
    }
    const bool processing = quelenv::node::Exists(kSwitchoverFlag);
    HAResourceUnlock(&lock);
    if (processing) {
        HA_LOG(ERROR, "HA switchover is processing");
        return -1;
    }
    if (PeerMonitoredAllDown()) {
        return -1;
    }
    SPACE_INFO* enumerated = nullptr;
    if (QUELSpaceInfoEnum(kVolumesAndLuns, &enumerated) < 0) {
        HA_LOG(ERROR, "Failed to enum spaces");
        return -1;
    }
    QUEL::KWS::STORAGE_MANAGER::SpaceInfoPtr spaces(enumerated);

    Decision decision;
    if (!FindReason(spaces.get(), decision)) {
        const pid_t pid = QLIBCProcForkChildNoWait();
        if (pid < 0) {
            return -1;
        }
        if (pid > 0) {
            ClearFailedTypeRecord();
            return -1;
        }
        // The delayed child: one more look at the networks.
        quelenv::Sleep(kSecondLookDelay);
        if (HAChkNetFailedNeedSwitchOver(decision.failed) != 1) {
            ClearFailedTypeRecord();
            _exit(0);
        }
        decision.reason = &kNetDown;
        BuildParams(decision);
        FailOver(spaces.get(), decision);
        // Ends without releasing lock type 0: a failover child forked here holds it.
        _exit(0);
    }
    FailOver(spaces.get(), decision);
    return -1;
}
