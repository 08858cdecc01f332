#define HA_LOG_UNIT "cib_node_info"
#include "internal/halog.h"

#include <string>

#include <quelha/cib.h>
#include <quelha/cib_node_info.h>

Json::Value GetCibNodeInfo(int nodeType) {
    Json::Value info;
    std::string path;
    switch (CibInfosetRead(HA_INFOSET_NODE, nodeType, info, path)) {
        case CIB_INFOSET_MISSING:
            return Json::Value();
        case CIB_INFOSET_READ:
            // The set is one object; anything else cannot be read as one.
            if (info.isObject()) {
                return info;
            }
            break;
        case CIB_INFOSET_BROKEN:
            break;
    }
    HA_LOG(ERROR, "Failed to read node info json: %s", path.c_str());
    return Json::Value();
}
