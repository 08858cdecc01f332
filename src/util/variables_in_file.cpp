// Keeps strings and booleans by key in a plain file through the QLIBC key-value calls, each access
// made under a lock on that same file. HALockByFile takes the lock when constructed and gives it
// back when destroyed, so a method holds it until it returns. Writers ask for an exclusive lock,
// readers for a shared one.
#define HA_LOG_UNIT "util/variables_in_file"
#include "internal/halog.h"

#include <fcntl.h>
#include <unistd.h>

#include <quelha/variables_in_file.h>
#include <quelplatform/quelenv.h>

namespace QUEL {
namespace HA {
namespace Lib {
namespace Util {

namespace {

const int kLockWait = 10;
const int kStrBufferSize = 256;
// Room for "false", the longer text setBool writes: 6 bytes with its terminator.
const int kBoolBufferSize = 8;

}  // namespace

HALockByFile::HALockByFile(const std::string& path, bool exclusive, int wait) : _fd(-1) {
    if (QLIBCFileLockTimeByFile(path.c_str(), exclusive ? 1 : 0, wait, &_fd) == 0) {
        HA_LOG(ERROR, "Failed to lock %s: %s", path.c_str(), strerror(errno));
        // -1 marks "no lock held", so the destructor skips the unlock.
        _fd = -1;
    }
}

HALockByFile::~HALockByFile() {
    if (_fd == -1) {
        return;
    }
    if (QLIBCFileUnlockByFile(_fd) != 0) {
        HA_LOG(ERROR, "Failed to unlock %d", _fd);
    }
}

VariablesInFile::VariablesInFile(const std::string& path) : _path(path) {
    // A failure is only logged, as a constructor has no result to return.
    if (QLIBCFileExist(_path.c_str()) != 1 && QLIBCFileTouch(_path.c_str()) != 0) {
        HA_LOG(ERROR, "Failed to create %s: %s", _path.c_str(), strerror(errno));
    }
}

bool VariablesInFile::setStr(const std::string& key, const std::string& value) {
    HALockByFile lock(_path, true, kLockWait);
    // Without the exclusive lock another writer may be rewriting the file: writing now could
    // lose its update, so the write fails instead.
    if (!lock.locked() || QLIBCFileSetKeyValue(_path.c_str(), key.c_str(), value.c_str(), 0) < 0) {
        HA_LOG(ERROR, "Failed to set key %s, value %s", key.c_str(), value.c_str());
        return false;
    }
    return true;
}

bool VariablesInFile::setBool(const std::string& key, bool value) {
    return setStr(key, value ? "true" : "false");
}

std::string VariablesInFile::getStr(const std::string& key) {
    HALockByFile lock(_path, false, kLockWait);
    char buffer[kStrBufferSize] = {0};
    // A result below 1 gives an empty string, so callers cannot tell an absent key from an empty
    // value.
    if (QLIBCFileGetKeyValue(_path.c_str(), key.c_str(), buffer, kStrBufferSize, 0) < 1) {
        return std::string();
    }
    return std::string(buffer);
}

bool VariablesInFile::getBool(const std::string& key, const bool& defaultValue) {
    HALockByFile lock(_path, false, kLockWait);
    char buffer[kBoolBufferSize] = {0};
    if (QLIBCFileGetKeyValue(_path.c_str(), key.c_str(), buffer, kBoolBufferSize, 0) < 1) {
        return defaultValue;
    }
    // Text other than "true" gives false, not defaultValue.
    return strcmp(buffer, "true") == 0;
}

bool VariablesInFile::remove(const std::string& key) {
    HALockByFile lock(_path, true, kLockWait);
    if (!lock.locked()) {
        return false;
    }
    return QLIBCFileRemoveKey(_path.c_str(), key.c_str()) >= 0;
}

void VariablesInFile::clear() {
    HALockByFile lock(_path, true, kLockWait);
    if (!lock.locked()) {
        return;
    }
    // Truncates in place instead of deleting, so the path stays there for the next access.
    int fd = quelenv::node::Open(_path, O_WRONLY | O_TRUNC | O_CREAT | O_CLOEXEC, 0644);
    if (fd >= 0) {
        close(fd);
    }
}

}  // namespace Util
}  // namespace Lib
}  // namespace HA
}  // namespace QUEL
