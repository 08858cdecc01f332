// Plug-in SDK: hooks are folders of executable plug-ins under the node root; every run of a
// plug-in is recorded in ".platform/plugins.log".
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <new>
#include <string>
#include <utility>
#include <vector>

#include <json/json.h>

#include "common/run_internal.h"
#include "quelplatform/pluginsdk.h"
#include "quelplatform/qlibc.h"
#include "quelplatform/quelenv.h"

// Opens a hook, collects named arguments for it and runs its executable plug-ins one after
// another. The handle carries the set, the hook and the arguments from QLIBPluginSDKInit through
// QLIBPluginSetArg to QLIBPluginAction, and QLIBPluginExit frees it. It holds no list of plug-ins:
// the folder is read again for each action, so files added or removed in between are taken into
// account. Arguments stay in the handle after an action and are passed again by the next one.
struct _tag_QLIB_PLUGIN_HANDLE_ {
    std::string set;
    // The full hook name including its set, as in "backup/pre" for the set "backup".
    std::string hook;
    // Kept in the order of first setting, which is also the order on the command line. Names are
    // unique because QLIBPluginSetArg replaces an existing one.
    std::vector<std::pair<std::string, std::string>> args;
};

namespace {

// Ends with "/" because HookDir appends the hook name directly.
const char* const kPluginDir = "/usr/quel/plugins/";
const char* const kRecord = "plugins.log";
const size_t kMaxNameLength = 64;
const size_t kMaxArgName = 64;
const size_t kMaxArgValue = 4096;
const size_t kMaxArgs = 32;

// A macro and not a function, so that __FILE__ and __LINE__ name the place that failed.
#define PLUGIN_ERROR(code) QLIBCErrSetEx((code), __FILE__, __LINE__)

// A folder name of the plug-in tree: letters, digits, "_", "-" and ".", not beginning with ".".
bool PlainName(const std::string& name) {
    // Refusing a leading "." keeps out "." and "..", and "/" is not among the accepted characters,
    // so a name that passes is one folder level.
    if (name.empty() || name.size() > kMaxNameLength || name[0] == '.') {
        return false;
    }
    for (char c : name) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                        (c >= '0' && c <= '9') || c == '_' || c == '-' || c == '.';
        if (!ok) {
            return false;
        }
    }
    return true;
}

// Accepts 1 to 64 letters, digits and "_". As "=" is not among them, a plug-in can split
// "name=value" at the first "=" even when the value contains more.
bool ArgName(const char* name) {
    const size_t length = strlen(name);
    if (length == 0 || length > kMaxArgName) {
        return false;
    }
    for (size_t i = 0; i < length; ++i) {
        const char c = name[i];
        const bool ok =
            (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
        if (!ok) {
            return false;
        }
    }
    return true;
}

std::string HookDir(const std::string& hook) {
    return kPluginDir + hook;
}

// The plug-ins of the hook (node paths, in name order): regular files with an execute bit whose
// names do not begin with ".". A missing folder holds none. False when the folder is there but
// cannot be listed.
bool ListPlugins(const std::string& hook, std::vector<std::string>& plugins) {
    plugins.clear();
    const std::string dir = HookDir(hook);
    struct stat st;
    if (!quelenv::node::Stat(dir, st)) {
        // Depends on errno as the failed Stat left it, so no other call may come between the two.
        return errno == ENOENT;
    }
    std::vector<std::string> names;
    if (!S_ISDIR(st.st_mode) || !quelenv::node::List(dir, names)) {
        return false;
    }
    // The order of the result is the order List delivers, as nothing is sorted here.
    for (const std::string& name : names) {
        if (name.empty() || name[0] == '.') {
            continue;
        }
        const std::string path = dir + "/" + name;
        struct stat entry;
        // One execute bit for owner, group or others is enough: 0744 & 0111 is 0100 and is kept,
        // while 0644 & 0111 is 0 and is skipped.
        if (quelenv::node::Stat(path, entry) && S_ISREG(entry.st_mode) &&
            (entry.st_mode & 0111) != 0) {
            plugins.push_back(path);
        }
    }
    return true;
}

// One line of the record, appended in one write.
void Record(const QLIB_PLUGIN_HANDLE& handle, const std::string& plugin, int action, int status) {
    Json::Value line(Json::objectValue);
    line["set"] = handle.set;
    line["hook"] = handle.hook;
    line["plugin"] = plugin;
    line["action"] = action;
    Json::Value args(Json::arrayValue);
    for (const auto& arg : handle.args) {
        args.append(arg.first + "=" + arg.second);
    }
    line["args"] = args;
    line["status"] = status;
    const std::string text = run_internal::CompactJson(line) + "\n";
    // O_CREAT makes the file but not its folder, so the folder has to come first.
    quelenv::MakeDirs(quelenv::PlatformDir());
    // O_APPEND puts each write at the current end of the file, and O_CLOEXEC keeps the descriptor
    // out of programs started meanwhile.
    const int fd = quelenv::node::Open(quelenv::PlatformNodePath(kRecord),
                                       O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    // The record is best effort: without the file the plug-in's own result still counts.
    if (fd < 0) {
        return;
    }
    ssize_t written = write(fd, text.data(), text.size());
    (void)written;
    close(fd);
}

}  // namespace

extern "C" {

int QLIBPluginSDKInit(const char* set, const char* hook, QLIB_PLUGIN_HANDLE** handle) {
    if (handle == nullptr) {
        PLUGIN_ERROR(QLIBC_ERR_INVALID);
        return -1;
    }
    *handle = nullptr;
    // The caller's pointer is already null here, so each failure from this point on leaves no
    // stale handle behind.
    if (set == nullptr || hook == nullptr) {
        PLUGIN_ERROR(QLIBC_ERR_INVALID);
        return -1;
    }
    const std::string setName(set);
    const std::string hookName(hook);
    // For the set "backup" and the hook "backup/pre", the first 7 characters must equal "backup/"
    // and the rest, "pre", must be a plain name. A third level such as "backup/pre/x" fails on its
    // "/". The prefix test has to come first: it proves the hook is long enough for substr, which
    // throws beyond the end.
    if (!PlainName(setName) || hookName.compare(0, setName.size() + 1, setName + "/") != 0 ||
        !PlainName(hookName.substr(setName.size() + 1))) {
        PLUGIN_ERROR(QLIBC_ERR_INVALID);
        return -1;
    }
    // The list is thrown away; the call only finds out early whether the folder can be read. A
    // missing folder passes.
    std::vector<std::string> plugins;
    if (!ListPlugins(hookName, plugins)) {
        PLUGIN_ERROR(QLIBC_ERR_FILE);
        return -1;
    }
    // The nothrow form gives null instead of an exception. The caller owns the handle and releases
    // it with QLIBPluginExit.
    QLIB_PLUGIN_HANDLE* opened = new (std::nothrow) QLIB_PLUGIN_HANDLE;
    if (opened == nullptr) {
        PLUGIN_ERROR(QLIBC_ERR_INVALID);
        return -1;
    }
    opened->set = setName;
    opened->hook = hookName;
    *handle = opened;
    return 0;
}

int QLIBPluginSetArg(QLIB_PLUGIN_HANDLE* handle, const char* name, const char* value) {
    // The null tests stand before ArgName and strlen, which read the text. Line breaks are refused
    // in a value, and a length of exactly 4096 is still accepted.
    if (handle == nullptr || name == nullptr || value == nullptr || !ArgName(name) ||
        strlen(value) > kMaxArgValue || strpbrk(value, "\r\n") != nullptr) {
        PLUGIN_ERROR(QLIBC_ERR_INVALID);
        return -1;
    }
    // Replacing comes before the limit test, so a known argument can still be changed when all 32
    // places are taken.
    for (auto& arg : handle->args) {
        if (arg.first == name) {
            arg.second = value;
            return 0;
        }
    }
    if (handle->args.size() >= kMaxArgs) {
        PLUGIN_ERROR(QLIBC_ERR_INVALID);
        return -1;
    }
    handle->args.emplace_back(name, value);
    return 0;
}

// Returns the number of plug-ins run, 0 for an empty or missing folder, and -1 when one of them
// failed.
int QLIBPluginAction(int action, QLIB_PLUGIN_HANDLE* handle) {
    if (handle == nullptr || action < 0 || action > QLIB_PLUGIN_ACTION_MAX) {
        PLUGIN_ERROR(QLIBC_ERR_INVALID);
        return -1;
    }
    std::vector<std::string> plugins;
    if (!ListPlugins(handle->hook, plugins)) {
        PLUGIN_ERROR(QLIBC_ERR_FILE);
        return -1;
    }
    bool failed = false;
    for (const std::string& plugin : plugins) {
        std::vector<std::string> args;
        // A plug-in gets the action number first and then the arguments, for example "2" followed
        // by "path=/tmp".
        args.push_back(std::to_string(action));
        for (const auto& arg : handle->args) {
            args.push_back(arg.first + "=" + arg.second);
        }
        std::vector<char*> argv = run_internal::ArgumentVector(plugin, args);
        const int status = QLIBCExecv(plugin.c_str(), argv.data(), 1);
        // Each run is recorded, failed ones too, under the text after the last "/" of the path.
        Record(*handle, plugin.substr(plugin.rfind('/') + 1), action, status);
        if (status != 0) {
            // Only noted, so a failing plug-in does not keep the later ones from running.
            failed = true;
        }
    }
    if (failed) {
        PLUGIN_ERROR(QLIBC_ERR_EXEC);
        return -1;
    }
    return static_cast<int>(plugins.size());
}

void QLIBPluginExit(QLIB_PLUGIN_HANDLE* handle) {
    // Deleting null does nothing, so a handle from a failed init may be passed as well.
    delete handle;
}

}  // extern "C"
