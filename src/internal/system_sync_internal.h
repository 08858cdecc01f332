// The steps of the file-sync control channel (include/quelha/system_sync.h), for the suites and
// the fuzz targets. Descriptors that are "none" are -1.
#pragma once

#include <stddef.h>

#include <vector>

#include <quelha/system_sync.h>

namespace QUEL {
namespace HA {
namespace Lib {
namespace SystemSync {

// Command bytes.
enum LsyncdCommand : char {
    LSYNCD_CMD_STATUS = 1,
    LSYNCD_CMD_EVENTS = 2,
    LSYNCD_CMD_ABANDONED_EVENTS = 3,
    LSYNCD_CMD_CONSISTENCY = 4,
};

// Paths are built into buffers of this size; a reply line is collected in one of this size too
// (at most 255 characters and the terminator).
constexpr size_t kLsyncdBufferSize = 256;
// A line longer than the line buffer is read to its end, but not beyond this many bytes.
constexpr size_t kLsyncdLineMax = 64 * 1024;
// The most lines a reply may announce.
constexpr int kLsyncdMaxReplyLines = 1000000;
// ReadFifoLine's results for a line that is read to its end but given as the empty text: longer
// than the line buffer, or holding a NUL byte (a text would end there and say less than the line).
constexpr int kLsyncdLineTooLong = 1;
constexpr int kLsyncdLineWithNul = 2;

// The pid file of the process; the empty text for a value that names none.
const char* GetLsyncdPidFile(LsyncdProcess process);

// Sends the command byte to the running process: checks that it runs, opens and locks its lock
// file (the descriptor goes to lockFd as soon as the file is open, and stays locked for the
// caller), drains the data FIFO of stale replies and writes the byte into the command FIFO. 0, or
// a code of LsyncdResult.
int SendLsyncdCommand(LsyncdProcess process, char command, int& lockFd);

// Writes the command byte into an open command FIFO (non-blocking): a FIFO that is full is tried
// again every 100 ms, at most 50 times (LSYNCD_COMMAND_BUSY); any other failure is
// LSYNCD_COMMAND_WRITE. A reader that left makes the write fail with EPIPE and not end the process
// with SIGPIPE. 0 when the byte was written.
int WriteLsyncdCommand(int fd, char command);

// Opens the process's data FIFO (to dataFd) and waits at most 2 s until it is readable. 0, or a
// code of LsyncdResult.
int WaitLsyncdData(LsyncdProcess process, int& dataFd);

// Reads one line from the descriptor, a byte at a time, and copies at most size-1 characters of
// it and a terminator into text. 0 a line; kLsyncdLineTooLong, kLsyncdLineWithNul a line that
// gives nothing (read to its end; text empty); LSYNCD_LINE_STALLED, LSYNCD_REPLY_ENDED.
int ReadFifoLine(int fd, char* text, size_t size);

// Reads the count line of a reply. 0 with count set, or a code of LsyncdResult.
int ReadLsyncdCount(int fd, int& count);

// Read the count lines that follow the count line into the status or the events, as GetStatus
// and GetEvents do. 0, or the first failure of ReadFifoLine (what was read before stays).
int ReadLsyncdStatusLines(int fd, int count, LsyncdStatus& status);
int ReadLsyncdEventLines(int fd, int count, std::vector<LsyncdEvent>& events);

// SendLsyncdCommand, WaitLsyncdData and ReadLsyncdCount; the first code that is not 0. The
// descriptors are handed out as soon as they are open, also when a later step fails.
int QueryLsyncd(LsyncdProcess process, char command, int& dataFd, int& count, int& lockFd);

// Behind GetEvents (command 2) and GetAbandonedEvents (command 3).
int GetLsyncdEventList(LsyncdProcess process, std::vector<LsyncdEvent>& events, char command);

// Closes the data descriptor, unlocks and closes the lock descriptor; "none" is left alone.
void CloseFifoAndLock(int dataFd, int lockFd);

}  // namespace SystemSync
}  // namespace Lib
}  // namespace HA
}  // namespace QUEL
