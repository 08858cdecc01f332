// SSD caches of the replicated spaces: the SSD space that caches a space, the check of a cache's
// device, the local state of a space's cache, and the removal of an SSD space.
#define HA_LOG_UNIT "ha_flashcache"
#include "internal/halog.h"

#include <errno.h>
#include <string.h>

#include <string>

#include <quelha/ha.h>
#include <quelha/ha_flashcache.h>
#include <quelplatform/qlibc.h>
#include <quelplatform/storage.h>

namespace {

const char* Text(const char* text) {
    return text != nullptr ? text : "";
}

}  // namespace

int HAGetSSDSpace(const char* spacePath, SPACE_INFO** ssdSpace) {
    if (spacePath == nullptr || ssdSpace == nullptr || *ssdSpace != nullptr) {
        QLIBCErrSetEx(QLIBC_ERR_INVALID, HA_LOG_UNIT, __LINE__);
        return -1;
    }
    if (QUELVSpaceCanDo(spacePath, QUEL_VSPACE_ACTION_CARRY, QUEL_VSPACE_LAYER_CACHE, 0) == 0) {
        return -1;
    }
    if (QUELSpaceSSDCacheInfoGet(spacePath, ssdSpace) < 0 || *ssdSpace == nullptr) {
        HA_LOG(ERROR, "Failed to get SSD Space by space path [%s]", spacePath);
        QUELSpaceInfoFree(*ssdSpace);
        *ssdSpace = nullptr;
        return -1;
    }
    return 0;
}

int HACheckFCacheDev(const FLASHCACHE_CONFIG* config, const SPACE_INFO* space,
                     const char* ssdSpacePath, int verbose) {
    if (config == nullptr || ssdSpacePath == nullptr) {
        if (verbose != 0) {
            HA_LOG(ERROR, "error parameter");
        }
        return -1;
    }
    SPACE_INFO* found = nullptr;
    if (space == nullptr) {
        if (config->szSpacePath == nullptr || QUELSpaceInfoGet(config->szSpacePath, &found) < 1) {
            if (verbose != 0) {
                HA_LOG(ERROR, "Failed to get space [%s]", Text(config->szSpacePath));
            }
            QUELSpaceInfoFree(found);
            return -1;
        }
        space = found;
    }
    int result = -1;
    char uuid[64] = {0};
    char device[128] = {0};
    const std::string spacePath(space->szPath, strnlen(space->szPath, sizeof(space->szPath)));
    if (QUELSpaceUUIDGet(spacePath.c_str(), uuid, sizeof(uuid)) != 0) {
        if (verbose != 0) {
            HA_LOG(ERROR, "Failed to get space uuid [%s]", spacePath.c_str());
        }
    } else if (uuid[0] == '\0' || config->szSpaceUUID == nullptr ||
               strcmp(uuid, config->szSpaceUUID) != 0) {
        // The UUIDs are the same whole, or not at all: a configured UUID that merely begins with
        // the space's belongs to another space.
        if (verbose != 0) {
            HA_LOG(ERROR, "Space UUID [%s] [%s] do not match", uuid, Text(config->szSpaceUUID));
        }
    } else if (config->szSSDSpacePath == nullptr ||
               strcmp(ssdSpacePath, config->szSSDSpacePath) != 0) {
        // "/dev/md2" is not "/dev/md20".
        if (verbose != 0) {
            HA_LOG(ERROR, "Raid [%s] [%s] do not match", ssdSpacePath,
                   Text(config->szSSDSpacePath));
        }
    } else if (config->szReferencePath == nullptr || config->szSpacePath == nullptr ||
               QUELVSpaceLayerPathGet(QUEL_VSPACE_LAYER_CACHE, config->szReferencePath,
                                      config->szSpacePath, device, sizeof(device)) != 0) {
        if (verbose != 0) {
            HA_LOG(ERROR, "Can't find fcache dev path [%s]", Text(config->szSpacePath));
        }
    } else if (HADevIsExist(device) != 0) {
        if (verbose != 0) {
            HA_LOG(ERROR, "Flashcache dev not exist [%s] [%s]", Text(config->szSpacePath), device);
        }
    } else {
        result = 0;
    }
    QUELSpaceInfoFree(found);
    return result;
}

int HAGetLocalFlashcacheStatus(const SPACE_INFO* space, SPACE_INFO** ssdSpace,
                               FLASHCACHE_CONFIG** config) {
    if (space == nullptr || ssdSpace == nullptr || config == nullptr || *ssdSpace != nullptr ||
        *config != nullptr) {
        HA_LOG(ERROR, "%s", strerror(EINVAL));
        return HA_FCACHE_STATUS_INVALID;
    }
    const std::string reference(space->szReferencePath,
                                strnlen(space->szReferencePath, sizeof(space->szReferencePath)));
    if (QUELFlashCacheConfigGet(QUEL_FCACHE_CONFIG_BY_REFERENCE, reference.c_str(), config) < 1 ||
        *config == nullptr || (*config)->szReferencePath == nullptr ||
        (*config)->szReferencePath[0] == '\0') {
        return HA_FCACHE_STATUS_NONE;
    }
    const std::string path(space->szPath, strnlen(space->szPath, sizeof(space->szPath)));
    if (HAGetSSDSpace(path.c_str(), ssdSpace) != 0 || (*ssdSpace)->raidList == nullptr) {
        HA_LOG(ERROR, "Failed to get ssd space of %s", path.c_str());
        return HA_FCACHE_STATUS_NO_SSD;
    }
    const std::string ssdPath((*ssdSpace)->szPath,
                              strnlen((*ssdSpace)->szPath, sizeof((*ssdSpace)->szPath)));
    if (HACheckFCacheDev(*config, space, ssdPath.c_str(), 1) != 0) {
        return HA_FCACHE_STATUS_DEV_FAILED;
    }
    const RAID_INFO* raid = (*ssdSpace)->raidList;
    if ((raid->status & QUEL_RAID_STATUS_CRASHED) != 0) {
        return HA_FCACHE_STATUS_CRASHED;
    }
    if ((raid->status & QUEL_RAID_STATUS_DEGRADED) != 0) {
        return raid->buildStatus != 0 ? HA_FCACHE_STATUS_REBUILDING : HA_FCACHE_STATUS_DEGRADED;
    }
    return HA_FCACHE_STATUS_HEALTHY;
}

int HARemoveSSDSpace(const char* ssdSpacePath) {
    if (ssdSpacePath == nullptr || *ssdSpacePath == '\0') {
        HA_LOG(ERROR, "%s", strerror(EINVAL));
        return -1;
    }
    FLASHCACHE_CONFIG* config = nullptr;
    const int found =
        QUELFlashCacheConfigGet(QUEL_FCACHE_CONFIG_BY_SSD_SPACE, ssdSpacePath, &config);
    const std::string spacePath =
        found >= 1 && config != nullptr ? Text(config->szSpacePath) : std::string();
    QUELFlashCacheConfigFree(config);
    if (found >= 1 && !spacePath.empty()) {
        SPACE_INFO* space = nullptr;
        bool cleared = false;
        if (QUELSpaceInfoGet(spacePath.c_str(), &space) == 1 && space != nullptr) {
            HA_LOG(NOTICE, "Delete flashcache layer on %s", spacePath.c_str());
            const int info = QLIBSpaceCacheInfoDelete(spacePath.c_str());
            if (info != 0) {
                HA_LOG(ERROR, "Failed to delete cache info on [%s]", spacePath.c_str());
            }
            const int layer = QUELVSpaceDelete(space, QUEL_VSPACE_LAYER_CACHE, 0, 0, 0);
            if (layer != 0) {
                HA_LOG_PLATFORM(ERROR, "Failed to delete flashcache layer on [%s]",
                                spacePath.c_str());
            }
            cleared = info == 0 && layer == 0;
        }
        QUELSpaceInfoFree(space);
        // The layer's deletion takes the configuration and the SSD space with it.
        if (cleared) {
            return 0;
        }
        if (QUELFlashCacheConfigDelete(QUEL_FCACHE_CONFIG_BY_SSD_SPACE, ssdSpacePath) != 0) {
            HA_LOG(ERROR, "Failed to remove cache config of %s", ssdSpacePath);
        }
    }
    if (QUELSpaceSSDCacheDelete(ssdSpacePath) != 0) {
        HA_LOG(ERROR, "Failed to delete SSD cache space %s[0x%04X %s:%d]", ssdSpacePath,
               QLIBCErrGet(), QLIBCErrorGetFile(), QLIBCErrorGetLine());
        return -1;
    }
    return 0;
}
