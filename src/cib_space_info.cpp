// The space info set: the state of every space by its web-interface id, written whole and sent
// to the peer, and read back for either node.
#define HA_LOG_UNIT "cib_space_info"
#include "internal/cib_internal.h"
#include "internal/halog.h"
#include "internal/text_helpers.h"

#include <set>
#include <string>

#include <quelha/cib.h>
#include <quelha/cib_space_info.h>
#include <quelplatform/storage.h>

namespace {

using quelha_internal::FieldText;

// The spaces the set lists: volumes and iSCSI LUNs.
const unsigned kSpaceKinds = QUEL_SPACE_TYPE_VOLUME | QUEL_SPACE_TYPE_LUN;

// The device paths of the volumes that the mount table holds as ones that cannot be mounted.
std::set<std::string> CrashedPaths() {
    std::set<std::string> crashed;
    MOUNT_VOL_INFO* mounts = QUELMountVolAllEnum(nullptr, kSpaceKinds, 0, 0);
    for (const MOUNT_VOL_INFO* m = mounts; m != nullptr; m = m->next) {
        if (m->state == 0) {
            crashed.insert(FieldText(m->szPath));
        }
    }
    QUELMountVolInfoFree(mounts);
    return crashed;
}

}  // namespace

int SetCibSpaceInfo() {
    namespace Storage = QUEL::KWS::STORAGE_MANAGER;
    Json::Value set(Json::objectValue);
    // The storage manager's current list of volumes and LUNs; a list that cannot be had gives an
    // empty set.
    SPACE_INFO* spaces = nullptr;
    if (QUELSpaceInfoEnum(kSpaceKinds, &spaces) < 0) {
        spaces = nullptr;
    }
    const std::set<std::string> crashed = CrashedPaths();
    for (const SPACE_INFO* s = spaces; s != nullptr; s = s->next) {
        const std::string id =
            QUEL::KWS::STORAGE_WEBUTILS::Volume::ToUISpaceID(s->spaceType, FieldText(s->szPath));
        set[id] = crashed.count(FieldText(s->szPath)) != 0
                      ? std::string("crashed")
                      : Storage::Space::ToJsonSpaceStatus(s, true);
    }
    QUELSpaceInfoFree(spaces);
    // A set that could not be written is no success: the peer would go on reading the last one.
    return cib_internal::CibInfosetWrite(HA_INFOSET_SPACE, set) == 0 ? 0 : -1;
}

Json::Value GetCibSpaceInfo(_tag_NODE_TYPE_ nodeType) {
    Json::Value info;
    std::string path;
    switch (CibInfosetRead(HA_INFOSET_SPACE, nodeType, info, path)) {
        case CIB_INFOSET_MISSING:
            return Json::Value();
        case CIB_INFOSET_READ:
            if (info.isObject()) {
                return info;
            }
            break;
        case CIB_INFOSET_BROKEN:
            break;
    }
    HA_LOG(ERROR, "Failed to read SPACE info json: %s", path.c_str());
    return Json::Value();
}
