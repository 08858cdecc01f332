// The hardware event daemon of the platform (stand-in): ".platform/kelmd.json" says whether the
// daemon runs ("running", true when missing); each message it takes is recorded as one JSON line
// in ".platform/kelmd.log" (the command and the value's bytes in hexadecimal), never acted on.
#include <stdio.h>
#include <string.h>

#include <string>

#include <json/json.h>

#include <quelplatform/kelmd.h>
#include <quelplatform/qlibc.h>
#include <quelplatform/quelenv.h>

#include "common/state_file_internal.h"
#include "hacore/hacore_internal.h"

static_assert(sizeof(QUEL_KELMD_MSG) == QUEL_KELMD_MSG_SIZE, "a daemon message is 524 bytes");

namespace {

// The member of an object, or nullptr.
const Json::Value* Find(const Json::Value& object, const char* key) {
    return object.find(key, key + strlen(key));
}

const char* const kState = "kelmd.json";
const char* const kLog = "kelmd.log";

// 1 the daemon runs, 0 it does not, -1 the state cannot be read.
int Running() {
    Json::Value state;
    if (state_file::LoadObject(kState, state) < 0) {
        return -1;
    }
    const Json::Value* running = Find(state, "running");
    if (running == nullptr) {
        return 1;
    }
    if (!running->isBool()) {
        return -1;
    }
    return running->asBool() ? 1 : 0;
}

}  // namespace

extern "C" {

int QUELKelmdCopy2MsgIn(int command, QUEL_KELMD_MSG* message, const void* value, int size,
                        int flags) {
    (void)flags;
    if (message == nullptr || size < 0 || size > QUEL_KELMD_VALUE_MAX ||
        (value == nullptr && size > 0)) {
        HACORE_ERROR(QLIBC_ERR_INVALID);
        return -1;
    }
    message->command = command;
    message->size = size;
    if (size > 0) {
        memcpy(message->value, value, static_cast<size_t>(size));
    }
    return 0;
}

int QUELKelmdConnectorClient(const QUEL_KELMD_MSG* message, int flags) {
    (void)flags;
    if (message == nullptr || message->size < 0 || message->size > QUEL_KELMD_VALUE_MAX) {
        HACORE_ERROR(QLIBC_ERR_INVALID);
        return -1;
    }
    if (Running() != 1) {
        HACORE_ERROR(QLIBC_ERR_FILE);
        return -1;
    }
    std::string hex;
    for (int i = 0; i < message->size; ++i) {
        char digits[3];
        snprintf(digits, sizeof(digits), "%02x", message->value[i]);
        hex += digits;
    }
    Json::Value line(Json::objectValue);
    line["command"] = message->command;
    line["value"] = hex;
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    if (!hacore::AppendWhole(quelenv::PlatformPath(kLog),
                             Json::writeString(builder, line) + "\n")) {
        HACORE_ERROR(QLIBC_ERR_FILE);
        return -1;
    }
    return 0;
}

}  // extern "C"
