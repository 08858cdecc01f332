// The dispatcher of command frames received from the peer: takes the frame off its message file
// and routes it by its tag.
#include "quelha/ha_handle_msg.h"

#include <string.h>

#include <string>

#include <quelha/ha_dc_status.h>
#include <quelha/ha_flashcache.h>
#include <quelha/ha_flashcache_msg.h>
#include <quelha/ha_flashcache_remote.h>
#include <quelha/ha_log_def.h>
#include <quelha/ha_log_template.h>
#include <quelha/ha_msg.h>
#include <quelha/ha_space_handle.h>
#include <quelha/ha_space_integrity.h>
#include <quelha/ha_space_remote.h>
#include <quelha/util_node.h>
#include <quelplatform/hacore.h>
#include <quelplatform/storage.h>

#define HA_LOG_UNIT "ha_space_status"
#include "internal/halog.h"

using QUEL::HA::Lib::LogEvent::HandleEvent;

namespace {

// A repair on the passive node failed.
constexpr unsigned int kEventPassiveFailed = 0x208;

const char kRepairTextStart[] = "Repair passive space [";
// Every kind of space (volumes, LUNs, pools, SSD spaces, unused arrays).
constexpr unsigned int kEveryType = 31;

// The routing table, by CRM_CMD_ENUM value.
const HA_MSG_ROUTE_ROW kRoutes[CRM_CMD_MAP_ROWS] = {
    {HA_MSG_ROUTE_UNKNOWN, nullptr, 0},               // 0 "TYPENONE"
    {HA_MSG_ROUTE_SPACE, "TYPE RES", 0x804},          // 1 "TYPE REQ"
    {HA_MSG_ROUTE_SPACE, nullptr, 0},                 // 2 "TYPE RES"
    {HA_MSG_ROUTE_SPACE, "PART RES", 0x811},          // 3 "PART REQ"
    {HA_MSG_ROUTE_SPACE, nullptr, 0},                 // 4 "PART RES"
    {HA_MSG_ROUTE_SPACE, "DRBD RES", 0x811},          // 5 "DRBD REQ"
    {HA_MSG_ROUTE_SPACE, nullptr, 0},                 // 6 "DRBD RES"
    {HA_MSG_ROUTE_SPACE, "CON  RES", 0x807},          // 7 "SPACEREQ"
    {HA_MSG_ROUTE_SPACE, nullptr, 0},                 // 8 "SPACERES"
    {HA_MSG_ROUTE_SPACE, nullptr, 0},                 // 9 "CON  RES"
    {HA_MSG_ROUTE_SPACE, "SPCDLRES", 0x80a},          // 10 "SPCDLREQ"
    {HA_MSG_ROUTE_SPACE, nullptr, 0},                 // 11 "SPCDLRES"
    {HA_MSG_ROUTE_SPACE, "SPCUDRES", 0x80b},          // 12 "SPCUDREQ"
    {HA_MSG_ROUTE_SPACE, nullptr, 0},                 // 13 "SPCUDRES"
    {HA_MSG_ROUTE_SPACE, nullptr, 0},                 // 14 "SPCFLREQ", sent to the active
    {HA_MSG_ROUTE_SPACE, "SPCMSRES", 0x80d},          // 15 "SPCMSREQ"
    {HA_MSG_ROUTE_SPACE, nullptr, 0},                 // 16 "SPCMSRES"
    {HA_MSG_ROUTE_SPACE, "SPCADRES", 0x80e},          // 17 "SPCADREQ"
    {HA_MSG_ROUTE_SPACE, nullptr, 0},                 // 18 "SPCADRES"
    {HA_MSG_ROUTE_INTEGRITY_REQ, "SPCITRES", 0x80f},  // 19 "SPCITREQ"
    {HA_MSG_ROUTE_INTEGRITY_RES, nullptr, 0},         // 20 "SPCITRES"
    {HA_MSG_ROUTE_SPACE, "SPCRSRES", 0x810},          // 21 "SPCRSREQ"
    {HA_MSG_ROUTE_SPACE, nullptr, 0},                 // 22 "SPCRSRES"
    {HA_MSG_ROUTE_SPACE, "SPCULRES", 0x812},          // 23 "SPCULREQ"
    {HA_MSG_ROUTE_SPACE, nullptr, 0},                 // 24 "SPCULRES"
    {HA_MSG_ROUTE_FORK_ERROR, nullptr, 0},            // 25 "SPCFORKE"
    {HA_MSG_ROUTE_FORK_OK, nullptr, 0},               // 26 "SPCFORKO"
    {HA_MSG_ROUTE_REPAIR_BY_CREATE, nullptr, 0},      // 27 "SPCRPBCR"
    {HA_MSG_ROUTE_CACHE, nullptr, 0},                 // 28 "FLASHREQ"
    {HA_MSG_ROUTE_CACHE, nullptr, 0},                 // 29 "FLASHRES"
    {HA_MSG_ROUTE_CACHE, nullptr, 0},                 // 30 "FLARMREQ"
    {HA_MSG_ROUTE_CACHE, nullptr, 0},                 // 31 "FLARMRES"
    {HA_MSG_ROUTE_CACHE, nullptr, 0},                 // 32 "FLAITREQ"
    {HA_MSG_ROUTE_CACHE, nullptr, 0},                 // 33 "FLAITRES"
    {HA_MSG_ROUTE_CACHE, nullptr, 0},                 // 34 "FLARPREQ"
    {HA_MSG_ROUTE_CACHE, nullptr, 0},                 // 35 "FLARPRES"
    {HA_MSG_ROUTE_FORK_ERROR, nullptr, 0},            // 36 "FLAFORKE"
    {HA_MSG_ROUTE_CACHE_FORK_OK, nullptr, 0},         // 37 "FLAFORKO"
    {HA_MSG_ROUTE_CACHE, nullptr, 0},                 // 38 "FLAFPREQ"
    {HA_MSG_ROUTE_CACHE, nullptr, 0},                 // 39 "FLAFPRES"
    {HA_MSG_ROUTE_CACHE, nullptr, 0},                 // 40 "FLAFTREQ"
    {HA_MSG_ROUTE_CACHE, nullptr, 0},                 // 41 "FLAFTRES"
    {HA_MSG_ROUTE_CACHE, nullptr, 0},                 // 42 "FLASSREQ"
    {HA_MSG_ROUTE_CACHE, nullptr, 0},                 // 43 "FLASSRES"
    {HA_MSG_ROUTE_UNKNOWN, nullptr, 0},               // 44 the end row
};

int Unknown(const char* line, size_t length) {
    const std::string text(line, strnlen(line, length));
    HA_LOG(ERROR, "handle msg. unknown command: %s", text.c_str());
    return -1;
}

// A passive's request that reached the active: answered with its failure value, nothing else
// done. The value is not recorded here, where the active's own exchange may be waiting on its
// DC status.
int Refuse(const char* tag, const HA_MSG_ROUTE_ROW& row) {
    HA_LOG(ERROR, "Refused %s from the peer: this node is the active one", tag);
    CrmCmdResponseFrame answer = CrmCmdResponse(row.answerTag, static_cast<int>(row.failure));
    if (SendAisMsg(answer.data(), answer.length(), nullptr) != 0) {
        HA_LOG(ERROR, "Failed to send ais msg");
    }
    return -1;
}

std::string Field(const char* field, size_t size) {
    return std::string(field, strnlen(field, size));
}

// A passive space repair ended well. The passive built the space anew, without the SSD cache
// that this node's copy carries: a cache that is healthy here is repaired on the passive now.
// The space and its cache are known by the reference path that the report names.
void ForkOk(const std::string& text) {
    HA_LOG(NOTICE, "handle after fork ok msg: [%s]", text.c_str());
    std::string path;
    SPACE_INFO* space = nullptr;
    if (!HAAfterForkSpacePath(text, path) || HAFindSpaceByReferencePath(path, &space) != 1) {
        return;
    }
    SPACE_INFO* ssdSpace = nullptr;
    FLASHCACHE_CONFIG* config = nullptr;
    if (HAGetLocalFlashcacheStatus(space, &ssdSpace, &config) == HA_FCACHE_STATUS_HEALTHY) {
        const std::string ssdPath =
            ssdSpace != nullptr ? Field(ssdSpace->szPath, sizeof(ssdSpace->szPath)) : "";
        HA_LOG(NOTICE, "continue to repair [%s,%s]",
               Field(space->szPath, sizeof(space->szPath)).c_str(), ssdPath.c_str());
        QUELHAFlashcacheRepair(path.c_str());
    }
    QUELFlashCacheConfigFree(config);
    QUELSpaceInfoFree(ssdSpace);
    QUELSpaceInfoFree(space);
}

// A frame of the space exchange. The passive's request for a filter exchange runs the whole
// filter exchange here, under the resource lock.
int HandleSpaceFrame(const char* line, size_t length, const char* path) {
    const int result = HAHandleSpaceMsgLine(line, length, path);
    if (result == HA_SPACE_MSG_RUN_FILTER_EXCHANGE) {
        if (QUELHAConstructRemote(nullptr, HA_DC_CONSTRUCT_FILTER, 1) ==
            HA_DC_STATUS_CONSTRUCT_END) {
            return 0;
        }
        HA_LOG(ERROR, "Failed to filter remote");
        return -1;
    }
    return result;
}

void ForkError(const std::string& text) {
    HA_LOG(ERROR, "handle after fork error msg: [%s]", text.c_str());
    HandleEvent(kEventPassiveFailed, HAGetRemoteHostname(), text);
}

}  // namespace

HA_MSG_ROUTE_ROW HAHandleMsgRoute(int value) {
    if (value < 0 || value >= CRM_CMD_MAP_ROWS) {
        return kRoutes[CRM_CMD_TYPENONE];
    }
    return kRoutes[value];
}

bool HAAfterForkSpacePath(const std::string& text, std::string& path) {
    path.clear();
    const size_t start = sizeof(kRepairTextStart) - 1;
    if (text.compare(0, start, kRepairTextStart) != 0) {
        return false;
    }
    const size_t end = text.find(']', start);
    if (end == std::string::npos || end == start) {
        return false;
    }
    path = text.substr(start, end - start);
    return true;
}

int HAFindSpaceByReferencePath(const std::string& referencePath, SPACE_INFO** space) {
    if (space == nullptr) {
        return -1;
    }
    *space = nullptr;
    if (referencePath.empty()) {
        return 0;
    }
    SPACE_INFO* list = nullptr;
    if (QUELSpaceInfoEnum(kEveryType, &list) < 0) {
        return -1;
    }
    SPACE_INFO* previous = nullptr;
    for (SPACE_INFO* item = list; item != nullptr; previous = item, item = item->next) {
        if (strnlen(item->szReferencePath, sizeof(item->szReferencePath)) == referencePath.size() &&
            referencePath.compare(0, referencePath.size(), item->szReferencePath,
                                  referencePath.size()) == 0) {
            // The record alone: taken out of the list, which is released without it.
            if (previous == nullptr) {
                list = item->next;
            } else {
                previous->next = item->next;
            }
            item->next = nullptr;
            *space = item;
            break;
        }
    }
    QUELSpaceInfoFree(list);
    return *space != nullptr ? 1 : 0;
}

int HAHandleMsgLine(const char* line, size_t length, const char* path) {
    if (line == nullptr) {
        return -1;
    }
    // The header as a copy of its own, zero bytes where the line is shorter.
    char header[CRM_CMD_HEADER_SIZE];
    memset(header, 0, sizeof(header));
    memcpy(header, line, length < sizeof(header) ? length : sizeof(header));
    const int value = ConvertCrmCmd(header + 8, CRM_CMD_TAG_LENGTH);
    const HA_MSG_ROUTE_ROW row = HAHandleMsgRoute(value);

    if (row.answerTag != nullptr && QUELHAIsActive() == 1) {
        return Refuse(CrmCmdTag(value), row);
    }
    switch (row.route) {
        case HA_MSG_ROUTE_INTEGRITY_REQ:
            return HAHandleSpaceIntegrityRequest(line, length);
        case HA_MSG_ROUTE_INTEGRITY_RES:
            return HAHandleSpaceIntegrityResult(line, length);
        case HA_MSG_ROUTE_REPAIR_BY_CREATE: {
            const std::string space = CrmCmdFrameField(line, length);
            HA_LOG(NOTICE, "Got RepairByCreate Space [%s]", space.c_str());
            return HASpaceDcSetRepairByCreateSpace(space.c_str());
        }
        case HA_MSG_ROUTE_FORK_OK:
            ForkOk(CrmCmdFrameText(line, length, CRM_CMD_HEADER_SIZE));
            return 0;
        case HA_MSG_ROUTE_CACHE_FORK_OK:
            HA_LOG(NOTICE, "handle after fork ok msg: [%s]",
                   CrmCmdFrameText(line, length, CRM_CMD_HEADER_SIZE).c_str());
            return 0;
        case HA_MSG_ROUTE_FORK_ERROR:
            ForkError(CrmCmdFrameText(line, length, CRM_CMD_HEADER_SIZE));
            return 0;
        case HA_MSG_ROUTE_SPACE:
            return HandleSpaceFrame(line, length, path);
        case HA_MSG_ROUTE_CACHE:
            return HAHandleFlashcacheMsgLine(header, line, length, path);
        case HA_MSG_ROUTE_UNKNOWN:
            break;
    }
    return Unknown(line, length);
}

int QUELHAHandleMsg(const char* path) {
    if (path == nullptr) {
        HA_LOG(ERROR, "Failed to remove first line");
        return -1;
    }
    char line[HA_HANDLE_MSG_LINE_SIZE];
    memset(line, 0, sizeof(line));
    if (FileRemoveFirstLine(path, line, static_cast<int>(sizeof(line))) != 0) {
        HA_LOG(ERROR, "Failed to remove first line");
        return -1;
    }
    return HAHandleMsgLine(line, sizeof(line), path);
}
