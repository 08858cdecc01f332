// Manual switchover: the request on the active node, which refuses while another switchover runs
// or the pair is unhealthy, takes resource lock type 0 and forks the child that moves the
// resources; the key message to the peer; clearing a stale switchover flag; the entry to the
// switchover-availability check.
//
// The lock taken before the fork belongs to the child: the requesting process gives up its copy
// without unlocking it, so the lock ends when the child releases it or dies, even while the
// requesting process lives on.
#define HA_LOG_UNIT "ha"
#include "internal/halog.h"

#include <string.h>
#include <unistd.h>

#include <quelha/crm.h>
#include <quelha/ha_check_enable_switchover.h>
#include <quelha/ha_health.h>
#include <quelha/ha_log_def.h>
#include <quelha/ha_log_template.h>
#include <quelha/ha_msg.h>
#include <quelha/ha_switchover.h>
#include <quelha/util.h>
#include <quelplatform/hacore.h>
#include <quelplatform/qlibc.h>
#include <quelplatform/quelenv.h>

using QUEL::HA::Lib::LogEvent::Event;
using QUEL::HA::Lib::LogEvent::HandleEvent;

namespace {

constexpr unsigned kLockWait = 10;
constexpr int kNameSize = 64;
constexpr Event kEventSwitchoverStarted = 0x3;
const char kStartText[] = "Start to switch over HA";

// A server name of the HA configuration (item 43 or 44) into a zeroed 64-byte buffer.
bool ServerName(int item, char (&name)[kNameSize]) {
    memset(name, 0, sizeof(name));
    return QUELHAGetConf(item, 0, name, kNameSize) == 0;
}

const char* OrNull(const char* text) {
    return text != nullptr ? text : "(null)";
}

// The child's work under the lock it inherited (its caller releases the lock afterwards).
void SwitchOverChild(const char* user, const char* address, const char* key) {
    if (user != nullptr && address != nullptr && key != nullptr) {
        if (HASendAuthKey(user, address, key) < 0) {
            HA_LOG(ERROR, "Failed to send auth key for switchover");
            return;
        }
    } else {
        HA_LOG(WARN, "Bad parameters to send auth key for switchover, user: %s, address: %s",
               OrNull(user), OrNull(address));
    }
    char local[kNameSize];
    if (!ServerName(HA_CONF_LOCAL_SERVER_NAME, local)) {
        HA_LOG(ERROR, "Failed to get local server name for Switch Over notifications");
        return;
    }
    char passive[kNameSize];
    if (!ServerName(HA_CONF_REMOTE_SERVER_NAME, passive)) {
        HA_LOG(ERROR, "Failed to get passive server name for Switch Over notifications");
        return;
    }
    HandleEvent(kEventSwitchoverStarted, static_cast<const char*>(passive),
                static_cast<const char*>(local));
    QLIBCFileTouch(HA_SWITCHOVER_PROCESSING_FLAG);
    if (QUEL::HA::Lib::Crm::ResourceMigrate() < 0) {
        HA_LOG(ERROR, "Failed to switch over");
    }
    quelenv::node::Remove(HA_SWITCHOVER_PROCESSING_FLAG);
}

}  // namespace

int HASwitchOver(const char* user, const char* address, const char* key) {
    {
        QUEL::HA::Lib::Util::ResourceLockHandle scoped =
            QUEL::HA::Lib::Util::lockResource(HA_LOCK_RESOURCE, kLockWait);
        if (!scoped) {
            HA_LOG(ERROR, "Failed to lock for switch over");
            return -1;
        }
        if (QLIBCFileExist(HA_SWITCHOVER_PROCESSING_FLAG)) {
            HA_LOG(ERROR, "HA switchover is processing");
            return 1;
        }
    }
    if (HAChkClusterHealthy(nullptr, HA_HEALTH_CHECK_SWITCHOVER) == 0) {
        HA_LOG(ERROR, "switch over is not allowed right now");
        return 1;
    }
    FILE* lock = nullptr;
    if (HAResourceLock(&lock, HA_LOCK_RESOURCE, kLockWait) < 0) {
        HA_LOG(ERROR, "Failed to lock for switch over");
        return -1;
    }
    // Between the two lock periods another request may have started a migration, or this node
    // may have become the passive one: only one request moves the resources, and only from the
    // active node.
    if (QLIBCFileExist(HA_SWITCHOVER_PROCESSING_FLAG)) {
        HAResourceUnlock(&lock);
        HA_LOG(ERROR, "HA switchover is processing");
        return 1;
    }
    if (QUELHAIsActive() != 1) {
        HAResourceUnlock(&lock);
        HA_LOG(ERROR, "Passive server can't initiate switching over");
        return 1;
    }
    HA_LOG(WARN, "%s", kStartText);
    QUELHANotifyRemote(kStartText);
    const pid_t pid = QLIBCProcForkChildNoWait();
    if (pid < 0) {
        HA_LOG(ERROR, "Failed to fork child process");
        HAResourceUnlock(&lock);
        return -1;
    }
    if (pid == 0) {
        SwitchOverChild(user, address, key);
        HAResourceUnlock(&lock);
        _exit(0);
    }
    HAResourceLockDetach(&lock);
    return 0;
}

int HASendAuthKey(const char* user, const char* address, const char* key) {
    if (user == nullptr || address == nullptr || key == nullptr) {
        HA_LOG(ERROR, "Failed to do send auth key, bad parameters");
        return -1;
    }
    AisFlagMessage message;
    if (!AisFlagMessage::SaveKeyChecked(user, address, key, message)) {
        HA_LOG(ERROR, "Fail to prepare auth key");
        return -1;
    }
    const int sent = SendAisMsg(message.data(), message.length(), nullptr);
    explicit_bzero(message.buffer, sizeof(message.buffer));
    if (sent != 0) {
        HA_LOG(ERROR, "Failed to send ais msg");
        return -1;
    }
    return 0;
}

int HACleanSwitchOverState() {
    QUEL::HA::Lib::Util::ResourceLockHandle scoped =
        QUEL::HA::Lib::Util::lockResource(HA_LOCK_RESOURCE, kLockWait);
    if (!scoped) {
        HA_LOG(ERROR, "Failed to lock for clean switch over state");
        return -1;
    }
    quelenv::node::Remove(HA_SWITCHOVER_PROCESSING_FLAG);
    return 0;
}

int HACheckEnableSwitchOver() {
    return QUEL::HA::Lib::checkEnableSwitchOver();
}
