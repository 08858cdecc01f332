// Frames of the space construct exchange: requests of the active node, answers of the passive
// node, and the construct type store both message handlers read.
#include "quelha/ha_space_msg.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>

#include <quelplatform/hacore.h>
#include <quelplatform/qlibc.h>

#include "quelha/ha_dc_status.h"
#include "quelha/ha_msg.h"
#include "quelha/ha_space_dc.h"

// Builds the messages of the space construct exchange and hands them to SendAisMsg, choosing
// command and attachment for a numbered request from one table. The type request first stores the
// construct type in a key-value file, and HASpaceDcConstructTypeGet later reads it back with
// strict parsing. The answer functions record the result as this node's space DC status before
// they send, so the status stands even when the send fails. A failed send comes back as -1.
#define HA_LOG_UNIT "ha_space"
#include "internal/halog.h"

namespace {

struct RequestKind {
    CRM_CMD_ENUM command;
    const char* attachment;  // nullptr: none
};

// Kinds 1 to 6 of HASpaceDcSendReq, in order.
const RequestKind kRequestKinds[] = {
    {CRM_CMD_TYPEREQ, nullptr},
    {CRM_CMD_PARTREQ, CRM_CMD_ATTACH_PARTITION},
    {CRM_CMD_DRBDREQ, CRM_CMD_ATTACH_DRBD},
    {CRM_CMD_SPACEREQ, CRM_CMD_ATTACH_SPACE},
    {CRM_CMD_SPCMSREQ, CRM_CMD_ATTACH_META},
    {CRM_CMD_SPCADREQ, CRM_CMD_ATTACH_ADDDISK},
};
// Taken from the table's size, so the range check in HASpaceDcSendReq follows when a row is added.
constexpr int kRequestKindCount =
    static_cast<int>(sizeof(kRequestKinds) / sizeof(kRequestKinds[0]));

template <size_t N>
int Send(const CrmCmdFrame<N>& frame, const char* attachment) {
    if (SendAisMsg(frame.data(), frame.length(), attachment) != 0) {
        HA_LOG(ERROR, "Failed to send ais msg");
        return -1;
    }
    return 0;
}

}  // namespace

int HASpaceDcSendReq(int kind, unsigned int constructType) {
    if (kind < 1 || kind > kRequestKindCount) {
        HA_LOG(ERROR, "unknown type");
        return -1;
    }
    const RequestKind& request = kRequestKinds[kind - 1];
    const char* tag = CrmCmdTag(request.command);
    // The type is saved before the request leaves; if saving fails, nothing is sent and the peer
    // never starts on a type this node has not stored.
    if (kind == HA_SPACE_DC_REQ_TYPE) {
        // The largest unsigned int, 4294967295, needs 10 digits and a terminator, so 16 bytes are
        // enough.
        char decimal[16];
        snprintf(decimal, sizeof(decimal), "%u", constructType);
        if (QLIBCFileSetKeyValue(HA_SPACE_DC_TYPE_FILE, HA_SPACE_DC_TYPE_KEY, decimal, 0) != 0) {
            HA_LOG(ERROR, "Failed to save construct type");
            return -1;
        }
        return Send(CrmCmdTypeRequest(tag, constructType), nullptr);
    }
    return Send(CrmCmdZeroFieldRequest(tag), request.attachment);
}

int HASpaceDcSendResizeReq(const SPACE_INFO* space) {
    if (space == nullptr) {
        return -1;
    }
    size_t pathLength = strnlen(space->szPath, sizeof(space->szPath));
    if (pathLength > HA_SPACE_DC_RESIZE_PATH_MAX) {
        HA_LOG(ERROR, "Space path too long for the resize request: %.*s",
               static_cast<int>(pathLength), space->szPath);
        return -1;
    }
    // The path is terminated within the record here (its length is below the field's size).
    unsigned int sizeMiB = static_cast<unsigned int>(space->ullDevSize >> 20);
    // The shift drops any part of a MiB: 1572864 bytes (1.5 MiB) go out as 1.
    return Send(CrmCmdResizeRequest(CrmCmdTag(CRM_CMD_SPCRSREQ), sizeMiB, space->szPath), nullptr);
}

int HASpaceDcSendRes(const char* tag, unsigned int result) {
    if (tag == nullptr) {
        HA_LOG(ERROR, "%s", strerror(EINVAL));
        return -1;
    }
    CrmCmdResponseFrame frame = CrmCmdResponse(tag, static_cast<int>(result));
    HASpaceDcStatusSetAndLog(result, nullptr);
    return Send(frame, nullptr);
}

int HASpaceDcSendResText(const char* tag, unsigned int result, const char* text) {
    if (tag == nullptr) {
        HA_LOG(ERROR, "%s", strerror(EINVAL));
        return -1;
    }
    CrmCmdListResponseFrame frame =
        CrmCmdResponseWithText(tag, static_cast<int>(result), text != nullptr ? text : "");
    HASpaceDcStatusSetAndLog(result, nullptr);
    return Send(frame, nullptr);
}

unsigned int HASpaceDcConstructTypeGet() {
    char value[32];
    memset(value, 0, sizeof(value));
    int length = QLIBCFileGetKeyValue(HA_SPACE_DC_TYPE_FILE, HA_SPACE_DC_TYPE_KEY, value,
                                      static_cast<int>(sizeof(value)), 0);
    // A value of 31 characters or more may have been cut to the buffer, so it counts as no type,
    // just like a missing or empty one.
    if (length <= 0 || length >= static_cast<int>(sizeof(value)) - 1) {
        return HA_DC_CONSTRUCT_NONE;
    }
    // Only a whole decimal number that fits an unsigned int counts.
    unsigned long long parsed = 0;
    for (int i = 0; i < length; ++i) {
        if (value[i] < '0' || value[i] > '9') {
            return HA_DC_CONSTRUCT_NONE;
        }
        // Testing after each digit keeps the 64-bit sum from overflowing: 4294967295 passes, while
        // 4294967296 is refused at its last digit.
        parsed = parsed * 10 + static_cast<unsigned long long>(value[i] - '0');
        if (parsed > 0xffffffffull) {
            return HA_DC_CONSTRUCT_NONE;
        }
    }
    return static_cast<unsigned int>(parsed);
}
