// Internals of the unit "corosync" that the suites and the fuzz targets reach: the reader of the
// ring status that "corosync-cfgtool -s" prints.
#pragma once

#include <stddef.h>
#include <stdio.h>

namespace quelha_internal {

// A line of the ring status is judged by its first bytes only: Corosync's lines are short, and
// a line that never ends must not make the reader keep it whole.
constexpr size_t kRingStatusLineMax = 4095;

// Reads the ring status to its end, line by line: a line holding "FAULTY" sets heartbeatFaulty
// when it also holds "169.254.1.1" or "169.254.1.2" as a whole address, otherwise otherFaulty (both
// start false). False when the reading stopped on a read error rather than at the end.
bool CrsyncReadRingStatus(FILE* in, bool& otherFaulty, bool& heartbeatFaulty);

}  // namespace quelha_internal
