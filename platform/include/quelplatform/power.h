// Power, timers and system settings of the platform (stand-in): disk standby timers, the NTP
// service, power recovery, scheduled power-on and power-off, the crontab reload, Wake on LAN of
// the built-in ports, the iSCSI VAAI journal location and the system-log entries of these
// settings. Every call reads ".platform/power_settings.json" of the node root again; every change
// is written back whole and journalled as one JSON line of ".platform/power_settings.log". The
// layout is documented in platform/src/power/README.md.
//
// A missing file is a node whose timers are all off, whose ports have Wake on LAN off and whose
// schedules are empty. A file that is not strict JSON, not an object or holds a member of the
// wrong type makes every call fail with the platform error QLIBC_ERR_FILE. A call named in the
// state's "fail" list fails with QLIBC_ERR_EXEC and changes nothing (the stand-in's way of
// showing a hardware or service that refuses).
#pragma once

#include <quelplatform/export.h>

#ifdef __cplusplus
extern "C" {
#endif

// ---- Disk standby timers ---------------------------------------------------------------------
// Timer types of QUELDiskGetStandbyTimer and QUELDiskSetSleepTimer.
#define QUEL_DISK_TIMER_HIBERNATION 1          // disk hibernation
#define QUEL_DISK_TIMER_DEEP_SLEEP_INTERNAL 2  // deep sleep of the internal disks
#define QUEL_DISK_TIMER_DEEP_SLEEP_EUNIT 3     // deep sleep of the expansion units

// The timer of the type (1, 2 or 3) in minutes, 0 when off ("standby_timers"."<type>"). 0 with
// *value set; -1 for a null pointer or another type (QLIBC_ERR_INVALID), a malformed state.
QUELPLATFORM_EXPORT int QUELDiskGetStandbyTimer(int* value, int type);
// The standby timer of USB disks ("usb_standby_timer"). 0 with *value set; -1 as above.
QUELPLATFORM_EXPORT int QUELDiskGetUSBStandbyTimer(int* value);
// Sets the disk hibernation timer (type 1). 0; -1 for a negative value, a malformed state, a
// refused call or a state that cannot be written.
QUELPLATFORM_EXPORT int QUELDiskSetStandbyTimer(int value);
// Sets the deep-sleep timer of the type (2 or 3). 0; -1 as above, and for another type.
QUELPLATFORM_EXPORT int QUELDiskSetSleepTimer(int value, int type);
// Sets the USB standby timer. 0; -1 as QUELDiskSetStandbyTimer.
QUELPLATFORM_EXPORT int QUELDiskSetUSBStandbyTimer(int value);

// ---- Services ----------------------------------------------------------------------------------
// Sets the run key of a platform service ("runkeys"."<service>"; 3 pauses it). 0; -1 for a null
// or empty name or a negative key (QLIBC_ERR_INVALID), a malformed state, a refused call.
QUELPLATFORM_EXPORT int QLIBServicecfgRunKeySet(const char* service, int runKey);

// The NTP configuration record: the time server, then the flag the cluster sets, the 32-bit word
// that follows the first 144 bytes of the record.
typedef struct _tag_QUEL_NTP_CONF_ {
    char szServer[128];           // "ntp"."server"
    unsigned int interval;        // "ntp"."interval" (hours between synchronisations)
    unsigned int reserved[3];     // zero
    unsigned int blServeNetwork;  // "ntp"."serve_network": this node serves time to others
} QUEL_NTP_CONF;

// Reads the NTP configuration. 0 with *conf filled; -1 for a null pointer, a malformed state or
// a refused call.
QUELPLATFORM_EXPORT int QUELNtpGet(QUEL_NTP_CONF* conf);
// Writes it back. 0; -1 for a null pointer, a server without its terminator, a malformed state,
// a refused call or a state that cannot be written.
QUELPLATFORM_EXPORT int QUELNtpSet(const QUEL_NTP_CONF* conf);

// ---- Power recovery ----------------------------------------------------------------------------
// A command to the hardware controller: recorded in "hw_control" as [command, a, b, c] (last
// call) and journalled. 0; -1 for a refused call or a state that cannot be written.
QUELPLATFORM_EXPORT int QUELHWExternalControl(int command, int a, int b, int c);
// Sets the power recovery of the platform ("rc_power"): 1 on, 0 off. 0; -1 for another value,
// a refused call or a state that cannot be written.
QUELPLATFORM_EXPORT int QUELSetRCPowerConfig(int enable);

// ---- Scheduled power-on and power-off -------------------------------------------------------
// Schedule types: 0 power-on, 1 power-off.
#define QUEL_AUTO_POWER_ON 0
#define QUEL_AUTO_POWER_OFF 1

// One schedule: up to 32 entries of a weekday mask, hour and minute.
typedef struct _tag_QUEL_AUTO_POWER_CONF_ {
    int count;  // the entries in use (0 clears the schedule)
    struct {
        int weekdays;  // bit 0 Sunday ... bit 6 Saturday
        int hour;
        int minute;
    } entries[32];
} QUEL_AUTO_POWER_CONF;

// Stores the schedule of the type ("schedules"."on" / "off"), replaced by the record's entries
// (flags must be 0). 0; -1 for another type, a null record, a count outside 0..32 or flags other
// than 0 (QLIBC_ERR_INVALID), a malformed state, a refused call, an unwritable state.
QUELPLATFORM_EXPORT int QUELAutoPowerConfSet(int type, int flags, const QUEL_AUTO_POWER_CONF* conf);
// Sets the hardware power-on timer from the record's first entry, or clears it for a record
// without entries ("rtc_poweron": null when cleared). 0; -1 as QUELAutoPowerConfSet.
QUELPLATFORM_EXPORT int QUELAutoPoweronSet(const QUEL_AUTO_POWER_CONF* conf);
// Has the platform reload "/etc/crontab" after the lines that run the program changed: counted
// in "crontab_reloads" and journalled with its arguments. 0; -1 for a null or empty program
// (QLIBC_ERR_INVALID), a missing "/etc/crontab" (QLIBC_ERR_FILE), a refused call.
QUELPLATFORM_EXPORT int QUELUpdateCrontab(const char* program, int a, int b);

// ---- Wake on LAN
// --------------------------------------------------------------------------------- 1 when Wake on
// LAN is on for the port ("wol"."<port>"), 0 when off or not recorded; -1 for a null or empty name,
// a malformed state.
QUELPLATFORM_EXPORT int QUELNetWOLIsEnabled(const char* port);
// Switches Wake on LAN of the port on (non-zero) or off. 0; -1 for a null or empty name, a port
// that is not one of the built-in ports "eth0" .. "eth<n-1>" (n of QUELNetInternalLanNumGet), a
// malformed state, a refused call, an unwritable state.
QUELPLATFORM_EXPORT int QUELNetWOLEnable(const char* port, int enable);

// ---- iSCSI
// --------------------------------------------------------------------------------------- Moves the
// journal of the iSCSI VAAI commands: 0 back to its default location ("vaai_journal" becomes
// "default"), n >= 1 onto volume n ("vaai_journal" becomes "volume_<n>"). 0; -1 for a negative
// location, a malformed state, a refused call.
QUELPLATFORM_EXPORT int QUELiSCSIEpJournalRootPathChange(int location);

// ---- System log ------------------------------------------------------------------------------
// Writes an entry of the platform's system log: appended to ".platform/system_log.log" as one
// JSON line {"level": a, "category": b, "id": id, "texts": [t1, t2, t3, t4]} (a null text is
// empty). 0; -1 when it cannot be written (QLIBC_ERR_FILE).
QUELPLATFORM_EXPORT int QUELLogSet1(int level, int category, unsigned int id, const char* t1,
                                    const char* t2, const char* t3, const char* t4);

#ifdef __cplusplus
}
#endif
