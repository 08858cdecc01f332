// The reader of a process's line in /proc (/proc/<pid>/stat), reached by its tests and fuzz
// target.
#pragma once

#include <string>

#include "quelplatform/qlibc.h"

namespace qlibc_internal {

// Reads "<pid> (<name>) <state> <ppid> ... <start time> ..." (the start time is the line's 22nd
// field). The name runs to the line's last ")" and is cut to the record's field; every number must
// be decimal and fit its type. True with the record filled; false (record zeroed) for any other
// line. Never throws.
bool ParseProcStat(const std::string& line, QLIBC_PROC_INFO& info);

}  // namespace qlibc_internal
