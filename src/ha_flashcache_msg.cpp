// The SSD-cache message handler: requests run and answered on the passive node, answers recorded
// on the active node, and the passive's filter request served there.
#include "quelha/ha_flashcache_msg.h"

#include <errno.h>
#include <limits.h>
#include <string.h>

#include <memory>
#include <string>

#include <quelha/ha_flashcache_conf.h>
#include <quelha/ha_flashcache_passive.h>
#include <quelha/ha_flashcache_remote.h>
#include <quelha/ha_msg.h>
#include <quelplatform/hacore.h>
#include <quelplatform/qlibc.h>
#include <quelplatform/quelenv.h>

#define HA_LOG_UNIT "ha_flashcache"
#include "internal/halog.h"

namespace {

// The text of a missing-SSD answer: 1024 bytes from 56, its terminator included.
constexpr size_t kMissingTextSize = 1024;
constexpr size_t kMissingTextOffset = 56;
constexpr int kStatusKeys = 4;

struct HashRelease {
    void operator()(QLIBC_SZHASH* hash) const { QLIBCSzHashFree(hash); }
};
using HashPtr = std::unique_ptr<QLIBC_SZHASH, HashRelease>;

// What a request of the active does on the passive.
struct Request {
    int value;
    DcConstructType constructType;  // 15 stands for the sysctl request
    bool carriesMissing;            // 0x818 is answered with the missing SSDs
    // Refused on the active, with this failure; 0 for a request that changes no cache.
    DcStatusCode refusal;
};

const Request kRequests[] = {
    {CRM_CMD_FLASHREQ, 10, true, HA_FCACHE_ERR_CREATE},
    {CRM_CMD_FLARMREQ, 11, false, HA_FCACHE_ERR_REMOVE},
    {CRM_CMD_FLAITREQ, 12, false, 0},
    {CRM_CMD_FLARPREQ, 13, true, HA_FCACHE_ERR_REPAIR},
    {CRM_CMD_FLAFTREQ, 14, false, HA_FCACHE_ERR_FILTER},
    {CRM_CMD_FLASSREQ, 15, false, 0},
};

const Request* FindRequest(int value) {
    for (const Request& request : kRequests) {
        if (request.value == value) {
            return &request;
        }
    }
    return nullptr;
}

bool IsAnswer(int value) {
    switch (value) {
        case CRM_CMD_FLASHRES:
        case CRM_CMD_FLARMRES:
        case CRM_CMD_FLAITRES:
        case CRM_CMD_FLARPRES:
        case CRM_CMD_FLAFTRES:
        case CRM_CMD_FLASSRES:
            return true;
        default:
            return false;
    }
}

int Unknown(const char* line, size_t length) {
    const std::string text(line, strnlen(line, length));
    HA_LOG(ERROR, "Handle msg. unknown command: %s", text.c_str());
    return -1;
}

// Sends an answer without touching this node's DC status, where a request of its own may wait.
void SendAside(const char* tag, int result) {
    const CrmCmdResponseFrame frame = CrmCmdResponse(tag, result);
    if (SendAisMsg(frame.data(), frame.length(), nullptr) != 0) {
        HA_LOG(ERROR, "Failed to send ais msg");
    }
}

// A request that reached the active node, where only the passive carries it out.
int Refuse(const Request& request) {
    const char* tag = CrmCmdTag(request.value);
    HA_LOG(ERROR, "Refused %s from the peer: this node is the active one", tag);
    SendAside(CrmCmdTag(request.value + 1), static_cast<int>(request.refusal));
    return -1;
}

int HandleRequest(const Request& request, const char* path) {
    if (request.refusal != 0 && QUELHAIsActive() == 1) {
        return Refuse(request);
    }
    const DcStatusCode result = HandleMsgFlashcache(request.value, path);
    const char* answerTag = CrmCmdTag(request.value + 1);
    if (request.carriesMissing && result == HA_FCACHE_ERR_SSD_MISSING) {
        HAFlashcacheSendMissingDisk(answerTag, static_cast<int>(result));
    } else {
        HAFlashcacheSendResult(answerTag, static_cast<int>(result));
    }
    return 0;
}

// The passive asks the active to filter: the filter exchange runs here, then "FLAFPRES" with 0
// goes back. The answer leaves this node's DC status as the exchange left it.
int HandleFilterRequest() {
    if (QUELHAFlashcacheFilterALL() < 0) {
        HA_LOG(ERROR, "Failed to filter remote ssd space");
    }
    SendAside(CrmCmdTag(CRM_CMD_FLAFPRES), 0);
    return 0;
}

int HandleFilterDone() {
    if (!quelenv::node::Write(HA_FCACHE_FILTER_DONE_FILE, std::string())) {
        HA_LOG(ERROR, "Failed to create %s", HA_FCACHE_FILTER_DONE_FILE);
    }
    return 0;
}

// An answer of the passive: stored only when it is the answer that the request in flight awaits.
// The missing SSDs, the status and the end of the wait are written in one rewrite of the file,
// so that a waiting request that sees 0x818 finds the missing SSDs there already.
int HandleAnswer(int value, const char* line, size_t length) {
    const char* tag = CrmCmdTag(value);
    int result = 0;
    if (!CrmCmdFrameResult(line, length, &result)) {
        HA_LOG(ERROR, "Failed to read the result of %s", tag);
        return 0;
    }
    char awaited[16] = {0};
    if (QLIBCFileGetKeyValue(HA_FLASHCACHE_DC_STATUS_FILE, HA_FCACHE_DC_KEY_AWAIT, awaited,
                             sizeof(awaited), 0) <= 0 ||
        strcmp(awaited, tag) != 0) {
        HA_LOG(WARN, "Dropped %s with result 0x%x: no request awaits it (awaited: %s)", tag,
               static_cast<unsigned>(result), awaited[0] != '\0' ? awaited : "none");
        return 0;
    }
    HashPtr set(QLIBCSzHashAlloc(kStatusKeys));
    HashPtr drop(QLIBCSzHashAlloc(kStatusKeys));
    const std::string status = std::to_string(static_cast<unsigned>(result));
    const bool tables = set && drop &&
                        QLIBCSzHashSetValue(drop.get(), HA_FCACHE_DC_KEY_AWAIT, "") == 0 &&
                        QLIBCSzHashSetValue(set.get(), "status", status.c_str()) == 0;
    if (static_cast<unsigned>(result) == HA_FCACHE_ERR_SSD_MISSING) {
        const std::string missing = CrmCmdFrameText(line,
                                                    length < kMissingTextOffset + kMissingTextSize
                                                        ? length
                                                        : kMissingTextOffset + kMissingTextSize - 1,
                                                    kMissingTextOffset);
        HashPtr withMissing(QLIBCSzHashAlloc(kStatusKeys));
        if (tables && withMissing &&
            QLIBCSzHashSetValue(withMissing.get(), HA_FCACHE_DC_KEY_MISSING, missing.c_str()) ==
                0 &&
            QLIBCSzHashSetValue(withMissing.get(), "status", status.c_str()) == 0 &&
            QLIBCFileSetKeys(HA_FLASHCACHE_DC_STATUS_FILE, withMissing.get(), drop.get(),
                             "%s=%s\n") == 0) {
            return 0;
        }
        HA_LOG(ERROR, "Failed to set missing ssd [%s] to dcFile", missing.c_str());
    }
    if (!tables ||
        QLIBCFileSetKeys(HA_FLASHCACHE_DC_STATUS_FILE, set.get(), drop.get(), "%s=%s\n") != 0) {
        HA_LOG(ERROR, "Failed to set status.");
    }
    return 0;
}

}  // namespace

int HAHandleFlashcacheMsgLine(const char* header, const char* line, size_t length,
                              const char* path) {
    if (header == nullptr || line == nullptr) {
        HA_LOG(ERROR, "%s", strerror(EINVAL));
        return -1;
    }
    const int value = ConvertCrmCmd(header + 8, CRM_CMD_TAG_LENGTH);
    HA_LOG(NOTICE, "%s.%d - %s", "QUELHAHandleFlashcacheMsg", value, CrmCmdTag(value));
    const Request* request = FindRequest(value);
    if (request != nullptr) {
        return HandleRequest(*request, path);
    }
    if (value == CRM_CMD_FLAFPREQ) {
        return HandleFilterRequest();
    }
    if (value == CRM_CMD_FLAFPRES) {
        return HandleFilterDone();
    }
    if (IsAnswer(value)) {
        return HandleAnswer(value, line, length);
    }
    return Unknown(line, length);
}

int QUELHAHandleFlashcacheMsg(const char* header, const char* line, const char* path) {
    if (line == nullptr) {
        HA_LOG(ERROR, "%s", strerror(EINVAL));
        return -1;
    }
    // The frame as the dispatcher read it: a line of at most 4095 characters; a frame that
    // carries a text holds its terminator inside.
    return HAHandleFlashcacheMsgLine(header, line, strnlen(line, 4095), path);
}

DcStatusCode HandleMsgFlashcache(int value, const char* path) {
    if (path == nullptr || !quelenv::node::Rename(path, HA_FLASHCACHE_CONF_REMOTE_FILE)) {
        HA_LOG(ERROR, "Fail to rename %s to %s", path != nullptr ? path : "(null)",
               HA_FLASHCACHE_CONF_REMOTE_FILE);
        return HA_FCACHE_ERR_FILE;
    }
    const Request* request = FindRequest(value);
    if (request == nullptr) {
        HA_LOG(ERROR, "not support crm cmd: %d - %s", value, CrmCmdTag(value));
        return HA_FCACHE_ERR_FILE;
    }
    if (request->constructType == 15) {
        return PassiveConstructFlashcacheSysctlSet();
    }
    return PassiveConstructFlashcacheAll(request->constructType);
}

int HAFlashcacheSendResult(const char* answerTag, int result) {
    if (answerTag == nullptr) {
        HA_LOG(ERROR, "%s", strerror(EINVAL));
        return -1;
    }
    const CrmCmdResponseFrame frame = CrmCmdResponse(answerTag, result);
    HADcStatusSet(HA_DC_TYPE_FLASHCACHE, static_cast<unsigned>(result));
    if (SendAisMsg(frame.data(), frame.length(), nullptr) != 0) {
        HA_LOG(ERROR, "Failed to send ais msg");
        return -1;
    }
    return 0;
}

int HAFlashcacheSendMissingDisk(const char* answerTag, int result) {
    if (answerTag == nullptr) {
        HA_LOG(ERROR, "%s", strerror(EINVAL));
        return -1;
    }
    HADcStatusSet(HA_DC_TYPE_FLASHCACHE, static_cast<unsigned>(result));
    char missing[kMissingTextSize] = {0};
    CrmCmdListResponseFrame frame = CrmCmdResponseWithText(answerTag, result, "");
    if (QLIBCFileGetKeyValue(HA_FLASHCACHE_DC_STATUS_FILE, HA_FCACHE_DC_KEY_MISSING, missing,
                             sizeof(missing), 0) <= 0) {
        HA_LOG(ERROR, "Failed to get missing disk from dc file");
        memset(frame.buffer + kMissingTextOffset, ' ', kMissingTextSize);
    } else {
        frame = CrmCmdResponseWithText(answerTag, result, missing);
    }
    if (SendAisMsg(frame.data(), frame.length(), nullptr) != 0) {
        HA_LOG(ERROR, "Failed to send ais msg");
        return -1;
    }
    return 0;
}

int HAFlashcacheDcStatusGetMissingDisk(char* buffer, size_t size) {
    if (buffer == nullptr || size == 0) {
        HA_LOG(ERROR, "%s", strerror(EINVAL));
        return -1;
    }
    const int bounded = size > INT_MAX ? INT_MAX : static_cast<int>(size);
    if (QLIBCFileGetKeyValue(HA_FLASHCACHE_DC_STATUS_FILE, HA_FCACHE_DC_KEY_MISSING, buffer,
                             bounded, 0) < 0) {
        HA_LOG(ERROR, "Failed to get missing ssd in dcFile");
        return -1;
    }
    return 0;
}
