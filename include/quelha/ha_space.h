// Replicated spaces (unit "ha_space"): disk locations. The two nodes name corresponding disks
// differently, so what crosses the pair names a disk by its position: the expansion unit and the
// slot, in decimal joined by "-".
#pragma once

#include <quelha/export.h>

#include <string>

// The position of the disk of a device path (a disk or one of its partitions) into the outputs
// that are not null: unit, slot and the partition number (0 for the disk). 0, or -1 (ERROR for a
// null path, a path that is no disk of the node, a position that cannot be had).
QUELHA_EXPORT int QUELHAGetDiskLocByDev(const char* path, unsigned int* unit, unsigned int* slot,
                                        unsigned int* partition);

// The location text "<unit>-<slot>" of the disk of a device path (a partition gives its disk's).
// True with out set; false, with ERROR "Failed to get disk location" and out untouched.
QUELHA_EXPORT bool GetDiskIndexByDev(const std::string& path, std::string& out);
