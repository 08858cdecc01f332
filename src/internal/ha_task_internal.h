// Internals of the cluster-check result record (unit "ha_task").
#pragma once

#include <quelplatform/qlibc.h>

namespace quelha_internal {

// The integer value of one key of a loaded record table: base 10, leading blanks and a sign
// accepted, the conversion stopping at the first other character; a value beyond the int range
// gives the nearest int. 0 for a missing key; a null table or key logs ERROR and gives 0.
int HASpaceCheckGetInt(const QLIBC_SZHASH* hash, const char* key);

}  // namespace quelha_internal
