// System settings of a node in cluster mode, and the small services beside them.
#define HA_LOG_UNIT "ha"
#include "internal/halog.h"

#include <cerrno>
#include <cstring>

#include <quelha/ha_dc_status.h>
#include <quelha/ha_flashcache_msg.h>
#include <quelha/ha_flashcache_remote.h>
#include <quelha/ha_flashcache_repair.h>
#include <quelha/ha_log_template.h>
#include <quelha/ha_settings.h>
#include <quelha/ha_space_op.h>
#include <quelha/util_facts.h>
#include <quelha/util_sys.h>
#include <quelplatform/hacore.h>
#include <quelplatform/network.h>
#include <quelplatform/power.h>
#include <quelplatform/qlibc.h>
#include <quelplatform/services.h>

namespace {

const char* const kSystemConf = "/etc/quelinfo.conf";
// Read only for support_wol, while the power recovery keys come from the file under /etc.
const char* const kDefaultSystemConf = "/etc.defaults/quelinfo.conf";
const char* const kCrontab = "/etc/crontab";
const char* const kPowerOffProgram = "/usr/quel/sbin/quelpoweroff";
const char* const kNtpService = "ntpd-server";

constexpr unsigned int kEventHibernationDisabled = 0x402;
constexpr unsigned int kEventUsbHibernationDisabled = 0x403;
constexpr unsigned int kLogDeepSleepDisabled = 0x11802503;
constexpr unsigned int kLogPowerRecoveryOn = 0x12800001;
constexpr unsigned int kLogPowerOnCleared = 0x11100005;
constexpr unsigned int kLogPowerOffRemoved = 0x11100006;

// The crontab holds at most 1 MiB and every power-off line names the program, so no crontab can
// hold more lines than this; a platform that keeps answering "removed" past it is broken.
constexpr int kMaxCrontabLines = (1024 * 1024) / 28 + 1;

// The text fills the first of the four text arguments of the log call and the others stay empty.
int SystemLog(unsigned int id, const char* text = "") {
    return QUELLogSet1(1, 1, id, text, "", "", "");
}

// NTP: a node of the pair does not serve time to the network on its own.
bool PauseNtpServer() {
    if (QLIBServiceIsEnabled(kNtpService) == 1) {
        return true;
    }
    if (QLIBServicecfgRunKeySet(kNtpService, 3) < 0) {
        HA_LOG(ERROR, "Fail to set ntp server runkey to pause[0x%04X %s:%d]", QLIBCErrGet(),
               QLIBCErrorGetFile(), QLIBCErrorGetLine());
        return false;
    }
    QUEL_NTP_CONF conf;
    std::memset(&conf, 0, sizeof(conf));
    // The full record is read first so that the write below changes one flag and keeps the other
    // NTP settings.
    if (QUELNtpGet(&conf) < 0) {
        HA_LOG(ERROR, "Failed to get NTP configuration");
        return false;
    }
    static_assert(offsetof(QUEL_NTP_CONF, blServeNetwork) == 144,
                  "the flag follows the first 144 bytes of the record");
    conf.blServeNetwork = 1;
    if (QUELNtpSet(&conf) < 0) {
        HA_LOG(ERROR, "Failed to set NTP configuration");
        return false;
    }
    return true;
}

// Power recovery: the node comes back after a power cut unless the model blocks it.
bool EnablePowerRecovery() {
    // Four bytes are just enough for "yes" and its terminator.
    char rcPower[4] = {0};
    char acBlock[4] = {0};
    if (QLIBCFileGetKeyValue(kSystemConf, "enableRCPower", rcPower, sizeof(rcPower), 0) <= 0) {
        HA_LOG(ERROR, "Failed to get RCPower information");
        return false;
    }
    // A result of 0 is accepted here, unlike for enableRCPower. The buffer starts as zeros, and an
    // empty value does not compare as "yes", so it does not block.
    if (QLIBCFileGetKeyValue(kSystemConf, "ac_recover_block", acBlock, sizeof(acBlock), 0) < 0) {
        HA_LOG(ERROR, "Failed to get AC recover block information");
        return false;
    }
    // There is work to do only if recovery is off and not blocked. "no" with an empty block value
    // goes on to switch it on, while "yes", or "no" with a block of "yes", returns here with
    // success.
    if (std::strncmp(rcPower, "no", 2) != 0 || std::strncmp(acBlock, "yes", 3) == 0) {
        return true;
    }
    // Both calls below are tried even if the first fails. A failure leaves a syslog line and
    // suppresses the log entry, but the function still returns true, so HASetSomeServices carries
    // on.
    bool switchedOn = true;
    if (QUELHWExternalControl(0x5500, 0, 0, 0x65) < 0) {
        QLIBCSyslog(3, "%s:%d: QUELHWExternalControl failed %d", HA_LOG_UNIT, __LINE__,
                    QLIBCErrGet());
        switchedOn = false;
    }
    if (QUELSetRCPowerConfig(1) < 0) {
        QLIBCSyslog(3, "%s:%d: QUELSetRCPowerConfig failed %d", HA_LOG_UNIT, __LINE__,
                    QLIBCErrGet());
        switchedOn = false;
    }
    // The entry says that power recovery is on: written only when it is.
    if (switchedOn) {
        SystemLog(kLogPowerRecoveryOn);
    }
    return true;
}

bool SupportsWakeOnLan() {
    char value[8] = {0};
    return QLIBCFileGetKeyValue(kDefaultSystemConf, "support_wol", value, sizeof(value), 0) > 0 &&
           std::strcmp(value, "yes") == 0;
}

}  // namespace

// Both modes apply the common settings, and mode 1 can also leave the domain. Returns 1 on success
// and 0 on failure. Settings already applied are not undone when a later step fails.
int HASetServices(int mode) {
    if (mode != 1 && mode != 2) {
        HA_LOG(ERROR, "%s", strerror(EINVAL));
        return 0;
    }
    if (HASetSomeServices() == 0) {
        HA_LOG(ERROR, "Failed to set some services");
        return 0;
    }
    // leaveDomain stands last in the condition because it acts: it must run only in mode 1 and
    // with status 4.
    if (mode == 1 && HAStatusGet() == 4 && !QUEL::HA::Lib::Util::leaveDomain()) {
        HA_LOG(ERROR, "Failed to leave domain");
        return 0;
    }
    return 1;
}

// The steps run in a fixed order and the first failing one ends the sequence, with the earlier
// ones left in force.
int HASetSomeServices(void) {
    if (!PauseNtpServer()) {
        return 0;
    }
    if (!EnablePowerRecovery()) {
        return 0;
    }
    // The result is not looked at, so a port that refuses Wake on LAN does not stop the remaining
    // settings.
    if (SupportsWakeOnLan()) {
        HAApplyWakeOnLan(1);
    }
    if (HADisableHibernation() == 0) {
        HA_LOG(ERROR, "Failed to disable hibernation");
        return 0;
    }
    if (HADisablePowerSchedule() == 0) {
        HA_LOG(ERROR, "Failed to disable schedule power on and off");
        return 0;
    }
    if (QLIBCINFOSetKeyValue("support_net_topology", "no") < 0) {
        HA_LOG(ERROR, "Failed to set [%s=%s] [0x%04X %s:%d]", "support_net_topology", "no",
               QLIBCErrGet(), QLIBCErrorGetFile(), QLIBCErrorGetLine());
        return 0;
    }
    return 1;
}

int HADisableHibernation(void) {
    int hibernation = 0;
    int deepSleep = 0;
    int eunitSleep = 0;
    int usb = 0;
    // All four timers are read before one is changed, so a failed read leaves the node as it was.
    if (QUELDiskGetStandbyTimer(&hibernation, QUEL_DISK_TIMER_HIBERNATION) < 0 ||
        QUELDiskGetStandbyTimer(&deepSleep, QUEL_DISK_TIMER_DEEP_SLEEP_INTERNAL) < 0 ||
        QUELDiskGetStandbyTimer(&eunitSleep, QUEL_DISK_TIMER_DEEP_SLEEP_EUNIT) < 0 ||
        QUELDiskGetUSBStandbyTimer(&usb) < 0) {
        HA_LOG(ERROR, "Failed to get hibernation timer");
        return 0;
    }
    // From here on a failure is remembered but does not stop the other timers from being cleared.
    // With hibernation 20, both deep sleep timers 0 and usb 10, only the hibernation and USB
    // timers are written.
    int result = 1;
    if (hibernation > 0) {
        if (QUELDiskSetStandbyTimer(0) < 0) {
            HA_LOG(ERROR, "Failed to disable hdd hibernation");
            result = 0;
        } else {
            QUEL::HA::Lib::LogEvent::HandleEvent(kEventHibernationDisabled);
        }
        // Deep sleep follows hibernation: it is looked at only while hibernation was on.
        if (deepSleep > 0) {
            if (QUELDiskSetSleepTimer(0, QUEL_DISK_TIMER_DEEP_SLEEP_INTERNAL) < 0) {
                HA_LOG(ERROR, "Failed to disable hdd deep sleep");
                result = 0;
            } else {
                const boost::optional<std::string> model = QUEL::HA::Lib::Util::getModelName();
                // The model name is needed only for the log entry. Without it the entry is left
                // out, but deep sleep is off and the result stays 1.
                if (!model || model->empty()) {
                    HA_LOG(ERROR, "Failed to get model name");
                } else {
                    SystemLog(kLogDeepSleepDisabled, model->c_str());
                }
            }
        }
        if (eunitSleep > 0) {
            if (QUELDiskSetSleepTimer(0, QUEL_DISK_TIMER_DEEP_SLEEP_EUNIT) < 0) {
                HA_LOG(ERROR, "Failed to disable eunit deep sleep");
                result = 0;
            } else {
                SystemLog(kLogDeepSleepDisabled, "Expansion Unit");
            }
        }
    }
    // The USB timer is judged by itself, whether or not the internal disks had hibernation on.
    if (usb > 0) {
        if (QUELDiskSetUSBStandbyTimer(0) < 0) {
            HA_LOG(ERROR, "Failed to disable hdd hibernation");
            result = 0;
        } else {
            QUEL::HA::Lib::LogEvent::HandleEvent(kEventUsbHibernationDisabled);
        }
    }
    return result;
}

int HADisablePowerSchedule(void) {
    QUEL_AUTO_POWER_CONF record;
    std::memset(&record, 0, sizeof(record));
    // Becomes 1 only when both power-on steps succeed. A failure there does not keep the power-off
    // part from running, but the function then returns 0 at the end.
    int result = 0;
    // The schedule is kept in the configuration and in the real-time clock, and both are cleared
    // with the same zeroed record. The clock is touched only after the configuration has been
    // cleared.
    if (QUELAutoPowerConfSet(QUEL_AUTO_POWER_ON, 0, &record) < 0) {
        HA_LOG(ERROR, "Failed to clear schedule poweron conf");
    } else if (QUELAutoPoweronSet(&record) < 0) {
        HA_LOG(ERROR, "Failed to clear rtc schedule poweron");
    } else {
        SystemLog(kLogPowerOnCleared);
        result = 1;
    }
    if (QUELAutoPowerConfSet(QUEL_AUTO_POWER_OFF, 0, &record) < 0) {
        HA_LOG(ERROR, "Failed to clear schedule poweron conf");
        return 0;
    }
    // Every power-off line goes: a line left behind would still power the node off.
    int removed = 0;
    for (;;) {
        // With a null replacement each call takes matching lines out, and 0 means that none is
        // left. With one line removed per call, two lines take three calls.
        const int r = QLIBCFileSetLine(kCrontab, kPowerOffProgram, nullptr, 0);
        if (r == 0) {
            break;
        }
        // The 28 in the limit is the 27 characters of the program path plus a newline: 1048576 /
        // 28 is 37449, plus 1 is 37450. The loop gives up at the 37451st removal instead of
        // running forever.
        if (r < 0 || ++removed > kMaxCrontabLines) {
            HA_LOG(ERROR, "Failed to remove schedule poweroff lines in crontab");
            return 0;
        }
    }
    if (QUELUpdateCrontab(kPowerOffProgram, 0, 1) < 0) {
        HA_LOG(ERROR, "Failed to hub crontab");
        return 0;
    }
    SystemLog(kLogPowerOffRemoved);
    return result;
}

// Returns 0 only if the number of ports cannot be had. A port that cannot be set is logged and the
// others are still tried. Ports are taken to be named eth0 upwards without gaps.
int HAApplyWakeOnLan(int enable) {
    const int ports = QUELNetInternalLanNumGet();
    if (ports < 1) {
        HA_LOG(ERROR, "Failed to get internal lan number");
        return 0;
    }
    // Reduced to 0 or 1 so that it can be compared with the state of the port: an enable of 5
    // becomes 1. A port already in the wanted state is not written again.
    const int wanted = enable != 0 ? 1 : 0;
    for (int i = 0; i < ports; ++i) {
        char port[16];
        snprintf(port, sizeof(port), "eth%d", i);
        if (QUELNetWOLIsEnabled(port) == wanted) {
            continue;
        }
        if (QUELNetWOLEnable(port, wanted) < 0) {
            HA_LOG(ERROR, "Failed to set Wake on Lan %i", i);
        }
    }
    return 1;
}

int HASetVaaiDefault(void) {
    if (QUELiSCSIEpJournalRootPathChange(0) < 0) {
        HA_LOG(ERROR, "Failed to set vaai journal default");
        return 0;
    }
    return 1;
}

int HAFSSkip(void) {
    HA_LOG(DEBUG, "Skip fs check because of umounted by other people");
    return 1;
}

// Turns the platform's 0 for success into the 1 that the functions here use.
int HARepairSpace(const char* spacePath) {
    return QUELHASpaceRepairRemote(spacePath) == 0 ? 1 : 0;
}

int HAGetRepairResult(HA_SPACE_DC_STATUS_STRUCT* status) {
    if (status == nullptr) {
        return 0;
    }
    return QUELHASpaceDcGetStatusStruct(status) >= 0 ? 1 : 0;
}

// Returns 1 if the repair worked, directly or by recreating the space, and 0 otherwise. The buffer
// missingDisks is filled only when the repair answers -1, so the caller should set it to an empty
// string beforehand to tell that case from other failures.
int HARepairFlashcache(const char* spacePath, char* missingDisks, size_t size) {
    const int r = QUELHAFlashcacheRepair(spacePath);
    if (r == 0) {
        return 1;
    }
    // For this answer the space is recreated together with its cache, and success there counts as
    // a repair.
    if (r == -2) {
        if (HARecreateSpaceThenFcache(spacePath, false) < 0) {
            HA_LOG(ERROR, "Failed to recreate space");
            return 0;
        }
        HA_LOG(WARN, "Repaired by recreate space");
        return 1;
    }
    if (r == -1) {
        if (HAFlashcacheDcStatusGetMissingDisk(missingDisks, size) < 0) {
            HA_LOG(ERROR, "Failed to get repair result");
        }
        return 0;
    }
    return 0;
}
