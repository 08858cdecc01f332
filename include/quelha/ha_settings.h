// System settings of a node in cluster mode (unit "ha"): a member of the pair does not fall
// asleep, power itself off on a schedule, stay off after a power cut or serve time to the network
// on its own; and the small services of the same unit (the iSCSI VAAI journal location, the
// file-system-check skip hook, the forwarders to the repair of a space and of its SSD cache).
#pragma once

#include <stddef.h>

#include <quelha/export.h>
#include <quelha/ha_dc_status.h>

// Applies the cluster-mode settings when the node joins the pair: mode 1 (the active side, which
// also leaves a Windows domain while the node is not yet in a pair) or 2 (the passive side of
// binding, which never does). 1 applied; 0 for another mode (ERROR "Invalid argument") or a step
// that failed.
QUELHA_EXPORT int HASetServices(int mode);

// The NTP server paused, power recovery on, Wake on LAN where the model supports it, hibernation
// and scheduled power-on/off off, "support_net_topology" "no". 1 all applied; 0 a step failed.
QUELHA_EXPORT int HASetSomeServices(void);

// Switches off every disk timer that is on (hibernation, and with it deep sleep of the internal
// disks and the expansion units; USB standby). 1 every timer that was on is off; 0 a timer was not
// read or not switched off.
QUELHA_EXPORT int HADisableHibernation(void);

// Clears the power-on schedule and the hardware power-on timer, the power-off schedule and every
// crontab line that runs the scheduled power-off, then has the crontab reloaded. 1 done; 0 a step
// failed.
QUELHA_EXPORT int HADisablePowerSchedule(void);

// Switches Wake on LAN of every built-in LAN port ("eth0" ...) on (non-zero) or off. 1 the ports
// were visited (a port that refused is logged); 0 when the number of ports is not available.
QUELHA_EXPORT int HAApplyWakeOnLan(int enable);

// Moves the iSCSI VAAI journal back to its default location. 1; 0 on failure.
QUELHA_EXPORT int HASetVaaiDefault(void);

// The file-system-check skip hook: always 1.
QUELHA_EXPORT int HAFSSkip(void);

// Repairs the passive's copy of the space of the reference path. 1 repaired; 0 otherwise.
QUELHA_EXPORT int HARepairSpace(const char* spacePath);

// The space DC status record of the last repair. 1 read; 0 for a null record or a failed read.
QUELHA_EXPORT int HAGetRepairResult(HA_SPACE_DC_STATUS_STRUCT* status);

// Repairs the SSD cache of the space on the passive: 1 repaired (also by creating the space and
// its cache anew); 0 not, with the missing SSDs in the buffer when the passive lacks some.
QUELHA_EXPORT int HARepairFlashcache(const char* spacePath, char* missingDisks, size_t size);
