// The reply of this node's support-form web API as the state operations read it: any JSON value
// as the web-API runner reads it (other bytes as a JSON text) is either a success (an object whose
// "success" is the boolean true) or a failure, without a throw.
//
// Input: the reply's bytes.
#include <stddef.h>
#include <stdint.h>

#include <string>

#include <json/json.h>

#include "common/run_internal.h"
#include "fuzz_support.h"
#include "internal/ha_state_internal.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    quelha_fuzz::InitNodeRoot();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    // Read as the web-API runner reads the program's reply.
    Json::Value reply;
    if (!run_internal::ParseJson(text, reply)) {
        reply = Json::Value(text);
    }
    const bool ok = ha_state::SupportFormReplySucceeded(reply);
    if (ok) {
        FUZZ_CHECK(reply.isObject());
        FUZZ_CHECK(reply["success"].isBool() && reply["success"].asBool());
    } else if (reply.isObject() && reply.isMember("success")) {
        FUZZ_CHECK(!reply["success"].isBool() || !reply["success"].asBool());
    }
    return 0;
}
