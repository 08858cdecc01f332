// Services, iSCSI and power of the platform (stand-in). Each function reads its state file under
// ".platform/" of the node root on every call; the layout is documented in
// platform/src/services/README.md.
//
// - ".platform/services.json": {"samba": {"enabled": true, "running": true}, ...}
// - ".platform/iscsi.json": {"enabled": true, "targets": [{"name": "...", "alive": true,
//   "luns": ["..."]}]}
// - ".platform/power.json": {"safe_shutdown": false, "space_busy": false}
// - ".platform/power.log": one JSON line per power-off or reboot request (written, never acted on)
//
// A missing file is a node where nothing is enabled, no target exists and no shutdown runs. A
// file that is not strict JSON, not an object, larger than 1 MiB or holds a member of the wrong
// type makes the calls that read it fail with the platform error QLIBC_ERR_FILE.
#pragma once

#include <quelplatform/export.h>

#ifdef __cplusplus
extern "C" {
#endif

// 1 when the platform service is enabled, 0 when it is not (or has no entry), -1 for a null or
// empty name (QLIBC_ERR_INVALID) or a malformed state.
QUELPLATFORM_EXPORT int QLIBServiceIsEnabled(const char* service);

// Stops the platform service (flags: the platform's stop options, recorded as given): its entry
// in ".platform/services.json" gets "running": false, and the request is appended to
// ".platform/services.log" ({"call":"stop","service":"...","flags":0}). 0 (also for a service
// without an entry, which does not run); -1 for a null or empty name (QLIBC_ERR_INVALID) or a
// malformed or unwritable state (QLIBC_ERR_FILE).
QUELPLATFORM_EXPORT int QLIBServiceStop(const char* service, int flags);

// Whether the iSCSI service is in use: enabled, with at least one target that has a LUN mapped.
// 0 with *inUse set to 1 or 0; -1 for a null pointer or a malformed state (*inUse then 0 when
// given).
QUELPLATFORM_EXPORT int QUELiSCSIServiceIsInUse(int* inUse);

// The number of iSCSI targets alive (0 while the service is disabled); -1 for a malformed state.
QUELPLATFORM_EXPORT int QUELiSCSITargetAliveCountGet(void);

// 1 while the system is shutting down safely (a power-off the platform started, e.g. on a UPS
// alarm), 0 otherwise; -1 for a malformed state.
QUELPLATFORM_EXPORT int QUELPowerOffSystemIsSafeShutdown(void);

// 1 while a space is busy for the power-off path (the platform's own judgement, "space_busy" of
// ".platform/power.json"), 0 otherwise; -1 for a malformed state.
QUELPLATFORM_EXPORT int QUELPowerOffSystemCheckSpaceBusy(void);

// Asks the platform to power the system off (reboot 0) or to reboot it (reboot non-zero), with the
// platform's flags. The stand-in never does either: it records the request as one line of
// ".platform/power.log" ({"reboot": 1, "flags": 0}). 0 when recorded, -1 when it cannot be.
// When ".platform/power.json" has "reboot_ends_processes" true, a recorded reboot ends the
// calling process and every process below it with SIGKILL, as the reboot of the node would, and
// the call does not return; otherwise it returns and the caller's wait for the reboot runs out.
QUELPLATFORM_EXPORT int QUELPowerOffSystemInit(int reboot, int flags);

// Pauses the platform service's handling for the reason (the hardware event daemon "kelmd" with
// "volume_unmounted": no volume events while the volumes go away). The stand-in appends the
// request to ".platform/services.log" ({"call":"pause","service":"kelmd","reason":"..."}). 0; -1
// for a null or empty service or reason (QLIBC_ERR_INVALID) or when it cannot be recorded
// (QLIBC_ERR_FILE).
QUELPLATFORM_EXPORT int QLIBServicePauseByReason(const char* service, const char* reason);

// The package-service switch of the platform: off (0) keeps the packages' services from being
// started, on (1) allows them again. Kept as "third_party" of ".platform/services.json" and
// appended to ".platform/services.log" ({"call":"third_party_all","on":0}). 0; -1 for another
// value (QLIBC_ERR_INVALID) or a malformed or unwritable state (QLIBC_ERR_FILE).
QUELPLATFORM_EXPORT int QUELServiceThirdPartyAll(int on);

// Resumes the services paused for the reason: appended to ".platform/services.log"
// ({"call":"resume_all","reason":"..."}). 0; -1 for a null or empty reason or when it cannot be
// recorded.
QUELPLATFORM_EXPORT int QUELServiceResumeAllByReason(const char* reason);

// Restarts the platform service: its entry gets "running": true (an entry is made when it has
// none) and the request is appended to ".platform/services.log"
// ({"call":"restart","service":"..."}). 0; -1 for a null or empty name or a malformed or
// unwritable state.
QUELPLATFORM_EXPORT int QLIBServiceRestart(const char* service);

#ifdef __cplusplus
}
#endif
