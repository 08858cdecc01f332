// The package manager of the platform (stand-in).
//
// An installed package is a folder "/var/packages/<name>/" holding an "INFO" file of key=value
// lines ("package", "version", "class", "displayname", "description", "maintainer"; a value in
// double quotes loses them). The package's name is its folder's name. The state of the
// packages' services is kept in ".platform/packages.json":
// {"<name>": {"enabled": true, "running": true}, ...}. Every uninstall request is recorded as one
// JSON line in ".platform/packages.log". The layout is documented in
// platform/src/package/README.md.
#pragma once

#include <quelplatform/export.h>

#include <stdint.h>

#include <list>
#include <string>
#include <vector>

namespace QUELPackageTool {

// Fields of enumPackageInfo (bits of the field mask); the name is always filled.
enum PackageInfoField : uint64_t {
    PKG_INFO_VERSION = 1ull << 0,
    PKG_INFO_CLASS = 1ull << 1,
    PKG_INFO_DISPLAY_NAME = 1ull << 2,
    PKG_INFO_DESCRIPTION = 1ull << 3,
    PKG_INFO_MAINTAINER = 1ull << 4,
    PKG_INFO_STATUS = 1ull << 5,  // enabled and running, from ".platform/packages.json"
};

// One installed package. Fields not asked for stay empty (false).
struct QUELPLATFORM_EXPORT PackageInfo {
    std::string name;
    std::string version;
    std::string pkgClass;  // "class" of INFO: "system" marks the packages of the system
    std::string displayName;
    std::string description;
    std::string maintainer;
    bool enabled = false;
    bool running = false;
};

class QUELPLATFORM_EXPORT PackageManager {
  public:
    PackageManager();
    ~PackageManager();

    // The running state of the package's service: 0 with running set; -1 for a name that is
    // not one path component, a malformed state, or (requireInstalled) a package that is not
    // installed. A package without an entry in the state is not running.
    int getServiceStatus(const std::string& name, bool& running, bool requireInstalled);

    // True when the package is installed and its service is enabled.
    bool isServiceEnabled(const std::string& name);

    // Replaces the list with the installed packages in name order: all of them for an empty
    // filter, otherwise the one package of exactly that name (none when it is not installed).
    // 0, or -1 (list empty) for a filter that is not one path component, a package folder that
    // cannot be listed, or a malformed service state when PKG_INFO_STATUS is asked for.
    int enumPackageInfo(std::list<PackageInfo>& packages, const std::string& nameFilter,
                        uint64_t fieldMask);

    // Removes the named packages (their folders). Names must be single path components (no
    // "/", no ".."); without force every package must be installed. A request that breaks
    // either rule removes nothing. 0 when every package was removed, -1 otherwise. The request
    // is recorded whatever its result.
    int uninstallPKGs(const std::vector<std::string>& names, bool force);
};

}  // namespace QUELPackageTool
