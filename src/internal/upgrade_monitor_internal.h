// Parts of the passive watch shared with its tests and fuzz target.
#pragma once

#include <sys/types.h>

namespace quelha_upgrade {

// What the passive last reported in the remote upgrade file.
enum class RemoteProgress {
    Unreadable,  // the file, its lock or the key could not be read
    Working,     // any other value
    Done,        // "DONE_PAS", in any case
    Failed,      // "FAIL_PAS", in any case
};

// Reads "progress" of "/var/lib/ha/ha_remote_upgrade" under a shared lock of its lock file.
RemoteProgress ReadRemoteProgress();

// Writes "remote_progress" under an exclusive lock of the lock file taken without waiting; a busy
// lock skips the write. True when written.
bool WriteRemoteProgress(int percent);

// Makes the remote upgrade file fresh (no "progress", no "remote_progress") under the exclusive
// lock, so that an earlier watch's report never ends a new one. True when done.
bool ResetRemoteProgress();

// Starts the watch of the passive's upgrade (HAUpgMonitorPassiveUpgrade) in a child that nobody
// waits for; the child ends with an immediate exit with status 0 whatever the outcome. The
// child's process id, or -1 when it could not be started.
pid_t StartPassiveWatch(bool isPackage);

}  // namespace quelha_upgrade
