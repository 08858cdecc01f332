#define HA_LOG_UNIT "cib"
#include "internal/halog.h"

#include <sys/stat.h>

#include <memory>
#include <string>

#include <quelha/cib.h>
#include <quelha/util_node.h>
#include <quelplatform/quelenv.h>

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

// An info set is a few kilobytes; a file this large is not one.
const off_t kMaxInfosetSize = 16 * 1024 * 1024;
// Deeper nesting than this is no info set either (and would only feed the parser's recursion).
const int kMaxNesting = 256;

bool ParseDocument(const std::string& text, Json::Value& value) {
    Json::CharReaderBuilder builder;
    builder["allowComments"] = true;
    builder["collectComments"] = false;
    builder["stackLimit"] = kMaxNesting;
    std::string errors;
    Json::Value parsed;
    try {
        std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
        if (!reader->parse(text.data(), text.data() + text.size(), &parsed, &errors)) {
            return false;
        }
    } catch (...) {
        // The reader throws when the nesting limit is exceeded.
        return false;
    }
    value.swap(parsed);
    return true;
}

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
    const std::string mapped = quelenv::RootPath(path);
    struct stat st;
    if (stat(mapped.c_str(), &st) != 0) {
        return errno == ENOENT ? CIB_INFOSET_MISSING : CIB_INFOSET_BROKEN;
    }
    std::string text;
    if (!S_ISREG(st.st_mode) || st.st_size > kMaxInfosetSize || !quelenv::ReadFile(mapped, text) ||
        text.size() > static_cast<size_t>(kMaxInfosetSize)) {
        return CIB_INFOSET_BROKEN;
    }
    return ParseDocument(text, value) ? CIB_INFOSET_READ : CIB_INFOSET_BROKEN;
}
