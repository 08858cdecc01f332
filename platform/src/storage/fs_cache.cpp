// Storage library stand-in: the platform's dump of the file systems of the node's volumes and
// iSCSI LUNs, ".platform/fs_cache.json" (platform/src/storage/README.md).
#include <string>

#include <json/json.h>

#include "quelplatform/qlibc.h"
#include "quelplatform/quelenv.h"
#include "quelplatform/storage.h"
#include "storage/storage_internal.h"

// Enumerates the volumes and LUNs, turns each record into a JSON object and writes them all as one
// indented document through WriteFileAtomic. With no spaces the dump still holds an empty
// "volumes" array. It returns 0 once the file is written and -1 when the enumeration or the write
// fails.
int QUELVolFSCacheDump(void) {
    SPACE_INFO* list = nullptr;
    if (QUELSpaceInfoEnum(QUEL_SPACE_TYPE_VOLUME | QUEL_SPACE_TYPE_LUN, &list) < 0) {
        return -1;
    }
    Json::Value volumes(Json::arrayValue);
    for (const SPACE_INFO* space = list; space != nullptr; space = space->next) {
        Json::Value entry(Json::objectValue);
        entry["path"] = std::string(space->szPath);
        entry["reference_path"] = std::string(space->szReferencePath);
        entry["type"] = space->spaceType;
        entry["size"] = Json::UInt64(space->ullDevSize);
        volumes.append(entry);
    }
    // The entries hold their own copies of the texts, so the list can go before the write and its
    // failure path needs no cleanup.
    QUELSpaceInfoFree(list);
    Json::Value dump(Json::objectValue);
    dump["volumes"] = volumes;
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "  ";
    if (!quelenv::WriteFileAtomic(quelenv::PlatformPath("fs_cache.json"),
                                  Json::writeString(builder, dump) + "\n")) {
        QUELSTORAGE_ERROR(QLIBC_ERR_FILE);
        return -1;
    }
    return 0;
}
