// Storage library stand-in: the removal of a volume group. A volume group shows in the node's
// device tree as "/dev/<name>" and the devices of its logical volumes as
// "/dev/mapper/<name>-<volume>" (files under the node root that tests make); the state may also
// hold it in "pools".
#include <string.h>

#include <string>
#include <vector>

#include "quelplatform/qlibc.h"
#include "quelplatform/quelenv.h"
#include "quelplatform/storage.h"
#include "storage/storage_internal.h"

namespace {

const char kDevPrefix[] = "/dev/";
const char kMapperDir[] = "/dev/mapper";

// The volume group's name: the path is "/dev/" and one name ("vg2").
bool GroupName(const char* path, std::string& name) {
    if (path == nullptr || strncmp(path, kDevPrefix, strlen(kDevPrefix)) != 0 ||
        strlen(path) >= sizeof(VG_INFO::szPath)) {
        return false;
    }
    name = path + strlen(kDevPrefix);
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name != "mapper";
}

// Whether a space still uses the volume group: a space of its path, or one in its pool. False
// (QLIBC_ERR_FILE) for a malformed "spaces".
bool UsedBySpace(const Json::Value& state, const std::string& path, bool& used) {
    used = false;
    const Json::Value* spaces = nullptr;
    const quelstorage::Found found = quelstorage::Section(state, "spaces", spaces);
    if (found == quelstorage::Found::kMalformed) {
        QUELSTORAGE_ERROR(QLIBC_ERR_FILE);
        return false;
    }
    if (found == quelstorage::Found::kNo) {
        return true;
    }
    for (const std::string& key : spaces->getMemberNames()) {
        const Json::Value& entry = (*spaces)[key];
        std::string pool;
        if (!entry.isObject() ||
            !quelstorage::TextMember(entry, "pool_path", quelstorage::kMaxDevPath, pool)) {
            QUELSTORAGE_ERROR(QLIBC_ERR_FILE);
            return false;
        }
        if (key == path || pool == path) {
            used = true;
        }
    }
    return true;
}

// The node paths of the volume group's devices: its own node and its logical volumes.
std::vector<std::string> GroupDevices(const std::string& path, const std::string& name) {
    std::vector<std::string> devices;
    if (quelenv::node::Exists(path)) {
        devices.push_back(path);
    }
    std::vector<std::string> names;
    if (quelenv::node::List(kMapperDir, names)) {
        const std::string prefix = name + "-";
        for (const std::string& entry : names) {
            if (entry.size() > prefix.size() && entry.compare(0, prefix.size(), prefix) == 0) {
                devices.push_back(std::string(kMapperDir) + "/" + entry);
            }
        }
    }
    return devices;
}

}  // namespace

extern "C" {

int LVMRemove(const char* vgPath, int flags) {
    std::string name;
    if (!GroupName(vgPath, name)) {
        QUELSTORAGE_ERROR(QLIBC_ERR_INVALID);
        return -1;
    }
    const std::string path = vgPath;
    const bool done = quelstorage::ChangeState(
        "LVMRemove", [&path, &name, flags](Json::Value& state, Json::Value& journal) {
            bool used = false;
            if (!UsedBySpace(state, path, used)) {
                return false;
            }
            if (used) {
                QUELSTORAGE_ERROR(QUEL_STORAGE_ERR_BUSY);
                return false;
            }
            const Json::Value* pools = nullptr;
            if (quelstorage::Section(state, "pools", pools) == quelstorage::Found::kMalformed) {
                QUELSTORAGE_ERROR(QLIBC_ERR_FILE);
                return false;
            }
            const bool pooled =
                pools != nullptr && pools->find(path.data(), path.data() + path.size()) != nullptr;
            const std::vector<std::string> devices = GroupDevices(path, name);
            if (devices.empty() && !pooled) {
                QUELSTORAGE_ERROR(QUEL_STORAGE_ERR_NOT_FOUND);
                return false;
            }
            Json::Value removed(Json::arrayValue);
            for (const std::string& device : devices) {
                if (!quelenv::node::RemoveAll(device)) {
                    QUELSTORAGE_ERROR(QLIBC_ERR_FILE);
                    return false;
                }
                removed.append(device);
            }
            if (pooled) {
                state["pools"].removeMember(path);
            }
            journal["path"] = path;
            journal["flags"] = flags;
            journal["removed"] = removed;
            journal["pool"] = pooled;
            return true;
        });
    return done ? 0 : -1;
}

}  // extern "C"
