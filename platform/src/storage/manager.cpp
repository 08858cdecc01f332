// Storage library stand-in: the storage manager's view of one space and its identifiers for the
// user interface, and the storage web utilities' identifier of a space.
#include <string.h>

#include <string>

#include "quelplatform/storage.h"

namespace QUEL {
namespace KWS {
namespace STORAGE_MANAGER {

// The space is looked up again on each call, so two calls may give different records. An empty
// path, or any result of the lookup other than 1, gives an empty pointer.
SpaceInfoPtr Space::GetCurrent() const {
    if (path_.empty()) {
        return SpaceInfoPtr();
    }
    SPACE_INFO* info = nullptr;
    if (QUELSpaceInfoGet(path_.c_str(), &info) != 1) {
        // No SpaceInfoPtr takes the record up on this path, so whatever the call left in info is
        // released here.
        QUELSpaceInfoFree(info);
        return SpaceInfoPtr();
    }
    return SpaceInfoPtr(info);
}

// The identifier is a word for the type and the number that ends the pool path's last component: a
// volume in "/dev/vg12" becomes "volume_12". A type without a case of its own keeps "space".
std::string StorageUtil::ToUISpaceID(unsigned int spaceType, const std::string& poolPath) {
    const char* kind = "space";
    switch (spaceType) {
        case QUEL_SPACE_TYPE_VOLUME:
            kind = "volume";
            break;
        case QUEL_SPACE_TYPE_LUN:
            kind = "iscsi";
            break;
        case QUEL_SPACE_TYPE_POOL:
            kind = "pool";
            break;
        case QUEL_SPACE_TYPE_SSD:
            kind = "ssd";
            break;
        case QUEL_SPACE_TYPE_UNUSED_RAID:
            kind = "unused";
            break;
        default:
            break;
    }
    const size_t slash = poolPath.rfind('/');
    const std::string name = slash == std::string::npos ? poolPath : poolPath.substr(slash + 1);
    size_t digits = name.size();
    // Walks back over the trailing digits only: for "vg12" it stops at 2, and the text from there
    // is "12". Digits further forward do not count, so "md2x" has no number.
    while (digits > 0 && name[digits - 1] >= '0' && name[digits - 1] <= '9') {
        --digits;
    }
    if (digits == name.size()) {
        return kind;
    }
    return std::string(kind) + "_" + name.substr(digits);
}

}  // namespace STORAGE_MANAGER

namespace STORAGE_WEBUTILS {

std::string Volume::ToUISpaceID(const SPACE_INFO* space) {
    if (space == nullptr) {
        return std::string();
    }
    // The search is bounded by the array, so a pool path that fills it without a NUL is taken at
    // its full length and not read past its end.
    const char* end =
        static_cast<const char*>(memchr(space->szPoolPath, '\0', sizeof(space->szPoolPath)));
    const size_t length = end == nullptr ? sizeof(space->szPoolPath) : end - space->szPoolPath;
    return STORAGE_MANAGER::StorageUtil::ToUISpaceID(space->spaceType,
                                                     std::string(space->szPoolPath, length));
}

}  // namespace STORAGE_WEBUTILS
}  // namespace KWS
}  // namespace QUEL
