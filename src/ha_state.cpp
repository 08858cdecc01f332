// The small operations that binding and unbinding share: the control script, the state folders,
// removal of leftover state, host names, the configuration files and the support-form log.
#define HA_LOG_UNIT "ha"
#include "internal/halog.h"

#include <errno.h>
#include <fnmatch.h>
#include <string.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include <json/json.h>

#include <quelha/ha_state.h>
#include <quelplatform/hacore.h>
#include <quelplatform/qlibc.h>
#include <quelplatform/quelenv.h>
#include <quelplatform/sysinfo.h>
#include <quelplatform/webapi.h>

#include "internal/ha_state_internal.h"

namespace {

const char* const kRcHa = "/var/packages/Pairvault/target/etc/rc.ha";
const char* const kHostnameOriginal = "/var/lib/ha/ha.hostname.original";
const int kHAHostnameItem = 17;
// Size of each host name buffer below with its terminating zero, so 63 characters of a name fit.
const int kHostnameSize = 64;
const int kHostnameChecks = 3;
const double kHostnameCheckPause = 3.0;

// The null after next ends the variadic argument list. When next is left out, its own null ends
// the list earlier, so the script gets the action alone. The cast is needed because a bare null
// constant may be passed through "..." as an integer instead of a pointer.
int RunRcHa(const char* action, const char* next = nullptr) {
    return QLIBCExec(kRcHa, action, next, static_cast<const char*>(nullptr));
}

}  // namespace

namespace ha_state {

const std::vector<std::string>& CrmStatePatterns() {
    static const std::vector<std::string> patterns = {
        "/var/lib/heartbeat/cores/root/*",
        "/var/lib/heartbeat/cores/*",
        "/var/lib/heartbeat/crm/*",
        "/var/lib/corosync/*",
        "/var/lib/drbd/*",
        "/var/lib/drbd_md/*",
        "/var/lib/pengine/*",
    };
    return patterns;
}

// Only .pid and .lock files are named for "ha/", so other files there stay. The run prefix ends in
// two slashes; cutting a pattern at its last slash leaves one, and paths such as
// "run//corosync.pid" still resolve, since repeated slashes count as one.
const std::vector<std::string>& LocalStatePatterns() {
    static const std::string run = "/var/packages/Pairvault/target/var/run//";
    static const std::vector<std::string> patterns = {
        run + "pacemaker.pid", run + "corosync.pid", run + "lrmd.pid",          run + "crm/*",
        run + "drbd/*",        run + "heartbeat/*",  run + "resource-agents/*", run + "ha/*.pid",
        run + "ha/*.lock",
    };
    return patterns;
}

std::vector<std::string> MatchingFiles(const std::vector<std::string>& patterns) {
    std::vector<std::string> files;
    for (const std::string& pattern : patterns) {
        const size_t slash = pattern.rfind('/');
        // Without a slash there is no folder to list, and with a trailing slash no name to match,
        // so such a pattern selects nothing.
        if (slash == std::string::npos || slash + 1 == pattern.size()) {
            continue;
        }
        const std::string dir = pattern.substr(0, slash);
        const std::string namePattern = pattern.substr(slash + 1);
        std::vector<std::string> names;
        // A pattern directly under the root, such as "/x*", leaves an empty folder name, which
        // stands for "/". A folder that cannot be listed adds no files and is not reported as an
        // error.
        if (!quelenv::node::List(dir.empty() ? "/" : dir, names)) {
            continue;
        }
        for (const std::string& name : names) {
            // FNM_PERIOD lets a leading dot match only a literal dot, so "*" passes over hidden
            // files as well as "." and "..".
            if (fnmatch(namePattern.c_str(), name.c_str(), FNM_PERIOD) != 0) {
                continue;
            }
            const std::string path = dir + "/" + name;
            struct stat st;
            // Lstat looks at the link itself: a symbolic link to a directory is listed as a file,
            // so the link can be removed while its target is left alone. An entry that vanished
            // since the listing is dropped.
            if (quelenv::node::Lstat(path, st) && !S_ISDIR(st.st_mode)) {
                files.push_back(path);
            }
        }
    }
    return files;
}

// The list is complete before the first removal, and one failure does not stop the rest. The
// result is 1 when each removal succeeded or nothing matched, and 0 after at least one failure.
// The remover has to leave errno set when it returns false, because %m prints it.
int RemoveMatchingFiles(const std::vector<std::string>& patterns, const FileRemover& remover) {
    int result = 1;
    for (const std::string& path : MatchingFiles(patterns)) {
        if (!remover(path)) {
            HA_LOG(ERROR, "Failed to remove %s: %m", path.c_str());
            result = 0;
        }
    }
    return result;
}

// A file that is already gone counts as removed, so a repeated cleanup, or a path listed twice,
// does not turn the result into a failure.
bool RemoveNodeFile(const std::string& nodePath) {
    return quelenv::node::Remove(nodePath) || errno == ENOENT;
}

// Only a boolean true under "success" counts. The object test comes first because JsonCpp does not
// allow a member lookup on values such as strings or arrays, and the isBool test keeps asBool from
// converting a number, so "success": 1 is refused.
bool SupportFormReplySucceeded(const Json::Value& reply) {
    if (!reply.isObject()) {
        return false;
    }
    const char* key = "success";
    const Json::Value* success = reply.find(key, key + strlen(key));
    return success != nullptr && success->isBool() && success->asBool();
}

}  // namespace ha_state

int HAStart(int setup) {
    return setup != 0 ? RunRcHa("start", "setup") : RunRcHa("start");
}

int HAStop() {
    return RunRcHa("stop");
}

int HAStopAllServices() {
    return RunRcHa("stop-allservices");
}

int HAStartAllServices() {
    return RunRcHa("start-allservices");
}

int HAMkdirEssentialFolder() {
    for (const char* dir : {"/tmp/ha/", "/var/run/ha/", "/var/lib/ha/", "/var/lib/ha/sync/"}) {
        QUELFSMkdirP(dir, 0755);
    }
    return 1;
}

int HACleanCrmState() {
    return ha_state::RemoveMatchingFiles(ha_state::CrmStatePatterns(), ha_state::RemoveNodeFile);
}

int HACleanLocalState() {
    return ha_state::RemoveMatchingFiles(ha_state::LocalStatePatterns(), ha_state::RemoveNodeFile);
}

// Gives 1 only when all three files are there; the first one missing ends the check with 0.
int HACheckConfFile() {
    for (const char* path : {"/usr/quel/etc/packages/Pairvault/corosync/authkey",
                             "/usr/quel/etc/packages/Pairvault/corosync/corosync.conf",
                             "/usr/quel/etc/packages/Pairvault/ha.conf"}) {
        if (QLIBCFileExist(path) != 1) {
            return 0;
        }
    }
    return 1;
}

// The name read back decides, not the answer of the set call: a failed set is only logged, and the
// round still succeeds if the host already carries the name. The comparison is exact, including
// case.
int HASetHostnameChecked(const char* name) {
    if (name == nullptr) {
        return -1;
    }
    for (int check = 1;; ++check) {
        if (QUELLnxSetHostname(name) < 0) {
            HA_LOG_PLATFORM(ERROR, "Failed to set hostname");
        }
        char current[kHostnameSize] = {0};
        if (HAQUELLnxGetHostname(current, sizeof(current)) == 1 && strcmp(current, name) == 0) {
            return 0;
        }
        HA_LOG_PLATFORM(ERROR, "Failed to check hostname");
        quelenv::Sleep(kHostnameCheckPause);
        // Tested after the pause, so a failure is returned only after three rounds and three
        // pauses, at least 9 seconds in total.
        if (check == kHostnameChecks) {
            HA_LOG(ERROR, "Failed to change hostname to %s after %d checks", name, kHostnameChecks);
            return -1;
        }
    }
}

int HASetHostnameOriginal() {
    char name[kHostnameSize] = {0};
    // The platform answers 0 with the name.
    if (GetLocalHostname(name, sizeof(name)) != 0) {
        HA_LOG(ERROR, "Failed to get local host name");
        return -1;
    }
    return HASetHostnameChecked(name);
}

int HASetHostnameHA() {
    char name[kHostnameSize] = {0};
    // Only a negative answer is a failure here, whereas GetLocalHostname reports success with 0
    // and HAQUELLnxGetHostname with 1.
    if (QUELHAGetConf(kHAHostnameItem, 0, name, sizeof(name)) < 0) {
        HA_LOG(ERROR, "Failed to get ha host name");
        return -1;
    }
    return HASetHostnameChecked(name);
}

// Keeps the present host name in the file at kHostnameOriginal. If the host already carries the HA
// name, nothing is written and the result is 0, so an original name saved earlier is not
// overwritten with the HA name.
int HACrmSaveHostname() {
    char current[kHostnameSize] = {0};
    if (HAQUELLnxGetHostname(current, sizeof(current)) != 1) {
        HA_LOG_PLATFORM(ERROR, "Failed to get host name");
        return -1;
    }
    char haName[kHostnameSize] = {0};
    // If the HA name cannot be read, there is nothing to compare with and the current name is
    // saved.
    if (QUELHAGetConf(kHAHostnameItem, 0, haName, sizeof(haName)) >= 0 &&
        strcmp(haName, current) == 0) {
        HA_LOG(ERROR, "Hostname is the same as HA name, skip to save it");
        return 0;
    }
    // Selects only the log text; a failed open and a failed write both return -1.
    bool openFailed = false;
    if (!quelenv::node::Write(kHostnameOriginal, current, 0644, &openFailed)) {
        if (openFailed) {
            HA_LOG(ERROR, "Failed to open host name original file");
        } else {
            HA_LOG(ERROR, "Failed to save host name");
        }
        return -1;
    }
    return 0;
}

// The result tells whether the request was answered with success, not whether the log is on:
// switching it off successfully also gives true.
bool HASetSupportFormLog(bool enable) {
    Json::Value params(Json::objectValue);
    params["filter_Pairvault"] = enable;
    const QUEL::ExecParam param("QUEL.Core.SupportForm.Service", "set_log_gen", 1, params, "admin");
    return ha_state::SupportFormReplySucceeded(QUEL::APIRunner::Exec(param));
}
