#define HA_LOG_UNIT "cib"
#include "internal/halog.h"
#include "internal/json_text.h"

#include <string>

#include <quelha/cib.h>
#include <quelha/util_node.h>

namespace {

struct InfosetFiles {
    HA_INFOSET_TYPE type;
    const char* local;
    const char* remote;
};

const InfosetFiles kInfosetFiles[] = {
    {HA_INFOSET_IF, "/tmp/ha/info_if.local", "/tmp/ha/info_if.remote"},
    {HA_INFOSET_HD, "/tmp/ha/info_hd.local", "/tmp/ha/info_hd.remote"},
    {HA_INFOSET_MD, "/tmp/ha/info_md.local", "/tmp/ha/info_md.remote"},
    {HA_INFOSET_NODE, "/tmp/ha/info_node.local", "/tmp/ha/info_node.remote"},
    {HA_INFOSET_SPACE, "/tmp/ha/info_space.local", "/tmp/ha/info_space.remote"},
};

}  // namespace

const char* CibInfosetFile(HA_INFOSET_TYPE infosetType, bool local) {
    for (const InfosetFiles& f : kInfosetFiles) {
        if (f.type == infosetType) {
            return local ? f.local : f.remote;
        }
    }
    return nullptr;
}

CibInfosetReadResult CibInfosetRead(HA_INFOSET_TYPE infosetType, int nodeType, Json::Value& value,
                                    std::string& path) {
    value = Json::Value();
    path.clear();
    const char* file = CibInfosetFile(infosetType, HANodeTypeTransform(nodeType) == HA_NODE_LOCAL);
    if (file == nullptr) {
        return CIB_INFOSET_BROKEN;
    }
    path = file;
    switch (json_text::ReadFile(path, json_text::Form::kFirstValue, false, value)) {
        case json_text::Result::kParsed:
            return CIB_INFOSET_READ;
        case json_text::Result::kMissing:
            return CIB_INFOSET_MISSING;
        default:
            return CIB_INFOSET_BROKEN;
    }
}
