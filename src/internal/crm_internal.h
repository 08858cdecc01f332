// Internals of the unit "crm": the reader of the resource list, which takes the output of
// "crm_resource --list" as a stream so that it can be fed any bytes.
#pragma once

#include <stdio.h>

#include <set>
#include <string>

namespace crm_internal {

// Reads the resource list of the stream (a stdio stream with a descriptor) line by line: each
// primitive by its id, each "Master/Slave Set" or "Clone Set" by the id in its brackets; member
// lines (whose second character is white space) are skipped, "NO resources configured" ends the
// list, and a line that names no id is skipped with WARN "Unexpected output: %s". The number of
// ids, with ids replaced by them; -1 when the stream cannot be read as lines (ERROR "Failed to
// prepare input line stream"), ids then untouched.
int ReadResourceList(FILE* stream, std::set<std::string>& ids);

}  // namespace crm_internal
