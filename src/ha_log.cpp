// Event reporting: the event log entry of each cluster event, the skip rules of the switchover
// availability events, and the notifications bound to events (desktop notifications through the
// notify tool, system notifications through the platform's notification service).
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <quelplatform/eventlog.h>
#include <quelplatform/hacore.h>
#include <quelplatform/notify.h>
#include <quelplatform/qlibc.h>
#include <quelplatform/quelenv.h>

#include "quelha/ha_check_enable_switchover.h"
#include "quelha/ha_log.h"
#include "quelha/ha_log_def.h"
#include "quelha/ha_log_template.h"
#include "quelha/ha_notify_template.h"
#include "quelha/ha_user_action_impact.h"
#include "quelha/util_node.h"
#include "quelha/util_text.h"

#define HA_LOG_UNIT "ha_log"
#include "internal/halog.h"
#include "internal/text_helpers.h"

namespace QUEL {
namespace HA {
namespace Lib {
namespace LogEvent {

// The rows are not in numeric order (0x1d stands before 0x1b, 0x210 before 0x207), so a lookup
// must scan them and cannot bisect. The array length is fixed by HAEventIdTableSize: one row too
// many fails to compile, one too few leaves a zeroed row at the end, so the constant has to change
// together with the list.
const HAEventIdEntry HAEventIdTable[HAEventIdTableSize] = {
    {0x1, "binding failed while the HA status read at its start was 4", 1},
    {0x2, "the cluster was created", 3},
    {0x3, "manual switchover started", 2},
    {0x4, "switchover became unavailable", 3},
    {0x5, "switchover is available again", 1},
    {0x9, "local unbinding because the cluster was deactivated", 1},
    {0xb, "binding failed (any other HA status)", 2},
    {0xc, "the passive node was added", 2},
    {0x13, "local unbinding for another reason", 3},
    {0x16, "cluster upgrade started (operating-system upgrade)", 1},
    {0x1d, "cluster upgrade started (package upgrade)", 1},
    {0x1b, "the cluster host name was changed", 1},
    {0x1f, "cluster upgrade done (operating-system upgrade)", 2},
    {0x20, "cluster upgrade done (package upgrade)", 2},
    {0x104, "upgrade of the active node started (operating-system upgrade)", 1},
    {0x106, "upgrade of the active node started (package upgrade)", 1},
    {0x105, "the active node was upgraded (operating-system upgrade)", 1},
    {0x107, "the active node was upgraded (package upgrade)", 1},
    {0x108, "a failover reason was found but the health gate refused the switchover", 1},
    {0x206, "upgrade failed", 1},
    {0x210, "upgrade timed out", 1},
    {0x207, "disks of the passive node are missing", 2},
    {0x208, "an operation failed on the passive node", 2},
    {0x209, "upgrade of the passive node started (operating-system upgrade)", 1},
    {0x20b, "upgrade of the passive node started (package upgrade)", 1},
    {0x20a, "the passive node was upgraded (operating-system upgrade)", 1},
    {0x20c, "the passive node was upgraded (package upgrade)", 1},
    {0x400, "the first synchronisation started", 2},
    {0x401, "the first synchronisation is done", 1},
    {0x402, "disk hibernation was disabled", 0},
    {0x403, "USB disk hibernation was disabled", 0},
};

// HASendNotification picks the channel from the last column: 1 sends the tag through
// HANotifyByTemplate, any other value sends "mail:" plus the tag through HANotifyXQM. An event
// without a row is logged but notifies nobody, as with 0x5, while its counterpart 0x4 has one.
// HAEventNotifyTableSize must match the rows, since a spare zeroed row would match event 0.
const HAEventNotifyEntry HAEventNotifyTable[HAEventNotifyTableSize] = {
    {0x4, "HA_UnableSwitchover", 1},
    {0x6, "HA_FailOver", 1},
    {0x14, "HA_SplitBrain", 1},
    {0x401, "HA_FirstSyncDone", 1},
    {0x408, "HA_I2CFail", 1},
    {0x20f, "HA_PassiveDiskLostMinor", 1},
    {0x206, "HA_UpgradeFailed", 1},
    {0x210, "HA_UpgradeTimeout", 1},
    {0x2, "msg_create_ha_cluster_succeeded", 0},
    {0xc, "msg_add_passive_succeeded", 0},
    {0x400, "msg_first_sync", 0},
    {0x1f, "msg_xqm_upgrade_done", 0},
    {0x20, "msg_pkg_upgrade_done", 0},
    {0x409, "msg_skip_monitor_net_not_connected", 0},
};

namespace {

const char kPackage[] = "Pairvault";

// These two events are the ones the skip rules below may hold back; every other event passes both
// rules without the reason being read.
constexpr Event kEventSwitchoverUnavailable = 0x4;
constexpr Event kEventSwitchoverRecovered = 0x5;

const char kNotifyTool[] = "/usr/quel/bin/quelxqmnotify";
const char kNotifyClassName[] = "QUEL.KWS.HA.Instance";
const char kNotifyTitle[] = "app:app_name";
const char kNotifyGroup[] = "@administrators";

const char kKeyHostname[] = "%HA_HOSTNAME%";
const char kKeyDesktopTitle[] = "DESKTOP_NOTIFY_TITLE";
const char kKeyDesktopClassName[] = "DESKTOP_NOTIFY_CLASSNAME";

// The trailing slash matters: the language is appended directly, so "enu" gives
// /var/cache/texts/enu.
const char kMailCacheDir[] = "/var/cache/texts/";
const char kPackageTexts[] = "/var/packages/Pairvault/target/ui/texts";
const char kNotificationDir[] = "/usr/local/share/notification/";
// The link lies inside kNotificationDir, which is how the package's texts come under the folder
// handed to the aggregate tool.
const char kNotificationLink[] = "/usr/local/share/notification/Pairvault";
const char kQuelInfo[] = "/etc.defaults/quelinfo.conf";
const char kSupplangKey[] = "supplang";
const char kMkdir[] = "/bin/mkdir";
const char kLn[] = "/bin/ln";
const char kNotificationAggregate[] = "/usr/quel/bin/notification_aggregate";
const char kNotificationUtils[] = "/usr/quel/bin/notification_utils";

// Shared by three uses: the buffer for the "supplang" value, the buffer for one template key, and
// the size asked for when the parameter hash is allocated.
constexpr size_t kBufferSize = 1024;

// The log formats use %04lx, which needs exactly an unsigned long in a variadic call; event 0x4 is
// then printed as 0004.
unsigned long EventNumber(Event event) {
    return static_cast<unsigned long>(event);
}

// What the mails file of the mail language says about a tag.
enum class MailCache { Known, Unknown, Unreadable };

// Looks for a line that is exactly "[tag]" (a line end other than the line feed is part of the
// line). A missing file is Unknown; a file that cannot be opened or read as a file, Unreadable.
MailCache CheckMailCache(const std::string& path, const std::string& tag) {
    // A missing file must stay apart from an unreadable one: HANotifyByTemplate rebuilds the cache
    // for Unknown but not for Unreadable.
    if (QLIBCFileExist(path.c_str()) != 1) {
        return MailCache::Unknown;
    }
    int fd = quelenv::node::Open(path, O_RDONLY | O_CLOEXEC);
    struct stat st;
    // The check is made on the open descriptor, so it concerns the very file that will be read.
    // Opening a directory for reading can succeed, and S_ISREG is what turns it away. The
    // descriptor is closed here only if the open worked.
    if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        if (fd >= 0) {
            close(fd);
        }
        return MailCache::Unreadable;
    }
    // From a successful fdopen on, the stream owns the descriptor and fclose below closes both;
    // only when fdopen fails must the descriptor be closed directly.
    FILE* in = fdopen(fd, "r");
    if (in == nullptr) {
        close(fd);
        return MailCache::Unreadable;
    }
    const std::string wanted = "[" + tag + "]";
    MailCache result = MailCache::Unknown;
    char* line = nullptr;
    size_t capacity = 0;
    ssize_t length;
    // getline allocates and grows one buffer that is reused for each line, so it is freed once,
    // after the loop, also when the loop ends early on a match.
    while ((length = getline(&line, &capacity, in)) >= 0) {
        size_t n = static_cast<size_t>(length);
        // Only the line feed is cut off, and a last line without one is compared whole. For the
        // tag HA_FailOver, "[HA_FailOver]\n" matches, while "[HA_FailOver]\r\n" keeps its carriage
        // return and does not.
        if (n > 0 && line[n - 1] == '\n') {
            --n;
        }
        // The length is passed explicitly, so a zero byte inside the line counts as a character
        // and cannot cut the line down to a false match.
        if (wanted.compare(0, std::string::npos, line, n) == 0) {
            result = MailCache::Known;
            break;
        }
    }
    // getline returns -1 both at the end of the file and on a read error. Without this test a file
    // that broke off midway would pass for one lacking the tag and set off a rebuild.
    if (result != MailCache::Known && ferror(in)) {
        result = MailCache::Unreadable;
    }
    free(line);
    fclose(in);
    return result;
}

// A language of "supplang" names one folder below the cache folder.
bool IsLanguageFolderName(const std::string& language) {
    // Only ".." and names with a slash are refused. An empty piece, as in "enu,,cht", passes and
    // names the cache folder itself.
    return language != ".." && language.find('/') == std::string::npos;
}

// Rebuilds the mail text cache from the package's notification texts. Every failing step is
// logged and the next one still runs.
void RefreshMailCache() {
    struct stat st;
    // The link is made only when nothing stands at its path. Its parent folder comes first,
    // because ln cannot create the link in a folder that does not exist.
    if (!quelenv::node::Lstat(kNotificationLink, st)) {
        if (QLIBCExec(kMkdir, "-p", quelenv::RootPath(kNotificationDir).c_str(), nullptr) != 0) {
            HA_LOG(WARN, "Failed to do mkdir -p for [%s]", kNotificationDir);
        }
        if (QLIBCExec(kLn, "-sf", quelenv::RootPath(kPackageTexts).c_str(),
                      quelenv::RootPath(kNotificationLink).c_str(), nullptr) != 0) {
            HA_LOG(WARN, "Failed to create softlink, source = [%s], link = [%s]", kPackageTexts,
                   kNotificationLink);
        }
    }

    char supplang[kBufferSize] = {0};
    // A result of 0 is treated like a failure: no language folders are made, yet the tools below
    // are still started.
    if (QLIBCFileGetKeyValue(kQuelInfo, kSupplangKey, supplang, sizeof(supplang), 0) <= 0) {
        HA_LOG(WARN, "Failed to get value of supplang in quelinfo");
    } else {
        supplang[sizeof(supplang) - 1] = '\0';
        const std::string list(supplang);
        std::string::size_type start = 0;
        // Splits the list at its commas, with the last piece handled before the loop ends. For
        // "enu,cht" the first pass finds the comma at 3 and takes "enu", start becomes 4, and the
        // second pass finds no comma, takes "cht" and stops. Blanks are not trimmed.
        for (;;) {
            std::string::size_type comma = list.find(',', start);
            std::string language =
                list.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
            if (!IsLanguageFolderName(language)) {
                // Such a name would lead out of the cache folder.
                HA_LOG(WARN, "Skip bad language [%s] in supplang", language.c_str());
            } else {
                const std::string dir = kMailCacheDir + language;
                if (QLIBCExec(kMkdir, "-p", quelenv::RootPath(dir).c_str(), nullptr) != 0) {
                    HA_LOG(WARN, "Failed to do mkdir -p for [%s]", dir.c_str());
                }
            }
            if (comma == std::string::npos) {
                break;
            }
            start = comma + 1;
        }
    }

    // The tool is given the cache folder and the notification folder, so the link and the language
    // folders have to be prepared before this call.
    if (QLIBCExec(kNotificationAggregate, quelenv::RootPath(kMailCacheDir).c_str(),
                  quelenv::RootPath(kNotificationDir).c_str(), nullptr) != 0) {
        HA_LOG(WARN, "Failed to do notification aggregate");
    }
    if (QLIBCExec(kNotificationUtils, "--gen_category_file", "enu", nullptr) != 0) {
        HA_LOG(WARN, "Failed to gen notification category file");
    }
    if (QLIBCExec(kNotificationUtils, "--sync_setting", nullptr) != 0) {
        HA_LOG(WARN, "Failed to sync notification setting");
    }
}

// Fills the template parameters of a system notification; false when a key cannot be built.
bool FillNotifyParams(QLIBC_SZHASH* table, const std::vector<EventArg>& params,
                      const std::string& clusterHostname) {
    for (const EventArg& param : params) {
        // The doubled percent signs print as single ones: a parameter whose key name is NODE fills
        // the placeholder %NODE%. A key that cannot be formatted gives up the whole notification,
        // since HANotifyByTemplate sends nothing when this function returns false.
        char key[kBufferSize];
        if (HASnprintf(key, sizeof(key), "%%%s%%", param.key.name().c_str()) == -1) {
            HA_LOG(WARN, "Failed to do snprintf");
            return false;
        }
        QLIBCSzHashSetValue(table, key, param.getNotifyParamStr().c_str());
    }
    // This key already carries its percent signs, whereas the two desktop keys below are set
    // without any. A failure to set those two is only logged and does not stop the notification.
    QLIBCSzHashSetValue(table, kKeyHostname, clusterHostname.c_str());
    if (QLIBCSzHashSetValue(table, kKeyDesktopTitle, kNotifyTitle) != 0) {
        HA_LOG(WARN, "Failed to set hash with [%s]/[%s]", kKeyDesktopTitle, kNotifyTitle);
    }
    if (QLIBCSzHashSetValue(table, kKeyDesktopClassName, kNotifyClassName) != 0) {
        HA_LOG(WARN, "Failed to set hash with [%s]/[%s]", kKeyDesktopClassName, kNotifyClassName);
    }
    return true;
}

}  // namespace

// Builds the parameter text for the skip messages from the stored notify texts: a and b give " [a]
// [b] ", with a blank at both ends.
std::string HAEventParamsText(const std::vector<EventArg>& params) {
    if (params.empty()) {
        return "No parameter";
    }
    std::string text;
    for (const EventArg& param : params) {
        text += " [" + param.notifyText + "]";
    }
    return text + " ";
}

// True means the event is dropped altogether, because HandleEventArgs asks this before it writes
// the log entry. Any reason not listed here gives false, "busy_space" included, which
// HAEventSkipForBusySpace handles later with a milder effect.
bool HAEventSkipForDisabledReason(Event event) {
    if (event != kEventSwitchoverUnavailable && event != kEventSwitchoverRecovered) {
        return false;
    }
    const bool unavailable = event == kEventSwitchoverUnavailable;
    const std::string reason = getDisableSwitchOverReason();
    if (reason == "upgrade") {
        if (unavailable) {
            HA_LOG(WARN,
                   "Skip handle switchover unavailable event [%04lx]: disalbed reason is upgrade",
                   EventNumber(event));
        } else {
            HA_LOG(WARN,
                   "Skip handle switchover recovered event [%04lx]: disalbed reason is upgrade",
                   EventNumber(event));
        }
        return true;
    }
    if (reason == "sync_space") {
        if (unavailable) {
            HA_LOG(WARN,
                   "Skip handle switchover unavailable event [%04lx]: disabled reason is space "
                   "sync",
                   EventNumber(event));
        } else {
            HA_LOG(WARN,
                   "Skip handle switchover recovered event [%04lx]: disabled reason is space sync",
                   EventNumber(event));
        }
        return true;
    }
    if (reason == "empty_passive") {
        if (unavailable) {
            HA_LOG(WARN,
                   "Skip handle switchover unavailable event [%04lx]: disabled reason is empty "
                   "passive",
                   EventNumber(event));
        } else {
            HA_LOG(WARN,
                   "Skip handle switchover recovered event [%04lx]: disabled reason is empty "
                   "passive",
                   EventNumber(event));
        }
        return true;
    }
    if (reason == "offline_passive") {
        // An offline passive node silences the event only if a power-off by the user is recorded
        // for the remote host; otherwise the event is logged and notified as usual.
        if (!UserActionImpact::hasImpact(UserActionImpact::HOST_POWEROFF, HAGetRemoteHostname())) {
            return false;
        }
        if (unavailable) {
            HA_LOG(WARN,
                   "Skip handle switchover unavailable event [%04lx]: disabled reason is passive "
                   "offline caused by user",
                   EventNumber(event));
        } else {
            HA_LOG(WARN,
                   "Skip handle switchover recovered event [%04lx]: disabled reason is passive "
                   "offline caused by user",
                   EventNumber(event));
        }
        return true;
    }
    return false;
}

// True holds back only the notification: HandleEventArgs asks this after the log entry was
// attempted. The reason is read anew here, so it can differ from the one
// HAEventSkipForDisabledReason saw for the same event.
bool HAEventSkipForBusySpace(Event event) {
    if (event != kEventSwitchoverUnavailable && event != kEventSwitchoverRecovered) {
        return false;
    }
    if (getDisableSwitchOverReason() != "busy_space") {
        return false;
    }
    if (event == kEventSwitchoverUnavailable) {
        HA_LOG(WARN,
               "Skip handle switchover unavailable event [%04lx]: disabled reason is space busy",
               EventNumber(event));
    } else {
        HA_LOG(WARN,
               "Skip handle switchover recovered event [%04lx]: disabled reason is space busy",
               EventNumber(event));
    }
    return true;
}

// Takes an event through four steps whose order matters: the rule that drops it entirely, the log
// entry, the rule that drops only the notification, then the notification. A failed log entry does
// not keep the notification from being tried. An event dropped by the first rule returns 0, so
// callers cannot tell it from one that was reported.
int HandleEventArgs(Event event, const std::vector<EventArg>& params) {
    if (HAEventSkipForDisabledReason(event)) {
        HA_LOG(WARN, "Skip sending log / notification of event = [%04lx], params = [%s]",
               EventNumber(event), HAEventParamsText(params).c_str());
        return 0;
    }

    int result = 0;
    const std::string hostname = HAGetLocalHostname();
    int logged;
    if (params.empty()) {
        // The local host name is the first string of the entry in both forms; this variadic call
        // marks the end of its strings with a null pointer, the array call below passes a count
        // instead.
        logged = QLIBLogSetByVA(kPackage, event, hostname.c_str(), nullptr);
    } else {
        // The log texts are returned by value, so they are kept in this vector until the call is
        // done. Pointers are taken only after it is completely filled, as a later reallocation
        // could leave them dangling. With two parameters the array holds three strings, the host
        // name first.
        std::vector<std::string> texts;
        texts.reserve(params.size());
        for (const EventArg& param : params) {
            texts.push_back(param.getLogParamStr());
        }
        std::vector<const char*> strings;
        strings.reserve(texts.size() + 1);
        strings.push_back(hostname.c_str());
        for (const std::string& text : texts) {
            strings.push_back(text.c_str());
        }
        logged =
            QLIBLogSetByArray(kPackage, event, static_cast<int>(strings.size()), strings.data());
    }
    if (logged < 0) {
        HA_LOG(ERROR, "Failed to log for event [%04lx].", EventNumber(event));
        result = -1;
    }

    if (HAEventSkipForBusySpace(event)) {
        HA_LOG(WARN, "Skip sending notification of event = [%04lx], params = [%s]",
               EventNumber(event), HAEventParamsText(params).c_str());
        return 0;
    }
    if (HASendNotification<EventArg>(event, params) < 0) {
        HA_LOG(ERROR, "Failed to sent notification for event [%04lx].", EventNumber(event));
        result = -1;
    }
    return result;
}

// Looks the event up and chooses its channel. Event 0x206 has sysNotify 1 and goes out by its
// template; 0x1f has 0 and becomes the desktop message "mail:msg_xqm_upgrade_done".
template <>
int HASendNotification<EventArg>(Event event, const std::vector<EventArg>& params) {
    const HAEventNotifyEntry* row = nullptr;
    // The first matching row wins, so a second row for the same event would never be reached.
    for (const HAEventNotifyEntry& entry : HAEventNotifyTable) {
        if (entry.event == event) {
            row = &entry;
            break;
        }
    }
    // Having no notification is the normal case for many events and counts as success, not as an
    // error.
    if (row == nullptr) {
        return 0;
    }
    if (row->sysNotify == 1) {
        if (!HANotifyByTemplate(row->tag, params)) {
            HA_LOG(ERROR, "Failed to send notifications, event = [%s]", row->tag);
            return -1;
        }
        return 0;
    }
    const std::string message = FormattedString("%s:%s", "mail", row->tag);
    if (!HANotifyXQM<EventArg>(kNotifyClassName, kNotifyTitle, message.c_str(), params)) {
        HA_LOG(ERROR, "Failed to notify xqm, event = [%s]", row->tag);
        return -1;
    }
    return 0;
}

// Builds the command line of the notify tool in a fixed order: the optional -c with the class
// name, the group, the title, the message, then the parameters in the order given. A null class
// name merely leaves out the -c pair, while a null title or message is refused before anything is
// started.
template <>
bool HANotifyXQM<EventArg>(const char* className, const char* title, const char* message,
                           const std::vector<EventArg>& params) {
    if (title == nullptr || message == nullptr) {
        HA_LOG(ERROR, "Bad parameter");
        return false;
    }
    quelha_internal::ArgVector args{kNotifyTool};
    if (className != nullptr) {
        args.push_back("-c");
        args.push_back(className);
    }
    args.push_back(kNotifyGroup);
    args.push_back(title);
    args.push_back(message);
    for (const EventArg& param : params) {
        // The texts as they are stored: the tool resolves nothing.
        args.push_back(param.notifyText);
    }
    if (QLIBCExecv(kNotifyTool, args.data(), 1) < 0) {
        HA_LOG(ERROR, "fail to QLIBCExec %s", kNotifyTool);
        return false;
    }
    return true;
}

// Fills the parameter hash, makes sure the mail texts know the tag, then sends. The state of the
// cache never decides the result: only a failed allocation, a key that cannot be built or a failed
// send gives false.
bool HANotifyByTemplate(const char* tag, const std::vector<EventArg>& params) {
    const std::string clusterHostname = HAGetHAHostname();
    QLIBC_SZHASH* table = QLIBCSzHashAlloc(static_cast<int>(kBufferSize));
    if (table == nullptr) {
        HA_LOG(ERROR, "Allocate memory fail");
        return false;
    }
    // The hash belongs to this function, so each return after the allocation has to free it.
    if (!FillNotifyParams(table, params, clusterHostname)) {
        QLIBCSzHashFree(table);
        return false;
    }

    // A null tag becomes an empty text only for the cache check, which then looks for "[]"; the
    // send call below still receives the tag as it was passed in.
    const std::string tagText = tag != nullptr ? tag : "";
    const std::string mails = kMailCacheDir + HAGetMailLang() + "/mails";
    switch (CheckMailCache(mails, tagText)) {
        case MailCache::Known:
            break;
        case MailCache::Unreadable:
            HA_LOG(ERROR, "Failed to open [%s]", mails.c_str());
            HA_LOG(WARN, "Failed to check and update notification cache");
            break;
        case MailCache::Unknown:
            HA_LOG(WARN, "Cannot found mail tag [%s] in [%s], start to update the cache file",
                   tagText.c_str(), mails.c_str());
            // The rebuild runs at most once per notification, and the cache is not checked again
            // afterwards. A tag that stays unknown therefore starts all these tools again on its
            // next notification.
            RefreshMailCache();
            break;
    }

    bool sent = true;
    // Reached in all three cache cases, so a stale or unreadable cache does not hold the
    // notification back.
    if (QUELSysNotifySendNotifiction(tag, table) < 0) {
        HA_LOG(ERROR, "Failed to send notifications");
        sent = false;
    }
    QLIBCSzHashFree(table);
    return sent;
}

}  // namespace LogEvent
}  // namespace Lib
}  // namespace HA
}  // namespace QUEL
