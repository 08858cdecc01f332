// rsync transfer to and from the peer, and small file utilities (unit "util/util").
//
// Files travel to the rsync daemon of the peer (port 874, module "quelha_root", user "root"; the
// module's root is the peer's file system root). The password is read from
// "/usr/quel/etc/packages/Pairvault/confsync/rsync.pw".
#pragma once

#include <quelha/export.h>

#include <time.h>

#include <boost/optional.hpp>
#include <regex>
#include <string>

// Copies the local file to the remote path on the peer at the address. 1 copied, 0 failed.
QUELHA_EXPORT int HARsyncToRemote(const char* address, const char* localPath,
                                  const char* remotePath);
// The same with one path for both sides.
QUELHA_EXPORT int HARsyncToRemote(const char* address, const char* path);

// Fetches the remote path of the peer into the local path; with removeSource the peer's copy is
// removed once transferred ("--remove-source-files"). 1 copied, 0 failed.
QUELHA_EXPORT int HARsyncToLocal(const char* address, const char* remotePath, const char* localPath,
                                 bool removeSource);
// The same with one path for both sides.
QUELHA_EXPORT int HARsyncToLocal(const char* address, const char* path, bool removeSource);
// Three texts would silently turn the third into the flag: spell out the four arguments.
QUELHA_EXPORT int HARsyncToLocal(const char* address, const char* remotePath,
                                 const char* localPath) = delete;

// 1 when the peer's copy of the file (same path) has the same content and attributes, so that
// rsync would change nothing; 0 otherwise or on failure.
QUELHA_EXPORT int HAFileRemoteChecksum(const char* path);

// True when the time stamp is not in the future and less than maxAge seconds old.
QUELHA_EXPORT bool isValidDate(time_t timestamp, time_t maxAge);

// True when the flag file exists and was modified less than 60 s ago.
QUELHA_EXPORT bool QUELHAUIIsOpened(const char* path);

namespace QUEL {
namespace HA {
namespace Lib {
namespace Util {

// Removes every entry of the directory (recursively), or with a pattern only the entries whose
// name matches it as a whole. A missing path or a path that is not a directory is left alone.
// Removal errors of single entries are ignored; an error listing the directory throws
// boost::filesystem::filesystem_error. Always true otherwise.
QUELHA_EXPORT bool RemoveAllInDirectory(const std::string& directory,
                                        const boost::optional<std::regex>& pattern = boost::none);

// Modification time of the file in seconds since the epoch; 0 when it is missing or cannot be
// examined.
QUELHA_EXPORT time_t GetLastModifyTime(const std::string& path);

}  // namespace Util
}  // namespace Lib
}  // namespace HA
}  // namespace QUEL
