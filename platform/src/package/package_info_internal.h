// The installed packages as the package manager stand-in sees them: the rule for a package name
// and the reader of a package's "INFO" file. Internal to libquelplatform, and exported for
// the web-API stand-in, which answers its package requests with the same reader.
#pragma once

#include <map>
#include <string>

#include "quelplatform/export.h"

namespace package_info {

// A package name is one path component: not empty, no "/", no "..", no NUL.
QUELPLATFORM_EXPORT bool ValidName(const std::string& name);

// The key=value lines of the INFO file of an installed package: "/var/packages/<name>" is a
// folder (not a link) holding a regular "INFO" file of at most 64 KiB. A line's key ends at its
// first "="; a line end "\r\n" is accepted; lines without a key are skipped; the first entry of a
// key wins and a value in double quotes loses them. False (info empty) when the name is not valid
// or the package is not installed.
QUELPLATFORM_EXPORT bool ReadInfo(const std::string& name,
                                  std::map<std::string, std::string>& info);

}  // namespace package_info
