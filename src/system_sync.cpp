// Control of the file-sync processes through their FIFOs, and the rsync password files. This
// unit writes no log line: its callers log the result codes.
#include "internal/system_sync_internal.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <random>
#include <string>

#include <quelha/system_sync.h>
#include <quelplatform/hacore.h>
#include <quelplatform/qlibc.h>
#include <quelplatform/quelenv.h>

namespace QUEL {
namespace HA {
namespace Lib {
namespace SystemSync {

namespace {

const char* const kCommandFifo = "/var/run/ha/lsyncd.fifoCmd";
const char* const kDataFifo = "/var/run/ha/lsyncd.fifoData";
const char* const kLockFile = "/tmp/ha.lsyncd.lock";

// 50 waits of 100 ms: for the lock, for the command byte, inside a reply line.
const int kRetries = 50;
const double kRetryPause = 0.1;
// The first byte of the reply comes within 2 s.
const double kReplyWait = 2.0;
// The drain reads stale replies in chunks, at most 256 KiB: four times what a FIFO holds by
// default, so that no stale reply a FIFO keeps is left, and a writer that never stops cannot keep
// the asker draining.
const size_t kDrainChunk = 256;
const int kDrainReads = 1024;

// The rsync password's own stream of the seed (the Corosync key has another).
const std::uint32_t kPasswordStream = 0x72737931;  // "rsy1"

// "<base>.<pid>" into the buffer; false when it does not fit.
bool ProcessPath(char (&buffer)[kLsyncdBufferSize], const char* base, int pid) {
    return HASnprintf(buffer, sizeof(buffer), "%s.%d", base, pid) >= 0;
}

bool IsFifo(int fd) {
    struct stat st;
    return fstat(fd, &st) == 0 && S_ISFIFO(st.st_mode);
}

bool IsRegular(int fd) {
    struct stat st;
    return fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
}

void CloseKeepErrno(int fd) {
    const int saved = errno;
    close(fd);
    errno = saved;
}

// The pid of the running process; 0 when it does not run.
int RunningPid(LsyncdProcess process) {
    const char* pidFile = GetLsyncdPidFile(process);
    if (QLIBCProcAliveByPidFile(pidFile) != 1) {
        return 0;
    }
    const int pid = QLIBCReadPidFile(pidFile);
    return pid >= 1 ? pid : 0;
}

// Opens a FIFO of the process without blocking; -1 when it cannot be opened or is no FIFO.
int OpenFifo(const char* path, int flags) {
    const int fd = quelenv::node::Open(path, flags | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return -1;
    }
    if (!IsFifo(fd)) {
        close(fd);
        return -1;
    }
    return fd;
}

// Throws away what earlier askers left in the data FIFO.
void DrainFifo(int fd) {
    char chunk[kDrainChunk];
    for (int reads = 0; reads < kDrainReads; ++reads) {
        const ssize_t n = read(fd, chunk, sizeof(chunk));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return;
        }
    }
}

// Splits a reply line at its first ':'; false for a line without one.
bool SplitLine(const char* line, std::string& key, std::string& value) {
    const char* colon = strchr(line, ':');
    if (colon == nullptr) {
        return false;
    }
    key.assign(line, static_cast<size_t>(colon - line));
    value.assign(colon + 1);
    return true;
}

// Reads count lines and hands each key and value to take.
template <typename Take>
int ReadReplyLines(int fd, int count, Take take) {
    char line[kLsyncdBufferSize];
    for (int i = 0; i < count; ++i) {
        const int rc = ReadFifoLine(fd, line, sizeof(line));
        if (rc < 0) {
            return rc;
        }
        std::string key;
        std::string value;
        if (rc == 0 && SplitLine(line, key, value)) {
            take(key, value);
        }
    }
    return LSYNCD_OK;
}

std::string DerivePassword(unsigned int number) {
    std::seed_seq sequence{kPasswordStream, static_cast<std::uint32_t>(number)};
    std::mt19937 generator(sequence);
    return std::to_string(static_cast<std::uint32_t>(generator()));
}

}  // namespace

const char* GetLsyncdPidFile(LsyncdProcess process) {
    switch (process) {
        case SYSTEM_SYNC:
            return "/var/run/ha/lsyncd_system_sync.pid";
        case SYSTEM_SYNC_ON_MODIFY:
            return "/var/run/ha/lsyncd_system_sync_on_modify.pid";
        case LOCAL_BACKUP:
            return "/var/run/ha/lsyncd_local_backup.pid";
    }
    return "";
}

int WriteLsyncdCommand(int fd, char command) {
    // A reader that leaves between the open and the write would end the caller with SIGPIPE: the
    // write runs with it blocked, and a SIGPIPE that the write itself raised is taken back.
    sigset_t pipeSignal;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    sigset_t pending;
    sigemptyset(&pending);
    sigpending(&pending);
    const bool wasPending = sigismember(&pending, SIGPIPE) == 1;
    sigset_t previous;
    pthread_sigmask(SIG_BLOCK, &pipeSignal, &previous);

    int rc = LSYNCD_OK;
    int sleeps = 0;
    for (;;) {
        const ssize_t n = write(fd, &command, 1);
        if (n == 1) {
            break;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
            if (sleeps == kRetries) {
                rc = LSYNCD_COMMAND_BUSY;
                break;
            }
            quelenv::Sleep(kRetryPause);
            ++sleeps;
            continue;
        }
        if (n < 0 && errno == EPIPE && !wasPending) {
            const struct timespec none = {0, 0};
            while (sigtimedwait(&pipeSignal, nullptr, &none) < 0 && errno == EINTR) {
            }
        }
        rc = LSYNCD_COMMAND_WRITE;
        break;
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return rc;
}

int SendLsyncdCommand(LsyncdProcess process, char command, int& lockFd) {
    const int pid = RunningPid(process);
    if (pid < 1) {
        return LSYNCD_NOT_RUNNING;
    }
    char dataPath[kLsyncdBufferSize];
    char commandPath[kLsyncdBufferSize];
    char lockPath[kLsyncdBufferSize];
    if (!ProcessPath(dataPath, kDataFifo, pid)) {
        return LSYNCD_DATA_FIFO;
    }
    if (!ProcessPath(commandPath, kCommandFifo, pid)) {
        return LSYNCD_COMMAND_FIFO;
    }
    if (!ProcessPath(lockPath, kLockFile, pid)) {
        return LSYNCD_LOCK_FILE;
    }

    // The lock file lies in a folder that everyone may write: never follow a link there, never
    // block on what is not a regular file.
    const int fd =
        quelenv::node::Open(lockPath, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
    if (fd < 0) {
        return LSYNCD_LOCK_FILE;
    }
    if (!IsRegular(fd)) {
        close(fd);
        return LSYNCD_LOCK_FILE;
    }
    lockFd = fd;
    int sleeps = 0;
    while (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno != EWOULDBLOCK) {
            return LSYNCD_LOCK_FAILED;
        }
        if (sleeps == kRetries) {
            return LSYNCD_LOCKED;
        }
        quelenv::Sleep(kRetryPause);
        ++sleeps;
    }

    const int data = OpenFifo(dataPath, O_RDONLY);
    if (data < 0) {
        return LSYNCD_DATA_FIFO;
    }
    DrainFifo(data);
    close(data);

    const int commandFd = OpenFifo(commandPath, O_WRONLY);
    if (commandFd < 0) {
        return LSYNCD_COMMAND_FIFO;
    }
    const int rc = WriteLsyncdCommand(commandFd, command);
    CloseKeepErrno(commandFd);
    return rc;
}

int WaitLsyncdData(LsyncdProcess process, int& dataFd) {
    const int pid = QLIBCReadPidFile(GetLsyncdPidFile(process));
    if (pid < 1) {
        return LSYNCD_NOT_RUNNING;
    }
    char dataPath[kLsyncdBufferSize];
    if (!ProcessPath(dataPath, kDataFifo, pid)) {
        return LSYNCD_DATA_FIFO;
    }
    const int fd = OpenFifo(dataPath, O_RDONLY);
    if (fd < 0) {
        return LSYNCD_DATA_FIFO;
    }
    dataFd = fd;
    // ppoll rather than pselect: a descriptor number beyond FD_SETSIZE is fine.
    struct pollfd readable = {fd, POLLIN, 0};
    const double wait = quelenv::RealSeconds(kReplyWait);
    struct timespec timeout;
    timeout.tv_sec = static_cast<time_t>(wait);
    timeout.tv_nsec = static_cast<long>((wait - static_cast<double>(timeout.tv_sec)) * 1e9);
    const int rc = ppoll(&readable, 1, &timeout, nullptr);
    if (rc < 0) {
        return LSYNCD_WAIT_FAILED;
    }
    if (rc == 0) {
        return LSYNCD_NO_REPLY;
    }
    return LSYNCD_OK;
}

int ReadFifoLine(int fd, char* text, size_t size) {
    if (text != nullptr && size > 0) {
        text[0] = '\0';
    }
    char line[kLsyncdBufferSize];
    size_t length = 0;
    size_t total = 0;
    bool nul = false;
    int idle = 0;
    for (;;) {
        char c;
        const ssize_t n = read(fd, &c, 1);
        if (n == 1) {
            idle = 0;
            if (c == '\n') {
                break;
            }
            if (++total > kLsyncdLineMax) {
                return LSYNCD_REPLY_ENDED;
            }
            nul = nul || c == '\0';
            if (length < sizeof(line) - 1) {
                line[length++] = c;
            }
            continue;
        }
        if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
            return LSYNCD_REPLY_ENDED;
        }
        if (++idle >= kRetries) {
            return LSYNCD_LINE_STALLED;
        }
        quelenv::Sleep(kRetryPause);
    }
    if (total > sizeof(line) - 1) {
        return kLsyncdLineTooLong;
    }
    if (nul) {
        return kLsyncdLineWithNul;
    }
    if (text != nullptr && size > 0) {
        const size_t copied = length < size - 1 ? length : size - 1;
        memcpy(text, line, copied);
        text[copied] = '\0';
    }
    return LSYNCD_OK;
}

int ReadLsyncdCount(int fd, int& count) {
    char line[kLsyncdBufferSize];
    const int rc = ReadFifoLine(fd, line, sizeof(line));
    if (rc < 0) {
        return rc;
    }
    if (rc != LSYNCD_OK || line[0] == '\0') {
        return LSYNCD_BAD_COUNT;
    }
    long value = 0;
    for (const char* p = line; *p != '\0'; ++p) {
        if (*p < '0' || *p > '9') {
            return LSYNCD_BAD_COUNT;
        }
        value = value * 10 + (*p - '0');
        if (value > kLsyncdMaxReplyLines) {
            return LSYNCD_BAD_COUNT;
        }
    }
    count = static_cast<int>(value);
    return LSYNCD_OK;
}

int ReadLsyncdStatusLines(int fd, int count, LsyncdStatus& status) {
    return ReadReplyLines(fd, count, [&status](const std::string& key, const std::string& value) {
        if (key == "error desc") {
            status.errors.push_back(value);
        } else {
            status.flags[key] = value == "true";
        }
    });
}

int ReadLsyncdEventLines(int fd, int count, std::vector<LsyncdEvent>& events) {
    return ReadReplyLines(fd, count, [&events](const std::string& key, const std::string& value) {
        events.push_back(LsyncdEvent{key, value});
    });
}

int QueryLsyncd(LsyncdProcess process, char command, int& dataFd, int& count, int& lockFd) {
    int rc = SendLsyncdCommand(process, command, lockFd);
    if (rc != LSYNCD_OK) {
        return rc;
    }
    rc = WaitLsyncdData(process, dataFd);
    if (rc != LSYNCD_OK) {
        return rc;
    }
    return ReadLsyncdCount(dataFd, count);
}

int GetLsyncdEventList(LsyncdProcess process, std::vector<LsyncdEvent>& events, char command) {
    int dataFd = -1;
    int lockFd = -1;
    int count = 0;
    int rc = QueryLsyncd(process, command, dataFd, count, lockFd);
    if (rc == LSYNCD_OK) {
        rc = ReadLsyncdEventLines(dataFd, count, events);
    }
    CloseFifoAndLock(dataFd, lockFd);
    return rc;
}

void CloseFifoAndLock(int dataFd, int lockFd) {
    if (dataFd >= 0) {
        close(dataFd);
    }
    if (lockFd >= 0) {
        flock(lockFd, LOCK_UN);
        close(lockFd);
    }
}

int CheckConsistency(LsyncdProcess process) {
    int lockFd = -1;
    const int rc = SendLsyncdCommand(process, LSYNCD_CMD_CONSISTENCY, lockFd);
    if (lockFd >= 0) {
        flock(lockFd, LOCK_UN);
        close(lockFd);
    }
    return rc;
}

int GetStatus(LsyncdProcess process, LsyncdStatus& status) {
    int dataFd = -1;
    int lockFd = -1;
    int count = 0;
    int rc = QueryLsyncd(process, LSYNCD_CMD_STATUS, dataFd, count, lockFd);
    if (rc == LSYNCD_OK) {
        rc = ReadLsyncdStatusLines(dataFd, count, status);
    }
    CloseFifoAndLock(dataFd, lockFd);
    return rc;
}

int GetEvents(LsyncdProcess process, std::vector<LsyncdEvent>& events) {
    return GetLsyncdEventList(process, events, LSYNCD_CMD_EVENTS);
}

int GetAbandonedEvents(LsyncdProcess process, std::vector<LsyncdEvent>& events) {
    return GetLsyncdEventList(process, events, LSYNCD_CMD_ABANDONED_EVENTS);
}

int GenPWFile(unsigned int number, const char* clientFile, const char* daemonFile) {
    if (clientFile == nullptr || daemonFile == nullptr) {
        return -1;
    }
    const std::string password = DerivePassword(number);
    if (!quelenv::node::Write(clientFile, password, 0600)) {
        return -1;
    }
    if (!quelenv::node::Write(daemonFile, "root:" + password, 0600)) {
        return -1;
    }
    return 0;
}

}  // namespace SystemSync
}  // namespace Lib
}  // namespace HA
}  // namespace QUEL
