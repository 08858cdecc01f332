// Volume and LUN integrity check between the two nodes: the active side that pins the cluster
// resources, sends its space list and waits for the answer, and the passive side that compares
// the list with its own spaces.
#define HA_LOG_UNIT "ha_space_status"
#include "internal/halog.h"

#include <errno.h>
#include <string.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include <quelha/ha_dc_status.h>
#include <quelha/ha_drbd.h>
#include <quelha/ha_msg.h>
#include <quelha/ha_space_integrity.h>
#include <quelha/ha_space_record.h>
#include <quelha/util_node.h>
#include <quelplatform/hacore.h>
#include <quelplatform/qlibc.h>
#include <quelplatform/quelenv.h>
#include <quelplatform/storage.h>

#include "internal/space_conf_internal.h"

#include "internal/dc_status_internal.h"
#include "internal/text_helpers.h"

namespace {

// Passes of the wait for the passive's answer, one second each.
constexpr int kWaitPasses = 3602;
// The bytes a DRBD resource name is formed into.
constexpr size_t kNameBuffer = 128;

using SpaceList = quelha_internal::SpaceListPtr;

// This node's volumes and LUNs; false when they cannot be listed.
bool EnumSpaces(SpaceList& out) {
    SPACE_INFO* spaces = nullptr;
    if (QUELSpaceInfoEnum(QUEL_SPACE_TYPE_VOLUME | QUEL_SPACE_TYPE_LUN, &spaces) < 0) {
        QUELSpaceInfoFree(spaces);
        return false;
    }
    out.reset(spaces);
    return true;
}

// The DRBD resource name of a space; false when it cannot be formed.
bool ResourceName(const SPACE_INFO* space, std::string& name) {
    const std::string path = quelha_internal::FieldText(space->szPath);
    if (path.size() >= kNameBuffer) {
        return false;
    }
    char buffer[kNameBuffer] = {0};
    if (QUELDrbdGetReferNameFromPath(path.c_str(), buffer) != 0) {
        return false;
    }
    name = quelha_internal::FieldText(buffer);
    return true;
}

// Whether the record belongs to the space being deleted: the space itself, or any space of its
// pool when the pool as a whole is deleted (its path is its pool's path).
bool IsDeleted(const SPACE_INFO* space, const SPACE_INFO* deleting) {
    if (deleting == nullptr) {
        return false;
    }
    const std::string pool = quelha_internal::FieldText(space->szPoolPath);
    const std::string deletingPool = quelha_internal::FieldText(deleting->szPoolPath);
    if (pool != deletingPool) {
        return false;
    }
    const std::string deletingPath = quelha_internal::FieldText(deleting->szPath);
    return deletingPath == deletingPool ||
           quelha_internal::FieldText(space->szPath) == deletingPath;
}

void DumpDiskConf() {
    if (QUELHADumpDiskConf(nullptr, nullptr) < 0) {
        HA_LOG(ERROR, "Failed to dump disk conf");
    }
}

// The DC status file of the DC type and its ".bak" copy; false (with the platform error set) for
// a DC type without file.
bool BackupPaths(unsigned int dcType, std::string& file, std::string& backup) {
    const char* path = quelha_internal::DcStatusFile(dcType);
    if (path == nullptr) {
        QLIBCErrSetEx(QLIBC_ERR_INVALID, "ha_space_status", __LINE__);
        return false;
    }
    file = path;
    backup = file + ".bak";
    return true;
}

// Sets the DC status file aside while the check uses it.
void SetAsideDcStatus(unsigned int dcType) {
    std::string file;
    std::string backup;
    if (!BackupPaths(dcType, file, backup)) {
        return;
    }
    quelenv::node::Remove(backup);
    quelenv::node::Rename(file, backup);
}

// Puts the set-aside DC status file back (the check's own file goes; when there was no file
// before the check there is none after it).
void RestoreDcStatus(unsigned int dcType) {
    std::string file;
    std::string backup;
    if (!BackupPaths(dcType, file, backup)) {
        return;
    }
    quelenv::node::Remove(file);
    quelenv::node::Rename(backup, file);
}

bool PeerOnline() {
    const int status = HANodeStatusGet(HA_NODE_REMOTE);
    return status == HA_NODE_STATUS_ONLINE || status == HA_NODE_STATUS_WARNING;
}

// Sends the list and waits for the passive's answer.
void AskPeer(unsigned int dcType, const std::string& list, bool whole) {
    // The mask of HADcStatusInit coincides with the valid DC types; any other type would reset
    // files of other exchanges.
    HADcStatusInit(HADcTypeIsValid(dcType) ? dcType : 0u);
    HADcStatusSet(dcType, HA_DC_STATUS_INTEGRITY_REQ);
    CrmCmdSpaceListFrame frame = CrmCmdSpaceListRequest("SPCITREQ", list.c_str());
    if (SendAisMsg(frame.data(), frame.length(), nullptr) != 0) {
        HA_LOG(ERROR, "Failed to send ais msg");
        HA_LOG(ERROR, "Failed to send integrity req");
        return;
    }
    unsigned int status = HA_DC_STATUS_INTEGRITY_REQ;
    for (int pass = 1;; ++pass) {
        quelenv::Sleep(1);
        status = HADcStatusGet(dcType);
        HA_LOG(DEBUG, "waiting integrity... ret=%d", static_cast<int>(status));
        if (status == HA_DC_STATUS_INTEGRITY_OK) {
            if (whole) {
                HACrmSetConstraintOnNode(0, HA_NODE_REMOTE, CRM_CONSTRAINT_SPACE_SYNC);
            } else {
                // The peer saw only part of the spaces: nothing proves the rest are there.
                HA_LOG(ERROR, "Space list was cut: integrity of the spaces after it not checked");
                status = HA_DC_STATUS_INTEGRITY_FAIL;
                HADcStatusSet(dcType, status);
            }
            break;
        }
        if (status == HA_DC_STATUS_INTEGRITY_FAIL) {
            break;
        }
        if (pass >= kWaitPasses) {
            HA_LOG(ERROR, "Timed out on checking space integrity %s...", list.c_str());
            break;
        }
        if (!QUEL::HA::Lib::Util::WaitRemoteOnline()) {
            HA_LOG(WARN, "passive not online");
            status = HA_DC_STATUS_PASSIVE_OFFLINE;
            HADcStatusSet(dcType, status);
            break;
        }
    }
    HA_LOG(DEBUG, "dc status... ret=%d", static_cast<int>(status));
}

}  // namespace

bool HAIntegritySpaceList(const SPACE_INFO* spaces, const SPACE_INFO* deleting, std::string& list) {
    list.clear();
    for (const SPACE_INFO* space = spaces; space != nullptr; space = space->next) {
        if (space->spaceType != QUEL_SPACE_TYPE_VOLUME && space->spaceType != QUEL_SPACE_TYPE_LUN) {
            continue;
        }
        if (IsDeleted(space, deleting)) {
            continue;
        }
        std::string name;
        if (!ResourceName(space, name)) {
            HA_LOG(DEBUG, "Invalid szpath: %s", quelha_internal::FieldText(space->szPath).c_str());
            continue;
        }
        const size_t needed = list.size() + (list.empty() ? 0 : 1) + name.size();
        if (needed > HA_INTEGRITY_LIST_MAX) {
            HA_LOG(ERROR, "%s", strerror(ENOBUFS));
            return false;
        }
        if (!list.empty()) {
            list.push_back(' ');
        }
        list += name;
    }
    return true;
}

int HACheckRemoteVolumeLunIntegrity(unsigned int dcType, int phase, const SPACE_INFO* deleting) {
    HA_LOG(DEBUG, "%s type: %d", "HACheckRemoteVolumeLunIntegrity", phase);
    if (phase == HA_INTEGRITY_PHASE_BEFORE) {
        HACrmSetConstraintOnNode(1, HA_NODE_REMOTE, CRM_CONSTRAINT_SPACE_SYNC);
        return 0;
    }
    int result = 0;
    SetAsideDcStatus(dcType);
    if (PeerOnline()) {
        SpaceList spaces;
        if (!EnumSpaces(spaces)) {
            HA_LOG(ERROR, "Failed to enum space");
            result = -1;
        } else {
            std::string list;
            const bool whole = HAIntegritySpaceList(spaces.get(), deleting, list);
            AskPeer(dcType, list, whole);
        }
    }
    RestoreDcStatus(dcType);
    DumpDiskConf();
    return result;
}

namespace {

int CompareSpaceList(const char* spaceList) {
    if (spaceList == nullptr) {
        HA_LOG(ERROR, "%s", strerror(EINVAL));
        return HA_DC_STATUS_INTEGRITY_FAIL;
    }
    HA_LOG(DEBUG, "%s", "HAHandleMsgVolumeLunIntegrity");
    SpaceList spaces;
    if (!EnumSpaces(spaces)) {
        HA_LOG(ERROR, "Failed to enum space");
        return HA_DC_STATUS_INTEGRITY_FAIL;
    }
    const bool received = spaceList[0] != '\0';
    if (!spaces) {
        if (received) {
            HA_LOG(ERROR, "local space list is empty");
            return HA_DC_STATUS_INTEGRITY_FAIL;
        }
        return HA_DC_STATUS_INTEGRITY_OK;
    }
    if (!received) {
        HA_LOG(ERROR, "remote space list is empty");
        return HA_DC_STATUS_INTEGRITY_FAIL;
    }
    // The names between single blanks; two blanks in a row hold an empty name, which no space
    // has.
    std::vector<std::string> names;
    const std::string text(spaceList, strnlen(spaceList, HA_INTEGRITY_LIST_MAX + 1));
    if (text.size() > HA_INTEGRITY_LIST_MAX) {
        HA_LOG(ERROR, "Failed to str sep");
        return HA_DC_STATUS_INTEGRITY_FAIL;
    }
    size_t start = 0;
    while (true) {
        if (names.size() == HA_INTEGRITY_NAMES_MAX) {
            // More names than are compared: the ones after them would go unchecked.
            HA_LOG(ERROR, "Failed to str sep");
            return HA_DC_STATUS_INTEGRITY_FAIL;
        }
        const size_t blank = text.find(' ', start);
        names.push_back(
            text.substr(start, blank == std::string::npos ? std::string::npos : blank - start));
        if (blank == std::string::npos) {
            break;
        }
        start = blank + 1;
    }
    std::set<std::string> local;
    for (const SPACE_INFO* space = spaces.get(); space != nullptr; space = space->next) {
        std::string name;
        if (!ResourceName(space, name)) {
            HA_LOG(WARN, "Invalid szpath: %s", quelha_internal::FieldText(space->szPath).c_str());
            continue;
        }
        local.insert(name);
    }
    for (const std::string& name : names) {
        if (local.count(name) == 0) {
            HA_LOG(DEBUG, "space %s is missing", name.c_str());
            return HA_DC_STATUS_INTEGRITY_FAIL;
        }
    }
    return HA_DC_STATUS_INTEGRITY_OK;
}

}  // namespace

int HAHandleMsgVolumeLunIntegrity(const char* spaceList) {
    const int result = CompareSpaceList(spaceList);
    DumpDiskConf();
    return result;
}

bool HAIntegrityFrameSpaceList(const char* frame, size_t length, std::string& list) {
    list.clear();
    if (frame == nullptr || length < CRM_CMD_SPACE_LIST_SIZE) {
        return false;
    }
    const char* text = frame + CRM_CMD_HEADER_SIZE;
    const size_t room = CRM_CMD_SPACE_LIST_SIZE - CRM_CMD_HEADER_SIZE;
    const void* end = memchr(text, '\0', room);
    if (end == nullptr) {
        return false;
    }
    list.assign(text, static_cast<const char*>(end) - text);
    return true;
}

int HAHandleSpaceIntegrityRequest(const char* frame, size_t length) {
    std::string list;
    int result = HA_DC_STATUS_INTEGRITY_FAIL;
    if (HAIntegrityFrameSpaceList(frame, length, list)) {
        HA_LOG(NOTICE, "CRM_CMD_ENUM_SPACE_INTEGRITY_REQ: %s", list.c_str());
        result = HAHandleMsgVolumeLunIntegrity(list.c_str());
    } else {
        HA_LOG(ERROR, "Integrity request without a whole space list (%zu bytes)",
               frame == nullptr ? static_cast<size_t>(0) : length);
    }
    CrmCmdResponseFrame answer = CrmCmdResponse("SPCITRES", result);
    if (SendAisMsg(answer.data(), answer.length(), nullptr) != 0) {
        HA_LOG(ERROR, "Failed to send ais msg");
    }
    return result;
}

int HAHandleSpaceIntegrityResult(const char* frame, size_t length) {
    int result = 0;
    if (frame == nullptr || !CrmCmdFrameResult(frame, length, &result)) {
        HA_LOG(ERROR, "Integrity answer without a result");
        result = static_cast<int>(HA_DC_STATUS_INTEGRITY_FAIL);
    }
    HA_LOG(NOTICE, "space integrity. result: %d", result);
    HADcStatusSet(HA_DC_TYPE_SPACE, static_cast<unsigned int>(result));
    return 0;
}
