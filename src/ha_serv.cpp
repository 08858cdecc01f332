// Services of the pair: actions on the platform's services that one node asks of the other, the
// services the cluster watches (which are watched, enabled and failed), the rules by which the
// service scripts skip an action, and the removal of the add-on packages.
#include <string.h>
#include <unistd.h>

#include <iterator>
#include <list>
#include <map>
#include <string>
#include <vector>

#include <quelha/ha_serv.h>
#include <quelha/util_text.h>
#include <quelha/variables_in_file.h>
#include <quelplatform/hacore.h>
#include <quelplatform/package.h>
#include <quelplatform/qlibc.h>
#include <quelplatform/quelenv.h>
#include <quelplatform/services.h>

#include "quelha/ha_msg.h"

#define HA_LOG_UNIT "ha_serv"
#include "internal/halog.h"

// Returns 1 once the message has been handed to SendAisMsg and 0 on a null argument or a failed
// send. A result of 1 does not tell whether the other node has carried out the action, as no
// answer is awaited here. The convention is the reverse of the HAServMon functions below, where 0
// is success.
int HAAskRemoteActionOnQuelservice(const char* action, const char* service) {
    if (action == nullptr || service == nullptr) {
        return 0;
    }
    ServiceActionMessage message = ServiceActionMessage::Build(action, service);
    if (SendAisMsg(message.data(), message.length(), nullptr) != 0) {
        HA_LOG(ERROR, "Failed to send ais msg to ask remote do action on quelservice");
        return 0;
    }
    HA_LOG(NOTICE, "%s quelservice %s", action, service);
    return 1;
}

// ---- Monitored services ---------------------------------------------------------------------

namespace {

// The watched services, indexed by HA_SERV_TYPE.
const HAServRecord kServTable[] = {
    {HA_SERV_SAMBA, 0, false, false, false, "samba", "Windows File Service"},
    {HA_SERV_ISCSITRG, 0, false, false, false, "iscsitrg", "iSCSI Target"},
    {HA_SERV_FTPD, 0, false, false, false, "ftpd", "FTP"},
    {HA_SERV_ATALK, 0, false, false, false, "atalk", "Mac File Service"},
    {HA_SERV_NFSD, 0, false, false, false, "nfsd", "NFS Service"},
    {HA_SERV_NETWORKING, 0, false, false, false, "networking", "Networking"},
    {HA_SERV_DIRECTORY_SERVER, 1, false, false, false, "DirectoryServerForWindowsDomain",
     "Directory Server"},
    {HA_SERV_XQM, 0, false, false, false, "XQM", "XQM Service"},
};

// The text keys (section "ui") that name the services, indexed by HA_SERV_TYPE.
const char* const kServTextKeys[] = {
    "service_smb",
    "service_iscsi_target",
    "service_ftp",
    "service_afp",
    "service_nfs",
    "service_networking",
    "service_directory_server_for_windows_domain",
    "title_web_service",
};
// The assertions check only the number of rows. The order must follow HA_SERV_TYPE as well,
// because the code uses the type as the index and also turns a row index back into a type. A row
// put in the wrong place would compile and give one service the name, text and state of another.
static_assert(std::size(kServTable) == HA_SERV_COUNT, "one row per monitored service");
static_assert(std::size(kServTextKeys) == HA_SERV_COUNT, "one text key per monitored service");

const char* const kUISection = "ui";
// This key already carries its section, whereas the entries of kServTextKeys get "ui:" put in
// front of them when they are used.
const char* const kUnknownSecKey = "ui:service_unknown";
const char* const kUnknownServiceName = "unknown";

const char* const kServMonConf = "/usr/quel/etc/packages/Pairvault/serv.mon.conf";
const char* const kServMonDefault = "/var/packages/Pairvault/target/etc/serv.mon.conf";
const char* const kCopyProgram = "/bin/cp";
const char* const kServFailedFlag = "/tmp/ha//ha.serv_failed.%s";
const char* const kQuelInfoConf = "/etc/quelinfo.conf";
const char* const kUpgradeState = "/var/lib/ha/ha.upg";
const char* const kOcfIpOperation = "ocf-ip-operation";

// Wait in seconds for the lock of the monitor file.
const int kServMonLockWait = 10;
const int kKeyValueSize = 256;

// Has to pass before a type is used as an index. MonitorKey and ServiceFailedFlagExists do not
// check the type themselves and rely on their callers for it.
bool ValidType(HA_SERV_TYPE type) {
    return static_cast<int>(type) >= 0 && static_cast<int>(type) < HA_SERV_COUNT;
}

// The key of the service in the monitor file: "<name>,package" or "<name>,builtin".
std::string MonitorKey(HA_SERV_TYPE type) {
    // HA_SERV_SAMBA gives "samba,builtin" and HA_SERV_DIRECTORY_SERVER gives
    // "DirectoryServerForWindowsDomain,package". Changing a name or the package flag in the table
    // therefore also changes the key, and a setting stored under the old key is no longer found.
    const HAServRecord& record = kServTable[type];
    return std::string(record.name) + (record.is_package ? ",package" : ",builtin");
}

bool ServiceFailedFlagExists(HA_SERV_TYPE type) {
    // Only the presence of the file counts, not its content. For HA_SERV_FTPD the path is
    // "/tmp/ha//ha.serv_failed.ftpd".
    return QLIBCFileExist(FormattedString(kServFailedFlag, kServTable[type].name).c_str()) == 1;
}

bool PlatformServiceEnabled(const char* service) {
    // Any answer other than 1, an error code included, reads as not enabled.
    return QLIBServiceIsEnabled(service) == 1;
}

bool NfsSupported() {
    return QLIBCFileCheckKeyValue(kQuelInfoConf, "supportNFS", "yes", 0) == 1;
}

// The enabled test of the service table; inUse selects the in-use test of the iSCSI target
// over its count test.
bool HAServIsEnabled(HA_SERV_TYPE type, bool inUse) {
    switch (type) {
        case HA_SERV_SAMBA:
            return PlatformServiceEnabled("samba");
        case HA_SERV_ISCSITRG:
            // The in-use test is asked for by ServiceHasFailed and HAServiceSkip, the count test
            // by HAServListGet. If the in-use query fails, the target is taken as not enabled.
            if (inUse) {
                int used = 0;
                return QUELiSCSIServiceIsInUse(&used) == 0 && used != 0;
            }
            return QUELiSCSITargetAliveCountGet() > 0;
        case HA_SERV_FTPD:
            // Both FTP services share one row of the table, so either of them is enough to make it
            // enabled.
            return PlatformServiceEnabled("ftpd") || PlatformServiceEnabled("ftpd-ssl");
        case HA_SERV_ATALK:
            return PlatformServiceEnabled("atalk");
        case HA_SERV_NFSD:
            // The system must support NFS before the state of the service matters. Without
            // "supportNFS" set to "yes" the service is not asked at all.
            return NfsSupported() && PlatformServiceEnabled("nfsd");
        case HA_SERV_NETWORKING:
            // Networking has no switch to ask, so monitoring it is not skipped for being disabled.
            return true;
        case HA_SERV_DIRECTORY_SERVER: {
            // This asks only whether the package is enabled. HAServListGet adds the question
            // whether it is running.
            QUELPackageTool::PackageManager manager;
            return manager.isServiceEnabled(kServTable[type].name);
        }
        case HA_SERV_XQM:
            return true;
        // HA_SERV_NONE ends here, which is what HAServGetType returns for a name outside the
        // table. HAServiceSkip thus skips the monitoring of such a service.
        default:
            HA_LOG(ERROR, "%s", strerror(EINVAL));
            return false;
    }
}

// Monitored, enabled (in-use test) and flagged as failed.
bool ServiceHasFailed(HA_SERV_TYPE type) {
    // The order matters: HAServIsMonitor answers 0 for a type out of range, which stops the
    // evaluation before the flag test would index the table with it. A flag left over from a
    // service that is no longer monitored or enabled does not count as a failure.
    return HAServIsMonitor(type) == 1 && HAServIsEnabled(type, true) &&
           ServiceFailedFlagExists(type);
}

bool UpgradeStateExists() {
    return QLIBCFileExist(kUpgradeState) == 1;
}

bool UpgradeRoleIs(const char* role) {
    // Without the state file neither role applies, so the role rules of HAServiceSkip have no
    // effect outside an upgrade.
    return UpgradeStateExists() && QLIBCFileCheckKeyValue(kUpgradeState, "role", role, 0) == 1;
}

}  // namespace

// Leaves an existing monitor file as it is, so HAServMonSet and HAServIsMonitor can call it before
// each access. A nonzero reset removes the file first, and the copy then brings back the defaults
// in place of the stored choices. Returns 0 when the file is there or was copied, and -1 when the
// copy failed.
int HAServMonPrepareDefault(int reset) {
    if (reset != 0) {
        quelenv::node::Remove(kServMonConf);
    }
    if (QLIBCFileExist(kServMonConf) == 1) {
        return 0;
    }
    // The copy is done by a separate program, so it is given paths already resolved by RootPath,
    // while the calls above take the bare path.
    const std::string source = quelenv::RootPath(kServMonDefault);
    const std::string target = quelenv::RootPath(kServMonConf);
    if (QLIBCExec(kCopyProgram, source.c_str(), target.c_str(), static_cast<char*>(nullptr)) != 0) {
        return -1;
    }
    return 0;
}

int HAServMonSet(HA_SERV_TYPE type, int monitor) {
    if (!ValidType(type)) {
        HA_LOG(ERROR, "%s", strerror(EINVAL));
        return -1;
    }
    // The defaults must be in place before a single key is set. A file holding just this key would
    // look complete to later calls, and the other services would then read as not monitored.
    HAServMonPrepareDefault(0);
    // The monitor file is written by several processes (the web interface, binding): each change
    // is a locked read-modify-write of the file.
    QUEL::HA::Lib::Util::HALockByFile lock(kServMonConf, true, kServMonLockWait);
    if (QLIBCFileSetKeyValue(kServMonConf, MonitorKey(type).c_str(), monitor != 0 ? "yes" : "no",
                             0) < 0) {
        HA_LOG(ERROR, "Failed to set monitor of %d: %d", type, monitor);
        return -1;
    }
    return 0;
}

int HAServIsMonitor(HA_SERV_TYPE type) {
    if (!ValidType(type)) {
        HA_LOG(ERROR, "%s", strerror(EINVAL));
        return 0;
    }
    HAServMonPrepareDefault(0);
    QUEL::HA::Lib::Util::HALockByFile lock(kServMonConf, false, kServMonLockWait);
    char value[kKeyValueSize] = {0};
    // A result below 1 covers errors as well as a value of no length, and the service then reads
    // as not monitored.
    if (QLIBCFileGetKeyValue(kServMonConf, MonitorKey(type).c_str(), value, sizeof(value), 0) < 1) {
        return 0;
    }
    // The comparison is exact: "YES" or "1" would not count as monitored.
    return strcmp(value, "yes") == 0 ? 1 : 0;
}

// The caller must supply room for HA_SERV_COUNT records, since no size is passed and one record is
// written for each row. Names and types come from the table, the flags from the current state of
// the system.
int HAServListGet(HAServRecord* records) {
    if (records == nullptr) {
        HA_LOG(ERROR, "%s", strerror(EINVAL));
        return -1;
    }
    for (int i = 0; i < static_cast<int>(std::size(kServTable)); ++i) {
        const HA_SERV_TYPE type = static_cast<HA_SERV_TYPE>(i);
        const HAServRecord& row = kServTable[i];
        HAServRecord& record = records[i];
        memset(&record, 0, sizeof(record));
        record.type = row.type;
        record.is_package = row.is_package;
        record.monitored = HAServIsMonitor(type) == 1;
        record.enabled = HAServIsEnabled(type, false);
        // For a package, enabled is narrowed to enabled and running. If the status query fails,
        // the record says not enabled.
        if (row.is_package && record.enabled) {
            QUELPackageTool::PackageManager manager;
            bool running = false;
            record.enabled = manager.getServiceStatus(row.name, running, true) == 0 && running;
        }
        snprintf(record.name, sizeof(record.name), "%s", row.name);
        snprintf(record.description, sizeof(record.description), "%s", row.description);
        // This is the bare flag, without the monitored and enabled tests of ServiceHasFailed. A
        // record can therefore say failed while HAServIfFailed answers 0 for the same service.
        record.failed = ServiceFailedFlagExists(type);
    }
    return 0;
}

int HAServGetDesc(HA_SERV_TYPE type, char* buffer, int size) {
    if (buffer == nullptr || size <= 0 || !ValidType(type)) {
        HA_LOG(ERROR, "%s", strerror(EINVAL));
        return -1;
    }
    // A description longer than the buffer is cut and still terminated, and the result is 0 all
    // the same.
    snprintf(buffer, static_cast<size_t>(size), "%s", kServTable[type].description);
    return 0;
}

HA_SERV_TYPE HAServGetType(const char* name) {
    if (name == nullptr) {
        HA_LOG(ERROR, "%s", strerror(EINVAL));
        return HA_SERV_NONE;
    }
    // The match is exact and case matters: "nfsd" is found at index 4 and gives HA_SERV_NFSD,
    // while "NFS" gives HA_SERV_NONE.
    for (int i = 0; i < static_cast<int>(std::size(kServTable)); ++i) {
        if (strcmp(kServTable[i].name, name) == 0) {
            return static_cast<HA_SERV_TYPE>(i);
        }
    }
    return HA_SERV_NONE;
}

int HAServIfFailed(HA_SERV_TYPE type) {
    // HA_SERV_ANY has to be handled before the range check. The search ends at the first failed
    // service.
    if (type == HA_SERV_ANY) {
        for (int i = 0; i < static_cast<int>(std::size(kServTable)); ++i) {
            if (ServiceHasFailed(static_cast<HA_SERV_TYPE>(i))) {
                return 1;
            }
        }
        return 0;
    }
    if (!ValidType(type)) {
        return 0;
    }
    return ServiceHasFailed(type) ? 1 : 0;
}

// Returns 1 when the script should skip the action and 0 when it should run it, which is also the
// answer to a null argument. The rules are tried from the top and the first match decides. Actions
// are compared in upper case as written.
int HAServiceSkip(const char* action, const char* service) {
    if (action == nullptr || service == nullptr) {
        HA_LOG(ERROR, "%s", strerror(EINVAL));
        return 0;
    }
    const std::string act = action;
    const std::string name = service;
    // The address operation is left out of this rule because it has no row in the table: it would
    // map to HA_SERV_NONE and its monitoring would be skipped each time.
    if (act == "MON" && name != kOcfIpOperation && !HAServIsEnabled(HAServGetType(service), true)) {
        HA_LOG(DEBUG, "skip %s because of not enabled", service);
        return 1;
    }
    if (act == "STOP" && name == "upsmon" && QUELPowerOffSystemIsSafeShutdown() == 1) {
        HA_LOG(DEBUG, "skip %s because of ups shutdown", service);
        return 1;
    }
    // Either condition is enough: an upgrade state file, whatever role it holds, or a binding in
    // progress.
    if (act == "STOP" && name == "nslcd" && (UpgradeStateExists() || HAIsBinding() == 1)) {
        HA_LOG(DEBUG, "skip %s because of upgrade", service);
        return 1;
    }
    if (act == "START" && name == "libquelwireless") {
        HA_LOG(DEBUG, "skip %s to avoid restart network", service);
        return 1;
    }
    // This rule and the next work as a pair during an upgrade. The passive node neither starts nor
    // monitors the address operation but may stop it, and the active node does not stop it but may
    // start it.
    if ((act == "START" || act == "MON") && name == kOcfIpOperation && UpgradeRoleIs("passive")) {
        HA_LOG(DEBUG, "skip %s because of upgrade", service);
        return 1;
    }
    if (act == "STOP" && name == kOcfIpOperation && UpgradeRoleIs("active")) {
        HA_LOG(DEBUG, "skip %s because of upgrade", service);
        return 1;
    }
    // Restarts of nfsd and networking are not in this list and go through.
    if (act == "RESTART" &&
        (name == "iscsitrg" || name == "atalk" || name == "samba" ||
         name == "DirectoryServerForWindowsDomain" || name == "XQM" || name == "ftpd")) {
        HA_LOG(DEBUG, "skip %s restart", service);
        return 1;
    }
    return 0;
}

int HARemovePackages() {
    return QUEL::HA::Lib::Service::removePackages();
}

// Returns keys, not translated texts, in the order of the table. With samba and ftpd failed the
// result is "ui:service_smb,ui:service_ftp", and with no failure it is an empty string.
std::string HAServGetFailedDescList() {
    std::string list;
    for (int i = 0; i < static_cast<int>(std::size(kServTable)); ++i) {
        const HA_SERV_TYPE type = static_cast<HA_SERV_TYPE>(i);
        if (!ServiceHasFailed(type)) {
            continue;
        }
        std::string key;
        HAServiceTypeToSecKey(type, key);
        if (!list.empty()) {
            list += ",";
        }
        list += key;
    }
    return list;
}

bool HAServiceTypeToSecKey(HA_SERV_TYPE type, std::string& key) {
    if (!ValidType(type)) {
        // The key is set even though the call fails, so a caller that ignores the result still has
        // a usable text key.
        key = kUnknownSecKey;
        HA_LOG(ERROR, "%s", strerror(EINVAL));
        return false;
    }
    key = std::string(kUISection) + ":" + kServTextKeys[type];
    return true;
}

bool HAServiceTypeToUIString(HA_SERV_TYPE type, std::string& text, const std::string& language) {
    // Unlike in HAServiceTypeToSecKey, the output is left untouched for an invalid type.
    if (!ValidType(type)) {
        HA_LOG(ERROR, "%s", strerror(EINVAL));
        return false;
    }
    if (!HAGetMultiLangStr(language, kUISection, kServTextKeys[type], text, true)) {
        HA_LOG(ERROR, "Failed to get i18n string(%d)", type);
        return false;
    }
    return true;
}

bool HAServiceNameToSecKey(const std::string& name, std::string& key) {
    // The map is built once, on the first call, and is only read afterwards. The language
    // guarantees that concurrent first calls do not build it twice.
    static const std::map<std::string, std::string> keys = [] {
        std::map<std::string, std::string> table;
        for (int i = 0; i < static_cast<int>(std::size(kServTable)); ++i) {
            table[kServTable[i].name] = std::string(kUISection) + ":" + kServTextKeys[i];
        }
        // The name "unknown" is itself a valid entry and returns true. An unlisted name gets the
        // same key, but with a warning and false.
        table[kUnknownServiceName] = kUnknownSecKey;
        return table;
    }();
    auto it = keys.find(name);
    if (it == keys.end()) {
        HA_LOG(WARN, "Failed to get service section and key - unknown service name: %s",
               name.c_str());
        key = kUnknownSecKey;
        return false;
    }
    key = it->second;
    return true;
}

// ---- Package removal --------------------------------------------------------------------------

namespace QUEL {
namespace HA {
namespace Lib {
namespace Service {

int removePackages() {
    QUELPackageTool::PackageManager manager;
    std::list<QUELPackageTool::PackageInfo> packages;
    manager.enumPackageInfo(packages, "", ~static_cast<uint64_t>(0));
    std::vector<std::string> names;
    for (const QUELPackageTool::PackageInfo& package : packages) {
        // Packages of class "system" stay installed. The names are gathered first so that the rest
        // go in a single uninstall request, whose result is returned as it is.
        if (package.pkgClass == "system") {
            continue;
        }
        names.push_back(package.name);
    }
    return manager.uninstallPKGs(names, false);
}

}  // namespace Service
}  // namespace Lib
}  // namespace HA
}  // namespace QUEL
