// Copies files between this node and its peer by running rsync against the peer's quelha_root
// module, tells whether a file equals the peer's copy, and holds helpers for file ages and for
// emptying directories. The two copy functions return 1 for success and 0 for failure, and share
// port, options and password file. Their local path passes through quelenv::RootPath, while the
// remote location is built from the path as given. The shorter overloads use one path on both
// nodes.
#define HA_LOG_UNIT "util/util"
#include "internal/halog.h"
#include "internal/text_helpers.h"

#include <stdio.h>
#include <sys/stat.h>

#include <boost/system/error_code.hpp>
#include <string>
#include <vector>

#include <quelha/util.h>
#include <quelha/util_rsync.h>
#include <quelplatform/quelenv.h>

namespace {

const char* const kRsync = "/usr/bin/rsync";
const char* const kRsyncPasswordFile = "/usr/quel/etc/packages/Pairvault/confsync/rsync.pw";
// rsync started with wait, null streams, other descriptors closed and a new session.
const int kRsyncExecOptions = 187;
const size_t kRemoteDestinationSize = 128;
const size_t kRemoteSourceSize = 1024;
const size_t kChecksumLineSize = 32;
const time_t kUIOpenedMaxAge = 60;

// "--password-file=" and the password file of this node.
std::string PasswordFileArgument() {
    return "--password-file=" + quelenv::RootPath(kRsyncPasswordFile);
}

// "root@<address>::quelha_root/<path>" in a buffer of the given size; false when it does not fit.
bool RemoteLocation(const char* address, const char* path, size_t size, std::string& out) {
    // The format brings its own slash, so the absolute path /etc/a becomes quelha_root//etc/a. The
    // text is filled in even when it is too long, and the callers log it then.
    out = FormattedString("root@%s::quelha_root/%s", address, path);
    // One place is kept for a terminating NUL: with a size of 128, 127 characters pass and 128 are
    // refused.
    return out.size() < size;
}

}  // namespace

int HARsyncToRemote(const char* address, const char* localPath, const char* remotePath) {
    if (address == nullptr || localPath == nullptr || remotePath == nullptr) {
        HA_LOG(ERROR, "%s", strerror(EINVAL));
        return 0;
    }
    std::string destination;
    if (!RemoteLocation(address, remotePath, kRemoteDestinationSize, destination)) {
        HA_LOG(ERROR, "rsync destination too long: %s", destination.c_str());
        return 0;
    }
    const std::string password = PasswordFileArgument();
    const std::string local = quelenv::RootPath(localPath);
    // In the options, a keeps modes, times and owners, c compares contents by checksum instead of
    // size and time, and s keeps a path with spaces in one piece. The list is variadic, so it has
    // to end with a null of pointer type.
    int status = QLIBCExecl(kRsyncExecOptions, kRsync, "--port=874", "-acs", password.c_str(),
                            local.c_str(), destination.c_str(), static_cast<char*>(nullptr));
    if (status == 0) {
        return 1;
    }
    HA_LOG(ERROR, "Failed to sync %s to remote. rsync returned %d", localPath, status);
    return 0;
}

int HARsyncToRemote(const char* address, const char* path) {
    return HARsyncToRemote(address, path, path);
}

int HARsyncToLocal(const char* address, const char* remotePath, const char* localPath,
                   bool removeSource) {
    if (address == nullptr || remotePath == nullptr || localPath == nullptr) {
        HA_LOG(ERROR, "%s", strerror(EINVAL));
        return 0;
    }
    std::string source;
    if (!RemoteLocation(address, remotePath, kRemoteSourceSize, source)) {
        HA_LOG(ERROR, "rsync source too long: %s", source.c_str());
        return 0;
    }
    const std::string password = PasswordFileArgument();
    const std::string local = quelenv::RootPath(localPath);
    int status;
    // With the extra option rsync deletes the peer's files once they have been transferred;
    // directories stay there.
    if (removeSource) {
        status = QLIBCExecl(kRsyncExecOptions, kRsync, "--port=874", "-acs", password.c_str(),
                            source.c_str(), local.c_str(), "--remove-source-files",
                            static_cast<char*>(nullptr));
    } else {
        status = QLIBCExecl(kRsyncExecOptions, kRsync, "--port=874", "-acs", password.c_str(),
                            source.c_str(), local.c_str(), static_cast<char*>(nullptr));
    }
    if (status == 0) {
        return 1;
    }
    HA_LOG(ERROR, "Failed to sync %s from remote. rsync returned %d", remotePath, status);
    return 0;
}

int HARsyncToLocal(const char* address, const char* path, bool removeSource) {
    return HARsyncToLocal(address, path, path, removeSource);
}

// Returns 1 when the peer's copy is the same. The n option makes rsync a dry run and i makes it
// print a line for each item it would change, so no output means no difference. Because a is also
// given, a differing mode or modification time counts as a difference too. A failure gives 0, just
// like a difference.
int HAFileRemoteChecksum(const char* path) {
    if (path == nullptr) {
        HA_LOG(ERROR, "%s", strerror(EINVAL));
        return 0;
    }
    char address[20] = {0};
    if (QUELHAGetConf(HA_CONF_REMOTE_DRBD_IP, 0, address, sizeof(address)) != 0) {
        HA_LOG(ERROR, "Failed to get remote drbd ip");
        return 0;
    }
    // The peer's copy lives at the same path: compare with the folder that holds it there (the
    // module's root alone would name a file of that name at the peer's root).
    std::string folder(path);
    // Keeps the folder with its final slash: /etc/a/b.conf gives /etc/a/. The format below adds no
    // slash of its own, since the folder of an absolute path begins with one.
    size_t slash = folder.rfind('/');
    folder = slash == std::string::npos ? std::string() : folder.substr(0, slash + 1);
    char remote[kRemoteDestinationSize];
    if (HASnprintf(remote, sizeof(remote), "root@%s::quelha_root%s", address, folder.c_str()) < 0) {
        HA_LOG(ERROR, "Failed to prepare rsync remote infomation");
        return 0;
    }
    quelha_internal::ArgVector argv{
        kRsync, "--port=874", "-cain", PasswordFileArgument(), quelenv::RootPath(path), remote};
    char line[kChecksumLineSize] = {0};
    if (HACommandExecAndGetLine(argv.data(), line, sizeof(line)) != 0) {
        HA_LOG(ERROR, "Failed to get md5 checksum from %s", path);
        return 0;
    }
    return line[0] == '\0' ? 1 : 0;
}

// Accepts ages from 0 up to, but not including, maxAge: with 60, a file 59 seconds old passes and
// one 60 seconds old does not. A timestamp in the future is refused.
bool isValidDate(time_t timestamp, time_t maxAge) {
    // The clock at the precision of file times: a file touched this moment is never in its
    // future.
    double age = difftime(quelenv::WallSeconds(), timestamp);
    if (age < 0) {
        return false;
    }
    return age < static_cast<double>(maxAge);
}

// Whether the web interface is open: its flag file was touched within the last minute.
bool QUELHAUIIsOpened(const char* path) {
    if (path == nullptr) {
        HA_LOG(ERROR, "%s", strerror(EINVAL));
        return false;
    }
    struct stat st;
    if (!quelenv::node::Stat(path, st)) {
        // A missing flag file is the normal closed state, so it is not logged.
        if (errno != ENOENT) {
            HA_LOG(ERROR, "Can't stat file %s: %m", path);
        }
        return false;
    }
    return isValidDate(st.st_mtime, kUIOpenedMaxAge);
}

namespace QUEL {
namespace HA {
namespace Lib {
namespace Util {

// Empties the directory but keeps the directory itself. A pattern has to match the whole name:
// "tmp" selects tmp but not tmp1. Without a pattern every listed entry goes.
bool RemoveAllInDirectory(const std::string& directory,
                          const boost::optional<std::regex>& pattern) {
    struct stat st;
    if (!quelenv::node::Stat(directory, st)) {
        return true;
    }
    if (!S_ISDIR(st.st_mode)) {
        HA_LOG(WARN, "%s is not a directory: %s", directory.c_str(),
               boost::system::error_code().message().c_str());
        return true;
    }
    std::vector<std::string> names;
    // The names are collected before the first removal, so deleting entries cannot disturb the
    // listing.
    quelenv::node::List(directory, names);
    const std::string prefix = directory.back() == '/' ? directory : directory + "/";
    for (const std::string& name : names) {
        if (pattern && !std::regex_match(name, *pattern)) {
            continue;
        }
        quelenv::node::RemoveAll(prefix + name);
    }
    return true;
}

// Returns 0 for a missing file as well as for a failed stat; only the second is logged, so callers
// cannot tell the two apart.
time_t GetLastModifyTime(const std::string& path) {
    struct stat st;
    if (!quelenv::node::Stat(path, st)) {
        if (errno != ENOENT) {
            HA_LOG(ERROR, "Can't stat file %s: %m", path.c_str());
        }
        return 0;
    }
    return st.st_mtime;
}

}  // namespace Util
}  // namespace Lib
}  // namespace HA
}  // namespace QUEL
