// Storage library stand-in: the HA util library's text of a disk's overall health state, the
// text that the disk info set's "HD_OVERVIEW_STATUS" holds.
#include <string>

#include "quelplatform/storage.h"

namespace QUEL {
namespace HA {
namespace Lib {
namespace Util {

std::string HADiskSmartOverviewStatusToString(DISK_SMART_OVERVIEW_STATUS status) {
    switch (status) {
        case DISK_SMART_OVERVIEW_STATUS_NORMAL:
            return "normal";
        case DISK_SMART_OVERVIEW_STATUS_WARNING:
            return "warning";
        case DISK_SMART_OVERVIEW_STATUS_CRASHED:
            return "crashed";
        case DISK_SMART_OVERVIEW_STATUS_DEACTIVATED:
            return "deactivated";
        case DISK_SMART_OVERVIEW_STATUS_UNKNOWN:
            break;
    }
    return "unknown";
}

}  // namespace Util
}  // namespace Lib
}  // namespace HA
}  // namespace QUEL
