// Replicated spaces: disk locations.
#define HA_LOG_UNIT "ha_space"
#include "internal/halog.h"

#include <errno.h>
#include <string.h>

#include <string>

#include <quelha/ha_space.h>
#include <quelplatform/storage.h>

// Each output may be null if the caller does not need it. They are written only after both lookups
// have succeeded, so a failure leaves them unchanged.
int QUELHAGetDiskLocByDev(const char* path, unsigned int* unit, unsigned int* slot,
                          unsigned int* partition) {
    if (path == nullptr) {
        HA_LOG(ERROR, "%s", strerror(EINVAL));
        return -1;
    }
    DISK_PATH_INFO parsed;
    memset(&parsed, 0, sizeof(parsed));
    // Parsing comes first because the location lookup takes the parsed record as input.
    if (DiskPathParse(path, &parsed) != 0) {
        HA_LOG(ERROR, "Failed to get disk info");
        return -1;
    }
    DISK_LOCATION location = {0, 0};
    if (DiskGetLocation(&parsed, path, &location) != 0) {
        HA_LOG(ERROR, "Failed to get the disk location");
        return -1;
    }
    if (unit != nullptr) {
        *unit = location.unit;
    }
    if (slot != nullptr) {
        *slot = location.slot;
    }
    // A part number of 0 or less is reported as 0, which keeps a negative value from turning into
    // a huge unsigned one.
    if (partition != nullptr) {
        *partition = parsed.partNo > 0 ? static_cast<unsigned>(parsed.partNo) : 0;
    }
    return 0;
}

bool GetDiskIndexByDev(const std::string& path, std::string& out) {
    unsigned unit = 0;
    unsigned slot = 0;
    if (QUELHAGetDiskLocByDev(path.c_str(), &unit, &slot, nullptr) != 0) {
        HA_LOG(ERROR, "Failed to get disk location");
        return false;
    }
    // Unit 1 and slot 3 give "1-3". On failure out keeps its old value.
    out = std::to_string(unit) + "-" + std::to_string(slot);
    return true;
}
