// The rolling upgrade's steps (unit "ha_upgrade"): the dispatcher the package's upgrade programs
// call, the active's start and end steps, the pre-checks, the after-boot handling, the passive's
// install and the failure handling.
#pragma once

#include <quelha/export.h>

// Runs the step: 0 QUELHAUpgActiveStart(0) and 1 QUELHAUpgActiveStartWithoutReboot with their
// results negated, 2 QUELHAUpgActiveEnd, 3 QUELHAUpgActiveEndWithoutReboot, 4 the space check, 5
// the health check, 6 HAUpgFail(1), 7 HAUpgFail(0), 8 QUELHAUpgInitSmallupdate, 9 the state
// check. -1 for any other step.
QUELHA_EXPORT int QUELHAUpgradeHandle(int step);

// On the active before its own update: holds the passive in standby with its update file and
// "PRESTART". 0 success, 1 failure, another value the passive's refusal of the update file.
QUELHA_EXPORT int QUELHAUpgActiveStart(int isPackage);
// On the active before a small update: hands the patch to the passive. 0, 1 or the refusal code.
QUELHA_EXPORT int QUELHAUpgActiveStartWithoutReboot();
// Nothing left to do after the active's own update. Always 0.
QUELHA_EXPORT int QUELHAUpgActiveEnd();
// The pre-checks: every space sound (0 or -1).
QUELHA_EXPORT int QUELHAUpgCheckSpace();
// The pre-checks: the cluster health gate for an upgrade (0 or -1).
QUELHA_EXPORT int QUELHAUpgCheckHealthy();
// The failure handling with a reset of the pair (HAUpgFail(1)). Always 0.
QUELHA_EXPORT int QUELHAUpgFailAndReset();
// The failure handling that unbinds the pair (HAUpgFail(0)). Always 0.
QUELHA_EXPORT int QUELHAUpgFail();
// Moves the small update into place and packs it for the passive. 0 or -1.
QUELHA_EXPORT int QUELHAUpgInitSmallupdate();
// On a node restarted during an upgrade: the passive reports back, the active waits for its
// services and lets the passive upgrade. 0 or -1.
QUELHA_EXPORT int QUELHAUpgHandleAfterBoot();
// On the passive: installs the package or the patch the active sent (only when its digest is the
// one the active sent). 0 or -1 (the failure handling has run).
QUELHA_EXPORT int QUELHAUpgPassiveStart(int isPackage);
// The failure handling on either node: cleans the upgrade state, tells the other node and either
// resets the pair (resettable) or unbinds it. Always 0.
QUELHA_EXPORT int HAUpgFail(int resettable);
// Rewrites the default cluster-manager configuration under the upgrade lock. Always 0.
QUELHA_EXPORT int QUELHAUpgCrmConf();
