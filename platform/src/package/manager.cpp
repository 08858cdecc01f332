// The package manager of the platform (stand-in): installed packages are the folders
// "/var/packages/<name>/" with an "INFO" file; the state of their services is
// ".platform/packages.json"; uninstall requests are recorded in ".platform/packages.log".
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <system_error>

#include <quelplatform/package.h>
#include <quelplatform/qlibc.h>
#include <quelplatform/quelenv.h>

#include "hacore/hacore_internal.h"
#include "package/package_info_internal.h"
#include "services/services_internal.h"

namespace {

// Reads installed packages from their folders, reports their details and service state, and
// removes them on request. ValidName and ReadInfo form the base: a package counts as installed
// once ReadInfo succeeds, and the listing, status and uninstall calls build on that test. Service
// state comes from a separate JSON file, loaded afresh by each call that needs it, so no package
// data is held in memory between calls. An uninstall checks its whole list first, then removes
// folder by folder, and leaves one log line with the outcome.
const char* const kPackagesDir = "/var/packages";
const off_t kMaxInfoSize = 64 * 1024;

// Maps the package folder through RootPath, so callers get a path for direct use in system calls.
// The name is joined as it is, which is why callers run ValidName beforehand.
std::string PackageDir(const std::string& name) {
    return quelenv::RootPath(std::string(kPackagesDir) + "/" + name);
}

}  // namespace

namespace package_info {

bool ValidName(const std::string& name) {
    // The search for ".." covers the whole text, so "a..b" is refused as well as "..". The NUL
    // test matters because c_str() would cut the path there, and the folder checked would not be
    // the one named.
    return !name.empty() && name.find('/') == std::string::npos &&
           name.find("..") == std::string::npos && name.find('\0') == std::string::npos;
}

bool ReadInfo(const std::string& name, std::map<std::string, std::string>& info) {
    // Cleared first, so each early return below leaves the caller with an empty map rather than
    // values of an earlier package.
    info.clear();
    if (!ValidName(name)) {
        return false;
    }
    const std::string path = PackageDir(name) + "/INFO";
    struct stat st;
    // lstat does not follow a link, so a link in place of the package folder fails the S_ISDIR
    // test. The INFO file below is tested with stat, which does follow links and judges the
    // target.
    if (lstat(PackageDir(name).c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        return false;
    }
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > kMaxInfoSize) {
        return false;
    }
    std::string text;
    // The size is tested again on the text itself, because the file may have grown between stat
    // and the read.
    if (!quelenv::ReadFile(path, text) || text.size() > static_cast<size_t>(kMaxInfoSize)) {
        return false;
    }
    size_t pos = 0;
    while (pos < text.size()) {
        // A last line without a newline ends at text.size(). pos then becomes text.size() + 1,
        // which ends the loop.
        size_t end = text.find('\n', pos);
        if (end == std::string::npos) {
            end = text.size();
        }
        std::string line = text.substr(pos, end - pos);
        pos = end + 1;
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        const size_t eq = line.find('=');
        // Position 0 means an empty key, as in "=x", and is skipped like a line without "=".
        if (eq == std::string::npos || eq == 0) {
            continue;
        }
        std::string value = line.substr(eq + 1);
        // The length test keeps a value that is a single quote character from matching as both the
        // opening and the closing quote. For version="1.2" the value has 5 characters, and
        // substr(1, 3) leaves 1.2.
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
            value = value.substr(1, value.size() - 2);
        }
        // emplace does not replace an existing key, which is what makes the first entry win.
        // Assigning with [] would let the last one win.
        info.emplace(line.substr(0, eq), value);
    }
    return true;
}

}  // namespace package_info

namespace QUELPackageTool {

namespace {

namespace stdfs = std::filesystem;

using package_info::ReadInfo;
using package_info::ValidName;

const char* const kPackagesState = "packages.json";
const char* const kPackagesLog = "packages.log";

// Reads and parses the whole INFO file and drops the result, so a folder with a missing or
// oversized INFO does not count as installed.
bool Installed(const std::string& name) {
    std::map<std::string, std::string> info;
    return ReadInfo(name, info);
}

// A missing key and an empty value give the same empty string. Using find instead of [] also keeps
// the map const.
std::string InfoValue(const std::map<std::string, std::string>& info, const char* key) {
    auto it = info.find(key);
    return it != info.end() ? it->second : std::string();
}

// The service state of one package: enabled and running (false without an entry). False
// (platform error set) when the state is malformed.
bool ServiceState(const Json::Value& state, const std::string& name, bool& enabled, bool& running) {
    enabled = false;
    running = false;
    // The lookup takes the name as a begin and end pair and returns a pointer, so a package
    // without an entry is not added to the state.
    const Json::Value* entry = state.find(name.data(), name.data() + name.size());
    if (entry == nullptr) {
        return true;
    }
    if (!entry->isObject() || !services_internal::OptionalBool(*entry, "enabled", false, enabled) ||
        !services_internal::OptionalBool(*entry, "running", false, running)) {
        HACORE_ERROR(QLIBC_ERR_FILE);
        // The first OptionalBool may already have filled enabled when the second one fails, so
        // both are reset and no half-read state gets out.
        enabled = false;
        running = false;
        return false;
    }
    return true;
}

// The names of the installed packages, in name order. False when the folder cannot be listed
// (a missing folder holds no package).
bool InstalledNames(std::vector<std::string>& names) {
    names.clear();
    const std::string dir = quelenv::RootPath(kPackagesDir);
    std::error_code ec;
    // The error_code forms of the constructor and of increment report failures through ec instead
    // of throwing.
    stdfs::directory_iterator it(dir, ec);
    if (ec) {
        if (ec == std::errc::no_such_file_or_directory) {
            return true;
        }
        HACORE_ERROR(QLIBC_ERR_FILE);
        return false;
    }
    for (; it != stdfs::directory_iterator(); it.increment(ec)) {
        const std::string name = it->path().filename().string();
        // Stray files and folders without a usable INFO are passed over silently and do not fail
        // the listing.
        if (ValidName(name) && Installed(name)) {
            names.push_back(name);
        }
    }
    // A failed increment turns the iterator into the end iterator, so the loop stops as if it were
    // done. Only ec tells the two apart, and the partial list is dropped.
    if (ec) {
        names.clear();
        HACORE_ERROR(QLIBC_ERR_FILE);
        return false;
    }
    // A directory iterator gives entries in no set order, so the sort is what makes the result
    // stable.
    std::sort(names.begin(), names.end());
    return true;
}

// Whether the package folder lies inside the node root once links are resolved, so that a
// link planted at "/var/packages" can never lead a removal outside it.
bool InsideRoot(const std::string& mappedDir) {
    const std::string root = quelenv::Root();
    // An empty root means there is no node root to stay inside, so there is nothing to compare.
    if (root.empty()) {
        return true;
    }
    std::error_code ec;
    const stdfs::path realRoot = stdfs::canonical(root, ec);
    if (ec) {
        return false;
    }
    // Only the parent is resolved. The last component may itself be a link, and remove_all deletes
    // such a link without following it.
    const stdfs::path realParent = stdfs::canonical(stdfs::path(mappedDir).parent_path(), ec);
    if (ec) {
        return false;
    }
    // Paths are compared component by component, not as text. With the root "/srv/node", the
    // parent "/srv/node2/var" differs at the second name and is refused, though its text begins
    // with the same characters.
    auto mismatch =
        std::mismatch(realRoot.begin(), realRoot.end(), realParent.begin(), realParent.end());
    return mismatch.first == realRoot.end();
}

void RecordUninstall(const std::vector<std::string>& names, bool force, int result) {
    Json::Value call(Json::objectValue);
    call["call"] = "uninstallPKGs";
    // Set as an array up front, so an empty request is logged as [] and not as null.
    call["names"] = Json::Value(Json::arrayValue);
    for (const std::string& name : names) {
        call["names"].append(name);
    }
    call["force"] = force;
    call["result"] = result;
    Json::StreamWriterBuilder builder;
    // An empty indentation makes the writer put the whole object on one line, which keeps one
    // request per line in the log.
    builder["indentation"] = "";
    hacore::AppendWhole(quelenv::PlatformPath(kPackagesLog),
                        Json::writeString(builder, call) + "\n");
}

}  // namespace

PackageManager::PackageManager() {}

PackageManager::~PackageManager() {}

int PackageManager::getServiceStatus(const std::string& name, bool& running,
                                     bool requireInstalled) {
    running = false;
    if (!ValidName(name)) {
        HACORE_ERROR(QLIBC_ERR_INVALID);
        return -1;
    }
    // With requireInstalled false the folder is not looked at, and the answer comes from the state
    // file alone.
    if (requireInstalled && !Installed(name)) {
        HACORE_ERROR(QLIBC_ERR_FILE);
        return -1;
    }
    Json::Value state;
    if (!services_internal::LoadState(kPackagesState, state)) {
        return -1;
    }
    // ServiceState fills both flags. This one is read only because the helper needs a place for
    // it.
    bool enabled = false;
    if (!ServiceState(state, name, enabled, running)) {
        return -1;
    }
    return 0;
}

// Folds each failure into false: a caller cannot tell a disabled service from a package that is
// not installed or a state that cannot be read.
bool PackageManager::isServiceEnabled(const std::string& name) {
    if (!Installed(name)) {
        return false;
    }
    Json::Value state;
    if (!services_internal::LoadState(kPackagesState, state)) {
        return false;
    }
    bool enabled = false;
    bool running = false;
    return ServiceState(state, name, enabled, running) && enabled;
}

// Fills only the fields chosen in fieldMask, while the name is set for each package. The filter is
// one exact name, not a pattern, and a valid name that is not installed gives 0 with an empty
// list.
int PackageManager::enumPackageInfo(std::list<PackageInfo>& packages, const std::string& nameFilter,
                                    uint64_t fieldMask) {
    packages.clear();
    std::vector<std::string> names;
    if (nameFilter.empty()) {
        if (!InstalledNames(names)) {
            return -1;
        }
    } else if (!ValidName(nameFilter)) {
        HACORE_ERROR(QLIBC_ERR_INVALID);
        return -1;
    } else if (Installed(nameFilter)) {
        names.push_back(nameFilter);
    }

    Json::Value state(Json::objectValue);
    // The state is loaded only when the status is asked for, so a bad state file does not stop a
    // caller who wants just names or versions.
    if ((fieldMask & PKG_INFO_STATUS) != 0 &&
        !services_internal::LoadState(kPackagesState, state)) {
        return -1;
    }
    // Results are gathered here and swapped in at the end, so a failure halfway leaves the
    // caller's list empty instead of partly filled.
    std::list<PackageInfo> found;
    for (const std::string& name : names) {
        std::map<std::string, std::string> info;
        if (!ReadInfo(name, info)) {
            continue;  // removed while we listed
        }
        PackageInfo package;
        package.name = name;
        if ((fieldMask & PKG_INFO_VERSION) != 0) {
            package.version = InfoValue(info, "version");
        }
        if ((fieldMask & PKG_INFO_CLASS) != 0) {
            package.pkgClass = InfoValue(info, "class");
        }
        if ((fieldMask & PKG_INFO_DISPLAY_NAME) != 0) {
            package.displayName = InfoValue(info, "displayname");
        }
        if ((fieldMask & PKG_INFO_DESCRIPTION) != 0) {
            package.description = InfoValue(info, "description");
        }
        if ((fieldMask & PKG_INFO_MAINTAINER) != 0) {
            package.maintainer = InfoValue(info, "maintainer");
        }
        // One malformed entry fails the whole listing, not just its own package.
        if ((fieldMask & PKG_INFO_STATUS) != 0 &&
            !ServiceState(state, name, package.enabled, package.running)) {
            return -1;
        }
        found.push_back(package);
    }
    packages.swap(found);
    return 0;
}

// Returns 0 or -1 and logs one line on each path. force only drops the demand that each package be
// installed; the name check still applies.
int PackageManager::uninstallPKGs(const std::vector<std::string>& names, bool force) {
    // The whole request is checked before anything is removed.
    for (const std::string& name : names) {
        if (!ValidName(name)) {
            HACORE_ERROR(QLIBC_ERR_INVALID);
            RecordUninstall(names, force, -1);
            return -1;
        }
        if (!force && !Installed(name)) {
            HACORE_ERROR(QLIBC_ERR_FILE);
            RecordUninstall(names, force, -1);
            return -1;
        }
    }
    int result = 0;
    for (const std::string& name : names) {
        const std::string dir = PackageDir(name);
        struct stat st;
        // lstat also sees a dangling link under the package's name. A name given twice is
        // harmless: its folder is gone by the second round, which is skipped here.
        if (lstat(dir.c_str(), &st) != 0) {
            continue;  // not installed: skipped (force)
        }
        if (!InsideRoot(dir)) {
            HACORE_ERROR(QLIBC_ERR_FILE);
            result = -1;
            // A failure marks the result but does not end the loop, so the remaining packages are
            // still removed and -1 may stand for a partly done request.
            continue;
        }
        std::error_code ec;
        stdfs::remove_all(dir, ec);
        if (ec) {
            HACORE_ERROR(QLIBC_ERR_FILE);
            result = -1;
        }
    }
    RecordUninstall(names, force, result);
    return result;
}

}  // namespace QUELPackageTool
