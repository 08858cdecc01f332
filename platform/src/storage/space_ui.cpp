// Storage library stand-in: how the storage manager and the storage web utilities show a space in
// the web interface: its status text and its identifier by its own path.
#include <string>

#include "quelplatform/storage.h"

namespace QUEL {
namespace KWS {
namespace STORAGE_MANAGER {

std::string Space::ToJsonSpaceStatus(const SPACE_INFO* space, bool withState) {
    if (space == nullptr) {
        return std::string();
    }
    if ((space->spaceStatus & (1u | 4u)) != 0) {
        return "crashed";
    }
    if ((space->spaceStatus & 2u) != 0) {
        return "degraded";
    }
    if ((space->spaceStatus & 8u) != 0) {
        return "configuring";
    }
    if (withState) {
        switch (space->spaceState) {
            case 5:
            case 6:
                return "expanding";
            case 12:
            case 13:
            case 14:
            case 21:
                return "checking";
            default:
                break;
        }
    }
    return "normal";
}

}  // namespace STORAGE_MANAGER

namespace STORAGE_WEBUTILS {

std::string Volume::ToUISpaceID(unsigned int referenceType, const std::string& path) {
    return STORAGE_MANAGER::StorageUtil::ToUISpaceID(referenceType, path);
}

}  // namespace STORAGE_WEBUTILS
}  // namespace KWS
}  // namespace QUEL
