// The space message handler: the construct dialogue on both nodes, the answers of the single-step
// requests on the active node, and the dispatch of the passive's single-step operations.
#include "quelha/ha_space_handle.h"

#include <string.h>

#include <algorithm>
#include <string>

#include <quelplatform/qlibc.h>
#include <quelplatform/quelenv.h>

#include "internal/space_passive.h"
#include "quelha/ha_dc_status.h"
#include "quelha/ha_drbd.h"
#include "quelha/ha_msg.h"
#include "quelha/ha_space_check.h"
#include "quelha/ha_space_conf.h"
#include "quelha/ha_space_construct.h"
#include "quelha/ha_space_dc.h"
#include "quelha/ha_space_filter.h"
#include "quelha/ha_space_integrity.h"
#include "quelha/ha_space_msg.h"

#define HA_LOG_UNIT "ha_space"
#include "internal/halog.h"

namespace {

// Where the text of each frame kind lies: the answer's text, the resize request's path.
constexpr size_t kTextOffset = CRM_CMD_RESPONSE_SIZE;
constexpr size_t kResultOffset = CRM_CMD_HEADER_SIZE;
// A result that cannot be read from an answer is recorded as this failure ("Unknown error"),
// so that the waiting requester ends instead of waiting for a value that never comes.
constexpr unsigned kUnreadableResult = 0x811u;
// The failed-disk list of the passive's disk check.
constexpr int kFailedListSize = 512;
constexpr int kFailedTextSize = 4096;

// The text of a field from offset up to its terminator, never past the field's size nor the
// frame's length.
std::string FieldText(const char* frame, size_t length, size_t offset, size_t size) {
    if (frame == nullptr || length <= offset) {
        return std::string();
    }
    const size_t room = std::min(length - offset, size);
    return std::string(frame + offset, strnlen(frame + offset, room));
}

// The frame as text for a log line: up to its first NUL.
std::string LogText(const char* frame, size_t length) {
    return std::string(frame, strnlen(frame, length));
}

bool RemoveFile(const char* path) {
    return quelenv::node::Remove(path) || !quelenv::node::Exists(path);
}

// Moves the received message file (now the attachment alone) to its ".remote" name.
bool KeepAttachment(const char* received, const char* remote) {
    if (received == nullptr || !quelenv::node::Rename(received, remote)) {
        HA_LOG(ERROR, "Fail to rename %s to %s", received != nullptr ? received : "(null)", remote);
        return false;
    }
    return true;
}

// The marker of a handled filter exchange, with the filter's status: the passive's sync check
// takes only a marker whose "result" is 22 as a finished sync.
void MarkFilterDone(unsigned result) {
    char value[16];
    snprintf(value, sizeof(value), "%u", result);
    RemoveFile(HA_SPACE_FILTER_DONE_FILE);
    if (QLIBCFileSetKeyValue(HA_SPACE_FILTER_DONE_FILE, HA_SPACE_FILTER_DONE_KEY, value, 0) != 0) {
        HA_LOG(ERROR, "Failed to create %s", HA_SPACE_FILTER_DONE_FILE);
    }
}

int Answer(const char* tag, unsigned result) {
    return HASpaceDcSendRes(tag, result) == 0 ? 0 : -1;
}

// "TYPE REQ" on the passive: a new dialogue starts with a clean store and no received files.
int HandleTypeRequest(const char* frame, size_t length) {
    RemoveFile(HA_SPACE_DC_TYPE_FILE);
    RemoveFile(HA_SPACE_REMOTE_PARTITION);
    RemoveFile(HA_SPACE_REMOTE_DRBD);
    RemoveFile(HA_SPACE_REMOTE_SPACE);
    RemoveFile(HA_SPACE_REMOTE_ADDDISK);
    const char* answerTag = CrmCmdTag(CRM_CMD_TYPERES);
    unsigned type = 0;
    if (!CrmCmdFrameHex8(frame, length, 16, &type)) {
        HA_LOG(ERROR, "Failed to read construct type");
        Answer(answerTag, 0x804u);
        return -1;
    }
    char decimal[16];
    snprintf(decimal, sizeof(decimal), "%u", type);
    HA_LOG(NOTICE, "constructType: %s", decimal);
    if (QLIBCFileSetKeyValue(HA_SPACE_DC_TYPE_FILE, HA_SPACE_DC_TYPE_KEY, decimal, 0) != 0) {
        HA_LOG(ERROR, "Failed to save construct type");
        Answer(answerTag, 0x804u);
        return -1;
    }
    return Answer(answerTag, 3u);
}

// "PART REQ" and "DRBD REQ" on the passive.
int HandleConfRequest(const char* received, const char* remote, CRM_CMD_ENUM answer,
                      unsigned value) {
    if (!KeepAttachment(received, remote)) {
        return -1;
    }
    return Answer(CrmCmdTag(answer), value);
}

// An answer of the dialogue on the active: the next request goes out.
int SendNext(int kind, unsigned sentStatus, unsigned failedStatus) {
    if (HASpaceDcSendReq(kind, 0) != 0) {
        HASpaceDcStatusSetAndLog(failedStatus, nullptr);
        return -1;
    }
    HASpaceDcStatusSetAndLog(sentStatus, nullptr);
    return 0;
}

// "SPACEREQ" on the passive: the disks are checked, the spaces filtered, then built.
int HandleSpaceRequest(const char* received, unsigned type) {
    if (!KeepAttachment(received, HA_SPACE_REMOTE_SPACE)) {
        return -1;
    }
    char text[kFailedTextSize];
    memset(text, 0, sizeof(text));
    unsigned result = 0;
    bool sizeError = false;
    bool construct = false;
    PQLIBSZLIST failed = QLIBCSzListAlloc(kFailedListSize);
    if (failed == nullptr) {
        HA_LOG(ERROR, "Failed to alloc");
        sizeError = true;
    } else {
        const int checked = CheckHdSize(&failed, type == 3 || type == 4 ? 1 : 0);
        if (checked < 0) {
            HA_LOG(ERROR, "Failed to check hd size");
            sizeError = true;
        } else if (QLIBCSzListCount(failed) > 0) {
            if (QLIBCSzListDump2Str(failed, " ", text, static_cast<int>(sizeof(text))) < 0) {
                // A list that does not fit is not cut: the size error stands without its text.
                HA_LOG(ERROR, "Failed to join the failed disks");
            }
            sizeError = true;
        }
    }
    if (!sizeError) {
        if (QUELHAFilterSpaceConf(type) < 0) {
            HA_LOG(ERROR, "Failed to filter space conf");
            result = 0x802u;
        } else if (type == HA_DC_CONSTRUCT_FILTER) {
            result = HA_DC_STATUS_CONSTRUCT_END;
        } else {
            result = 0x807u;
            construct = true;
        }
    } else {
        HA_LOG(ERROR, "hdsize error: %s", text);
        if (type == HA_DC_CONSTRUCT_FILTER) {
            if (QUELHAFilterSpaceConf(type) < 0) {
                HA_LOG(ERROR, "Failed to filter space conf");
                result = 0x802u;
            } else {
                result = HA_DC_STATUS_CONSTRUCT_END;
            }
        } else if (QUELHAFilterSpaceConf(type) < 0) {
            HA_LOG(ERROR, "Failed to filter space conf");
            result = HA_DC_STATUS_HDD_SIZE;
        } else {
            result = HA_DC_STATUS_HDD_SIZE;
            construct = CanCreateOnPool(type) >= 0;
        }
    }
    if (construct) {
        if (ConstructSpace(type) < 0) {
            HA_LOG(ERROR, "Failed to construct space");
        } else if (type == HA_DC_CONSTRUCT_BINDING && QUELDrbdPrepareAll(0) < 0) {
            HA_LOG(ERROR, "Failed to drbd prepare all");
            result = 0x809u;
        } else {
            result = HA_DC_STATUS_CONSTRUCT_END;
        }
    }
    QLIBCSzListFree(failed);
    if (type == HA_DC_CONSTRUCT_FILTER) {
        MarkFilterDone(result);
    }
    const char* tag = CrmCmdTag(CRM_CMD_CONRES);
    if (result == HA_DC_STATUS_HDD_SIZE) {
        return HASpaceDcSendResText(tag, result, text) == 0 ? 0 : -1;
    }
    return Answer(tag, result);
}

// The result of an answer at 48, or the unreadable-result failure.
unsigned AnswerResult(const char* frame, size_t length) {
    unsigned result = 0;
    if (!CrmCmdFrameHex8(frame, length, kResultOffset, &result)) {
        HA_LOG(ERROR, "Failed to read the result of %s", LogText(frame, length).c_str());
        return kUnreadableResult;
    }
    return result;
}

// "CON  RES" on the active.
int HandleConstructResult(const char* frame, size_t length) {
    const unsigned result = AnswerResult(frame, length);
    HA_LOG(NOTICE, "construct. result: %d", static_cast<int>(result));
    if (result == HA_DC_STATUS_HDD_SIZE) {
        const std::string disks =
            FieldText(frame, length, kTextOffset, CRM_CMD_LIST_RESPONSE_SIZE - kTextOffset);
        HA_LOG(NOTICE, "check hd. result:%s", disks.c_str());
        HASpaceDcStatusSetAndLog(result, disks.c_str());
    } else {
        HASpaceDcStatusSetAndLog(result, nullptr);
    }
    return 0;
}

// The answers of the single-step requests on the active.
int HandleStepResult(const char* frame, size_t length, const char* what) {
    const unsigned result = AnswerResult(frame, length);
    HA_LOG(NOTICE, "space %s. result: %d", what, static_cast<int>(result));
    HASpaceDcStatusSetAndLog(result, nullptr);
    return 0;
}

}  // namespace

int HAHandleSpaceMsgLine(const char* line, size_t length, const char* path) {
    if (line == nullptr) {
        HA_LOG(ERROR, "handle msg. unknown command: %s", "");
        return 0;
    }
    const unsigned type = HASpaceDcConstructTypeGet();
    const int command =
        length >= 16 ? ConvertCrmCmd(line + 8, CRM_CMD_TAG_LENGTH) : CRM_CMD_TYPENONE;
    if (command < CRM_CMD_TYPEREQ || command > CRM_CMD_SPCULRES || command == CRM_CMD_SPACERES) {
        HA_LOG(ERROR, "handle msg. unknown command: %s", LogText(line, length).c_str());
        return 0;
    }
    const std::string field = CrmCmdFrameField(line, length);
    switch (command) {
        case CRM_CMD_TYPEREQ:
            HA_LOG(NOTICE, "QUELDrbdHandleMsg.CRM_CMD_ENUM_TYPE_REQ");
            return HandleTypeRequest(line, length);
        case CRM_CMD_TYPERES:
            HA_LOG(NOTICE, "QUELDrbdHandleMsg.CRM_CMD_ENUM_TYPE_RES");
            return SendNext(HA_SPACE_DC_REQ_PART, 4u, 0x804u);
        case CRM_CMD_PARTREQ:
            HA_LOG(NOTICE, "QUELDrbdHandleMsg.CRM_CMD_ENUM_PART_CONF_REQ");
            return HandleConfRequest(path, HA_SPACE_REMOTE_PARTITION, CRM_CMD_PARTRES, 5u);
        case CRM_CMD_PARTRES:
            HA_LOG(NOTICE, "QUELDrbdHandleMsg.CRM_CMD_ENUM_PART_CONF_RES");
            if (type == HA_DC_CONSTRUCT_ADD_DISK) {
                return SendNext(HA_SPACE_DC_REQ_ADDDISK, 18u, 0x80eu);
            }
            return SendNext(HA_SPACE_DC_REQ_DRBD, 6u, 0x808u);
        case CRM_CMD_DRBDREQ:
            HA_LOG(NOTICE, "QUELDrbdHandleMsg.CRM_CMD_ENUM_DRBD_CONF_REQ");
            return HandleConfRequest(path, HA_SPACE_REMOTE_DRBD, CRM_CMD_DRBDRES, 7u);
        case CRM_CMD_DRBDRES:
            HA_LOG(NOTICE, "QUELDrbdHandleMsg.CRM_CMD_ENUM_DRBD_CONF_RES");
            return SendNext(HA_SPACE_DC_REQ_SPACE, 8u, 0x806u);
        case CRM_CMD_SPACEREQ:
            HA_LOG(NOTICE, "QUELDrbdHandleMsg.CRM_CMD_ENUM_SPACE_CONF_REQ");
            return HandleSpaceRequest(path, type);
        case CRM_CMD_CONRES:
            HA_LOG(NOTICE, "QUELDrbdHandleMsg.CRM_CMD_DRBD_CONSTRUCT_RES");
            return HandleConstructResult(line, length);
        case CRM_CMD_SPCDLREQ:
            HA_LOG(NOTICE, "CRM_CMD_DRBD_SPACE_DEL_REQ: %s", field.c_str());
            return PassiveSpaceDelete(field);
        case CRM_CMD_SPCDLRES:
            HA_LOG(NOTICE, "QUELDrbdHandleMsg.CRM_CMD_DRBD_SPACE_DEL_RES");
            return HandleStepResult(line, length, "delete");
        case CRM_CMD_SPCUDREQ:
            HA_LOG(NOTICE, "CRM_CMD_DRBD_SPACE_UNDEPLOY_REQ: %s", field.c_str());
            return PassiveSpaceUndeploy(field);
        case CRM_CMD_SPCUDRES:
            HA_LOG(NOTICE, "QUELDrbdHandleMsg.CRM_CMD_DRBD_SPACE_UNDEPLOY_RES");
            return HandleStepResult(line, length, "undeploy");
        case CRM_CMD_SPCFLREQ:
            HA_LOG(NOTICE, "QUELDrbdHandleMsg.CRM_CMD_ENUM_SPACE_FILTER_REQ");
            // The filter exchange runs in the caller, which waits for its answers.
            return HA_SPACE_MSG_RUN_FILTER_EXCHANGE;
        case CRM_CMD_SPCMSREQ:
            HA_LOG(NOTICE, "CRM_CMD_DRBD_SPACE_METASET_REQ");
            return PassiveSpaceMetaSet(path);
        case CRM_CMD_SPCMSRES:
            HA_LOG(NOTICE, "QUELDrbdHandleMsg.CRM_CMD_DRBD_SPACE_METASET_RES");
            return HandleStepResult(line, length, "meta set");
        case CRM_CMD_SPCADREQ:
            HA_LOG(NOTICE, "CRM_CMD_DRBD_SPACE_ADDDISK_REQ");
            return PassiveSpaceAddDisk(path);
        case CRM_CMD_SPCADRES:
            HA_LOG(NOTICE, "QUELDrbdHandleMsg.CRM_CMD_DRBD_SPACE_ADDDISK_RES");
            return HandleStepResult(line, length, "add disk");
        case CRM_CMD_SPCITREQ:
            // The integrity handlers log their own lines.
            HAHandleSpaceIntegrityRequest(line, length);
            return 0;
        case CRM_CMD_SPCITRES:
            return HAHandleSpaceIntegrityResult(line, length);
        case CRM_CMD_SPCRSREQ: {
            const std::string spacePath =
                FieldText(line, length, kTextOffset, CRM_CMD_RESIZE_SIZE - kTextOffset);
            HA_LOG(NOTICE, "CRM_CMD_DRBD_SPACE_RESIZE_REQ %s", spacePath.c_str());
            unsigned sizeMiB = 0;
            const bool sized = CrmCmdFrameHex8(line, length, kResultOffset, &sizeMiB);
            return PassiveSpaceResize(spacePath, sized, sizeMiB);
        }
        case CRM_CMD_SPCRSRES:
            HA_LOG(NOTICE, "QUELDrbdHandleMsg.CRM_CMD_DRBD_SPACE_RESIZE_RES");
            return HandleStepResult(line, length, "resize");
        case CRM_CMD_SPCULREQ:
            HA_LOG(NOTICE, "CRM_CMD_DRBD_SPACE_UNALLOC_REQ: %s", field.c_str());
            return PassiveSpaceUnalloc(field);
        case CRM_CMD_SPCULRES:
            HA_LOG(NOTICE, "QUELDrbdHandleMsg.CRM_CMD_DRBD_SPACE_UNALLOC_RES");
            return HandleStepResult(line, length, "unalloc");
        default:
            break;
    }
    HA_LOG(ERROR, "handle msg. unknown command: %s", LogText(line, length).c_str());
    return 0;
}

int QUELHAHandleSpaceMsg(const char* head, const char* text, const char* path) {
    if (head == nullptr || text == nullptr) {
        HA_LOG(ERROR, "handle msg. unknown command: %s", "");
        return 0;
    }
    const size_t textLength = strnlen(text, HA_SPACE_MSG_TEXT_MAX);
    std::string frame(head, CRM_CMD_HEADER_SIZE);
    if (textLength > CRM_CMD_HEADER_SIZE) {
        frame.append(text + CRM_CMD_HEADER_SIZE, textLength - CRM_CMD_HEADER_SIZE);
    }
    return HAHandleSpaceMsgLine(frame.data(), frame.size(), path);
}
