// Control of the package's file-sync (lsyncd) processes, and the rsync password files that the
// copying needs. Nothing here writes a log line: every failure is a result code, and the callers
// log it.
//
// Each running process P (its pid file names it) is asked through two FIFOs and kept to one asker
// at a time by a lock file: the command FIFO "/var/run/ha/lsyncd.fifoCmd.P" takes one command
// byte, the data FIFO "/var/run/ha/lsyncd.fifoData.P" gives the reply, and the asker holds an
// exclusive flock of "/tmp/ha.lsyncd.lock.P" from the command to the end of the reply. A reply is a
// line with the number of lines that follow (decimal), then those lines, each "key:value" (split
// at the first ':'; a line without ':' counts but gives nothing). A line holds at most 255
// characters: a longer one is read to its end, counts as one of the reply's lines and gives
// nothing, as does a line that holds a NUL byte. Every wait is bounded: the lock 5 s, the command
// byte 5 s, the reply's first byte 2 s, each pause inside a line 5 s.
#pragma once

#include <quelha/export.h>

#include <map>
#include <string>
#include <vector>

namespace QUEL {
namespace HA {
namespace Lib {
namespace SystemSync {

// The file-sync processes, each with its pid file.
enum LsyncdProcess {
    SYSTEM_SYNC = 0,            // "/var/run/ha/lsyncd_system_sync.pid"
    SYSTEM_SYNC_ON_MODIFY = 1,  // "/var/run/ha/lsyncd_system_sync_on_modify.pid"
    LOCAL_BACKUP = 2,           // "/var/run/ha/lsyncd_local_backup.pid"
};

// Result codes of the queries.
enum LsyncdResult {
    LSYNCD_OK = 0,
    // The process does not run: its pid file names no live process, or a pid below 1.
    LSYNCD_NOT_RUNNING = -2,
    // The lock file stayed locked through 50 waits of 100 ms.
    LSYNCD_LOCKED = -3,
    // The data FIFO cannot be opened, or what is there is not a FIFO.
    LSYNCD_DATA_FIFO = -4,
    // The command FIFO cannot be opened (for example because the process does not read it), or
    // what is there is not a FIFO.
    LSYNCD_COMMAND_FIFO = -5,
    // Waiting for the reply failed (a signal came, for instance).
    LSYNCD_WAIT_FAILED = -6,
    // No reply within 2 s.
    LSYNCD_NO_REPLY = -7,
    // A reply line did not complete: 50 reads in a row found no data, 100 ms apart.
    LSYNCD_LINE_STALLED = -8,
    // The data FIFO ended or failed in the middle of the reply (or a line ran past 64 KiB).
    LSYNCD_REPLY_ENDED = -9,
    // The reply's first line is not a count: not decimal digits alone, or above 1000000.
    LSYNCD_BAD_COUNT = -10,
    // The lock file cannot be opened: missing folder, a link, or not a regular file.
    LSYNCD_LOCK_FILE = -11,
    // Locking failed for another reason than "would block".
    LSYNCD_LOCK_FAILED = -12,
    // The command byte was still not written after 50 waits of 100 ms (the FIFO is full).
    LSYNCD_COMMAND_BUSY = -13,
    // Writing the command byte failed otherwise (the reader left, for instance).
    LSYNCD_COMMAND_WRITE = -14,
};

// What a status reply says: each flag (true when its value is exactly "true"; a flag named twice
// keeps its last value), and the values of the lines "error desc".
struct QUELHA_EXPORT LsyncdStatus {
    std::map<std::string, bool> flags;
    std::vector<std::string> errors;
};

// One line of an event reply: the text before its first ':' and the text after it.
struct QUELHA_EXPORT LsyncdEvent {
    std::string key;
    std::string value;
};

// Asks the process for a consistency check (command 4) and reads no reply. 0 when the byte was
// delivered, else a code of LsyncdResult.
QUELHA_EXPORT int CheckConsistency(LsyncdProcess process);

// Asks for the status (command 1) and fills the status with what the reply says. 0, or a code of
// LsyncdResult; after a failure the status keeps what was read before it.
QUELHA_EXPORT int GetStatus(LsyncdProcess process, LsyncdStatus& status);

// Asks for the pending events (command 2) and appends one event per reply line with a ':' (the
// list is not cleared first). 0, or a code of LsyncdResult; the events read before a failure stay.
QUELHA_EXPORT int GetEvents(LsyncdProcess process, std::vector<LsyncdEvent>& events);

// The same for the abandoned events (command 3).
QUELHA_EXPORT int GetAbandonedEvents(LsyncdProcess process, std::vector<LsyncdEvent>& events);

// Writes the rsync password derived from the number (binding passes the pair's key seed; the
// same number gives the same password of decimal digits on every node): the client file holds
// the password alone, the daemon file "root:" and the password, neither with a line end. Both
// are written whole, mode 0600. 0 both written; -1 for a null path or a file that could not be
// written.
QUELHA_EXPORT int GenPWFile(unsigned int number, const char* clientFile, const char* daemonFile);

}  // namespace SystemSync
}  // namespace Lib
}  // namespace HA
}  // namespace QUEL
