// System information of the platform (stand-in): serial numbers and the physical memory of the
// node, from ".platform/system.json" of the node root (layout in
// platform/src/sysinfo/README.md).
#pragma once

#include <quelplatform/export.h>

#ifdef __cplusplus
extern "C" {
#endif

// The box's serial number ("serial"). Its length with the buffer filled; -1 when it is not
// known, does not fit into the buffer (it is never cut), an argument is invalid or the file is
// broken (the platform error is set).
QUELPLATFORM_EXPORT int QLIBGetOriginalSerialNumber(char* buffer, int size);

// The custom serial number given to the box ("custom_serial"). Its length with the buffer filled,
// 0 with an empty buffer when there is none; -1 as for QLIBGetOriginalSerialNumber.
QUELPLATFORM_EXPORT int QLIBGetOriginalCustomSerialNumber(char* buffer, int size);

// The physical memory in KiB ("mem_size_kb"); 0 when it cannot be had.
QUELPLATFORM_EXPORT unsigned int QLIBSystemPhysMemSizeGet(void);

#ifdef __cplusplus
}
#endif
