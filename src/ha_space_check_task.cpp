// The background cluster check: one task of the platform's task manager is its public state
// ("status" "scanning" while a child works, "finished" when it ended; "pid" and "start_time" of
// the child), and a forked child gathers the slow facts of the overview into one cluster-check
// record and saves it.
//
// Two builds of the overview may start a check at the same moment: the test of the task and the
// start of a child are one step under a file lock, and the starting process records the child
// in the task before it lets the lock go, so the second build finds the first one's child
// running. The child waits for that lock before its own first step, so its "finished" can never
// come before the "scanning" of the process that started it.
#define HA_LOG_UNIT "ha_load_overview"
#include "internal/ha_space_check_task_internal.h"
#include "internal/halog.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/file.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include <json/json.h>

#include <quelha/cib.h>
#include <quelha/cib_node_info.h>
#include <quelha/corosync.h>
#include <quelha/ha_capacity.h>
#include <quelha/ha_health.h>
#include <quelha/ha_load_overview.h>
#include <quelha/ha_serv.h>
#include <quelha/ha_task.h>
#include <quelha/util_webapi.h>
#include <quelplatform/hacore.h>
#include <quelplatform/hadaemon.h>
#include <quelplatform/qlibc.h>
#include <quelplatform/quelenv.h>
#include <quelplatform/storage.h>
#include <quelplatform/taskmgr.h>

#include "internal/ha_load_overview_internal.h"
#include "internal/heartbeat_internal.h"

namespace space_check_internal {

const char kTaskOwner[] = "@administrators";
const char kTaskName[] = "task_ha_space_check_status";
const char kStatusProperty[] = "status";
const char kPidProperty[] = "pid";
const char kStartTimeProperty[] = "start_time";
const char kStatusScanning[] = "scanning";
const char kStatusFinished[] = "finished";
const char kStartLockPath[] = "/tmp/ha/.space_check_task.lock";

}  // namespace space_check_internal

namespace {

using namespace space_check_internal;

const char kDaemonSocket[] = "/tmp/.ha_daemon.socket";
const int kDaemonTimeout = 15;
const char kYes[] = "yes";
const char kNo[] = "no";
const char kUnknown[] = "unknown";

// The key of each monitored service (in HA_SERV_TYPE order) in the peer's node info set.
const char* const kPeerServiceKeys[HA_SERV_COUNT] = {
    "NODE_SERV_SAMBA",
    "NODE_SERV_ISCSI",
    "NODE_SERV_FTP",
    "NODE_SERV_ATALK",
    "NODE_SERV_NFS",
    "NODE_SERV_NETWORKING",
    "NODE_SERV_DIRECTORY_SERVER_FOR_WINDOWS_DOMAIN",
    "NODE_SERV_XQM",
};

// The markers of stopped system-file sync processes, tested in this order.
const char* const kSystemSyncStopped[] = {
    "/var/run/ha/lsyncd-stopped-pkg-quelha-lsyncd-system-sync",
    "/var/run/ha/lsyncd-stopped-pkg-quelha-lsyncd-net-conf-backup",
    "/var/run/ha/lsyncd-stopped-pkg-quelha-lsyncd-system-sync-on-modify",
};
const char kLocalBackupStopped[] = "/var/run/ha/lsyncd-stopped-pkg-quelha-lsyncd-local-backup";
const char kActiveRebooting[] = "/tmp/ha//ha_active_is_rebooting_triggered_by_webapi";
const char kPassiveRebooting[] = "/tmp/ha//ha_passive_is_rebooting_triggered_by_webapi";
const char kPassiveShuttingDown[] = "/tmp/ha//ha_passive_is_shutting_down_triggered_by_webapi";
const char kPassiveRecovering[] = "/tmp/ha//ha_passive_is_recovering_triggered_by_webapi";

struct ProcFree {
    void operator()(QLIBC_PROC_INFO* info) const { QLIBCProcFree(info); }
};
using ProcInfoPtr = std::unique_ptr<QLIBC_PROC_INFO, ProcFree>;

// The lock of the start step: an flock of its own open description of the lock file.
class StartLock {
  public:
    // wait false: one try. A lock file that cannot be opened leaves the lock not held.
    explicit StartLock(bool wait) {
        fd_ = quelenv::node::Open(kStartLockPath, O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd_ < 0) {
            openFailed_ = true;
            return;
        }
        int rc;
        while ((rc = flock(fd_, wait ? LOCK_EX : LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
        }
        if (rc != 0) {
            close(fd_);
            fd_ = -1;
        }
    }
    ~StartLock() { Release(); }
    StartLock(const StartLock&) = delete;
    StartLock& operator=(const StartLock&) = delete;

    bool held() const { return fd_ >= 0; }
    bool openFailed() const { return openFailed_; }

    void Release() {
        if (fd_ >= 0) {
            flock(fd_, LOCK_UN);
            close(fd_);
            fd_ = -1;
        }
    }
    // The child's copy: closed without unlocking, so the lock stays with the starting process.
    void Abandon() {
        if (fd_ >= 0) {
            close(fd_);
            fd_ = -1;
        }
    }

  private:
    int fd_ = -1;
    bool openFailed_ = false;
};

void SetText(char* field, size_t size, const char* text) {
    snprintf(field, size, "%s", text);
}

// The name of a service record, never read past its field.
std::string RecordName(const HAServRecord& record) {
    return std::string(record.name, strnlen(record.name, sizeof(record.name)));
}

void FillServices(HA_SPACECHECK_TASK_STRUCT& record) {
    SetText(record.active_has_failed_serv, sizeof(record.active_has_failed_serv), kNo);
    SetText(record.passive_has_failed_serv, sizeof(record.passive_has_failed_serv), kNo);
    record.active_failed_serv[0] = '\0';
    record.passive_failed_serv[0] = '\0';
    bool passiveFailed = HACrmHasFailedOp(HA_NODE_REMOTE) != 0;
    bool activeFailed = false;
    HAServRecord services[HA_SERV_COUNT];
    memset(services, 0, sizeof(services));
    if (HAServListGet(services) == 0) {
        const Json::Value peer = GetCibNodeInfo(HA_NODE_REMOTE);
        for (int i = 0; i < HA_SERV_COUNT; ++i) {
            const std::string name = RecordName(services[i]);
            if (services[i].monitored && services[i].enabled && services[i].failed) {
                activeFailed = true;
                AppendName(record.active_failed_serv, sizeof(record.active_failed_serv),
                           name.c_str());
            }
            if (!peer.isObject()) {
                continue;
            }
            const char* key = kPeerServiceKeys[i];
            const Json::Value* value = peer.find(key, key + strlen(key));
            if (value != nullptr && value->isString() && value->asString() == kYes) {
                passiveFailed = true;
                AppendName(record.passive_failed_serv, sizeof(record.passive_failed_serv),
                           name.c_str());
            }
        }
    }
    if (activeFailed) {
        SetText(record.active_has_failed_serv, sizeof(record.active_has_failed_serv), kYes);
    }
    if (passiveFailed) {
        SetText(record.passive_has_failed_serv, sizeof(record.passive_has_failed_serv), kYes);
        if (record.passive_failed_serv[0] == '\0') {
            SetText(record.passive_failed_serv, sizeof(record.passive_failed_serv), kUnknown);
        }
    }
}

void FillNetworkSide(const std::vector<std::string>& down, char* hasFailed, size_t hasFailedSize,
                     char* names, size_t namesSize) {
    names[0] = '\0';
    for (const std::string& name : down) {
        AppendName(names, namesSize, name.c_str());
    }
    SetText(hasFailed, hasFailedSize, down.empty() ? kNo : kYes);
}

void FillNetworks(HA_SPACECHECK_TASK_STRUCT& record) {
    std::vector<std::string> localDown;
    std::vector<std::string> remoteDown;
    HAGetMonitoredNetStatus(localDown, remoteDown);
    FillNetworkSide(localDown, record.active_has_failed_net, sizeof(record.active_has_failed_net),
                    record.active_failed_net, sizeof(record.active_failed_net));
    FillNetworkSide(remoteDown, record.passive_has_failed_net,
                    sizeof(record.passive_has_failed_net), record.passive_failed_net,
                    sizeof(record.passive_failed_net));
}

// The peer is alive as the HA daemon sees it, but the message channel to it fails.
bool FaultyCommunication() {
    QUEL::HA::Daemon::MonitordSocket socket(kDaemonSocket, kDaemonTimeout);
    Json::Value data;
    if (!socket.getServerData(data) || !heartbeat_internal::RemoteAliveFrom(data)) {
        return false;
    }
    return QUELHACheckCommunication() == 0;
}

bool Present(const char* path) {
    return QLIBCFileExist(path) == 1;
}

bool CanShutdown() {
    if (HAIsUpgrading() != 0) {
        HA_LOG(DEBUG, "Can not shutdown due to cluster is upgrading");
        return false;
    }
    if (HAGetSpaceBusy() == 1) {
        HA_LOG(DEBUG, "Can not shutdown due to local space busy");
        return false;
    }
    return true;
}

// Records a started check in the task.
void RecordCheck(XQM::Task& task, pid_t pid) {
    const bool recorded = task.setProperty(kStatusProperty, kStatusScanning) &&
                          task.setProperty(kPidProperty, static_cast<int>(pid)) &&
                          task.setProperty(kStartTimeProperty, ProcessStartTime(pid));
    if (!recorded) {
        HA_LOG(ERROR, "Failed to record space check task %d", static_cast<int>(pid));
    }
}

// The child: runs the check, saves its record, and ends without running exit handlers.
[[noreturn]] void RunCheckChild(StartLock& inherited) {
    inherited.Abandon();
    XQM::Task task(kTaskOwner, kTaskName);
    {
        // Until the starting process has recorded this child and let the lock go.
        StartLock lock(true);
        RecordCheck(task, getpid());
    }
    HA_SPACECHECK_TASK_STRUCT record;
    memset(&record, 0, sizeof(record));
    FillSpaceCheckRecord(record);
    if (QUELHASetSpaceCheckResult(&record) == -1) {
        HA_LOG(ERROR, "QUELHASetSpaceCheckResult() failed");
    }
    if (!task.setProperty(kStatusProperty, kStatusFinished)) {
        HA_LOG(ERROR, "Failed to set space check task finished");
    }
    _exit(0);
}

}  // namespace

namespace space_check_internal {

std::string ProcessStartTime(pid_t pid) {
    QLIBC_PROC_INFO* found = nullptr;
    if (QLIBCProcGetByPid(pid, &found) != 0 || found == nullptr) {
        return std::string();
    }
    ProcInfoPtr info(found);
    return std::to_string(info->start_time);
}

RecordedProcess JudgeRecordedProcess(int pid, const std::string& startTime) {
    if (pid <= 0) {
        return RecordedProcess::kEnded;
    }
    QLIBC_PROC_INFO* found = nullptr;
    if (QLIBCProcGetByPid(static_cast<pid_t>(pid), &found) != 0 || found == nullptr) {
        return RecordedProcess::kEnded;
    }
    ProcInfoPtr info(found);
    if (info->state == 'Z' || info->state == 'X') {
        return RecordedProcess::kEnded;
    }
    return std::to_string(info->start_time) == startTime ? RecordedProcess::kRunning
                                                         : RecordedProcess::kOther;
}

bool AppendName(char* field, size_t size, const char* name) {
    if (field == nullptr || size == 0 || name == nullptr) {
        return false;
    }
    const size_t used = strnlen(field, size);
    if (used >= size) {
        return false;
    }
    const size_t separator = used > 0 ? 1 : 0;
    const size_t length = strlen(name);
    if (used + separator + length + 1 > size) {
        return false;
    }
    if (separator != 0) {
        field[used] = ',';
    }
    memcpy(field + used + separator, name, length);
    field[used + separator + length] = '\0';
    return true;
}

void FillSpaceCheckRecord(HA_SPACECHECK_TASK_STRUCT& record) {
    SPACE_INFO* spaces = nullptr;
    HACheckSpaceStatus(record, &spaces);
    QUEL::KWS::STORAGE_MANAGER::SpaceInfoPtr release(spaces);

    record.ver_mismatch =
        HACrmHasConstraintOnNode(HA_NODE_REMOTE, CRM_CONSTRAINT_VER_MISMATCH) == 1;
    for (const char* marker : kSystemSyncStopped) {
        if (Present(marker)) {
            record.conf_sync_stopped = true;
            break;
        }
    }
    record.conf_sync_stopped_local_backup = Present(kLocalBackupStopped);

    FillServices(record);
    FillNetworks(record);

    const std::pair<bool, bool> rings = CrsyncHasFaultyRing();
    record.faulty_main_interface = rings.first;
    record.faulty_drbd_interface = rings.second;

    record.faulty_communication = FaultyCommunication();

    record.active_can_see_ping_server = HACheckPingServerOnNode(HA_NODE_LOCAL);
    record.passive_can_see_ping_server = HACheckPingServerOnNode(HA_NODE_REMOTE);

    record.can_switchover =
        strncmp(record.active_status, "configuring", sizeof(record.active_status)) != 0 &&
        HAChkClusterHealthy(spaces, HA_HEALTH_CHECK_SWITCHOVER) == 1;
    record.can_shutdown_ha = CanShutdown();
    record.memsize_identical_when_cache_exist = HACheckRemoteMemorySizeWhenCacheExist(0) == 0;
    record.passive_data_unsynced = HACrmHasAnyConstraintOnNode(HA_NODE_REMOTE) != 0;

    record.active_is_rebooting_triggered_by_webapi = Present(kActiveRebooting);
    record.passive_is_rebooting_triggered_by_webapi = Present(kPassiveRebooting);
    record.passive_is_shutting_down_triggered_by_webapi = Present(kPassiveShuttingDown);
    record.passive_is_recovering_triggered_by_webapi = Present(kPassiveRecovering);
}

}  // namespace space_check_internal

bool HACheckPingServerOnNode(_tag_NODE_TYPE_ node) {
    const int item = QUELHANodeTypeToConfType(node);
    char host[64];
    memset(host, 0, sizeof(host));
    if (QUELHAGetConf(item, 0, host, sizeof(host)) == -1) {
        HA_LOG(ERROR, "Failed to get conf on type %d", item);
        return false;
    }
    return CibCheckPingServer(host) != 0;
}

int HARunSpaceCheckTask() {
    StartLock lock(false);
    if (!lock.held()) {
        // Another build is testing the task or starting a check this moment.
        if (lock.openFailed()) {
            HA_LOG(ERROR, "Failed to open %s: %s", kStartLockPath, strerror(errno));
        }
        return 0;
    }
    XQM::TaskMgr manager(kTaskOwner);
    XQM::TaskPtr task = manager.getTask(kTaskName);
    if (!task) {
        task = manager.createTask(kTaskName);
        if (!task) {
            HA_LOG(ERROR, "Create space check task failed");
            return 0;
        }
    }
    if (task->getStringProperty(kStatusProperty, "") != kStatusFinished) {
        const int pid = task->getIntProperty(kPidProperty, 0);
        const RecordedProcess recorded =
            JudgeRecordedProcess(pid, task->getStringProperty(kStartTimeProperty, ""));
        if (recorded == RecordedProcess::kRunning) {
            return 0;
        }
        HA_LOG(WARN, "Previous space check task did not end normally, a new task would be started");
    }
    // The child's standard streams go to /dev/null: a caller's output pipe (a web-API handler's)
    // is not held open for the whole check.
    const pid_t pid =
        QLIBCProcForkEx(QLIBC_EXEC_STDIN_NULL | QLIBC_EXEC_STDOUT_NULL | QLIBC_EXEC_STDERR_NULL);
    if (pid < 0) {
        HA_LOG(ERROR, "Failed to fork()");
        task->setProperty(kStatusProperty, kStatusFinished);
        return 0;
    }
    if (pid == 0) {
        RunCheckChild(lock);
    }
    RecordCheck(*task, pid);
    return 1;
}
