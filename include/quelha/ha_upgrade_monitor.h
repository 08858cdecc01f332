// Watching the passive's upgrade from the active (unit "ha_upgrade"): letting the passive
// upgrade, waiting for its restart, following its reports and finishing the pair's upgrade.
#pragma once

#include <quelha/export.h>

// Reports the failed (event 0x206) or timed-out (event 0x210) upgrade of the host. True when the
// report succeeded.
QUELHA_EXPORT bool QUELHAUpgNotifyUserFail(const char* hostname, bool timedOut);

// Follows the passive's reports in "/var/lib/ha/ha_remote_upgrade" until it is done, has failed or
// 3300 s have passed; on success waits for equal versions and connected spaces and, with notify,
// reports the passive and the cluster upgraded; on failure reports it and removes the passive from
// the pair. True when the passive upgraded.
QUELHA_EXPORT bool HAUpgHandleRemoteResult(bool notify, bool isPackage);

// Lets the passive upgrade, waits for it to go down, then follows it (HAUpgHandleRemoteResult with
// notify). True when the passive upgraded.
QUELHA_EXPORT bool HAUpgMonitorPassiveUpgrade(bool isPackage);

// Resumes the watch after this node restarted, without events. 0 when the passive upgraded, -1
// otherwise.
QUELHA_EXPORT int QUELHAUpgMonitorPassive();

// After the active applied a small update: publishes the new version, lets the passive apply its
// own and follows it. 0 or -1.
QUELHA_EXPORT int QUELHAUpgActiveEndWithoutReboot();
