// The small operations that binding and unbinding share (unit "ha"): the package's control
// script, the library's state folders, removal of the cluster stack's leftover state, the host
// name of the node and of the cluster, the cluster configuration files, and the package's part of
// the support-form log.
#pragma once

#include <quelha/export.h>

// The control script "/var/packages/Pairvault/target/etc/rc.ha" with "start" (followed by
// "setup" when the flag is non-zero), "stop", "stop-allservices" or "start-allservices": the
// script's exit status, -1 when it cannot be run.
QUELHA_EXPORT int HAStart(int setup);
QUELHA_EXPORT int HAStop();
QUELHA_EXPORT int HAStopAllServices();
QUELHA_EXPORT int HAStartAllServices();

// Creates "/tmp/ha/", "/var/run/ha/", "/var/lib/ha/" and "/var/lib/ha/sync/" with their parents
// (mode 0755); failures are ignored. 1.
QUELHA_EXPORT int HAMkdirEssentialFolder();

// Remove the files of the cluster manager's state and of the node's run state (folders among
// them stay). 1 when every matching file is gone; 0, with an ERROR line for each file that could
// not be removed, otherwise.
QUELHA_EXPORT int HACleanCrmState();
QUELHA_EXPORT int HACleanLocalState();

// 1 when the Corosync key, the Corosync configuration and "ha.conf" of the package all exist,
// 0 otherwise.
QUELHA_EXPORT int HACheckConfFile();

// Give the node its own host name (the platform's local host name), or the cluster's (HA
// configuration item 17), through HASetHostnameChecked: -1 when the name cannot be read,
// otherwise HASetHostnameChecked's result.
QUELHA_EXPORT int HASetHostnameOriginal();
QUELHA_EXPORT int HASetHostnameHA();
// Sets the host name and checks it up to 3 times, 3 s apart, setting it again after a failed
// check. 0 when a check found the name; -1, with an ERROR line, when the third check did not.
QUELHA_EXPORT int HASetHostnameChecked(const char* name);
// Keeps the node's own host name in "/var/lib/ha/ha.hostname.original" (written whole, without a
// line end), unless the node carries the cluster's name already. 0 written or skipped, -1
// failure.
QUELHA_EXPORT int HACrmSaveHostname();

// Turns the package's part of the support-form log on or off (the web API
// "QUEL.Core.SupportForm.Service" "set_log_gen" of this node). True when it answered "success"
// true.
QUELHA_EXPORT bool HASetSupportFormLog(bool enable);
