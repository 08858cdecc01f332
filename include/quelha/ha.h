// Cluster lifecycle checks of the pair (unit "ha"): whether the passive node can carry what the
// active node has, and the small services beside them.
#pragma once

#include <quelha/export.h>

// 0 when the path is an existing block device, -1 otherwise (also for a null path).
QUELHA_EXPORT int HADevIsExist(const char* path);
