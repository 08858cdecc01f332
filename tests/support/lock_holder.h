// Test support: another process holding an HA core resource lock while a test runs.
#pragma once

#include <stdio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <quelplatform/hacore.h>

namespace quelha_test {

// Whether the resource lock of the type is free for the current node now: taken at once (no
// wait) and given back.
inline bool ResourceLockIsFree(HA_RESOURCE_LOCK_TYPE type = HA_LOCK_RESOURCE) {
    FILE* handle = nullptr;
    if (HAResourceLock(&handle, type, 0) != 0) {
        return false;
    }
    HAResourceUnlock(&handle);
    return true;
}

// Holds the resource lock of the type in a child process from construction until Release (or the
// end of the object). held() says whether the child got it.
class LockHolder {
  public:
    explicit LockHolder(HA_RESOURCE_LOCK_TYPE type = HA_LOCK_RESOURCE) {
        int ready[2];
        if (pipe(ready) != 0) {
            return;
        }
        if (pipe(release_) != 0) {
            close(ready[0]);
            close(ready[1]);
            release_[0] = release_[1] = -1;
            return;
        }
        fflush(nullptr);
        child_ = fork();
        if (child_ == 0) {
            FILE* handle = nullptr;
            char byte = HAResourceLock(&handle, type, 0) == 0 ? 1 : 0;
            (void)!write(ready[1], &byte, 1);
            (void)!read(release_[0], &byte, 1);
            _exit(0);
        }
        char byte = 0;
        held_ = child_ > 0 && read(ready[0], &byte, 1) == 1 && byte == 1;
        close(ready[0]);
        close(ready[1]);
    }
    ~LockHolder() { Release(); }
    LockHolder(const LockHolder&) = delete;
    LockHolder& operator=(const LockHolder&) = delete;

    bool held() const { return held_; }

    // Lets the child give the lock up and end; waits for it.
    void Release() {
        if (release_[1] >= 0) {
            char byte = 0;
            (void)!write(release_[1], &byte, 1);
        }
        if (child_ > 0) {
            int status = 0;
            waitpid(child_, &status, 0);
            child_ = -1;
        }
        for (int& fd : release_) {
            if (fd >= 0) {
                close(fd);
                fd = -1;
            }
        }
        held_ = false;
    }

  private:
    int release_[2] = {-1, -1};
    pid_t child_ = -1;
    bool held_ = false;
};

}  // namespace quelha_test
