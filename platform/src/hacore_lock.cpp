// HA core: numbered resource locks. Lock type N is an flock on ".platform/locks/resource.N".
// The lock belongs to the open file description, so a child forked while the lock is held shares
// it; an explicit unlock releases it for every sharer, and it ends by itself when the last
// process holding the description has ended.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <string>

#include "hacore_internal.h"
#include "quelplatform/hacore.h"
#include "quelplatform/qlibc.h"
#include "quelplatform/quelenv.h"

namespace {

// Longest real pause between two attempts while waiting for a lock.
const double kRetryRealSeconds = 0.002;

int OpenLockFile(int type) {
    std::string dir = quelenv::PlatformPath("locks");
    std::string path = dir + "/resource." + std::to_string(type);
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0 && errno == ENOENT && quelenv::MakeDirs(dir)) {
        fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    }
    return fd;
}

bool TryLock(int fd) {
    int rc;
    do {
        rc = flock(fd, LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    return rc == 0;
}

}  // namespace

extern "C" {

int HAResourceLock(FILE** handle, HA_RESOURCE_LOCK_TYPE type, unsigned seconds) {
    int number = static_cast<int>(type);
    if (handle != nullptr) {
        *handle = nullptr;
    }
    if (handle == nullptr || number < 0 || number >= HA_LOCK_TYPE_MAX) {
        HACORE_ERROR(QLIBC_ERR_INVALID);
        return -1;
    }
    int fd = OpenLockFile(number);
    if (fd < 0) {
        HACORE_ERROR(QLIBC_ERR_FILE);
        return -1;
    }
    bool locked = TryLock(fd);
    if (!locked && seconds > 0) {
        double deadline = quelenv::MonotonicNow() + static_cast<double>(seconds);
        double maxPause = kRetryRealSeconds / quelenv::TimeScale();
        for (;;) {
            double remaining = deadline - quelenv::MonotonicNow();
            if (remaining <= 0.0) {
                break;
            }
            quelenv::Sleep(std::min(remaining, maxPause));
            locked = TryLock(fd);
            if (locked) {
                break;
            }
        }
    }
    if (!locked) {
        close(fd);
        HACORE_ERROR(QLIBC_ERR_TIMEOUT);
        return -2;
    }
    FILE* stream = fdopen(fd, "r+");
    if (stream == nullptr) {
        close(fd);  // releases the lock
        HACORE_ERROR(QLIBC_ERR_FILE);
        return -1;
    }
    *handle = stream;
    return 0;
}

void HAResourceUnlock(FILE** handle) {
    if (handle == nullptr || *handle == nullptr) {
        return;
    }
    flock(fileno(*handle), LOCK_UN);
    fclose(*handle);
    *handle = nullptr;
}

}  // extern "C"
