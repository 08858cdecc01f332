// Switchover availability: the availability of a manual switchover as the overview shows it,
// kept in the status record; each change reported as event 4 (unavailable, with its reason) or
// event 5 (available again); the reason texts and the recorded reason of the last transition to
// unavailable.
#include <stdlib.h>

#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include <json/json.h>

#include <quelplatform/hacore.h>
#include <quelplatform/qlibc.h>
#include <quelplatform/quelenv.h>

#include "quelha/ha_check_enable_switchover.h"
#include "quelha/ha_load_cache.h"
#include "quelha/ha_log_def.h"
#include "quelha/ha_log_template.h"
#include "quelha/ha_status.h"
#include "quelha/ha_user_action_impact.h"
#include "quelha/util.h"
#include "quelha/util_node.h"
#include "quelha/util_text.h"

#define HA_LOG_UNIT "ha_check_enable_switchover"
#include "internal/halog.h"
#include "internal/text_helpers.h"

using QUEL::HA::Lib::UserActionImpact;
using QUEL::HA::Lib::LogEvent::EventArg;
using QUEL::HA::Lib::LogEvent::EventArgKeyType;
using QUEL::HA::Lib::LogEvent::HandleEvent;
using QUEL::HA::Lib::LogEvent::NestedString;
namespace JSON = QUEL::HA::Lib::Util::JSON;

namespace {

// The switchover status record; under "/tmp/ha/", so it is gone after a reboot.
const char kStatusRecordPath[] = "/tmp/ha/.ha.status.record";
const char kKeyEnable[] = "enable_switchover";
const char kKeyDisableReason[] = "disable_switchover_reason";
const char kKeyTriggeredByUser[] = "status_triggered_by_user";

const char kEnabled[] = "enabled";
const char kDisabled[] = "disabled";
const char kLoadingDescription[] = "desc_status_loading";

// The events of this unit.
const QUEL::HA::Lib::LogEvent::Event kEventUnavailable = 0x4;
const QUEL::HA::Lib::LogEvent::Event kEventAvailable = 0x5;

// How long a cached overview may be used, in seconds.
const unsigned kOverviewMaxAge = 10;
// The first check since boot waits this many times this long for the peer to show online.
const int kOnlineAttempts = 60;
const double kOnlineAttemptPause = 5;
// How long a disabled switchover without a reason is given before it is read again.
const double kReasonPause = 40;
// Options of the first check's child (standard streams on /dev/null, its own session).
const int kFirstCheckForkOptions = 251;

// The texts of DISABLED_SWITCHOVER_REASON, by value.
const char* const kReasonTexts[] = {
    "upgrade",
    "busy_space",
    "sync_space",
    "empty_passive",
    "offline_passive",
    "failed_service_passive",
    "failed_network_passive",
    "crashed_space_passive",
    "missing_quorum_passive",
    "heartbeat_link_down",
    "busy_system",
    "stopped_replication",
    "system_sync_failed",
    "system_sync_failed_local_backup",
    "memsize_not_identical",
    "remote_expandable_by_add_disk",
    "version_mismatch",
    "pkg_version_mismatch",
    "unknown",
};

// The overview's member "ha" as an object; null when it is missing or not an object.
Json::Value HaRecord(const Json::Value& overview) {
    Json::Value ha;
    if (!JSON::GetJsonObjectValue(overview, "ha", ha)) {
        return Json::Value();
    }
    return ha;
}

// A text member of "ha"; empty when it is missing or not a text.
std::string HaText(const Json::Value& overview, const std::string& key) {
    std::string text;
    JSON::GetStringValue(HaRecord(overview), key, text);
    return text;
}

// Sets one key of the status record; whether it was written.
bool SetRecordKey(const char* key, const std::string& value) {
    return QLIBCFileSetKeyValue(kStatusRecordPath, key, value.c_str(), 0) == 0;
}

// The recorded value of "enable_switchover"; none when the key is missing or cannot be read.
std::optional<std::string> RecordedEnableStatus() {
    char buffer[1024] = {0};
    int length = QLIBCFileGetKeyValue(kStatusRecordPath, kKeyEnable, buffer, sizeof(buffer), 0);
    if (length <= 0) {
        return std::nullopt;
    }
    buffer[sizeof(buffer) - 1] = '\0';
    return std::string(buffer);
}

// Puts "enable_switchover" back to what it held before a change whose report failed, so that
// the next check sees the change again; none removes the key.
void RestoreEnableStatus(const std::optional<std::string>& earlier) {
    const bool restored = earlier ? SetRecordKey(kKeyEnable, *earlier)
                                  : QLIBCFileRemoveKey(kStatusRecordPath, kKeyEnable) == 0;
    if (!restored) {
        HA_LOG(ERROR, "Failed to restore %s to file [%s]", kKeyEnable, kStatusRecordPath);
    }
}

// Whether the peer has been powered off by a user.
bool PeerPoweredOffByUser() {
    return UserActionImpact::hasImpact(UserActionImpact::HOST_POWEROFF, HAGetRemoteHostname());
}

// Records the reason of a transition to unavailable, and that a user caused it when the peer
// was powered off by one. A failure is logged and the transition goes on.
void RecordDisableReason(DISABLED_SWITCHOVER_REASON reason) {
    const std::string text = HASwitchoverReasonToStr(reason);
    bool recorded = SetRecordKey(kKeyDisableReason, text);
    if (!recorded) {
        HA_LOG(ERROR, "Failed to set switchover disable reason [%s] to file [%s]", text.c_str(),
               kStatusRecordPath);
    } else if (PeerPoweredOffByUser()) {
        recorded = HASetStatusTriggeredByUser();
    }
    if (!recorded) {
        HA_LOG(WARN, "Failed to set switchover disabled reason [%s]", text.c_str());
    }
}

// Reports event 4 for the reason: the localised subject and content, and the cluster host name.
// The result of the report.
int ReportUnavailable(DISABLED_SWITCHOVER_REASON reason, const Json::Value& overview) {
    std::vector<NestedString> params;
    if (!HAGetUnswitchableNotifyParams(reason, overview, params)) {
        HA_LOG(WARN, "Unknown failed service exists.");
    }
    std::string subjectKey;
    std::string contentKey;
    HAGetUnswitchableTextKeys(reason, subjectKey, contentKey);
    NestedString subject("mail", subjectKey);
    subject.children = params;
    NestedString content("mail", contentKey);
    content.children = params;
    const std::string cluster = HAGetHAHostname();
    return HandleEvent(kEventUnavailable, EventArg(subject, EventArgKeyType::SubjectReason),
                       EventArg(content, EventArgKeyType::ContentReason),
                       EventArg(cluster.c_str(), EventArgKeyType::None));
}

// Reads the overview afresh after a disabled switchover without a reason was seen.
bool RereadWithoutReason(bool& loading, Json::Value& overview) {
    HA_LOG(WARN, "Unknown switchover disabled reason? Sleep and re-check again");
    HA_LOG(WARN, "Related overview: %s", quelha_internal::LogText(overview).c_str());
    quelenv::Sleep(kReasonPause);
    overview = Json::Value();
    loading = true;
    return HALoadSwitchoverEnableStatus(loading, overview);
}

// The first check since boot, in its own process: waits for the peer to show online in a built
// overview, then reports the availability it finds whatever was recorded before. Ends the
// process with the result.
[[noreturn]] void RunFirstCheck() {
    HA_LOG(NOTICE, "Start checking switchover available directly");
    if (PeerPoweredOffByUser() && !SetRecordKey(kKeyTriggeredByUser, "yes")) {
        HA_LOG(WARN, "Failed to set status triggered by user when user impact existed");
    }
    Json::Value overview;
    bool loading = true;
    bool available = false;
    for (int attempt = 1;; ++attempt) {
        overview = Json::Value();
        loading = true;
        available = HALoadSwitchoverEnableStatus(loading, overview);
        const bool online = isRemoteNodeOnline(overview);
        if (online && !loading) {
            break;
        }
        if (attempt >= kOnlineAttempts) {
            HA_LOG(WARN,
                   "Wait remote online and ui not loading timeout, is_passive_online = [%d], "
                   "is_ui_loading = [%d]",
                   online ? 1 : 0, loading ? 1 : 0);
            break;
        }
        quelenv::Sleep(kOnlineAttemptPause);
    }
    if (!available && !HAGetSwitchoverReasonFromDesc(overview)) {
        available = RereadWithoutReason(loading, overview);
    }
    int result = HAHandleSwitchoverStatusChange(available ? 0 : 1, overview);
    if (result != 0) {
        HA_LOG(ERROR, "Failed to send switchover status changed notification");
        result = -1;
        // Nothing was recorded before this check: the opposite of what it reported makes the
        // next check report the present state again.
        RestoreEnableStatus(std::string(available ? kDisabled : kEnabled));
    }
    exit(result);
}

}  // namespace

void HAGetUnswitchableTextKeys(DISABLED_SWITCHOVER_REASON reason, std::string& subjectKey,
                               std::string& contentKey) {
    const std::string text = HASwitchoverReasonToStr(reason);
    if (text.empty()) {
        return;
    }
    switch (reason) {
        case DISABLED_SWITCHOVER_REASON_UPGRADE:
        case DISABLED_SWITCHOVER_REASON_BUSY_SPACE:
        case DISABLED_SWITCHOVER_REASON_SYNC_SPACE:
        case DISABLED_SWITCHOVER_REASON_EMPTY_PASSIVE:
        case DISABLED_SWITCHOVER_REASON_VERSION_MISMATCH:
        case DISABLED_SWITCHOVER_REASON_PKG_VERSION_MISMATCH:
            subjectKey = "unswitchable_reason_" + text;
            contentKey = subjectKey;
            return;
        default:
            subjectKey = "unswitchable_subject_" + text;
            contentKey = "unswitchable_content_" + text;
            return;
    }
}

bool HAGetUnswitchableNotifyParams(DISABLED_SWITCHOVER_REASON reason, const Json::Value& overview,
                                   std::vector<NestedString>& params) {
    params.push_back(NestedString(HAGetRemoteHostname()));
    bool known = true;
    switch (reason) {
        case DISABLED_SWITCHOVER_REASON_EMPTY_PASSIVE:
        case DISABLED_SWITCHOVER_REASON_MEMSIZE_NOT_IDENTICAL:
        case DISABLED_SWITCHOVER_REASON_REMOTE_EXPANDABLE_BY_ADD_DISK:
        case DISABLED_SWITCHOVER_REASON_UNKNOWN:
            params.push_back(NestedString(HAGetHAHostname()));
            break;
        case DISABLED_SWITCHOVER_REASON_STOPPED_REPLICATION:
            params.push_back(NestedString(HAGetLocalHostname()));
            break;
        case DISABLED_SWITCHOVER_REASON_FAILED_SERVICE_PASSIVE: {
            NestedString services;
            known = QUEL::HA::Lib::Util::GetNestedStrByServiceNameListStr(
                HaText(overview, "passive_failed_service"), services);
            params.push_back(services);
            break;
        }
        case DISABLED_SWITCHOVER_REASON_FAILED_NETWORK_PASSIVE: {
            NestedString interfaces;
            known = QUEL::HA::Lib::Util::GetNestedStrByIfnameListStr(
                HaText(overview, "passive_failed_net"), interfaces);
            params.push_back(interfaces);
            break;
        }
        default:
            break;
    }
    return known;
}

bool HALoadSwitchoverEnableStatus(bool& loading, Json::Value& overview) {
    Json::Value document;
    if (!HALoadCache(document, HA_CACHE_LOAD_OVERVIEW, kOverviewMaxAge)) {
        HA_LOG(ERROR, "Failed to load overview cache");
        return false;
    }
    overview = document;
    Json::Value descriptions;
    if (!JSON::GetJsonArrayValue(HaRecord(overview), "description", descriptions) ||
        descriptions.empty() || !descriptions[0].isString()) {
        loading = true;
        return false;
    }
    loading = descriptions[0].asString() == kLoadingDescription;
    if (loading) {
        return false;
    }
    std::string button = kDisabled;
    Json::Value buttons;
    if (JSON::GetJsonObjectValue(overview, "buttons", buttons)) {
        JSON::GetStringValue(buttons, "switchover", button);
    }
    if (!SetRecordKey(kKeyEnable, button)) {
        HA_LOG(ERROR, "Failed to record enable_switchover status");
        return false;
    }
    return button == kEnabled;
}

bool isRemoteNodeOnline(const Json::Value& overview) {
    const Json::Value ha = HaRecord(overview);
    std::string loginNode;
    JSON::GetStringValue(ha, "login_node", loginNode);
    Json::Value peer;
    if (!JSON::GetJsonObjectValue(overview, loginNode != "lnode" ? "lnode" : "rnode", peer)) {
        return false;
    }
    std::string state;
    std::string status;
    JSON::GetStringValue(peer, "state", state);
    JSON::GetStringValue(peer, "status", status);
    bool rebooting = false;
    JSON::GetBoolValue(ha, "passive_is_rebooting_triggered_by_webapi", rebooting);
    return state == "online" && status != "offline" && !rebooting;
}

std::optional<DISABLED_SWITCHOVER_REASON> HAGetSwitchoverReasonFromDesc(
    const Json::Value& overview) {
    Json::Value descriptions;
    if (JSON::GetJsonArrayValue(HaRecord(overview), "description", descriptions)) {
        const HADescriptionPriorityMap& map = GetDescriptionPriorityMap();
        for (const Json::Value& description : descriptions) {
            if (!description.isString()) {
                continue;
            }
            const auto entry = map.find(description.asString());
            if (entry == map.end() || !entry->second.disableSwitchoverReason) {
                continue;
            }
            if (*entry->second.disableSwitchoverReason != DISABLED_SWITCHOVER_REASON_UNKNOWN) {
                return entry->second.disableSwitchoverReason;
            }
        }
    }
    HA_LOG(WARN, "switchover reason unknown or no reason but disabled, desc: %s",
           quelha_internal::LogText(descriptions).c_str());
    return std::nullopt;
}

bool HASetStatusTriggeredByUser() {
    if (!SetRecordKey(kKeyTriggeredByUser, "yes")) {
        HA_LOG(ERROR, "Failed to set %s to file [%s]", kKeyTriggeredByUser, kStatusRecordPath);
        return false;
    }
    return true;
}

int HAHandleSwitchoverStatusChange(int disabled, const Json::Value& overview) {
    if (disabled == 0) {
        HA_LOG(NOTICE, "Handle event for switchover is enabled");
        if (QLIBCFileCheckKeyValue(kStatusRecordPath, kKeyTriggeredByUser, "yes", 0) == 1) {
            HA_LOG(NOTICE, "Skip handling a user-triggered event");
            if (!SetRecordKey(kKeyTriggeredByUser, "no")) {
                HA_LOG(ERROR, "Failed to reset %s to file [%s]", kKeyTriggeredByUser,
                       kStatusRecordPath);
                HA_LOG(WARN, "Failed to reset status triggered by user");
            }
            return 0;
        }
        const std::string cluster = HAGetHAHostname();
        if (HandleEvent(kEventAvailable, EventArg(cluster.c_str(), EventArgKeyType::None)) != 0) {
            HA_LOG(ERROR, "Failed to set quellog");
            return -1;
        }
    } else if (disabled == 1) {
        const std::optional<DISABLED_SWITCHOVER_REASON> reason =
            HAGetSwitchoverReasonFromDesc(overview);
        if (!reason) {
            HA_LOG(NOTICE, "Switchover disabled without reason");
            return 0;
        }
        RecordDisableReason(*reason);
        if (ReportUnavailable(*reason, overview) != 0) {
            HA_LOG(ERROR, "Failed to set quellog");
            return -1;
        }
    }
    HA_LOG(NOTICE, "Related overview: %s", quelha_internal::LogText(overview).c_str());
    return 0;
}

std::string HASwitchoverReasonToStr(DISABLED_SWITCHOVER_REASON reason) {
    const int value = static_cast<int>(reason);
    if (value < 0 || value >= static_cast<int>(std::size(kReasonTexts))) {
        return std::string();
    }
    return kReasonTexts[value];
}

namespace QUEL {
namespace HA {
namespace Lib {

std::string getDisableSwitchOverReason() {
    // No record yet (the first check since boot has not run): no reason, nothing to say.
    if (QLIBCFileExist(kStatusRecordPath) != 1) {
        return std::string();
    }
    char buffer[1024] = {0};
    int length =
        QLIBCFileGetKeyValue(kStatusRecordPath, kKeyDisableReason, buffer, sizeof(buffer), 0);
    if (length < 0) {
        HA_LOG(WARN, "Failed to get switchover disabled reason from file [%s]", kStatusRecordPath);
        return std::string();
    }
    if (length == 0) {
        return std::string();
    }
    buffer[sizeof(buffer) - 1] = '\0';
    return std::string(buffer);
}

int checkEnableSwitchOver() {
    Util::ResourceLockHandle lock = Util::lockResource(HA_LOCK_SWITCHOVER_CHECK, 0);
    if (!lock) {
        return 0;
    }
    if (QLIBCFileExist(kStatusRecordPath) != 1) {
        // The first check since boot. Without a record every later call would take this road
        // again and start one more child.
        if (QLIBCFileTouch(kStatusRecordPath) != 0) {
            HA_LOG(ERROR, "Failed to create switchover status record [%s]", kStatusRecordPath);
            return -1;
        }
        const pid_t pid = QLIBCProcForkEx(kFirstCheckForkOptions);
        if (pid < 0) {
            HA_LOG(ERROR, "Failed to Fork");
            return -1;
        }
        if (pid == 0) {
            // The child's work is not covered by the lock: the parent releases it on return.
            (void)lock.release();
            RunFirstCheck();
        }
        return 0;
    }

    const std::optional<std::string> earlier = RecordedEnableStatus();
    const bool recordedDisabled = earlier && *earlier == kDisabled;
    Json::Value overview;
    bool loading = true;
    bool available = HALoadSwitchoverEnableStatus(loading, overview);
    if (loading) {
        HA_LOG(INFO, "Still loading. Skip checking enable status");
        return 0;
    }
    if (recordedDisabled != available) {
        HA_LOG(DEBUG, "Status not changed. Skip checking enable status");
        return 0;
    }
    if (!available && !HAGetSwitchoverReasonFromDesc(overview)) {
        available = RereadWithoutReason(loading, overview);
        if (recordedDisabled != available) {
            HA_LOG(DEBUG, "Status not changed. Skip checking enable status");
            return 0;
        }
    }
    if (HAHandleSwitchoverStatusChange(available ? 0 : 1, overview) != 0) {
        HA_LOG(ERROR, "Failed to send switchover status changed notification");
        RestoreEnableStatus(earlier);
        return -1;
    }
    return 0;
}

bool checkAndResendSwtichoverUnableNotifiaction(DISABLED_SWITCHOVER_REASON reason) {
    if (reason != DISABLED_SWITCHOVER_REASON_OFFLINE_PASSIVE) {
        return true;
    }
    const int status = HANodeStatusGet(HA_NODE_REMOTE);
    if (status == HA_NODE_STATUS_ONLINE || status == HA_NODE_STATUS_WARNING) {
        return true;
    }
    Json::Value overview;
    if (!HALoadCache(overview, HA_CACHE_LOAD_OVERVIEW, kOverviewMaxAge)) {
        HA_LOG(WARN, "Failed to load overview cache");
        overview = Json::Value();
    }
    if (ReportUnavailable(reason, overview) != 0) {
        HA_LOG(ERROR, "Failed to set quellog");
        return false;
    }
    return true;
}

}  // namespace Lib
}  // namespace HA
}  // namespace QUEL
