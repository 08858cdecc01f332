// Internals of the status vocabulary (unit "ha_status"), for the suites.
#pragma once

#include <string>

#include "quelha/ha_status.h"

// The text of a node status ("none" ... "standalone"); a value outside 0-8 gives "unknown" after
// an ERROR line.
std::string HANodeStatusToString(HAOverviewNodeStatus status);
