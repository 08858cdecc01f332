// Switchover availability (unit "ha_check_enable_switchover").
#pragma once

#include <quelha/export.h>

#include <optional>
#include <string>
#include <vector>

#include <json/json.h>

#include <quelha/ha_log_def.h>

// Why switchover is disabled.
enum DISABLED_SWITCHOVER_REASON {
    DISABLED_SWITCHOVER_REASON_UPGRADE = 0,
    DISABLED_SWITCHOVER_REASON_BUSY_SPACE = 1,
    DISABLED_SWITCHOVER_REASON_SYNC_SPACE = 2,
    DISABLED_SWITCHOVER_REASON_EMPTY_PASSIVE = 3,
    DISABLED_SWITCHOVER_REASON_OFFLINE_PASSIVE = 4,
    DISABLED_SWITCHOVER_REASON_FAILED_SERVICE_PASSIVE = 5,
    DISABLED_SWITCHOVER_REASON_FAILED_NETWORK_PASSIVE = 6,
    DISABLED_SWITCHOVER_REASON_CRASHED_SPACE_PASSIVE = 7,
    DISABLED_SWITCHOVER_REASON_MISSING_QUORUM_PASSIVE = 8,
    DISABLED_SWITCHOVER_REASON_HEARTBEAT_LINK_DOWN = 9,
    DISABLED_SWITCHOVER_REASON_BUSY_SYSTEM = 10,
    DISABLED_SWITCHOVER_REASON_STOPPED_REPLICATION = 11,
    DISABLED_SWITCHOVER_REASON_SYSTEM_SYNC_FAILED = 12,
    DISABLED_SWITCHOVER_REASON_SYSTEM_SYNC_FAILED_LOCAL_BACKUP = 13,
    DISABLED_SWITCHOVER_REASON_MEMSIZE_NOT_IDENTICAL = 14,
    DISABLED_SWITCHOVER_REASON_REMOTE_EXPANDABLE_BY_ADD_DISK = 15,
    DISABLED_SWITCHOVER_REASON_VERSION_MISMATCH = 16,
    DISABLED_SWITCHOVER_REASON_PKG_VERSION_MISMATCH = 17,
    DISABLED_SWITCHOVER_REASON_UNKNOWN = 18,
};

// The text of a reason ("upgrade", "busy_space", ...); empty for a value outside the enumeration.
QUELHA_EXPORT std::string HASwitchoverReasonToStr(DISABLED_SWITCHOVER_REASON reason);

// The text keys (section "mail") of the subject and the content of the unavailable event: both
// "unswitchable_reason_<reason>" for the reasons that have one text, otherwise
// "unswitchable_subject_<reason>" and "unswitchable_content_<reason>". Both stay as they were for
// a value outside the enumeration.
QUELHA_EXPORT void HAGetUnswitchableTextKeys(DISABLED_SWITCHOVER_REASON reason,
                                             std::string& subjectKey, std::string& contentKey);

// Appends the texts that follow the reason's key to the parameter list: the peer's host name,
// then what the reason names (the cluster or the local host name, the passive's failed services or
// interfaces from the overview). False when a failed service or interface has no known name (the
// list is filled all the same).
QUELHA_EXPORT bool HAGetUnswitchableNotifyParams(
    DISABLED_SWITCHOVER_REASON reason, const Json::Value& overview,
    std::vector<QUEL::HA::Lib::LogEvent::NestedString>& params);

// Reads the cached overview into the caller's value and records its switchover button state as
// "enable_switchover". True when switchover is available. False when the overview cannot be had
// (loading left as it was), is still being built or has no description (loading set), or the
// state cannot be recorded.
QUELHA_EXPORT bool HALoadSwitchoverEnableStatus(bool& loading, Json::Value& overview);

// Whether the overview shows the member that is not the login node online, not offline and not
// rebooting on the web interface's request.
QUELHA_EXPORT bool isRemoteNodeOnline(const Json::Value& overview);

// The first reason other than "unknown" that the overview's descriptions carry; none (after a
// WARN line) when no description carries one.
QUELHA_EXPORT std::optional<DISABLED_SWITCHOVER_REASON> HAGetSwitchoverReasonFromDesc(
    const Json::Value& overview);

// Records "status_triggered_by_user" = "yes". False (after an ERROR line) when it cannot be
// written.
QUELHA_EXPORT bool HASetStatusTriggeredByUser();

// Reports a change of availability: disabled 0 as event 5 (skipped once after a user-caused
// outage of the peer), 1 as event 4 with the reason of the overview (none without a reason). 0, or
// -1 when the event report failed.
QUELHA_EXPORT int HAHandleSwitchoverStatusChange(int disabled, const Json::Value& overview);

namespace QUEL {
namespace HA {
namespace Lib {

// The reason text of the last transition to unavailable ("disable_switchover_reason" of
// "/tmp/ha/.ha.status.record"); empty when none is recorded.
QUELHA_EXPORT std::string getDisableSwitchOverReason();

// Compares the overview's switchover availability with the recorded one and reports a change
// (events 4 and 5). The first call since boot reports the present state from a child process,
// after waiting for the peer to show online. 0, also when another check runs or nothing changed;
// -1 when the record cannot be created, the child cannot be started or the report failed.
QUELHA_EXPORT int checkEnableSwitchOver();

// Sends the unavailable event again for an offline passive (reason "offline_passive" while the
// peer is not online). True unless that event failed.
QUELHA_EXPORT bool checkAndResendSwtichoverUnableNotifiaction(DISABLED_SWITCHOVER_REASON reason);

}  // namespace Lib
}  // namespace HA
}  // namespace QUEL
