// Internals of the background cluster check (unit "ha_load_overview") that its tests and fuzz
// target reach: the task that is the check's public state, the judgement of the process a task
// names, the lists of names joined into the record's fields, and the check's work itself.
#pragma once

#include <stddef.h>
#include <sys/types.h>

#include <string>

#include <quelha/ha_task.h>

namespace space_check_internal {

// The task of the check: owner, name, and its properties.
extern const char kTaskOwner[];
extern const char kTaskName[];
extern const char kStatusProperty[];
extern const char kPidProperty[];
extern const char kStartTimeProperty[];  // the check's start time (/proc), beside its pid
extern const char kStatusScanning[];
extern const char kStatusFinished[];
// The lock that makes the test of the task and the start of a child one step.
extern const char kStartLockPath[];

// What the process that a task records is.
enum class RecordedProcess {
    kRunning,  // the check: a live process with the recorded start time
    kEnded,    // no live process with the pid (a pid of 0 or less never names one)
    kOther,    // a live process that started at another time: the pid was given out again
};
RecordedProcess JudgeRecordedProcess(int pid, const std::string& startTime);

// The start time of a live process as the task records it (decimal clock ticks after the boot);
// empty when the process cannot be looked up.
std::string ProcessStartTime(pid_t pid);

// Appends the name to the list of a field of size bytes, "," between names. A name that would
// not fit whole with its separator and the terminator is left out (false, the field as it was).
bool AppendName(char* field, size_t size, const char* name);

// The check's work (everything the child finds, without the task and the save) into a record
// the caller zero-filled.
void FillSpaceCheckRecord(HA_SPACECHECK_TASK_STRUCT& record);

}  // namespace space_check_internal
